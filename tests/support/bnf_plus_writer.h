// Writes BNF+ grammar information in its short form, the form that the
// intermediate compiled format carries beside a word network: per grammar
// its slots (pairs of opening and closing word ids) and its activatable
// rules (activation word ids). Texts are NUL-terminated and padded with
// 0xAA to a multiple of 4 bytes; words are little-endian.
#ifndef ORVEX_TESTS_SUPPORT_BNF_PLUS_WRITER_H
#define ORVEX_TESTS_SUPPORT_BNF_PLUS_WRITER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

struct BnfPlusSlotSpec {
  std::string name;                                  // such as "<city>"
  std::vector<std::pair<uint32_t, uint32_t>> pairs;  // {opening word id, closing word id}
};

struct BnfPlusRuleSpec {
  std::string name;
  std::vector<uint32_t> activationWords;
};

struct BnfPlusGrammarSpec {
  std::string name;
  std::vector<BnfPlusSlotSpec> slots;
  std::vector<BnfPlusRuleSpec> rules;
};

// The short form of the grammars, as given (no check: tests write faulty
// data on purpose). The version word is kBnfPlusVersion unless told.
std::vector<uint8_t> WriteBnfPlusShort(const std::vector<BnfPlusGrammarSpec>& grammars,
                                       uint32_t version = 0x20000u);

}  // namespace orvex

#endif
