/*
 * Exercises vx_InitAsr, which starts the ASR component as a child of a base component. The fixture
 * owns the base, the heap and the log; a test keeps the started component in hAsr, and teardown
 * terminates whatever that handle still holds. The tests go from the start and its argument checks
 * to the interfaces and stream types reached through the component object, then to termination and
 * failed allocations.
 */
#include <gtest/gtest.h>

#include <functional>

#include "component/asr_component.h"
#include "interfaces/icontext.h"
#include "interfaces/idynprog_factory.h"
#include "recognizer/asr_stream_info_factory.h"
#include "decoder/idynprog.h"
#include "orvex/vx_asr.h"
#include "support/test_component.h"

namespace orvex {

namespace {

uint32_t Kind(VX_ERROR e) { return vx_ErrorGetKind(e); }

class InitAsrTest : public ::testing::Test {
 protected:
  // Runs while fx is still alive, so the component goes before its base. A test that never started
  // one leaves pObj null and skips the call; a test that ends the component another way must clear
  // hAsr itself.
  void TearDown() override {
    if (hAsr.pObj != nullptr) {
      EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
    }
  }
  BaseComponentFixture fx;
  VX_OBJ hAsr{};
};

TEST_F(InitAsrTest, StartsOnTheBaseComponentWithItsVersion) {
  ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
  Component* c = vxi_HandleComponent(hAsr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetType(), VX_ASR_COMPONENT_TYPE);
  EXPECT_EQ(c->GetType(), 0x10410F68u);
  EXPECT_EQ(c->GetParent(), fx.Base());
  EXPECT_STREQ(c->BorrowVersionInfo().product, "Orvex Core 4.3.5");
  EXPECT_STREQ(c->BorrowVersionInfo().platform, "armv7le_rtos650");
  EXPECT_EQ(c->BorrowVersionInfo().reserved, 0u);
  EXPECT_STREQ(c->BorrowVersionInfo().build, "0000000");
  EXPECT_EQ(fx.log.Text(), "") << "vx_InitAsr writes no entry or exit log";
}

TEST_F(InitAsrTest, ChecksComeInOrder) {
  // A copy, so that dropping one function leaves the shared heap table intact for other calls.
  VX_HEAP_INTERFACE partial = *TestHeap::Interface();
  partial.pfrealloc = nullptr;
  // Keeps the real object pointer but pairs it with id 0, so a check of the pointer for null alone
  // would let it through.
  VX_OBJ badBase{fx.hBase.pObj, 0};
  struct Case {
    const char* what;
    VX_OBJ base;
    const VX_HEAP_INTERFACE* heap;
    VX_OBJ* out;
    const char* name;
  };
  VX_OBJ out{};
  // Rows one and three each carry two faults, and the name reported shows which check ran first.
  // Together they fix the order: heap interface, then base handle, then out handle.
  const Case cases[] = {
      {"heap without its third function, before the base handle", badBase, &partial, &out, "pHeapInterface"},
      {"no heap", fx.hBase, nullptr, &out, "pHeapInterface"},
      {"bad base handle before a null out handle", badBase, TestHeap::Interface(), nullptr, "hCBase"},
      {"null out handle", fx.hBase, TestHeap::Interface(), nullptr, "phCAsr"},
  };
  for (const Case& c : cases) {
    VX_ERROR e = vx_InitAsr(c.base, c.heap, fx.heap.Instance(), c.out);
    EXPECT_EQ(Kind(e), static_cast<uint32_t>(VX_ERRKIND_ARG)) << c.what;
    EXPECT_STREQ(err_LastInfo().text, c.name) << c.what;
  }
  // This handle is live and well formed, so only the component's type can be the reason for
  // refusal.
  VX_OBJ asrHandle = fx.StartComponent(VX_ASR_COMPONENT_TYPE);
  EXPECT_EQ(Kind(vx_InitAsr(asrHandle, TestHeap::Interface(), fx.heap.Instance(), &out)),
            static_cast<uint32_t>(VX_ERRKIND_ARG))
      << "a component of another type is no base component";
  EXPECT_STREQ(err_LastInfo().text, "hCBase");
}

TEST_F(InitAsrTest, OccupiedOutHandleIsRefusedAndItsComponentMarked) {
  ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
  // Works on a copy: hAsr stays as the reference for the final comparison and as the handle that
  // teardown terminates, which must succeed even with the component in its error state.
  VX_OBJ occupied = hAsr;
  VX_ERROR e = vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &occupied);
  EXPECT_EQ(Kind(e), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "phCAsr");
  EXPECT_TRUE(vx_ComponentIsInErrorState(hAsr));
  EXPECT_EQ(occupied.pObj, hAsr.pObj);
}

TEST_F(InitAsrTest, LendsOneDecoderFactory) {
  ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
  Component* c = vxi_HandleComponent(hAsr);
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_FALSE(c->QueryInterface(VX_IID_IDYNPROGFACTORY, &first));
  ASSERT_FALSE(c->QueryInterface(VX_IID_IDYNPROGFACTORY, &second));
  // The void pointer is cast straight to the lender type, so QueryInterface has to deliver the
  // address of exactly that interface, not just of the component.
  IDynProgFactory* f1 = static_cast<IDynProgFactoryLender*>(first)->BorrowIDynProgFactory();
  IDynProgFactory* f2 = static_cast<IDynProgFactoryLender*>(second)->BorrowIDynProgFactory();
  ASSERT_NE(f1, nullptr);
  EXPECT_EQ(f1, f2);
  EXPECT_EQ(f1->BorrowAllocator(), &c->BorrowAllocator());
  void* other = nullptr;
  EXPECT_FALSE(c->QueryInterface(VX_IID_ICOMPONENT, &other)) << "other ids go to the base component";
  EXPECT_EQ(other, static_cast<void*>(c));
}

// The component lends its decoder factory; the factory's dispatch by kind
// is tested with the recognizer.
TEST_F(InitAsrTest, LendsTheDecoderFactory) {
  ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
  void* lender = nullptr;
  ASSERT_FALSE(vxi_HandleComponent(hAsr)->QueryInterface(VX_IID_IDYNPROGFACTORY, &lender));
  IDynProgFactory* f = static_cast<IDynProgFactoryLender*>(lender)->BorrowIDynProgFactory();
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->BorrowAllocator(), nullptr);
  // A non-null dummy that is never dereferenced. It lets the null check below prove that the
  // failing call cleared the pointer.
  IContext* ctx = reinterpret_cast<IContext*>(&lender);
  // A user-word context needs a model.
  EXPECT_EQ(f->CreateUswContext(nullptr, &ctx).Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_EQ(ctx, nullptr);
}

TEST_F(InitAsrTest, KnowsExactlyTheStreamTypesOfItsTable) {
  ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
  Component* c = vxi_HandleComponent(hAsr);
  const uint32_t known[] = {0x10180010u, 0xACBF9FA7u, 0x17AC3470u, 0x3B344DFDu, 0x13497D2Eu,
                            0x15A9A6EFu, 0x18B34CF6u, 0x196C1730u, 0x35D6283Cu, 0x3506F4C8u,
                            0x35CC4CDCu, 0x3B9E822Au, 0x17AC8D77u};
  for (uint32_t t : known) EXPECT_TRUE(c->HasStreamInfoType(t)) << std::hex << t;
  // Two values sit one above a known type (0x10180011 after 0x10180010, 0x3B344DFE after
  // 0x3B344DFD), so a match by range or prefix would fail. The last is the component's own type
  // id, which is no stream type.
  const uint32_t unknown[] = {0x10180011u, 0u, 0xFFFFFFFFu, 0x3B344DFEu, 0x10410F68u};
  for (uint32_t t : unknown) EXPECT_FALSE(c->HasStreamInfoType(t)) << std::hex << t;
  EXPECT_FALSE(fx.Base()->HasStreamInfoType(0x3506F4C8u)) << "the base component knows no stream types";
}

TEST_F(InitAsrTest, TerminatingTheBaseTerminatesTheComponent) {
  ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
  uint32_t id = hAsr.compId;
  ASSERT_EQ(vx_ComponentTerminate(&fx.hBase), VX_OK);
  EXPECT_EQ(Component::Lookup(id), nullptr);
  // The component went down with its base, so the handle is cleared to keep teardown from
  // terminating it a second time.
  hAsr = vx_GetNullObj();
}

TEST(InitAsr, FailedAllocationsLeaveNothingRegistered) {
  // Each run builds its own base component and takes it down again, so one run's registrations
  // don't disturb the counts of the next.
  AllocFailureSweep([](OOCAllocator& mem) -> Error {
    VX_OBJ hBase{};
    VX_TRY(Error(vx_CreateBaseComponent(mem.Heap(), mem.HeapInstance(), nullptr, &hBase)));
    // Taken after the base exists, so the baseline already includes it and a successful start adds
    // exactly one.
    const uint32_t registered = Component::RegisteredCount();
    VX_OBJ hAsr{};
    Error e(vx_InitAsr(hBase, mem.Heap(), mem.HeapInstance(), &hAsr));
    Component* base = static_cast<Component*>(hBase.pObj);
    if (e) {
      EXPECT_TRUE(vx_ComponentIsNull(hAsr));
      EXPECT_EQ(Component::RegisteredCount(), registered) << "a failed start leaves no registration";
      EXPECT_EQ(base->FirstChild(), nullptr) << "and no child on the base component";
    } else {
      EXPECT_EQ(Component::RegisteredCount(), registered + 1);
      EXPECT_EQ(base->FirstChild(), vxi_HandleComponent(hAsr));
    }
    // Also ends the ASR component when it was started, which is why hAsr has no terminate call of
    // its own.
    EXPECT_EQ(vx_ComponentTerminate(&hBase), VX_OK);
    return e;
  });
}

}  // namespace

}  // namespace orvex
