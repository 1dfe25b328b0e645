/*
 * Reads an FST whose concrete type is picked from its header, and walks it through the generic
 * interface. The result depends only on the reachable graph and not on the visiting order, so it
 * can serve as a checksum.
 */
#include "stored_fst_bench.h"

#include <fst/fst.h>

#include <memory>
#include <sstream>
#include <vector>

namespace openfst_bench {

uint64_t ReadAndWalk(const std::string& bytes) {
  std::istringstream in(bytes);
  std::unique_ptr<fst::StdFst> f(fst::StdFst::Read(in, fst::FstReadOptions("memory")));
  if (!f) return UINT64_MAX;
  // The same depth-first walk from the start state as on our side.
  uint64_t sum = 0;
  std::vector<uint8_t> seen(static_cast<size_t>(f->Start()) + 1, 0);
  std::vector<int> stack{f->Start()};
  seen[static_cast<size_t>(f->Start())] = 1;
  while (!stack.empty()) {
    const int s = stack.back();
    stack.pop_back();
    // Each final state adds 1 to the sum of targets: a start state 0 with two arcs to a final
    // state 1 gives 3.
    sum += f->Final(s) == fst::TropicalWeight::Zero() ? 0 : 1;
    for (fst::ArcIterator<fst::StdFst> ai(*f, s); !ai.Done(); ai.Next()) {
      const int t = ai.Value().nextstate;
      sum += static_cast<uint64_t>(t);
      if (static_cast<size_t>(t) >= seen.size()) seen.resize(static_cast<size_t>(t) + 1, 0);
      // Marking on push keeps a state with several incoming arcs from being stacked twice.
      if (!seen[static_cast<size_t>(t)]) {
        seen[static_cast<size_t>(t)] = 1;
        stack.push_back(t);
      }
    }
  }
  return sum;
}

}  // namespace openfst_bench
