// FstCtxHostDecorator: the chain member that makes a grammar with slots a
// host. A slot is a named place of the grammar's network where the words of
// another FST-kind context (a guest: a word list or another grammar) are
// spliced in on demand by an injecting view, one group per slot. The
// guest's HMMs are added to the host's dictionary and its labels mapped
// into it; its word ids and rule ids are shifted into free ranges of the
// host's id spaces, so that ids, strings and user ids of the combined
// network are traced back to the context that owns them.
//
// Each filled slot holds its guest connected and one reference on it, so
// that closing the guest's handle never leaves a dangling guest.
#ifndef ORVEX_CONTEXT_FST_FST_CTX_HOST_H
#define ORVEX_CONTEXT_FST_FST_CTX_HOST_H

#include <cstdint>

#include "context/fst/fst_ctx_decorator.h"
#include "context/fst/ictx_fst.h"
#include "fst/views/fst_map.h"

namespace orvex {

class BinBlockStreamWriter;
class EINameInfoHost;
class EventLogger;
class FSTInject;

constexpr uint32_t VX_IID_IHOSTCTX = 0x35983BAAu;
// The decoder kind a callback-matcher guest gives its host.
constexpr uint32_t kHostMatcherDpId = 0x3B9E8B53u;
// Event under which the host logs the reasons it refuses a guest.
constexpr uint32_t kHostRefusalEvent = 0x40B7C36Cu;

// What FillSlotInfo reports of a slot (all zero while it is empty).
struct HostSlotInfo {
  IContext* context;
  IGuestCtx* guest;
  const uint32_t* labels;
  uint32_t idOffset;
  uint32_t ruleOffset;
  const FSTLabelMap* map;  // the labels with their count, kept by the host
};

// The string of an id of a combined network as a copy from alloc: asked
// of owner (with local), or of inner (with id) when owner is null; the
// owner's string is given back at once. With emptyWhenNone an id without a
// string gives an empty string, else none.
Error FstCtxCopyString(OOCAllocator& alloc, IContext* owner, uint32_t local, IFstCtxDecorator* inner, uint32_t id,
                       bool emptyWhenNone, const char** text);

// The guest's HMMs added to the host's dictionary, and the map of the
// guest's HMM ids to the host's (n entries, from alloc).
Error FstCtxGuestLabels(OOCAllocator& alloc, hmmdict* host, IGuestCtx* guest, uint32_t** labels, uint32_t* n);
// The first id and rule-id offsets of a host's guests: after the host's
// strings (or ids, with user ids but no strings) and rules.
void FstCtxFirstOffsets(BaseFstContext* context, IFstCtxDecorator* inner, uint32_t* nextId, uint32_t* nextRule);

// Holds one reference on logger in *held, releasing the one held before.
void FstCtxHoldLogger(EventLogger** held, EventLogger* logger);

class IHostCtx {
 public:
  virtual Error SetCtx(const char* slotName, IGuestCtx* guest) = 0;
  // With can null a refusal is the error; else *can says 1 or 0.
  virtual Error CanSetCtx(IGuestCtx* guest, uint32_t* can) = 0;
  virtual Error ClearCtx(const char* slotName) = 0;
  virtual Error FetchSlots(const char*** names, uint32_t* count) = 0;
  virtual Error ReturnSlots(const char** names) = 0;
  virtual Error FillSlotInfo(uint32_t slotId, HostSlotInfo* info) = 0;
  virtual IGuestCtx* BorrowGuestCtx(uint32_t index) = 0;
  virtual uint32_t GetNbrGuestCtxs() = 0;
  virtual uint32_t GetNbrSlots() = 0;

 protected:
  ~IHostCtx() = default;
};

class FstCtxHostDecorator : public FstCtxNullDecorator, public IHostCtx {
 public:
  FstCtxHostDecorator(OOCAllocator* alloc, IFstCtxDecorator* inner, BaseFstContext* context);
  ~FstCtxHostDecorator() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IFstCtxDecorator* inner, BaseFstContext* context,
                      FstCtxHostDecorator** out);

  // ---- chain
  hmmdict* BorrowHmmDict() override;
  FST* BorrowFst() override;
  // The names of the host's rules and of its guests' (each guest's rule ids
  // moved by its rule-id offset) while there are slots.
  IEINameInfo* BorrowIEINameInfo() override;
  Error FetchString(uint32_t id, const char** text) override;
  Error ReturnString(const char* text) override;
  Error GetUserID(uint32_t id, uint32_t* high, uint32_t* low) override;
  uint32_t GetNbrIDs() override;
  uint32_t GetNbrStrings() override;
  uint32_t GetMaxRuleID() override;
  uint32_t GetDpId() override;
  Error NotifyLoaded() override;
  Error NotifyUnloaded() override;
  Error NotifyConnected() override;
  Error NotifyDisconnected() override;
  Error NotifyUpdate(uint32_t flags) override;
  Error SetParam(uint32_t id, uint32_t value) override;
  Error QueryInterface(uint32_t iid, void** out) override;
  uint32_t GetCacheSize() override;

  // ---- IHostCtx
  Error SetCtx(const char* slotName, IGuestCtx* guest) override;
  // With can set, each reason for refusing the guest is logged.
  Error CanSetCtx(IGuestCtx* guest, uint32_t* can) override;
  Error ClearCtx(const char* slotName) override;
  Error FetchSlots(const char*** names, uint32_t* count) override;
  Error ReturnSlots(const char** names) override;
  Error FillSlotInfo(uint32_t slotId, HostSlotInfo* info) override;
  IGuestCtx* BorrowGuestCtx(uint32_t index) override;
  uint32_t GetNbrGuestCtxs() override { return m_filled; }
  uint32_t GetNbrSlots() override { return m_nbrSlots; }

  // Writes the filled slots (names and guests) as a slot archive nested in
  // section sectionId; nothing when no slot is filled.
  Error ArchiveSlotContent(BinBlockStreamWriter& writer, uint32_t sectionId);
  // The logger refusals go to (the context's); one reference held.
  void SetLogger(EventLogger* logger);

 private:
  struct Slot {
    IContext* context;
    IGuestCtx* guest;
    uint32_t* labels;
    FSTLabelMap map;
    uint32_t idOffset;
    uint32_t ruleOffset;
  };
  struct OffsetEntry {
    uint32_t slot;
    uint32_t offset;
  };

  Error Update(uint32_t flags);
  Error Rebuild();
  Error RebuildNames();
  void FreeSlots();
  // The slot index of a name: argument errors for none or an unknown name.
  Error FindSlot(const char* name, uint32_t* index);
  // The context that owns a combined id and the id there (null: the inner member).
  IContext* Owner(uint32_t id, uint32_t* local) const;
  void RecomputeDpId();

  OOCAllocator* m_alloc;
  BaseFstContext* m_context;
  FSTInject* m_inject = nullptr;
  EINameInfoHost* m_names = nullptr;
  EventLogger* m_logger = nullptr;
  IExtInfo* m_info = nullptr;
  hmmdict* m_dict = nullptr;
  uint32_t m_nbrSlots = 0;
  uint32_t m_filled = 0;
  uint32_t m_lastFilled = 0;
  uint32_t m_nextId = 0;
  uint32_t m_nextRule = 0;
  Slot* m_slots = nullptr;
  OffsetEntry* m_offsets = nullptr;
  uint32_t m_nbrOffsets = 0;
  uint32_t m_dpId = 0;
  bool m_noNullWord = false;
  bool m_entryLabel = false;
  bool m_noStringsNoIds = false;
};

}  // namespace orvex

#endif
