/* Public C interface of the speech-recognition component. */
#ifndef ORVEX_VX_ASR_H
#define ORVEX_VX_ASR_H

#include "orvex/vx_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Type id of the speech-recognition component. */
#define VX_ASR_COMPONENT_TYPE_ID 0x10410F68u

/* Starts the speech-recognition component on the base component hCBase with
 * the application's heap; *phCAsr must be an empty handle. */
VX_ERROR vx_InitAsr(VX_HCOMPONENT hCBase, const VX_HEAP_INTERFACE* pHeapInterface, void* pHeapInst,
                    VX_HCOMPONENT* phCAsr);

#ifdef __cplusplus
}
#endif

#endif
