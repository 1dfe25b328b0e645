// The base of every decoder: what the recognizer's decoding task hands a
// decoder (allocators, the features' audio type, the context, the copied
// scoring entry points and the frame array), the trailing-silence threshold
// read from the context at each utterance start, and the four per-frame
// cumulative score arrays (three garbage models and one free-running value)
// that result builders derive confidences from.
//
// Garbage arrays. Entry i of garbage array k holds the cumulative cost of
// garbage model k (its state as the only state). A forward utterance (first
// frame 0) has entry 0 = 0 and entry f + 1 = entry f + cost of frame f; a
// backward one (first frame F > 0) has entry F + 1 = 0 and entry f = entry
// f + 1 + cost of frame f. The extra-value array accumulates the low 16 bits
// of the value a subclass hands over for each frame, in the same direction.
#ifndef ORVEX_DECODER_DP_BASE_H
#define ORVEX_DECODER_DP_BASE_H

#include <cstdint>

#include "acmod/idist_calc.h"
#include "decoder/idynprog.h"
#include "platform/object.h"

namespace orvex {

class ElementArray;
class IAcMod;
class IAudioType;
class IContext;
struct fastallo;

// Positions in the acoustic model's language information.
constexpr uint32_t kLangInfoGarbage1 = 40;
constexpr uint32_t kLangInfoGarbage2 = 44;
constexpr uint32_t kLangInfoGarbage3 = 32;
constexpr uint32_t kLangInfoVectorDim = 68;
// Context parameter: trailing silence in milliseconds (0: none).
constexpr uint32_t kDpParamTrailingSilenceMs = 0x16EF5416u;
// The threshold when there is no trailing-silence limit.
constexpr uint32_t kDpNoTrailingSilence = 0xFFFFFFFFu;
// Garbage arrays grow by at least this many entries.
constexpr uint32_t kDpGarbageGrowth = 151;
constexpr uint32_t kDpGarbageModels = 3;

class DpBase : public Object, public IDynProg {
 public:
  ~DpBase() override;

  // IDynProg. Process of the base is not implemented.
  Error Process() override;
  Error InitNewUtterance(uint32_t startFrame) override;
  IContext* BorrowContext() override { return m_pContext; }
  bool IsInTrailingSilence() override { return false; }
  Error EndUtterance() override { return kOk; }
  Error CleanUp() override { return kOk; }
  Object* CastToObject() override { return this; }

  // What result builders and tests read.
  uint32_t GarbageCapacity() const { return m_garbageCapacity; }
  const int32_t* GarbageArray(uint32_t k) const { return m_garbage[k]; }
  const int32_t* ExtraArray() const { return m_extra; }
  bool IsBackward() const { return m_backward != 0; }
  uint32_t GarbageStateId(uint32_t k) const { return m_garbageIds[k]; }
  uint32_t TrailingSilenceThreshold() const { return m_tsThreshold; }
  uint32_t FramesProcessed() const { return m_framesProcessed; }
  uint32_t StartFrame() const { return m_startFrame; }
  const DistCalcFunc& DistFuncs() const { return m_dcf; }
  IAcMod* BorrowAcMod() const { return m_pAcMod; }
  IAudioType* BorrowAudioType() const { return m_pAudioType; }
  ElementArray* BorrowFrames() const { return m_pFrames; }
  OOCAllocator* BorrowAllocator() const { return m_pAlloc; }
  fastallo* BorrowSmallBlocks() const { return m_pSmallBlocks; }

 protected:
  DpBase(OOCAllocator* mem, fastallo* smallBlocks, IAudioType* audioType)
      : m_pAlloc(mem), m_pSmallBlocks(smallBlocks), m_pAudioType(audioType) {}
  // Takes a reference on the context and its model, or uses acmod when
  // there is no context; copies the scoring entry points.
  Error InitBase(IContext* context, IAcMod* acmod, const DistCalcFunc* dcf, ElementArray* frames);

  // Copies the nine entry points a decoder calls; null leaves them.
  void SetDistCalcFuncs(const DistCalcFunc* dcf);
  // Called once per processed frame after the frame's search step.
  Error UpdateGarbageArrays(uint32_t frame, uint32_t extraValue);
  Error ExpandGarbageArrays(uint32_t needed);
  // The feature-vector dimension of the model.
  int32_t GetVectorDim() const;
  // True while frame start + processed lies inside the frame array.
  bool HasFrameLeft() const;
  // The cost of a state in the current frame through the cost cache.
  int16_t CachedCost(int16_t* cache, uint32_t stateId) const;

  OOCAllocator* m_pAlloc;
  fastallo* m_pSmallBlocks;
  IAudioType* m_pAudioType;
  IAcMod* m_pAcMod = nullptr;
  DistCalcFunc m_dcf{};
  IContext* m_pContext = nullptr;
  ElementArray* m_pFrames = nullptr;
  uint32_t m_firstFrame = 0;
  uint32_t m_backward = 0;
  uint32_t m_garbageCapacity = 0;
  int32_t* m_garbage[kDpGarbageModels] = {nullptr, nullptr, nullptr};
  int32_t* m_extra = nullptr;
  uint8_t m_noExtraArray = 0;
  uint32_t m_garbageIds[kDpGarbageModels] = {0, 0, 0};
  uint32_t m_tsThreshold = kDpNoTrailingSilence;
  uint32_t m_framesProcessed = 0;
  uint32_t m_startFrame = 0;
};

}  // namespace orvex

#endif
