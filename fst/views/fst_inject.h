// FSTInject: splices instances of group FSTs into a host FST on demand. At
// chosen host states an entry arc leads into an instance of a group's FST;
// the instance's final states lead back to a chosen host state. Instance
// state ids are laid out after the host's, per instance when it is first
// entered (or for all instances at every Reset in the all-active variant).
#ifndef ORVEX_FST_VIEWS_FST_INJECT_H
#define ORVEX_FST_VIEWS_FST_INJECT_H

#include <cstdint>

#include "fst/views/fst_map.h"
#include "fst/views/fst_view.h"

namespace orvex {

// View state ids stay below this.
constexpr uint32_t FSTInjectStateIdLimit = 0x3FFFFFFFu;
// Return state of an instance whose final states stay final.
constexpr uint32_t FSTInjectNoReturn = 0xFFFFFFFFu;

class FSTInject : public FSTView {
 public:
  FSTInject(OOCAllocator* mem, OOCAllocator* heap, FST* host, uint32_t groups, int32_t marker, bool allActive);
  ~FSTInject() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* host, uint32_t groups, int32_t marker,
                      FSTInject** out);
  static Error CreateAllInstancesActive(OOCAllocator& mem, OOCAllocator& heap, FST* host, uint32_t groups,
                                        int32_t marker, FSTInject** out);

  // Labels of the entry and return arcs (input -2: epsilon arcs) and the
  // number of instances; the instance slots are set one by one after.
  Error InitializeGroup(uint32_t group, int32_t input, int32_t output, uint32_t instances);
  // Instance entered at hostState, leading back to returnState (or none).
  Error InitializeGroupInstance(uint32_t group, uint32_t instance, uint32_t hostState, uint32_t returnState,
                                FSTWeight entryWeight);
  // Attaches the group's FST (referenced; a map and offsets borrowed). An
  // initial state of none takes the FST's own; an FST without an initial
  // state is not attached.
  Error SetGroupFst(uint32_t group, FST* fst, uint32_t initial, const FSTLabelMap* map, uint32_t outputOffset,
                    uint32_t secondOutputOffset);
  Error ClearGroupFst(uint32_t group);

  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  // Activates every instance first in the on-demand variant.
  Error GetMaxStateId(uint32_t* id) override;
  Error FillBuffer(uint8_t* buffer, uint32_t* size) override;
  FSTMemoryInfo GetMemoryInfo() override;
  Error Reset() override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;
  // The host's pool, then every group FST's, then the view's own.
  Error SetStatePool(FSTStatePool* pool) override;
  Error GetMaxBranchFactor(uint32_t* count) override;

  struct Slot {
    uint32_t returnState;
    FSTWeight entryWeight;
  };
  struct Group {
    FST* fst;
    uint32_t initial;
    uint32_t maxId;
    int32_t input;
    int32_t output;
    const FSTLabelMap* map;
    uint32_t outputOffset;
    uint32_t secondOutputOffset;
    uint32_t instances;
    Slot* slots;
  };

 private:
  struct Record {
    uint32_t group, instance, next;
  };
  struct Point {
    uint32_t next, hostState, first;
  };
  struct Activation {
    uint32_t next, group, instance, first;
  };

  Error Init();
  Error CheckGroup(uint32_t group) const;
  uint32_t FindPoint(uint32_t hostState) const;
  Error Activate(uint32_t group, uint32_t instance, uint32_t* first);
  Error ActivateAll();
  // The activation whose range holds a view id above the host's.
  const Activation* FindActivation(uint32_t id) const;
  Error FetchHostWithPoint(uint32_t id, uint32_t point, uint32_t query, FSTState** state);
  Error FetchInstance(const Activation& a, uint32_t id, uint32_t query, FSTState** state);
  Error MapArc(const Group& g, uint32_t first, FSTArc* arc) const;
  bool IsMarkerLoop(const FSTState* s, bool withEpsilons) const;

  uint32_t m_groupCount;
  Group* m_pGroups = nullptr;
  uint32_t m_recordCount = 0, m_recordCapacity = 0;
  Record* m_pRecords = nullptr;
  uint32_t m_pointBuckets = 0, m_pointBucketCapacity = 0;
  uint32_t* m_pPointHeads = nullptr;
  uint32_t m_pointCount = 0, m_pointCapacity = 0;
  Point* m_pPoints = nullptr;
  uint32_t m_actBuckets = 0, m_actBucketCapacity = 0;
  uint32_t* m_pActHeads = nullptr;
  uint32_t m_actCount = 0, m_actCapacity = 0;
  Activation* m_pActs = nullptr;
  uint32_t m_hostMax = 0;
  uint32_t m_nextFree = 0;
  uint32_t m_currentMax = 0;
  bool m_allActive;
  int32_t m_marker;
};

}  // namespace orvex

#endif
