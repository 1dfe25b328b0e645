/*
 * Tests handles, which pair an object pointer with the id of the component that owns it, and the
 * frames that public functions run in. Two small public functions create and use a Counter, so
 * that entry checks, logging, error state and reference counting can be observed from outside.
 * Later tests follow object lifetime: closing a handle gives up its reference, objects may keep
 * others alive, and terminating a component closes the handles left open on it. Components and
 * their ids are covered last, including ids that outlive their component.
 */
#include <gtest/gtest.h>

#include "platform/handle.h"
#include "support/test_component.h"

namespace orvex {

namespace {

constexpr uint32_t kAsrLikeType = 0x10410F68u;
// A second component type, used to build a handle that the counter functions must refuse.
constexpr uint32_t kOtherType = 0x5B636C96u;
constexpr uint32_t kIidCounter = 0x71000001u;

class ICounter {
 public:
  virtual Error Add(uint32_t n, uint32_t* total) = 0;

 protected:
  // Protected and not virtual, so nobody can delete through the interface. The object's life is
  // governed by the reference count in OrvexObject.
  ~ICounter() = default;
};

class Counter : public OrvexObject, public ICounter {
 public:
  explicit Counter(OOCAllocator* mem) : OrvexObject(mem) {}
  Error Add(uint32_t n, uint32_t* total) override {
    // Zero is the switch the tests use to make an operation fail after the entry checks have
    // passed. The total is left unchanged.
    if (n == 0) return err_GenerateErrorData("nothing to add");
    m_total += n;
    *total = m_total;
    return kOk;
  }
  Error QueryInterface(uint32_t iid, void** out) override {
    // Counter has two bases, so the cast to ICounter may shift the pointer. Whoever receives the
    // void pointer must cast it back to exactly ICounter. No reference is added here, so the
    // result is good for as long as the object is.
    if (iid == kIidCounter) {
      *out = static_cast<ICounter*>(this);
      return kOk;
    }
    // Leaves other ids to the base class, which answers VX_IID_IORVEXOBJECT.
    return OrvexObject::QueryInterface(iid, out);
  }

 private:
  uint32_t m_total = 0;
};

// Test-only public functions written on the common frame.
VX_ERROR vx_CreateCounter(VX_OBJ hCAsr, VX_OBJ* phCounter) {
  return vxi_ComponentFrame(kAsrLikeType, hCAsr, "hCAsr", "vx_CreateCounter", kVxFrameDefault, [&]() -> Error {
    // Comes before the allocation, so a refused argument leaves nothing to undo. It rejects a
    // handle that is already in use as well as a null pointer.
    VX_TRY(vxi_CheckOutHandle(phCounter, "phCounter"));
    OOCAllocator& mem = vxi_HandleComponent(hCAsr)->BorrowAllocator();
    Counter* c = nullptr;
    VX_TRY(OOC_NewObject(mem, &c, &mem));
    Error e = vxi_ObjAttachLoggerAndGetHandle(hCAsr, c, "Counter", phCounter);
    // If attaching fails, the reference from creation is still ours and must be dropped or the
    // object leaks. On success it belongs to the new handle.
    if (e) c->DecRefCount();
    return e;
  });
}

VX_ERROR vx_CounterAdd(VX_OBJ hCounter, uint32_t n, uint32_t* pTotal, uint32_t flags = kVxFrameDefault) {
  return vxi_ObjFrame(kAsrLikeType, hCounter, "hCounter", "vx_CounterAdd", flags, [&]() -> Error {
    // The pointer has to be checked before the preset below writes through it. After that, a
    // failing Add leaves the caller with 0 and not an old value.
    VX_TRY(vxi_CheckNonNull(pTotal, "pTotal"));
    *pTotal = 0;
    void* itf = nullptr;
    VX_TRY(vxi_ObjQueryInterface(hCounter, kIidCounter, "hCounter", "VX_IID_ICOUNTER", &itf));
    return static_cast<ICounter*>(itf)->Add(n, pTotal);
  });
}

// Supplies a started component with one open Counter on it. Tests may close hCounter themselves.
class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vx_ComponentEnableLogging(fx.hBase, 1), VX_OK);
    hAsr = fx.StartComponent(kAsrLikeType);
    ASSERT_EQ(vx_CreateCounter(hAsr, &hCounter), VX_OK);
    // Drops what starting the component and creating the counter logged, so tests can compare the
    // log with exactly what their own call wrote.
    fx.log.Clear();
  }

 public:
  void TearDown() override {
    // A successful close empties the handle, so a test that closed it already is skipped here.
    if (hCounter.pObj != nullptr) {
      EXPECT_EQ(vx_ObjClose(&hCounter), VX_OK);
    }
  }

 public:
  // Public because the table in ArgumentErrorsNameTheArgument reaches these members from plain
  // functions that receive the fixture as a pointer.
  BaseComponentFixture fx;
  VX_OBJ hAsr{};
  VX_OBJ hCounter{};
};

TEST_F(HandleTest, SuccessfulCallLogsEntryAndExitOnTheObjectsLogger) {
  uint32_t total = 0;
  EXPECT_EQ(vx_CounterAdd(hCounter, 5, &total), VX_OK);
  EXPECT_EQ(total, 5u);
  auto lines = fx.log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The prefix is the name given when the logger was attached to the object, not the component's.
  EXPECT_EQ(lines[0], "Counter: enter vx_CounterAdd");
  EXPECT_EQ(lines[1], "Counter: exit vx_CounterAdd");
  EXPECT_FALSE(vx_ComponentIsInErrorState(hAsr));
}

TEST_F(HandleTest, FailingOperationLogsItsErrorAndSetsErrorState) {
  uint32_t total = 7;
  VX_ERROR e = vx_CounterAdd(hCounter, 0, &total);
  EXPECT_EQ(vx_ErrorGetKind(e), static_cast<uint32_t>(VX_ERRKIND_DATA));
  EXPECT_EQ(total, 0u) << "output preset after its pointer was checked";
  EXPECT_TRUE(fx.log.Contains("exit vx_CounterAdd error"));
  EXPECT_TRUE(vx_ComponentIsInErrorState(hAsr));
  EXPECT_STREQ(err_LastInfo().text, "nothing to add");
}

TEST_F(HandleTest, NoErrorStateVariantLeavesComponentAlone) {
  uint32_t total = 0;
  // A real object paired with the wrong component id fails at entry, while the zero below fails
  // inside the operation. With the flag set, neither may mark a component.
  VX_OBJ foreign{hCounter.pObj, fx.hBase.compId};
  EXPECT_NE(vx_CounterAdd(foreign, 1, &total, kVxFrameNoErrorState), VX_OK);
  EXPECT_NE(vx_CounterAdd(hCounter, 0, &total, kVxFrameNoErrorState), VX_OK);
  EXPECT_FALSE(vx_ComponentIsInErrorState(hAsr));
  EXPECT_FALSE(vx_ComponentIsInErrorState(fx.hBase));
}

TEST_F(HandleTest, HandleOfAnotherComponentTypeFailsAtEntryWithoutExitLog) {
  VX_OBJ hOther = fx.StartComponent(kOtherType);
  VX_OBJ foreign{hCounter.pObj, hOther.compId};
  uint32_t total = 0;
  VX_ERROR e = vx_CounterAdd(foreign, 1, &total);
  EXPECT_EQ(vx_ErrorGetKind(e), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "hCounter");
  EXPECT_EQ(fx.log.Text(), "");
  // The component named by the handle's id takes the error state, not the one that really owns the
  // object. The log is empty because the handle is refused before the entry line is written.
  EXPECT_TRUE(vx_ComponentIsInErrorState(hOther));
}

TEST_F(HandleTest, ArgumentErrorsNameTheArgument) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, so the fixture is passed in
    // as an argument.
    VX_ERROR (*call)(HandleTest*);
    const char* name;
  };
  const Case cases[] = {
      {"null out pointer", [](HandleTest* t) { return vx_CounterAdd(t->hCounter, 1, nullptr); }, "pTotal"},
      {"null object", [](HandleTest*) { uint32_t n; return vx_CounterAdd(vx_GetNullObj(), 1, &n); }, "hCounter"},
      {"occupied out handle", [](HandleTest* t) { VX_OBJ h = t->hCounter; return vx_CreateCounter(t->hAsr, &h); },
       "phCounter"},
      {"null out handle", [](HandleTest* t) { return vx_CreateCounter(t->hAsr, nullptr); }, "phCounter"},
      {"base component as hCAsr", [](HandleTest* t) { VX_OBJ h{}; return vx_CreateCounter(t->fx.hBase, &h); },
       "hCAsr"},
  };
  for (const Case& c : cases) {
    // Each call breaks one argument and must report that argument's own name as the error text.
    VX_ERROR e = c.call(this);
    EXPECT_EQ(vx_ErrorGetKind(e), static_cast<uint32_t>(VX_ERRKIND_ARG)) << c.what;
    EXPECT_STREQ(err_LastInfo().text, c.name) << c.what;
  }
}

TEST_F(HandleTest, AComponentHandleIsNoObjectHandle) {
  uint32_t total = 0;
  // The component has the type the function asks for, yet the call is refused because the handle
  // points to a component and not to an object on it.
  VX_ERROR e = vx_CounterAdd(hAsr, 1, &total);
  EXPECT_EQ(vx_ErrorGetKind(e), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "hCounter");
  void* itf = nullptr;
  EXPECT_EQ(vxi_ObjQueryInterface(hAsr, kIidCounter, "hCounter", "VX_IID_ICOUNTER", &itf).Kind(),
            static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_EQ(vxi_ObjCheckAndQueryInterface(hAsr, kIidCounter, "hCounter", "VX_IID_ICOUNTER", &itf).Kind(),
            static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_FALSE(vx_ObjIsValidNonNull(hAsr));
  EXPECT_FALSE(vx_ObjHasInterface(hAsr, VX_IID_IORVEXOBJECT));
  // Closes through a copy, so hAsr itself stays intact for the comparison and for the fixture.
  VX_OBJ h = hAsr;
  EXPECT_EQ(vx_ErrorGetKind(vx_ObjClose(&h)), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_EQ(h.pObj, hAsr.pObj) << "the component is left alone";
}

TEST_F(HandleTest, QueryOfAnUnansweredInterfaceIsAnArgumentError) {
  void* itf = nullptr;
  Error e = vxi_ObjQueryInterface(hCounter, 0x1234u, "hCounter", "VX_IID_NOPE", &itf);
  EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_EQ(itf, nullptr);
  // The name passed next to the id is what the log shows, so a reader sees which interface was
  // asked for.
  EXPECT_TRUE(fx.log.Contains("VX_IID_NOPE"));
  EXPECT_TRUE(vx_ObjHasInterface(hCounter, kIidCounter));
  EXPECT_TRUE(vx_ObjHasInterface(hCounter, VX_IID_IORVEXOBJECT));
  EXPECT_FALSE(vx_ObjHasInterface(hCounter, 0x1234u));
}

TEST_F(HandleTest, ExitLogFailureIsReportedWhenTheOperationSucceeded) {
  uint32_t total = 0;
  fx.log.SetFailing(true);
  // Adding 1 cannot fail by itself, so the callback error comes from the log output alone. It
  // still counts as a failure of the call and sets the error state.
  VX_ERROR e = vx_CounterAdd(hCounter, 1, &total);
  EXPECT_EQ(vx_ErrorGetKind(e), static_cast<uint32_t>(VX_ERRKIND_CALLBACK));
  EXPECT_TRUE(vx_ComponentIsInErrorState(hAsr));
}

TEST_F(HandleTest, ObjectHandleGivesItsComponentAndClosesOnce) {
  VX_OBJ hComp{};
  ASSERT_FALSE(vxi_ObjGetComponent(hCounter, &hComp));
  EXPECT_EQ(hComp.pObj, hAsr.pObj);
  EXPECT_EQ(hComp.compId, hAsr.compId);
  // Closing empties the caller's handle, which is what makes the second close below harmless.
  EXPECT_EQ(vx_ObjClose(&hCounter), VX_OK);
  EXPECT_TRUE(vx_ObjIsNull(hCounter));
  EXPECT_EQ(vx_ObjClose(&hCounter), VX_OK) << "closing an empty handle does nothing";
}

// A copy of a closed handle names nothing: every use, a second close
// included, is an argument error naming the handle, also while another
// holder keeps the object alive.
TEST_F(HandleTest, CopiesOfAClosedHandleAreRefused) {
  for (bool held : {false, true}) {
    VX_OBJ h{};
    ASSERT_EQ(vx_CreateCounter(hAsr, &h), VX_OK);
    // In the second pass an extra reference keeps the object alive past the close, so the refusals
    // cannot depend on the object being gone.
    Ref<OrvexObject> holder = held ? Ref<OrvexObject>::Share(vxi_HandleObject(h)) : Ref<OrvexObject>();
    VX_OBJ copy = h;
    ASSERT_EQ(vx_ObjClose(&h), VX_OK);
    uint32_t total = 0;
    EXPECT_EQ(vx_ErrorGetKind(vx_CounterAdd(copy, 1, &total)), static_cast<uint32_t>(VX_ERRKIND_ARG)) << held;
    EXPECT_STREQ(err_LastInfo().text, "hCounter");
    EXPECT_EQ(vx_ErrorGetKind(vx_ObjClose(&copy)), static_cast<uint32_t>(VX_ERRKIND_ARG)) << held;
    EXPECT_STREQ(err_LastInfo().text, "phObj");
    EXPECT_FALSE(vx_ObjIsValidNonNull(copy));
    EXPECT_FALSE(vx_ObjHasInterface(copy, VX_IID_IORVEXOBJECT));
    if (held) {
      // One reference is left, the holder's. Had the refused close released one too, the holder
      // would be pointing at a destroyed object.
      EXPECT_EQ(holder->GetRefCount(), 1u) << "the refused close gave back nothing";
    }
  }
}

// An object that holds another, as a recognizer holds its contexts.
class Holder : public OrvexObject {
 public:
  // Share takes a reference of its own, so the held object outlives the closing of its handle and
  // is released when this member is destroyed.
  Holder(OOCAllocator* mem, OrvexObject* held) : OrvexObject(mem), m_held(Ref<OrvexObject>::Share(held)) {}

 private:
  Ref<OrvexObject> m_held;
};

// Terminating a component closes the handles still open on it: an object
// another one holds goes with its holder, nothing is left on the heap, and
// the late closes are argument errors.
TEST(Handle, TerminateClosesTheHandlesLeftOpen) {
  BaseComponentFixture fx;
  // The fixture's base component already occupies blocks, so the test compares with this count and
  // not with zero.
  size_t before = fx.heap.LiveBlocks();
  VX_OBJ hAsr = fx.StartComponent(kAsrLikeType);
  Component* c = vxi_HandleComponent(hAsr);
  VX_OBJ hUsed{}, hUser{};
  ASSERT_EQ(vx_CreateCounter(hAsr, &hUsed), VX_OK);
  Holder* holder = nullptr;
  // The first counter now has two owners, its open handle and this holder. Termination has to
  // release both.
  ASSERT_FALSE(OOC_NewObject(c->BorrowAllocator(), &holder, &c->BorrowAllocator(), vxi_HandleObject(hUsed)));
  ASSERT_FALSE(vxi_ObjAttachLoggerAndGetHandle(hAsr, holder, "Holder", &hUser));
  VX_OBJ hClosedButHeld{};
  ASSERT_EQ(vx_CreateCounter(hAsr, &hClosedButHeld), VX_OK);
  Holder* second = nullptr;
  ASSERT_FALSE(OOC_NewObject(c->BorrowAllocator(), &second, &c->BorrowAllocator(), vxi_HandleObject(hClosedButHeld)));
  VX_OBJ hSecond{};
  ASSERT_FALSE(vxi_ObjAttachLoggerAndGetHandle(hAsr, second, "Holder", &hSecond));
  // This counter has no handle any more and lives through the second holder alone, so it can go
  // only when that holder does.
  ASSERT_EQ(vx_ObjClose(&hClosedButHeld), VX_OK);

  ASSERT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  EXPECT_EQ(fx.heap.LiveBlocks(), before) << "terminate left objects behind";
  // Termination empties hAsr but cannot reach these variables, which still carry the old pointer
  // and id. Closing them must be refused.
  for (VX_OBJ* h : {&hUsed, &hUser, &hSecond}) {
    EXPECT_EQ(vx_ErrorGetKind(vx_ObjClose(h)), static_cast<uint32_t>(VX_ERRKIND_ARG));
    EXPECT_STREQ(err_LastInfo().text, "phObj");
  }
  uint32_t total = 0;
  EXPECT_EQ(vx_ErrorGetKind(vx_CounterAdd(hUsed, 1, &total)), static_cast<uint32_t>(VX_ERRKIND_ARG));
}

// An object whose termination is asked for and undone: it refuses to be
// terminated while told to, and refuses destruction while it holds another
// object, which it lets go of when the termination releases it.
class Terminable : public OrvexObject {
 public:
  Terminable(OOCAllocator* mem, OrvexObject* held) : OrvexObject(mem), m_held(Ref<OrvexObject>::Share(held)) {}
  // The state ids, 2 here and 1 in CanTerminate, tell a test which of the two checks refused.
  Error CanDestroy() override { return m_held ? err_GenerateErrorState(2) : kOk; }
  Error CanTerminate() override { return refuse ? err_GenerateErrorState(1) : kOk; }
  // Once the reference is gone, CanDestroy answers with success, so the handle can be closed
  // during termination.
  void ReleaseForTermination() override { m_held.Reset(); }
  bool refuse = false;

 private:
  Ref<OrvexObject> m_held;
};

// Termination asks each object that only the application's handles hold
// (not one another object holds too), then lets every object release what
// would refuse its destruction before the handles are closed.
TEST(Handle, TerminationAsksOnlyObjectsTheHandlesAloneHoldAndReleasesThemFirst) {
  for (bool alsoHeld : {false, true}) {
    SCOPED_TRACE(alsoHeld ? "held by another object too" : "held by its handle alone");
    BaseComponentFixture fx;
    const size_t before = fx.heap.LiveBlocks();
    VX_OBJ hAsr = fx.StartComponent(kAsrLikeType);
    Component* c = vxi_HandleComponent(hAsr);
    VX_OBJ hUsed{}, hObj{}, hHolder{};
    ASSERT_EQ(vx_CreateCounter(hAsr, &hUsed), VX_OK);
    Terminable* obj = nullptr;
    ASSERT_FALSE(OOC_NewObject(c->BorrowAllocator(), &obj, &c->BorrowAllocator(), vxi_HandleObject(hUsed)));
    ASSERT_FALSE(vxi_ObjAttachLoggerAndGetHandle(hAsr, obj, "Terminable", &hObj));
    ASSERT_EQ(vx_ObjClose(&hUsed), VX_OK) << "the object still holds it";
    // Refused by CanDestroy, because the object holds the counter. The handle stays open and the
    // object stays usable.
    EXPECT_EQ(vx_ErrorGetKind(vx_ObjClose(&hObj)), static_cast<uint32_t>(VX_ERRKIND_STATE));
    EXPECT_STRNE(err_LastInfo().text, "") << "a refused close says why";
    if (alsoHeld) {
      Holder* holder = nullptr;
      // Gives obj a second owner besides its handle, which takes it out of the group that
      // termination asks.
      ASSERT_FALSE(OOC_NewObject(c->BorrowAllocator(), &holder, &c->BorrowAllocator(), obj));
      ASSERT_FALSE(vxi_ObjAttachLoggerAndGetHandle(hAsr, holder, "Holder", &hHolder));
    }
    // Set in both passes, but cleared again only when the handle is the sole owner. In the other
    // pass it stays true, so termination succeeds there only if obj is not asked.
    obj->refuse = true;
    if (!alsoHeld) {
      EXPECT_EQ(vx_ErrorGetKind(vx_ComponentTerminate(&hAsr)), static_cast<uint32_t>(VX_ERRKIND_STATE));
      // State 1 shows that the refusal came from CanTerminate and not from CanDestroy.
      EXPECT_EQ(err_LastInfo().stateId, 1u);
      EXPECT_STRNE(err_LastInfo().text, "");
      EXPECT_TRUE(vx_ObjIsValidNonNull(hObj)) << "a refused termination changes nothing";
      obj->refuse = false;
    }
    ASSERT_EQ(vx_ComponentTerminate(&hAsr), VX_OK) << err_LastInfo().text;
    EXPECT_EQ(fx.heap.LiveBlocks(), before);
  }
}

TEST(Handle, NullHandlesAndStaleComponentIds) {
  VX_OBJ n = vx_GetNullObj();
  EXPECT_TRUE(vx_ObjIsNull(n));
  EXPECT_TRUE(vx_ComponentIsNull(n));
  EXPECT_FALSE(vx_ObjIsValidNonNull(n));
  uint32_t staleId = 0;
  {
    BaseComponentFixture fx;
    // Kept beyond the fixture's scope, so the id outlives the component it named.
    staleId = fx.hBase.compId;
    EXPECT_FALSE(vxi_ComponentCheckValidNonNull(fx.hBase, "hCBase", VX_BASE_COMPONENT_TYPE));
  }
  BaseComponentFixture again;  // reuses the slot with a new generation
  // A live component pointer with the earlier id. The check has to compare ids, since the pointer
  // alone would pass.
  VX_OBJ stale{again.hBase.pObj, staleId};
  EXPECT_NE(vxi_ComponentCheckValidNonNull(stale, "hCBase", VX_BASE_COMPONENT_TYPE).code, 0u);
}

TEST(Handle, BaseComponentNeedsACompleteHeap) {
  TestHeap heap;
  // A copy, so removing one function does not affect the interface that other tests use.
  VX_HEAP_INTERFACE partial = *TestHeap::Interface();
  partial.pfrealloc = nullptr;
  VX_OBJ h{};
  VX_ERROR e = vx_CreateBaseComponent(&partial, heap.Instance(), nullptr, &h);
  EXPECT_EQ(vx_ErrorGetKind(e), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "pHeapInterface");
  EXPECT_EQ(vx_CreateBaseComponent(nullptr, heap.Instance(), nullptr, &h), err_MakeCode(VX_ERRKIND_ARG).code);
  // The interface is checked before anything is allocated from it.
  EXPECT_EQ(heap.TotalAllocations(), 0u);
}

TEST(Handle, ComponentsTerminateChildrenFirstAndLeakNothing) {
  AllocFailureSweep([](OOCAllocator& mem) -> Error {
    VX_OBJ hBase{};
    // The public function returns a plain code, which is wrapped in Error so that VX_TRY can test
    // it. If this fails there is no base component to terminate.
    VX_TRY(Error(vx_CreateBaseComponent(mem.Heap(), mem.HeapInstance(), nullptr, &hBase)));
    TestComponent* child = nullptr;
    Error e = TestComponent::Create(static_cast<Component*>(hBase.pObj), kAsrLikeType, &child);
    // Runs whether or not the child was created. The child is not terminated separately, because
    // ending the base takes it along.
    EXPECT_EQ(vx_ComponentTerminate(&hBase), VX_OK);
    return e;
  });
}

}  // namespace

}  // namespace orvex
