// Cost per frame of the FST decoder (search, lattice recording and purges)
// on word-list grammars "sil (w1 | ... | wn) sil" of 10, 1000 and 10000
// words, each word its own three-state HMM, at two beams. Costs are a fixed
// pseudo-random table in which word 0 is spoken; the counters give the
// hypotheses kept per frame and the heap allocations per warm frame (which
// should stay 0). Compare the per-frame times of one run with each other:
// the 10-word list at beam 2500 is the reference.
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "acmod/hmmdict.h"
#include "bench/bench_context.h"
#include "bench/counting_heap.h"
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

class ListContext : public BenchContext, public ICtxFst {
 public:
  ListContext() : BenchContext(VX_DPID_FST) {}
  void* GetDpInterface() override { return static_cast<ICtxFst*>(this); }
  hmmdict* BorrowHmmDict() override { return dict; }
  FST* BorrowAndResetFst(Error* error) override {
    *error = fst->Reset();
    return fst;
  }
  IEINameInfo* BorrowEINameInfo() override { return nullptr; }
  IExtInfo* BorrowIExtInfo() override { return nullptr; }
  Error HasStartRule(uint32_t* flag) override {
    *flag = 0;
    return kOk;
  }
  Error SetNBestResult(INBestResult*) override { return kOk; }
  INBestResult* BorrowNBestResult() override { return nullptr; }

  FST* fst = nullptr;
  hmmdict* dict = nullptr;
};

void BM_FstDecoderFrame(benchmark::State& state) {
  const uint32_t words = static_cast<uint32_t>(state.range(0));
  const uint32_t beam = static_cast<uint32_t>(state.range(1));
  CountingHeap heap;
  OOCAllocator& a = heap.alloc;
  ListContext ctx;
  auto& p = ctx.config.params;
  p[0x154D5340u] = 10000;  // accuracy: the histogram limit
  p[0x17DF0963u] = beam;
  p[0x154D53EEu] = 3;
  p[0x2D4ACB0Bu] = 1;
  p[0x154D5443u] = 5;
  p[0x1806ADE3u] = 2000;
  p[0x2DDC8DF5u] = 2500;
  p[0x30879623u] = 100;
  p[0x16EF5416u] = 0;
  if (hmmdict::Create(a, &ctx.model, 0, 4, 1024, &ctx.dict)) state.SkipWithError("hmmdict");
  const uint16_t sil[3] = {1, 2, 3};
  uint16_t id = 0;
  (void)ctx.dict->InsertStateSequence(sil, 3, &id);
  FSTBuild* fst = nullptr;
  if (FSTBuild::Create(a, a, nullptr, &fst)) state.SkipWithError("FSTBuild");
  for (uint32_t s = 0; s < 4; ++s)
    (void)fst->InitializeState(s, FSTFlagStateIsTagged | (s == 3 ? FSTFlagStateIsFinal : 0), 0, s == 0 ? 1 : 0);
  (void)fst->AddArc(0, 0, 0, 0, 1);
  (void)fst->AddArc(2, 0, 0, 0, 3);
  for (uint32_t w = 0; w < words; ++w) {
    const uint16_t st[3] = {static_cast<uint16_t>(4 + 3 * w), static_cast<uint16_t>(5 + 3 * w),
                            static_cast<uint16_t>(6 + 3 * w)};
    (void)ctx.dict->InsertStateSequence(st, 3, &id);
    (void)fst->AddArc(1, id, static_cast<int32_t>(w + 1), 10, 2);
  }
  ctx.fst = fst;
  ListCosts costs;
  DistCalcFunc dcf = costs.Funcs();
  ElementArray* frames = nullptr;
  (void)ElementArray::Create(a, a, kFrames, 1, &frames);
  for (uint32_t t = 0; t < kFrames; ++t) (void)frames->AppendCopy(nullptr);
  FstDp* dp = nullptr;
  if (FstDp::Create(a, a, nullptr, nullptr, &ctx, &dcf, frames, &dp)) {
    state.SkipWithError("FstDp");
    return;
  }
  uint64_t hyps = 0, warmAllocations = 0, utterances = 0;
  for (auto _ : state) {
    (void)dp->InitNewUtterance(0);
    for (uint32_t t = 0; t < kFrames; ++t) {
      costs.frame = t;
      std::fill(costs.cache.begin(), costs.cache.end(), kDistNotComputed);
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
  (void)OOC_PlacementDeleteObject(a, dp);
  ElementArray::Delete(frames);
  fst->DecRefCount();
  hmmdict::Free(ctx.dict);
}

BENCHMARK(BM_FstDecoderFrame)
    ->ArgsProduct({{10, 1000, 10000}, {500, 2500}})
    ->ArgNames({"words", "beam"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
