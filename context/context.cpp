/*
 * Holds what contexts share: parameters, the acoustic model reference, a link to a source context
 * and access to word strings. Strings come either from a flat id-to-text map or from a string
 * pool, and a pool, whether owned or supplied by the application, is reached through the same
 * callback table. An optional key map translates string ids into pool keys. The Init methods set
 * up this state and register the context as a pool listener. Cleanup undoes it in a fixed order,
 * with the listener first because removing it needs the callbacks and the pool.
 */
#include "context/context.h"

#include <cstring>

#include "component/asr_component.h"
#include "interfaces/iacmod.h"

namespace orvex {

namespace {

// Forwarders of an owned pool: the instance is the StringPool.
StringPool* Pool(void* inst) { return static_cast<StringPool*>(inst); }
// The callback table has plain function pointers that return a bare code, so each forwarder
// recovers the pool from inst and passes on only the code of its Error.
VX_ERROR OwnVerifySignature(void* inst, const char* sig, uint32_t* valid) {
  return Pool(inst)->VerifySignature(sig, valid).code;
}
VX_ERROR OwnAddListener(void* inst, const VX_STRINGPOOL_LISTENER* listener, void* data) {
  StringPoolListener record{listener->pfArchiveNotification};
  return Pool(inst)->AddListener(&record, data).code;
}
VX_ERROR OwnRemoveListener(void* inst, void* data) { return Pool(inst)->RemoveListener(data).code; }
VX_ERROR OwnAddString(void* inst, const char* s, uint32_t* key) { return Pool(inst)->AddString(s, key).code; }
VX_ERROR OwnFetchString(void* inst, uint32_t key, const char** s) { return Pool(inst)->FetchString(key, s).code; }
VX_ERROR OwnReturnString(void* inst, const char* s) { return Pool(inst)->ReturnString(s).code; }
VX_ERROR OwnGetKey(void* inst, const char* s, uint32_t* key, uint32_t* found) {
  return Pool(inst)->GetKey(s, key, found).code;
}

// The length includes the terminator, and *out is set only on success. The caller frees the copy
// with the same allocator.
Error CopyText(OOCAllocator& alloc, const char* text, char** out) {
  const size_t n = std::strlen(text) + 1;
  char* copy = nullptr;
  VX_TRY(alloc.MallocArray(n, &copy));
  std::memcpy(copy, text, n);
  *out = copy;
  return kOk;
}

}  // namespace

// The parameter base starts with no database; MakeParamDB creates one and hands it over later. The
// reference taken on the acoustic model is given back in InternalCleanupStep.
Context::Context(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod)
    : OrvexObject(mem), ParamDBConfig(nullptr), m_own(own), m_acmod(acmod) {
  if (m_acmod != nullptr) m_acmod->IncRefCount();
}

Context::~Context() {
  // Releases everything, even past a failing step, so nothing is leaked.
  while (InternalCleanupStep()) {
  }
  // The parameters are not part of the cleanup steps, so a context that was cleaned up after an
  // interruption still has them until it is destroyed.
  if (m_params != nullptr) ParamDB::Delete(*m_own, m_params);
}

uint32_t Context::GetComponentId() { return VX_ASR_COMPONENT_TYPE; }

// Before the parameter database exists this succeeds with an empty list.
Error Context::FetchSupportedParams(uint32_t** ids, uint32_t* count) {
  *ids = nullptr;
  *count = 0;
  return m_params != nullptr ? m_params->FetchSettableParams(ids, count) : kOk;
}

// ------------------------------------------------------------ construction

Error Context::MakeParamDB() {
  // A second call keeps the existing database and the values set in it.
  if (m_params != nullptr) return kOk;
  VX_TRY(ParamDB::Create(*m_own, *m_own, &m_params));
  _SetConfigDB(m_params);
  return kOk;
}

// Leaves the result in m_flatStrings, which StreamInit tests afterwards to refuse a stream that
// also has a pool section.
Error Context::ReadFlatStrings(const BinBlockStreamReader& reader, uint32_t* interrupted) {
  BinBlockSection section;
  VX_TRY(reader.OpenSection(BINBLOCKCONTEXT_SECTIONID_STRINGS, 0, kContextSectionVersion, &section, interrupted));
  SectionData data(section, m_chunkSize);
  return ModifiableID2StringMap::CreateFromStreamInterruptible(*m_own, data, &m_flatStrings, interrupted);
}

Error Context::ReadOwnedPool(const BinBlockStreamReader& reader, uint32_t* interrupted) {
  StringPool* pool = nullptr;
  VX_TRY(StringPool::CreateFromStreamInterruptible(*m_own, *m_own, reader, BINBLOCKCONTEXT_SECTIONID_STRINGPOOL,
                                                   interrupted, &pool));
  // Success without a pool leaves the context with no callbacks and no listener.
  if (pool == nullptr) return kOk;
  // Ownership is recorded before the steps that can fail, so cleanup deletes the pool if binding
  // or registering does not succeed.
  m_poolInstance = pool;
  m_ownPool = true;
  VX_TRY(BindStringPoolCallBacks());
  return RegisterAsStringPoolListener();
}

// Takes ownership of a non-null pool even when it fails: the pool is deleted at once if the
// context already has strings, and by cleanup if a later step fails. The caller must not use or
// delete it after an error.
Error Context::AdoptStringPool(StringPool* pool) {
  if (pool == nullptr) return err_GenerateErrorInternal();
  if (m_callbacks != nullptr || m_flatStrings != nullptr || m_poolInstance != nullptr) {
    StringPool::Delete(pool);
    return err_GenerateErrorInternal();
  }
  m_poolInstance = pool;
  m_ownPool = true;
  VX_TRY(BindStringPoolCallBacks());
  VX_TRY(RegisterAsStringPoolListener());
  char* signature = nullptr;
  VX_TRY(pool->FetchSignature(*m_own, &signature));
  if (signature == nullptr) return kOk;
  Error e = KeepSignature(signature);
  // KeepSignature has made its own copy, so the fetched one is freed whether or not that worked.
  m_own->Free(signature);
  return e;
}

// The previous map is deleted before the new one is stored, so keys must be a different map from
// the one held.
void Context::AdoptStringKeys(ModifiableID2IDMap* keys) {
  if (m_stringKeys != nullptr) ModifiableID2IDMap::Delete(*m_own, m_stringKeys);
  m_stringKeys = keys;
}

Error Context::ReadStringKeys(const BinBlockStreamReader& reader, uint32_t* interrupted) {
  BinBlockSection section;
  VX_TRY(reader.OpenSection(BINBLOCKCONTEXT_SECTIONID_STRINGKEYS, 0, kContextSectionVersion, &section, interrupted));
  SectionData data(section, m_chunkSize);
  return ModifiableID2IDMap::CreateFromStreamInterruptible(*m_own, data, &m_stringKeys, interrupted);
}

// appPool says that the application supplies the strings, so sections with strings of the stream's
// own are refused. interruptible selects the error wording and decides whether a cut stream is an
// error or a normal outcome. Once cut is set, the remaining sections are skipped.
Error Context::StreamInit(const BinBlockStreamReader& reader, uint32_t* interrupted, bool interruptible,
                          bool appPool) {
  // The reader holds the whole stream: an interruption shows before any
  // section is read.
  uint32_t cut = reader.WasInterrupted() ? 1u : 0u;
  if (!cut && appPool) {
    if (reader.HasSection(BINBLOCKCONTEXT_SECTIONID_STRINGPOOL))
      return err_GenerateErrorData(interruptible ? "Unexpected internal string pool section exists in the buffer!"
                                                 : "Internal stringpool buffer exist in the buffer!");
    if (reader.HasSection(BINBLOCKCONTEXT_SECTIONID_STRINGS))
      return err_GenerateErrorData(interruptible ? "Unexpected internal flat list string map exists in the buffer!"
                                                 : "Internal flatlist stringmap exists in the buffer!");
  }
  if (!cut && !appPool && reader.HasSection(BINBLOCKCONTEXT_SECTIONID_STRINGS))
    VX_TRY(ReadFlatStrings(reader, &cut));
  if (!cut && !appPool && reader.HasSection(BINBLOCKCONTEXT_SECTIONID_STRINGPOOL)) {
    if (m_flatStrings != nullptr)
      return err_GenerateErrorData(interruptible ? "Cannot have both: flat list and string pool section."
                                                 : "Cannot have both flatlist and stringpool sections");
    VX_TRY(ReadOwnedPool(reader, &cut));
  }
  if (!cut && reader.HasSection(BINBLOCKCONTEXT_SECTIONID_STRINGKEYS)) {
    VX_TRY(ReadStringKeys(reader, &cut));
    // Keys mean nothing without a pool to look them up in. The callbacks come from the application
    // or from the pool section read just above, which is why the keys are read last.
    if (!cut && m_callbacks == nullptr)
      return err_GenerateErrorData("Corrupted buffer, internal string pool section is missing!");
  }
  // An interruptible caller gets a successful return with *interrupted set and the context
  // emptied, so it has to test the flag as well as the error.
  if (cut) {
    if (!interruptible) return stm_ErrorNotInterruptible();
    *interrupted = 1;
    return InternalCleanup();
  }
  return kOk;
}

Error Context::InitFromStream(const BinBlockStreamReader& reader, uint32_t* interrupted) {
  VX_TRY(MakeParamDB());
  return StreamInit(reader, interrupted, false, false);
}

Error Context::InitFromStreamInterruptible(const BinBlockStreamReader& reader, uint32_t* interrupted) {
  VX_TRY(MakeParamDB());
  return StreamInit(reader, interrupted, true, false);
}

// The table is copied, so the caller's struct need not outlive the call. The instance is only
// borrowed: m_ownPool stays false, cleanup will not delete it, and it must remain valid until the
// listener is removed.
Error Context::CopyCallbacks(const VX_STRINGPOOL_INTERFACE* callbacks, void* instance) {
  if (callbacks == nullptr) return err_GenerateErrorArg("pStringPoolInterface");
  m_poolInstance = instance;
  VX_TRY(m_own->MallocArray(1, &m_callbacks));
  *m_callbacks = *callbacks;
  return RegisterAsStringPoolListener();
}

Error Context::InitFromStreamWithStringPool(const BinBlockStreamReader& reader,
                                            const VX_STRINGPOOL_INTERFACE* callbacks, void* instance,
                                            uint32_t* interrupted) {
  // The callbacks must be in place before StreamInit, which rejects string keys when there are
  // none.
  VX_TRY(CopyCallbacks(callbacks, instance));
  VX_TRY(StreamInit(reader, interrupted, false, true));
  return MakeParamDB();
}

Error Context::InitFromStreamInterruptibleWithStringPool(const BinBlockStreamReader& reader,
                                                         const VX_STRINGPOOL_INTERFACE* callbacks, void* instance,
                                                         uint32_t* interrupted) {
  // With the database made first, an interrupted load that releases the rest still leaves a
  // context with parameters.
  VX_TRY(MakeParamDB());
  VX_TRY(CopyCallbacks(callbacks, instance));
  return StreamInit(reader, interrupted, true, true);
}

Error Context::InitForBuilder() { return MakeParamDB(); }

// The new key map starts with the reserved silence word, ahead of the strings that AddString
// appends later. The pool is asked for the word first, and it is added only if not found.
Error Context::InitForBuilderWithStringPool(const VX_STRINGPOOL_INTERFACE* callbacks, void* instance) {
  VX_TRY(CopyCallbacks(callbacks, instance));
  VX_TRY(ModifiableID2IDMap::Create(*m_own, *m_own, &m_stringKeys));
  uint32_t key = 0, found = 0;
  VX_TRY(PoolResult(m_callbacks->pfGetKey(m_poolInstance, kReservedSilenceWord, &key, &found), "GetKey"));
  if (found == 0) VX_TRY(PoolResult(m_callbacks->pfAddString(m_poolInstance, kReservedSilenceWord, &key), "AddString"));
  VX_TRY(m_stringKeys->AddID(key));
  return MakeParamDB();
}

// Unlike AdoptStringKeys, this accepts the map already held and then changes nothing. A null map
// removes the current one.
void Context::SetStringKeyMap(ModifiableID2IDMap* map) {
  if (m_stringKeys != nullptr && m_stringKeys != map) ModifiableID2IDMap::Delete(*m_own, m_stringKeys);
  m_stringKeys = map;
}

// Works only while the context has neither a flat map nor callbacks. The flat variant needs no
// keys, since ids map directly to text; the pool variant starts with an empty pool and an empty
// key map.
Error Context::CreateStringPool(uint32_t flags) {
  if (m_flatStrings != nullptr || m_callbacks != nullptr) return err_GenerateErrorInternal();
  if (flags & kContextFlatStrings) return ModifiableID2StringMap::Create(*m_own, *m_own, &m_flatStrings);
  StringPool* pool = nullptr;
  VX_TRY(StringPool::CreateFromStrings(*m_own, *m_own, nullptr, 0, &pool));
  m_poolInstance = pool;
  m_ownPool = true;
  VX_TRY(BindStringPoolCallBacks());
  VX_TRY(RegisterAsStringPoolListener());
  return ModifiableID2IDMap::Create(*m_own, *m_own, &m_stringKeys);
}

// The initializer is positional, so the forwarders must stay in the order of the interface's
// fields.
Error Context::BindStringPoolCallBacks() {
  VX_TRY(m_own->MallocArray(1, &m_callbacks));
  *m_callbacks = VX_STRINGPOOL_INTERFACE{OwnVerifySignature, OwnAddListener, OwnRemoveListener, OwnAddString,
                                         OwnFetchString,     OwnReturnString, OwnGetKey};
  return kOk;
}

// this is the listener data that ArchiveNotification casts back and that removal passes again. The
// flag is set only after success, so cleanup never removes a listener that was not added.
Error Context::RegisterAsStringPoolListener() {
  const VX_STRINGPOOL_LISTENER listener{ArchiveNotification};
  VX_TRY(PoolResult(m_callbacks->pfAddListener(m_poolInstance, &listener, this), "pfAddListener"));
  m_listening = true;
  return kOk;
}

VX_ERROR Context::ArchiveNotification(void* listenerData, const char* signature) {
  return static_cast<Context*>(listenerData)->KeepSignature(signature).code;
}

// A signature of the same length overwrites the old one in place, terminator included, without
// allocating. Otherwise the copy is made before the old text is freed, so a failed allocation
// keeps the previous signature.
Error Context::KeepSignature(const char* signature) {
  if (signature == nullptr) return err_GenerateErrorArg("signature");
  const size_t n = std::strlen(signature);
  if (m_poolSignature != nullptr && std::strlen(m_poolSignature) == n) {
    std::memcpy(m_poolSignature, signature, n + 1);
    return kOk;
  }
  char* copy = nullptr;
  VX_TRY(CopyText(*m_own, signature, &copy));
  m_own->Free(m_poolSignature);
  m_poolSignature = copy;
  return kOk;
}

// ------------------------------------------------------------ lifecycle

bool Context::InternalCleanupStep() {
  // One release per call, in the order of InternalCleanup; false when
  // nothing is left.
  if (m_listening) {
    // Cleared before the call, whose result is ignored: a pool that refuses the removal cannot
    // make the cleanup loop run forever.
    m_listening = false;
    (void)m_callbacks->pfRemoveListener(m_poolInstance, this);
    return true;
  }
  if (m_acmod != nullptr) {
    m_acmod->DecRefCount();
    m_acmod = nullptr;
    return true;
  }
  // Only an owned pool is deleted; an application's instance is left alone. The listener was
  // removed in an earlier step, while the pool still existed.
  if (m_ownPool && m_poolInstance != nullptr) {
    StringPool::Delete(Pool(m_poolInstance));
    m_poolInstance = nullptr;
    m_ownPool = false;
    return true;
  }
  if (m_callbacks != nullptr || m_poolSignature != nullptr) {
    m_own->Free(m_callbacks);
    m_own->Free(m_poolSignature);
    m_callbacks = nullptr;
    m_poolSignature = nullptr;
    return true;
  }
  if (m_stringKeys != nullptr) {
    ModifiableID2IDMap::Delete(*m_own, m_stringKeys);
    m_stringKeys = nullptr;
    return true;
  }
  if (m_flatStrings != nullptr) {
    ModifiableID2StringMap::Delete(*m_own, m_flatStrings);
    m_flatStrings = nullptr;
    return true;
  }
  if (m_source != nullptr) {
    // The member is cleared before DecRef, so the context no longer refers to the source while
    // that reference is being released.
    IContext* source = m_source;
    m_source = nullptr;
    source->DecRef();
    return true;
  }
  return false;
}

// The result type is tested against what this context can deliver before the general check.
// IsParamValueValid applies the same rule, and the two must stay in step.
Error Context::SetParam(uint32_t id, uint32_t value) {
  if (id == VX_CTXPARAM_RESULT_TYPE && !DeliversResultType(value)) return err_GenerateErrorArg("value");
  return ParamDBConfig::SetParam(id, value);
}

bool Context::IsParamValueValid(uint32_t id, uint32_t value) {
  if (id == VX_CTXPARAM_RESULT_TYPE && !DeliversResultType(value)) return false;
  return ParamDBConfig::IsParamValueValid(id, value);
}

// Unlike the destructor, this reports a failed listener removal and stops there with everything
// still in place, so the call can be repeated. After that the steps run until none has anything
// left to release.
Error Context::InternalCleanup() {
  if (m_listening) {
    VX_TRY(PoolResult(m_callbacks->pfRemoveListener(m_poolInstance, this), "pfRemoveListener"));
    m_listening = false;
  }
  while (InternalCleanupStep()) {
  }
  return kOk;
}

// ------------------------------------------------------------ interfaces

Error Context::QueryInterface(uint32_t iid, void** out) {
  // Each cast selects the matching base subobject, whose address can differ from this; the type is
  // lost in the void pointer, so the cast cannot be left out. These cases do not raise the
  // reference count.
  switch (iid) {
    case VX_IID_ICONTEXT:
      *out = static_cast<IContext*>(this);
      return kOk;
    case VX_IID_ICONFIG:
      *out = static_cast<IConfig*>(this);
      return kOk;
    case VX_IID_IFACTORYSETTINGS:
      *out = static_cast<IFactorySettings*>(this);
      return kOk;
    case VX_IID_ICOMPUTEDPARAMS:
      *out = static_cast<IComputedParams*>(this);
      return kOk;
    default:
      return OrvexObject::QueryInterface(iid, out);
  }
}

// The new source is referenced before the old one is released, so setting the same source again
// cannot drop its last reference. Null returns 0 and keeps the current source.
uint32_t Context::SetSourceIContext(IContext* source) {
  if (source == nullptr) return 0;
  const uint32_t r = source->IncRef();
  if (m_source != nullptr) m_source->DecRef();
  m_source = source;
  return r;
}

// A second load fails until NotifyUnloaded has cleared the flag, even if it comes from the same
// recognizer, because the argument is not looked at.
Error Context::NotifyLoaded(IRecognizer*) {
  if (m_loaded) return err_GenerateErrorArg("hCtx : Cannot load context on 2 recognizers");
  m_loaded = true;
  return kOk;
}

Error Context::NotifyUnloaded(IRecognizer*) {
  m_loaded = false;
  return kOk;
}

// The flat map is consulted before the pool. With a key map the id is translated first, and an
// unknown id gives success with null text; without one the id itself serves as the pool key.
// Callers therefore have to test the text as well as the error.
Error Context::FetchString(uint32_t id, const char** text) {
  *text = nullptr;
  if (!HasStrings()) return kOk;
  if (m_flatStrings != nullptr) {
    *text = m_flatStrings->MapID(id);
    return kOk;
  }
  if (m_callbacks == nullptr) return kOk;
  uint32_t key = id;
  if (m_stringKeys != nullptr && !m_stringKeys->Lookup(id, &key)) return kOk;
  Error e = PoolResult(m_callbacks->pfFetchString(m_poolInstance, key, text), "FetchString");
  if (e) *text = nullptr;
  return e;
}

// Text from the flat map is not handed back to anyone: with no callbacks this does nothing.
Error Context::ReturnString(const char* text) {
  if (m_callbacks == nullptr || text == nullptr) return kOk;
  VX_TRY(PoolResult(m_callbacks->pfReturnString(m_poolInstance, text), "ReturnString"));
  return kOk;
}

// No ids are kept at this level, so both halves report kNoUserId for any word.
Error Context::GetUserID(uint32_t, uint32_t* high, uint32_t* low) {
  *high = kNoUserId;
  *low = kNoUserId;
  return kOk;
}

// The factory calls go straight to the parameter database, so initialization must have created it
// first.
Error Context::GetFactoryParam(uint32_t id, uint32_t* value) { return m_params->GetFactoryParam(id, value); }
Error Context::SetFactoryParam(uint32_t id, uint32_t value) { return m_params->SetFactoryParam(id, value); }
bool Context::HasFactoryParam(uint32_t id) { return m_params->HasParam(id); }
bool Context::IsFactoryParamValueValid(uint32_t id, uint32_t value) { return m_params->IsParamValueValid(id, value); }

// ------------------------------------------------------------ strings

uint32_t Context::GetNbrStrings() {
  // The key map counts first. A pool without a key map reports 0, however many strings it holds.
  if (m_stringKeys != nullptr) return m_stringKeys->GetNbrIDs();
  if (m_flatStrings != nullptr) return m_flatStrings->GetNbrIDs();
  return 0;
}

// *key receives the pool's key, which is not the id that FetchString expects when a key map
// exists. The key is also appended to that map, so adding a string changes GetNbrStrings.
Error Context::AddString(const char* text, uint32_t* key) {
  if (m_callbacks == nullptr) return err_GenerateErrorInternal();
  VX_TRY(PoolResult(m_callbacks->pfAddString(m_poolInstance, text, key), "pfAddString"));
  if (m_stringKeys != nullptr) return m_stringKeys->AddID(*key);
  return kOk;
}

// This only looks the text up and leaves the key map alone. A successful return does not mean that
// the text exists; *found tells that.
Error Context::GetKey(const char* text, uint32_t* key, uint32_t* found) {
  if (m_callbacks == nullptr) return err_GenerateErrorInternal();
  VX_TRY(PoolResult(m_callbacks->pfGetKey(m_poolInstance, text, key, found), "pfGetKey"));
  return kOk;
}

// A pool section alone does not count, because without keys the stream does not say which pool
// strings belong to the context.
bool Context::HasStringsInStream(const BinBlockStreamReader& reader) {
  return reader.HasSection(BINBLOCKCONTEXT_SECTIONID_STRINGKEYS) || reader.HasSection(BINBLOCKCONTEXT_SECTIONID_STRINGS);
}

bool Context::HasStringKeysInStream(const BinBlockStreamReader& reader) {
  return reader.HasSection(BINBLOCKCONTEXT_SECTIONID_STRINGKEYS);
}

}  // namespace orvex
