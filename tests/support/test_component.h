// Test fixtures for components: a base component on a TestHeap with its log
// captured, and a plain component of any type id started on it.
#ifndef ORVEX_TESTS_SUPPORT_TEST_COMPONENT_H
#define ORVEX_TESTS_SUPPORT_TEST_COMPONENT_H

#include "platform/component.h"
#include "platform/handle.h"
#include "support/capture_log.h"
#include "support/test_heap.h"

namespace orvex {

// A component with no services of its own, for tests of handles and frames.
class TestComponent : public Component {
 public:
  // Starts a component of typeId on parent; its memory comes from the heap.
  static Error Create(Component* parent, uint32_t typeId, TestComponent** out);

  TestComponent(const VX_HEAP_INTERFACE* heap, void* inst, uint32_t typeId)
      : Component(heap, inst, typeId, nullptr) {}
  using Component::Init;
};

// A base component on its own TestHeap; terminated (with a leak check) at the end.
class BaseComponentFixture {
 public:
  BaseComponentFixture();
  ~BaseComponentFixture();
  // Starts a TestComponent of typeId on the base and returns its handle.
  VX_OBJ StartComponent(uint32_t typeId);
  Component* Base() const { return static_cast<Component*>(hBase.pObj); }

  TestHeap heap;
  CaptureLog log;
  VX_OBJ hBase{};
};

}  // namespace orvex

#endif
