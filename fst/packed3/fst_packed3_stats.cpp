// Statistics traversal and chain detection of the packed3 builder.
#include <cstring>

#include "fst/packed3/fst_packed3_builder.h"
#include "platform/containers/growth.h"

namespace orvex {

// ---- statistics

FSTPacked3DfsContext::FSTPacked3DfsContext(OOCAllocator& heap, FST* fst) : FSTDfsContext(heap, fst) {
  m_callNonTree = m_callTree = m_callFinish = true;
  m_stats.type = fst->GetType();
}

FSTPacked3DfsContext::~FSTPacked3DfsContext() {
  dpmemblock_Free(m_pFinishOrder);
  dpmemblock_Free(m_pInDegrees);
  m_pHeap->Free(m_pScratch);
  m_pHeap->Free(m_steps.steps);
}

Error FSTPacked3DfsContext::ReserveSteps(uint32_t ids) {
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_steps.steps, &m_steps.capacity, ids));
  FSTPacked3_LargePages(m_steps.steps, sizeof(FSTPacked3ChainStep) * static_cast<size_t>(m_steps.capacity));
  return kOk;
}

// The step a fetch with query 2 would give: a state with epsilon arcs may
// not be handed out to that query (it depends on the source), so its step
// is left unknown.
Error FSTPacked3DfsContext::RecordStep(const FSTState* state) {
  const uint32_t id = state->stateId;
  if (id == FSTNoStateId) return err_GenerateErrorResource();
  if (id >= m_steps.count) {
    VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_steps.steps, &m_steps.capacity, id + 1));
    for (uint32_t i = m_steps.count; i <= id; ++i)
      m_steps.steps[i] = FSTPacked3ChainStep{FSTInvalidLabelId, FSTPacked3StepUnknown};
    m_steps.count = id + 1;
  }
  FSTPacked3ChainStep& st = m_steps.steps[id];
  if ((state->flagsWord & FSTFlagStateHasEpsilon) != 0)
    st = FSTPacked3ChainStep{FSTInvalidLabelId, FSTPacked3StepUnknown};
  else if (FSTPacked3ChainInfo::IsChainable(state))
    st = FSTPacked3ChainStep{state->arcs[0].input, state->arcs[0].target};
  else
    st = FSTPacked3ChainStep{FSTInvalidLabelId, FSTNoStateId};
  return kOk;
}

Error FSTPacked3DfsContext::Init() {
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(uint32_t), FSTPacked3PoolBlock, &m_pFinishOrder));
  return dpmemblock_Create(m_pHeap, sizeof(uint32_t), FSTPacked3PoolBlock, &m_pInDegrees);
}

Error FSTPacked3DfsContext::Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst, FSTPacked3DfsContext** out) {
  return OOC_CreateObject(
      mem, out, [](FSTPacked3DfsContext* c) { return c->Init(); }, heap, fst);
}

Error FSTPacked3DfsContext::DiscoverState(FSTState* state) {
  if (state->stateId > m_stats.maxStateId) m_stats.maxStateId = state->stateId;
  if ((state->Flags() & FSTFlagStateIsFinal) != 0) {
    if (state->finalWeight > m_stats.maxFinalWeight) m_stats.maxFinalWeight = state->finalWeight;
    if (state->finalWeight < m_stats.minFinalWeight) m_stats.minFinalWeight = state->finalWeight;
    if (state->finalWeight != 0) m_stats.zeroOrCommonWeights = 0;
  }
  const uint32_t arcs = state->nbrEpsilonArcs + state->nbrArcs;
  if (arcs > m_stats.maxArcs) m_stats.maxArcs = arcs;
  // Every arc is explored next and counts its target's in-degree: the
  // counts are asked for together rather than waited for one by one.
  const uint32_t known = dpmemblock_GetElementCount(m_pInDegrees);
  for (uint32_t i = 0; i < arcs; ++i) {
    const uint32_t t = i < state->nbrEpsilonArcs ? state->epsilonArcs[i].target
                                                 : state->arcs[i - state->nbrEpsilonArcs].target;
    if (t < known) FSTPacked3_Prefetch(dpmemblock_ElementAt(m_pInDegrees, t));
  }
  VX_TRY(RecordStep(state));
  if (m_pSorted == nullptr) return WeightSteps(state);
  // A chain-able state is left for the chains (it has one arc of weight 0).
  if (FSTPacked3ChainInfo::IsChainable(state)) {
    VX_TRY(m_pSorted->Skip(state->stateId));
    return WeightSteps(state);
  }
  const FSTArc* sorted = nullptr;
  uint32_t n = 0;
  VX_TRY(m_pSorted->Keep(state, &sorted, &n));
  SortedWeightSteps(sorted, n);
  return kOk;
}

void FSTPacked3DfsContext::SortedWeightSteps(const FSTArc* sorted, uint32_t n) {
  int64_t previous = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t w = sorted[i].weight;
    if (w != 0) {
      const uint64_t step = static_cast<uint64_t>(w > previous ? w - previous : previous - w);
      if (step > m_stats.maxWeightStep) m_stats.maxWeightStep = step;
    }
    previous = w;
  }
}

Error FSTPacked3DfsContext::WeightSteps(const FSTState* state) {
  bool weighted = false;
  for (uint32_t i = 0; i < state->nbrEpsilonArcs && !weighted; ++i) weighted = state->epsilonArcs[i].weight != 0;
  for (uint32_t i = 0; i < state->nbrArcs && !weighted; ++i) weighted = state->arcs[i].weight != 0;
  if (!weighted) return kOk;
  // Sorted in a buffer kept between states: no allocation per state.
  const uint32_t n = state->nbrEpsilonArcs + state->nbrArcs;
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pScratch, &m_scratchCapacity, n));
  FSTArc* sorted = m_pScratch;
  if (state->nbrEpsilonArcs != 0) std::memcpy(sorted, state->epsilonArcs, state->nbrEpsilonArcs * sizeof(FSTArc));
  if (state->nbrArcs != 0) std::memcpy(sorted + state->nbrEpsilonArcs, state->arcs, state->nbrArcs * sizeof(FSTArc));
  FSTPacked3_SortArray<FSTArc, FSTPacked3Builder_ArcOrder>(sorted, n);
  SortedWeightSteps(sorted, n);
  return kOk;
}

Error FSTPacked3DfsContext::ExploreTreeArc(uint32_t source, const FSTArc* arc) {
  return ExploreNonTreeArc(source, arc);
}

Error FSTPacked3DfsContext::ExploreNonTreeArc(uint32_t, const FSTArc* arc) {
  FSTPacked3Statistics& s = m_stats;
  if (arc->input > s.maxInput) s.maxInput = arc->input;
  if (arc->input < s.minInput) s.minInput = arc->input;
  if (arc->output >= 1 && arc->output < s.minPositiveOutput) s.minPositiveOutput = arc->output;
  if (arc->weight > s.maxArcWeight) s.maxArcWeight = arc->weight;
  if (arc->weight < s.minArcWeight) s.minArcWeight = arc->weight;
  if (arc->weight != 0) {
    if (s.commonWeight == INT32_MAX)
      s.commonWeight = arc->weight;
    else if (arc->weight != s.commonWeight)
      s.zeroOrCommonWeights = 0;
  }
  // In-degrees: entries exist up to the largest target met.
  while (dpmemblock_GetElementCount(m_pInDegrees) <= arc->target) {
    if (arc->target == FSTNoStateId) return err_GenerateErrorResource();
    void* p = nullptr;
    VX_TRY(dpmemblock_GetNewElement(m_pInDegrees, &p, nullptr));
    *static_cast<uint32_t*>(p) = 0;
  }
  uint32_t* count = static_cast<uint32_t*>(dpmemblock_ElementAt(m_pInDegrees, arc->target));
  if ((*count & 0x7FFFFFFFu) != 0x7FFFFFFFu) ++*count;
  return kOk;
}

Error FSTPacked3DfsContext::FinishState(uint32_t id) {
  void* p = nullptr;
  VX_TRY(dpmemblock_GetNewElement(m_pFinishOrder, &p, nullptr));
  *static_cast<uint32_t*>(p) = id;
  return kOk;
}

// ---- chains

bool FSTPacked3ChainInfo::IsChainable(const FSTState* s) {
  if (s->nbrEpsilonArcs != 0 || s->nbrArcs != 1) return false;
  if ((s->Flags() & (FSTFlagStateIsFinal | FSTFlagStateIsTagged | FSTFlagStateIsStartNullWord)) != 0) return false;
  const FSTArc& a = s->arcs[0];
  return a.output == FSTEpsilonId && a.weight == 0 && a.input != FSTInvalidLabelId && a.target != s->stateId;
}

FSTPacked3ChainInfo::~FSTPacked3ChainInfo() {
  m_pHeap->Free(m_pHead);
  m_pHeap->Free(m_pLength);
  m_pHeap->Free(m_pSetOf);
  m_pHeap->Free(m_pSteps);
  for (uint32_t k = 0; k < m_nbrSets; ++k) m_pHeap->Free(m_pSets[k].heads);
  m_pHeap->Free(m_pSets);
}

Error FSTPacked3ChainInfo::Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst, uint32_t maxStateId,
                                  FSTPacked3ChainInfo** out, FSTPacked3ChainSteps known) {
  Error err = OOC_CreateObject(
      mem, out,
      [&](FSTPacked3ChainInfo* c) {
        const FSTPacked3ChainSteps taken = known;
        known = FSTPacked3ChainSteps{};
        return c->Init(maxStateId, taken);
      },
      heap, fst);
  heap.Free(known.steps);  // still here when the object could not be made
  return err;
}

namespace {

// Fetches a state with query 2 and tells whether it is chain-able; *target
// is its arc's target then.
Error FetchChainStep(FST* fst, uint32_t id, bool* chainable, uint32_t* target, int32_t* input) {
  FSTState* s = nullptr;
  *chainable = false;
  Error err = fst->FetchState(id, FSTQueryNoEpsilon, &s);
  if (!err && s != nullptr && FSTPacked3ChainInfo::IsChainable(s)) {
    *chainable = true;
    *target = s->arcs[0].target;
    if (input != nullptr) *input = s->arcs[0].input;
  }
  FSTPacked3_GiveBack(err, s);
  return err;
}

struct StringSortContext {
  Error err;
  const FSTPacked3ChainInfo* chains;
};

static_assert(FSTPacked3MaxChainLength < 65535, "run lengths fit the sort key");

// A chain candidate for the sort by label strings: the run length and the
// first step folded into one key, so that most comparisons read no more.
struct KeyedCandidate {
  uint64_t key;  // (65535 - run) << 33 | first step (0: none, else label + 2^31 + 1)
  uint32_t run;
  uint32_t id;
  uint32_t next;  // the first step's target
};

// Run length descending, then the labels along the paths ascending (a path
// that stops earlier first), then id descending: a total order, so any
// correct sort gives the one order.
struct StringSort {
  KeyedCandidate* items;
  StringSortContext* context;
  int Compare(size_t a, size_t b) const {
    const KeyedCandidate& x = items[a];
    const KeyedCandidate& y = items[b];
    if (x.key != y.key) return x.key < y.key ? -1 : 1;
    // Same run, same first step: the rest of the paths when they go on.
    if (x.run >= 2 && (x.key & 0x1FFFFFFFFull) != 0 && !context->err) {
      int r = 0;
      context->err = context->chains->ComparePaths(x.next, y.next, x.run - 1, &r);
      if (context->err) return 0;
      if (r != 0) return r;
    }
    if (x.id != y.id) return x.id > y.id ? -1 : 1;
    return 0;
  }
  void Swap(size_t a, size_t b) const {
    const KeyedCandidate t = items[a];
    items[a] = items[b];
    items[b] = t;
  }
};

}  // namespace


Error FSTPacked3ChainInfo::ChainStep(uint32_t id, bool* chainable, uint32_t* target, int32_t* input) const {
  if (m_pSteps == nullptr || id > m_maxStateId) return FetchChainStep(m_pFst, id, chainable, target, input);
  const Step& st = m_pSteps[id];
  *chainable = st.input != FSTInvalidLabelId;
  if (*chainable) {
    *target = st.target;
    if (input != nullptr) *input = st.input;
  }
  return kOk;
}

// Every state whose step is not known yet is fetched once here: the run
// lengths, the claims and the sort by label strings then follow chains in
// the table.
Error FSTPacked3ChainInfo::FillSteps(FSTPacked3ChainSteps known) {
  const size_t n = static_cast<size_t>(m_maxStateId) + 1;
  m_pSteps = known.steps;
  if (known.capacity < n) {
    Error err = m_pHeap->ReallocArray(&m_pSteps, n);
    if (err) {
      m_pHeap->Free(m_pSteps);
      m_pSteps = nullptr;
      return err;
    }
  }
  for (size_t i = known.count; i < n; ++i) m_pSteps[i] = Step{FSTInvalidLabelId, FSTPacked3StepUnknown};
  for (uint32_t id = 0;; ++id) {
    if (m_pSteps[id].target == FSTPacked3StepUnknown) {
      bool chainable = false;
      Step st{FSTInvalidLabelId, FSTNoStateId};
      VX_TRY(FetchChainStep(m_pFst, id, &chainable, &st.target, &st.input));
      if (!chainable) st.input = FSTInvalidLabelId;
      m_pSteps[id] = st;
    }
    if (id == m_maxStateId) break;
  }
  return kOk;
}

Error FSTPacked3ChainInfo::ComparePaths(uint32_t a, uint32_t b, uint32_t n, int* result) const {
  *result = 0;
  for (uint32_t i = 0; i < n; ++i) {
    bool ca = false, cb = false;
    uint32_t ta = 0, tb = 0;
    int32_t la = 0, lb = 0;
    VX_TRY(ChainStep(a, &ca, &ta, &la));
    VX_TRY(ChainStep(b, &cb, &tb, &lb));
    if (!ca || !cb) {
      *result = ca == cb ? 0 : (ca ? 1 : -1);
      return kOk;
    }
    if (la != lb) {
      *result = la < lb ? -1 : 1;
      return kOk;
    }
    a = ta;
    b = tb;
  }
  return kOk;
}

Error FSTPacked3ChainInfo::Init(uint32_t maxStateId, FSTPacked3ChainSteps known) {
  if (maxStateId == FSTNoStateId) {
    Error err = m_pFst->GetMaxStateId(&maxStateId);
    if (!err && maxStateId == FSTNoStateId) err = err_GenerateErrorResource();
    if (err) {
      m_pHeap->Free(known.steps);
      return err;
    }
  }
  m_maxStateId = maxStateId;
  const uint32_t n = maxStateId + 1;
  Candidate* pairs = nullptr;
  Error err = m_pHeap->CallocArray(n, &pairs);
  if (err) {
    m_pHeap->Free(known.steps);
    return err;
  }
  // The steps are the table's from here on (freed below or by the destructor).
  err = FillSteps(known);
  if (!err) err = ComputeRunLengths(pairs);
  if (!err) err = ClaimChains(pairs, n);
  if (!err) err = FindEquivalentChains(pairs, n);
  m_pHeap->Free(pairs);
  m_pHeap->Free(m_pSteps);
  m_pSteps = nullptr;
  return err;
}

Error FSTPacked3ChainInfo::ComputeRunLengths(Candidate* pairs) {
  uint32_t* list = nullptr;
  VX_TRY(m_pHeap->MallocArray(FSTPacked3MaxChainLength, &list));
  Error err;
  for (uint32_t s = 0; !err && s <= m_maxStateId; ++s) {
    pairs[s].id = s;
    uint32_t size = 0, cur = s, start = 1;
    for (;;) {
      bool chainable = false;
      uint32_t target = 0;
      // A target beyond the ids met ends the run like a state that is not chain-able.
      if (cur > m_maxStateId) break;
      err = ChainStep(cur, &chainable, &target, nullptr);
      if (err || !chainable || size == FSTPacked3MaxChainLength) break;
      list[size++] = cur;
      cur = target;
      if (cur <= m_maxStateId && pairs[cur].run != 0) {
        if (size + pairs[cur].run <= FSTPacked3MaxChainLength) start = pairs[cur].run + 1;
        break;
      }
    }
    // Numbered from the last listed state; a state listed twice keeps the
    // value of its earlier position.
    for (uint32_t i = size; i-- > 0;) pairs[list[i]].run = start + (size - 1 - i);
  }
  m_pHeap->Free(list);
  return err;
}

// Orders the candidates by run length, then id, both descending (a total
// order: any correct sort gives this one). A counting sort over the run lengths (at most
// FSTPacked3MaxChainLength); the candidates come in id order, so taking them
// from the last one down leaves each length's ids descending.
Error FSTPacked3ChainInfo::SortByRun(Candidate* pairs, uint32_t n) {
  uint32_t* starts = nullptr;
  Candidate* sorted = nullptr;
  Error err = m_pHeap->CallocArray(static_cast<size_t>(FSTPacked3MaxChainLength) + 2, &starts);
  if (!err) err = m_pHeap->MallocArray(n, &sorted);
  if (!err) {
    // starts[r]: first the number of runs of length r, then their first slot.
    for (uint32_t i = 0; i < n; ++i) ++starts[pairs[i].run];
    uint32_t at = 0;
    for (uint32_t r = FSTPacked3MaxChainLength + 1; r-- > 0;) {
      const uint32_t count = starts[r];
      starts[r] = at;
      at += count;
    }
    for (uint32_t i = n; i-- > 0;) {
      const Candidate& p = pairs[i];
      sorted[starts[p.run]++] = p;
    }
    std::memcpy(pairs, sorted, sizeof(Candidate) * n);
  }
  m_pHeap->Free(sorted);
  m_pHeap->Free(starts);
  return err;
}

Error FSTPacked3ChainInfo::ClaimChains(Candidate* pairs, uint32_t n) {
  VX_TRY(SortByRun(pairs, n));
  VX_TRY(m_pHeap->MallocArray(n, &m_pHead));
  VX_TRY(m_pHeap->CallocArray(n, &m_pLength));
  VX_TRY(m_pHeap->MallocArray(n, &m_pSetOf));
  FSTPacked3_LargePages(m_pHead, sizeof(uint32_t) * n);
  FSTPacked3_LargePages(m_pSetOf, sizeof(uint32_t) * n);
  std::memset(m_pHead, 0xFF, sizeof(uint32_t) * n);
  std::memset(m_pSetOf, 0xFF, sizeof(uint32_t) * n);
  for (uint32_t i = 0; i < n; ++i) {
    Candidate& p = pairs[i];
    if (p.run <= 1 || m_pHead[p.id] != FSTNoStateId) continue;
    uint32_t cur = p.id, count = 0;
    while (count < p.run && cur <= m_maxStateId && m_pHead[cur] == FSTNoStateId) {
      m_pHead[cur] = p.id;
      ++count;
      bool chainable = false;
      uint32_t target = 0;
      VX_TRY(ChainStep(cur, &chainable, &target, nullptr));
      if (!chainable) break;
      cur = target;
    }
    p.run = count;
    m_pLength[p.id] = static_cast<uint16_t>(count);
  }
  return kOk;
}

Error FSTPacked3ChainInfo::AppendToSet(uint32_t k, uint32_t head) {
  Set& set = m_pSets[k];
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &set.heads, &set.capacity, set.count + 1));
  set.heads[set.count++] = head;
  m_pSetOf[head] = k;
  return kOk;
}

Error FSTPacked3ChainInfo::FindEquivalentChains(Candidate* pairs, uint32_t n) {
  // Candidates of run 0 have the largest key and no step, so they sort last
  // by id descending: where ClaimChains left them (its order, lengths 0 at
  // the end, and it changes no length to or from 0). Only the others are sorted.
  while (n != 0 && pairs[n - 1].run == 0) --n;
  KeyedCandidate* items = nullptr;
  VX_TRY(m_pHeap->MallocArray(n, &items));
  Error err;
  for (uint32_t i = 0; !err && i < n; ++i) {
    const Candidate& p = pairs[i];
    KeyedCandidate& k = items[i];
    k = KeyedCandidate{static_cast<uint64_t>(65535u - p.run) << 33, p.run, p.id, FSTNoStateId};
    if (p.run == 0) continue;
    bool chainable = false;
    int32_t input = 0;
    err = ChainStep(p.id, &chainable, &k.next, &input);
    if (chainable) k.key |= static_cast<uint64_t>(static_cast<uint32_t>(input) ^ 0x80000000u) + 1;
  }
  StringSortContext context{kOk, this};
  if (!err) IntroSortRange(StringSort{items, &context}, 0, n);
  for (uint32_t i = 0; i < n; ++i) pairs[i] = Candidate{items[i].run, items[i].id};
  m_pHeap->Free(items);
  VX_TRY(err);
  VX_TRY(context.err);
  for (uint32_t i = 1; i < n; ++i) {
    const Candidate& prev = pairs[i - 1];
    const Candidate& cur = pairs[i];
    if (m_pHead[cur.id] != cur.id || prev.run != cur.run) continue;
    int r = 0;
    VX_TRY(ComparePaths(prev.id, cur.id, cur.run, &r));
    if (r != 0) continue;
    if (m_pSetOf[prev.id] == FSTNoStateId) {
      VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pSets, &m_setCapacity, m_nbrSets + 1));
      m_pSets[m_nbrSets] = Set{nullptr, 0, 0};
      ++m_nbrSets;
      VX_TRY(AppendToSet(m_nbrSets - 1, prev.id));
    }
    VX_TRY(AppendToSet(m_pSetOf[prev.id], cur.id));
  }
  return kOk;
}

void FSTPacked3ChainInfo::SortEquivChainsByIndex(uint32_t head, uint32_t k) {
  if (k >= m_nbrSets) return;
  Set& set = m_pSets[k];
  for (uint32_t i = 1; i < set.count; ++i) {
    if (set.heads[i] == head) {
      set.heads[i] = set.heads[0];
      set.heads[0] = head;
      return;
    }
  }
}

}  // namespace orvex
