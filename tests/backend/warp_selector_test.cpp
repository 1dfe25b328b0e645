// The warp selector through the block test bench on a hand-made VTLN table:
// the code of a frame, scoring and the switch after ten clear frames, frames
// that add nothing, a fixed warp factor, the session record's round trip,
// and tables whose run values or entry lengths do not fit their matrices.
#include "frontend/backend/warp_selector.h"

#include <gtest/gtest.h>

#include <vector>

#include "frontend/fx_session.h"
#include "support/block_bench.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

const TosProfileEntry kProfile[] = {{22, 0, kWarpKeyDim, 13}, {255, 0, 0, 0}};

void Put(std::vector<uint8_t>* v, std::initializer_list<int16_t> values) {
  for (int16_t x : values) {
    v->push_back(static_cast<uint8_t>(x & 0xFF));
    v->push_back(static_cast<uint8_t>((static_cast<uint16_t>(x) >> 8) & 0xFF));
  }
}

// Two columns; B rows (0, 0) and (1000, 1000), A rows (100, 100) and
// (900, 900), each B row's run naming the A row next to it. Codes 0, 1 are
// the A rows, 2, 3 the B rows. Observed class 1 has tables for candidates 1
// and 2: candidate 2 scores far lower on code 0.
struct Vtln {
  std::vector<uint8_t> a, b, lengths, run0, run1;
  std::vector<uint8_t> table1 = {200, 200, 200, 200, 9}, table2 = {10, 90, 10, 10, 9};
  const uint8_t* runs[2];
  VtlnInfo info;
  FxInfo fx;
  Vtln() {
    Put(&a, {100, 100, 900, 900});
    Put(&b, {0, 0, 1000, 1000});
    Put(&lengths, {1, 1});
    Put(&run0, {0});
    Put(&run1, {1});
    runs[0] = run0.data();
    runs[1] = run1.data();
    info.vtlnId = 0;
    info.warpMask = 1;
    info.rowsA = 2;
    info.rowsB = 2;
    info.cols = 2;
    info.matrixA = a.data();
    info.matrixB = b.data();
    info.runLengths = lengths.data();
    info.runs = runs;
    info.groupCount = 1;
    info.entriesPerGroup = 2;
    info.groupKeys[0] = 1;
    info.entryKeys[0] = 1;
    info.entryKeys[1] = 2;
    info.entryData[0][0] = table1.data();
    info.entryData[0][1] = table2.data();
    info.entryLength[0][0] = info.entryLength[0][1] = 5;
    fx.vtln = &info;
  }
};

class WarpSelector : public ::testing::Test {
 protected:
  WarpSelector() : bench(heap.Allocator(), BenchSetup()) {}
  static BlockBench::Setup BenchSetup() {
    BlockBench::Setup s;
    s.construct = ConstructWarpSelector;
    s.number = 22;
    s.inputs = 6;
    s.outputs = 1;
    s.u32Profile = kProfile;
    s.events = {warpmsg::kSelectWarpFactor};
    return s;
  }
  void SetUp() override { ASSERT_EQ(bench.InitResult(), 0); }
  WarpSelectorRecord* Rec() { return reinterpret_cast<WarpSelectorRecord*>(bench.Block()); }
  void Start(uint16_t streams = 0x20) {
    ASSERT_EQ(bench.Send(warpmsg::kSetAvailableDct, reinterpret_cast<TosArg>(&streams)), 1);
    ASSERT_EQ(bench.Send(warpmsg::kActivate), 1);
    ASSERT_EQ(bench.Send(warpmsg::kLoadLanguage, reinterpret_cast<TosArg>(&vtln.fx)), 1);
    ASSERT_EQ(bench.Send(warpmsg::kNewUtterance), 1);
  }
  // One frame of plain cepstra near A row 0; returns the emitted byte.
  int Frame(uint8_t prob, int16_t c = 50) {
    std::vector<int16_t> cep(13, 0);
    cep[1] = cep[2] = c;
    EXPECT_TRUE(bench.WriteElement(0, prob));
    EXPECT_TRUE(bench.Write(1, cep.data(), 26));
    bench.RunOnce();
    auto out = bench.Read(0);
    return out.size() == 1 ? out[0][0] : -1;
  }
  std::vector<TosArg> Switches() {
    std::vector<TosArg> v;
    for (const auto& e : bench.Events()) v.push_back(e.arg1);
    return v;
  }
  TestHeap heap;
  BlockBench bench;
  Vtln vtln;
};

TEST_F(WarpSelector, TenClearFramesSwitchToTheLowestScore) {
  Start();
  EXPECT_EQ(Switches(), std::vector<TosArg>{0});  // the default, factor 1
  EXPECT_EQ(Rec()->entryMask, 3);
  for (int f = 1; f <= 9; ++f) EXPECT_EQ(Frame(255), 0x12) << f;  // best 2, class 1 still in use
  EXPECT_EQ(Rec()->scores[0], 9u * 200);
  EXPECT_EQ(Rec()->scores[1], 9u * 10);
  EXPECT_EQ(Frame(255), 0x22);
  EXPECT_EQ(Switches(), (std::vector<TosArg>{0, 1}));
  EXPECT_EQ(Rec()->currentWarp, 2);
}

TEST_F(WarpSelector, QuietAndUndecidedFramesAddNothing) {
  Start();
  Frame(208);
  EXPECT_EQ(Rec()->scoredFrames, 0u);
  // A frame near A row 1 (code 1), where the two tables lie within 50 of
  // each other, does not discriminate.
  vtln.table2[1] = 160;
  Frame(255, 880);
  EXPECT_EQ(Rec()->scoredFrames, 0u);
  EXPECT_EQ(Rec()->scores[0] + Rec()->scores[1], 0u);
}

TEST_F(WarpSelector, AFixedWarpIsKeptAndMustBeComputed) {
  WarpSelectorParam p{1, 4};
  ASSERT_EQ(bench.Send(warpmsg::kSetParam, reinterpret_cast<TosArg>(&p)), 1);
  Start();
  EXPECT_EQ(Rec()->currentWarp, 4);
  for (int f = 0; f < 12; ++f) Frame(255);
  EXPECT_EQ(Rec()->scoredFrames, 0u);
  EXPECT_EQ(Rec()->currentWarp, 4);
  // Only the neutral class computed: the utterance cannot start.
  uint16_t neutral = 0x40;
  ASSERT_EQ(bench.Send(warpmsg::kSetAvailableDct, reinterpret_cast<TosArg>(&neutral)), 1);
  EXPECT_EQ(bench.Send(warpmsg::kNewUtterance), 0);
}

TEST_F(WarpSelector, SessionRecordRoundTrip) {
  Start();
  for (int f = 0; f < 3; ++f) Frame(255);
  FxSessionCursor count{nullptr, 0, 0};
  ASSERT_EQ(bench.Send(warpmsg::kGetSession, reinterpret_cast<TosArg>(&count)), 1);
  EXPECT_EQ(count.size, 40u);
  std::vector<uint8_t> buf(40);
  FxSessionCursor fill{buf.data(), 40, 0};
  ASSERT_EQ(bench.Send(warpmsg::kGetSession, reinterpret_cast<TosArg>(&fill)), 1);
  const uint32_t saved0 = Rec()->scores[0], saved1 = Rec()->scores[1];

  FxSessionCursor none{nullptr, 0, 0};
  ASSERT_EQ(bench.Send(warpmsg::kPutSession, reinterpret_cast<TosArg>(&none)), 1);
  EXPECT_EQ(none.size, 40u);
  EXPECT_EQ(Rec()->scores[0], 0u);

  FxSessionCursor put{buf.data(), 40, 0};
  ASSERT_EQ(bench.Send(warpmsg::kPutSession, reinterpret_cast<TosArg>(&put)), 1);
  EXPECT_EQ(Rec()->scores[0], saved0);
  EXPECT_EQ(Rec()->scores[1], saved1);
  EXPECT_EQ(Rec()->restored, 1u);
  EXPECT_EQ(Rec()->minScore, saved1);

  // A record from data with other tables is forgotten at the next start.
  buf[12 + 24] = 0xF;
  FxSessionCursor other{buf.data(), 40, 0};
  ASSERT_EQ(bench.Send(warpmsg::kPutSession, reinterpret_cast<TosArg>(&other)), 1);
  ASSERT_EQ(bench.Send(warpmsg::kNewUtterance), 1);
  EXPECT_EQ(Rec()->scores[0], 0u);
  EXPECT_EQ(Rec()->currentWarp, 1);

  buf[0] ^= 1;
  FxSessionCursor bad{buf.data(), 40, 0};
  EXPECT_EQ(bench.Send(warpmsg::kPutSession, reinterpret_cast<TosArg>(&bad)), 0);
}

TEST_F(WarpSelector, TablesThatDoNotFitTheirMatricesAreRefused) {
  struct Case {
    const char* what;
    void (*spoil)(Vtln&);
  };
  const Case cases[] = {
      {"run value past matrix A", [](Vtln& v) { v.run1 = {2, 0}; }},
      {"negative run value", [](Vtln& v) { v.run0 = {0xFF, 0xFF}; }},
      {"entry shorter than the codes", [](Vtln& v) { v.info.entryLength[0][1] = 3; }},
  };
  for (const Case& c : cases) {
    TestHeap h;
    BlockBench b(h.Allocator(), BenchSetup());
    ASSERT_EQ(b.InitResult(), 0);
    Vtln v;
    c.spoil(v);
    v.runs[0] = v.run0.data();
    v.runs[1] = v.run1.data();
    EXPECT_EQ(b.Send(warpmsg::kLoadLanguage, reinterpret_cast<TosArg>(&v.fx)), 0) << c.what;
    auto* rec = reinterpret_cast<WarpSelectorRecord*>(b.Block());
    EXPECT_EQ(rec->entryMask, 0) << c.what;
    EXPECT_EQ(rec->matrixA, nullptr) << c.what;
    EXPECT_EQ(rec->vtlnLoaded, 1) << c.what;
  }
}

// The limits of a record's grid and entry lengths, each on both sides: at
// most 4 groups of 4 entries, every entry present, and as long as the codes
// (rowsA + rowsB) and the 4 bytes of the id.
TEST(VtlnFits, GroupsEntriesAndEntryLengthsOnBothSidesOfTheirLimits) {
  struct Case {
    const char* what;
    void (*edit)(VtlnInfo&);
    bool fits;
  };
  const Case cases[] = {
      {"4 groups of 4 entries", [](VtlnInfo&) {}, true},
      {"5 groups", [](VtlnInfo& v) { v.groupCount = 5; }, false},
      {"5 entries a group", [](VtlnInfo& v) { v.entriesPerGroup = 5; }, false},
      {"the first entry of a group missing", [](VtlnInfo& v) { v.entryData[3][0] = nullptr; }, false},
      {"the last entry missing", [](VtlnInfo& v) { v.entryData[3][3] = nullptr; }, false},
      {"2 codes, entries of 4 bytes", [](VtlnInfo& v) { v.rowsB = 0; }, true},
      {"2 codes, an entry of 3 bytes", [](VtlnInfo& v) { v.rowsB = 0; v.entryLength[1][2] = 3; }, false},
  };
  for (const Case& c : cases) {
    Vtln t;
    VtlnInfo& v = t.info;
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    v.groupCount = v.entriesPerGroup = 4;
    for (uint32_t g = 0; g < 4; ++g)
      for (uint32_t e = 0; e < 4; ++e) {
        v.entryData[g][e] = bytes;
        v.entryLength[g][e] = 4;
      }
    c.edit(v);
    EXPECT_EQ(VtlnFits(v), c.fits) << c.what;
  }
}

}  // namespace
