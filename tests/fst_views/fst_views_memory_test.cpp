// Memory behaviour shared by every view: constructors and fetches clean up
// after any failed allocation, and fetching from a warm view allocates nothing.
#include <gtest/gtest.h>

#include <functional>

#include "fst/views/fst_arcid.h"
#include "fst/views/fst_cache.h"
#include "fst/views/fst_map.h"
#include "fst/views/fst_noepsilon.h"
#include "fst/views/fst_normalize.h"
#include "fst/views/fst_partial.h"
#include "fst/views/fst_reverse.h"
#include "fst/views/fst_sort.h"
#include "views_support.h"

namespace orvex {

namespace {

constexpr int32_t Eps = FSTEpsilonId;

// A small cyclic FST with epsilons, weights, a wide state and final states.
FstDesc Fixture() {
  FstDesc d;
  d.initial = 0;
  d.states = {{0, {0, 0}}, {1, {0, 0}}, {2, {FSTFlagStateIsFinal, 0}}, {3, {FSTFlagStateIsFinal, 0}}};
  d.arcs = {{0, 1, 1, 1, 2}, {0, 2, 2, 0, 3}, {0, 3, 3, 2, 0}, {0, 1, Eps, Eps, 0}, {1, 2, 0, Eps, 1},
            {1, 3, Eps, 1, 4}, {2, 3, 1, 1, 0}, {3, 0, 2, 2, 5}};
  return d;
}

Error BuildInto(OOCAllocator& heap, const FstDesc& d, FSTBuild** out) {
  FSTBuild* fst = nullptr;
  VX_TRY(FSTBuild::Create(heap, heap, nullptr, &fst));
  Error err;
  for (const auto& [id, st] : d.states)
    if (!err) err = fst->InitializeState(id, st.flags, st.finalWeight, id == d.initial ? 1 : 0);
  for (const FstArcDesc& a : d.arcs)
    if (!err) err = fst->AddArc(a.from, a.input, a.output, a.weight, a.to);
  if (err) {
    fst->DecRefCount();
    return err;
  }
  *out = fst;
  return kOk;
}

const uint32_t kLabels[] = {3, 2, 1, 0};
const FSTLabelMap kMap{4, kLabels};

using Maker = std::function<Error(OOCAllocator&, FST*, FST**)>;
template <class V, class F>
Maker Make(F create) {
  return [create](OOCAllocator& heap, FST* source, FST** out) {
    V* v = nullptr;
    Error err = create(heap, source, &v);
    *out = v;
    return err;
  };
}

struct NamedMaker {
  const char* name;
  Maker make;
  bool warmFetchAllocates;  // the view's own algorithm allocates per fetch
};

std::vector<NamedMaker> Makers() {
  return {
      {"cache", Make<FSTCache>([](OOCAllocator& h, FST* s, FSTCache** v) { return FSTCache::Create(h, h, s, 3, 1, v); }), false},
      {"partial", Make<FSTPartial>([](OOCAllocator& h, FST* s, FSTPartial** v) {
         VX_TRY(FSTPartial::Create(h, h, s, v));
         const uint32_t targets[] = {2};
         Error err = (*v)->ModifyState(1, 0, FSTFlagStateIsFinal, 0);
         if (!err) err = (*v)->ModifyState(3, 0, FSTFlagStateIsTagged, 1);
         if (!err) err = (*v)->AddInitialStates(1, targets);
         if (err) {
           (*v)->DecRefCount();
           *v = nullptr;
         }
         return err;
       }), false},
      {"maplabels", Make<FSTMapLabels>([](OOCAllocator& h, FST* s, FSTMapLabels** v) {
         return FSTMapLabels::Create(h, h, s, FSTMapInputLabels, &kMap, v);
       }), false},
      {"mapstates", Make<FSTMapStates>([](OOCAllocator& h, FST* s, FSTMapStates** v) {
         uint32_t* map = nullptr;
         VX_TRY(h.MallocArray(2, &map));
         map[0] = 0;
         map[1] = 0;
         return FSTMapStates::Create(h, h, s, map, 2, v);
       }), false},
      {"sort", Make<FSTSort>([](OOCAllocator& h, FST* s, FSTSort** v) { return FSTSort::Create(h, h, s, FSTSortInputOutputWeightTarget, v); }), false},
      {"stablesort", Make<FSTStableSort>([](OOCAllocator& h, FST* s, FSTStableSort** v) { return FSTStableSort::Create(h, h, s, v); }), true},
      {"reverse", Make<FSTReverse>([](OOCAllocator& h, FST* s, FSTReverse** v) { return FSTReverse::Create(h, h, s, v); }), false},
      {"noepsilon", Make<FSTNoEpsilon>([](OOCAllocator& h, FST* s, FSTNoEpsilon** v) { return FSTNoEpsilon::Create(h, h, s, FSTNoEpsilonInput, v); }), false},
      {"noweights", Make<FSTNoWeights>([](OOCAllocator& h, FST* s, FSTNoWeights** v) { return FSTNoWeights::CreateForFixedWtp(h, h, s, 7, v); }), false},
      {"normalize", Make<FSTNormalize>([](OOCAllocator& h, FST* s, FSTNormalize** v) { return FSTNormalize::Create(h, h, s, v); }), false},
      {"limiter", Make<FSTNumArcLimiter>([](OOCAllocator& h, FST* s, FSTNumArcLimiter** v) { return FSTNumArcLimiter::Create(h, h, s, 2, v); }), false},
      {"arcid", Make<FSTArcId>([](OOCAllocator& h, FST* s, FSTArcId** v) { return FSTArcId::Create(h, h, nullptr, s, v); }), false},
      {"cutarcs", Make<FSTCutArcs>([](OOCAllocator& h, FST* s, FSTCutArcs** v) { return FSTCutArcs::Create(h, h, s, -1, 5, v); }), false},
  };
}

// Fetches every id a traversal of the fixture can meet, in increasing
// order: the views that hand out ids of their own (normalised and extra
// states) have handed each out by the time it is fetched.
Error FetchAll(FST* view, uint32_t* states) {
  *states = 0;
  uint32_t initial = 0;
  VX_TRY(view->GetInitialStateId(&initial));
  for (uint32_t id = 0; id < 12; ++id) {
    // Views that fetch through flags and weights refuse ids without a state.
    uint32_t flags = 0;
    Error missing = view->GetStateFlags(id, &flags);
    if (missing.Kind() == VX_ERRKIND_ARG) continue;
    VX_TRY(missing);
    FSTState* s = nullptr;
    VX_TRY(FSTFetchOrNone(view, id, FSTQueryAny, &s));
    if (s == nullptr) continue;
    ++*states;
    VX_TRY(FST::ReturnStateFn(s));
  }
  return kOk;
}

TEST(ViewsMemory, ConstructorsPassTheAllocationFailureSweep) {
  for (const NamedMaker& m : Makers()) {
    SCOPED_TRACE(m.name);
    AllocFailureSweep([&](OOCAllocator& heap) -> Error {
      FSTBuild* source = nullptr;
      VX_TRY(BuildInto(heap, Fixture(), &source));
      FST* view = nullptr;
      Error err = m.make(heap, source, &view);
      if (!err) view->DecRefCount();
      source->DecRefCount();
      return err;
    });
  }
}

TEST(ViewsMemory, FetchesCleanUpAfterFailedAllocations) {
  for (const NamedMaker& m : Makers()) {
    SCOPED_TRACE(m.name);
    AllocFailureSweepLeaksOnly([&](OOCAllocator& heap) -> Error {
      FSTBuild* source = nullptr;
      VX_TRY(BuildInto(heap, Fixture(), &source));
      FST* view = nullptr;
      Error err = m.make(heap, source, &view);
      uint32_t states = 0;
      if (!err) err = FetchAll(view, &states);
      if (!err) err = FetchAll(view, &states);
      if (view != nullptr) view->DecRefCount();
      source->DecRefCount();
      return err;
    });
  }
}

// Views change fetched states copy-on-write: the build under them, whose
// table states others still hold, reads the same after every fetch.
TEST(ViewsMemory, BuildSourcesStayUnchanged) {
  for (const NamedMaker& m : Makers()) {
    SCOPED_TRACE(m.name);
    TestHeap heap;
    FSTBuild* source = nullptr;
    ASSERT_EQ(BuildInto(heap.Allocator(), Fixture(), &source).code, 0u);
    const std::string before = DescribeFst(ReadFst(source));
    FST* view = nullptr;
    ASSERT_EQ(m.make(heap.Allocator(), source, &view).code, 0u);
    uint32_t states = 0;
    ASSERT_EQ(FetchAll(view, &states).code, 0u);
    EXPECT_EQ(DescribeFst(ReadFst(source)), before);
    view->DecRefCount();
    // Every reference a view took on a table state has been given back.
    for (uint32_t id = 0; id < 4; ++id) EXPECT_EQ(source->BorrowStateFn(id)->RefCount(), 1u) << id;
    source->DecRefCount();
  }
}

TEST(ViewsMemory, WarmFetchesAllocateNothing) {
  for (const NamedMaker& m : Makers()) {
    SCOPED_TRACE(m.name);
    TestHeap heap;
    FSTBuild* source = nullptr;
    ASSERT_EQ(BuildInto(heap.Allocator(), Fixture(), &source).code, 0u);
    FST* view = nullptr;
    ASSERT_EQ(m.make(heap.Allocator(), source, &view).code, 0u);
    uint32_t states = 0;
    for (int warm = 0; warm < 2; ++warm) ASSERT_EQ(FetchAll(view, &states).code, 0u);
    EXPECT_GE(states, 4u);
    const uint64_t before = heap.TotalAllocations();
    ASSERT_EQ(FetchAll(view, &states).code, 0u);
    if (!m.warmFetchAllocates) {
      EXPECT_EQ(heap.TotalAllocations(), before);
    }
    view->DecRefCount();
    source->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

}  // namespace

}  // namespace orvex

namespace orvex {

namespace {

// A chain of views shares one pool: a pool set on the outermost view
// reaches every source, and states fetched through the chain come home to it.
TEST(ViewsMemory, ChainsShareOnePool) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  FSTBuild* build = nullptr;
  ASSERT_EQ(BuildInto(a, Fixture(), &build).code, 0u);
  FSTSort* sort = nullptr;
  ASSERT_EQ(FSTSort::Create(a, a, build, FSTSortTarget, &sort).code, 0u);
  FSTNormalize* normalize = nullptr;
  ASSERT_EQ(FSTNormalize::Create(a, a, sort, &normalize).code, 0u);
  FSTCache* cache = nullptr;
  ASSERT_EQ(FSTCache::Create(a, a, normalize, 2, 0, &cache).code, 0u);
  EXPECT_EQ(cache->StatePool(), build->StatePool());
  EXPECT_EQ(normalize->StatePool(), build->StatePool());

  FSTStatePool* pool = nullptr;
  ASSERT_EQ(FSTStatePool::Create(a, a, 40, &pool).code, 0u);
  ASSERT_EQ(cache->SetStatePool(pool).code, 0u);
  for (FST* f : std::initializer_list<FST*>{cache, normalize, sort, build}) EXPECT_EQ(f->StatePool(), pool);
  uint32_t states = 0;
  ASSERT_EQ(FetchAll(cache, &states).code, 0u);
  EXPECT_EQ(states, 4u);
  // Two states stay cached; the copies made of the others went back to the pool.
  EXPECT_GT(pool->FreeCount(), 0u);
  const uint32_t held = pool->GetRefCount();
  cache->DecRefCount();
  EXPECT_LT(pool->GetRefCount(), held);
  normalize->DecRefCount();
  sort->DecRefCount();
  EXPECT_EQ(pool->GetRefCount(), 2u);  // its creator and the build
  build->DecRefCount();
  EXPECT_EQ(pool->GetRefCount(), 1u);
  pool->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace

}  // namespace orvex
