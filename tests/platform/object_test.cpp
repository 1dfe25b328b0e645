/*
 * Checks how reference-counted objects are created, queried and destroyed, using Thing as the
 * sample object. Thing counts destructor runs through a pointer owned by the test, and TestHeap
 * counts the blocks still allocated, so a test can tell "destroyed" apart from "memory given
 * back". Most tests create a Thing with a count of one, exercise it, release the last reference
 * and then expect zero live blocks.
 */
#include <gtest/gtest.h>

#include "platform/logger.h"
#include "platform/object.h"
#include "support/capture_log.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

constexpr uint32_t kIidThing = 0x12340001u;

class IThing {
 public:
  virtual int Value() = 0;

 protected:
  // Not virtual and protected, so nobody can delete through an IThing pointer; the object's
  // lifetime stays with the OrvexObject reference count.
  ~IThing() = default;
};

class Thing : public OrvexObject, public IThing {
 public:
  Thing(OOCAllocator* mem, int* destroyed) : OrvexObject(mem), m_destroyed(destroyed) {}
  ~Thing() override { ++*m_destroyed; }
  int Value() override { return 42; }
  Error QueryInterface(uint32_t iid, void** out) override {
    // The cast to IThing must come before the conversion to void*: with two bases the IThing part
    // can lie at another address than the Thing, and the caller casts the void* straight back to
    // IThing*.
    if (iid == kIidThing) {
      *out = static_cast<IThing*>(this);
      return kOk;
    }
    return OrvexObject::QueryInterface(iid, out);
  }
  Error CanDestroy() override { return refuse ? err_GenerateErrorState(1) : kOk; }
  bool refuse = false;

 private:
  int* m_destroyed;
};

TEST(Object, RefCountDestroysAndFreesOnLastRelease) {
  TestHeap heap;
  int destroyed = 0;
  Thing* t = nullptr;
  ASSERT_FALSE(OOC_NewObject(heap.Allocator(), &t, &heap.Allocator(), &destroyed));
  EXPECT_EQ(t->GetRefCount(), 1u);
  EXPECT_EQ(t->IncRefCount(), 2u);
  {
    Ref<Thing> r = Ref<Thing>::Share(t);
    EXPECT_EQ(t->GetRefCount(), 3u);
  }
  // The count was 3 inside the block; leaving it destroyed the Ref and took one off, so this
  // release goes from 2 to 1.
  EXPECT_EQ(t->DecRefCount(), 1u);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(t->DecRefCount(), 0u);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(Object, QueryInterfaceAnswersOwnIdsAndDefers) {
  TestHeap heap;
  int destroyed = 0;
  Thing* t = nullptr;
  ASSERT_FALSE(OOC_NewObject(heap.Allocator(), &t, &heap.Allocator(), &destroyed));
  void* p = nullptr;
  ASSERT_FALSE(t->QueryInterface(kIidThing, &p));
  EXPECT_EQ(static_cast<IThing*>(p)->Value(), 42);
  ASSERT_FALSE(t->QueryInterface(VX_IID_IORVEXOBJECT, &p));
  EXPECT_EQ(p, static_cast<OrvexObject*>(t));
  Error e = t->QueryInterface(0xDEADu, &p);
  EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_NOT_SUPPORTED));
  EXPECT_EQ(p, nullptr);
  // One release is enough after two successful queries, so QueryInterface adds no reference of its
  // own.
  t->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(Object, RefusedDestructionFreesNothing) {
  TestHeap heap;
  int destroyed = 0;
  Thing* t = nullptr;
  ASSERT_FALSE(OOC_NewObject(heap.Allocator(), &t, &heap.Allocator(), &destroyed));
  t->refuse = true;
  EXPECT_EQ(OOC_PlacementDeleteObject(heap.Allocator(), t).Kind(), static_cast<uint32_t>(VX_ERRKIND_STATE));
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(heap.LiveBlocks(), 1u);
  t->refuse = false;
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), t));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(Object, CreateObjectFreesOnFailedInit) {
  int destroyed = 0;
  uint64_t points = AllocFailureSweep([&](OOCAllocator& mem) -> Error {
    Thing* t = nullptr;
    VX_TRY(OOC_CreateObject(mem, &t, [&](Thing* obj) -> Error {
      void* extra = nullptr;
      VX_TRY(mem.Malloc(16, &extra));
      mem.Free(extra);
      (void)obj;
      return kOk;
    }, &mem, &destroyed));
    t->DecRefCount();
    return kOk;
  });
  // The two points are the block for the Thing and the 16 bytes taken in the init callback.
  EXPECT_EQ(points, 2u);
}

TEST(Object, LoggerIsSharedByReference) {
  TestHeap heap;
  CaptureLog cap;
  LogSink sink;
  sink.output = cap.Output();
  EventLogger* logger = nullptr;
  ASSERT_FALSE(EventLogger::Create(heap.Allocator(), "Rec", &sink, &logger));
  int destroyed = 0;
  Thing* t = nullptr;
  ASSERT_FALSE(OOC_NewObject(heap.Allocator(), &t, &heap.Allocator(), &destroyed));
  t->SetLogger(logger);
  // Gives up the creator's reference; the one left belongs to t and goes when t is destroyed.
  logger->DecRefCount();
  EXPECT_EQ(logger->GetRefCount(), 1u);
  t->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace

}  // namespace orvex
