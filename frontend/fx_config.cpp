/*
 * Turns stored front-end sections into records and back, and manages the reference-counted list of
 * records a configuration holds. The parsers check sizes and leave pointers into the section
 * buffer; the writers compute the exact size first and then fill it. Loading moves each buffer
 * into the current record once its parse has succeeded. A record without buffers of its own uses
 * another record's data through a parent or borrowed link, released when its LDA, VTLN and FMMI
 * pointers are all null. Include adapts the current record to a second configuration, on a copy if
 * others hold it.
 */
#include "frontend/fx_config.h"

#include <cstring>

#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

// Bounded walk over a section: every take checks what is left.
struct Cursor {
  const uint8_t* base;
  uint32_t size;
  uint32_t pos;
  bool Take(uint64_t n, const uint8_t** out) {
    // pos never exceeds size, so the subtraction cannot wrap, and the 64-bit n lets callers pass
    // products of stored counts without truncation. A refused take leaves pos where it was.
    if (n > size - pos) return false;
    *out = base + pos;
    pos += static_cast<uint32_t>(n);
    return true;
  }
  bool U16(uint16_t* v) {
    const uint8_t* p;
    if (!Take(2, &p)) return false;
    *v = vx_GetU16LE(p);
    return true;
  }
  bool U32(uint32_t* v) {
    const uint8_t* p;
    if (!Take(4, &p)) return false;
    *v = vx_GetU32LE(p);
    return true;
  }
  bool Align4() {
    // Offsets count from the section start: pos 13 skips 3 bytes, pos 12 skips none. The padding
    // must be present in the section.
    uint32_t pad = (4 - pos % 4) % 4;
    const uint8_t* p;
    return Take(pad, &p);
  }
};

Error Bad(const char* what) { return err_GenerateErrorDataF("Front-end configuration: %s", what); }

// Growing section image for the writers.
struct Builder {
  uint8_t* buf;
  uint32_t pos;
  void U16(uint16_t v) {
    vx_PutU16LE(buf + pos, v);
    pos += 2;
  }
  void U32(uint32_t v) {
    vx_PutU32LE(buf + pos, v);
    pos += 4;
  }
  void Bytes(const uint8_t* p, uint32_t n) {
    // memcpy must not be given a null pointer even for 0 bytes, and an absent array may have one.
    if (n != 0) std::memcpy(buf + pos, p, n);
    pos += n;
  }
  void Align4() {
    while (pos % 4 != 0) buf[pos++] = 0;
  }
};

Error AllocSection(OOCAllocator& alloc, uint64_t size, uint8_t** buf, uint32_t* outSize) {
  *buf = nullptr;
  *outSize = 0;
  // Tested before the casts below narrow the size to 32 bits.
  if (size > 0x7FFFFFFFu) return err_GenerateErrorLimit("Front-end configuration section too large");
  VX_TRY(alloc.CallocArray(static_cast<size_t>(size == 0 ? 1 : size), buf));
  *outSize = static_cast<uint32_t>(size);
  return kOk;
}

// Bytes of the packed index array the dimensions give. The bit count fits
// 64 bits; a per-Gaussian size beyond any 32-bit count gives a size no
// stored count matches, instead of a product that wraps to a small one.
uint64_t FmmiIndexBytes(const FmmiInfo& f) {
  uint64_t bits = static_cast<uint64_t>(f.fmmiIndexBits) * f.fmmiDim * f.fmmiInner * (f.fmmiDim + 1u);
  // Each Gaussian starts on a whole byte: 3 index bits, dimension 2 and inner 1 give 3 * 2 * 1 * 3
  // = 18 bits, so 3 bytes, and 10 Gaussians take 30.
  uint64_t perGaussian = (bits + 7) / 8;
  if (perGaussian > 0xFFFFFFFFu) return UINT64_MAX;
  return static_cast<uint64_t>(f.fmmiGaussians) * perGaussian;
}

}  // namespace

Error FxConfig_ParseHeader(const uint8_t* buf, uint32_t size, uint32_t version, FxInfo* info) {
  if (buf == nullptr) return err_GenerateErrorInternal();
  if (version != kFxHeaderVersion && version != kFxHeaderVersionOld) {
    return err_GenerateErrorVersion(kFxHeaderVersion, version);
  }
  const uint32_t needed = version == kFxHeaderVersion ? kFxHeaderSize : kFxHeaderSizeOld;
  if (size < needed) {
    return err_GenerateErrorDataF("Front-end configuration: header section 0x%08X holds %u bytes, not %u",
                                  static_cast<unsigned>(kFxHeaderSectionId), static_cast<unsigned>(size),
                                  static_cast<unsigned>(needed));
  }
  // Both values are tested before the record is touched, so a refused header leaves it unchanged.
  uint32_t freq = vx_GetU32LE(buf);
  uint32_t shift = vx_GetU32LE(buf + 4);
  // Later users divide by both.
  if (freq == 0) return Bad("sample rate 0");
  if (shift == 0) return Bad("frame shift 0");
  info->sampleFreq = freq;
  info->frameShift = shift;
  info->frameSizeBytes = vx_GetU32LE(buf + 8);
  info->ldaId = vx_GetU32LE(buf + 12);
  info->extraStreamFlags = vx_GetU32LE(buf + 16);
  info->noiseMode = vx_GetU32LE(buf + 20);
  info->featureVariant = version == kFxHeaderVersion ? vx_GetU32LE(buf + 24) : 1;
  return kOk;
}

Error FxConfig_ParseLda(const uint8_t* buf, uint32_t size, FxInfo* info) {
  if (size < 8) return Bad("LDA section too short");
  uint16_t rows = vx_GetU16LE(buf);
  uint16_t cols = vx_GetU16LE(buf + 2);
  // The 2ull carries the product in 64 bits; 2 rows by 3 columns need 8 + 12 = 20 bytes. A longer
  // section is accepted and its tail ignored.
  if (8u + 2ull * rows * cols > size) return Bad("LDA matrix does not fit its section");
  info->ldaRows = rows;
  info->ldaCols = cols;
  info->ldaProductShift = vx_GetU16LE(buf + 4);
  info->ldaOutputShift = vx_GetU16LE(buf + 6);
  info->ldaMatrix = buf + 8;
  return kOk;
}

void FxConfig_FreeVtln(OOCAllocator& alloc, VtlnInfo* vtln) {
  // ReadSections keeps the buffer of a section whose rowsA is 0 together with a null record, so
  // null arrives here when that buffer is released.
  if (vtln == nullptr) return;
  alloc.Free(vtln->runs);
  alloc.Free(vtln);
}

// The whole section is first checked into the local v, and memory is taken only once it has been
// accepted, so the early returns have nothing to free.
Error FxConfig_ParseVtln(OOCAllocator& alloc, const uint8_t* buf, uint32_t size, VtlnInfo** out) {
  *out = nullptr;
  Cursor c{buf, size, 0};
  VtlnInfo v;
  if (!c.U16(&v.warpMask) || !c.U16(&v.rowsA) || !c.U16(&v.cols)) return Bad("VTLN section too short");
  if (v.rowsA == 0) return kOk;
  uint16_t colsAgain = 0;
  if (!c.Take(2ull * v.rowsA * v.cols, &v.matrixA) || !c.U16(&v.rowsB) || !c.U16(&colsAgain) ||
      !c.Take(2ull * v.rowsB * v.cols, &v.matrixB) || !c.Take(2ull * v.rowsB, &v.runLengths)) {
    return Bad("VTLN matrices do not fit their section");
  }
  // Both matrices are read with the one column count.
  if (colsAgain != v.cols) return Bad("VTLN matrices with different column counts");
  // Run lengths count 16-bit units, so lengths 1 and 2 ask for 6 bytes of run data. The 64-bit sum
  // cannot wrap with at most 65535 rows.
  uint64_t runTotal = 0;
  for (uint16_t i = 0; i < v.rowsB; ++i) runTotal += vx_GetU16LE(v.runLengths + 2 * i);
  const uint8_t* runBase = nullptr;
  if (!c.Take(2 * runTotal, &runBase)) return Bad("VTLN runs do not fit their section");
  // Entries, checked before anything is allocated.
  Cursor e = c;
  uint16_t groupKey = 0, prevKey = 0;
  int group = -1;
  uint16_t entry = 0;
  const uint32_t minLength = static_cast<uint32_t>(v.rowsA) + v.rowsB;
  for (;;) {
    if (!e.U16(&groupKey)) return Bad("VTLN entries do not end in the section");
    if (groupKey == 0) break;
    uint16_t entryKey = 0, len = 0;
    const uint8_t* data = nullptr;
    if (!e.U16(&entryKey) || !e.U16(&len) || !e.Take(len, &data)) return Bad("VTLN entry does not fit its section");
    // A change of key opens a group, so equal keys must be adjacent: 5,5,7,7,0 gives two groups of
    // two, while 5,7,5,0 gives three groups of one.
    if (group < 0 || groupKey != prevKey) {
      // The finished group is compared when the next one opens; the last has no successor and is
      // compared after the loop.
      if (group >= 0 && entry != v.entriesPerGroup) return Bad("VTLN groups of different sizes");
      if (++group >= kVtlnMaxGroups) return Bad("more than 4 VTLN groups");
      v.groupKeys[group] = groupKey;
      entry = 0;
      prevKey = groupKey;
    }
    if (entry >= kVtlnMaxEntries) return Bad("more than 4 VTLN entries in a group");
    // Every entry carries one value per row of both matrices; the first
    // also gives the 4-byte identity of the data.
    if (len < minLength || (group == 0 && entry == 0 && len < 4)) return Bad("VTLN entry too short");
    if (group == 0) {
      v.entryKeys[entry] = entryKey;
      v.entriesPerGroup = static_cast<uint16_t>(entry + 1);
    }
    v.entryData[group][entry] = data;
    v.entryLength[group][entry] = len;
    ++entry;
  }
  if (group < 0) return Bad("VTLN section without entries");
  if (entry != v.entriesPerGroup) return Bad("VTLN groups of different sizes");
  v.groupCount = static_cast<uint16_t>(group + 1);
  v.vtlnId = vx_GetU32LE(v.entryData[0][0]);

  VtlnInfo* rec = nullptr;
  VX_TRY(OOC_NewObject(alloc, &rec, v));
  // Rows can differ in run length, so each gets its own pointer: with lengths 1 and 2, row 1
  // starts 2 bytes after row 0.
  if (v.rowsB != 0) {
    Error err = alloc.MallocArray(v.rowsB, &rec->runs);
    if (err) {
      OOC_DeleteRaw(alloc, rec);
      return err;
    }
    const uint8_t* p = runBase;
    for (uint16_t i = 0; i < v.rowsB; ++i) {
      rec->runs[i] = p;
      p += 2u * vx_GetU16LE(v.runLengths + 2 * i);
    }
  } else {
    rec->runs = nullptr;
  }
  *out = rec;
  return kOk;
}

Error FxConfig_ParseFmmi(OOCAllocator& alloc, const uint8_t* buf, uint32_t size, FmmiInfo** out) {
  *out = nullptr;
  Cursor c{buf, size, 0};
  FmmiInfo f;
  uint16_t* dims[6] = {&f.fmmiDim, &f.fmmiGaussians, &f.fmmiInner, &f.fmmiSpan, &f.fmmiLevels, &f.fmmiIndexBits};
  for (uint16_t* d : dims) {
    if (!c.U16(d)) return Bad("FMMI section too short");
  }
  // Widened to 64 bits so that the wanted counts below cannot wrap: K * L * N alone can need 48
  // bits.
  const uint64_t N = f.fmmiDim, M = f.fmmiGaussians, K = f.fmmiInner, L = f.fmmiSpan, P = f.fmmiLevels;
  struct Array {
    uint16_t* scale;  // null: the packed array, without a scale word
    uint32_t* count;
    const uint8_t** data;
    uint32_t elemSize;
    uint64_t want;  // element count the header dimensions give
  } arrays[7] = {
      {&f.scaleMeans, &f.countMeans, &f.gaussMeans, 1, N * M},
      {&f.scalePrecisions, &f.countPrecisions, &f.gaussPrecisions, 1, N * M},
      {&f.scaleScales, &f.countScales, &f.gaussScales, 2, N * M},
      {&f.scaleConsts, &f.countConsts, &f.gaussConsts, 4, M},
      {&f.scaleLevels, &f.countLevels, &f.levelValues, 2, N * P},
      {nullptr, &f.countIndexes, &f.levelIndexes, 1, FmmiIndexBytes(f)},
      {&f.scaleSpread, &f.countSpread, &f.spreadMatrix, 2, K * L * N},
  };
  // The table is in stored order, so reordering it changes the format, and FxConfig_BuildFmmi must
  // keep the same order.
  for (const Array& a : arrays) {
    if (a.scale != nullptr) {
      uint16_t zero = 0;
      if (!c.U16(a.scale) || !c.U16(&zero)) return Bad("FMMI section too short");
    }
    if (!c.U32(a.count)) return Bad("FMMI section too short");
    // The users index the arrays by the header dimensions.
    if (*a.count != a.want) return Bad("FMMI array size does not match its dimensions");
    if (!c.Take(static_cast<uint64_t>(*a.count) * a.elemSize, a.data) || !c.Align4()) {
      return Bad("FMMI array does not fit its section");
    }
  }
  if (!c.U32(&f.fmmiId)) return Bad("FMMI section too short");
  FmmiInfo* rec = nullptr;
  VX_TRY(OOC_NewObject(alloc, &rec, f));
  *out = rec;
  return kOk;
}

Error FxConfig_BuildHeader(OOCAllocator& alloc, const FxInfo& info, uint8_t** buf, uint32_t* size) {
  VX_TRY(AllocSection(alloc, kFxHeaderSize, buf, size));
  Builder b{*buf, 0};
  b.U32(info.sampleFreq);
  b.U32(info.frameShift);
  b.U32(info.frameSizeBytes);
  b.U32(info.ldaId);
  b.U32(info.extraStreamFlags);
  b.U32(info.noiseMode);
  b.U32(info.featureVariant);
  return kOk;
}

Error FxConfig_BuildLda(OOCAllocator& alloc, const FxInfo& info, uint8_t** buf, uint32_t* size) {
  uint32_t matrixBytes = 2u * info.ldaRows * info.ldaCols;
  VX_TRY(AllocSection(alloc, 8ull + matrixBytes, buf, size));
  Builder b{*buf, 0};
  b.U16(info.ldaRows);
  b.U16(info.ldaCols);
  b.U16(info.ldaProductShift);
  b.U16(info.ldaOutputShift);
  b.Bytes(info.ldaMatrix, matrixBytes);
  return kOk;
}

Error FxConfig_BuildVtln(OOCAllocator& alloc, const VtlnInfo& v, uint8_t** buf, uint32_t* size) {
  uint64_t runTotal = 0;
  for (uint16_t i = 0; i < v.rowsB; ++i) runTotal += vx_GetU16LE(v.runLengths + 2 * i);
  const uint32_t len = static_cast<uint32_t>(v.rowsA) + v.rowsB;
  // Must add up to what the calls below write. The 6 and 4 are the words ahead of each matrix, the
  // 6 in the entry term its two keys and length, the last 2 the closing zero key. With rowsA =
  // rowsB = 2, cols = 3, run lengths 1 and 2 and a single entry this is 6 + 12 + 4 + 12 + 4 + 6 +
  // 10 + 2 = 56.
  uint64_t total = 6 + 2ull * v.rowsA * v.cols + 4 + 2ull * v.rowsB * v.cols + 2ull * v.rowsB + 2 * runTotal +
                   static_cast<uint64_t>(v.groupCount) * v.entriesPerGroup * (6 + len) + 2;
  VX_TRY(AllocSection(alloc, total, buf, size));
  Builder b{*buf, 0};
  b.U16(v.warpMask);
  b.U16(v.rowsA);
  b.U16(v.cols);
  b.Bytes(v.matrixA, 2u * v.rowsA * v.cols);
  b.U16(v.rowsB);
  b.U16(v.cols);
  b.Bytes(v.matrixB, 2u * v.rowsB * v.cols);
  b.Bytes(v.runLengths, 2u * v.rowsB);
  for (uint16_t i = 0; i < v.rowsB; ++i) b.Bytes(v.runs[i], 2u * vx_GetU16LE(v.runLengths + 2 * i));
  for (uint16_t g = 0; g < v.groupCount; ++g) {
    for (uint16_t e = 0; e < v.entriesPerGroup; ++e) {
      b.U16(v.groupKeys[g]);
      b.U16(v.entryKeys[e]);
      b.U16(static_cast<uint16_t>(len));
      b.Bytes(v.entryData[g][e], len);
    }
  }
  b.U16(0);
  return kOk;
}

Error FxConfig_BuildFmmi(OOCAllocator& alloc, const FmmiInfo& f, uint8_t** buf, uint32_t* size) {
  struct Array {
    bool scaled;
    uint16_t scale;
    uint32_t count;
    const uint8_t* data;
    uint32_t elemSize;
  } arrays[7] = {
      {true, f.scaleMeans, f.countMeans, f.gaussMeans, 1},
      {true, f.scalePrecisions, f.countPrecisions, f.gaussPrecisions, 1},
      {true, f.scaleScales, f.countScales, f.gaussScales, 2},
      {true, f.scaleConsts, f.countConsts, f.gaussConsts, 4},
      {true, f.scaleLevels, f.countLevels, f.levelValues, 2},
      {false, 0, f.countIndexes, f.levelIndexes, 1},
      {true, f.scaleSpread, f.countSpread, f.spreadMatrix, 2},
  };
  uint64_t total = 12;
  // Each step rounds the end of an array up to 4, as Align4 does when writing: from offset 12, a
  // scaled array of 6 one-byte elements ends at 26 and the next starts at 28.
  for (const Array& a : arrays) total = (total + (a.scaled ? 4 : 0) + 4 + uint64_t{a.count} * a.elemSize + 3) / 4 * 4;
  total += 4;
  VX_TRY(AllocSection(alloc, total, buf, size));
  Builder b{*buf, 0};
  for (uint16_t d : {f.fmmiDim, f.fmmiGaussians, f.fmmiInner, f.fmmiSpan, f.fmmiLevels, f.fmmiIndexBits}) b.U16(d);
  for (const Array& a : arrays) {
    if (a.scaled) {
      b.U16(a.scale);
      b.U16(0);
    }
    b.U32(a.count);
    // The product fits 32 bits, because AllocSection has already refused a total above 0x7FFFFFFF.
    b.Bytes(a.data, a.count * a.elemSize);
    b.Align4();
  }
  b.U32(f.fmmiId);
  return kOk;
}

// ---------------------------------------------------------------------------

FxConfig::~FxConfig() {
  // Gives up the configuration's own reference. m_current is null when creation failed before the
  // first record existed.
  if (m_current != nullptr && m_current->refCount > 0) {
    --m_current->refCount;
    if (m_current->refCount == 0) (void)RemoveFxInfoNode(m_current);
  }
  // Whatever is left is no longer reachable by anyone.
  while (m_head != nullptr) {
    // RemoveFxInfoNode refuses a record with a count, so the count is forced to 0. The parent link
    // is cut because the parent sits in this same list and may already be gone; a borrowed record
    // is still returned to its lender.
    m_head->refCount = 0;
    m_head->parent = nullptr;
    (void)RemoveFxInfoNode(m_head);
  }
}

Error FxConfig::QueryInterface(uint32_t iid, void** out) {
  // Each base has its own address within the object, so the cast must pick the interface before
  // the pointer becomes void*.
  switch (iid) {
    case VX_IID_IFXCONFIG:
      *out = static_cast<IFxConfig*>(this);
      return kOk;
    case VX_IID_IFXCONFIGCOMPILER:
      *out = static_cast<IFxConfigCompiler*>(this);
      return kOk;
    case VX_IID_IARCHIVABLE:
      *out = static_cast<IArchivable*>(this);
      return kOk;
    default:
      return OrvexObject::QueryInterface(iid, out);
  }
}

Error FxConfig::AddFxInfoNode(FxInfo** out) {
  FxInfo* info = nullptr;
  VX_TRY(OOC_NewObject(*m_pAlloc, &info));
  info->magic = kFxInfoMagic;
  info->refCount = 1;
  info->next = m_head;
  m_head = info;
  *out = info;
  return kOk;
}

// Unlinks first and clears afterwards, because clearing may release a parent and so re-enter this
// method on the same list.
Error FxConfig::RemoveFxInfoNode(FxInfo* info) {
  if (info->refCount != 0) return err_GenerateErrorInternal();
  FxInfo** link = &m_head;
  while (*link != nullptr && *link != info) link = &(*link)->next;
  if (*link == nullptr) return err_GenerateErrorInternal();
  *link = info->next;
  if (m_current == info) m_current = nullptr;
  ClearLdaData(info);
  ClearVtlnData(info);
  ClearFmmiData(info);
  // A record without data keeps its links until here.
  if (info->parent != nullptr || info->borrowedInfo != nullptr) {
    info->ldaMatrix = nullptr;
    info->vtln = nullptr;
    info->fmmi = nullptr;
    CheckRemoveReferences(info);
  }
  OOC_DeleteRaw(*m_pAlloc, info);
  return kOk;
}

void FxConfig::ClearLdaData(FxInfo* info) {
  // Only a record that read its own section has a buffer; one that shares the matrix just forgets
  // the pointer.
  m_pAlloc->Free(info->ldaBuffer);
  info->ldaBuffer = nullptr;
  info->ldaMatrix = nullptr;
  info->ldaId = 0;
  info->ldaRows = info->ldaCols = info->ldaProductShift = info->ldaOutputShift = 0;
  CheckRemoveReferences(info);
}

void FxConfig::ClearVtlnData(FxInfo* info) {
  // The buffer marks ownership: without it, vtln belongs to the parent or lender and must not be
  // freed here.
  if (info->vtlnBuffer != nullptr) {
    FxConfig_FreeVtln(*m_pAlloc, info->vtln);
    m_pAlloc->Free(info->vtlnBuffer);
    info->vtlnBuffer = nullptr;
    info->vtlnBufferSize = 0;
  }
  info->vtln = nullptr;
  CheckRemoveReferences(info);
}

void FxConfig::ClearFmmiData(FxInfo* info) {
  // Ownership follows the buffer, as in ClearVtlnData.
  if (info->fmmiBuffer != nullptr) {
    OOC_DeleteRaw(*m_pAlloc, info->fmmi);
    m_pAlloc->Free(info->fmmiBuffer);
    info->fmmiBuffer = nullptr;
  }
  info->fmmi = nullptr;
  CheckRemoveReferences(info);
}

// Releases the record's link when its last data pointer is gone; until then the link keeps alive
// the buffers those pointers lead into.
void FxConfig::CheckRemoveReferences(FxInfo* info) {
  if (info->ldaMatrix != nullptr || info->vtln != nullptr || info->fmmi != nullptr) return;
  if (info->parent != nullptr) {
    FxInfo* parent = info->parent;
    // The link is cut before the count falls, so the reference cannot be given back twice.
    // Removing the parent may in turn release its own parent.
    info->parent = nullptr;
    if (parent->refCount > 0 && --parent->refCount == 0) (void)RemoveFxInfoNode(parent);
  } else if (info->borrowedInfo != nullptr) {
    if (!info->borrowedConfig->ReturnFxInfo(info->borrowedInfo)) {
      info->borrowedInfo = nullptr;
      info->borrowedConfig = nullptr;
    }
  }
}

uint32_t FxConfig::RecordCount() const {
  uint32_t n = 0;
  for (const FxInfo* i = m_head; i != nullptr; i = i->next) ++n;
  return n;
}

// Three counts move together: the configuration stays alive while a record is lent, refCount keeps
// the record, and lentCount bounds the returns. ReturnFxInfo undoes all three, even after Include
// has made another record current.
FxInfo* FxConfig::GetFxInfo() {
  IncRefCount();
  ++m_current->refCount;
  ++m_current->lentCount;
  return m_current;
}

Error FxConfig::ReturnFxInfo(FxInfo* info) {
  if (info == nullptr || info->magic != kFxInfoMagic || info->refCount == 0) return err_GenerateErrorInternal();
  // Only what was lent comes back; a further return is refused with nothing
  // changed.
  if (info->lentCount == 0) return err_GenerateErrorInternal();
  // A record that this configuration does not hold is refused before any
  // count changes: its own configuration still has to release it.
  const FxInfo* held = m_head;
  while (held != nullptr && held != info) held = held->next;
  if (held == nullptr) return err_GenerateErrorInternal();
  --info->lentCount;
  // A held record whose count falls to 0 is always removable.
  if (--info->refCount == 0) (void)RemoveFxInfoNode(info);
  DecRefCount();  // may destroy this object: nothing may follow
  return kOk;
}

uint32_t FxConfig::GetFrameShiftMs() {
  const FxInfo* i = m_current;
  // SetSampleFreq accepts 0, which would divide by zero below.
  if (i->sampleFreq == 0) return 0;
  // Half the rate is added to round to the nearest millisecond: 110 samples at 11025 Hz give
  // (110000 + 5512) / 11025 = 10, not 9.
  return static_cast<uint32_t>((1000ull * i->frameShift + i->sampleFreq / 2) / i->sampleFreq);
}

Error FxConfig::SetSampleFreq(uint32_t freq) {
  m_current->sampleFreq = freq;
  return kOk;
}

namespace {
// Copies the fields from sampleFreq through fmmi.
void CopyShared(FxInfo* to, const FxInfo& from) {
  // Buffers, links and counts are left out: the copy uses the data without owning it, so the
  // caller must set a link that keeps the source record.
  to->sampleFreq = from.sampleFreq;
  to->frameShift = from.frameShift;
  to->frameSizeBytes = from.frameSizeBytes;
  to->extraStreamFlags = from.extraStreamFlags;
  to->noiseMode = from.noiseMode;
  to->featureVariant = from.featureVariant;
  to->ldaId = from.ldaId;
  to->ldaRows = from.ldaRows;
  to->ldaCols = from.ldaCols;
  to->ldaProductShift = from.ldaProductShift;
  to->ldaOutputShift = from.ldaOutputShift;
  to->ldaMatrix = from.ldaMatrix;
  to->vtln = from.vtln;
  to->fmmi = from.fmmi;
}

// Runs make on a fresh configuration and deletes it on failure, so out is set only for a finished
// object. The destructor releases whatever the record had taken by then.
template <class Make>
Error MakeConfig(OOCAllocator& mem, OOCAllocator& own, FxConfig** out, Make&& make) {
  *out = nullptr;
  FxConfig* cfg = nullptr;
  VX_TRY(OOC_NewObject(mem, &cfg, &mem, &own));
  Error e = make(cfg);
  if (e) {
    OOC_DeleteRaw(mem, cfg);
    return e;
  }
  *out = cfg;
  return kOk;
}
}  // namespace

Error FxConfig::CreateEmpty(OOCAllocator& mem, OOCAllocator& own, FxConfig** out) {
  return MakeConfig(mem, own, out, [](FxConfig* cfg) -> Error {
    VX_TRY(cfg->AddFxInfoNode(&cfg->m_current));
    cfg->m_current->sampleFreq = 16000;
    cfg->m_current->frameShift = 192;
    cfg->m_current->frameSizeBytes = 384;
    cfg->m_current->featureVariant = 2;
    return kOk;
  });
}

Error FxConfig::CreateFromIFxConfig(OOCAllocator& mem, OOCAllocator& own, IFxConfig* source, FxConfig** out) {
  return MakeConfig(mem, own, out, [source](FxConfig* cfg) -> Error {
    VX_TRY(cfg->AddFxInfoNode(&cfg->m_current));
    FxInfo* src = source->GetFxInfo();
    CopyShared(cfg->m_current, *src);
    // With shared data the loan is kept and later returned by CheckRemoveReferences; with none,
    // only plain values were copied and the loan ends at once.
    if (src->ldaMatrix != nullptr || src->vtln != nullptr || src->fmmi != nullptr) {
      cfg->m_current->borrowedInfo = src;
      cfg->m_current->borrowedConfig = source;
      return kOk;
    }
    return source->ReturnFxInfo(src);
  });
}

Error FxConfig::CreateFromSections(OOCAllocator& mem, OOCAllocator& own, FxConfigSections* sections,
                                   FxConfig** out) {
  Error e = MakeConfig(mem, own, out, [sections](FxConfig* cfg) -> Error {
    VX_TRY(cfg->AddFxInfoNode(&cfg->m_current));
    return cfg->ReadSections(sections);
  });
  // Buffers the record did not take are freed here.
  own.Free(sections->header);
  own.Free(sections->lda);
  own.Free(sections->vtln);
  own.Free(sections->fmmi);
  *sections = FxConfigSections();
  return e;
}

Error FxConfig::ReadSections(FxConfigSections* s) {
  FxInfo* info = m_current;
  VX_TRY(FxConfig_ParseHeader(s->header, s->headerSize, s->headerVersion, info));
  // The stored LDA id counts only if the matrix is there too; otherwise it stays 0, which Include
  // reads as no LDA.
  uint32_t storedLdaId = info->ldaId;
  info->ldaId = 0;
  if (s->lda != nullptr) {
    VX_TRY(FxConfig_ParseLda(s->lda, s->ldaSize, info));
    info->ldaBuffer = s->lda;
    // Nulling the pointer moves ownership to the record; CreateFromSections would otherwise free
    // the buffer a second time.
    s->lda = nullptr;
    info->ldaId = storedLdaId;
  }
  if (s->vtln != nullptr) {
    VX_TRY(FxConfig_ParseVtln(*m_pAlloc, s->vtln, s->vtlnSize, &info->vtln));
    info->vtlnBuffer = s->vtln;
    info->vtlnBufferSize = s->vtlnSize;
    s->vtln = nullptr;
  }
  if (s->fmmi != nullptr) {
    VX_TRY(FxConfig_ParseFmmi(*m_pAlloc, s->fmmi, s->fmmiSize, &info->fmmi));
    info->fmmiBuffer = s->fmmi;
    s->fmmi = nullptr;
  }
  return kOk;
}

Error FxConfig::Include(IFxConfig* other, uint32_t* isCompatible) {
  const FxInfo* o = other->BorrowFxInfo();
  FxInfo* t = m_current;
  // On a mismatch nothing is changed and the call still succeeds, with isCompatible 0.
  if (t->sampleFreq != o->sampleFreq || t->frameShift != o->frameShift || t->noiseMode != o->noiseMode) {
    *isCompatible = 0;
    return kOk;
  }
  *isCompatible = 1;
  uint32_t thisVtln = t->vtln != nullptr ? t->vtln->vtlnId : 0;
  uint32_t otherVtln = o->vtln != nullptr ? o->vtln->vtlnId : 0;
  uint32_t thisFmmi = t->fmmi != nullptr ? t->fmmi->fmmiId : 0;
  uint32_t otherFmmi = o->fmmi != nullptr ? o->fmmi->fmmiId : 0;
  if (t->extraStreamFlags == o->extraStreamFlags) {
    if (t->featureVariant == o->featureVariant && thisVtln == otherVtln && t->ldaId == o->ldaId &&
        thisFmmi == otherFmmi) {
      return kOk;
    }
    // With equal flags and no trained data, the steps below would change nothing, so no copy is
    // made.
    if ((t->featureVariant == o->featureVariant || t->featureVariant == 3) && thisFmmi == 0 && thisVtln == 0 &&
        t->ldaId == 0) {
      return kOk;
    }
  }
  // The current reference plus one loan make 2: the copy then becomes current with count 1, and
  // the old record keeps 2, one for the loan and one for the link.
  if (t->refCount > 1) {
    // Shared: the holders keep the old record, this one goes on with a copy.
    FxInfo* copy = nullptr;
    VX_TRY(AddFxInfoNode(&copy));
    CopyShared(copy, *t);
    copy->parent = t;  // the current record's reference passes to the link
    m_current = copy;
    t = copy;
  }
  // Flags are united, while trained data survives only where both ids agree: LDA 5 against 5
  // stays, 5 against 7 or 0 is cleared. On a copy the clears drop only pointers, and the last one
  // gone releases the parent.
  t->extraStreamFlags |= o->extraStreamFlags;
  if (t->ldaId != 0 && t->ldaId != o->ldaId) ClearLdaData(t);
  if (thisVtln != 0 && thisVtln != otherVtln) ClearVtlnData(t);
  if (thisFmmi != 0 && thisFmmi != otherFmmi) ClearFmmiData(t);
  if (t->featureVariant != o->featureVariant) t->featureVariant = 3;
  return kOk;
}

}  // namespace orvex
