// The table of the N lowest leaf scores, in the two orders: the result
// builder's unsigned one and the word-pair builder's signed one, where a
// score with bit 31 set is the lowest rather than the highest.
#include <gtest/gtest.h>

#include <vector>

#include "decoder/tree/tree_dp_result_builder.h"

namespace orvex {
namespace {

std::vector<uint32_t> Lowest(const std::vector<uint32_t>& scores, uint32_t n, TreeLeafOrder order) {
  std::vector<TreeLeaf> table(n);
  uint32_t count = 0, worst = 0;
  for (uint32_t i = 0; i < scores.size(); ++i)
    KeepTreeLeaf(table.data(), n, &count, &worst, TreeLeaf{scores[i], static_cast<int32_t>(i)}, order);
  SortTreeLeaves(table.data(), count, order);
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(table[i].score);
  return out;
}

TEST(TreeLeafTable, KeepsTheNLowestInEitherOrder) {
  const uint32_t negative = 0xFFFFFFF0u;  // -16 as a signed score
  struct Case {
    const char* what;
    std::vector<uint32_t> scores;
    uint32_t n;
    TreeLeafOrder order;
    std::vector<uint32_t> want;
  } cases[] = {
      {"unsigned", {30, negative, 10, 20}, 2, TreeLeafOrder::Unsigned, {10, 20}},
      {"signed", {30, negative, 10, 20}, 2, TreeLeafOrder::Signed, {negative, 10}},
      {"signed, room for all", {30, negative, 10}, 5, TreeLeafOrder::Signed, {negative, 10, 30}},
      {"unsigned, room for all", {30, negative, 10}, 5, TreeLeafOrder::Unsigned, {10, 30, negative}},
      // A candidate equal to the worst replaces it; one above it does not.
      {"a tie with the worst", {10, 20, 20}, 2, TreeLeafOrder::Unsigned, {10, 20}},
      {"above the worst", {10, 20, 21}, 2, TreeLeafOrder::Signed, {10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Lowest(c.scores, c.n, c.order), c.want);
  }
}

// Of two equal scores the later one is kept in place of the worst.
TEST(TreeLeafTable, AnEqualScoreReplacesTheWorst) {
  std::vector<TreeLeaf> table(1);
  uint32_t count = 0, worst = 0;
  KeepTreeLeaf(table.data(), 1, &count, &worst, TreeLeaf{20, 1}, TreeLeafOrder::Signed);
  KeepTreeLeaf(table.data(), 1, &count, &worst, TreeLeaf{20, 2}, TreeLeafOrder::Signed);
  KeepTreeLeaf(table.data(), 1, &count, &worst, TreeLeaf{21, 3}, TreeLeafOrder::Signed);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(table[0].value, 2);
}

}  // namespace
}  // namespace orvex
