// Start-up of the speech-recognition component, with the decoder factory
// and the stream-info factory that know every kind the engine builds.
#include "component/asr_component.h"
#include "orvex/vx_asr.h"
#include "platform/handle.h"
#include "recognizer/asr_stream_info_factory.h"
#include "recognizer/dynprog_factory.h"

namespace orvex {

namespace {

Error MakeAsrFactories(OOCAllocator& alloc, AsrComponentFactories* out) {
  DynProgFactory* dynProg = nullptr;
  VX_TRY(DynProgFactory::Create(alloc, alloc, &dynProg));
  AsrStreamInfoFactory* streamInfo = nullptr;
  Error e = AsrStreamInfoFactory::Create(alloc, alloc, &streamInfo);
  if (e) {
    (void)OOC_PlacementDeleteObject(alloc, dynProg);
    return e;
  }
  out->dynProgObject = dynProg;
  out->dynProg = dynProg;
  out->streamInfo = streamInfo;
  return kOk;
}

}  // namespace

extern "C" VX_ERROR vx_InitAsr(VX_HCOMPONENT hCBase, const VX_HEAP_INTERFACE* pHeapInterface, void* pHeapInst,
                               VX_HCOMPONENT* phCAsr) {
  if (!OOCAllocator::IsCompleteHeap(pHeapInterface)) return err_GenerateErrorArg("pHeapInterface").code;
  Error e = vxi_ComponentCheckValidNonNull(hCBase, "hCBase", VX_BASE_COMPONENT_TYPE);
  if (e) return e.code;
  if (phCAsr == nullptr) return err_GenerateErrorArg("phCAsr").code;
  if (!vx_ComponentIsNull(*phCAsr)) {
    e = err_GenerateErrorArg("phCAsr");
    vxi_ComponentSetInErrorState(*phCAsr);
    return e.code;
  }
  VxVersionInfo version = {VX_ASR_VERSION_TEXT, VX_ASR_PLATFORM_TEXT, 0, {'0', '0', '0', '0', '0', '0', '0', '\0'}};
  AsrComponent* component = nullptr;
  e = AsrComponent::Init(static_cast<Component*>(hCBase.pObj), pHeapInterface, pHeapInst, &version, MakeAsrFactories,
                           &component);
  if (e) {
    vxi_ComponentSetInErrorState(*phCAsr);
    return e.code;
  }
  return vxi_ComponentGetHandle(VX_ASR_COMPONENT_TYPE, component, phCAsr).code;
}

}  // namespace orvex
