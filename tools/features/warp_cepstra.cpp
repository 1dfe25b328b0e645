// asr-warp-cepstra: the cepstra of the four warp classes per frame, as the
// front end's warp selector sees them, for training its classifier tables.
//
//   asr-warp-cepstra RATE IN.raw OUT
//
// IN.raw is 16-bit little-endian mono PCM at RATE (8000, 11000 or 16000).
// The front end runs without speech detection in 12 ms frames and gives,
// per frame, the speech-probability byte and the 13 cepstra (i16) of the
// neutral, male, female and child warp classes; OUT receives one record of
// 1 + 4 x 26 bytes per frame in that order (the cepstra in host order).
//
// Exit codes: 0 done, 2 usage, 3 the input, 4 the engine.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/chain.h"
#include "component/audio_type.h"
#include "frontend/fx.h"
#include "frontend/fx_config.h"
#include "frontend/fx_reblock.h"
#include "modelkit/block_bytes.h"
#include "modelkit/frame_sink.h"

using namespace orvex;

namespace {

constexpr int kExitUsage = 2, kExitInput = 3, kExitEngine = 4;
// The four warp-class cepstra streams and the speech probability.
constexpr uint32_t kSelectWarpCepstra = 0x80 | 0x100 | 0x200 | 0x400 | 0x800;
constexpr uint16_t kKindSpeechProb = 10;
constexpr uint16_t kKindFirstWarp = 6;  // 6..9: warp factors 1, 2, 4, 8
constexpr uint32_t kCepstra = 13;
// One record per frame, the layout scripts/gen_vtln_tables.py reads (RECORD).
static_assert(1 + 4 * kCepstra * 2 == 105, "record layout");

// Keeps one record per frame, cut out of the front end's frame by the
// positions of its components.
class WarpCapture : public FrameSink {
 public:
  explicit WarpCapture(OOCAllocator* a) : FrameSink(a) {}
  Error SetAudioType(IAudioType* type) override {
    AudioTypeState s{};
    type->GetState(&s);
    uint32_t at = 0;
    for (const AudioFrameComponent& c : s.components) {
      if (c.kind == kKindSpeechProb) m_prob = static_cast<int>(at);
      if (c.kind >= kKindFirstWarp && c.kind < kKindFirstWarp + 4 && c.elemSize * c.count == 2 * kCepstra)
        m_warp[c.kind - kKindFirstWarp] = static_cast<int>(at);
      at += uint32_t{c.elemSize} * c.count;
    }
    m_frameBytes = at;
    return kOk;
  }
  bool Complete() const {
    for (int w : m_warp)
      if (w < 0) return false;
    return m_prob >= 0;
  }

  std::vector<uint8_t> records;

 protected:
  void OnFrame(const uint8_t* p, uint32_t size) override {
    if (size < m_frameBytes || !Complete()) return;
    records.push_back(p[m_prob]);
    for (int w : m_warp) records.insert(records.end(), p + w, p + w + 2 * kCepstra);
  }

 private:
  int m_prob = -1;
  int m_warp[4] = {-1, -1, -1, -1};
  uint32_t m_frameBytes = 0;
};

bool ReadPcm(const char* path, std::vector<int16_t>* pcm) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t b[2];
  while (std::fread(b, 1, 2, f) == 2) pcm->push_back(static_cast<int16_t>(b[0] | (b[1] << 8)));
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: asr-warp-cepstra RATE IN.raw OUT\n");
    return kExitUsage;
  }
  const uint32_t rate = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  if (fxCheckSampleFreq(rate) == 0) {
    std::fprintf(stderr, "asr-warp-cepstra: rate %s is not one the front end takes\n", argv[1]);
    return kExitUsage;
  }
  std::vector<int16_t> pcm;
  if (!ReadPcm(argv[2], &pcm)) {
    std::fprintf(stderr, "asr-warp-cepstra: cannot read %s\n", argv[2]);
    return kExitInput;
  }
  OOCAllocator& a = ToolAllocator();
  FxConfig* config = nullptr;
  FeatureExtractor* fx = nullptr;
  WarpCapture capture(&a);
  AudioType in(&a);
  const uint32_t shift = rate * 12 / 1000;
  Error e = FxConfig::CreateEmpty(a, a, &config);
  if (!e) {
    config->BorrowFxInfo()->sampleFreq = rate;
    config->BorrowFxInfo()->frameShift = shift;
    e = FeatureExtractor::Create(a, a, &fx);
  }
  bool connected = false;
  if (!e) e = fx->SetParam(fxparam::kSelectOutputFeatures, kSelectWarpCepstra);
  if (!e) e = fx->SetParam(fxparam::kSpeechDetection, 0);
  if (!e) e = fx->NotifyConnect();
  if (!e) connected = true;
  if (!e) e = fx->SetConsumer(&capture);
  if (!e) e = fx->Configure(config);
  if (!e) e = in.SetTypeSamples(rate, 12);
  if (!e) e = fx->SetAudioType(&in);
  if (!e && !capture.Complete()) e = err_GenerateErrorInternal();
  if (!e) e = fx->Start();
  uint32_t finished = 0, pending = 0;
  ChainEventRecord ev{};
  for (size_t at = 0; !e && finished == 0 && at + shift <= pcm.size(); at += shift) {
    e = fx->Acquisit(pcm.data() + at, shift * 2, &finished, &ev, &pending);
    while (!e && pending && finished == 0) e = fx->Acquisit(nullptr, 0, &finished, &ev, &pending);
  }
  if (!e && finished == 0) e = fx->SyncEvent(kSyncEndOfData);
  for (uint32_t n = 0; !e && finished == 0 && pending && n < 1000; ++n)
    e = fx->Acquisit(nullptr, 0, &finished, &ev, &pending);
  int rc = 0;
  if (e) {
    std::fprintf(stderr, "asr-warp-cepstra: the front end failed: %s\n", err_LastInfo().text);
    rc = kExitEngine;
  }
  if (fx != nullptr) {
    if (fx->GetState() == kFxStateStarted) (void)fx->Break();
    (void)fx->ReleaseConsumer();
    if (connected) (void)fx->NotifyDisconnect();
    (void)OOC_PlacementDeleteObject(a, fx);
  }
  (void)in.Reset();
  if (config != nullptr) config->DecRefCount();
  if (rc == 0) {
    FILE* out = std::fopen(argv[3], "wb");
    const bool ok = out != nullptr &&
                    std::fwrite(capture.records.data(), 1, capture.records.size(), out) == capture.records.size();
    if (out == nullptr || std::fclose(out) != 0 || !ok) {
      std::fprintf(stderr, "asr-warp-cepstra: cannot write %s\n", argv[3]);
      rc = kExitInput;
    }
  }
  return rc;
}
