// Public functions of tree contexts and of the BNF grammars of lexical-tree
// contexts: thin frames over ITreeContext and IBnfContext that check the
// arguments and refuse a context a recognizer holds.
#include <cstddef>

#include "component/asr_component.h"
#include "context/context.h"
#include "context/terminal_check.h"
#include "context/tree/ictx_tree.h"
#include "context/tree/lextree_context.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "platform/handle.h"
#include "platform/text/utf.h"

namespace orvex {

namespace {

const VX_TERMINAL* Internal(const ::VX_TERMINAL* t) { return reinterpret_cast<const VX_TERMINAL*>(t); }

static_assert(sizeof(VX_RULEDEF) == sizeof(RuleNamePair) &&
                  offsetof(VX_RULEDEF, szGrammarName) == offsetof(RuleNamePair, grammarName) &&
                  offsetof(VX_RULEDEF, szRuleName) == offsetof(RuleNamePair, ruleName),
              "rule records");

// The context behind a handle, refused while a recognizer holds it.
Error UnloadedContext(VX_HOBJ h, const char* name, IContext** out) {
  void* itf = nullptr;
  VX_TRY(vxi_ObjQueryInterface(h, VX_IID_ICONTEXT, name, "VX_IID_ICONTEXT", &itf));
  *out = static_cast<IContext*>(itf);
  if ((*out)->IsLoaded()) return err_GenerateErrorStateInUse();
  return kOk;
}

Error CheckRuleDef(const VX_RULEDEF& ruleDef) {
  if (ruleDef.szGrammarName == nullptr) return err_GenerateErrorArg("ruleDef.szGrammarName");
  VX_TRY(utf8_check_named_string(ruleDef.szGrammarName, "ruleDef.szGrammarName"));
  if (ruleDef.szRuleName == nullptr) return err_GenerateErrorArg("ruleDef.szRuleName");
  return utf8_check_named_string(ruleDef.szRuleName, "ruleDef.szRuleName");
}

Error Bnf(VX_HOBJ h, IBnfContext** out) {
  void* itf = nullptr;
  VX_TRY(vxi_ObjQueryInterface(h, VX_IID_IBNFCONTEXT, "hBnfCtx", "VX_IID_IBNFCONTEXT", &itf));
  *out = static_cast<IBnfContext*>(itf);
  return kOk;
}

// Checks the terminals of an add: a bad one is named in pStatus (success,
// *go false); else *go is true.
Error CheckTerms(IContext& ctx, const ::VX_TERMINAL* terminals, uint32_t count, uint32_t* pStatus, bool* go) {
  TerminalStatus status;
  VX_TRY(vxi_CheckBnfTerminalsForAdding(Internal(terminals), count, !ctx.HasStrings(), &status));
  *go = status.accepted != 0;
  if (!*go) {
    pStatus[1] = status.terminal;
    pStatus[2] = status.transcription;
  }
  return kOk;
}

// The frame of a vx_BnfCtx function: the handle and the load state, then
// body with the context's BNF interface.
template <class Body>
VX_ERROR BnfFrame(VX_HOBJ h, const char* logName, Body&& body) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, h, "hBnfCtx", logName, kVxFrameDefault, [&]() -> Error {
    IContext* ctx = nullptr;
    VX_TRY(UnloadedContext(h, "hBnfCtx", &ctx));
    IBnfContext* bnf = nullptr;
    VX_TRY(Bnf(h, &bnf));
    return body(*bnf);
  });
}

// A rule change: the load state, the names, then the change.
template <class Change>
VX_ERROR RuleFrame(VX_HOBJ h, const char* logName, const VX_RULEDEF& ruleDef, Change&& change) {
  return BnfFrame(h, logName, [&](IBnfContext& bnf) -> Error {
    VX_TRY(CheckRuleDef(ruleDef));
    return change(bnf);
  });
}

}  // namespace

extern "C" {

VX_ERROR vx_TreeCtxAddTermSeq(VX_HOBJ hTreeCtx, const ::VX_TERMINAL* pTerminals, uint32_t nbrTerminals,
                              uint32_t* pStatus) {
  return vxi_ObjFrame(
      VX_ASR_COMPONENT_TYPE, hTreeCtx, "hTreeCtx", "vx_TreeCtxAddTermSeq", kVxFrameDefault, [&]() -> Error {
        VX_TRY(vxi_CheckNonNull(pStatus, "pStatus"));
        pStatus[0] = pStatus[1] = pStatus[2] = 0;
        IContext* ctx = nullptr;
        VX_TRY(UnloadedContext(hTreeCtx, "hTreeCtx", &ctx));
        bool go = false;
        VX_TRY(CheckTerms(*ctx, pTerminals, nbrTerminals, pStatus, &go));
        if (!go) return kOk;
        void* itf = nullptr;
        VX_TRY(vxi_ObjQueryInterface(hTreeCtx, VX_IID_ITREECONTEXT, "hTreeCtx", "VX_IID_ITREECONTEXT", &itf));
        return static_cast<ITreeContext*>(itf)->AddTermSeq(Internal(pTerminals), nbrTerminals, pStatus);
      });
}

VX_ERROR vx_BnfCtxSlotAddTermSeq(VX_HOBJ hBnfCtx, VX_RULEDEF ruleDef, const ::VX_TERMINAL* pTerminals,
                                 uint32_t nbrTerminals, uint32_t* pStatus) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hBnfCtx, "hBnfCtx", "vx_BnfCtxSlotAddTermSeq", kVxFrameDefault,
                      [&]() -> Error {
                        VX_TRY(vxi_CheckNonNull(pStatus, "pStatus"));
                        pStatus[0] = pStatus[1] = pStatus[2] = 0;
                        VX_TRY(CheckRuleDef(ruleDef));
                        IContext* ctx = nullptr;
                        VX_TRY(UnloadedContext(hBnfCtx, "hBnfCtx", &ctx));
                        bool go = false;
                        VX_TRY(CheckTerms(*ctx, pTerminals, nbrTerminals, pStatus, &go));
                        if (!go) return kOk;
                        IBnfContext* bnf = nullptr;
                        VX_TRY(Bnf(hBnfCtx, &bnf));
                        return bnf->SlotAddTermSeq(ruleDef.szGrammarName, ruleDef.szRuleName, Internal(pTerminals),
                                                   nbrTerminals, pStatus);
                      });
}

VX_ERROR vx_BnfCtxSlotRemoveAlternative(VX_HOBJ hBnfCtx, VX_RULEDEF ruleDef, const ::VX_TERMINAL* pTerminals,
                                        uint32_t nbrTerminals, uint32_t mode, uint32_t* pNbrMatched) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hBnfCtx, "hBnfCtx", "vx_BnfCtxSlotRemoveAlternative", kVxFrameDefault,
                      [&]() -> Error {
                        VX_TRY(vxi_CheckNonNull(pNbrMatched, "pNbrMatched"));
                        *pNbrMatched = 0;
                        VX_TRY(CheckRuleDef(ruleDef));
                        IContext* ctx = nullptr;
                        VX_TRY(UnloadedContext(hBnfCtx, "hBnfCtx", &ctx));
                        VX_TRY(vxi_CheckBnfTerminalsForRemoving(Internal(pTerminals), nbrTerminals));
                        IBnfContext* bnf = nullptr;
                        VX_TRY(Bnf(hBnfCtx, &bnf));
                        return bnf->SlotRemoveAlternative(ruleDef.szGrammarName, ruleDef.szRuleName,
                                                          Internal(pTerminals), nbrTerminals, mode, pNbrMatched);
                      });
}

VX_ERROR vx_BnfCtxSlotClear(VX_HOBJ hBnfCtx, VX_RULEDEF ruleDef) {
  return RuleFrame(hBnfCtx, "vx_BnfCtxSlotClear", ruleDef,
                   [&](IBnfContext& bnf) { return bnf.SlotClear(ruleDef.szGrammarName, ruleDef.szRuleName); });
}

VX_ERROR vx_BnfCtxRuleActivate(VX_HOBJ hBnfCtx, VX_RULEDEF ruleDef) {
  return RuleFrame(hBnfCtx, "vx_BnfCtxRuleActivate", ruleDef,
                   [&](IBnfContext& bnf) { return bnf.RuleActivate(ruleDef.szGrammarName, ruleDef.szRuleName); });
}

VX_ERROR vx_BnfCtxRuleDeactivate(VX_HOBJ hBnfCtx, VX_RULEDEF ruleDef) {
  return RuleFrame(hBnfCtx, "vx_BnfCtxRuleDeactivate", ruleDef,
                   [&](IBnfContext& bnf) { return bnf.RuleDeactivate(ruleDef.szGrammarName, ruleDef.szRuleName); });
}

VX_ERROR vx_BnfCtxFetchRules(VX_HOBJ hBnfCtx, uint32_t ruleType, VX_RULEDEF** ppRuleDef, uint32_t* pNbrOfRules) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hBnfCtx, "hBnfCtx", "vx_BnfCtxFetchRules", kVxFrameDefault,
                      [&]() -> Error {
                        VX_TRY(vxi_CheckNonNull(ppRuleDef, "ppRuleDef"));
                        *ppRuleDef = nullptr;
                        VX_TRY(vxi_CheckNonNull(pNbrOfRules, "pNbrOfRules"));
                        *pNbrOfRules = 0;
                        IContext* ctx = nullptr;
                        VX_TRY(UnloadedContext(hBnfCtx, "hBnfCtx", &ctx));
                        if (ruleType < 1 || ruleType > 7) return err_GenerateErrorArg("ruleType");
                        IBnfContext* bnf = nullptr;
                        VX_TRY(Bnf(hBnfCtx, &bnf));
                        RuleNamePair* list = nullptr;
                        uint32_t count = 0;
                        VX_TRY(bnf->FetchRules(ruleType, &list, &count));
                        *ppRuleDef = reinterpret_cast<VX_RULEDEF*>(list);
                        *pNbrOfRules = count;
                        return kOk;
                      });
}

VX_ERROR vx_BnfCtxReturnRules(VX_HOBJ hBnfCtx, VX_RULEDEF* pRuleDef) {
  return BnfFrame(hBnfCtx, "vx_BnfCtxReturnRules",
                  [&](IBnfContext& bnf) { return bnf.ReturnRules(reinterpret_cast<RuleNamePair*>(pRuleDef)); });
}

VX_ERROR vx_BnfCtxRuleActivateAll(VX_HOBJ hBnfCtx) {
  return BnfFrame(hBnfCtx, "vx_BnfCtxRuleActivateAll", [](IBnfContext& bnf) { return bnf.RuleActivateAll(); });
}

VX_ERROR vx_BnfCtxRuleDeactivateAll(VX_HOBJ hBnfCtx) {
  return BnfFrame(hBnfCtx, "vx_BnfCtxRuleDeactivateAll", [](IBnfContext& bnf) { return bnf.RuleDeactivateAll(); });
}

}  // extern "C"

}  // namespace orvex
