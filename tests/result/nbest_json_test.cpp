// The JSON view of N-best results: texts, cursor walks, archives.
#include <string>
#include <vector>

#include "platform/json/json_push_parser.h"
#include "platform/stream/binblock.h"
#include "platform/stream/mem_stream.h"
#include "result/json/nbest_cursor.h"
#include "result/spelled_letters_result.h"
#include "result/tag_result.h"
#include "result_fixture.h"
#include "json_walk.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

class NBestJsonTest : public ResultFixture {
 protected:
  // Builds one hypothesis per word list, with confidences 6000, 6001 and so on, and asks for room
  // for one more, which TextLendingStates uses. Tests do not release the returned result
  // themselves.
  NBestResult* Result(const std::vector<std::vector<HandWord>>& hyps) {
    NBestResult* r = NewResult(static_cast<uint32_t>(hyps.size()) + 1);
    for (size_t i = 0; i < hyps.size(); ++i) {
      NBestHypothesis* h = nullptr;
      EXPECT_FALSE(AddHandHypothesis(r, hyps[i], 6000 + static_cast<uint32_t>(i), 100, &h));
      // Fixed times and frames that differ from each other, so the expected texts show which field
      // ends up under which key.
      h->beginMs = 10;
      h->endMs = 20;
      h->beginFrame = 1;
      h->endFrame = 2;
    }
    Handle(r);
    return r;
  }
};

TEST_F(NBestJsonTest, EmptyResult) {
  NBestResult* r = Result({});
  // No hypothesis: no speech.
  EXPECT_EQ(JsonTextOf(r), R"({"_resultType":"NBest","_isSpeech":"no","_isInGrammar":"no","_hypotheses":[]})");
  // The timeout replaces both status texts, although the hypothesis list is as empty as before.
  ASSERT_FALSE(r->ApplyTimeout(1));
  EXPECT_EQ(JsonTextOf(r), R"({"_resultType":"NBest","_isSpeech":"timeout","_isInGrammar":"timeout","_hypotheses":[]})");
  BaseJSONCursor* c = nullptr;
  ASSERT_FALSE(r->CreateCursor(&c));
  // The leading numbers are 1 and 2 for the start and end of an object, 3 and 4 for those of an
  // array. Plain values such as _isSpeech are not positions of their own.
  EXPECT_EQ(JsonWalk(c), (std::vector<std::string>{"1", "3 _hypotheses", "4 _hypotheses", "2"}));
  EXPECT_TRUE(c->Next());  // past the end
  c->DecRefCount();
}

TEST_F(NBestJsonTest, StatusTexts) {
  // Codes outside the known range give an empty text rather than null, at 0 as well as just past
  // the last code.
  EXPECT_STREQ(NBestJSON_IsSpeechText(2), "no");
  EXPECT_STREQ(NBestJSON_IsSpeechText(0), "");
  EXPECT_STREQ(NBestJSON_IsSpeechText(4), "");
  EXPECT_STREQ(NBestJSON_IsInGrammarText(2), "lowConf");
  EXPECT_STREQ(NBestJSON_IsInGrammarText(4), "timeout");
  EXPECT_STREQ(NBestJSON_IsInGrammarText(5), "");
  EXPECT_STREQ(NBestJSON_IsInGrammarText(0), "");
}

TEST_F(NBestJsonTest, DocumentOfTagsAndTerminals) {
  // The first "city" marker opens the tag and the equal one after "paris" closes it. The tag takes
  // its begin time, 5, from the opening marker and its end time, 0, from the closing one, not the
  // 30 of the word inside.
  HandWord open = TagId("city", 7);
  open.beginMs = 5;
  HandWord inner = T("paris");
  inner.endMs = 30;
  // A marker in last place has nothing after it to enclose, so the tag is written without an
  // _items key. With no closing marker it ends with the last word, which is the marker itself: 44.
  HandWord last = Tag("empty");
  last.endMs = 44;
  // The empty orthography leaves out the _orthography key altogether.
  HandWord noId = T("");
  noId.idHigh = kNoIdWord;
  noId.idLow = 0;  // one word of the pair set: an id
  NBestResult* r = Result({{T("to"), open, inner, TagId("city", 7), noId, last}, {}});
  NBestHypothesis* h = nullptr;
  ASSERT_FALSE(r->FetchHypothesis(0, &h));
  h->startRule = Dup(r->Allocator(), "main");
  // An empty grammar name is treated like a missing one: the expected text has _startRule but no
  // key for the grammar.
  h->grammarName = Dup(r->Allocator(), "");
  const std::string hyp0 =
      R"({"_startRule":"main","_conf":6000,"_score":100,"_beginTimeMs":10,"_endTimeMs":20,"_lmScore":50,"_items":[)"
      R"({"_type":"terminal","_orthography":"to","_conf":0,"_score":0,"_beginTimeMs":0,"_endTimeMs":0},)"
      R"({"_type":"tag","_name":"city","_conf":0,"_score":0,"_beginTimeMs":5,"_endTimeMs":0,"_userID.hi32":0,)"
      R"("_userID.lo32":7,"_items":[{"_type":"terminal","_orthography":"paris","_conf":0,"_score":0,)"
      R"("_beginTimeMs":0,"_endTimeMs":30}]},)"
      R"({"_type":"terminal","_conf":0,"_score":0,"_beginTimeMs":0,"_endTimeMs":0,"_userID.hi32":4294967295,)"
      R"("_userID.lo32":0},)"
      R"({"_type":"tag","_name":"empty","_conf":0,"_score":0,"_beginTimeMs":0,"_endTimeMs":44}]})";
  // A hypothesis without words still has its _items array, unlike the empty tag above.
  const std::string hyp1 = R"({"_conf":6001,"_score":100,"_beginTimeMs":10,"_endTimeMs":20,"_lmScore":50,"_items":[]})";
  EXPECT_EQ(JsonTextOf(r), R"({"_resultType":"NBest","_isSpeech":"yes","_isInGrammar":"yes","_hypotheses":[)" + hyp0 +
                           "," + hyp1 + "]}");
}

TEST_F(NBestJsonTest, SameMarkerClosesTheInnermostAndOpenTagsEndAtTheLastWord) {
  HandWord a = T("a");
  a.endMs = 7;
  HandWord b = T("b");
  b.endMs = 9;
  // Two nested equal markers: the second closes the first; the third opens
  // a tag that stays open to the end.
  NBestResult* r = Result({{Tag("x"), a, Tag("x"), TagId("y", 1), b}});
  BaseJSONCursor* c = nullptr;
  ASSERT_FALSE(r->CreateCursor(&c));
  // The closing "x" marker makes no item of its own, so "y" is item 1 of the hypothesis and not
  // item 2. Each tag numbers its own items from 0 again.
  std::vector<std::string> walk = JsonWalk(c);
  EXPECT_EQ(walk, (std::vector<std::string>{
                      "1", "3 _hypotheses", "1 _hypotheses [0]", "3 _hypotheses [0] _items",
                      "1 _hypotheses [0] _items [0]", "3 _hypotheses [0] _items [0] _items",
                      "1 _hypotheses [0] _items [0] _items [0]", "2 _hypotheses [0] _items [0] _items [0]",
                      "4 _hypotheses [0] _items [0] _items", "2 _hypotheses [0] _items [0]",
                      "1 _hypotheses [0] _items [1]", "3 _hypotheses [0] _items [1] _items",
                      "1 _hypotheses [0] _items [1] _items [0]", "2 _hypotheses [0] _items [1] _items [0]",
                      "4 _hypotheses [0] _items [1] _items", "2 _hypotheses [0] _items [1]",
                      "4 _hypotheses [0] _items", "2 _hypotheses [0]", "4 _hypotheses", "2"}));
  c->DecRefCount();
  std::string text = JsonTextOf(r);
  EXPECT_NE(text.find(R"("_name":"x","_conf":0,"_score":0,"_beginTimeMs":0,"_endTimeMs":0,"_items")"), std::string::npos)
      << text;  // closed by the second marker, whose end is 0
  // "y" is never closed, so its end time is the 9 of "b", the last word.
  EXPECT_NE(text.find(R"("_name":"y","_conf":0,"_score":0,"_beginTimeMs":0,"_endTimeMs":9,"_userID.hi32":0)"),
            std::string::npos)
      << text;
}

TEST_F(NBestJsonTest, HiddenKeysAndResetTo) {
  NBestResult* r = Result({{T("w"), T("v")}});
  NBestHypothesis* h = nullptr;
  ASSERT_FALSE(r->FetchHypothesis(0, &h));
  uint16_t* states = nullptr;
  // The array comes from the result's own allocator and is handed to the word below; the test does
  // not free it.
  ASSERT_FALSE(r->Allocator().MallocArray(2, &states));
  states[0] = 3;
  // The largest 16-bit value, which would show as -1 if the ids were read as signed.
  states[1] = 65535;
  h->words[0].stateIds = states;
  h->words[0].nbrStates = 2;
  h->words[0].beginFrame = 4;
  // Hidden scores are written as unsigned 32-bit numbers, so -1 appears as 4294967295.
  h->words[0].lmScore = -1;
  r->SetHiddenKeys(1);
  const std::string text = JsonTextOf(r);
  EXPECT_NE(text.find(R"("_lmScore":50,"__beginTimeFrames":1,"__endTimeFrames":2,"_items")"), std::string::npos);
  EXPECT_NE(text.find(R"("__beginTimeFrames":4,"__endTimeFrames":0,"__lmScore":4294967295,)"
                      R"("__states":[3,65535],"__units":[]})"),
            std::string::npos)
      << text;
  // The second word has no states set, yet its two arrays are still written, empty.
  EXPECT_NE(text.find(R"("__lmScore":0,"__states":[],"__units":[]})"), std::string::npos) << text;

  BaseJSONCursor* c = nullptr;
  ASSERT_FALSE(r->CreateCursor(&c));
  std::vector<std::string> walk = JsonWalk(c);
  std::vector<std::string> terminal = {"1 _hypotheses [0] _items [0]", "3 _hypotheses [0] _items [0] __states",
                                       "4 _hypotheses [0] _items [0] __states",
                                       "3 _hypotheses [0] _items [0] __units",
                                       "4 _hypotheses [0] _items [0] __units", "2 _hypotheses [0] _items [0]"};
  // Positions 0 to 3 are the document, _hypotheses, the hypothesis and its _items. The next six
  // belong to the first terminal, whose only inner positions are the two hidden arrays.
  EXPECT_EQ(std::vector<std::string>(walk.begin() + 4, walk.begin() + 10), terminal);
  // Accessors at the states array and refusals elsewhere.
  JSONQName target(&Mem());
  ASSERT_FALSE(target.AddNameSegment("_hypotheses"));
  ASSERT_FALSE(target.AddIndexSegment(0));
  ASSERT_FALSE(target.AddNameSegment("_items"));
  ASSERT_FALSE(target.AddIndexSegment(0));
  ASSERT_FALSE(target.AddNameSegment("__states"));
  // The target names the array by its full path from the root, with an index segment for each
  // array passed through.
  ASSERT_FALSE(c->ResetTo(&target));
  const uint16_t* values = nullptr;
  uint32_t n = 0;
  ASSERT_FALSE(c->ArrayBorrowNumberValues(&values, &n));
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(values[1], 65535);
  ASSERT_FALSE(c->ArrayGetSize(&n));
  EXPECT_EQ(n, 2u);
  uint32_t v = 0;
  // The cursor stands on an array of numbers, so reading an object's key or string values is an
  // error.
  EXPECT_TRUE(c->ObjectGetNumberValue("_conf", &v));
  const char* const* strs = nullptr;
  EXPECT_TRUE(c->ArrayBorrowStringValues(&strs, &n));
  // After ResetTo the walk repeats from the start.
  ASSERT_FALSE(c->ResetTo(nullptr));
  // Equality with the first walk also shows that the earlier jump to the states array leaves
  // nothing behind in the cursor.
  EXPECT_EQ(JsonWalk(c), walk);
  // The items array reports its size.
  target.Clear();
  ASSERT_FALSE(target.AddNameSegment("_hypotheses"));
  ASSERT_FALSE(target.AddIndexSegment(0));
  ASSERT_FALSE(target.AddNameSegment("_items"));
  ASSERT_FALSE(c->ResetTo(&target));
  ASSERT_FALSE(c->ArrayGetSize(&n));
  EXPECT_EQ(n, 2u);
  // The items are objects, so the array has a size but no number values to lend.
  EXPECT_TRUE(c->ArrayBorrowNumberValues(&values, &n));
  c->DecRefCount();
  // Without hidden keys a terminal has no arrays.
  r->SetHiddenKeys(0);
  // Each hidden key starts with two underscores, so one search covers them all, at the hypothesis
  // as well as at its words.
  EXPECT_EQ(JsonTextOf(r).find("__"), std::string::npos);
}

TEST_F(NBestJsonTest, TextLendingStates) {
  NBestResult* r = Result({{T("a")}});
  const char* t1 = nullptr;
  const char* t2 = nullptr;
  ASSERT_FALSE(r->FetchString(&t1));
  // Only one text can be out at a time, and the raw form counts too. The stateId of the error
  // tells the state found: 1 while a text is out, 0 when none is.
  Error e = r->FetchRawString(&t2);
  EXPECT_EQ(err_LastInfo().kind, VX_ERRKIND_STATE);
  EXPECT_EQ(err_LastInfo().stateId, 1u);
  EXPECT_TRUE(e);
  ASSERT_FALSE(r->ReturnString(t1));
  e = r->ReturnString(t1);
  EXPECT_TRUE(e);
  EXPECT_EQ(err_LastInfo().stateId, 0u);
  // No text is out here, so the refusal comes from the options and not from the lending state.
  EXPECT_TRUE(r->FetchStringEx(1, &t1));  // unknown options
  // Adding a hypothesis ends the lending.
  ASSERT_FALSE(r->FetchString(&t1));
  ASSERT_FALSE(AddHandHypothesis(r, {T("b")}));
  // This fetch succeeds without a ReturnString before it, and the text is built anew: it contains
  // the added "b".
  ASSERT_FALSE(r->FetchString(&t1));
  EXPECT_NE(std::string(t1).find("\"b\""), std::string::npos);
  ASSERT_FALSE(r->ReturnString(t1));
}

// The text's cursor holds no reference on its result: a result released
// while its text is out goes with the text.
TEST_F(NBestJsonTest, AResultReleasedWithItsTextOutLeavesNothing) {
  // A heap of its own, so that the block count at the end covers nothing but these two results and
  // their texts.
  TestHeap own;
  NBestResult* n = nullptr;
  ASSERT_FALSE(NBestResult::Create(own.Allocator(), own.Allocator(), 1, &source, &n));
  ASSERT_FALSE(AddHandHypothesis(n, {T("a")}));
  const char* text = nullptr;
  ASSERT_FALSE(n->FetchString(&text));
  // If the cursor counted as an owner, the result and its cursor would keep each other alive, and
  // the single DecRefCount below would free neither.
  EXPECT_EQ(n->GetRefCount(), 1u);
  n->DecRefCount();
  SpelledLettersResult* s = nullptr;
  ASSERT_FALSE(SpelledLettersResult::Create(own.Allocator(), own.Allocator(), 1, 0, 0, &source, &s));
  ASSERT_FALSE(s->FetchString(&text));
  EXPECT_EQ(s->GetRefCount(), 1u);
  s->DecRefCount();
  EXPECT_EQ(own.LiveBlocks(), 0u);
}

TEST_F(NBestJsonTest, CompositeAnswersWithItsNBestPart) {
  NBestResult* r = Result({{T("one"), T("two")}});
  CompositeResult* comp = nullptr;
  ASSERT_FALSE(CompositeResult::Create(Mem(), Mem(), r, nullptr, &comp));
  void* p = nullptr;
  ASSERT_FALSE(comp->QueryInterface(VX_IID_IJSONPARSER, &p));
  // Each JsonTextOf call returns its text before the other one starts, so the two never have a
  // text out at the same time, whichever runs first.
  EXPECT_EQ(JsonTextOf(static_cast<IJSONParser*>(p)), JsonTextOf(r));
  ASSERT_FALSE(comp->QueryInterface(VX_IID_IJSONPULLPARSER, &p));
  // The cast on the right matters: a base class may sit at another address than the result itself,
  // and p holds the address of the interface.
  EXPECT_EQ(p, static_cast<IJSONPullParser*>(r));
  comp->DecRefCount();
}

// Collects push-parser events as one text.
struct EventText {
  std::string s;
  // Returns 0 so that parsing goes on.
  static int Add(void* u, const char* t) {
    static_cast<EventText*>(u)->s += t;
    return 0;
  }
  static JSONPushCallbacks Callbacks() {
    // Value initialisation leaves the callbacks not set below null.
    JSONPushCallbacks cb{};
    cb.pfStartObject = [](void* u) { return Add(u, "{"); };
    cb.pfEndObject = [](void* u) { return Add(u, "}"); };
    cb.pfStartArray = [](void* u) { return Add(u, "["); };
    cb.pfEndArray = [](void* u) { return Add(u, "]"); };
    // The prefix tells a key from a string with the same text, and the semicolon keeps neighbours
    // apart: the numbers 1 and 2 give "n:1;n:2;", which cannot be mistaken for 12.
    cb.pfKey = [](void* u, const char* t, uint32_t) { return Add(u, (std::string("k:") + t + ";").c_str()); };
    cb.pfString = [](void* u, const char* t, uint32_t) { return Add(u, (std::string("s:") + t + ";").c_str()); };
    cb.pfNumber = [](void* u, const char* t, uint32_t) { return Add(u, (std::string("n:") + t + ";").c_str()); };
    return cb;
  }
};

TEST_F(NBestJsonTest, ArchiveHoldsTheDocumentWithHiddenKeys) {
  NBestResult* r = Result({{T("a"), TagId("t", 2), T("b")}});
  MemOutStream* out = nullptr;
  ASSERT_FALSE(MemOutStream::Create(Mem(), Mem(), &out));
  StreamOut so{out->Funcs(), out->StreamContext(), nullptr};
  BinBlockStreamWriter* w = nullptr;
  ASSERT_FALSE(BinBlockStreamWriter::CreateTypeLess(Mem(), Mem(), so, 0, &w));
  ASSERT_FALSE(r->Archive(*w));
  // The block has to be finished before the buffer is borrowed below.
  ASSERT_FALSE(w->Finish());
  w->DecRefCount();
  // Archive includes the hidden keys by itself, but must leave the result's own setting as it was.
  EXPECT_EQ(r->GetHiddenKeys(), 0u);

  const uint8_t* bytes = nullptr;
  ASSERT_FALSE(out->BorrowBuffer(&bytes));
  BinBlockStreamReader* rd = nullptr;
  ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(Mem(), Mem(), bytes, out->GetSize(), 0, &rd));
  EXPECT_EQ(rd->GetBlockType(), 0x5AE0233Au);
  EXPECT_EQ(rd->GetVersion(), 0x10000u);
  BinBlockSection sec;
  ASSERT_FALSE(rd->BorrowSectionAt(0, &sec));
  JSONPushCallbacks cb = EventText::Callbacks();
  EventText fromArchive, fromResult;
  JSONPushParser parser(Mem(), &cb, &fromArchive);
  // The section is borrowed from the reader, which in turn reads the stream's buffer. So parsing
  // comes first, then the release of the reader, then the deletion of the stream.
  ASSERT_FALSE(parser.ParseArchive(sec.data, sec.size));
  rd->DecRefCount();
  (void)OOC_PlacementDeleteObject(Mem(), out);
  // The direct parse follows the result's own setting, so the hidden keys are switched on by hand
  // to get the same document as the archive.
  r->SetHiddenKeys(1);
  ASSERT_FALSE(r->Parse(0, &cb, &fromResult));
  r->SetHiddenKeys(0);
  EXPECT_EQ(fromArchive.s, fromResult.s);
  // Without this, two documents that both lacked the hidden keys would also compare equal.
  EXPECT_NE(fromArchive.s.find("k:__states;"), std::string::npos);
}

TEST_F(NBestJsonTest, AllocationFailuresLeakNothing) {
  // Builds four words: equal markers at 0 and 2 form a tag around the terminal "w", and a terminal
  // without text follows. Setting both id words to kNoIdWord means no user id.
  auto build = [&](OOCAllocator& a, NBestResult** out) -> Error {
    VX_TRY(NBestResult::Create(a, a, 2, &source, out));
    NBestHypothesis* h = nullptr;
    Error e = (*out)->AddHypothesis(4, &h);
    if (!e) {
      h->words[0].state = 1;
      h->words[0].userIdHigh = h->words[0].userIdLow = kNoIdWord;
      h->words[2] = h->words[0];
      h->words[1].userIdHigh = h->words[1].userIdLow = kNoIdWord;
      h->words[3].userIdHigh = h->words[3].userIdLow = kNoIdWord;
      e = DupText(a, "w", &h->words[1].orthography);
    }
    // Callers leave through VX_TRY when this fails, so a half-built result has to be released
    // here.
    if (e) (*out)->DecRefCount();
    return e;
  };
  // Sweeps the document both without and with hidden keys.
  for (uint32_t hidden = 0; hidden < 2; ++hidden) {
    AllocFailureSweep([&](OOCAllocator& a) -> Error {
      NBestResult* r = nullptr;
      VX_TRY(build(a, &r));
      r->SetHiddenKeys(hidden);
      const char* text = nullptr;
      Error e = r->FetchString(&text);
      // A wrong text is turned into an error, so a run cannot pass merely because nothing failed
      // to allocate.
      if (!e && std::string(text).find("\"w\"") == std::string::npos) e = err_GenerateErrorInternal();
      if (!e) e = r->ReturnString(text);
      // Reached after a failure too. The steps above collect their error in e instead of
      // returning, which would skip this release.
      r->DecRefCount();
      return e;
    });
  }
  // A failed archive leaves the hidden keys off: the next text shows none.
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    NBestResult* r = nullptr;
    VX_TRY(build(a, &r));
    MemOutStream* out = nullptr;
    BinBlockStreamWriter* w = nullptr;
    Error e = MemOutStream::Create(a, a, &out);
    // Each step runs only if the ones before it succeeded, and w and out stay null until created,
    // so the cleanup below can test them.
    if (!e) e = BinBlockStreamWriter::CreateTypeLess(a, a, StreamOut{out->Funcs(), out->StreamContext(), nullptr}, 0, &w);
    if (!e) e = r->Archive(*w);
    if (!e) e = w->Finish();
    if (w != nullptr) {
      // A writer whose block was not completed is abandoned before it is released.
      if (e) w->Abandon();
      w->DecRefCount();
    }
    // The writer sends its bytes to this stream, so the stream goes after it.
    if (out != nullptr) (void)OOC_PlacementDeleteObject(a, out);
    if (r->GetHiddenKeys() != 0) e = err_GenerateErrorInternal();
    r->DecRefCount();
    return e;
  },
                    /*allowOtherErrors=*/true);  // a failed write into memory is the callback error "pfwrite"
}

}  // namespace
}  // namespace orvex
