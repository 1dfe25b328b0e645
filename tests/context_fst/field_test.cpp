// Field restrictions through the grammar context's chain: start and stop
// fields, activation by user ids, and the context states they give.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "acmod/acmod_test_util.h"
#include "context/fst/fst_context.h"
#include "context/fst/fst_ctx_field.h"
#include "context/context_params.h"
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
 public:
  GrammarPlan FieldGrammar() {
    GrammarPlan g = SmallGrammar();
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
  FstContext* Load(const GrammarPlan& g) {
    return LoadGrammarContext(a, model.model, GrammarStreamBytes(a, model.model, g));
  }
  // A city-street grammar whose street list (the boundary after city) has
  // kind 1: user id 100 at paris's boundary, 200 at rome's.
  FstContext* CityStreetContext() {
    FindBoundary();
    GrammarPlan g = FieldGrammar();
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
  GrammarPlan g = FieldGrammar();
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
  GrammarPlan g = FieldGrammar();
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


// The state reached from the initial state by the arcs with these outputs.
uint32_t StateAfter(FST* fst, const std::vector<int32_t>& outputs) {
  uint32_t at = 0;
  EXPECT_FALSE(fst->GetInitialStateId(&at));
  for (int32_t o : outputs) {
    FSTState* st = nullptr;
    EXPECT_FALSE(fst->FetchState(at, FSTQueryAny, &st));
    uint32_t next = FSTNoStateId;
    for (uint32_t i = 0; i < st->nbrArcs; ++i)
      if (st->arcs[i].output == o) next = st->arcs[i].target;
    EXPECT_FALSE(FST::ReturnStateFn(st));
    EXPECT_NE(next, FSTNoStateId) << "output " << o;
    at = next;
  }
  return at;
}

IFieldCtx* FieldItf(FstContext* c) {
  void* itf = nullptr;
  EXPECT_FALSE(c->QueryInterface(VX_IID_IFIELDCTX, &itf));
  return static_cast<IFieldCtx*>(itf);
}

// An item of a field list of any kind: user id (high, low), state, parent.
struct Item {
  uint32_t high, low, state, parent;
};

// The list record of `field` in the given kind; items sorted by their key.
std::vector<uint32_t> ListRecord(uint32_t field, uint32_t kind, std::vector<Item> items) {
  std::vector<uint32_t> r{field, kind, uint32_t(items.size())};
  auto key = [kind](const Item& i) {
    return kind == 2 ? std::make_pair(0u, i.state) : std::make_pair(kind >= 4 ? i.high : 0u, i.low);
  };
  std::sort(items.begin(), items.end(), [&](const Item& x, const Item& y) {
    const auto kx = key(x), ky = key(y);
    return kx.second != ky.second ? kx.second < ky.second : kx.first < ky.first;
  });
  for (const Item& i : items) {
    switch (kind) {
      case 1: r.insert(r.end(), {i.low, i.state}); break;
      case 2: r.insert(r.end(), {i.state}); break;
      case 3: r.insert(r.end(), {i.low, i.state, i.parent}); break;
      case 4: r.insert(r.end(), {i.low, i.high, i.state}); break;
      default: r.insert(r.end(), {i.low, i.high, i.state, i.parent}); break;
    }
  }
  return r;
}

// The user id of an item as Activate takes it (high word first); kind 2
// keys its items by the state itself, kinds 1 and 3 by a 32-bit id.
std::vector<uint32_t> UserId(uint32_t kind, const Item& i) {
  if (kind == 2) return {0, i.state};
  return {kind >= 4 ? i.high : 0u, i.low};
}

// city: paris (1) or rome (2); street: rue (3) or quai (5) after paris, via
// (4) after rome; number: un (6) after every street.
FstDesc CityStreetNumber() {
  FstDesc d;
  d.initial = 0;
  d.states = {{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}, {6, {FSTFlagStateIsFinal, 0}}};
  d.arcs = {{0, 1, 0, 1, 0}, {0, 2, 1, 2, 0}, {1, 3, 2, 3, 0}, {1, 4, 0, 5, 0},
            {2, 5, 2, 4, 0}, {3, 6, 1, 6, 0}, {4, 6, 1, 6, 0}, {5, 6, 1, 6, 0}};
  return d;
}

TEST_F(FieldTest, EveryListKindActivatesTheUsersItNames) {
  FindBoundary();
  const Item paris{7, 100, boundary[1], 0}, rome{7, 200, boundary[2], 0};
  for (uint32_t kind = 1; kind <= 5; ++kind) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    GrammarPlan g = FieldGrammar();
    g.fieldNames = {"city", "street"};
    g.fieldProps = {kStart | kStop | kFrom | kFromSelf, kStart | kStop};
    g.fieldLists = {1};
    const std::vector<uint32_t> list = ListRecord(1, kind, {paris, rome});
    g.fieldLists.insert(g.fieldLists.end(), list.begin(), list.end());
    FstContext* c = Load(g);
    ASSERT_NE(c, nullptr) << LastText();
    IFieldCtx* f = FieldItf(c);
    const std::vector<uint32_t> idParis = UserId(kind, paris), idRome = UserId(kind, rome);
    std::vector<uint32_t> both = idParis;
    both.insert(both.end(), idRome.begin(), idRome.end());
    // No item has this id: another 32-bit id, or paris's low word under
    // another high word.
    const std::vector<uint32_t> unknown = {kind >= 4 ? 8u : 0u, kind == 2 ? 9999u : kind >= 4 ? 100u : 150u};
    struct Case {
      const char* name;
      const char* start;
      const char* from;
      const std::vector<uint32_t>* ids;
      Outputs want;
      const char* refusal;  // the argument an unknown user id is refused as
    } cases[] = {
        // Field 0 waits; activating it lifts the block after it for the ids.
        {"city for paris", "city", "city", &idParis, {{1, 3}}, nullptr},
        {"city for both", "city", "city", &both, {{1, 3}, {2, 4}}, nullptr},
        {"city for nobody known", "city", "city", &unknown, {}, "pUserIds"},
        // The next field opens at the boundary states of the ids.
        {"street for rome", "street", "city", &idRome, {{4}}, nullptr},
        {"street for both", "street", "city", &both, {{3}, {4}}, nullptr},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      ASSERT_FALSE(f->SetStartStop(k.start, nullptr, kFieldStartOnActivate)) << LastText();
      EXPECT_EQ(Searched(c), Outputs{});  // nothing reaches the end before the activation
      const Error e = f->Activate(k.start, k.from, k.ids->data(), uint32_t(k.ids->size() / 2));
      if (k.refusal != nullptr) {
        EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_ARG));
        EXPECT_EQ(LastText(), k.refusal);
      } else {
        EXPECT_FALSE(e) << LastText();
      }
      EXPECT_EQ(Searched(c), k.want);
      ASSERT_FALSE(f->Reset());
      EXPECT_EQ(Searched(c), (Outputs{{1, 3}, {2, 4}}));
    }
    c->DecRefCount();
  }
}

// The city-street-number grammar without fields, and the stored ids of
// its states after paris (p), rome (r), and the streets.
struct AddressStates {
  uint32_t p, r, rue, quai, via;
};
GrammarPlan AddressGrammar(FieldTest& t, AddressStates* st) {
  GrammarPlan g = t.FieldGrammar();
  g.fst = CityStreetNumber();
  g.words = {"", "paris", "rome", "rue", "via", "quai", "un"};
  FstContext* plain = t.Load(g);
  EXPECT_NE(plain, nullptr);
  if (plain == nullptr) return g;
  FST* fst = plain->BorrowSearchFst();
  *st = {StateAfter(fst, {1}), StateAfter(fst, {2}), StateAfter(fst, {1, 3}), StateAfter(fst, {1, 5}),
         StateAfter(fst, {2, 4})};
  plain->DecRefCount();
  return g;
}

TEST_F(FieldTest, ActivationInsideAFieldStartsAtTheParentsOfTheUsers) {
  AddressStates st{};
  GrammarPlan g = AddressGrammar(*this, &st);
  const uint32_t p = st.p, r = st.r;
  const Item rueUser{5, 300, st.rue, p}, quaiUser{5, 301, st.quai, p}, viaUser{5, 400, st.via, r};
  for (const uint32_t kind : {3u, 5u}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    g.fieldNames = {"city", "street", "number"};
    g.fieldProps = {kStart | kStop, kStart | kStop | kFrom | kFromSelf, kStart | kStop};
    g.fieldLists = {2};
    for (const auto& list : {ListRecord(1, 1, {Item{0, 1, p, 0}, Item{0, 2, r, 0}}),
                             ListRecord(2, kind, {rueUser, quaiUser, viaUser})})
      g.fieldLists.insert(g.fieldLists.end(), list.begin(), list.end());
    FstContext* c = Load(g);
    ASSERT_NE(c, nullptr) << LastText();
    IFieldCtx* f = FieldItf(c);
    auto ids = [kind](std::initializer_list<Item> items) {
      std::vector<uint32_t> out;
      for (const Item& i : items) {
        const std::vector<uint32_t> one = UserId(kind, i);
        out.insert(out.end(), one.begin(), one.end());
      }
      return out;
    };
    struct Case {
      const char* name;
      const char* stop;
      std::vector<uint32_t> users;
      Outputs want;
    } cases[] = {
        // From paris, only the user's street continues (quai is blocked).
        {"rue", nullptr, ids({rueUser}), {{3, 6}}},
        {"quai", nullptr, ids({quaiUser}), {{5, 6}}},
        {"rue and via", nullptr, ids({rueUser, viaUser}), {{3, 6}, {4, 6}}},
        {"rue and quai", nullptr, ids({rueUser, quaiUser}), {{3, 6}, {5, 6}}},
        // With street as the stop field the user's street ends the path.
        {"rue, stop at street", "street", ids({rueUser}), {{3}}},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      ASSERT_FALSE(f->SetStartStop("street", k.stop, kFieldStartOnActivate)) << LastText();
      EXPECT_EQ(Searched(c), Outputs{});
      ASSERT_FALSE(f->Activate("street", "street", k.users.data(), uint32_t(k.users.size() / 2))) << LastText();
      EXPECT_EQ(Searched(c), k.want);
      ASSERT_FALSE(f->Reset());
    }
    EXPECT_EQ(Searched(c), (Outputs{{1, 3, 6}, {1, 5, 6}, {2, 4, 6}}));
    c->DecRefCount();
  }
}

// Every context call in each of the five states: refused with the state
// error carrying the current state, or accepted with the state it leads to.
TEST_F(FieldTest, CallsOverTheFiveStates) {
  constexpr uint32_t kIdle = kFstCtxStateIdle, kFieldSet = kFstCtxStateField, kLoaded = kFstCtxStateLoaded,
                     kGuest = kFstCtxStateConnected, kGuestField = kFstCtxStateConnectedField;
  constexpr uint32_t kRefused = 0;
  const uint32_t states[5] = {kIdle, kFieldSet, kLoaded, kGuest, kGuestField};
  struct Call {
    const char* name;
    std::function<Error(FstContext*, IFieldCtx*)> op;
    uint32_t after[5];  // per state above: the state after, or kRefused
  };
  const Call calls[] = {
      {"NotifyLoaded", [](FstContext* c, IFieldCtx*) { return c->NotifyLoaded(nullptr); },
       {kLoaded, kLoaded, kLoaded, kLoaded, kLoaded}},
      {"NotifyUnloaded", [](FstContext* c, IFieldCtx*) { return c->NotifyUnloaded(nullptr); },
       {kRefused, kRefused, kIdle, kRefused, kRefused}},
      {"NotifyConnected", [](FstContext* c, IFieldCtx*) { return c->NotifyConnected(); },
       {kGuest, kGuestField, kRefused, kGuest, kGuestField}},
      {"NotifyDisconnected", [](FstContext* c, IFieldCtx*) { return c->NotifyDisconnected(); },
       {kRefused, kRefused, kRefused, kIdle, kFieldSet}},
      {"SetParam on-demand cache", [](FstContext* c, IFieldCtx*) { return c->SetParam(VX_FSTCTXPARAM_CACHE_ON_DEMAND, 10); },
       {kIdle, kFieldSet, kRefused, kRefused, kRefused}},
      {"SetParam own cache", [](FstContext* c, IFieldCtx*) { return c->SetParam(VX_FSTCTXPARAM_OWN_CACHE, 10); },
       {kIdle, kFieldSet, kRefused, kRefused, kRefused}},
      {"field Reset", [](FstContext*, IFieldCtx* f) { return f->Reset(); },
       {kIdle, kIdle, kLoaded, kGuest, kGuest}},
  };
  for (const Call& call : calls) {
    for (uint32_t s = 0; s < 5; ++s) {
      SCOPED_TRACE(std::string(call.name) + " in state " + std::to_string(s));
      FstContext* c = CityStreetContext();
      ASSERT_NE(c, nullptr);
      IFieldCtx* f = FieldItf(c);
      const bool fieldSet = states[s] == kFieldSet || states[s] == kGuestField;
      const bool guest = states[s] == kGuest || states[s] == kGuestField;
      ASSERT_FALSE(fieldSet ? f->SetStartStop("city", nullptr, kFieldStartNow) : kOk);
      ASSERT_FALSE(states[s] == kLoaded ? c->NotifyLoaded(nullptr) : kOk);
      ASSERT_FALSE(guest ? c->NotifyConnected() : kOk);
      ASSERT_EQ(c->GetState(), states[s]);
      const bool validBefore = c->IsParamValueValid(VX_FSTCTXPARAM_OWN_CACHE, 10);
      EXPECT_EQ(validBefore, states[s] == kIdle || states[s] == kFieldSet);
      const Error e = call.op(c, f);
      if (call.after[s] == kRefused) {
        EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_STATE));
        EXPECT_EQ(err_LastInfo().stateId, states[s]);
        EXPECT_EQ(c->GetState(), states[s]);
      } else {
        EXPECT_FALSE(e) << LastText();
        EXPECT_EQ(c->GetState(), call.after[s]);
      }
      c->DecRefCount();
    }
  }
}

// The decorator on its own over a loaded context's chain, with a failing
// allocator: creating it, every field call and destroying it leak nothing.
TEST_F(FieldTest, DecoratorCallsLeakNothingWhenAllocationsFail) {
  AddressStates st{};
  GrammarPlan g = AddressGrammar(*this, &st);
  const uint32_t p = st.p, r = st.r;
  const Item rueUser{0, 300, st.rue, p}, viaUser{0, 400, st.via, r};
  g.fieldNames = {"city", "street", "number"};
  g.fieldProps = {kStart | kStop | kFrom | kFromSelf, kStart | kStop | kFrom | kFromSelf, kStart | kStop};
  g.fieldLists = {2};
  for (const auto& list : {ListRecord(1, 1, {Item{0, 1, p, 0}, Item{0, 2, r, 0}}),
                           ListRecord(2, 3, {rueUser, viaUser})})
    g.fieldLists.insert(g.fieldLists.end(), list.begin(), list.end());
  FstContext* c = Load(g);
  ASSERT_NE(c, nullptr) << LastText();
  IFstCtxDecorator* inner = c->BorrowFieldDecorator()->BorrowInner();
  const uint32_t city[] = {0, 1}, rue[] = {0, 300};
  AllocFailureSweep([&](OOCAllocator& x) -> Error {
    FstCtxFieldDecorator* d = nullptr;
    VX_TRY(FstCtxFieldDecorator::Create(x, x, inner, c, &d));
    Error e = d->SetStartStop("city", "street", kFieldStartOnActivate);
    if (!e) e = d->Activate("city", "city", city, 1);
    if (!e) e = d->AddStart("street", kFieldStartNow);
    if (!e) e = d->Reset();
    if (!e) e = d->SetStartStop("street", nullptr, kFieldStartOnActivate);
    if (!e) e = d->Activate("street", "street", rue, 1);
    if (!e) e = d->Activate("street", "city", city, 1);
    if (!e) {
      // The view serves the restricted network: from paris, rue is the
      // listed user's street and quai, not listed, is not blocked.
      Outputs out;
      for (const auto& path : EnumeratePaths(d->BorrowFst())) out.insert(path.first.second);
      if (out != Outputs{{3, 6}, {5, 6}}) e = err_GenerateErrorInternal();
    }
    err_KeepFirst(e, OOC_PlacementDeleteObject(x, d));
    return e;
  });
  c->DecRefCount();
}

}  // namespace
}  // namespace orvex
