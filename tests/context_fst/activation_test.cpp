// Rule activation through the grammar context's chain: deactivating a rule
// equals the same network with the rule's states cut, path by path; the
// lists of rules, active ones included; and the refusals.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "acmod/acmod_test_util.h"
#include "context/fst/fst_context.h"
#include "fst/fst_state.h"
#include "support/fst_grammar_stream.h"

namespace orvex {
namespace {

// The grammar information's rule kinds (its ids header clashes with the
// model's in one unit).
constexpr uint32_t kExtInfoRulesStart = 1, kExtInfoRulesActivatable = 2, kExtInfoRulesSlots = 4;

// Word 1 (through state 1), word 2 (through state 2), and word 3 through
// state 4. The rules name states 1 and 4.
GrammarPlan RuleGrammar() {
  GrammarPlan g = SmallGrammar();
  g.fst.states[4] = {};
  g.fst.arcs.push_back({0, 4, 0, 3, 0});
  g.fst.arcs.push_back({4, 3, 2, FSTEpsilonId, 0});
  g.words.push_back("three");
  g.activatables = {{"one", {1}}, {"three", {4}}, {"empty", {}}};
  g.startRules = {{"main", 0xFFFFFFFFu}};
  return g;
}

// The description with every arc leaving the states cut.
FstDesc Cut(FstDesc d, const std::set<uint32_t>& states) {
  std::vector<FstArcDesc> kept;
  for (const FstArcDesc& a : d.arcs)
    if (!states.count(a.from)) kept.push_back(a);
  d.arcs = kept;
  return d;
}

class ActivationTest : public ::testing::Test {
 protected:
  // The stored FST numbers its states itself: the rules name the stored
  // ids of states 1 and 4, the targets of the initial state's arcs with
  // outputs 1 and 3.
  GrammarPlan StoredRuleGrammar() {
    GrammarPlan plain = RuleGrammar();
    plain.activatables.clear();
    plain.startRules.clear();
    FstContext* c = LoadGrammarContext(a, model.model, GrammarStreamBytes(a, model.model, plain));
    FST* fst = c->BorrowSearchFst();
    uint32_t initial = 0;
    EXPECT_FALSE(fst->GetInitialStateId(&initial));
    FSTState* st = nullptr;
    EXPECT_FALSE(fst->FetchState(initial, FSTQueryAny, &st));
    std::map<int32_t, uint32_t> byOutput;
    for (uint32_t i = 0; i < st->nbrArcs; ++i) byOutput[st->arcs[i].output] = st->arcs[i].target;
    EXPECT_FALSE(FST::ReturnStateFn(st));
    c->DecRefCount();
    GrammarPlan g = RuleGrammar();
    g.activatables = {{"one", {byOutput.at(1)}}, {"three", {byOutput.at(3)}}, {"empty", {}}};
    return g;
  }
  void SetUp() override {
    ctx = LoadGrammarContext(a, model.model, GrammarStreamBytes(a, model.model, StoredRuleGrammar()));
    ASSERT_NE(ctx, nullptr);
    void* itf = nullptr;
    ASSERT_FALSE(ctx->QueryInterface(VX_IID_IACTIVATABLE, &itf));
    act = static_cast<IActivatable*>(itf);
  }
  void TearDown() override {
    if (ctx != nullptr) ctx->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  PathMap Searched() {
    Error e;
    FST* fst = ctx->BorrowAndResetFst(&e);
    EXPECT_FALSE(e) << LastText();
    return fst != nullptr ? EnumeratePaths(fst) : PathMap{};
  }
  PathMap Expected(const std::set<uint32_t>& cut) {
    Ref<FSTBuild> b = BuildFst(a, Cut(RuleGrammar().fst, cut));
    return EnumeratePaths(b.Get());
  }
  std::set<std::string> Rules(uint32_t kind) {
    const char** names = nullptr;
    uint32_t n = 7;
    EXPECT_FALSE(act->FetchRules(kind, &names, &n));
    std::set<std::string> out;
    for (uint32_t i = 0; i < n; ++i) out.insert(names[i]);
    EXPECT_EQ(names == nullptr, n == 0);
    EXPECT_FALSE(act->ReturnRules(names));
    return out;
  }

  LoadedAcMod model;
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  FstContext* ctx = nullptr;
  IActivatable* act = nullptr;
};

TEST_F(ActivationTest, DeactivationEqualsTheNetworkWithTheRuleStatesCut) {
  ASSERT_NE(ctx->BorrowActivatableDecorator(), nullptr);
  EXPECT_EQ(ctx->BorrowMergeDecorator()->BorrowInner(), ctx->BorrowActivatableDecorator());
  struct Step {
    const char* name;
    std::function<Error()> op;
    std::set<uint32_t> cut;
  } steps[] = {
      {"all active", [] { return kOk; }, {}},
      {"one off", [&] { return act->DeactivateRule("one"); }, {1}},
      {"three off too", [&] { return act->DeactivateRule("three"); }, {1, 4}},
      {"one on again", [&] { return act->ActivateRule("one"); }, {4}},
      {"all on", [&] { return act->ActivateAllRules(); }, {}},
      {"all off: the start rule stays", [&] { return act->DeactivateAllRules(); }, {1, 4}},
      {"start rule off: nothing left", [&] { return act->DeactivateRule("main"); }, {0, 1, 4}},
      {"start rule on", [&] { return act->ActivateRule("main"); }, {1, 4}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_FALSE(s.op()) << LastText();
    EXPECT_EQ(Searched(), Expected(s.cut));
  }
}

TEST_F(ActivationTest, ListsRulesAndTheActiveOnes) {
  EXPECT_EQ(Rules(kExtInfoRulesActivatable), (std::set<std::string>{"one", "three", "empty"}));
  EXPECT_EQ(Rules(kExtInfoRulesStart), (std::set<std::string>{"main"}));
  // A rule without states counts as active.
  EXPECT_EQ(Rules(kActivatableRulesActive), (std::set<std::string>{"one", "three", "empty"}));
  ASSERT_FALSE(act->DeactivateRule("three"));
  EXPECT_EQ(Rules(kActivatableRulesActive), (std::set<std::string>{"one", "empty"}));
  ASSERT_FALSE(act->ActivateRule("three"));
  EXPECT_EQ(Rules(kActivatableRulesActive), (std::set<std::string>{"one", "three", "empty"}));
  // No slots: a null list.
  EXPECT_TRUE(Rules(kExtInfoRulesSlots).empty());
  EXPECT_FALSE(act->ReturnRules(nullptr));
}

TEST_F(ActivationTest, UnknownRulesAreRefused) {
  EXPECT_EQ(act->ActivateRule("nothing").Kind(), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(LastText(), "szRule, rule is not activatable");
  EXPECT_EQ(act->DeactivateRule("nothing").Kind(), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Searched(), Expected({}));
}

TEST(ActivationChain, AGrammarWithoutInformationHasNoActivationMember) {
  LoadedAcMod model;
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  FstContext* ctx = LoadGrammarContext(a, model.model, GrammarStreamBytes(a, model.model, SmallGrammar()));
  ASSERT_NE(ctx, nullptr);
  void* itf = nullptr;
  EXPECT_TRUE(ctx->QueryInterface(VX_IID_IACTIVATABLE, &itf));
  // A member over no grammar information refuses by name and marks nothing.
  FstCtxActivatableDecorator* d = nullptr;
  ASSERT_FALSE(FstCtxActivatableDecorator::Create(a, a, ctx->BorrowOwnMember(), &d));
  EXPECT_EQ(d->ActivateRule("x").Kind(), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(LastText(), "szRule, no activatable rules defined");
  EXPECT_FALSE(d->DeactivateAllRules());
  EXPECT_EQ(d->BorrowFst(), ctx->BorrowSearchFst());
  ctx->BorrowOwnMember()->SetNext(nullptr);
  ASSERT_FALSE(OOC_PlacementDeleteObject(a, d));
  ctx->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace
}  // namespace orvex
