/*
 * Expands an FST over word ids into one over the labels of the words' transcriptions, and a syntax
 * FST over string ids into one over transcription ids. For the first, Process visits the grammar
 * states targets first; CompileState sorts a state's arcs by transcription and queues segments of
 * arcs, and Work turns each segment into output arcs, sharing common beginnings through new states
 * and common endings through the tail table. The writer takes states in id order, so the queue
 * must stay first in, first out and be empty before the next grammar state. Results go to memory,
 * and from there into a compact FST, or to an output stream.
 */
#include "grammar/compiler/fst_compile.h"

#include <cstring>

#include "fst/fst_state.h"
#include "fst/fst_traverse.h"
#include "fst/views/fst_view.h"
#include "grammar/compiler/fst_compiler.h"
#include "platform/text/vxstdlib.h"

namespace orvex {

namespace {

constexpr uint32_t kHashFactor = 2309;
constexpr uint32_t kFirstQueueCapacity = 16;
constexpr uint32_t kFirstTailBuckets = 16;

// Reads the 16 bits as signed: label 5 stays 5, while 0xFFFF becomes -1, so labels from 0x8000 up
// turn into negative inputs.
int32_t LabelToInput(uint16_t label) { return static_cast<int16_t>(label); }

// The compact writer with the properties of the FST it copies.
class CompileWriter : public FSTCompactBuilder {
 public:
  using FSTCompactBuilder::FSTCompactBuilder;
  // The flat property is added whatever the source FST has.
  void SetProperties(uint32_t properties) { m_stateProperties = properties | FSTPropertyFlat; }
};

// Only an in-memory writer gets Init before Start; a stream writer is set up by the constructor
// arguments passed through args.
template <class... Args>
Error MakeWriter(OOCAllocator& heap, bool memory, CompileWriter** out, Args&&... args) {
  return OOC_CreateObject(
      heap, out,
      [memory](CompileWriter* w) {
        if (memory) VX_TRY(w->Init());
        return w->Start();
      },
      heap, std::forward<Args>(args)...);
}

// Tells the stream that writing is finished, then destroys the writer
// whatever the stream answered (its failure, "pffinished", is kept as the
// first error), so that a failing stream leaks nothing.
void DeleteWriter(OOCAllocator& heap, CompileWriter* w, Error& err) {
  if (w == nullptr) return;
  err_KeepFirst(err, w->Finish());
  err_KeepFirst(err, OOC_PlacementDeleteObject(heap, w));
}

// Takes a finished in-memory writer's buffer into a compact FST.
Error TakeCompact(OOCAllocator& heap, CompileWriter* w, FSTStatePool* pool, FST** out) {
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  OOCAllocator* owner = nullptr;
  VX_TRY(w->ReleaseBuffer(&buffer, &size, &owner));
  FSTCompact* compact = nullptr;
  Error err = FSTCompact::Create(heap, heap, pool, size, buffer, owner, &compact);
  if (err) {
    // Until Create succeeds the released buffer belongs to this function, so a failure must give
    // it back to the allocator that ReleaseBuffer named. The writer itself stays with the caller.
    if (owner != nullptr) owner->Free(buffer);
    return err;
  }
  *out = compact;
  return kOk;
}

// The id is not checked here: callers must make sure that it is at most m_maxStateId.
uint32_t* MapEntry(dpmemblock* map, uint32_t id) { return static_cast<uint32_t*>(dpmemblock_ElementAt(map, id)); }

}  // namespace

// Sorts by transcription, then by the arc's position in the grammar state. The positions differ,
// so no two arcs compare equal and the result does not depend on whether the sort is stable.
int FSTCompileArc_Less(const void* pa, const void* pb) {
  const auto* a = static_cast<const FSTCompileArc*>(pa);
  const auto* b = static_cast<const FSTCompileArc*>(pb);
  int r = FSTCompilerTranscription_Compare(a->transcription, b->transcription);
  if (r != 0) return r;
  return a->order < b->order ? -1 : (a->order > b->order ? 1 : 0);
}

FSTCompileObject::FSTCompileObject(OOCAllocator& heap, FST* grammar, FSTCompactBuilder* writer)
    : m_pHeap(&heap), m_pGrammar(grammar), m_pWriter(writer) {}

// Frees only the work storage; the grammar, the writer and the transcription table are borrowed.
FSTCompileObject::~FSTCompileObject() {
  dpmemblock_Free(m_pTailBuckets);
  dpmemblock_Free(m_pTails);
  dpmemblock_Free(m_pStateMap);
  m_pHeap->Free(m_pQueue);
  m_pHeap->Free(m_pArcs);
}

Error FSTCompileObject::Init() {
  VX_TRY(m_pGrammar->GetMaxStateId(&m_maxStateId));
  // The upper bound also lets the loop over s <= m_maxStateId end, which it could not do if the
  // maximum were the largest uint32_t.
  if (m_maxStateId == FSTNoStateId || m_maxStateId >= 0x7FFFFFFFu)
    return err_GenerateErrorNotSupported("FSTCompile needs a grammar that knows its max state id");
  VX_TRY(m_pHeap->MallocArray(kFirstQueueCapacity, &m_pQueue));
  m_queueCapacity = kFirstQueueCapacity;
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(int32_t), kFirstTailBuckets, &m_pTailBuckets));
  // A bucket holds the index of the first record of its chain in m_pTails, or -1 when it is empty.
  for (uint32_t b = 0; b < kFirstTailBuckets; ++b) {
    void* p = nullptr;
    VX_TRY(dpmemblock_GetNewElement(m_pTailBuckets, &p, nullptr));
    *static_cast<int32_t*>(p) = -1;
  }
  m_tailBucketCount = kFirstTailBuckets;
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(TailRecord), 256, &m_pTails));
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(uint32_t), 1024, &m_pStateMap));
  // One entry per grammar state id, 0 and the maximum included; FSTNoStateId means that the state
  // has not been compiled yet.
  for (uint32_t s = 0; s <= m_maxStateId; ++s) {
    void* p = nullptr;
    VX_TRY(dpmemblock_GetNewElement(m_pStateMap, &p, nullptr));
    *static_cast<uint32_t*>(p) = FSTNoStateId;
  }
  return kOk;
}

// Appends to a ring in which one slot stays free, so that m_head == m_tail can only mean empty: 16
// slots hold 15 segments.
Error FSTCompileObject::Enqueue(const FSTCompileSegment& seg) {
  uint32_t next = m_tail + 1 == m_queueCapacity ? 0 : m_tail + 1;
  if (next == m_head) {
    // Full: grow, and move the entries from the head to the old end to the new end.
    const uint32_t old = m_queueCapacity;
    const uint32_t grown = vx_GrowCapacity(old, old + 1);
    // Works on a copy of the pointer, so the members change only once the reallocation has
    // succeeded.
    FSTCompileSegment* q = m_pQueue;
    VX_TRY(m_pHeap->ReallocArray(&q, grown));
    // With the head at 0 the entries already run up to the old end.
    if (m_head > m_tail) {
      // For example, with 16 slots, head 5 and tail 4, growing to 32 moves the 11 entries in slots
      // 5 to 15 to slots 21 to 31 and sets the head to 21. The entries in slots 0 to 3 stay, and
      // the gap opens after them.
      const uint32_t moved = old - m_head;
      std::memmove(q + grown - moved, q + m_head, moved * sizeof(*q));
      m_head = grown - moved;
    }
    m_pQueue = q;
    m_queueCapacity = grown;
    // Computed again, because a tail that had to wrap in the old ring may have a slot after it
    // now.
    next = m_tail + 1 == m_queueCapacity ? 0 : m_tail + 1;
  }
  m_pQueue[m_tail] = seg;
  m_tail = next;
  return kOk;
}

// Splits the arcs [first, end) into runs with the same label at this level and queues one segment
// per run, all leaving source. The arcs must be sorted, since only neighbours are compared: [1 2],
// [1 3], [4] at level 0 give [0, 2) and [2, 3). An arc whose transcription has no label at this
// level gets a segment of its own.
Error FSTCompileObject::FindSegments(uint32_t source, uint32_t first, uint32_t end, uint16_t level, uint8_t carry) {
  for (uint32_t i = first; i < end;) {
    uint32_t j = i + 1;
    const FSTCompilerTranscription* t = m_pArcs[i].transcription;
    if (t->count > level) {
      const uint16_t x = t->Labels()[level];
      while (j < end && m_pArcs[j].transcription->count > level && m_pArcs[j].transcription->Labels()[level] == x)
        ++j;
    }
    VX_TRY(Enqueue(FSTCompileSegment{source, i, j, level, carry}));
    i = j;
  }
  return kOk;
}

// Gives the output state of a compiled grammar state; an id above the maximum is refused in the
// same way as one not compiled yet.
Error FSTCompileObject::OutputStateOf(uint32_t grammarState, uint32_t* out) const {
  const uint32_t mapped = grammarState <= m_maxStateId ? *MapEntry(m_pStateMap, grammarState) : FSTNoStateId;
  // Targets are compiled first in depth-first finish order; one that is
  // not was reached through a cycle.
  if (mapped == FSTNoStateId) return err_GenerateErrorNotSupported("FSTCompile needs an acyclic grammar");
  *out = mapped;
  return kOk;
}

// A record keeps a word and a length instead of labels: with a transcription of 5 labels and a
// count of 3, the tail starts at index 2.
const uint16_t* FSTCompileObject::TailLabels(const TailRecord& r) const {
  const FSTCompilerTranscription* t = m_pTable->Slot(r.word);
  return t->Labels() + (t->count - r.count);
}

// Grows the buckets to 2n + 1 (16, 33, 67) and links the existing records anew. Records keep their
// index and output state; only their next fields change.
Error FSTCompileObject::RehashTails() {
  const uint32_t count = 2 * m_tailBucketCount + 1;
  dpmemblock_Reset(m_pTailBuckets);
  for (uint32_t b = 0; b < count; ++b) {
    void* p = nullptr;
    VX_TRY(dpmemblock_GetNewElement(m_pTailBuckets, &p, nullptr));
    *static_cast<int32_t*>(p) = -1;
  }
  m_tailBucketCount = count;
  const uint32_t n = dpmemblock_GetElementCount(m_pTails);
  for (uint32_t i = 0; i < n; ++i) {
    auto* r = static_cast<TailRecord*>(dpmemblock_ElementAt(m_pTails, i));
    const uint16_t* labels = TailLabels(*r);
    uint32_t h = 0;
    // This hash must stay the same as in FindOrAddTail, or records linked here would not be found
    // again.
    for (uint32_t k = 0; k < r->count; ++k) h = labels[k] + kHashFactor * h;
    auto* bucket = static_cast<int32_t*>(dpmemblock_ElementAt(m_pTailBuckets, (kHashFactor * h + r->target) % count));
    r->next = *bucket;
    *bucket = static_cast<int32_t>(i);
  }
  return kOk;
}

// Finds the state from which the labels of arc from index from onwards lead to target, or makes
// one. The table lasts for the whole compilation, so tails are shared between grammar states too.
// When added is true the new state has no arcs yet, and the caller must queue the segment that
// writes them.
Error FSTCompileObject::FindOrAddTail(const FSTCompileArc& arc, uint32_t from, uint32_t target, uint32_t* state,
                                      bool* added) {
  const FSTCompilerTranscription* t = arc.transcription;
  const uint16_t* labels = t->Labels() + from;
  const uint16_t m = static_cast<uint16_t>(t->count - from);
  uint32_t h = 0;
  for (uint32_t k = 0; k < m; ++k) h = labels[k] + kHashFactor * h;
  // Labels 3, 5 give h = 5 + 2309 * 3 = 6932; with target 7 the hash is 2309 * 6932 + 7 =
  // 16005995, which is bucket 11 of 16. Overflow simply wraps.
  const uint32_t hash = kHashFactor * h + target;
  *added = false;
  for (int32_t i = *static_cast<int32_t*>(dpmemblock_ElementAt(m_pTailBuckets, hash % m_tailBucketCount)); i >= 0;) {
    const auto* r = static_cast<const TailRecord*>(dpmemblock_ElementAt(m_pTails, static_cast<uint32_t>(i)));
    if (r->target == target && r->count == m && std::memcmp(TailLabels(*r), labels, 2u * m) == 0) {
      *state = r->state;
      return kOk;
    }
    i = r->next;
  }
  // Grows once there are more than two records per bucket: with 16 buckets, when 33 records are
  // already stored.
  if (dpmemblock_GetElementCount(m_pTails) > 2 * m_tailBucketCount) VX_TRY(RehashTails());
  void* p = nullptr;
  uint32_t id = 0;
  VX_TRY(dpmemblock_GetNewElement(m_pTails, &p, &id));
  auto* r = static_cast<TailRecord*>(p);
  // Looked up only now, because a rehash changes the bucket count and with it the place of this
  // hash.
  auto* bucket = static_cast<int32_t*>(dpmemblock_ElementAt(m_pTailBuckets, hash % m_tailBucketCount));
  r->next = *bucket;
  r->word = arc.word;
  r->target = target;
  r->count = m;
  r->state = NewState();
  *bucket = static_cast<int32_t>(id);
  *state = r->state;
  *added = true;
  return kOk;
}

// Writes the arcs of one segment, whose transcriptions agree up to and including the label at
// seg.level. Arcs that end here go straight to their target, several longer ones share one new
// state, and a single longer one continues in a shared tail.
Error FSTCompileObject::Work(const FSTCompileSegment& seg) {
  const uint32_t S = seg.source;
  // The first segment of a state initializes it; later ones must find it still the newest state.
  // This holds because the segments of a state are queued together and states are queued in the
  // order of their ids.
  if (S == m_pWriter->StatesInitialized()) {
    VX_TRY(m_pWriter->InitializeState(S, 0, 0, false));
  } else if (S + 1 != m_pWriter->StatesInitialized()) {
    return err_GenerateErrorInternal();
  }
  const uint32_t L = seg.level;
  bool havePrev = false;
  FSTArc prev{0, 0, 0, 0};
  for (uint32_t i = seg.first; i < seg.end; ++i) {
    const FSTCompileArc& arc = m_pArcs[i];
    const FSTCompilerTranscription* t = arc.transcription;
    // The penalty is charged only on the first label, so that a word with an output pays it once
    // however many labels it has.
    const FSTWeight P = (L == 0 && arc.output > 0) ? m_wtp : 0;
    // An output is held back while several arcs share the path and written where they part. In a
    // tail it was already written on the arc leading in, so carryOutputs is 0 there.
    const int32_t O = seg.carryOutputs != 0 ? arc.output : FSTEpsilonId;
    uint32_t target = 0;
    // An empty transcription becomes an epsilon arc that keeps the output but carries no penalty.
    if (t->count == 0) {
      VX_TRY(OutputStateOf(arc.target, &target));
      VX_TRY(m_pWriter->AddArc(S, FSTEpsilonId, arc.output, 0, target));
      continue;
    }
    const int32_t x = LabelToInput(t->Labels()[L]);
    if (t->count == L + 1) {
      VX_TRY(OutputStateOf(arc.target, &target));
      // Skips an arc equal to the one just written, as when a word with the same output leads
      // twice to the same target. Only the last written arc is compared.
      const FSTArc made{target, x, O, P};
      if (havePrev && prev.target == made.target && prev.input == made.input && prev.output == made.output &&
          prev.weight == made.weight)
        continue;
      VX_TRY(m_pWriter->AddArc(S, x, O, P, target));
      prev = made;
      havePrev = true;
      continue;
    }
    // At least two longer transcriptions remain, so one arc leads to a new state where they are
    // split by their next label. For [1 2 3] and [1 2 4], labels 1 and 2 are written once and the
    // paths part at 3 and 4. Returning here relies on the sort having put transcriptions that end
    // at this level before the longer ones.
    if (seg.end - i >= 2) {
      const uint32_t N = NewState();
      VX_TRY(m_pWriter->AddArc(S, x, FSTEpsilonId, P, N));
      return FindSegments(N, i, seg.end, static_cast<uint16_t>(L + 1), 1);
    }
    // A single arc remains. If [1 2 3] and [4 2 3] lead to the same target, both their first arcs
    // enter the one state made for the tail [2 3].
    VX_TRY(OutputStateOf(arc.target, &target));
    uint32_t tail = 0;
    bool added = false;
    VX_TRY(FindOrAddTail(arc, L + 1, target, &tail, &added));
    VX_TRY(m_pWriter->AddArc(S, x, O, P, tail));
    // A tail that was found has its arcs written or queued already; queuing it again would write
    // them twice.
    if (added) VX_TRY(Enqueue(FSTCompileSegment{tail, i, i + 1, static_cast<uint16_t>(L + 1), 0}));
  }
  return kOk;
}

Error FSTCompileObject::CompileState(uint32_t s, uint32_t initial) {
  if (s > m_maxStateId) return err_GenerateErrorData("Grammar state beyond the grammar's max state id");
  // A state that the grammar does not hold (gs is null) still gets an output state, without flags
  // or arcs.
  const uint32_t out = NewState();
  *MapEntry(m_pStateMap, s) = out;
  FSTState* gs = nullptr;
  VX_TRY(FSTFetchOrNone(m_pGrammar, s, FSTQueryAny, &gs));
  const uint32_t flags = gs != nullptr ? gs->Flags() : 0;
  const FSTWeight weight = (flags & FSTFlagStateIsFinal) != 0 ? gs->finalWeight : 0;
  Error err = m_pWriter->InitializeState(out, flags, weight, s == initial);
  // A switch value of 0 turns the loops on: each tagged state then gets an arc to itself with
  // input, output and weight 0.
  if (!err && m_tagLoop == 0 && (flags & FSTFlagStateIsTagged) != 0) err = m_pWriter->AddArc(out, 0, 0, 0, out);
  uint32_t n = 0;
  if (!err && gs != nullptr) {
    const uint32_t need = gs->nbrEpsilonArcs + gs->nbrArcs;
    // The array only grows and is reused for the next grammar state.
    if (need > m_arcCapacity) {
      FSTCompileArc* arcs = m_pArcs;
      err = m_pHeap->ReallocArray(&arcs, need);
      if (!err) {
        m_pArcs = arcs;
        m_arcCapacity = need;
      }
    }
    for (uint32_t k = 0; !err && k < need; ++k) {
      const FSTArc& a = k < gs->nbrEpsilonArcs ? gs->epsilonArcs[k] : gs->arcs[k - gs->nbrEpsilonArcs];
      // An epsilon input gets the epsilon transcription and a word id its table slot; a negative
      // input or an empty slot falls back to the invalid transcription.
      const FSTCompilerTranscription* t = nullptr;
      uint32_t word = FSTCompilerNoTranscriptionId;
      if (a.input == FSTEpsilonId) {
        t = FSTCompiler_EpsilonTranscription();
      } else if (a.input >= 0) {
        t = m_pTable->Slot(static_cast<uint32_t>(a.input));
        word = static_cast<uint32_t>(a.input);
      }
      if (t == nullptr) t = FSTCompiler_InvalidTranscription();
      m_pArcs[n] = FSTCompileArc{t, word, a.target, a.output, n};
      ++n;
    }
  }
  // The state is handed back before the error check, so that a failure does not keep it. The arcs
  // needed later were copied into m_pArcs.
  if (gs != nullptr) err_KeepFirst(err, FST::ReturnStateFn(gs));
  VX_TRY(err);
  if (n == 0) return kOk;
  vxstdlib_qsort(m_pArcs, n, sizeof(FSTCompileArc), FSTCompileArc_Less);
  VX_TRY(FindSegments(out, 0, n, 0, 1));
  // The queue must run dry before returning: its segments are index ranges in m_pArcs, which the
  // next grammar state overwrites, and the states they create must be initialized before the next
  // one.
  while (m_head != m_tail) {
    const FSTCompileSegment seg = m_pQueue[m_head];
    m_head = m_head + 1 == m_queueCapacity ? 0 : m_head + 1;
    VX_TRY(Work(seg));
  }
  return kOk;
}

Error FSTCompileObject::Process(FSTTranscriptions* table, FSTWeight wordTransitionPenalty) {
  m_pTable = table;
  m_wtp = wordTransitionPenalty;
  uint32_t initial = 0;
  VX_TRY(m_pGrammar->GetInitialStateId(&initial));
  FSTTopoSort* order = nullptr;
  VX_TRY(FSTTopoSort::Create(*m_pHeap, *m_pHeap, m_pGrammar, &order));
  Error err = order->Dfs();
  // A cycle would need a target before it is compiled.
  if (!err && order->HasCycle()) err = err_GenerateErrorNotSupported("FSTCompile needs an acyclic grammar");
  // Targets come first: a chain 0 to 1 to 2 is compiled as 2, 1, 0, so OutputStateOf finds each
  // target when an arc needs it. The first error ends the loop, and the order is deleted either
  // way.
  for (uint32_t i = 0; !err && i < order->Count(); ++i) err = CompileState(order->At(i), initial);
  OOC_DeleteRaw(*m_pHeap, order);
  return err;
}

namespace {

Error Compile(OOCAllocator& heap, FST* grammar, FSTTranscriptions* table, FSTWeight wtp, uint8_t tagLoop,
              CompileWriter* writer) {
  if (grammar == nullptr) return err_GenerateErrorArg("grammar");
  if (table == nullptr) return err_GenerateErrorArg("table");
  FSTCompileObject object(heap, grammar, writer);
  object.SetTagLoopSwitch(tagLoop);
  VX_TRY(object.Init());
  VX_TRY(object.Process(table, wtp));
  // Finalized only after every state was written; after an error the caller still has to delete
  // the writer.
  return writer->Finalize();
}

}  // namespace

Error FSTCompile(OOCAllocator& heap, FST* grammar, FSTTranscriptions* table, FSTWeight wordTransitionPenalty,
                 uint8_t tagLoop, FST** out) {
  *out = nullptr;
  CompileWriter* w = nullptr;
  VX_TRY(MakeWriter(heap, true, &w));
  Error err = Compile(heap, grammar, table, wordTransitionPenalty, tagLoop, w);
  // The result uses the state pool of the grammar.
  if (!err) err = TakeCompact(heap, w, grammar->StatePool(), out);
  DeleteWriter(heap, w, err);
  // Deleting the writer can fail after the compact FST was made, so the result is dropped here and
  // the caller gets either an FST or an error.
  if (err && *out != nullptr) {
    (*out)->DecRefCount();
    *out = nullptr;
  }
  return err;
}

Error FSTCompileToOStream(OOCAllocator& heap, FST* grammar, FSTTranscriptions* table,
                          FSTWeight wordTransitionPenalty, uint8_t tagLoop, const FSTOutputFunctions& funcs,
                          void* stream, uint32_t word, uint32_t* size) {
  CompileWriter* w = nullptr;
  VX_TRY(MakeWriter(heap, false, &w, funcs, stream, word));
  Error err = Compile(heap, grammar, table, wordTransitionPenalty, tagLoop, w);
  // Read before the writer is destroyed. The size may therefore be set even if finishing the
  // stream fails afterwards, so the returned error decides.
  if (!err && size != nullptr) *size = w->GetSize();
  DeleteWriter(heap, w, err);
  return err;
}

namespace {

// Copies the syntax FST state by state, string ids becoming transcription ids.
Error InsertTranscriptions(FST* syntax, const FSTTranscriptionIdRange* map, uint32_t entries, uint32_t flags,
                           CompileWriter* w) {
  // State ids are kept, so each id from 0 to the maximum must be written, including those for
  // which the syntax FST has no state.
  if (syntax == nullptr) return err_GenerateErrorArg("syntax");
  uint32_t maxId = 0, initial = 0;
  VX_TRY(syntax->GetMaxStateId(&maxId));
  VX_TRY(syntax->GetInitialStateId(&initial));
  w->SetProperties(syntax->GetProperties());
  if (maxId == FSTNoStateId) return w->Finalize();
  for (uint32_t s = 0; s <= maxId; ++s) {
    FSTState* st = nullptr;
    VX_TRY(FSTFetchOrNone(syntax, s, FSTQueryAny, &st));
    // Without the no-tag flag each written state is tagged, whatever its own flags say.
    uint32_t stateFlags = (flags & FSTSyntaxCompileNoTagFlag) != 0 ? 0 : FSTFlagStateIsTagged;
    FSTWeight weight = 0;
    if (st != nullptr) {
      stateFlags |= st->Flags();
      if ((st->Flags() & FSTFlagStateIsFinal) != 0) weight = st->finalWeight;
      // The start-null-word flag depends on the arcs but must be known when the state is
      // initialized, hence this pass before the arcs are copied.
      for (uint32_t k = 0; k < st->nbrArcs; ++k) {
        const FSTArc& a = st->arcs[k];
        const bool nullWordInput = a.input == FSTInvalidLabelId ||
                                   (a.input == a.output && a.input != FSTEpsilonId && (a.input & 0x40000000) != 0);
        if (nullWordInput && a.output != FSTEpsilonId && (a.output & 0x40000000) != 0)
          stateFlags |= FSTFlagStateIsStartNullWord;
      }
    }
    Error err = w->InitializeState(s, stateFlags, weight, s == initial);
    const uint32_t n = st != nullptr ? st->nbrEpsilonArcs + st->nbrArcs : 0;
    for (uint32_t k = 0; !err && k < n; ++k) {
      FSTArc a = k < st->nbrEpsilonArcs ? st->epsilonArcs[k] : st->arcs[k - st->nbrEpsilonArcs];
      // An arc with input and output both 0x40000005, for example, gets the invalid label as input
      // and keeps its output.
      if (a.input == a.output && a.input != FSTEpsilonId && (a.input & 0x40000000) != 0) a.input = FSTInvalidLabelId;
      // The map has entries ranges, so a larger id would read past its end. Negative inputs do not
      // index the map and are copied as they are below.
      if (a.input >= 0 && static_cast<uint32_t>(a.input) >= entries) {
        err = err_GenerateErrorDataF("Data mismatch: String ID %d not found in transcription infos", a.input);
        break;
      }
      if (a.input < 0) {
        err = w->AddArc(s, a.input, a.output, a.weight, a.target);
        continue;
      }
      // One arc becomes one per transcription: a range with first 10 and count 3 gives inputs 10,
      // 11 and 12 with the same output, weight and target. A range with count 0 drops the arc.
      const FSTTranscriptionIdRange& r = map[a.input];
      for (uint32_t j = 0; !err && j < r.count; ++j)
        err = w->AddArc(s, static_cast<int32_t>(r.first + j), a.output, a.weight, a.target);
    }
    if (st != nullptr) err_KeepFirst(err, FST::ReturnStateFn(st));
    VX_TRY(err);
  }
  return w->Finalize();
}

}  // namespace

Error FSTSyntaxCompile(OOCAllocator& heap, FST* syntax, const FSTTranscriptionIdRange* map, uint32_t entries,
                       uint32_t flags, FST** out) {
  *out = nullptr;
  CompileWriter* w = nullptr;
  VX_TRY(MakeWriter(heap, true, &w));
  Error err = InsertTranscriptions(syntax, map, entries, flags, w);
  // The compact FST makes its own state pool.
  if (!err) err = TakeCompact(heap, w, nullptr, out);
  DeleteWriter(heap, w, err);
  // As in FSTCompile, a failure while deleting the writer also takes back the finished FST.
  if (err && *out != nullptr) {
    (*out)->DecRefCount();
    *out = nullptr;
  }
  return err;
}

Error FSTSyntaxCompileToOStream(OOCAllocator& heap, FST* syntax, const FSTTranscriptionIdRange* map,
                                uint32_t entries, uint32_t flags, const FSTOutputFunctions& funcs, void* stream,
                                uint32_t word, uint32_t* size) {
  CompileWriter* w = nullptr;
  VX_TRY(MakeWriter(heap, false, &w, funcs, stream, word));
  Error err = InsertTranscriptions(syntax, map, entries, flags, w);
  // The size is optional and is read while the writer still exists.
  if (!err && size != nullptr) *size = w->GetSize();
  DeleteWriter(heap, w, err);
  return err;
}

}  // namespace orvex
