// The phone-loop decoder: a free loop of speech units (unit 0, taken as the
// pause unit, then the phone-loop units of a callback-matcher context), any
// unit after any other with a fixed penalty per unit change, each unit one
// left-to-right HMM. Per frame it keeps the best unit end with its start
// frame, which gives the best unit sequence by following start frames back,
// and every loop state's cost, so that any unit can be re-scored over any
// segment afterwards.
#ifndef ORVEX_DECODER_PHO_LOOP_DP_H
#define ORVEX_DECODER_PHO_LOOP_DP_H

#include <cstdint>

#include "decoder/dp_base.h"

namespace orvex {

constexpr uint32_t VX_IID_PHOLOOPDP = 0x3B9E8B54u;

// Context parameters.
constexpr uint32_t kPlParamPenalty = 0x3BFB3664u;
constexpr uint32_t kPlParamResultType = 0x24221021u;
constexpr uint16_t kPlDefaultPenalty = 50;
constexpr int16_t kPlNoScore = 0x7FFF;
constexpr uint16_t kPlNoFrame = 0xFFFFu;
constexpr uint32_t kPlNoUnit = 0x7FFFFFFFu;
// Per-frame arrays grow by this many frames.
constexpr uint32_t kPlFrameStep = 128;
// Frame indices are 16 bits wide.
constexpr uint32_t kPlMaxFrames = 0xFFFFu;

class PhoLoopDp : public DpBase {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                      IContext* context, const DistCalcFunc* dcf, ElementArray* frames, PhoLoopDp** out);
  PhoLoopDp(OOCAllocator* own, fastallo* smallBlocks, IAudioType* audioType)
      : DpBase(own, smallBlocks, audioType) {}
  ~PhoLoopDp() override;

  Error QueryInterface(uint32_t iid, void** out) override;
  Error Process() override;
  Error InitNewUtterance(uint32_t startFrame) override;
  bool IsInTrailingSilence() override { return m_tsCount >= m_tsThreshold; }

  // The score of unit u (first loop state o) aligned to frames [b, e); the
  // stored costs of its states in those frames are used up.
  int16_t GetViterbiScore(uint32_t b, uint32_t e, uint32_t o, uint16_t u);

  uint32_t UnitCount() const { return m_nbrUnits; }
  uint32_t StateCount() const { return m_nbrStates; }
  const uint16_t* StateCounts() const { return m_stateCounts; }
  const uint16_t* LoopStates() const { return m_loopStates; }
  const char* UnitName(uint32_t u) const { return m_names[u]; }
  uint32_t FirstStateOf(uint32_t u) const;
  uint32_t ResultKind() const { return m_resultKind; }
  uint16_t Penalty() const { return m_penalty; }
  uint32_t Capacity() const { return m_capacity; }
  uint16_t StartFrame(uint32_t f) const { return m_startFrames[f]; }
  uint32_t BestUnit(uint32_t f) const { return m_bestUnits[f]; }
  int16_t BestEndScore() const { return m_bestEnd; }
  uint32_t TrailingSilenceCount() const { return m_tsCount; }
  int16_t StateScore(uint32_t s) const { return m_scores[0][s]; }

 private:
  Error Init(IContext* context, const DistCalcFunc* dcf, ElementArray* frames);
  Error Grow();
  void FreeCosts();

  uint32_t m_tsCount = 0;
  int16_t m_normalizer = 0;
  uint32_t m_nbrUnits = 0;
  uint16_t* m_startFrames = nullptr;
  uint32_t* m_bestUnits = nullptr;
  uint16_t m_penalty = kPlDefaultPenalty;
  uint32_t m_resultKind = 0;
  uint32_t m_nbrStates = 0;
  int16_t** m_costs = nullptr;
  uint32_t m_capacity = 0;
  // [0] the current frame's, [1] the previous frame's.
  int16_t* m_scores[2] = {nullptr, nullptr};
  uint16_t* m_starts[2] = {nullptr, nullptr};
  int16_t m_bestEnd = kPlNoScore;
  uint16_t* m_stateCounts = nullptr;
  uint16_t* m_loopStates = nullptr;
  char** m_names = nullptr;
  // Frame cost arrays are taken in blocks of kPlFrameStep frames.
  int16_t** m_costBlocks = nullptr;
  uint32_t m_nbrCostBlocks = 0;
};

}  // namespace orvex

#endif
