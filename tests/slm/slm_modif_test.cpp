// The user-adaptation model: its fixed-point arithmetic against double
// precision, the cost thresholds against their formula, the estimates
// (unigrams, leave-one-out discount, normalised back-off) against double
// references, the history rules, and the user part of the modification
// buffer with its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "platform/stream/byte_order.h"
#include "slm/slm_modif.h"
#include "slm/slm_prob.h"
#include "support/fuzz_seed.h"
#include "support/py_oracle.h"
#include "support/slm_writer.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

double Value(SlmProb p) { return p.mantissa == 0 ? 0.0 : std::ldexp(p.mantissa, p.exponent); }

bool Normalised(SlmProb p) { return p.mantissa == 0 ? p.exponent == -127 : p.mantissa >= 32768; }

TEST(SlmProbArithmetic, AgreesWithDoublePrecision) {
  EXPECT_EQ(GetMaxBits(0), 0u);
  EXPECT_EQ(GetMaxBits(1), 1u);
  EXPECT_EQ(GetMaxBits(255), 8u);
  EXPECT_EQ(GetMaxBits(256), 9u);
  EXPECT_EQ(GetMaxBits(0xFFFFFFFFu), 32u);
  EXPECT_EQ(Value(CountToProb(0, 5)), 0.0);
  EXPECT_EQ(Value(CountToProb(5, 0)), 0.0);
  EXPECT_EQ(Value(CountToProb(3, 3)), 1.0);
  std::mt19937 rng(4);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t b = 1 + rng() % (i % 2 ? 100000000u : 1000u);
    const uint64_t a = 1 + rng() % b;
    const SlmProb p = CountToProb(a, b);
    ASSERT_TRUE(Normalised(p));
    const double exact = static_cast<double>(a) / b;
    // The quotient keeps at least 13 significant bits.
    ASSERT_NEAR(Value(p), exact, exact * std::ldexp(1, -12)) << a << "/" << b;
    const SlmProb c = slm_prob_calc_complement(p);
    ASSERT_TRUE(Normalised(c));
    ASSERT_NEAR(Value(c), 1 - Value(p), (1 - Value(p)) * std::ldexp(1, -14) + 1e-15) << a << "/" << b;
    const SlmProb q = CountToProb(1 + rng() % b, b);
    const SlmProb d = slm_prob_divide(p, q);
    ASSERT_TRUE(Normalised(d));
    ASSERT_NEAR(Value(d), Value(p) / Value(q), Value(p) / Value(q) * std::ldexp(1, -14));
    ASSERT_EQ(slm_prob_compare(p, q) < 0, Value(p) < Value(q));
    ASSERT_EQ(slm_prob_compare(p, q) == 0, Value(p) == Value(q));
  }
  EXPECT_EQ(Value(slm_prob_calc_complement(kSlmProbZero)), 1.0);
  EXPECT_EQ(Value(slm_prob_calc_complement(kSlmProbOne)), 0.0);
  EXPECT_EQ(Value(slm_prob_calc_complement(SlmProb{40000, -40})), 1.0);  // below 2^-31 counts as 0
  EXPECT_EQ(Value(slm_prob_divide(kSlmProbOne, kSlmProbZero)), 0.0);
  EXPECT_LT(slm_prob_compare(kSlmProbZero, SlmProb{32768, -120}), 0);
}

TEST(SlmProbArithmetic, ThresholdTablesAndCosts) {
  // The three entries every implementation quotes, then all of them from
  // the formula.
  EXPECT_EQ(kLogProbLimitMan[0], 63918);
  EXPECT_EQ(kLogProbLimitExp[0], -16);
  EXPECT_EQ(kLogProbLimitMan[100], 55126);
  EXPECT_EQ(kLogProbLimitExp[100], -23);
  EXPECT_EQ(kLogProbLimitMan[511], 35195);
  EXPECT_EQ(kLogProbLimitExp[511], -52);
  const auto ref = PyOracle(R"(
import math
for i in range(512):
    v = math.exp(-(i + 0.5) / 20)
    e = math.floor(math.log2(v)) - 15
    m = round(v * 2.0 ** -e)
    if m == 65536: m, e = 32768, e + 1
    print(m, e)
)",
                            {});
  ASSERT_EQ(ref.size(), 2 * kSlmLogProbEntries);
  for (uint32_t i = 0; i < kSlmLogProbEntries; ++i) {
    ASSERT_EQ(kLogProbLimitMan[i], ref[2 * i]) << i;
    ASSERT_EQ(kLogProbLimitExp[i], ref[2 * i + 1]) << i;
  }
  // Costs: round(-20 ln p) limited to 0..512, but for values within a
  // threshold's rounding.
  std::mt19937 rng(8);
  for (int i = 0; i < 20000; ++i) {
    const SlmProb p{static_cast<uint16_t>(32768 + rng() % 32768), static_cast<int8_t>(-16 - rng() % 40)};
    const double cost = -20 * std::log(Value(p));
    const double expect = std::min(512.0, std::max(0.0, std::floor(cost + 0.5)));
    if (std::fabs(cost - std::floor(cost) - 0.5) < 1e-3) continue;
    ASSERT_EQ(SlmProbWeight_GetLogProb(p), expect) << Value(p);
  }
  EXPECT_EQ(SlmProbWeight_GetLogProb(kSlmProbOne), 0);
  EXPECT_EQ(SlmProbWeight_GetLogProb(kSlmProbZero), 512);
}

// A static model of n words: the user model works in its LM-id space (word
// id i is LM id i for i = 1..n).
struct Base {
  TestHeap heap;
  std::vector<uint8_t> bytes;
  SLMData* data = nullptr;
  explicit Base(int n) : bytes(SlmWriteBuffer(ParseArpa(SlmRandomArpa(3, n)))) {
    EXPECT_FALSE(SLMData::Create(heap.Allocator(), bytes.data(), bytes.size(), nullptr, &data));
  }
  ~Base() {
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), data));
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  SLMModif* Make() {
    SLMModif* m = nullptr;
    EXPECT_FALSE(SLMModif::Create(heap.Allocator(), heap.Allocator(), data->WordToLmIdTable(), data->LmIdCount(), &m));
    return m;
  }
  void Drop(SLMModif* m) { EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), m)); }
};

double Prob(LmScore s) { return std::exp(-s / 20.0); }

// A text of words 1..n drawn with a skew, with sentence breaks.
std::vector<uint32_t> Text(uint32_t seed, uint32_t n, uint32_t length) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> t;
  for (uint32_t i = 0; i < length; ++i) {
    if (rng() % 17 == 0) {
      t.push_back(kSlmSentenceBreakWord);
      continue;
    }
    const uint32_t r = rng() % (n * n);
    t.push_back(1 + static_cast<uint32_t>(std::sqrt(static_cast<double>(r))));
  }
  return t;
}

TEST(SlmModif, EstimatesAgainstDoublePrecision) {
  const uint32_t n = 30;
  Base base(static_cast<int>(n));
  SLMModif* m = base.Make();
  const auto text = Text(1, n, 400);
  ASSERT_FALSE(m->PerformAdaptation(text.data(), static_cast<uint32_t>(text.size())));
  ASSERT_TRUE(m->IsValid());
  // Unigrams: (c + 5/512) / (T + 5N/512).
  std::vector<double> count(n + 1, 0);
  double total = 0;
  for (uint32_t w : text)
    if (w != kSlmSentenceBreakWord) ++count[w], ++total;
  EXPECT_EQ(m->TotalCount(), total);
  for (uint32_t l = 1; l <= n; ++l) {
    const double p = (count[l] + 5.0 / 512) / (total + 5.0 * n / 512);
    EXPECT_NEAR(m->UnigramScore(l), -20 * std::log(p), 0.51 + 1e-3) << l;
  }
  // Every history's distribution sums to one, up to the rounding of costs
  // to 1/20 nat; a history followed by every word has no mass to give to
  // back-off and is left out.
  std::vector<uint32_t> followers(n + 1, 0);
  for (uint32_t i = 0; i < m->BigramCount(); ++i) {
    uint32_t bh = 0, bw = 0;
    LmScore bs = 0;
    m->Bigram(i, &bh, &bw, &bs);
    ++followers[bh];
  }
  int checked = 0;
  for (uint32_t h = 0; h <= n; ++h) {
    if (followers[h] == n) continue;
    ++checked;
    double sum = 0;
    for (uint32_t w = 1; w <= n; ++w) {
      LmScore s = 0;
      ASSERT_FALSE(m->GetProbWithHistory(w, &h, 1, &s));
      sum += Prob(s);
    }
    EXPECT_NEAR(sum, 1.0, 0.03) << "history " << h << " weight " << m->BackoffWeight(h);
  }
  EXPECT_GT(checked, 20);
  // The current history gives what the explicit one gives.
  for (uint32_t h = 0; h <= n; ++h) {
    ASSERT_FALSE(m->SetHistory(&h, 1, nullptr));
    for (uint32_t w = 0; w <= n; ++w) {
      LmScore a = 0, b = 0;
      ASSERT_FALSE(m->GetProb(w, &a));
      ASSERT_FALSE(m->GetProbWithHistory(w, &h, 1, &b));
      ASSERT_EQ(a, b) << h << " " << w;
    }
  }
  base.Drop(m);
}

// The root in (0, 1) of the leave-one-out derivative
// n1 / D + sum over c >= 2 of c n_c / (D - (c - 1)).
double DiscountRoot(const std::vector<uint32_t>& nc) {
  auto f = [&](double d) {
    double s = nc[1] / d;
    for (size_t c = 2; c < nc.size(); ++c) s += c * nc[c] / (d - (c - 1));
    return s;
  };
  double lo = 1e-9, hi = 1 - 1e-9;
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    (f(mid) > 0 ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

TEST(SlmModif, DiscountIsTheLeaveOneOutRoot) {
  Base base(40);
  // Texts whose distinct pairs have the given numbers of occurrences: each
  // pair (a, b) repeated c times with breaks between.
  const std::vector<std::vector<uint32_t>> cases = {
      {0, 5, 2, 1}, {0, 12, 3}, {0, 3, 3, 3, 1}, {0, 20, 1, 0, 0, 2}, {0, 2, 1},
  };
  for (const auto& nc : cases) {
    std::vector<uint32_t> text;
    uint32_t a = 1, b = 2;
    for (size_t c = 1; c < nc.size(); ++c)
      for (uint32_t k = 0; k < nc[c]; ++k) {
        for (size_t r = 0; r < c; ++r) text.insert(text.end(), {a, b, kSlmSentenceBreakWord});
        if (++b > 40) b = 1, ++a;
      }
    SLMModif* m = base.Make();
    ASSERT_FALSE(m->PerformAdaptation(text.data(), static_cast<uint32_t>(text.size())));
    EXPECT_NEAR(m->Discount() / 32768.0, DiscountRoot(nc), std::ldexp(1, -15) * 1.01) << nc[1] << " " << nc[2];
    base.Drop(m);
  }
}

TEST(SlmModif, EdgeCasesOfAdaptation) {
  Base base(8);
  SLMModif* m = base.Make();
  const uint32_t B = kSlmSentenceBreakWord;
  LmScore s = 0;
  // Not adapted yet: LM id 0 still scores 0, any other word fails.
  ASSERT_FALSE(m->GetProb(0, &s));
  EXPECT_EQ(s, 0);
  EXPECT_TRUE(m->GetProb(3, &s));
  EXPECT_EQ(s, kLmScoreMissing);
  EXPECT_STREQ(err_LastInfo().text, "SLM user buffer is corrupted");
  const uint32_t h = 3;
  EXPECT_TRUE(m->GetProbWithHistory(0, &h, 1, &s));
  EXPECT_STREQ(err_LastInfo().text, "SLM user buffer is corrupted");
  EXPECT_TRUE(m->PerformAdaptation(&h, 0));
  EXPECT_STREQ(err_LastInfo().text, "No words to adapt to");
  const uint32_t unknown[2] = {0, 77};
  EXPECT_TRUE(m->PerformAdaptation(unknown, 2));
  EXPECT_STREQ(err_LastInfo().text, "Not enough words to adapt to");
  EXPECT_FALSE(m->IsValid());

  struct Case {
    std::vector<uint32_t> text;
    uint32_t bigrams;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
  } cases[] = {
      {{4}, 0, {}},                         // one known word: unigrams only
      {{4, B, 5}, 0, {}},                   // no pair across a break
      {{4, 77, 5}, 1, {{4, 5}}},            // a word without LM id drops out
      {{4, 5, 4, 5, 6}, 2, {{4, 5}, {5, 4}}},  // (5, 6) makes three distinct pairs
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(m->PerformAdaptation(c.text.data(), static_cast<uint32_t>(c.text.size())));
    if (c.text.size() == 5) {
      EXPECT_EQ(m->BigramCount(), 3u);
      continue;
    }
    EXPECT_EQ(m->BigramCount(), c.bigrams);
    for (uint32_t i = 0; i < m->BigramCount(); ++i) {
      uint32_t bh = 0, bw = 0;
      LmScore bs = 0;
      m->Bigram(i, &bh, &bw, &bs);
      EXPECT_EQ(bh, c.pairs[i].first);
      EXPECT_EQ(bw, c.pairs[i].second);
    }
    EXPECT_EQ(m->Discount(), 16384u);  // fewer than three distinct pairs
  }
  // A history without LM id scores by the unigram alone.
  const uint32_t none = 77;
  for (uint32_t w = 1; w <= 8; ++w) {
    LmScore a = 0;
    ASSERT_FALSE(m->GetProbWithHistory(w, &none, 1, &a));
    EXPECT_EQ(a, m->UnigramScore(w));
  }
  uint32_t changed = 9;
  ASSERT_FALSE(m->SetHistory(&none, 1, &changed));
  EXPECT_EQ(changed, 1u);
  ASSERT_FALSE(m->GetProb(4, &s));
  EXPECT_EQ(s, m->UnigramScore(4));
  ASSERT_FALSE(m->SetHistory(&none, 1, &changed));
  EXPECT_EQ(changed, 0u);
  ASSERT_FALSE(m->SetHistory(nullptr, 0, &changed));
  EXPECT_EQ(changed, 1u);
  ASSERT_FALSE(m->SetHistory(nullptr, 0, &changed));
  EXPECT_EQ(changed, 0u);
  // The sentence-break marker as a word or history scores no table entry.
  ASSERT_FALSE(m->GetProbWithHistory(B, &none, 1, &s));
  EXPECT_EQ(s, 0);
  ASSERT_FALSE(m->GetProbWithHistory(4, &B, 1, &s));
  EXPECT_EQ(s, m->UnigramScore(4));
  // User words: by their template; the same word twice is refused.
  ASSERT_FALSE(m->AddWordByWordId(1000, 4));
  EXPECT_TRUE(m->AddWordByWordId(1000, 5));
  EXPECT_STREQ(err_LastInfo().text, "WordId already exists");
  EXPECT_EQ(m->MapWordIdToLmId(1000), 4u);
  ASSERT_FALSE(m->AddWordByWordId(900, 50));  // template outside the table
  EXPECT_EQ(m->MapWordIdToLmId(900), 0u);
  EXPECT_EQ(m->UserWordCount(), 2u);
  EXPECT_EQ(m->AddWord(1, 1).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_STREQ(err_LastInfo().text, "Function SLMModif_AddWord not implemented");
  EXPECT_EQ(m->DoAdaptation().Kind(), VX_ERRKIND_NOT_SUPPORTED);
  base.Drop(m);
}

TEST(SlmModif, ModificationBufferRoundTripAndRefusals) {
  const uint32_t n = 10;
  Base base(static_cast<int>(n));
  SLMModif* m = base.Make();
  ASSERT_FALSE(m->AddWordByWordId(500, 3));
  ASSERT_FALSE(m->AddWordByWordId(400, 2));
  const auto text = Text(2, n, 200);
  ASSERT_FALSE(m->PerformAdaptation(text.data(), static_cast<uint32_t>(text.size())));
  const uint32_t w = 2, u = n + 1, b = m->BigramCount();
  ASSERT_GT(b, 3u);
  uint32_t size = 0;
  EXPECT_TRUE(m->GetModificationBuffer(nullptr, &size));
  EXPECT_STREQ(err_LastInfo().text, "The buffer presented to this function is too small.");
  EXPECT_EQ(size, 30 + 12 * w + 4 * u + 6 * b);
  // Written at an address one past a multiple of 4: the part starts 3 on.
  std::vector<uint8_t> storage(size + 8);
  uint8_t* at = storage.data();
  while ((reinterpret_cast<uintptr_t>(at) & 3) != 1) ++at;
  uint32_t small = size - 1;
  EXPECT_TRUE(m->GetModificationBuffer(at, &small));
  EXPECT_EQ(small, size);
  ASSERT_FALSE(m->GetModificationBuffer(at, &size));
  EXPECT_EQ(vx_GetU32LE(at + 3), w);
  EXPECT_EQ(vx_GetU32LE(at + 3 + 4), u);
  EXPECT_EQ(vx_GetU32LE(at + 3 + 20), 400u);  // records by ascending word id
  // The part as laid out, from its aligned start.
  const std::vector<uint8_t> saved(at + 3, at + size);
  std::vector<uint8_t> seed(saved.size() + 1, static_cast<uint8_t>(n));
  std::copy(saved.begin(), saved.end(), seed.begin() + 1);
  WriteFuzzSeed("slm_modification_buffer", "adapted", seed);

  SLMModif* fresh = base.Make();
  ASSERT_FALSE(fresh->AddModificationBuffer(at, size));
  EXPECT_TRUE(fresh->IsValid());
  EXPECT_EQ(fresh->UserWordCount(), 2u);
  EXPECT_EQ(fresh->CumulativeCount(), m->CumulativeCount());
  for (uint32_t h = 0; h <= n; ++h)
    for (uint32_t x = 0; x <= n; ++x) {
      LmScore s1 = 0, s2 = 0;
      ASSERT_FALSE(m->GetProbWithHistory(x, &h, 1, &s1));
      ASSERT_FALSE(fresh->GetProbWithHistory(x, &h, 1, &s2));
      ASSERT_EQ(s1, s2);
    }
  std::vector<uint8_t> again(size + 8);
  uint8_t* at2 = again.data();
  while ((reinterpret_cast<uintptr_t>(at2) & 3) != 1) ++at2;
  ASSERT_FALSE(fresh->GetModificationBuffer(at2, &size));
  EXPECT_EQ(std::vector<uint8_t>(at2 + 3, at2 + size), saved);

  // Refusals, on a 4-aligned copy so that the fields sit at fixed offsets.
  const size_t uni = 20 + 12 * w, bh = uni + 4 * u, bw = bh + 2 * b;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    uint32_t size;
  } cases[] = {
      {"below 30 bytes", [](std::vector<uint8_t>&) {}, 29},
      {"one byte short", [](std::vector<uint8_t>&) {}, size - 1},
      {"12 W wraps 32 bits", [](std::vector<uint8_t>& v) { vx_PutU32LE(&v[0], 0x20000000u); }, size},
      {"no unigrams but bigrams", [](std::vector<uint8_t>& v) { vx_PutU32LE(&v[4], 0); }, size},
      {"unigram count not N + 1", [](std::vector<uint8_t>& v) { vx_PutU32LE(&v[4], u - 1); }, size},
      {"bigram history id reaching U", [&](std::vector<uint8_t>& v) { vx_PutU16LE(&v[bh], u); }, size},
      {"bigram word id reaching U", [&](std::vector<uint8_t>& v) { vx_PutU16LE(&v[bw + 2], u); }, size},
      {"flagged user word with id N + 1",
       [](std::vector<uint8_t>& v) { vx_PutU16LE(&v[20 + 10], 1); }, size},  // its own id is N + 1
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> words(size / 4 + 1);
    uint8_t* p = reinterpret_cast<uint8_t*>(words.data());
    std::vector<uint8_t> v = saved;
    c.damage(v);
    std::memcpy(p, v.data(), v.size());
    EXPECT_TRUE(fresh->AddModificationBuffer(p, c.size)) << c.what;
    EXPECT_STREQ(err_LastInfo().text, "Input modification buffer is corrupted") << c.what;
  }
  EXPECT_EQ(fresh->UserWordCount(), 2u);  // nothing changed
  EXPECT_TRUE(fresh->IsValid());
  // A flagged record inside the tables is taken over and used.
  {
    std::vector<uint32_t> words(size / 4 + 1);
    uint8_t* p = reinterpret_cast<uint8_t*>(words.data());
    std::memcpy(p, saved.data(), saved.size());
    vx_PutU16LE(p + 20 + 8, 7);
    vx_PutU16LE(p + 20 + 10, 1);
    EXPECT_FALSE(fresh->AddModificationBuffer(p, size)) << err_LastInfo().text;
    EXPECT_EQ(fresh->MapWordIdToLmId(400), 7u);
  }
  // The part of a model never adapted restores its user words only.
  SLMModif* empty = base.Make();
  ASSERT_FALSE(empty->AddWordByWordId(600, 1));
  uint32_t esize = 64;
  std::vector<uint32_t> ebuf(16);
  ASSERT_FALSE(empty->GetModificationBuffer(reinterpret_cast<uint8_t*>(ebuf.data()), &esize));
  EXPECT_EQ(esize, 30u + 12);
  SLMModif* other = base.Make();
  ASSERT_FALSE(other->AddModificationBuffer(reinterpret_cast<uint8_t*>(ebuf.data()), esize));
  EXPECT_FALSE(other->IsValid());
  EXPECT_EQ(other->UserWordCount(), 1u);
  for (SLMModif* x : {m, fresh, empty, other}) base.Drop(x);
}

TEST(SlmModif, LimitsAndAllocationFailures) {
  uint8_t table[4] = {0, 0, 1, 0};
  const SlmTable16 t{table, 2};
  TestHeap heap;
  SLMModif* m = nullptr;
  EXPECT_TRUE(SLMModif::Create(heap.Allocator(), heap.Allocator(), t, 65532, &m));
  EXPECT_EQ(err_LastInfo().kind, VX_ERRKIND_LIMIT);
  ASSERT_FALSE(SLMModif::Create(heap.Allocator(), heap.Allocator(), t, 65531, &m));
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), m));

  Base base(6);
  const auto text = Text(5, 6, 60);
  std::vector<uint8_t> saved;
  {
    SLMModif* s = base.Make();
    ASSERT_FALSE(s->PerformAdaptation(text.data(), static_cast<uint32_t>(text.size())));
    uint32_t size = 0;
    (void)s->GetModificationBuffer(nullptr, &size);
    saved.resize(size + 4);
    ASSERT_FALSE(s->GetModificationBuffer(saved.data(), &size));
    base.Drop(s);
  }
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    SLMModif* s = nullptr;
    VX_TRY(SLMModif::Create(a, a, base.data->WordToLmIdTable(), base.data->LmIdCount(), &s));
    Error e = s->AddWordByWordId(100, 2);
    if (!e) e = s->PerformAdaptation(text.data(), static_cast<uint32_t>(text.size()));
    if (e) {
      EXPECT_FALSE(s->IsValid());  // a failed adaptation leaves the model as it was
    } else {
      e = s->AddModificationBuffer(saved.data(), static_cast<uint32_t>(saved.size()));
      EXPECT_TRUE(s->IsValid());
    }
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, s));
    return e;
  });
}

}  // namespace
