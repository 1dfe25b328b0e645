/*
 * Converts between the guests in a grammar's slots and a block stream that holds a table and one
 * nested stream per distinct guest. To write, SetSlotInfos gathers the names and guests, and
 * Archive stores the table and then the contexts in index order; ArchiveGuests wraps both for a
 * temporary archive and handles the guests' archivable flags. To read, ParseTable fills the
 * entries before Read loads the contexts they refer to, and FillSlots or MergeContexts then passes
 * them to a grammar. Entries refer to contexts by index, so the two arrays have to be kept in
 * step.
 */
#include "context/fst/slot_archive.h"

#include <cstring>

#include "context/fst/base_fst_context.h"
#include "context/fst/fst_context.h"
#include "context/fst/fst_ctx_host.h"
#include "context/fst/fst_ctx_merge.h"
#include "platform/param/param_db.h"
#include "platform/stream/binblock.h"
#include "platform/stream/byte_order.h"
#include "platform/stream/mem_stream.h"

namespace orvex {

namespace {

constexpr uint32_t kTableHeader = 8;

}  // namespace

SlotArchive::~SlotArchive() { Cleanup(); }

// Releases the names and the context references, then resets pointers and counts so that a second
// call finds nothing left. It goes by the counts, which ParseTable and Read raise step by step, so
// a load that stops halfway is released as far as it got.
void SlotArchive::Cleanup() {
  for (uint32_t i = 0; i < m_nbrEntries; ++i) m_alloc->Free(m_entries[i].name);
  m_alloc->Free(m_entries);
  m_entries = nullptr;
  m_nbrEntries = 0;
  for (uint32_t i = 0; i < m_nbrContexts; ++i)
    if (m_contexts[i] != nullptr) m_contexts[i]->DecRef();
  m_alloc->Free(m_contexts);
  m_contexts = nullptr;
  m_nbrContexts = 0;
}

Error SlotArchive::Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, SlotArchive** out) {
  return OOC_NewObject(mem, out, &own, acmod);
}

Error SlotArchive::CreateFromStreamInterruptible(OOCAllocator& alloc, IAcMod* acmod,
                                                 const VX_STRINGPOOL_INTERFACE* pool, void* instance,
                                                 const BinBlockStreamReader& reader, SlotArchive** out,
                                                 uint32_t* interrupted) {
  *out = nullptr;
  SlotArchive* a = nullptr;
  VX_TRY(Create(alloc, alloc, acmod, &a));
  Error e = a->Read(pool, instance, reader, interrupted);
  // An interrupted archive is deleted just like a failed one, so a partly read archive is never
  // handed out; *out stays null and e is kOk.
  if (e || *interrupted) {
    (void)OOC_PlacementDeleteObject(alloc, a);
    return e;
  }
  *out = a;
  return kOk;
}

// Every count, index and name of the table is checked against the section.
Error SlotArchive::ParseTable(const uint8_t* data, uint32_t size, uint32_t* contexts) {
  if (size < kTableHeader) return err_GenerateErrorData("SlotArchive info table section too short");
  const uint32_t n = vx_GetU32LE(data);
  const uint32_t m = vx_GetU16LE(data + 4);
  // Each entry takes an index and at least its name's NUL.
  if (n > (size - kTableHeader) / 5) return err_GenerateErrorData("SlotArchive entry count exceeds the table");
  VX_TRY(m_alloc->CallocArray(n == 0 ? 1 : n, &m_entries));
  // The names start right behind the indexes. The entry limit above keeps 4 * n from wrapping and
  // this pointer within the section.
  const uint8_t* names = data + kTableHeader + 4 * n;
  const uint8_t* end = data + size;
  for (uint32_t i = 0; i < n; ++i) {
    Entry& e = m_entries[i];
    e.context = vx_GetU32LE(data + kTableHeader + 4 * i);
    // Counted before the checks below, so that Cleanup covers this entry if one fails. The array
    // came zeroed, so a name not yet read is null.
    m_nbrEntries = i + 1;
    if (e.context != kSlotArchiveNoContext && e.context >= m) {
      return err_GenerateErrorData("SlotArchive entry names a context that is not stored");
    }
    // The search is limited to what is left of the section. When nothing is left it finds no NUL,
    // and the missing name is reported as an error.
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(names, 0, size_t(end - names)));
    if (nul == nullptr) return err_GenerateErrorData("SlotArchive slot name exceeds the table");
    const size_t len = size_t(nul - names);
    // An empty name stays null, which FillSlots and ClearSlots take as an entry without a slot.
    if (len != 0) {
      VX_TRY(m_alloc->MallocArray(len + 1, &e.name));
      std::memcpy(e.name, names, len + 1);
    }
    names = nul + 1;
  }
  *contexts = m;
  return kOk;
}

Error SlotArchive::Read(const VX_STRINGPOOL_INTERFACE* pool, void* instance, const BinBlockStreamReader& reader,
                        uint32_t* interrupted) {
  *interrupted = 0;
  if (reader.GetBlockType() != kSlotArchiveStream) return err_GenerateErrorData("Wrong Buffer Type");
  if (!BinBlockStreamReader_IsVersionAccepted(reader.GetVersion(), kSlotArchiveVersion))
    return err_GenerateErrorVersion(kSlotArchiveVersion, reader.GetVersion());
  uint8_t* table = nullptr;
  uint32_t size = 0;
  VX_TRY(reader.FetchSection(*m_alloc, kSlotArchiveTable, 0, kSlotArchiveVersion, &table, &size, interrupted));
  if (*interrupted) return kOk;
  if (table == nullptr || size == 0) {
    m_alloc->Free(table);
    return err_GenerateErrorData("SlotArchive info table section not found in buffer");
  }
  uint32_t m = 0;
  Error e = ParseTable(table, size, &m);
  // ParseTable copied the names, so the table can go before its result is tested.
  m_alloc->Free(table);
  VX_TRY(e);
  VX_TRY(m_alloc->CallocArray(m == 0 ? 1 : m, &m_contexts));
  // Each context is looked for only when the load was not interrupted
  // before it.
  const uint32_t stored = reader.CountSection(kSlotArchiveContext);
  for (uint32_t i = 0; i < m && !*interrupted; ++i) {
    if (stored <= i) return err_GenerateErrorData("Context data for prefilled slot not found in buffer");
    BinBlockStreamReader* nested = nullptr;
    uint32_t version = 0;
    VX_TRY(reader.OpenNestedReader(kSlotArchiveContext, i, &nested, &version));
    BaseFstContext* ctx = nullptr;
    uint32_t cut = 0;
    e = pool != nullptr ? BaseFstContext::CreateFromStreamInterruptibleStringPool(*m_alloc, *m_alloc, m_acmod,
                                                                                  *nested, pool, instance, &cut, &ctx)
                        : BaseFstContext::CreateFromStreamInterruptible(*m_alloc, *m_alloc, m_acmod, *nested, &cut,
                                                                        &ctx);
    // Released before the error test, so that a failed context load does not leak the nested
    // reader.
    nested->DecRefCount();
    VX_TRY(e);
    // The nested load reports an interruption in its own flag and may still hand out a partly
    // loaded context. That context is released and not stored, and the interruption is passed on
    // to the caller.
    if (cut) {
      if (ctx != nullptr) ctx->DecRefCount();
      *interrupted = 1;
      return kOk;
    }
    m_contexts[i] = ctx;
    m_nbrContexts = i + 1;
  }
  return kOk;
}

// Builds the new arrays completely before the old ones are released. Names are copied and each
// distinct guest gets one reference, so the caller's slots need not outlive the call.
Error SlotArchive::SetSlotInfos(const SlotInfo* slots, uint32_t count) {
  Entry* entries = nullptr;
  IContext** contexts = nullptr;
  uint32_t gathered = 0;
  Error e = m_alloc->CallocArray(count == 0 ? 1 : count, &entries);
  if (!e) e = m_alloc->CallocArray(count == 0 ? 1 : count, &contexts);
  for (uint32_t i = 0; i < count && !e; ++i) {
    entries[i].context = kSlotArchiveNoContext;
    if (slots[i].guest != nullptr) {
      IContext* c = slots[i].guest->CastToIContext();
      // Looks for the guest among those already gathered, so that a shared one is stored once.
      // Guests A, B, A give the contexts A, B and the indexes 0, 1, 0.
      uint32_t k = 0;
      while (k < gathered && contexts[k] != c) ++k;
      if (k == gathered) {
        c->IncRef();
        contexts[gathered++] = c;
      }
      entries[i].context = k;
    }
    if (slots[i].name != nullptr) {
      const size_t n = std::strlen(slots[i].name) + 1;
      e = m_alloc->MallocArray(n, &entries[i].name);
      if (!e) std::memcpy(entries[i].name, slots[i].name, n);
    }
  }
  Entry* oldEntries = m_entries;
  IContext** oldContexts = m_contexts;
  const uint32_t oldN = m_nbrEntries, oldM = m_nbrContexts;
  m_entries = entries;
  m_contexts = contexts;
  m_nbrEntries = count;
  m_nbrContexts = gathered;
  if (e) {
    // The new content goes; the old one stays.
    Cleanup();
    m_entries = oldEntries;
    m_contexts = oldContexts;
    m_nbrEntries = oldN;
    m_nbrContexts = oldM;
    return e;
  }
  for (uint32_t i = 0; i < oldN; ++i) m_alloc->Free(oldEntries[i].name);
  m_alloc->Free(oldEntries);
  // The new references were taken above, so a guest that is in both the old and the new content is
  // not let go in between.
  for (uint32_t i = 0; i < oldM; ++i) oldContexts[i]->DecRef();
  m_alloc->Free(oldContexts);
  return kOk;
}

namespace {

// QueryInterface returns an error, so a true result means that the context is not a guest, and
// null is returned.
IGuestCtx* GuestOf(IContext* c) {
  void* itf = nullptr;
  return c->CastToIOrvexObject()->QueryInterface(VX_IID_IGUESTCTX, &itf) ? nullptr : static_cast<IGuestCtx*>(itf);
}

}  // namespace

// Entries without a name or a context are passed over. The first error ends the loop, and the
// slots set before it stay set.
Error SlotArchive::FillSlots(IHostCtx* host) {
  for (uint32_t i = 0; i < m_nbrEntries; ++i) {
    const Entry& e = m_entries[i];
    if (e.name == nullptr || e.context == kSlotArchiveNoContext || e.context >= m_nbrContexts) continue;
    IGuestCtx* guest = GuestOf(m_contexts[e.context]);
    if (guest == nullptr) return err_GenerateErrorInternal();
    VX_TRY(host->SetCtx(e.name, guest));
  }
  return kOk;
}

// Goes through the entries, not the contexts, and needs no name. A context that two entries share
// is therefore merged twice.
Error SlotArchive::MergeContexts(IMergeCtx* merge) {
  for (uint32_t i = 0; i < m_nbrEntries; ++i) {
    const Entry& e = m_entries[i];
    if (e.context == kSlotArchiveNoContext || e.context >= m_nbrContexts) continue;
    IGuestCtx* guest = GuestOf(m_contexts[e.context]);
    if (guest == nullptr) return err_GenerateErrorInternal();
    VX_TRY(merge->MergeCtx(guest));
  }
  return kOk;
}

Error SlotArchive::ClearSlots(IHostCtx* host) {
  for (uint32_t i = 0; i < m_nbrEntries; ++i)
    if (m_entries[i].name != nullptr) VX_TRY(host->ClearCtx(m_entries[i].name));
  return kOk;
}

Error SlotArchive::ClearMergeContexts(IMergeCtx* merge) { return merge->ClearMerges(); }

// ------------------------------------------------------------ writing

namespace {

// Writes what archive writes as a whole stream into section id of writer:
// the stream is typed by the archive itself, or by blockType when non-zero.
Error ArchiveIntoSection(OOCAllocator& alloc, BinBlockStreamWriter& writer, uint32_t id, uint32_t version,
                         IArchivable& archive, uint32_t blockType, uint32_t nSections) {
  // The nested stream is collected in memory first, because WriteWholeSection takes the section's
  // bytes and size in one call.
  MemOutStream* out = nullptr;
  VX_TRY(MemOutStream::Create(alloc, alloc, &out));
  BinBlockStreamWriter* w = nullptr;
  Error e = BinBlockStreamWriter::CreateTypeLess(alloc, alloc, StreamOut{out->Funcs(), out->StreamContext(), nullptr},
                                                 0, &w);
  if (!e && blockType != 0) e = w->SetBlockType(blockType, version, nSections);
  if (!e) e = archive.Archive(*w);
  if (w != nullptr) {
    // The nested writer is finished before the bytes are borrowed, and also after a failure, where
    // the earlier error is kept.
    err_KeepFirst(e, w->Finish());
    w->DecRefCount();
  }
  if (!e) {
    const uint8_t* bytes = nullptr;
    e = out->BorrowBuffer(&bytes);
    if (!e) e = writer.WriteWholeSection(id, version, bytes, out->GetSize());
  }
  (void)OOC_PlacementDeleteObject(alloc, out);
  return e;
}

}  // namespace

Error SlotArchive::ArchiveContext(BinBlockStreamWriter& writer, IContext* context) {
  void* itf = nullptr;
  OrvexObject* obj = context->CastToIOrvexObject();
  IConfig* config = context->CastToIConfig();
  bool flagged = false;
  // True when the context does not offer IArchivable but is an FST context. Setting the flag is
  // meant to make it offer the interface, which is why it is asked for again below.
  if (obj->QueryInterface(VX_IID_IARCHIVABLE, &itf) && !obj->QueryInterface(VX_IID_ICTXFST, &itf)) {
    VX_TRY(config->SetParam(VX_FSTCTXPARAM_ARCHIVABLE, 1));
    flagged = true;
  }
  Error e = obj->QueryInterface(VX_IID_IARCHIVABLE, &itf);
  if (e) e = err_GenerateErrorNotSupported("Slot context is not archivable");
  if (!e)
    e = ArchiveIntoSection(*m_alloc, writer, kSlotArchiveContext, kSlotArchiveContextVersion,
                           *static_cast<IArchivable*>(itf), 0, 0);
  if (flagged) err_KeepFirst(e, config->SetParam(VX_FSTCTXPARAM_ARCHIVABLE, 0));
  return e;
}

Error SlotArchive::Archive(BinBlockStreamWriter& writer) {
  // The table keeps this count in 16 bits. Up to 65535, the 32-bit write below leaves the upper
  // half zero, which is the reserved field of the layout.
  if (m_nbrContexts > 0xFFFFu) return err_GenerateErrorLimit("Too many contexts in slots");
  if (!writer.HasBlockType()) VX_TRY(writer.SetBlockType(kSlotArchiveStream, kSlotArchiveVersion, m_nbrContexts + 1));
  // Added up in 64 bits so that the limit check sees the true size. Two entries, one named "ab"
  // and one without a name, take 8 + 8 + 3 + 1 = 20 bytes.
  uint64_t size = kTableHeader + 4ull * m_nbrEntries;
  for (uint32_t i = 0; i < m_nbrEntries; ++i)
    size += (m_entries[i].name != nullptr ? std::strlen(m_entries[i].name) : 0) + 1;
  if (size > UINT32_MAX) return err_GenerateErrorLimit("SlotArchive table too large");
  uint8_t* table = nullptr;
  VX_TRY(m_alloc->MallocArray(size_t(size), &table));
  vx_PutU32LE(table, m_nbrEntries);
  vx_PutU32LE(table + 4, m_nbrContexts);
  uint8_t* p = table + kTableHeader + 4 * m_nbrEntries;
  for (uint32_t i = 0; i < m_nbrEntries; ++i) {
    vx_PutU32LE(table + kTableHeader + 4 * i, m_entries[i].context);
    // An entry without a name is stored with an empty one.
    const size_t n = m_entries[i].name != nullptr ? std::strlen(m_entries[i].name) : 0;
    if (n != 0) std::memcpy(p, m_entries[i].name, n);
    p[n] = 0;
    p += n + 1;
  }
  Error e = writer.WriteWholeSection(kSlotArchiveTable, kSlotArchiveVersion, table, uint32_t(size));
  m_alloc->Free(table);
  VX_TRY(e);
  // Instance i of the section has to be context i, because Read opens the instances by the indexes
  // in the table.
  for (uint32_t i = 0; i < m_nbrContexts; ++i) VX_TRY(ArchiveContext(writer, m_contexts[i]));
  return writer.Sync();
}

Error SlotArchive::ArchiveGuests(OOCAllocator& alloc, IAcMod* acmod, const SlotInfo* slots, uint32_t count,
                                 uint32_t announced, BinBlockStreamWriter& writer, uint32_t sectionId) {
  struct Saved {
    bool had;
    uint32_t value;
  };
  SlotArchive* archive = nullptr;
  VX_TRY(Create(alloc, alloc, acmod, &archive));
  Error e = archive->SetSlotInfos(slots, count);
  const uint32_t m = archive->m_nbrContexts;
  Saved* saved = nullptr;
  if (!e) e = alloc.CallocArray(m == 0 ? 1 : m, &saved);
  uint32_t flagged = 0;
  // The increment also runs after a failing pass, so that context is counted too and the loop that
  // puts the flags back visits it.
  for (; flagged < m && !e; ++flagged) {
    IContext* c = archive->m_contexts[flagged];
    ParamDB* db = c->BorrowParamDB();
    // Each guest is in the archive once, so this reads the flag as it was before this method
    // touched it, even when several slots share the guest.
    saved[flagged].had = db->HasParam(VX_FSTCTXPARAM_ARCHIVABLE);
    if (saved[flagged].had) {
      e = db->GetParam(VX_FSTCTXPARAM_ARCHIVABLE, &saved[flagged].value);
      if (!e) e = c->CastToIConfig()->SetParam(VX_FSTCTXPARAM_ARCHIVABLE, 1);
    } else {
      e = db->AddPrivateParam(VX_FSTCTXPARAM_ARCHIVABLE, 1, ParameterCheck_Boolean);
    }
  }
  // The nested stream is a slot archive whatever section holds it.
  if (!e)
    e = ArchiveIntoSection(alloc, writer, sectionId, kSlotArchiveVersion, *archive, kSlotArchiveStream,
                           announced != 0 ? announced : m + 1);
  // Every flag goes back as it was.
  for (uint32_t i = 0; i < flagged; ++i) {
    IContext* c = archive->m_contexts[i];
    ParamDB* db = c->BorrowParamDB();
    if (saved[i].had) {
      err_KeepFirst(e, c->CastToIConfig()->SetParam(VX_FSTCTXPARAM_ARCHIVABLE, saved[i].value));
    } else if (db->HasParam(VX_FSTCTXPARAM_ARCHIVABLE)) {
      err_KeepFirst(e, db->RemoveParam(VX_FSTCTXPARAM_ARCHIVABLE));
    }
  }
  alloc.Free(saved);
  // Deleted last, since the loop above still uses the contexts it holds. An error from here counts
  // only if nothing failed earlier.
  err_KeepFirst(e, OOC_PlacementDeleteObject(alloc, archive));
  return e;
}

}  // namespace orvex
