#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "result/spelled_letters_result.h"
#include "result_fixture.h"

namespace orvex {

namespace {

class SpelledLettersTest : public ResultFixture {
 protected:
  SpelledLettersResult* NewLetters(uint32_t segments, uint32_t conf = 0, uint32_t score = 0) {
    SpelledLettersResult* r = nullptr;
    EXPECT_FALSE(SpelledLettersResult::Create(Mem(), Mem(), segments, conf, score, &source, &r));
    return r;
  }
  // Texts and normalised scores of a segment, as "A:3 B:5".
  static std::string Letters(const SpelledLettersSegment& s) {
    std::string out;
    for (uint32_t i = 0; i < s.nbrLetters; ++i) {
      if (i != 0) out += " ";
      out += std::string(s.letters[i].letter) + ":" + std::to_string(s.letters[i].normalizedScore);
    }
    return out;
  }
  static SpelledLettersLetter L(const char* text, uint32_t norm, uint32_t score = 0, int32_t id = -1) {
    return SpelledLettersLetter{id, text, norm, score};
  }
  static Error Add(SpelledLettersResult* r, uint32_t seg, std::vector<SpelledLettersLetter> letters, uint32_t b,
                   uint32_t e) {
    return r->AddLettersToSegment(seg, letters.data(), static_cast<uint32_t>(letters.size()), b, e);
  }
};

TEST_F(SpelledLettersTest, LetterOrder) {
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"a", "b", -1}, {"b", "a", 1},  {"a", "a", 0},  {"ab", "a", -1},  // the longer text first
      {"a", "ab", 1}, {"", "z", 1},   {"", "", 0},    {"\xC3\x84", "z", 1},  // bytes are unsigned
  };
  for (const Case& c : cases) {
    int got = SpelledLettersResult::CompareLetters(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST_F(SpelledLettersTest, MergeKeepsOneRecordPerLetter) {
  SpelledLettersResult* r = NewLetters(2);
  std::vector<SpelledLettersLetter> first = {L("B", 20, 200), L("A", 30, 300)};
  ASSERT_FALSE(r->AddLettersToSegment(0, first.data(), 2, 500, 900));
  EXPECT_STREQ(first[0].letter, "A") << "the caller's records are sorted in place";
  SpelledLettersSegment* segs = nullptr;
  uint32_t n = 0;
  ASSERT_FALSE(r->FetchSegments(&segs, &n));
  EXPECT_EQ(Letters(segs[0]), "A:30 B:20");
  EXPECT_NE(segs[0].letters[0].letter, first[0].letter) << "the result keeps a copy of the text";
  const char* kept = segs[0].letters[0].letter;
  EXPECT_EQ(segs[0].beginMs, 500u);
  EXPECT_EQ(segs[0].endMs, 900u);
  ASSERT_FALSE(Add(r, 0, {L("A", 10, 111), L("C", 5)}, 400, 800));
  ASSERT_FALSE(r->FetchSegments(&segs, &n));
  EXPECT_EQ(Letters(segs[0]), "A:10 B:20 C:5");
  EXPECT_EQ(segs[0].letters[0].score, 111u) << "the smaller normalised score brings its score";
  EXPECT_EQ(segs[0].letters[0].letter, kept) << "the existing record stays, one text for A";
  EXPECT_EQ(segs[0].beginMs, 400u) << "widened";
  EXPECT_EQ(segs[0].endMs, 900u) << "kept";
  ASSERT_FALSE(Add(r, 0, {L("A", 10, 999)}, 450, 850));
  EXPECT_EQ(segs[0].letters[0].score, 111u) << "an equal normalised score changes nothing";
  EXPECT_EQ(Add(r, 2, {L("X", 1)}, 0, 1).Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_EQ(LastText(), "segmentIndex");
  EXPECT_FALSE(Add(r, 1, {}, 1, 2)) << "no letters: nothing happens";
  ASSERT_FALSE(r->FetchSegments(&segs, &n));
  EXPECT_EQ(segs[1].beginMs, kSegmentNoBegin);
  EXPECT_EQ(segs[1].endMs, 0u);
  r->DecRefCount();
}

TEST_F(SpelledLettersTest, CompleteSortsDropsAndSettles) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> times;  // (0, 0): a segment without letters
    std::vector<std::pair<uint32_t, uint32_t>> want;
  } cases[] = {
      // 400 - 0 < 1000 - 500: the later one starts where the earlier ends
      {"later moves", {{0, 500}, {400, 1000}}, {{0, 500}, {500, 1000}}},
      // 100 - 0 is not below 550 - 500: the earlier one ends where the later begins
      {"earlier moves", {{0, 500}, {100, 550}}, {{0, 100}, {100, 550}}},
      {"touching stays", {{0, 500}, {500, 600}}, {{0, 500}, {500, 600}}},
      {"empty middle goes", {{0, 100}, {0, 0}, {200, 300}}, {{0, 100}, {200, 300}}},
      {"all empty", {{0, 0}, {0, 0}}, {}},
  };
  for (const Case& c : cases) {
    SpelledLettersResult* r = NewLetters(static_cast<uint32_t>(c.times.size()));
    for (uint32_t i = 0; i < c.times.size(); ++i) {
      if (c.times[i].second == 0) continue;
      ASSERT_FALSE(Add(r, i, {L("x", 9), L("y", 3), L("z", 5)}, c.times[i].first, c.times[i].second));
    }
    EXPECT_FALSE(r->IsCompleted());
    r->Complete();
    EXPECT_TRUE(r->IsCompleted());
    SpelledLettersSegment* segs = nullptr;
    uint32_t n = 0;
    ASSERT_FALSE(r->FetchSegments(&segs, &n));
    ASSERT_EQ(n, c.want.size()) << c.name;
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(segs[i].beginMs, c.want[i].first) << c.name << " " << i;
      EXPECT_EQ(segs[i].endMs, c.want[i].second) << c.name << " " << i;
      EXPECT_EQ(Letters(segs[i]), "y:3 z:5 x:9") << "by normalised score";
    }
    r->DecRefCount();
  }
}

TEST_F(SpelledLettersTest, PublicFunctions) {
  SpelledLettersResult* r = NewLetters(2, 6400, 1234);
  ASSERT_FALSE(Add(r, 0, {L("A", 2)}, 100, 300));
  ASSERT_FALSE(Add(r, 1, {L("B", 2)}, 300, 520));
  r->Complete();
  VX_OBJ h = Handle(r, "SpelledLettersResult");
  VX_SPELLEDLETTERS_SEGMENT* segs = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(vx_SpelledLettersResultFetchSegments(h, &segs, &n), VX_OK);
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(segs[1].pLetters[0].szLetter, "B");
  EXPECT_EQ(segs[1].pLetters[0].userId, -1);
  EXPECT_EQ(vx_SpelledLettersResultReturnSegments(h, segs), VX_OK);
  EXPECT_EQ(Kind(vx_SpelledLettersResultReturnSegments(h, segs + 1)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastText(), "pSpelledLettersResultSegments");
  uint32_t v = 0;
  ASSERT_EQ(vx_SpelledLettersResultGetConfidence(h, &v), VX_OK);
  EXPECT_EQ(v, 6400u);
  ASSERT_EQ(vx_SpelledLettersResultGetScore(h, &v), VX_OK);
  EXPECT_EQ(v, 1234u);
  uint32_t b = 0, e = 0;
  ASSERT_EQ(vx_ResultGetUtteranceBeginEndTime(h, &b, &e), VX_OK);
  EXPECT_EQ(b, 100u);
  EXPECT_EQ(e, 300u);
  VX_OBJ other = Handle(NewResult(1));  // an object without the letters interface
  struct Case {
    VX_ERROR err;
    const char* name;
  } cases[] = {
      {vx_SpelledLettersResultFetchSegments(h, nullptr, &n), "ppSpelledLettersResultSegments"},
      {vx_SpelledLettersResultFetchSegments(h, &segs, nullptr), "pNbrSegments"},
      {vx_SpelledLettersResultGetConfidence(h, nullptr), "pConf"},
      {vx_SpelledLettersResultGetScore(h, nullptr), "pScore"},
      // The query comes before the output check of the two getters.
      {vx_SpelledLettersResultGetScore(other, nullptr), "hSpelledLettersResult"},
      {vx_SpelledLettersResultFetchSegments(other, &segs, &n), "hSpelledLettersResult"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Kind(c.err), VX_ERRKIND_ARG) << c.name;
  }
  // The names, one call at a time (the table above keeps only the last).
  EXPECT_EQ(Kind(vx_SpelledLettersResultGetScore(other, nullptr)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastText(), "hSpelledLettersResult");
  EXPECT_EQ(Kind(vx_SpelledLettersResultGetScore(h, nullptr)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastText(), "pScore");
  segs = reinterpret_cast<VX_SPELLEDLETTERS_SEGMENT*>(8);
  EXPECT_EQ(Kind(vx_SpelledLettersResultFetchSegments(other, &segs, &n)), VX_ERRKIND_ARG);
  EXPECT_EQ(segs, nullptr) << "cleared before the query";
}

TEST_F(SpelledLettersTest, NoSegments) {
  SpelledLettersResult* r = NewLetters(0);
  EXPECT_TRUE(r->IsCompleted());
  VX_OBJ h = Handle(r, "SpelledLettersResult");
  VX_SPELLEDLETTERS_SEGMENT* segs = reinterpret_cast<VX_SPELLEDLETTERS_SEGMENT*>(8);
  uint32_t n = 9;
  ASSERT_EQ(vx_SpelledLettersResultFetchSegments(h, &segs, &n), VX_OK);
  EXPECT_EQ(segs, nullptr);
  EXPECT_EQ(n, 0u);
  uint32_t b = 1, e = 1;
  ASSERT_EQ(vx_ResultGetUtteranceBeginEndTime(h, &b, &e), VX_OK);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(e, 0u);
  VX_OBJ ctx{};
  ASSERT_EQ(vx_ResultBorrowSource(h, &ctx), VX_OK);
  EXPECT_EQ(ctx.compId, vxi_HandleComponent(hAsr)->GetInstanceId());
}

TEST_F(SpelledLettersTest, AFailedAllocationKeepsTheOldLetters) {
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    SpelledLettersResult* r = nullptr;
    VX_TRY(SpelledLettersResult::Create(a, a, 2, 0, 0, &source, &r));
    std::vector<SpelledLettersLetter> one = {L("M", 4), L("K", 6)};
    Error e = r->AddLettersToSegment(0, one.data(), 2, 10, 20);
    if (!e) {
      std::vector<SpelledLettersLetter> more = {L("Z", 1), L("K", 2), L("A", 3)};
      e = r->AddLettersToSegment(0, more.data(), 3, 5, 30);
      SpelledLettersSegment* segs = nullptr;
      uint32_t n = 0;
      EXPECT_FALSE(r->FetchSegments(&segs, &n));
      if (e) {
        EXPECT_EQ(Letters(segs[0]), "K:6 M:4") << "the segment keeps its old letters";
        EXPECT_EQ(segs[0].beginMs, 10u);
        EXPECT_EQ(segs[0].endMs, 20u);
      } else {
        EXPECT_EQ(Letters(segs[0]), "A:3 K:2 M:4 Z:1");
      }
    }
    r->DecRefCount();
    return e;
  });
}

}  // namespace

}  // namespace orvex
