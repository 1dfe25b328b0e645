// Spelled letters end to end inside the engine's own recognizer: a
// first-pass spelling context made by the public constructor from three
// letters over the tiny model read from its stream (each letter two tied
// states), the real decoder factory and distance calculator, and frames
// from the model's means plus seeded noise along "sil C sil A sil". The
// first pass runs the lexical-tree search over the letter loop, the
// spelling builder turns its N best into letter positions, and the second
// pass rescores each segment. The result's JSON view, read by python's json
// module, holds one segment per spoken letter, over its frames, with C,
// then A best; the spell engine, through its public functions, picks "CA"
// from a name list.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "component/audio_type.h"
#include "component/pools/fastallo.h"
#include "context/api/ctx_api_common.h"
#include "context_tree/tree_context_util.h"
#include "decoder/time_double_recognizer.h"
#include "interfaces/iresult.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_result.h"
#include "orvex/vx_spell.h"
#include "platform/containers/element_array.h"
#include "platform/handle.h"
#include "recognizer/dynprog_factory.h"
#include "recognizer/recognizer.h"
#include "secondpass/lextree_dp_spell_ctx_builder.h"
#include "spell/pass1_spell_context.h"
#include "spell/pass2_spell_dp.h"
#include "support/faulty_in.h"
#include "support/py_oracle.h"
#include "support/recognizer_doubles.h"
#include "support/test_component.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

constexpr uint32_t kDims = 24;
constexpr int kSilenceStateFrames = 3;
constexpr int kLetterStateFrames = 8;  // two states: 16 frames, above the 12 of 120 ms

// The letters A, B and C, each two of the model's tied states that the
// silence does not use, as terminals; the silence's states.
struct LetterPlan {
  std::vector<uint32_t> silK;
  std::vector<std::vector<uint32_t>> letterK;  // model states of A, B, C
  std::vector<std::vector<uint16_t>> trans;
  std::unique_ptr<Terms> terms;

  explicit LetterPlan(IAcMod* model) {
    const uint16_t base = static_cast<uint16_t>(TinyAcModBuilder().phonemes);
    const uint16_t sil = model->BorrowPhoneticTreeInfo()->silenceUnit;
    uint16_t states[16];
    uint16_t n = 0;
    EXPECT_FALSE(model->FillOutStateTransContext(&sil, &sil + 1, sil, sil, 3, 16, states, &n, nullptr));
    for (uint16_t i = 0; i < n; ++i) silK.push_back((states[i] & 0x3FFF) - base);
    std::vector<uint32_t> free;
    for (uint32_t k = 0; k < 10; ++k)
      if (std::find(silK.begin(), silK.end(), k) == silK.end()) free.push_back(k);
    EXPECT_GE(free.size(), 6u);
    for (uint32_t l = 0; l < 3; ++l) {
      letterK.push_back({free[2 * l], free[2 * l + 1]});
      trans.push_back({uint16_t(base + free[2 * l]), uint16_t(base + free[2 * l + 1])});
    }
    terms.reset(new Terms({{{2, trans[0]}}, {{2, trans[1]}}, {{2, trans[2]}}}, {"A", "B", "C"}, {1, 2, 3}));
  }
};

// The component, the model read from its stream and the spelling context,
// all behind handles.
struct SpellSetup {
  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hAcMod{}, hCtx{};
  const std::vector<uint8_t> bytes = TinyAcModBuilder().Build();
  IAcMod* model = nullptr;
  Pass1SpellContext* ctx = nullptr;
  std::unique_ptr<LetterPlan> plan;

  SpellSetup() {
    EXPECT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    CountedIn in{{&bytes, bytes.size()}};
    EXPECT_EQ(vx_CreateAcMod(hAsr, CountedIn::Funcs(), &in, nullptr, 0, &hAcMod), VX_OK) << LastText();
    if (QueryAcMod(hAcMod, &model)) return;
    plan.reset(new LetterPlan(model));
    const Terms& t = *plan->terms;
    uint32_t status[3] = {};
    EXPECT_EQ(vx_CreateSpellCtxFromLetters(hAsr, hAcMod, reinterpret_cast<const ::VX_TERMINAL*>(t.terms.data()),
                                           t.Count(), status, &hCtx),
              VX_OK)
        << LastText();
    EXPECT_EQ(status[0], 1u);
    if (!vx_ObjIsNull(hCtx)) ctx = static_cast<Pass1SpellContext*>(vxi_HandleObject(hCtx));
  }
  ~SpellSetup() {
    EXPECT_EQ(vx_ObjClose(&hCtx), VX_OK);
    EXPECT_EQ(vx_ObjClose(&hAcMod), VX_OK);
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  }
};

// A frame near the mean of model state k.
void MeanFrame(uint32_t k, std::mt19937& rng, uint8_t closing, uint8_t frame[kDims + 1]) {
  for (uint32_t d = 0; d < kDims; ++d)
    frame[d] = static_cast<uint8_t>(TinyAcModBuilder::Mean(k, 0, d) + static_cast<int>(rng() % 7) - 3);
  frame[kDims] = closing;
}

class Speaker {
 public:
  explicit Speaker(Recognizer* rec) : m_rec(rec), m_rng(5) {}
  void Frames(uint32_t k, int count, uint8_t closing = 0x80) {
    for (int f = 0; f < count; ++f) {
      uint8_t frame[kDims + 1];
      MeanFrame(k, m_rng, closing, frame);
      uint32_t finish = 0, pending = 0;
      ChainEventRecord ev{};
      EXPECT_FALSE(m_rec->Acquisit(frame, kDims + 1, &finish, &ev, &pending)) << err_LastInfo().text;
      ++m_frames;
    }
  }
  void Silence(const std::vector<uint32_t>& silK) {
    for (uint32_t k : silK) Frames(k, kSilenceStateFrames);
  }
  // Says a letter; returns its first and one past its last frame.
  std::pair<uint32_t, uint32_t> Letter(const std::vector<uint32_t>& k) {
    const uint32_t begin = m_frames;
    for (uint32_t s : k) Frames(s, kLetterStateFrames);
    return {begin, m_frames};
  }

 private:
  Recognizer* m_rec;
  std::mt19937 m_rng;
  uint32_t m_frames = 0;
};

// What python's json module reads from a spelled-letters document: per
// segment its begin, end and letters; per letter its first character (-1
// without "_letter"), normalised score, score and user id (-1 without). The
// script also checks the document's keys and their order.
struct JsonLetter {
  int32_t letter;
  uint32_t normalizedScore, score;
  int64_t userId;
};
struct JsonSegment {
  uint32_t beginMs, endMs;
  std::vector<JsonLetter> letters;
};
std::vector<JsonSegment> ReadSpelledLettersJson(const std::string& text) {
  const char* script = R"(
import json
d = json.loads(bytes(int(v) for v in X[0]).decode('utf-8'))
assert list(d) == ['_resultType', '_segments'] and d['_resultType'] == 'SpelledLetters', list(d)
print(len(d['_segments']))
for s in d['_segments']:
    assert list(s) == ['_beginTimeMs', '_endTimeMs', '_letters'], list(s)
    print(s['_beginTimeMs'], s['_endTimeMs'], len(s['_letters']))
    for l in s['_letters']:
        keys = [k for k in ['_letter', '_normalizedScore', '_score', '_userID.hi32', '_userID.lo32'] if k in l]
        assert list(l) == keys and '_normalizedScore' in l and '_score' in l, list(l)
        assert ('_userID.hi32' in l) == ('_userID.lo32' in l) and l.get('_userID.hi32', 0) == 0
        print(ord(l['_letter']) if '_letter' in l else -1, l['_normalizedScore'], l['_score'],
              l.get('_userID.lo32', -1))
)";
  std::vector<double> bytes(text.begin(), text.end());
  for (double& b : bytes) b = static_cast<double>(static_cast<uint8_t>(static_cast<char>(b)));
  const std::vector<double> v = PyOracle(script, {bytes});
  std::vector<JsonSegment> out;
  size_t i = 0;
  auto next = [&]() { return i < v.size() ? v[i++] : -2.0; };
  const size_t n = static_cast<size_t>(next());
  for (size_t s = 0; s < n; ++s) {
    JsonSegment g{};
    g.beginMs = static_cast<uint32_t>(next());
    g.endMs = static_cast<uint32_t>(next());
    const size_t letters = static_cast<size_t>(next());
    for (size_t l = 0; l < letters; ++l) {
      JsonLetter x{};
      x.letter = static_cast<int32_t>(next());
      x.normalizedScore = static_cast<uint32_t>(next());
      x.score = static_cast<uint32_t>(next());
      x.userId = static_cast<int64_t>(next());
      g.letters.push_back(x);
    }
    out.push_back(g);
  }
  EXPECT_EQ(i, v.size()) << "numbers left over";
  return out;
}

TEST(SpellRecognizerTest, SpelledLettersInSpelledLettersResultOut) {
  SpellSetup s;
  ASSERT_NE(s.ctx, nullptr);
  OOCAllocator& a = s.fx.heap.Allocator();
  ASSERT_FALSE(s.ctx->CastToIConfig()->SetParam(VX_CTXPARAM_TS_FX, 100)) << err_LastInfo().text;
  // The grammar nodes of A, B and C: the letters' user ids in the result.
  uint32_t node[3];
  for (uint32_t k = 0; k < 3; ++k) node[k] = s.ctx->BorrowWordPair()->BorrowTranslationIdMap()->MapID(k + 1);

  RealFactoryRecognizer real;
  ASSERT_NO_FATAL_FAILURE(ConnectRealFactoryRecognizer(a, s.ctx, kDims, &real));
  DynProgFactory* factory = real.factory;
  TimeDoubleRecognizer* rec = real.rec;
  AudioType* featureType = real.featureType;
  ASSERT_FALSE(rec->Start()) << err_LastInfo().text;

  Speaker say(rec);
  say.Silence(s.plan->silK);
  const auto spanC = say.Letter(s.plan->letterK[2]);
  say.Silence(s.plan->silK);
  const auto spanA = say.Letter(s.plan->letterK[0]);
  say.Silence(s.plan->silK);
  for (int f = 0; f < 200 && rec->GetState() == VX_RECSTATE_RECOGNIZING; ++f) say.Frames(s.plan->silK.back(), 1, 2);
  ASSERT_EQ(rec->GetState(), VX_RECSTATE_RESULTS_QUEUED);

  IResult* r = nullptr;
  ASSERT_FALSE(rec->CreateResult(&r)) << err_LastInfo().text;
  ASSERT_NE(r, nullptr);
  // The application's view: the result behind a handle of its own.
  VX_OBJ hResult{};
  ASSERT_FALSE(vxi_ObjAttachLoggerAndGetHandle(s.hAsr, r->CastToIOrvexObject(), "SpelledLettersResult", &hResult));

  ::VX_SPELLEDLETTERS_SEGMENT* segs = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(vx_SpelledLettersResultFetchSegments(hResult, &segs, &count), VX_OK) << LastText();
  const char* text = nullptr;
  ASSERT_EQ(vx_ResultFetchJSONText(hResult, &text), VX_OK) << LastText();
  ASSERT_NE(text, nullptr);
  const std::vector<JsonSegment> doc = ReadSpelledLettersJson(text);
  EXPECT_EQ(vx_ResultReturnJSONText(hResult, text), VX_OK);

  // First pass: one letter position per spoken letter, over its frames
  // (segment times are frames here: the recognizer's time transform is a
  // double that keeps them).
  ASSERT_EQ(doc.size(), 2u) << text;
  ASSERT_EQ(count, 2u);
  const std::pair<uint32_t, uint32_t> spans[] = {spanC, spanA};
  for (uint32_t i = 0; i < 2; ++i) {
    const JsonSegment& g = doc[i];
    EXPECT_LE(g.beginMs, spans[i].first + 2) << "segment " << i;
    EXPECT_GE(g.beginMs + 6, spans[i].first) << "segment " << i;
    EXPECT_GE(g.endMs + 2, spans[i].second) << "segment " << i;
    EXPECT_LE(g.endMs, spans[i].second + 6) << "segment " << i;
    // The document says what the segment records say.
    EXPECT_EQ(g.beginMs, segs[i].beginTime);
    EXPECT_EQ(g.endMs, segs[i].endTime);
    ASSERT_EQ(g.letters.size(), segs[i].nbrLetters) << "segment " << i;
    ASSERT_FALSE(g.letters.empty()) << "segment " << i;
    for (uint32_t l = 0; l < segs[i].nbrLetters; ++l) {
      const JsonLetter& x = g.letters[l];
      const auto& rec_l = segs[i].pLetters[l];
      EXPECT_EQ(x.letter, rec_l.szLetter != nullptr && rec_l.szLetter[0] != 0 ? rec_l.szLetter[0] : -1);
      EXPECT_EQ(x.normalizedScore, rec_l.normalizedScore);
      EXPECT_EQ(x.score, rec_l.score);
      EXPECT_EQ(x.userId, rec_l.userId == -1 ? -1 : static_cast<int64_t>(static_cast<uint32_t>(rec_l.userId)));
      if (l > 0) {
        EXPECT_LE(g.letters[l - 1].normalizedScore, x.normalizedScore);
      }
    }
  }
  EXPECT_EQ(vx_SpelledLettersResultReturnSegments(hResult, segs), VX_OK);
  // Second pass: the planned letter is each segment's best, named by its
  // grammar node, and dominates the posterior: its score lies well below
  // the floor given to alternatives that weigh almost nothing.
  EXPECT_EQ(doc[0].letters[0].letter, 'C');
  EXPECT_EQ(doc[0].letters[0].userId, node[2]);
  EXPECT_EQ(doc[1].letters[0].letter, 'A');
  EXPECT_EQ(doc[1].letters[0].userId, node[0]);
  for (const JsonSegment& g : doc) EXPECT_LT(g.letters[0].normalizedScore, 3000u);
  uint32_t confidence = 0, score = 0;
  ASSERT_EQ(vx_SpelledLettersResultGetConfidence(hResult, &confidence), VX_OK);
  EXPECT_LE(confidence, 10000u);
  ASSERT_EQ(vx_SpelledLettersResultGetScore(hResult, &score), VX_OK);

  // The spell engine takes the result as its input and picks the name.
  {
    VX_OBJ hTree{}, hEng{};
    ASSERT_EQ(vx_CreateEmptySpellTree(s.hAsr, 10, 32, &hTree), VX_OK) << LastText();
    const char* names[] = {"AB", "CA", "CB", "BAC"};
    const uint32_t ids[] = {0, 0, 0, 1, 0, 2, 0, 3};
    ASSERT_EQ(vx_SpellTreeAddNames(hTree, ids, names, 4), VX_OK) << LastText();
    ASSERT_EQ(vx_CreateSpellEngine(s.hAsr, &hEng), VX_OK) << LastText();
    ASSERT_EQ(vx_SpellEngineActivateTree(hEng, hTree), VX_OK) << LastText();
    ASSERT_EQ(vx_SpellEngineAddRecogResult(hEng, hResult), VX_OK) << LastText();
    VX_SPELL_RESULT* best = nullptr;
    uint32_t n = 4;
    ASSERT_EQ(vx_SpellEngineFetchResult(hEng, 0, 1, &best, &n), VX_OK) << LastText();
    ASSERT_GT(n, 1u);
    // "CA" is the single best name: the letter scores tell it from "CB".
    EXPECT_STREQ(best[0].szName, "CA");
    EXPECT_EQ(best[0].idLow, 1u);
    EXPECT_LT(best[0].score, best[1].score);
    // The one letter off ("CB") comes next, ahead of the longer name.
    EXPECT_STREQ(best[1].szName, "CB");
    EXPECT_EQ(vx_SpellEngineReturnResult(hEng, best), VX_OK);
    EXPECT_EQ(vx_ObjClose(&hEng), VX_OK);
    EXPECT_EQ(vx_ObjClose(&hTree), VX_OK);
  }
  EXPECT_EQ(vx_ObjClose(&hResult), VX_OK);

  uint32_t finish = 0, pending = 0;
  ChainEventRecord ev{};
  for (int i = 0; i < 400 && rec->GetState() != VX_RECSTATE_IDLE; ++i)
    ASSERT_FALSE(rec->Acquisit(nullptr, 0, &finish, &ev, &pending)) << err_LastInfo().text;
  EXPECT_EQ(rec->GetState(), VX_RECSTATE_IDLE);
  EXPECT_FALSE(rec->RemoveContext(s.ctx));
  EXPECT_FALSE(rec->NotifyDisconnect());
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, rec));
  featureType->DecRefCount();
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, factory));
}

// The spelling builder over a real first pass, and the second pass with its
// real word-pair segment decoders over the stored frames: with any one
// allocation failing, each leaves nothing behind.
TEST(SpellRecognizerTest, BuilderAndSecondPassLeaveNothingBehindWhenAllocationsFail) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  LetterPlan plan(m.model);
  Pass1SpellContext* ctx = nullptr;
  uint32_t status[3] = {};
  ASSERT_FALSE(Pass1SpellContext::CreateFromLetters(a, a, m.model, plan.terms->terms.data(), plan.terms->Count(),
                                                    status, &ctx));
  ASSERT_EQ(status[0], 1u);
  DistCalc* calc = nullptr;
  DistCalcFunc dcf{};
  ASSERT_FALSE(CreateRealDistCalc(a, m.model, &calc, &dcf));
  DynProgFactory* factory = nullptr;
  ASSERT_FALSE(DynProgFactory::Create(a, a, &factory));
  ElementArray* frames = nullptr;
  ASSERT_FALSE(ElementArray::Create(a, a, 64, kDims + 1, &frames));
  AudioType* type = nullptr;
  ASSERT_FALSE(CreateTinyFeatureType(a, kDims, &type));
  fastallo blocks{};
  fastallo_Init(&blocks, &a, 1024);
  IDynProg* first = nullptr;
  ASSERT_FALSE(factory->CreateDynProg(&blocks, ctx, type, &dcf, frames, &first)) << err_LastInfo().text;
  int16_t* cache = dcf.GetpCachedDistances(dcf.distObject);
  auto run = [&](IDynProg* dp, bool firstPass) -> Error {
    auto init = firstPass ? dcf.InitCalculateDistances : dcf.InitCalculateDistancesSecondPass;
    VX_TRY(dp->InitNewUtterance(0));
    for (uint32_t t = 0; t < frames->ItemCount(); ++t) {
      uint32_t ready = 1;
      VX_TRY(init(dcf.distObject, cache, static_cast<const uint8_t*>(frames->ItemN(t)), 1, 0, t, 0, &ready));
      if (ready == 0) continue;
      VX_TRY(dp->Process());
      VX_TRY(dcf.UnInitCalculateDistances(dcf.distObject));
    }
    return dp->EndUtterance();
  };
  // "sil C sil A sil" through the first pass.
  std::mt19937 rng(5);
  uint8_t frame[kDims + 1];
  const std::vector<uint32_t> spoken[] = {plan.silK, plan.letterK[2], plan.silK, plan.letterK[0], plan.silK};
  for (size_t p = 0; p < 5; ++p)
    for (uint32_t k : spoken[p])
      for (int f = 0; f < (p % 2 == 0 ? kSilenceStateFrames : kLetterStateFrames); ++f) {
        MeanFrame(k, rng, 0x80, frame);
        ASSERT_FALSE(frames->AppendCopy(frame));
      }
  ASSERT_FALSE(run(first, true)) << err_LastInfo().text;

  uint32_t segments = 0;
  const uint64_t points = AllocFailureSweep([&](OOCAllocator& h) -> Error {
    LexTreeDpSpellCtxBuilder* builder = nullptr;
    VX_TRY(LexTreeDpSpellCtxBuilder::Create(h, h, &builder));
    fastallo small{};
    fastallo_Init(&small, &h, 1024);
    Pass2SpellDp* second = nullptr;
    Error e = builder->Build(first, 100);
    if (!e && builder->BorrowContext() == nullptr) e = err_GenerateErrorInternal();
    if (!e) e = Pass2SpellDp::Create(h, h, &small, type, builder->BorrowContext(), &dcf, frames, &second);
    if (!e) e = run(second, false);
    if (!e) {
      SpelledLettersSegment* segs = nullptr;
      e = second->BorrowResult()->FetchSegments(&segs, &segments);
      if (!e) e = second->BorrowResult()->ReturnSegments(segs);
    }
    if (second != nullptr) err_KeepFirst(e, OOC_PlacementDeleteObject(h, second));
    fastallo_Terminate(&small);
    err_KeepFirst(e, OOC_PlacementDeleteObject(h, builder));
    return e;
  });
  EXPECT_GT(points, 0u);
  EXPECT_EQ(segments, 2u) << "the clean run spells two letters";

  EXPECT_FALSE(OOC_PlacementDeleteObject(a, first->CastToObject()));
  fastallo_Terminate(&blocks);
  type->DecRefCount();
  ElementArray::Delete(frames);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, factory));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, calc));
  ctx->DecRefCount();
}

}  // namespace

}  // namespace orvex
