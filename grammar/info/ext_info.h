// ExtInfo: the symbolic side of a compiled grammar that travels beside its
// FST. It holds the grammar's names (rules, slots, tags) under their ids,
// the 64-bit user ids attached to ids, and the FST states at which start
// rules, exports and activatable rules begin and at which slots are filled,
// in the seven tables of ei_tables.h. FST and callback-matcher contexts load
// it from a nested block of their stream; the FST context builder fills an
// empty one from the BNF+ information; the context compiler loads it from a
// buffer, renumbers its states and writes it back.
//
// Stored form: a block stream of type kExtInfoBlockType, version
// kExtInfoBlockVersion, with the sections (grammar_info_ids.h), in order:
// strings (always), user ids (when there is one), slots (always), tags
// (when there is one), activatables, start rules, exports (always). The
// reader finds sections by id, so the order does not matter to it.
//
// Ids: every name is an entry of the string table; its id keys the entries
// of the other tables. In grammar information made from BNF+ information
// the id of the k-th name of the builder's rule-name list is
// kGrammarRuleLabelBit | k.
//
// Borrow records: each Borrow* of a kind fills that kind's one record and
// hands out a pointer to it, valid until the next borrow of the same kind;
// names handed out stay valid until the ExtInfo changes.
#ifndef ORVEX_GRAMMAR_INFO_EXT_INFO_H
#define ORVEX_GRAMMAR_INFO_EXT_INFO_H

#include <cstdint>

#include "component/audio_type_archive.h"
#include "grammar/info/ei_interfaces.h"
#include "grammar/info/ei_tables.h"
#include "platform/object.h"
#include "platform/stream/binblock.h"

namespace orvex {

struct EIActivatableRecord {
  uint32_t index;
  uint32_t id;
  uint32_t nbrStates;
  const uint32_t* states;
};
// A start rule or an export.
struct EIRuleRecord {
  uint32_t index;
  uint32_t id;
  uint32_t state;
};
struct EISlotRecord {
  uint32_t index;
  uint32_t id;
  uint32_t nbrOccurrences;
  const uint32_t* occurrences;  // three words each: {state, state, third word}
};
struct EITagRecord {
  uint32_t index;
  uint32_t id;
  uint32_t userId[2];  // high word first; 0xFFFFFFFF twice when the tag has none
};

// What contexts and decorators ask of a grammar's information. The name
// lookups set the record to null first; a name or id that is missing is not
// an error and leaves it null. By-index lookups take an index below the
// kind's count (else an argument error "index").
class IExtInfo {
 public:
  virtual uint32_t GetNbrStartRules() = 0;
  virtual uint32_t GetNbrSlots() = 0;
  virtual uint32_t GetNbrTags() = 0;
  virtual uint32_t GetNbrActivatables() = 0;
  virtual uint32_t GetNbrExports() = 0;
  virtual Error BorrowActivatable(const char* name, const EIActivatableRecord** out) = 0;
  virtual Error BorrowActivatableByIndex(uint32_t index, const EIActivatableRecord** out) = 0;
  virtual Error BorrowSlot(const char* name, const EISlotRecord** out) = 0;
  // The names that are start rules (flag kExtInfoRulesStart), activatable
  // rules (kExtInfoRulesActivatable) or slots (kExtInfoRulesSlots), each
  // once, in string-table order: a new array (also when *count is 0, unless
  // the string table is empty) that the caller gives back with ReturnRules;
  // the texts stay owned by the ExtInfo.
  virtual Error FetchRules(uint32_t flags, const char*** names, uint32_t* count) = 0;
  virtual Error ReturnRules(const char** names) = 0;
  virtual Error BorrowSlotByID(uint32_t id, const EISlotRecord** out) = 0;
  virtual Error BorrowSlotByIndex(uint32_t index, const EISlotRecord** out) = 0;
  virtual Error BorrowTagByID(uint32_t id, const EITagRecord** out) = 0;
  virtual Error BorrowTagByIndex(uint32_t index, const EITagRecord** out) = 0;
  // Text of id, or null.
  virtual Error BorrowName(uint32_t id, const char** text) = 0;
  virtual Error BorrowExportByIndex(uint32_t index, const EIRuleRecord** out) = 0;
  virtual Error BorrowStartRuleByIndex(uint32_t index, const EIRuleRecord** out) = 0;
  virtual Error BorrowStartRule(const char* name, const EIRuleRecord** out) = 0;

 protected:
  ~IExtInfo() = default;
};

class ExtInfo : public Object, public IExtInfo, public IEINameInfo, public IArchivable {
 public:
  explicit ExtInfo(OOCAllocator* alloc) : m_alloc(alloc) {}
  ~ExtInfo() override;

  // Seven empty tables.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, ExtInfo** out);
  // Loads from a block reader (typically over a memory buffer).
  static Error CreateFromBuffer(OOCAllocator& mem, OOCAllocator& own, const BinBlockStreamReader& reader,
                                ExtInfo** out);
  // Loads from a reader over a stream that may have been interrupted: then
  // nothing is kept, *out is null and *interrupted is 1, with success. On
  // an error nothing is handed out either.
  static Error CreateFromStreamInterruptible(OOCAllocator& alloc, const BinBlockStreamReader& reader,
                                             ExtInfo** out, uint32_t* interrupted);

  // IExtInfo
  uint32_t GetNbrStartRules() override { return m_startRules->Count(); }
  uint32_t GetNbrSlots() override { return m_slots->Count(); }
  uint32_t GetNbrTags() override { return m_tags->Count(); }
  uint32_t GetNbrActivatables() override { return m_activatables->Count(); }
  uint32_t GetNbrExports() override { return m_exports->Count(); }
  Error BorrowActivatable(const char* name, const EIActivatableRecord** out) override;
  Error BorrowActivatableByIndex(uint32_t index, const EIActivatableRecord** out) override;
  Error BorrowSlot(const char* name, const EISlotRecord** out) override;
  Error FetchRules(uint32_t flags, const char*** names, uint32_t* count) override;
  Error ReturnRules(const char** names) override;
  Error BorrowSlotByID(uint32_t id, const EISlotRecord** out) override;
  Error BorrowSlotByIndex(uint32_t index, const EISlotRecord** out) override;
  Error BorrowTagByID(uint32_t id, const EITagRecord** out) override;
  Error BorrowTagByIndex(uint32_t index, const EITagRecord** out) override;
  Error BorrowName(uint32_t id, const char** text) override;
  Error BorrowExportByIndex(uint32_t index, const EIRuleRecord** out) override;
  Error BorrowStartRuleByIndex(uint32_t index, const EIRuleRecord** out) override;
  Error BorrowStartRule(const char* name, const EIRuleRecord** out) override;
  // Not in the interface: the callback-matcher context asks for exports by name.
  Error BorrowExport(const char* name, const EIRuleRecord** out);

  // IEINameInfo. FindActivatableRule: the rule name is the id's text; the
  // grammar name is "" when the id is a start or activatable rule (an
  // ExtInfo holds one grammar, whose name is empty), else null.
  // FindSlotName ignores the grammar name: the slot or tag name of the id,
  // and its user id from the user-id table.
  Error FindActivatableRule(uint32_t id, const char** grammarName, const char** ruleName) override;
  Error FindSlotName(const char* grammarName, uint32_t id, const char** slotName, uint32_t* userId,
                     uint32_t* found) override;
  // The text of the start rule at index (below GetNbrStartRules()).
  Error FindStartRuleName(uint32_t index, const char** name) override;

  // IArchivable: writes the sections into the writer's open block, which
  // the caller opened with kExtInfoBlockType, kExtInfoBlockVersion and
  // GetNbrSections() sections.
  Error Archive(BinBlockStreamWriter& writer) override;
  bool IsReadyToArchive() override { return true; }
  // 5, plus 1 with user ids, plus 1 with tags.
  uint32_t GetNbrSections() const;

  // Run by Create: the seven empty tables.
  Error InitEmpty();
  // Run by the loaders: the tables from the reader's sections. With
  // `interrupted` given, an interruption reported by a fetch deletes the
  // tables made so far and sets *interrupted, with success.
  Error Load(const BinBlockStreamReader& reader, uint32_t* interrupted);

  uint32_t GetMaxID() const { return m_strings->GetMaxID(); }
  uint32_t GetNbrStrings() const { return m_strings->Count(); }
  uint32_t GetNbrUserIDs() const { return m_userIds->Count(); }

  // Insertions. A text (may be null) is first added as the id's name. A
  // present id keeps its first state (start rules, exports) or user id
  // (tags); slots and activatables gather the items of every call.
  Error AddName(uint32_t id, const char* text);
  Error AddStartRule(uint32_t id, const char* text, uint32_t state);
  Error AddExport(uint32_t id, const char* text, uint32_t state);
  // occurrences: n x three words.
  Error AddSlot(uint32_t id, const char* text, const uint32_t* occurrences, uint32_t n);
  Error AddActivatable(uint32_t id, const char* text, const uint32_t* states, uint32_t n);
  Error AddTag(uint32_t id, const char* text, uint32_t userIdWord1, uint32_t userIdWord2);

  // The whole ExtInfo as a stand-alone block stream, in a buffer from the
  // ExtInfo's allocator, given back with ReturnBuffer.
  Error FetchBuffer(uint8_t** buffer, uint32_t* size);
  void ReturnBuffer(uint8_t* buffer) { m_alloc->Free(buffer); }

  // The distinct state ids the ExtInfo refers to, in the order of first
  // appearance: slot occurrences (their first two words), activatable
  // states, start-rule states, export states. Null when there are none.
  Error FetchAllStates(uint32_t** states, uint32_t* count);
  void ReturnAllStates(uint32_t* states) { m_alloc->Free(states); }
  // Replaces every state id (those FetchAllStates collects) that the map holds.
  void ApplyStateMap(const IEIStateMap& map);

  // The tables, for the classes that combine grammars.
  const EIStringTable& Strings() const { return *m_strings; }
  const EIUserIDTable& UserIDs() const { return *m_userIds; }

 private:
  void Cleanup();
  bool NameId(const char* name, uint32_t* id) const;
  void FillTag(uint32_t index);

  OOCAllocator* m_alloc;
  EIStringTable* m_strings = nullptr;
  EIUserIDTable* m_userIds = nullptr;
  EISlotInfo* m_slots = nullptr;
  EIActivatableInfo* m_activatables = nullptr;
  EIRuleInfo* m_startRules = nullptr;
  EIRuleInfo* m_exports = nullptr;
  EITagInfo* m_tags = nullptr;

  EIActivatableRecord m_activatableRecord{};
  EIRuleRecord m_startRuleRecord{};
  EISlotRecord m_slotRecord{};
  EIRuleRecord m_exportRecord{};
  EITagRecord m_tagRecord{};
};

}  // namespace orvex

#endif
