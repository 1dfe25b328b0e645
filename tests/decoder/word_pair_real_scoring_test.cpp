// The word-pair decoder with real scoring: the tiny model loaded from its
// stream, the engine's distance calculator, and frames made from the model's
// means plus seeded noise along the planned alignment of "sil w1 sil". The
// best path must be that word sequence with its word ends within a frame of
// the plan's, and the result builder must report w1 alone.
#include <gtest/gtest.h>

#include <random>

#include "acmod/acmod_test_util.h"
#include "acmod/dist_calc.h"
#include "decoder/word_pair_fixture.h"
#include "decoder/wordpair/word_pair_result_builder.h"
#include "result/nbest_result.h"
#include "result/tag_result.h"

namespace orvex {
namespace {

constexpr uint32_t kDims = 24;

TEST(WordPairRealScoringTest, ThePlannedPathWins) {
  TinyAcModBuilder builder;
  // The words use phoneme states 0 to 8; state 9 serves both garbage models, so no word shares an
  // id with them.
  for (uint32_t d = 0; d < kDims; ++d) builder.means[9].push_back(TinyAcModBuilder::Mean(4, 0, d));
  builder.garbage1 = builder.garbage2 = builder.phonemes + 9;
  builder.silencePhoneme = builder.phonemes + 0;
  LoadedAcMod m(builder);
  ASSERT_NE(m.model, nullptr);
  OOCAllocator& a = m.heap.Allocator();
  const uint16_t base = static_cast<uint16_t>(builder.phonemes);
  auto states = [&](uint16_t k) {
    return std::vector<uint16_t>{static_cast<uint16_t>(base + k), static_cast<uint16_t>(base + k + 1),
                                 static_cast<uint16_t>(base + k + 2)};
  };
  // sil (w1 | w2) sil2: silence k = 0-2, w1 k = 3-5, w2 k = 6-8.
  WpGrammar g;
  g.words.resize(4);
  g.words[0].prons = {states(0)};
  g.words[0].followers = {1, 2};
  g.words[1].prons = {states(3)};
  g.words[2].prons = {states(6)};
  g.words[1].followers = g.words[2].followers = {3};
  g.words[1].prop = g.words[2].prop = kWpWordOutput;
  g.words[1].penalty = g.words[2].penalty = 10;
  // Words 0 and 3 have the same state ids, so costs cannot tell them apart; only the followers and
  // the final property do.
  g.words[3].prons = {states(0)};
  g.words[3].prop = kWpWordFinal;
  // Layout fills the arrays that the context lends out by pointer, so it must run before the
  // decoder is made, and g must outlive the decoder.
  g.Layout();
  WpContext ctx(&g);
  ctx.acmod = m.model;
  struct Segment {
    uint32_t k, frames;
  };
  // Nine frames of silence, twelve of w1 (k = 3 to 5, four each) and nine of silence make 30
  // frames, so the planned word ends are 9, 21 and 30.
  const std::vector<Segment> spoken = {{0, 3}, {1, 3}, {2, 3}, {3, 4}, {4, 4}, {5, 4}, {0, 3}, {1, 3}, {2, 3}};
  std::vector<std::vector<uint8_t>> features;
  std::mt19937 rng(11);
  for (const Segment& s : spoken) {
    for (uint32_t f = 0; f < s.frames; ++f) {
      std::vector<uint8_t> frame(kDims + 1);
      // The noise moves each mean by -3 to 3; the fixed seed makes it the same on every run.
      for (uint32_t d = 0; d < kDims; ++d)
        frame[d] = static_cast<uint8_t>(TinyAcModBuilder::Mean(s.k, 0, d) + static_cast<int>(rng() % 7) - 3);
      frame[kDims] = 0x80;
      features.push_back(frame);
    }
  }
  DistCalc* calc = nullptr;
  ASSERT_FALSE(DistCalc::Create(a, a, 0, &calc));
  ASSERT_FALSE(calc->SetAcMod(m.model));
  DistCalcFunc dcf{};
  ASSERT_FALSE(calc->FillInDistCalcFunc(&dcf, nullptr));
  ElementArray* frames = nullptr;
  ASSERT_FALSE(ElementArray::Create(a, a, 8, kDims + 1, &frames));
  WordPairDp* dp = nullptr;
  ASSERT_FALSE(WordPairDp::Create(a, a, nullptr, nullptr, &ctx, &dcf, frames, &dp)) << err_LastInfo().text;
  ASSERT_FALSE(dp->InitNewUtterance(0));
  int16_t* cache = dcf.GetpCachedDistances(dcf.distObject);
  // Process needs the state costs of the current frame, so it runs after the frame is appended and
  // its distances are started, and before they are closed.
  for (uint32_t t = 0; t < features.size(); ++t) {
    ASSERT_FALSE(frames->AppendCopy(features[t].data()));
    uint32_t ready = 0;
    ASSERT_FALSE(dcf.InitCalculateDistances(dcf.distObject, cache, features[t].data(), 1, 0, t, 0, &ready));
    ASSERT_FALSE(dp->Process()) << err_LastInfo().text;
    ASSERT_FALSE(dcf.UnInitCalculateDistances(dcf.distObject));
  }
  ASSERT_FALSE(dp->EndUtterance());
  WordPairDpResultBase* base0 = nullptr;
  ASSERT_FALSE(dp->BorrowResultBase(&base0));
  WpHypNode* first = nullptr;
  uint32_t count = 0;
  ASSERT_FALSE(base0->MakeNodes(2, &first, &count));
  ASSERT_GE(count, 1u);
  std::vector<uint32_t> words, ends;
  for (WpWordItem* it = first->first; it != nullptr; it = it->next) {
    const uint16_t* s = dp->StateDict() + it->position;
    // Only an item whose state carries kWpLastState marks a word end. Layout puts the word index
    // in the two entries after that state, low half first.
    if ((*s & kWpLastState) == 0) continue;
    words.push_back(WpWordAfter(s));
    ends.push_back(it->endFrame);
  }
  EXPECT_EQ(words, (std::vector<uint32_t>{0, 1, 3}));
  ASSERT_EQ(ends.size(), 3u);
  // Noise may shift a border inside the utterance by a frame, but the last end is exact: the path
  // must close in the final word on frame 30.
  EXPECT_NEAR(static_cast<int>(ends[0]), 9, 1);
  EXPECT_NEAR(static_cast<int>(ends[1]), 21, 1);
  EXPECT_EQ(ends[2], features.size());
  WordPairDpResultBuilder* rb = nullptr;
  ASSERT_FALSE(WordPairDpResultBuilder::Create(a, a, &rb));
  ASSERT_FALSE(rb->Build(dp, 3)) << err_LastInfo().text;
  void* nb = nullptr;
  ASSERT_FALSE(rb->BorrowComposite()->QueryInterface(VX_IID_INBESTRESULT, &nb));
  NBestHypothesis* h = nullptr;
  ASSERT_FALSE(static_cast<INBestResult*>(nb)->FetchHypothesis(0, &h));
  // Both silences lack kWpWordOutput, so of the three words on the path only w1 reaches the
  // hypothesis.
  ASSERT_EQ(h->nbrWords, 1u);
  EXPECT_EQ(h->words[0].id, 1u);
  EXPECT_EQ(h->words[0].stateIds[0], base + 3);
  ASSERT_FALSE(static_cast<INBestResult*>(nb)->ReturnHypothesis(h));
  // The decoder works through dcf, which refers to calc, and on frames, so it is deleted before
  // both.
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, rb));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, dp));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, calc));
  ElementArray::Delete(frames);
  EXPECT_EQ(ctx.refs, 0);
}

}  // namespace
}  // namespace orvex
