/*
 * Loads, looks up, extends and writes back the id-keyed tables of a grammar's information, and
 * routes name lookups to a host grammar or its guests. Every table goes through the same path:
 * Create builds the object and runs Init, which parses an optional stored section, and FetchBuffer
 * later writes the same layout into a new buffer. Entries sit in a chained map in insertion order,
 * and that order is also the stored order, so an entry's index is its position in the section.
 * Parsers check the stored counts against the bytes left before they trust them. List and string
 * entries own separately allocated arrays, which the table's destructor frees.
 */
#include "grammar/info/ei_tables.h"

#include <cstring>

#include "grammar/info/ei_cursor.h"
#include "platform/text/vxstdlib.h"

namespace orvex {

// Shifting the bytes out of v, rather than reading its memory, gives the same hash on hosts of
// either byte order. For v = 1 the first round takes h through 1, 1025 and 1041.
uint32_t EIOneAtATimeHash(uint32_t v) {
  uint32_t h = 0;
  for (int i = 0; i < 4; ++i) {
    h += (v >> (8 * i)) & 0xFFu;
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

uint32_t EIStringHash(const char* text) {
  uint32_t h = 0;
  // Bytes are read as unsigned, so the hash of a non-ASCII text does not depend on the sign of
  // char. "ab" gives 97, then 98 + 2 x 97 = 292. The sum wraps at 32 bits, so a byte followed by
  // 32 or more others no longer affects the result.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) h = *p + 2 * h;
  return h;
}

namespace {

// A new buffer of size bytes from alloc, filled with the writers' fill byte.
Error NewSectionBuffer(OOCAllocator& alloc, uint64_t size, uint8_t** buffer) {
  *buffer = nullptr;
  // Callers add up the size in 64 bits, so a total that does not fit is caught here. The reported
  // size and the write cursor's position are both 32-bit.
  if (size > UINT32_MAX) return err_GenerateErrorLimit("Grammar information section too large");
  VX_TRY(alloc.MallocArray(static_cast<size_t>(size), buffer));
  std::memset(*buffer, kGrammarInfoFillByte, static_cast<size_t>(size));
  return kOk;
}

// Shared body of the tables' Create methods. Parsing runs in Init because it can fail, and a
// constructor has no Error to return.
template <class T>
Error CreateTable(OOCAllocator& mem, OOCAllocator& own, const uint8_t* section, uint32_t size, T** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  return OOC_CreateObject(mem, out, [&](T* t) { return t->Init(section, size); }, &own);
}

}  // namespace

// ---- fixed-record tables

bool EIRecordTable::Find(uint32_t id, uint32_t* index) const {
  *index = m_map.Find(Hash(id), [id](const Entry& e) { return e.id == id; });
  return *index != kGrammarInfoNone;
}

Error EIRecordTable::InsertRecord(uint32_t id, uint32_t v0, uint32_t v1, uint32_t* index, bool* found) {
  *found = Find(id, index);
  // A present id is not an error: its values stay as they are, and the caller must look at *found
  // to learn that v0 and v1 were not stored.
  if (*found) return kOk;
  const Entry e{0, id, {v0, v1}};
  // The lambda recomputes the hash from a stored entry, so it must agree with the hash passed for
  // the new one.
  return m_map.Append(e, Hash(id), [this](const Entry& x) { return Hash(x.id); }, index);
}

Error EIRecordTable::Init(const uint8_t* section, uint32_t size) {
  VX_TRY(m_map.Init());
  if (section == nullptr) return kOk;
  EIReadCursor in(section, size);
  uint32_t n = 0;
  if (!in.Word(&n)) return err_GenerateErrorData(m_corrupt);
  if (n == 0) return kOk;
  // Every record must end inside the section.
  const uint32_t recordBytes = 4 * (1 + m_valueWords);
  // Dividing the bytes left avoids the overflow that n x recordBytes could have. With 8-byte rule
  // records, a 20-byte section has 16 bytes left after the count, so n may be at most 2. After
  // this check the reads below cannot run short, which is why their results are dropped.
  if (n > in.Left() / recordBytes) return err_GenerateErrorData(m_corrupt);
  VX_TRY(m_map.Reserve(n));
  for (uint32_t r = 0; r < n; ++r) {
    uint32_t id = 0;
    // Value words that the table does not store remain 0.
    uint32_t v[2] = {0, 0};
    (void)in.Word(&id);
    for (uint32_t w = 0; w < m_valueWords; ++w) (void)in.Word(&v[w]);
    uint32_t index = 0;
    bool found = false;
    VX_TRY(InsertRecord(id, v[0], v[1], &index, &found));
    if (found) return err_GenerateErrorData(m_corrupt);
  }
  return kOk;
}

Error EIRecordTable::FetchBuffer(uint8_t** buffer, uint32_t* size) const {
  // The cast comes first so that the whole product is 64-bit. Three user-id records take 4 + 3 x
  // 12 = 40 bytes.
  const uint64_t bytes = 4 + static_cast<uint64_t>(Count()) * 4 * (1 + m_valueWords);
  VX_TRY(NewSectionBuffer(*m_alloc, bytes, buffer));
  EIWriteCursor out(*buffer);
  out.Word(Count());
  for (uint32_t i = 0; i < Count(); ++i) {
    const Entry& e = m_map.At(i);
    out.Word(e.id);
    for (uint32_t w = 0; w < m_valueWords; ++w) out.Word(e.value[w]);
  }
  *size = static_cast<uint32_t>(bytes);
  return kOk;
}

// One value word makes a stored record 8 bytes; the id serves as its own hash.
EIRuleInfo::EIRuleInfo(OOCAllocator* alloc) : EIRecordTable(alloc, 1, false, kMsgCorruptRule) {}
Error EIRuleInfo::Create(OOCAllocator& mem, OOCAllocator& own, const uint8_t* section, uint32_t size,
                         EIRuleInfo** out) {
  return CreateTable(mem, own, section, size, out);
}

// Without value words a stored record is the bare id, 4 bytes.
EITagInfo::EITagInfo(OOCAllocator* alloc) : EIRecordTable(alloc, 0, false, kMsgCorruptTag) {}
Error EITagInfo::Create(OOCAllocator& mem, OOCAllocator& own, const uint8_t* section, uint32_t size,
                        EITagInfo** out) {
  return CreateTable(mem, own, section, size, out);
}

EIUserIDTable::EIUserIDTable(OOCAllocator* alloc) : EIRecordTable(alloc, 2, true, kMsgCorruptUserID) {}
Error EIUserIDTable::Create(OOCAllocator& mem, OOCAllocator& own, const uint8_t* section, uint32_t size,
                            EIUserIDTable** out) {
  return CreateTable(mem, own, section, size, out);
}

// ---- list tables

EIListTable::~EIListTable() {
  // The item arrays are reachable only through the entries, so they are freed here, before m_map
  // is destroyed as a member.
  for (uint32_t i = 0; i < m_map.Count(); ++i) m_alloc->Free(m_map.At(i).items);
}

bool EIListTable::Find(uint32_t id, uint32_t* index) const {
  *index = m_map.Find(id, [id](const Entry& e) { return e.id == id; });
  return *index != kGrammarInfoNone;
}

Error EIListTable::Insert(uint32_t id, uint32_t* index, bool* found) {
  *found = Find(id, index);
  if (*found) return kOk;
  const Entry e{0, id, 0, 0, nullptr};
  return m_map.Append(e, id, [](const Entry& x) { return x.id; }, index);
}

Error EIListTable::AppendItems(uint32_t index, const uint32_t* items, uint32_t n) {
  Entry& e = m_map.At(index);
  if (n == 0) return kOk;
  // Checked before the addition, so needed cannot wrap.
  if (n > UINT32_MAX - e.count) return err_GenerateErrorResource();
  const uint32_t needed = e.count + n;
  if (needed > e.capacity) {
    // An entry's first items get an array of their size (most entries are
    // filled once); later ones grow it by the common rule.
    const uint32_t capacity = e.capacity == 0 ? needed : vx_GrowCapacity(e.capacity, needed);
    VX_TRY(m_alloc->ReallocArray(&e.items, static_cast<size_t>(capacity) * m_itemWords));
    // Capacity and count change only after the step they describe has succeeded, so a failed
    // growth leaves the entry's count as it was.
    e.capacity = capacity;
  }
  // Offsets are in words and the length is in bytes. For a slot entry that holds 2 items, the new
  // ones start at word 6.
  std::memcpy(e.items + static_cast<size_t>(e.count) * m_itemWords, items,
              static_cast<size_t>(n) * m_itemWords * 4);
  e.count = needed;
  return kOk;
}

Error EIListTable::Init(const uint8_t* section, uint32_t size) {
  VX_TRY(m_map.Init());
  if (section == nullptr) return kOk;
  return Parse(section, size);
}

// Works in two passes because all heads come before all items: the first creates entries and sizes
// their arrays, the second fills them. With e = 2, t = 3 and heads {7, 0} and {9, 2}, id 7 gets 2
// - 0 = 2 items and id 9 gets 3 - 2 = 1.
Error EIListTable::Parse(const uint8_t* section, uint32_t size) {
  EIReadCursor in(section, size);
  uint32_t e = 0;
  uint32_t t = 0;
  if (!in.Word(&e)) return err_GenerateErrorData(m_corrupt);
  if (e == 0) return kOk;
  if (!in.Word(&t)) return err_GenerateErrorData(m_corrupt);
  // All heads and all items must end inside the section.
  const uint64_t itemBytes = 4ull * m_itemWords;
  // The order of the tests matters: once e is known to fit, subtracting 8 x e cannot wrap. The
  // item product is taken in 64 bits for the same reason.
  if (e > in.Left() / 8 || static_cast<uint64_t>(t) * itemBytes > in.Left() - 8ull * e)
    return err_GenerateErrorData(m_corrupt);
  VX_TRY(m_map.Reserve(e));
  uint32_t id = 0;
  uint32_t first = 0;
  (void)in.Word(&id);
  (void)in.Word(&first);
  // A first head that starts later would leave leading items that belong to no entry.
  if (first != 0) return err_GenerateErrorData(m_corrupt);
  // Entries are inserted in head order; an entry's item count is known once
  // the next head (or t, for the last) is read.
  for (uint32_t h = 0; h < e; ++h) {
    uint32_t nextId = 0;
    uint32_t next = t;
    if (h + 1 < e) {
      (void)in.Word(&nextId);
      (void)in.Word(&next);
      // Strictly rising starts keep next - first from wrapping and give each entry but the last at
      // least one item.
      if (next <= first) return err_GenerateErrorData(m_corrupt);
    } else if (t < first) {
      // Equality passes: the last entry may have no items, and its array then stays null.
      return err_GenerateErrorData(m_corrupt);
    }
    uint32_t index = 0;
    bool found = false;
    VX_TRY(Insert(id, &index, &found));
    if (found) return err_GenerateErrorData(m_corrupt);
    // The count is set now; the items are filled after the last head.
    Entry& entry = m_map.At(index);
    const uint32_t n = next - first;
    if (n != 0) {
      VX_TRY(m_alloc->MallocArray(static_cast<size_t>(n) * m_itemWords, &entry.items));
      entry.capacity = n;
    }
    entry.count = n;
    id = nextId;
    first = next;
  }
  // Map order is head order, so reading straight on gives each entry its own items. The counts add
  // up to t, which was checked above, so these reads stay inside the section.
  for (uint32_t i = 0; i < m_map.Count(); ++i) {
    Entry& entry = m_map.At(i);
    for (uint32_t w = 0; w < entry.count * m_itemWords; ++w) (void)in.Word(&entry.items[w]);
  }
  return kOk;
}

Error EIListTable::FetchBuffer(uint8_t** buffer, uint32_t* size) const {
  uint64_t t = 0;
  for (uint32_t i = 0; i < Count(); ++i) t += m_map.At(i).count;
  // Two count words, then 8 bytes a head, then the items. Two activatable entries with 3 items in
  // all take 8 + 16 + 12 = 36 bytes.
  const uint64_t bytes = 8 + 8ull * Count() + t * 4 * m_itemWords;
  VX_TRY(NewSectionBuffer(*m_alloc, bytes, buffer));
  EIWriteCursor out(*buffer);
  out.Word(Count());
  out.Word(static_cast<uint32_t>(t));
  uint32_t first = 0;
  for (uint32_t i = 0; i < Count(); ++i) {
    out.Word(m_map.At(i).id);
    // A head stores the number of items before its entry, not a byte offset.
    out.Word(first);
    first += m_map.At(i).count;
  }
  for (uint32_t i = 0; i < Count(); ++i) {
    const Entry& entry = m_map.At(i);
    for (uint32_t w = 0; w < entry.count * m_itemWords; ++w) out.Word(entry.items[w]);
  }
  *size = static_cast<uint32_t>(bytes);
  return kOk;
}

EIActivatableInfo::EIActivatableInfo(OOCAllocator* alloc) : EIListTable(alloc, 1, kMsgCorruptActivatable) {}
Error EIActivatableInfo::Create(OOCAllocator& mem, OOCAllocator& own, const uint8_t* section, uint32_t size,
                                EIActivatableInfo** out) {
  return CreateTable(mem, own, section, size, out);
}

EISlotInfo::EISlotInfo(OOCAllocator* alloc) : EIListTable(alloc, 3, kMsgCorruptSlot) {}
Error EISlotInfo::Create(OOCAllocator& mem, OOCAllocator& own, const uint8_t* section, uint32_t size,
                         EISlotInfo** out) {
  return CreateTable(mem, own, section, size, out);
}

// ---- string table

EIStringTable::~EIStringTable() {
  for (uint32_t i = 0; i < m_map.Count(); ++i) m_alloc->Free(m_map.At(i).text);
  m_alloc->Free(m_ids);
}

Error EIStringTable::Create(OOCAllocator& mem, OOCAllocator& own, const uint8_t* section, uint32_t size,
                            EIStringTable** out) {
  return CreateTable(mem, own, section, size, out);
}

Error EIStringTable::Init(const uint8_t* section, uint32_t size) {
  VX_TRY(m_map.Init());
  if (section == nullptr) return kOk;
  return Parse(section, size);
}

namespace {
// Empty texts would all hash to 0 and share one chain, so their id is used instead.
uint32_t EntryHash(uint32_t id, uint32_t length, const char* text) { return length == 0 ? id : EIStringHash(text); }
}  // namespace

Error EIStringTable::AddPair(const char* text, uint32_t length, uint32_t id, uint32_t* index, bool* found) {
  *index = m_map.Find(EntryHash(id, length, text), [&](const Entry& e) {
    // Lengths are compared first, so memcmp stays within both texts. With ("yes", 4) present,
    // "yes" under kGrammarInfoNone matches it, while "yes" under 5 becomes a new entry.
    return e.length == length && std::memcmp(e.text, text, length) == 0 &&
           (e.id == id || e.id == kGrammarInfoNone || id == kGrammarInfoNone);
  });
  *found = *index != kGrammarInfoNone;
  if (*found) return kOk;
  char* copy = nullptr;
  VX_TRY(m_alloc->MallocArray(static_cast<size_t>(length) + 1, &copy));
  std::memcpy(copy, text, length);
  copy[length] = 0;
  const Entry e{0, id, copy, length};
  Error err = m_map.Append(e, EntryHash(id, length, copy),
                           [](const Entry& x) { return EntryHash(x.id, x.length, x.text); }, index);
  // The entry did not get into the map, so nothing else would free the copy.
  if (err) m_alloc->Free(copy);
  return err;
}

// Leaves m_idSorted alone; the caller must clear it after adding pairs, or FindID would search an
// unsorted index.
Error EIStringTable::AddIdPair(uint32_t id, uint32_t index) {
  VX_TRY(vx_EnsureCapacityOf(*m_alloc, &m_ids, &m_idCapacity, m_idCount + 1));
  m_ids[m_idCount++] = IdPair{id, index};
  if (id > m_maxId) m_maxId = id;
  return kOk;
}

Error EIStringTable::Insert(const char* text, uint32_t id, uint32_t* index, bool* found) {
  if (text == nullptr) return err_GenerateErrorArg("text");
  const size_t length = std::strlen(text);
  // Keeps the length, its terminator and the padded field size within 32 bits.
  if (length >= UINT32_MAX - 8) return err_GenerateErrorArg("text");
  // Room in the id index first, so that a failure changes nothing.
  VX_TRY(vx_EnsureCapacityOf(*m_alloc, &m_ids, &m_idCapacity, m_idCount + 1));
  VX_TRY(AddPair(text, static_cast<uint32_t>(length), id, index, found));
  // Runs for a found pair too. If "yes" is stored under kGrammarInfoNone and is inserted under 5,
  // FindID(5) leads to that entry, although IdAt still gives kGrammarInfoNone.
  VX_TRY(AddIdPair(id, *index));
  m_idSorted = false;
  return kOk;
}

// Ids play no part in the comparison, so when several entries carry the text, the result is one of
// them.
bool EIStringTable::FindString(const char* text, uint32_t* index) const {
  const size_t length = std::strlen(text);
  const uint32_t hash = length == 0 ? kGrammarInfoNone : EIStringHash(text);
  *index = m_map.Find(hash, [&](const Entry& e) { return e.length == length && std::memcmp(e.text, text, length) == 0; });
  return *index != kGrammarInfoNone;
}

namespace {
// Ids compare as unsigned numbers, in the sort as in the search.
int CompareIdPairs(const void* a, const void* b) {
  uint32_t x = 0;
  uint32_t y = 0;
  // Reads the id as the first four bytes of the pair, so id must stay the first member of IdPair.
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  // A subtraction would misorder distant ids: 0 - 0xFFFFFFFF wraps to 1, which would put 0 last.
  return x < y ? -1 : (x > y ? 1 : 0);
}
}  // namespace

// Only the id pairs move. Entries keep their positions, so indexes already handed out stay valid.
void EIStringTable::SortIdIndex() {
  if (!m_idSorted) vxstdlib_qsort(m_ids, m_idCount, sizeof(IdPair), CompareIdPairs);
  m_idSorted = true;
}

bool EIStringTable::FindID(uint32_t id, uint32_t* index) {
  SortIdIndex();
  *index = kGrammarInfoNone;
  uint32_t low = 0;
  uint32_t high = m_idCount;  // exclusive
  // The id, if present, lies in [low, high). With ids 2, 5, 9 and a search for 9, mid is 1 (id 5),
  // low becomes 2, and mid 2 hits.
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    if (m_ids[mid].id == id) {
      *index = m_ids[mid].index;
      return true;
    }
    if (m_ids[mid].id > id) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return false;
}

Error EIStringTable::Parse(const uint8_t* section, uint32_t size) {
  EIReadCursor in(section, size);
  uint32_t n = 0;
  if (!in.Word(&n)) return err_GenerateErrorData(kMsgCorruptStrings);
  if (n == 0) return kOk;
  // A record takes at least 8 bytes: reserve only what the section can hold.
  if (n <= in.Left() / 8) {
    VX_TRY(m_map.Reserve(n));
    VX_TRY(vx_EnsureCapacityOf(*m_alloc, &m_ids, &m_idCapacity, n));
  }
  for (uint32_t r = 0; r < n; ++r) {
    uint32_t id = 0;
    const char* text = nullptr;
    uint32_t length = 0;
    if (!in.Word(&id) || !in.Text(&text, &length, true)) return err_GenerateErrorData(kMsgCorruptStrings);
    uint32_t index = 0;
    bool found = false;
    VX_TRY(AddPair(text, length, id, &index, &found));
    // Insert accepts an equal pair, but in a stored section it is an error. That includes the same
    // non-empty text once under an id and once under kGrammarInfoNone.
    if (found) return err_GenerateErrorData(kMsgCorruptStrings);
    VX_TRY(AddIdPair(id, index));
  }
  // The flag starts as true, so without this line SortIdIndex would skip the sort.
  m_idSorted = false;
  SortIdIndex();
  return kOk;
}

Error EIStringTable::FetchBuffer(uint8_t** buffer, uint32_t* size) const {
  uint64_t bytes = 4;
  // The field always has room for the terminator: "yes" takes 4 + 4 bytes, a four-letter text 4 +
  // 8.
  for (uint32_t i = 0; i < Count(); ++i) bytes += 4 + EIPaddedTextSize(m_map.At(i).length);
  VX_TRY(NewSectionBuffer(*m_alloc, bytes, buffer));
  EIWriteCursor out(*buffer);
  out.Word(Count());
  for (uint32_t i = 0; i < Count(); ++i) {
    out.Word(m_map.At(i).id);
    out.Text(m_map.At(i).text, m_map.At(i).length, true);
  }
  *size = static_cast<uint32_t>(bytes);
  return kOk;
}

// ---- name lookups over a host and its guests

EINameInfoHost::~EINameInfoHost() { m_alloc->Free(m_components); }

Error EINameInfoHost::Create(OOCAllocator& mem, OOCAllocator& own, IEINameInfo* host, uint32_t nbrGuests,
                             EINameInfoHost** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  return OOC_CreateObject(mem, out, [&](EINameInfoHost* h) { return h->Init(host, nbrGuests); }, &own);
}

Error EINameInfoHost::Init(IEINameInfo* host, uint32_t nbrGuests) {
  // One more component than guests is needed, and here the 32-bit count would wrap to 0.
  if (nbrGuests == UINT32_MAX) return err_GenerateErrorArg("nbrGuests");
  // Zeroed components have a null interface, so the lookups pass over guests that have not been
  // set yet.
  VX_TRY(m_alloc->CallocArray(static_cast<size_t>(nbrGuests) + 1, &m_components));
  m_n = nbrGuests + 1;
  m_components[0] = Component{host, 0};
  return kOk;
}

Error EINameInfoHost::SetComponent(uint32_t guestIndex, IEINameInfo* guest, uint32_t idOffset) {
  if (guestIndex >= GetNbrGuests()) return err_GenerateErrorArg("guestIndex");
  // Component 0 is the host, so guest i sits at i + 1 and this method cannot replace the host.
  m_components[guestIndex + 1] = Component{guest, idOffset};
  return kOk;
}

// Empties the guest's place without shifting the others, whose indexes stay the same.
Error EINameInfoHost::RemoveComponent(uint32_t guestIndex) { return SetComponent(guestIndex, nullptr, 0); }

Error EINameInfoHost::FindActivatableRule(uint32_t id, const char** grammarName, const char** ruleName) {
  *grammarName = nullptr;
  *ruleName = nullptr;
  for (uint32_t i = 0; i < m_n; ++i) {
    const Component& c = m_components[i];
    // The offset test keeps id - offset from wrapping, but there is no upper bound: a component
    // may be asked about ids beyond its own. With a guest at offset 100, id 130 is first put to
    // the host as 130, then to the guest as 30.
    if (c.info != nullptr && c.offset <= id) {
      VX_TRY(c.info->FindActivatableRule(id - c.offset, grammarName, ruleName));
      if (*grammarName != nullptr) return kOk;
    }
    // A rule name without a grammar name also ends the search, so a later component cannot
    // overwrite it.
    if (*ruleName != nullptr) return kOk;
  }
  return kOk;
}

Error EINameInfoHost::FindSlotName(const char* grammarName, uint32_t id, const char** slotName, uint32_t* userId,
                                   uint32_t* found) {
  *slotName = nullptr;
  // Only a slot name stops the loop; a user id found without a name lets the search go on.
  for (uint32_t i = 0; i < m_n && *slotName == nullptr; ++i) {
    const Component& c = m_components[i];
    if (c.info != nullptr && c.offset <= id)
      VX_TRY(c.info->FindSlotName(grammarName, id - c.offset, slotName, userId, found));
  }
  return kOk;
}

Error EINameInfoHost::FindStartRuleName(uint32_t, const char** name) {
  *name = nullptr;
  return kOk;
}

}  // namespace orvex
