// Confidence levels: a score difference per frame, scaled and mapped through
// one fixed curve (a linear middle segment and a table for both tails) to an
// integer from 0 to 10000.
#ifndef ORVEX_ACMOD_CONFIDENCE_H
#define ORVEX_ACMOD_CONFIDENCE_H

#include <cstdint>

namespace orvex {

using ConfLevel = uint32_t;

constexpr uint32_t kConfidenceTableSize = 90;
// Both tails of the curve, falling from 925 to 1.
extern const uint16_t g_ConfidenceTable[kConfidenceTableSize];

// The confidence level of a scaled difference d: a difference against the
// hypothesis (positive) gives less than 5000, one in its favour more.
ConfLevel ConfidenceFromScaledDifference(int32_t d);

// The confidence of one word spanning the frames after beginFrame up to
// endFrame: its score offset plus the cumulative reference scores W at the
// two ends, per frame, scaled by 2^(scaleShift + 4). W is read only when the
// word spans at least one frame.
ConfLevel CalcWordConfidence(uint32_t scaleShift, const int32_t* W, int32_t offset, uint32_t beginFrame,
                             uint32_t endFrame);

// What a result builder keeps of a hypothesis for its confidence.
struct HypScoreRecord {
  int32_t score;           // S
  uint32_t frames;         // E: frame count of the hypothesis
  int32_t reference;       // R: reference score
  uint32_t leadingFrames;  // L
  uint32_t trailingFrames; // T
  int32_t offset;          // O: subtracted from S
};

// What a result builder keeps of a slot (a range of words).
struct SlotScoreRecord {
  int32_t score;       // Ss
  uint32_t beginFrame; // b
  uint32_t endFrame;   // e
  uint32_t frames;     // F
  uint32_t before;     // Lc: frames before the slot
  uint32_t after;      // Tc: frames after the slot
  int32_t reference;   // Rs
};

// Edge windows of the hypothesis and slot confidences are at most this long.
constexpr uint32_t kConfidenceEdgeWindow = 20;

// The confidence of a hypothesis whose last frame is N, from the hypothesis
// and reference cumulative arrays A and B (rising when A[0] is 0, else
// falling), with edge windows of at most 20 frames around the speech.
ConfLevel CalculateConfidence(const HypScoreRecord& rec, uint32_t scaleShift, const int32_t* A, const int32_t* B,
                              uint32_t N);

// The confidence of a slot, with up to 20 frames on either side.
ConfLevel CalcSlotConfidence(const SlotScoreRecord& rec, uint32_t scaleShift, const int32_t* A, const int32_t* B);

}  // namespace orvex

#endif
