// Integer state costs of the Euclidean, diagonal and multi-stream scorers,
// the per-frame preparation, the distance calculator and the feature scorer,
// on tiny models made by the test model writer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "acmod/dist_calc.h"
#include "scoring/scoring_ref.h"

using namespace orvex;

namespace {

// A model, a calculator with its algorithm, and the record.
struct Scoring {
  explicit Scoring(const TinyAcModBuilder& builder, uint32_t secondPass = 0) : b(builder), m(builder) {
    OOCAllocator& a = m.heap.Allocator();
    EXPECT_FALSE(DistCalc::Create(a, a, secondPass, &calc));
    setErr = calc->SetAcMod(m.model);
    if (!setErr) {
      EXPECT_FALSE(calc->FillInDistCalcFunc(&rec, nullptr));
      EXPECT_FALSE(calc->EnableSpeakerAdaptation(0));
    }
  }
  ~Scoring() { EXPECT_FALSE(OOC_PlacementDeleteObject(m.heap.Allocator(), calc)); }
  DistAlgo* Algo() const { return static_cast<DistAlgo*>(rec.distObject); }
  int16_t* Cache() const { return rec.GetpCachedDistances(rec.distObject); }
  void Frame(const std::vector<uint8_t>& f, uint32_t index, int32_t offset = 0, bool second = false) {
    uint32_t ready = 7;
    auto init = second ? rec.InitCalculateDistancesSecondPass : rec.InitCalculateDistances;
    ASSERT_FALSE(init(rec.distObject, Cache(), f.data(), 1, offset, index, 0, &ready));
    ASSERT_EQ(ready, 1u);
  }
  int16_t Cost(uint32_t k, uint32_t flags = 0) { return rec.CalculateDistance(rec.distObject, b.phonemes + k + flags); }

  TinyAcModBuilder b;
  LoadedAcMod m;
  DistCalc* calc = nullptr;
  DistCalcFunc rec{};
  Error setErr;
};

std::vector<uint8_t> Features(uint32_t seed, uint32_t dims = 24) {
  std::mt19937 g(seed);
  std::vector<uint8_t> f(dims);
  for (uint8_t& x : f) x = static_cast<uint8_t>(g() % 200);
  return f;
}

// The tiny model's means are 3d + 16k + 7g: features 3d + 40 sit 40 away
// from state 0's only component in every dimension.
std::vector<uint8_t> Offset40(uint32_t dims = 24) {
  std::vector<uint8_t> f(dims);
  for (uint32_t d = 0; d < dims; ++d) f[d] = static_cast<uint8_t>(3 * d + 40);
  return f;
}

TinyAcModBuilder ManyGaussians(uint16_t level) {
  TinyAcModBuilder b;
  b.gaussians = {1, 2, 4, 5, 6, 7, 4, 9, 2, 8};
  b.levelWord = level;
  return b;
}

// The user-word units' states in an unknown context (the default tree).
const std::set<uint32_t> kLevel6Best4 = {4, 5, 6, 8};

}  // namespace

TEST(EuclidianCost, HandComputedSingleComponent) {
  Scoring s{TinyAcModBuilder()};
  ASSERT_FALSE(s.setErr) << LastText();
  // (24 x 1600 + 80 x 1) >> 4 = 2405; (2405 + 10) x 3670 >> 16 = 135.
  s.Frame(Offset40(), 0, 0);
  EXPECT_EQ(s.Cost(0), 135);
  s.Frame(Offset40(), 1, 5);
  EXPECT_EQ(s.Cost(0), 130);
  EXPECT_EQ(s.Cost(0, kDistIdExact | kDistIdCallerFlag), 130);
}

TEST(EuclidianCost, LogAddTables) {
  // (a, x, result) for the 76-entry table and the diagonal 17-entry one.
  struct Case {
    int64_t a, x, want;
    uint32_t size;
  } cases[] = {{100, 100, 80, 76}, {100, 110, 80, 76}, {111, 100, 85, 76}, {100, 124, 90, 76},
               {100, 143, 95, 76}, {100, 175, 95, 76}, {100, 176, 100, 76}, {0x1000000, 5, 5, 76},
               {100, 100, 96, 17}, {100, 116, 99, 17}, {100, 117, 100, 17}, {117, 100, 100, 17}};
  for (const Case& c : cases) EXPECT_EQ(RefScorer::LogAdd(c.a, c.x, c.size), c.want) << c.a << " " << c.x;
  // The scorer's own table: two equal components give the smaller minus 20.
  // Features 3d + 20 in 23 dimensions and 3d + 19 in one put state 1's two
  // components (means 3d + 16 and 3d + 23, weights 1 and 3) both at 28.
  TinyAcModBuilder b;
  b.distScale = 0;  // shift 14, so that 4 points of distance show
  Scoring s{b};
  ASSERT_FALSE(s.setErr) << LastText();
  std::vector<uint8_t> f = Offset40();
  for (uint32_t d = 0; d < 24; ++d) f[d] = static_cast<uint8_t>(3 * d + (d == 0 ? 19 : 20));
  RefScorer r(b);
  auto cs = r.Comps(1, 0);
  ASSERT_EQ(RefScorer::Full(f.data(), cs[0], 24), 28);
  ASSERT_EQ(RefScorer::Full(f.data(), cs[1], 24), 28);
  s.Frame(f, 0);
  EXPECT_EQ(s.Cost(1), r.Scale(28 - 20, 3670));
  EXPECT_NE(r.Scale(28 - 20, 3670), r.Scale(28, 3670));
}

TEST(EuclidianCost, EveryLevelMatchesTheReference) {
  for (uint16_t level : {0, 2, 4, 6}) {
    TinyAcModBuilder b = ManyGaussians(level);
    Scoring s{b};
    ASSERT_FALSE(s.setErr) << LastText();
    RefScorer r(b);
    EXPECT_EQ(s.rec.optimisationLevel, level);
    for (uint32_t frame = 0; frame < 3; ++frame) {
      std::vector<uint8_t> f = Features(frame * 31 + level);
      // Frames far apart: every frame chooses its own components.
      s.Frame(f, frame * 2);
      for (uint32_t k = 0; k < b.StateCount(); ++k) {
        int16_t exact = r.Euclid(k, f.data(), 0);
        EXPECT_EQ(s.Cost(k), r.Euclid(k, f.data(), level, nullptr, kLevel6Best4.count(k + b.phonemes) != 0))
            << "level " << level << " state " << k;
        EXPECT_EQ(s.Cost(k, kDistIdExact), exact);
        // With as many components as the level keeps, the level is exact.
        if ((level == 2 && b.gaussians[k] == 2) || (level == 4 && b.gaussians[k] == 4)) {
          EXPECT_EQ(s.Cost(k), exact);
        }
        // The class states are scored by the init and cached.
        EXPECT_EQ(s.Cache()[b.phonemes + k], s.Cost(k));
      }
    }
  }
}

// A user-word unit whose states pass the scorer's 256-entry buffer: unit
// "a" repeats its first state 255 times and its second once or twice. The
// states it names keep their four components at level 6 either way.
TEST(EuclidianCost, Level6MaskOverUnitsOfManyStates) {
  for (uint8_t second : {1, 2}) {
    TinyAcModBuilder b = ManyGaussians(6);
    b.nodes[3] = TinyTreeNode::Leaf(4, 255);
    b.nodes[4] = TinyTreeNode::Leaf(5, second);
    Scoring s{b};
    ASSERT_FALSE(s.setErr) << LastText();
    RefScorer r(b);
    const std::vector<uint8_t> f = Features(7);
    s.Frame(f, 0);
    for (uint32_t k = 0; k < b.StateCount(); ++k)
      EXPECT_EQ(s.Cost(k), r.Euclid(k, f.data(), 6, nullptr, kLevel6Best4.count(k + b.phonemes) != 0))
          << 255 + second << " states, state " << k;
  }
}

TEST(EuclidianCost, OddLevelsGiveZeroExceptExact) {
  for (uint16_t level : {1, 3, 5}) {
    TinyAcModBuilder b = ManyGaussians(level);
    Scoring s{b};
    ASSERT_FALSE(s.setErr) << LastText();
    s.Frame(Features(3), 0);
    EXPECT_EQ(s.Cost(3), 0);
    EXPECT_EQ(s.Cost(3, kDistIdExact), RefScorer(b).Euclid(3, Features(3).data(), 0));
  }
}

// Adjacent frames close to the reference reuse the components chosen there;
// a jump, or a distance at the threshold, chooses again.
TEST(EuclidianCost, SelectionMementoReuse) {
  TinyAcModBuilder b = ManyGaussians(2);
  RefScorer r(b);
  std::vector<uint8_t> f1 = Features(11), f2 = f1;
  for (uint8_t& x : f2) x = static_cast<uint8_t>(x + 14);  // 16 x 196 = 3136 from f1
  bool differs = false;
  for (uint32_t k = 0; k < b.StateCount(); ++k)
    differs = differs || r.Euclid(k, f2.data(), 2, f1.data()) != r.Euclid(k, f2.data(), 2);
  ASSERT_TRUE(differs) << "the fixture must change the choice";
  struct Case {
    uint32_t secondIndex;
    uint32_t threshold;
    bool reuse;
  } cases[] = {{1, 7000, true}, {3, 7000, false}, {1, 3136, false}, {1, 3137, true}};
  for (const Case& c : cases) {
    Scoring s{b};
    ASSERT_FALSE(s.setErr) << LastText();
    ASSERT_FALSE(s.calc->SetParam(kDistCalcParamFirstPassApprox, c.threshold));
    s.Frame(f1, 0);
    s.Frame(f2, c.secondIndex);
    for (uint32_t k = 0; k < b.StateCount(); ++k)
      EXPECT_EQ(s.Cost(k), r.Euclid(k, f2.data(), 2, c.reuse ? f1.data() : nullptr)) << k << " " << c.threshold;
  }
}

TEST(EuclidianCost, SecondPassThresholdSwitch) {
  TinyAcModBuilder b = ManyGaussians(2);
  RefScorer r(b);
  std::vector<uint8_t> f1 = Features(11), f2 = f1;
  for (uint8_t& x : f2) x = static_cast<uint8_t>(x + 14);
  // A second-pass calculator works with 3000 after SetAcMod has run, then
  // parameter 25 replaces it; the switch itself saves and restores.
  Scoring s{b, 1};
  ASSERT_FALSE(s.setErr) << LastText();
  IDistAlgo* algo = s.calc->Algorithm();
  ASSERT_FALSE(algo->SetParam(kDistAlgoParamSecondPassThreshold, 1));
  s.Frame(f1, 0);
  s.Frame(f2, 1);  // 3136 >= 3000: chosen again
  EXPECT_EQ(s.Cost(4), r.Euclid(4, f2.data(), 2));
  ASSERT_FALSE(algo->SetParam(kDistAlgoParamSecondPassThreshold, 0));  // back to 7000
  s.Frame(f1, 5);
  s.Frame(f2, 6);
  for (uint32_t k = 0; k < b.StateCount(); ++k) EXPECT_EQ(s.Cost(k), r.Euclid(k, f2.data(), 2, f1.data())) << k;
}

// States without components carry a sentinel whose scaled value leaves the
// 32-bit range: the cost is the clamp, for both kinds.
TEST(ScoringFaults, StatesWithoutComponentsCostTheMaximum) {
  for (bool diagonal : {false, true}) {
    TinyAcModBuilder b;
    b.diagonal = diagonal;
    b.flags = diagonal ? 1 : 0;
    b.gaussians[3] = 0;
    Scoring s{b};
    ASSERT_FALSE(s.setErr) << LastText();
    s.Frame(Offset40(), 0, 20);
    EXPECT_EQ(s.Cost(3), 1000) << diagonal;
    EXPECT_EQ(s.Cost(3, kDistIdExact), 1000) << diagonal;
  }
}

// A one-stream model that carries the stream layout is scored at its level
// word, as it would be without the layout (not 0 for every approximate query).
TEST(ScoringFaults, OneStreamModelWithStreamLayout) {
  TinyAcModBuilder plain = ManyGaussians(4), layout = plain;
  layout.streamStarts = {0};
  Scoring a{plain}, s{layout};
  ASSERT_FALSE(s.setErr) << LastText();
  EXPECT_EQ(s.rec.optimisationLevel, 4);
  std::vector<uint8_t> f = Features(5);
  a.Frame(f, 0);
  s.Frame(f, 0);
  for (uint32_t k = 0; k < plain.StateCount(); ++k) {
    EXPECT_EQ(s.Cost(k), a.Cost(k)) << k;
    EXPECT_NE(s.Cost(k), 0) << k;
  }
}

// A model whose silence phoneme's first class is empty (the class table's
// first two offsets equal) loads and is scored: the silence state falls back
// to state index 0 and the states' costs are those of the reference.
TEST(ScoringFaults, EmptyFirstSilenceClass) {
  TinyAcModBuilder b;
  for (const BlockSection& sec : b.Sections()) {
    if (sec.id != 0x10180702) continue;
    std::vector<uint8_t> t = sec.bytes;
    t[0] = t[2];  // class 0 ends where it starts
    t[1] = t[3];
    b.replace[0x10180702] = t;
  }
  ASSERT_EQ(b.replace.count(0x10180702), 1u);
  Scoring s{b};
  ASSERT_FALSE(s.setErr) << LastText();
  RefScorer r(b);
  const std::vector<uint8_t> f = Features(7);
  s.Frame(f, 0);
  for (uint32_t k = 0; k < b.StateCount(); ++k) EXPECT_EQ(s.Cost(k), r.Euclid(k, f.data(), 0)) << k;
}

TEST(DiagonalCost, HandComputedAndStreams) {
  TinyAcModBuilder b;
  b.diagonal = true;
  b.flags = 1;
  Scoring s{b};
  ASSERT_FALSE(s.setErr) << LastText();
  // The writer's distance table is 3 |f - m|: 1 + 24 x 120 = 2881;
  // (2881 + 10) x 18350 >> 16 = 809.
  s.Frame(Offset40(), 0);
  EXPECT_EQ(s.Cost(0), 809);

  // Two streams of 12 features, weights 10 and 10; stream 1's component is
  // the state's second (means 7 higher, weight 3): 1 + 12 x 120 = 1441 and
  // 3 + 12 x 99 = 1191; (2632 + 10) x 18350 >> 16 = 739.
  b.streamStarts = {0, 12};
  b.replace[0x1018070b] = {2, 0, 12, 0, 0, 10, 10, 1, 1};
  Scoring t{b};
  ASSERT_FALSE(t.setErr) << LastText();
  t.Frame(Offset40(), 0);
  EXPECT_EQ(t.Cost(0), 739);
}

TEST(DiagonalCost, QuantisedIndexOutOfTablesIsRefused) {
  TinyAcModBuilder b;
  b.diagonal = true;
  b.flags = 1;
  std::vector<uint8_t> q(2 * 24 * 13, 0);
  q[1] = 0x80;  // the first index is negative
  b.replace[0x51a7f472] = q;
  Scoring s{b};
  EXPECT_EQ(s.setErr.Kind(), err_GenerateErrorData("x").Kind());
}

TEST(StreamCost, LevelsWeightsAndExactFlag) {
  TinyAcModBuilder b = ManyGaussians(0);
  b.dims = 40;
  b.streamStarts = {0, 20};
  // Stream levels 2 and 1, weights 6 and 4.
  b.replace[0x1018070b] = {2, 0, 20, 2, 1, 6, 4, 1, 1};
  Scoring s{b};
  ASSERT_FALSE(s.setErr) << LastText();
  EXPECT_EQ(s.rec.optimisationLevel, kDistLevelPerStream);
  RefScorer r(b);
  std::vector<uint8_t> f = Features(9, 40);
  s.Frame(f, 0);
  for (uint32_t k = 0; k < b.StateCount(); ++k) {
    EXPECT_EQ(s.Cost(k), r.Stream(k, f.data(), {2, 1}, {6, 4})) << k;
    EXPECT_EQ(s.Cost(k, kDistIdExact), r.Stream(k, f.data(), {0, 0}, {6, 4})) << k;
  }
  // Weights 6 and 4 of two equal stream values give that value: at level 1
  // stream 0 sits 40 away in 20 features (32000 + 80), stream 1 (means 7
  // higher, weight 3) 40 away in 18 and 39 in 2 (30660 + 79 x 18 + 240);
  // both are 2005 after the shift.
  std::vector<uint8_t> g(40);
  for (uint32_t d = 0; d < 40; ++d) g[d] = static_cast<uint8_t>(3 * d + (d < 20 ? 40 : d < 38 ? 47 : 46));
  TinyAcModBuilder e;
  e.dims = 40;
  e.streamStarts = {0, 20};
  e.gaussians.assign(10, 1);
  e.replace[0x1018070b] = {2, 0, 20, 1, 1, 6, 4, 1, 1};
  Scoring u{e};
  ASSERT_FALSE(u.setErr) << LastText();
  u.Frame(g, 0);
  RefScorer re(e);
  ASSERT_EQ(RefScorer::Level(g.data(), g.data(), re.Comps(0, 0), 20, 1, false), 2005);
  ASSERT_EQ(RefScorer::Level(g.data() + 20, g.data() + 20, re.Comps(0, 1), 20, 1, false), 2005);
  EXPECT_EQ(u.Cost(0), re.Scale(2005, 3670));
}

TEST(ScoringFrame, ClassCostsPhonemesAndTheCache) {
  TinyAcModBuilder b;
  Scoring s{b};
  ASSERT_FALSE(s.setErr) << LastText();
  std::vector<uint8_t> f = Features(21);
  s.Frame(f, 0, 3);
  int16_t* cache = s.Cache();
  EXPECT_EQ(s.rec.GetCacheSize(s.rec.distObject), b.StateCount() + b.phonemes);
  EXPECT_EQ(s.rec.GetDistanceOffset(s.rec.distObject), 3);
  EXPECT_EQ(s.rec.GetDistanceScale(s.rec.distObject), b.distScale);
  EXPECT_EQ(s.rec.IsDistanceInitialized(s.rec.distObject), 1u);
  // Class 0 holds state 0 (or the silence candidate), class 1 the rest;
  // phoneme 1's member offset is 1.
  const uint16_t* classes = s.Algo()->ClassCosts();
  int32_t silence = s.Algo()->CalculateDistanceSilence();
  EXPECT_EQ(classes[0], std::min<int32_t>(cache[2], silence) + 3);
  int32_t best = 1020;
  for (uint32_t k = 1; k < b.StateCount(); ++k) best = std::min<int32_t>(best, cache[b.phonemes + k]);
  EXPECT_EQ(classes[1], best + 3);
  EXPECT_EQ(cache[0], classes[0] - 3);
  EXPECT_EQ(cache[1], classes[1] + 1 - 3);
  ASSERT_FALSE(s.rec.UnInitCalculateDistances(s.rec.distObject));
  EXPECT_EQ(s.rec.IsDistanceInitialized(s.rec.distObject), 0u);
  EXPECT_EQ(s.rec.GetCurrentFrameID(s.rec.distObject), 0u);
  // The same frame again recomputes nothing; no features is not ready.
  cache[5] = 77;
  s.Frame(Features(99), 0, 3);
  EXPECT_EQ(cache[5], 77);
  uint32_t ready = 9;
  ASSERT_FALSE(s.rec.InitCalculateDistances(s.rec.distObject, cache, nullptr, 1, 0, 1, 0, &ready));
  EXPECT_EQ(ready, 0u);
}

// The class-cost history keeps frames up to 1022 for the later passes.
TEST(ScoringFrame, HistoryServesLaterPasses) {
  TinyAcModBuilder b;
  Scoring s{b};
  ASSERT_FALSE(s.setErr) << LastText();
  std::vector<std::vector<uint16_t>> first(1024);
  for (uint32_t i = 0; i < 1024; ++i) {
    s.Frame(Features(i % 7), i);
    const uint16_t* c = s.Algo()->ClassCosts();
    first[i].assign(c, c + 2);
  }
  // Class 1 (class 0 also takes the silence candidate of the new frame).
  std::vector<uint8_t> other = Offset40();
  s.Frame(other, 1022, 0, true);
  EXPECT_EQ(s.Algo()->ClassCosts()[1], first[1022][1]);
  s.Frame(other, 1023, 0, true);
  uint16_t fresh = s.Algo()->ClassCosts()[1];
  EXPECT_NE(fresh, first[1023][1]);
  // Without the reuse switch a later pass computes every frame.
  ASSERT_FALSE(s.calc->UseScoreCacheSecondPass(0));
  s.Frame(other, 5, 0, true);
  EXPECT_EQ(s.Algo()->ClassCosts()[1], fresh);
}

TEST(ScoringFrame, SpeakerAdaptationScalesPerClass) {
  TinyAcModBuilder b;
  Scoring s{b};
  ASSERT_FALSE(s.setErr) << LastText();
  ASSERT_FALSE(s.calc->EnableSpeakerAdaptation(1));
  // Class 0 unchanged, class 1 doubled (capped at 255); state indices 2..8
  // are in class 1, 1 and 9 in class 0; state 0 always uses the plain features.
  std::vector<uint16_t> factors(2 * 24, 0x4000);
  for (uint32_t k = 24; k < 48; ++k) factors[k] = 0x8000;
  s.rec.SetSpaScalingFactors(s.rec.distObject, factors.data(), static_cast<uint32_t>(factors.size()));
  std::vector<uint8_t> f = Features(4), twice = f;
  for (uint8_t& x : twice) x = static_cast<uint8_t>(std::min(255, 2 * x));
  s.Frame(f, 0);
  RefScorer r(b);
  EXPECT_EQ(s.Cost(0), r.Euclid(0, f.data(), 0));
  EXPECT_EQ(s.Cost(3), r.Euclid(3, twice.data(), 0));
  EXPECT_EQ(s.Cost(8), r.Euclid(8, twice.data(), 0));
  EXPECT_EQ(s.Cost(9), r.Euclid(9, f.data(), 0));
  // A short explicit array leaves the rest at the identity.
  s.rec.SetSpaScalingFactors(s.rec.distObject, factors.data(), 24);
  s.Frame(f, 1);
  EXPECT_EQ(s.Cost(3), r.Euclid(3, f.data(), 0));
  uint32_t count = 5;
  s.rec.BorrowSpaScalingFactors(s.rec.distObject, &count);
  EXPECT_EQ(count, 48u);
  ASSERT_FALSE(s.calc->EnableSpeakerAdaptation(0));
  EXPECT_EQ(s.rec.BorrowSpaScalingFactors(s.rec.distObject, &count), nullptr);
  EXPECT_EQ(count, 0u);
}

TEST(ScoringFrame, StateMementoRoundTrip) {
  TinyAcModBuilder b = ManyGaussians(4);
  RefScorer r(b);
  std::vector<uint8_t> f1 = Features(11), f2 = f1;
  for (uint8_t& x : f2) x = static_cast<uint8_t>(x + 14);
  Scoring s{b};
  ASSERT_FALSE(s.setErr) << LastText();
  s.Frame(f1, 0);
  uint32_t size = 0;
  ASSERT_FALSE(s.calc->GetStateMementoSize(&size));
  EXPECT_EQ(size, 16u + 24u + s.Algo()->SelectionMementoSize());
  std::vector<uint8_t> memento(size);
  ASSERT_FALSE(s.calc->FillInStateMemento(memento.data()));
  EXPECT_TRUE(std::equal(f1.begin(), f1.begin() + 16, memento.begin()));
  // A fresh algorithm given the memento continues from the reference frame.
  Scoring t{b};
  ASSERT_FALSE(t.calc->SetStateMemento(memento.data()));
  t.Frame(f1, 4);  // sets the frame id; a jump chooses on f1 again
  t.Frame(f2, 5);
  for (uint32_t k = 0; k < b.StateCount(); ++k)
    EXPECT_EQ(t.Cost(k), r.Euclid(k, f2.data(), 4, f1.data())) << k;
}

TEST(DistCalcTest, ParametersAndForwarding) {
  TinyAcModBuilder b;
  Scoring s{b};
  ASSERT_FALSE(s.setErr) << LastText();
  struct Case {
    uint32_t penalty;
    int32_t algoValue;
  } cases[] = {{0, 50}, {100, -50}, {50, 0}};
  for (const Case& c : cases) {
    ASSERT_FALSE(s.calc->SetParam(kDistCalcParamAnySpeechPenalty, c.penalty));
    uint32_t v = 0;
    ASSERT_FALSE(s.calc->Algorithm()->GetParam(kDistAlgoParamPhonemeOffset, &v));
    EXPECT_EQ(static_cast<int32_t>(v), c.algoValue);
    ASSERT_FALSE(s.calc->GetParam(kDistCalcParamPhonemeOffsetOut, &v));
    EXPECT_EQ(v, c.penalty);
  }
  EXPECT_TRUE(s.calc->SetParam(kDistCalcParamAnySpeechPenalty, 101));
  EXPECT_FALSE(s.calc->SetParam(kDistCalcParamFirstPassApprox, 15000));
  EXPECT_FALSE(s.calc->SetParam(kDistCalcParamFirstPassApprox, 0));
  EXPECT_TRUE(s.calc->SetParam(kDistCalcParamFirstPassApprox, 15001));
  uint32_t v = 0;
  EXPECT_TRUE(s.calc->SetParam(26, 1));
  EXPECT_EQ(LastText(), "Invalid parameter.");
  EXPECT_TRUE(s.calc->GetParam(kDistCalcParamApproxOut, &v));
  EXPECT_EQ(LastText(), "Invalid parameter.");
  ASSERT_FALSE(s.calc->GetParam(kDistCalcParamSpeakerAdaptOut, &v));
  EXPECT_EQ(v, 0u);
  void* iface = nullptr;
  ASSERT_FALSE(s.calc->QueryInterface(VX_IID_IDISTCALC, &iface));
  EXPECT_EQ(iface, static_cast<IDistCalc*>(s.calc));
  // Without a model only SetParam works.
  ASSERT_FALSE(s.calc->RemoveAcMod());
  EXPECT_FALSE(s.calc->SetParam(kDistCalcParamAnySpeechPenalty, 10));
  EXPECT_TRUE(s.calc->Start());
  EXPECT_TRUE(s.calc->FillInDistCalcFunc(&s.rec, nullptr));
  // The stored value reaches the next algorithm.
  ASSERT_FALSE(s.calc->SetAcMod(s.m.model));
  ASSERT_FALSE(s.calc->Algorithm()->GetParam(kDistAlgoParamPhonemeOffset, &v));
  EXPECT_EQ(static_cast<int32_t>(v), 40);
}

TEST(DistCalcTest, FactoryChoosesByModel) {
  auto routine = [](IDistAlgo* a) {
    DistCalcFunc r{};
    EXPECT_FALSE(a->FillInDistCalcFunc(&r, nullptr));
    return r.CalculateDistance;
  };
  TinyAcModBuilder euclid, diag, stream, generic;
  diag.diagonal = true;
  diag.flags = 1;
  stream.streamStarts = {0, 16};
  stream.dims = 32;
  generic.params = {{0x6c55b6c4u, 1, 1}};  // the generic switch; no library is registered
  LoadedAcMod me(euclid), md(diag), ms(stream), mg(generic);
  OOCAllocator& a = me.heap.Allocator();
  DistAlgoEuclidian* e = nullptr;
  DistAlgoDiagonal* d = nullptr;
  DistAlgoStream* st = nullptr;
  ASSERT_FALSE(DistAlgoEuclidian::Create(a, a, me.model, &e));
  ASSERT_FALSE(DistAlgoDiagonal::Create(a, a, md.model, &d));
  ASSERT_FALSE(DistAlgoStream::Create(a, a, ms.model, &st));
  struct Case {
    IAcMod* model;
    IDistAlgo* expected;
  } cases[] = {{me.model, e}, {md.model, d}, {ms.model, st}};
  DistAlgoFactory factory(a);
  for (const Case& c : cases) {
    IDistAlgo* made = nullptr;
    ASSERT_FALSE(factory.CreateDistAlgo(c.model, &made)) << LastText();
    EXPECT_EQ(routine(made), routine(c.expected));
    ASSERT_FALSE(DistAlgo_Delete(a, made));
  }
  EXPECT_NE(routine(e), routine(d));
  EXPECT_NE(routine(d), routine(st));
  IDistAlgo* made = nullptr;
  EXPECT_TRUE(factory.CreateDistAlgo(mg.model, &made));
  EXPECT_EQ(made, nullptr);
  for (IDistAlgo* x : {static_cast<IDistAlgo*>(e), static_cast<IDistAlgo*>(d), static_cast<IDistAlgo*>(st)})
    ASSERT_FALSE(DistAlgo_Delete(a, x));
}

TEST(DistCalcTest, ModelsThatCannotBeScoredAreRefused) {
  // Cache ids must stay below the caller's flag bit 0x8000.
  TinyAcModBuilder noTables, shortFeatures, tooManyStates;
  noTables.writeGaussians = false;
  shortFeatures.dims = 20;
  tooManyStates.phonemes = 0x8000 - 9;
  for (const TinyAcModBuilder* b : {&noTables, &shortFeatures, &tooManyStates}) {
    Scoring s{*b};
    EXPECT_EQ(s.setErr.Kind(), err_GenerateErrorData("x").Kind()) << LastText();
    EXPECT_EQ(s.calc->Algorithm(), nullptr);
  }
}

TEST(DistCalcTest, AllocationFailures) {
  LoadedAcMod m{ManyGaussians(6)};
  AllocFailureSweep([&](OOCAllocator& a) {
    DistCalc* c = nullptr;
    VX_TRY(DistCalc::Create(a, a, 0, &c));
    Error e = c->SetAcMod(m.model);
    err_KeepFirst(e, OOC_PlacementDeleteObject(a, c));
    return e;
  });
}

// DistCalcFunc driving a frame loop the way a decoding task does, with a
// feature scorer filling the costs the search asks for.
TEST(FeatureScorerTest, FrameLoopThroughTheRecord) {
  TinyAcModBuilder b = ManyGaussians(2);
  Scoring s{b};
  ASSERT_FALSE(s.setErr) << LastText();
  ASSERT_FALSE(s.calc->Start());
  RefScorer r(b);
  struct Counting {
    DistRoutine inner;
    void* obj;
    uint32_t calls;
  } counting{s.rec.CalculateDistance, s.rec.distObject, 0};
  static Counting* current;
  current = &counting;
  DistRoutine counted = [](void*, uint32_t id) {
    ++current->calls;
    return current->inner(current->obj, id);
  };
  for (uint32_t frame = 0; frame < 4; ++frame) {
    std::vector<uint8_t> f = Features(frame + 40);
    int16_t* cache = s.rec.GetpCachedDistances(s.rec.distObject);
    uint32_t ready = 0;
    ASSERT_FALSE(s.rec.InitCalculateDistances(s.rec.distObject, cache, f.data(), 1, 0, frame, 0, &ready));
    ASSERT_EQ(ready, 1u);
    FeatureScorer fs({cache, nullptr, counted});
    // An entry still at the marker is computed once; the caller's flag bit
    // reads the same entry.
    uint32_t id = b.phonemes + 4;
    cache[id] = kDistNotComputed;
    counting.calls = 0;
    int16_t v = fs.GetScore(id | kDistIdCallerFlag);
    EXPECT_EQ(fs.GetScore(id), v);
    EXPECT_EQ(counting.calls, 1u);
    EXPECT_EQ(v, r.Euclid(4, f.data(), 2, f.data()));
    // A cost equal to the marker is indistinguishable and computed again.
    cache[id] = kDistNotComputed;
    fs.GetScore(id);
    EXPECT_EQ(counting.calls, 2u);
    // Cached entries (the phonemes) never call back.
    fs.GetScore(0);
    EXPECT_EQ(counting.calls, 2u);
    EXPECT_EQ(s.rec.GetCurrentFrameID(s.rec.distObject), frame);
    ASSERT_FALSE(s.rec.UnInitCalculateDistances(s.rec.distObject));
  }
  ASSERT_FALSE(s.calc->Stop());
  EXPECT_EQ(s.m.model->RunningCount(), 0u);
}

// The model is finished even when the silence means cannot go back to it.
TEST(ScoringFaults, StopFinishesTheModelWhenTheMeansAreRefused) {
  Scoring s{TinyAcModBuilder()};
  ASSERT_FALSE(s.setErr) << LastText();
  ASSERT_FALSE(s.calc->Start());
  EXPECT_EQ(s.m.model->RunningCount(), 1u);
  std::vector<uint8_t> means(24, 1);
  ASSERT_FALSE(s.m.model->UpdateAdaptedSilenceMeans(means.data()));  // the token is back already
  EXPECT_TRUE(s.calc->Stop());
  EXPECT_EQ(s.m.model->RunningCount(), 0u);
}
