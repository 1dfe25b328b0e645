// The decoder of tree contexts: a frame-synchronous Viterbi search over the
// context's loop-free pronunciation prefix tree (tdtree), in which every path
// from the root to a leaf spells one complete term sequence. Each active node
// carries one score vector over its HMM's states; there is no grammar and no
// backtrace: at the end of the utterance the active leaves whose last state
// is reached are the complete hypotheses, which the result builder reads.
//
// While a node is active, its first word holds the address of its record
// (which keeps the saved word) and bit 15 of its count is set; CleanUp puts
// every active node back as it was.
//
// Scores are 16-bit costs normalised per frame by the previous frame's best
// score (the frame offset). Pruning: a beam from the best score, a maximum
// number of active nodes enforced during the frame by histogram pruning, and
// a lower maximum while the search sits in the root on frames flagged as
// silence. Children always precede their parents on the wheel, so a parent
// that reaches an active child's first state sees the child's score of the
// same frame.
#ifndef ORVEX_DECODER_TREE_TREE_DP_H
#define ORVEX_DECODER_TREE_TREE_DP_H

#include <cstdint>

#include "acmod/tdtree.h"
#include "decoder/dp_base.h"
#include "decoder/tree/backtrace.h"

namespace orvex {

class ICtxTree;

// The cost of a pruned state in the tree decoders.
constexpr int16_t kPrunedCost = 31743;
// Context parameters the tree decoders read.
constexpr uint32_t kTreeParamAccuracy = 0x154D5340u;
constexpr uint32_t kTreeParamBeamWidth = 0x17DF0963u;
constexpr int32_t kTreeDefaultBeamWidth = 2500;
constexpr int32_t kTreeDefaultAccuracy = 10000;
constexpr int16_t kTreeBeamExtra = 512;
constexpr uint32_t kTreeMaxBuckets = 10000;
constexpr uint32_t kTreeScoreArrayStart = 300;
constexpr uint16_t kTreeActiveBit = 0x8000;

// The record of an active node.
struct TreeDpNode {
  // The node's first word as it was: its child array or its leaf value.
  union {
    tdnode* children;
    int32_t value;
  } saved;
  uint8_t highest;
  uint8_t last;
  int16_t score[1];  // last + 1 entries
};

class TreeDp : public DpBase {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                      IContext* context, const DistCalcFunc* dcf, ElementArray* frames, TreeDp** out);
  TreeDp(OOCAllocator* own, fastallo* smallBlocks, IAudioType* audioType) : DpBase(own, smallBlocks, audioType) {}
  ~TreeDp() override;

  Error Process() override;
  Error InitNewUtterance(uint32_t startFrame) override;
  bool IsInTrailingSilence() override { return m_trailingSilence >= m_tsThreshold; }
  Error CleanUp() override;

  // What the result builder and tests read after the last frame.
  ICtxTree* BorrowCtxTree() const { return m_pCtx; }
  tdtree* BorrowTree() const { return m_pTree; }
  const wheelex& Wheel() const { return m_wheel; }
  int32_t CumulativeOffset() const { return m_cumOffset; }
  int16_t Threshold() const { return m_threshold; }
  int16_t BeamRange() const { return m_beamRange; }
  int32_t CurrentMaximum() const { return m_curMax; }
  int32_t NodeBudget() const { return m_nodeBudget; }
  uint32_t TrailingSilenceFrames() const { return m_trailingSilence; }
  const tdnode* BestNode() const { return m_bestNode; }
  int16_t FrameOffset() const { return m_frameOffset; }
  uint32_t Prunings() const { return m_prunings; }
  // The record of an active node, null for an inactive one.
  static TreeDpNode* RecordOf(const tdnode* node) {
    return (node->count & kTreeActiveBit) != 0 ? reinterpret_cast<TreeDpNode*>(node->children) : nullptr;
  }

 private:
  Error Init(IContext* context, const DistCalcFunc* dcf, ElementArray* frames);
  Error ChangeBeamW(int32_t width);
  Error Activate(tdnode* node, int16_t score0, TreeDpNode** out);
  void Deactivate(tdnode* node);
  // Appends a node at the write position, growing the wheel when it meets
  // the read position (*next, the first unprocessed slot; *end, the first
  // slot behind the frame's input).
  Error Put(tdnode* node, void*** next, void*** end);
  Error PruningCheck();
  Error RePrune(int16_t best);
  int16_t Cost(uint32_t stateId) const { return CachedCost(m_pCache, stateId); }
  const HmmEntry* EntryOf(const tdnode* node) const;

  ICtxTree* m_pCtx = nullptr;
  tdtree* m_pTree = nullptr;
  hmmdict* m_pDict = nullptr;
  wheelex m_wheel{};
  void** m_frameStart = nullptr;  // first slot of this frame's output
  int16_t m_threshold = 0;
  int16_t m_frameOffset = 0;
  int32_t m_curMax = 0;
  int32_t m_accuracy = kTreeDefaultAccuracy;
  int32_t m_nodeBudget = 100;
  uint32_t* m_buckets = nullptr;
  uint32_t m_bucketCapacity = 0;
  int16_t* m_scores = nullptr;
  uint32_t m_scoreCapacity = 0;
  uint32_t m_keptScores = 0;
  tdnode* m_bestNode = nullptr;
  int32_t m_cumOffset = 0;
  int16_t m_beamRange = 0;
  int16_t m_beamExtra = kTreeBeamExtra;
  int32_t m_beamWidth = kTreeDefaultBeamWidth;
  uint32_t m_trailingSilence = 0;
  // Working state of one frame.
  int16_t* m_pCache = nullptr;
  uint32_t m_produced = 0;
  uint32_t m_consumed = 0;
  uint32_t m_nextCheck = 0;
  uint32_t m_startCount = 0;
  int16_t m_frameBest = kPrunedCost;
  uint32_t m_prunings = 0;
};

}  // namespace orvex

#endif
