// State costs of the SLM decoder over the matrix calculator: entries not yet
// computed are computed once and written back, precomputed ones are taken as
// they are, and a level without a routine of its own scores through the
// record's CalculateDistance.
#include <gtest/gtest.h>

#include "slm/decoder/slm_costs.h"
#include "support/matrix_dist_calc.h"

namespace orvex {
namespace {

int16_t Doubled(void* obj, uint32_t state) { return int16_t(2 * MatrixDistCalc::Calculate(obj, state)); }

TEST(SlmStateCosts, ComputesOnDemandOnceAndFallsBackWithoutALevelRoutine) {
  MatrixDistCalc m;
  m.costs = {{5, 6, 7, 8}, {50, 60, 70, 80}};
  m.precomputed = {1};
  const DistCalcFunc dcf = m.Func();
  struct Case {
    const char* name;
    DistRoutine level;
    int16_t want2;
  } cases[] = {{"level routine", Doubled, 140}, {"no routine for the level", nullptr, 70}};
  for (const Case& c : cases) {
    m.StartFrame(1);
    m.computed = 0;
    SlmStateCosts costs = SlmStateCosts::From(dcf, c.level);
    EXPECT_EQ(costs.Get(2), c.want2) << c.name;
    EXPECT_EQ(costs.Get(2), c.want2) << c.name;  // written back: not computed again
    EXPECT_EQ(m.computed, 1u) << c.name;
    EXPECT_EQ(m.cache[2], c.want2) << c.name;
    EXPECT_EQ(costs.Get(1), 60) << c.name;  // precomputed: taken as it is
    EXPECT_EQ(m.computed, 1u) << c.name;
    // Bit 15 of a state id is the caller's and does not pick another entry.
    EXPECT_EQ(costs.Get(0x8000u | 2), c.want2) << c.name;
  }
}

}  // namespace
}  // namespace orvex
