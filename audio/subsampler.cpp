/*
 * Lowers the sample rate of 16-bit audio between a producer and a consumer with a fixed-point FIR
 * filter. SetAudioType picks the filter, derives the output type and sizes the buffers; a format
 * it cannot handle is remembered and comes out as an error at Start. Acquisit feeds input through
 * Filter into m_pOut, a ring of two output frames, and EmitFrame passes on one frame per call, so
 * a second complete frame waits for the next call. SyncEvent holds back an end of data until zeros
 * have pushed the remaining audio out. Table row 0 marks equal rates, where frames pass through
 * untouched.
 */
#include "audio/subsampler.h"

#include <cstring>

#include "platform/text/spr.h"

namespace orvex {

// The tolerance comes from a, so argument order matters at the edge: (1000, 1005) gives 5000 <=
// 5000 and is equal, while (1005, 1000) gives 5000 <= 5025, and (995, 1000) gives 5000 <= 4975 and
// is not. The 64-bit products cannot wrap.
bool SubSampler_IsEqualSampleFreq(uint32_t a, uint32_t b) {
  uint32_t diff = a > b ? a - b : b - a;
  return static_cast<uint64_t>(diff) * 1000u <= static_cast<uint64_t>(a) * 5u;
}

namespace {

constexpr const char* kNotSamples =
    "Inconsistency in a subsampler object. A subsampler object expects samples as input audio format, but "
    "something else was given as input.";

// Makes buf hold exactly n elements; the old contents are not kept.
template <class T>
Error Resize(OOCAllocator& alloc, T** buf, uint32_t* size, uint32_t n) {
  if (*size == n && (*buf != nullptr || n == 0)) return kOk;
  // Pointer and size are cleared before the allocation, so a failure leaves an empty buffer that
  // the destructor and a later call can handle.
  alloc.Free(*buf);
  *buf = nullptr;
  *size = 0;
  VX_TRY(alloc.MallocArray(n, buf));
  *size = n;
  return kOk;
}

// A length of at least 1 keeps L - 1 from wrapping, and a shift above 31 would be undefined on the
// 32-bit sum in Filter.
bool FilterIsSound(const SubSamplerFilter& f) {
  return f.up >= 1 && f.up <= 0xFFFFu && f.down >= 1 && f.down <= 0xFFFFu && f.length >= 1 &&
         f.length <= 0xFFFFu && f.shift <= 31 && f.pCoeffs != nullptr;
}

int16_t Saturate(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

}  // namespace

Error SubSampler::Create(OOCAllocator& mem, OOCAllocator& own, uint32_t outputRate, const SubSamplerFilter* pFilter,
                         SubSampler** out) {
  *out = nullptr;
  if (pFilter == nullptr) {
    bool known = false;
    // Row 0 is left out because it stands for equal rates and says nothing about a supported
    // output rate. With a caller's filter the output rate is not checked at all.
    for (uint32_t r = 1; r < kSubSamplerRows; ++r)
      known = known || SubSampler_IsEqualSampleFreq(pAllFilters[r].outputRate, outputRate);
    if (!known) return err_GenerateErrorNotSupported("The specified output sampling frequency is not supported.");
  } else if (!FilterIsSound(*pFilter)) {
    // Factors or a length of 0 would divide by zero in the filter loop.
    return err_GenerateErrorArg("pFilter");
  }
  return OOC_NewObject(mem, out, &mem, &own, outputRate, pFilter);
}

SubSampler::SubSampler(OOCAllocator* mem, OOCAllocator* own, uint32_t outputRate, const SubSamplerFilter* pFilter)
    : OrvexObject(mem), m_pAlloc(own), m_pCallerFilter(pFilter), m_outRate(outputRate), m_inType(own),
      m_outType(own) {}

SubSampler::~SubSampler() {
  m_pAlloc->Free(m_pHistory);
  m_pAlloc->Free(m_pOut);
  m_pAlloc->Free(m_pFrame);
}

Error SubSampler::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_IID_ISUBSAMPLER: *out = static_cast<ISubSampler*>(this); return kOk;
    case VX_IID_IPRODUCER: *out = static_cast<IProducer*>(this); return kOk;
    case VX_IID_ICONSUMER: *out = static_cast<IConsumer*>(this); return kOk;
    case VX_IID_ISTATE: *out = static_cast<IState*>(this); return kOk;
    default: return OrvexObject::QueryInterface(iid, out);
  }
}

Error SubSampler::CanDestroy() {
  return m_state == kSubSamplerConstructed ? kOk : err_GenerateErrorState(m_state);
}

// Follows the same order of choices as SetTypes. The near-equal test comes before the comparison,
// so an input of 15950 with an output of 16000 counts as equal rates and not as upsampling.
bool SubSampler::IsInputFreqSupported(uint32_t rate) {
  if (m_pCallerFilter != nullptr) return true;
  if (SubSampler_IsEqualSampleFreq(rate, m_outRate)) return true;
  if (m_outRate > rate) return false;
  for (uint32_t r = 1; r < kSubSamplerRows; ++r) {
    if (SubSampler_IsEqualSampleFreq(pAllFilters[r].inputRate, rate) &&
        SubSampler_IsEqualSampleFreq(pAllFilters[r].outputRate, m_outRate))
      return true;
  }
  return false;
}

Error SubSampler::SetAudioType(IAudioType* type) {
  if (m_state == kSubSamplerStarted) return err_GenerateErrorState(m_state);
  // Everything derived from the previous type is cleared first, so a type that is turned down
  // cannot leave old offsets or a set m_typesSet behind.
  VX_TRY(m_inType.Reset());
  VX_TRY(m_outType.Reset());
  m_probFound = m_probIsV2 = m_probInOff = m_probOutOff = 0;
  m_infoFound = m_infoInOff = m_infoOutOff = 0;
  m_samplesInOff = m_samplesOutOff = 0;
  m_typesSet = false;
  m_deferred = kNoDeferred;
  m_message[0] = 0;
  VX_TRY(type->CheckNoSwapping());
  VX_TRY(SetTypes(type));
  // After a deferred error the consumer receives the reset output type, and this call still
  // succeeds.
  if (m_pConsumer != nullptr) return m_pConsumer->SetAudioType(&m_outType);
  return kOk;
}

// Steps of SetAudioType that may end with a deferred error (reported at Start).
Error SubSampler::SetTypes(IAudioType* type) {
  char* const end = m_message + sizeof m_message;
  if (!type->IsValidFXInput()) {
    (void)spr_pcat_noerr(m_message, end, "s", kNotSamples);
    m_deferred = kDeferredInconsistent;
    return kOk;
  }
  m_inRate = type->GetExactSampleFreq();
  // Builds the text that Start returns, for example "Error in subsampler. Requesting to resample
  // from 8000Hz to 16000Hz. However, upsampling is not allowed."
  auto fail = [&](const char* tail) {
    char* p = m_message;
    p += spr_pcat_noerr(p, end, "s", "Error in subsampler. Requesting to resample from ");
    p += spr_ulcat_noerr(p, end, "d", m_inRate);
    p += spr_pcat_noerr(p, end, "s", "Hz to ");
    p += spr_ulcat_noerr(p, end, "d", m_outRate);
    (void)spr_pcat_noerr(p, end, "s", tail);
    m_deferred = kDeferredNotSupported;
  };
  const SubSamplerFilter* f = nullptr;
  if (m_pCallerFilter != nullptr) {
    f = m_pCallerFilter;
  } else if (SubSampler_IsEqualSampleFreq(m_inRate, m_outRate)) {
    f = &pAllFilters[0];
  } else if (m_inRate < m_outRate) {
    fail("Hz. However, upsampling is not allowed.");
    return kOk;
  } else {
    for (uint32_t r = 1; r < kSubSamplerRows && f == nullptr; ++r) {
      if (SubSampler_IsEqualSampleFreq(pAllFilters[r].inputRate, m_inRate) &&
          SubSampler_IsEqualSampleFreq(pAllFilters[r].outputRate, m_outRate))
        f = &pAllFilters[r];
    }
    if (f == nullptr) {
      fail("Hz. This is a not supported pair.");
      return kOk;
    }
  }
  AudioTypeState st;
  type->GetState(&st);
  const uint32_t inShift = type->GetFrameShiftSamples();
  // Rounded down to whole samples: 256 input samples with U = 160 and D = 441 make 92.9, so an
  // output frame has 92. The surplus gathers in m_pOut until it fills an additional frame.
  const uint32_t outShift = static_cast<uint32_t>(static_cast<uint64_t>(inShift) * f->up / f->down);
  if (outShift == 0) {
    // Frames this short give no whole output sample per frame.
    fail("Hz. However, the input frames are too short.");
    return kOk;
  }
  VX_TRY(AudioType_CopyFrom(m_inType, type));
  m_pFilter = f;
  m_identity = f == &pAllFilters[0];
  // The output type carries the rate that the filter really yields, which may differ slightly from
  // m_outRate.
  st.sampleFreq = static_cast<uint32_t>(static_cast<uint64_t>(st.sampleFreq) * f->up / f->down);
  st.frameShift = outShift;
  // Only the first samples component shrinks; the side information keeps its size, but its offset
  // may move, which is why offsets are looked up in both types below.
  for (uint32_t i = 0; i < kAudioTypeMaxComponents; ++i) {
    if (st.components[i].kind == kKindSamples) {
      st.components[i].count = static_cast<uint16_t>(outShift);
      break;
    }
  }
  VX_TRY(m_outType.SetTypeFromState(&st));
  m_outFrameSize = m_outType.GetFrameSizeBytes();
  uint32_t size = 0, found = 0;
  VX_TRY(m_inType.GetFeatureSizeOffset(kKindSamples, &found, &size, &m_samplesInOff));
  VX_TRY(m_outType.GetFeatureSizeOffset(kKindSamples, &found, &size, &m_samplesOutOff));
  VX_TRY(m_inType.GetFeatureSizeOffset(kKindSpeechProb, &m_probFound, &size, &m_probInOff));
  VX_TRY(m_outType.GetFeatureSizeOffset(kKindSpeechProb, &found, &size, &m_probOutOff));
  uint32_t v2 = 0, v2In = 0, v2Out = 0;
  VX_TRY(m_inType.GetFeatureSizeOffset(kKindSpeechProbV2, &v2, &size, &v2In));
  VX_TRY(m_outType.GetFeatureSizeOffset(kKindSpeechProbV2, &found, &size, &v2Out));
  // When both kinds of speech probability are present, the V2 one wins and its offsets replace the
  // others.
  if (v2) {
    m_probFound = 1;
    m_probIsV2 = 1;
    m_probInOff = v2In;
    m_probOutOff = v2Out;
  }
  VX_TRY(m_inType.GetFeatureSizeOffset(kKindFrameInfo, &m_infoFound, &size, &m_infoInOff));
  VX_TRY(m_outType.GetFeatureSizeOffset(kKindFrameInfo, &found, &size, &m_infoOutOff));
  m_inShift = inShift;
  m_outShift = outShift;
  // Before a frame is written the write position lies below L - 1 + D on
  // the upsampled axis (otherwise an output would have been computed), so
  // this many samples always hold the frame behind the kept history.
  VX_TRY(Resize(*m_pAlloc, &m_pHistory, &m_historySize, inShift + (f->length + f->down + f->up - 1) / f->up + 1));
  // Two output frames: one can wait for the consumer while the other fills.
  VX_TRY(Resize(*m_pAlloc, &m_pOut, &m_outSize, 2 * outShift));
  // The assembly buffer is needed only when side information must be placed beside the samples;
  // otherwise EmitFrame sends straight from m_pOut.
  if ((m_probFound || m_infoFound) && m_frameCap < m_outFrameSize) {
    m_pAlloc->Free(m_pFrame);
    m_pFrame = nullptr;
    m_frameCap = 0;
    VX_TRY(m_pAlloc->MallocArray(m_outFrameSize, &m_pFrame));
    m_frameCap = m_outFrameSize;
  }
  m_typesSet = true;
  return kOk;
}

Error SubSampler::Start() {
  if (m_state != kSubSamplerReady) return err_GenerateErrorState(m_state);
  // Deferred errors are tested before m_typesSet, which they leave false; the other order would
  // hide their message behind an internal error.
  if (m_deferred == kDeferredInconsistent) return err_GenerateErrorInconsistent(m_message);
  if (m_deferred == kDeferredNotSupported) return err_GenerateErrorNotSupported(m_message);
  if (!m_typesSet) return err_GenerateErrorInternal();
  VX_TRY(m_pConsumer->Start());
  // Places the filter's centre tap on the first input sample for output 0. With L = 31 and U = 2,
  // half is 15: 7 zeros go in front, the phase is 1, and taps 1, 3, ... 15 reach the first real
  // sample at tap 15.
  const uint32_t half = (m_pFilter->length - 1) / 2;
  m_nextOut = 0;
  m_writePos = half;
  m_phase = half % m_pFilter->up;
  std::memset(m_pHistory, 0, (half / m_pFilter->up) * sizeof(int16_t));
  m_waiting = m_outWrite = m_inFrames = m_outFrames = 0;
  m_flushing = m_consumerPending = m_frameReady = false;
  m_deferredSync = 0;
  std::memset(m_half, 0, sizeof m_half);
  m_state = kSubSamplerStarted;
  return kOk;
}

Error SubSampler::Break() {
  if (m_state != kSubSamplerStarted) return err_GenerateErrorState(m_state);
  VX_TRY(m_pConsumer->Break());
  m_state = kSubSamplerReady;
  return kOk;
}

// Compares the input taken with the input that the emitted frames cover. With U = 1, D = 2 and
// frames of 160 in and 80 out, three input frames give 480; after two output frames 320 are
// covered and flushing goes on, after three it stops. Zero frames are not counted as input.
bool SubSampler::FlushMustContinue() const {
  const uint64_t taken = static_cast<uint64_t>(m_inFrames) * m_inShift;
  const uint64_t emitted = static_cast<uint64_t>(m_outFrames) * m_outShift;
  return taken > emitted * m_pFilter->down / m_pFilter->up;
}

Error SubSampler::SyncEvent(uint32_t code) {
  if (m_state != kSubSamplerStarted) return err_GenerateErrorState(m_state);
  // The consumer must not hear of the end before the last audio, so the code is stored and
  // Acquisit sends it when the flush is done. Other codes go through at once.
  if ((code == kSyncEndOfData || code == kSyncTimeOut) && !m_identity && FlushMustContinue()) {
    m_deferredSync = code;
    m_flushing = true;
    return kOk;
  }
  return m_pConsumer->SyncEvent(code);
}

Error SubSampler::SetIndexFirstFrame(uint32_t index) {
  if (m_state != kSubSamplerStarted) return err_GenerateErrorState(m_state);
  const uint64_t n = m_inType.FromFrameIndxToSamples(index);
  // Adding D / 2 rounds to the nearest output sample: with U = 1 and D = 2, sample 1601 becomes
  // 801.
  const uint64_t m = (m_pFilter->up * n + m_pFilter->down / 2) / m_pFilter->down;
  return m_pConsumer->SetIndexFirstFrame(m_outType.FromSamplesToFrameIndx(static_cast<uint32_t>(m)));
}

Error SubSampler::SetConsumer(IConsumer* consumer) {
  if (m_state != kSubSamplerConstructed && m_state != kSubSamplerProducer) return err_GenerateErrorState(m_state);
  // The consumer is stored only after it accepts, so a refusal leaves this object unconnected.
  VX_TRY(consumer->NotifyConnect());
  m_pConsumer = consumer;
  m_state = m_state == kSubSamplerConstructed ? kSubSamplerConsumer : kSubSamplerReady;
  if (m_typesSet) return consumer->SetAudioType(&m_outType);
  return kOk;
}

Error SubSampler::ReleaseConsumer() {
  if (m_state != kSubSamplerConsumer && m_state != kSubSamplerReady) return err_GenerateErrorState(m_state);
  VX_TRY(m_pConsumer->NotifyDisconnect());
  m_pConsumer = nullptr;
  m_state = m_state == kSubSamplerReady ? kSubSamplerProducer : kSubSamplerConstructed;
  return kOk;
}

Error SubSampler::NotifyConnect() {
  if (m_state == kSubSamplerConstructed) {
    m_state = kSubSamplerProducer;
  } else if (m_state == kSubSamplerConsumer) {
    m_state = kSubSamplerReady;
  } else {
    return err_GenerateErrorState(m_state);
  }
  return kOk;
}

Error SubSampler::NotifyDisconnect() {
  // The state changes only after the type has been unset without error.
  if (m_state != kSubSamplerProducer && m_state != kSubSamplerReady) return err_GenerateErrorState(m_state);
  VX_TRY(Chain_SetUnsetType(*this, m_pAlloc));
  m_state = m_state == kSubSamplerReady ? kSubSamplerConsumer : kSubSamplerConstructed;
  return kOk;
}

// Positions are counted on the upsampled axis, where one input sample takes U steps; dividing by U
// gives the index in m_pHistory. Acquisit calls this only when less than one output frame is
// waiting, which leaves room in the ring.
void SubSampler::Filter(const uint8_t* frame) {
  const SubSamplerFilter& f = *m_pFilter;
  const uint32_t U = f.up, D = f.down, L = f.length, S = f.shift;
  int16_t* h = m_pHistory + m_writePos / U;
  if (frame != nullptr) {
    std::memcpy(h, frame + m_samplesInOff, m_inShift * sizeof(int16_t));
    m_curProb = 0;
    if (m_probFound && m_probIsV2) {
      m_curProb = static_cast<int8_t>(frame[m_probInOff]);
    } else if (m_probFound) {
      uint16_t v;
      // Copied bytewise because the offset in the frame need not be aligned for a 16-bit read.
      std::memcpy(&v, frame + m_probInOff, 2);
      m_curProb = v;
    }
    m_curInfo = m_infoFound ? frame[m_infoInOff] : 0;
    ++m_inFrames;
  } else {
    std::memset(h, 0, m_inShift * sizeof(int16_t));
    m_curProb = 0;
    m_curInfo = 0;
  }
  m_writePos += U * m_inShift;
  const bool side = m_probFound || m_infoFound;
  const uint32_t backStep = D % U;
  // Half of the final divisor, so the shift rounds to nearest: with S = 2 a sum of 6 becomes (6 +
  // 2) >> 2 = 2. S = 0 is separate because a shift by -1 is undefined.
  const uint32_t rounding = S == 0 ? 0u : 1u << (S - 1);
  bool produced = false;
  // An output needs every tap behind it written: t + L - 1 < W. Written as
  // a sum it cannot wrap, whatever the frame length.
  while (m_nextOut + (L - 1) < m_writePos) {
    const uint32_t p = m_phase;
    const int16_t* x = m_pHistory + (m_nextOut + p) / U;
    const int16_t* c = f.pCoeffs + p;
    // Two's-complement 32-bit sums, as the fixed-point design assumes.
    uint32_t acc = rounding;
    // Upsampling would put U - 1 zeros between samples. Stepping the taps by U from the phase
    // skips those products, so tap and sample pointers advance together over real samples only.
    for (uint32_t k = p; k < L; k += U) acc += static_cast<uint32_t>(static_cast<int32_t>(*c) * *x), c += U, ++x;
    // The phase is the distance from the output position to the next real sample. With U = 2 and D
    // = 3 it alternates between 0 and 1.
    m_phase = (p + U - backStep) % U;
    const int16_t y = Saturate(static_cast<int32_t>(acc) >> S);
    m_pOut[m_outWrite] = y;
    if (side) {
      // Side values are summed per output sample into the half that the sample falls in, so an
      // input frame weighs in by the number of output samples made from it.
      Half& hf = m_half[m_outWrite >= m_outShift ? 1 : 0];
      ++hf.n;
      hf.sum += m_curProb;
      for (uint32_t b = 0; b < 8; ++b) hf.bits[b] += (m_curInfo >> b) & 1u;
    }
    if (++m_outWrite == 2 * m_outShift) m_outWrite = 0;
    ++m_waiting;
    m_nextOut += D;
    produced = true;
  }
  // Moves the last (L - 1) / U samples to the front and rebases both positions by the same amount.
  // An output guarantees that m_writePos exceeds L - 1, and the loop's end that m_nextOut is at
  // least the difference, so neither subtraction wraps.
  if (produced) {
    const uint32_t keep = (L - 1) / U;
    std::memmove(m_pHistory, m_pHistory + m_writePos / U - keep, keep * sizeof(int16_t));
    m_nextOut -= m_writePos - (L - 1);
    m_writePos = L - 1;
  }
}

Error SubSampler::EmitFrame(uint32_t* pFinished, ChainEventRecord* pEvent, uint32_t* pDataPending) {
  m_waiting -= m_outShift;
  // Frames leave the ring in the order they were filled, so the lowest bit of the frame count
  // names the half to send.
  const uint32_t halfIndex = m_outFrames & 1u;
  ++m_outFrames;
  const int16_t* samples = m_pOut + halfIndex * m_outShift;
  const void* frame = samples;
  if (m_probFound || m_infoFound) {
    Half& hf = m_half[halfIndex];
    std::memcpy(m_pFrame + m_samplesOutOff, samples, m_outShift * sizeof(int16_t));
    const int32_t n = static_cast<int32_t>(hf.n);
    if (m_probFound) {
      int32_t avg = 0;
      // Rounds to nearest with halves away from zero for both signs: with n = 2, a sum of 5 gives
      // 3 and a sum of -5 gives -3.
      if (n != 0) avg = hf.sum >= 0 ? (hf.sum + n / 2) / n : -((n / 2 - hf.sum) / n);
      if (m_probIsV2) {
        m_pFrame[m_probOutOff] = static_cast<uint8_t>(static_cast<int8_t>(avg));
      } else {
        uint16_t v = static_cast<uint16_t>(avg);
        std::memcpy(m_pFrame + m_probOutOff, &v, 2);
      }
    }
    if (m_infoFound) {
      uint8_t info = 0;
      // Majority vote per bit, with a tie setting it: for n = 80, a count of 40 gives 80 / 80 = 1
      // and 39 gives 79 / 80 = 0.
      for (uint32_t b = 0; b < 8; ++b)
        if (n != 0 && (static_cast<int32_t>(hf.bits[b]) + n / 2) / n != 0) info = static_cast<uint8_t>(info | (1u << b));
      m_pFrame[m_infoOutOff] = info;
    }
    // The half must start from zero when the ring comes round to it again.
    std::memset(&hf, 0, sizeof hf);
    frame = m_pFrame;
  }
  return m_pConsumer->Acquisit(frame, m_outFrameSize, pFinished, pEvent, pDataPending);
}

Error SubSampler::Acquisit(const void* data, uint32_t byteCount, uint32_t* pFinished, ChainEventRecord* pEvent,
                           uint32_t* pDataPending) {
  if (m_state != kSubSamplerStarted) return err_GenerateErrorState(m_state);
  *pFinished = 0;
  *pDataPending = 0;
  ChainEvent_Clear(pEvent);
  uint32_t consumerPending = 0;
  // The filter is bypassed when the consumer still has output of its own to deliver, when there is
  // neither input nor anything to flush or send, and for equal rates.
  if (m_consumerPending || (data == nullptr && !m_flushing && !m_frameReady) || m_identity) {
    if (m_identity && data != nullptr) {
      ++m_inFrames;
      ++m_outFrames;
    }
    VX_TRY(m_pConsumer->Acquisit(data, byteCount, pFinished, pEvent, &consumerPending));
  } else {
    // A frame left over from the previous call goes out first, without filtering; more input now
    // could overrun the two-frame ring.
    if (!m_frameReady) {
      // The filter reads a whole input frame.
      if (!m_flushing && byteCount != m_inType.GetFrameSizeBytes()) return err_GenerateErrorInternal();
      Filter(m_flushing ? nullptr : static_cast<const uint8_t*>(data));
    }
    m_frameReady = false;
    if (m_waiting >= m_outShift) {
      VX_TRY(EmitFrame(pFinished, pEvent, &consumerPending));
      m_frameReady = m_waiting >= m_outShift;
    }
    // The held event follows the last flushed frame, and is dropped if the consumer has finished
    // on that frame.
    if (m_flushing && !m_frameReady && !FlushMustContinue()) {
      m_flushing = false;
      if (*pFinished == 0) VX_TRY(m_pConsumer->SyncEvent(m_deferredSync));
    }
  }
  // A finished consumer ends this stage too; another Start is needed before more data.
  if (*pFinished != 0) m_state = kSubSamplerReady;
  m_consumerPending = consumerPending != 0;
  *pDataPending = (consumerPending != 0 || m_frameReady) ? 1 : 0;
  return kOk;
}

}  // namespace orvex
