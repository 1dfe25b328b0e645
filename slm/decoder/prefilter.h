// The prefilter: the fast first pass of the SLM decoder. On every new frame
// it advances a beam search over the context's lexical tree with the
// recognizer's cost cache, applies the coarse category LM of the prefilter
// rows as a look-ahead smeared over the first two tree levels, and posts the
// best word ends of the frame into the start list as word-start candidates
// at their start frames. One word-end record per LM category feeds the word
// starts of the next frame. It also declares frames ready for the detailed
// match and keeps the silence statistics of trailing-silence detection.
//
// Scores are 16-bit costs, lower is better, relative to the previous frame's
// best score; kPfPruned marks a pruned score.
//
// While a tree node is searched, bit 15 of its HMM id is set and its first
// word (child array or info word, pointer-sized) holds the address of its
// theory heap, which keeps the saved word; every access to an active node's
// children or word list goes through the heap.
#ifndef ORVEX_SLM_DECODER_PREFILTER_H
#define ORVEX_SLM_DECODER_PREFILTER_H

#include <cstdint>

#include "acmod/idist_calc.h"
#include "component/pools/fastallo.h"
#include "decoder/tree/backtrace.h"
#include "decoder/tree/dummy_nodes.h"
#include "interfaces/icontext.h"
#include "slm/decoder/slm_costs.h"
#include "slm/decoder/start_list.h"
#include "slm/slm_context.h"

namespace orvex {

constexpr int16_t kPfPruned = 31743;
constexpr uint16_t kPfActiveBit = 0x8000;
constexpr uint16_t kPfChunkBytes = 4096;
constexpr uint32_t kPfScoreListStart = 300;
constexpr uint32_t kPfMaxBuckets = 10000;
// Buckets whose beam cap (32 x n - 1) stays below kPfPruned.
constexpr uint32_t kPfMaxBeamBuckets = (kPfPruned + 1) / 32 - 1;
constexpr uint16_t kPfDummyGrowth = 200;
constexpr uint32_t kPfMaxCandidatesPosted = 50;
constexpr uint32_t kPfMaxCategoryEntries = 32;
constexpr uint8_t kPfNoOptimisation = 255;
constexpr uint32_t kPfNoStart = 0xFFFFFFFFu;

// Parameters of the context the prefilter reads at each utterance start.
constexpr uint32_t VX_SLMPARAM_ACCURACY = 0x154D5340u;
constexpr uint32_t VX_SLMPARAM_BEAM = 0x17DF0963u;
constexpr uint32_t VX_SLMPARAM_SPREAD_DISTANCE = 0x1000101u;
constexpr uint32_t VX_SLMPARAM_SPREAD_STEP = 0x1000102u;
constexpr uint32_t VX_SLMPARAM_LM_FACTOR = 0x1000103u;
constexpr uint32_t VX_SLMPARAM_LONG_SILENCE = 0x1000104u;
constexpr uint32_t VX_SLMPARAM_START_CHECK = 0x1000105u;
constexpr uint32_t VX_SLMPARAM_CLEAR_PENALTY = 0x1000106u;
constexpr uint32_t VX_SLMPARAM_SHORT_WORD = 0x1000107u;
constexpr uint32_t VX_SLMPARAM_SHORT_PENALTY = 0x1000108u;
constexpr uint32_t VX_SLMPARAM_WORD_END_PENALTY = 0x1000109u;
constexpr uint32_t VX_SLMPARAM_IN_NODE_BEAM = 0x1000110u;
constexpr uint32_t VX_SLMPARAM_CANDIDATE_LIMIT = 0x1000111u;
constexpr uint32_t VX_SLMPARAM_SILENCE_PENALTY = 0x1000114u;
constexpr uint32_t VX_SLMPARAM_START_MARGIN = 0x1000115u;
constexpr uint32_t VX_SLMPARAM_PREFILTER_LEVEL = 0x1000301u;
constexpr uint32_t kPfMaxShortWord = 100;
// Language-info byte offset of the silence state id.
constexpr uint32_t kPfLangInfoSilenceState = 32;

// One hypothesis in a node, with its own LM history category.
struct PfTheory {
  uint8_t highest;  // highest active state
  uint8_t states;
  int16_t best;
  uint32_t key;     // history category of the word being decoded
  uint32_t parity;  // frame parity of the last update
  uint32_t pendingStart;
  int16_t pending;  // pending entry score (kPfPruned: none)
  int16_t pad;
  int16_t* Scores() { return reinterpret_cast<int16_t*>(this + 1); }
  uint32_t* Starts() { return reinterpret_cast<uint32_t*>(Scores() + ((states + 1u) & ~1u)); }
};

// The theories of one active node.
struct PfHeap {
  const uint16_t* states;  // the node's HMM state ids
  uint8_t last;            // last state index
  uint8_t count;
  uint8_t capacity;
  uint8_t limit;           // theories the node may hold
  uint8_t parity;          // frame parity with which it was last put on the wheel
  uint8_t depth;           // 1 for a root child
  PfTheory** theories;
  lextreenode* saved;      // the node's first word as it was
  lextreenode* node;
};

// Per LM category: the word ends of the frame and what follows them.
struct PfCategory {
  int16_t wordEnd;
  int16_t silence;
  int16_t start;
};

// A dummy node of the prefilter: one per word that ends in the frame.
struct SlmDummyNode : DummyNode {
  const uint8_t* row;               // the word's prefilter row
  lextreenode* const* ends;         // its word-end nodes
  uint8_t endCount;
  uint16_t word;
};

class SlmDummyNodeManager : public DummyNodeManager {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, fastallo* blocks, SlmDummyNodeManager** out);
  SlmDummyNodeManager(OOCAllocator* own, fastallo* blocks) : DummyNodeManager(own, blocks, kPfDummyGrowth) {}
  ~SlmDummyNodeManager() override;

  // Clears the dummy-node bit of every dropped node's word.
  void Clear(uint32_t from) override;
  void SetTransDict(transdict* dict) {
    Clear(0);
    m_dict = dict;
  }
  // Frees nodes without a level-1 exit, the last node taking each slot.
  void FreeUnusedLevel1();
  // Sorts the first sortedFront nodes: followers first, then by the first
  // level-1 score (the rest follow in no order); *count gets the number
  // with followers.
  void GetSortedOnLevel1DummyNodesWithFollowers(uint32_t* count, uint32_t sortedFront);
  SlmDummyNode* At(uint32_t i) const { return static_cast<SlmDummyNode*>(m_nodes[i]); }

 protected:
  Error CreateDummyNode(DummyNode** out) override;
  void FreeDummyNode(DummyNode* node) override;

 private:
  void ClearBit(const DummyNode* node);
  transdict* m_dict = nullptr;
};

class Prefilter {
 public:
  Prefilter() = default;
  ~Prefilter() { Free(); }
  Prefilter(const Prefilter&) = delete;
  Prefilter& operator=(const Prefilter&) = delete;

  Error ConstructInit(OOCAllocator* alloc, StartList* list);
  Error InitContext(IContext* context);
  // The recognizer's scoring entries; costs missing from its cache are
  // computed with its CalculateDistance.
  Error RegisterDistCalcFuncs(const DistCalcFunc& dcf);
  Error InitNewUtterance();
  Error FrameDPacoust();
  Error ChangeBeamW(int32_t beam);
  void FreeUtterance();
  void FreeDp();
  void Free();

  bool HasCategories() const { return m_categories != nullptr; }
  uint32_t K() const { return m_k; }
  const PfCategory& Category(uint32_t c) const { return m_categories[c]; }
  int32_t TheoryLimit() const { return m_limit; }
  void SetTheoryLimit(int32_t v) { m_limit = v; }
  int32_t Accuracy() const { return m_accuracy; }
  const lextreenode* BestNode() const { return m_bestNode; }
  const lextreenode* SilenceNode() const { return m_silenceNode; }
  uint32_t SilenceBestRun() const { return m_silenceRun; }
  int16_t Threshold() const { return m_threshold; }
  int16_t BeamCap() const { return m_beamCap; }
  int16_t PreviousBest() const { return m_prevBest; }
  int32_t FrameCounter() const { return m_frame; }
  uint32_t LastReadyBoundary() const { return m_lastBoundary; }
  uint32_t PreviousTheoryCount() const { return m_prevCount; }
  // Theories of the heaps walked in the last frame (the categories not
  // among them).
  uint32_t VisitedCount() const { return m_visited; }
  uint32_t Prunings() const { return m_prunings; }
  // Level-1 and level-2 look-ahead bytes of the smeared table.
  uint8_t Level1(uint32_t rootChild, uint32_t c) const { return m_smeared[m_blockAt[rootChild] + c]; }
  uint8_t Level2(uint32_t rootChild, uint32_t child, uint32_t c) const {
    return m_smeared[m_blockAt[rootChild] + (child + 1) * m_k + c];
  }
  // The theory heap of an active node, null otherwise.
  static PfHeap* HeapOf(const lextreenode* node) {
    return (node->hmmId & kPfActiveBit) != 0 ? reinterpret_cast<PfHeap*>(node->children) : nullptr;
  }
  uint32_t ActiveHeaps() const;
  // Active states started before frame f (tests of the long-silence release).
  uint32_t StatesStartedBefore(uint32_t f) const;

 private:
  Error BuildSmearedLM();
  void FreeSmearedLM();
  Error ReadParams();
  lextreenode* ChildrenOf(const lextreenode* node) const;
  SlmWordList WordsOf(const lextreenode* node) const;
  uint32_t RootIndex(const lextreenode* rootChild) const {
    return static_cast<uint32_t>(rootChild - ChildrenOf(m_root));
  }
  int16_t Cost(uint32_t state) { return m_costs.Get(state); }
  int32_t Lm(uint32_t v) const { return static_cast<int32_t>((m_factor * v) >> 4); }

  Error TakeBlock(uint32_t words, void** out) const;
  void GiveBlock(void* block, uint32_t words) const;
  Error CreateTheoryHeap(lextreenode* node, PfHeap** out);
  void FreeTheoryHeap(PfHeap* heap);
  void FreeTheoryInTheoryHeap(PfHeap* heap, uint32_t i);
  Error AddTheoryToTheoryHeap(PfHeap* heap, int32_t s, int32_t e, PfTheory** out);
  Error ExtendToNode2(lextreenode* node, uint32_t key, uint32_t start, int32_t s, int32_t e);
  Error Put(PfHeap* heap);
  void FreeUsedTheoryHeaps();
  Error TreatWheel(bool final);
  Error WordEnds(PfHeap* heap, PfTheory* th);
  Error UpdateHeap(PfHeap* heap);
  Error ExpandTheory(PfHeap* heap, PfTheory* th, int16_t sLast, uint32_t startLast);
  Error PostCandidates(uint32_t t);
  void ReadyBoundary(uint32_t t);

  OOCAllocator* m_alloc = nullptr;
  mutable fastallo m_blocks{};
  bool m_blocksReady = false;
  IContext* m_context = nullptr;
  ParamDB* m_params = nullptr;
  DistCalcFunc m_dcf{};
  bool m_haveDcf = false;
  SlmStateCosts m_costs{};
  uint8_t m_level = kPfNoOptimisation;
  wheelex m_wheel{};
  uint32_t* m_buckets = nullptr;
  uint32_t m_bucketCapacity = 0;
  int16_t m_threshold = 0;
  int16_t m_prevBest = 0;
  uint32_t m_prevCount = 0;
  int32_t m_limit = 0, m_accuracy = 0, m_halfAccuracy = 0;
  int16_t* m_scores = nullptr;
  uint32_t m_scoreCapacity = 0;
  lextreenode* m_bestNode = nullptr;
  PrefilterLM* m_lm = nullptr;
  lextree* m_tree = nullptr;
  lextreenode* m_root = nullptr;
  hmmdict* m_dict = nullptr;
  transdict* m_transdict = nullptr;
  ICtxSlm* m_slm = nullptr;
  int32_t m_frame = -1;
  lextreenode* m_silenceNode = nullptr;
  StartList* m_list = nullptr;
  PfCategory* m_categories = nullptr;
  uint32_t m_k = 0;
  SlmDummyNodeManager* m_dummies = nullptr;
  int32_t m_lastBeam = -1;
  uint8_t* m_smeared = nullptr;
  uint32_t* m_blockAt = nullptr;
  uint32_t m_rootChildren = 0;
  // Parameters of the utterance.
  uint32_t m_spreadDistance = 0;
  int32_t m_spreadStep = 0;
  uint32_t m_factor = 0, m_lastFactor = 0xFFFFFFFFu;
  uint32_t m_longSilence = 0, m_startCheck = 0;
  int32_t m_clearPenalty = 0;
  uint32_t m_shortWord = 0;
  int32_t m_shortPenalty = 0, m_wordEndPenalty = 0;
  int32_t m_inNodeBeam = 0, m_candidateLimit = 0, m_silencePenalty = 0, m_startMargin = 0;
  int16_t m_beamCap = 0;
  int32_t m_minLookAhead = 0;
  uint8_t m_parity = 0;
  uint16_t m_shift = 0;
  uint16_t m_silenceState = 0;
  uint32_t m_silenceRun = 0;
  uint32_t m_lastBoundary = 0;
  uint32_t m_prevSilenceRun = 0, m_prevWordRun = 0;  // the runs of the previous frame's record
  // Working state of one frame.
  void** m_next = nullptr;   // first unwalked slot of the frame's input
  void** m_inEnd = nullptr;  // end of the frame's input
  void** m_outStart = nullptr;
  int32_t m_frameBest = kPfPruned;
  uint32_t m_counted = 0, m_visited = 0, m_nextCheck = 0;
  uint32_t m_prunings = 0;
};

}  // namespace orvex

#endif
