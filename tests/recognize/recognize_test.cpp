// asr-recognize as a user runs it: the built-in command model on its
// committed espeak-ng sample, and the generated keypad-tone sample model
// (given as files) on the samples the build wrote and on files that sox
// makes from them (rates, channels, sample formats), damaged and hostile
// files, usage errors, parameters, standard input, and a sweep that fails
// the tool's heap at each request in turn. Output is read with jq.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/fx_config.h"
#include "modelkit/tiny_acmod.h"

namespace {

#ifdef VX_HAVE_ASR_RECOGNIZE
const std::string kTool = VX_TEST_BINARY_DIR "/tools/recognize/asr-recognize";
const std::string kData = VX_TEST_BINARY_DIR "/tools/default-model";
// The committed default model, grammar and sample.
const std::string kSpeech = VX_TEST_SOURCE_DIR "/tools/default-model/speech";
// The keypad-tone sample model and grammar as options.
const std::string kKeypadModel = "--model '" + kData + "/keypad.acmod' ";
const std::string kKeypadContext = "--context '" + kData + "/keypad.ctx' ";
#endif

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

struct Result {
  int status = -1;  // exit code; -1 when the process did not exit normally
  std::string out, err;
};

class Work {
 public:
  Work() {
    char tmpl[] = "/tmp/vx-recognize-XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (d == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = d;
  }
  ~Work() { (void)std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs a shell command line; its output goes to files of this folder.
  Result Sh(const std::string& cmd, const std::string& env = "") const {
    const std::string line = env + " " + cmd + " >'" + Path("stdout") + "' 2>'" + Path("stderr") + "'";
    int rc = std::system(line.c_str());
    Result r;
    r.status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = ReadFile(Path("stdout"));
    r.err = ReadFile(Path("stderr"));
    return r;
  }
  // jq's raw output of filter over text.
  std::string Jq(const std::string& filter, const std::string& text) const {
    WriteFile(Path("jq-in"), text);
    Result r = Sh("jq -r '" + filter + "' '" + Path("jq-in") + "'");
    if (r.status != 0) throw std::runtime_error("jq refused the output: " + r.err + "\n" + text);
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }

 private:
  std::string dir_;
};

// The best hypothesis' words of every result of the first file's object.
const char kWords[] = "[.results[]._hypotheses[0]._items[]? | select(._type == \"terminal\") | ._orthography] | join(\" \")";

class RecognizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef VX_HAVE_ASR_RECOGNIZE
    GTEST_SKIP() << "asr-recognize is built for the host only (it needs the host's libsndfile)";
#endif
  }
#ifdef VX_HAVE_ASR_RECOGNIZE
  // The tool with the keypad-tone model (unless args name a model) and its
  // grammar (unless args name a grammar or a word list).
  Result Tool(const std::string& args, const std::string& env = "") {
    std::string keypad;
    if (args.find("--model") == std::string::npos) {
      keypad = kKeypadModel;
      if (args.find("--context") == std::string::npos && args.find("--words") == std::string::npos)
        keypad += kKeypadContext;
    }
    return work.Sh(kTool + " " + keypad + args, env);
  }
  // The tool as given, with the built-in model and grammar.
  Result BuiltIn(const std::string& args, const std::string& env = "") { return work.Sh(kTool + " " + args, env); }
  std::string Sample16() const { return kData + "/4711-16k.wav"; }
  // sox makes a file of the 16 kHz sample with the given output options,
  // without dither: sox's dither is random, and the files must be the same
  // on every run.
  std::string Sox(const std::string& name, const std::string& options) {
    const std::string path = work.Path(name);
    Result r = work.Sh("sox -D '" + Sample16() + "' " + options + " '" + path + "'");
    if (r.status != 0) throw std::runtime_error("sox: " + r.err);
    return path;
  }
#endif
  Work work;
};

#ifdef VX_HAVE_ASR_RECOGNIZE

// The inputs of one table: the samples, the files sox makes of them (rates,
// channels, sample formats, containers) and silence, each with its exit code
// and message, and with the words it must give (none: no hypothesis).
struct InputCase {
  const char* name;
  std::string file;
  std::string args;
  int exit;
  const char* stderrHas;
  const char* words;  // nullptr: refused, no output
};

class RecognizeInputsTest : public RecognizeTest {
 protected:
  std::vector<InputCase> Cases() {
    // Silence: zero samples, and quiet white noise (repeatable).
    auto quiet = [&](const std::string& name, int rate, const std::string& effect) {
      const std::string path = work.Path(name);
      if (work.Sh("sox -R -n -r " + std::to_string(rate) + " -b 16 -c 1 '" + path + "' " + effect).status != 0)
        throw std::runtime_error("sox");
      return path;
    };
    return {
        {"16 kHz sample", Sample16(), "", 0, "", "4 7 1 1"},
        {"48 kHz sample", kData + "/4711-48k.wav", "", 0, "", "4 7 1 1"},
        {"22050 Hz", Sox("r22050.wav", "-r 22050"), "", 0, "", "4 7 1 1"},
        {"32 kHz", Sox("r32000.wav", "-r 32000"), "", 0, "", "4 7 1 1"},
        {"44100 Hz", Sox("r44100.wav", "-r 44100"), "", 0, "", "4 7 1 1"},
        {"8 kHz refused", Sox("r8000.wav", "-r 8000"), "", 3, "convert it with: sox", nullptr},
        {"11025 Hz refused", Sox("r11025.wav", "-r 11025"), "", 3, "11025 Hz cannot be taken", nullptr},
        {"stereo mixed down", Sox("stereo.wav", "-c 2"), "", 0, "2 channels, mixed down", "4 7 1 1"},
        {"stereo channel 2", Sox("stereo2.wav", "-c 2"), "--channel 2", 0, "taking channel 2", "4 7 1 1"},
        {"channel out of range", Sox("stereo3.wav", "-c 2"), "--channel 3", 3, "has 2 channel(s)", nullptr},
        {"8-bit", Sox("u8.wav", "-b 8 -e unsigned-integer"), "", 0, "", "4 7 1 1"},
        {"float", Sox("float.wav", "-b 32 -e floating-point"), "", 0, "", "4 7 1 1"},
        {"FLAC", Sox("sample.flac", ""), "", 0, "", "4 7 1 1"},
        {"AIFF", Sox("sample.aiff", ""), "", 0, "", "4 7 1 1"},
        {"silence 16 kHz", quiet("zero16.wav", 16000, "trim 0 1.5"), "", 0, "", ""},
        {"quiet noise 16 kHz", quiet("noise16.wav", 16000, "synth 1.5 whitenoise vol 0.001"), "", 0, "", ""},
        {"silence 48 kHz", quiet("zero48.wav", 48000, "trim 0 1.5"), "", 0, "", ""},
        {"quiet noise 48 kHz", quiet("noise48.wav", 48000, "synth 1.5 whitenoise vol 0.001"), "", 0, "", ""},
    };
  }
  Result Run(const InputCase& c) { return Tool(c.args + " '" + c.file + "'"); }
};

TEST_F(RecognizeInputsTest, ExitCodesMessagesAndDocuments) {
  for (const InputCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Result r = Run(c);
    ASSERT_EQ(r.status, c.exit) << r.err;
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
    if (c.words == nullptr) {
      EXPECT_EQ(r.out, "");
      continue;
    }
    // One object per file, holding one result (speech detection is off).
    EXPECT_EQ(work.Jq(".file", r.out), c.file);
    EXPECT_EQ(work.Jq(".results | length", r.out), "1");
    EXPECT_EQ(work.Jq(".results[0]._resultType", r.out), "NBest");
    EXPECT_NE(work.Jq(".duration", r.out), "0");
  }
}

// The keys of every input that holds some.
TEST_F(RecognizeInputsTest, TheKeysOfEveryInput) {
  for (const InputCase& c : Cases()) {
    if (c.words == nullptr || std::string(c.words).empty()) continue;
    SCOPED_TRACE(c.name);
    Result r = Run(c);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(work.Jq(kWords, r.out), c.words) << r.out;
  }
}

// Silence and quiet noise, on the keypad-tone model and on the built-in
// command model: each grammar's silence-only path is the best, so the result
// holds no hypothesis (and the document is still whole).
TEST_F(RecognizeInputsTest, SilenceGivesNoHypothesis) {
  for (const InputCase& c : Cases()) {
    if (c.words == nullptr || !std::string(c.words).empty()) continue;
    for (const bool builtIn : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (builtIn ? ", built-in command model" : ", keypad-tone model"));
      Result r = builtIn ? BuiltIn(c.args + " '" + c.file + "'") : Run(c);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(work.Jq(".results | length", r.out), "1") << r.out;
      EXPECT_EQ(work.Jq("[.results[]._hypotheses | length] | add", r.out), "0") << r.out;
      EXPECT_EQ(work.Jq(".results[0]._isSpeech", r.out), "no") << r.out;
    }
  }
}

// Speech detection, and auto-restart, on seconds of silence: the call
// returns (the shell's timeout ends a run that hangs) with results that hold
// no speech.
TEST_F(RecognizeTest, SilenceWithSpeechDetectionOrAutoRestartReturns) {
  const std::string silence = work.Path("silence4.wav");
  ASSERT_EQ(work.Sh("sox -n -r 16000 -b 16 -c 1 '" + silence + "' trim 0 4").status, 0);
  for (const char* params : {"--param 2B7CEBF1=1", "--param 2705BF4D=1", "--param 2B7CEBF1=1 --param 2705BF4D=1"}) {
    SCOPED_TRACE(params);
    Result r = BuiltIn(std::string(params) + " '" + silence + "'", "timeout 300");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(work.Jq("[.results[]._isSpeech | select(. != \"no\")] | length", r.out), "0") << r.out;
  }
}

// Continuous listening: three espeak-ng commands with 2 s of silence after
// each, in one file, give one result each with --trailing-silence (and the
// same through the two parameters it sets), one result for the whole file
// without it; the limit's range is the context's, 100 to 5000 ms.
TEST_F(RecognizeTest, ContinuousListeningGivesOneResultPerUtterance) {
  std::string parts;
  ASSERT_EQ(work.Sh("sox -n -r 22050 -b 16 -c 1 '" + work.Path("pause.wav") + "' trim 0 2").status, 0);
  for (const char* command : {"next", "left", "stop"}) {
    const std::string wav = work.Path(std::string(command) + ".wav");
    ASSERT_EQ(work.Sh("espeak-ng -w '" + wav + "' " + command).status, 0);
    parts += " '" + wav + "' '" + work.Path("pause.wav") + "'";
  }
  const std::string file = work.Path("commands.wav");
  ASSERT_EQ(work.Sh("sox" + parts + " -r 16000 -b 16 -c 1 '" + file + "'").status, 0);
  // The words of each result that has any.
  const char kPerResult[] =
      "[.results[] | [._hypotheses[0]._items[]? | select(._type == \"terminal\") | ._orthography] | join(\" \")"
      " | select(. != \"\")] | join(\",\")";
  for (const char* args : {"--trailing-silence 500", "--ctx-param 214C4D1A=500 --param 2705BF4D=1"}) {
    SCOPED_TRACE(args);
    Result r = BuiltIn(std::string(args) + " '" + file + "'", "timeout 300");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(work.Jq(kPerResult, r.out), "next,left,stop") << r.out;
  }
  Result whole = BuiltIn("'" + file + "'", "timeout 300");
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(work.Jq(".results | length", whole.out), "1") << whole.out;

  const struct {
    const char* args;
    int status;
  } kLimits[] = {{"--trailing-silence 99", 2},  {"--trailing-silence 100", 0},   {"--trailing-silence 5000", 0},
                 {"--trailing-silence 5001", 2}, {"--trailing-silence 0", 2},    {"--ctx-param 214C4D1A=99", 2},
                 {"--ctx-param 12345678=1", 2},  {"--ctx-param 214C4D1A", 2}};
  const std::string sample = kSpeech + "/6188-espeak.wav";
  for (const auto& c : kLimits) {
    SCOPED_TRACE(c.args);
    Result r = BuiltIn(std::string(c.args) + " '" + sample + "'", "timeout 300");
    EXPECT_EQ(r.status, c.status) << r.err;
    // A refusal names its option.
    if (c.status == 2) {
      EXPECT_NE(r.err.find(std::string(c.args).substr(0, std::string(c.args).find(' '))), std::string::npos) << r.err;
    }
  }
}

// Word times rise and stay inside the audio; confidences lie in 0..10000.
TEST_F(RecognizeTest, TimesAndConfidencesOfEveryHypothesis) {
  Result r = Tool("'" + Sample16() + "' '" + kData + "/4711-48k.wav'");
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  int objects = 0;
  while (std::getline(lines, line)) {
    ++objects;
    EXPECT_EQ(work.Jq(".duration", line), "1680");
    const std::string bad = work.Jq(
        "[.duration as $d | .results[]._hypotheses[] | (._conf < 0 or ._conf > 10000), "
        "(._items | map(select(._type == \"terminal\")) | "
        "(.[] | (._beginTimeMs > ._endTimeMs or ._endTimeMs > $d or ._conf < 0 or ._conf > 10000)), "
        "([range(1; length) as $i | .[$i]._beginTimeMs < .[$i - 1]._endTimeMs] | .[]))] | any",
        line);
    EXPECT_EQ(bad, "false") << line;
  }
  EXPECT_EQ(objects, 2);
}

// Each key's times overlap the tone it names in the samples (300 ms edges,
// 180 ms tones, 120 ms gaps): the second pass places the pauses between the
// keys instead of stretching the keys over them.
TEST_F(RecognizeTest, KeyTimesOverlapTheirTones) {
  for (const std::string& sample : {Sample16(), kData + "/4711-48k.wav"}) {
    SCOPED_TRACE(sample);
    Result r = Tool("'" + sample + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string times = work.Jq(
        "[.results[0]._hypotheses[0]._items[] | select(._type == \"terminal\") | "
        "\"\\(._beginTimeMs)-\\(._endTimeMs)\"] | join(\" \")",
        r.out);
    std::istringstream in(times);
    std::string span;
    for (int key = 0; key < 4 && in >> span; ++key) {
      const int toneBegin = 300 + 300 * key, toneEnd = toneBegin + 180;
      const int begin = std::stoi(span.substr(0, span.find('-'))), end = std::stoi(span.substr(span.find('-') + 1));
      EXPECT_LT(begin, toneEnd) << "key " << key << " at " << span;
      EXPECT_GT(end, toneBegin) << "key " << key << " at " << span;
    }
  }
}

// Files of one call are recognised each on its own: the results of a file
// do not depend on the files before it.
TEST_F(RecognizeTest, EachFileOfACallStartsAfresh) {
  const std::string s48 = kData + "/4711-48k.wav";
  Result alone = Tool("'" + s48 + "'");
  Result after = Tool("'" + Sample16() + "' '" + s48 + "'");
  ASSERT_EQ(alone.status, 0) << alone.err;
  ASSERT_EQ(after.status, 0) << after.err;
  const std::string second = after.out.substr(after.out.find('\n') + 1);
  EXPECT_EQ(work.Jq(".results", second), work.Jq(".results", alone.out));
}

// On the built-in command model, whose speaker profile adapts after every
// utterance: each file's line is byte for byte the one it gets alone, also
// after enough speech for the profile to change the scores, in both orders.
TEST_F(RecognizeTest, EachFileIsRecognisedAsAloneAfterManyOthers) {
  const std::string sample = kSpeech + "/6188-espeak.wav";
  std::vector<std::string> files = {sample};
  for (const char* speed : {"0.9", "1.1"}) {
    files.push_back(work.Path(std::string("speed") + speed + ".wav"));
    ASSERT_EQ(work.Sh("sox -D '" + sample + "' '" + files.back() + "' speed " + speed).status, 0);
  }
  std::vector<std::string> alone;
  for (const std::string& f : files) {
    Result r = BuiltIn("'" + f + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    alone.push_back(r.out);
  }
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "in order");
    std::string args, expected;
    for (int round = 0; round < 4; ++round) {
      for (size_t i = 0; i < files.size(); ++i) {
        const size_t at = reversed ? files.size() - 1 - i : i;
        args += " '" + files[at] + "'";
        expected += alone[at];
      }
    }
    Result r = BuiltIn(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
  }
}

TEST_F(RecognizeTest, DamagedAndHostileFilesAreInputErrors) {
  const std::string sample = ReadFile(Sample16());
  ASSERT_GT(sample.size(), 44u);
  auto withU32 = [&](size_t at, uint32_t v) {
    std::string b = sample;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
    return b;
  };
  std::string zeroChannels = sample;
  zeroChannels[22] = zeroChannels[23] = 0;
  std::string header = sample.substr(0, 44);
  const struct {
    const char* name;
    std::string bytes;
    const char* stderrHas;
  } cases[] = {
      {"truncated", sample.substr(0, sample.size() / 2), "does not match the file"},
      {"hours of audio claimed", withU32(40, 0x7FFFFF00u), "does not match the file"},
      {"zero channels", zeroChannels, "cannot be read as audio"},
      {"no samples", withU32(4, 36).substr(0, 40) + std::string("\0\0\0\0", 4), "holds no audio"},
      {"not audio", "this is not a sound file\n", "cannot be read as audio"},
      {"empty file", "", "cannot be read as audio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(work.Path("bad.wav"), c.bytes);
    Result r = Tool("'" + work.Path("bad.wav") + "'");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The other files of the call are still recognised; the exit code is the
  // first failure's.
  Result r = Tool("'" + work.Path("bad.wav") + "' '" + Sample16() + "'");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(work.Jq(".file", r.out), Sample16());
}

TEST_F(RecognizeTest, UsageAndEngineErrors) {
  const struct {
    std::string args;
    int exit;
    const char* stderrHas;
  } cases[] = {
      {"", 2, "no audio file given"},
      {"--bogus x.wav", 2, "unknown option '--bogus'"},
      {"--nbest 0 x.wav", 2, "--nbest takes a positive number"},
      {"--nbest", 2, "needs a value"},
      {"--param 2B7CEBF1 x.wav", 2, "--param takes ID=VALUE"},
      {"--param zz=1 x.wav", 2, "--param takes ID=VALUE"},
      {"--context a --words b x.wav", 2, "not both"},
      {"--model " + kData + "/keypad.acmod x.wav", 2, "--model needs --context"},
      {"--model /no/such/model x.wav", 3, "/no/such/model: cannot be opened"},
      {"--model " + kData + "/keypad.ctx --context " + kData + "/keypad.ctx x.wav", 4, "vx_CreateAcMod failed"},
      {"--context " + kData + "/keypad.acmod " + Sample16(), 4, "vx_CreateCtx failed"},
      {"--param FFFFFFFF=1 " + Sample16(), 2, "--param FFFFFFFF=1: the recognizer has no such parameter"},
      {"--param 2B7CEBF1=7 " + Sample16(), 2, "refuses the value"},
      // The context keeps 1 to 1000 hypotheses.
      {"--nbest 4294967295 " + Sample16(), 2, "--nbest 4294967295: the context cannot keep that many"},
      {"--nbest 1001 " + Sample16(), 2, "--nbest 1001: the context cannot keep that many"},
      {"--nbest 1000 " + Sample16(), 0, ""},
      {"--words " + kData + "/keypad.words --nbest 1001 " + Sample16(), 2, "the context cannot keep that many"},
      // Folders and endless devices are input errors, before anything is
      // read to its end.
      {"--model " + kData + " --context " + kData + "/keypad.ctx " + Sample16(), 3, ": is a directory, not a model"},
      {"--context " + kData + " " + Sample16(), 3, ": is a directory, not a context"},
      {"--model /dev/zero --context " + kData + "/keypad.ctx " + Sample16(), 3, "larger than the 64 MiB a model"},
      {"--context /dev/zero " + Sample16(), 3, "larger than the 64 MiB a context"},
      {"--words /dev/zero " + Sample16(), 3, "larger than the 4 MiB a word list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = Tool(c.args);
    EXPECT_EQ(r.status, c.exit) << r.err;
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
  }
  Result help = BuiltIn("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* says : {"listed commands only, in US English", "synthetic voices only (espeak-ng, flite's awb",
                           "._conf is at least",
                           "keypad-tone model (DTMF keys 0-9, *, #, A-D) is a sample"})
    EXPECT_NE(help.out.find(says), std::string::npos) << says;
}

// Plain words of --words take their units from espeak-ng through --units:
// the same recognition as the list that spells those units out, a word with
// a phoneme the table lacks refused with it, and --units alone a usage error.
TEST_F(RecognizeTest, PlainWordsThroughTheUnitTable) {
  if (work.Sh("espeak-ng --version").status != 0) GTEST_SKIP() << "espeak-ng is not installed";
  // The built-in model's units of six, one and eight, as command.words spells them.
  const std::string units = work.Path("units.tsv"), plain = work.Path("plain.words"),
                    spelt = work.Path("spelt.words"), lacking = work.Path("lacking.words");
  WriteFile(units, "e\ts\nn\tI\no\tk\nq\tw\nr\tV\ni\tn\nj\teI\nk\tt\n");
  WriteFile(plain, "six\n# a comment\none\neight\n");
  WriteFile(spelt, "six\tenoe\n# a comment\none\tqri\neight\tjk\n");
  WriteFile(lacking, "six\nkitchen\n");
  const std::string sample = " '" + kSpeech + "/6188-espeak.wav'";
  Result byUnits = BuiltIn("--words '" + plain + "' --units '" + units + "'" + sample);
  ASSERT_EQ(byUnits.status, 0) << byUnits.err;
  Result bySpelling = BuiltIn("--words '" + spelt + "'" + sample);
  ASSERT_EQ(bySpelling.status, 0) << bySpelling.err;
  EXPECT_EQ(work.Jq(".results", byUnits.out), work.Jq(".results", bySpelling.out));
  EXPECT_NE(work.Jq(kWords, byUnits.out), "");

  Result refused = BuiltIn("--words '" + lacking + "' --units '" + units + "'" + sample);
  EXPECT_EQ(refused.status, 3);
  EXPECT_NE(refused.err.find("lacking.words:2: 'kitchen': espeak-ng phoneme 'tS' is not among the model's units"),
            std::string::npos)
      << refused.err;
  Result withoutTable = BuiltIn("--words '" + plain + "'" + sample);
  EXPECT_EQ(withoutTable.status, 3);
  EXPECT_NE(withoutTable.err.find("plain.words:1: expected 'orthography TAB transcription'"), std::string::npos)
      << withoutTable.err;
  Result alone = BuiltIn("--units '" + units + "'" + sample);
  EXPECT_EQ(alone.status, 2);
  EXPECT_NE(alone.err.find("--units goes with --words"), std::string::npos) << alone.err;
}

// The built-in model is the committed command model: it gives the digits of
// its espeak-ng sample (a voice it was not trained on), the same as the
// committed files do, also from standard input.
TEST_F(RecognizeTest, BuiltInCommandModelGivesTheSampleDigits) {
  const std::string sample = kSpeech + "/6188-espeak.wav";
  Result builtIn = BuiltIn("'" + sample + "'");
  ASSERT_EQ(builtIn.status, 0) << builtIn.err;
  EXPECT_EQ(work.Jq(kWords, builtIn.out), "six one eight eight");
  Result files = BuiltIn("--model '" + kSpeech + "/command.acmod' --context '" + kSpeech + "/command.ctx' '" +
                         sample + "'");
  ASSERT_EQ(files.status, 0) << files.err;
  EXPECT_EQ(work.Jq(".results", files.out), work.Jq(".results", builtIn.out));
  Result piped = work.Sh("cat '" + sample + "' | " + kTool + " -");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(work.Jq(".results", piped.out), work.Jq(".results", builtIn.out));
}

// The keypad files the build wrote, with and without --nbest; standard
// input and parameters on the recognizer.
TEST_F(RecognizeTest, ModelFilesStandardInputAndParameters) {
  Result plain = Tool("'" + Sample16() + "'");
  ASSERT_EQ(plain.status, 0) << plain.err;
  Result files = Tool("--model '" + kData + "/keypad.acmod' --context '" + kData + "/keypad.ctx' --nbest 2 '" +
                      Sample16() + "'");
  ASSERT_EQ(files.status, 0) << files.err;
  // --nbest 2 keeps the first two of the same hypotheses.
  EXPECT_EQ(work.Jq(".results[0]._hypotheses | length", files.out), "2");
  EXPECT_EQ(work.Jq(".results[0]._hypotheses", files.out), work.Jq(".results[0]._hypotheses[0:2]", plain.out));
  Result piped = work.Sh("cat '" + Sample16() + "' | " + kTool + " " + kKeypadModel + kKeypadContext + "-");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(work.Jq(".file", piped.out), "-");
  EXPECT_EQ(work.Jq(".results", piped.out), work.Jq(".results", plain.out));
  // Speech detection on (0x2B7CEBF1): the file may make any number of
  // utterances, each a result.
  Result detect = Tool("--param 2B7CEBF1=1 '" + Sample16() + "'");
  ASSERT_EQ(detect.status, 0) << detect.err;
  EXPECT_EQ(work.Jq(".rate", detect.out), "16000");
  const std::string words = ReadFile(kData + "/keypad.words");
  EXPECT_NE(words.find("4\t4\n"), std::string::npos);
  EXPECT_NE(words.find("#\t#\n"), std::string::npos);
}

// A word list of 4 MiB is read; one byte more is refused, from a file and
// from a pipe.
TEST_F(RecognizeTest, WordListsUpToTheirSizeCap) {
  const size_t cap = size_t{4} << 20;
  const std::string word = "4\t4\n";
  for (const size_t size : {cap, cap + 1}) {
    std::string list = word;
    while (list.size() < size) {
      const size_t line = std::min<size_t>(1000, size - list.size());
      list += "#" + std::string(line - 1, ' ');
      list.back() = '\n';
    }
    ASSERT_EQ(list.size(), size);
    WriteFile(work.Path("big.words"), list);
    const int want = size == cap ? 0 : 3;
    Result file = Tool("--words '" + work.Path("big.words") + "' '" + Sample16() + "'");
    EXPECT_EQ(file.status, want) << size << ": " << file.err;
    Result piped = work.Sh("cat '" + work.Path("big.words") + "' | " + kTool + " " + kKeypadModel +
                           "--words /dev/stdin '" + Sample16() + "'");
    EXPECT_EQ(piped.status, want) << size << ": " << piped.err;
    if (want != 0) {
      EXPECT_NE(piped.err.find("larger than the 4 MiB a word list"), std::string::npos) << piped.err;
    }
  }
}

// A model the recognizer's back end cannot run (the tiny test model without
// the front end's feature transform) is refused with the reason as an input
// error; the same model with the transform recognises.
TEST_F(RecognizeTest, AModelTheRecognizerCannotRunIsRefused) {
  WriteFile(work.Path("tiny.words"), "ab\ta b\nba\tb a\n");
  const struct {
    const char* name;
    std::vector<uint8_t> model;
    int exit;
    const char* stderrHas;
  } cases[] = {
      {"without the transform", orvex::TinyAcModBuilder{}.Build(), 3,
       "the recognizer cannot run this model (its back end does not take the model's front-end configuration)"},
      {"with the transform", orvex::RecognizerTinyAcMod(orvex::kFxLdaSectionId).Build(), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(work.Path("tiny.acmod"), std::string(c.model.begin(), c.model.end()));
    Result r = Tool("--model '" + work.Path("tiny.acmod") + "' --words '" + work.Path("tiny.words") + "' '" +
                    Sample16() + "'");
    EXPECT_EQ(r.status, c.exit) << r.err;
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
    EXPECT_EQ(r.out.empty(), c.exit != 0) << r.out;
  }
}

// Word lists: a line that cannot be used is reported by its number, after
// comments and blank lines.
TEST_F(RecognizeTest, WordListLinesAreReportedByNumber) {
  const struct {
    const char* text;
    const char* stderrHas;
  } cases[] = {
      {"# keys\n\n4 4\n", "words:3: expected 'orthography TAB transcription'"},
      {"# c\n\t4\n", "words:2: expected 'orthography TAB transcription'"},
      {"4\tk4\n", "words:1: transcription 1 is not in the model's alphabet"},
      {"# only a comment\n", "the list holds no word"},
      {"4\t\n", "words:1: transcription 1 is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(work.Path("list.words"), c.text);
    Result r = Tool("--words '" + work.Path("list.words") + "' '" + Sample16() + "'");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
  }
  // Lists that work (a list is one word per utterance): the model's own
  // list, a few keys with the '#' key (a '#' line with a TAB is a word, not
  // a comment), and the model's list with 2560 three-key words after it
  // (past the size where the decoder's own histogram estimate stops
  // pruning), on one key made by sox (# is 941 + 1477 Hz).
  const std::string key = work.Path("hash.wav");
  ASSERT_EQ(work.Sh("sox -n -r 16000 -b 16 -c 1 '" + work.Path("edge.wav") + "' trim 0 0.3").status, 0);
  ASSERT_EQ(work.Sh("sox -n -r 16000 -b 16 -c 1 '" + work.Path("tone.wav") +
                    "' synth 0.2 sine 941 sine 1477 vol 0.5").status, 0);
  ASSERT_EQ(work.Sh("sox '" + work.Path("edge.wav") + "' '" + work.Path("tone.wav") + "' '" + work.Path("edge.wav") +
                    "' '" + key + "'").status, 0);
  WriteFile(work.Path("few.words"), "# four keys\n4\t4\n7\t7\n1\t1\n#\t#\n");
  std::string many = ReadFile(kData + "/keypad.words");
  const std::string keys = "0123456789*#ABCD";
  for (char a : keys.substr(0, 10))
    for (char b : keys)
      for (char c : keys) many += std::string{a, b, c} + "\t" + std::string{a, b, c} + "\n";
  WriteFile(work.Path("many.words"), many);
  for (const std::string& list : {kData + "/keypad.words", work.Path("few.words"), work.Path("many.words")}) {
    SCOPED_TRACE(list);
    Result r = Tool("--words '" + list + "' '" + key + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(work.Jq(kWords, r.out), "#") << r.out;
  }
  Result missing = Tool("--words /no/such/list '" + Sample16() + "'");
  EXPECT_EQ(missing.status, 3);
  EXPECT_NE(missing.err.find("/no/such/list: cannot be opened"), std::string::npos) << missing.err;
}

// The tool's heap refuses its n-th request, for every n until the count
// of requests of a whole run: each run ends with the engine-error exit (or,
// where the engine can do without the memory, succeeds), never a crash.
// Returns the runs that left blocks behind.
std::vector<std::string> HeapSweep(const std::function<Result(const std::string&)>& tool, uint64_t step = 1) {
  Result count = tool("ASR_RECOGNIZE_HEAP_COUNT=1");
  EXPECT_EQ(count.status, 0) << count.err;
  const size_t at = count.err.find(" heap requests");
  EXPECT_NE(at, std::string::npos) << count.err;
  if (at == std::string::npos) return {};
  const uint64_t total = std::stoull(count.err.substr(count.err.rfind(' ', at - 1) + 1));
  EXPECT_GT(total, 100u);
  std::vector<std::string> leaks;
  for (uint64_t n = 1; n <= total; n += step) {
    // Blocks left behind are counted by the tool itself (and looked at by
    // the caller), not by a sanitizer's exit.
    Result r = tool("ASAN_OPTIONS=detect_leaks=0 ASR_RECOGNIZE_HEAP_FAIL_AT=" + std::to_string(n));
    EXPECT_NE(r.status, -1) << "crash at " << n;
    if (r.status != 0) {
      EXPECT_EQ(r.status, 4) << "at " << n << ": " << r.err;
      EXPECT_NE(r.err.find("asr-recognize: vx_"), std::string::npos) << "at " << n << ": " << r.err;
    }
    if (r.err.find("kept") != std::string::npos) leaks.push_back(std::to_string(n) + ": " + r.err);
  }
  return leaks;
}

// The built-in command model (read from memory) on its sample. Under the
// address sanitizer a run costs ten times as much and the keypad sweep below
// already fails every request of the same recognition path, so there every
// seventh request fails here (each one a different point of the run).
TEST_F(RecognizeTest, HeapFailureAtEveryRequestIsAnEngineError) {
  const std::string sample = kSpeech + "/6188-espeak.wav";
#if defined(__SANITIZE_ADDRESS__)
  const uint64_t step = 7;
#else
  const uint64_t step = 1;
#endif
  HeapSweep([&](const std::string& env) { return BuiltIn("'" + sample + "'", env); }, step);
}

// Whatever request fails (the keypad model read from files), the polled
// context comes off the recognizer and everything is closed: no block stays (a back end that ran out of memory
// is torn down, a reader whose consumer failed to break still stops).
TEST_F(RecognizeTest, HeapFailureLeavesNoBlockBehind) {
  const std::string sample = Sample16();
  std::vector<std::string> leaks =
      HeapSweep([&](const std::string& env) { return Tool("'" + sample + "'", env); });
  for (const std::string& l : leaks) ADD_FAILURE() << l;
}

#endif

}  // namespace
