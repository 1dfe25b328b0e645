/*
 * Times epsilon removal and arc sorting, each followed by a full walk of the result. Both work on
 * a copy of the FST from Build, so the source keeps its epsilons and arc order for the next run.
 * The caller frees the source with Destroy.
 */
#include "views_bench.h"

#include <fst/arcsort.h>
#include <fst/rmepsilon.h>
#include <fst/vector-fst.h>

namespace openfst_views_bench {

namespace {
int Label(int32_t l) { return l == -2 ? 0 : l + 1; }  // OpenFst's epsilon is 0

// Goes over all stored states, not only reachable ones, and adds target plus input label for each
// arc: an arc to state 5 with stored label 3 adds 8.
uint64_t Walk(const fst::StdVectorFst& f) {
  uint64_t sum = 0;
  for (fst::StateIterator<fst::StdVectorFst> si(f); !si.Done(); si.Next())
    for (fst::ArcIterator<fst::StdVectorFst> ai(f, si.Value()); !ai.Done(); ai.Next())
      sum += static_cast<uint64_t>(ai.Value().nextstate) + static_cast<uint64_t>(ai.Value().ilabel);
  return sum;
}
}  // namespace

void* Build(uint32_t states, uint32_t arcsPerState, ArcFn arc) {
  auto* f = new fst::StdVectorFst();
  for (uint32_t s = 0; s < states; ++s) f->AddState();
  f->SetStart(0);
  for (uint32_t s = 0; s < states; ++s) {
    if (s % 10 == 0) f->SetFinal(s, 0);
    for (uint32_t k = 0; k < arcsPerState; ++k) {
      ArcSpec a = arc(s, k);
      f->AddArc(s, fst::StdArc(Label(a.input), Label(a.output), static_cast<float>(a.weight),
                               static_cast<int>(a.target)));
    }
  }
  return f;
}

uint64_t RmEpsilonAndWalk(const void* p) {
  fst::StdVectorFst f(*static_cast<const fst::StdVectorFst*>(p));
  // Only arcs with both labels 0 are removed; one with an epsilon input and a real output stays.
  // States left useless are trimmed too, which can renumber the targets that Walk adds up.
  fst::RmEpsilon(&f);
  return Walk(f);
}

uint64_t ArcSortAndWalk(const void* p) {
  fst::StdVectorFst f(*static_cast<const fst::StdVectorFst*>(p));
  // Sorting changes only the order of arcs within a state, so the sum is the same as for the
  // unsorted FST.
  fst::ArcSort(&f, fst::ILabelCompare<fst::StdArc>());
  return Walk(f);
}

void Destroy(void* p) { delete static_cast<fst::StdVectorFst*>(p); }

}  // namespace openfst_views_bench
