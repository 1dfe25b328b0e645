// One Viterbi step of the detailed match over a chain of states, with the
// costs of a cache filled by hand: the state above the highest active one
// is entered only from a surviving old highest, a phone hands its old last
// score on only from a state that survives, and the exit is the last
// state's old score while that state stays active.
#include <gtest/gtest.h>

#include <vector>

#include "slm/decoder/detailed_match.h"

namespace orvex {
namespace {

constexpr int16_t P = kDmPruned;

struct Case {
  const char* what;
  std::vector<int16_t> before;
  int16_t highest;
  std::vector<uint8_t> phoneOf;  // empty: one phone
  int32_t entry;
  std::vector<int16_t> after;
  int16_t highestAfter;
  int32_t exit;
  const uint16_t* ids = nullptr;  // none: states 0, 1, 2
};

TEST(DetailedMatchStep, EntersAndHandsOnOnlyFromSurvivingStates) {
  // Costs: state 0 costs 50, state 1 costs 0, state 2 costs 5; beam 100.
  std::vector<int16_t> cache = {50, 0, 5};
  SlmStateCosts costs;
  costs.cache = cache.data();
  const uint16_t ids[] = {0, 1, 2};
  const uint16_t secondPhone[] = {0, 0, 1};  // costs 50, 50, 0
  const Case cases[] = {
      // The old highest state 0 survives (40 + 50 = 90): state 1 is
      // entered from its old score.
      {"surviving highest", {40, P, P}, 0, {}, kDmNone, {90, 40, P}, 1, kDmNone},
      // 60 + 50 = 110 is pruned: nothing enters state 1.
      {"pruned highest", {60, P, P}, 0, {}, kDmNone, {P, P, P}, -1, kDmNone},
      // Within one phone the old score passes on even from a dying state.
      {"inside a phone", {60, 80, P}, 1, {}, kDmNone, {P, 60, 85}, 2, kDmNone},
      // Across a phone boundary only from a survivor: state 1 keeps its own.
      {"dying phone end", {60, 80, P}, 1, {0, 1, 1}, kDmNone, {P, 80, 85}, 2, kDmNone},
      {"surviving phone end", {40, 80, P}, 1, {0, 1, 1}, kDmNone, {90, 40, 85}, 2, kDmNone},
      // No state active: the entry enters state 0 alone.
      {"entry only", {P, P, P}, -1, {}, 30, {80, P, P}, 0, kDmNone},
      // The last state active before and after: its old score is the exit.
      {"exit", {P, P, 20}, 2, {}, kDmNone, {P, P, 25}, 2, 20},
      // Inside the second phone (states 1 and 2) the dying state 1 (60 + 50)
      // still hands its old score to state 2.
      {"inside the second phone", {P, 60, 80}, 2, {0, 1, 1}, kDmNone, {P, P, 60}, 2, 80, secondPhone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int16_t> sc = c.before;
    std::vector<uint32_t> bp = {1, 2, 3};
    int16_t highest = c.highest;
    int32_t exit = 0;
    uint32_t exitBp = 0;
    DetailedMatch::ViterbiStep(costs, c.ids != nullptr ? c.ids : ids, sc.data(), bp.data(), 3, &highest, c.entry, 9,
                               100, c.phoneOf.empty() ? nullptr : c.phoneOf.data(), 0, &exit, &exitBp);
    EXPECT_EQ(sc, c.after);
    EXPECT_EQ(highest, c.highestAfter);
    EXPECT_EQ(exit, c.exit);
  }
}

// The backpointer follows the predecessor that won.
TEST(DetailedMatchStep, BackpointersFollowTheWinningPredecessor) {
  std::vector<int16_t> cache = {0, 0, 0};
  SlmStateCosts costs;
  costs.cache = cache.data();
  const uint16_t ids[] = {0, 1, 2};
  std::vector<int16_t> sc = {10, 30, P};
  std::vector<uint32_t> bp = {7, 8, 0};
  int16_t highest = 1;
  int32_t exit = 0;
  uint32_t exitBp = 0;
  DetailedMatch::ViterbiStep(costs, ids, sc.data(), bp.data(), 3, &highest, 5, 4, 100, nullptr, 0, &exit, &exitBp);
  EXPECT_EQ(sc, (std::vector<int16_t>{5, 10, 30}));
  EXPECT_EQ(bp, (std::vector<uint32_t>{4, 7, 8}));
  EXPECT_EQ(highest, 2);
}

// The last phone's beam, which also bounds a word's silence score.
TEST(DetailedMatchStep, TheLastPhonesBeamLosesAShareOfTheMarginPerPhoneBefore) {
  struct Case {
    uint32_t phones;
    int32_t want;
  } cases[] = {{0, 1000}, {1, 1000}, {2, 940}, {3, 920}, {5, 904}};
  for (const Case& c : cases) EXPECT_EQ(DetailedMatch::LastPhoneBeam(c.phones, 1000, 120), c.want) << c.phones;
}

}  // namespace
}  // namespace orvex
