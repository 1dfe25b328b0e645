// Mel filterbank block: turns the block-scaled power spectrum of the FFT
// module into natural-log filterbank energies (Q25). The block holds the
// banks of all four frequency warps and uses the one its control message
// selects.
//
// The input element is shared with the other readers of the spectrum queue
// (the parallel warp chains), so it is never written: a shift that brings a
// very small exponent within the floor's headroom is applied to each power
// as it is read.
#include <cstring>

#include "frontend/blocks/fixed_point.h"
#include "frontend/blocks/fx_blocks.h"

namespace orvex {

namespace {

constexpr uint16_t kKeyBins = 1;
constexpr uint16_t kKeyFilters = 2;
constexpr uint16_t kKeyFloor = 3;
// Per warp w the keys 4 + 5w (exponent offset), 5 + 5w (coefficients),
// 6 + 5w (shifts), 7 + 5w (start bins), 8 + 5w (lengths).
constexpr uint16_t kKeyWarpBase = 4;
constexpr uint16_t kKeysPerWarp = 5;

struct MelBank {
  const uint16_t* coeff;
  const uint16_t* shift;
  const uint16_t* start;
  const uint16_t* length;
  int32_t offset;
};

struct MelBlock {
  TosBlock base;
  uint32_t bins;
  uint32_t filters;
  uint32_t floor;
  int32_t floorHeadroom;
  MelBank banks[fxmel::kWarps];
  uint32_t warp;
};

MelBlock* Self(TosBlock* b) { return reinterpret_cast<MelBlock*>(b); }

// Every filter of a bank must lie within the spectrum's bins.
bool BankFits(const MelBank& bank, uint32_t filters, uint32_t bins) {
  if (bank.coeff == nullptr || bank.shift == nullptr || bank.start == nullptr || bank.length == nullptr)
    return false;
  for (uint32_t i = 0; i < filters; ++i)
    if (uint32_t{bank.start[i]} + bank.length[i] > bins) return false;
  return true;
}

int InitMel(TosBlock* b) {
  MelBlock* m = Self(b);
  const TosSender* s = &b->sender;
  m->bins = _tosGetProfileU32(s, kKeyBins, 0);
  m->filters = _tosGetProfileU32(s, kKeyFilters, 21);
  m->floor = _tosGetProfileU32(s, kKeyFloor, 10);
  if (m->bins == 0 || 4 * (m->bins + 1) > UINT16_MAX || m->filters == 0 || 4 * m->filters > UINT16_MAX ||
      m->floor > INT32_MAX)
    return 1;
  m->floorHeadroom = 30 - HiBitPositive(static_cast<int32_t>(m->floor));
  for (uint32_t w = 0; w < fxmel::kWarps; ++w) {
    const uint16_t k = static_cast<uint16_t>(kKeyWarpBase + kKeysPerWarp * w);
    MelBank& bank = m->banks[w];
    bank.offset = static_cast<int32_t>(_tosGetProfileU32(s, k, 0));
    bank.coeff = static_cast<const uint16_t*>(_tosGetProfilePtr(s, k + 1, nullptr));
    bank.shift = static_cast<const uint16_t*>(_tosGetProfilePtr(s, k + 2, nullptr));
    bank.start = static_cast<const uint16_t*>(_tosGetProfilePtr(s, k + 3, nullptr));
    bank.length = static_cast<const uint16_t*>(_tosGetProfilePtr(s, k + 4, nullptr));
    if (!BankFits(bank, m->filters, m->bins)) return 1;
  }
  b->inputs[0].elementSize = static_cast<uint16_t>(4 * (m->bins + 1));
  b->outputs[0].elementSize = static_cast<uint16_t>(4 * m->filters);
  m->warp = 0;
  return 0;
}

int ProcessMel(TosBlock* b, void** inputs, uint32_t) {
  MelBlock* m = Self(b);
  if (inputs[0] == nullptr) return 0;
  auto* out = static_cast<int32_t*>(qEnQueueOne(b->outputs[0].queue));
  if (out == nullptr) return 0;
  const auto* element = static_cast<const uint32_t*>(inputs[0]);
  int32_t head;
  std::memcpy(&head, element, 4);
  const uint32_t* p = element + 1;
  const MelBank& bank = m->banks[m->warp];

  int32_t e = static_cast<int16_t>(head) - bank.offset;
  uint32_t extra = 0;  // right shift of every power read
  if (e < 0 && -e > m->floorHeadroom) {
    extra = static_cast<uint32_t>(-e - m->floorHeadroom);
    e += static_cast<int32_t>(extra);
  }
  const uint32_t floorScaled = e >= 0 ? (e >= 32 ? 0 : m->floor >> e) : m->floor << -e;

  const uint16_t* c = bank.coeff;
  // A shift of 32 or more clears every power, so every sum is 0.
  const bool cleared = extra >= 32;
  for (uint32_t i = 0; i < m->filters; ++i) {
    const uint32_t* pi = p + bank.start[i];
    const uint32_t length = bank.length[i];
    // The sum is an unsigned 32-bit value. The powers carry at most 24 bits
    // and the weights of a filter add up to at most 256, so it never wraps
    // for a spectrum of the FFT module.
    uint32_t sum = 0;
    if (extra == 0) {
      // The usual case, without the shift of every power.
      for (uint32_t j = 0; j < length; ++j) sum += pi[j] * uint32_t{c[j]};
    } else if (!cleared) {
      for (uint32_t j = 0; j < length; ++j) sum += (pi[j] >> extra) * uint32_t{c[j]};
    }
    c += length;
    const uint32_t shift = bank.shift[i] & 0xFFu;
    sum = shift >= 32 ? 0 : sum >> shift;
    // The floor addition saturates.
    uint32_t v32 = sum > 0xFFFFFFFFu - floorScaled ? 0xFFFFFFFFu : sum + floorScaled;
    if (v32 == 0) v32 = 1;
    out[i] = lnNonNorm_lut(v32, e);
  }
  return 0;
}

int ControlMel(TosBlock* b, uint32_t message, TosArg arg1, TosArg) {
  MelBlock* m = Self(b);
  switch (message) {
    case fxmel::kMsgSelectWarp:
      if (arg1 >= fxmel::kWarps) return 0;
      m->warp = static_cast<uint32_t>(arg1);
      return 1;
    case kTosMsgDestruct:
      tosBaseBlockDestruct(b);
      return 1;
    default:
      // The runtime applies generic messages itself after this call; doing
      // it here too would apply a disable twice and fail the second.
      return 0;
  }
}

}  // namespace

TosBlock* ConstructMelFix(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 1, 1, ProcessMel, InitMel, ControlMel, sizeof(MelBlock));
}

}  // namespace orvex
