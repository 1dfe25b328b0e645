/*
 * Two views that pass a source FST through and rewrite what a fetched state holds: one replaces
 * arc labels on one side, the other redirects arc targets and the initial state. Both look the
 * state up under the id they are given and apply their table once per arc. The label table is
 * borrowed and must outlive its view, while the state table is owned and freed by its view.
 */
#include "fst/views/fst_map.h"

namespace orvex {

FSTMapLabels::FSTMapLabels(OOCAllocator* mem, OOCAllocator* heap, FST* source, uint32_t side,
                           const FSTLabelMap* map)
    : FSTView(mem, heap, source), m_side(side), m_pMap(map) {
  m_classId = FSTClassMapLabels;
  m_type = source->GetType();
}

Error FSTMapLabels::Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, uint32_t side,
                           const FSTLabelMap* map, FSTMapLabels** out) {
  // An empty map may have no label array; any label of 0 or above then fails in FetchState.
  if (map == nullptr || (map->entries != 0 && map->labels == nullptr)) {
    *out = nullptr;
    return err_GenerateErrorArg("map");
  }
  return FSTView_Create(mem, out, [](FSTMapLabels*) { return kOk; }, &heap, source, side, map);
}

Error FSTMapLabels::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  // Any other side value leaves the labels alone and hands on the source's state.
  if (m_side != FSTMapInputLabels && m_side != FSTMapOutputLabels)
    return m_pSource->FetchState(id, query, state);
  FSTState* s = nullptr;
  VX_TRY(FetchWritable(id, query, &s));
  *state = s;
  if (s == nullptr) return kOk;
  const uint32_t entries = m_pMap->entries;
  const uint32_t* labels = m_pMap->labels;
  FSTArc* lists[2] = {s->epsilonArcs, s->arcs};
  uint32_t counts[2] = {s->nbrEpsilonArcs, s->nbrArcs};
  for (int part = 0; part < 2; ++part) {
    for (uint32_t k = 0; k < counts[part]; ++k) {
      int32_t& label = m_side == FSTMapInputLabels ? lists[part][k].input : lists[part][k].output;
      // Negative labels are not indices and stay as they are. With labels {5, 0, 9}, label 2
      // becomes 9, -1 stays -1 and 3 is an error.
      if (label < 0) continue;
      if (static_cast<uint32_t>(label) >= entries) {
        *state = nullptr;
        Error err = err_GenerateErrorData("label outside the label map");
        err_KeepFirst(err, ReturnStateFn(s));
        return err;
      }
      label = static_cast<int32_t>(labels[label]);
    }
  }
  return kOk;
}

FSTMemoryInfo FSTMapLabels::GetMemoryInfo() {
  return FSTMemoryInfo{static_cast<uint32_t>(sizeof(FSTMapLabels) + sizeof(uint32_t) * m_pMap->entries),
                       SourceMemory()};
}

FSTMapStates::FSTMapStates(OOCAllocator* mem, OOCAllocator* heap, FST* source, uint32_t* map,
                           uint32_t count)
    : FSTView(mem, heap, source), m_pMap(map), m_count(count) {
  m_classId = FSTClassMapStates;
  m_type = source->GetType();
}

// The map must come from the heap given to Create, since it is freed there.
FSTMapStates::~FSTMapStates() { m_pHeap->Free(m_pMap); }

Error FSTMapStates::Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, uint32_t* map,
                           uint32_t count, FSTMapStates** out) {
  // The view owns the map from the call on, also when it cannot be made.
  FSTMapStates* view = nullptr;
  *out = nullptr;
  Error err = OOC_NewObject(mem, &view, &mem, &heap, source, map, count);
  if (err) {
    // No view exists yet to free the map. Once one does, its destructor frees it, so the next
    // error path deletes just the view.
    heap.Free(map);
    return err;
  }
  err = view->InitOnSource();
  if (err) {
    OOC_DeleteRaw(mem, view);
    return err;
  }
  *out = view;
  return kOk;
}

Error FSTMapStates::GetInitialStateId(uint32_t* id) {
  VX_TRY(m_pSource->GetInitialStateId(id));
  if (*id != FSTNoStateId && *id < m_count) *id = m_pMap[*id];
  return kOk;
}

// The id is not mapped, only the targets are, so map entries must be ids the source knows. With
// the map {0, 1, 1}, an arc to 2 leads to 1, and an arc to 3, past the count, keeps its target.
Error FSTMapStates::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  FSTState* s = nullptr;
  VX_TRY(FetchWritable(id, query, &s));
  *state = s;
  if (s == nullptr) return kOk;
  for (uint32_t k = 0; k < s->nbrArcs; ++k)
    if (s->arcs[k].target < m_count) s->arcs[k].target = m_pMap[s->arcs[k].target];
  for (uint32_t k = 0; k < s->nbrEpsilonArcs; ++k)
    if (s->epsilonArcs[k].target < m_count) s->epsilonArcs[k].target = m_pMap[s->epsilonArcs[k].target];
  return kOk;
}

FSTMemoryInfo FSTMapStates::GetMemoryInfo() {
  return FSTMemoryInfo{static_cast<uint32_t>(sizeof(FSTMapStates) + sizeof(uint32_t) * m_count),
                       SourceMemory()};
}

}  // namespace orvex
