// Batch minimisation: merges the equivalent states reachable from an FST's
// initial state and hands the result out as a state-mapping view over the
// input, which sends every arc to one representative per class. Two states
// are equivalent when they agree in finality and, arc by arc in arc order,
// in input label, output label, weight and equivalent target. Final weights
// take no part; the representative's weight applies.
#ifndef ORVEX_FST_MINIMIZE_FST_MINIMIZE_BATCH_H
#define ORVEX_FST_MINIMIZE_FST_MINIMIZE_BATCH_H

#include <cstdint>

#include "fst/fst_traverse.h"
#include "fst/views/fst_map.h"

namespace orvex {

// Arcs are brought into a canonical order by a sort view first.
Error FSTMinimize(OOCAllocator& heap, FST* fst, FSTMapStates** out);
// For an FST whose states already list their arcs in that order.
Error FSTMinimizeSorted(OOCAllocator& heap, FST* fst, FSTMapStates** out);

// The depth-first visitor that collects states of equal local signature in
// post-order, and the finalisations that turn them into the state map.
class FSTMinimizeDfsContext : public FSTDfsContext {
 public:
  // fst is searched; min (fst itself, or a sort view over it) is the FST
  // whose arcs are compared and over which the result is built.
  FSTMinimizeDfsContext(OOCAllocator& heap, FST* fst, FST* min);
  ~FSTMinimizeDfsContext() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst, uint32_t sorted,
                      FSTMinimizeDfsContext** out);

  Error DiscoverState(FSTState*) override { return kOk; }
  Error ExploreNonTreeArc(uint32_t source, const FSTArc* arc) override;
  Error FinishState(uint32_t id) override;

  // Runs the cyclic or the acyclic finalisation after the search.
  Error Finalize();
  // The result view; it takes over the state map.
  Error GetMinimizedFst(FSTMapStates** out);

  bool IsCyclic() const { return m_cyclic; }
  uint32_t CandidateCount() const { return m_candCount; }

  // Distinct-signature data of one candidate state.
  struct Candidate {
    uint32_t state;
    uint32_t firstArc;  // in the flat arc table, epsilon arcs first
    uint32_t nbrEpsilonArcs;
    uint32_t nbrArcs;
    uint32_t final;
  };
  // A state and its class during refinement.
  struct ClassEntry {
    uint32_t state;
    uint32_t cls;
  };

 private:
  struct SigEntry {
    uint32_t next;
    uint32_t state;
    uint32_t hash;
    uint32_t listed;
  };
  struct HashEntry {
    uint32_t next;
    uint32_t item;  // candidate index
    uint32_t hash;
    uint32_t sub;   // sub-class (refinement) or unused
  };

  uint32_t LocalHash(const FSTState* s) const;
  bool SameLocal(const FSTState* a, const FSTState* b) const;
  Error AddSigEntry(uint32_t state, uint32_t hash);
  Error LoadCandidates();
  // The target as compared: itself, its class, or its plain id (tagged).
  uint64_t Mapped(uint32_t target, uint32_t self) const;
  uint32_t DistinctHash(uint32_t cand) const;
  bool SameDistinct(uint32_t a, uint32_t b) const;
  // Chained hash over candidates: the first one with an equal distinct
  // signature, or none after inserting cand with sub.
  Error FindOrInsert(uint32_t cand, uint32_t sub, uint32_t* found);
  Error ResetDistinct(uint32_t expected);
  Error FinalizeAcyclic();
  Error FinalizeCyclic();

  FST* m_pMin;
  bool m_ownsMin;
  uint32_t m_type;
  bool m_cyclic = false;

  uint32_t m_sigBuckets = 0, m_sigHeadCapacity = 0;
  uint32_t* m_pSigHeads = nullptr;
  uint32_t m_sigCount = 0, m_sigCapacity = 0;
  SigEntry* m_pSig = nullptr;

  // Candidate list: each state with the first state of its local signature.
  uint32_t m_listCount = 0, m_listCapacity = 0;
  ClassEntry* m_pList = nullptr;

  uint32_t m_mapCount = 0;
  uint32_t* m_pMap = nullptr;

  // Finalisation tables.
  uint32_t m_candCount = 0;
  Candidate* m_pCands = nullptr;
  uint32_t m_arcCount = 0, m_arcCapacity = 0;
  FSTArc* m_pArcs = nullptr;
  uint32_t* m_pCandOf = nullptr;  // state -> candidate index, none for others
  uint32_t m_hashBuckets = 0, m_hashBucketCapacity = 0;
  uint32_t* m_pHashHeads = nullptr;
  uint32_t m_hashCount = 0, m_hashCapacity = 0;
  HashEntry* m_pHash = nullptr;
  uint32_t m_distinctCount = 0;  // candidates inserted into the current hash
};

int ClassEntryLess(const void* a, const void* b);

}  // namespace orvex

#endif
