// The front end's own warp-class classifier tables: their sizes and fit,
// that the committed source is what the generator writes, the warp-class
// streams they make the front end compute when the configuration brings no
// VTLN data, and the selector moving away from the neutral class for a
// raised or lowered voice while one near the average stays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "frontend/backend/warp_selector.h"
#include "frontend/fx_arch.h"
#include "frontend/fx_reblock.h"
#include "platform/stream/byte_order.h"
#include "fx_test_util.h"
#include "support/py_oracle.h"

namespace orvex {
namespace {

// The profile's VTLN entry (owner 22, key 2) of a rate; *present tells
// whether the entry exists at all.
const VtlnInfo* ProfileVtln(uint32_t rate, bool* present) {
  TestHeap heap;
  const TosProfileEntry* u32 = nullptr;
  const TosPtrProfileEntry* ptr = nullptr;
  *present = false;
  if (fxGetKeyVals(&heap.Allocator(), rate, &u32, &ptr)) return nullptr;
  for (const TosPtrProfileEntry* e = ptr; e->owner != 255; ++e)
    if (e->owner == 22 && e->key == kWarpKeyVtlnInfo) {
      *present = true;
      return static_cast<const VtlnInfo*>(e->value);
    }
  return nullptr;
}

TEST(FxVtlnTables, CarryTheirSizesAndFitTheirMatrices) {
  for (uint32_t rate : {8000u, 16000u}) {
    SCOPED_TRACE(rate);
    bool present = false;
    const VtlnInfo* v = ProfileVtln(rate, &present);
    ASSERT_TRUE(present);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->warpMask, 1);
    EXPECT_EQ(2u * v->rowsA * v->cols, 12288u);
    EXPECT_EQ(2u * v->rowsB * v->cols, 768u);
    EXPECT_EQ(2u * v->rowsB, 64u);
    EXPECT_EQ(v->cols, 12);
    EXPECT_TRUE(VtlnFits(*v));
    // Groups (observed classes) and entries (candidates): neutral, male,
    // female, each table a byte per code.
    ASSERT_EQ(v->groupCount, 3);
    ASSERT_EQ(v->entriesPerGroup, 3);
    const uint16_t keys[3] = {1, 2, 4};
    for (uint32_t g = 0; g < 3; ++g) {
      EXPECT_EQ(v->groupKeys[g], keys[g]);
      EXPECT_EQ(v->entryKeys[g], keys[g]);
    }
    const uint32_t codes = uint32_t{v->rowsA} + v->rowsB;
    for (uint32_t g = 0; g < 3; ++g) {
      uint32_t telling = 0;
      for (uint32_t e = 0; e < 3; ++e) EXPECT_EQ(v->entryLength[g][e], 544u);
      // The likeliest candidate of each code scores 0; some codes tell the
      // candidates apart by more than the selector's margin of 50.
      for (uint32_t k = 0; k < codes; ++k) {
        uint32_t lo = 255, hi = 0;
        for (uint32_t e = 0; e < 3; ++e) {
          lo = std::min<uint32_t>(lo, v->entryData[g][e][k]);
          hi = std::max<uint32_t>(hi, v->entryData[g][e][k]);
        }
        EXPECT_EQ(lo, 0u) << "group " << g << " code " << k;
        telling += hi > 50 ? 1 : 0;
      }
      EXPECT_GT(telling, codes / 10) << "group " << g;
    }
    // Every row of the big codebook is in some run: each code can be found.
    std::set<int> reached;
    for (uint32_t r = 0; r < v->rowsB; ++r)
      for (uint32_t i = 0; i < vx_GetU16LE(v->runLengths + 2 * r); ++i)
        reached.insert(static_cast<int16_t>(vx_GetU16LE(v->runs[r] + 2 * i)));
    EXPECT_EQ(reached.size(), v->rowsA);
  }
  bool present = false;
  EXPECT_EQ(ProfileVtln(11000, &present), nullptr);
  EXPECT_TRUE(present);
}

TEST(FxVtlnTables, AreWhatTheGeneratorWrites) {
  std::string cmd = PythonInterpreter() + " " + VX_TEST_SOURCE_DIR + "/scripts/gen_vtln_tables.py --check " +
                    VX_TEST_SOURCE_DIR + "/frontend/blocks/vtln_tables.cpp";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// A front end with its default parameters (adaptation on, automatic warp)
// and a configuration without VTLN data.
class FxVtln : public FxFixtureT<FeatureExtractor> {
 protected:
  Error Create(const FxBlockConstructFn* table) override {
    return FeatureExtractor::Create(heap.Allocator(), heap.Allocator(), &fx, table);
  }
  std::set<uint16_t> Kinds() {
    AudioTypeState s{};
    consumer.type.GetState(&s);
    std::set<uint16_t> kinds;
    for (const AudioFrameComponent& c : s.components)
      if (c.elemSize != 0) kinds.insert(c.kind);
    return kinds;
  }
  // The warp-selector byte of every frame of the signal.
  std::vector<uint8_t> WarpBytes(uint32_t rate, const std::vector<int16_t>& signal) {
    consumer.frames.clear();
    EXPECT_FALSE(fx->SetParam(fxparam::kSpeechDetection, 0));
    EXPECT_FALSE(Setup(rate));
    AudioTypeState s{};
    consumer.type.GetState(&s);
    uint32_t at = 0, warpByte = 0;
    bool found = false;
    for (const AudioFrameComponent& c : s.components) {
      if (c.kind == 15) {
        warpByte = at;
        found = true;
      }
      at += uint32_t{c.elemSize} * c.count;
    }
    EXPECT_TRUE(found);
    EXPECT_FALSE(fx->Start()) << err_LastInfo().text;
    consumer.FinishOnSync(kSyncEndOfData, kFinishEndOfData);
    std::vector<ChainStep> steps;
    FeedUtterance(rate, signal, &steps);
    std::vector<uint8_t> bytes;
    for (const auto& f : consumer.frames)
      if (found && f.size() > warpByte) bytes.push_back(f[warpByte]);
    return bytes;
  }
};

// Kinds 6 to 9 are the cepstra of warp classes 1, 2, 4, 8; kind 15 is the
// warp-selector byte. Without VTLN data of its own (none, or a record with
// no rows) the configuration takes the profile's tables; a record with rows
// decides alone, and with warp mask 0 it leaves the neutral class only.
TEST_F(FxVtln, TheVtlnDataChoosesTheWarpClassesComputed) {
  struct Case {
    const char* name;
    uint32_t rate;
    int rowsA;  // -1: no record in the configuration
    uint16_t warpMask;
    std::set<uint16_t> warpKinds;
  };
  const Case cases[] = {
      {"profile 8000", 8000, -1, 0, {6, 7, 8}},
      {"profile 11000", 11000, -1, 0, {6}},
      {"profile 16000", 16000, -1, 0, {6, 7, 8}},
      {"record without rows", 16000, 0, 4, {6, 7, 8}},
      {"record of neutral and child", 16000, 1, 1, {6, 9}},
      {"record without a default class", 8000, 1, 0, {6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VtlnInfo own;
    own.rowsA = static_cast<uint16_t>(c.rowsA < 0 ? 0 : c.rowsA);
    own.warpMask = c.warpMask;
    own.groupCount = 1;
    own.groupKeys[0] = 8;
    FxInfo* info = config->BorrowFxInfo();
    info->vtln = c.rowsA < 0 ? nullptr : &own;
    MakeFx(kFxBlockConstructors);
    const bool ready = !Setup(c.rate);
    std::set<uint16_t> warp;
    for (uint16_t k : Kinds())
      if (k >= 6 && k <= 9) warp.insert(k);
    const bool warpByte = Kinds().count(15) == 1;
    DestroyFx();
    info->vtln = nullptr;  // the record is the test's own
    ASSERT_TRUE(ready);
    EXPECT_EQ(warp, c.warpKinds);
    EXPECT_TRUE(warpByte);
  }
}

// The engine's espeak-ng sample with pitch and formants moved by sox: near
// the training speakers' average (-150 cents) it keeps the neutral class in
// every frame; raised (+500) it goes to the female class, lowered (-500) to
// the male one, within its two seconds.
TEST_F(FxVtln, TheSelectorLeavesTheNeutralClassOnlyForAShiftedVoice) {
  struct Case {
    const char* file;
    uint32_t rate;
    uint8_t last;  // the class in use at the last frame
  };
  const Case cases[] = {
      {"sample_lowered150_16k.raw", 16000, 1}, {"sample_raised500_16k.raw", 16000, 4},
      {"sample_lowered500_16k.raw", 16000, 2}, {"sample_lowered150_8k.raw", 8000, 1},
      {"sample_raised500_8k.raw", 8000, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MakeFx(kFxBlockConstructors);
    std::vector<int16_t> signal = ReadRaw(c.file);
    ASSERT_GT(signal.size(), c.rate) << "fixture missing";
    const std::vector<uint8_t> bytes = WarpBytes(c.rate, signal);
    ASSERT_EQ(bytes.size(), signal.size() / (c.rate * 12 / 1000));
    uint32_t neutral = 0;
    for (uint8_t b : bytes) neutral += (b >> 4) == 1 ? 1 : 0;
    EXPECT_EQ(bytes.back() >> 4, c.last);
    if (c.last == 1) {
      EXPECT_EQ(neutral, bytes.size());
    }
    EXPECT_GT(neutral, 10u) << "every voice starts in the neutral class";
  }
}

}  // namespace
}  // namespace orvex
