// The decoder of lexical-tree contexts: a frame-synchronous token-passing
// search over the context's pronunciation prefix tree (lextree) under its
// word grammar (fsm). Every active tree node carries a theory heap: one
// theory per grammar history (the grammar node of the last word), each with
// the Viterbi scores of the node's HMM states. Theories that finish a word
// go through dummy nodes, one per grammar node that may emit the word after
// the history, and from there re-enter the tree for the next word; an
// on-the-fly grammar look-ahead restricts re-entry to the tree branches that
// lead to words the grammar allows next. Word ends are recorded in a
// backtrace store.
//
// The decoder makes no result itself. After EndUtterance a second-pass
// builder reads the backtrace store (units of LexTreeBtPayload), the dummy
// nodes (their level-2 lists, the word ends of the last frame and those
// carried through the final pause) and the grammar graph. A unit's
// predecessor chain leads back to unit 0 ({kFsmInvalidId, 0}); a level-2
// entry's payload is the unit of the re-entry that began its word and its
// key the grammar node before it (see decoder/tree/dummy_nodes.h).
//
// While a node is active its child-pointer word holds its heap and bit 15 of
// its HMM id is set; dummy nodes set bit 30 of their grammar nodes. Both are
// restored at EndUtterance, so the context serves one running utterance at
// a time.
//
// Scores are 16-bit costs, lower is better, normalised per frame by the
// previous frame's best score (the frame offset); the cumulative offset
// restores absolute scores.
#ifndef ORVEX_DECODER_TREE_LEXTREE_DP_H
#define ORVEX_DECODER_TREE_LEXTREE_DP_H

#include <cstdint>

#include "context/tree/lextree.h"
#include "decoder/dp_base.h"
#include "decoder/tree/backtrace.h"
#include "decoder/tree/dummy_nodes.h"
#include "decoder/tree/tree_dp.h"

namespace orvex {

class ICtxLexTree;
class fsm;
class hmmdict;
struct HmmEntry;
struct LexTreeWordEnd;
struct fsmnode;

// Context parameters of the lexical-tree decoder (defaults are the context's).
constexpr uint32_t kLexParamMaxExits = 0x154D5443u;
constexpr uint32_t kLexParamWordPenalty = 0x17DFE9B0u;
constexpr uint32_t kLexParamUnlimited = 0x207653A5u;
constexpr uint32_t kLexParamEvenPercent = 0x207653A6u;
constexpr uint32_t kLexParamOddPercent = 0x207653A7u;
constexpr uint32_t kLexParamOddCap = 0x207653A8u;
constexpr uint32_t kLexParamEvenCap = 0x207653A9u;
constexpr uint32_t kLexParamMinCap = 0x207653AAu;
constexpr uint32_t kLexParamTheoriesPerHeap = 0x207653ABu;
constexpr uint32_t kLexParamNullBacktraces = 0x207653ACu;
constexpr uint32_t kLexParamHeapPruning = 0x207653ADu;
constexpr uint32_t kLexParamLookAheadDepth = 0x207653AEu;
// The history of a theory that has spoken no word yet.
constexpr uint32_t kLexNoHistory = 0xFFFFFFu;
// Largest theory heap.
constexpr uint32_t kLexMaxHeap = 200;
constexpr uint16_t kLexActiveBit = 0x8000;
constexpr uint16_t kLexChunkBytes = 1024;

// The payload of a backtrace unit: the grammar node and the normalised
// score of the frame in which the unit was made. 6 bytes, as stored.
struct LexTreeBtPayload {
  uint32_t node;
  int16_t score;
};
constexpr uint32_t kLexBtPayloadBytes = 6;
constexpr uint32_t kLexBtAlignment = 4;
// Reads the payload of a unit (from backtracemanager_GetBacktraceUnit).
LexTreeBtPayload LexTreeBtRead(const void* unit);

// Theory flags.
constexpr uint16_t kLexThParity = 0x1;
constexpr uint16_t kLexThWordEnd = 0x2;
constexpr uint16_t kLexThHasBits = 0x4;
constexpr uint16_t kLexThBitsDone = 0x8;
constexpr uint16_t kLexThGuided = 0x10;
constexpr uint16_t kLexThPending = 0x20;

// One grammar history at one tree node. The state scores follow the
// header, then (at btWords words from the start) the states' backtrace ids,
// then, with kLexThHasBits, one look-ahead bit per child of the node.
struct LexTreeTheory {
  uint8_t highest;
  uint8_t btWords;
  uint16_t flags;
  uint32_t history;
  uint32_t pendingBt;
  int16_t best;
  int16_t pendingScore;
  int16_t score[1];  // last + 1 entries

  uint32_t* Bt() { return reinterpret_cast<uint32_t*>(this) + btWords; }
};

// The theories of an active tree node.
struct LexTreeHeap {
  const HmmEntry* hmm;
  uint8_t last;      // states - 1
  uint8_t count;     // theories
  uint8_t capacity;  // of the theory-pointer array
  uint8_t depthParity;  // depth x 4 | parity of the frame it was put back
  LexTreeTheory** theories;
  lextreenode* savedChildren;  // the node's child-pointer word as it was
  lextreenode* node;
};

class LexTreeDp : public DpBase {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                      IContext* context, const DistCalcFunc* dcf, ElementArray* frames, LexTreeDp** out);
  LexTreeDp(OOCAllocator* own, fastallo* smallBlocks, IAudioType* audioType) : DpBase(own, smallBlocks, audioType) {}
  ~LexTreeDp() override;

  Error Process() override;
  Error InitNewUtterance(uint32_t startFrame) override;
  bool IsInTrailingSilence() override { return m_trailingSilence >= m_tsThreshold; }
  Error EndUtterance() override;

  // Gives the null nodes that the level-2 entries of node (score not above
  // limit) passed units of their own, linked behind the entry's unit; each
  // such entry then names the last null node and its unit. Builders call it
  // for the dummy nodes that end the utterance.
  Error CreateBackTraceForNullNodes(DummyNode* node, int16_t limit);

  // What the second-pass builders read after EndUtterance.
  ICtxLexTree* BorrowCtxLexTree() const { return m_pCtx; }
  backtracemanager* BorrowBacktrace() const { return m_bt; }
  FsmDummyNodeManager* BorrowDummyNodes() const { return m_dummies; }
  fsm* BorrowFsm() const { return m_pFsm; }
  lextree* BorrowLexTree() const { return m_pTree; }
  int32_t CumulativeOffset() const { return m_cumOffset; }
  int16_t WordPenalty() const { return m_wordPenalty; }
  int16_t Threshold() const { return m_threshold; }
  bool NullNodeBacktraces() const { return m_nullBacktraces != 0; }

  // What tests and benchmarks read.
  int16_t BeamRange() const { return m_beamRange; }
  int16_t FrameOffset() const { return m_frameOffset; }
  int32_t CurrentMaximum() const { return m_curMax; }
  int32_t NodeBudget() const { return m_nodeBudget; }
  uint32_t TrailingSilenceFrames() const { return m_trailingSilence; }
  const lextreenode* BestNode() const { return m_bestNode; }
  const lextreenode* SilenceBranch() const { return m_silence; }
  const wheelex& Wheel() const { return m_wheel; }
  // Theories produced and histogram prunings run, summed over the utterance.
  uint64_t TheoriesProduced() const { return m_sumProduced; }
  uint32_t Prunings() const { return m_prunings; }
  // The heap of an active node, null for an inactive one.
  static LexTreeHeap* HeapOf(const lextreenode* node) {
    return (node->hmmId & kLexActiveBit) != 0 ? reinterpret_cast<LexTreeHeap*>(node->children) : nullptr;
  }

 private:
  Error Init(IContext* context, const DistCalcFunc* dcf, ElementArray* frames);
  Error UpdateParameters(bool first);
  Error ChangeBeamW(int32_t width);
  Error Frame();

  // Nodes and their theories.
  const HmmEntry* EntryOf(const lextreenode* node) const;
  int16_t EnterCost(const HmmEntry* hmm) const;
  lextreenode* ChildrenOf(const lextreenode* node) const;
  uint32_t InfoOf(const lextreenode* node) const;
  static uint32_t DepthOf(const lextreenode* node);
  Error NewHeap(lextreenode* node, LexTreeHeap** out);
  void FreeHeap(LexTreeHeap* heap);
  Error NewTheory(const LexTreeHeap* heap, bool bits, LexTreeTheory** out);
  void FreeTheory(const LexTreeHeap* heap, LexTreeTheory* theory);
  uint32_t TheoryWords(const LexTreeHeap* heap, bool bits) const;
  bool WantBits(const LexTreeHeap* heap, uint32_t laIndex, bool guided) const;
  Error AddTheoryToHeap(LexTreeHeap* heap, int16_t score, int16_t before, bool bits, bool guided,
                        LexTreeTheory** out);
  // Appends a heap at the write position, growing the wheel when it meets
  // the first unprocessed slot.
  Error Put(LexTreeHeap* heap);
  void NoteBest(int16_t score, lextreenode* node);
  Error ExtendToNode(lextreenode* node, uint32_t history, int16_t e, int16_t before, uint32_t bt,
                     uint32_t laIndex, bool guided);
  Error ExtendFollowers(LexTreeHeap* heap, LexTreeTheory* t, int16_t scoreL, uint32_t btL);
  Error LookAhead(lextreenode* from, uint32_t history, int16_t score, uint32_t bt, uint8_t* bits);
  Error LookAheadFollower(lextreenode* from, uint32_t depth, uint32_t branch, const fsmnode* follower,
                          int16_t score, uint32_t bt, uint32_t history, uint8_t* bits, uint32_t level);
  Error UpdateHeap(LexTreeHeap* heap, bool* keep);
  void RestoreTree(lextreenode* node);

  // Between words.
  Error CreateDummyNodesForValidFSM(const lextreenode* node, const LexTreeTheory* t, bool* found);
  Error TreeExitToDummyNode();
  uint32_t GetSortedDummyNodesToExtend(int16_t* limit);
  Error ExtendDummyNodes();
  Error ReEnter(DummyNode* dn, int16_t entering, uint32_t bt);
  void ClearDummies();

  // Pruning.
  Error PruningCheck(bool final);
  Error RePrune(bool final, uint64_t projection);

  ICtxLexTree* m_pCtx = nullptr;
  lextree* m_pTree = nullptr;
  fsm* m_pFsm = nullptr;
  hmmdict* m_pDict = nullptr;
  const LexTreeWordEnd* m_ends = nullptr;
  uint32_t m_endCount = 0;
  fastallo m_nodes{};
  bool m_nodesLive = false;
  backtracemanager* m_bt = nullptr;
  FsmDummyNodeManager* m_dummies = nullptr;
  lextreenode* m_root = nullptr;
  lextreenode* m_silence = nullptr;
  int32_t m_accuracy = 0;
  uint32_t m_maxExits = 0;
  int16_t m_beamRange = 0;
  int16_t m_beamExtra = kTreeBeamExtra;
  int32_t m_beamWidth = 0;
  wheelex m_wheel{};
  uint32_t* m_buckets = nullptr;
  uint32_t m_bucketCapacity = 0;
  int16_t* m_scores = nullptr;
  uint32_t m_scoreCapacity = 0;
  int32_t m_cumOffset = 0;
  lextreenode* m_bestNode = nullptr;
  int16_t m_threshold = 0;
  int16_t m_frameOffset = 0;
  uint32_t m_prevActive = 0;
  int32_t m_curMax = 0;
  int32_t m_cappedMax = 0;
  int32_t m_nodeBudget = 100;
  uint8_t m_parity = 0;
  uint32_t m_nullBacktraces = 1;
  uint32_t m_trailingSilence = 0;
  uint16_t m_evenPercent = 90;
  uint16_t m_oddPercent = 60;
  uint16_t m_oddCap = 150;
  uint16_t m_evenCap = 30;
  uint16_t m_heapPruning = 100;
  uint16_t m_minCap = 30;
  uint16_t m_perHeap = 0;
  uint16_t m_lookAheadDepth = 20;
  int16_t m_wordPenalty = 0;
  uint32_t m_closureLimit = 0;
  uint32_t m_unlimited = 0;
  uint32_t m_rootChildren = 0;
  bool m_broken = false;    // a frame failed: the wheel no longer lists the heaps
  bool m_extended = false;  // an extension made or improved a theory
  // Working state of one frame.
  int16_t* m_pCache = nullptr;
  void** m_frameStart = nullptr;  // first slot of this frame's output
  void** m_next = nullptr;        // first unprocessed input slot
  void** m_end = nullptr;         // first slot behind the input
  uint32_t m_produced = 0;
  uint32_t m_consumed = 0;
  uint32_t m_nextCheck = 0;
  int16_t m_frameBest = kPrunedCost;
  uint64_t m_sumProduced = 0;
  uint32_t m_prunings = 0;
  uint32_t* m_nullIds = nullptr;  // room for the null nodes of one path
  uint32_t m_nullIdCap = 0;
};

}  // namespace orvex

#endif
