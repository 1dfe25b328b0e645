#include "platform/object.h"

#include "platform/component.h"
#include "platform/logger.h"

namespace orvex {

Error Object::QueryInterface(uint32_t, void** out) {
  *out = nullptr;
  return err_GenerateErrorNotSupported("interface not supported");
}

Error OOC_PlacementDeleteObject(OOCAllocator& mem, Object* obj) {
  if (obj == nullptr) return kOk;
  VX_TRY(obj->CanDestroy());
  // What a destructor's own steps report (a connection already undone) is
  // no error of the caller: the details of the caller's last error stay.
  const VX_ERROR_INFO kept = err_LastInfo();
  obj->~Object();
  mem.Free(obj);
  err_RestoreLastInfo(kept);
  return kOk;
}

uint32_t RefCounted::DecRefCount() {
  if (m_refCount == 0) return 0;
  uint32_t left = --m_refCount;
  if (left == 0) {
    // A refused destruction keeps the object alive with no references.
    (void)OOC_PlacementDeleteObject(*m_pRefAlloc, this);
  }
  return left;
}

OrvexObject::~OrvexObject() {
  // Freed while a handle still names it (its owner dropped it): the handle
  // becomes stale instead of naming freed memory.
  Component::ForgetOpenObject(this);
  if (m_pLogger != nullptr) m_pLogger->DecRefCount();
}

Error OrvexObject::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_IORVEXOBJECT) {
    *out = this;
    return kOk;
  }
  return RefCounted::QueryInterface(iid, out);
}

void OrvexObject::SetLogger(EventLogger* logger) {
  if (logger != nullptr) logger->IncRefCount();
  if (m_pLogger != nullptr) m_pLogger->DecRefCount();
  m_pLogger = logger;
}

}  // namespace orvex
