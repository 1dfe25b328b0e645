// FSTFlat: the read-only reader of the flat stored format (class 2) over a
// buffer in memory, in its three versions, and the base of the other stored
// readers (compact, packed, packed2), whose common header it checks. Also the
// in-memory encoders of versions 2 and 1 and FSTFlatArcIterator, the arc
// iterator over a contiguous array of arcs.
//
// Layout: a 36-byte header (44 in version 3: table and data offsets at 36 and
// 40), then a table of N + 1 words (state flags in bits 31-28, the record's
// position in bits 27-0) and the records: a final weight when final, then
// 16-byte arcs, epsilon arcs first. Version 1 counts positions in bytes from
// the start of the buffer and stores 4-byte final weights; versions 2 and 3
// count 16-byte units from the data area and store the weight in one unit.
#ifndef ORVEX_FST_FORMATS_FST_FLAT_H
#define ORVEX_FST_FORMATS_FST_FLAT_H

#include <cstdint>

#include "fst/fst.h"
#include "fst/fst_state.h"

namespace orvex {

constexpr uint32_t FSTFlatHeaderSize = 36;
constexpr uint32_t FSTFlatHeaderSizeV3 = 44;
// Largest stored version word (read as a signed number) a reader accepts.
constexpr int32_t FSTStoredMaxVersion = 6;
constexpr uint32_t FSTFlatPositionMask = 0x0FFFFFFFu;

class FSTFlat : public FST {
 public:
  FSTFlat(OOCAllocator* mem, OOCAllocator* heap) : FST(mem, heap) { m_classId = FSTClassStatic; }
  ~FSTFlat() override;

  // Reads a stored buffer in place. With bufferAlloc the reader owns the
  // buffer from a successful Create on and frees it when destroyed; on
  // failure the caller keeps it.
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, uint32_t size,
                      const uint8_t* buffer, OOCAllocator* bufferAlloc, FSTFlat** out);
  // Encodes source as a version-2 buffer and reads it; shares source's pool.
  static Error CreateFromFST(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTFlat** out);

  Error GetInitialStateId(uint32_t* id) override;
  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  Error GetMaxStateId(uint32_t* id) override;
  Error FillBuffer(uint8_t* buffer, uint32_t* size) override;
  FSTMemoryInfo GetMemoryInfo() override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;

  uint32_t Version() const { return m_version; }
  uint32_t StoredSize() const { return m_size; }
  const uint8_t* Buffer() const { return m_pBuffer; }

 protected:
  // Checks the header part common to every stored reader and keeps the
  // buffer (not yet its ownership); for class 2 also places the table.
  Error InitBase(FSTStatePool* pool, uint32_t size, const uint8_t* buffer);
  // Takes ownership of the buffer: the last step of a successful Init.
  void Adopt(OOCAllocator* bufferAlloc) { m_pBufferAlloc = bufferAlloc; }
  // A pooled state with id, flags and final weight set.
  Error PopState(uint32_t id, uint32_t flags, FSTWeight finalWeight, FSTState** out);
  // A pooled state holding n stored 16-byte arcs, the leading epsilon arcs
  // in its epsilon list.
  Error StateFromArcs(uint32_t id, uint32_t flags, FSTWeight finalWeight, const uint8_t* arcs, uint32_t n,
                      FSTState** out);

  uint32_t m_count = 0;                 // N, from the header
  const uint8_t* m_pTable = nullptr;    // N + 1 words (class 2 only)
  const uint8_t* m_pData = nullptr;     // the data area
  uint32_t m_dataSize = 0;              // bytes from m_pData to the end of the buffer
  uint32_t m_size = 0;
  const uint8_t* m_pBuffer = nullptr;
  OOCAllocator* m_pBufferAlloc = nullptr;
  uint32_t m_version = 0;

 private:
  Error Init(FSTStatePool* pool, uint32_t size, const uint8_t* buffer, OOCAllocator* bufferAlloc);
  // Byte range of a state's record in the data area, checked against it.
  Error Record(uint32_t id, uint32_t* flags, uint32_t* begin, uint32_t* end) const;
};

// Encoders into a buffer from heap, handed to the caller (freed with heap).
Error FSTFlat_WriteBufferV2(OOCAllocator& heap, FST* source, uint8_t** buffer, uint32_t* size);
Error FSTFlat_WriteBufferV1(OOCAllocator& heap, FST* source, uint8_t** buffer, uint32_t* size);

// The CreateFromFST of the stored readers: encodes source into a buffer
// from heap and reads it with a reader that owns the buffer and shares
// source's state pool.
template <class Reader>
Error FSTStored_CreateFromEncoder(OOCAllocator& mem, OOCAllocator& heap, FST* source,
                                  Error (*encode)(OOCAllocator&, FST*, uint8_t**, uint32_t*), Reader** out) {
  *out = nullptr;
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  VX_TRY(encode(heap, source, &buffer, &size));
  Error err = Reader::Create(mem, heap, source->StatePool(), size, buffer, &heap, out);
  if (err) heap.Free(buffer);
  return err;
}

// Walks a contiguous array of arcs [first, end).
class FSTFlatArcIterator : public FSTArcIterator {
 public:
  FSTFlatArcIterator(FSTArc* first, FSTArc* end)
      : FSTArcIterator(first != end ? first : nullptr), m_pEnd(end) {}
  static Error Create(OOCAllocator& mem, FSTArc* first, FSTArc* end, FSTFlatArcIterator** out);
  FSTArc* Next(Error* err) override;

 private:
  FSTArc* m_pEnd;
};

// The base of the readers whose state ids are record offsets (packed,
// packed2): made from another FST, they keep the map from the source's state
// ids to their own, which Reset drops.
class FSTMappedFlat : public FSTFlat {
 public:
  using FSTFlat::FSTFlat;
  ~FSTMappedFlat() override { m_pHeap->Free(m_pMap); }
  uint32_t GetMappedStateId(uint32_t id) override { return id < m_mapSize ? m_pMap[id] : FSTNoStateId; }
  Error Reset() override {
    m_pHeap->Free(m_pMap);
    m_pMap = nullptr;
    m_mapSize = 0;
    return kOk;
  }
  // Takes over a map allocated from the heap.
  void AdoptMap(uint32_t* map, uint32_t size) {
    m_pHeap->Free(m_pMap);
    m_pMap = map;
    m_mapSize = size;
  }

 private:
  uint32_t* m_pMap = nullptr;
  uint32_t m_mapSize = 0;
};

// Finds the states of source (ids below n) that may become chain states of
// the packed formats: fetched without epsilon arcs, no flags, exactly one
// arc, not a self-loop, with output -2, weight 0 and a target below n. For
// those, qualifies[id] is set to 1 and target[id], label[id] hold the arc's
// target and input label; the other entries are left as they are.
Error FSTStored_FindChainStates(FST* source, uint32_t n, uint8_t* qualifies, uint32_t* target, int32_t* label);

// The class ids whose readers build on FSTFlat.
bool FSTFlat_IsStoredClass(uint32_t classId);

}  // namespace orvex

#endif
