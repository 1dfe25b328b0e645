// ListContext: the editable word list. Its search network is a list of
// alternatives, each a sequence of terminals (orthography, user id,
// transcriptions). The application adds and removes alternatives while the
// list is not in use and makes the changes searchable with Commit, whose
// optimisation level chooses the form that is searched:
//   level 0  the grammar compiler over the editable word FST (still editable);
//   level 1  the compiler over the minimised list in field-syntax form;
//   level 2  the expanded HMM-level network, minimised, as packed2;
//   level 3  the same as packed3.
// Levels 1 to 3 end editing for good.
//
// Words live in an id map of the list's own (a hash chain per bucket over
// orthography and user id; a word id is the index of its entry; entry 0 is
// reserved), their transcriptions in a transcription store shared with the
// compiler, and the alternatives in an incrementally minimised word FST
// whose arcs carry transcription-set ids in and word ids out.
//
// Stored form: a list context stream (block type kListContextStream) whose
// id-map section is, little-endian: u32 entry count N, u32 bucket count B,
// u32 kind word (bits 0-1 the kind, bit 30 once alternatives were removed),
// then N entries: u32 user id low word (and, in the 64-bit section, u32
// high word), the orthography with its NUL padded with 0xAA to 4 bytes.
#ifndef ORVEX_CONTEXT_FST_LIST_CONTEXT_H
#define ORVEX_CONTEXT_FST_LIST_CONTEXT_H

#include <cstdint>

#include "acmod/engine_trans.h"
#include "component/audio_type_archive.h"
#include "context/fst/base_fst_context.h"

namespace orvex {

class FSTCompiler;
class FSTIncrementalMinimization;
class FSTTranscriptions2;

constexpr uint32_t VX_IID_ILISTCTX = 0x3561810Du;

// States of a list.
constexpr uint32_t kListCtxStateUncommitted = 0x350747E5u;
constexpr uint32_t kListCtxStateCommitted0 = 0x3513B79Cu;
constexpr uint32_t kListCtxStateCompiled = 0x35F2129Bu;
constexpr uint32_t kListCtxStateLoaded = 0x3513E3D8u;
constexpr uint32_t kListCtxStateConnected = 0x3513CBA9u;

// Parameters of a list.
constexpr uint32_t kListParamOptimize = 0x355FFB25u;
constexpr uint32_t kListParamUserIdRange = 0x46BB7AD1u;
constexpr uint32_t kListCtxMaxOptimize = 3;

// Kind bits of a list.
constexpr uint32_t kListKindStrings = 1;
constexpr uint32_t kListKindUserIdTable = 2;
constexpr uint32_t kListKindDeletedIds = 0x40000000u;

// Stream of a list.
constexpr uint32_t kListContextVersion = 0x10000u;
constexpr uint32_t kListContextArchiveSections = 10;
constexpr uint32_t BINBLOCKLISTCONTEXT_SECTIONID_IDMAP = 0x3A892AF8u;
constexpr uint32_t BINBLOCKLISTCONTEXT_SECTIONID_IDMAP64 = 0x4629F686u;
constexpr uint32_t BINBLOCKLISTCONTEXT_SECTIONID_TRANSCRIPTIONS = 0x3A974920u;
constexpr uint32_t BINBLOCKLISTCONTEXT_SECTIONID_SYNTAX = 0x35D763BBu;
constexpr uint32_t BINBLOCKLISTCONTEXT_SECTIONID_FST = 0x14EEB051u;
constexpr uint32_t BINBLOCKLISTCONTEXT_SECTIONID_COMPILER = 0x57BA4208u;

// The reserved entry 0 of every list.
extern const char* const kListReservedWord;

// A user id as the list's functions hand them out: high word, then low.
struct ListUserId {
  uint32_t high;
  uint32_t low;
};

class IListCtx {
 public:
  // Adds one alternative; terminal problems come back in *status (no error).
  virtual Error AddTermSeq(const VX_GRM_TERMINAL* terminals, uint32_t count, EngineTransStatus* status) = 0;
  virtual Error Commit() = 0;
  // Removes the alternatives whose i-th word is a candidate of terminal i;
  // mode 0 matches whole alternatives, any other mode infixes.
  virtual Error RemoveAlternative(const VX_GRM_TERMINAL* terminals, uint32_t count, uint32_t mode,
                                  uint32_t* matched) = 0;
  virtual uint32_t HasUserID(uint32_t high, uint32_t low) = 0;
  virtual Error FetchUserIDs(ListUserId** ids, uint32_t* count) = 0;
  virtual Error ReturnUserIDs(ListUserId* ids) = 0;

 protected:
  ~IListCtx() = default;
};

class ListContext : public BaseFstContext, public IArchivable, public IListCtx {
 public:
  ListContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod);
  ~ListContext() override;

  // An empty list of that kind (bit 0 strings, bit 1 a user-id table) with
  // user ids of range bits.
  static Error CreateEmpty(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, uint32_t kind, uint32_t range,
                           ListContext** out);
  // A list read from a list context stream. After an interruption the list
  // is handed out with *interrupted set (the caller releases it).
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const BinBlockStreamReader& reader,
                      uint32_t* interrupted, ListContext** out);

  Error CanDestroy() override;
  Error QueryInterface(uint32_t iid, void** out) override;

  // ---- IContext
  bool HasStrings() override { return (m_kind & kListKindStrings) != 0; }
  bool HasUserIDTable() override { return (m_kind & kListKindUserIdTable) != 0; }
  bool HasUserIDs() override { return m_kind != kListKindStrings; }
  uint32_t GetNbrStrings() override { return HasStrings() ? m_entryCount : 0; }
  Error FetchString(uint32_t id, const char** text) override;
  Error ReturnString(const char*) override { return kOk; }
  Error GetUserID(uint32_t id, uint32_t* high, uint32_t* low) override;
  bool IsLoaded() override { return GetState() == kListCtxStateLoaded; }
  Error NotifyLoaded(IRecognizer* rec) override;
  // Not committed, or changed since the commit: no recognizer takes it.
  const char* GetLoadRefusal() override;
  Error NotifyUnloaded(IRecognizer* rec) override;
  Error SetParam(uint32_t id, uint32_t value) override;
  bool IsParamValueValid(uint32_t id, uint32_t value) override;

  // ---- IGuestCtx
  Error NotifyConnected() override;
  Error NotifyDisconnected() override;
  uint32_t GetNbrIDs() override { return HasUserIDTable() ? m_entryCount : 0; }
  uint32_t GetCacheSize() override;

  // ---- IListCtx
  Error AddTermSeq(const VX_GRM_TERMINAL* terminals, uint32_t count, EngineTransStatus* status) override;
  Error Commit() override;
  Error RemoveAlternative(const VX_GRM_TERMINAL* terminals, uint32_t count, uint32_t mode,
                          uint32_t* matched) override;
  uint32_t HasUserID(uint32_t high, uint32_t low) override;
  Error FetchUserIDs(ListUserId** ids, uint32_t* count) override;
  Error ReturnUserIDs(ListUserId* ids) override;

  // ---- IArchivable
  Error Archive(BinBlockStreamWriter& writer) override;
  bool IsReadyToArchive() override;

  bool HasDeletedIDs() const { return m_deletedIds; }
  uint32_t EntryCount() const { return m_entryCount; }
  uint32_t BucketCount() const { return m_bucketCount; }
  uint32_t CommittedLevel() const { return m_committedLevel; }
  uint32_t UserIdRange() const { return m_range; }
  FSTIncrementalMinimization* BorrowWordFst() const { return m_wordFst; }
  FSTTranscriptions2* BorrowStore() const { return m_store; }

 protected:
  Error InternalCleanup() override;

 private:
  struct Entry {
    int32_t next;
    char* orthography;
    uint32_t high;
    uint32_t low;
  };

  Error InitEmpty(uint32_t kind, uint32_t range);
  Error Load(const BinBlockStreamReader& reader, uint32_t* interrupted);
  Error LoadIdMap(const BinBlockStreamReader& reader, uint32_t* interrupted);
  Error ParseIdMap(const uint8_t* data, uint32_t size, bool wide);
  Error LoadNetwork(const BinBlockStreamReader& reader, uint32_t* interrupted);
  Error DeclareRange(uint32_t range);
  Error MakeCompiler(FST* grammar);
  uint32_t OptionWord();

  // Id map.
  uint32_t Hash(const char* orthography, uint32_t high, uint32_t low) const;
  int32_t FindEntry(const char* orthography, uint32_t high, uint32_t low) const;
  Error AppendEntry(const char* orthography, uint32_t high, uint32_t low, uint32_t* index);
  Error ResetBuckets(uint32_t count);
  void ChainAll();
  static bool SameEntry(const Entry& e, const char* orthography, uint32_t high, uint32_t low);

  // Adding.
  Error AddTerminalTranscriptions(uint32_t word, const VX_TRANSCRIPTION* const* engine, int32_t* set);
  Error AddTranscription(uint32_t word, const VX_TRANSCRIPTION& t, int32_t* set);
  uint32_t OutputLabel(uint32_t word) const;
  void ReleaseSets(uint32_t* labels);

  Error CommitLevel(uint32_t level);
  Error CollectGarbage();
  Error ArchiveSyntax(BinBlockStreamWriter& writer);
  Error ArchiveIdMapSection(BinBlockStreamWriter& writer);
  Error MarkUsedWords(FST* fst, uint8_t* used, const uint32_t* byLow);
  void MarkLabel(int32_t label, uint8_t* used, const uint32_t* byLow) const;
  void SetListState(uint32_t state) { SetContextState(state); }
  uint32_t StateAfterUse() const;

  uint32_t m_kind = 0;
  uint32_t m_range = 32;
  FSTIncrementalMinimization* m_wordFst = nullptr;
  uint32_t m_committedLevel = 0;
  bool m_committedOnce = false;  // a commit went through (edits since make the list uncommitted again)
  uint16_t m_boundary = 0;
  FSTCompiler* m_compiler = nullptr;
  FSTTranscriptions2* m_store = nullptr;
  int32_t* m_buckets = nullptr;
  uint32_t m_bucketCapacity = 0;
  uint32_t m_bucketCount = 0;
  Entry* m_entries = nullptr;
  uint32_t m_entryCapacity = 0;
  uint32_t m_entryCount = 0;
  bool m_deletedIds = false;
  FST* m_wordSyntax = nullptr;
};

}  // namespace orvex

#endif
