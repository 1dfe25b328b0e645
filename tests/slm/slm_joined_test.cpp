// The joined model: static scores alone before adaptation, the 2/3 : 1/3
// interpolation after it (against the mixture in double precision), the
// history reduction, the adaptation window, and the modification buffer
// with its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <random>
#include <vector>

#include "platform/stream/byte_order.h"
#include "slm/slm.h"
#include "support/py_oracle.h"
#include "support/slm_irstlm.h"
#include "support/slm_writer.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

// Keeps its own copy of the buffer next to the SLM built on it, so the bytes outlive the model.
// The destructor checks for leaked blocks even when construction failed and slm stayed null.
struct Joined {
  TestHeap heap;
  std::vector<uint8_t> bytes;
  SLM* slm = nullptr;
  explicit Joined(const std::vector<uint8_t>& b) : bytes(b) {
    EXPECT_FALSE(SLM::ConFromBuffer(heap.Allocator(), heap.Allocator(), bytes.data(), bytes.size(), nullptr, &slm));
  }
  ~Joined() {
    if (slm != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), slm));
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
};

constexpr int kWords = 14;
std::vector<uint8_t> Buffer() { return SlmWriteBuffer(ParseArpa(SlmRandomArpa(17, kWords))); }

// Makes a repeatable word stream with ids from 1 to kWords and no 0. About half the draws are
// limited to ids 1 to 4, so some word pairs recur often and others rarely or not at all.
std::vector<uint32_t> Text(uint32_t seed, uint32_t length) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> t;
  for (uint32_t i = 0; i < length; ++i) t.push_back(1 + rng() % (rng() % 2 ? 4 : kWords));
  return t;
}

// Costs are -20 ln p, so adding two probabilities gives the smaller cost minus 20 ln(1 + exp(-d /
// 20)), d being their distance. Entry 0 is 20 ln 2 = 13.86, rounded to 14; at d = 74 the term is
// 0.49 and rounds to 0.
TEST(SlmJoined, CombinationTableAndRule) {
  const auto ref = PyOracle("import math\nfor d in range(80): print(round(20 * math.log(1 + math.exp(-d / 20))))", {});
  ASSERT_EQ(ref.size(), kSlmCombineEntries);
  for (uint32_t d = 0; d < kSlmCombineEntries; ++d) EXPECT_EQ(kCombineScoreTable[d], ref[d]) << d;
  EXPECT_EQ(kCombineScoreTable[0], 14);
  EXPECT_EQ(kCombineScoreTable[74], 0);
  const LmScore M = kLmScoreMissing;
  // 0 means no score, so the other side passes through unchanged, whereas M on either side makes
  // the result 0. For 8 and 22, d is 14 and the table holds 8, which gives 0.
  struct Case {
    LmScore a, b, out;
  } cases[] = {
      {8, 22, 0},                 // a user word outside both models: 8 - table[14]
      {100, 179, 100},            // 79 apart: still combined ...
      {100, 180, 100},            // ... 80 apart: the smaller unchanged
      {179, 100, 100},
      {50, 50, 36},               // equal: minus table[0]
      {0, 40, 40}, {40, 0, 40},   // no score on one side
      {M, 40, 0}, {40, M, 0}, {0, 0, 0}, {0, M, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(SLM_CombineScores(c.a, c.b), c.out) << c.a << " " << c.b;
  EXPECT_EQ(SLM_CombineScores(100, 179), 100 - kCombineScoreTable[79]);
}

TEST(SlmJoined, StaticAloneThenTheInterpolation) {
  Joined j(Buffer());
  ASSERT_NE(j.slm, nullptr);
  // Runs f for 15 * 15 * 14 combinations, including histories with a 0 in them. A failed ASSERT
  // inside f leaves just that call, not the test, so the loops go on.
  auto everyHistory = [&](const std::function<void(const uint32_t*, int32_t, uint32_t)>& f) {
    for (uint32_t a = 0; a <= kWords; ++a)
      for (uint32_t b = 0; b <= kWords; ++b)
        for (uint32_t w = 1; w <= kWords; ++w) {
          const uint32_t h[2] = {a, b};
          f(h, 2, w);
        }
  };
  everyHistory([&](const uint32_t* h, int32_t n, uint32_t w) {
    LmScore a = 0, b = 0;
    ASSERT_FALSE(j.slm->GetProbWithHistory(w, h, n, &a));
    ASSERT_FALSE(j.slm->Static().GetProbWithHistory(w, h, n, &b));
    ASSERT_EQ(a, b);
  });
  ASSERT_FALSE(j.slm->DoAdaptation());  // nothing pending: nothing happens
  EXPECT_FALSE(j.slm->Combining());
  const auto text = Text(3, 500);
  ASSERT_FALSE(j.slm->AdaptLMFromOrthography(text.data(), static_cast<uint32_t>(text.size())));
  ASSERT_FALSE(j.slm->DoAdaptation());
  EXPECT_TRUE(j.slm->Combining());
  // The mixture weights as costs: 20 ln(3/2) = 8.11 gives 8 and 20 ln 3 = 21.97 gives 22.
  EXPECT_EQ(j.slm->StaticWeight(), 8);
  EXPECT_EQ(j.slm->UserWeight(), 22);
  everyHistory([&](const uint32_t* h, int32_t n, uint32_t w) {
    LmScore joined = 0, s = 0, u = 0, current = 0;
    ASSERT_FALSE(j.slm->GetProbWithHistory(w, h, n, &joined));
    ASSERT_FALSE(j.slm->Static().GetProbWithHistory(w, h, n, &s));
    ASSERT_FALSE(j.slm->User().GetProbWithHistory(w, h, n, &u));
    // The exact mixture that the integer path approximates. For s = 40 and u = 60 the weighted
    // costs are 48 and 82, d is 34, the table gives 3 and the joined score is 45, against 44.73
    // here. Rounded weights and table entries together stay below the tolerance of one unit.
    const double p = 2.0 / 3 * std::exp(-s / 20.0) + 1.0 / 3 * std::exp(-u / 20.0);
    ASSERT_NEAR(joined, -20 * std::log(p), 1.0) << h[0] << " " << h[1] << " " << w << " s " << s << " u " << u;
    ASSERT_FALSE(j.slm->SetHistory(h, n, nullptr));
    ASSERT_FALSE(j.slm->GetProb(w, &current));
    ASSERT_EQ(current, joined);
  });
  // A user word whose template lies outside both models scores 0 in each
  // and 0 joined.
  ASSERT_FALSE(j.slm->AddWordByWordId(900, 600));
  // Starts at 7 so that the 0 below has to be written by the call.
  LmScore s = 7;
  const uint32_t h[1] = {3};
  ASSERT_FALSE(j.slm->GetProbWithHistory(900, h, 1, &s));
  EXPECT_EQ(s, 0);
  // Class ids the static buffer does not have are refused by AddWord.
  EXPECT_TRUE(j.slm->AddWord(901, 2));
  EXPECT_STREQ(err_LastInfo().text, "Either class is illegal or the class is not supported by static buffer.");
}

// IRSTLM's linear mixture of the static model's ARPA file (2/3) and the
// adapted user model written as an ARPA bigram model (1/3), on sentences of
// the same words: every joined score is within one cost unit of it. The
// mixture tool prints natural logarithms.
TEST(SlmJoined, EqualsIrstlmMixture) {
  if (!IrstlmAvailable()) GTEST_SKIP() << "irstlm is not installed (scripts/install-deps.sh)";
  const SlmSentenceModel model = SlmIntegerArpa(31, 20);
  Joined j(SlmWriteBuffer(ParseArpa(model.arpa)));
  ASSERT_NE(j.slm, nullptr);
  std::string adaptText, evalText;
  std::vector<uint32_t> adapt;
  for (const auto& s : SlmSentences(model, 32, 80, &adaptText)) adapt.insert(adapt.end(), s.begin(), s.end());
  ASSERT_FALSE(j.slm->AdaptLMFromOrthography(adapt.data(), static_cast<uint32_t>(adapt.size())));
  ASSERT_FALSE(j.slm->DoAdaptation());
  const auto sentences = SlmSentences(model, 33, 30, &evalText);
  // The user model as ARPA: LM id l is the word names[l - 1].
  const SLMModif& u = j.slm->User();
  const uint32_t n = static_cast<uint32_t>(model.names.size());
  // Turns a cost into a negative log10, the unit of ARPA files: a cost of 46 times unit is 0.999,
  // so it is written as about -1.0.
  const double unit = 1.0 / (20.0 * std::log(10.0));
  std::ostringstream user;
  // 17 digits keep a double exactly; the default of 6 would add an error of its own to the
  // comparison.
  user.precision(17);
  user << "\\data\\\nngram 1=" << n << "\nngram 2=" << u.BigramCount() << "\n\n\\1-grams:\n";
  for (uint32_t l = 1; l <= n; ++l)
    user << -u.UnigramScore(l) * unit << " " << model.names[l - 1] << " " << -u.BackoffWeight(l) * unit << "\n";
  user << "\n\\2-grams:\n";
  for (uint32_t i = 0; i < u.BigramCount(); ++i) {
    uint32_t h = 0, w = 0;
    LmScore sc = 0;
    u.Bigram(i, &h, &w, &sc);
    user << -sc * unit << " " << model.names[h - 1] << " " << model.names[w - 1] << "\n";
  }
  user << "\n\\end\\\n";
  const std::string dir = std::string(VX_TEST_BINARY_DIR) + "/slm_irstlm_mix";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  {
    // Each ofstream is a temporary, closed at the end of its statement, so the files are complete
    // before the tool reads them. The mixture file names its two models relative to dir.
    std::ofstream(dir + "/static.arpa") << model.arpa;
    std::ofstream(dir + "/user.arpa") << user.str();
    std::ofstream(dir + "/mix.lm") << "LMINTERPOLATION 2\n0.6666666666666666 static.arpa\n0.3333333333333333 user.arpa\n";
    std::ofstream(dir + "/text.txt") << evalText;
  }
  const std::vector<double> ref = IrstlmWordValues(dir, "interpolate-lm mix.lm --eval=text.txt --debug=2");
  size_t k = 0;
  for (const auto& s : sentences)
    for (size_t i = 1; i < s.size(); ++i) {
      // Word i is scored after at most two words: i = 1 has a history of one, i = 5 uses words 3
      // and 4. The first word of a sentence serves as history only, and k must advance in step
      // with the tool's list.
      const size_t from = i >= 2 ? i - 2 : 0;
      LmScore score = 0;
      ASSERT_FALSE(j.slm->GetProbWithHistory(s[i], &s[from], static_cast<int32_t>(i - from), &score));
      ASSERT_LT(k, ref.size());
      EXPECT_LE(std::abs(score - (-20.0 * ref[k])), 1.0) << "word " << k;
      ++k;
    }
  EXPECT_EQ(k, ref.size());
}

TEST(SlmJoined, HistoryReduction) {
  Joined j(Buffer());
  const auto text = Text(4, 300);
  ASSERT_FALSE(j.slm->AdaptLMFromOrthography(text.data(), static_cast<uint32_t>(text.size())));
  ASSERT_FALSE(j.slm->DoAdaptation());
  // The reduced history is what follows the last 0, cut to its last two words: {3, 4, 5} becomes
  // {4, 5}, and {5, 0} becomes empty because the 0 comes last.
  struct Case {
    std::vector<uint32_t> given, same;
  } cases[] = {{{5, 0}, {}}, {{0, 7}, {7}}, {{3, 4, 5}, {4, 5}}, {{9}, {9}}, {{0}, {}}};
  for (const Case& c : cases) {
    uint32_t changed = 9;
    ASSERT_FALSE(j.slm->SetHistory(c.given.data(), static_cast<int32_t>(c.given.size()), &changed));
    for (uint32_t w = 1; w <= kWords; ++w) {
      LmScore a = 0, b = 0;
      ASSERT_FALSE(j.slm->GetProb(w, &a));
      ASSERT_FALSE(j.slm->GetProbWithHistory(w, c.same.data(), static_cast<int32_t>(c.same.size()), &b));
      ASSERT_EQ(a, b) << c.given.size() << " " << w;
    }
    ASSERT_FALSE(j.slm->SetHistory(c.same.data(), static_cast<int32_t>(c.same.size()), &changed));
    EXPECT_EQ(changed, 0u);  // the reduced history is the same one
  }
}

TEST(SlmJoined, AdaptationWindow) {
  Joined j(Buffer());
  std::vector<uint32_t> words(kSlmPendingCapacity + 1);
  for (uint32_t i = 0; i < words.size(); ++i) words[i] = 1 + i % kWords;
  EXPECT_TRUE(j.slm->AdaptLMFromOrthography(words.data(), kSlmPendingCapacity + 1));
  EXPECT_STREQ(err_LastInfo().text,
               "Can not adapt orthography since the buffer is full. Call SLM_Adapt and then try again.");
  // A null pointer succeeds and adds nothing, whatever the length; five added words would shift
  // the counts checked below.
  ASSERT_FALSE(j.slm->AdaptLMFromOrthography(nullptr, 5));
  ASSERT_FALSE(j.slm->AdaptLMFromOrthography(words.data(), 65000));
  ASSERT_FALSE(j.slm->AdaptLMFromOrthography(words.data() + 100, 1000));  // 465 oldest move out
  ASSERT_EQ(j.slm->PendingCount(), kSlmPendingCapacity);
  // 65000 + 1000 words exceed the capacity of 65535 by 465, so the window now starts at old word
  // 465, and the new words begin at 65000 - 465 = 64535. The repeating ids make neighbours differ,
  // so a shift by one is noticed.
  EXPECT_EQ(j.slm->PendingWords()[0], words[465]);
  EXPECT_EQ(j.slm->PendingWords()[64534], words[64999]);
  EXPECT_EQ(j.slm->PendingWords()[64535], words[100]);
  ASSERT_FALSE(j.slm->AdaptLMFromOrthography(words.data() + 1, kSlmPendingCapacity));  // replaces all
  EXPECT_EQ(j.slm->PendingCount(), kSlmPendingCapacity);
  EXPECT_EQ(j.slm->PendingWords()[0], words[1]);
  EXPECT_EQ(j.slm->PendingWords()[kSlmPendingCapacity - 1], words[kSlmPendingCapacity]);
}

TEST(SlmJoined, ModificationBufferRoundTripAndRefusals) {
  const auto bytes = Buffer();
  std::vector<uint8_t> saved;
  std::vector<LmScore> scores;
  // Scores five words, the added word 300 among them, after history {a} and after history {300}.
  // The list thus depends on both the adapted counts and the added word.
  auto collect = [&](SLM* s) {
    std::vector<LmScore> out;
    for (uint32_t a = 0; a <= kWords; ++a)
      for (uint32_t w : {1u, 2u, 5u, 9u, 300u}) {
        const uint32_t h[2] = {a, 300};
        LmScore x = 0;
        EXPECT_FALSE(s->GetProbWithHistory(w, h, 1, &x));
        out.push_back(x);
        EXPECT_FALSE(s->GetProbWithHistory(w, h + 1, 1, &x));
        out.push_back(x);
      }
    return out;
  };
  {
    // This model and its heap are gone before the restore, so the fresh one has nothing but the
    // saved bytes to go by.
    Joined j(bytes);
    ASSERT_FALSE(j.slm->AddWordByWordId(300, 4));
    const auto text = Text(6, 200);
    ASSERT_FALSE(j.slm->AdaptLMFromOrthography(text.data(), static_cast<uint32_t>(text.size())));
    ASSERT_FALSE(j.slm->DoAdaptation());
    uint32_t size = 0;
    // A null buffer is refused, but size still receives the number of bytes needed, which the
    // second call relies on.
    EXPECT_TRUE(j.slm->GetModificationBuffer(nullptr, &size));
    EXPECT_STREQ(err_LastInfo().text, "The buffer presented to this function is too small.");
    // The 200 window words stay in the buffer after adaptation, at 4 bytes each. The user part is
    // 102 bytes plus 6 per bigram and is padded to a multiple of four: 20 bigrams make 222, stored
    // as 224.
    const uint32_t s = 16, u = 30 + 12 + 4 * (kWords + 1) + 6 * j.slm->User().BigramCount();
    EXPECT_EQ(size, 24 + 4 * 200 + s + ((u + 3) & ~3u));
    saved.resize(size);
    ASSERT_FALSE(j.slm->GetModificationBuffer(saved.data(), &size));
    scores = collect(j.slm);
  }
  Joined fresh(bytes);
  ASSERT_FALSE(fresh.slm->AddModificationBuffer(saved.data(), static_cast<uint32_t>(saved.size())));
  EXPECT_TRUE(fresh.slm->Combining());
  EXPECT_EQ(fresh.slm->StaticWeight(), 8);
  EXPECT_EQ(fresh.slm->UserWeight(), 22);
  EXPECT_EQ(fresh.slm->PendingCount(), 200u);
  EXPECT_EQ(collect(fresh.slm), scores);
  // A second save of the restored model is the same buffer.
  std::vector<uint8_t> again(saved.size());
  uint32_t size = static_cast<uint32_t>(again.size());
  ASSERT_FALSE(fresh.slm->GetModificationBuffer(again.data(), &size));
  EXPECT_EQ(again, saved);

  const size_t staticAt = 24 + 4 * 200, userAt = staticAt + 16;
  // Each damage changes a fresh copy of the saved buffer. 0xFFFFFFFD is chosen because rounding it
  // up to a multiple of four adds 3 and wraps to 0 in 32 bits, so a check made after the rounding
  // would miss it.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* text;
  } cases[] = {
      {"short header", [](std::vector<uint8_t>& v) { v.resize(23); }, "Input buffer is corrupted"},
      {"pending past the end", [](std::vector<uint8_t>& v) { vx_PutU32LE(&v[20], 0x40000000u); },
       "Input buffer is corrupted"},  // 4P wraps 32 bits
      {"user part past the end", [](std::vector<uint8_t>& v) { vx_PutU32LE(&v[4], 0xFFFFFFFDu); },
       "Input buffer is corrupted"},
      {"static version", [&](std::vector<uint8_t>& v) { vx_PutU32LE(&v[staticAt], 2); },
       "Input modification buffer is corrupted (version)"},
      {"user unigram count", [&](std::vector<uint8_t>& v) { vx_PutU32LE(&v[userAt + 4], 3); },
       "Input modification buffer is corrupted"},
  };
  // Shared by all cases, so a refusal that left something behind would also show in the next one.
  // In the last case the static part is intact and only the user part is damaged: both must be
  // checked before either is applied.
  Joined other(bytes);
  for (const Case& c : cases) {
    std::vector<uint8_t> v = saved;
    c.damage(v);
    EXPECT_TRUE(other.slm->AddModificationBuffer(v.data(), static_cast<uint32_t>(v.size()))) << c.what;
    EXPECT_STREQ(err_LastInfo().text, c.text) << c.what;
    // Refused before anything changed: no clone, no window, no combining.
    EXPECT_FALSE(other.slm->Combining()) << c.what;
    EXPECT_EQ(other.slm->PendingCount(), 0u) << c.what;
    EXPECT_EQ(other.slm->Static().CloneCount(), 0u) << c.what;
  }
}

TEST(SlmJoined, ScoringAllocatesNothing) {
  Joined j(Buffer());
  const auto text = Text(8, 300);
  ASSERT_FALSE(j.slm->AdaptLMFromOrthography(text.data(), static_cast<uint32_t>(text.size())));
  ASSERT_FALSE(j.slm->DoAdaptation());
  // Counts allocations made so far, so a block taken and freed again during scoring would show
  // too, which a count of live blocks would miss.
  const uint64_t before = j.heap.TotalAllocations();
  for (uint32_t a = 0; a <= kWords; ++a)
    for (uint32_t b = 0; b <= kWords; ++b) {
      const uint32_t h[2] = {a, b};
      ASSERT_FALSE(j.slm->SetHistory(h, 2, nullptr));
      for (uint32_t w = 1; w <= kWords; ++w) {
        LmScore x = 0;
        ASSERT_FALSE(j.slm->GetProb(w, &x));
      }
    }
  EXPECT_EQ(j.heap.TotalAllocations(), before);
}

TEST(SlmJoined, AllocationFailuresLeaveNothing) {
  const auto bytes = Buffer();
  const auto text = Text(7, 80);
  // Saves one model and restores into a second, both on the allocator under test. After each
  // construction errors are collected in e, so that the model is deleted before the callback
  // returns.
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    SLM* s = nullptr;
    VX_TRY(SLM::ConFromBuffer(a, a, bytes.data(), bytes.size(), nullptr, &s));
    Error e = s->AddWordByWordId(100, 3);
    if (!e) e = s->AdaptLMFromOrthography(text.data(), static_cast<uint32_t>(text.size()));
    if (!e) e = s->DoAdaptation();
    // Uses the standard allocator, not a, so the saved bytes outlive the first model and their
    // resize is no part of the sweep.
    std::vector<uint8_t> buf;
    if (!e) {
      uint32_t size = 0;
      (void)s->GetModificationBuffer(nullptr, &size);
      buf.resize(size);
      e = s->GetModificationBuffer(buf.data(), &size);
    }
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, s));
    if (e) return e;
    VX_TRY(SLM::ConFromBuffer(a, a, bytes.data(), bytes.size(), nullptr, &s));
    e = s->AddModificationBuffer(buf.data(), static_cast<uint32_t>(buf.size()));
    // A restore that runs out of memory must not leave the model combining with half-loaded data.
    if (e) {
      EXPECT_FALSE(s->Combining());
    }
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, s));
    return e;
  });
}

}  // namespace
