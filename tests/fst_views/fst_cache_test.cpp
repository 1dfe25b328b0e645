/*
 * Checks a least-recently-used state cache placed in front of a source FST that counts how often
 * each state is fetched from it. A repeated request that leaves the count unchanged was served by
 * the cache; a higher count means the state had been evicted or was never stored. Tests first make
 * the source, then create a cache over it, and compare recency order, fetch counts, kept states
 * and pool size after each step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>

#include "fst/views/fst_cache.h"
#include "views_support.h"

namespace orvex {

namespace {

// A chain 0 -> 1 -> ... -> n-1 (final), plus a branch from 0 to every state.
FstDesc Fan(uint32_t n) {
  FstDesc d;
  d.initial = 0;
  for (uint32_t s = 0; s < n; ++s) d.states[s] = {s + 1 == n ? FSTFlagStateIsFinal : 0u, 0};
  for (uint32_t s = 0; s + 1 < n; ++s) d.arcs.push_back({s, s + 1, 1, 1, 0});
  // Starts at 2 because the chain already has 0 -> 1. Fan(4) gives 0 -> 1, 1 -> 2, 2 -> 3, then 0
  // -> 2 and 0 -> 3.
  for (uint32_t s = 2; s < n; ++s) d.arcs.push_back({0, s, 2, 2, 0});
  return d;
}

struct CacheTest : ViewsTest {
  Ref<FSTBuild> build;
  Ref<PooledFst> source;
  void Make(const FstDesc& d) {
    build = BuildFst(A(), d);
    source = PooledFst::Make(A(), build.Get());
  }
  // Make must have run first, since the cache is created over the current source.
  Ref<FSTCache> Cache(uint32_t capacity, uint32_t prefetch = 0) {
    FSTCache* c = nullptr;
    EXPECT_EQ(FSTCache::Create(A(), A(), source.Get(), capacity, prefetch, &c).code, 0u);
    return Ref<FSTCache>::Adopt(c);
  }
  // Fixture members are destroyed only after TearDown, so they are released by hand to be gone
  // before the base class does its own teardown.
  void TearDown() override {
    source = Ref<PooledFst>();
    build = Ref<FSTBuild>();
    ViewsTest::TearDown();
  }
};

TEST_F(CacheTest, LeastRecentlyUsedIsEvicted) {
  Make(Fan(6));
  Ref<FSTCache> cache = Cache(2);
  // With room for two, the order runs 1, then 2 1, then 1 2 after the hit, and fetching 3 drops 2.
  // Eviction by age of insertion would have dropped 1 instead.
  for (uint32_t id : {1u, 2u, 1u, 3u}) EXPECT_TRUE(Fetch(cache.Get(), id).present);
  uint32_t ids[4];
  ASSERT_EQ(cache->RecencyOrder(ids, 4), 2u);
  EXPECT_EQ(ids[0], 3u);
  EXPECT_EQ(ids[1], 1u);
  EXPECT_EQ(source->fetches[1], 1);
  EXPECT_EQ(source->fetches[2], 1);
  Fetch(cache.Get(), 2);
  EXPECT_EQ(source->fetches[2], 2);  // evicted, so the source is asked again
  // Fetching 2 again pushed out 1, the older entry, so 3 is still cached and its count stays at 1.
  Fetch(cache.Get(), 3);
  EXPECT_EQ(source->fetches[3], 1);
}

// Random traces against a list model of the recency order.
TEST_F(CacheTest, RandomTracesMatchListModel) {
  Make(Fan(12));
  for (uint32_t capacity : {1u, 3u, 5u}) {
    Ref<FSTCache> cache = Cache(capacity);
    // The counts belong to the source, which all three caches share, so each round starts from an
    // empty map.
    source->fetches.clear();
    std::list<uint32_t> model;
    std::map<uint32_t, int> misses;
    std::mt19937 rng(capacity);
    for (int step = 0; step < 300; ++step) {
      uint32_t id = std::uniform_int_distribution<uint32_t>(0, 11)(rng);
      auto it = std::find(model.begin(), model.end(), id);
      if (it != model.end()) {
        model.erase(it);
      } else {
        ++misses[id];
        // The front is the newest entry. Only a miss on a full cache evicts, and it takes the
        // back; a hit merely moves its entry to the front.
        if (model.size() == capacity) model.pop_back();
      }
      model.push_front(id);
      ASSERT_TRUE(Fetch(cache.Get(), id).present);
    }
    EXPECT_EQ(source->fetches, misses) << "capacity " << capacity;
    // One slot more than the capacity, so a cache holding too many states would show up in the
    // returned count.
    std::vector<uint32_t> ids(capacity + 1);
    ASSERT_EQ(cache->RecencyOrder(ids.data(), capacity + 1), model.size());
    EXPECT_TRUE(std::equal(model.begin(), model.end(), ids.begin()));
  }
}

TEST_F(CacheTest, FailedQueryOnHitStillRefreshes) {
  Make(Fan(6));
  Ref<FSTCache> cache = Cache(2);
  Fetch(cache.Get(), 1);
  Fetch(cache.Get(), 5);
  // The query fails, yet the lookup counts as a use: the order changes from 5 1 to 1 5, which
  // makes 5 the next to go.
  EXPECT_FALSE(Fetch(cache.Get(), 1, FSTQueryFinal).present);  // 1 is not final
  Fetch(cache.Get(), 2);                                       // evicts 5, not 1
  uint32_t ids[2];
  cache->RecencyOrder(ids, 2);
  EXPECT_EQ(ids[0], 2u);
  EXPECT_EQ(ids[1], 1u);
  // Flags and weights come from the cache and fill it on a miss.
  uint32_t flags = 0;
  ASSERT_EQ(cache->GetStateFlags(5, &flags).code, 0u);
  EXPECT_EQ(flags, FSTFlagStateIsFinal);
  // State 5 was evicted above, so asking for its flags is a second fetch from the source. The
  // weight query that follows finds it cached and adds none.
  EXPECT_EQ(source->fetches[5], 2);
  FSTWeight w = 1;
  ASSERT_EQ(cache->GetFinalStateWeight(5, &w).code, 0u);
  EXPECT_EQ(source->fetches[5], 2);
  EXPECT_EQ(cache->GetStateFlags(40, &flags).Kind(), VX_ERRKIND_ARG);
}

TEST_F(CacheTest, KeptStatesSurviveResetAndResize) {
  Make(Fan(4));
  Ref<FSTCache> cache = Cache(10, 1);
  EXPECT_EQ(cache->KeptCount(), 4u);  // fewer reachable states than the capacity
  // The pool allows 10 states without a cache and is raised by the capacity: 10 + 10 here, 10 + 2
  // after the later resize, and back to 10 once the cache is gone.
  EXPECT_EQ(source->StatePool()->Maximum(), 20u);
  EXPECT_EQ(source->resets, 1);
  // Copied after creation, because prefetching has already fetched states from the source and
  // those fetches must not count against the cache later.
  const std::map<uint32_t, int> afterPrefetch = source->fetches;
  Fetch(cache.Get(), 2);
  ASSERT_EQ(cache->Reset().code, 0u);
  EXPECT_EQ(source->resets, 2);
  EXPECT_EQ(cache->CachedCount(), 4u);
  for (uint32_t id = 0; id < 4; ++id) Fetch(cache.Get(), id);
  EXPECT_EQ(source->fetches, afterPrefetch);  // all served by the kept states

  ASSERT_EQ(cache->Resize(10).code, 0u);  // same capacity: only a reset
  EXPECT_EQ(cache->KeptCount(), 4u);
  ASSERT_EQ(cache->Resize(2).code, 0u);
  EXPECT_EQ(cache->KeptCount(), 2u);
  EXPECT_EQ(source->StatePool()->Maximum(), 12u);
  ASSERT_EQ(cache->Resize(0).code, 0u);
  EXPECT_EQ(cache->KeptCount(), 0u);
  EXPECT_EQ(cache->CachedCount(), 0u);
  EXPECT_TRUE(Fetch(cache.Get(), 3).present);  // no caching: straight from the source
  EXPECT_EQ(cache->CachedCount(), 0u);
  uint32_t flags = 0;
  ASSERT_EQ(cache->GetStateFlags(3, &flags).code, 0u);
  EXPECT_EQ(flags, FSTFlagStateIsFinal);
  ASSERT_EQ(cache->Resize(3).code, 0u);
  Fetch(cache.Get(), 1);
  // Only the state just fetched is present: the kept states dropped by the resize to 0 do not
  // return when the capacity grows again.
  EXPECT_EQ(cache->CachedCount(), 1u);
  cache = Ref<FSTCache>();
  EXPECT_EQ(source->StatePool()->Maximum(), 10u);
}

TEST_F(CacheTest, PrefetchKeepsBreadthFirstPrefix) {
  Make(Fan(8));
  Ref<FSTCache> cache = Cache(3, 1);
  // Eight states are reachable, but keeping stops at the capacity of 3.
  ASSERT_EQ(cache->KeptCount(), 3u);
  // From 0 the chain arc to 1 comes first, then the branches 2, 3, ...
  EXPECT_EQ(cache->KeptState(0)->stateId, 0u);
  EXPECT_EQ(cache->KeptState(1)->stateId, 1u);
  EXPECT_EQ(cache->KeptState(2)->stateId, 2u);
}

TEST_F(CacheTest, HandedOutStatesOutliveEviction) {
  Make(Fan(5));
  Ref<FSTCache> cache = Cache(1);
  FSTState* held = nullptr;
  ASSERT_EQ(cache->FetchState(1, FSTQueryAny, &held).code, 0u);
  // The caller's reference is what keeps the state readable after eviction, which drops only the
  // cache's own. It must be given back with ReturnStateFn, and held must not be used after that.
  EXPECT_EQ(held->RefCount(), 2u);  // the cache's and the caller's
  Fetch(cache.Get(), 2);            // evicts 1
  EXPECT_EQ(held->RefCount(), 1u);
  EXPECT_EQ(held->stateId, 1u);
  ASSERT_EQ(held->nbrArcs, 1u);
  EXPECT_EQ(FST::ReturnStateFn(held).code, 0u);
  FSTMemoryInfo info = cache->GetMemoryInfo();
  EXPECT_GE(info.memory, sizeof(FSTCache));
  // State 2 is still cached at this point, so at least one state's size has to be reported.
  EXPECT_GE(info.external, sizeof(FSTState));
}

}  // namespace

}  // namespace orvex
