/*
 * Writes FSTs record by record to an output stream, as flat 16-byte units or as compact
 * variable-length arcs padded to 7-byte units. Creation already sends a provisional header;
 * InitializeState then notes where a state's record begins, AddArc appends to that record, and
 * Finalize writes the table of positions and patches the header. ConvertFST runs the same calls
 * over a whole source FST. The compact writer replaces the record and table steps but shares the
 * header, the write helpers and the counters of the flat one. Everything depends on m_position
 * matching the stream's offset, because table entries and padding are computed from it.
 */
#include "fst/formats/fst_stream_builders.h"

#include <cstring>

#include "fst/formats/fst_bytes.h"
#include "fst/formats/fst_compact.h"
#include "fst/formats/fst_flat.h"
#include "fst/fst_state.h"
#include "fst/fst_traverse.h"

namespace orvex {

namespace {

constexpr uint32_t kHeaderSize = FSTFlatHeaderSizeV3;
// Table entries count these units from the end of the header: a record at stream offset 76 is unit
// (76 - 44) / 16 = 2.
constexpr uint32_t kFlatUnit = 16;
constexpr uint32_t kTableChunk = 256;

// Init runs only for a builder with its own memory stream, and before Start, because Start already
// writes the header. Start is virtual, so a compact builder also gets its table here.
template <class Builder, class... Args>
Error MakeBuilder(OOCAllocator& mem, bool memory, Builder** out, Args&&... args) {
  return OOC_CreateObject(
      mem, out,
      [&](Builder* b) {
        if (memory) VX_TRY(b->Init());
        return b->Start();
      },
      std::forward<Args>(args)...);
}

// Writes a whole FST through a builder's InitializeState and AddArc.
template <class Builder>
Error ConvertStates(Builder* b, FST* fst, uint32_t maxId) {
  // Ids without a state still get an empty, non-final record, because the table is indexed by id
  // and has to be dense. The callers have refused a maxId at or above FSTMaxStoredStateId, so id
  // <= maxId does become false.
  for (uint32_t id = 0; id <= maxId; ++id) {
    FSTState* s = nullptr;
    VX_TRY(fst->FetchState(id, FSTQueryAny, &s));
    if (s == nullptr) {
      VX_TRY(b->InitializeState(id, 0, 0, false));
      continue;
    }
    const bool final = (s->Flags() & FSTFlagStateIsFinal) != 0;
    // The initial flag stays false, as BeginConvert has already taken the initial state from the
    // source.
    Error err = b->InitializeState(id, s->Flags(), final ? s->finalWeight : 0, false);
    for (uint32_t k = 0; !err && k < s->nbrEpsilonArcs; ++k) {
      const FSTArc& a = s->epsilonArcs[k];
      err = b->AddArc(id, a.input, a.output, a.weight, a.target);
    }
    for (uint32_t k = 0; !err && k < s->nbrArcs; ++k) {
      const FSTArc& a = s->arcs[k];
      err = b->AddArc(id, a.input, a.output, a.weight, a.target);
    }
    // The state goes back to its FST even when a write failed, so this comes before the VX_TRY
    // that may leave.
    err_KeepFirst(err, FST::ReturnStateFn(s));
    VX_TRY(err);
  }
  return b->Finalize();
}

}  // namespace

// ---- flat writer

FSTFlatBuilder::~FSTFlatBuilder() { m_pHeap->Free(m_pTable); }

Error FSTFlatBuilder::Create(OOCAllocator& mem, OOCAllocator& alloc, FSTFlatBuilder** out) {
  return MakeBuilder(mem, true, out, alloc);
}

Error FSTFlatBuilder::CreateToStream(OOCAllocator& mem, OOCAllocator& alloc, const FSTOutputFunctions& funcs,
                                     void* stream, uint32_t word, FSTFlatBuilder** out) {
  return MakeBuilder(mem, false, out, alloc, funcs, stream, word);
}

Error FSTFlatBuilder::Start() { return WriteHeader(FSTClassStatic); }

// The words at 16, 20, 32 and 36 are placeholders until PatchHeader; the data offset at 40 is
// final, since records start right after the header.
Error FSTFlatBuilder::WriteHeader(uint32_t classId) {
  uint8_t h[kHeaderSize] = {};
  vx_PutStoredHeader(h, 3, classId, FSTTypeTransducer, FSTPropertyFlat, FSTNoStateId, 0);
  vx_PutU32LE(h + 40, kHeaderSize);
  return WriteElements(h, kHeaderSize, 1);
}

Error FSTFlatBuilder::WriteElements(const void* data, uint32_t elementSize, uint32_t count) {
  // Widened to 64 bits so that neither the product nor the sum with m_position can wrap before the
  // limit check.
  const uint64_t bytes = static_cast<uint64_t>(elementSize) * count;
  if (m_position + bytes > FSTBufferBuilderMaxSize) return err_GenerateErrorCallback(kFSTFileTooBig);
  if (bytes == 0) return kOk;
  const size_t written = m_funcs.pfwrite(data, elementSize, count, m_pStream);
  m_position += static_cast<uint32_t>(bytes);
  if (written != count) return err_GenerateErrorCallback("pfwrite");
  return kOk;
}

// Converts through a stack buffer, so the stored order does not depend on the host; 600 words go
// out as 256, 256 and 88.
Error FSTFlatBuilder::WriteWordsLE(const uint32_t* words, uint32_t count) {
  uint8_t chunk[4 * kTableChunk];
  while (count != 0) {
    const uint32_t n = count < kTableChunk ? count : kTableChunk;
    for (uint32_t i = 0; i < n; ++i) vx_PutU32LE(chunk + 4 * i, words[i]);
    VX_TRY(WriteElements(chunk, 4, n));
    words += n;
    count -= n;
  }
  return kOk;
}

Error FSTFlatBuilder::Seek(uint32_t offset) {
  const int r = m_funcs.pfseek(m_pStream, static_cast<long>(offset), 0);
  m_position = offset;
  if (r != 0) return err_GenerateErrorCallback("pfseek");
  return kOk;
}

Error FSTFlatBuilder::PatchHeader(uint32_t tableOffset) {
  // Taken before the first patch, since each seek and write below moves m_position.
  const uint32_t end = m_position;
  const uint32_t patches[4][2] = {
      {16, m_stateProperties}, {20, m_initial}, {32, m_states}, {36, tableOffset}};
  for (const auto& p : patches) {
    VX_TRY(Seek(p[0]));
    VX_TRY(WriteWordsLE(&p[1], 1));
  }
  VX_TRY(Seek(end));
  SetBufferSize(end);
  m_open = false;
  return kOk;
}

Error FSTFlatBuilder::Reserve(uint32_t words) {
  if (words <= m_capacity) return kOk;
  // Works on a copy of the pointer, so that m_pTable and m_capacity change together, after the
  // reallocation has succeeded.
  uint32_t* grown = m_pTable;
  VX_TRY(m_pHeap->ReallocArray(&grown, words));
  std::memset(grown + m_capacity, 0, sizeof(uint32_t) * (words - m_capacity));
  m_pTable = grown;
  m_capacity = words;
  return kOk;
}

Error FSTFlatBuilder::InitializeState(uint32_t id, uint32_t flags, FSTWeight finalWeight, bool initial) {
  if (id >= FSTMaxStoredStateId) return err_GenerateErrorArg("stateId");
  if (id + 1 > m_capacity) {
    // Grows by half, or straight to the id if that is more: from 100 entries, id 100 leads to 150
    // and id 400 to 401.
    const uint32_t grown = m_capacity + m_capacity / 2;
    VX_TRY(Reserve(grown > id + 1 ? grown : id + 1));
  }
  m_current = id;
  ++m_states;
  flags &= FSTStateFlagsMask;
  // Flags and unit number share one word, which is why the flags are masked first. Finalize writes
  // the first m_states entries, so a skipped id would shift the end entry away from its place.
  m_pTable[id] = flags | ((m_position - kHeaderSize) / kFlatUnit);
  if (initial) m_initial = id;
  if ((flags & FSTFlagStateIsFinal) == 0) return kOk;
  // The weight takes a full 16-byte slot, which keeps the arcs after it on unit boundaries.
  const uint32_t slot[4] = {static_cast<uint32_t>(finalWeight), 0, 0, 0};
  return WriteWordsLE(slot, 4);
}

Error FSTFlatBuilder::AddArc(uint32_t, int32_t input, int32_t output, FSTWeight weight, uint32_t target) {
  const uint32_t arc[4] = {target, static_cast<uint32_t>(input), static_cast<uint32_t>(output),
                           static_cast<uint32_t>(weight)};
  return WriteWordsLE(arc, 4);
}

Error FSTFlatBuilder::BeginConvert(FST* fst, uint32_t* maxId) {
  uint32_t counters[FSTCounterCount];
  VX_TRY(FSTCount(*m_pHeap, fst, counters));
  *maxId = counters[FSTCountMaxStateId];
  VX_TRY(fst->GetInitialStateId(&m_initial));
  m_stateProperties = fst->GetProperties() | FSTPropertyFlat;
  return kOk;
}

Error FSTFlatBuilder::ConvertFST(FST* fst) {
  uint32_t maxId = 0;
  VX_TRY(BeginConvert(fst, &maxId));
  if (maxId >= FSTMaxStoredStateId) return err_GenerateErrorArg("stateId");
  const uint32_t grown = m_capacity + m_capacity / 2;
  // With the table sized up front, InitializeState does not have to grow it during the conversion.
  VX_TRY(Reserve(grown > maxId + 2 ? grown : maxId + 2));
  return ConvertStates(this, fst, maxId);
}

Error FSTFlatBuilder::Finalize() {
  if (!m_open) return kOk;
  const uint32_t tableOffset = m_position;
  VX_TRY(WriteWordsLE(m_pTable, m_states));
  m_pHeap->Free(m_pTable);
  m_pTable = nullptr;
  m_capacity = 0;
  // One entry beyond the last state closes its range, as a record ends where the next entry
  // begins. Records of 16 and 32 bytes give positions 0 and 1 and the end 3.
  const uint32_t end = (tableOffset - kHeaderSize) / kFlatUnit;
  VX_TRY(WriteWordsLE(&end, 1));
  return PatchHeader(tableOffset);
}

// ---- compact writer

FSTCompactBuilder::~FSTCompactBuilder() { dpmemblock_Free(m_pTable); }

Error FSTCompactBuilder::Create(OOCAllocator& mem, OOCAllocator& alloc, FSTCompactBuilder** out) {
  return MakeBuilder(mem, true, out, alloc);
}

Error FSTCompactBuilder::CreateToStream(OOCAllocator& mem, OOCAllocator& alloc, const FSTOutputFunctions& funcs,
                                        void* stream, uint32_t word, FSTCompactBuilder** out) {
  return MakeBuilder(mem, false, out, alloc, funcs, stream, word);
}

Error FSTCompactBuilder::Start() {
  VX_TRY(dpmemblock_Create(m_pHeap, 4, 65536, &m_pTable));
  return WriteHeader(FSTClassCompact);
}

// Shrinking only lowers the element count. InitializeState calls this with id + 1, so a smaller id
// after a larger one would drop the entries above it.
Error FSTCompactBuilder::Resize(uint32_t n) {
  while (dpmemblock_GetElementCount(m_pTable) < n) {
    void* element = nullptr;
    VX_TRY(dpmemblock_GetNewElement(m_pTable, &element, nullptr));
    std::memset(element, 0, 4);
  }
  if (dpmemblock_GetElementCount(m_pTable) > n) m_pTable->elementCount = n;
  return kOk;
}

// Fills up to the next multiple of unit, counted from offset from. At position 53 with from 44 and
// unit 7, the rest is 2, so five bytes are written and the next record starts at 58.
Error FSTCompactBuilder::Pad(uint32_t from, uint32_t unit) {
  static const uint8_t kFill[FSTCompactRecordUnit] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const uint32_t rest = (m_position - from) % unit;
  return rest == 0 ? kOk : WriteElements(kFill, 1, unit - rest);
}

Error FSTCompactBuilder::InitializeState(uint32_t id, uint32_t flags, FSTWeight finalWeight, bool initial) {
  if (id >= FSTMaxStoredStateId) return err_GenerateErrorArg("stateId");
  VX_TRY(Resize(id + 1));
  m_current = id;
  ++m_states;
  VX_TRY(Pad(kHeaderSize, FSTCompactRecordUnit));
  const uint32_t unit = (m_position - kHeaderSize) / FSTCompactRecordUnit;
  // The unit number must fit beside the flags in the table word; a larger one would run into the
  // flag bits.
  if (unit > FSTFlatPositionMask) return err_GenerateErrorLimit(kFSTCompactOffsetTooLarge);
  flags &= FSTStateFlagsMask;
  *static_cast<uint32_t*>(dpmemblock_ElementAt(m_pTable, id)) = unit | flags;
  if (initial) m_initial = id;
  if ((flags & FSTFlagStateIsFinal) == 0) return kOk;
  uint8_t weight[4];
  vx_PutUBE(weight, static_cast<uint32_t>(finalWeight), 4);
  return WriteElements(weight, 4, 1);
}

Error FSTCompactBuilder::AddArc(uint32_t, int32_t input, int32_t output, FSTWeight weight, uint32_t target) {
  const FSTArc arc{target, input, output, weight};
  uint8_t code[FSTCompactMaxArcSize];
  uint32_t length = 0;
  VX_TRY(FSTCompact_EncodeArc(&arc, code, &length));
  return WriteElements(code, length, 1);
}

Error FSTCompactBuilder::ConvertFST(FST* fst) {
  uint32_t maxId = 0;
  VX_TRY(BeginConvert(fst, &maxId));
  if (maxId >= FSTMaxStoredStateId) return err_GenerateErrorArg("stateId");
  VX_TRY(Resize(maxId + 2));
  return ConvertStates(this, fst, maxId);
}

Error FSTCompactBuilder::Finalize() {
  if (!m_open) return kOk;
  VX_TRY(Pad(kHeaderSize, FSTCompactRecordUnit));
  // Computed between the two paddings: the first completes the last 7-byte unit, the second aligns
  // the table to 4 and may leave the unit grid. From position 60, padding gives 65, end is 21 / 7
  // = 3, and the table starts at 68.
  const uint32_t end = (m_position - kHeaderSize) / FSTCompactRecordUnit;
  VX_TRY(Pad(0, 4));
  const uint32_t tableOffset = m_position;
  uint32_t chunk[kTableChunk];
  for (uint32_t i = 0; i < m_states;) {
    const uint32_t n = m_states - i < kTableChunk ? m_states - i : kTableChunk;
    for (uint32_t k = 0; k < n; ++k) chunk[k] = *static_cast<const uint32_t*>(dpmemblock_ElementAt(m_pTable, i + k));
    VX_TRY(WriteWordsLE(chunk, n));
    i += n;
  }
  dpmemblock_Reset(m_pTable);
  VX_TRY(WriteWordsLE(&end, 1));
  return PatchHeader(tableOffset);
}

}  // namespace orvex
