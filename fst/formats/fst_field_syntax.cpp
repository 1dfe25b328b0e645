/*
 * Decodes FSTs whose states are records of variable-length codes, stored column by column: input
 * labels, targets, then optional outputs and weights. The base class reads header, parameters and
 * state table and turns a record into a pooled FSTState; one subclass supplies bytes from a
 * buffer, the other through a window over a random reader. A fetch goes from the state's table
 * word to a cursor on its record, then through the lead byte to the codes. Initialisation must
 * take the parameters before the table, whose size is checked against the state count found there.
 */
#include "fst/formats/fst_field_syntax.h"

#include <cstring>

#include "fst/formats/fst_bytes.h"

namespace orvex {

namespace {

constexpr uint8_t kMagic[4] = {'Q', 'F', 'S', 'T'};
// Bytes a code may take: its code byte and up to 12 value bytes, plus the
// next code byte.
constexpr uint32_t kCodeWindow = 17;
// Bytes of a lead byte and its count bytes, plus one.
constexpr uint32_t kLeadWindow = 5;

// Selects the FSTArc field for Get and Set. The order here is not the stored one, which is input,
// target, output, weight.
enum Column { kTarget, kInput, kOutput, kWeight };

// One code: count values start, start + step, ...; a difference code holds
// its signed amount in start.
struct Code {
  // Single-value codes keep count 1 and step 0, so callers can treat them as a run of one.
  uint32_t count = 1;
  uint32_t start = 0;
  uint32_t step = 0;
  bool difference = false;
};

// The top two bits of the code byte choose the form: 0 absolute value, 1 difference, 2 run with
// step 1, 3 run with a stored step. The reads are not checked one by one; c.ok is tested once at
// the end, so k means something only when the result is true.
bool ReadCode(FSTFieldCursor& c, Code* k) {
  c.Reserve(kCodeWindow);
  const uint32_t b = c.U(1);
  *k = Code{};
  switch (b >> 6) {
    case 0:
    case 1: {
      const bool absolute = (b >> 6) == 0;
      // An absolute value has 1 to 4 further bytes, a difference 0 to 3, so a small difference
      // fits in the code byte alone.
      const uint32_t n = absolute ? (b & 3) + 1 : b & 3;
      // Bits 3-5 of the code byte are the low three bits of the magnitude and bit 2 is its sign.
      // The bytes 0x14 0x00 give the absolute value -2 (epsilon); 0x4C alone is the difference -1.
      const uint32_t magnitude = (n != 0 ? c.U(n) << 3 : 0) | ((b >> 3) & 7);
      k->start = (b & 4) != 0 ? 0u - magnitude : magnitude;
      k->difference = !absolute;
      break;
    }
    case 2:
      // The bytes 0x80 0x05 0x64 mean count 5 from start 100, that is 100 to 104.
      k->count = c.U(((b >> 4) & 3) + 1);
      k->start = c.U((b & 3) + 1);
      k->step = 1;
      break;
    default:
      // The values are stored as count, step, start, and must be read in that order: 0xC0 0x03
      // 0x02 0x0A gives 10, 12, 14.
      k->count = c.U(((b >> 4) & 3) + 1);
      k->step = c.U(((b >> 2) & 3) + 1);
      k->start = c.U((b & 3) + 1);
  }
  return c.ok;
}

// Columns are handled as uint32_t, so differences and steps wrap modulo 2^32 and a negative label
// survives the way through Get and Set.
uint32_t Get(const FSTArc& a, Column col) {
  switch (col) {
    case kTarget: return a.target;
    case kInput: return static_cast<uint32_t>(a.input);
    case kOutput: return static_cast<uint32_t>(a.output);
    default: return static_cast<uint32_t>(a.weight);
  }
}

void Set(FSTArc& a, Column col, uint32_t v) {
  switch (col) {
    case kTarget: a.target = v; break;
    case kInput: a.input = static_cast<int32_t>(v); break;
    case kOutput: a.output = static_cast<int32_t>(v); break;
    default: a.weight = static_cast<FSTWeight>(v);
  }
}

// Decodes codes into one field of arcs [0, n) until each has a value; a
// difference code adds to the arc before (to 0 for the first).
Error DecodeColumn(FSTFieldCursor& c, FSTArc* arcs, uint32_t n, Column col) {
  for (uint32_t i = 0; i < n;) {
    Code k;
    if (!ReadCode(c, &k)) return err_GenerateErrorData(kFSTWrongBuffer);
    if (k.difference) {
      // After a target of 100, the difference -1 gives 99. The arc before may come from an earlier
      // code, so arcs have to be filled in ascending order.
      Set(arcs[i], col, (i != 0 ? Get(arcs[i - 1], col) : 0) + k.start);
      ++i;
      continue;
    }
    // A run must not go past the last arc: with n = 5 and i = 3 a count of 3 is an error.
    // Comparing with n - i avoids the wrap that i + count could have.
    if (k.count > n - i) return err_GenerateErrorData(kFSTWrongBuffer);
    for (uint32_t j = 0; j < k.count; ++j) Set(arcs[i++], col, k.start + j * k.step);
  }
  return kOk;
}

}  // namespace

// ---- shared part

FSTBaseFieldSyntax::~FSTBaseFieldSyntax() {
  // Each part has its own allocator. A null one marks a borrowed part, such as a section that lies
  // inside the in-memory buffer.
  if (m_pMapAlloc != nullptr) m_pMapAlloc->Free(m_pMap);
  if (m_pParameterAlloc != nullptr) m_pParameterAlloc->Free(const_cast<uint8_t*>(m_pParameters));
  if (m_pTableAlloc != nullptr) m_pTableAlloc->Free(const_cast<uint8_t*>(m_pTable));
}

// The six words are three pairs of offset and size: parameters, state table, data. Only the lower
// bounds are checked here; the subclasses compare the ends with the total size, which they know.
Error FSTBaseFieldSyntax::InitHeader(const uint8_t* h, uint32_t available, uint32_t sections[6]) {
  if (available < FSTFieldSyntaxHeaderSize || std::memcmp(h, kMagic, 4) != 0 ||
      vx_GetU32LE(h + 4) != FSTFieldSyntaxVersion)
    return err_GenerateErrorData(kFSTWrongBuffer);
  m_classId = vx_GetU32LE(h + 8);
  m_type = vx_GetU32LE(h + 12);
  m_properties = vx_GetU32LE(h + 16);
  for (uint32_t i = 0; i < 6; ++i) sections[i] = vx_GetU32LE(h + 20 + 4 * i);
  for (uint32_t i = 0; i < 6; i += 2)
    if (sections[i] < FSTFieldSyntaxHeaderSize || sections[i + 1] == 0) return err_GenerateErrorData(kFSTWrongBuffer);
  return kOk;
}

// The section is a list of 8-byte pairs, key then value. The first match wins, a rest shorter than
// 8 bytes is ignored, and value stays untouched on a miss.
bool FSTBaseFieldSyntax::GetParameter(uint32_t key, uint32_t* value) const {
  for (uint32_t at = 0; at + 8 <= m_parameterSize; at += 8) {
    if (vx_GetU32LE(m_pParameters + at) == key) {
      *value = vx_GetU32LE(m_pParameters + at + 4);
      return true;
    }
  }
  return false;
}

Error FSTBaseFieldSyntax::InitParameters(const uint8_t* section, uint32_t size, OOCAllocator* alloc) {
  // The members are set before the checks, so the destructor frees an owned section even when this
  // method fails.
  m_pParameters = section;
  m_parameterSize = size;
  m_pParameterAlloc = alloc;
  uint32_t v = 0;
  // The initial state and the state count are mandatory. The first lookup only proves the key
  // exists; GetInitialStateId looks it up again.
  if (!GetParameter(FSTFieldSyntaxKeyInitial, &v) || !GetParameter(FSTFieldSyntaxKeyStates, &m_states))
    return err_GenerateErrorData(kFSTWrongBuffer);
  if (GetParameter(FSTFieldSyntaxKeyWeight, &v)) m_defaultWeight = static_cast<FSTWeight>(v);
  if (GetParameter(FSTFieldSyntaxKeyFlags, &v)) m_commonFlags = v;
  return kOk;
}

Error FSTBaseFieldSyntax::InitStateOffsets(const uint8_t* table, uint32_t size, OOCAllocator* alloc) {
  m_pTable = table;
  m_tableSize = size;
  m_pTableAlloc = alloc;
  // The product is 64-bit because a 32-bit one could wrap: 0x40000001 states would seem to need
  // just 4 bytes.
  if (size != 4ull * m_states) return err_GenerateErrorData(kFSTWrongBuffer);
  return kOk;
}

Error FSTBaseFieldSyntax::GetInitialStateId(uint32_t* id) {
  if (!GetParameter(FSTFieldSyntaxKeyInitial, id)) return err_GenerateErrorData(kFSTWrongBuffer);
  return kOk;
}

// Final weights are 0 throughout this reader, as in Decode. The id is not examined, neither for
// its range nor for finality.
Error FSTBaseFieldSyntax::GetFinalStateWeight(uint32_t, FSTWeight* weight) {
  *weight = 0;
  return kOk;
}

Error FSTBaseFieldSyntax::GetMaxStateId(uint32_t* id) {
  *id = m_states - 1;
  return kOk;
}

uint32_t FSTBaseFieldSyntax::GetMappedStateId(uint32_t id) {
  return m_pMap != nullptr && id < m_mapCount ? m_pMap[id] : FSTNoStateId;
}

// A stored branch factor saves the general computation of the base class, which serves as the
// fallback.
Error FSTBaseFieldSyntax::GetMaxBranchFactor(uint32_t* count) {
  if (GetParameter(FSTFieldSyntaxKeyBranchFactor, count)) return kOk;
  return FST::GetMaxBranchFactor(count);
}

FSTMemoryInfo FSTBaseFieldSyntax::GetMemoryInfo() {
  uint64_t own = 80;
  if (m_pMapAlloc != nullptr) own += m_mapCount;
  if (m_pParameterAlloc != nullptr) own += m_parameterSize;
  if (m_pTableAlloc != nullptr) own += m_tableSize;
  return FSTMemoryInfo{own > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(own), 0};
}

// A table word combines the record's offset in the data section with flag bits. The final bit is
// copied without translation, so FSTFieldSyntaxEntryFinal must keep the same value as
// FSTFlagStateIsFinal, which FetchState and Decode test.
Error FSTBaseFieldSyntax::Entry(uint32_t id, uint32_t* entry, uint32_t* flags) const {
  if (id >= m_states) return err_GenerateErrorData(kFSTStateOutOfRange);
  *entry = vx_GetU32LE(m_pTable + 4 * static_cast<size_t>(id));
  if ((*entry & FSTFieldSyntaxOffsetMask) >= m_dataSize) return err_GenerateErrorData(kFSTWrongBuffer);
  *flags = (*entry & FSTFieldSyntaxEntryFinal) | ((*entry & FSTFieldSyntaxEntryStartNullWord) != 0 ? FSTFlagStateIsStartNullWord : 0) |
           m_commonFlags;
  return kOk;
}

// Bits 0-3 of the lead byte start the number of input codes and bits 6-7 say how many bytes extend
// it: 0x41 0x05 gives 1 * 256 + 5 = 261. It counts codes, not arcs, as one code may be a run.
Error FSTBaseFieldSyntax::ReadLead(FSTFieldCursor& c, uint8_t* lead, uint32_t* codes) const {
  *lead = static_cast<uint8_t>(c.U(1));
  *codes = *lead & 0x0Fu;
  for (uint32_t k = *lead >> 6; k > 0; --k) *codes = *codes << 8 | c.U(1);
  return c.ok ? kOk : err_GenerateErrorData(kFSTWrongBuffer);
}

// The table does not record epsilon arcs per state, so the record's input codes are decoded as far
// as needed. No state is taken from the pool.
Error FSTBaseFieldSyntax::GetStateFlags(uint32_t id, uint32_t* flags) {
  uint32_t entry = 0;
  VX_TRY(Entry(id, &entry, flags));
  FSTFieldCursor c;
  VX_TRY(OpenCursor(entry & FSTFieldSyntaxOffsetMask, &c));
  uint8_t lead = 0;
  uint32_t codes = 0;
  Error err = ReadLead(c, &lead, &codes);
  // Scans the input labels up to the first epsilon.
  uint32_t produced = 0, previous = 0;
  for (uint32_t i = 0; !err && i < codes; ++i) {
    Code k;
    if (!ReadCode(c, &k)) {
      err = err_GenerateErrorData(kFSTWrongBuffer);
      break;
    }
    // Makes the value absolute; from here on a difference code is an ordinary run of one.
    if (k.difference) k.start += previous;
    if (k.count > FSTFieldSyntaxMaxArcs - produced) {
      err = err_GenerateErrorData(kFSTWrongBuffer);
      break;
    }
    produced += k.count;
    bool epsilon = false;
    // A run can pass through epsilon in its middle: start 0xFFFFFFFD with step 1 reaches it at the
    // second value.
    for (uint32_t j = 0; j < k.count && !epsilon; ++j) epsilon = k.start + j * k.step == static_cast<uint32_t>(FSTEpsilonId);
    // The next difference is relative to the last value of this run. An empty run leaves previous
    // as it was.
    if (k.count != 0) previous = k.start + (k.count - 1) * k.step;
    if (epsilon) {
      *flags |= FSTFlagStateHasEpsilon;
      break;
    }
  }
  return Failure(c, err);
}

// A state with the same-target bit has no target column. The walk goes back to the nearest state
// without the bit and takes the first target of its record: if 5 and 6 have it and 4 does not,
// both use state 4. State 0 has no predecessor, so reaching it with the bit set is a data error.
Error FSTBaseFieldSyntax::SameTarget(uint32_t id, FSTFieldCursor& c, uint32_t* target) {
  uint32_t j = id;
  uint32_t entry = 0;
  do {
    if (j == 0) return err_GenerateErrorData(kFSTWrongBuffer);
    entry = vx_GetU32LE(m_pTable + 4 * static_cast<size_t>(--j));
  } while ((entry & FSTFieldSyntaxEntrySameTarget) != 0);
  const uint32_t offset = entry & FSTFieldSyntaxOffsetMask;
  if (offset >= m_dataSize) return err_GenerateErrorData(kFSTWrongBuffer);
  // The other record gets its own window, since the caller's cursor is still in the middle of its
  // record and has columns left to read.
  FSTReadWindow side;
  FSTFieldCursor r;
  VX_TRY(OpenSideCursor(offset, &side, &r));
  uint8_t lead = 0;
  uint32_t codes = 0;
  Error err = ReadLead(r, &lead, &codes);
  Code k;
  // Codes carry no total length, so the input codes must be decoded one by one to reach the target
  // column behind them.
  for (uint32_t i = 0; !err && i < codes; ++i)
    if (!ReadCode(r, &k)) err = err_GenerateErrorData(kFSTWrongBuffer);
  if (!err && (!ReadCode(r, &k) || k.difference)) err = err_GenerateErrorData(kFSTWrongBuffer);
  err = r.window != nullptr ? r.window->Failure(err) : err;
  *target = k.start;
  // The caller's cursor is resumed even after an error, and the earlier error takes precedence.
  err_KeepFirst(err, Resume(c));
  return err;
}

// A state that does not match the query is no error: the result is kOk with a null state, so
// callers must test the pointer.
Error FSTBaseFieldSyntax::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  uint32_t entry = 0, flags = 0;
  VX_TRY(Entry(id, &entry, &flags));
  const bool final = (flags & FSTFlagStateIsFinal) != 0;
  if ((query & (FSTQueryEpsilon | FSTQueryNoEpsilon | FSTQueryAny)) == 0 && !((query & FSTQueryFinal) != 0 && final))
    return kOk;
  // A query for epsilon alone is settled by the label scan first. Only a match pays for reading
  // the record a second time.
  if (query == FSTQueryEpsilon) {
    uint32_t known = 0;
    VX_TRY(GetStateFlags(id, &known));
    if ((known & FSTFlagStateHasEpsilon) == 0) return kOk;
  }
  return Decode(id, entry, flags, query, state);
}

Error FSTBaseFieldSyntax::Decode(uint32_t id, uint32_t entry, uint32_t flags, uint32_t query, FSTState** state) {
  const uint32_t offset = entry & FSTFieldSyntaxOffsetMask;
  FSTFieldCursor c;
  VX_TRY(OpenCursor(offset, &c));
  uint8_t lead = 0;
  uint32_t codes = 0;
  VX_TRY(Failure(c, ReadLead(c, &lead, &codes)));
  const bool final = (flags & FSTFlagStateIsFinal) != 0;
  if (codes == 0 && (query & (FSTQueryAny | FSTQueryNoEpsilon)) == 0 && !((query & FSTQueryFinal) != 0 && final))
    return kOk;
  FSTState* s = nullptr;
  // From here on s is on loan from the pool. Errors therefore collect in err, and an exit without
  // a result hands s back through ReturnStateFn.
  VX_TRY(m_pPool->PopFSTState(&s));
  // The input labels come first; they give the number of arcs.
  uint32_t n = 0, capacity = 0, epsilons = 0;
  Error err;
  for (uint32_t i = 0; !err && i < codes; ++i) {
    Code k;
    if (!ReadCode(c, &k) || (!k.difference && k.count > FSTFieldSyntaxMaxArcs - n) ||
        (k.difference && n == FSTFieldSyntaxMaxArcs)) {
      err = err_GenerateErrorData(kFSTWrongBuffer);
      break;
    }
    const uint32_t more = k.difference ? 1 : k.count;
    // Capacity at least doubles, starting from 8, and a long run is covered at once: with n = 10,
    // capacity 16 and a run of 40 it becomes 50.
    if (n + more > capacity) {
      capacity = n + more > 2 * capacity ? n + more : 2 * capacity;
      if (capacity < 8) capacity = 8;
      err = s->ReserveArcsInternal(capacity);
      if (err) break;
    }
    for (uint32_t j = 0; j < more; ++j, ++n) {
      const uint32_t v = k.difference ? (n != 0 ? static_cast<uint32_t>(s->arcs[n - 1].input) : 0) + k.start
                                      : k.start + j * k.step;
      // The output starts as a copy of the input and the weight as the default, so a record
      // without those columns is already complete.
      s->arcs[n] = FSTArc{0, static_cast<int32_t>(v), static_cast<int32_t>(v), m_defaultWeight};
      if (static_cast<int32_t>(v) == FSTEpsilonId) ++epsilons;
    }
  }
  if (epsilons != 0) flags |= FSTFlagStateHasEpsilon;
  // The epsilon flag is known only after the input labels, so this is the first point for the full
  // query test. A mismatch skips the remaining columns.
  if (!err && (query & FSTQueryAny) == 0 && !FST_CheckQuery(flags, query)) return FST::ReturnStateFn(s);
  if (!err) {
    if ((entry & FSTFieldSyntaxEntrySameTarget) != 0) {
      uint32_t target = 0;
      err = SameTarget(id, c, &target);
      for (uint32_t i = 0; !err && i < n; ++i) s->arcs[i].target = target;
    } else {
      err = DecodeColumn(c, s->arcs, n, kTarget);
    }
  }
  // Bits 5 and 4 of the lead byte announce the output and weight columns. The cursor only moves
  // forward, so the order of these two lines follows the record.
  if (!err && (lead & 0x20) != 0) err = DecodeColumn(c, s->arcs, n, kOutput);
  if (!err && (lead & 0x10) != 0) err = DecodeColumn(c, s->arcs, n, kWeight);
  err = Failure(c, err);
  // The epsilon arcs form the tail; they move to their own list.
  uint32_t tail = 0;
  while (!err && tail < n && s->arcs[n - 1 - tail].input == FSTEpsilonId) ++tail;
  if (!err && tail != 0) err = s->ReserveEpsilonArcsInternal(tail);
  if (err) {
    // The decoding error is kept even if returning the state fails as well.
    err_KeepFirst(err, FST::ReturnStateFn(s));
    return err;
  }
  if (tail != 0) std::memcpy(s->epsilonArcs, s->arcs + (n - tail), tail * sizeof(FSTArc));
  s->nbrEpsilonArcs = tail;
  s->nbrArcs = n - tail;
  // States that share the record of the k states before them read their
  // labels shifted by k.
  uint32_t shift = 0;
  // Sharing shows only in equal offsets of neighbouring table words. If states 7, 8 and 9 have the
  // same offset, state 9 gets shift 2.
  while (id - shift > 0 && (vx_GetU32LE(m_pTable + 4 * static_cast<size_t>(id - shift - 1)) & FSTFieldSyntaxOffsetMask) == offset)
    ++shift;
  if (shift != 0) {
    auto shifted = [shift](int32_t label) {
      // Zero, negative labels such as epsilon, and labels with bit 30 set stay as stored; with
      // shift 2 a label 10 becomes 12. Targets and weights are shared unshifted.
      return label > 0 && (label & 0x40000000) == 0 ? static_cast<int32_t>(static_cast<uint32_t>(label) + shift) : label;
    };
    for (uint32_t i = 0; i < s->nbrArcs; ++i) {
      s->arcs[i].input = shifted(s->arcs[i].input);
      s->arcs[i].output = shifted(s->arcs[i].output);
    }
    // The inputs here are all epsilon, which is never shifted, so only the outputs need the pass.
    for (uint32_t i = 0; i < s->nbrEpsilonArcs; ++i) s->epsilonArcs[i].output = shifted(s->epsilonArcs[i].output);
  }
  s->stateId = id;
  s->finalWeight = 0;
  s->flagsWord |= flags & FSTStateFlagsMask;
  *state = s;
  return kOk;
}

// ---- in memory

FSTFieldSyntax::~FSTFieldSyntax() {
  if (m_pBufferAlloc != nullptr) m_pBufferAlloc->Free(const_cast<uint8_t*>(m_pBuffer));
}

Error FSTFieldSyntax::Init(FSTStatePool* pool, uint32_t size, const uint8_t* buffer, OOCAllocator* bufferAlloc) {
  VX_TRY(FST::Init(pool));
  if (buffer == nullptr) return err_GenerateErrorArg("buffer");
  uint32_t sec[6];
  VX_TRY(InitHeader(buffer, size, sec));
  // The sum is 64-bit so that it cannot wrap: offset 0xFFFFFFF0 with size 0x20 would otherwise end
  // at 0x10 and pass.
  for (uint32_t i = 0; i < 6; i += 2)
    if (static_cast<uint64_t>(sec[i]) + sec[i + 1] > size) return err_GenerateErrorData(kFSTWrongBuffer);
  VX_TRY(InitParameters(buffer + sec[0], sec[1], nullptr));
  VX_TRY(InitStateOffsets(buffer + sec[2], sec[3], nullptr));
  m_pData = buffer + sec[4];
  m_dataSize = sec[5];
  m_pBuffer = buffer;
  m_size = size;
  // Ownership is recorded last, when nothing can fail any more, so after an error the buffer still
  // belongs to the caller.
  m_pBufferAlloc = bufferAlloc;
  return kOk;
}

Error FSTFieldSyntax::Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, uint32_t size,
                             const uint8_t* buffer, OOCAllocator* bufferAlloc, FSTFieldSyntax** out) {
  return OOC_CreateObject(
      mem, out, [&](FSTFieldSyntax* f) { return f->Init(pool, size, buffer, bufferAlloc); }, &mem, &heap);
}

Error FSTFieldSyntax::OpenCursor(uint32_t offset, FSTFieldCursor* c) {
  *c = FSTFieldCursor::InMemory(m_pData, m_dataSize, offset);
  return kOk;
}

// Memory cursors are independent of each other, so the side window is not needed.
Error FSTFieldSyntax::OpenSideCursor(uint32_t offset, FSTReadWindow*, FSTFieldCursor* c) { return OpenCursor(offset, c); }

// A null buffer or too small a size copies nothing and still succeeds; the caller learns the
// needed size from size.
Error FSTFieldSyntax::FillBuffer(uint8_t* buffer, uint32_t* size) {
  if (buffer != nullptr && *size >= m_size) std::memcpy(buffer, m_pBuffer, m_size);
  *size = m_size;
  return kOk;
}

FSTMemoryInfo FSTFieldSyntax::GetMemoryInfo() {
  FSTMemoryInfo info = FSTBaseFieldSyntax::GetMemoryInfo();
  const uint64_t own = static_cast<uint64_t>(info.memory) + m_size + 16;
  info.memory = own > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(own);
  return info;
}

// ---- on demand

FSTStreamedFieldSyntax::~FSTStreamedFieldSyntax() {
  if (m_pReader != nullptr) m_pReader->Release();
}

Error FSTStreamedFieldSyntax::Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, RandomReader* reader,
                                     FSTStreamedFieldSyntax** out) {
  return OOC_CreateObject(
      mem, out, [&](FSTStreamedFieldSyntax* f) { return f->Init(pool, reader); }, &mem, &heap);
}

// When the seek or the read fails, out already holds the allocated block, and the caller has to
// free it.
Error FSTStreamedFieldSyntax::ReadSection(uint32_t offset, uint32_t size, uint8_t** out) {
  VX_TRY(m_pHeap->MallocArray(size, out));
  VX_TRY(m_pReader->Seek(offset));
  return m_pReader->Read(*out, size);
}

Error FSTStreamedFieldSyntax::Init(FSTStatePool* pool, RandomReader* reader) {
  VX_TRY(FST::Init(pool));
  if (reader == nullptr) return err_GenerateErrorArg("reader");
  // The hold and the member are set together, before any later step can fail, to match the Release
  // in the destructor.
  reader->AddHold();
  m_pReader = reader;
  const uint32_t size = reader->GetSize();
  uint8_t header[FSTFieldSyntaxHeaderSize];
  if (size < FSTFieldSyntaxHeaderSize) return err_GenerateErrorData(kFSTWrongBuffer);
  VX_TRY(reader->Seek(0));
  VX_TRY(reader->Read(header, FSTFieldSyntaxHeaderSize));
  uint32_t sec[6];
  VX_TRY(InitHeader(header, FSTFieldSyntaxHeaderSize, sec));
  for (uint32_t i = 0; i < 6; i += 2)
    if (static_cast<uint64_t>(sec[i]) + sec[i + 1] > size) return err_GenerateErrorData(kFSTWrongBuffer);
  uint8_t* parameters = nullptr;
  Error err = ReadSection(sec[0], sec[1], &parameters);
  if (err) {
    m_pHeap->Free(parameters);
    return err;
  }
  VX_TRY(InitParameters(parameters, sec[1], m_pHeap));  // owned from here on
  uint8_t* table = nullptr;
  err = ReadSection(sec[2], sec[3], &table);
  if (err) {
    m_pHeap->Free(table);
    return err;
  }
  // Parameters and table now stay in memory for the reader's lifetime, while the data section is
  // read through a window when a record is needed.
  VX_TRY(InitStateOffsets(table, sec[3], m_pHeap));
  m_dataOffset = sec[4];
  m_dataSize = sec[5];
  return kOk;
}

// There is a single main window, so only one main cursor can be in use at a time. A second record
// has to go through OpenSideCursor, followed by Resume.
Error FSTStreamedFieldSyntax::OpenCursor(uint32_t offset, FSTFieldCursor* c) {
  return m_window.Start(m_pReader, m_dataOffset, m_dataSize, offset, kLeadWindow, c);
}

Error FSTStreamedFieldSyntax::OpenSideCursor(uint32_t offset, FSTReadWindow* side, FSTFieldCursor* c) {
  return side->Start(m_pReader, m_dataOffset, m_dataSize, offset, kLeadWindow, c);
}

Error FSTStreamedFieldSyntax::Resume(FSTFieldCursor& c) { return m_window.Resume(c); }

Error FSTStreamedFieldSyntax::Failure(const FSTFieldCursor& c, Error err) const {
  return c.window != nullptr ? c.window->Failure(err) : err;
}

FSTMemoryInfo FSTStreamedFieldSyntax::GetMemoryInfo() {
  FSTMemoryInfo info = FSTBaseFieldSyntax::GetMemoryInfo();
  info.memory += 136;
  return info;
}

}  // namespace orvex
