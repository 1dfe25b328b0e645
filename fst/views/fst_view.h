// The common form of the on-demand views over one source FST: the view is
// built on its source's state pool, holds a counted reference on the source
// for its whole life, passes the state questions through, forwards a new
// state pool to the source, and changes fetched states copy-on-write: a state
// that someone else still holds is copied into a state of the view's pool
// first, a state held only by the view is changed in place.
#ifndef ORVEX_FST_VIEWS_FST_VIEW_H
#define ORVEX_FST_VIEWS_FST_VIEW_H

#include <cstdint>

#include "fst/fst.h"
#include "fst/fst_state.h"

namespace orvex {

class FSTView : public FST {
 public:
  // Takes a reference on source; Init attaches the source's pool.
  FSTView(OOCAllocator* mem, OOCAllocator* heap, FST* source);
  ~FSTView() override;

  // Attaches the source's state pool (through the view's own SetStatePool,
  // so views that forward it reach the source).
  Error InitOnSource() { return Init(m_pSource->StatePool()); }

  Error GetInitialStateId(uint32_t* id) override { return m_pSource->GetInitialStateId(id); }
  Error GetStateFlags(uint32_t id, uint32_t* flags) override {
    return m_pSource->GetStateFlags(id, flags);
  }
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override {
    return m_pSource->GetFinalStateWeight(id, weight);
  }
  Error GetMaxStateId(uint32_t* id) override { return m_pSource->GetMaxStateId(id); }
  // The source first, then the view itself.
  Error SetStatePool(FSTStatePool* pool) override;

  FST* Source() const { return m_pSource; }

  // Makes *state (one reference of the caller's) safe to change: when its
  // count is above 1 it is copied into a state of the view's pool and the
  // reference on the original is given back. On failure *state is untouched
  // and still the caller's.
  Error MakeWritable(FSTState** state);

 protected:
  // The source's state fetched with the query and made writable; none when
  // the source gives none. On failure nothing is held.
  Error FetchWritable(uint32_t id, uint32_t query, FSTState** state);
  // The view's own header followed by the source's complete buffer.
  Error FillBufferOverSource(uint8_t* buffer, uint32_t* size);
  // The source's memory and external memory together.
  uint32_t SourceMemory();
  // Gives back a state and keeps the first error.
  static void GiveBack(Error& err, FSTState* state) {
    if (state != nullptr) err_KeepFirst(err, ReturnStateFn(state));
  }

  FST* m_pSource;
};

// FetchState of fst for callers that keep nothing on failure: a state that
// a failing fetch left in *state is given back, and *state is none.
Error FSTFetchOrNone(FST* fst, uint32_t id, uint32_t query, FSTState** state);

// Adds one arc to a state: to the epsilon-arc array (marking the state)
// when its input is an epsilon, otherwise to the arc array.
inline Error FSTAddArcByInput(FSTState* s, const FSTArc& arc) {
  if (arc.input == FSTEpsilonId) {
    s->flagsWord |= FSTFlagStateHasEpsilon;
    return s->AddArcs(FSTArcsEpsilon, &arc, 1);
  }
  return s->AddArcs(FSTArcsRegular, &arc, 1);
}

// Makes a view with Create's shape: allocate from mem, construct with args,
// attach the source's pool, then run init; on failure the view is destroyed.
template <class T, class Init, class... Args>
Error FSTView_Create(OOCAllocator& mem, T** out, Init&& init, Args&&... args) {
  return OOC_CreateObject(
      mem, out,
      [&init](T* view) {
        VX_TRY(view->InitOnSource());
        return init(view);
      },
      &mem, std::forward<Args>(args)...);
}

}  // namespace orvex

#endif
