// Context: the base class of every recognition context the engine loads,
// builds or searches (FST, list, tree, lexical-tree, word-pair, language
// model and spelling contexts). It owns what every context has whatever its
// search network:
//   - the parameter database with the common context parameters;
//   - the acoustic model the context was built for (one reference held);
//   - the words' strings, in one of three modes fixed at construction:
//       no strings;
//       a flat string list (ModifiableID2StringMap) indexed by word id;
//       a string pool addressed by 32-bit keys: the application's
//       (VX_STRINGPOOL_INTERFACE) or a StringPool the context owns, with an
//       optional word-id-to-key map (without it the word id is the key);
//   - the loaded flag that keeps a context on one recognizer at a time;
//   - an optional source context (set by second-pass context builders);
//   - the common sections of a context stream: strings, string pool, string
//     keys and parameters, and the stream's dependencies on the acoustic
//     model and on the string pool.
//
// A derived class:
//   - constructs Context with (mem, own, acoustic model), then calls one of
//     the Init functions below (the stream ones check nothing of the stream
//     but its string sections), then InitCommonParams() while it declares
//     its own parameters, and, for a stream, CheckDependenciesInterruptible
//     right after it has checked the stream's version;
//   - supplies GetDpId, GetDpInterface and Compute (the value of each
//     computed parameter, above all the accuracy estimate);
//   - commonly overrides QueryInterface, HasUserIDs, HasUserIDTable,
//     IsBackwardContext, GetUserID, HasStrings, FetchString, ReturnString,
//     IsLoaded, GetNbrStrings and InternalCleanup (an override calls
//     Context::InternalCleanup for the base part).
// Its decoder-facing interface is its own and comes after these.
#ifndef ORVEX_CONTEXT_CONTEXT_H
#define ORVEX_CONTEXT_CONTEXT_H

#include <cstdint>

#include "context/id_maps.h"
#include "interfaces/icontext.h"
#include "interfaces/iresult.h"
#include "orvex/vx_context.h"
#include "platform/containers/string_pool.h"
#include "platform/object.h"
#include "platform/param/config.h"
#include "platform/param/db_config.h"
#include "platform/param/param_db.h"
#include "platform/stream/binblock.h"

namespace orvex {

// Common sections of a context stream.
constexpr uint32_t BINBLOCKCONTEXT_SECTIONID_STRINGS = 0x1515DACDu;
constexpr uint32_t BINBLOCKCONTEXT_SECTIONID_STRINGPOOL = 0x260A66BAu;
constexpr uint32_t BINBLOCKCONTEXT_SECTIONID_STRINGKEYS = 0x26A7262Bu;
constexpr uint32_t BINBLOCKCONTEXT_SECTIONID_PARAMS = 0x196C1739u;
// Version this engine writes for each of them.
constexpr uint32_t kContextSectionVersion = 0x10000u;
// Dependency type under which a stream records its string pool's signature.
constexpr uint32_t kContextStringPoolDependency = BINBLOCKCONTEXT_SECTIONID_STRINGPOOL;
// Word id 0 of a context built in memory over an application's pool.
constexpr const char* kReservedSilenceWord = "__RESERVE_SILENCE_WORD_ID__";
// The user id "none": both words.
constexpr uint32_t kNoUserId = 0xFFFFFFFFu;
// Flag of CreateStringPool: a flat list instead of an owned pool.
constexpr uint32_t kContextFlatStrings = 1u;

class Context : public OrvexObject,
                public IContext,
                public IResultSource,
                public ParamDBConfig,
                public IFactorySettings,
                public IComputedParams {
 public:
  // The object is freed on mem; everything it allocates comes from own (the
  // allocator BorrowAllocator answers). Takes a reference on acoustic model
  // when it is given (builder contexts may have none).
  Context(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod);
  ~Context() override;

  // ---- construction (each runs once, right after the constructor)
  // From a stream, strings as the stream has them (flat list, or an owned
  // pool with optional keys). The plain forms turn an interruption into the
  // data error "Stream can not be interrupted"; the interruptible ones set
  // *interrupted, release what they made and succeed.
  Error InitFromStream(const BinBlockStreamReader& reader, uint32_t* interrupted);
  Error InitFromStreamInterruptible(const BinBlockStreamReader& reader, uint32_t* interrupted);
  // From a stream whose strings live in the application's pool (all seven
  // callbacks must be present: the public functions check them).
  Error InitFromStreamWithStringPool(const BinBlockStreamReader& reader, const VX_STRINGPOOL_INTERFACE* callbacks,
                                     void* instance, uint32_t* interrupted);
  Error InitFromStreamInterruptibleWithStringPool(const BinBlockStreamReader& reader,
                                                  const VX_STRINGPOOL_INTERFACE* callbacks, void* instance,
                                                  uint32_t* interrupted);
  // In memory, without strings (CreateStringPool may give it some later).
  Error InitForBuilder();
  // In memory over the application's pool; word id 0 is the reserved
  // silence word.
  Error InitForBuilderWithStringPool(const VX_STRINGPOOL_INTERFACE* callbacks, void* instance);
  // Gives a context made without a stream its strings: kContextFlatStrings
  // makes an empty flat list, 0 an empty owned pool with an empty key map.
  Error CreateStringPool(uint32_t flags);
  // For context builders: the context takes an owned pool made elsewhere
  // (bound, listened to, its signature kept; the context owns it from the
  // call on, even on failure), then a key map.
  Error AdoptStringPool(StringPool* pool);
  void AdoptStringKeys(ModifiableID2IDMap* keys);
  // Declares the eight common parameters (context_params.cpp).
  Error InitCommonParams();
  // Chunk size in which string sections are read (tests use small ones).
  void SetSectionChunkSize(uint32_t bytes) { m_chunkSize = bytes; }

  // ---- object
  Error QueryInterface(uint32_t iid, void** out) override;

  // ---- IContext
  uint32_t GetDpId() override = 0;
  void* GetDpInterface() override = 0;
  IAcMod* BorrowIAcMod() override { return m_acmod; }
  IContext* BorrowSourceIContext() override { return m_source; }
  const void* BorrowTranslationMap() override { return nullptr; }
  uint32_t SetSourceIContext(IContext* source) override;
  IResultSource* CastToIResultSource() override { return this; }
  OrvexObject* CastToIOrvexObject() override { return this; }
  uint32_t DecRef() override { return DecRefCount(); }
  uint32_t IncRef() override { return IncRefCount(); }
  IConfig* CastToIConfig() override { return this; }
  // IConfig: the listed parameters are those an application may set; the
  // read-only ones (load switches, stored settings) are read by id alone.
  Error FetchSupportedParams(uint32_t** ids, uint32_t* count) override;
  IFactorySettings* CastToIFactorySettings() override { return this; }
  OOCAllocator* BorrowAllocator() override { return m_own; }
  // A second load is the argument error "hCtx : Cannot load context on 2
  // recognizers" (the flag stays set).
  Error NotifyLoaded(IRecognizer* rec) override;
  Error NotifyUnloaded(IRecognizer* rec) override;
  bool IsLoaded() override { return m_loaded; }
  bool HasStrings() override { return m_callbacks != nullptr || m_flatStrings != nullptr; }
  bool HasUserIDTable() override { return HasUserIDs(); }
  bool HasUserIDs() override { return false; }
  bool IsBackwardContext() override { return false; }
  // The string of a word id: lent from the flat list (nothing to give
  // back), or fetched from the pool (give it back with ReturnString). Null
  // without strings, and for an id the context has no string for.
  Error FetchString(uint32_t id, const char** text) override;
  Error ReturnString(const char* text) override;
  // The base has no user ids: both words kNoUserId.
  Error GetUserID(uint32_t id, uint32_t* high, uint32_t* low) override;
  ParamDB* BorrowParamDB() override { return m_params; }

  // ---- IResultSource, and the two answers every context gives with it
  bool HasAcMod() override { return true; }
  uint32_t GetComponentId() override;

  // ---- IFactorySettings
  Error GetFactoryParam(uint32_t id, uint32_t* value) override;
  Error SetFactoryParam(uint32_t id, uint32_t value) override;
  bool HasFactoryParam(uint32_t id) override;
  bool IsFactoryParamValueValid(uint32_t id, uint32_t value) override;

  // ---- IComputedParams
  Error Compute(uint32_t id, uint32_t* value) override = 0;

  // ---- strings
  // Entries of the key map when there is one, else of the flat list, else 0.
  virtual uint32_t GetNbrStrings();
  // Adds a string to the pool ("pfAddString" on failure); with a key map
  // the key becomes the next word id's.
  Error AddString(const char* text, uint32_t* key);
  // The pool's key of a string ("pfGetKey" on failure).
  Error GetKey(const char* text, uint32_t* key, uint32_t* found);
  // Entries of the key map, 0 without one.
  uint32_t GetNrKeys() const { return m_stringKeys != nullptr ? m_stringKeys->GetNbrIDs() : 0; }
  bool HasStringPool() const { return m_callbacks != nullptr; }
  bool OwnsStringPool() const { return m_ownPool; }
  StringPool* BorrowOwnedStringPool() const { return m_ownPool ? static_cast<StringPool*>(m_poolInstance) : nullptr; }
  ModifiableID2StringMap* BorrowFlatStrings() const { return m_flatStrings; }
  ModifiableID2IDMap* BorrowStringKeys() const { return m_stringKeys; }
  const char* BorrowPoolSignature() const { return m_poolSignature; }
  // The result of a pool callback as an error: an application's pool
  // failing is a callback error naming the member; an owned pool's own
  // error (a failed allocation, say) passes through unchanged.
  Error PoolResult(VX_ERROR code, const char* name) const {
    if (code == 0) return kOk;
    return m_ownPool ? Error(code) : err_GenerateErrorCallback(name);
  }
  static bool HasStringsInStream(const BinBlockStreamReader& reader);
  static bool HasStringKeysInStream(const BinBlockStreamReader& reader);

  // ---- common sections of an archive
  // Opens a section with that version, writes the bytes, closes it.
  Error ArchiveBuffer(BinBlockStreamWriter& writer, uint32_t sectionId, uint32_t version, const void* buffer,
                      uint32_t size);
  // The parameter database's stored form as one section.
  Error ArchiveParamDB(BinBlockStreamWriter& writer, uint32_t sectionId, uint32_t version);
  // The string pool (ArchiveStringPool), else the flat list as the strings
  // section, else nothing.
  Error ArchiveStrings(BinBlockStreamWriter& writer);
  // An owned pool as the string-pool section (a nested pool stream), then
  // the key map as the string-keys section. An application's pool is not
  // archived: the stream then depends on that pool.
  Error ArchiveStringPool(BinBlockStreamWriter& writer);
  // Records the acoustic model's dependency and, when a pool signature is
  // known, the pool's.
  Error ArchiveDependencies(BinBlockStreamWriter& writer);

  // ---- loading and checking a stream
  // Loads section (sectionId, 0, version) into the parameter database; an
  // absent section leaves the declared defaults.
  Error LoadParamDBInterruptible(const BinBlockStreamReader& reader, uint32_t sectionId, uint32_t version,
                                 uint32_t* interrupted);
  // The stream must depend on this context's acoustic model (checked before
  // anything else); with a pool and skipPool 0 it must also name a pool
  // signature that the pool verifies.
  Error CheckDependenciesInterruptible(const BinBlockStreamReader& reader, uint32_t skipPool,
                                       uint32_t* interrupted);
  Error CheckDependencies(const BinBlockStreamReader& reader, uint32_t skipPool);

  // ---- merging the strings of a second stream
  // keySlots (count of them) are the caller's keys of the merged words when
  // the context has no key map; else null.
  Error MergeStringPool2In1(const BinBlockStreamReader& reader, uint32_t* const* keySlots, uint32_t count);
  Error MergeStrings2In1(const BinBlockStreamReader& reader, uint32_t* const* keySlots, uint32_t count);

  // The application's settings: a result type (parameter 0x24221021) whose
  // kind the context's results cannot be is refused as an invalid value.
  // Values loaded from a stream and set by the library itself are taken as
  // they are.
  Error SetParam(uint32_t id, uint32_t value) override;
  bool IsParamValueValid(uint32_t id, uint32_t value) override;

 protected:
  // Whether the context's results can be of the kind (a result interface
  // id); the base leaves the choice to the parameter's check.
  virtual bool DeliversResultType(uint32_t) { return true; }

  // Releases what the base holds, each field once: pool listener, model,
  // owned pool, callbacks, signature, key map, flat list, source context.
  // Stops at the first failure (a repeated cleanup then goes on from there).
  virtual Error InternalCleanup();

  OOCAllocator& Own() const { return *m_own; }
  // Replaces the string-keys map (word id to pool key), which the context
  // owns from then on; the map it replaces is deleted.
  void SetStringKeyMap(ModifiableID2IDMap* map);

 private:
  // Releases the next thing the base still holds; false when none is left.
  bool InternalCleanupStep();
  Error MakeParamDB();
  Error ReadFlatStrings(const BinBlockStreamReader& reader, uint32_t* interrupted);
  Error ReadOwnedPool(const BinBlockStreamReader& reader, uint32_t* interrupted);
  Error ReadStringKeys(const BinBlockStreamReader& reader, uint32_t* interrupted);
  Error CopyCallbacks(const VX_STRINGPOOL_INTERFACE* callbacks, void* instance);
  Error BindStringPoolCallBacks();
  Error RegisterAsStringPoolListener();
  Error KeepSignature(const char* signature);
  Error FetchStreamPoolSignature(const BinBlockStreamReader& reader, char** out);
  Error StreamInit(const BinBlockStreamReader& reader, uint32_t* interrupted, bool interruptible, bool appPool);
  static VX_ERROR ArchiveNotification(void* listenerData, const char* signature);

  OOCAllocator* m_own;
  void* m_poolInstance = nullptr;
  VX_STRINGPOOL_INTERFACE* m_callbacks = nullptr;
  bool m_ownPool = false;
  ModifiableID2IDMap* m_stringKeys = nullptr;
  char* m_poolSignature = nullptr;
  IAcMod* m_acmod = nullptr;
  ParamDB* m_params = nullptr;
  bool m_loaded = false;
  IContext* m_source = nullptr;
  ModifiableID2StringMap* m_flatStrings = nullptr;
  bool m_listening = false;
  uint32_t m_chunkSize = SectionData::kDefaultChunkSize;
};

}  // namespace orvex

#endif
