// Cost per frame of the FST decoder (search, lattice recording and purges)
// on word-list grammars "sil (w1 | ... | wn) sil" of 10, 1000 and 10000
// words, each word its own three-state HMM, at two beams. Costs are a fixed
// pseudo-random table in which word 0 is spoken; the counters give the
// hypotheses kept per frame and the heap allocations per warm frame (which
// should stay 0). Compare the per-frame times of one run with each other:
// the 10-word list at beam 2500 is the reference.
//
// Beside it, the same run measures pocketsphinx (pocketsphinx_batch with its
// en-us model, when installed) on a JSGF list of as many words, the first
// ones of its own dictionary, over audio as long as one of our utterances
// (kFrames frames of 10 ms): its time per iteration is the search CPU time
// it reports for that audio, its "xRT" and "hyps/frame" (active HMMs) stand
// beside ours. Its time includes its own acoustic scoring, ours uses a
// table of costs: the ratio bounds what the search costs here against a
// whole peer decoder. Nothing of the peer's model or data enters ours.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "acmod/hmmdict.h"
#include "bench/counting_heap.h"
#include "bench/fst_list_context.h"
#include "context/icontext.h"
#include "context/fst/ictx_fst.h"
#include "decoder/fst/fst_dp.h"
#include "fst/fst_build.h"
#include "platform/containers/element_array.h"
#include "platform/param/config.h"
#include "tests/support/stub_acmod.h"

using namespace orvex;

namespace {

constexpr uint32_t kFrames = 100;
// Seconds of audio one utterance stands for (10 ms frames).
constexpr double kAudioSeconds = kFrames * 0.010;

void BM_FstDecoderFrame(benchmark::State& state) {
  const uint32_t words = static_cast<uint32_t>(state.range(0));
  const uint32_t beam = static_cast<uint32_t>(state.range(1));
  CountingHeap heap;
  OOCAllocator& a = heap.alloc;
  ListDecoder list;
  SetListParams(list.ctx.config, beam);
  if (list.Init(a, words, kFrames)) {
    state.SkipWithError("decoder");
    return;
  }
  FstDp* dp = list.dp;
  uint64_t hyps = 0, warmAllocations = 0, utterances = 0;
  const std::clock_t started = std::clock();
  for (auto _ : state) {
    (void)dp->InitNewUtterance(0);
    for (uint32_t t = 0; t < kFrames; ++t) {
      list.StartFrame(t);
      const uint64_t before = heap.allocations;
      if (dp->Process()) state.SkipWithError("Process");
      if (utterances > 0 && t >= 2) warmAllocations += heap.allocations - before;
      hyps += dp->BorrowSearch()->KeptHypotheses();
    }
    ++utterances;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(utterances * kFrames), benchmark::Counter::kIsRate);
  state.counters["hyps/frame"] = static_cast<double>(hyps) / static_cast<double>(utterances * kFrames);
  state.counters["allocs/warm frame"] =
      utterances > 1 ? static_cast<double>(warmAllocations) / static_cast<double>((utterances - 1) * (kFrames - 2)) : 0;
  state.counters["peak bytes"] = static_cast<double>(heap.peak);
  // CPU seconds per second of audio, as the peer reports its own.
  state.counters["xRT"] =
      utterances != 0 ? static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC /
                            (static_cast<double>(utterances) * kAudioSeconds)
                      : 0;
}

// ---- the peer: pocketsphinx ----

const char kPsModelDir[] = "/usr/share/pocketsphinx/model/en-us";
const char kPsBatch[] = "/usr/bin/pocketsphinx_batch";

// A scratch folder with the peer's input: 16 kHz raw PCM of the utterance's
// length (low noise, a noisy tone in its middle half) and a JSGF list of the
// first `words` plain words of the peer's dictionary.
struct PsInput {
  std::string dir;
  bool ok = false;
  explicit PsInput(uint32_t words) {
    char tmpl[] = "/tmp/vx-bench-ps-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    const uint32_t samples = static_cast<uint32_t>(kAudioSeconds * 16000);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> noise(-500, 500);
    std::vector<int16_t> pcm(samples);
    for (uint32_t i = 0; i < samples; ++i) {
      const bool tone = i >= samples / 4 && i < samples * 3 / 4;
      pcm[i] = static_cast<int16_t>(tone ? 8000 * std::sin(2 * M_PI * 1000.0 * i / 16000) + noise(rng)
                                         : noise(rng) / 10);
    }
    std::ofstream(dir + "/a.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    std::ofstream(dir + "/a.ctl") << "a\n";
    std::ifstream dict(std::string(kPsModelDir) + "/cmudict-en-us.dict");
    std::ofstream gram(dir + "/l.gram");
    gram << "#JSGF V1.0;\ngrammar l;\npublic <s> = ";
    uint32_t n = 0;
    std::string line;
    while (n < words && std::getline(dict, line)) {
      const std::string w = line.substr(0, line.find(' '));
      bool plain = !w.empty();
      for (char c : w) plain = plain && c >= 'a' && c <= 'z';
      if (!plain) continue;
      gram << (n++ == 0 ? "" : " | ") << w;
    }
    gram << " ;\n";
    ok = n == words && gram.good();
  }
  ~PsInput() {
    if (dir.empty()) return;
    for (const char* f : {"/a.raw", "/a.ctl", "/l.gram", "/hyp"}) std::remove((dir + f).c_str());
    std::remove(dir.c_str());
  }
};

// One batch run of the peer; its search CPU seconds and active HMMs per frame.
bool RunPocketsphinx(const PsInput& in, double* cpuSeconds, double* hmmsPerFrame) {
  const std::string cmd = std::string(kPsBatch) + " -adcin yes -cepext .raw -cepdir " + in.dir + " -ctl " + in.dir +
                          "/a.ctl -jsgf " + in.dir + "/l.gram -hmm " + kPsModelDir + "/en-us -dict " +
                          kPsModelDir + "/cmudict-en-us.dict -hyp " + in.dir + "/hyp 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  char line[512];
  bool total = false, counts = false;
  while (std::fgets(line, sizeof line, p) != nullptr) {
    const char* at = nullptr;
    double seconds = 0, xrt = 0;
    unsigned frames = 0, hmms = 0, perFrame = 0;
    if ((at = std::strstr(line, "TOTAL fsg ")) != nullptr && std::strstr(line, " CPU ") != nullptr &&
        std::sscanf(at, "TOTAL fsg %lf CPU %lf xRT", &seconds, &xrt) == 2) {
      *cpuSeconds = xrt * kAudioSeconds;  // the xRT figure has the finer resolution
      total = true;
    } else if ((at = std::strstr(line, "fsg_search.c")) != nullptr && (at = std::strstr(at, ": ")) != nullptr &&
               std::sscanf(at, ": %u frames, %u HMMs (%u/fr)", &frames, &hmms, &perFrame) == 3) {
      *hmmsPerFrame = perFrame;
      counts = true;
    }
  }
  return pclose(p) == 0 && total && counts;
}

void BM_PocketsphinxJsgf(benchmark::State& state) {
  const uint32_t words = static_cast<uint32_t>(state.range(0));
  if (std::system((std::string("test -x ") + kPsBatch + " && test -d " + kPsModelDir + "/en-us").c_str()) != 0) {
    state.SkipWithError("pocketsphinx or pocketsphinx-en-us is not installed");
    return;
  }
  PsInput in(words);
  if (!in.ok) {
    state.SkipWithError("peer input");
    return;
  }
  double cpu = 0, hyps = 0, total = 0;
  uint64_t runs = 0;
  for (auto _ : state) {
    if (!RunPocketsphinx(in, &cpu, &hyps)) {
      state.SkipWithError("pocketsphinx_batch failed");
      return;
    }
    state.SetIterationTime(cpu);
    total += cpu;
    ++runs;
  }
  state.counters["xRT"] = runs != 0 ? total / (static_cast<double>(runs) * kAudioSeconds) : 0;
  state.counters["hyps/frame"] = hyps;
}

BENCHMARK(BM_FstDecoderFrame)
    ->ArgsProduct({{10, 1000, 10000}, {500, 2500}})
    ->ArgNames({"words", "beam"})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_PocketsphinxJsgf)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->ArgNames({"words"})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
