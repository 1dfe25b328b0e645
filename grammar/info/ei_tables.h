// The tables of the grammar information (ExtInfo): names, user ids, slots,
// activatable rules, start rules and exports, and tags; each with its
// in-memory chained hash map (ei_chain_map.h), lookups, insertion, the
// section it is stored in and its loader. And EINameInfoHost, which answers
// the name lookups of a host grammar and the guest grammars injected into
// it, each guest's ids shifted by its offset.
//
// Stored sections (all words u32 little-endian, offsets from the payload
// start; writers fill new buffers with 0xAA, so padding bytes are 0xAA):
//   string table:   n; n records {id, text NUL-terminated in a field of
//                   (length + 4) rounded down to a multiple of 4 bytes};
//   user-id table:  n; n records {id, user id word 1, word 2};
//   rule table:     n; n records {id, state id} (start rules, exports);
//   tag table:      n; n ids;
//   activatable and slot tables: e entries; t items in all; e heads {id,
//                   index of the entry's first item}; the t items, entry
//                   after entry (a state id; a slot occurrence of three
//                   words {state, state, third word}).
// A section that runs past its end, repeats an id or breaks the order of
// its heads is corrupt: the data error of its table (grammar_info_ids.h).
//
// Lookups cannot fail: they return whether they found the key and give the
// entry's index (its insertion position). Insertions report a failed
// allocation and then leave the table as it was.
#ifndef ORVEX_GRAMMAR_INFO_EI_TABLES_H
#define ORVEX_GRAMMAR_INFO_EI_TABLES_H

#include <cstdint>

#include "grammar/info/ei_chain_map.h"
#include "grammar/info/ei_interfaces.h"
#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/object.h"

namespace orvex {

// Jenkins's one-at-a-time hash of the four bytes of v, low byte first.
uint32_t EIOneAtATimeHash(uint32_t v);
// The string table's hash of a text: h = c + 2 x h over its bytes.
uint32_t EIStringHash(const char* text);

// Tables of fixed records keyed by a 32-bit id: EIRuleInfo, EITagInfo and
// EIUserIDTable. A present id keeps its first values.
class EIRecordTable : public Object {
 public:
  ~EIRecordTable() override = default;

  uint32_t Count() const { return m_map.Count(); }
  uint32_t BucketCount() const { return m_map.BucketCount(); }
  uint32_t IdAt(uint32_t index) const { return m_map.At(index).id; }
  // Finds id; *index is kGrammarInfoNone when absent.
  bool Find(uint32_t id, uint32_t* index) const;
  // The table's section in a new buffer from its allocator (the caller frees it).
  Error FetchBuffer(uint8_t** buffer, uint32_t* size) const;
  // Run by Create: the empty table; with a section (null: none) whose first
  // word is not 0, the section is parsed.
  Error Init(const uint8_t* section, uint32_t size);

 protected:
  struct Entry {
    uint32_t next;
    uint32_t id;
    uint32_t value[2];
  };
  EIRecordTable(OOCAllocator* alloc, uint32_t valueWords, bool oneAtATime, const char* corruptMessage)
      : m_alloc(alloc), m_map(alloc), m_valueWords(valueWords), m_oneAtATime(oneAtATime),
        m_corrupt(corruptMessage) {}
  Error InsertRecord(uint32_t id, uint32_t v0, uint32_t v1, uint32_t* index, bool* found);
  uint32_t Hash(uint32_t id) const { return m_oneAtATime ? EIOneAtATimeHash(id) : id; }

  OOCAllocator* m_alloc;
  EIChainMap<Entry> m_map;

 private:
  uint32_t m_valueWords;
  bool m_oneAtATime;
  const char* m_corrupt;
};

// Start rules or exports: id -> FST state id (0xFFFFFFFF for a start rule
// stands for the FST's initial state).
class EIRuleInfo : public EIRecordTable {
 public:
  explicit EIRuleInfo(OOCAllocator* alloc);
  // section may be null (empty table); it stays the caller's.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, const uint8_t* section, uint32_t size, EIRuleInfo** out);
  Error Insert(uint32_t id, uint32_t state, uint32_t* index, bool* found) {
    return InsertRecord(id, state, 0, index, found);
  }
  uint32_t StateAt(uint32_t index) const { return m_map.At(index).value[0]; }
  void SetStateAt(uint32_t index, uint32_t state) { m_map.At(index).value[0] = state; }
};

// Tag ids (their names are in the string table, their user ids in the
// user-id table).
class EITagInfo : public EIRecordTable {
 public:
  explicit EITagInfo(OOCAllocator* alloc);
  static Error Create(OOCAllocator& mem, OOCAllocator& own, const uint8_t* section, uint32_t size, EITagInfo** out);
  Error Insert(uint32_t id, uint32_t* index, bool* found) { return InsertRecord(id, 0, 0, index, found); }
};

// id -> 64-bit user id as two words, high word first; hashed with the
// one-at-a-time hash.
class EIUserIDTable : public EIRecordTable {
 public:
  explicit EIUserIDTable(OOCAllocator* alloc);
  static Error Create(OOCAllocator& mem, OOCAllocator& own, const uint8_t* section, uint32_t size,
                      EIUserIDTable** out);
  Error Insert(uint32_t word1, uint32_t word2, uint32_t id, uint32_t* index, bool* found) {
    return InsertRecord(id, word1, word2, index, found);
  }
  bool FindID(uint32_t id, uint32_t* index) const { return Find(id, index); }
  uint32_t Word1At(uint32_t index) const { return m_map.At(index).value[0]; }
  uint32_t Word2At(uint32_t index) const { return m_map.At(index).value[1]; }
};

// Tables of id -> list of items: EIActivatableInfo (items are single state
// ids) and EISlotInfo (items are occurrences of three words).
class EIListTable : public Object {
 public:
  ~EIListTable() override;

  uint32_t Count() const { return m_map.Count(); }
  uint32_t IdAt(uint32_t index) const { return m_map.At(index).id; }
  uint32_t ItemCountAt(uint32_t index) const { return m_map.At(index).count; }
  // The entry's items, ItemCountAt x ItemWords() words (null when none);
  // valid until the entry grows.
  uint32_t* ItemsAt(uint32_t index) { return m_map.At(index).items; }
  const uint32_t* ItemsAt(uint32_t index) const { return m_map.At(index).items; }
  uint32_t ItemWords() const { return m_itemWords; }

  bool Find(uint32_t id, uint32_t* index) const;
  // Present id: its index, *found true. Else a new entry without items.
  Error Insert(uint32_t id, uint32_t* index, bool* found);
  // Appends n items (n x ItemWords() words) to the entry at index, in order;
  // on failure none is added.
  Error AppendItems(uint32_t index, const uint32_t* items, uint32_t n);
  Error FetchBuffer(uint8_t** buffer, uint32_t* size) const;
  // Run by Create, as for the fixed-record tables.
  Error Init(const uint8_t* section, uint32_t size);

 protected:
  EIListTable(OOCAllocator* alloc, uint32_t itemWords, const char* corruptMessage)
      : m_alloc(alloc), m_map(alloc), m_itemWords(itemWords), m_corrupt(corruptMessage) {}

 private:
  struct Entry {
    uint32_t next;
    uint32_t id;
    uint32_t count;     // items
    uint32_t capacity;  // items
    uint32_t* items;
  };
  Error Parse(const uint8_t* section, uint32_t size);

  OOCAllocator* m_alloc;
  EIChainMap<Entry> m_map;
  uint32_t m_itemWords;
  const char* m_corrupt;
};

class EIActivatableInfo : public EIListTable {
 public:
  explicit EIActivatableInfo(OOCAllocator* alloc);
  static Error Create(OOCAllocator& mem, OOCAllocator& own, const uint8_t* section, uint32_t size,
                      EIActivatableInfo** out);
};

class EISlotInfo : public EIListTable {
 public:
  explicit EISlotInfo(OOCAllocator* alloc);
  static Error Create(OOCAllocator& mem, OOCAllocator& own, const uint8_t* section, uint32_t size,
                      EISlotInfo** out);
};

// Names: pairs (id, text). Two pairs are equal when the texts are equal and
// the ids are equal or one of them is 0xFFFFFFFF. Lookups go by text (hash
// of the text) or by id (binary search over an id index that is sorted
// lazily, on the first lookup by id after an insertion).
class EIStringTable : public Object {
 public:
  explicit EIStringTable(OOCAllocator* alloc) : m_alloc(alloc), m_map(alloc) {}
  ~EIStringTable() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& own, const uint8_t* section, uint32_t size,
                      EIStringTable** out);

  uint32_t Count() const { return m_map.Count(); }
  uint32_t BucketCount() const { return m_map.BucketCount(); }
  uint32_t IdAt(uint32_t index) const { return m_map.At(index).id; }
  const char* TextAt(uint32_t index) const { return m_map.At(index).text; }
  // Highest id taken (0 when empty).
  uint32_t GetMaxID() const { return m_maxId; }

  // Copies text under id. When an equal pair is present its index comes
  // back with *found true; either way {id, index} joins the id index and
  // the highest id follows id.
  Error Insert(const char* text, uint32_t id, uint32_t* index, bool* found);
  // By text alone (the empty text hashes to 0xFFFFFFFF here).
  bool FindString(const char* text, uint32_t* index) const;
  // By id; when two pairs carry the id, one of them.
  bool FindID(uint32_t id, uint32_t* index);
  Error FetchBuffer(uint8_t** buffer, uint32_t* size) const;
  // Run by Create, as for the fixed-record tables.
  Error Init(const uint8_t* section, uint32_t size);

 private:
  struct Entry {
    uint32_t next;
    uint32_t id;
    char* text;
    uint32_t length;
  };
  struct IdPair {
    uint32_t id;
    uint32_t index;
  };
  Error Parse(const uint8_t* section, uint32_t size);
  // Appends a copy of text (length bytes) under id without touching the id
  // index; *found when an equal pair was present (the copy is dropped).
  Error AddPair(const char* text, uint32_t length, uint32_t id, uint32_t* index, bool* found);
  Error AddIdPair(uint32_t id, uint32_t index);
  void SortIdIndex();

  OOCAllocator* m_alloc;
  EIChainMap<Entry> m_map;
  IdPair* m_ids = nullptr;
  uint32_t m_idCapacity = 0;
  uint32_t m_idCount = 0;
  bool m_idSorted = true;
  uint32_t m_maxId = 0;
};

// Name lookups over a host grammar (component 0, offset 0) and g guests
// (component i + 1, each with its id offset: the combined grammar's id of a
// guest's own id k is k + offset). It holds the interfaces without
// references: a guest must outlive its component.
class EINameInfoHost : public Object, public IEINameInfo {
 public:
  explicit EINameInfoHost(OOCAllocator* alloc) : m_alloc(alloc) {}
  ~EINameInfoHost() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IEINameInfo* host, uint32_t nbrGuests,
                      EINameInfoHost** out);

  // Run by Create.
  Error Init(IEINameInfo* host, uint32_t nbrGuests);

  uint32_t GetNbrGuests() const { return m_n - 1; }
  // Guest index at or past GetNbrGuests() is an argument error "guestIndex".
  Error SetComponent(uint32_t guestIndex, IEINameInfo* guest, uint32_t idOffset);
  Error RemoveComponent(uint32_t guestIndex);

  // Components in order, each with an interface and an offset not above id
  // asked with id - offset, until one names a grammar (or a rule name
  // without grammar was given).
  Error FindActivatableRule(uint32_t id, const char** grammarName, const char** ruleName) override;
  // Components in order, as above, until one gives a slot name; all write
  // into the same outs.
  Error FindSlotName(const char* grammarName, uint32_t id, const char** slotName, uint32_t* userId,
                     uint32_t* found) override;
  // A host has no start-rule names: null.
  Error FindStartRuleName(uint32_t index, const char** name) override;

 private:
  struct Component {
    IEINameInfo* info;
    uint32_t offset;
  };

  OOCAllocator* m_alloc;
  uint32_t m_n = 0;
  Component* m_components = nullptr;
};

}  // namespace orvex

#endif
