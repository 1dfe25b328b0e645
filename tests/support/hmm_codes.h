// HMM labels of different dictionaries made comparable in tests: each HMM
// becomes the code of its state sequence, the same in every FST recoded
// through one HmmCodes.
#ifndef ORVEX_TESTS_SUPPORT_HMM_CODES_H
#define ORVEX_TESTS_SUPPORT_HMM_CODES_H

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "acmod/hmmdict.h"
#include "support/fst_testkit.h"

namespace orvex {

struct HmmCodes {
  std::map<std::vector<uint16_t>, int32_t> codes;
  int32_t Code(hmmdict& dict, int32_t id) {
    const HmmEntry* e = dict.Entry(uint16_t(id));
    EXPECT_NE(e, nullptr) << id;
    if (e == nullptr) return id;
    return codes.emplace(std::vector<uint16_t>(e->states, e->states + e->stateCount), int32_t(codes.size()))
        .first->second;
  }
  // A copy of d with HMM inputs coded and word outputs above 0 moved up by
  // shift (epsilon and the silence word 0 stay).
  FstDesc Recode(FstDesc d, hmmdict& dict, int32_t shift) {
    for (FstArcDesc& arc : d.arcs) {
      if (arc.input != FSTEpsilonId) arc.input = Code(dict, arc.input);
      if (arc.output > 0) arc.output += shift;
    }
    return d;
  }
};

}  // namespace orvex

#endif
