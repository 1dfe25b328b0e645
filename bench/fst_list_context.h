// The pieces the FST decoder benchmarks share: a word-list FST context over
// the benchmark context (parameters in a map, a stub model), its parameters,
// and a decoder over it scored by the word-list cost table.
#ifndef ORVEX_BENCH_FST_LIST_CONTEXT_H
#define ORVEX_BENCH_FST_LIST_CONTEXT_H

#include <algorithm>
#include <vector>

#include "acmod/dist_calc.h"
#include "acmod/hmmdict.h"
#include "bench/bench_context.h"
#include "context/fst/ictx_fst.h"
#include "decoder/fst/fst_dp.h"
#include "fst/fst_build.h"
#include "interfaces/icontext.h"
#include "platform/containers/element_array.h"

namespace orvex {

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

// Parameters that prune little: the histogram limit 10000, the given beam,
// a lattice beam of 2500.
inline void SetListParams(MapConfig& config, uint32_t beam) {
  auto& p = config.params;
  p[0x154D5340u] = 10000;  // accuracy: the histogram limit
  p[0x17DF0963u] = beam;
  p[0x154D53EEu] = 3;
  p[0x2D4ACB0Bu] = 1;
  p[0x154D5443u] = 5;
  p[0x1806ADE3u] = 2000;
  p[0x2DDC8DF5u] = 2500;
  p[0x30879623u] = 100;
  p[0x16EF5416u] = 0;
}

// "sil (w1 | ... | wn) sil": the context's dictionary (silence, then one
// three-state HMM per word) and its search FST.
inline Error BuildWordList(OOCAllocator& a, ListContext& ctx, uint32_t words, FSTBuild** out) {
  *out = nullptr;
  VX_TRY(hmmdict::Create(a, &ctx.model, 0, 4, 1024, &ctx.dict));
  const uint16_t sil[3] = {1, 2, 3};
  uint16_t id = 0;
  VX_TRY(ctx.dict->InsertStateSequence(sil, 3, &id));
  FSTBuild* fst = nullptr;
  VX_TRY(FSTBuild::Create(a, a, nullptr, &fst));
  *out = fst;
  ctx.fst = fst;
  for (uint32_t s = 0; s < 4; ++s)
    VX_TRY(fst->InitializeState(s, FSTFlagStateIsTagged | (s == 3 ? FSTFlagStateIsFinal : 0), 0, s == 0 ? 1 : 0));
  VX_TRY(fst->AddArc(0, 0, 0, 0, 1));
  VX_TRY(fst->AddArc(2, 0, 0, 0, 3));
  for (uint32_t w = 0; w < words; ++w) {
    const uint16_t st[3] = {static_cast<uint16_t>(4 + 3 * w), static_cast<uint16_t>(5 + 3 * w),
                            static_cast<uint16_t>(6 + 3 * w)};
    VX_TRY(ctx.dict->InsertStateSequence(st, 3, &id));
    VX_TRY(fst->AddArc(1, id, static_cast<int32_t>(w + 1), 10, 2));
  }
  return kOk;
}

// A decoder over the word list, its frame array of `frames` empty frames
// and the cost table; the caller sets the context's parameters first.
struct ListDecoder {
  ~ListDecoder() {
    if (dp != nullptr) (void)OOC_PlacementDeleteObject(*alloc, dp);
    ElementArray::Delete(frames);
    if (fst != nullptr) fst->DecRefCount();
    if (ctx.dict != nullptr) hmmdict::Free(ctx.dict);
  }
  Error Init(OOCAllocator& a, uint32_t words, uint32_t nframes) {
    alloc = &a;
    VX_TRY(BuildWordList(a, ctx, words, &fst));
    dcf = costs.Funcs();
    VX_TRY(ElementArray::Create(a, a, nframes, 1, &frames));
    for (uint32_t t = 0; t < nframes; ++t) VX_TRY(frames->AppendCopy(nullptr));
    return FstDp::Create(a, a, nullptr, nullptr, &ctx, &dcf, frames, &dp);
  }
  // Frame t's costs, not computed yet.
  void StartFrame(uint32_t t) {
    costs.frame = t;
    std::fill(costs.cache.begin(), costs.cache.end(), kDistNotComputed);
  }
  OOCAllocator* alloc = nullptr;
  ListContext ctx;
  FSTBuild* fst = nullptr;
  ListCosts costs;
  DistCalcFunc dcf{};
  ElementArray* frames = nullptr;
  FstDp* dp = nullptr;
};

}  // namespace orvex

#endif
