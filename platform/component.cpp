#include "platform/component.h"

#include <cstring>
#include <mutex>

namespace orvex {

namespace {

// Registry of live components by slot; an instance id is the slot in its low
// byte and a generation above it, so a stale handle never finds a newer one.
Component* g_slots[Component::kMaxComponents];
uint32_t g_generation[Component::kMaxComponents];
// Guards the slots, the parent-child links and every component's list of
// open objects: applications run components on several threads at once.
// The lock is never held while an object is destroyed or a log written.
std::mutex g_registry;
using Lock = std::lock_guard<std::mutex>;

Component* FindLocked(uint32_t instanceId) {
  uint32_t slot = instanceId & 0xFFu;
  if (instanceId == 0 || slot >= Component::kMaxComponents) return nullptr;
  Component* c = g_slots[slot];
  return (c != nullptr && c->GetInstanceId() == instanceId) ? c : nullptr;
}

const VxVersionInfo kBaseVersion = {"Orvex Base", "linux", 0, {'0', '0', '0', '0', '0', '0', '0', '\0'}};

class BaseComponent final : public Component {
 public:
  BaseComponent(const VX_HEAP_INTERFACE* heap, void* heapInst)
      : Component(heap, heapInst, VX_BASE_COMPONENT_TYPE, &kBaseVersion) {}
  using Component::Init;
};

}  // namespace

Component::Component(const VX_HEAP_INTERFACE* heap, void* heapInst, uint32_t typeId, const VxVersionInfo* version)
    : m_alloc(heap, heapInst), m_typeId(typeId) {
  if (version != nullptr) m_version = *version;
}

Component::~Component() {
  if (m_pLogger != nullptr) m_pLogger->DecRefCount();
}

Error Component::CreateBase(const VX_HEAP_INTERFACE* heap, void* heapInst, const VX_LOG_OUTPUT* logOutput,
                            Component** out) {
  *out = nullptr;
  if (!OOCAllocator::IsCompleteHeap(heap)) return err_GenerateErrorArg("pHeapInterface");
  OOCAllocator mem(heap, heapInst);
  auto init = [&](BaseComponent* base) {
    if (logOutput != nullptr) base->m_ownSink.output = *logOutput;
    return base->Init(nullptr, "Base");
  };
  BaseComponent* base = nullptr;
  VX_TRY(OOC_CreateObject(mem, &base, init, heap, heapInst));
  *out = base;
  return kOk;
}

Error Component::Init(Component* parent, const char* loggerName) {
  {
    // The slot is taken at once, so that no other thread can take it too.
    Lock lock(g_registry);
    uint32_t slot = 0;
    while (slot < kMaxComponents && g_slots[slot] != nullptr) ++slot;
    if (slot == kMaxComponents) return err_GenerateErrorLimit("too many components");
    g_generation[slot] = (g_generation[slot] + 1) & 0x00FFFFFFu;
    if (g_generation[slot] == 0) g_generation[slot] = 1;
    m_instanceId = (g_generation[slot] << 8) | slot;
    g_slots[slot] = this;
  }
  if (parent != nullptr) {
    m_pSink = parent->m_pSink;
    Error e = parent->RegisterComponent(this);
    if (e) {
      Unregister(this);
      return e;
    }
  }
  Error e = EventLogger::Create(m_alloc, loggerName, m_pSink, &m_pLogger);
  if (e) {
    if (parent != nullptr) (void)parent->UnregisterComponent(this);
    Unregister(this);
    return e;
  }
  return kOk;
}

void Component::UndoInit() {
  if (m_pParent != nullptr) (void)m_pParent->UnregisterComponent(this);
  Unregister(this);
  if (m_pLogger != nullptr) m_pLogger->DecRefCount();
  m_pLogger = nullptr;
}

Component* Component::Lookup(uint32_t instanceId) {
  Lock lock(g_registry);
  return FindLocked(instanceId);
}

uint32_t Component::RegisteredCount() {
  Lock lock(g_registry);
  uint32_t n = 0;
  for (Component* c : g_slots) n += c != nullptr ? 1 : 0;
  return n;
}

void Component::Unregister(Component* c) {
  Lock lock(g_registry);
  uint32_t slot = c->m_instanceId & 0xFFu;
  if (c->m_instanceId != 0 && slot < kMaxComponents && g_slots[slot] == c) g_slots[slot] = nullptr;
  c->m_instanceId = 0;
}

Error Component::RegisterComponent(Component* child) {
  if (child == nullptr) return err_GenerateErrorArg("component");
  Lock lock(g_registry);
  child->m_pParent = this;
  child->m_pNextSibling = m_pFirstChild;
  m_pFirstChild = child;
  return kOk;
}

Error Component::UnregisterComponent(Component* child) {
  {
    Lock lock(g_registry);
    for (Component** link = &m_pFirstChild; *link != nullptr; link = &(*link)->m_pNextSibling) {
      if (*link == child) {
        *link = child->m_pNextSibling;
        child->m_pNextSibling = nullptr;
        child->m_pParent = nullptr;
        return kOk;
      }
    }
  }
  return err_GenerateErrorArg("component");
}

OrvexObject* Component::FindOpenObject(uint32_t instanceId, const void* obj, Component** owner) {
  if (owner != nullptr) *owner = nullptr;
  if (obj == nullptr) return nullptr;
  Lock lock(g_registry);
  Component* c = FindLocked(instanceId);
  if (c == nullptr) return nullptr;
  for (OrvexObject* o = c->m_pOpenObjects; o != nullptr; o = o->m_pNextOpen) {
    if (static_cast<const void*>(o) == obj) {
      if (owner != nullptr) *owner = c;
      return o;
    }
  }
  return nullptr;
}

void Component::UnlinkOpenLocked(OrvexObject* obj) {
  if (obj->m_pPrevOpen != nullptr) {
    obj->m_pPrevOpen->m_pNextOpen = obj->m_pNextOpen;
  } else {
    m_pOpenObjects = obj->m_pNextOpen;
  }
  if (obj->m_pNextOpen != nullptr) obj->m_pNextOpen->m_pPrevOpen = obj->m_pPrevOpen;
  obj->m_pHandleOwner = nullptr;
  obj->m_pPrevOpen = nullptr;
  obj->m_pNextOpen = nullptr;
  obj->m_openHandles = 0;
}

bool Component::CloseOpenObject(uint32_t instanceId, const void* obj) {
  if (obj == nullptr) return false;
  Lock lock(g_registry);
  Component* c = FindLocked(instanceId);
  if (c == nullptr) return false;
  for (OrvexObject* o = c->m_pOpenObjects; o != nullptr; o = o->m_pNextOpen) {
    if (static_cast<const void*>(o) != obj) continue;
    if (!o->IsClosable()) return false;
    if (--o->m_openHandles == 0) c->UnlinkOpenLocked(o);
    return true;
  }
  return false;
}

void Component::ForgetOpenObject(OrvexObject* obj) {
  Lock lock(g_registry);
  if (obj->m_pHandleOwner != nullptr) obj->m_pHandleOwner->UnlinkOpenLocked(obj);
}

void Component::CloseOpenObjects() {
  for (;;) {
    OrvexObject* obj = nullptr;
    uint32_t handles = 0;
    {
      Lock lock(g_registry);
      obj = m_pOpenObjects;
      if (obj == nullptr) return;
      handles = obj->IsClosable() ? obj->m_openHandles : 0;
      UnlinkOpenLocked(obj);
    }
    // Each open handle holds one reference; objects the application may not
    // close belong to another object, which frees them.
    while (handles-- > 0) obj->DecRefCount();
  }
}

void Component::RegisterOpenObject(OrvexObject* obj) {
  Lock lock(g_registry);
  if (obj->m_pHandleOwner == nullptr) {
    obj->m_pHandleOwner = this;
    obj->m_pPrevOpen = nullptr;
    obj->m_pNextOpen = m_pOpenObjects;
    if (m_pOpenObjects != nullptr) m_pOpenObjects->m_pPrevOpen = obj;
    m_pOpenObjects = obj;
  }
  ++obj->m_openHandles;
}

void Component::RegisterTerminator(ComponentTerminator* t) {
  t->m_pNextTerminator = m_pTerminators;
  m_pTerminators = t;
}

void Component::UnregisterTerminator(ComponentTerminator* t) {
  for (ComponentTerminator** link = &m_pTerminators; *link != nullptr; link = &(*link)->m_pNextTerminator) {
    if (*link == t) {
      *link = t->m_pNextTerminator;
      return;
    }
  }
}

Error Component::CreateLogger(const char* name, EventLogger** out) {
  return EventLogger::Create(m_alloc, name, m_pSink, out);
}

Error Component::CreateStreamInfo(BinBlockStreamReader*, StreamInfo** out) {
  *out = nullptr;
  return err_GenerateErrorNotSupported("component knows no stream types");
}

bool Component::HasStreamInfoType(uint32_t) { return false; }

Error Component::CreateTimeLogger(const char*, const VX_LOG_OUTPUT*, EventLogger** out) {
  *out = nullptr;
  return err_GenerateErrorNotSupported("component makes no time loggers");
}

Error Component::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_ICOMPONENT) {
    *out = this;
    return kOk;
  }
  return Object::QueryInterface(iid, out);
}

Error Component::CheckCanTerminate() {
  for (Component* c = m_pFirstChild; c != nullptr; c = c->m_pNextSibling) VX_TRY(c->CheckCanTerminate());
  Lock lock(g_registry);
  // An object that only the application's handles hold goes when they are
  // closed: if it would refuse (a stage still connected, a model still
  // running), closing it now would leave it alive with no reference.
  for (OrvexObject* obj = m_pOpenObjects; obj != nullptr; obj = obj->m_pNextOpen) {
    if (obj->IsClosable() && obj->GetRefCount() <= obj->m_openHandles) VX_TRY(obj->CanTerminate());
  }
  return kOk;
}

Error Component::Terminate() {
  // Refused before anything goes, so that a refusal changes nothing.
  VX_TRY(CheckCanTerminate());
  // Children first, newest first (they are linked in front).
  while (m_pFirstChild != nullptr) VX_TRY(m_pFirstChild->Terminate());
  // Then what the application left open on this component: first each
  // object lets go of what would refuse its destruction, then the handles
  // are closed; later closes of those handles are argument errors instead
  // of leaks. (An open object stays alive through its release: its handles
  // hold it, so the list does not change under the walk.)
  for (OrvexObject* obj = m_pOpenObjects; obj != nullptr; obj = obj->m_pNextOpen) obj->ReleaseForTermination();
  CloseOpenObjects();
  while (m_pTerminators != nullptr) {
    ComponentTerminator* t = m_pTerminators;
    m_pTerminators = t->m_pNextTerminator;
    t->OnComponentTerminate();
  }
  VX_TRY(ReleaseOwned());
  if (m_pParent != nullptr) (void)m_pParent->UnregisterComponent(this);
  Unregister(this);
  OOCAllocator mem = m_alloc;
  this->~Component();
  mem.Free(this);
  return kOk;
}

}  // namespace orvex
