/*
 * Turns the handles that applications pass in into components and objects, and checks them before
 * use. A handle pairs a pointer with a component id; the id is looked up first, and the pointer is
 * trusted only once the live component or its open objects confirm it. Entry points use the
 * check-and-log functions on the way in and vxi_LogExitFunc on the way out, sharing a
 * VxLogContext. The remaining functions create, close and terminate what the handles name.
 */
#include "platform/handle.h"

#include "platform/stream/stream_reg.h"

namespace orvex {

namespace {

// An object's own logger wins; the component's is the fallback. c must not be null.
EventLogger* LoggerOf(OrvexObject* obj, Component* c) {
  EventLogger* l = obj != nullptr ? obj->GetLogger() : nullptr;
  return l != nullptr ? l : c->GetLogger();
}

// The object behind an object handle: its component must be live and hold a
// handle to it that is still open (so a component, a closed or a foreign
// handle names nothing, and its memory is never read).
OrvexObject* ObjectOf(VX_OBJ h, Component** owner = nullptr) {
  return Component::FindOpenObject(h.compId, h.pObj, owner);
}

Error LogEnter(EventLogger* logger, const char* logName, VxLogContext* ctx) {
  // Stored even when null, because vxi_LogExitFunc reads it to decide whether to log.
  ctx->logger = logger;
  if (logger == nullptr) return kOk;
  return logger->LogText(VX_EVENT_FUNC_ENTER, "enter %s", logName);
}

}  // namespace

Component* vxi_HandleComponent(VX_OBJ h) { return Component::Lookup(h.compId); }

Error vxi_ComponentCheckValidNonNull(VX_OBJ hComponent, const char* name, uint32_t typeId) {
  Component* c = Component::Lookup(hComponent.compId);
  // The handle's pointer is only compared, never followed; the type is read from the component
  // that the id lookup gave. A handle to an object fails here, as its pointer is not the
  // component's.
  if (hComponent.pObj == nullptr || c == nullptr || c != hComponent.pObj || c->GetType() != typeId)
    return err_GenerateErrorArg(name);
  return kOk;
}

// An empty array is refused just like a null one.
Error vxi_ComponentCheckValidArrayNonNull(const void* array, uint32_t count, const char* name) {
  if (array == nullptr || count == 0) return err_GenerateErrorArg(name);
  return kOk;
}

// One matching type is enough. A null list or a count of 0 accepts nothing.
Error vxi_ComponentCheckValidArrayNonNull(VX_OBJ hComponent, const char* name, const uint32_t* typeIds,
                                          uint32_t count) {
  for (uint32_t i = 0; typeIds != nullptr && i < count; ++i)
    if (!vxi_ComponentCheckValidNonNull(hComponent, name, typeIds[i])) return kOk;
  return err_GenerateErrorArg(name);
}

// If the handle is refused, ctx is not written, so the caller must have initialised it before it
// reaches vxi_LogExitFunc.
Error vxi_ComponentCheckAndLogEnterFunc(VX_OBJ hComponent, const char* name, uint32_t typeId,
                                        const char* logName, VxLogContext* ctx) {
  VX_TRY(vxi_ComponentCheckValidNonNull(hComponent, name, typeId));
  Component* c = static_cast<Component*>(hComponent.pObj);
  return LogEnter(c->GetLogger(), logName, ctx);
}

Error vxi_ObjCheckAndLogEnterFunc(VX_OBJ hObj, const char* name, uint32_t typeId, const char* logName,
                                  VxLogContext* ctx) {
  Component* c = nullptr;
  OrvexObject* obj = ObjectOf(hObj, &c);
  // The type asked for is that of the owning component, not of the object.
  if (obj == nullptr || c->GetType() != typeId) return err_GenerateErrorArg(name);
  return LogEnter(LoggerOf(obj, c), logName, ctx);
}

// Returns the outcome of logging, not result, which the caller still has to return itself. The
// description is completed first, so the record is right even without a logger.
Error vxi_LogExitFunc(const VxLogContext* ctx, const char* logName, Error result) {
  err_DescribeFailure(result, logName);
  if (ctx == nullptr || ctx->logger == nullptr) return kOk;
  if (!result) return ctx->logger->LogText(VX_EVENT_FUNC_EXIT, "exit %s", logName);
  // The failing call's details stay the last error, even if the log fails.
  VX_ERROR_INFO saved = err_LastInfo();
  // saved is a copy because a failing LogText may overwrite the thread's record while its text is
  // being printed.
  Error e = ctx->logger->LogText(VX_EVENT_FUNC_EXIT, "exit %s error 0x%08X %s", logName,
                                 static_cast<unsigned>(result.code), saved.text);
  if (e) err_RestoreLastInfo(saved);
  return e;
}

Error vxi_ObjQueryInterface(VX_OBJ hObj, uint32_t iid, const char* name, const char* iidName, void** out) {
  *out = nullptr;
  Component* c = nullptr;
  OrvexObject* obj = ObjectOf(hObj, &c);
  if (obj == nullptr) return err_GenerateErrorArg(name);
  // A query that succeeds but yields null counts as unanswered as well.
  if (obj->QueryInterface(iid, out) || *out == nullptr) {
    // Logged before the argument error is generated, so that error is the one left in the record.
    EventLogger* l = LoggerOf(obj, c);
    if (l != nullptr) (void)l->LogText(VX_EVENT_FUNC_INFO, "%s does not answer %s", name, iidName);
    *out = nullptr;
    return err_GenerateErrorArg(name);
  }
  return kOk;
}

Error vxi_ObjCheckAndQueryInterface(VX_OBJ hObj, uint32_t iid, const char* name, const char* iidName,
                                    void** out) {
  return vxi_ObjQueryInterface(hObj, iid, name, iidName, out);
}

// A failed logger creation returns before the object is registered, so *out stays untouched and no
// handle to the object exists.
Error vxi_ObjAttachLoggerAndGetHandle(VX_OBJ hComponent, OrvexObject* obj, const char* loggerName,
                                      VX_OBJ* out) {
  Component* c = Component::Lookup(hComponent.compId);
  if (c == nullptr || obj == nullptr) return err_GenerateErrorInternal();
  EventLogger* logger = nullptr;
  VX_TRY(c->CreateLogger(loggerName, &logger));
  obj->SetLogger(logger);
  // Gives back the reference obtained from CreateLogger, once the object has been handed the
  // logger.
  logger->DecRefCount();
  // From here on ObjectOf accepts the handle; an unregistered object would be refused by every
  // check.
  c->RegisterOpenObject(obj);
  out->pObj = obj;
  out->compId = c->GetInstanceId();
  return kOk;
}

// A mismatch is an internal error, not an argument error: the component comes from our own code,
// not from a handle.
Error vxi_ComponentGetHandle(uint32_t typeId, Component* component, VX_OBJ* out) {
  if (component == nullptr || component->GetType() != typeId) return err_GenerateErrorInternal();
  out->pObj = component;
  out->compId = component->GetInstanceId();
  return kOk;
}

// Needs only a live component; whether the object itself is still open is not checked.
Error vxi_ObjGetComponent(VX_OBJ hObj, VX_OBJ* outComponent) {
  Component* c = Component::Lookup(hObj.compId);
  if (c == nullptr) return err_GenerateErrorArg("hObj");
  outComponent->pObj = c;
  outComponent->compId = hObj.compId;
  return kOk;
}

// The stream is told the result on success and failure alike. A failure of the call itself takes
// precedence; a failing finish counts only after a successful call, and then also puts the
// component in the error state.
VX_ERROR vxi_FinishStreamIn(VX_OBJ hComponent, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                            VX_ERROR result) {
  StreamIn stream;
  stream.funcs = pIStream;
  stream.inst = pIStreamInst;
  Error e = stm_StreamInFinished(stream, result, 0);
  if (result != VX_OK || !e) return result;
  vxi_ComponentSetInErrorState(hComponent);
  return e.code;
}

void vxi_ComponentSetInErrorState(VX_OBJ hComponent) {
  Component* c = Component::Lookup(hComponent.compId);
  if (c != nullptr && c == hComponent.pObj) c->SetComponentInErrorState();
}

// Goes by the id alone, since pObj names an object here and cannot be compared with the component.
void vxi_ObjSetComponentInErrorState(VX_OBJ hObj) {
  Component* c = Component::Lookup(hObj.compId);
  if (c != nullptr) c->SetComponentInErrorState();
}

// The caller's variable must start out null, so that an open handle is not overwritten and its
// reference lost.
Error vxi_CheckOutHandle(const VX_OBJ* phOut, const char* name) {
  if (phOut == nullptr || phOut->pObj != nullptr) return err_GenerateErrorArg(name);
  return kOk;
}

extern "C" VX_OBJ vx_GetNullObj(void) { return VX_OBJ{nullptr, 0}; }
extern "C" int vx_ObjIsNull(VX_OBJ h) { return h.pObj == nullptr; }
extern "C" int vx_ComponentIsNull(VX_OBJ h) { return h.pObj == nullptr; }

extern "C" int vx_ObjIsValidNonNull(VX_OBJ h) { return ObjectOf(h) != nullptr; }

// Closing a null handle succeeds, and a successful close nulls the variable, so closing the same
// variable twice is harmless. A leftover copy is an argument error instead.
extern "C" VX_ERROR vx_ObjClose(VX_OBJ* phObj) {
  if (phObj == nullptr) return err_GenerateErrorArg("phObj").code;
  if (phObj->pObj == nullptr) return VX_OK;
  // Closing the last reference destroys the object: an object that refuses
  // destruction (a stage still connected) keeps its handle open, so that the
  // application can release its connections and close it again, instead of
  // losing the only way to free it.
  OrvexObject* obj = ObjectOf(*phObj);
  if (obj == nullptr) return err_GenerateErrorArg("phObj").code;
  // With more references the object outlives this close, so it is not asked whether it may be
  // destroyed.
  if (obj->GetRefCount() == 1) {
    Error refused = obj->CanDestroy();
    if (refused) {
      err_DescribeFailure(refused, "vx_ObjClose");
      return refused.code;
    }
  }
  // Taken out of the open objects at once, so that a copy of the handle
  // closed on another path cannot give back the same reference again.
  if (!Component::CloseOpenObject(phObj->compId, phObj->pObj)) return err_GenerateErrorArg("phObj").code;
  // Must precede the reset below, which wipes the pointer this reads.
  vxi_HandleObject(*phObj)->DecRefCount();
  *phObj = vx_GetNullObj();
  return VX_OK;
}

// A closed or foreign handle answers 0, the same as an object without the interface.
extern "C" int vx_ObjHasInterface(VX_OBJ h, uint32_t iid) {
  OrvexObject* obj = ObjectOf(h);
  if (obj == nullptr) return 0;
  void* p = nullptr;
  return !obj->QueryInterface(iid, &p) && p != nullptr;
}

extern "C" VX_ERROR vx_CreateBaseComponent(const VX_HEAP_INTERFACE* pHeapInterface, void* pHeapInst,
                                           const VX_LOG_OUTPUT* pLogOutput, VX_HCOMPONENT* phCBase) {
  // Both arguments are checked before anything is created, so a refusal leaves nothing to release.
  if (!OOCAllocator::IsCompleteHeap(pHeapInterface)) return err_GenerateErrorArg("pHeapInterface").code;
  if (phCBase == nullptr || phCBase->pObj != nullptr) return err_GenerateErrorArg("phCBase").code;
  Component* base = nullptr;
  Error e = Component::CreateBase(pHeapInterface, pHeapInst, pLogOutput, &base);
  if (e) return e.code;
  return vxi_ComponentGetHandle(VX_BASE_COMPONENT_TYPE, base, phCBase).code;
}

extern "C" VX_ERROR vx_ComponentTerminate(VX_HCOMPONENT* phComponent) {
  if (phComponent == nullptr) return err_GenerateErrorArg("phComponent").code;
  Component* c = Component::Lookup(phComponent->compId);
  if (c == nullptr || c != phComponent->pObj) return err_GenerateErrorArg("phComponent").code;
  Error e = c->Terminate();
  // The handle is cleared only on success; after a refusal it still names the component and can be
  // used to try again.
  if (!e) *phComponent = vx_GetNullObj();
  err_DescribeFailure(e, "vx_ComponentTerminate");
  return e.code;
}

// A handle that names no live component also gives 0, so 0 alone does not prove that the component
// is usable.
extern "C" int vx_ComponentIsInErrorState(VX_HCOMPONENT hComponent) {
  Component* c = Component::Lookup(hComponent.compId);
  return c != nullptr && c == hComponent.pObj && c->IsInErrorState();
}

extern "C" VX_ERROR vx_ComponentEnableLogging(VX_HCOMPONENT hComponent, int enable) {
  Component* c = Component::Lookup(hComponent.compId);
  if (c == nullptr || c != hComponent.pObj) return err_GenerateErrorArg("hComponent").code;
  // Sets the flag in the component's log register, and any non-zero enable counts as on.
  c->BorrowLogRegister()->allEnabled = enable != 0;
  return VX_OK;
}

}  // namespace orvex
