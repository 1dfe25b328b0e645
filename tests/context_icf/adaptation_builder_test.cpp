// The adaptation context builder: the word-pair context of a hypothesis'
// state sequences, with silences in the gaps and at the end.
#include <gtest/gtest.h>

#include "acmod/acmod_test_util.h"
#include "context/builders/adaptation_context_builder.h"
#include "context/context_params.h"
#include "context/id_maps.h"
#include "context/tree/word_pair_context.h"
#include "interfaces/iresult.h"
#include "platform/param/param_db.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

// One word of the hypothesis given to the builder, with its begin and end frame. A word with no
// states is left out of the context just like a marker.
struct WordPlan {
  uint32_t begin, end;
  std::vector<uint16_t> states;
  uint32_t state = 0;  // non-zero: a tag marker, left out
};

// The other props belong to silences: 1 comes before a first word that starts after frame 0, 0
// fills a gap between words, 2 closes the context. A word ending at 20 followed by one starting at
// 21 gets a gap entry; one starting at 20 does not. With no kept word only the closing silence
// remains.
struct Case {
  const char* name;
  std::vector<WordPlan> words;
  std::vector<uint16_t> props;  // of the entries; a 0x80 entry takes the next kept word's states
};

TEST(AdaptationBuilderTest, EntriesFollowTheHypothesis) {
  LoadedAcMod model;
  // The silence's states as the builder asks for them.
  const uint16_t sil = model->BorrowPhoneticTreeInfo()->silenceUnit;
  const uint16_t unk = model->BorrowPhoneticTreeInfo()->unknownUnit;
  uint16_t silence[64];
  uint16_t s = 0;
  // The silence's states depend on the model, so the expected ones are asked from it instead of
  // being written down. The count comes back in s.
  ASSERT_FALSE(model->FillOutStateTransContext(&sil, &sil + 1, unk, unk, 3, 64, silence, &s, nullptr));
  ASSERT_GT(s, 0u);

  const std::vector<Case> cases = {
      {"a gap between the words", {{0, 20, {5, 6}}, {21, 40, {7}}}, {0x80, 0, 0x80, 2}},
      {"words that touch", {{0, 20, {5, 6}}, {20, 40, {7}}}, {0x80, 0x80, 2}},
      {"a late first word", {{5, 20, {5, 6}}, {20, 40, {7}}}, {1, 0x80, 0x80, 2}},
      {"markers and words without states are left out",
       {{0, 10, {5}, 1}, {0, 20, {}}, {0, 20, {5, 6}}, {30, 40, {9}, 7}},
       {0x80, 2}},
      {"no kept word", {{0, 10, {5}, 1}}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<NBestWord> words(c.words.size());
    for (size_t i = 0; i < c.words.size(); ++i) {
      words[i] = NBestWord{};
      words[i].beginFrame = c.words[i].begin;
      words[i].endFrame = c.words[i].end;
      words[i].state = c.words[i].state;
      // Points into the case's own vector, which outlives the builder and the context made from
      // it.
      words[i].stateIds = c.words[i].states.empty() ? nullptr : c.words[i].states.data();
      words[i].nbrStates = uint32_t(c.words[i].states.size());
    }
    NBestHypothesis hyp{};
    hyp.nbrWords = uint32_t(words.size());
    hyp.words = words.data();

    TestHeap heap;
    AdaptationContextBuilder* builder = nullptr;
    ASSERT_FALSE(AdaptationContextBuilder::Create(heap.Allocator(), heap.Allocator(), &builder));
    IContext* made = nullptr;
    ASSERT_FALSE(builder->Build(model.model, &hyp, &made)) << err_LastInfo().text;
    auto* ctx = static_cast<WordPairContext*>(made);
    const uint32_t W = uint32_t(c.props.size());
    const WordPairInfo* info = ctx->BorrowInfo();
    EXPECT_EQ(info->wordCount, W);
    EXPECT_EQ(info->followerCount, W - 1);
    EXPECT_EQ(info->startWordId, 0u);
    EXPECT_EQ(info->stopWordId, W - 1);

    // Entry i: its property, its one follower i + 1 (none for the last),
    // its states then its index in the state dictionary.
    const uint32_t* syntax = ctx->BorrowSyntax();
    // Built the same way, but each entry, the last included, has one item: where its states start
    // in the dictionary. For W = 4 the offsets run from 5 to 9, and the item at 9 holds the
    // dictionary's total length.
    const uint32_t* bow = ctx->BorrowBeginOfWords();
    const auto* dict = static_cast<const uint16_t*>(ctx->BorrowStateDict());
    size_t nextWord = 0;
    uint32_t unit = 0;
    for (uint32_t i = 0; i < W; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(ctx->BorrowWordProp()[i], c.props[i]);
      EXPECT_EQ(syntax[i], W + 1 + i);
      if (i + 1 < W) {
        EXPECT_EQ(syntax[W + 1 + i], i + 1);
      }
      EXPECT_EQ(bow[i], W + 1 + i);
      EXPECT_EQ(bow[W + 1 + i], unit);
      std::vector<uint16_t> expect;
      // Steps over markers and words without states to the next kept one. This ends only if a case
      // lists as many 0x80 entries as it has kept words.
      if (c.props[i] == 0x80) {
        while (c.words[nextWord].state != 0 || c.words[nextWord].states.empty()) ++nextWord;
        expect = c.words[nextWord++].states;
      } else {
        expect.assign(silence, silence + s);
      }
      // The last state of each entry carries an end bit; in an entry with one state that state has
      // it.
      expect.back() = uint16_t(expect.back() | kAdaptLastStateBit);
      EXPECT_EQ(std::vector<uint16_t>(dict + unit, dict + unit + expect.size()), expect);
      // The entry's index follows the states as two 16-bit halves, low half first. States {5, 6}
      // of entry 0 thus fill four units, 5, 6 with the bit, 0, 0, and the next entry starts at
      // unit 4.
      EXPECT_EQ(dict[unit + expect.size()] | uint32_t(dict[unit + expect.size() + 1]) << 16, i);
      unit += uint32_t(expect.size()) + 2;
      uint32_t mapped = 0;
      EXPECT_TRUE(ctx->BorrowTranslationIdMap()->Lookup(i, &mapped));
      EXPECT_EQ(mapped, i);
    }
    EXPECT_EQ(syntax[W], W + 1 + (W - 1));
    EXPECT_EQ(bow[W], 2 * W + 1);
    EXPECT_EQ(bow[2 * W + 1], unit);
    uint32_t v = 0;
    EXPECT_FALSE(ctx->BorrowParamDB()->GetParam(VX_CTXPARAM_COPIED_TO_SECOND_PASS, &v));
    EXPECT_EQ(v, 1u);
    EXPECT_FALSE(ctx->BorrowParamDB()->GetParam(VX_CTXPARAM_RESULT_TYPE, &v));
    EXPECT_EQ(v, VX_RESULTTYPE_TAG);
    ASSERT_NE(ctx->BorrowMenuMasks(), nullptr);
    EXPECT_EQ(ctx->BorrowMenuMasks()[0] & 0x80, 0x80);
    made->DecRef();
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), builder));
  }
}

TEST(AdaptationBuilderTest, AllocationFailuresLeaveNothingBehind) {
  LoadedAcMod model;
  const uint16_t a[] = {5, 6}, b[] = {7};
  NBestWord words[2] = {};
  // A first word at frame 3 and a gap from 20 to 25 make the builder produce every kind of entry:
  // leading silence, word, gap silence, word and closing silence.
  words[0].beginFrame = 3;
  words[0].endFrame = 20;
  words[0].stateIds = a;
  words[0].nbrStates = 2;
  words[1].beginFrame = 25;
  words[1].endFrame = 40;
  words[1].stateIds = b;
  words[1].nbrStates = 1;
  NBestHypothesis hyp{};
  hyp.nbrWords = 2;
  hyp.words = words;
  AllocFailureSweep([&](OOCAllocator& al) -> Error {
    AdaptationContextBuilder builder(&al);
    IContext* ctx = nullptr;
    // On a failure the lambda returns here without a context to release, so Build must have freed
    // whatever it had allocated by then.
    VX_TRY(builder.Build(model.model, &hyp, &ctx));
    ctx->DecRef();
    return kOk;
  });
}

}  // namespace
}  // namespace orvex
