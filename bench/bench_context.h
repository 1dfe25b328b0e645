// A context for decoder benchmarks: parameters in a map, the stub model,
// and every other context operation answered with nothing. Benchmarks add
// the decoder-kind interface they need.
#ifndef ORVEX_BENCH_BENCH_CONTEXT_H
#define ORVEX_BENCH_BENCH_CONTEXT_H

#include <map>
#include <vector>

#include "acmod/idist_calc.h"
#include "interfaces/icontext.h"
#include "platform/param/config.h"
#include "tests/support/stub_acmod.h"

namespace orvex {

// Supplies a decoder with settings, a model and scores that the benchmark controls directly.
// Settings and model are reached through BenchContext, which lends pointers to its own members.
// Scores take a separate path: TableCostFuncs wraps a cost table in plain function pointers that
// get the table back as their object argument. The context must therefore outlive the decoder's
// use of it, and a table must stay at the same address while its functions are in use. The
// benchmark itself moves the table's frame number forward.
class MapConfig : public IConfig {
 public:
  std::map<uint32_t, uint32_t> params;
  Error GetParam(uint32_t id, uint32_t* v) override {
    auto it = params.find(id);
    // An id that was never set is an error and leaves *v untouched, so a benchmark has to set each
    // parameter its decoder insists on.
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
  // No separate defaults are kept: after SetParam(id, 5) this also returns 5, and the reset calls
  // leave values as they are.
  Error GetFactorySetting(uint32_t id, uint32_t* v) override { return GetParam(id, v); }
};

class BenchContext : public IContext {
 public:
  explicit BenchContext(uint32_t dpId) : m_dpId(dpId) {}
  uint32_t GetDpId() override { return m_dpId; }
  IAcMod* BorrowIAcMod() override { return &model; }
  IContext* BorrowSourceIContext() override { return nullptr; }
  const void* BorrowTranslationMap() override { return nullptr; }
  uint32_t SetSourceIContext(IContext*) override { return 0; }
  IResultSource* CastToIResultSource() override { return nullptr; }
  OrvexObject* CastToIOrvexObject() override { return nullptr; }
  // References are not counted and reaching zero never happens, so the object's lifetime rests
  // with whoever created it.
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

  StubAcMod model;
  MapConfig config;

 private:
  uint32_t m_dpId;
};

// The scoring entry points over a cost table C: its static Calc(object,
// state id), its per-frame cache and its frame number; no offset, no scale.
template <class C>
DistCalcFunc TableCostFuncs(C* costs) {
  DistCalcFunc f{};
  f.distObject = costs;
  f.CalculateDistance = &C::Calc;
  // Lambdas without captures convert to function pointers, so the table has to come in through o.
  // The returned pointer holds until the cache vector is resized.
  f.GetpCachedDistances = [](void* o) { return static_cast<C*>(o)->cache.data(); };
  f.GetDistanceOffset = [](void*) { return int32_t{0}; };
  f.GetCurrentFrameID = [](void* o) { return static_cast<C*>(o)->frame; };
  f.GetDistanceScale = [](void*) { return uint32_t{0}; };
  return f;
}

// Costs of word-list benchmarks: silence (states 1-3) is cheap outside
// frames 20-59 and word 0 (states 4-6) inside them; every other state
// costs a fixed pseudo-random 200-599.
struct ListCosts {
  // Calc neither reads nor writes this cache, and changing frame does not clear it; refilling it
  // is up to the table's user.
  std::vector<int16_t> cache = std::vector<int16_t>(0x8000, kDistNotComputed);
  uint32_t frame = 0;
  // The order of the tests matters: ids up to 3, 0 included, are settled first, at 20 in frame 19,
  // 300 in frames 20 to 59 and 20 again from frame 60. State 5 costs 25 in frame 30, but in frame
  // 10 it falls through to the hash: the sum wraps to 387681947, modulo 400 that is 347, and the
  // cost is 547. The result depends only on id and frame, so runs are repeatable.
  static int16_t Calc(void* o, uint32_t id) {
    const ListCosts* c = static_cast<ListCosts*>(o);
    const uint32_t spoken = c->frame >= 20 && c->frame < 60 && id >= 4 && id <= 6;
    if (id <= 3) return static_cast<int16_t>(c->frame < 20 || c->frame >= 60 ? 20 : 300);
    if (spoken) return 25;
    return static_cast<int16_t>(200 + (id * 2654435761u + c->frame * 40503u) % 400);
  }
  DistCalcFunc Funcs() { return TableCostFuncs(this); }
};

}  // namespace orvex

#endif
