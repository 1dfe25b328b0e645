// Runs the C99 application of c99_misuse.c, which uses the public headers
// alone and reports its first failed expectation.
#include <gtest/gtest.h>

#include <cstddef>

extern "C" int vx_c99_misuse_run(char* failure, size_t size);

namespace orvex {

namespace {

TEST(C99Application, MisuseIsRefusedCleanlyAndLeavesNothing) {
  char failure[256] = "not run";
  EXPECT_EQ(vx_c99_misuse_run(failure, sizeof failure), 0) << failure;
  EXPECT_STREQ(failure, "");
}

}  // namespace

}  // namespace orvex
