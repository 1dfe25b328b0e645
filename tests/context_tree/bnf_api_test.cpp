// The public functions of lexical-tree contexts' BNF grammars over real
// pieces: a one-slot grammar written over a loaded tiny model and loaded
// through vx_CreateCtx onto a model made by vx_CreateAcMod.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "context/tree/lextree_context.h"
#include "frontend/fx_config.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "platform/handle.h"
#include "support/faulty_in.h"
#include "support/fst_grammar_stream.h"
#include "support/recognizer_doubles.h"
#include "support/test_component.h"
#include "tree_context_util.h"

namespace orvex {
namespace {

// The internal terminal type and the public one are distinct to the compiler, so this only
// reinterprets the pointer. It holds as long as both have the same layout, and the result points
// into the Terms object it came from.
const ::VX_TERMINAL* Public(const VX_TERMINAL* t) { return reinterpret_cast<const ::VX_TERMINAL*>(t); }

// The kind and text of a call's error, taken right after the call.
struct Got {
  uint32_t kind;
  std::string text;
};
// The text is read only after a failure, since a successful call may leave that of an earlier
// error in place. In the table of cases each G finishes before the next call runs, so each row
// keeps its own text.
Got G(VX_ERROR e) { return {vx_ErrorGetKind(e), e != VX_OK ? LastText() : ""}; }

class BnfApiTest : public ::testing::Test {
 protected:
  // The context is built on a separate model in writer and carried over as bytes, so hCtx comes
  // from the public loader and shares no objects with the one written here.
  void SetUp() override {
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    model = TinyAcModBuilder().Build();
    FaultyIn in{&model, model.size()};
    ASSERT_EQ(vx_CreateAcMod(hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, &hAcMod), VX_OK) << LastText();
    LoadedAcMod writer;
    OOCAllocator& a = writer.heap.Allocator();
    LexTreeContext* ctx = nullptr;
    ASSERT_FALSE(
        LexTreeContext::CreateEmptyContextWithSlot(a, a, writer.model, "g", "<names>", 0, true, true, true, &ctx));
    // Only the bytes are needed from here on. The written context is released while writer, whose
    // heap it was allocated from, is still alive.
    const std::vector<uint8_t> stream = ArchiveToBytes(*ctx);
    ctx->DecRefCount();
    FaultyIn cin{&stream, stream.size()};
    ASSERT_EQ(vx_CreateCtx(hAsr, &FaultyIn::Funcs(), &cin, nullptr, 0, hAcMod, &hCtx), VX_OK) << LastText();
  }
  // Handles close in the reverse of their creation: the context was loaded on the model, and the
  // model on the component.
  void TearDown() override {
    EXPECT_EQ(vx_ObjClose(&hCtx), VX_OK);
    EXPECT_EQ(vx_ObjClose(&hAcMod), VX_OK);
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  }
  // Gives each entry as "grammar/rule". The names are copied into strings before the list goes
  // back to the context, as its pointers must not be used after that.
  std::vector<std::string> Rules(uint32_t type) {
    VX_RULEDEF* list = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(vx_BnfCtxFetchRules(hCtx, type, &list, &n), VX_OK) << LastText();
    std::vector<std::string> r;
    for (uint32_t i = 0; i < n; ++i) r.push_back(std::string(list[i].szGrammarName) + "/" + list[i].szRuleName);
    EXPECT_EQ(vx_BnfCtxReturnRules(hCtx, list), VX_OK);
    return r;
  }
  // The void pointer is first cast to IBnfContext, the interface that was asked for, and only then
  // down to the class. A direct cast would skip the pointer adjustment that a class with several
  // bases can need.
  LexTreeContext* Ctx() {
    void* itf = nullptr;
    EXPECT_FALSE(vxi_HandleObject(hCtx)->QueryInterface(VX_IID_IBNFCONTEXT, &itf));
    return static_cast<LexTreeContext*>(static_cast<IBnfContext*>(itf));
  }

  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hAcMod{}, hCtx{};
  std::vector<uint8_t> model;
};

TEST_F(BnfApiTest, ArgumentsRulesAndAlternatives) {
  const VX_RULEDEF slot{"g", "<names>"}, start{"g", "<start>"};
  // The variable ab further down repeats the spelling "ab" and the number 9, so that the removal
  // finds this alternative.
  Terms good({{{8, {1, 2}}}}, {"ab"}, {9});
  Terms noOrth({{{8, {1}}}});
  uint32_t status[3];
  VX_RULEDEF* list = nullptr;
  uint32_t n = 0;
  // 0xC3 opens a two-byte UTF-8 character, but the terminating NUL follows where a continuation
  // byte is required.
  const char bad[] = {char(0xC3), 0};
  struct Case {
    const char* name;
    Got got;
    uint32_t kind;
    std::string text;
  } cases[] = {
      {"no status", G(vx_BnfCtxSlotAddTermSeq(hCtx, slot, Public(good.terms.data()), 1, nullptr)), VX_ERRKIND_ARG,
       "pStatus"},
      {"no grammar name", G(vx_BnfCtxSlotAddTermSeq(hCtx, {nullptr, "<names>"}, Public(good.terms.data()), 1, status)),
       VX_ERRKIND_ARG, "ruleDef.szGrammarName"},
      {"rule name not UTF-8", G(vx_BnfCtxRuleActivate(hCtx, {"g", bad})), VX_ERRKIND_CHARACTER, "ruleDef.szRuleName"},
      {"no terminals", G(vx_BnfCtxSlotAddTermSeq(hCtx, slot, nullptr, 1, status)), VX_ERRKIND_ARG, "pTerminals"},
      {"orthography needed", G(vx_BnfCtxSlotAddTermSeq(hCtx, slot, Public(noOrth.terms.data()), 1, status)),
       VX_ERRKIND_ARG, "pTerminals[i].szOrthography"},
      {"unknown slot", G(vx_BnfCtxSlotAddTermSeq(hCtx, {"g", "<x>"}, Public(good.terms.data()), 1, status)),
       VX_ERRKIND_ARG, "ruleDef"},
      {"unknown rule", G(vx_BnfCtxRuleDeactivate(hCtx, {"h", "<start>"})), VX_ERRKIND_ARG, "ruleDef"},
      {"rule type 0", G(vx_BnfCtxFetchRules(hCtx, 0, &list, &n)), VX_ERRKIND_ARG, "ruleType"},
      {"rule type 8", G(vx_BnfCtxFetchRules(hCtx, 8, &list, &n)), VX_ERRKIND_ARG, "ruleType"},
      {"no list", G(vx_BnfCtxFetchRules(hCtx, 6, nullptr, &n)), VX_ERRKIND_ARG, "ppRuleDef"},
      {"no count", G(vx_BnfCtxFetchRules(hCtx, 6, &list, nullptr)), VX_ERRKIND_ARG, "pNbrOfRules"},
      {"removal without count",
       G(vx_BnfCtxSlotRemoveAlternative(hCtx, slot, Public(noOrth.terms.data()), 1, 0, nullptr)), VX_ERRKIND_ARG,
       "pNbrMatched"},
      {"removal with transcriptions",
       G(vx_BnfCtxSlotRemoveAlternative(hCtx, slot, Public(good.terms.data()), 1, 0, &n)), VX_ERRKIND_ARG,
       "pTerminals[i].pTranscriptions"},
  };
  // By now all calls of the table have run, while cases was being initialised. Each was refused,
  // so the checks below start from the context as loaded.
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.kind, c.kind) << c.name;
    EXPECT_EQ(c.got.text, c.text) << c.name;
  }
  EXPECT_EQ(list, nullptr);
  // The type is a set of bits: 4 selects slots, and 6 adds the rules, with the slot listed first.
  EXPECT_EQ(Rules(6), (std::vector<std::string>{"g/<names>", "g/<start>"}));
  EXPECT_EQ(Rules(4), (std::vector<std::string>{"g/<names>"}));

  ASSERT_EQ(vx_BnfCtxRuleDeactivate(hCtx, start), VX_OK) << LastText();
  EXPECT_FALSE(Ctx()->BorrowFsm()->GetNode(1)->IsActive());
  ASSERT_EQ(vx_BnfCtxRuleActivateAll(hCtx), VX_OK);
  EXPECT_TRUE(Ctx()->BorrowFsm()->GetNode(1)->IsActive());
  // Everything is switched off first, so that node 1 being active afterwards can only come from
  // the single activation of "<start>".
  ASSERT_EQ(vx_BnfCtxRuleDeactivateAll(hCtx), VX_OK);
  ASSERT_EQ(vx_BnfCtxRuleActivate(hCtx, start), VX_OK);
  EXPECT_TRUE(Ctx()->BorrowFsm()->GetNode(1)->IsActive());

  // A terminal with a spelling but no transcription: the call returns VX_OK and yet adds nothing,
  // which only status[0] tells, 0 here against 1 for good. The follower count of 1 below confirms
  // it.
  Terms bare({{}}, {"x"});
  ASSERT_EQ(vx_BnfCtxSlotAddTermSeq(hCtx, slot, Public(bare.terms.data()), 1, status), VX_OK);
  EXPECT_EQ(std::vector<uint32_t>(status, status + 3), (std::vector<uint32_t>{0, 0, kTermNone}));
  ASSERT_EQ(vx_BnfCtxSlotAddTermSeq(hCtx, slot, Public(good.terms.data()), 1, status), VX_OK) << LastText();
  EXPECT_EQ(status[0], 1u);
  // Node 2 opens the slot. The pointer stays in use through the removal and the clear, which
  // change its followers and its active bit but not the node itself.
  const fsmnode* open = Ctx()->BorrowFsm()->GetNode(2);
  EXPECT_TRUE(open->IsActive());  // an alternative activates the slot
  ASSERT_NE(open->followers, nullptr);
  // The first word of a follower list holds flags beside the count, hence the mask.
  EXPECT_EQ(open->followers[0] & kFslCountMask, 1u);
  const VX_TERMINAL ab{"ab", 9, nullptr, 0};
  // Starts at 7 so that a 1 shows the call wrote it.
  uint32_t matched = 7;
  ASSERT_EQ(vx_BnfCtxSlotRemoveAlternative(hCtx, slot, Public(&ab), 1, 0, &matched), VX_OK) << LastText();
  EXPECT_EQ(matched, 1u);
  // The removal took the only alternative out; one is added again so that the clear has something
  // to drop.
  ASSERT_EQ(vx_BnfCtxSlotAddTermSeq(hCtx, slot, Public(good.terms.data()), 1, status), VX_OK);
  ASSERT_EQ(vx_BnfCtxSlotClear(hCtx, slot), VX_OK) << LastText();
  EXPECT_FALSE(open->IsActive());
  EXPECT_EQ(open->followers, nullptr);
  EXPECT_EQ(vx_ErrorGetKind(vx_BnfCtxSlotClear(hCtx, {"g", nullptr})), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(LastText(), "ruleDef.szRuleName");
}

// The arguments are those of calls that reach the context, so the state alone decides. Even
// reading the rules and returning a null list are refused.
TEST_F(BnfApiTest, EveryChangeIsRefusedWhileARecognizerHoldsTheContext) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  CallTrace trace;
  FakeDynProgFactory factory(&a, &trace);
  FakeDistCalc dist(&trace);
  TestRecognizer* rec = nullptr;
  ASSERT_FALSE(TestRecognizer::Create(a, &factory, &dist, &trace, &rec));
  LexTreeContext* ctx = Ctx();
  ASSERT_FALSE(rec->AddContext(ctx)) << LastText();
  EXPECT_FALSE(ctx->IsReadyToArchive());
  const VX_RULEDEF start{"g", "<start>"};
  Terms good({{{8, {1}}}}, {"a"});
  uint32_t status[3];
  VX_RULEDEF* list = nullptr;
  uint32_t n = 0;
  // The errors are collected first and examined later, which works because the kind is part of the
  // VX_ERROR value, unlike the text. The removal passes transcriptions, an argument error in the
  // test above, yet reports the state: that check comes first.
  const VX_ERROR got[] = {
      vx_BnfCtxSlotAddTermSeq(hCtx, {"g", "<names>"}, Public(good.terms.data()), 1, status),
      vx_BnfCtxSlotClear(hCtx, {"g", "<names>"}),
      vx_BnfCtxSlotRemoveAlternative(hCtx, {"g", "<names>"}, Public(good.terms.data()), 1, 0, &n),
      vx_BnfCtxRuleActivate(hCtx, start),
      vx_BnfCtxRuleDeactivate(hCtx, start),
      vx_BnfCtxFetchRules(hCtx, 6, &list, &n),
      vx_BnfCtxReturnRules(hCtx, nullptr),
      vx_BnfCtxRuleActivateAll(hCtx),
      vx_BnfCtxRuleDeactivateAll(hCtx),
  };
  for (size_t i = 0; i < sizeof got / sizeof got[0]; ++i)
    EXPECT_EQ(vx_ErrorGetKind(got[i]), uint32_t(VX_ERRKIND_STATE_IN_USE)) << i;
  // Removing the context ends the refusal at once, while the recognizer still exists.
  ASSERT_FALSE(rec->RemoveContext(ctx));
  EXPECT_EQ(vx_BnfCtxRuleActivateAll(hCtx), VX_OK);
  rec->DecRefCount();
}

}  // namespace
}  // namespace orvex
