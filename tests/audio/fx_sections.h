// Hand-built front-end configuration sections for tests.
#ifndef ORVEX_TESTS_AUDIO_FX_SECTIONS_H
#define ORVEX_TESTS_AUDIO_FX_SECTIONS_H

#include <cstdint>
#include <vector>

#include "frontend/fx_config.h"

namespace orvex {

struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u16(uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& fill(size_t n, uint8_t start) {
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(start + i));
    return *this;
  }
  Bytes& pad4() {
    while (b.size() % 4 != 0) b.push_back(0);
    return *this;
  }
};

inline std::vector<uint8_t> FxHeader(uint32_t freq, uint32_t shift, uint32_t frameSize, uint32_t ldaId,
                                     uint32_t extra, uint32_t noise, uint32_t variant) {
  return Bytes().u32(freq).u32(shift).u32(frameSize).u32(ldaId).u32(extra).u32(noise).u32(variant).b;
}

inline std::vector<uint8_t> FxLda(uint16_t rows, uint16_t cols, uint8_t seed = 1) {
  return Bytes().u16(rows).u16(cols).u16(12).u16(3).fill(2u * rows * cols, seed).b;
}

// VTLN section: rowsA x cols and rowsB x cols matrices, runs of lengths
// 1, 2, ..., groups x entries entries of length rowsA + rowsB; the first
// entry's first word is id.
inline std::vector<uint8_t> FxVtln(uint16_t rowsA, uint16_t rowsB, uint16_t cols, uint16_t groups,
                                   uint16_t entries, uint32_t id) {
  Bytes s;
  s.u16(0x5).u16(rowsA).u16(cols).fill(2u * rowsA * cols, 10).u16(rowsB).u16(cols).fill(2u * rowsB * cols, 50);
  uint32_t runs = 0;
  for (uint16_t i = 0; i < rowsB; ++i) {
    s.u16(i + 1u);
    runs += i + 1u;
  }
  s.fill(2 * runs, 90);
  uint16_t len = static_cast<uint16_t>(rowsA + rowsB);
  for (uint16_t g = 0; g < groups; ++g) {
    for (uint16_t e = 0; e < entries; ++e) {
      s.u16(100u + g).u16(200u + e).u16(len);
      Bytes d;
      d.u32(g == 0 && e == 0 ? id : 0x01010101u * (g * 4 + e + 1)).fill(len > 4 ? len - 4u : 0, 7);
      s.b.insert(s.b.end(), d.b.begin(), d.b.begin() + len);
    }
  }
  s.u16(0);
  return s.b;
}

// FMMI section with dimensions N, M, K, L, P, Q and the given id.
inline std::vector<uint8_t> FxFmmi(uint16_t N, uint16_t M, uint16_t K, uint16_t L, uint16_t P, uint16_t Q,
                                   uint32_t id) {
  Bytes s;
  for (uint16_t d : {N, M, K, L, P, Q}) s.u16(d);
  auto arr = [&](bool scaled, uint16_t scale, uint32_t count, uint32_t elem, uint8_t seed) {
    if (scaled) s.u16(scale).u16(0);
    s.u32(count).fill(static_cast<size_t>(count) * elem, seed).pad4();
  };
  uint32_t idx = M * ((static_cast<uint32_t>(Q) * N * K * (N + 1u) + 7) / 8);
  arr(true, 1, N * M, 1, 1);
  arr(true, 2, N * M, 1, 2);
  arr(true, 3, N * M, 2, 3);
  arr(true, 4, M, 4, 4);
  arr(true, 5, static_cast<uint32_t>(N) * P, 2, 5);
  arr(false, 0, idx, 1, 6);
  arr(true, 7, static_cast<uint32_t>(K) * L * N, 2, 7);
  s.u32(id);
  return s.b;
}

// Copies a section into a buffer from alloc, as a stream reader hands it out.
inline uint8_t* FxCopy(OOCAllocator& alloc, const std::vector<uint8_t>& v) {
  if (v.empty()) return nullptr;
  uint8_t* p = nullptr;
  if (alloc.MallocArray(v.size(), &p)) return nullptr;
  for (size_t i = 0; i < v.size(); ++i) p[i] = v[i];
  return p;
}

}  // namespace orvex

#endif
