// Public functions of the single-thread recognizer: thin frames over
// SingleThreadRec, plus the poll adapter that turns the application's
// context handles into contexts and the utterance handed out after a
// recording call.
#include <cstdio>

#include "component/asr_component.h"
#include "component/audio_type.h"
#include "interfaces/icontext.h"
#include "recognizer/single_thread_rec.h"
#include "orvex/vx_asr.h"
#include "platform/handle.h"

namespace orvex {

namespace {

// The length is repeated as the literal 2 where vx_CreateSingleThreadRec passes this array, so a
// new type has to be added in both places.
constexpr uint32_t kStrecComponentTypes[2] = {VX_ASR_COMPONENT_TYPE, VX_STREC_ALT_COMPONENT_TYPE_ID};

// The structure itself is tested first because the members are read through it. The first null
// member ends the check and is named in full in the error. The casts are needed because a function
// pointer does not convert to const void* by itself.
Error AudioInInterface_Check(const VX_STREC_AUDIO_IN_INTERFACE* in) {
  VX_TRY(vxi_CheckNonNull(in, "pAudioInInterface"));
  VX_TRY(vxi_CheckNonNull(reinterpret_cast<const void*>(in->pfstart), "pAudioInInterface->pfstart"));
  VX_TRY(vxi_CheckNonNull(reinterpret_cast<const void*>(in->pfstop), "pAudioInInterface->pfstop"));
  VX_TRY(vxi_CheckNonNull(reinterpret_cast<const void*>(in->pfhasdata), "pAudioInInterface->pfhasdata"));
  VX_TRY(vxi_CheckNonNull(reinterpret_cast<const void*>(in->pffetchdata), "pAudioInInterface->pffetchdata"));
  return vxi_CheckNonNull(reinterpret_cast<const void*>(in->pfreturndata), "pAudioInInterface->pfreturndata");
}

// PollCtxAdapter calls pfpollctx without a test of its own and relies on this check having run
// before the adapter is made.
Error PollCtxInterface_Check(const VX_STREC_POLLCTX_INTERFACE* poll) {
  VX_TRY(vxi_CheckNonNull(poll, "pPollCtxInterface"));
  return vxi_CheckNonNull(reinterpret_cast<const void*>(poll->pfpollctx), "pPollCtxInterface->pfpollctx");
}

// On failure the output is left untouched, so the callers start from a null pointer and leave
// through VX_TRY before using it.
Error QueryStrec(VX_HOBJ h, ISingleThreadRec** out) {
  void* itf = nullptr;
  VX_TRY(vxi_ObjQueryInterface(h, VX_IID_ISINGLETHREADREC, "hSingleThreadRec", "VX_IID_ISINGLETHREADREC", &itf));
  *out = static_cast<ISingleThreadRec*>(itf);
  return kOk;
}

// The handle is not checked here. Both uses are inside a frame that was given the handle, after
// the recognizer interface was obtained from it.
OOCAllocator& AllocatorOf(VX_HOBJ h) { return vxi_HandleComponent(h)->BorrowAllocator(); }

// The application's context handles as contexts. The array lives until the
// next poll or the end of the processing call, whichever comes first.
class PollCtxAdapter : public IStrecPollCtx {
 public:
  // The adapter keeps the pointers it is given and copies nothing, so the callback structure has
  // to outlive it.
  PollCtxAdapter(const VX_STREC_POLLCTX_INTERFACE* poll, void* userData, OOCAllocator& alloc)
      : m_pPoll(poll), m_pUserData(userData), m_alloc(alloc) {}
  ~PollCtxAdapter() { FreeArray(); }

  // Asks the application for its contexts and turns each handle into an interface pointer. The
  // outputs are cleared at the start and set only after the last handle was resolved, so the
  // recognizer does not see a half-filled array. No handles and a count of 0 is a valid answer
  // that means no contexts.
  Error PollCtx(uint32_t bufferRunning, IContext*** contexts, uint32_t* count) override {
    *contexts = nullptr;
    *count = 0;
    const VX_HOBJ* handles = nullptr;
    uint32_t n = 0;
    // The application's own return code is not passed on; whatever it was, the caller gets a
    // callback error that names pfpollctx.
    if (m_pPoll->pfpollctx(m_pUserData, bufferRunning, &handles, &n) != VX_OK)
      return err_GenerateErrorCallback("pfpollctx");
    if (n == 0 && handles == nullptr) return kOk;
    // One of the two is empty and the other is not, for example a count of 3 with a null array.
    // Such an answer contradicts itself and is refused before the array is read.
    if (n == 0 || handles == nullptr) return err_GenerateErrorCallback("pfpollctx");
    // The array of the previous poll goes only now, when the new answer is known to hold handles.
    // An empty answer has returned above and leaves the old array in place until a later poll or
    // the destructor frees it.
    FreeArray();
    VX_TRY(m_alloc.MallocArray(n, &m_pArray));
    for (uint32_t i = 0; i < n; ++i) {
      char name[32];
      // The name points an error at the handle that caused it. The longest one, phCtx[4294967295],
      // takes 17 characters and the terminator, so it fits the 32 bytes.
      std::snprintf(name, sizeof name, "phCtx[%u]", static_cast<unsigned>(i));
      void* itf = nullptr;
      // If a handle in the middle fails, the array stays in m_pArray partly filled and is freed by
      // the next poll with handles or by the destructor.
      VX_TRY(vxi_ObjQueryInterface(handles[i], VX_IID_ICONTEXT, name, "VX_IID_ICONTEXT", &itf));
      m_pArray[i] = static_cast<IContext*>(itf);
    }
    *contexts = m_pArray;
    *count = n;
    return kOk;
  }

 private:
  // The pointer is reset so that the destructor does not free the same block again after a poll
  // has done so. It is still null on the first poll and when no poll brought handles, so the
  // allocator's Free has to accept null.
  void FreeArray() {
    m_alloc.Free(m_pArray);
    m_pArray = nullptr;
  }

  const VX_STREC_POLLCTX_INTERFACE* m_pPoll;
  void* m_pUserData;
  OOCAllocator& m_alloc;
  IContext** m_pArray = nullptr;
};

// Hands out an utterance over the recorded tape; the tape's creation
// reference goes to the utterance.
Error GetUtteranceHandle(VX_HOBJ hStrec, AudioTape* tape, VX_HOBJ* phUtterance) {
  Utterance* utt = nullptr;
  Error e = Utterance::Create(AllocatorOf(hStrec), tape, &utt);
  // This comes before the error test on purpose of both outcomes: the creation reference is given
  // up whether or not the utterance was made. From here on the tape lives by the reference the
  // utterance holds.
  tape->DecRefCount();
  VX_TRY(e);
  VX_HCOMPONENT hComponent{};
  e = vxi_ObjGetComponent(hStrec, &hComponent);
  if (!e) e = vxi_ObjAttachLoggerAndGetHandle(hComponent, utt, "Utterance", phUtterance);
  // Without a handle the application could not release the utterance, so it goes here, and its
  // hold on the tape with it.
  if (e) utt->DecRefCount();
  return e;
}

// The frame of the processing functions: their own checks, the interface
// query, the operation, and the utterance when one is asked for.
template <class Check, class Op>
VX_ERROR ProcessFrame(VX_HOBJ hStrec, const char* logName, VX_HOBJ* phUtterance, Check&& check, Op&& op) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hStrec, "hSingleThreadRec", logName, kVxFrameDefault,
                      [&]() -> Error {
                        // The caller's checks run before the operation, so a bad callback or
                        // output handle is reported before audio is fetched.
                        VX_TRY(check());
                        ISingleThreadRec* rec = nullptr;
                        VX_TRY(QueryStrec(hStrec, &rec));
                        AudioTape* tape = nullptr;
                        // A null tape pointer tells the recognizer that no tape is wanted. When
                        // one is wanted, a successful operation has to set it, because
                        // GetUtteranceHandle uses it without a test.
                        VX_TRY(op(rec, phUtterance != nullptr ? &tape : nullptr));
                        if (phUtterance == nullptr) return kOk;
                        return GetUtteranceHandle(hStrec, tape, phUtterance);
                      });
}

// Both polling variants; only the Ex variant asks for an utterance, whose
// output handle it checks.
VX_ERROR ProcessPollCtx(VX_HOBJ hStrec, const char* logName, const VX_STREC_AUDIO_IN_INTERFACE* audioIn,
                        void* audioUserData, const VX_STREC_POLLCTX_INTERFACE* poll, void* pollUserData, bool ex,
                        VX_HOBJ* phUtterance) {
  return ProcessFrame(
      hStrec, logName, ex ? phUtterance : nullptr,
      [&]() -> Error {
        VX_TRY(AudioInInterface_Check(audioIn));
        VX_TRY(PollCtxInterface_Check(poll));
        return ex ? vxi_CheckOutHandle(phUtterance, "phUtterance") : kOk;
      },
      [&](ISingleThreadRec* rec, AudioTape** tape) {
        // The adapter's array is freed whatever the call's outcome.
        PollCtxAdapter adapter(poll, pollUserData, AllocatorOf(hStrec));
        // The adapter is a local of this lambda, so neither it nor the context array it returned
        // may be kept by the recognizer after this call.
        return rec->ProcessPollCtx(audioIn, audioUserData, &adapter, tape);
      });
}

}  // namespace

extern "C" {

VX_ERROR vx_CreateSingleThreadRec(VX_HCOMPONENT hCAsr, const VX_STREC_EVENT_INTERFACE* pEventInterface,
                                  void* pEventUserData, uint32_t bufferSizeMs, VX_HOBJ hAudioType,
                                  VX_HOBJ* phSingleThreadRec) {
  const char* logName = "vx_CreateSingleThreadRec";
  // The component may be of either type; the frame then runs on its own.
  Error e = vxi_ComponentCheckValidArrayNonNull(hCAsr, "hCAsr", kStrecComponentTypes, 2);
  if (e) {
    vxi_ComponentSetInErrorState(hCAsr);
    return e.code;
  }
  Component* c = vxi_HandleComponent(hCAsr);
  // The frame is given the component's actual type, which was just found to be one of the two
  // accepted ones; a fixed type would turn the other away.
  return vxi_ComponentFrame(c->GetType(), hCAsr, "hCAsr", logName, kVxFrameDefault, [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(pEventInterface, "pEventInterface"));
    VX_TRY(vxi_CheckNonNull(reinterpret_cast<const void*>(pEventInterface->pfevent), "pEventInterface->pfevent"));
    VX_TRY(vxi_CheckNonNull(reinterpret_cast<const void*>(pEventInterface->pfadvance),
                            "pEventInterface->pfadvance"));
    if (bufferSizeMs == 0) return err_GenerateErrorArg("bufferSizeMs");
    VX_TRY(vxi_CheckOutHandle(phSingleThreadRec, "phSingleThreadRec"));
    IAudioType* type = nullptr;
    // The audio type is optional: with a null handle type stays null and SetAudioType is skipped
    // below. A handle that is given but does not resolve is an error.
    if (hAudioType.pObj != nullptr) {
      void* itf = nullptr;
      VX_TRY(vxi_ObjQueryInterface(hAudioType, VX_IID_IAUDIOTYPE, "hAudioType", "VX_IID_IAUDIOTYPE", &itf));
      type = static_cast<IAudioType*>(itf);
    }

    OOCAllocator& mem = c->BorrowAllocator();
    void* lender = nullptr;
    // A component that cannot lend a factory for decoders is the wrong kind of component, so the
    // error names hCAsr. An interface that was reported as found but is null counts the same.
    if (c->QueryInterface(VX_IID_IDYNPROGFACTORY, &lender) || lender == nullptr) return err_GenerateErrorArg("hCAsr");
    IDynProgFactory* factory = static_cast<IDynProgFactoryLender*>(lender)->BorrowIDynProgFactory();

    AudioChainEvent* adapter = nullptr;
    VX_TRY(AudioChainEvent::Create(mem, pEventInterface, pEventUserData, &adapter));
    IAudioPreProcessor* preProcessor = nullptr;
    void* ppLender = nullptr;
    Error r;
    // The preprocessor is optional. A component without the lender interface leaves preProcessor
    // null and r without an error, so creation goes on. A lender that fails to make one puts its
    // error in r, and the recognizer is not created.
    if (!c->QueryInterface(VX_IID_IAUDIOPREPROCESSORLENDER, &ppLender) && ppLender != nullptr)
      r = static_cast<IAudioPreProcessorLender*>(ppLender)->CreateAudioPreProcessor(&preProcessor);
    SingleThreadRec* rec = nullptr;
    if (!r) r = SingleThreadRec::Create(mem, mem, adapter, preProcessor, bufferSizeMs, factory, &rec);
    // The object holds its own reference on the adapter.
    adapter->DecRefCount();
    // The adapter was released before this test, so it is given up on failure too. Below this line
    // rec exists.
    VX_TRY(r);
    if (type != nullptr) r = rec->SetAudioType(type);
    // The handle comes last among the steps that can fail, so the application does not receive one
    // to a recognizer whose audio type was refused. The loggers follow it because GetLogger needs
    // the attached logger.
    if (!r) r = vxi_ObjAttachLoggerAndGetHandle(hCAsr, rec, "SingleThreadRec", phSingleThreadRec);
    if (!r) (void)rec->SetLoggerOnAll(rec->GetLogger());
    // Reached with an error from SetAudioType or from the attach. The recognizer is then destroyed
    // outright, which is possible because no handle to it was given out.
    if (r) (void)OOC_PlacementDeleteObject(mem, rec);
    return r;
  });
}

VX_ERROR vx_SingleThreadRecSetAudioType(VX_HOBJ hSingleThreadRec, VX_HOBJ hAudioType) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hSingleThreadRec, "hSingleThreadRec", "vx_SingleThreadRecSetAudioType",
                      kVxFrameDefault, [&]() -> Error {
                        // Unlike at creation, where a null handle means no audio type, here it is
                        // an argument error.
                        if (hAudioType.pObj == nullptr) return err_GenerateErrorArg("hAudioType");
                        ISingleThreadRec* rec = nullptr;
                        VX_TRY(QueryStrec(hSingleThreadRec, &rec));
                        void* itf = nullptr;
                        VX_TRY(vxi_ObjQueryInterface(hAudioType, VX_IID_IAUDIOTYPE, "hAudioType",
                                                     "VX_IID_IAUDIOTYPE", &itf));
                        return rec->SetAudioType(static_cast<IAudioType*>(itf));
                      });
}

VX_ERROR vx_SingleThreadRecControlTimeOut(VX_HOBJ hSingleThreadRec, uint32_t TimeOutMode) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hSingleThreadRec, "hSingleThreadRec",
                      "vx_SingleThreadRecControlTimeOut", kVxFrameDefault, [&]() -> Error {
                        ISingleThreadRec* rec = nullptr;
                        VX_TRY(QueryStrec(hSingleThreadRec, &rec));
                        // The value is unsigned, so one comparison covers the range: 0 up to and
                        // including VX_STREC_TIMEOUT_RESTART passes. It is tested after the query,
                        // so a bad recognizer handle is reported first.
                        if (TimeOutMode > VX_STREC_TIMEOUT_RESTART) return err_GenerateErrorArg("TimeOutMode");
                        return rec->ControlTimeOut(TimeOutMode);
                      });
}

VX_ERROR vx_SingleThreadRecProcess(VX_HOBJ hSingleThreadRec, const VX_STREC_AUDIO_IN_INTERFACE* pAudioInInterface,
                                   void* pAudioUserData) {
  return ProcessFrame(
      hSingleThreadRec, "vx_SingleThreadRecProcess", nullptr, [&] { return AudioInInterface_Check(pAudioInInterface); },
      [&](ISingleThreadRec* rec, AudioTape** tape) { return rec->Process(pAudioInInterface, pAudioUserData, tape); });
}

VX_ERROR vx_SingleThreadRecProcessEx(VX_HOBJ hSingleThreadRec,
                                     const VX_STREC_AUDIO_IN_INTERFACE* pAudioInInterface, void* pAudioUserData,
                                     VX_HOBJ* phUtterance) {
  return ProcessFrame(
      hSingleThreadRec, "vx_SingleThreadRecProcessEx", phUtterance,
      [&]() -> Error {
        VX_TRY(AudioInInterface_Check(pAudioInInterface));
        return vxi_CheckOutHandle(phUtterance, "phUtterance");
      },
      [&](ISingleThreadRec* rec, AudioTape** tape) { return rec->Process(pAudioInInterface, pAudioUserData, tape); });
}

VX_ERROR vx_SingleThreadRecProcessPollCtx(VX_HOBJ hSingleThreadRec,
                                          const VX_STREC_AUDIO_IN_INTERFACE* pAudioInInterface,
                                          void* pAudioUserData, const VX_STREC_POLLCTX_INTERFACE* pPollCtxInterface,
                                          void* pPollUserData) {
  return ProcessPollCtx(hSingleThreadRec, "vx_SingleThreadRecProcessPollCtx", pAudioInInterface, pAudioUserData,
                        pPollCtxInterface, pPollUserData, false, nullptr);
}

VX_ERROR vx_SingleThreadRecProcessPollCtxEx(VX_HOBJ hSingleThreadRec,
                                            const VX_STREC_AUDIO_IN_INTERFACE* pAudioInInterface,
                                            void* pAudioUserData,
                                            const VX_STREC_POLLCTX_INTERFACE* pPollCtxInterface,
                                            void* pPollUserData, VX_HOBJ* phUtterance) {
  return ProcessPollCtx(hSingleThreadRec, "vx_SingleThreadRecProcessPollCtxEx", pAudioInInterface, pAudioUserData,
                        pPollCtxInterface, pPollUserData, true, phUtterance);
}

VX_ERROR vx_SingleThreadRecProcessFrontEnd(VX_HOBJ hSingleThreadRec,
                                           const VX_STREC_AUDIO_IN_INTERFACE* pAudioInInterface,
                                           void* pAudioUserData, VX_HOBJ* phUtterance) {
  // The utterance is not optional here, as this function has no variant without it. The flow is
  // that of the Ex variant, with ProcessFx as the operation.
  return ProcessFrame(
      hSingleThreadRec, "vx_SingleThreadRecProcessFrontEnd", phUtterance,
      [&]() -> Error {
        VX_TRY(AudioInInterface_Check(pAudioInInterface));
        return vxi_CheckOutHandle(phUtterance, "phUtterance");
      },
      [&](ISingleThreadRec* rec, AudioTape** tape) {
        return rec->ProcessFx(pAudioInInterface, pAudioUserData, tape);
      });
}

VX_ERROR vx_SingleThreadRecReProcess(VX_HOBJ hSingleThreadRec, VX_HOBJ hUtterance, uint32_t beginTimeMs,
                                     uint32_t endTimeMs) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hSingleThreadRec, "hSingleThreadRec", "vx_SingleThreadRecReProcess",
                      kVxFrameDefault, [&]() -> Error {
                        ISingleThreadRec* rec = nullptr;
                        VX_TRY(QueryStrec(hSingleThreadRec, &rec));
                        void* itf = nullptr;
                        VX_TRY(vxi_ObjQueryInterface(hUtterance, VX_IID_IUTTERANCE, "hUtterance",
                                                     "VX_IID_IUTTERANCE", &itf));
                        IAudioTape* tape = static_cast<IUtterance*>(itf)->BorrowIAudioTape();
                        // The times have to be set before ReProcess, which receives the tape
                        // alone. They are set on the tape borrowed from the utterance and this
                        // function does not restore the earlier range, so the utterance is changed
                        // for later users.
                        VX_TRY(tape->SetBeginEndTime(beginTimeMs, endTimeMs));
                        return rec->ReProcess(tape);
                      });
}

}  // extern "C"

}  // namespace orvex
