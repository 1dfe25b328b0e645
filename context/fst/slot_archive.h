// SlotArchive: the stored form of a grammar's filled slots (and of contexts
// to merge into it): a table of entries (a slot name and the index of a
// stored context) and one complete context stream per distinct guest. A
// grammar context stream carries it as a nested stream in one section.
//
// Stored form: a block stream of type kSlotArchiveStream, version 0x10000,
// with 1 + M sections:
//   section kSlotArchiveTable (version 0x10000), once, little-endian:
//     u32 N entries, u16 M contexts, u16 0, N u32 context indexes
//     (0xFFFFFFFF: none), then the N names, each NUL-terminated;
//   section kSlotArchiveContext, M instances (version 0xFFFFFFFF): the
//     complete stream of context i as its own archiving writes it.
#ifndef ORVEX_CONTEXT_FST_SLOT_ARCHIVE_H
#define ORVEX_CONTEXT_FST_SLOT_ARCHIVE_H

#include <cstdint>

#include "component/audio_type_archive.h"
#include "context/fst/ictx_fst.h"
#include "orvex/vx_context.h"

namespace orvex {

class IHostCtx;
class IMergeCtx;
class BinBlockStreamReader;

constexpr uint32_t kSlotArchiveStream = 0x490D4B18u;
constexpr uint32_t kSlotArchiveVersion = 0x10000u;
constexpr uint32_t kSlotArchiveTable = 0x490D5723u;
constexpr uint32_t kSlotArchiveContext = 0x490D5A6Bu;
constexpr uint32_t kSlotArchiveContextVersion = 0xFFFFFFFFu;
constexpr uint32_t kSlotArchiveNoContext = 0xFFFFFFFFu;

class SlotArchive : public Object, public IArchivable {
 public:
  struct Entry {
    uint32_t context;  // index into the contexts, or kSlotArchiveNoContext
    char* name;        // owned, or null
  };
  // One slot to store: its guest (or none) and its name (or none).
  struct SlotInfo {
    IGuestCtx* guest;
    const char* name;
  };

  SlotArchive(OOCAllocator* alloc, IAcMod* acmod) : m_alloc(alloc), m_acmod(acmod) {}
  ~SlotArchive() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, SlotArchive** out);
  // Reads an archive from a nested stream; the stored contexts are loaded on
  // acmod (over the application's string pool when given). After an
  // interruption *out stays null and the call succeeds.
  static Error CreateFromStreamInterruptible(OOCAllocator& alloc, IAcMod* acmod, const VX_STRINGPOOL_INTERFACE* pool,
                                             void* instance, const BinBlockStreamReader& reader, SlotArchive** out,
                                             uint32_t* interrupted);

  // Replaces the content: one entry per slot, one context per distinct guest
  // (one reference held on each).
  Error SetSlotInfos(const SlotInfo* slots, uint32_t count);
  Error FillSlots(IHostCtx* host);
  Error MergeContexts(IMergeCtx* merge);
  Error ClearSlots(IHostCtx* host);
  Error ClearMergeContexts(IMergeCtx* merge);

  Error Archive(BinBlockStreamWriter& writer) override;
  bool IsReadyToArchive() override { return true; }

  // Writes an archive of the given slots as nested section sectionId of
  // writer, declaring `announced` sections (0: one per stored context and
  // the table). Each guest archives itself as a guest: its archivable flag
  // is set for the time of the archive and put back as it was after.
  static Error ArchiveGuests(OOCAllocator& alloc, IAcMod* acmod, const SlotInfo* slots, uint32_t count,
                             uint32_t announced, BinBlockStreamWriter& writer, uint32_t sectionId);

  uint32_t EntryCount() const { return m_nbrEntries; }
  uint32_t ContextCount() const { return m_nbrContexts; }
  const Entry& EntryAt(uint32_t i) const { return m_entries[i]; }
  IContext* ContextAt(uint32_t i) const { return m_contexts[i]; }

 private:
  Error Read(const VX_STRINGPOOL_INTERFACE* pool, void* instance, const BinBlockStreamReader& reader,
             uint32_t* interrupted);
  Error ParseTable(const uint8_t* data, uint32_t size, uint32_t* contexts);
  Error ArchiveContext(BinBlockStreamWriter& writer, IContext* context);
  void Cleanup();

  OOCAllocator* m_alloc;
  IAcMod* m_acmod;
  Entry* m_entries = nullptr;
  uint32_t m_nbrEntries = 0;
  IContext** m_contexts = nullptr;
  uint32_t m_nbrContexts = 0;
};

}  // namespace orvex

#endif
