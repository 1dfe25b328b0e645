// Public functions that work on terms without a recognizer: splitting
// terminals into word terminals and giving split lists back. They never put
// the component into its error state.
#include <cstddef>

#include "acmod/split_terms.h"
#include "component/asr_component.h"
#include "context/terminal_check.h"
#include "orvex/vx_asr.h"
#include "platform/handle.h"
#include "platform/text/utf.h"

namespace orvex {

// The public records are the engine's own.
static_assert(sizeof(::VX_TERMINAL) == sizeof(VX_TERMINAL) &&
                  offsetof(::VX_TERMINAL, szOrthography) == offsetof(VX_TERMINAL, orthography) &&
                  offsetof(::VX_TERMINAL, pTranscriptions) == offsetof(VX_TERMINAL, transcriptions) &&
                  offsetof(::VX_TERMINAL, nbrTranscriptions) == offsetof(VX_TERMINAL, nbrTranscriptions),
              "terminal records");

namespace {

const VX_TERMINAL* Internal(const ::VX_TERMINAL* t) { return reinterpret_cast<const VX_TERMINAL*>(t); }

// The output arguments every fetch checks first, then clears.
Error CheckOutputs(::VX_TERMINAL** ppSplittedTerminals, uint32_t* pNbrSplittedTerminals) {
  VX_TRY(vxi_CheckNonNull(pNbrSplittedTerminals, "pNbrSplittedTerminals"));
  *pNbrSplittedTerminals = 0;
  return vxi_CheckNonNull(ppSplittedTerminals, "ppSplittedTerminals");
}

// Checks the terminals and the split characters, then splits (split) when
// every terminal is usable, else hands out an unsplit copy.
template <class Split>
Error FetchSplit(VX_HCOMPONENT hCAsr, const ::VX_TERMINAL* pTerminals, uint32_t nbrTerminals,
                 const char* szWordSplitChars, ::VX_TERMINAL** ppSplittedTerminals,
                 uint32_t* pNbrSplittedTerminals, Split&& split) {
  SplitTerms splitter(&vxi_HandleComponent(hCAsr)->BorrowAllocator());
  TerminalStatus status;
  VX_TRY(vxi_CheckBnfTerminalsForAdding(Internal(pTerminals), nbrTerminals, false, &status));
  if (szWordSplitChars != nullptr) VX_TRY(utf8_check_named_string(szWordSplitChars, "szWordSplitChars"));
  VX_TERMINAL** out = reinterpret_cast<VX_TERMINAL**>(ppSplittedTerminals);
  if (status.accepted != 0) return split(splitter, out);
  return splitter.CopyTermSeq(Internal(pTerminals), nbrTerminals, out, pNbrSplittedTerminals);
}

template <class Body>
VX_ERROR PhoneticFrame(VX_HCOMPONENT hCAsr, const char* logName, Body&& body) {
  return vxi_ComponentFrame(VX_ASR_COMPONENT_TYPE, hCAsr, "hCAsr", logName, kVxFrameNoErrorState,
                            std::forward<Body>(body));
}

}  // namespace

extern "C" {

VX_ERROR vx_FetchSplitTermSeq2(VX_HCOMPONENT hCAsr, const ::VX_TERMINAL* pTerminals, uint32_t nbrTerminals,
                               const char* szWordSplitChars, uint32_t flags, VX_SPLIT_CALLBACK splitCallbackFn,
                               void* userData, ::VX_TERMINAL** ppSplittedTerminals,
                               uint32_t* pNbrSplittedTerminals) {
  return PhoneticFrame(hCAsr, "vx_FetchSplitTermSeq2", [&]() -> Error {
    VX_TRY(CheckOutputs(ppSplittedTerminals, pNbrSplittedTerminals));
    if (splitCallbackFn == nullptr && userData != nullptr)
      return err_GenerateErrorArg("userData != NULL not allowed if splitCallbackFn = NULL");
    *ppSplittedTerminals = nullptr;
    return FetchSplit(hCAsr, pTerminals, nbrTerminals, szWordSplitChars, ppSplittedTerminals,
                      pNbrSplittedTerminals, [&](SplitTerms& s, VX_TERMINAL** out) {
                        return s.FetchSplitTermSeq2(Internal(pTerminals), nbrTerminals, szWordSplitChars, flags,
                                                    splitCallbackFn, userData, out, pNbrSplittedTerminals);
                      });
  });
}

VX_ERROR vx_FetchSplitTermSeqEx(VX_HCOMPONENT hCAsr, const ::VX_TERMINAL* pTerminals, uint32_t nbrTerminals,
                                const char* szWordSplitChars, int dropUnsure, ::VX_TERMINAL** ppSplittedTerminals,
                                uint32_t* pNbrSplittedTerminals) {
  return PhoneticFrame(hCAsr, "vx_FetchSplitTermSeqEx", [&]() -> Error {
    VX_TRY(CheckOutputs(ppSplittedTerminals, pNbrSplittedTerminals));
    *ppSplittedTerminals = nullptr;
    return FetchSplit(hCAsr, pTerminals, nbrTerminals, szWordSplitChars, ppSplittedTerminals,
                      pNbrSplittedTerminals, [&](SplitTerms& s, VX_TERMINAL** out) {
                        return s.FetchSplitTermSeq(Internal(pTerminals), nbrTerminals, szWordSplitChars,
                                                   dropUnsure != 0, out, pNbrSplittedTerminals);
                      });
  });
}

VX_ERROR vx_FetchSplitTermSeq(VX_HCOMPONENT hCAsr, const ::VX_TERMINAL* pTerminals, uint32_t nbrTerminals,
                              ::VX_TERMINAL** ppSplittedTerminals, uint32_t* pNbrSplittedTerminals) {
  return vx_FetchSplitTermSeqEx(hCAsr, pTerminals, nbrTerminals, nullptr, 0, ppSplittedTerminals,
                                pNbrSplittedTerminals);
}

VX_ERROR vx_ReturnSplitTermSeq(VX_HCOMPONENT hCAsr, ::VX_TERMINAL* pSplittedTerminals) {
  return PhoneticFrame(hCAsr, "vx_ReturnSplitTermSeq", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(pSplittedTerminals, "pSplittedTerminals"));
    SplitTerms splitter(&vxi_HandleComponent(hCAsr)->BorrowAllocator());
    splitter.ReturnSplitTermSeq(reinterpret_cast<VX_TERMINAL*>(pSplittedTerminals));
    return kOk;
  });
}

}  // extern "C"

}  // namespace orvex
