// DCT block: turns K log energies (Q9) into cepstral coefficients c0..cn
// (Q9): the DCT-II c_k = (2/K) sum x_i cos(pi k (2i + 1) / (2K)), with c0
// at half weight (the mean), from a quarter-wave cosine table that already
// carries the 2/K.
#include "frontend/blocks/fx_blocks.h"

namespace orvex {

namespace {

constexpr uint16_t kKeyChannels = 1;
constexpr uint16_t kKeyCepstra = 2;
constexpr uint16_t kKeyFirstPlusOne = 3;
constexpr uint16_t kKeyTable = 4;
constexpr uint16_t kKeyShift = 5;

// The weights of each cepstrum, laid out row by row at start-up for up to
// this many cepstra and channels (the profiles use 13 and at most 34).
constexpr uint32_t kRowsMax = 16;
constexpr uint32_t kColumnsMax = 40;

struct DCTBlock {
  TosBlock base;
  uint32_t channels;  // K
  uint32_t first;
  uint32_t outputs;
  uint32_t shift;
  int64_t rounding;
  const int16_t* table;  // K + 1 values
  // weights[(c - 1) x K + i] = Weight(table, 4K, c (2i + 1) mod 4K), filled
  // at start-up when every weight fits 16 bits and the sizes fit.
  bool rows;
  // Every row's sum of products stays within 32 bits for any 16-bit inputs
  // (the sum of its weights' magnitudes times 2^15), so it is accumulated
  // in 32 bits, where the loop vectorises.
  bool rows32;
  int16_t weights[(kRowsMax - 1) * kColumnsMax];
};

DCTBlock* Self(TosBlock* b) { return reinterpret_cast<DCTBlock*>(b); }

// cos(pi a / (2K)) x 2/K in Q15 for an angle index 0 <= a < 4K.
inline int32_t Weight(const int16_t* t, uint32_t k4, uint32_t a) {
  const uint32_t k = k4 / 4;
  if (a <= k) return t[a];
  if (a <= 2 * k) return -t[2 * k - a];
  if (a <= 3 * k) return -t[a - 2 * k];
  return t[k4 - a];
}

// Fills the weight rows when they fit; otherwise each frame walks the
// quarter-wave table.
void FillRows(DCTBlock* d) {
  const uint32_t k = d->channels, k4 = 4 * k;
  d->rows = d->outputs <= kRowsMax && k <= kColumnsMax;
  d->rows32 = d->rows;
  for (uint32_t c = 1; d->rows && c < d->outputs; ++c) {
    uint32_t a = c % k4, step = (2 * c) % k4;
    int64_t magnitudes = 0;
    for (uint32_t i = 0; i < k; ++i) {
      const int32_t w = Weight(d->table, k4, a);
      if (w < INT16_MIN || w > INT16_MAX) d->rows = false;
      d->weights[(c - 1) * k + i] = static_cast<int16_t>(w);
      magnitudes += w < 0 ? -int64_t{w} : int64_t{w};
      a += step;
      if (a >= k4) a -= k4;
    }
    if (magnitudes * 32768 > INT32_MAX) d->rows32 = false;
  }
  d->rows32 = d->rows32 && d->rows;
}

int InitDCTLift(TosBlock* b) {
  DCTBlock* d = Self(b);
  const TosSender* s = &b->sender;
  uint32_t input = _tosGetProfileU32(s, kKeyChannels, 21);
  uint32_t firstPlusOne = _tosGetProfileU32(s, kKeyFirstPlusOne, 1);
  d->outputs = _tosGetProfileU32(s, kKeyCepstra, 12) + 1;
  d->shift = _tosGetProfileU32(s, kKeyShift, 0);
  d->table = static_cast<const int16_t*>(_tosGetProfilePtr(s, kKeyTable, nullptr));
  if (d->table == nullptr || firstPlusOne == 0 || firstPlusOne > input || d->shift > 62 ||
      2 * input > UINT16_MAX || 2 * d->outputs > UINT16_MAX)
    return 1;
  d->first = firstPlusOne - 1;
  d->channels = input - d->first;
  d->rounding = d->shift == 0 ? 0 : int64_t{1} << (d->shift - 1);
  b->inputs[0].elementSize = static_cast<uint16_t>(2 * input);
  b->outputs[0].elementSize = static_cast<uint16_t>(2 * d->outputs);
  FillRows(d);
  return 0;
}

int ProcessDCTLift(TosBlock* b, void** inputs, uint32_t) {
  DCTBlock* d = Self(b);
  if (inputs[0] == nullptr) return 0;
  auto* out = static_cast<int16_t*>(qEnQueueOne(b->outputs[0].queue));
  if (out == nullptr) return 0;
  const int16_t* x = static_cast<const int16_t*>(inputs[0]) + d->first;
  const uint32_t k = d->channels, k4 = 4 * k;
  int64_t sum = 0;
  for (uint32_t i = 0; i < k; ++i) sum += x[i];
  out[0] = Saturate16(((d->table[0] >> 1) * sum + d->rounding) >> d->shift);
  if (d->rows32) {
    for (uint32_t c = 1; c < d->outputs; ++c) {
      const int16_t* w = d->weights + (c - 1) * k;
      int32_t acc = 0;
      for (uint32_t i = 0; i < k; ++i) acc += int32_t{x[i]} * int32_t{w[i]};
      out[c] = Saturate16((int64_t{acc} + d->rounding) >> d->shift);
    }
    return 0;
  }
  if (d->rows) {
    for (uint32_t c = 1; c < d->outputs; ++c) {
      const int16_t* w = d->weights + (c - 1) * k;
      int64_t acc = 0;
      for (uint32_t i = 0; i < k; ++i) acc += int32_t{x[i]} * int32_t{w[i]};
      out[c] = Saturate16((acc + d->rounding) >> d->shift);
    }
    return 0;
  }
  for (uint32_t c = 1; c < d->outputs; ++c) {
    int64_t acc = 0;
    uint32_t a = c % k4, step = (2 * c) % k4;  // angle index c (2i + 1) mod 4K
    for (uint32_t i = 0; i < k; ++i) {
      acc += int64_t{x[i]} * Weight(d->table, k4, a);
      a += step;
      if (a >= k4) a -= k4;
    }
    out[c] = Saturate16((acc + d->rounding) >> d->shift);
  }
  return 0;
}

int ControlDCTLift(TosBlock* b, uint32_t message, TosArg, TosArg) {
  if (message == kTosMsgDestruct) {
    tosBaseBlockDestruct(b);
    return 1;
  }
  // The runtime applies generic messages itself after this call; doing it
  // here too would apply a disable twice and fail the second.
  return 0;
}

}  // namespace

TosBlock* ConstructDCTLiftFix(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 1, 1, ProcessDCTLift, InitDCTLift, ControlDCTLift, sizeof(DCTBlock));
}

}  // namespace orvex
