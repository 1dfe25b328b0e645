// FSTReverse: the reversal of an FST, built in full at construction by a
// depth-first traversal of its source and afterwards read like a read-only
// FSTBuild. Only states reachable in the source exist; a super-initial
// state with epsilon arcs is added when the source has several final states.
#ifndef ORVEX_FST_VIEWS_FST_REVERSE_H
#define ORVEX_FST_VIEWS_FST_REVERSE_H

#include <cstdint>

#include "fst/fst_build.h"

namespace orvex {

class FSTReverse : public FSTBuild {
 public:
  FSTReverse(OOCAllocator* mem, OOCAllocator* heap);
  // Refuses sources with non-zero final weights or without a final state
  // (not-supported errors).
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTReverse** out);

  // Creates the state when its entry is empty, keeps it otherwise; then sets
  // the final weight and adds the flags.
  Error InitializeReverseState(uint32_t id, uint32_t flags, FSTWeight weight);
  Error SetInitial(uint32_t id) {
    m_reverseInitial = id;
    return kOk;
  }

  Error GetInitialStateId(uint32_t* id) override {
    *id = m_reverseInitial;
    return kOk;
  }
  Error FillBuffer(uint8_t* buffer, uint32_t* size) override { return FST::FillBuffer(buffer, size); }
  FSTMemoryInfo GetMemoryInfo() override;

 private:
  Error Build(FST* source);
  uint32_t m_reverseInitial = FSTNoStateId;
};

}  // namespace orvex

#endif
