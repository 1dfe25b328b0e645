/*
 * Runs PCM through the engine's front end and back end to collect feature bytes frame by frame,
 * and builds model sections for that use. FeatureDump sets up the components in its constructor,
 * takes a model in Load and then serves Frames calls, each of which builds a chain of its own and
 * tears it down. Audio passes from the source through the front end to a sink, from where Frames
 * carries it by hand to the back end, whose consumer stores the frames. LdaSectionBytes and
 * ApplyLda share one section layout, so a change to one has to be made in the other.
 */
#include "modelkit/features.h"

#include <cstring>

#include "audio/chain.h"
#include "component/audio_type.h"
#include "frontend/backend/backend_fx.h"
#include "frontend/fx_config.h"
#include "interfaces/fx_info.h"
#include "interfaces/iacmod.h"
#include "modelkit/block_bytes.h"
#include "modelkit/frame_sink.h"
#include "modelkit/tiny_acmod.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_audio_chain.h"
#include "orvex/vx_fx.h"
#include "orvex/vx_stream.h"
#include "platform/handle.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

constexpr uint32_t kModelRate = 16000;
constexpr uint32_t kLdaColumns = kNormalisedBytes + 1;
// A flush still running after this many steps is taken for one that does not end.
constexpr uint32_t kFlushSteps = 4096;

// The text belongs to the engine's last error, so callers fetch it before their clean-up calls.
std::string EngineText(const char* what) { return std::string(what) + ": " + err_LastInfo().text; }

// The consumer after the back end: keeps the feature bytes of each frame.
class FrameCapture : public FrameSink {
 public:
  FrameCapture(OOCAllocator* a, uint32_t dims, std::vector<std::vector<uint8_t>>* frames)
      : FrameSink(a), m_dims(dims), m_frames(frames) {}

 protected:
  void OnFrame(const uint8_t* frame, uint32_t size) override {
    // A longer frame is cut to its first m_dims bytes; a shorter one is dropped without an error.
    if (size >= m_dims) m_frames->emplace_back(frame, frame + m_dims);
  }

 private:
  uint32_t m_dims;
  // Borrowed from the caller of Frames, so it has to outlive the capture.
  std::vector<std::vector<uint8_t>>* m_frames;
};

void* Query(VX_HOBJ h, uint32_t iid) {
  void* p = nullptr;
  // A non-zero result means failure and becomes null; the error code itself is dropped.
  return vxi_ObjQueryInterface(h, iid, "h", "iid", &p) ? nullptr : p;
}

}  // namespace

// The section is four 16-bit fields (rows, columns, product shift, output shift) and then the
// matrix row by row, all little-endian. Columns follow from the matrix size, so it must be a
// multiple of rows: 960 values in 24 rows give 40 columns and 1928 bytes.
std::vector<uint8_t> LdaSectionBytes(uint32_t rows, uint16_t productShift, uint16_t outputShift,
                                     const std::vector<int16_t>& matrix) {
  std::vector<uint8_t> lda(8 + 2 * matrix.size(), 0);
  vx_PutU16LE(&lda[0], static_cast<uint16_t>(rows));
  vx_PutU16LE(&lda[2], static_cast<uint16_t>(rows == 0 ? 0 : matrix.size() / rows));
  vx_PutU16LE(&lda[4], productShift);
  vx_PutU16LE(&lda[6], outputShift);
  for (size_t i = 0; i < matrix.size(); ++i) vx_PutU16LE(&lda[8 + 2 * i], static_cast<uint16_t>(matrix[i]));
  return lda;
}

// Computes in plain integers what the section describes. x must hold one value fewer than the
// section has columns, since the last column is the bias.
std::vector<uint8_t> ApplyLda(const std::vector<uint8_t>& lda, const uint8_t* x) {
  const uint32_t rows = vx_GetU16LE(&lda[0]), cols = vx_GetU16LE(&lda[2]);
  const uint32_t ps = vx_GetU16LE(&lda[4]), os = vx_GetU16LE(&lda[6]);
  // The cast brings back the sign that the unsigned 16-bit read loses.
  auto at = [&lda](size_t i) { return static_cast<int16_t>(vx_GetU16LE(&lda[8 + 2 * i])); };
  // Shifting a 32-bit value by 32 or more is undefined in C++, so larger shifts from the section
  // are held at 31.
  auto shift = [](int32_t v, uint32_t s) { return v >> (s < 32 ? s : 31); };
  std::vector<uint8_t> out(rows);
  for (uint32_t r = 0; r < rows; ++r) {
    int32_t s = 0;
    for (uint32_t j = 0; j + 1 < cols; ++j) s += at(static_cast<size_t>(r) * cols + j) * x[j];
    // The bias is added after the product shift, so it is on the scale of the shifted sum, and the
    // output shift then covers both. With a single weight of 256, shifts of 8 and 0, no bias and x
    // = 200, 51200 >> 8 gives 200 back. Results outside 0 to 255 are clamped, not wrapped.
    const int32_t v = shift(at(static_cast<size_t>(r) * cols + cols - 1) + shift(s, ps), os);
    out[r] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return out;
}

std::vector<uint8_t> NeutralWarpVtlnSection() {
  // Warp mask 0, one 1-column row in matrix A, no matrix B, and one entry
  // (group 1, candidate 1) of four bytes, the data's identity.
  const uint16_t words[] = {0, 1, 1, 0, 0, 1, 1, 1, 4};
  // Nine words take 18 bytes, so the four data bytes start at offset 18 and two zero bytes close
  // the 24.
  std::vector<uint8_t> s(2 * (sizeof words / sizeof words[0]) + 4 + 2, 0);
  for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i) vx_PutU16LE(&s[2 * i], words[i]);
  std::memcpy(&s[18], "NEUT", 4);
  return s;
}

std::vector<uint8_t> NormalisedFeatureModel(bool neutralWarpOnly) {
  TinyAcModBuilder b;
  b.version = "normalised-features-1";
  b.names = {"features"};
  b.sampleFreq = kModelRate;
  b.frameShift = 192;
  b.dims = kNormalisedBytes;
  std::vector<int16_t> identity(kNormalisedBytes * kLdaColumns, 0);
  // 256 is 1 << 8, which the product shift of 8 undoes, so each output byte equals its input byte.
  // The bias column stays 0.
  for (uint32_t r = 0; r < kNormalisedBytes; ++r) identity[r * kLdaColumns + r] = 256;
  b.replace[kFxLdaSectionId] = LdaSectionBytes(kNormalisedBytes, 8, 0, identity);
  if (neutralWarpOnly) b.replace[kFxVtlnSectionId] = NeutralWarpVtlnSection();
  return b.Build();
}

FeatureDump::FeatureDump() {
  // A constructor cannot return the error, so any failure leaves m_hAsr null, and Load tests for
  // that.
  if (vx_CreateBaseComponent(ToolHeap(), nullptr, nullptr, &m_hBase) != VX_OK ||
      vx_InitAsr(m_hBase, ToolHeap(), nullptr, &m_hAsr) != VX_OK)
    m_hAsr = VX_HCOMPONENT{};
  m_hAcMod = vx_GetNullObj();
}

FeatureDump::~FeatureDump() {
  // Taken down in the reverse order of creation: the model, the component it was made on, then the
  // base.
  if (m_hAcMod.pObj != nullptr) (void)vx_ObjClose(&m_hAcMod);
  if (m_hAsr.pObj != nullptr) (void)vx_ComponentTerminate(&m_hAsr);
  if (m_hBase.pObj != nullptr) (void)vx_ComponentTerminate(&m_hBase);
}

bool FeatureDump::Load(const std::vector<uint8_t>& model, std::string* error) {
  if (m_hAsr.pObj == nullptr) {
    *error = EngineText("vx_InitAsr");
    return false;
  }
  // The former model is closed before the new one is tried, so a failed Load does not bring it
  // back.
  if (m_hAcMod.pObj != nullptr) (void)vx_ObjClose(&m_hAcMod);
  VX_STREAM_IN in{};
  if (vx_StreamInOpenMemory(model.data(), model.size(), ToolHeap(), nullptr, &in) != VX_OK) {
    *error = EngineText("vx_StreamInOpenMemory");
    return false;
  }
  const VX_ERROR e = vx_CreateAcMod(m_hAsr, in.pFuncs, in.pInst, nullptr, 0, &m_hAcMod);
  // The text is taken before the stream is closed, which happens whether or not the model was
  // created.
  if (e != VX_OK) *error = EngineText("vx_CreateAcMod");
  (void)vx_StreamInClose(&in);
  if (e != VX_OK) return false;
  IAcMod* acmod = static_cast<IAcMod*>(Query(m_hAcMod, VX_IID_IACMOD));
  const FxInfo* fx = acmod != nullptr ? acmod->BorrowIFxConfig()->BorrowFxInfo() : nullptr;
  if (fx == nullptr) {
    *error = "the model has no front-end record";
    (void)vx_ObjClose(&m_hAcMod);
    return false;
  }
  // This length is the number of feature bytes that Frames keeps of each frame.
  m_dims = acmod->BorrowLangInfo()->silenceMeanLength;
  m_sampleFreq = fx->sampleFreq;
  m_frameShift = fx->frameShift;
  // A std::string must not be assigned a null pointer, so a missing version becomes an empty text.
  m_version = acmod->BorrowVersionString() != nullptr ? acmod->BorrowVersionString() : "";
  return true;
}

bool FeatureDump::Frames(const std::vector<int16_t>& pcm, uint32_t rate,
                              std::vector<std::vector<uint8_t>>* frames, std::string* error) {
  // Emptied only here: when a later step fails, the frames captured until then stay in the vector.
  frames->clear();
  if (m_hAcMod.pObj == nullptr) {
    *error = "no model loaded";
    return false;
  }
  // All start null, so the clean-up can tell which of them were created.
  VX_HOBJ hCfg{}, hType{}, hSource{}, hFx{}, hSink{}, hOut{}, hSub{};
  OOCAllocator& a = ToolAllocator();
  FrameCapture capture(&a, m_dims, frames);
  BackendFeatureExtractor* bfx = nullptr;
  // Each flag records a step that has to be undone, since the set-up can stop at any point.
  bool connected = false, sub = false, loaded = false, started = false;
  const char* failed = nullptr;
  // Each step names the function that failed.
  auto vx = [&failed](VX_ERROR e, const char* what) {
    if (failed == nullptr && e != VX_OK) failed = what;
    return failed == nullptr;
  };
  auto tk = [&failed](Error e, const char* what) {
    if (failed == nullptr && e) failed = what;
    return failed == nullptr;
  };
  // The && chain stops at the first failed step. A sub-sampler goes in between source and front
  // end only when the rates differ: 48000 Hz audio for a 16000 Hz model takes it, 16000 Hz audio
  // does not, and sub then stays false. The back end gets its audio type from the sink, so the
  // source is started and the sink asked before it is set up.
  const bool chain =
      vx(vx_AcModCreateFxConfig(m_hAcMod, &hCfg), "vx_AcModCreateFxConfig") &&
      vx(vx_CreateAudioTypeSamples(m_hAsr, rate, &hType), "vx_CreateAudioTypeSamples") &&
      vx(vx_CreateAudioSource(m_hAsr, &hSource), "vx_CreateAudioSource") &&
      vx(vx_CreateFx(m_hAsr, &hFx), "vx_CreateFx") && vx(vx_CreateAudioSink(m_hAsr, &hSink), "vx_CreateAudioSink") &&
      vx(vx_FxConfigure(hFx, hCfg), "vx_FxConfigure") &&
      (rate == m_sampleFreq ||
       ((sub = vx(vx_CreateSubSampler(m_hAsr, m_sampleFreq, nullptr, &hSub), "vx_CreateSubSampler")) &&
        vx(vx_ProducerSetConsumer(hSource, hSub), "vx_ProducerSetConsumer"))) &&
      vx(vx_ProducerSetConsumer(sub ? hSub : hSource, hFx), "vx_ProducerSetConsumer") &&
      vx(vx_ProducerSetConsumer(hFx, hSink), "vx_ProducerSetConsumer") &&
      vx(vx_AudioSourceSetAudioType(hSource, hType), "vx_AudioSourceSetAudioType") &&
      vx(vx_AudioSourceStart(hSource), "vx_AudioSourceStart") &&
      vx(vx_AudioSinkCreateOutputAudioType(hSink, &hOut), "vx_AudioSinkCreateOutputAudioType") &&
      tk(BackendFeatureExtractor::Create(a, a, &bfx), "BackendFeatureExtractor::Create") &&
      tk(bfx->SetConsumer(&capture), "SetConsumer") && (connected = tk(bfx->NotifyConnect(), "NotifyConnect")) &&
      tk(bfx->SetAudioType(static_cast<IAudioType*>(Query(hOut, VX_IID_IAUDIOTYPE))), "SetAudioType") &&
      (loaded = tk(bfx->LoadAcMod(static_cast<IAcMod*>(Query(m_hAcMod, VX_IID_IACMOD))), "LoadAcMod")) &&
      (started = tk(bfx->Start(), "back end Start"));
  // The back end refuses a rate or frame shift that differs from its model
  // by a stored text rather than an error.
  const char* refused = chain ? bfx->StoredErrorText() : nullptr;
  // Start itself reported no error here, so failed is set by hand to keep the audio loop from
  // running.
  if (refused != nullptr) failed = "back end Start";
  if (failed == nullptr) {
    // The PCM goes in as a recognizer's audio callbacks give it, block by
    // block (20 ms), each taken in before the next is supplied.
    const size_t block = rate / 50 != 0 ? rate / 50 : 1;
    // Counts the samples supplied, and goes one past the size once the end is announced, so that
    // happens once. At 16000 Hz, 700 samples go in as 320, 320 and 60, then at moves from 700 to
    // 701. Empty PCM announces the end at once.
    size_t at = 0;
    // supply starts at 1 so that the first block goes in before the first advance.
    uint32_t finished = 0, supply = 1, pending = 0, done = 0;
    ChainEvent ev;
    ChainEventRecord rec;
    while (finished == 0 && failed == nullptr) {
      if (supply != 0) {
        if (at < pcm.size()) {
          const size_t n = pcm.size() - at < block ? pcm.size() - at : block;
          (void)vx(vx_AudioSourceSupplyData(hSource, pcm.data() + at, static_cast<uint32_t>(n * sizeof(int16_t))),
                   "vx_AudioSourceSupplyData");
          at += n;
        } else if (at == pcm.size()) {
          (void)vx(vx_AudioSourceNoMoreData(hSource), "vx_AudioSourceNoMoreData");
          ++at;
        }
      }
      // This also breaks when one of the supply calls above failed, which is why their results are
      // dropped.
      if (!vx(vx_AudioSourceAdvance(hSource, &ev, &finished, &supply), "vx_AudioSourceAdvance")) break;
      const void* buf = nullptr;
      uint32_t size = 0;
      if (!vx(vx_AudioSinkBorrowData(hSink, &buf, &size), "vx_AudioSinkBorrowData")) break;
      // An advance may leave nothing in the sink, and the back end is then not called.
      if (buf != nullptr && size != 0) (void)tk(bfx->Acquisit(buf, size, &done, &rec, &pending), "Acquisit");
    }
    // The end of the data flushes the frames the back end still holds (as
    // the chain's end-of-data event does in a recognizer); the break that
    // follows stores its cepstral-mean state in the model.
    if (failed == nullptr && tk(bfx->SyncEvent(kSyncEndOfData), "SyncEvent")) {
      // A flush gives out what the back end holds: a few frames.
      for (uint32_t step = 0; bfx->GetRunState() != BackendFeatureExtractor::kIdle; ++step) {
        // Without this limit a back end that never became idle would hold the caller here for
        // ever.
        if (step == kFlushSteps) {
          failed = "back end flush (it does not end)";
          break;
        }
        if (!tk(bfx->Acquisit(nullptr, 0, &done, &rec, &pending), "Acquisit (flush)")) break;
      }
    }
  }
  // A refusal's text comes from the back end, so it is copied into error before the back end is
  // deleted.
  if (failed != nullptr) *error = refused != nullptr ? std::string(failed) + ": " + refused : EngineText(failed);
  if (bfx != nullptr) {
    // Break comes while the model is still loaded, because it stores state there.
    if (started) (void)bfx->Break();
    if (loaded) (void)bfx->UnloadAcMod();
    (void)bfx->ReleaseConsumer();
    if (connected) (void)bfx->NotifyDisconnect();
    (void)OOC_PlacementDeleteObject(a, bfx);
  }
  // The links between the producers are released before any of the objects is closed.
  if (hSource.pObj != nullptr) (void)vx_ProducerReleaseConsumer(hSource);
  if (hSub.pObj != nullptr) (void)vx_ProducerReleaseConsumer(hSub);
  if (hFx.pObj != nullptr) (void)vx_ProducerReleaseConsumer(hFx);
  for (VX_HOBJ* h : {&hOut, &hSink, &hFx, &hSub, &hSource, &hType, &hCfg})
    if (h->pObj != nullptr) (void)vx_ObjClose(h);
  // Failures during the clean-up are ignored and do not change the result.
  return failed == nullptr;
}

}  // namespace orvex
