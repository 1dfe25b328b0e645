// Intermediate compiled grammars (ICF) for tests, written from a table of
// words: each word with its pronunciations (kind 1 speech units, any other
// kind HMM state ids), its successors and its property; the optional word
// ids, id mapping, strings (an owned string pool with its keys) and BNF+
// information; either byte order for the record. No grammar text is parsed.
#ifndef ORVEX_TESTS_SUPPORT_ICF_WRITER_H
#define ORVEX_TESTS_SUPPORT_ICF_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/iacmod.h"
#include "support/block_bytes.h"
#include "support/bnf_plus_writer.h"

namespace orvex {

struct IcfPron {
  uint16_t kind = 2;
  std::vector<uint16_t> units;
};

struct IcfWord {
  std::vector<IcfPron> prons;  // none: a null word
  std::vector<uint32_t> next;  // successors in syntax order
  uint16_t prop = 0;
};

struct IcfPlan {
  std::vector<IcfWord> words;
  uint32_t start = 0;
  uint32_t stop = 1;
  uint32_t typeBits = 0;
  bool wordProps = true;  // false: the record ends after the begin-of-words table (no syntax either)
  bool bigEndian = false;
  std::vector<uint32_t> wordIds;    // none: no word-id section
  std::vector<uint32_t> idMapping;  // none: no id-mapping section
  std::vector<std::string> strings; // none: no string sections
  bool withBnf = true;
  std::vector<BnfPlusGrammarSpec> bnf;
};

// Words 0 (start) and 1 (stop); word 2 a null word <main>; words 3 and 4
// with one HMM-state pronunciation each ({10, 11} and {12, 13, 14});
// syntax 0 -> 2, 2 -> {3, 4}, 3 -> 1, 4 -> 1; word ids 100..104; BNF+ of
// grammar "g" whose rule "<main>" has activation word 2.
IcfPlan R3Plan();

// The ASRSPIContext record of the table.
std::vector<uint8_t> IcfRecordBytes(const IcfPlan& plan);

struct IcfExtraSection {
  uint32_t id;
  std::vector<uint8_t> bytes;
};

// The ICF stream: block type and version as given, depending on the model
// (none: no dependency), the record and the optional sections; extra
// sections are appended as given.
std::vector<uint8_t> IcfStreamBytes(OOCAllocator& a, IAcMod* acmod, const IcfPlan& plan,
                                    uint32_t blockType = 0x155AFD70u, uint32_t version = 0x20000u,
                                    const std::vector<IcfExtraSection>& extra = {});

}  // namespace orvex

#endif
