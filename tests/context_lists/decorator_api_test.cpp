// The public rule-activation and field functions on grammar contexts loaded
// by vx_CreateCtx: their argument checks and the (state, function) -> result
// rules.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "context/fst/fst_context.h"
#include "context/fst/list_context.h"
#include "frontend/fx_config.h"
#include "fst/fst_state.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "support/fst_grammar_stream.h"
#include "support/public_asr.h"

namespace orvex {
namespace {

// Drives the public rule, field, host and merge functions through handles and checks which calls
// each context state admits. Streams are written with a separately loaded copy of the model, and
// the fixture's Open loads them into the running recognizer component. The tests then move
// contexts between states by setting fields, merging, filling slots or adding them to a
// recognizer, and undo those steps in turn. Kind() classifies a returned error, while its text and
// state id come from the last recorded error and must be read before another call fails.
std::string Text() { return err_LastInfo().text; }
uint32_t Kind(VX_ERROR e) { return vx_ErrorGetKind(e); }

// Property bits of FieldInfo.
constexpr uint32_t kStart = 0x1, kStop = 0x2, kFrom = 0x4, kFromSelf = 0x8;

class DecoratorApiTest : public ::testing::Test {
 protected:
  // The component loads the very bytes the writer was loaded from, so streams written with the
  // writer's model fit the model behind the handles.
  void SetUp() override { ASSERT_EQ(asr.Start(writer.bytes), VX_OK) << Text(); }
  void TearDown() override { EXPECT_EQ(asr.Stop(), VX_OK); }
  VX_HOBJ Open(const GrammarPlan& g) {
    VX_HOBJ h{};
    // A failed load is recorded but does not end the test, because a function that returns a value
    // can't use the fatal form.
    EXPECT_EQ(asr.Load(GrammarStreamBytes(writer.heap.Allocator(), writer.model, g), &h), VX_OK) << Text();
    return h;
  }
  // city ("paris" 1, "rome" 2), then street ("rue" 3, "via" 4); the street
  // list names the stored boundary states after each city.
  GrammarPlan FieldGrammar() {
    GrammarPlan g = SmallGrammar();
    g.fst.initial = 0;
    g.fst.states = {{0, {}}, {1, {}}, {2, {}}, {3, {FSTFlagStateIsFinal, 0}}};
    // Two complete paths result: "paris rue" through state 1 and "rome via" through state 2. The
    // city spoken thus decides which boundary state is reached.
    g.fst.arcs = {{0, 1, 0, 1, 0}, {0, 2, 1, 2, 0}, {1, 3, 2, 3, 0}, {2, 3, 2, 4, 0}};
    g.words = {"", "paris", "rome", "rue", "via"};
    // The plan's own state numbers can't be used in the field lists, which need the numbers as
    // stored. The lookup takes the whole grammar, so states, arcs and words must be set before it.
    std::map<int32_t, uint32_t> boundary = InitialTargetsByOutput(writer.heap.Allocator(), writer.model, g);
    g.fieldNames = {"city", "street"};
    g.fieldProps = {kStart | kStop | kFrom | kFromSelf, kStart | kStop};
    // The list ends in two pairs: id 100 with the boundary after "paris" and id 200 with the one
    // after "rome". The activation tests pass these ids.
    g.fieldLists = {1, 1, 1, 2, 100, boundary[1], 200, boundary[2]};
    return g;
  }
  PublicAsr asr;
  // The references only shorten access to the handles that the started component owns.
  VX_OBJ& hAsr = asr.hAsr;
  VX_OBJ& hAcMod = asr.hAcMod;
  LoadedAcMod writer{RecognizerTinyAcMod(kFxLdaSectionId)};
};

TEST_F(DecoratorApiTest, RuleFunctionsCheckTypeAndUse) {
  GrammarPlan g = SmallGrammar();
  g.activatables = {{"one", {1}}, {"two", {2}}};
  g.startRules = {{"main", 0xFFFFFFFFu}};
  VX_HOBJ h = Open(g);
  const char** rules = nullptr;
  // Starts at 9 so that the zero expected below shows that a refused fetch clears the count.
  uint32_t n = 9;
  for (uint32_t bad : {0u, 16u}) {
    EXPECT_EQ(Kind(vx_ActivatableFetchRules(h, bad, &rules, &n)), uint32_t(VX_ERRKIND_ARG));
    EXPECT_EQ(Text(), "ruleType");
    EXPECT_EQ(n, 0u);
  }
  EXPECT_EQ(Kind(vx_ActivatableFetchRules(h, 8, nullptr, &n)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "ppszRules");
  ASSERT_EQ(vx_ActivatableDeactivateRule(h, "one"), VX_OK) << Text();
  // Type 8 lists the rules that are active: only "two" while "one" is off, and both again after
  // activating all.
  ASSERT_EQ(vx_ActivatableFetchRules(h, 8, &rules, &n), VX_OK) << Text();
  ASSERT_EQ(n, 1u);
  EXPECT_STREQ(rules[0], "two");
  // A fetched array is handed back through the matching return function before the pointer is used
  // for the next fetch.
  EXPECT_EQ(vx_ActivatableReturnRules(h, rules), VX_OK);
  EXPECT_EQ(Kind(vx_ActivatableActivateRule(h, nullptr)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "szRule");
  EXPECT_NE(vx_ActivatableActivateRule(h, "\xff"), VX_OK) << "not UTF-8";
  ASSERT_EQ(vx_ActivatableActivateAllRules(h), VX_OK) << Text();
  ASSERT_EQ(vx_ActivatableFetchRules(h, 8, &rules, &n), VX_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(vx_ActivatableReturnRules(h, rules), VX_OK);
  // Loaded on a recognizer: rules stay as they are, lists still answer.
  VX_HOBJ hRec{};
  ASSERT_EQ(vx_CreateRec(hAsr, &hRec), VX_OK);
  ASSERT_EQ(vx_RecAddCtx(hRec, h), VX_OK) << Text();
  // Being loaded gives its own error kind here, not the general state error that the field and
  // host functions return.
  EXPECT_EQ(Kind(vx_ActivatableDeactivateRule(h, "one")), uint32_t(VX_ERRKIND_STATE_IN_USE));
  EXPECT_EQ(Kind(vx_ActivatableDeactivateAllRules(h)), uint32_t(VX_ERRKIND_STATE_IN_USE));
  ASSERT_EQ(vx_ActivatableFetchRules(h, 8, &rules, &n), VX_OK);
  EXPECT_EQ(vx_ActivatableReturnRules(h, rules), VX_OK);
  // Once the context is off the recognizer, the same deactivation that was refused above succeeds.
  ASSERT_EQ(vx_RecRemoveCtx(hRec, h), VX_OK);
  EXPECT_EQ(vx_ActivatableDeactivateAllRules(h), VX_OK) << Text();
  EXPECT_EQ(vx_ObjClose(&hRec), VX_OK);
  EXPECT_EQ(vx_ObjClose(&h), VX_OK);
  // A context without grammar information has no rule interface.
  VX_HOBJ plain = Open(SmallGrammar());
  EXPECT_EQ(Kind(vx_ActivatableActivateAllRules(plain)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "hActivatable");
  EXPECT_EQ(vx_ObjClose(&plain), VX_OK);
}

TEST_F(DecoratorApiTest, FieldFunctionsFollowTheStateRules) {
  VX_HOBJ h = Open(FieldGrammar());
  const uint32_t ids[] = {100};
  // The pair form carries 200 in its second member with a zero first member, where the other form
  // passes a plain 32-bit id.
  const VX_USERID pairs[] = {{0, 200}};
  uint32_t valid = 0;
  // (state, function) -> result: the state each call meets and the error
  // kind (with the state id for state errors) it gives.
  struct Step {
    // Rows are not independent: each one meets the state its predecessors left. The context is
    // idle until "set start/stop" succeeds, stays in the field state through the additions and
    // activations, and is idle again after the first reset.
    const char* what;
    std::function<VX_ERROR()> call;
    uint32_t kind;
    uint32_t state;  // state id of a state error
  } steps[] = {
      {"reset before a start/stop", [&] { return vx_FieldCtxReset(h); }, VX_ERRKIND_STATE, kFstCtxStateIdle},
      {"add start before a start/stop", [&] { return vx_FieldCtxAddStart(h, "street", 1); }, VX_ERRKIND_STATE,
       kFstCtxStateIdle},
      {"activate before a start/stop", [&] { return vx_FieldCtxActivate(h, "street", "city", ids, 1); },
       VX_ERRKIND_STATE, kFstCtxStateIdle},
      {"valid start/stop while idle", [&] { return vx_FieldCtxIsValidStartStop(h, "city", "street", &valid); },
       VX_ERRKIND_NONE, 0},
      {"invalid pair", [&] { return vx_FieldCtxSetStartStop(h, "street", "city", 1); }, VX_ERRKIND_ARG, 0},
      {"set start/stop", [&] { return vx_FieldCtxSetStartStop(h, "city", "street", 1); }, VX_ERRKIND_NONE, 0},
      {"set start/stop again", [&] { return vx_FieldCtxSetStartStop(h, "city", "street", 1); }, VX_ERRKIND_STATE,
       kFstCtxStateField},
      {"validity test once set", [&] { return vx_FieldCtxIsValidStartStop(h, "city", nullptr, &valid); },
       VX_ERRKIND_STATE, kFstCtxStateField},
      {"add start", [&] { return vx_FieldCtxAddStart(h, "street", 2); }, VX_ERRKIND_NONE, 0},
      {"activate 32-bit ids", [&] { return vx_FieldCtxActivate(h, "street", "city", ids, 1); }, VX_ERRKIND_NONE, 0},
      {"activate id pairs", [&] { return vx_FieldCtxActivateUserId(h, "street", "city", pairs, 1); },
       VX_ERRKIND_NONE, 0},
      {"reset", [&] { return vx_FieldCtxReset(h); }, VX_ERRKIND_NONE, 0},
      {"reset again", [&] { return vx_FieldCtxReset(h); }, VX_ERRKIND_STATE, kFstCtxStateIdle},
  };
  // Keep the order. Moving "add start" ahead of "set start/stop", for instance, would turn its
  // success into a state error.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const VX_ERROR e = s.call();
    EXPECT_EQ(Kind(e), s.kind) << Text();
    // The state column counts for state errors only; other rows hold 0 there and it is not
    // compared.
    if (s.kind == VX_ERRKIND_STATE) { EXPECT_EQ(err_LastInfo().stateId, s.state); }
  }
  // Set by the validity test made while idle. The later one, refused because the fields are
  // already set, has left the 1 in place.
  EXPECT_EQ(valid, 1u);
}

// No start/stop is ever set here, so the context stays idle. Activating with valid arguments would
// then be a state error, as the previous test shows; that an argument error comes back instead
// proves that arguments are checked before the state.
TEST_F(DecoratorApiTest, FieldFunctionsCheckTheirArguments) {
  VX_HOBJ h = Open(FieldGrammar());
  const uint32_t ids[] = {100};
  const char** names = nullptr;
  uint32_t n = 0, can = 0;
  // Each row spoils one argument and names the parameter the error must report. For the activation
  // flag 0 and 3 are refused, while other tests pass 1 and 2; for the field type 0 and 8 are
  // refused.
  struct Case {
    std::function<VX_ERROR()> call;
    const char* name;
  } cases[] = {
      {[&] { return vx_FieldCtxSetStartStop(h, nullptr, nullptr, 1); }, "szStartField"},
      {[&] { return vx_FieldCtxSetStartStop(h, "city", nullptr, 3); }, "activationFlag"},
      {[&] { return vx_FieldCtxSetStartStop(h, "city", nullptr, 0); }, "activationFlag"},
      {[&] { return vx_FieldCtxAddStart(h, "city", 0); }, "activationFlag"},
      {[&] { return vx_FieldCtxActivate(h, "street", nullptr, ids, 1); }, "szActivateFromField"},
      {[&] { return vx_FieldCtxActivate(h, nullptr, "city", ids, 1); }, "szStartField"},
      {[&] { return vx_FieldCtxActivate(h, "street", "city", nullptr, 1); }, "pUserIds"},
      {[&] { return vx_FieldCtxActivate(h, "street", "city", ids, 0); }, "nbrUserIds"},
      {[&] { return vx_FieldCtxIsValidStartStop(h, "city", nullptr, nullptr); }, "pIsValid"},
      {[&] { return vx_FieldCtxCanActivateFrom(h, "city", "street", nullptr, nullptr); }, "pCanActivateFrom"},
      {[&] { return vx_FieldCtxFetchFields(h, 0, &names, &n); }, "type"},
      {[&] { return vx_FieldCtxFetchFields(h, 8, &names, &n); }, "type"},
      {[&] { return vx_FieldCtxFetchFields(h, 1, nullptr, &n); }, "ppszFields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Kind(c.call()), uint32_t(VX_ERRKIND_ARG));
    EXPECT_EQ(Text(), c.name);
  }
  ASSERT_EQ(vx_FieldCtxFetchFields(h, 1, &names, &n), VX_OK) << Text();
  // Both fields have the start property, so asking for type 1 returns the two of them.
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(vx_FieldCtxReturnFields(h, names), VX_OK);
  // The ids argument may be null in this query; only the result pointer is required.
  EXPECT_EQ(vx_FieldCtxCanActivateFrom(h, "city", "street", nullptr, &can), VX_OK) << Text();
  EXPECT_EQ(vx_ObjClose(&h), VX_OK);
  VX_HOBJ plain = Open(SmallGrammar());
  EXPECT_EQ(Kind(vx_FieldCtxReset(plain)), uint32_t(VX_ERRKIND_ARG));
  // The handle itself is open and valid. It is refused by name because a grammar loaded without
  // fields offers no field functions.
  EXPECT_EQ(Text(), "hFieldCtx");
  EXPECT_EQ(vx_ObjClose(&plain), VX_OK);
}

// A grammar with fields set that is connected as a guest (0x37086D04) is in
// use: it takes no merges (nor slot changes) until it is let go.
TEST_F(DecoratorApiTest, AGuestWithFieldsSetRefusesChanges) {
  VX_HOBJ hField = Open(FieldGrammar());
  VX_HOBJ hHost = Open(SmallGrammar());
  VX_HOBJ hOther = Open(SmallGrammar());
  // Setting the fields first is what matters: the guest then reports the connected state for
  // contexts with fields, not the plain connected one seen in the host test.
  ASSERT_EQ(vx_FieldCtxSetStartStop(hField, "city", "street", 1), VX_OK) << Text();
  ASSERT_EQ(vx_MergeCtxMergeCtx(hHost, hField), VX_OK) << Text();
  // The refusal comes from being a guest alone, as no recognizer is involved.
  EXPECT_EQ(Kind(vx_MergeCtxMergeCtx(hField, hOther)), uint32_t(VX_ERRKIND_STATE));
  EXPECT_EQ(err_LastInfo().stateId, kFstCtxStateConnectedField);
  EXPECT_EQ(Kind(vx_MergeCtxClearMerges(hField)), uint32_t(VX_ERRKIND_STATE));
  // Clearing is done on the host, since the guest can't end the connection itself: its own clear
  // was just refused.
  ASSERT_EQ(vx_MergeCtxClearMerges(hHost), VX_OK) << Text();
  // Fields set but not in use: changes are taken.
  EXPECT_EQ(vx_MergeCtxMergeCtx(hField, hOther), VX_OK) << Text();
  // The merge is undone before the handles are closed.
  EXPECT_EQ(vx_MergeCtxClearMerges(hField), VX_OK) << Text();
  for (VX_HOBJ* h : {&hField, &hHost, &hOther}) EXPECT_EQ(vx_ObjClose(h), VX_OK);
}

TEST_F(DecoratorApiTest, HostFunctionsFollowTheStateRules) {
  // "one" to state 1, a slot from state 1 to state 2, "two" to state 2.
  GrammarPlan g = SmallGrammar();
  g.fst.initial = 0;
  g.fst.states = {{0, {}}, {1, {}}, {2, {FSTFlagStateIsFinal, 0}}};
  // No arc leads from state 1 to state 2, so after "one" the final state can be reached only
  // through the slot.
  g.fst.arcs = {{0, 1, 0, 1, 0}, {0, 2, 2, 2, 0}};
  // As with the fields, the slot needs the stored state numbers, which are looked up from the
  // finished arcs.
  std::map<int32_t, uint32_t> byOutput = InitialTargetsByOutput(writer.heap.Allocator(), writer.model, g);
  // Opened before the slot is added, which gives the same grammar without a host interface. Adding
  // the slot earlier would make the first refusal below fail.
  VX_HOBJ hPlain = Open(g);
  g.slots = {{"names", {byOutput[1], byOutput[2], 0}}};
  VX_HOBJ hHost = Open(g);
  VX_HOBJ hList{};
  ASSERT_EQ(vx_CreateEmptyListCtx(hAsr, hAcMod, VX_LISTCTX_STRINGS_KEEP_IDS, 32, &hList), VX_OK) << Text();
  // The length 3 counts the two characters and the terminating zero.
  const ::VX_TRANSCRIPTION tr[] = {{VX_TRANSTYPE_PHONETIC, "ab", 3}};
  const ::VX_GRM_TERMINAL w[] = {{"ab", 0, 21, tr, 1}};
  VX_GRM_ADD_STATUS added{};
  ASSERT_EQ(vx_ListCtxAddTermSeq(hList, w, 1, &added), VX_OK) << Text();

  const char** names = nullptr;
  // Starts at 7, a value no yes-or-no answer has, so the 1 expected later must have been written
  // by the call.
  uint32_t n = 0, can = 7;
  EXPECT_EQ(Kind(vx_HostCtxFetchSlots(hPlain, &names, &n)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "hHostCtx");
  ASSERT_EQ(vx_HostCtxFetchSlots(hHost, &names, &n), VX_OK) << Text();
  ASSERT_EQ(n, 1u);
  EXPECT_STREQ(names[0], "names");
  EXPECT_EQ(vx_HostCtxReturnSlots(hHost, names), VX_OK);
  // The host is compared with the context given for the slot, and embedding it in itself is an
  // argument error whatever its state.
  EXPECT_EQ(Kind(vx_HostCtxSetCtx(hHost, "names", hHost)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "hHostCtx, can not embed the same instance of host context into itself!");
  EXPECT_EQ(Kind(vx_HostCtxSetCtx(hHost, nullptr, hList)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "szSlotName");
  EXPECT_EQ(Kind(vx_HostCtxCanSetCtx(hHost, hList, nullptr)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "pCanSet");
  // This answers whether the list suits the host, not whether it is ready: it says yes to an
  // uncommitted list that the set call then refuses.
  ASSERT_EQ(vx_HostCtxCanSetCtx(hHost, hList, &can), VX_OK);
  EXPECT_EQ(can, 1u);
  // An uncommitted list cannot fill a slot.
  EXPECT_EQ(Kind(vx_HostCtxSetCtx(hHost, "names", hList)), uint32_t(VX_ERRKIND_STATE));
  EXPECT_EQ(err_LastInfo().stateId, kListCtxStateUncommitted);
  // Adding words left the list uncommitted; after this commit the same set call can succeed,
  // provided the host is not loaded.
  ASSERT_EQ(vx_ListCtxCommit(hList), VX_OK);
  // Loaded on a recognizer, the host refuses changes.
  VX_HOBJ hRec{};
  ASSERT_EQ(vx_CreateRec(hAsr, &hRec), VX_OK);
  ASSERT_EQ(vx_RecAddCtx(hRec, hHost), VX_OK) << Text();
  // The list is committed by now, so the refusal is due to the host, as the loaded state id
  // confirms.
  EXPECT_EQ(Kind(vx_HostCtxSetCtx(hHost, "names", hList)), uint32_t(VX_ERRKIND_STATE));
  EXPECT_EQ(err_LastInfo().stateId, kFstCtxStateLoaded);
  EXPECT_EQ(Kind(vx_HostCtxClearCtx(hHost, "names")), uint32_t(VX_ERRKIND_STATE));
  // The host must leave the recognizer before its slot can be filled.
  ASSERT_EQ(vx_RecRemoveCtx(hRec, hHost), VX_OK);
  ASSERT_EQ(vx_HostCtxSetCtx(hHost, "names", hList), VX_OK) << Text();
  // The host with its guest goes on the recognizer.
  ASSERT_EQ(vx_RecCanAddCtx(hRec, hHost, &can), VX_OK) << Text();
  EXPECT_EQ(can, 1u);
  // The list's handle closes; the slot keeps the list until it is emptied.
  EXPECT_EQ(vx_ObjClose(&hList), VX_OK);
  uint32_t has = 0;
  // Asked after the list's handle is closed, while the slot is still filled.
  EXPECT_EQ(vx_CtxHasStrings(hHost, &has), VX_OK);
  EXPECT_EQ(vx_HostCtxClearCtx(hHost, "names"), VX_OK) << Text();
  // Clearing an empty slot succeeds, so callers may clear without first checking whether it is
  // filled.
  EXPECT_EQ(vx_HostCtxClearCtx(hHost, "names"), VX_OK) << "nothing filled, nothing looked up";

  // Merging another grammar beside the host.
  EXPECT_EQ(Kind(vx_MergeCtxMergeCtx(hHost, hHost)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "hMergeCtx, can not merge the same instance of context into itself!");
  EXPECT_EQ(Kind(vx_MergeCtxCanMergeCtx(hHost, hPlain, nullptr)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "pCanMerge");
  ASSERT_EQ(vx_MergeCtxCanMergeCtx(hHost, hPlain, &can), VX_OK) << Text();
  EXPECT_EQ(can, 1u);
  // The host's slot is empty again by this point; merging is a separate way to connect a grammar
  // and needs no slot.
  ASSERT_EQ(vx_MergeCtxMergeCtx(hHost, hPlain), VX_OK) << Text();
  // The merged grammar is in use; the host, loaded, refuses to change.
  EXPECT_EQ(Kind(vx_MergeCtxMergeCtx(hPlain, hHost)), uint32_t(VX_ERRKIND_STATE));
  // The state reported is that of the grammar asked to change, which is now a guest of the host.
  EXPECT_EQ(err_LastInfo().stateId, kFstCtxStateConnected);
  ASSERT_EQ(vx_RecAddCtx(hRec, hHost), VX_OK) << Text();
  EXPECT_EQ(Kind(vx_MergeCtxClearMerges(hHost)), uint32_t(VX_ERRKIND_STATE));
  // The host has a merge and is on the recognizer; being loaded is what blocks the change.
  EXPECT_EQ(err_LastInfo().stateId, kFstCtxStateLoaded);
  ASSERT_EQ(vx_RecRemoveCtx(hRec, hHost), VX_OK);
  // The order undoes the set-up: off the recognizer first, since a loaded host refuses to clear,
  // then the merge, and only then are the handles closed.
  EXPECT_EQ(vx_MergeCtxClearMerges(hHost), VX_OK) << Text();
  EXPECT_EQ(vx_ObjClose(&hRec), VX_OK);
  EXPECT_EQ(vx_ObjClose(&hHost), VX_OK);
  EXPECT_EQ(vx_ObjClose(&hPlain), VX_OK);
}

}  // namespace
}  // namespace orvex
