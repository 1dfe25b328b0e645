// OpenFst side of the packed3 size comparison, compiled apart from the
// project's headers (OpenFst's <fst/...> headers share names with fst/).
#ifndef ORVEX_BENCH_OPENFST_PACKED3_SIZES_H
#define ORVEX_BENCH_OPENFST_PACKED3_SIZES_H

#include <cstdint>

namespace openfst_bench {

struct SizeArc {
  uint32_t from;
  uint32_t to;
  int32_t input;   // -2: epsilon
  int32_t output;  // -2: epsilon
  int32_t weight;
};

struct StoredSizes {
  uint64_t constBytes;    // ConstFst file
  uint64_t compactBytes;  // the CompactFst file that holds it: unweighted transducer, or 0
};

// Builds the FST (states 0 .. states - 1, `initial`, final weights per
// state or INT32_MAX for none) and writes it as OpenFst files in memory.
StoredSizes MeasureStoredSizes(uint32_t states, uint32_t initial, const SizeArc* arcs, uint64_t nbrArcs,
                               const int32_t* finals);

// The same FST held as a VectorFst, for timing its conversion.
struct VectorHandle;
VectorHandle* MakeVector(uint32_t states, uint32_t initial, const SizeArc* arcs, uint64_t nbrArcs,
                         const int32_t* finals);
void FreeVector(VectorHandle* v);
// What fstconvert --fst_type=const does after reading: a ConstFst made from
// the VectorFst and written out (to memory); gives the bytes written.
uint64_t ConvertToConst(const VectorHandle* v);
// The whole of fstconvert --fst_type=const but the process: the VectorFst
// file (held in memory) read, converted and written.
uint64_t ReadAndConvertToConst(const VectorHandle* v);

}  // namespace openfst_bench

#endif
