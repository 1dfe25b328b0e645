// The decoder of user-word enrolment: it decodes the utterance as a free loop
// over the HMM states of every speech unit the model allows in user words,
// between a leading and a trailing silence, and keeps a reference-counted
// backtrace of the state changes. At the end of the utterance each state of
// the best path is refined to the context-dependent state of its unit that
// fits the path's frames best. The decoder scores with a distance calculator
// of its own rather than the recognizer's.
#ifndef ORVEX_DECODER_USER_WORD_DP_H
#define ORVEX_DECODER_USER_WORD_DP_H

#include <cstdint>

#include "decoder/dp_base.h"

namespace orvex {

class IDistCalc;
class DistCalc;

constexpr uint32_t VX_IID_USERWORDDP = 0x2CC94E3Du;

// Context parameter: minimum speech duration of a user word in milliseconds.
constexpr uint32_t kUswParamMinSpeechMs = 0x21576242u;
// Positions in the acoustic model's language information.
constexpr uint32_t kLangInfoPauseUnit = 32;
constexpr uint32_t kLangInfoSilenceState = 36;
constexpr uint32_t kLangInfoStatesA = 12;
constexpr uint32_t kLangInfoStatesB = 24;

constexpr int32_t kUswScoreCeiling = 0x7F9B;
constexpr int32_t kUswSilenceExitPenalty = 100;
constexpr int32_t kUswStateChangePenalty = 30;
constexpr uint32_t kUswMaxLoopRecords = 30000;
constexpr uint32_t kUswMaxRefinement = 4000;
constexpr uint32_t kUswCellsPerBlock = 125;
// CalculateDistance of this decoder's own calculator takes ids with this bit.
constexpr uint32_t kUswCostIdFlag = 0x10000u;
constexpr uint32_t kUswNoState = 0xFFFFu;

struct UswCell {
  UswCell* parent;  // also the link of the free list
  uint32_t state;   // of the segment that ended
  uint32_t refCount;
  uint32_t frame;   // at which that segment ended
};

class UserWordDp : public DpBase {
 public:
  // dcf and smallBlocks are not used. calc, when given, is the distance
  // calculator to score with (kept, not owned); without one the decoder makes
  // its own over the context's model.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                      IContext* context, const DistCalcFunc* dcf, ElementArray* frames, UserWordDp** out,
                      IDistCalc* calc = nullptr);
  UserWordDp(OOCAllocator* own, IAudioType* audioType) : DpBase(own, nullptr, audioType) {}
  ~UserWordDp() override;

  Error QueryInterface(uint32_t iid, void** out) override;
  Error Process() override;
  Error InitNewUtterance(uint32_t startFrame) override;
  Error EndUtterance() override;

  // The last cell of the best path (the trailing silence's).
  UswCell* BestPathEnd() const { return m_records != nullptr ? m_records[m_nbrRecords + 1].cell : nullptr; }
  UswCell* Root() const { return m_pRoot; }
  uint32_t SilenceState() const { return m_silenceState; }
  uint32_t PauseUnit() const { return m_pauseUnit; }
  uint32_t MinSpeechMs() const { return m_minSpeechMs; }
  uint32_t LoopRecordCount() const { return m_nbrRecords; }
  uint32_t CellBlockCount() const { return m_nbrBlocks; }
  uint32_t CellsInUse() const { return m_cellsInUse; }
  const uint16_t* LoopStates(uint32_t* count) const {
    *count = m_nbrDistinct;
    return m_distinct;
  }

 private:
  struct Record {
    uint32_t state;
    int32_t score;
    UswCell* cell;
  };
  Error Init(IContext* context, IDistCalc* calc);
  Error BuildTables(IAcMod* acmod);
  Error AddBlock();
  void FreeBlocks();
  Error NewCell(UswCell* parent, uint32_t state, uint32_t frame, UswCell** out);
  void Release(UswCell* cell);
  void SetCell(Record& r, UswCell* cell);
  int16_t Cost(uint32_t state);
  Error Refine();

  DistCalc* m_pOwnCalc = nullptr;
  IDistCalc* m_pCalc = nullptr;
  int16_t* m_pCache = nullptr;
  Record* m_records = nullptr;
  uint32_t m_nbrRecords = 0;
  UswCell** m_blocks = nullptr;
  uint32_t m_nbrBlocks = 0;
  UswCell* m_pFree = nullptr;
  uint32_t m_cellsInUse = 0;
  UswCell* m_pRoot = nullptr;
  uint32_t m_nbrModelStates = 0;
  uint16_t* m_distinct = nullptr;
  uint32_t m_nbrDistinct = 0;
  uint32_t m_pauseUnit = 0;
  uint32_t m_silenceState = 0;
  int32_t m_normalizerSum = 0;
  int32_t m_trailingScore = 0;
  uint32_t m_minSpeechMs = 0;
  uint32_t m_started = 0;
  uint16_t* m_refineStates = nullptr;
  uint32_t m_nbrRefineStates = 0;
  // Per state id: start and end into the refinement states.
  uint32_t* m_rangeStart = nullptr;
  uint32_t* m_rangeEnd = nullptr;
  uint32_t m_nbrRanges = 0;
  int64_t* m_sums = nullptr;  // of one refinement range
};

}  // namespace orvex

#endif
