// The statistical LM on speech beside pocketsphinx: digit strings spoken by
// espeak-ng (voices held out of the command model's training) and by flite
// (never trained on), decoded by asr-recognize through a statistical-LM
// context that vxslm makes from an ARPA bigram model of digit strings and
// the command model's pronunciations, and by pocketsphinx_batch (Debian
// pocketsphinx, pocketsphinx-en-us: its own US English model and
// dictionary) with the same ARPA file. Each engine decodes every file in one
// process. Counters: word error rate of each and their ratio; CPU seconds
// (user + system) of our process (model loading included) beside
// pocketsphinx's own decoding CPU time (from its log, model loading
// excluded) and its whole process; ratios ours / pocketsphinx. The
// benchmark's time is ours.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kPsModelDir[] = "/usr/share/pocketsphinx/model/en-us";
// The eleven words drive the whole ARPA model, and "zero" and "oh" count as different words. Every
// word of kStrings must appear here, since the context gets pronunciations for these words alone.
const std::vector<std::string> kDigits = {"zero", "one", "two",   "three", "four", "five",
                                          "six",  "seven", "eight", "nine", "oh"};
const char* const kStrings[] = {"three one four one", "two seven one eight two", "nine oh five",
                                "four four zero six seven", "eight six two", "five nine three oh one"};
// Three voices for each synthesiser over the same six strings give 18 files and 75 reference words
// on each side, so the espeak and flite word error rates rest on equal amounts of speech.
const char* const kEspeakVoices[] = {"en-029", "en-us+f4", "en-gb-x-gbclan+m4"};
const char* const kFliteVoices[] = {"slt", "rms", "awb"};

// The kernel adds a child's usage here once it has ended and been waited for, as std::system does,
// and the total covers waited-for grandchildren such as the shell's command. It only grows, so
// callers take the difference around one command.
double ChildCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

std::vector<std::string> Split(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string t; in >> t;) w.push_back(t);
  return w;
}

// Word-level edit distance.
size_t Errors(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
  // One row of the edit table is enough: before step i, row[j] is the distance between the first i
  // - 1 reference words and the first j hypothesis words.
  std::vector<size_t> row(hyp.size() + 1);
  for (size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= ref.size(); ++i) {
    // Keeps the previous row's value at j - 1, which the update of row[j - 1] overwrites and a
    // match or substitution still needs.
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= hyp.size(); ++j) {
      const size_t up = row[j];
      // The three choices are a deleted, an inserted and a matched or substituted word. For "nine
      // oh five" against "nine five" the row goes 0 1 2, then 1 0 1, 2 1 1 and 3 2 1, so the
      // result is 1 for the lost "oh".
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  // With an empty hypothesis this is row[0], the number of reference words: all of them count as
  // deleted.
  return row[hyp.size()];
}

// The scratch folder: the ARPA model, the pronunciations, the context, the
// utterances as WAV (ours) and raw PCM (the peer's batch tool), their texts.
struct Input {
  std::string dir;
  // These run in parallel with flite, one entry per utterance; both decoders' hypotheses are
  // matched to them by index.
  std::vector<std::string> ids, refs;
  std::vector<bool> flite;  // spoken by flite, else by espeak-ng
  // Set only at the very end of the constructor, so each early return leaves it false.
  bool ok = false;
  Input() {
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char tmpl[] = "/tmp/vx-bench-slm-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    const double n = static_cast<double>(kDigits.size());
    std::ofstream arpa(dir + "/digits.arpa");
    arpa << "\\data\\\nngram 1=" << n + 2 << "\nngram 2=" << n * (n + 2) << "\n\n\\1-grams:\n-99\t<s>\t0\n"
         << std::log10(0.1) << "\t</s>\n";
    for (const std::string& d : kDigits) arpa << std::log10(0.9 / n) << '\t' << d << "\t0\n";
    arpa << "\n\\2-grams:\n";
    for (const std::string& d : kDigits) arpa << std::log10(1 / n) << "\t<s> " << d << '\n';
    for (const std::string& a : kDigits) {
      // After each digit, 0.8 is shared evenly among the eleven digits and 0.2 goes to the end
      // mark, so each history sums to 1 and no digit string is favoured over another of its
      // length.
      for (const std::string& b : kDigits) arpa << std::log10(0.8 / n) << '\t' << a << ' ' << b << '\n';
      arpa << std::log10(0.2) << '\t' << a << " </s>\n";
    }
    arpa << "\n\\end\\\n";
    // The text before the tab is the word; lines for other command words are dropped and repeated
    // lines for a digit all stay.
    std::ifstream list(VX_COMMAND_DIR "/command.words");
    std::ofstream words(dir + "/digits.words");
    for (std::string line; std::getline(list, line);)
      if (std::count(kDigits.begin(), kDigits.end(), line.substr(0, line.find('\t')))) words << line << '\n';
    // Closing flushes both files to disk before vxslm, a separate process, reads them.
    arpa.close();
    words.close();
    if (std::system((std::string(VX_VXSLM) + " context '" VX_COMMAND_DIR "/command.acmod' '" + dir +
                     "/digits.arpa' '" + dir + "/digits.words' '" + dir + "/digits.ctx' >/dev/null")
                        .c_str()) != 0)
      return;
    std::ofstream ctl(dir + "/ctl");
    // Each synthesiser writes the same raw.wav, which sox turns into 16 kHz mono 16-bit audio with
    // pauses at both ends. The raw file is cut from that WAV, not converted anew, so both engines
    // hear identical samples; -D turns dither off to keep them repeatable.
    auto add = [&](const std::string& synth, const std::string& text) {
      const std::string id = "u" + std::to_string(ids.size());
      const std::string w = dir + "/" + id;
      if (std::system((synth + " >/dev/null 2>&1 && sox -D '" + dir + "/raw.wav' -r 16000 -c 1 -b 16 '" + w +
                       ".wav' gain -6 pad 0.3 0.3 && sox '" + w + ".wav' -t raw '" + w + ".raw'")
                          .c_str()) != 0)
        return false;
      ids.push_back(id);
      refs.push_back(text);
      flite.push_back(synth.rfind("flite", 0) == 0);
      ctl << id << '\n';
      return true;
    };
    for (const char* text : kStrings) {
      for (const char* v : kEspeakVoices)
        if (!add(std::string("espeak-ng -v ") + v + " -s 165 -w '" + dir + "/raw.wav' '" + text + "'", text)) return;
      for (const char* v : kFliteVoices)
        if (!add(std::string("flite -voice ") + v + " -t '" + text + "' -o '" + dir + "/raw.wav'", text)) return;
    }
    ok = ctl.good();
  }
  ~Input() {
    if (!dir.empty()) (void)std::system(("rm -rf '" + dir + "'").c_str());
  }
  double AudioSeconds() const {
    double s = 0;
    for (const std::string& id : ids) {
      std::ifstream f(dir + "/" + id + ".raw", std::ios::binary | std::ios::ate);
      // 16000 samples of two bytes make 32000 bytes per second, so a file of 64000 bytes lasts 2
      // s. The added pauses are included.
      s += static_cast<double>(f.tellg()) / 32000.0;
    }
    return s;
  }
};

// Our hypotheses in file order; the process's CPU seconds.
bool RunOurs(const Input& in, std::vector<std::string>* hyps, double* cpu) {
  std::string cmd = std::string(VX_ASR_RECOGNIZE) + " --model '" VX_COMMAND_DIR "/command.acmod' --context '" +
                    in.dir + "/digits.ctx'";
  // All files go on one command line, so the model load is paid once per run and not per
  // utterance.
  for (const std::string& id : in.ids) cmd += " '" + in.dir + "/" + id + ".wav'";
  const double before = ChildCpu();
  const int rc = std::system((cmd + " > '" + in.dir + "/ours.json'").c_str());
  *cpu = ChildCpu() - before;
  if (rc != 0) return false;
  // Prints one line per result. A result without a hypothesis still gives an empty line, which
  // keeps later lines aligned with their utterances. jq starts after the CPU reading, so its cost
  // is not charged to the recognizer.
  FILE* p = popen(("jq -r '[.results[]._hypotheses[0]._items[]? | select(._type == \"terminal\") | ._orthography] | "
                   "join(\" \")' '" + in.dir + "/ours.json'")
                      .c_str(),
                  "r");
  if (p == nullptr) return false;
  hyps->clear();
  char line[1024];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::string s = line;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    hyps->push_back(s);
  }
  // A line count that differs from the utterance count would pair texts with the wrong references,
  // so it fails the run.
  return pclose(p) == 0 && hyps->size() == in.ids.size();
}

// The peer's hypotheses by utterance id; its decoding CPU seconds (its own
// total) and its process's CPU seconds.
bool RunPeer(const Input& in, std::vector<std::string>* hyps, double* decodeCpu, double* processCpu) {
  const std::string cmd = std::string("pocketsphinx_batch -adcin yes -cepext .raw -cepdir '") + in.dir + "' -ctl '" +
                          in.dir + "/ctl' -lm '" + in.dir + "/digits.arpa' -hmm " + kPsModelDir + "/en-us -dict " +
                          kPsModelDir + "/cmudict-en-us.dict -hyp '" + in.dir + "/hyp' > '" + in.dir + "/ps.log' 2>&1";
  const double before = ChildCpu();
  const int rc = std::system(cmd.c_str());
  *processCpu = ChildCpu() - before;
  if (rc != 0) return false;
  std::ifstream log(in.dir + "/ps.log");
  bool total = false;
  for (std::string line; std::getline(log, line);) {
    // The decoding time is taken from the log line of batch.c that carries both totals; without
    // one the function returns false.
    const size_t at = line.find("TOTAL ");
    double speech = 0;
    if (line.find("batch.c") != std::string::npos && at != std::string::npos &&
        std::sscanf(line.c_str() + at, "TOTAL %lf seconds speech, %lf seconds CPU", &speech, decodeCpu) == 2)
      total = true;
  }
  std::ifstream hyp(in.dir + "/hyp");
  // An utterance absent from the output keeps an empty text and so counts as all deletions.
  hyps->assign(in.ids.size(), "");
  for (std::string line; std::getline(hyp, line);) {
    // A line is the text followed by the id and a score in brackets: "nine oh five (u2 -1234)" has
    // open at 12 and sp at 16, giving id "u2" and the first 12 characters as text. The search runs
    // from the end so that the last bracket is used.
    const size_t open = line.rfind(" (");
    const size_t sp = line.find(' ', open + 2);
    if (open == std::string::npos || sp == std::string::npos) continue;
    const std::string id = line.substr(open + 2, sp - open - 2);
    const auto i = std::find(in.ids.begin(), in.ids.end(), id);
    if (i != in.ids.end()) (*hyps)[static_cast<size_t>(i - in.ids.begin())] = line.substr(0, open);
  }
  return total;
}

// Over the files of one synthesiser (0 espeak-ng, 1 flite) or all (-1).
double Wer(const Input& in, const std::vector<std::string>& hyps, int source = -1) {
  size_t errors = 0, words = 0;
  for (size_t i = 0; i < in.refs.size(); ++i) {
    if (source >= 0 && in.flite[i] != (source == 1)) continue;
    const auto ref = Split(in.refs[i]);
    // Errors and words are summed before dividing, so long strings weigh more than short ones.
    // Inserted words can push the rate above 1.
    errors += Errors(ref, Split(hyps[i]));
    words += ref.size();
  }
  return words != 0 ? static_cast<double>(errors) / static_cast<double>(words) : 0;
}

void BM_SlmDigitsBesidePocketsphinx(benchmark::State& state) {
  if (std::system((std::string("command -v pocketsphinx_batch >/dev/null && test -d ") + kPsModelDir +
                   " && command -v espeak-ng >/dev/null && command -v flite >/dev/null && command -v jq >/dev/null")
                      .c_str()) != 0) {
    state.SkipWithError("pocketsphinx, pocketsphinx-en-us, espeak-ng, flite or jq is not installed");
    return;
  }
  // Made once, outside the timed loop, and kept to the end of the function because AudioSeconds
  // still reads its files after the runs.
  const Input in;
  if (!in.ok) {
    state.SkipWithError("cannot make the context or the audio");
    return;
  }
  std::vector<std::string> ours, peer;
  double oursCpu = 0, peerDecode = 0, peerProcess = 0;
  for (auto _ : state) {
    double a = 0, b = 0, c = 0;
    // Both calls refill their hypothesis lists, so the error rates below describe the last run,
    // while the CPU times add up over all runs.
    if (!RunOurs(in, &ours, &a) || !RunPeer(in, &peer, &b, &c)) {
      state.SkipWithError("a decoder failed");
      return;
    }
    // The work happens in child processes, so their CPU time is handed over by hand; UseManualTime
    // below makes the benchmark report it.
    state.SetIterationTime(a);
    oursCpu += a;
    peerDecode += b;
    peerProcess += c;
  }
  const double oursWer = Wer(in, ours), peerWer = Wer(in, peer);
  const double runs = static_cast<double>(state.iterations()), audio = in.AudioSeconds();
  state.counters["files"] = static_cast<double>(in.ids.size());
  state.counters["ours_wer%"] = 100 * oursWer;
  state.counters["ps_wer%"] = 100 * peerWer;
  state.counters["wer_ours/ps"] = peerWer > 0 ? oursWer / peerWer : 0;
  state.counters["ours_wer%_espeak"] = 100 * Wer(in, ours, 0);
  state.counters["ps_wer%_espeak"] = 100 * Wer(in, peer, 0);
  state.counters["ours_wer%_flite"] = 100 * Wer(in, ours, 1);
  state.counters["ps_wer%_flite"] = 100 * Wer(in, peer, 1);
  // CPU seconds per run over seconds of audio: 1.8 s in 3 runs over 60 s of audio gives 0.01.
  state.counters["ours_rtf"] = oursCpu / runs / audio;
  state.counters["ps_decode_rtf"] = peerDecode / runs / audio;
  state.counters["ps_process_rtf"] = peerProcess / runs / audio;
  state.counters["cpu_ours/ps_decode"] = oursCpu / peerDecode;
  state.counters["cpu_ours/ps_process"] = oursCpu / peerProcess;
}
BENCHMARK(BM_SlmDigitsBesidePocketsphinx)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
