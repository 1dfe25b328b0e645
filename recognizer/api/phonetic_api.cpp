// Public functions that work on terms without a recognizer: splitting
// terminals into word terminals, giving split lists back, and the phonetic
// confusability of two lists of transcriptions. They never put the
// component into its error state.
#include <cstddef>

#include "acmod/split_terms.h"
#include "component/asr_component.h"
#include "context/terminal_check.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "platform/handle.h"
#include "platform/text/utf.h"
#include "result/conf_calc.h"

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

// The phonetic texts of a list; a transcription without text is refused
// by the list's name.
Error PhoneticTexts(OOCAllocator& a, const ::VX_TRANSCRIPTION* list, uint32_t n, const char* name,
                    const char*** out) {
  *out = nullptr;
  const char** texts = nullptr;
  VX_TRY(a.MallocArray(n, &texts));
  for (uint32_t i = 0; i < n; ++i) {
    texts[i] = static_cast<const char*>(list[i].pData);
    if (texts[i] == nullptr) {
      a.Free(texts);
      return err_GenerateErrorArg(name);
    }
  }
  *out = texts;
  return kOk;
}

// Index of the first transcription that is not phonetic, or kNoIdWord.
uint32_t FirstNonPhonetic(const ::VX_TRANSCRIPTION* list, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (list[i].type != VX_TRANSTYPE_PHONETIC) return i;
  }
  return 0xFFFFFFFFu;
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

VX_ERROR vx_CalcPhoneticConfusability(VX_HCOMPONENT hCAsr, const ::VX_TRANSCRIPTION* pATranscriptions,
                                      uint32_t nbrATranscriptions, const ::VX_TRANSCRIPTION* pBTranscriptions,
                                      uint32_t nbrBTranscriptions, uint32_t* pConfusionIndex,
                                      VX_CONFUSABILITY_STATUS* pStatus) {
  return PhoneticFrame(hCAsr, "vx_CalcConfusability", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(pStatus, "pStatus"));
    VX_TRY(vxi_CheckNonNull(pConfusionIndex, "pConfusionIndex"));
    VX_TRY(vxi_CheckNonNull(pATranscriptions, "pATranscriptions"));
    *pStatus = VX_CONFUSABILITY_STATUS{0, 0xFFFFFFFFu, 0xFFFFFFFFu};
    VX_TRY(vxi_CheckNonNull(pBTranscriptions, "pBTranscriptions"));
    pStatus->firstNonPhoneticA = FirstNonPhonetic(pATranscriptions, nbrATranscriptions);
    if (pStatus->firstNonPhoneticA != 0xFFFFFFFFu) return kOk;
    pStatus->firstNonPhoneticB = FirstNonPhonetic(pBTranscriptions, nbrBTranscriptions);
    if (pStatus->firstNonPhoneticB != 0xFFFFFFFFu) return kOk;
    if (nbrATranscriptions == 0 || nbrBTranscriptions == 0) {
      *pConfusionIndex = 0;
      return err_GenerateErrorArg(nbrATranscriptions == 0 ? "pATranscriptions" : "pBTranscriptions");
    }
    OOCAllocator& a = vxi_HandleComponent(hCAsr)->BorrowAllocator();
    const char** textsA = nullptr;
    const char** textsB = nullptr;
    Error e = PhoneticTexts(a, pATranscriptions, nbrATranscriptions, "pATranscriptions", &textsA);
    if (!e) e = PhoneticTexts(a, pBTranscriptions, nbrBTranscriptions, "pBTranscriptions", &textsB);
    if (!e) {
      ConfCalc calc(&a);
      e = calc.Init();
      if (!e) e = calc.CalcPhoneticConfusability(textsA, nbrATranscriptions, textsB, nbrBTranscriptions,
                                                 pConfusionIndex);
      if (!e) pStatus->computed = 1;
    }
    if (textsA != nullptr) a.Free(textsA);
    if (textsB != nullptr) a.Free(textsB);
    return e;
  });
}

}  // extern "C"

}  // namespace orvex
