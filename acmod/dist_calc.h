// The distance calculator a recognizer owns: it makes the scoring algorithm
// that fits an acoustic model, forwards its two public parameters to it and
// hands out the algorithm's record of per-frame entry points. Also the
// factory that chooses the algorithm, and the per-frame feature scorer that
// fills missing costs of a cost cache through the record's callback.
#ifndef ORVEX_ACMOD_DIST_CALC_H
#define ORVEX_ACMOD_DIST_CALC_H

#include <cstdint>

#include "acmod/dist_algo.h"
#include "acmod/idist_calc.h"
#include "platform/object.h"
#include "platform/param/param_db.h"

namespace orvex {

// Public parameters of the calculator.
constexpr uint32_t kDistCalcParamAnySpeechPenalty = 23;
constexpr uint32_t kDistCalcParamFirstPassApprox = 25;
// Read back by GetParam.
constexpr uint32_t kDistCalcParamPhonemeOffsetOut = 22;
constexpr uint32_t kDistCalcParamApproxOut = 24;
constexpr uint32_t kDistCalcParamSpeakerAdaptOut = 27;
constexpr uint32_t kDistCalcDefaultAnySpeechPenalty = 50;
constexpr uint32_t kDistCalcDefaultFirstPassApprox = 7000;

bool DistCalc_ParameterCheck_AnySpeech_Penalty(uint32_t value);
bool DistCalc_ParameterCheck_FirstPass_DistApprox(uint32_t value);

// Chooses and makes the algorithm for a model: the generic one when the
// model is flagged generic, else the diagonal one for kind 1, the Euclidean
// one for single-stream models and the stream one otherwise.
class DistAlgoFactory {
 public:
  explicit DistAlgoFactory(OOCAllocator& alloc) : m_alloc(alloc) {}
  Error CreateDistAlgo(IAcMod* acmod, IDistAlgo** out);

 private:
  OOCAllocator& m_alloc;
};

// Deletes an algorithm made by the factory on alloc.
Error DistAlgo_Delete(OOCAllocator& alloc, IDistAlgo* algo);

class DistCalc : public OrvexObject, public IDistCalc {
 public:
  DistCalc(OOCAllocator* mem, OOCAllocator* own, uint32_t secondPass)
      : OrvexObject(mem), m_pAlloc(own), m_secondPass(secondPass) {}
  ~DistCalc() override;

  // secondPass: the calculator serves a later-pass decoder.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, uint32_t secondPass, DistCalc** out);

  Error QueryInterface(uint32_t iid, void** out) override;

  // IDistCalc
  Error FillInDistCalcFunc(DistCalcFunc* record, void** object) override;
  Error Stop() override;
  Error Start() override;
  Error UseScoreCacheSecondPass(uint32_t on) override;
  Error SetAcMod(IAcMod* acmod) override;
  Error SetParam(uint32_t id, uint32_t value) override;
  Error GetParam(uint32_t id, uint32_t* value) override;
  Error EnableSpeakerAdaptation(uint32_t on) override;
  Error EnableSilenceAdaptation(uint32_t on) override;
  Error GetStateMementoSize(uint32_t* size) override;
  Error RemoveAcMod() override;
  Error FillInStateMemento(void* buffer) override;
  Error SetStateMemento(const void* buffer) override;

  IDistAlgo* Algorithm() const { return m_algo; }

 private:
  Error Init();
  Error NeedAlgo() const;
  Error ForwardParam(uint32_t id, uint32_t value);

  OOCAllocator* m_pAlloc;
  uint32_t m_secondPass;
  IDistAlgo* m_algo = nullptr;
  ParamDB* m_db = nullptr;
};

// What a feature scorer is built from: the frame's cost cache, the distance
// object and its CalculateDistance entry.
struct FeatureScorerInit {
  int16_t* cache;
  void* data;
  DistRoutine score;
};

class FeatureScorer : public Object {
 public:
  explicit FeatureScorer(const FeatureScorerInit& init)
      : m_cache(init.cache), m_data(init.data), m_score(init.score) {}
  static Error Create(OOCAllocator& mem, const FeatureScorerInit& init, FeatureScorer** out);

  // The cost of a cache index (bit 15 is the caller's flag): cached, or
  // computed once through the callback and stored.
  int16_t GetScore(uint32_t index) {
    int16_t& entry = m_cache[index & ~kDistIdCallerFlag & 0xFFFFu];
    if (entry != kDistNotComputed) return entry;
    entry = static_cast<int16_t>(m_score(m_data, index));
    return entry;
  }

 private:
  int16_t* m_cache;
  void* m_data;
  DistRoutine m_score;
};

}  // namespace orvex

#endif
