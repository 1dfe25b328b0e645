#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fst/fst_build.h"
#include "support/fst_testkit.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// Writes build buffers of random FSTs as seeds for the build-buffer fuzz
// target, each checked to read back into the same bytes.
TEST(FstBuildFuzzSeeds, RandomBuildBuffersRoundTrip) {
  TestHeap heap;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    RandomFstOptions options;
    options.states = 3 + seed;
    Ref<FSTBuild> fst = BuildFst(heap.Allocator(), RandomFstDesc(seed, options));
    ASSERT_TRUE(fst);
    uint32_t size = 0;
    ASSERT_FALSE(fst->FillBuffer(nullptr, &size));
    std::vector<uint8_t> bytes(size);
    ASSERT_FALSE(fst->FillBuffer(bytes.data(), &size));
    FSTBuild* copy = nullptr;
    ASSERT_FALSE(FSTBuild::Create(heap.Allocator(), heap.Allocator(), nullptr, &copy));
    ASSERT_FALSE(copy->InitFromBuffer(bytes.data(), size));
    std::vector<uint8_t> again(size);
    uint32_t againSize = size;
    ASSERT_FALSE(copy->FillBuffer(again.data(), &againSize));
    EXPECT_EQ(again, bytes) << "seed " << seed;
    copy->DecRefCount();
    WriteFuzzSeed("fst_build_buffer", "random-" + std::to_string(seed), bytes);
  }
}

}  // namespace

}  // namespace orvex
