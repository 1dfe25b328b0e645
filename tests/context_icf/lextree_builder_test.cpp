// The lexical-tree context builder: graph nodes, follower lists and word
// ends made from an ICF record, its refusals and its archive.
#include <gtest/gtest.h>

#include "acmod/acmod_test_util.h"
#include "context/builders/lextree_context_builder.h"
#include "context/tree/lextree_context.h"
#include "platform/stream/binblock.h"
#include "support/fst_grammar_stream.h"
#include "support/icf_writer.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

std::string Text() { return err_LastInfo().text; }

class LexTreeBuilderTest : public ::testing::Test {
 protected:
  LoadedAcMod model;
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  Error Build(const IcfPlan& plan, uint32_t kind, const std::function<void(LexTreeContextBuilder&)>& check = nullptr) {
    const std::vector<uint8_t> bytes = IcfStreamBytes(a, model.model, plan);
    BinBlockStreamReader* r = nullptr;
    VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
    Error e;
    {
      LexTreeContextBuilder b(&a, kind, model.model);
      e = b.Build(*r);
      if (!e && check) check(b);
    }
    r->DecRefCount();
    return e;
  }
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }
};

std::vector<uint32_t> Followers(const fsmnode* n) {
  if (n->followers == nullptr) return {};
  return std::vector<uint32_t>(n->followers + 1, n->followers + 1 + (n->followers[0] & kFslCountMask));
}

TEST_F(LexTreeBuilderTest, R3GivesOneNodePerWordWithTheSyntaxAsFollowers) {
  IcfPlan s = R3Plan();
  s.words[2].prop = 0x20;  // the null word
  EXPECT_FALSE(Build(s, 0, [](LexTreeContextBuilder& b) {
    LexTreeContext* ctx = b.BorrowLexTreeContext();
    fsm* g = ctx->BorrowFsm();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->StartNode(), g->GetNode(0));
    EXPECT_EQ(g->StopNode(), g->GetNode(1));
    EXPECT_TRUE(g->GetNode(1)->IsNull());
    EXPECT_TRUE(g->GetNode(2)->IsNull());
    EXPECT_EQ(Followers(g->GetNode(0)), (std::vector<uint32_t>{2}));
    EXPECT_NE(g->GetNode(0)->followers[0] & kFslNullLead, 0u);
    EXPECT_EQ(Followers(g->GetNode(2)), (std::vector<uint32_t>{3, 4}));
    // Words followed by the stop word may end the utterance.
    for (uint32_t w : {3u, 4u}) {
      EXPECT_NE(g->GetNode(w)->word & kFsmFinal, 0u) << w;
      EXPECT_EQ(g->GetNode(w)->followers, nullptr) << w;
      ASSERT_NE(g->GetNode(w)->trans, nullptr) << w;
      EXPECT_EQ(g->GetNode(w)->trans[0] & kFstlCountMask, 1u) << w;
    }
    EXPECT_EQ(g->GetNode(2)->trans, nullptr);
    EXPECT_TRUE(ctx->HasUserIDs());
    EXPECT_EQ(g->UserId(*g->GetNode(4)), 104u);
    EXPECT_NE(ctx->BorrowFsmBnfInfo(), nullptr);
  })) << Text();
}

TEST_F(LexTreeBuilderTest, SharedPronunciationsShareOneWordEnd) {
  // Words 3 and 4 say the same; word 3 has it twice.
  IcfPlan s = R3Plan();
  s.words[3].prons = {{2, {10, 11}}, {2, {10, 11}}};
  s.words[4].prons = {{2, {10, 11}}};
  EXPECT_FALSE(Build(s, 0, [](LexTreeContextBuilder& b) {
    LexTreeContext* ctx = b.BorrowLexTreeContext();
    fsm* g = ctx->BorrowFsm();
    EXPECT_EQ(g->GetNode(3)->trans[0] & kFstlCountMask, 1u);
    EXPECT_EQ(g->GetNode(3)->trans[1], g->GetNode(4)->trans[1]);
    uint32_t count = 0;
    const LexTreeWordEnd* ends = ctx->BorrowWordEnds(&count);
    const LexTreeWordEnd& end = ends[g->GetNode(3)->trans[1]];
    ASSERT_NE(end.info, nullptr);
  })) << Text();
}

TEST_F(LexTreeBuilderTest, NullWordWithoutFollowersIsInactive) {
  IcfPlan s = R3Plan();
  s.words.push_back({});  // word 5: null, no followers
  s.words[5].prop = 0x20;
  s.words[0].next = {2, 5};
  s.wordIds.push_back(105);
  EXPECT_FALSE(Build(s, 0, [](LexTreeContextBuilder& b) {
    fsm* g = b.BorrowLexTreeContext()->BorrowFsm();
    EXPECT_FALSE(g->GetNode(5)->IsActive());
    EXPECT_TRUE(g->GetNode(2)->IsActive());
  })) << Text();
}

// A word followed by a null word that may end the utterance may end it,
// when the null word comes before it: the followers are scanned word by
// word, so a later null word has no end bit yet when an earlier word looks.
TEST_F(LexTreeBuilderTest, EndBitThroughNullFollowersOnlyFromEarlierWords) {
  IcfPlan s = R3Plan();
  s.words[2].prop = 0x20;
  s.words[2].next = {3, 4, 1};  // the null word may end the utterance
  s.words[4].next = {2};        // word 4 may end only through it
  // Word 6's followers are two null words, the one that may end last; word
  // 5 is a null word that may not end.
  s.words.resize(7);
  s.words[5].prop = 0x20;
  s.words[5].next = {3};
  s.words[6].prons = {{2, {10, 11}}};
  s.words[6].next = {5, 2};
  s.wordIds = {100, 101, 102, 103, 104, 105, 106};
  EXPECT_FALSE(Build(s, 0, [](LexTreeContextBuilder& b) {
    fsm* g = b.BorrowLexTreeContext()->BorrowFsm();
    EXPECT_NE(g->GetNode(2)->word & kFsmFinal, 0u);
    EXPECT_NE(g->GetNode(4)->word & kFsmFinal, 0u) << "null word 2 comes before word 4";
    EXPECT_EQ(g->GetNode(0)->word & kFsmFinal, 0u) << "null word 2 comes after word 0";
    EXPECT_EQ(Followers(g->GetNode(6)), (std::vector<uint32_t>{5, 2}));
    EXPECT_NE(g->GetNode(6)->word & kFsmFinal, 0u) << "the last null follower may end";
    EXPECT_EQ(g->GetNode(5)->word & kFsmFinal, 0u);
  })) << Text();
}

TEST_F(LexTreeBuilderTest, Refusals) {
  IcfPlan noIds = R3Plan();
  noIds.wordIds.clear();
  noIds.idMapping = {1, 2, 3, 4, 5};
  EXPECT_EQ(Build(noIds, 0).Kind(), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(Text(), "Icf stream should have Ids or Strings for TreeCtx");
  IcfPlan noBnf = R3Plan();
  noBnf.withBnf = false;
  EXPECT_EQ(Build(noBnf, 0).Kind(), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(Text(), "Buffer is missing section BINBLOCKCTXICF_SECTIONID_BNFINFO or section occurs more than once");
  EXPECT_EQ(Build(R3Plan(), 5).Kind(), uint32_t(VX_ERRKIND_INTERNAL));
  // Strings for 4 of the 5 words.
  IcfPlan fewKeys = R3Plan();
  fewKeys.wordIds.clear();
  fewKeys.strings = {"", "", "<main>", "three"};
  EXPECT_EQ(Build(fewKeys, 0).Kind(), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(Text(), "Error in WORDS section");
  IcfPlan fewIds = R3Plan();
  fewIds.wordIds = {1, 2, 3};
  EXPECT_EQ(Build(fewIds, 0).Kind(), uint32_t(VX_ERRKIND_DATA));
}

TEST_F(LexTreeBuilderTest, EveryKindBuildsAndTheArchiveLoads) {
  for (uint32_t kind = 0; kind < 5; ++kind) {
    SCOPED_TRACE(kind);
    std::vector<uint8_t> archived;
    EXPECT_FALSE(Build(R3Plan(), kind, [&](LexTreeContextBuilder& b) {
      archived = ArchiveToBytes(*b.BorrowLexTreeContext());
    })) << Text();
    ASSERT_FALSE(archived.empty());
    BinBlockStreamReader* r = nullptr;
    ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, archived.data(), uint32_t(archived.size()), 0, &r));
    LexTreeContext* loaded = nullptr;
    uint32_t cut = 0;
    EXPECT_FALSE(LexTreeContext::Create(a, a, model.model, *r, nullptr, nullptr, &cut, &loaded)) << Text();
    if (loaded != nullptr) {
      EXPECT_EQ(loaded->BorrowFsm()->GetNode(2)->IsNull(), false);
      loaded->DecRefCount();
    }
    r->DecRefCount();
  }
}

TEST_F(LexTreeBuilderTest, AllocationFailuresLeaveNothingBehind) {
  IcfPlan s = R3Plan();
  s.wordIds.clear();
  s.strings = {"", "", "<main>", "three", "four"};
  const std::vector<uint8_t> bytes = IcfStreamBytes(a, model.model, s);
  AllocFailureSweep([&](OOCAllocator& al) -> Error {
    BinBlockStreamReader* r = nullptr;
    VX_TRY(BinBlockStreamReader::CreateFromBuffer(al, al, bytes.data(), uint32_t(bytes.size()), 0, &r));
    Error e;
    {
      LexTreeContextBuilder b(&al, 0, model.model);
      e = b.Build(*r);
    }
    r->DecRefCount();
    return e;
  });
}

}  // namespace
}  // namespace orvex
