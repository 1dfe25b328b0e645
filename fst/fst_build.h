// FSTBuild: the mutable in-memory FST, a table of states indexed by state
// id, filled state by state and arc by arc, and its build buffer (class 30).
// FSTBuildArcIterator walks the epsilon arcs, then the other arcs of a state.
#ifndef ORVEX_FST_FST_BUILD_H
#define ORVEX_FST_FST_BUILD_H

#include <cstdint>
#include <new>

#include "fst/fst.h"
#include "fst/fst_state.h"

namespace orvex {

class FSTBuildArcIterator : public FSTArcIterator {
 public:
  // Over two arc ranges; an empty second range is stored as none.
  FSTBuildArcIterator(FSTArc* first, FSTArc* firstEnd, FSTArc* second, FSTArc* secondEnd)
      : FSTArcIterator(first, 0), m_pEnd(firstEnd),
        m_pSecond(second == secondEnd ? nullptr : second),
        m_pSecondEnd(second == secondEnd ? nullptr : secondEnd) {
    if (m_pCurrent == m_pEnd) {
      m_pCurrent = m_pSecond;
      m_pEnd = m_pSecondEnd;
      m_pSecond = m_pSecondEnd = nullptr;
    }
  }
  ~FSTBuildArcIterator() override { (void)Close(); }

  // Over the epsilon arcs, then the other arcs of a state with at least one
  // arc; takes a reference on the state.
  static Error CreateFromState(OOCAllocator& heap, FSTState* state, FST* fst,
                               FSTBuildArcIterator** out);
  static Error Create(OOCAllocator& heap, FSTArc* first, FSTArc* firstEnd, FSTArc* second,
                      FSTArc* secondEnd, FSTBuildArcIterator** out);

  FSTArc* Next(Error* err) override {
    if (m_pCurrent != nullptr && ++m_pCurrent == m_pEnd) {
      m_pCurrent = m_pSecond;
      m_pEnd = m_pSecondEnd;
      m_pSecond = m_pSecondEnd = nullptr;
    }
    if (err != nullptr) *err = kOk;
    return m_pCurrent;
  }
  bool RemainingRuns(const FSTArc** first, const FSTArc** firstEnd, const FSTArc** second,
                     const FSTArc** secondEnd) const override {
    *first = m_pCurrent;
    *firstEnd = m_pCurrent != nullptr ? m_pEnd : nullptr;
    *second = m_pCurrent != nullptr ? m_pSecond : nullptr;
    *secondEnd = m_pCurrent != nullptr ? m_pSecondEnd : nullptr;
    return true;
  }
  // Gives back the state reference.
  Error Close() override {
    FSTState* s = m_pState;
    m_pState = nullptr;
    return s != nullptr ? FST::ReturnStateFn(s) : kOk;
  }
  // Takes a reference on the state whose arcs the iterator walks.
  void HoldState(FSTState* state, FST* fst) {
    state->AddRef();
    m_pState = state;
    m_pFst = fst;
  }

 private:
  FSTArc* m_pEnd;
  FSTArc* m_pSecond;
  FSTArc* m_pSecondEnd;
  FSTState* m_pState = nullptr;
  FST* m_pFst = nullptr;
};

class FSTBuild : public FST {
 public:
  FSTBuild(OOCAllocator* mem, OOCAllocator* heap);
  ~FSTBuild() override;

  // A pool of none gives the FST a private pool of 10 free states.
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, FSTBuild** out);

  // Creates state id (a free entry); initial 1 also makes it the initial
  // state. flags holds only state-flag bits.
  Error InitializeState(uint32_t id, uint32_t flags, FSTWeight finalWeight, uint32_t initial);
  // InitializeState, then hands the state out with one more reference.
  Error FetchNewState(uint32_t id, uint32_t flags, FSTWeight finalWeight, uint32_t initial,
                      FSTState** state);
  Error AddArc(uint32_t from, int32_t input, int32_t output, FSTWeight weight, uint32_t to);
  // Adds the arcs of outside input (a text or list reader's), given in
  // reading order with their source states, which must exist. Each state's
  // arc arrays are reserved once, at the capacity that AddArc one by one
  // would reach, so that a state with many arcs costs linear time. A failure
  // may leave some arcs added: readers drop the FST on error.
  Error AddArcsInReadingOrder(const uint32_t* sources, const FSTArc* arcs, uint32_t n);
  // Adds a path of n arcs from `from` to `to`, following existing arcs with
  // equal labels and weight except for the last arc; targets are not read.
  Error AddArcSequence(uint32_t from, uint32_t to, uint32_t n, const FSTArc* arcs);
  Error SetStateFlags(uint32_t id, uint32_t flags);
  Error UnsetStateFlags(uint32_t id, uint32_t flags);
  Error SetFinalStateWeight(uint32_t id, FSTWeight weight);
  // The table's state (none for an empty entry) without a reference.
  FSTState* BorrowStateFn(uint32_t id) const { return id < m_size ? m_ppStates[id] : nullptr; }
  // Gives back every state and empties the table.
  Error Clear();
  // Fills an empty FSTBuild from a build buffer (class build, type acceptor
  // or transducer, an initial state of none or one the buffer holds). Any
  // failure leaves the FST empty, with its header words as before.
  Error InitFromBuffer(const uint8_t* buffer, uint32_t size);
  // Removes the paths from start whose outputs (epsilons skipped) hold a run
  // of n labels L, L + 1, ... starting with a candidate (candidates: a count,
  // then the labels; with flag set, runs start at start and the list is
  // edited in place). *removed counts the runs removed.
  Error RemoveMatchingArcSequences(uint32_t start, uint32_t end, uint32_t n, uint32_t* candidates,
                                   uint32_t flag, uint32_t* removed);
  uint32_t LastArcState() const { return m_lastArcState; }
  uint32_t TableSize() const { return m_size; }
  uint32_t TableCapacity() const { return m_capacity; }

  // The state questions are inline so that callers holding an FSTBuild of
  // this exact class (qualified calls) read the table directly.
  Error GetInitialStateId(uint32_t* id) override {
    *id = m_initial;
    return kOk;
  }
  Error GetStateFlags(uint32_t id, uint32_t* flags) override {
    FSTState* s = nullptr;
    VX_TRY(ExistingState(id, &s));
    *flags = s->Flags();
    return kOk;
  }
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override {
    FSTState* s = nullptr;
    VX_TRY(ExistingState(id, &s));
    *weight = s->finalWeight;
    return kOk;
  }
  Error GetMaxStateId(uint32_t* id) override;
  Error FillBuffer(uint8_t* buffer, uint32_t* size) override;
  FSTMemoryInfo GetMemoryInfo() override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override {
    FSTState* s = BorrowStateFn(id);
    if (s == nullptr || !FST_CheckQuery(s->flagsWord, query)) {
      *state = nullptr;
      return kOk;
    }
    s->AddRef();
    *state = s;
    return kOk;
  }
  // Iterators over the table's states; one closed iterator object is kept
  // for the next open, so walking arcs state by state allocates nothing.
  Error OpenArcs(uint32_t id, FSTArcIterator** iterator) override {
    *iterator = nullptr;
    FSTState* s = BorrowStateFn(id);
    if (s == nullptr || s->nbrEpsilonArcs + s->nbrArcs == 0) return kOk;
    void* memory = m_pSpareIterator;
    m_pSpareIterator = nullptr;
    if (memory == nullptr) VX_TRY(m_pHeap->Malloc(sizeof(FSTBuildArcIterator), &memory));
    FSTArc* eps = s->epsilonArcs;
    FSTArc* arcs = s->arcs;
    auto* it = new (memory) FSTBuildArcIterator(eps, eps + s->nbrEpsilonArcs, arcs, arcs + s->nbrArcs);
    it->HoldState(s, this);
    *iterator = it;
    return kOk;
  }
  Error CloseArcs(FSTArcIterator* iterator) override {
    if (iterator == nullptr) return kOk;
    // Only this FST's own iterators come back here.
    auto* it = static_cast<FSTBuildArcIterator*>(iterator);
    Error err = it->FSTBuildArcIterator::Close();
    it->FSTBuildArcIterator::~FSTBuildArcIterator();
    if (m_pSpareIterator == nullptr)
      m_pSpareIterator = it;
    else
      m_pHeap->Free(it);
    return err;
  }

 private:
  Error ExistingState(uint32_t id, FSTState** state) const {
    *state = BorrowStateFn(id);
    return *state != nullptr ? kOk : err_GenerateErrorArg("id");
  }
  Error AppendArc(FSTState* s, int32_t input, int32_t output, FSTWeight weight, uint32_t to);
  // InitFromBuffer's reading; it may stop part way.
  Error ReadBuffer(const uint8_t* buffer, uint32_t size);
  void DestroyTable();

  uint32_t m_lastArcState = FSTNoStateId;
  uint32_t m_initial = FSTNoStateId;
  uint32_t m_capacity = 0;
  uint32_t m_size = 0;
  FSTState** m_ppStates = nullptr;
  void* m_pSpareIterator = nullptr;
};

}  // namespace orvex

#endif
