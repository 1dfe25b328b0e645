// The front end's per-frame path: Acquisit, the callbacks through which the
// blocks report speech events, abnormal conditions and gain requests, the
// leading-silence and speech time-outs, time marks, the buffer of recent
// PCM, and the sync events arriving from the producer.
#include <cstring>

#include "frontend/fx.h"

namespace orvex {
namespace {

enum Phase : uint32_t { kIdle = 0, kStarted = 1, kRunning = 2, kOutput = 3, kStopping = 4, kEnded = 5 };

// Frames a stream of leading constant Pelar frames may skip at most.
constexpr uint32_t kMaxSkippedFrames = 15;

}  // namespace

// ---- Events ----

Error FeatureExtractorCore::QueueEventMs(uint32_t kind, uint32_t ms, OrvexObject* reporter) {
  if (m_eventCount < kFxEventSlots) {
    m_events[m_eventCount++] = QueuedEvent{kind, ms, reporter};
    return kOk;
  }
  // The array is full: the newest entry takes this event's kind bits too,
  // flagged as an overflow, so that no event kind is lost unreported.
  QueuedEvent& last = m_events[kFxEventSlots - 1];
  last.kind |= kind | kEvBufferFull;
  ++m_eventOverflows;
  return kOk;
}

Error FeatureExtractorCore::QueueEvent(uint32_t kind, uint32_t frameIndex) {
  return QueueEventMs(kind, FrameMs(frameIndex), this);
}

bool FeatureExtractorCore::TakeEvent(ChainEventRecord* ev) {
  if (m_eventCount == 0) return false;
  *ev = ChainEventRecord{m_events[0].kind, m_events[0].valueMs, m_events[0].reporter};
  --m_eventCount;
  for (uint32_t i = 0; i < m_eventCount; ++i) m_events[i] = m_events[i + 1];
  return true;
}

// A consumer's event: with IgnoreConsumerEnd its end of acquisition keeps
// the front end running; what remains is queued behind the own events.
Error FeatureExtractorCore::TakeConsumerEvent(const ChainEventRecord& ev) {
  uint32_t kind = ev.kind;
  if ((kind & kEvEndOfAcquisition) && ParamOf(BorrowParamDB(), fxparam::kIgnoreConsumerEnd) != 0) {
    m_ignoreOutput = true;
    kind &= ~kEvEndOfAcquisition;
  }
  if (kind == 0) return kOk;
  return QueueEventMs(kind, ev.value, ev.reporter);
}

Error FeatureExtractorCore::SendPendingSyncEvents() {
  if (m_noSpeechFlag) {
    m_noSpeechFlag = false;
    VX_TRY(m_consumer->SyncEvent(kSyncRestart));
  }
  if (m_startFlag) {
    m_startFlag = false;
    VX_TRY(m_consumer->SyncEvent(kSyncSpeechStart));
  }
  return kOk;
}

// Flushes the architecture: what it holds comes out as output frames.
Error FeatureExtractorCore::Stop() {
  VX_TRY(SendControl(fxmsg::iARCHI_FLUSH, 0, 0));
  if (tosRun(&m_arch, m_runList) != 0) return tosHostError(&m_arch);
  return kOk;
}

Error FeatureExtractorCore::StackerFrameCount(uint32_t* count) {
  *count = 0;
  VX_TRY(SendControl(fxmsg::iARCHI_GET_FRAMECOUNT, reinterpret_cast<TosArg>(count), 0));
  *count += m_skipped;
  return kOk;
}

Error FeatureExtractorCore::HandleConsumerFinish(uint32_t finished) {
  m_consumerFinished = true;
  if (ParamOf(BorrowParamDB(), fxparam::kIgnoreConsumerEnd) == 0 || m_phase == kEnded) {
    VX_TRY(BreakArchitecture());
    m_phase = kEnded;
    m_endReason = finished;
  } else {
    m_ignoreOutput = true;
    m_consumerPending = 0;
  }
  return kOk;
}

// ---- Buffered PCM ----

Error FeatureExtractorCore::BufferPCM(const uint8_t* pcm) {
  const uint32_t n = m_in.pcmBytes / 2;
  if (m_pcmDrop != 0) {
    const uint32_t drop = m_pcmDrop < m_pcmCount ? m_pcmDrop : m_pcmCount;
    std::memmove(m_pcm, m_pcm + drop, (m_pcmCount - drop) * sizeof(int16_t));
    m_pcmCount -= drop;
    m_pcmLendable = m_pcmLendable > drop ? m_pcmLendable - drop : 0;
    const uint32_t shift = m_inType.GetFrameShiftSamples();
    if (shift != 0) m_pcmFirstIndex += drop / shift;
    m_pcmDrop = 0;
  }
  if (m_pcmCount + n > m_pcmCapacity) {
    if (m_timeOutPhase == 0) {
      // No speech yet: keep only the frames a jump back can reach.
      const uint32_t keepFrames = tosGetQueuePtr(&m_arch, kFxOutputQueue)->history + 1u;
      const uint32_t keep = keepFrames * n < m_pcmCount ? keepFrames * n : m_pcmCount;
      const uint32_t drop = m_pcmCount - keep;
      std::memmove(m_pcm, m_pcm + drop, keep * sizeof(int16_t));
      m_pcmCount = keep;
      m_pcmLendable = m_pcmLendable > drop ? m_pcmLendable - drop : 0;
      if (n != 0) m_pcmFirstIndex += drop / n;
    }
    if (m_pcmCount + n > m_pcmCapacity) {
      const uint32_t capacity = m_pcmCapacity + m_rate * 5;
      int16_t* grown = nullptr;
      VX_TRY(m_alloc->MallocArray(capacity, &grown));
      std::memcpy(grown, m_pcm, m_pcmCount * sizeof(int16_t));
      m_alloc->Free(m_pcm);
      m_pcm = grown;
      m_pcmCapacity = capacity;
    }
  }
  if (m_pcmCount == 0) m_pcmFirstIndex = m_framesReceived;
  std::memcpy(m_pcm + m_pcmCount, pcm, n * sizeof(int16_t));
  m_pcmCount += n;
  if (m_timeOutPhase == 1 || m_timeOutPhase == 2) m_pcmLendable = m_pcmCount;
  return kOk;
}

Error FeatureExtractorCore::BorrowBufferedPCM(const int16_t** samples, uint32_t* count, uint32_t* startMs,
                                              uint32_t* forgetPrevious) {
  if (m_state != kFxStateStarted && m_state != kFxStateReady) return err_GenerateErrorState(m_state);
  if (m_pcm == nullptr)
    return err_GenerateErrorInconsistent(
        "The function vx_FxBorrowBufferedPCM can only be called when the parameter VX_FX_PRIVPARAM_BUFFERPCM is "
        "VX_TRUE");
  *forgetPrevious = m_forgetPrevious ? 1 : 0;
  m_forgetPrevious = false;
  if (m_pcmLendable != 0) {
    *samples = m_pcm;
    *count = m_pcmLendable;
    *startMs = FrameMs(m_indexOffset + m_pcmFirstIndex);
    m_pcmDrop = m_pcmLendable;
    m_lending = true;
  } else {
    *samples = nullptr;
    *count = 0;
    *startMs = 0;
  }
  return kOk;
}

// ---- Feeding ----

void FeatureExtractorCore::IncrementSilenceCount(const uint8_t* data) {
  switch (m_timeOutMode) {
    case kSyncTimeOutMode1: m_silenceCount = 0; break;
    case kSyncTimeOutMode2:
      if (m_in.frameInfo && data != nullptr && (data[m_in.infoOffset] & 1) != 0)
        m_silenceCount = 0;
      else
        ++m_silenceCount;
      break;
    default: ++m_silenceCount; break;
  }
}

Error FeatureExtractorCore::FeedFrame(const uint8_t* data) {
  const uint8_t* pcm = data + m_in.pcmOffset;
  if (m_constantCheck && m_fromPelar && m_skipped < kMaxSkippedFrames) {
    const uint32_t n = m_in.pcmBytes / 2;
    int16_t first, s;
    std::memcpy(&first, pcm, 2);
    bool constantThird = true;
    for (uint32_t i = 1; i < n / 3 && constantThird; ++i) {
      std::memcpy(&s, pcm + 2 * i, 2);
      constantThird = s == first;
    }
    if (constantThird) {
      ++m_skipped;
      for (uint32_t i = n / 3; i < n; ++i) {
        std::memcpy(&s, pcm + 2 * i, 2);
        if (s != first) {
          m_constantCheck = false;
          break;
        }
      }
      return kOk;
    }
    m_constantCheck = false;
  }
  auto enqueue = [this](TosQueue* q, const void* src, uint32_t size) -> Error {
    void* e = qEnQueueOne(q);
    if (e == nullptr) return m_arch.fatal ? err_GenerateErrorResource() : err_GenerateErrorInternal();
    std::memcpy(e, src, size);
    return kOk;
  };
  VX_TRY(enqueue(m_host.pcmQueue, pcm, m_in.pcmBytes));
  if (m_in.speechProb || m_in.speechProbV2) VX_TRY(enqueue(m_host.speechProbQueue, data + m_in.sideOffset, m_in.sideSize));
  if (m_in.frameInfo) VX_TRY(enqueue(m_host.frameInfoQueue, data + m_in.infoOffset, 1));
  if (tosSingleRun(&m_arch, m_runList) != 0) return tosHostError(&m_arch);
  return kOk;
}

// ---- Acquisit ----

Error FeatureExtractorCore::Acquisit(const void* data, uint32_t byteCount, uint32_t* pFinished,
                                     ChainEventRecord* pEvent, uint32_t* pDataPending) {
  VX_TRY(Log(kFxLogAcquisitIn));
  if (m_state != kFxStateStarted) return err_GenerateErrorState(m_state);
  if ((data == nullptr) != (byteCount == 0) || m_phase == kIdle) return err_GenerateErrorInternal();
  if (m_phase == kStarted) m_phase = kRunning;
  const auto* frame = static_cast<const uint8_t*>(data);
  if (frame != nullptr && byteCount != m_inFrameBytes) return err_GenerateErrorInternal();
  if (frame != nullptr) {
    if (m_pcm != nullptr) VX_TRY(BufferPCM(frame + m_in.pcmOffset));
    ++m_framesReceived;
  }
  *pFinished = 0;
  ChainEvent_Clear(pEvent);
  *pDataPending = 0;

  if (m_eventCount != 0) {
    (void)TakeEvent(pEvent);
  } else if (m_phase == kEnded || (m_consumerPending && !m_ignoreOutput)) {
    // Drain the consumer.
    if (!m_consumerFinished) {
      uint32_t finished = 0;
      ChainEventRecord ev;
      ChainEvent_Clear(&ev);
      VX_TRY(m_consumer->Acquisit(nullptr, 0, &finished, &ev, &m_consumerPending));
      VX_TRY(TakeConsumerEvent(ev));
      if (finished == 0 && !m_consumerPending) VX_TRY(SendPendingSyncEvents());
      if (finished != 0) VX_TRY(HandleConsumerFinish(finished));
      (void)TakeEvent(pEvent);
    }
  } else {
    // A frame that arrives while output is still waiting is fed as well, so
    // that no input is lost.
    if (frame != nullptr && (m_phase == kRunning || m_phase == kOutput)) VX_TRY(FeedFrame(frame));

    TosQueue* out = m_host.readerAQueue;
    if (m_phase == kStopping && iqNbrElementsForReader(out, m_host.readerA) == 0) {
      m_phase = kEnded;
      if (!m_ignoreOutput) {
        static const uint32_t kEndCodes[] = {kSyncStop, kSyncStop, kSyncEndOfData, kSyncTimeOut};
        const uint32_t code = m_endReason <= 3 ? kEndCodes[m_endReason] : kSyncStop;
        VX_TRY(m_consumer->SyncEvent(code));
      }
      if (!m_consumerFinished) m_endReason = 0;
    }

    const void* taken = qDeQueueOne(out, m_host.readerA);
    bool haveFrame = false;
    if (taken != nullptr) {
      std::memcpy(m_outFrame, taken, m_outFrameSize);
      haveFrame = true;
      if (qQueueNbrElements(out) >= out->history) (void)qDeQueueOne(m_host.readerBQueue, m_host.readerB);
      qFreeUnusedElemements(out);
      uint32_t count = 0;
      VX_TRY(StackerFrameCount(&count));
      const uint32_t unread = iqNbrElementsForReader(out, m_host.readerA);
      if (count - unread < m_firstSpeechFrame) haveFrame = false;  // before the speech start
      if (m_phase == kRunning && unread != 0) m_phase = kOutput;
      if (m_phase == kOutput && unread == 0) m_phase = kRunning;
    }

    if (!m_consumerFinished) {
      if (m_firstFramePending) {
        m_firstFramePending = false;
        VX_TRY(m_consumer->SetIndexFirstFrame(m_indexOffset + m_firstSpeechFrame));
      }
      uint32_t finished = 0;
      ChainEventRecord ev;
      ChainEvent_Clear(&ev);
      const bool give = haveFrame && !m_ignoreOutput;
      VX_TRY(m_consumer->Acquisit(give ? m_outFrame : nullptr, give ? m_outFrameSize : 0, &finished, &ev,
                                  &m_consumerPending));
      VX_TRY(TakeConsumerEvent(ev));
      if (finished == 0 && !m_consumerPending) VX_TRY(SendPendingSyncEvents());
      if (finished != 0) VX_TRY(HandleConsumerFinish(finished));
    }

    if (frame != nullptr) {
      const uint32_t now = m_framesReceived + m_indexOffset;
      if (m_nextTimeMark != 0 && FrameMs(m_framesReceived) >= m_nextTimeMark) {
        VX_TRY(QueueEvent(kEvTimeMark, now));
        const uint32_t t = FrameMs(m_framesReceived);
        while (m_nextTimeMark <= t) m_nextTimeMark += m_timeMarkMs;
      }
      bool timedOut = false;
      switch (m_timeOutPhase) {
        case 0:
          timedOut = m_silenceCount > m_lsilFrames;
          IncrementSilenceCount(frame);
          m_speechCount = 0;
          break;
        case 1:
          timedOut = m_speechCount > m_speechFrames;
          IncrementSilenceCount(frame);
          ++m_speechCount;
          break;
        default:
          m_silenceCount = 0;
          timedOut = m_speechCount > m_speechFrames;
          ++m_speechCount;
          break;
      }
      if (timedOut && m_phase != kStopping && m_phase != kEnded) {
        VX_TRY(QueueEvent(kFxEvTimeOut, now));
        VX_TRY(Stop());
        m_phase = kStopping;
        m_endReason = 3;
      }
    }
    (void)TakeEvent(pEvent);
  }

  if (m_eventCount == 0 && m_phase == kEnded) {
    *pFinished = m_endReason;
    if (m_endReason != 0) {
      m_phase = kIdle;
      m_state = kFxStateReady;
    }
  }
  const bool consumerQuiet = !m_consumerPending || m_ignoreOutput;
  *pDataPending =
      (consumerQuiet && m_eventCount == 0 && m_phase != kOutput && m_phase != kStopping && m_phase != kEnded) ? 0 : 1;
  VX_TRY(Log(kFxLogAcquisitOut));
  return m_phase == kIdle ? Log(kFxLogEnded) : kOk;
}

// ---- Sync events ----

Error FeatureExtractorCore::SyncEvent(uint32_t code) {
  if (m_state != kFxStateStarted) return err_GenerateErrorState(m_state);
  switch (code) {
    case kSyncResultElsewhere: return m_consumerFinished ? kOk : m_consumer->SyncEvent(code);
    case kSyncEndOfData:
    case kSyncTimeOut:
      if (m_phase == kStopping || m_phase == kEnded) return kOk;
      VX_TRY(Stop());
      m_phase = kStopping;
      m_endReason = code == kSyncEndOfData ? 2 : 3;
      return kOk;
    case kSyncTimeOutMode0:
    case kSyncTimeOutMode2: m_timeOutMode = code; return kOk;
    case kSyncTimeOutMode1:
      m_silenceCount = 0;
      m_timeOutMode = code;
      return kOk;
    case kSyncTimeOutRestart:
      m_silenceCount = m_speechCount = 0;
      return kOk;
    default: return err_GenerateErrorInternal();
  }
}

// ---- Host callbacks ----

uint32_t FeatureExtractorCore::HostCallback(uint32_t id, uint32_t sender, TosArg arg1, TosArg arg2) {
  const uint32_t a1 = static_cast<uint32_t>(arg1);
  const uint32_t a2 = static_cast<uint32_t>(arg2);
  const uint32_t base = m_skipped + m_indexOffset;
  switch (id) {
    case 1:  // gain request
      (void)QueueEvent(kEvGainRequest, a2 + base);
      m_requestedGain = static_cast<uint16_t>(a1);
      return 0;
    case 2: {  // abnormal condition
      (void)QueueEvent(kEvAbnormal, a2 + base);
      uint32_t code = 0;
      if (sender == fxblock::kFilter) {
        code = a1 == 0 ? uint32_t{kFxAbnormClipping} : (a1 == 1 ? uint32_t{kFxAbnormDeadInput} : 0u);
      } else if (sender >= fxblock::kSpecSubFirst && sender < fxblock::kSpecSubFirst + 5) {
        if (a1 == 1) code = kFxAbnormTooNoisy;
        else if (a1 == 0) code = kFxAbnormTooQuiet;
        else if (a1 == 2) code = kFxAbnormSpeechAtStart;
      } else if (sender == fxblock::kVad && a1 == 0) {
        code = kFxAbnormGainLimit;
      }
      if (code == 0) return 1;
      m_abnorm = code;
      return 0;
    }
    case 3:  // trailing silence: the architecture has been flushed
      (void)QueueEvent(kFxEvTrailingSilence, a1 + base);
      m_phase = kStopping;
      m_endReason = 1;
      return 0;
    case 4: return 1;
    case 5: {  // start of speech confirmed
      (void)QueueEvent(kEvSpeechStart, m_indexOffset + m_firstSpeechFrame);
      m_startFlag = true;
      if (qQueueControl(m_host.readerBQueue, kQMsgDisableReader, m_host.readerB, 0) == 0) return 1;
      m_timeOutPhase = 2;
      return 0;
    }
    case 6: {  // possible start of speech
      m_firstSpeechFrame = a2 - a1 + m_skipped;
      uint32_t count = 0;
      if (StackerFrameCount(&count)) return 1;
      TosQueue* out = m_host.readerAQueue;
      const uint32_t n = qQueueNbrElements(out);
      uint32_t rewind = 0;
      if (count >= m_firstSpeechFrame) {
        if (count + 1 - n > m_firstSpeechFrame) {
          m_firstSpeechFrame = count + 1 - n;
          rewind = n;
        } else {
          rewind = count + 1 - m_firstSpeechFrame;
        }
      }
      if (qQueueControl(out, kQMsgAllWaitingJumpBack, rewind, 0) == 0) return 1;
      (void)QueueEvent(kEvPossibleSpeech, m_indexOffset + m_firstSpeechFrame);
      m_firstFramePending = true;
      if (m_pcm != nullptr) {
        // Keep the samples from the frame before the speech start on.
        const uint32_t keepFrom = m_firstSpeechFrame != 0 ? m_firstSpeechFrame - 1 : 0;
        const uint32_t n16 = m_in.pcmBytes / 2;
        if (keepFrom > m_pcmFirstIndex) {
          uint32_t drop = (keepFrom - m_pcmFirstIndex) * n16;
          if (drop > m_pcmCount) drop = m_pcmCount;
          std::memmove(m_pcm, m_pcm + drop, (m_pcmCount - drop) * sizeof(int16_t));
          m_pcmCount -= drop;
          m_pcmFirstIndex = keepFrom;
        }
        m_pcmLendable = m_pcmCount;
      }
      m_timeOutPhase = 1;
      return 0;
    }
    case 7:  // the possible start was rejected
      (void)QueueEvent(kEvNoSpeech, a1 + base);
      m_noSpeechFlag = true;
      if (m_lending) {
        m_forgetPrevious = true;
        m_lending = false;
      }
      m_timeOutPhase = 0;
      m_pcmLendable = 0;
      return 0;
    case 8:
      if (ParamOf(BorrowParamDB(), fxparam::kKeepSpeechTimeoutPhase) == 0) m_timeOutPhase = 3;
      return 0;
    case 9:
      if (ParamOf(BorrowParamDB(), fxparam::kKeepSpeechTimeoutPhase) == 0) {
        m_timeOutPhase = 2;
        m_pcmLendable = m_pcmCount;
      }
      return 0;
    default: return 1;
  }
}

}  // namespace orvex
