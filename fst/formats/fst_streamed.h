// On-demand readers of the flat (version 3) and compact stored formats: they
// keep the header and the state table in memory and read each state's
// record through a random reader when the state is fetched, decoding it as
// the in-memory readers do. Also FSTStreamListener, which closes an input
// stream when the random reader over it is finished with it.
#ifndef ORVEX_FST_FORMATS_FST_STREAMED_H
#define ORVEX_FST_FORMATS_FST_STREAMED_H

#include <cstdint>

#include "fst/formats/fst_flat.h"
#include "fst/formats/fst_packed2.h"
#include "fst/formats/fst_read_window.h"
#include "platform/stream/random_reader.h"

namespace orvex {

// What the flat and compact on-demand readers share: the header copy (the
// FSTFlat base's buffer), the state table, the data offset, a record buffer
// and the reader object, of which they hold one reference.
class FSTStreamedRecords : public FSTFlat {
 public:
  using FSTFlat::FSTFlat;
  ~FSTStreamedRecords() override;

  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetMaxStateId(uint32_t* id) override;
  FSTMemoryInfo GetMemoryInfo() override;

  DataSectionRandomReader* Reader() const { return m_pReader; }

 protected:
  struct Format {
    uint32_t classId;        // the stored class the reader accepts
    uint32_t ownClassId;     // the class it becomes
    const char* wrongClass;  // the message for another class
    uint32_t unit;           // bytes per table position
  };
  // Reads and checks the header, takes a reference on reader and loads the
  // table; every stored count and offset is checked against the stream.
  Error Open(FSTStatePool* pool, DataSectionRandomReader* reader, const Format& format);
  // The stream range [*begin, *end) of a state's record, checked, and its flags.
  Error Range(uint32_t id, uint32_t* flags, uint32_t* begin, uint32_t* end) const;
  // Reads [begin, end) of the stream into the record buffer.
  Error ReadRecord(uint32_t begin, uint32_t end, const uint8_t** record);

 private:
  DataSectionRandomReader* m_pReader = nullptr;
  uint32_t* m_pStates = nullptr;  // N + 1 table words
  uint32_t m_dataOffset = 0;
  uint32_t m_unit = 1;
  uint8_t* m_pRecord = nullptr;
  uint32_t m_recordCapacity = 0;
};

// Class 18 over a class-2 version-3 stream.
class FSTStreamedFlat : public FSTStreamedRecords {
 public:
  FSTStreamedFlat(OOCAllocator* mem, OOCAllocator* heap) : FSTStreamedRecords(mem, heap) {
    m_classId = FSTClassStreamedStatic;
  }
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, DataSectionRandomReader* reader,
                      FSTStreamedFlat** out);
  // Over an input stream: the random reader made for it is kept alive by
  // the FST alone.
  static Error CreateFromIStream(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool,
                                 const VX_STREAM_IN_FUNCS* funcs, void* stream, FSTStreamedFlat** out);

  // From the table, with the record's range checked as the in-memory reader does.
  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  Error FillBuffer(uint8_t* buffer, uint32_t* size) override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;
};

// Class 22 over a class-21 stream.
class FSTStreamedCompact : public FSTStreamedRecords {
 public:
  FSTStreamedCompact(OOCAllocator* mem, OOCAllocator* heap) : FSTStreamedRecords(mem, heap) {
    m_classId = FSTClassStreamedCompact;
  }
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, DataSectionRandomReader* reader,
                      FSTStreamedCompact** out);
  static Error CreateFromIStream(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool,
                                 const VX_STREAM_IN_FUNCS* funcs, void* stream, FSTStreamedCompact** out);

  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  Error FillBuffer(uint8_t* buffer, uint32_t* size) override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;
};

// Class 15 over a class-3 stream: only the header is kept; a state's
// flags are one byte read at its offset, its record is read through the
// window arc by arc.
class FSTStreamedPacked : public FSTFlat {
 public:
  FSTStreamedPacked(OOCAllocator* mem, OOCAllocator* heap) : FSTFlat(mem, heap) {
    m_classId = FSTClassStreamedPacked;
  }
  ~FSTStreamedPacked() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, DataSectionRandomReader* reader,
                      FSTStreamedPacked** out);

  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  Error GetMaxStateId(uint32_t* id) override;
  Error FillBuffer(uint8_t* buffer, uint32_t* size) override;
  FSTMemoryInfo GetMemoryInfo() override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;

 private:
  Error Open(FSTStatePool* pool, DataSectionRandomReader* reader);
  Error DecodeFull(FSTFieldCursor& c, FSTState* s);

  DataSectionRandomReader* m_pReader = nullptr;
  uint32_t m_chainSize = 0;
  FSTReadWindow m_window;
};

// Class 17 over a class-16 stream: the header and the two tables are kept;
// records are read through the window. Holds the reader with AddHold.
class FSTStreamedPacked2 : public FSTPacked2 {
 public:
  FSTStreamedPacked2(OOCAllocator* mem, OOCAllocator* heap) : FSTPacked2(mem, heap) {
    m_classId = FSTClassStreamedPacked2;
  }
  ~FSTStreamedPacked2() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, RandomReader* reader,
                      FSTStreamedPacked2** out);

  Error GetMaxStateId(uint32_t* id) override;
  Error FillBuffer(uint8_t* buffer, uint32_t* size) override;
  FSTMemoryInfo GetMemoryInfo() override;

 protected:
  Error OpenCursor(uint32_t pos, FSTFieldCursor* c) override;

 private:
  Error Open(FSTStatePool* pool, RandomReader* reader);
  // Reads a table of count entries of entrySize bytes at *at.
  Error ReadTable(uint32_t count, uint32_t entrySize, uint64_t* at, uint8_t** table);

  RandomReader* m_pReader = nullptr;
  uint32_t m_streamSize = 0;
  uint32_t m_dataStart = 0;
  uint8_t* m_pOwnedTriples = nullptr;
  uint8_t* m_pOwnedChainLabels = nullptr;
  FSTReadWindow m_window;
};

// The raw error code of FillBuffer on the packed on-demand readers.
constexpr Error FSTErrorFillBufferRefused{8};

// Calls an input stream's finished operation when a random reader is done
// with the stream, then drops the reference it was created with. With a
// context allocator it frees the stream context when destroyed.
class FSTStreamListener : public RefCounted, public IStreamFinishedListener {
 public:
  FSTStreamListener(OOCAllocator* mem, const VX_STREAM_IN_FUNCS* funcs, void* stream, OOCAllocator* streamAlloc)
      : RefCounted(mem), m_funcs(funcs), m_stream(stream), m_pStreamAlloc(streamAlloc) {}
  ~FSTStreamListener() override;

  static Error Create(OOCAllocator& mem, const VX_STREAM_IN_FUNCS* funcs, void* stream, OOCAllocator* streamAlloc,
                      FSTStreamListener** out);

  // The finished call with its two words; a failing one is the callback
  // error "pffinished" and the listener keeps its reference.
  Error Finish(uint32_t status, uint32_t detail);
  void NotifyFinished() override { (void)Finish(0, 0); }

  const VX_STREAM_IN_FUNCS* Funcs() const { return m_funcs; }
  void* Stream() const { return m_stream; }

 private:
  const VX_STREAM_IN_FUNCS* m_funcs;
  void* m_stream;
  OOCAllocator* m_pStreamAlloc;
};

}  // namespace orvex

#endif
