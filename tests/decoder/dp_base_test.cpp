// The decoder base: the trailing-silence threshold read at each utterance
// start, the garbage-score arrays forward and backward with their growth,
// the cost cache rule, and the context reference.
#include <gtest/gtest.h>

#include "component/audio_type.h"
#include "decoder/dp_base.h"
#include "decoder/scripted_costs.h"
#include "platform/containers/element_array.h"
#include "support/recognizer_doubles.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// Runs the decoder base through a small subclass and checks its running sums against scripted
// costs. The fixture writes these three state ids into the model's raw language data, and their
// order here is the index that GarbageArray(k) and Cost(k, f) take. A test makes a decoder, starts
// an utterance, then calls costs.StartFrame(f) before Frame(f, extra) for each frame. The decoder
// has to be deleted inside the test, because TearDown expects no context reference and no live
// heap block.
constexpr uint32_t kGarbage[3] = {7, 0x8009u, 5};  // the second with bit 15 set

// A decoder that only keeps the garbage arrays, handing each frame's index
// and a value for the extra array.
class GarbageDp : public DpBase {
 public:
  GarbageDp(OOCAllocator* mem, IAudioType* type, bool noExtra) : DpBase(mem, nullptr, type) {
    m_noExtraArray = noExtra ? 1 : 0;
  }
  Error Init(IContext* ctx, IAcMod* acmod, const DistCalcFunc* dcf, ElementArray* frames) {
    return InitBase(ctx, acmod, dcf, frames);
  }
  // Counts the frame only once the arrays have taken it, so a failed growth leaves
  // m_framesProcessed unchanged. The counter is advanced here because the base's own Process
  // returns an error.
  Error Frame(uint32_t f, uint32_t extra) {
    VX_TRY(UpdateGarbageArrays(f, extra));
    ++m_framesProcessed;
    return kOk;
  }
  int32_t Dim() const { return GetVectorDim(); }
  bool Left() const { return HasFrameLeft(); }
};

// Stores the value low byte first, whatever the byte order of the host.
void SetU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

class DpBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetU32(model.lang.raw + 40, kGarbage[0]);
    SetU32(model.lang.raw + 44, kGarbage[1]);
    SetU32(model.lang.raw + 32, kGarbage[2]);
    SetU32(model.lang.raw + 68, 24);
    ctx.acmod = &model;
    ASSERT_FALSE(AudioType::Create(A(), A(), &type));
    ASSERT_FALSE(type->SetTypeSamples(16000, 10));
    ASSERT_FALSE(ElementArray::Create(A(), A(), 4, 25, &frames));
    // The cost depends on both id and frame, so a mixed-up array or a shifted frame shows in the
    // sums.
    costs.cost = [](uint32_t f, uint32_t id) { return static_cast<int16_t>(id * 10 + f); };
    dcf = costs.Funcs();
  }
  void TearDown() override {
    // The frame array and the type live on the test heap, so both are released before the
    // live-block check.
    ElementArray::Delete(frames);
    type->DecRefCount();
    EXPECT_EQ(ctx.refs, 0);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  OOCAllocator& A() { return heap.Allocator(); }
  // Uses EXPECT because gtest's ASSERT macros need a void function. A null c stands for the
  // fixture's context, so Make cannot build a decoder without one.
  GarbageDp* Make(bool noExtra = false, IContext* c = nullptr) {
    GarbageDp* d = nullptr;
    EXPECT_FALSE(OOC_NewObject(A(), &d, &A(), type, noExtra));
    EXPECT_FALSE(d->Init(c != nullptr ? c : &ctx, &model, &dcf, frames));
    return d;
  }
  // The narrowing matches the scripted cost. For id 0x8009, 32777 * 10 = 327770 wraps to 90, so
  // frame 2 costs 92.
  int16_t Cost(uint32_t k, uint32_t f) { return static_cast<int16_t>(kGarbage[k] * 10 + f); }

  TestHeap heap;
  StubAcMod model;
  FakeContext ctx;
  AudioType* type = nullptr;
  ElementArray* frames = nullptr;
  ScriptedCosts costs;
  DistCalcFunc dcf{};
};

TEST_F(DpBaseTest, TrailingSilenceThresholdComesFromTheContext) {
  struct Case {
    bool declared;
    uint32_t ms;
    // With the 10 ms frames set up here, the threshold is whole frames rounded down: 100 ms gives
    // 10 and 14 ms gives 1. Zero and an absent parameter give the same "none" value.
    uint32_t threshold;
  } cases[] = {{false, 0, kDpNoTrailingSilence}, {true, 0, kDpNoTrailingSilence}, {true, 100, 10}, {true, 14, 1}};
  GarbageDp* d = Make();
  EXPECT_EQ(ctx.refs, 1);
  EXPECT_EQ(d->BorrowContext(), &ctx);
  EXPECT_FALSE(d->IsInTrailingSilence());
  for (const Case& c : cases) {
    // Removes the previous case's value, so an undeclared case really has no parameter to read.
    ctx.config.params.erase(kDpParamTrailingSilenceMs);
    if (c.declared) ctx.config.params[kDpParamTrailingSilenceMs] = c.ms;
    ASSERT_FALSE(d->InitNewUtterance(3));
    EXPECT_EQ(d->TrailingSilenceThreshold(), c.threshold) << c.ms;
    EXPECT_EQ(d->StartFrame(), 3u);
    EXPECT_EQ(d->FramesProcessed(), 0u);
  }
  EXPECT_EQ(d->Dim(), 24);
  EXPECT_FALSE(d->EndUtterance());
  EXPECT_FALSE(d->CleanUp());
  EXPECT_TRUE(d->Process()) << "the base decodes nothing";
  EXPECT_FALSE(OOC_PlacementDeleteObject(A(), d));
}

TEST_F(DpBaseTest, ForwardArraysStartAtZeroAndAccumulate) {
  GarbageDp* d = Make();
  ASSERT_FALSE(d->InitNewUtterance(0));
  for (uint32_t f = 0; f < 3; ++f) {
    costs.StartFrame(f);
    ASSERT_FALSE(d->Frame(f, 0x10000u + f + 1));  // only the low 16 bits count
  }
  EXPECT_FALSE(d->IsBackward());
  for (uint32_t k = 0; k < 3; ++k) {
    const int32_t* g = d->GarbageArray(k);
    EXPECT_EQ(g[0], 0);
    for (uint32_t f = 0; f < 3; ++f) EXPECT_EQ(g[f + 1] - g[f], Cost(k, f)) << k << " " << f;
  }
  // The low halves of the extra values are 1, 2 and 3, so the entry after frame 2 holds 6.
  EXPECT_EQ(d->ExtraArray()[3], 1 + 2 + 3);
  // The id with bit 15 set is cached at its low 15 bits, passed whole, and
  // computed once per frame.
  EXPECT_EQ(costs.calls.count({0, 0x8009u}), 1u);
  EXPECT_EQ(costs.cache[9], Cost(1, 2));
  EXPECT_EQ(costs.MaxCallsPerFrameAndState(), 1u);
  // A second utterance rewrites the arrays from its first frame on.
  ASSERT_FALSE(d->InitNewUtterance(0));
  costs.StartFrame(0);
  ASSERT_FALSE(d->Frame(0, 0));
  EXPECT_EQ(d->GarbageArray(0)[1], Cost(0, 0));
  EXPECT_FALSE(OOC_PlacementDeleteObject(A(), d));
}

TEST_F(DpBaseTest, BackwardArraysEndAtZero) {
  GarbageDp* d = Make();
  ASSERT_FALSE(d->InitNewUtterance(0));
  // Starting at a frame above 0 and counting down is what makes the arrays run backward. Entry f
  // then holds the cost from f to the end: for id 7, g[57] = 127, g[56] = 253 and g[55] = 378.
  for (uint32_t f = 57; f >= 55; --f) {
    costs.StartFrame(f);
    ASSERT_FALSE(d->Frame(f, 1));
  }
  EXPECT_TRUE(d->IsBackward());
  for (uint32_t k = 0; k < 3; ++k) {
    const int32_t* g = d->GarbageArray(k);
    EXPECT_EQ(g[58], 0);
    EXPECT_EQ(g[57], Cost(k, 57));
    EXPECT_EQ(g[56], g[57] + Cost(k, 56));
    EXPECT_EQ(g[55], g[56] + Cost(k, 55));
  }
  EXPECT_EQ(d->ExtraArray()[55], 3);
  EXPECT_FALSE(OOC_PlacementDeleteObject(A(), d));
}

TEST_F(DpBaseTest, ArraysGrowInStepsOf151AndTheExtraArrayCanBeLeftOut) {
  for (bool noExtra : {false, true}) {
    GarbageDp* d = Make(noExtra);
    ASSERT_FALSE(d->InitNewUtterance(0));
    EXPECT_EQ(d->GarbageCapacity(), 0u);
    // Pairs of frame and expected capacity. Frame f fills entry f + 1, so frame 149 still fits in
    // 151 entries, while frame 150 needs entry 151 and forces the second step.
    const uint32_t steps[][2] = {{0, 151}, {149, 151}, {150, 302}};
    for (uint32_t f = 0; f <= 150; ++f) {
      costs.StartFrame(f);
      ASSERT_FALSE(d->Frame(f, 1));
      for (const auto& s : steps) {
        if (s[0] == f) {
          EXPECT_EQ(d->GarbageCapacity(), s[1]) << f;
        }
      }
    }
    EXPECT_EQ(d->GarbageArray(2)[151] - d->GarbageArray(2)[150], Cost(2, 150));
    EXPECT_EQ(d->ExtraArray() == nullptr, noExtra);
    if (!noExtra) {
      // One was added in each of 151 frames, so this total also shows that the growth kept the
      // earlier sums.
      EXPECT_EQ(d->ExtraArray()[151], 151);
    }
    EXPECT_FALSE(OOC_PlacementDeleteObject(A(), d));
  }
}

TEST_F(DpBaseTest, FramesLeftFollowTheFrameArray) {
  GarbageDp* d = Make();
  ASSERT_FALSE(d->InitNewUtterance(1));
  EXPECT_FALSE(d->Left());
  uint8_t frame[25] = {};
  ASSERT_FALSE(frames->AppendCopy(frame));
  // The start frame counts as an offset into the array: with start 1 and nothing processed, a
  // frame is left only once two are stored.
  EXPECT_FALSE(d->Left()) << "start frame 1 of one frame";
  ASSERT_FALSE(frames->AppendCopy(frame));
  EXPECT_TRUE(d->Left());
  EXPECT_FALSE(OOC_PlacementDeleteObject(A(), d));
}

TEST(DpBaseSweepTest, GrowthFailuresLeaveNothingBehind) {
  StubAcMod model;
  ScriptedCosts costs;
  DistCalcFunc dcf = costs.Funcs();
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    GarbageDp* d = nullptr;
    VX_TRY(OOC_NewObject(a, &d, &a, nullptr, false));
    Error e = d->Init(nullptr, &model, &dcf, nullptr);
    if (!e) e = d->InitNewUtterance(0);
    // 200 frames go past frame 150, so the sweep reaches the second growth as well as the first
    // allocation.
    for (uint32_t f = 0; !e && f < 200; ++f) {
      costs.StartFrame(f);
      e = d->Frame(f, 0);
    }
    // Runs on the failure path too, since a decoder whose Init or growth failed still has to be
    // freed before the error is returned.
    OOC_DeleteRaw(a, d);
    return e;
  });
}

}  // namespace

}  // namespace orvex
