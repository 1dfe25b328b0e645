// Integer scoring algorithms: the common per-frame machinery (DistAlgo) and
// the per-state distances of single-stream Euclidean models
// (DistAlgoEuclidian), diagonal-covariance models with quantised distance
// tables (DistAlgoDiagonal) and multi-stream models (DistAlgoStream).
//
// A frame is prepared by InitCalculateDistances: the features are copied and
// scaled per speaker-adaptation class, every state listed in a state class is
// scored, the class costs give the phoneme entries at the head of the cost
// cache, and the class costs are kept in a history for later passes. Every
// other state is scored when a decoder first asks for it; the cost cache
// holds kDistNotComputed until then. The approximate levels score only the
// two or four mixture components chosen at a reference frame (the selection
// memento) while the features stay close to that frame.
//
// All arithmetic is integer; sums that can leave the 32-bit range (states
// without components, weighted stream sums) are carried in 64 bits and
// clamped by the final scaling.
#ifndef ORVEX_ACMOD_DIST_ALGO_H
#define ORVEX_ACMOD_DIST_ALGO_H

#include <cstdint>

#include "acmod/idist_calc.h"
#include "interfaces/iacmod.h"
#include "platform/object.h"

namespace orvex {

// Private parameters of the algorithms.
constexpr uint32_t kDistAlgoParamPhonemeOffset = 0x3957EC85u;  // added to members flagged with bit 1
constexpr uint32_t kDistAlgoParamMemberOffset = 0x3957EC86u;   // added to members flagged with bit 0
constexpr uint32_t kDistAlgoParamApproxThreshold = 0x3957EC87u;
constexpr uint32_t kDistAlgoParamUseFirstPassClassCosts = 0x3957EC88u;
constexpr uint32_t kDistAlgoParamSilenceAdaptation = 0x3957EC89u;
constexpr uint32_t kDistAlgoParamSpeakerAdaptation = 0x3957EC8Au;
constexpr uint32_t kDistAlgoParamSecondPassThreshold = 0x3957EC8Bu;

// Cost cache: state-id flag bits of CalculateDistance.
constexpr uint32_t kDistIdCallerFlag = 0x8000u;  // cleared before every look-up
constexpr uint32_t kDistIdExact = 0x10000u;      // asks for the exact computation
// Cache ids must stay below the caller's flag bit.
constexpr uint32_t kDistMaxCacheEntries = 0x8000u;

constexpr int32_t kDistMaxCost = 1020;
constexpr uint32_t kDistHistoryFrames = 1024;
constexpr int32_t kDistDefaultThreshold = 7000;
constexpr int32_t kDistSecondPassThreshold = 3000;
constexpr uint32_t kDistLogAddSize = 76;
constexpr uint32_t kDistDiagLogAddSize = 17;
constexpr uint32_t kDistReferenceBytes = 16;
constexpr uint16_t kDistLevelPerStream = 16;
constexpr uint16_t kDistKindDiagonal = 1;
constexpr uint16_t kDistFlagGeneric = 0x8000u;
constexpr int32_t kDistEuclidMultiplier = 3670;
constexpr int32_t kDistDiagMultiplier = 18350;

using DistRoutine = int16_t (*)(void* obj, uint32_t stateId);

// The interface through which the distance calculator holds an algorithm.
class IDistAlgo {
 public:
  virtual ~IDistAlgo() = default;
  virtual Error SetParam(uint32_t id, uint32_t value) = 0;
  virtual Error GetParam(uint32_t id, uint32_t* value) = 0;
  // With no buffer only *size is set.
  virtual Error FillInStateMemento(void* buffer, uint32_t* size) = 0;
  virtual Error SetStateMemento(const void* buffer) = 0;
  virtual Error FillInDistCalcFunc(DistCalcFunc* record, void** object) = 0;
  virtual Error Start() = 0;
  virtual Error Stop() = 0;
  // The object to destroy (and free) when the algorithm is deleted.
  virtual Object* CastToObject() = 0;
};

class DistAlgo : public Object, public IDistAlgo {
 public:
  ~DistAlgo() override;

  // IDistAlgo
  Error SetParam(uint32_t id, uint32_t value) override;
  Error GetParam(uint32_t id, uint32_t* value) override;
  Error FillInStateMemento(void* buffer, uint32_t* size) override;
  Error SetStateMemento(const void* buffer) override;
  Error FillInDistCalcFunc(DistCalcFunc* record, void** object) override;
  Error Start() override;
  Error Stop() override;
  Object* CastToObject() override { return this; }

  // The cost of one state for the current frame (cache id with flag bits).
  virtual int16_t CalculateDistance(uint32_t stateId) = 0;
  // Sizes the selection memento for level and gives the routine that scores
  // at it (none from the base).
  virtual Error SupportOptimisationLevel(uint16_t level, DistRoutine* routine);

  Error InitCalculateDistances(int16_t* cache, const uint8_t* features, uint32_t frameFlag, int32_t costOffset,
                               uint32_t frameIndex, uint32_t ready1, uint32_t* ready);
  Error InitCalculateDistancesSecondPass(int16_t* cache, const uint8_t* features, uint32_t frameFlag,
                                         int32_t costOffset, uint32_t frameIndex, uint32_t ready1,
                                         uint32_t* ready);
  void UnInitCalculateDistances() { m_initialised = 0; }
  // For a wrapper that delivers the costs of a frame itself.
  void SetFrameState(uint8_t initialised, int32_t frameId) {
    m_initialised = initialised;
    m_frameId = frameId;
  }
  int16_t* CachedDistances() const { return m_cache; }
  uint32_t CacheSize() const { return m_cacheSize; }
  int32_t DistanceOffset() const { return m_costOffset; }
  uint32_t CurrentFrameID() const { return m_frameId < 0 ? 0u : static_cast<uint32_t>(m_frameId); }
  uint32_t DistanceScale() const { return static_cast<uint16_t>(m_scaleShift - 14); }
  bool IsDistanceInitialized() const { return m_initialised != 0; }
  uint16_t OptimisationLevel() const { return m_level; }
  const uint32_t* BorrowSpaScalingFactors(uint32_t* count);
  void SetSpaScalingFactors(const uint16_t* factors, uint32_t count);

  // The feature bytes a state index is scored against.
  const uint8_t* GetpClassFeatures(uint32_t stateIndex) const {
    if (stateIndex != 0 && m_speakerAdapt && stateIndex < m_spaMapSize)
      return m_spaFeatures + size_t{m_spaMap[stateIndex]} * m_dims;
    return m_features;
  }
  int16_t CalculateDistanceSilence() const;
  const uint16_t* ClassCosts() const { return m_classCosts; }
  uint32_t SelectionMementoSize() const { return m_mementoSize; }
  // The final scaling of an accumulated distance into a cost of the frame.
  int16_t Scale(int64_t distance, int32_t multiplier) const;

 protected:
  DistAlgo(OOCAllocator* alloc, IAcMod* acmod);
  // Binds to the model: tables, buffers, memento for the model's level.
  Error Init();

  void InitSilence(uint32_t silenceState);
  void ComputeMemberOffsets();
  Error BuildLevel6Mask();
  bool Level6Best4(uint32_t id) const { return m_level6Mask != nullptr && (m_level6Mask[id >> 3] >> (id & 7)) & 1; }
  bool BeginFrame(const uint8_t* features, int32_t costOffset, uint32_t frameIndex, int32_t threshold);
  void ComputeClassCosts();
  void FinishFrame();

  // Best-two and best-four over one stream: features f and means of d bytes
  // (component stride stride), weights w, n components; the memento entry
  // of cache id id in the current region.
  int64_t BestTwo(uint32_t id, const uint8_t* f, const uint8_t* means, const uint8_t* w, uint32_t n, uint32_t d,
                  uint32_t stride) const;
  int64_t BestFour(uint32_t id, const uint8_t* f, const uint8_t* means, const uint8_t* w, uint32_t n, uint32_t d,
                   uint32_t stride) const;
  int64_t Exact(const uint8_t* f, const uint8_t* means, const uint8_t* w, uint32_t n, uint32_t d,
                uint32_t stride) const;
  int64_t LogAdd(int64_t a, int64_t x) const {
    int64_t diff = a - x;
    int64_t m = a < x ? a : x;
    int64_t ad = diff < 0 ? -diff : diff;
    if (ad < static_cast<int64_t>(m_logAddSize)) m -= m_logAdd[ad];
    return m;
  }
  const uint8_t* StateMeans(uint32_t s) const { return m_lang->means + m_lang->meanOffsets[s] + m_meanLead; }
  const uint8_t* StateWeights(uint32_t s) const { return m_lang->weights + m_lang->weightOffsets[s]; }
  uint32_t StreamBegin(uint32_t t) const { return m_lang->streamStart != nullptr ? m_lang->streamStart[t] : 0; }
  uint32_t StreamEnd(uint32_t t) const { return t + 1 < m_streams ? StreamBegin(t + 1) : m_dims; }
  uint8_t Count(uint32_t s, uint32_t t) const { return m_lang->gaussCounts[s * m_streams + t]; }
  uint8_t StreamLevel(uint32_t t) const { return m_lang->streamLevel != nullptr ? m_lang->streamLevel[t] : 0; }
  // Selects the memento region of stream t for the approximate levels.
  void UseStreamRegion(uint32_t t);

  OOCAllocator* m_alloc;
  IAcMod* m_acmod;
  const LangInfo* m_lang = nullptr;
  uint8_t* m_memento = nullptr;
  uint32_t m_mementoSize = 0;
  uint8_t* m_region = nullptr;  // memento region of the stream being scored
  uint8_t* m_features = nullptr;
  int8_t m_logAdd[kDistLogAddSize] = {};
  uint32_t m_logAddSize = kDistLogAddSize;
  int32_t m_costOffset = 0;
  uint32_t m_phonemes = 0;
  uint8_t m_entryShift = 0;
  uint8_t m_narrow = 0;
  uint16_t m_level = 0;
  uint16_t m_kind = 0;
  uint16_t m_bias = 0;
  uint16_t m_scaleShift = 14;
  uint32_t m_classes = 0;
  uint32_t m_states = 0;
  uint32_t m_dims = 0;
  uint32_t m_streams = 1;
  uint32_t m_meanLead = 0;
  int16_t* m_memberOffsets = nullptr;
  uint32_t m_memberCount = 0;
  int16_t* m_cache = nullptr;
  uint32_t m_cacheSize = 0;
  uint16_t* m_classCosts = nullptr;
  uint8_t* m_silenceMeans = nullptr;
  uint32_t m_silenceState = 0;
  uint16_t m_silenceWeight = 0;
  uint32_t m_silenceClass = 0;
  uint32_t m_silenceToken = 0;
  int16_t m_phonemeOffset = 0;  // 0x3957EC85
  int16_t m_memberParam = 0;    // 0x3957EC86
  int32_t m_useFirstPassClassCosts = 1;
  uint16_t* m_history = nullptr;
  uint32_t m_historyEnd = 0;  // entries
  int32_t m_lastFirstPassFrame = -1;
  uint32_t m_historyValidEnd = 0;
  uint8_t* m_level6Mask = nullptr;
  bool m_level6Built = false;
  uint8_t m_indexBits[256] = {};
  uint32_t m_streamMementoSize[256] = {};
  uint8_t m_streamShift[256] = {};
  uint8_t m_streamNarrow[256] = {};
  uint8_t* m_reference = nullptr;
  int32_t m_threshold = kDistDefaultThreshold;
  int32_t m_secondPassThreshold = kDistSecondPassThreshold;
  int32_t m_savedThreshold = kDistDefaultThreshold;
  int32_t m_frameId = -1;
  uint8_t m_initialised = 0;
  int32_t m_speakerAdapt = 1;
  uint8_t* m_spaFeatures = nullptr;
  const uint8_t* m_spaMap = nullptr;
  uint32_t m_spaMapSize = 0;
  uint32_t m_spaClasses = 0;
  int32_t m_silenceAdapt = 1;
  uint32_t* m_explicitFactors = nullptr;  // dims x SPA classes, allocated with the object
  bool m_explicitSet = false;

};

// What the three variants share: construction, and their CalculateDistance
// as word 1 of the record and as the routine of every level.
template <class Self>
class DistAlgoVariant : public DistAlgo {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, Self** out) {
    if (acmod == nullptr) return err_GenerateErrorArg("acmod");
    return OOC_CreateObject(mem, out, [](Self* a) { return a->InitVariant(); }, &own, acmod);
  }
  Error FillInDistCalcFunc(DistCalcFunc* record, void** object) override {
    VX_TRY(DistAlgo::FillInDistCalcFunc(record, object));
    record->CalculateDistance = Routine;
    return kOk;
  }
  Error SupportOptimisationLevel(uint16_t level, DistRoutine* routine) override {
    VX_TRY(DistAlgo::SupportOptimisationLevel(level, nullptr));
    if (routine != nullptr) *routine = Routine;
    return kOk;
  }
  static int16_t Routine(void* obj, uint32_t stateId) {
    return static_cast<Self*>(static_cast<DistAlgo*>(obj))->Self::CalculateDistance(stateId);
  }

 protected:
  using DistAlgo::DistAlgo;
};

class DistAlgoEuclidian final : public DistAlgoVariant<DistAlgoEuclidian> {
 public:
  // Levels 0, 2, 4 and 6 have routines of their own.
  Error SupportOptimisationLevel(uint16_t level, DistRoutine* routine) override;
  int16_t CalculateDistance(uint32_t stateId) override;

  int16_t CalculateDistanceOpt0(uint32_t id) const;
  int16_t CalculateDistanceOpt2(uint32_t id) const;
  int16_t CalculateDistanceOpt4(uint32_t id) const;
  int16_t CalculateDistanceOpt6(uint32_t id) const;

  DistAlgoEuclidian(OOCAllocator* alloc, IAcMod* acmod) : DistAlgoVariant(alloc, acmod) {}
  Error InitVariant();
};

class DistAlgoDiagonal final : public DistAlgoVariant<DistAlgoDiagonal> {
 public:
  int16_t CalculateDistance(uint32_t stateId) override;
  DistAlgoDiagonal(OOCAllocator* alloc, IAcMod* acmod) : DistAlgoVariant(alloc, acmod) {}
  Error InitVariant();
};

class DistAlgoStream final : public DistAlgoVariant<DistAlgoStream> {
 public:
  int16_t CalculateDistance(uint32_t stateId) override;
  DistAlgoStream(OOCAllocator* alloc, IAcMod* acmod) : DistAlgoVariant(alloc, acmod) {}
  Error InitVariant();
};

}  // namespace orvex

#endif
