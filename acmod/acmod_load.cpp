// Loading of an acoustic model from its block stream. Sections are read in a
// fixed order; every count, size and offset that a later operation follows
// is checked here against the section that holds it, so that the tree walks,
// the best-Gaussian search and the converter never read outside a table.
#include <cstring>

#include "acmod/acmod.h"
#include "acmod/p2su.h"
#include "acmod/speaker_profile.h"
#include "frontend/fx_config.h"
#include "platform/param/param_db.h"
#include "platform/stream/byte_order.h"
#include "platform/text/spr.h"

namespace orvex {

namespace {

// Builds a model out of a block stream and rejects it as soon as a section does not fit the counts
// that describe it. The creators check the block's type and version, then Load calls one loader
// for each group of sections, each storing its buffers in members as it goes. Order matters: the
// front-end configuration bounds the feature length, the language record gives the counts that the
// scoring tables and tree leaves are checked against, and the converter has to exist before
// parameters can be stored. Last come the speaker profile and the default silence means, which are
// taken from the checked tables.
Error Invalid() { return err_GenerateErrorData(kMsgInvalidLanguageFile); }

// Index of the fetched-table buffers kept in AcMod::m_bufs.
enum TableBuf {
  kBufClassTables,
  kBufMeanOffsets,
  kBufWeightOffsets,
  kBufGaussCounts,
  kBufMeans,
  kBufScore1,
  kBufQuant,
  kBufWeights,
  kBufScore2,
  kBufStreams,
  kBufTreeCounts,
  kBufTreeQuestions,
};

// A fixed-layout data block: present, of an accepted version, at least min
// bytes, and leaving less than the padding unit unread after used bytes.
Error OpenDataBlock(const BinBlockStreamReader& reader, uint32_t id, uint32_t version, BinBlockSection* s) {
  // A missing section is reported as an invalid language file, where Fetch leaves the decision to
  // its caller.
  if (!reader.HasSection(id)) return Invalid();
  return reader.OpenSection(id, 0, version, s);
}

Error CheckBlockUse(const BinBlockStreamReader& reader, const BinBlockSection& s, uint64_t used) {
  if (used > s.size) return Invalid();
  // Comes after the test above, so the subtraction cannot wrap. With a padding unit of 4 and 10
  // bytes used, sizes 10 to 13 pass, while 14 means the block holds more than its counts explain.
  if (s.size - used >= reader.GetPaddingUnit()) return Invalid();
  return kOk;
}

// True when the NUL-terminated strings fill at least count entries of buf.
bool HoldsStrings(const uint8_t* buf, uint32_t size, uint32_t count) {
  uint32_t pos = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Searching only the remaining bytes keeps the scan inside the buffer. For the 4 bytes a, 0,
    // b, 0 a count of 2 succeeds; a count of 3 finds pos at 4, equal to size, and fails.
    const void* nul = pos < size ? std::memchr(buf + pos, 0, size - pos) : nullptr;
    if (nul == nullptr) return false;
    pos = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - buf) + 1;
  }
  return true;
}

}  // namespace

void AcMod_ConvertLangInfoBuffer(char* text, uint32_t count) {
  if (count < 2) return;
  char* p = text;
  for (uint32_t i = 0; i + 1 < count; ++i) {
    // Turns each inner terminator into a separator and keeps the last one: a, b and c with count 3
    // become a|b|c. The caller must have shown with HoldsStrings that all count strings are there,
    // or strlen would run off the buffer.
    p += std::strlen(p);
    *p++ = '|';
  }
}

// Has to be given the allocator that made the record. engineVersion is not freed, because it
// points at a constant.
void AcMod_FreeTransSpec(OOCAllocator& alloc, TransSpec* trans) {
  if (trans == nullptr) return;
  alloc.Free(const_cast<char*>(trans->names));
  alloc.Free(const_cast<char*>(trans->modelVersion));
  alloc.Free(const_cast<char*>(trans->phonemeVersion));
  alloc.Free(trans);
}

Error AcMod_ReadTransSpec(OOCAllocator& alloc, const BinBlockStreamReader& reader, TransSpec** out) {
  *out = nullptr;
  TransSpec* trans = nullptr;
  // Zeroed memory matters here: on an error the record is freed half-filled, and members not yet
  // set must be null.
  VX_TRY(alloc.CallocArray(1, &trans));
  trans->engineVersion = kAcModEngineVersion;
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  uint8_t* words = nullptr;
  uint32_t wordsSize = 0;
  Error e = reader.FetchSection(alloc, kAcModSecVersionString, 0, kAcModSectionVersion, &buf, &size);
  if (!e && (buf == nullptr || !HoldsStrings(buf, size, 1))) e = Invalid();
  if (!e) {
    trans->modelVersion = reinterpret_cast<char*>(buf);
    // The record owns the text now; clearing buf keeps the shared cleanup below from freeing it as
    // well, and lets the variable be used again for the names.
    buf = nullptr;
    e = reader.FetchSection(alloc, kAcModSecPhonemeVersion, 0, kAcModSectionVersion, &words, &wordsSize);
  }
  if (!e && (words == nullptr || wordsSize < 4)) e = err_GenerateErrorData(kMsgNoPhonemeVersion);
  // One 32-bit version word for each name string, so 12 bytes mean that three names must follow in
  // the names section.
  uint32_t count = wordsSize / 4;
  if (!e) {
    char* text = nullptr;
    e = spr_cat_version(reinterpret_cast<const uint32_t*>(words), count, alloc, &text);
    // Stored even when the call failed, so that whatever text came back is freed with the record.
    trans->phonemeVersion = text;
  }
  if (!e) e = reader.FetchSection(alloc, kAcModSecPhonemeNames, 0, kAcModSectionVersion, &buf, &size);
  // Must come before the joining below, which trusts count.
  if (!e && (buf == nullptr || !HoldsStrings(buf, size, count))) e = Invalid();
  if (!e) {
    AcMod_ConvertLangInfoBuffer(reinterpret_cast<char*>(buf), count);
    trans->names = reinterpret_cast<char*>(buf);
    buf = nullptr;
  }
  alloc.Free(words);
  alloc.Free(buf);
  // modelVersion and phonemeVersion may already be set here; freeing the record releases them too.
  if (e) {
    AcMod_FreeTransSpec(alloc, trans);
    return e;
  }
  *out = trans;
  return kOk;
}

// Opens a reader only for the duration of the load; the model keeps none, so the reader is
// released whether loading succeeded or not.
Error AcMod::Create(OOCAllocator& mem, OOCAllocator& own, const StreamIn& stream, uint32_t options, AcMod** out) {
  *out = nullptr;
  BinBlockStreamReader* reader = nullptr;
  uint32_t interrupted = 0;
  VX_TRY(BinBlockStreamReader::Create(own, own, stream, options, &interrupted, &reader));
  // A model is read whole: an interrupted stream cannot be taken up later.
  Error e = interrupted != 0 ? stm_ErrorNotInterruptible() : CreateFromReader(mem, own, reader, out);
  reader->DecRefCount();
  return e;
}

// Leaves the reader's reference to the caller, and sets *out only after a complete load, so a
// half-loaded model is never handed out.
Error AcMod::CreateFromReader(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader, AcMod** out) {
  *out = nullptr;
  if (!reader->HasBlockType() || reader->GetBlockType() != kAcModBlockType)
    return err_GenerateErrorData(kMsgWrongBufferType);
  if (!BinBlockStreamReader_IsVersionAccepted(reader->GetVersion(), kAcModBlockVersion))
    return err_GenerateErrorVersion(kAcModBlockVersion, reader->GetVersion());
  AcMod* m = nullptr;
  VX_TRY(OOC_NewObject(mem, &m, &mem, &own));
  Error e = m->Load(*reader);
  if (e) {
    // The object is still private to this function, so it is deleted directly instead of through
    // its reference count.
    OOC_DeleteRaw(mem, m);
    return e;
  }
  *out = m;
  return kOk;
}

// Callers take a null buffer after success as an absent section and decide for themselves whether
// that is an error.
Error AcMod::Fetch(BinBlockStreamReader& reader, uint32_t id, uint8_t** buf, uint32_t* size) {
  uint32_t dummy = 0;
  return reader.FetchSection(*m_pAlloc, id, 0, kAcModSectionVersion, buf, size == nullptr ? &dummy : size);
}

Error AcMod::Load(BinBlockStreamReader& reader) {
  VX_TRY(LoadTransSpecAndFx(reader));
  VX_TRY(LoadSpaAndUnitLists(reader));
  VX_TRY(LoadLangInfo(reader));
  VX_TRY(LoadScoringTables(reader));
  VX_TRY(LoadTree(reader));
  VX_TRY(LoadSymbols(reader));
  VX_TRY(LoadExtraEvent(reader));
  // The converter is given this model, so it is created once all the tables have been read and
  // checked.
  VX_TRY(P2SU::Create(*m_pAlloc, *m_pAlloc, this, &m_p2su));
  // Needs the converter, whose database receives the parameters.
  VX_TRY(LoadParams(reader));
  // With a feature length of 0 the profile and the means buffer stay null, which the methods using
  // them test for.
  if (m_lang.silenceMeanLength != 0) {
    VX_TRY(SpeakerProfile::Create(*m_pAlloc, *m_pAlloc, this, nullptr, 0, &m_profile));
    VX_TRY(m_pAlloc->CallocArray(m_lang.silenceMeanLength, &m_silenceMeans));
    FillDefaultSilenceMeans();
    // Makes the write-back token available, so the first Start receives it.
    m_silenceFlag = true;
  }
  m_running.store(0);
  return kOk;
}

Error AcMod::LoadTransSpecAndFx(BinBlockStreamReader& reader) {
  VX_TRY(AcMod_ReadTransSpec(*m_pAlloc, reader, &m_transSpec));
  VX_TRY(FxConfig::CreateFromStreamReader(*m_pAlloc, *m_pAlloc, &reader, &m_fxConfig));
  // m_info only borrows the names from the transcription record and must not free them.
  m_info.names = m_transSpec->names;
  m_info.sampleFreq = m_fxConfig->GetSampleFreq();
  m_info.frameShiftMs = m_fxConfig->GetFrameShiftMs();
  // The signature is read as text (it names the generic scorer's data
  // file): it is kept with a terminating zero whatever the stream holds.
  uint32_t size = 0;
  VX_TRY(Fetch(reader, kAcModSecSignature, &m_signature, &size));
  if (m_signature == nullptr) return kOk;
  // The size is widened before 1 is added, so that the sum is not formed in 32 bits. The added
  // byte takes the terminator set below.
  VX_TRY(m_pAlloc->ReallocArray(&m_signature, size_t{size} + 1));
  m_signature[size] = 0;
  return kOk;
}

Error AcMod::LoadSpaAndUnitLists(BinBlockStreamReader& reader) {
  VX_TRY(Fetch(reader, kAcModSecSpaInfo, &m_spaInfoBuf, &m_spa.infoSize));
  m_spa.info = m_spaInfoBuf;
  // Kind 0 means no section, 1 a section shorter than 9 bytes, 2 a longer one: 8 bytes give 1 and
  // 9 bytes give 2.
  m_spa.kind = m_spaInfoBuf == nullptr ? 0 : (m_spa.infoSize < 9 ? 1 : 2);
  VX_TRY(Fetch(reader, kAcModSecSpaClasses, &m_spaClassesBuf, &m_spa.classesSize));
  if (m_spaClassesBuf == nullptr || m_spa.classesSize == 0) return err_GenerateErrorData(kMsgNoSpaClasses);
  m_spa.classes = m_spaClassesBuf;
  VX_TRY(ReadUnitList(reader, kAcModSecUswUnits, &m_usw));
  // Keeps the list under an owning pointer for the destructor, since the record shows it as const.
  m_uswUnits = const_cast<uint16_t*>(m_usw.units);
  VX_TRY(ReadUnitList(reader, kAcModSecPhoneLoopUnits, &m_phoneLoop));
  m_phoneLoopUnits = const_cast<uint16_t*>(m_phoneLoop.units);
  return kOk;
}

Error AcMod::ReadUnitList(BinBlockStreamReader& reader, uint32_t id, UnitListInfo* out) {
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  VX_TRY(Fetch(reader, id, &buf, &size));
  if (buf == nullptr) return kOk;
  Error e;
  // The section is a 16-bit count followed by that many 16-bit units. A section too short for the
  // count gives n 0 and then fails the size test, which asks for at least 2 bytes.
  uint32_t n = size >= 2 ? vx_GetU16LE(buf) : 0;
  uint32_t need = (n + 1) * 2;
  // Up to two spare bytes are tolerated: 3 units need 8 bytes, so sizes 8 to 10 pass.
  if (size < need || size > need + 2) e = Invalid();
  uint16_t* units = nullptr;
  // An empty list allocates nothing and leaves units null with count 0.
  if (!e && n != 0) e = m_pAlloc->MallocArray(n, &units);
  if (!e) {
    for (uint32_t i = 0; i < n; ++i) units[i] = vx_GetU16LE(buf + 2 + 2 * i);
    out->units = units;
    out->count = static_cast<uint16_t>(n);
  }
  // The units were copied out, so the section buffer goes on both the good and the bad path.
  m_pAlloc->Free(buf);
  return e;
}

Error AcMod::LoadLangInfo(BinBlockStreamReader& reader) {
  BinBlockSection s;
  VX_TRY(OpenDataBlock(reader, kAcModSecLangInfo, kAcModSectionVersion, &s));
  VX_TRY(CheckBlockUse(reader, s, kLangInfoHeaderSize));
  const uint8_t* p = s.data;
  // The raw header is kept next to the decoded fields; BorrowLangInfo patches its flags whenever
  // it changes the decoded ones.
  std::memcpy(m_lang.raw, p, kLangInfoHeaderSize);
  m_lang.flags = vx_GetU16LE(p + 0);
  m_lang.scoreBias = vx_GetU16LE(p + 4);
  m_lang.distScale = vx_GetU16LE(p + 6);
  m_lang.stateCount = vx_GetU32LE(p + 12);
  m_lang.classCount = vx_GetU32LE(p + 16);
  m_lang.classMembers = vx_GetU32LE(p + 20);
  m_lang.phonemeCount = vx_GetU32LE(p + 24);
  m_lang.phonemeMembers = vx_GetU32LE(p + 28);
  m_lang.silencePhoneme = vx_GetU32LE(p + 32);
  // Stored as 16 bits but signed: 0xFFFF becomes -1.
  m_lang.wordTransitionPenalty = static_cast<int16_t>(vx_GetU16LE(p + 56));
  m_lang.levelWord = vx_GetU16LE(p + 62);
  m_lang.silenceMeanLength = vx_GetU32LE(p + 68);
  // Tied-state ids are 16-bit everywhere they are used.
  if (uint64_t{m_lang.phonemeCount} + m_lang.stateCount > 0x10000u) return Invalid();
  // A frame of the model's front end holds the feature bytes and its closing byte.
  if (m_lang.silenceMeanLength != 0 &&
      uint64_t{m_lang.silenceMeanLength} + 1 > m_fxConfig->BorrowFxInfo()->frameSizeBytes)
    return Invalid();
  return kOk;
}

Error AcMod::LoadScoringTables(BinBlockStreamReader& reader) {
  uint32_t sizes[12] = {};
  // The order has to match the first ten TableBuf values, because the loop below uses the position
  // here as the index into m_bufs.
  static const uint32_t kIds[] = {kAcModSecClassTables, kAcModSecMeanOffsets, kAcModSecWeightOffsets,
                                  kAcModSecGaussCounts,  kAcModSecMeans,       kAcModSecScoreTable1,
                                  kAcModSecQuantIndex,   kAcModSecWeights,     kAcModSecScoreTable2,
                                  kAcModSecStreamLayout};
  for (uint32_t i = 0; i < sizeof(kIds) / sizeof(kIds[0]); ++i) VX_TRY(Fetch(reader, kIds[i], &m_bufs[i], &sizes[i]));
  LangInfo& L = m_lang;
  if (m_bufs[kBufClassTables] != nullptr) {
    // Each table is an offset row with one closing entry, then its members: 2 classes with 5
    // members take 2 + 5 + 1 = 8 entries. The sums are 64-bit so that large counts from the stream
    // cannot wrap past the size test.
    uint64_t n1 = uint64_t{L.classCount} + L.classMembers + 1;
    uint64_t n2 = uint64_t{L.phonemeCount} + L.phonemeMembers + 1;
    if ((n1 + n2) * 2 > sizes[kBufClassTables]) return Invalid();
    L.table1 = reinterpret_cast<const uint16_t*>(m_bufs[kBufClassTables]);
    L.table2 = L.table1 + n1;
    L.table3 = L.table2 + n2;
    // The third table has no count of its own and takes whatever 16-bit entries remain after the
    // first two.
    L.table3Count = static_cast<uint32_t>(sizes[kBufClassTables] / 2 - n1 - n2);
  }
  L.meanOffsets = reinterpret_cast<const uint32_t*>(m_bufs[kBufMeanOffsets]);
  L.weightOffsets = reinterpret_cast<const uint32_t*>(m_bufs[kBufWeightOffsets]);
  L.gaussCounts = m_bufs[kBufGaussCounts];
  L.gaussCountsSize = sizes[kBufGaussCounts];
  L.means = m_bufs[kBufMeans];
  L.meansSize = sizes[kBufMeans];
  L.scoreTable1 = m_bufs[kBufScore1];
  L.scoreTable1Size = sizes[kBufScore1];
  L.quantIndex = reinterpret_cast<const int16_t*>(m_bufs[kBufQuant]);
  L.quantIndexCount = sizes[kBufQuant] / 2;
  L.weights = m_bufs[kBufWeights];
  L.weightsSize = sizes[kBufWeights];
  L.scoreTable2 = m_bufs[kBufScore2];
  L.scoreTable2Size = sizes[kBufScore2];
  if (m_bufs[kBufStreams] != nullptr) {
    uint32_t n = sizes[kBufStreams] >= 1 ? m_bufs[kBufStreams][0] : 0;
    // The layout is a count byte and four rows of n bytes. For 3 streams that makes 13 bytes, with
    // rows starting at 1, 4, 7 and 10.
    if (n == 0 || sizes[kBufStreams] < 1 + 4 * n) return Invalid();
    L.nStreams = static_cast<uint8_t>(n);
    L.streamLayout = m_bufs[kBufStreams];
    L.streamStart = L.streamLayout + 1;
    L.streamLevel = L.streamLayout + 1 + n;
    L.streamWeight = L.streamLayout + 1 + 2 * n;
    L.streamSpaFlag = L.streamLayout + 1 + 3 * n;
  }
  // The distance tables: each block of 256 values mirrored around entry 256.
  uint8_t* raw = nullptr;
  uint32_t rawSize = 0;
  VX_TRY(Fetch(reader, kAcModSecDistTables, &raw, &rawSize));
  if (raw != nullptr) {
    // A stored block is 512 bytes, so 1024 bytes make 2 blocks; bytes beyond the last full block
    // are ignored.
    uint32_t blocks = rawSize / (2 * kDistTableEntries);
    Error e = blocks == 0 ? kOk : m_pAlloc->CallocArray(size_t{blocks} * 2 * kDistTableEntries, &m_distTables);
    if (e) {
      m_pAlloc->Free(raw);
      return e;
    }
    for (uint32_t b = 0; b < blocks; ++b) {
      const uint8_t* v = raw + size_t{b} * 2 * kDistTableEntries;
      uint16_t* t = m_distTables + size_t{b} * 2 * kDistTableEntries;
      t[256] = vx_GetU16LE(v);
      // Lets a scorer index with 256 plus a signed difference from -255 to 255: the stored value 3
      // lands in entries 253 and 259. Entry 0 has no counterpart and keeps the zero from the
      // allocation.
      for (uint32_t j = 1; j < kDistTableEntries; ++j) t[256 + j] = t[256 - j] = vx_GetU16LE(v + 2 * j);
    }
    m_pAlloc->Free(raw);
    L.distTables = m_distTables;
    L.distTableBlocks = blocks;
    // A model with distance tables keeps no means.
    for (TableBuf b : {kBufScore2, kBufScore1, kBufMeans}) {
      m_pAlloc->Free(m_bufs[b]);
      // Cleared so that the destructor does not free the buffer again; the pointers and sizes in
      // the language record are cleared below for the same reason.
      m_bufs[b] = nullptr;
    }
    L.scoreTable2 = L.scoreTable1 = L.means = nullptr;
    L.scoreTable2Size = L.scoreTable1Size = L.meansSize = 0;
  }
  // One 4-byte offset is needed for each state: 3000 states need at least 12000 bytes.
  // CheckScoringTables reads the offsets without testing this again.
  if (L.meanOffsets != nullptr && sizes[kBufMeanOffsets] / 4 < L.stateCount) return Invalid();
  if (L.weightOffsets != nullptr && sizes[kBufWeightOffsets] / 4 < L.stateCount) return Invalid();
  return CheckScoringTables();
}

// Every tied state's Gaussians must lie inside the means (or quantised
// index) and weight buffers, and the streams must partition the feature
// dimension, for the best-Gaussian search and the scorers to stay inside.
Error AcMod::CheckScoringTables() {
  const LangInfo& L = m_lang;
  const uint32_t D = L.silenceMeanLength;
  const uint32_t S = L.nStreams;
  if (L.streamStart != nullptr) {
    for (uint32_t t = 0; t < S; ++t) {
      // The last stream ends at the feature length. Starts that rise up to it keep next - start
      // from wrapping in the loops below and in FillBestGaussian.
      uint32_t next = t + 1 < S ? L.streamStart[t + 1] : D;
      if (L.streamStart[t] > next) return Invalid();
    }
  }
  if (L.table1 != nullptr) {
    // Class lists hold cache ids of states, phoneme lists class indices, and
    // every list lies inside its table; the member offsets cover the phoneme lists.
    const uint32_t a = L.classCount, b = L.classMembers, c = L.phonemeCount, d = L.phonemeMembers;
    // Entry i gives the index where list i begins, counted from the start of the table, and entry
    // count closes the last list. With count 2 and members 5, offsets 3, 5, 8 make the lists 3 to
    // 4 and 5 to 7. Offsets must lie from count + 1 to count + members + 1 and must not fall;
    // members must lie from lo up to, but not including, hi.
    auto lists = [](const uint16_t* t, uint32_t count, uint32_t members, uint32_t lo, uint32_t hi) {
      for (uint32_t i = 0; i <= count; ++i) {
        if (t[i] < count + 1 || t[i] > count + members + 1) return false;
        if (i != 0 && t[i] < t[i - 1]) return false;
      }
      for (uint32_t i = t[0]; i < t[count]; ++i)
        if (t[i] < lo || t[i] >= hi) return false;
      return true;
    };
    if (!lists(L.table1, a, b, c, c + L.stateCount) || !lists(L.table2, c, d, 0, a) || L.table3Count < d)
      return Invalid();
  }
  if (L.gaussCounts == nullptr) return kOk;
  // The counts form one row of S bytes for each state, read as k * S + t.
  if (uint64_t{L.stateCount} * S > L.gaussCountsSize) return Invalid();
  const bool haveMeans = L.means != nullptr || L.quantIndex != nullptr;
  // Means without offsets could not be found by state, and FillBestGaussian would go through a
  // null pointer.
  if (haveMeans && L.meanOffsets == nullptr) return Invalid();
  if (L.weights != nullptr && L.weightOffsets == nullptr) return Invalid();
  const uint32_t lead = L.levelWord > 255 ? 1 : 0;
  for (uint32_t k = 0; k < L.stateCount; ++k) {
    // 64-bit sums, so that counts and offsets from the stream cannot wrap back into range.
    uint64_t gaussians = 0, elements = 0;
    for (uint32_t t = 0; t < S; ++t) {
      uint32_t g = L.gaussCounts[k * S + t];
      uint32_t start = L.streamStart != nullptr ? L.streamStart[t] : 0;
      uint32_t next = t + 1 < S && L.streamStart != nullptr ? L.streamStart[t + 1] : D;
      gaussians += g;
      // Three Gaussians in a stream of 12 dimensions take 36 elements; the sum over the streams is
      // the state's whole run behind its offset.
      elements += uint64_t{g} * (next - start);
    }
    if (L.means != nullptr && uint64_t{L.meanOffsets[k]} + lead + elements > L.meansSize) return Invalid();
    // The quantised index is checked only when there are no means, the same choice as in the
    // search. It has no leading byte, so lead is not added.
    if (L.means == nullptr && L.quantIndex != nullptr &&
        uint64_t{L.meanOffsets[k]} + elements > L.quantIndexCount)
      return Invalid();
    if (L.weights != nullptr && uint64_t{L.weightOffsets[k]} + gaussians > L.weightsSize) return Invalid();
  }
  return kOk;
}

Error AcMod::LoadTree(BinBlockStreamReader& reader) {
  BinBlockSection s;
  VX_TRY(OpenDataBlock(reader, kAcModSecTreeHeader, kAcModTreeHeaderVersion, &s));
  // The version decides the layout: the older header ends after 10 bytes, with one byte each for
  // the unknown and the silence unit.
  bool old = s.version == kAcModSectionVersion;
  uint32_t need = old ? kTreeHeaderSizeOld : kTreeHeaderSize;
  VX_TRY(CheckBlockUse(reader, s, need));
  const uint8_t* p = s.data;
  m_tree.unitCount = vx_GetU16LE(p);
  m_tree.kept = vx_GetU16LE(p + 2);
  m_tree.questionCount = vx_GetU16LE(p + 4);
  m_tree.statesPerUnit = p[6];
  m_tree.kept2 = p[7];
  m_tree.unknownUnit = old ? p[8] : vx_GetU16LE(p + 8);
  m_tree.silenceUnit = old ? p[9] : vx_GetU16LE(p + 10);
  uint8_t* roots = nullptr;
  uint8_t* nodes = nullptr;
  uint32_t rootSize = 0, nodeSize = 0;
  VX_TRY(Fetch(reader, kAcModSecTreeStateCounts, &m_bufs[kBufTreeCounts], &m_tree.stateCountsSize));
  VX_TRY(Fetch(reader, kAcModSecTreeQuestions, &m_bufs[kBufTreeQuestions], &m_tree.questionsSize));
  // The error is held back until the record below owns both buffers; returning at once after a
  // failed nodes fetch would lose the roots.
  Error e = Fetch(reader, kAcModSecTreeRoots, &roots, &rootSize);
  if (!e) e = Fetch(reader, kAcModSecTreeNodes, &nodes, &nodeSize);
  m_tree.stateCounts = m_bufs[kBufTreeCounts];
  m_tree.questions = m_bufs[kBufTreeQuestions];
  m_tree.roots = reinterpret_cast<const int16_t*>(roots);
  m_tree.rootCount = rootSize / 2;
  m_tree.nodes = nodes;
  // Rounds down, so bytes after the last complete node are not counted.
  m_tree.nodeCount = nodeSize / kTreeNodeSize;
  VX_TRY(e);
  return CheckTree();
}

// Roots, question columns and rows, child distances and leaf ids of the
// decision tree, so that every walk stays inside the tables and ends.
Error AcMod::CheckTree() {
  const PhoneticTreeInfo& T = m_tree;
  if (T.stateCounts == nullptr || T.questions == nullptr || T.roots == nullptr || T.nodes == nullptr) {
    // A model without its tree tables loads; the tree operations refuse it.
    return kOk;
  }
  const uint32_t S = T.statesPerUnit;
  // Roots are stored in rows of statesPerUnit entries, one row for each unit, even for units that
  // use fewer states.
  if (uint64_t{T.stateCountsSize} * S > T.rootCount) return Invalid();
  // Questions are rows of questionCount bytes, one for each unit, and the unknown unit's row must
  // be there too: unit 60 with 200 questions needs 61 * 200 = 12200 bytes.
  if ((uint64_t{T.unknownUnit} + 1) * T.questionCount > T.questionsSize) return Invalid();
  for (uint32_t u = 0; u < T.stateCountsSize; ++u) {
    if (T.stateCounts[u] > S) return Invalid();
    for (uint32_t st = 0; st < T.stateCounts[u]; ++st) {
      // Only the states a unit really has are checked; spare entries at the end of a row may hold
      // anything.
      int32_t r = T.roots[u * S + st];
      if (r < 0 || static_cast<uint32_t>(r) >= T.nodeCount) return Invalid();
    }
  }
  const uint32_t tiedEnd = m_lang.phonemeCount + m_lang.stateCount;
  for (uint32_t i = 0; i < T.nodeCount; ++i) {
    const uint8_t* n = T.nodes + i * kTreeNodeSize;
    int8_t kind = static_cast<int8_t>(n[0]);
    // Kinds from -125 upwards are question nodes and must be -1, 0 or 1; the values below that
    // mark nodes without children.
    if (kind >= -125) {
      // Walks read the unit at the asked position from a triphone (a unit
      // and its two neighbours): a position further out would read past it.
      if (kind < -1 || kind > 1) return Invalid();
      if (vx_GetU16LE(n + 2) >= T.questionCount) return Invalid();
      // Child links are forward distances: node 10 with 1 and 4 leads to nodes 11 and 14. Since a
      // distance of 0 is refused, each step raises the index, so a walk has to end before
      // nodeCount.
      if (n[4] == 0 || n[5] == 0 || i + n[4] >= T.nodeCount || i + n[5] >= T.nodeCount) return Invalid();
    } else if (kind == -128 && m_lang.stateCount != 0 && vx_GetU16LE(n + 2) >= tiedEnd) {
      // The leaf's tied-state id must lie below phonemeCount + stateCount. Models with a state
      // count of 0 are exempt from this test.
      return Invalid();
    }
  }
  return kOk;
}

Error AcMod::LoadSymbols(BinBlockStreamReader& reader) {
  BinBlockSection s;
  VX_TRY(OpenDataBlock(reader, kAcModSecSymbolHeader, kAcModSectionVersion, &s));
  VX_TRY(CheckBlockUse(reader, s, kSymbolHeaderSize));
  m_sus.unitCount = vx_GetU16LE(s.data);
  m_sus.ruleCount = vx_GetU16LE(s.data + 2);
  m_sus.symbolWidth = vx_GetU16LE(s.data + 4);
  m_sus.ruleWidth = vx_GetU16LE(s.data + 6);
  VX_TRY(Fetch(reader, kAcModSecRules, &m_ruleBuf, &m_ruleSize));
  VX_TRY(Fetch(reader, kAcModSecSymbols, &m_symbolBuf, &m_symbolSize));
  // A rule takes two fields of ruleWidth bytes, so 40 rules of width 8 need 640 bytes. Width 0 is
  // refused separately, because the product would then be 0 and pass any size.
  if (m_ruleBuf != nullptr &&
      (uint64_t{m_sus.ruleCount} * 2 * m_sus.ruleWidth > m_ruleSize || (m_sus.ruleCount != 0 && m_sus.ruleWidth == 0)))
    return Invalid();
  // Here each unit has a single field of symbolWidth bytes; the width is tested for the same
  // reason as with the rules.
  if (m_symbolBuf != nullptr && (uint64_t{m_sus.unitCount} * m_sus.symbolWidth > m_symbolSize ||
                                 (m_sus.unitCount != 0 && m_sus.symbolWidth == 0)))
    return Invalid();
  m_sus.rules = reinterpret_cast<const char*>(m_ruleBuf);
  m_sus.symbols = reinterpret_cast<const char*>(m_symbolBuf);
  return kOk;
}

Error AcMod::LoadExtraEvent(BinBlockStreamReader& reader) {
  BinBlockSection s;
  VX_TRY(OpenDataBlock(reader, kAcModSecExtraEvent, kAcModSectionVersion, &s));
  // Guards the header reads below, whose words then give the size of the rest.
  if (s.size < kExtraEventHeaderWords * 4) return Invalid();
  for (uint32_t i = 0; i < kExtraEventHeaderWords; ++i) m_extra.w[i] = vx_GetU32LE(s.data + 4 * i);
  // The unit count is rounded up to an even number so that the 32-bit entries after the 16-bit
  // units begin on a multiple of 4: 5 units take 6 places, or 12 bytes.
  uint64_t units = uint64_t{m_extra.w[7]} + (m_extra.w[7] & 1);
  uint64_t entries = uint64_t{m_extra.w[8]} + 5;
  // With 5 units and a word 8 of 10 this gives 12 bytes of units and 15 entries of 4 bytes, 72 in
  // all.
  uint64_t body = units * 2 + entries * 4;
  VX_TRY(CheckBlockUse(reader, s, kExtraEventHeaderWords * 4 + body));
  VX_TRY(m_pAlloc->MallocArray(static_cast<size_t>(body), &m_extraBuf));
  // The body is copied because the section belongs to the reader, which is released after loading.
  std::memcpy(m_extraBuf, s.data + kExtraEventHeaderWords * 4, static_cast<size_t>(body));
  m_extra.data = m_extraBuf;
  m_extra.entries = reinterpret_cast<const uint32_t*>(m_extraBuf + units * 2);
  m_extra.entriesFrom4 = m_extra.entries + 4;
  return kOk;
}

Error AcMod::LoadParams(BinBlockStreamReader& reader) {
  ParamDB& db = m_p2su->BorrowParamDB();
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  VX_TRY(Fetch(reader, kAcModSecParams, &buf, &size));
  if (buf == nullptr) {
    VX_TRY(db.AddPrivateParam(kAcModParamGenericModel, 0, ParameterCheck_NoCheck));
  } else {
    // The stored parameters are decoded into a temporary database first, so that a damaged section
    // fails before the converter's own database is touched.
    ParamDB stored(m_pAlloc);
    Error e = stored.LoadBinaryBuffer(buf, size);
    m_pAlloc->Free(buf);
    VX_TRY(e);
    uint32_t* ids = nullptr;
    uint32_t count = 0;
    VX_TRY(stored.FetchAllParams(&ids, &count));
    for (uint32_t i = 0; i < count && !e; ++i) {
      uint32_t factory = 0, current = 0;
      e = stored.GetFactoryParam(ids[i], &factory);
      if (!e) e = stored.GetParam(ids[i], &current);
      // A stored parameter the converter declares itself takes the stored values.
      if (!e && !db.HasParam(ids[i])) e = db.AddPrivateParam(ids[i], factory, ParameterCheck_NoCheck);
      else if (!e) e = db.SetFactoryParam(ids[i], factory);
      // Set after the factory value, so that a stored current value that differs from it is the
      // one in force.
      if (!e) e = db.SetParam(ids[i], current);
    }
    // The id list came from the temporary database and goes back to it before the error is passed
    // on.
    stored.ReturnAllParams(ids);
    VX_TRY(e);
  }
  // A stored generic-algorithm value wins. Otherwise it starts from flag bit 15, so flags 0x8003
  // give 1 and the first BorrowLangInfo leaves the flags as loaded.
  if (db.HasParam(kAcModParamGenericAlgo)) return kOk;
  return db.AddPrivateParam(kAcModParamGenericAlgo, (m_lang.flags >> 15) & 1u, ParameterCheck_NoCheck);
}

// The silence phoneme's first class's first state's means, when the tables
// lead there; otherwise the adapted means stay zero.
void AcMod::FillDefaultSilenceMeans() {
  const LangInfo& L = m_lang;
  if (m_silenceMeans == nullptr) return;
  // Zeroed first, so each early return below leaves defined means.
  std::memset(m_silenceMeans, 0, L.silenceMeanLength);
  if (L.means == nullptr || L.table1 == nullptr || L.meanOffsets == nullptr) return;
  const uint32_t n1 = L.classCount + L.classMembers + 1;
  const uint32_t n2 = L.phonemeCount + L.phonemeMembers + 1;
  uint32_t s = L.silencePhoneme;
  // The silence phoneme comes straight from the header, so it is tested here before it is used as
  // an index.
  if (s >= n2 || L.table2[s] >= n2) return;
  // Two lookups each: the phoneme's offset leads to its first class, then the class's offset to
  // its first state id. If table2[s] is 60, table2[60] is 7, table1[7] is 300 and table1[300] is
  // 62, then with 50 phonemes the state is 12.
  uint32_t x = L.table2[L.table2[s]];
  if (x >= n1 || L.table1[x] >= n1) return;
  uint32_t y = L.table1[L.table1[x]];
  if (y < L.phonemeCount || y - L.phonemeCount >= L.stateCount) return;
  // Skips the same leading byte as FillBestGaussian, and adds in 64 bits so that the bounds test
  // below cannot be fooled by wrapping.
  uint64_t at = uint64_t{L.meanOffsets[y - L.phonemeCount]} + (L.levelWord > 255 ? 1 : 0);
  if (at + L.silenceMeanLength > L.meansSize) return;
  std::memcpy(m_silenceMeans, L.means + at, L.silenceMeanLength);
}

}  // namespace orvex
