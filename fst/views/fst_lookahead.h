// FSTLookAhead: moves arc weights forward to the nearest tagged state. The
// look-ahead weight LA(s) of a state is the cheapest cost from s to a
// tagged state (0 at a tagged state and at a state without arcs; a loop of
// a state to itself counts its own weight); every arc of the view weighs
// LA(target) + its weight - LA(source), so path totals up to a tagged state
// stay the same while the cost is charged as early as possible.
//
// FSTToTree: unfolds an FST into a tree: a source state reached from
// different tree states becomes different tree states, except where the
// options share it.
#ifndef ORVEX_FST_VIEWS_FST_LOOKAHEAD_H
#define ORVEX_FST_VIEWS_FST_LOOKAHEAD_H

#include <cstdint>

#include "fst/views/fst_view.h"

namespace orvex {

class FSTLookAhead : public FSTView {
 public:
  FSTLookAhead(OOCAllocator* mem, OOCAllocator* heap, FST* source);
  ~FSTLookAhead() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTLookAhead** out);

  FSTMemoryInfo GetMemoryInfo() override { return FSTMemoryInfo{sizeof(FSTLookAhead), SourceMemory()}; }
  uint32_t GetMappedStateId(uint32_t id) override { return m_pSource->GetMappedStateId(id); }
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;

  // LA(state), memoised. It walks with an explicit stack, so deep FSTs need
  // no call depth; an arc back into a state whose weight is still being
  // computed (a cycle without a tagged state) is passed over.
  Error GetLookAheadWeight(uint32_t state, FSTWeight* weight);

 private:
  struct Frame {
    uint32_t state;
    uint32_t firstArc;  // in the pending-arc stack
    uint32_t arcs;
    uint32_t next;
    FSTWeight best;
    bool any;
  };
  struct PendingArc {
    uint32_t target;
    FSTWeight weight;
  };
  Error Cover(uint32_t state);
  Error IsTagged(uint32_t state, bool* tagged);
  // Pushes the frame of state with its arcs, or settles it at once.
  Error Push(uint32_t state);

  uint32_t m_memoCapacity = 0, m_memoSize = 0;
  FSTWeight* m_pMemo = nullptr;
  uint8_t* m_pOnStack = nullptr;
  uint32_t m_onStackCapacity = 0;
  uint32_t m_frameCount = 0, m_frameCapacity = 0;
  Frame* m_pFrames = nullptr;
  uint32_t m_arcCount = 0, m_arcCapacity = 0;
  PendingArc* m_pArcs = nullptr;
};

// Options of FSTToTree.
constexpr uint32_t FSTToTreeKeepLoops = 1;         // a loop stays on its tree state
constexpr uint32_t FSTToTreeShareFinal = 2;        // every final target is shared
constexpr uint32_t FSTToTreeShareFinalLeaves = 4;  // a final target without arcs is shared

class FSTToTree : public FSTView {
 public:
  FSTToTree(OOCAllocator* mem, OOCAllocator* heap, FST* source, uint32_t options);
  ~FSTToTree() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, uint32_t options, FSTToTree** out);

  Error GetInitialStateId(uint32_t* id) override;
  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  Error GetMaxStateId(uint32_t* id) override {
    *id = FSTNoStateId;
    return kOk;
  }
  FSTMemoryInfo GetMemoryInfo() override;
  // Forgets every tree state; ids start again from 0.
  Error Reset() override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;

  uint32_t NodeCount() const { return m_nodeCount; }

 private:
  struct Node {
    uint32_t next;
    uint32_t parent;  // none: shared
    uint32_t source;
  };
  // The first node of source whose parent is none or parent (any node when
  // parent is none); none when there is no such node.
  uint32_t FindNode(uint32_t source, uint32_t parent) const;
  Error AddNode(uint32_t source, uint32_t parent, uint32_t* id);
  Error TreeTarget(uint32_t v, uint32_t ownSource, uint32_t target, uint32_t* out);

  uint32_t m_options;
  uint32_t m_buckets = 0, m_bucketCapacity = 0;
  uint32_t* m_pHeads = nullptr;
  uint32_t m_nodeCount = 0, m_nodeCapacity = 0;
  Node* m_pNodes = nullptr;
};

}  // namespace orvex

#endif
