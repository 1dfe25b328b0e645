/*
 * Builds the whole reversal up front by walking the source once. Create takes over the source's
 * state pool and calls Build, which runs FSTReverseDfsContext; its hooks add states and turned
 * arcs through InitializeReverseState and gather the source's final states. Build then makes those
 * the start of the reversal, directly if there is one, through an extra state if there are
 * several. The context must learn the source's initial state before the traversal, because that
 * state becomes the final one.
 */
#include "fst/views/fst_reverse.h"

#include "fst/fst_traverse.h"

namespace orvex {

namespace {

// Discovers every reachable state of the source and adds each arc, turned
// round, to the reversal; collects the final states in discovery order.
class FSTReverseDfsContext : public FSTDfsContext {
 public:
  FSTReverseDfsContext(OOCAllocator& heap, FST* source, FSTReverse* reverse)
      : FSTDfsContext(heap, source), m_pReverse(reverse) {
    m_callTree = m_callNonTree = true;
  }
  ~FSTReverseDfsContext() override { m_pHeap->Free(m_pFinals); }

  Error Init() { return Fst()->GetInitialStateId(&m_sourceInitial); }

  Error DiscoverState(FSTState* state) override {
    uint32_t flags = state->Flags();
    const bool initial = state->stateId == m_sourceInitial;
    if ((flags & FSTFlagStateIsFinal) != 0) {
      if (state->finalWeight != 0)
        return err_GenerateErrorNotSupported("Cannot reverse an FST with final state weights");
      if (m_finalCount == m_finalCapacity) {
        uint32_t grown = vx_GrowCapacity(m_finalCapacity, m_finalCount + 1);
        VX_TRY(m_pHeap->ReallocArray(&m_pFinals, grown));
        // Updated only after the reallocation succeeded, so the capacity always matches the array.
        m_finalCapacity = grown;
      }
      m_pFinals[m_finalCount++] = state->stateId;
      // Initial and final swap roles, and a state that is both stays final. For a source with one
      // arc from 0 to final state 1, state 0 becomes final and state 1 does not.
      if (!initial) flags &= ~FSTFlagStateIsFinal;
    } else if (initial) {
      flags |= FSTFlagStateIsFinal;
    }
    // Whether a reversed state has epsilon arcs depends on its own arcs,
    // which the arc hooks add; the source state's flag says nothing of them.
    flags &= ~FSTFlagStateHasEpsilon;
    return m_pReverse->InitializeReverseState(state->stateId, flags, 0);
  }
  Error ExploreTreeArc(uint32_t source, const FSTArc* arc) override { return ExploreNonTreeArc(source, arc); }
  Error ExploreNonTreeArc(uint32_t source, const FSTArc* arc) override {
    // The target may not have been discovered yet, so it is created here if needed. Passing no
    // flags leaves those set by DiscoverState untouched.
    VX_TRY(m_pReverse->InitializeReverseState(arc->target, 0, 0));
    FSTArc turned{source, arc->input, arc->output, arc->weight};
    return m_pReverse->BorrowStateFn(arc->target)->AddArcs(
        arc->input == FSTEpsilonId ? FSTArcsEpsilon : FSTArcsRegular, &turned, 1);
  }

  uint32_t FinalCount() const { return m_finalCount; }
  const uint32_t* Finals() const { return m_pFinals; }

 private:
  FSTReverse* m_pReverse;
  uint32_t m_sourceInitial = FSTNoStateId;
  uint32_t m_finalCapacity = 0;
  uint32_t m_finalCount = 0;
  uint32_t* m_pFinals = nullptr;
};

}  // namespace

FSTReverse::FSTReverse(OOCAllocator* mem, OOCAllocator* heap) : FSTBuild(mem, heap) {
  m_classId = FSTClassReverse;
  m_type = FSTTypeTransducer;
}

Error FSTReverse::Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTReverse** out) {
  return OOC_CreateObject(
      mem, out,
      [source](FSTReverse* r) {
        VX_TRY(r->Init(source->StatePool()));
        return r->Build(source);
      },
      &mem, &heap);
}

Error FSTReverse::InitializeReverseState(uint32_t id, uint32_t flags, FSTWeight weight) {
  if (BorrowStateFn(id) == nullptr) VX_TRY(InitializeState(id, 0, 0, 0));
  FSTState* s = BorrowStateFn(id);
  s->finalWeight = weight;
  // Flags are only added, so discovery and the arc hooks may reach a state in either order.
  s->flagsWord |= flags & FSTStateFlagsMask;
  return kOk;
}

Error FSTReverse::Build(FST* source) {
  FSTReverseDfsContext context(*m_pHeap, source, this);
  VX_TRY(context.Init());
  VX_TRY(context.Dfs());
  const uint32_t finals = context.FinalCount();
  if (finals == 0) return err_GenerateErrorNotSupported("Cannot reverse an FST without any final state");
  if (finals == 1) return SetInitial(context.Finals()[0]);
  // The id just past the table cannot clash with that of a state already built.
  uint32_t super = TableSize();
  VX_TRY(InitializeReverseState(super, FSTFlagStateHasEpsilon, 0));
  FSTState* s = BorrowStateFn(super);
  VX_TRY(s->ReserveEpsilonArcsInternal(finals));
  for (uint32_t i = 0; i < finals; ++i) {
    FSTArc arc{context.Finals()[i], FSTEpsilonId, FSTEpsilonId, 0};
    VX_TRY(s->AddArcs(FSTArcsEpsilon, &arc, 1));
  }
  return SetInitial(super);
}

FSTMemoryInfo FSTReverse::GetMemoryInfo() {
  FSTMemoryInfo info = FSTBuild::GetMemoryInfo();
  // Adds just the bytes this class has beyond its base.
  info.memory += static_cast<uint32_t>(sizeof(FSTReverse) - sizeof(FSTBuild));
  return info;
}

}  // namespace orvex
