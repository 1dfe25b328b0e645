/*
 * Bounds the compiler's state ids and arcs per state without building any compiled state.
 * FSTCompiler_ComputeBounds sets the tag-loop switch and runs a depth-first walk over the grammar.
 * For each finished grammar state, FinishState has Collect gather the transcriptions, sorts them
 * and replays the prefix splitting on an explicit stack of runs. The state counter and the largest
 * branch factor accumulate across the whole walk, while the transcription array and the stack are
 * scratch memory reused from state to state.
 */
#include "grammar/compiler/fst_compiler_count.h"

#include "fst/views/fst_view.h"
#include "platform/text/vxstdlib.h"

namespace orvex {

namespace {

// qsort passes the addresses of the array elements, which are themselves pointers, hence the
// double indirection. Ties need no further order here, since equal transcriptions give the same
// counts either way round.
int CompareTranscriptions(const void* a, const void* b) {
  return FSTCompilerTranscription_Compare(*static_cast<const FSTCompilerTranscription* const*>(a),
                                          *static_cast<const FSTCompilerTranscription* const*>(b));
}

// Stops at 0xFFFFFFFE instead of wrapping: 0xFFFFFFF0 + 0x20 gives 0xFFFFFFFE. b must not be
// 0xFFFFFFFF, or the subtraction itself wraps.
uint32_t SaturatingAdd(uint32_t a, uint32_t b) { return a > 0xFFFFFFFEu - b ? 0xFFFFFFFEu : a + b; }

}  // namespace

FSTCompilerCount::FSTCompilerCount(OOCAllocator& heap, FST* grammar, const FSTCompilerTranscriptionSource& source)
    : FSTDfsContext(heap, grammar), m_pGrammar(grammar), m_source(source) {
  m_callFinish = true;
  m_pGrammar->IncRefCount();
  if (m_source.table != nullptr) m_source.table->IncRefCount();
  if (m_source.store != nullptr) m_source.store->IncRefCount();
}

FSTCompilerCount::~FSTCompilerCount() {
  m_pHeap->Free(m_pTrans);
  m_pHeap->Free(m_pStack);
  if (m_source.table != nullptr) m_source.table->DecRefCount();
  if (m_source.store != nullptr) m_source.store->DecRefCount();
  m_pGrammar->DecRefCount();
}

Error FSTCompilerCount::Init() {
  uint32_t maxId = FSTNoStateId;
  VX_TRY(m_pGrammar->GetMaxStateId(&maxId));
  if (maxId == FSTNoStateId) {
    uint32_t counters[FSTCounterCount];
    VX_TRY(FSTCount(*m_pHeap, m_pGrammar, counters));
    maxId = counters[FSTCountMaxStateId];
  }
  // One boundary state per grammar state takes the ids 0 to maxId, so counting starts at maxId and
  // FinishState adds only the prefix and transcription states.
  m_stateCounter = maxId;
  return kOk;
}

Error FSTCompilerCount::Create(OOCAllocator& mem, OOCAllocator& heap, FST* grammar, FSTTranscriptions* table,
                               FSTCompilerCount** out) {
  FSTCompilerTranscriptionSource source;
  source.table = table;
  return OOC_CreateObject(mem, out, [](FSTCompilerCount* c) { return c->Init(); }, heap, grammar, source);
}

Error FSTCompilerCount::Create2(OOCAllocator& mem, OOCAllocator& heap, FST* grammar, FSTTranscriptions2* store,
                                FSTCompilerCount** out) {
  FSTCompilerTranscriptionSource source;
  source.store = store;
  return OOC_CreateObject(mem, out, [](FSTCompilerCount* c) { return c->Init(); }, heap, grammar, source);
}

Error FSTCompilerCount::Push(const Run& run) {
  if (m_stackSize == m_stackCapacity) {
    uint32_t capacity = m_stackCapacity == 0 ? 8 : vx_GrowCapacity(m_stackCapacity, m_stackSize + 1);
    Run* stack = m_pStack;
    VX_TRY(m_pHeap->ReallocArray(&stack, capacity));
    m_pStack = stack;
    m_stackCapacity = capacity;
  }
  m_pStack[m_stackSize++] = run;
  return kOk;
}

// The transcriptions of the non-epsilon arcs of gs, as the expansion chooses them.
Error FSTCompilerCount::Collect(const FSTState* gs, uint32_t* n) {
  *n = 0;
  // The first pass sizes the array and the second fills it, so both must choose the same case for
  // each arc. The sum is 64-bit because one store entry can contribute many alternatives.
  uint64_t need = 0;
  const FSTTranscriptions2* store = m_source.store;
  for (uint32_t k = 0; k < gs->nbrArcs; ++k) {
    const int32_t in = gs->arcs[k].input;
    if (store != nullptr && in >= 0 && static_cast<uint32_t>(in) < store->EntryCount())
      need += store->Entry(static_cast<uint32_t>(in)).count;
    else
      ++need;
  }
  if (need > 0xFFFFFFFFu / sizeof(void*)) return err_GenerateErrorResource();
  if (need > m_transCapacity) {
    const FSTCompilerTranscription** trans = m_pTrans;
    VX_TRY(m_pHeap->ReallocArray(&trans, static_cast<size_t>(need)));
    m_pTrans = trans;
    m_transCapacity = static_cast<uint32_t>(need);
  }
  uint32_t c = 0;
  for (uint32_t k = 0; k < gs->nbrArcs; ++k) {
    const int32_t in = gs->arcs[k].input;
    if (m_source.table != nullptr) {
      const FSTCompilerTranscription* t =
          in == FSTEpsilonId ? FSTCompiler_EpsilonTranscription()
                             : (in >= 0 ? m_source.table->Slot(static_cast<uint32_t>(in)) : nullptr);
      m_pTrans[c++] = t != nullptr ? t : FSTCompiler_InvalidTranscription();
    } else if (in >= 0 && static_cast<uint32_t>(in) < store->EntryCount()) {
      const FSTTranscriptions2Entry& e = store->Entry(static_cast<uint32_t>(in));
      for (uint32_t j = 0; j < e.count; ++j) m_pTrans[c++] = e.trans[j];
    } else {
      m_pTrans[c++] = FSTCompiler_InvalidTranscription();
    }
  }
  *n = c;
  return kOk;
}

Error FSTCompilerCount::FinishState(uint32_t id) {
  FSTState* gs = nullptr;
  VX_TRY(FSTFetchOrNone(m_pGrammar, id, FSTQueryAny, &gs));
  if (gs == nullptr) return kOk;
  uint32_t n = 0;
  Error err = Collect(gs, &n);
  const uint32_t loop = ((gs->Flags() & FSTFlagStateIsTagged) != 0 && m_tagLoop == 0) ? 1 : 0;
  const uint32_t boundaryArcs = gs->nbrEpsilonArcs + loop;
  // The state goes back even when Collect failed. The collected pointers refer to the owner's
  // transcriptions, not to gs, so they are still usable afterwards.
  err_KeepFirst(err, FST::ReturnStateFn(gs));
  if (err) return err;
  Raise(boundaryArcs);
  if (n == 0) return kOk;
  vxstdlib_qsort(m_pTrans, n, sizeof(*m_pTrans), CompareTranscriptions);
  uint32_t extra = 0;
  m_stackSize = 0;
  VX_TRY(Push(Run{0, n, 0, boundaryArcs}));
  while (m_stackSize > 0) {
    // A copy, because Push may move the stack or reuse this slot while the run is still being
    // scanned.
    Run run = m_pStack[--m_stackSize];
    const uint32_t L = run.level;
    for (uint32_t i = run.first; i < run.end;) {
      const FSTCompilerTranscription* t = m_pTrans[i];
      // A transcription ending at this level needs an arc but no new state. Sorting puts it before
      // longer ones with the same label, so those stay contiguous for the scan below.
      if (t->count == 0 || t->count == L + 1) {
        ++run.arcs;
        ++i;
        Raise(run.arcs);
        continue;
      }
      const uint16_t x = t->Labels()[L];
      uint32_t k = 1;
      while (i + k < run.end && m_pTrans[i + k]->count > L + 1 && m_pTrans[i + k]->Labels()[L] == x) ++k;
      ++run.arcs;
      Raise(run.arcs);
      if (k >= 2) {
        // The group shares one prefix state. For 1 2 3, 1 2 4 and 1 5, the prefixes 1 and 1 2 add
        // two states, and nothing else is added.
        extra = SaturatingAdd(extra, 1);
        VX_TRY(Push(Run{i, i + k, L + 1, 0}));
        i += k;
      } else {
        // A lone transcription becomes a chain: 7 8 9 at level 0 adds two states. Chains the
        // compiler would share between paths are counted separately here, so the result is an
        // upper bound.
        extra = SaturatingAdd(extra, t->count - L - 1);
        ++i;
      }
    }
  }
  m_stateCounter = SaturatingAdd(m_stateCounter, extra);
  return kOk;
}

Error FSTCompiler_ComputeBounds(OOCAllocator& heap, FST* grammar, const FSTCompilerTranscriptionSource& source,
                                uint8_t tagLoop, uint32_t* maxStateId, uint32_t* maxBranch) {
  FSTCompilerCount* count = nullptr;
  if (source.table != nullptr)
    VX_TRY(FSTCompilerCount::Create(heap, heap, grammar, source.table, &count));
  else
    VX_TRY(FSTCompilerCount::Create2(heap, heap, grammar, source.store, &count));
  // Must precede Dfs, as FinishState reads the switch for each state.
  count->SetTagLoopSwitch(tagLoop);
  Error err = count->Dfs();
  if (!err) {
    *maxStateId = count->StateCounter();
    *maxBranch = count->MaxBranchFactor();
  }
  OOC_DeleteRaw(heap, count);
  return err;
}

}  // namespace orvex
