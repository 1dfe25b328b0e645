// Public functions of the spell engine.
#include "component/asr_component.h"
#include "interfaces/iresult.h"
#include "orvex/vx_spell.h"
#include "platform/handle.h"
#include "platform/text/utf.h"
#include "spell/engine/spell_engine.h"

namespace orvex {

namespace {

// Common entry of the engine functions: resolves the handle to its ISpellEngine interface inside
// the object frame, then runs body on it. The body's error becomes the function's return code.
template <class Body>
VX_ERROR EngineFrame(VX_HOBJ hSpellEng, const char* logName, Body&& body) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hSpellEng, "hSpellEng", logName, kVxFrameDefault, [&]() -> Error {
    void* itf = nullptr;
    VX_TRY(vxi_ObjQueryInterface(hSpellEng, VX_IID_ISPELLENGINE, "hSpellEng", "VX_IID_ISPELLENGINE", &itf));
    return body(*static_cast<ISpellEngine*>(itf));
  });
}

Error TreeOf(VX_HOBJ hSpellTree, ISpellTree** out) {
  void* itf = nullptr;
  // Uses the checking variant of the query, because the tree handle is a second argument and not
  // the one given to vxi_ObjFrame.
  VX_TRY(vxi_ObjCheckAndQueryInterface(hSpellTree, VX_IID_ISPELLTREE, "hSpellTree", "VX_IID_ISPELLTREE", &itf));
  *out = static_cast<ISpellTree*>(itf);
  return kOk;
}

// The letters of a penalty map: exactly count UTF-8 letters.
Error CheckPenaltyArgs(const char* pLetters, const uint32_t* pPenalties, uint32_t nbrOfLetters) {
  // Only the pointer can be checked: the caller must supply as many penalties as nbrOfLetters
  // says.
  VX_TRY(vxi_CheckNonNull(pPenalties, "pPenalties"));
  if (nbrOfLetters == 0) return err_GenerateErrorArg("nbrOfLetters");
  VX_TRY(vxi_CheckNonNull(pLetters, "pLetters"));
  VX_TRY(utf8_check_named_string(pLetters, "pLetters"));
  // Counts letters, not bytes: a string of one ASCII letter and one two-byte letter is 3 bytes
  // long but needs nbrOfLetters 2. The encoding is validated first, so the count is taken on
  // well-formed text.
  if (utf8_char_count(pLetters) != nbrOfLetters) return err_GenerateErrorArg("pLetters");
  return kOk;
}

// Spelled input: every letter's alternatives given, each one UTF-8 letter.
Error CheckInput(const VX_SPELL_INPUT* pInput) {
  VX_TRY(vxi_CheckNonNull(pInput, "pInput"));
  // Input without letters is valid, and pLetters may then be null.
  if (pInput->nbrLetters <= 0) return kOk;
  VX_TRY(vxi_CheckNonNull(pInput->pLetters, "pInput->pLetters"));
  for (int32_t i = 0; i < pInput->nbrLetters; ++i) {
    const VX_SPELL_LETTER& l = pInput->pLetters[i];
    VX_TRY(vxi_CheckNonNull(l.pAlternatives, "pInput->pLetters->pAlternatives"));
    // A letter with no alternatives passes, although its pAlternatives pointer must still be set.
    for (int32_t a = 0; a < l.nbrAlternatives; ++a) {
      const char* s = l.pAlternatives[a].pLetter;
      const char* name = "pInput->pLetters->pAlternatives->pLetter";
      VX_TRY(vxi_CheckNonNull(s, name));
      VX_TRY(utf8_check_named_string(s, name));
      // Catches the empty string as well as strings of several letters. The error carries code
      // point 0 for an empty string and the index of the letter in the input, not that of the
      // alternative.
      if (utf8_char_count(s) != 1) {
        uint32_t cp = 0;
        (void)utf8_check_letter(s, 4, &cp);
        return err_GenerateErrorCharacter(name, s[0] == 0 ? 0 : cp, static_cast<uint32_t>(i));
      }
    }
  }
  return kOk;
}

}  // namespace

extern "C" {

VX_ERROR vx_CreateSpellEngine(VX_HCOMPONENT hCAsr, VX_HOBJ* phSpellEng) {
  return vxi_ComponentFrame(VX_ASR_COMPONENT_TYPE, hCAsr, "hCAsr", "vx_CreateSpellEngine", kVxFrameDefault,
                            [&]() -> Error {
                              VX_TRY(vxi_CheckOutHandle(phSpellEng, "phSpellEng"));
                              OOCAllocator& mem = vxi_HandleComponent(hCAsr)->BorrowAllocator();
                              SpellEngine* e = nullptr;
                              VX_TRY(SpellEngine::Create(mem, mem, &e));
                              Error err = vxi_ObjAttachLoggerAndGetHandle(hCAsr, e, "SpellEng", phSpellEng);
                              // The engine is released here only if no handle could be made for
                              // it.
                              if (err) e->DecRefCount();
                              return err;
                            });
}

VX_ERROR vx_SpellEngineActivateTree(VX_HOBJ hSpellEng, VX_HOBJ hSpellTree) {
  return EngineFrame(hSpellEng, "vx_SpellEngineActivateTree", [&](ISpellEngine& e) -> Error {
    ISpellTree* t = nullptr;
    // The tree is resolved before the engine is called, so a bad tree handle leaves the engine's
    // active trees unchanged.
    VX_TRY(TreeOf(hSpellTree, &t));
    return e.ActivateTree(t);
  });
}

VX_ERROR vx_SpellEngineDeactivateTree(VX_HOBJ hSpellEng, VX_HOBJ hSpellTree) {
  return EngineFrame(hSpellEng, "vx_SpellEngineDeactivateTree", [&](ISpellEngine& e) -> Error {
    ISpellTree* t = nullptr;
    VX_TRY(TreeOf(hSpellTree, &t));
    return e.DeactivateTree(t);
  });
}

VX_ERROR vx_SpellEngineSetInsertionPenalties(VX_HOBJ hSpellEng, const char* pLetters, const uint32_t* pPenalties,
                                             uint32_t nbrOfLetters) {
  return EngineFrame(hSpellEng, "vx_SpellEngineSetInsertionPenalties", [&](ISpellEngine& e) -> Error {
    // Checked before the engine is called, so a malformed map never replaces penalties already
    // set. The deletion variant follows the same order.
    VX_TRY(CheckPenaltyArgs(pLetters, pPenalties, nbrOfLetters));
    return e.SetInsertionPenalties(pLetters, pPenalties, nbrOfLetters);
  });
}

VX_ERROR vx_SpellEngineSetDeletionPenalties(VX_HOBJ hSpellEng, const char* pLetters, const uint32_t* pPenalties,
                                            uint32_t nbrOfLetters) {
  return EngineFrame(hSpellEng, "vx_SpellEngineSetDeletionPenalties", [&](ISpellEngine& e) -> Error {
    VX_TRY(CheckPenaltyArgs(pLetters, pPenalties, nbrOfLetters));
    return e.SetDeletionPenalties(pLetters, pPenalties, nbrOfLetters);
  });
}

VX_ERROR vx_SpellEngineReset(VX_HOBJ hSpellEng) {
  return EngineFrame(hSpellEng, "vx_SpellEngineReset", [&](ISpellEngine& e) { return e.Reset(); });
}

VX_ERROR vx_SpellEngineSetInitialLetterSeq(VX_HOBJ hSpellEng, const char* szLetterSequence,
                                           uint32_t* pbIsValidLetterSequence) {
  return EngineFrame(hSpellEng, "vx_SpellEngineSetInitialLetterSeq", [&](ISpellEngine& e) -> Error {
    // The output pointer is checked first so that the answer can be preset to 0. A null or badly
    // encoded sequence then returns an error with the flag already at 0.
    VX_TRY(vxi_CheckNonNull(pbIsValidLetterSequence, "pbIsValidLetterSequence"));
    *pbIsValidLetterSequence = 0;
    VX_TRY(vxi_CheckNonNull(szLetterSequence, "szLetterSequence"));
    VX_TRY(utf8_check_named_string(szLetterSequence, "szLetterSequence"));
    return e.SetInitialLetterSeq(szLetterSequence, pbIsValidLetterSequence);
  });
}

VX_ERROR vx_SpellEngineAddLetters(VX_HOBJ hSpellEng, const VX_SPELL_INPUT* pInput) {
  return EngineFrame(hSpellEng, "vx_SpellEngineAddLetters", [&](ISpellEngine& e) -> Error {
    // The whole input is checked before the engine sees any of it, so one bad alternative rejects
    // the call without adding the letters before it.
    VX_TRY(CheckInput(pInput));
    return e.AddLetters(pInput);
  });
}

VX_ERROR vx_SpellEngineAddRecogResult(VX_HOBJ hSpellEng, VX_HOBJ hSpelledLettersResult) {
  return EngineFrame(hSpellEng, "vx_SpellEngineAddRecogResult", [&](ISpellEngine& e) -> Error {
    void* itf = nullptr;
    // The result comes from another object, so its handle is checked as well as queried; a result
    // without the spelled-letters interface is refused.
    VX_TRY(vxi_ObjCheckAndQueryInterface(hSpelledLettersResult, VX_IID_ISPELLEDLETTERSRESULT,
                                         "hSpelledLettersResult", "VX_IID_ISPELLEDLETTERSRESULT", &itf));
    return e.AddRecogResult(static_cast<ISpelledLettersResult*>(itf));
  });
}

VX_ERROR vx_SpellEngineFetchResult(VX_HOBJ hSpellEng, uint32_t bPartial, uint32_t bTexts,
                                   VX_SPELL_RESULT** ppSpellResult, uint32_t* pNbrOfResults) {
  return EngineFrame(hSpellEng, "vx_SpellEngineFetchResult", [&](ISpellEngine& e) -> Error {
    VX_TRY(vxi_CheckNonNull(ppSpellResult, "ppSpellResult"));
    *ppSpellResult = nullptr;
    VX_TRY(vxi_CheckNonNull(pNbrOfResults, "pNbrOfResults"));
    // The count works both ways: the caller passes a nonzero value in and reads the number of
    // results from it afterwards. Passing 0 is an argument error.
    if (*pNbrOfResults == 0) return err_GenerateErrorArg("pNbrOfResults");
    Error err = e.FetchResult(bPartial != 0, bTexts != 0, ppSpellResult, pNbrOfResults);
    // Cleared on failure so that the caller's input value is not mistaken for a number of results.
    if (err) *pNbrOfResults = 0;
    return err;
  });
}

// Counterpart of vx_SpellEngineFetchResult: the result goes back through an engine handle, so the
// engine must still be open at that point. The pointer is passed on as given, null included.
VX_ERROR vx_SpellEngineReturnResult(VX_HOBJ hSpellEng, VX_SPELL_RESULT* pSpellResult) {
  return EngineFrame(hSpellEng, "vx_SpellEngineReturnResult",
                     [&](ISpellEngine& e) { return e.ReturnResult(pSpellResult); });
}

}  // extern "C"

}  // namespace orvex
