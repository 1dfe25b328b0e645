// The language-model buffer reader over buffers written from ARPA text:
// every stored score comes back, in both bigram index forms, and damaged
// buffers are refused with their messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/stream/byte_order.h"
#include "slm/slm_data.h"
#include "support/slm_writer.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

// Five words; "b c" has trigrams but no back-off weight of its own, and "c"
// has no back-off weight (no bigrams).
const char* const kArpa = R"(\data\
ngram 1=5
ngram 2=6
ngram 3=3

\1-grams:
-1.0 <s> -0.3
-0.7 a -0.2
-0.8 b -0.25
-0.9 c
-1.1 </s>

\2-grams:
-0.3 <s> a -0.1
-0.5 a b -0.15
-0.6 a c
-0.4 b c
-0.2 b </s>
-0.45 c </s>

\3-grams:
-0.1 <s> a b
-0.2 a b c
-0.15 b c </s>

\end\
)";

struct Loaded {
  std::vector<uint8_t> bytes;
  SLMData data;
};

void CheckScores(const ArpaModel& m, const SLMData& d, const std::string& what) {
  const uint32_t n = static_cast<uint32_t>(m.words.size());
  ASSERT_EQ(d.LmIdCount(), n) << what;
  ASSERT_EQ(d.WordIdCount(), n + 1) << what;
  for (uint32_t h = 0; h <= n + 1; ++h) {
    const uint16_t hk = static_cast<uint16_t>(h);
    if (h >= 1 && h <= n) {
      EXPECT_EQ(d.WordToLmId(h), h);
      EXPECT_EQ(d.Unigram(h), SlmCostOfLog10(m.prob.at({hk}))) << what;
      auto b = m.backoff.find({hk});
      EXPECT_EQ(d.BigramBackoff(h), b == m.backoff.end() ? 0 : SlmCostOfLog10(b->second)) << what;
    }
    for (uint32_t w = 0; w <= n + 1; ++w) {
      const uint16_t wk = static_cast<uint16_t>(w);
      auto bi = m.prob.find({hk, wk});
      EXPECT_EQ(d.GetBiSc(w, h), bi == m.prob.end() ? kLmScoreMissing : SlmCostOfLog10(bi->second))
          << what << " " << h << " " << w;
      // Back-off weight of (older h, newer w): present for every context
      // with trigrams, 0 where the file omits it.
      bool hasTri = false;
      for (auto& [k, lp] : m.prob) hasTri |= k.size() == 3 && k[0] == h && k[1] == w;
      auto bo = m.backoff.find({hk, wk});
      const LmScore expectBo =
          bo != m.backoff.end() ? SlmCostOfLog10(bo->second) : hasTri ? 0 : kLmScoreMissing;
      EXPECT_EQ(d.GetTriBoWt(w, h), expectBo) << what << " " << h << " " << w;
      for (uint32_t x = 0; x <= n + 1; ++x) {
        auto t = m.prob.find({hk, wk, static_cast<uint16_t>(x)});
        EXPECT_EQ(d.GetTriSc(x, w, h), t == m.prob.end() ? kLmScoreMissing : SlmCostOfLog10(t->second)) << what;
      }
    }
  }
}

TEST(SlmData, ScoresComeBackInBothIndexForms) {
  const ArpaModel m = ParseArpa(kArpa);
  for (bool matrix : {false, true}) {
    for (int kind : {-1, 5}) {
      SlmWriterOptions opt;
      opt.bigramMatrix = matrix;
      opt.bigram.forceKind = opt.backoff.forceKind = kind;
      opt.trigram.forceKind = kind < 0 ? -1 : 6;
      const auto bytes = SlmWriteBuffer(m, opt);
      SLMData d;
      ASSERT_FALSE(d.Init(bytes.data(), bytes.size(), nullptr));
      EXPECT_EQ(d.ModelType(), kSlmWordModel);
      EXPECT_EQ(d.Bigrams().IsMatrix(), matrix);
      CheckScores(m, d, std::string(matrix ? "matrix" : "compressed") + " kind " + std::to_string(kind));
      EXPECT_EQ(d.ClassIdToWordId(0), kSlmNoWord);
      EXPECT_EQ(d.GetClassBackoffScore(1, 2), kLmScoreMissing);
      EXPECT_EQ(d.GetUsedMemory(), sizeof(SLMData));
    }
  }
}

TEST(SlmData, CodeTablesQuantiseWhenValuesExceedThem) {
  const ArpaModel m = ParseArpa(kArpa);
  SlmWriterOptions opt;
  opt.maxCodes = 2;  // six distinct bigram costs in two groups
  const auto bytes = SlmWriteBuffer(m, opt);
  SLMData d;
  ASSERT_FALSE(d.Init(bytes.data(), bytes.size(), nullptr));
  std::set<LmScore> seen;
  for (auto& [k, lp] : m.prob) {
    if (k.size() != 2) continue;
    const LmScore s = d.GetBiSc(k[1], k[0]);
    seen.insert(s);
    EXPECT_LE(std::abs(s - SlmCostOfLog10(lp)), 6) << k[0] << " " << k[1];
  }
  EXPECT_EQ(seen.size(), 2u);
}

TEST(SlmData, OwnedBufferIsFreedAlsoOnFailure) {
  const auto bytes = SlmWriteBuffer(ParseArpa(kArpa));
  TestHeap heap;
  for (bool damage : {false, true}) {
    uint8_t* owned = nullptr;
    ASSERT_FALSE(heap.Allocator().MallocArray(bytes.size(), &owned));
    std::memcpy(owned, bytes.data(), bytes.size());
    if (damage) owned[8] = 8;  // alignment
    SLMData* d = nullptr;
    Error e = SLMData::Create(heap.Allocator(), owned, bytes.size(), &heap.Allocator(), &d);
    EXPECT_EQ(static_cast<bool>(e), damage);
    if (!damage) {
      EXPECT_EQ(d->GetUsedMemory(), sizeof(SLMData) + bytes.size());
      EXPECT_EQ(d->GetBiSc(2, 1), SlmCostOfLog10(-0.3));
      ASSERT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), d));
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(SlmData, Rejections) {
  const ArpaModel m = ParseArpa(kArpa);
  const auto plain = SlmWriteBuffer(m);
  SlmWriterOptions mo;
  mo.bigramMatrix = true;
  const auto matrix = SlmWriteBuffer(m, mo);
  struct Case {
    const char* what;
    bool useMatrix;
    void (*patch)(std::vector<uint8_t>&);
    uint32_t kind;
    const char* message;  // prefix
  } cases[] = {
      {"version", false, [](std::vector<uint8_t>& b) { vx_PutU32LE(&b[0], 0x10061); }, VX_ERRKIND_DATA,
       "Wrong SLM buffer version"},
      {"byte order 0", false, [](std::vector<uint8_t>& b) { vx_PutU32LE(&b[4], 0); }, VX_ERRKIND_DATA,
       "Wrong SLM buffer byte order"},
      {"byte order 2", false, [](std::vector<uint8_t>& b) { vx_PutU32LE(&b[4], 2); }, VX_ERRKIND_DATA,
       "Unknown buffer byte-order."},
      {"alignment", false, [](std::vector<uint8_t>& b) { vx_PutU32LE(&b[8], 8); }, VX_ERRKIND_DATA,
       "Wrong SLM buffer alignment"},
      {"type 2", false, [](std::vector<uint8_t>& b) { vx_PutU32LE(&b[SlmBlockAt(b, kSlmBlockType) + 8], 2); },
       VX_ERRKIND_DATA, "Wrong SLM bufferngram type "},
      {"wrong block id", false,
       [](std::vector<uint8_t>& b) { vx_PutU32LE(&b[SlmBlockAt(b, kSlmBlockTrigramScores)], 0x10099); },
       VX_ERRKIND_DATA, "Buffer corrupted: Wrong block Id found"},
      {"block past the end", false, [](std::vector<uint8_t>& b) { b.resize(SlmBlockAt(b, kSlmBlockClassToWord) + 4); },
       VX_ERRKIND_DATA, "Buffer corrupted: block runs past the end of the buffer"},
      {"matrix size", true,
       [](std::vector<uint8_t>& b) { vx_PutU16LE(&b[SlmBlockAt(b, kSlmBlockBigramMatrix) + 8 + 6], 1); },
       VX_ERRKIND_DATA, "Matrix buffer corrupt: Wrong number of elements found"},
      {"short score table", false,
       [](std::vector<uint8_t>& b) { vx_PutU32LE(&b[SlmBlockAt(b, kSlmBlockBigramScores) + 4], 510); },
       VX_ERRKIND_DATA, "Score table does not cover its codes"},
      {"LM id above N", false,
       [](std::vector<uint8_t>& b) { vx_PutU16LE(&b[SlmBlockAt(b, kSlmBlockWordToLmId) + 8 + 2], 6); },
       VX_ERRKIND_DATA, "Buffer corrupted: LM id out of range"},
      {"back-off count", false,
       [](std::vector<uint8_t>& b) { vx_PutU32LE(&b[SlmBlockAt(b, kSlmBlockBigramBackoff) + 4], 8); },
       VX_ERRKIND_DATA, "Buffer corrupted: unigram and back-off weight counts differ"},
      {"header only", false, [](std::vector<uint8_t>& b) { b.resize(8); }, VX_ERRKIND_DATA,
       "Wrong SLM buffer version"},
  };
  for (const Case& c : cases) {
    auto b = c.useMatrix ? matrix : plain;
    c.patch(b);
    SLMData d;
    Error e = d.Init(b.data(), b.size(), nullptr);
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(e.Kind(), c.kind) << c.what;
    EXPECT_EQ(std::string(err_LastInfo().text).rfind(c.message, 0), 0u) << c.what << ": " << err_LastInfo().text;
  }
  // The last LM id (N) itself is accepted: the boundary of the id check.
  auto b = plain;
  vx_PutU16LE(&b[SlmBlockAt(b, kSlmBlockWordToLmId) + 8 + 2], 5);
  SLMData d;
  EXPECT_FALSE(d.Init(b.data(), b.size(), nullptr));
  EXPECT_EQ(d.WordToLmId(1), 5u);
}

}  // namespace
