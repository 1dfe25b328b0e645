// The detailed match: the second, exact pass of the SLM decoder. It runs on
// the frames the start list has declared ready, one per call, scoring the
// frame's stored features through the decoder's own distance calculator. It
// keeps a set of active words (one per word id and pronunciation, each a
// left-to-right chain of HMMs that begins with one variant of the first
// phone per left context, merging into one chain at the second phone, and
// ends in one variant of the last phone per right context), starts new words
// only from the candidates the prefilter posted for the frame, scores every
// word transition with the statistical LM over the predecessors of the
// ending word (trigram histories), and records the word ends in a
// backtrace store from which the N-best list is extracted.
//
// Cross-word triphones come from a private HMM dictionary made anew every
// utterance (inner phones keep the tree's HMMs when those are
// context-dependent already, else take their in-word triphones too): a
// word's first phone follows silence or any other unit, or with
// left-context sets the previous word's last unit; its last phone precedes
// silence or any other unit, or with right-context sets each set of right
// units that shares one HMM gets a variant, whose ends start only the words
// whose first unit it serves.
//
// Scores are 16-bit costs relative to the previous frame's best score (the
// distance calculator receives that offset with each frame); kDmPruned
// marks a pruned state, kDmNone a missing entry.
//
// Backtrace units: one per word end that starts a next word, linked to the
// unit of the ending word's own start. Payload (8 bytes): u16 word id, i16
// score (relative to the frame), u8 pronunciation index, u8 0, u16 frames of
// silence between the word's end and the next word's start.
#ifndef ORVEX_SLM_DECODER_DETAILED_MATCH_H
#define ORVEX_SLM_DECODER_DETAILED_MATCH_H

#include <cstdint>

#include "acmod/idist_calc.h"
#include "component/pools/fastallo.h"
#include "decoder/tree/backtrace.h"
#include "interfaces/icontext.h"
#include "slm/decoder/slm_costs.h"
#include "slm/decoder/start_list.h"
#include "slm/slm_context.h"

namespace orvex {

constexpr int16_t kDmPruned = 28669;
constexpr int16_t kDmInactive = 28668;
constexpr int16_t kDmNone = 32767;
constexpr uint32_t kDmPayloadBytes = 8;
constexpr uint32_t kDmPayloadScoreOffset = 2;
constexpr uint32_t kDmOffsetsStart = 400;
constexpr uint32_t kDmOffsetsGrowth = 150;
constexpr uint32_t kDmMaxBuckets = 10000;
// Predecessors kept per word start: the group record's byte size
// (13 x P + 11) must fit its byte.
constexpr uint32_t kDmMaxPredecessors = 18;

constexpr uint32_t VX_SLMPARAM_DM_THEORY_LIMIT = 0x1000201u;
constexpr uint32_t VX_SLMPARAM_DM_BEAM = 0x1000202u;
constexpr uint32_t VX_SLMPARAM_DM_WORD_END_MARGIN = 0x1000203u;
constexpr uint32_t VX_SLMPARAM_DM_EVEN_MARGIN = 0x1000204u;
constexpr uint32_t VX_SLMPARAM_DM_RUN_MARGIN = 0x1000205u;
constexpr uint32_t VX_SLMPARAM_DM_RUN_LOOKAHEAD = 0x1000206u;
constexpr uint32_t VX_SLMPARAM_DM_START_MARGIN = 0x1000207u;
constexpr uint32_t VX_SLMPARAM_DM_REDUCED_MARGIN = 0x1000208u;
constexpr uint32_t VX_SLMPARAM_DM_MARGIN_PERCENT = 0x1000209u;
constexpr uint32_t VX_SLMPARAM_DM_EVEN_STARTS = 0x1000210u;
constexpr uint32_t VX_SLMPARAM_DM_ODD_STARTS = 0x1000211u;
constexpr uint32_t VX_SLMPARAM_DM_PREDECESSORS = 0x1000212u;
constexpr uint32_t VX_SLMPARAM_DM_WORD_PENALTY = 0x1000213u;
constexpr uint32_t VX_SLMPARAM_DM_LM_WEIGHT = 0x1000214u;
constexpr uint32_t VX_SLMPARAM_DM_CROSS_WORD = 0x1000215u;
constexpr uint32_t VX_SLMPARAM_DM_OPTIONS = 0x1000216u;
// The cross-word option that gives each word's first phone its own HMM per
// left neighbour unit (high byte, bit 0).
constexpr uint32_t kDmLeftContextSets = 0x100;
// The cross-word option that gives each word's last phone one HMM per set
// of right neighbour units that share it (low byte, bit 0).
constexpr uint32_t kDmRightContextSets = 0x1;
// The left unit of a word whose first phone keeps the tree's HMM.
constexpr uint16_t kDmTreeLeft = 0xFFFF;
constexpr uint32_t VX_SLMPARAM_DM_SILENCE_PENALTY = 0x1000247u;
constexpr uint32_t VX_SLMPARAM_DM_LEVEL = 0x1000302u;

struct DmPayload {
  uint16_t word;
  int16_t score;
  uint8_t pron;
  uint8_t pad;
  uint16_t silence;
};
static_assert(sizeof(DmPayload) == kDmPayloadBytes, "backtrace payload layout");

// One predecessor of a word start in this frame.
struct DmPredecessor {
  uint32_t backpointer;  // the history unit chosen for the LM
  uint16_t word;
  int16_t score;
  uint16_t silence;
  uint8_t pron;
};

// LM entry scores of the next words from one exit backpointer, so that an
// exit lasting several frames is scored by the LM once.
struct DmLmEntry {
  uint16_t word;
  int32_t score;
  uint32_t backpointer;  // the history unit chosen
};
struct DmLmCache {
  uint32_t backpointer;
  uint32_t count, capacity;
  DmLmEntry* entries;
};

// The LM history of word k (k >= 1) of an N-best path, when it is
// rescored: path units and word ids of words 0 .. k (word 0 is the leading
// silence). When word k's unit opens its backtrace group, it came from the
// best predecessor of the next word's start, whose LM score was taken over
// the first unit of word k - 1's group: the history is then that unit's
// predecessor's word and its word. Otherwise it is the path's words k - 2
// and k - 1 (word 0 alone for k = 1). Gives the count of history words.
Error DmRescoringHistory(backtracemanager* bt, const uint32_t* units, const uint16_t* words, uint32_t k,
                         uint32_t history[2], int32_t* count);

// Inserts p into a list of count predecessors sorted by score, keeping at
// most keep; gives the new count.
uint32_t DmInsertPredecessor(DmPredecessor* list, uint32_t count, uint32_t keep, const DmPredecessor& p);

// One variant of a word's last phone, for the right contexts it serves (a
// one-phone word's variants also carry the word's left unit).
struct DmTail {
  const uint16_t* ids;    // its states
  int16_t* scores;
  uint32_t* bps;
  const uint16_t* units;  // the right units it serves; none: every one
  void* block;            // the states of the variants made with it (first of them only)
  uint32_t blockWords;
  uint16_t unitCount;
  uint16_t head;          // one-phone word: the first-phone variant (left context) it follows
  uint8_t states;
  uint8_t toSilence;      // serves the silence unit: may enter the word's silence
  uint8_t toWords;        // serves a word's first unit: its ends start next words
  int16_t highest;        // highest active state, -1 for none
  DmLmCache lmCache;      // of its exits
};

// One variant of a word's first phone: the HMM for the left contexts that
// share it, and the word starts it received in this frame (its
// predecessor group, sorted by score). A one-phone word's variant has no
// states of its own: its starts enter the last-phone variants made for its
// left unit.
struct DmHead {
  uint32_t key;           // see DetailedMatch::KeyOf
  const uint16_t* ids;
  int16_t* scores;
  uint32_t* bps;
  DmPredecessor* preds;   // also the start of its block
  uint32_t blockWords;
  uint16_t left;          // the left unit it was made for
  uint8_t states;         // 0 for a one-phone word
  uint8_t predCount;
  uint8_t touched;        // received predecessors in this frame
  int16_t highest;        // highest active state, -1 for none
};

// One word (word id and pronunciation) in the search: the variants of its
// first phone, which all hand on to one chain of inner phones (the phones
// between the first and the last), and, once made, the variants of its
// last phone. A one-phone word has first-phone variants (left contexts)
// and last-phone variants only.
struct DmWord {
  DmWord* next;          // the next pronunciation of the same word id
  uint16_t word;
  uint8_t pron;
  uint8_t states;        // states of the inner phones
  uint8_t phones;        // 0 for the leading-silence word
  uint16_t tailCount;    // variants of the last phone made (0: not yet)
  uint16_t tailCapacity;
  uint16_t headCount;    // variants of the first phone made
  uint16_t headCapacity;
  int16_t highest;       // highest active inner state, -1 for none
  int16_t silence;       // the word followed by silence
  uint32_t silenceBp;
  uint32_t silenceStart;
  uint32_t lastStart;    // frame of the last start
  uint16_t firstUnit, secondUnit;
  uint16_t prevUnit;     // unit of the phone before the last
  uint16_t lastUnit;
  uint16_t firstHmm;     // the tree's HMM of the first phone
  uint16_t lastHmm;      // the tree's HMM of the last phone
  uint8_t inTable;
  uint8_t plain;         // keeps the tree's HMMs (no context units)
  uint32_t tailWords;    // block size of the variant arrays
  uint32_t headWords;
  const uint16_t* ids;   // inner state ids, in word order
  const uint8_t* phoneOf;  // phone index of each inner state (1 for the second phone)
  DmTail* tails;
  DmHead* heads;
  DmLmCache silenceCache;  // of its silence exit
  int16_t* Scores() { return reinterpret_cast<int16_t*>(this + 1); }
  uint32_t* Bps() { return reinterpret_cast<uint32_t*>(Scores() + ((states + 1u) & ~1u)); }
};

// A first-phone variant that received predecessors in the frame.
struct DmTouched {
  DmWord* word;
  uint32_t head;
};

// A word end of the frame from which next words may start.
struct DmExit {
  DmWord* word;
  uint32_t backpointer;
  int16_t score;
  uint16_t silence;  // frames of silence
  uint8_t viaSilence;
  uint16_t tail;     // the last-phone variant it left from
};

class DetailedMatch {
 public:
  DetailedMatch() = default;
  ~DetailedMatch() { Free(); }
  DetailedMatch(const DetailedMatch&) = delete;
  DetailedMatch& operator=(const DetailedMatch&) = delete;

  Error ConstructInit(OOCAllocator* alloc, StartList* list);
  // The decoder's own scoring entries; the parameters are checked here.
  Error InitContext(IContext* context, const DistCalcFunc& dcf);
  Error InitNewUtterance();
  Error FrameDP(StartListFrame* record);
  Error ChangeBeamW(int32_t beam);
  void SetDistCalcFuncs(const DistCalcFunc& dcf) {
    m_dcf = dcf;
    m_costs = SlmStateCosts::From(m_dcf, nullptr);
  }
  void FreeUtterance();
  void Free();

  int32_t GetAccumulatedBestScore(int32_t t) const;
  // The threshold below which word ends of frame t may start next words.
  int32_t CalcWordEndPruningThreshold(uint32_t t) const;
  int16_t ScoreOffset() const { return m_offset; }
  int16_t CurrentBeam() const { return m_beam; }
  int16_t BeamCap() const { return m_beamCap; }
  uint32_t Predecessors() const { return m_p; }
  uint32_t ActiveWords() const { return m_wordCount; }
  DmWord* Word(uint32_t i) const { return m_words[i]; }
  backtracemanager* Backtraces() const { return m_bt; }
  uint32_t FramesDone() const { return m_frames; }
  uint64_t LmCalls() const { return m_lmCalls; }
  // LM entry scores taken from the exits' caches instead of the LM.
  uint64_t LmCacheHits() const { return m_lmHits; }
  uint32_t LastExitCount() const { return m_exitCount; }
  // Theories counted by the last frame's beam adaptation.
  uint32_t ActiveTheories() const { return m_active; }
  // The best active state of a word (kDmPruned and 0 without one).
  static void BestState(DmWord* w, int32_t* score, uint32_t* bp);
  // A word's share of the frame's tally: best lowers to its best state
  // score; theories grows by its surviving theories (each first-phone
  // variant, inner phone and last-phone variant with an active state);
  // with buckets, each surviving theory counts in the bucket of its best
  // score (score >> 5, capped at the last) and so does an active silence
  // score.
  static void TallyTheories(DmWord* w, uint32_t* buckets, uint32_t bucketCount, uint32_t* theories, int32_t* best);
  // The first and inner phones of a word for one frame: every first-phone
  // variant steps without entry, the best exit among them enters the
  // second phone, and the exit of the inner phones (of the first phone for
  // a two-phone word) is the entry of the last phone (kDmNone: none).
  static void StepFirstAndInner(SlmStateCosts& costs, DmWord* w, int32_t beam, int32_t margin, int32_t* entry,
                                uint32_t* entryBp);
  static bool Alive(DmWord* w);
  // The beam of a word's last phone and of its silence: lower than the
  // beam by a share (margin / phones) of the word-end margin per phone
  // before the last; the beam itself for the leading silence (no phones).
  static int32_t LastPhoneBeam(uint32_t phones, int32_t beam, int32_t margin);
  // One Viterbi step over a chain of n states (highest: the highest active
  // state, -1 for none) with entry e into its first state; state x has the
  // beam beam - phoneOf[x] x step (beam alone without phoneOf), and a
  // phone boundary of phoneOf passes a score on only from a state that
  // survives the step. The state above the old highest is entered only
  // from a surviving old highest. Gives the exit: the last state's old
  // score, kept when it is still active (kDmNone: none).
  static void ViterbiStep(SlmStateCosts& costs, const uint16_t* ids, int16_t* sc, uint32_t* bp, uint32_t n,
                          int16_t* highest, int32_t e, uint32_t eBp, int32_t beam, const uint8_t* phoneOf,
                          int32_t step, int32_t* exitScore, uint32_t* exitBp);
  // For the N-best extraction.
  SLM* Slm() const { return m_slm; }
  ICtxSlm* Ctx() const { return m_ctx; }
  uint32_t SentenceStart() const { return m_sentenceStart; }
  uint32_t SentenceEnd() const { return m_sentenceEnd; }
  int32_t LmWeight() const { return m_lmWeight; }
  int32_t WordPenalty() const { return m_wordPenalty; }
  uint32_t LmWord(uint32_t w) const { return w == 0 ? m_sentenceStart : w; }
  // Weighted LM score of word after (older, newer).
  Error WeightedLm(uint32_t older, uint32_t newer, uint32_t word, int32_t* out);
  // The same after a history of n (1 or 2) words, the newest last.
  Error WeightedLm(const uint32_t* history, int32_t n, uint32_t word, int32_t* out);

 private:
  Error ReadParams();
  Error MakeWord(uint32_t word, uint32_t pron, DmWord** out);
  // Adds the variants of a word's last phone after the unit before it; a
  // one-phone word's variants follow the first-phone variant head.
  Error MakeTails(DmWord* w, uint16_t prevUnit, uint16_t head);
  // Which first-phone variant of the word takes after the left unit: the
  // HMM id of its first phone in the private dictionary, for a one-phone
  // word 0x10000 + the left unit, kDmTreeLeft when it keeps the tree's.
  Error KeyOf(const DmWord& w, uint16_t left, uint32_t* key);
  // The active word of (word, pron), made and put on the wheel when
  // missing.
  Error FindOrMake(uint32_t word, uint32_t pron, DmWord** out);
  // The index of the word's first-phone variant after the left unit, made
  // when missing.
  Error FindHead(DmWord* w, uint16_t left, uint32_t* index);
  // The left unit a word starting after the exit gets.
  uint16_t LeftOf(const DmExit& ex) const;
  // Whether a word whose first unit is this can follow the exit.
  bool Reaches(const DmExit& ex, uint16_t firstUnit) const;
  // The cost of entering a first-phone variant (its cheapest first state),
  // and the best score of its first states.
  int32_t EntryCost(DmWord* w, uint32_t head);
  int32_t FirstStateScore(DmWord* w, uint32_t head) const;
  void FreeWord(DmWord* w);
  // Unlinks a word from its chain and frees it.
  void RemoveWord(DmWord* w);
  Error AddToWheel(DmWord* w);
  // One frame of a word's phones; the last-phone variants' exits go to
  // m_tailScores / m_tailBps (kDmNone: none).
  Error Viterbi(DmWord* w, int32_t beam);
  Error StartWords(uint32_t t, StartListFrame* record, uint32_t n, int32_t m);
  void CandidateCount(uint32_t t, StartListFrame* record, uint32_t* n, int32_t* m);
  void Adapt();

  OOCAllocator* m_alloc = nullptr;
  backtracemanager* m_bt = nullptr;
  StartList* m_list = nullptr;
  IContext* m_context = nullptr;
  ICtxSlm* m_ctx = nullptr;
  transdict* m_transdict = nullptr;
  lextree* m_tree = nullptr;
  hmmdict* m_dict = nullptr;
  // The first phones made for their left neighbours, anew every utterance.
  hmmdict* m_own = nullptr;
  uint16_t m_silenceUnit = 0, m_genericUnit = 0;
  uint16_t m_cdUnits = 0;  // units below this take context questions
  uint32_t m_crossWord = 0;
  // Right units of the last-phone sets (the words' first units and
  // silence), and its scratch copy.
  uint16_t* m_rightUnits = nullptr;
  uint16_t* m_candidates = nullptr;
  uint32_t m_rightCount = 0, m_rightCapacity = 0;
  // Exits of one word's last-phone variants in the frame.
  int32_t* m_tailScores = nullptr;
  uint32_t* m_tailBps = nullptr;
  uint32_t m_tailCapacity = 0;
  SLM* m_slm = nullptr;
  ParamDB* m_params = nullptr;
  mutable fastallo m_blocks{};
  bool m_blocksReady = false;
  DistCalcFunc m_dcf{};
  SlmStateCosts m_costs{};
  uint16_t m_silenceState = 0;
  uint16_t m_shift = 0;
  // Active words (the wheel) and the chains per word id.
  DmWord** m_words = nullptr;
  uint32_t m_wordCount = 0, m_wordCapacity = 0;
  DmWord** m_chains = nullptr;
  uint32_t m_chainCount = 0;
  DmWord* m_leading = nullptr;
  // The inner phones keep the tree's HMMs (the transcription dictionary's
  // context flag).
  bool m_treeInner = false;
  // Exits and new words of the frame.
  DmExit* m_exits = nullptr;
  uint32_t m_exitCount = 0, m_exitCapacity = 0;
  DmWord** m_table = nullptr;
  uint32_t m_tableCount = 0, m_tableCapacity = 0;
  DmTouched* m_touched = nullptr;  // the first-phone variants that received predecessors
  uint32_t m_touchedCount = 0, m_touchedCapacity = 0;
  int32_t* m_lmScores = nullptr;   // per table entry
  uint32_t* m_lmBps = nullptr;
  int32_t* m_accum = nullptr;
  uint32_t m_accumCapacity = 0;
  uint32_t* m_buckets = nullptr;
  uint32_t m_bucketCount = 0;
  int16_t m_frameBest = kDmNone;
  int16_t m_offset = 0;
  int16_t m_beam = 0;
  int16_t m_beamCap = 0;
  bool m_histogram = false;
  uint32_t m_active = 0;
  uint32_t m_frames = 0;
  uint64_t m_lmCalls = 0;
  uint64_t m_lmHits = 0;
  // Parameters.
  int32_t m_limit = 0;
  int32_t m_margin = 0, m_evenMargin = 0, m_runMargin = 0;
  uint32_t m_runLook = 0;
  int32_t m_startMargin = 0, m_reducedMargin = 0, m_marginPercent = 0;
  uint32_t m_evenStarts = 0, m_oddStarts = 0;
  uint32_t m_p = 0;
  int32_t m_wordPenalty = 0, m_lmWeight = 0;
  uint32_t m_options = 0;
  int32_t m_silencePenalty = 0;
  uint32_t m_sentenceStart = 0, m_sentenceEnd = 0xFFFFFFFFu;
};

}  // namespace orvex

#endif
