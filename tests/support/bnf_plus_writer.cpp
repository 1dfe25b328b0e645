/*
 * Serialises grammar specs by appending to one byte vector. Each list is preceded by its count,
 * and nested lists directly follow their owner's name, so a reader can walk the data front to
 * back.
 */
#include "support/bnf_plus_writer.h"

namespace orvex {

namespace {

void Word(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The padding counts from the start of b, which must hold a multiple of 4 bytes on entry: "ab"
// becomes 61 62 00 AA, and "abcd" takes 8 bytes.
void Text(std::vector<uint8_t>& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
  while (b.size() % 4 != 0) b.push_back(0xAA);
}

}  // namespace

std::vector<uint8_t> WriteBnfPlusShort(const std::vector<BnfPlusGrammarSpec>& grammars, uint32_t version) {
  std::vector<uint8_t> b;
  Word(b, version);
  Word(b, static_cast<uint32_t>(grammars.size()));
  for (const BnfPlusGrammarSpec& g : grammars) {
    Text(b, g.name);
    Word(b, static_cast<uint32_t>(g.slots.size()));
    for (const BnfPlusSlotSpec& s : g.slots) {
      Text(b, s.name);
      Word(b, static_cast<uint32_t>(s.pairs.size()));
      for (const auto& p : s.pairs) {
        Word(b, p.first);
        Word(b, p.second);
      }
    }
    Word(b, static_cast<uint32_t>(g.rules.size()));
    for (const BnfPlusRuleSpec& r : g.rules) {
      Text(b, r.name);
      Word(b, static_cast<uint32_t>(r.activationWords.size()));
      for (uint32_t w : r.activationWords) Word(b, w);
    }
  }
  return b;
}

}  // namespace orvex
