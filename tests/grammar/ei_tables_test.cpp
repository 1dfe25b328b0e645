/*
 * Checks the grammar-info tables through their stored bytes and through their insert and lookup
 * calls. Sections are built word by word and loaded with a table kind's Create; the tests then
 * look at the error message, at the bytes FetchBuffer writes back, or at what a lookup by id or
 * text finds. A second group drives EINameInfoHost with a fake name source that records the ids it
 * is asked for. Each test with its own TestHeap ends by expecting no live blocks, so tables have
 * to be deleted and fetched buffers freed before that line.
 */
#include "grammar/info/ei_tables.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "grammar/info/grammar_info_ids.h"
#include "grammar_bytes.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

// Loads a section into a table of kind T and deletes it; the error's message.
template <class T>
std::string LoadMessage(OOCAllocator& a, const Bytes& s) {
  // Null at the start, so the check after an error can tell that a failed Create left no object
  // behind.
  T* t = nullptr;
  Error e = T::Create(a, a, s.data(), static_cast<uint32_t>(s.size()), &t);
  if (e) {
    EXPECT_EQ(t, nullptr);
  }
  // Tests the pointer and not e: should Create report an error and still give an object, that
  // object is deleted and does not also show up as a leak.
  if (t != nullptr) {
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, t));
  }
  // For a successful load this is the empty string, which is what the "" rows below compare with.
  return MessageOf(e);
}

using Loader = std::function<std::string(OOCAllocator&, const Bytes&)>;
// The instantiations of LoadMessage share one signature, so a single case table can mix all six
// table kinds.
const Loader kStrings = LoadMessage<EIStringTable>;
const Loader kUserIds = LoadMessage<EIUserIDTable>;
const Loader kRules = LoadMessage<EIRuleInfo>;
const Loader kTags = LoadMessage<EITagInfo>;
const Loader kActivatables = LoadMessage<EIActivatableInfo>;
const Loader kSlots = LoadMessage<EISlotInfo>;

// In a list section the words are the entry count e, the item total t, e heads {id, first item}
// and then t items. An entry's items end where the next entry's begin, and the last entry's end at
// t. W(1).W(3).W(7).W(0).W(1).W(2).W(3) is thus id 7 with items 1, 2 and 3, in 28 bytes.
TEST(EITables, CorruptionTable) {
  struct Case {
    const char* what;
    Loader load;
    Bytes section;
    // Compared in full, so a row fails also when the section is refused with another table's
    // message.
    std::string message;  // "" loads
  };
  const std::string kA = kMsgCorruptActivatable, kS = kMsgCorruptSlot, kR = kMsgCorruptRule, kT = kMsgCorruptTag,
                    kU = kMsgCorruptUserID, kN = kMsgCorruptStrings;
  // The two huge rows aim at 32-bit wrap-around: 0x20000000 heads of 8 bytes make 2^32 bytes,
  // which wraps to 0, and 0x40000001 items of 4 bytes wrap to 4, just the one item present. A
  // bounds check on the wrapped product would accept both. The cuts land inside a word: 23 of 28
  // bytes leave the second item one byte short. Trailing words after a zero count are ignored.
  const Case cases[] = {
      // activatable: e, t, heads, items
      {"activatable e=1 t=3 head {7,0}", kActivatables, SectionBytes().W(1).W(3).W(7).W(0).W(1).W(2).W(3), ""},
      {"activatable head {7,1}", kActivatables, SectionBytes().W(1).W(3).W(7).W(1).W(1).W(2).W(3), kA},
      {"activatable e=0 with garbage", kActivatables, SectionBytes().W(0).W(99), ""},
      {"activatable item runs past the end", kActivatables, Cut(SectionBytes().W(1).W(3).W(7).W(0).W(1).W(2).W(3), 23), kA},
      {"activatable first head past the end", kActivatables, SectionBytes().W(1).W(0), kA},
      {"activatable head half inside", kActivatables, SectionBytes().W(2).W(2).W(7).W(0).W(8), kA},
      {"activatable heads not increasing", kActivatables, SectionBytes().W(2).W(2).W(7).W(0).W(8).W(0).W(1).W(2), kA},
      {"activatable t below last first index", kActivatables, SectionBytes().W(2).W(0).W(7).W(0).W(8).W(1).W(1), kA},
      {"activatable repeated id", kActivatables, SectionBytes().W(2).W(2).W(7).W(0).W(7).W(1).W(1).W(2), kA},
      {"activatable huge e", kActivatables, SectionBytes().W(0x20000000).W(0).W(7).W(0), kA},
      {"activatable huge t", kActivatables, SectionBytes().W(1).W(0x40000001).W(7).W(0).W(1), kA},
      {"activatable no t", kActivatables, SectionBytes().W(1), kA},
      {"activatable 2-byte section", kActivatables, Cut(SectionBytes().W(1), 2), kA},
      // slot: items of three words
      {"slot heads {1,0},{2,0}", kSlots, SectionBytes().W(2).W(0).W(1).W(0).W(2).W(0), kS},
      {"slot heads {1,0},{2,2} t=2", kSlots,
       SectionBytes().W(2).W(2).W(1).W(0).W(2).W(2).W(1).W(2).W(0).W(3).W(4).W(0), ""},
      {"slot occurrence cut in its third word", kSlots,
       Cut(SectionBytes().W(1).W(1).W(1).W(0).W(5).W(6).W(0), 26), kS},
      // rule, tag, user id
      {"rule two records", kRules, SectionBytes().W(2).W(5).W(10).W(6).W(11), ""},
      {"rule repeated id", kRules, SectionBytes().W(2).W(5).W(10).W(5).W(11), kR},
      {"rule record runs past the end", kRules, Cut(SectionBytes().W(2).W(5).W(10).W(6).W(11), 18), kR},
      {"rule count only", kRules, SectionBytes().W(1), kR},
      {"rule n=0 with garbage", kRules, SectionBytes().W(0).W(1).W(2), ""},
      {"tag repeated id", kTags, SectionBytes().W(3).W(1).W(2).W(1), kT},
      {"tag count above records", kTags, SectionBytes().W(3).W(1).W(2), kT},
      {"user id repeated id", kUserIds, SectionBytes().W(2).W(9).W(0).W(1).W(9).W(0).W(2), kU},
      {"user id record runs past the end", kUserIds, SectionBytes().W(1).W(9).W(0), kU},
      // strings: n, records {id, padded text}
      {"strings same text ids 5 and 6", kStrings, SectionBytes().W(2).W(5).T("ab").W(6).T("ab"), ""},
      {"strings same text ids 5 and -1", kStrings, SectionBytes().W(2).W(5).T("ab").W(0xFFFFFFFF).T("ab"), kN},
      {"strings same id two texts", kStrings, SectionBytes().W(2).W(5).T("ab").W(5).T("cd"), ""},
      {"strings text without terminator", kStrings, SectionBytes().W(1).W(5).R("abcd"), kN},
      {"strings padding past the end", kStrings, SectionBytes().W(1).W(5).R("abcd").R(std::string(1, '\0')), kN},
      {"strings id cut", kStrings, Cut(SectionBytes().W(1).W(5), 6), kN},
      {"strings count above records", kStrings, SectionBytes().W(2).W(5).T("ab"), kN},
      {"strings count only", kStrings, SectionBytes().W(1), kN},
      {"strings n=0", kStrings, SectionBytes().W(0), ""},
  };
  TestHeap heap;
  // All rows share one heap, so what a failed load leaves allocated stays there until the count
  // after the loop.
  for (const Case& c : cases) EXPECT_EQ(c.load(heap.Allocator(), c.section), c.message) << c.what;
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The stored tables' data errors in their exact wording, one broken
// section per table.
TEST(EITables, CorruptionMessagesInTheirWording) {
  // The one word claims one record or entry and the section ends there, so each loader runs out of
  // data. The messages are literals here, while CorruptionTable compares with the kMsg constants:
  // a wording changed in a constant that the loader shares would pass there and fail here.
  const struct {
    Loader load;
    Bytes section;
    const char* message;
  } cases[] = {
      {kActivatables, SectionBytes().W(1), "Corrupted activatable info section"},
      {kSlots, SectionBytes().W(1), "Corrupted slot info section"},
      {kRules, SectionBytes().W(1), "Corrupted rule info section"},
      {kTags, SectionBytes().W(1), "Corrupted tag info section"},
      {kUserIds, SectionBytes().W(1), "Corrupted rule user ID table section"},
      {kStrings, SectionBytes().W(1), "Corrupted rule string table section"},
  };
  TestHeap heap;
  for (const auto& c : cases) EXPECT_EQ(c.load(heap.Allocator(), c.section), c.message);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Loads a section into a table of kind T and gives back what the table
// writes.
template <class T>
Bytes StoredAgain(OOCAllocator& a, const Bytes& s) {
  // The checks in this function are EXPECTs because GoogleTest's ASSERT macros return without a
  // value and cannot be used in a function that returns Bytes.
  T* t = nullptr;
  EXPECT_FALSE(T::Create(a, a, s.data(), static_cast<uint32_t>(s.size()), &t));
  // Even the shortest section compared below has its 4-byte count, so this empty result also fails
  // the caller's comparison.
  if (t == nullptr) return {};
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  EXPECT_FALSE(t->FetchBuffer(&buffer, &size));
  // Copied before the buffer is freed. The buffer belongs to the caller and goes back to the
  // allocator that was given to Create.
  Bytes out(buffer, buffer + size);
  a.Free(buffer);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, t));
  return out;
}

// Each table writes exactly the section it was read from: 4 + 8n bytes for
// rules, 4 + 4n for tags, 4 + 12n for user ids, no byte more.
TEST(EITables, TablesWriteTheSectionsTheyRead) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  // With two rules, three tags and two user ids the sizes are 20, 16 and 28 bytes. The user ids
  // are stored as 9 and then 8, so a table that wrote its records sorted by id would fail.
  const Bytes rules = SectionBytes().W(2).W(5).W(10).W(6).W(11);
  const Bytes tags = SectionBytes().W(3).W(1).W(2).W(3);
  const Bytes users = SectionBytes().W(2).W(9).W(0).W(1).W(8).W(7).W(2);
  // A table without records still writes its count word, so the result is four bytes and not an
  // empty buffer.
  const Bytes none = SectionBytes().W(0);
  EXPECT_EQ(StoredAgain<EIRuleInfo>(a, rules), rules);
  EXPECT_EQ(StoredAgain<EITagInfo>(a, tags), tags);
  EXPECT_EQ(StoredAgain<EIUserIDTable>(a, users), users);
  EXPECT_EQ(StoredAgain<EIRuleInfo>(a, none), none);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(EITables, ListSectionsLoadTheirItems) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  const Bytes act = SectionBytes().W(1).W(3).W(7).W(0).W(11).W(12).W(13);
  EIActivatableInfo* t = nullptr;
  ASSERT_FALSE(EIActivatableInfo::Create(a, a, act.data(), static_cast<uint32_t>(act.size()), &t));
  uint32_t index = 0;
  // Find gives the entry's position, which the other calls take; the id itself is not an index.
  ASSERT_TRUE(t->Find(7, &index));
  ASSERT_EQ(t->ItemCountAt(index), 3u);
  EXPECT_EQ(std::vector<uint32_t>(t->ItemsAt(index), t->ItemsAt(index) + 3), (std::vector<uint32_t>{11, 12, 13}));
  EXPECT_FALSE(t->Find(8, &index));
  // A miss overwrites the position found before, so a caller that ignores the result does not go
  // on with a stale index.
  EXPECT_EQ(index, kGrammarInfoNone);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, t));

  // Heads {1,0} and {2,2} with t = 2: id 1 owns occurrences 0 and 1, and id 2 begins at 2, the
  // very end, so it owns none. Only the last entry may be empty this way; the corruption table
  // refuses {1,0},{2,0}.
  const Bytes slots = SectionBytes().W(2).W(2).W(1).W(0).W(2).W(2).W(1).W(2).W(0).W(3).W(4).W(0);
  EISlotInfo* s = nullptr;
  ASSERT_FALSE(EISlotInfo::Create(a, a, slots.data(), static_cast<uint32_t>(slots.size()), &s));
  ASSERT_TRUE(s->Find(2, &index));
  EXPECT_EQ(s->ItemCountAt(index), 0u) << "the last entry may have no occurrences";
  ASSERT_TRUE(s->Find(1, &index));
  // Counts occurrences, not words: the two occurrences here take six words.
  EXPECT_EQ(s->ItemCountAt(index), 2u);
  // Written back to the same bytes.
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  ASSERT_FALSE(s->FetchBuffer(&buf, &size));
  EXPECT_EQ(Bytes(buf, buf + size), slots);
  a.Free(buf);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, s));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Jenkins's one-at-a-time hash, written from its published steps.
uint32_t ReferenceOneAtATime(const uint8_t* p, size_t n) {
  // The steps rely on unsigned 32-bit wrap-around for the additions and on shifts that drop the
  // high bits; a wider type would give other values.
  uint32_t h = 0;
  for (size_t i = 0; i < n; ++i) {
    h += p[i];
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

// The reference is first held against known values, so a mismatch in the loop points at
// EIOneAtATimeHash and not at the reference.
TEST(EITables, UserIdHashIsOneAtATimeOverLittleEndianBytes) {
  // The reference against the hash's published values.
  EXPECT_EQ(ReferenceOneAtATime(reinterpret_cast<const uint8_t*>("a"), 1), 0xCA2E9442u);
  const char* fox = "The quick brown fox jumps over the lazy dog";
  // 43 is the length of the text without its terminator; hashing the terminator too would change
  // the value.
  EXPECT_EQ(ReferenceOneAtATime(reinterpret_cast<const uint8_t*>(fox), 43), 0x519E91F5u);
  for (uint32_t v : {0u, 1u, 0x61u, 0x12345678u, 0x40000000u, 0xFFFFFFFFu, 0x80000001u}) {
    // Split with shifts and not by reading the word's memory, so the order does not depend on the
    // host: 0x12345678 gives 78 56 34 12 everywhere.
    const uint8_t le[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                           static_cast<uint8_t>(v >> 24)};
    EXPECT_EQ(EIOneAtATimeHash(v), ReferenceOneAtATime(le, 4)) << std::hex << v;
  }
  // In ASCII this is 98 + 2 * 97 = 292: the earlier character has weight two, so the position of a
  // character counts and not just the sum.
  EXPECT_EQ(EIStringHash("ab"), static_cast<uint32_t>('b' + 2 * 'a'));
  EXPECT_EQ(EIStringHash(""), 0u);
}

TEST(EITables, BucketsGrowAtThe34thInsertion) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  EIUserIDTable* u = nullptr;
  // No data and size 0 make an empty table that can be filled. This differs from a section that is
  // present but too short, which is an error.
  ASSERT_FALSE(EIUserIDTable::Create(a, a, nullptr, 0, &u));
  EIStringTable* s = nullptr;
  ASSERT_FALSE(EIStringTable::Create(a, a, nullptr, 0, &s));
  for (uint32_t i = 0; i < 34; ++i) {
    uint32_t index = 0;
    // Set to the opposite of what is expected, so the check below fails if Insert does not write
    // it.
    bool found = true;
    // The two words are i and its complement, so a table that swaps them or stores one of them
    // twice is caught when they are read back. The index equals i because entries are numbered in
    // order of insertion.
    ASSERT_FALSE(u->Insert(i, ~i, 1000 + i, &index, &found));
    EXPECT_FALSE(found);
    EXPECT_EQ(index, i);
    // The temporary string is gone after this statement, so the lookups in the next loop work only
    // if the table keeps its own copy of the text.
    ASSERT_FALSE(s->Insert(("w" + std::to_string(i)).c_str(), 1000 + i, &index, &found));
    // At i = 32 the table holds 33 entries in 16 buckets still; the insertion at i = 33 is the one
    // that grows it to 33 buckets.
    EXPECT_EQ(u->BucketCount(), i < 33 ? 16u : 33u) << "after insertion " << i + 1;
    EXPECT_EQ(s->BucketCount(), i < 33 ? 16u : 33u);
  }
  // Runs after the growth, so entries put into the 16 old buckets have to be found through the 33
  // new ones, at their old indexes.
  for (uint32_t i = 0; i < 34; ++i) {
    uint32_t index = 0;
    ASSERT_TRUE(u->FindID(1000 + i, &index));
    EXPECT_EQ(u->Word1At(index), i);
    EXPECT_EQ(u->Word2At(index), ~i);
    ASSERT_TRUE(s->FindString(("w" + std::to_string(i)).c_str(), &index));
    EXPECT_EQ(s->IdAt(index), 1000 + i);
  }
  // A present id keeps its first values.
  uint32_t index = 0;
  bool found = false;
  // Id 1003 was inserted at i = 3 with first word 3. Insert reports it as found and does not take
  // over the 7.
  ASSERT_FALSE(u->Insert(7, 7, 1003, &index, &found));
  EXPECT_TRUE(found);
  EXPECT_EQ(u->Word1At(index), 3u);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, u));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, s));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(EITables, StringTableLookups) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  // The ids are out of order, so lookups by id cannot rely on the stored order, while the bytes
  // written back must keep it. The empty text is a valid entry: its terminator and three bytes of
  // padding follow the id.
  const Bytes section = SectionBytes().W(3).W(20).T("abc").W(10).T("abcd").W(30).T("");
  // 3 characters take 8 bytes with the id, 4 take 12.
  EXPECT_EQ(section.size(), 4u + 8 + 12 + 8);
  EIStringTable* s = nullptr;
  ASSERT_FALSE(EIStringTable::Create(a, a, section.data(), static_cast<uint32_t>(section.size()), &s));
  EXPECT_EQ(s->GetMaxID(), 30u);
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  ASSERT_FALSE(s->FetchBuffer(&buf, &size));
  EXPECT_EQ(Bytes(buf, buf + size), section) << "padding written as 0xAA";
  a.Free(buf);

  // Inserted after loading under an id below all others: found by id.
  uint32_t index = 0;
  bool found = true;
  ASSERT_FALSE(s->Insert("late", 3, &index, &found));
  EXPECT_FALSE(found);
  // Ids far apart (more than 2^31) are found as well.
  ASSERT_FALSE(s->Insert("high", 0x90000000u, &index, &found));
  ASSERT_FALSE(s->Insert("top", 0xFFFFFFFEu, &index, &found));
  // The maximum is taken unsigned. As a signed number 0xFFFFFFFE would be -2 and lose to 30.
  EXPECT_EQ(s->GetMaxID(), 0xFFFFFFFEu);
  struct Case {
    uint32_t id;
    const char* text;  // null: absent
  } cases[] = {{3, "late"}, {10, "abcd"}, {20, "abc"}, {30, ""}, {0x90000000u, "high"}, {0xFFFFFFFEu, "top"},
               {0, nullptr}, {11, nullptr}, {0xFFFFFFFFu, nullptr}};
  // The cases run after all insertions, so loaded and inserted entries are searched together. An
  // order kept by signed comparison or by the sign of a difference would go wrong between 3 and
  // 0x90000000. 0xFFFFFFFF is the wildcard on insertion but matches nothing here.
  for (const Case& c : cases) {
    const bool got = s->FindID(c.id, &index);
    EXPECT_EQ(got, c.text != nullptr) << c.id;
    if (got && c.text != nullptr) {
      EXPECT_STREQ(s->TextAt(index), c.text);
    } else {
      EXPECT_EQ(index, kGrammarInfoNone);
    }
  }
  // The same text again under a wildcard id is the present pair.
  ASSERT_FALSE(s->Insert("abc", 0xFFFFFFFFu, &index, &found));
  EXPECT_TRUE(found);
  EXPECT_EQ(s->IdAt(index), 20u);
  // Three loaded and three inserted; the repeated "abc" added nothing.
  EXPECT_EQ(s->Count(), 6u);
  // The next two lines ask for a whole-text match: "abcd" is present, and a longer text that
  // begins with it is not.
  EXPECT_TRUE(s->FindString("abcd", &index));
  EXPECT_FALSE(s->FindString("abcde", &index));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, s));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// A name source that knows ids below its limit as "n<id>" and says which
// ids it was asked for.
class FakeNames : public IEINameInfo {
 public:
  // The flags shape the answers: without rules a known id gets a rule name but no grammar, and
  // without slots no id is found as a slot.
  FakeNames(uint32_t limit, bool rules, bool slots) : m_limit(limit), m_rules(rules), m_slots(slots) {}
  Error FindActivatableRule(uint32_t id, const char** grammarName, const char** ruleName) override {
    // Recorded before the limit is looked at, so ids the source then does not know are listed as
    // well.
    asked.push_back(id);
    *grammarName = nullptr;
    *ruleName = nullptr;
    // An unknown id is no error: the call succeeds with null names, which lets the caller go on to
    // the next source.
    if (id >= m_limit) return kOk;
    // The returned pointer refers to this member, so it is good only until the next query that
    // names something on the same object.
    m_text = "n" + std::to_string(id);
    *ruleName = m_text.c_str();
    if (m_rules) *grammarName = "g";
    return kOk;
  }
  Error FindSlotName(const char*, uint32_t id, const char** slotName, uint32_t* userId, uint32_t* found) override {
    asked.push_back(id);
    *slotName = nullptr;
    userId[0] = userId[1] = kGrammarInfoNone;
    *found = 0;
    if (id >= m_limit || !m_slots) return kOk;
    m_text = "s" + std::to_string(id);
    *slotName = m_text.c_str();
    userId[1] = id;
    *found = 1;
    return kOk;
  }
  Error FindStartRuleName(uint32_t, const char** name) override {
    *name = "start";
    return kOk;
  }
  std::vector<uint32_t> asked;

 private:
  uint32_t m_limit;
  bool m_rules, m_slots;
  std::string m_text;
};

// The host source is asked first with the id as it is. Only if it has no answer is a guest asked,
// with its offset taken off: for a host limit of 50, id 105 is unknown to the host and reaches the
// guest as 105 - 100 = 5.
TEST(EINameInfoHost, OffsetsChooseWhoIsAsked) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  struct Case {
    const char* what;
    uint32_t hostLimit;  // host knows ids below
    uint32_t id;
    std::vector<uint32_t> hostAsked, guestAsked;
    const char* slot;  // expected slot name
  };
  const Case cases[] = {
      {"host does not name it: the guest gets id - 100", 50, 105, {105}, {5}, "s5"},
      {"host names it", 200, 105, {105}, {}, "s105"},
      {"below the guest's offset", 50, 60, {60}, {}, nullptr},
  };
  for (const Case& c : cases) {
    // New fakes for each case, because the lists of asked ids only grow. They live on the stack,
    // so the host object merely refers to them.
    FakeNames host(c.hostLimit, true, true);
    FakeNames guest(1000, true, true);
    EINameInfoHost* h = nullptr;
    ASSERT_FALSE(EINameInfoHost::Create(a, a, &host, 1, &h));
    ASSERT_FALSE(h->SetComponent(0, &guest, 100));
    const char* name = nullptr;
    uint32_t uid[2] = {0, 0};
    // Neither 0 nor 1, so the check below shows that the call writes the result also when nothing
    // is found.
    uint32_t found = 7;
    ASSERT_FALSE(h->FindSlotName("g", c.id, &name, uid, &found));
    // For id 60 the guest list must stay empty: 60 - 100 would wrap to a huge unsigned id, so the
    // offset has to be compared before it is subtracted.
    EXPECT_EQ(host.asked, c.hostAsked) << c.what;
    EXPECT_EQ(guest.asked, c.guestAsked) << c.what;
    EXPECT_STREQ(name, c.slot) << c.what;
    EXPECT_EQ(found, c.slot != nullptr ? 1u : 0u) << c.what;
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, h));
  }
  // Activatable rules: a component that knows the id only as a name (no
  // grammar) also ends the search; a removed guest is skipped.
  FakeNames host(50, false, false);
  FakeNames guest(1000, true, true);
  EINameInfoHost* h = nullptr;
  // Two guest places, of which only place 1 is filled; the search has to pass over the empty place
  // 0.
  ASSERT_FALSE(EINameInfoHost::Create(a, a, &host, 2, &h));
  ASSERT_FALSE(h->SetComponent(1, &guest, 100));
  const char* g = nullptr;
  const char* r = nullptr;
  ASSERT_FALSE(h->FindActivatableRule(10, &g, &r));
  EXPECT_EQ(g, nullptr);
  EXPECT_STREQ(r, "n10");
  EXPECT_TRUE(guest.asked.empty());
  // The host knows ids below 50 only, so this one goes on to the guest as 130 - 100 = 30.
  ASSERT_FALSE(h->FindActivatableRule(130, &g, &r));
  EXPECT_STREQ(g, "g");
  EXPECT_STREQ(r, "n30");
  ASSERT_FALSE(h->RemoveComponent(1));
  ASSERT_FALSE(h->FindActivatableRule(130, &g, &r));
  EXPECT_EQ(r, nullptr);
  // With two places the valid guest indexes are 0 and 1, so 2 is refused.
  EXPECT_EQ(MessageOf(h->SetComponent(2, &guest, 0)), "guestIndex");
  // Both fakes would answer "start", so null shows that the start rule query is not passed on to
  // the host source.
  ASSERT_FALSE(h->FindStartRuleName(0, &r));
  EXPECT_EQ(r, nullptr);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, h));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Each body keeps its objects local, deletes them on failure too and returns the error, so the
// sweep can run it from the start as often as it needs.
TEST(EITables, ConstructorsPassTheAllocationSweep) {
  const Bytes strings = SectionBytes().W(3).W(20).T("abc").W(10).T("abcd").W(30).T("x");
  const Bytes slots = SectionBytes().W(2).W(3).W(1).W(0).W(2).W(2).W(1).W(2).W(0).W(3).W(4).W(0).W(5).W(6).W(0);
  const Bytes users = SectionBytes().W(2).W(9).W(0).W(1).W(8).W(0).W(2);
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    EIStringTable* s = nullptr;
    VX_TRY(EIStringTable::Create(a, a, strings.data(), static_cast<uint32_t>(strings.size()), &s));
    uint32_t index = 0;
    bool found = false;
    // Kept in e and not returned at once, since the table has to be checked and deleted first.
    Error e = s->Insert("new", 40, &index, &found);
    if (e) {
      EXPECT_FALSE(s->FindString("new", &index)) << "a failed insertion leaves the table as it was";
    }
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, s));
    return e;
  });
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    EISlotInfo* s = nullptr;
    VX_TRY(EISlotInfo::Create(a, a, slots.data(), static_cast<uint32_t>(slots.size()), &s));
    uint32_t index = 0;
    bool found = false;
    // Adds id 3 behind the loaded entries, so the occurrence appended next belongs to the last
    // entry, at the end of the item list.
    Error e = s->Insert(3, &index, &found);
    const uint32_t occ[3] = {1, 2, 3};
    // The count is 1 for the three words of one occurrence. It is skipped after a failed Insert,
    // which leaves no entry to append to.
    if (!e) e = s->AppendItems(index, occ, 1);
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, s));
    return e;
  });
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    EIUserIDTable* u = nullptr;
    VX_TRY(EIUserIDTable::Create(a, a, users.data(), static_cast<uint32_t>(users.size()), &u));
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, u));
    return kOk;
  });
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    EINameInfoHost* h = nullptr;
    // A host may be created without a first source, with its three guest places still empty.
    VX_TRY(EINameInfoHost::Create(a, a, nullptr, 3, &h));
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, h));
    return kOk;
  });
}

}  // namespace
}  // namespace orvex
