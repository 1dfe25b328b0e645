/*
 * Builds a trie from a word list and minimises it in one go. The map from state and label to
 * target keeps the trie deterministic, as Minimize expects.
 */
#include "incremental_bench.h"

#include <fst/minimize.h>
#include <fst/vector-fst.h>

#include <map>

namespace openfst_incremental_bench {

uint32_t BuildAndMinimize(const int32_t* labels, const uint32_t* starts, uint32_t n) {
  fst::StdVectorFst f;
  f.SetStart(f.AddState());
  std::map<std::pair<int, int>, int> next;
  for (uint32_t k = 0; k < n; ++k) {
    int s = 0;
    for (uint32_t i = starts[k]; i < starts[k + 1]; ++i) {
      // Shared prefixes reuse states: words 1 2 and 1 3 give four states, and minimising merges
      // the two ends, leaving three. A duplicate word adds nothing.
      auto it = next.find({s, labels[i]});
      if (it == next.end()) {
        const int t = f.AddState();
        f.AddArc(s, fst::StdArc(labels[i], labels[i], 0, t));
        it = next.emplace(std::make_pair(s, labels[i]), t).first;
      }
      s = it->second;
    }
    f.SetFinal(s, 0);
  }
  fst::Minimize(&f);
  return static_cast<uint32_t>(f.NumStates());
}

}  // namespace openfst_incremental_bench
