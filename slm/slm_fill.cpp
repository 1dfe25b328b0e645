/*
 * Scores every entry of a word list after one history by refining the same output arrays in
 * stages. FillProbs starts from unigrams, adds the bigram back-off weight, overwrites the entries
 * that have a bigram, and repeats the last two steps for trigrams. Explicit scores are first
 * gathered per LM id in scratch arrays and then spread over the list, so entries that share an LM
 * id all receive them. The scratch arrays belong to the object, so calls on one object must not
 * overlap.
 */
#include "slm/slm_fill.h"

#include <cstring>

namespace orvex {

Error SLMFill::Create(OOCAllocator& mem, OOCAllocator& alloc, const uint8_t* buffer, size_t size,
                      OOCAllocator* bufferOwner, SLMFill** out) {
  // mem holds the object itself; alloc, handed on to the constructor, serves the model and the
  // arrays.
  return SlmCreateOverBuffer(mem, buffer, size, bufferOwner, out, alloc);
}

SLMFill::~SLMFill() {
  if (m_data != nullptr) OOC_DeleteRaw(m_alloc, m_data);
  m_alloc.Free(m_own);
  m_alloc.Free(m_score);
  m_alloc.Free(m_mark);
}

Error SLMFill::Init(const uint8_t* buffer, size_t size, OOCAllocator* bufferOwner) {
  VX_TRY(SLMData::Create(m_alloc, buffer, size, bufferOwner, &m_data));
  m_count = m_data->WordIdCount();
  // One slot more than there are LM ids lets the ids, which start at 1, index the arrays directly.
  m_m = m_data->LmIdCount() + 1;
  VX_TRY(m_alloc.MallocArray(m_m, &m_score));
  return m_alloc.MallocArray(m_m, &m_mark);
}

size_t SLMFill::GetUsedMemory() const {
  return m_data->GetUsedMemory() + sizeof(*this) + 3 * static_cast<size_t>(m_m) +
         (m_own != nullptr ? 2 * static_cast<size_t>(m_count) : 0);
}

Error SLMFill::SetWordMapping(const uint32_t* words, uint32_t count) {
  if (words == nullptr && count != 0) return err_GenerateErrorArg("words");
  // All ids are checked before anything changes, so a refused list leaves the old mapping in
  // force.
  for (uint32_t i = 0; i < count; ++i)
    if (words[i] >= m_data->WordIdCount()) return err_GenerateErrorArg("words");
  uint16_t* list = nullptr;
  if (count != 0) VX_TRY(m_alloc.MallocArray(count, &list));
  for (uint32_t i = 0; i < count; ++i) list[i] = static_cast<uint16_t>(m_data->WordToLmId(words[i]));
  m_alloc.Free(m_own);
  m_own = list;
  m_count = count;
  return kOk;
}

void SLMFill::Mark(uint32_t lm, LmScore score) {
  if (lm >= m_m) return;
  m_score[lm] = score;
  m_mark[lm] = 1;
}

void SLMFill::Apply(LmScore* scores, uint8_t* flags, uint8_t flag) {
  for (uint32_t i = 0; i < m_count; ++i) {
    const uint32_t l = LmIdAt(i);
    if (l < m_m && m_mark[l] != 0 && m_score[l] != kLmScoreMissing) {
      scores[i] = m_score[l];
      flags[i] = flag;
    }
  }
}

Error SLMFill::FillProbs(const uint32_t* history, int32_t n, uint32_t size, LmScore* scores, uint8_t* flags) {
  if (history == nullptr && n > 0) return err_GenerateErrorArg("history");
  if (scores == nullptr) return err_GenerateErrorArg("scores");
  if (flags == nullptr) return err_GenerateErrorArg("flags");
  if (size < m_count) return err_GenerateErrorArg("size");
  const int32_t used = n >= 2 ? 2 : n > 0 ? 1 : 0;
  uint32_t lm[2] = {0, 0};  // newer, older
  for (int32_t i = 0; i < used; ++i) {
    // Newest first: a history of 7, 8, 9 puts the LM id of 9 in lm[0] and that of 8 in lm[1].
    const uint32_t w = history[n - 1 - i];
    lm[i] = m_data->WordToLmId(w);
    if (lm[i] == 0) return err_GenerateErrorData("WordId not found");
  }
  std::memset(scores, 0, size * sizeof(LmScore));
  std::memset(flags, 0, size);
  for (uint32_t i = 0; i < m_count; ++i) {
    const uint32_t l = LmIdAt(i);
    if (l == 0 || l >= m_m) continue;
    const LmScore u = m_data->Unigram(l);
    if (u == kLmScoreMissing) continue;
    scores[i] = u;
    flags[i] = kSlmFillUnigram;
  }
  if (used == 0) return kOk;
  // Example with unigram 100 and bigram weight 20: the entry becomes 120 with flags 0x09. A bigram
  // of 60 replaces these with 60 and 0x02, and a trigram weight of 5 then gives 65 and 0x12.
  auto addToScored = [&](LmScore weight, uint8_t flag) {
    for (uint32_t i = 0; i < m_count; ++i)
      if (flags[i] != 0) {
        scores[i] = static_cast<LmScore>(scores[i] + weight);
        flags[i] |= flag;
      }
  };
  const uint32_t h1 = lm[0], h2 = lm[1];
  const LmScore bo = m_data->BigramBackoff(h1);
  if (bo != kLmScoreMissing) addToScored(bo, kSlmFillBigramBackoff);
  // Only the marks need clearing, since Apply uses a score only where its mark is set.
  std::memset(m_mark, 0, m_m);
  const SlmTable16& biScores = m_data->BigramScores();
  if (m_data->Bigrams().IsMatrix()) {
    for (uint32_t w = 1; w < m_m; ++w) {
      const uint32_t code = m_data->Bigrams().GetIndex(w, h1);
      if (code != 0) Mark(w, SLMData::Score(biScores, code));
    }
  } else {
    BigramIndexCompressedIterator it(m_data->Bigrams().Compressed());
    it.Seek({{h1, 0xFFFFFFFFu}});
    while (it.Next() && it.Key().f[0] == h1) Mark(it.Key().f[1], SLMData::Score(biScores, it.Code()));
  }
  Apply(scores, flags, kSlmFillBigram);
  if (used < 2) return kOk;
  const LmScore b3 = m_data->GetTriBoWt(h1, h2);
  if (b3 == kLmScoreMissing) return kOk;  // without a context weight no trigram is used
  addToScored(b3, kSlmFillTrigramBackoff);
  std::memset(m_mark, 0, m_m);
  TrigramIndexCompressedIterator it(m_data->TrigramIndex());
  // Trigram keys hold older, newer, word in that order; the walk stops at the first key with
  // another history pair.
  it.Seek({{h2, h1, 0xFFFFFFFFu}});
  while (it.Next() && it.Key().f[0] == h2 && it.Key().f[1] == h1)
    Mark(it.Key().f[2], SLMData::Score(m_data->TrigramScores(), it.Code()));
  Apply(scores, flags, kSlmFillTrigram);
  return kOk;
}

}  // namespace orvex
