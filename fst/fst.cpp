#include "fst/fst.h"

#include <cstring>

#include "fst/fst_build.h"
#include "fst/fst_state.h"
#include "fst/fst_traverse.h"

namespace orvex {

namespace {

struct NamedId {
  uint32_t id;
  const char* name;
};

const NamedId kClasses[] = {
    {1, "input"},       {2, "static"},           {3, "packed"},
    {4, "replace"},     {5, "sort"},             {6, "normalize"},
    {10, "syntax"},     {7, "map-states"},       {8, "union"},
    {9, "compiler"},    {30, "build"},           {11, "maplabels"},
    {12, "partial"},    {13, "cache"},           {14, "inject"},
    {15, "streamedpacked"}, {16, "packed2"},     {17, "streamedpacked2"},
    {18, "streamedstatic"}, {19, "lookahead"},   {20, "slm"},
    {21, "compact"},    {22, "streamedcompact"}, {23, "lattice"},
    {24, "x-word"},     {25, "packed3"},         {26, "streamedpacked3"},
    {27, "noweights"},  {28, "reverse"},         {31, "concat"},
    {32, "fieldsyntax"}, {33, "incrementalminimization"}, {0, nullptr},
};
const NamedId kTypes[] = {{0, "unknown"}, {1, "acceptor"}, {2, "transducer"}, {0, nullptr}};
const NamedId kProperties[] = {{1, "flat"}, {0, nullptr}};

const char* NameOf(const NamedId* table, uint32_t id) {
  for (; table->name != nullptr; ++table)
    if (table->id == id) return table->name;
  return "unknown";
}

uint32_t IdOf(const NamedId* table, const char* name) {
  if (name == nullptr) return 0;
  for (; table->name != nullptr; ++table)
    if (std::strcmp(table->name, name) == 0) return table->id;
  return 0;
}

constexpr uint8_t kMagic[4] = {'Q', 'F', 'S', 'T'};

}  // namespace

Error FSTArc_Con(FSTArc* arc, uint32_t target, int32_t input, int32_t output, FSTWeight weight) {
  *arc = FSTArc{target, input, output, weight};
  return kOk;
}

Error PNEW_FSTArc_Con(OOCAllocator& heap, uint32_t target, int32_t input, int32_t output,
                      FSTWeight weight, FSTArc** out) {
  VX_TRY(heap.MallocArray(1, out));
  return FSTArc_Con(*out, target, input, output, weight);
}

Error PDELETE_FSTArc(OOCAllocator& heap, FSTArc* arc) {
  heap.Free(arc);
  return kOk;
}

FST::~FST() {
  if (m_pPool != nullptr) m_pPool->DecRefCount();
}

Error FST::SetStatePool(FSTStatePool* pool) {
  // The new pool is referenced before the old one is released, so setting
  // again the pool that only this FST holds keeps it alive.
  if (pool != nullptr) {
    pool->IncRefCount();
  } else {
    VX_TRY(FSTStatePool::Create(*m_pHeap, *m_pHeap, 10, &pool));
  }
  if (m_pPool != nullptr) m_pPool->DecRefCount();
  m_pPool = pool;
  return kOk;
}

namespace {

// Appends the arcs of two runs to a state, epsilon arcs to its epsilon-arc
// array and the others to its arc array, when both arrays already have room
// for them: the copy then needs no call per arc. Returns false, keeping the
// state's counts, when an array would have to grow, so that growing keeps
// its arc-by-arc steps and capacities (arcs copied into the spare room
// before that are simply written again).
bool CopyRunsIfRoom(FSTState* s, const FSTArc* const runs[4]) {
  FSTArc* const eps = s->epsilonArcs;
  FSTArc* const other = s->arcs;
  const uint32_t epsCapacity = s->EpsilonArcCapacity();
  const uint32_t otherCapacity = s->ArcCapacity();
  uint32_t nEps = s->nbrEpsilonArcs;
  uint32_t nOther = s->nbrArcs;
  for (int r = 0; r < 4; r += 2) {
    for (const FSTArc* a = runs[r]; a != runs[r + 1]; ++a) {
      if (a->input == FSTEpsilonId) {
        if (nEps == epsCapacity) return false;
        eps[nEps++] = *a;
      } else {
        if (nOther == otherCapacity) return false;
        other[nOther++] = *a;
      }
    }
  }
  s->nbrEpsilonArcs = nEps;
  s->nbrArcs = nOther;
  return true;
}

}  // namespace

Error FST::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  uint32_t flags = 0;
  VX_TRY(GetStateFlags(id, &flags));
  if (!FST_CheckQuery(flags, query)) return kOk;
  FSTWeight weight = 0;
  VX_TRY(GetFinalStateWeight(id, &weight));
  FSTState* s = nullptr;
  VX_TRY(m_pPool->PopFSTState(&s));
  s->flagsWord |= flags & FSTStateFlagsMask;
  s->stateId = id;
  s->finalWeight = weight;
  *state = s;
  FSTArcIterator* it = nullptr;
  VX_TRY(OpenArcs(id, &it));
  if (it == nullptr) return kOk;
  Error err;
  const FSTArc* runs[4];
  bool copied = it->RemainingRuns(&runs[0], &runs[1], &runs[2], &runs[3]) && CopyRunsIfRoom(s, runs);
  for (FSTArc* arc = copied ? nullptr : it->Current(); arc != nullptr; arc = it->Next(&err)) {
    bool eps = arc->input == FSTEpsilonId;
    uint32_t count = eps ? s->nbrEpsilonArcs : s->nbrArcs;
    uint32_t capacity = eps ? s->EpsilonArcCapacity() : s->ArcCapacity();
    if (count == capacity) {
      err = eps ? s->ReserveEpsilonArcsInternal(count + 1) : s->ReserveArcsInternal(count + 1);
      if (err) break;
    }
    if (eps)
      s->epsilonArcs[s->nbrEpsilonArcs++] = *arc;
    else
      s->arcs[s->nbrArcs++] = *arc;
  }
  err_KeepFirst(err, CloseArcs(it));
  if (s->nbrEpsilonArcs != 0) s->flagsWord |= FSTFlagStateHasEpsilon;
  return err;
}

Error FST::GetStateFlags(uint32_t id, uint32_t* flags) {
  FSTState* s = nullptr;
  Error err = FetchState(id, FSTQueryAny, &s);
  if (s == nullptr) return err ? err : err_GenerateErrorArg("id");
  *flags = s->Flags();
  err_KeepFirst(err, ReturnStateFn(s));
  return err;
}

Error FST::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  FSTState* s = nullptr;
  Error err = FetchState(id, FSTQueryAny, &s);
  if (s == nullptr) return err ? err : err_GenerateErrorArg("id");
  *weight = s->finalWeight;
  err_KeepFirst(err, ReturnStateFn(s));
  return err;
}

Error FST::OpenArcs(uint32_t id, FSTArcIterator** iterator) {
  *iterator = nullptr;
  FSTState* s = nullptr;
  Error err = FetchState(id, FSTQueryAny, &s);
  if (s == nullptr) return err;
  if (!err && s->nbrEpsilonArcs + s->nbrArcs != 0) {
    FSTBuildArcIterator* it = nullptr;
    err = FSTBuildArcIterator::CreateFromState(*m_pHeap, s, this, &it);
    *iterator = it;
  }
  err_KeepFirst(err, ReturnStateFn(s));
  return err;
}

Error FST::CloseArcs(FSTArcIterator* iterator) {
  if (iterator == nullptr) return kOk;
  Error err = iterator->Close();
  err_KeepFirst(err, OOC_PlacementDeleteObject(*m_pHeap, iterator));
  return err;
}

Error FST::FillBuffer(uint8_t*, uint32_t*) {
  return err_GenerateErrorNotSupported("FST_FillBuffer not supported");
}

uint32_t FST::GetMappedStateId(uint32_t) { return FSTNoStateId; }

Error FST::Reset() { return kOk; }

Error FST::GetMaxBranchFactor(uint32_t* count) {
  FSTMaxBranchDfsContext context(*m_pHeap, this);
  Error err = context.Dfs();
  *count = context.LargestBranchFactor();
  return err;
}

Error FST::FillHeader(uint8_t* buffer, uint32_t* size) const {
  if (buffer == nullptr) {
    *size = FSTHeaderSize;
    return kOk;
  }
  if (*size < FSTHeaderSize) return err_GenerateErrorData("Wrong Buffer Type");
  std::memcpy(buffer, kMagic, 4);
  vx_PutU32LE(buffer + 4, FSTHeaderVersion);
  vx_PutU32LE(buffer + 8, m_classId);
  vx_PutU32LE(buffer + 12, m_type);
  vx_PutU32LE(buffer + 16, m_properties);
  *size = FSTHeaderSize;
  return kOk;
}

Error FST::ReadHeader(const uint8_t* buffer, uint32_t size) {
  if (size < FSTHeaderSize) return err_GenerateErrorData("Wrong Buffer Type");
  // The buffer is stored data: a foreign magic is a data error like the
  // other header faults.
  if (std::memcmp(buffer, kMagic, 4) != 0) return err_GenerateErrorData("Wrong Buffer Type");
  if (vx_GetU32LE(buffer + 4) != FSTHeaderVersion) return err_GenerateErrorData("Wrong Buffer Type");
  m_classId = vx_GetU32LE(buffer + 8);
  m_type = vx_GetU32LE(buffer + 12);
  m_properties = vx_GetU32LE(buffer + 16);
  return kOk;
}

Error FSTReadHeaderFromBuffer(FST* fst, int32_t size, const uint8_t* buffer, uint32_t* consumed) {
  *consumed = 0;
  if (size <= 19 || std::memcmp(buffer, kMagic, 4) != 0)
    return err_GenerateErrorData("Wrong FST Buffer");
  if (vx_GetU32LE(buffer + 4) > 6) {
    *consumed = 8;
    return err_GenerateErrorData("Wrong FST Buffer");
  }
  fst->SetClassId(vx_GetU32LE(buffer + 8));
  fst->SetType(vx_GetU32LE(buffer + 12));
  fst->SetProperties(vx_GetU32LE(buffer + 16));
  *consumed = FSTHeaderSize;
  return kOk;
}

const char* FST::GetStringFromClass(uint32_t id) { return NameOf(kClasses, id); }
const char* FST::GetStringFromType(uint32_t type) { return NameOf(kTypes, type); }
uint32_t FST::GetClassFromString(const char* name) { return IdOf(kClasses, name); }
uint32_t FST::GetTypeFromString(const char* name) { return IdOf(kTypes, name); }
const char* FST::GetStringFromProperty(uint32_t property) { return NameOf(kProperties, property); }

}  // namespace orvex
