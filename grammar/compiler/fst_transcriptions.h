// Transcription tables: which sequence of HMM labels spells each word of a
// word grammar. FSTTranscriptions is a fixed table indexed by word id, stored
// as a "TRNS" buffer; FSTTranscriptions2 is a modifiable hashed store of
// entries (alternative pronunciations and a reference count per word id)
// for word lists that grow and shrink. Both are reference counted and shared
// between their owner and the grammar compiler that reads them
// (grammar/compiler/fst_compiler.h); whoever changes a table tells the
// compiler afterwards through its Update call.
#ifndef ORVEX_GRAMMAR_COMPILER_FST_TRANSCRIPTIONS_H
#define ORVEX_GRAMMAR_COMPILER_FST_TRANSCRIPTIONS_H

#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/object.h"

namespace orvex {

class RandomReader;

// One transcription: a u16 label count n followed by n u16 labels (HMM ids),
// one block of 2 x (n + 1) bytes from the owning table's allocator. n = 0 is
// an empty transcription (the word is crossed without any HMM).
struct FSTCompilerTranscription {
  uint16_t count;
  const uint16_t* Labels() const { return &count + 1; }
  uint16_t* Labels() { return &count + 1; }
  uint32_t Bytes() const { return 2u * (count + 1u); }
};

// Allocates a transcription of n labels (copied from labels when given).
Error FSTCompilerTranscription_Create(OOCAllocator& heap, const uint16_t* labels, uint16_t n,
                                      FSTCompilerTranscription** out);

// The bucket table of the chained hashes of this folder: count buckets,
// all -1 (empty chains), in an array of at least 8 that only grows. On
// failure nothing changes.
Error FSTChainBuckets_Reset(OOCAllocator& heap, int32_t** buckets, uint32_t* capacity, uint32_t count);

// "TRNS" buffer layout.
constexpr uint32_t FSTTrnsHeaderSize = 16;
constexpr uint32_t FSTTrnsVersionMask = 0x0FFFFFFFu;

class FSTTranscriptions : public RefCounted {
 public:
  FSTTranscriptions(OOCAllocator* mem, OOCAllocator* heap) : RefCounted(mem), m_pHeap(heap) {}
  ~FSTTranscriptions() override;

  // A table of slotCount null slots.
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, uint32_t slotCount,
                      FSTTranscriptions** out);
  // A table loaded from a "TRNS" buffer, which stays the caller's.
  static Error CreateFromBuffer(OOCAllocator& mem, OOCAllocator& heap, const uint8_t* buffer,
                                uint32_t size, FSTTranscriptions** out);

  // A smaller count frees the dropped slots' transcriptions; new slots are
  // null; 0 frees the array. On failure the table is unchanged.
  Error Resize(uint32_t slotCount);
  // A buffer from the table's allocator holding the "TRNS" form; the caller
  // frees it with Heap().
  Error FetchBuffer(uint8_t** buffer, uint32_t* size) const;

  // The owner fills slots directly: a transcription allocated from Heap()
  // goes into slot w (w below SlotCount()); SetSlot frees what was there.
  void SetSlot(uint32_t w, FSTCompilerTranscription* t);
  FSTCompilerTranscription* Slot(uint32_t w) const { return w < m_slotCount ? m_pSlots[w] : nullptr; }
  uint32_t SlotCount() const { return m_slotCount; }
  // Sum of the label counts of all slots.
  uint32_t LabelTotal() const;
  OOCAllocator& Heap() const { return *m_pHeap; }

 private:
  Error InitFromBuffer(const uint8_t* buffer, uint32_t size);

  OOCAllocator* m_pHeap;
  FSTCompilerTranscription** m_pSlots = nullptr;
  uint32_t m_slotCount = 0;
};

// One entry of the hashed store.
struct FSTTranscriptions2Entry {
  int32_t next;  // next entry of the same bucket chain, -1 at the end
  uint32_t refCount;
  uint32_t wordId;
  uint32_t count;  // transcriptions in trans
  FSTCompilerTranscription** trans;
};

class FSTTranscriptions2 : public RefCounted {
 public:
  static constexpr uint32_t kInitialBuckets = 13;

  FSTTranscriptions2(OOCAllocator* mem, OOCAllocator* heap) : RefCounted(mem), m_pHeap(heap) {}
  ~FSTTranscriptions2() override;

  // An empty store with 13 buckets.
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTTranscriptions2** out);
  static Error CreateFromBuffer(OOCAllocator& mem, OOCAllocator& heap, const uint8_t* buffer,
                                uint32_t size, FSTTranscriptions2** out);
  // Loads the same form through a reader, from its offset 0; the caller
  // keeps its hold on the reader.
  static Error CreateFromStream(OOCAllocator& mem, OOCAllocator& heap, RandomReader* reader,
                                FSTTranscriptions2** out);

  // The index of the entry of the word id, -1 when there is none.
  int32_t GetWordTranscriptionsId(uint32_t wordId) const;
  // Appends t (allocated from Heap(); the store owns it once this returns
  // success) to the entry of the word id, creating the entry when needed.
  // On failure t stays the caller's and the store is unchanged.
  Error AddTranscriptionToEntry(uint32_t wordId, FSTCompilerTranscription* t, int32_t* entryIndex);
  // Drops one reference of the entry; at zero its transcriptions are freed
  // with heap. An index that names no entry, or an entry without
  // references, is left alone.
  void RemoveEntry(int32_t entryIndex, OOCAllocator& heap);
  Error FetchBuffer(uint8_t** buffer, uint32_t* size) const;

  uint32_t EntryCount() const { return m_entryCount; }
  uint32_t EntryCapacity() const { return m_entryCapacity; }
  uint32_t BucketCount() const { return m_bucketCount; }
  uint32_t BucketCapacity() const { return m_bucketCapacity; }
  uint32_t LiveEntryCount() const { return m_liveCount; }
  // The entry at an index below EntryCount(); the owner may raise its
  // reference count directly.
  FSTTranscriptions2Entry& Entry(uint32_t index) { return m_pEntries[index]; }
  const FSTTranscriptions2Entry& Entry(uint32_t index) const { return m_pEntries[index]; }
  OOCAllocator& Heap() const { return *m_pHeap; }

  template <class Source>
  Error Load(Source& source);

 private:
  Error InitBuckets(uint32_t count);
  void Relink();
  void FreeEntry(FSTTranscriptions2Entry& e, OOCAllocator& heap);

  OOCAllocator* m_pHeap;
  uint32_t m_liveCount = 0;
  uint32_t m_bucketCapacity = 0;
  uint32_t m_bucketCount = 0;
  int32_t* m_pBuckets = nullptr;
  uint32_t m_entryCapacity = 0;
  uint32_t m_entryCount = 0;
  FSTTranscriptions2Entry* m_pEntries = nullptr;
};

}  // namespace orvex

#endif
