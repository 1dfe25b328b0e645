// The list context stream: loading a list from it and archiving a list
// into it (the layout is in list_context.h).
#include <cstring>

#include "acmod/hmmdict.h"
#include "context/fst/fst_context.h"
#include "context/fst/list_context.h"
#include "fst/formats/fst_factory.h"
#include "fst/minimize/fst_incremental_minimization.h"
#include "grammar/compiler/fst_compiler.h"
#include "grammar/compiler/fst_transcriptions.h"
#include "platform/param/param_db.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

const char* const kBothIdMaps =
    "Buffer cannot contain both sections BINBLOCKLISTCONTEXT_SECTIONID_IDMAP and "
    "BINBLOCKLISTCONTEXT_SECTIONID_IDMAP64";
const char* const kNoIdMap =
    "Buffer contains no section BINBLOCKLISTCONTEXT_SECTIONID_IDMAP or BINBLOCKLISTCONTEXT_SECTIONID_IDMAP64";
const char* const kMissingIdMap =
    "Buffer is missing section BINBLOCKLISTCONTEXT_SECTIONID_IDMAP or section occurs more than once";
const char* const kMissingIdMap64 =
    "Buffer is missing section BINBLOCKLISTCONTEXT_SECTIONID_IDMAP64 or section occurs more than once";
const char* const kMissingTranscriptions =
    "Buffer is missing section BINBLOCKLISTCONTEXT_SECTIONID_TRANSCRIPTIONS or section occurs more than once";
const char* const kNoNetwork =
    "Buffer contains neither section BINBLOCKLISTCONTEXT_SECTIONID_FST nor BINBLOCKLISTCONTEXT_SECTIONID_SYNTAX";
const char* const kMissingFst =
    "Buffer is missing section BINBLOCKFSTCONTEXT_SECTIONID_FST or section occurs more than once";
const char* const kMissingSyntax =
    "Buffer is missing section BINBLOCKLISTCONTEXT_SECTIONID_SYNTAX or section occurs more than once";
const char* const kBothNetworks =
    "Buffer contains both sections BINBLOCKFSTCONTEXT_SECTIONID_FST and BINBLOCKLISTCONTEXT_SECTIONID_SYNTAX";
const char* const kWrongFstBuffer = "Wrong FST buffer";

// The base load reads the user-id table and the HMM dictionary.
constexpr uint32_t kListLoadSkip = kFstLoadSkipParams | kFstLoadSkipFst | kFstLoadSkipIdMap;
// The bits kept in m_kind. The deleted-ids bit shares the stored word, but it is split off into
// m_deletedIds on load and joined again on archive.
constexpr uint32_t kKindMask = kListKindStrings | kListKindUserIdTable;
constexpr uint32_t kClassIncremental = 33;
constexpr uint32_t kClassIncrementalLegacy = 10;
constexpr uint8_t kPadByte = 0xAA;

// Bytes an orthography takes in the id map: its NUL, padded to 4.
uint32_t StoredStringBytes(const char* s) {
  // A null orthography counts as an empty one. Adding 4 before rounding down leaves room for the
  // NUL: a length of 0 or 3 takes 4 bytes, a length of 4 takes 8.
  const uint32_t n = s != nullptr ? static_cast<uint32_t>(std::strlen(s)) : 0;
  return (n + 4) & ~3u;
}

}  // namespace

// Builds the context in two steps: the base load, told to skip parameters, network and id map,
// then Load for the list's own form of those three. An interruption is not an error: the call
// succeeds with *interrupted set, and *out then holds a partly loaded context that the caller
// still has to release.
Error ListContext::Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const BinBlockStreamReader& reader,
                          uint32_t* interrupted, ListContext** out) {
  *out = nullptr;
  *interrupted = 0;
  if (acmod == nullptr) return err_GenerateErrorArg("hAcMod");
  ListContext* ctx = nullptr;
  VX_TRY(OOC_NewObject(mem, &ctx, &mem, &own, acmod));
  Error e = ctx->InitFromStream(reader, nullptr, nullptr, kListLoadSkip, interrupted);
  if (!e && !*interrupted) e = ctx->Load(reader, interrupted);
  if (e) {
    ctx->DecRefCount();
    return e;
  }
  *out = ctx;
  return kOk;
}

// The order of the steps matters. The parameters come first because LoadIdMap needs the stored
// user-id range and LoadNetwork passes the stored level to CommitLevel. After each interruptible
// step the flag is tested, and the load stops there with kOk.
Error ListContext::Load(const BinBlockStreamReader& reader, uint32_t* interrupted) {
  if (reader.GetBlockType() != kListContextStream) return err_GenerateErrorData("Wrong Buffer Type");
  if (!BinBlockStreamReader_IsVersionAccepted(reader.GetVersion(), kListContextVersion))
    return err_GenerateErrorVersion(kListContextVersion, reader.GetVersion());
  const PhoneticTreeInfo* tree = BorrowIAcMod()->BorrowPhoneticTreeInfo();
  if (tree == nullptr) return err_GenerateErrorData("The acoustic model has no phonetic tree");
  m_boundary = tree->unknownUnit;
  ParamDB* db = BorrowParamDB();
  // Both parameters are declared with a value of 0 and a check before the stored parameters are
  // read, so the GetParam calls that follow find them even when the stream holds no value for
  // them.
  VX_TRY(db->AddPublicParam(kListParamOptimize, 0, [](uint32_t v) { return v <= kListCtxMaxOptimize; }));
  VX_TRY(db->AddPublicParam(kListParamUserIdRange, 0, ParameterCheck_Positive));
  VX_TRY(LoadParamDBInterruptible(reader, BINBLOCKCONTEXT_SECTIONID_PARAMS, kContextSectionVersion, interrupted));
  if (*interrupted) return kOk;
  uint32_t level = 0;
  VX_TRY(db->GetParam(kListParamOptimize, &level));
  if (level > kListCtxMaxOptimize) return err_GenerateErrorData("Stored optimization level out of range");
  m_committedLevel = level;
  VX_TRY(LoadIdMap(reader, interrupted));
  if (*interrupted) return kOk;
  if (reader.HasSection(BINBLOCKLISTCONTEXT_SECTIONID_TRANSCRIPTIONS)) {
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    VX_TRY(reader.FetchSection(Own(), BINBLOCKLISTCONTEXT_SECTIONID_TRANSCRIPTIONS, 0, kFstContextSectionVersion,
                               &buffer, &size, interrupted));
    if (*interrupted) return kOk;
    if (buffer == nullptr || size == 0) {
      Own().Free(buffer);
      return err_GenerateErrorData(kMissingTranscriptions);
    }
    // The buffer is freed on success as well as on failure, so the store must not keep pointers
    // into it. The error is tested only after the free, or a failure would leak the buffer.
    Error e = FSTTranscriptions2::CreateFromBuffer(Own(), Own(), buffer, size, &m_store);
    Own().Free(buffer);
    VX_TRY(e);
  } else {
    // A missing section is normal: ArchiveSyntax leaves it out when the store has no entries. An
    // empty store is made instead, because ArchiveSyntax uses m_store without a null test.
    VX_TRY(FSTTranscriptions2::Create(Own(), Own(), &m_store));
  }
  VX_TRY(LoadNetwork(reader, interrupted));
  if (*interrupted) return kOk;
  if (ParamIsSet(VX_FSTCTXPARAM_ON_DEMAND) && ParamIsSet(VX_FSTCTXPARAM_PREFETCH)) VX_TRY(UpdateCache(1));
  return kOk;
}

// The section that is present decides the id width, and the stored user-id range must agree with
// it. With a 32-bit map, a range of 0 or 20 is taken as 32 and one of 40 is refused; with a 64-bit
// map, 32 is refused and 33 accepted. ArchiveIdMapSection picks its section by the same limit.
Error ListContext::LoadIdMap(const BinBlockStreamReader& reader, uint32_t* interrupted) {
  const bool narrow = reader.HasSection(BINBLOCKLISTCONTEXT_SECTIONID_IDMAP);
  const bool wide = reader.HasSection(BINBLOCKLISTCONTEXT_SECTIONID_IDMAP64);
  if (narrow && wide) return err_GenerateErrorData(kBothIdMaps);
  if (!narrow && !wide) return err_GenerateErrorData(kNoIdMap);
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  VX_TRY(reader.FetchSection(Own(), wide ? BINBLOCKLISTCONTEXT_SECTIONID_IDMAP64 : BINBLOCKLISTCONTEXT_SECTIONID_IDMAP,
                             0, kListContextVersion, &buffer, &size, interrupted));
  if (*interrupted) return kOk;
  if (buffer == nullptr || size == 0) {
    Own().Free(buffer);
    return err_GenerateErrorData(wide ? kMissingIdMap64 : kMissingIdMap);
  }
  Error e = ParseIdMap(buffer, size, wide);
  Own().Free(buffer);
  VX_TRY(e);
  uint32_t range = 0;
  VX_TRY(BorrowParamDB()->GetParam(kListParamUserIdRange, &range));
  if (!wide) {
    if (range > 32) return err_GenerateErrorData("A list with 32-bit user ids has a user-id range above 32");
    range = 32;
  } else if (range <= 32) {
    return err_GenerateErrorData("A list with 64-bit user ids needs a user-id range above 32");
  }
  return DeclareRange(range);
}

// Every count and length is checked against the section before it is used.
Error ListContext::ParseIdMap(const uint8_t* data, uint32_t size, bool wide) {
  if (size < 12) return err_GenerateErrorData("Id map section too short");
  const uint32_t n = vx_GetU32LE(data);
  const uint32_t buckets = vx_GetU32LE(data + 4);
  const uint32_t kind = vx_GetU32LE(data + 8);
  if ((kind & ~(kKindMask | kListKindDeletedIds)) != 0) return err_GenerateErrorData("Id map has an unknown kind");
  if (n != 0 && buckets == 0) return err_GenerateErrorData("Id map has entries but no buckets");
  const uint32_t fixed = wide ? 8 : 4;
  // Each entry takes at least fixed + 4 bytes, so n is bounded by the size.
  if (n > (size - 12) / (fixed + 4)) return err_GenerateErrorData("Id map entry count exceeds the section");
  // The table only grows to 2B + 1 once more than 2B entries exist.
  if (buckets > 2 * n + 13) return err_GenerateErrorData("Id map bucket count out of range");
  m_kind = kind & kKindMask;
  m_deletedIds = (kind & kListKindDeletedIds) != 0;
  // The array is not cleared, so the loop sets each entry's fields before it counts the entry.
  // Room for at least 8 entries is taken, even for an empty map.
  VX_TRY(Own().MallocArray(n < 8 ? 8 : n, &m_entries));
  m_entryCapacity = n < 8 ? 8 : n;
  uint32_t pos = 12;
  for (uint32_t i = 0; i < n; ++i) {
    if (size - pos < fixed + 4) return err_GenerateErrorData("Id map entry exceeds the section");
    Entry& e = m_entries[i];
    e.orthography = nullptr;
    e.next = -1;
    e.low = vx_GetU32LE(data + pos);
    // A 32-bit id gets a zero high word. kNoUserId is widened to both words instead, since with a
    // zero high word it would look like an ordinary wide id.
    e.high = wide ? vx_GetU32LE(data + pos + 4) : (e.low == kNoUserId ? kNoUserId : 0);
    pos += fixed;
    const uint8_t* s = data + pos;
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(s, 0, size - pos));
    if (end == nullptr) return err_GenerateErrorData("Id map orthography exceeds the section");
    const uint32_t len = static_cast<uint32_t>(end - s);
    const uint32_t stored = (len + 4) & ~3u;
    // The padding of the last entry has to be present too. With 5 bytes left, 4 letters and their
    // NUL fit, but the 8 stored bytes do not. This check also keeps pos from passing size, so size
    // - pos cannot wrap.
    if (stored > size - pos) return err_GenerateErrorData("Id map orthography exceeds the section");
    // Counted after the fields are set but before the string is allocated, so the count covers
    // initialized entries only, whichever step fails.
    m_entryCount = i + 1;
    // An empty orthography stays null. The archive writes null and empty alike, as one NUL with
    // padding.
    if (len != 0) {
      VX_TRY(Own().MallocArray(len + 1, &e.orthography));
      std::memcpy(e.orthography, s, len + 1);
    }
    pos += stored;
  }
  // The chains are not stored. The table is set up with the stored bucket count, or with 13 when
  // an empty map gives none, and ChainAll then links the entries read above.
  VX_TRY(ResetBuckets(buckets == 0 ? 13 : buckets));
  ChainAll();
  return kOk;
}

// Loads either a compiled network or a word syntax. The compiled one is installed directly and
// sets neither m_wordFst nor m_wordSyntax, which is how Archive later knows to write a compiled
// network. A word syntax gets a compiler beside it and is then committed at the stored level.
Error ListContext::LoadNetwork(const BinBlockStreamReader& reader, uint32_t* interrupted) {
  const bool syntax = reader.HasSection(BINBLOCKLISTCONTEXT_SECTIONID_SYNTAX);
  const bool fst = reader.HasSection(BINBLOCKLISTCONTEXT_SECTIONID_FST);
  if (!syntax && !fst) return err_GenerateErrorData(kNoNetwork);
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  if (!syntax) {
    VX_TRY(reader.FetchSection(Own(), BINBLOCKLISTCONTEXT_SECTIONID_FST, 0, kFstContextSectionVersion, &buffer, &size,
                               interrupted));
    if (*interrupted) return kOk;
    if (buffer == nullptr || size == 0) {
      Own().Free(buffer);
      return err_GenerateErrorData(kMissingFst);
    }
    FST* net = nullptr;
    Error e = FSTCreateFromBuffer(Own(), BorrowStatePool(), size, buffer, &Own(), &net);
    // On success the buffer stays with the network, which was given the allocator for it, so it is
    // freed here only on failure.
    if (e) Own().Free(buffer);
    VX_TRY(e);
    e = SetFst(net);
    // The local reference is dropped before the error is tested, so that a failing SetFst does not
    // leak the network.
    net->DecRefCount();
    VX_TRY(e);
    SetListState(kListCtxStateCompiled);
    return kOk;
  }
  VX_TRY(reader.FetchSection(Own(), BINBLOCKLISTCONTEXT_SECTIONID_SYNTAX, 0, kFstContextSectionVersion, &buffer, &size,
                             interrupted));
  if (*interrupted) return kOk;
  if (buffer == nullptr || size == 0) {
    Own().Free(buffer);
    return err_GenerateErrorData(kMissingSyntax);
  }
  if (fst) {
    Own().Free(buffer);
    return err_GenerateErrorData(kBothNetworks);
  }
  if (size < FSTHeaderSize || std::memcmp(buffer, "QFST", 4) != 0 || vx_GetU32LE(buffer + 4) > 6) {
    Own().Free(buffer);
    return err_GenerateErrorData(kWrongFstBuffer);
  }
  const uint32_t cls = vx_GetU32LE(buffer + 8);
  FST* grammar = nullptr;
  // Two class values select the incremental form. Its loader leaves the buffer to be freed here on
  // either outcome, while FSTCreateFromBuffer in the other branch keeps it on success.
  if (cls == kClassIncremental || cls == kClassIncrementalLegacy) {
    Error e = FSTIncrementalMinimization::CreateFromBuffer(Own(), Own(), BorrowStatePool(), buffer, size, &m_wordFst);
    Own().Free(buffer);
    VX_TRY(e);
    grammar = m_wordFst;
  } else {
    Error e = FSTCreateFromBuffer(Own(), BorrowStatePool(), size, buffer, &Own(), &m_wordSyntax);
    if (e) Own().Free(buffer);
    VX_TRY(e);
    grammar = m_wordSyntax;
  }
  VX_TRY(MakeCompiler(grammar));
  // This section is optional, as ArchiveSyntax writes it only when there is a compiler. It is read
  // after MakeCompiler because its content goes into m_compiler.
  if (reader.HasSection(BINBLOCKLISTCONTEXT_SECTIONID_COMPILER)) {
    VX_TRY(reader.FetchSection(Own(), BINBLOCKLISTCONTEXT_SECTIONID_COMPILER, 0, kListContextVersion, &buffer, &size,
                               interrupted));
    if (*interrupted) return kOk;
    Error e = buffer != nullptr ? m_compiler->ReadMaxStateIdFromBuffer(buffer, size) : kOk;
    Own().Free(buffer);
    VX_TRY(e);
  }
  return CommitLevel(m_committedLevel);
}

// ------------------------------------------------------------ archive

bool ListContext::IsReadyToArchive() {
  // A connected list counts as ready only while its archivable flag is set; the two states tested
  // first need no flag.
  const uint32_t s = GetState();
  if (s == kListCtxStateCommitted0 || s == kListCtxStateCompiled) return true;
  return s == kListCtxStateConnected && ParamIsSet(VX_FSTCTXPARAM_ARCHIVABLE);
}

Error ListContext::ArchiveIdMapSection(BinBlockStreamWriter& writer) {
  const bool wide = m_range > 32;
  const uint32_t fixed = wide ? 8 : 4;
  // Summed in 64 bits so that a huge list is refused below and does not wrap to a small
  // allocation. With 32-bit ids, one entry of 3 letters gives 12 + 4 + 4 = 20 bytes.
  uint64_t total = 12;
  for (uint32_t i = 0; i < m_entryCount; ++i) total += fixed + StoredStringBytes(m_entries[i].orthography);
  if (total > UINT32_MAX) return err_GenerateErrorLimit("Id map too large");
  uint8_t* buffer = nullptr;
  VX_TRY(Own().MallocArray(static_cast<size_t>(total), &buffer));
  vx_PutU32LE(buffer, m_entryCount);
  vx_PutU32LE(buffer + 4, m_bucketCount);
  vx_PutU32LE(buffer + 8, m_kind | (m_deletedIds ? kListKindDeletedIds : 0));
  uint8_t* p = buffer + 12;
  for (uint32_t i = 0; i < m_entryCount; ++i) {
    const Entry& e = m_entries[i];
    vx_PutU32LE(p, e.low);
    if (wide) vx_PutU32LE(p + 4, e.high);
    p += fixed;
    const uint32_t len = e.orthography != nullptr ? static_cast<uint32_t>(std::strlen(e.orthography)) : 0;
    const uint32_t stored = StoredStringBytes(e.orthography);
    if (len != 0) std::memcpy(p, e.orthography, len);
    p[len] = 0;
    for (uint32_t k = len + 1; k < stored; ++k) p[k] = kPadByte;
    p += stored;
  }
  Error e = ArchiveBuffer(writer, wide ? BINBLOCKLISTCONTEXT_SECTIONID_IDMAP64 : BINBLOCKLISTCONTEXT_SECTIONID_IDMAP,
                          kListContextVersion, buffer, static_cast<uint32_t>(total));
  Own().Free(buffer);
  return e;
}

Error ListContext::ArchiveSyntax(BinBlockStreamWriter& writer) {
  if (m_store->EntryCount() != 0) {
    uint8_t* trns = nullptr;
    uint32_t size = 0;
    VX_TRY(m_store->FetchBuffer(&trns, &size));
    Error e = ArchiveBuffer(writer, BINBLOCKLISTCONTEXT_SECTIONID_TRANSCRIPTIONS, kListContextVersion, trns, size);
    // The store allocated this buffer from its own heap, so it goes back there and not to Own().
    m_store->Heap().Free(trns);
    VX_TRY(e);
  }
  FST* syntax = m_wordFst != nullptr ? static_cast<FST*>(m_wordFst) : m_wordSyntax;
  uint32_t size = 0;
  // The first call, with a null buffer, only asks for the size; the second writes. DumpMaxStateId
  // below is used in the same way.
  VX_TRY(syntax->FillBuffer(nullptr, &size));
  uint8_t* buffer = nullptr;
  VX_TRY(Own().MallocArray(size, &buffer));
  Error e = syntax->FillBuffer(buffer, &size);
  if (!e) e = ArchiveBuffer(writer, BINBLOCKLISTCONTEXT_SECTIONID_SYNTAX, kListContextVersion, buffer, size);
  Own().Free(buffer);
  VX_TRY(e);
  if (m_compiler == nullptr) return kOk;
  VX_TRY(m_compiler->DumpMaxStateId(nullptr, &size));
  VX_TRY(Own().MallocArray(size, &buffer));
  e = m_compiler->DumpMaxStateId(buffer, &size);
  if (!e) e = ArchiveBuffer(writer, BINBLOCKLISTCONTEXT_SECTIONID_COMPILER, kListContextVersion, buffer, size);
  Own().Free(buffer);
  return e;
}

Error ListContext::Archive(BinBlockStreamWriter& writer) {
  if (!writer.HasBlockType())
    VX_TRY(writer.SetBlockType(kListContextStream, kListContextVersion, kListContextArchiveSections));
  // Tested while the archivable flag is still in place, since a connected list would not be ready
  // without it.
  if (!IsReadyToArchive()) return err_GenerateErrorState(GetState());
  ParamDB* db = BorrowParamDB();
  uint32_t guest = 0;
  const bool hadGuestFlag = db->HasParam(VX_FSTCTXPARAM_ARCHIVABLE);
  // The flag is taken out before the parameters are archived, so that it does not end up in the
  // stream. From here on the steps are chained on e and do not return early, because the end of
  // the method has to put a non-zero flag back.
  if (hadGuestFlag) {
    VX_TRY(db->GetParam(VX_FSTCTXPARAM_ARCHIVABLE, &guest));
    VX_TRY(db->RemoveParam(VX_FSTCTXPARAM_ARCHIVABLE));
  }
  Error e = ArchiveDependencies(writer);
  if (!e) e = ArchiveHmmDict(writer);
  if (!e) e = ArchiveParamDB(writer, BINBLOCKCONTEXT_SECTIONID_PARAMS, kContextSectionVersion);
  if (!e && m_entryCount != 0) e = ArchiveIdMapSection(writer);
  // One kind of network section is written, never both, as LoadNetwork refuses a stream that holds
  // the two.
  if (!e) e = m_wordFst == nullptr && m_wordSyntax == nullptr ? ArchiveFst(writer) : ArchiveSyntax(writer);
  if (!e) e = writer.Sync();
  if (hadGuestFlag && guest != 0)
    err_KeepFirst(e, db->AddPrivateParam(VX_FSTCTXPARAM_ARCHIVABLE, 1, ParameterCheck_Boolean));
  return e;
}

}  // namespace orvex
