/*
 * Reads states of stored FSTs on demand from a random reader, for the flat, compact, packed and
 * packed2 formats. Each Open loads and checks the header, puts the streamed class id into it for
 * the base class, and then takes its own hold on the reader. Flat and compact share
 * FSTStreamedRecords, which keeps the state table in memory and reads a record into one reused
 * buffer; the packed readers decode through a small window instead. Calls on one object move the
 * same reader and reuse the same buffer or window, so bytes from one call do not outlast the next.
 * The listener at the end forwards a finished call to a caller's stream.
 */
#include "fst/formats/fst_streamed.h"

#include "fst/formats/fst_bytes.h"
#include "fst/formats/fst_compact.h"
#include "fst/formats/fst_packed.h"

namespace orvex {

namespace {

constexpr uint32_t kHeaderSize = 44;  // flat version 3 and compact alike
constexpr uint32_t kFlatVersion = 3;
constexpr uint32_t kFlatWeightSlot = 16;
constexpr uint32_t kCompactWeightBytes = 4;

constexpr const char* kFlatWrongClass = "Wrong FST Buffer, should be flat (version 3) format";
constexpr const char* kCompactWrongClass = "Wrong FST Buffer, should be FSTCompact format";

// Makes an on-demand reader over a random reader made for an input stream;
// the creation reference is given up, so the FST's own one keeps it alive.
template <class Reader>
Error CreateOverIStream(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, const VX_STREAM_IN_FUNCS* funcs,
                        void* stream, Reader** out) {
  *out = nullptr;
  // The section is opened to the end of the stream, because table and record offsets are checked
  // against the reader's size.
  DataSectionRandomReader* reader = nullptr;
  VX_TRY(DataSectionRandomReader::Create(heap, heap, funcs, stream, nullptr, 0, kRandomReaderToEnd, 0, &reader));
  Error err = Reader::Create(mem, heap, pool, reader, out);
  // This also runs after a failed Create, where no FST is left that needs the reader.
  reader->DecRefCount();
  return err;
}

}  // namespace

// m_pBuffer points to the header copy allocated in Open, which this object owns; the cast only
// removes the const of the base's pointer.
FSTStreamedRecords::~FSTStreamedRecords() {
  m_pHeap->Free(m_pStates);
  m_pHeap->Free(m_pRecord);
  m_pHeap->Free(const_cast<uint8_t*>(m_pBuffer));
  if (m_pReader != nullptr) m_pReader->DecRefCount();
}

// Until InitBase accepts the header, this function owns it; afterwards it belongs to m_pBuffer.
// Later errors can therefore return directly and leave the header, the table and the reader
// reference to the destructor.
Error FSTStreamedRecords::Open(FSTStatePool* pool, DataSectionRandomReader* reader, const Format& format) {
  if (reader == nullptr) return err_GenerateErrorArg("reader");
  uint8_t* header = nullptr;
  VX_TRY(m_pHeap->MallocArray(kHeaderSize, &header));
  Error err = reader->Seek(0);
  if (!err) err = reader->Read(header, kHeaderSize);
  // The stored class is tested before it is overwritten, so the format's own message reports a
  // stream of another kind.
  if (!err && vx_GetU32LE(header + 8) != format.classId) err = err_GenerateErrorData(format.wrongClass);
  if (!err) {
    // InitBase gets the streamed class id, so the object presents itself as an on-demand reader
    // and not as the in-memory form.
    vx_PutU32LE(header + 8, format.ownClassId);
    err = InitBase(pool, kHeaderSize, header);
  }
  if (err) {
    // The base keeps the header only once its checks have passed.
    if (m_pBuffer != header) m_pHeap->Free(header);
    return err;
  }
  // Taken only once the header has been accepted, and stored at once in m_pReader, so the
  // destructor's release matches it.
  reader->IncRefCount();
  m_pReader = reader;
  if (m_version != kFlatVersion) return err_GenerateErrorData(kFSTWrongBuffer);
  const uint32_t size = reader->GetSize();
  const uint32_t tableOffset = vx_GetU32LE(header + 36);
  m_dataOffset = vx_GetU32LE(header + 40);
  m_unit = format.unit;
  // The table is loaded whole: it must lie in the stream before it is sized.
  const uint64_t tableBytes = 4 * (static_cast<uint64_t>(m_count) + 1);
  if (tableOffset + tableBytes > size || m_dataOffset > size ||
      (format.classId == FSTClassCompact && tableOffset % 4 != 0))
    return err_GenerateErrorData(kFSTWrongBuffer);
  VX_TRY(m_pHeap->MallocArray(static_cast<size_t>(m_count) + 1, &m_pStates));
  VX_TRY(reader->Seek(tableOffset));
  VX_TRY(reader->Read(m_pStates, static_cast<uint32_t>(tableBytes)));
  // Converts each word in place from little-endian to host order; from here on the table is used
  // as plain integers.
  for (uint32_t i = 0; i <= m_count; ++i) m_pStates[i] = vx_GetU32LE(reinterpret_cast<uint8_t*>(m_pStates + i));
  // Runs from the data offset to the end of the stream, so it is the outer bound for Range and not
  // the exact end of the records.
  m_dataSize = size - m_dataOffset;
  return kOk;
}

// Turns two neighbouring table entries into absolute stream offsets. With 16-byte units and a data
// offset of 44, entries at positions 2 and 5 give the range 76 to 124. Open does not check the
// entries, so a descending or overlong range is refused here, when its state is asked for. Equal
// entries are valid and mean an empty record.
Error FSTStreamedRecords::Range(uint32_t id, uint32_t* flags, uint32_t* begin, uint32_t* end) const {
  if (id >= m_count) return err_GenerateErrorData(kFSTStateOutOfRange);
  const uint64_t b = static_cast<uint64_t>(m_pStates[id] & FSTFlatPositionMask) * m_unit;
  const uint64_t e = static_cast<uint64_t>(m_pStates[id + 1] & FSTFlatPositionMask) * m_unit;
  if (b > e || e > m_dataSize) return err_GenerateErrorData(kFSTWrongBuffer);
  *flags = m_pStates[id] & FSTStateFlagsMask;
  *begin = m_dataOffset + static_cast<uint32_t>(b);
  *end = m_dataOffset + static_cast<uint32_t>(e);
  return kOk;
}

// Takes absolute stream offsets, as Range returns them. The record stays valid until the next
// call, which overwrites or replaces the buffer.
Error FSTStreamedRecords::ReadRecord(uint32_t begin, uint32_t end, const uint8_t** record) {
  const uint32_t n = end - begin;
  if (n > m_recordCapacity) {
    // The old contents are not needed, so the buffer is freed before a larger one is allocated.
    // Pointer and capacity are cleared first, so a failed allocation leaves an empty buffer and
    // not a stale one.
    m_pHeap->Free(m_pRecord);
    m_pRecord = nullptr;
    m_recordCapacity = 0;
    VX_TRY(m_pHeap->MallocArray(n, &m_pRecord));
    m_recordCapacity = n;
  }
  VX_TRY(m_pReader->Seek(begin));
  VX_TRY(m_pReader->Read(m_pRecord, n));
  *record = m_pRecord;
  return kOk;
}

// Answered from the table alone, without a read and without a look at the record's range.
Error FSTStreamedRecords::GetStateFlags(uint32_t id, uint32_t* flags) {
  if (id >= m_count) return err_GenerateErrorData(kFSTStateOutOfRange);
  *flags = m_pStates[id] & FSTStateFlagsMask;
  return kOk;
}

Error FSTStreamedRecords::GetMaxStateId(uint32_t* id) {
  *id = m_count - 1;
  return kOk;
}

FSTMemoryInfo FSTStreamedRecords::GetMemoryInfo() {
  // Summed in 64 bits and capped at 0xFFFFFFFF, so a very large table cannot show up as a small
  // number.
  const uint64_t own = sizeof(*this) + kHeaderSize + (m_pStates != nullptr ? 4ull * (m_count + 1) : 0) +
                       m_recordCapacity;
  return FSTMemoryInfo{own > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(own), 0};
}

// Flat: 16-byte units; a final record starts with a 16-byte weight slot and
// then holds whole 16-byte arcs, as the in-memory reader requires.
Error FSTStreamedFlat::Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool,
                              DataSectionRandomReader* reader, FSTStreamedFlat** out) {
  // In order: the class expected in the stream, the class the object takes on, the message for a
  // mismatch, and the bytes per table unit.
  static const Format kFormat{FSTClassStatic, FSTClassStreamedStatic, kFlatWrongClass, 16};
  return OOC_CreateObject(
      mem, out, [&](FSTStreamedFlat* f) { return f->Open(pool, reader, kFormat); }, &mem, &heap);
}

Error FSTStreamedFlat::CreateFromIStream(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool,
                                         const VX_STREAM_IN_FUNCS* funcs, void* stream, FSTStreamedFlat** out) {
  return CreateOverIStream(mem, heap, pool, funcs, stream, out);
}

namespace {

// Checks a flat record's shape: the weight slot when final, whole arcs.
Error FlatShape(uint32_t flags, uint32_t begin, uint32_t end, uint32_t* arcsBegin) {
  // The slot is tested first, so the subtraction after it cannot wrap. A final record of 48 bytes
  // is a slot and two arcs; one of 40 bytes leaves 24, which is no whole number of arcs, and is
  // refused.
  const uint32_t slot = (flags & FSTFlagStateIsFinal) != 0 ? kFlatWeightSlot : 0;
  if (end - begin < slot || (end - begin - slot) % sizeof(FSTArc) != 0) return err_GenerateErrorData(kFSTWrongBuffer);
  *arcsBegin = begin + slot;
  return kOk;
}

}  // namespace

// Unlike the shared version, this one also refuses a record of the wrong shape; it still needs
// only the table and no read.
Error FSTStreamedFlat::GetStateFlags(uint32_t id, uint32_t* flags) {
  uint32_t begin = 0, end = 0, arcs = 0;
  VX_TRY(Range(id, flags, &begin, &end));
  return FlatShape(*flags, begin, end, &arcs);
}

Error FSTStreamedFlat::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  uint32_t flags = 0, begin = 0, end = 0, arcs = 0;
  VX_TRY(Range(id, &flags, &begin, &end));
  VX_TRY(FlatShape(flags, begin, end, &arcs));
  *weight = FSTWeightInfinite;
  if ((flags & FSTFlagStateIsFinal) == 0) return kOk;
  const uint8_t* p = nullptr;
  // Only the first four bytes of the 16-byte slot hold the weight, so the arcs are not read.
  VX_TRY(ReadRecord(begin, begin + 4, &p));
  *weight = static_cast<FSTWeight>(vx_GetU32LE(p));
  return kOk;
}

Error FSTStreamedFlat::FillBuffer(uint8_t*, uint32_t*) {
  return err_GenerateErrorNotSupported("FSTStreamedFlat_FillBuffer not supported");
}

Error FSTStreamedFlat::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  uint32_t flags = 0, begin = 0, end = 0, arcs = 0;
  VX_TRY(Range(id, &flags, &begin, &end));
  // Range and shape come before the query, so a malformed record is an error even if the query
  // would have passed it over.
  VX_TRY(FlatShape(flags, begin, end, &arcs));
  // A state that does not match is no error: the call succeeds and *state stays null.
  if (!FST_CheckQuery(flags, query)) return kOk;
  // An empty record (a non-final state without arcs) needs no read.
  const uint8_t* p = nullptr;
  if (end != begin) VX_TRY(ReadRecord(begin, end, &p));
  // A final record holds at least its 16-byte slot, so p has been set whenever it is read here.
  const FSTWeight weight =
      (flags & FSTFlagStateIsFinal) != 0 ? static_cast<FSTWeight>(vx_GetU32LE(p)) : FSTWeightInfinite;
  return StateFromArcs(id, flags, weight, p + (arcs - begin), (end - arcs) / sizeof(FSTArc), state);
}

// Compact: 7-byte units; a final record starts with a 4-byte big-endian weight.
Error FSTStreamedCompact::Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool,
                                 DataSectionRandomReader* reader, FSTStreamedCompact** out) {
  static const Format kFormat{FSTClassCompact, FSTClassStreamedCompact, kCompactWrongClass, FSTCompactRecordUnit};
  return OOC_CreateObject(
      mem, out, [&](FSTStreamedCompact* f) { return f->Open(pool, reader, kFormat); }, &mem, &heap);
}

Error FSTStreamedCompact::CreateFromIStream(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool,
                                            const VX_STREAM_IN_FUNCS* funcs, void* stream, FSTStreamedCompact** out) {
  return CreateOverIStream(mem, heap, pool, funcs, stream, out);
}

Error FSTStreamedCompact::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  uint32_t flags = 0, begin = 0, end = 0;
  VX_TRY(Range(id, &flags, &begin, &end));
  *weight = FSTWeightInfinite;
  if ((flags & FSTFlagStateIsFinal) == 0) return kOk;
  // The range comes from table entries and may be shorter than a weight, so this is checked before
  // four bytes are requested.
  if (end - begin < kCompactWeightBytes) return err_GenerateErrorData(kFSTWrongBuffer);
  const uint8_t* p = nullptr;
  VX_TRY(ReadRecord(begin, begin + kCompactWeightBytes, &p));
  *weight = vx_GetSBE(p, kCompactWeightBytes);
  return kOk;
}

Error FSTStreamedCompact::FillBuffer(uint8_t*, uint32_t*) {
  return err_GenerateErrorNotSupported("FSTStreamedCompact_FillBuffer not supported");
}

Error FSTStreamedCompact::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  // The query is answered from the table before the record is looked at,
  // as the in-memory reader does.
  uint32_t flags = 0, begin = 0, end = 0;
  // The flags come from the table alone here, so a state the query rejects returns null even if
  // its record range is bad; Range reports that only for a state that matches.
  VX_TRY(GetStateFlags(id, &flags));
  if (!FST_CheckQuery(flags, query)) return kOk;
  VX_TRY(Range(id, &flags, &begin, &end));
  const bool final = (flags & FSTFlagStateIsFinal) != 0;
  if (final && end - begin < kCompactWeightBytes) return err_GenerateErrorData(kFSTWrongBuffer);
  const uint8_t* p = nullptr;
  if (end != begin) VX_TRY(ReadRecord(begin, end, &p));
  // Arcs follow the weight directly, with no slot padding as in the flat form.
  const uint32_t start = final ? kCompactWeightBytes : 0;
  FSTState* s = nullptr;
  VX_TRY(PopState(id, flags, final ? vx_GetSBE(p, kCompactWeightBytes) : FSTWeightInfinite, &s));
  // The length covers the rest of the range, which is a whole number of 7-byte units, so it can
  // include fill bytes after the last arc.
  Error err = FSTCompact_DecodeArcs(p + start, end - begin - start, false, s);
  if (err) {
    // The half-filled state goes back before the error is returned; *state is still null at this
    // point.
    err_KeepFirst(err, FST::ReturnStateFn(s));
    return err;
  }
  *state = s;
  return kOk;
}

FSTStreamedPacked::~FSTStreamedPacked() {
  m_pHeap->Free(const_cast<uint8_t*>(m_pBuffer));
  if (m_pReader != nullptr) m_pReader->DecRefCount();
}

Error FSTStreamedPacked::Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool,
                                DataSectionRandomReader* reader, FSTStreamedPacked** out) {
  return OOC_CreateObject(
      mem, out, [&](FSTStreamedPacked* f) { return f->Open(pool, reader); }, &mem, &heap);
}

// Loads nothing but the header. There is no state table: an id is a byte offset into the data that
// follows the header, and ids below m_chainSize are chain records.
Error FSTStreamedPacked::Open(FSTStatePool* pool, DataSectionRandomReader* reader) {
  if (reader == nullptr) return err_GenerateErrorArg("reader");
  uint8_t* header = nullptr;
  VX_TRY(m_pHeap->MallocArray(FSTPackedHeaderSize, &header));
  Error err = reader->Seek(0);
  if (!err) err = reader->Read(header, FSTPackedHeaderSize);
  if (!err && vx_GetU32LE(header + 8) != FSTClassPacked)
    err = err_GenerateErrorData("Wrong FST Buffer, should be packed format");
  if (!err) {
    vx_PutU32LE(header + 8, FSTClassStreamedPacked);
    err = InitBase(pool, FSTPackedHeaderSize, header);
  }
  if (err) {
    if (m_pBuffer != header) m_pHeap->Free(header);
    return err;
  }
  reader->IncRefCount();
  m_pReader = reader;
  m_dataSize = reader->GetSize() - FSTPackedHeaderSize;
  // This word is big-endian, unlike the class word at 8.
  m_chainSize = vx_GetUBE(header + 36, 4);
  if (m_chainSize > m_dataSize) return err_GenerateErrorData(kFSTWrongBuffer);
  return kOk;
}

Error FSTStreamedPacked::GetStateFlags(uint32_t id, uint32_t* flags) {
  if (id >= m_dataSize) return err_GenerateErrorData(kFSTStateOutOfRange);
  *flags = 0;
  // Chain records carry no lead byte, so they have no flags and need no read.
  if (id < m_chainSize) return kOk;
  uint8_t lead = 0;
  VX_TRY(m_pReader->Seek(FSTPackedHeaderSize + id));
  VX_TRY(m_pReader->Read(&lead, 1));
  *flags = static_cast<uint32_t>(lead & 0xF0) << 24;
  return kOk;
}

Error FSTStreamedPacked::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  uint32_t flags = 0;
  VX_TRY(GetStateFlags(id, &flags));
  *weight = (flags & FSTFlagStateIsFinal) != 0 ? 0 : FSTWeightInfinite;
  return kOk;
}

Error FSTStreamedPacked::GetMaxStateId(uint32_t* id) {
  *id = FSTNoStateId;
  return kOk;
}

Error FSTStreamedPacked::FillBuffer(uint8_t*, uint32_t*) { return FSTErrorFillBufferRefused; }

FSTMemoryInfo FSTStreamedPacked::GetMemoryInfo() {
  // The window's buffer is part of the object, so sizeof already covers it.
  return FSTMemoryInfo{static_cast<uint32_t>(sizeof(*this)) + FSTPackedHeaderSize, 0};
}

// The arcs of a full record, the cursor on the first: each arc's fields and
// the next code byte are read before it is decoded; a zero code ends them.
// An arc goes to the epsilon list when its input field is absent, as the
// in-memory reader sorts them.
Error FSTStreamedPacked::DecodeFull(FSTFieldCursor& c, FSTState* s) {
  for (;;) {
    c.Reserve(1);
    // Data that ends before a zero code is malformed; the end of the data area does not count as
    // the end of the list.
    if (c.end == c.pos) return err_GenerateErrorData(kFSTWrongBuffer);
    const uint8_t code = c.At(c.pos);
    if (code == 0) return kOk;
    const uint32_t n = 1 + FSTCompact_FieldsSize(code);
    // Asks for one byte beyond this arc, so that the next code byte usually arrives in the same
    // read. With 5 field bytes, n is 6 and 7 bytes are requested. Too few bytes are no error yet:
    // the last arc may end the data, and FSTCompact_ReadArc is told how many there are.
    c.Reserve(n + 1);
    FSTArc arc;
    // The address is worked out after Reserve, which may have moved the remaining bytes to the
    // front of the window and changed base.
    const uint32_t length = FSTCompact_ReadArc(c.data + (c.pos - c.base), c.end - c.pos, &arc);
    if (length == 0) return err_GenerateErrorData(kFSTWrongBuffer);
    c.pos += length;
    // Bits 2 and 3 of the code describe the input field: 0x13 has them at 0 and goes to the
    // epsilon list, 0x17 has them at 1 and goes to the normal one.
    const bool eps = ((code >> 2) & 3) == 0;
    // References to the state's own members, so that the array pointer renewed by a reserve call
    // and the raised count are seen on both sides.
    FSTArc*& list = eps ? s->epsilonArcs : s->arcs;
    uint32_t& count = eps ? s->nbrEpsilonArcs : s->nbrArcs;
    // The lists grow by doubling: 8 arcs, then at every power of two.
    const uint32_t want = count < 8 ? 8 : 2 * count;
    // count & (count - 1) is 0 for powers of two: room is added at 0, 8, 16 and 32 arcs, and not
    // at 9 or 24.
    if (count == 0 || (count >= 8 && (count & (count - 1)) == 0)) {
      VX_TRY(eps ? s->ReserveEpsilonArcsInternal(want) : s->ReserveArcsInternal(want));
    }
    list[count++] = arc;
  }
}

Error FSTStreamedPacked::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  if (id >= m_dataSize) return err_GenerateErrorData(kFSTStateOutOfRange);
  FSTFieldCursor c;
  // One read of up to 6 bytes: a whole chain record (label and end target),
  // or a lead byte, final weight and the first code byte.
  VX_TRY(m_window.Start(m_pReader, FSTPackedHeaderSize, m_dataSize, id, 6, &c));
  const uint8_t* p = c.data + (c.pos - c.base);
  const uint32_t left = c.end - c.pos;
  const uint32_t flags = id < m_chainSize ? 0 : static_cast<uint32_t>(p[0] & 0xF0) << 24;
  if (!FST_CheckQuery(flags, query)) return kOk;
  // Chain states are built directly from the bytes already in the window and do not go through
  // DecodeFull.
  if (id < m_chainSize) return FSTPacked_ChainState(this, id, p, left, state);
  const bool final = (flags & FSTFlagStateIsFinal) != 0;
  // A final state needs its lead byte and four weight bytes before its first arc code, any other
  // state just the lead byte.
  if (left < (final ? 5u : 1u)) return m_window.Failure(err_GenerateErrorData(kFSTWrongBuffer));
  c.pos += final ? 5 : 1;
  FSTState* s = nullptr;
  VX_TRY(PopState(id, flags, final ? 0 : FSTWeightInfinite, &s));
  // DecodeFull sees a failed read only as missing bytes and calls the data malformed; Failure puts
  // the reader's own error in its place if there was one.
  Error err = m_window.Failure(DecodeFull(c, s));
  if (err) {
    err_KeepFirst(err, FST::ReturnStateFn(s));
    return err;
  }
  *state = s;
  return kOk;
}

FSTStreamedPacked2::~FSTStreamedPacked2() {
  m_pHeap->Free(m_pOwnedTriples);
  m_pHeap->Free(m_pOwnedChainLabels);
  m_pHeap->Free(const_cast<uint8_t*>(m_pBuffer));
  // Open takes this reader with AddHold, so it is let go with Release and not with DecRefCount as
  // in the other readers.
  if (m_pReader != nullptr) m_pReader->Release();
}

Error FSTStreamedPacked2::Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, RandomReader* reader,
                                 FSTStreamedPacked2** out) {
  return OOC_CreateObject(
      mem, out, [&](FSTStreamedPacked2* f) { return f->Open(pool, reader); }, &mem, &heap);
}

// Expects the caller to have just read the count word, which the first step adds to at, and to
// have checked the count against the stream's size. It keeps at in step with the reader: 3 entries
// of 12 bytes advance it by 4 + 36 = 40. An empty table leaves the pointer as it was.
Error FSTStreamedPacked2::ReadTable(uint32_t count, uint32_t entrySize, uint64_t* at, uint8_t** table) {
  *at += 4;
  if (count == 0) return kOk;
  VX_TRY(m_pHeap->MallocArray(static_cast<size_t>(count) * entrySize, table));
  VX_TRY(m_pReader->Read(*table, count * entrySize));
  *at += static_cast<uint64_t>(count) * entrySize;
  return kOk;
}

// After the header it reads strictly forward: an optional branch factor, the triple count and
// triples, the chain label count and labels. There are no seeks in between, so each read has to
// use up exactly what at is advanced by.
Error FSTStreamedPacked2::Open(FSTStatePool* pool, RandomReader* reader) {
  if (reader == nullptr) return err_GenerateErrorArg("reader");
  const uint32_t size = reader->GetSize();
  uint8_t* header = nullptr;
  VX_TRY(m_pHeap->MallocArray(FSTPacked2HeaderSize, &header));
  Error err = reader->Seek(0);
  if (!err) err = reader->Read(header, FSTPacked2HeaderSize);
  if (!err && vx_GetU32LE(header + 8) != FSTClassPacked2)
    err = err_GenerateErrorData("Wrong FST Buffer, should be packed2 format");
  if (!err) {
    vx_PutU32LE(header + 8, FSTClassStreamedPacked2);
    err = InitBase(pool, FSTPacked2HeaderSize, header);
  }
  if (err) {
    if (m_pBuffer != header) m_pHeap->Free(header);
    return err;
  }
  reader->AddHold();
  m_pReader = reader;
  m_streamSize = size;
  // The version word doubles as a set of flags; the branch factor bit decides whether an extra
  // word stands before the triple count.
  m_cyclic = (m_version & FSTPacked2VersionCyclic) != 0;
  m_hasBranchFactor = (m_version & FSTPacked2VersionBranchFactor) != 0;
  // The same checks as the in-memory reader, against the stream's size.
  uint64_t at = FSTPacked2HeaderSize;
  uint8_t word[4];
  if (m_hasBranchFactor) {
    if (size < at + 4) return err_GenerateErrorData(kFSTWrongBuffer);
    VX_TRY(reader->Read(word, 4));
    m_maxBranchFactor = vx_GetU32LE(word);
    at += 4;
  }
  if (size < at + 4) return err_GenerateErrorData(kFSTWrongBuffer);
  VX_TRY(reader->Read(word, 4));
  m_tripleCount = vx_GetU32LE(word);
  // The last 4 bytes are the chain label count after the triples, so the read of that word below
  // is covered by this check too.
  if (m_tripleCount > FSTPacked2MaxTriples || size < at + 4 + 12ull * m_tripleCount + 4)
    return err_GenerateErrorData(kFSTWrongBuffer);
  VX_TRY(ReadTable(m_tripleCount, 12, &at, &m_pOwnedTriples));
  // Lookups use m_pTriples, while m_pOwnedTriples keeps the allocation for the destructor; the
  // chain labels are handled the same way.
  m_pTriples = m_pOwnedTriples;
  VX_TRY(reader->Read(word, 4));
  m_chainCount = vx_GetU32LE(word);
  if (m_chainCount > FSTPacked2MaxChainLabels || size < at + 4 + 4ull * m_chainCount)
    return err_GenerateErrorData(kFSTWrongBuffer);
  VX_TRY(ReadTable(m_chainCount, 4, &at, &m_pOwnedChainLabels));
  m_pChainLabels = m_pOwnedChainLabels;
  // The checks above keep at within size, so it fits in 32 bits and the subtraction cannot wrap.
  m_dataStart = static_cast<uint32_t>(at);
  m_dataSize = size - m_dataStart;
  return kOk;
}

Error FSTStreamedPacked2::OpenCursor(uint32_t pos, FSTFieldCursor* c) {
  // The lead byte and what may follow it: arc count, weight code and weight.
  return m_window.Start(m_pReader, m_dataStart, m_dataSize, pos, 7, c);
}

Error FSTStreamedPacked2::GetMaxStateId(uint32_t* id) {
  *id = m_streamSize - FSTPacked2HeaderSize;
  return kOk;
}

Error FSTStreamedPacked2::FillBuffer(uint8_t*, uint32_t*) { return FSTErrorFillBufferRefused; }

FSTMemoryInfo FSTStreamedPacked2::GetMemoryInfo() {
  // Adds the tables held in memory: 12 bytes for each triple and 4 for each chain label.
  return FSTMemoryInfo{static_cast<uint32_t>(sizeof(*this)) + FSTPacked2HeaderSize + 12 * m_tripleCount +
                           4 * m_chainCount,
                       0};
}

FSTStreamListener::~FSTStreamListener() {
  // The stream memory is freed only if an allocator was passed along with it; without one it
  // remains the caller's.
  if (m_pStreamAlloc != nullptr) m_pStreamAlloc->Free(m_stream);
}

Error FSTStreamListener::Create(OOCAllocator& mem, const VX_STREAM_IN_FUNCS* funcs, void* stream,
                                OOCAllocator* streamAlloc, FSTStreamListener** out) {
  // Checked here because Finish follows the pointer without a test of its own.
  if (funcs == nullptr) return err_GenerateErrorArg("funcs");
  return OOC_NewObject(mem, out, &mem, funcs, stream, streamAlloc);
}

// The callback is optional. If it returns nonzero, the reference is kept and the listener stays
// usable; on success the reference is dropped, which may destroy the listener, so a caller without
// another reference must not touch it afterwards.
Error FSTStreamListener::Finish(uint32_t status, uint32_t detail) {
  if (m_funcs->pffinished != nullptr && m_funcs->pffinished(m_stream, status, detail) != 0)
    return err_GenerateErrorCallback("pffinished");
  DecRefCount();
  return kOk;
}

}  // namespace orvex
