#include "result/confidence.h"

namespace orvex {

const uint16_t g_ConfidenceTable[kConfidenceTableSize] = {
    925, 856, 792, 731, 676, 624, 576, 531, 490, 451,  //
    416, 383, 353, 325, 299, 275, 253, 233, 214, 197,  //
    181, 167, 153, 141, 129, 119, 109, 101, 92,  85,   //
    78,  72,  66,  60,  56,  51,  47,  43,  40,  36,   //
    33,  31,  28,  26,  24,  22,  20,  18,  17,  15,   //
    14,  13,  12,  11,  10,  9,   9,   8,   7,   7,    //
    6,   6,   5,   5,   4,   4,   4,   3,   3,   3,    //
    3,   2,   2,   2,   2,   2,   2,   1,   1,   1,    //
    1,   1,   1,   1,   1,   1,   1,   1,   1,   1};

namespace {

constexpr int32_t kLinearLow = -832;
constexpr int32_t kLinearHigh = 848;
constexpr int32_t kTableStart = 53;  // d >> 4 at either end of the linear segment
constexpr int32_t kMaxLevel = 10000;

// Floor of d / 16 (an arithmetic right shift, written so that it does not
// depend on how the compiler shifts negative numbers).
int32_t FloorDiv16(int32_t d) { return d >= 0 ? d / 16 : -((-(d + 1)) / 16) - 1; }

// 32-bit sums and differences with wrap-around.
int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// A left shift in 32 bits: what is shifted out is lost, so a shift by 32 or
// more leaves 0 on every processor.
int32_t WrapShiftLeft(int32_t v, uint32_t bits) {
  return bits >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(v) << bits);
}

}  // namespace

ConfLevel ConfidenceFromScaledDifference(int32_t d) {
  if (d < kLinearLow) {
    int32_t q = FloorDiv16(d);
    if (q < -(kTableStart + static_cast<int32_t>(kConfidenceTableSize) - 2)) return kMaxLevel;
    return static_cast<ConfLevel>(kMaxLevel - g_ConfidenceTable[-kTableStart - q]);
  }
  if (d < kLinearHigh) return static_cast<ConfLevel>((2461 * (1040 - d)) >> 9);
  int32_t q = FloorDiv16(d);
  if (q > kTableStart + static_cast<int32_t>(kConfidenceTableSize) - 1) return 0;
  return g_ConfidenceTable[q - kTableStart];
}

ConfLevel CalcWordConfidence(uint32_t scaleShift, const int32_t* W, int32_t offset, uint32_t beginFrame,
                             uint32_t endFrame) {
  if (endFrame == beginFrame) return 0;
  int32_t diff = WrapSub(WrapAdd(offset, W[beginFrame]), W[endFrame]);
  // The shift and the frame count are 32-bit as well: the difference wraps
  // when shifted, and the count is taken as a signed number.
  int32_t scaled = WrapShiftLeft(diff, scaleShift >= 28 ? 32 : scaleShift + 4);
  int32_t frames = static_cast<int32_t>(endFrame - beginFrame);
  // The one quotient that does not fit: the most negative value over -1.
  if (frames == -1 && scaled == INT32_MIN) return ConfidenceFromScaledDifference(INT32_MIN);
  return ConfidenceFromScaledDifference(scaled / frames);
}

}  // namespace orvex
