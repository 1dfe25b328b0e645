// FstCtxMergeDecorator: the outermost member of a grammar context's chain.
// Further FST-kind contexts (guests) can be merged beside the grammar as
// alternatives: the host's network and the guests' networks become the
// components of an on-the-fly union, the guests' HMMs are added to the
// host's dictionary and their labels mapped into it, and their word and
// rule ids are shifted into free ranges, so that ids, strings and user ids
// of the combined network come back from their owners. While anything is
// merged the host's grammar and field information are hidden.
//
// Each merged guest is held connected and referenced until the merges are
// cleared, so closing its handle never leaves a dangling guest.
#ifndef ORVEX_CONTEXT_FST_FST_CTX_MERGE_H
#define ORVEX_CONTEXT_FST_FST_CTX_MERGE_H

#include <cstdint>

#include "context/fst/fst_ctx_decorator.h"
#include "context/fst/ictx_fst.h"
#include "fst/views/fst_map.h"

namespace orvex {

class EINameInfoHost;
class EventLogger;
class FSTUnion;

constexpr uint32_t VX_IID_IMERGECTX = 0x4A22ECB8u;
// Event under which the merge logs the reasons it refuses a guest.
constexpr uint32_t kMergeRefusalEvent = 0x4A2429D9u;

class IMergeCtx {
 public:
  virtual Error MergeCtx(IGuestCtx* guest) = 0;
  // With can null a refusal is the error; else *can says 1 or 0.
  virtual Error CanMergeCtx(IGuestCtx* guest, uint32_t* can) = 0;
  virtual Error ClearMerges() = 0;
  virtual IGuestCtx* BorrowMergedCtx(uint32_t index) = 0;
  virtual uint32_t GetNbrMergedCtxs() = 0;

 protected:
  ~IMergeCtx() = default;
};

class FstCtxMergeDecorator : public FstCtxNullDecorator, public IMergeCtx {
 public:
  FstCtxMergeDecorator(OOCAllocator* alloc, IFstCtxDecorator* inner, BaseFstContext* context);
  ~FstCtxMergeDecorator() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IFstCtxDecorator* inner, BaseFstContext* context,
                      FstCtxMergeDecorator** out);

  // ---- chain
  hmmdict* BorrowHmmDict() override;
  FST* BorrowFst() override;
  IExtInfo* BorrowIExtInfo() override;
  IFieldInfo* BorrowIFieldInfo() override;
  // The names of the host's rules and of its guests' (each guest's rule ids
  // moved by its rule-id offset) while anything is merged.
  IEINameInfo* BorrowIEINameInfo() override;
  Error FetchString(uint32_t id, const char** text) override;
  Error ReturnString(const char* text) override;
  Error GetUserID(uint32_t id, uint32_t* high, uint32_t* low) override;
  uint32_t GetNbrIDs() override { return m_nextId != 0 ? m_nextId : BorrowInner()->GetNbrIDs(); }
  uint32_t GetNbrStrings() override { return m_nextId != 0 ? m_nextId : BorrowInner()->GetNbrStrings(); }
  uint32_t GetMaxRuleID() override { return m_nextRule != 0 ? m_nextRule : BorrowInner()->GetMaxRuleID(); }
  uint32_t GetDpId() override;
  Error NotifyLoaded() override;
  Error NotifyUnloaded() override;
  Error NotifyConnected() override;
  Error NotifyDisconnected() override;
  Error NotifyUpdate(uint32_t flags) override;
  Error SetParam(uint32_t id, uint32_t value) override;
  Error QueryInterface(uint32_t iid, void** out) override;
  uint32_t GetCacheSize() override;

  // ---- IMergeCtx
  Error MergeCtx(IGuestCtx* guest) override;
  // With can set, each reason for refusing the guest is logged.
  Error CanMergeCtx(IGuestCtx* guest, uint32_t* can) override;
  Error ClearMerges() override;
  IGuestCtx* BorrowMergedCtx(uint32_t index) override;
  uint32_t GetNbrMergedCtxs() override { return m_count > 0 ? m_count - 1 : 0; }

  // The logger refusals go to (the context's); one reference held.
  void SetLogger(EventLogger* logger);

 private:
  // One component of the union; component 0 is the host.
  struct Component {
    IGuestCtx* guest;
    IContext* context;
    FST* fst;
    uint32_t* labels;
    FSTLabelMap map;
    uint32_t idOffset;
    uint32_t ruleOffset;
  };

  Error Update(uint32_t flags);
  Error RebuildNames();
  Error MakeUnion();
  void DropUnion();
  Error Release();
  IContext* Owner(uint32_t id, uint32_t* local) const;

  OOCAllocator* m_alloc;
  BaseFstContext* m_context;
  FSTUnion* m_union = nullptr;
  EINameInfoHost* m_names = nullptr;
  EventLogger* m_logger = nullptr;
  FST** m_fsts = nullptr;
  const FSTLabelMap** m_maps = nullptr;
  uint32_t* m_ids = nullptr;
  uint32_t* m_rules = nullptr;
  hmmdict* m_dict = nullptr;
  Component* m_components = nullptr;
  uint32_t m_count = 0;
  uint32_t m_nextId = 0;
  uint32_t m_nextRule = 0;
  uint32_t m_dpId = 0;
  uint32_t m_secondPass = 0;
  bool m_noStringsNoIds = false;
};

}  // namespace orvex

#endif
