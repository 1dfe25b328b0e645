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
//
// BM_FstDecoderFrameLinear runs the same decoder with the lattice finding
// a recombining arc by walking the state's arcs one by one instead of
// through its index, and BM_LatticeWordEnds measures that lookup alone: per
// frame, 1000 or 10000 word ends with distinct words into one end state of
// the lattice, through the index (linear 0) and by the walk (linear 1).
// Read each as the ratio of the walk's time to the index's time in the
// same run.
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
#include "bench/pocketsphinx_peer.h"
#include "context/fst/ictx_fst.h"
#include "decoder/fst/fst_dp.h"
#include "decoder/fst/fst_lattice.h"
#include "decoder/fst/fst_search.h"
#include "fst/fst_build.h"
#include "interfaces/icontext.h"
#include "platform/containers/element_array.h"
#include "platform/param/config.h"
#include "tests/support/stub_acmod.h"

using namespace orvex;

namespace {

constexpr uint32_t kFrames = 100;
// Seconds of audio one utterance stands for (10 ms frames).
constexpr double kAudioSeconds = kFrames * 0.010;

void RunFstDecoderFrames(benchmark::State& state, bool linear) {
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
    if (FSTLattice* lattice = dp->BorrowSearch()->BorrowLattice()) lattice->SetLinearLookup(linear);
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

void BM_FstDecoderFrame(benchmark::State& state) { RunFstDecoderFrames(state, false); }
void BM_FstDecoderFrameLinear(benchmark::State& state) { RunFstDecoderFrames(state, true); }

// One iteration is one frame: a new end state takes one arc per word from
// the word's own state (each with a history of its own, so none
// recombines), and every tenth frame a purge keeps the newest end state.
void BM_LatticeWordEnds(benchmark::State& state) {
  const uint32_t words = static_cast<uint32_t>(state.range(0));
  CountingHeap heap;
  OOCAllocator& a = heap.alloc;
  FSTLattice* lat = nullptr;
  if (FSTLattice::Create(a, a, 3, 100000, 0, &lat)) {
    state.SkipWithError("lattice");
    return;
  }
  lat->SetLinearLookup(state.range(1) != 0);
  std::vector<uint32_t> wordStates(words);
  uint32_t start = 0, end = 0;
  bool failed = lat->InitializeState(0, 0, 0, 0, &start) != kOk;
  for (uint32_t w = 0; w < words && !failed; ++w) {
    failed = lat->InitializeState(0, 100, 0, 1, &wordStates[w]) != kOk ||
             lat->AddArc(wordStates[w], 1, w + 1, start, 100, 0) != kOk;
  }
  uint64_t frames = 0, warmAllocations = 0;
  uint16_t stamp = 2;
  for (auto _ : state) {
    const uint64_t before = heap.allocations;
    failed = failed || lat->InitializeState(0, kLatticeInfinite, 0, stamp, &end) != kOk;
    for (uint32_t w = 0; w < words && !failed; ++w)
      failed = lat->AddArc(end, 2, 0, wordStates[w], 200 + w % 97, 0) != kOk;
    if (++frames % 10 == 0) {
      lat->PurgeStart();
      lat->Mark(end);
      lat->PurgeStop();
    }
    if (frames > 20) warmAllocations += heap.allocations - before;
    stamp = static_cast<uint16_t>(stamp == 60000 ? 2 : stamp + 1);
  }
  if (failed) state.SkipWithError("AddArc");
  state.counters["arcs/frame"] = static_cast<double>(words);
  state.counters["allocs/warm frame"] = frames > 20 ? static_cast<double>(warmAllocations) / (frames - 20) : 0;
  lat->DecRefCount();
}

void BM_PocketsphinxJsgf(benchmark::State& state) { RunPocketsphinxBench(state, kAudioSeconds); }

BENCHMARK(BM_FstDecoderFrame)
    ->ArgsProduct({{10, 1000, 10000}, {500, 2500}})
    ->ArgNames({"words", "beam"})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_FstDecoderFrameLinear)
    ->ArgsProduct({{1000, 10000}, {2500}})
    ->ArgNames({"words", "beam"})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_LatticeWordEnds)
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->ArgNames({"words", "linear"})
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
