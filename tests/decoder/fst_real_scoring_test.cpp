// The FST decoder with real scoring: the tiny model loaded from its stream,
// the engine's distance calculator, and frames made from the model's means
// plus seeded noise along a known alignment of "sil w1 sil". One pass over
// the grammar, as FSTBuild and converted to packed3, and its result builder
// must give w1 first with its word ends within one frame of the
// alignment's and a confidence above 5000 against a garbage model whose
// mean is the centroid of the grammar's states. Named by the decoder
// factory's transform, the result's JSON text, parsed by python3, shows the
// word.
#include <gtest/gtest.h>

#include <random>

#include "acmod/acmod_test_util.h"
#include "acmod/dist_calc.h"
#include "acmod/hmmdict.h"
#include "decoder/fst/fst_dp.h"
#include "decoder/fst/fst_dp_result_builder.h"
#include "fst/packed3/fst_packed3.h"
#include "platform/containers/element_array.h"
#include "recognizer/dynprog_factory.h"
#include "result/nbest_result.h"
#include "support/fst_grammar_context.h"
#include "support/fst_testkit.h"
#include "support/json_oracle.h"

namespace orvex {

namespace {

// Tied states are model ids phonemes + k with means 16k + 3d (component 0).
constexpr uint32_t kDims = 24;

// The grammar context with its words' strings and user ids (1000 + id).
class NamedGrammarContext : public GrammarContext {
 public:
  bool HasStrings() override { return true; }
  bool HasUserIDs() override { return true; }
  Error FetchString(uint32_t id, const char** text) override {
    static const char* const kWords[] = {"", "w1", "w2"};
    if (id >= 3) return err_GenerateErrorArg("id");
    *text = kWords[id];
    return kOk;
  }
  Error GetUserID(uint32_t id, uint32_t* high, uint32_t* low) override {
    *high = 0;
    *low = 1000 + id;
    return kOk;
  }
};

struct Segment {
  uint32_t k;       // state index in the model
  uint32_t frames;  // how long the frames stay on it
};

TEST(FstRealScoringTest, TheSpokenWordComesFirstWithItsFrames) {
  TinyAcModBuilder builder;
  // State 9 is the garbage model: the centroid of states 0-8 (means rise
  // linearly with the state index) at language-info bytes 40 and 44; the
  // silence state scores the frames around the words (byte 32).
  for (uint32_t d = 0; d < kDims; ++d) builder.means[9].push_back(TinyAcModBuilder::Mean(4, 0, d));
  builder.garbage1 = builder.garbage2 = builder.phonemes + 9;
  builder.silencePhoneme = builder.phonemes + 0;
  LoadedAcMod m(builder);
  ASSERT_NE(m.model, nullptr);
  OOCAllocator& a = m.heap.Allocator();
  const uint16_t base = static_cast<uint16_t>(builder.phonemes);
  // HMMs: silence k = 0,1,2; w1 k = 3,4,5; w2 k = 6,7,8.
  std::vector<std::vector<uint16_t>> hmms = {
      {static_cast<uint16_t>(base + 0), static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2)},
      {static_cast<uint16_t>(base + 3), static_cast<uint16_t>(base + 4), static_cast<uint16_t>(base + 5)},
      {static_cast<uint16_t>(base + 6), static_cast<uint16_t>(base + 7), static_cast<uint16_t>(base + 8)}};
  FstDesc desc;
  desc.initial = 0;
  for (uint32_t s = 0; s < 4; ++s) desc.states[s].flags = FSTFlagStateIsTagged;
  desc.states[3].flags |= FSTFlagStateIsFinal;
  desc.arcs = {{0, 1, 0, 0, 0}, {1, 2, 1, 1, 10}, {1, 2, 2, 2, 10}, {2, 3, 0, 0, 0}};
  // The alignment: silence 9 frames, w1 12 frames (frames 9-20), silence 9.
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

  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed3" : "FSTBuild");
    NamedGrammarContext ctx;
    ctx.acmod = m.model;
    // The thresholds that the result's speech and in-grammar states read.
    ctx.config.params[VX_CTXPARAM_CONF_ACCEPT] = 5000;
    ctx.config.params[VX_CTXPARAM_CONF_REJECT] = 3000;
    ASSERT_FALSE(hmmdict::Create(a, m.model, 0, 4, 16, &ctx.dict));
    for (const auto& h : hmms) {
      uint16_t id = 0;
      ASSERT_FALSE(ctx.dict->InsertStateSequence(h.data(), static_cast<uint32_t>(h.size()), &id));
    }
    Ref<FSTBuild> build = BuildFst(a, desc);
    FSTPacked3* p3 = nullptr;
    if (packed) {
      ASSERT_FALSE(FSTPacked3::CreateFromFST(a, a, build.Get(), 0, &p3)) << err_LastInfo().text;
    }
    ctx.fst = packed ? static_cast<FST*>(p3) : build.Get();
    DistCalc* calc = nullptr;
    DistCalcFunc dcf{};
    ASSERT_FALSE(CreateRealDistCalc(a, m.model, &calc, &dcf));
    ElementArray* frames = nullptr;
    ASSERT_FALSE(ElementArray::Create(a, a, 8, kDims + 1, &frames));
    FstDp* dp = nullptr;
    ASSERT_FALSE(FstDp::Create(a, a, nullptr, nullptr, &ctx, &dcf, frames, &dp)) << err_LastInfo().text;
    ASSERT_FALSE(dp->InitNewUtterance(0));
    int16_t* cache = dcf.GetpCachedDistances(dcf.distObject);
    for (uint32_t t = 0; t < features.size(); ++t) {
      ASSERT_FALSE(frames->AppendCopy(features[t].data()));
      uint32_t ready = 0;
      ASSERT_FALSE(dcf.InitCalculateDistances(dcf.distObject, cache, features[t].data(), 1, 0, t, 0, &ready));
      ASSERT_EQ(ready, 1u);
      ASSERT_FALSE(dp->Process()) << err_LastInfo().text;
      ASSERT_FALSE(dcf.UnInitCalculateDistances(dcf.distObject));
    }
    ASSERT_FALSE(dp->EndUtterance());
    FstDpResultBuilder* rb = nullptr;
    ASSERT_FALSE(FstDpResultBuilder::Create(a, a, &rb));
    ASSERT_FALSE(rb->Build(dp, 3)) << err_LastInfo().text;
    NBestResult* result = rb->BorrowNBestResult();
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
    // Frame times count frames from 1: the word spans frames 9 to 20.
    EXPECT_NEAR(static_cast<int>(best->words[0].beginFrame) - 1, 9, 1);
    EXPECT_NEAR(static_cast<int>(best->words[0].endFrame) - 1, 20, 1);
    EXPECT_EQ(best->endFrame, features.size());
    ASSERT_EQ(best->words[0].nbrUnits, 1u);
    EXPECT_EQ(best->words[0].speechUnitIds[0], ctx.dict->Entry(1)->unit);
    EXPECT_GT(best->confidence, 5000u);
    EXPECT_GT(best->words[0].confidence, 5000u);
    EXPECT_LT(best->score + best->lmScore, second->score + second->lmScore);
    EXPECT_LE(second->confidence, best->confidence);
    EXPECT_FALSE(result->ReturnHypothesis(best));
    EXPECT_FALSE(result->ReturnHypothesis(second));
    // Named by the decoder factory's transform for the context, the
    // result's JSON text, read back by python3's parser, shows the word.
    DynProgFactory* factory = nullptr;
    ASSERT_FALSE(DynProgFactory::Create(a, a, &factory));
    INBestTransform* transform = nullptr;
    ASSERT_FALSE(factory->CreateNBestResultExtraTransform(&ctx, &transform)) << err_LastInfo().text;
    ASSERT_NE(transform, nullptr);
    ASSERT_FALSE(result->ApplyTransform(transform)) << err_LastInfo().text;
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, transform->CastToObject()));
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, factory));
    const char* text = nullptr;
    ASSERT_FALSE(result->FetchString(&text)) << err_LastInfo().text;
    const std::string json = JsonCanonical(text);
    EXPECT_FALSE(result->ReturnString(text));
    const size_t w1 = json.find("{\"_type\":\"terminal\",\"_orthography\":\"w1\"");
    const size_t w2 = json.find("{\"_type\":\"terminal\",\"_orthography\":\"w2\"");
    EXPECT_NE(w1, std::string::npos) << json;
    EXPECT_NE(w2, std::string::npos) << json;
    EXPECT_LT(w1, w2) << "the spoken word's hypothesis comes first: " << json;
    EXPECT_LT(json.find("\"_userID.lo32\":1001}", w1), w2) << json;
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, rb));
    // The garbage arrays followed every frame.
    EXPECT_EQ(dp->FramesProcessed(), features.size());
    EXPECT_GE(dp->GarbageCapacity(), features.size() + 1);
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, dp));
    ElementArray::Delete(frames);
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, calc));
    if (p3 != nullptr) p3->DecRefCount();
    build.Reset();
    hmmdict::Free(ctx.dict);
    EXPECT_EQ(ctx.refs, 0);
  }
}

}  // namespace

}  // namespace orvex
