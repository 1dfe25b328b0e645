/*
 * Builds a VectorFst from callbacks and times reading it, either in state order or in an order the
 * caller gives. Both walks add up arc targets and final states, so their results can be compared.
 * The FST is passed around as an untyped pointer, which Destroy frees.
 */
#include "vector_fst_bench.h"

#include <fst/vector-fst.h>

namespace openfst_bench {

void* Build(uint32_t states, uint32_t arcsPerState, TargetFn target, LabelFn label) {
  auto* f = new fst::StdVectorFst();
  for (uint32_t s = 0; s < states; ++s) f->AddState();
  f->SetStart(0);
  for (uint32_t s = 0; s < states; ++s) {
    if (s % 10 == 0) f->SetFinal(s, 0);
    for (uint32_t k = 0; k < arcsPerState; ++k) {
      int l = label(s, k) + 1;  // OpenFst's epsilon is 0
      // The arc's index is its weight, so weights differ within a state.
      f->AddArc(s, fst::StdArc(l, l, static_cast<float>(k), static_cast<int>(target(s, k))));
    }
  }
  return f;
}

uint64_t Walk(void* p) {
  const auto& f = *static_cast<fst::StdVectorFst*>(p);
  uint64_t sum = 0;
  float finals = 0;
  for (fst::StateIterator<fst::StdVectorFst> si(f); !si.Done(); si.Next()) {
    auto s = si.Value();
    // Final states were given weight 0 and others hold infinity, so this counts the final ones: 20
    // states add 2, for states 0 and 10.
    finals += f.Final(s).Value() == 0 ? 1 : 0;
    for (fst::ArcIterator<fst::StdVectorFst> ai(f, s); !ai.Done(); ai.Next())
      sum += static_cast<uint64_t>(ai.Value().nextstate);
  }
  return sum + static_cast<uint64_t>(finals);
}

// Each order(i) has to be an existing state. A state given twice is counted twice, so the result
// equals that of Walk when the order visits every state exactly once.
uint64_t WalkInOrder(void* p, uint32_t steps, OrderFn order) {
  const auto& f = *static_cast<fst::StdVectorFst*>(p);
  uint64_t sum = 0;
  float finals = 0;
  for (uint32_t i = 0; i < steps; ++i) {
    const int s = static_cast<int>(order(i));
    finals += f.Final(s).Value() == 0 ? 1 : 0;
    for (fst::ArcIterator<fst::StdVectorFst> ai(f, s); !ai.Done(); ai.Next())
      sum += static_cast<uint64_t>(ai.Value().nextstate);
  }
  return sum + static_cast<uint64_t>(finals);
}

void Destroy(void* p) { delete static_cast<fst::StdVectorFst*>(p); }

}  // namespace openfst_bench
