// The field-syntax stored format (class 32): a 44-byte header locating a
// parameter section of (key, value) word pairs, a state-offset table of one
// word per state (final bit 31, start-null-word bit 30, same-target bit 29,
// record offset in bits 28-0) and a data section of state records. A record
// is a lead byte (count-byte count, output and weight column bits, top bits
// of the code count), the count bytes, then its arcs column by column
// (input labels, targets, output labels, weights), each column a sequence
// of codes: absolute value, difference to the previous arc, run of step 1
// and run of any step. Header, parameters and table are little-endian,
// record values big-endian.
//
// FSTFieldSyntax reads a buffer in memory, FSTStreamedFieldSyntax reads the
// records on demand through a random reader; both decode with the same code
// through a field cursor.
#ifndef ORVEX_FST_FORMATS_FST_FIELD_SYNTAX_H
#define ORVEX_FST_FORMATS_FST_FIELD_SYNTAX_H

#include <cstdint>

#include "fst/formats/fst_read_window.h"
#include "fst/fst.h"
#include "fst/fst_state.h"
#include "platform/stream/random_reader.h"

namespace orvex {

constexpr uint32_t FSTFieldSyntaxHeaderSize = 44;
constexpr uint32_t FSTFieldSyntaxVersion = 1;
// Parameter keys.
constexpr uint32_t FSTFieldSyntaxKeyInitial = 1;
constexpr uint32_t FSTFieldSyntaxKeyStates = 2;
constexpr uint32_t FSTFieldSyntaxKeyWeight = 3;
constexpr uint32_t FSTFieldSyntaxKeyFlags = 4;
constexpr uint32_t FSTFieldSyntaxKeyBranchFactor = 5;
// Entry bits of the state-offset table.
constexpr uint32_t FSTFieldSyntaxEntryFinal = 0x80000000u;
constexpr uint32_t FSTFieldSyntaxEntryStartNullWord = 0x40000000u;
constexpr uint32_t FSTFieldSyntaxEntrySameTarget = 0x20000000u;
constexpr uint32_t FSTFieldSyntaxOffsetMask = 0x1FFFFFFFu;
// Most arcs a record may produce; runs could otherwise claim billions.
constexpr uint32_t FSTFieldSyntaxMaxArcs = 1u << 24;

// What both readers share: the parameters, the state-offset table and the
// decoding of records through a cursor.
class FSTBaseFieldSyntax : public FST {
 public:
  FSTBaseFieldSyntax(OOCAllocator* mem, OOCAllocator* heap) : FST(mem, heap) { m_classId = FSTClassFieldSyntax; }
  ~FSTBaseFieldSyntax() override;

  Error GetInitialStateId(uint32_t* id) override;
  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  Error GetMaxStateId(uint32_t* id) override;
  uint32_t GetMappedStateId(uint32_t id) override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;
  Error GetMaxBranchFactor(uint32_t* count) override;
  FSTMemoryInfo GetMemoryInfo() override;

  uint32_t StateCount() const { return m_states; }
  // Finds a parameter; false when the key is absent.
  bool GetParameter(uint32_t key, uint32_t* value) const;

 protected:
  // The six offset and size words of a checked header, in header order.
  Error InitHeader(const uint8_t* header, uint32_t available, uint32_t sections[6]);
  // Keeps the parameter section (owned with alloc) and takes keys 2 to 4.
  Error InitParameters(const uint8_t* section, uint32_t size, OOCAllocator* alloc);
  // Keeps the table (owned with alloc); it must hold one word per state.
  Error InitStateOffsets(const uint8_t* table, uint32_t size, OOCAllocator* alloc);
  void AdoptMap(uint32_t* map, uint32_t count, OOCAllocator* alloc) {
    m_pMap = map;
    m_mapCount = count;
    m_pMapAlloc = alloc;
  }

  // A cursor on the record at data-section offset `offset` (below the data
  // size); side cursors serve the reads of another record within a fetch,
  // after which Resume puts the main cursor's reads back.
  virtual Error OpenCursor(uint32_t offset, FSTFieldCursor* c) = 0;
  virtual Error OpenSideCursor(uint32_t offset, FSTReadWindow* side, FSTFieldCursor* c) = 0;
  virtual Error Resume(FSTFieldCursor& c) = 0;
  // The reader's error when a read failed, else err.
  virtual Error Failure(const FSTFieldCursor& c, Error err) const = 0;

  uint32_t m_dataSize = 0;

 private:
  // The entry of a state, checked, and its flags known without the record.
  Error Entry(uint32_t id, uint32_t* entry, uint32_t* flags) const;
  // Lead byte and code count of the record under the cursor.
  Error ReadLead(FSTFieldCursor& c, uint8_t* lead, uint32_t* codes) const;
  Error Decode(uint32_t id, uint32_t entry, uint32_t flags, uint32_t query, FSTState** state);
  Error SameTarget(uint32_t id, FSTFieldCursor& c, uint32_t* target);

  const uint8_t* m_pParameters = nullptr;
  uint32_t m_parameterSize = 0;
  OOCAllocator* m_pParameterAlloc = nullptr;
  const uint8_t* m_pTable = nullptr;
  uint32_t m_tableSize = 0;
  OOCAllocator* m_pTableAlloc = nullptr;
  uint32_t* m_pMap = nullptr;
  uint32_t m_mapCount = 0;
  OOCAllocator* m_pMapAlloc = nullptr;
  uint32_t m_states = 0;
  FSTWeight m_defaultWeight = 0;
  uint32_t m_commonFlags = FSTFlagStateIsTagged;
};

// Over a buffer in memory, read in place.
class FSTFieldSyntax : public FSTBaseFieldSyntax {
 public:
  using FSTBaseFieldSyntax::FSTBaseFieldSyntax;
  ~FSTFieldSyntax() override;

  // With bufferAlloc the reader owns the buffer after success.
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, uint32_t size,
                      const uint8_t* buffer, OOCAllocator* bufferAlloc, FSTFieldSyntax** out);
  // Encodes source with FSTFieldSyntaxBuilder and reads the result, sharing
  // source's pool; GetMappedStateId then maps source ids to stored ids.
  static Error CreateFromFST(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTFieldSyntax** out);

  Error FillBuffer(uint8_t* buffer, uint32_t* size) override;
  FSTMemoryInfo GetMemoryInfo() override;

 protected:
  Error OpenCursor(uint32_t offset, FSTFieldCursor* c) override;
  Error OpenSideCursor(uint32_t offset, FSTReadWindow* side, FSTFieldCursor* c) override;
  Error Resume(FSTFieldCursor&) override { return kOk; }
  Error Failure(const FSTFieldCursor&, Error err) const override { return err; }

 private:
  Error Init(FSTStatePool* pool, uint32_t size, const uint8_t* buffer, OOCAllocator* bufferAlloc);

  const uint8_t* m_pData = nullptr;
  const uint8_t* m_pBuffer = nullptr;
  uint32_t m_size = 0;
  OOCAllocator* m_pBufferAlloc = nullptr;
};

// On demand: parameters and table in memory, records through the reader,
// which it holds from construction to destruction.
class FSTStreamedFieldSyntax : public FSTBaseFieldSyntax {
 public:
  using FSTBaseFieldSyntax::FSTBaseFieldSyntax;
  ~FSTStreamedFieldSyntax() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, RandomReader* reader,
                      FSTStreamedFieldSyntax** out);

  FSTMemoryInfo GetMemoryInfo() override;

 protected:
  Error OpenCursor(uint32_t offset, FSTFieldCursor* c) override;
  Error OpenSideCursor(uint32_t offset, FSTReadWindow* side, FSTFieldCursor* c) override;
  Error Resume(FSTFieldCursor& c) override;
  Error Failure(const FSTFieldCursor& c, Error err) const override;

 private:
  Error Init(FSTStatePool* pool, RandomReader* reader);
  Error ReadSection(uint32_t offset, uint32_t size, uint8_t** out);

  RandomReader* m_pReader = nullptr;
  uint32_t m_dataOffset = 0;
  FSTReadWindow m_window;
};

}  // namespace orvex

#endif
