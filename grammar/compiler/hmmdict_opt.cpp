/*
 * Collects label sequences into an incremental minimal FST, freezes it, and rewrites each
 * sequence's boundary bits from the states its path passes. Sequences are added first, then
 * Optimize takes over the FST, marks its nodes and, in mode 1, decodes it into flat state and arc
 * arrays on which the boundary search runs. MapSequence rebuilds the same label elements to find
 * the path again, so the parameters that shape them must not change between adding and mapping.
 * The search is a breadth-first walk from the initial and the final states, and at each branching,
 * joining or final state without a boundary it tries to pull neighbouring boundaries in.
 */
#include "grammar/compiler/hmmdict_opt.h"

#include <cstring>

#include "fst/formats/fst_factory.h"
#include "fst/minimize/fst_minimize_batch.h"
#include "fst/views/fst_view.h"
#include "grammar/compiler/fst_process.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

// Mark byte of the boundary search.
constexpr uint8_t kMarkBackwards = 0x80;
constexpr uint8_t kMarkQueued = 0x40;
constexpr uint8_t kMarkFixed = 0x20;
constexpr uint8_t kMarkDistance = 0x1F;
constexpr uint32_t kUnlimitedDepth = 31;
constexpr uint16_t kMaxCount = 0x7FFF;

// Works on a local pointer, so the caller's array and capacity change together and only after the
// reallocation succeeded.
template <class T>
Error GrowTo(OOCAllocator& heap, T** array, uint32_t* capacity, uint32_t needed) {
  if (needed <= *capacity) return kOk;
  const uint32_t grown = vx_GrowCapacity(*capacity, needed);
  T* p = *array;
  VX_TRY(heap.ReallocArray(&p, grown));
  *array = p;
  *capacity = grown;
  return kOk;
}

}  // namespace

// ---- FSTHMMDictOpt ----

FSTHMMDictOpt::~FSTHMMDictOpt() {
  m_pHeap->Free(m_pStates);
  m_pHeap->Free(m_pArcs);
  m_pHeap->Free(m_pIncoming);
  m_pHeap->Free(m_pFinals);
  m_pHeap->Free(m_pScratch);
  m_pHeap->Free(m_pQueue);
}

Error FSTHMMDictOpt::CreateFromFst(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTHMMDictOpt** out) {
  return OOC_CreateObject(mem, out, [source](FSTHMMDictOpt* n) { return n->Init(source); }, &mem, &heap);
}

Error FSTHMMDictOpt::Init(FST* source) {
  // Shares the source's state pool, from which FetchState later takes its states.
  VX_TRY(FST::SetStatePool(source->StatePool()));
  uint32_t initial = 0;
  VX_TRY(source->GetInitialStateId(&initial));
  uint32_t counters[FSTCounterCount];
  VX_TRY(FSTCount(*m_pHeap, source, counters));
  // Ids must run from 0 without gaps because they index m_pStates directly: three states numbered
  // 0, 1 and 3 give a count of 3 against 3 + 1, and are refused.
  if (initial != 0 || counters[FSTCountStates] == 0 ||
      counters[FSTCountStates] != counters[FSTCountMaxStateId] + 1)
    return err_GenerateErrorInternal();
  const uint32_t n = counters[FSTCountStates];
  const uint32_t arcs = counters[FSTCountArcs];
  // Zeroed memory matters: an arc may raise the inCount or set the flags of a target before the
  // loop reaches that state, so the loop must not reset a record on arrival.
  VX_TRY(m_pHeap->CallocArray(n, &m_pStates));
  m_stateCount = n;
  if (arcs > 0) {
    VX_TRY(m_pHeap->MallocArray(arcs, &m_pArcs));
    VX_TRY(m_pHeap->MallocArray(arcs, &m_pIncoming));
  }
  uint32_t finals = 0;
  for (uint32_t s = 0; s < n; ++s) {
    FSTState* st = nullptr;
    VX_TRY(FSTFetchOrNone(source, s, FSTQueryAny, &st));
    if (st == nullptr) return err_GenerateErrorInternal();
    Error err;
    // From here to ReturnStateFn an error is kept in err instead of returned, since the fetched
    // state must go back first. The arc total is checked before any arc is stored, which keeps
    // m_pArcs within its allocation.
    if (st->nbrEpsilonArcs != 0 || st->nbrArcs > kMaxCount || m_arcCount + st->nbrArcs > arcs)
      err = err_GenerateErrorInternal();
    StateRecord& r = m_pStates[s];
    r.firstOut = m_arcCount;
    for (uint32_t k = 0; !err && k < st->nbrArcs; ++k) {
      const FSTArc& a = st->arcs[k];
      if (a.input < 0 || a.input > 0xFFFF || (a.weight != 0 && a.weight != 1) || a.target >= n) {
        err = err_GenerateErrorInternal();
        break;
      }
      m_pArcs[m_arcCount++] = ArcRecord{s, a.target, static_cast<uint16_t>(a.input)};
      // The counter is 16 bits wide and is capped before it is raised.
      if (m_pStates[a.target].inCount == kMaxCount) {
        err = err_GenerateErrorInternal();
        break;
      }
      ++m_pStates[a.target].inCount;
      // The boundary moves from the arc to its target state. One weighted arc is enough, even when
      // other arcs into the same state have weight 0.
      if (a.weight == 1) m_pStates[a.target].flags |= kBoundary;
    }
    r.outCount = static_cast<uint16_t>(st->nbrArcs);
    if ((st->Flags() & FSTFlagStateIsFinal) != 0) {
      r.flags |= kFinal;
      ++finals;
    }
    err_KeepFirst(err, ReturnStateFn(st));
    VX_TRY(err);
  }
  // Nothing leads into the path before the start, so the start itself serves as the boundary at
  // which a walk to the left can end.
  m_pStates[0].flags |= kBoundary;
  // Incoming lists, grouped by target, each in arc order.
  uint32_t offset = 0;
  // Running sum of the incoming counts: counts 0, 2, 1 give firstIn 0, 0, 2.
  for (uint32_t s = 0; s < n; ++s) {
    m_pStates[s].firstIn = offset;
    offset += m_pStates[s].inCount;
  }
  // Number of slots already used per target. With the counts above, the second arc into state 1
  // lands in slot 0 + 1.
  uint32_t* fill = nullptr;
  VX_TRY(m_pHeap->CallocArray(n, &fill));
  for (uint32_t a = 0; a < m_arcCount; ++a) {
    const uint32_t t = m_pArcs[a].target;
    m_pIncoming[m_pStates[t].firstIn + fill[t]++] = a;
  }
  m_pHeap->Free(fill);
  if (finals > 0) VX_TRY(m_pHeap->MallocArray(finals, &m_pFinals));
  for (uint32_t s = 0; s < n; ++s)
    if ((m_pStates[s].flags & kFinal) != 0) m_pFinals[m_finalCount++] = s;
  return kOk;
}

// A boundary is shown to FST users as the tagged flag. An id out of range yields no flags and no
// error.
Error FSTHMMDictOpt::GetStateFlags(uint32_t id, uint32_t* flags) {
  *flags = 0;
  if (id >= m_stateCount) return kOk;
  if ((m_pStates[id].flags & kFinal) != 0) *flags |= FSTFlagStateIsFinal;
  if ((m_pStates[id].flags & kBoundary) != 0) *flags |= FSTFlagStateIsTagged;
  return kOk;
}

FSTMemoryInfo FSTHMMDictOpt::GetMemoryInfo() {
  return FSTMemoryInfo{68 + 4 * (m_finalCount + m_scratchCapacity) + 12 * (m_arcCount + m_stateCount), 0};
}

// Builds a pooled state from the arrays. Its arcs carry weight 0 and no output label, so
// boundaries are visible here only through the state's flags. An unknown id gives a null state
// with kOk.
Error FSTHMMDictOpt::FetchState(uint32_t id, uint32_t, FSTState** state) {
  *state = nullptr;
  if (id >= m_stateCount) return kOk;
  FSTState* s = nullptr;
  VX_TRY(m_pPool->PopFSTState(&s));
  uint32_t flags = 0;
  (void)GetStateFlags(id, &flags);
  s->flagsWord |= flags;
  s->stateId = id;
  s->finalWeight = 0;
  const StateRecord& r = m_pStates[id];
  Error err = s->ReserveArcsInternal(r.outCount);
  for (uint32_t k = 0; !err && k < r.outCount; ++k) {
    const ArcRecord& a = m_pArcs[r.firstOut + k];
    FSTArc arc{a.target, a.label, FSTInvalidLabelId, 0};
    err = s->AddArcs(FSTArcsRegular, &arc, 1);
  }
  // The half-built state goes back to the pool, and the first error is the one reported.
  if (err) {
    err_KeepFirst(err, ReturnStateFn(s));
    return err;
  }
  *state = s;
  return kOk;
}

// Pushes onto a stack shared by nested pulls. Growth can move the array, so callers keep indexes
// into it, not pointers.
Error FSTHMMDictOpt::Remember(uint32_t s) {
  VX_TRY(GrowTo(*m_pHeap, &m_pScratch, &m_scratchCapacity, m_scratchSize + 1));
  m_pScratch[m_scratchSize++] = s;
  return kOk;
}

// Moves the boundaries that lie to the left of s (up each incoming chain)
// into s: succeeds when every incoming arc leads back to a boundary.
Error FSTHMMDictOpt::PullFromLeft(uint32_t s, bool* ok) {
  *ok = false;
  // This call owns the scratch entries from base upward. A recursive call starts above them and
  // resets the size to its own base, so the outer list survives.
  const uint32_t base = m_scratchSize;
  const StateRecord& rs = m_pStates[s];
  bool success = true;
  // One failing arc stops the loop. With no incoming arc at all the loop is skipped, and s becomes
  // a boundary with none cleared.
  for (uint32_t k = 0; success && k < rs.inCount; ++k) {
    uint32_t p = m_pArcs[m_pIncoming[rs.firstIn + k]].source;
    for (;;) {
      const StateRecord& rp = m_pStates[p];
      // The walk up a chain ends at a branching, joining or final state, whether or not the pull
      // can go on from there.
      if (rp.inCount > 1 || rp.outCount > 1 || (rp.flags & kFinal) != 0) {
        // With two or more outgoing arcs, p also lies on paths that bypass s: if p leads to s and
        // q, moving its boundary to s would take it away from the path through q. Passing a join
        // further needs option bit 0 and an s not yet fixed.
        if ((m_options & 1) == 0 || (rp.flags & kFinal) != 0 || (rs.mark & kMarkFixed) != 0 || rp.outCount >= 2) {
          success = false;
        } else if ((rp.flags & kBoundary) == 0) {
          bool inner = false;
          // A successful inner pull moves its boundaries to p at once, and that move stays even if
          // a later arc makes this call fail.
          VX_TRY(PullFromLeft(p, &inner));
          success = inner;
        }
        if (success) VX_TRY(Remember(p));
        break;
      }
      if ((rp.flags & kBoundary) != 0) {
        VX_TRY(Remember(p));
        break;
      }
      // The chain starts here without having met a boundary, so there is nothing to move along
      // this arc.
      if (rp.inCount == 0) {
        success = false;
        break;
      }
      p = m_pArcs[m_pIncoming[rp.firstIn]].source;
    }
  }
  if (success) {
    // Flags are cleared only after every arc has succeeded, so a failed pull leaves the boundaries
    // remembered in this call where they were.
    for (uint32_t i = base; i < m_scratchSize; ++i) m_pStates[m_pScratch[i]].flags &= ~kBoundary;
    m_pStates[s].flags |= kBoundary;
  }
  m_scratchSize = base;
  *ok = success;
  return kOk;
}

// The mirror image over the outgoing arcs of s.
Error FSTHMMDictOpt::PullFromRight(uint32_t s, bool* ok) {
  *ok = false;
  // Same use of the shared stack as in PullFromLeft.
  const uint32_t base = m_scratchSize;
  const StateRecord& rs = m_pStates[s];
  bool success = true;
  // A final state without outgoing arcs skips this loop, succeeds and becomes a boundary, which is
  // how the backward search can mark the end of the network.
  for (uint32_t k = 0; success && k < rs.outCount; ++k) {
    uint32_t t = m_pArcs[rs.firstOut + k].target;
    for (;;) {
      const StateRecord& rt = m_pStates[t];
      if (rt.inCount > 1 || rt.outCount > 1 || (rt.flags & kFinal) != 0) {
        // Here the limit is on incoming arcs: a t with two or more is also entered by paths that
        // do not pass s, and they would lose their boundary.
        if ((m_options & 1) == 0 || (rt.flags & kFinal) != 0 || (rs.mark & kMarkFixed) != 0 || rt.inCount >= 2) {
          success = false;
        } else if ((rt.flags & kBoundary) == 0) {
          bool inner = false;
          VX_TRY(PullFromRight(t, &inner));
          success = inner;
        }
        if (success) VX_TRY(Remember(t));
        break;
      }
      if ((rt.flags & kBoundary) != 0) {
        VX_TRY(Remember(t));
        break;
      }
      // The chain ends in a state that is neither final nor a boundary, so the pull fails.
      if (rt.outCount == 0) {
        success = false;
        break;
      }
      t = m_pArcs[rt.firstOut].target;
    }
  }
  if (success) {
    for (uint32_t i = base; i < m_scratchSize; ++i) m_pStates[m_pScratch[i]].flags &= ~kBoundary;
    m_pStates[s].flags |= kBoundary;
  }
  m_scratchSize = base;
  *ok = success;
  return kOk;
}

// The first arrival wins: a state already queued keeps its direction and distance, and a later
// visit from the other end is ignored. This also bounds the queue by the number of states.
Error FSTHMMDictOpt::Queue(uint32_t s, uint8_t mark) {
  if ((m_pStates[s].mark & kMarkQueued) != 0) return kOk;
  VX_TRY(GrowTo(*m_pHeap, &m_pQueue, &m_queueCapacity, m_queueSize + 1));
  m_pQueue[m_queueSize++] = s;
  m_pStates[s].mark = static_cast<uint8_t>(mark | kMarkQueued | (m_pStates[s].mark & kMarkFixed));
  return kOk;
}

Error FSTHMMDictOpt::MoveBoundaries(uint32_t forwardDepth, uint32_t backwardDepth, uint32_t options) {
  m_options = options;
  // Marks from an earlier run would make Queue skip states. The boundary flags are not reset, so a
  // second run continues from the boundaries the first one left.
  for (uint32_t s = 0; s < m_stateCount; ++s) m_pStates[s].mark = 0;
  m_queueSize = 0;
  VX_TRY(GrowTo(*m_pHeap, &m_pQueue, &m_queueCapacity, 10));
  const bool forwardLimited = forwardDepth <= kUnlimitedDepth;
  const bool backwardLimited = backwardDepth <= kUnlimitedDepth;
  // The start goes in before the final states, so a start that is also final is handled in the
  // forward direction when both are enabled.
  if (forwardDepth != 0) VX_TRY(Queue(0, 0));
  if (backwardDepth != 0)
    for (uint32_t i = 0; i < m_finalCount; ++i) VX_TRY(Queue(m_pFinals[i], kMarkBackwards));
  // Every state is queued at most once, so the queue is read in place.
  for (uint32_t head = 0; head < m_queueSize; ++head) {
    // Read through m_pQueue by index each time, because Queue may reallocate the array during this
    // iteration.
    const uint32_t s = m_pQueue[head];
    StateRecord& r = m_pStates[s];
    const bool backwards = (r.mark & kMarkBackwards) != 0;
    // Only branching, joining or final states add to the distance; chain states pass it on
    // unchanged. With depth 1 and a branching start, the start has distance 1 and its targets are
    // queued; the next such state has distance 2, so it is still examined but its neighbours are
    // not queued.
    uint32_t d = (r.mark & kMarkDistance) + (IsChain(s) ? 0u : 1u);
    // The distance has 5 bits: without a limit it saturates at 31 instead
    // of running into the flag bits.
    if (d > kMarkDistance) d = kMarkDistance;
    if (!IsChain(s) && (r.flags & kBoundary) == 0) {
      bool ok = false;
      // The first side is the one the search came from: left when going forward, right when going
      // backward.
      if ((options & 2) != 0) VX_TRY(backwards ? PullFromRight(s, &ok) : PullFromLeft(s, &ok));
      // The other side is tried only if the first did not succeed or was switched off.
      if (!ok && (options & 4) != 0) VX_TRY(backwards ? PullFromLeft(s, &ok) : PullFromRight(s, &ok));
      // Set after this state's own pulls, whatever their result. It restricts later recursive
      // pulls into this state, which may then no longer pass through a join or a branch.
      if ((options & 8) != 0) m_pStates[s].mark |= kMarkFixed;
    }
    const uint8_t dist = static_cast<uint8_t>(d);
    if (backwards) {
      if (!backwardLimited || d <= backwardDepth) {
        const StateRecord& rr = m_pStates[s];
        for (uint32_t k = 0; k < rr.inCount; ++k)
          VX_TRY(Queue(m_pArcs[m_pIncoming[m_pStates[s].firstIn + k]].source, kMarkBackwards | dist));
      }
    } else if (!forwardLimited || d <= forwardDepth) {
      const uint32_t first = m_pStates[s].firstOut, count = m_pStates[s].outCount;
      for (uint32_t k = 0; k < count; ++k) VX_TRY(Queue(m_pArcs[first + k].target, dist));
    }
  }
  return kOk;
}

// ---- HMMDictOpt ----

HMMDictOpt::~HMMDictOpt() {
  if (m_pSequences != nullptr) m_pSequences->DecRefCount();
  if (m_pOptimized != nullptr) m_pOptimized->DecRefCount();
  if (m_pNetwork != nullptr) m_pNetwork->DecRefCount();
  OOC_DeleteRaw(*m_pHeap, m_pNodes);
  m_pHeap->Free(m_pLabels);
  m_pHeap->Free(m_pStateArray);
}

Error HMMDictOpt::Init() { return FSTIncrementalMinimization::Create(*m_pHeap, *m_pHeap, nullptr, &m_pSequences); }

Error HMMDictOpt::Create(OOCAllocator& mem, OOCAllocator& heap, HMMDictOpt** out) {
  return OOC_CreateObject(mem, out, [](HMMDictOpt* o) { return o->Init(); }, &heap);
}

// The ids index m_param directly, with slot 0 unused. Mode 1 turns on word outputs and boundary
// weights, modes 2 and 3 turn both off, and other values leave them alone. Set the mode before
// adding sequences, since both settings go into the stored elements.
Error HMMDictOpt::SetParameter(uint32_t id, int32_t value) {
  if (id < HMMDictOptMode || id > HMMDictOptMinimize) return err_GenerateErrorInternal();
  m_param[id] = value;
  if (id == HMMDictOptMode) {
    if (value == 1) m_wordOutputs = m_boundaryWeights = 1;
    if (value == 2 || value == 3) m_wordOutputs = m_boundaryWeights = 0;
  }
  return kOk;
}

Error HMMDictOpt::CreateLabelSequence(const HMMSequence& q) {
  // Grows to exactly the length needed, without spare room, because m_labelCapacity is also the
  // longest sequence length that FillBuffer stores.
  if (q.nbrLabels > m_labelCapacity) {
    FSTSequenceElement* labels = m_pLabels;
    VX_TRY(m_pHeap->ReallocArray(&labels, q.nbrLabels));
    m_pLabels = labels;
    m_labelCapacity = q.nbrLabels;
  }
  // k is the word the current label belongs to and moves on after the label that ends it. With
  // word outputs 7 and 9 and boundary bits 0, 1, 0, 1, the outputs are 7, 7, 9, 9 and the weights
  // 0, 1, 0, 1. Labels beyond the last word get output -1.
  uint32_t k = 0;
  for (uint32_t i = 0; i < q.nbrLabels; ++i) {
    FSTSequenceElement& e = m_pLabels[i];
    e.input = q.labels[i];
    e.output = m_wordOutputs != 0 ? (k < q.nbrWords ? static_cast<int32_t>(q.wordOutputs[k]) : -1) : 0;
    const bool boundary = (q.boundaries[i] & 1) != 0;
    e.weight = m_boundaryWeights != 0 && boundary ? 1 : 0;
    if (boundary) ++k;
  }
  return kOk;
}

Error HMMDictOpt::AddSequence(const HMMSequence& sequence) {
  if (m_pSequences == nullptr) return err_GenerateErrorNotSupported("HMMDictOpt: sequences are added before optimising");
  VX_TRY(CreateLabelSequence(sequence));
  return m_pSequences->AddSequence(m_pLabels, sequence.nbrLabels);
}

Error HMMDictOpt::Optimize() {
  // Hands the reference over without changing its count. From then on AddSequence is refused,
  // while a repeated Optimize, or one after LoadBuffer, works on the FST already in m_pOptimized.
  if (m_pSequences != nullptr) {
    if (m_pOptimized != nullptr) m_pOptimized->DecRefCount();
    m_pOptimized = m_pSequences;
    m_pSequences = nullptr;
  }
  if (m_pOptimized == nullptr) return err_GenerateErrorInternal();
  if (m_param[HMMDictOptMinimize] != 0) {
    FSTMapStates* minimal = nullptr;
    VX_TRY(FSTMinimize(*m_pHeap, m_pOptimized, &minimal));
    // The old FST is released only once the minimal one exists, so a failure keeps the previous
    // result.
    m_pOptimized->DecRefCount();
    m_pOptimized = minimal;
  }
  if (m_param[HMMDictOptMode] == 0) return kOk;
  OOC_DeleteRaw(*m_pHeap, m_pNodes);
  m_pNodes = nullptr;
  VX_TRY(FSTFindNodeDfsContext::Create(*m_pHeap, *m_pHeap, m_pOptimized, &m_pNodes));
  VX_TRY(m_pNodes->Dfs());
  if (m_labelCapacity > m_stateCapacity) {
    uint32_t* states = m_pStateArray;
    VX_TRY(m_pHeap->ReallocArray(&states, m_labelCapacity));
    m_pStateArray = states;
    m_stateCapacity = m_labelCapacity;
  }
  // Modes 2 and 3 need only the node marks; the boundary network is built for mode 1 alone.
  if (m_param[HMMDictOptMode] != 1) return kOk;
  if (m_pNetwork != nullptr) m_pNetwork->DecRefCount();
  m_pNetwork = nullptr;
  VX_TRY(FSTHMMDictOpt::CreateFromFst(*m_pHeap, *m_pHeap, m_pOptimized, &m_pNetwork));
  // Packs parameters 4 to 7 into bits 0 to 3. The defaults 0, 1, 1, 1 give 2 + 4 + 8 = 14.
  const uint32_t options = (m_param[HMMDictOptPullRecursive] != 0 ? 1u : 0u) |
                           (m_param[HMMDictOptPullFirstSide] != 0 ? 2u : 0u) |
                           (m_param[HMMDictOptPullOtherSide] != 0 ? 4u : 0u) |
                           (m_param[HMMDictOptFixExamined] != 0 ? 8u : 0u);
  // A negative depth turns into a large unsigned value and so means unlimited.
  return m_pNetwork->MoveBoundaries(static_cast<uint32_t>(m_param[HMMDictOptForwardDepth]),
                                    static_cast<uint32_t>(m_param[HMMDictOptBackwardDepth]), options);
}

// Bit 0 of the mark alone does not make a node; any other bit does. States beyond the mark table
// are not nodes.
bool HMMDictOpt::IsNode(uint32_t s) const {
  uint32_t count = 0;
  const uint8_t* marks = m_pNodes->Marks(&count);
  return s < count && (marks[s] & ~1u) != 0;
}

Error HMMDictOpt::MapSequence(HMMSequence& q) {
  const int32_t mode = m_param[HMMDictOptMode];
  if (mode == 0) return kOk;
  if (mode < 0 || mode > 3) return err_GenerateErrorInternal();
  // Modes 1 to 3 need the parts the optimisation made.
  if (m_pOptimized == nullptr || m_pNodes == nullptr || (mode == 1 && m_pNetwork == nullptr))
    return err_GenerateErrorInternal();
  // The elements must match those made when the sequence was added. Mode 1 derives them from the
  // boundary bits it later overwrites, so a mapped sequence may not be found if it is mapped
  // again.
  VX_TRY(CreateLabelSequence(q));
  // A sequence longer than the state array can occur here. m_labelCapacity is large enough by now,
  // as CreateLabelSequence has just raised it if needed.
  if (q.nbrLabels > m_stateCapacity) {
    uint32_t* states = m_pStateArray;
    VX_TRY(m_pHeap->ReallocArray(&states, m_labelCapacity));
    m_pStateArray = states;
    m_stateCapacity = m_labelCapacity;
  }
  uint32_t found = 0;
  VX_TRY(FSTFindStateSequence(m_pOptimized, *m_pHeap, FSTIncrementalMinimization::kInitialState,
                              FSTIncrementalMinimization::kFinalSink, m_pLabels, q.nbrLabels, m_pStateArray, &found));
  if (found == 0) return err_GenerateErrorData("HMM sequence not found. Did you add it?");
  const uint32_t* s = m_pStateArray;
  const uint32_t n = q.nbrLabels;
  if (mode == 1) {
    // Only bit 0 is replaced; the other seven bits stay as the caller set them.
    for (uint32_t i = 0; i < n; ++i)
      q.boundaries[i] = static_cast<uint8_t>((q.boundaries[i] & ~1u) | (m_pNetwork->StateIsBoundary(s[i]) ? 1 : 0));
    return kOk;
  }
  if (mode == 2) {
    for (uint32_t i = 0; i < n; ++i)
      q.boundaries[i] = static_cast<uint8_t>((q.boundaries[i] & ~1u) | (IsNode(s[i]) ? 1 : 0));
    q.nbrWords = 0;
    return kOk;
  }
  // Mode 3: each given boundary moves forward to the next node.
  bool pending = false;
  uint32_t lastGiven = FSTNoStateId;
  // With boundaries given at 1 and 3 and nodes at 2 and 3, the result is 2 and 3. Two boundaries
  // given before the same node merge into one, because pending is a single flag.
  for (uint32_t i = 0; i < n; ++i) {
    const bool given = (q.boundaries[i] & 1) != 0;
    if (given) {
      pending = true;
      lastGiven = i;
    }
    bool placed = false;
    if (pending && IsNode(s[i])) {
      placed = true;
      pending = false;
    }
    q.boundaries[i] = static_cast<uint8_t>((q.boundaries[i] & ~1u) | (placed ? 1 : 0));
  }
  // Unless the last label carries a given boundary, every position after the last given one is
  // cleared. With five labels, the last boundary given at 3 and the next node at 4, the one placed
  // at 4 is dropped again.
  if (n > 0 && lastGiven != n - 1) {
    const uint32_t stop = lastGiven == FSTNoStateId ? 0 : lastGiven + 1;
    for (uint32_t i = n; i-- > stop;) q.boundaries[i] = static_cast<uint8_t>(q.boundaries[i] & ~1u);
  }
  q.nbrWords = 0;
  return kOk;
}

// Writes the longest sequence length as four little-endian bytes, followed by the FST's own
// buffer. The sequences still being collected take precedence over the optimised FST.
Error HMMDictOpt::FillBuffer(uint8_t* buffer, uint32_t* size) {
  FST* fst = m_pSequences != nullptr ? static_cast<FST*>(m_pSequences) : m_pOptimized;
  if (fst == nullptr) return kOk;
  uint32_t fstSize = 0;
  VX_TRY(fst->FillBuffer(nullptr, &fstSize));
  // Keeps fstSize + 4 from wrapping around 32 bits.
  if (fstSize > 0xFFFFFFFFu - 4) return err_GenerateErrorLimit("HMMDictOpt: buffer too large");
  if (buffer == nullptr) {
    *size = fstSize + 4;
    return kOk;
  }
  if (*size < fstSize + 4) return err_GenerateErrorData("Wrong Buffer Type");
  vx_PutU32LE(buffer, m_labelCapacity);
  uint32_t rest = *size - 4;
  VX_TRY(fst->FillBuffer(buffer + 4, &rest));
  *size = rest + 4;
  return kOk;
}

Error HMMDictOpt::LoadBuffer(const uint8_t* buffer, uint32_t size) {
  if (size < 4) return err_GenerateErrorData("Wrong Buffer Type");
  const uint32_t longest = vx_GetU32LE(buffer);
  // The FST keeps its own copy: the caller's buffer may go after the call.
  uint8_t* copy = nullptr;
  const uint32_t rest = size - 4;
  // Asks for at least one byte, so an empty remainder does not become a zero-sized request.
  VX_TRY(m_pHeap->MallocArray(rest == 0 ? 1 : rest, &copy));
  if (rest > 0) std::memcpy(copy, buffer + 4, rest);
  FST* fst = nullptr;
  Error err = FSTCreateFromBuffer(*m_pHeap, nullptr, rest, copy, m_pHeap, &fst);
  // When creation fails the copy is still owned here. Later failures release the FST instead.
  if (err) {
    m_pHeap->Free(copy);
    return err;
  }
  // A path of n labels passes n + 1 states: a longer stored length cannot
  // be a sequence of this FST, and must not size the label arrays.
  uint32_t maxId = FSTNoStateId;
  err = fst->GetMaxStateId(&maxId);
  // An FST that reports no largest id is counted in full to find it.
  if (!err && maxId == FSTNoStateId) {
    uint32_t counters[FSTCounterCount];
    err = FSTCount(*m_pHeap, fst, counters);
    maxId = counters[FSTCountMaxStateId];
  }
  // With largest id 5 there are at most six states, hence at most 5 labels on a path, and a stored
  // length of 6 is refused. Without any state only length 0 passes.
  if (!err && (maxId == FSTNoStateId ? 0u : maxId) < longest)
    err = err_GenerateErrorData("Stored sequence length beyond the stored FST");
  if (!err && longest > m_labelCapacity) {
    FSTSequenceElement* labels = m_pLabels;
    err = m_pHeap->ReallocArray(&labels, longest);
    if (!err) {
      m_pLabels = labels;
      m_labelCapacity = longest;
    }
  }
  if (err) {
    fst->DecRefCount();
    return err;
  }
  // The held FSTs are replaced only after all checks have passed, so a rejected buffer leaves them
  // in place.
  if (m_pSequences != nullptr) m_pSequences->DecRefCount();
  m_pSequences = nullptr;
  if (m_pOptimized != nullptr) m_pOptimized->DecRefCount();
  m_pOptimized = fst;
  return kOk;
}

uint32_t HMMDictOpt::GetUsedMemory() {
  uint32_t total = 80 + 12 * m_labelCapacity + 4 * m_stateCapacity;
  if (m_pSequences != nullptr) {
    FSTMemoryInfo m = m_pSequences->GetMemoryInfo();
    total += m.memory + m.external;
  }
  if (m_pOptimized != nullptr && m_pOptimized != m_pSequences) {
    FSTMemoryInfo m = m_pOptimized->GetMemoryInfo();
    total += m.memory + m.external;
  }
  if (m_pNodes != nullptr) total += m_pNodes->GetUsedMemory();
  return total;
}

}  // namespace orvex
