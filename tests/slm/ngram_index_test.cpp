// Compressed bigram and trigram indexes: lookups, seeks and iteration against
// a std::map over seeded random keys for every encoding kind, the edge cases
// of the block encodings, and damaged descriptors answered as missing.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/stream/byte_order.h"
#include "slm/ngram_index.h"
#include "support/slm_index_writer.h"

using namespace orvex;

namespace {

template <unsigned K>
NGramKey<K> ToKey(const SlmKey<K>& k) {
  NGramKey<K> r;
  for (unsigned i = 0; i < K; ++i) r.f[i] = k[i];
  return r;
}

template <unsigned K>
std::vector<uint8_t> Write(const std::map<SlmKey<K>, uint8_t>& m, const SlmIndexOptions& opt) {
  std::vector<uint8_t> out;
  if constexpr (K == 2)
    SlmWriteBigramIndex(out, kBigramIndexBase, m, opt);
  else
    SlmWriteTrigramIndex(out, kTrigramIndexBase, m, opt);
  return out;
}

template <unsigned K>
Error Load(const std::vector<uint8_t>& b, CompressedNGramIndex<K>* idx, bool hist = false) {
  size_t next = 0;
  Error e = idx->Init(b.data(), b.size(), 0, K == 2 ? kBigramIndexBase : kTrigramIndexBase, 1, hist, nullptr, &next);
  if (!e) {
    EXPECT_EQ(next, b.size());
  }
  return e;
}

template <unsigned K>
std::map<SlmKey<K>, uint8_t> RandomKeys(uint32_t seed, size_t count, bool withZeroCodes) {
  std::mt19937 rng(seed);
  std::map<SlmKey<K>, uint8_t> m;
  // Few histories and close words, so that every kind finds runs to encode;
  // some far jumps, so that the wide kinds are needed too.
  while (m.size() < count) {
    SlmKey<K> k;
    for (unsigned i = 0; i + 1 < K; ++i) k[i] = static_cast<uint16_t>(1 + rng() % 12);
    k[K - 1] = static_cast<uint16_t>(rng() % 8 == 0 ? 1 + rng() % 60000 : 1 + rng() % 400);
    const uint8_t code = static_cast<uint8_t>(withZeroCodes && rng() % 10 == 0 ? 0 : 1 + rng() % 255);
    m[k] = code;
  }
  return m;
}

template <unsigned K>
void CheckAgainstMap(const std::map<SlmKey<K>, uint8_t>& m, const CompressedNGramIndex<K>& idx, uint32_t seed,
                     const std::string& what) {
  for (const auto& [k, code] : m) ASSERT_EQ(idx.GetIndexOfKey(ToKey<K>(k)), code) << what;
  std::mt19937 rng(seed);
  for (int i = 0; i < 2000; ++i) {
    SlmKey<K> k;
    for (unsigned j = 0; j + 1 < K; ++j) k[j] = static_cast<uint16_t>(rng() % 14);
    k[K - 1] = static_cast<uint16_t>(rng() % 2 ? rng() % 65536 : rng() % 420);
    auto it = m.find(k);
    ASSERT_EQ(idx.GetIndexOfKey(ToKey<K>(k)), it == m.end() ? 0u : it->second) << what;
  }
  // Full iteration: every non-zero entry once, ascending.
  CompressedNGramIterator<K> iter(idx);
  auto it = m.begin();
  while (iter.Next()) {
    while (it != m.end() && it->second == 0) ++it;
    ASSERT_NE(it, m.end()) << what;
    ASSERT_EQ(iter.Key().f[K - 1], it->first[K - 1]) << what;
    ASSERT_EQ(iter.Key().f[0], it->first[0]) << what;
    ASSERT_EQ(iter.Code(), it->second) << what;
    ++it;
  }
  while (it != m.end() && it->second == 0) ++it;
  EXPECT_EQ(it, m.end()) << what;
  // Seeks land on the map's lower bound among non-zero entries.
  for (int i = 0; i < 200; ++i) {
    SlmKey<K> k;
    for (unsigned j = 0; j + 1 < K; ++j) k[j] = static_cast<uint16_t>(rng() % 14);
    k[K - 1] = static_cast<uint16_t>(rng() % 420);
    auto lb = m.lower_bound(k);
    while (lb != m.end() && lb->second == 0) ++lb;
    CompressedNGramIterator<K> s(idx);
    s.Seek(ToKey<K>(k));
    if (lb == m.end()) {
      EXPECT_FALSE(s.Next()) << what;
    } else {
      ASSERT_TRUE(s.Next()) << what;
      for (unsigned j = 0; j < K; ++j) ASSERT_EQ(s.Key().f[j], lb->first[j]) << what;
    }
  }
}

template <unsigned K>
void RunAllKinds(int kinds) {
  for (int kind = -1; kind < kinds; ++kind) {
    for (uint32_t perBlock : {0u, 3u, 40u}) {
      const uint32_t seed = 17u * static_cast<uint32_t>(kind + 2) + perBlock;
      const auto m = RandomKeys<K>(seed, 600, true);
      SlmIndexOptions opt;
      opt.forceKind = kind;
      opt.maxPerBlock = perBlock;
      // Forced dense tables over far words grow large (one encoding record);
      // the other kinds may need many records of shifts.
      opt.offsetBits = kind == 0 || kind == 1 ? 24 : 18;
      opt.countBits = 6;
      CompressedNGramIndex<K> idx;
      const auto bytes = Write<K>(m, opt);
      ASSERT_FALSE(Load<K>(bytes, &idx));
      CheckAgainstMap<K>(m, idx, seed + 1,
                         "kind " + std::to_string(kind) + " per block " + std::to_string(perBlock));
    }
  }
}

TEST(NGramIndex, BigramEqualsMapForEveryKind) { RunAllKinds<2>(6); }
TEST(NGramIndex, TrigramEqualsMapForEveryKind) { RunAllKinds<3>(7); }

TEST(NGramIndex, EmptyIndexAnswersMissing) {
  CompressedNGramIndex<2> idx;
  const auto bytes = Write<2>({}, {});
  ASSERT_FALSE(Load<2>(bytes, &idx));
  EXPECT_EQ(idx.BlockCount(), 0u);
  EXPECT_EQ(idx.GetIndexOfKey({{1, 1}}), 0u);
  CompressedNGramIterator<2> it(idx);
  EXPECT_FALSE(it.Next());
}

TEST(NGramIndex, DenseTableBoundsAndStartKeys) {
  // One dense block (kind 0) with start (5, 10) and c = 3; the table element
  // for word 12 is 0 (missing); (7, 2) starts the next block with n = 0.
  std::map<SlmKey<2>, uint8_t> m{{{5, 10}, 9}, {{5, 11}, 4}, {{5, 12}, 0}, {{5, 13}, 6}, {{7, 2}, 8}};
  SlmIndexOptions opt;
  opt.forceKind = 0;
  BigramIndexCompressed idx;
  const auto bytes = Write<2>(m, opt);  // read in place: must outlive idx
  ASSERT_FALSE(Load<2>(bytes, &idx));
  ASSERT_EQ(idx.BlockCount(), 2u);
  struct Case {
    uint32_t h, w, code;
  } cases[] = {{5, 9, 0}, {5, 10, 9}, {5, 11, 4}, {5, 12, 0}, {5, 13, 6}, {5, 14, 0},
               {6, 1, 0}, {7, 2, 8}, {7, 3, 0}, {4, 65535, 0}, {0, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(idx.GetIndex(c.w, c.h), c.code) << c.h << "," << c.w;
  EXPECT_EQ(idx.FindBlock(0, 2, {{5, 9}}), -1);
  EXPECT_EQ(idx.FindBlock(0, 2, {{7, 1}}), 0);
  EXPECT_EQ(idx.FindBlock(0, 2, {{9, 1}}), 1);
  EXPECT_EQ(idx.GetIndexFromBlock({{5, 11}}, -1), 0u);
  // Seeking word 0xFFFFFFFF of a history gives its first entry.
  CompressedNGramIterator<2> it(idx);
  it.Seek({{7, 0xFFFFFFFFu}});
  ASSERT_TRUE(it.Next());
  EXPECT_EQ(it.Key().f[1], 2u);
  it.Seek({{5, 12}});  // the zero-coded entry is skipped
  ASSERT_TRUE(it.Next());
  EXPECT_EQ(it.Key().f[1], 13u);
}

TEST(NGramIndex, PackedWordBeyondItsHistoryIsMissing) {
  // Packed u8 (kind 3): (3, 5) (3, 8) then history 4 in the same block. (3, 9)
  // lies between the two histories and must be missing; (4, 1) carries its
  // word absolutely.
  std::map<SlmKey<2>, uint8_t> m{{{3, 5}, 1}, {{3, 8}, 2}, {{4, 1}, 3}, {{4, 6}, 4}};
  SlmIndexOptions opt;
  opt.forceKind = 3;
  BigramIndexCompressed idx;
  const auto bytes = Write<2>(m, opt);
  ASSERT_FALSE(Load<2>(bytes, &idx));
  ASSERT_EQ(idx.BlockCount(), 1u);
  EXPECT_EQ(idx.GetIndex(9, 3), 0u);
  EXPECT_EQ(idx.GetIndex(1, 4), 3u);
  EXPECT_EQ(idx.GetIndex(6, 4), 4u);
  EXPECT_EQ(idx.GetIndex(7, 4), 0u);
}

TEST(NGramIndex, HistoryTableAndMaxima) {
  std::map<SlmKey<2>, uint8_t> m;
  for (uint16_t w = 1; w <= 10; ++w) m[{2, w}] = static_cast<uint8_t>(w);
  m[{4, 1}] = 1;
  SlmIndexOptions opt;
  opt.maxPerBlock = 3;
  opt.historyTable = true;
  opt.historyCount = 6;
  BigramIndexCompressed idx;
  const auto bytes = Write<2>(m, opt);
  ASSERT_FALSE(Load<2>(bytes, &idx, true));
  EXPECT_EQ(idx.BlockCount(), 3u);  // blocks of 1 + 3 entries; (4, 1) joins the third
  EXPECT_EQ(idx.MaxBlocksPerHistory(), 3u);
  EXPECT_EQ(idx.MaxEntriesPerHistory(), 10u);
  EXPECT_EQ(idx.HistoryFirstBlock(2), 0);
  EXPECT_EQ(idx.HistoryFirstBlock(4), 2);  // shares block 2 with (2, 9), (2, 10)
  EXPECT_EQ(idx.HistoryFirstBlock(3), -1);  // no entries
  EXPECT_EQ(idx.HistoryFirstBlock(6), -1);  // past the table
}

// Offset of the data of block id in a written index.
size_t BlockData(const std::vector<uint8_t>& b, uint32_t id) {
  size_t pos = 0;
  while (pos + 8 <= b.size()) {
    if (vx_GetU32LE(&b[pos]) == id) return pos + 8;
    pos += 8 + ((vx_GetU32LE(&b[pos + 4]) + 3) & ~3u);
  }
  ADD_FAILURE() << "no block " << id;
  return 0;
}

TEST(NGramIndex, DamagedDescriptorsAnswerMissing) {
  std::map<SlmKey<2>, uint8_t> m{{{1, 1}, 5}, {{1, 2}, 6}, {{1, 3}, 7}};
  const uint32_t B = kBigramIndexBase;
  struct Case {
    const char* what;
    int kind;
    uint32_t desc;  // descriptor written over block 0's (A = 20, Bc = 8)
  } cases[] = {
      {"offset past the codes", 5, (1u << 19) | (2u << 20)},
      {"count past the codes", 5, 0u | (200u << 20)},
      {"encoding index past the records", 5, (2u << 20) | (7u << 28)},
      {"dense table past its block", 0, 3u | (2u << 20)},
      {"delta past its block", 2, 1u | (2u << 20)},
  };
  for (const Case& c : cases) {
    SlmIndexOptions opt;
    opt.forceKind = c.kind;
    auto b = Write<2>(m, opt);
    vx_PutU32LE(&b[BlockData(b, B + 10)], c.desc);
    BigramIndexCompressed idx;
    ASSERT_FALSE(Load<2>(b, &idx)) << c.what;
    EXPECT_EQ(idx.GetIndex(1, 1), 5u) << c.what;  // the start entry stays readable
    EXPECT_EQ(idx.GetIndex(3, 1), 0u) << c.what;
    CompressedNGramIterator<2> it(idx);
    EXPECT_TRUE(it.Next()) << c.what;
    EXPECT_FALSE(it.Next()) << c.what;
  }
  // Packed shifts that leave no bits for the word, and an unknown kind.
  for (uint32_t rec : {8u, 9u}) {
    SlmIndexOptions opt;
    opt.forceKind = 3;
    auto b = Write<2>(m, opt);
    const size_t enc = BlockData(b, B + 16);
    if (rec == 8) vx_PutU32LE(&b[enc + 4], 8);  // shift s = 8 of u8 entries
    if (rec == 9) vx_PutU32LE(&b[enc], 6);      // kind 6 is not a bigram kind
    BigramIndexCompressed idx;
    ASSERT_FALSE(Load<2>(b, &idx));
    EXPECT_EQ(idx.GetIndex(2, 1), 0u);
  }
}

TEST(NGramIndex, ReaderRejections) {
  std::map<SlmKey<3>, uint8_t> m{{{1, 1, 1}, 5}, {{1, 1, 2}, 6}};
  const uint32_t T = kTrigramIndexBase;
  struct Case {
    const char* what;
    size_t (*patch)(std::vector<uint8_t>&);
    const char* message;
  } cases[] = {
      {"wrong id", [](std::vector<uint8_t>& b) { vx_PutU32LE(&b[BlockData(b, T + 4) - 8], T + 9); return b.size(); },
       "Buffer corrupted: Wrong block Id found"},
      {"truncated", [](std::vector<uint8_t>& b) { return b.size() - 5; },
       "Buffer corrupted: block runs past the end of the buffer"},
      {"size past the end", [](std::vector<uint8_t>& b) { vx_PutU32LE(&b[BlockData(b, T + 2) - 4], 0x7FFFFFF0u); return b.size(); },
       "Buffer corrupted: block runs past the end of the buffer"},
      {"A + Bc over 32", [](std::vector<uint8_t>& b) { vx_PutU32LE(&b[BlockData(b, T + 14)], 13); return b.size(); },
       "Compressed index corrupted: offset and count fields exceed 32 bits"},
      {"fewer start keys", [](std::vector<uint8_t>& b) { vx_PutU32LE(&b[BlockData(b, T + 10) - 4], 9); return b.size(); },
       "Compressed index corrupted: fewer start keys than blocks"},
  };
  SlmIndexOptions two;
  two.maxPerBlock = 0;  // two blocks, one start key each
  for (const Case& c : cases) {
    auto b = Write<3>(m, two);
    const size_t len = c.patch(b);
    TrigramIndexCompressed idx;
    size_t next = 0;
    Error e = idx.Init(b.data(), len, 0, T, 1, false, nullptr, &next);
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA) << c.what;
    EXPECT_STREQ(err_LastInfo().text, c.message) << c.what;
  }
}

}  // namespace
