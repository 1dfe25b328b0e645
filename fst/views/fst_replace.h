// FSTReplace: one-level expansion of nonterminals of a root FST. A root arc
// whose input label names a nonterminal becomes an epsilon arc into an
// instance of that nonterminal's FST (one instance per nonterminal and
// return state), and the instance's final states get an epsilon arc back to
// the root state the arc pointed to. Instance states are numbered after the
// root's, as instances are created when their root states are opened.
#ifndef ORVEX_FST_VIEWS_FST_REPLACE_H
#define ORVEX_FST_VIEWS_FST_REPLACE_H

#include <cstdint>

#include "fst/fst.h"

namespace orvex {

class FSTReplaceArcIterator;

class FSTReplace : public FST {
 public:
  FSTReplace(OOCAllocator* mem, OOCAllocator* heap);
  ~FSTReplace() override;

  // Nonterminal k (1 to count) is named by input label firstLabel + k - 1;
  // an entry of nonterminals may be none. Every FST given is referenced.
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* root, int32_t firstLabel, uint32_t count,
                      FST* const* nonterminals, FSTReplace** out);

  Error GetInitialStateId(uint32_t* id) override;
  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  Error GetMaxStateId(uint32_t* id) override {
    *id = FSTNoStateId;
    return kOk;
  }
  // Each open iterator owns its arcs; any number may be open at once.
  Error OpenArcs(uint32_t id, FSTArcIterator** iterator) override;
  Error CloseArcs(FSTArcIterator* iterator) override;
  FSTMemoryInfo GetMemoryInfo() override;
  Error SetStatePool(FSTStatePool* pool) override;

  uint32_t InstanceCount() const { return m_instCount; }

 private:
  struct Component {
    FST* fst;
    uint32_t maxId;
  };
  struct Instance {
    uint32_t next;
    uint32_t nonterminal;
    uint32_t returnState;
    uint32_t first;
    uint32_t last;
  };

  Error InitComponents(FST* root, int32_t firstLabel, uint32_t count, FST* const* nonterminals);
  // The component's largest state id, counted when it reports none.
  Error MaxIdOf(uint32_t k, uint32_t* maxId);
  uint32_t NonterminalOf(int32_t input) const;
  Error FindOrCreate(uint32_t k, uint32_t returnState, const Instance** out);
  const Instance* Covering(uint32_t id);
  Error NewIterator(uint32_t count, FSTReplaceArcIterator** out);
  Error FillRoot(uint32_t id, FSTArcIterator** iterator);
  Error FillInstance(uint32_t id, FSTArcIterator** iterator);

  uint32_t m_count = 0;  // nonterminals
  Component* m_pComponents = nullptr;
  uint32_t m_nextFree = 0;
  int32_t m_firstLabel = 0;
  uint32_t m_buckets = 0, m_bucketCapacity = 0;
  uint32_t* m_pHeads = nullptr;
  uint32_t m_instCount = 0, m_instCapacity = 0;
  Instance* m_pInsts = nullptr;
  uint32_t m_lastFound = FSTNoStateId;
  FSTReplaceArcIterator* m_pSpare = nullptr;
};

}  // namespace orvex

#endif
