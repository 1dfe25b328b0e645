// The matcher's two passes inside the engine's own recognizer, over real
// components: the engine's decoder factory and distance calculator, the tiny
// model, a callback-matcher context over "sil (w1 | w2) sil", and frames
// along "sil w1 sil". The first pass (matcher decoder: FST half and phone
// loop) hands its best word sequence to the application's callbacks; the
// application answers one planned terminal spelled with w1's HMM states;
// the second pass over the matcher FST hears that terminal, named and
// numbered by the matcher context. Once with callbacks installed inside,
// once with the application's public callbacks on a context behind a
// handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/fst/fst_nbest.h"
#include "decoder_secondpass/sil_w1_sil_recognizer.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "orvex/vx_result.h"
#include "platform/handle.h"
#include "platform/stream/binblock.h"
#include "secondpass/matcher/cb_matcher_context.h"
#include "support/faulty_in.h"
#include "support/test_component.h"

namespace orvex {

namespace {

// The application: what give-results got, and one matcher result of one
// terminal over the given HMM state ids.
struct Matcher {
  std::vector<uint32_t> labels;  // the first pass's words (not markers)
  bool firstPassGiven = false;
  uint32_t gives = 0, finished = 0, served = 0;
  std::vector<uint16_t> states;
  ::VX_TRANSCRIPTION trans{2, nullptr, 0};
  VX_CBMATCHER_ITEM item{};

  static Matcher* Of(void* p) { return static_cast<Matcher*>(p); }
  static Error Give(void* p, IResult* firstPass, const FSTNBestResult* seq, IContext*) {
    Matcher* m = Of(p);
    ++m->gives;
    m->firstPassGiven = firstPass != nullptr;
    for (uint32_t i = 0; i < seq->nbrWords; ++i)
      if (seq->words[i].kind == kNBestWordKind) m->labels.push_back(seq->words[i].label);
    return kOk;
  }
  static int Advance(void*, uint32_t* advance, uint32_t) {
    *advance = 1;
    return 0;
  }
  static int HasNext(void* p, uint32_t* hasNext) {
    *hasNext = Of(p)->served == 0 ? 1 : 0;
    return 0;
  }
  static int Next(void*) { return 0; }
  static int Borrow(void* p, const VX_CBMATCHER_ITEM** items, uint32_t* count) {
    Matcher* m = Of(p);
    ++m->served;
    m->trans.pData = m->states.data();
    m->trans.Size = uint32_t(2 * m->states.size());
    m->item.kind = 0;
    m->item.terminal = ::VX_TERMINAL{"planned", 42, &m->trans, 1};
    *items = &m->item;
    *count = 1;
    return 0;
  }
  static int Finished(void* p) {
    ++Of(p)->finished;
    return 0;
  }
  static CbMatcherCallbacks Table() { return CbMatcherCallbacks{Give, Borrow, Advance, Finished, HasNext, Next}; }
};

class MatcherPassRecognizerTest : public SilW1SilRecognizerTest {
 protected:
  void SetUp() override {
    SilW1SilRecognizerTest::SetUp();
    GrammarPlan plan = SilW1SilPlan();
    plan.userIds = {0, 11, 12};
    std::vector<BlockSection> sections = StreamSections(A(), GrammarStreamBytes(A(), m.model, plan));
    const std::vector<uint8_t> bytes =
        AssembleStream(A(), m.model, sections, kCbMatcherContextStream, kCbMatcherContextVersion);
    BinBlockStreamReader* r = nullptr;
    ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(A(), A(), bytes.data(), uint32_t(bytes.size()), 0, &r));
    Error e = CbMatcherContext::Create(A(), A(), m.model, *r, &ctx);
    r->DecRefCount();
    ASSERT_FALSE(e) << LastText();
  }
  void TearDown() override {
    SilW1SilRecognizerTest::TearDown();
    if (ctx != nullptr) ctx->DecRefCount();
  }

  CbMatcherContext* ctx = nullptr;
};

TEST_F(MatcherPassRecognizerTest, TheSecondPassHearsThePlannedTerminal) {
  Matcher app;
  // w1's three states as two HMMs of the matcher's pairs.
  const uint16_t base = Base();
  app.states = {uint16_t(base + 3), uint16_t(base + 4), uint16_t(base + 5), uint16_t(base + 5)};
  ASSERT_FALSE(ctx->SetCallbacks(Matcher::Table(), &app, nullptr));
  Recognise(ctx, [&](IResult&, const NBestHypothesis& best) {
    std::vector<std::string> words;
    for (uint32_t w = 0; w < best.nbrWords; ++w)
      words.push_back(best.words[w].orthography != nullptr ? best.words[w].orthography : "?");
    EXPECT_EQ(words, std::vector<std::string>{"planned"});
    if (best.nbrWords != 1) return;
    const NBestWord& w = best.words[0];
    EXPECT_EQ(w.userIdLow, 42u) << "the matcher's terminal keeps the application's user id";
    EXPECT_NE(w.stateIds, nullptr) << "the result comes from the second pass";
    // Frame times count from 1: w1 was spoken in frames 9 to 20.
    EXPECT_NEAR(static_cast<int>(w.beginFrame) - 1, 9, 1);
    EXPECT_NEAR(static_cast<int>(w.endFrame) - 1, 20, 1);
  });
  EXPECT_EQ(app.gives, 1u);
  EXPECT_TRUE(app.firstPassGiven) << "the phone-loop result goes to give-results";
  EXPECT_EQ(app.labels, std::vector<uint32_t>{1}) << "the FST half heard w1";
  EXPECT_EQ(app.finished, 1u);
}

// The application behind the public callbacks: it reads the first pass
// through its two handles, answers the planned terminal, and closes the
// handles when the matching ends.
struct PublicMatcher {
  Matcher inner;
  VX_OBJ hLetters{}, hNBest{};
  uint32_t nbrSegments = 0;
  std::vector<int32_t> letterIds;
  std::vector<std::string> words;
  uint32_t beginFrame = 0, endFrame = 0;

  static PublicMatcher* Of(void* p) { return static_cast<PublicMatcher*>(p); }
  static int Give(void* p, VX_HOBJ hLetters, VX_HOBJ hNBest) {
    PublicMatcher* a = Of(p);
    ++a->inner.gives;
    a->hLetters = hLetters;
    a->hNBest = hNBest;
    VX_SPELLEDLETTERS_SEGMENT* segs = nullptr;
    if (vx_SpelledLettersResultFetchSegments(hLetters, &segs, &a->nbrSegments) != VX_OK) return 2;
    for (uint32_t i = 0; i < a->nbrSegments; ++i)
      for (uint32_t k = 0; k < segs[i].nbrLetters; ++k) a->letterIds.push_back(segs[i].pLetters[k].userId);
    if (vx_SpelledLettersResultReturnSegments(hLetters, segs) != VX_OK) return 2;
    VX_NBESTHYPOTHESIS* h = nullptr;
    if (vx_NBestResultFetchHypothesis(hNBest, 0, &h) != VX_OK) return 2;
    for (uint32_t i = 0; i < h->nbrWords; ++i)
      if (h->pWords[i].kind == VX_NBESTWORD_TERMINAL)
        a->words.push_back(h->pWords[i].szOrthography != nullptr ? h->pWords[i].szOrthography : "(null)");
    a->beginFrame = h->beginTimeFrames;
    a->endFrame = h->endTimeFrames;
    return vx_NBestResultReturnHypothesis(hNBest, h) != VX_OK ? 2 : 0;
  }
  static int Advance(void* p, uint32_t* advance, uint32_t hasNext) {
    return Matcher::Advance(&Of(p)->inner, advance, hasNext);
  }
  static int HasNext(void* p, uint32_t* hasNext) { return Matcher::HasNext(&Of(p)->inner, hasNext); }
  static int Next(void* p) { return Matcher::Next(&Of(p)->inner); }
  static int Borrow(void* p, const VX_CBMATCHER_ITEM** items, uint32_t* count) {
    return Matcher::Borrow(&Of(p)->inner, items, count);
  }
  static int Finished(void* p) {
    PublicMatcher* a = Of(p);
    ++a->inner.finished;
    return vx_ObjClose(&a->hLetters) != VX_OK || vx_ObjClose(&a->hNBest) != VX_OK ? 2 : 0;
  }
};

class PublicMatcherPassTest : public SilW1SilRecognizerTest {
 protected:
  void SetUp() override {
    SilW1SilRecognizerTest::SetUp();
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    const std::vector<uint8_t> model = TinyAcModBuilder().Build();
    FaultyIn in{&model, model.size()};
    ASSERT_EQ(vx_CreateAcMod(hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, &hAcMod), VX_OK) << LastText();
    GrammarPlan plan = SilW1SilPlan();
    plan.userIds = {0, 11, 12};
    const std::vector<uint8_t> bytes = AssembleStream(
        A(), m.model, StreamSections(A(), GrammarStreamBytes(A(), m.model, plan)), kCbMatcherContextStream,
        kCbMatcherContextVersion);
    FaultyIn ctxIn{&bytes, bytes.size()};
    ASSERT_EQ(vx_CreateCtx(hAsr, &FaultyIn::Funcs(), &ctxIn, nullptr, 0, hAcMod, &hCtx), VX_OK) << LastText();
    void* itf = nullptr;
    ASSERT_FALSE(vxi_HandleObject(hCtx)->QueryInterface(VX_IID_ICONTEXT, &itf));
    ctx = static_cast<IContext*>(itf);
  }
  void TearDown() override {
    SilW1SilRecognizerTest::TearDown();
    if (hCtx.pObj != nullptr) { EXPECT_EQ(vx_ObjClose(&hCtx), VX_OK); }
    if (hAcMod.pObj != nullptr) { EXPECT_EQ(vx_ObjClose(&hAcMod), VX_OK); }
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  }

  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hAcMod{}, hCtx{};
  IContext* ctx = nullptr;
};

TEST_F(PublicMatcherPassTest, TheApplicationReadsTheFirstPassAndTheSecondPassHearsItsTerminal) {
  PublicMatcher app;
  const uint16_t base = Base();
  app.inner.states = {uint16_t(base + 3), uint16_t(base + 4), uint16_t(base + 5), uint16_t(base + 5)};
  const VX_CBMATCHERCTX_INTERFACE table{PublicMatcher::Give,     PublicMatcher::Borrow, PublicMatcher::Advance,
                                        PublicMatcher::Finished, PublicMatcher::HasNext, PublicMatcher::Next};
  ASSERT_EQ(vx_CbMatcherCtxSetCallbacks(hCtx, &table, &app), VX_OK) << LastText();
  std::vector<std::string> heard;
  Recognise(ctx, [&](IResult&, const NBestHypothesis& best) {
    for (uint32_t w = 0; w < best.nbrWords; ++w)
      heard.push_back(best.words[w].orthography != nullptr ? best.words[w].orthography : "?");
  });
  EXPECT_EQ(heard, std::vector<std::string>{"planned"});
  EXPECT_EQ(app.inner.gives, 1u);
  EXPECT_EQ(app.inner.finished, 1u);
  // The FST half's best sequence, named by the context, over its frames.
  EXPECT_EQ(app.words, std::vector<std::string>{"w1"});
  EXPECT_LT(app.beginFrame, app.endFrame);
  // The phone loop's own spelled-letters result (the context's result
  // type): every segment lists each loop unit, by its index from 1.
  void* itf = nullptr;
  ASSERT_FALSE(vxi_HandleObject(hCtx)->QueryInterface(VX_IID_ICTXCBMATCHER, &itf));
  const uint32_t units = static_cast<ICtxCbMatcher*>(itf)->GetNbrPhenPhoLoop();
  EXPECT_NE(app.nbrSegments, 0u);
  EXPECT_EQ(app.letterIds.size(), size_t{app.nbrSegments} * units);
  for (int32_t id : app.letterIds) {
    EXPECT_GE(id, 1);
    EXPECT_LE(id, int32_t(units));
  }
}

}  // namespace

}  // namespace orvex
