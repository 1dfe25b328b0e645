/*
 * Builds an acceptor from callbacks once and minimises a copy per call, so each run starts from
 * the same machine. The pointer from Build belongs to the caller until Destroy.
 */
#include "minimize_bench.h"

#include <fst/minimize.h>
#include <fst/vector-fst.h>

namespace openfst_minimize_bench {

void* Build(uint32_t states, uint32_t arcsPerState, TargetFn target, bool (*final)(uint32_t), void* data) {
  auto* f = new fst::StdVectorFst();
  f->ReserveStates(states);
  for (uint32_t s = 0; s < states; ++s) f->AddState();
  f->SetStart(0);
  for (uint32_t s = 0; s < states; ++s) {
    if (final(s)) f->SetFinal(s, 0);
    for (uint32_t k = 0; k < arcsPerState; ++k) {
      int64_t t = target(s, k, data);
      // A skipped arc does not shift later labels: targets -1 and 4 leave one arc, labelled 2.
      // Labels within a state stay distinct, so the acceptor is deterministic.
      if (t >= 0) f->AddArc(s, fst::StdArc(static_cast<int>(k + 1), static_cast<int>(k + 1), 0, static_cast<int>(t)));
    }
  }
  return f;
}

uint32_t MinimizeCopy(const void* p) {
  fst::StdVectorFst f(*static_cast<const fst::StdVectorFst*>(p));
  fst::Minimize(&f);
  return static_cast<uint32_t>(f.NumStates());
}

void Destroy(void* p) { delete static_cast<fst::StdVectorFst*>(p); }

}  // namespace openfst_minimize_bench
