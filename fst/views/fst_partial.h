// FSTPartial: a view that lets its owner change, without copying the
// source, which parts of a grammar are live. It overrides the state flags
// of chosen states, can cut a chosen state off from its arcs, and can put a
// synthetic initial state in place of the source's whose epsilon arcs lead
// to chosen states.
#ifndef ORVEX_FST_VIEWS_FST_PARTIAL_H
#define ORVEX_FST_VIEWS_FST_PARTIAL_H

#include <cstdint>

#include "fst/views/fst_view.h"

namespace orvex {

// Override words: a pending word (bit 31) holds the top bytes of the flags
// to clear (bits 23-16) and to set (bits 15-8); a resolved word (0 to 255)
// holds the state's flag bits 31-25 in bits 7-1. Bit 0 is the cut mark.
constexpr uint32_t FSTPartialPending = 0x80000000u;
constexpr uint32_t FSTPartialCutMark = 1u;

class FSTPartial : public FSTView {
 public:
  FSTPartial(OOCAllocator* mem, OOCAllocator* heap, FST* source);
  ~FSTPartial() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTPartial** out);

  // Overrides a state's flags (only state-flag bits of the masks count);
  // mark non-zero cuts the state off from its arcs. The latest call wins.
  Error ModifyState(uint32_t id, uint32_t clearFlags, uint32_t setFlags, uint32_t mark);
  Error ClearModifiedStates();
  // 1 for the initial state id; 0 for a state without override; otherwise
  // whether the override's flags meet the masks and its cut mark the mark
  // conditions.
  Error CheckFlagsOfModifiedState(uint32_t id, uint32_t anyOf, uint32_t noneOf, uint32_t markSet,
                                  uint32_t markClear, uint32_t* result);
  // Adds epsilon arcs from the (synthetic) initial state to the states.
  Error AddInitialStates(uint32_t n, const uint32_t* states);
  Error ClearInitialStates();

  // When 1 (the default) the synthetic initial state starts from the
  // source's initial state, when 0 it starts empty.
  uint32_t sourceStart = 1;

  Error GetInitialStateId(uint32_t* id) override;
  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  Error FillBuffer(uint8_t* buffer, uint32_t* size) override { return m_pSource->FillBuffer(buffer, size); }
  FSTMemoryInfo GetMemoryInfo() override;
  Error Reset() override { return m_pSource->Reset(); }
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;
  Error GetMaxBranchFactor(uint32_t* count) override { return m_pSource->GetMaxBranchFactor(count); }

  uint32_t BucketCount() const { return m_bucketCount; }
  uint32_t EntryCount() const { return m_entryCount; }
  const FSTState* SyntheticState() const { return m_pSynthetic; }

 private:
  struct Entry {
    uint32_t chain;
    uint32_t id;
    uint32_t word;
  };
  Error Setup();
  Error StartTables();
  Entry* Find(uint32_t id) const;
  // Resolves a pending override against the source's flags (read once).
  Error Resolve(Entry* entry);
  static uint32_t FlagsOf(uint32_t resolved) { return (resolved & 0xFEu) << 24; }
  static FSTWeight WeightOf(uint32_t resolved) {
    return (resolved & 0x80u) != 0 ? 0 : FSTWeightInfinite;
  }
  Error MakeSynthetic();

  uint32_t m_bucketCapacity = 0;
  uint32_t m_bucketCount = 0;
  uint32_t* m_pBuckets = nullptr;
  uint32_t m_entryCapacity = 0;
  uint32_t m_entryCount = 0;
  Entry* m_pEntries = nullptr;
  uint32_t m_initial = FSTNoStateId;
  FSTState* m_pSynthetic = nullptr;
};

}  // namespace orvex

#endif
