/*
 * Presents a base FST as one whose arcs carry context-dependent HMM ids, expanding each state when
 * it is fetched. A state of the view is a base state together with a left unit and the unit
 * expected next; StateFor turns such a pair into an id and Resolve turns the id back. FetchState
 * resolves the id, lets CollectRights find the units that can follow each arc, and inserts one
 * triphone per possible right context. The id mapping grows with the fetches and lasts until
 * Reset, while the lists of right contexts and of states to walk are scratch space shared by the
 * calls.
 */
#include "decoder/fst/fst_xword.h"

#include "acmod/hmmdict.h"
#include "fst/fst_chain_hash.h"
#include "fst/fst_state.h"
#include "fst/fst_traverse.h"
#include "platform/containers/growth.h"

namespace orvex {

namespace {
constexpr uint32_t kFirstBuckets = 16;

// Left unit in the upper half, next unit in the lower: left 5 and next 7 give 0x00050007.
uint32_t Pack(uint16_t left, uint16_t nextUnit) { return static_cast<uint32_t>(left) << 16 | nextUnit; }
}  // namespace

FSTXWord::FSTXWord(OOCAllocator* mem, OOCAllocator* heap, FST* base, hmmdict* dict, uint16_t wordStart,
                   uint16_t defaultUnit, uint32_t mode)
    : FSTView(mem, heap, base), m_pDict(dict), m_wordStart(wordStart), m_default(defaultUnit), m_mode(mode) {
  m_classId = FSTClassXWord;
  m_type = base->GetType();
  m_properties = base->GetProperties();
}

FSTXWord::~FSTXWord() {
  m_pHeap->Free(m_pLeft);
  m_pHeap->Free(m_pSplits);
  m_pHeap->Free(m_pHeads);
  m_pHeap->Free(m_pRights);
  m_pHeap->Free(m_pWalk);
}

Error FSTXWord::Create(OOCAllocator& mem, OOCAllocator& heap, FST* base, hmmdict* dict, uint16_t wordStart,
                       uint16_t defaultUnit, uint32_t mode, FSTXWord** out) {
  *out = nullptr;
  if (base == nullptr) return err_GenerateErrorArg("base");
  if (dict == nullptr) return err_GenerateErrorArg("dict");
  return FSTView_Create(mem, out, [](FSTXWord* v) { return v->Setup(); }, &heap, base, dict, wordStart,
                        defaultUnit, mode);
}

Error FSTXWord::Setup() {
  uint32_t maxId = FSTNoStateId;
  VX_TRY(m_pSource->GetMaxStateId(&maxId));
  // The source does not know its highest id, so its states are counted once to find it.
  if (maxId == FSTNoStateId) {
    uint32_t counters[FSTCounterCount] = {};
    VX_TRY(FSTCount(*m_pHeap, m_pSource, counters));
    maxId = counters[FSTCountMaxStateId];
  }
  // Ids up to the base maximum keep their meaning and split states are numbered after them, so
  // half of the id range is left for splits. With a maximum of 99, the first split state has id
  // 100.
  if (maxId >= 0x7FFFFFFFu) return err_GenerateErrorResource();
  m_nbrBase = maxId + 1;
  VX_TRY(m_pHeap->MallocArray(m_nbrBase, &m_pLeft));
  VX_TRY(FSTChainHeads(*m_pHeap, kFirstBuckets, &m_pHeads, &m_headCapacity));
  m_nbrBuckets = kFirstBuckets;
  // Also fills the context array, which has no defined content after its allocation.
  return Reset();
}

Error FSTXWord::Reset() {
  // Forgets the mapping but keeps the memory. Ids of split states handed out earlier are no longer
  // valid afterwards.
  for (uint32_t b = 0; b < m_nbrBase; ++b) m_pLeft[b] = kXWordUnknown;
  m_nbrSplits = 0;
  for (uint32_t b = 0; b < m_nbrBuckets; ++b) m_pHeads[b] = FSTNoStateId;
  VX_TRY(m_pSource->Reset());
  uint32_t initial = FSTNoStateId;
  VX_TRY(m_pSource->GetInitialStateId(&initial));
  // Fixes the initial state's own context before anything else can claim it: the word-start unit
  // on the left and no restriction on what follows.
  if (initial < m_nbrBase) m_pLeft[initial] = Pack(m_wordStart, kXWordAnyUnit);
  return kOk;
}

Error FSTXWord::Resolve(uint32_t id, uint32_t* base, Context* context) const {
  if (id < m_nbrBase) {
    *base = id;
    const uint32_t key = m_pLeft[id];
    // A state not reached yet has the default context.
    context->left = key == kXWordUnknown ? m_default : static_cast<uint16_t>(key >> 16);
    context->nextUnit = key == kXWordUnknown ? kXWordAnyUnit : static_cast<uint16_t>(key);
    context->viaSilence = false;
    return kOk;
  }
  // Ids behind the base range index the split list directly; one that StateFor has not handed out
  // is refused.
  const uint32_t index = id - m_nbrBase;
  if (index >= m_nbrSplits) return err_GenerateErrorArg("id");
  *base = m_pSplits[index].base;
  *context = m_pSplits[index].context;
  return kOk;
}

Error FSTXWord::StateFor(uint32_t base, const Context& context, uint32_t* id) {
  if (base >= m_nbrBase) return err_GenerateErrorData("FSTXWord: base state id out of range");
  // A base state keeps the first plain context it is reached with; a
  // context behind a silence is always a split state.
  if (!context.viaSilence) {
    // Most of the saving lies here: base state 4 first reached with left unit 5 keeps id 4, and
    // only a different context such as left unit 6 needs a split. Which context gets the plain id
    // thus depends on the order of the fetches.
    const uint32_t packed = Pack(context.left, context.nextUnit);
    if (m_pLeft[base] == kXWordUnknown) m_pLeft[base] = packed;
    if (m_pLeft[base] == packed) {
      *id = base;
      return kOk;
    }
  }
  const uint32_t key = Key(base, context);
  // An equal context must give the same id again, or loops in the base FST would produce new
  // states without end.
  for (uint32_t e = m_pHeads[key % m_nbrBuckets]; e != FSTNoStateId; e = m_pSplits[e].next) {
    const Split& s = m_pSplits[e];
    if (s.base == base && s.context.left == context.left && s.context.nextUnit == context.nextUnit &&
        s.context.viaSilence == context.viaSilence) {
      *id = m_nbrBase + e;
      return kOk;
    }
  }
  if (m_nbrSplits >= 0xFFFFFFFEu - m_nbrBase) return err_GenerateErrorResource();
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pSplits, &m_splitCapacity, m_nbrSplits + 1));
  // Both growth steps come before the reference is taken, because they may move the arrays. The
  // bucket is computed again afterwards, since the bucket count may have changed.
  VX_TRY(FSTChainGrow(*m_pHeap, m_pSplits, m_nbrSplits, &m_pHeads, &m_headCapacity, &m_nbrBuckets,
                      [](const Split& s) { return Key(s.base, s.context); }));
  Split& s = m_pSplits[m_nbrSplits];
  s.base = base;
  s.context = context;
  uint32_t& head = m_pHeads[key % m_nbrBuckets];
  s.next = head;
  head = m_nbrSplits;
  *id = m_nbrBase + m_nbrSplits++;
  return kOk;
}

uint16_t FSTXWord::UnitOf(int32_t label) const {
  // Negative labels, labels beyond 16 bits, and entries without a unit of their own all count as
  // the default unit.
  if (label < 0 || label > 0xFFFF) return m_default;
  const HmmEntry* e = m_pDict->Entry(static_cast<uint16_t>(label));
  if (e == nullptr || e->unit == kHmmDictPlainUnit) return m_default;
  return e->unit;
}

bool FSTXWord::Matches(uint16_t unit, uint16_t wanted) const {
  // The default unit on either side acts as a wildcard, as does an expected next unit of any.
  return wanted == kXWordAnyUnit || unit == wanted || unit == m_default || wanted == m_default;
}

Error FSTXWord::AddRight(uint16_t unit, bool viaSilence) {
  // One unit can be listed twice, once directly and once behind a silence, because the two lead to
  // different target states.
  for (uint32_t i = 0; i < m_nbrRights; ++i)
    if (m_pRights[i].unit == unit && m_pRights[i].viaSilence == viaSilence) return kOk;
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pRights, &m_rightCapacity, m_nbrRights + 1));
  m_pRights[m_nbrRights++] = Right{unit, viaSilence};
  return kOk;
}

Error FSTXWord::AddWalk(uint32_t state, bool viaSilence) {
  for (uint32_t j = 0; j < m_walkSize; ++j)
    if (m_pWalk[j].state == state && m_pWalk[j].viaSilence == viaSilence) return kOk;
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pWalk, &m_walkCapacity, m_walkSize + 1));
  m_pWalk[m_walkSize++] = WalkItem{state, viaSilence};
  return kOk;
}

// Lists the units that can follow on entering state t. If t has an arc of unit 7 and a silence arc
// to a state with an arc of unit 9, the silence walk gives 7, the silence's own unit, and 9 marked
// as behind a silence.
Error FSTXWord::CollectRights(uint32_t t, bool* boundary) {
  m_nbrRights = 0;
  m_walkSize = 0;
  *boundary = false;
  VX_TRY(AddWalk(t, false));
  const bool silenceWalk = (m_mode & kXWordModeSilenceWalk) != 0;
  // The list grows while it is walked; each (state, via silence) is
  // entered once.
  for (uint32_t i = 0; i < m_walkSize; ++i) {
    // Copied, because AddWalk may move the list while this item is in use.
    const WalkItem item = m_pWalk[i];
    FSTState* s = nullptr;
    VX_TRY(FSTFetchOrNone(m_pSource, item.state, FSTQueryAny, &s));
    if (s == nullptr) continue;
    // The word boundary is judged at t alone, not at the states reached from it, and a tagged
    // state without outgoing arcs does not count.
    if (i == 0)
      *boundary = (s->Flags() & FSTFlagStateIsTagged) != 0 && s->nbrArcs + s->nbrEpsilonArcs != 0;
    Error err;
    // A path that ends behind a silence adds nothing to the silence's own
    // context.
    if ((s->Flags() & FSTFlagStateIsFinal) != 0 && !item.viaSilence) err = AddRight(m_wordStart, false);
    for (uint32_t k = 0; !err && k < s->nbrEpsilonArcs; ++k) err = AddWalk(s->epsilonArcs[k].target, item.viaSilence);
    for (uint32_t k = 0; !err && k < s->nbrArcs; ++k) {
      const FSTArc& arc = s->arcs[k];
      const uint16_t unit = UnitOf(arc.input);
      // Behind a silence the silence unit itself is no context of its own.
      if (!item.viaSilence || unit != m_wordStart) err = AddRight(unit, item.viaSilence);
      // Silence self-loops are not walked. A further silence keeps the mark.
      if (!err && silenceWalk && arc.input == 0 && arc.target != item.state) err = AddWalk(arc.target, true);
    }
    // The state is handed back before the error is looked at, so a failure in the loops does not
    // keep it.
    err_KeepFirst(err, ReturnStateFn(s));
    VX_TRY(err);
  }
  // Guarantees at least one right context, so an arc into a dead end can still be given a
  // triphone.
  if (m_nbrRights == 0) VX_TRY(AddRight(m_wordStart, false));
  return kOk;
}

Error FSTXWord::AddArc(FSTState* s, const FSTArc& arc) {
  // Different right contexts can end in the same HMM id and target; the arc is then added just
  // once. Epsilon arcs are kept in a list of their own, so only the matching list is searched.
  const FSTArc* list = arc.input == FSTEpsilonId ? s->epsilonArcs : s->arcs;
  const uint32_t n = arc.input == FSTEpsilonId ? s->nbrEpsilonArcs : s->nbrArcs;
  for (uint32_t k = 0; k < n; ++k)
    if (list[k].input == arc.input && list[k].output == arc.output && list[k].weight == arc.weight &&
        list[k].target == arc.target)
      return kOk;
  return FSTAddArcByInput(s, arc);
}

Error FSTXWord::GetStateFlags(uint32_t id, uint32_t* flags) {
  uint32_t base = 0;
  Context context{};
  // All contexts of one base state share its flags, as they do its final weight.
  VX_TRY(Resolve(id, &base, &context));
  return m_pSource->GetStateFlags(base, flags);
}

Error FSTXWord::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  uint32_t base = 0;
  Context context{};
  VX_TRY(Resolve(id, &base, &context));
  return m_pSource->GetFinalStateWeight(base, weight);
}

Error FSTXWord::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  uint32_t b = 0;
  Context here{};
  // An unknown id is not an error here: the caller gets success and a null state, just as for a
  // base state that does not exist.
  if (Resolve(id, &b, &here)) return kOk;
  FSTState* src = nullptr;
  VX_TRY(FSTFetchOrNone(m_pSource, b, FSTQueryAny, &src));
  if (src == nullptr) return kOk;
  FSTState* out = nullptr;
  Error err = m_pPool->PopFSTState(&out);
  if (err) {
    err_KeepFirst(err, ReturnStateFn(src));
    return err;
  }
  out->stateId = id;
  out->finalWeight = src->finalWeight;
  out->flagsWord |= src->Flags() & ~FSTFlagStateHasEpsilon;
  const bool fromTagged = (src->Flags() & FSTFlagStateIsTagged) != 0;
  // Epsilon arcs pass the context on unchanged.
  for (uint32_t k = 0; !err && k < src->nbrEpsilonArcs; ++k) {
    FSTArc arc = src->epsilonArcs[k];
    // The target is passed by value, so it may be overwritten with the new id in the same call.
    err = StateFor(arc.target, here, &arc.target);
    if (!err) err = AddArc(out, arc);
  }
  for (uint32_t k = 0; !err && k < src->nbrArcs; ++k) {
    FSTArc arc = src->arcs[k];
    const uint16_t centre = UnitOf(arc.input);
    const bool silence = arc.input == 0;
    // Behind a silence only the silence leads on to the unit wanted there.
    if (here.viaSilence ? !silence : !Matches(centre, here.nextUnit)) continue;
    const HmmEntry* entry = arc.input >= 0 && arc.input <= 0xFFFF ? m_pDict->Entry(static_cast<uint16_t>(arc.input))
                                                                   : nullptr;
    if (entry == nullptr || entry->unit == kHmmDictPlainUnit) {
      // Not a speech unit: the arc stays, and what follows has no context.
      err = StateFor(arc.target, Context{m_default, kXWordAnyUnit, false}, &arc.target);
      if (!err) err = AddArc(out, arc);
      continue;
    }
    // With left unit 2 and an arc of unit 3, a direct right unit 7 gives triphone 2-3-7 and a
    // target expecting 7. A unit 9 behind a silence gives 2-3-9 and a target that lets only the
    // silence through; that silence gets left unit 3 and right unit 9, and its own target then
    // expects 9.
    const uint32_t target = arc.target;
    uint32_t targetFlags = 0;
    bool boundary = false;
    err = m_pSource->GetStateFlags(target, &targetFlags);
    if (!err) err = CollectRights(target, &boundary);
    // The two bits are independent: a word made of a single unit has both set.
    const uint16_t position = static_cast<uint16_t>((fromTagged ? kXWordWordStart : 0) |
                                                    ((targetFlags & FSTFlagStateIsTagged) != 0 ? kXWordWordEnd : 0));
    // A word behind a word boundary or a silence starts with the word-start
    // unit as its left context; within a word the left context is this
    // arc's unit.
    const uint16_t nextLeft = boundary || silence ? m_wordStart : centre;
    // CollectRights reuses its list on the next arc: read it here.
    for (uint32_t r = 0; !err && r < m_nbrRights; ++r) {
      const Right right = m_pRights[r];
      // A silence reached for a unit behind it carries that unit on.
      if (here.viaSilence && right.unit != here.nextUnit) continue;
      uint16_t hmm = 0;
      err = m_pDict->InsertTriphone(Triphone{here.left, centre, right.unit, position}, &hmm);
      if (err) break;
      FSTArc expanded = arc;
      expanded.input = hmm;
      // A unit behind the silence that follows: the target keeps this arc's
      // unit as the silence's left context and waits for the silence.
      const Context next = right.viaSilence
                               ? Context{centre, right.unit, true}
                               : Context{nextLeft, right.unit == m_default ? kXWordAnyUnit : right.unit, false};
      err = StateFor(target, next, &expanded.target);
      if (!err) err = AddArc(out, expanded);
    }
  }
  err_KeepFirst(err, ReturnStateFn(src));
  // The query is tested on the finished state, since its flags are complete only then. A state
  // that does not match is handed back, and the caller gets null with the result of that return.
  if (!err && !FST_CheckQuery(out->Flags(), query)) {
    err = ReturnStateFn(out);
    return err;
  }
  if (err) {
    err_KeepFirst(err, ReturnStateFn(out));
    return err;
  }
  *state = out;
  return kOk;
}

Error FSTXWord::FetchMappedStatesList(FSTXWordStatePair** pairs, uint32_t* count) {
  *pairs = nullptr;
  *count = 0;
  // Base states not reached since the last Reset are left out, so the list may be empty and stays
  // null then. A base state appears once for each of its contexts: state 4 with its own id and one
  // split gives {4, 4} and {4, 100} if there are 100 base states. The list is given back through
  // ReturnMappedStatesList.
  uint32_t n = m_nbrSplits;
  for (uint32_t b = 0; b < m_nbrBase; ++b) n += m_pLeft[b] != kXWordUnknown ? 1 : 0;
  if (n == 0) return kOk;
  FSTXWordStatePair* list = nullptr;
  VX_TRY(m_pHeap->MallocArray(n, &list));
  uint32_t k = 0;
  for (uint32_t b = 0; b < m_nbrBase; ++b)
    if (m_pLeft[b] != kXWordUnknown) list[k++] = {b, b};
  for (uint32_t s = 0; s < m_nbrSplits; ++s) list[k++] = {m_pSplits[s].base, m_nbrBase + s};
  *pairs = list;
  *count = n;
  return kOk;
}

void FSTXWord::ReturnMappedStatesList(FSTXWordStatePair* pairs) { m_pHeap->Free(pairs); }

FSTMemoryInfo FSTXWord::GetMemoryInfo() {
  // Counts what is allocated, not what is in use. The sum is formed in 64 bits and capped, so a
  // large view reports the maximum and does not wrap.
  uint64_t memory = sizeof(FSTXWord) + static_cast<uint64_t>(m_nbrBase) * sizeof(uint32_t) +
                    static_cast<uint64_t>(m_splitCapacity) * sizeof(Split) +
                    static_cast<uint64_t>(m_headCapacity) * sizeof(uint32_t) +
                    static_cast<uint64_t>(m_rightCapacity) * sizeof(Right) +
                    static_cast<uint64_t>(m_walkCapacity) * sizeof(WalkItem);
  return FSTMemoryInfo{memory > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(memory), SourceMemory()};
}

}  // namespace orvex
