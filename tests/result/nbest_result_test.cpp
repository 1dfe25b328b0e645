/*
 * Builds n-best results by hand and checks what they report, through the C entry points on a
 * handle or straight on the object. The usual path is that OneHyp or NewResult makes a result,
 * Handle wraps it for the vx_ calls, the returned error is checked first and the outputs after it.
 * A test that keeps the raw pointer drops it with DecRefCount, while a result given to Handle is
 * not released by the test. Expected values sit in local case tables whose labels or inputs are
 * streamed into failure messages. Outputs often start from odd values so that an unwritten output
 * shows. LastText is compared right after a failing call, since it tells which argument was at
 * fault.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "result_fixture.h"

namespace orvex {

namespace {

using NBestResultTest = ResultFixture;

// The inner loop makes one add more than the capacity. For capacity 2, adds 0 and 1 hand out a
// record and add 2 hands out null, still without an error. A caller therefore has to test the
// pointer as well as the error before it fills the record in.
TEST_F(NBestResultTest, CapacityBoundsTheHypotheses) {
  for (uint32_t capacity : {0u, 1u, 2u}) {
    NBestResult* r = NewResult(capacity);
    for (uint32_t i = 0; i <= capacity; ++i) {
      // Starts at null for each add; a pointer left over from the add before would make the
      // refused one look granted.
      NBestHypothesis* h = nullptr;
      ASSERT_FALSE(AddHandHypothesis(r, {T("a")}, 0, 0, &h));
      EXPECT_EQ(h == nullptr, i == capacity) << "capacity " << capacity << " add " << i;
    }
    VX_OBJ hr = Handle(r);
    // 7 lies outside the expected counts 0 to 2, so a count that is not written fails the check.
    // The refused add must not be counted either.
    uint32_t n = 7;
    ASSERT_EQ(vx_NBestResultGetNbrHypotheses(hr, &n), VX_OK);
    EXPECT_EQ(n, capacity);
  }
}

// Two adds fill the result, one with three words and one with none, and then the deletes undo them
// one by one.
TEST_F(NBestResultTest, AddHypothesisHandsOutZeroedWords) {
  NBestResult* r = NewResult(2);
  NBestHypothesis* h = nullptr;
  ASSERT_FALSE(r->AddHypothesis(3, &h));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->nbrWords, 3u);
  EXPECT_EQ(h->words[2].orthography, nullptr);
  // Zero is an ordinary id value here. A builder that wants a word without an id has to write
  // kNoIdWord into both halves, as the allocation test at the end does.
  EXPECT_EQ(h->words[2].userIdLow, 0u) << "the no-id marker is the builder's to write";
  // A hypothesis without words is valid and has a null word array, so code that walks the words
  // must be bounded by nbrWords and not touch words[0] first.
  ASSERT_FALSE(r->AddHypothesis(0, &h));
  EXPECT_EQ(h->words, nullptr);
  ASSERT_FALSE(r->DeleteLastHypothesis());
  ASSERT_FALSE(r->DeleteLastHypothesis());
  // Both hypotheses are gone by now. Deleting from an empty result is a state error, not a silent
  // no-op.
  EXPECT_EQ(r->DeleteLastHypothesis().Kind(), static_cast<uint32_t>(VX_ERRKIND_STATE));
  r->DecRefCount();
}

// Only terminals are joined, with one blank between those that have text. For "", a, null, b, ""
// the result is "a b": the skipped words add no blank at either end or in the middle. When nothing
// is left to join the text is null and not an empty string, and the call still succeeds.
TEST_F(NBestResultTest, JoinedOrthographies) {
  struct Case {
    const char* name;
    std::vector<HandWord> words;
    const char* want;
  } cases[] = {
      {"plain", {T("call"), T("john"), T("smith")}, "call john smith"},
      {"tags never count", {Tag("name"), T("john"), Tag("name")}, "john"},
      {"empty and null skipped", {T(""), T("a"), T(nullptr), T("b"), T("")}, "a b"},
      {"nothing to join", {T(""), T(nullptr), Tag("x")}, nullptr},
      {"no words", {}, nullptr},
  };
  for (const Case& c : cases) {
    VX_OBJ h = OneHyp(c.words);
    // Starts non-null, so the cases that want null prove that the call stored it.
    char* text = reinterpret_cast<char*>(1);
    ASSERT_EQ(vx_NBestResultFetchWords(h, 0, &text), VX_OK) << c.name;
    EXPECT_EQ(Text(text), Text(c.want)) << c.name;
    // The caller owns the joined text until it hands it back. Returning null, as the last two
    // cases do, is accepted too.
    EXPECT_EQ(vx_NBestResultReturnWords(h, text), VX_OK);
  }
}

// Both indexes are inclusive and count tags and empty words as well. In this hypothesis of five
// words, 0..4 covers everything and 3..3 holds only the tag, which gives null without an error. A
// last index of 5 and a reversed range are both reported against the last index.
TEST_F(NBestResultTest, WordSequenceRanges) {
  VX_OBJ h = OneHyp({T("a"), T(""), T("b"), Tag("t"), T("c")});
  struct Case {
    uint32_t first, last;
    VX_ERROR kind;
    const char* want;
  } cases[] = {
      {0, 4, VX_OK, "a b c"},
      {1, 2, VX_OK, "b"},  // the empty orthography leaves no doubled blank
      {4, 4, VX_OK, "c"},  // first = last = nbrWords - 1
      {3, 3, VX_OK, nullptr},
      {0, 5, VX_ERRKIND_ARG, nullptr},  // last = nbrWords
      {3, 2, VX_ERRKIND_ARG, nullptr},  // first = last + 1
  };
  for (const Case& c : cases) {
    // The two rejected ranges also expect null below, so the call has to clear this output even
    // when it fails.
    char* text = reinterpret_cast<char*>(1);
    VX_ERROR e = vx_NBestResultFetchOrthographyOfWordSequence(h, 0, c.first, c.last, &text);
    EXPECT_EQ(Kind(e), c.kind) << c.first << ".." << c.last;
    if (e) {
      EXPECT_EQ(LastText(), "idxLastWord");
    }
    EXPECT_EQ(Text(text), Text(c.want)) << c.first << ".." << c.last;
    // Runs after the failed calls too, where the text is null; the return must accept that.
    EXPECT_EQ(vx_NBestResultReturnOrthographyOfWordSequence(h, text), VX_OK);
  }
  char* text = nullptr;
  // The result has one hypothesis, so index 1 is out of range while the word range 0..0 is fine.
  // That leaves the hypothesis index as the only possible cause.
  EXPECT_EQ(Kind(vx_NBestResultFetchOrthographyOfWordSequence(h, 1, 0, 0, &text)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastText(), "idxHypothesis");
  // The operation itself hands out null for a reversed range.
  INBestResult* r = static_cast<NBestResult*>(vxi_HandleObject(h));
  // Called on the object, past the C entry point. Rejecting the range with an error is the entry
  // point's work, so a direct caller sees success and has to test the text for null.
  ASSERT_FALSE(r->FetchOrthographyOfWordSequence(0, 3, 1, &text));
  EXPECT_EQ(text, nullptr);
}

// A marker that matches an open tag in name and id closes it; any other marker opens a new tag.
// Tags are listed in the order they open. In A1 B2 B2 A1 the second B closes B and the last A
// closes A, giving A and B. In A1 A1 A1 A1 the markers pair up as open, close, open, close, giving
// A twice. In A1 A2 A2 A1 the ids differ, so A2 opens inside A1.
TEST_F(NBestResultTest, TagsNestAndClose) {
  struct Case {
    const char* name;
    std::vector<HandWord> words;
    std::vector<std::string> names;
    std::vector<uint32_t> idLows;  // empty: no id array
  } cases[] = {
      {"A,B,B,A nests", {TagId("A", 1), T("x"), TagId("B", 2), T("y"), TagId("B", 2), TagId("A", 1)},
       {"A", "B"}, {1, 2}},
      {"A,A,A,A follows", {TagId("A", 1), TagId("A", 1), TagId("A", 1), TagId("A", 1)}, {"A", "A"}, {1, 1}},
      {"same name, other id opens", {TagId("A", 1), TagId("A", 2), TagId("A", 2), TagId("A", 1)}, {"A", "A"},
       {1, 2}},
      {"without ids", {Tag("A"), T("x"), Tag("A")}, {"A"}, {}},
      {"open tag counts", {Tag("A"), T("x")}, {"A"}, {}},
      {"none", {T("x")}, {}, {}},
  };
  for (const Case& c : cases) {
    VX_OBJ h = OneHyp(c.words);
    const char* const* names = nullptr;
    const VX_USERID* ids = nullptr;
    uint32_t n = 99;
    ASSERT_EQ(vx_NBestResultBorrowTags(h, 0, &names, &ids, &n), VX_OK) << c.name;
    // Has to stop the test on a mismatch, because the loop below indexes the expected names by n.
    ASSERT_EQ(n, c.names.size()) << c.name;
    EXPECT_EQ(names == nullptr, c.names.empty()) << c.name;
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(Text(names[i]), c.names[i]) << c.name;
    // The id array is null as a whole when no tag has an id. The check is fatal because the next
    // loop would otherwise read through a null array.
    ASSERT_EQ(ids == nullptr, c.idLows.empty()) << c.name;
    for (uint32_t i = 0; i < c.idLows.size(); ++i) EXPECT_EQ(ids[i].low, c.idLows[i]) << c.name;
    // A second demand lends the same arrays.
    const char* const* again = nullptr;
    const VX_USERID* againIds = nullptr;
    uint32_t m = 0;
    ASSERT_EQ(vx_NBestResultBorrowTags(h, 0, &again, &againIds, &m), VX_OK);
    // Pointers are compared, not contents: a repeated call must not rebuild the arrays, so what
    // was borrowed first stays usable after it.
    EXPECT_EQ(again, names);
    EXPECT_EQ(againIds, ids);
    EXPECT_EQ(m, n);
  }
}

// Two null names count as equal, so the two markers with id 4 open and close one tag. The name
// array itself is non-null here but its first entry is null, so a reader must test each name and
// not just the array.
TEST_F(NBestResultTest, TagsWithoutNamesHaveNullNames) {
  VX_OBJ h = OneHyp({TagId(nullptr, 4), TagId(nullptr, 4), TagId("B", 5), TagId("B", 5)});
  const char* const* names = nullptr;
  const VX_USERID* ids = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(vx_NBestResultBorrowTags(h, 0, &names, &ids, &n), VX_OK);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(names[0], nullptr);
  EXPECT_STREQ(names[1], "B");
  EXPECT_EQ(ids[0].low, 4u);
}

// Orthographies and ids are filtered separately, so the two lists of one tag can't be paired by
// index. Word 3 has an id but an empty orthography and shows up only among the ids; word 8, d, has
// no id and shows up only among the orthographies. In the null id case the tag opens at word 4,
// and the marker at word 6 carries id 1 and does not close it. The span runs to the end and holds
// c and d, with 13 as its only id.
TEST_F(NBestResultTest, TerminalsInATag) {
  // Terminal ids 10, 11, 12, 13; "" has no orthography but an id.
  VX_OBJ h = OneHyp({TId("a", 10), TagId("N", 1), TId("b", 11), TId("", 12), Tag("N"), TId("c", 13), TagId("N", 1),
                     Tag("O"), T("d")});
  // Passed by address in the first case; a null pointer in the others means a tag without an id,
  // not just any id.
  VX_USERID id1{0, 1};
  struct Case {
    const char* name;
    const char* tag;
    const VX_USERID* id;
    std::vector<std::string> orths;
    std::vector<uint32_t> ids;
  } cases[] = {
      // The tag N with id 1 spans b, "", the inner marker N (no id: not
      // the closing one) and c.
      {"with id", "N", &id1, {"b", "c"}, {11, 12, 13}},
      // A null id selects the tag N without an id: from the marker at 4.
      {"null id", "N", nullptr, {"c", "d"}, {13}},
      {"open runs to the end", "O", nullptr, {"d"}, {}},
      {"absent", "Z", nullptr, {}, {}},
  };
  for (const Case& c : cases) {
    const char* const* orths = nullptr;
    uint32_t n = 99;
    ASSERT_EQ(vx_NBestResultBorrowTerminalOrthographiesInTag(h, 0, c.tag, c.id, &orths, &n), VX_OK) << c.name;
    ASSERT_EQ(n, c.orths.size()) << c.name;
    // An empty list is lent as a null array, not as a pointer to no elements.
    EXPECT_EQ(orths == nullptr, n == 0) << c.name;
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(Text(orths[i]), c.orths[i]) << c.name;
    const VX_USERID* ids = nullptr;
    ASSERT_EQ(vx_NBestResultBorrowTerminalUserIDsInTag(h, 0, c.tag, c.id, &ids, &n), VX_OK) << c.name;
    ASSERT_EQ(n, c.ids.size()) << c.name;
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(ids[i].low, c.ids[i]) << c.name;
  }
  // This address is only compared, not read through. It and the count of 5 show whether the
  // failing call wrote its outputs.
  const VX_USERID* ids = reinterpret_cast<const VX_USERID*>(8);
  uint32_t n = 5;
  // Name and id may each be missing, but one of them has to be given to select a tag.
  EXPECT_EQ(Kind(vx_NBestResultBorrowTerminalUserIDsInTag(h, 0, nullptr, nullptr, &ids, &n)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastText(), "szTag and pTagID can't both be NULL");
  EXPECT_EQ(ids, reinterpret_cast<const VX_USERID*>(8)) << "an argument error comes before the outputs are cleared";
  EXPECT_EQ(n, 5u);
  // The whole hypothesis: every terminal with an orthography, every one with an id.
  const char* const* orths = nullptr;
  // The two fours below count different words: a, b, c and d have text, while a, b, the empty word
  // and c have ids. The terminal count asks for neither, so it is 5, and the four markers are left
  // out of it.
  ASSERT_EQ(vx_NBestResultBorrowTerminalOrthographies(h, 0, &orths, &n), VX_OK);
  EXPECT_EQ(n, 4u);
  ASSERT_EQ(vx_NBestResultBorrowTerminalUserIDs(h, 0, &ids, &n), VX_OK);
  EXPECT_EQ(n, 4u);
  ASSERT_EQ(vx_NBestResultGetNbrTerminals(h, 0, &n), VX_OK);
  EXPECT_EQ(n, 5u);
}

// The range includes the markers, unlike the slot search further down. With markers at 1 and 3 the
// closed case gives 1..3, and a tag left open runs to the last word. An absent tag returns 0 but
// still sets the range to the whole hypothesis, 0..1 for two words. The return value must
// therefore be tested before the range is used.
TEST_F(NBestResultTest, WordRangeOfATag) {
  struct Case {
    const char* name;
    std::vector<HandWord> words;
    uint32_t found, first, last;
  } cases[] = {
      {"no words: reads nothing", {}, 0, 0, 0},
      {"one word", {Tag("A")}, 0, 0, 0},
      {"closed", {T("x"), Tag("A"), T("y"), Tag("A"), T("z")}, 1, 1, 3},
      {"open", {T("x"), Tag("A"), T("y")}, 1, 1, 2},
      {"absent", {T("x"), T("y")}, 0, 0, 1},
  };
  for (const Case& c : cases) {
    VX_OBJ h = OneHyp(c.words);
    NBestHypothesis* hyp = nullptr;
    // GetHypWordsIdxInTag is static and works on the record alone, so the record is fetched from
    // the object behind the handle.
    ASSERT_FALSE(static_cast<NBestResult*>(vxi_HandleObject(h))->FetchHypothesis(0, &hyp));
    // 9 is not among the expected indexes, so these checks also prove that both outputs are
    // written when nothing is found.
    uint32_t first = 9, last = 9;
    EXPECT_EQ(NBestResult::GetHypWordsIdxInTag(hyp, "A", nullptr, &first, &last), c.found) << c.name;
    EXPECT_EQ(first, c.first) << c.name;
    EXPECT_EQ(last, c.last) << c.name;
  }
}

// Both thresholds belong to the outer answers: 5000 itself is accepted and 3000 itself is
// rejected. That leaves 3001 to 4999 for low confidence. Speech is reported throughout, even at
// confidence 0, because it does not depend on the thresholds.
TEST_F(NBestResultTest, InGrammarAtTheThresholds) {
  // Thresholds: accept 5000, reject 3000.
  struct Case {
    uint32_t conf;
    uint32_t want;
  } cases[] = {{5000, VX_INGRAMMAR_YES}, {4999, VX_INGRAMMAR_LOWCONF}, {3001, VX_INGRAMMAR_LOWCONF},
               {3000, VX_INGRAMMAR_NO},  {0, VX_INGRAMMAR_NO},          {10000, VX_INGRAMMAR_YES}};
  for (const Case& c : cases) {
    VX_OBJ h = OneHyp({T("a")}, c.conf);
    uint32_t code = 0;
    ASSERT_EQ(vx_NBestResultIsInGrammar(h, &code), VX_OK);
    EXPECT_EQ(code, c.want) << c.conf;
    ASSERT_EQ(vx_NBestResultIsSpeech(h, &code), VX_OK);
    EXPECT_EQ(code, VX_ISSPEECH_YES);
  }
  // Room for one hypothesis but none added.
  VX_OBJ empty = Handle(NewResult(1));
  uint32_t code = 0;
  ASSERT_EQ(vx_NBestResultIsInGrammar(empty, &code), VX_OK);
  EXPECT_EQ(code, VX_INGRAMMAR_NO);
  // No hypothesis is no speech (one hypothesis, above, is speech).
  ASSERT_EQ(vx_NBestResultIsSpeech(empty, &code), VX_OK);
  EXPECT_EQ(code, VX_ISSPEECH_NO);
  // A time-out outweighs every confidence.
  VX_OBJ h = OneHyp({T("a")}, 9000);
  INBestResult* r = static_cast<NBestResult*>(vxi_HandleObject(h));
  // Confidence 9000 would be accepted, so a time-out answer shows that the time-out is looked at
  // before the confidence.
  ASSERT_FALSE(r->ApplyTimeout(1));
  ASSERT_EQ(vx_NBestResultIsInGrammar(h, &code), VX_OK);
  EXPECT_EQ(code, VX_INGRAMMAR_TIMEOUT);
  ASSERT_EQ(vx_NBestResultIsSpeech(h, &code), VX_OK);
  EXPECT_EQ(code, VX_ISSPEECH_TIMEOUT);
  // A missing threshold is the context's error, returned unchanged.
  source.config.params.erase(VX_CTXPARAM_CONF_REJECT);
  VX_OBJ h2 = OneHyp({T("a")}, 4000);
  // Set to 0 so that the 1 expected below can only have been written by the failing call itself,
  // ahead of its error.
  code = 0;
  EXPECT_EQ(Kind(vx_NBestResultIsInGrammar(h2, &code)), VX_ERRKIND_ARG);
  EXPECT_EQ(code, 1u) << "the preset stays";
}

// The extra event wins only with a score strictly below that of the hypothesis. Against 500, a
// score of 499 turns the result into no speech with type 1, while the tie at 500 keeps speech and
// type 0. Taken as unsigned, -1 is 4294967295 and therefore loses.
TEST_F(NBestResultTest, ExtraEventScoreTie) {
  struct Case {
    int32_t hypScore, extra;
    uint32_t speech, type;
  } cases[] = {{500, 500, VX_ISSPEECH_YES, 0}, {500, 501, VX_ISSPEECH_YES, 0}, {500, 499, VX_ISSPEECH_NO, 1},
               // unsigned comparison: a negative extra score is a huge one
               {500, -1, VX_ISSPEECH_YES, 0}};
  for (const Case& c : cases) {
    VX_OBJ h = OneHyp({T("a")}, 0, c.hypScore);
    INBestResult* r = static_cast<NBestResult*>(vxi_HandleObject(h));
    ASSERT_FALSE(r->ApplyExtraEventScore(c.extra));
    uint32_t speech = 0, type = 9;
    ASSERT_EQ(vx_NBestResultIsSpeech(h, &speech), VX_OK);
    ASSERT_EQ(vx_NBestResultGetType(h, &type), VX_OK);
    EXPECT_EQ(speech, c.speech) << c.extra;
    EXPECT_EQ(type, c.type) << c.extra;
  }
  NBestResult* empty = NewResult(1);
  // With no hypothesis there is no score to compare with, so even 0, the lowest unsigned score,
  // leaves the type at 0.
  EXPECT_FALSE(empty->ApplyExtraEventScore(0));
  uint32_t type = 9;
  EXPECT_FALSE(empty->GetType(&type));
  EXPECT_EQ(type, 0u);
  empty->DecRefCount();
}

// The times come from the first word's begin and the last word's end, here 120 and 610. With no
// words the hypothesis's own times 40 and 90 are used, and with no hypothesis both are 0. None of
// the three is an error.
TEST_F(NBestResultTest, UtteranceTimes) {
  HandWord first = T("a"), last = T("b");
  first.beginMs = 120;
  first.endMs = 300;
  last.beginMs = 300;
  last.endMs = 610;
  VX_OBJ words = OneHyp({first, last});
  NBestResult* bare = NewResult(2);
  NBestHypothesis* h = nullptr;
  ASSERT_FALSE(bare->AddHypothesis(0, &h));
  h->beginMs = 40;
  h->endMs = 90;
  VX_OBJ noWords = Handle(bare);
  VX_OBJ none = Handle(NewResult(2));
  struct Case {
    VX_OBJ h;
    uint32_t b, e;
  } cases[] = {{words, 120, 610}, {noWords, 40, 90}, {none, 0, 0}};
  for (const Case& c : cases) {
    // Starts at 1 because the result without a hypothesis expects zeros, which would pass
    // unnoticed from a zero start.
    uint32_t b = 1, e = 1;
    ASSERT_EQ(vx_ResultGetUtteranceBeginEndTime(c.h, &b, &e), VX_OK);
    EXPECT_EQ(b, c.b);
    EXPECT_EQ(e, c.e);
  }
}

// The arrays have one entry per hypothesis, at the same index. They are asked for before the first
// add, after it and after the second one, to show that an array built earlier does not hide a
// later hypothesis.
TEST_F(NBestResultTest, ScoreArraysFollowTheHypotheses) {
  NBestResult* r = NewResult(3);
  VX_OBJ h = Handle(r);
  const uint32_t* levels = reinterpret_cast<const uint32_t*>(4);
  uint32_t n = 9;
  // No hypotheses gives a null array and a count of 0 with success, so the count has to bound any
  // read.
  ASSERT_EQ(vx_NBestResultBorrowConfLevels(h, &levels, &n), VX_OK);
  EXPECT_EQ(levels, nullptr);
  EXPECT_EQ(n, 0u);
  ASSERT_FALSE(AddHandHypothesis(r, {T("a")}, 7000, 100));
  ASSERT_EQ(vx_NBestResultBorrowConfLevels(h, &levels, &n), VX_OK);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(levels[0], 7000u);
  ASSERT_FALSE(AddHandHypothesis(r, {T("b")}, 6000, 200));
  const uint32_t* scores = nullptr;
  const uint32_t* lm = nullptr;
  // Borrowed again before it is read: an array obtained before an add describes the result as it
  // was then and should not be used after it.
  ASSERT_EQ(vx_NBestResultBorrowConfLevels(h, &levels, &n), VX_OK);
  ASSERT_EQ(n, 2u) << "rebuilt after the add";
  EXPECT_EQ(levels[1], 6000u);
  ASSERT_EQ(vx_NBestResultBorrowScores(h, &scores, &n), VX_OK);
  EXPECT_EQ(scores[1], 200u);
  ASSERT_EQ(vx_NBestResultBorrowLmScores(h, &lm, &n), VX_OK);
  EXPECT_EQ(lm[1], 100u);
}

// Each case makes one call with a single wrong argument and expects the error text to be that
// argument's name. The name belongs to the call, not to its meaning: a bad hypothesis index is
// reported as n, hypoIdx or idxHypothesis depending on the entry point. After the table come the
// rules on what happens to the outputs when a call fails.
TEST_F(NBestResultTest, ArgumentNamesAndPresetOutputs) {
  // Room for two but only one is added. Index 1, used by the index cases, is thus inside the
  // capacity but past the count, and a check against the capacity would let it through.
  NBestResult* r = NewResult(2);
  ASSERT_FALSE(AddHandHypothesis(r, {T("a"), Tag("s"), T("b"), Tag("s")}));
  VX_OBJ h = Handle(r);
  uint32_t u = 0;
  const uint32_t* arr = nullptr;
  const char* text = nullptr;
  char* owned = nullptr;
  const char* const* texts = nullptr;
  const VX_USERID* ids = nullptr;
  VX_NBESTHYPOTHESIS* hyp = nullptr;
  VX_USERID id{0, 1};
  struct Case {
    const char* call;
    // The lambdas capture by reference, so they see the values the loop sets just before each run
    // and not those at the time the table was built.
    std::function<VX_ERROR()> run;
    const char* name;
  } cases[] = {
      {"count", [&] { return vx_NBestResultGetNbrHypotheses(h, nullptr); }, "pNbrHypotheses"},
      {"fetch", [&] { return vx_NBestResultFetchHypothesis(h, 0, nullptr); }, "ppHypotheses"},
      {"fetch index", [&] { return vx_NBestResultFetchHypothesis(h, 1, &hyp); }, "n"},
      {"return", [&] { return vx_NBestResultReturnHypothesis(h, nullptr); }, "pHypothesis"},
      {"words", [&] { return vx_NBestResultFetchWords(h, 0, nullptr); }, "pszWords"},
      {"words index", [&] { return vx_NBestResultFetchWords(h, 1, &owned); }, "n"},
      {"sequence", [&] { return vx_NBestResultFetchOrthographyOfWordSequence(h, 0, 0, 0, nullptr); },
       "pszOrthography"},
      {"type", [&] { return vx_NBestResultGetType(h, nullptr); }, "pResultType"},
      {"speech", [&] { return vx_NBestResultIsSpeech(h, nullptr); }, "pIsSpeech"},
      {"grammar", [&] { return vx_NBestResultIsInGrammar(h, nullptr); }, "pIsInGrammar"},
      {"conf array", [&] { return vx_NBestResultBorrowConfLevels(h, nullptr, &u); }, "ppConfLevels"},
      {"conf count", [&] { return vx_NBestResultBorrowConfLevels(h, &arr, nullptr); }, "pNbrConfLevels"},
      {"scores", [&] { return vx_NBestResultBorrowScores(h, nullptr, &u); }, "ppScores"},
      {"scores count", [&] { return vx_NBestResultBorrowScores(h, &arr, nullptr); }, "pNbrScores"},
      {"lm", [&] { return vx_NBestResultBorrowLmScores(h, nullptr, &u); }, "ppLmScores"},
      {"lm count", [&] { return vx_NBestResultBorrowLmScores(h, &arr, nullptr); }, "pNbrLmScores"},
      {"terminals", [&] { return vx_NBestResultGetNbrTerminals(h, 0, nullptr); }, "pNbrTerminals"},
      {"terminals index", [&] { return vx_NBestResultGetNbrTerminals(h, 1, &u); }, "hypoIdx"},
      {"rule", [&] { return vx_NBestResultBorrowStartRule(h, 0, nullptr); }, "pszStartRule"},
      {"rule index", [&] { return vx_NBestResultBorrowStartRule(h, 1, &text); }, "hypoIdx"},
      {"orths", [&] { return vx_NBestResultBorrowTerminalOrthographies(h, 0, nullptr, &u); },
       "paszTerminalOrthographies"},
      {"orths count", [&] { return vx_NBestResultBorrowTerminalOrthographies(h, 0, &texts, nullptr); },
       "pNbrTerminalOrthographies"},
      {"orths index", [&] { return vx_NBestResultBorrowTerminalOrthographies(h, 1, &texts, &u); }, "hypoIdx"},
      {"ids", [&] { return vx_NBestResultBorrowTerminalUserIDs(h, 0, nullptr, &u); }, "ppUserIDs"},
      {"ids count", [&] { return vx_NBestResultBorrowTerminalUserIDs(h, 0, &ids, nullptr); }, "pNbrUserIDs"},
      {"ids index", [&] { return vx_NBestResultBorrowTerminalUserIDs(h, 1, &ids, &u); }, "hypoIdx"},
      {"tags names", [&] { return vx_NBestResultBorrowTags(h, 0, nullptr, &ids, &u); }, "paszTagNames"},
      {"tags ids", [&] { return vx_NBestResultBorrowTags(h, 0, &texts, nullptr, &u); }, "ppTagIDs"},
      {"tags count", [&] { return vx_NBestResultBorrowTags(h, 0, &texts, &ids, nullptr); }, "pNbrTags"},
      {"tags index", [&] { return vx_NBestResultBorrowTags(h, 1, &texts, &ids, &u); }, "hypoIdx"},
      {"in tag", [&] { return vx_NBestResultBorrowTerminalOrthographiesInTag(h, 0, "s", &id, nullptr, &u); },
       "paszTerminalOrthographies"},
      {"in tag index", [&] { return vx_NBestResultBorrowTerminalOrthographiesInTag(h, 1, "s", &id, &texts, &u); },
       "hypoIdx"},
      {"ids in tag", [&] { return vx_NBestResultBorrowTerminalUserIDsInTag(h, 0, "s", &id, &ids, nullptr); },
       "pNbrUserIDs"},
      {"slot name", [&] { return vx_NBestResultGetWordSequenceOfSlot(h, 0, nullptr, &u, &u, &u); }, "szSlotName"},
      {"slot found", [&] { return vx_NBestResultGetWordSequenceOfSlot(h, 0, "s", nullptr, &u, &u); },
       "pIsSlotFoundOnce"},
      {"slot first", [&] { return vx_NBestResultGetWordSequenceOfSlot(h, 0, "s", &u, nullptr, &u); },
       "pIdxFirstWord"},
      {"slot last", [&] { return vx_NBestResultGetWordSequenceOfSlot(h, 0, "s", &u, &u, nullptr); },
       "pIdxLastWord"},
      {"result begin", [&] { return vx_ResultGetUtteranceBeginEndTime(h, nullptr, &u); }, "pBeginTimeMs"},
      {"result end", [&] { return vx_ResultGetUtteranceBeginEndTime(h, &u, nullptr); }, "pEndTimeMs"},
      {"result source", [&] { return vx_ResultBorrowSource(h, nullptr); }, "phCtx"},
  };
  for (const Case& c : cases) {
    // Cases share these variables as outputs, so they are put back before each run; otherwise a
    // case would start from what the one before it wrote.
    u = 77;
    arr = reinterpret_cast<const uint32_t*>(4);
    texts = reinterpret_cast<const char* const*>(4);
    ids = reinterpret_cast<const VX_USERID*>(4);
    text = "x";
    EXPECT_EQ(Kind(c.run()), VX_ERRKIND_ARG) << c.call;
    EXPECT_EQ(LastText(), c.name) << c.call;
    // The error is kept on the component as well as returned, so a caller can still find it there
    // later.
    EXPECT_TRUE(vx_ComponentIsInErrorState(hAsr)) << c.call;
  }
  // An index error comes after the outputs were cleared.
  texts = reinterpret_cast<const char* const*>(4);
  ids = reinterpret_cast<const VX_USERID*>(4);
  u = 77;
  // The pointers to the outputs are valid here, so the call gets as far as clearing them and only
  // then finds the bad index. A missing argument, as in TerminalsInATag, is noticed before that.
  EXPECT_EQ(Kind(vx_NBestResultBorrowTags(h, 1, &texts, &ids, &u)), VX_ERRKIND_ARG);
  EXPECT_EQ(texts, nullptr);
  EXPECT_EQ(ids, nullptr);
  EXPECT_EQ(u, 0u);
  // The slot search leaves its outputs alone on an index error.
  u = 77;
  // One variable can serve as all three outputs, since the point is that none of them is written.
  EXPECT_EQ(Kind(vx_NBestResultGetWordSequenceOfSlot(h, 1, "s", &u, &u, &u)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastText(), "idxHypothesis");
  EXPECT_EQ(u, 77u);
  // A handle without the interface fails in the query, the preset stays.
  OrvexObject* plain = nullptr;
  // A live object in a valid handle, but one that is no result. The entry points have to find this
  // out by asking it for the interface.
  ASSERT_FALSE(OOC_NewObject(Mem(), &plain, &Mem()));
  VX_OBJ notResult = Handle(plain, "Plain");
  u = 0;
  EXPECT_EQ(Kind(vx_NBestResultIsInGrammar(notResult, &u)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastText(), "hNBestResult");
  EXPECT_EQ(u, 1u);
  // 9 differs from the preset 0 expected below. The preset depends on the call: the grammar
  // question above leaves 1, the type leaves 0.
  u = 9;
  EXPECT_EQ(Kind(vx_NBestResultGetType(notResult, &u)), VX_ERRKIND_ARG);
  EXPECT_EQ(u, 0u);
  EXPECT_EQ(Kind(vx_ResultGetUtteranceBeginEndTime(notResult, &u, &u)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastText(), "hResult");
}

// The range lies between the markers: with markers at 1 and 4 it is 2..3. An empty slot shows as a
// last index below the first, such as 1 and 0, so an unsigned last minus first would wrap. The
// first output is 1 for exactly one occurrence and 0 for none or several. A slot that occurs twice
// still gives the range of its first occurrence. With no occurrence the first index keeps the
// caller's value, which is what tells the two apart.
TEST_F(NBestResultTest, SlotWordRanges) {
  struct Case {
    const char* name;
    std::vector<HandWord> words;
    uint32_t once, first, last;
  } cases[] = {
      {"closed", {T("a"), Tag("s"), T("b"), T("c"), Tag("s")}, 1, 2, 3},
      {"twice: first occurrence", {Tag("s"), T("b"), Tag("s"), Tag("s"), T("c"), Tag("s")}, 0, 1, 1},
      {"never: first left alone", {T("a"), Tag("t"), Tag("t")}, 0, 99, 0},
      {"open runs to the end", {T("a"), Tag("s"), T("b"), T("c")}, 1, 2, 3},
      {"opening marker last", {T("a"), Tag("s")}, 1, 2, 1},
      // An empty slot at the very start is closed: the last index is below
      // the first and the walk does not run to the end.
      {"empty at the start", {Tag("s"), Tag("s"), T("a"), T("b")}, 1, 1, 0},
      {"terminal of that name is no marker", {T("s"), Tag("s"), T("b"), Tag("s")}, 1, 2, 2},
  };
  for (const Case& c : cases) {
    VX_OBJ h = OneHyp(c.words);
    // 99 is more than a marker for unwritten output: the case where the slot never occurs expects
    // it back unchanged.
    uint32_t once = 7, first = 99, last = 7;
    ASSERT_EQ(vx_NBestResultGetWordSequenceOfSlot(h, 0, "s", &once, &first, &last), VX_OK) << c.name;
    EXPECT_EQ(once, c.once) << c.name;
    EXPECT_EQ(first, c.first) << c.name;
    EXPECT_EQ(last, c.last) << c.name;
  }
}

// ApplyTransform calls Apply for each hypothesis in turn and puts the record it gets back in that
// hypothesis's place. Handing back the same pointer keeps the record.
TEST_F(NBestResultTest, TransformReplacesRecords) {
  // A transform that swaps in a record of its own for the second hypothesis.
  class Swap : public Object, public INBestTransform {
   public:
    Object* CastToObject() override { return this; }
    Error Apply(OOCAllocator& a, NBestHypothesis* hyp, NBestHypothesis** out) override {
      ++calls;
      *out = hyp;
      // Calls count from 1, so this hits the hypothesis at index 1.
      if (calls == 2) {
        NBestHypothesis* made = nullptr;
        // Taken from the allocator that is passed in, because the record belongs to the result
        // afterwards; the test does not free it.
        VX_TRY(a.CallocArray(1, &made));
        made->confidence = 4242;
        // Remembered here since the result no longer holds the old record and the test has to free
        // it.
        replaced = hyp;
        *out = made;
      }
      // With failAt at its default of 0 this never fails, because calls is at least 1 by now.
      return calls == failAt ? err_GenerateErrorInternal() : kOk;
    }
    int calls = 0;
    int failAt = 0;
    NBestHypothesis* replaced = nullptr;
  } swap;
  NBestResult* r = NewResult(3);
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(AddHandHypothesis(r, {T("w")}, 100));
  ASSERT_FALSE(r->ApplyTransform(&swap));
  EXPECT_EQ(swap.calls, 3);
  NBestHypothesis* h = nullptr;
  ASSERT_FALSE(r->FetchHypothesis(1, &h));
  EXPECT_EQ(h->confidence, 4242u);
  // The transform disposes of the record it replaced.
  Mem().Free(const_cast<char*>(swap.replaced->words[0].orthography));
  Mem().Free(swap.replaced->words);
  Mem().Free(swap.replaced);
  Swap failing;
  // Failing on the first call stops before the swap on the second one, so no record is replaced
  // and there is nothing more to free.
  failing.failAt = 1;
  EXPECT_EQ(r->ApplyTransform(&failing).Kind(), static_cast<uint32_t>(VX_ERRKIND_INTERNAL));
  EXPECT_EQ(failing.calls, 1) << "an error stops the walk";
  r->DecRefCount();
}

// The output handle has to be empty on entry. One that already holds something is refused and left
// as it was, so that a handle still in use is not overwritten.
TEST_F(NBestResultTest, BorrowSource) {
  OrvexObject ctxObject(&Mem());
  source.object = &ctxObject;
  VX_OBJ h = OneHyp({T("a")});
  VX_OBJ taken{reinterpret_cast<void*>(8), 3};
  EXPECT_EQ(Kind(vx_ResultBorrowSource(h, &taken)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastText(), "phCtx");
  EXPECT_EQ(taken.pObj, reinterpret_cast<void*>(8));
  VX_OBJ ctx{};
  ASSERT_EQ(vx_ResultBorrowSourceCtx(h, &ctx), VX_OK);
  EXPECT_EQ(ctx.pObj, &ctxObject);
  // The lent handle names the component the result's handle was made for, not just the object.
  EXPECT_EQ(ctx.compId, vxi_HandleComponent(hAsr)->GetInstanceId());
  // A result without a source lends the empty handle.
  class NoSource : public FakeContext {} none;
  VX_OBJ h2 = Handle(NewResult(1, &none));
  // The handle still holds the context borrowed above and would be refused as already filled.
  ctx = VX_OBJ{};
  ASSERT_EQ(vx_ResultBorrowSource(h2, &ctx), VX_OK);
  EXPECT_TRUE(vx_ObjIsNull(ctx));
}

// The confidence thresholds are the source context's: a result without one
// answers a hypothesis with the not-supported error, and still answers the
// cases that need no thresholds.
TEST_F(NBestResultTest, InGrammarWithoutASourceContext) {
  NBestResult* r = nullptr;
  ASSERT_FALSE(NBestResult::Create(Mem(), Mem(), 2, nullptr, &r));
  uint32_t code = 7;
  ASSERT_FALSE(r->IsInGrammar(&code));
  EXPECT_EQ(code, VX_INGRAMMAR_NO);
  ASSERT_FALSE(AddHandHypothesis(r, {T("a")}, 9000, 0));
  EXPECT_EQ(r->IsInGrammar(&code).Kind(), uint32_t(VX_ERRKIND_NOT_SUPPORTED));
  // The hypothesis that just failed now gets an answer, since a time-out is decided without
  // looking at a threshold.
  ASSERT_FALSE(r->ApplyTimeout(1));
  ASSERT_FALSE(r->IsInGrammar(&code));
  EXPECT_EQ(code, VX_INGRAMMAR_TIMEOUT);
  r->DecRefCount();
}

// Each body must leave nothing allocated on success and on failure alike, and must return the
// error it met. The allocator it is given goes into both allocator arguments of Create, so the
// result's memory comes from the one being tested.
TEST_F(NBestResultTest, AllocationFailuresLeakNothing) {
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    NBestResult* r = nullptr;
    VX_TRY(NBestResult::Create(a, a, 4, &source, &r));
    Error e = kOk;
    // An error ends the loop instead of the body, so that the release below still runs.
    for (int i = 0; i < 2 && !e; ++i) {
      NBestHypothesis* h = nullptr;
      e = r->AddHypothesis(3, &h);
      if (!e) e = DupText(a, "abc", &h->words[0].orthography);
    }
    uint32_t n = 0;
    if (!e) e = r->GetNbrHypotheses(&n);
    // A wrong count is turned into an error, because the body reports back only through its return
    // value.
    if (!e && n != 2) e = err_GenerateErrorInternal();
    // Reached whether or not an add or a copy failed; orthographies already attached to the
    // records are freed along with the result.
    r->DecRefCount();
    return e;
  });
  // The lending operations: a failure is returned and nothing is lent.
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    NBestResult* r = nullptr;
    VX_TRY(NBestResult::Create(a, a, 2, &source, &r));
    Error e = kOk;
    NBestHypothesis* h = nullptr;
    e = r->AddHypothesis(4, &h);
    const char* const* texts = nullptr;
    const char* const* names = nullptr;
    const IdPair* ids = nullptr;
    const uint32_t* levels = nullptr;
    char* joined = nullptr;
    uint32_t n = 0;
    if (!e) {
      // Makes word 0 a marker without an id. Words 1 and 3 stay terminals, with ids 3 and 0, and
      // word 2 becomes the marker that closes the tag.
      h->words[0].state = 1;
      h->words[0].userIdHigh = h->words[0].userIdLow = kNoIdWord;
      h->words[1].userIdLow = 3;
      // Copied while the orthography is still null. After the copy of "t" below, both words would
      // own the same string and it would be freed twice.
      h->words[2] = h->words[0];
      e = DupText(a, "t", &h->words[0].orthography);
      if (!e) e = DupText(a, "w", &h->words[1].orthography);
      if (!e) e = DupText(a, "t", &h->words[2].orthography);
      if (!e) e = DupText(a, "v", &h->words[3].orthography);
    }
    if (!e) {
      e = r->BorrowTerminalOrthographies(0, &texts, &n);
    }
    if (!e) e = r->BorrowTerminalUserIDs(0, &ids, &n);
    if (!e) e = r->BorrowTags(0, &names, &ids, &n);
    if (!e) e = r->BorrowConfLevels(&levels, &n);
    if (!e) e = r->FetchWords(0, &joined);
    // The joined text is the only output here that the caller owns. The borrowed arrays belong to
    // the result and go with it.
    if (!e) e = r->ReturnWords(joined);
    r->DecRefCount();
    return e;
  });
}

}  // namespace

}  // namespace orvex
