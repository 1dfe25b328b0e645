/*
 * Collects producer frames as PCM bytes plus one side value per sample and hands the core frames
 * of the configured shift. Prepare derives the core's input type and sizes the buffers after a
 * change of type or configuration. While started with differing shifts, Acquisit feeds Collect,
 * lets Cut remove at most one configured frame per call and reports pending data while whole
 * frames wait. A stop that comes too early is parked in m_held until the last whole frame has gone
 * in.
 */
#include "frontend/fx_reblock.h"

#include <cstring>

namespace orvex {

// Adding n / 2 rounds halves up: 1 and 2 give (3 + 1) / 2 = 2. n must not be 0.
uint16_t ReduceSpeechProb(const uint16_t* values, uint32_t n) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += values[i];
  const uint64_t mean = (sum + n / 2) / n;
  return static_cast<uint16_t>(mean > 65535 ? 65535 : mean);
}

// The bias keeps the sum unsigned and rounds halves upward: -3 and -2 become 125 and 126, (251 +
// 1) / 2 = 126, which is -2.
int8_t ReduceSpeechProbV2(const int8_t* values, uint32_t n) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += static_cast<uint32_t>(values[i] + 128);
  uint64_t mean = (sum + n / 2) / n;
  if (mean > 255) mean = 255;
  return static_cast<int8_t>(static_cast<int32_t>(mean) - 128);
}

uint8_t ReduceFrameInfo(const uint8_t* values, uint32_t n) {
  uint8_t out = 0;
  for (uint32_t b = 0; b < 8; ++b) {
    uint32_t set = 0;
    for (uint32_t i = 0; i < n; ++i) set += (values[i] >> b) & 1u;
    if (set > n / 2) out = static_cast<uint8_t>(out | (1u << b));
  }
  return out;
}

Error FeatureExtractor::Create(OOCAllocator& mem, OOCAllocator& own, FeatureExtractor** out,
                               const FxBlockConstructFn* constructors) {
  return OOC_CreateObject(mem, out, [](FeatureExtractor* f) { return f->Init(); }, &mem, &own, constructors);
}

FeatureExtractor::FeatureExtractor(OOCAllocator* mem, OOCAllocator* own, const FxBlockConstructFn* constructors)
    : FeatureExtractorCore(mem, own, constructors), m_own(own), m_outer(own), m_coreIn(own) {}

FeatureExtractor::~FeatureExtractor() {
  m_own->Free(m_buffer);
  m_own->Free(m_prob);
  m_own->Free(m_probV2);
  m_own->Free(m_info);
  m_own->Free(m_frame);
}

// Old contents are not carried over, so Prepare sets the fill counts to 0 afterwards. If the
// allocation fails, the old buffer and capacity stay valid.
template <class T>
Error FeatureExtractor::Grow(T** buffer, uint32_t* capacity, uint32_t count) {
  if (count <= *capacity && *buffer != nullptr) return kOk;
  T* grown = nullptr;
  VX_TRY(m_own->MallocArray(count != 0 ? count : 1, &grown));
  m_own->Free(*buffer);
  *buffer = grown;
  *capacity = count;
  return kOk;
}

// Needs m_outerLayout and m_cfgBytes to be current, because Reblocking compares them. Until both
// type and shift are known, the core gets the freshly reset m_coreIn.
Error FeatureExtractor::Prepare() {
  VX_TRY(m_coreIn.Reset());
  if (m_outerBytes != 0 && m_cfgBytes != 0) {
    VX_TRY(m_coreIn.Copy(m_outer));
    if (Reblocking()) {
      VX_TRY(m_coreIn.SetFrameShiftSamples(static_cast<uint16_t>(m_cfgBytes / 2)));
      m_coreBytes = m_coreIn.GetFrameSizeBytes();
      VX_TRY(FxReadFrameLayout(m_coreIn, &m_coreLayout));
      // Less than one configured frame remains after draining, so that plus one producer frame is
      // enough: 320-byte frames and 200-byte cuts need 520. Side arrays hold one entry per 2-byte
      // sample.
      const uint32_t bytes = m_outerLayout.pcmBytes + m_cfgBytes;
      VX_TRY(Grow(&m_frame, &m_frameCapacity, m_coreBytes));
      VX_TRY(Grow(&m_buffer, &m_bufferCapacity, bytes));
      if (m_outerLayout.speechProb) {
        VX_TRY(Grow(&m_prob, &m_probCapacity, bytes / 2));
      } else if (m_outerLayout.speechProbV2) {
        VX_TRY(Grow(&m_probV2, &m_probV2Capacity, bytes / 2));
      }
      if (m_outerLayout.frameInfo) VX_TRY(Grow(&m_info, &m_infoCapacity, bytes / 2));
    }
    m_fill = m_probCount = m_infoCount = 0;
  }
  return FeatureExtractorCore::SetAudioType(&m_coreIn);
}

Error FeatureExtractor::SetAudioType(IAudioType* type) {
  if (GetState() == kFxStateStarted) return err_GenerateErrorState(GetState());
  VX_TRY(AudioType_CopyFrom(m_outer, type));
  m_outerBytes = m_outer.GetFrameSizeBytes();
  VX_TRY(FxReadFrameLayout(m_outer, &m_outerLayout));
  return Prepare();
}

Error FeatureExtractor::Configure(IFxConfig* config) {
  if (GetState() == kFxStateStarted) return err_GenerateErrorState(GetState());
  if (config == nullptr) return err_GenerateErrorArg("hFxConfig");
  const FxInfo* info = config->BorrowFxInfo();
  const uint32_t before = m_cfgBytes;
  // A shift of 160 samples gives 320 bytes. A shift above 32767 gives 0, which turns re-blocking
  // off and keeps the uint16_t cast in Prepare from truncating.
  m_cfgBytes = info != nullptr && info->frameShift <= 0xFFFFu / 2 ? 2 * info->frameShift : 0;
  VX_TRY(Prepare());
  Error e = FeatureExtractorCore::Configure(config);
  if (e && !Configured()) {
    // The refused configuration leaves nothing to cut for.
    m_cfgBytes = 0;
    (void)Prepare();
  } else if (e) {
    // A configuration is still loaded, so frames are cut for the earlier shift again; the caller
    // gets the refusal, not the result of Prepare.
    m_cfgBytes = before;
    (void)Prepare();
  }
  return e;
}

Error FeatureExtractor::Unconfigure() {
  if (GetState() == kFxStateStarted) return err_GenerateErrorState(GetState());
  m_cfgBytes = 0;
  VX_TRY(Prepare());
  return FeatureExtractorCore::Unconfigure();
}

Error FeatureExtractor::Start() {
  m_fill = m_probCount = m_infoCount = 0;
  m_corePending = 0;
  m_held = kSyncNone;
  VX_TRY(FeatureExtractorCore::Start());
  if (m_outerBytes == 0) return err_GenerateErrorInternal();
  return kOk;
}

Error FeatureExtractor::SetIndexFirstFrame(uint32_t index) {
  const uint32_t samples = m_outer.FromFrameIndxToSamples(index);
  return FeatureExtractorCore::SetIndexFirstFrame(m_coreIn.FromSamplesToFrameIndx(samples));
}

Error FeatureExtractor::NotifyDisconnect() {
  if (GetState() != kFxStateReady && GetState() != kFxStateConnected && GetState() != kFxStateProducer)
    return err_GenerateErrorState(GetState());
  VX_TRY(Chain_SetUnsetType(*this, m_own));
  return FeatureExtractorCore::NotifyDisconnect();
}

Error FeatureExtractor::SyncEvent(uint32_t code) {
  // A stop waits until the frames already collected have reached the core.
  if (Reblocking() && (code == kSyncEndOfData || code == kSyncTimeOut) && WholeFrameBuffered() &&
      GetState() == kFxStateStarted) {
    // The caller gets kOk before the core has seen the stop; Acquisit delivers it later.
    m_held = code;
    return kOk;
  }
  return FeatureExtractorCore::SyncEvent(code);
}

Error FeatureExtractor::Collect(const uint8_t* frame) {
  const uint32_t samples = m_outerLayout.pcmBytes / 2;
  if (m_fill + m_outerLayout.pcmBytes > m_bufferCapacity) return err_GenerateErrorInternal();
  std::memcpy(m_buffer + m_fill, frame + m_outerLayout.pcmOffset, m_outerLayout.pcmBytes);
  m_fill += m_outerLayout.pcmBytes;
  if (m_outerLayout.speechProb) {
    uint16_t v;
    std::memcpy(&v, frame + m_outerLayout.sideOffset, sizeof v);
    // Repeating the value per sample weights it by its share of a cut. With 160-sample producer
    // frames and 100-sample cuts, the second cut takes 60 samples of the first frame and 40 of the
    // second; values 1000 and 2000 then reduce to 1400.
    for (uint32_t i = 0; i < samples; ++i) m_prob[m_probCount + i] = v;
    m_probCount += samples;
  } else if (m_outerLayout.speechProbV2) {
    std::memset(m_probV2 + m_probCount, frame[m_outerLayout.sideOffset], samples);
    m_probCount += samples;
  }
  if (m_outerLayout.frameInfo) {
    std::memset(m_info + m_infoCount, frame[m_outerLayout.infoOffset], samples);
    m_infoCount += samples;
  }
  return kOk;
}

// Moves one configured frame out of the collected data into the assembled
// frame.
void FeatureExtractor::Cut() {
  const uint32_t s = m_cfgBytes / 2;
  std::memcpy(m_frame + m_coreLayout.pcmOffset, m_buffer, m_cfgBytes);
  m_fill -= m_cfgBytes;
  // m_fill is already the remainder; the ranges overlap when it exceeds one configured frame.
  std::memmove(m_buffer, m_buffer + m_cfgBytes, m_fill);
  if (m_outerLayout.speechProb && m_probCount >= s) {
    const uint16_t v = ReduceSpeechProb(m_prob, s);
    // Without room in the core layout the value is dropped, yet its samples are still removed to
    // keep step with the PCM.
    if (m_coreLayout.sideSize >= sizeof v) std::memcpy(m_frame + m_coreLayout.sideOffset, &v, sizeof v);
    m_probCount -= s;
    std::memmove(m_prob, m_prob + s, m_probCount * sizeof(uint16_t));
  } else if (m_outerLayout.speechProbV2 && m_probCount >= s) {
    const int8_t v = ReduceSpeechProbV2(m_probV2, s);
    if (m_coreLayout.sideSize >= 1) std::memcpy(m_frame + m_coreLayout.sideOffset, &v, 1);
    m_probCount -= s;
    std::memmove(m_probV2, m_probV2 + s, m_probCount);
  }
  if (m_outerLayout.frameInfo && m_infoCount >= s) {
    const uint8_t v = ReduceFrameInfo(m_info, s);
    if (m_coreLayout.infoSize >= 1) m_frame[m_coreLayout.infoOffset] = v;
    m_infoCount -= s;
    std::memmove(m_info, m_info + s, m_infoCount);
  }
}

Error FeatureExtractor::Acquisit(const void* data, uint32_t byteCount, uint32_t* pFinished, ChainEventRecord* pEvent,
                                 uint32_t* pDataPending) {
  const bool reblocking = Reblocking();
  const void* coreData = data;
  uint32_t coreBytes = byteCount;
  // While the core has work of its own, the arguments pass through and nothing is collected or
  // cut.
  if (reblocking && !m_corePending && GetState() == kFxStateStarted) {
    if (data != nullptr) {
      if (byteCount != m_outerBytes) return err_GenerateErrorInternal();
      VX_TRY(Collect(static_cast<const uint8_t*>(data)));
    }
    // Calls with null data drain what is left: 960 bytes with 320-byte cuts take this call and two
    // more, if the core itself reports nothing pending.
    if (WholeFrameBuffered()) {
      Cut();
      coreData = m_frame;
      coreBytes = m_coreBytes;
    } else {
      coreData = nullptr;
      coreBytes = 0;
    }
  }
  VX_TRY(FeatureExtractorCore::Acquisit(coreData, coreBytes, pFinished, pEvent, pDataPending));
  // Kept before *pDataPending is raised for buffered frames, or the next call would take them for
  // core work and skip the cut.
  m_corePending = *pDataPending;
  if (!reblocking) return kOk;
  if (WholeFrameBuffered()) {
    *pDataPending = 1;
  } else if (m_held != kSyncNone) {
    // The last whole frame has gone in: the held stop is due now, so that
    // the utterance ends; an utterance that has ended needs it no more.
    const uint32_t held = m_held;
    m_held = kSyncNone;
    if (GetState() == kFxStateStarted && *pFinished == 0) {
      VX_TRY(FeatureExtractorCore::SyncEvent(held));
      *pDataPending = 1;
      // Sends the next call straight to the core to work off the stop.
      m_corePending = 1;
    }
  }
  return kOk;
}

}  // namespace orvex
