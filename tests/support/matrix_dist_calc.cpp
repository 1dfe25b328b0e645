/*
 * Serves matrix costs through a record of callbacks whose object pointer is the MatrixDistCalc
 * itself, so that object must stay in place while the record is used. Each Init call selects the
 * frame that later lookups read.
 */
#include "support/matrix_dist_calc.h"

namespace orvex {

namespace {

MatrixDistCalc& Self(void* obj) { return *static_cast<MatrixDistCalc*>(obj); }

}  // namespace

int16_t MatrixDistCalc::Calculate(void* obj, uint32_t state) {
  MatrixDistCalc& m = Self(obj);
  ++m.computed;
  // The low 15 bits select the state: 0x8003 reads state 3. at() throws outside the matrix.
  return static_cast<int16_t>(m.costs.at(m.frame).at(state & 0x7FFFu) - (m.subtractOffset ? m.frameOffset : 0));
}

void MatrixDistCalc::StartFrame(uint32_t f) {
  frame = f;
  const size_t n = costs.empty() ? 0 : costs[0].size();
  cache.assign(n, kDistNotComputed);
  for (uint32_t s : precomputed)
    if (s < n) cache[s] = static_cast<int16_t>(costs.at(f)[s] - (subtractOffset ? frameOffset : 0));
}

DistCalcFunc MatrixDistCalc::Func() {
  DistCalcFunc d{};
  d.distObject = this;
  d.CalculateDistance = Calculate;
  d.InitCalculateDistances = [](void* obj, int16_t*, const uint8_t*, uint32_t, int32_t costOffset, uint32_t index,
                                uint32_t, uint32_t* ready) -> Error {
    // Stored first because StartFrame already subtracts it from the precomputed costs when
    // subtractOffset is set.
    Self(obj).frameOffset = costOffset;
    Self(obj).StartFrame(index);
    *ready = 1;
    return kOk;
  };
  d.GetpCachedDistances = [](void* obj) -> int16_t* { return Self(obj).cache.data(); };
  d.GetCacheSize = [](void* obj) -> uint32_t { return uint32_t(Self(obj).cache.size()); };
  d.GetDistanceOffset = [](void* obj) -> int32_t { return Self(obj).offset; };
  d.GetCurrentFrameID = [](void* obj) -> uint32_t { return Self(obj).frame; };
  return d;
}

}  // namespace orvex
