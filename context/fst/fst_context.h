// FstContext: the grammar context loaded from an FST context stream (2.0 or
// 2.1). Besides the search network of BaseFstContext it keeps the grammar
// information (ExtInfo) and the field information (FieldInfo) of its
// stream, and a state that says whether it is in use on recognizers (it may
// be loaded on several at once: the loads are counted) or as a guest of a
// host or merge context; changes of the cache size are refused while it is.
// Filled slots are stored with it, and guests to merge may be.
//
// BuilderContext: the same kind of context assembled in memory by grammar
// builders and second-pass builders, which hand it its FST, HMM dictionary,
// id tables and grammar information; it archives as an FST context 2.0
// stream.
#ifndef ORVEX_CONTEXT_FST_FST_CONTEXT_H
#define ORVEX_CONTEXT_FST_FST_CONTEXT_H

#include <cstdint>

#include "component/audio_type_archive.h"
#include "context/fst/base_fst_context.h"
#include "context/fst/fst_ctx_activatable.h"
#include "context/fst/fst_ctx_decorator.h"
#include "context/fst/fst_ctx_field.h"
#include "context/fst/fst_ctx_host.h"
#include "context/fst/fst_ctx_merge.h"

namespace orvex {

class ExtInfo;
class FieldInfo;
class SlotArchive;

// States of an FstContext.
constexpr uint32_t kFstCtxStateIdle = 0x352F0A03u;
constexpr uint32_t kFstCtxStateLoaded = 0x356C7516u;
constexpr uint32_t kFstCtxStateConnected = 0x356C7479u;
constexpr uint32_t kFstCtxStateField = 0x34B41D12u;
constexpr uint32_t kFstCtxStateConnectedField = 0x37086D04u;

// Private parameters of an FstContext.
constexpr uint32_t VX_FSTCTXPARAM_RESERVED = 0x3C1724B0u;
constexpr uint32_t VX_FSTCTXPARAM_ARCHIVABLE = 0x4934D5DDu;
constexpr uint32_t VX_FSTCTXPARAM_HOST = 0x492A6CEAu;

// Sections announced by the archives of the two classes.
constexpr uint32_t kFstContextArchiveSections = 9;
constexpr uint32_t kExtInfoArchiveSections = 5;

// Operations that depend on the network, ids, strings, dictionary or
// grammar information go through the context's decorator chain; the
// context's own member answers them innermost.
class FstContext : public BaseFstContext, public IArchivable {
 public:
  FstContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod);
  ~FstContext() override;

  // Loads a context from a stream, over the application's string pool when
  // pool is given. After an interruption the context is handed out with
  // *interrupted set (the caller releases it).
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const BinBlockStreamReader& reader,
                      const VX_STRINGPOOL_INTERFACE* pool, void* instance, uint32_t* interrupted,
                      FstContext** out);

  Error QueryInterface(uint32_t iid, void** out) override;

  // IContext
  uint32_t GetDpId() override { return Head()->GetDpId(); }
  Error FetchString(uint32_t id, const char** text) override { return Head()->FetchString(id, text); }
  Error ReturnString(const char* text) override { return Head()->ReturnString(text); }
  Error GetUserID(uint32_t id, uint32_t* high, uint32_t* low) override { return Head()->GetUserID(id, high, low); }
  uint32_t GetNbrStrings() override { return Head()->GetNbrStrings(); }
  Error NotifyLoaded(IRecognizer* rec) override;
  Error NotifyUnloaded(IRecognizer* rec) override;
  bool IsLoaded() override { return m_loadedCount != 0; }

  // The host and merge members log on the context's logger too.
  void SetLogger(EventLogger* logger) override;

  // IConfig: the cache sizes cannot change while the context is in use.
  Error SetParam(uint32_t id, uint32_t value) override;
  bool IsParamValueValid(uint32_t id, uint32_t value) override;

  // ICtxFst
  hmmdict* BorrowHmmDict() override { return Head()->BorrowHmmDict(); }
  IEINameInfo* BorrowEINameInfo() override { return Head()->BorrowIEINameInfo(); }
  Error HasStartRule(uint32_t* flag) override;
  IExtInfo* BorrowIExtInfo() override { return Head()->BorrowIExtInfo(); }

  // IGuestCtx
  Error NotifyConnected() override;
  Error NotifyDisconnected() override;
  uint32_t GetNbrIDs() override { return Head()->GetNbrIDs(); }
  uint32_t GetMaxRuleID() override { return Head()->GetMaxRuleID(); }
  uint32_t GetCacheSize() override { return Head()->GetCacheSize(); }

  // IArchivable (answered only while parameter 0x4934D5DD is set)
  Error Archive(BinBlockStreamWriter& writer) override;
  bool IsReadyToArchive() override { return true; }
  // Writes the merged contexts as the stream's merge archive.
  Error ArchiveMerges(BinBlockStreamWriter& writer);

  // The outermost member of the chain (the context's own before the chain
  // is built), and the syntax-to-search member when there is one.
  IFstCtxDecorator* Head() { return m_head != nullptr ? m_head : &m_member; }
  IFstCtxDecorator* BorrowOwnMember() { return &m_member; }
  FstCtxSyntax2SearchDecorator* BorrowSyntaxDecorator() const { return m_syntaxDecorator; }
  FstCtxActivatableDecorator* BorrowActivatableDecorator() const { return m_activatable; }
  FstCtxFieldDecorator* BorrowFieldDecorator() const { return m_field; }
  FstCtxHostDecorator* BorrowHostDecorator() const { return m_host; }
  FstCtxMergeDecorator* BorrowMergeDecorator() const { return m_merge; }
  ExtInfo* BorrowExtInfo() const { return m_extInfo; }
  FieldInfo* BorrowFieldInfo() const { return m_fieldInfo; }
  uint32_t GetBlockType() const { return m_blockType; }

 protected:
  Error InternalCleanup() override;
  // What the outermost member presents.
  FST* BorrowToplevelFst(Error* error) override;

 private:
  // The context's own, innermost member of its chain.
  class Member : public IFstCtxDecorator {
   public:
    explicit Member(FstContext* c) : m_c(c) {}
    hmmdict* BorrowHmmDict() override { return m_c->BaseFstContext::BorrowHmmDict(); }
    FST* BorrowFst() override;
    FSTTranscriptions* BorrowFstTranscriptions() override { return m_c->BorrowTranscriptions(); }
    IExtInfo* BorrowIExtInfo() override;
    IEINameInfo* BorrowIEINameInfo() override;
    IFieldInfo* BorrowIFieldInfo() override;
    Error FetchString(uint32_t id, const char** text) override { return m_c->BaseFstContext::FetchString(id, text); }
    Error ReturnString(const char* text) override { return m_c->BaseFstContext::ReturnString(text); }
    Error GetUserID(uint32_t id, uint32_t* high, uint32_t* low) override {
      return m_c->BaseFstContext::GetUserID(id, high, low);
    }
    uint32_t GetNbrIDs() override { return m_c->BaseFstContext::GetNbrIDs(); }
    uint32_t GetMaxRuleID() override;
    uint32_t GetNbrStrings() override { return m_c->BaseFstContext::GetNbrStrings(); }
    uint32_t GetDpId() override { return VX_DPID_FST; }
    Error NotifyLoaded() override;
    Error NotifyUnloaded() override;
    Error NotifyConnected() override;
    Error NotifyDisconnected() override;
    void SetNext(IFstCtxDecorator* outer) override { m_outer = outer; }
    IFstCtxDecorator* BorrowNext() override { return m_outer; }
    Error NotifyUpdate(uint32_t) override;
    Error SetParam(uint32_t id, uint32_t value) override;
    Error QueryInterface(uint32_t iid, void** out) override;
    uint32_t GetCacheSize() override { return m_c->BaseFstContext::GetCacheSize(); }

   private:
    FstContext* m_c;
    IFstCtxDecorator* m_outer = nullptr;
  };

  Error Load(const BinBlockStreamReader& reader, uint32_t* interrupted);
  Error LoadArchive(const BinBlockStreamReader& reader, uint32_t section, SlotArchive** out, uint32_t* interrupted);
  Error BuildChain();
  void UpdateState();
  bool InUse() const;

  Member m_member{this};
  IFstCtxDecorator* m_head = nullptr;
  bool m_chainBuilt = false;
  FstCtxSyntax2SearchDecorator* m_syntaxDecorator = nullptr;
  FstCtxActivatableDecorator* m_activatable = nullptr;
  FstCtxFieldDecorator* m_field = nullptr;
  FstCtxHostDecorator* m_host = nullptr;
  FstCtxMergeDecorator* m_merge = nullptr;
  // Guests stored with the context, set into its slots and merged at load.
  SlotArchive* m_slotArchive = nullptr;
  SlotArchive* m_mergeArchive = nullptr;
  ExtInfo* m_extInfo = nullptr;
  FieldInfo* m_fieldInfo = nullptr;
  uint32_t m_blockType = 0;
  bool m_archivable = false;
};

class BuilderContext : public BaseFstContext, public IArchivable {
 public:
  BuilderContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod);
  ~BuilderContext() override;

  // An empty context in state 0 (with the application's pool when given).
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, BuilderContext** out);
  static Error CreateWithStringPool(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod,
                                    const VX_STRINGPOOL_INTERFACE* pool, void* instance, BuilderContext** out);

  // Setters; each takes ownership (SetFst takes a reference).
  Error SetFst(FST* fst) { return BaseFstContext::SetFst(fst); }
  void SetHmmDict(hmmdict* dict, bool owns) { BaseFstContext::SetHmmDict(dict, owns); }
  void SetID2IDMap(ModifiableID2IDMap* map) { SetUserIdTable(map); }
  // The keys of the word ids' strings in the context's pool.
  void SetStringKeys(ModifiableID2IDMap* map) { SetStringKeyMap(map); }
  void SetExtInfo(ExtInfo* info);

  Error QueryInterface(uint32_t iid, void** out) override;
  IEINameInfo* BorrowEINameInfo() override;
  IExtInfo* BorrowIExtInfo() override;
  Error HasStartRule(uint32_t* flag) override;

  Error Archive(BinBlockStreamWriter& writer) override;
  bool IsReadyToArchive() override { return BorrowHmmDict() != nullptr && BorrowSearchFst() != nullptr; }

 protected:
  Error InternalCleanup() override;

 private:
  ExtInfo* m_extInfo = nullptr;
};

}  // namespace orvex

#endif
