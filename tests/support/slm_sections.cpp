/*
 * Serialises small context sections into little-endian byte vectors. Header values such as
 * capacity and width are written as the caller passes them, without comparison to the contents, so
 * a test can build sections that disagree with themselves.
 */
#include "slm_sections.h"

#include <cstddef>

namespace orvex {

namespace {
// Keeps only the low 16 bits; anything above is dropped silently.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
}  // namespace

std::vector<uint8_t> SlmTransdictSection(uint32_t capacity, uint8_t contextFlag, const std::vector<uint32_t>& entries) {
  std::vector<uint8_t> out;
  Put16(out, capacity);
  out.push_back(contextFlag);
  out.push_back(0);
  for (uint32_t e : entries) Put32(out, e);
  return out;
}

// Bit 31 marks a word's first entry, and bit 30 is added for a word without any. {{5, 9}, {}, {7}}
// becomes 0x80000005, 9, 0xC0000000, 0x80000007, so node indexes must stay below 2^30.
std::vector<uint32_t> SlmTransdictEntries(const std::vector<std::vector<uint32_t>>& words) {
  std::vector<uint32_t> e;
  for (const auto& w : words) {
    if (w.empty()) {
      e.push_back(0xC0000000u);
      continue;
    }
    for (size_t i = 0; i < w.size(); ++i) e.push_back(w[i] | (i == 0 ? 0x80000000u : 0));
  }
  return e;
}

std::vector<uint8_t> SlmTransInfoSection(const std::vector<std::vector<uint16_t>>& records, int64_t count) {
  std::vector<uint8_t> out;
  // An override changes only this header; the records are still all written.
  Put32(out, count >= 0 ? static_cast<uint32_t>(count) : static_cast<uint32_t>(records.size()));
  for (const auto& r : records) {
    Put16(out, static_cast<uint32_t>(r.size()));
    for (uint16_t w : r) Put16(out, w);
  }
  return out;
}

std::vector<uint8_t> SlmPrefilterSection(uint32_t width, const std::vector<std::vector<uint16_t>>& rows) {
  std::vector<uint8_t> out;
  Put16(out, width);
  for (const auto& r : rows)
    for (uint16_t v : r) Put16(out, v);
  return out;
}

std::vector<uint8_t> SlmParamSection(const std::map<uint32_t, uint32_t>& params) {
  std::vector<uint8_t> out;
  Put32(out, static_cast<uint32_t>(params.size()));
  // Map order puts ids in ascending order at 16 bytes each, so two parameters make 4 + 32 = 36
  // bytes.
  for (const auto& p : params) {
    Put32(out, p.first);
    Put32(out, 1);  // private
    Put32(out, p.second);
    Put32(out, p.second);
  }
  return out;
}

}  // namespace orvex
