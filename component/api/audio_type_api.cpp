// Public functions of audio types.
#include "component/asr_component.h"
#include "component/audio_type.h"
#include "orvex/vx_audio.h"
#include "platform/handle.h"

namespace orvex {

namespace {

// The creation step every creator shares, logged under its own name within
// the creator's frame: checks the component and the output handle, runs the
// creator's own argument checks, makes the type and hands out its handle.
template <class Check>
Error CreateAudioType(VX_HCOMPONENT hCAsr, VX_HOBJ* phAudioType, Check&& check, AudioType** out) {
  *out = nullptr;
  return Error(vxi_ComponentFrame(VX_ASR_COMPONENT_TYPE, hCAsr, "hCAsr", "CreateAudioType", kVxFrameDefault,
                                  [&]() -> Error {
                                    VX_TRY(vxi_CheckOutHandle(phAudioType, "phAudioType"));
                                    VX_TRY(check());
                                    OOCAllocator& mem = vxi_HandleComponent(hCAsr)->BorrowAllocator();
                                    AudioType* at = nullptr;
                                    VX_TRY(AudioType::Create(mem, mem, &at));
                                    Error e = vxi_ObjAttachLoggerAndGetHandle(hCAsr, at, "AudioType", phAudioType);
                                    if (e) {
                                      at->DecRefCount();
                                      return e;
                                    }
                                    *out = at;
                                    return kOk;
                                  }));
}

// The frame of one creator, logged under the creator's own name: the shared
// creation step, then `set` defines the type (its failure leaves the handle
// given out).
template <class Check, class Set>
VX_ERROR CreateAndSetAudioType(VX_HCOMPONENT hCAsr, const char* logName, VX_HOBJ* phAudioType, Check&& check,
                               Set&& set) {
  return vxi_ComponentFrame(VX_ASR_COMPONENT_TYPE, hCAsr, "hCAsr", logName, kVxFrameDefault, [&]() -> Error {
    AudioType* at = nullptr;
    VX_TRY(CreateAudioType(hCAsr, phAudioType, check, &at));
    return set(*at);
  });
}

Error NoCheck() { return kOk; }

}  // namespace

extern "C" {

VX_ERROR vx_CreateAudioTypeSamples(VX_HCOMPONENT hCAsr, uint32_t sampleFreq, VX_HOBJ* phAudioType) {
  return CreateAndSetAudioType(hCAsr, "vx_CreateAudioTypeSamples", phAudioType, NoCheck,
                               [&](AudioType& at) { return at.SetTypeSamples(sampleFreq, 12); });
}

VX_ERROR vx_CreateAudioTypeMultiChannel(VX_HCOMPONENT hCAsr, uint32_t sampleFreq, uint32_t nbrChannels,
                                        const uint32_t* pChannelType, VX_HOBJ* phAudioType) {
  return CreateAndSetAudioType(
      hCAsr, "vx_CreateAudioTypeMultiChannel", phAudioType,
      [&]() { return vxi_CheckNonNull(pChannelType, "pChannelType"); },
      [&](AudioType& at) { return at.SetTypeMultiChannel(sampleFreq, 12, nbrChannels, pChannelType); });
}

VX_ERROR vx_CreateAudioTypeFromPelar(VX_HCOMPONENT hCAsr, const void* pPelarAudioTypeData, uint32_t dataSize,
                                     VX_HOBJ* phAudioType) {
  return CreateAndSetAudioType(
      hCAsr, "vx_CreateAudioTypeFromPelar", phAudioType,
      [&]() -> Error {
        VX_TRY(vxi_CheckNonNull(pPelarAudioTypeData, "pPelarAudioTypeData"));
        return dataSize == 0 ? err_GenerateErrorArg("dataSize") : kOk;
      },
      [&](AudioType& at) { return at.SetTypeFromPelar(pPelarAudioTypeData, dataSize); });
}

VX_ERROR vx_CreateAudioTypeFromArchive(VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                                       const void* pIStreamParams, VX_HOBJ* phAudioType) {
  StreamIn stream;
  Error registered = stm_StreamInRegister(pIStream, pIStreamInst, pIStreamParams, &stream);
  VX_ERROR err = CreateAndSetAudioType(hCAsr, "vx_CreateAudioTypeFromArchive", phAudioType,
                                       [&]() { return registered; },
                                       [&](AudioType& at) { return at.SetFromArchive(stream); });
  return vxi_FinishStreamIn(hCAsr, pIStream, pIStreamInst, err);
}

VX_ERROR vx_AudioTypeGetFrameSize(VX_HOBJ hAudioType, uint16_t* pFrameSizeBytes) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hAudioType, "hAudioType", "vx_AudioTypeGetFrameSize", kVxFrameDefault,
                      [&]() -> Error {
                        VX_TRY(vxi_CheckNonNull(pFrameSizeBytes, "pFrameSizeBytes"));
                        *pFrameSizeBytes = 0;
                        void* itf = nullptr;
                        VX_TRY(vxi_ObjQueryInterface(hAudioType, VX_IID_IAUDIOTYPE, "hAudioType",
                                                     "VX_IID_IAUDIOTYPE", &itf));
                        *pFrameSizeBytes = static_cast<IAudioType*>(itf)->GetFrameSizeBytes();
                        return kOk;
                      });
}

}  // extern "C"

}  // namespace orvex
