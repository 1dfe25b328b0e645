/*
 * Runs a Viterbi beam search over a tree of HMMs, one frame per Process call. A ring of node
 * pointers lists the active nodes: a frame consumes its input from the front and appends survivors
 * and newly entered nodes behind it, and that output is the next frame's input. While a node is
 * active, its record of state scores takes the place of its child pointer. InitNewUtterance seeds
 * the ring with the root before the first frame; CleanUp empties it and restores the tree. A score
 * threshold bounds the beam, and histogram pruning tightens it when the output grows towards
 * m_curMax.
 */
#include "decoder/tree/tree_dp.h"

#include <cstddef>
#include <cstring>

#include "acmod/hmmdict.h"
#include "context/tree/ictx_tree.h"
#include "decoder/tree/tree_blocks.h"
#include "decoder/tree/tree_histogram.h"
#include "interfaces/icontext.h"
#include "platform/containers/element_array.h"
#include "platform/param/config.h"

namespace orvex {

namespace {

// Output counts at which a frame's growth is examined: first at kCheckStart nodes, then kCheckStep
// further on, or at kCheckStart again when a check ends with fewer than kCheckFewProduced.
constexpr uint32_t kCheckStart = 300;
constexpr uint32_t kCheckStep = 200;
constexpr uint32_t kCheckFewProduced = 100;
constexpr int16_t kThresholdStep = 100;
constexpr const char* kMsgNoHmm = "A tree node names no HMM of the dictionary";

// last is the state count minus 1, so 3 states need 2 * (2 + 1) = 6 bytes of scores behind the
// header.
uint32_t RecordBytes(uint32_t last) { return static_cast<uint32_t>(offsetof(TreeDpNode, score)) + 2 * (last + 1); }
uint32_t RecordWords(uint32_t last) { return TreeBlockWords(RecordBytes(last)); }

int16_t Clamp16(int32_t v) { return v > INT16_MAX ? INT16_MAX : (v < INT16_MIN ? INT16_MIN : static_cast<int16_t>(v)); }

// The lowest score of the record's states.
int16_t NodeScore(const TreeDpNode* r) {
  int16_t m = kPrunedCost;
  // States above highest hold kPrunedCost and cannot lower the result, so they are not visited.
  for (uint32_t i = 0; i <= r->highest; ++i)
    if (r->score[i] < m) m = r->score[i];
  return m;
}

}  // namespace

Error TreeDp::Create(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                     IContext* context, const DistCalcFunc* dcf, ElementArray* frames, TreeDp** out) {
  return OOC_CreateObject(
      mem, out, [&](TreeDp* d) { return d->Init(context, dcf, frames); }, &own, smallBlocks, audioType);
}

TreeDp::~TreeDp() {
  // Has to come before the ring is cleared, because CleanUp finds the active nodes through it.
  if (m_pTree != nullptr) (void)CleanUp();
  if (m_wheel.start != nullptr) wheelex_Clear(&m_wheel);
  m_pAlloc->Free(m_buckets);
  m_pAlloc->Free(m_scores);
}

Error TreeDp::Init(IContext* context, const DistCalcFunc* dcf, ElementArray* frames) {
  if (context == nullptr) return err_GenerateErrorArg("context");
  // A context that lends no tree-context interface is refused first.
  m_pCtx = static_cast<ICtxTree*>(context->GetDpInterface());
  if (m_pCtx == nullptr) return err_GenerateErrorInternal();
  if (m_pSmallBlocks == nullptr) return err_GenerateErrorArg("smallBlocks");
  VX_TRY(InitBase(context, nullptr, dcf, frames));
  m_pTree = m_pCtx->BorrowTdTree();
  m_pDict = m_pCtx->BorrowHmmDict();
  if (m_pTree == nullptr || m_pDict == nullptr) {
    // With a null tree pointer the destructor skips CleanUp.
    m_pTree = nullptr;
    return err_GenerateErrorInternal();
  }
  // The top three levels of the tree.
  const tdnode* root = m_pTree->Root();
  uint32_t top = 1 + root->ChildCount();
  for (uint32_t i = 0; i < root->ChildCount(); ++i) top += root->children[i].ChildCount();
  // A root with 40 children of 5 children each gives 1 + 40 + 200 = 241; a small tree gets 100.
  m_nodeBudget = top > 100 ? static_cast<int32_t>(top) : 100;
  m_beamWidth = kTreeDefaultBeamWidth;
  m_accuracy = kTreeDefaultAccuracy;
  VX_TRY(ChangeBeamW(m_beamWidth));
  wheelex_Init(&m_wheel, m_pAlloc);
  void** w = nullptr;
  void** r = nullptr;
  VX_TRY(wheelex_ExtendNodeWheel(&m_wheel, &w, &r));
  VX_TRY(m_pAlloc->CallocArray(kTreeScoreArrayStart, &m_scores));
  m_scoreCapacity = kTreeScoreArrayStart;
  return kOk;
}

Error TreeDp::ChangeBeamW(int32_t width) {
  return HistogramChangeBeam(*m_pAlloc, width, m_beamExtra, kTreeMaxBuckets, &m_buckets, &m_bucketCapacity,
                             &m_beamRange);
}

const HmmEntry* TreeDp::EntryOf(const tdnode* node) const {
  return TreeHmmEntry(*m_pDict, node->hmmId);
}

// Moves the child-pointer word into the new record and puts the record's address in its place,
// with only state 0 alive. The node must be inactive, or the address of its old record would be
// saved as its children. On an error the node is unchanged, as the block is taken before anything
// is written.
Error TreeDp::Activate(tdnode* node, int16_t score0, TreeDpNode** out) {
  const HmmEntry* e = EntryOf(node);
  if (e == nullptr) return err_GenerateErrorData(kMsgNoHmm);
  const uint32_t last = e->stateCount - 1u;
  const uint32_t words = RecordWords(last);
  void* block = nullptr;
  VX_TRY(TreeBlockTake(*m_pSmallBlocks, *m_pAlloc, words, &block));
  TreeDpNode* r = static_cast<TreeDpNode*>(block);
  std::memcpy(&r->saved, &node->children, sizeof r->saved);
  r->highest = 0;
  r->last = static_cast<uint8_t>(last);
  r->score[0] = score0;
  for (uint32_t i = 1; i <= last; ++i) r->score[i] = kPrunedCost;
  node->children = reinterpret_cast<tdnode*>(r);
  node->count = static_cast<uint16_t>(node->count | kTreeActiveBit);
  *out = r;
  return kOk;
}

// Undoes Activate and does nothing for an inactive node. The block goes back under the size
// computed from last, which therefore must not change while the record lives.
void TreeDp::Deactivate(tdnode* node) {
  TreeDpNode* r = RecordOf(node);
  if (r == nullptr) return;
  std::memcpy(&node->children, &r->saved, sizeof r->saved);
  node->count = static_cast<uint16_t>(node->count & ~kTreeActiveBit);
  TreeBlockGive(*m_pSmallBlocks, *m_pAlloc, r, RecordWords(r->last));
}

// Appends node to this frame's output. The caller's next and end may be moved to a new ring
// layout, so slot pointers held elsewhere are stale after a call.
Error TreeDp::Put(tdnode* node, void*** next, void*** end) {
  *m_wheel.write = node;
  m_wheel.write = wheelex_Next(&m_wheel, m_wheel.write);
  ++m_produced;
  if (m_wheel.write != *next) return kOk;
  // Full: the ring is re-laid out from the first unprocessed slot, so the
  // unprocessed input comes first and this frame's output after it.
  const uint32_t size = wheelex_Size(&m_wheel);
  // The modulo handles input that wraps round: with 8 slots, next at 6 and end at 2, (2 - 6 + 8) %
  // 8 = 4 nodes are pending.
  const uint32_t pending = static_cast<uint32_t>((*end - *next + static_cast<ptrdiff_t>(size)) % size);
  void** w = m_wheel.write;
  void** r = *next;
  VX_TRY(wheelex_ExtendNodeWheel(&m_wheel, &w, &r));
  m_wheel.read = r;
  m_wheel.write = w;
  *next = r;
  *end = r + pending;
  m_frameStart = *end;
  return kOk;
}

Error TreeDp::InitNewUtterance(uint32_t startFrame) {
  // Nodes left from an earlier utterance still hold records; the root must be inactive before it
  // is activated again.
  if (m_wheel.read != m_wheel.write) VX_TRY(CleanUp());
  VX_TRY(DpBase::InitNewUtterance(startFrame));
  IConfig* config = m_pContext->CastToIConfig();
  if (config == nullptr) return err_GenerateErrorInternal();
  uint32_t v = 0;
  VX_TRY(config->GetParam(kTreeParamAccuracy, &v));
  m_accuracy = static_cast<int32_t>(v);
  VX_TRY(config->GetParam(kTreeParamBeamWidth, &v));
  if (static_cast<int32_t>(v) != m_beamWidth) {
    VX_TRY(ChangeBeamW(static_cast<int32_t>(v)));
    // Stored only after the change succeeded, so a failed one is tried again at the next
    // utterance.
    m_beamWidth = static_cast<int32_t>(v);
  }
  tdnode* root = m_pTree->Root();
  TreeDpNode* r = nullptr;
  VX_TRY(Activate(root, 0, &r));
  m_wheel.read = m_wheel.write = m_wheel.start;
  *m_wheel.write = root;
  m_wheel.write = wheelex_Next(&m_wheel, m_wheel.write);
  // Equal read and write pointers mean an empty ring, so a ring that the root alone fills has to
  // grow.
  if (m_wheel.write == m_wheel.read) {
    void** w = m_wheel.write;
    void** rd = m_wheel.read;
    const Error e = wheelex_ExtendNodeWheel(&m_wheel, &w, &rd);
    if (e != kOk) {
      Deactivate(root);
      m_wheel.write = m_wheel.read;
      return e;
    }
    m_wheel.read = rd;
    m_wheel.write = w;
  }
  *m_wheel.write = nullptr;
  m_threshold = m_beamRange;
  m_trailingSilence = 0;
  m_curMax = m_accuracy;
  m_bestNode = root;
  m_frameOffset = 0;
  m_cumOffset = 0;
  m_keptScores = 0;
  return kOk;
}

// Extrapolates the frame's final output from the share of input consumed: 400 nodes produced after
// 100 of 500 inputs project to 2000. Pruning starts once the projection reaches m_curMax, before
// the output itself does.
Error TreeDp::PruningCheck() {
  if (m_produced < m_nextCheck) return kOk;
  const uint64_t projection =
      m_consumed == 0 ? m_produced : uint64_t{m_produced} * m_startCount / m_consumed;
  if (projection >= static_cast<uint64_t>(m_curMax)) VX_TRY(RePrune(m_frameBest));
  uint32_t check = m_produced < kCheckFewProduced ? kCheckStart : m_produced + kCheckStep;
  // The cap ensures that the output cannot pass m_curMax without a check.
  if (check > static_cast<uint32_t>(m_curMax)) check = static_cast<uint32_t>(m_curMax);
  m_nextCheck = check;
  return kOk;
}

// Lowers the threshold by a histogram of the output's scores and drops the nodes at or above it.
// The new threshold also holds for the rest of the frame.
Error TreeDp::RePrune(int16_t best) {
  const uint32_t n = m_produced;
  const uint64_t projection = m_consumed == 0 ? n : uint64_t{n} * m_startCount / m_consumed;
  bool halving = false;
  const uint32_t target = HistogramTarget(n, static_cast<uint32_t>(m_curMax),
                                          projection > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(projection),
                                          &halving);
  if (n > m_scoreCapacity) {
    // Grown by the arrays' rule, so a frame whose output keeps rising
    // between checks does not reallocate at every check.
    const uint32_t capacity = vx_GrowCapacity(m_scoreCapacity, n);
    VX_TRY(m_pAlloc->ReallocArray(&m_scores, capacity));
    m_scoreCapacity = capacity;
  }
  // The kept scores stand for the first nodes of this frame's output.
  uint32_t i = 0;
  for (void** p = m_frameStart; p != m_wheel.write; p = wheelex_Next(&m_wheel, p), ++i) {
    if (i >= m_keptScores) m_scores[i] = NodeScore(RecordOf(static_cast<tdnode*>(*p)));
  }
  const int16_t thr = HistogramThreshold(m_scores, i, best, m_threshold, target, m_buckets, m_bucketCapacity);
  m_threshold = thr;
  ++m_prunings;
  // Compact the output and its scores in the same order.
  void** w = m_frameStart;
  uint32_t kept = 0;
  i = 0;
  for (void** p = m_frameStart; p != m_wheel.write; p = wheelex_Next(&m_wheel, p), ++i) {
    tdnode* node = static_cast<tdnode*>(*p);
    if (m_scores[i] >= thr) {
      Deactivate(node);
      continue;
    }
    *w = node;
    w = wheelex_Next(&m_wheel, w);
    m_scores[kept++] = m_scores[i];
  }
  m_wheel.write = w;
  m_produced = kept;
  // Without halving, the scores are dropped if the survivors exceed the target by no more than
  // about 5 percent: for a target of 1900, 2000 survivors drop them and 2001 keep them. Dropped
  // scores are computed afresh at the next pruning.
  m_keptScores = (!halving && uint64_t{kept} * 19 <= uint64_t{target} * 20) ? 0 : kept;
  return kOk;
}

Error TreeDp::Process() {
  if (!HasFrameLeft()) return kOk;
  const uint32_t frameIndex = m_startFrame + m_framesProcessed;
  const int16_t f = m_frameOffset;
  m_cumOffset += f;
  const uint8_t* frame = static_cast<const uint8_t*>(m_pFrames->ItemN(frameIndex));
  const int32_t dim = GetVectorDim();
  // The flag is the byte at offset dim of the item; a null frame or an item too short to hold it
  // counts as 1.
  const uint8_t flag =
      frame != nullptr && dim >= 0 && static_cast<uint32_t>(dim) < m_pFrames->ItemSize() ? frame[dim] : 1;
  // While the flag is 0 and the root is the best node, the node budget caps the search. The first
  // other frame restores the full maximum and opens the beam at once.
  if (flag == 0 && m_bestNode == m_pTree->Root()) {
    m_curMax = m_nodeBudget < m_accuracy ? m_nodeBudget : m_accuracy;
  } else if (m_curMax == m_nodeBudget) {
    m_curMax = m_accuracy;
    m_threshold = m_beamRange;
  }
  m_pCache = m_dcf.GetpCachedDistances(m_dcf.distObject);
  // A threshold cut by pruning recovers by 100 a frame up to the beam range: after a cut to 400
  // the next frames start at 500, then 600.
  m_threshold = Clamp16(int32_t{m_threshold} + kThresholdStep);
  if (m_threshold > m_beamRange) m_threshold = m_beamRange;
  m_keptScores = 0;
  m_produced = 0;
  m_consumed = 0;
  m_frameBest = kPrunedCost;
  m_nextCheck = static_cast<uint32_t>(m_curMax) < kCheckStart ? static_cast<uint32_t>(m_curMax) : kCheckStart;
  m_startCount = wheelex_NumberOfItems(&m_wheel);
  void** next = m_wheel.read;
  void** end = m_wheel.write;
  m_frameStart = end;
  while (next != end) {
    tdnode* node = static_cast<tdnode*>(*next);
    next = wheelex_Next(&m_wheel, next);
    ++m_consumed;
    TreeDpNode* r = RecordOf(node);
    const HmmEntry* hmm = EntryOf(node);
    const uint32_t h = r->highest, last = r->last;
    bool kept = false;
    // a. Into the children, from the last state's score before this frame.
    const uint32_t nc = node->ChildCount();
    // A path can leave the node only from a living last state. This step comes first because the
    // steps below overwrite that state's score.
    if (h == last && nc > 0) {
      // The children come from the record, as the node's own pointer word now holds the record's
      // address.
      tdnode* children = r->saved.children;
      for (uint32_t k = 0; k < nc; ++k) {
        tdnode* c = &children[k];
        const HmmEntry* ce = EntryOf(c);
        if (ce == nullptr) return err_GenerateErrorData(kMsgNoHmm);
        // Computed in 32 bits and narrowed only once below the threshold: a score of 240, an
        // offset of 30 and a cost of 55 give 265.
        const int32_t e = int32_t{r->score[last]} - f + Cost(ce->states[0]);
        if (e >= m_threshold) continue;
        if (e < m_frameBest) {
          m_frameBest = static_cast<int16_t>(e);
          m_bestNode = c;
        }
        TreeDpNode* cr = RecordOf(c);
        if (cr != nullptr) {
          // Descendants precede their ancestors in the ring, so an active child has already been
          // updated for this frame and its score can be compared directly with e.
          if (e < cr->score[0]) cr->score[0] = static_cast<int16_t>(e);
          continue;
        }
        VX_TRY(Activate(c, static_cast<int16_t>(e), &cr));
        VX_TRY(Put(c, &next, &end));
        VX_TRY(PruningCheck());
      }
    }
    int16_t nodeBest = kPrunedCost;
    // b. Into the next state.
    if (h < last) {
      // State h + 1 was not alive, so the step from h is the only way into it. State h still has
      // its previous score here.
      const int32_t s = int32_t{r->score[h]} - f + Cost(hmm->states[h + 1]);
      if (s < m_threshold) {
        r->score[h + 1] = static_cast<int16_t>(s);
        r->highest = static_cast<uint8_t>(h + 1);
        kept = true;
        nodeBest = static_cast<int16_t>(s);
      }
    }
    // c. The states from the highest down to 1, on the previous scores.
    for (uint32_t i = h; i >= 1; --i) {
      const int16_t from = r->score[i - 1] < r->score[i] ? r->score[i - 1] : r->score[i];
      const int32_t s = int32_t{from} - f + Cost(hmm->states[i]);
      if (s < m_threshold) {
        r->score[i] = static_cast<int16_t>(s);
        // The first survivor from the top becomes the new highest state.
        if (!kept) {
          kept = true;
          r->highest = static_cast<uint8_t>(i);
        }
        if (s < nodeBest) nodeBest = static_cast<int16_t>(s);
      } else {
        r->score[i] = kPrunedCost;
      }
    }
    // d. State 0.
    const int32_t s0 = int32_t{r->score[0]} - f + Cost(hmm->states[0]);
    if (s0 < m_threshold) {
      r->score[0] = static_cast<int16_t>(s0);
      if (!kept) {
        kept = true;
        r->highest = 0;
      }
      if (s0 < nodeBest) nodeBest = static_cast<int16_t>(s0);
    } else if (kept) {
      r->score[0] = kPrunedCost;
    }
    if (!kept) {
      Deactivate(node);
      continue;
    }
    // The node goes in after its children, which keeps descendants first for the next frame. Until
    // now it was not in the output, so a pruning during the child loop could not free its record.
    VX_TRY(Put(node, &next, &end));
    // e. The best of the frame.
    if (nodeBest < m_frameBest) {
      m_frameBest = nodeBest;
      m_bestNode = node;
    }
    VX_TRY(PruningCheck());
  }
  // The consumed input slots are released and this frame's output becomes the input of the next.
  m_wheel.read = m_frameStart;
  m_frameOffset = m_frameBest;
  VX_TRY(UpdateGarbageArrays(frameIndex, static_cast<uint32_t>(static_cast<uint16_t>(f))));
  // Counts consecutive frames whose best node is a leaf; one frame with another best node starts
  // the count again.
  if (m_bestNode != nullptr && m_bestNode->ChildCount() == 0) {
    ++m_trailingSilence;
  } else {
    m_trailingSilence = 0;
  }
  ++m_framesProcessed;
  return kOk;
}

// Between frames the slots from read to write hold the active nodes, so this walk restores the
// whole tree and leaves the ring empty.
Error TreeDp::CleanUp() {
  for (void** p = m_wheel.read; p != m_wheel.write; p = wheelex_Next(&m_wheel, p))
    Deactivate(static_cast<tdnode*>(*p));
  m_wheel.read = m_wheel.write;
  return kOk;
}

}  // namespace orvex
