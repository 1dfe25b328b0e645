/*
 * Writes a small FST into a string as a ConstFst, and reads such a string back while measuring the
 * heap it takes. The graph is put together as a VectorFst first, because a ConstFst cannot be
 * changed once made.
 */
#include "const_fst_load_bench.h"

#include <fst/const-fst.h>
#include <fst/vector-fst.h>
#include <malloc.h>

#include <memory>
#include <sstream>

namespace openfst_bench {

std::string ConstFstBytes(const std::vector<PlainArc>& arcs, int states, int start, int final) {
  fst::StdVectorFst v;
  for (int s = 0; s < states; ++s) v.AddState();
  v.SetStart(start);
  v.SetFinal(final, fst::TropicalWeight::One());
  for (const PlainArc& a : arcs) v.AddArc(a.from, fst::StdArc(a.ilabel, a.olabel, fst::TropicalWeight::One(), a.to));
  fst::StdConstFst c(v);
  std::ostringstream out;
  if (!c.Write(out, fst::FstWriteOptions("memory"))) return {};
  return out.str();
}

int64_t ReadToFirstState(const std::string& bytes, size_t* heldBytes) {
  std::istringstream in(bytes);
  const size_t before = mallinfo2().uordblks;  // the stream's copy of the bytes not counted
  // A failed read gives null, and the function then leaves *heldBytes unwritten. Otherwise f is
  // still alive at the second heap reading, so its memory is in the difference.
  std::unique_ptr<fst::StdConstFst> f(fst::StdConstFst::Read(in, fst::FstReadOptions("memory")));
  if (!f) return -1;
  int64_t arcs = 0;
  // Arcs with an epsilon output are visited but add nothing.
  for (fst::ArcIterator<fst::StdConstFst> ai(*f, f->Start()); !ai.Done(); ai.Next()) arcs += ai.Value().olabel != 0;
  *heldBytes = mallinfo2().uordblks - before;
  return arcs;
}

}  // namespace openfst_bench
