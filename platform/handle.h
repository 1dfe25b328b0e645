// Public handles and the helpers of the public-function frame. A handle is
// the object (its OrvexObject, or the Component for component handles) and
// the instance id of the owning component.
#ifndef ORVEX_PLATFORM_HANDLE_H
#define ORVEX_PLATFORM_HANDLE_H

#include <cstdint>

#include "orvex/vx_platform.h"
#include "platform/component.h"
#include "platform/error.h"
#include "platform/object.h"

namespace orvex {

// What an entry log hands to the exit log.
struct VxLogContext {
  EventLogger* logger = nullptr;
};

inline OrvexObject* vxi_HandleObject(VX_OBJ h) { return static_cast<OrvexObject*>(h.pObj); }

// Component handle checks: the handle names a live component of typeId.
Error vxi_ComponentCheckValidNonNull(VX_OBJ hComponent, const char* name, uint32_t typeId);
// An array argument that must be given together with a non-zero count.
Error vxi_ComponentCheckValidArrayNonNull(const void* array, uint32_t count, const char* name);
// Component handle check against a list of types: the handle names a live
// component whose type is one of the count ids in typeIds.
Error vxi_ComponentCheckValidArrayNonNull(VX_OBJ hComponent, const char* name, const uint32_t* typeIds,
                                          uint32_t count);
Error vxi_ComponentCheckAndLogEnterFunc(VX_OBJ hComponent, const char* name, uint32_t typeId,
                                        const char* logName, VxLogContext* ctx);
// Object handle check: a non-null object owned by a live component of typeId.
Error vxi_ObjCheckAndLogEnterFunc(VX_OBJ hObj, const char* name, uint32_t typeId, const char* logName,
                                  VxLogContext* ctx);
Error vxi_LogExitFunc(const VxLogContext* ctx, const char* logName, Error result);

// Interface queries; a refusal is an argument error naming the handle.
Error vxi_ObjQueryInterface(VX_OBJ hObj, uint32_t iid, const char* name, const char* iidName, void** out);
Error vxi_ObjCheckAndQueryInterface(VX_OBJ hObj, uint32_t iid, const char* name, const char* iidName,
                                    void** out);

// Attaches a logger named after the object kind and writes the handle; the
// object joins its component's open objects, which is what makes the handle
// valid. Every object handle an application gets is made here.
Error vxi_ObjAttachLoggerAndGetHandle(VX_OBJ hComponent, OrvexObject* obj, const char* loggerName,
                                      VX_OBJ* out);
Error vxi_ComponentGetHandle(uint32_t typeId, Component* component, VX_OBJ* out);
Error vxi_ObjGetComponent(VX_OBJ hObj, VX_OBJ* outComponent);
Component* vxi_HandleComponent(VX_OBJ h);

// Ends a public function that takes the application's input stream: the
// stream is finished exactly once whatever the result, with the result as
// its status. A failing finish turns a success into the callback error
// "pffinished" and puts the component into the error state; an earlier
// error stays the result.
VX_ERROR vxi_FinishStreamIn(VX_OBJ hComponent, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                            VX_ERROR result);

void vxi_ComponentSetInErrorState(VX_OBJ hComponent);
void vxi_ObjSetComponentInErrorState(VX_OBJ hObj);

// Argument check of an output handle: given, and still empty.
Error vxi_CheckOutHandle(const VX_OBJ* phOut, const char* name);
// Argument check of a pointer that must be given.
inline Error vxi_CheckNonNull(const void* p, const char* name) {
  return p == nullptr ? err_GenerateErrorArg(name) : kOk;
}

// The common frame of public functions.
//   entry:  check the handle and log entry; a failure puts the component in
//           the error state (unless kVxFrameNoErrorState) and is returned
//           without an exit log;
//   body:   argument checks, interface queries and the operation;
//   exit:   log exit with the body's error; a failing body (or exit log) puts
//           the component in the error state and its error is returned.
enum VxFrameFlags : uint32_t {
  kVxFrameDefault = 0,
  kVxFrameNoErrorState = 1,  // never touch the component's error state
};

template <class Body>
VX_ERROR vxi_ObjFrame(uint32_t typeId, VX_OBJ hObj, const char* name, const char* logName, uint32_t flags,
                      Body&& body) {
  VxLogContext ctx;
  Error e = vxi_ObjCheckAndLogEnterFunc(hObj, name, typeId, logName, &ctx);
  if (e) {
    if (!(flags & kVxFrameNoErrorState)) vxi_ObjSetComponentInErrorState(hObj);
    return e.code;
  }
  e = body();
  Error exitErr = vxi_LogExitFunc(&ctx, logName, e);
  if (!e) e = exitErr;
  if (e && !(flags & kVxFrameNoErrorState)) vxi_ObjSetComponentInErrorState(hObj);
  return e.code;
}

template <class Body>
VX_ERROR vxi_ComponentFrame(uint32_t typeId, VX_OBJ hComponent, const char* name, const char* logName,
                            uint32_t flags, Body&& body) {
  VxLogContext ctx;
  Error e = vxi_ComponentCheckAndLogEnterFunc(hComponent, name, typeId, logName, &ctx);
  if (e) {
    if (!(flags & kVxFrameNoErrorState)) vxi_ComponentSetInErrorState(hComponent);
    return e.code;
  }
  e = body();
  Error exitErr = vxi_LogExitFunc(&ctx, logName, e);
  if (!e) e = exitErr;
  if (e && !(flags & kVxFrameNoErrorState)) vxi_ComponentSetInErrorState(hComponent);
  return e.code;
}

}  // namespace orvex

#endif
