/*
 * Keeps a grammar's names, user ids and state references in seven tables and answers lookups over
 * them. An object starts either with empty tables (InitEmpty) or with tables read from block
 * sections (Load), and until one of the two has succeeded the table pointers may be null, so
 * lookups and insertions must wait for it. Name lookups run in two hops: text to id through the
 * string table, then id to an entry of the table asked for. Results are handed out through one
 * record per kind held in the object, so callers share these records. Archive turns the tables
 * back into sections, and the state functions at the end collect or renumber the state ids that
 * lie spread over four of the tables.
 */
#include "grammar/info/ext_info.h"

#include <cstring>

#include "grammar/info/ei_block.h"
#include "grammar/info/grammar_info_ids.h"

namespace orvex {

ExtInfo::~ExtInfo() { Cleanup(); }

Error ExtInfo::Create(OOCAllocator& mem, OOCAllocator& own, ExtInfo** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  return OOC_CreateObject(mem, out, [](ExtInfo* x) { return x->InitEmpty(); }, &own);
}

// A null interruption pointer goes to Load, which then has no way to report an interruption. That
// is why a reader already interrupted is refused here with an error instead of yielding an empty
// object.
Error ExtInfo::CreateFromBuffer(OOCAllocator& mem, OOCAllocator& own, const BinBlockStreamReader& reader,
                                ExtInfo** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (reader.WasInterrupted()) return stm_ErrorNotInterruptible();
  return OOC_CreateObject(mem, out, [&](ExtInfo* x) { return x->Load(reader, nullptr); }, &own);
}

// Load reports an interruption as success, so OOC_CreateObject hands back an object without
// tables. The object is built into the local x and reaches *out only after *interrupted was
// tested, which keeps such an object from callers.
Error ExtInfo::CreateFromStreamInterruptible(OOCAllocator& alloc, const BinBlockStreamReader& reader, ExtInfo** out,
                                             uint32_t* interrupted) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  if (interrupted == nullptr) return err_GenerateErrorArg("interrupted");
  *out = nullptr;
  *interrupted = 0;
  ExtInfo* x = nullptr;
  VX_TRY(OOC_CreateObject(alloc, &x, [&](ExtInfo* e) { return e->Load(reader, interrupted); }, &alloc));
  if (*interrupted != 0) {
    // Load has already run Cleanup on the tables, so what is left to delete is the object itself.
    OOC_DeleteRaw(alloc, x);
    return kOk;
  }
  *out = x;
  return kOk;
}

// Each table is created from a null section of size 0, the same input Load passes for an absent
// section. If one creation fails, the tables made before it stay in their members until Cleanup
// deletes them.
Error ExtInfo::InitEmpty() {
  VX_TRY(EIStringTable::Create(*m_alloc, *m_alloc, nullptr, 0, &m_strings));
  VX_TRY(EIUserIDTable::Create(*m_alloc, *m_alloc, nullptr, 0, &m_userIds));
  VX_TRY(EISlotInfo::Create(*m_alloc, *m_alloc, nullptr, 0, &m_slots));
  VX_TRY(EIActivatableInfo::Create(*m_alloc, *m_alloc, nullptr, 0, &m_activatables));
  VX_TRY(EIRuleInfo::Create(*m_alloc, *m_alloc, nullptr, 0, &m_startRules));
  VX_TRY(EIRuleInfo::Create(*m_alloc, *m_alloc, nullptr, 0, &m_exports));
  return EITagInfo::Create(*m_alloc, *m_alloc, nullptr, 0, &m_tags);
}

namespace {
template <class T>
void DeleteTable(OOCAllocator& alloc, T*& table) {
  OOC_DeleteRaw(alloc, table);
  // The pointer is cleared because Cleanup can run twice on one object: once in Load on an
  // interruption and again in the destructor.
  table = nullptr;
}
}  // namespace

void ExtInfo::Cleanup() {
  DeleteTable(*m_alloc, m_strings);
  DeleteTable(*m_alloc, m_userIds);
  DeleteTable(*m_alloc, m_slots);
  DeleteTable(*m_alloc, m_activatables);
  DeleteTable(*m_alloc, m_startRules);
  DeleteTable(*m_alloc, m_exports);
  DeleteTable(*m_alloc, m_tags);
}

// Fills the tables in kSteps order, one section at a time. With an interruption the object ends
// without tables although the result is success, so the caller must test *interrupted before using
// it. On an error, tables already made stay in the members for the destructor.
Error ExtInfo::Load(const BinBlockStreamReader& reader, uint32_t* interrupted) {
  // An interrupted reader holds nothing: its first fetch reports it.
  if (!reader.WasInterrupted()) {
    if (!reader.HasBlockType() || reader.GetBlockType() != kExtInfoBlockType)
      return err_GenerateErrorData(kMsgWrongBufferType);
    if (!BinBlockStreamReader_IsVersionAccepted(reader.GetVersion(), kExtInfoBlockVersion))
      return err_GenerateErrorVersion(kExtInfoBlockVersion, reader.GetVersion());
  }
  struct Step {
    uint32_t id;
    uint32_t version;
  };
  // Pairs each section id with the version passed to its fetch. The strings come first, so a block
  // without them is refused before another table is built.
  static const Step kSteps[] = {
      {kExtInfoStringSection, kExtInfoStringVersion},         {kExtInfoUserIDSection, kExtInfoUserIDVersion},
      {kExtInfoSlotSection, kExtInfoSlotVersion},             {kExtInfoActivatableSection, kExtInfoActivatableVersion},
      {kExtInfoStartRuleSection, kExtInfoStartRuleVersion},   {kExtInfoExportSection, kExtInfoExportVersion},
      {kExtInfoTagSection, kExtInfoTagVersion},
  };
  for (const Step& s : kSteps) {
    uint8_t* buf = nullptr;
    uint32_t size = 0;
    VX_TRY(reader.FetchSection(*m_alloc, s.id, 0, s.version, &buf, &size, interrupted));
    if (interrupted != nullptr && *interrupted != 0) {
      // The fetched buffer belongs to this loop, not to a table, so Cleanup would not release it.
      m_alloc->Free(buf);
      Cleanup();
      return kOk;
    }
    // Strings are the one section that must have content, since names reach the other tables
    // through them. The other six may be absent or empty.
    if (s.id == kExtInfoStringSection && (buf == nullptr || size == 0)) {
      m_alloc->Free(buf);
      return err_GenerateErrorData(kMsgNoStringTable);
    }
    // A missing or empty section gives an empty table.
    const uint8_t* section = size == 0 ? nullptr : buf;
    // The result is kept in e rather than returned at once, so that buf is freed on success and
    // failure alike. As buf goes away right after Create, a table must not keep pointers into the
    // section.
    Error e;
    switch (s.id) {
      case kExtInfoStringSection: e = EIStringTable::Create(*m_alloc, *m_alloc, section, size, &m_strings); break;
      case kExtInfoUserIDSection: e = EIUserIDTable::Create(*m_alloc, *m_alloc, section, size, &m_userIds); break;
      case kExtInfoSlotSection: e = EISlotInfo::Create(*m_alloc, *m_alloc, section, size, &m_slots); break;
      case kExtInfoActivatableSection:
        e = EIActivatableInfo::Create(*m_alloc, *m_alloc, section, size, &m_activatables);
        break;
      case kExtInfoStartRuleSection: e = EIRuleInfo::Create(*m_alloc, *m_alloc, section, size, &m_startRules); break;
      case kExtInfoExportSection: e = EIRuleInfo::Create(*m_alloc, *m_alloc, section, size, &m_exports); break;
      // The tag section is the one id without its own case. A section added to kSteps needs a case
      // here, or its bytes would be read as tags.
      default: e = EITagInfo::Create(*m_alloc, *m_alloc, section, size, &m_tags); break;
    }
    m_alloc->Free(buf);
    VX_TRY(e);
  }
  return kOk;
}

// ---- lookups

bool ExtInfo::NameId(const char* name, uint32_t* id) const {
  uint32_t index = 0;
  // The string table is searched by text and gives a position, which IdAt turns into the id.
  // Positions in the string table are not positions in other tables, so callers must search those
  // by id. On false, *id is left as it was.
  if (name == nullptr || !m_strings->FindString(name, &index)) return false;
  *id = m_strings->IdAt(index);
  return true;
}

Error ExtInfo::BorrowActivatableByIndex(uint32_t index, const EIActivatableRecord** out) {
  *out = nullptr;
  if (index >= m_activatables->Count()) return err_GenerateErrorArg("index");
  // The states pointer leads straight into the table's items, so inserting states or renumbering
  // them can affect a record already handed out.
  m_activatableRecord = {index, m_activatables->IdAt(index), m_activatables->ItemCountAt(index),
                         m_activatables->ItemsAt(index)};
  *out = &m_activatableRecord;
  return kOk;
}

Error ExtInfo::BorrowActivatable(const char* name, const EIActivatableRecord** out) {
  *out = nullptr;
  uint32_t id = 0;
  uint32_t index = 0;
  // A name can be known and still not be an activatable rule, for example when it belongs to a
  // slot. Both misses end as success with a null record.
  if (!NameId(name, &id) || !m_activatables->Find(id, &index)) return kOk;
  return BorrowActivatableByIndex(index, out);
}

Error ExtInfo::BorrowSlotByIndex(uint32_t index, const EISlotRecord** out) {
  *out = nullptr;
  if (index >= m_slots->Count()) return err_GenerateErrorArg("index");
  m_slotRecord = {index, m_slots->IdAt(index), m_slots->ItemCountAt(index), m_slots->ItemsAt(index)};
  *out = &m_slotRecord;
  return kOk;
}

Error ExtInfo::BorrowSlot(const char* name, const EISlotRecord** out) {
  *out = nullptr;
  uint32_t id = 0;
  uint32_t index = 0;
  // The position found by id is below the count, so the range error of BorrowSlotByIndex cannot
  // arise from here.
  if (!NameId(name, &id) || !m_slots->Find(id, &index)) return kOk;
  return BorrowSlotByIndex(index, out);
}

// Skips the string table, so a slot that was added without a text can be found this way but not
// through BorrowSlot.
Error ExtInfo::BorrowSlotByID(uint32_t id, const EISlotRecord** out) {
  *out = nullptr;
  uint32_t index = 0;
  if (!m_slots->Find(id, &index)) return kOk;
  return BorrowSlotByIndex(index, out);
}

// Joins two tables: the tag table gives the id, and the same id is looked up in the user-id table,
// where AddTag put it. The index must already be checked against the tag count. Both user-id words
// are written in either branch, because the shared record still holds those of the previous tag.
void ExtInfo::FillTag(uint32_t index) {
  const uint32_t id = m_tags->IdAt(index);
  uint32_t u = 0;
  m_tagRecord.index = index;
  m_tagRecord.id = id;
  if (m_userIds->FindID(id, &u)) {
    m_tagRecord.userId[0] = m_userIds->Word1At(u);
    m_tagRecord.userId[1] = m_userIds->Word2At(u);
  } else {
    m_tagRecord.userId[0] = kGrammarInfoNone;
    m_tagRecord.userId[1] = kGrammarInfoNone;
  }
}

Error ExtInfo::BorrowTagByIndex(uint32_t index, const EITagRecord** out) {
  *out = nullptr;
  if (index >= m_tags->Count()) return err_GenerateErrorArg("index");
  FillTag(index);
  *out = &m_tagRecord;
  return kOk;
}

Error ExtInfo::BorrowTagByID(uint32_t id, const EITagRecord** out) {
  *out = nullptr;
  uint32_t index = 0;
  if (!m_tags->Find(id, &index)) return kOk;
  return BorrowTagByIndex(index, out);
}

// An id without text is reported through the null pointer alone; the result is success in both
// cases.
Error ExtInfo::BorrowName(uint32_t id, const char** text) {
  uint32_t index = 0;
  *text = m_strings->FindID(id, &index) ? m_strings->TextAt(index) : nullptr;
  return kOk;
}

namespace {
// Start rules and exports have the same table type, so the caller picks both the table and the
// record to fill. Separate records let a start rule and an export be borrowed side by side without
// one overwriting the other.
Error FillRule(EIRuleInfo& table, uint32_t index, EIRuleRecord* record, const EIRuleRecord** out) {
  *out = nullptr;
  if (index >= table.Count()) return err_GenerateErrorArg("index");
  *record = {index, table.IdAt(index), table.StateAt(index)};
  *out = record;
  return kOk;
}
}  // namespace

Error ExtInfo::BorrowExportByIndex(uint32_t index, const EIRuleRecord** out) {
  return FillRule(*m_exports, index, &m_exportRecord, out);
}

Error ExtInfo::BorrowStartRuleByIndex(uint32_t index, const EIRuleRecord** out) {
  return FillRule(*m_startRules, index, &m_startRuleRecord, out);
}

Error ExtInfo::BorrowStartRule(const char* name, const EIRuleRecord** out) {
  *out = nullptr;
  uint32_t id = 0;
  uint32_t index = 0;
  if (!NameId(name, &id) || !m_startRules->Find(id, &index)) return kOk;
  return BorrowStartRuleByIndex(index, out);
}

Error ExtInfo::BorrowExport(const char* name, const EIRuleRecord** out) {
  *out = nullptr;
  uint32_t id = 0;
  uint32_t index = 0;
  if (!NameId(name, &id) || !m_exports->Find(id, &index)) return kOk;
  return BorrowExportByIndex(index, out);
}

// Walks the string table rather than the rule tables, which fixes the order of the result and
// leaves out rules that have no text. With strings A, B, C, where A is a slot and C a start rule,
// the flag kExtInfoRulesStart alone gives {C} and a count of 1.
Error ExtInfo::FetchRules(uint32_t flags, const char*** names, uint32_t* count) {
  *names = nullptr;
  *count = 0;
  const uint32_t n = m_strings->Count();
  if (n == 0) return kOk;
  const char** list = nullptr;
  // Sized for the case that every string matches, so the loop below needs no growth; *count tells
  // how much of the array is used.
  VX_TRY(m_alloc->CallocArray(n, &list));
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t id = m_strings->IdAt(i);
    uint32_t index = 0;
    // The three tests are joined by "or", so a name that is both a start rule and activatable is
    // still listed once. The position written to index is not used.
    if (((flags & kExtInfoRulesSlots) != 0 && m_slots->Find(id, &index)) ||
        ((flags & kExtInfoRulesActivatable) != 0 && m_activatables->Find(id, &index)) ||
        ((flags & kExtInfoRulesStart) != 0 && m_startRules->Find(id, &index)))
      list[k++] = m_strings->TextAt(i);
  }
  *names = list;
  *count = k;
  return kOk;
}

Error ExtInfo::ReturnRules(const char** names) {
  m_alloc->Free(static_cast<void*>(names));
  return kOk;
}

// The two outputs are independent: an id with a text that is neither a start nor an activatable
// rule gives a rule name and a null grammar name.
Error ExtInfo::FindActivatableRule(uint32_t id, const char** grammarName, const char** ruleName) {
  *grammarName = nullptr;
  *ruleName = nullptr;
  uint32_t index = 0;
  if (!m_strings->FindID(id, &index)) return kOk;
  *ruleName = m_strings->TextAt(index);
  uint32_t rule = 0;
  if (m_startRules->Find(id, &rule) || m_activatables->Find(id, &rule)) *grammarName = "";
  return kOk;
}

// *found is set by a name or by a user id, so it can be 1 while *slotName is null, as for an id
// that has a user id but no text. The userId argument must have room for two words, which are
// written in every case.
Error ExtInfo::FindSlotName(const char*, uint32_t id, const char** slotName, uint32_t* userId, uint32_t* found) {
  *slotName = nullptr;
  *found = 0;
  uint32_t index = 0;
  uint32_t other = 0;
  if (m_strings->FindID(id, &index) && (m_slots->Find(id, &other) || m_tags->Find(id, &other))) {
    *slotName = m_strings->TextAt(index);
    *found = 1;
  }
  if (m_userIds->FindID(id, &other)) {
    userId[0] = m_userIds->Word1At(other);
    userId[1] = m_userIds->Word2At(other);
    *found = 1;
  } else {
    userId[0] = kGrammarInfoNone;
    userId[1] = kGrammarInfoNone;
  }
  return kOk;
}

// An index out of range fails with the borrow's error. A start rule without a text succeeds with a
// null name.
Error ExtInfo::FindStartRuleName(uint32_t index, const char** name) {
  *name = nullptr;
  const EIRuleRecord* record = nullptr;
  VX_TRY(BorrowStartRuleByIndex(index, &record));
  return BorrowName(record->id, name);
}

// ---- insertions

Error ExtInfo::AddName(uint32_t id, const char* text) {
  uint32_t index = 0;
  bool found = false;
  return m_strings->Insert(text, id, &index, &found);
}

Error ExtInfo::AddStartRule(uint32_t id, const char* text, uint32_t state) {
  // The name goes in first. If the state insertion then fails, the name stays in the string table.
  if (text != nullptr) VX_TRY(AddName(id, text));
  uint32_t index = 0;
  bool found = false;
  return m_startRules->Insert(id, state, &index, &found);
}

Error ExtInfo::AddExport(uint32_t id, const char* text, uint32_t state) {
  if (text != nullptr) VX_TRY(AddName(id, text));
  uint32_t index = 0;
  bool found = false;
  return m_exports->Insert(id, state, &index, &found);
}

Error ExtInfo::AddSlot(uint32_t id, const char* text, const uint32_t* occurrences, uint32_t n) {
  // Checked before the tables are touched, so a bad argument leaves the object unchanged. A null
  // array with n equal to 0 is accepted and enters the slot without occurrences.
  if (n != 0 && occurrences == nullptr) return err_GenerateErrorArg("occurrences");
  if (text != nullptr) VX_TRY(AddName(id, text));
  uint32_t index = 0;
  bool found = false;
  VX_TRY(m_slots->Insert(id, &index, &found));
  // The index comes from Insert, whether the id was new or present, which is how items from
  // several calls gather under one id.
  return m_slots->AppendItems(index, occurrences, n);
}

Error ExtInfo::AddActivatable(uint32_t id, const char* text, const uint32_t* states, uint32_t n) {
  if (n != 0 && states == nullptr) return err_GenerateErrorArg("states");
  if (text != nullptr) VX_TRY(AddName(id, text));
  uint32_t index = 0;
  bool found = false;
  VX_TRY(m_activatables->Insert(id, &index, &found));
  return m_activatables->AppendItems(index, states, n);
}

Error ExtInfo::AddTag(uint32_t id, const char* text, uint32_t userIdWord1, uint32_t userIdWord2) {
  if (text != nullptr) VX_TRY(AddName(id, text));
  uint32_t index = 0;
  bool found = false;
  // The user id is filed under the tag's own id, the key FillTag searches by. Here the words are
  // passed high first, matching the tag record.
  VX_TRY(m_userIds->Insert(userIdWord1, userIdWord2, id, &index, &found));
  return m_tags->Insert(id, &index, &found);
}

// ---- stored form

uint32_t ExtInfo::GetNbrSections() const {
  // Must agree with the conditions in Archive, because FetchBuffer announces this number for the
  // block. With user ids but no tags it is 5 + 1 + 0 = 6.
  return 5 + (m_userIds->Count() != 0 ? 1 : 0) + (m_tags->Count() != 0 ? 1 : 0);
}

namespace {
template <class Table>
Error WriteTableSection(OOCAllocator& alloc, BinBlockStreamWriter& writer, const Table& table, uint32_t id,
                        uint32_t version) {
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  VX_TRY(table.FetchBuffer(&buf, &size));
  // The result is held back until the table's buffer is freed, so a failed write does not leak it.
  Error e = writer.WriteWholeSection(id, version, buf, size);
  alloc.Free(buf);
  return e;
}
}  // namespace

// The first failing write ends the sequence, and sections written before it remain in the writer.
// A new optional section needs the same condition in GetNbrSections.
Error ExtInfo::Archive(BinBlockStreamWriter& writer) {
  VX_TRY(WriteTableSection(*m_alloc, writer, *m_strings, kExtInfoStringSection, kExtInfoStringVersion));
  if (m_userIds->Count() != 0)
    VX_TRY(WriteTableSection(*m_alloc, writer, *m_userIds, kExtInfoUserIDSection, kExtInfoUserIDVersion));
  VX_TRY(WriteTableSection(*m_alloc, writer, *m_slots, kExtInfoSlotSection, kExtInfoSlotVersion));
  if (m_tags->Count() != 0)
    VX_TRY(WriteTableSection(*m_alloc, writer, *m_tags, kExtInfoTagSection, kExtInfoTagVersion));
  VX_TRY(WriteTableSection(*m_alloc, writer, *m_activatables, kExtInfoActivatableSection,
                           kExtInfoActivatableVersion));
  VX_TRY(WriteTableSection(*m_alloc, writer, *m_startRules, kExtInfoStartRuleSection, kExtInfoStartRuleVersion));
  return WriteTableSection(*m_alloc, writer, *m_exports, kExtInfoExportSection, kExtInfoExportVersion);
}

Error ExtInfo::FetchBuffer(uint8_t** buffer, uint32_t* size) {
  return GrammarInfoWriteBlock(
      *m_alloc, kExtInfoBlockType, kExtInfoBlockVersion, GetNbrSections(),
      [](void* self, BinBlockStreamWriter& w) { return static_cast<ExtInfo*>(self)->Archive(w); }, this, buffer,
      size);
}

// ---- states

Error ExtInfo::FetchAllStates(uint32_t** states, uint32_t* count) {
  *states = nullptr;
  *count = 0;
  EIValueSet set(m_alloc);
  VX_TRY(set.Init());
  for (uint32_t i = 0; i < m_slots->Count(); ++i) {
    const uint32_t* occ = m_slots->ItemsAt(i);
    for (uint32_t k = 0; k < m_slots->ItemCountAt(i); ++k) {
      // Occurrence k starts at word 3 * k, so k = 2 covers words 6, 7 and 8. Words 6 and 7 are
      // state ids; word 8 is not a state and is left out.
      VX_TRY(set.Add(occ[3 * k]));
      VX_TRY(set.Add(occ[3 * k + 1]));
    }
  }
  for (uint32_t i = 0; i < m_activatables->Count(); ++i) {
    for (uint32_t k = 0; k < m_activatables->ItemCountAt(i); ++k) VX_TRY(set.Add(m_activatables->ItemsAt(i)[k]));
  }
  for (uint32_t i = 0; i < m_startRules->Count(); ++i) VX_TRY(set.Add(m_startRules->StateAt(i)));
  for (uint32_t i = 0; i < m_exports->Count(); ++i) VX_TRY(set.Add(m_exports->StateAt(i)));
  return set.Fetch(*m_alloc, states, count);
}

// Must visit the same words as FetchAllStates. Each stored state is looked up once by its old
// value, so a map that swaps 3 and 7 works: the 3 becomes 7 and is not looked up again. States
// absent from the map stay as they are.
void ExtInfo::ApplyStateMap(const IEIStateMap& map) {
  auto apply = [&map](uint32_t& state) {
    uint32_t to = 0;
    if (map.Lookup(state, &to)) state = to;
  };
  for (uint32_t i = 0; i < m_slots->Count(); ++i) {
    uint32_t* occ = m_slots->ItemsAt(i);
    for (uint32_t k = 0; k < m_slots->ItemCountAt(i); ++k) {
      apply(occ[3 * k]);
      apply(occ[3 * k + 1]);
    }
  }
  for (uint32_t i = 0; i < m_activatables->Count(); ++i) {
    for (uint32_t k = 0; k < m_activatables->ItemCountAt(i); ++k) apply(m_activatables->ItemsAt(i)[k]);
  }
  EIRuleInfo* rules[] = {m_startRules, m_exports};
  for (EIRuleInfo* table : rules) {
    for (uint32_t i = 0; i < table->Count(); ++i) {
      // Rule states are changed on a copy and written back with SetStateAt, while slot and
      // activatable items are changed in place.
      uint32_t s = table->StateAt(i);
      apply(s);
      table->SetStateAt(i, s);
    }
  }
}

}  // namespace orvex
