// Start-up of the speech-recognition component.
#include "component/asr_component.h"
#include "orvex/vx_asr.h"
#include "platform/handle.h"

namespace orvex {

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
  e = AsrComponent::Init(static_cast<Component*>(hCBase.pObj), pHeapInterface, pHeapInst, &version, &component);
  if (e) {
    vxi_ComponentSetInErrorState(*phCAsr);
    return e.code;
  }
  return vxi_ComponentGetHandle(VX_ASR_COMPONENT_TYPE, component, phCAsr).code;
}

}  // namespace orvex
