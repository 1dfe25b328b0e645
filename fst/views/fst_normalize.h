// FSTNormalize renumbers the reachable states of its source densely 0, 1,
// 2, ... in the order they are first reached; FSTNumArcLimiter moves the
// arcs of states wider than a limit into extra states reached by epsilon
// arcs. Both keep what they registered for their whole life, so ids stay
// stable between fetches.
#ifndef ORVEX_FST_VIEWS_FST_NORMALIZE_H
#define ORVEX_FST_VIEWS_FST_NORMALIZE_H

#include <cstdint>

#include "component/pools/dpmemblock.h"
#include "fst/views/fst_view.h"

namespace orvex {

class FSTNormalize : public FSTView {
 public:
  FSTNormalize(OOCAllocator* mem, OOCAllocator* heap, FST* source);
  ~FSTNormalize() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTNormalize** out);

  Error GetInitialStateId(uint32_t* id) override;
  // Ids not handed out by the view (as the initial state or as arc
  // targets) name no state: an argument error here, no state from FetchState.
  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  Error FillBuffer(uint8_t* buffer, uint32_t* size) override { return FillBufferOverSource(buffer, size); }
  FSTMemoryInfo GetMemoryInfo() override;
  // The normalised id of a source state already reached, none otherwise.
  uint32_t GetMappedStateId(uint32_t sourceId) override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;

 private:
  struct Entry {
    uint32_t next;
    uint32_t sourceId;
  };
  Error Setup();
  Error Register(uint32_t sourceId, uint32_t* id);
  uint32_t Find(uint32_t sourceId) const;
  Error SourceIdOf(uint32_t id, uint32_t* sourceId) const;
  uint32_t& Bucket(uint32_t b) const { return *static_cast<uint32_t*>(dpmemblock_ElementAt(m_pBuckets, b)); }
  Entry& EntryAt(uint32_t e) const { return *static_cast<Entry*>(dpmemblock_ElementAt(m_pEntries, e)); }

  dpmemblock* m_pBuckets = nullptr;
  dpmemblock* m_pEntries = nullptr;
};

class FSTNumArcLimiter : public FSTView {
 public:
  FSTNumArcLimiter(OOCAllocator* mem, OOCAllocator* heap, FST* source, uint32_t limit);
  ~FSTNumArcLimiter() override;
  // A limit of 0 is an argument error: no state could hold an arc.
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, uint32_t limit,
                      FSTNumArcLimiter** out);

  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  Error GetMaxStateId(uint32_t* id) override {
    *id = FSTNoStateId;
    return kOk;
  }
  FSTMemoryInfo GetMemoryInfo() override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;

  uint32_t FirstExtraStateId() const { return m_firstExtra; }

 private:
  struct Entry {
    uint32_t next;
    uint32_t sourceId;
    uint32_t offset;
  };
  Error Setup();
  Error ExtraState(uint32_t sourceId, uint32_t offset, uint32_t* id);
  Error FetchWide(FSTState* source, uint32_t query, FSTState** state);
  Error FetchExtra(uint32_t id, uint32_t query, FSTState** state);

  uint32_t m_limit;
  uint32_t m_firstExtra = 0;
  uint32_t m_bucketCount = 0;
  uint32_t* m_pBuckets = nullptr;
  uint32_t m_entryCapacity = 0;
  uint32_t m_entryCount = 0;
  Entry* m_pEntries = nullptr;
};

}  // namespace orvex

#endif
