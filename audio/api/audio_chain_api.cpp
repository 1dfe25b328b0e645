// Public functions of the audio chain's producers, sources and sinks: thin
// frames over the stages.
#include "audio/api/chain_api.h"
#include "audio/audio_sink.h"
#include "audio/audio_source.h"
#include "audio/jump_back_buffer.h"
#include "audio/splitter.h"
#include "audio/subsampler.h"

namespace orvex {

namespace {

// The frame resolves the handle to its IProducer before the body runs, so a body works on a found
// interface and needs no query for its first handle. A failed query ends the call with that error
// and the body is skipped.
template <class Body>
VX_ERROR ProducerFrame(VX_OBJ h, const char* logName, Body&& body) {
  return ChainApi_ItfFrame<IProducer>(h, "hProducer", VX_IID_IPRODUCER, "VX_IID_IPRODUCER", logName, body);
}

template <class Body>
VX_ERROR MultiFrame(VX_OBJ h, const char* logName, Body&& body) {
  return ChainApi_ItfFrame<IMultiProducer>(h, "hMultiProducer", VX_IID_IMULTIPRODUCER, "VX_IID_IMULTIPRODUCER", logName,
                                  body);
}

template <class Body>
VX_ERROR SourceFrame(VX_OBJ h, const char* logName, Body&& body) {
  return ChainApi_ItfFrame<IAudioSource>(h, "hAudioSource", VX_IID_IAUDIOSOURCE, "VX_IID_IAUDIOSOURCE", logName, body);
}

template <class Body>
VX_ERROR SinkFrame(VX_OBJ h, const char* logName, Body&& body) {
  return ChainApi_ItfFrame<IAudioSink>(h, "hAudioSink", VX_IID_IAUDIOSINK, "VX_IID_IAUDIOSINK", logName, body);
}

// Resolves the second handle of the connect and disconnect calls, which the frames do not cover
// because they query just the first one. On an error *out is not written, so callers leave through
// VX_TRY before they use it.
Error QueryConsumer(VX_OBJ hConsumer, IConsumer** out) {
  return ChainApi_Query(hConsumer, VX_IID_ICONSUMER, "hConsumer", "VX_IID_ICONSUMER", out);
}

}  // namespace

extern "C" {

// hProducer is resolved by the frame and hConsumer inside the body, so with two bad handles the
// error for hProducer is the one returned. AudioSource keeps the plain pointer handed over here
// and takes no reference; a connected AudioSink in turn refuses CanDestroy until it has been
// disconnected.
VX_ERROR vx_ProducerSetConsumer(VX_HOBJ hProducer, VX_HOBJ hConsumer) {
  return ProducerFrame(hProducer, "vx_ProducerSetConsumer", [&](IProducer& p) -> Error {
    IConsumer* c = nullptr;
    VX_TRY(QueryConsumer(hConsumer, &c));
    return p.SetConsumer(c);
  });
}

// With an AudioSource the connection is gone even when this returns an error: the source drops its
// pointer whatever the consumer's NotifyDisconnect answers.
VX_ERROR vx_ProducerReleaseConsumer(VX_HOBJ hProducer) {
  return ProducerFrame(hProducer, "vx_ProducerReleaseConsumer", [&](IProducer& p) { return p.ReleaseConsumer(); });
}

VX_ERROR vx_MultiProducerAddConsumer(VX_HOBJ hMultiProducer, VX_HOBJ hConsumer) {
  return MultiFrame(hMultiProducer, "vx_MultiProducerAddConsumer", [&](IMultiProducer& m) -> Error {
    IConsumer* c = nullptr;
    VX_TRY(QueryConsumer(hConsumer, &c));
    return m.AddConsumer(c);
  });
}

// The consumer is named to the producer by its interface pointer. An AudioSink answers every query
// for IConsumer with the same cast of itself, so the pointer found here equals the one passed on
// when the same handle was added.
VX_ERROR vx_MultiProducerRemoveThisConsumer(VX_HOBJ hMultiProducer, VX_HOBJ hConsumer) {
  return MultiFrame(hMultiProducer, "vx_MultiProducerRemoveThisConsumer", [&](IMultiProducer& m) -> Error {
    IConsumer* c = nullptr;
    VX_TRY(QueryConsumer(hConsumer, &c));
    return m.RemoveThisConsumer(c);
  });
}

VX_ERROR vx_MultiProducerRemoveAllConsumers(VX_HOBJ hMultiProducer) {
  return MultiFrame(hMultiProducer, "vx_MultiProducerRemoveAllConsumers",
                    [&](IMultiProducer& m) { return m.RemoveAllConsumers(); });
}

VX_ERROR vx_MultiProducerGetMaxNrConsumers(VX_HOBJ hMultiProducer, uint32_t* pMaxNrConsumers) {
  return MultiFrame(hMultiProducer, "vx_MultiProducerGetMaxNrConsumers", [&](IMultiProducer& m) -> Error {
    // The check has to come before the preset of 0, which writes through the pointer. The caller
    // then reads 0 if the producer fails without writing, whereas a refused handle leaves the
    // variable as it was.
    VX_TRY(vxi_CheckNonNull(pMaxNrConsumers, "pMaxNrConsumers"));
    *pMaxNrConsumers = 0;
    return m.GetMaxNrConsumers(pMaxNrConsumers);
  });
}

VX_ERROR vx_MultiProducerGetFreeNrConsumers(VX_HOBJ hMultiProducer, uint32_t* pFreeNrConsumers) {
  return MultiFrame(hMultiProducer, "vx_MultiProducerGetFreeNrConsumers", [&](IMultiProducer& m) -> Error {
    VX_TRY(vxi_CheckNonNull(pFreeNrConsumers, "pFreeNrConsumers"));
    *pFreeNrConsumers = 0;
    return m.GetFreeNrConsumers(pFreeNrConsumers);
  });
}

// The allocator is passed twice: the first places the object, the second serves its inner buffers,
// such as the frame and partial-frame buffers. Both are the component's own allocator, so the
// component has to outlive the source.
VX_ERROR vx_CreateAudioSource(VX_HCOMPONENT hCAsr, VX_HOBJ* phAudioSource) {
  return ChainApi_CreateStage<BufAsObject>(hCAsr, "vx_CreateAudioSource", phAudioSource, "phAudioSource", "AudioSource",
                                      [](OOCAllocator& mem, BufAsObject** out) {
                                        return BufAsObject::Create(mem, mem, out);
                                      });
}

VX_ERROR vx_AudioSourceSetAudioType(VX_HOBJ hAudioSource, VX_HOBJ hAudioType) {
  return SourceFrame(hAudioSource, "vx_AudioSourceSetAudioType", [&](IAudioSource& s) -> Error {
    IAudioType* at = nullptr;
    VX_TRY(ChainApi_Query(hAudioType, VX_IID_IAUDIOTYPE, "hAudioType", "VX_IID_IAUDIOTYPE", &at));
    return s.SetAudioType(at);
  });
}

VX_ERROR vx_AudioSourceStart(VX_HOBJ hAudioSource) {
  return SourceFrame(hAudioSource, "vx_AudioSourceStart", [](IAudioSource& s) { return s.Start(); });
}

VX_ERROR vx_AudioSourceBreak(VX_HOBJ hAudioSource) {
  return SourceFrame(hAudioSource, "vx_AudioSourceBreak", [](IAudioSource& s) { return s.Break(); });
}

// The source does not copy the whole buffer: BufAsObject reads frames straight from pBuffer and
// copies just the pieces that do not fill a frame. The memory must therefore stay valid and
// unchanged until vx_AudioSourceAdvance sets *pSupplyData to 1 or the utterance ends.
VX_ERROR vx_AudioSourceSupplyData(VX_HOBJ hAudioSource, const void* pBuffer, uint32_t size) {
  return SourceFrame(hAudioSource, "vx_AudioSourceSupplyData", [&](IAudioSource& s) -> Error {
    VX_TRY(vxi_CheckNonNull(pBuffer, "pBuffer"));
    if (size == 0) return err_GenerateErrorArg("size");
    return s.SupplyData(pBuffer, size);
  });
}

// Data already supplied is still delivered. The source sends the end-of-data event to its consumer
// once the supplied buffer is used up, so the caller goes on with vx_AudioSourceAdvance until
// *pFinished is not 0.
VX_ERROR vx_AudioSourceNoMoreData(VX_HOBJ hAudioSource) {
  return SourceFrame(hAudioSource, "vx_AudioSourceNoMoreData", [](IAudioSource& s) { return s.NoMoreData(); });
}

// The caller's loop after a start: call this repeatedly, answer *pSupplyData of 1 with more data
// or with vx_AudioSourceNoMoreData, and stop when *pFinished is not 0. After that the source is
// ready again and refuses a further step until the next start.
VX_ERROR vx_AudioSourceAdvance(VX_HOBJ hAudioSource, ChainEvent* pEvent, uint32_t* pFinished,
                               uint32_t* pSupplyData) {
  return SourceFrame(hAudioSource, "vx_AudioSourceAdvance", [&](IAudioSource& s) -> Error {
    return ChainApi_Advance(s, hAudioSource, pEvent, pFinished, pSupplyData);
  });
}

VX_ERROR vx_AudioSourceSetInternalEvent(VX_HOBJ hAudioSource, const AudioInternalEvent* pInternalEvent) {
  return SourceFrame(hAudioSource, "vx_AudioSourceSetInternalEvent", [&](IAudioSource& s) -> Error {
    VX_TRY(vxi_CheckNonNull(pInternalEvent, "pInternalEvent"));
    // The order of the two words is a contract: AudioSource::SetInternalEvent reads the code from
    // index 0 and the frame index from index 1. The array lives on this stack frame, which is
    // enough as the source uses it during the call and stores no pointer.
    const uint32_t words[2] = {pInternalEvent->code, pInternalEvent->value};
    return s.SetInternalEvent(words);
  });
}

VX_ERROR vx_AudioSourceControlTimeOut(VX_HOBJ hAudioSource, uint32_t TimeOutMode) {
  return SourceFrame(hAudioSource, "vx_AudioSourceControlTimeOut", [&](IAudioSource& s) -> Error {
    // An out-of-range mode is reported here by argument name; the source's own check of the same
    // limit would give an internal error instead.
    if (TimeOutMode > kTimeOutRestart) return err_GenerateErrorArg("TimeOutMode");
    return s.ControlTimeOut(TimeOutMode);
  });
}

VX_ERROR vx_CreateAudioSink(VX_HCOMPONENT hCAsr, VX_HOBJ* phAudioSink) {
  return ChainApi_CreateStage<AudioSink>(hCAsr, "vx_CreateAudioSink", phAudioSink, "phAudioSink", "AudioSink",
                                    [](OOCAllocator& mem, AudioSink** out) { return AudioSink::Create(mem, mem, out); });
}

// The buffer handed out belongs to the sink. The next frame overwrites it and a larger audio type
// may move it, so the application has to finish with it before it advances the chain or changes
// the type. The presets give null and 0 if the borrow fails.
VX_ERROR vx_AudioSinkBorrowData(VX_HOBJ hAudioSink, const void** ppBuffer, uint32_t* pSize) {
  return SinkFrame(hAudioSink, "vx_AudioSinkBorrowData", [&](IAudioSink& s) -> Error {
    VX_TRY(vxi_CheckNonNull(ppBuffer, "ppBuffer"));
    VX_TRY(vxi_CheckNonNull(pSize, "pSize"));
    *ppBuffer = nullptr;
    *pSize = 0;
    return s.BorrowData(ppBuffer, pSize);
  });
}

VX_ERROR vx_AudioSinkGetInternalEvent(VX_HOBJ hAudioSink, AudioInternalEvent* pInternalEvent) {
  return SinkFrame(hAudioSink, "vx_AudioSinkGetInternalEvent", [&](IAudioSink& s) -> Error {
    VX_TRY(vxi_CheckNonNull(pInternalEvent, "pInternalEvent"));
    *pInternalEvent = AudioInternalEvent{0, 0};
    // Two different empty results exist: a failed call leaves {0, 0} from the preset, while a
    // successful call with nothing waiting gives the code kSyncNone.
    AudioSinkEvent ev{kSyncNone, 0};
    VX_TRY(s.GetInternalEvent(&ev));
    *pInternalEvent = AudioInternalEvent{ev.code, ev.value};
    return kOk;
  });
}

VX_ERROR vx_AudioSinkCreateOutputAudioType(VX_HOBJ hAudioSink, VX_HOBJ* phOutputAudioType) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hAudioSink, "hAudioSink", "vx_AudioSinkCreateOutputAudioType",
                      kVxFrameDefault, [&]() -> Error {
                        IAudioSink* sink = nullptr;
                        // Unlike in SinkFrame, a failed query is not passed on as it is but
                        // becomes an argument error for hAudioSink.
                        if (!vx_ObjIsValidNonNull(hAudioSink) ||
                            ChainApi_Query(hAudioSink, VX_IID_IAUDIOSINK, "hAudioSink", "VX_IID_IAUDIOSINK", &sink))
                          return err_GenerateErrorArg("hAudioSink");
                        VX_TRY(vxi_CheckOutHandle(phOutputAudioType, "phOutputAudioType"));
                        IAudioType* at = nullptr;
                        VX_TRY(sink->CreateOutputAudioType(&at));
                        VX_OBJ hComp{};
                        // The new handle has to belong to the sink's component, so that component
                        // is looked up from the sink's handle.
                        Error e = vxi_ObjGetComponent(hAudioSink, &hComp);
                        if (!e) e = vxi_ObjAttachLoggerAndGetHandle(hComp, at->CastToIOrvexObject(), "AudioType",
                                                                    phOutputAudioType);
                        // Without a handle nobody could release the new type, so its reference is
                        // dropped here and the caller gets the null object.
                        if (e) {
                          at->DecRefCount();
                          *phOutputAudioType = vx_GetNullObj();
                        }
                        return e;
                      });
}

VX_ERROR vx_CreateSplitter(VX_HCOMPONENT hCAsr, uint32_t maxNrConsumers, uint32_t mode, VX_HOBJ* phSplitter) {
  return ChainApi_CreateStage<Splitter>(hCAsr, "vx_CreateSplitter", phSplitter, "phSplitter", "Splitter",
                                   [&](OOCAllocator& mem, Splitter** out) {
                                     // This runs before a splitter exists, so a wrong mode ends
                                     // the creation with nothing to destroy.
                                     if (mode > kSplitterAllFinish) return err_GenerateErrorArg("mode");
                                     return Splitter::Create(mem, mem, maxNrConsumers, mode, out);
                                   });
}

VX_ERROR vx_CreateSubSampler(VX_HCOMPONENT hCAsr, uint32_t outputRate, const SubSamplerFilter* pFilter,
                             VX_HOBJ* phSubSampler) {
  // ChainApi_CreateStage checks phSubSampler before this callback runs; outputRate and pFilter go
  // on to SubSampler::Create as they are, and its error becomes the result.
  return ChainApi_CreateStage<SubSampler>(hCAsr, "vx_CreateSubSampler", phSubSampler, "phSubSampler", "SubSampler",
                                     [&](OOCAllocator& mem, SubSampler** out) {
                                       return SubSampler::Create(mem, mem, outputRate, pFilter, out);
                                     });
}

VX_ERROR vx_CreateJumpBackBuffer(VX_HCOMPONENT hCAsr, VX_HOBJ* phJumpBackBuf) {
  return ChainApi_CreateStage<JumpBackBuffer>(hCAsr, "vx_CreateJumpBackBuffer", phJumpBackBuf, "phJumpBackBuf",
                                         "JumpBackBuf", [](OOCAllocator& mem, JumpBackBuffer** out) {
                                           return JumpBackBuffer::Create(mem, mem, out);
                                         });
}

}  // extern "C"

}  // namespace orvex
