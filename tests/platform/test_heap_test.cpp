// The failing-allocator sweep must fail the tests that use it whenever the
// swept operation takes a failed allocation for success, and whenever it
// allocated nothing at all (so that there was nothing to sweep).
#include "support/test_heap.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace orvex {

namespace {

Error AllocatesNothing(OOCAllocator&) { return kOk; }

Error AllocatesTwice(OOCAllocator& a) {
  uint8_t* first = nullptr;
  uint8_t* second = nullptr;
  VX_TRY(a.MallocArray(8, &first));
  Error e = a.MallocArray(16, &second);
  a.Free(second);
  a.Free(first);
  return e;
}

// Takes a failed allocation for success.
Error IgnoresAFailure(OOCAllocator& a) {
  uint8_t* p = nullptr;
  (void)a.MallocArray(8, &p);
  a.Free(p);
  return kOk;
}

TEST(AllocFailureSweepTest, FindsEveryAllocationPoint) {
  EXPECT_EQ(AllocFailureSweep(AllocatesTwice), 2u);
  EXPECT_EQ(AllocFailureSweepLeaksOnly(IgnoresAFailure), 1u);
}

TEST(AllocFailureSweepTest, FailsWhereTheOperationIsWrongOrSweepsNothing) {
  EXPECT_NONFATAL_FAILURE(AllocFailureSweep(AllocatesNothing), "made no allocation");
  EXPECT_NONFATAL_FAILURE(AllocFailureSweep(AllocatesNothing, true), "made no allocation");
  EXPECT_NONFATAL_FAILURE(AllocFailureSweepLeaksOnly(AllocatesNothing), "made no allocation");
  EXPECT_NONFATAL_FAILURE(AllocFailureSweep(IgnoresAFailure), "failed but the result was");
}

}  // namespace

}  // namespace orvex
