// Path listing for inspecting small FSTs: from the initial state, arcs are
// followed depth-first up to a depth limit (counted in states), never back
// into a state already on the current path; a path is written as one line
// when it ends in a final state (then followed by "."), in a state without
// arcs, or at the depth limit. Each arc is written as input:output:weight,
// the arcs of a path joined by blanks. The number of paths is bounded too:
// the listing of an FST with more paths than the limit stops, after the
// limit's paths, with the limit error "Too many paths to list".
#ifndef ORVEX_FST_TOOLS_FST_EXPAND_H
#define ORVEX_FST_TOOLS_FST_EXPAND_H

#include <cstdio>

#include "fst/fst_buffer_builder.h"

namespace orvex {

// The path limit of the tools unless the caller gives another.
constexpr uint32_t FSTExpandDefaultPathLimit = 100000;

class FSTExpander : public Object {
 public:
  FSTExpander(OOCAllocator& alloc, const FSTOutputFunctions& funcs, void* stream)
      : m_alloc(&alloc), m_funcs(funcs), m_stream(stream) {}
  ~FSTExpander() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& alloc, const FSTOutputFunctions& funcs, void* stream,
                      FSTExpander** out);

  // Lists at most pathLimit paths: the path after them is the limit error.
  // A path that ends without being written (every arc leads back into it)
  // counts as well, so the work stays bounded by the limit and the depth.
  Error Expand(FST* fst, uint32_t depthLimit, uint32_t pathLimit = FSTExpandDefaultPathLimit);

 private:
  struct Path {
    char* text;     // none for a path without arcs
    size_t length;  // of text
    uint32_t* states;
    uint32_t count;
  };
  Error Push(Path* path);
  Error Extend(const Path& from, const FSTArc& arc);
  void FreePath(Path* path);
  Error Print(const Path& path, bool final);

  OOCAllocator* m_alloc;
  FSTOutputFunctions m_funcs;
  void* m_stream;
  Path** m_ppStack = nullptr;
  uint32_t m_capacity = 0;
  uint32_t m_size = 0;
};

// Lists the paths of fst onto an open file (which stays open).
Error FSTExpand(OOCAllocator& alloc, FST* fst, uint32_t depthLimit, uint32_t pathLimit, FILE* file);

}  // namespace orvex

#endif
