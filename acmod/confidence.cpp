#include "acmod/confidence.h"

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

namespace {

// d = (diff << (s + 4)) / frames in 32 bits, mapped to a level; 0 frames give 0.
ConfLevel LevelOfDifference(int32_t diff, uint32_t scaleShift, uint32_t frameCount) {
  if (frameCount == 0) return 0;
  // The shift and the frame count are 32-bit as well: the difference wraps
  // when shifted, and the count is taken as a signed number.
  int32_t scaled = WrapShiftLeft(diff, scaleShift >= 28 ? 32 : scaleShift + 4);
  int32_t frames = static_cast<int32_t>(frameCount);
  // The one quotient that does not fit: the most negative value over -1.
  if (frames == -1 && scaled == INT32_MIN) return ConfidenceFromScaledDifference(INT32_MIN);
  return ConfidenceFromScaledDifference(scaled / frames);
}

constexpr uint32_t kWin = kConfidenceEdgeWindow;

}  // namespace

ConfLevel CalculateConfidence(const HypScoreRecord& rec, uint32_t scaleShift, const int32_t* A, const int32_t* B,
                              uint32_t N) {
  const uint32_t L = rec.leadingFrames, T = rec.trailingFrames;
  const bool lead = L > kWin, trail = T > kWin;
  const uint32_t lw = lead ? kWin : 0;
  const uint32_t tw = trail ? kWin : T;
  const uint32_t P = lead ? L - kWin : L;
  const uint32_t tailStart = N - T;
  int32_t H = WrapSub(rec.score, rec.offset);
  int32_t G = rec.reference;
  if (A[0] == 0) {  // rising
    if (lead) H = WrapAdd(H, WrapSub(A[L], A[L - kWin]));
    H = WrapAdd(H, trail ? WrapSub(A[tailStart + kWin], A[tailStart]) : WrapSub(A[N], A[tailStart]));
    G = WrapSub(G, B[P]);
    if (trail) G = WrapAdd(G, WrapSub(B[tailStart + kWin], B[N]));
  } else {  // falling
    if (lead) H = WrapAdd(H, WrapSub(A[L - kWin], A[L]));
    H = WrapAdd(H, trail ? WrapSub(A[tailStart], A[tailStart + kWin]) : A[tailStart]);
    G = WrapSub(WrapAdd(G, B[P]), B[0]);
    if (trail) G = WrapSub(G, B[tailStart + kWin]);
  }
  const uint32_t frames = rec.frames + lw + tw - L - T;
  return LevelOfDifference(WrapSub(H, G), scaleShift, frames);
}

ConfLevel CalcSlotConfidence(const SlotScoreRecord& rec, uint32_t scaleShift, const int32_t* A, const int32_t* B) {
  const uint32_t b = rec.beginFrame, e = rec.endFrame;
  const bool rising = A[0] == 0;
  int32_t Ss = rec.score, Rs = rec.reference;
  uint32_t F = rec.frames;
  if (rec.before > kWin) {
    if (rising) {
      Ss = WrapAdd(Ss, WrapSub(A[b], A[b - kWin]));
      Rs = WrapAdd(Rs, WrapSub(B[b], B[b - kWin]));
    } else {
      Ss = WrapAdd(Ss, WrapSub(A[b - kWin], A[b]));
      Rs = WrapAdd(Rs, WrapSub(B[b - kWin], B[b]));
    }
    F += kWin;
  }
  const uint32_t tw = rec.after < kWin ? rec.after : kWin;
  if (rising) {
    Ss = WrapAdd(Ss, WrapSub(A[e + tw], A[e]));
    Rs = WrapAdd(Rs, WrapSub(B[e + tw], B[e]));
  } else {
    Ss = WrapAdd(Ss, WrapSub(A[e], A[e + tw]));
    Rs = WrapAdd(Rs, WrapSub(B[e], B[e + tw]));
  }
  F += tw;
  return LevelOfDifference(WrapSub(Ss, Rs), scaleShift, F);
}

ConfLevel CalcWordConfidence(uint32_t scaleShift, const int32_t* W, int32_t offset, uint32_t beginFrame,
                             uint32_t endFrame) {
  if (endFrame == beginFrame) return 0;
  int32_t diff = WrapSub(WrapAdd(offset, W[beginFrame]), W[endFrame]);
  return LevelOfDifference(diff, scaleShift, endFrame - beginFrame);
}

}  // namespace orvex
