// The triphone cache in front of the model: hits spare the model's lookup,
// and the least recently used triphone is the one that makes room.
#include <gtest/gtest.h>

#include "acmod/hmmdict.h"
#include "support/counting_acmod.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

Triphone Nth(uint32_t i) {
  return Triphone{static_cast<uint16_t>(i % 1000), 5, static_cast<uint16_t>(i / 1000), 0};
}

}  // namespace

TEST(HmmDictCache, EvictsTheLeastRecentlyUsedTriphone) {
  TestHeap heap;
  CountingTriphoneAcMod model;
  hmmdict* d = nullptr;
  ASSERT_FALSE(hmmdict::Create(heap.Allocator(), &model, 0, 4, 64, &d));
  std::vector<uint16_t> ids(kHmmDictCacheMax + 1);
  for (uint32_t i = 0; i < kHmmDictCacheMax; ++i) ASSERT_FALSE(d->InsertTriphone(Nth(i), &ids[i]));
  EXPECT_EQ(model.lookups, kHmmDictCacheMax);
  uint16_t id = 0;
  // A hit: no lookup, and triphone 0 becomes the most recent.
  ASSERT_FALSE(d->InsertTriphone(Nth(0), &id));
  EXPECT_EQ(id, ids[0]);
  EXPECT_EQ(model.lookups, kHmmDictCacheMax);
  // One more evicts triphone 1, now the least recently used.
  ASSERT_FALSE(d->InsertTriphone(Nth(kHmmDictCacheMax), &ids[kHmmDictCacheMax]));
  EXPECT_EQ(model.lookups, kHmmDictCacheMax + 1);
  EXPECT_EQ(d->CachedTriphones(), kHmmDictCacheMax);
  ASSERT_FALSE(d->InsertTriphone(Nth(0), &id));
  EXPECT_EQ(model.lookups, kHmmDictCacheMax + 1);
  ASSERT_FALSE(d->InsertTriphone(Nth(1), &id));
  EXPECT_EQ(model.lookups, kHmmDictCacheMax + 2);  // asked again, same entry
  EXPECT_EQ(id, ids[1]);
  EXPECT_EQ(d->Count(), kHmmDictCacheMax + 1);
  // Clearing the cache sends every triphone back to the model.
  d->FreeTriphoneCache();
  ASSERT_FALSE(d->InsertTriphone(Nth(0), &id));
  EXPECT_EQ(model.lookups, kHmmDictCacheMax + 3);
  EXPECT_EQ(id, ids[0]);
  hmmdict::Free(d);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}
