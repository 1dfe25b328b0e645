// Public functions over the interfaces of a grammar context's decorator
// chain: filling and emptying slots, merging, switching rules off and on, and
// restricting recognition to fields.
// Each checks its arguments, asks the handle for the interface, applies the
// rule on which context states refuse the change, and calls the operation.
#include "context/api/ctx_api_common.h"
#include "context/fst/fst_context.h"
#include "context/fst/fst_ctx_host.h"
#include "context/fst/fst_ctx_merge.h"
#include "platform/text/utf.h"

namespace orvex {

namespace {

// Highest rule type that vx_ActivatableFetchRules accepts: 1 to 15 pass, while 0 and 16 are
// argument errors.
constexpr uint32_t kMaxRuleType = 15;
// Highest field type that vx_FieldCtxFetchFields accepts: 1 to 7 pass, while 0 and 8 are argument
// errors.
constexpr uint32_t kMaxFieldType = 7;

// A string argument: given and valid UTF-8.
Error CheckString(const char* s, const char* name) {
  // Null is ruled out first, so the UTF-8 check gets a real string and a missing argument has its
  // own error.
  VX_TRY(vxi_CheckNonNull(s, name));
  return utf8_check_named_string(s, name);
}

// An optional string argument: valid UTF-8 when given.
Error CheckOptionalString(const char* s, const char* name) {
  return s != nullptr ? utf8_check_named_string(s, name) : kOk;
}

// Exactly two values are accepted; any other number is refused here, before the context is
// touched.
Error CheckActivation(uint32_t flag) {
  return flag == kFieldStartNow || flag == kFieldStartOnActivate ? kOk : err_GenerateErrorArg("activationFlag");
}

// ---- rule activation

// The rule-activation interface of a context not loaded on a recognizer.
Error QueryActivatable(VX_HOBJ h, bool inUseRule, IActivatable** out) {
  // One pointer serves both queries in turn: first it holds the IContext, then the IActivatable.
  // It must be cast to the interface fetched last.
  void* itf = nullptr;
  VX_TRY(vxi_ObjQueryInterface(h, VX_IID_ICONTEXT, "hActivatable", "VX_IID_ICONTEXT", &itf));
  // Functions that change rules pass inUseRule as true and are refused while the context is
  // loaded. Fetching and returning rule names pass false and work in either state.
  if (inUseRule && static_cast<IContext*>(itf)->IsLoaded()) return err_GenerateErrorStateInUse();
  VX_TRY(vxi_ObjQueryInterface(h, VX_IID_IACTIVATABLE, "hActivatable", "VX_IID_IACTIVATABLE", &itf));
  *out = static_cast<IActivatable*>(itf);
  return kOk;
}

// Keeps the component type and the handle's argument name the same for all rule functions; body
// runs inside the frame and supplies the result.
template <class Body>
VX_ERROR ActivatableFrame(VX_HOBJ h, const char* logName, Body&& body) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, h, "hActivatable", logName, kVxFrameDefault, body);
}

// Shared path of the four functions that switch rules. withRule is a separate flag because a null
// rule name is an error for the single-rule calls but normal for the all-rules calls.
template <class Call>
VX_ERROR RuleCall(VX_HOBJ h, const char* logName, const char* rule, bool withRule, Call&& call) {
  return ActivatableFrame(h, logName, [&]() -> Error {
    IActivatable* act = nullptr;
    // The interface and the in-use rule are checked before the name, so a loaded context reports
    // its state even when szRule is null.
    VX_TRY(QueryActivatable(h, true, &act));
    if (withRule) VX_TRY(CheckString(rule, "szRule"));
    return call(*act);
  });
}

// ---- fields

// Which states a field function accepts: all but some, or only some.
struct StateRule {
  // True makes the listed states the accepted ones; false makes them the refused ones.
  bool only;
  // Only the first count entries are read. A rule with more than three states needs a larger array
  // here.
  uint32_t states[3];
  uint32_t count;
};

// A count of zero means no restriction, and CheckState then does not even ask the handle for its
// state interface.
const StateRule kAnyState{false, {}, 0};
// Refuses a context that is loaded or already has fields set, so an idle or connected context may
// have its start and stop chosen.
const StateRule kBeforeStartStop{false, {kFstCtxStateLoaded, kFstCtxStateField, kFstCtxStateConnectedField}, 3};
// Accepts only a context with fields set, connected or not; a loaded context is not in the list
// and is refused.
const StateRule kAfterStartStop{true, {kFstCtxStateConnectedField, kFstCtxStateField}, 2};
// Unlike kBeforeStartStop this lists the accepted states, so a state added later would be refused
// here but accepted there.
const StateRule kIdleOrConnected{true, {kFstCtxStateConnected, kFstCtxStateIdle}, 2};

// Reads the state once and compares it with the rule; it changes nothing, so callers run it just
// before the operation it guards.
Error CheckState(VX_HOBJ h, const char* name, const StateRule& rule) {
  if (rule.count == 0) return kOk;
  void* itf = nullptr;
  VX_TRY(vxi_ObjQueryInterface(h, VX_IID_ISTATE, name, "VX_IID_ISTATE", &itf));
  const uint32_t state = static_cast<IState*>(itf)->GetState();
  bool listed = false;
  for (uint32_t i = 0; i < rule.count; ++i) listed = listed || rule.states[i] == state;
  // The state passes when being listed agrees with the sense of the rule. An idle context under
  // kAfterStartStop gives listed false and only true, an error that carries the state; under
  // kBeforeStartStop both are false and it passes.
  return listed == rule.only ? kOk : err_GenerateErrorState(state);
}

// Frame for field functions that have no arguments of their own to check: interface first, then
// state, then the call.
template <class Call>
VX_ERROR FieldCall(VX_HOBJ h, const char* logName, const StateRule& rule, Call&& call) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, h, "hFieldCtx", logName, kVxFrameDefault, [&]() -> Error {
    void* itf = nullptr;
    VX_TRY(vxi_ObjQueryInterface(h, VX_IID_IFIELDCTX, "hFieldCtx", "VX_IID_IFIELDCTX", &itf));
    VX_TRY(CheckState(h, "hFieldCtx", rule));
    return call(*static_cast<IFieldCtx*>(itf));
  });
}

// The arguments of the two activations, checked in their order.
Error CheckActivateArgs(const char* start, const char* from, const void* ids, uint32_t count) {
  // The field to activate from is checked before the start field, although it comes second in the
  // signature. With both null the error names szActivateFromField.
  VX_TRY(CheckString(from, "szActivateFromField"));
  VX_TRY(CheckString(start, "szStartField"));
  VX_TRY(vxi_CheckNonNull(ids, "pUserIds"));
  // An empty id list is an error, not a request that does nothing, so ActivateWidened always has
  // at least one id to convert.
  return count == 0 ? err_GenerateErrorArg("nbrUserIds") : kOk;
}

// 32-bit user ids widened into pairs (high word first) for one call.
Error ActivateWidened(VX_HOBJ h, IFieldCtx& field, const char* start, const char* from, const uint32_t* ids,
                      uint32_t count) {
  // The scratch array comes from the allocator of the component that owns this context handle, and
  // is given back to the same allocator.
  VX_OBJ hComponent{};
  VX_TRY(vxi_ObjGetComponent(h, &hComponent));
  OOCAllocator& mem = vxi_HandleComponent(hComponent)->BorrowAllocator();
  uint32_t* pairs = nullptr;
  // Two words are needed for each id, so 3 ids take 6 words. count is widened to size_t before
  // doubling, so the product is not computed in 32 bits where size_t is larger.
  VX_TRY(mem.MallocArray(size_t{count} * 2, &pairs));
  for (uint32_t i = 0; i < count; ++i) {
    // The no-id marker must fill both words to remain a marker. An id of 7 becomes the pair 0, 7,
    // while kNoUserId becomes kNoUserId, kNoUserId rather than an ordinary id with a zero high
    // word.
    pairs[2 * i] = ids[i] == kNoUserId ? kNoUserId : 0;
    pairs[2 * i + 1] = ids[i];
  }
  // count is still the number of ids, not of words. The result is held in e so that the array is
  // freed whether or not the activation succeeded.
  Error e = field.Activate(start, from, pairs, count);
  mem.Free(pairs);
  return e;
}

// The frame of the two activations: arguments, interface, state, call.
template <class Call>
VX_ERROR ActivateFrame(VX_HOBJ h, const char* logName, const char* start, const char* from, const void* ids,
                       uint32_t count, Call&& call) {
  // The order decides which error a caller sees: a bad argument is reported before a handle of the
  // wrong kind, and that before a wrong state.
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, h, "hFieldCtx", logName, kVxFrameDefault, [&]() -> Error {
    VX_TRY(CheckActivateArgs(start, from, ids, count));
    void* itf = nullptr;
    VX_TRY(vxi_ObjQueryInterface(h, VX_IID_IFIELDCTX, "hFieldCtx", "VX_IID_IFIELDCTX", &itf));
    VX_TRY(CheckState(h, "hFieldCtx", kAfterStartStop));
    return call(*static_cast<IFieldCtx*>(itf));
  });
}

// ---- hosts

// The host and merge functions refuse changes while the context is in use:
// loaded on a recognizer, or connected as a guest (with or without fields
// set).
const StateRule kNotInUse{false, {kFstCtxStateConnected, kFstCtxStateLoaded, kFstCtxStateConnectedField}, 3};

// Used for a handle that the surrounding frame has already been given, so it takes the plain
// query.
Error QueryHost(VX_HOBJ h, IHostCtx** out) {
  void* itf = nullptr;
  VX_TRY(vxi_ObjQueryInterface(h, VX_IID_IHOSTCTX, "hHostCtx", "VX_IID_IHOSTCTX", &itf));
  *out = static_cast<IHostCtx*>(itf);
  return kOk;
}

// checked selects the query that also checks the handle itself. Callers pass true for the guest
// argument, which the frame does not see, and false when asking the framed handle for its own
// guest side.
Error QueryGuest(VX_HOBJ h, const char* name, bool checked, IGuestCtx** out) {
  void* itf = nullptr;
  VX_TRY(checked ? vxi_ObjCheckAndQueryInterface(h, VX_IID_IGUESTCTX, name, "VX_IID_IGUESTCTX", &itf)
                 : vxi_ObjQueryInterface(h, VX_IID_IGUESTCTX, name, "VX_IID_IGUESTCTX", &itf));
  *out = static_cast<IGuestCtx*>(itf);
  return kOk;
}

// Gives the host functions one component type and one argument name, hHostCtx, for their errors.
template <class Body>
VX_ERROR HostFrame(VX_HOBJ h, const char* logName, Body&& body) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, h, "hHostCtx", logName, kVxFrameDefault, body);
}

// Counterpart of QueryHost for the merge functions; the handle has likewise been given to the
// frame.
Error QueryMerge(VX_HOBJ h, IMergeCtx** out) {
  void* itf = nullptr;
  VX_TRY(vxi_ObjQueryInterface(h, VX_IID_IMERGECTX, "hMergeCtx", "VX_IID_IMERGECTX", &itf));
  *out = static_cast<IMergeCtx*>(itf);
  return kOk;
}

}  // namespace

extern "C" {

VX_ERROR vx_MergeCtxMergeCtx(VX_HOBJ hMergeCtx, VX_HOBJ hGuestCtx) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hMergeCtx, "hMergeCtx", "vx_MergeCtxMergeCtx", kVxFrameDefault,
                      [&]() -> Error {
                        IMergeCtx* merge = nullptr;
                        VX_TRY(QueryMerge(hMergeCtx, &merge));
                        IGuestCtx* guest = nullptr;
                        VX_TRY(QueryGuest(hGuestCtx, "hGuestCtx", true, &guest));
                        // The receiving context is asked for its guest side only to compare it
                        // with the guest. A merge context that does not offer that interface
                        // therefore fails here.
                        IGuestCtx* self = nullptr;
                        VX_TRY(QueryGuest(hMergeCtx, "hMergeCtx", false, &self));
                        // Interface pointers are compared, not handles, so the test concerns the
                        // objects behind the two arguments.
                        if (self == guest)
                          return err_GenerateErrorArg("hMergeCtx, can not merge the same instance of context into itself!");
                        // Only the context that receives the merge must be out of use; the state
                        // of the guest is not examined at this level.
                        VX_TRY(CheckState(hMergeCtx, "hMergeCtx", kNotInUse));
                        return merge->MergeCtx(guest);
                      });
}

VX_ERROR vx_MergeCtxCanMergeCtx(VX_HOBJ hMergeCtx, VX_HOBJ hGuestCtx, uint32_t* pCanMerge) {
  // Neither the state rule nor the comparison with itself is applied to this question; the answer
  // is whatever CanMergeCtx writes.
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hMergeCtx, "hMergeCtx", "vx_MergeCtxCanMergeCtx", kVxFrameDefault,
                      [&]() -> Error {
                        IMergeCtx* merge = nullptr;
                        VX_TRY(QueryMerge(hMergeCtx, &merge));
                        IGuestCtx* guest = nullptr;
                        VX_TRY(QueryGuest(hGuestCtx, "hGuestCtx", true, &guest));
                        // Checked after both handles, so a bad handle is reported ahead of a null
                        // pCanMerge.
                        VX_TRY(vxi_CheckNonNull(pCanMerge, "pCanMerge"));
                        return merge->CanMergeCtx(guest, pCanMerge);
                      });
}

VX_ERROR vx_MergeCtxClearMerges(VX_HOBJ hMergeCtx) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hMergeCtx, "hMergeCtx", "vx_MergeCtxClearMerges", kVxFrameDefault,
                      [&]() -> Error {
                        IMergeCtx* merge = nullptr;
                        VX_TRY(QueryMerge(hMergeCtx, &merge));
                        // Undoing merges is a change like merging, so it is refused under the same
                        // rule.
                        VX_TRY(CheckState(hMergeCtx, "hMergeCtx", kNotInUse));
                        return merge->ClearMerges();
                      });
}


VX_ERROR vx_HostCtxFetchSlots(VX_HOBJ hHostCtx, const char*** ppszSlotNames, uint32_t* pNbrSlotNames) {
  return HostFrame(hHostCtx, "vx_HostCtxFetchSlots", [&]() -> Error {
    // Each output is cleared as soon as its pointer is known to be valid, and before the handle is
    // queried. After a later failure in these checks the caller finds null and 0 instead of stale
    // values.
    VX_TRY(vxi_CheckNonNull(ppszSlotNames, "ppszSlotNames"));
    *ppszSlotNames = nullptr;
    VX_TRY(vxi_CheckNonNull(pNbrSlotNames, "pNbrSlotNames"));
    *pNbrSlotNames = 0;
    void* itf = nullptr;
    VX_TRY(vxi_ObjCheckAndQueryInterface(hHostCtx, VX_IID_IHOSTCTX, "hHostCtx", "VX_IID_IHOSTCTX", &itf));
    return static_cast<IHostCtx*>(itf)->FetchSlots(ppszSlotNames, pNbrSlotNames);
  });
}

VX_ERROR vx_HostCtxReturnSlots(VX_HOBJ hHostCtx, const char** pszSlotNames) {
  // The array goes back through the same interface that handed it out in vx_HostCtxFetchSlots. No
  // state rule applies, so names can be returned after the context has come into use.
  return HostFrame(hHostCtx, "vx_HostCtxReturnSlots", [&]() -> Error {
    void* itf = nullptr;
    VX_TRY(vxi_ObjCheckAndQueryInterface(hHostCtx, VX_IID_IHOSTCTX, "hHostCtx", "VX_IID_IHOSTCTX", &itf));
    return static_cast<IHostCtx*>(itf)->ReturnSlots(pszSlotNames);
  });
}

VX_ERROR vx_HostCtxCanSetCtx(VX_HOBJ hHostCtx, VX_HOBJ hGuestCtx, uint32_t* pCanSet) {
  // Asks only whether the guest fits; no slot name is taken, and the in-use rule is not applied as
  // it is in vx_HostCtxSetCtx.
  return HostFrame(hHostCtx, "vx_HostCtxCanSetCtx", [&]() -> Error {
    IHostCtx* host = nullptr;
    VX_TRY(QueryHost(hHostCtx, &host));
    IGuestCtx* guest = nullptr;
    VX_TRY(QueryGuest(hGuestCtx, "hGuestCtx", true, &guest));
    VX_TRY(vxi_CheckNonNull(pCanSet, "pCanSet"));
    return host->CanSetCtx(guest, pCanSet);
  });
}

VX_ERROR vx_HostCtxSetCtx(VX_HOBJ hHostCtx, const char* szSlotName, VX_HOBJ hGuestCtx) {
  return HostFrame(hHostCtx, "vx_HostCtxSetCtx", [&]() -> Error {
    // The slot name is checked before either handle is queried, so a null or malformed name is the
    // first error reported.
    VX_TRY(CheckString(szSlotName, "szSlotName"));
    IHostCtx* host = nullptr;
    VX_TRY(QueryHost(hHostCtx, &host));
    IGuestCtx* guest = nullptr;
    VX_TRY(QueryGuest(hGuestCtx, "hGuestCtx", true, &guest));
    IGuestCtx* self = nullptr;
    // The host's own guest side is fetched for the comparison below, which keeps a context from
    // being placed in one of its own slots.
    VX_TRY(QueryGuest(hHostCtx, "hHostCtx", false, &self));
    if (self == guest) return err_GenerateErrorArg("hHostCtx, can not embed the same instance of host context into itself!");
    // Comes after the comparison, so embedding a context in itself is reported as an argument
    // error even while the context is in use.
    VX_TRY(CheckState(hHostCtx, "hHostCtx", kNotInUse));
    return host->SetCtx(szSlotName, guest);
  });
}

VX_ERROR vx_HostCtxClearCtx(VX_HOBJ hHostCtx, const char* szSlotName) {
  return HostFrame(hHostCtx, "vx_HostCtxClearCtx", [&]() -> Error {
    VX_TRY(CheckString(szSlotName, "szSlotName"));
    IHostCtx* host = nullptr;
    VX_TRY(QueryHost(hHostCtx, &host));
    // Emptying a slot changes the host just as filling it does, so a loaded or connected host
    // refuses both.
    VX_TRY(CheckState(hHostCtx, "hHostCtx", kNotInUse));
    return host->ClearCtx(szSlotName);
  });
}


VX_ERROR vx_ActivatableActivateRule(VX_HOBJ hActivatable, const char* szRule) {
  // Passing true makes szRule mandatory; it is checked before the lambda uses it.
  return RuleCall(hActivatable, "vx_ActivatableActivateRule", szRule, true,
                  [&](IActivatable& a) { return a.ActivateRule(szRule); });
}

VX_ERROR vx_ActivatableDeactivateRule(VX_HOBJ hActivatable, const char* szRule) {
  return RuleCall(hActivatable, "vx_ActivatableDeactivateRule", szRule, true,
                  [&](IActivatable& a) { return a.DeactivateRule(szRule); });
}

VX_ERROR vx_ActivatableActivateAllRules(VX_HOBJ hActivatable) {
  // No name is involved, so null is passed with withRule false and the string check is skipped.
  return RuleCall(hActivatable, "vx_ActivatableActivateAllRules", nullptr, false,
                  [](IActivatable& a) { return a.ActivateAllRules(); });
}

VX_ERROR vx_ActivatableDeactivateAllRules(VX_HOBJ hActivatable) {
  return RuleCall(hActivatable, "vx_ActivatableDeactivateAllRules", nullptr, false,
                  [](IActivatable& a) { return a.DeactivateAllRules(); });
}

VX_ERROR vx_ActivatableFetchRules(VX_HOBJ hActivatable, uint32_t ruleType, const char*** ppszRules,
                                  uint32_t* pNbrOfRules) {
  return ActivatableFrame(hActivatable, "vx_ActivatableFetchRules", [&]() -> Error {
    // Both outputs are cleared before any later check can fail, so a refused ruleType leaves null
    // and 0 behind.
    VX_TRY(vxi_CheckNonNull(ppszRules, "ppszRules"));
    *ppszRules = nullptr;
    VX_TRY(vxi_CheckNonNull(pNbrOfRules, "pNbrOfRules"));
    *pNbrOfRules = 0;
    void* itf = nullptr;
    // This early query only settles the order of errors: a handle that is no context is reported
    // before a bad ruleType. The pointer itself is not used.
    VX_TRY(vxi_ObjQueryInterface(hActivatable, VX_IID_ICONTEXT, "hActivatable", "VX_IID_ICONTEXT", &itf));
    if (ruleType == 0 || ruleType > kMaxRuleType) return err_GenerateErrorArg("ruleType");
    IActivatable* act = nullptr;
    VX_TRY(QueryActivatable(hActivatable, false, &act));
    // The count is received in a local and copied only on success, so *pNbrOfRules stays 0 when
    // FetchRules fails.
    uint32_t count = 0;
    VX_TRY(act->FetchRules(ruleType, ppszRules, &count));
    *pNbrOfRules = count;
    return kOk;
  });
}

VX_ERROR vx_ActivatableReturnRules(VX_HOBJ hActivatable, const char** pszRules) {
  return ActivatableFrame(hActivatable, "vx_ActivatableReturnRules", [&]() -> Error {
    IActivatable* act = nullptr;
    // The in-use rule is left out so that names fetched before the context was loaded can still be
    // returned while it is loaded.
    VX_TRY(QueryActivatable(hActivatable, false, &act));
    return act->ReturnRules(pszRules);
  });
}

VX_ERROR vx_FieldCtxSetStartStop(VX_HOBJ hFieldCtx, const char* szStartField, const char* szStopField,
                                 uint32_t activationFlag) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hFieldCtx, "hFieldCtx", "vx_FieldCtxSetStartStop", kVxFrameDefault,
                      [&]() -> Error {
                        VX_TRY(CheckString(szStartField, "szStartField"));
                        // The stop field may be null, and null is passed on as such to both
                        // IsValidStartStop and SetStartStop; only a given string must be valid
                        // UTF-8.
                        VX_TRY(CheckOptionalString(szStopField, "szStopField"));
                        VX_TRY(CheckActivation(activationFlag));
                        void* itf = nullptr;
                        VX_TRY(vxi_ObjQueryInterface(hFieldCtx, VX_IID_IFIELDCTX, "hFieldCtx", "VX_IID_IFIELDCTX",
                                                     &itf));
                        // A context that already has fields set is refused here; a further start
                        // field goes through vx_FieldCtxAddStart instead.
                        VX_TRY(CheckState(hFieldCtx, "hFieldCtx", kBeforeStartStop));
                        IFieldCtx* field = static_cast<IFieldCtx*>(itf);
                        uint32_t valid = 0;
                        // The pair is tried before anything is set. A pair found invalid becomes
                        // an argument error naming both fields, since either may be the cause,
                        // while a failure of the test itself is returned unchanged.
                        VX_TRY(field->IsValidStartStop(szStartField, szStopField, &valid));
                        if (!valid) return err_GenerateErrorArg("szStartField,szStopField");
                        return field->SetStartStop(szStartField, szStopField, activationFlag);
                      });
}

VX_ERROR vx_FieldCtxAddStart(VX_HOBJ hFieldCtx, const char* szStartField, uint32_t activationFlag) {
  // Logged under the name the function has always had in the log.
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hFieldCtx, "hFieldCtx", "vx_FieldCtxAddStartAndActivateFrom",
                      kVxFrameDefault, [&]() -> Error {
                        VX_TRY(CheckString(szStartField, "szStartField"));
                        VX_TRY(CheckActivation(activationFlag));
                        void* itf = nullptr;
                        VX_TRY(vxi_ObjQueryInterface(hFieldCtx, VX_IID_IFIELDCTX, "hFieldCtx", "VX_IID_IFIELDCTX",
                                                     &itf));
                        // The reverse of the rule in vx_FieldCtxSetStartStop: a start can be added
                        // only once fields have been set.
                        VX_TRY(CheckState(hFieldCtx, "hFieldCtx", kAfterStartStop));
                        return static_cast<IFieldCtx*>(itf)->AddStart(szStartField, activationFlag);
                      });
}

VX_ERROR vx_FieldCtxActivate(VX_HOBJ hFieldCtx, const char* szStartField, const char* szActivateFromField,
                             const uint32_t* pUserIds, uint32_t nbrUserIds) {
  // The arguments and state are checked by ActivateFrame before the lambda runs, so the widening
  // reads pUserIds only when it is not null and the count is above zero.
  return ActivateFrame(hFieldCtx, "vx_FieldCtxActivate", szStartField, szActivateFromField, pUserIds, nbrUserIds,
                       [&](IFieldCtx& f) {
                         return ActivateWidened(hFieldCtx, f, szStartField, szActivateFromField, pUserIds,
                                                nbrUserIds);
                       });
}

VX_ERROR vx_FieldCtxActivateUserId(VX_HOBJ hFieldCtx, const char* szStartField, const char* szActivateFromField,
                                   const VX_USERID* pUserIds, uint32_t nbrUserIds) {
  // The records are handed on as a plain word array without copying, two words to an id. The build
  // stops if the record is ever padded or enlarged, which would shift each id after the first.
  static_assert(sizeof(VX_USERID) == 2 * sizeof(uint32_t), "user-id pairs");
  return ActivateFrame(hFieldCtx, "vx_FieldCtxActivateUserId", szStartField, szActivateFromField, pUserIds,
                       nbrUserIds, [&](IFieldCtx& f) {
                         return f.Activate(szStartField, szActivateFromField,
                                           reinterpret_cast<const uint32_t*>(pUserIds), nbrUserIds);
                       });
}

VX_ERROR vx_FieldCtxReset(VX_HOBJ hFieldCtx) {
  // Needs fields to be set: resetting an idle context is a state error, not a call without effect.
  return FieldCall(hFieldCtx, "vx_FieldCtxReset", kAfterStartStop, [](IFieldCtx& f) { return f.Reset(); });
}

VX_ERROR vx_FieldCtxIsValidStartStop(VX_HOBJ hFieldCtx, const char* szStartField, const char* szStopField,
                                     uint32_t* pIsValid) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hFieldCtx, "hFieldCtx", "vx_FieldCtxIsValidStartStop", kVxFrameDefault,
                      [&]() -> Error {
                        VX_TRY(CheckString(szStartField, "szStartField"));
                        VX_TRY(CheckOptionalString(szStopField, "szStopField"));
                        VX_TRY(vxi_CheckNonNull(pIsValid, "pIsValid"));
                        void* itf = nullptr;
                        VX_TRY(vxi_ObjQueryInterface(hFieldCtx, VX_IID_IFIELDCTX, "hFieldCtx", "VX_IID_IFIELDCTX",
                                                     &itf));
                        // Stricter than vx_FieldCtxSetStartStop in form: only the two listed
                        // states are accepted, so the question cannot be asked once fields are set
                        // or the context is loaded.
                        VX_TRY(CheckState(hFieldCtx, "hFieldCtx", kIdleOrConnected));
                        return static_cast<IFieldCtx*>(itf)->IsValidStartStop(szStartField, szStopField, pIsValid);
                      });
}

VX_ERROR vx_FieldCtxCanActivateFrom(VX_HOBJ hFieldCtx, const char* szActivateFromField, const char* szStartField,
                                    const char* szStopField, uint32_t* pCanActivateFrom) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hFieldCtx, "hFieldCtx", "vx_FieldCtxCanActivateFrom", kVxFrameDefault,
                      [&]() -> Error {
                        VX_TRY(CheckString(szActivateFromField, "szActivateFromField"));
                        VX_TRY(CheckString(szStartField, "szStartField"));
                        VX_TRY(CheckOptionalString(szStopField, "szStopField"));
                        VX_TRY(vxi_CheckNonNull(pCanActivateFrom, "pCanActivateFrom"));
                        void* itf = nullptr;
                        VX_TRY(vxi_ObjQueryInterface(hFieldCtx, VX_IID_IFIELDCTX, "hFieldCtx", "VX_IID_IFIELDCTX",
                                                     &itf));
                        // No state check precedes this call, so the question may be asked with
                        // fields set, when vx_FieldCtxActivate is allowed, as well as before.
                        return static_cast<IFieldCtx*>(itf)->CanActivateFrom(szActivateFromField, szStartField,
                                                                              szStopField, pCanActivateFrom);
                      });
}

VX_ERROR vx_FieldCtxFetchFields(VX_HOBJ hFieldCtx, uint32_t type, const char*** ppszFields, uint32_t* pNbrFields) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hFieldCtx, "hFieldCtx", "vx_FieldCtxFetchFields", kVxFrameDefault,
                      [&]() -> Error {
                        VX_TRY(vxi_CheckNonNull(ppszFields, "ppszFields"));
                        VX_TRY(vxi_CheckNonNull(pNbrFields, "pNbrFields"));
                        // Checked after the output pointers but before the handle is queried. The
                        // outputs are not cleared in this function, so after an error the caller
                        // should go by the result alone.
                        if (type == 0 || type > kMaxFieldType) return err_GenerateErrorArg("type");
                        void* itf = nullptr;
                        VX_TRY(vxi_ObjQueryInterface(hFieldCtx, VX_IID_IFIELDCTX, "hFieldCtx", "VX_IID_IFIELDCTX",
                                                     &itf));
                        return static_cast<IFieldCtx*>(itf)->FetchFields(type, ppszFields, pNbrFields);
                      });
}

VX_ERROR vx_FieldCtxReturnFields(VX_HOBJ hFieldCtx, const char** pszFields) {
  // Any state is accepted, so an array fetched earlier can be returned whatever has happened to
  // the context since.
  return FieldCall(hFieldCtx, "vx_FieldCtxReturnFields", kAnyState,
                   [&](IFieldCtx& f) { return f.ReturnFields(pszFields); });
}

}  // extern "C"

}  // namespace orvex
