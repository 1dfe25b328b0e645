/*
 * Two views that rewrite arcs as states are fetched. The look-ahead view keeps a memo of state
 * weights, filled by a depth-first search over the source that runs on its own frame and arc
 * stacks, and reweighs each fetched arc from the memo entries at its two ends. The tree view
 * numbers nodes in the order they are first needed and keeps them in a hash table chained by
 * source state; a fetch turns arc targets into nodes. A tree id therefore means something only
 * after GetInitialStateId or an earlier fetch has handed it out.
 */
#include "fst/views/fst_lookahead.h"

#include <cstring>

#include "fst/fst_chain_hash.h"
#include "fst/fst_state.h"

namespace orvex {

namespace {

// Adds as unsigned 32-bit values, so a sum past the range wraps modulo 2^32.
FSTWeight AddWeights(FSTWeight a, FSTWeight b) {
  return static_cast<FSTWeight>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

constexpr uint32_t kTreeBuckets = 10;

}  // namespace

// ---- look-ahead

FSTLookAhead::FSTLookAhead(OOCAllocator* mem, OOCAllocator* heap, FST* source) : FSTView(mem, heap, source) {
  m_classId = FSTClassLookAhead;
  m_type = source->GetType();
  m_properties = source->GetProperties();
}

FSTLookAhead::~FSTLookAhead() {
  m_pHeap->Free(m_pMemo);
  m_pHeap->Free(m_pOnStack);
  m_pHeap->Free(m_pFrames);
  m_pHeap->Free(m_pArcs);
}

Error FSTLookAhead::Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTLookAhead** out) {
  return FSTView_Create(
      mem, out,
      [](FSTLookAhead* v) {
        uint32_t initial = FSTNoStateId;
        VX_TRY(v->m_pSource->GetInitialStateId(&initial));
        if (initial == FSTNoStateId) return kOk;
        VX_TRY(v->Cover(initial));
        // Preset to 0 so that nothing is subtracted from the initial state's arcs and the cost
        // moved forward stays on the path. Take an arc of weight 2 to a state whose only arc costs
        // 3 and ends in a tagged state: the view's arcs weigh 3 + 2 - 0 = 5 and 0 + 3 - 3 = 0,
        // still 5 in total.
        v->m_pMemo[initial] = 0;
        return kOk;
      },
      &heap, source);
}

// Makes memo and on-stack marks valid for ids 0 to state. FSTWeightInfinite stands for a weight
// not computed yet. m_memoSize moves last, so a failed allocation leaves the old range in force.
Error FSTLookAhead::Cover(uint32_t state) {
  if (state < m_memoSize) return kOk;
  // For this id, state + 1 would wrap to 0.
  if (state == UINT32_MAX) return err_GenerateErrorArg("state");
  uint32_t memoCapacity = m_memoCapacity;
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pMemo, &memoCapacity, state + 1));
  m_memoCapacity = memoCapacity;
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pOnStack, &m_onStackCapacity, m_memoCapacity));
  for (uint32_t s = m_memoSize; s <= state; ++s) m_pMemo[s] = FSTWeightInfinite;
  std::memset(m_pOnStack + m_memoSize, 0, state + 1 - m_memoSize);
  m_memoSize = state + 1;
  return kOk;
}

Error FSTLookAhead::IsTagged(uint32_t state, bool* tagged) {
  uint32_t flags = 0;
  VX_TRY(m_pSource->GetStateFlags(state, &flags));
  *tagged = (flags & FSTFlagStateIsTagged) != 0;
  return kOk;
}

// Copies the arcs, so the fetched state is given back before the search goes deeper. The caller
// must have covered state, because memo and marks are indexed unchecked.
Error FSTLookAhead::Push(uint32_t state) {
  FSTState* s = nullptr;
  VX_TRY(FSTFetchOrNone(m_pSource, state, FSTQueryAny, &s));
  const uint32_t n = s == nullptr ? 0 : s->nbrEpsilonArcs + s->nbrArcs;
  if (n == 0) {
    m_pMemo[state] = 0;
    return s == nullptr ? kOk : ReturnStateFn(s);
  }
  Error err = vx_EnsureCapacityOf(*m_pHeap, &m_pArcs, &m_arcCapacity, m_arcCount + n);
  if (!err) err = vx_EnsureCapacityOf(*m_pHeap, &m_pFrames, &m_frameCapacity, m_frameCount + 1);
  if (!err) {
    m_pFrames[m_frameCount++] = Frame{state, m_arcCount, n, 0, 0, false};
    for (uint32_t k = 0; k < n; ++k) {
      const FSTArc& a = k < s->nbrEpsilonArcs ? s->epsilonArcs[k] : s->arcs[k - s->nbrEpsilonArcs];
      m_pArcs[m_arcCount++] = PendingArc{a.target, a.weight};
    }
    m_pOnStack[state] = 1;
  }
  err_KeepFirst(err, ReturnStateFn(s));
  return err;
}

Error FSTLookAhead::GetLookAheadWeight(uint32_t state, FSTWeight* weight) {
  VX_TRY(Cover(state));
  bool tagged = false;
  VX_TRY(IsTagged(state, &tagged));
  if (tagged) m_pMemo[state] = 0;
  if (m_pMemo[state] == FSTWeightInfinite) {
    m_frameCount = 0;
    m_arcCount = 0;
    Error err = Push(state);
    while (!err && m_frameCount != 0) {
      Frame& f = m_pFrames[m_frameCount - 1];
      // A frame without a candidate, all its arcs having led back into the search path, settles at
      // 0.
      if (f.next == f.arcs) {
        // Every arc is settled: so is the state.
        m_pMemo[f.state] = f.any ? f.best : 0;
        m_pOnStack[f.state] = 0;
        m_arcCount = f.firstArc;
        --m_frameCount;
        continue;
      }
      const PendingArc a = m_pArcs[f.firstArc + f.next];
      // The arc's own weight is the whole cost for a loop and for a tagged target, whose
      // look-ahead weight is 0.
      bool candidate = true;
      FSTWeight c = a.weight;
      if (a.target != f.state) {
        err = Cover(a.target);
        bool t = false;
        if (!err) err = IsTagged(a.target, &t);
        if (err) break;
        if (!t) {
          if (m_pMemo[a.target] == FSTWeightInfinite) {
            if (m_pOnStack[a.target] == 0) {
              // Settle the target first; this arc is taken up again after.
              err = Push(a.target);
              // Push may have moved m_pFrames, so f must not be used again before the loop
              // refetches the top frame. f.next has not advanced, so this arc is read a second
              // time, now with its target in the memo.
              continue;
            }
            candidate = false;  // a cycle back into the search path
          } else {
            c = AddWeights(m_pMemo[a.target], a.weight);
          }
        }
      }
      ++f.next;
      // With an arc of weight 4 to a tagged state and one of weight 1 to a state of weight 2, best
      // goes from 4 to 1 + 2 = 3. The view's arcs then weigh 0 + 4 - 3 = 1 and 2 + 1 - 3 = 0.
      if (candidate && (!f.any || c < f.best)) {
        f.best = c;
        f.any = true;
      }
    }
    if (err) {
      // Marks left set would make a later search take these states for cycles. Weights already
      // settled stay in the memo.
      for (uint32_t k = 0; k < m_frameCount; ++k) m_pOnStack[m_pFrames[k].state] = 0;
      m_frameCount = 0;
      m_arcCount = 0;
      return err;
    }
  }
  *weight = m_pMemo[state];
  return kOk;
}

Error FSTLookAhead::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  FSTWeight w = 0;
  if (id < m_memoSize && m_pMemo[id] != FSTWeightInfinite) w = m_pMemo[id];
  else VX_TRY(GetLookAheadWeight(id, &w));
  FSTState* s = nullptr;
  VX_TRY(FetchWritable(id, query, &s));
  if (s == nullptr) return kOk;
  Error err;
  for (uint32_t k = 0; k < s->nbrEpsilonArcs + s->nbrArcs && !err; ++k) {
    FSTArc& a = k < s->nbrEpsilonArcs ? s->epsilonArcs[k] : s->arcs[k - s->nbrEpsilonArcs];
    FSTWeight la = 0;
    err = GetLookAheadWeight(a.target, &la);
    // In unsigned arithmetic an intermediate sum that wraps does no harm as long as the final
    // weight fits.
    a.weight = static_cast<FSTWeight>(static_cast<uint32_t>(la) + static_cast<uint32_t>(a.weight) -
                                      static_cast<uint32_t>(w));
  }
  if (err) {
    err_KeepFirst(err, ReturnStateFn(s));
    return err;
  }
  *state = s;
  return kOk;
}

// ---- to-tree

FSTToTree::FSTToTree(OOCAllocator* mem, OOCAllocator* heap, FST* source, uint32_t options)
    : FSTView(mem, heap, source), m_options(options) {
  m_classId = FSTClassToTree;
  m_type = source->GetType();
  m_properties = source->GetProperties();
}

FSTToTree::~FSTToTree() {
  m_pHeap->Free(m_pHeads);
  m_pHeap->Free(m_pNodes);
}

Error FSTToTree::Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, uint32_t options, FSTToTree** out) {
  return FSTView_Create(
      mem, out,
      [](FSTToTree* v) {
        VX_TRY(FSTChainHeads(*v->m_pHeap, kTreeBuckets, &v->m_pHeads, &v->m_bucketCapacity));
        // Must be nonzero before the first lookup, which takes source % m_buckets.
        v->m_buckets = kTreeBuckets;
        return kOk;
      },
      &heap, source, options);
}

// A shared node matches whatever parent is asked for. The node made by GetInitialStateId has no
// parent, so arcs back to the initial source state lead to that node instead of unfolding a new
// copy.
uint32_t FSTToTree::FindNode(uint32_t source, uint32_t parent) const {
  for (uint32_t e = m_pHeads[source % m_buckets]; e != FSTNoStateId; e = m_pNodes[e].next) {
    const Node& n = m_pNodes[e];
    if (n.source == source && (parent == FSTNoStateId || n.parent == FSTNoStateId || n.parent == parent)) return e;
  }
  return FSTNoStateId;
}

Error FSTToTree::AddNode(uint32_t source, uint32_t parent, uint32_t* id) {
  // Keeps ids below FSTNoStateId, which also marks the end of a chain.
  if (m_nodeCount == FSTNoStateId - 1) return err_GenerateErrorLimit("FSTToTree states");
  VX_TRY(FSTChainGrow(*m_pHeap, m_pNodes, m_nodeCount, &m_pHeads, &m_bucketCapacity, &m_buckets,
                      [](const Node& n) { return n.source; }));
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pNodes, &m_nodeCapacity, m_nodeCount + 1));
  // Computed after the growth step, which can change m_buckets.
  const uint32_t b = source % m_buckets;
  m_pNodes[m_nodeCount] = Node{m_pHeads[b], parent, source};
  m_pHeads[b] = m_nodeCount;
  *id = m_nodeCount++;
  return kOk;
}

Error FSTToTree::GetInitialStateId(uint32_t* id) {
  uint32_t initial = FSTNoStateId;
  VX_TRY(m_pSource->GetInitialStateId(&initial));
  *id = FSTNoStateId;
  if (initial == FSTNoStateId) return kOk;
  *id = FindNode(initial, FSTNoStateId);
  if (*id != FSTNoStateId) return kOk;
  return AddNode(initial, FSTNoStateId, id);
}

Error FSTToTree::GetStateFlags(uint32_t id, uint32_t* flags) {
  if (id >= m_nodeCount) return err_GenerateErrorArg("id");
  return m_pSource->GetStateFlags(m_pNodes[id].source, flags);
}

Error FSTToTree::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  if (id >= m_nodeCount) return err_GenerateErrorArg("id");
  return m_pSource->GetFinalStateWeight(m_pNodes[id].source, weight);
}

// Ids handed out before are void. Until GetInitialStateId adds a node again, FetchState yields no
// state.
Error FSTToTree::Reset() {
  for (uint32_t b = 0; b < m_buckets; ++b) m_pHeads[b] = FSTNoStateId;
  m_pHeap->Free(m_pNodes);
  m_pNodes = nullptr;
  m_nodeCount = m_nodeCapacity = 0;
  return kOk;
}

// Looks for an existing node first, so fetching a state again gives the same ids. If tree state 4
// has two arcs to source state 7, both get one node with parent 4; an arc to 7 from tree state 5
// gets another, unless 7 is shared.
Error FSTToTree::TreeTarget(uint32_t v, uint32_t ownSource, uint32_t target, uint32_t* out) {
  // A loop kept by the options stays on this very tree state.
  if ((m_options & FSTToTreeKeepLoops) != 0 && target == ownSource) {
    *out = v;
    return kOk;
  }
  *out = FindNode(target, v);
  if (*out != FSTNoStateId) return kOk;
  // A parent of none makes the node shared, and the lookup below then accepts any node of target.
  // FSTToTreeShareFinal takes precedence over the leaves option and needs no fetch to count arcs.
  uint32_t parent = v;
  if ((m_options & (FSTToTreeShareFinal | FSTToTreeShareFinalLeaves)) != 0) {
    uint32_t flags = 0;
    VX_TRY(m_pSource->GetStateFlags(target, &flags));
    if ((flags & FSTFlagStateIsFinal) != 0) {
      if ((m_options & FSTToTreeShareFinal) != 0) {
        parent = FSTNoStateId;
      } else {
        FSTState* t = nullptr;
        VX_TRY(FSTFetchOrNone(m_pSource, target, FSTQueryFinal, &t));
        if (t != nullptr) {
          if (t->nbrEpsilonArcs + t->nbrArcs == 0) parent = FSTNoStateId;
          VX_TRY(ReturnStateFn(t));
        }
      }
    }
  }
  *out = FindNode(target, parent);
  if (*out != FSTNoStateId) return kOk;
  return AddNode(target, parent, out);
}

Error FSTToTree::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  if (id >= m_nodeCount) return kOk;
  // Copied out because AddNode can move m_pNodes during the loop.
  const uint32_t source = m_pNodes[id].source;
  FSTState* s = nullptr;
  VX_TRY(FetchWritable(source, query, &s));
  if (s == nullptr) return kOk;
  Error err;
  for (uint32_t k = 0; k < s->nbrEpsilonArcs + s->nbrArcs && !err; ++k) {
    FSTArc& a = k < s->nbrEpsilonArcs ? s->epsilonArcs[k] : s->arcs[k - s->nbrEpsilonArcs];
    // The old target is passed by value, so the result may overwrite it. Nodes added before an
    // error stay and are found by the next fetch.
    err = TreeTarget(id, source, a.target, &a.target);
  }
  if (err) {
    err_KeepFirst(err, ReturnStateFn(s));
    return err;
  }
  // The state was fetched under its source id, but callers know it by its tree id.
  s->stateId = id;
  *state = s;
  return kOk;
}

FSTMemoryInfo FSTToTree::GetMemoryInfo() {
  return FSTMemoryInfo{static_cast<uint32_t>(sizeof(FSTToTree) + sizeof(uint32_t) * m_bucketCapacity +
                                             sizeof(Node) * m_nodeCapacity),
                       SourceMemory()};
}

}  // namespace orvex
