/*
 * Stores an FST as a header, a run of variable-length state records and a table of 32-bit words
 * that holds, for a state, its flags and its record's position in units of 7 bytes. An arc is a
 * code byte with four 2-bit width classes, followed by the fields those classes call for.
 * FSTCompact_WriteBuffer produces the layout; InitBlocks checks the header, FindRecord turns table
 * words into record bytes and FetchState decodes them into a state. The image may lie in one
 * buffer or in blocks of one size, so table and record reads go through the block table.
 */
#include "fst/formats/fst_compact.h"

#include <cstring>

#include "fst/formats/fst_bytes.h"
#include "fst/fst_traverse.h"

namespace orvex {

namespace {

// Indexed by a 2-bit class. Class 0 of a label or weight stores no bytes and means the default,
// epsilon or 0; a target has at least one byte.
constexpr uint32_t kTargetWidth[4] = {1, 2, 3, 4};
constexpr uint32_t kFieldWidth[4] = {0, 1, 2, 4};

uint32_t TargetClass(uint32_t target) {
  if (target < 0x100u) return 0;
  if (target < 0x10000u) return 1;
  if (target < 0x1000000u) return 2;
  return 3;
}

// Epsilon is tested first so that it takes no bytes. Other negative labels need all 4, because
// shorter fields are read back without sign extension.
uint32_t LabelClass(int32_t label) {
  if (label == FSTEpsilonId) return 0;
  if (label < 0 || label > 0xFFFF) return 3;
  return label <= 0xFF ? 1 : 2;
}

uint32_t WeightClass(FSTWeight weight) {
  if (weight == 0) return 0;
  if (weight < 0 || weight > 0xFFFF) return 3;
  return weight <= 0xFF ? 1 : 2;
}

// Length of a record: the final weight, the arcs, filler to a multiple of 7.
uint32_t RecordLength(const FSTState* s) {
  uint32_t n = (s->Flags() & FSTFlagStateIsFinal) != 0 ? 4 : 0;
  for (uint32_t k = 0; k < s->nbrEpsilonArcs; ++k)
    n += 1 + FSTCompact_FieldsSize(FSTCompact_ArcCode(s->epsilonArcs[k]));
  for (uint32_t k = 0; k < s->nbrArcs; ++k) n += 1 + FSTCompact_FieldsSize(FSTCompact_ArcCode(s->arcs[k]));
  // Example: a final weight (4), an arc of 3 bytes and one of 4 make 11, rounded up to 14; table
  // positions count these 7-byte units.
  return static_cast<uint32_t>(vx_RoundUp(n, FSTCompactRecordUnit));
}

// Writes a record of the given length (from RecordLength).
void WriteRecord(const FSTState* s, uint8_t* p, uint32_t length) {
  uint32_t n = 0;
  if ((s->Flags() & FSTFlagStateIsFinal) != 0) {
    vx_PutUBE(p, static_cast<uint32_t>(s->finalWeight), 4);
    n = 4;
  }
  for (uint32_t k = 0; k < s->nbrEpsilonArcs; ++k)
    n += FSTCompact_WriteArc(s->epsilonArcs[k], FSTCompact_ArcCode(s->epsilonArcs[k]), p + n);
  for (uint32_t k = 0; k < s->nbrArcs; ++k) n += FSTCompact_WriteArc(s->arcs[k], FSTCompact_ArcCode(s->arcs[k]), p + n);
  std::memset(p + n, FSTCompactFiller, length - n);
}

}  // namespace

// Excludes the code byte; with it an arc takes 2 to 17 bytes.
uint32_t FSTCompact_FieldsSize(uint8_t code) {
  return kTargetWidth[code & 3] + kFieldWidth[(code >> 2) & 3] + kFieldWidth[(code >> 4) & 3] +
         kFieldWidth[(code >> 6) & 3];
}

// targetClass is a lower bound that can widen the target field but not narrow it. With a bound of
// 0, target 300, input 65, epsilon output and weight 1000 give classes 1, 1, 0 and 2: 1 + 4 + 0 +
// 128 = 133, an arc of 6 bytes.
uint8_t FSTCompact_ArcCode(const FSTArc& arc, uint32_t targetClass) {
  uint32_t t = TargetClass(arc.target);
  if (t < targetClass) t = targetClass;
  return static_cast<uint8_t>(t | LabelClass(arc.input) << 2 | LabelClass(arc.output) << 4 |
                              WeightClass(arc.weight) << 6);
}

// The code must be wide enough for the values, as vx_PutUBE keeps only the low bytes. A field of
// class 0 has width 0 and writes nothing.
uint32_t FSTCompact_WriteArc(const FSTArc& arc, uint8_t code, uint8_t* p) {
  uint32_t n = 0;
  p[n++] = code;
  vx_PutUBE(p + n, arc.target, kTargetWidth[code & 3]);
  n += kTargetWidth[code & 3];
  const uint32_t values[3] = {static_cast<uint32_t>(arc.input), static_cast<uint32_t>(arc.output),
                              static_cast<uint32_t>(arc.weight)};
  for (uint32_t f = 0; f < 3; ++f) {
    uint32_t w = kFieldWidth[(code >> (2 + 2 * f)) & 3];
    vx_PutUBE(p + n, values[f], w);
    n += w;
  }
  return n;
}

uint32_t FSTCompact_ReadArc(const uint8_t* p, uint32_t available, FSTArc* arc) {
  if (available == 0) return 0;
  const uint8_t code = p[0];
  const uint32_t length = 1 + FSTCompact_FieldsSize(code);
  if (length > available) return 0;
  uint32_t n = 1;
  arc->target = vx_GetUBE(p + n, kTargetWidth[code & 3]);
  n += kTargetWidth[code & 3];
  // Preset for fields of class 0, which are absent from the bytes; a 4-byte field regains its sign
  // in the casts below.
  uint32_t values[3] = {static_cast<uint32_t>(FSTEpsilonId), static_cast<uint32_t>(FSTEpsilonId), 0};
  for (uint32_t f = 0; f < 3; ++f) {
    uint32_t w = kFieldWidth[(code >> (2 + 2 * f)) & 3];
    if (w != 0) values[f] = vx_GetUBE(p + n, w);
    n += w;
  }
  arc->input = static_cast<int32_t>(values[0]);
  arc->output = static_cast<int32_t>(values[1]);
  arc->weight = static_cast<FSTWeight>(values[2]);
  return length;
}

// With zeroEnds a 0 code byte must end the list, so an arc coded 0 cannot occur in it; otherwise
// the list ends at length or at filler.
Error FSTCompact_DecodeArcs(const uint8_t* p, uint32_t length, bool zeroEnds, FSTState* s) {
  // Count first, from the code bytes alone, so both arrays are sized once.
  uint32_t eps = 0, other = 0;
  for (uint32_t pos = 0;;) {
    if (pos == length) {
      if (zeroEnds) return err_GenerateErrorData(kFSTWrongBuffer);
      break;
    }
    const uint8_t code = p[pos];
    // The filler value counts as an end only within the last 6 bytes; further from the end it is
    // read as an arc code.
    if (zeroEnds ? code == 0 : (code == FSTCompactFiller && length - pos < FSTCompactRecordUnit)) break;
    const uint32_t n = 1 + FSTCompact_FieldsSize(code);
    if (n > length - pos) return err_GenerateErrorData(kFSTWrongBuffer);
    ((code >> 2) & 3) == 0 ? ++eps : ++other;
    pos += n;
  }
  VX_TRY(s->ReserveEpsilonArcsInternal(eps));
  VX_TRY(s->ReserveArcsInternal(other));
  // The first pass has checked that the arcs fit, so FSTCompact_ReadArc does not return 0 here.
  for (uint32_t pos = 0, k = 0; k < eps + other; ++k) {
    // Sorted by the code as counted: a stored 4-byte -2 stays an other arc.
    FSTArc arc;
    const bool eps = ((p[pos] >> 2) & 3) == 0;
    pos += FSTCompact_ReadArc(p + pos, length - pos, &arc);
    if (eps)
      s->epsilonArcs[s->nbrEpsilonArcs++] = arc;
    else
      s->arcs[s->nbrArcs++] = arc;
  }
  return kOk;
}

Error FSTCompact_EncodeArc(const FSTArc* arc, uint8_t* destination, uint32_t* length) {
  *length = FSTCompact_WriteArc(*arc, FSTCompact_ArcCode(*arc), destination);
  return kOk;
}

// No length comes in, so the caller must make sure that the whole arc is readable at source.
Error FSTCompact_DecodeArc(const uint8_t* source, FSTArc* arc, uint32_t* length) {
  *length = FSTCompact_ReadArc(source, FSTCompactMaxArcSize, arc);
  return kOk;
}

FSTCompact::~FSTCompact() {
  if (m_pBlockAlloc != nullptr) {
    // Block 0 is left out because it was given to InitBase as the base's buffer. The table is
    // freed only when it is not the embedded one-entry table; without an allocator the blocks stay
    // the caller's.
    for (uint32_t i = 1; i < m_blockCount; ++i) m_pBlockAlloc->Free(m_ppBlocks[i]);
    if (m_ppBlocks != &m_pEmbeddedBlock) m_pBlockAlloc->Free(m_ppBlocks);
  }
  m_pHeap->Free(m_pScratch);
}

Error FSTCompact::InitBlocks(FSTStatePool* pool, uint32_t totalSize, uint32_t blockSize, uint8_t** blockTable,
                             OOCAllocator* blockAlloc) {
  if (blockTable == nullptr) return err_GenerateErrorArg("blockTable");
  // The header has to lie whole in block 0. A blockSize of 0 is refused here too, before the
  // division below.
  const uint32_t headerBlock = blockSize < totalSize ? blockSize : totalSize;
  if (headerBlock < FSTCompactHeaderSize) return err_GenerateErrorData(kFSTWrongBuffer);
  VX_TRY(InitBase(pool, headerBlock, blockTable[0]));
  // Only a compact header tells where its table and records are.
  if (m_classId != FSTClassCompact || m_version != FSTCompactVersion) return err_GenerateErrorData(kFSTWrongBuffer);
  const uint32_t blocks = static_cast<uint32_t>((static_cast<uint64_t>(totalSize) + blockSize - 1) / blockSize);
  // Table words must not cross a block border.
  if (blocks > 1 && blockSize % 4 != 0) return err_GenerateErrorInternal();
  const uint32_t tableOffset = vx_GetU32LE(blockTable[0] + 36);
  const uint32_t dataOffset = vx_GetU32LE(blockTable[0] + 40);
  // One word more than there are states, as the last one closes the last record; summed in 64 bits
  // so that a huge count cannot wrap.
  if (tableOffset % 4 != 0 || tableOffset + 4 * (static_cast<uint64_t>(m_count) + 1) > totalSize ||
      dataOffset > totalSize)
    return err_GenerateErrorData(kFSTWrongBuffer);
  m_totalSize = totalSize;
  m_blockSize = blockSize;
  m_ppBlocks = blockTable;
  m_blockCount = blocks;
  m_tableOffset = tableOffset;
  m_dataOffset = dataOffset;
  // Taken over only after the checks, so a refused image still belongs to the caller.
  m_pBlockAlloc = blockAlloc;
  Adopt(blockAlloc);
  return kOk;
}

Error FSTCompact::Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, uint32_t size,
                         const uint8_t* buffer, OOCAllocator* bufferAlloc, FSTCompact** out) {
  return OOC_CreateObject(
      mem, out,
      [&](FSTCompact* f) {
        f->m_pEmbeddedBlock = const_cast<uint8_t*>(buffer);
        return f->InitBlocks(pool, size, size, &f->m_pEmbeddedBlock, bufferAlloc);
      },
      &mem, &heap);
}

Error FSTCompact::CreateFromBuffers(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool,
                                    uint32_t totalSize, uint32_t blockSize, uint8_t** blockTable,
                                    OOCAllocator* blockAlloc, FSTCompact** out) {
  return OOC_CreateObject(
      mem, out, [&](FSTCompact* f) { return f->InitBlocks(pool, totalSize, blockSize, blockTable, blockAlloc); },
      &mem, &heap);
}

Error FSTCompact::CreateFromFST(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTCompact** out) {
  return FSTStored_CreateFromEncoder(mem, heap, source, FSTCompact_WriteBuffer, out);
}

// index may equal m_count, the closing word. With the table at 400 and blocks of 256, index 3 is
// byte 412: block 1, offset 156.
uint32_t FSTCompact::TableWord(uint32_t index) const {
  const uint32_t pos = m_tableOffset + 4 * index;
  return vx_GetU32LE(m_ppBlocks[pos / m_blockSize] + pos % m_blockSize);
}

// A record's length comes from the next state's word: units 2 and 4 with data at 44 give bytes 58
// to 72, 14 long. The result points into a block or into m_pScratch, which a later split record
// overwrites, so it must be used before the next lookup.
Error FSTCompact::FindRecord(uint32_t id, uint32_t* flags, const uint8_t** record, uint32_t* length) {
  if (id >= m_count) return err_GenerateErrorData(kFSTStateOutOfRange);
  const uint32_t word = TableWord(id);
  const uint64_t begin = m_dataOffset + static_cast<uint64_t>(FSTCompactRecordUnit) * (word & FSTFlatPositionMask);
  const uint64_t end =
      m_dataOffset + static_cast<uint64_t>(FSTCompactRecordUnit) * (TableWord(id + 1) & FSTFlatPositionMask);
  if (begin > end || end > m_totalSize) return err_GenerateErrorData(kFSTWrongBuffer);
  *flags = word & FSTStateFlagsMask;
  const uint32_t b = static_cast<uint32_t>(begin);
  const uint32_t n = static_cast<uint32_t>(end - begin);
  *length = n;
  const uint32_t block = b / m_blockSize;
  const uint32_t offset = b % m_blockSize;
  if (n <= m_blockSize - offset) {
    *record = m_ppBlocks[block] + offset;
    return kOk;
  }
  const uint32_t first = m_blockSize - offset;
  if (n - first > m_blockSize) return err_GenerateErrorInternal();
  if (m_scratchCapacity < n) {
    m_pHeap->Free(m_pScratch);
    m_pScratch = nullptr;
    m_scratchCapacity = 0;
    VX_TRY(m_pHeap->MallocArray(n, &m_pScratch));
    m_scratchCapacity = n;
  }
  std::memcpy(m_pScratch, m_ppBlocks[block] + offset, first);
  std::memcpy(m_pScratch + first, m_ppBlocks[block + 1], n - first);
  *record = m_pScratch;
  return kOk;
}

Error FSTCompact::GetStateFlags(uint32_t id, uint32_t* flags) {
  if (id >= m_count) return err_GenerateErrorData(kFSTStateOutOfRange);
  *flags = TableWord(id) & FSTStateFlagsMask;
  return kOk;
}

Error FSTCompact::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  uint32_t flags = 0, length = 0;
  const uint8_t* record = nullptr;
  VX_TRY(FindRecord(id, &flags, &record, &length));
  *weight = FSTWeightInfinite;
  if ((flags & FSTFlagStateIsFinal) == 0) return kOk;
  if (length < 4) return err_GenerateErrorData(kFSTWrongBuffer);
  *weight = vx_GetSBE(record, 4);
  return kOk;
}

Error FSTCompact::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  if (id >= m_count) return err_GenerateErrorData(kFSTStateOutOfRange);
  // The flags alone decide here, so a state that fails the query costs no record read; *state
  // stays null with kOk.
  if (!FST_CheckQuery(TableWord(id) & FSTStateFlagsMask, query)) return kOk;
  uint32_t flags = 0, length = 0;
  const uint8_t* p = nullptr;
  VX_TRY(FindRecord(id, &flags, &p, &length));
  FSTWeight weight = FSTWeightInfinite;
  uint32_t start = 0;
  if ((flags & FSTFlagStateIsFinal) != 0) {
    if (length < 4) return err_GenerateErrorData(kFSTWrongBuffer);
    weight = vx_GetSBE(p, 4);
    start = 4;
  }
  FSTState* s = nullptr;
  VX_TRY(PopState(id, flags, weight, &s));
  Error err = FSTCompact_DecodeArcs(p + start, length - start, false, s);
  if (err) {
    err_KeepFirst(err, FST::ReturnStateFn(s));
    return err;
  }
  *state = s;
  return kOk;
}

Error FSTCompact::FillBuffer(uint8_t* buffer, uint32_t* size) {
  // A null or too small buffer copies nothing and still gets kOk, so a first call can ask for the
  // size.
  if (buffer != nullptr && *size >= m_totalSize) {
    for (uint32_t i = 0, done = 0; i < m_blockCount; ++i) {
      const uint32_t n = m_totalSize - done < m_blockSize ? m_totalSize - done : m_blockSize;
      std::memcpy(buffer + done, m_ppBlocks[i], n);
      done += n;
    }
  }
  *size = m_totalSize;
  return kOk;
}

Error FSTCompact_WriteBuffer(OOCAllocator& heap, FST* source, uint8_t** outBuffer, uint32_t* outSize) {
  *outBuffer = nullptr;
  *outSize = 0;
  uint32_t counters[FSTCounterCount];
  VX_TRY(FSTCount(heap, source, counters));
  const uint32_t maxId = counters[FSTCountMaxStateId];
  uint64_t dataLength = 0;
  for (uint32_t id = 0; id <= maxId; ++id) {
    FSTState* s = nullptr;
    VX_TRY(source->FetchState(id, FSTQueryAny, &s));
    if (s == nullptr) continue;
    dataLength += RecordLength(s);
    VX_TRY(FST::ReturnStateFn(s));
  }
  // The table is aligned to 4: records ending at byte 65 put it at 68, with 3 filler bytes
  // between. It has maxId + 2 words, one per id and the closing one.
  const uint64_t tableOffset = vx_RoundUp(FSTCompactHeaderSize + dataLength, 4);
  const uint64_t total = tableOffset + 4 * (static_cast<uint64_t>(maxId) + 2);
  if (total > 0x7FFFFFFFu) return err_GenerateErrorLimit(kFSTCompactOffsetTooLarge);
  uint32_t initial = FSTNoStateId;
  VX_TRY(source->GetInitialStateId(&initial));
  uint8_t* buf = nullptr;
  VX_TRY(heap.MallocArray(static_cast<size_t>(total), &buf));
  vx_PutStoredHeader(buf, FSTCompactVersion, FSTClassCompact, source->GetType(),
                     source->GetProperties() | FSTPropertyFlat, initial, maxId + 1);
  vx_PutU32LE(buf + 36, static_cast<uint32_t>(tableOffset));
  vx_PutU32LE(buf + 40, FSTCompactHeaderSize);
  uint8_t* table = buf + tableOffset;
  uint32_t pos = 0;  // from the data area
  Error err;
  for (uint32_t id = 0; !err && id <= maxId; ++id) {
    FSTState* s = nullptr;
    err = source->FetchState(id, FSTQueryAny, &s);
    uint32_t unit = pos / FSTCompactRecordUnit;
    if (!err && unit > FSTFlatPositionMask) err = err_GenerateErrorLimit(kFSTCompactOffsetTooLarge);
    if (s == nullptr) {
      // A missing state gets no flags and, since pos does not move, an empty record.
      if (!err) vx_PutU32LE(table + 4 * id, unit);
      continue;
    }
    const uint32_t length = err ? 0 : RecordLength(s);
    // Keeps the second pass within the space measured by the first.
    if (!err && pos + static_cast<uint64_t>(length) > dataLength) err = err_GenerateErrorInternal();  // the source changed
    if (!err) {
      vx_PutU32LE(table + 4 * id, unit | s->Flags());
      WriteRecord(s, buf + FSTCompactHeaderSize + pos, length);
      pos += length;
    }
    err_KeepFirst(err, FST::ReturnStateFn(s));
  }
  if (!err && pos != dataLength) err = err_GenerateErrorInternal();
  if (err) {
    heap.Free(buf);
    return err;
  }
  std::memset(buf + FSTCompactHeaderSize + pos, FSTCompactFiller, tableOffset - FSTCompactHeaderSize - pos);
  // Gives FindRecord the end of the last state's record.
  vx_PutU32LE(table + 4 * (maxId + 1), pos / FSTCompactRecordUnit);
  *outBuffer = buf;
  *outSize = static_cast<uint32_t>(total);
  return kOk;
}

}  // namespace orvex
