/*
 * Compares the unit sequences of each candidate with the recognized ones in a full edit-distance
 * table and reports the index of the closest candidate. The two word-level searches fetch a
 * hypothesis, take or join the units of its words and pass them to the common matcher, which has
 * the acoustic model convert the candidates. The hypothesis stays fetched while its units are
 * read.
 */
#include "result/phonetic_search.h"

#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"

namespace orvex {

namespace {

// Reported in three cases: no candidates, no acoustic model, and candidates that yielded no unit
// sequence at all.
constexpr char kBadCandidates[] = "Bad candidate transcriptions!";
constexpr char kEmptyCandidate[] = "Candidate transcription contains empty phonetic string!";
constexpr char kNoUnits[] = "No recognized phonetic was found.";

}  // namespace

PhoneticResultSearch::PhoneticResultSearch(OOCAllocator* own, INBestResult* result)
    : m_pAlloc(own), m_pResult(result) {
  m_pResult->CastToIResult()->IncRefCount();
  IResultSource* source = m_pResult->CastToIResult()->BorrowIResultSource();
  // A missing source or model is no error here: m_pAcMod stays null and the matcher reports it
  // later.
  if (source != nullptr && source->HasAcMod()) m_pAcMod = source->BorrowIAcMod();
  if (m_pAcMod != nullptr) m_pAcMod->IncRefCount();
}

PhoneticResultSearch::~PhoneticResultSearch() {
  if (m_pAcMod != nullptr) m_pAcMod->DecRefCount();
  m_pResult->CastToIResult()->DecRefCount();
}

// Cell (u, v) of the table is the distance between the first u units of a and the first v of b.
// For a = {1, 2, 3} and b = {1, 3} the rows end in 2, 1, 1, 1, so the distance is 1, for the
// dropped 2. If one sequence is empty, the result is the length of the other.
Error PhoneticResultSearch::CalcEditDistanceOfSUSeqs(const uint16_t* a, uint32_t n, const uint16_t* b, uint32_t m,
                                                     uint32_t* distance) {
  const size_t width = size_t{m} + 1;
  uint32_t* d = nullptr;
  VX_TRY(m_pAlloc->MallocArray((size_t{n} + 1) * width, &d));
  for (uint32_t v = 0; v <= m; ++v) d[v] = v;
  for (uint32_t u = 1; u <= n; ++u) {
    d[u * width] = u;
    for (uint32_t v = 1; v <= m; ++v) {
      const uint32_t diag = d[(u - 1) * width + v - 1];
      if (a[u - 1] == b[v - 1]) {
        d[u * width + v] = diag;
        continue;
      }
      uint32_t best = diag;
      if (d[(u - 1) * width + v] < best) best = d[(u - 1) * width + v];
      if (d[u * width + v - 1] < best) best = d[u * width + v - 1];
      d[u * width + v] = best + 1;
    }
  }
  *distance = d[n * width + m];
  m_pAlloc->Free(d);
  return kOk;
}

Error PhoneticResultSearch::FindBestMatchSpeechUnitsToTranscriptions(const uint16_t* units, uint32_t nbrUnits,
                                                                     const VX_TRANSCRIPTION* candidates,
                                                                     uint32_t count, uint32_t* index,
                                                                     uint32_t* confidence) {
  if (candidates == nullptr || count == 0) return err_GenerateErrorInconsistent(kBadCandidates);
  if (m_pAcMod == nullptr) return err_GenerateErrorInconsistent(kBadCandidates);
  bool any = false;
  uint32_t best = 0;
  uint32_t bestIndex = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const VX_TRANSCRIPTION& c = candidates[i];
    // One empty candidate fails the whole search, even when an earlier one already matched.
    if (c.data == nullptr || c.size == 0) return err_GenerateErrorInconsistent(kEmptyCandidate);
    VX_TRANSCRIPTION* alts = nullptr;
    uint32_t nbrAlts = 0;
    VX_TRY(m_pAcMod->FetchSpeechUnits(&c, &alts, &nbrAlts));
    Error e = kOk;
    for (uint32_t k = 0; k < nbrAlts && !e; ++k) {
      uint32_t distance = 0;
      // size counts bytes and a unit takes two, so 6 bytes are 3 units.
      e = CalcEditDistanceOfSUSeqs(units, nbrUnits, static_cast<const uint16_t*>(alts[k].data), alts[k].size / 2,
                                   &distance);
      // Ties keep the earlier candidate.
      if (!e && (!any || distance < best)) {
        any = true;
        best = distance;
        bestIndex = i;
      }
    }
    // The alternatives go back before e is checked, so a failed comparison does not keep them.
    if (alts != nullptr) err_KeepFirst(e, m_pAcMod->ReturnSpeechUnits(alts));
    VX_TRY(e);
  }
  if (!any) return err_GenerateErrorInconsistent(kBadCandidates);
  *index = bestIndex;
  *confidence = kPhoneticSearchConfidence;
  return kOk;
}

Error PhoneticResultSearch::FindBestForWord(uint32_t hyp, uint32_t word, const VX_TRANSCRIPTION* candidates,
                                            uint32_t count, uint32_t* index, uint32_t* confidence) {
  NBestHypothesis* h = nullptr;
  VX_TRY(m_pResult->FetchHypothesis(hyp, &h));
  Error e = kOk;
  if (word >= h->nbrWords) {
    e = err_GenerateErrorArg("idxWord");
  } else if (h->words[word].speechUnitIds == nullptr || h->words[word].nbrUnits == 0) {
    e = err_GenerateErrorInconsistent(kNoUnits);
  } else {
    e = FindBestMatchSpeechUnitsToTranscriptions(h->words[word].speechUnitIds, h->words[word].nbrUnits, candidates,
                                                 count, index, confidence);
  }
  err_KeepFirst(e, m_pResult->ReturnHypothesis(h));
  return e;
}

Error PhoneticResultSearch::FindBestForWordSeq(uint32_t hyp, uint32_t first, uint32_t last,
                                               const VX_TRANSCRIPTION* candidates, uint32_t count,
                                               uint32_t* index, uint32_t* confidence) {
  NBestHypothesis* h = nullptr;
  VX_TRY(m_pResult->FetchHypothesis(hyp, &h));
  uint64_t sum = 0;
  // The 64-bit sum cannot wrap before it is checked against UINT32_MAX, and the bound on w keeps a
  // too large last from reading past the words.
  for (uint32_t w = first; w <= last && w < h->nbrWords; ++w) sum += h->words[w].nbrUnits;
  Error e = kOk;
  uint16_t* units = nullptr;
  if (first > last || last >= h->nbrWords || sum == 0 || sum > UINT32_MAX) {
    e = err_GenerateErrorInconsistent(kNoUnits);
  } else {
    e = m_pAlloc->MallocArray(static_cast<size_t>(sum), &units);
  }
  if (!e) {
    uint32_t k = 0;
    for (uint32_t w = first; w <= last; ++w) {
      const NBestWord& word = h->words[w];
      // A word without a unit array may count in sum but adds nothing here, so k, not sum, is the
      // joined length.
      for (uint32_t i = 0; i < word.nbrUnits && word.speechUnitIds != nullptr; ++i) units[k++] = word.speechUnitIds[i];
    }
    e = FindBestMatchSpeechUnitsToTranscriptions(units, k, candidates, count, index, confidence);
    m_pAlloc->Free(units);
  }
  err_KeepFirst(e, m_pResult->ReturnHypothesis(h));
  return e;
}

}  // namespace orvex
