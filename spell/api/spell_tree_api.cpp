// Public functions of spell trees.
#include "component/asr_component.h"
#include "orvex/vx_spell.h"
#include "platform/handle.h"
#include "platform/text/utf.h"
#include "spell/engine/spell_tree.h"

namespace orvex {

// Completions cross the API by a plain cast in both directions, so the two records must keep the
// same fields in the same order. This check catches a difference in size alone.
static_assert(sizeof(VX_SPELLTREE_COMPLETION) == sizeof(SpellCompletion), "completion records match");

namespace {

// The frame of the tree functions: the tree handle, its ISpellTree, the body.
template <class Body>
VX_ERROR TreeFrame(VX_HOBJ hSpellTree, const char* logName, Body&& body) {
  // The body runs inside vxi_ObjFrame, which turns its Error into the public VX_ERROR. An early
  // VX_TRY return in a body therefore still leaves through the frame.
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hSpellTree, "hSpellTree", logName, kVxFrameDefault, [&]() -> Error {
    void* itf = nullptr;
    // The query yields an untyped pointer, so the interface id here and the cast on the next line
    // must be changed together.
    VX_TRY(vxi_ObjQueryInterface(hSpellTree, VX_IID_ISPELLTREE, "hSpellTree", "VX_IID_ISPELLTREE", &itf));
    return body(*static_cast<ISpellTree*>(itf));
  });
}

// Takes over the caller's reference to the new tree. When no handle can be made the reference is
// dropped here, so the create functions return this result directly and must not touch the tree
// afterwards.
Error HandOut(VX_HCOMPONENT hCAsr, SpellTree* tree, VX_HOBJ* phSpellTree) {
  Error e = vxi_ObjAttachLoggerAndGetHandle(hCAsr, tree, "SpellTree", phSpellTree);
  if (e) tree->DecRefCount();
  return e;
}

}  // namespace

extern "C" {

VX_ERROR vx_CreateEmptySpellTree(VX_HCOMPONENT hCAsr, uint32_t estimatedNbrNames, uint32_t idBits,
                                 VX_HOBJ* phSpellTree) {
  return vxi_ComponentFrame(VX_ASR_COMPONENT_TYPE, hCAsr, "hCAsr", "vx_CreateEmptySpellTree", kVxFrameDefault,
                            [&]() -> Error {
                              VX_TRY(vxi_CheckOutHandle(phSpellTree, "phSpellTree"));
                              if (estimatedNbrNames == 0) return err_GenerateErrorArg("estimatedNbrNames");
                              OOCAllocator& mem = vxi_HandleComponent(hCAsr)->BorrowAllocator();
                              SpellTree* t = nullptr;
                              VX_TRY(SpellTree::CreateEmpty(mem, mem, estimatedNbrNames, idBits, &t));
                              return HandOut(hCAsr, t, phSpellTree);
                            });
}

VX_ERROR vx_CreateSpellTree(VX_HCOMPONENT hCAsr, uint32_t estimatedNbrNames, const VX_STREAM_IN_FUNCS* pIStream,
                            void* pIStreamInst, const void* pIStreamParams, uint32_t options,
                            VX_HOBJ* phSpellTree) {
  StreamIn stream;
  // A failed registration is not returned at once. Its error is kept and returned inside the
  // frame, so that the call still reaches vxi_FinishStreamIn at the end.
  Error registered = stm_StreamInRegister(pIStream, pIStreamInst, pIStreamParams, &stream);
  VX_ERROR err = vxi_ComponentFrame(
      VX_ASR_COMPONENT_TYPE, hCAsr, "hCAsr", "vx_CreateSpellTree", kVxFrameDefault, [&]() -> Error {
        VX_TRY(registered);
        VX_TRY(vxi_CheckOutHandle(phSpellTree, "phSpellTree"));
        OOCAllocator& mem = vxi_HandleComponent(hCAsr)->BorrowAllocator();
        BinBlockStreamReader* reader = nullptr;
        uint32_t interrupted = 0;
        VX_TRY(BinBlockStreamReader::Create(mem, mem, stream, options, &interrupted, &reader));
        SpellTree* t = nullptr;
        // An interrupted read is reported by a flag beside a successful Create, so it needs its
        // own test. No tree is built from such a reader.
        Error e = interrupted ? stm_ErrorNotInterruptible()
                              : SpellTree::Create(mem, mem, estimatedNbrNames, *reader, &t);
        // Released before e is looked at, so the reader goes on success and on failure alike.
        reader->DecRefCount();
        VX_TRY(e);
        return HandOut(hCAsr, t, phSpellTree);
      });
  // Runs whether or not the frame failed and gets its error, so no early return may be added above
  // it.
  return vxi_FinishStreamIn(hCAsr, pIStream, pIStreamInst, err);
}

VX_ERROR vx_SpellTreeAddNames(VX_HOBJ hSpellTree, const uint32_t* pUserIds, const char* const* pszNames,
                              uint32_t nbrNames) {
  return TreeFrame(hSpellTree, "vx_SpellTreeAddNames", [&](ISpellTree& t) -> Error {
    VX_TRY(vxi_CheckNonNull(pszNames, "pszNames"));
    if (nbrNames == 0) return err_GenerateErrorArg("nbrNames");
    // The whole list is checked before the tree sees it, so a bad entry adds nothing: with three
    // names and the third null, the first two are not added either.
    for (uint32_t i = 0; i < nbrNames; ++i) {
      VX_TRY(vxi_CheckNonNull(pszNames[i], "pszNames[i]"));
      VX_TRY(utf8_check_named_string(pszNames[i], "pszNames[i]"));
    }
    return t.AddNames(pUserIds, pszNames, nbrNames);
  });
}

VX_ERROR vx_SpellTreeFetchLetters(VX_HOBJ hSpellTree, char** ppLetters, uint32_t* pSize) {
  return TreeFrame(hSpellTree, "vx_SpellTreeFetchLetters", [&](ISpellTree& t) -> Error {
    // Both pointers are checked before either is written, so a null pSize leaves *ppLetters
    // untouched. Then both are cleared, so that a failing fetch does not leave old values for the
    // caller to return.
    VX_TRY(vxi_CheckNonNull(ppLetters, "ppLetters"));
    VX_TRY(vxi_CheckNonNull(pSize, "pSize"));
    *ppLetters = nullptr;
    *pSize = 0;
    return t.FetchLetters(ppLetters, pSize);
  });
}

VX_ERROR vx_SpellTreeReturnLetters(VX_HOBJ hSpellTree, char* pLetters) {
  return TreeFrame(hSpellTree, "vx_SpellTreeReturnLetters", [&](ISpellTree& t) -> Error {
    VX_TRY(vxi_CheckNonNull(pLetters, "pLetters"));
    return t.ReturnLetters(pLetters);
  });
}

VX_ERROR vx_SpellTreeFetchStringCompletions(VX_HOBJ hSpellTree, const char* szLetterSeq, uint32_t bPartial,
                                            uint32_t bTexts, VX_SPELLTREE_COMPLETION** ppNames,
                                            uint32_t* pNumberOfNames) {
  return TreeFrame(hSpellTree, "vx_SpellTreeFetchStringCompletions", [&](ISpellTree& t) -> Error {
    VX_TRY(vxi_CheckNonNull(ppNames, "ppNames"));
    VX_TRY(vxi_CheckNonNull(pNumberOfNames, "pNumberOfNames"));
    *ppNames = nullptr;
    *pNumberOfNames = 0;
    // Checked after the outputs are cleared, so a null or malformed sequence still gives the
    // caller an empty result.
    VX_TRY(vxi_CheckNonNull(szLetterSeq, "szLetterSeq"));
    VX_TRY(utf8_check_named_string(szLetterSeq, "szLetterSeq"));
    SpellCompletion* c = nullptr;
    // The array arrives in the engine's own type and reaches *ppNames after success alone, so that
    // pointer stays null on failure.
    VX_TRY(t.FetchStringCompletions(szLetterSeq, bPartial != 0, bTexts != 0, &c, pNumberOfNames));
    *ppNames = reinterpret_cast<VX_SPELLTREE_COMPLETION*>(c);
    return kOk;
  });
}

VX_ERROR vx_SpellTreeReturnStringCompletions(VX_HOBJ hSpellTree, VX_SPELLTREE_COMPLETION* pNames) {
  return TreeFrame(hSpellTree, "vx_SpellTreeReturnStringCompletions", [&](ISpellTree& t) -> Error {
    // Unlike vx_SpellTreeReturnLetters, this hands a null pointer on instead of rejecting it.
    return t.ReturnStringCompletions(reinterpret_cast<SpellCompletion*>(pNames));
  });
}

VX_ERROR vx_SpellTreeIsValidName(VX_HOBJ hSpellTree, const char* szLetterSeq, uint32_t* pIsValidName) {
  return TreeFrame(hSpellTree, "vx_SpellTreeIsValidName", [&](ISpellTree& t) -> Error {
    VX_TRY(vxi_CheckNonNull(szLetterSeq, "szLetterSeq"));
    VX_TRY(utf8_check_named_string(szLetterSeq, "szLetterSeq"));
    // The answer is cleared after the text has passed its checks, so a malformed sequence leaves
    // *pIsValidName as it was.
    VX_TRY(vxi_CheckNonNull(pIsValidName, "pIsValidName"));
    *pIsValidName = 0;
    return t.IsValidName(szLetterSeq, pIsValidName);
  });
}

}  // extern "C"

}  // namespace orvex
