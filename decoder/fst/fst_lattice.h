// The search lattice: what the FST search has traversed, one lattice state
// per FST state and frame at which hypotheses arrived and one lattice arc
// per search arc a hypothesis left (or epsilon arc it followed), with the
// arc's labels and costs. Arcs that carry the same word history into a state
// are recombined; the lattice is purged against a lattice beam every few
// frames and finally closed into a transducer of its own whose initial state
// is a synthetic state behind the last frame and whose arcs lead backwards
// in time to the search's start state, its only final state. The N-best
// extractor reads the best paths from there.
//
// Costs are absolute 32-bit search costs, lower is better; an arc stores
// the later state's path cost minus its predecessor's score at the time the
// arc was recorded. States and arcs are pool elements addressed by 32-bit
// ids and reused through the pools' free lists.
#ifndef ORVEX_DECODER_FST_FST_LATTICE_H
#define ORVEX_DECODER_FST_FST_LATTICE_H

#include <cstdint>

#include "component/pools/dpmemblock.h"
#include "fst/fst.h"

namespace orvex {

constexpr uint32_t kLatticeNone = 0xFFFFFFFFu;
constexpr uint32_t kLatticeInfinite = 0x7FFFFFFFu;
// Flags word of a state: the FST state flags in bits 28-31, the purge mark
// in bit 27, the first stored arc in bits 0-26.
constexpr uint32_t kLatticePurgeMark = 0x08000000u;
constexpr uint32_t kLatticeArcMask = 0x07FFFFFFu;
constexpr uint32_t kLatticeNoArc = 0x07FFFFFFu;
constexpr uint32_t kLatticeMaxArcId = 0x07FFFFFEu;
constexpr uint32_t kLatticeMaxArcsPerState = 65534;
constexpr uint32_t kLatticeMaxOutDegree = 0xFFFE;
// Elements per pool block requested (rounded up to 1024).
constexpr uint32_t kLatticePoolBlock = 1000;
// A state with at least this many arcs finds a word history among them
// through the recombination index instead of walking them.
constexpr uint32_t kLatticeIndexMinArcs = 16;
// Signature factors: of an arc's word history while open and after closing,
// and of a state's combined histories.
constexpr uint32_t kLatticeSigOpen = 0x905;
constexpr uint32_t kLatticeSigClosed = 0x907;
constexpr uint32_t kLatticeSigCombine = 0x10003;
// Mode bits.
constexpr uint8_t kLatticeClosed = 1;
constexpr uint8_t kLatticeRescoring = 2;
constexpr uint8_t kLatticeGrammarWeights = 4;
constexpr uint8_t kLatticeModeAfterReset = 8;

struct LatticeState {
  uint32_t older;      // next older state in the order list
  uint32_t newer;      // next newer state
  uint32_t bestTotal;  // purge: best total cost of a live path through the state
  uint32_t bestToEnd;  // purge: best cost from the state to a live state
  uint32_t score;      // best absolute cost of a path reaching the state
  uint32_t flags;      // see kLattice* above
  uint32_t order;      // larger is later
  uint32_t signature;  // hash of the word histories of the stored arcs
  uint16_t stamp;      // time stamp (frame)
  uint16_t nbrArcs;
  int16_t finalWeight;
  uint16_t outDegree;  // arcs at other states whose predecessor this is (counted at closing)
};
static_assert(sizeof(LatticeState) == 40, "a lattice state is ten words");

struct LatticeArc {
  uint32_t next;    // next arc of the same state (kLatticeNoArc at the end)
  uint32_t pred;    // predecessor state
  uint32_t output;  // word or tag label, 0xFFFFFFFE epsilon
  int32_t cost;
  int16_t input;    // HMM id, -2 epsilon
  int16_t gweight;  // scaled grammar weight of the search arc
};
static_assert(sizeof(LatticeArc) == 20, "a lattice arc is five words");

class FSTLattice : public FST {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, uint32_t nbest, uint32_t beam, uint32_t backward,
                      FSTLattice** out);
  FSTLattice(OOCAllocator* mem, OOCAllocator* own, uint32_t nbest, uint32_t beam, uint32_t backward);
  ~FSTLattice() override;
  Error InitPools();

  // FST view.
  Error GetInitialStateId(uint32_t* id) override;
  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  Error GetMaxStateId(uint32_t* id) override;
  FSTMemoryInfo GetMemoryInfo() override;
  Error Reset() override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;

  Error InitializeState(uint32_t flags, uint32_t score, int16_t finalWeight, uint16_t stamp, uint32_t* id);
  Error AddArc(uint32_t state, int16_t input, uint32_t output, uint32_t pred, uint32_t pathCost, int16_t gweight);
  void PurgeStart();
  void Mark(uint32_t state) { St(state).flags |= kLatticePurgeMark; }
  void PurgeStop();
  void TopoSortState(uint32_t state);
  bool CheckAndUpdate(uint32_t state, uint32_t source, uint32_t sourceScore);
  Error Finalize(bool* found);
  // Closes the lattice into its forward, word-level rescoring form: paths
  // that repeat a better path's word sequence are dropped, silence and
  // epsilon chains collapsed, arcs turned to run forwards in time, only the
  // arcs of the N best paths kept, and the view then reports grammar
  // weights, with label-0 loops at the initial and the final state.
  Error FinalizeForRescore(bool* found);
  uint16_t GetMaxTime() const { return m_maxTime; }

  // Direct reading, for the extractor and the builders.
  LatticeState& St(uint32_t id) const { return *static_cast<LatticeState*>(dpmemblock_ElementAt(m_states, id)); }
  LatticeArc& Arc(uint32_t id) const { return *static_cast<LatticeArc*>(dpmemblock_ElementAt(m_arcs, id)); }
  uint32_t FirstArc(uint32_t state) const { return St(state).flags & kLatticeArcMask; }
  uint32_t InitialState() const { return m_initial; }
  uint32_t StartState() const { return m_start; }
  uint32_t NewestState() const { return m_newest; }
  uint32_t BestFinalCost() const { return m_bestFinal; }
  uint8_t Mode() const { return m_mode; }
  bool IsBackward() const { return m_backward != 0; }
  uint32_t NBestCount() const { return m_nbest; }
  uint32_t Beam() const { return m_beam; }
  uint32_t LiveStateCount() const;
  uint32_t ScoreOf(uint32_t state) const { return St(state).score; }
  // With this set, recombination walks a state's arcs one by one even where
  // the index would serve: the reference the index is checked and measured
  // against (the results are the same).
  void SetLinearLookup(bool on);

 private:
  // One arc of the recombination index: the first arc of `state`, in list
  // order, whose word history has `signature`.
  struct IndexEntry {
    uint32_t next;
    uint32_t state;
    uint32_t signature;
    uint32_t arc;
  };
  uint32_t Signature(uint32_t output, uint32_t pred) const;
  uint32_t& IndexWord(uint32_t state) const;
  uint32_t FindLinear(uint32_t state, uint32_t sigma) const;
  uint32_t FindIndexed(uint32_t state, uint32_t sigma) const;
  bool IndexReady(uint32_t state);
  bool IndexInsert(uint32_t state, uint32_t sigma, uint32_t arc);
  void InvalidateIndex();
  void Unlink(uint32_t id);
  void LinkNewest(uint32_t id);
  void FreeArcs(uint32_t state);
  bool ValidState(uint32_t id) const;
  Error DropRepeatedSequences();
  Error CollapseSilenceAndEpsilonChains();
  Error Reverse();
  void RecountDegrees();
  void RemoveArc(uint32_t state, uint32_t* link, uint32_t arc);
  // A new arc at the front of the state's list (only its link set).
  Error PushArc(uint32_t state, uint32_t* id);
  // A free label-0 self-loop at the state.
  Error AddLoop(uint32_t state);

  uint32_t m_nbest;
  dpmemblock* m_states = nullptr;
  dpmemblock* m_arcs = nullptr;
  uint32_t m_initial = kLatticeNone;
  uint32_t m_start = 0;
  uint16_t m_maxTime = 0;
  uint32_t m_bestFinal = kLatticeInfinite;
  uint8_t m_mode = kLatticeModeAfterReset;
  uint32_t m_maxStateId = 0;
  uint32_t m_beam;
  uint32_t m_pruneByBeam;
  uint32_t m_newest = kLatticeNone;
  uint32_t m_oldest = kLatticeNone;
  uint32_t m_backward;
  uint32_t m_order = 0;
  // Recombination index (see fst_lattice.cpp): entries of the current
  // generation, their bucket heads, and the stamp of the newest state.
  IndexEntry* m_entries = nullptr;
  uint32_t m_nbrEntries = 0;
  uint32_t m_entryCapacity = 0;
  uint32_t* m_heads = nullptr;
  uint32_t m_headCapacity = 0;
  uint32_t m_buckets = 0;
  bool m_headsDirty = false;
  bool m_linearLookup = false;
  uint32_t m_generation = 1;
  uint16_t m_indexStamp = 0;
};

}  // namespace orvex

#endif
