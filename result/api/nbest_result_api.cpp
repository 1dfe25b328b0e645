// Public functions of N-best results (and of the N-best side of composite
// results): thin frames over INBestResult.
#include <cstring>

#include "result/api/result_api_frame.h"
#include "result/json/ijson_parser.h"

namespace orvex {

namespace {

constexpr const char* kHandle = "hNBestResult";

Error QueryNBest(VX_HOBJ h, INBestResult** out) {
  return vxi_ResultQuery(h, VX_IID_INBESTRESULT, kHandle, "VX_IID_INBESTRESULT", out);
}

Error CheckHypIndex(INBestResult* r, uint32_t index, const char* name) {
  uint32_t count = 0;
  VX_TRY(r->GetNbrHypotheses(&count));
  return index < count ? kOk : err_GenerateErrorArg(name);
}

NBestHypothesis* FromPublic(VX_NBESTHYPOTHESIS* h) { return reinterpret_cast<NBestHypothesis*>(h); }
VX_NBESTHYPOTHESIS* ToPublic(NBestHypothesis* h) { return reinterpret_cast<VX_NBESTHYPOTHESIS*>(h); }
const IdPair* FromPublic(const VX_USERID* id) { return reinterpret_cast<const IdPair*>(id); }
const VX_USERID* ToPublic(const IdPair* id) { return reinterpret_cast<const VX_USERID*>(id); }

// The frame of a function that lends an array and its count.
// check runs the further argument checks, before the outputs are cleared.
template <class T, class Op, class Check>
VX_ERROR BorrowArray(VX_HOBJ h, const char* logName, T** array, const char* arrayName, uint32_t* count,
                     const char* countName, Check&& check, Op&& op) {
  return vxi_ResultFrame(h, kHandle, logName, [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(array, arrayName));
    VX_TRY(vxi_CheckNonNull(count, countName));
    VX_TRY(check());
    *array = nullptr;
    *count = 0;
    INBestResult* r = nullptr;
    VX_TRY(QueryNBest(h, &r));
    return op(r);
  });
}

template <class T, class Op>
VX_ERROR BorrowArray(VX_HOBJ h, const char* logName, T** array, const char* arrayName, uint32_t* count,
                     const char* countName, Op&& op) {
  return BorrowArray(h, logName, array, arrayName, count, countName, [] { return kOk; }, op);
}

// The frame of a function that answers one code, preset to preset.
template <class Op>
VX_ERROR GetCode(VX_HOBJ h, const char* logName, uint32_t* out, const char* outName, uint32_t preset, Op&& op) {
  return vxi_ResultFrame(h, kHandle, logName, [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(out, outName));
    *out = preset;
    INBestResult* r = nullptr;
    VX_TRY(QueryNBest(h, &r));
    return op(r);
  });
}

// The tag rule of the two InTag functions.
Error CheckTag(const char* szTag, const VX_USERID* pTagID) {
  return szTag == nullptr && pTagID == nullptr ? err_GenerateErrorArg("szTag and pTagID can't both be NULL") : kOk;
}

bool IsSlotMarker(const NBestWord& w, const char* slot) {
  return w.state != 0 && w.orthography != nullptr && std::strcmp(w.orthography, slot) == 0;
}

}  // namespace

extern "C" {

VX_ERROR vx_NBestResultGetNbrHypotheses(VX_HOBJ hNBestResult, uint32_t* pNbrHypotheses) {
  return GetCode(hNBestResult, "vx_NBestResultGetNbrHypotheses", pNbrHypotheses, "pNbrHypotheses", 0,
                 [&](INBestResult* r) { return r->GetNbrHypotheses(pNbrHypotheses); });
}

VX_ERROR vx_NBestResultFetchHypothesis(VX_HOBJ hNBestResult, uint32_t idxHypothesis,
                                       VX_NBESTHYPOTHESIS** ppHypotheses) {
  return vxi_ResultFrame(hNBestResult, kHandle, "vx_NBestResultFetchHypothesis", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(ppHypotheses, "ppHypotheses"));
    *ppHypotheses = nullptr;
    INBestResult* r = nullptr;
    VX_TRY(QueryNBest(hNBestResult, &r));
    NBestHypothesis* hyp = nullptr;
    VX_TRY(r->FetchHypothesis(idxHypothesis, &hyp));
    *ppHypotheses = ToPublic(hyp);
    return kOk;
  });
}

VX_ERROR vx_NBestResultReturnHypothesis(VX_HOBJ hNBestResult, VX_NBESTHYPOTHESIS* pHypothesis) {
  return vxi_ResultFrame(hNBestResult, kHandle, "vx_NBestResultReturnHypothesis", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(pHypothesis, "pHypothesis"));
    INBestResult* r = nullptr;
    VX_TRY(QueryNBest(hNBestResult, &r));
    return r->ReturnHypothesis(FromPublic(pHypothesis));
  });
}

VX_ERROR vx_NBestResultFetchWords(VX_HOBJ hNBestResult, uint32_t idxHypothesis, char** pszWords) {
  return vxi_ResultFrame(hNBestResult, kHandle, "vx_NBestResultFetchWords", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(pszWords, "pszWords"));
    *pszWords = nullptr;
    INBestResult* r = nullptr;
    VX_TRY(QueryNBest(hNBestResult, &r));
    return r->FetchWords(idxHypothesis, pszWords);
  });
}

VX_ERROR vx_NBestResultReturnWords(VX_HOBJ hNBestResult, char* szWords) {
  return vxi_ResultFrame(hNBestResult, kHandle, "vx_NBestResultReturnWords", [&]() -> Error {
    INBestResult* r = nullptr;
    VX_TRY(QueryNBest(hNBestResult, &r));
    return r->ReturnWords(szWords);
  });
}

VX_ERROR vx_NBestResultFetchOrthographyOfWordSequence(VX_HOBJ hNBestResult, uint32_t idxHypothesis,
                                                      uint32_t idxFirstWord, uint32_t idxLastWord,
                                                      char** pszOrthography) {
  return vxi_ResultFrame(hNBestResult, kHandle, "vx_NBestResultFetchOrthographyOfWordSequence", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(pszOrthography, "pszOrthography"));
    *pszOrthography = nullptr;
    INBestResult* r = nullptr;
    VX_TRY(QueryNBest(hNBestResult, &r));
    VX_TRY(CheckHypIndex(r, idxHypothesis, "idxHypothesis"));
    NBestHypothesis* hyp = nullptr;
    VX_TRY(r->FetchHypothesis(idxHypothesis, &hyp));
    const bool bad = idxLastWord >= hyp->nbrWords || idxLastWord < idxFirstWord;
    VX_TRY(r->ReturnHypothesis(hyp));
    if (bad) return err_GenerateErrorArg("idxLastWord");
    return r->FetchOrthographyOfWordSequence(idxHypothesis, idxFirstWord, idxLastWord, pszOrthography);
  });
}

VX_ERROR vx_NBestResultReturnOrthographyOfWordSequence(VX_HOBJ hNBestResult, char* szOrthography) {
  return vxi_ResultFrame(hNBestResult, kHandle, "vx_NBestResultReturnOrthographyOfWordSequence", [&]() -> Error {
    INBestResult* r = nullptr;
    VX_TRY(QueryNBest(hNBestResult, &r));
    return r->ReturnOrthographyOfWordSequence(szOrthography);
  });
}

VX_ERROR vx_NBestResultGetType(VX_HOBJ hNBestResult, uint32_t* pResultType) {
  return GetCode(hNBestResult, "vx_NBestResultGetType", pResultType, "pResultType", 0,
                 [&](INBestResult* r) { return r->GetType(pResultType); });
}

VX_ERROR vx_NBestResultIsSpeech(VX_HOBJ hNBestResult, uint32_t* pIsSpeech) {
  return GetCode(hNBestResult, "vx_NBestResultIsSpeech", pIsSpeech, "pIsSpeech", 1,
                 [&](INBestResult* r) { return r->IsSpeech(pIsSpeech); });
}

VX_ERROR vx_NBestResultIsInGrammar(VX_HOBJ hNBestResult, uint32_t* pIsInGrammar) {
  return GetCode(hNBestResult, "vx_NBestResultIsInGrammar", pIsInGrammar, "pIsInGrammar", 1,
                 [&](INBestResult* r) { return r->IsInGrammar(pIsInGrammar); });
}

VX_ERROR vx_NBestResultBorrowConfLevels(VX_HOBJ hNBestResult, const uint32_t** ppConfLevels,
                                        uint32_t* pNbrConfLevels) {
  return BorrowArray(hNBestResult, "vx_NBestResultBorrowConfLevels", ppConfLevels, "ppConfLevels", pNbrConfLevels,
                     "pNbrConfLevels",
                     [&](INBestResult* r) { return r->BorrowConfLevels(ppConfLevels, pNbrConfLevels); });
}

VX_ERROR vx_NBestResultBorrowScores(VX_HOBJ hNBestResult, const uint32_t** ppScores, uint32_t* pNbrScores) {
  return BorrowArray(hNBestResult, "vx_NBestResultBorrowScores", ppScores, "ppScores", pNbrScores, "pNbrScores",
                     [&](INBestResult* r) { return r->BorrowScores(ppScores, pNbrScores); });
}

VX_ERROR vx_NBestResultBorrowLmScores(VX_HOBJ hNBestResult, const uint32_t** ppLmScores, uint32_t* pNbrLmScores) {
  return BorrowArray(hNBestResult, "vx_NBestResultBorrowLmScores", ppLmScores, "ppLmScores", pNbrLmScores,
                     "pNbrLmScores", [&](INBestResult* r) { return r->BorrowLmScores(ppLmScores, pNbrLmScores); });
}

VX_ERROR vx_NBestResultGetNbrTerminals(VX_HOBJ hNBestResult, uint32_t hypoIdx, uint32_t* pNbrTerminals) {
  return GetCode(hNBestResult, "vx_NBestResultGetNbrTerminals", pNbrTerminals, "pNbrTerminals", 0,
                 [&](INBestResult* r) -> Error {
                   VX_TRY(CheckHypIndex(r, hypoIdx, "hypoIdx"));
                   return r->GetNbrTerminals(hypoIdx, pNbrTerminals);
                 });
}

VX_ERROR vx_NBestResultBorrowStartRule(VX_HOBJ hNBestResult, uint32_t hypoIdx, const char** pszStartRule) {
  return vxi_ResultFrame(hNBestResult, kHandle, "vx_NBestResultBorrowStartRule", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(pszStartRule, "pszStartRule"));
    *pszStartRule = nullptr;
    INBestResult* r = nullptr;
    VX_TRY(QueryNBest(hNBestResult, &r));
    VX_TRY(CheckHypIndex(r, hypoIdx, "hypoIdx"));
    return r->BorrowStartRule(hypoIdx, pszStartRule);
  });
}

VX_ERROR vx_NBestResultBorrowTerminalOrthographies(VX_HOBJ hNBestResult, uint32_t hypoIdx,
                                                   const char* const** paszTerminalOrthographies,
                                                   uint32_t* pNbrTerminalOrthographies) {
  return BorrowArray(hNBestResult, "vx_NBestResultBorrowTerminalOrthographies", paszTerminalOrthographies,
                     "paszTerminalOrthographies", pNbrTerminalOrthographies, "pNbrTerminalOrthographies",
                     [&](INBestResult* r) -> Error {
                       VX_TRY(CheckHypIndex(r, hypoIdx, "hypoIdx"));
                       return r->BorrowTerminalOrthographies(hypoIdx, paszTerminalOrthographies,
                                                             pNbrTerminalOrthographies);
                     });
}

VX_ERROR vx_NBestResultBorrowTerminalUserIDs(VX_HOBJ hNBestResult, uint32_t hypoIdx, const VX_USERID** ppUserIDs,
                                             uint32_t* pNbrUserIDs) {
  return BorrowArray(hNBestResult, "vx_NBestResultBorrowTerminalUserIDs", ppUserIDs, "ppUserIDs", pNbrUserIDs,
                     "pNbrUserIDs", [&](INBestResult* r) -> Error {
                       VX_TRY(CheckHypIndex(r, hypoIdx, "hypoIdx"));
                       const IdPair* ids = nullptr;
                       VX_TRY(r->BorrowTerminalUserIDs(hypoIdx, &ids, pNbrUserIDs));
                       *ppUserIDs = ToPublic(ids);
                       return kOk;
                     });
}

VX_ERROR vx_NBestResultBorrowTags(VX_HOBJ hNBestResult, uint32_t hypoIdx, const char* const** paszTagNames,
                                  const VX_USERID** ppTagIDs, uint32_t* pNbrTags) {
  return vxi_ResultFrame(hNBestResult, kHandle, "vx_NBestResultBorrowTags", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(paszTagNames, "paszTagNames"));
    VX_TRY(vxi_CheckNonNull(ppTagIDs, "ppTagIDs"));
    VX_TRY(vxi_CheckNonNull(pNbrTags, "pNbrTags"));
    *paszTagNames = nullptr;
    *ppTagIDs = nullptr;
    *pNbrTags = 0;
    INBestResult* r = nullptr;
    VX_TRY(QueryNBest(hNBestResult, &r));
    VX_TRY(CheckHypIndex(r, hypoIdx, "hypoIdx"));
    const IdPair* ids = nullptr;
    VX_TRY(r->BorrowTags(hypoIdx, paszTagNames, &ids, pNbrTags));
    *ppTagIDs = ToPublic(ids);
    return kOk;
  });
}

VX_ERROR vx_NBestResultBorrowTerminalOrthographiesInTag(VX_HOBJ hNBestResult, uint32_t hypoIdx, const char* szTag,
                                                        const VX_USERID* pTagID,
                                                        const char* const** paszTerminalOrthographies,
                                                        uint32_t* pNbrTerminalOrthographies) {
  return BorrowArray(hNBestResult, "vx_NBestResultBorrowTerminalOrthographiesInTag", paszTerminalOrthographies,
                     "paszTerminalOrthographies", pNbrTerminalOrthographies, "pNbrTerminalOrthographies",
                     [&] { return CheckTag(szTag, pTagID); },
                     [&](INBestResult* r) -> Error {
                       VX_TRY(CheckHypIndex(r, hypoIdx, "hypoIdx"));
                       return r->BorrowTerminalOrthographiesInTag(hypoIdx, szTag, FromPublic(pTagID),
                                                                  paszTerminalOrthographies,
                                                                  pNbrTerminalOrthographies);
                     });
}

VX_ERROR vx_NBestResultBorrowTerminalUserIDsInTag(VX_HOBJ hNBestResult, uint32_t hypoIdx, const char* szTag,
                                                  const VX_USERID* pTagID, const VX_USERID** ppUserIDs,
                                                  uint32_t* pNbrUserIDs) {
  return BorrowArray(hNBestResult, "vx_NBestResultBorrowTerminalUserIDsInTag", ppUserIDs, "ppUserIDs", pNbrUserIDs,
                     "pNbrUserIDs", [&] { return CheckTag(szTag, pTagID); },
                     [&](INBestResult* r) -> Error {
                       VX_TRY(CheckHypIndex(r, hypoIdx, "hypoIdx"));
                       const IdPair* ids = nullptr;
                       VX_TRY(r->BorrowTerminalUserIDsInTag(hypoIdx, szTag, FromPublic(pTagID), &ids, pNbrUserIDs));
                       *ppUserIDs = ToPublic(ids);
                       return kOk;
                     });
}

// The slot's closing marker is tracked by a flag of its own, so that an
// empty slot at the very start (closing marker at word 1, last index 0) is
// seen as closed.
VX_ERROR vx_NBestResultGetWordSequenceOfSlot(VX_HOBJ hNBestResult, uint32_t idxHypothesis, const char* szSlotName,
                                             uint32_t* pIsSlotFoundOnce, uint32_t* pIdxFirstWord,
                                             uint32_t* pIdxLastWord) {
  return vxi_ResultFrame(hNBestResult, kHandle, "vx_NBestResultGetWordSequenceOfSlot", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(szSlotName, "szSlotName"));
    VX_TRY(vxi_CheckNonNull(pIsSlotFoundOnce, "pIsSlotFoundOnce"));
    VX_TRY(vxi_CheckNonNull(pIdxFirstWord, "pIdxFirstWord"));
    VX_TRY(vxi_CheckNonNull(pIdxLastWord, "pIdxLastWord"));
    INBestResult* r = nullptr;
    VX_TRY(QueryNBest(hNBestResult, &r));
    VX_TRY(CheckHypIndex(r, idxHypothesis, "idxHypothesis"));
    NBestHypothesis* hyp = nullptr;
    VX_TRY(r->FetchHypothesis(idxHypothesis, &hyp));
    *pIsSlotFoundOnce = 0;
    *pIdxLastWord = 0;
    bool closed = false;
    for (uint32_t i = 0; i < hyp->nbrWords; ++i) {
      if (!IsSlotMarker(hyp->words[i], szSlotName)) continue;
      if (*pIsSlotFoundOnce == 0 && !closed) {
        *pIsSlotFoundOnce = 1;
        *pIdxFirstWord = i + 1;
      } else if (!closed) {
        *pIdxLastWord = i - 1;
        closed = true;
      } else {
        *pIsSlotFoundOnce = 0;  // the slot occurs a second time
        break;
      }
    }
    if (*pIsSlotFoundOnce == 1 && !closed) *pIdxLastWord = hyp->nbrWords - 1;
    return r->ReturnHypothesis(hyp);
  });
}

// ---- every result ----------------------------------------------------------

VX_ERROR vx_ResultGetUtteranceBeginEndTime(VX_HOBJ hResult, uint32_t* pBeginTimeMs, uint32_t* pEndTimeMs) {
  return vxi_ResultFrame(hResult, "hResult", "vx_ResultGetUtteranceBeginEndTime", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(pBeginTimeMs, "pBeginTimeMs"));
    VX_TRY(vxi_CheckNonNull(pEndTimeMs, "pEndTimeMs"));
    *pBeginTimeMs = 0;
    *pEndTimeMs = 0;
    IResult* r = nullptr;
    VX_TRY(vxi_ResultQuery(hResult, VX_IID_IRESULT, "hResult", "VX_IID_IRESULT", &r));
    return r->GetUtteranceBeginEndTime(pBeginTimeMs, pEndTimeMs);
  });
}

VX_ERROR vx_ResultBorrowSource(VX_HOBJ hResult, VX_HOBJ* phCtx) {
  return vxi_ResultFrame(hResult, "hResult", "vx_ResultBorrowSource", [&]() -> Error {
    VX_TRY(vxi_CheckOutHandle(phCtx, "phCtx"));
    IResult* r = nullptr;
    VX_TRY(vxi_ResultQuery(hResult, VX_IID_IRESULT, "hResult", "VX_IID_IRESULT", &r));
    IResultSource* source = r->BorrowIResultSource();
    if (source == nullptr) {
      *phCtx = vx_GetNullObj();
      return kOk;
    }
    if (source->GetComponentId() != VX_ASR_COMPONENT_TYPE) return err_GenerateErrorInternal();
    // Lent: no reference and no logger; the context lives on the result's component.
    phCtx->pObj = source->CastToIOrvexObject();
    phCtx->compId = hResult.compId;
    return kOk;
  });
}

VX_ERROR vx_ResultBorrowSourceCtx(VX_HOBJ hResult, VX_HOBJ* phCtx) { return vx_ResultBorrowSource(hResult, phCtx); }

// The document as text, through the result's JSON-string interface.
VX_ERROR vx_ResultFetchJSONText(VX_HOBJ hResult, const char** pszText) {
  return vxi_ResultFrame(hResult, "hResult", "vx_ResultFetchJSONText", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(pszText, "pszText"));
    *pszText = nullptr;
    IJSONParser* p = nullptr;
    VX_TRY(vxi_ResultQuery(hResult, VX_IID_IJSONPARSER, "hResult", "VX_IID_IJSONPARSER", &p));
    return p->FetchString(pszText);
  });
}

VX_ERROR vx_ResultReturnJSONText(VX_HOBJ hResult, const char* szText) {
  return vxi_ResultFrame(hResult, "hResult", "vx_ResultReturnJSONText", [&]() -> Error {
    IJSONParser* p = nullptr;
    VX_TRY(vxi_ResultQuery(hResult, VX_IID_IJSONPARSER, "hResult", "VX_IID_IJSONPARSER", &p));
    return p->ReturnString(szText);
  });
}

}  // extern "C"

}  // namespace orvex
