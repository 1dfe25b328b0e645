/*
 * Checks the text a StringBuilder collects, how its capacity grows, and that a failed append
 * leaves the text as it was. Capacity includes the terminating 0, so text of length n needs n + 1.
 * BorrowString gives the builder's own buffer, which is read here before the next change.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/containers/string_builder.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

TEST(ContainersStringBuilder, AppendsTextNumbersAndCharacters) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  StringBuilder* b = nullptr;
  // Zero for both sizes is allowed; an empty builder still gives an empty string and not null.
  ASSERT_FALSE(StringBuilder::Create(a, a, 0, 0, &b));
  EXPECT_STREQ(b->BorrowString(), "");
  ASSERT_FALSE(b->AppendString("n="));
  ASSERT_FALSE(b->AppendUnsigned(4294967295u));
  ASSERT_FALSE(b->AppendChar(','));
  // The smallest int, written as a difference because 2147483648 does not fit an int literal.
  ASSERT_FALSE(b->AppendSigned(-2147483647 - 1));
  ASSERT_FALSE(b->AppendString(nullptr));
  // Takes the first 2 bytes only, so the z is left out.
  ASSERT_FALSE(b->AppendBytes("xyz", 2));
  EXPECT_STREQ(b->BorrowString(), "n=4294967295,-2147483648xy");
  EXPECT_EQ(b->Length(), 26u);
  b->Reset();
  EXPECT_STREQ(b->BorrowString(), "");
  StringBuilder::Delete(b);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ContainersStringBuilder, GrowsByStepAndNotBeforeNeeded) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  StringBuilder* b = nullptr;
  ASSERT_FALSE(StringBuilder::Create(a, a, 10, 10, &b));
  EXPECT_EQ(b->Capacity(), 10u);
  uint64_t before = heap.TotalAllocations();
  ASSERT_FALSE(b->AppendString("123456789"));  // 9 + 0 fits in 10
  EXPECT_EQ(heap.TotalAllocations(), before);
  // Ten characters need 11 places, so one step is added: 10 + 10 = 20.
  ASSERT_FALSE(b->AppendChar('x'));
  EXPECT_EQ(b->Capacity(), 20u);
  // 10 + 45 characters and the terminator make 56, more than the 30 one step would give.
  ASSERT_FALSE(b->AppendString(std::string(45, 'y').c_str()));
  EXPECT_EQ(b->Capacity(), 56u);  // the step is not enough: exactly what is needed
  EXPECT_EQ(b->Length(), 55u);
  StringBuilder::Delete(b);
}

TEST(ContainersStringBuilder, FailedGrowthKeepsText) {
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    StringBuilder* b = nullptr;
    VX_TRY(StringBuilder::Create(a, a, 4, 4, &b));
    Error e;
    std::string want;
    for (int i = 0; i < 8 && !e; ++i) {
      e = b->AppendString("abc");
      if (!e) want += "abc";
      // Runs after a failed append too, when want was not extended.
      EXPECT_EQ(b->BorrowString(), want);
    }
    StringBuilder::Delete(b);
    return e;
  });
}

}  // namespace

}  // namespace orvex
