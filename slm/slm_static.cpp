/*
 * Turns word ids into scores by way of LM ids, with clones as a second lookup for words the buffer
 * lacks. Init loads the tables and must succeed before scoring. SetHistory then resolves a history
 * once and keeps it both here and in the cache; GetProb reads the two together, so they must
 * describe the same words. GetProbWithHistory builds a temporary history and reads the tables
 * directly, leaving the stored one alone. Both routes end in Combine, which holds the back-off
 * rule. The clone table can be written to a portable buffer and merged back from one.
 */
#include "slm/slm_static.h"

#include <cstring>

#include "platform/stream/byte_order.h"

namespace orvex {

Error SLMStatic::ConFromBuffer(OOCAllocator& mem, OOCAllocator& alloc, const uint8_t* buffer, size_t size,
                               OOCAllocator* bufferOwner, SLMStatic** out) {
  return SlmCreateOverBuffer(mem, buffer, size, bufferOwner, out, alloc);
}

// The cache is built over the data, so it goes first. The null checks cover an Init that stopped
// halfway.
SLMStatic::~SLMStatic() {
  if (m_cache != nullptr) OOC_DeleteRaw(m_alloc, m_cache);
  if (m_data != nullptr) OOC_DeleteRaw(m_alloc, m_data);
  m_alloc.Free(m_clones);
}

Error SLMStatic::Init(const uint8_t* buffer, size_t size, OOCAllocator* bufferOwner) {
  VX_TRY(SLMData::Create(m_alloc, buffer, size, bufferOwner, &m_data));
  VX_TRY(SLMCache::Create(m_alloc, m_alloc, *m_data, &m_cache));
  m_history = History();
  return Reserve(1);
}

// Grows the clone table to exactly capacity entries; on failure it is left
// as it was.
Error SLMStatic::Reserve(uint64_t capacity) {
  // One block holds both columns, word ids from index 0 and templates from index capacity. Growing
  // therefore moves the templates: with 2 clones, going from capacity 2 to 3 shifts them from
  // indices 2 and 3 to 3 and 4. Hence the two copies below.
  if (capacity <= m_cloneCapacity) return kOk;
  // Keeps twice the capacity, the number of elements in the block, within 32 bits.
  if (capacity > 0xFFFFFFFFu / 2) return err_GenerateErrorLimit("Too many user words");
  uint32_t* t = nullptr;
  VX_TRY(m_alloc.MallocArray(static_cast<size_t>(capacity) * 2, &t));
  if (m_cloneCount != 0) {
    std::memcpy(t, m_clones, m_cloneCount * sizeof(uint32_t));
    std::memcpy(t + capacity, m_clones + m_cloneCapacity, m_cloneCount * sizeof(uint32_t));
  }
  m_alloc.Free(m_clones);
  m_clones = t;
  m_cloneCapacity = static_cast<uint32_t>(capacity);
  return kOk;
}

Error SLMStatic::GetClonedWordId(uint32_t word, uint32_t* templateWord) const {
  const uint32_t i = SlmLowerBound(m_cloneCount, word, [&](uint32_t k) { return m_clones[k]; });
  if (i == m_cloneCount || m_clones[i] != word) return err_GenerateErrorData("WordId not found");
  *templateWord = m_clones[m_cloneCapacity + i];
  return kOk;
}

// The buffer's own words win over clones. A clone is followed one step only: a template that is
// itself a clone gets LM id 0, which Combine scores as 0. An id found in neither table is an
// error.
Error SLMStatic::MapWord(uint32_t word, uint32_t* lm, uint32_t* mapped) const {
  const uint32_t id = m_data->WordToLmId(word);
  if (id != 0) {
    *lm = id;
    *mapped = word;
    return kOk;
  }
  uint32_t t = 0;
  VX_TRY(GetClonedWordId(word, &t));
  *lm = m_data->WordToLmId(t);  // 0 for a template outside the table
  *mapped = t;
  return kOk;
}

Error SLMStatic::MakeHistory(const uint32_t* history, int32_t n, History* h) const {
  *h = History();
  if (history == nullptr || n <= 0) return kOk;
  // Histories run from oldest to newest, so last[0] is the newer word and last[-1] the older;
  // anything earlier is ignored.
  const uint32_t* last = history + n - 1;
  uint32_t lm[2] = {0, 0}, word[2] = {kSlmNoWord, kSlmNoWord};  // newer, older
  const int32_t take = n >= 2 ? 2 : 1;
  for (int32_t i = 0; i < take; ++i) {
    // Word id 0 stands for no word: it cuts the history without a lookup.
    if (last[-i] != 0) VX_TRY(MapWord(last[-i], &lm[i], &word[i]));
  }
  // Without a newer word the older one is of no use, so the history becomes empty, not a history
  // of one older word.
  if (lm[0] == 0) return kOk;
  h->newerLm = lm[0];
  h->newerWord = word[0];
  h->length = 1;
  h->bigramBackoff = m_data->BigramBackoff(lm[0]);
  if (take == 2 && lm[1] != 0) {
    h->olderLm = lm[1];
    h->olderWord = word[1];
    h->length = 2;
    h->trigramBackoff = m_data->GetTriBoWt(lm[0], lm[1]);
  }
  return kOk;
}

LmScore SLMStatic::Score(uint32_t lm, uint32_t word, const History& h) const {
  // These cases never read the missing scores, so the table lookups are skipped.
  if (lm == 0 || h.length == 0) return Combine(lm, word, h, kLmScoreMissing, kLmScoreMissing);
  const LmScore t = h.length == 2 && h.trigramBackoff != kLmScoreMissing ? m_data->GetTriSc(lm, h.newerLm, h.olderLm)
                                                                         : kLmScoreMissing;
  // A found trigram is passed as the bigram too, just to save the lookup; Combine returns the
  // trigram before it looks at the other.
  return Combine(lm, word, h, t, t != kLmScoreMissing ? t : m_data->GetBiSc(lm, h.newerLm));
}

// Scores are costs, so back-off weights are added. With a trigram back-off of 10, a bigram
// back-off of 20 and a unigram of 100, a word with neither trigram nor bigram gets 130; with a
// bigram of 40 it gets 50. If the history pair has no trigram back-off, the trigram level drops
// out and adds nothing.
LmScore SLMStatic::Combine(uint32_t lm, uint32_t word, const History& h, LmScore t, LmScore b) const {
  if (lm == 0) return 0;
  if (h.length == 0) return m_data->Unigram(lm);
  int16_t b3 = 0;
  if (h.length == 2 && h.trigramBackoff != kLmScoreMissing) {
    if (t != kLmScoreMissing) return t;
    b3 = h.trigramBackoff;
  }
  if (b != kLmScoreMissing) return static_cast<LmScore>(b3 + b);
  // The class estimate takes word ids, not LM ids, which is why the mapped words are carried
  // along. For a clone that is the template's id.
  LmScore c = m_data->GetClassBackoffScore(h.newerWord, word);
  if (c == kLmScoreMissing) c = m_data->Unigram(lm);
  return static_cast<LmScore>(b3 + h.bigramBackoff + c);
}

Error SLMStatic::GetProb(uint32_t word, LmScore* out) {
  uint32_t lm = 0, mapped = 0;
  VX_TRY(MapWord(word, &lm, &mapped));
  const History& h = m_history;
  if (lm == 0 || h.length == 0) {
    *out = Combine(lm, mapped, h, kLmScoreMissing, kLmScoreMissing);
    return kOk;
  }
  // The same choice as in Score, but read from the cache, which answers for the history last given
  // to SetHistory.
  const LmScore t = h.length == 2 && h.trigramBackoff != kLmScoreMissing ? m_cache->GetTriSc(lm) : kLmScoreMissing;
  *out = Combine(lm, mapped, h, t, t != kLmScoreMissing ? t : m_cache->GetBiSc(lm));
  return kOk;
}

Error SLMStatic::GetProbWithHistory(uint32_t word, const uint32_t* history, int32_t n, LmScore* out) {
  History h;
  VX_TRY(MakeHistory(history, n, &h));
  uint32_t lm = 0, mapped = 0;
  VX_TRY(MapWord(word, &lm, &mapped));
  *out = Score(lm, mapped, h);
  return kOk;
}

Error SLMStatic::SetHistory(const uint32_t* history, int32_t n, uint32_t* changed) {
  if (changed != nullptr) *changed = 0;
  History h;
  // An unknown word fails here, before the cache or the stored history is touched, so the previous
  // history stays in force.
  VX_TRY(MakeHistory(history, n, &h));
  const uint32_t ids[2] = {h.olderLm, h.newerLm};
  // The ids lie older first; the offset skips the unused front, so a history of length 1 passes
  // only the newer id.
  const uint32_t answer = m_cache->SetHistory(ids + (2 - h.length), h.length, h.trigramBackoff == kLmScoreMissing);
  if (answer != kSlmCacheChanged && answer != kSlmCacheUnchanged) {
    // Both copies are emptied together, so that GetProb does not combine the weights of one
    // history with the cached scores of another.
    m_history = History();
    m_cache->SetHistory(nullptr, 0, true);
    return err_GenerateErrorInternal();
  }
  // The class back-off reads the newer word itself, which the cache does
  // not see: another word of the same LM id changes the scores too.
  const bool differs = answer == kSlmCacheChanged || h.newerWord != m_history.newerWord;
  m_history = h;
  if (changed != nullptr && differs) *changed = 1;
  return kOk;
}

// Words are added by template instead; MapWordOfClassToWordId finds a template for a class.
Error SLMStatic::AddWord(uint32_t, uint32_t) {
  return err_GenerateErrorNotSupported("Function SLMStatic_AddWord not implemented");
}
Error SLMStatic::AdaptLMFromOrthography(const uint32_t*, uint32_t) {
  return err_GenerateErrorNotSupported("Function SLMStatic_AdaptLMFromOrthography not implemented");
}
Error SLMStatic::DoAdaptation() {
  return err_GenerateErrorNotSupported("Function SLMStatic_DoAdaptation not implemented");
}

// Keeps the word ids sorted and unique, as the binary searches need. Repeating a pair is harmless,
// while a second template for the same word is refused. The template itself is not looked up here.
Error SLMStatic::AddWordByWordId(uint32_t word, uint32_t templateWord) {
  const uint32_t lo = SlmLowerBound(m_cloneCount, word, [&](uint32_t k) { return m_clones[k]; });
  if (lo < m_cloneCount && m_clones[lo] == word) {
    if (m_clones[m_cloneCapacity + lo] == templateWord) return kOk;
    return err_GenerateErrorInconsistent("WordId already added, but the LmId is inconsistent.");
  }
  if (m_cloneCount == m_cloneCapacity) VX_TRY(Reserve(static_cast<uint64_t>(m_cloneCount) + 1));
  // Taken only after Reserve, which may replace the block and move the template column.
  uint32_t* words = m_clones;
  uint32_t* templates = m_clones + m_cloneCapacity;
  // Both columns shift alike so that index i still pairs a word with its template: adding 7 to
  // words 5 and 9 gives lo = 1 and moves 9 to index 2.
  std::memmove(words + lo + 1, words + lo, (m_cloneCount - lo) * sizeof(uint32_t));
  std::memmove(templates + lo + 1, templates + lo, (m_cloneCount - lo) * sizeof(uint32_t));
  words[lo] = word;
  templates[lo] = templateWord;
  ++m_cloneCount;
  return kOk;
}

void SLMStatic::RemoveAddedWord(uint32_t word) {
  const uint32_t lo = SlmLowerBound(m_cloneCount, word, [&](uint32_t k) { return m_clones[k]; });
  if (lo >= m_cloneCount || m_clones[lo] != word) return;
  uint32_t* words = m_clones;
  uint32_t* templates = m_clones + m_cloneCapacity;
  std::memmove(words + lo, words + lo + 1, (m_cloneCount - lo - 1) * sizeof(uint32_t));
  std::memmove(templates + lo, templates + lo + 1, (m_cloneCount - lo - 1) * sizeof(uint32_t));
  --m_cloneCount;
}

Error SLMStatic::MapWordOfClassToWordId(uint32_t classId, uint32_t* word) const {
  // Only the low 16 bits select the class, so 0x10005 is looked up as 5.
  const uint32_t w = m_data->ClassIdToWordId(classId & 0xFFFF);
  if (w == kSlmNoWord) return err_GenerateErrorData("Either class is illegal or the class is not supported by static buffer.");
  *word = w;
  return kOk;
}

Error SLMStatic::GetModificationBuffer(uint8_t* buffer, uint32_t* size) {
  if (size == nullptr) return err_GenerateErrorArg("size");
  const uint64_t need = (static_cast<uint64_t>(m_cloneCount) + 1) * 8;
  if (need > 0xFFFFFFFFu) return err_GenerateErrorLimit("Modification buffer too large");
  const uint32_t have = *size;
  *size = static_cast<uint32_t>(need);
  if (buffer == nullptr || have < need) return err_GenerateErrorLimit("The buffer presented to this function is too small.");
  vx_PutU32LE(buffer, kSlmStaticModVersion);
  vx_PutU32LE(buffer + 4, m_cloneCount);
  for (uint32_t i = 0; i < m_cloneCount; ++i) {
    vx_PutU32LE(buffer + 8 + 4 * static_cast<size_t>(i), m_clones[i]);
    // Templates are packed right behind the words by count, not by capacity: 2 clones take 24
    // bytes, words at 8 and 12, templates at 16 and 20.
    vx_PutU32LE(buffer + 8 + 4 * (static_cast<size_t>(m_cloneCount) + i), m_clones[m_cloneCapacity + i]);
  }
  return kOk;
}

Error SLMStatic::CheckModificationBuffer(const uint8_t* buffer, uint32_t size) {
  if (buffer == nullptr) return err_GenerateErrorArg("buffer");
  if (size < 8) return err_GenerateErrorData("Input modification buffer is corrupted (size)");
  if (vx_GetU32LE(buffer) != kSlmStaticModVersion)
    return err_GenerateErrorData("Input modification buffer is corrupted (version)");
  // (N + 1) * 8 in 64 bits: a count near 2^29 must not wrap past the size.
  if ((static_cast<uint64_t>(vx_GetU32LE(buffer + 4)) + 1) * 8 > size)
    return err_GenerateErrorData("Input modification buffer is corrupted (size)");
  // A size above the need passes, so other data may follow the part.
  return kOk;
}

Error SLMStatic::AddModificationBuffer(const uint8_t* buffer, uint32_t size) {
  VX_TRY(CheckModificationBuffer(buffer, size));
  const uint32_t n = vx_GetU32LE(buffer + 4);
  // Merges into the present clones. Room for all entries is made once, since AddWordByWordId alone
  // would reallocate for each new word; duplicates merely leave spare capacity.
  VX_TRY(Reserve(static_cast<uint64_t>(m_cloneCount) + n));
  for (uint32_t i = 0; i < n; ++i)
    VX_TRY(AddWordByWordId(vx_GetU32LE(buffer + 8 + 4 * static_cast<size_t>(i)),
                           vx_GetU32LE(buffer + 8 + 4 * (static_cast<size_t>(n) + i))));
  return kOk;
}

}  // namespace orvex
