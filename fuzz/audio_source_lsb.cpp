// Feeds arbitrary audio through an audio source whose type hides side
// information in the sample low bits, so the extractor's search, bit
// reading and stuffing checks meet every pattern. The first byte picks the
// hidden kind and the frame length, the second the size of the buffers the
// rest of the bytes are supplied in.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/audio_sink.h"
#include "audio/audio_source.h"
#include "fuzz_heap.h"

namespace orvex {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1u << 18) return 0;
  static const uint16_t kKinds[4] = {kKindSamplesSpeechProb, kKindSamplesSpeechProbV2, kKindSamplesFrameInfo,
                                     kKindSamplesSpeechProbV2FrameInfo};
  const uint16_t kind = kKinds[data[0] & 3];
  const uint16_t samples = static_cast<uint16_t>(32 + (data[0] >> 2) * 4);  // 32 to 284
  const uint32_t chunk = 1 + data[1] * 8u;
  OOCAllocator a(&kFuzzHeap, nullptr);
  BufAsObject* src = nullptr;
  AudioSink* sink = nullptr;
  if (BufAsObject::Create(a, a, &src)) return 0;
  if (AudioSink::Create(a, a, &sink)) {
    (void)OOC_PlacementDeleteObject(a, src);
    return 0;
  }
  AudioType type(&a);
  AudioTypeState st;
  std::memset(&st, 0, sizeof st);
  st.sampleFreq = 16000;
  st.frameShift = samples;
  st.components[0] = AudioFrameComponent{kind, 2, samples, 0};
  st.signature = kSigNative;
  st.nbrChannels = 1;
  bool ok = !type.SetTypeFromState(&st) && !src->SetConsumer(sink) && !src->SetAudioType(&type) && !src->Start();
  size_t pos = 2;
  for (int steps = 0; ok && steps < 100000; ++steps) {
    ChainEventRecord ev;
    uint32_t finished = 0, supply = 0;
    if (src->Advance(&ev, &finished, &supply) || finished) break;
    const void* frame = nullptr;
    uint32_t n = 0;
    (void)sink->BorrowData(&frame, &n);
    AudioSinkEvent ie;
    (void)sink->GetInternalEvent(&ie);
    if (!supply) continue;
    if (pos >= size) {
      if (src->NoMoreData()) break;
      continue;
    }
    uint32_t take = static_cast<uint32_t>(size - pos < chunk ? size - pos : chunk);
    if (src->SupplyData(data + pos, take)) break;
    pos += take;
  }
  if (src->GetState() == kAudioSourceWaiting || src->GetState() == kAudioSourceRunning) (void)src->Break();
  if (src->GetState() == kAudioSourceReady || src->GetState() == kAudioSourceConsumerSet) (void)src->ReleaseConsumer();
  (void)OOC_PlacementDeleteObject(a, src);
  (void)OOC_PlacementDeleteObject(a, sink);
  return 0;
}

}  // namespace orvex
