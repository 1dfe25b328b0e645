// FSTConcat: component FSTs chained one after another. Each component owns
// a consecutive range of state ids; the final states of a component lead to
// its successor's initial state through an entry arc (or take over the
// successor's initial arcs when the successor merges), and optionally skip
// the successor through a bypass arc. States are computed on each fetch.
#ifndef ORVEX_FST_VIEWS_FST_CONCAT_H
#define ORVEX_FST_VIEWS_FST_CONCAT_H

#include <cstdint>

#include "fst/views/fst_view.h"
#include "platform/stream/random_reader.h"

namespace orvex {

// Component flags.
constexpr uint32_t FSTConcatMerge = 1;       // the initial state is merged into the predecessor's finals
constexpr uint32_t FSTConcatBypass = 2;      // the predecessor's finals also skip this component
constexpr uint32_t FSTConcatFinal = 4;       // final states stay final
constexpr uint32_t FSTConcatStart = 8;       // the initial state belongs to the concatenation's
constexpr uint32_t FSTConcatLoad = 16;       // loaded into memory by the stream reader
constexpr uint32_t FSTConcatSuccessor = 32;  // the successor index is explicit

// The property copied from any component into the concatenation.
constexpr uint32_t FSTConcatCopiedProperty = 16;

// What the caller gives for one component.
struct FSTConcatDescriptor {
  FST* fst;
  uint32_t flags;
  int32_t entryInput;
  int32_t entryOutput;
  FSTWeight entryWeight;
  int32_t bypassInput;
  int32_t bypassOutput;
  FSTWeight bypassWeight;
  uint32_t successor;  // read only with FSTConcatSuccessor; none: no successor
};

// The component table of a concatenation buffer, as read: header words,
// and per component its descriptor words (no FST yet) and the offset and
// size of its own buffer. Arrays come from the heap given to the reader.
struct FSTConcatBufferTable {
  uint32_t classId = 0;
  uint32_t type = 0;
  uint32_t properties = 0;
  uint32_t count = 0;
  FSTConcatDescriptor* descriptors = nullptr;
  uint32_t* offsets = nullptr;
  uint32_t* sizes = nullptr;
};
void FSTConcatBufferTable_Free(OOCAllocator& heap, FSTConcatBufferTable* table);

class FSTConcat : public FSTView {
 public:
  struct Record {
    FSTConcatDescriptor d;
    uint32_t initial;
    uint32_t maxId;
    uint32_t offset;
    Record* next;  // the successor's record
  };

  FSTConcat(OOCAllocator* mem, OOCAllocator* heap, FST* first);
  ~FSTConcat() override;

  // At least one component; the descriptors are copied and each component
  // referenced. An explicit successor outside the records is an argument error.
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, const FSTConcatDescriptor* descriptors,
                      uint32_t count, FSTConcat** out);

  Error GetInitialStateId(uint32_t* id) override {
    *id = m_initial;
    return kOk;
  }
  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  Error GetMaxStateId(uint32_t* id) override;
  Error FillBuffer(uint8_t* buffer, uint32_t* size) override;
  FSTMemoryInfo GetMemoryInfo() override;
  // Resets every component, then lays the id ranges out again.
  Error Reset() override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;
  // Its own pool first, then every component's.
  Error SetStatePool(FSTStatePool* pool) override;
  Error GetMaxBranchFactor(uint32_t* count) override;

  // A concatenation over a buffer written by FillBuffer: each component is
  // made by the factory over its own part of the buffer, in place, so the
  // buffer must outlive the concatenation. With owner the concatenation owns
  // the buffer after success and frees it with owner at destruction; on
  // failure the caller keeps it.
  static Error CreateFromBuffer(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, const uint8_t* buffer,
                                uint32_t size, OOCAllocator* owner, FSTConcat** out);
  // The same read through a random reader, on which the concatenation keeps
  // a hold until its destruction. Components flagged FSTConcatLoad are read
  // into memory of the heap; the others are made on demand over a section
  // reader of their part.
  static Error CreateFromRandomReader(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool,
                                      RandomReader* reader, FSTConcat** out);

  // Reads the table of a buffer written by FillBuffer. A buffer shorter than
  // the fixed part, of another magic or version, whose table or component
  // buffers do not fit in size, or with a successor outside the table, is
  // the data error "Wrong FST Buffer". On failure the table is empty.
  static Error ReadConfigFromBuffer(OOCAllocator& heap, const uint8_t* buffer, uint32_t size,
                                    FSTConcatBufferTable* table);

  // The concatenation id of a component's state; none when outside the range.
  uint32_t GetMappedComponentStateId(uint32_t component, uint32_t state) const;
  const Record& ComponentRecord(uint32_t k) const { return m_pRecords[k]; }

 private:
  Error InitRecords(const FSTConcatDescriptor* descriptors, uint32_t count);
  Error InitComponents();
  // The record whose range holds id (none when no range does).
  Record* Find(uint32_t id) const;
  // The component state of record r, renumbered into the concatenation and
  // connected to its successor; none when the component gives none.
  Error FetchConnected(Record* r, uint32_t componentState, FSTState** state);
  Error Connect(Record* r, FSTState* s);

  // Makes a concatenation over the components of a table, each already
  // made; takes over nothing of the table.
  static Error CreateOverTable(OOCAllocator& mem, OOCAllocator& heap, const FSTConcatBufferTable& table,
                               FSTConcat** out);
  // Reads a table whose entries lie in the first tableSize bytes and whose
  // component buffers lie in the first totalSize bytes of the stored data.
  static Error ReadTable(OOCAllocator& heap, const uint8_t* buffer, uint32_t tableSize, uint32_t totalSize,
                         FSTConcatBufferTable* table);

  uint32_t m_count = 0;
  Record* m_pRecords = nullptr;
  const uint8_t* m_pOwnedBuffer = nullptr;
  OOCAllocator* m_pOwner = nullptr;
  RandomReader* m_pReader = nullptr;
  uint32_t m_initial = FSTNoStateId;
  uint32_t m_start = 0;
};

}  // namespace orvex

#endif
