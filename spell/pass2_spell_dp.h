// Second-pass spelling decoder: replays the utterance's frames and, for every
// time segment the first pass proposed for a letter, runs a word-pair decoder
// over the network of silence, one letter, silence from the segment's begin
// frame to its end frame. When a segment ends, its best letter hypotheses
// become the alternatives of the segment's letter position in a
// spelled-letters result, each with its raw score and a normalised score
// from an integer posterior over the alternatives and a garbage model.
// Segment decoders are pooled: at most as many exist as segments overlap.
#ifndef ORVEX_SPELL_PASS2_SPELL_DP_H
#define ORVEX_SPELL_PASS2_SPELL_DP_H

#include <cstdint>

#include "decoder/dp_base.h"
#include "decoder/pass_result_builders.h"
#include "platform/containers/ptr_containers.h"
#include "result/spelled_letters_result.h"
#include "spell/pass2_spell_context.h"

namespace orvex {

// Alternatives a segment gives at most.
constexpr uint32_t kSpellMaxAlternatives = 100;
// Distinct scores that enter the posterior's sum at most.
constexpr uint32_t kSpellSumTerms = 20;
// Normalised score of an alternative at or under the floor.
constexpr uint32_t kSpellFloorScore = 6000;
// e^-1.024 in Q15: the reduction per whole 1024 of a score difference.
constexpr int32_t kSpellExpReduction = 11768;

// exp(-d / 1000) in Q15 by table: the 128-entry table for d mod 1024 in
// steps of 8, then the reduction per whole 1024. Differences of 32768 or
// more weigh nothing (0).
int32_t vx_SpellExpLut(uint32_t difference);
// ln of a positive weight in Q25 through ln_lut, normalised so that its
// leading one is at bit 30 (the exponent starting at 16, one less per
// doubling); only differences of these values are meaningful.
int32_t vx_SpellLn(uint32_t x);

// A letter hypothesis of a finished segment: its raw score and the
// grammar-graph node of its letter.
struct SpellHypothesis {
  int32_t score;
  uint32_t nodeId;
};

// How the decoder makes and reads its segment decoders. The real one makes
// word-pair decoders and reads them through the word-pair result builder;
// tests give their own.
class ISpellSegmentDecoders {
 public:
  virtual Error Create(IDynProg** out) = 0;
  // After EndUtterance: the at most max best hypotheses, best first, and
  // the third garbage score at the segment's length.
  virtual Error Read(IDynProg& decoder, uint32_t length, uint32_t max, SpellHypothesis* hyps, uint32_t* count,
                     int32_t* garbage) = 0;
  virtual void Destroy(IDynProg* decoder) = 0;

 protected:
  ~ISpellSegmentDecoders() = default;
};

class Pass2SpellDp : public DpBase, public ISpellDpResult {
 public:
  // The common decoder constructor, with word-pair segment decoders.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                      IContext* context, const DistCalcFunc* dcf, ElementArray* frames, Pass2SpellDp** out);
  // The same with the caller's segment decoders (which must outlive it).
  static Error CreateWith(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                          IContext* context, const DistCalcFunc* dcf, ElementArray* frames,
                          ISpellSegmentDecoders* decoders, Pass2SpellDp** out);
  // Releases the decoders of idle and of still open jobs.
  ~Pass2SpellDp() override;

  Error QueryInterface(uint32_t iid, void** out) override;
  Error Process() override;
  // Starts the frame clock again.
  Error InitNewUtterance(uint32_t startFrame) override;
  // Finishes every job still open, so that the result is whole.
  Error EndUtterance() override;

  IResult* BorrowSpelledLettersResult() override { return m_result; }
  SpelledLettersResult* BorrowResult() const { return m_result; }
  uint32_t NbrSegmentDecoders() const { return m_decodersMade; }

  Pass2SpellDp(OOCAllocator* mem, fastallo* smallBlocks, IAudioType* audioType);

 private:
  struct Job {
    SpellTimeSegment* segment;
    IDynProg* decoder;
    uint32_t position;
  };
  class WordPairDecoders;

  Error Init(IContext* context, const DistCalcFunc* dcf, ElementArray* frames, ISpellSegmentDecoders* decoders);
  Error StartJob(SpellTimeSegment* segment, uint32_t position);
  Error FinishJob(Job* job, uint32_t endFrame);
  Error RetireHead(uint32_t end);
  Error Complete();
  void DropJob(Job* job);

  ISpellSegmentDecoders* m_decoders = nullptr;
  WordPairDecoders* m_ownDecoders = nullptr;
  uint32_t m_open = 0;
  PtrQueue* m_running = nullptr;
  PtrQueue* m_idle = nullptr;
  PtrQueue* m_waiting = nullptr;
  int32_t* m_weights = nullptr;
  SpelledLettersLetter* m_letters = nullptr;
  SpellHypothesis* m_hyps = nullptr;
  SpelledLettersResult* m_result = nullptr;
  SpellLetterPosition* m_positions = nullptr;
  uint32_t m_nPositions = 0;
  ICtxPass2Spell* m_ctx = nullptr;
  uint32_t m_clock = 0;
  uint32_t m_decodersMade = 0;
};

}  // namespace orvex

#endif
