// Public functions of word lists: making an empty list through the decoder
// factory, adding, committing and removing alternatives, and the user ids
// of a list; plus the checks of word-list terminals. Thin frames over
// IListCtx.
#include <cstddef>

#include "context/api/ctx_api_common.h"
#include "context/fst/list_context.h"
#include "context/terminal_check.h"
#include "orvex/vx_acmod.h"

namespace orvex {

// The public records are the engine's own.
static_assert(sizeof(::VX_GRM_TERMINAL) == sizeof(VX_GRM_TERMINAL) &&
                  offsetof(::VX_GRM_TERMINAL, szOrthography) == offsetof(VX_GRM_TERMINAL, orthography) &&
                  offsetof(::VX_GRM_TERMINAL, userIdHigh) == offsetof(VX_GRM_TERMINAL, userIdHigh) &&
                  offsetof(::VX_GRM_TERMINAL, userIdLow) == offsetof(VX_GRM_TERMINAL, userIdLow) &&
                  offsetof(::VX_GRM_TERMINAL, pTranscriptions) == offsetof(VX_GRM_TERMINAL, transcriptions) &&
                  offsetof(::VX_GRM_TERMINAL, nbrTranscriptions) == offsetof(VX_GRM_TERMINAL, nbrTranscriptions),
              "word-list terminal records");
// Inside this namespace the plain name means the engine's record and the name with leading colons
// the public one. Transcriptions are reached through a pointer in each terminal and read without
// conversion, so their layout must agree as well.
static_assert(sizeof(::VX_TRANSCRIPTION) == sizeof(VX_TRANSCRIPTION) &&
                  offsetof(::VX_TRANSCRIPTION, pData) == offsetof(VX_TRANSCRIPTION, data) &&
                  offsetof(::VX_TRANSCRIPTION, Size) == offsetof(VX_TRANSCRIPTION, size),
              "transcription records");
// Arrays of ids are passed between the two types by casting the pointer, so a different size would
// misplace each element after the first.
static_assert(sizeof(::VX_USERID) == sizeof(ListUserId), "user-id records");

namespace {

// Passed where an argument name is expected, so that the error also tells the caller which flags
// to use instead of a zero range.
const char* const kRangeZero =
    "range: use VX_LISTCTX_NO_STRINGS_NO_IDS and VX_LISTCTX_NO_STRINGS_KEEP_IDS instead of VX_USERID_RANGE_0";

// Only the pointer type changes: nothing is copied, a null stays null, and the caller's array must
// outlive the call. It relies on the layout assertions above.
const VX_GRM_TERMINAL* Internal(const ::VX_GRM_TERMINAL* t) { return reinterpret_cast<const VX_GRM_TERMINAL*>(t); }

// Writes the three fields together, so a status never mixes values from two steps.
void PutStatus(::VX_GRM_ADD_STATUS* out, uint32_t valid, uint32_t terminal, uint32_t transcription) {
  out->valid = valid;
  out->terminal = terminal;
  out->transcription = transcription;
}

// The handle has already been given to the frame, so only the list interface is asked for; a
// context of another kind fails here.
Error QueryList(VX_HOBJ hListCtx, IListCtx** out) {
  void* itf = nullptr;
  VX_TRY(vxi_ObjQueryInterface(hListCtx, VX_IID_ILISTCTX, "hListCtx", "VX_IID_ILISTCTX", &itf));
  *out = static_cast<IListCtx*>(itf);
  return kOk;
}

// A list-handle function: the frame, then body(list) after the argument
// checks of prepare.
template <class Prepare, class Body>
VX_ERROR ListFrame(VX_HOBJ hListCtx, const char* logName, Prepare&& prepare, Body&& body) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hListCtx, "hListCtx", logName, kVxFrameDefault, [&]() -> Error {
    bool done = false;
    // prepare runs before the list interface is queried, so argument errors are reported first and
    // outputs are cleared even if the handle turns out not to be a list.
    VX_TRY(prepare(&done));
    // Lets prepare end the call early with success, which vx_ListCtxAddTermSeq uses when the
    // answer is already in the status record.
    if (done) return kOk;
    IListCtx* list = nullptr;
    VX_TRY(QueryList(hListCtx, &list));
    return body(*list);
  });
}

// For functions with nothing to check or clear: done stays false, so the body always follows once
// the list is found.
auto NoPreparation() {
  return [](bool*) -> Error { return kOk; };
}

Error CreateEmpty(VX_HCOMPONENT hCAsr, VX_HOBJ hAcMod, uint32_t kind, uint32_t range, VX_HOBJ* phListCtx) {
  IAcMod* acmod = nullptr;
  VX_TRY(QueryAcMod(hAcMod, &acmod));
  IDynProgFactory* factory = nullptr;
  VX_TRY(BorrowFactory(hCAsr, &factory));
  IContext* ctx = nullptr;
  // The factory gets the address of this function's own copy of range, so anything it writes there
  // does not reach the caller.
  VX_TRY(factory->CreateEmptyListContext(acmod, kind, &range, &ctx));
  return HandOut(hCAsr, ctx, "ListCtx", phListCtx);
}

}  // namespace

extern "C" {

VX_ERROR vx_CreateEmptyListCtx(VX_HCOMPONENT hCAsr, VX_HOBJ hAcMod, uint32_t flags, uint32_t range,
                               VX_HOBJ* phListCtx) {
  return vxi_ComponentFrame(VX_ASR_COMPONENT_TYPE, hCAsr, "hCAsr", "vx_CreateEmptyListCtx", kVxFrameDefault,
                            [&]() -> Error {
                              VX_TRY(vxi_ComponentCheckValidNonNull(hCAsr, "hCAsr", VX_ASR_COMPONENT_TYPE));
                              VX_TRY(vxi_CheckOutHandle(phListCtx, "phListCtx"));
                              // The flags go on unchanged as the list kind; 0 to 3 pass and 4 is
                              // the first value refused.
                              if (flags >= 4) return err_GenerateErrorArg("flags");
                              if (range == 0) return err_GenerateErrorArg(kRangeZero);
                              return CreateEmpty(hCAsr, hAcMod, flags, range, phListCtx);
                            });
}

VX_ERROR vx_CreateEmptyListCtxWithStringPool(VX_HCOMPONENT hCAsr, VX_HOBJ hAcMod, uint32_t withUserIDTable,
                                             uint32_t range, const VX_STRINGPOOL_INTERFACE* pStringPoolInterface,
                                             void*, VX_HOBJ* phListCtx) {
  return vxi_ComponentFrame(VX_ASR_COMPONENT_TYPE, hCAsr, "hCAsr", "vx_CreateEmptyListCtxWithStringPool",
                            kVxFrameDefault, [&]() -> Error {
                              VX_TRY(vxi_ComponentCheckValidNonNull(hCAsr, "hCAsr", VX_ASR_COMPONENT_TYPE));
                              VX_TRY(vxi_CheckOutHandle(phListCtx, "phListCtx"));
                              if (range == 0) return err_GenerateErrorArg(kRangeZero);
                              if (!IsCompletePool(pStringPoolInterface))
                                return err_GenerateErrorArg("pStringPoolInterface");
                              // Strings are always part of the kind here, and any non-zero
                              // withUserIDTable adds the user-id table. This function takes a
                              // yes-or-no value where vx_CreateEmptyListCtx takes the kind itself.
                              const uint32_t kind = withUserIDTable != 0 ? kListKindStrings | kListKindUserIdTable
                                                                         : kListKindStrings;
                              return CreateEmpty(hCAsr, hAcMod, kind, range, phListCtx);
                            });
}

VX_ERROR vx_ListCtxAddTermSeq(VX_HOBJ hListCtx, const ::VX_GRM_TERMINAL* pTerminals, uint32_t nbrTerminals,
                              ::VX_GRM_ADD_STATUS* pStatus) {
  return ListFrame(
      hListCtx, "vx_ListCtxAddTermSeq",
      [&](bool* done) -> Error {
        VX_TRY(vxi_CheckNonNull(pStatus, "pStatus"));
        // Cleared before the remaining checks, so if the call fails before an answer is known the
        // status reads as not valid, at position 0, 0.
        PutStatus(pStatus, 0, 0, 0);
        void* itf = nullptr;
        VX_TRY(vxi_ObjQueryInterface(hListCtx, VX_IID_ICONTEXT, "hListCtx", "VX_IID_ICONTEXT", &itf));
        // Whether the list keeps strings decides how strict the check is: a list without them
        // accepts terminals that have no orthography.
        const bool strings = static_cast<IContext*>(itf)->HasStrings();
        TerminalStatus local{};
        // A failure of the check itself returns as an error, while terminals that are merely
        // refused come back through local with a good result.
        VX_TRY(vxi_CheckGrmTerminalsForAdding(Internal(pTerminals), nbrTerminals, !strings, &local));
        // Refused terminals never reach the list. The call succeeds with valid 0 and the position
        // of the offending terminal and transcription, so callers must read pStatus as well as the
        // result.
        if (!local.accepted) {
          PutStatus(pStatus, 0, local.terminal, local.transcription);
          *done = true;
        }
        return kOk;
      },
      [&](IListCtx& list) -> Error {
        EngineTransStatus st;
        VX_TRY(list.AddTermSeq(Internal(pTerminals), nbrTerminals, &st));
        // The list can still refuse what passed the check, for reasons of its own; that too is
        // reported in the status, under a successful result.
        PutStatus(pStatus, static_cast<uint32_t>(st.ok), static_cast<uint32_t>(st.terminal),
                  static_cast<uint32_t>(st.transcription));
        return kOk;
      });
}

VX_ERROR vx_ListCtxCommit(VX_HOBJ hListCtx) {
  // Takes no arguments beyond the handle, so the result is simply that of the list's Commit.
  return ListFrame(hListCtx, "vx_ListCtxCommit", NoPreparation(), [](IListCtx& list) { return list.Commit(); });
}

VX_ERROR vx_ListCtxRemoveAlternative(VX_HOBJ hListCtx, const ::VX_GRM_TERMINAL* pTerminals, uint32_t nbrTerminals,
                                     uint32_t mode, uint32_t* pNbrMatched) {
  return ListFrame(
      hListCtx, "vx_ListCtxRemoveAlternative",
      [&](bool*) -> Error {
        // The count is cleared before the terminals are checked, so a rejected sequence reports 0
        // matches.
        VX_TRY(vxi_CheckNonNull(pNbrMatched, "pNbrMatched"));
        *pNbrMatched = 0;
        return vxi_CheckGrmTerminalsForRemoving(Internal(pTerminals), nbrTerminals);
      },
      [&](IListCtx& list) { return list.RemoveAlternative(Internal(pTerminals), nbrTerminals, mode, pNbrMatched); });
}

VX_ERROR vx_ListCtxHasUserID(VX_HOBJ hListCtx, uint32_t userIdHigh, uint32_t userIdLow, uint32_t* pHasUserID) {
  return ListFrame(
      hListCtx, "vx_ListCtxHasUserID",
      [&](bool*) -> Error {
        // The answer is 0 until the list gives one, so a handle that is not a list leaves 0 next
        // to its error.
        VX_TRY(vxi_CheckNonNull(pHasUserID, "pHasUserID"));
        *pHasUserID = 0;
        return kOk;
      },
      [&](IListCtx& list) -> Error {
        *pHasUserID = list.HasUserID(userIdHigh, userIdLow);
        return kOk;
      });
}

VX_ERROR vx_ListCtxFetchUserIDs(VX_HOBJ hListCtx, ::VX_USERID** ppUserIDs, uint32_t* pNbrUserIDs) {
  return ListFrame(
      hListCtx, "vx_ListCtxFetchUserIDs",
      [&](bool*) -> Error {
        // Each output is cleared right after its own check: a null pNbrUserIDs is an error, but
        // *ppUserIDs has already been set to null by then.
        VX_TRY(vxi_CheckNonNull(ppUserIDs, "ppUserIDs"));
        *ppUserIDs = nullptr;
        VX_TRY(vxi_CheckNonNull(pNbrUserIDs, "pNbrUserIDs"));
        *pNbrUserIDs = 0;
        return kOk;
      },
      [&](IListCtx& list) {
        // The list writes the array pointer directly into the caller's variable, which the size
        // assertion on the id records makes usable as public records.
        return list.FetchUserIDs(reinterpret_cast<ListUserId**>(ppUserIDs), pNbrUserIDs);
      });
}

VX_ERROR vx_ListCtxReturnUserIDs(VX_HOBJ hListCtx, ::VX_USERID* pUserIDs) {
  // The array goes back to the list through the same cast that was used to hand it out.
  return ListFrame(hListCtx, "vx_ListCtxReturnUserIDs", NoPreparation(), [&](IListCtx& list) {
    return list.ReturnUserIDs(reinterpret_cast<ListUserId*>(pUserIDs));
  });
}

VX_ERROR vx_CheckGrmTerminalsForAdding(const ::VX_GRM_TERMINAL* pTerminals, uint32_t nbrTerminals,
                                       uint32_t orthographyOptional, ::VX_GRM_ADD_STATUS* pStatus) {
  // There is no handle and so no frame around this function; it tests the pointer itself and
  // returns the bare error code.
  if (pStatus == nullptr) return err_GenerateErrorArg("pStatus").code;
  TerminalStatus local{};
  // Here the caller states whether orthography is optional, where vx_ListCtxAddTermSeq derives it
  // from the list.
  Error e = vxi_CheckGrmTerminalsForAdding(Internal(pTerminals), nbrTerminals, orthographyOptional != 0, &local);
  // Written even when e is an error, and local starts zeroed, so the caller's record is always
  // filled in.
  PutStatus(pStatus, local.accepted, local.terminal, local.transcription);
  return e.code;
}

VX_ERROR vx_CheckGrmTerminalsForRemoving(const ::VX_GRM_TERMINAL* pTerminals, uint32_t nbrTerminals) {
  // Runs the same check as vx_ListCtxRemoveAlternative, so a sequence can be tried without a list.
  return vxi_CheckGrmTerminalsForRemoving(Internal(pTerminals), nbrTerminals).code;
}

}  // extern "C"

}  // namespace orvex
