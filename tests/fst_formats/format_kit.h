// Helpers of the stored-format tests: byte builders for hand-made buffers,
// reading a stored FST's bytes back, and a comparator that walks the source
// FST from its initial state and checks each reached state against the
// stored reader's state, with the differences each format is allowed.
#ifndef ORVEX_TESTS_FST_FORMATS_FORMAT_KIT_H
#define ORVEX_TESTS_FST_FORMATS_FORMAT_KIT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fst/fst.h"
#include "support/fst_testkit.h"
#include "support/test_heap.h"
#include "platform/error.h"

namespace orvex {

using Bytes = std::vector<uint8_t>;

// "51 46 53 54" -> bytes; spaces are ignored.
Bytes Hex(const std::string& text);
// Appends little-endian words.
void PutWords(Bytes* out, std::initializer_list<uint32_t> words);
// A header of the stored formats: magic, version, class, type, properties,
// initial state, two zero words, then `more` words.
Bytes StoredHeader(uint32_t version, uint32_t classId, uint32_t initial, std::initializer_list<uint32_t> more);
// A seed of the stored-format fuzz target: the reader's selector byte,
// then the stored bytes.
Bytes FuzzInput(std::initializer_list<uint8_t> selector, const Bytes& stored);
// FillBuffer in its two calls.
Bytes FillBytes(FST* fst);

// Builds a description as BuildFst does, turning its failure (a failed
// allocation) into a resource error, for allocation-failure sweeps.
Error BuildForSweep(OOCAllocator& alloc, const FstDesc& desc, Ref<FSTBuild>* out);

// Runs Reader::CreateFromFST over the FST of desc with each allocation
// failing in turn: each failure is a resource error and leaves nothing behind.
template <class Reader>
void SweepCreateFromFST(const FstDesc& desc) {
  AllocFailureSweep([&](OOCAllocator& alloc) -> Error {
    Ref<FSTBuild> src;
    VX_TRY(BuildForSweep(alloc, desc, &src));
    Reader* f = nullptr;
    VX_TRY(Reader::CreateFromFST(alloc, alloc, src.Get(), &f));
    f->DecRefCount();
    return kOk;
  });
}

// The text of the last error record.
std::string LastErrorText();

// What a format keeps of an FST.
struct FormatTraits {
  bool keepsFinalWeight = true;        // else a final state reads weight 0
  bool sortsArcsByInput = false;       // arcs come back in increasing input order
  std::function<FSTWeight(FSTWeight)> arcWeight;  // how stored arc weights read back
};

// Maps a source state id to the stored id; FSTNoStateId when not stored.
using StateMap = std::function<uint32_t(uint32_t)>;
inline uint32_t SameId(uint32_t id) { return id; }

// Walks every state reachable in source and compares it with stored's state
// under map: flags, final weight of final states where the format keeps
// it (finality is told by the flag alone), and both arc lists
// with mapped targets. Returns the first difference, or "" when equal.
std::string CompareFst(FST* source, FST* stored, const StateMap& map, const FormatTraits& traits);

}  // namespace orvex

#endif
