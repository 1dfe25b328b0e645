// Public functions of acoustic models and environment adaptation: thin
// frames over IAcMod and IEnvAdapt.
#include <cstddef>
#include <type_traits>

#include "acmod/acmod.h"
#include "component/asr_component.h"
#include "frontend/fx_config.h"
#include "orvex/vx_acmod.h"
#include "platform/handle.h"

namespace orvex {

// The public records are the model's own.
static_assert(sizeof(::VX_TRANSCRIPTION) == sizeof(VX_TRANSCRIPTION) &&
                  offsetof(::VX_TRANSCRIPTION, pData) == offsetof(VX_TRANSCRIPTION, data) &&
                  offsetof(::VX_TRANSCRIPTION, Size) == offsetof(VX_TRANSCRIPTION, size),
              "transcription records");
// The functions below cast pointers between the public and internal records without copying, so a
// layout change on one side must be made on the other as well. Sizes and the checked offsets are
// compared here, not every field.
static_assert(sizeof(::VX_STATE_SEQUENCE) == sizeof(StateSequence) &&
                  offsetof(::VX_STATE_SEQUENCE, pUnitStateCounts) == offsetof(StateSequence, unitStateCounts),
              "state sequences");
static_assert(sizeof(::VX_ACMOD_INFO) == sizeof(AcModInfo), "model info");
static_assert(sizeof(::VX_TRANS_SPEC) == sizeof(TransSpec), "transcription details");

namespace {

// Leaves *out untouched on failure. Callers start with a null pointer and use it only after
// success.
Error QueryAcMod(VX_HOBJ h, IAcMod** out) {
  void* itf = nullptr;
  VX_TRY(vxi_ObjQueryInterface(h, VX_IID_IACMOD, "hAcMod", "VX_IID_IACMOD", &itf));
  *out = static_cast<IAcMod*>(itf);
  return kOk;
}

// Runs op on the model behind hAcMod inside the public-function frame.
template <class Op>
VX_ERROR AcModFrame(VX_HOBJ hAcMod, const char* logName, Op&& op) {
  // The callbacks return Error, and the frame turns that into the public result code. The
  // callbacks capture by reference, so they may use the caller's locals and parameters.
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hAcMod, "hAcMod", logName, kVxFrameDefault, std::forward<Op>(op));
}

// A getter with one out-pointer, cleared before the model is asked.
template <class T, class Get>
VX_ERROR AcModGet(VX_HOBJ hAcMod, const char* logName, T* pOut, const char* outName, Get&& get) {
  return AcModFrame(hAcMod, logName, [&]() -> Error {
    // The pointer must be tested before the clearing write. After that, any failure leaves the
    // application a zero or null value instead of an old one.
    VX_TRY(vxi_CheckNonNull(pOut, outName));
    *pOut = T();
    IAcMod* am = nullptr;
    VX_TRY(QueryAcMod(hAcMod, &am));
    *pOut = get(*am);
    return kOk;
  });
}

// Ends a public function that takes the application's input stream: the
// stream is finished exactly once whatever the result (on the component of
// hObj, a component or object handle); an error stays the result and keeps
// its details.
VX_ERROR FinishStreamIn(VX_OBJ hObj, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst, VX_ERROR result) {
  // Saved first, because both the component lookup and the finishing call can replace the last
  // error's details.
  VX_ERROR_INFO saved = err_LastInfo();
  VX_OBJ hComponent{};
  Error found = vxi_ObjGetComponent(hObj, &hComponent);
  // If no component is found, for example for a bad handle, the stream is still finished, with an
  // empty component handle.
  VX_ERROR e = vxi_FinishStreamIn(found ? VX_OBJ{} : hComponent, pIStream, pIStreamInst, result);
  // Restored only when the operation itself failed. After a successful operation, the details of a
  // failing finish must remain, since e then reports that failure.
  if (result != VX_OK) err_RestoreLastInfo(saved);
  return e;
}

// Gives an output stream back after an operation: the operation's error
// stays the result and keeps its details; without one, a failing give-back
// is the result.
Error FinishOut(const StreamOut& stream, Error e) {
  VX_ERROR_INFO saved = err_LastInfo();
  // The operation's code goes along, so the stream side learns whether the output is complete.
  Error f = stm_StreamOutFinished(stream, e.code);
  if (!e) return f;
  err_RestoreLastInfo(saved);
  return e;
}

}  // namespace

extern "C" {

// Loads a model from the application's stream and hands out a handle to it. The stream is
// registered before the frame and finished after it, so the finish also happens when the frame
// rejects hCAsr.
VX_ERROR vx_CreateAcMod(VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                        const void* pIStreamParams, uint32_t options, VX_HOBJ* phAcMod) {
  StreamIn stream;
  Error registered = stm_StreamInRegister(pIStream, pIStreamInst, pIStreamParams, &stream);
  VX_ERROR err = vxi_ComponentFrame(VX_ASR_COMPONENT_TYPE, hCAsr, "hCAsr", "vx_CreateAcMod", kVxFrameDefault,
                                    [&]() -> Error {
                                      // The registration result is only looked at here so that its
                                      // error is reported through the frame like any other.
                                      VX_TRY(registered);
                                      VX_TRY(vxi_CheckOutHandle(phAcMod, "phAcMod"));
                                      // The model takes the component's allocator for both of its
                                      // allocator arguments.
                                      OOCAllocator& mem = vxi_HandleComponent(hCAsr)->BorrowAllocator();
                                      AcMod* m = nullptr;
                                      VX_TRY(AcMod::Create(mem, mem, stream, options, &m));
                                      Error e = vxi_ObjAttachLoggerAndGetHandle(hCAsr, m, "AcMod", phAcMod);
                                      // Without a handle nobody else would release the new model,
                                      // so the reference from Create is dropped here. On success
                                      // it must not be dropped.
                                      if (e) m->DecRefCount();
                                      return e;
                                    });
  return FinishStreamIn(hCAsr, pIStream, pIStreamInst, err);
}

VX_ERROR vx_AcModGetNbrSpeechUnits(VX_HOBJ hAcMod, uint16_t* pNrSpeechUnits) {
  return AcModGet(hAcMod, "vx_AcModGetNbrSpeechUnits", pNrSpeechUnits, "pNrSpeechUnits",
                  [](IAcMod& m) { return m.BorrowSusBufferInfo()->unitCount; });
}

VX_ERROR vx_AcModBorrowInfo(VX_HOBJ hAcMod, const VX_ACMOD_INFO** ppAcModInfo) {
  // Passes on the address the model gives, not a copy, so the application gets no record of its
  // own to change or free.
  return AcModGet(hAcMod, "vx_AcModBorrowInfo", ppAcModInfo, "ppAcModInfo", [](IAcMod& m) {
    return reinterpret_cast<const VX_ACMOD_INFO*>(m.BorrowAcModInfo());
  });
}

VX_ERROR vx_AcModBorrowTranscriptionSpec(VX_HOBJ hAcMod, const VX_TRANS_SPEC** ppTransSpec) {
  return AcModGet(hAcMod, "vx_AcModBorrowTranscriptionSpec", ppTransSpec, "ppTransSpec", [](IAcMod& m) {
    return reinterpret_cast<const VX_TRANS_SPEC*>(m.BorrowTranscriptionSpec());
  });
}

VX_ERROR vx_AcModGetDependencyInfo(VX_HOBJ hAcMod, uint32_t* pDependencyID, const char** pszDepencencyString) {
  return AcModFrame(hAcMod, "vx_AcModGetDependencyInfo", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(pDependencyID, "pDependencyID"));
    // Both pointers are tested before either is cleared, so a null second argument leaves the
    // first output as it was.
    VX_TRY(vxi_CheckNonNull(pszDepencencyString, "pszDepencencyString"));
    *pDependencyID = 0;
    *pszDepencencyString = nullptr;
    IAcMod* am = nullptr;
    VX_TRY(QueryAcMod(hAcMod, &am));
    am->BorrowDependencyInfo(pDependencyID, pszDepencencyString);
    return kOk;
  });
}

VX_ERROR vx_AcModGetRecogWTP(VX_HOBJ hAcMod, int32_t* pWTP) {
  return AcModGet(hAcMod, "vx_AcModGetRecogWTP", pWTP, "pWTP",
                  [](IAcMod& m) { return static_cast<int32_t>(m.BorrowLangInfo()->wordTransitionPenalty); });
}

VX_ERROR vx_AcModGetSilencePhenome(VX_HOBJ hAcMod, uint16_t* pSilencePhenome) {
  // Only the low 16 bits are reported: a stored 0x00010005 comes out as 5.
  return AcModGet(hAcMod, "vx_AcModGetSilencePhenome", pSilencePhenome, "pSilencePhenome",
                  [](IAcMod& m) { return static_cast<uint16_t>(m.BorrowLangInfo()->silencePhoneme & 0xFFFFu); });
}

// This is also the value to which the tree walks reduce every larger unit before they look up a
// question.
VX_ERROR vx_AcModGetUnknownSpeechUnit(VX_HOBJ hAcMod, uint16_t* pUnknownSU) {
  return AcModGet(hAcMod, "vx_AcModGetUnknownSpeechUnit", pUnknownSU, "pUnknownSU",
                  [](IAcMod& m) { return m.BorrowPhoneticTreeInfo()->unknownUnit; });
}

VX_ERROR vx_AcModGetSilenceSpeechUnit(VX_HOBJ hAcMod, uint16_t* pSilenceSU) {
  return AcModGet(hAcMod, "vx_AcModGetSilenceSpeechUnit", pSilenceSU, "pSilenceSU",
                  [](IAcMod& m) { return m.BorrowPhoneticTreeInfo()->silenceUnit; });
}

// Converts phonemes to speech units. The result belongs to the model's allocation and goes back
// through vx_AcModReturnSpeechUnits.
VX_ERROR vx_AcModFetchSpeechUnits(VX_HOBJ hAcMod, const ::VX_TRANSCRIPTION* pPhonemes,
                                  ::VX_TRANSCRIPTION** ppSpeechUnits, uint32_t* pNrSpeechUnits) {
  return AcModFrame(hAcMod, "vx_AcModFetchSpeechUnits", [&]() -> Error {
    // Each output is cleared as soon as its pointer has passed, before the input is examined, so a
    // bad pPhonemes leaves a null result and a count of 0.
    VX_TRY(vxi_CheckNonNull(ppSpeechUnits, "ppSpeechUnits"));
    *ppSpeechUnits = nullptr;
    VX_TRY(vxi_CheckNonNull(pNrSpeechUnits, "pNrSpeechUnits"));
    *pNrSpeechUnits = 0;
    VX_TRY(vxi_CheckNonNull(pPhonemes, "pPhonemes"));
    VX_TRY(vxi_CheckNonNull(pPhonemes->pData, "pPhonemes->pData"));
    // An empty phoneme string is an error here, whereas vx_AcModFetchStateSequence accepts an
    // empty transcription.
    if (pPhonemes->Size == 0) return err_GenerateErrorArg("pPhonemes->Size");
    IAcMod* am = nullptr;
    VX_TRY(QueryAcMod(hAcMod, &am));
    // The local pointer keeps *ppSpeechUnits null until the model has succeeded. The count is
    // passed straight through, so it is meaningful only on success.
    VX_TRANSCRIPTION* units = nullptr;
    VX_TRY(am->FetchSpeechUnits(reinterpret_cast<const VX_TRANSCRIPTION*>(pPhonemes), &units, pNrSpeechUnits));
    *ppSpeechUnits = reinterpret_cast<::VX_TRANSCRIPTION*>(units);
    return kOk;
  });
}

VX_ERROR vx_AcModReturnSpeechUnits(VX_HOBJ hAcMod, ::VX_TRANSCRIPTION* pSpeechUnits) {
  return AcModFrame(hAcMod, "vx_AcModReturnSpeechUnits", [&]() -> Error {
    // Returning null is a successful no-op, so an application can pass on the null left by a
    // failed fetch.
    if (pSpeechUnits == nullptr) return kOk;
    IAcMod* am = nullptr;
    VX_TRY(QueryAcMod(hAcMod, &am));
    return am->ReturnSpeechUnits(reinterpret_cast<VX_TRANSCRIPTION*>(pSpeechUnits));
  });
}

// Turns speech units into tied states. The contexts stand for the units before and after the
// transcription; bit 1 of the flags marks a word begin at the first unit and bit 2 a word end at
// the last.
VX_ERROR vx_AcModFetchStateSequence(VX_HOBJ hAcMod, const ::VX_TRANSCRIPTION* pSUTranscription, uint16_t leftContext,
                                    uint16_t rightContext, uint8_t wordPositionFlags,
                                    VX_STATE_SEQUENCE** ppStateSequence) {
  return AcModFrame(hAcMod, "vx_AcModFetchStateSequence", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(ppStateSequence, "ppStateSequence"));
    *ppStateSequence = nullptr;
    VX_TRY(vxi_CheckNonNull(pSUTranscription, "pSUTranscription"));
    // The data is read as 16-bit speech units, so a transcription of another type would give wrong
    // unit numbers and is refused.
    if (pSUTranscription->type != VX_TRANSTYPE_SPEECH_UNITS) return err_GenerateErrorArg("pSUTranscription->type");
    // Null data is accepted only with size 0. AcMod::FetchStateSequence then returns a record with
    // 0 units and 0 states, which still has to be returned.
    if (pSUTranscription->pData == nullptr && pSUTranscription->Size != 0)
      return err_GenerateErrorArg("pSUTranscription->pData");
    IAcMod* am = nullptr;
    VX_TRY(QueryAcMod(hAcMod, &am));
    StateSequence* seq = nullptr;
    VX_TRY(am->FetchStateSequence(reinterpret_cast<const VX_TRANSCRIPTION*>(pSUTranscription), leftContext,
                                  rightContext, wordPositionFlags, &seq));
    *ppStateSequence = reinterpret_cast<VX_STATE_SEQUENCE*>(seq);
    return kOk;
  });
}

// The sequence must go back to the model that made it, because that model's allocator frees the
// block. The unit counts and states inside it end with it.
VX_ERROR vx_AcModReturnStateSequence(VX_HOBJ hAcMod, VX_STATE_SEQUENCE* pStateSequence) {
  return AcModFrame(hAcMod, "vx_AcModReturnStateSequence", [&]() -> Error {
    if (pStateSequence == nullptr) return kOk;
    IAcMod* am = nullptr;
    VX_TRY(QueryAcMod(hAcMod, &am));
    return am->ReturnStateSequence(reinterpret_cast<StateSequence*>(pStateSequence));
  });
}

VX_ERROR vx_AcModGetAccumSpeakerProfileAdaptTime(VX_HOBJ hAcMod, uint32_t* pAccumAdaptTime) {
  return AcModGet(hAcMod, "vx_AcModGetAccumSpeakerProfileAdaptTime", pAccumAdaptTime, "pAccumAdaptTime",
                  [](IAcMod& m) { return m.GetAccumSpeakerProfileAdaptTime(); });
}

VX_ERROR vx_AcModCreateFxConfig(VX_HOBJ hAcMod, VX_HOBJ* phFxConfig) {
  return AcModFrame(hAcMod, "vx_AcModCreateFxConfig", [&]() -> Error {
    VX_TRY(vxi_CheckOutHandle(phFxConfig, "phFxConfig"));
    IAcMod* am = nullptr;
    VX_TRY(QueryAcMod(hAcMod, &am));
    VX_OBJ hComponent{};
    // Found before the configuration is created, so a failure here leaves nothing to release.
    VX_TRY(vxi_ObjGetComponent(hAcMod, &hComponent));
    OrvexObject* cfg = nullptr;
    VX_TRY(am->CreateFxConfig(&cfg));
    Error e = vxi_ObjAttachLoggerAndGetHandle(hComponent, cfg, "FxConfig", phFxConfig);
    // Same ownership rule as in vx_CreateAcMod: a failed attach drops the only reference, a
    // successful one leaves it with the handle.
    if (e) cfg->DecRefCount();
    return e;
  });
}

// Writes the speaker profile to the application's stream. Once the stream is registered, each path
// must end in FinishOut; a failed registration returns without it.
VX_ERROR vx_AcModArchiveSpeakerProfile(VX_HOBJ hAcMod, const VX_STREAM_OUT_FUNCS* pOStream, void* pOStreamInst,
                                       const void* pOStreamParams, uint32_t options) {
  return AcModFrame(hAcMod, "vx_AcModArchiveSpeakerProfile", [&]() -> Error {
    StreamOut stream;
    VX_TRY(stm_StreamOutRegisterViaObject(vxi_HandleObject(hAcMod), pOStream, pOStreamInst, pOStreamParams, &stream));
    IAcMod* am = nullptr;
    // Kept in e instead of using VX_TRY, because an early return would skip FinishOut and leave
    // the stream open.
    Error e = QueryAcMod(hAcMod, &am);
    if (!e) e = am->ArchiveSpeakerProfile(stream, options);
    return FinishOut(stream, e);
  });
}

// Loads a speaker profile into an existing model. Unlike vx_EnvAdaptReset it has no default mode:
// a null stream instance or null parameters are errors.
VX_ERROR vx_AcModSetSpeakerProfile(VX_HOBJ hAcMod, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                                   const void* pIStreamParams, uint32_t options) {
  VX_ERROR err = AcModFrame(hAcMod, "vx_AcModSetSpeakerProfile", [&]() -> Error {
    IAcMod* am = nullptr;
    VX_TRY(QueryAcMod(hAcMod, &am));
    VX_TRY(vxi_CheckNonNull(pIStreamInst, "pIStreamInst"));
    VX_TRY(vxi_CheckNonNull(pIStreamParams, "pIStreamParams"));
    StreamIn stream;
    // Registration goes through the object behind the handle and so happens inside the frame,
    // unlike in vx_CreateAcMod, where no object exists yet.
    VX_TRY(stm_StreamInRegisterViaObject(vxi_HandleObject(hAcMod), pIStream, pIStreamInst, pIStreamParams, &stream));
    return am->SetSpeakerProfile(stream, options);
  });
  // Outside the frame, so the stream is also finished when the handle, the interface or a
  // parameter was rejected.
  return FinishStreamIn(hAcMod, pIStream, pIStreamInst, err);
}

// Resets the environment adaptation, from a stream or to its defaults. It works on any object that
// offers IEnvAdapt, so the interface is queried directly and not through QueryAcMod.
VX_ERROR vx_EnvAdaptReset(VX_HOBJ hObject, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                          const void* pIStreamParams, uint32_t options) {
  VX_ERROR err = vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hObject, "hObject", "vx_EnvAdaptReset", kVxFrameDefault,
                              [&]() -> Error {
                                void* itf = nullptr;
                                VX_TRY(vxi_ObjQueryInterface(hObject, VX_IID_IENVADAPT, "hObject", "VX_IID_IENVADAPT",
                                                             &itf));
                                IEnvAdapt* adapt = static_cast<IEnvAdapt*>(itf);
                                // Without a stream instance the defaults are restored.
                                if (pIStreamInst == nullptr) return adapt->Reset(nullptr, options);
                                StreamIn stream;
                                VX_TRY(stm_StreamInRegisterViaObject(vxi_HandleObject(hObject), pIStream,
                                                                     pIStreamInst, pIStreamParams, &stream));
                                return adapt->Reset(&stream, options);
                              });
  // The same test as inside the frame: with no stream instance there is nothing to finish, and the
  // frame's result is returned as it is.
  return pIStreamInst != nullptr ? FinishStreamIn(hObject, pIStream, pIStreamInst, err) : err;
}

// Stores the adaptation state in a stream, with the same register, operate and finish order as
// vx_AcModArchiveSpeakerProfile.
VX_ERROR vx_EnvAdaptArchive(VX_HOBJ hObject, const VX_STREAM_OUT_FUNCS* pOStream, void* pOStreamInst,
                            const void* pOStreamParams, uint32_t options) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hObject, "hObject", "vx_EnvAdaptArchive", kVxFrameDefault,
                      [&]() -> Error {
                        StreamOut stream;
                        VX_TRY(stm_StreamOutRegisterViaObject(vxi_HandleObject(hObject), pOStream, pOStreamInst,
                                                              pOStreamParams, &stream));
                        void* itf = nullptr;
                        // The stream is already registered, so an object without IEnvAdapt must
                        // still reach FinishOut; the query error becomes the result and is passed
                        // to the stream.
                        Error e = vxi_ObjQueryInterface(hObject, VX_IID_IENVADAPT, "hObject", "VX_IID_IENVADAPT", &itf);
                        if (!e) e = static_cast<IEnvAdapt*>(itf)->Archive(stream, options);
                        return FinishOut(stream, e);
                      });
}

}  // extern "C"

}  // namespace orvex
