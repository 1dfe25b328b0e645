// Public functions of spelled-letters results: thin frames over
// ISpelledLettersResult.
#include "result/api/result_api_frame.h"

namespace orvex {

namespace {

constexpr const char* kHandle = "hSpelledLettersResult";

Error QueryLetters(VX_HOBJ h, ISpelledLettersResult** out) {
  return vxi_ResultQuery(h, VX_IID_ISPELLEDLETTERSRESULT, kHandle, "VX_IID_ISPELLEDLETTERSRESULT", out);
}

}  // namespace

extern "C" {

VX_ERROR vx_SpelledLettersResultFetchSegments(VX_HOBJ hSpelledLettersResult,
                                              VX_SPELLEDLETTERS_SEGMENT** ppSpelledLettersResultSegments,
                                              uint32_t* pNbrSegments) {
  return vxi_ResultFrame(hSpelledLettersResult, kHandle, "vx_SpelledLettersResultFetchSegments", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(ppSpelledLettersResultSegments, "ppSpelledLettersResultSegments"));
    VX_TRY(vxi_CheckNonNull(pNbrSegments, "pNbrSegments"));
    *ppSpelledLettersResultSegments = nullptr;
    *pNbrSegments = 0;
    ISpelledLettersResult* r = nullptr;
    VX_TRY(QueryLetters(hSpelledLettersResult, &r));
    SpelledLettersSegment* segments = nullptr;
    VX_TRY(r->FetchSegments(&segments, pNbrSegments));
    *ppSpelledLettersResultSegments = reinterpret_cast<VX_SPELLEDLETTERS_SEGMENT*>(segments);
    return kOk;
  });
}

VX_ERROR vx_SpelledLettersResultReturnSegments(VX_HOBJ hSpelledLettersResult,
                                               VX_SPELLEDLETTERS_SEGMENT* pSpelledLettersResultSegments) {
  return vxi_ResultFrame(hSpelledLettersResult, kHandle, "vx_SpelledLettersResultReturnSegments", [&]() -> Error {
    ISpelledLettersResult* r = nullptr;
    VX_TRY(QueryLetters(hSpelledLettersResult, &r));
    return r->ReturnSegments(reinterpret_cast<const SpelledLettersSegment*>(pSpelledLettersResultSegments));
  });
}

VX_ERROR vx_SpelledLettersResultGetConfidence(VX_HOBJ hSpelledLettersResult, uint32_t* pConf) {
  return vxi_ResultFrame(hSpelledLettersResult, kHandle, "vx_SpelledLettersResultGetConfidence", [&]() -> Error {
    ISpelledLettersResult* r = nullptr;
    VX_TRY(QueryLetters(hSpelledLettersResult, &r));
    VX_TRY(vxi_CheckNonNull(pConf, "pConf"));
    return r->GetConfidence(pConf);
  });
}

VX_ERROR vx_SpelledLettersResultGetScore(VX_HOBJ hSpelledLettersResult, uint32_t* pScore) {
  return vxi_ResultFrame(hSpelledLettersResult, kHandle, "vx_SpelledLettersResultGetScore", [&]() -> Error {
    ISpelledLettersResult* r = nullptr;
    VX_TRY(QueryLetters(hSpelledLettersResult, &r));
    VX_TRY(vxi_CheckNonNull(pScore, "pScore"));
    return r->GetScore(pScore);
  });
}

}  // extern "C"

}  // namespace orvex
