/*
 * Builds and queries an adapted bigram model over the LM ids of a loaded language model.
 * PerformAdaptation counts the given words and derives smoothed unigrams, discounted bigrams and
 * back-off weights, which Take swaps in as one set. Lookups map a word id to an LM id, through the
 * model's table or a sorted list of user words, and then search the sorted pair list. SetHistory
 * stores one history's range of pairs for GetProb, and new tables reset it. The modification
 * buffer functions carry the tables and user words to and from bytes.
 */
#include "slm/slm_modif.h"

#include <algorithm>
#include <cstring>

#include "platform/stream/byte_order.h"
#include "slm/slm_prob.h"

namespace orvex {

namespace {

constexpr const char* kCorrupted = "Input modification buffer is corrupted";
constexpr const char* kTooSmall = "The buffer presented to this function is too small.";
// Memoised score ranges of small counts during estimation.
constexpr uint32_t kUnigramMemo = 256, kBigramMemo = 16;
// LM ids below this can be counted; 65532 and above are markers.
constexpr uint32_t kMaxLmIds = kSlmSentenceBreakLmId;

// The leave-one-out discount (units of 2^-15) for the numbers n[c] of
// distinct pairs seen c times, c = 1..cmax: the root of the likelihood's
// derivative by bisection, or one half where there is none.
uint32_t LeaveOneOutDiscount(const uint32_t* n, uint32_t cmax, uint32_t distinct) {
  if (distinct < 3 || cmax < 1 || n[1] == 0) return kSlmDiscountOne / 2;
  uint64_t widest = 0;
  for (uint32_t c = 1; c <= cmax; ++c) widest = std::max<uint64_t>(widest, static_cast<uint64_t>(c) * n[c]);
  const int32_t s = std::max<int32_t>(0, 30 - static_cast<int32_t>(GetMaxBits(widest)));
  // For d between 0 and kSlmDiscountOne the first term is positive and the others negative, and
  // the sum falls as d grows, so there is at most one root. With only counts of one and two it
  // lies at n1 / (n1 + 2 * n2): four pairs seen once and one seen twice give 4/6 of
  // kSlmDiscountOne, apart from rounding.
  auto f = [&](int64_t d) {
    int64_t sum = (static_cast<int64_t>(n[1]) << s) / d;
    for (uint32_t c = 2; c <= cmax; ++c)
      if (n[c] != 0)
        sum += (static_cast<int64_t>(c) * n[c] << s) / (d - static_cast<int64_t>(c - 1) * kSlmDiscountOne);
    return sum;
  };
  // The ends stop one short of 0 and kSlmDiscountOne, where the divisor for c = 1 or c = 2 would
  // be zero. Without opposite signs there is no root to bracket.
  const int64_t f1 = f(1), f2 = f(kSlmDiscountOne - 1);
  if (!((f1 < 0 && f2 > 0) || (f1 > 0 && f2 < 0))) return kSlmDiscountOne / 2;
  int64_t lo = 1, hi = kSlmDiscountOne - 1, mid = kSlmDiscountOne / 2;
  // Each step keeps the sign change between lo and hi until they are neighbours. The end with the
  // smaller absolute value is then taken, hi on a tie.
  while (lo < mid) {
    if ((f(mid) > 0) == (f1 < 0))
      hi = mid;
    else
      lo = mid;
    mid = (lo + hi) / 2;
  }
  const int64_t fl = f(lo), fh = f(hi);
  return static_cast<uint32_t>((fh < 0 ? -fh : fh) > (fl < 0 ? -fl : fl) ? lo : hi);
}

// Back-off weight that makes a history's distribution sum to one: the mass
// left by its bigrams over the unigram mass of the words without a bigram;
// a negative cost where the first is the larger.
LmScore NormalisingWeight(SlmProb bigramLeft, SlmProb unigramLeft) {
  // The smaller mass is divided by the larger, so the quotient does not exceed one and the sign
  // carries the direction. With 0.25 left by the bigrams and 0.5 by the unigrams the quotient is
  // 0.5, a cost of 14; swapped, the result is -14.
  if (slm_prob_compare(unigramLeft, bigramLeft) >= 0)
    return SlmProbWeight_GetLogProb(slm_prob_divide(bigramLeft, unigramLeft));
  return static_cast<LmScore>(-SlmProbWeight_GetLogProb(slm_prob_divide(unigramLeft, bigramLeft)));
}

template <class T>
Error Array(OOCAllocator& a, uint64_t n, T** out) {
  *out = nullptr;
  if (n == 0) return kOk;
  if (n > 0xFFFFFFFFu / sizeof(T)) return err_GenerateErrorLimit("Language model too large");
  return a.CallocArray(static_cast<size_t>(n), out);
}

}  // namespace

Error SLMModif::Create(OOCAllocator& mem, OOCAllocator& alloc, const SlmTable16& wordToLm, uint32_t lmIds,
                       SLMModif** out) {
  // The table points into the language model's buffer, so that buffer must outlive this object.
  return OOC_CreateObject(mem, out, [](SLMModif* m) { return m->Init(); }, alloc, wordToLm, lmIds);
}

Error SLMModif::Init() {
  // LM ids from 65532 on are markers; a model that reaches them cannot be
  // adapted.
  if (m_n >= kMaxLmIds) return err_GenerateErrorLimit("Too many LM ids for the user model");
  ClearHistory();
  return kOk;
}

SLMModif::~SLMModif() {
  Tables t{m_unigram, m_backoff, m_pairs, m_bigramScore, 0, 0, 0};
  FreeTables(t);
  m_alloc.Free(m_users);
}

void SLMModif::FreeTables(Tables& t) {
  m_alloc.Free(t.unigram);
  m_alloc.Free(t.backoff);
  m_alloc.Free(t.pairs);
  m_alloc.Free(t.bigram);
  t = Tables();
}

// Takes ownership of the tables in t and empties t, so that a later FreeTables(t) in the caller's
// clean-up does not free what now belongs to the object.
void SLMModif::Take(Tables& t) {
  Tables old{m_unigram, m_backoff, m_pairs, m_bigramScore, 0, 0, 0};
  FreeTables(old);
  m_unigram = t.unigram;
  m_backoff = t.backoff;
  m_pairs = t.pairs;
  m_bigramScore = t.bigram;
  m_unigramCount = t.unigramCount;
  m_backoffCount = t.backoffCount;
  m_bigramCount = t.bigramCount;
  t = Tables();
  // The stored history range belongs to the old bigram list.
  ClearHistory();
}

void SLMModif::ClearHistory() {
  m_histLength = 0;
  m_histWord = kSlmNoWord;
  m_histLm = 0;
  m_histBackoff = kLmScoreMissing;
  m_first = m_end = 0;
}

// The model's own table comes first; the user words are searched only when it gives no LM id.
// Unless useOwn is set, a user word borrows the LM id of its template, which is looked up in the
// model's table alone, so a template known only as a user word gives 0.
uint32_t SLMModif::MapWordIdToLmId(uint32_t word) const {
  if (word == kSlmSentenceBreakWord) return kSlmSentenceBreakLmId;
  if (word < m_wordToLm.count && m_wordToLm.At(word) != 0) return m_wordToLm.At(word);
  const uint32_t i = SlmLowerBound(m_userCount, word, [&](uint32_t k) { return m_users[k].word; });
  if (i == m_userCount || m_users[i].word != word) return 0;
  const SlmUserWord& u = m_users[i];
  if (u.useOwn != 0) return u.ownLmId;
  return u.templateWord < m_wordToLm.count ? m_wordToLm.At(u.templateWord) : 0;
}

// Replaces the adapted tables with ones estimated from these words alone; of earlier calls only
// the running total in m_cumulative remains. Everything is built in t and taken over at the end,
// so a failure on the way leaves the current model as it was.
Error SLMModif::PerformAdaptation(const uint32_t* words, uint32_t count) {
  if (count == 0) return err_GenerateErrorData("No words to adapt to");
  if (words == nullptr) return err_GenerateErrorArg("words");
  const uint32_t n = m_n;
  uint32_t* ids = nullptr;
  uint32_t* counts = nullptr;
  uint32_t* pairs = nullptr;  // history << 16 | word, then the distinct ones
  uint32_t* pairCounts = nullptr;
  uint32_t* contextCounts = nullptr;
  uint32_t* seen = nullptr;
  Tables t;
  Error e;
  auto cleanUp = [&] {
    m_alloc.Free(ids);
    m_alloc.Free(counts);
    m_alloc.Free(pairs);
    m_alloc.Free(pairCounts);
    m_alloc.Free(contextCounts);
    m_alloc.Free(seen);
    FreeTables(t);
  };
  e = Array(m_alloc, count, &ids);
  if (e) return cleanUp(), e;
  // Words without an LM id drop out; their neighbours become adjacent.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t l = MapWordIdToLmId(words[i]);
    if (l != 0 && (l <= n || l == kSlmSentenceBreakLmId)) ids[kept++] = l;
  }
  if (kept == 0) {
    cleanUp();
    return err_GenerateErrorData("Not enough words to adapt to");
  }
  if ((e = Array(m_alloc, uint64_t{n} + 1, &counts)) || (e = Array(m_alloc, kept, &pairs)))
    return cleanUp(), e;
  uint64_t total = 0;
  uint32_t pairTokens = 0;
  for (uint32_t i = 0; i < kept; ++i) {
    if (ids[i] == kSlmSentenceBreakLmId) continue;
    ++counts[ids[i]];
    ++total;
    // A pair needs two neighbours with no break between them. The ids 3 5 3 5 break 3 give the
    // pairs (3,5), (5,3), (3,5) from five counted words. Ids in pairs are at most n, which Init
    // keeps below the markers, so each half fits 16 bits.
    if (i > 0 && ids[i - 1] != kSlmSentenceBreakLmId) pairs[pairTokens++] = ids[i - 1] << 16 | ids[i];
  }
  // Sorting brings equal pairs together for the counting below and groups them by history. The
  // back-off loop and the later binary searches depend on this order too.
  std::sort(pairs, pairs + pairTokens);
  if ((e = Array(m_alloc, pairTokens, &pairCounts)) || (e = Array(m_alloc, uint64_t{n} + 1, &contextCounts)))
    return cleanUp(), e;
  uint32_t distinct = 0, cmax = 0;
  for (uint32_t i = 0; i < pairTokens; ++i) {
    // Compacts in place: distinct never runs ahead of i, so no unread pair is overwritten. The
    // example above ends with (3,5) counted twice and (5,3) once.
    if (distinct == 0 || pairs[distinct - 1] != pairs[i]) pairs[distinct++] = pairs[i];
    ++pairCounts[distinct - 1];
  }
  for (uint32_t i = 0; i < distinct; ++i) {
    // A history is counted only where a pair follows it, so the value can be below counts[h], as
    // for a word before a break or at the end.
    contextCounts[pairs[i] >> 16] += pairCounts[i];
    cmax = std::max(cmax, pairCounts[i]);
  }

  // Unigrams: P(l) = (c(l) + 5/512) / (T + 5N/512).
  if ((e = Array(m_alloc, uint64_t{n} + 1, &t.unigram)) || (e = Array(m_alloc, uint64_t{n} + 1, &t.backoff)))
    return cleanUp(), e;
  t.unigramCount = t.backoffCount = n + 1;
  // Numerator and denominator are both scaled by 512 to stay whole numbers. With 100 counted
  // words, 1000 LM ids and a count of 3 the probability is 1541 / 56200, a cost of about 72. If
  // only sentence breaks were kept, total is 0 and each LM id gets 1 / n.
  const uint64_t u = 512 * total + 5 * static_cast<uint64_t>(n);
  LmScore unigramMemo[kUnigramMemo];
  for (LmScore& s : unigramMemo) s = -1;
  for (uint32_t l = 1; l <= n; ++l) {
    const uint32_t c = counts[l];
    // The score depends on c alone, so small counts are computed once. -1 marks an empty memo
    // slot, since a probability of at most one has no negative cost.
    LmScore s = c < kUnigramMemo ? unigramMemo[c] : -1;
    if (s < 0) s = SlmProbWeight_GetLogProb(CountToProb(512 * static_cast<uint64_t>(c) + 5, u));
    if (c < kUnigramMemo) unigramMemo[c] = s;
    t.unigram[l] = s;
  }

  uint32_t discount = kSlmDiscountOne / 2;
  if (distinct != 0) {
    if ((e = Array(m_alloc, uint64_t{cmax} + 1, &seen))) return cleanUp(), e;
    for (uint32_t i = 0; i < distinct; ++i) ++seen[pairCounts[i]];
    discount = LeaveOneOutDiscount(seen, cmax, distinct);
    if ((e = Array(m_alloc, 2 * uint64_t{distinct}, &t.pairs)) || (e = Array(m_alloc, distinct, &t.bigram)))
      return cleanUp(), e;
    t.bigramCount = distinct;
    // Bigrams: P(w | h) = (c - D) / n_h.
    LmScore bigramMemo[kBigramMemo][kBigramMemo];
    for (auto& row : bigramMemo)
      for (LmScore& s : row) s = -1;
    for (uint32_t i = 0; i < distinct; ++i) {
      const uint32_t h = pairs[i] >> 16, c = pairCounts[i], nh = contextCounts[h];
      const bool memo = nh < kBigramMemo;
      // A pair is never seen more often than its history, so c stays inside the memo whenever nh
      // does. With c = 2, nh = 4 and a discount of one half the probability is 1.5 / 4, a cost of
      // about 20.
      LmScore s = memo ? bigramMemo[nh][c] : -1;
      if (s < 0)
        s = SlmProbWeight_GetLogProb(
            CountToProb(uint64_t{c} * kSlmDiscountOne - discount, uint64_t{nh} * kSlmDiscountOne));
      if (memo) bigramMemo[nh][c] = s;
      t.pairs[2 * i] = static_cast<uint16_t>(h);
      t.pairs[2 * i + 1] = static_cast<uint16_t>(pairs[i] & 0xFFFF);
      t.bigram[i] = s;
    }
    // Back-off weights of every history with bigrams.
    for (uint32_t i = 0; i < distinct;) {
      const uint32_t h = pairs[i] >> 16;
      uint64_t k = 0, unigramSum = 0, pairSum = 0;
      for (; i < distinct && pairs[i] >> 16 == h; ++i) {
        ++k;
        unigramSum += counts[pairs[i] & 0xFFFF];
        pairSum += pairCounts[i];
      }
      // a is the unigram mass of the words not seen after h; b is the mass that discounting freed
      // from its bigrams, k * discount over the history's count. Two distinct pairs with four
      // occurrences and a discount of one half leave 2 * 0.5 / 4 = 0.25.
      const SlmProb a = slm_prob_calc_complement(CountToProb(5 * k + 512 * unigramSum, u));
      const SlmProb b = slm_prob_calc_complement(
          CountToProb(kSlmDiscountOne * pairSum - k * discount, kSlmDiscountOne * uint64_t{contextCounts[h]}));
      // Histories without bigrams keep the zero they were allocated with, which passes the unigram
      // score through unchanged.
      t.backoff[h] = NormalisingWeight(b, a);
    }
  }
  Take(t);
  m_discount = discount;
  m_total = static_cast<uint32_t>(total);
  m_cumulative += static_cast<uint32_t>(total);
  m_valid = true;
  cleanUp();
  return kOk;
}

uint32_t SLMModif::LowerBound(uint32_t h, uint32_t w) const {
  return SlmLowerBound(m_bigramCount, h << 16 | w, [&](uint32_t k) { return PairKey(k); });
}

// The result is an index into the whole pair list even when only a part is searched; an empty
// range gives -1.
int32_t SLMModif::FindBigram(uint32_t first, uint32_t end, uint32_t h, uint32_t w) const {
  const uint32_t key = h << 16 | w;
  const uint32_t i = first + SlmLowerBound(end - first, key, [&](uint32_t k) { return PairKey(first + k); });
  return i < end && PairKey(i) == key ? static_cast<int32_t>(i) : -1;
}

LmScore SLMModif::Score(uint32_t lm, uint32_t first, uint32_t end, uint32_t historyLm) const {
  const int32_t i = FindBigram(first, end, historyLm, lm);
  if (i >= 0) return m_bigramScore[i];
  return static_cast<LmScore>(UnigramScore(lm) + BackoffWeight(historyLm));
}

// An unmapped word scores 0 with kOk even while the model is not valid; GetProbWithHistory tests
// validity first and returns an error for the same word.
Error SLMModif::GetProb(uint32_t word, LmScore* out) {
  const uint32_t lm = MapWordIdToLmId(word);
  if (lm == 0) {
    *out = 0;
    return kOk;
  }
  if (!m_valid) {
    *out = kLmScoreMissing;
    return err_GenerateErrorData("SLM user buffer is corrupted");
  }
  // The sentence-break marker is no word of the tables.
  if (lm >= m_unigramCount) {
    *out = 0;
    return kOk;
  }
  if (m_histLength == 0) {
    *out = m_unigram[lm];
    return kOk;
  }
  const int32_t i = FindBigram(m_first, m_end, m_histLm, lm);
  *out = i >= 0 ? m_bigramScore[i] : static_cast<LmScore>(m_unigram[lm] + m_histBackoff);
  return kOk;
}

Error SLMModif::GetProbWithHistory(uint32_t word, const uint32_t* history, int32_t n, LmScore* out) {
  if (!m_valid) {
    *out = kLmScoreMissing;
    return err_GenerateErrorData("SLM user buffer is corrupted");
  }
  const uint32_t lm = MapWordIdToLmId(word);
  if (lm == 0 || lm >= m_unigramCount) {
    *out = 0;
    return kOk;
  }
  if (history == nullptr || n <= 0) {
    *out = m_unigram[lm];
    return kOk;
  }
  *out = Score(lm, 0, m_bigramCount, MapWordIdToLmId(history[n - 1]));
  return kOk;
}

Error SLMModif::SetHistory(const uint32_t* history, int32_t n, uint32_t* changed) {
  if (changed != nullptr) *changed = 0;
  if (!m_valid) return kOk;
  if (history == nullptr || n <= 0) {
    if (m_histLength != 0 && changed != nullptr) *changed = 1;
    ClearHistory();
    return kOk;
  }
  const uint32_t word = history[n - 1];
  const uint32_t lm = MapWordIdToLmId(word);
  // LM ids are compared, not word ids, because two words that share one get the same scores.
  if (m_histLength == 1 && lm == m_histLm) return kOk;
  if (changed != nullptr) *changed = 1;
  m_histLength = 1;
  m_histWord = word;
  m_histLm = lm;
  if (lm == 0 || lm >= m_backoffCount) {
    // No LM id of the tables: no bigrams, no weight.
    m_first = m_end = 0;
    m_histBackoff = 0;
    return kOk;
  }
  // Pairs are sorted by history first, so those of lm end where those of lm + 1 would begin. lm +
  // 1 still fits 16 bits because Init limits the number of LM ids.
  m_first = LowerBound(lm, 0);
  m_end = LowerBound(lm + 1, 0);
  m_histBackoff = m_backoff[lm];
  return kOk;
}

Error SLMModif::AddWord(uint32_t, uint32_t) {
  return err_GenerateErrorNotSupported("Function SLMModif_AddWord not implemented");
}
Error SLMModif::AdaptLMFromOrthography(const uint32_t*, uint32_t) {
  return err_GenerateErrorNotSupported("Function SLMModif_AdaptLMFromOrthography not implemented");
}
Error SLMModif::DoAdaptation() {
  return err_GenerateErrorNotSupported("Function SLMModif_DoAdaptation not implemented");
}

Error SLMModif::AddWordByWordId(uint32_t word, uint32_t templateWord) {
  // The position found doubles as the insertion point, which keeps the list sorted by word id as
  // the binary searches need.
  const uint32_t lo = SlmLowerBound(m_userCount, word, [&](uint32_t k) { return m_users[k].word; });
  if (lo < m_userCount && m_users[lo].word == word) return err_GenerateErrorData("WordId already exists");
  if (m_userCount >= 0xFFFFFFFFu / sizeof(SlmUserWord)) return err_GenerateErrorLimit("Too many user words");
  SlmUserWord* grown = m_users;
  VX_TRY(m_alloc.ReallocArray(&grown, static_cast<size_t>(m_userCount) + 1));
  m_users = grown;
  std::memmove(m_users + lo + 1, m_users + lo, (m_userCount - lo) * sizeof(SlmUserWord));
  // useOwn is 0, so the word scores through its template; the own LM id stored here is one past
  // the model's last.
  m_users[lo] = SlmUserWord{word, templateWord, static_cast<uint16_t>(m_n + 1), 0};
  ++m_userCount;
  return kOk;
}

void SLMModif::RemoveAddedWord(uint32_t word) {
  const uint32_t lo = SlmLowerBound(m_userCount, word, [&](uint32_t k) { return m_users[k].word; });
  if (lo >= m_userCount || m_users[lo].word != word) return;
  std::memmove(m_users + lo, m_users + lo + 1, (m_userCount - lo - 1) * sizeof(SlmUserWord));
  --m_userCount;
}

uint64_t SLMModif::ModificationSize() const {
  // The 4 bytes per LM id are its unigram score and back-off weight; the 6 per bigram are history,
  // word and score, 16 bits each.
  return kSlmModifHeaderReported + uint64_t{kSlmUserWordRecordBytes} * m_userCount + 4 * uint64_t{m_unigramCount} +
         6 * uint64_t{m_bigramCount};
}

Error SLMModif::GetModificationBuffer(uint8_t* buffer, uint32_t* size) {
  if (size == nullptr) return err_GenerateErrorArg("size");
  const uint64_t need = ModificationSize();
  if (need > 0xFFFFFFFFu) return err_GenerateErrorLimit("Modification buffer too large");
  // The caller's size must be read before the needed one replaces it. A call with a null buffer
  // thus reports the size needed, although it returns an error.
  const uint32_t have = *size;
  *size = static_cast<uint32_t>(need);
  if (buffer == nullptr || have < need) return err_GenerateErrorData(kTooSmall);
  // The part starts at the first multiple of 4 in the buffer.
  uint8_t* p = const_cast<uint8_t*>(PartStart(buffer));
  const uint32_t u = m_unigramCount;
  vx_PutU32LE(p, m_userCount);
  vx_PutU32LE(p + 4, u);
  vx_PutU32LE(p + 8, m_cumulative);
  vx_PutU32LE(p + 12, m_bigramCount);
  vx_PutU32LE(p + 16, m_reserved);
  p += kSlmModifHeaderLaidOut;
  for (uint32_t i = 0; i < m_userCount; ++i, p += kSlmUserWordRecordBytes) {
    vx_PutU32LE(p, m_users[i].word);
    vx_PutU32LE(p + 4, m_users[i].templateWord);
    vx_PutU16LE(p + 8, m_users[i].ownLmId);
    vx_PutU16LE(p + 10, m_users[i].useOwn);
  }
  for (uint32_t i = 0; i < u; ++i) vx_PutU16LE(p + 2 * size_t{i}, static_cast<uint16_t>(m_unigram[i]));
  p += 2 * size_t{u};
  for (uint32_t i = 0; i < u; ++i) vx_PutU16LE(p + 2 * size_t{i}, static_cast<uint16_t>(BackoffWeight(i)));
  p += 2 * size_t{u};
  // In the buffer histories, words and scores are three separate arrays, while m_pairs interleaves
  // history and word. CheckModificationBuffer and AddModificationBuffer compute the same offsets,
  // so a change of layout must reach all three. The sorted order of the pairs is kept.
  const size_t b = m_bigramCount;
  for (size_t i = 0; i < b; ++i) {
    vx_PutU16LE(p + 2 * i, m_pairs[2 * i]);
    vx_PutU16LE(p + 2 * (b + i), m_pairs[2 * i + 1]);
    vx_PutU16LE(p + 2 * (2 * b + i), static_cast<uint16_t>(m_bigramScore[i]));
  }
  return kOk;
}

// Where the part starts in a buffer: at its first multiple of 4.
const uint8_t* SLMModif::PartStart(const uint8_t* buffer) {
  // An address one past a multiple of 4 skips (4 - 1) & 3 = 3 bytes; on a multiple the outer mask
  // turns 4 into 0.
  return buffer + ((4 - (reinterpret_cast<uintptr_t>(buffer) & 3)) & 3);
}

Error SLMModif::CheckModificationBuffer(const uint8_t* buffer, uint32_t size) const {
  if (buffer == nullptr) return err_GenerateErrorArg("buffer");
  if (size < kSlmModifHeaderReported) return err_GenerateErrorData(kCorrupted);
  const uint8_t* p = PartStart(buffer);
  const uint32_t w = vx_GetU32LE(p), u = vx_GetU32LE(p + 4), b = vx_GetU32LE(p + 12);
  // The sum is formed in 64 bits so that large counts cannot wrap to a small size. It is compared
  // with size before any record or table is read.
  const uint64_t need =
      kSlmModifHeaderReported + uint64_t{kSlmUserWordRecordBytes} * w + 4 * uint64_t{u} + 6 * uint64_t{b};
  if (need > size || (u == 0 && b > 0)) return err_GenerateErrorData(kCorrupted);
  // The tables are indexed by LM id: they must be the model's own size, and
  // every stored LM id must lie inside them.
  if (u != 0 && u != m_n + 1) return err_GenerateErrorData(kCorrupted);
  const uint8_t* rec = p + kSlmModifHeaderLaidOut;
  const uint8_t* bh = rec + size_t{kSlmUserWordRecordBytes} * w + 4 * size_t{u};
  const uint8_t* bw = bh + 2 * size_t{b};
  for (uint32_t i = 0; i < w; ++i) {
    const uint8_t* r = rec + size_t{kSlmUserWordRecordBytes} * i;
    // The own LM id matters only where useOwn is set. Without tables u is 0, so such a part may
    // hold only words that go through a template.
    if (vx_GetU16LE(r + 10) != 0 && vx_GetU16LE(r + 8) >= u) return err_GenerateErrorData(kCorrupted);
  }
  for (size_t i = 0; i < b; ++i)
    if (vx_GetU16LE(bh + 2 * i) >= u || vx_GetU16LE(bw + 2 * i) >= u) return err_GenerateErrorData(kCorrupted);
  return kOk;
}

Error SLMModif::AddModificationBuffer(const uint8_t* buffer, uint32_t size) {
  VX_TRY(CheckModificationBuffer(buffer, size));
  const uint8_t* p = PartStart(buffer);
  const uint32_t w = vx_GetU32LE(p), u = vx_GetU32LE(p + 4), cumulative = vx_GetU32LE(p + 8);
  const uint32_t b = vx_GetU32LE(p + 12), reserved = vx_GetU32LE(p + 16);
  const uint8_t* rec = p + kSlmModifHeaderLaidOut;
  const uint8_t* uni = rec + size_t{kSlmUserWordRecordBytes} * w;
  const uint8_t* bo = uni + 2 * size_t{u};
  const uint8_t* bh = bo + 2 * size_t{u};
  const uint8_t* bw = bh + 2 * size_t{b};
  const uint8_t* bs = bw + 2 * size_t{b};
  Tables t;
  SlmUserWord* users = nullptr;
  // All allocations come before the object is touched, so a failure keeps the present tables and
  // user words.
  Error e = Array(m_alloc, w, &users);
  if (!e) e = Array(m_alloc, u, &t.unigram);
  if (!e) e = Array(m_alloc, u, &t.backoff);
  if (!e) e = Array(m_alloc, 2 * uint64_t{b}, &t.pairs);
  if (!e) e = Array(m_alloc, b, &t.bigram);
  if (e) {
    m_alloc.Free(users);
    FreeTables(t);
    return e;
  }
  for (uint32_t i = 0; i < w; ++i) {
    const uint8_t* r = rec + size_t{kSlmUserWordRecordBytes} * i;
    users[i] = SlmUserWord{vx_GetU32LE(r), vx_GetU32LE(r + 4), vx_GetU16LE(r + 8), vx_GetU16LE(r + 10)};
  }
  for (uint32_t i = 0; i < u; ++i) {
    t.unigram[i] = static_cast<LmScore>(vx_GetU16LE(uni + 2 * size_t{i}));
    t.backoff[i] = static_cast<LmScore>(vx_GetU16LE(bo + 2 * size_t{i}));
  }
  for (size_t i = 0; i < b; ++i) {
    t.pairs[2 * i] = vx_GetU16LE(bh + 2 * i);
    t.pairs[2 * i + 1] = vx_GetU16LE(bw + 2 * i);
    t.bigram[i] = static_cast<LmScore>(vx_GetU16LE(bs + 2 * i));
  }
  t.unigramCount = t.backoffCount = u;
  t.bigramCount = b;
  // Nothing from here on can fail. Tables and user words are replaced, not merged, and since Take
  // clears the stored history, SetHistory must be called again before GetProb can use one.
  Take(t);
  m_alloc.Free(m_users);
  m_users = users;
  m_userCount = w;
  m_cumulative = cumulative;
  m_reserved = reserved;
  // A part saved before any adaptation has no tables: the model stays
  // unadapted.
  m_valid = u != 0;
  return kOk;
}

}  // namespace orvex
