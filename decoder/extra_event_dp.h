// The extra-event decoder: scores the utterance against the acoustic
// model's small network of an extra acoustic event, independently of any
// context. The network is a line of states: a background state, the event's
// alternative pronunciations as left-to-right chains of HMM states
// (segments), and a final background state. The recognizer runs it as a
// task of its own over the recognition's frames and hands its score to the
// N-best result, which marks the result as not speech when the event beats
// the best hypothesis.
#ifndef ORVEX_DECODER_EXTRA_EVENT_DP_H
#define ORVEX_DECODER_EXTRA_EVENT_DP_H

#include <cstdint>

#include "component/pools/fastallo.h"
#include "decoder/dp_base.h"

namespace orvex {

// Interface id under which the decoder answers QueryInterface, so that the
// recognizer can tell it from another decoder before reading its score.
constexpr uint32_t VX_IID_IEXTRAEVENTDP = 0x2E7A0146u;

// Unreachable, and the ceiling of every score sum.
constexpr int32_t kExtraEventUnreachable = 0x7FFFF7FF;
// Chunk size of the decoder's own small-block allocator.
constexpr uint16_t kExtraEventChunkBytes = 1024;

class ExtraEventDp : public DpBase {
 public:
  // The context-less decoder of the model's extra-event network; mem gives
  // the object's memory, own what the decoder allocates.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IAudioType* audioType, IAcMod* acmod,
                      const DistCalcFunc* dcf, ElementArray* frames, ExtraEventDp** out);
  ~ExtraEventDp() override;

  Error QueryInterface(uint32_t iid, void** out) override;
  Error Process() override;
  Error InitNewUtterance(uint32_t startFrame) override;

  // (offset sum + best score) shifted left by the distance scale; 0 when
  // the scale is 32 or more.
  Error GetScore(uint32_t* score) const;

  uint32_t StateCount() const { return m_nbrStates; }
  uint32_t SegmentCount() const { return m_nbrSegments; }
  const uint16_t* StateIds() const { return m_stateIds; }
  // G + 2 values: 0, the first state of every segment, N - 1.
  const uint16_t* SegmentStarts() const { return m_segmentStarts; }
  int32_t StateScore(uint32_t i) const { return m_entries[i].score; }
  int32_t BestScore() const { return m_bestScore; }

  struct Entry {
    int32_t score;
    uint32_t stateId;
  };

  ExtraEventDp(OOCAllocator* own, IAudioType* audioType);

 private:
  Error Init(IAcMod* acmod, const DistCalcFunc* dcf, ElementArray* frames);
  // Reads the event's segments from the model and fills the state ids.
  Error BuildNetwork(IAcMod* acmod);

  fastallo m_ownBlocks{};
  int16_t* m_pCache = nullptr;
  uint32_t m_nbrStates = 0;
  uint16_t* m_stateIds = nullptr;
  int32_t m_bestScore = 0;
  int32_t m_offsetSum = 0;
  int32_t m_entryPenalty = 0;
  int32_t m_initialScore = 0;
  uint32_t m_nbrSegments = 0;
  uint16_t* m_segmentStarts = nullptr;
  Entry* m_entries = nullptr;
};

}  // namespace orvex

#endif
