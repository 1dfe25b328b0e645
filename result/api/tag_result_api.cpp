// Public functions of tag results, reached through composite results: thin
// frames over ITagResult.
#include "result/api/result_api_frame.h"

namespace orvex {

namespace {

constexpr const char* kHandle = "hTagResult";

Error QueryTags(VX_HOBJ h, ITagResult** out) {
  return vxi_ResultQuery(h, VX_IID_ITAGRESULT, kHandle, "VX_IID_ITAGRESULT", out);
}

}  // namespace

extern "C" {

VX_ERROR vx_TagResultGetNbrHypotheses(VX_HOBJ hTagResult, uint32_t* pNbrHypotheses) {
  return vxi_ResultFrame(hTagResult, kHandle, "vx_TagResultGetNbrHypotheses", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(pNbrHypotheses, "pNbrHypotheses"));
    *pNbrHypotheses = 0;
    ITagResult* r = nullptr;
    VX_TRY(QueryTags(hTagResult, &r));
    return r->GetNbrHypotheses(pNbrHypotheses);
  });
}

VX_ERROR vx_TagResultFetchHypothesis(VX_HOBJ hTagResult, uint32_t idxHypothesis, const VX_TAGENTRY** ppTagArray,
                                     uint32_t* pNbrTags) {
  return vxi_ResultFrame(hTagResult, kHandle, "vx_TagResultFetchHypothesis", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(ppTagArray, "ppTagArray"));
    VX_TRY(vxi_CheckNonNull(pNbrTags, "pNbrTags"));
    *ppTagArray = nullptr;
    *pNbrTags = 0;
    ITagResult* r = nullptr;
    VX_TRY(QueryTags(hTagResult, &r));
    const TagEntry* tags = nullptr;
    VX_TRY(r->FetchHypothesis(idxHypothesis, &tags, pNbrTags));
    *ppTagArray = reinterpret_cast<const VX_TAGENTRY*>(tags);
    return kOk;
  });
}

VX_ERROR vx_TagResultReturnHypothesis(VX_HOBJ hTagResult, const VX_TAGENTRY* pTagArray) {
  return vxi_ResultFrame(hTagResult, kHandle, "vx_TagResultReturnHypothesis", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(pTagArray, "pTagArray"));
    ITagResult* r = nullptr;
    VX_TRY(QueryTags(hTagResult, &r));
    return r->ReturnHypothesis(reinterpret_cast<const TagEntry*>(pTagArray));
  });
}

}  // extern "C"

}  // namespace orvex
