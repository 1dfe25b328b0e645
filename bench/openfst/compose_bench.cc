/*
 * Builds a lexicon and a word-loop grammar, then composes them on the fly and counts the states a
 * breadth-first walk reaches. Build returns a heap-allocated pair as an untyped pointer,
 * WalkCompose makes a fresh composition from it on each call, and Destroy has to get that same
 * pointer back.
 */
#include "compose_bench.h"

#include <deque>
#include <vector>

#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/vector-fst.h>

namespace openfst_compose_bench {

namespace {

struct Pair {
  fst::StdVectorFst lexicon;
  fst::StdVectorFst grammar;
};

}  // namespace

void* Build(uint32_t words, const uint16_t* labels, const uint32_t* offsets) {
  auto* p = new Pair();
  fst::StdVectorFst& L = p->lexicon;
  L.AddState();
  L.SetStart(0);
  L.SetFinal(0, 0);
  for (uint32_t w = 0; w < words; ++w) {
    int from = 0;
    for (uint32_t k = offsets[w]; k < offsets[w + 1]; ++k) {
      const bool last = k + 1 == offsets[w + 1];
      // The last label of a word goes back to state 0, so a word of n labels adds n - 1 states:
      // offsets 0 and 3 give the arcs 0 to 1, 1 to 2 and 2 to 0.
      const int to = last ? 0 : L.AddState();
      L.AddArc(from, fst::StdArc(labels[k] + 1, k == offsets[w] ? static_cast<int>(w) + 1 : 0, 0, to));
      from = to;
    }
  }
  // Composition matches lexicon outputs against grammar inputs and needs a side sorted on the
  // matched label.
  fst::ArcSort(&L, fst::StdOLabelCompare());
  fst::StdVectorFst& G = p->grammar;
  G.AddState();
  G.SetStart(0);
  G.SetFinal(0, 0);
  for (uint32_t w = 0; w < words; ++w) G.AddArc(0, fst::StdArc(w + 1, w + 1, 0, 0));
  fst::ArcSort(&G, fst::StdILabelCompare());
  return p;
}

uint64_t WalkCompose(void* pp) {
  auto* p = static_cast<Pair*>(pp);
  fst::StdComposeFst c(p->lexicon, p->grammar);
  std::vector<bool> seen;
  std::deque<int> queue{c.Start()};
  seen.resize(1, false);
  seen[c.Start()] = true;
  uint64_t states = 0;
  while (!queue.empty()) {
    const int s = queue.front();
    queue.pop_front();
    ++states;
    // Asking for the arcs of s is what expands it, so state numbers come up during the walk and
    // seen grows with them.
    for (fst::ArcIterator<fst::StdComposeFst> it(c, s); !it.Done(); it.Next()) {
      const int t = it.Value().nextstate;
      if (static_cast<size_t>(t) >= seen.size()) seen.resize(t + 1, false);
      if (!seen[t]) {
        seen[t] = true;
        queue.push_back(t);
      }
    }
  }
  return states;
}

void Destroy(void* p) { delete static_cast<Pair*>(p); }

}  // namespace openfst_compose_bench
