// Phonetic alternatives through their public functions: unit-cost edit
// distance (checked against python3-levenshtein), ties, alternatives,
// qualified names and the errors.
#include <random>
#include <string>
#include <vector>

#include "result/phonetic_search.h"
#include "result_fixture.h"
#include "support/py_oracle.h"
#include "support/stub_acmod.h"
// The public transcription record, after the engine's own headers.
#include "orvex/vx_acmod.h"

namespace orvex {
namespace {

// Converts a candidate text into one unit sequence per "|"-separated part,
// one unit per character (its code).
class LetterAcMod : public StubAcMod {
 public:
  // Reads data as zero-terminated text and ignores the byte count beside it. "zz|abc" becomes two
  // records of 4 and 6 bytes; a text without "|" gives one record. The caller keeps the array
  // until it passes it to ReturnSpeechUnits.
  Error FetchSpeechUnits(const VX_TRANSCRIPTION* t, VX_TRANSCRIPTION** out, uint32_t* count) override {
    std::string text(static_cast<const char*>(t->data));
    std::vector<std::string> parts(1);
    for (char c : text) {
      if (c == '|') {
        parts.emplace_back();
      } else {
        parts.back() += c;
      }
    }
    auto* arr = new VX_TRANSCRIPTION[parts.size()];
    for (size_t i = 0; i < parts.size(); ++i) {
      auto* units = new uint16_t[parts[i].size() + 1];
      for (size_t k = 0; k < parts[i].size(); ++k) units[k] = static_cast<uint8_t>(parts[i][k]);
      arr[i] = VX_TRANSCRIPTION{2, units, static_cast<uint32_t>(parts[i].size() * 2)};
    }
    *out = arr;
    *count = static_cast<uint32_t>(parts.size());
    sizes.push_back(parts.size());
    ++fetched;
    return kOk;
  }
  // The caller hands back only the pointer, so the number of records comes from sizes, oldest
  // entry first. Arrays must therefore come back in the order they were fetched; out of turn, the
  // loop would free too few or too many unit arrays.
  Error ReturnSpeechUnits(VX_TRANSCRIPTION* units) override {
    for (size_t i = 0; i < sizes.front(); ++i) delete[] static_cast<const uint16_t*>(units[i].data);
    sizes.erase(sizes.begin());
    delete[] units;
    ++returned;
    return kOk;
  }
  std::vector<size_t> sizes;
  // Compared with returned at the end of a test: equal counts show that fetched arrays were handed
  // back, on error paths too.
  int fetched = 0;
  int returned = 0;
};

::VX_TRANSCRIPTION Cand(const char* text) {
  // The length counts the terminating zero, so "ab" has length 3. The record only points at text,
  // which must outlive it.
  return ::VX_TRANSCRIPTION{VX_TRANSTYPE_PHONETIC, text, static_cast<uint32_t>(std::strlen(text) + 1)};
}

// Adds an AcMod that turns letters into units and a result whose words carry such units, so that
// distances can be counted by hand.
class PhoneticSearchTest : public ResultFixture {
 protected:
  void SetUp() override {
    ResultFixture::SetUp();
    source.acmod = &acmod;
  }
  // One hypothesis: terminals with the units of their texts, a tag around
  // the second and third.
  VX_OBJ Make(const std::vector<std::string>& units) {
    NBestResult* r = NewResult(1);
    std::vector<HandWord> words = {T("w0"), Tag("t"), T("w1"), T("w2"), Tag("t")};
    NBestHypothesis* h = nullptr;
    EXPECT_FALSE(AddHandHypothesis(r, words, 0, 0, &h));
    // Positions of the terminals in words; 1 and 4 are the markers. So units[1] goes to word 2.
    const uint32_t at[] = {0, 2, 3};
    for (size_t i = 0; i < units.size() && i < 3; ++i) {
      // An empty text leaves the word without units, which Errors needs for its "no units" case.
      if (units[i].empty()) continue;
      uint16_t* u = nullptr;
      EXPECT_FALSE(r->Allocator().MallocArray(units[i].size(), &u));
      for (size_t k = 0; k < units[i].size(); ++k) u[k] = static_cast<uint8_t>(units[i][k]);
      h->words[at[i]].speechUnitIds = u;
      h->words[at[i]].nbrUnits = static_cast<uint32_t>(units[i].size());
    }
    return Handle(r);
  }
  LetterAcMod acmod;
};

// Sixty pairs from a fixed seed, so each run sees the same ones. Lengths of 0 to 6 bring in empty
// sequences, and an alphabet of four makes partial matches frequent. The distances are collected
// first because the Python script takes all pairs in one call.
TEST_F(PhoneticSearchTest, EditDistanceMatchesLevenshtein) {
  std::mt19937 rng(12);
  NBestResult* r = NewResult(1);
  Handle(r);
  PhoneticResultSearch search(&Mem(), r);
  std::vector<std::vector<double>> pairs;
  std::vector<uint32_t> ours;
  for (int i = 0; i < 60; ++i) {
    std::vector<uint16_t> a(rng() % 7), b(rng() % 7);
    for (auto& v : a) v = static_cast<uint16_t>(97 + rng() % 4);
    for (auto& v : b) v = static_cast<uint16_t>(97 + rng() % 4);
    // No distance here can exceed 6, so a 99 left in place shows a call that wrote nothing.
    uint32_t d = 99;
    ASSERT_FALSE(search.CalcEditDistanceOfSUSeqs(a.data(), static_cast<uint32_t>(a.size()), b.data(),
                                                 static_cast<uint32_t>(b.size()), &d));
    ours.push_back(d);
    pairs.emplace_back(a.begin(), a.end());
    pairs.emplace_back(b.begin(), b.end());
  }
  const std::vector<double> want = PyOracle(
      "import Levenshtein\n"
      "s = lambda x: ''.join(chr(int(v)) for v in x)\n"
      "for i in range(0, len(X), 2): print(Levenshtein.distance(s(X[i]), s(X[i + 1])))\n",
      pairs);
  ASSERT_EQ(want.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], static_cast<uint32_t>(want[i])) << i;
}

TEST_F(PhoneticSearchTest, BestCandidateTiesAndAlternatives) {
  VX_OBJ h = Make({"abc", "xy", "z"});
  // The recognized units are "abc". "abd" and "abe" are both one substitution away, so index 0
  // wins. "qqq" costs 3, while "zz|abc" costs the smaller of 3 and 0. In the last row "ab" costs 1
  // and the first of the two exact matches wins.
  struct Case {
    std::vector<const char*> candidates;
    uint32_t index;
  } cases[] = {
      {{"abd", "abe"}, 0},        // a tie keeps the first
      {{"qqq", "zz|abc"}, 1},     // judged by the closest alternative
      {{"ab", "abc", "abc"}, 1},  // identical: distance 0
  };
  for (const Case& c : cases) {
    std::vector<::VX_TRANSCRIPTION> t;
    for (const char* s : c.candidates) t.push_back(Cand(s));
    uint32_t index = 9, conf = 9;
    ASSERT_EQ(vx_NBestResultFindPhoneticAlternativeOfWord(h, 0, 0, t.data(), static_cast<uint32_t>(t.size()), &index,
                                                          &conf),
              VX_OK);
    EXPECT_EQ(index, c.index) << c.candidates[0];
    // The winning distances are 1, 0 and 0, yet conf is the same, so in these rows it does not
    // grade the match.
    EXPECT_EQ(conf, 5000u);
  }
  EXPECT_EQ(acmod.fetched, acmod.returned);
  // A range gathers its words' units (markers add none): "xy" + "z".
  ::VX_TRANSCRIPTION range[] = {Cand("xy"), Cand("xyz")};
  uint32_t index = 9, conf = 9;
  // Words 1 to 4, both ends included, are marker, "xy", "z", marker. Against "xyz" the first
  // candidate costs 1 and the second 0.
  ASSERT_EQ(vx_NBestResultFindPhoneticAlternativeOfWordSequence(h, 0, 1, 4, range, 2, &index, &conf), VX_OK);
  EXPECT_EQ(index, 1u);
  ASSERT_EQ(vx_NBestResultFindPhoneticAlternativeOfTerminalsInTag(h, 0, "t", nullptr, range, 2, &index, &conf), VX_OK);
  EXPECT_EQ(index, 1u);
  // By qualified name: the first terminal inside the tag ("xy").
  VX_JSONQNAME_SEGMENT name[] = {{"_hypotheses", 0}, {nullptr, 0}, {"_items", 0}, {nullptr, 1},
                                 {"_items", 0},      {nullptr, 0}};
  uint32_t found = 9;
  ASSERT_EQ(vx_NBestResultFindPhoneticAlternative(h, name, 6, range, 2, &found, &index, &conf), VX_OK);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(index, 0u);
  // A name that leads to no terminal (the tag itself).
  index = conf = 9;
  // Four segments stop at the tag. The call still succeeds, and index and conf, set to 9 just
  // before, must be overwritten with 0.
  ASSERT_EQ(vx_NBestResultFindPhoneticAlternative(h, name, 4, range, 2, &found, &index, &conf), VX_OK);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(conf, 0u);
}

TEST_F(PhoneticSearchTest, Errors) {
  VX_OBJ h = Make({"abc", "", "z"});
  ::VX_TRANSCRIPTION one[] = {Cand("ab")};
  ::VX_TRANSCRIPTION empty[] = {::VX_TRANSCRIPTION{VX_TRANSTYPE_PHONETIC, "ab", 0}};
  uint32_t index = 0, conf = 0, found = 0;
  VX_JSONQNAME_SEGMENT name[] = {{"_hypotheses", 0}, {nullptr, 0}, {"_items", 0}, {nullptr, 0}};
  VX_JSONQNAME_SEGMENT notTerminal[] = {{"_hypotheses", 0}, {nullptr, 0}, {"_items", 0}, {"_x", 0}};
  // The calls run while the table is being filled, top to bottom; the loop below only looks at the
  // errors they returned. With one hypothesis and five words, 1 and 5 are the first invalid
  // indexes. "last word" gives a range that ends before it begins.
  struct Case {
    const char* what;
    VX_ERROR e;
    uint32_t kind;
    const char* text;
  } cases[] = {
      {"no candidates", vx_NBestResultFindPhoneticAlternativeOfWord(h, 0, 0, nullptr, 1, &index, &conf),
       VX_ERRKIND_ARG, "pTranscriptions"},
      {"zero candidates", vx_NBestResultFindPhoneticAlternativeOfWord(h, 0, 0, one, 0, &index, &conf), VX_ERRKIND_ARG,
       "nbrTranscriptions"},
      {"hypothesis", vx_NBestResultFindPhoneticAlternativeOfWord(h, 1, 0, one, 1, &index, &conf), VX_ERRKIND_ARG,
       "idxHypothesis"},
      {"word", vx_NBestResultFindPhoneticAlternativeOfWord(h, 0, 5, one, 1, &index, &conf), VX_ERRKIND_ARG,
       "idxWord"},
      {"no units", vx_NBestResultFindPhoneticAlternativeOfWord(h, 0, 2, one, 1, &index, &conf),
       VX_ERRKIND_INCONSISTENT, "No recognized phonetic was found."},
      {"empty candidate", vx_NBestResultFindPhoneticAlternativeOfWord(h, 0, 0, empty, 1, &index, &conf),
       VX_ERRKIND_INCONSISTENT, "Candidate transcription contains empty phonetic string!"},
      {"last word", vx_NBestResultFindPhoneticAlternativeOfWordSequence(h, 0, 3, 2, one, 1, &index, &conf),
       VX_ERRKIND_ARG, "idxLastWord"},
      {"tag names", vx_NBestResultFindPhoneticAlternativeOfTerminalsInTag(h, 0, nullptr, nullptr, one, 1, &index, &conf),
       VX_ERRKIND_ARG, "szTag and pTagID can't both be NULL"},
      {"no tag", vx_NBestResultFindPhoneticAlternativeOfTerminalsInTag(h, 0, "u", nullptr, one, 1, &index, &conf),
       VX_ERRKIND_ARG, "szTag,pTagID"},
      {"three segments", vx_NBestResultFindPhoneticAlternative(h, name, 3, one, 1, &found, &index, &conf),
       VX_ERRKIND_ARG, "nbrTerminalQNameSegs"},
      {"not a terminal name", vx_NBestResultFindPhoneticAlternative(h, notTerminal, 4, one, 1, &found, &index, &conf),
       VX_ERRKIND_ARG, "pTerminalQName"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Kind(c.e), c.kind);
  }
  EXPECT_EQ(acmod.fetched, acmod.returned);
}

}  // namespace
}  // namespace orvex
