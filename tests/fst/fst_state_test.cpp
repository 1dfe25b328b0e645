/*
 * Tests reference counting, block growth and arc handling of FST states, both those lent out by a
 * pool and those without one. PoolFixture holds the creator's reference to a pool and drops it in
 * TearDown; StateFixture creates a state without a pool and deletes it directly. Both work on a
 * TestHeap and end by checking that no block is live, so a lost state or reference shows there
 * even when a test's own checks pass.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fst/fst.h"
#include "fst/fst_state.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// The pool keeps up to 3 free states. A state that is out holds a reference to the pool, so a test
// has to push back what it popped; otherwise the pool outlives the release in TearDown and the
// block check fails.
struct PoolFixture : ::testing::Test {
  TestHeap heap;
  FSTStatePool* pool = nullptr;
  void SetUp() override {
    ASSERT_EQ(FSTStatePool::Create(heap.Allocator(), heap.Allocator(), 3, &pool).code, 0u);
  }
  void TearDown() override {
    if (pool != nullptr) pool->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  FSTState* Pop() {
    FSTState* s = nullptr;
    EXPECT_EQ(pool->PopFSTState(&s).code, 0u);
    return s;
  }
};

// The arc at position i gets target i and weight i + 1, because a braced list is evaluated left to
// right and t++ is done before the weight is read. Arcs({5, 7}) has targets 0, 1 and weights 1, 2.
std::vector<FSTArc> Arcs(std::initializer_list<int32_t> inputs) {
  std::vector<FSTArc> v;
  uint32_t t = 0;
  for (int32_t in : inputs) v.push_back({t++, in, in, static_cast<FSTWeight>(t)});
  return v;
}

TEST_F(PoolFixture, ReferenceAccountingAndRecycling) {
  EXPECT_EQ(pool->GetRefCount(), 1u);
  FSTState* a = Pop();
  FSTState* b = Pop();
  EXPECT_EQ(pool->GetRefCount(), 3u);  // creator + two states out
  EXPECT_EQ(a->flagsWord, FSTStatePoolBit | 1u);
  EXPECT_EQ(a->Pool(), pool);
  std::vector<FSTArc> arcs = Arcs({1, FSTEpsilonId, 2});
  ASSERT_EQ(a->AddArcs(FSTArcsMixed, arcs.data(), 3).code, 0u);
  a->stateId = 9;
  a->finalWeight = 4;
  a->flagsWord |= FSTFlagStateIsFinal;
  uint32_t capacity = a->ArcCapacity();
  ASSERT_EQ(pool->PushFSTState(a).code, 0u);
  EXPECT_EQ(pool->FreeCount(), 1u);
  EXPECT_EQ(pool->GetRefCount(), 2u);

  // Popping the free state cleans it but keeps its blocks.
  size_t allocations = heap.TotalAllocations();
  FSTState* c = Pop();
  EXPECT_EQ(c, a);
  EXPECT_EQ(heap.TotalAllocations(), allocations);
  EXPECT_EQ(c->stateId, 0u);
  EXPECT_EQ(c->finalWeight, 0);
  EXPECT_EQ(c->Flags(), 0u);
  EXPECT_EQ(c->nbrArcs + c->nbrEpsilonArcs, 0u);
  EXPECT_EQ(c->ArcCapacity(), capacity);
  EXPECT_EQ(c->RefCount(), 1u);
  EXPECT_EQ(pool->GetRefCount(), 3u);
  EXPECT_EQ(pool->PushFSTState(b).code, 0u);
  EXPECT_EQ(pool->PushFSTState(c).code, 0u);
  EXPECT_EQ(pool->GetRefCount(), 1u);
}

TEST_F(PoolFixture, FullFreeListDestroysState) {
  FSTState* s[4];
  for (FSTState*& p : s) p = Pop();
  EXPECT_EQ(pool->GetRefCount(), 5u);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(pool->PushFSTState(s[i]).code, 0u);
  // Taken with three states in the free list. The fourth never got arcs, so it is a single block
  // and its destruction lowers the count by 1.
  size_t blocks = heap.LiveBlocks();
  ASSERT_EQ(pool->PushFSTState(s[3]).code, 0u);
  EXPECT_EQ(pool->FreeCount(), 3u);
  EXPECT_EQ(heap.LiveBlocks(), blocks - 1);
  EXPECT_EQ(pool->GetRefCount(), 1u);
}

// A state goes back to the free list with a capacity of 50 (45 + 5) but not with 51 (46 + 5),
// whichever of its two arc arrays is the wide one.
TEST_F(PoolFixture, WideStatesAreNotKept) {
  struct Case {
    uint32_t reserve;  // capacity = reserve + 5
    bool epsilon;
    bool kept;
    } cases[] = {
      // Wide ones first: they are destroyed, so each gets a fresh state.
      {46, false, false}, {46, true, false}, {45, false, true}, {45, true, true}};
  for (const Case& c : cases) {
    FSTState* s = Pop();
    ASSERT_EQ((c.epsilon ? s->ReserveEpsilonArcsInternal(c.reserve) : s->ReserveArcsInternal(c.reserve)).code, 0u);
    EXPECT_EQ(c.epsilon ? s->EpsilonArcCapacity() : s->ArcCapacity(), c.reserve + 5);
    // Read after the pop, because the last case takes out the state that the third one left: the
    // count is 0 here and 1 after the push.
    uint32_t before = pool->FreeCount();
    ASSERT_EQ(pool->PushFSTState(s).code, 0u);
    EXPECT_EQ(pool->FreeCount(), before + (c.kept ? 1u : 0u)) << c.reserve << " " << c.epsilon;
  }
  EXPECT_EQ(pool->GetRefCount(), 1u);
}

TEST_F(PoolFixture, LastPushDestroysPoolAndState) {
  FSTState* s = Pop();
  pool->DecRefCount();  // the creator lets go; the state keeps the pool alive
  ASSERT_EQ(pool->GetRefCount(), 1u);
  // The last push destroys the pool itself, so the member is cleared beforehand, and neither p nor
  // s may be used after it.
  FSTStatePool* p = pool;
  pool = nullptr;
  EXPECT_EQ(p->PushFSTState(s).code, 0u);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(PoolFixture, ReturnStateFnCounts) {
  FSTState* s = Pop();
  s->AddRef();
  EXPECT_EQ(FST::ReturnStateFn(s).code, 0u);
  EXPECT_EQ(s->RefCount(), 1u);
  EXPECT_EQ(pool->FreeCount(), 0u);
  EXPECT_EQ(FST::ReturnStateFn(s).code, 0u);
  EXPECT_EQ(pool->FreeCount(), 1u);

  FSTState* own = nullptr;
  ASSERT_EQ(FSTState::Create(heap.Allocator(), heap.Allocator(), nullptr, &own).code, 0u);
  EXPECT_EQ(own->flagsWord, 1u);
  own->flagsWord &= ~FSTStateRefMask;  // a count already at 0
  // A count of 0 is refused with code 9 and the state is left alive, so the test deletes it
  // itself.
  EXPECT_EQ(FST::ReturnStateFn(own).code, 9u);
  EXPECT_EQ(OOC_PlacementDeleteObject(heap.Allocator(), own).code, 0u);
}

// The state has no pool and is deleted directly whatever its count, so a test may add references
// without dropping them.
struct StateFixture : ::testing::Test {
  TestHeap heap;
  FSTState* s = nullptr;
  void SetUp() override {
    ASSERT_EQ(FSTState::Create(heap.Allocator(), heap.Allocator(), nullptr, &s).code, 0u);
  }
  void TearDown() override {
    EXPECT_EQ(OOC_PlacementDeleteObject(heap.Allocator(), s).code, 0u);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
};

// A request within the capacity changes nothing; a larger one gives the greater of n + 5 and twice
// the old capacity. From 5, a request for 6 gives max(11, 10) = 11; from 11, 12 gives max(17, 22)
// = 22.
TEST_F(StateFixture, ReserveZeroMakesBlockOfFive) {
  FSTArc* a = nullptr;
  ASSERT_EQ(s->ReserveArcsInternal(0, &a).code, 0u);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(s->ArcCapacity(), 5u);
  ASSERT_EQ(s->ReserveArcsInternal(5, &a).code, 0u);
  EXPECT_EQ(s->ArcCapacity(), 5u);  // already enough
  ASSERT_EQ(s->ReserveArcsInternal(6, &a).code, 0u);
  EXPECT_EQ(s->ArcCapacity(), 11u);
  ASSERT_EQ(s->ReserveArcsInternal(12, &a).code, 0u);
  EXPECT_EQ(s->ArcCapacity(), 22u);  // a growing block at least doubles
  ASSERT_EQ(s->ReserveArcsInternal(100, &a).code, 0u);
  EXPECT_EQ(s->ArcCapacity(), 105u);  // and has n + 5 when that is more
}

// Arcs added one by one: the first block has room for 6, a full block
// doubles, so that many arcs are copied a few times over.
TEST_F(StateFixture, ArcsAddedOneByOneGrowTheBlockGeometrically) {
  const std::vector<FSTArc> one = Arcs({1});
  struct Case {
    uint32_t arcs, capacity;
  } cases[] = {{1, 6}, {6, 6}, {7, 12}, {12, 12}, {13, 24}, {25, 48}};
  uint32_t added = 0;
  for (const Case& c : cases) {
    for (; added < c.arcs; ++added) ASSERT_EQ(s->AddArcs(FSTArcsRegular, one.data(), 1).code, 0u);
    EXPECT_EQ(s->ArcCapacity(), c.capacity) << c.arcs;
  }
  // From 48, thirteen doublings reach 393216, the first capacity of at least 200000, which stays
  // under the bound of 16.
  const uint64_t before = heap.Allocations();
  for (; added < 200000; ++added) ASSERT_EQ(s->AddArcs(FSTArcsRegular, one.data(), 1).code, 0u);
  EXPECT_LT(heap.Allocations() - before, 16u);
  EXPECT_EQ(s->nbrArcs, 200000u);
}

// A block is a u32 capacity and n + 5 arcs; a request whose block would not
// fit in 32 bits is a resource error without an allocation attempt, and the
// state keeps its arcs. Every allocation fails here, so the largest request
// that fits shows as one failed attempt rather than gigabytes.
TEST_F(StateFixture, ReserveBeyondThirtyTwoBitBlockIsRefused) {
  constexpr uint64_t kArc = sizeof(FSTArc);
  // Takes off the 4 bytes of the capacity, divides the rest by the arc size and subtracts the 5
  // spare arcs. If an arc had 16 bytes, 4294967291 / 16 would give 268435455, and less 5 that is
  // 268435450. The 64-bit type keeps the sums in the checks below from wrapping.
  constexpr uint64_t kLargest = (0xFFFFFFFFull - 4) / kArc - 5;
  static_assert(4 + (kLargest + 5) * kArc <= 0xFFFFFFFFull, "largest fits");
  static_assert(4 + (kLargest + 6) * kArc > 0xFFFFFFFFull, "one more does not");
  std::vector<FSTArc> regular = Arcs({1, 2, 3});
  std::vector<FSTArc> eps = Arcs({FSTEpsilonId, FSTEpsilonId});
  ASSERT_EQ(s->AddArcs(FSTArcsRegular, regular.data(), 3).code, 0u);
  ASSERT_EQ(s->AddArcs(FSTArcsEpsilon, eps.data(), 2).code, 0u);
  const FSTArc* arcs = s->arcs;
  const FSTArc* epsArcs = s->epsilonArcs;
  struct Case {
    uint32_t n;
    bool epsilon;
    // Tells the two refusals apart, as both give a resource error: 1 if the allocator was asked
    // and failed, 0 if the size was rejected first.
    uint64_t attempts;
  } cases[] = {{static_cast<uint32_t>(kLargest), false, 1},
               {static_cast<uint32_t>(kLargest + 1), false, 0},
               {static_cast<uint32_t>(kLargest + 1), true, 0},
               {0xFFFFFFFBu, false, 0},  // n + 5 would wrap to 0
               {0xFFFFFFFFu, true, 0}};  // n + 5 would wrap to 4
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << (c.epsilon ? " epsilon" : " regular"));
    heap.FailAt(1, true);
    FSTArc* out = nullptr;
    Error e = c.epsilon ? s->ReserveEpsilonArcsInternal(c.n, &out)
                        : s->ReserveArcsInternal(c.n, &out);
    EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_RESOURCE));
    EXPECT_EQ(heap.Allocations(), c.attempts);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(s->arcs, arcs);
    ASSERT_EQ(s->epsilonArcs, epsArcs);
    EXPECT_EQ(s->nbrArcs, 3u);
    EXPECT_EQ(s->nbrEpsilonArcs, 2u);
    EXPECT_EQ(s->ArcCapacity(), 8u);
    EXPECT_EQ(s->EpsilonArcCapacity(), 7u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(s->arcs[i].input, regular[i].input);
    for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(s->epsilonArcs[i].target, eps[i].target);
  }
  heap.FailAt(0);
}

TEST_F(StateFixture, AddArcsByKind) {
  std::vector<FSTArc> none;
  ASSERT_EQ(s->AddArcs(FSTArcsEpsilon, none.data(), 0).code, 0u);
  EXPECT_EQ(s->Flags(), FSTFlagStateHasEpsilon);
  s->flagsWord &= ~FSTFlagStateHasEpsilon;

  std::vector<FSTArc> mixed = Arcs({3, FSTEpsilonId, 4, FSTEpsilonId});
  ASSERT_EQ(s->AddArcs(FSTArcsMixed, mixed.data(), 4).code, 0u);
  EXPECT_EQ(s->Flags(), 0u);  // the mixed kind leaves the flags alone
  ASSERT_EQ(s->nbrEpsilonArcs, 2u);
  ASSERT_EQ(s->nbrArcs, 2u);
  // Both arrays keep the input order: positions 1 and 3 are epsilon, 0 and 2 regular, so the
  // second entries have targets 3 and 2.
  EXPECT_EQ(s->epsilonArcs[1].target, 3u);
  EXPECT_EQ(s->arcs[1].target, 2u);

  std::vector<FSTArc> more = Arcs({7, 8});
  ASSERT_EQ(s->AddArcs(FSTArcsRegular, more.data(), 2).code, 0u);
  EXPECT_EQ(s->nbrArcs, 4u);
  EXPECT_EQ(s->arcs[3].input, 8);
}

TEST_F(StateFixture, RemoveArcsCompacts) {
  std::vector<FSTArc> arcs = Arcs({1, 2, 3, 4, 5});
  ASSERT_EQ(s->AddArcs(FSTArcsRegular, arcs.data(), 5).code, 0u);
  // These are positions in the array, not labels: 0, 2 and 4 take out the labels 1, 3 and 5, and
  // the rest close up in order.
  const uint32_t drop[] = {0, 2, 4};
  ASSERT_EQ(s->RemoveArcs(FSTArcsRegular, drop, 3).code, 0u);
  ASSERT_EQ(s->nbrArcs, 2u);
  EXPECT_EQ(s->ArcCapacity(), 2u);  // exact size
  EXPECT_EQ(s->arcs[0].input, 2);
  EXPECT_EQ(s->arcs[1].input, 4);
  ASSERT_EQ(s->RemoveArcs(FSTArcsRegular, nullptr, 2).code, 0u);
  EXPECT_EQ(s->nbrArcs, 2u);
  const uint32_t all[] = {0, 1};
  ASSERT_EQ(s->RemoveArcs(FSTArcsRegular, all, 2).code, 0u);
  EXPECT_EQ(s->nbrArcs, 0u);
  EXPECT_EQ(s->arcs, nullptr);

  std::vector<FSTArc> eps = Arcs({FSTEpsilonId, FSTEpsilonId});
  ASSERT_EQ(s->AddArcs(FSTArcsEpsilon, eps.data(), 2).code, 0u);
  // Position 0 serves twice, as the remaining arc moves down to it. The flag stays while an
  // epsilon arc is left and goes with the last one.
  const uint32_t first[] = {0};
  ASSERT_EQ(s->RemoveArcs(FSTArcsEpsilon, first, 1).code, 0u);
  EXPECT_EQ(s->Flags(), FSTFlagStateHasEpsilon);
  ASSERT_EQ(s->RemoveArcs(FSTArcsEpsilon, first, 1).code, 0u);
  EXPECT_EQ(s->Flags(), 0u);
  EXPECT_EQ(s->epsilonArcs, nullptr);
}

TEST_F(StateFixture, FetchSortedArcs) {
  // Values the call has to overwrite: a state without arcs yields null and 0 and allocates
  // nothing.
  FSTArc* sorted = reinterpret_cast<FSTArc*>(1);
  uint32_t n = 99;
  size_t allocations = heap.TotalAllocations();
  ASSERT_EQ(s->FetchSortedArcs(nullptr, &sorted, &n).code, 0u);
  EXPECT_EQ(sorted, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(heap.TotalAllocations(), allocations);

  std::vector<FSTArc> arcs = Arcs({5, FSTEpsilonId, 1, 3});
  ASSERT_EQ(s->AddArcs(FSTArcsMixed, arcs.data(), 4).code, 0u);
  // Compares instead of subtracting, as x - y can overflow for labels of opposite sign.
  auto byInput = [](const void* a, const void* b) {
    int32_t x = static_cast<const FSTArc*>(a)->input, y = static_cast<const FSTArc*>(b)->input;
    return x < y ? -1 : (x > y ? 1 : 0);
  };
  ASSERT_EQ(s->FetchSortedArcs(byInput, &sorted, &n).code, 0u);
  ASSERT_EQ(n, 4u);
  std::vector<int32_t> inputs;
  for (uint32_t i = 0; i < n; ++i) inputs.push_back(sorted[i].input);
  EXPECT_EQ(inputs, (std::vector<int32_t>{FSTEpsilonId, 1, 3, 5}));
  heap.Allocator().Free(sorted);
}

TEST_F(StateFixture, CopyIntoPooledState) {
  std::vector<FSTArc> arcs = Arcs({1, FSTEpsilonId, 2});
  ASSERT_EQ(s->AddArcs(FSTArcsMixed, arcs.data(), 3).code, 0u);
  s->flagsWord |= FSTFlagStateIsFinal | FSTFlagStateHasEpsilon;
  s->stateId = 12;
  s->finalWeight = -4;
  // Both states count 2 before the copy, and the result counts 1: Copy neither takes over the
  // count of the source nor keeps that of the target. The pool bit stays as it was in the target.
  s->AddRef();

  FSTStatePool* pool = nullptr;
  ASSERT_EQ(FSTStatePool::Create(heap.Allocator(), heap.Allocator(), 2, &pool).code, 0u);
  FSTState* d = nullptr;
  ASSERT_EQ(pool->PopFSTState(&d).code, 0u);
  d->AddRef();
  ASSERT_EQ(d->Copy(*s).code, 0u);
  EXPECT_EQ(d->flagsWord, FSTStatePoolBit | 1u | FSTFlagStateIsFinal | FSTFlagStateHasEpsilon);
  EXPECT_EQ(d->stateId, 12u);
  EXPECT_EQ(d->finalWeight, -4);
  ASSERT_EQ(d->nbrEpsilonArcs, 1u);
  ASSERT_EQ(d->nbrArcs, 2u);
  EXPECT_EQ(d->arcs[1].input, 2);
  EXPECT_EQ(pool->PushFSTState(d).code, 0u);
  pool->DecRefCount();
}

TEST(FstStateAlloc, OperationsSurviveAllocationFailure) {
  // Every failing allocation leaves the counts as they were and leaks nothing.
  AllocFailureSweep([](OOCAllocator& mem) -> Error {
    FSTStatePool* pool = nullptr;
    // Nothing is held if this fails, so it may return at once. From here on errors go into e,
    // because leaving early would leak the pool.
    VX_TRY(FSTStatePool::Create(mem, mem, 2, &pool));
    FSTState* s = nullptr;
    Error e = pool->PopFSTState(&s);
    if (!e) {
      std::vector<FSTArc> arcs = Arcs({1, FSTEpsilonId, 2, 3, FSTEpsilonId, 5, 6, 7});
      e = s->AddArcs(FSTArcsMixed, arcs.data(), static_cast<uint32_t>(arcs.size()));
      if (e) {
        // A mixed add fills two arrays, so a failure on either block must not leave the arcs of
        // the other counted.
        EXPECT_EQ(s->nbrArcs + s->nbrEpsilonArcs, 0u);
      }
      if (!e) {
        const uint32_t drop[] = {1};
        e = s->RemoveArcs(FSTArcsRegular, drop, 1);
        if (e) {
          EXPECT_EQ(s->nbrArcs, 6u);
        }
      }
      // Done after errors too: a state still out would keep the pool alive past the release below.
      err_KeepFirst(e, pool->PushFSTState(s));
    }
    pool->DecRefCount();
    return e;
  });
}

}  // namespace

}  // namespace orvex
