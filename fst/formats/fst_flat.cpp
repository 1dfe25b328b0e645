/*
 * Encodes an FST into one flat buffer and serves states straight from such a buffer without
 * unpacking it first. Writing visits the source twice: a counting traversal fixes the exact size,
 * then the reached states are fetched in id order and fill table and records together. Reading
 * goes through InitBase once, which checks the header and places the table and data pointers;
 * after that, Record turns an id into a checked byte range and only that range is decoded. Derived
 * readers share InitBase, PopState and the buffer ownership, but for their classes InitBase leaves
 * the table unset.
 */
#include "fst/formats/fst_flat.h"

#include <cstring>

#include "fst/formats/fst_bytes.h"
#include "fst/fst_traverse.h"

namespace orvex {

namespace {

constexpr uint8_t kMagic[4] = {'Q', 'F', 'S', 'T'};

// Decodes field by field from bytes, so p needs no alignment. The stride is sizeof(FSTArc), which
// has to stay equal to the 16 stored bytes.
void ReadArcs(const uint8_t* p, uint32_t n, FSTArc* out) {
  for (uint32_t i = 0; i < n; ++i, p += sizeof(FSTArc)) {
    out[i].target = vx_GetU32LE(p);
    out[i].input = static_cast<int32_t>(vx_GetU32LE(p + 4));
    out[i].output = static_cast<int32_t>(vx_GetU32LE(p + 8));
    out[i].weight = static_cast<FSTWeight>(vx_GetU32LE(p + 12));
  }
}

void PutArc(uint8_t* p, const FSTArc& a) {
  vx_PutU32LE(p, a.target);
  vx_PutU32LE(p + 4, static_cast<uint32_t>(a.input));
  vx_PutU32LE(p + 8, static_cast<uint32_t>(a.output));
  vx_PutU32LE(p + 12, static_cast<uint32_t>(a.weight));
}

// Versions 1 and 2 differ in the unit of positions, where positions count
// from and the size of the final-weight slot.
Error WriteFlat(OOCAllocator& heap, FST* source, uint32_t version, uint8_t** outBuffer, uint32_t* outSize) {
  *outBuffer = nullptr;
  *outSize = 0;
  FSTCountDfsContext count(heap, source);
  VX_TRY(count.Dfs());
  const uint32_t* c = count.counters.value;
  const uint64_t maxId = c[FSTCountMaxStateId];
  const uint64_t weightBytes = version == 1 ? 4 : 16;
  // The table has one word for each id from 0 to maxId plus a closing one, hence maxId + 2. With
  // maxId 1 the data starts at 36 + 4 * 3 = 48.
  const uint64_t dataStart = FSTFlatHeaderSize + 4 * (maxId + 2);
  // Summed in 64 bits so that large counts reach the limit test below instead of wrapping.
  const uint64_t total = dataStart + weightBytes * c[FSTCountFinalStates] + 16ull * c[FSTCountArcs];
  if (total > 0x7FFFFFFFu) return err_GenerateErrorLimit(kFSTFlatOffsetTooLarge);
  uint32_t initial = FSTNoStateId;
  VX_TRY(source->GetInitialStateId(&initial));
  uint8_t* buf = nullptr;
  // Zeroed memory matters for version 2: only 4 bytes of the 16-byte weight slot are written
  // later, and the other 12 stay zero.
  VX_TRY(heap.CallocArray(static_cast<size_t>(total), &buf));
  vx_PutStoredHeader(buf, version, FSTClassStatic, source->GetType(), source->GetProperties(), initial,
                     static_cast<uint32_t>(maxId + 1));
  // Version 1 positions are byte offsets from the buffer start; version 2
  // positions are 16-byte units from the data area.
  const uint32_t base = version == 1 ? 0 : static_cast<uint32_t>(dataStart);
  const uint32_t unit = version == 1 ? 1 : 16;
  uint32_t pos = static_cast<uint32_t>(dataStart);
  uint8_t* table = buf + FSTFlatHeaderSize;
  Error err;
  for (uint32_t id = 0; !err && id <= maxId; ++id) {
    // Take state 0, final with one arc, and dataStart 48. In version 2 its position is 0 and its
    // record takes 16 + 16 bytes, so state 1 gets 32 / 16 = 2. In version 1 state 0 gets 48 and
    // state 1 gets 48 + 4 + 16 = 68.
    uint32_t rel = (pos - base) / unit;
    // The position shares its word with the flags and has 28 bits. Version 1 meets this limit at
    // 256 MiB; version 2 cannot, since a total below 2 GiB is under 2^27 units.
    if (rel > FSTFlatPositionMask) {
      err = err_GenerateErrorLimit(kFSTFlatOffsetTooLarge);
      break;
    }
    FSTState* s = nullptr;
    bool reached = id < count.ColourCount() && count.Colours()[id] != 0;
    if (reached) err = source->FetchState(id, FSTQueryAny, &s);
    // An id that was not reached, or yields no state, still gets a word, without flags. The next
    // id repeats its position, so it reads back as a non-final state with no arcs.
    if (s == nullptr) {
      vx_PutU32LE(table + 4 * id, rel);
      continue;
    }
    // Computed before any byte of the record is written: the buffer was sized from the earlier
    // count, so a source that now returns more arcs must not run past its end.
    uint64_t need = (s->Flags() & FSTFlagStateIsFinal ? weightBytes : 0) +
                    16ull * (s->nbrEpsilonArcs + s->nbrArcs);
    if (!err && pos + need > total) err = err_GenerateErrorInternal();  // the source changed
    if (!err) {
      vx_PutU32LE(table + 4 * id, rel | s->Flags());
      if (s->Flags() & FSTFlagStateIsFinal) {
        vx_PutU32LE(buf + pos, static_cast<uint32_t>(s->finalWeight));
        pos += static_cast<uint32_t>(weightBytes);
      }
      for (uint32_t k = 0; k < s->nbrEpsilonArcs; ++k, pos += 16) PutArc(buf + pos, s->epsilonArcs[k]);
      for (uint32_t k = 0; k < s->nbrArcs; ++k, pos += 16) PutArc(buf + pos, s->arcs[k]);
    }
    err_KeepFirst(err, FST::ReturnStateFn(s));
  }
  if (err) {
    heap.Free(buf);
    return err;
  }
  // The closing word gives the last state an end, because Record takes a record's end from the
  // following word.
  vx_PutU32LE(table + 4 * (maxId + 1), (pos - base) / unit);
  *outBuffer = buf;
  *outSize = static_cast<uint32_t>(total);
  return kOk;
}

}  // namespace

bool FSTFlat_IsStoredClass(uint32_t classId) {
  switch (classId) {
    case FSTClassStatic:
    case FSTClassPacked:
    case FSTClassStreamedPacked:
    case FSTClassPacked2:
    case FSTClassStreamedPacked2:
    case FSTClassStreamedStatic:
    case FSTClassCompact:
    case FSTClassStreamedCompact:
      return true;
    default:
      return false;
  }
}

Error FSTStored_FindChainStates(FST* source, uint32_t n, uint8_t* qualifies, uint32_t* target, int32_t* label) {
  for (uint32_t id = 0; id < n; ++id) {
    FSTState* s = nullptr;
    VX_TRY(source->FetchState(id, FSTQueryNoEpsilon, &s));
    if (s == nullptr) continue;
    // A chain record has room for an input label and a target only, and its reader fills in the
    // rest with fixed values. A state with flags, a weight, an output or a second arc would lose
    // them, so it does not qualify.
    if (s->Flags() == 0 && s->nbrEpsilonArcs == 0 && s->nbrArcs == 1) {
      const FSTArc& a = s->arcs[0];
      if (a.target != id && a.target < n && a.output == FSTEpsilonId && a.weight == 0) {
        qualifies[id] = 1;
        target[id] = a.target;
        label[id] = a.input;
      }
    }
    VX_TRY(FST::ReturnStateFn(s));
  }
  return kOk;
}

FSTFlat::~FSTFlat() {
  // Without an allocator the buffer is borrowed and is left alone here.
  if (m_pBufferAlloc != nullptr && m_pBuffer != nullptr) m_pBufferAlloc->Free(const_cast<uint8_t*>(m_pBuffer));
}

Error FSTFlat::InitBase(FSTStatePool* pool, uint32_t size, const uint8_t* buffer) {
  VX_TRY(FST::Init(pool));
  // Size is tested first, because memcmp and the field reads rely on a full header. The version is
  // compared as a signed number, so a word with its top bit set counts as negative and passes.
  if (buffer == nullptr || size < FSTFlatHeaderSize || std::memcmp(buffer, kMagic, 4) != 0 ||
      static_cast<int32_t>(vx_GetU32LE(buffer + 4)) > FSTStoredMaxVersion ||
      !FSTFlat_IsStoredClass(vx_GetU32LE(buffer + 8)))
    return err_GenerateErrorData(kFSTWrongBuffer);
  m_classId = vx_GetU32LE(buffer + 8);
  m_type = vx_GetU32LE(buffer + 12);
  m_properties = vx_GetU32LE(buffer + 16);
  m_count = vx_GetU32LE(buffer + 32);
  m_version = vx_GetU32LE(buffer + 4);
  m_pBuffer = buffer;
  m_size = size;
  // Other classes place their own data pointers. Their table stays null, which makes Record refuse
  // every id.
  if (m_classId != FSTClassStatic) return kOk;
  uint64_t tableOffset = FSTFlatHeaderSize;
  // Version 1 keeps a data offset of 0: its positions count from the buffer start, so the whole
  // buffer serves as the data area.
  uint64_t dataOffset = 0;
  const uint64_t tableBytes = 4 * (static_cast<uint64_t>(m_count) + 1);
  if (m_version == 2) {
    dataOffset = tableOffset + tableBytes;
  } else if (m_version != 1) {
    if (size < FSTFlatHeaderSizeV3) return err_GenerateErrorData(kFSTWrongBuffer);
    tableOffset = vx_GetU32LE(buffer + 36);
    dataOffset = vx_GetU32LE(buffer + 40);
  }
  if (tableOffset + tableBytes > size || dataOffset > size) return err_GenerateErrorData(kFSTWrongBuffer);
  m_pTable = buffer + tableOffset;
  m_pData = buffer + dataOffset;
  m_dataSize = size - static_cast<uint32_t>(dataOffset);
  return kOk;
}

Error FSTFlat::Init(FSTStatePool* pool, uint32_t size, const uint8_t* buffer, OOCAllocator* bufferAlloc) {
  VX_TRY(InitBase(pool, size, buffer));
  // Adoption follows the last check that can fail, so a rejected buffer still belongs to the
  // caller.
  Adopt(bufferAlloc);
  return kOk;
}

Error FSTFlat::Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, uint32_t size,
                      const uint8_t* buffer, OOCAllocator* bufferAlloc, FSTFlat** out) {
  return OOC_CreateObject(
      mem, out, [&](FSTFlat* f) { return f->Init(pool, size, buffer, bufferAlloc); }, &mem, &heap);
}

Error FSTFlat::CreateFromFST(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTFlat** out) {
  return FSTStored_CreateFromEncoder(mem, heap, source, FSTFlat_WriteBufferV2, out);
}

Error FSTFlat::GetInitialStateId(uint32_t* id) {
  *id = vx_GetU32LE(m_pBuffer + 20);
  return kOk;
}

Error FSTFlat::GetMaxStateId(uint32_t* id) {
  *id = m_count - 1;
  return kOk;
}

// The begin it returns is already past the weight, which callers find just before it. In version
// 2, a final state at unit 0 followed by a state at unit 2 gives 16 to 32, one arc. In version 1,
// positions 48 and 68 give 52 to 68, also one arc.
Error FSTFlat::Record(uint32_t id, uint32_t* flags, uint32_t* begin, uint32_t* end) const {
  if (m_pTable == nullptr || id >= m_count) return err_GenerateErrorData(kFSTStateOutOfRange);
  const uint32_t word = vx_GetU32LE(m_pTable + 4 * static_cast<size_t>(id));
  const uint32_t next = vx_GetU32LE(m_pTable + 4 * (static_cast<size_t>(id) + 1));
  const uint64_t unit = m_version == 1 ? 1 : 16;
  uint64_t b = (word & FSTFlatPositionMask) * unit;
  const uint64_t e = (next & FSTFlatPositionMask) * unit;
  *flags = word & FSTStateFlagsMask;
  if ((word & FSTFlagStateIsFinal) != 0) b += m_version == 1 ? 4 : 16;
  // A record must lie in the data area and hold whole arcs after its weight.
  if (b > e || e > m_dataSize || (e - b) % sizeof(FSTArc) != 0) return err_GenerateErrorData(kFSTWrongBuffer);
  *begin = static_cast<uint32_t>(b);
  *end = static_cast<uint32_t>(e);
  return kOk;
}

Error FSTFlat::GetStateFlags(uint32_t id, uint32_t* flags) {
  uint32_t begin = 0, end = 0;
  return Record(id, flags, &begin, &end);
}

Error FSTFlat::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  uint32_t flags = 0, begin = 0, end = 0;
  VX_TRY(Record(id, &flags, &begin, &end));
  *weight = FSTWeightInfinite;
  if ((flags & FSTFlagStateIsFinal) != 0)
    *weight = static_cast<FSTWeight>(vx_GetU32LE(m_pData + begin - (m_version == 1 ? 4 : 16)));
  return kOk;
}

Error FSTFlat::PopState(uint32_t id, uint32_t flags, FSTWeight finalWeight, FSTState** out) {
  VX_TRY(m_pPool->PopFSTState(out));
  FSTState* s = *out;
  s->stateId = id;
  s->finalWeight = finalWeight;
  s->flagsWord |= flags & FSTStateFlagsMask;
  return kOk;
}

Error FSTFlat::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  uint32_t flags = 0, begin = 0, end = 0;
  VX_TRY(Record(id, &flags, &begin, &end));
  // A state that fails the query is not an error: the caller gets kOk with a null state and must
  // test for it.
  if (!FST_CheckQuery(flags, query)) return kOk;
  FSTWeight weight = FSTWeightInfinite;
  if ((flags & FSTFlagStateIsFinal) != 0)
    weight = static_cast<FSTWeight>(vx_GetU32LE(m_pData + begin - (m_version == 1 ? 4 : 16)));
  return StateFromArcs(id, flags, weight, m_pData + begin, (end - begin) / sizeof(FSTArc), state);
}

Error FSTFlat::StateFromArcs(uint32_t id, uint32_t flags, FSTWeight weight, const uint8_t* arcs, uint32_t n,
                             FSTState** state) {
  *state = nullptr;
  // Only the leading run is counted, so the split relies on epsilon arcs being stored first; one
  // after a labelled arc would land in the ordinary list.
  uint32_t eps = 0;
  while (eps < n && static_cast<int32_t>(vx_GetU32LE(arcs + 16 * eps + 4)) == FSTEpsilonId) ++eps;
  FSTState* s = nullptr;
  VX_TRY(PopState(id, flags, weight, &s));
  Error err = s->ReserveEpsilonArcsInternal(eps);
  if (!err) err = s->ReserveArcsInternal(n - eps);
  if (err) {
    err_KeepFirst(err, FST::ReturnStateFn(s));
    return err;
  }
  ReadArcs(arcs, eps, s->epsilonArcs);
  ReadArcs(arcs + 16 * eps, n - eps, s->arcs);
  s->nbrEpsilonArcs = eps;
  s->nbrArcs = n - eps;
  *state = s;
  return kOk;
}

Error FSTFlat::FillBuffer(uint8_t* buffer, uint32_t* size) {
  // A null or too small buffer still gives kOk and the needed size, so a caller learns whether
  // bytes were copied by comparing sizes.
  if (buffer != nullptr && *size >= m_size) std::memcpy(buffer, m_pBuffer, m_size);
  *size = m_size;
  return kOk;
}

FSTMemoryInfo FSTFlat::GetMemoryInfo() { return FSTMemoryInfo{m_size + static_cast<uint32_t>(sizeof(*this)), 0}; }

Error FSTFlat_WriteBufferV2(OOCAllocator& heap, FST* source, uint8_t** buffer, uint32_t* size) {
  return WriteFlat(heap, source, 2, buffer, size);
}

Error FSTFlat_WriteBufferV1(OOCAllocator& heap, FST* source, uint8_t** buffer, uint32_t* size) {
  return WriteFlat(heap, source, 1, buffer, size);
}

Error FSTFlatArcIterator::Create(OOCAllocator& mem, FSTArc* first, FSTArc* end, FSTFlatArcIterator** out) {
  return OOC_NewObject(mem, out, first, end);
}

// The iterator starts on the first arc, so the first call moves to the second. At the end the
// pointer becomes null, and further calls keep returning null.
FSTArc* FSTFlatArcIterator::Next(Error* err) {
  *err = kOk;
  if (m_pCurrent == nullptr) return nullptr;
  ++m_pCurrent;
  if (m_pCurrent >= m_pEnd) m_pCurrent = nullptr;
  return m_pCurrent;
}

}  // namespace orvex
