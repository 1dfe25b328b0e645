// FSTSqueezeBfsContext: a breadth-first walk over an FSTBuild that merges
// parallel arcs as it goes. Arcs of one state with equal input, output and
// weight whose targets agree in flags and final weight are replaced by one
// arc to a new state holding the arcs of all their targets; the new states
// are reached by the same walk and squeezed in turn.
#ifndef ORVEX_FST_FST_SQUEEZE_H
#define ORVEX_FST_FST_SQUEEZE_H

#include <cstdint>

#include "fst/fst_build.h"
#include "fst/fst_traverse.h"

namespace orvex {

class FSTSqueezeBfsContext : public FSTBfsContext {
 public:
  FSTSqueezeBfsContext(OOCAllocator& heap, FSTBuild* fst);
  ~FSTSqueezeBfsContext() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTBuild* fst, FSTSqueezeBfsContext** out);

  // Squeezes every state reachable from the initial state.
  Error Run() { return BfsPartial(nullptr, UINT32_MAX); }

  Error DiscoverState(FSTState* state) override;
  Error ExploreArc(const FSTArc*) override { return kOk; }

 private:
  struct Entry {
    uint32_t next;
    uint32_t arc;     // position in the state's arcs, epsilon arcs first
    uint32_t merged;  // the merged state, none until made
    uint32_t hash;
  };
  Error ArcKey(const FSTArc& arc, uint32_t* key, uint32_t* flags, FSTWeight* finalWeight);
  // Copies every arc of state `from` to state `to`.
  Error CopyArcs(uint32_t from, uint32_t to);

  FSTBuild* m_pBuild;
  uint32_t m_buckets = 0, m_bucketCapacity = 0;
  uint32_t* m_pHeads = nullptr;
  uint32_t m_count = 0, m_capacity = 0;
  Entry* m_pEntries = nullptr;
  uint32_t m_markedCapacity = 0;
  uint32_t* m_pMarked = nullptr;
};

}  // namespace orvex

#endif
