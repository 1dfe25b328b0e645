// The decoder of word-pair contexts: frame-synchronous token passing over a
// small word grammar (words, the followers of each word, linear state chains
// as pronunciations), with 16-bit scores kept relative to the previous
// frame's best score and a beam controller that steers the number of active
// tokens towards the context's accuracy.
//
// Every entered pronunciation has one token per reached state, and one copy
// per word-pair arc by which it was entered. Word ends are collected per arc
// (word-end dummies), merged per word and frame into one backtrace record
// whose parent is the best predecessor and whose alternatives keep every other
// predecessor of that word end in that frame (word dummies), and then enter
// the word's followers. The N-best extraction (word_pair_nbest.h) walks and
// rewrites these records after the utterance.
//
// All records come from per-size free lists of the small-block allocator and
// are recycled within the utterance; nothing is allocated per frame once the
// lists hold enough blocks.
#ifndef ORVEX_DECODER_WORDPAIR_WORD_PAIR_DP_H
#define ORVEX_DECODER_WORDPAIR_WORD_PAIR_DP_H

#include <cstdint>
#include <cstring>

#include "component/pools/fastallo.h"
#include "decoder/dp_base.h"

namespace orvex {

class ICtxWordPair;
class WordPairDpResultBase;

// Interface id of the decoder object itself, so that its builders can tell a
// word-pair decoder from another behind IDynProg.
constexpr uint32_t VX_IID_WORDPAIRDP = 0x14342837u;

// Context parameters read at each utterance start.
constexpr uint32_t kWpParamStateBacktrace = 0x1B6B660Bu;
constexpr uint32_t kWpParamAccuracy = 0x154D5340u;

// Positions in the acoustic model's language information.
constexpr uint32_t kLangInfoSkipFlag = 2;
constexpr uint32_t kLangInfoCostShift = 6;

// Word properties.
constexpr uint16_t kWpWordFinal = 0x0002u;
constexpr uint16_t kWpWordOutput = 0x0080u;

// A pronunciation's last state carries this bit; the word index follows it.
constexpr uint16_t kWpLastState = 0x4000u;

constexpr int16_t kWpNoScore = 0x7FFF;
// The score a pruned chain token keeps while its successor needs it.
constexpr int16_t kWpCappedScore = 0x77FF;
// A backtrace record is shared by at most this many holders.
constexpr uint32_t kWpMaxRefCount = 64000;
// Chunk size of the decoder's own small-block allocator, when the factory
// hands it none.
constexpr uint16_t kWpChunkBytes = 4096;

struct ParBtRecord;

struct ParBtAlternative {
  ParBtRecord* record;  // one reference
  ParBtAlternative* next;
  int32_t score;        // absolute
};

struct ParBtRecord {
  ParBtRecord* parent;
  ParBtAlternative* alternatives;
  int32_t score;        // absolute
  uint16_t refCount;
  uint16_t frame;       // frames processed at creation; 0xFFFF for the root
  const uint16_t* wordEnd;  // null for the root
};

struct WordEndDummy;

struct WordPairToken {
  WordPairToken* next;
  const uint16_t* state;
  ParBtRecord* record;     // one reference
  WordPairToken* pred;     // chain tokens: the token of the previous state
  WordPairToken** cellSlot;  // entry and start tokens: the token word of their cell
  int16_t score;
  uint8_t entry;
  WordEndDummy** arcSlot;
  WordPairToken* succ;
  WordPairToken* skipSucc;
};

struct WordEndDummy {
  WordEndDummy* next;
  const uint16_t* state;
  ParBtRecord* record;  // one reference or null
  WordEndDummy** arcSlot;
  int16_t score;
};

struct EntryCell {
  EntryCell* next;
  WordPairToken* token;  // null once the token is gone
};

struct WordDummy {
  WordDummy* next;
  int16_t score;
  ParBtRecord* record;  // one reference or null
  uint32_t word;
  EntryCell* cells;
};

struct BtStackCell {
  BtStackCell* down;
  BtStackCell* up;
  ParBtRecord* record;
};

// Exchanges the (record, score) pairs of two path links: an alternative and
// a record's parent, or two alternatives.
inline void WpExchangeLinks(ParBtRecord** r1, int32_t* s1, ParBtRecord** r2, int32_t* s2) {
  ParBtRecord* r = *r1;
  const int32_t s = *s1;
  *r1 = *r2;
  *s1 = *s2;
  *r2 = r;
  *s2 = s;
}

// The word index stored after a pronunciation's last state.
inline uint32_t WpWordAfter(const uint16_t* lastState) {
  return uint32_t{lastState[1]} | (uint32_t{lastState[2]} << 16);
}

class WordPairDp : public DpBase {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                      IContext* context, const DistCalcFunc* dcf, ElementArray* frames, WordPairDp** out);
  WordPairDp(OOCAllocator* own, fastallo* smallBlocks, IAudioType* audioType);
  ~WordPairDp() override;

  Error QueryInterface(uint32_t iid, void** out) override;
  Error Process() override;
  Error InitNewUtterance(uint32_t startFrame) override;
  bool IsInTrailingSilence() override;
  Error CleanUp() override;

  // Makes the N-best extractor on the first request after a clean-up and
  // lends it; the decoder keeps the reference.
  Error BorrowResultBase(WordPairDpResultBase** out);

  // ---- what the N-best extraction reads and rewrites ----
  Error CopyParBt(const ParBtRecord* record, ParBtRecord** out);
  // Drops one reference; a record reaching 0 releases its parent and
  // alternatives the same way, iteratively.
  void ReleaseRecord(ParBtRecord* record);
  // Adds one reference; above the limit it is a limit error.
  Error AddRef(ParBtRecord* record);
  // Makes sure the backtrace stack has a cell above cell (the base cell
  // when cell is null) and hands it out.
  Error ExtendBacktraceStack(BtStackCell* cell, BtStackCell** out);
  BtStackCell* BacktraceStackBase() const { return m_pStackBase; }
  // Frees every word-end dummy and word dummy.
  void CollectDummyMemory();
  // Unlinks nothing: returns a token already taken off the active list.
  void FreeToken(WordPairToken* t);
  Error NewAlternative(ParBtAlternative** out);
  void FreeAlternative(ParBtAlternative* a);
  Error NewRecord(ParBtRecord** out);

  WordPairToken* ActiveTokens() const { return m_pActive; }
  void SetActiveTokens(WordPairToken* head, uint32_t count) {
    m_pActive = head;
    m_activeCount = count;
  }
  uint32_t AbsoluteOffset() const { return m_absOffset; }
  const uint16_t* StateDict() const { return m_pStateDict; }
  const uint16_t* WordProps() const { return m_pWordProp; }
  // True when the state lies in a pronunciation of a final word.
  bool IsInFinalWord(const uint16_t* state) const;
  bool IsFinalToken(const WordPairToken* t) const {
    return (t->state[0] & kWpLastState) != 0 && IsFinalWordIndex(WpWordAfter(t->state));
  }
  bool IsFinalWordIndex(uint32_t w) const { return w < m_nbrWords && (m_pWordProp[w] & kWpWordFinal) != 0; }
  uint32_t StateBacktrace() const { return m_stateBacktrace; }
  uint32_t WordCount() const { return m_nbrWords; }
  ICtxWordPair* BorrowCtxWordPair() const { return m_pCtx; }

  // What tests and benchmarks observe.
  int16_t Beam() const { return m_beam; }
  uint32_t MaxBeam() const { return m_maxBeam; }
  uint32_t BeamControlOn() const { return m_beamControl; }
  int16_t ThresholdMargin() const { return m_margin; }
  int16_t Normalizer() const { return m_normalizer; }
  uint32_t ActiveCount() const { return m_activeCount; }
  uint32_t TargetActiveCount() const { return m_target; }
  uint32_t TrailingSilenceCount() const { return m_tsCount; }
  const uint16_t* BestState() const { return m_pBestState; }
  const uint32_t* FilteredFollowers(uint32_t w, uint32_t* count) const {
    *count = static_cast<uint32_t>(m_followerStarts[w + 1] - m_followerStarts[w]);
    return m_followerStarts[w];
  }

 private:
  Error Init(IContext* context, const DistCalcFunc* dcf, ElementArray* frames);
  void CollectMemory();
  void BeamControl();
  int16_t Cost(uint32_t stateId);
  void ApplyBestRule(const WordPairToken* t);
  Error TokenPass(int32_t t, int16_t n);
  Error WordEndMerge(int32_t t);
  Error WordEntry(int32_t t, int16_t n);
  void RemoveToken(WordPairToken* t, WordPairToken** link);
  Error NewToken(WordPairToken** out);
  Error NewWordEndDummy(WordEndDummy** out);
  Error NewWordDummy(WordDummy** out);
  Error NewCell(EntryCell** out);
  Error NewLeftRecord(ParBtRecord* parent, const uint16_t* wordEnd, int16_t score, ParBtRecord** out);
  Error TakePath(WordPairToken* t, WordPairToken* x);
  void SetRecord(ParBtRecord** slot, ParBtRecord* record);

  template <class T>
  Error Take(T** out) {
    constexpr uint32_t words = (sizeof(T) + 3) / 4;
    static_assert(words <= kFastAlloMaxWords, "record too large for the small-block allocator");
    void*& head = m_pBlocks->freeLists[words];
    *out = nullptr;
    if (head != nullptr) {
      void* b = head;
      std::memcpy(&head, b, sizeof(void*));
      *out = static_cast<T*>(b);
      return kOk;
    }
    Error e = kOk;
    void* b = fastallo_AllocateMemoryFromChunk(m_pBlocks, words, &e);
    if (b == nullptr) return e ? e : err_GenerateErrorInternal();
    *out = static_cast<T*>(b);
    return kOk;
  }
  template <class T>
  void Give(T* block) {
    constexpr uint32_t words = (sizeof(T) + 3) / 4;
    void*& head = m_pBlocks->freeLists[words];
    std::memcpy(static_cast<void*>(block), &head, sizeof(void*));
    head = block;
  }

  fastallo m_ownBlocks{};
  fastallo* m_pBlocks;
  ICtxWordPair* m_pCtx = nullptr;
  WordPairDpResultBase* m_pResultBase = nullptr;
  int16_t m_skip = 0;
  uint16_t m_shift = 0;
  int16_t m_normalizer = 0;
  int16_t m_margin = 0;
  int16_t m_beam = 0;
  uint32_t m_maxBeam = 0;
  uint32_t m_target = 10000;
  uint32_t m_gain = 25;
  uint32_t m_beamControl = 0;
  uint32_t m_ratio = 0;
  uint32_t m_load[5] = {0, 0, 0, 0, 0};
  uint32_t m_loadSq[5] = {0, 0, 0, 0, 0};
  uint8_t m_ring = 0;
  uint32_t m_absOffset = 0;
  uint32_t m_nbrWords = 0;
  uint32_t m_startWord = 0;
  uint32_t m_maskBytes = 0;
  uint32_t** m_followerStarts = nullptr;
  const uint8_t* m_pMenuMasks = nullptr;
  uint32_t m_totalFollowers = 0;
  uint32_t* m_followers = nullptr;
  const uint16_t* m_pWordProp = nullptr;
  const int16_t* m_pPenalties = nullptr;
  const uint16_t* m_pStateDict = nullptr;
  const uint32_t* m_pBeginOfWords = nullptr;
  uint32_t m_tsCount = 0;
  uint32_t m_stateBacktrace = 0;
  WordPairToken* m_startSlot = nullptr;
  WordDummy** m_byWord = nullptr;
  WordEndDummy** m_arcSlots = nullptr;
  // The best token's state, not the token: the token may be pruned in the
  // frame that names it best, and the trailing-silence step reads it after.
  const uint16_t* m_pBestState = nullptr;
  int16_t m_frameBest = kWpNoScore;
  uint32_t m_activeCount = 0;
  WordPairToken* m_pActive = nullptr;
  WordEndDummy* m_pWordEnds = nullptr;
  WordDummy* m_pWordDummies = nullptr;
  BtStackCell* m_pStackBase = nullptr;
  int16_t* m_pCache = nullptr;
};

}  // namespace orvex

#endif
