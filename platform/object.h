// Object model: Object, RefCounted and OrvexObject. Interfaces are abstract
// classes; QueryInterface maps an interface id to one of them or defers to the
// base class.
#ifndef ORVEX_PLATFORM_OBJECT_H
#define ORVEX_PLATFORM_OBJECT_H

#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"

namespace orvex {

// Interface id of the base-object interface every OrvexObject answers.
constexpr uint32_t VX_IID_IORVEXOBJECT = 0x0F47E6ECu;

class EventLogger;
class Component;

class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  // Asked before destruction; an error refuses it and nothing is freed.
  virtual Error CanDestroy() { return kOk; }

  // Sets *out to the interface for iid; unknown ids are a not-supported error.
  virtual Error QueryInterface(uint32_t iid, void** out);
};

// Destroys an object and frees it on the allocator it was made from. A
// refusal of CanDestroy is returned before anything is freed.
Error OOC_PlacementDeleteObject(OOCAllocator& mem, Object* obj);

// Makes an object with Create's shape: allocate from mem, construct, then run
// init; on failure the object is destroyed and freed and the error returned.
template <class T, class Init, class... Args>
Error OOC_CreateObject(OOCAllocator& mem, T** out, Init&& init, Args&&... args) {
  T* obj = nullptr;
  *out = nullptr;
  VX_TRY(OOC_NewObject(mem, &obj, std::forward<Args>(args)...));
  Error e = init(obj);
  if (e) {
    OOC_DeleteRaw(mem, obj);
    return e;
  }
  *out = obj;
  return kOk;
}

// Intrusive reference count. The object starts with one reference and is
// destroyed and freed on its allocator when the last one is released.
class RefCounted : public Object {
 public:
  explicit RefCounted(OOCAllocator* mem, uint32_t initialCount = 1)
      : m_pRefAlloc(mem), m_refCount(initialCount) {}

  uint32_t IncRefCount() { return ++m_refCount; }
  uint32_t DecRefCount();
  uint32_t GetRefCount() const { return m_refCount; }
  OOCAllocator* RefAllocator() const { return m_pRefAlloc; }

 private:
  OOCAllocator* m_pRefAlloc;
  uint32_t m_refCount;
};

// Holds one reference on a RefCounted object for C++ code.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Adopts a reference the caller already owns.
  static Ref Adopt(T* p) {
    Ref r;
    r.m_p = p;
    return r;
  }
  // Takes a new reference.
  static Ref Share(T* p) {
    if (p != nullptr) p->IncRefCount();
    return Adopt(p);
  }
  Ref(const Ref& o) : m_p(o.m_p) {
    if (m_p != nullptr) m_p->IncRefCount();
  }
  Ref(Ref&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
  Ref& operator=(Ref o) noexcept {
    T* t = m_p;
    m_p = o.m_p;
    o.m_p = t;
    return *this;
  }
  ~Ref() { Reset(); }
  void Reset() {
    if (m_p != nullptr) m_p->DecRefCount();
    m_p = nullptr;
  }
  T* Release() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

// Base of every object that a public handle can refer to: user data, a
// logger, whether the application may close it, and the base-object
// interface VX_IID_IORVEXOBJECT.
class OrvexObject : public RefCounted {
 public:
  explicit OrvexObject(OOCAllocator* mem) : RefCounted(mem) {}
  ~OrvexObject() override;

  Error QueryInterface(uint32_t iid, void** out) override;

  void SetUserData(void* userData) { m_pUserData = userData; }
  void* GetUserData() const { return m_pUserData; }

  // Attaches a logger; the object takes a reference and releases the one it
  // held. Objects whose parts log on the same logger pass it on.
  virtual void SetLogger(EventLogger* logger);
  EventLogger* GetLogger() const { return m_pLogger; }

  bool IsClosable() const { return m_closable; }
  void SetClosable(bool closable) { m_closable = closable; }

  // Termination of the component that holds the object's handles. First
  // every open object is asked whether it may go (an error refuses the
  // termination before anything changes; by default CanDestroy decides);
  // then each one undoes what the application left in place that its
  // destruction would refuse (contexts still added), before the handles are
  // closed.
  virtual Error CanTerminate() { return CanDestroy(); }
  virtual void ReleaseForTermination() {}

 private:
  friend class Component;
  // Where handles to this object are open (kept by the component).
  Component* m_pHandleOwner = nullptr;
  OrvexObject* m_pPrevOpen = nullptr;
  OrvexObject* m_pNextOpen = nullptr;
  uint32_t m_openHandles = 0;

  void* m_pUserData = nullptr;
  EventLogger* m_pLogger = nullptr;
  bool m_closable = true;
};

}  // namespace orvex

#endif
