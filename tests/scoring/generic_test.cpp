// The generic scorer over a scriptable distance-computation library: the
// synchronous and one-frame-lag protocols, the score matrix of later passes,
// the stored error, the work-buffer retry and the data file's name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "acmod/dist_calc.h"
#include "acmod/dist_generic.h"

using namespace orvex;

namespace {

// Records every call; the costs of frame f for pass p are 100 x p + f + id,
// delivered over `rounds` FillScores calls (the lower ids first).
struct FakeLibrary : IDistanceComputation {
  // Call log in order, one text per call, such as "compute 1 2" for pass 1, frame 2.
  std::vector<std::string> calls;
  std::string fileName;
  uint32_t cacheEntries = 0, workSize = 0, rounds = 2;
  int32_t createResult = 0, fillResult = 0;
  bool smallWorkTooSmall = false;
  uint32_t pass = 0, frame = 0, delivered = 0;
  const uint16_t* factors = nullptr;
  int handle = 0;

  // Pass, frame and id all show in the value, so a stale or misplaced cost is noticed: pass 1,
  // frame 1, id 3 gives 104, pass 2, frame 2, id 3 gives 205.
  static int16_t Cost(uint32_t pass, uint32_t frame, uint32_t id) { return static_cast<int16_t>(100 * pass + frame + id); }
  int32_t Create(const char* name, uint32_t, uint32_t entries, uint32_t, void*, uint32_t size, void** h) override {
    calls.push_back("create " + std::to_string(size));
    fileName = name;
    cacheEntries = entries;
    workSize = size;
    *h = &handle;
    // Fails only for the small buffer, so a second attempt with the large one succeeds.
    if (smallWorkTooSmall && size < kDistGenericWorkLarge) return -1;
    return createResult;
  }
  int32_t SetFeatureMatrix(void*, const uint16_t* f) override {
    calls.push_back(f != nullptr ? "matrix" : "matrix none");
    factors = f;
    return 0;
  }
  int32_t SetFeature(void*, uint32_t p, uint32_t f, const uint8_t*) override {
    calls.push_back("feature " + std::to_string(p) + " " + std::to_string(f));
    return 0;
  }
  int32_t ComputeScores(void*, uint32_t p, uint32_t f, uint32_t, uint32_t) override {
    calls.push_back("compute " + std::to_string(p) + " " + std::to_string(f));
    pass = p;
    frame = f;
    // Restarts delivery, so the next FillScores begins at id 0 again.
    delivered = 0;
    return 0;
  }
  int32_t FillScores(void*, int16_t* cache, uint32_t* pending) override {
    calls.push_back("fill");
    // A scripted failure returns before any cost or the pending flag is written.
    if (fillResult != 0) return fillResult;
    // Rounded up, so that `rounds` calls are enough for an odd count: 13 entries in 2 rounds
    // arrive as 7 and then 6.
    uint32_t per = (cacheEntries + rounds - 1) / rounds;
    for (uint32_t i = 0; i < per && delivered < cacheEntries; ++i, ++delivered)
      cache[delivered] = Cost(pass, frame, delivered);
    *pending = delivered < cacheEntries ? 1 : 0;
    return 0;
  }
  int32_t Close(void*) override {
    calls.push_back("close");
    return 0;
  }
  // Counts exact matches, so "matrix" does not include "matrix none".
  size_t Count(const std::string& c) const { return static_cast<size_t>(std::count(calls.begin(), calls.end(), c)); }
};

// The first parameter switches the model to the generic scorer. A nonzero rows adds a second one
// that sizes the score matrix; kind 1 makes the inner scorer diagonal.
TinyAcModBuilder Generic(uint32_t rows = 0, uint16_t kind = 0) {
  TinyAcModBuilder b;
  b.flags = kind;
  b.diagonal = kind == 1;
  b.params = {{0x6c55b6c4u, 1, 1}};
  if (rows != 0) b.params.push_back({0x58578C88u, 0, rows});
  return b;
}

struct GenericFixture {
  explicit GenericFixture(const TinyAcModBuilder& b) : m(b) {
    // The library must be registered before SetAcMod, which creates the generic scorer and looks
    // for it.
    DistanceComputation_Register(&lib);
    OOCAllocator& a = m.heap.Allocator();
    EXPECT_FALSE(DistCalc::Create(a, a, 0, &calc));
    err = calc->SetAcMod(m.model);
    // After a refused model rec stays zeroed, so a test must check err before it calls Init or
    // Cache.
    if (!err) {
      EXPECT_FALSE(calc->FillInDistCalcFunc(&rec, nullptr));
    }
  }
  // The calculator is deleted while the library is still registered and the model's heap still
  // exists, because closing the scorer calls back into the library.
  ~GenericFixture() {
    EXPECT_FALSE(OOC_PlacementDeleteObject(m.heap.Allocator(), calc));
    DistanceComputation_Register(nullptr);
  }
  // Valid only for models made by Generic, whose algorithm object is a DistAlgoGeneric.
  DistAlgoGeneric* Gen() const { return static_cast<DistAlgoGeneric*>(rec.distObject); }
  int16_t* Cache() { return rec.GetpCachedDistances(rec.distObject); }
  Error Init(uint32_t frame, bool lag, bool features = true, uint32_t* ready = nullptr) {
    return rec.InitCalculateDistances(rec.distObject, Cache(), features ? f.data() : nullptr, 1, 0, frame, lag ? 1 : 0,
                                      ready);
  }
  FakeLibrary lib;
  LoadedAcMod m;
  DistCalc* calc = nullptr;
  DistCalcFunc rec{};
  Error err;
  std::vector<uint8_t> f = std::vector<uint8_t>(24, 50);
};

}  // namespace

TEST(GenericScorer, SynchronousFramesTakeTheLibraryCosts) {
  GenericFixture g(Generic());
  ASSERT_FALSE(g.err) << LastText();
  EXPECT_EQ(g.lib.fileName, "tiny-model-1.dat");
  EXPECT_EQ(g.lib.workSize, kDistGenericWorkSmall);
  EXPECT_EQ(g.rec.optimisationLevel, 0);
  for (uint32_t frame = 0; frame < 3; ++frame) {
    uint32_t ready = 0;
    ASSERT_FALSE(g.Init(frame, false, true, &ready));
    EXPECT_EQ(ready, 1u);
    for (uint32_t id = 0; id < g.lib.cacheEntries; ++id) EXPECT_EQ(g.Cache()[id], FakeLibrary::Cost(1, frame, id));
  }
  EXPECT_EQ(g.lib.Count("matrix"), 1u);  // the profile's factors, at frame 0 only
  EXPECT_EQ(g.lib.Count("compute 1 2"), 1u);
  // Three frames with two fills each make 6.
  EXPECT_EQ(g.lib.Count("fill"), 6u);  // two rounds a frame
  // The speaker-adaptation entries are the inner scorer's, never stale.
  uint32_t count = 0;
  EXPECT_NE(g.rec.BorrowSpaScalingFactors(g.rec.distObject, &count), nullptr);
  // 2 adaptation classes x 24 features.
  EXPECT_EQ(count, 48u);
}

TEST(GenericScorer, LagModeDeliversThePreviousFrame) {
  GenericFixture g(Generic());
  ASSERT_FALSE(g.err) << LastText();
  uint32_t ready = 9;
  // In lag mode a call starts its own frame and hands out the one before; frame 0 has no
  // predecessor.
  ASSERT_FALSE(g.Init(0, true, true, &ready));
  EXPECT_EQ(ready, 0u);  // the first frame of an utterance is not ready
  ASSERT_FALSE(g.Init(1, true, true, &ready));
  EXPECT_EQ(ready, 1u);
  EXPECT_EQ(g.Cache()[5], FakeLibrary::Cost(1, 0, 5));
  // The frame id names the frame whose costs are in the cache, not the one just passed in.
  EXPECT_EQ(g.rec.GetCurrentFrameID(g.rec.distObject), 0u);
  // A final call without features delivers the last frame.
  ASSERT_FALSE(g.Init(2, true, false, &ready));
  EXPECT_EQ(ready, 1u);
  EXPECT_EQ(g.Cache()[5], FakeLibrary::Cost(1, 1, 5));
  // Without features nothing is submitted for frame 2; the call only collects frame 1.
  EXPECT_EQ(g.lib.Count("feature 1 2"), 0u);
}

TEST(GenericScorer, ScoreMatrixServesLaterPasses) {
  GenericFixture g(Generic(2));
  ASSERT_FALSE(g.err) << LastText();
  EXPECT_EQ(g.Gen()->MatrixRows(), 2u);
  // Two rows hold frames 0 and 1, so the third frame runs past the matrix.
  for (uint32_t frame = 0; frame < 3; ++frame) ASSERT_FALSE(g.Init(frame, false));
  uint32_t ready = 0;
  auto second = [&](uint32_t frame) {
    return g.rec.InitCalculateDistancesSecondPass(g.rec.distObject, g.Cache(), g.f.data(), 1, 0, frame, 0, &ready);
  };
  ASSERT_FALSE(second(1));
  EXPECT_EQ(g.Cache()[3], FakeLibrary::Cost(1, 1, 3));  // the first pass's row
  // Served from the stored row, the library is not asked again.
  EXPECT_EQ(g.lib.Count("compute 2 1"), 0u);
  ASSERT_FALSE(second(2));  // beyond the matrix: the library's pass 2
  EXPECT_EQ(g.Cache()[3], FakeLibrary::Cost(2, 2, 3));
  EXPECT_EQ(g.lib.Count("compute 2 2"), 1u);
}

TEST(GenericScorer, LibraryFailuresStick) {
  GenericFixture g(Generic());
  ASSERT_FALSE(g.err) << LastText();
  g.lib.fillResult = 3;
  Error e = g.Init(0, false);
  EXPECT_EQ(e.Kind(), err_GenerateErrorInternal().Kind());
  g.lib.fillResult = 0;
  // The stored error comes back although the library works again, and no computation is started
  // for frame 1.
  EXPECT_EQ(g.Init(1, false), e);
  EXPECT_EQ(g.lib.Count("compute 1 1"), 0u);
}

TEST(GenericScorer, CreationRetryAndRefusal) {
  {
    FakeLibrary lib;
    lib.smallWorkTooSmall = true;
    DistanceComputation_Register(&lib);
    LoadedAcMod m(Generic(0, 1));
    OOCAllocator& a = m.heap.Allocator();
    DistAlgoGeneric* gen = nullptr;
    ASSERT_FALSE(DistAlgoGeneric::Create(a, a, m.model, &gen)) << LastText();
    EXPECT_EQ(lib.workSize, kDistGenericWorkLarge);
    // Both creation attempts are logged; this is the one with the large work buffer.
    EXPECT_EQ(lib.Count("create 10000"), 1u);
    // Flags 0x8001: a diagonal inner scorer.
    DistAlgoDiagonal* diag = nullptr;
    ASSERT_FALSE(DistAlgoDiagonal::Create(a, a, m.model, &diag));
    DistCalcFunc r1{}, r2{};
    ASSERT_FALSE(diag->FillInDistCalcFunc(&r1, nullptr));
    ASSERT_FALSE(gen->Inner()->FillInDistCalcFunc(&r2, nullptr));
    // Equal routine pointers show that both objects score with the same diagonal code.
    EXPECT_EQ(r1.CalculateDistance, r2.CalculateDistance);
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, diag));
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, gen));
    // Only the successful creation is closed, not the refused first attempt.
    EXPECT_EQ(lib.Count("close"), 1u);
    DistanceComputation_Register(nullptr);
  }
  FakeLibrary lib;
  lib.createResult = 5;
  DistanceComputation_Register(&lib);
  LoadedAcMod m(Generic());
  OOCAllocator& a = m.heap.Allocator();
  DistAlgoGeneric* gen = nullptr;
  EXPECT_TRUE(DistAlgoGeneric::Create(a, a, m.model, &gen));
  EXPECT_EQ(LastText(), "Cannot create distance computation for tiny-model-1.dat");
  DistanceComputation_Register(nullptr);
  // Without a library generic models are refused.
  EXPECT_TRUE(DistAlgoGeneric::Create(a, a, m.model, &gen));
}

// The model's stored signature names the data file; the stored bytes need
// no terminating zero, and a name too long for the library is refused.
TEST(GenericScorer, DataFileNamedAfterTheSignature) {
  // With ".dat" added, 123 characters give a name of 127, which passes, and 124 give 128, which
  // does not.
  struct Case {
    std::string signature;
    bool ok;
  } cases[] = {{"sig", true}, {std::string(123, 'x'), true}, {std::string(124, 'x'), false}};
  for (const Case& c : cases) {
    TinyAcModBuilder b = Generic();
    // Replaces the signature section with the bare characters, without a terminating zero.
    b.replace[0x541180c8u] = std::vector<uint8_t>(c.signature.begin(), c.signature.end());
    GenericFixture g(b);
    EXPECT_EQ(!g.err, c.ok) << c.signature.size();
    if (c.ok) {
      EXPECT_EQ(g.lib.fileName, c.signature + ".dat");
    }
  }
}
