// The common sections of every context stream: archiving strings, string
// pool, keys, parameters and dependencies; loading the parameters; checking
// a stream's dependencies; merging the strings of a second stream.
#include <cstring>

#include "context/context.h"
#include "interfaces/iacmod.h"
#include "platform/stream/byte_order.h"

namespace orvex {

Error Context::ArchiveBuffer(BinBlockStreamWriter& writer, uint32_t sectionId, uint32_t version, const void* buffer,
                             uint32_t size) {
  return writer.WriteWholeSection(sectionId, version, buffer, size);
}

// Without a parameter database no section is written and the call succeeds.
Error Context::ArchiveParamDB(BinBlockStreamWriter& writer, uint32_t sectionId, uint32_t version) {
  if (m_params == nullptr) return kOk;
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  VX_TRY(m_params->FetchBinaryBuffer(&buffer, &size));
  // The result is held instead of returned at once, so that the buffer goes back to the database
  // even when the write fails.
  Error e = ArchiveBuffer(writer, sectionId, version, buffer, size);
  m_params->ReturnBinaryBuffer(buffer);
  return e;
}

Error Context::ArchiveStrings(BinBlockStreamWriter& writer) {
  // The callbacks are set for a string pool of either kind, so the flat list is reached only by a
  // context without a pool.
  if (m_callbacks != nullptr) return ArchiveStringPool(writer);
  if (m_flatStrings == nullptr) return kOk;
  VX_TRY(writer.OpenSection(BINBLOCKCONTEXT_SECTIONID_STRINGS, kContextSectionVersion));
  VX_TRY(m_flatStrings->Archive(writer));
  return writer.CloseSection();
}

Error Context::ArchiveStringPool(BinBlockStreamWriter& writer) {
  if (m_callbacks == nullptr) return kOk;
  if (m_ownPool) {
    BinBlockStreamWriter* nested = nullptr;
    VX_TRY(writer.OpenSection(BINBLOCKCONTEXT_SECTIONID_STRINGPOOL, kContextSectionVersion,
                              kBinBlockSectionNestedStream, &nested));
    // The nested stream is closed even when archiving the pool failed; the archiving error is then
    // reported ahead of the closing one.
    Error e = BorrowOwnedStringPool()->ArchiveToStream(*nested);
    Error closed = writer.CloseNestedBlock(nested);
    VX_TRY(e);
    VX_TRY(closed);
  }
  // Keys are written for an application's pool too, since the word ids mean nothing to that pool
  // without them. With no map the word id is the key and there is nothing to store.
  if (m_stringKeys == nullptr) return kOk;
  VX_TRY(writer.OpenSection(BINBLOCKCONTEXT_SECTIONID_STRINGKEYS, kContextSectionVersion));
  VX_TRY(m_stringKeys->Archive(writer));
  return writer.CloseSection();
}

Error Context::ArchiveDependencies(BinBlockStreamWriter& writer) {
  // An owned pool's signature is fetched on first need and kept in the context. For an
  // application's pool nothing is fetched here, so without a kept signature just the acoustic
  // model is recorded.
  if (m_ownPool && m_poolInstance != nullptr && m_poolSignature == nullptr)
    VX_TRY(BorrowOwnedStringPool()->FetchSignature(*m_own, &m_poolSignature));
  if (m_acmod == nullptr) return err_GenerateErrorInternal();
  uint32_t types[2] = {0, kContextStringPoolDependency};
  const char* texts[2] = {nullptr, m_poolSignature};
  // Fills slot 0; slot 1 already holds the pool's entry. The count passed below is 1 when the
  // signature is null, which keeps the null text out of the stream.
  m_acmod->BorrowDependencyInfo(&types[0], &texts[0]);
  return writer.AddDependencies(types, texts, m_poolSignature != nullptr ? 2 : 1);
}

Error Context::LoadParamDBInterruptible(const BinBlockStreamReader& reader, uint32_t sectionId, uint32_t version,
                                        uint32_t* interrupted) {
  OOCAllocator& alloc = *BorrowAllocator();
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  // The parameter database must exist by now, so InitCommonParams has to run before this.
  VX_TRY(reader.FetchSection(alloc, sectionId, 0, version, &buffer, &size, interrupted));
  Error e;
  if (buffer != nullptr && !*interrupted) e = m_params->LoadBinaryBuffer(buffer, size);
  alloc.Free(buffer);
  return e;
}

Error Context::FetchStreamPoolSignature(const BinBlockStreamReader& reader, char** out) {
  return reader.FetchDependency(*m_own, kContextStringPoolDependency, out);
}

Error Context::CheckDependenciesInterruptible(const BinBlockStreamReader& reader, uint32_t skipPool,
                                              uint32_t* interrupted) {
  // An interrupted reader gives success with the flag set and nothing checked, so a caller must
  // look at the flag as well as the error.
  if (reader.WasInterrupted()) {
    *interrupted = 1;
    return kOk;
  }
  if (m_acmod == nullptr) return err_GenerateErrorInternal();
  uint32_t type = 0;
  const char* text = nullptr;
  m_acmod->BorrowDependencyInfo(&type, &text);
  VX_TRY(reader.CheckDependency(type, text));
  if (m_callbacks == nullptr || skipPool != 0) return kOk;
  // A signature the context already keeps is the one verified; the stream's is looked up only when
  // there is none.
  if (m_poolSignature == nullptr) {
    char* signature = nullptr;
    VX_TRY(FetchStreamPoolSignature(reader, &signature));
    if (signature != nullptr) {
      // The error waits until the fetched signature has been given back.
      Error e = KeepSignature(signature);
      BinBlockStreamReader::ReturnDependency(*m_own, signature);
      VX_TRY(e);
    }
    if (m_poolSignature == nullptr)
      return err_GenerateErrorData("Buffer not compatible (stringpool dependency not found)");
  }
  // Starting from 0 means that a callback which succeeds without setting the value counts as a
  // mismatch. A callback that fails gives its own error instead.
  uint32_t valid = 0;
  VX_TRY(PoolResult(m_callbacks->pfVerifySignature(m_poolInstance, m_poolSignature, &valid), "pfVerifySignature"));
  if (valid == 0) return err_GenerateErrorData("Buffer not compatible (invalid internal strigpool signature)");
  return kOk;
}

Error Context::CheckDependencies(const BinBlockStreamReader& reader, uint32_t skipPool) {
  uint32_t interrupted = 0;
  VX_TRY(CheckDependenciesInterruptible(reader, skipPool, &interrupted));
  // This form has no way to report an interruption to its caller, so it becomes an error.
  return interrupted ? stm_ErrorNotInterruptible() : kOk;
}

namespace {

// Re-keys the merged words: each key slot's string, fetched from the second
// stream's own pool, is added to the context's pool and its new key stored.
Error Rekey(Context& ctx, const VX_STRINGPOOL_INTERFACE& callbacks, void* instance,
            const BinBlockStreamReader& reader, uint32_t* const* keySlots, uint32_t start, uint32_t end) {
  OOCAllocator& own = *ctx.BorrowAllocator();
  StringPool* other = nullptr;
  uint32_t cut = 0;
  VX_TRY(StringPool::CreateFromStreamInterruptible(own, own, reader, BINBLOCKCONTEXT_SECTIONID_STRINGPOOL, &cut,
                                                   &other));
  // Creation can succeed and still give no pool: an interruption if cut is set, otherwise an
  // internal error.
  if (other == nullptr) return cut ? stm_ErrorNotInterruptible() : err_GenerateErrorInternal();
  Error e;
  // The loop stops at the first error. Slots before that point then hold keys of the context's
  // pool, and the later ones still hold keys of the second stream's pool.
  for (uint32_t i = start; i < end && !e; ++i) {
    // The slots are either the caller's, indexed from 0, or the merged tail of the context's own
    // key map, where the index is the word id.
    uint32_t* slot = keySlots != nullptr ? keySlots[i] : &ctx.BorrowStringKeys()->MutableValues()[i];
    const char* text = nullptr;
    e = other->FetchString(*slot, &text);
    if (e) break;
    uint32_t key = 0;
    // The callback is used directly because Context::AddString would also append the key to the
    // key map, giving the word a second id.
    e = ctx.PoolResult(callbacks.pfAddString(instance, text, &key), "pfAddString");
    if (!e) *slot = key;
    (void)other->ReturnString(text);
  }
  StringPool::Delete(other);
  return e;
}

}  // namespace

// Merges the second stream's keys, then translates them if they belong to another pool. When the
// context's pool verifies the stream's signature, the keys already fit and stay as they are.
// Otherwise the stream must carry its own pool, from which Rekey fetches the strings.
Error Context::MergeStringPool2In1(const BinBlockStreamReader& reader, uint32_t* const* keySlots, uint32_t count) {
  if (m_callbacks == nullptr) return err_GenerateErrorInternal();
  const bool ownSection = reader.HasSection(BINBLOCKCONTEXT_SECTIONID_STRINGPOOL);
  char* signature = nullptr;
  VX_TRY(FetchStreamPoolSignature(reader, &signature));
  if (signature == nullptr) return err_GenerateErrorData("Stringpool dependency not found");
  uint32_t valid = 0;
  Error e = PoolResult(m_callbacks->pfVerifySignature(m_poolInstance, signature, &valid), "pfVerifySignature");
  // An unverified signature is an error only if the stream has no pool section to re-key from.
  if (!e && !ownSection && valid == 0)
    e = err_GenerateErrorData("Stringpool signature not valid");
  BinBlockStreamReader::ReturnDependency(*m_own, signature);
  VX_TRY(e);
  uint32_t start = 0, end = count;
  if (m_stringKeys != nullptr) {
    // Taken before the merge so that just the new keys are re-keyed: with 5 keys held and 3
    // appended, start is 5 and end is 8, covering ids 5 to 7. Keys below start already belong to
    // this pool.
    start = m_stringKeys->GetNbrIDs();
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    uint32_t cut = 0;
    VX_TRY(reader.FetchSection(*m_own, BINBLOCKCONTEXT_SECTIONID_STRINGKEYS, 0, kContextSectionVersion, &buffer,
                               &size, &cut));
    if (cut) return stm_ErrorNotInterruptible();
    // A stream without a keys section adds nothing, which leaves start equal to end.
    e = buffer != nullptr ? m_stringKeys->MergeFromBuffer(buffer, size) : kOk;
    m_own->Free(buffer);
    VX_TRY(e);
    end = m_stringKeys->GetNbrIDs();
    // Makes Rekey use the key map, as start and end are now word ids and not indexes into the
    // caller's slots.
    keySlots = nullptr;
  } else if (keySlots == nullptr && count != 0) {
    // Without a key map the caller's slots are the sole record of the merged keys; null is
    // accepted just for a count of 0.
    return err_GenerateErrorArg("keySlots");
  }
  if (valid != 0) return kOk;
  return Rekey(*this, *m_callbacks, m_poolInstance, reader, keySlots, start, end);
}

Error Context::MergeStrings2In1(const BinBlockStreamReader& reader, uint32_t* const* keySlots, uint32_t count) {
  if (m_callbacks != nullptr) {
    // The two string forms are not converted into each other, so a mix is refused in either
    // direction before anything is merged.
    if (reader.HasSection(BINBLOCKCONTEXT_SECTIONID_STRINGS))
      return err_GenerateErrorData("Cannot merge flatlist into stringpool");
    return MergeStringPool2In1(reader, keySlots, count);
  }
  // A context without strings ignores those of the second stream and succeeds.
  if (m_flatStrings == nullptr) return kOk;
  if (reader.HasSection(BINBLOCKCONTEXT_SECTIONID_STRINGPOOL))
    return err_GenerateErrorData("Cannot merge stringpool into flatlist");
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  uint32_t cut = 0;
  VX_TRY(reader.FetchSection(*m_own, BINBLOCKCONTEXT_SECTIONID_STRINGS, 0, kContextSectionVersion, &buffer, &size,
                             &cut));
  if (cut) return stm_ErrorNotInterruptible();
  if (buffer == nullptr) return kOk;
  Error e;
  // The section opens with a little-endian 32-bit number, passed separately from the bytes after
  // it. The check also keeps size - 4 from wrapping: a size of 2 would give 4294967294. Exactly 4
  // bytes is accepted, with no bytes following.
  if (size < 4) e = err_GenerateErrorData("String data cannot be smaller than 4 bytes.");
  else e = m_flatStrings->MergeFromBuffer(buffer + 4, size - 4, vx_GetU32LE(buffer));
  m_own->Free(buffer);
  return e;
}

}  // namespace orvex
