/*
 * Opens a packed automaton container, either held in memory or read through a random-access
 * reader, and serves its states by id. Opening checks the header and section bounds, then sets up
 * parameters, tables, the direct state area, managed blocks and last the decoder, since each step
 * relies on values set by earlier ones. A lookup first goes through Route, which turns a public id
 * into a direct id: low ids pass unchanged, while managed ids are mapped through the chain that
 * covers them. The decoder then reads the direct state, and FetchState rewrites the id and arc
 * target of a managed state. The two concrete classes differ in how Load supplies bytes, which
 * decoders they make and what they own.
 */
#include "fst/packed3/fst_packed3.h"
#include "fst/packed3/fst_packed3_builder.h"

#include <cstring>

#include "fst/formats/fst_bytes.h"
#include "fst/packed3/fst_packed3_cnc.h"
#include "fst/packed3/fst_packed3_dummy.h"

namespace orvex {

namespace {

constexpr uint8_t kMagic[4] = {'Q', 'F', 'S', 'T'};

// The position of a name is the format id returned for it, so the order here must match the format
// constants.
const char* const kFormatNames[] = {"automatic", "dummy", "cnc", "slm", "generic", "vde"};
constexpr uint32_t kNbrFormats = sizeof(kFormatNames) / sizeof(kFormatNames[0]);

Error Wrong() { return err_GenerateErrorData(kFSTWrongBuffer); }

// Unsigned little-endian value of `width` bytes (0 to 4).
uint32_t GetULE(const uint8_t* p, uint32_t width) {
  // Reads from the highest byte down, so bytes 34 12 with width 2 give 0x1234. A width of 0 reads
  // nothing and gives 0.
  uint32_t v = 0;
  for (uint32_t i = width; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

uint32_t Word(const uint8_t* header, uint32_t field) { return vx_GetU32LE(header + field); }

// A section [offset, offset + size) must lie within the container.
bool Within(uint32_t offset, uint32_t size, uint32_t total) {
  // The sum is taken in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits
  // and pass.
  return static_cast<uint64_t>(offset) + size <= total;
}

}  // namespace

// Null and unknown names both give the automatic format, so a caller can't tell a misspelt name
// from a request for the default.
uint32_t FSTBasePacked3_GetFormatFromString(const char* name) {
  if (name == nullptr) return FSTPacked3FormatAutomatic;
  for (uint32_t id = 0; id < kNbrFormats; ++id)
    if (std::strcmp(name, kFormatNames[id]) == 0) return id;
  return FSTPacked3FormatAutomatic;
}

const char* FSTBasePacked3_BorrowStringFromFormat(uint32_t format) {
  return format < kNbrFormats ? kFormatNames[format] : "unknown";
}

// Clears the whole record first, so a closing block, which has no type data, keeps just its type,
// first id and chain count. A chains block takes its index size from the first four bytes of type
// data, then one byte each for shift and index width.
Error FSTPacked3ManagedBlockInfo_Init(FSTPacked3ManagedBlockInfo* info, uint16_t type, uint32_t firstStateId,
                                      uint32_t nbrChains, const uint8_t* typeData, uint32_t typeDataSize) {
  *info = FSTPacked3ManagedBlockInfo{};
  info->type = type;
  info->firstStateId = firstStateId;
  info->nbrChains = nbrChains;
  if (type == FSTPacked3BlockClosing) return kOk;
  if (type != FSTPacked3BlockChains || typeDataSize < FSTPacked3BlockTypeDataMin) return Wrong();
  info->indexSize = vx_GetU32LE(typeData);
  info->shift = typeData[4];
  info->indexWidth = typeData[5];
  // Read by FetchState: only the last id of a chain leaves through the chain's exit target.
  info->lastStateWidth = 1;
  return kOk;
}

// The decoder was built with a pointer to this object, so it goes first, while the parameters,
// tables and blocks still exist. The owned pointers are set only where Load made a copy.
FSTBasePacked3::~FSTBasePacked3() {
  OOC_DeleteRaw(*m_pHeap, m_pDecoder);
  m_pHeap->Free(m_pOwnedParams);
  for (uint32_t i = 0; i < m_nbrTables; ++i) m_pHeap->Free(m_pTables[i].owned);
  m_pHeap->Free(m_pTables);
  for (uint32_t i = 0; i < m_nbrBlockRecords; ++i) m_pHeap->Free(m_pBlocks[i].owned);
  m_pHeap->Free(m_pBlocks);
}

// Validates the header and builds the object from its sections. Load must already work when this
// is called, so the derived Init methods set their buffer or reader beforehand. Errors after the
// header is loaded are collected in err instead of returned at once, so that the header copy is
// freed on every path.
Error FSTBasePacked3::InitContainer(FSTStatePool* pool, uint32_t size) {
  VX_TRY(FST::Init(pool));
  if (size < FSTPacked3HeaderSize) return Wrong();
  const uint8_t* header = nullptr;
  uint8_t* owned = nullptr;
  VX_TRY(Load(0, FSTPacked3HeaderSize, &header, &owned));
  Error err = kOk;
  const uint32_t parmOffset = Word(header, FSTPacked3HdrParmOffset);
  const uint32_t parmSize = Word(header, FSTPacked3HdrParmSize);
  const uint32_t tblsOffset = Word(header, FSTPacked3HdrTblsOffset);
  const uint32_t tblsSize = Word(header, FSTPacked3HdrTblsSize);
  const uint32_t dstaOffset = Word(header, FSTPacked3HdrDstaOffset);
  const uint32_t dstaSize = Word(header, FSTPacked3HdrDstaSize);
  const uint32_t mstaOffset = Word(header, FSTPacked3HdrMstaOffset);
  const uint32_t mstaSize = Word(header, FSTPacked3HdrMstaSize);
  // Versions up to the maximum are accepted. The section checks that follow allow the table
  // section to be absent, with offset and size both 0, but require the other three to be non-empty
  // and to start after the header.
  if (std::memcmp(header, kMagic, 4) != 0 || Word(header, 4) > FSTPacked3MaxVersion) {
    err = Wrong();
  } else if (parmOffset < FSTPacked3HeaderSize || (tblsOffset != 0 && tblsOffset < FSTPacked3HeaderSize) ||
             (tblsSize == 0) != (tblsOffset == 0) || dstaOffset < FSTPacked3HeaderSize ||
             mstaOffset < FSTPacked3HeaderSize || parmSize == 0 || dstaSize == 0 || mstaSize == 0) {
    err = Wrong();
  } else if (!Within(parmOffset, parmSize, size) || !Within(tblsOffset, tblsSize, size) ||
             !Within(dstaOffset, dstaSize, size) || !Within(mstaOffset, mstaSize, size)) {
    err = Wrong();
  } else {
    m_classId = Word(header, 8);
    m_type = Word(header, 12);
    m_properties = Word(header, 16);
    // This order matters: the direct and managed steps compare ids with m_maxStateId from the
    // parameters, and the decoder step looks at both parameters and tables.
    err = InitParameters(parmOffset, parmSize);
    if (!err) err = InitTables(header, size);
    if (!err) err = InitDirect(header, size);
    if (!err) err = InitManagedStates(header, size);
    if (!err) err = InitDecoder(header);
  }
  m_pHeap->Free(owned);
  return err;
}

// Loads the list of id and value pairs, which stays in use for the object's lifetime because
// GetParameter searches it on demand. The largest state id is mandatory.
Error FSTBasePacked3::InitParameters(uint32_t offset, uint32_t size) {
  if (size < 4) return Wrong();
  VX_TRY(Load(offset, size, &m_pParams, &m_pOwnedParams));
  m_nbrParams = vx_GetU32LE(m_pParams);
  // Dividing the size avoids the overflow that multiplying an untested count by 8 could cause. A
  // section of 20 bytes has room for (20 - 4) / 8 = 2 pairs.
  if (m_nbrParams > (size - 4) / 8) return Wrong();
  // Ids above the largest a buffer may hold would wrap the managed-id space.
  if (!GetParameter(FSTPacked3ParamMaxStateId, &m_maxStateId) || m_maxStateId > FSTPacked3MaxStateId)
    return Wrong();
  return kOk;
}

// Linear search in which the first pair with the id wins. When the id is missing, *value is left
// untouched.
bool FSTBasePacked3::GetParameter(uint32_t id, uint32_t* value) const {
  for (uint32_t i = 0; i < m_nbrParams; ++i) {
    if (vx_GetU32LE(m_pParams + 4 + 8 * i) == id) {
      *value = vx_GetU32LE(m_pParams + 8 + 8 * i);
      return true;
    }
  }
  return false;
}

// Reads the table directory, a count followed by 12-byte entries of offset, type and size, and
// loads each table. Entry offsets are relative to the section. An absent section leaves the table
// count at 0.
Error FSTBasePacked3::InitTables(const uint8_t* header, uint32_t) {
  const uint32_t offset = Word(header, FSTPacked3HdrTblsOffset);
  const uint32_t size = Word(header, FSTPacked3HdrTblsSize);
  const uint32_t dirSize = Word(header, FSTPacked3HdrTblsDirSize);
  if (size == 0) return kOk;
  // The directory size must be what the count says, and inside the section.
  if (dirSize < 4 || dirSize > size || (dirSize - 4) % 12 != 0) return Wrong();
  const uint8_t* dir = nullptr;
  uint8_t* ownedDir = nullptr;
  VX_TRY(Load(offset, dirSize, &dir, &ownedDir));
  const uint32_t count = vx_GetU32LE(dir);
  // The stored count has to agree with the directory size: 28 bytes mean (28 - 4) / 12 = 2
  // entries. This keeps the loop's reads inside the loaded directory.
  Error err = count != (dirSize - 4) / 12 ? Wrong() : kOk;
  if (!err && count > 0) err = m_pHeap->CallocArray(count, &m_pTables);
  for (uint32_t i = 0; !err && i < count; ++i) {
    const uint8_t* e = dir + 4 + 12 * i;
    const uint32_t tableOffset = vx_GetU32LE(e);
    const uint32_t tableSize = vx_GetU32LE(e + 8);
    if (!Within(tableOffset, tableSize, size)) {
      err = Wrong();
      break;
    }
    FSTPacked3Table& t = m_pTables[i];
    t.type = vx_GetU32LE(e + 4);
    t.size = tableSize;
    err = Load(offset + tableOffset, tableSize, &t.data, &t.owned);
    // Advanced only after a successful load, so after a failure the destructor visits just the
    // tables that were loaded.
    if (!err) m_nbrTables = i + 1;
  }
  m_pHeap->Free(ownedDir);
  return err;
}

// Checks the direct state index, a count followed by 8-byte entries of record offset and state id,
// and records where the state records start. The index itself is dropped again; only the offset of
// its first entry is kept.
Error FSTBasePacked3::InitDirect(const uint8_t* header, uint32_t) {
  const uint32_t offset = Word(header, FSTPacked3HdrDstaOffset);
  const uint32_t size = Word(header, FSTPacked3HdrDstaSize);
  const uint32_t indexSize = Word(header, FSTPacked3HdrDstaIndexSize);
  // The smallest valid index is 12 bytes, the count and one entry, so an automaton without direct
  // states is refused.
  if (indexSize < 12 || indexSize > size || (indexSize - 4) % 8 != 0) return Wrong();
  const uint8_t* index = nullptr;
  uint8_t* owned = nullptr;
  VX_TRY(Load(offset, indexSize, &index, &owned));
  const uint32_t count = vx_GetU32LE(index);
  Error err = count == 0 || count != (indexSize - 4) / 8 ? Wrong() : kOk;
  for (uint32_t i = 0; !err && i < count; ++i)
    if (vx_GetU32LE(index + 8 + 8 * i) > m_maxStateId) err = Wrong();
  if (!err) {
    const uint32_t first = vx_GetU32LE(index + 4);
    if (first > size) {
      err = Wrong();
    } else {
      // Stored relative to the container, while first is relative to the section. The decoder
      // factories need this value, so they must run after this step.
      m_recordsOffset = offset + first;
      m_recordsSize = size - first;
    }
  }
  m_pHeap->Free(owned);
  return err;
}

// Walks the variable-length block descriptors and adds one record per block, then a closing record
// that marks the end of the id range. Each descriptor holds body offset, first state id, chain
// count, type and type data size, followed by the type data.
Error FSTBasePacked3::InitManagedStates(const uint8_t* header, uint32_t) {
  const uint32_t offset = Word(header, FSTPacked3HdrMstaOffset);
  const uint32_t size = Word(header, FSTPacked3HdrMstaSize);
  const uint32_t dirSize = Word(header, FSTPacked3HdrMstaDirSize);
  // Set before the early return, so without managed blocks every id up to the maximum is routed as
  // a direct one.
  m_firstManaged = m_maxStateId + 1;
  if (dirSize == 0) return kOk;
  if (dirSize < 4 || dirSize > size) return Wrong();
  const uint8_t* dir = nullptr;
  uint8_t* owned = nullptr;
  VX_TRY(Load(offset, dirSize, &dir, &owned));
  const uint32_t count = vx_GetU32LE(dir);
  Error err = kOk;
  uint32_t at = 4;
  for (uint32_t i = 0; !err && i < count; ++i) {
    // A descriptor is 16 bytes and its type data, all inside the directory.
    if (at > dirSize || dirSize - at < 16 || dirSize - at - 16 < vx_GetU16LE(dir + at + 14)) {
      err = Wrong();
      break;
    }
    const uint8_t* d = dir + at;
    const uint32_t typeDataSize = vx_GetU16LE(d + 14);
    const uint32_t next = at + 16 + typeDataSize;
    const uint32_t bodyOffset = vx_GetU32LE(d);
    uint32_t bodyEnd = size;
    // A body has no stored length: it ends where the next one starts, or at the section's end for
    // the last. The next descriptor's first four bytes must therefore be inside the directory
    // before they are read.
    if (i + 1 < count) {
      if (next > dirSize || dirSize - next < 4) {
        err = Wrong();
        break;
      }
      bodyEnd = vx_GetU32LE(dir + next);
    }
    FSTPacked3ManagedBlockInfo info;
    if (vx_GetU32LE(d + 4) > m_maxStateId || vx_GetU16LE(d + 12) != FSTPacked3BlockChains) {
      err = Wrong();
      break;
    }
    // The descriptor check above already ensured that typeDataSize bytes follow within the
    // directory; this call rejects type data too short for the chain fields.
    err = FSTPacked3ManagedBlockInfo_Init(&info, FSTPacked3BlockChains, vx_GetU32LE(d + 4), vx_GetU32LE(d + 8),
                                          d + 16, typeDataSize);
    // The body runs to the next one's start; its index lies inside it.
    if (!err && (bodyOffset > bodyEnd || bodyEnd > size || info.indexWidth > 4 ||
                 info.indexSize > bodyEnd - bodyOffset))
      err = Wrong();
    if (!err) err = AddManagedStateBlock(info, bodyOffset, bodyEnd - bodyOffset, offset);
    at = next;
  }
  m_pHeap->Free(owned);
  if (err || m_nbrBlockRecords == 0) return err;
  // The closing block starts one past the largest id. It lets the search in FindManagedStateBlock
  // look at block i + 1 for the last real block too.
  FSTPacked3ManagedBlockInfo closing;
  VX_TRY(FSTPacked3ManagedBlockInfo_Init(&closing, FSTPacked3BlockClosing, m_maxStateId + 1, 0, nullptr, 0));
  VX_TRY(AddManagedStateBlock(closing, 0, 0, 0));
  // Leaves out the closing record, while m_nbrBlockRecords counts it so that the destructor covers
  // it as well.
  m_nbrBlocks = m_nbrBlockRecords - 1;
  m_firstManaged = m_pBlocks[0].info.firstStateId;
  return kOk;
}

// Grows the array by one and loads the block's body, split into index and records. The array may
// move on each call, so pointers to blocks must not be kept across calls. The caller guarantees
// that the index is no larger than the body, otherwise recordsSize would wrap.
Error FSTBasePacked3::AddManagedStateBlock(const FSTPacked3ManagedBlockInfo& info, uint32_t bodyOffset,
                                           uint32_t bodyLength, uint32_t sectionOffset) {
  VX_TRY(m_pHeap->ReallocArray(&m_pBlocks, m_nbrBlockRecords + 1));
  FSTPacked3ManagedBlock& b = m_pBlocks[m_nbrBlockRecords];
  // The grown element is fresh memory and has to be filled before Load writes into its owned
  // field.
  b = FSTPacked3ManagedBlock{info, nullptr, 0, nullptr, nullptr};
  const uint8_t* body = nullptr;
  if (bodyLength > 0) VX_TRY(Load(sectionOffset + bodyOffset, bodyLength, &body, &b.owned));
  b.index = body;
  b.records = body == nullptr ? nullptr : body + info.indexSize;
  b.recordsSize = bodyLength - info.indexSize;
  // Counted only once the body is loaded, so the destructor doesn't look at a record whose load
  // failed.
  ++m_nbrBlockRecords;
  return kOk;
}

// Accepts only stored formats from dummy to vde, then checks the tables or parameters the format
// needs before making its decoder. Automatic is a choice for building and isn't valid in a
// container.
Error FSTBasePacked3::InitDecoder(const uint8_t* header) {
  m_format = Word(header, FSTPacked3HdrFormat);
  if (m_format < FSTPacked3FormatDummy || m_format > FSTPacked3FormatVde ||
      Word(header, FSTPacked3HdrEncoding) != FSTPacked3EncodingVersion)
    return Wrong();
  uint32_t value = 0;
  switch (m_format) {
    case FSTPacked3FormatDummy:
      if (m_nbrTables != 1 || m_pTables[0].type != FSTPacked3TableWideArcLabel) return Wrong();
      return MakeDummyDecoder(&m_pDecoder);
    case FSTPacked3FormatGeneric:
      // Both calls write to value, so the comparison with 4 tests the weight width, which was read
      // last, and not the output base.
      if (!GetParameter(FSTPacked3ParamOutputBase, &value) || !GetParameter(FSTPacked3ParamWeightWidth, &value) ||
          value > 4)
        return Wrong();
      break;
    case FSTPacked3FormatVde:
      if (!GetParameter(FSTPacked3ParamOutputBase, &value) || !GetParameter(FSTPacked3ParamCommonWeight, &value))
        return Wrong();
      break;
    default:
      if (!GetParameter(FSTPacked3ParamOutputBase, &value)) return Wrong();
  }
  VX_TRY(FSTPacked3CncBase::Check(this, m_format));
  return MakeCncDecoder(m_format, &m_pDecoder);
}

// Finds the chain for managed id s and stores it in m_chain. The block is found by its first id,
// the index slot by shifting the distance from that id, and the slot names a record in the block.
// m_chain is written only after all checks, so a failure leaves the previous chain intact.
Error FSTBasePacked3::FindManagedStateBlock(uint32_t s) {
  uint32_t i = 0;
  while (i < m_nbrBlocks && m_pBlocks[i + 1].info.firstStateId <= s) ++i;
  // Reaching the closing block means that s is above the largest id.
  if (i == m_nbrBlocks) return err_GenerateErrorData(kFSTStateOutOfRange);
  const FSTPacked3ManagedBlock& b = m_pBlocks[i];
  if (s < b.info.firstStateId) return Wrong();
  const uint32_t first = b.info.firstStateId;
  const uint32_t width = b.info.indexWidth;
  // With width 0 there is no index, and every slot uses the record at offset 0.
  const uint32_t entries = width == 0 ? 0 : b.info.indexSize / width;
  // The record offset that index slot k names, checked against both areas.
  auto entry = [&](uint32_t k, uint32_t* off) {
    *off = 0;
    if (width != 0) {
      if (k >= entries) return false;
      *off = GetULE(b.index + k * width, width);
    }
    return *off < b.recordsSize;
  };
  // Shifting a 32-bit value by 32 or more is undefined, so such a shift stands for a single slot
  // 0.
  uint32_t slot = b.info.shift >= 32 ? 0 : (s - first) >> b.info.shift;
  uint32_t off = 0;
  if (!entry(slot, &off)) return Wrong();
  uint8_t lead = b.records[off];
  // A set top bit marks a back reference for a slot inside a longer chain: bits 5 and 6 count
  // extra bytes, and the low five bits start the distance. Bytes A1 04 have one extra byte and
  // give 1 * 256 + 4 = 260, so slot 300 goes back to slot 40.
  if ((lead & 0x80) != 0) {
    const uint32_t extra = (lead >> 5) & 3u;
    if (extra > b.recordsSize - off - 1) return Wrong();
    uint32_t d = lead & 31u;
    for (uint32_t k = 1; k <= extra; ++k) d = (d << 8) | b.records[off + k];
    if (d > slot) return Wrong();
    slot -= d;
    if (!entry(slot, &off)) return Wrong();
    lead = b.records[off];
    // A reference must lead straight to a chain record. Refusing a second one bounds the work and
    // rules out endless following.
    if ((lead & 0x80) != 0) return Wrong();
  }
  // Chains start on slot boundaries. With first id 1000 and shift 4, id 1037 falls in slot 2,
  // which starts at 1032.
  const uint64_t start = first + (b.info.shift >= 32 ? 0 : static_cast<uint64_t>(slot) << b.info.shift);
  // Two bits each give the byte widths of span, base and exit, less one. Lead byte 45 means widths
  // 2, 2 and 1, with bit 40 set, so the exit is relative to the block's first id.
  const uint32_t ws = (lead & 3u) + 1, wb = ((lead >> 2) & 3u) + 1, we = ((lead >> 4) & 3u) + 1;
  if (ws + wb + we > b.recordsSize - off - 1) return Wrong();
  const uint8_t* p = b.records + off + 1;
  const uint32_t span = GetULE(p, ws);
  const uint32_t base = GetULE(p + ws, wb);
  uint32_t exit = GetULE(p + ws + wb, we);
  if ((lead & 0x40) != 0) exit += first;
  // The end is computed in 64 bits and must not pass FSTNoStateId, so the casts below lose
  // nothing. Span is the chain's length less one: start 1032 and span 9 cover ids 1032 to 1041,
  // with end 1042 exclusive.
  if (start + span + 1 > FSTNoStateId) return Wrong();
  m_chain.start = static_cast<uint32_t>(start);
  m_chain.end = static_cast<uint32_t>(start + span + 1);
  m_chain.slot = slot;
  m_chain.base = base;
  m_chain.exit = exit;
  m_chain.span = span;
  m_chain.lastStateWidth = b.info.lastStateWidth;
  return kOk;
}

// Maps a public id to the direct id the decoder reads. For a managed id it also leaves the
// covering chain in m_chain, which FetchState uses afterwards. With start 1032 and base 50, id
// 1037 becomes direct id 55.
Error FSTBasePacked3::Route(uint32_t id, uint32_t* direct) {
  if (id > m_maxStateId) return err_GenerateErrorData(kFSTStateOutOfRange);
  if (id < m_firstManaged) {
    *direct = id;
    return kOk;
  }
  // Neighbouring ids often share a chain, so the last one found is tried before searching the
  // blocks.
  if (id < m_chain.start || id >= m_chain.end) VX_TRY(FindManagedStateBlock(id));
  // Between chains an id names no state.
  if (id < m_chain.start || id >= m_chain.end) return err_GenerateErrorData(kFSTStateOutOfRange);
  *direct = id - m_chain.start + m_chain.base;
  return kOk;
}

Error FSTBasePacked3::GetInitialStateId(uint32_t* id) {
  return GetParameter(FSTPacked3ParamInitialState, id) ? kOk : Wrong();
}

Error FSTBasePacked3::GetMaxStateId(uint32_t* id) {
  *id = m_maxStateId;
  return kOk;
}

// The parameter is optional; without it the base class method supplies the answer.
Error FSTBasePacked3::GetMaxBranchFactor(uint32_t* count) {
  return GetParameter(FSTPacked3ParamMaxBranchFactor, count) ? kOk : FST::GetMaxBranchFactor(count);
}

Error FSTBasePacked3::GetStateFlags(uint32_t id, uint32_t* flags) {
  uint32_t direct = 0;
  VX_TRY(Route(id, &direct));
  return m_pDecoder->FetchDirectStateFlags(direct, flags);
}

Error FSTBasePacked3::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  uint32_t direct = 0;
  VX_TRY(Route(id, &direct));
  return m_pDecoder->FetchDirectStateWeight(direct, weight);
}

// Takes a state from the pool and fills in id, weight and flags. The flags word also carries the
// reference count, so the flags are masked and merged in rather than assigned.
Error FSTBasePacked3::PopState(uint32_t id, uint32_t flags, FSTWeight weight, FSTState** out) {
  VX_TRY(m_pPool->PopFSTState(out));
  FSTState* s = *out;
  s->stateId = id;
  s->finalWeight = weight;
  s->flagsWord |= flags & FSTStateFlagsMask;
  return kOk;
}

// Decodes a state by public id. Direct states are returned as the decoder gives them; a managed
// state still shows the id and target of its direct form and is rewritten here, using the chain
// that Route has just selected.
Error FSTBasePacked3::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  uint32_t direct = 0;
  VX_TRY(Route(id, &direct));
  FSTState* s = nullptr;
  VX_TRY(m_pDecoder->FetchDirectState(direct, query, &s));
  if (s == nullptr || id < m_firstManaged) {
    *state = s;
    return kOk;
  }
  // A shared decoded state is copied before its id and arc are rewritten.
  if (s->RefCount() > 1) {
    // Other holders still refer to the decoded state, and rewriting it in place would change what
    // they see. If the copy fails, both the new state and the caller's reference are given back.
    FSTState* fresh = nullptr;
    Error err = m_pPool->PopFSTState(&fresh);
    if (!err) err = fresh->Copy(*s);
    if (err) {
      if (fresh != nullptr) (void)FST::ReturnStateFn(fresh);
      (void)FST::ReturnStateFn(s);
      return err;
    }
    --s->flagsWord;  // the caller's reference moves to the copy
    s = fresh;
  }
  s->stateId = id;
  // Only the first arc is rewritten, epsilon arcs taking precedence. A state without arcs needs
  // only its new id.
  FSTArc* arc = s->nbrEpsilonArcs > 0 ? s->epsilonArcs : s->nbrArcs > 0 ? s->arcs : nullptr;
  // Inside the chain the target moves from direct to public numbering: with base 50 and start
  // 1032, target 56 becomes 1038. For the last id, 1041, the remaining length is 10 - 9 = 1, which
  // isn't above lastStateWidth, so its arc gets the exit target.
  if (arc != nullptr) {
    if (m_chain.lastStateWidth < m_chain.span + 1 - (id - m_chain.start))
      arc->target = (arc->target & FSTPacked3DummyTargetMask) - m_chain.base + m_chain.start;
    else
      arc->target = m_chain.exit;
  }
  *state = s;
  return kOk;
}

FSTMemoryInfo FSTBasePacked3::GetMemoryInfo() {
  uint32_t memory = sizeof(FSTBasePacked3);
  // Counted only when Load made a copy; otherwise the parameters are part of the buffer, which
  // FSTPacked3 counts.
  if (m_pOwnedParams != nullptr) memory += 4 + 8 * m_nbrParams;
  return FSTMemoryInfo{memory, 0};
}

// ---------------------------------------------------------------------------

FSTPacked3::~FSTPacked3() {
  if (m_pBufferAlloc != nullptr) m_pBufferAlloc->Free(const_cast<uint8_t*>(m_pBuffer));
  if (m_pMapAlloc != nullptr) m_pMapAlloc->Free(m_pStateMap);
}

// Packs an existing automaton with a temporary builder and opens the result. Buffer and state map
// pass from the builder to local variables, so the builder can be destroyed before the new object
// exists, on success and failure alike. The new automaton uses the source's state pool.
Error FSTPacked3::CreateFromFST(OOCAllocator& mem, OOCAllocator& heap, FST* source, uint32_t format,
                                FSTPacked3** out) {
  *out = nullptr;
  if (source == nullptr) return err_GenerateErrorArg("source");
  FSTPacked3Builder* builder = nullptr;
  VX_TRY(FSTPacked3Builder::Create(heap, heap, &builder));
  builder->SetFormat(format);
  uint8_t* buffer = nullptr;
  uint32_t size = 0, mapCount = 0;
  OOCAllocator* bufferAlloc = nullptr;
  OOCAllocator* mapAlloc = nullptr;
  uint32_t* map = nullptr;
  Error err = builder->ConvertFST(source);
  if (!err) err = builder->ReleaseBuffer(&buffer, &size, &bufferAlloc);
  if (!err) err = builder->ReleaseStateMap(&map, &mapCount, &mapAlloc);
  err_KeepFirst(err, OOC_PlacementDeleteObject(heap, builder));
  FSTPacked3* fst = nullptr;
  if (!err) err = Create(mem, heap, source->StatePool(), size, buffer, bufferAlloc, &fst);
  // Init takes over the buffer only as its last step, so after a failed Create it still belongs to
  // this function and is freed here once.
  if (err) {
    if (bufferAlloc != nullptr) bufferAlloc->Free(buffer);
    if (mapAlloc != nullptr) mapAlloc->Free(map);
    return err;
  }
  fst->m_pStateMap = map;
  fst->m_mapCount = mapCount;
  fst->m_pMapAlloc = mapAlloc;
  *out = fst;
  return kOk;
}

// With a null bufferAlloc the buffer is only borrowed and must outlive the object, which keeps
// pointers into it.
Error FSTPacked3::Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, uint32_t size,
                         const uint8_t* buffer, OOCAllocator* bufferAlloc, FSTPacked3** out) {
  return OOC_CreateObject(
      mem, out, [&](FSTPacked3* f) { return f->Init(pool, size, buffer, bufferAlloc); }, &mem, &heap);
}

Error FSTPacked3::Init(FSTStatePool* pool, uint32_t size, const uint8_t* buffer, OOCAllocator* bufferAlloc) {
  if (buffer == nullptr) return err_GenerateErrorArg("buffer");
  m_pBuffer = buffer;
  m_size = size;
  VX_TRY(InitContainer(pool, size));
  // Set last, so that an object whose opening failed doesn't free a buffer the caller still owns.
  m_pBufferAlloc = bufferAlloc;
  return kOk;
}

// Hands out a pointer into the buffer without copying, hence the null owned. There is no bounds
// check here; callers must have tested the range.
Error FSTPacked3::Load(uint32_t offset, uint32_t, const uint8_t** data, uint8_t** owned) {
  *data = m_pBuffer + offset;
  *owned = nullptr;
  return kOk;
}

Error FSTPacked3::MakeDummyDecoder(FSTPacked3Decoder** out) {
  FSTPacked3DummyData* d = nullptr;
  VX_TRY(OOC_NewObject(*m_pHeap, &d, this, m_pBuffer + RecordsOffset()));
  *out = d;
  return kOk;
}

Error FSTPacked3::MakeCncDecoder(uint32_t format, FSTPacked3Decoder** out) {
  FSTPacked3CncData* d = nullptr;
  VX_TRY(OOC_NewObject(*m_pHeap, &d, this, format, m_pBuffer + RecordsOffset()));
  *out = d;
  return kOk;
}

// Reports the needed size in every case and copies only if the buffer is large enough. A short
// buffer isn't an error, so callers have to compare the returned size with their own; passing null
// just asks for it.
Error FSTPacked3::FillBuffer(uint8_t* buffer, uint32_t* size) {
  if (buffer != nullptr && *size >= m_size) std::memcpy(buffer, m_pBuffer, m_size);
  *size = m_size;
  return kOk;
}

FSTMemoryInfo FSTPacked3::GetMemoryInfo() {
  FSTMemoryInfo info = FSTBasePacked3::GetMemoryInfo();
  info.memory += m_size + static_cast<uint32_t>(sizeof(FSTPacked3) - sizeof(FSTBasePacked3)) +
                 NbrTables() * static_cast<uint32_t>(sizeof(FSTPacked3Table)) +
                 (NbrManagedBlocks() + 1) * static_cast<uint32_t>(sizeof(FSTPacked3ManagedBlock));
  return info;
}

// ---------------------------------------------------------------------------

FSTStreamedPacked3::~FSTStreamedPacked3() {
  if (m_pReader != nullptr) m_pReader->Release();
}

Error FSTStreamedPacked3::Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, RandomReader* reader,
                                 FSTStreamedPacked3** out) {
  return OOC_CreateObject(
      mem, out, [&](FSTStreamedPacked3* f) { return f->Init(pool, reader); }, &mem, &heap);
}

// The reader is stored right after the hold is taken, so the destructor releases it even if
// opening the container fails.
Error FSTStreamedPacked3::Init(FSTStatePool* pool, RandomReader* reader) {
  if (reader == nullptr) return err_GenerateErrorArg("reader");
  reader->AddHold();
  m_pReader = reader;
  return InitContainer(pool, reader->GetSize());
}

// Reads the range into a new heap block that the caller must free through owned. On failure the
// block is freed and both outputs stay null. The call moves the reader's position.
Error FSTStreamedPacked3::Load(uint32_t offset, uint32_t size, const uint8_t** data, uint8_t** owned) {
  *data = nullptr;
  *owned = nullptr;
  uint8_t* copy = nullptr;
  // An empty table still gets a one-byte block, so the request is never for zero elements.
  VX_TRY(m_pHeap->MallocArray(size == 0 ? 1 : size, &copy));
  Error err = m_pReader->Seek(offset);
  if (!err) err = m_pReader->Read(copy, size);
  if (err) {
    m_pHeap->Free(copy);
    return err;
  }
  *data = copy;
  *owned = copy;
  return kOk;
}

Error FSTStreamedPacked3::MakeDummyDecoder(FSTPacked3Decoder** out) {
  FSTStreamedPacked3DummyData* d = nullptr;
  VX_TRY(OOC_NewObject(*m_pHeap, &d, this, m_pReader));
  *out = d;
  return kOk;
}

// The streamed decoder gets the reader itself, because the state records aren't loaded into memory
// when the container is opened.
Error FSTStreamedPacked3::MakeCncDecoder(uint32_t format, FSTPacked3Decoder** out) {
  FSTStreamedPacked3CncData* d = nullptr;
  VX_TRY(OOC_NewObject(*m_pHeap, &d, this, format, m_pReader));
  *out = d;
  return kOk;
}

FSTMemoryInfo FSTStreamedPacked3::GetMemoryInfo() {
  FSTMemoryInfo info = FSTBasePacked3::GetMemoryInfo();
  info.memory += static_cast<uint32_t>(sizeof(FSTStreamedPacked3) - sizeof(FSTBasePacked3)) +
                 NbrTables() * static_cast<uint32_t>(sizeof(FSTPacked3Table)) +
                 (NbrManagedBlocks() + 1) * static_cast<uint32_t>(sizeof(FSTPacked3ManagedBlock));
  // Table contents are separate heap copies here, so their sizes are added; in FSTPacked3 they are
  // already part of the buffer size.
  for (uint32_t i = 0; i < NbrTables(); ++i) info.memory += Tables()[i].size;
  return info;
}

}  // namespace orvex
