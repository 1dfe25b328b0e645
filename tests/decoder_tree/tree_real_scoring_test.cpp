// The tree decoder with real scoring: the tiny model loaded from its stream,
// the engine's distance calculator, an HMM dictionary over the model's tied
// states and frames made from the model's means plus seeded noise along a
// known alignment of "sil w1 sil". The tree holds "sil w1 sil" and
// "sil w2 sil"; the decoder made by the decoder factory and its result
// builder must give w1 first and w2 second.
#include <gtest/gtest.h>

#include <random>

#include "acmod/acmod_test_util.h"
#include "acmod/dist_calc.h"
#include "decoder/tree/tree_dp_result_builder.h"
#include "decoder_tree/tree_fixture.h"
#include "recognizer/dynprog_factory.h"
#include "result/nbest_result.h"

namespace orvex {

namespace {

constexpr uint32_t kDims = 24;

TEST(TreeRealScoringTest, TheSpokenWordComesFirst) {
  TinyAcModBuilder builder;
  builder.silencePhoneme = builder.phonemes + 0;
  LoadedAcMod m(builder);
  ASSERT_NE(m.model, nullptr);
  OOCAllocator& a = m.heap.Allocator();
  const uint16_t base = static_cast<uint16_t>(builder.phonemes);
  FakeTreeContext ctx;
  ctx.acmod = m.model;
  ctx.config.params[kTreeParamBeamWidth] = 2500;
  ctx.config.params[kTreeParamAccuracy] = 10000;
  ASSERT_FALSE(hmmdict::Create(a, m.model, 0, 4, 16, &ctx.dict));
  for (uint16_t h = 0; h < 3; ++h) {
    const uint16_t states[] = {static_cast<uint16_t>(base + 3 * h), static_cast<uint16_t>(base + 3 * h + 1),
                               static_cast<uint16_t>(base + 3 * h + 2)};
    uint16_t id = 0;
    ASSERT_FALSE(ctx.dict->InsertStateSequence(states, 3, &id));
    ASSERT_EQ(id, h);
  }
  ASSERT_FALSE(tdtree::Create(a, 0, &ctx.tree));
  ctx.tree->dict = ctx.dict;
  ctx.tree->Root()->hmmId = 0;
  tdnode* words = nullptr;
  ASSERT_FALSE(ctx.tree->AllocateNodeAndFreePrevious_(0, ctx.tree->Root(), &words));
  words[0] = tdnode{};
  words[0].hmmId = 1;
  ctx.tree->Root()->count = 1;
  ASSERT_FALSE(ctx.tree->AllocateNodeAndFreePrevious_(1, ctx.tree->Root(), &words));
  words[1] = tdnode{};
  words[1].hmmId = 2;
  ctx.tree->Root()->count = 2;
  for (uint32_t w = 0; w < 2; ++w) {
    tdnode* leaf = nullptr;
    tdnode* node = &ctx.tree->Root()->children[w];
    node->value = kTdTreeNoChildren;
    ASSERT_FALSE(ctx.tree->AllocateNodeAndFreePrevious_(0, node, &leaf));
    leaf[0].value = static_cast<int32_t>(w + 1);
    leaf[0].hmmId = 0;
    node->count = 1;
  }
  // Silence 9 frames, w1 12 frames, silence 9.
  struct Segment {
    uint32_t k, frames;
  };
  const std::vector<Segment> spoken = {{0, 3}, {1, 3}, {2, 3}, {3, 4}, {4, 4}, {5, 4}, {0, 3}, {1, 3}, {2, 3}};
  std::vector<std::vector<uint8_t>> features;
  std::mt19937 rng(11);
  for (const Segment& s : spoken) {
    for (uint32_t f = 0; f < s.frames; ++f) {
      std::vector<uint8_t> frame(kDims + 1);
      for (uint32_t d = 0; d < kDims; ++d)
        frame[d] = static_cast<uint8_t>(TinyAcModBuilder::Mean(s.k, 0, d) + static_cast<int>(rng() % 7) - 3);
      frame[kDims] = 0x80;
      features.push_back(frame);
    }
  }
  DistCalc* calc = nullptr;
  DistCalcFunc dcf{};
  ASSERT_FALSE(CreateRealDistCalc(a, m.model, &calc, &dcf));
  ElementArray* frames = nullptr;
  ASSERT_FALSE(ElementArray::Create(a, a, 8, kDims + 1, &frames));
  fastallo blocks{};
  fastallo_Init(&blocks, &a, kTdTreeChunkBytes);
  DynProgFactory* factory = nullptr;
  ASSERT_FALSE(DynProgFactory::Create(a, a, &factory));
  IDynProg* dp = nullptr;
  ASSERT_FALSE(factory->CreateDynProg(&blocks, &ctx, nullptr, &dcf, frames, &dp)) << err_LastInfo().text;
  ASSERT_FALSE(dp->InitNewUtterance(0));
  int16_t* cache = dcf.GetpCachedDistances(dcf.distObject);
  for (uint32_t t = 0; t < features.size(); ++t) {
    ASSERT_FALSE(frames->AppendCopy(features[t].data()));
    uint32_t ready = 0;
    ASSERT_FALSE(dcf.InitCalculateDistances(dcf.distObject, cache, features[t].data(), 1, 0, t, 0, &ready));
    ASSERT_FALSE(dp->Process()) << err_LastInfo().text;
    ASSERT_FALSE(dcf.UnInitCalculateDistances(dcf.distObject));
  }
  ASSERT_FALSE(dp->EndUtterance());
  IDynProgBuilder* rb = nullptr;
  ASSERT_FALSE(factory->CreateResultBuilder(VX_DPID_TREE, VX_IID_INBESTRESULT, &rb));
  ASSERT_NE(rb, nullptr);
  ASSERT_FALSE(rb->Build(dp, 3)) << err_LastInfo().text;
  NBestResult* result = static_cast<TreeDpResultBuilder*>(rb)->BorrowNBestResult();
  ASSERT_NE(result, nullptr);
  uint32_t n = 0;
  ASSERT_FALSE(result->GetNbrHypotheses(&n));
  ASSERT_EQ(n, 2u) << "both words stay inside the default beam";
  NBestHypothesis* best = nullptr;
  NBestHypothesis* second = nullptr;
  ASSERT_FALSE(result->FetchHypothesis(0, &best));
  ASSERT_FALSE(result->FetchHypothesis(1, &second));
  ASSERT_EQ(best->nbrWords, 1u);
  EXPECT_EQ(best->words[0].id, 1u);
  EXPECT_EQ(second->words[0].id, 2u);
  EXPECT_LT(best->score, second->score);
  EXPECT_EQ(best->endFrame, features.size());
  EXPECT_FALSE(result->ReturnHypothesis(best));
  EXPECT_FALSE(result->ReturnHypothesis(second));
  ASSERT_FALSE(dp->CleanUp());
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, rb->CastToObject()));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, dp->CastToObject()));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, factory));
  fastallo_Terminate(&blocks);
  ElementArray::Delete(frames);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, calc));
  tdtree::Free(ctx.tree);
  hmmdict::Free(ctx.dict);
  EXPECT_EQ(ctx.refs, 0);
}

}  // namespace

}  // namespace orvex
