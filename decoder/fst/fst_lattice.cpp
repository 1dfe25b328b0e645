#include "decoder/fst/fst_lattice.h"

#include "decoder/fst/fst_nbest.h"
#include "fst/fst_chain_hash.h"
#include "fst/fst_state.h"
#include "platform/containers/growth.h"

namespace orvex {

namespace {

constexpr uint32_t kEpsilonOut = 0xFFFFFFFEu;
constexpr uint32_t kFstFlagsMask = 0xF8000000u;  // state flags and purge mark
// Rescoring form: the factor of the signatures towards the end, the first
// bucket count of the repeated-sequence table, and the mark of an output
// label read after a start null word.
constexpr uint32_t kRescoreSigCombine = 0x10001;
constexpr uint32_t kRescoreBuckets = 13;
constexpr uint32_t kStartNullWordLabel = 0x20000000u;
constexpr uint32_t kPredMask = 0x7FFFFFFFu;

bool NoWord(uint32_t output) { return output == 0 || output == kEpsilonOut; }

// A state pool element: the state and its index word (the generation in
// which the state's arcs were indexed in bits 0-30, bit 31 set once an arc
// has had the state as its predecessor).
struct StateSlot {
  LatticeState state;
  uint32_t index;
};
constexpr uint32_t kReferenced = 0x80000000u;
constexpr uint32_t kGenerationMask = 0x7FFFFFFFu;
constexpr uint32_t kIndexBuckets = 61;

uint32_t IndexKey(uint32_t state, uint32_t sigma) { return sigma * 0x9E3779B1u ^ state * 0x85EBCA77u; }

uint32_t AddCost(uint32_t score, int64_t cost) {
  int64_t v = int64_t{score} + cost;
  return v < 0 ? 0 : v > int64_t{kLatticeInfinite} ? kLatticeInfinite : static_cast<uint32_t>(v);
}

}  // namespace

FSTLattice::FSTLattice(OOCAllocator* mem, OOCAllocator* own, uint32_t nbest, uint32_t beam, uint32_t backward)
    : FST(mem, own), m_nbest(nbest), m_beam(beam), m_pruneByBeam(nbest + 1), m_backward(backward) {
  SetClassId(FSTClassLattice);
  SetType(FSTTypeTransducer);
}

FSTLattice::~FSTLattice() {
  dpmemblock_Free(m_states);
  dpmemblock_Free(m_arcs);
  m_pHeap->Free(m_entries);
  m_pHeap->Free(m_heads);
}

Error FSTLattice::Create(OOCAllocator& mem, OOCAllocator& own, uint32_t nbest, uint32_t beam, uint32_t backward,
                         FSTLattice** out) {
  return OOC_CreateObject(
      mem, out, [](FSTLattice* l) { return l->InitPools(); }, &mem, &own, nbest, beam, backward);
}

Error FSTLattice::InitPools() {
  VX_TRY(Init(nullptr));
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(StateSlot), kLatticePoolBlock, &m_states));
  return dpmemblock_Create(m_pHeap, sizeof(LatticeArc), kLatticePoolBlock, &m_arcs);
}

Error FSTLattice::Reset() {
  m_mode = kLatticeModeAfterReset;
  m_initial = kLatticeNone;
  m_start = 0;
  m_maxTime = 0;
  m_maxStateId = 0;
  m_bestFinal = kLatticeInfinite;
  m_order = 0;
  m_newest = m_oldest = kLatticeNone;
  InvalidateIndex();
  // The blocks stay for the next utterance: once one as long has been
  // decoded, the lattice takes no memory during the frames.
  dpmemblock_Empty(m_states);
  dpmemblock_Empty(m_arcs);
  return kOk;
}

bool FSTLattice::ValidState(uint32_t id) const { return id < dpmemblock_GetElementCount(m_states); }

uint32_t FSTLattice::LiveStateCount() const {
  uint32_t n = 0;
  for (uint32_t s = m_newest; s != kLatticeNone; s = St(s).older) ++n;
  return n;
}

// ---- FST view --------------------------------------------------------------

Error FSTLattice::GetInitialStateId(uint32_t* id) {
  *id = m_initial == kLatticeNone ? FSTNoStateId : m_initial;
  return kOk;
}

Error FSTLattice::GetStateFlags(uint32_t id, uint32_t* flags) {
  if (!ValidState(id)) return err_GenerateErrorArg("id");
  *flags = St(id).flags & FSTStateFlagsMask;
  return kOk;
}

Error FSTLattice::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  if (!ValidState(id)) return err_GenerateErrorArg("id");
  const LatticeState& s = St(id);
  *weight = (s.flags & FSTFlagStateIsFinal) != 0 ? s.finalWeight : FSTWeightInfinite;
  return kOk;
}

Error FSTLattice::GetMaxStateId(uint32_t* id) {
  *id = m_maxStateId;
  return kOk;
}

FSTMemoryInfo FSTLattice::GetMemoryInfo() {
  uint32_t bytes = sizeof(*this);
  for (const dpmemblock* p : {m_states, m_arcs})
    bytes += p->blockCount * p->elementsPerBlock * p->unitSize + p->blockTableCapacity * sizeof(void*);
  bytes += m_entryCapacity * sizeof(IndexEntry) + m_headCapacity * sizeof(uint32_t);
  return FSTMemoryInfo{bytes, 0};
}

Error FSTLattice::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  if (!ValidState(id)) return kOk;
  const LatticeState& ls = St(id);
  const uint32_t flags = ls.flags & FSTStateFlagsMask;
  if (!FST_CheckQuery(flags, query)) return kOk;
  FSTState* s = nullptr;
  VX_TRY(m_pPool->PopFSTState(&s));
  s->flagsWord |= flags & ~FSTFlagStateHasEpsilon;
  s->stateId = id;
  s->finalWeight = (flags & FSTFlagStateIsFinal) != 0 ? 0 : FSTWeightInfinite;
  *state = s;
  const bool grammar = (m_mode & kLatticeGrammarWeights) != 0;
  for (uint32_t a = FirstArc(id); a != kLatticeNoArc; a = Arc(a).next) {
    const LatticeArc& la = Arc(a);
    FSTArc arc{la.pred & 0x7FFFFFFFu, la.input, static_cast<int32_t>(la.output), grammar ? la.gweight : la.cost};
    const bool eps = la.input == FSTEpsilonId;
    VX_TRY(s->AddArcs(eps ? FSTArcsEpsilon : FSTArcsRegular, &arc, 1));
  }
  if (s->nbrEpsilonArcs != 0) s->flagsWord |= FSTFlagStateHasEpsilon;
  return kOk;
}

// ---- recording -------------------------------------------------------------

void FSTLattice::LinkNewest(uint32_t id) {
  LatticeState& s = St(id);
  s.older = m_newest;
  s.newer = kLatticeNone;
  if (m_newest != kLatticeNone) St(m_newest).newer = id;
  else m_oldest = id;
  m_newest = id;
}

void FSTLattice::Unlink(uint32_t id) {
  LatticeState& s = St(id);
  if (s.older != kLatticeNone) St(s.older).newer = s.newer;
  else m_oldest = s.newer;
  if (s.newer != kLatticeNone) St(s.newer).older = s.older;
  else m_newest = s.older;
  s.older = s.newer = kLatticeNone;
}

Error FSTLattice::InitializeState(uint32_t flags, uint32_t score, int16_t finalWeight, uint16_t stamp,
                                  uint32_t* id) {
  void* p = nullptr;
  uint32_t n = 0;
  VX_TRY(dpmemblock_GetNewElementWithReUse(m_states, &p, &n));
  LatticeState& s = *static_cast<LatticeState*>(p);
  s.score = score;
  s.bestTotal = s.bestToEnd = kLatticeInfinite;
  s.flags = ((flags & kFstFlagsMask) & ~FSTFlagStateHasEpsilon) | kLatticeNoArc;
  s.order = m_order++;
  s.signature = 0;
  s.stamp = stamp;
  s.nbrArcs = 0;
  s.outDegree = 0;
  s.finalWeight = finalWeight;
  static_cast<StateSlot*>(p)->index = 0;
  // The index only serves the states of the newest frame: a new frame
  // starts a new generation, so that the entries stay as few as those.
  if (stamp != m_indexStamp) {
    m_indexStamp = stamp;
    InvalidateIndex();
  }
  LinkNewest(n);
  if (n > m_maxStateId) m_maxStateId = n;
  if (stamp > m_maxTime) m_maxTime = stamp;
  *id = n;
  return kOk;
}

uint32_t FSTLattice::Signature(uint32_t output, uint32_t pred) const {
  const LatticeState& p = St(pred);
  const bool closed = (m_mode & kLatticeClosed) != 0;
  const uint32_t base = closed ? p.order : p.signature;
  if (NoWord(output)) return base;
  return (closed ? kLatticeSigClosed : kLatticeSigOpen) * base + output;
}

// ---- recombination index ---------------------------------------------------
//
// AddArc updates the first arc of the state, in list order, whose signature
// sig(a) = f(output(a), signature(pred(a))) equals the new arc's, where f is
// Signature's formula; it is evaluated with the predecessors' signatures as
// they are at that call. While the lattice is open the walk over the arcs
// costs the square of their number per state and frame, so a state with
// kLatticeIndexMinArcs arcs or more finds that arc through a chained hash
// table from (state, signature) to arc instead.
//
// Invariant: while the lattice is open, for every state s whose index word
// holds the current generation G, the entries of generation G for s map
// each value v in { sig(a) : a stored at s, evaluated now } to the first
// arc of s's list with sig(a) = v, and map nothing else. Proof that every
// operation keeps it:
// - sig(a) changes only when a's labels or predecessor change, or when the
//   signature field of pred(a) changes. (Closed, sig reads the order field
//   instead: the index is not used then, and closing starts a generation.)
// - A state's signature field changes only in AddArc, when a new arc is
//   stored, and in CheckAndUpdate. Both start a new generation when the
//   state is marked referenced. A state gets that mark whenever an arc is
//   stored or overwritten with it as predecessor, and loses it only when its
//   id is handed out again by InitializeState, which happens after a purge
//   has freed it together with every arc that pointed at it (a purge keeps
//   the predecessors of every arc it keeps). So when an unmarked state's
//   signature changes no sig(a) depends on it, and when a marked one's does,
//   no state is indexed in the new generation.
// - Overwriting in AddArc keeps the arc where it is and gives it labels and
//   a predecessor with the same signature sigma: entries stay right.
// - A new arc goes to the front of s's list, and only when no arc of s has
//   sigma; it is then the only and so the first arc with sigma, and its
//   entry is added in the same call (or the generation ends when that
//   fails). The first arcs of the other signatures stay the same.
// - Arcs leave a list only in PurgeStop and in the closing steps, state ids
//   return to the pool only in PurgeStop: both start a new generation first.
// - A state is indexed (its arcs walked once, entering each signature's
//   first arc) on its first lookup in a generation, which makes it hold.
// Hash collisions do not matter since an entry matches on the state and the
// full signature. Hence the index gives the arc the walk gives, and the
// arcs updated or added, their order, the costs and the signatures are the
// same as with the walk.
//
// A new generation empties the table in O(1): the entry count drops to 0,
// and the bucket heads are cleared before the next entry goes in.

uint32_t& FSTLattice::IndexWord(uint32_t state) const {
  return static_cast<StateSlot*>(dpmemblock_ElementAt(m_states, state))->index;
}

void FSTLattice::SetLinearLookup(bool on) {
  m_linearLookup = on;
  InvalidateIndex();
}

void FSTLattice::InvalidateIndex() {
  m_nbrEntries = 0;
  if (++m_generation <= kGenerationMask) return;
  // The generation wraps: no live state may hold a number still to come.
  m_generation = 1;
  for (uint32_t s = m_newest; s != kLatticeNone; s = St(s).older) IndexWord(s) &= kReferenced;
}

uint32_t FSTLattice::FindLinear(uint32_t state, uint32_t sigma) const {
  for (uint32_t a = FirstArc(state); a != kLatticeNoArc; a = Arc(a).next)
    if (Signature(Arc(a).output, Arc(a).pred) == sigma) return a;
  return kLatticeNoArc;
}

uint32_t FSTLattice::FindIndexed(uint32_t state, uint32_t sigma) const {
  if (m_nbrEntries == 0) return kLatticeNoArc;  // the heads may be of an old generation
  for (uint32_t e = m_heads[IndexKey(state, sigma) % m_buckets]; e != FSTNoStateId; e = m_entries[e].next) {
    const IndexEntry& x = m_entries[e];
    if (x.signature == sigma && x.state == state) return x.arc;
  }
  return kLatticeNoArc;
}

// False when the table cannot grow; the caller then ends the generation.
bool FSTLattice::IndexInsert(uint32_t state, uint32_t sigma, uint32_t arc) {
  if (m_heads == nullptr) {
    if (FSTChainHeads(*m_pHeap, kIndexBuckets, &m_heads, &m_headCapacity)) return false;
    m_buckets = kIndexBuckets;
  } else if (m_nbrEntries == 0 && m_headsDirty) {
    for (uint32_t b = 0; b < m_buckets; ++b) m_heads[b] = FSTNoStateId;
    m_headsDirty = false;
  }
  if (vx_EnsureCapacityOf(*m_pHeap, &m_entries, &m_entryCapacity, m_nbrEntries + 1)) return false;
  if (FSTChainGrow(*m_pHeap, m_entries, m_nbrEntries, &m_heads, &m_headCapacity, &m_buckets,
                   [](const IndexEntry& x) { return IndexKey(x.state, x.signature); }))
    return false;
  const uint32_t b = IndexKey(state, sigma) % m_buckets;
  m_entries[m_nbrEntries] = IndexEntry{m_heads[b], state, sigma, arc};
  m_heads[b] = m_nbrEntries++;
  m_headsDirty = true;
  return true;
}

// True when the state's arcs are to be found through the index, which is
// built for it here on its first lookup in the generation; false for small
// states, a closed lattice, the linear reference, or when memory runs out
// (the walk then serves, with the same result).
bool FSTLattice::IndexReady(uint32_t state) {
  if (m_linearLookup || (m_mode & kLatticeClosed) != 0 || St(state).nbrArcs < kLatticeIndexMinArcs) return false;
  if ((IndexWord(state) & kGenerationMask) == m_generation) return true;
  for (uint32_t a = FirstArc(state); a != kLatticeNoArc; a = Arc(a).next) {
    const uint32_t sigma = Signature(Arc(a).output, Arc(a).pred);
    if (FindIndexed(state, sigma) != kLatticeNoArc) continue;  // an arc before it has the signature
    if (!IndexInsert(state, sigma, a)) {
      InvalidateIndex();
      return false;
    }
  }
  IndexWord(state) = (IndexWord(state) & kReferenced) | m_generation;
  return true;
}

Error FSTLattice::AddArc(uint32_t state, int16_t input, uint32_t output, uint32_t pred, uint32_t pathCost,
                         int16_t gweight) {
  const uint32_t sigma = Signature(output, pred);
  const bool indexed = IndexReady(state);
  const uint32_t found = indexed ? FindIndexed(state, sigma) : FindLinear(state, sigma);
  if (found != kLatticeNoArc) {
    LatticeState& s = St(state);
    LatticeArc& old = Arc(found);
    const uint32_t oldCost = AddCost(ScoreOf(old.pred), old.cost);
    if (oldCost < pathCost) return kOk;
    if (oldCost == pathCost && !(output != 0 && old.output == 0)) return kOk;
    old.pred = pred;
    old.output = output;
    old.cost = static_cast<int32_t>(int64_t{pathCost} - ScoreOf(pred));
    old.gweight = gweight;
    old.input = input;
    IndexWord(pred) |= kReferenced;
    if (pathCost < s.score) s.score = pathCost;
    if (input == FSTEpsilonId) s.flags |= FSTFlagStateHasEpsilon;
    return kOk;
  }
  uint32_t id = 0;
  VX_TRY(PushArc(state, &id));
  LatticeState& t = St(state);  // the pools never move elements, but stay explicit
  LatticeArc& arc = Arc(id);
  arc.pred = pred;
  arc.output = output;
  arc.cost = static_cast<int32_t>(int64_t{pathCost} - ScoreOf(pred));
  arc.input = input;
  arc.gweight = gweight;
  IndexWord(pred) |= kReferenced;
  if (indexed && !IndexInsert(state, sigma, id)) InvalidateIndex();
  if (input == FSTEpsilonId) t.flags |= FSTFlagStateHasEpsilon;
  if (pathCost < t.score) t.score = pathCost;
  if (sigma != t.signature) {
    t.signature = sigma + kLatticeSigCombine * t.signature;
    if ((IndexWord(state) & kReferenced) != 0) InvalidateIndex();
  }
  return kOk;
}

void FSTLattice::TopoSortState(uint32_t state) {
  Unlink(state);
  LinkNewest(state);
  St(state).order = m_order++;
}

bool FSTLattice::CheckAndUpdate(uint32_t state, uint32_t source, uint32_t sourceScore) {
  LatticeState& x = St(state);
  if ((x.flags & FSTFlagStateHasEpsilon) == 0) return false;
  uint32_t sig = 0;
  for (uint32_t a = FirstArc(state); a != kLatticeNoArc; a = Arc(a).next) {
    const uint32_t sigma = Signature(Arc(a).output, Arc(a).pred);
    if (sigma != sig) sig = sigma + kLatticeSigCombine * sig;
  }
  if (sig != x.signature && (IndexWord(state) & kReferenced) != 0) InvalidateIndex();
  x.signature = sig;
  bool changed = false;
  for (uint32_t a = FirstArc(state); a != kLatticeNoArc; a = Arc(a).next) {
    const LatticeArc& arc = Arc(a);
    if (arc.input != FSTEpsilonId || arc.pred != source) continue;
    const uint32_t through = AddCost(sourceScore, arc.cost);
    if (through < x.score) {
      x.score = through;
      changed = true;
    }
    if (x.order < St(source).order) {
      TopoSortState(state);
      changed = true;
    }
  }
  return changed;
}

// ---- purge -----------------------------------------------------------------

void FSTLattice::PurgeStart() {
  const bool closed = (m_mode & kLatticeClosed) != 0;
  for (uint32_t s = m_newest; s != kLatticeNone; s = St(s).older) {
    LatticeState& st = St(s);
    if (!closed) st.bestTotal = st.bestToEnd = kLatticeInfinite;
    st.flags &= ~kLatticePurgeMark;
  }
}

void FSTLattice::FreeArcs(uint32_t state) {
  LatticeState& s = St(state);
  for (uint32_t a = s.flags & kLatticeArcMask; a != kLatticeNoArc;) {
    const uint32_t next = Arc(a).next;
    dpmemblock_ReturnElement(m_arcs, a);
    a = next;
  }
  s.flags = (s.flags & ~kLatticeArcMask) | kLatticeNoArc;
  s.nbrArcs = 0;
}

// Newest to oldest: a live state keeps the arcs whose best path stays
// inside the beam and passes its liveness on to their predecessors, which
// are older and so are visited later.
void FSTLattice::PurgeStop() {
  const bool closed = (m_mode & kLatticeClosed) != 0;
  InvalidateIndex();
  for (uint32_t s = m_newest; s != kLatticeNone;) {
    LatticeState& st = St(s);
    const uint32_t older = st.older;
    if ((st.flags & kLatticePurgeMark) == 0) {
      Unlink(s);
      FreeArcs(s);
      dpmemblock_ReturnElement(m_states, s);
      s = older;
      continue;
    }
    if (st.bestToEnd == kLatticeInfinite) st.bestToEnd = 0;
    if (st.bestTotal == kLatticeInfinite) st.bestTotal = st.score;
    uint32_t* link = nullptr;
    for (uint32_t a = st.flags & kLatticeArcMask; a != kLatticeNoArc;) {
      LatticeArc& arc = Arc(a);
      const uint32_t next = arc.next;
      LatticeState& p = St(arc.pred & 0x7FFFFFFFu);
      const int64_t u = int64_t{st.bestToEnd} + arc.cost;
      if (!closed && int64_t{m_beam} + st.bestTotal < u + p.score) {
        if (link == nullptr) st.flags = (st.flags & ~kLatticeArcMask) | next;
        else *link = next;
        --st.nbrArcs;
        dpmemblock_ReturnElement(m_arcs, a);
        a = next;
        continue;
      }
      if (!closed) {
        const uint32_t uc = u < 0 ? 0 : u > kLatticeInfinite ? kLatticeInfinite : static_cast<uint32_t>(u);
        if (uc < p.bestToEnd) p.bestToEnd = uc;
        if (st.bestTotal < p.bestTotal) p.bestTotal = st.bestTotal;
      }
      p.flags |= kLatticePurgeMark;
      link = &arc.next;
      a = next;
    }
    s = older;
  }
  m_initial = m_newest;
  m_start = m_oldest == kLatticeNone ? 0 : m_oldest;
}

// ---- closing ---------------------------------------------------------------

Error FSTLattice::Finalize(bool* found) {
  *found = false;
  if (m_newest == kLatticeNone) return kOk;
  const uint16_t t = St(m_newest).stamp;
  const uint32_t start = m_oldest;
  uint32_t end = 0;
  VX_TRY(InitializeState(FSTFlagStateIsTagged, kLatticeInfinite, 0, t, &end));
  m_initial = end;
  St(end).bestToEnd = 0;
  for (uint32_t s = m_newest; s != kLatticeNone; s = St(s).older) {
    for (uint32_t a = FirstArc(s); a != kLatticeNoArc; a = Arc(a).next) {
      LatticeState& p = St(Arc(a).pred & 0x7FFFFFFFu);
      if (p.outDegree >= kLatticeMaxOutDegree) return err_GenerateErrorResource();
      ++p.outDegree;
    }
    LatticeState& st = St(s);
    if (s != end && (st.flags & FSTFlagStateIsFinal) != 0 && st.stamp == t) {
      st.flags |= FSTFlagStateIsTagged;
      VX_TRY(AddArc(end, FSTEpsilonId, kEpsilonOut, s, AddCost(st.score, st.finalWeight), 0));
      if (St(s).outDegree >= kLatticeMaxOutDegree) return err_GenerateErrorResource();
      ++St(s).outDegree;
      *found = true;
    }
  }
  for (uint32_t s = m_newest; s != kLatticeNone; s = St(s).older) St(s).flags &= ~FSTFlagStateIsFinal;
  St(start).flags |= FSTFlagStateIsFinal | FSTFlagStateIsTagged;
  m_start = start;
  if (*found) m_bestFinal = St(end).score;
  m_mode |= kLatticeClosed;
  InvalidateIndex();
  return kOk;
}

// ---- rescoring form ----------------------------------------------------------

void FSTLattice::RemoveArc(uint32_t state, uint32_t* link, uint32_t arc) {
  LatticeState& s = St(state);
  const uint32_t next = Arc(arc).next;
  if (link == nullptr) s.flags = (s.flags & ~kLatticeArcMask) | next;
  else *link = next;
  --s.nbrArcs;
  LatticeState& p = St(Arc(arc).pred & kPredMask);
  if (p.outDegree != 0) --p.outDegree;
  dpmemblock_ReturnElement(m_arcs, arc);
}

// For every state the signature of the word sequences from it to the end
// (in its order field), then, per signature of a whole path through an arc,
// only the arcs with the best total cost stay (or those within the best
// final cost).
Error FSTLattice::DropRepeatedSequences() {
  // States are visited newest first, so every arc's later state is done
  // before its predecessor.
  for (uint32_t s = m_newest; s != kLatticeNone; s = St(s).older) St(s).order = 0;
  for (uint32_t s = m_newest; s != kLatticeNone; s = St(s).older) {
    const uint32_t sig = St(s).order;
    for (uint32_t a = FirstArc(s); a != kLatticeNoArc; a = Arc(a).next) {
      const LatticeArc& arc = Arc(a);
      const uint32_t arcSig = NoWord(arc.output) ? sig : kLatticeSigClosed * sig + arc.output;
      LatticeState& p = St(arc.pred & kPredMask);
      if (p.order != arcSig) p.order = arcSig + kRescoreSigCombine * p.order;
    }
  }
  struct Entry {
    uint32_t next;
    uint32_t signature;
    uint32_t best;
  };
  Entry* entries = nullptr;
  uint32_t nbrEntries = 0, entryCapacity = 0;
  uint32_t* heads = nullptr;
  uint32_t headCapacity = 0, buckets = kRescoreBuckets;
  auto keyOf = [this](uint32_t s, const LatticeArc& arc) {
    const uint32_t word = NoWord(arc.output) ? 0 : arc.output;
    return (St(arc.pred & kPredMask).signature * kLatticeSigClosed + word) * kLatticeSigClosed + St(s).order;
  };
  auto totalOf = [this](uint32_t s, const LatticeArc& arc) {
    return int64_t{St(arc.pred & kPredMask).score} + St(s).bestToEnd + arc.cost;
  };
  Error err = FSTChainHeads(*m_pHeap, buckets, &heads, &headCapacity);
  for (uint32_t s = m_newest; !err && s != kLatticeNone; s = St(s).older) {
    for (uint32_t a = FirstArc(s); !err && a != kLatticeNoArc; a = Arc(a).next) {
      const uint32_t key = keyOf(s, Arc(a));
      const int64_t total = totalOf(s, Arc(a));
      const uint32_t t = total < 0 ? 0 : total > kLatticeInfinite ? kLatticeInfinite : static_cast<uint32_t>(total);
      uint32_t e = heads[key % buckets];
      while (e != FSTNoStateId && entries[e].signature != key) e = entries[e].next;
      if (e != FSTNoStateId) {
        if (t < entries[e].best) entries[e].best = t;
        continue;
      }
      err = vx_EnsureCapacityOf(*m_pHeap, &entries, &entryCapacity, nbrEntries + 1);
      if (!err)
        err = FSTChainGrow(*m_pHeap, entries, nbrEntries, &heads, &headCapacity, &buckets,
                           [](const Entry& x) { return x.signature; });
      if (err) break;
      Entry& n = entries[nbrEntries];
      n.signature = key;
      n.best = t;
      n.next = heads[key % buckets];
      heads[key % buckets] = nbrEntries++;
    }
  }
  for (uint32_t s = m_newest; !err && s != kLatticeNone; s = St(s).older) {
    uint32_t* link = nullptr;
    for (uint32_t a = FirstArc(s); a != kLatticeNoArc;) {
      const uint32_t next = Arc(a).next;
      const uint32_t key = keyOf(s, Arc(a));
      const int64_t total = totalOf(s, Arc(a));
      uint32_t e = heads[key % buckets];
      while (e != FSTNoStateId && entries[e].signature != key) e = entries[e].next;
      if (e != FSTNoStateId && total > entries[e].best && total > m_bestFinal) {
        RemoveArc(s, link, a);
      } else {
        link = &Arc(a).next;
      }
      a = next;
    }
  }
  m_pHeap->Free(entries);
  m_pHeap->Free(heads);
  return err;
}

// An arc that outputs no word and consumes nothing (an epsilon or a label-0
// arc) into a state that only it enters takes that state's arcs over, so
// that chains of such arcs become one arc.
Error FSTLattice::CollapseSilenceAndEpsilonChains() {
  for (uint32_t s = m_newest; s != kLatticeNone; s = St(s).older) {
    for (uint32_t a = FirstArc(s); a != kLatticeNoArc; a = Arc(a).next) {
      for (;;) {
        LatticeArc& arc = Arc(a);
        const uint32_t p = arc.pred & kPredMask;
        if (p == s) break;
        if (arc.input == FSTEpsilonId) arc.input = 0;
        if (arc.output == kEpsilonOut) arc.output = 0;
        else if (arc.output != 0 && (St(p).flags & FSTFlagStateIsStartNullWord) != 0)
          arc.output |= kStartNullWordLabel;
        const bool noWord = arc.output == 0 || arc.output == kStartNullWordLabel;
        LatticeState& ps = St(p);
        if (!noWord || arc.input != 0 || ps.outDegree != 1 || FirstArc(p) == kLatticeNoArc) break;
        // Take p's first arc over; its other arcs move to s behind this one.
        const uint32_t first = FirstArc(p);
        const int32_t cost = arc.cost;
        const int16_t gweight = arc.gweight;
        const uint32_t keep = arc.pred & ~kPredMask;
        const LatticeArc taken = Arc(first);
        arc.pred = (taken.pred & kPredMask) | keep;
        arc.output = taken.output;
        arc.input = taken.input;
        arc.cost = cost + taken.cost;
        arc.gweight = static_cast<int16_t>(gweight + taken.gweight);
        uint32_t rest = taken.next;
        dpmemblock_ReturnElement(m_arcs, first);
        uint32_t tail = a;
        while (rest != kLatticeNoArc) {
          LatticeArc& r = Arc(rest);
          const uint32_t nextRest = r.next;
          r.cost += cost;
          r.gweight = static_cast<int16_t>(r.gweight + gweight);
          r.next = Arc(tail).next;
          Arc(tail).next = rest;
          tail = rest;
          ++St(s).nbrArcs;
          rest = nextRest;
        }
        ps.flags = (ps.flags & ~kLatticeArcMask) | kLatticeNoArc;
        ps.nbrArcs = 0;
        ps.outDegree = 0;
        if (m_initial == p) m_initial = s;
      }
    }
  }
  return kOk;
}

void FSTLattice::RecountDegrees() {
  for (uint32_t s = m_newest; s != kLatticeNone; s = St(s).older) St(s).outDegree = 0;
  for (uint32_t s = m_newest; s != kLatticeNone; s = St(s).older) {
    uint32_t n = 0;
    for (uint32_t a = FirstArc(s); a != kLatticeNoArc; a = Arc(a).next) {
      ++n;
      LatticeState& p = St(Arc(a).pred & kPredMask);
      if (p.outDegree < 0xFFFF) ++p.outDegree;
    }
    St(s).nbrArcs = static_cast<uint16_t>(n);
  }
}

// Every arc moves to its predecessor's list and points at its former
// owner, so that the arcs run forwards in time.
Error FSTLattice::Reverse() {
  uint32_t total = 0;
  for (uint32_t s = m_newest; s != kLatticeNone; s = St(s).older) total += St(s).nbrArcs;
  uint32_t* owners = nullptr;
  uint32_t* ids = nullptr;
  if (total != 0) {
    VX_TRY(m_pHeap->MallocArray(total, &owners));
    Error e = m_pHeap->MallocArray(total, &ids);
    if (e) {
      m_pHeap->Free(owners);
      return e;
    }
  }
  uint32_t k = 0;
  for (uint32_t s = m_newest; s != kLatticeNone; s = St(s).older) {
    for (uint32_t a = FirstArc(s); a != kLatticeNoArc && k < total; a = Arc(a).next) {
      owners[k] = s;
      ids[k++] = a;
    }
    St(s).flags = (St(s).flags & ~kLatticeArcMask) | kLatticeNoArc;
  }
  for (uint32_t i = 0; i < k; ++i) {
    LatticeArc& arc = Arc(ids[i]);
    const uint32_t p = arc.pred & kPredMask;
    arc.pred = owners[i] | (arc.pred & ~kPredMask);
    arc.next = FirstArc(p);
    St(p).flags = (St(p).flags & ~kLatticeArcMask) | ids[i];
  }
  m_pHeap->Free(owners);
  m_pHeap->Free(ids);
  RecountDegrees();
  return kOk;
}

Error FSTLattice::PushArc(uint32_t state, uint32_t* out) {
  if (St(state).nbrArcs >= kLatticeMaxArcsPerState) return err_GenerateErrorResource();
  void* p = nullptr;
  uint32_t id = 0;
  VX_TRY(dpmemblock_GetNewElementWithReUse(m_arcs, &p, &id));
  if (id > kLatticeMaxArcId) {
    dpmemblock_ReturnElement(m_arcs, id);
    return err_GenerateErrorLimit("FSTLattice: arcId limit exceeded");
  }
  LatticeState& t = St(state);
  static_cast<LatticeArc*>(p)->next = t.flags & kLatticeArcMask;
  t.flags = (t.flags & ~kLatticeArcMask) | id;
  ++t.nbrArcs;
  *out = id;
  return kOk;
}

Error FSTLattice::AddLoop(uint32_t state) {
  if (St(state).outDegree >= kLatticeMaxOutDegree) return err_GenerateErrorResource();
  uint32_t id = 0;
  VX_TRY(PushArc(state, &id));
  LatticeArc& arc = Arc(id);
  arc.pred = state;
  arc.output = 0;
  arc.cost = 0;
  arc.input = 0;
  arc.gweight = 0;
  ++St(state).outDegree;
  return kOk;
}

Error FSTLattice::FinalizeForRescore(bool* found) {
  m_mode |= kLatticeRescoring;
  VX_TRY(Finalize(found));
  if (!*found) {
    m_mode |= kLatticeGrammarWeights;
    return kOk;
  }
  VX_TRY(DropRepeatedSequences());
  VX_TRY(CollapseSilenceAndEpsilonChains());
  if (m_backward == 0) {
    VX_TRY(Reverse());
    const uint32_t end = m_initial;
    St(m_start).flags &= ~FSTFlagStateIsFinal;
    St(end).flags |= FSTFlagStateIsFinal;
    m_initial = m_start;
    m_start = end;
    VX_TRY(CollapseSilenceAndEpsilonChains());
  } else {
    for (uint32_t s = m_newest; s != kLatticeNone; s = St(s).older) {
      if ((St(s).flags & FSTFlagStateIsTagged) == 0) continue;
      for (uint32_t a = FirstArc(s); a != kLatticeNoArc; a = Arc(a).next) {
        const LatticeArc& arc = Arc(a);
        if (arc.input < 1 && arc.output > 0 && arc.output != kEpsilonOut &&
            (St(arc.pred & kPredMask).flags & FSTFlagStateIsStartNullWord) != 0) {
          St(s).flags |= FSTFlagStateIsStartNullWord;
          break;
        }
      }
    }
  }
  // Only the arcs of the N best paths stay.
  FSTNBest* filter = nullptr;
  VX_TRY(FSTNBest::CreateForLatticeFiltering(*m_pHeap, *m_pHeap, this, &filter));
  Error err = filter->Build(m_nbest == 0 ? 1 : m_nbest);
  (void)OOC_PlacementDeleteObject(*m_pHeap, filter);
  VX_TRY(err);
  for (uint32_t s = m_newest; s != kLatticeNone; s = St(s).older) {
    uint32_t* link = nullptr;
    for (uint32_t a = FirstArc(s); a != kLatticeNoArc;) {
      LatticeArc& arc = Arc(a);
      const uint32_t next = arc.next;
      if ((arc.pred & kLatticeArcKept) == 0) {
        RemoveArc(s, link, a);
      } else {
        arc.pred &= kPredMask;
        link = &arc.next;
      }
      a = next;
    }
  }
  RecountDegrees();
  VX_TRY(CollapseSilenceAndEpsilonChains());
  // Free label-0 arcs between word boundaries become epsilon arcs.
  for (uint32_t s = m_newest; s != kLatticeNone; s = St(s).older) {
    if ((St(s).flags & FSTFlagStateIsTagged) == 0) continue;
    for (uint32_t a = FirstArc(s); a != kLatticeNoArc; a = Arc(a).next) {
      LatticeArc& arc = Arc(a);
      if (arc.input != 0 || arc.output != 0 || arc.gweight != 0) continue;
      if ((St(arc.pred).flags & FSTFlagStateIsTagged) == 0) continue;
      arc.input = FSTEpsilonId;
      arc.output = kEpsilonOut;
      St(s).flags |= FSTFlagStateHasEpsilon;
    }
  }
  VX_TRY(AddLoop(m_initial));
  if (m_start != m_initial) VX_TRY(AddLoop(m_start));
  // The chains above took the pauses between words out of the paths: a
  // pause at any word boundary is a silence loop there, so that the second
  // pass can place the pauses where this utterance has them (not only at
  // its ends) instead of stretching the words over them.
  for (uint32_t s = m_newest; s != kLatticeNone; s = St(s).older) {
    if (s == m_initial || s == m_start || (St(s).flags & FSTFlagStateIsTagged) == 0 || St(s).nbrArcs == 0) continue;
    VX_TRY(AddLoop(s));
  }
  m_mode |= kLatticeGrammarWeights;
  return kOk;
}

}  // namespace orvex
