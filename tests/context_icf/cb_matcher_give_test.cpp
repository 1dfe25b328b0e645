// The public matcher callbacks over a whole utterance FST: the first pass's
// outcome as the application reads it through its two handles, the
// failing give-results callback, the timing events on the context's
// logger, and allocation failures while the results are made.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "context/fst/ictx_fst.h"
#include "decoder/fst/fst_nbest.h"
#include "fst/fst.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "orvex/vx_result.h"
#include "platform/handle.h"
#include "platform/stream/binblock.h"
#include "result/nbest_result.h"
#include "result/spelled_letters_result.h"
#include "secondpass/matcher/cb_matcher_context.h"
#include "secondpass/matcher/cb_matcher_results.h"
#include "support/faulty_in.h"
#include "support/fst_grammar_stream.h"
#include "support/test_component.h"
#include "support/test_heap.h"
#include "context_icf/matcher_ctx_handles.h"

namespace orvex {
namespace {

// Runs matcher builds with an App object standing in for the application: its static callbacks
// receive the App as instance pointer, copy what the two result handles show, and offer one
// terminal to match. The fixture loads a matcher context through the public handles, but starts
// builds on the internal interface after installing the callbacks. A build therefore passes
// through give-results first, then matching, then FST making, and the tests check what App
// recorded, the error kind or the log. The last two tests use a context created directly on a
// model, without handles or callbacks.
std::string Text() { return err_LastInfo().text; }

// What the application's callbacks saw and do: one matcher result of one
// terminal, unless it gives up; its give-results may fail.
struct App {
  bool failGive = false;
  bool giveUp = false;
  bool keepHandles = false;  // closed in pffinished when false
  // Stored by Give before it reads anything, so that CloseHandles can close them from whichever
  // place ends the build.
  VX_OBJ hLetters{}, hNBest{};
  uint32_t gives = 0;
  // Copies of what the handles showed during pfgiveresults.
  std::vector<VX_SPELLEDLETTERS_SEGMENT> segments;
  // The struct copies still carry the szLetter pointers of the fetched segments, which are given
  // back before Give returns. The text is therefore copied into letterTexts, and the tests compare
  // that instead.
  std::vector<VX_SPELLEDLETTERS_LETTER> letters;
  std::vector<std::string> letterTexts;
  // These start at 0 and the tests expect other values, so a getter that writes nothing is
  // noticed.
  uint32_t conf = 0, score = 0, nbrHypotheses = 0;
  VX_NBESTHYPOTHESIS hyp{};
  std::vector<VX_NBESTWORD> words;
  std::vector<std::string> orthographies;
  // Matching.
  uint32_t served = 0;
  // One 16-bit unit, which is why the transcription below has a length of 2 bytes. More units
  // would need that length raised too, 4 for two units. The data pointer stays null until Borrow
  // sets it.
  std::vector<uint16_t> units{1};
  ::VX_TRANSCRIPTION trans{8, nullptr, 2};
  VX_CBMATCHER_ITEM item{};

  static App* Of(void* p) { return static_cast<App*>(p); }
  // Returns 0 on success, 1 for the scripted failure and 2 when a read through a handle fails.
  // Everything is copied out between a fetch and its return call, because the fetched structures
  // are not used after that.
  static int Give(void* p, VX_HOBJ hLetters, VX_HOBJ hNBest) {
    App* a = Of(p);
    ++a->gives;
    a->hLetters = hLetters;
    a->hNBest = hNBest;
    VX_SPELLEDLETTERS_SEGMENT* segs = nullptr;
    uint32_t n = 0;
    if (vx_SpelledLettersResultFetchSegments(hLetters, &segs, &n) != VX_OK) return 2;
    for (uint32_t i = 0; i < n; ++i) {
      a->segments.push_back(segs[i]);
      for (uint32_t k = 0; k < segs[i].nbrLetters; ++k) {
        a->letters.push_back(segs[i].pLetters[k]);
        a->letterTexts.push_back(segs[i].pLetters[k].szLetter != nullptr ? segs[i].pLetters[k].szLetter : "(null)");
      }
    }
    if (vx_SpelledLettersResultReturnSegments(hLetters, segs) != VX_OK) return 2;
    if (vx_SpelledLettersResultGetConfidence(hLetters, &a->conf) != VX_OK) return 2;
    if (vx_SpelledLettersResultGetScore(hLetters, &a->score) != VX_OK) return 2;
    if (vx_NBestResultGetNbrHypotheses(hNBest, &a->nbrHypotheses) != VX_OK) return 2;
    VX_NBESTHYPOTHESIS* h = nullptr;
    if (vx_NBestResultFetchHypothesis(hNBest, 0, &h) != VX_OK) return 2;
    a->hyp = *h;
    for (uint32_t i = 0; i < h->nbrWords; ++i) {
      a->words.push_back(h->pWords[i]);
      a->orthographies.push_back(h->pWords[i].szOrthography != nullptr ? h->pWords[i].szOrthography : "(null)");
    }
    if (vx_NBestResultReturnHypothesis(hNBest, h) != VX_OK) return 2;
    // The scripted failure comes after all reads have succeeded, so the build sees a failing
    // callback and not a failing handle.
    if (a->failGive) {
      a->CloseHandles();
      return 1;
    }
    return 0;
  }
  // Giving up is an answer, not an error: advance is set to 0, the callback still returns 0, and
  // the build ends without an FST.
  static int Advance(void* p, uint32_t* advance, uint32_t) {
    *advance = Of(p)->giveUp ? 0 : 1;
    return 0;
  }
  // Borrow raises served, so the first question is answered 1 and, once the item has been
  // borrowed, the next is answered 0.
  static int HasNext(void* p, uint32_t* hasNext) {
    *hasNext = Of(p)->served == 0 ? 1 : 0;
    return 0;
  }
  static int Next(void*) { return 0; }
  // The item points at members of this App, which must stay alive and in place while the build
  // uses it. The data pointer is set here and not in the initialiser, so it refers to the units of
  // the App that is really in use.
  static int Borrow(void* p, const VX_CBMATCHER_ITEM** items, uint32_t* count) {
    App* a = Of(p);
    ++a->served;
    a->trans.pData = a->units.data();
    a->item.kind = 0;
    a->item.terminal = ::VX_TERMINAL{"found", 7, &a->trans, 1};
    *items = &a->item;
    *count = 1;
    return 0;
  }
  static int Finished(void* p) {
    if (!Of(p)->keepHandles) Of(p)->CloseHandles();
    return 0;
  }
  // The results are ignored on purpose: the allocation sweep calls this after builds that may have
  // failed before the handles were set, or after pffinished had closed them.
  void CloseHandles() {
    (void)vx_ObjClose(&hLetters);
    (void)vx_ObjClose(&hNBest);
  }
  static VX_CBMATCHERCTX_INTERFACE Table() { return {Give, Borrow, Advance, Finished, HasNext, Next}; }
};

// A first-pass N-best result of two words.
NBestResult* TwoWordResult(OOCAllocator& a) {
  // The numbers are chosen to differ from those of the fixture's word sequence, so a value taken
  // from the wrong source shows up in the field checks.
  NBestResult* r = nullptr;
  EXPECT_FALSE(NBestResult::Create(a, a, 1, nullptr, &r));
  NBestHypothesis* h = nullptr;
  EXPECT_FALSE(r->AddHypothesis(2, &h));
  h->confidence = 77;
  h->score = 1234;
  const char* texts[2] = {"b", "a"};
  const uint32_t ids[2] = {5, 6}, begins[2] = {3, 11}, ends[2] = {10, 20};
  for (uint32_t i = 0; i < 2; ++i) {
    char* copy = nullptr;
    // Two bytes hold one letter and its terminator. The copy comes from the result's own allocator
    // and is not freed here; it is left to the result, so the string literal must not be assigned
    // directly.
    EXPECT_FALSE(r->Allocator().MallocArray(2, &copy));
    std::memcpy(copy, texts[i], 2);
    h->words[i].id = ids[i];
    h->words[i].orthography = copy;
    h->words[i].beginFrame = begins[i];
    h->words[i].endFrame = ends[i];
  }
  return r;
}

class CbMatcherGiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handles.Open(fx);
    // A fatal assertion inside Open only returns from Open, so without this check SetUp would go
    // on with handles that were not opened.
    if (HasFatalFailure()) return;
    hAsr = handles.hAsr;
    hCtx = handles.hCtx;
    OrvexObject* obj = vxi_HandleObject(hCtx);
    // Reused for three queries. Each pointer has to be cast to the interface its id names before
    // the next query overwrites it, since void* hides a mismatch from the compiler.
    void* itf = nullptr;
    ASSERT_FALSE(obj->QueryInterface(VX_IID_ICTXCBMATCHER, &itf));
    matcher = static_cast<ICtxCbMatcher*>(itf);
    ASSERT_FALSE(obj->QueryInterface(VX_IID_ICTXFST, &itf));
    dict = static_cast<ICtxFst*>(itf)->BorrowHmmDict();
    ASSERT_FALSE(obj->QueryInterface(VX_IID_ICONTEXT, &itf));
    context = static_cast<IContext*>(itf);
    first = TwoWordResult(fx.heap.Allocator());
    // The first pass's word sequence: "one two" of the matcher's own grammar.
    words[0] = FSTNBestWord{4, 9, 0, 0, 0, 0, 0, 0, 1, 0, nullptr, kNBestWordKind};
    // In these positional values the first two are the begin and end frame and the ninth is the
    // word id: frames 10 to 19, word 2, which the context names "two".
    words[1] = FSTNBestWord{10, 19, 0, 0, 0, 0, 0, 0, 2, 0, nullptr, kNBestWordKind};
  }
  void TearDown() override {
    // Null when SetUp stopped before making the result.
    if (first != nullptr) first->DecRefCount();
    handles.Close();
  }
  // Installs the callbacks, starts a new utterance, then builds, in that order. The context keeps
  // the address of app after the return, so each later build has to install its own App first, as
  // the tests do by coming through here or by setting the callbacks themselves.
  Error Build(App& app, IResult* firstPass, FST** out) {
    const VX_CBMATCHERCTX_INTERFACE t = App::Table();
    EXPECT_EQ(vx_CbMatcherCtxSetCallbacks(hCtx, &t, &app), VX_OK) << Text();
    VX_TRY(matcher->InitBuildMatcherFst());
    return matcher->BuildMatcherFst(firstPass, &sequence, context, dict, nullptr, out);
  }

  BaseComponentFixture fx;
  MatcherCtxHandles handles;
  VX_OBJ hAsr{}, hCtx{};
  ICtxCbMatcher* matcher = nullptr;
  hmmdict* dict = nullptr;
  IContext* context = nullptr;
  NBestResult* first = nullptr;
  FSTNBestWord words[2]{};
  // Score 500 and two words. It points at the array above and holds no copy, so the words SetUp
  // fills in later are the ones a build sees.
  FSTNBestResult sequence{500, 0, 2, words};
};

// The two handles have different sources: the letters come from the first-pass result (frames 3 to
// 20, confidence 77, score 1234), the N-best from the word sequence (frames 4 to 19, score 500).
TEST_F(CbMatcherGiveTest, TheApplicationReadsTheFirstPassFieldByField) {
  App app;
  FST* fst = nullptr;
  ASSERT_FALSE(Build(app, first, &fst)) << Text();
  ASSERT_NE(fst, nullptr) << "the terminal of the matcher result makes an FST";
  fst->DecRefCount();
  EXPECT_EQ(app.gives, 1u);
  // Spelled letters: one segment per first-pass word, its id and text the
  // letter, over its frames; the hypothesis's confidence and score.
  ASSERT_EQ(app.segments.size(), 2u);
  ASSERT_EQ(app.letters.size(), 2u);
  EXPECT_EQ(app.segments[0].beginTime, 3u);
  EXPECT_EQ(app.segments[0].endTime, 10u);
  EXPECT_EQ(app.segments[1].beginTime, 11u);
  EXPECT_EQ(app.segments[1].endTime, 20u);
  EXPECT_EQ(app.letters[0].userId, 5);
  EXPECT_EQ(app.letterTexts[0], "b");
  EXPECT_EQ(app.letters[1].userId, 6);
  EXPECT_EQ(app.letterTexts[1], "a");
  for (const VX_SPELLEDLETTERS_LETTER& l : app.letters) {
    // Both letter scores are the same constant, independent of the hypothesis's 1234.
    EXPECT_EQ(l.normalizedScore, kMatcherLetterScore);
    EXPECT_EQ(l.score, kMatcherLetterScore);
  }
  EXPECT_EQ(app.conf, 77u);
  EXPECT_EQ(app.score, 1234u);
  // N-best: one hypothesis of the word sequence in frames, its words named
  // by the matcher context (FST transform).
  EXPECT_EQ(app.nbrHypotheses, 1u);
  EXPECT_EQ(app.hyp.score, 500u);
  // The hypothesis runs from the first word's begin, 4, to the last word's end, 19. The
  // millisecond fields carry the frame numbers unconverted.
  EXPECT_EQ(app.hyp.beginTimeMs, 4u);
  EXPECT_EQ(app.hyp.beginTimeFrames, 4u);
  EXPECT_EQ(app.hyp.endTimeMs, 19u);
  EXPECT_EQ(app.hyp.endTimeFrames, 19u);
  EXPECT_EQ(app.hyp.conf, 0u);
  EXPECT_EQ(app.hyp.szGrammarName, nullptr);
  EXPECT_EQ(app.hyp.szStartRule, nullptr);
  ASSERT_EQ(app.words.size(), 2u);
  EXPECT_EQ(app.orthographies, (std::vector<std::string>{"one", "two"}));
  const uint32_t begins[2] = {4, 10}, ends[2] = {9, 19};
  for (uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const VX_NBESTWORD& w = app.words[i];
    EXPECT_EQ(w.beginTimeMs, begins[i]);
    EXPECT_EQ(w.beginTimeFrames, begins[i]);
    EXPECT_EQ(w.endTimeMs, ends[i]);
    EXPECT_EQ(w.endTimeFrames, ends[i]);
    EXPECT_EQ(w.kind, VX_NBESTWORD_TERMINAL);
    EXPECT_EQ(w.conf, 0u);
    EXPECT_EQ(w.score, 0u);
    EXPECT_EQ(w.nbrStates, 0u);
    // Words below the first matcher id carry no user id.
    EXPECT_EQ(w.userIdHi, 0xFFFFFFFFu);
    EXPECT_EQ(w.userIdLo, 0xFFFFFFFFu);
  }
}

TEST_F(CbMatcherGiveTest, ASpelledLettersFirstPassIsHandedOnItself) {
  SpelledLettersResult* spelled = nullptr;
  ASSERT_FALSE(SpelledLettersResult::Create(fx.heap.Allocator(), fx.heap.Allocator(), 1, 9, 99, nullptr, &spelled));
  SpelledLettersLetter l{3, "x", 1, 1};
  ASSERT_FALSE(spelled->AddLettersToSegment(0, &l, 1, 0, 5));
  spelled->Complete();
  App app;
  // Keeps pffinished from closing the handles, so the object and its reference count can be
  // examined after the build.
  app.keepHandles = true;
  FST* fst = nullptr;
  ASSERT_FALSE(Build(app, spelled, &fst)) << Text();
  ASSERT_NE(fst, nullptr);
  fst->DecRefCount();
  // Compares identity, not content: a converted copy with equal letters would fail here.
  EXPECT_EQ(app.hLetters.pObj, static_cast<OrvexObject*>(spelled));
  EXPECT_EQ(app.conf, 9u);
  EXPECT_EQ(app.letterTexts, (std::vector<std::string>{"x"}));
  // The handle holds a reference of its own: closing it leaves ours.
  EXPECT_EQ(spelled->GetRefCount(), 2u);
  app.CloseHandles();
  EXPECT_EQ(spelled->GetRefCount(), 1u);
  spelled->DecRefCount();
}

TEST_F(CbMatcherGiveTest, AFailingGiveResultsIsItsCallbackError) {
  App app;
  app.failGive = true;
  FST* fst = nullptr;
  const Error e = Build(app, first, &fst);
  EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_CALLBACK));
  EXPECT_NE(Text().find("pfgiveresults"), std::string::npos) << Text();
  EXPECT_EQ(fst, nullptr);
  // Borrow counts served, so 0 shows that no matcher result was fetched.
  EXPECT_EQ(app.served, 0u) << "no matching after a failed give-results";
}

// The timing events the context's logger gets around matching and
// building, by the decimal values the logger writes.
TEST_F(CbMatcherGiveTest, TimingEventsGoToTheContextsLogger) {
  ASSERT_EQ(vx_ComponentEnableLogging(hAsr, 1), VX_OK);
  // The log holds text, so 0x48F1924C, for example, is looked for as 1223791180.
  const std::string matchBegin = std::to_string(0x48F1924Cu), matchEnd = std::to_string(0x48F19254u);
  const std::string buildBegin = std::to_string(0x454AD1EFu), buildEnd = std::to_string(0x454AD228u);
  struct Case {
    const char* name;
    bool giveUp;
    // Compared as a whole sequence, so an extra, missing or reordered event fails. A build that
    // makes an FST logs the build pair twice, one given up logs it once.
    std::vector<std::string> events;
  } cases[] = {
      {"an FST", false, {matchBegin, matchEnd, buildBegin, buildEnd, buildBegin, buildEnd}},
      {"the application gives up", true, {matchBegin, matchEnd, buildBegin, buildEnd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    app.giveUp = c.giveUp;
    // Without this the second case would also collect the events of the first.
    fx.log.Clear();
    FST* fst = nullptr;
    ASSERT_FALSE(Build(app, first, &fst)) << Text();
    EXPECT_EQ(fst != nullptr, !c.giveUp);
    if (fst != nullptr) fst->DecRefCount();
    std::vector<std::string> seen;
    const std::string tag = "CbMatcherContext ";
    for (const std::string& line : fx.log.Lines()) {
      const size_t at = line.find(tag);
      // Everything after the tag is taken as the event, so the number has to be the last thing on
      // the line.
      if (at != std::string::npos) seen.push_back(line.substr(at + tag.size()));
    }
    EXPECT_EQ(seen, c.events);
  }
}

// A failing allocation anywhere in a build through the public adapter is a
// resource error, not a failure of the application's give-results, which
// is called only when its results are there.
TEST_F(CbMatcherGiveTest, AllocationFailuresInABuildAreResourceErrors) {
  uint64_t points = 0;
  {
    App app;
    // Zero means that no allocation fails. This clean run only counts allocations, to bound the
    // sweep below.
    fx.heap.FailAt(0);
    const uint64_t before = fx.heap.TotalAllocations();
    FST* fst = nullptr;
    ASSERT_FALSE(Build(app, first, &fst)) << Text();
    ASSERT_NE(fst, nullptr);
    fst->DecRefCount();
    points = fx.heap.TotalAllocations() - before;
  }
  ASSERT_NE(points, 0u);
  uint32_t failed = 0, failedBeforeGive = 0;
  // The count includes what installing the callbacks and starting the utterance allocated, while
  // the sweep arms the failure only after both. The highest k may therefore never be reached, and
  // such a build simply succeeds, which is why the error checks are conditional.
  for (uint64_t k = 1; k <= points; ++k) {
    SCOPED_TRACE(k);
    App app;
    FST* fst = nullptr;
    const VX_CBMATCHERCTX_INTERFACE t = App::Table();
    ASSERT_EQ(vx_CbMatcherCtxSetCallbacks(hCtx, &t, &app), VX_OK) << Text();
    ASSERT_FALSE(matcher->InitBuildMatcherFst());
    fx.heap.FailAt(k);
    const Error e = matcher->BuildMatcherFst(first, &sequence, context, dict, nullptr, &fst);
    // Disarmed at once, so that neither the cleanup nor the next round's setup can meet the
    // failure.
    fx.heap.FailAt(0);
    if (fst != nullptr) fst->DecRefCount();
    if (e) {
      EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_RESOURCE)) << Text();
      // A build that failed partway may not have reached pffinished, which otherwise closes the
      // handles.
      app.CloseHandles();
      ++failed;
      // No call to give-results means the failure hit while its arguments were still being made.
      // The two totals after the loop prove that failures fell on both sides of that call.
      if (app.gives == 0) ++failedBeforeGive;
    }
    EXPECT_LE(app.gives, 1u);
  }
  EXPECT_GT(failedBeforeGive, 0u) << "the results' own allocations were swept";
  EXPECT_GT(failed, failedBeforeGive) << "so were the allocations after give-results";
}

// A matcher context over the small grammar on the model.
void LoadSmallMatcher(LoadedAcMod& model, CbMatcherContext** out) {
  // The function returns void and hands the context out by pointer because ASSERT macros need a
  // void function. The caller owns the reference.
  OOCAllocator& a = model.heap.Allocator();
  std::vector<BlockSection> sections = StreamSections(a, GrammarStreamBytes(a, model.model, SmallGrammar()));
  const std::vector<uint8_t> bytes =
      AssembleStream(a, model.model, sections, kCbMatcherContextStream, kCbMatcherContextVersion);
  BinBlockStreamReader* r = nullptr;
  ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
  const Error e = CbMatcherContext::Create(a, a, model.model, *r, out);
  // Released before the assertion, which would otherwise leave the function with the reader still
  // held.
  r->DecRefCount();
  ASSERT_FALSE(e) << Text();
}

// Making the two results: every failing allocation is a resource error
// and leaves nothing behind.
TEST(CbMatcherResults, AllocationFailuresWhileMakingTheResults) {
  LoadedAcMod model;
  OOCAllocator& a = model.heap.Allocator();
  CbMatcherContext* ctx = nullptr;
  ASSERT_NO_FATAL_FAILURE(LoadSmallMatcher(model, &ctx));
  NBestResult* first = TwoWordResult(a);
  FSTNBestWord words[2] = {{4, 9, 0, 0, 0, 0, 0, 0, 1, 0, nullptr, kNBestWordKind},
                           {10, 19, 0, 0, 0, 0, 0, 0, 2, 0, nullptr, kNBestWordKind}};
  const FSTNBestResult sequence{500, 0, 2, words};
  // Only the two results allocate from mem. The context, the first pass and the sequence exist
  // before the sweep, so every injected failure falls on making the results.
  AllocFailureSweep([&](OOCAllocator& mem) -> Error {
    IResult* letters = nullptr;
    VX_TRY(MakeMatcherLettersResult(mem, first, &letters));
    NBestResult* nbest = nullptr;
    Error e = MakeMatcherNBestResult(mem, &sequence, ctx, &nbest);
    // Runs whether or not the second result was made, so a failure there does not leave the first
    // one behind.
    letters->DecRefCount();
    if (nbest != nullptr) nbest->DecRefCount();
    return e;
  });
  first->DecRefCount();
  ctx->DecRefCount();
}

// The context's strings: the stream's below the first matcher id, the
// terminals' from there on, nothing past the terminals of the utterance.
TEST(CbMatcherNames, StringsBelowAtAndPastTheTerminals) {
  LoadedAcMod model;
  CbMatcherContext* ctx = nullptr;
  ASSERT_NO_FATAL_FAILURE(LoadSmallMatcher(model, &ctx));
  const uint32_t firstId = ctx->GetFirstMatcherId();
  // The stream's words take ids 0 to 2, so the first terminal of an utterance gets 3.
  ASSERT_EQ(firstId, 3u) << "three words in the stream";
  uint32_t id = 0;
  ASSERT_FALSE(ctx->GetTerminalId("found", 7, 0, &id));
  ASSERT_EQ(id, firstId);
  struct Case {
    uint32_t id;
    // An id without a string is no error: the fetch succeeds and gives null, both for 4, just past
    // the only terminal, and for 9999.
    const char* text;  // null: none
  } cases[] = {{1, "one"}, {2, "two"}, {firstId, "found"}, {firstId + 1, nullptr}, {9999, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const char* s = nullptr;
    ASSERT_FALSE(ctx->FetchString(c.id, &s)) << Text();
    if (c.text == nullptr) {
      EXPECT_EQ(s, nullptr);
    } else {
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(s, c.text);
    }
    // Also called with the null of an unknown id, which has to be accepted.
    EXPECT_FALSE(ctx->ReturnString(s));
  }
  // A new utterance forgets the terminal and its name.
  ASSERT_FALSE(ctx->InitBuildMatcherFst());
  const char* s = nullptr;
  ASSERT_FALSE(ctx->FetchString(firstId, &s));
  EXPECT_EQ(s, nullptr);
  ctx->DecRefCount();
}

}  // namespace
}  // namespace orvex
