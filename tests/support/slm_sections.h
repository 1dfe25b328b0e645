// Writers of the statistical-LM context's small sections for tests and
// tools: the prefilter look-ahead rows of words and of categories, the
// transcription dictionary, the word lists of word-end nodes and the
// parameter section.
#ifndef ORVEX_TESTS_SUPPORT_SLM_SECTIONS_H
#define ORVEX_TESTS_SUPPORT_SLM_SECTIONS_H

#include <cstdint>
#include <map>
#include <vector>

namespace orvex {

// A prefilter section: u16 width value, then the rows (each its category
// and the K costs), all little-endian.
std::vector<uint8_t> SlmPrefilterSection(uint32_t width, const std::vector<std::vector<uint16_t>>& rows);

// A transcription dictionary: u16 capacity, u8 context flag, u8 padding,
// the u32 entries.
std::vector<uint8_t> SlmTransdictSection(uint32_t capacity, uint8_t contextFlag, const std::vector<uint32_t>& entries);
// Entries of words given as lists of word-end node indexes (an empty list:
// a word without transcriptions).
std::vector<uint32_t> SlmTransdictEntries(const std::vector<std::vector<uint32_t>>& words);

// The word lists of the word-end nodes: u32 record count, then each record's
// u16 count and u16 word ids. count overrides the record count when set.
std::vector<uint8_t> SlmTransInfoSection(const std::vector<std::vector<uint16_t>>& records, int64_t count = -1);

// A parameter section: u32 count, then per parameter its id, visibility 1
// (private), value and factory value.
std::vector<uint8_t> SlmParamSection(const std::map<uint32_t, uint32_t>& params);

}  // namespace orvex

#endif
