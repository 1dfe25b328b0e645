// vx_CbMatcherCtxSetCallbacks: its argument checks, and callbacks replaced
// on a matcher context loaded through vx_CreateCtx.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "platform/handle.h"
#include "secondpass/matcher/cb_matcher_context.h"
#include "support/faulty_in.h"
#include "support/fst_grammar_stream.h"
#include "support/test_component.h"
#include "support/test_heap.h"
#include "context_icf/matcher_ctx_handles.h"

namespace orvex {
namespace {

// Feeds the setter a table of bad calls, each expected to give an argument error whose text names
// the offending parameter, then installs a valid table twice on one context. The callbacks are
// inert stubs that only need to be non-null, because the test never starts a matcher build. The
// fixture opens the handles before the test and closes them after it.
std::string Text() { return err_LastInfo().text; }

int Give(void*, VX_HOBJ, VX_HOBJ) { return 0; }
int Borrow(void*, const VX_CBMATCHER_ITEM**, uint32_t* n) {
  *n = 0;
  return 0;
}
int Advance(void*, uint32_t* a, uint32_t) {
  *a = 1;
  return 0;
}
int Finished(void*) { return 0; }
int HasNext(void*, uint32_t* h) {
  *h = 0;
  return 0;
}
int Next(void*) { return 0; }

class CbMatcherApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handles.Open(fx);
    hAsr = handles.hAsr;
    hAcMod = handles.hAcMod;
    hCtx = handles.hCtx;
  }
  void TearDown() override { handles.Close(); }
  BaseComponentFixture fx;
  MatcherCtxHandles handles;
  VX_OBJ hAsr{}, hAcMod{}, hCtx{};
};

TEST_F(CbMatcherApiTest, ChecksItsArgumentsAndReplacesCallbacks) {
  const VX_CBMATCHERCTX_INTERFACE full{Give, Borrow, Advance, Finished, HasNext, Next};
  int inst = 0;
  struct Case {
    const char* name;
    VX_CBMATCHERCTX_INTERFACE table;
    // Makes the call pass a null table pointer, which the table member, held by value, cannot
    // express.
    bool nullTable;
    void* inst;
    const char* argument;
  };
  std::vector<Case> cases = {{"no table", full, true, &inst, "pCbMatcherCtxInterface"},
                             {"no instance", full, false, nullptr, "pInst"}};
  // Each member left out in turn.
  for (int k = 0; k < 6; ++k) {
    // Each round starts from a fresh copy, so exactly one member is null: k = 2 clears pfadvance
    // and leaves the other five set. A member added to the interface needs a line here and a
    // higher loop bound.
    VX_CBMATCHERCTX_INTERFACE t = full;
    if (k == 0) t.pfgiveresults = nullptr;
    if (k == 1) t.pfborrowmatcherresult = nullptr;
    if (k == 2) t.pfadvance = nullptr;
    if (k == 3) t.pffinished = nullptr;
    if (k == 4) t.pfhasnextresult = nullptr;
    if (k == 5) t.pfnextresult = nullptr;
    cases.push_back({"a member missing", t, false, &inst, "pCbMatcherCtxInterface"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vx_ErrorGetKind(vx_CbMatcherCtxSetCallbacks(hCtx, c.nullTable ? nullptr : &c.table, c.inst)),
              uint32_t(VX_ERRKIND_ARG));
    EXPECT_NE(Text().find(c.argument), std::string::npos) << Text();
  }
  // A handle that is no matcher context.
  EXPECT_EQ(vx_ErrorGetKind(vx_CbMatcherCtxSetCallbacks(hAcMod, &full, &inst)), uint32_t(VX_ERRKIND_ARG));
  // The table and instance are valid here, so only the handle can be the reason for the error.
  EXPECT_NE(Text().find("hCbMatcherCtx"), std::string::npos) << Text();
  // Installed twice: the first adapter is freed (the heap checks at the end).
  EXPECT_EQ(vx_CbMatcherCtxSetCallbacks(hCtx, &full, &inst), VX_OK) << Text();
  EXPECT_EQ(vx_CbMatcherCtxSetCallbacks(hCtx, &full, &inst), VX_OK) << Text();
}

}  // namespace
}  // namespace orvex
