/*
 * Cuts supplied audio into frames, converts them and passes at most one per Advance to a consumer.
 * m_state decides which calls are allowed, while m_flags tracks an utterance: data supplied, no
 * more data, and output pending in the consumer. SupplyData and Advance alternate: Advance clears
 * the supplied flag when the buffer is used up and asks for more. An utterance ends through end of
 * data, a timeout or the consumer's own request, after which Advance goes on with empty steps
 * until the consumer reports that it has finished. BufAsObject adds the buffering and joins frames
 * that are split across two supplied buffers.
 */
#include "audio/audio_source.h"

#include <cstring>

#include "platform/logger.h"

namespace orvex {

AudioSource::AudioSource(OOCAllocator* mem, OOCAllocator* own)
    : ConfigOrvexObject(mem, own), m_pAlloc(own), m_extractor(own), m_inType(own), m_outType(own) {}

AudioSource::~AudioSource() { m_pAlloc->Free(m_pFrame); }

Error AudioSource::Init() {
  // The parameter store receives the address of m_timeOutParam, the member that TimeOutLimitFrames
  // reads.
  return BorrowParamDB().AddPublicParamRef(kParamAudioSourceTimeOut, 0, ParameterCheck_NonNegative,
                                           &m_timeOutParam);
}

Error AudioSource::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_IID_IAUDIOSOURCE: *out = static_cast<IAudioSource*>(this); return kOk;
    case VX_IID_IPRODUCER: *out = static_cast<IProducer*>(this); return kOk;
    case VX_IID_ISTATE: *out = static_cast<IState*>(this); return kOk;
    default: return ConfigOrvexObject::QueryInterface(iid, out);
  }
}

// The two allowed states are those without a consumer, so a connected source has to release it
// first.
Error AudioSource::CanDestroy() {
  if (m_state != kAudioSourceConstructed && m_state != kAudioSourceTypeSet) return err_GenerateErrorState(m_state);
  return kOk;
}

Error AudioSource::_CanModifyParams() {
  switch (m_state) {
    case kAudioSourceConstructed:
    case kAudioSourceConsumerSet:
    case kAudioSourceTypeSet:
    case kAudioSourceReady: return kOk;
    default: return err_GenerateErrorState(m_state);
  }
}

// A parameter of 0 switches the timeout off: a 32-bit count cannot exceed 0xFFFFFFFF, so the test
// in Advance stays false.
uint32_t AudioSource::TimeOutLimitFrames() const {
  return m_timeOutParam == 0 ? 0xFFFFFFFFu : m_outType.FromMsToFrameIndx(m_timeOutParam);
}

Error AudioSource::SetParam(uint32_t id, uint32_t value) {
  // The base class goes first, as the limit below is worked out from the stored parameter. The
  // limit is a cached frame count and would otherwise keep the old value until the next start.
  VX_TRY(ConfigOrvexObject::SetParam(id, value));
  if (id == kParamAudioSourceTimeOut) {
    m_timeOutCount = 0;
    m_timeOutLimit = TimeOutLimitFrames();
  }
  return kOk;
}

void AudioSource::Log(uint32_t tag, uint32_t value) {
  EventLogger* logger = GetLogger();
  if (logger != nullptr) (void)logger->LogText(kAudioSourceLogEvent, "%d %d", static_cast<int>(tag),
                                               static_cast<int>(value));
}

Error AudioSource::SetAudioType(IAudioType* type) {
  // The next state is chosen here but set at the very end, so an error on the way leaves m_state
  // as it was.
  uint32_t next;
  if (m_state == kAudioSourceConstructed || m_state == kAudioSourceTypeSet) {
    next = kAudioSourceTypeSet;
  } else if (m_state == kAudioSourceConsumerSet || m_state == kAudioSourceReady) {
    next = kAudioSourceReady;
  } else {
    return err_GenerateErrorState(m_state);
  }
  uint32_t inSize = type->GetFrameSizeBytes();
  if (inSize == 0) return err_GenerateErrorArg("AudioType");
  m_inFrameSize = inSize;
  VX_TRY(AudioType_CopyFrom(m_inType, type));
  // m_outType first serves as the extractor's input description: the input type without its
  // swapping signature, because Advance swaps a frame before extracting from it. The extractor's
  // output type then replaces it, by way of st.
  VX_TRY(AudioType_CopyFrom(m_outType, &m_inType));
  VX_TRY(m_outType.ResetSwappingSignature());
  VX_TRY(m_extractor.SetInputAudioType(&m_outType));
  AudioTypeState st;
  m_extractor.GetOutputAudioType()->GetState(&st);
  VX_TRY(m_outType.Reset());
  VX_TRY(m_outType.SetTypeFromState(&st));
  m_outFrameSize = m_outType.GetFrameSizeBytes();
  uint32_t size = 0;
  // Advance reads its speech bits from this offset in the converted frame, so it is taken from the
  // output type, not the input type.
  VX_TRY(m_outType.GetFeatureSizeOffset(kKindFrameInfo, &m_frameInfoPresent, &size, &m_frameInfoOffset));
  if (m_pConsumer != nullptr) VX_TRY(m_pConsumer->SetAudioType(&m_outType));
  m_state = next;
  return kOk;
}

Error AudioSource::SetConsumer(IConsumer* consumer) {
  if (m_state != kAudioSourceConstructed && m_state != kAudioSourceTypeSet) return err_GenerateErrorState(m_state);
  // The connect has to come before the type, since a sink refuses SetAudioType until it is
  // connected.
  VX_TRY(consumer->NotifyConnect());
  if (m_state == kAudioSourceTypeSet) {
    Error e = consumer->SetAudioType(&m_outType);
    if (e) {
      // A refused type leaves the source unconnected, as it was.
      (void)consumer->NotifyDisconnect();
      return e;
    }
  }
  m_pConsumer = consumer;
  m_state = m_state == kAudioSourceConstructed ? kAudioSourceConsumerSet : kAudioSourceReady;
  return kOk;
}

Error AudioSource::ReleaseConsumer() {
  if (m_state != kAudioSourceReady && m_state != kAudioSourceConsumerSet) return err_GenerateErrorState(m_state);
  Error e = m_pConsumer->NotifyDisconnect();
  // Cleared even if the consumer answered with an error, so the source no longer refers to it and
  // can be destroyed.
  m_pConsumer = nullptr;
  m_state = m_state == kAudioSourceReady ? kAudioSourceTypeSet : kAudioSourceConstructed;
  return e;
}

Error AudioSource::Start() {
  if (m_state != kAudioSourceReady) return err_GenerateErrorState(m_state);
  // Just the three lasting modes may stand here; ControlTimeOut does not store kTimeOutRestart.
  if (m_timeOutMode > kTimeOutSpeechInfo) return err_GenerateErrorInternal();
  m_frameIndex = 0;
  // The frame buffer comes first: what can fail after the consumers started
  // breaks them again, so that a failed start leaves the chain as it was.
  if (m_frameCap < m_outFrameSize || m_pFrame == nullptr) {
    m_pAlloc->Free(m_pFrame);
    // Pointer and capacity are reset before the allocation, so that a failure leaves no pointer to
    // freed memory behind.
    m_pFrame = nullptr;
    m_frameCap = 0;
    void* p = nullptr;
    VX_TRY(m_pAlloc->Malloc(m_outFrameSize, &p));
    m_pFrame = static_cast<uint8_t*>(p);
    m_frameCap = m_outFrameSize;
  }
  VX_TRY(m_pConsumer->Start());
  m_timeOutCount = 0;
  // The consumer must be started by now, as a sink refuses events before that. The sum relies on
  // the three mode codes following one another: mode 2 gives kSyncTimeOutMode2.
  Error e = m_pConsumer->SyncEvent(kSyncTimeOutMode0 + m_timeOutMode);
  if (e) {
    Chain_BreakAfterFailure(*m_pConsumer);
    return e;
  }
  m_timeOutLimit = TimeOutLimitFrames();
  m_endReported = m_leadingWithheld = m_firstIndexSent = m_flushPartial = m_endSent = false;
  // An utterance begins in silence, so the first frame marked as speech raises the speech event.
  m_inSilence = true;
  m_flags = kStarted;
  m_state = kAudioSourceWaiting;
  m_extractor.Start();
  EventLogger* logger = GetLogger();
  if (logger != nullptr) (void)logger->LogText(kAudioSourceLogEvent, "%d", static_cast<int>(kAudioSourceLogStart));
  return kOk;
}

Error AudioSource::Break() {
  if (m_state != kAudioSourceWaiting && m_state != kAudioSourceRunning) return err_GenerateErrorState(m_state);
  // The source leaves its utterance whatever the consumer answers, so that
  // the chain can always be released and closed after a failure.
  Error e = m_pConsumer->Break();
  m_flags = kIdle;
  m_state = kAudioSourceReady;
  return e;
}

Error AudioSource::SupplyData(const void*, uint32_t size) {
  // Waiting is entered by Start and by an Advance that asked for data, so a second buffer is
  // refused while the first is still being read.
  if (m_state != kAudioSourceWaiting) return err_GenerateErrorState(m_state);
  m_flags |= kSupplied;
  m_state = kAudioSourceRunning;
  EventLogger* logger = GetLogger();
  if (logger != nullptr && logger->IsEventEnabled(kAudioSourceLogSupply) && m_outFrameSize != 0) {
    // The division drops a partial frame: 1000 bytes with frames of 320 bytes and 10 ms are logged
    // as 3 * 10 = 30 ms.
    uint32_t ms = size / m_outFrameSize * m_outType.GetFrameShiftMs();
    (void)logger->LogText(kAudioSourceLogEvent, "%d%d", static_cast<int>(kAudioSourceLogSupply), static_cast<int>(ms));
  }
  return kOk;
}

Error AudioSource::NoMoreData() {
  if (m_state != kAudioSourceWaiting && m_state != kAudioSourceRunning) return err_GenerateErrorState(m_state);
  // Leaving the waiting state makes SupplyData refuse further buffers. Advance does not return to
  // waiting either, since it asks for no data once kNoMoreData is set.
  m_state = kAudioSourceRunning;
  m_flags |= kNoMoreData;
  return kOk;
}

Error AudioSource::SetInternalEvent(const uint32_t* pInternalEvent) {
  if (m_state != kAudioSourceWaiting && m_state != kAudioSourceRunning) return err_GenerateErrorState(m_state);
  uint32_t code = pInternalEvent[0];
  switch (code) {
    case kSyncStop:
    case kSyncEndOfData:
    case kSyncTimeOut:
      m_flags |= kNoMoreData;
      return m_pConsumer->SyncEvent(code);
    case kSyncIndexFirstFrame: return m_pConsumer->SetIndexFirstFrame(pInternalEvent[1]);
    case kSyncNone: return kOk;
    // Codes above the known range are ignored without an error, whereas a sink would refuse them.
    default: return code > kSyncMaxCode ? kOk : m_pConsumer->SyncEvent(code);
  }
}

Error AudioSource::ControlTimeOut(uint32_t mode) {
  if (mode > kTimeOutRestart) return err_GenerateErrorInternal();
  if (mode == m_timeOutMode) return kOk;
  // A restart is a single action and not a mode, so the current mode stays in force. For the same
  // reason the equality test above cannot swallow a repeated restart.
  if (mode != kTimeOutRestart) m_timeOutMode = mode;
  // Outside an utterance the mode is just remembered; Start sends it to the consumer.
  if (!(m_flags & kStarted)) return kOk;
  switch (mode) {
    case kTimeOutEveryFrame: return m_pConsumer->SyncEvent(kSyncTimeOutMode0);
    case kTimeOutNone:
      m_timeOutCount = 0;
      return m_pConsumer->SyncEvent(kSyncTimeOutMode1);
    case kTimeOutSpeechInfo: return m_pConsumer->SyncEvent(kSyncTimeOutMode2);
    default:
      m_timeOutCount = 0;
      return m_pConsumer->SyncEvent(kSyncTimeOutRestart);
  }
}

Error AudioSource::Advance(ChainEventRecord* pEvent, uint32_t* pFinished, uint32_t* pSupplyData) {
  if (m_state != kAudioSourceWaiting && m_state != kAudioSourceRunning) return err_GenerateErrorState(m_state);
  *pSupplyData = 0;
  *pFinished = 0;
  ChainEventRecord ev{0, 0, nullptr};
  uint32_t pending = 0;
  uint32_t needData = 0;
  bool endStep = false, timeOutStep = false, withheldStep = false, delivered = false, called = false;
  // Compared for equality below, so it matches only when neither kSupplied nor kPending is set,
  // that is, when supplied data and the consumer's pending output are both used up.
  const uint32_t kEndOfData = kStarted | kNoMoreData;

  // Covers a start that was withheld with less than one frame left over, say 200 of 320 bytes.
  // Setting kSupplied keeps this step out of the end-of-data branch, so the rest is fetched and
  // padded; with nothing held afterwards, a later step takes the end branch. In other cases the
  // rest is not delivered.
  if (m_flags == kEndOfData && m_leadingWithheld && HasPartialFrame()) {
    m_flushPartial = true;
    m_flags |= kSupplied;
  }
  // Pending output goes before new audio, because a sink refuses a frame while another waits. If
  // the buffer was already used up, needData is raised again so that the request for data is made
  // once nothing is pending.
  if (m_flags & kPending) {
    m_flags &= ~kPending;
    needData = (m_flags & kSupplied) ? 0 : 1;
    VX_TRY(m_pConsumer->Acquisit(nullptr, 0, pFinished, &ev, &pending));
    called = true;
  } else if (m_flags == kEndOfData) {
    if (!m_endSent) {
      VX_TRY(m_pConsumer->SyncEvent(kSyncEndOfData));
      m_endSent = true;
    }
    needData = 1;
    endStep = true;
    VX_TRY(m_pConsumer->Acquisit(nullptr, 0, pFinished, &ev, &pending));
    // With a limit of 100 frames this is reached in the step after the 101st counted frame. The
    // consumer gets no Acquisit here; the next step takes the end-of-data branch, where m_endSent
    // keeps the end-of-data event from following the timeout.
    called = true;
  } else if (m_timeOutCount > m_timeOutLimit) {
    VX_TRY(m_pConsumer->SyncEvent(kSyncTimeOut));
    ClearAudioBuffer();
    needData = 1;
    m_flags |= kNoMoreData;
    m_endSent = true;
    endStep = timeOutStep = true;
  } else {
    uint32_t byteCount = 0;
    const uint8_t* frame = GetNextFrame(&needData, &byteCount);
    // No whole frame is at hand and the rest has been kept. The consumer still gets an empty step,
    // so it can report events that are waiting.
    if (frame == nullptr) {
      VX_TRY(m_pConsumer->Acquisit(nullptr, 0, pFinished, &ev, &pending));
      called = true;
    } else {
      // A flushed partial frame is padded with zeros to a whole input frame.
      std::memcpy(m_pFrame, frame, byteCount);
      if (byteCount < m_inFrameSize) std::memset(m_pFrame + byteCount, 0, m_inFrameSize - byteCount);
      // The frame was copied before this, so swapping and extraction change m_pFrame and leave the
      // application's const buffer untouched.
      VX_TRY(m_inType.SwapAudioFeaturesFrame(m_pFrame));
      uint32_t valid = 0;
      VX_TRY(m_extractor.Extract(m_pFrame, byteCount, m_frameCap, &valid));
      if (!valid) {
        // Withheld frames count in the index too. If frames 0 to 4 are withheld and frame 5 is the
        // first valid one, the consumer is told index 5 just before it gets that frame, and this
        // happens once per utterance.
        if (m_frameIndex == 0) m_leadingWithheld = true;
        ++m_frameIndex;
        if (m_firstIndexSent) {
          VX_TRY(m_pConsumer->Acquisit(nullptr, 0, pFinished, &ev, &pending));
          called = true;
        } else {
          withheldStep = true;
        }
      } else {
        if (!m_firstIndexSent && m_leadingWithheld) {
          VX_TRY(m_pConsumer->SetIndexFirstFrame(m_frameIndex));
          m_firstIndexSent = true;
        }
        if (m_timeOutMode == kTimeOutEveryFrame) {
          ++m_timeOutCount;
        } else if (m_timeOutMode == kTimeOutNone) {
          m_timeOutCount = 0;
        } else if (m_timeOutMode == kTimeOutSpeechInfo) {
          // Bit 0 of the frame info restarts the count, so in this mode the timeout measures an
          // unbroken run of frames without it. If the type has no frame info, every delivered
          // frame counts.
          if (m_frameInfoPresent && (m_pFrame[m_frameInfoOffset] & 1u)) {
            m_timeOutCount = 0;
          } else {
            ++m_timeOutCount;
          }
        }
        ++m_frameIndex;
        VX_TRY(m_pConsumer->Acquisit(m_pFrame, m_outFrameSize, pFinished, &ev, &pending));
        called = delivered = true;
      }
    }
  }
  // The consumer asks for the end itself. Remaining audio is dropped, and m_endSent is set so that
  // the following empty steps send it no end-of-data event.
  if (called && (ev.kind & kEvEndOfAcquisition)) {
    ClearAudioBuffer();
    m_endSent = true;
    needData = 1;
    m_flags |= kNoMoreData;
  }

  if (*pFinished != 0) {
    m_flags = kIdle;
    m_state = kAudioSourceReady;
    *pSupplyData = 0;
    endStep = true;
  } else {
    if (pending) m_flags |= kPending;
    if (needData) {
      // The supplied flag is cleared even when no request goes out; with output pending, the
      // request is put off to the step that drains it.
      m_flags &= ~kSupplied;
      *pSupplyData = (!(m_flags & kNoMoreData) && !pending) ? 1 : 0;
    }
    m_state = *pSupplyData ? kAudioSourceWaiting : kAudioSourceRunning;
  }

  const uint32_t ms = m_outType.FromFrameIndxToMs(m_frameIndex);
  // The end can be noticed by this source and by the consumer in different steps, so m_endReported
  // lets the first report through and later ones are removed.
  if (endStep && !m_endReported) ChainEvent_Add(&ev, kEvEndOfAcquisition, ms, this);
  if (ev.kind & kEvEndOfAcquisition) {
    if (!m_endReported) {
      m_endReported = true;
    } else {
      ChainEvent_Remove(&ev, kEvEndOfAcquisition);
    }
  }
  if (timeOutStep) ChainEvent_Add(&ev, kEvTimeOut, ms, this);
  if (withheldStep) ChainEvent_Add(&ev, kEvSyncMissing, ms, this);
  if (delivered && m_frameInfoPresent) {
    // Bit 1 marks speech here, separate from bit 0 that drives the timeout. Events are raised on
    // changes alone: silence, speech, speech, silence gives one speech and one silence event.
    bool speech = (m_pFrame[m_frameInfoOffset] & 2u) != 0;
    if (!speech && !m_inSilence) {
      ChainEvent_Add(&ev, kEvSideInfoSilence, ms, this);
      m_inSilence = true;
    } else if (speech && m_inSilence) {
      ChainEvent_Add(&ev, kEvSideInfoSpeech, ms, this);
      m_inSilence = false;
    }
  }
  // The synchronous-result bit never leaves the chain.
  ChainEvent_Remove(&ev, kEvSyncResult);
  if (ev.kind & kEvEndOfAcquisition) {
    Log(kAudioSourceLogEnd, ev.value);
    // Closes an open stretch of speech, so that a speech event is followed by a silence event when
    // the end is reported.
    if (!m_inSilence) {
      ChainEvent_Add(&ev, kEvSideInfoSilence, ms, this);
      m_inSilence = true;
    }
  }
  if (ev.kind & kEvPassEndSilence) Log(kAudioSourceLogPassEnd2, ev.value);
  if (ev.kind & kEvPassEndSilence2) Log(kAudioSourceLogPassEnd4, ev.value);
  *pEvent = ev;
  return kOk;
}

// ---------------------------------------------------------------------------

Error BufAsObject::Create(OOCAllocator& mem, OOCAllocator& own, BufAsObject** out) {
  return OOC_CreateObject(mem, out, [](BufAsObject* s) { return s->Init(); }, &mem, &own);
}

BufAsObject::~BufAsObject() { Allocator()->Free(m_pPartial); }

Error BufAsObject::SetAudioType(IAudioType* type) {
  // The base call sets the new input frame size, which the partial buffer must be able to hold.
  VX_TRY(AudioSource::SetAudioType(type));
  uint32_t f = InputFrameSize();
  if (m_partialCap < f || m_pPartial == nullptr) {
    Allocator()->Free(m_pPartial);
    m_pPartial = nullptr;
    m_partialCap = 0;
    m_held = 0;
    void* p = nullptr;
    VX_TRY(Allocator()->Malloc(f, &p));
    m_pPartial = static_cast<uint8_t*>(p);
    m_partialCap = f;
  }
  // Bytes held back under the previous type do not fit the new frame layout and are dropped.
  m_held = 0;
  return kOk;
}

Error BufAsObject::Start() {
  VX_TRY(AudioSource::Start());
  ClearAudioBuffer();
  return kOk;
}

Error BufAsObject::SupplyData(const void* pBuffer, uint32_t size) {
  // The state check in the base has to pass before the read pointers are replaced, or unread audio
  // would be lost.
  VX_TRY(AudioSource::SupplyData(pBuffer, size));
  m_remaining = size;
  m_pStart = m_pRead = static_cast<const uint8_t*>(pBuffer);
  if (m_held != 0) {
    // Fills up the frame begun by the last buffer. With frames of 320, 200 bytes held and 1000
    // supplied, 120 are taken and 880 remain; with 50 supplied, 250 are held and nothing remains.
    uint32_t n = InputFrameSize() - m_held;
    if (n > size) n = size;
    std::memcpy(m_pPartial + m_held, m_pRead, n);
    m_pRead += n;
    m_held += n;
    m_remaining -= n;
  }
  return kOk;
}

const uint8_t* BufAsObject::GetNextFrame(uint32_t* needData, uint32_t* byteCount) {
  const uint32_t f = InputFrameSize();
  *byteCount = 0;
  *needData = 1;
  if (m_held == 0 && m_remaining == 0) return nullptr;
  if (m_held == f) {
    *byteCount = f;
    // The bytes stay in m_pPartial after this reset, and Advance copies them before anything
    // writes there again.
    m_held = 0;
    *needData = m_remaining == 0 ? 1 : 0;
    return m_pPartial;
  }
  // Moves the tail into the partial buffer, so that the application's memory is no longer needed
  // when more data is requested.
  auto keepRest = [&]() {
    std::memcpy(m_pPartial, m_pRead, m_remaining);
    m_pRead += m_remaining;
    m_held = m_remaining;
    m_remaining = 0;
  };
  if (m_held == 0) {
    if (m_remaining >= f) {
      const uint8_t* frame = m_pRead;
      *byteCount = f;
      *needData = 0;
      m_pRead += f;
      m_remaining -= f;
      // Going on with 880 bytes and frames of 320: the first frame leaves 560 and asks for
      // nothing, the second leaves 240, which are kept, and asks for data in the same step.
      if (m_remaining < f) {
        keepRest();
        *needData = 1;
      }
      return frame;
    }
    keepRest();
    return nullptr;
  }
  // A frame is partly held here and the supplied buffer is empty, since SupplyData either fills
  // the frame or uses up its input.
  if (!FlushPartialFrame()) return nullptr;
  std::memset(m_pPartial + m_held, 0, f - m_held);
  *byteCount = m_held;
  m_held = 0;
  return m_pPartial;
}

bool BufAsObject::HasPartialFrame() { return m_held > 0 && m_held < InputFrameSize() && m_remaining == 0; }

// Forgets the supplied buffer, which the application owns, and keeps the partial buffer allocated
// for reuse.
void BufAsObject::ClearAudioBuffer() {
  m_pRead = nullptr;
  m_held = 0;
  m_remaining = 0;
  m_pStart = nullptr;
}

}  // namespace orvex
