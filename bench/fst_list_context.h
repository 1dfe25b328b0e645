// The pieces the FST decoder benchmarks share: a map of context parameters,
// a word-list FST context over a stub model, and a fixed pseudo-random cost
// table in which word 0 (states 4-6) is spoken in frames 20 to 59 between
// silence (states 1-3).
#ifndef ORVEX_BENCH_FST_LIST_CONTEXT_H
#define ORVEX_BENCH_FST_LIST_CONTEXT_H

#include <algorithm>
#include <map>
#include <vector>

#include "acmod/dist_calc.h"
#include "acmod/hmmdict.h"
#include "context/fst/ictx_fst.h"
#include "context/icontext.h"
#include "decoder/fst/fst_dp.h"
#include "fst/fst_build.h"
#include "platform/containers/element_array.h"
#include "platform/param/config.h"
#include "tests/support/stub_acmod.h"

namespace orvex {

class MapConfig : public IConfig {
 public:
  std::map<uint32_t, uint32_t> params;
  Error GetParam(uint32_t id, uint32_t* v) override {
    auto it = params.find(id);
    if (it == params.end()) return err_GenerateErrorArg("id");
    *v = it->second;
    return kOk;
  }
  Error SetParam(uint32_t id, uint32_t v) override {
    params[id] = v;
    return kOk;
  }
  bool HasParam(uint32_t id) override { return params.count(id) != 0; }
  bool IsParamValueValid(uint32_t, uint32_t) override { return true; }
  Error FetchSupportedParams(uint32_t**, uint32_t*) override { return kOk; }
  Error ReturnSupportedParams(uint32_t*) override { return kOk; }
  Error ResetParamToFactorySetting(uint32_t) override { return kOk; }
  Error ResetAllParamsToFactorySetting() override { return kOk; }
  bool IsComputedParam(uint32_t) override { return false; }
  Error UpdateComputedParam(uint32_t) override { return kOk; }
  Error UpdateAllComputedParams() override { return kOk; }
  Error FetchAllComputableParams(uint32_t**, uint32_t*) override { return kOk; }
  Error ReturnAllComputableParams(uint32_t*) override { return kOk; }
  Error InitConfig() override { return kOk; }
  Error GetFactorySetting(uint32_t id, uint32_t* v) override { return GetParam(id, v); }
};

class ListContext : public IContext, public ICtxFst {
 public:
  uint32_t GetDpId() override { return VX_DPID_FST; }
  void* GetDpInterface() override { return static_cast<ICtxFst*>(this); }
  IAcMod* BorrowIAcMod() override { return &model; }
  IContext* BorrowSourceIContext() override { return nullptr; }
  const void* BorrowTranslationMap() override { return nullptr; }
  uint32_t SetSourceIContext(IContext*) override { return 0; }
  IResultSource* CastToIResultSource() override { return nullptr; }
  OrvexObject* CastToIOrvexObject() override { return nullptr; }
  uint32_t DecRef() override { return 1; }
  uint32_t IncRef() override { return 1; }
  IConfig* CastToIConfig() override { return &config; }
  IFactorySettings* CastToIFactorySettings() override { return nullptr; }
  OOCAllocator* BorrowAllocator() override { return nullptr; }
  Error NotifyLoaded(IRecognizer*) override { return kOk; }
  Error NotifyUnloaded(IRecognizer*) override { return kOk; }
  bool IsLoaded() override { return false; }
  bool HasStrings() override { return false; }
  bool HasUserIDTable() override { return false; }
  bool HasUserIDs() override { return false; }
  bool IsBackwardContext() override { return false; }
  Error FetchString(uint32_t, const char**) override { return kOk; }
  Error ReturnString(const char*) override { return kOk; }
  Error GetUserID(uint32_t, uint32_t*, uint32_t*) override { return kOk; }
  ParamDB* BorrowParamDB() override { return nullptr; }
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

  StubAcMod model;
  MapConfig config;
  FST* fst = nullptr;
  hmmdict* dict = nullptr;
};

struct Costs {
  std::vector<int16_t> cache = std::vector<int16_t>(0x8000, kDistNotComputed);
  uint32_t frame = 0;
  static int16_t Calc(void* o, uint32_t id) {
    const Costs* c = static_cast<Costs*>(o);
    const uint32_t spoken = c->frame >= 20 && c->frame < 60 && id >= 4 && id <= 6;
    if (id <= 3) return static_cast<int16_t>(c->frame < 20 || c->frame >= 60 ? 20 : 300);
    if (spoken) return 25;
    return static_cast<int16_t>(200 + (id * 2654435761u + c->frame * 40503u) % 400);
  }
  DistCalcFunc Funcs() {
    DistCalcFunc f{};
    f.distObject = this;
    f.CalculateDistance = &Calc;
    f.GetpCachedDistances = [](void* o) { return static_cast<Costs*>(o)->cache.data(); };
    f.GetDistanceOffset = [](void*) { return int32_t{0}; };
    f.GetCurrentFrameID = [](void* o) { return static_cast<Costs*>(o)->frame; };
    f.GetDistanceScale = [](void*) { return uint32_t{0}; };
    return f;
  }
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
  Costs costs;
  DistCalcFunc dcf{};
  ElementArray* frames = nullptr;
  FstDp* dp = nullptr;
};

}  // namespace orvex

#endif
