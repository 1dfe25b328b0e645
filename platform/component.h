// Components: the owners of allocator, loggers, version information and the
// error state. An application first makes the base component on its heap; the
// speech-recognition component and any other one are started on it. Every
// component is registered under an instance id, the second word of the
// handles of its objects.
#ifndef ORVEX_PLATFORM_COMPONENT_H
#define ORVEX_PLATFORM_COMPONENT_H

#include <cstdint>

#include "orvex/vx_platform.h"
#include "platform/allocator.h"
#include "platform/logger.h"
#include "platform/object.h"

namespace orvex {

class BinBlockStreamReader;
class StreamInfo;
class EventLogger;

// Interface id of the component interface.
constexpr uint32_t VX_IID_ICOMPONENT = 0x0F47E6F0u;

// Version record handed to the component constructor, which keeps a copy.
struct VxVersionInfo {
  const char* product;
  const char* platform;
  uint32_t reserved;
  char build[8];
};

// Something to run when a component terminates (registered by its users).
class ComponentTerminator {
 public:
  virtual void OnComponentTerminate() = 0;

 protected:
  ~ComponentTerminator() = default;

 private:
  friend class Component;
  ComponentTerminator* m_pNextTerminator = nullptr;
};

class Component : public Object {
 public:
  static constexpr uint32_t kMaxComponents = 64;

  // Makes the base component on the application's heap.
  static Error CreateBase(const VX_HEAP_INTERFACE* heap, void* heapInst, const VX_LOG_OUTPUT* logOutput,
                          Component** out);

  // Finds a registered component by instance id; null when there is none.
  static Component* Lookup(uint32_t instanceId);
  // Number of registered components.
  static uint32_t RegisteredCount();
  // The newest component started on this one, or null.
  Component* FirstChild() const { return m_pFirstChild; }

  // Terminates the component: the components started on it (newest first),
  // its terminators, then itself; its memory goes back to the heap.
  Error Terminate();

  uint32_t GetType() const { return m_typeId; }
  uint32_t GetInstanceId() const { return m_instanceId; }
  Component* GetParent() const { return m_pParent; }
  OOCAllocator& BorrowAllocator() { return m_alloc; }
  const VxVersionInfo& BorrowVersionInfo() const { return m_version; }
  const VX_HEAP_INTERFACE* BorrowHeap() const { return m_alloc.Heap(); }
  // The log register: where this component's loggers write, and their clock.
  LogSink* BorrowLogRegister() { return m_pSink; }
  // The component's own logger, for entries of component-level functions.
  EventLogger* GetLogger() { return m_pLogger; }

  // Child components register and unregister themselves here.
  Error RegisterComponent(Component* child);
  Error UnregisterComponent(Component* child);

  void RegisterTerminator(ComponentTerminator* t);
  void UnregisterTerminator(ComponentTerminator* t);

  // A new logger named after an object kind, on this component's register.
  Error CreateLogger(const char* name, EventLogger** out);

  // A time logger writing through output (null: the component's output);
  // components that time recognition replace it.
  virtual Error CreateTimeLogger(const char* name, const VX_LOG_OUTPUT* output, EventLogger** out);

  // Stream-info lookup hooks; components that know stream types replace them.
  virtual Error CreateStreamInfo(BinBlockStreamReader* reader, StreamInfo** out);
  virtual bool HasStreamInfoType(uint32_t blockType);

  void SetComponentInErrorState() { m_inError = true; }
  bool IsInErrorState() const { return m_inError; }

  Error QueryInterface(uint32_t iid, void** out) override;

 protected:
  // Constructs a component of typeId whose memory came from the heap; Init
  // registers it (on the parent, when one is given) and makes its logger.
  Component(const VX_HEAP_INTERFACE* heap, void* heapInst, uint32_t typeId, const VxVersionInfo* version);
  ~Component() override;
  Error Init(Component* parent, const char* loggerName);
  // Undoes a successful Init: unregisters from the parent and the registry.
  void UndoInit();

  // Releases what a derived component owns, before the base tears down;
  // a failing step stops the termination with its error.
  virtual Error ReleaseOwned() { return kOk; }

 private:
  static void Unregister(Component* c);

  OOCAllocator m_alloc;
  uint32_t m_typeId;
  uint32_t m_instanceId = 0;
  VxVersionInfo m_version{};
  Component* m_pParent = nullptr;
  Component* m_pFirstChild = nullptr;
  Component* m_pNextSibling = nullptr;
  ComponentTerminator* m_pTerminators = nullptr;
  LogSink m_ownSink;           // used by the base component
  LogSink* m_pSink = &m_ownSink;  // children share their root's
  EventLogger* m_pLogger = nullptr;
  bool m_inError = false;
};

}  // namespace orvex

#endif
