/*
 * Checks the spell tree engine directly, down to the bytes of its sorted, prefix-compressed
 * records. Expected bytes are built by hand with Rec and kEnd9, while larger random inputs are
 * compared with a sorted list of names and ids. The fixture owns the trees its helpers create and,
 * once they are deleted, expects its heap to hold no live block. Trees travel between tests' steps
 * as archived streams, which Load, LoadError and Merge read back through a reference-counted
 * reader. An Error tests true when it holds a failure, so EXPECT_FALSE on one means success.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/stream/byte_order.h"
#include "spell/engine/spell_tree.h"
#include "spell_kit.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

// Compares position by position, so a right set of names in the wrong order also fails.
bool SameNames(const std::vector<NameId>& a, const std::vector<NameId>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].high != b[i].high || a[i].low != b[i].low) return false;
  return true;
}

// Trees made by Empty, Load and a succeeding LoadError are recorded in m_trees and must not be
// deleted by a test. A tree built any other way has to be freed by the code that built it.
class SpellTreeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (SpellTree* t : m_trees) (void)OOC_PlacementDeleteObject(A(), t);
    // The results of the deletions are dropped above, so this count is what reveals a tree that
    // was not freed or a block that it left behind.
    EXPECT_EQ(m_heap.LiveBlocks(), 0u);
  }
  OOCAllocator& A() { return m_heap.Allocator(); }
  // idBits sets the stored id width and so the record header: 5 bytes for 0, 9 for 32 and 13 for
  // 64.
  SpellTree* Empty(uint32_t idBits = 32) {
    SpellTree* t = nullptr;
    EXPECT_FALSE(SpellTree::CreateEmpty(A(), A(), 10, idBits, &t));
    m_trees.push_back(t);
    return t;
  }
  // Returns null if loading failed, so callers assert on the pointer before using it. The reader
  // is released right after Create, whatever its outcome; the loaded tree is used without it.
  SpellTree* Load(const std::vector<uint8_t>& bytes, uint32_t estimated = 0) {
    BinBlockStreamReader* r = Reader(A(), bytes);
    SpellTree* t = nullptr;
    Error e = SpellTree::Create(A(), A(), estimated, *r, &t);
    r->DecRefCount();
    EXPECT_FALSE(e);
    if (t) m_trees.push_back(t);
    return t;
  }
  // For streams that may be refused. If one loads after all, the tree is still recorded so that
  // TearDown frees it and the heap check stays meaningful.
  Error LoadError(const std::vector<uint8_t>& bytes) {
    BinBlockStreamReader* r = Reader(A(), bytes);
    SpellTree* t = nullptr;
    Error e = SpellTree::Create(A(), A(), 0, *r, &t);
    r->DecRefCount();
    if (!e) m_trees.push_back(t);
    return e;
  }
  // The source is archived completely before the target changes, which is why a tree can be merged
  // with itself here.
  Error Merge(SpellTree& into, SpellTree& from) {
    std::vector<uint8_t> bytes = Archive(A(), from);
    BinBlockStreamReader* r = Reader(A(), bytes);
    Error e = into.Merge(*r);
    r->DecRefCount();
    return e;
  }
  // Takes the used bytes only, end record included. Spare capacity is left out, so trees with
  // different capacities can still compare equal.
  std::vector<uint8_t> Bytes(const SpellTree& t) { return {t.Data(), t.Data() + t.UsedSize()}; }
  // An owned copy of one result, so that it outlives the array handed back to the tree. A partial
  // entry stands for count names and carries no id of its own.
  struct Completion {
    std::string text;
    uint32_t high, low, partial, count;
    bool operator==(const Completion& o) const {
      return text == o.text && high == o.high && low == o.low && partial == o.partial && count == o.count;
    }
  };
  // Fetches with texts, copies the entries and returns the array to the tree. Without a match the
  // array may be null, and the return call must accept that too.
  std::vector<Completion> Complete(SpellTree& t, const char* prefix, bool partial) {
    SpellCompletion* c = nullptr;
    uint32_t n = 0;
    EXPECT_FALSE(t.FetchStringCompletions(prefix, partial, true, &c, &n));
    std::vector<Completion> v;
    if (c) {
      // The array carries its own element count, which has to agree with the count reported
      // through the out parameter.
      EXPECT_EQ(vx_SpellArrayCount(c), n);
    }
    for (uint32_t i = 0; i < n; ++i) v.push_back({c[i].text, c[i].idHigh, c[i].idLow, c[i].partial, c[i].count});
    EXPECT_FALSE(t.ReturnStringCompletions(c));
    return v;
  }
  TestHeap m_heap;
  std::vector<SpellTree*> m_trees;
};

// Builds one record with a 32-bit id: shared prefix length, suffix length, a 3-byte jump and a
// 4-byte id, both low byte first, then one alphabet index per suffix letter. The jump is measured
// from the record's own start, over the records that continue its name. It is passed in rather
// than computed, so a test can also store a wrong one.
std::vector<uint8_t> Rec(uint8_t p, std::vector<uint8_t> letters, uint32_t jump, uint32_t id) {
  std::vector<uint8_t> r = {p, static_cast<uint8_t>(letters.size()), static_cast<uint8_t>(jump),
                            static_cast<uint8_t>(jump >> 8), static_cast<uint8_t>(jump >> 16),
                            static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id >> 16),
                            static_cast<uint8_t>(id >> 24)};
  for (uint8_t l : letters) r.push_back(l);
  return r;
}
// The end record for 32-bit ids: 255 in both length bytes, then a zero jump and id. An empty tree
// consists of it alone, which is why UsedSize starts at 9.
const std::vector<uint8_t> kEnd9 = {255, 255, 0, 0, 0, 0, 0, 0, 0};

// A = 0, N = 1, E = 2 in the alphabet "ANE".
TEST_F(SpellTreeTest, InsertionsCutAndSplitRecordsAsTheNamesRequire) {
  SpellTree* t = Empty();
  EXPECT_EQ(t->UsedSize(), 9u);
  EXPECT_EQ(Bytes(*t), kEnd9);
  const uint32_t i1[2] = {0, 1}, i2[2] = {0, 2}, i3[2] = {0, 3};
  const char* anna = "ANNA";
  const char* anne = "ANNE";
  const char* ann = "ANN";
  // The first name fills the alphabet in order of use: A becomes 0 and N becomes 1. E gets 2 only
  // when ANNE arrives.
  ASSERT_FALSE(t->AddNames(i1, &anna, 1));
  ASSERT_FALSE(t->AddNames(i2, &anne, 1));
  // ANNE: prefix 3, one suffix letter.
  std::vector<uint8_t> want = Rec(0, {0, 1, 1, 0}, 23, 1);
  auto r2 = Rec(3, {2}, 10, 2);
  want.insert(want.end(), r2.begin(), r2.end());
  want.insert(want.end(), kEnd9.begin(), kEnd9.end());
  EXPECT_EQ(Bytes(*t), want);
  // ANN cuts ANNA after three letters; the final A moves into a record of prefix 3.
  ASSERT_FALSE(t->AddNames(i3, &ann, 1));
  // ANN takes 9 + 3 = 12 bytes and its jump also covers the two 10-byte records below it: 12 + 10
  // + 10 = 32. The split-off A keeps id 1, the id ANNA came with.
  want = Rec(0, {0, 1, 1}, 32, 3);
  for (auto r : {Rec(3, {0}, 10, 1), Rec(3, {2}, 10, 2)}) want.insert(want.end(), r.begin(), r.end());
  want.insert(want.end(), kEnd9.begin(), kEnd9.end());
  EXPECT_EQ(Bytes(*t), want);
  EXPECT_EQ(t->NbrNames(), 3u);
  EXPECT_EQ(t->MaxNameLength(), 4u);
  (void)ReadRecords(*t);
}

TEST_F(SpellTreeTest, RepeatedNamesKeepOneRecordPerIdInIdOrder) {
  SpellTree* t = Empty(64);
  // Five additions leave four records, because the second {BO, 0, 7} repeats name and id. For one
  // name the high word is compared first, so {1, 0} sorts after {0, 7}.
  const std::vector<NameId> adds = {{"BO", 0, 7}, {"BO", 0, 7}, {"BO", 1, 0}, {"BO", 0, 2}, {"B", 5, 5}};
  ASSERT_FALSE(AddAll(*t, adds, true));
  const std::vector<NameId> want = {{"B", 5, 5}, {"BO", 0, 2}, {"BO", 0, 7}, {"BO", 1, 0}};
  EXPECT_TRUE(SameNames(ReadRecords(*t), want));
  // Further ids: suffix 0 and prefix equal to the name's length.
  const uint32_t second = 13 + 1 + 13 + 1;
  // Two records of 13 + 1 = 14 bytes come first: B, then BO stored as prefix 1 plus the letter O.
  // The record at offset 28 repeats BO under its next id and therefore needs no letters.
  EXPECT_EQ(t->Prefix(second), 2);
  EXPECT_EQ(t->Suffix(second), 0);
}

TEST_F(SpellTreeTest, IdRangeFollowsTheHeaderSize) {
  // Without stored ids only "no id" fits, and 32 bits allow no high word except the one in the "no
  // id" pair. The tree must refuse anything else, since storing it would lose part of the id.
  struct Case {
    uint32_t bits, high, low;
    bool ok;
  } cases[] = {
      {0, kSpellNoId, kSpellNoId, true}, {0, 0, 1, false},          {32, 0, 1, true},
      {32, 1, 0, false},                 {32, kSpellNoId, kSpellNoId, true}, {64, 1, 0, true},
  };
  for (const Case& c : cases) {
    SpellTree* t = Empty(c.bits);
    const uint32_t id[2] = {c.high, c.low};
    const char* name = "X";
    Error e = t->AddNames(id, &name, 1);
    EXPECT_EQ(!e, c.ok) << c.bits << " " << c.high;
    if (e) {
      EXPECT_EQ(e.Kind(), VX_ERRKIND_LIMIT);
      EXPECT_STREQ(err_LastInfo().text, "Some ID exceeds the set ID range.");
    }
  }
}

// With 32-bit ids the stored 0xFFFFFFFF is "no id", whatever high word came with it.
TEST_F(SpellTreeTest, ALowWordOfAllOnesIsNoIdInThirtyTwoBitTrees) {
  SpellTree* t = Empty(32);
  // In 32 bits {0, kSpellNoId} stores the same word as "no id", so the second and third additions
  // become one record. It sorts last as the largest value and reads back with both words set.
  ASSERT_FALSE(AddAll(*t, {{"X", 0, 5}, {"X", kSpellNoId, kSpellNoId}, {"X", 0, kSpellNoId}, {"X", 0, 7}}, true));
  EXPECT_TRUE(SameNames(ReadRecords(*t), {{"X", 0, 5}, {"X", 0, 7}, {"X", kSpellNoId, kSpellNoId}}));
  SpellTree* loaded = Load(Archive(A(), *t));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(Bytes(*loaded), Bytes(*t));
}

TEST_F(SpellTreeTest, RefusalsOfNamesLeaveTheNamesBefore) {
  SpellTree* t = Empty(0);
  // 254 letters is the longest name allowed. The length bytes of a record can then never reach
  // 255, the value that marks the end record.
  std::string n254(254, 'a'), n255(255, 'a');
  const char* names[] = {"OK", "", "LATER"};
  // Names are added one by one: OK stays, the empty string stops the call, and LATER is never
  // reached.
  Error e = t->AddNames(nullptr, names, 3);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA);
  EXPECT_STREQ(err_LastInfo().text, "Input strings array contains empty string");
  EXPECT_EQ(t->NbrNames(), 1u);
  const char* longNames[] = {n254.c_str(), n255.c_str()};
  EXPECT_FALSE(t->AddNames(nullptr, longNames, 1));
  EXPECT_EQ(t->AddNames(nullptr, longNames + 1, 1).Kind(), VX_ERRKIND_LIMIT);
  EXPECT_EQ(t->NbrNames(), 2u);
  (void)ReadRecords(*t);
}

// Seeded random operations against a set of (name, id) pairs: the records
// equal the set after each one, lookups answer as the set does, and any
// insertion order gives the sorted build's bytes.
TEST_F(SpellTreeTest, RandomOperationsAgreeWithTheSetOracle) {
  // A fixed seed repeats the same draws on every run, so a failure can be reproduced.
  std::mt19937 rng(54);
  // The letters take one, two and four UTF-8 bytes. The four-byte one becomes two UTF-16 units, so
  // a name can be longer in the tree than its count of characters suggests.
  const char* letters[] = {"A", "B", "C", "\xC3\x84", "\xF0\x9D\x84\x9E", "z"};
  auto randomName = [&]() {
    std::string s;
    const int n = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) s += letters[rng() % 6];
    return s;
  };
  for (int round = 0; round < 4; ++round) {
    SpellTree* t = Empty(32);
    std::vector<NameId> added;
    for (int i = 0; i < 120; ++i) {
      // Few letters, short names and four ids make repeated names and shared prefixes frequent,
      // which is what forces records to be split and duplicates to be dropped.
      NameId n{randomName(), 0, static_cast<uint32_t>(rng() % 4)};
      if (rng() % 5 == 0) n.high = n.low = kSpellNoId;
      added.push_back(n);
      ASSERT_FALSE(AddAll(*t, {n}, true));
      // Checking after each addition pins a failure to the insertion that caused it.
      ASSERT_TRUE(SameNames(ReadRecords(*t), OracleSorted(added))) << "after " << n.name;
    }
    const std::vector<NameId> sorted = OracleSorted(added);
    // Lookups: every prefix of every name, and a few that are not.
    for (int q = 0; q < 60; ++q) {
      // The first 40 queries are cut from added names, moving past UTF-8 continuation bytes so
      // that no character is split. A cut of 0 gives the empty prefix, which begins every name.
      // The last 20 are random and often match nothing.
      std::string p = q < 40 ? added[rng() % added.size()].name : randomName();
      const std::u16string pu = U16(p);
      if (q < 40) {
        // A prefix of some letters.
        size_t cut = rng() % (p.size() + 1);
        while (cut < p.size() && (static_cast<uint8_t>(p[cut]) & 0xC0) == 0x80) ++cut;
        p = p.substr(0, cut);
      }
      const std::u16string pp = U16(p);
      uint32_t want = 0;
      std::vector<Completion> whole;
      for (const NameId& n : sorted) {
        const std::u16string nu = U16(n.name);
        // The comparison uses UTF-16 units. The size test rules out names shorter than the prefix.
        if (nu.compare(0, pp.size(), pp) == 0 && nu.size() >= pp.size()) {
          // 2 means a whole name, 1 the beginning of one, 0 neither. The maximum lets a whole name
          // win when longer names start with it as well.
          want = std::max<uint32_t>(want, nu.size() == pp.size() ? 2 : 1);
          whole.push_back({n.name, n.high, n.low, 0, 1});
        }
      }
      uint32_t got = 9;
      ASSERT_FALSE(t->IsValidName(p.c_str(), &got));
      EXPECT_EQ(got, want) << p;
      EXPECT_EQ(Complete(*t, p.c_str(), false), whole) << p;
      // Partial: one group per distinct letter after the prefix.
      std::vector<Completion> groups = Complete(*t, p.c_str(), true);
      uint32_t total = 0;
      for (const Completion& g : groups) total += g.count;
      // However the names are grouped, each must be counted once, so the counts add up to the
      // number of full completions.
      EXPECT_EQ(total, whole.size());
    }
    // Any order gives the sorted build's bytes; archive, load and merge round-trip.
    std::vector<NameId> shuffled = added;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    SpellTree* s = Empty(32);
    SpellTree* u = Empty(32);
    ASSERT_FALSE(AddAll(*s, shuffled, true));
    ASSERT_FALSE(AddAll(*u, sorted, true));
    // Letters come in a different order, so compare names, then bytes of
    // trees that share one alphabet.
    EXPECT_TRUE(SameNames(ReadRecords(*s), sorted));
    SpellTree* v = Empty(32);
    // Adding every letter as a name first fixes the alphabet order. Records store alphabet
    // indices, so without this the same names could give different bytes.
    std::vector<NameId> primer;
    for (const char* l : letters) primer.push_back({l, 0, 0});
    ASSERT_FALSE(AddAll(*v, primer, true));
    SpellTree* w = Empty(32);
    ASSERT_FALSE(AddAll(*w, primer, true));
    ASSERT_FALSE(AddAll(*v, shuffled, true));
    ASSERT_FALSE(AddAll(*w, sorted, true));
    {
      const std::vector<uint8_t> bv = Bytes(*v), bw = Bytes(*w);
      // Finds the first differing offset, which says more in a failure than two unequal vectors.
      size_t k = 0;
      while (k < bv.size() && k < bw.size() && bv[k] == bw[k]) ++k;
      EXPECT_EQ(bv.size(), bw.size());
      EXPECT_EQ(k, bv.size()) << "first difference at " << k;
      (void)ReadRecords(*v);
      (void)ReadRecords(*w);
    }
    WriteFuzzSeed("spell_tree_stream", "random" + std::to_string(round), Archive(A(), *t));
    SpellTree* loaded = Load(Archive(A(), *t));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Bytes(*loaded), Bytes(*t));
    // Merge halves into a tree: the union.
    SpellTree* half1 = Empty(32);
    SpellTree* half2 = Empty(32);
    // Additions 0 to 59 go into one tree and 40 to 119 into the other. The 20 shared ones check
    // that a merge drops duplicates.
    ASSERT_FALSE(AddAll(*half1, std::vector<NameId>(added.begin(), added.begin() + 60), true));
    ASSERT_FALSE(AddAll(*half2, std::vector<NameId>(added.begin() + 40, added.end()), true));
    ASSERT_FALSE(Merge(*half1, *half2));
    EXPECT_TRUE(SameNames(ReadRecords(*half1), sorted));
    SpellTree* fresh = Empty(32);
    ASSERT_FALSE(AddAll(*fresh, primer, true));
    SpellTree* fresh2 = Empty(32);
    ASSERT_FALSE(AddAll(*fresh2, primer, true));
    ASSERT_FALSE(AddAll(*fresh2, sorted, true));
    // The source has its own alphabet order, so the merge has to translate its letter indices into
    // those of the target. Only then can the bytes equal those of a tree built by adding the
    // names.
    ASSERT_FALSE(Merge(*fresh, *t));
    EXPECT_EQ(Bytes(*fresh), Bytes(*fresh2));
    // Merging a tree with itself changes nothing but the capacity.
    const std::vector<uint8_t> before = Bytes(*t);
    ASSERT_FALSE(Merge(*t, *t));
    EXPECT_EQ(Bytes(*t), before);
  }
}

TEST_F(SpellTreeTest, PartialCompletionsGroupByTheLetterAfterThePrefix) {
  SpellTree* t = Empty(32);
  ASSERT_FALSE(AddAll(*t, {{"ANNA", 0, 1}, {"ANNE", 0, 2}, {"ANTON", 0, 3}, {"BEN", 0, 4}}, true));
  // Behind AN the letter N leads to two names, giving the shared text ANN with a count of 2. T
  // leads to ANTON alone, which is returned as a full name with its id.
  EXPECT_EQ(Complete(*t, "AN", true),
            (std::vector<Completion>{{"ANN", kSpellNoId, kSpellNoId, 1, 2}, {"ANTON", 0, 3, 0, 1}}));
  EXPECT_EQ(Complete(*t, "AN", false),
            (std::vector<Completion>{{"ANNA", 0, 1, 0, 1}, {"ANNE", 0, 2, 0, 1}, {"ANTON", 0, 3, 0, 1}}));
  EXPECT_TRUE(Complete(*t, "AX", false).empty());
  EXPECT_TRUE(Complete(*t, "Q", false).empty());
  SpellCompletion* c = nullptr;
  uint32_t n = 5;
  // Partial groups without texts are refused: a group has no id, so nothing would tell it apart.
  // The 5 in n shows that the refusal clears the outputs.
  Error e = t->FetchStringCompletions("AN", true, false, &c, &n);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "partialName");
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(n, 0u);
  // Without texts: ids and counts only.
  ASSERT_FALSE(t->FetchStringCompletions("B", false, false, &c, &n));
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(c[0].text, nullptr);
  EXPECT_EQ(c[0].idLow, 4u);
  EXPECT_FALSE(t->ReturnStringCompletions(c));
}

TEST_F(SpellTreeTest, AnEmptyTreeAnswersNothing) {
  SpellTree* t = Empty(0);
  uint32_t v = 9;
  ASSERT_FALSE(t->IsValidName("A", &v));
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(Complete(*t, "A", false).empty());
  char* text = nullptr;
  uint32_t size = 3;
  // An empty alphabet is a success with a null text and size 0, so callers have to expect null
  // here.
  ASSERT_FALSE(t->FetchLetters(&text, &size));
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(size, 0u);
  SpellTree* loaded = Load(Archive(A(), *t), 100);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->HeaderSize(), 5u);
  // A tree that has only its 5-byte end record still gets room to grow when the load is given an
  // estimate.
  EXPECT_GE(loaded->Capacity(), 4096u);
}

TEST_F(SpellTreeTest, ConnectedTreesRefuseChangesAndDestruction) {
  SpellTree* t = Empty(0);
  ASSERT_FALSE(AddAll(*t, {{"A"}}, false));
  // Connecting freezes the tree: its spare capacity is given up, and additions, merges and
  // destruction are refused until it is disconnected. Lookups keep working meanwhile.
  ASSERT_FALSE(t->NotifyConnected());
  EXPECT_EQ(t->GetState(), kSpellTreeStateConnected);
  EXPECT_EQ(t->Capacity(), t->UsedSize());  // trimmed
  // Connections are not counted. A second connect or a second disconnect is a state error rather
  // than a nested call.
  EXPECT_EQ(t->NotifyConnected().Kind(), VX_ERRKIND_STATE);
  const char* name = "B";
  EXPECT_EQ(t->AddNames(nullptr, &name, 1).Kind(), VX_ERRKIND_STATE);
  EXPECT_EQ(Merge(*t, *t).Kind(), VX_ERRKIND_STATE);
  EXPECT_EQ(t->CanDestroy().Kind(), VX_ERRKIND_STATE);
  uint32_t v = 0;
  EXPECT_FALSE(t->IsValidName("A", &v));
  EXPECT_EQ(v, 2u);
  ASSERT_FALSE(t->NotifyDisconnected());
  EXPECT_EQ(t->NotifyDisconnected().Kind(), VX_ERRKIND_STATE);
  EXPECT_FALSE(t->CanDestroy());
}

TEST_F(SpellTreeTest, MergeRefusesOtherIdSizes) {
  SpellTree* a = Empty(0);
  SpellTree* b = Empty(32);
  ASSERT_FALSE(AddAll(*a, {{"A"}}, false));
  ASSERT_FALSE(AddAll(*b, {{"B", 0, 1}}, true));
  // A 5-byte header has no room for the ids of the other tree, so the widths must match as soon as
  // that tree holds a name.
  Error e = Merge(*a, *b);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_STREQ(err_LastInfo().text, "merging trees with different id sizes currently not supported");
  // An other tree without names changes nothing, whatever its id size.
  SpellTree* empty = Empty(32);
  const std::vector<uint8_t> before = Bytes(*a);
  EXPECT_FALSE(Merge(*a, *empty));
  EXPECT_EQ(Bytes(*a), before);
}

// Every count, length, letter, order and jump of a stored tree is checked.
TEST_F(SpellTreeTest, BadStoredTreesAreDataErrors) {
  const std::vector<uint8_t> params = ParamSection(32);
  const std::vector<uint8_t> letters = LettersSection(u"ANE");
  auto cat = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  // Stores AE and AN under the alphabet ANE. The order follows the letters, E before N, although
  // their indices are 2 and 1. AE takes 11 bytes and AN 10, so the first jump is 21.
  const std::vector<uint8_t> good = cat({Rec(0, {0, 2}, 21, 1), Rec(1, {1}, 10, 2), kEnd9});
  // The variants below are small changes to such a list, such as a jump of 11 that stops before
  // AN, or index 7 in an alphabet of three. Kind 0 means that the tree loads.
  struct Case {
    const char* what;
    std::vector<uint8_t> names;
    uint32_t kind;
  } cases[] = {
      {"good", good, 0},
      {"only the end record", kEnd9, 0},
      {"jump too short", cat({Rec(0, {0, 2}, 11, 1), Rec(1, {1}, 10, 2), kEnd9}), VX_ERRKIND_DATA},
      {"jump past the end", cat({Rec(0, {0, 2}, 0xFFFFFF, 1), Rec(1, {1}, 10, 2), kEnd9}), VX_ERRKIND_DATA},
      {"first prefix not 0", cat({Rec(1, {0, 1}, 11, 1), kEnd9}), VX_ERRKIND_DATA},
      {"prefix beyond the name before", cat({Rec(0, {0, 1}, 11, 1), Rec(3, {2}, 10, 2), kEnd9}), VX_ERRKIND_DATA},
      {"names not ascending", cat({Rec(0, {2, 1}, 11, 1), Rec(0, {0}, 10, 2), kEnd9}), VX_ERRKIND_DATA},
      {"letter outside the alphabet", cat({Rec(0, {0, 7}, 11, 1), kEnd9}), VX_ERRKIND_DATA},
      {"ids not ascending", cat({Rec(0, {0}, 10, 5), Rec(1, {}, 9, 5), kEnd9}), VX_ERRKIND_DATA},
      {"suffix past the data", cat({Rec(0, {0, 1}, 11, 1), {255, 255, 0, 0}}), VX_ERRKIND_DATA},
      {"no end record", Rec(0, {0, 1}, 11, 1), VX_ERRKIND_DATA},
      {"bytes after the end record", cat({kEnd9, {0}}), VX_ERRKIND_DATA},
      {"end record with a jump", cat({{255, 255, 1, 0, 0, 0, 0, 0, 0}}), VX_ERRKIND_DATA},
      {"empty", {}, VX_ERRKIND_DATA},
  };
  for (const Case& c : cases) {
    Error e = LoadError(TreeStream(A(), kSpellTreeBlockType, &params, &c.names, &letters));
    EXPECT_EQ(e.Kind(), c.kind) << c.what;
  }
  // The stream's own parts.
  Error e = LoadError(TreeStream(A(), 0x17AC8D78u, &params, &good, &letters));
  EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA);
  EXPECT_STREQ(err_LastInfo().text, "Invalid type of spelltree buffer.");
  // A null pointer leaves that section out of the stream, here the parameters and next the
  // letters. The name records themselves are valid in both.
  e = LoadError(TreeStream(A(), kSpellTreeBlockType, nullptr, &good, &letters));
  EXPECT_STREQ(err_LastInfo().text, "invalid spelling tree data, the parameter section is missing");
  e = LoadError(TreeStream(A(), kSpellTreeBlockType, &params, &good, nullptr));
  EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA);
  // The same three letters without their terminator, so the end of the alphabet is not marked.
  const std::vector<uint8_t> unterminated = LettersSection(u"ANE", false);
  e = LoadError(TreeStream(A(), kSpellTreeBlockType, &params, &good, &unterminated));
  EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA);
  // Stored ids are read with the stored width: 5-byte records under a 0 width.
  const std::vector<uint8_t> p0 = ParamSection(0);
  // One record of 5 + 1 = 6 bytes, so its jump is 6, followed by a 5-byte end record. Read with
  // 9-byte headers, these 11 bytes would not divide this way.
  const std::vector<uint8_t> five = {0, 1, 6, 0, 0, 0, 255, 255, 0, 0, 0};
  SpellTree* t = Load(TreeStream(A(), kSpellTreeBlockType, &p0, &five, &letters));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->NbrNames(), 1u);
}

TEST_F(SpellTreeTest, OperationsLeaveNothingBehindWhenAllocationsFail) {
  std::vector<uint8_t> stream;
  {
    SpellTree* t = Empty(32);
    ASSERT_FALSE(AddAll(*t, {{"ANNA", 0, 1}, {"ANNE", 0, 2}, {"ANTON", 0, 3}}, true));
    // Archived before the sweep with the fixture's allocator, so that building the input is not
    // among the allocations that are made to fail.
    stream = Archive(A(), *t);
  }
  // Runs creation, addition, merge, fetch and return on the allocator it is given. Each step is
  // skipped once an earlier one failed, but the cleanup is not, so the tree and the reader are
  // released wherever the failure falls.
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    SpellTree* t = nullptr;
    // An early return is possible only here, because nothing has been created yet that would need
    // freeing.
    VX_TRY(SpellTree::CreateEmpty(a, a, 10, 32, &t));
    const char* names[] = {"ANN", "BERT", "\xF0\x9D\x84\x9E"};
    const uint32_t ids[] = {0, 1, 0, 2, 0, 3};
    Error e = t->AddNames(ids, names, 3);
    BinBlockStreamReader* r = nullptr;
    if (!e) e = BinBlockStreamReader::CreateFromBuffer(a, a, stream.data(), stream.size(), 0, &r);
    if (!e) e = t->Merge(*r);
    if (r) r->DecRefCount();
    SpellCompletion* c = nullptr;
    uint32_t n = 0;
    // If all went well, ANN, ANNA and ANNE form one group and ANTON stands alone, so the fetch has
    // texts to allocate.
    if (!e) e = t->FetchStringCompletions("AN", true, true, &c, &n);
    if (!e) (void)t->ReturnStringCompletions(c);
    // The tree is deleted on success and failure alike, and the outcome of the deletion is
    // combined with e instead of replacing an earlier error.
    err_KeepFirst(e, OOC_PlacementDeleteObject(a, t));
    return e;
  });
}

}  // namespace
