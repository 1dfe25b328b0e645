// The HMM dictionary optimiser. HMMDictOpt collects word pronunciations
// (sequences of 16-bit HMM labels with word-boundary flags) into one
// minimal acyclic FST in which they share as much as possible, then decides
// where each sequence's word boundaries lie in that shared network: where
// they were (mode 1, moved by a search that pulls boundaries together), at
// every node where the network branches or joins (mode 2), or each moved
// forward to the next node (mode 3). A tool adds every sequence, optimises
// once, then maps each sequence; the network can be stored and loaded.
//
// FSTHMMDictOpt is the network view the boundary search runs on: the
// optimised acceptor decoded into arrays of states and arcs, with a
// boundary bit per state that the search moves.
#ifndef ORVEX_GRAMMAR_COMPILER_HMMDICT_OPT_H
#define ORVEX_GRAMMAR_COMPILER_HMMDICT_OPT_H

#include <cstdint>

#include "fst/fst.h"
#include "fst/fst_state.h"
#include "fst/fst_traverse.h"
#include "fst/minimize/fst_incremental_minimization.h"

namespace orvex {

// A pronunciation as the caller gives it: labels[0..nbrLabels-1], with
// boundaries[i] bit 0 set when a word ends after label i, and one output
// label per word. MapSequence rewrites bit 0 of boundaries (and, in modes 2
// and 3, sets nbrWords to 0).
struct HMMSequence {
  uint32_t nbrWords;
  uint32_t nbrLabels;
  const uint32_t* wordOutputs;
  const uint16_t* labels;
  uint8_t* boundaries;
};

// Parameter ids of HMMDictOpt::SetParameter.
enum HMMDictOptParameter : uint32_t {
  HMMDictOptMode = 1,             // 0 none, 1 search, 2 every node, 3 next node
  HMMDictOptForwardDepth = 2,     // 0 none, above 31 unlimited
  HMMDictOptBackwardDepth = 3,
  HMMDictOptPullRecursive = 4,    // option bit 0
  HMMDictOptPullFirstSide = 5,    // option bit 1
  HMMDictOptPullOtherSide = 6,    // option bit 2
  HMMDictOptFixExamined = 7,      // option bit 3
  HMMDictOptMinimize = 8,
};

class FSTHMMDictOpt : public FST {
 public:
  FSTHMMDictOpt(OOCAllocator* mem, OOCAllocator* heap) : FST(mem, heap) {
    m_classId = FSTClassNone;
    m_type = FSTTypeAcceptor;
  }
  ~FSTHMMDictOpt() override;

  // The source must have initial state 0, dense state ids, no epsilon-input
  // arc, labels up to 0xFFFF and weights 0 or 1 (a weight-1 arc makes its
  // target a boundary); otherwise internal error.
  static Error CreateFromFst(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTHMMDictOpt** out);

  // The boundary search from state 0 (forward) and the final states
  // (backward), depths above 31 unlimited; options bits 0-3 as parameters 4-7.
  Error MoveBoundaries(uint32_t forwardDepth, uint32_t backwardDepth, uint32_t options);
  bool StateIsBoundary(uint32_t s) const { return s < m_stateCount && (m_pStates[s].flags & kBoundary) != 0; }
  uint32_t StateCount() const { return m_stateCount; }
  // The search mark of a state: bit 7 reached backwards, bit 6 queued,
  // bit 5 fixed, bits 0-4 the distance.
  uint8_t Mark(uint32_t s) const { return s < m_stateCount ? m_pStates[s].mark : 0; }

  Error GetInitialStateId(uint32_t* id) override {
    *id = 0;
    return kOk;
  }
  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t, FSTWeight* weight) override {
    *weight = 0;
    return kOk;
  }
  Error GetMaxStateId(uint32_t* id) override {
    *id = m_stateCount - 1;
    return kOk;
  }
  FSTMemoryInfo GetMemoryInfo() override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;

 private:
  static constexpr uint8_t kBoundary = 1;
  static constexpr uint8_t kFinal = 2;
  struct ArcRecord {
    uint32_t source;
    uint32_t target;
    uint16_t label;
  };
  struct StateRecord {
    uint32_t firstOut;  // outgoing arcs are numbered in state order
    uint32_t firstIn;   // into m_pIncoming
    uint16_t outCount;
    uint16_t inCount;
    uint8_t flags;
    uint8_t mark;  // of the boundary search
  };
  Error Init(FST* source);
  bool IsChain(uint32_t s) const {
    const StateRecord& r = m_pStates[s];
    return r.inCount <= 1 && r.outCount <= 1 && (r.flags & kFinal) == 0;
  }
  Error PullFromLeft(uint32_t s, bool* ok);
  Error PullFromRight(uint32_t s, bool* ok);
  Error Remember(uint32_t s);
  Error Queue(uint32_t s, uint8_t mark);

  uint32_t m_stateCount = 0;
  StateRecord* m_pStates = nullptr;
  uint32_t m_arcCount = 0;
  ArcRecord* m_pArcs = nullptr;
  uint32_t* m_pIncoming = nullptr;  // arc indexes, grouped by target
  uint32_t m_finalCount = 0;
  uint32_t* m_pFinals = nullptr;
  uint32_t* m_pScratch = nullptr;  // states remembered by the pulls
  uint32_t m_scratchSize = 0;
  uint32_t m_scratchCapacity = 0;
  uint32_t* m_pQueue = nullptr;
  uint32_t m_queueSize = 0;
  uint32_t m_queueCapacity = 0;
  uint32_t m_options = 0;
};

class HMMDictOpt : public Object {
 public:
  explicit HMMDictOpt(OOCAllocator* heap) : m_pHeap(heap) {}
  ~HMMDictOpt() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, HMMDictOpt** out);

  // Ids outside 1 to 8 are an internal error.
  Error SetParameter(uint32_t id, int32_t value);
  Error AddSequence(const HMMSequence& sequence);
  Error Optimize();
  // Rewrites the sequence's boundary flags for the optimised network; a
  // sequence that was never added is the data error "HMM sequence not
  // found. Did you add it?".
  Error MapSequence(HMMSequence& sequence);
  // A null buffer asks the size (the FST's + 4); with neither FST present
  // the size is left as it is.
  Error FillBuffer(uint8_t* buffer, uint32_t* size);
  Error LoadBuffer(const uint8_t* buffer, uint32_t size);
  uint32_t GetUsedMemory();

  FST* Optimized() const { return m_pOptimized; }
  FSTHMMDictOpt* Network() const { return m_pNetwork; }
  uint32_t LongestSequence() const { return m_labelCapacity; }

 private:
  Error Init();
  Error CreateLabelSequence(const HMMSequence& sequence);
  bool IsNode(uint32_t s) const;

  OOCAllocator* m_pHeap;
  FSTIncrementalMinimization* m_pSequences = nullptr;
  FST* m_pOptimized = nullptr;
  FSTFindNodeDfsContext* m_pNodes = nullptr;
  FSTSequenceElement* m_pLabels = nullptr;
  uint32_t m_labelCapacity = 0;
  uint32_t* m_pStateArray = nullptr;
  uint32_t m_stateCapacity = 0;
  FSTHMMDictOpt* m_pNetwork = nullptr;
  int32_t m_param[9] = {0, 1, 1, 1, 0, 1, 1, 1, 0};
  uint32_t m_wordOutputs = 1;
  uint32_t m_boundaryWeights = 1;
};

}  // namespace orvex

#endif
