// Public functions of utterances.
#include "component/asr_component.h"
#include "recognizer/utterance.h"
#include "orvex/vx_asr.h"
#include "platform/handle.h"

namespace orvex {

extern "C" {

VX_ERROR vx_UtteranceGetBeginEndTime(VX_HOBJ hUtt, uint32_t* pBeginTimeMs, uint32_t* pEndTimeMs) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hUtt, "hUtt", "vx_UtteranceGetBeginEndTime", kVxFrameDefault,
                      [&]() -> Error {
                        // Each output is cleared as soon as its own pointer has been checked and
                        // before the utterance is looked up. A bad utterance handle therefore
                        // leaves both times at 0, and a null pEndTimeMs still leaves 0 in the
                        // first output. The real values are written only once the interface is
                        // there.
                        VX_TRY(vxi_CheckNonNull(pBeginTimeMs, "pBeginTimeMs"));
                        *pBeginTimeMs = 0;
                        VX_TRY(vxi_CheckNonNull(pEndTimeMs, "pEndTimeMs"));
                        *pEndTimeMs = 0;
                        void* itf = nullptr;
                        VX_TRY(vxi_ObjQueryInterface(hUtt, VX_IID_IUTTERANCE, "hUtt", "VX_IID_IUTTERANCE", &itf));
                        IUtterance* utt = static_cast<IUtterance*>(itf);
                        *pBeginTimeMs = utt->GetBeginTime();
                        *pEndTimeMs = utt->GetEndTime();
                        return kOk;
                      });
}

}  // extern "C"

}  // namespace orvex
