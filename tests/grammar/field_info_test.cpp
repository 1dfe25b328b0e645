/*
 * Checks FieldInfo from its raw sections up to its lookups: blocks are loaded, written back and
 * compared byte for byte, damaged blocks must fail with a given message, and queries run against
 * small tables of expected answers. Two helpers create the object, one straight from section bytes
 * and one through a block reader; a third copies out the serialized form. Tests that own a
 * TestHeap finish by expecting no live blocks, so objects, fetched arrays and readers have to be
 * given back before that line. The last tests in the unnamed namespace run the same calls under
 * AllocFailureSweep, where the lambda must clean up after itself and hand back the first error.
 */
#include "grammar/info/field_info.h"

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

using U = std::vector<uint32_t>;

// Fields f0, f1, ... with the given property words and no lists.
FieldInfo* MakeFields(OOCAllocator& a, const U& props) {
  // The properties section is a count N followed by N words, so {1, 3} becomes 2, 1, 3. The names
  // section has no count of its own and must supply N names in the same order.
  SectionBytes p;
  p.W(static_cast<uint32_t>(props.size()));
  SectionBytes n;
  for (size_t i = 0; i < props.size(); ++i) {
    p.W(props[i]);
    // The terminator is built as a one-character string because a plain "\0" literal would convert
    // to an empty std::string and the names would run together.
    n.R("f" + std::to_string(i)).R(std::string(1, '\0'));
  }
  FieldInfo* f = nullptr;
  // Named copies keep the bytes alive for the call below and let the pointer and the size come
  // from the same object.
  const Bytes pb = p, nb = n;
  // Null lists of size 0 are accepted here and mean that no field has a list. The block loader
  // differs: a lists section that is present but empty is refused as corrupt.
  EXPECT_FALSE(FieldInfo::CreateFromSections(a, a, pb.data(), static_cast<uint32_t>(pb.size()), nb.data(),
                                             static_cast<uint32_t>(nb.size()), nullptr, 0, &f));
  // The caller owns the object and deletes it with the same allocator.
  return f;
}

// The result is nulled first, so a failure to create the reader also leaves the caller with null.
// The error of the load is held in a local until the reader's reference has been dropped, which
// has to happen on success and failure alike. The object must not depend on the reader or on the
// bytes afterwards: one test passes a temporary and goes on using the object after it has died.
Error LoadFieldInfo(OOCAllocator& a, const Bytes& bytes, FieldInfo** out) {
  *out = nullptr;
  BinBlockStreamReader* r = nullptr;
  VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &r));
  Error e = FieldInfo::CreateFromBuffer(a, a, *r, out);
  r->DecRefCount();
  return e;
}

// Copies the serialized form into a vector before handing the buffer back, so callers have nothing
// to release.
Bytes FetchBytes(FieldInfo& f) {
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  EXPECT_FALSE(f.FetchBuffer(&buf, &size));
  Bytes b(buf, buf + size);
  f.ReturnBuffer(buf);
  return b;
}

TEST(FieldInfo, RoundTripGivesIdenticalBytes) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  struct Case {
    const char* name;
    Bytes stored;
  };
  // The second block is the smallest valid one: N = 0, no name bytes, and a lists section holding
  // only the record count 0. That word is needed, since a lists section without it does not load.
  const Case cases[] = {
      {"sample.bin", SampleFieldInfoBytes(a)},
      {"no-fields.bin", BlockBytes(a, kFieldInfoBlockType, kFieldInfoBlockVersion,
                                   {{kFieldInfoPropertiesSection, kFieldInfoSectionVersion, SectionBytes().W(0)},
                                    {kFieldInfoNamesSection, kFieldInfoSectionVersion, {}},
                                    {kFieldInfoListsSection, kFieldInfoSectionVersion, SectionBytes().W(0)}})},
  };
  for (const Case& c : cases) {
    FieldInfo* f = nullptr;
    ASSERT_FALSE(LoadFieldInfo(a, c.stored, &f)) << c.name;
    // Comparing whole blocks pins section order, versions and record layout, not just the values
    // that the accessors expose.
    EXPECT_EQ(FetchBytes(*f), c.stored) << c.name;
    WriteFuzzSeed("grammar_fieldinfo", c.name, c.stored);
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, f));
  }
  // A list record with no items is not written again and reads back empty.
  const Bytes withEmpty = BlockBytes(
      a, kFieldInfoBlockType, kFieldInfoBlockVersion,
      {{kFieldInfoPropertiesSection, kFieldInfoSectionVersion, SectionBytes().W(2).W(1).W(1)},
       {kFieldInfoNamesSection, kFieldInfoSectionVersion, SectionBytes().R(std::string("a\0b\0", 4))},
       {kFieldInfoListsSection, kFieldInfoSectionVersion, SectionBytes().W(2).W(0).W(1).W(0).W(1).W(2).W(1).W(7)}});
  // A lists section is a record count, then per record the field index, kind, item count and
  // items. The words above read as two records: field 0, kind 1, no items; and field 1, kind 2,
  // one item with the value 7.
  FieldInfo* f = nullptr;
  ASSERT_FALSE(LoadFieldInfo(a, withEmpty, &f));
  // Both start at 9, a value no answer below has, so an output that was not written would show up.
  uint32_t kind = 9, count = 9;
  const uint32_t* items = nullptr;
  f->BorrowList(0, &kind, &count, &items);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(items, nullptr);
  const Bytes again = FetchBytes(*f);
  FieldInfo* g = nullptr;
  ASSERT_FALSE(LoadFieldInfo(a, again, &g));
  g->BorrowList(0, &kind, &count, &items);
  // Kind 0 stands for a field without a list. Field 0 was stored with kind 1, but as its empty
  // record was dropped on writing, the kind is lost with it.
  EXPECT_EQ(kind, 0u);
  EXPECT_EQ(count, 0u);
  g->BorrowList(1, &kind, &count, &items);
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(U(items, items + count), U{7});
  // Only the first rewrite may change the bytes; from then on, loading and writing must reproduce
  // them exactly.
  EXPECT_EQ(FetchBytes(*g), again);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, f));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, g));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(FieldInfo, LoaderCorruptionTable) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  // These three sections form a valid block with fields "ab" and "c" and one record: field 1, kind
  // 1, one item made of the two words 5 and 6. The rows below change one thing at a time, so the
  // expected message can be traced to that change. The explicit string lengths keep the embedded
  // terminators.
  const Bytes props = SectionBytes().W(2).W(1).W(1);
  const Bytes names = SectionBytes().R(std::string("ab\0c\0", 5));
  const Bytes lists = SectionBytes().W(1).W(1).W(1).W(1).W(5).W(6);
  const uint32_t v = kFieldInfoSectionVersion;
  struct Case {
    const char* what;
    uint32_t type;
    std::vector<BlockSection> sections;
    // Empty when the block is expected to load.
    std::string message;
  };
  // The item size depends on the kind, and that decides whether a record fits. In "items past the
  // end" the record is field 1, kind 5, count 2; kind 5 takes four words per item, so eight are
  // needed and seven follow. In "field index not below N" the index is 2 while N is 2. In "two
  // lists for one field" both records are well formed and only the repeated index 1 is refused.
  const Case cases[] = {
      {"valid", kFieldInfoBlockType,
       {{kFieldInfoPropertiesSection, v, props}, {kFieldInfoNamesSection, v, names}, {kFieldInfoListsSection, v, lists}},
       ""},
      {"wrong type", kExtInfoBlockType,
       {{kFieldInfoPropertiesSection, v, props}, {kFieldInfoNamesSection, v, names}, {kFieldInfoListsSection, v, lists}},
       kMsgWrongBufferType},
      {"no properties", kFieldInfoBlockType, {{kFieldInfoNamesSection, v, names}, {kFieldInfoListsSection, v, lists}},
       kMsgFieldPropertiesMissing},
      {"no names", kFieldInfoBlockType, {{kFieldInfoPropertiesSection, v, props}, {kFieldInfoListsSection, v, lists}},
       kMsgFieldNamesMissing},
      {"no lists", kFieldInfoBlockType, {{kFieldInfoPropertiesSection, v, props}, {kFieldInfoNamesSection, v, names}},
       kMsgFieldListsMissing},
      {"N above the property words", kFieldInfoBlockType,
       {{kFieldInfoPropertiesSection, v, SectionBytes().W(3).W(1).W(1)},
        {kFieldInfoNamesSection, v, names},
        {kFieldInfoListsSection, v, lists}},
       kMsgFieldPropertiesCorrupt},
      {"empty properties", kFieldInfoBlockType,
       {{kFieldInfoPropertiesSection, v, {}}, {kFieldInfoNamesSection, v, names}, {kFieldInfoListsSection, v, lists}},
       kMsgFieldPropertiesCorrupt},
      {"fewer names than N", kFieldInfoBlockType,
       {{kFieldInfoPropertiesSection, v, props},
        {kFieldInfoNamesSection, v, SectionBytes().R(std::string("ab\0", 3))},
        {kFieldInfoListsSection, v, lists}},
       kMsgFieldNamesCorrupt},
      {"last name without terminator", kFieldInfoBlockType,
       {{kFieldInfoPropertiesSection, v, props},
        {kFieldInfoNamesSection, v, SectionBytes().R(std::string("ab\0c", 4))},
        {kFieldInfoListsSection, v, lists}},
       kMsgFieldNamesCorrupt},
      {"field index not below N", kFieldInfoBlockType,
       {{kFieldInfoPropertiesSection, v, props},
        {kFieldInfoNamesSection, v, names},
        {kFieldInfoListsSection, v, SectionBytes().W(1).W(2).W(2).W(1).W(5)}},
       kMsgFieldListsCorrupt},
      {"items past the end", kFieldInfoBlockType,
       {{kFieldInfoPropertiesSection, v, props},
        {kFieldInfoNamesSection, v, names},
        {kFieldInfoListsSection, v, SectionBytes().W(1).W(1).W(5).W(2).W(1).W(2).W(3).W(4).W(5).W(6).W(7)}},
       kMsgFieldListsCorrupt},
      {"M above the records", kFieldInfoBlockType,
       {{kFieldInfoPropertiesSection, v, props},
        {kFieldInfoNamesSection, v, names},
        {kFieldInfoListsSection, v, SectionBytes().W(2).W(1).W(1).W(2).W(5).W(6)}},
       kMsgFieldListsCorrupt},
      {"record head cut", kFieldInfoBlockType,
       {{kFieldInfoPropertiesSection, v, props},
        {kFieldInfoNamesSection, v, names},
        {kFieldInfoListsSection, v, SectionBytes().W(1).W(1).W(1)}},
       kMsgFieldListsCorrupt},
      {"two lists for one field", kFieldInfoBlockType,
       {{kFieldInfoPropertiesSection, v, props},
        {kFieldInfoNamesSection, v, names},
        {kFieldInfoListsSection, v, SectionBytes().W(2).W(1).W(2).W(1).W(5).W(1).W(2).W(1).W(6)}},
       kMsgFieldListsCorrupt},
      {"empty lists section", kFieldInfoBlockType,
       {{kFieldInfoPropertiesSection, v, props}, {kFieldInfoNamesSection, v, names}, {kFieldInfoListsSection, v, {}}},
       kMsgFieldListsCorrupt},
  };
  for (const Case& c : cases) {
    const Bytes bytes = BlockBytes(a, c.type, kFieldInfoBlockVersion, c.sections);
    FieldInfo* f = nullptr;
    Error e = LoadFieldInfo(a, bytes, &f);
    EXPECT_EQ(MessageOf(e), c.message) << c.what;
    // An object comes back exactly when there is no error, so a caller can test either one.
    EXPECT_EQ(f == nullptr, e ? true : false) << c.what;
    // In the failing rows this passes null, which has to be accepted without an error.
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, f));
    // The same bytes go through the interruptible constructor with a new reader, as LoadFieldInfo
    // has already released its own. Both ways of loading must agree on the error.
    BinBlockStreamReader* r = nullptr;
    ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &r));
    // Starts nonzero so that the check below proves it is set to 0, on failed loads too.
    uint32_t interrupted = 7;
    Error es = FieldInfo::CreateFromStreamInterruptible(a, *r, &f, &interrupted);
    r->DecRefCount();
    EXPECT_EQ(es, e) << c.what;
    EXPECT_EQ(interrupted, 0u);
    EXPECT_EQ(f == nullptr, static_cast<bool>(es)) << c.what;
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, f));
  }
  // The sections are the valid ones, so the block version is the only reason to refuse. It must be
  // reported as a version error and not as corrupt data.
  const Bytes newer = BlockBytes(a, kFieldInfoBlockType, 0x10100u,
                                 {{kFieldInfoPropertiesSection, v, props}, {kFieldInfoNamesSection, v, names},
                                  {kFieldInfoListsSection, v, lists}});
  FieldInfo* f = nullptr;
  EXPECT_EQ(LoadFieldInfo(a, newer, &f).Kind(), static_cast<uint32_t>(VX_ERRKIND_VERSION));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(FieldInfo, StartStopAndActivationRules) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  // Property words are built from these flags. For the rules below, a word with G1 belongs to a
  // different group than a word without it.
  const uint32_t S = kFieldStart, T = kFieldStop, A = kFieldActivateFrom, SELF = kFieldActivateFromSelf,
                 FURTHER = kFieldStartFurther, DIST = kFieldHasDistance, G1 = 0x10000;
  // Shifts a distance into its place in the property word. It counts from the field that carries
  // it: with dist(1) on f2 the further start is f3, with dist(2) it would be f4.
  const auto dist = [](uint32_t d) { return d << kFieldDistanceShift; };
  struct Case {
    const char* what;
    U props;
    const char* from;
    const char* start;
    // Null means that no stop field is given, which is different from a name that is not found.
    const char* stop;
    bool valid;     // IsValidStartStop(start, stop)
    bool activate;  // CanActivateFrom(from, start, stop)
    uint32_t fromIdx;  // GetFieldIdxOfActivateFromInfo(from, start)
  };
  // The expected index is normally that of the activate-from field. It moves to the next field
  // when that one has the further-start flag and the start lies beyond it, hence 2 for f1 to f3.
  // An unknown name has index N, which matters in the last row: f1 is the last of two fields, so
  // the unknown start gets index 2 and looks like its direct successor. It must still be rejected,
  // without moving the index past the end.
  const Case cases[] = {
      {"field 0 from itself without bit 3", {S | A, S}, "f0", "f0", nullptr, true, true, 0},
      {"field 2 from itself without bit 3", {S, S, S | A}, "f2", "f2", nullptr, true, false, 2},
      {"field 2 from itself with bit 3", {S, S, S | A | SELF}, "f2", "f2", nullptr, true, true, 2},
      {"start before the activate-from field", {S, S | A, S}, "f1", "f0", nullptr, true, false, 1},
      {"next field without bit 7", {S, S | A, S, S}, "f1", "f2", nullptr, true, true, 1},
      {"field after next without bit 7", {S, S | A, S, S}, "f1", "f3", nullptr, true, false, 1},
      {"further start, distance 1", {S, S | A, S | FURTHER | DIST | dist(1), S}, "f1", "f3", nullptr, true, true, 2},
      {"further start, distance 2", {S, S | A, S | FURTHER | DIST | dist(2), S}, "f1", "f3", nullptr, true, false, 2},
      {"further start, no bit 8", {S, S | A, S | FURTHER | dist(1), S}, "f1", "f3", nullptr, true, false, 2},
      {"further start, other group", {S, S | A, S | FURTHER | DIST | dist(1), S | G1}, "f1", "f3", nullptr, true,
       false, 2},
      {"not an activate-from field", {S, S, S}, "f1", "f2", nullptr, true, false, 1},
      {"start without bit 0", {S | A, 0}, "f0", "f1", nullptr, false, false, 0},
      {"stop before start", {S | T, S | A | T, S | T}, "f1", "f2", "f0", false, false, 1},
      {"stop in another group", {S | A, S | T | G1}, "f0", "f0", "f1", false, false, 0},
      {"stop without bit 1", {S | A, S}, "f0", "f1", "f1", false, false, 0},
      {"start and stop", {S | A, S | T}, "f0", "f1", "f1", true, true, 0},
      {"unknown start", {S | A, S}, "f0", "nope", nullptr, false, false, 0},
      {"unknown stop", {S | A, S}, "f0", "f1", "nope", false, false, 0},
      {"unknown activate-from field", {S | A, S}, "nope", "f1", nullptr, true, false, 2},
      {"activate-from the last field, unknown start", {S, S | A}, "f1", "nope", nullptr, false, false, 1},
  };
  for (const Case& c : cases) {
    FieldInfo* f = MakeFields(a, c.props);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->IsValidStartStop(c.start, c.stop), c.valid) << c.what;
    EXPECT_EQ(f->CanActivateFrom(c.from, c.start, c.stop), c.activate) << c.what;
    EXPECT_EQ(f->GetFieldIdxOfActivateFromInfo(c.from, c.start), c.fromIdx) << c.what;
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, f));
  }
  FieldInfo* f = MakeFields(a, {S, S | T, A, S});
  EXPECT_EQ(f->GetFieldIdx("f2"), 2u);
  // "f" is a prefix of all four names, so this also shows that a lookup compares whole names.
  EXPECT_EQ(f->GetFieldIdx("f"), 4u) << "no field: N";
  EXPECT_TRUE(f->IsValidField("f3"));
  EXPECT_FALSE(f->IsValidField("f4"));
  const char** names = nullptr;
  uint32_t n = 0;
  // A field matches if it has at least one of the requested bits: f0 has only the start bit and f2
  // only the activate-from bit, yet both are listed.
  ASSERT_FALSE(f->FetchFields(kFieldStart | kFieldActivateFrom, &names, &n));
  EXPECT_EQ(std::vector<std::string>(names, names + n), (std::vector<std::string>{"f0", "f1", "f2", "f3"}));
  EXPECT_FALSE(f->ReturnFields(names));
  ASSERT_FALSE(f->FetchFields(kFieldStop, &names, &n));
  EXPECT_EQ(std::vector<std::string>(names, names + n), (std::vector<std::string>{"f1"}));
  EXPECT_FALSE(f->ReturnFields(names));
  // No property word here has this bit. An empty result is null with count 0 and no error, and
  // there is no array to return.
  ASSERT_FALSE(f->FetchFields(0x1000, &names, &n));
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(n, 0u);
  const char* const* all = nullptr;
  f->BorrowAllFields(&all, &n);
  EXPECT_EQ(n, 4u);
  EXPECT_STREQ(all[3], "f3");
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, f));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// User ids as the callers give them: pairs, high word first.
U Ids(std::initializer_list<std::pair<uint32_t, uint32_t>> ids) {
  // {{0, 3}, {0, 1}} becomes 0, 3, 0, 1. Lookups take the number of pairs, so callers pass half
  // the vector's size.
  U v;
  for (auto& p : ids) {
    v.push_back(p.first);
    v.push_back(p.second);
  }
  return v;
}

TEST(FieldInfo, StatesByFieldAndUserId) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  FieldInfo* f = nullptr;
  const Bytes stored = SampleFieldInfoBytes(a);
  ASSERT_FALSE(LoadFieldInfo(a, stored, &f));
  // Serves both as a word of the all-ones user id and as k = -1, where k + 1 wraps to 0 and would
  // pass a test that only compares k + 1 with N.
  const uint32_t kAll = kGrammarInfoNone;
  struct Case {
    const char* what;
    uint32_t k;  // the list of field k + 1
    U userIds;   // pairs, high word first
    // Whether the parent outputs are passed; otherwise both pointers are null.
    bool seconds;
    std::string error;
    U states, parents;
  };
  // Without user ids the call returns every state of the list and no parents, even for kind 5.
  // With user ids the states come grouped in the order asked for: in kind 1, id 3 owns 21 and 22
  // and id 1 owns 20, so asking for 3 then 1 gives 21, 22, 20. One absent id fails the whole call.
  // Kinds 1 and 3 store a single id word, and the row with id {1, 1} shows that a nonzero high
  // word then finds nothing although {0, 1} exists.
  const Case cases[] = {
      {"kind 2 without user ids: its own items", 0, {}, false, "", {10, 11}, {}},
      {"kind 1 without user ids", 1, {}, true, "", {20, 21, 22}, {}},
      {"kind 4 without user ids: the third words", 3, {}, false, "", {40, 41, 42}, {}},
      {"kind 5 without user ids", 4, {}, true, "", {50, 51}, {}},
      {"kind 1, a repeated user id", 1, Ids({{0, 3}}), false, "", {21, 22}, {}},
      {"kind 1, two user ids in the given order", 1, Ids({{0, 3}, {0, 1}}), false, "", {21, 22, 20}, {}},
      {"kind 1, the second user id absent", 1, Ids({{0, 1}, {0, 2}}), false, "pUserIds", {}, {}},
      {"kind 1, a high word", 1, Ids({{1, 1}}), false, "pUserIds", {}, {}},
      {"kind 2, the all-ones user id", 0, Ids({{kAll, kAll}}), false, "pUserIds", {}, {}},
      {"kind 3, three items of one user id, with parents", 2, Ids({{0, 5}}), true, "", {30, 31, 32}, {10, 10, 11}},
      {"kind 3 without the second outs", 2, Ids({{0, 5}}), false, "", {30, 31, 32}, {}},
      {"kind 3, last item", 2, Ids({{0, 9}}), true, "", {33}, {11}},
      {"kind 4, the high word tells apart", 3, Ids({{2, 1}, {0, 1}}), false, "", {41, 40}, {}},
      {"kind 4, absent high word", 3, Ids({{5, 1}}), false, "pUserIds", {}, {}},
      {"kind 5 with parents", 4, Ids({{0, 1}}), true, "", {50, 51}, {40, 41}},
      {"no list", 5, Ids({{0, 1}}), false, "pUserIds", {}, {}},
      {"k + 1 = N", 6, {}, false, "fieldIdx", {}, {}},
      {"k = -1", kAll, {}, false, "fieldIdx", {}, {}},
  };
  for (const Case& c : cases) {
    // Any non-null address will do here; it only has to differ from null so that the checks after
    // an error prove the output was cleared.
    const uint32_t* states = reinterpret_cast<const uint32_t*>(&c);
    const uint32_t* parents = states;
    uint32_t n = 99;
    uint32_t np = 99;
    Error e = f->BorrowStatesFromFieldIdx(c.k, c.userIds.data(), static_cast<uint32_t>(c.userIds.size() / 2), &states,
                                          &n, c.seconds ? &parents : nullptr, c.seconds ? &np : nullptr);
    EXPECT_EQ(MessageOf(e), c.error) << c.what;
    if (e) {
      EXPECT_EQ(states, nullptr) << c.what;
      EXPECT_EQ(n, 0u) << c.what;
      continue;
    }
    EXPECT_EQ(U(states, states + n), c.states) << c.what;
    if (c.seconds) {
      EXPECT_EQ(U(parents, parents + np), c.parents) << c.what;
    }
  }
  // By name: the list of the field after it.
  const uint32_t* states = nullptr;
  uint32_t n = 0;
  ASSERT_FALSE(f->BorrowStatesFromField("intro", nullptr, 0, &states, &n, nullptr, nullptr));
  EXPECT_EQ(U(states, states + n), (U{10, 11}));

  // Reverse lookup, from a parent state to the states stored with it. A parent that does not
  // occur, such as 12, and kinds that store no parents both give an empty result, not an error.
  struct Child {
    uint32_t k, parent;
    U children;
  } children[] = {
      {2, 10, {30, 31}}, {2, 11, {32, 33}}, {2, 12, {}}, {4, 41, {51}},
      {1, 20, {}},  // kind 1: no parents
      {0, 10, {}},  // kind 2
      {3, 40, {}},  // kind 4
  };
  for (const Child& c : children) {
    ASSERT_FALSE(f->BorrowChildStatesFromFieldIdx(c.k, c.parent, &states, &n));
    EXPECT_EQ(U(states, states + n), c.children) << c.k << " " << c.parent;
  }
  // Field 7 would be needed and N is 7, so the index is refused, unlike an unknown parent.
  EXPECT_EQ(MessageOf(f->BorrowChildStatesFromFieldIdx(6, 0, &states, &n)), "fieldIdx");
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, f));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(FieldInfo, StatesAreCollectedOnceAndRenumbered) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  FieldInfo* f = nullptr;
  ASSERT_FALSE(LoadFieldInfo(a, SampleFieldInfoBytes(a), &f));
  uint32_t* states = nullptr;
  uint32_t n = 0;
  // State 10 is an item of the kind 2 list and also the parent of 30 and 31, but it is reported
  // once, at its first position.
  ASSERT_FALSE(f->FetchAllStates(&states, &n));
  // Field order, items in order, state words in word order; user ids and
  // kinds without state words left out.
  EXPECT_EQ(U(states, states + n), (U{10, 11, 20, 21, 22, 30, 31, 32, 33, 40, 41, 42, 50, 51}));
  f->ReturnAllStates(states);
  // Applies to parents as well as to states; values without an entry, such as 11 and 41, stay as
  // they are.
  f->ApplyStateMap(MapOf({{10, 100}, {40, 400}, {3, 333}}));
  uint32_t kind = 0;
  const uint32_t* items = nullptr;
  // BorrowList takes the field's own index, so 3 here is the list that the state lookups reach
  // with k = 2. The count is in items, hence the factors 3 and 4 for the words of kinds 3 and 5.
  f->BorrowList(3, &kind, &n, &items);
  EXPECT_EQ(U(items, items + 3 * n), (U{5, 30, 100, 5, 31, 100, 5, 32, 11, 9, 33, 11})) << "user ids stay";
  f->BorrowList(5, &kind, &n, &items);
  // Kind 5 stores the low word of the user id first: the pair {0, 1} given by callers is found
  // here as 1, 0. The state and its parent follow.
  EXPECT_EQ(U(items, items + 4 * n), (U{1, 0, 50, 400, 1, 0, 51, 41}));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, f));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(FieldInfo, SectionConstructorPassesTheAllocationSweep) {
  // The input is built outside the lambda, so only FieldInfo's own work uses the swept allocator.
  // Property word 3 has both the start and the stop bit, which makes "c" the one field that the
  // fetch below finds.
  const Bytes props = SectionBytes().W(2).W(1).W(3);
  const Bytes names = SectionBytes().R(std::string("ab\0c\0", 5));
  const Bytes lists = SectionBytes().W(2).W(0).W(2).W(2).W(5).W(6).W(1).W(1).W(1).W(7).W(8);
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    FieldInfo* f = nullptr;
    VX_TRY(FieldInfo::CreateFromSections(a, a, props.data(), static_cast<uint32_t>(props.size()), names.data(),
                                         static_cast<uint32_t>(names.size()), lists.data(),
                                         static_cast<uint32_t>(lists.size()), &f));
    const char** fields = nullptr;
    uint32_t n = 0;
    // The error is kept and not returned at once, because the array and the object still have to
    // be released. fields starts as null, so returning it is well defined even if the fetch never
    // set it.
    Error e = f->FetchFields(kFieldStop, &fields, &n);
    EXPECT_FALSE(f->ReturnFields(fields));
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, f));
    return e;
  });
}

TEST(FieldInfo, LoaderAndLookupsPassTheAllocationSweep) {
  Bytes stored;
  {
    // The sample is built on a heap of its own that ends with this scope; the bytes outlive it and
    // are shared by the runs of the lambda.
    TestHeap heap;
    stored = SampleFieldInfoBytes(heap.Allocator());
  }
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    FieldInfo* f = nullptr;
    VX_TRY(LoadFieldInfo(a, stored, &f));
    // Two different ids, 5 and 9, so the lookup has to join the items of both: 30, 31, 32 and 33.
    const U ids = Ids({{0, 5}, {0, 9}});
    const uint32_t* s = nullptr;
    const uint32_t* p = nullptr;
    uint32_t n = 0, np = 0;
    Error e = f->BorrowStatesFromFieldIdx(2, ids.data(), 2, &s, &n, &p, &np);
    // After the first error the remaining steps are skipped, but the two return calls and the
    // delete still run. They may then receive null, which is why buf and all are initialized.
    if (!e) e = f->BorrowStatesFromFieldIdx(1, nullptr, 0, &s, &n, nullptr, nullptr);
    if (!e) e = f->BorrowChildStatesFromFieldIdx(2, 10, &s, &n);
    uint8_t* buf = nullptr;
    uint32_t size = 0;
    if (!e) e = f->FetchBuffer(&buf, &size);
    f->ReturnBuffer(buf);
    uint32_t* all = nullptr;
    if (!e) e = f->FetchAllStates(&all, &n);
    f->ReturnAllStates(all);
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, f));
    return e;
  });
}

}  // namespace
// Each of the three sections must occur exactly once: missing or repeated,
// it is refused with its own message, in this wording.
TEST(FieldInfo, EachSectionOnceOrItsMissingMessage) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  const uint32_t v = kFieldInfoSectionVersion;
  const BlockSection props{kFieldInfoPropertiesSection, v, SectionBytes().W(2).W(1).W(1)};
  const BlockSection names{kFieldInfoNamesSection, v, SectionBytes().R(std::string("ab\0c\0", 5))};
  const BlockSection lists{kFieldInfoListsSection, v, SectionBytes().W(1).W(1).W(1).W(1).W(5).W(6)};
  // The messages are spelled out here, while the corruption table compares with the kMsg constants
  // and would not notice if their text changed.
  const struct {
    const BlockSection* section;
    const char* message;
  } cases[] = {
      {&props, "FieldInfo properties section is missing!"},
      {&names, "FieldInfo field names section is missing!"},
      {&lists, "FieldInfo lists section is missing!"},
  };
  for (const auto& c : cases) {
    for (uint32_t times : {0u, 2u}) {
      std::vector<BlockSection> sections;
      // The section under test is recognized by its address and added zero or two times, the
      // others once. For names this gives props, lists and then props, names, names, lists.
      for (const BlockSection* s : {&props, &names, &lists})
        for (uint32_t k = 0; k < (s == c.section ? times : 1u); ++k) sections.push_back(*s);
      FieldInfo* f = nullptr;
      const Error e = LoadFieldInfo(a, BlockBytes(a, kFieldInfoBlockType, kFieldInfoBlockVersion, sections), &f);
      // A repeated section gets the same error kind and the same "missing" text as an absent one.
      EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA)) << times;
      EXPECT_EQ(MessageOf(e), c.message) << times;
      EXPECT_EQ(f, nullptr);
    }
  }
  // There is nothing to delete first, since none of these loads may produce an object.
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace orvex
