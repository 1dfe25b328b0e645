// Feeds arbitrary bytes to the audio-type archive reader, to the state
// loader and to the Pelar block reader, and uses what they accept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "component/audio_type.h"
#include "fuzz_heap.h"

namespace orvex {

namespace {

// Whatever was accepted must describe frames that can be walked safely.
void Use(AudioType& at) {
  std::vector<uint8_t> frame(at.GetFrameSizeBytes());
  (void)at.SwapAudioFeaturesFrame(frame.data());
  uint32_t found = 0, size = 0, offset = 0;
  (void)at.GetFeatureSizeOffset(13, &found, &size, &offset);
  if (found != 0 && offset + size > frame.size()) std::abort();
  (void)at.FromMsToFrameIndx(1000);
  (void)at.FromFrameIndxToMs(83);
  (void)at.FromSamplesToFrameIndx(16000);
  char msg[64];
  (void)at.CheckSamplesCompatibleSampleFreq(16000, msg, sizeof msg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  OOCAllocator a(&kFuzzHeap, nullptr);
  {
    AudioType at{&a};
    BinBlockStreamReader* r = nullptr;
    if (!BinBlockStreamReader::CreateFromBuffer(a, a, data, static_cast<uint32_t>(size), 0, &r)) {
      if (!at.SetFromArchiveReader(*r)) Use(at);
      r->DecRefCount();
    }
  }
  {
    AudioType at{&a};
    if (!at.LoadState(data, static_cast<uint32_t>(size))) Use(at);
  }
  {
    AudioType at{&a};
    if (!at.SetTypeFromPelar(data, static_cast<uint32_t>(size))) Use(at);
  }
  return 0;
}

}  // namespace orvex
