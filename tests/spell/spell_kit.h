// Helpers of the spelling tests: trees made from name lists, their streams,
// an independent reading of their records, and the oracle order of names.
#ifndef ORVEX_TESTS_SPELL_SPELL_KIT_H
#define ORVEX_TESTS_SPELL_SPELL_KIT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/stream/binblock.h"
#include "platform/stream/mem_stream.h"
#include "spell/engine/spell_tree.h"

namespace orvex {

struct NameId {
  std::string name;  // UTF-8
  uint32_t high = kSpellNoId;
  uint32_t low = kSpellNoId;
};

// UTF-16 code units of a UTF-8 text (test side, no library).
std::u16string U16(const std::string& utf8);
// Oracle order: UTF-16 code units, a prefix first; then id (high, low).
bool OracleLess(const NameId& a, const NameId& b);
std::vector<NameId> OracleSorted(std::vector<NameId> v);  // sorted, duplicates removed

// Adds names one call each (ids given when any is given).
Error AddAll(SpellTree& t, const std::vector<NameId>& v, bool withIds);
// The records of a tree read independently of the tree's own walker: each
// name with its id, after checking prefixes, suffixes, jumps and the end
// record (failures are reported as test failures).
std::vector<NameId> ReadRecords(const SpellTree& t);
// The tree's stream bytes.
std::vector<uint8_t> Archive(OOCAllocator& a, SpellTree& t);
// A reader over bytes the caller keeps.
BinBlockStreamReader* Reader(OOCAllocator& a, const std::vector<uint8_t>& bytes);
// A stream of three sections as the tree writes them, from given parts.
std::vector<uint8_t> TreeStream(OOCAllocator& a, uint32_t blockType, const std::vector<uint8_t>* params,
                                const std::vector<uint8_t>* names, const std::vector<uint8_t>* letters);
// The parameter section of a tree with the given id width.
std::vector<uint8_t> ParamSection(uint32_t idBits);
// The letters section of the given UTF-16 units (terminator appended).
std::vector<uint8_t> LettersSection(const std::u16string& units, bool terminate = true);

}  // namespace orvex

#endif
