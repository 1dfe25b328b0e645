// ContextBuilder: the base of the builders that turn an ICF stream (see
// icf_format.h) into a context for one acoustic model. Build reads the
// stream in a fixed order (verification, empty context, strings, word ids,
// record, BNF+ information) and hands each piece to an operation of the
// derived builder. Builders live on the caller's stack or inside another
// object; they may build more than once (each build drops the previous
// context) and lend the built context through GetContext.
#ifndef ORVEX_CONTEXT_BUILDERS_CONTEXT_BUILDER_H
#define ORVEX_CONTEXT_BUILDERS_CONTEXT_BUILDER_H

#include <cstdint>

#include "context/builders/icf_format.h"
#include "platform/object.h"

namespace orvex {

class BinBlockStreamReader;
class Context;
class IAcMod;
class IContext;
class ModifiableID2IDMap;
class OOCAllocator;

class ContextBuilder : public Object {
 public:
  // Takes a reference on the model, given back at destruction.
  ContextBuilder(OOCAllocator* alloc, IAcMod* acmod);
  // Releases the built context (the builder's reference) and the model.
  ~ContextBuilder() override;

  // Builds the context from an ICF stream.
  virtual Error Build(const BinBlockStreamReader& reader);
  // The built context with one more reference for the caller; null when none.
  IContext* GetContext();
  // Drops the builder's reference on the built context and forgets it.
  virtual Error ReleaseContext();

 protected:
  // Creates the empty context of the derived kind; it becomes the built
  // context (the builder holds its creation reference).
  virtual Error MakeEmptyContext(Context** out) = 0;
  // The id data of the word-id (or id-mapping) section after its first
  // word; *keep = 1 when the builder keeps pointing into it (the section is
  // then freed after SetContextData), 0 when it copied what it needs.
  virtual Error SetIdData(uint32_t first, const uint8_t* data, uint32_t size, uint32_t* keep) = 0;
  // Builds the search structures from the record (checked and in the
  // reader's order by then).
  virtual Error SetContextData(const ContextV2Table& record) = 0;
  // The BNF+ section, or null without one.
  virtual Error SetBnfInfoData(const uint8_t* buffer, uint32_t size) = 0;
  virtual Error BuildIdMapping(const BinBlockStreamReader& reader);
  virtual Error VerifyStream(const BinBlockStreamReader& reader);

  // The steps of Build, for derived builds in another order.
  Error StartBuild(const BinBlockStreamReader& reader);
  Error BuildStringSection(const BinBlockStreamReader& reader);
  Error BuildContext(const BinBlockStreamReader& reader);
  Error BuildBnfInfo(const BinBlockStreamReader& reader);
  // Reads an id section into the word-id buffer and hands it to SetIdData
  // with keep preset as given; *kept tells whether the buffer stayed.
  Error HandIdSection(const BinBlockStreamReader& reader, uint32_t sectionId, uint32_t keepPreset, uint32_t* kept);
  void FreeIdSection();
  static bool StreamHasStringOrIDs(const BinBlockStreamReader& reader);
  // A new id map holding the u32 values of a stored array.
  Error MakeIdMap(const uint8_t* data, uint32_t size, ModifiableID2IDMap** out);
  // Hands the string keys, as a key map, to the context (nothing without strings).
  Error SetStringKeysOfContext();

  Context* BorrowContextObject() const { return m_context; }
  IAcMod* BorrowAcMod() const { return m_acmod; }
  OOCAllocator& Alloc() const { return *m_alloc; }
  // The string keys as stored (u32 little-endian each); null without strings.
  const uint8_t* StringKeyHashes() const { return m_stringKeys; }
  uint32_t StringKeyHashesSize() const { return m_stringKeysSize; }

 private:
  OOCAllocator* m_alloc;
  IAcMod* m_acmod;
  Context* m_context = nullptr;
  uint8_t* m_idSection = nullptr;
  uint8_t* m_stringKeys = nullptr;
  uint32_t m_stringKeysSize = 0;
};

}  // namespace orvex

#endif
