// Confidence levels: a score difference per frame, scaled and mapped through
// one fixed curve (a linear middle segment and a table for both tails) to an
// integer from 0 to 10000.
#ifndef ORVEX_RESULT_CONFIDENCE_H
#define ORVEX_RESULT_CONFIDENCE_H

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

}  // namespace orvex

#endif
