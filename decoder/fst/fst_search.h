// The frame-synchronous Viterbi beam search of the FST decoder. It runs over
// the search transducer of an FST context: arcs carry an HMM id of the
// context's HMM dictionary as input label (-2: an epsilon arc that consumes
// no frame), a word or tag label as output and a grammar cost as weight.
// Inside an arc the HMM's states are run left to right (self-loop or advance
// by one state per frame). FST states reached in a frame are kept in an
// active-state table; every arc left through its last HMM state becomes an
// arc of the search lattice. Pruning is a running beam plus a histogram
// limit on the number of hypotheses.
//
// Hypotheses are 24-bit costs normalised every frame so that the best of the
// previous frame costs 0; the utterance offset turns them into absolute
// costs for the lattice. Arc weights are signed (a negative word penalty is
// a bonus), so a hypothesis may become cheaper than the best of the frame
// before: while a frame is expanded its costs carry a headroom of
// kSearchCostHeadroom, taken off again when the frame is normalised, and
// absolute costs start at kSearchCostBase instead of 0. Only differences of
// absolute costs leave the search (the lattice arcs and the N-best costs),
// so neither shows in a result. A frame's hypotheses are words in the tape:
//   state record: state id, arc records, -1;
//   arc record: arc index, scaled grammar weight, target state, output
//     label, input label (HMM id), hypothesis pairs, 0xFF000000;
//   pair: HMM state index << 24 | cost, then the lattice state at which the
//     hypothesis entered the arc (bit 31: the arc's exit, kept this frame);
//   frame end: -1 where a state id would stand.
#ifndef ORVEX_DECODER_FST_FST_SEARCH_H
#define ORVEX_DECODER_FST_FST_SEARCH_H

#include <cstdint>

#include "acmod/dist_calc.h"
#include "decoder/fst/fst_lattice.h"
#include "decoder/fst/fst_nbest.h"
#include "platform/object.h"

namespace orvex {

class FST;
class IContext;
class hmmdict;

// Context parameters the search reads.
constexpr uint32_t kFstParamAccuracy = 0x154D5340u;
constexpr uint32_t kFstParamMaxNBest = 0x154D53EEu;
constexpr uint32_t kFstParamSecondPassNBest = 0x154D5443u;
constexpr uint32_t kFstParamBeam = 0x17DF0963u;
constexpr uint32_t kFstParamSinglePass = 0x2D4ACB0Bu;
constexpr uint32_t kFstParamStored = 0x1806ADE3u;
constexpr uint32_t kFstParamLatticeBeam = 0x2DDC8DF5u;
constexpr uint32_t kFstParamGrammarWeight = 0x30879623u;
constexpr uint32_t kFstParamWeightDivisor = 0x4115E79Cu;
constexpr uint32_t kFstParamWordPenalty = 0x17DFE9B0u;
constexpr uint32_t kFstWeightDivisorUnset = 0x0FFFFFFFu;

constexpr uint32_t kSearchBeamExtra = 512;
constexpr uint32_t kSearchHistogramBuckets = 94;
constexpr uint32_t kSearchMaxActive = 32768;
constexpr uint32_t kSearchPurgeEvery = 10;
constexpr uint32_t kSearchStartBuckets = 100;
constexpr uint32_t kTapeEnd = 0xFFFFFFFFu;
constexpr uint32_t kTapeArcEnd = 0xFF000000u;
constexpr uint32_t kTapeExit = 0x80000000u;
constexpr uint32_t kTapeCostMask = 0x00FFFFFFu;
constexpr uint32_t kArcHeaderWords = 5;
// Room below the frame's relative cost 0 for negative scaled weights, and
// the absolute cost of the utterance's start.
constexpr uint32_t kSearchCostHeadroom = 0x10000u;
constexpr uint32_t kSearchCostBase = 0x1000000u;

// The word buffers of the search: the frame's data, and the buffer the next
// frame is written into while the frame's data is read. They grow by the
// growth rule and are swapped after every frame.
class Tape : public Object {
 public:
  explicit Tape(OOCAllocator* own) : m_pAlloc(own) {}
  ~Tape() override;
  void Reset() { m_readEnd = m_write = 0; }
  // Appends to the buffer being written.
  Error Put(uint32_t word) {
    if (m_write == m_writeCapacity) VX_TRY(Grow(m_write + 1));
    m_out[m_write++] = word;
    return kOk;
  }
  // Appends n words, zeros when words is null.
  Error PutWords(const uint32_t* words, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) VX_TRY(Put(words != nullptr ? words[i] : 0));
    return kOk;
  }
  uint32_t WritePos() const { return m_write; }
  void Rewind(uint32_t pos) { m_write = pos; }
  uint32_t* At(uint32_t pos) { return m_out + pos; }
  // The written words become the data read next; the other buffer is written.
  void Freeze();
  const uint32_t* Read() const { return m_in; }
  uint32_t ReadSize() const { return m_readEnd; }

 private:
  Error Grow(uint32_t needed);
  OOCAllocator* m_pAlloc;
  uint32_t* m_in = nullptr;
  uint32_t m_inCapacity = 0;
  uint32_t m_readEnd = 0;
  uint32_t* m_out = nullptr;
  uint32_t m_writeCapacity = 0;
  uint32_t m_write = 0;
};

class FSTSearch : public Object {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IContext* context, FSTSearch** out);
  explicit FSTSearch(OOCAllocator* own) : m_pAlloc(own) {}
  ~FSTSearch() override;
  Error Init(IContext* context);

  Error Reset(uint32_t frame);
  Error Expand(FeatureScorer* scorer, uint32_t frame);
  Error Finalize(bool* found);
  // The same, closing the lattice into its rescoring form.
  Error FinalizeForRescore(bool* found);

  FSTLattice* BorrowLattice() const { return m_pLattice; }
  FSTNBest* BorrowNBest() const { return m_pNBest; }
  hmmdict* BorrowHmmDict() const { return m_pDict; }
  IContext* BorrowContext() const { return m_pContext; }
  uint32_t TrailingSilenceFrames() const { return m_tsFrames; }
  void SetTrailingSilenceFrames(uint32_t n) { m_tsFrames = n; }
  FST* BorrowFst() const { return m_pFst; }
  uint32_t Offset() const { return m_offset; }
  uint32_t Threshold() const { return m_threshold; }
  uint32_t Beam() const { return m_beam; }
  uint32_t MaxActive() const { return m_maxActive; }
  int32_t GrammarFactor() const { return m_factor; }
  uint32_t NBestCount() const { return m_nbest; }
  uint32_t ActiveCount() const { return m_nbrRecords; }
  uint32_t KeptHypotheses() const { return m_kept; }
  uint16_t TimeStamp() const { return m_stamp; }
  // The histogram threshold for m allowed of the kept hypotheses, or
  // 0xFFFFFFFF when the histogram holds no more than m.
  static uint32_t HistogramThreshold(const uint32_t* histogram, uint32_t kept, uint32_t m);

  struct Record {
    int32_t next;      // next record of the hash bucket
    int16_t prev;      // active list
    int16_t nextActive;
    uint32_t state;    // FST state id
    uint32_t lattice;  // lattice state id; bit 31 marks an expanded record in the closure
  };

 private:
  Error UpdateParameters();
  Error MarkFinalStates();
  void ClearTable();
  // The record of an FST state, or a new one (*created); the lattice state
  // of a new record is the caller's to set.
  Error FindOrInsert(uint32_t state, uint32_t* index, bool* created);
  int32_t Find(uint32_t state) const;
  Error GrowBuckets();
  void Unlink(uint32_t index);
  void ActiveListInOrder();
  Error StateStep(uint32_t record, const uint32_t** old);
  Error ArcStep(uint16_t hmm, bool entry, uint32_t entryCost, uint32_t entryLattice, const uint32_t** old,
                bool* kept);
  Error CopyStateWithoutEntry(const uint32_t** old);
  Error Prune(uint32_t best, uint32_t threshold);
  Error EpsilonClosure();
  Error Propagate(uint32_t latticeState);
  void Purge();
  int32_t Scaled(int32_t weight) const { return (weight * m_factor) >> 7; }

  OOCAllocator* m_pAlloc;
  IContext* m_pContext = nullptr;
  uint32_t m_beam = 0;
  uint32_t m_maxActive = 0;
  int32_t m_stored = 0;
  int32_t m_factor = 128;
  uint32_t m_nbest = 0;
  uint32_t m_latticeBeam = 0;
  FST* m_pFst = nullptr;
  hmmdict* m_pDict = nullptr;
  FeatureScorer* m_pScorer = nullptr;
  uint32_t m_threshold = 0;
  uint32_t m_bestWordEnd = kLatticeInfinite;
  uint32_t m_offset = 0;
  uint32_t m_nbrBuckets = 0;
  int32_t* m_buckets = nullptr;
  uint32_t m_recordCapacity = 0;
  Record* m_records = nullptr;
  uint32_t m_nbrRecords = 0;
  int16_t m_activeHead = -1;
  uint32_t m_histogram[kSearchHistogramBuckets] = {};
  Tape* m_pTape = nullptr;
  uint16_t m_stamp = 0;
  uint16_t m_frames = 0;
  FSTLattice* m_pLattice = nullptr;
  FSTNBest* m_pNBest = nullptr;
  uint32_t m_tsFrames = 0;
  uint32_t m_epsilon = 0;
  uint32_t m_maxHmmStates = 0;
  uint32_t m_kept = 0;
  uint32_t* m_stack = nullptr;
  uint32_t m_stackCapacity = 0;
};

}  // namespace orvex

#endif
