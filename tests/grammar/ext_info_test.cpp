/*
 * Checks ExtInfo, which holds the string, user id, slot, tag, activatable, start rule and export
 * tables together as sections of one block stream. Objects come from a sample builder or from
 * hand-made sections, go out through FetchBuffer and come back through a block reader, by the
 * buffer or the stream loader. Lookups then join a name from the string table with the record that
 * has the same id. What a Fetch call hands out goes back through the matching Return call before
 * the object is deleted, while borrowed records are simply dropped.
 */
#include "grammar/info/ext_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grammar/info/grammar_info_ids.h"
#include "grammar_bytes.h"
#include "grammar_info_fixtures.h"
#include "support/block_bytes.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

// Loads an ExtInfo from block-stream bytes through a reader over the buffer.
Error LoadExtInfo(OOCAllocator& a, const Bytes& bytes, ExtInfo** out) {
  *out = nullptr;
  // The result was cleared first because VX_TRY can leave before ExtInfo sees the pointer; callers
  // then still read null.
  BinBlockStreamReader* r = nullptr;
  VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &r));
  // Held in e and not wrapped in VX_TRY: an early return here would skip the DecRefCount and leak
  // the reader.
  Error e = ExtInfo::CreateFromBuffer(a, a, *r, out);
  r->DecRefCount();
  return e;
}

Bytes FetchBytes(ExtInfo& x) {
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  EXPECT_FALSE(x.FetchBuffer(&buf, &size));
  // Copied before ReturnBuffer, after which the memory may no longer be read.
  Bytes b(buf, buf + size);
  // The buffer goes back to the object that made it, so x must still exist here.
  x.ReturnBuffer(buf);
  return b;
}

std::vector<uint32_t> SectionIds(OOCAllocator& a, const Bytes& bytes) {
  BinBlockStreamReader* r = nullptr;
  EXPECT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &r));
  std::vector<uint32_t> ids;
  // The null test is part of the condition because a failed EXPECT does not stop the function.
  for (uint32_t i = 0; r != nullptr && i < r->GetNbrSections(); ++i) {
    uint32_t id = 0;
    EXPECT_FALSE(r->GetSectionAt(i, &id, nullptr, nullptr));
    ids.push_back(id);
  }
  if (r != nullptr) {
    // The header's own section count has to agree with the sections the reader really finds.
    EXPECT_EQ(r->GetDeclaredSectionCount(), ids.size());
    r->DecRefCount();
  }
  return ids;
}

TEST(ExtInfo, RoundTripGivesIdenticalBytes) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  // The plain sample has neither user ids nor tags, so it shows how ExtInfo writes tables that are
  // empty.
  for (bool full : {false, true}) {
    ExtInfo* x = nullptr;
    ASSERT_FALSE(MakeSampleExtInfo(a, full, &x));
    const Bytes first = FetchBytes(*x);
    // The same bytes are also handed to the fuzz seed helper, one file name for each kind of
    // sample.
    WriteFuzzSeed("grammar_extinfo", full ? "full.bin" : "plain.bin", first);
    // The order is part of the check. The plain sample has five sections and not seven: empty user
    // id and tag tables are left out, not written with a zero count.
    const std::vector<uint32_t> expected =
        full ? std::vector<uint32_t>{kExtInfoStringSection, kExtInfoUserIDSection, kExtInfoSlotSection,
                                     kExtInfoTagSection, kExtInfoActivatableSection, kExtInfoStartRuleSection,
                                     kExtInfoExportSection}
             : std::vector<uint32_t>{kExtInfoStringSection, kExtInfoSlotSection, kExtInfoActivatableSection,
                                     kExtInfoStartRuleSection, kExtInfoExportSection};
    EXPECT_EQ(SectionIds(a, first), expected);
    ExtInfo* y = nullptr;
    ASSERT_FALSE(LoadExtInfo(a, first, &y));
    // Bytes are compared and not fields, so a change of order, padding or version on the way
    // through the loader shows up as well.
    EXPECT_EQ(FetchBytes(*y), first);
    EXPECT_EQ(y->GetNbrStrings(), x->GetNbrStrings());
    EXPECT_EQ(y->GetNbrUserIDs(), full ? 1u : 0u);
    EXPECT_EQ(y->GetMaxID(), x->GetMaxID());
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, x));
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, y));
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The string table is the one section a block must have, exactly once and with content; others may
// be absent, and an empty tag section loads as no tags. An error in any single table makes the
// whole load fail with that table's message.
TEST(ExtInfo, LoaderCorruptionTable) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  const Bytes strings = SectionBytes().W(1).W(kGrammarRuleLabelBit).T("main#city");
  // Two slots that both begin at occurrence 0 leave the first one empty, which the slot table
  // refuses.
  const Bytes badSlot = SectionBytes().W(2).W(0).W(1).W(0).W(2).W(0);
  struct Case {
    const char* what;
    uint32_t type, version;
    std::vector<BlockSection> sections;
    // Empty for a load that must succeed. "version" is a marker and not a text: those rows are
    // checked by error kind.
    std::string message;
  };
  const Case cases[] = {
      {"only the string table", kExtInfoBlockType, kExtInfoBlockVersion,
       {{kExtInfoStringSection, kExtInfoStringVersion, strings}}, ""},
      {"wrong block type", 0x12345678u, kExtInfoBlockVersion,
       {{kExtInfoStringSection, kExtInfoStringVersion, strings}}, kMsgWrongBufferType},
      {"newer block version", kExtInfoBlockType, 0x20100u,
       {{kExtInfoStringSection, kExtInfoStringVersion, strings}}, "version"},
      {"no string table", kExtInfoBlockType, kExtInfoBlockVersion,
       {{kExtInfoSlotSection, kExtInfoSlotVersion, SectionBytes().W(0)}}, kMsgNoStringTable},
      {"empty string table", kExtInfoBlockType, kExtInfoBlockVersion,
       {{kExtInfoStringSection, kExtInfoStringVersion, {}}}, kMsgNoStringTable},
      {"string table twice", kExtInfoBlockType, kExtInfoBlockVersion,
       {{kExtInfoStringSection, kExtInfoStringVersion, strings}, {kExtInfoStringSection, kExtInfoStringVersion, strings}},
       kMsgNoStringTable},
      {"corrupt slot section", kExtInfoBlockType, kExtInfoBlockVersion,
       {{kExtInfoStringSection, kExtInfoStringVersion, strings}, {kExtInfoSlotSection, kExtInfoSlotVersion, badSlot}},
       kMsgCorruptSlot},
      {"slot section of an older major version", kExtInfoBlockType, kExtInfoBlockVersion,
       {{kExtInfoStringSection, kExtInfoStringVersion, strings}, {kExtInfoSlotSection, 0x10000u, SectionBytes().W(0)}},
       "version"},
      {"empty tag section", kExtInfoBlockType, kExtInfoBlockVersion,
       {{kExtInfoStringSection, kExtInfoStringVersion, strings}, {kExtInfoTagSection, kExtInfoTagVersion, {}}}, ""},
      {"corrupt string table", kExtInfoBlockType, kExtInfoBlockVersion,
       {{kExtInfoStringSection, kExtInfoStringVersion, SectionBytes().W(1).W(5).R("abcd")}}, kMsgCorruptStrings},
      {"corrupt user ids", kExtInfoBlockType, kExtInfoBlockVersion,
       {{kExtInfoStringSection, kExtInfoStringVersion, strings},
        {kExtInfoUserIDSection, kExtInfoUserIDVersion, SectionBytes().W(1).W(5)}},
       kMsgCorruptUserID},
  };
  for (const Case& c : cases) {
    const Bytes bytes = BlockBytes(a, c.type, c.version, c.sections);
    ExtInfo* x = nullptr;
    Error e = LoadExtInfo(a, bytes, &x);
    // Only the kind is compared for version errors, so their wording is left open.
    if (c.message == "version") {
      EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_VERSION)) << c.what;
    } else {
      EXPECT_EQ(MessageOf(e), c.message) << c.what;
    }
    if (e) {
      EXPECT_EQ(x, nullptr) << c.what;
    } else {
      // The loading rows all carry the same single string; the sum over the other tables is 0, so
      // none of them was filled by accident.
      EXPECT_EQ(x->GetNbrStrings(), 1u);
      EXPECT_EQ(x->GetNbrSlots() + x->GetNbrTags() + x->GetNbrActivatables() + x->GetNbrStartRules() +
                    x->GetNbrExports() + x->GetNbrUserIDs(),
                0u);
    }
    // Runs for failed loads too, with x null; deleting null must give no error.
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, x));
    // The stream form gives the same answer and, on an error, no object.
    BinBlockStreamReader* r = nullptr;
    // The stream form gets a reader of its own, because LoadExtInfo has already released the one
    // it used.
    ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &r));
    // A value the call would not give by itself, so the 0 expected below must have been written,
    // on failure as well as on success.
    uint32_t interrupted = 7;
    Error es = ExtInfo::CreateFromStreamInterruptible(a, *r, &x, &interrupted);
    r->DecRefCount();
    EXPECT_EQ(es, e) << c.what;
    EXPECT_EQ(interrupted, 0u);
    // Error and object exclude each other: a failed load gives null, a successful one an object.
    EXPECT_EQ(x == nullptr, static_cast<bool>(es)) << c.what;
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, x));
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Gives the names as copies and tells through allocated whether there was an array at all, since
// an array of no names and a null pointer would look the same in the result.
std::vector<std::string> Rules(ExtInfo& x, uint32_t flags, bool* allocated) {
  const char** names = nullptr;
  uint32_t n = 0;
  EXPECT_FALSE(x.FetchRules(flags, &names, &n));
  *allocated = names != nullptr;
  // With no array this is null plus 0, a valid empty range.
  std::vector<std::string> out(names, names + n);
  // Also called with null, for the empty table, and must succeed then.
  EXPECT_FALSE(x.ReturnRules(names));
  return out;
}

TEST(ExtInfo, FetchRulesFlags) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  ExtInfo* x = nullptr;
  ASSERT_FALSE(MakeSampleExtInfo(a, true, &x));
  using V = std::vector<std::string>;
  // String-table order: main#top, main#city, main#cmd, tag, main#count, plain.
  const struct {
    // The flags combine as a union, and a name that fits several is given once: "main#top" is both
    // a start rule and activatable. The names keep the order of the string table, so in the last
    // row the slot "main#city" stands before the activatable "main#cmd".
    uint32_t flags;
    V names;
  } cases[] = {
      {0, {}},
      {kExtInfoRulesStart, {"main#top"}},
      {kExtInfoRulesActivatable, {"main#top", "main#cmd"}},
      {kExtInfoRulesSlots, {"main#city", "main#count"}},
      {kExtInfoRulesStart | kExtInfoRulesActivatable | kExtInfoRulesSlots,
       {"main#top", "main#city", "main#cmd", "main#count"}},
  };
  for (const auto& c : cases) {
    bool allocated = false;
    EXPECT_EQ(Rules(*x, c.flags, &allocated), c.names) << c.flags;
    EXPECT_TRUE(allocated) << "an array also for no names";
  }
  ExtInfo* empty = nullptr;
  ASSERT_FALSE(ExtInfo::Create(a, a, &empty));
  // Starts as the opposite of the expected answer, as no array may be made here.
  bool allocated = true;
  EXPECT_TRUE(Rules(*empty, 7, &allocated).empty());
  EXPECT_FALSE(allocated) << "no array for an empty string table";
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, empty));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, x));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The calls answer a miss in two ways. An id or name that is not there gives null and no error, as
// asking is allowed; an index past the end is an error with the message "index".
TEST(ExtInfo, NameLookups) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  ExtInfo* x = nullptr;
  ASSERT_FALSE(MakeSampleExtInfo(a, true, &x));
  const char* null = nullptr;
  struct Activatable {
    uint32_t id;
    const char* grammar;
    const char* rule;
  } acts[] = {
      {kSampleTop, "", "main#top"},        // start (and activatable) rule
      {kSampleCmd, "", "main#cmd"},        // activatable only
      {kSampleCity, null, "main#city"},    // a slot: a name without grammar
      {999, null, null},                   // no string
  };
  // The grammar tells the kinds apart: an empty string for a start or activatable rule, null for
  // an id that merely has a name. Both pointers begin as "x", so a null has to be written by the
  // call.
  for (const Activatable& c : acts) {
    const char* g = "x";
    const char* r = "x";
    ASSERT_FALSE(x->FindActivatableRule(c.id, &g, &r));
    EXPECT_STREQ(g, c.grammar) << c.id;
    EXPECT_STREQ(r, c.rule) << c.id;
  }
  struct Slot {
    uint32_t id;
    const char* name;
    uint32_t uid0, uid1, found;
  } slots[] = {
      {kSampleCity, "main#city", kGrammarInfoNone, kGrammarInfoNone, 1},
      {kSampleTag, "tag", 0, 42, 1},                            // a tag with its user id
      {kSamplePlain, null, kGrammarInfoNone, kGrammarInfoNone, 0},  // a name only
      {kSampleTop, null, kGrammarInfoNone, kGrammarInfoNone, 0},  // no slot
      {999, null, kGrammarInfoNone, kGrammarInfoNone, 0},
  };
  // A name in the string table does not make a slot: "plain" and "main#top" have strings but are
  // not found here. A tag is found like a slot and brings its two user id words, 0 and 42.
  for (const Slot& c : slots) {
    const char* name = "x";
    uint32_t uid[2] = {1, 1};
    uint32_t found = 9;
    // The grammar name has no influence on the answer; another test passes null for it.
    ASSERT_FALSE(x->FindSlotName("ignored", c.id, &name, uid, &found));
    EXPECT_STREQ(name, c.name) << c.id;
    EXPECT_EQ(uid[0], c.uid0) << c.id;
    EXPECT_EQ(uid[1], c.uid1) << c.id;
    EXPECT_EQ(found, c.found) << c.id;
  }
  const char* start = nullptr;
  ASSERT_FALSE(x->FindStartRuleName(0, &start));
  EXPECT_STREQ(start, "main#top");
  EXPECT_EQ(MessageOf(x->FindStartRuleName(1, &start)), "index");

  // Borrow records by name, id and index.
  const EISlotRecord* slot = nullptr;
  ASSERT_FALSE(x->BorrowSlot("main#city", &slot));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->id, kSampleCity);
  // Each occurrence is three words in one flat array, so two occurrences are read as 3 * 2 = 6
  // words.
  EXPECT_EQ(std::vector<uint32_t>(slot->occurrences, slot->occurrences + 3 * slot->nbrOccurrences),
            (std::vector<uint32_t>{3, 4, 0, 5, 6, 0}));
  ASSERT_FALSE(x->BorrowSlot("main#cmd", &slot));
  EXPECT_EQ(slot, nullptr) << "a name that is no slot";
  ASSERT_FALSE(x->BorrowSlot("nowhere", &slot));
  EXPECT_EQ(slot, nullptr);
  ASSERT_FALSE(x->BorrowSlotByID(kSampleCount, &slot));
  ASSERT_NE(slot, nullptr);
  // The index is the position among the slots, not in the string table: "main#city" is 0 and
  // "main#count" is 1.
  EXPECT_EQ(slot->index, 1u);
  const EITagRecord* tag = nullptr;
  ASSERT_FALSE(x->BorrowTagByID(kSampleTag, &tag));
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->userId[1], 42u);
  // This id exists as a slot, so the lookup has to go by the tag table and not just by the string.
  ASSERT_FALSE(x->BorrowTagByID(kSampleCity, &tag));
  EXPECT_EQ(tag, nullptr);
  EXPECT_EQ(MessageOf(x->BorrowTagByIndex(1, &tag)), "index");
  EXPECT_EQ(tag, nullptr);
  const EIRuleRecord* rule = nullptr;
  ASSERT_FALSE(x->BorrowStartRule("main#top", &rule));
  ASSERT_NE(rule, nullptr);
  // The rule was found; the none value is only its state, so it must not be read as a missing
  // record.
  EXPECT_EQ(rule->state, kGrammarInfoNone) << "the initial state";
  ASSERT_FALSE(x->BorrowExport("main#cmd", &rule));
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->state, 9u);
  const EIActivatableRecord* act = nullptr;
  ASSERT_FALSE(x->BorrowActivatable("main#cmd", &act));
  ASSERT_NE(act, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(act->states, act->states + act->nbrStates), (std::vector<uint32_t>{8, 9}));
  const char* text = nullptr;
  ASSERT_FALSE(x->BorrowName(kSamplePlain, &text));
  EXPECT_STREQ(text, "plain");
  ASSERT_FALSE(x->BorrowName(999, &text));
  EXPECT_EQ(text, nullptr);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, x));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Stored data may hold user ids of ids that are neither slot nor tag, and
// tags without a user id.
TEST(ExtInfo, UserIdsApartFromTags) {
  // The block gives id 5 a string and the user id words 7 and 8, and lists id 6 as a tag without a
  // user id. The user id table is thus not tied to the tag table in either direction.
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  const Bytes bytes = BlockBytes(
      a, kExtInfoBlockType, kExtInfoBlockVersion,
      {{kExtInfoStringSection, kExtInfoStringVersion, SectionBytes().W(2).W(5).T("plain").W(6).T("bare")},
       {kExtInfoUserIDSection, kExtInfoUserIDVersion, SectionBytes().W(1).W(5).W(7).W(8)},
       {kExtInfoTagSection, kExtInfoTagVersion, SectionBytes().W(1).W(6)}});
  ExtInfo* x = nullptr;
  ASSERT_FALSE(LoadExtInfo(a, bytes, &x));
  const char* name = "x";
  uint32_t uid[2] = {0, 0};
  uint32_t found = 0;
  ASSERT_FALSE(x->FindSlotName(nullptr, 5, &name, uid, &found));
  // No name although "plain" is stored for id 5: names are given for slots and tags only. Callers
  // must therefore not take found = 1 as a promise that the name is set.
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(uid[0], 7u);
  EXPECT_EQ(uid[1], 8u);
  EXPECT_EQ(found, 1u) << "a user id alone is found";
  ASSERT_FALSE(x->FindSlotName(nullptr, 6, &name, uid, &found));
  EXPECT_STREQ(name, "bare");
  EXPECT_EQ(uid[0], kGrammarInfoNone);
  const EITagRecord* tag = nullptr;
  ASSERT_FALSE(x->BorrowTagByIndex(0, &tag));
  EXPECT_EQ(tag->id, 6u);
  EXPECT_EQ(tag->userId[0], kGrammarInfoNone) << "a tag without user id";
  EXPECT_EQ(tag->userId[1], kGrammarInfoNone);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, x));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

std::vector<uint32_t> AllStates(ExtInfo& x) {
  uint32_t* states = nullptr;
  uint32_t n = 0;
  EXPECT_FALSE(x.FetchAllStates(&states, &n));
  std::vector<uint32_t> v(states, states + n);
  // Called also when no array was made, so it has to accept null.
  x.ReturnAllStates(states);
  return v;
}

// Only the first two words of an occurrence count as states: the sample's occurrences end in a 0,
// and no 0 is in the list. States met again, such as the 4 and 3 of the last slot occurrence or
// the export's 9, are not added twice.
TEST(ExtInfo, StatesAreCollectedOnceAndRenumbered) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  ExtInfo* x = nullptr;
  ASSERT_FALSE(MakeSampleExtInfo(a, false, &x));
  // Slots (3, 4), (5, 6), (4, 3); activatables 8, 9 and 3; start rule -1;
  // export 9: each state once, in order of first appearance.
  EXPECT_EQ(AllStates(*x), (std::vector<uint32_t>{3, 4, 5, 6, 8, 9, kGrammarInfoNone}));
  const Bytes before = FetchBytes(*x);
  x->ApplyStateMap(MapOf({{100, 1}, {200, 2}}));
  EXPECT_EQ(FetchBytes(*x), before) << "a map that holds none of the states changes nothing";
  // State 3 occurs in two slot occurrences and in an activatable, and 9 in an activatable and the
  // export. If one place were passed over, the old number would turn up again as an extra entry in
  // the list below.
  x->ApplyStateMap(MapOf({{3, 30}, {9, 90}}));
  EXPECT_EQ(AllStates(*x), (std::vector<uint32_t>{30, 4, 5, 6, 8, 90, kGrammarInfoNone}));
  const EIRuleRecord* rule = nullptr;
  ASSERT_FALSE(x->BorrowExportByIndex(0, &rule));
  // Reads the record itself, so the new number is seen in the export table and not only in the
  // collected list.
  EXPECT_EQ(rule->state, 90u);
  ExtInfo* empty = nullptr;
  ASSERT_FALSE(ExtInfo::Create(a, a, &empty));
  // Any address that is not null will do: it is not read, and only shows that the call sets the
  // pointer to null when there are no states.
  uint32_t* states = reinterpret_cast<uint32_t*>(&heap);
  uint32_t n = 5;
  ASSERT_FALSE(empty->FetchAllStates(&states, &n));
  EXPECT_EQ(states, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, empty));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, x));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ExtInfo, ConstructorsAndLoaderPassTheAllocationSweep) {
  // Declared outside the block so that the bytes outlive the heap and the object they were made
  // from; the sweeps below only read them.
  Bytes stored;
  {
    TestHeap heap;
    ExtInfo* x = nullptr;
    ASSERT_FALSE(MakeSampleExtInfo(heap.Allocator(), true, &x));
    stored = FetchBytes(*x);
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), x));
  }
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    ExtInfo* x = nullptr;
    VX_TRY(MakeSampleExtInfo(a, true, &x));
    uint8_t* buf = nullptr;
    uint32_t size = 0;
    Error e = x->FetchBuffer(&buf, &size);
    uint32_t* states = nullptr;
    uint32_t n = 0;
    // Skipped when the first fetch failed. The pointers start as null, so the two Return calls
    // below can run on every path and get null for what was not fetched.
    if (!e) e = x->FetchAllStates(&states, &n);
    x->ReturnAllStates(states);
    x->ReturnBuffer(buf);
    // Comes after both Return calls, which need the object.
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, x));
    return e;
  });
  // Loads the stored bytes again for each run, with the reader and the tables all taken from the
  // allocator under test.
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    ExtInfo* x = nullptr;
    VX_TRY(LoadExtInfo(a, stored, &x));
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, x));
    return kOk;
  });
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    BinBlockStreamReader* r = nullptr;
    VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, stored.data(), static_cast<uint32_t>(stored.size()), 0, &r));
    ExtInfo* x = nullptr;
    uint32_t interrupted = 0;
    // Kept in e so that the reader is released and the result looked at before the error goes back
    // to the sweep.
    Error e = ExtInfo::CreateFromStreamInterruptible(a, *r, &x, &interrupted);
    r->DecRefCount();
    if (e) {
      EXPECT_EQ(x, nullptr);
    }
    // After a failed load x is null, so this line serves both outcomes.
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, x));
    return e;
  });
}

}  // namespace
}  // namespace orvex
