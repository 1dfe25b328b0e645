// The tree context builder: word sequences unrolled into the prefix tree,
// loops refused by depth, word-end values, the converted lexicon.
#include <gtest/gtest.h>

#include "acmod/acmod_test_util.h"
#include "acmod/tdtree.h"
#include "context/builders/icf_format.h"
#include "context/builders/tree_context_builder.h"
#include "context/tree/tree_context.h"
#include "platform/stream/binblock.h"
#include "support/icf_writer.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

// Feeds small ICF plans through the tree context builder and checks the resulting prefix tree, the
// lexicon counts and the refusals. A test usually starts from Chain, alters the plan and passes it
// to the fixture's Build, which writes the stream, runs the builder and calls the test's check
// only if the build succeeded. Refusals are judged by the kind of the returned Error and by
// Text(), which reads the last recorded error and so must be compared before another call fails.
// The narrow conversion test leaves the builder out and calls the record checker and converter
// directly.
std::string Text() { return err_LastInfo().text; }

// Start 0, stop 1, then a chain of words 2, 3, ... (each with one
// pronunciation of the given kind and units) in the order given.
IcfPlan Chain(uint32_t words, uint16_t kind = 2) {
  IcfPlan s;
  // Entries 0 and 1 are the start and stop words and keep no pronunciations, so Chain(2) has four
  // entries.
  s.words.resize(2 + words);
  s.words[0].next = {2};
  for (uint32_t w = 2; w < 2 + words; ++w) {
    // Speech units of the tiny model are 0 to 3.
    s.words[w].prons = {{kind, kind == 1 ? std::vector<uint16_t>{1, 2} : std::vector<uint16_t>{uint16_t(w), uint16_t(w + 10)}}};
    // The last word leads to the stop word: in Chain(2), word 2 is followed by 3 and word 3 by 1.
    s.words[w].next = {w + 1 < 2 + words ? w + 1 : 1};
  }
  // This builder refuses a stream that carries the BNF section.
  s.withBnf = false;
  s.wordIds.assign(2 + words, 0);
  // Ids start at 100 so that they can't be mistaken for word indexes: word 2 has id 102, and a
  // leaf value of 2 must be the index.
  for (uint32_t w = 0; w < 2 + words; ++w) s.wordIds[w] = 100 + w;
  return s;
}

class TreeBuilderTest : public ::testing::Test {
 protected:
  LoadedAcMod model;
  // Declared after the model, so the model can't be drawing on this heap, and before the reference
  // that is bound to it.
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  Error Build(const IcfPlan& plan, uint32_t mode, uint32_t depth,
              const std::function<void(TreeContextBuilder&)>& check = nullptr) {
    const std::vector<uint8_t> bytes = IcfStreamBytes(a, model.model, plan);
    BinBlockStreamReader* r = nullptr;
    VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
    Error e;
    {
      // The inner scope destroys the builder before the reader is released and before TearDown
      // counts live blocks. Pointers borrowed in the check callback therefore must not outlive it.
      TreeContextBuilder b(&a, mode, depth, model.model);
      e = b.Build(*r);
      if (!e && check) check(b);
    }
    r->DecRefCount();
    return e;
  }
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }
};

// The single path of a chain tree: the HMM ids down to the leaf, and the leaf's value.
std::pair<std::vector<uint16_t>, int32_t> OnlyPath(const tdnode* node) {
  std::vector<uint16_t> hmms;
  // Stops one level above the leaf: a child without children holds the end value, and its HMM id
  // is not collected.
  while (node->ChildCount() == 1 && node->children[0].ChildCount() != 0) {
    node = &node->children[0];
    hmms.push_back(node->hmmId);
  }
  EXPECT_EQ(node->ChildCount(), 1u);
  // The failed expectation above does not stop the function, so the count is tested again before
  // the child is read.
  return {hmms, node->ChildCount() == 1 ? node->children[0].value : 0};
}

// A leaf value has two forms. A sequence of one word stores the word index itself, here 2. A
// longer one stores the complement of a backtrace index: ~1 is -2 and points at entry 1, which
// holds word 3 and links back to entry 0 with word 2, where the chain ends.
TEST_F(TreeBuilderTest, OneWordEndsInItsWordIdAndTwoWordsInABacktraceEntry) {
  EXPECT_FALSE(Build(Chain(1), 0, 2, [](TreeContextBuilder& b) {
    tdtree* tree = b.BorrowTreeContext()->BorrowTdTree();
    EXPECT_EQ(OnlyPath(tree->Root()).second, 2);
  })) << Text();
  EXPECT_FALSE(Build(Chain(2), 0, 2, [](TreeContextBuilder& b) {
    tdtree* tree = b.BorrowTreeContext()->BorrowTdTree();
    const auto path = OnlyPath(tree->Root());
    // a's HMM, the word boundary, b's HMM.
    ASSERT_EQ(path.first.size(), 3u);
    EXPECT_EQ(path.first[1], tree->wordEndHmmId);
    ASSERT_EQ(tree->BacktraceCount(), 2u);
    EXPECT_EQ(path.second, ~int32_t(1));
    EXPECT_EQ(tree->Backtrace()[1].word, 3u);
    EXPECT_EQ(tree->Backtrace()[1].previous, 0u);
    EXPECT_EQ(tree->Backtrace()[0].word, 2u);
    EXPECT_EQ(tree->Backtrace()[0].previous, kTdTreeNoPredecessor);
  })) << Text();
}

TEST_F(TreeBuilderTest, DepthLimitsSequencesAndRefusesLoops) {
  EXPECT_FALSE(Build(Chain(2), 0, 2)) << Text();
  // Nothing loops here: three words in a row exceed the depth of two and get the same message as a
  // real loop.
  Error e = Build(Chain(3), 0, 2);
  EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(Text(), "Loops are not supported in Tree context! ");
  IcfPlan loop = Chain(1);
  // Word 2 may follow itself or stop, so its sequences grow without end and pass even a depth of
  // 50.
  loop.words[2].next = {2, 1};
  EXPECT_EQ(Build(loop, 0, 50).Kind(), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(Text(), "Loops are not supported in Tree context! ");
}

// With the caller's depth out of reach, the tree's own bound decides, and it reports a limit error
// instead of the data error given for loops.
TEST_F(TreeBuilderTest, SequencesLongerThanATreeHoldsAreALimitError) {
  // A large maximum depth does not let a long chain recurse without end.
  EXPECT_EQ(Build(Chain(kTdTreeMaxDepth + 10), 0, 100000).Kind(), uint32_t(VX_ERRKIND_LIMIT));
  EXPECT_FALSE(Build(Chain(100), 0, 100000)) << Text();
}

TEST_F(TreeBuilderTest, SharedPrefixesShareNodes) {
  // Words 2 and 3 both follow the start and begin with the same HMM.
  IcfPlan s = Chain(1);
  s.words.resize(4);
  s.words[0].next = {2, 3};
  // The units begin with word 2's {2, 12}; the extra 7 adds a second HMM below the shared node.
  s.words[3].prons = {{2, {2, 12, 7}}};
  s.words[3].next = {1};
  s.wordIds = {0, 0, 2, 3};
  EXPECT_FALSE(Build(s, 0, 2, [](TreeContextBuilder& b) {
    const tdnode* root = b.BorrowTreeContext()->BorrowTdTree()->Root();
    ASSERT_EQ(root->ChildCount(), 1u);
    EXPECT_EQ(root->children[0].ChildCount(), 2u);  // word 2's end, word 3's second HMM
  })) << Text();
}

TEST_F(TreeBuilderTest, LexiconForms) {
  struct Case {
    const char* name;
    uint16_t kind;
    uint32_t byteUnits;
  };
  for (const Case& c : {Case{"speech units narrow", 1, 1}, Case{"state ids stay wide", 2, 0}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Build(Chain(2, c.kind), 0, 2, [&](TreeContextBuilder& b) {
      const TreeCtxInfo* info = b.BorrowTreeContext()->BorrowInfo();
      // The unit kind decides, not only the values: the state ids here are 2, 12, 3 and 13, which
      // would all fit a byte, yet they stay 16-bit.
      EXPECT_EQ(info->byteUnits, c.byteUnits);
      // The start and stop words are counted, which makes four words but only two pronunciations
      // of two units each.
      EXPECT_EQ(info->wordCount, 4u);
      EXPECT_EQ(info->pronCount, 2u);
      EXPECT_EQ(info->lexUnitCount, 4u);
    })) << Text();
  }
}

TEST_F(TreeBuilderTest, NarrowConversionSize) {
  // W = 3, P = 4, 9 units of speech-unit pronunciations: 184 + 12 + 36 bytes.
  IcfPlan s;
  s.words.resize(3);
  s.words[2].prons = {{1, {1, 2}}, {1, {3, 4}}, {1, {5, 6}}, {1, {7, 8, 9}}};
  std::vector<uint8_t> record = IcfRecordBytes(s);
  ContextV2Table t;
  ASSERT_FALSE(Asr_CheckASRSPIContext(record.data(), uint32_t(record.size()), &t)) << Text();
  uint32_t size = 0;
  // With no output buffer the call only reports the size needed; the next call takes that size as
  // input.
  ASSERT_EQ(Asr_ConvertASRSPIContextForTreeDP(t, nullptr, &size, false, false), kAsrSpiConvertOk);
  EXPECT_EQ(size, 232u);
  std::vector<uint8_t> out(size);
  EXPECT_EQ(Asr_ConvertASRSPIContextForTreeDP(t, out.data(), &size, false, false), kAsrSpiConvertOk);
  EXPECT_EQ(out[184], 3);
  EXPECT_EQ(out[185], 1);
  EXPECT_EQ(vx_GetU32LE(out.data() + kAsrSpiOffSize), 232u);
  // 228 bytes instead of 232: a size other than the computed one is refused.
  uint32_t wrong = size - 4;
  EXPECT_EQ(Asr_ConvertASRSPIContextForTreeDP(t, out.data(), &wrong, false, false), kAsrSpiConvertBadSize);

  // A unit above 255 would lose its high byte: the lexicon stays 16-bit
  // (the header, 13 lexicon entries padded to 14, 9 table words).
  s.words[2].prons[3].units[2] = 300;
  // Unit 300 is 0x12C and would become 44 in one byte. The table still describes the earlier
  // record, so it is filled again from the new one.
  record = IcfRecordBytes(s);
  ASSERT_FALSE(Asr_CheckASRSPIContext(record.data(), uint32_t(record.size()), &t)) << Text();
  ASSERT_EQ(Asr_ConvertASRSPIContextForTreeDP(t, nullptr, &size, false, false), kAsrSpiConvertOk);
  // Fourteen 16-bit entries take 28 bytes and nine 32-bit words 36, so the total is 248.
  EXPECT_EQ(size, 184u + 28u + 36u);
}

TEST_F(TreeBuilderTest, Refusals) {
  IcfPlan withBnf = Chain(1);
  withBnf.withBnf = true;
  withBnf.bnf = {{"g", {}, {{"<r>", {}}}}};
  EXPECT_EQ(Build(withBnf, 0, 2).Kind(), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(Text(), "TreeContextBuilder excepts section BINBLOCKCTXICF_SECTIONID_BNFINFO to be absent!");
  IcfPlan noIds = Chain(1);
  noIds.wordIds.clear();
  // An id mapping does not stand in for word ids or strings.
  noIds.idMapping = {1, 2, 3};
  EXPECT_EQ(Build(noIds, 0, 2).Kind(), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(Text(), "Icf stream should have Ids or Strings for TreeCtx!");
  EXPECT_EQ(Build(Chain(1), 3, 2).Kind(), uint32_t(VX_ERRKIND_INTERNAL));
}

TEST_F(TreeBuilderTest, AllocationFailuresLeaveNothingBehind) {
  IcfPlan s = Chain(2);
  s.wordIds.clear();
  s.strings = {"", "", "a", "b"};
  // Written once with the fixture's allocator, so the sweep's failures fall on the reader and the
  // builder alone.
  const std::vector<uint8_t> bytes = IcfStreamBytes(a, model.model, s);
  AllocFailureSweep([&](OOCAllocator& al) -> Error {
    BinBlockStreamReader* r = nullptr;
    VX_TRY(BinBlockStreamReader::CreateFromBuffer(al, al, bytes.data(), uint32_t(bytes.size()), 0, &r));
    Error e;
    {
      TreeContextBuilder b(&al, 1, 2, model.model);
      // The error is kept, not returned at once, so the reader is released on failure too.
      e = b.Build(*r);
    }
    r->DecRefCount();
    return e;
  });
}

}  // namespace
}  // namespace orvex
