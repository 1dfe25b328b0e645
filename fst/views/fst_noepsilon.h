// FSTNoEpsilon removes epsilon arcs by merging each state's epsilon closure
// into it (the weights of removed epsilon arcs are not carried over);
// FSTNoWeights sets every final weight to 0 and every non-zero arc weight to
// one fixed value.
#ifndef ORVEX_FST_VIEWS_FST_NOEPSILON_H
#define ORVEX_FST_VIEWS_FST_NOEPSILON_H

#include <cstdint>

#include "fst/views/fst_view.h"

namespace orvex {

// Modes of FSTNoEpsilon.
constexpr uint32_t FSTNoEpsilonBoth = 0;   // removes only arcs with epsilon input and output
constexpr uint32_t FSTNoEpsilonInput = 1;  // removes every arc with epsilon input

class FSTNoEpsilon : public FSTView {
 public:
  FSTNoEpsilon(OOCAllocator* mem, OOCAllocator* heap, FST* source, uint32_t mode);
  ~FSTNoEpsilon() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, uint32_t mode,
                      FSTNoEpsilon** out);

  // Flags and weights come through FetchState.
  Error GetStateFlags(uint32_t id, uint32_t* flags) override { return FST::GetStateFlags(id, flags); }
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override {
    return FST::GetFinalStateWeight(id, weight);
  }
  Error GetMaxStateId(uint32_t* id) override {
    *id = FSTNoStateId;
    return kOk;
  }
  FSTMemoryInfo GetMemoryInfo() override { return m_pSource->GetMemoryInfo(); }
  // Every existing state is handed out; the query is not applied.
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;

 private:
  bool Removable(const FSTArc& arc) const {
    return m_mode != FSTNoEpsilonBoth || arc.output == FSTEpsilonId;
  }
  Error Close(uint32_t id, FSTState** state);
  Error AddToClosure(uint32_t id);

  uint32_t m_mode;
  // The closure list, kept between fetches so that a warm view allocates nothing.
  uint32_t m_closureCapacity = 0;
  uint32_t m_closureSize = 0;
  uint32_t* m_pClosure = nullptr;
};

class FSTNoWeights : public FSTView {
 public:
  FSTNoWeights(OOCAllocator* mem, OOCAllocator* heap, FST* source, FSTWeight fixed);
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTNoWeights** out);
  static Error CreateForFixedWtp(OOCAllocator& mem, OOCAllocator& heap, FST* source,
                                 FSTWeight weight, FSTNoWeights** out);

  Error GetStateFlags(uint32_t id, uint32_t* flags) override { return FST::GetStateFlags(id, flags); }
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override {
    return FST::GetFinalStateWeight(id, weight);
  }
  FSTMemoryInfo GetMemoryInfo() override { return FSTMemoryInfo{0, SourceMemory()}; }
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;

 private:
  FSTWeight m_fixed;
};

}  // namespace orvex

#endif
