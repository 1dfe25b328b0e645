// The public spell-tree functions through handles.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "orvex/vx_asr.h"
#include "orvex/vx_spell.h"
#include "platform/handle.h"
#include "spell_kit.h"
#include "support/faulty_in.h"
#include "support/test_component.h"

namespace orvex {
namespace {

// Copies the text of the last recorded error. The argument test compares it with the refused
// argument's name, so it has to be read before another call records a newer error.
std::string Text() { return err_LastInfo().text; }

// Gives each test a component and an empty tree with 32-bit ids. The tree is created from the
// component, so TearDown closes the tree first and terminates the component after it.
class SpellTreeApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    ASSERT_EQ(vx_CreateEmptySpellTree(hAsr, 10, 32, &hTree), VX_OK) << Text();
  }
  void TearDown() override {
    // gtest runs TearDown even when an assertion in SetUp failed, and then hTree may still be the
    // null handle it was initialised to.
    if (hTree.pObj) {
      EXPECT_EQ(vx_ObjClose(&hTree), VX_OK);
    }
    // The first test leaves the component in its error state, and termination must return VX_OK
    // all the same.
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  }
  // Reaches the engine object behind a handle. The cast is unchecked, so the handle must belong to
  // a spell tree.
  SpellTree* Tree(VX_HOBJ h) { return static_cast<SpellTree*>(vxi_HandleObject(h)); }
  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hTree{};
};

TEST_F(SpellTreeApiTest, NamesGoInAndComeOutThroughHandles) {
  const char* names[] = {"ANNA", "ANNE", "ANTON"};
  // Ids are pairs of words, high then low: ANTON gets {0, 3}, read back below as idHigh 0 and
  // idLow 3.
  const uint32_t ids[] = {0, 1, 0, 2, 0, 3};
  ASSERT_EQ(vx_SpellTreeAddNames(hTree, ids, names, 3), VX_OK);
  char* letters = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(vx_SpellTreeFetchLetters(hTree, &letters, &size), VX_OK);
  // The alphabet keeps the order of first use: ANNA brings A and N, ANNE adds E, ANTON adds T and
  // O. The size leaves out the terminator.
  EXPECT_STREQ(letters, "ANETO");
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(vx_SpellTreeReturnLetters(hTree, letters), VX_OK);
  VX_SPELLTREE_COMPLETION* c = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(vx_SpellTreeFetchStringCompletions(hTree, "AN", 1, 1, &c, &n), VX_OK);
  ASSERT_EQ(n, 2u);
  // ANNA and ANNE share the next letter N and fold into one partial entry that counts 2. ANTON is
  // alone behind T, so it comes back whole with its own id.
  EXPECT_STREQ(c[0].szName, "ANN");
  EXPECT_EQ(c[0].bPartial, 1u);
  EXPECT_EQ(c[0].nbrNames, 2u);
  EXPECT_STREQ(c[1].szName, "ANTON");
  EXPECT_EQ(c[1].idLow, 3u);
  EXPECT_EQ(c[1].idHigh, 0u);
  EXPECT_EQ(vx_SpellTreeReturnStringCompletions(hTree, c), VX_OK);
  // Null is accepted here, while vx_SpellTreeReturnLetters refuses it, as the argument test shows.
  EXPECT_EQ(vx_SpellTreeReturnStringCompletions(hTree, nullptr), VX_OK);
  // 9 is none of the three answers, so a call that wrote nothing would be noticed.
  uint32_t valid = 9;
  ASSERT_EQ(vx_SpellTreeIsValidName(hTree, "ANN", &valid), VX_OK);
  EXPECT_EQ(valid, VX_SPELLTREE_NAME_BEGINNING);
  ASSERT_EQ(vx_SpellTreeIsValidName(hTree, "ANNE", &valid), VX_OK);
  EXPECT_EQ(valid, VX_SPELLTREE_NAME_WHOLE);
  ASSERT_EQ(vx_SpellTreeIsValidName(hTree, "B", &valid), VX_OK);
  EXPECT_EQ(valid, VX_SPELLTREE_NAME_NONE);

  // Stored through the tree's IArchivable and read back through a handle.
  void* itf = nullptr;
  ASSERT_EQ(vxi_ObjQueryInterface(hTree, VX_IID_IARCHIVABLE, "hSpellTree", "VX_IID_IARCHIVABLE", &itf), kOk);
  std::vector<uint8_t> bytes = Archive(fx.heap.Allocator(), *Tree(hTree));
  CountedIn in{{&bytes, bytes.size()}};
  VX_HOBJ hLoaded{};
  ASSERT_EQ(vx_CreateSpellTree(hAsr, 0, CountedIn::Funcs(), &in, nullptr, 0, &hLoaded), VX_OK) << Text();
  EXPECT_EQ(in.finished, 1);
  ASSERT_EQ(vx_SpellTreeIsValidName(hLoaded, "ANTON", &valid), VX_OK);
  EXPECT_EQ(valid, VX_SPELLTREE_NAME_WHOLE);
  EXPECT_EQ(vx_ObjClose(&hLoaded), VX_OK);
  // A bad stream: a data error, the stream finished once, the component in error.
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 20);
  CountedIn bad{{&cut, cut.size()}};
  EXPECT_NE(vx_CreateSpellTree(hAsr, 0, CountedIn::Funcs(), &bad, nullptr, 0, &hLoaded), VX_OK);
  EXPECT_EQ(bad.finished, 1);
  EXPECT_TRUE(vx_ObjIsNull(hLoaded));
  EXPECT_NE(vx_ComponentIsInErrorState(hAsr), 0);
}

TEST_F(SpellTreeApiTest, ArgumentsAreCheckedByName) {
  const char* good[] = {"A"};
  const char* withNull[] = {"A", nullptr};
  const char* badUtf8[] = {"\xC3"};
  char* letters = nullptr;
  uint32_t size = 0, n = 0, valid = 0;
  VX_SPELLTREE_COMPLETION* c = nullptr;
  VX_HOBJ hNew{};
  VX_HOBJ hNull = vx_GetNullObj();
  struct Case {
    const char* arg;
    // The lambdas capture by reference, so a call sees the values that c and n hold when it runs,
    // including those the loop resets.
    std::function<VX_ERROR()> call;
  } cases[] = {
      {"estimatedNbrNames", [&] { return vx_CreateEmptySpellTree(hAsr, 0, 0, &hNew); }},
      {"phSpellTree", [&] { return vx_CreateEmptySpellTree(hAsr, 1, 0, nullptr); }},
      {"phSpellTree", [&] { return vx_CreateEmptySpellTree(hAsr, 1, 0, &hTree); }},
      {"hCAsr", [&] { return vx_CreateEmptySpellTree(hNull, 1, 0, &hNew); }},
      {"hSpellTree", [&] { return vx_SpellTreeAddNames(hNull, nullptr, good, 1); }},
      {"hSpellTree", [&] { return vx_SpellTreeAddNames(hAsr, nullptr, good, 1); }},
      {"pszNames", [&] { return vx_SpellTreeAddNames(hTree, nullptr, nullptr, 1); }},
      {"nbrNames", [&] { return vx_SpellTreeAddNames(hTree, nullptr, good, 0); }},
      {"pszNames[i]", [&] { return vx_SpellTreeAddNames(hTree, nullptr, withNull, 2); }},
      {"pszNames[i]", [&] { return vx_SpellTreeAddNames(hTree, nullptr, badUtf8, 1); }},
      {"ppLetters", [&] { return vx_SpellTreeFetchLetters(hTree, nullptr, &size); }},
      {"pSize", [&] { return vx_SpellTreeFetchLetters(hTree, &letters, nullptr); }},
      {"pLetters", [&] { return vx_SpellTreeReturnLetters(hTree, nullptr); }},
      {"ppNames", [&] { return vx_SpellTreeFetchStringCompletions(hTree, "A", 0, 1, nullptr, &n); }},
      {"pNumberOfNames", [&] { return vx_SpellTreeFetchStringCompletions(hTree, "A", 0, 1, &c, nullptr); }},
      {"szLetterSeq", [&] { return vx_SpellTreeFetchStringCompletions(hTree, nullptr, 0, 1, &c, &n); }},
      {"szLetterSeq", [&] { return vx_SpellTreeFetchStringCompletions(hTree, "\xFF", 0, 1, &c, &n); }},
      {"partialName", [&] { return vx_SpellTreeFetchStringCompletions(hTree, "A", 1, 0, &c, &n); }},
      {"szLetterSeq", [&] { return vx_SpellTreeIsValidName(hTree, nullptr, &valid); }},
      {"pIsValidName", [&] { return vx_SpellTreeIsValidName(hTree, "A", nullptr); }},
  };
  for (const Case& k : cases) {
    // A non-null pointer and a count of 7 stand in for stale output. The pointer is only ever
    // compared with null, not followed.
    c = reinterpret_cast<VX_SPELLTREE_COMPLETION*>(&n);
    n = 7;
    EXPECT_NE(k.call(), VX_OK) << k.arg;
    EXPECT_EQ(Text(), k.arg);
  }
  // Nothing was added by the refused calls, and a failing fetch leaves null and 0.
  uint32_t v = 9;
  // "A" came first in the refused list {"A", nullptr}. Its absence shows that this layer checks
  // the whole list before adding, unlike SpellTree::AddNames, which keeps the names before a bad
  // one.
  ASSERT_EQ(vx_SpellTreeIsValidName(hTree, "A", &v), VX_OK);
  EXPECT_EQ(v, 0u);
  c = reinterpret_cast<VX_SPELLTREE_COMPLETION*>(&n);
  n = 7;
  EXPECT_NE(vx_SpellTreeFetchStringCompletions(hTree, "A", 1, 0, &c, &n), VX_OK);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(n, 0u);
}

}  // namespace
}  // namespace orvex
