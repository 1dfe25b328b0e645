// The history score cache against the direct lookups of the buffer, for
// every history and word of a seeded random model under every forced block
// encoding, with and without the expansion flag; its change answers; the
// capacity checks at load; no allocation per history or lookup.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/stream/byte_order.h"
#include "slm/slm_cache.h"
#include "slm/slm_static.h"
#include "support/slm_writer.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

struct Loaded {
  TestHeap heap;
  std::vector<uint8_t> bytes;
  SLMData* data = nullptr;
  SLMCache* cache = nullptr;
  Error error;
  explicit Loaded(std::vector<uint8_t> b) : bytes(std::move(b)) {
    error = SLMData::Create(heap.Allocator(), bytes.data(), bytes.size(), nullptr, &data);
    if (!error) error = SLMCache::Create(heap.Allocator(), heap.Allocator(), *data, &cache);
  }
  ~Loaded() {
    if (cache != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), cache));
    }
    if (data != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), data));
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
};

TEST(SlmCache, EqualsDirectLookupsUnderEveryEncoding) {
  const int n = 16;
  const ArpaModel model = ParseArpa(SlmRandomArpa(11, n));
  struct Case {
    int biKind, triKind;
    uint32_t perBlock;
    bool expandable, matrix;
  } cases[] = {
      {-1, -1, 5, true, false}, {-1, -1, 5, false, false}, {0, 0, 3, true, false}, {1, 1, 4, true, false},
      {2, 2, 6, true, false},   {3, 3, 5, true, false},    {4, 4, 5, true, false}, {5, 5, 7, true, false},
      {3, 5, 5, false, false},  {4, 6, 2, false, false},   {5, 6, 64, true, false}, {-1, -1, 3, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kinds " << c.biKind << "/" << c.triKind << " per block " << c.perBlock
                                    << (c.expandable ? " expandable" : "") << (c.matrix ? " matrix" : ""));
    SlmWriterOptions opt;
    opt.bigramMatrix = c.matrix;
    opt.bigram.forceKind = c.biKind;
    opt.trigram.forceKind = c.triKind;
    opt.bigram.maxPerBlock = opt.trigram.maxPerBlock = c.perBlock;
    opt.bigram.expandable = opt.trigram.expandable = c.expandable;
    Loaded l(SlmWriteBuffer(model, opt));
    ASSERT_FALSE(l.error);
    // Histories in a shuffled order, each asked twice in a row; words in
    // both directions so that blocks are expanded from either end.
    std::vector<std::pair<uint32_t, uint32_t>> hist;
    for (uint32_t a = 1; a <= n; ++a)
      for (uint32_t b = 1; b <= n; ++b) hist.push_back({a, b});
    std::shuffle(hist.begin(), hist.end(), std::mt19937(3));
    for (auto [h2, h1] : hist) {
      const uint32_t ids[2] = {h2, h1};
      for (int pass = 0; pass < 2; ++pass) {
        const uint32_t answer = l.cache->SetHistory(ids, 2, false);
        if (pass == 1) {
          ASSERT_EQ(answer, kSlmCacheUnchanged);
        }
        ASSERT_NE(answer, kSlmCacheOverflow);
        for (int k = 0; k <= n + 1; ++k) {
          const uint32_t w = pass == 0 ? k : n + 1 - k;
          ASSERT_EQ(l.cache->GetTriSc(w), l.data->GetTriSc(w, h1, h2)) << h2 << " " << h1 << " " << w;
          ASSERT_EQ(l.cache->GetBiSc(w), l.data->GetBiSc(w, h1)) << h1 << " " << w;
        }
      }
      ASSERT_NE(l.cache->SetHistory(ids + 1, 1, false), kSlmCacheOverflow);
      for (uint32_t w = 0; w <= n + 1; ++w) {
        ASSERT_EQ(l.cache->GetBiSc(w), l.data->GetBiSc(w, h1));
        ASSERT_EQ(l.cache->GetTriSc(w), kLmScoreMissing);
      }
    }
  }
}

const char* const kSmall = R"(\data\
\1-grams:
-1.0 a -0.3
-0.7 b -0.2
-0.8 c -0.1
\2-grams:
-0.3 a b -0.1
-0.6 b c
-0.5 c a
\3-grams:
-0.1 a b c
\end\
)";

TEST(SlmCache, ChangeAnswers) {
  Loaded l(SlmWriteBuffer(ParseArpa(kSmall)));
  ASSERT_FALSE(l.error);
  const uint32_t ab[2] = {1, 2}, cb[2] = {3, 2}, b[1] = {2}, c[1] = {3};
  struct Step {
    const uint32_t* ids;
    uint32_t n;
    bool noTrigram;
    uint32_t answer;
  } steps[] = {
      {nullptr, 0, false, kSlmCacheChanged},  // the first history always counts as new
      {nullptr, 0, false, kSlmCacheUnchanged},
      {ab, 2, false, kSlmCacheChanged},
      {ab, 2, false, kSlmCacheUnchanged},
      {b, 1, false, kSlmCacheChanged},  // same newer word, the trigram part held blocks
      {b, 1, false, kSlmCacheUnchanged},
      {ab, 2, true, kSlmCacheUnchanged},  // no trigram part: only the newer word counts
      {cb, 2, false, kSlmCacheChanged},
      {ab, 2, false, kSlmCacheChanged},
      {c, 1, false, kSlmCacheChanged},
      {nullptr, 0, false, kSlmCacheChanged},
  };
  int i = 0;
  for (const Step& s : steps) EXPECT_EQ(l.cache->SetHistory(s.ids, s.n, s.noTrigram), s.answer) << "step " << i++;
  // A word below the first block's start word of a history scores missing:
  // history c's only bigram is (c, a), so nothing below a is there.
  ASSERT_EQ(l.cache->SetHistory(c, 1, false), kSlmCacheChanged);
  EXPECT_EQ(l.cache->GetBiSc(0), kLmScoreMissing);
  EXPECT_EQ(l.cache->GetBiSc(1), SlmCostOfLog10(-0.5));
}

TEST(SlmCache, CapacitiesAreCheckedAtLoad) {
  SlmWriterOptions opt;
  opt.bigram.maxPerBlock = opt.trigram.maxPerBlock = 2;
  const auto good = SlmWriteBuffer(ParseArpa(SlmRandomArpa(5, 12)), opt);
  // Value blocks of the stored maxima: blocks per history and entries per
  // history of the bigram and trigram indexes.
  const uint32_t biBlocks = kBigramIndexBase + 13, biEntries = kBigramIndexBase + 15;
  const uint32_t triBlocks = kTrigramIndexBase + 15, triEntries = kTrigramIndexBase + 17;
  auto valueOf = [&](uint32_t id) { return vx_GetU32LE(&good[SlmBlockAt(good, id) + 8]); };
  ASSERT_GT(valueOf(biBlocks), 1u);
  ASSERT_GT(valueOf(triBlocks), 1u);
  struct Case {
    uint32_t id, value;
    bool loads;
  } cases[] = {
      {biBlocks, valueOf(biBlocks), true},     {biBlocks, valueOf(biBlocks) - 1, false},
      {triBlocks, valueOf(triBlocks), true},   {triBlocks, valueOf(triBlocks) - 1, false},
      {biEntries, 0x10000, false},             // areas past 16 bits
      {triEntries, 0xFFFFFFFFu, false},        // would wrap a 32-bit sum
      {biBlocks, 0x40000000u, false},          // would wrap 7n in 32 bits
      {biEntries, 0, true},                    // no room to expand: every block decoded directly
  };
  // The largest bigram entry capacity whose areas stay below 64 KiB with the
  // others, and one more.
  auto area = [](uint64_t n, uint64_t per) { return (per * n + 5) & ~uint64_t{3}; };
  const uint64_t rest = area(valueOf(biBlocks), 7) + area(valueOf(triBlocks), 7) + area(valueOf(triEntries), 3);
  uint32_t fit = 0;
  while (rest + area(fit + 1, 3) < 0x10000) ++fit;
  for (uint32_t v : {fit, fit + 1}) {
    std::vector<uint8_t> b = good;
    vx_PutU32LE(&b[SlmBlockAt(b, biEntries) + 8], v);
    Loaded l(b);
    EXPECT_EQ(!l.error, v == fit) << v;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id << " = " << c.value);
    std::vector<uint8_t> b = good;
    vx_PutU32LE(&b[SlmBlockAt(b, c.id) + 8], c.value);
    Loaded l(b);
    EXPECT_EQ(!l.error, c.loads);
    if (c.loads) {
      const uint32_t ids[2] = {3, 4};
      ASSERT_NE(l.cache->SetHistory(ids, 2, false), kSlmCacheOverflow);
      for (uint32_t w = 0; w <= 13; ++w) EXPECT_EQ(l.cache->GetBiSc(w), l.data->GetBiSc(w, 4));
    } else {
      EXPECT_STREQ(err_LastInfo().text, "SLM buffer corrupted");
    }
  }
}

TEST(SlmCache, StaticModelAllocatesNothingPerHistoryOrWord) {
  const auto bytes = SlmWriteBuffer(ParseArpa(SlmRandomArpa(9, 12)));
  TestHeap heap;
  SLMStatic* s = nullptr;
  ASSERT_FALSE(SLMStatic::ConFromBuffer(heap.Allocator(), heap.Allocator(), bytes.data(), bytes.size(), nullptr, &s));
  const uint64_t before = heap.TotalAllocations();
  for (uint32_t a = 0; a <= 12; ++a)
    for (uint32_t b = 0; b <= 12; ++b) {
      const uint32_t h[2] = {a, b};
      ASSERT_FALSE(s->SetHistory(h, 2, nullptr));
      for (uint32_t w = 1; w <= 12; ++w) {
        LmScore x = 0;
        ASSERT_FALSE(s->GetProb(w, &x));
      }
    }
  EXPECT_EQ(heap.TotalAllocations(), before);
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), s));
}

}  // namespace
