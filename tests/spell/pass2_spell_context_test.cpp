/*
 * Checks that a second-pass spelling context lends out exactly what it was made from and refuses
 * access to parameters. The fixture builds a first-pass context from two letters, and each test
 * passes its lexical-tree and word-pair contexts to Pass2SpellContext::Create. Ownership is
 * followed through reference counts, which rise by one at creation and fall back when the context
 * is dropped. Parameter calls fail with a fixed kind and text, while queries answer false or give
 * an empty list.
 */
#include <gtest/gtest.h>

#include <functional>

#include "acmod/acmod_test_util.h"
#include "context/context_params.h"
#include "context_tree/tree_context_util.h"
#include "spell/pass1_spell_context.h"
#include "spell/pass2_spell_context.h"

namespace orvex {
namespace {

// Holds the first-pass context whose inner contexts the tests borrow. It is allocated from the
// heap inside m, so TearDown drops it before the members are destroyed.
class Pass2SpellContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OOCAllocator& a = m.heap.Allocator();
    uint32_t status[3];
    ASSERT_FALSE(Pass1SpellContext::CreateFromLetters(a, a, m.model, letters.terms.data(), letters.Count(), status,
                                                      &first));
  }
  void TearDown() override { first->DecRefCount(); }
  LoadedAcMod m;
  Terms letters{{{{8, {1}}}, {{8, {2}}}}, {"A", "B"}, {1, 2}};
  Pass1SpellContext* first = nullptr;
};

TEST_F(Pass2SpellContextTest, LendsWhatTheSecondPassNeeds) {
  OOCAllocator& a = m.heap.Allocator();
  IContext* lex = first->BorrowLexTreeContext();
  IContext* wp = first->BorrowWordPairContext();
  // Both counts are read before Create, so the checks below test the change and not an absolute
  // number of holders.
  const uint32_t lexRefs = first->BorrowLexTree()->GetRefCount(), wpRefs = first->BorrowWordPair()->GetRefCount();
  Pass2SpellContext* c = nullptr;
  ASSERT_FALSE(Pass2SpellContext::Create(a, a, lex, wp, 8000, -120, &c));
  EXPECT_EQ(first->BorrowLexTree()->GetRefCount(), lexRefs + 1);
  EXPECT_EQ(first->BorrowWordPair()->GetRefCount(), wpRefs + 1);
  EXPECT_EQ(c->GetDpId(), VX_DPID_PASS2SPELL);
  void* itf = nullptr;
  ASSERT_FALSE(c->QueryInterface(VX_DPID_PASS2SPELL, &itf));
  ICtxPass2Spell& p = *static_cast<ICtxPass2Spell*>(itf);
  EXPECT_EQ(itf, c->GetDpInterface());
  EXPECT_EQ(p.BorrowLexTreeContext(), lex);
  EXPECT_EQ(p.BorrowWordPairContext(), wp);
  EXPECT_EQ(p.GetConfidence(), 8000u);
  EXPECT_EQ(p.GetScore(), -120);
  // The model is the lexical-tree context's, though made without one.
  EXPECT_EQ(c->BorrowIAcMod(), static_cast<IAcMod*>(m.model));
  SpellLetterPosition* pos = nullptr;
  // Starts at 7 so that the 0 expected below must have been written by BorrowLetters.
  int32_t n = 7;
  p.BorrowLetters(&pos, &n);
  EXPECT_EQ(pos, nullptr);
  EXPECT_EQ(n, 0);
  // Positions handed over are freed with the context.
  SpellTimeSegment segs[] = {{0, 10, 0}, {5, 12, 1}, {20, 30, 0}};
  SpellLetterPosition* made = nullptr;
  uint32_t count = 0;
  // Segments 0-10 and 5-12 overlap while 20-30 stands apart, so positions and segments need not
  // match one to one; the test relies on count instead.
  ASSERT_FALSE(SpellGroupPositions(a, segs, 3, &made, &count));
  // The context takes over the array here, so the test must not free made; BorrowLetters then
  // lends that same pointer, not a copy.
  c->SetLetters(made, static_cast<int32_t>(count));
  p.BorrowLetters(&pos, &n);
  EXPECT_EQ(pos, made);
  EXPECT_EQ(n, static_cast<int32_t>(count));
  // Drops the test's only reference, so c, p and pos must not be used afterwards; only the
  // first-pass counts are still looked at.
  c->DecRefCount();
  EXPECT_EQ(first->BorrowLexTree()->GetRefCount(), lexRefs);
  EXPECT_EQ(first->BorrowWordPair()->GetRefCount(), wpRefs);
}

TEST_F(Pass2SpellContextTest, HasNoParameters) {
  OOCAllocator& a = m.heap.Allocator();
  Pass2SpellContext* c = nullptr;
  ASSERT_FALSE(Pass2SpellContext::Create(a, a, first->BorrowLexTreeContext(), first->BorrowWordPairContext(), 0, 0,
                                         &c));
  uint32_t v = 0;
  // Each row pairs a call with its exact error text. The lambdas capture c and v by reference, so
  // they must run before c is released.
  struct Case {
    const char* what;
    std::function<Error()> call;
    const char* text;
  } cases[] = {
      {"GetParam", [&] { return c->GetParam(VX_CTXPARAM_ACCURACY, &v); },
       "This type of context doesn't support Set/GetParam."},
      {"SetParam", [&] { return c->SetParam(VX_CTXPARAM_TS, 1); }, "This type of context doesn't support Set/GetParam."},
      {"GetFactorySetting", [&] { return c->GetFactorySetting(1, &v); },
       "This type of context doesn't support Set/GetParam."},
      {"GetFactoryParam", [&] { return c->GetFactoryParam(1, &v); },
       "This type of context doesn't support Set/GetParam."},
      {"SetFactoryParam", [&] { return c->SetFactoryParam(1, 1); },
       "This type of context doesn't support Set/GetParam."},
      {"ResetParamToFactorySetting", [&] { return c->ResetParamToFactorySetting(1); },
       "This type of context doesn't support this function."},
      {"ResetAllParamsToFactorySetting", [&] { return c->ResetAllParamsToFactorySetting(); },
       "This type of context doesn't support this function."},
      {"UpdateComputedParam", [&] { return c->UpdateComputedParam(VX_CTXPARAM_ACCURACY); },
       "This type of context doesn't support this function."},
      {"UpdateAllComputedParams", [&] { return c->UpdateAllComputedParams(); },
       "This type of context doesn't support this function."},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.call().Kind(), VX_ERRKIND_NOT_SUPPORTED) << k.what;
    EXPECT_STREQ(err_LastInfo().text, k.text) << k.what;
  }
  EXPECT_FALSE(c->HasParam(VX_CTXPARAM_ACCURACY));
  EXPECT_FALSE(c->IsParamValueValid(VX_CTXPARAM_ACCURACY, 1));
  EXPECT_FALSE(c->IsComputedParam(VX_CTXPARAM_ACCURACY));
  EXPECT_FALSE(c->HasFactoryParam(VX_CTXPARAM_ACCURACY));
  EXPECT_FALSE(c->IsFactoryParamValueValid(VX_CTXPARAM_ACCURACY, 1));
  // With v preset to 9, an unchanged 9 shows that Compute wrote nothing.
  v = 9;
  EXPECT_FALSE(c->Compute(VX_CTXPARAM_ACCURACY, &v));
  EXPECT_EQ(v, 9u);
  uint32_t* ids = nullptr;
  uint32_t n = 5;
  ASSERT_FALSE(c->FetchSupportedParams(&ids, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(c->ReturnSupportedParams(ids));
  c->DecRefCount();
}

}  // namespace
}  // namespace orvex
