/*
 * Extends a host FST with group FSTs that are entered from chosen host states and can lead back to
 * a return state. The host keeps its own ids, and each activated instance of a group gets a block
 * of ids above them, so one group FST can appear many times. InitializeGroup must come before
 * InitializeGroupInstance, which fills the slots it allocates; SetGroupFst supplies the FST.
 * Fetching a host state adds its entry arcs and activates the instances behind them, while a
 * higher id is traced to its activation and translated from the group's state. Reset drops the
 * activations, so those ids are handed out anew.
 */
#include "fst/views/fst_inject.h"

#include "fst/fst_chain_hash.h"
#include "fst/fst_state.h"
#include "fst/fst_traverse.h"

namespace orvex {

namespace {

constexpr uint32_t kInitialBuckets = 5;
// On an arc with epsilon input, this output bit selects the group's second output offset in
// MapArc.
constexpr uint32_t kOutputOffsetBBit = 0x40000000u;
constexpr uint32_t kEnteredFlags = FSTFlagStateIsTagged | FSTFlagStateIsStartNullWord;

// Only picks a bucket. Different pairs can share a key, as group 0 with instance 2309 and group 1
// with instance 0 do, so Activate compares both numbers.
uint32_t ActivationKey(uint32_t group, uint32_t instance) { return 2309u * group + instance; }

// Falls back to counting the states when the FST does not know its largest id.
Error MaxIdOf(OOCAllocator& heap, FST* fst, uint32_t* maxId) {
  VX_TRY(fst->GetMaxStateId(maxId));
  if (*maxId != FSTNoStateId) return kOk;
  uint32_t counters[FSTCounterCount];
  VX_TRY(FSTCount(heap, fst, counters));
  *maxId = counters[FSTCountMaxStateId];
  return kOk;
}

}  // namespace

FSTInject::FSTInject(OOCAllocator* mem, OOCAllocator* heap, FST* host, uint32_t groups, int32_t marker,
                     bool allActive)
    : FSTView(mem, heap, host), m_groupCount(groups), m_allActive(allActive), m_marker(marker) {
  m_classId = FSTClassInject;
  m_type = host->GetType();
}

FSTInject::~FSTInject() {
  // The group array is null when its allocation in Init failed, while m_groupCount is already set
  // by the constructor.
  for (uint32_t g = 0; m_pGroups != nullptr && g < m_groupCount; ++g) {
    if (m_pGroups[g].fst != nullptr) m_pGroups[g].fst->DecRefCount();
    m_pHeap->Free(m_pGroups[g].slots);
  }
  m_pHeap->Free(m_pGroups);
  m_pHeap->Free(m_pRecords);
  m_pHeap->Free(m_pPointHeads);
  m_pHeap->Free(m_pPoints);
  m_pHeap->Free(m_pActHeads);
  m_pHeap->Free(m_pActs);
}

Error FSTInject::Create(OOCAllocator& mem, OOCAllocator& heap, FST* host, uint32_t groups, int32_t marker,
                        FSTInject** out) {
  return FSTView_Create(mem, out, [](FSTInject* v) { return v->Init(); }, &heap, host, groups, marker, false);
}

Error FSTInject::CreateAllInstancesActive(OOCAllocator& mem, OOCAllocator& heap, FST* host, uint32_t groups,
                                          int32_t marker, FSTInject** out) {
  return FSTView_Create(mem, out, [](FSTInject* v) { return v->Init(); }, &heap, host, groups, marker, true);
}

Error FSTInject::Init() {
  VX_TRY(m_pHeap->CallocArray(m_groupCount, &m_pGroups));
  for (uint32_t g = 0; g < m_groupCount; ++g) {
    m_pGroups[g].initial = FSTNoStateId;
    m_pGroups[g].maxId = FSTNoStateId;
  }
  VX_TRY(FSTChainHeads(*m_pHeap, kInitialBuckets, &m_pPointHeads, &m_pointBucketCapacity));
  m_pointBuckets = kInitialBuckets;
  VX_TRY(FSTChainHeads(*m_pHeap, kInitialBuckets, &m_pActHeads, &m_actBucketCapacity));
  m_actBuckets = kInitialBuckets;
  // Reset starts the instance ids right behind this value and clears the activation buckets, so
  // both must be in place before it runs.
  VX_TRY(MaxIdOf(*m_pHeap, m_pSource, &m_hostMax));
  if (m_hostMax >= FSTInjectStateIdLimit) return err_GenerateErrorLimit("FSTInject: stateId limit exceeded");
  return Reset();
}

Error FSTInject::CheckGroup(uint32_t group) const {
  return group < m_groupCount ? kOk : err_GenerateErrorArg("group");
}

// Calling it again replaces all slots of the group, and their return states and weights are lost.
Error FSTInject::InitializeGroup(uint32_t group, int32_t input, int32_t output, uint32_t instances) {
  VX_TRY(CheckGroup(group));
  Group& g = m_pGroups[group];
  Slot* slots = nullptr;
  // The new slots are allocated before the old ones are freed, so a failed allocation leaves the
  // group as it was.
  VX_TRY(m_pHeap->MallocArray(instances, &slots));
  for (uint32_t i = 0; i < instances; ++i) slots[i] = Slot{FSTInjectNoReturn, 0};
  m_pHeap->Free(g.slots);
  g.slots = slots;
  g.instances = instances;
  g.input = input;
  g.output = output;
  return kOk;
}

uint32_t FSTInject::FindPoint(uint32_t hostState) const {
  for (uint32_t e = m_pPointHeads[hostState % m_pointBuckets]; e != FSTNoStateId; e = m_pPoints[e].next)
    if (m_pPoints[e].hostState == hostState) return e;
  return FSTNoStateId;
}

// Ties an instance to a host state from which it is entered. Each host state has one point, and
// each point heads a list of records, one per call.
Error FSTInject::InitializeGroupInstance(uint32_t group, uint32_t instance, uint32_t hostState,
                                         uint32_t returnState, FSTWeight entryWeight) {
  VX_TRY(CheckGroup(group));
  Group& g = m_pGroups[group];
  if (instance >= g.instances) return err_GenerateErrorArg("instance");
  // Room for the record is secured before any list changes, so a failure here leaves the lists
  // intact.
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pRecords, &m_recordCapacity, m_recordCount + 1));
  uint32_t point = FindPoint(hostState);
  if (point == FSTNoStateId) {
    VX_TRY(FSTChainGrow(*m_pHeap, m_pPoints, m_pointCount, &m_pPointHeads, &m_pointBucketCapacity,
                        &m_pointBuckets, [](const Point& p) { return p.hostState; }));
    VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pPoints, &m_pointCapacity, m_pointCount + 1));
    // The bucket is computed after FSTChainGrow, which can change the number of buckets.
    const uint32_t b = hostState % m_pointBuckets;
    m_pPoints[m_pointCount] = Point{m_pPointHeads[b], hostState, FSTNoStateId};
    m_pPointHeads[b] = point = m_pointCount++;
  }
  // There is one slot per instance, so an instance entered from several host states has the return
  // state and weight of the latest call.
  g.slots[instance] = Slot{returnState, entryWeight};
  // New records go to the front of the point's list, so a fetch adds the entry arc of the latest
  // one first.
  m_pRecords[m_recordCount] = Record{group, instance, m_pPoints[point].first};
  m_pPoints[point].first = m_recordCount++;
  return kOk;
}

Error FSTInject::SetGroupFst(uint32_t group, FST* fst, uint32_t initial, const FSTLabelMap* map,
                             uint32_t outputOffset, uint32_t secondOutputOffset) {
  VX_TRY(CheckGroup(group));
  if (fst == nullptr) return err_GenerateErrorArg("fst");
  uint32_t own = FSTNoStateId;
  VX_TRY(fst->GetInitialStateId(&own));
  // An FST without an initial state cannot be entered. The call succeeds but takes no reference
  // and leaves the group unchanged.
  if (own == FSTNoStateId) return kOk;
  Group& g = m_pGroups[group];
  // An FST set earlier is given back by ClearGroupFst, not by this method.
  fst->IncRefCount();
  g.fst = fst;
  g.initial = initial == FSTNoStateId ? own : initial;
  // The map is kept as a pointer, so it has to stay valid for as long as the group uses it.
  g.map = map;
  g.outputOffset = outputOffset;
  g.secondOutputOffset = secondOutputOffset;
  return kOk;
}

Error FSTInject::ClearGroupFst(uint32_t group) {
  VX_TRY(CheckGroup(group));
  Group& g = m_pGroups[group];
  if (g.fst == nullptr) return kOk;
  g.fst->DecRefCount();
  g.fst = nullptr;
  g.map = nullptr;
  g.outputOffset = g.secondOutputOffset = 0;
  g.initial = FSTNoStateId;
  return kOk;
}

// Gives the first id of an instance's block, assigning the block on the first call. With a host
// maximum of 9 and a group maximum of 3, the first instance gets ids 10 to 13 and the next one
// starts at 14. Later calls return the same block until Reset.
Error FSTInject::Activate(uint32_t group, uint32_t instance, uint32_t* first) {
  const uint32_t key = ActivationKey(group, instance);
  for (uint32_t e = m_pActHeads[key % m_actBuckets]; e != FSTNoStateId; e = m_pActs[e].next)
    if (m_pActs[e].group == group && m_pActs[e].instance == instance) {
      *first = m_pActs[e].first;
      return kOk;
    }
  Group& g = m_pGroups[group];
  const uint32_t f = m_nextFree;
  // A group without an FST is recorded but uses up no ids, so the next activation has the same
  // first id. FindActivation takes the last entry with that id and so finds the later one.
  if (g.fst != nullptr) {
    // The group's largest id is worked out once after each Reset and shared by all its instances.
    if (g.maxId == FSTNoStateId) VX_TRY(MaxIdOf(*m_pHeap, g.fst, &g.maxId));
    // The sum is made in 64 bits so that it cannot wrap below the limit.
    if (static_cast<uint64_t>(f) + g.maxId >= FSTInjectStateIdLimit)
      return err_GenerateErrorLimit("FSTInject: stateId limit exceeded");
  }
  VX_TRY(FSTChainGrow(*m_pHeap, m_pActs, m_actCount, &m_pActHeads, &m_actBucketCapacity, &m_actBuckets,
                      [](const Activation& a) { return ActivationKey(a.group, a.instance); }));
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pActs, &m_actCapacity, m_actCount + 1));
  const uint32_t b = key % m_actBuckets;
  m_pActs[m_actCount] = Activation{m_pActHeads[b], group, instance, f};
  // Entries are only appended and first ids never decrease, which the binary search in
  // FindActivation depends on.
  m_pActHeads[b] = m_actCount++;
  if (g.fst != nullptr) {
    m_currentMax = f + g.maxId;
    m_nextFree = f + g.maxId + 1;
  }
  *first = f;
  return kOk;
}

// Assigns blocks in group and then instance order. Instances already active keep theirs.
Error FSTInject::ActivateAll() {
  for (uint32_t g = 0; g < m_groupCount; ++g)
    for (uint32_t i = 0; i < m_pGroups[g].instances; ++i) {
      uint32_t first = 0;
      VX_TRY(Activate(g, i, &first));
    }
  return kOk;
}

Error FSTInject::Reset() {
  VX_TRY(m_pSource->Reset());
  for (uint32_t g = 0; g < m_groupCount; ++g) {
    // The largest id is forgotten because the group's FST is reset next and may then have a
    // different one.
    m_pGroups[g].maxId = FSTNoStateId;
    if (m_pGroups[g].fst != nullptr) VX_TRY(m_pGroups[g].fst->Reset());
  }
  m_nextFree = m_hostMax + 1;
  m_currentMax = m_hostMax;
  // Clearing the heads and the count is enough to drop all activations; the arrays are kept for
  // reuse. Points and records remain, so the setup survives.
  for (uint32_t b = 0; b < m_actBuckets; ++b) m_pActHeads[b] = FSTNoStateId;
  m_actCount = 0;
  // At creation no group has instances yet, so with m_allActive it takes a Reset after the setup
  // to assign all blocks here.
  return m_allActive ? ActivateAll() : kOk;
}

const FSTInject::Activation* FSTInject::FindActivation(uint32_t id) const {
  // Activations lie in ascending order of their first ids: the last one
  // whose first id is not above id holds it, when its range reaches it.
  uint32_t lo = 0, hi = m_actCount;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (m_pActs[mid].first <= id) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return nullptr;
  const Activation* a = &m_pActs[lo - 1];
  const Group& g = m_pGroups[a->group];
  // For a block starting at 10 with a largest local id of 3, id 13 gives 3 and belongs to it,
  // while 14 gives 4 and does not.
  if (g.fst == nullptr || g.maxId == FSTNoStateId || id - a->first > g.maxId) return nullptr;
  return a;
}

// Translates an arc of a group FST into the view: input through the label map, output by an
// offset, target into the instance's block.
Error FSTInject::MapArc(const Group& g, uint32_t first, FSTArc* arc) const {
  // Negative inputs are not indices into the map and pass unchanged.
  if (g.map != nullptr && arc->input >= 0) {
    if (static_cast<uint32_t>(arc->input) >= g.map->entries)
      return err_GenerateErrorData("label outside the label map");
    arc->input = static_cast<int32_t>(g.map->labels[arc->input]);
  }
  if (arc->output > 0) {
    // The test reads the input after mapping, so a label that the map turns into epsilon also
    // counts. Outputs of zero or below never get an offset.
    const bool second = arc->input == FSTEpsilonId && (static_cast<uint32_t>(arc->output) & kOutputOffsetBBit) != 0;
    arc->output = static_cast<int32_t>(static_cast<uint32_t>(arc->output) +
                                       (second ? g.secondOutputOffset : g.outputOffset));
  }
  arc->target += first;
  return kOk;
}

// Tells whether the state's single non-epsilon arc loops back to it with the marker on both sides;
// withEpsilons says whether epsilon arcs must be present or absent. The target is compared with
// stateId, so both must already be in the same numbering.
bool FSTInject::IsMarkerLoop(const FSTState* s, bool withEpsilons) const {
  if (s->nbrArcs != 1 || (withEpsilons ? s->nbrEpsilonArcs == 0 : s->nbrEpsilonArcs != 0)) return false;
  const FSTArc& a = s->arcs[0];
  return a.target == s->stateId && a.input == m_marker && a.output == m_marker;
}

Error FSTInject::FetchHostWithPoint(uint32_t id, uint32_t point, uint32_t query, FSTState** state) {
  FSTState* s = nullptr;
  // An epsilon query is widened to any state, since an entry arc added below may be the epsilon
  // asked for. The real query is checked once the arcs are in.
  VX_TRY(FetchWritable(id, (query & FSTQueryEpsilon) != 0 ? FSTQueryAny : query, &s));
  if (s == nullptr) return kOk;
  s->flagsWord |= kEnteredFlags;
  Error err;
  for (uint32_t r = m_pPoints[point].first; r != FSTNoStateId && !err; r = m_pRecords[r].next) {
    const Record& rec = m_pRecords[r];
    const Group& g = m_pGroups[rec.group];
    // A group without an FST adds no arc and is not activated.
    if (g.fst == nullptr) continue;
    uint32_t first = 0;
    // Fetching can assign ids, so the numbers an instance gets depend on the order of fetches
    // unless all were activated beforehand.
    err = Activate(rec.group, rec.instance, &first);
    if (!err)
      err = FSTAddArcByInput(s, FSTArc{first + g.initial, g.input, g.output, g.slots[rec.instance].entryWeight});
  }
  if (err || !FST_CheckQuery(s->Flags(), query)) {
    err_KeepFirst(err, ReturnStateFn(s));
    return err;
  }
  *state = s;
  return kOk;
}

Error FSTInject::FetchInstance(const Activation& a, uint32_t id, uint32_t query, FSTState** state) {
  const Group& g = m_pGroups[a.group];
  const Slot& slot = g.slots[a.instance];
  const bool returns = slot.returnState != FSTInjectNoReturn;
  // Final states of a returning instance are turned into non-final ones, so a final query can
  // match nothing. An epsilon query must also let final states through, as they gain a return arc
  // that may be an epsilon.
  if (returns) {
    if (query == FSTQueryFinal) return kOk;
    if (query == FSTQueryEpsilon) query |= FSTQueryFinal;
  }
  const uint32_t local = id - a.first;
  FSTState* s = nullptr;
  VX_TRY(FSTFetchOrNone(g.fst, local, query, &s));
  if (s == nullptr) return kOk;
  Error err = MakeWritable(&s);
  if (err) {
    err_KeepFirst(err, ReturnStateFn(s));
    return err;
  }
  // The id and the targets are changed before the marker loop tests, which compare the two.
  s->stateId = id;
  for (uint32_t k = 0; k < s->nbrEpsilonArcs && !err; ++k) err = MapArc(g, a.first, &s->epsilonArcs[k]);
  for (uint32_t k = 0; k < s->nbrArcs && !err; ++k) err = MapArc(g, a.first, &s->arcs[k]);
  if (!err && returns && (s->Flags() & FSTFlagStateIsFinal) != 0) {
    // With the marker as the group's input, a state whose only arc is the marker loop loses that
    // loop, and the return arc takes its place.
    if (g.input == m_marker && IsMarkerLoop(s, false)) s->nbrArcs = 0;
    // The return state is already an id of the view, so this arc is added after the mapping loops;
    // MapArc would shift it into the block.
    err = FSTAddArcByInput(s, FSTArc{slot.returnState, g.input, g.output, 0});
    s->flagsWord = (s->flagsWord & ~FSTFlagStateIsFinal) | kEnteredFlags;
    // GetFinalStateWeight gives the same infinite weight for returning instances.
    s->finalWeight = FSTWeightInfinite;
  }
  // The initial state of a marker group drops its marker loop only when it has epsilon arcs to go
  // on with.
  if (!err && g.input == m_marker && local == g.initial && IsMarkerLoop(s, true)) s->nbrArcs = 0;
  if (err) {
    err_KeepFirst(err, ReturnStateFn(s));
    return err;
  }
  *state = s;
  return kOk;
}

Error FSTInject::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  if (id <= m_hostMax) {
    uint32_t point = m_pointCount == 0 ? FSTNoStateId : FindPoint(id);
    // Host states without a point are passed on just as the source gives them.
    if (point == FSTNoStateId) return m_pSource->FetchState(id, query, state);
    return FetchHostWithPoint(id, point, query, state);
  }
  const Activation* a = FindActivation(id);
  if (a == nullptr) return kOk;
  return FetchInstance(*a, id, query, state);
}

Error FSTInject::GetStateFlags(uint32_t id, uint32_t* flags) {
  if (id <= m_hostMax) {
    VX_TRY(m_pSource->GetStateFlags(id, flags));
    uint32_t point = m_pointCount == 0 ? FSTNoStateId : FindPoint(id);
    // Looks at the same records as a fetch would but activates nothing; an epsilon entry arc is
    // the only thing that adds to the host's flags.
    for (uint32_t r = point == FSTNoStateId ? FSTNoStateId : m_pPoints[point].first; r != FSTNoStateId;
         r = m_pRecords[r].next) {
      const Group& g = m_pGroups[m_pRecords[r].group];
      if (g.fst != nullptr && g.input == FSTEpsilonId) *flags |= FSTFlagStateHasEpsilon;
    }
    return kOk;
  }
  const Activation* a = FindActivation(id);
  // Asking for the flags of an unassigned id is an error, whereas FetchState returns no state for
  // it.
  if (a == nullptr) return err_GenerateErrorArg("id");
  const Group& g = m_pGroups[a->group];
  VX_TRY(g.fst->GetStateFlags(id - a->first, flags));
  if ((*flags & FSTFlagStateIsFinal) != 0 && g.slots[a->instance].returnState != FSTInjectNoReturn) {
    *flags = (*flags & 0x2FFFFFFFu) + kEnteredFlags;
    if (g.input == FSTEpsilonId) *flags |= FSTFlagStateHasEpsilon;
  }
  return kOk;
}

Error FSTInject::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  if (id <= m_hostMax) return m_pSource->GetFinalStateWeight(id, weight);
  const Activation* a = FindActivation(id);
  if (a == nullptr) return err_GenerateErrorArg("id");
  const Group& g = m_pGroups[a->group];
  // Where an instance returns, none of its states ends a path, so the group's own weight is not
  // consulted.
  if (g.slots[a->instance].returnState != FSTInjectNoReturn) {
    *weight = FSTWeightInfinite;
    return kOk;
  }
  return g.fst->GetFinalStateWeight(id - a->first, weight);
}

Error FSTInject::GetMaxStateId(uint32_t* id) {
  // The maximum is settled only when every instance has its block, so this call activates the
  // remaining ones and thereby fixes their ids. A host maximum of 9 and two instances with maximum
  // 3 give 17.
  if (!m_allActive) VX_TRY(ActivateAll());
  *id = m_currentMax;
  return kOk;
}

Error FSTInject::FillBuffer(uint8_t*, uint32_t*) {
  return err_GenerateErrorNotSupported("FSTInject_FillBuffer not supported");
}

Error FSTInject::SetStatePool(FSTStatePool* pool) {
  VX_TRY(m_pSource->SetStatePool(pool));
  // Reaches the groups whose FST is set at this moment; SetGroupFst does not pass the pool on to
  // one that comes later.
  for (uint32_t g = 0; m_pGroups != nullptr && g < m_groupCount; ++g)
    if (m_pGroups[g].fst != nullptr) VX_TRY(m_pGroups[g].fst->SetStatePool(pool));
  return FST::SetStatePool(pool);
}

Error FSTInject::GetMaxBranchFactor(uint32_t* count) {
  VX_TRY(m_pSource->GetMaxBranchFactor(count));
  for (uint32_t g = 0; g < m_groupCount; ++g) {
    if (m_pGroups[g].fst == nullptr) continue;
    uint32_t c = 0;
    VX_TRY(m_pGroups[g].fst->GetMaxBranchFactor(&c));
    if (c > *count) *count = c;
  }
  return kOk;
}

FSTMemoryInfo FSTInject::GetMemoryInfo() {
  uint64_t own = sizeof(FSTInject) + sizeof(uint32_t) * (m_pointBucketCapacity + m_actBucketCapacity) +
                 sizeof(Group) * m_groupCount + sizeof(Point) * m_pointCapacity +
                 sizeof(Activation) * m_actCapacity + sizeof(Record) * m_recordCapacity;
  FSTMemoryInfo info{0, SourceMemory()};
  for (uint32_t g = 0; g < m_groupCount; ++g) {
    own += sizeof(Slot) * m_pGroups[g].instances;
    if (m_pGroups[g].fst == nullptr) continue;
    // Group FSTs count as external memory, and one that is used by two groups is counted for each.
    FSTMemoryInfo gi = m_pGroups[g].fst->GetMemoryInfo();
    info.external += gi.memory + gi.external;
  }
  info.memory = static_cast<uint32_t>(own);
  return info;
}

}  // namespace orvex
