// Writers of the statistical-LM context's small sections for tests and
// tools: the prefilter look-ahead rows of words and of categories.
#ifndef ORVEX_TESTS_SUPPORT_SLM_SECTIONS_H
#define ORVEX_TESTS_SUPPORT_SLM_SECTIONS_H

#include <cstdint>
#include <vector>

namespace orvex {

// A prefilter section: u16 width value, then the rows (each its category
// and the K costs), all little-endian.
std::vector<uint8_t> SlmPrefilterSection(uint32_t width, const std::vector<std::vector<uint16_t>>& rows);

}  // namespace orvex

#endif
