#include <gtest/gtest.h>

#include <vector>

#include "compiler_support.h"
#include "fst/fst_build.h"
#include "grammar/compiler/fst_process.h"

namespace orvex {

namespace {

struct ProcessTest : CompilerTest {
  Ref<FSTBuild> fst;
  void TearDown() override {
    fst = Ref<FSTBuild>();
    CompilerTest::TearDown();
  }
  std::vector<uint32_t> Tagged(uint32_t level, uint32_t tagLevel, bool statesOnly, bool every, bool withLevel) {
    uint32_t* out = nullptr;
    uint32_t words = 0;
    EXPECT_EQ(FSTFetchTaggedNodesFromLevel(fst.Get(), A(), level, tagLevel, statesOnly, every, withLevel, &out,
                                           &words)
                  .code,
              0u);
    std::vector<uint32_t> v(out, out + words);
    A().Free(out);
    return v;
  }
};

constexpr uint32_t kT = FSTFlagStateIsTagged;
constexpr uint32_t kF = FSTFlagStateIsFinal;
constexpr uint32_t kNone = 0xFFFFFFFFu;

}  // namespace

TEST_F(ProcessTest, FindStateSequenceEndsAtTheEndStateOrAnyFinalOne) {
  // 0 -a-> 1 -b-> 2 (final), 1 -b-> 3 (not final).
  fst = BuildFst(A(), Desc({{0, {}}, {1, {}}, {2, {kF, 0}}, {3, {}}},
                           {{0, 1, 1, 11, 0}, {1, 2, 2, 12, 5}, {1, 3, 2, 12, 5}}));
  const FSTArcPattern ab[] = {{1, 11, 0}, {2, 12, 5}};
  uint32_t states[2] = {77, 77}, found = 9;
  ASSERT_EQ(FSTFindStateSequence(fst.Get(), A(), 0, FSTNoStateId, ab, 2, states, &found).code, 0u);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(states[0], 1u);
  EXPECT_EQ(states[1], 2u);
  // A given end state that is not final: only a path ending there.
  ASSERT_EQ(FSTFindStateSequence(fst.Get(), A(), 0, 3, ab, 2, states, &found).code, 0u);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(states[1], 3u);
  // A pattern whose weight differs finds nothing.
  const FSTArcPattern heavy[] = {{1, 11, 0}, {2, 12, 6}};
  ASSERT_EQ(FSTFindStateSequence(fst.Get(), A(), 0, FSTNoStateId, heavy, 2, states, &found).code, 0u);
  EXPECT_EQ(found, 0u);
  ASSERT_EQ(FSTFindStateSequence(fst.Get(), A(), 0, FSTNoStateId, ab, 0, states, &found).code, 0u);
  EXPECT_EQ(found, 0u);
}

TEST_F(ProcessTest, TaggedNodesAtLevelZeroAndFromAnInitialStateWithoutArcs) {
  fst = BuildFst(A(), Desc({{0, {kF, 0}}}, {}));
  EXPECT_EQ(Tagged(0, 0, false, false, false), (std::vector<uint32_t>{0, kNone}));
  EXPECT_EQ(Tagged(0, 0, false, false, true), (std::vector<uint32_t>{0, kNone, kNone}));
  EXPECT_EQ(Tagged(1, 1, false, false, false), std::vector<uint32_t>{});
}

TEST_F(ProcessTest, TaggedNodesCarryTheTagOfTheirLevel) {
  // Two arcs with outputs 6 and 5 into tagged state 1, then on to tagged state 2.
  fst = BuildFst(A(), Desc({{0, {}}, {1, {kT, 0}}, {2, {kT | kF, 0}}},
                           {{0, 1, 1, 6, 0}, {0, 1, 1, 5, 0}, {1, 2, 3, 7, 0}}));
  EXPECT_EQ(Tagged(1, 1, false, false, false), (std::vector<uint32_t>{1, 5, 1, 6}));
  // States only: the state once, without its tags.
  EXPECT_EQ(Tagged(1, 1, true, false, false), (std::vector<uint32_t>{1, kNone}));
  // Two levels deep, with the state that opened the last level.
  EXPECT_EQ(Tagged(2, 1, false, false, true), (std::vector<uint32_t>{2, 5, 1, 2, 6, 1}));
  // Counting every state gives the same levels here, without level states.
  EXPECT_EQ(Tagged(2, 1, false, true, true), (std::vector<uint32_t>{2, 5, kNone, 2, 6, kNone}));
  // The tag level past the path: no candidate has a tag.
  EXPECT_EQ(Tagged(1, 3, false, false, false), std::vector<uint32_t>{});
}

TEST_F(ProcessTest, TaggedNodesSkipUntaggedStatesUnlessEveryStateCounts) {
  // 0 -> 1 (untagged) -> 2 (tagged): tagged level 1 is state 2, and its tag
  // is the output of the last arc taken on level 0; every-state level 1 is state 1.
  fst = BuildFst(A(), Desc({{0, {}}, {1, {}}, {2, {kT | kF, 0}}}, {{0, 1, 1, 4, 0}, {1, 2, 2, 8, 0}}));
  EXPECT_EQ(Tagged(1, 1, false, false, false), (std::vector<uint32_t>{2, 8}));
  EXPECT_EQ(Tagged(1, 1, false, true, false), (std::vector<uint32_t>{1, 4}));
  AllocFailureSweepLeaksOnly([&](OOCAllocator& a) -> Error {
    uint32_t* out = nullptr;
    uint32_t words = 0;
    Error err = FSTFetchTaggedNodesFromLevel(fst.Get(), a, 1, 1, false, false, true, &out, &words);
    a.Free(out);
    return err;
  });
}

}  // namespace orvex
