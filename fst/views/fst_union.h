// FSTUnion: the lazy deterministic union of several component FSTs. A union
// state is a sorted group of component states, each with the weight still
// owed on it (residual) and possibly an output label still to be emitted
// (pending output). Arcs of equal input label are merged into one arc whose
// weight is the smallest of them; the differences move into the target's
// residuals, and outputs that differ are delayed into pending outputs.
#ifndef ORVEX_FST_VIEWS_FST_UNION_H
#define ORVEX_FST_VIEWS_FST_UNION_H

#include <cstdint>

#include "fst/fst.h"
#include "fst/views/fst_map.h"

namespace orvex {

// Largest number of components of one union.
constexpr uint32_t FSTUnionMaxComponents = 65535;
// Pending output of an element that owes no output.
constexpr int32_t FSTUnionNoPending = -2;

class FSTUnion : public FST {
 public:
  // One member of a union state.
  struct Element {
    uint32_t component;  // low 16 bits; the group's first holds the count above
    uint32_t state;
    int32_t pending;
    FSTWeight weight;  // residual
  };
  // An arc of a component state on its way into a union state.
  struct Candidate {
    uint32_t component;
    uint32_t target;
    int32_t input;
    int32_t output;
    FSTWeight weight;
  };

  FSTUnion(OOCAllocator* mem, OOCAllocator* heap);
  ~FSTUnion() override;

  // At least one and at most 65535 components; each is referenced. The label
  // maps (none, or one map or none per component) and the two offset arrays
  // (none, or one value per component) are borrowed and must outlive the view.
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, uint32_t count, FST* const* components,
                      const FSTLabelMap* const* labelMaps, const uint32_t* offsetsA,
                      const uint32_t* offsetsB, FSTUnion** out);

  Error GetInitialStateId(uint32_t* id) override;
  Error GetMaxStateId(uint32_t* id) override {
    *id = FSTNoStateId;
    return kOk;
  }
  FSTMemoryInfo GetMemoryInfo() override;
  // Forgets every union state (ids handed out before are no longer valid),
  // then resets every component.
  Error Reset() override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;
  // Every component's pool, then the union's own.
  Error SetStatePool(FSTStatePool* pool) override;

  uint32_t StateCount() const { return m_entryCount; }

 private:
  Error InitComponents(uint32_t count, FST* const* components, const FSTLabelMap* const* labelMaps,
                       const uint32_t* offsetsA, const uint32_t* offsetsB);
  // Adds (component, state, pending, weight) to the group being built; an
  // element with the same first three words keeps the smaller weight.
  Error AddToState(uint32_t component, uint32_t state, int32_t pending, FSTWeight weight);
  // Finishes the group being built: an equal existing group gives its id,
  // otherwise the group becomes a new union state.
  Error InsertState(uint32_t* id);
  void DropGroup() { m_elemCount = m_groupStart; }
  Error Rehash(uint32_t buckets);
  // Collects the arcs of the elements of union state id into candidates and
  // its pending elements; reports the state's flags and final weight.
  Error Collect(uint32_t id, uint32_t* flags, FSTWeight* finalWeight);
  Error MapCandidate(uint32_t component, const FSTArc& arc, FSTWeight residual);
  Error BuildArcs(FSTState* s);

  uint32_t m_count = 0;
  FST** m_ppComponents = nullptr;
  const FSTLabelMap* const* m_ppLabelMaps = nullptr;
  const uint32_t* m_pOffsetsA = nullptr;
  const uint32_t* m_pOffsetsB = nullptr;

  // Union-state hash: buckets hold entry indexes; an entry is (next, first
  // element of its group), and its index is the union state id.
  struct Entry {
    uint32_t next;
    uint32_t first;
  };
  uint32_t m_bucketCount = 0;
  uint32_t* m_pBuckets = nullptr;
  uint32_t m_entryCapacity = 0;
  uint32_t m_entryCount = 0;
  Entry* m_pEntries = nullptr;

  uint32_t m_groupStart = 0;
  uint32_t m_elemCapacity = 0;
  uint32_t m_elemCount = 0;
  Element* m_pElems = nullptr;

  uint32_t m_candCapacity = 0;
  uint32_t m_candCount = 0;
  Candidate* m_pCands = nullptr;
  uint32_t m_pendCapacity = 0;
  uint32_t m_pendCount = 0;
  Candidate* m_pPends = nullptr;
};

int FSTUnionArcInputLess(const void* a, const void* b);
int FSTUnionArcOutputLess(const void* a, const void* b);
int FSTUnionStateLess(const void* a, const void* b);

}  // namespace orvex

#endif
