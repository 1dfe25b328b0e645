// Helpers shared by the public functions of the audio chain's stages: the
// interface query, the frame of a function on one interface of its handle,
// stage creation and the step of a source into a public ChainEvent.
#ifndef ORVEX_AUDIO_API_CHAIN_API_H
#define ORVEX_AUDIO_API_CHAIN_API_H

#include "audio/chain.h"
#include "component/asr_component.h"
#include "orvex/vx_audio_chain.h"
#include "platform/handle.h"

namespace orvex {

template <class Itf>
Error ChainApi_Query(VX_OBJ h, uint32_t iid, const char* name, const char* iidName, Itf** out) {
  void* p = nullptr;
  VX_TRY(vxi_ObjQueryInterface(h, iid, name, iidName, &p));
  *out = static_cast<Itf*>(p);
  return kOk;
}

// The frame of a function on one interface of its handle.
template <class Itf, class Body>
VX_ERROR ChainApi_ItfFrame(VX_OBJ h, const char* name, uint32_t iid, const char* iidName, const char* logName,
                           Body&& body) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, h, name, logName, kVxFrameDefault, [&]() -> Error {
    Itf* itf = nullptr;
    VX_TRY(ChainApi_Query(h, iid, name, iidName, &itf));
    return body(*itf);
  });
}

// Makes one stage on the component's allocator and hands out its handle; the
// stage is destroyed again when no handle can be made.
template <class T, class Make>
VX_ERROR ChainApi_CreateStage(VX_HCOMPONENT hCAsr, const char* logName, VX_HOBJ* phOut, const char* outName,
                              const char* loggerName, Make&& make) {
  return vxi_ComponentFrame(VX_ASR_COMPONENT_TYPE, hCAsr, "hCAsr", logName, kVxFrameDefault, [&]() -> Error {
    VX_TRY(vxi_CheckOutHandle(phOut, outName));
    OOCAllocator& mem = vxi_HandleComponent(hCAsr)->BorrowAllocator();
    T* obj = nullptr;
    VX_TRY(make(mem, &obj));
    Error e = vxi_ObjAttachLoggerAndGetHandle(hCAsr, obj, loggerName, phOut);
    if (e) {
      (void)OOC_PlacementDeleteObject(mem, obj);
      *phOut = vx_GetNullObj();
    }
    return e;
  });
}

// One step of a source (anything with the sources' Advance) behind handle
// h: the pointers are checked by name in order and preset, and the event's
// reporter becomes a handle of h's component.
template <class Source>
Error ChainApi_Advance(Source& s, VX_OBJ h, ChainEvent* pEvent, uint32_t* pFinished, uint32_t* pSupplyData) {
  VX_TRY(vxi_CheckNonNull(pEvent, "pEvent"));
  VX_TRY(vxi_CheckNonNull(pFinished, "pFinished"));
  VX_TRY(vxi_CheckNonNull(pSupplyData, "pSupplyData"));
  *pEvent = ChainEvent{0, 0, vx_GetNullObj()};
  *pFinished = 0;
  *pSupplyData = 0;
  ChainEventRecord ev{0, 0, nullptr};
  VX_TRY(s.Advance(&ev, pFinished, pSupplyData));
  pEvent->kind = ev.kind;
  pEvent->value = ev.value;
  if (ev.reporter != nullptr) pEvent->reporter = VX_OBJ{ev.reporter, h.compId};
  return kOk;
}

}  // namespace orvex

#endif
