// The public context functions through handles, over the real component,
// acoustic model, decoder factory and recognizer.
#include <gtest/gtest.h>

#include "context/usw_context.h"
#include "frontend/fx_config.h"
#include "recognizer/dynprog_factory.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "support/block_bytes.h"
#include "support/fake_string_pool.h"
#include "support/faulty_in.h"
#include "support/recognizer_doubles.h"
#include "support/test_component.h"
#include "support/tiny_acmod.h"

namespace orvex {
namespace {

uint32_t Kind(VX_ERROR e) { return vx_ErrorGetKind(e); }
std::string Text() { return err_LastInfo().text; }

// Each test gets its own component and loaded model on one heap. TearDown closes the model before
// it terminates the component, and skips the close when a test has already closed the model and
// left a null handle.
class ContextApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    // With a 24-row LDA section and 12 ms frames the back end of a
    // recognizer accepts the model.
    TinyAcModBuilder builder;
    builder.frameShift = 192;
    builder.replace[kFxLdaSectionId] = TinyLdaSection();
    model = builder.Build();
    CountedIn in{{&model, model.size()}};
    ASSERT_EQ(vx_CreateAcMod(hAsr, CountedIn::Funcs(), &in, nullptr, 0, &hAcMod), VX_OK) << Text();
  }
  void TearDown() override {
    if (hAcMod.pObj != nullptr) { EXPECT_EQ(vx_ObjClose(&hAcMod), VX_OK); }
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  }
  std::vector<uint8_t> Stream(uint32_t type) {
    return BlockBytes(fx.heap.Allocator(), type, 0x20000, {});
  }
  // Opens the bytes through the plain or the string pool entry point, always with the member
  // hAcMod, so a test that wants a bad model has to swap that member. itf is passed on as it
  // stands, null included. The CountedIn keeps only a pointer, so bytes must outlive it.
  VX_ERROR Create(const std::vector<uint8_t>& bytes, CountedIn& in, VX_HOBJ* ph, bool pool = false,
                  const VX_STRINGPOOL_INTERFACE* itf = nullptr) {
    in.in.data = &bytes;
    // A limit of 0 stands for the whole stream: {nullptr, 0} gets bytes.size(), while a cut of 5
    // stays 5. A cut at byte 0 therefore can't be asked for through this helper.
    if (in.in.limit == 0) in.in.limit = bytes.size();
    if (!pool) return vx_CreateCtx(hAsr, CountedIn::Funcs(), &in, nullptr, 0, hAcMod, ph);
    return vx_CreateCtxWithStringPool(hAsr, CountedIn::Funcs(), &in, nullptr, 0, itf, &stringPool, hAcMod, ph);
  }
  bool InError() { return vx_ComponentIsInErrorState(hAsr) != 0; }

  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hAcMod{};
  std::vector<uint8_t> model;
  FakeStringPool stringPool;
};

// All three cases use the unsupported stream type, so the first two also show the order of checks:
// a filled phCtx and a wrong model handle are both reported before the stream's type is.
TEST_F(ContextApiTest, CreateCtxRefusesAndFinishesTheStreamOnce) {
  const std::vector<uint8_t> unknown = Stream(0x12345678u);
  struct Case {
    const char* name;
    const std::vector<uint8_t>* bytes;
    bool filledOut, badModel;
    uint32_t kind;
    const char* text;
  } cases[] = {
      {"filled phCtx", &unknown, true, false, VX_ERRKIND_ARG, "phCtx"},
      {"not a model", &unknown, false, true, VX_ERRKIND_ARG, "hAcMod"},
      {"not a context stream", &unknown, false, false, VX_ERRKIND_DATA, "Context type not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountedIn in{{nullptr, 0}};
    VX_HOBJ h{};
    // The out handle has to be null on entry. The model's handle serves here as any non-null
    // value.
    if (c.filledOut) h = hAcMod;
    VX_HOBJ keep = hAcMod;
    // The component handle is a live object of the wrong kind, so the refusal comes from the kind
    // of object and not from a null handle.
    if (c.badModel) hAcMod = hAsr;
    EXPECT_EQ(Kind(Create(*c.bytes, in, &h)), c.kind);
    // Must be put back before the next case and before TearDown, which would otherwise close the
    // component's handle in place of the model's.
    hAcMod = keep;
    if (c.text != nullptr) {
      EXPECT_EQ(Text(), c.text);
    }
    // Once the call is past its entry check it owns the end of the stream, and finishes it exactly
    // once even when it refuses an argument and creates nothing.
    EXPECT_EQ(in.finished, 1);
    EXPECT_TRUE(InError());
    if (!c.filledOut) {
      EXPECT_EQ(h.pObj, nullptr);
    }
  }
  // A failing entry check leaves the stream untouched.
  CountedIn in{{&unknown, unknown.size()}};
  VX_HOBJ h{};
  // A null component handle fails the entry check. No finish callback is made, so the stream is
  // still the caller's to end.
  EXPECT_NE(vx_CreateCtx(VX_HCOMPONENT{}, CountedIn::Funcs(), &in, nullptr, 0, hAcMod, &h), VX_OK);
  EXPECT_EQ(in.finished, 0);
}

TEST_F(ContextApiTest, StringPoolInterfaceNeedsAllSevenCallbacks) {
  const std::vector<uint8_t> bytes = Stream(0x35D6283Cu);
  // Run -1 passes no interface at all, and runs 0 to 6 each leave out one callback. All eight must
  // give the same error, and each must still finish the stream once.
  for (int missing = -1; missing < 7; ++missing) {
    SCOPED_TRACE(missing);
    VX_STRINGPOOL_INTERFACE itf = FakeStringPool::InterfaceWithout(missing);
    CountedIn in{{nullptr, 0}};
    VX_HOBJ h{};
    VX_ERROR e = Create(bytes, in, &h, true, missing < 0 ? nullptr : &itf);
    EXPECT_EQ(Kind(e), static_cast<uint32_t>(VX_ERRKIND_ARG));
    EXPECT_EQ(Text(), "pStringPoolInterface");
    EXPECT_EQ(in.finished, 1);
  }
  // With all seven the factory is asked: the FST context refuses a stream
  // that depends on no model.
  CountedIn in{{nullptr, 0}};
  VX_HOBJ h{};
  // A data error in place of the argument error shows that the interface was accepted and that the
  // stream itself was looked at.
  EXPECT_EQ(Kind(Create(bytes, in, &h, true, &FakeStringPool::Interface())), VX_ERRKIND_DATA);
}

TEST_F(ContextApiTest, InterruptedStreamSucceedsWithoutAHandle) {
  const std::vector<uint8_t> bytes = Stream(0x12345678u);
  // The type is one that a whole stream is refused for, yet each cut returns VX_OK: the
  // interruption wins over the type check, even with only the last byte missing. Callers must
  // therefore test the handle as well as the return code.
  for (size_t cut : {size_t{1}, size_t{5}, bytes.size() - 1}) {
    CountedIn in{{&bytes, cut}};
    in.in.error = VX_STREAM_INTERRUPTED;
    VX_HOBJ h{};
    EXPECT_EQ(Create(bytes, in, &h), VX_OK) << Text() << " cut " << cut;
    EXPECT_EQ(h.pObj, nullptr);
    EXPECT_EQ(in.finished, 1);
  }
}

TEST_F(ContextApiTest, UswContextArgumentsAndAnswers) {
  // A filled out handle and a null out pointer are refused with the same text. The handle is then
  // cleared, because the later calls need it null.
  VX_HOBJ h = hAcMod;
  EXPECT_EQ(Kind(vx_CreateUswCtx(hAsr, hAcMod, &h)), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "phUswCtx");
  EXPECT_EQ(Kind(vx_CreateUswCtx(hAsr, hAcMod, nullptr)), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "phUswCtx");
  h = VX_HOBJ{};
  EXPECT_EQ(Kind(vx_CreateUswCtx(hAsr, VX_HOBJ{}, &h)), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "hAcMod");
  EXPECT_NE(vx_CreateUswCtx(VX_HCOMPONENT{}, hAcMod, &h), VX_OK);
  ASSERT_EQ(vx_CreateUswCtx(hAsr, hAcMod, &h), VX_OK) << Text();
  EXPECT_NE(vx_ObjHasInterface(h, VX_IID_ICTXUSW), 0);
  EXPECT_NE(vx_ObjHasInterface(h, VX_IID_ICONFIG), 0);
  EXPECT_EQ(vx_ObjHasInterface(h, VX_IID_IFACTORYSETTINGS), 0);
  using Query = VX_ERROR (*)(VX_HOBJ, uint32_t*);
  const struct {
    Query f;
    const char* out;
    // True when the query checks its out pointer before the handle. With both wrong,
    // vx_CtxGetDecodingStrategy names hCtx, while the other three name their own out argument.
    bool outFirst;
  } queries[] = {{vx_CtxGetDecodingStrategy, "pDecodingStrategy", false},
                 {vx_CtxHasUserIDs, "pHasUserIDs", true},
                 {vx_CtxHasUserIDTable, "pHasUserIDTable", true},
                 {vx_CtxHasStrings, "pHasStrings", true}};
  for (const auto& q : queries) {
    SCOPED_TRACE(q.out);
    // Starts at 7 so that the expected 0 proves the query wrote its answer.
    uint32_t v = 7;
    EXPECT_EQ(q.f(h, &v), VX_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(Kind(q.f(h, nullptr)), static_cast<uint32_t>(VX_ERRKIND_ARG));
    EXPECT_EQ(Text(), q.out);
    // On a handle that is not a context the order of the checks shows.
    EXPECT_EQ(Kind(q.f(hAcMod, nullptr)), static_cast<uint32_t>(VX_ERRKIND_ARG));
    EXPECT_EQ(Text(), q.outFirst ? q.out : "hCtx");
    EXPECT_EQ(Kind(q.f(hAcMod, &v)), static_cast<uint32_t>(VX_ERRKIND_ARG));
    EXPECT_EQ(Text(), "hCtx");
  }
  EXPECT_EQ(vx_ObjClose(&h), VX_OK);
}

TEST_F(ContextApiTest, UswContextOnARealRecognizerAndModel) {
  VX_HOBJ hUsw{}, hRec{};
  ASSERT_EQ(vx_CreateUswCtx(hAsr, hAcMod, &hUsw), VX_OK) << Text();
  ASSERT_EQ(vx_CreateRec(hAsr, &hRec), VX_OK) << Text();
  OrvexObject* obj = vxi_HandleObject(hUsw);
  void* itf = nullptr;
  // QueryInterface returns an Error, which converts to false on success, hence ASSERT_FALSE.
  ASSERT_FALSE(obj->QueryInterface(VX_IID_ICONTEXT, &itf));
  IContext* ctx = static_cast<IContext*>(itf);
  EXPECT_EQ(ctx->GetDpId(), VX_DPID_USERWORD);
  uint32_t can = 0;
  EXPECT_EQ(vx_RecCanAddCtx(hRec, hUsw, &can), VX_OK);
  EXPECT_EQ(can, 1u);
  // Taken before the context is added, so that the equality after removal shows the recognizer
  // gave back every reference it took.
  const uint32_t refs = obj->GetRefCount();
  // The recognizer makes the user-word decoder for it and holds the context
  // until it is removed again.
  EXPECT_EQ(vx_RecAddCtx(hRec, hUsw), VX_OK) << Text();
  EXPECT_TRUE(ctx->IsLoaded());
  EXPECT_EQ(vx_RecRemoveCtx(hRec, hUsw), VX_OK) << Text();
  EXPECT_FALSE(ctx->IsLoaded());
  EXPECT_EQ(obj->GetRefCount(), refs);
  // The context keeps its model alive past the model's handle.
  IAcMod* am = ctx->BorrowIAcMod();
  EXPECT_EQ(vx_ObjClose(&hAcMod), VX_OK);
  ASSERT_NE(am->BorrowLangInfo(), nullptr);
  uint32_t type = 0;
  const char* dep = nullptr;
  am->BorrowDependencyInfo(&type, &dep);
  EXPECT_EQ(type, 0x10180010u);
  EXPECT_EQ(vx_ObjClose(&hRec), VX_OK);
  // The real factory makes the user-word decoder over the context's model.
  DynProgFactory* factory = nullptr;
  ASSERT_FALSE(DynProgFactory::Create(fx.heap.Allocator(), fx.heap.Allocator(), &factory));
  IDynProg* dp = nullptr;
  EXPECT_FALSE(factory->CreateDynProg(nullptr, ctx, nullptr, nullptr, nullptr, &dp)) << Text();
  ASSERT_NE(dp, nullptr);
  EXPECT_EQ(dp->BorrowContext(), ctx);
  // Teardown runs from user to used: the decoder goes first, then the factory, and last the handle
  // of the context that the decoder borrowed.
  EXPECT_FALSE(OOC_PlacementDeleteObject(fx.heap.Allocator(), dp->CastToObject()));
  OOC_DeleteRaw(fx.heap.Allocator(), factory);
  EXPECT_EQ(vx_ObjClose(&hUsw), VX_OK);
}

TEST(UswContext, ParametersAndFixedAnswers) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  FakeAcMod model(a);
  // The baseline is taken after the model is built, so the final check counts only what the
  // context itself leaves behind.
  const size_t modelBlocks = heap.LiveBlocks();
  UswContext* c = nullptr;
  ASSERT_FALSE(UswContext::Create(a, a, &model, &c));
  uint32_t v = 0;
  ASSERT_FALSE(c->GetParam(VX_USWPARAM_BACKTRACE, &v));
  EXPECT_EQ(v, 240u);
  ASSERT_FALSE(c->GetParam(VX_CTXPARAM_RESULT_TYPE, &v));
  EXPECT_EQ(v, kUswResultType);
  EXPECT_TRUE(c->IsParamValueValid(VX_CTXPARAM_RESULT_TYPE, 0x13D9D4AEu));
  // Reading and setting differ here: GetParam reports kUswResultType, yet the validity check
  // refuses that value and accepts 0x13D9D4AE.
  EXPECT_FALSE(c->IsParamValueValid(VX_CTXPARAM_RESULT_TYPE, kUswResultType));
  EXPECT_EQ(c->UpdateComputedParam(VX_CTXPARAM_TS_FX).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_STREQ(err_LastInfo().text, "Computable params are not supported for UswContext!");
  // A non-null pointer and a count of 9 are preset so that the null and 0 below prove both outputs
  // were written.
  uint32_t* ids = reinterpret_cast<uint32_t*>(1);
  uint32_t n = 9;
  EXPECT_FALSE(c->FetchAllComputableParams(&ids, &n));
  EXPECT_EQ(ids, nullptr);
  EXPECT_EQ(n, 0u);
  uint32_t hi = 1, lo = 1;
  EXPECT_FALSE(c->GetUserID(3, &hi, &lo));
  EXPECT_EQ(hi, 0u);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(c->CastToIFactorySettings(), nullptr);
  void* itf = nullptr;
  EXPECT_TRUE(c->QueryInterface(VX_IID_IFACTORYSETTINGS, &itf));
  EXPECT_FALSE(c->NotifyLoaded(nullptr));
  // The first call succeeded with a null recognizer and this one is refused, so being loaded is
  // tracked apart from whether the pointer is null.
  EXPECT_EQ(c->NotifyLoaded(nullptr).Kind(), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "hCtx : Cannot load context on 2 recognizers");
  EXPECT_FALSE(c->NotifyUnloaded(nullptr));
  c->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), modelBlocks);
  // When Create fails, VX_TRY returns before DecRefCount, so a failed Create has to free its own
  // partial work.
  EXPECT_EQ(AllocFailureSweep([&](OOCAllocator& al) -> Error {
              UswContext* u = nullptr;
              VX_TRY(UswContext::Create(al, al, &model, &u));
              u->DecRefCount();
              return kOk;
            }) != 0,
            true);
}

TEST(UswContext, TestRecognizerTakesOneUserWordContext) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  CallTrace trace;
  FakeDynProgFactory factory(&a, &trace);
  FakeDistCalc dist(&trace);
  FakeAcMod model(a);
  const size_t modelBlocks = heap.LiveBlocks();
  TestRecognizer* rec = nullptr;
  ASSERT_FALSE(TestRecognizer::Create(a, &factory, &dist, &trace, &rec));
  UswContext* first = nullptr;
  UswContext* second = nullptr;
  ASSERT_FALSE(UswContext::Create(a, a, &model, &first));
  ASSERT_FALSE(UswContext::Create(a, a, &model, &second));
  ASSERT_FALSE(rec->AddContext(first)) << err_LastInfo().text;
  EXPECT_TRUE(first->IsLoaded());
  uint32_t can = 1;
  // The query itself succeeds and answers 0, whereas AddContext on the same context fails with an
  // argument error and must leave it unloaded.
  ASSERT_FALSE(rec->CanAddContext(second, &can));
  EXPECT_EQ(can, 0u);
  EXPECT_EQ(rec->AddContext(second).Kind(), VX_ERRKIND_ARG);
  EXPECT_FALSE(second->IsLoaded());
  ASSERT_FALSE(rec->RemoveContext(first));
  EXPECT_FALSE(first->IsLoaded());
  rec->DecRefCount();
  first->DecRefCount();
  second->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), modelBlocks);
}

}  // namespace
}  // namespace orvex
