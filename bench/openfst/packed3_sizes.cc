/*
 * Turns one FST description into OpenFst files in memory, to compare their sizes and to time the
 * conversion from VectorFst to ConstFst. Fill does the building for both uses, and Bytes does the
 * writing and measuring. A VectorHandle keeps the FST both as an object and as file bytes, so
 * conversion can be run with or without the reading step.
 */
#include "packed3_sizes.h"

#include <fst/compact-fst.h>
#include <fst/const-fst.h>
#include <fst/vector-fst.h>

#include <climits>
#include <memory>
#include <string>
#include <sstream>

namespace openfst_bench {

namespace {

// Our labels L >= 0 are OpenFst's L + 1; our epsilon -2 is OpenFst's 0.
int Label(int32_t l) { return l == -2 ? 0 : l + 1; }

// The size is found by really writing the file into a string, so a timed caller pays for the write
// as well.
template <class F>
uint64_t Bytes(const F& f) {
  std::ostringstream out;
  f.Write(out, fst::FstWriteOptions());
  return out.str().size();
}

}  // namespace

struct VectorHandle {
  fst::StdVectorFst f;
  std::string file;  // f as a VectorFst file
};

namespace {

// Adds all states before any arc, since arcs may point forward. The finals array needs one entry
// per state, and arc ends have to be below states.
void Fill(fst::StdVectorFst& f, uint32_t states, uint32_t initial, const SizeArc* arcs, uint64_t nbrArcs,
          const int32_t* finals) {
  for (uint32_t s = 0; s < states; ++s) {
    f.AddState();
    // INT_MAX leaves the state with its default weight Zero, not final. An entry of 0 makes it
    // final with weight One, which is 0 in the tropical semiring.
    if (finals[s] != INT_MAX) f.SetFinal(s, static_cast<float>(finals[s]));
  }
  f.SetStart(initial);
  for (uint64_t i = 0; i < nbrArcs; ++i) {
    const SizeArc& a = arcs[i];
    f.AddArc(a.from, fst::StdArc(Label(a.input), Label(a.output), static_cast<float>(a.weight),
                                 static_cast<int>(a.to)));
  }
}

}  // namespace

VectorHandle* MakeVector(uint32_t states, uint32_t initial, const SizeArc* arcs, uint64_t nbrArcs,
                         const int32_t* finals) {
  VectorHandle* v = new VectorHandle;
  Fill(v->f, states, initial, arcs, nbrArcs, finals);
  std::ostringstream out;
  v->f.Write(out, fst::FstWriteOptions());
  v->file = out.str();
  return v;
}

void FreeVector(VectorHandle* v) { delete v; }

uint64_t ConvertToConst(const VectorHandle* v) { return Bytes(fst::StdConstFst(v->f)); }

uint64_t ReadAndConvertToConst(const VectorHandle* v) {
  std::istringstream in(v->file);
  // Read hands over ownership of the new FST, or null on failure, which is reported as 0 bytes.
  std::unique_ptr<fst::StdVectorFst> f(fst::StdVectorFst::Read(in, fst::FstReadOptions("vector")));
  return f != nullptr ? Bytes(fst::StdConstFst(*f)) : 0;
}

StoredSizes MeasureStoredSizes(uint32_t states, uint32_t initial, const SizeArc* arcs, uint64_t nbrArcs,
                               const int32_t* finals) {
  fst::StdVectorFst f;
  Fill(f, states, initial, arcs, nbrArcs, finals);
  bool weighted = false;
  for (uint64_t i = 0; i < nbrArcs; ++i) weighted = weighted || arcs[i].weight != 0;
  // A final weight other than 0 counts as weighted too: finals INT_MAX, 0 keep the FST unweighted,
  // while INT_MAX, 3 do not.
  for (uint32_t s = 0; s < states; ++s) weighted = weighted || (finals[s] != INT_MAX && finals[s] != 0);
  StoredSizes sizes{Bytes(fst::StdConstFst(f)), 0};
  // The unweighted compact form has no room for weights, so it is written only when there are none
  // to lose.
  if (!weighted) sizes.compactBytes = Bytes(fst::CompactUnweightedFst<fst::StdArc>(f));
  return sizes;
}

}  // namespace openfst_bench
