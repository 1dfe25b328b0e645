#include <gtest/gtest.h>

#include <string>

#include "fst/formats/fst_flat.h"
#include "fst/tools/fst_input.h"
#include "platform/stream/byte_order.h"
#include "support/fst_testkit.h"
#include "support/test_heap.h"
#include "tools_kit.h"

namespace orvex {

namespace {

struct TextReaderTest : ::testing::Test {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }

  FstDesc Read(const std::string& text, uint32_t type = FSTTextDetect) {
    Ref<FSTInput> fst;
    Error err = ReadText(a, text, type, &fst);
    EXPECT_FALSE(err) << err_LastInfo().text;
    return fst ? ReadFst(fst.Get()) : FstDesc{};
  }
};

TEST_F(TextReaderTest, LinesOfEachKind) {
  struct Case {
    const char* text;
    uint32_t type;
    uint32_t wantType;
    std::vector<FstArcDesc> arcs;
  } cases[] = {
      // three items: output equals input, weight 0
      {"0 1 5\n1\n", FSTTextDetect, FSTTypeAcceptor, {{0, 1, 5, 5, 0}}},
      // detection: a number is the weight, "eps" the output
      {"0 1 5 7\n", FSTTextDetect, FSTTypeAcceptor, {{0, 1, 5, 5, 7}}},
      {"0 1 5 eps\n", FSTTextDetect, FSTTypeAcceptor, {{0, 1, 5, FSTEpsilonId, 0}}},
      // another word switches to transducer for the following lines
      {"0 1 5 x\n1 2 6 8\n", FSTTextDetect, FSTTypeTransducer, {{0, 1, 5, 5, 0}, {1, 2, 6, 8, 0}}},
      // five items are input, output and weight
      {"0 1 5 6 3\n", FSTTextDetect, FSTTypeTransducer, {{0, 1, 5, 6, 3}}},
      {"0 1 5 6 3\n", FSTTypeTransducer, FSTTypeTransducer, {{0, 1, 5, 6, 3}}},
      {"0 1 5 6\n", FSTTypeTransducer, FSTTypeTransducer, {{0, 1, 5, 6, 0}}},
      {"0 1 5 -4\n", FSTTypeAcceptor, FSTTypeAcceptor, {{0, 1, 5, 5, -4}}},
      // epsilon input, labels read from their start
      {"0 1 eps\n", FSTTextDetect, FSTTypeAcceptor, {{0, 1, FSTEpsilonId, FSTEpsilonId, 0}}},
      {"0 1 12ab\n0 1 zz\n", FSTTextDetect, FSTTypeAcceptor, {{0, 1, 0, 0, 0}, {0, 1, 12, 12, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Ref<FSTInput> fst;
    ASSERT_FALSE(ReadText(a, c.text, c.type, &fst));
    EXPECT_EQ(fst->GetType(), c.wantType);
    EXPECT_EQ(fst->GetClassId(), FSTClassInput);
    FstDesc d = ReadFst(fst.Get());
    std::sort(d.arcs.begin(), d.arcs.end(), [](const FstArcDesc& x, const FstArcDesc& y) {
      return std::tie(x.from, x.to, x.input) < std::tie(y.from, y.to, y.input);
    });
    EXPECT_EQ(d.arcs, c.arcs);
    EXPECT_EQ(d.initial, 0u);
  }
}

// A state with many arcs, its lines mixed with another state's: the arcs
// keep their reading order per state, the arrays end with the capacity that
// adding them one by one gives, and each array is reserved once (a handful
// of allocations, where growing by the rule of one-by-one adding would
// reallocate every sixth arc).
TEST_F(TextReaderTest, ManyArcsOfOneStateAreReservedOnce) {
  const uint32_t n = 6001;
  std::string text;
  for (uint32_t k = 0; k < n; ++k) {
    text += "0 1 " + std::to_string(k + 1) + "\n";
    if (k % 1000 == 0) text += "1 2 " + std::to_string(k) + "\n";
  }
  text += "0 2 eps\n2\n";
  const uint64_t before = heap.TotalAllocations();
  Ref<FSTInput> fst;
  ASSERT_FALSE(ReadText(a, text, FSTTypeAcceptor, &fst)) << err_LastInfo().text;
  EXPECT_LT(heap.TotalAllocations() - before, 100u);
  const FSTState* s0 = fst->BorrowStateFn(0);
  const FSTState* s1 = fst->BorrowStateFn(1);
  ASSERT_NE(s0, nullptr);
  ASSERT_EQ(s0->nbrArcs, n);
  uint32_t oneByOne = 6;  // as one-by-one adding leaves it: 6, doubled while full
  while (oneByOne < n) oneByOne *= 2;
  EXPECT_EQ(s0->ArcCapacity(), oneByOne);
  ASSERT_EQ(s0->nbrEpsilonArcs, 1u);
  EXPECT_EQ(s0->EpsilonArcCapacity(), 6u);
  for (uint32_t k = 0; k < n; ++k) ASSERT_EQ(s0->arcs[k].input, static_cast<int32_t>(k + 1)) << k;
  ASSERT_EQ(s1->nbrArcs, 7u);
  for (uint32_t k = 0; k < 7; ++k) EXPECT_EQ(s1->arcs[k].input, static_cast<int32_t>(1000 * k));
  EXPECT_EQ(fst->LastArcState(), 0u);
}

// The batch reservation stops where one-by-one adding would: a state whose
// arcs just fill a block keeps that block.
TEST_F(TextReaderTest, ReservedCapacityMatchesOneByOneAtTheBlockEdges) {
  struct Case {
    uint32_t arcs, capacity;
  } cases[] = {{6, 6}, {7, 12}, {12, 12}, {13, 24}};
  for (const Case& c : cases) {
    std::string text;
    for (uint32_t k = 0; k < c.arcs; ++k) text += "0 1 " + std::to_string(k + 1) + "\n";
    text += "1\n";
    Ref<FSTInput> fst;
    ASSERT_FALSE(ReadText(a, text, FSTTypeAcceptor, &fst)) << err_LastInfo().text;
    EXPECT_EQ(fst->BorrowStateFn(0)->ArcCapacity(), c.capacity) << c.arcs;
  }
}

TEST_F(TextReaderTest, StateLinesAndInitialState) {
  FstDesc d = Read("+3\n0 1 5\n*4\n1\n2 -7\n\n  \n");
  EXPECT_EQ(d.initial, 3u);  // the first state any line creates
  EXPECT_EQ(d.states.at(3).flags, FSTFlagStateIsTagged);
  EXPECT_EQ(d.states.at(4).flags, FSTFlagStateIsStartNullWord);
  EXPECT_EQ(d.states.at(1).flags, FSTFlagStateIsFinal);
  EXPECT_EQ(d.states.at(1).finalWeight, 0);
  EXPECT_EQ(d.states.at(2).flags, FSTFlagStateIsFinal);
  EXPECT_EQ(d.states.at(2).finalWeight, -7);
  EXPECT_EQ(d.states.at(0).flags, 0u);
  // an arc target created first does not become the initial state
  EXPECT_EQ(Read("5 9 1\n").initial, 5u);
}

TEST_F(TextReaderTest, BadLinesAreDataErrorsWithTheirLine) {
  struct Case {
    std::string text;
    uint32_t line;
    const char* message;
  } cases[] = {
      {"0 1 2\nabc\n", 2, "Invalid input line"},
      {"+x\n", 1, "Invalid input line"},
      {"0 -1 2\n", 1, "Invalid input line"},
      {"\n\n" + std::string(1200, '1') + "\n", 3, "Line too long"},
      {"0 1 2 3 " + std::string(995, ' ') + "4\n", 1, "Line too long"},
      // one character over the limit: its end would be read as a line
      {"0 1 2" + std::string(994, ' ') + "\n", 1, "Line too long"},
      {"268435456 1 2\n", 1, "State id too large"},
      {"0 1 99999999999\n", 1, "Number out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    Ref<FSTInput> fst;
    uint32_t line = 0;
    Error err = ReadText(a, c.text, FSTTextDetect, &fst, &line);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Kind(), VX_ERRKIND_DATA);
    EXPECT_STREQ(err_LastInfo().text, c.message);
    EXPECT_EQ(line, c.line);
    EXPECT_FALSE(fst);
  }
  // A line of exactly the limit (998 characters and its line end) is fine.
  std::string edge = "0 1 2" + std::string(993, ' ') + "\n";
  ASSERT_EQ(edge.size(), FSTTextLineLimit - 1);
  EXPECT_EQ(Read(edge).arcs.size(), 1u);
}

TEST_F(TextReaderTest, AcceptorWordWeightWarnsAndKeepsZero) {
  testing::internal::CaptureStderr();
  FstDesc d = Read("0 1 2\n0 1 5 w\n", FSTTypeAcceptor);
  std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_EQ(warning, "*** WARNING[line 2]: expected acceptor arc weight, got string 'w'\n");
  ASSERT_EQ(d.arcs.size(), 2u);
  EXPECT_EQ(d.arcs[1].weight, 0);
}

TEST_F(TextReaderTest, InputFstAnswersForMissingIdsAndFillsItsBuffer) {
  Ref<FSTInput> fst;
  ASSERT_FALSE(ReadText(a, "0 2 5 6 3\n0 1 eps eps\n2 4\n", FSTTypeTransducer, &fst));
  uint32_t flags = 0;
  FSTWeight w = 0;
  ASSERT_FALSE(fst->GetStateFlags(7, &flags));
  EXPECT_EQ(flags, 0xFFFFFFFFu);
  ASSERT_FALSE(fst->GetFinalStateWeight(7, &w));
  EXPECT_EQ(w, FSTWeightInfinite);
  uint32_t maxId = 0;
  ASSERT_FALSE(fst->GetMaxStateId(&maxId));
  EXPECT_EQ(maxId, 2u);

  uint32_t size = 0;
  ASSERT_FALSE(fst->FillBuffer(nullptr, &size));
  // header, initial, 3 states of 2 words, 2 arcs of 4 words
  ASSERT_EQ(size, 20u + 4 + 3 * 8 + 2 * 16);
  std::vector<uint8_t> buf(size);
  uint32_t small = size - 1;
  EXPECT_TRUE(fst->FillBuffer(buf.data(), &small));  // never a partial image
  ASSERT_FALSE(fst->FillBuffer(buf.data(), &size));
  const uint8_t* p = buf.data();
  EXPECT_EQ(vx_GetU32LE(p + 8), FSTClassInput);
  EXPECT_EQ(vx_GetU32LE(p + 20), 0u);
  EXPECT_EQ(vx_GetU32LE(p + 24), FSTFlagStateHasEpsilon | 0u);
  // the epsilon arc comes first
  EXPECT_EQ(vx_GetU32LE(p + 32), 1u);
  EXPECT_EQ(static_cast<int32_t>(vx_GetU32LE(p + 36)), FSTEpsilonId);
  EXPECT_EQ(vx_GetU32LE(p + 48), 2u);
  EXPECT_EQ(vx_GetU32LE(p + 60), 3u);
  EXPECT_EQ(vx_GetU32LE(p + 64 + 8), FSTFlagStateIsFinal | 2u);
  EXPECT_EQ(vx_GetU32LE(p + 64 + 12), 4u);
}

TEST_F(TextReaderTest, SourceStrings) {
  TempDir dir;
  std::string txt = dir.Write("a.txt", "0 1 5\n1\n");
  FstDesc d;
  d.initial = 0;
  d.type = FSTTypeAcceptor;
  d.states[0] = {};
  d.states[1] = {FSTFlagStateIsFinal, 0};
  d.arcs = {{0, 1, 5, 5, 0}};
  Ref<FSTBuild> build = BuildFst(a, d);
  FSTFlat* flat = nullptr;
  ASSERT_FALSE(FSTFlat::CreateFromFST(a, a, build.Get(), &flat));
  uint32_t size = 0;
  ASSERT_FALSE(flat->FillBuffer(nullptr, &size));
  std::string bytes(size, '\0');
  ASSERT_FALSE(flat->FillBuffer(reinterpret_cast<uint8_t*>(&bytes[0]), &size));
  flat->DecRefCount();
  std::string bin = dir.Write("a.bin", bytes);

  for (const std::string& source : {"txt:" + txt, "bin:" + bin, bin}) {
    SCOPED_TRACE(source);
    FST* fst = nullptr;
    uint8_t* buffer = reinterpret_cast<uint8_t*>(1);
    ASSERT_FALSE(FSTRead(a, nullptr, source.c_str(), FSTTextDetect, &fst, &buffer)) << err_LastInfo().text;
    FstDesc got = ReadFst(fst);
    EXPECT_EQ(got.arcs, d.arcs);
    EXPECT_EQ(got.states.at(1).flags, FSTFlagStateIsFinal);
    EXPECT_EQ(buffer == nullptr, source.rfind("txt:", 0) == 0);
    fst->DecRefCount();
    a.Free(buffer);
  }
  // A type given replaces the stored one.
  FST* fst = nullptr;
  uint8_t* buffer = nullptr;
  ASSERT_FALSE(FSTRead(a, nullptr, bin.c_str(), FSTTypeTransducer, &fst, &buffer));
  EXPECT_EQ(fst->GetType(), FSTTypeTransducer);
  fst->DecRefCount();
  a.Free(buffer);

  struct Bad {
    std::string source;
    uint32_t kind;
  } bad[] = {
      {"txt:" + dir.Path("missing"), VX_ERRKIND_ARG}, {"xyz:" + txt, VX_ERRKIND_ARG},
      {"bin:", VX_ERRKIND_ARG},                       {"bi:" + txt, VX_ERRKIND_ARG},
      {dir.Path("missing"), VX_ERRKIND_ARG},          {"odl:" + txt, VX_ERRKIND_DATA},
      {"mem:" + dir.Path("missing"), VX_ERRKIND_ARG},   {"bin:" + txt, VX_ERRKIND_DATA},
      {"bin:" + dir.Write("empty", ""), VX_ERRKIND_DATA},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.source);
    fst = nullptr;
    buffer = nullptr;
    Error err = FSTRead(a, nullptr, b.source.c_str(), FSTTextDetect, &fst, &buffer);
    EXPECT_EQ(err.Kind(), b.kind);
    if (b.kind == VX_ERRKIND_ARG) {
      EXPECT_EQ(err_LastInfo().text, b.source);
    }
    EXPECT_EQ(fst, nullptr);
    EXPECT_EQ(buffer, nullptr);
  }
}

TEST(TextReaderAlloc, FailedAllocationsLeakNothing) {
  AllocFailureSweep([](OOCAllocator& a) {
    Ref<FSTInput> fst;
    return ReadText(a, "+3\n0 1 5 6 7\n1 2 eps\n2 3 8\n3\n", FSTTextDetect, &fst);
  });
}

}  // namespace

}  // namespace orvex
