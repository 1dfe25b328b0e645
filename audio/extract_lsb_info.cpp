/*
 * Realigns a stream of 16-bit samples to the frame starts marked in their low bits and decodes the
 * values stored there. SetInputAudioType derives the output layout and sizes the buffers, Start
 * forgets old samples and alignment, and Extract then runs for each piece of input. It gathers
 * samples in m_pCarry, puts one aligned frame into m_pFrame, lets ExtractFrame decode it in place
 * and copies the result over the caller's buffer. Once a header has been found there is no new
 * search until Start, and a frame without its header is an error.
 */
#include "audio/extract_lsb_info.h"

#include <cstring>

namespace orvex {

namespace {

// Makes a buffer hold at least size bytes; a smaller one is freed and made anew.
template <class T>
Error EnsureBytes(OOCAllocator& alloc, T** buf, uint32_t* cap, uint32_t size) {
  if (*cap >= size && *buf != nullptr) return kOk;
  // Old contents are not kept. Pointer and capacity are cleared before the allocation, so a
  // failure leaves an empty buffer.
  alloc.Free(*buf);
  *buf = nullptr;
  *cap = 0;
  void* p = nullptr;
  VX_TRY(alloc.Malloc(size, &p));
  *buf = static_cast<T*>(p);
  *cap = size;
  return kOk;
}

}  // namespace

ExtractLSbInfo::ExtractLSbInfo(OOCAllocator* alloc) : m_pAlloc(alloc), m_outType(alloc) {
  // Lowest bit first, the order in which ExtractFrame reads: 0x7E gives 0,1,1,1,1,1,1,0. Six ones
  // in a row cannot occur inside the stuffed values.
  for (uint32_t i = 0; i < 8; ++i) m_pattern[i] = (kLsbSyncByte >> i) & 1u;
  for (uint32_t i = 0; i < 32; ++i) m_pattern[8 + i] = (kLsbMagic >> i) & 1u;
}

ExtractLSbInfo::~ExtractLSbInfo() {
  m_pAlloc->Free(m_pFrame);
  m_pAlloc->Free(m_pCarry);
}

Error ExtractLSbInfo::SetInputAudioType(IAudioType* input) {
  VX_TRY(input->CheckNoSwapping());
  AudioTypeState st;
  input->GetState(&st);
  uint32_t inFrameSize = input->GetFrameSizeBytes();
  uint32_t found = kAudioTypeMaxComponents;
  // Stops at the first empty slot or combined kind. Without a combined kind numValues stays 0 and
  // Extract leaves frames unchanged.
  for (uint32_t i = 0; i < kAudioTypeMaxComponents; ++i) {
    uint16_t k = st.components[i].kind;
    if (k == kKindNone || k == kKindSamplesSpeechProb || k == kKindSamplesSpeechProbV2 ||
        k == kKindSamplesFrameInfo || k == kKindSamplesSpeechProbV2FrameInfo) {
      found = i;
      break;
    }
  }
  uint32_t numValues = 0;
  uint32_t sizes[2] = {0, 0};
  uint32_t offsets[2] = {0, 0};
  if (found < kAudioTypeMaxComponents && st.components[found].kind != kKindNone) {
    // A combined kind is accepted only as the sole component.
    if (found != 0 || st.components[1].kind != kKindNone) return err_GenerateErrorInternal();
    uint16_t kind = st.components[0].kind;
    uint32_t sampleBytes = static_cast<uint32_t>(st.components[0].elemSize) * st.components[0].count;
    st.components[0].kind = kKindSamples;
    // The order of the add calls is both the order of the values behind the samples and the order
    // in which ExtractFrame reads them. With 320 sample bytes and two one-byte values the offsets
    // are 320 and 321.
    auto add = [&](uint32_t idx, uint16_t k, uint16_t size) {
      st.components[idx] = AudioFrameComponent{k, size, 1, 0};
      sizes[numValues] = size;
      offsets[numValues] = numValues == 0 ? sampleBytes : offsets[0] + sizes[0];
      ++numValues;
    };
    switch (kind) {
      case kKindSamplesSpeechProb: add(1, kKindSpeechProb, 2); break;
      case kKindSamplesSpeechProbV2: add(1, kKindSpeechProbV2, 1); break;
      case kKindSamplesFrameInfo: add(1, kKindFrameInfo, 1); break;
      default:
        add(1, kKindSpeechProbV2, 1);
        add(2, kKindFrameInfo, 1);
        break;
    }
  }
  VX_TRY(m_outType.Reset());
  VX_TRY(m_outType.SetTypeFromState(&st));
  uint32_t outFrameSize = m_outType.GetFrameSizeBytes();
  if (numValues != 0) {
    VX_TRY(EnsureBytes(*m_pAlloc, &m_pFrame, &m_frameCap, outFrameSize));
    // Room for one input frame plus 40 samples: a failed search leaves at most 39, and Extract
    // then appends at most one frame.
    VX_TRY(EnsureBytes(*m_pAlloc, &m_pCarry, &m_carryCap, inFrameSize + 2 * kLsbHeaderBits));
  }
  m_inFrameSize = inFrameSize;
  m_outFrameSize = outFrameSize;
  m_numValues = numValues;
  for (uint32_t i = 0; i < 2; ++i) {
    m_valueSize[i] = sizes[i];
    m_valueOffset[i] = offsets[i];
  }
  return kOk;
}

void ExtractLSbInfo::Start() {
  m_synchronized = m_numValues == 0;
  m_carried = 0;
}

void ExtractLSbInfo::AppendCarry(const uint8_t* bytes, uint32_t samples) {
  std::memcpy(m_pCarry + m_carried, bytes, samples * 2u);
  m_carried += samples;
}

void ExtractLSbInfo::TakeFrameFromCarry() {
  uint32_t f = m_inFrameSize / 2;
  std::memcpy(m_pFrame, m_pCarry, f * 2u);
  std::memmove(m_pCarry, m_pCarry + f, (m_carried - f) * 2u);
  m_carried -= f;
}

Error ExtractLSbInfo::Extract(void* frame, uint32_t byteCount, uint32_t frameCapacity, uint32_t* valid) {
  *valid = 0;
  // The result goes back into the caller's buffer, which therefore needs room for the values as
  // well as the samples.
  if (frameCapacity < m_outFrameSize) return err_GenerateErrorInternal();
  if (m_numValues == 0) {
    *valid = 1;
    return kOk;
  }
  // More than one input frame at once would overrun the carry buffer.
  if (byteCount > m_inFrameSize) return err_GenerateErrorInternal();
  const uint32_t f = m_inFrameSize / 2;
  const uint32_t n = byteCount / 2;
  const uint8_t* in = static_cast<const uint8_t*>(frame);
  if (m_synchronized) {
    if (m_carried + n < f) {
      AppendCarry(in, n);
      return kOk;
    }
    // The carried samples come first, and what is left of the input starts the next carry. With f
    // = 160, 39 carried and 160 new samples, take is 121 and 39 remain, so m_carried stays below
    // f.
    uint32_t take = f - m_carried;
    std::memcpy(m_pFrame, m_pCarry, m_carried * 2u);
    std::memcpy(m_pFrame + m_carried, in, take * 2u);
    m_carried = 0;
    AppendCarry(in + take * 2u, n - take);
  } else {
    AppendCarry(in, n);
    if (m_carried >= kLsbHeaderBits) {
      uint32_t p = 0;
      bool hit = false;
      for (; p + kLsbHeaderBits <= m_carried; ++p) {
        uint32_t k = 0;
        while (k < kLsbHeaderBits && (static_cast<uint16_t>(m_pCarry[p + k]) & 1u) == m_pattern[k]) ++k;
        if (k == kLsbHeaderBits) {
          hit = true;
          break;
        }
      }
      // The last 39 samples may begin a header that the next input completes, so only those before
      // them are dropped.
      if (!hit) p = m_carried - (kLsbHeaderBits - 1);
      std::memmove(m_pCarry, m_pCarry + p, (m_carried - p) * 2u);
      m_carried -= p;
      m_synchronized = hit;
    }
    // A header may be found with less than a frame behind it. m_synchronized then stays set and
    // the branch above completes the frame in a later call.
    if (!m_synchronized || m_carried < f) return kOk;
    TakeFrameFromCarry();
  }
  VX_TRY(ExtractFrame());
  std::memcpy(frame, m_pFrame, m_outFrameSize);
  *valid = 1;
  return kOk;
}

Error ExtractLSbInfo::ExtractFrame() {
  const uint32_t f = m_inFrameSize / 2;
  if (f < kLsbHeaderBits) return err_GenerateErrorInternal();
  uint32_t pos = 0;
  // Tests no bound itself: the size check above covers the 40 header bits, and the later loops
  // test pos before they call it.
  auto bit = [&]() -> uint32_t {
    uint32_t b = static_cast<uint16_t>(m_pFrame[pos]) & 1u;
    m_pFrame[pos] = static_cast<int16_t>(m_pFrame[pos] & ~1);
    ++pos;
    return b;
  };
  uint32_t sync = 0;
  for (uint32_t i = 0; i < 8; ++i) sync |= bit() << i;
  if (sync != kLsbSyncByte)
    return err_GenerateErrorData("The input audio data is not as expected. The frame synchronization byte is missing.");
  uint32_t magic = 0;
  for (uint32_t i = 0; i < 32; ++i) magic |= bit() << i;
  if (magic != kLsbMagic)
    return err_GenerateErrorData(
        "The input audio data is not as expected. The frame synchronization magic number is missing.");
  // Kept outside the loop because a run of ones may cross from one value into the next.
  uint32_t run = 0;
  uint8_t* out = reinterpret_cast<uint8_t*>(m_pFrame);
  for (uint32_t v = 0; v < m_numValues; ++v) {
    uint32_t nbits = m_valueSize[v] * 8u;
    uint32_t value = 0;
    for (uint32_t i = 0; i < nbits; ++i) {
      // The stuffed zero is consumed just before the next value bit, so 0xFF takes nine samples:
      // 1,1,1,1,1,0,1,1,1. After a run that ends the last value it is left to the trailing check,
      // which wants zeros anyway.
      if (run == kLsbStuffRun) {
        if (pos >= f) return err_GenerateErrorInternal();
        if (bit() != 0) return err_GenerateErrorData("The input audio data is not as expected.");
        run = 0;
      }
      if (pos >= f) return err_GenerateErrorInternal();
      uint32_t b = bit();
      value |= b << i;
      run = b ? run + 1 : 0;
    }
    uint8_t* dst = out + m_valueOffset[v];
    if (m_valueSize[v] == 1) {
      *dst = static_cast<uint8_t>(value);
    } else if (m_valueSize[v] == 2) {
      uint16_t w = static_cast<uint16_t>(value);
      std::memcpy(dst, &w, 2);
    } else {
      std::memcpy(dst, &value, 4);
    }
  }
  // The values are written behind the samples, so the trailing check reads
  // only sample positions.
  while (pos < f) {
    if (bit() != 0) return err_GenerateErrorData("The input audio data is not as expected.");
  }
  return kOk;
}

}  // namespace orvex
