#include "slm/slm_cache.h"

namespace orvex {

namespace {

constexpr uint32_t kNotLooked = 0, kExpanded = 1, kDirect = 2;

// Bytes the stored layout gives a block or score cache of n entries; the
// areas of one model must stay below 64 KiB.
uint64_t AreaBytes(uint64_t n, uint64_t perEntry) { return (perEntry * n + 5) & ~static_cast<uint64_t>(3); }

// Whether a block holds an entry of the history of prefix.
template <unsigned K>
bool HoldsHistory(const CompressedNGramIndex<K>& index, uint32_t block, const NGramKey<K>& prefix) {
  typename CompressedNGramIndex<K>::Cursor c;
  if (!index.BlockFirst(block, &c)) return false;
  do {
    if (NGramSameHistory(c.key, prefix)) return true;
  } while (index.BlockNext(&c));
  return false;
}

// Most blocks a lookup range of one history covers: the blocks that start in
// the history, plus the block before when the first of them does not start
// at word 0 and the block before holds entries of the history. The block
// before is only walked where the plain count would exceed the capacity.
template <unsigned K>
uint32_t MaxSpan(const CompressedNGramIndex<K>& index, uint32_t capacity) {
  const uint32_t n = index.BlockCount();
  uint32_t best = n != 0 ? 1 : 0;
  for (uint32_t i = 0; i < n;) {
    const NGramKey<K> first = index.StartKey(i);
    uint32_t k = i + 1;
    while (k < n && NGramSameHistory(index.StartKey(k), first)) ++k;
    uint32_t span = k - i;
    if (i > 0 && first.f[K - 1] != 0 && (span + 1 <= capacity || HoldsHistory(index, i - 1, first))) ++span;
    if (span > best) best = span;
    i = k;
  }
  return best;
}

template <unsigned K>
void Place(SLMCache::Part<K>& p, uint8_t*& wide, uint8_t*& narrow) {
  auto take16 = [&](uint32_t n) {
    uint16_t* r = reinterpret_cast<uint16_t*>(wide);
    wide += 2 * static_cast<size_t>(n);
    return r;
  };
  p.startWord = take16(p.blockCap);
  p.offset = take16(p.blockCap);
  p.length = take16(p.blockCap);
  p.words = take16(p.entryCap);
  p.state = narrow;
  narrow += p.blockCap;
  p.codes = narrow;
  narrow += p.entryCap;
}

// Fills the block range of the history in p.key; false when it exceeds the
// block capacity.
template <unsigned K>
bool SetBlocks(SLMCache::Part<K>& p) {
  p.count = 0;
  p.pairs = 0;
  const uint32_t n = p.index->BlockCount();
  NGramKey<K> lo = p.key, hi = p.key;
  lo.f[K - 1] = 0;
  hi.f[K - 1] = 0xFFFF;
  int32_t a = p.index->FindBlock(0, n, lo);
  if (a < 0) a = 0;
  const int32_t b = p.index->FindBlock(static_cast<uint32_t>(a), n, hi);
  if (b < 0) return true;
  uint32_t count = static_cast<uint32_t>(b - a) + 1;
  // A first block from an earlier history may hold none of this history's
  // entries; it is dropped where it would exceed the capacity.
  if (count > p.blockCap && count > 1 && !NGramSameHistory(p.index->StartKey(static_cast<uint32_t>(a)), p.key) &&
      !HoldsHistory(*p.index, static_cast<uint32_t>(a), p.key)) {
    ++a;
    --count;
  }
  if (count > p.blockCap) return false;
  p.first = static_cast<uint32_t>(a);
  for (uint32_t j = 0; j < count; ++j) {
    const NGramKey<K> s = p.index->StartKey(p.first + j);
    // A first block that starts in an earlier history covers the history's
    // words from 0.
    p.startWord[j] = NGramSameHistory(s, p.key) ? static_cast<uint16_t>(s.f[K - 1]) : 0;
    p.state[j] = kNotLooked;
  }
  p.count = count;
  return true;
}

// Appends the entries of block j that belong to the history; false when
// they do not fit (the pairs are then left as they were).
template <unsigned K>
bool Expand(SLMCache::Part<K>& p, uint32_t j) {
  typename CompressedNGramIndex<K>::Cursor c;
  if (!p.index->BlockFirst(p.first + j, &c)) return false;
  const uint32_t start = p.pairs;
  do {
    if (!NGramSameHistory(c.key, p.key)) continue;
    if (p.pairs >= p.entryCap || c.code > 0xFF) {
      p.pairs = start;
      return false;
    }
    p.words[p.pairs] = static_cast<uint16_t>(c.key.f[K - 1]);
    p.codes[p.pairs] = static_cast<uint8_t>(c.code);
    ++p.pairs;
  } while (p.index->BlockNext(&c));
  p.offset[j] = static_cast<uint16_t>(start);
  p.length[j] = static_cast<uint16_t>(p.pairs - start);
  return true;
}

// Last index in [0, n) whose value is <= w; -1 when none.
int32_t LastAtMost(const uint16_t* v, uint32_t n, uint32_t w) {
  if (n <= kSlmCacheLinearSearch) {
    for (int32_t i = static_cast<int32_t>(n) - 1; i >= 0; --i)
      if (v[i] <= w) return i;
    return -1;
  }
  uint32_t lo = 0, hi = n;  // answer + 1 in [lo, hi]
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (v[mid] <= w)
      lo = mid + 1;
    else
      hi = mid;
  }
  return static_cast<int32_t>(lo) - 1;
}

template <unsigned K>
uint32_t Lookup(SLMCache::Part<K>& p, uint32_t w) {
  if (p.count == 0 || w > 0xFFFF) return 0;
  const int32_t j = LastAtMost(p.startWord, p.count, w);
  if (j < 0) return 0;
  if (p.state[j] == kNotLooked)
    p.state[j] = p.index->BlockExpandable(p.first + j) && Expand(p, static_cast<uint32_t>(j)) ? kExpanded : kDirect;
  if (p.state[j] == kExpanded) {
    const uint16_t* words = p.words + p.offset[j];
    const uint32_t n = p.length[j];
    const int32_t i = LastAtMost(words, n, w);
    return i >= 0 && words[i] == w ? p.codes[p.offset[j] + i] : 0;
  }
  NGramKey<K> key = p.key;
  key.f[K - 1] = w;
  return p.index->GetIndexFromBlock(key, static_cast<int32_t>(p.first + j));
}

}  // namespace

Error SLMCache::Create(OOCAllocator& mem, OOCAllocator& alloc, const SLMData& data, SLMCache** out) {
  return OOC_CreateObject(mem, out, [](SLMCache* c) { return c->Init(); }, alloc, data);
}

SLMCache::~SLMCache() { m_alloc.Free(m_memory); }

Error SLMCache::Init() {
  m_bigramMatrix = m_data.Bigrams().IsMatrix();
  m_bi.index = &m_data.Bigrams().Compressed();
  m_tri.index = &m_data.TrigramIndex();
  uint64_t total = 0;
  if (!m_bigramMatrix) {
    m_bi.blockCap = m_bi.index->MaxBlocksPerHistory();
    m_bi.entryCap = m_bi.index->MaxEntriesPerHistory();
    total += AreaBytes(m_bi.blockCap, 7) + AreaBytes(m_bi.entryCap, 3);
  }
  m_tri.blockCap = m_tri.index->MaxBlocksPerHistory();
  m_tri.entryCap = m_tri.index->MaxEntriesPerHistory();
  total += AreaBytes(m_tri.blockCap, 7) + AreaBytes(m_tri.entryCap, 3);
  // Capacities come from the buffer: their areas must fit 16 bits, and the
  // block capacity must hold the widest history, so that no history is
  // refused later.
  if (total >= 0x10000 || (!m_bigramMatrix && MaxSpan(*m_bi.index, m_bi.blockCap) > m_bi.blockCap) ||
      MaxSpan(*m_tri.index, m_tri.blockCap) > m_tri.blockCap)
    return err_GenerateErrorData("SLM buffer corrupted");
  const size_t wide = 2 * (3 * static_cast<size_t>(m_bi.blockCap + m_tri.blockCap) + m_bi.entryCap + m_tri.entryCap);
  const size_t narrow = m_bi.blockCap + m_tri.blockCap + m_bi.entryCap + m_tri.entryCap;
  m_bytes = wide + narrow;
  if (m_bytes != 0) VX_TRY(m_alloc.MallocArray(m_bytes, &m_memory));
  uint8_t* w = m_memory;
  uint8_t* n = m_memory + wide;
  Place(m_bi, w, n);
  Place(m_tri, w, n);
  return kOk;
}

uint32_t SLMCache::SetHistory(const uint32_t* lmIds, uint32_t n, bool noTrigram) {
  const uint32_t p = m_length;
  if (n > 2) {
    lmIds += n - 2;
    n = 2;
  }
  m_length = n;
  if (n == 0) return p != 0 ? kSlmCacheChanged : kSlmCacheUnchanged;
  uint32_t answer = kSlmCacheUnchanged;
  const uint32_t h1 = lmIds[n - 1];
  if (p == 0 || p == 0xFFFFFFFFu || h1 != m_bi.key.f[0]) {
    answer = kSlmCacheChanged;
    m_bi.key.f[0] = h1;
    if (!m_bigramMatrix && !SetBlocks(m_bi)) {
      m_length = 0xFFFFFFFFu;  // nothing is kept: the next history is prepared afresh
      return kSlmCacheOverflow;
    }
  }
  if (n >= 2 && m_tri.index->BlockCount() != 0 && !noTrigram) {
    const uint32_t h2 = lmIds[0];
    if (p != 2 || h2 != m_tri.key.f[0] || h1 != m_tri.key.f[1]) {
      m_tri.key.f[0] = h2;
      m_tri.key.f[1] = h1;
      if (!SetBlocks(m_tri)) {
        m_length = 0xFFFFFFFFu;
        return kSlmCacheOverflow;
      }
      answer = kSlmCacheChanged;
    }
    return answer;
  }
  if (p >= 2 && answer == kSlmCacheUnchanged && m_tri.count != 0) answer = kSlmCacheChanged;
  m_tri.count = 0;
  m_tri.key = {};
  return answer;
}

LmScore SLMCache::GetBiSc(uint32_t word) {
  if (m_length == 0 || m_length == 0xFFFFFFFFu) return kLmScoreMissing;
  if (m_bigramMatrix) return m_data.GetBiSc(word, m_bi.key.f[0]);
  return SLMData::Score(m_data.BigramScores(), Lookup(m_bi, word));
}

LmScore SLMCache::GetTriSc(uint32_t word) {
  if (m_length < 2 || m_length == 0xFFFFFFFFu) return kLmScoreMissing;
  return SLMData::Score(m_data.TrigramScores(), Lookup(m_tri, word));
}

}  // namespace orvex
