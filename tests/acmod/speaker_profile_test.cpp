#include <gtest/gtest.h>

#include <vector>

#include "acmod/speaker_profile.h"
#include "acmod_test_util.h"
#include "result/iresult.h"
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

int32_t g_confidence = 0;
int32_t FixedConfidence(uint32_t, const int32_t*, int32_t, uint32_t, uint32_t) { return g_confidence; }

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

// One utterance: a state tag of tied state `state` over frames 0..n-1 inside one word.
Error Adapt(AcMod* m, uint32_t state, uint32_t n, int32_t confidence, uint32_t test = 0) {
  FakeTagResult r;
  r.tags = {{1, 0, 0, 0}, {3, n - 1, 50, state}, {1, n - 1, 100, 0}};
  std::vector<uint8_t> frames = Frames(n);
  SpeakerFrames sf{n, 0, frames.data()};
  g_confidence = confidence;
  Profile(m)->SetWordConfidence(FixedConfidence);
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
  ASSERT_FALSE(Adapt(m.model, 3, 150, 6000));
  EXPECT_EQ(p->AccFrames()[0], 150u);
  EXPECT_EQ(p->AccFrames()[1], 150u);
  EXPECT_EQ(p->BorrowScalingFactors()[0], 0x4000u);
  ASSERT_FALSE(Adapt(m.model, 3, 50, 6000));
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

TEST(SpeakerProfileTest, TagsThatTakeNoPart) {
  struct Case {
    const char* name;
    uint32_t state;
    int32_t confidence;
  } cases[] = {
      {"confidence 4000", 3, 4000},
      {"confidence only good enough for the test", 3, 5000},
      {"state outside the adapted range", 12, 6000},
      {"state id 0", 0, 6000},
  };
  for (const Case& c : cases) {
    LoadedAcMod m;
    ASSERT_FALSE(Adapt(m.model, c.state, 20, c.confidence)) << c.name;
    EXPECT_EQ(Profile(m.model)->AccFrames()[0], 0u) << c.name;
  }
  // Index 0's class byte is the class count itself: a range that starts at
  // index 0 must not write the row past the last class.
  TinyAcModBuilder b;
  b.spaInfo = {0, 0, 0, 0, 10, 0, 0, 0};
  LoadedAcMod m(b);
  ASSERT_FALSE(Adapt(m.model, 2, 20, 6000));
  EXPECT_EQ(Profile(m.model)->AccFrames()[0], 0u);
  // Without a tag result only the update's statistics are cleared.
  ASSERT_FALSE(Profile(m.model)->Update(nullptr, nullptr, 0));
}

TEST(SpeakerProfileTest, TestFlagCountsAndResets) {
  LoadedAcMod m;
  SpeakerProfile* p = Profile(m.model);
  ASSERT_FALSE(Adapt(m.model, 3, 200, 6000));
  ASSERT_FALSE(Adapt(m.model, 3, 30, 4500, 1));
  EXPECT_EQ(p->Tested(), 30u);
  EXPECT_EQ(p->AccFrames()[0], 200u);
  // The scaled features are compared with the plain ones; after more than
  // 40 tested frames the counters start again (or the profile is reset
  // when scaling made things worse).
  ASSERT_FALSE(Adapt(m.model, 3, 20, 4500, 1));
  EXPECT_EQ(p->Tested(), 0u);
  if (p->AccFrames()[0] != 0) {
    EXPECT_EQ(p->Balance(), 0);
  }
}

TEST(SpeakerProfileTest, ArchiveAndLoadRoundTrip) {
  LoadedAcMod m;
  ASSERT_FALSE(Adapt(m.model, 3, 200, 6000));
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
