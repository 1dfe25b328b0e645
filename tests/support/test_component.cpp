/*
 * Starts components on a counting heap and checks at the end that they gave everything back. The
 * fixture creates the base first, StartComponent creates further components with it as their
 * parent, and the destructor terminates the base before it counts live blocks.
 */
#include "support/test_component.h"

#include <gtest/gtest.h>

namespace orvex {

Error TestComponent::Create(Component* parent, uint32_t typeId, TestComponent** out) {
  *out = nullptr;
  OOCAllocator mem = parent->BorrowAllocator();
  TestComponent* c = nullptr;
  VX_TRY(OOC_NewObject(mem, &c, mem.Heap(), mem.HeapInstance(), typeId));
  Error e = c->Init(parent, "Test");
  if (e) {
    OOC_DeleteRaw(mem, c);
    return e;
  }
  *out = c;
  return kOk;
}

BaseComponentFixture::BaseComponentFixture() {
  VX_LOG_OUTPUT out = log.Output();
  VX_ERROR e = vx_CreateBaseComponent(TestHeap::Interface(), heap.Instance(), &out, &hBase);
  EXPECT_EQ(e, VX_OK);
}

BaseComponentFixture::~BaseComponentFixture() {
  if (hBase.pObj != nullptr) {
    EXPECT_EQ(vx_ComponentTerminate(&hBase), VX_OK);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u) << "components leaked memory";
}

VX_OBJ BaseComponentFixture::StartComponent(uint32_t typeId) {
  TestComponent* c = nullptr;
  VX_OBJ h{};
  // If this fails, c is null and the handle returned is still the zero-initialised one.
  EXPECT_FALSE(TestComponent::Create(Base(), typeId, &c));
  if (c != nullptr) {
    EXPECT_FALSE(vxi_ComponentGetHandle(typeId, c, &h));
  }
  return h;
}

}  // namespace orvex
