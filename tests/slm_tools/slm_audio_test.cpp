// vxslm context and asr-recognize run as a user runs them: an ARPA model of
// digit strings that the test writes, with the digits' pronunciations from
// the committed command model's word list, compiled into a statistical-LM
// context and decoded on the committed espeak-ng sample and on digit strings
// that espeak-ng and sox make here; the language model's own effect (a
// bigram it all but forbids); and the tool's refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kVxslm = VX_TEST_BINARY_DIR "/tools/slm/vxslm";
const std::string kRecognize = VX_TEST_BINARY_DIR "/tools/recognize/asr-recognize";
const std::string kSpeech = VX_TEST_SOURCE_DIR "/tools/default-model/speech";
const std::vector<std::string> kDigits = {"zero", "one", "two",   "three", "four", "five",
                                          "six",  "seven", "eight", "nine", "oh"};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ToolRun {
  int status = -1;
  std::string out, err;
};

// A bigram model of digit strings: any digit after <s> or after a digit,
// </s> after a digit (or no </s> at all); `unlikely` (a pair "a b") gets
// log10 -8 instead.
std::string DigitArpa(const std::string& unlikely = "", bool withEnd = true) {
  const double n = static_cast<double>(kDigits.size());
  const size_t ends = withEnd ? 1 : 0;
  std::ostringstream t;
  t << "\\data\\\nngram 1=" << kDigits.size() + 1 + ends << "\nngram 2=" << kDigits.size() * (kDigits.size() + 1 + ends)
    << "\n\n\\1-grams:\n-99\t<s>\t0\n";
  if (withEnd) t << std::log10(0.1) << "\t</s>\n";
  for (const std::string& d : kDigits) t << std::log10(0.9 / n) << '\t' << d << "\t0\n";
  t << "\n\\2-grams:\n";
  for (const std::string& d : kDigits) t << std::log10(1 / n) << "\t<s> " << d << '\n';
  for (const std::string& a : kDigits) {
    for (const std::string& b : kDigits) t << (a + " " + b == unlikely ? -8.0 : std::log10(0.8 / n)) << '\t' << a << ' ' << b << '\n';
    if (withEnd) t << std::log10(0.2) << '\t' << a << " </s>\n";
  }
  t << "\n\\end\\\n";
  return t.str();
}

class SlmAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef VX_HAVE_SLM_TOOLS
    GTEST_SKIP() << "asr-recognize is built for the host only (it needs the host's libsndfile)";
#endif
    char tmpl[] = "/tmp/vx-slm-audio-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The digits' lines of the command model's word list.
    std::istringstream list(ReadFile(kSpeech + "/command.words"));
    std::ofstream words(Path("digits.words"));
    for (std::string line; std::getline(list, line);) {
      const std::string w = line.substr(0, line.find('\t'));
      for (const std::string& d : kDigits)
        if (w == d) words << line << '\n';
    }
    std::ofstream(Path("digits.arpa")) << DigitArpa();
  }
  void TearDown() override {
    if (!dir_.empty()) (void)std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  ToolRun Sh(const std::string& cmd) const {
    const int rc = std::system((cmd + " >'" + Path("stdout") + "' 2>'" + Path("stderr") + "'").c_str());
    ToolRun r;
    r.status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = ReadFile(Path("stdout"));
    r.err = ReadFile(Path("stderr"));
    return r;
  }
  ToolRun Context(const std::string& arpa, const std::string& words, const std::string& out,
                  const std::string& extra = "") const {
    return Sh(kVxslm + " context '" + kSpeech + "/command.acmod' '" + arpa + "' '" + words + "' '" + out + "' " +
              extra);
  }
  // The best hypothesis' words of a file through a context.
  std::string Words(const std::string& context, const std::string& wav) const {
    const ToolRun r = Sh(kRecognize + " --model '" + kSpeech + "/command.acmod' --context '" + context + "' '" +
                         wav + "' | jq -r '[.results[]._hypotheses[0]._items[]? | select(._type == \"terminal\") | "
                         "._orthography] | join(\" \")'");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string s = r.out;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  std::string dir_;
};

TEST_F(SlmAudioTest, RecognisesDigitStringsThroughAnArpaModel) {
  const ToolRun built = Context(Path("digits.arpa"), Path("digits.words"), Path("digits.ctx"));
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(Words(Path("digits.ctx"), kSpeech + "/6188-espeak.wav"), "six one eight eight");
  // Voices held out of the model's training, 300 ms of silence around.
  struct Utterance {
    const char* voice;
    const char* text;
  } utterances[] = {
      {"en-us+f4", "three one four one"},        {"en-us+f4", "four four zero six seven"},
      {"en-gb-x-gbclan+m4", "nine oh five"},     {"en-gb-x-gbclan+m4", "two seven one eight two"},
      {"en-029", "four four zero six seven"},
  };
  int n = 0;
  for (const Utterance& u : utterances) {
    SCOPED_TRACE(std::string(u.voice) + ": " + u.text);
    const std::string raw = Path("raw.wav"), wav = Path("u" + std::to_string(n++) + ".wav");
    ASSERT_EQ(Sh("espeak-ng -v " + std::string(u.voice) + " -s 165 -w '" + raw + "' '" + u.text + "'").status, 0);
    ASSERT_EQ(Sh("sox -D '" + raw + "' -r 16000 -c 1 -b 16 '" + wav + "' gain -6 pad 0.3 0.3").status, 0);
    EXPECT_EQ(Words(Path("digits.ctx"), wav), u.text);
  }
}

// The same sample through a model that all but forbids "eight eight": the
// language model, not the acoustics alone, decides.
TEST_F(SlmAudioTest, LanguageModelSteersTheDecode) {
  std::ofstream(Path("no88.arpa")) << DigitArpa("eight eight");
  const ToolRun built = Context(Path("no88.arpa"), Path("digits.words"), Path("no88.ctx"));
  ASSERT_EQ(built.status, 0) << built.err;
  const std::string words = Words(Path("no88.ctx"), kSpeech + "/6188-espeak.wav");
  EXPECT_EQ(words.find("eight eight"), std::string::npos) << words;
  EXPECT_EQ(words.rfind("six one", 0), 0u) << words;
}

TEST_F(SlmAudioTest, RefusesWhatItCannotBuild) {
  const std::string arpa = Path("digits.arpa"), words = Path("digits.words");
  std::ofstream(Path("extra.words")) << ReadFile(words) << "yes\tyz\n";
  std::string noOh = ReadFile(words);
  noOh.erase(noOh.find("oh\t"), noOh.find('\n', noOh.find("oh\t")) - noOh.find("oh\t") + 1);
  std::ofstream(Path("no-oh.words")) << noOh;
  std::string badUnit = ReadFile(words);
  // "oh" keeps its line, its transcription becomes a symbol outside the alphabet.
  const size_t ohUnits = badUnit.find("oh\t") + 3;
  badUnit.replace(ohUnits, badUnit.find('\n', ohUnits) - ohUnits, "#!");
  std::ofstream(Path("bad-unit.words")) << badUnit;
  std::ofstream(Path("no-end.arpa")) << DigitArpa("", false);
  std::ofstream(Path("tabless.words")) << "zero abcd\n";
  struct Case {
    const char* name;
    std::string arpa, words, extra;
    int status;
    const char* errHas;
  } cases[] = {
      {"a listed word outside the model", arpa, Path("extra.words"), "", 1, "'yes' of the pronunciation list is not"},
      {"a model word without pronunciation", arpa, Path("no-oh.words"), "", 1, "'oh' of the language model has no"},
      {"a unit outside the alphabet", arpa, Path("bad-unit.words"), "", 1, "of 'oh'"},
      {"no sentence end", Path("no-end.arpa"), words, "", 1, "no sentence end"},
      {"a line without transcription", arpa, Path("tabless.words"), "", 1, "tabless.words:1: expected"},
      {"a parameter without value", arpa, words, "--param 1000213", 2, "usage"},
      {"a parameter below -1", arpa, words, "--param 1000213=-2", 2, "usage"},
      {"a parameter of -1", arpa, words, "--param 1000213=-1", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun r = Context(c.arpa, c.words, Path("out.ctx"), c.extra);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
  }
}

}  // namespace
