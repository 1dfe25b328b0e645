// Cepstral mean normalisation through the block test bench with the back
// end's 16 kHz profile: the reset estimate, the bytes at the limits of the
// output range, speech counts without a probability stream, adaptation
// against sums worked out by hand, collapse, the second-pass request, level
// tracking and the session record's round trip.
#include "frontend/backend/cms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "frontend/backend/bfx_arch.h"
#include "frontend/fx_session.h"
#include "interfaces/fx_info.h"
#include "platform/stream/byte_order.h"
#include "support/block_bench.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

constexpr uint32_t kDim = 39;

// The back end's CMS keys with a chosen update period.
std::vector<TosProfileEntry> Profile(uint32_t updatePeriod) {
  return {{4, 0, cmskey::kSpeechThreshold, 243}, {4, 0, cmskey::kResetWeight, 100},
          {4, 0, cmskey::kWeightSlow, 1000},     {4, 0, cmskey::kWeightFast, 500},
          {4, 0, cmskey::kUpdatePeriod, updatePeriod}, {4, 0, cmskey::kResetSpeedWeight, 200},
          {255, 0, 0, 0}};
}

const TosPtrProfileEntry* PtrProfile() { return getBFxPtrKeyVals_fs_16(nullptr); }

const int16_t* InitMeans() {
  for (const TosPtrProfileEntry* e = PtrProfile(); e->owner != 255; ++e)
    if (e->key == cmskey::kInitMeans) return static_cast<const int16_t*>(e->value);
  return nullptr;
}
const uint32_t* InitMoments() {
  for (const TosPtrProfileEntry* e = PtrProfile(); e->owner != 255; ++e)
    if (e->key == cmskey::kInitMoments) return static_cast<const uint32_t*>(e->value);
  return nullptr;
}

using Frame = std::vector<int16_t>;  // 42 values

class Cms : public ::testing::Test {
 protected:
  explicit Cms(uint32_t updatePeriod = 10) : profile(Profile(updatePeriod)), bench(heap.Allocator(), BenchSetup()) {}
  BlockBench::Setup BenchSetup() {
    BlockBench::Setup s;
    s.construct = ConstructCMSFix;
    s.number = 4;
    s.inputs = 2;
    s.outputs = 1;
    s.u32Profile = profile.data();
    s.ptrProfile = PtrProfile();
    return s;
  }
  void SetUp() override {
    ASSERT_EQ(bench.InitResult(), 0);
    info.sampleFreq = 16000;
    info.frameShift = 160;
    info.featureVariant = 1;
  }
  CmsRecord* R() { return reinterpret_cast<CmsRecord*>(bench.Block()); }
  void Load(uint32_t variant) {
    info.featureVariant = variant;
    ASSERT_EQ(bench.Send(cmsmsg::kLoad, reinterpret_cast<TosArg>(&info)), 1);
    ASSERT_EQ(bench.Send(cmsmsg::kAllocatePending), 1);
  }
  // Feeds frames (with probability bytes unless the reader is disabled)
  // and returns the output bytes of each.
  std::vector<std::vector<uint8_t>> Feed(const std::vector<Frame>& frames, const std::vector<uint8_t>& probs = {}) {
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_TRUE(bench.Write(0, frames[i].data(), frames[i].size() * 2));
      if (!probs.empty()) {
        EXPECT_TRUE(bench.WriteElement(1, probs[i]));
      }
      bench.RunOnce();
    }
    return bench.Read(0);
  }
  std::vector<uint8_t> Session() {
    std::vector<uint8_t> buf(CmsSessionRecordBytes(kDim));
    FxSessionCursor c{buf.data(), static_cast<uint32_t>(buf.size()), 0};
    EXPECT_EQ(bench.Send(cmsmsg::kGetSession, reinterpret_cast<TosArg>(&c)), 1);
    EXPECT_EQ(c.size, buf.size());
    return buf;
  }
  std::vector<TosProfileEntry> profile;
  TestHeap heap;
  BlockBench bench;
  FxInfo info;
};

class CmsFixed : public Cms {
 protected:
  CmsFixed() : Cms(0) {}
};

Frame Constant(int16_t v) { return Frame(kDim + 3, v); }

TEST_F(Cms, ResetGivesTheInitialMeansAndDeviations) {
  const int16_t* means = InitMeans();
  const uint32_t* moments = InitMoments();
  for (uint32_t variant : {1u, 2u}) {
    SCOPED_TRACE(variant);
    Load(variant);
    FxSessionCursor none{nullptr, 0, 0};
    ASSERT_EQ(bench.Send(cmsmsg::kPutSession, reinterpret_cast<TosArg>(&none)), 1);
    EXPECT_EQ(none.size, CmsSessionRecordBytes(kDim));
    CmsRecord* c = R();
    EXPECT_EQ(c->weight, 100);
    EXPECT_EQ(c->staticsOnly, variant == 2 ? 1u : 0u);
    EXPECT_EQ(c->levelTracking, variant == 2 ? 1u : 0u);
    for (uint32_t i = 0; i < kDim; ++i) {
      const bool isStatic = i < 12 || i == 36;
      EXPECT_EQ(c->mean[i], variant == 2 && !isStatic ? 0 : means[i]) << i;
      // 51.2 output steps per standard deviation, against the float value.
      const double mu = c->mean[i];
      const double sd = std::sqrt(static_cast<double>(moments[i]) - mu * mu);
      const double isd = c->isdMant[i] * std::pow(2.0, c->isdExp[i] - 9);
      EXPECT_NEAR(isd * sd / 51.2, 1.0, 0.01) << i;
    }
  }
}

TEST_F(CmsFixed, BytesAtTheLimitsOfTheRange) {
  Load(1);
  ASSERT_EQ(bench.Send(cmsmsg::kDisableSpeechProb), 1);
  CmsRecord* c = R();
  // Shift 0 (y = x) and shift -1 (y rounds x / 2 half up).
  struct Case {
    int16_t isdExp, x;
    uint8_t byte;
  };
  const Case cases[] = {{9, 127, 254},  {9, 128, 255},  {9, -126, 1},   {9, -127, 0},   {9, 0, 127},
                        {8, 253, 254},  {8, 255, 255},  {8, -252, 1},   {8, -253, 1},   {8, -254, 0},
                        {10, 63, 253},  {10, 64, 255},  {10, -63, 1},   {10, -64, 0}};
  for (const Case& k : cases) {
    for (uint32_t i = 0; i < kDim; ++i) {
      c->isdMant[i] = 1;
      c->isdExp[i] = k.isdExp;
      c->mean[i] = 0;
    }
    auto out = Feed({Constant(k.x)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], k.byte) << k.isdExp << " " << k.x;
    EXPECT_EQ(out[0][kDim - 1], k.byte);
  }
}

TEST_F(CmsFixed, WithoutAdaptationTheInitialStatisticsStay) {
  Load(1);
  ASSERT_EQ(bench.Send(cmsmsg::kDisableSpeechProb), 1);
  std::vector<int16_t> before(R()->mean, R()->mean + kDim);
  auto out = Feed(std::vector<Frame>(30, Constant(3000)));
  ASSERT_EQ(out.size(), 30u);
  EXPECT_EQ(std::vector<int16_t>(R()->mean, R()->mean + kDim), before);
  EXPECT_EQ(R()->weight, 100);
  EXPECT_EQ(out.front(), out.back());
}

TEST_F(Cms, WithoutProbabilityEveryFrameIsSpeech) {
  Load(1);
  ASSERT_EQ(bench.Send(cmsmsg::kDisableSpeechProb), 1);
  ASSERT_EQ(bench.Send(cmsmsg::kNewUtterance), 1);
  const uint32_t states[] = {1, 1, 1, 1, 2, 2};
  for (uint32_t state : states) {
    Feed({Constant(100)});
    EXPECT_EQ(R()->speechState, state);
  }
  // The pending frames and the sixth go into the estimate.
  EXPECT_EQ(R()->speechFrames, 6);
}

TEST_F(Cms, ProbabilityAtOrBelowTheThresholdIsSilence) {
  Load(1);
  ASSERT_EQ(bench.Send(cmsmsg::kNewUtterance), 1);
  Feed(std::vector<Frame>(4, Constant(100)), {250, 250, 250, 250});
  EXPECT_EQ(R()->speechState, 1u);
  Feed({Constant(100)}, {243});
  EXPECT_EQ(R()->speechState, 0u);
  EXPECT_EQ(R()->speechFrames, 0);
  // The false start is dropped by the next speech onset.
  Feed(std::vector<Frame>(5, Constant(100)), {250, 250, 250, 250, 250});
  EXPECT_EQ(R()->speechState, 2u);
  EXPECT_EQ(R()->speechFrames, 5);
}

// The estimate after speech frames of one value, from the sums by hand:
// resetWeight 100 frames of the initial statistics plus the frames seen.
TEST_F(Cms, AdaptationFollowsTheSums) {
  Load(1);
  ASSERT_EQ(bench.Send(cmsmsg::kDisableSpeechProb), 1);
  ASSERT_EQ(bench.Send(cmsmsg::kNewUtterance), 1);
  const int16_t* means = InitMeans();
  const int16_t v = 500;
  // 1 + 24 frames: the first frame cuts back (nothing to cut at weight
  // 100), frames 1-4 are pending, 5-24 make two refreshes of 10.
  Feed(std::vector<Frame>(24, Constant(v)));
  CmsRecord* c = R();
  EXPECT_EQ(c->speechFrames, 24);
  EXPECT_EQ(c->weight, 120);  // refreshed after frames 10 and 20
  EXPECT_EQ(c->frameCount, 4);
  for (uint32_t i = 0; i < kDim; ++i) {
    const int32_t sum = 100 * means[i] + 24 * v;
    EXPECT_EQ(c->sum[i], sum) << i;
    // The refresh at 24 saw 20 frames of the pending 24 plus 100.
    EXPECT_EQ(c->mean[i], (100 * means[i] + 20 * v) / 120) << i;
  }
}

TEST_F(Cms, CutBackAtTheNextUtterance) {
  Load(1);
  ASSERT_EQ(bench.Send(cmsmsg::kDisableSpeechProb), 1);
  ASSERT_EQ(bench.Send(cmsmsg::kNewUtterance), 1);
  std::vector<Frame> frames;
  for (int i = 0; i < 800; ++i) frames.push_back(Constant(static_cast<int16_t>(i % 7 * 100)));
  Feed(frames);
  ASSERT_GT(R()->weight, 500);
  const uint32_t w0 = R()->weight + R()->frameCount;
  ASSERT_EQ(bench.Send(cmsmsg::kNewUtterance), 1);
  Feed({Constant(0)});
  // cmsParam 1 at initialisation: cut back to the slow weight, 1000 > w, so
  // only the refresh happens; with the fast weight 500 the sums scale.
  ASSERT_EQ(R()->weight, w0);
  uint32_t fast = 0;
  ASSERT_EQ(bench.Send(cmsmsg::kSetParam, reinterpret_cast<TosArg>(&fast)), 1);
  EXPECT_EQ(R()->adaptWeight, 500);
  const int32_t s1 = R()->sum[0];
  const uint32_t w1 = R()->weight + R()->frameCount;
  ASSERT_EQ(bench.Send(cmsmsg::kNewUtterance), 1);
  Feed({Constant(0)});
  EXPECT_EQ(R()->weight, 500);
  EXPECT_NEAR(R()->sum[0], std::llround(static_cast<double>(s1) * 500 / w1), 1);
}

// One utterance longer than the 16-bit weight: the estimate is cut back
// before the weight or the sums overflow, so the means keep following the
// signal; the speech count stops at its largest value.
TEST_F(Cms, VeryLongUtteranceIsCutBackBeforeItsWeightOverflows) {
  Load(1);
  ASSERT_EQ(bench.Send(cmsmsg::kDisableSpeechProb), 1);
  ASSERT_EQ(bench.Send(cmsmsg::kNewUtterance), 1);
  // Values 0..600 around a mean of 300; a wrapped weight would divide the
  // sums by a small count and push the means far above that.
  uint32_t highestWeight = 0;
  for (int i = 0; i < 70000; ++i) {
    Feed({Constant(static_cast<int16_t>(i % 7 * 100))});
    highestWeight = std::max<uint32_t>(highestWeight, R()->weight + R()->frameCount);
  }
  CmsRecord* c = R();
  EXPECT_GT(highestWeight, 60000u);
  EXPECT_LE(c->weight, 0xFFFFu);
  EXPECT_EQ(c->speechFrames, 0xFFFF);
  for (uint32_t i = 0; i < kDim; ++i) {
    EXPECT_NEAR(c->mean[i], 300, 10) << i;
  }
}

TEST_F(Cms, CollapsedVarianceResetsTheEstimate) {
  Load(1);
  CmsRecord* c = R();
  // 200 frames of one value: the mean square equals the squared mean.
  c->weight = 0;
  c->frameCount = 200;
  for (uint32_t i = 0; i < kDim; ++i) {
    c->sum[i] = 200 * 700;
    c->sumSqHigh[i] = (700u * 700u >> 16) * 200u;
    c->sumSqLow[i] = (700u * 700u & 0xFFFFu) * 200u;
  }
  UpdateIsdAndMean(c);
  EXPECT_EQ(c->weight, 100);
  EXPECT_EQ(std::vector<int16_t>(c->mean, c->mean + kDim), std::vector<int16_t>(InitMeans(), InitMeans() + kDim));
}

TEST_F(Cms, SecondPassRequest) {
  struct Case {
    const char* name;
    uint32_t frames;
    uint32_t flagBefore;
    uint32_t expected;
  };
  const Case cases[] = {
      {"four frames or fewer", 4, 0, 0},
      {"young estimate that adapted", 30, 0, 1},
      {"already set stays", 0, 1, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Load(1);
    FxSessionCursor none{nullptr, 0, 0};
    ASSERT_EQ(bench.Send(cmsmsg::kPutSession, reinterpret_cast<TosArg>(&none)), 1);
    ASSERT_EQ(bench.Send(cmsmsg::kDisableSpeechProb), 1);
    ASSERT_EQ(bench.Send(cmsmsg::kNewUtterance), 1);
    Feed(std::vector<Frame>(k.frames, Constant(300)));
    uint32_t flag = k.flagBefore;
    ASSERT_EQ(bench.Send(cmsmsg::kRequestSecondPass, reinterpret_cast<TosArg>(&flag)), 1);
    EXPECT_EQ(flag, k.expected);
  }
  // A mature estimate at the start asks for no second pass.
  Feed(std::vector<Frame>(300, Constant(300)));
  ASSERT_EQ(bench.Send(cmsmsg::kNewUtterance), 1);
  Feed(std::vector<Frame>(30, Constant(300)));
  uint32_t flag = 0;
  ASSERT_EQ(bench.Send(cmsmsg::kRequestSecondPass, reinterpret_cast<TosArg>(&flag)), 1);
  EXPECT_EQ(flag, 0u);
}

TEST_F(Cms, LevelTrackingBytes) {
  Load(2);
  FxSessionCursor none{nullptr, 0, 0};
  ASSERT_EQ(bench.Send(cmsmsg::kPutSession, reinterpret_cast<TosArg>(&none)), 1);
  ASSERT_EQ(bench.Send(cmsmsg::kDisableSpeechProb), 1);
  ASSERT_EQ(bench.Send(cmsmsg::kNewUtterance), 1);
  Frame f = Constant(0);
  f[36] = 1500;
  f[39] = 1000;  // floor candidates: 1000 is the lowest above 800
  f[40] = 1200;
  f[41] = 700;   // not a level
  f[37] = -900;  // (-900 * 255 + 229500) / 1800 = 0
  f[38] = 900;   // 255
  auto out = Feed({f});
  ASSERT_EQ(out.size(), 1u);
  CmsRecord* c = R();
  EXPECT_EQ(c->noiseFloor, 1000);
  EXPECT_EQ(c->upperLevel, 1900);  // max(1000 + 400, 1900), then max with 1200
  EXPECT_EQ(c->peakLevel, 1200);
  EXPECT_EQ(c->skipFrames, 1u);  // 1000 + 20 < 1500, but 1200 > 1000
  EXPECT_EQ(out[0][36], 0);      // frame 1 is skipped
  EXPECT_EQ(out[0][37], 0);
  EXPECT_EQ(out[0][38], 255);
  f[37] = 0;
  f[38] = 0;
  out = Feed({f});
  // (1500 - 1000) * 255 / (1900 - 1000) = 141; (0 * 255 + 229500) / 1800 = 127.
  EXPECT_EQ(out[0][36], 141);
  EXPECT_EQ(out[0][37], 127);
  EXPECT_EQ(out[0][38], 127);
}

TEST_F(Cms, SessionRoundTrip) {
  Load(2);
  ASSERT_EQ(bench.Send(cmsmsg::kDisableSpeechProb), 1);
  ASSERT_EQ(bench.Send(cmsmsg::kNewUtterance), 1);
  std::vector<Frame> frames;
  for (int i = 0; i < 40; ++i) frames.push_back(Constant(static_cast<int16_t>(i * 37 - 600)));
  Feed(frames);
  const std::vector<uint8_t> saved = Session();
  EXPECT_EQ(vx_GetU32LE(saved.data()), kFxSessionTagCms);
  EXPECT_EQ(vx_GetU32LE(saved.data() + 4), 4u);
  EXPECT_EQ(vx_GetU32LE(saved.data() + 8), kCmsSessionVersion);
  EXPECT_EQ(vx_GetU32LE(saved.data() + 12), 2u);  // sessionVariant

  // Reset, then restore: the same record comes back, variant flags included.
  Load(1);
  FxSessionCursor none{nullptr, 0, 0};
  ASSERT_EQ(bench.Send(cmsmsg::kPutSession, reinterpret_cast<TosArg>(&none)), 1);
  ASSERT_EQ(R()->levelTracking, 0u);
  ASSERT_NE(Session(), saved);
  std::vector<uint8_t> buf = saved;
  FxSessionCursor in{buf.data(), static_cast<uint32_t>(buf.size()), 0};
  ASSERT_EQ(bench.Send(cmsmsg::kPutSession, reinterpret_cast<TosArg>(&in)), 1);
  EXPECT_EQ(in.size, buf.size());
  EXPECT_EQ(R()->staticsOnly, 1u);
  EXPECT_EQ(R()->levelTracking, 1u);
  EXPECT_EQ(Session(), saved);

  // A wrong tag, block number or version, or a short buffer, restores nothing.
  for (uint32_t offset : {0u, 4u, 8u}) {
    std::vector<uint8_t> bad = saved;
    bad[offset] ^= 1;
    ASSERT_EQ(bench.Send(cmsmsg::kPutSession, reinterpret_cast<TosArg>(&none)), 1);
    const std::vector<uint8_t> reset = Session();
    ASSERT_NE(reset, saved);  // else a restore would not show
    FxSessionCursor c{bad.data(), static_cast<uint32_t>(bad.size()), 0};
    EXPECT_EQ(bench.Send(cmsmsg::kPutSession, reinterpret_cast<TosArg>(&c)), 0) << offset;
    EXPECT_EQ(Session(), reset);
  }
  FxSessionCursor shortBuf{buf.data(), static_cast<uint32_t>(buf.size() - 1), 0};
  EXPECT_EQ(bench.Send(cmsmsg::kPutSession, reinterpret_cast<TosArg>(&shortBuf)), 0);
}

TEST_F(Cms, LoadRefusesAZeroRateOrShift) {
  info.sampleFreq = 0;
  EXPECT_EQ(bench.Send(cmsmsg::kLoad, reinterpret_cast<TosArg>(&info)), 0);
  info.sampleFreq = 16000;
  info.frameShift = 4;  // rounds to 0 ms
  EXPECT_EQ(bench.Send(cmsmsg::kLoad, reinterpret_cast<TosArg>(&info)), 0);
  EXPECT_EQ(R()->frameShiftMs, 0u);
  info.frameShift = 160;
  ASSERT_EQ(bench.Send(cmsmsg::kLoad, reinterpret_cast<TosArg>(&info)), 1);
  EXPECT_EQ(R()->frameShiftMs, 10u);
  EXPECT_EQ(R()->pendingLen, 10);
  EXPECT_EQ(R()->updatePeriod, 10);
  // 20 ms frames scale the period and the weight by 12 / 20.
  info.frameShift = 320;
  ASSERT_EQ(bench.Send(cmsmsg::kLoad, reinterpret_cast<TosArg>(&info)), 1);
  EXPECT_EQ(R()->pendingLen, 5);
  EXPECT_EQ(R()->updatePeriod, 6);
  EXPECT_EQ(R()->adaptWeight, 600);
}

}  // namespace
