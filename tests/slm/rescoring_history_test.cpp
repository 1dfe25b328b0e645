// The LM histories with which N-best paths are rescored, on a backtrace
// store built by hand: a word whose unit opens its group takes the history
// of the first unit of the previous word's group, every other word the
// path's last two words (the first word: the leading word alone).
#include <gtest/gtest.h>

#include <vector>

#include "slm/decoder/detailed_match.h"
#include "tests/support/test_heap.h"

namespace orvex {
namespace {

class Store {
 public:
  explicit Store(TestHeap& heap) { EXPECT_EQ(backtracemanager_Create(&heap.Allocator(), &s, kDmPayloadBytes, 2), kOk); }
  ~Store() { backtracemanager_Free(s); }
  uint32_t Add(uint16_t word, uint32_t predecessor) {
    const DmPayload pl{word, 0, 0, 0, 0};
    uint32_t id = 0;
    EXPECT_EQ(backtracemanager_AddBacktrace(s, &pl, predecessor, &id), kOk);
    return id;
  }
  backtracemanager* s = nullptr;
};

TEST(RescoringHistory, AGroupsFirstUnitTakesTheHistoryOfThePreviousWordsFirstUnit) {
  TestHeap heap;
  Store st(heap);
  // The leading unit, then three frames of word starts.
  const uint32_t u0 = st.Add(0, kBtNoPredecessor);
  ASSERT_EQ(backtracemanager_IncrementFrame(st.s), kOk);
  backtracemanager_StartGroup(st.s);
  const uint32_t u1 = st.Add(5, u0);  // group A: 5 after the start
  ASSERT_EQ(backtracemanager_IncrementFrame(st.s), kOk);
  backtracemanager_StartGroup(st.s);
  const uint32_t u2 = st.Add(6, u1);  // group B: 6 after 5 first,
  const uint32_t u3 = st.Add(7, u0);  // then 7 after the start
  ASSERT_EQ(backtracemanager_IncrementFrame(st.s), kOk);
  backtracemanager_StartGroup(st.s);
  const uint32_t u4 = st.Add(8, u3);  // group C: 8 after 7,
  const uint32_t u5 = st.Add(9, u3);  // 9 after 7
  struct Case {
    const char* what;
    std::vector<uint32_t> units;
    std::vector<uint16_t> words;
    uint32_t k;
    std::vector<uint32_t> history;
  };
  const Case cases[] = {
      // Word 8 opens group C; word 7's group opens with 6 after 5, which
      // is not the path's (start, 7).
      {"first unit after a second one", {u0, u3, u4}, {0, 7, 8}, 2, {5, 6}},
      {"second unit after a second one", {u0, u3, u5}, {0, 7, 9}, 2, {0, 7}},
      {"first unit after a first one", {u0, u1, u2, u4}, {0, 5, 6, 8}, 3, {5, 6}},
      {"second unit after a first one", {u0, u1, u2, u5}, {0, 5, 6, 9}, 3, {5, 6}},
      {"second unit, path words differ", {u0, u1, u3, u5}, {0, 5, 7, 9}, 3, {5, 7}},
      // The first word: after the leading unit, which has no predecessor.
      {"first word opening its group", {u0, u1}, {0, 5}, 1, {0, 0}},
      // In second place: the leading word alone.
      {"first word in second place", {u0, u3}, {0, 7}, 1, {0}},
  };
  for (const Case& c : cases) {
    uint32_t h[2] = {99, 99};
    int32_t n = 0;
    ASSERT_EQ(DmRescoringHistory(st.s, c.units.data(), c.words.data(), c.k, h, &n), kOk) << c.what;
    EXPECT_EQ(std::vector<uint32_t>(h, h + n), c.history) << c.what;
  }
}

}  // namespace
}  // namespace orvex
