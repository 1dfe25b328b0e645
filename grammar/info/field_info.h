// FieldInfo: the fields of a field grammar. Fields are named parts of the
// grammar, in a fixed order (field index = position), at which recognition
// can start and stop and from which a later field can be activated. Each
// field has a property word (bits in grammar_info_ids.h: start, stop,
// activate-from, activate-from-self, start-further, distance and group) and
// optionally a list of FST states, keyed by user ids for some kinds:
//
//   kind  item words                                   key          state words
//   1     {user id, state}                             word 0       word 1
//   2     {state}                                      word 0       word 0
//   3     {user id, state, parent state}               word 0       words 1, 2
//   4     {user id low, user id high, state}           words 0, 1   word 2
//   5     {user id low, high, state, parent state}     words 0, 1   words 2, 3
//   other kinds: 3 words, no state words.
// Keyed items are sorted by their key words, so lists are searched by user id.
//
// Stored form: a block stream of type kFieldInfoBlockType, version
// kFieldInfoBlockVersion, with three sections (version kFieldInfoSectionVersion):
//   properties: u32 N, then N property words;
//   names:      the N names, NUL-terminated, back to back (no count, no padding);
//   lists:      u32 M, then M records {field index, kind, item count c, c items}
//               (one per field whose list is not empty, in field order).
// Counts, names and records must end inside their sections and a record's
// field index must be below N: else the section's "Corrupted FieldInfo ..."
// data error.
//
// Lent results: the arrays of BorrowAllFields, BorrowStates* and
// BorrowChildStatesFromFieldIdx stay owned by the FieldInfo (the latter
// until the next call of the same operation).
#ifndef ORVEX_GRAMMAR_INFO_FIELD_INFO_H
#define ORVEX_GRAMMAR_INFO_FIELD_INFO_H

#include <cstdint>

#include "grammar/info/ei_interfaces.h"
#include "platform/object.h"
#include "platform/stream/binblock.h"

namespace orvex {

// User ids are passed as pairs of words, high word first; a user id of a
// one-word kind (1, 2, 3) must have a high word of 0.
class IFieldInfo {
 public:
  // Whether a recognition may start at `start` and stop at `stop` (null: no stop).
  virtual bool IsValidStartStop(const char* start, const char* stop) = 0;
  // BorrowStatesFromFieldIdx with the index of the named field.
  virtual Error BorrowStatesFromField(const char* field, const uint32_t* userIds, uint32_t nbrUserIds,
                                      const uint32_t** states, uint32_t* count, const uint32_t** states2,
                                      uint32_t* count2) = 0;
  // Whether `start` (with `stop`) may be activated from `activateFrom`,
  // which names a field (else false).
  virtual bool CanActivateFrom(const char* activateFrom, const char* start, const char* stop) = 0;
  virtual void BorrowAllFields(const char* const** names, uint32_t* count) = 0;
  // Names of the fields whose property word has a bit of mask: a new array
  // (null when none) given back with ReturnFields.
  virtual Error FetchFields(uint32_t mask, const char*** names, uint32_t* count) = 0;
  virtual Error ReturnFields(const char** names) = 0;
  // Index of the first field of that name; N when none.
  virtual uint32_t GetFieldIdx(const char* name) = 0;
  virtual uint32_t GetFieldIdxOfActivateFromInfo(const char* activateFrom, const char* start) = 0;
  virtual bool IsValidField(const char* name) = 0;
  // The states of the list of field k + 1 (callers pass one less than the
  // field they mean; k + 1 not below N is an argument error "fieldIdx").
  // Without user ids: the first state word of every item. With user ids:
  // for each, in order, the items of that key (a user id the list does not
  // hold is the argument error "pUserIds"); with states2 and count2 given,
  // lists of kinds 3 and 5 also give the parent states.
  virtual Error BorrowStatesFromFieldIdx(uint32_t k, const uint32_t* userIds, uint32_t nbrUserIds,
                                         const uint32_t** states, uint32_t* count, const uint32_t** states2,
                                         uint32_t* count2) = 0;
  // The first state word of the items of field k + 1 whose parent state is
  // `state` (kinds 3 and 5; other kinds have no parents: an empty list).
  virtual Error BorrowChildStatesFromFieldIdx(uint32_t k, uint32_t state, const uint32_t** states,
                                              uint32_t* count) = 0;

 protected:
  ~IFieldInfo() = default;
};

class FieldInfo : public Object, public IFieldInfo {
 public:
  explicit FieldInfo(OOCAllocator* alloc) : m_alloc(alloc) {}
  ~FieldInfo() override;

  // Loads from a reader over a stream that may have been interrupted: then
  // nothing is kept, *out is null and *interrupted is 1, with success. On
  // an error nothing is handed out.
  static Error CreateFromStreamInterruptible(OOCAllocator& alloc, const BinBlockStreamReader& reader,
                                             FieldInfo** out, uint32_t* interrupted);
  // Loads from a block reader (typically over a memory buffer).
  static Error CreateFromBuffer(OOCAllocator& mem, OOCAllocator& own, const BinBlockStreamReader& reader,
                                FieldInfo** out);
  // From the three section payloads (lists may be null: no lists).
  static Error CreateFromSections(OOCAllocator& mem, OOCAllocator& own, const uint8_t* properties,
                                  uint32_t propertiesSize, const uint8_t* names, uint32_t namesSize,
                                  const uint8_t* lists, uint32_t listsSize, FieldInfo** out);

  // Run by the creators.
  Error Load(const BinBlockStreamReader& reader, uint32_t* interrupted);
  Error Fill(const uint8_t* properties, uint32_t propertiesSize, const uint8_t* names, uint32_t namesSize,
             const uint8_t* lists, uint32_t listsSize);

  // IFieldInfo
  bool IsValidStartStop(const char* start, const char* stop) override;
  Error BorrowStatesFromField(const char* field, const uint32_t* userIds, uint32_t nbrUserIds,
                              const uint32_t** states, uint32_t* count, const uint32_t** states2,
                              uint32_t* count2) override;
  bool CanActivateFrom(const char* activateFrom, const char* start, const char* stop) override;
  void BorrowAllFields(const char* const** names, uint32_t* count) override;
  Error FetchFields(uint32_t mask, const char*** names, uint32_t* count) override;
  Error ReturnFields(const char** names) override;
  uint32_t GetFieldIdx(const char* name) override;
  uint32_t GetFieldIdxOfActivateFromInfo(const char* activateFrom, const char* start) override;
  bool IsValidField(const char* name) override { return GetFieldIdx(name) < m_n; }
  Error BorrowStatesFromFieldIdx(uint32_t k, const uint32_t* userIds, uint32_t nbrUserIds, const uint32_t** states,
                                 uint32_t* count, const uint32_t** states2, uint32_t* count2) override;
  Error BorrowChildStatesFromFieldIdx(uint32_t k, uint32_t state, const uint32_t** states,
                                      uint32_t* count) override;

  uint32_t GetNbrFields() const { return m_n; }
  uint32_t GetProperties(uint32_t index) const { return m_props[index]; }
  // The list of a field: its kind, item count and items (kind 0, 0, null
  // when the field has none).
  void BorrowList(uint32_t index, uint32_t* kind, uint32_t* count, const uint32_t** items) const;

  // Writes the three sections into the writer's open block (opened with
  // kFieldInfoBlockType, kFieldInfoBlockVersion and 3 sections).
  Error Archive(BinBlockStreamWriter& writer);
  // The whole FieldInfo as a stand-alone block stream, from its allocator.
  Error FetchBuffer(uint8_t** buffer, uint32_t* size);
  void ReturnBuffer(uint8_t* buffer) { m_alloc->Free(buffer); }
  // The distinct state words of all lists, in order of first appearance
  // (null when none).
  Error FetchAllStates(uint32_t** states, uint32_t* count);
  void ReturnAllStates(uint32_t* states) { m_alloc->Free(states); }
  void ApplyStateMap(const IEIStateMap& map);

 private:
  struct List {
    uint32_t kind;
    uint32_t count;
    uint32_t* items;
  };
  struct Buffer {
    uint32_t* values;
    uint32_t count;
    uint32_t capacity;
  };
  Error Push(Buffer& b, uint32_t value);
  void Cleanup();

  OOCAllocator* m_alloc;
  uint32_t m_n = 0;
  char** m_names = nullptr;
  uint32_t* m_props = nullptr;
  List* m_lists = nullptr;
  Buffer m_states{};
  Buffer m_states2{};
  Buffer m_children{};
};

}  // namespace orvex

#endif
