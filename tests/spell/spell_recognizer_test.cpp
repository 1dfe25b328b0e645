// Spelled letters end to end inside the engine's own recognizer: a
// first-pass spelling context made from three letters over the tiny model
// (each letter two tied states), the real decoder factory and distance
// calculator, and frames from the model's means plus seeded noise along
// "sil C sil A sil". The first pass runs the lexical-tree search over the
// letter loop, the spelling builder turns its N best into letter positions,
// and the second pass rescores each segment: the spelled-letters result
// names C, then A, and the spell engine counts "CA" among its best names.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "component/audio_type.h"
#include "context_tree/tree_context_util.h"
#include "decoder/secondpass/lextree_dp_spell_ctx_builder.h"
#include "decoder/time_double_recognizer.h"
#include "decoder/tree/lextree_dp.h"
#include "recognizer/dynprog_factory.h"
#include "recognizer/recognizer.h"
#include "result/iresult.h"
#include "spell/engine/spell_engine.h"
#include "spell/engine/spell_tree.h"
#include "spell/pass1_spell_context.h"
#include "spell/pass1_spell_dp.h"
#include "spell/pass2_spell_context.h"
#include "spell_kit.h"
#include "support/recognizer_doubles.h"

namespace orvex {

namespace {

constexpr uint32_t kDims = 24;
constexpr int kLetterStateFrames = 8;  // two states: 16 frames, above the 12 of 120 ms

struct SpellSetup {
  TinyAcModBuilder builder;
  LoadedAcMod m{builder};
  std::vector<uint32_t> silK;
  std::vector<std::vector<uint32_t>> letterK;  // model states of A, B, C
  Pass1SpellContext* ctx = nullptr;

  SpellSetup() {
    OOCAllocator& a = m.heap.Allocator();
    const uint16_t base = static_cast<uint16_t>(builder.phonemes);
    const uint16_t sil = m.model->BorrowPhoneticTreeInfo()->silenceUnit;
    uint16_t states[16];
    uint16_t n = 0;
    EXPECT_FALSE(m.model->FillOutStateTransContext(&sil, &sil + 1, sil, sil, 3, 16, states, &n, nullptr));
    for (uint16_t i = 0; i < n; ++i) silK.push_back((states[i] & 0x3FFF) - base);
    std::vector<uint32_t> free;
    for (uint32_t k = 0; k < 10; ++k)
      if (std::find(silK.begin(), silK.end(), k) == silK.end()) free.push_back(k);
    EXPECT_GE(free.size(), 6u);
    std::vector<std::vector<uint16_t>> trans;
    for (uint32_t l = 0; l < 3; ++l) {
      letterK.push_back({free[2 * l], free[2 * l + 1]});
      trans.push_back({uint16_t(base + free[2 * l]), uint16_t(base + free[2 * l + 1])});
    }
    Terms t({{{2, trans[0]}}, {{2, trans[1]}}, {{2, trans[2]}}}, {"A", "B", "C"}, {1, 2, 3});
    uint32_t status[3];
    EXPECT_FALSE(Pass1SpellContext::CreateFromLetters(a, a, m.model, t.terms.data(), t.Count(), status, &ctx))
        << err_LastInfo().text;
    EXPECT_EQ(status[0], 1u);
  }
  ~SpellSetup() {
    if (ctx != nullptr) ctx->DecRefCount();
  }
};

class Speaker {
 public:
  explicit Speaker(Recognizer* rec) : m_rec(rec), m_rng(5) {}
  void Frames(uint32_t k, int count, uint8_t closing = 0x80) {
    for (int f = 0; f < count; ++f) {
      uint8_t frame[kDims + 1];
      for (uint32_t d = 0; d < kDims; ++d)
        frame[d] = static_cast<uint8_t>(TinyAcModBuilder::Mean(k, 0, d) + static_cast<int>(m_rng() % 7) - 3);
      frame[kDims] = closing;
      uint32_t finish = 0, pending = 0;
      ChainEventRecord ev{};
      EXPECT_FALSE(m_rec->Acquisit(frame, kDims + 1, &finish, &ev, &pending)) << err_LastInfo().text;
    }
  }
  void Silence(const std::vector<uint32_t>& silK) {
    for (uint32_t k : silK) Frames(k, 3);
  }
  void Letter(const std::vector<uint32_t>& k) {
    for (uint32_t s : k) Frames(s, kLetterStateFrames);
  }

 private:
  Recognizer* m_rec;
  std::mt19937 m_rng;
};

TEST(SpellRecognizerTest, SpelledLettersInSpelledLettersResultOut) {
  SpellSetup s;
  ASSERT_NE(s.ctx, nullptr);
  OOCAllocator& a = s.m.heap.Allocator();
  ASSERT_FALSE(s.ctx->CastToIConfig()->SetParam(VX_CTXPARAM_TS_FX, 100)) << err_LastInfo().text;

  DynProgFactory* factory = nullptr;
  ASSERT_FALSE(DynProgFactory::Create(a, a, &factory));
  TimeDoubleRecognizer* rec = nullptr;
  ASSERT_FALSE(OOC_CreateObject(
      a, &rec, [](TimeDoubleRecognizer* r) { return r->Init(); }, &a, &a, factory));
  AudioType* featureType = nullptr;
  ASSERT_FALSE(CreateTinyFeatureType(a, kDims, &featureType));
  ASSERT_FALSE(rec->NotifyConnect());
  ASSERT_FALSE(rec->AddContext(s.ctx)) << err_LastInfo().text;
  ASSERT_FALSE(rec->SetAudioType(featureType)) << err_LastInfo().text;
  ASSERT_FALSE(rec->Start()) << err_LastInfo().text;

  Speaker say(rec);
  say.Silence(s.silK);
  say.Letter(s.letterK[2]);
  say.Silence(s.silK);
  say.Letter(s.letterK[0]);
  say.Silence(s.silK);
  for (int f = 0; f < 200 && rec->GetState() == VX_RECSTATE_RECOGNIZING; ++f) say.Frames(s.silK.back(), 1, 2);
  ASSERT_EQ(rec->GetState(), VX_RECSTATE_RESULTS_QUEUED);

  IResult* r = nullptr;
  ASSERT_FALSE(rec->CreateResult(&r)) << err_LastInfo().text;
  ASSERT_NE(r, nullptr);
  void* itf = nullptr;
  ASSERT_FALSE(r->CastToIOrvexObject()->QueryInterface(VX_IID_ISPELLEDLETTERSRESULT, &itf)) << err_LastInfo().text;
  ISpelledLettersResult* spelled = static_cast<ISpelledLettersResult*>(itf);
  SpelledLettersSegment* segs = nullptr;
  uint32_t count = 0;
  ASSERT_FALSE(spelled->FetchSegments(&segs, &count));
  std::vector<std::string> best;
  uint32_t lastEnd = 0;
  for (uint32_t i = 0; i < count; ++i) {
    ASSERT_GT(segs[i].nbrLetters, 0u) << "segment " << i;
    best.push_back(segs[i].letters[0].letter != nullptr ? segs[i].letters[0].letter : "?");
    EXPECT_LT(segs[i].beginMs, segs[i].endMs);
    EXPECT_GE(segs[i].beginMs, lastEnd) << "segments in time order";
    lastEnd = segs[i].endMs;
    for (uint32_t l = 1; l < segs[i].nbrLetters; ++l)
      EXPECT_LE(segs[i].letters[l - 1].normalizedScore, segs[i].letters[l].normalizedScore);
    // The planned letter dominates its segment's posterior: its score lies
    // well below the floor given to alternatives that weigh almost nothing.
    EXPECT_LT(segs[i].letters[0].normalizedScore, 3000u) << "segment " << i;
  }
  EXPECT_EQ(best, (std::vector<std::string>{"C", "A"}));
  EXPECT_FALSE(spelled->ReturnSegments(segs));

  // The spell engine takes the result as its input and picks the name.
  {
    SpellTree* tree = nullptr;
    ASSERT_FALSE(SpellTree::CreateEmpty(a, a, 10, 32, &tree));
    ASSERT_FALSE(AddAll(*tree, {{"AB", 0, 0}, {"CA", 0, 1}, {"CB", 0, 2}, {"BAC", 0, 3}}, true));
    SpellEngine* engine = nullptr;
    ASSERT_FALSE(SpellEngine::Create(a, a, &engine));
    ASSERT_FALSE(engine->ActivateTree(tree)) << err_LastInfo().text;
    ASSERT_FALSE(engine->AddRecogResult(spelled)) << err_LastInfo().text;
    VX_SPELL_RESULT* names = nullptr;
    uint32_t n = 4;
    ASSERT_FALSE(engine->FetchResult(false, true, &names, &n)) << err_LastInfo().text;
    ASSERT_GT(n, 1u);
    // "CA" is the single best name: the letter scores tell it from "CB".
    EXPECT_STREQ(names[0].szName, "CA");
    EXPECT_LT(names[0].score, names[1].score);
    // The one letter off ("CB") comes next, ahead of the longer name.
    EXPECT_STREQ(names[1].szName, "CB");
    EXPECT_FALSE(engine->ReturnResult(names));
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, engine));
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, tree));
  }
  r->DecRefCount();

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

}  // namespace

}  // namespace orvex
