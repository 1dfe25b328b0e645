/*
 * Calls the recognizer's C entry points on public handles and checks three things for each call:
 * the kind of error, the text that names the bad argument, and the effect on the object behind the
 * handle. The fixture builds a component and a recognizer for each test. Contexts come from Ctx(),
 * and TearDown releases them. The fake back end in doubles shows which acoustic model is loaded at
 * the moment.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "recognizer/rec_plus_bfx.h"
#include "orvex/vx_asr.h"
#include "support/fake_backend.h"
#include "support/recognizer_doubles.h"
#include "support/test_component.h"

namespace orvex {

namespace {

uint32_t Kind(VX_ERROR e) { return vx_ErrorGetKind(e); }

// A context behind a public handle.
class HandleContext : public OrvexObject {
 public:
  // The caller's allocator goes to the base, while the context itself is a plain member that lives
  // and dies with this object.
  explicit HandleContext(OOCAllocator* mem) : OrvexObject(mem) {}
  Error QueryInterface(uint32_t iid, void** out) override {
    // Answers with the embedded member and not with this object, so the pointer is good only as
    // long as the object lives.
    if (iid == VX_IID_ICONTEXT) {
      *out = static_cast<IContext*>(&ctx);
      return kOk;
    }
    return OrvexObject::QueryInterface(iid, out);
  }
  FakeContext ctx;
};

class RecApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before vx_CreateRec, which takes no factory argument.
    doubles.factory = &factory;
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    ASSERT_EQ(vx_ComponentEnableLogging(hAsr, 1), VX_OK);
    ASSERT_EQ(vx_CreateRec(hAsr, &hRec), VX_OK);
  }
  void TearDown() override {
    // The result is ignored because a context may never have been added, or a test may have
    // removed it already. Contexts are closed only after the recognizer, so it never holds one
    // that is gone.
    for (VX_OBJ& h : hCtx) {
      (void)vx_RecRemoveCtx(hRec, h);
    }
    EXPECT_EQ(vx_ObjClose(&hRec), VX_OK);
    for (VX_OBJ& h : hCtx) EXPECT_EQ(vx_ObjClose(&h), VX_OK);
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  }
  // A context on the given model behind a new handle.
  VX_OBJ Ctx(IAcMod* model) {
    HandleContext* c = nullptr;
    EXPECT_FALSE(OOC_NewObject(fx.heap.Allocator(), &c, &fx.heap.Allocator()));
    c->ctx.acmod = model;
    c->ctx.config.params[VX_CTXPARAM_TS_FX] = 0;
    VX_OBJ h{};
    EXPECT_FALSE(vxi_ObjAttachLoggerAndGetHandle(hAsr, c, "Ctx", &h));
    // TearDown closes this stored copy, so a test uses the returned handle without closing it.
    hCtx.push_back(h);
    return h;
  }
  bool InError() { return vx_ComponentIsInErrorState(hAsr) != 0; }

  // Members are built in this order: factory and the models take their allocator from fx, and the
  // fakes point at trace, so both must come first.
  BaseComponentFixture fx;
  CallTrace trace;
  FakeDynProgFactory factory{&fx.heap.Allocator(), &trace};
  FakeDistCalc dist{&trace};
  FakeAcMod acmod{fx.heap.Allocator()};
  FakeAcMod otherAcmod{fx.heap.Allocator()};
  RecBfxDoubles doubles{&trace, nullptr, &dist};
  VX_OBJ hAsr{}, hRec{};
  std::deque<VX_OBJ> hCtx;
};

TEST_F(RecApiTest, CreateChecksItsHandles) {
  // A copy of a live handle plays an output variable that is already in use; the create call must
  // refuse it instead of overwriting it.
  VX_OBJ h = hRec;
  EXPECT_FALSE(InError());
  EXPECT_EQ(Kind(vx_CreateRec(hAsr, &h)), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "phRec");
  EXPECT_TRUE(InError());
  EXPECT_EQ(Kind(vx_CreateRec(hAsr, nullptr)), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "phRec");
  VX_OBJ none{};
  // hRec is a valid handle of the wrong kind, so the component argument is named although the
  // output is fine.
  EXPECT_EQ(Kind(vx_CreateRec(hRec, &none)), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "hCAsr");
  // The handle names the recognizer object, which logs as "Rec".
  RecPlusBackendFX* obj = static_cast<RecPlusBackendFX*>(vxi_HandleObject(hRec));
  EXPECT_EQ(obj->BorrowRecognizer()->GetLogger(), obj->GetLogger());
  EXPECT_NE(obj->GetLogger(), nullptr);
}

TEST_F(RecApiTest, CanAddChecksItsOutputFirstAndAnswers) {
  // 7 is neither possible answer, so the 1 found below must have been written by a call.
  uint32_t can = 7;
  // Both the output and the context are bad here; the error names the output, which shows that it
  // is checked first.
  EXPECT_EQ(Kind(vx_RecCanAddCtx(hRec, VX_OBJ{}, nullptr)), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "pCanAddCtx");
  EXPECT_EQ(Kind(vx_RecCanAddCtx(hRec, VX_OBJ{}, &can)), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "hCtx");
  // The output was set to 1 before the context handle was refused, so its value means nothing
  // unless the call returns VX_OK.
  EXPECT_EQ(can, 1u);
  VX_OBJ a = Ctx(&acmod);
  can = 0;
  ASSERT_EQ(vx_RecCanAddCtx(hRec, a, &can), VX_OK);
  EXPECT_EQ(can, 1u);
}

TEST_F(RecApiTest, AddRemoveAndARefusedContext) {
  VX_OBJ a = Ctx(&acmod);
  VX_OBJ other = Ctx(&otherAcmod);
  // Cleared after the contexts are made, so the entries found below come from the add.
  fx.log.Clear();
  ASSERT_EQ(vx_RecAddCtx(hRec, a), VX_OK);
  EXPECT_TRUE(fx.log.Contains("enter vx_RecAddCtx"));
  EXPECT_TRUE(fx.log.Contains("enter vx_RecCanAddCtx")) << "the add asks the public test itself";
  RecPlusBackendFX* obj = static_cast<RecPlusBackendFX*>(vxi_HandleObject(hRec));
  EXPECT_EQ(obj->GetNbrCtx(), 1u);
  EXPECT_EQ(doubles.backend->loaded, &acmod);

  // Starts at the opposite of the expected answer, so a call that writes nothing fails the test.
  uint32_t can = 1;
  ASSERT_EQ(vx_RecCanAddCtx(hRec, other, &can), VX_OK);
  EXPECT_FALSE(InError()) << "a refusal is an answer";
  EXPECT_EQ(can, 0u) << "another acoustic model";
  // The same context that only got a 0 from the question is an argument error for the add, and
  // that does put the component in its error state.
  EXPECT_EQ(Kind(vx_RecAddCtx(hRec, other)), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "hCtx: All contexts added to the same recognizer should have same AcMod.");
  EXPECT_TRUE(InError());
  EXPECT_EQ(obj->GetNbrCtx(), 1u);

  ASSERT_EQ(vx_RecRemoveCtx(hRec, a), VX_OK);
  EXPECT_EQ(obj->GetNbrCtx(), 0u);
  // Taking off the last context also unloads the model.
  EXPECT_EQ(doubles.backend->loaded, nullptr);
  EXPECT_EQ(Kind(vx_RecRemoveCtx(hRec, VX_OBJ{})), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "hCtx");
}

TEST_F(RecApiTest, ResultsAdaptationAndConfiguration) {
  VX_OBJ hResult{};
  EXPECT_FALSE(InError());
  EXPECT_EQ(Kind(vx_RecCreateResult(hRec, &hResult)), static_cast<uint32_t>(VX_ERRKIND_STATE))
      << "no result is queued";
  EXPECT_TRUE(InError());
  VX_OBJ taken = hRec;
  // The queue is still empty, yet the answer is an argument error: the output handle is checked
  // before the state.
  EXPECT_EQ(Kind(vx_RecCreateResult(hRec, &taken)), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "phResult");

  EXPECT_EQ(Kind(vx_RecSetAdaptationResult(hRec, VX_OBJ{}, 1)), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "index");
  EXPECT_EQ(vx_RecSetAdaptationResult(hRec, VX_OBJ{}, 0), VX_OK) << "no adaptation result for this utterance";
  // A null handle is accepted at index 0, but a handle to something other than a result is not.
  EXPECT_EQ(Kind(vx_RecSetAdaptationResult(hRec, hRec, 0)), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "hNBestResult");
  EXPECT_EQ(Kind(vx_RecNoMoreResults(VX_OBJ{})), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "hRec");

  VX_OBJ a = Ctx(&acmod);
  ASSERT_EQ(vx_RecAddCtx(hRec, a), VX_OK);
  VX_OBJ hConfig{};
  EXPECT_EQ(Kind(vx_RecCreateFxConfig(hRec, nullptr)), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "phFxConfig");
  ASSERT_EQ(vx_RecCreateFxConfig(hRec, &hConfig), VX_OK);
  EXPECT_FALSE(vx_ObjIsNull(hConfig));
  // The configuration handle belongs to the caller, who closes it apart from the recognizer.
  EXPECT_EQ(vx_ObjClose(&hConfig), VX_OK);
}

}  // namespace

}  // namespace orvex
