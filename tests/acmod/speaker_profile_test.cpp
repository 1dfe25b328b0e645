#include <gtest/gtest.h>

#include <vector>

#include "acmod/speaker_profile.h"
#include "acmod_test_util.h"
#include "interfaces/iresult.h"
#include "support/block_bytes.h"

namespace orvex {

namespace {

// A tag result with one hypothesis.
class FakeTagResult : public ITagResult {
 public:
  std::vector<TagEntry> tags;
  std::vector<int32_t> garbage = std::vector<int32_t>(400, 0);
  int returned = 0;
  Error GetNbrHypotheses(uint32_t* count) override {
    *count = tags.empty() ? 0 : 1;
    return kOk;
  }
  Error FetchHypothesis(uint32_t, const TagEntry** t, uint32_t* count) override {
    *t = tags.data();
    *count = static_cast<uint32_t>(tags.size());
    return kOk;
  }
  Error ReturnHypothesis(const TagEntry*) override {
    ++returned;
    return kOk;
  }
  const int32_t* BorrowSingleWordGarbage() override { return garbage.data(); }
  IResult* CastToIResult() override { return nullptr; }
};

constexpr uint32_t kD = 24;

// Frames 0..n-1, each x[d] = mean(state index 1, Gaussian 1, d) + 2 and a flag byte.
std::vector<uint8_t> Frames(uint32_t n) {
  std::vector<uint8_t> f;
  for (uint32_t t = 0; t < n; ++t) {
    for (uint32_t d = 0; d < kD; ++d) f.push_back(static_cast<uint8_t>(TinyAcModBuilder::Mean(1, 1, d) + 2));
    f.push_back(0x80);
  }
  return f;
}

SpeakerProfile* Profile(AcMod* m) { return static_cast<SpeakerProfile*>(m->BorrowSpeakerProfile()); }

// Reference-score advantages per frame of the word over its reference: with
// the model's scale shift 2, a word of n frames whose reference scores grow
// by 100 + a x (n - 1) gets d = -64 a, so these give the confidences
// 6537 (accumulated), 4076 (tested only) and 3768 (not used).
constexpr int32_t kGood = 5, kTestOnly = -3, kPoor = -4;

// One utterance: a state tag of tied state `state` over frames 0..n-1 inside
// one word of score 100, whose reference scores give it the advantage a.
Error Adapt(AcMod* m, uint32_t state, uint32_t n, int32_t a, uint32_t test = 0) {
  FakeTagResult r;
  r.tags = {{1, 0, 0, 0}, {3, n - 1, 50, state}, {1, n - 1, 100, 0}};
  r.garbage[n - 1] = 100 + a * static_cast<int32_t>(n - 1);
  std::vector<uint8_t> frames = Frames(n);
  SpeakerFrames sf{n, 0, frames.data()};
  Error e = Profile(m)->Update(&r, &sf, test);
  EXPECT_EQ(r.returned, 1);
  return e;
}

TEST(SpeakerProfileTest, UpdateAccumulatesAndDerivesFactors) {
  LoadedAcMod m;
  SpeakerProfile* p = Profile(m.model);
  ASSERT_NE(p, nullptr);
  const uint32_t N = p->Classes();
  ASSERT_EQ(N, 2u);
  // 150 frames are not enough to change a factor.
  ASSERT_FALSE(Adapt(m.model, 3, 150, kGood));
  EXPECT_EQ(p->AccFrames()[0], 150u);
  EXPECT_EQ(p->AccFrames()[1], 150u);
  EXPECT_EQ(p->BorrowScalingFactors()[0], 0x4000u);
  ASSERT_FALSE(Adapt(m.model, 3, 50, kGood));
  EXPECT_EQ(p->AccFrames()[0], 200u);
  EXPECT_EQ(m->GetAccumSpeakerProfileAdaptTime(), 2000u);
  for (uint32_t d = 0; d < kD; ++d) {
    uint64_t mean = TinyAcModBuilder::Mean(1, 1, d), x = mean + 2;
    uint64_t a = 200 * mean * mean, b = 200 * x * mean;
    EXPECT_EQ(p->AccMeanSq()[d], a) << d;
    EXPECT_EQ(p->AccCross()[d], b) << d;
    while (a > 0x20000) a /= 2, b /= 2;
    uint64_t q = (a << 14) / b;
    q = q < 0x2000 ? 0x2000 : q > 0x8000 ? 0x8000 : q;
    uint32_t want = static_cast<uint32_t>(((q + 0x6000) * 2) / 5);
    EXPECT_EQ(p->BorrowScalingFactors()[d], want) << d;           // class 0, its own row
    EXPECT_EQ(p->BorrowScalingFactors()[kD + d], want) << d;      // class 1: too few frames, the global row
    EXPECT_EQ(p->BorrowScalingFactors()[N * kD + d], 0x4000u);    // the global row itself is not changed
  }
  EXPECT_NE(p->BorrowScalingFactors()[0], 0x4000u);
}

// A stored profile of the tiny model (N = 2 classes, row 2 the sum over
// both), to start an update from chosen sums.
struct StoredProfile {
  std::vector<uint32_t> meanSq = std::vector<uint32_t>(3 * kD, 0);
  std::vector<uint32_t> cross = std::vector<uint32_t>(3 * kD, 0);
  std::vector<uint32_t> factors = std::vector<uint32_t>(3 * kD, 0x4000);
  std::vector<uint32_t> frames = {0, 0, 0};

  static std::vector<uint8_t> Le(const std::vector<uint32_t>& v) {
    std::vector<uint8_t> b;
    for (uint32_t x : v)
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return b;
  }
  // Puts the profile into the model; the model's profile object is replaced.
  Error Set(LoadedAcMod& m) const {
    std::vector<uint8_t> bytes = BlockBytes(m.heap.Allocator(), [&](BinBlockStreamWriter& w) {
      EXPECT_FALSE(w.SetBlockType(kSpeakerProfileBlockType, 0x10000, 5));
      uint32_t t = kAcModBlockType;
      const char* dep = "tiny-model-1";
      EXPECT_FALSE(w.AddDependencies(&t, &dep, 1));
      for (auto part : {std::make_pair(kSpkSecAccMeanSq, &meanSq), std::make_pair(kSpkSecAccCross, &cross),
                        std::make_pair(kSpkSecFactors, &factors), std::make_pair(kSpkSecAccFrames, &frames)}) {
        std::vector<uint8_t> b = Le(*part.second);
        EXPECT_FALSE(w.WriteWholeSection(part.first, 0x10000, b.data(), static_cast<uint32_t>(b.size())));
      }
    });
    MemIn in(m.heap.Allocator(), bytes);
    return m->SetSpeakerProfile(in.Stream(), 0);
  }
};

// Worked numbers. Tied state 3 is class 0; its best Gaussian has the means
// m[d] = 23 + 3d and the frames are x[d] = m[d] + 2, so each accumulated
// frame adds m^2 to the squared means and x m to the cross sums: 529 and 575
// in dimension 0, 676 and 728 in dimension 1; 200 frames add 105800 and
// 115000, 135200 and 145600.
TEST(SpeakerProfileTest, UpdateHalvesLargeSumsAndDerivesFactors) {
  LoadedAcMod m;
  StoredProfile s;
  s.frames = {1000, 1000, 0};
  s.meanSq[0] = 0x10000000u;  // class 0, dimension 0
  s.cross[0] = 0x90000000u;
  s.meanSq[2 * kD] = 0x7FFF0000u;  // the sum row, dimension 0
  s.cross[2 * kD] = 0xF0000000u;
  ASSERT_FALSE(s.Set(m)) << LastText();
  ASSERT_FALSE(Adapt(m.model, 3, 200, kGood));
  SpeakerProfile* p = Profile(m.model);
  EXPECT_EQ(std::vector<uint32_t>(p->AccFrames(), p->AccFrames() + 3), (std::vector<uint32_t>{1200, 1200, 0}));
  // Class 0: 0x10019D48 and 0x9001C138; only the cross sum is above
  // 0x80000000, so both are halved once.
  EXPECT_EQ(p->AccMeanSq()[0], 0x0800CEA4u);
  EXPECT_EQ(p->AccCross()[0], 0x4800E09Cu);
  // The sum row: 0x80009D48 and 0xF001C138; the squared means are above the
  // limit, halving once brings both below it.
  EXPECT_EQ(p->AccMeanSq()[2 * kD], 0x40004EA4u);
  EXPECT_EQ(p->AccCross()[2 * kD], 0x7800E09Cu);
  EXPECT_EQ(p->AccMeanSq()[1], 135200u);
  EXPECT_EQ(p->AccCross()[1], 145600u);
  const uint32_t* f = p->BorrowScalingFactors();
  // Class 0, dimension 0: 134270628 / 1208016028 halved 11 times to
  // 65561 / 589852; q = (65561 << 14) / 589852 = 1821, raised to 0x2000:
  // ((0x2000 + 0x6000) x 2) / 5 = 0x3333.
  EXPECT_EQ(f[0], 0x3333u);
  // Dimension 1: 135200 / 145600 halved once to 67600 / 72800; q = 15213,
  // factor (15213 + 24576) x 2 / 5 = 15915.
  EXPECT_EQ(f[1], 15915u);
  // Class 1 has no frames and takes the sum row: 0x40004EA4 / 0x7800E09C
  // halved 14 times to 65537 / 122883; q = 8738, factor 13325.
  EXPECT_EQ(f[kD], 13325u);
  EXPECT_EQ(f[2 * kD], 0x4000u);  // the sum row's own factors stay
}

// Factors from stored sums alone (an update without a tag result adds
// nothing): class 1, dimension 2 has 3000 / 1000 in its own row
// (q = 49152, lowered to 0x8000: 0x5999) and 1500 / 1000 in the sum row
// (q = 24576: (24576 + 24576) x 2 / 5 = 19660).
TEST(SpeakerProfileTest, FactorsFollowTheFrameCounts) {
  struct Case {
    const char* name;
    std::vector<uint32_t> frames;
    uint32_t want;
  } cases[] = {
      {"own row with 10 frames", {160, 150, 10}, 0x5999u},
      {"sum row with 9 frames", {160, 151, 9}, 19660u},
      {"150 frames in all change nothing", {150, 140, 10}, 0x4000u},
  };
  for (const Case& c : cases) {
    LoadedAcMod m;
    StoredProfile s;
    s.frames = c.frames;
    s.meanSq[kD + 2] = 3000;
    s.cross[kD + 2] = 1000;
    s.meanSq[2 * kD + 2] = 1500;
    s.cross[2 * kD + 2] = 1000;
    ASSERT_FALSE(s.Set(m)) << LastText();
    ASSERT_FALSE(Profile(m.model)->Update(nullptr, nullptr, 0)) << c.name;
    const uint32_t* f = Profile(m.model)->BorrowScalingFactors();
    EXPECT_EQ(f[kD + 2], c.want) << c.name;
    EXPECT_EQ(f[kD], 0x4000u) << c.name << ": a dimension without cross sums keeps its factor";
    EXPECT_EQ(Profile(m.model)->AccFrames()[0], c.frames[0]) << c.name;
  }
}

// The test of the current factors, over frames tested only (confidence
// 4076). The plain best-Gaussian distance is 96 (24 dimensions 2 away);
// features scaled by 0x3333 are 704 away (608 worse), scaled by 0x3E00 13
// (83 better), by 0x4000 unchanged.
TEST(SpeakerProfileTest, TestCountersOfTheFactors) {
  struct Case {
    const char* name;
    uint32_t factor, classFrames, n;
    uint32_t tested;
    int32_t balance;
    uint32_t frames0, factorAfter;
  } cases[] = {
      {"unchanged features", 0x4000, 100, 40, 40, 0, 100, 0x4000},
      {"worse, 40 frames", 0x3333, 100, 40, 40, 40, 100, 0x3333},
      {"worse, 41 frames: reset", 0x3333, 100, 41, 0, 0, 0, 0x4000},
      {"better, 40 frames", 0x3E00, 100, 40, 40, -40, 100, 0x3E00},
      {"better, 41 frames: counters restart", 0x3E00, 100, 41, 0, 0, 100, 0x3E00},
      {"40 class frames: not tested", 0x3333, 40, 41, 0, 0, 100, 0x3333},
  };
  for (const Case& c : cases) {
    LoadedAcMod m;
    StoredProfile s;
    s.frames = {100, c.classFrames, 0};
    for (uint32_t d = 0; d < kD; ++d) s.factors[d] = c.factor;
    ASSERT_FALSE(s.Set(m)) << LastText();
    ASSERT_FALSE(Adapt(m.model, 3, c.n, kTestOnly, 1)) << c.name;
    SpeakerProfile* p = Profile(m.model);
    EXPECT_EQ(p->Tested(), c.tested) << c.name;
    EXPECT_EQ(p->Balance(), c.balance) << c.name;
    EXPECT_EQ(p->AccFrames()[0], c.frames0) << c.name;
    EXPECT_EQ(p->BorrowScalingFactors()[kD - 1], c.factorAfter) << c.name;
  }
}

TEST(SpeakerProfileTest, TagsThatTakeNoPart) {
  struct Case {
    const char* name;
    uint32_t state;
    int32_t advantage;
  } cases[] = {
      {"confidence 3768", 3, kPoor},
      {"confidence only good enough for the test", 3, kTestOnly},
      {"state outside the adapted range", 12, kGood},
      {"state id 0", 0, kGood},
  };
  for (const Case& c : cases) {
    LoadedAcMod m;
    ASSERT_FALSE(Adapt(m.model, c.state, 20, c.advantage)) << c.name;
    EXPECT_EQ(Profile(m.model)->AccFrames()[0], 0u) << c.name;
  }
  // Index 0's class byte is the class count itself: a range that starts at
  // index 0 must not write the row past the last class.
  TinyAcModBuilder b;
  b.spaInfo = {0, 0, 0, 0, 10, 0, 0, 0};
  LoadedAcMod m(b);
  ASSERT_FALSE(Adapt(m.model, 2, 20, kGood));
  EXPECT_EQ(Profile(m.model)->AccFrames()[0], 0u);
  // Without a tag result only the update's statistics are cleared.
  ASSERT_FALSE(Profile(m.model)->Update(nullptr, nullptr, 0));
}

TEST(SpeakerProfileTest, TestFlagCountsAndResets) {
  LoadedAcMod m;
  SpeakerProfile* p = Profile(m.model);
  ASSERT_FALSE(Adapt(m.model, 3, 200, kGood));
  ASSERT_FALSE(Adapt(m.model, 3, 30, kTestOnly, 1));
  EXPECT_EQ(p->Tested(), 30u);
  EXPECT_EQ(p->AccFrames()[0], 200u);
  // The scaled features are compared with the plain ones; after more than
  // 40 tested frames the counters start again (or the profile is reset
  // when scaling made things worse).
  ASSERT_FALSE(Adapt(m.model, 3, 20, kTestOnly, 1));
  EXPECT_EQ(p->Tested(), 0u);
  if (p->AccFrames()[0] != 0) {
    EXPECT_EQ(p->Balance(), 0);
  }
}

TEST(SpeakerProfileTest, ArchiveAndLoadRoundTrip) {
  LoadedAcMod m;
  ASSERT_FALSE(Adapt(m.model, 3, 200, kGood));
  OOCAllocator& a = m.heap.Allocator();
  MemOut out(a);
  ASSERT_FALSE(m->ArchiveSpeakerProfile(out.Stream(), 0));
  std::vector<uint8_t> bytes = out.Bytes();
  std::vector<uint32_t> factors(Profile(m.model)->BorrowScalingFactors(),
                                Profile(m.model)->BorrowScalingFactors() + 3 * kD);
  {
    MemIn in(a, bytes);
    ASSERT_FALSE(m->SetSpeakerProfile(in.Stream(), 0)) << LastText();
  }
  EXPECT_EQ(std::vector<uint32_t>(Profile(m.model)->BorrowScalingFactors(),
                                  Profile(m.model)->BorrowScalingFactors() + 3 * kD),
            factors);
  EXPECT_EQ(m->GetAccumSpeakerProfileAdaptTime(), 2000u);
  // Refused while a recognition runs.
  m->IncRefCount();
  uint32_t wb = 0;
  ASSERT_FALSE(m->Start(&wb));
  EXPECT_EQ(m->ArchiveSpeakerProfile(out.Stream(), 0).Kind(), static_cast<uint32_t>(VX_ERRKIND_STATE));
  ASSERT_FALSE(m->Finish());
  m->DecRefCount();
}

TEST(SpeakerProfileTest, StoredProfilesThatAreRefused) {
  TestHeap heap;
  OOCAllocator& al = heap.Allocator();
  auto stream = [&](uint32_t type, const char* dep, uint32_t framesVersion, std::vector<uint8_t> frames) {
    return BlockBytes(al, [&](BinBlockStreamWriter& w) {
      EXPECT_FALSE(w.SetBlockType(type, 0x10000, 5));
      uint32_t t = kAcModBlockType;
      EXPECT_FALSE(w.AddDependencies(&t, &dep, 1));
      std::vector<uint8_t> cells(3 * kD * 4, 0);
      EXPECT_FALSE(w.WriteWholeSection(kSpkSecAccMeanSq, 0x10000, cells.data(), static_cast<uint32_t>(cells.size())));
      EXPECT_FALSE(w.WriteWholeSection(kSpkSecAccCross, 0x10000, cells.data(), static_cast<uint32_t>(cells.size())));
      EXPECT_FALSE(w.WriteWholeSection(kSpkSecFactors, 0x10000, cells.data(), static_cast<uint32_t>(cells.size())));
      EXPECT_FALSE(w.WriteWholeSection(kSpkSecAccFrames, framesVersion, frames.data(),
                                       static_cast<uint32_t>(frames.size())));
    });
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t kind;  // 0: loads
    const char* text;
  } cases[] = {
      {"short frames section", stream(kSpeakerProfileBlockType, "tiny-model-1", 0x10000, {50, 0, 0, 0}), 0, nullptr},
      {"other type", stream(0x1234, "tiny-model-1", 0x10000, {}), VX_ERRKIND_DATA, "Expected speaker profile data!"},
      {"other model", stream(kSpeakerProfileBlockType, "other", 0x10000, {}), VX_ERRKIND_DATA, nullptr},
      {"section too large", stream(kSpeakerProfileBlockType, "tiny-model-1", 0x10000, std::vector<uint8_t>(16, 1)),
       VX_ERRKIND_DATA, "Speaker profile buffer is corrupt"},
      {"section version", stream(kSpeakerProfileBlockType, "tiny-model-1", 0x10001, {}), VX_ERRKIND_VERSION, nullptr},
  };
  for (const Case& c : cases) {
    LoadedAcMod m;
    MemIn in(m.heap.Allocator(), c.bytes);
    Error e = m->SetSpeakerProfile(in.Stream(), 0);
    EXPECT_EQ(e.Kind(), c.kind) << c.name << " " << LastText();
    if (c.text != nullptr) {
      EXPECT_EQ(LastText(), c.text) << c.name;
    }
    if (c.kind == 0) {
      EXPECT_EQ(m->GetAccumSpeakerProfileAdaptTime(), 500u);
      EXPECT_EQ(Profile(m.model)->AccFrames()[1], 0u);
    } else {
      EXPECT_EQ(m->BorrowSpeakerProfile(), nullptr) << c.name;
    }
  }
}

TEST(SpeakerProfileTest, StreamInfoOfAProfile) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  MemOut out(a);
  ASSERT_FALSE(m->ArchiveSpeakerProfile(out.Stream(), 0));
  std::vector<uint8_t> bytes = out.Bytes();
  BinBlockStreamReader* r = nullptr;
  ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &r));
  StreamInfo* info = nullptr;
  ASSERT_FALSE(SpeakerProfileStreamInfo::Create(a, a, r, &info));
  uint32_t version = 0, incompatible = 9;
  uint16_t sections = 0;
  ASSERT_FALSE(info->GetVersion(&version, &incompatible));
  ASSERT_FALSE(info->_GetNbrSections(&sections));
  EXPECT_EQ(version, 0x10000u);
  EXPECT_EQ(incompatible, 0u);
  EXPECT_EQ(sections, 5u);
  info->DecRefCount();
  r->DecRefCount();
}

}  // namespace

}  // namespace orvex

namespace orvex {

namespace {

TEST(SpeakerProfileTest, ArchiveAndSetSurviveEveryAllocationFailure) {
  std::vector<uint8_t> stream = TinyAcModBuilder().Build();
  AllocFailureSweep(
      [&](OOCAllocator& a) -> Error {
        AcMod* m = nullptr;
        VX_TRY(LoadAcMod(a, stream, &m));
        MemOutStream* out = nullptr;
        Error e = MemOutStream::Create(a, a, &out);
        if (!e) e = m->ArchiveSpeakerProfile(StreamOut{out->Funcs(), out->StreamContext(), nullptr}, 0);
        const uint8_t* data = nullptr;
        if (!e) e = out->BorrowBuffer(&data);
        MemInStream* in = nullptr;
        if (!e) e = MemInStream::Create(a, data, out->GetSize(), &in);
        if (!e) e = m->SetSpeakerProfile(StreamIn{in->Funcs(), in->StreamContext(), nullptr}, 0);
        if (in != nullptr) (void)OOC_PlacementDeleteObject(a, in);
        if (out != nullptr) (void)OOC_PlacementDeleteObject(a, out);
        m->DecRefCount();
        return e;
      },
      /*allowOtherErrors=*/true);  // the memory stream reports its own failed growth as a write error
}

}  // namespace

}  // namespace orvex
