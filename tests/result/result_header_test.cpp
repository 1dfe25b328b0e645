#include <gtest/gtest.h>

#include <cstddef>

#include "interfaces/iresult.h"

extern "C" size_t vx_result_c99_sizes(size_t* sizes);

namespace orvex {

namespace {

// The public records, compiled as C, are the result's own records.
TEST(ResultHeaderTest, CRecordsAreTheResultsRecords) {
  size_t sizes[6] = {};
  ASSERT_EQ(vx_result_c99_sizes(sizes), 6u);
  EXPECT_EQ(sizes[0], sizeof(NBestWord));
  EXPECT_EQ(sizes[1], sizeof(NBestHypothesis));
  EXPECT_EQ(sizes[2], sizeof(IdPair));
  EXPECT_EQ(sizes[3], sizeof(TagEntry));
  EXPECT_EQ(sizes[4], sizeof(SpelledLettersLetter));
  EXPECT_EQ(sizes[5], sizeof(SpelledLettersSegment));
}

}  // namespace

}  // namespace orvex
