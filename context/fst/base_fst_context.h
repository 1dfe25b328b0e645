// BaseFstContext: the base of the recognition contexts whose search network
// is a finite-state transducer. Besides what every Context has it holds:
//   - the HMM dictionary of the network's HMM labels (owned or lent);
//   - the search FST: a stored compiled FST, read whole or on demand; or a
//     word-level syntax FST with its transcription table, compiled into a
//     search FST when one is asked for;
//   - an optional state cache over the FST the decoder searches, and one
//     state pool shared by every FST the context makes;
//   - the user-id table or the context id mapper, the N-best result of a
//     previous pass and a computed accuracy.
// It answers ICtxFst (the decoder's view), IGuestCtx and IState. This file
// also holds the layout of the FST context streams and the creation of an
// FST-kind context from a stream by its block type.
#ifndef ORVEX_CONTEXT_FST_BASE_FST_CONTEXT_H
#define ORVEX_CONTEXT_FST_BASE_FST_CONTEXT_H

#include <cstdint>

#include "audio/chain.h"
#include "context/context.h"
#include "context/context_params.h"
#include "context/fst/ictx_fst.h"
#include "context/id_mapper.h"

namespace orvex {

class ExtInfo;
class FSTCache;
class FSTStatePool;
class FSTTranscriptions;
class RandomReader;

// Block types of the FST-kind context streams.
constexpr uint32_t kFstContextStream20 = 0x35D6283Cu;  // FST context 2.0
constexpr uint32_t kFstContextStream21 = 0x3506F4C8u;  // FST context 2.1
constexpr uint32_t kListContextStream = 0x35CC4CDCu;
constexpr uint32_t kCbMatcherContextStream = 0x3B9E822Au;
constexpr uint32_t kFstContextVersion20 = 0x20000u;
constexpr uint32_t kFstContextVersion21 = 0x20100u;
constexpr uint32_t kFstContextSectionVersion = 0x10000u;

// Sections of the FST context streams (the common ones are context.h's).
constexpr uint32_t BINBLOCKFSTCONTEXT_SECTIONID_USERIDS = 0x19C819CBu;
constexpr uint32_t BINBLOCKFSTCONTEXT_SECTIONID_HMMDICT = 0x14EEB047u;
constexpr uint32_t BINBLOCKFSTCONTEXT_SECTIONID_EXTINFO = 0x357969FEu;
constexpr uint32_t BINBLOCKFSTCONTEXT_SECTIONID_FIELDINFO = 0x3506F7D6u;
constexpr uint32_t BINBLOCKFSTCONTEXT_SECTIONID_FST = 0x14EEB051u;
constexpr uint32_t BINBLOCKFSTCONTEXT_SECTIONID_FSTSYNTAX = 0x35D763BBu;
constexpr uint32_t BINBLOCKFSTCONTEXT_SECTIONID_TRANSCRIPTIONS = 0x3A974920u;
constexpr uint32_t BINBLOCKFSTCONTEXT_SECTIONID_SLOTARCHIVE = 0x490D4B18u;
constexpr uint32_t BINBLOCKFSTCONTEXT_SECTIONID_MERGEARCHIVE = 0x5F0ABE34u;
constexpr uint32_t BINBLOCKFSTCONTEXT_SECTIONID_IDMAP = 0x487A9106u;

// Parameters of the FST-kind contexts.
constexpr uint32_t VX_FSTCTXPARAM_STORED = 0x404D0C53u;
constexpr uint32_t VX_FSTCTXPARAM_OWN_CACHE = 0x28099A25u;
constexpr uint32_t VX_FSTCTXPARAM_SEARCH_A = 0x1806ADE3u;
constexpr uint32_t VX_FSTCTXPARAM_CACHE_ON_DEMAND = 0x2A455FD9u;
constexpr uint32_t VX_FSTCTXPARAM_ON_DEMAND = 0x2A455FDAu;
constexpr uint32_t VX_FSTCTXPARAM_PREFETCH = 0x59385170u;
constexpr uint32_t VX_FSTCTXPARAM_GRAMMAR_WEIGHT = 0x30879623u;
constexpr uint32_t VX_FSTCTXPARAM_SEARCH_B = 0x2DDC8DF5u;
constexpr uint32_t VX_FSTCTXPARAM_WORD_PENALTY_OVERRIDE = 0x4115E79Cu;
constexpr uint32_t VX_FSTCTXPARAM_IDMAP_ON_DEMAND = 0x48FEB59Du;
constexpr uint32_t kFstWordPenaltyUnset = 0x0FFFFFFFu;

// Skip flags of the base load: steps a derived class takes over.
constexpr uint32_t kFstLoadSkipUserIds = 0x01;
constexpr uint32_t kFstLoadSkipHmmDict = 0x02;
constexpr uint32_t kFstLoadSkipParams = 0x04;
constexpr uint32_t kFstLoadSkipFst = 0x08;
constexpr uint32_t kFstLoadSkipIdMap = 0x10;

constexpr uint32_t kFstStatePoolFree = 50;
constexpr uint32_t kFstHmmDictGrowth = 200;

class BaseFstContext : public Context, public ICtxFst, public IGuestCtx, public IState {
 public:
  BaseFstContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod, uint32_t state);
  ~BaseFstContext() override;

  // The FST-kind context a stream's block type names, handed out with one
  // reference. After an interrupted load the context is still handed out
  // with *interrupted set: the caller releases it (once).
  static Error CreateFromStreamInterruptible(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod,
                                             const BinBlockStreamReader& reader, uint32_t* interrupted,
                                             BaseFstContext** out);
  static Error CreateFromStreamInterruptibleStringPool(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod,
                                                       const BinBlockStreamReader& reader,
                                                       const VX_STRINGPOOL_INTERFACE* pool, void* instance,
                                                       uint32_t* interrupted, BaseFstContext** out);
  static bool IsValidStreamType(const BinBlockStreamReader& reader);

  // ---- object
  Error QueryInterface(uint32_t iid, void** out) override;

  // ---- IContext
  uint32_t GetDpId() override { return VX_DPID_FST; }
  void* GetDpInterface() override { return static_cast<ICtxFst*>(this); }
  bool IsLoaded() override { return false; }
  bool HasStrings() override;
  uint32_t GetNbrStrings() override;
  Error FetchString(uint32_t id, const char** text) override;
  Error ReturnString(const char* text) override;
  bool HasUserIDTable() override;
  bool HasUserIDs() override;
  bool IsBackwardContext() override;
  Error GetUserID(uint32_t id, uint32_t* high, uint32_t* low) override;

  // ---- computed parameters: accuracy and word penalty
  Error Compute(uint32_t id, uint32_t* value) override;

  // ---- ICtxFst
  hmmdict* BorrowHmmDict() override { return m_hmmdict; }
  FST* BorrowAndResetFst(Error* error) override;
  Error SetNBestResult(INBestResult* result) override;
  INBestResult* BorrowNBestResult() override;
  IEINameInfo* BorrowEINameInfo() override { return nullptr; }
  Error HasStartRule(uint32_t* flag) override {
    *flag = 0;
    return kOk;
  }
  IExtInfo* BorrowIExtInfo() override { return nullptr; }

  // ---- IGuestCtx
  Error NotifyConnected() override { return kOk; }
  Error NotifyDisconnected() override { return kOk; }
  IContext* CastToIContext() override { return this; }
  ICtxFst* CastToICtxFst() override { return this; }
  uint32_t GetNbrIDs() override;
  uint32_t GetNbrStringsOfGuest() override { return GetNbrStrings(); }
  uint32_t GetMaxRuleID() override { return 1; }
  FST* BorrowAndResetEmbeddableFst(Error* error) override;
  uint32_t GetCacheSize() override;

  // ---- IState
  uint32_t GetState() override { return m_state; }

  // ---- for derived classes and second-pass builders
  Error SetFst(FST* fst);
  void SetHmmDict(hmmdict* dict, bool owns);
  void SetComputedAccuracy(uint32_t value) { m_accuracy = value; }
  void SetUserIdTable(ModifiableID2IDMap* map);
  FST* BorrowSearchFst() const { return m_fst; }
  FST* BorrowSyntaxFst() const { return m_syntax; }
  FSTTranscriptions* BorrowTranscriptions() const { return m_transcriptions; }
  FSTCache* BorrowCache() const { return m_cache; }
  FSTStatePool* BorrowStatePool() const { return m_pool; }
  ContextIdMapper* BorrowIdMapper() const { return m_mapper; }
  ModifiableID2IDMap* BorrowUserIdTable() const { return m_userIds; }
  // Whether a parameter exists with a non-zero value.
  bool ParamIsSet(uint32_t id);
  // A grammar compiler over syntax and table into *fst (for the chain's
  // syntax-to-search member).
  Error CompileSyntax(FST* syntax, FSTTranscriptions* table, FST** fst) {
    return ConstructFstFromSyntax(syntax, table, fst);
  }

 protected:
  // Stream construction: the Context part, then the base load minus the
  // steps in skip. Builder construction: parameters and state pool.
  Error InitFromStream(const BinBlockStreamReader& reader, const VX_STRINGPOOL_INTERFACE* pool, void* instance,
                       uint32_t skip, uint32_t* interrupted);
  Error InitForBuilder(const VX_STRINGPOOL_INTERFACE* pool, void* instance);

  void SetContextState(uint32_t state) { m_state = state; }
  // Forgets the state cache (a derived class whose network changed in place).
  void DropCache();
  // The top-level FST: the search FST, or a compiler built anew over the
  // syntax FST.
  virtual FST* BorrowToplevelFst(Error* error);

  Error LoadFstInterruptible(const BinBlockStreamReader& reader, uint32_t* interrupted);
  Error LoadFstWithOnDemandInterruptible(const BinBlockStreamReader& reader, uint32_t* interrupted);
  Error InitContextIdMapper(const BinBlockStreamReader& reader, uint32_t* interrupted);
  Error UpdateCache(uint32_t prefetch);
  // Compiles syntax over table into *fst (released first when set).
  Error ConstructFstFromSyntax(FST* syntax, FSTTranscriptions* table, FST** fst);
  // The own cache capacity: parameter 0x28099A25, raised to 0x2A455FD9 when
  // loaded on demand.
  uint32_t GetMyCacheSize();

  Error ArchiveHmmDict(BinBlockStreamWriter& writer);
  Error ArchiveFst(BinBlockStreamWriter& writer);
  Error ArchiveIdMap(BinBlockStreamWriter& writer);
  // Opens the writer as an FST context 2.0 stream when it is not open yet,
  // then writes the HMM dictionary, the FST, the strings, the id map, the
  // grammar information (info, announcing infoSections), the parameters and
  // the dependencies.
  Error ArchiveContent(BinBlockStreamWriter& writer, ExtInfo* info, uint32_t infoSections);

  Error InternalCleanup() override;
  // The FST decoder's results are N-best results, whatever the result type.
  bool DeliversResultType(uint32_t type) override { return type == VX_RESULTTYPE_NBEST; }

  uint32_t m_connected = 0;
  uint32_t m_loadedCount = 0;

 private:
  Error InitParams();
  Error LoadBase(const BinBlockStreamReader& reader, uint32_t skip, uint32_t* interrupted);
  Error LoadUserIds(const BinBlockStreamReader& reader, uint32_t* interrupted);
  Error LoadHmmDict(const BinBlockStreamReader& reader, uint32_t* interrupted);
  Error LoadTranscriptions(const BinBlockStreamReader& reader, uint32_t* interrupted);
  Error FetchFstSection(const BinBlockStreamReader& reader, uint32_t id, FST** out, uint32_t* interrupted);
  Error OnDemandFstSection(const BinBlockStreamReader& reader, uint32_t id, FST** out);

  uint32_t m_state;
  hmmdict* m_hmmdict = nullptr;
  bool m_ownsDict = false;
  FST* m_fst = nullptr;
  FST* m_syntax = nullptr;
  FSTTranscriptions* m_transcriptions = nullptr;
  ModifiableID2IDMap* m_userIds = nullptr;
  INBestResult* m_nbest = nullptr;
  FSTCache* m_cache = nullptr;
  FST* m_cacheSource = nullptr;  // the FST the cache was made over
  uint32_t m_cacheCapacity = 0;
  FSTStatePool* m_pool = nullptr;
  ContextIdMapper* m_mapper = nullptr;
  uint32_t m_accuracy = 0;
};

}  // namespace orvex

#endif
