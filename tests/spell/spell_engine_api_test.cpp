// The public spell-engine functions through handles.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "orvex/vx_asr.h"
#include "orvex/vx_spell.h"
#include "support/test_component.h"

namespace orvex {
namespace {

std::string Text() { return err_LastInfo().text; }

// Gives each test a component with one tree of three names and one engine, the tree not yet
// active. hAsr has to come first, since the tree and the engine are created from it.
class SpellEngineApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    ASSERT_EQ(vx_CreateEmptySpellTree(hAsr, 10, 32, &hTree), VX_OK) << Text();
    const char* names[] = {"ANNA", "OTTO", "EMMA"};
    // Two numbers per name, so six for three names; the second of each pair is what a result
    // reports as idLow, 2 for OTTO.
    const uint32_t ids[] = {0, 1, 0, 2, 0, 3};
    ASSERT_EQ(vx_SpellTreeAddNames(hTree, ids, names, 3), VX_OK);
    ASSERT_EQ(vx_CreateSpellEngine(hAsr, &hEng), VX_OK) << Text();
  }
  // Only hAsr is ended here: termination must succeed even with the tree and engine handles still
  // open.
  void TearDown() override { EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK); }
  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hTree{}, hEng{};
};

TEST_F(SpellEngineApiTest, SpelledLettersFindTheirName) {
  const uint32_t del[] = {100};
  ASSERT_EQ(vx_SpellEngineSetDeletionPenalties(hEng, "T", del, 1), VX_OK) << Text();
  ASSERT_EQ(vx_SpellEngineActivateTree(hEng, hTree), VX_OK) << Text();
  uint32_t valid = 9;
  ASSERT_EQ(vx_SpellEngineSetInitialLetterSeq(hEng, "O", &valid), VX_OK);
  EXPECT_EQ(valid, 1u);
  // Each alternative is a cost and a letter. After the initial O, the cheapest reading is T, O,
  // which leaves the input one T short of OTTO: 0 for T, 10 for O and 100 for the missing T give
  // 110.
  VX_SPELL_ALTERNATIVE t[] = {{0, "T"}, {200, "D"}};
  VX_SPELL_ALTERNATIVE o[] = {{10, "O"}};
  VX_SPELL_LETTER letters[] = {{2, t}, {1, o}};
  const VX_SPELL_INPUT in{2, letters};
  ASSERT_EQ(vx_SpellEngineAddLetters(hEng, &in), VX_OK) << Text();
  VX_SPELL_RESULT* r = nullptr;
  // In and out: on entry how many results are wanted, on return how many there are.
  uint32_t n = 2;
  ASSERT_EQ(vx_SpellEngineFetchResult(hEng, 0, 1, &r, &n), VX_OK) << Text();
  ASSERT_GE(n, 1u);
  EXPECT_STREQ(r[0].szName, "OTTO");
  EXPECT_EQ(r[0].idLow, 2u);
  // One T deleted (100) on top of the letters' costs.
  EXPECT_EQ(r[0].score, 110u);
  // Fetched results are given back to the engine that made them, while it is still open; null is
  // accepted too.
  EXPECT_EQ(vx_SpellEngineReturnResult(hEng, r), VX_OK);
  EXPECT_EQ(vx_SpellEngineReturnResult(hEng, nullptr), VX_OK);
  // Zero letters succeed without looking at pLetters.
  const VX_SPELL_INPUT none{0, nullptr};
  EXPECT_EQ(vx_SpellEngineAddLetters(hEng, &none), VX_OK);
  EXPECT_EQ(vx_SpellEngineReset(hEng), VX_OK);
  EXPECT_EQ(vx_SpellEngineDeactivateTree(hEng, hTree), VX_OK);
  // Closing an engine with an active tree frees the tree for changes.
  ASSERT_EQ(vx_SpellEngineActivateTree(hEng, hTree), VX_OK);
  const char* more[] = {"UDO"};
  // The refusal comes from the active tree alone: the same call with the same arguments succeeds
  // below once the engine is closed.
  EXPECT_NE(vx_SpellTreeAddNames(hTree, nullptr, more, 1), VX_OK);
  EXPECT_EQ(vx_ObjClose(&hEng), VX_OK);
  EXPECT_EQ(vx_SpellTreeAddNames(hTree, nullptr, more, 1), VX_OK) << Text();
}

// Every bad call must fail with the expected kind and leave the argument's name, spelled as a path
// for nested fields, as the error text.
TEST_F(SpellEngineApiTest, ArgumentsAreCheckedByName) {
  // Two entries, so "AB" with 2 matches and only the null pointer or the zero count is wrong,
  // while "ABC" with 2 is a length mismatch.
  const uint32_t pen[] = {1, 2};
  uint32_t valid = 0, n = 1;
  VX_SPELL_RESULT* r = nullptr;
  VX_HOBJ hNew{};
  VX_HOBJ hNull = vx_GetNullObj();
  VX_SPELL_ALTERNATIVE good[] = {{0, "A"}};
  VX_SPELL_ALTERNATIVE nullLetter[] = {{0, nullptr}};
  VX_SPELL_ALTERNATIVE twoLetters[] = {{0, "AB"}};
  VX_SPELL_LETTER noAlts[] = {{0, nullptr}};
  // The first letter is good, so the check has to go on to the second one to find the null.
  VX_SPELL_LETTER withNull[] = {{1, good}, {1, nullLetter}};
  VX_SPELL_LETTER withTwo[] = {{1, twoLetters}};
  const VX_SPELL_INPUT noLetters{1, nullptr}, in1{1, noAlts}, in2{2, withNull}, in3{1, withTwo};
  struct Case {
    const char* arg;
    uint32_t kind;
    std::function<VX_ERROR()> call;
  } cases[] = {
      {"phSpellEng", VX_ERRKIND_ARG, [&] { return vx_CreateSpellEngine(hAsr, nullptr); }},
      {"phSpellEng", VX_ERRKIND_ARG, [&] { return vx_CreateSpellEngine(hAsr, &hEng); }},
      {"hCAsr", VX_ERRKIND_ARG, [&] { return vx_CreateSpellEngine(hNull, &hNew); }},
      {"hSpellEng", VX_ERRKIND_ARG, [&] { return vx_SpellEngineReset(hTree); }},
      {"hSpellTree", VX_ERRKIND_ARG, [&] { return vx_SpellEngineActivateTree(hEng, hEng); }},
      {"hSpellTree", VX_ERRKIND_ARG, [&] { return vx_SpellEngineActivateTree(hEng, hNull); }},
      {"pPenalties", VX_ERRKIND_ARG, [&] { return vx_SpellEngineSetInsertionPenalties(hEng, "AB", nullptr, 2); }},
      {"nbrOfLetters", VX_ERRKIND_ARG, [&] { return vx_SpellEngineSetInsertionPenalties(hEng, "AB", pen, 0); }},
      {"pLetters", VX_ERRKIND_ARG, [&] { return vx_SpellEngineSetDeletionPenalties(hEng, nullptr, pen, 2); }},
      {"pLetters", VX_ERRKIND_ARG, [&] { return vx_SpellEngineSetDeletionPenalties(hEng, "ABC", pen, 2); }},
      {"pbIsValidLetterSequence", VX_ERRKIND_ARG,
       [&] { return vx_SpellEngineSetInitialLetterSeq(hEng, "A", nullptr); }},
      {"szLetterSequence", VX_ERRKIND_ARG, [&] { return vx_SpellEngineSetInitialLetterSeq(hEng, nullptr, &valid); }},
      {"pInput", VX_ERRKIND_ARG, [&] { return vx_SpellEngineAddLetters(hEng, nullptr); }},
      {"pInput->pLetters", VX_ERRKIND_ARG, [&] { return vx_SpellEngineAddLetters(hEng, &noLetters); }},
      {"pInput->pLetters->pAlternatives", VX_ERRKIND_ARG, [&] { return vx_SpellEngineAddLetters(hEng, &in1); }},
      {"pInput->pLetters->pAlternatives->pLetter", VX_ERRKIND_ARG,
       [&] { return vx_SpellEngineAddLetters(hEng, &in2); }},
      {"pInput->pLetters->pAlternatives->pLetter", VX_ERRKIND_CHARACTER,
       [&] { return vx_SpellEngineAddLetters(hEng, &in3); }},
      {"hSpelledLettersResult", VX_ERRKIND_ARG, [&] { return vx_SpellEngineAddRecogResult(hEng, hTree); }},
      {"ppSpellResult", VX_ERRKIND_ARG, [&] { return vx_SpellEngineFetchResult(hEng, 0, 1, nullptr, &n); }},
      {"pNbrOfResults", VX_ERRKIND_ARG, [&] { return vx_SpellEngineFetchResult(hEng, 0, 1, &r, nullptr); }},
      {"pNbrOfResults", VX_ERRKIND_ARG, [&] {
         // Set inside the call, not before the table, because the rows share n by reference and an
         // earlier one passes it as a valid count of 1.
         n = 0;
         return vx_SpellEngineFetchResult(hEng, 0, 1, &r, &n);
       }},
  };
  for (const Case& c : cases) {
    VX_ERROR e = c.call();
    EXPECT_EQ(vx_ErrorGetKind(e), c.kind) << c.arg;
    EXPECT_EQ(Text(), c.arg);
  }
  // The engine's own refusal comes through: partial without texts.
  ASSERT_EQ(vx_SpellEngineActivateTree(hEng, hTree), VX_OK);
  // The last row left n at 0, so it is set to 3 again; the final check then shows that the refusal
  // itself cleared it.
  n = 3;
  EXPECT_NE(vx_SpellEngineFetchResult(hEng, 1, 0, &r, &n), VX_OK);
  EXPECT_EQ(Text(), "bPartial");
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(n, 0u);
}

}  // namespace
}  // namespace orvex
