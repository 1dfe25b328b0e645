/* Public C interface of the platform layer: handles, the application's heap,
 * error codes and their details, the base component and streams that an
 * application hands to the vx_Create* functions.
 *
 * Threads: the library starts no threads. Components and their objects may
 * be used on several threads at once as long as each object (and each
 * component's own calls: start, terminate, logging, error state) is used by
 * one thread at a time; typically each thread runs its own base component
 * and recognizer. Creating and terminating components, creating objects,
 * checking handles and closing them, and opening and closing streams may run
 * on different threads at the same time: the registry of components, the
 * components' lists of open handles and the list of open streams are
 * guarded by a lock inside the library. Error details are kept per thread.
 * A component must not be terminated while another thread still uses it or
 * its objects, and an object must not be closed while another thread uses
 * it.
 *
 * The contract every vx_ function keeps (the comments above the functions
 * give what is particular to each):
 * - It returns VX_OK (0) or an error code VX_ERR_BASE | kind; the details
 *   (vx_ErrorGetLastInfo) are those of that call, on the calling thread.
 * - Argument errors (VX_ERRKIND_ARG), text the parameter's name as declared
 *   (such as "hRec" or "pStatus"): a handle that is null, closed, of a
 *   terminated component or of an object without the interface the
 *   function needs (a context handle given for a recognizer); a null
 *   pointer where a value or an output is required; an array pointer that
 *   is null with a non-zero count; an output handle (VX_HOBJ* ph...) that
 *   does not hold the null handle (vx_GetNullObj()); a value out of its
 *   stated range.
 * - State errors (VX_ERRKIND_STATE, with the refusing state's id): a call
 *   that the object's state does not allow, such as changing a context a
 *   recognizer holds, or a front end's parameter in an utterance;
 *   VX_ERRKIND_STATE_IN_USE for an object that another one still uses.
 * - Resource errors (VX_ERRKIND_RESOURCE): the application's heap refused a
 *   block; the object keeps the state it had before the call.
 * - Data and version errors (VX_ERRKIND_DATA, VX_ERRKIND_VERSION): a stream
 *   whose content or version is not what the reader takes; stream errors of
 *   the application's own functions are callback errors (VX_ERRKIND_CALLBACK)
 *   naming the function ("pfread", "pffinished"), and so is a non-zero
 *   return of any application callback.
 * - VX_ERRKIND_NOT_SUPPORTED: the object does not have what was asked (a
 *   parameter id it lacks, a model without a speaker profile).
 * - Outputs are cleared (or preset as said) once the arguments are checked,
 *   so a failing call leaves them defined. A Fetch or Borrow lends memory of
 *   the object; every Fetch has a Return that must get the same pointer
 *   back before the object is closed.
 * - Objects are made on the speech-recognition component (vx_InitAsr), so
 *   vx_CreateBaseComponent and vx_InitAsr come before any other call and
 *   vx_ComponentTerminate after the last. */
#ifndef ORVEX_VX_PLATFORM_H
#define ORVEX_VX_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes: 0 is success. A non-zero code is VX_ERR_BASE | kind. */
typedef uint32_t VX_ERROR;

#define VX_OK 0u
#define VX_ERR_BASE 0x8A5E0000u
#define VX_ERR_KIND_MASK 0x000000FFu

enum VX_ERROR_KIND {
  VX_ERRKIND_NONE = 0,
  VX_ERRKIND_ARG = 1,
  VX_ERRKIND_DATA = 2,
  VX_ERRKIND_STATE = 3,
  VX_ERRKIND_STATE_IN_USE = 4,
  VX_ERRKIND_VERSION = 5,
  VX_ERRKIND_INTERNAL = 6,
  VX_ERRKIND_NOT_SUPPORTED = 7,
  VX_ERRKIND_LIMIT = 8,
  VX_ERRKIND_RESOURCE = 9,
  VX_ERRKIND_INCONSISTENT = 10,
  VX_ERRKIND_CALLBACK = 11,
  VX_ERRKIND_CHARACTER = 12
};

#define VX_ERROR_TEXT_MAX 256

/* Details of the last error made on the calling thread. */
typedef struct VX_ERROR_INFO {
  VX_ERROR code;
  uint32_t kind;          /* VX_ERROR_KIND */
  char text[VX_ERROR_TEXT_MAX]; /* argument/callback/character name, or message */
  uint32_t stateId;       /* state errors */
  uint32_t expected;      /* version errors: expected version */
  uint32_t found;         /* version errors: found version */
  uint32_t character;     /* character errors: the offending character */
  uint32_t position;      /* character errors: its position */
} VX_ERROR_INFO;

/* Kind of an error code (VX_ERRKIND_NONE for 0 or a foreign code, which is
 * any code outside VX_ERR_BASE | VX_ERRKIND_ARG .. VX_ERRKIND_CHARACTER). */
uint32_t vx_ErrorGetKind(VX_ERROR err);
/* Copies the details of the calling thread's last error. */
VX_ERROR vx_ErrorGetLastInfo(VX_ERROR_INFO* pInfo);

/* The application's heap: four functions, all required. The first is
 * called as (heap instance, size). */
typedef struct VX_HEAP_INTERFACE {
  void* (*pfmalloc)(void* pHeapInst, size_t size);
  void* (*pfcalloc)(void* pHeapInst, size_t count, size_t size);
  void* (*pfrealloc)(void* pHeapInst, void* p, size_t size);
  void (*pffree)(void* pHeapInst, void* p);
} VX_HEAP_INTERFACE;

/* A public handle: the object's interface and the instance id of the
 * component that owns it. Each component keeps the handles it has given out
 * and still open: a handle that was closed (a copy of it included), that
 * belongs to a terminated component or that was never given out is an
 * argument error naming the handle wherever it is passed, and the memory it
 * points to is never read. (The address is the object's identity: a copy of
 * a closed handle names a newer object only if that object of the same
 * component got the same address.)
 *
 * A vx_Create* function that fails after it has set its output handle (for
 * example while reading what the new object holds) returns the error with
 * the handle still set: such a handle must still be closed. */
typedef struct VX_OBJ {
  void* pObj;
  uint32_t compId;
} VX_OBJ;

typedef VX_OBJ VX_HOBJ;
typedef VX_OBJ VX_HCOMPONENT;

/* The null handle: what every output handle must hold before a call fills
 * it, and what a close leaves behind. */
VX_OBJ vx_GetNullObj(void);
/* Non-zero for a handle whose object pointer is null (the instance id is
 * not looked at); a closed handle's copy is not null. */
int vx_ObjIsNull(VX_OBJ h);
int vx_ComponentIsNull(VX_OBJ h);
/* Non-zero when the handle is one its component gave out and is still
 * open: the test the functions make before they use a handle. */
int vx_ObjIsValidNonNull(VX_OBJ h);
/* Closes a handle: releases the reference it holds; the object goes when no
 * other object holds it. A null handle is left alone; a closed or unknown one
 * is an argument error naming "phObj". Closing the last reference of an
 * object that refuses destruction (an audio-chain stage still connected, a
 * recognizer that still holds contexts) is that object's state error, whose
 * text says what to call first, and the handle stays open. */
VX_ERROR vx_ObjClose(VX_OBJ* phObj);
/* Non-zero when the object behind the handle answers the interface id. */
int vx_ObjHasInterface(VX_OBJ h, uint32_t iid);

/* Output function table of writers, in this order. pfwrite returns the
 * number of elements written (anything short of count is a failure); pfseek
 * and pffinished return 0 on success; pferror returns non-zero when the
 * stream is in error. Origins are those of fseek (0 start, 1 current, 2 end). */
typedef struct VX_STREAM_OUT_FUNCS {
  size_t (*pfwrite)(const void* p, size_t size, size_t count, void* pStream);
  int (*pfseek)(void* pStream, long offset, int origin);
  int (*pferror)(void* pStream);
  int (*pffinished)(void* pStream, uint32_t status);
} VX_STREAM_OUT_FUNCS;

/* Input function table of readers, in this order; as above, with pfread
 * returning the number of elements read. pffinished gets two status words. */
typedef struct VX_STREAM_IN_FUNCS {
  size_t (*pfread)(void* p, size_t size, size_t count, void* pStream);
  int (*pfseek)(void* pStream, long offset, int origin);
  int (*pferror)(void* pStream);
  int (*pffinished)(void* pStream, uint32_t status, uint32_t detail);
} VX_STREAM_IN_FUNCS;

/* Type id of the base component. */
#define VX_BASE_COMPONENT_TYPE 0x10010375u

/* Output of log texts: pfwrite is called as fwrite would be. */
typedef struct VX_LOG_OUTPUT {
  size_t (*pfwrite)(const void* p, size_t size, size_t count, void* pStream);
  void* pStream;
} VX_LOG_OUTPUT;

/* Creates the base component on the application's heap; every other
 * component is started on it. pLogOutput may be null (no log output). */
VX_ERROR vx_CreateBaseComponent(const VX_HEAP_INTERFACE* pHeapInterface, void* pHeapInst,
                                const VX_LOG_OUTPUT* pLogOutput, VX_HCOMPONENT* phCBase);
/* Terminates a component: components started on it first (newest first),
 * then the handles still open on it are closed, newest first, as
 * vx_ObjClose would close them, so that nothing is left behind; a later
 * close or use of such a handle is an argument error. Then the component
 * itself goes and *phComponent becomes a null handle. When an object that
 * only the application's handles hold would refuse to go (an audio-chain
 * stage still connected, an acoustic model still running a recognition),
 * termination is refused with that object's error before anything is
 * closed: release the connections or finish first. Contexts still added to
 * an idle recognizer are no such refusal: termination removes them. */
VX_ERROR vx_ComponentTerminate(VX_HCOMPONENT* phComponent);
/* Non-zero while the component is in the error state. */
int vx_ComponentIsInErrorState(VX_HCOMPONENT hComponent);
/* Enables (non-zero) or disables the entry/exit and event logs of the
 * component's loggers. */
VX_ERROR vx_ComponentEnableLogging(VX_HCOMPONENT hComponent, int enable);

/* Parameters of an object: the front end's, the recognizer's, the
 * single-thread recognizer's, the jump-back buffer's and those of other
 * objects that have them, each a 32-bit value under a 32-bit id (such as
 * VX_FX_PARAM_SPEECHDETECTION in orvex/vx_fx.h). An object without
 * parameters is a not-supported error, so is an id the object does not
 * have; a value its check refuses is an argument error naming "value"; an
 * object that cannot change a parameter now (a front end in an utterance)
 * gives its state error. A single-thread recognizer passes a parameter on
 * to the members that have it (its front end, its recognizers), and a
 * value read from it is the one its members use. */
/* Reads the parameter id into *pValue (required, preset to 0). */
VX_ERROR vx_ConfigGetParam(VX_HOBJ hObj, uint32_t id, uint32_t* pValue);
/* Sets the parameter id to value, checked as said above. */
VX_ERROR vx_ConfigSetParam(VX_HOBJ hObj, uint32_t id, uint32_t value);
/* Back to the factory setting: one parameter, or all of the object's. */
VX_ERROR vx_ConfigResetParam(VX_HOBJ hObj, uint32_t id);
VX_ERROR vx_ConfigResetAllParams(VX_HOBJ hObj);
/* The ids an application may set; *ppIds (null when there are none) goes
 * back with vx_ConfigReturnSupportedParams, which leaves null alone. Both
 * outputs are required. */
VX_ERROR vx_ConfigFetchSupportedParams(VX_HOBJ hObj, uint32_t** ppIds, uint32_t* pNbrIds);
VX_ERROR vx_ConfigReturnSupportedParams(VX_HOBJ hObj, uint32_t* pIds);
/* *pIsValid becomes 1 when the object has the parameter and its check takes
 * the value, else 0. */
VX_ERROR vx_ConfigIsParamValueValid(VX_HOBJ hObj, uint32_t id, uint32_t value, int* pIsValid);

#ifdef __cplusplus
}
#endif

#endif
