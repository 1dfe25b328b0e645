// Feature frames of 16-bit PCM through the engine's own front end and back
// end, as a recognizer over a loaded acoustic model receives them: the
// audio source (and the subsampler for higher rates), the front end
// configured from the model, and the back end with the model loaded. The
// back end keeps its cepstral-mean state in the model between utterances,
// so files given one after another to one FeatureDump start where the
// previous file left that state, as in a recognizer; a freshly loaded model
// starts from its stored state.
//
// A model whose LDA section is the identity over the back end's 39
// normalised bytes (NormalisedFeatureModel) makes the frames those bytes,
// the input of any LDA a trainer computes.
#ifndef ORVEX_TOOLS_MODELKIT_FEATURES_H
#define ORVEX_TOOLS_MODELKIT_FEATURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "orvex/vx_asr.h"

namespace orvex {

// The back end's normalised features per frame (the columns of an LDA
// section less its bias column).
constexpr uint32_t kNormalisedBytes = 39;

// The rows of an LDA section of `rows` x 40 i16 (product shift, output
// shift): the bytes FxConfig reads.
std::vector<uint8_t> LdaSectionBytes(uint32_t rows, uint16_t productShift, uint16_t outputShift,
                                     const std::vector<int16_t>& matrix);
// What the back end's LDA block makes of one frame of normalised bytes:
// clamp((bias + (sum m x >> productShift)) >> outputShift) per row, with
// arithmetic shifts. For trainers and tests that check a packed LDA.
std::vector<uint8_t> ApplyLda(const std::vector<uint8_t>& lda, const uint8_t* normalised);

// A Euclidean model at 16 kHz and 12 ms frames whose LDA section passes the
// 39 normalised bytes through unchanged (its 39 tied states are never
// scored; it exists for its front-end record).
// With neutralWarpOnly the model also carries NeutralWarpVtlnSection().
std::vector<uint8_t> NormalisedFeatureModel(bool neutralWarpOnly = false);

// A VTLN section without a default warp class (warp mask 0): the front end
// then computes the neutral class only and its warp selector never leaves
// it. For models of signals that a frequency warp only blurs, such as
// keypad tones, whose rows lie closer together than the warp classes.
std::vector<uint8_t> NeutralWarpVtlnSection();

class FeatureDump {
 public:
  FeatureDump();
  ~FeatureDump();
  FeatureDump(const FeatureDump&) = delete;
  FeatureDump& operator=(const FeatureDump&) = delete;

  // Loads the model stream (replacing any earlier one); false with the
  // engine's message in *error when vx_CreateAcMod refuses it.
  bool Load(const std::vector<uint8_t>& model, std::string* error);
  // The model's frames (its feature bytes, without the closing byte) of
  // the PCM at rate (16000 or a rate the subsampler takes), one per frame
  // shift, continuing the model's cepstral-mean state. False with the
  // engine's message on a failure (an unsupported rate, for one).
  bool Frames(const std::vector<int16_t>& pcm, uint32_t rate, std::vector<std::vector<uint8_t>>* frames,
              std::string* error);
  uint32_t FeatureBytes() const { return m_dims; }
  uint32_t SampleFreq() const { return m_sampleFreq; }
  uint32_t FrameShift() const { return m_frameShift; }
  const std::string& ModelVersion() const { return m_version; }

 private:
  VX_HCOMPONENT m_hBase{}, m_hAsr{};
  VX_HOBJ m_hAcMod{};
  uint32_t m_dims = 0, m_sampleFreq = 0, m_frameShift = 0;
  std::string m_version;
};

}  // namespace orvex

#endif
