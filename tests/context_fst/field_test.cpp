// Field restrictions through the grammar context's chain: start and stop
// fields, activation by user ids, and the context states they give.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "acmod/acmod_test_util.h"
#include "context/fst/fst_context.h"
#include "fst/fst_state.h"
#include "support/fst_grammar_stream.h"

namespace orvex {
namespace {

// Property bits of FieldInfo (its ids header clashes with the model's).
constexpr uint32_t kStart = 0x1, kStop = 0x2, kFrom = 0x4, kFromSelf = 0x8;

// city: "paris" (word 1, state 1) or "rome" (word 2, state 2); then street:
// "rue" (word 3) after paris, "via" (word 4) after rome.
FstDesc CityStreet() {
  FstDesc d;
  d.initial = 0;
  d.states = {{0, {}}, {1, {}}, {2, {}}, {3, {FSTFlagStateIsFinal, 0}}};
  d.arcs = {{0, 1, 0, 1, 0}, {0, 2, 1, 2, 0}, {1, 3, 2, 3, 0}, {2, 3, 2, 4, 0}};
  return d;
}

using Outputs = std::set<std::vector<int32_t>>;

class FieldTest : public ::testing::Test {
 protected:
  GrammarSpec FieldGrammar() {
    GrammarSpec g = SmallGrammar();
    g.fst = CityStreet();
    g.words = {"", "paris", "rome", "rue", "via"};
    return g;
  }
  // The stored ids of states 1 and 2 (the stored FST numbers its states
  // itself): the targets of the initial arcs with outputs 1 and 2.
  void FindBoundary() {
    FstContext* c = Load(FieldGrammar());
    FST* fst = c->BorrowSearchFst();
    uint32_t initial = 0;
    ASSERT_FALSE(fst->GetInitialStateId(&initial));
    FSTState* st = nullptr;
    ASSERT_FALSE(fst->FetchState(initial, FSTQueryAny, &st));
    for (uint32_t i = 0; i < st->nbrArcs; ++i) boundary[st->arcs[i].output] = st->arcs[i].target;
    ASSERT_FALSE(FST::ReturnStateFn(st));
    c->DecRefCount();
  }
  FstContext* Load(const GrammarSpec& g) {
    return LoadGrammarContext(a, model.model, GrammarStreamBytes(a, model.model, g));
  }
  // A city-street grammar whose street list (the boundary after city) has
  // kind 1: user id 100 at paris's boundary, 200 at rome's.
  FstContext* CityStreetContext() {
    FindBoundary();
    GrammarSpec g = FieldGrammar();
    g.fieldNames = {"city", "street"};
    g.fieldProps = {kStart | kStop | kFrom | kFromSelf, kStart | kStop};
    g.fieldLists = {1, 1, 1, 2, 100, boundary[1], 200, boundary[2]};
    return Load(g);
  }
  static Outputs Searched(FstContext* c) {
    Error e;
    FST* fst = c->BorrowAndResetFst(&e);
    EXPECT_FALSE(e) << LastText();
    Outputs out;
    if (fst != nullptr)
      for (const auto& p : EnumeratePaths(fst)) out.insert(p.first.second);
    return out;
  }

  LoadedAcMod model;
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  std::map<int32_t, uint32_t> boundary;
};

TEST_F(FieldTest, StartStopAndActivationRestrictTheNetwork) {
  FstContext* c = CityStreetContext();
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->BorrowFieldDecorator(), nullptr);
  void* itf = nullptr;
  ASSERT_FALSE(c->QueryInterface(VX_IID_IFIELDCTX, &itf));
  IFieldCtx* f = static_cast<IFieldCtx*>(itf);
  const Outputs all{{1, 3}, {2, 4}};
  EXPECT_EQ(Searched(c), all);
  const uint32_t paris[] = {0, 100};
  struct Case {
    const char* name;
    std::function<Error()> op;
    Outputs want;
  } cases[] = {
      {"city only", [&] { return f->SetStartStop("city", "city", kFieldStartNow); }, {{1}, {2}}},
      {"street only", [&] { return f->SetStartStop("street", nullptr, kFieldStartNow); }, {{3}, {4}}},
      {"city to the end", [&] { return f->SetStartStop("city", nullptr, kFieldStartNow); }, all},
      {"city waits for activation", [&] { return f->SetStartStop("city", nullptr, kFieldStartOnActivate); }, {}},
      {"activated for paris",
       [&] {
         VX_TRY(f->SetStartStop("city", nullptr, kFieldStartOnActivate));
         return f->Activate("city", "city", paris, 1);
       },
       {{1, 3}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_FALSE(k.op()) << LastText();
    EXPECT_EQ(c->GetState(), kFstCtxStateField);
    EXPECT_EQ(Searched(c), k.want);
    ASSERT_FALSE(f->Reset());
    EXPECT_EQ(c->GetState(), kFstCtxStateIdle);
    EXPECT_EQ(Searched(c), all) << "reset gives the network as loaded";
  }
  // A guest with a start/stop set.
  ASSERT_FALSE(f->SetStartStop("city", nullptr, kFieldStartNow));
  ASSERT_FALSE(c->NotifyConnected());
  EXPECT_EQ(c->GetState(), kFstCtxStateConnectedField);
  ASSERT_FALSE(c->NotifyDisconnected());
  EXPECT_EQ(c->GetState(), kFstCtxStateField);
  // Refusals.
  EXPECT_EQ(f->AddStart("city", kFieldStartNow).Kind(), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(LastText(), "szStartField");
  EXPECT_EQ(f->Activate("city", "city", paris, 1).Kind(), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(LastText(), "szStartField");
  EXPECT_EQ(f->Activate("city", "street", paris, 1).Kind(), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(LastText(), "szActivateFromField");
  EXPECT_EQ(f->SetStartStop("nowhere", nullptr, kFieldStartNow).Kind(), uint32_t(VX_ERRKIND_ARG));
  uint32_t valid = 0;
  EXPECT_EQ(f->IsValidStartStop("city", "nowhere", &valid).Kind(), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(LastText(), "szStopField");
  ASSERT_FALSE(f->IsValidStartStop("city", "street", &valid));
  EXPECT_EQ(valid, 1u);
  ASSERT_FALSE(f->IsValidStartStop("street", "city", &valid));
  EXPECT_EQ(valid, 0u) << "a stop before the start";
  ASSERT_FALSE(f->Reset());
  // A grammar with field information is not archived.
  ASSERT_FALSE(c->SetParam(VX_FSTCTXPARAM_ARCHIVABLE, 1));
  Error e;
  EXPECT_TRUE(ArchiveToBytes(*c, &e).empty());
  EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_NOT_SUPPORTED));
  EXPECT_EQ(LastText(), "Archiving not supported");
  c->DecRefCount();
}

TEST_F(FieldTest, ActivationInsideAFieldNeedsParentStates) {
  FindBoundary();
  // The final state, boundary of a third field.
  FstContext* plain = Load(FieldGrammar());
  FSTState* st = nullptr;
  ASSERT_FALSE(plain->BorrowSearchFst()->FetchState(boundary[1], FSTQueryAny, &st));
  ASSERT_EQ(st->nbrArcs, 1u);
  const uint32_t end = st->arcs[0].target;
  ASSERT_FALSE(FST::ReturnStateFn(st));
  plain->DecRefCount();
  GrammarSpec g = FieldGrammar();
  g.fieldNames = {"city", "street", "number"};
  g.fieldProps = {kStart | kStop, kStart | kStop | kFrom | kFromSelf, kStart | kStop};
  // Lists of kind 1: no parent states.
  g.fieldLists = {2, 1, 1, 2, 100, boundary[1], 200, boundary[2], 2, 1, 1, 300, end};
  FstContext* c = Load(g);
  ASSERT_NE(c, nullptr);
  void* itf = nullptr;
  ASSERT_FALSE(c->QueryInterface(VX_IID_IFIELDCTX, &itf));
  IFieldCtx* f = static_cast<IFieldCtx*>(itf);
  ASSERT_FALSE(f->SetStartStop("street", nullptr, kFieldStartOnActivate)) << LastText();
  const uint32_t id[] = {0, 300};
  EXPECT_EQ(f->Activate("street", "street", id, 1).Kind(), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(LastText(), "szStartField");
  c->DecRefCount();
}

TEST_F(FieldTest, OneFieldWaitingForActivationHasNothingToBlock) {
  GrammarSpec g = FieldGrammar();
  g.fieldNames = {"address"};
  g.fieldProps = {kStart | kStop | kFrom | kFromSelf};
  FstContext* c = Load(g);
  ASSERT_NE(c, nullptr);
  void* itf = nullptr;
  ASSERT_FALSE(c->QueryInterface(VX_IID_IFIELDCTX, &itf));
  IFieldCtx* f = static_cast<IFieldCtx*>(itf);
  ASSERT_FALSE(f->SetStartStop("address", nullptr, kFieldStartOnActivate)) << LastText();
  EXPECT_EQ(Searched(c), (Outputs{{1, 3}, {2, 4}}));
  c->DecRefCount();
}

}  // namespace
}  // namespace orvex
