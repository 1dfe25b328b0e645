/*
 * Tests the public functions that split multi-word terminals by their phonetic transcriptions and
 * that rate how alike two pronunciations are, together with the internal check of terminals before
 * they are added. The API tests share a fixture that opens an ASR component on a test heap and
 * closes it again. A split list comes from a fetch function and has to be handed back through
 * vx_ReturnSplitTermSeq. Bad arguments must produce an error without putting the component into
 * its error state, which the fixture verifies after each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "context/terminal_check.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "support/test_component.h"

namespace orvex {

namespace {

uint32_t Kind(VX_ERROR e) { return vx_ErrorGetKind(e); }

::VX_TRANSCRIPTION Phonetic(const char* text) {
  // The size counts the terminating 0. The text is only pointed to, so it must outlive the
  // transcription; the callers pass string literals.
  return ::VX_TRANSCRIPTION{VX_TRANSTYPE_PHONETIC, text, static_cast<uint32_t>(std::strlen(text) + 1)};
}

std::vector<std::string> Orthographies(const ::VX_TERMINAL* t, uint32_t n) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < n; ++i) out.push_back(t[i].szOrthography);
  return out;
}

// Returning 0 rejects the share it is asked about. The counter behind data shows how often the
// callback ran.
int DropShare(const char*, void* data) {
  ++*static_cast<int*>(data);
  return 0;
}

class PhoneticApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    ASSERT_EQ(vx_ComponentEnableLogging(hAsr, 1), VX_OK);
  }
  void TearDown() override {
    // Has to come before the termination below, while the handle still refers to a live component.
    EXPECT_FALSE(vx_ComponentIsInErrorState(hAsr)) << "these functions leave the error state alone";
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  }

  // Holds the heap and log used by the component. As a member it is destroyed after TearDown has
  // run, so both outlive hAsr.
  BaseComponentFixture fx;
  VX_OBJ hAsr{};
  ::VX_TRANSCRIPTION newYork = Phonetic("n u __ j O r k");
  ::VX_TRANSCRIPTION ab = Phonetic("#x###");
};

TEST_F(PhoneticApiTest, SplitsAndGivesBack) {
  ::VX_TERMINAL in[] = {{"new york", 5, &newYork, 1}, {"a b", 6, &ab, 1}};
  ::VX_TERMINAL* out = nullptr;
  uint32_t n = 0;
  fx.log.Clear();
  ASSERT_EQ(vx_FetchSplitTermSeq(hAsr, in, 2, &out, &n), VX_OK);
  EXPECT_EQ(Orthographies(out, n), (std::vector<std::string>{"new", "york", "a", "b"}));
  // Both parts of a split terminal carry the user id of the terminal they came from; out[1] is
  // "york", from the terminal with id 5.
  EXPECT_EQ(out[1].userId, 5u);
  // The plain call shows up in the log under the name of the Ex function.
  EXPECT_TRUE(fx.log.Contains("vx_FetchSplitTermSeqEx"));
  EXPECT_EQ(vx_ReturnSplitTermSeq(hAsr, out), VX_OK);

  // With the callback, the unsure share of "b" is asked about and dropped;
  // flag 2 then drops the terminal left without transcriptions.
  int asked = 0;
  // Passes only the second input terminal. The list from the previous call was given back first,
  // since out is overwritten here.
  ASSERT_EQ(vx_FetchSplitTermSeq2(hAsr, &in[1], 1, nullptr, 2, DropShare, &asked, &out, &n), VX_OK);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Orthographies(out, n), (std::vector<std::string>{"a"}));
  EXPECT_EQ(vx_ReturnSplitTermSeq(hAsr, out), VX_OK);

  ASSERT_EQ(vx_FetchSplitTermSeqEx(hAsr, &in[1], 1, " ", 1, &out, &n), VX_OK);
  // With flag 1 in place of 2 the second terminal stays in the list, but without transcriptions.
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(out[1].nbrTranscriptions, 0u) << "the built-in decision drops the unsure share";
  EXPECT_EQ(vx_ReturnSplitTermSeq(hAsr, out), VX_OK);
}

TEST_F(PhoneticApiTest, AnUnusableTerminalGivesAnUnsplitCopy) {
  ::VX_TRANSCRIPTION empty{VX_TRANSTYPE_PHONETIC, "", 0};
  ::VX_TERMINAL in[] = {{"new york", 5, &newYork, 1}, {"a b", 6, &empty, 1}};
  ::VX_TERMINAL* out = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(vx_FetchSplitTermSeqEx(hAsr, in, 2, nullptr, 0, &out, &n), VX_OK);
  // One terminal without usable phonetic text keeps the whole list unsplit: "new york" stays in
  // one piece although it could be split on its own.
  EXPECT_EQ(Orthographies(out, n), (std::vector<std::string>{"new york", "a b"}));
  // Compares the pointers, not the text.
  EXPECT_NE(out[0].szOrthography, in[0].szOrthography) << "a copy";
  EXPECT_EQ(vx_ReturnSplitTermSeq(hAsr, out), VX_OK);
}

TEST_F(PhoneticApiTest, ArgumentErrors) {
  ::VX_TERMINAL good{"new york", 0, &newYork, 1};
  ::VX_TERMINAL noOrth{nullptr, 0, &newYork, 1};
  ::VX_TERMINAL* out = reinterpret_cast<::VX_TERMINAL*>(&good);
  // A nonzero start value, so that the clearing of the count can be seen.
  uint32_t n = 9;
  int data = 0;
  struct Case {
    const char* name;
    std::function<VX_ERROR()> call;
    // The calls capture the locals by reference, so each sees the values that out, n and data have
    // when it runs.
    uint32_t kind;
    const char* text;
  } cases[] = {
      {"no count output", [&] { return vx_FetchSplitTermSeq(hAsr, &good, 1, &out, nullptr); }, VX_ERRKIND_ARG,
       "pNbrSplittedTerminals"},
      {"no list output", [&] { return vx_FetchSplitTermSeq(hAsr, &good, 1, nullptr, &n); }, VX_ERRKIND_ARG,
       "ppSplittedTerminals"},
      {"user data without callback",
       [&] { return vx_FetchSplitTermSeq2(hAsr, &good, 1, nullptr, 0, nullptr, &data, &out, &n); },
       VX_ERRKIND_ARG, "userData != NULL not allowed if splitCallbackFn = NULL"},
      {"no terminals", [&] { return vx_FetchSplitTermSeq(hAsr, nullptr, 1, &out, &n); }, VX_ERRKIND_ARG,
       "pTerminals"},
      {"no count", [&] { return vx_FetchSplitTermSeq(hAsr, &good, 0, &out, &n); }, VX_ERRKIND_ARG, "nbrTerminals"},
      {"no orthography", [&] { return vx_FetchSplitTermSeq(hAsr, &noOrth, 1, &out, &n); }, VX_ERRKIND_ARG,
       "pTerminals[i].szOrthography"},
      {"bad split characters", [&] { return vx_FetchSplitTermSeqEx(hAsr, &good, 1, "\xFF", 0, &out, &n); },
       VX_ERRKIND_CHARACTER, nullptr},
      {"give back nothing", [&] { return vx_ReturnSplitTermSeq(hAsr, nullptr); }, VX_ERRKIND_ARG,
       "pSplittedTerminals"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have cleared the count, so it is set again for each one.
    n = 9;
    EXPECT_EQ(Kind(c.call()), c.kind);
    // A null text means that the case checks the error kind alone.
    if (c.text != nullptr) {
      EXPECT_STREQ(err_LastInfo().text, c.text);
    }
    // These two calls are not given n, one passing null in its place and the other having no such
    // parameter, so n is still 9 after them. The cases are picked out by name; a renamed case
    // needs the same change here.
    if (std::strcmp(c.name, "no count output") != 0 && std::strcmp(c.name, "give back nothing") != 0) {
      EXPECT_EQ(n, 0u) << "the count is cleared first";
    }
  }
}

}  // namespace

TEST_F(PhoneticApiTest, Confusability) {
  struct Case {
    // Each side is a list of alternative pronunciations, and the result is that of the best
    // matching pair.
    std::vector<const char*> a, b;
    uint32_t confusion;
  } cases[] = {
      {{"p a"}, {"b a"}, 75},                // one voicing difference
      {{"h E l o"}, {"h E l o"}, 100},       // identical
      {{"a"}, {"a:"}, 100},                  // length alone
      {{"' a"}, {"a"}, 98},                  // stress alone costs 2
      {{"p a", "t O"}, {"d o"}, 50},         // the best pair: t/d and O/o cost 50 each
      {{"(p|b) a"}, {"b a"}, 100},           // the best alternative
  };
  for (const Case& c : cases) {
    std::vector<::VX_TRANSCRIPTION> a, b;
    for (const char* t : c.a) a.push_back(Phonetic(t));
    for (const char* t : c.b) b.push_back(Phonetic(t));
    // Start values that no case expects, so an output left unwritten makes the test fail.
    uint32_t confusion = 7;
    VX_CONFUSABILITY_STATUS status{9, 9, 9};
    ASSERT_EQ(vx_CalcPhoneticConfusability(hAsr, a.data(), static_cast<uint32_t>(a.size()), b.data(),
                                           static_cast<uint32_t>(b.size()), &confusion, &status),
              VX_OK)
        << c.a[0];
    EXPECT_EQ(confusion, c.confusion) << c.a[0] << " / " << c.b[0];
    EXPECT_EQ(status.computed, 1u);
    // All bits set means that no entry of another type was found in the list; any other value is
    // an index into it.
    EXPECT_EQ(status.firstNonPhoneticA, 0xFFFFFFFFu);
    EXPECT_EQ(status.firstNonPhoneticB, 0xFFFFFFFFu);
  }
}

TEST_F(PhoneticApiTest, ConfusabilityStatusAndArgumentErrors) {
  ::VX_TRANSCRIPTION a[] = {Phonetic("p a")};
  ::VX_TRANSCRIPTION b[] = {Phonetic("b a"), ::VX_TRANSCRIPTION{2, "x", 2}};
  uint32_t confusion = 7;
  VX_CONFUSABILITY_STATUS status{9, 9, 9};
  // A transcription of another type: success without a comparison.
  ASSERT_EQ(vx_CalcPhoneticConfusability(hAsr, a, 1, b, 2, &confusion, &status), VX_OK);
  // The call returns VX_OK here as well, so a caller must look at computed before using the
  // confusion value, which keeps its old content.
  EXPECT_EQ(status.computed, 0u);
  EXPECT_EQ(status.firstNonPhoneticA, 0xFFFFFFFFu);
  // The index of the type 2 entry in b; the phonetic entry before it does not lead to a partial
  // comparison.
  EXPECT_EQ(status.firstNonPhoneticB, 1u);
  EXPECT_EQ(confusion, 7u);
  ::VX_TRANSCRIPTION noText[] = {::VX_TRANSCRIPTION{VX_TRANSTYPE_PHONETIC, nullptr, 0}};
  struct Case {
    const char* name;
    std::function<VX_ERROR()> call;
    const char* text;
  } cases[] = {
      {"no status", [&] { return vx_CalcPhoneticConfusability(hAsr, a, 1, b, 1, &confusion, nullptr); }, "pStatus"},
      {"no output", [&] { return vx_CalcPhoneticConfusability(hAsr, a, 1, b, 1, nullptr, &status); },
       "pConfusionIndex"},
      {"no list A", [&] { return vx_CalcPhoneticConfusability(hAsr, nullptr, 1, b, 1, &confusion, &status); },
       "pATranscriptions"},
      {"no list B", [&] { return vx_CalcPhoneticConfusability(hAsr, a, 1, nullptr, 1, &confusion, &status); },
       "pBTranscriptions"},
      {"empty list A", [&] { return vx_CalcPhoneticConfusability(hAsr, a, 0, b, 1, &confusion, &status); },
       "pATranscriptions"},
      {"empty list B", [&] { return vx_CalcPhoneticConfusability(hAsr, a, 1, b, 0, &confusion, &status); },
       "pBTranscriptions"},
      {"no text", [&] { return vx_CalcPhoneticConfusability(hAsr, a, 1, noText, 1, &confusion, &status); },
       "pBTranscriptions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case, since the empty-list cases change it to 0.
    confusion = 7;
    EXPECT_EQ(Kind(c.call()), static_cast<uint32_t>(VX_ERRKIND_ARG));
    EXPECT_STREQ(err_LastInfo().text, c.text);
    EXPECT_FALSE(vx_ComponentIsInErrorState(hAsr));
    // For an empty list the call fails but still sets the confusion to 0. The check is tied to the
    // prefix of the case name, so renaming such a case would silently turn it off.
    if (std::strncmp(c.name, "empty", 5) == 0) {
      EXPECT_EQ(confusion, 0u);
    }
  }
  // A text without any phonetic symbol is an empty pronunciation: nothing
  // to compare, confusion 0.
  ::VX_TRANSCRIPTION none[] = {Phonetic("")};
  ASSERT_EQ(vx_CalcPhoneticConfusability(hAsr, a, 1, none, 1, &confusion, &status), VX_OK);
  EXPECT_EQ(confusion, 0u);
  // Sets this 0 apart from the case above: here the comparison took place and its result is 0.
  EXPECT_EQ(status.computed, 1u);
}

TEST(TerminalCheckTest, StatusNamesTheFirstUnusableTerminal) {
  // Both bytes lie within the stated size of 2, so the text is accepted without looking for a
  // terminator behind them.
  const char unterminated[2] = {'a', 'b'};  // type-4 text whose size ends before any NUL
  const VX_TRANSCRIPTION good{VX_TRANSTYPE_PHONETIC, "x", 2};
  const VX_TRANSCRIPTION noData[] = {good, {VX_TRANSTYPE_PHONETIC, nullptr, 2}};
  // The third text is malformed, as the lead byte C3 must be followed by a continuation byte and
  // "(" is none. The two good entries before it make the expected index 2.
  const VX_TRANSCRIPTION badText[] = {good, good, {4, "\xC3(", 3}};
  const VX_TRANSCRIPTION shortText[] = {{4, unterminated, 2}};
  const VX_TRANSCRIPTION goodText[] = {{4, "\xC3\xA4", 3}};
  struct Case {
    const char* name;
    VX_TERMINAL second;
    // In order: accepted, the index of the terminal, the index of the transcription. Where a
    // terminal has no transcription array, there is no entry to name and the last one stays
    // kTermStatusNone.
    TerminalStatus want;
  } cases[] = {
      {"usable", {"b", 0, goodText, 1}, {1, kTermStatusNone, kTermStatusNone}},
      {"no transcriptions", {"b", 0, nullptr, 0}, {0, 1, kTermStatusNone}},
      {"count without array", {"b", 0, nullptr, 1}, {0, 1, kTermStatusNone}},
      {"transcription without data", {"b", 0, noData, 2}, {0, 1, 1}},
      {"bad text", {"b", 0, badText, 3}, {0, 1, 2}},
      {"text read only within its size", {"b", 0, shortText, 1}, {1, kTermStatusNone, kTermStatusNone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first terminal is usable in every case, so a rejection must name index 1; a check that
    // stopped at the first terminal would not pass.
    const VX_TERMINAL terms[] = {{"a", 0, &good, 1}, c.second};
    TerminalStatus st{};
    // An unusable terminal is not an error of the call. The verdict is in the status, and the
    // returned error has to be empty in all these cases.
    ASSERT_FALSE(vxi_CheckBnfTerminalsForAdding(terms, 2, false, &st));
    EXPECT_EQ(st.accepted, c.want.accepted);
    EXPECT_EQ(st.terminal, c.want.terminal);
    EXPECT_EQ(st.transcription, c.want.transcription);
  }
  const VX_TERMINAL noOrth{nullptr, 0, &good, 1};
  TerminalStatus st{};
  EXPECT_FALSE(vxi_CheckBnfTerminalsForAdding(&noOrth, 1, true, &st)) << "orthographies may be optional";
  // With the flag off, the missing orthography is an argument error and not a status: the same
  // terminal passes or fails depending on the third parameter.
  EXPECT_EQ(vxi_CheckBnfTerminalsForAdding(&noOrth, 1, false, &st).Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
}

}  // namespace orvex
