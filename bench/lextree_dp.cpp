// Cost per frame of the lexical-tree decoder on word loops of 1000 and
// 10000 words: a lexical-tree context over the tests' tiny model whose slot
// repeats, every word three tree nodes of two HMM states (the first two
// nodes shared among words as in a pronunciation prefix tree), at two beams,
// with the grammar look-ahead on and off. Costs are a fixed pseudo-random
// table in which word 0 is spoken after a pause. Counters: theories per
// frame, histogram prunings per frame, heap allocations per warm frame and
// the real-time factor for 10 ms frames ("xRT", CPU seconds per second of
// audio). Compare the rows of one run with each other: the 1000-word loop
// at beam 2500 is the reference.
//
// Beside it, the same run measures pocketsphinx on a JSGF list of as many
// words over audio of the same length (bench/pocketsphinx_peer.h).
#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "bench/bench_context.h"
#include "bench/counting_heap.h"
#include "bench/pocketsphinx_peer.h"
#include "component/audio_type.h"
#include "context/context_params.h"
#include "context/tree/lextree_context.h"
#include "decoder/tree/lextree_dp.h"
#include "platform/containers/element_array.h"

using namespace orvex;

namespace {

constexpr uint32_t kFrames = 100;
constexpr double kAudioSeconds = kFrames * 0.010;
constexpr uint32_t kFrameBytes = 28;  // the model's 24 feature bytes, then the flag
constexpr uint32_t kPrefixes = 40;
constexpr uint16_t kFirstState = 200;

// The HMM states of word w: a first node among kPrefixes, a second among
// kPrefixes per first, a third of its own.
std::vector<uint16_t> WordStates(uint32_t w) {
  const uint32_t a = w % kPrefixes, b = (w / kPrefixes) % kPrefixes;
  const uint16_t s1 = static_cast<uint16_t>(kFirstState + 2 * a);
  const uint16_t s2 = static_cast<uint16_t>(kFirstState + 2 * kPrefixes + 2 * b);
  const uint16_t s3 = static_cast<uint16_t>(kFirstState + 4 * kPrefixes + 2 * w);
  return {s1, static_cast<uint16_t>(s1 + 1), s2, static_cast<uint16_t>(s2 + 1), s3, static_cast<uint16_t>(s3 + 1)};
}

// Word 0 is spoken in frames 20-59 (a state per ~6 frames); silence (every
// state below kFirstState) is cheap around it; the rest pseudo-random.
struct LoopCosts {
  std::vector<int16_t> cache = std::vector<int16_t>(0x8000, kDistNotComputed);
  std::vector<uint16_t> spoken = WordStates(0);
  uint32_t frame = 0;
  static int16_t Calc(void* o, uint32_t id) {
    const LoopCosts* c = static_cast<LoopCosts*>(o);
    id &= 0x7FFF;
    const bool speech = c->frame >= 20 && c->frame < 60;
    if (id < kFirstState) return static_cast<int16_t>(speech ? 300 : 20);
    if (speech && id == c->spoken[(c->frame - 20) * 6 / 40]) return 25;
    return static_cast<int16_t>(200 + (id * 2654435761u + c->frame * 40503u) % 400);
  }
  DistCalcFunc Funcs() { return TableCostFuncs(this); }
};

void BM_LexTreeDecoderFrame(benchmark::State& state) {
  const uint32_t words = static_cast<uint32_t>(state.range(0));
  const uint32_t beam = static_cast<uint32_t>(state.range(1));
  const uint32_t lookAhead = static_cast<uint32_t>(state.range(2));
  LoadedAcMod model;
  CountingHeap heap;
  OOCAllocator& a = heap.alloc;
  LexTreeContext* ctx = nullptr;
  if (LexTreeContext::CreateEmptyContextWithSlot(a, a, model.model, "g", "<s>", 0, true, false, true, &ctx)) {
    state.SkipWithError("context");
    return;
  }
  for (uint32_t w = 0; w < words; ++w) {
    const std::vector<uint16_t> st = WordStates(w);
    orvex::VX_TRANSCRIPTION tr{2, st.data(), static_cast<uint32_t>(st.size() * 2)};
    orvex::VX_TERMINAL t{};
    t.reserved = w + 1;
    t.transcriptions = &tr;
    t.nbrTranscriptions = 1;
    uint32_t status[3];
    if (ctx->SlotAddTermSeq("g", "<s>", &t, 1, status) || status[0] != 1) {
      state.SkipWithError("word");
      ctx->DecRefCount();
      return;
    }
  }
  IConfig* config = ctx->CastToIConfig();
  if (config->SetParam(VX_CTXPARAM_INIT_BEAM_WIDTH, beam) || config->SetParam(kLexParamLookAheadDepth, lookAhead) ||
      config->UpdateComputedParam(VX_CTXPARAM_ACCURACY)) {
    state.SkipWithError("parameters");
    ctx->DecRefCount();
    return;
  }
  uint32_t accuracy = 0;
  (void)config->GetParam(VX_CTXPARAM_ACCURACY, &accuracy);
  LoopCosts costs;
  DistCalcFunc dcf = costs.Funcs();
  ElementArray* frames = nullptr;
  AudioType* type = nullptr;
  (void)ElementArray::Create(a, a, kFrames, kFrameBytes, &frames);
  (void)AudioType::Create(a, a, &type);
  (void)type->SetTypeSamples(16000, 10);
  for (uint32_t t = 0; t < kFrames; ++t) {
    uint8_t item[kFrameBytes] = {};
    item[24] = t >= 20 && t < 60 ? 0x80 : 0;
    (void)frames->AppendCopy(item);
  }
  fastallo blocks{};
  fastallo_Init(&blocks, &a, 1024);
  LexTreeDp* dp = nullptr;
  if (LexTreeDp::Create(a, a, &blocks, type, ctx, &dcf, frames, &dp)) {
    state.SkipWithError("LexTreeDp");
  } else {
    uint64_t warmAllocations = 0, utterances = 0, theories = 0, prunings = 0;
    const std::clock_t started = std::clock();
    for (auto _ : state) {
      (void)dp->InitNewUtterance(0);
      for (uint32_t t = 0; t < kFrames; ++t) {
        costs.frame = t;
        std::fill(costs.cache.begin(), costs.cache.end(), kDistNotComputed);
        const uint64_t before = heap.allocations;
        if (dp->Process()) state.SkipWithError("Process");
        if (utterances > 0 && t >= 2) warmAllocations += heap.allocations - before;
      }
      theories += dp->TheoriesProduced();
      prunings += dp->Prunings();
      (void)dp->EndUtterance();
      ++utterances;
    }
    const double frameCount = static_cast<double>(utterances * kFrames);
    state.counters["theories/frame"] = static_cast<double>(theories) / frameCount;
    state.counters["prunings/frame"] = static_cast<double>(prunings) / frameCount;
    state.counters["allocs/warm frame"] =
        utterances > 1 ? static_cast<double>(warmAllocations) / static_cast<double>((utterances - 1) * (kFrames - 2))
                       : 0;
    state.counters["accuracy"] = accuracy;
    state.counters["peak bytes"] = static_cast<double>(heap.peak);
    state.counters["xRT"] = utterances != 0 ? static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC /
                                                  (static_cast<double>(utterances) * kAudioSeconds)
                                            : 0;
    (void)OOC_PlacementDeleteObject(a, dp);
  }
  fastallo_Terminate(&blocks);
  ElementArray::Delete(frames);
  type->DecRefCount();
  ctx->DecRefCount();
}

void BM_PocketsphinxJsgf(benchmark::State& state) { RunPocketsphinxBench(state, kAudioSeconds); }

BENCHMARK(BM_LexTreeDecoderFrame)
    ->ArgsProduct({{1000, 10000}, {500, 2500}, {20, 0}})
    ->ArgNames({"words", "beam", "lookahead"})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_PocketsphinxJsgf)
    ->Arg(1000)
    ->Arg(10000)
    ->ArgNames({"words"})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
