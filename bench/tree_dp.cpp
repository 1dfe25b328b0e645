// Cost per frame of the tree decoder on word lists of 1000 and 10000 words:
// a pronunciation tree "sil w sil" whose every word is its own three-state
// HMM below the silence root, at two beams and with the default accuracy
// (10000 active nodes) or a tight one (500). Costs are a fixed pseudo-random
// table in which word 0 is spoken. Counters: active nodes and histogram
// prunings per frame, heap allocations per warm frame (should stay 0), and
// the real-time factor for 10 ms frames. Compare the rows of one run with
// each other: the 1000-word list at beam 2500 is the reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "acmod/hmmdict.h"
#include "acmod/tdtree.h"
#include "bench/bench_context.h"
#include "bench/counting_heap.h"
#include "context/tree/ictx_tree.h"
#include "decoder/tree/tree_dp.h"
#include "platform/containers/element_array.h"

using namespace orvex;

namespace {

constexpr uint32_t kFrames = 100;
constexpr double kFrameSeconds = 0.010;

class TreeListContext : public BenchContext, public ICtxTree {
 public:
  TreeListContext() : BenchContext(VX_DPID_TREE) {}
  void* GetDpInterface() override { return static_cast<ICtxTree*>(this); }
  hmmdict* BorrowHmmDict() override { return dict; }
  tdtree* BorrowTdTree() override { return tree; }
  const uint32_t* BorrowBeginOfWords() override { return nullptr; }
  const TreeCtxInfo* BorrowInfo() override { return nullptr; }
  const void* BorrowLex() override { return nullptr; }
  uint32_t CalcAccuracy() override { return 0; }
  hmmdict* dict = nullptr;
  tdtree* tree = nullptr;
};

void BM_TreeDecoderFrame(benchmark::State& state) {
  const uint32_t words = static_cast<uint32_t>(state.range(0));
  const uint32_t beam = static_cast<uint32_t>(state.range(1));
  const uint32_t accuracy = static_cast<uint32_t>(state.range(2));
  CountingHeap heap;
  OOCAllocator& a = heap.alloc;
  TreeListContext ctx;
  ctx.config.params[0x154D5340u] = accuracy;
  ctx.config.params[0x17DF0963u] = beam;
  ctx.config.params[0x16EF5416u] = 0;
  if (hmmdict::Create(a, &ctx.model, 0, 4, 1024, &ctx.dict) || tdtree::Create(a, 0, &ctx.tree)) {
    state.SkipWithError("tree");
    return;
  }
  ctx.tree->dict = ctx.dict;
  const uint16_t sil[3] = {1, 2, 3};
  uint16_t id = 0;
  (void)ctx.dict->InsertStateSequence(sil, 3, &id);
  tdnode* root = ctx.tree->Root();
  for (uint32_t w = 0; w < words; ++w) {
    const uint16_t st[3] = {static_cast<uint16_t>(4 + 3 * w), static_cast<uint16_t>(5 + 3 * w),
                            static_cast<uint16_t>(6 + 3 * w)};
    (void)ctx.dict->InsertStateSequence(st, 3, &id);
    tdnode* children = nullptr;
    (void)ctx.tree->AllocateNodeAndFreePrevious_(w, root, &children);
    children[w] = tdnode{};
    children[w].value = kTdTreeNoChildren;
    children[w].hmmId = id;
    root->count = static_cast<uint16_t>(w + 1);
  }
  for (uint32_t w = 0; w < words; ++w) {
    tdnode* node = &root->children[w];
    tdnode* leaf = nullptr;
    (void)ctx.tree->AllocateNodeAndFreePrevious_(0, node, &leaf);
    leaf[0].value = static_cast<int32_t>(w);
    leaf[0].hmmId = 0;
    node->count = 1;
  }
  ListCosts costs;
  DistCalcFunc dcf = costs.Funcs();
  ElementArray* frames = nullptr;
  (void)ElementArray::Create(a, a, kFrames, 1, &frames);
  for (uint32_t t = 0; t < kFrames; ++t) {
    const uint8_t speech = 0x80;
    (void)frames->AppendCopy(&speech);
  }
  fastallo blocks{};
  fastallo_Init(&blocks, &a, kTdTreeChunkBytes);
  TreeDp* dp = nullptr;
  if (TreeDp::Create(a, a, &blocks, nullptr, &ctx, &dcf, frames, &dp)) {
    state.SkipWithError("TreeDp");
    return;
  }
  uint64_t nodes = 0, warmAllocations = 0, utterances = 0;
  const uint32_t prunings = dp->Prunings();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    (void)dp->InitNewUtterance(0);
    for (uint32_t t = 0; t < kFrames; ++t) {
      costs.frame = t;
      std::fill(costs.cache.begin(), costs.cache.end(), kDistNotComputed);
      const uint64_t before = heap.allocations;
      if (dp->Process()) state.SkipWithError("Process");
      if (utterances > 0) warmAllocations += heap.allocations - before;
      nodes += wheelex_NumberOfItems(&dp->Wheel());
    }
    (void)dp->CleanUp();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++utterances;
  }
  const double frameCount = static_cast<double>(utterances * kFrames);
  state.counters["nodes/frame"] = static_cast<double>(nodes) / frameCount;
  state.counters["prunings/frame"] = static_cast<double>(dp->Prunings() - prunings) / frameCount;
  state.counters["allocs/warm frame"] =
      utterances > 1 ? static_cast<double>(warmAllocations) / static_cast<double>((utterances - 1) * kFrames) : 0;
  state.counters["RTF"] = seconds / (frameCount * kFrameSeconds);
  state.counters["peak bytes"] = static_cast<double>(heap.peak);
  (void)OOC_PlacementDeleteObject(a, dp);
  fastallo_Terminate(&blocks);
  ElementArray::Delete(frames);
  tdtree::Free(ctx.tree);
  hmmdict::Free(ctx.dict);
}

BENCHMARK(BM_TreeDecoderFrame)
    ->ArgsProduct({{1000, 10000}, {500, 2500}, {10000, 500}})
    ->ArgNames({"words", "beam", "accuracy"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
