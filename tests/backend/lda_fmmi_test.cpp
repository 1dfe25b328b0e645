// LDA and FMMI through the block test bench. LDA against a 64-bit matrix
// product with the same shifts; FMMI's posterior weights against
// 32768 e^(-d/4096), its Gaussian selection on distances set by hand, its
// delay and flush, and its whole output against a floating-point model of
// the same transform; the loads each block refuses.
#include "frontend/backend/lda_fmmi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "support/block_bench.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

// Advances the caller's seed, so the order of calls fixes the data: an added or moved call changes
// all values drawn after it. The low eight bits are dropped because in a generator modulo 2^32
// they repeat after short periods.
uint32_t Next(uint32_t* seed) {
  *seed = *seed * 1664525u + 1013904223u;
  return *seed >> 8;
}

// Low byte first. For example, -2 is stored as 0xFE, 0xFF.
void PutI16(std::vector<uint8_t>* v, int16_t x) {
  v->push_back(static_cast<uint8_t>(x & 0xFF));
  v->push_back(static_cast<uint8_t>((static_cast<uint16_t>(x) >> 8) & 0xFF));
}

BlockBench::Setup Bench(BlockBench::ConstructFn construct, uint8_t number) {
  BlockBench::Setup s;
  s.construct = construct;
  s.number = number;
  return s;
}

struct LdaModel {
  std::vector<int16_t> a;
  std::vector<uint8_t> bytes;
  FxInfo info;
  LdaModel(uint16_t rows, uint16_t cols, uint16_t productShift, uint16_t outputShift, uint32_t seed) {
    for (uint32_t i = 0; i < uint32_t{rows} * cols; ++i) {
      int16_t v = static_cast<int16_t>(static_cast<int32_t>(Next(&seed) % 4001) - 2000);
      a.push_back(v);
      PutI16(&bytes, v);
    }
    info.ldaRows = rows;
    info.ldaCols = cols;
    info.ldaProductShift = productShift;
    info.ldaOutputShift = outputShift;
    info.ldaMatrix = bytes.data();
  }
  // The last column of each row is an offset, not a factor. The product sum is shifted before the
  // offset is added, the total is shifted again, and only then is it clamped to a byte; another
  // order would round differently.
  std::vector<uint8_t> Expected(const std::vector<uint8_t>& x) const {
    std::vector<uint8_t> y;
    const uint32_t n = info.ldaCols - 1u;
    for (uint32_t i = 0; i < info.ldaRows; ++i) {
      int64_t s = 0;
      for (uint32_t j = 0; j < n; ++j) s += int64_t{a[i * info.ldaCols + j]} * x[j];
      // Shifts are capped at 31, so a stored 32 acts as 31. At that size a small negative sum
      // still gives -1, not 0.
      s >>= std::min<uint32_t>(info.ldaProductShift, 31);
      int64_t t = (a[i * info.ldaCols + n] + s) >> std::min<uint32_t>(info.ldaOutputShift, 31);
      y.push_back(static_cast<uint8_t>(std::clamp<int64_t>(t, 0, 255)));
    }
    return y;
  }
};

TEST(Lda, MatchesTheIntegerProductWithItsShifts) {
  // The high byte is the product shift, the low byte the output shift: 0x0703 means 7 and 3. The
  // last two values put a 32 in each place in turn, to reach the cap.
  for (uint16_t shifts : {0x0703, 0x0A00, 0x2000, 0x0020}) {
    TestHeap heap;
    BlockBench bench(heap.Allocator(), Bench(ConstructLDAFix, 5));
    ASSERT_EQ(bench.InitResult(), 0);
    LdaModel model(24, 40, shifts >> 8, shifts & 0xFF, shifts);
    ASSERT_EQ(bench.Send(ldamsg::kLoad, reinterpret_cast<TosArg>(&model.info)), 1);
    EXPECT_EQ(bench.OutputQueue(0)->elementSize, 24);
    uint32_t seed = 99;
    std::vector<std::vector<uint8_t>> inputs;
    for (int f = 0; f < 6; ++f) {
      std::vector<uint8_t> x(39);
      // The first frame is all 255, the largest sums the matrix can be asked for; the others are
      // pseudo-random.
      for (auto& v : x) v = static_cast<uint8_t>(f == 0 ? 255 : Next(&seed));
      inputs.push_back(x);
      ASSERT_TRUE(bench.Write(0, x.data(), 39));
    }
    bench.Run();
    auto out = bench.Read(0);
    ASSERT_EQ(out.size(), inputs.size());
    for (size_t f = 0; f < out.size(); ++f) EXPECT_EQ(out[f], model.Expected(inputs[f])) << shifts << "/" << f;
  }
}

TEST(Lda, RefusesAMatrixOfTheWrongWidthAndIdlesWithoutOne) {
  TestHeap heap;
  BlockBench bench(heap.Allocator(), Bench(ConstructLDAFix, 5));
  ASSERT_EQ(bench.InitResult(), 0);
  LdaModel wide(24, 41, 0, 0, 1);
  EXPECT_EQ(bench.Send(ldamsg::kLoad, reinterpret_cast<TosArg>(&wide.info)), 0);
  // Loading a header without a matrix succeeds, yet the block must go on emitting nothing.
  FxInfo none;
  EXPECT_EQ(bench.Send(ldamsg::kLoad, reinterpret_cast<TosArg>(&none)), 1);
  // A row whose offset alone is 300 << shift saturates at 255.
  LdaModel model(2, 40, 0, 4, 5);
  model.bytes.assign(2 * 2 * 40, 0);
  // Entry 39 is the offset of row 0. 300 << 4 is 4800, or 0x12C0, stored as 0xC0, 0x12; shifted
  // back by 4 it gives 300 and clamps to 255. Row 1 is all zero and gives 0.
  model.bytes[2 * 39] = (300 << 4) & 0xFF;
  model.bytes[2 * 39 + 1] = (300 << 4) >> 8;
  model.info.ldaMatrix = model.bytes.data();
  std::vector<uint8_t> zero(39, 0);
  ASSERT_TRUE(bench.Write(0, zero.data(), 39));
  bench.Run();
  EXPECT_TRUE(bench.Read(0).empty());
  ASSERT_EQ(bench.Send(ldamsg::kLoad, reinterpret_cast<TosArg>(&model.info)), 1);
  ASSERT_TRUE(bench.Write(0, zero.data(), 39));
  bench.Run();
  auto out = bench.Read(0);
  // Exactly one output: the frame written before the load must not turn up now.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (std::vector<uint8_t>{255, 0}));
  ASSERT_EQ(bench.Send(ldamsg::kUnload), 1);
  ASSERT_TRUE(bench.Write(0, zero.data(), 39));
  bench.Run();
  EXPECT_TRUE(bench.Read(0).empty());
}

TEST(FmmiWeight, FollowsTheExponentialAcrossTheBeam) {
  // 9431 is half of the beam width 18862, where the weight has fallen to about a tenth: 32768
  // e^(-2.3025) is roughly 3277. Larger arguments do not arise from Gaussians kept by the
  // selection.
  for (int64_t d = 0; d <= 9431; d += 7) {
    double want = 32768.0 * std::exp(-static_cast<double>(d) / 4096.0);
    EXPECT_NEAR(FmmiWeight(d), want, 2.0 + want * 1e-3) << d;
  }
  EXPECT_EQ(FmmiWeight(0), 32768);
  // Just past 10 * 4096 the exact value would still be about 1.5, so the 0 comes from a cutoff and
  // not from rounding.
  EXPECT_EQ(FmmiWeight(40961), 0);
}

// A small FMMI model: N = 7 (so an index row of N + 1 two-bit values fills
// two bytes), with arrays filled from a seed.
struct FmmiModel {
  // Dimension, Gaussians, inner rows per dimension, span of the ring and levels per dimension, in
  // that order, as the assignments to fmmi show.
  uint16_t n, m = 5, k = 2, l = 4, p = 4;
  // Both are byte counts rounded up from two-bit indexes. For N = 7 a row is 2 bytes and a block
  // 28, exactly 14 rows. For N = 6 a row is 2 bytes but a block only 21, while its 12 rows take
  // 24, so neighbouring Gaussians share 3 bytes.
  uint32_t row, block;
  std::vector<uint8_t> means, precs, scales, consts, levels, indexes, spread, lda;
  FmmiInfo fmmi;
  FxInfo info;
  // fmmi points into the vectors and info points at fmmi, so the struct must stay where it was
  // built; the tests pass it by reference.
  explicit FmmiModel(uint32_t seed, bool zeroPrecisions = false, uint16_t dim = 7)
      : n(dim), row((2u * (dim + 1) + 7) / 8), block((2u * dim * 2 * (dim + 1) + 7) / 8) {
    for (uint32_t i = 0; i < uint32_t{m} * n; ++i) {
      // Means lie in 100 to 155 and the frames from Frames() in 110 to 149, so they overlap.
      means.push_back(static_cast<uint8_t>(100 + Next(&seed) % 56));
      precs.push_back(zeroPrecisions ? 0 : static_cast<uint8_t>(1 + Next(&seed) % 3));
      PutI16(&scales, static_cast<int16_t>(2000 + Next(&seed) % 2000));
    }
    for (uint32_t g = 0; g < m; ++g) {
      uint32_t c = 1000 + 500 * g;
      for (int b = 0; b < 4; ++b) consts.push_back(static_cast<uint8_t>(c >> (8 * b)));
    }
    for (uint32_t i = 0; i < uint32_t{n} * p; ++i) PutI16(&levels, static_cast<int16_t>(static_cast<int32_t>(Next(&seed) % 2001) - 1000));
    // Exactly as far as the last Gaussian's last row reaches.
    const uint32_t reach = (m - 1u) * block + uint32_t{n} * k * row;
    for (uint32_t i = 0; i < reach; ++i) indexes.push_back(static_cast<uint8_t>(Next(&seed)));
    for (uint32_t i = 0; i < uint32_t{l} * n * k; ++i) PutI16(&spread, static_cast<int16_t>(static_cast<int32_t>(Next(&seed) % 2001) - 1000));
    lda.assign(2 * n * 40, 0);
    fmmi.fmmiDim = n;
    fmmi.fmmiGaussians = m;
    fmmi.fmmiInner = k;
    fmmi.fmmiSpan = l;
    fmmi.fmmiLevels = p;
    fmmi.fmmiIndexBits = 2;
    fmmi.gaussMeans = means.data();
    fmmi.gaussPrecisions = precs.data();
    fmmi.gaussScales = scales.data();
    fmmi.gaussConsts = consts.data();
    fmmi.levelValues = levels.data();
    fmmi.levelIndexes = indexes.data();
    fmmi.spreadMatrix = spread.data();
    // Model() does not read these scale words: its divisors are written out as constants. A change
    // here would therefore not alter the expected output, and the load refuses at least a
    // different scaleLevels.
    fmmi.scaleMeans = 0;
    fmmi.scalePrecisions = 10;
    fmmi.scaleScales = 10;
    fmmi.scaleConsts = 12;
    fmmi.scaleLevels = 9;
    fmmi.scaleSpread = 12;
    fmmi.countMeans = fmmi.countPrecisions = fmmi.countScales = uint32_t{m} * n;
    fmmi.countConsts = m;
    fmmi.countLevels = uint32_t{n} * p;
    fmmi.countIndexes = static_cast<uint32_t>(indexes.size());
    fmmi.countSpread = uint32_t{l} * n * k;
    info.ldaRows = n;
    info.ldaCols = 40;
    info.ldaMatrix = lda.data();
    info.fmmi = &fmmi;
  }
  int16_t I16(const std::vector<uint8_t>& v, size_t i) const {
    return static_cast<int16_t>(v[2 * i] | (v[2 * i + 1] << 8));
  }
  // The top byte is widened before its shift, since a byte of 128 or more shifted by 24 would
  // overflow a signed int.
  uint32_t Const(uint32_t g) const {
    return consts[4 * g] | (consts[4 * g + 1] << 8) | (consts[4 * g + 2] << 16) | (uint32_t{consts[4 * g + 3]} << 24);
  }

  // The transform in floating point: posteriors from the exponential, no
  // intermediate rounding, the same ring of L slots.
  std::vector<std::vector<double>> Model(const std::vector<std::vector<uint8_t>>& frames) const {
    std::vector<std::vector<double>> ring(l, std::vector<double>(n, 0.0));
    std::vector<bool> has(l, false);
    std::vector<std::vector<double>> out;
    uint32_t pos = 0;
    std::vector<double> h(n * k, 0.0);
    // Clearing comes before the step, so the slot just left is empty when the ring comes round to
    // it again. Any output must be taken from it first.
    auto clearAdvance = [&] {
      std::fill(ring[pos].begin(), ring[pos].end(), 0.0);
      has[pos] = false;
      pos = (pos + 1) % l;
    };
    // Adds the current h to all L slots, starting at pos, each with its own part of the spread
    // matrix. Calling it again without recomputing h repeats the last frame's correction, which
    // start and flush both rely on.
    auto spreadH = [&] {
      for (uint32_t r = 0; r < l; ++r)
        for (uint32_t i = 0; i < n; ++i) {
          double a = 0;
          for (uint32_t kk = 0; kk < k; ++kk) a += I16(spread, (r * n + i) * k + kk) * h[i * k + kk] / 256.0;
          ring[(pos + r) % l][i] += a / 16.0;
        }
    };
    // Slots that never received an input frame are skipped. Dividing by 262144 undoes the 256 and
    // 1024 applied to the input, so without any correction a frame comes out as it went in.
    auto emit = [&] {
      if (!has[pos]) return;
      std::vector<double> y(n);
      for (uint32_t i = 0; i < n; ++i) y[i] = ring[pos][i] / 262144.0;
      out.push_back(y);
    };
    for (size_t t = 0; t < frames.size(); ++t) {
      std::vector<double> X(n);
      for (uint32_t i = 0; i < n; ++i) X[i] = 256.0 * frames[t][i];
      if (t > 0) clearAdvance();
      std::vector<double> dist(m);
      double best = 1e300;
      for (uint32_t g = 0; g < m; ++g) {
        double d = Const(g);
        for (uint32_t i = 0; i < n; ++i) {
          double diff = X[i] - 256.0 * means[g * n + i];
          // A difference of one input step is 256 here, so it adds 256 * 256 / 256 / 64 = 4 times
          // the precision. A difference of 10 with precision 2 adds 800.
          d += precs[g * n + i] * diff * diff / 256.0 / 64.0;
        }
        dist[g] = d;
        best = std::min(best, d);
      }
      std::vector<double> w(m, 0.0);
      double sum = 0;
      // Distances up to 18862 above the best are kept, the limit included. They are halved for the
      // exponential, so the weakest one kept weighs about a tenth of the best.
      for (uint32_t g = 0; g < m; ++g)
        if (dist[g] <= best + 18862) sum += w[g] = std::exp(-(dist[g] - best) / 2.0 / 4096.0);
      std::fill(h.begin(), h.end(), 0.0);
      for (uint32_t g = 0; g < m; ++g) {
        if (w[g] == 0) continue;
        double gamma = 32768.0 * w[g] / sum;
        std::vector<double> e(n + 1);
        for (uint32_t j = 0; j < n; ++j)
          e[j] = gamma * (I16(scales, g * n + j) & 0xFFFF) * (X[j] - 256.0 * means[g * n + j]) / 4096.0 / 2048.0;
        // The extra entry depends on the posterior alone and not on the frame: a bias, which is
        // why each index row has N + 1 columns.
        e[n] = gamma * 320.0 / 2048.0;
        for (uint32_t i = 0; i < n; ++i)
          for (uint32_t kk = 0; kk < k; ++kk) {
            // Gaussians are block bytes apart, rows row bytes apart. With N = 6, row 11 of
            // Gaussian 0 starts at byte 22, already inside the block of Gaussian 1.
            const uint8_t* r = indexes.data() + g * block + (i * k + kk) * row;
            double acc = 0;
            for (uint32_t j = 0; j <= n; ++j) {
              // Four indexes to a byte, lowest bits first: j = 5 is bits 2 and 3 of byte 1. The
              // index picks one of the P levels of output dimension i.
              uint32_t c = (r[j / 4] >> ((j % 4) * 2)) & 3;
              acc += e[j] * I16(levels, i * p + c);
            }
            h[i * k + kk] += acc / 2.0;
          }
      }
      spreadH();
      // The first frame's correction is spread again at each step up to L / 2, as if that frame
      // had also come before the start. With L = 4 pos goes 0, 1, 2.
      if (t == 0)
        while (pos < l / 2u) {
          clearAdvance();
          spreadH();
        }
      // The frame is added L / 2 slots ahead, where corrections from later frames can still reach
      // it. With L = 4 frame 0 lands in slot 0 while pos is 2, and pos gets back there at the
      // third frame.
      uint32_t o = (pos + l / 2) % l;
      for (uint32_t i = 0; i < n; ++i) ring[o][i] += X[i] * 1024.0;
      has[o] = true;
      emit();
    }
    // The flush repeats the last correction while frames wait in the ring. The inner loop steps
    // over empty slots: after a single input pos is 2 and the frame in slot 0, so slot 3 is passed
    // before anything is emitted.
    for (;;) {
      bool any = std::find(has.begin(), has.end(), true) != has.end();
      if (!any) break;
      do {
        clearAdvance();
        spreadH();
      } while (std::find(has.begin(), has.end(), true) != has.end() && !has[pos]);
      emit();
    }
    return out;
  }
};

class Fmmi : public ::testing::Test {
 protected:
  Fmmi() : bench(heap.Allocator(), Bench(ConstructFMMIFix, 6)) {}
  void SetUp() override { ASSERT_EQ(bench.InitResult(), 0); }
  // In the architecture the LDA block sizes the queue FMMI reads.
  int Load(FmmiModel& model) {
    qQueueReDimension(bench.InputQueue(0), model.n);
    return bench.Send(fmmimsg::kLoad, reinterpret_cast<TosArg>(&model.info));
  }
  FmmiRecord* Rec() { return reinterpret_cast<FmmiRecord*>(bench.Block()); }
  std::vector<std::vector<uint8_t>> Frames(uint32_t count, uint32_t seed, uint32_t dim = 7) {
    std::vector<std::vector<uint8_t>> x(count, std::vector<uint8_t>(dim));
    for (auto& f : x)
      for (auto& v : f) v = static_cast<uint8_t>(110 + Next(&seed) % 40);
    return x;
  }
  TestHeap heap;
  BlockBench bench;
};

// N = 7 fills whole index bytes per row; with N = 6 each row ends inside a
// byte and a Gaussian's last rows reach into the next one's block.
TEST_F(Fmmi, OutputFollowsTheFloatingPointModel) {
 for (uint16_t dim : {uint16_t{7}, uint16_t{6}}) {
  SCOPED_TRACE(dim);
  FmmiModel model(7, false, dim);
  ASSERT_EQ(Load(model), 1);
  ASSERT_EQ(bench.Send(fmmimsg::kNewUtterance), 1);
  auto x = Frames(12, 3, dim);
  std::vector<std::vector<uint8_t>> got;
  for (size_t t = 0; t < x.size(); ++t) {
    ASSERT_TRUE(bench.Write(0, x[t].data(), dim));
    bench.RunOnce();
    auto out = bench.Read(0);
    // With L = 4 the first output comes with the third input.
    EXPECT_EQ(out.size(), t >= 2 ? 1u : 0u) << t;
    got.insert(got.end(), out.begin(), out.end());
  }
  ASSERT_EQ(bench.Send(fmmimsg::kFlush), 1);
  for (int i = 0; i < 4; ++i) {
    bench.RunOnce();
    auto out = bench.Read(0);
    // Two frames are still waiting after the last input, L / 2 of them, and the flush releases one
    // per run. The two further runs must stay silent.
    EXPECT_EQ(out.size(), i < 2 ? 1u : 0u) << i;
    got.insert(got.end(), out.begin(), out.end());
  }
  auto want = model.Model(x);
  ASSERT_EQ(got.size(), x.size());
  ASSERT_EQ(want.size(), x.size());
  double largestCorrection = 0;
  for (size_t t = 0; t < got.size(); ++t)
    for (uint32_t i = 0; i < dim; ++i) {
      // The block works in rounded integers and emits bytes, so the model is clamped to the same
      // range and one step of difference is allowed.
      EXPECT_NEAR(got[t][i], std::clamp(want[t][i], 0.0, 255.0), 1.0) << t << "/" << i;
      largestCorrection = std::max(largestCorrection, std::fabs(want[t][i] - x[t][i]));
    }
  // The model's data moves the features by more than the tolerance.
  EXPECT_GT(largestCorrection, 3.0);
 }
}

TEST_F(Fmmi, SelectionKeepsTheBeamAroundTheBest) {
  // With zero precisions each distance is its Gaussian's constant.
  FmmiModel model(7, true);
  // The second and third lie on either side of the limit measured from 50000. The last, being
  // smaller, moves the limit to 40000 + 18862 = 58862 and puts both out of reach, so the beam must
  // be taken from the final best.
  const uint32_t consts[5] = {50000, 50000 + 18862, 50000 + 18863, 50000, 40000};
  for (uint32_t g = 0; g < 5; ++g)
    for (int b = 0; b < 4; ++b) model.consts[4 * g + b] = static_cast<uint8_t>(consts[g] >> (8 * b));
  ASSERT_EQ(Load(model), 1);
  ASSERT_EQ(bench.Send(fmmimsg::kNewUtterance), 1);
  auto x = Frames(1, 1);
  ASSERT_TRUE(bench.Write(0, x[0].data(), 7));
  bench.RunOnce();
  std::vector<uint32_t> kept;
  for (uint32_t e = 0; e < Rec()->heapSize; ++e) kept.push_back(Rec()->heap[e].gaussian);
  // The heap's order is no part of what is tested, so the indexes are sorted first.
  std::sort(kept.begin(), kept.end());
  // 40000 is best: 50000 is within 18862 of it, 68862 and 68863 are not.
  EXPECT_EQ(kept, (std::vector<uint32_t>{0, 3, 4}));
  EXPECT_EQ(FmmiWeight(0), 32768);
  // Two at equal distance share the posterior evenly.
  EXPECT_EQ((int64_t{FmmiWeight(0)} << 15) / (2 * FmmiWeight(0)), 16384);
}

TEST_F(Fmmi, RefusedLoadsLeaveTheBlockOffAndNothingWaitsForIt) {
  struct Case {
    const char* what;
    void (*spoil)(FmmiModel&);
  };
  const Case cases[] = {
      {"scale word", [](FmmiModel& m) { m.fmmi.scaleLevels = 8; }},
      {"lda rows", [](FmmiModel& m) { m.info.ldaRows = 8; }},
      {"levels", [](FmmiModel& m) { m.fmmi.fmmiLevels = 3; }},
      {"index bits", [](FmmiModel& m) { m.fmmi.fmmiIndexBits = 1; }},
      {"short index array", [](FmmiModel& m) { m.fmmi.countIndexes -= 1; }},
      {"span beyond the mask", [](FmmiModel& m) { m.fmmi.fmmiSpan = 33; }},
  };
  for (const Case& c : cases) {
    // A fresh model for each case, with one field spoiled, so a refusal can only come from that
    // field.
    FmmiModel model(7);
    c.spoil(model);
    EXPECT_EQ(Load(model), 0) << c.what;
    EXPECT_EQ(Rec()->loaded, 0u) << c.what;
    // The block's reader must be off as well, or the queue would hold frames for a block that
    // never takes them.
    EXPECT_EQ(qReaderState(bench.InputQueue(0), 0), TosReaderState::kDisabled) << c.what;
  }
  // Frames written anyway are ignored without touching absent memory.
  std::vector<uint8_t> f(bench.InputQueue(0)->elementSize, 1);
  bench.Write(0, f.data(), f.size());
  bench.Run();
  EXPECT_TRUE(bench.Read(0).empty());
  // A model without FMMI data simply leaves the block off.
  FmmiModel plain(7);
  plain.info.fmmi = nullptr;
  EXPECT_EQ(bench.Send(fmmimsg::kLoad, reinterpret_cast<TosArg>(&plain.info)), 1);
}

TEST(FmmiMemory, AFailedAllocationRefusesTheLoad) {
  TestHeap heap;
  BlockBench bench(heap.Allocator(), Bench(ConstructFMMIFix, 6));
  ASSERT_EQ(bench.InitResult(), 0);
  FmmiModel model(7);
  heap.FailAt(1);
  EXPECT_EQ(bench.Send(fmmimsg::kLoad, reinterpret_cast<TosArg>(&model.info)), 0);
  // A refused model also returns 0; the fatal flag shows that memory was the cause.
  EXPECT_EQ(bench.Arch().fatal, 1);
}

}  // namespace
