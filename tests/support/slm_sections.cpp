#include "slm_sections.h"

namespace orvex {

namespace {
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
}  // namespace

std::vector<uint8_t> SlmPrefilterSection(uint32_t width, const std::vector<std::vector<uint16_t>>& rows) {
  std::vector<uint8_t> out;
  Put16(out, width);
  for (const auto& r : rows)
    for (uint16_t v : r) Put16(out, v);
  return out;
}

}  // namespace orvex
