/*
 * Holds an ordered row of named fields, each with a word of property bits and at most one list of
 * items that carry state ids. Fill builds all of it from three section buffers, which Load fetches
 * from a block and CreateFromSections takes directly. A list's kind fixes the layout of its items,
 * and the small helpers below are the one place where these layouts are written down. Queries
 * resolve a name to an index first; the state queries for field k then read the list of field k +
 * 1. Their results lie in buffers owned by the object and reused by later calls, so a caller must
 * copy what it wants to keep.
 */
#include "grammar/info/field_info.h"

#include <cstring>

#include "grammar/info/ei_block.h"
#include "grammar/info/ei_chain_map.h"
#include "grammar/info/ei_cursor.h"
#include "grammar/info/grammar_info_ids.h"
#include "platform/containers/growth.h"

namespace orvex {

namespace {

// Result buffers grow by this many values.
constexpr uint32_t kFieldBufferStep = 100;

// Item layouts by kind: 1 is {key, state}, 2 is {state}, 3 is {key, state, parent}, 4 is {low,
// high, state} and 5 is {low, high, state, parent}. Other kinds count as three words, so they can
// be loaded and written back without being understood. The other helpers must change together with
// this one.
uint32_t ItemWords(uint32_t kind) {
  switch (kind) {
    case 1: return 2;
    case 2: return 1;
    case 5: return 4;
    default: return 3;
  }
}
// Offset of the first state word in an item (the others: word 2).
uint32_t FirstStateWord(uint32_t kind) { return kind == 2 ? 0 : (kind == 1 || kind == 3 ? 1 : 2); }
// Offset of the parent state word; 0 for kinds without parents.
uint32_t ParentWord(uint32_t kind) { return kind == 3 ? 2 : (kind == 5 ? 3 : 0); }
// For these kinds the first two words of an item form the key, low word first. Kinds 1 and 3 store
// the low word alone.
bool HasTwoWordKey(uint32_t kind) { return kind == 4 || kind == 5; }
// The state words of an item of a kind (kinds other than 1 to 5 have none).
uint32_t StateWords(uint32_t kind, uint32_t offsets[2]) {
  switch (kind) {
    case 1: offsets[0] = 1; return 1;
    case 2: offsets[0] = 0; return 1;
    case 3: offsets[0] = 1; offsets[1] = 2; return 2;
    case 4: offsets[0] = 2; return 1;
    case 5: offsets[0] = 2; offsets[1] = 3; return 2;
    default: return 0;
  }
}

}  // namespace

FieldInfo::~FieldInfo() { Cleanup(); }

// Frees the strings and item arrays before the arrays that point to them. All members are reset
// because Load calls this on an interruption and the destructor calls it again.
void FieldInfo::Cleanup() {
  m_alloc->Free(m_states.values);
  m_alloc->Free(m_states2.values);
  m_alloc->Free(m_children.values);
  m_states = m_states2 = m_children = Buffer{};
  for (uint32_t i = 0; i < m_n; ++i) {
    if (m_names != nullptr) m_alloc->Free(m_names[i]);
    if (m_lists != nullptr) m_alloc->Free(m_lists[i].items);
  }
  m_alloc->Free(m_names);
  m_alloc->Free(m_props);
  m_alloc->Free(m_lists);
  m_names = nullptr;
  m_props = nullptr;
  m_lists = nullptr;
  m_n = 0;
}

// An interrupted Load still counts as success, so the object is held in f and deleted here instead
// of being handed out without its fields.
Error FieldInfo::CreateFromStreamInterruptible(OOCAllocator& alloc, const BinBlockStreamReader& reader,
                                               FieldInfo** out, uint32_t* interrupted) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  if (interrupted == nullptr) return err_GenerateErrorArg("interrupted");
  *out = nullptr;
  *interrupted = 0;
  FieldInfo* f = nullptr;
  VX_TRY(OOC_CreateObject(alloc, &f, [&](FieldInfo* x) { return x->Load(reader, interrupted); }, &alloc));
  if (*interrupted != 0) {
    OOC_DeleteRaw(alloc, f);
    return kOk;
  }
  *out = f;
  return kOk;
}

Error FieldInfo::CreateFromBuffer(OOCAllocator& mem, OOCAllocator& own, const BinBlockStreamReader& reader,
                                  FieldInfo** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  // Load gets no interruption pointer on this path, so an interrupted reader has to be turned away
  // beforehand.
  if (reader.WasInterrupted()) return stm_ErrorNotInterruptible();
  return OOC_CreateObject(mem, out, [&](FieldInfo* x) { return x->Load(reader, nullptr); }, &own);
}

// Builds from raw section contents, without block type or version checks. Names may be null only
// with size 0; null lists mean that no field has a list.
Error FieldInfo::CreateFromSections(OOCAllocator& mem, OOCAllocator& own, const uint8_t* properties,
                                    uint32_t propertiesSize, const uint8_t* names, uint32_t namesSize,
                                    const uint8_t* lists, uint32_t listsSize, FieldInfo** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  if (properties == nullptr) return err_GenerateErrorArg("properties");
  if (names == nullptr && namesSize != 0) return err_GenerateErrorArg("names");
  return OOC_CreateObject(
      mem, out,
      [&](FieldInfo* x) { return x->Fill(properties, propertiesSize, names, namesSize, lists, listsSize); }, &own);
}

Error FieldInfo::Load(const BinBlockStreamReader& reader, uint32_t* interrupted) {
  // The header of an interrupted reader is not examined; the fetch below is left to report the
  // interruption.
  if (!reader.WasInterrupted()) {
    if (!reader.HasBlockType() || reader.GetBlockType() != kFieldInfoBlockType)
      return err_GenerateErrorData(kMsgWrongBufferType);
    if (!BinBlockStreamReader_IsVersionAccepted(reader.GetVersion(), kFieldInfoBlockVersion))
      return err_GenerateErrorVersion(kFieldInfoBlockVersion, reader.GetVersion());
  }
  static const uint32_t kIds[3] = {kFieldInfoPropertiesSection, kFieldInfoNamesSection, kFieldInfoListsSection};
  static const char* const kMissing[3] = {kMsgFieldPropertiesMissing, kMsgFieldNamesMissing, kMsgFieldListsMissing};
  uint8_t* buf[3] = {nullptr, nullptr, nullptr};
  uint32_t size[3] = {0, 0, 0};
  Error e;
  // The loop stops at the first error, and unfetched entries of buf stay null. Unlike in ExtInfo,
  // all three sections must be present, and each has its own message when it is missing.
  for (int i = 0; i < 3 && !e; ++i) {
    e = reader.FetchSection(*m_alloc, kIds[i], 0, kFieldInfoSectionVersion, &buf[i], &size[i], interrupted);
    if (!e && interrupted != nullptr && *interrupted != 0) {
      for (uint8_t* b : buf) m_alloc->Free(b);
      Cleanup();
      return kOk;
    }
    if (!e && buf[i] == nullptr) e = err_GenerateErrorData(kMissing[i]);
  }
  if (!e) e = Fill(buf[0], size[0], buf[1], size[1], buf[2], size[2]);
  // Reached on success and on error alike. Fill copies what it keeps, so no member points into
  // these buffers.
  for (uint8_t* b : buf) m_alloc->Free(b);
  return e;
}

// Expects an object without fields. If it fails partway, what was allocated stays in the members
// for Cleanup.
Error FieldInfo::Fill(const uint8_t* properties, uint32_t propertiesSize, const uint8_t* names, uint32_t namesSize,
                      const uint8_t* lists, uint32_t listsSize) {
  EIReadCursor props(properties, propertiesSize);
  uint32_t n = 0;
  // The count is checked against the bytes that remain before it sizes an allocation. In a section
  // of 20 bytes the count takes 4 and leaves 16, so n may be at most 4. This also means the
  // property reads below cannot run out.
  if (!props.Word(&n) || n > props.Left() / 4) return err_GenerateErrorData(kMsgFieldPropertiesCorrupt);
  VX_TRY(m_alloc->CallocArray(n, &m_names));
  VX_TRY(m_alloc->CallocArray(n, &m_props));
  VX_TRY(m_alloc->CallocArray(n, &m_lists));
  // Set only once all three arrays exist, since Cleanup uses m_n to walk their entries.
  m_n = n;
  for (uint32_t i = 0; i < n; ++i) (void)props.Word(&m_props[i]);
  EIReadCursor in(names, namesSize);
  for (uint32_t i = 0; i < n; ++i) {
    const char* text = nullptr;
    uint32_t length = 0;
    if (!in.Text(&text, &length, false)) return err_GenerateErrorData(kMsgFieldNamesCorrupt);
    VX_TRY(m_alloc->MallocArray(static_cast<size_t>(length) + 1, &m_names[i]));
    // Copies the terminating null too, as GetFieldIdx and Archive treat the names as C strings.
    std::memcpy(m_names[i], text, static_cast<size_t>(length) + 1);
  }
  if (lists == nullptr) return kOk;
  EIReadCursor ls(lists, listsSize);
  uint32_t m = 0;
  if (!ls.Word(&m)) return err_GenerateErrorData(kMsgFieldListsCorrupt);
  for (uint32_t r = 0; r < m; ++r) {
    uint32_t field = 0;
    uint32_t kind = 0;
    uint32_t count = 0;
    // A list record is field index, kind and item count, followed directly by the items, so a
    // wrong count would shift every record after it.
    if (!ls.Word(&field) || !ls.Word(&kind) || !ls.Word(&count)) return err_GenerateErrorData(kMsgFieldListsCorrupt);
    // A field index below N, one list per field, and items inside the section.
    if (field >= n || m_lists[field].kind != 0 || m_lists[field].count != 0 ||
        static_cast<uint64_t>(count) * ItemWords(kind) > ls.Left() / 4)
      return err_GenerateErrorData(kMsgFieldListsCorrupt);
    List& list = m_lists[field];
    // Cannot overflow: the check above did the product in 64 bits and bounded it by the words
    // left. Three items of kind 5 make 12 words and need 48 remaining bytes.
    const uint32_t words = count * ItemWords(kind);
    if (words != 0) {
      VX_TRY(m_alloc->MallocArray(words, &list.items));
      for (uint32_t w = 0; w < words; ++w) (void)ls.Word(&list.items[w]);
    }
    // Kind and count are stored after the items, so a failed allocation does not leave a count
    // without items behind it.
    list.kind = kind;
    list.count = count;
  }
  return kOk;
}

// ---- stored form

Error FieldInfo::Archive(BinBlockStreamWriter& writer) {
  uint64_t namesSize = 0;
  // Starts at 4 for the list count word. Each list adds 12 bytes of header and its items, so a
  // single list with two items of kind 5 gives 4 + 12 + 32 = 48.
  uint64_t listsSize = 4;
  uint32_t m = 0;
  for (uint32_t i = 0; i < m_n; ++i) {
    namesSize += std::strlen(m_names[i]) + 1;
    if (m_lists[i].count != 0) {
      ++m;
      listsSize += 12 + 4ull * m_lists[i].count * ItemWords(m_lists[i].kind);
    }
  }
  const uint64_t propsSize = 4 + 4ull * m_n;
  // Section sizes are passed on as 32-bit numbers, so each sum is formed in 64 bits and tested
  // before it is narrowed.
  if (namesSize > UINT32_MAX || listsSize > UINT32_MAX || propsSize > UINT32_MAX)
    return err_GenerateErrorLimit("FieldInfo too large");
  uint8_t* buf = nullptr;
  VX_TRY(m_alloc->MallocArray(static_cast<size_t>(propsSize + namesSize + listsSize), &buf));
  EIWriteCursor out(buf);
  out.Word(m_n);
  for (uint32_t i = 0; i < m_n; ++i) out.Word(m_props[i]);
  for (uint32_t i = 0; i < m_n; ++i) out.Text(m_names[i], static_cast<uint32_t>(std::strlen(m_names[i])), false);
  out.Word(m);
  for (uint32_t i = 0; i < m_n; ++i) {
    const List& l = m_lists[i];
    // Must match the count test in the first pass. An empty list is not written, so its kind is
    // lost and reads back as 0.
    if (l.count == 0) continue;
    out.Word(i);
    out.Word(l.kind);
    out.Word(l.count);
    for (uint32_t w = 0; w < l.count * ItemWords(l.kind); ++w) out.Word(l.items[w]);
  }
  // The sections lie back to back in buf: properties at 0, names at propsSize, lists at propsSize
  // + namesSize. A failure skips the later writes but still reaches the Free.
  Error e = writer.WriteWholeSection(kFieldInfoPropertiesSection, kFieldInfoSectionVersion, buf,
                                     static_cast<uint32_t>(propsSize));
  if (!e)
    e = writer.WriteWholeSection(kFieldInfoNamesSection, kFieldInfoSectionVersion, buf + propsSize,
                                 static_cast<uint32_t>(namesSize));
  if (!e)
    e = writer.WriteWholeSection(kFieldInfoListsSection, kFieldInfoSectionVersion, buf + propsSize + namesSize,
                                 static_cast<uint32_t>(listsSize));
  m_alloc->Free(buf);
  return e;
}

Error FieldInfo::FetchBuffer(uint8_t** buffer, uint32_t* size) {
  // The section count is fixed at 3 because Archive writes the names and lists sections even when
  // they have nothing to list.
  return GrammarInfoWriteBlock(
      *m_alloc, kFieldInfoBlockType, kFieldInfoBlockVersion, 3,
      [](void* self, BinBlockStreamWriter& w) { return static_cast<FieldInfo*>(self)->Archive(w); }, this, buffer,
      size);
}

// ---- fields and their rules

uint32_t FieldInfo::GetFieldIdx(const char* name) {
  if (name == nullptr) return m_n;
  for (uint32_t i = 0; i < m_n; ++i) {
    if (std::strcmp(m_names[i], name) == 0) return i;
  }
  return m_n;
}

// A null stop means that only the start is judged. Otherwise both fields must be in the same
// group, the stop must not come before the start, and it must carry kFieldStop. Start and stop may
// be the same field.
bool FieldInfo::IsValidStartStop(const char* start, const char* stop) {
  const uint32_t s = GetFieldIdx(start);
  if (s == m_n) return false;
  if (stop != nullptr) {
    const uint32_t t = GetFieldIdx(stop);
    if (t == m_n) return false;
    if ((m_props[s] & kFieldGroupMask) != (m_props[t] & kFieldGroupMask) || s > t || (m_props[t] & kFieldStop) == 0)
      return false;
  }
  return (m_props[s] & kFieldStart) != 0;
}

bool FieldInfo::CanActivateFrom(const char* activateFrom, const char* start, const char* stop) {
  if (!IsValidStartStop(start, stop)) return false;
  const uint32_t a = GetFieldIdx(activateFrom);
  if (a == m_n) return false;
  const uint32_t p = m_props[a];
  if ((p & kFieldActivateFrom) == 0) return false;
  const uint32_t s = GetFieldIdx(start);
  // Starting at the field one activates from is allowed for field 0 without a flag; other fields
  // need kFieldActivateFromSelf.
  if (s == a) return s == 0 || (p & kFieldActivateFromSelf) != 0;
  if (s < a) return false;
  if ((p & kFieldGroupMask) != (m_props[s] & kFieldGroupMask)) return false;
  // Here s > a, so a + 1 is a valid index. Without kFieldStartFurther on the next field, that next
  // field is the only possible start.
  if ((m_props[a + 1] & kFieldStartFurther) == 0) return s == a + 1;
  const uint32_t q = m_props[s - 1];
  // A start further on is accepted when the field just before it stores its distance from a. For a
  // = 1 and s = 4, field 3 must have kFieldHasDistance and a distance of 4 - 1 - 1 = 2.
  return (q & kFieldHasDistance) != 0 && s - 1 - a == (q >> kFieldDistanceShift);
}

uint32_t FieldInfo::GetFieldIdxOfActivateFromInfo(const char* activateFrom, const char* start) {
  const uint32_t a = GetFieldIdx(activateFrom);
  const uint32_t s = GetFieldIdx(start);
  if (a >= s) return a;
  // Gives the k to use with the state queries, which read list k + 1. For a = 1 and s = 4 the
  // result is 3, leading to the start field's own list, if field 2 has kFieldStartFurther;
  // otherwise it is 1, leading to list 2.
  return a + 1 < m_n && (m_props[a + 1] & kFieldStartFurther) != 0 ? s - 1 : a;
}

void FieldInfo::BorrowAllFields(const char* const** names, uint32_t* count) {
  *names = m_names;
  *count = m_n;
}

// A field matches when it has at least one bit of the mask, so a mask of 0 gives nothing. The
// array is the caller's and goes back through ReturnFields, but the texts in it belong to this
// object.
Error FieldInfo::FetchFields(uint32_t mask, const char*** names, uint32_t* count) {
  *names = nullptr;
  *count = 0;
  uint32_t k = 0;
  // Counts first so that the array is allocated at its exact size; the second loop must use the
  // same test.
  for (uint32_t i = 0; i < m_n; ++i) k += (m_props[i] & mask) != 0 ? 1 : 0;
  if (k == 0) return kOk;
  const char** list = nullptr;
  VX_TRY(m_alloc->MallocArray(k, &list));
  k = 0;
  for (uint32_t i = 0; i < m_n; ++i) {
    if ((m_props[i] & mask) != 0) list[k++] = m_names[i];
  }
  *names = list;
  *count = k;
  return kOk;
}

Error FieldInfo::ReturnFields(const char** names) {
  m_alloc->Free(static_cast<void*>(names));
  return kOk;
}

// The index must be below m_n. Items are handed out in their stored layout, so the caller needs
// the kind to step through them.
void FieldInfo::BorrowList(uint32_t index, uint32_t* kind, uint32_t* count, const uint32_t** items) const {
  *kind = m_lists[index].kind;
  *count = m_lists[index].count;
  *items = m_lists[index].items;
}

// Growing may move the values, so the pointer is taken back from p before the new value is stored.
// Earlier pointers into the buffer do not survive such a move.
Error FieldInfo::Push(Buffer& b, uint32_t value) {
  void* p = b.values;
  VX_TRY(vx_EnsureCapacity(*m_alloc, &p, &b.capacity, b.count + 1, kFieldBufferStep, sizeof(uint32_t)));
  b.values = static_cast<uint32_t*>(p);
  b.values[b.count++] = value;
  return kOk;
}

Error FieldInfo::BorrowStatesFromField(const char* field, const uint32_t* userIds, uint32_t nbrUserIds,
                                       const uint32_t** states, uint32_t* count, const uint32_t** states2,
                                       uint32_t* count2) {
  // An unknown name becomes m_n, which the index version rejects as "fieldIdx".
  return BorrowStatesFromFieldIdx(GetFieldIdx(field), userIds, nbrUserIds, states, count, states2, count2);
}

// Without user ids it returns the first state of every item; with them, the states of the items
// whose key matches, grouped in the order the ids were given. Parent states are returned only when
// both states2 and count2 are given. On an error *states stays null.
Error FieldInfo::BorrowStatesFromFieldIdx(uint32_t k, const uint32_t* userIds, uint32_t nbrUserIds,
                                          const uint32_t** states, uint32_t* count, const uint32_t** states2,
                                          uint32_t* count2) {
  *states = nullptr;
  *count = 0;
  const bool seconds = states2 != nullptr && count2 != nullptr;
  if (seconds) {
    *states2 = nullptr;
    *count2 = 0;
  }
  // The last field is refused as well, since it has no following list to read.
  if (k >= m_n || k + 1 >= m_n) return err_GenerateErrorArg("fieldIdx");
  const List& l = m_lists[k + 1];
  const uint32_t width = ItemWords(l.kind);
  const uint32_t first = FirstStateWord(l.kind);
  if (nbrUserIds == 0) {
    // Items of kind 2 are bare state ids, so the stored list can be handed out without copying.
    // Such a result points into m_lists, not into the result buffer.
    if (l.kind == 2) {
      *states = l.items;
      *count = l.count;
      return kOk;
    }
    // The old contents are not needed, so the buffer is replaced rather than grown. The new block
    // is allocated first, which leaves the old one in place if that fails.
    if (m_states.capacity < l.count) {
      uint32_t* fresh = nullptr;
      VX_TRY(m_alloc->MallocArray(l.count, &fresh));
      m_alloc->Free(m_states.values);
      m_states.values = fresh;
      m_states.capacity = l.count;
    }
    // Picks one word out of each item. For kind 3 the width is 3 and the state is word 1, so item
    // 2 supplies word 2 * 3 + 1 = 7.
    for (uint32_t i = 0; i < l.count; ++i) m_states.values[i] = l.items[i * width + first];
    m_states.count = l.count;
    *states = m_states.values;
    *count = l.count;
    return kOk;
  }
  if (userIds == nullptr) return err_GenerateErrorArg("pUserIds");
  // Only the counts are reset; the memory is kept and overwritten, which ends the life of the
  // previous result.
  m_states.count = 0;
  m_states2.count = 0;
  const bool twoWords = HasTwoWordKey(l.kind);
  const uint32_t parent = ParentWord(l.kind);
  for (uint32_t u = 0; u < nbrUserIds; ++u) {
    // Callers pass the high word first, while items store the low word first. The search therefore
    // needs items sorted by low word and then, for two-word keys, by high word.
    const uint32_t high = userIds[2 * u];
    const uint32_t low = userIds[2 * u + 1];
    // Compares the user id with item i: <0 smaller, 0 equal, >0 larger.
    auto compare = [&](int64_t i) {
      const uint32_t* item = l.items + i * width;
      if (low != item[0]) return low < item[0] ? -1 : 1;
      if (twoWords && high != item[1]) return high < item[1] ? -1 : 1;
      return 0;
    };
    // Exclusive bounds; the middle rounds towards minus infinity.
    int64_t lo = -1;
    int64_t hi = l.count;
    int64_t found = -1;
    for (;;) {
      const int64_t sum = lo + hi;
      // Plain division rounds towards zero, which is wrong for the sum -1 of an empty list: it
      // would give 0 and read an item that is not there. Rounded down, the middle is -1, equal to
      // lo, and the loop ends.
      const int64_t mid = sum >= 0 ? sum / 2 : -((-sum + 1) / 2);
      if (mid == lo || mid == hi) break;
      const int c = compare(mid);
      if (c == 0) {
        found = mid;
        break;
      }
      if (c < 0) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    // One-word keys stand for user ids whose high word is 0. The comparison ignored the high word,
    // so a match with a non-zero one is dropped here.
    if (found >= 0 && !twoWords && high != 0) found = -1;
    // One unknown user id fails the whole call, even when earlier ids had matches.
    if (found < 0) return err_GenerateErrorArg("pUserIds");
    while (found > 0 && compare(found - 1) == 0) --found;
    // The search may hit the middle of a run of equal keys, so found was first moved back to the
    // start of the run. With keys 5, 7, 7, 7, 9 a search for 7 hits item 2, steps back to 1 and
    // collects items 1 to 3.
    for (int64_t i = found; i < l.count && compare(i) == 0; ++i) {
      VX_TRY(Push(m_states, l.items[i * width + first]));
      // Pushed in step with m_states, so entry i of the second result is the parent of entry i of
      // the first.
      if (parent != 0 && seconds) VX_TRY(Push(m_states2, l.items[i * width + parent]));
    }
  }
  *states = m_states.values;
  *count = m_states.count;
  if (parent != 0 && seconds) {
    *states2 = m_states2.values;
    *count2 = m_states2.count;
  }
  return kOk;
}

// Finds the items whose parent word equals the given state. Kinds without parents give no states
// and no error. The result has its own buffer, so states borrowed earlier from the other queries
// stay valid while their children are looked up.
Error FieldInfo::BorrowChildStatesFromFieldIdx(uint32_t k, uint32_t state, const uint32_t** states,
                                               uint32_t* count) {
  *states = nullptr;
  *count = 0;
  if (k >= m_n || k + 1 >= m_n) return err_GenerateErrorArg("fieldIdx");
  const List& l = m_lists[k + 1];
  const uint32_t parent = ParentWord(l.kind);
  m_children.count = 0;
  if (parent != 0) {
    const uint32_t width = ItemWords(l.kind);
    const uint32_t first = FirstStateWord(l.kind);
    // Lists are searched by key elsewhere, and the parent word is not part of a key, so every item
    // has to be tested.
    for (uint32_t i = 0; i < l.count; ++i) {
      if (l.items[i * width + parent] == state) VX_TRY(Push(m_children, l.items[i * width + first]));
    }
  }
  *states = m_children.values;
  *count = m_children.count;
  return kOk;
}

// ---- states

Error FieldInfo::FetchAllStates(uint32_t** states, uint32_t* count) {
  *states = nullptr;
  *count = 0;
  EIValueSet set(m_alloc);
  VX_TRY(set.Init());
  for (uint32_t f = 0; f < m_n; ++f) {
    const List& l = m_lists[f];
    uint32_t offsets[2];
    const uint32_t n = StateWords(l.kind, offsets);
    const uint32_t width = ItemWords(l.kind);
    for (uint32_t i = 0; i < l.count; ++i) {
      for (uint32_t w = 0; w < n; ++w) VX_TRY(set.Add(l.items[i * width + offsets[w]]));
    }
  }
  return set.Fetch(*m_alloc, states, count);
}

// Rewrites the same words that FetchAllStates visits. Parents are mapped along with states, so the
// matching in BorrowChildStatesFromFieldIdx still works on the new numbers.
void FieldInfo::ApplyStateMap(const IEIStateMap& map) {
  for (uint32_t f = 0; f < m_n; ++f) {
    List& l = m_lists[f];
    uint32_t offsets[2];
    const uint32_t n = StateWords(l.kind, offsets);
    const uint32_t width = ItemWords(l.kind);
    for (uint32_t i = 0; i < l.count; ++i) {
      for (uint32_t w = 0; w < n; ++w) {
        uint32_t to = 0;
        // The reference makes the change in the stored item itself. Each word is looked up once,
        // so a new id is not mapped a second time, and ids absent from the map are kept.
        uint32_t& s = l.items[i * width + offsets[w]];
        if (map.Lookup(s, &to)) s = to;
      }
    }
  }
}

}  // namespace orvex
