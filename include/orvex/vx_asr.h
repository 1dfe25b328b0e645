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

/* Recognizer objects. A recognizer takes the contexts to decode with (all on
 * one acoustic model) and the features of an audio chain as its last
 * consumer, and queues its results. */
VX_ERROR vx_CreateRec(VX_HCOMPONENT hCAsr, VX_HOBJ* phRec);
/* Adds a context; a context the recognizer refuses (see vx_RecCanAddCtx) is
 * an argument error naming "hCtx", with the reason in the recognizer's log. */
VX_ERROR vx_RecAddCtx(VX_HOBJ hRec, VX_HOBJ hCtx);
/* *pCanAddCtx is 1 when the context may be added, else 0. */
VX_ERROR vx_RecCanAddCtx(VX_HOBJ hRec, VX_HOBJ hCtx, uint32_t* pCanAddCtx);
VX_ERROR vx_RecRemoveCtx(VX_HOBJ hRec, VX_HOBJ hCtx);
/* The result at the head of the queue; *phResult must be an empty handle. */
VX_ERROR vx_RecCreateResult(VX_HOBJ hRec, VX_HOBJ* phResult);
/* Chooses hypothesis index of an N-best result for speaker adaptation; an
 * empty result handle (with index 0) chooses none for this utterance. */
VX_ERROR vx_RecSetAdaptationResult(VX_HOBJ hRec, VX_HOBJ hNBestResult, uint32_t index);
/* The application takes no further results of this utterance. */
VX_ERROR vx_RecNoMoreResults(VX_HOBJ hRec);
/* The front-end configuration the recognizer's contexts need. */
VX_ERROR vx_RecCreateFxConfig(VX_HOBJ hRec, VX_HOBJ* phFxConfig);

#ifdef __cplusplus
}
#endif

#endif
