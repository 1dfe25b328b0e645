// asr-compile-words on word lists of 10k, 100k and 1M words over the
// committed command model, beside OpenFst's command-line pipeline
// (fstcompile | fstdeterminize | fstminimize, Debian libfst-tools) on the same
// lexicon written as a transducer from units to words. Each word is a
// distinct transcription (its index in fixed-width base-40 units, then one to
// four random units), so the lexicon is functional and OpenFst determinises
// it. Both sides run as commands, one after the other in the same
// iteration; the benchmark's time is ours (wall time of the process), the
// counters give OpenFst's seconds and the ratio ours / OpenFst.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace {

const std::string kUnits = "ABCDEFGHIJKLMNabcdefghijklmnopqrstuvwxyz";

// A scratch folder with the word list and the same lexicon as OpenFst text
// with its two symbol tables.
struct Lexicon {
  std::string dir;
  bool ok = false;
  explicit Lexicon(uint32_t n) {
    char tmpl[] = "/tmp/vx-bench-words-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    std::ofstream words(dir + "/list.words"), fst(dir + "/lex.txt"), isyms(dir + "/units.syms"),
        osyms(dir + "/words.syms");
    isyms << "<eps> 0\n";
    for (size_t i = 0; i < kUnits.size(); ++i) isyms << kUnits[i] << ' ' << i + 1 << '\n';
    osyms << "<eps> 0\n";
    uint32_t width = 1;
    for (uint64_t span = kUnits.size(); span < n; span *= kUnits.size()) ++width;
    std::mt19937 rng(n);
    std::uniform_int_distribution<size_t> unit(0, kUnits.size() - 1);
    std::uniform_int_distribution<int> tail(1, 4);
    // State 0 starts every word, state 1 ends every word.
    uint64_t next = 2;
    for (uint32_t i = 0; i < n; ++i) {
      std::string t;
      for (uint32_t k = 0, x = i; k < width; ++k, x /= kUnits.size()) t += kUnits[x % kUnits.size()];
      for (int k = tail(rng); k > 0; --k) t += kUnits[unit(rng)];
      const std::string w = "w" + std::to_string(i);
      words << w << '\t' << t << '\n';
      osyms << w << ' ' << i + 1 << '\n';
      uint64_t from = 0;
      for (size_t k = 0; k < t.size(); ++k) {
        const uint64_t to = k + 1 == t.size() ? 1 : next++;
        fst << from << ' ' << to << ' ' << t[k] << ' ' << (k == 0 ? w : "<eps>") << '\n';
        from = to;
      }
    }
    fst << "1\n";
    ok = words.good() && fst.good() && isyms.good() && osyms.good();
  }
  ~Lexicon() {
    if (!dir.empty()) (void)std::system(("rm -rf '" + dir + "'").c_str());
  }
};

// Wall seconds of a shell command; negative when it fails.
double Timed(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(cmd.c_str());
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return rc == 0 ? s : -1;
}

void BM_CompileWords(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  if (std::system("command -v fstcompile >/dev/null && command -v fstminimize >/dev/null") != 0) {
    state.SkipWithError("OpenFst's command-line tools (libfst-tools) are not installed");
    return;
  }
  const Lexicon lex(n);
  if (!lex.ok) {
    state.SkipWithError("cannot write the word list");
    return;
  }
  const std::string ours = std::string(VX_COMPILE_WORDS) + " '" VX_COMMAND_MODEL "' '" + lex.dir + "/list.words' '" +
                           lex.dir + "/out.ctx' >/dev/null";
  const std::string openfst = "fstcompile --isymbols='" + lex.dir + "/units.syms' --osymbols='" + lex.dir +
                              "/words.syms' '" + lex.dir + "/lex.txt' | fstdeterminize | fstminimize > '" + lex.dir +
                              "/lex.fst'";
  double oursTotal = 0, peerTotal = 0;
  for (auto _ : state) {
    const double a = Timed(ours), b = Timed(openfst);
    if (a < 0 || b < 0) {
      state.SkipWithError(a < 0 ? "asr-compile-words failed" : "the OpenFst pipeline failed");
      return;
    }
    state.SetIterationTime(a);
    oursTotal += a;
    peerTotal += b;
  }
  state.counters["openfst_s"] = benchmark::Counter(peerTotal, benchmark::Counter::kAvgIterations);
  state.counters["ours/openfst"] = oursTotal / peerTotal;
  state.counters["words"] = n;
}
BENCHMARK(BM_CompileWords)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
