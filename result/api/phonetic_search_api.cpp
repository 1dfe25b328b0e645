// The public phonetic-alternative functions of N-best results: thin frames
// over PhoneticResultSearch, made on the stack for one search.
#include <cstddef>

#include "interfaces/icontext.h"
#include "orvex/vx_acmod.h"
#include "platform/json/json_qname.h"
#include "result/api/result_api_frame.h"
#include "result/json/ijson_parser.h"
#include "result/json/qname_lookup.h"
#include "result/nbest_result.h"
#include "result/phonetic_search.h"

namespace orvex {

static_assert(sizeof(::VX_JSONQNAME_SEGMENT) == sizeof(JSONQNameSegment) &&
                  offsetof(::VX_JSONQNAME_SEGMENT, szName) == offsetof(JSONQNameSegment, name) &&
                  offsetof(::VX_JSONQNAME_SEGMENT, index) == offsetof(JSONQNameSegment, index),
              "qualified-name segments");
static_assert(sizeof(::VX_TRANSCRIPTION) == sizeof(VX_TRANSCRIPTION) &&
                  offsetof(::VX_TRANSCRIPTION, pData) == offsetof(VX_TRANSCRIPTION, data),
              "transcriptions");

namespace {

constexpr const char* kHandle = "hNBestResult";
constexpr uint32_t kMinQNameSegments = 4;

const VX_TRANSCRIPTION* Internal(const ::VX_TRANSCRIPTION* t) { return reinterpret_cast<const VX_TRANSCRIPTION*>(t); }

Error QueryNBest(VX_HOBJ h, INBestResult** out) {
  return vxi_ResultQuery(h, VX_IID_INBESTRESULT, kHandle, "VX_IID_INBESTRESULT", out);
}

Error ComponentAllocator(VX_HOBJ h, OOCAllocator** out) {
  VX_OBJ component{};
  VX_TRY(vxi_ObjGetComponent(h, &component));
  *out = &vxi_HandleComponent(component)->BorrowAllocator();
  return kOk;
}

Error CheckCandidates(const ::VX_TRANSCRIPTION* p, uint32_t n) {
  VX_TRY(vxi_CheckNonNull(p, "pTranscriptions"));
  return n == 0 ? err_GenerateErrorArg("nbrTranscriptions") : kOk;
}

Error CheckOutputs(uint32_t* index, uint32_t* confidence) {
  VX_TRY(vxi_CheckNonNull(index, "pIdxTranscription"));
  return vxi_CheckNonNull(confidence, "pConfidence");
}

// The hypothesis's word count, with "name" for an index beyond the count.
Error WordCount(INBestResult* r, uint32_t hyp, const char* name, uint32_t* words) {
  uint32_t count = 0;
  VX_TRY(r->GetNbrHypotheses(&count));
  if (hyp >= count) return err_GenerateErrorArg(name);
  NBestHypothesis* h = nullptr;
  VX_TRY(r->FetchHypothesis(hyp, &h));
  *words = h->nbrWords;
  return r->ReturnHypothesis(h);
}

// The checks of the word and word-range searches: candidates, outputs, the
// hypothesis; hands out the result and the hypothesis's word count.
Error CheckWordSearch(VX_HOBJ h, const ::VX_TRANSCRIPTION* candidates, uint32_t count, uint32_t* index,
                      uint32_t* confidence, uint32_t hyp, INBestResult** r, uint32_t* words) {
  VX_TRY(CheckCandidates(candidates, count));
  VX_TRY(CheckOutputs(index, confidence));
  VX_TRY(QueryNBest(h, r));
  return WordCount(*r, hyp, "idxHypothesis", words);
}

// Runs one search over the result behind h.
template <class Op>
Error Search(VX_HOBJ h, INBestResult* r, Op&& op) {
  OOCAllocator* alloc = nullptr;
  VX_TRY(ComponentAllocator(h, &alloc));
  PhoneticResultSearch search(alloc, r);
  return op(search);
}

}  // namespace

extern "C" {

VX_ERROR vx_NBestResultFindPhoneticAlternativeOfWord(VX_HOBJ hNBestResult, uint32_t idxHypothesis, uint32_t idxWord,
                                                     const ::VX_TRANSCRIPTION* pTranscriptions,
                                                     uint32_t nbrTranscriptions, uint32_t* pIdxTranscription,
                                                     uint32_t* pConfidence) {
  return vxi_ResultFrame(hNBestResult, kHandle, "vx_NBestResultFindPhoneticAlternativeOfWord", [&]() -> Error {
    INBestResult* r = nullptr;
    uint32_t words = 0;
    VX_TRY(CheckWordSearch(hNBestResult, pTranscriptions, nbrTranscriptions, pIdxTranscription, pConfidence,
                           idxHypothesis, &r, &words));
    if (idxWord >= words) return err_GenerateErrorArg("idxWord");
    return Search(hNBestResult, r, [&](PhoneticResultSearch& s) {
      return s.FindBestForWord(idxHypothesis, idxWord, Internal(pTranscriptions), nbrTranscriptions,
                               pIdxTranscription, pConfidence);
    });
  });
}

VX_ERROR vx_NBestResultFindPhoneticAlternativeOfWordSequence(VX_HOBJ hNBestResult, uint32_t idxHypothesis,
                                                             uint32_t idxFirstWord, uint32_t idxLastWord,
                                                             const ::VX_TRANSCRIPTION* pTranscriptions,
                                                             uint32_t nbrTranscriptions,
                                                             uint32_t* pIdxTranscription, uint32_t* pConfidence) {
  return vxi_ResultFrame(hNBestResult, kHandle, "vx_NBestResultFindPhoneticAlternativeOfWordSequence", [&]() -> Error {
    INBestResult* r = nullptr;
    uint32_t words = 0;
    VX_TRY(CheckWordSearch(hNBestResult, pTranscriptions, nbrTranscriptions, pIdxTranscription, pConfidence,
                           idxHypothesis, &r, &words));
    if (idxLastWord >= words || idxLastWord < idxFirstWord) return err_GenerateErrorArg("idxLastWord");
    return Search(hNBestResult, r, [&](PhoneticResultSearch& s) {
      return s.FindBestForWordSeq(idxHypothesis, idxFirstWord, idxLastWord, Internal(pTranscriptions),
                                  nbrTranscriptions, pIdxTranscription, pConfidence);
    });
  });
}

VX_ERROR vx_NBestResultFindPhoneticAlternativeOfTerminalsInTag(VX_HOBJ hNBestResult, uint32_t hypoIdx,
                                                               const char* szTag, const VX_USERID* pTagID,
                                                               const ::VX_TRANSCRIPTION* pTranscriptions,
                                                               uint32_t nbrTranscriptions,
                                                               uint32_t* pIdxTranscription, uint32_t* pConfidence) {
  return vxi_ResultFrame(hNBestResult, kHandle, "vx_NBestResultFindPhoneticAlternativeOfTerminalsInTag",
                         [&]() -> Error {
                           VX_TRY(CheckOutputs(pIdxTranscription, pConfidence));
                           *pIdxTranscription = 0;
                           *pConfidence = 0;
                           if (szTag == nullptr && pTagID == nullptr)
                             return err_GenerateErrorArg("szTag and pTagID can't both be NULL");
                           VX_TRY(CheckCandidates(pTranscriptions, nbrTranscriptions));
                           INBestResult* r = nullptr;
                           VX_TRY(QueryNBest(hNBestResult, &r));
                           uint32_t words = 0;
                           VX_TRY(WordCount(r, hypoIdx, "hypoIdx", &words));
                           NBestHypothesis* h = nullptr;
                           VX_TRY(r->FetchHypothesis(hypoIdx, &h));
                           uint32_t first = 0;
                           uint32_t last = 0;
                           const uint32_t found = NBestResult::GetHypWordsIdxInTag(
                               h, szTag, reinterpret_cast<const IdPair*>(pTagID), &first, &last);
                           VX_TRY(r->ReturnHypothesis(h));
                           if (found == 0) return err_GenerateErrorArg("szTag,pTagID");
                           return Search(hNBestResult, r, [&](PhoneticResultSearch& s) {
                             return s.FindBestForWordSeq(hypoIdx, first, last, Internal(pTranscriptions),
                                                         nbrTranscriptions, pIdxTranscription, pConfidence);
                           });
                         });
}

VX_ERROR vx_NBestResultFindPhoneticAlternative(VX_HOBJ hNBestResult, const ::VX_JSONQNAME_SEGMENT* pTerminalQName,
                                               uint32_t nbrTerminalQNameSegs,
                                               const ::VX_TRANSCRIPTION* pTranscriptions, uint32_t nbrTranscriptions,
                                               uint32_t* pTerminalQNameFound, uint32_t* pIdxTranscription,
                                               uint32_t* pConfidence) {
  return vxi_ResultFrame(hNBestResult, kHandle, "vx_NBestResultFindPhoneticAlternative", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(pTerminalQNameFound, "pTerminalQNameFound"));
    VX_TRY(CheckOutputs(pIdxTranscription, pConfidence));
    *pIdxTranscription = 0;
    *pConfidence = 0;
    *pTerminalQNameFound = 1;
    VX_TRY(vxi_CheckNonNull(pTerminalQName, "pTerminalQName"));
    if (nbrTerminalQNameSegs < kMinQNameSegments) return err_GenerateErrorArg("nbrTerminalQNameSegs");
    VX_TRY(CheckCandidates(pTranscriptions, nbrTranscriptions));
    IJSONPullParser* pull = nullptr;
    VX_TRY(vxi_ResultQuery(hNBestResult, VX_IID_IJSONPULLPARSER, kHandle, "VX_IID_IJSONPULLPARSER", &pull));
    OOCAllocator* alloc = nullptr;
    VX_TRY(ComponentAllocator(hNBestResult, &alloc));
    JSONQName qname(alloc);
    for (uint32_t i = 0; i < nbrTerminalQNameSegs; ++i) {
      const ::VX_JSONQNAME_SEGMENT& g = pTerminalQName[i];
      VX_TRY(g.szName != nullptr ? qname.AddNameSegment(g.szName) : qname.AddIndexSegment(g.index));
    }
    // A terminal's name ends in an index inside "_items".
    if (qname.IsLastSegmentAName() || !qname.IsSegmentNamed(nbrTerminalQNameSegs - 2, "_items"))
      return err_GenerateErrorArg("pTerminalQName");
    BaseJSONCursor* cursor = nullptr;
    VX_TRY(pull->CreateCursor(&cursor));
    uint32_t hyp = 0;
    uint32_t word = 0;
    Error e = kOk;
    {
      JSONQName2NBestResultIdx lookup(alloc, cursor);
      e = lookup.GetHypWordIdxByQName(qname, pTerminalQNameFound, &hyp, &word);
    }
    cursor->DecRefCount();
    VX_TRY(e);
    if (*pTerminalQNameFound == 0) return kOk;
    INBestResult* r = nullptr;
    VX_TRY(QueryNBest(hNBestResult, &r));
    return Search(hNBestResult, r, [&](PhoneticResultSearch& s) {
      return s.FindBestForWord(hyp, word, Internal(pTranscriptions), nbrTranscriptions, pIdxTranscription,
                               pConfidence);
    });
  });
}

}  // extern "C"

}  // namespace orvex
