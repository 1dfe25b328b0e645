// Components: the owners of allocator, loggers, version information and the
// error state. An application first makes the base component on its heap; the
// speech-recognition component and any other one are started on it. Every
// component is registered under an instance id, the second word of the
// handles of its objects, and keeps the list of objects it has handed out
// handles to, so that a handle is checked without touching the memory it
// names. The registry and these lists are shared by all threads of the
// process and guarded by one lock; everything else of a component belongs to
// the thread that uses it.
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
  // The object behind an object handle: obj must be an object this
  // component (found by instance id) has handed out a handle to that is
  // still open. Only the address is compared; obj is never read. Null when
  // there is no such object; *owner (when given) receives the component.
  static OrvexObject* FindOpenObject(uint32_t instanceId, const void* obj, Component** owner);
  // Number of registered components.
  static uint32_t RegisteredCount();
  // The newest component started on this one, or null.
  Component* FirstChild() const { return m_pFirstChild; }

  // Terminates the component: the components started on it (newest first),
  // then the handles still open on it are closed (newest first; what nothing
  // else holds is freed), its terminators run, then itself; its memory goes
  // back to the heap.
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

  // A handle to obj has been handed out: obj joins the open objects (once
  // per handle), so that later calls can find it.
  void RegisterOpenObject(OrvexObject* obj);
  // A handle to obj is closed: true when obj was open here (the caller then
  // gives back the handle's reference), false for a stale or foreign one.
  static bool CloseOpenObject(uint32_t instanceId, const void* obj);
  // Forgets obj wherever it is open (it is being destroyed).
  static void ForgetOpenObject(OrvexObject* obj);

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
  // The error of an open object that would refuse its destruction once the
  // application's handles on it are closed, here or on a child.
  Error CheckCanTerminate();
  // Closes the handles still open on this component, newest first.
  void CloseOpenObjects();
  // Takes obj out of the open objects; the registry lock is held.
  void UnlinkOpenLocked(OrvexObject* obj);

  OOCAllocator m_alloc;
  uint32_t m_typeId;
  uint32_t m_instanceId = 0;
  VxVersionInfo m_version{};
  Component* m_pParent = nullptr;
  Component* m_pFirstChild = nullptr;
  Component* m_pNextSibling = nullptr;
  ComponentTerminator* m_pTerminators = nullptr;
  OrvexObject* m_pOpenObjects = nullptr;  // newest first, linked through the objects
  LogSink m_ownSink;           // used by the base component
  LogSink* m_pSink = &m_ownSink;  // children share their root's
  EventLogger* m_pLogger = nullptr;
  bool m_inError = false;
};

}  // namespace orvex

#endif
