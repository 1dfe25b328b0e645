/*
 * Checks the compiler that expands a grammar of words into label arcs on demand, as states are
 * fetched. The first tests pin down single expansions: shared prefixes, shared tails, penalties,
 * missing words, epsilon arcs and tag loops, with words taken from either a table or a store.
 * Expansion starts with GetInitialStateId, and other states get their ids when an arc first
 * reaches them, so the order of fetches fixes the ids. The later tests expand random grammars
 * fully and compare them with a simple spelling-out, with the counted bounds and with OpenFst.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "compiler_support.h"
#include "grammar/compiler/fst_compiler.h"
#include "support/fst_openfst.h"
#include "support/fst_testkit.h"

namespace orvex {

namespace {

constexpr FSTWeight kWtp = 100;

struct CompilerCase : CompilerTest {
  Ref<FSTBuild> grammar;
  // Makes a compiler in table mode, where a word id is a slot of the table. The fixture's grammar
  // is replaced on each call; a compiler made earlier keeps its own reference.
  Ref<FSTCompiler> Over(const FstDesc& g, FSTTranscriptions* table, FSTWeight wtp = kWtp) {
    grammar = BuildFst(A(), g);
    FSTCompiler* c = nullptr;
    EXPECT_EQ(FSTCompiler::Create(A(), A(), grammar.Get(), table, wtp, &c).code, 0u);
    return Ref<FSTCompiler>::Adopt(c);
  }
  // The same in store mode, where a word id names a store entry that may have several
  // pronunciations.
  Ref<FSTCompiler> Over2(const FstDesc& g, FSTTranscriptions2* store, FSTWeight wtp = kWtp) {
    grammar = BuildFst(A(), g);
    FSTCompiler* c = nullptr;
    EXPECT_EQ(FSTCompiler::Create2(A(), A(), grammar.Get(), store, wtp, &c).code, 0u);
    return Ref<FSTCompiler>::Adopt(c);
  }
  void TearDown() override {
    // Released first, because the base class expects no live blocks.
    grammar = Ref<FSTBuild>();
    CompilerTest::TearDown();
  }
};

const FstStateDesc kFinal{FSTFlagStateIsFinal, 0};

}  // namespace

TEST_F(CompilerCase, SharedPrefixBecomesPrefixStates) {
  auto table = MakeTable(A(), {{1, 2, 3}, {1, 2, 4}});
  // The words share 1 and 2, so the expansion is 0 -1-> 1 -2-> 2 and parts there, with 3:10 to
  // state 3 and 4:11 to state 4.
  auto c = Over(Desc({{0, {}}, {1, kFinal}, {2, kFinal}}, {{0, 1, 0, 10, 5}, {0, 2, 1, 11, 7}}), table.Get());
  uint32_t s0 = 99;
  ASSERT_EQ(c->GetInitialStateId(&s0).code, 0u);
  EXPECT_EQ(s0, 0u);
  StateArcs a0 = Arcs(c.Get(), 0);
  ASSERT_EQ(a0.arcs.size(), 1u);
  // The shared arc takes the penalty but no output, since the word is not decided yet. Outputs 10
  // and 11 and the grammar weights 5 and 7 wait for the arcs where the words part.
  EXPECT_EQ(a0.arcs[0], (FSTArc{1, 1, FSTEpsilonId, kWtp}));
  StateArcs a1 = Arcs(c.Get(), 1);
  ASSERT_EQ(a1.arcs.size(), 1u);
  EXPECT_EQ(a1.arcs[0], (FSTArc{2, 2, FSTEpsilonId, 0}));
  StateArcs a2 = Arcs(c.Get(), 2);
  ASSERT_EQ(a2.arcs.size(), 2u);
  EXPECT_EQ(a2.arcs[0], (FSTArc{3, 3, 10, 5}));
  EXPECT_EQ(a2.arcs[1], (FSTArc{4, 4, 11, 7}));
  // Ids follow the order in which states are reached: the two prefix states took 1 and 2, so
  // grammar states 1 and 2 became 3 and 4.
  EXPECT_EQ(c->GetMappedStateId(1), 3u);
  EXPECT_EQ(c->GetMappedStateId(2), 4u);
  uint32_t flags = 0;
  ASSERT_EQ(c->GetStateFlags(3, &flags).code, 0u);
  EXPECT_EQ(flags, FSTFlagStateIsFinal);
  ASSERT_EQ(c->GetStateFlags(2, &flags).code, 0u);
  EXPECT_EQ(flags, 0u);
  FSTWeight w = 0;
  ASSERT_EQ(c->GetFinalStateWeight(1, &w).code, 0u);
  // A prefix state is never final, and infinite weight says so; an id without a state gives the
  // same answer.
  EXPECT_EQ(w, FSTWeightInfinite);
  // An id that names no state.
  ASSERT_EQ(c->GetFinalStateWeight(77, &w).code, 0u);
  EXPECT_EQ(w, FSTWeightInfinite);
  EXPECT_EQ(c->GetMappedStateId(9), FSTNoStateId);
  EXPECT_FALSE(Arcs(c.Get(), 77).present);
}

TEST_F(CompilerCase, TheFirstWordOfAGroupDecidesItsPenalty) {
  auto table = MakeTable(A(), {{1, 2}, {1, 3}});
  for (int32_t firstOutput : {0, FSTEpsilonId, 10}) {
    auto c = Over(Desc({{0, {}}, {1, kFinal}}, {{0, 1, 0, firstOutput, 0}, {0, 1, 1, 11, 0}}), table.Get());
    uint32_t s0 = 0;
    ASSERT_EQ(c->GetInitialStateId(&s0).code, 0u);
    StateArcs a0 = Arcs(c.Get(), 0);
    ASSERT_EQ(a0.arcs.size(), 1u);
    // Both words share the arc for label 1, which has room for one penalty. Output 0 or epsilon on
    // the first word makes it 0, although the second word has output 11.
    EXPECT_EQ(a0.arcs[0].weight, firstOutput == 10 ? kWtp : 0) << firstOutput;
  }
}

TEST_F(CompilerCase, WordThatIsAPrefixOfAnotherEndsOnItsOwnArc) {
  auto table = MakeTable(A(), {{1}, {1, 2}});
  auto c = Over(Desc({{0, {}}, {1, kFinal}, {2, kFinal}}, {{0, 1, 0, 10, 5}, {0, 2, 1, 11, 7}}), table.Get());
  uint32_t s0 = 0;
  ASSERT_EQ(c->GetInitialStateId(&s0).code, 0u);
  StateArcs a0 = Arcs(c.Get(), 0);
  ASSERT_EQ(a0.arcs.size(), 2u);
  // Word [1] has no labels left after the shared one and needs its own arc to grammar state 1. The
  // two words therefore get separate arcs, each with its own output, weight and penalty: 105 and
  // 107.
  EXPECT_EQ(a0.arcs[0], (FSTArc{1, 1, 10, 5 + kWtp}));
  EXPECT_EQ(a0.arcs[1], (FSTArc{2, 1, 11, 7 + kWtp}));
  StateArcs tail = Arcs(c.Get(), 2);
  ASSERT_EQ(tail.arcs.size(), 1u);
  EXPECT_EQ(tail.arcs[0].input, 2);
  // Output 11 was already given on the first arc, so the tail carries none.
  EXPECT_EQ(tail.arcs[0].output, FSTEpsilonId);
  EXPECT_EQ(tail.arcs[0].target, c->GetMappedStateId(2));
}

TEST_F(CompilerCase, TranscriptionTailsAreSharedAcrossGrammarStates) {
  // Words 0 and 1 are one label each; words 2 and 3 end in the same [6, 7].
  auto table = MakeTable(A(), {{1}, {2}, {5, 6, 7}, {8, 6, 7}});
  auto c = Over(Desc({{0, {}}, {1, {}}, {2, {}}, {3, kFinal}},
                        {{0, 1, 0, 0, 0}, {0, 2, 1, 0, 0}, {1, 3, 2, 12, 0}, {2, 3, 3, 13, 0}}),
                table.Get());
  // The full walk comes first, because the mapped ids read below exist only once an arc has
  // reached the states.
  FstDesc all = ReadAll(c.Get());
  // Four boundary states and the two shared tail states.
  EXPECT_EQ(all.states.size(), 6u);
  const uint32_t b1 = c->GetMappedStateId(1), b2 = c->GetMappedStateId(2);
  StateArcs from1 = Arcs(c.Get(), b1), from2 = Arcs(c.Get(), b2);
  ASSERT_EQ(from1.arcs.size(), 1u);
  ASSERT_EQ(from2.arcs.size(), 1u);
  EXPECT_EQ(from1.arcs[0].input, 5);
  EXPECT_EQ(from2.arcs[0].input, 8);
  // Both words end in grammar state 3 with the same labels left, and their outputs 12 and 13 sit
  // on the first arcs. Nothing in the tails differs, so one pair of states serves both.
  EXPECT_EQ(from1.arcs[0].target, from2.arcs[0].target);
  EXPECT_EQ(from1.arcs[0].output, 12);
  EXPECT_EQ(from2.arcs[0].output, 13);
}

TEST_F(CompilerCase, WordsWithoutTranscriptionGetTheInvalidLabel) {
  auto table = MakeTable(A(), {{1}});
  // Word 5 lies beyond the table, -1 is no word at all.
  auto c = Over(Desc({{0, {}}, {1, kFinal}}, {{0, 1, 5, 20, 3}, {0, 1, -1, 0, 4}}), table.Get());
  uint32_t s0 = 0;
  ASSERT_EQ(c->GetInitialStateId(&s0).code, 0u);
  StateArcs a0 = Arcs(c.Get(), 0);
  ASSERT_EQ(a0.arcs.size(), 2u);
  // Read after state 0 is expanded; before that, grammar state 1 has no id.
  const uint32_t b1 = c->GetMappedStateId(1);
  // A word without transcription still takes one arc, with the invalid label in place of its
  // spelling, so the path is kept. The weight is 3 plus the penalty, 103.
  EXPECT_EQ(a0.arcs[0], (FSTArc{b1, FSTInvalidLabelId, 20, 3 + kWtp}));
  EXPECT_EQ(a0.arcs[1], (FSTArc{b1, FSTInvalidLabelId, 0, 4}));  // output 0 takes no penalty
}

TEST_F(CompilerCase, EpsilonArcsStayInTableModeAndGoInStoreMode) {
  // One epsilon arc and one word arc between the same two states, so that the two modes can be
  // compared on the same grammar.
  const FstDesc g = Desc({{0, {}}, {1, kFinal}}, {{0, 1, FSTEpsilonId, 12, 3}, {0, 1, 0, 13, 0}});
  {
    auto table = MakeTable(A(), {{4}});
    auto c = Over(g, table.Get());
    uint32_t s0 = 0;
    ASSERT_EQ(c->GetInitialStateId(&s0).code, 0u);
    StateArcs a0 = Arcs(c.Get(), 0);
    ASSERT_EQ(a0.epsilonArcs.size(), 1u);
    EXPECT_EQ(a0.epsilonArcs[0], (FSTArc{1, FSTEpsilonId, 12, 3}));  // no penalty
    ASSERT_EQ(a0.arcs.size(), 1u);
    EXPECT_EQ(a0.arcs[0], (FSTArc{1, 4, 13, kWtp}));
  }
  {
    auto store = MakeStore(A());
    int32_t e = -1;
    // The transcription comes from the store's own heap, since the store takes it over and frees
    // it. The first entry gets index 0, the word used by the grammar.
    ASSERT_EQ(store->AddTranscriptionToEntry(70, NewTrans(store->Heap(), {4}), &e).code, 0u);
    auto c = Over2(g, store.Get());
    uint32_t s0 = 0;
    ASSERT_EQ(c->GetInitialStateId(&s0).code, 0u);
    StateArcs a0 = Arcs(c.Get(), 0);
    // Store mode drops the epsilon arc altogether, with its output 12 and weight 3.
    EXPECT_EQ(a0.epsilonArcs.size(), 0u);
    ASSERT_EQ(a0.arcs.size(), 1u);
    EXPECT_EQ(a0.arcs[0].input, 4);
  }
}

TEST_F(CompilerCase, StoreEntriesGiveOneArcPerPronunciation) {
  auto store = MakeStore(A());
  int32_t e0 = -1, e1 = -1;
  ASSERT_EQ(store->AddTranscriptionToEntry(70, NewTrans(store->Heap(), {4, 5}), &e0).code, 0u);
  // The same key 70 adds a second pronunciation to the first entry instead of making a new one.
  ASSERT_EQ(store->AddTranscriptionToEntry(70, NewTrans(store->Heap(), {3}), &e0).code, 0u);
  ASSERT_EQ(store->AddTranscriptionToEntry(71, NewTrans(store->Heap(), {9}), &e1).code, 0u);
  // Entry 1 loses its pronunciations but its index stays known, so its arc vanishes, while index 7
  // was never an entry and gets the invalid label.
  store->RemoveEntry(e1, store->Heap());
  // Entry 0 has two pronunciations, entry 1 none (it disappears), 7 is no entry.
  auto c = Over2(Desc({{0, {}}, {1, kFinal}}, {{0, 1, e0, 30, 0}, {0, 1, e1, 31, 0}, {0, 1, 7, 32, 0}}),
                 store.Get());
  uint32_t s0 = 0;
  ASSERT_EQ(c->GetInitialStateId(&s0).code, 0u);
  StateArcs a0 = Arcs(c.Get(), 0);
  // Two arcs from entry 0, none from entry 1 and one for index 7. They come in label order, so [3]
  // precedes [4, 5] although it was added later.
  ASSERT_EQ(a0.arcs.size(), 3u);
  EXPECT_EQ(a0.arcs[0].input, 3);
  EXPECT_EQ(a0.arcs[0].output, 30);
  EXPECT_EQ(a0.arcs[1].input, 4);
  EXPECT_EQ(a0.arcs[1].output, 30);
  EXPECT_EQ(a0.arcs[2].input, FSTInvalidLabelId);
  EXPECT_EQ(a0.arcs[2].output, 32);
  // After an update every state is void until reached again.
  EXPECT_EQ(c->GetMappedStateId(0), 0u);
  ASSERT_EQ(c->UpdateTranscriptions2(store.Get()).code, 0u);
  EXPECT_EQ(c->GetMappedStateId(0), FSTNoStateId);
  // Not even the initial state is left; the next GetInitialStateId makes it again with id 0.
  EXPECT_EQ(c->StateCount(), 0u);
  ASSERT_EQ(c->GetInitialStateId(&s0).code, 0u);
  EXPECT_EQ(c->GetMappedStateId(0), 0u);
}

TEST_F(CompilerCase, TaggedBoundaryGetsASelfLoopUnlessSwitchedOff) {
  auto table = MakeTable(A(), {{1}});
  const FstDesc g =
      Desc({{0, {}}, {1, {FSTFlagStateIsFinal | FSTFlagStateIsTagged, 42}}}, {{0, 1, 0, 10, 0}, {1, 1, 0, 10, 0}});
  for (uint8_t sw : {0, 1}) {
    auto c = Over(g, table.Get());
    // Set before the first fetch, so the expansion sees the chosen value; 0 keeps the loops and 1
    // turns them off.
    c->SetTagLoopSwitch(sw);
    uint32_t s0 = 0;
    ASSERT_EQ(c->GetInitialStateId(&s0).code, 0u);
    // Fetched for its effect: it gives grammar state 1 its id.
    Arcs(c.Get(), 0);
    const uint32_t b1 = c->GetMappedStateId(1);
    StateArcs a1 = Arcs(c.Get(), b1);
    EXPECT_EQ(a1.flags, FSTFlagStateIsFinal | FSTFlagStateIsTagged);
    EXPECT_EQ(a1.finalWeight, 42);
    ASSERT_EQ(a1.arcs.size(), sw == 0 ? 2u : 1u);
    // The word arc of the grammar's own loop stays in both settings. The tag loop, with labels and
    // weight 0, follows it when switched on.
    EXPECT_EQ(a1.arcs[0], (FSTArc{b1, 1, 10, kWtp}));
    if (sw == 0) {
      EXPECT_EQ(a1.arcs[1], (FSTArc{b1, 0, 0, 0}));
    }
  }
}

TEST_F(CompilerCase, EqualTranscriptionsKeepTheGrammarOrderAcrossReexpansion) {
  // Words 0, 1 and 2 are spelled alike and appear in the grammar in the order 2, 0, 1. All three
  // meet in one prefix state, so their order there has to come from the grammar arcs.
  auto table = MakeTable(A(), {{1, 2}, {1, 2}, {1, 2}, {3}});
  auto c = Over(Desc({{0, {}}, {1, kFinal}, {2, kFinal}},
                        {{0, 1, 2, 12, 0}, {0, 1, 0, 10, 0}, {0, 2, 1, 11, 0}, {1, 2, 3, 0, 0}, {2, 1, 3, 0, 0}}),
                table.Get());
  // With tag loops off, just the word arcs are compared.
  c->SetTagLoopSwitch(1);
  uint32_t s0 = 0;
  ASSERT_EQ(c->GetInitialStateId(&s0).code, 0u);
  Arcs(c.Get(), 0);
  StateArcs first = Arcs(c.Get(), 1);
  ASSERT_EQ(first.arcs.size(), 3u);
  // Outputs 12, 10, 11 follow the arc order 2, 0, 1; sorting that moved equal spellings would
  // change it.
  EXPECT_EQ(first.arcs[0].output, 12);
  EXPECT_EQ(first.arcs[1].output, 10);
  EXPECT_EQ(first.arcs[2].output, 11);
  // Expanding grammar states 1 and 2 evicts state 0 from the cache of 2.
  Arcs(c.Get(), c->GetMappedStateId(1));
  Arcs(c.Get(), c->GetMappedStateId(2));
  StateArcs again = Arcs(c.Get(), 1);
  // The comparison covers the targets too, so expanding state 0 again has to find the same state
  // ids and not make new ones.
  EXPECT_EQ(again.arcs, first.arcs);
}

TEST_F(CompilerCase, ResetKeepsTheInitialStateAtZero) {
  auto table = MakeTable(A(), {{1, 2}});
  auto c = Over(Desc({{0, {}}, {1, kFinal}}, {{0, 1, 0, 10, 0}}), table.Get());
  ReadAll(c.Get());
  // The initial state, the state between labels 1 and 2, and grammar state 1.
  EXPECT_EQ(c->StateCount(), 3u);
  ASSERT_EQ(c->Reset().code, 0u);
  // Unlike an update of the transcriptions, a reset puts the initial state back at once, so id 0
  // is valid without asking for it again.
  EXPECT_EQ(c->StateCount(), 1u);
  EXPECT_EQ(c->GetMappedStateId(0), 0u);
  EXPECT_EQ(c->GetMappedStateId(1), FSTNoStateId);
}

namespace {

// A one-state grammar whose only state has a chosen id: the 28-bit limit.
class OneStateGrammar : public FST {
 public:
  OneStateGrammar(OOCAllocator* mem, uint32_t id) : FST(mem, mem), m_id(id) {}
  Error GetInitialStateId(uint32_t* id) override {
    *id = m_id;
    return kOk;
  }
  Error GetMaxStateId(uint32_t* id) override {
    *id = m_id;
    return kOk;
  }
  FSTMemoryInfo GetMemoryInfo() override { return {0, 0}; }
  // Another id gives success with a null state, the way a state that does not exist is reported.
  // The state handed out comes from the pool and is final, with no arcs added.
  Error FetchState(uint32_t id, uint32_t, FSTState** state) override {
    *state = nullptr;
    if (id != m_id) return kOk;
    VX_TRY(m_pPool->PopFSTState(state));
    (*state)->stateId = id;
    (*state)->flagsWord |= FSTFlagStateIsFinal;
    return kOk;
  }

 private:
  uint32_t m_id;
};

}  // namespace

TEST_F(CompilerCase, GrammarStateIdsNeedAtMost28Bits) {
  auto table = MakeTable(A(), {{1}});
  // 0x0FFFFFFF is the largest value of 28 bits and 0x10000000 the first that needs 29.
  for (uint32_t id : {0x0FFFFFFFu, 0x10000000u}) {
    OneStateGrammar* g = nullptr;
    ASSERT_EQ(OOC_NewObject(A(), &g, &A(), id).code, 0u);
    ASSERT_EQ(g->Init(nullptr).code, 0u);
    FSTCompiler* c = nullptr;
    ASSERT_EQ(FSTCompiler::Create(A(), A(), g, table.Get(), 0, &c).code, 0u);
    // The compiler has its own reference by now, so the grammar lives on until the compiler is
    // released.
    g->DecRefCount();
    uint32_t s0 = 0;
    // Succeeds for both ids: the limit is met when the state is fetched, not when the compiler is
    // created or the initial id is read.
    ASSERT_EQ(c->GetInitialStateId(&s0).code, 0u);
    FSTState* st = nullptr;
    Error err = c->FetchState(s0, FSTQueryAny, &st);
    if (id == 0x0FFFFFFFu) {
      ASSERT_EQ(err.code, 0u);
      ASSERT_NE(st, nullptr);
      EXPECT_EQ(st->Flags(), FSTFlagStateIsFinal);
      EXPECT_EQ(FST::ReturnStateFn(st).code, 0u);
    } else {
      EXPECT_EQ(err.Kind(), VX_ERRKIND_LIMIT);
      EXPECT_STREQ(err_LastInfo().text, "FSTCompilerGrammarState: state ID too large");
      EXPECT_EQ(st, nullptr);
    }
    c->DecRefCount();
  }
}

TEST_F(CompilerCase, ConstructionAndExpansionSurviveAllocationFailures) {
  auto table = MakeTable(A(), {{1, 2, 3}, {1, 2, 4}, {5}});
  // Covers a shared prefix, a tagged state, a one-label word and word 9, which neither the table
  // nor the store has.
  grammar = BuildFst(A(), Desc({{0, {}}, {1, kFinal}, {2, {FSTFlagStateIsTagged, 0}}},
                                  {{0, 1, 0, 10, 0}, {0, 2, 1, 11, 0}, {2, 1, 2, 0, 0}, {0, 1, 9, 3, 0}}));
  auto store = MakeStore(A());
  int32_t e = -1;
  ASSERT_EQ(store->AddTranscriptionToEntry(4, NewTrans(store->Heap(), {1, 2}), &e).code, 0u);
  ASSERT_EQ(store->AddTranscriptionToEntry(4, NewTrans(store->Heap(), {1, 3}), &e).code, 0u);
  for (int mode = 0; mode < 2; ++mode) {
    AllocFailureSweep([&](OOCAllocator& a) -> Error {
      FSTCompiler* c = nullptr;
      if (mode == 0)
        VX_TRY(FSTCompiler::Create(a, a, grammar.Get(), table.Get(), kWtp, &c));
      else
        VX_TRY(FSTCompiler::Create2(a, a, grammar.Get(), store.Get(), kWtp, &c));
      // The error is kept and returned after the release; returning at once would leave the
      // compiler's blocks behind on each failed walk.
      Error err = WalkAll(c, nullptr);
      c->DecRefCount();
      return err;
    });
  }
}

// The full expansion of an acyclic grammar spells every grammar path with
// its words' transcriptions, with the grammar weights and one penalty per
// word with an output label.
TEST_F(CompilerCase, ExpansionEqualsTheGrammarSpelledOut) {
  // One generator supplies the words for all seeds, so the words of a seed depend on the seeds run
  // before it.
  std::mt19937 rng(7);
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    RandomFstOptions o;
    o.states = 6;
    o.alphabet = 6;
    o.weights = true;
    o.maxWeight = 50;
    o.epsilons = true;
    FstDesc g = RandomFstDesc(seed, o);
    // Words sharing a first label share its penalty, which the group's
    // first word decides; with real output labels on every word each path
    // gets one penalty per word that has labels.
    for (FstArcDesc& a : g.arcs)
      if (a.input != FSTEpsilonId) a.output = a.output < 0 ? 1 : a.output + 1;
    std::vector<Labels> words(5);
    for (auto& w : words) {
      // Lengths 0 to 3, so empty words occur. They add no labels to a path and take no penalty.
      w.resize(rng() % 4);
      for (auto& l : w) l = uint16_t(rng() % 3);
    }
    // Word 5 has no transcription.
    auto table = MakeTable(A(), words);
    auto c = Over(g, table.Get());
    // The penalty goes with each word that has labels and an output label.
    FstDesc weighted = g;
    for (FstArcDesc& a : weighted.arcs) {
      // An id outside the table counts as labelled, because it spells the invalid label and is
      // charged like a word. An empty transcription is the one kind of word arc that is not
      // charged.
      const bool labelled =
          a.input != FSTEpsilonId && (a.input < 0 || uint32_t(a.input) >= words.size() || !words[a.input].empty());
      if (labelled) a.weight += kWtp;
    }
    Ref<FSTBuild> weightedFst = BuildFst(A(), weighted);
    PathMap expected;
    // The paths of the reweighted grammar are word strings. Each is spelled out from the word list
    // alone, so the expected result does not depend on the compiler.
    for (const auto& [key, weight] : EnumeratePaths(weightedFst.Get())) {
      LabelString in;
      for (int32_t w : key.first) {
        if (w >= 0 && uint32_t(w) < words.size())
          in.insert(in.end(), words[w].begin(), words[w].end());
        else
          in.push_back(FSTInvalidLabelId);
      }
      auto k2 = std::make_pair(in, key.second);
      // Different word strings can spell the same labels with the same outputs, and then the lower
      // weight counts. With words 1 and 2 both [0, 1], paths of weight 130 and 110 become one
      // entry of 110.
      auto it = expected.find(k2);
      if (it == expected.end() || weight < it->second) expected[k2] = weight;
    }
    EXPECT_EQ(EnumeratePaths(c.Get()), expected) << "seed " << seed;
  }
}

// The counting pass never falls below the real largest state id and
// branching of the full expansion, over cyclic grammars with epsilons,
// tags and both kinds of transcription source.
TEST_F(CompilerCase, BoundsCoverTheFullExpansion) {
  std::mt19937 rng(11);
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    RandomFstOptions o;
    // From 3 to 9 states; even seeds are acyclic with tag loops on, odd seeds have them off.
    o.states = 3 + seed % 7;
    o.alphabet = 7;
    o.acyclic = seed % 2 == 0;
    o.selfLoops = true;
    o.epsilons = seed % 3 == 0;
    o.maxArcsPerState = 4;
    FstDesc g = RandomFstDesc(seed, o);
    for (auto& [id, st] : g.states)
      if (rng() % 3 == 0) st.flags |= FSTFlagStateIsTagged;
    std::vector<Labels> words(6);
    for (auto& w : words) {
      w.resize(rng() % 5);
      for (auto& l : w) l = uint16_t(rng() % 3);
    }
    const uint8_t tagLoop = uint8_t(seed % 2);
    auto table = MakeTable(A(), words);
    auto store = MakeStore(A());
    for (uint32_t w = 0; w < words.size(); ++w) {
      int32_t e = -1;
      ASSERT_EQ(store->AddTranscriptionToEntry(w, NewTrans(store->Heap(), words[w]), &e).code, 0u);
      if (w % 2 == 1) {
        // Odd words get a second pronunciation, the spelling of the next word, and word 5 wraps
        // round to word 0. Store mode so meets entries with two pronunciations, which table mode
        // cannot have.
        ASSERT_EQ(store->AddTranscriptionToEntry(w, NewTrans(store->Heap(), words[(w + 1) % 6]), &e).code, 0u);
      }
    }
    for (int mode = 0; mode < 2; ++mode) {
      // Both modes use the same grammar and tag switch, so a failing mode points to its kind of
      // source.
      auto c = mode == 0 ? Over(g, table.Get()) : Over2(g, store.Get());
      c->SetTagLoopSwitch(tagLoop);
      // Walk everything before the bounds exist, so that nothing checks them.
      WalkResult real;
      ASSERT_EQ(WalkAll(c.Get(), &real).code, 0u);
      uint32_t maxId = 0, branch = 0;
      ASSERT_EQ(c->GetMaxStateId(&maxId).code, 0u);
      ASSERT_EQ(c->GetMaxBranchFactor(&branch).code, 0u);
      // The test is one-sided: a bound may be larger than what the walk meets, but one that is too
      // small would turn a valid state into an error.
      EXPECT_GE(maxId, real.maxId) << "seed " << seed << " mode " << mode;
      EXPECT_GE(branch, real.maxArcs) << "seed " << seed << " mode " << mode;
    }
  }
}

// The full expansion equals OpenFst's composition of the lexicon with the
// grammar: path by path for acyclic grammars, by the determinised languages
// of both sides for cyclic ones.
TEST_F(CompilerCase, ExpansionEqualsTheComposedLexiconAndGrammar) {
  std::mt19937 rng(5);
  // A writable array, because mkdtemp puts the chosen name in place of the X characters.
  char dir[] = "/tmp/vx_compose_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    RandomFstOptions o;
    o.states = 6;
    o.alphabet = 5;
    // Seeds 1 to 14 give acyclic grammars with weights, seeds 15 to 24 cyclic ones without.
    o.acyclic = seed <= 14;
    o.selfLoops = !o.acyclic;
    o.weights = o.acyclic;  // weighted cycles need not determinise
    o.epsilons = true;
    FstDesc g = RandomFstDesc(seed, o);
    for (FstArcDesc& a : g.arcs)
      if (a.input != FSTEpsilonId) a.output = a.output < 0 ? 1 : a.output + 1;
    std::vector<Labels> words(5);
    for (auto& w : words) {
      // Every word has at least one label here, and with outputs raised to 1 or more every word
      // arc takes the penalty that the lexicon adds.
      w.resize(1 + rng() % 3);
      for (auto& l : w) l = uint16_t(rng() % 3);
    }
    auto table = MakeTable(A(), words);
    auto c = Over(g, table.Get());
    write(d + "/l.txt", openfst::ToText(openfst::LexiconTransducer(words, kWtp)));
    write(d + "/g.txt", openfst::ToText(g));
    write(d + "/c.txt", openfst::ToText(ReadAll(c.Get())));
    // Composition matches the outputs of the lexicon with the inputs of the grammar and needs one
    // of these sides sorted. Both are sorted here, the lexicon by output label and the grammar by
    // input label.
    const std::string compile = "cd " + d + " && fstcompile l.txt | fstarcsort --sort_type=olabel > l.fst && "
                                "fstcompile g.txt | fstarcsort --sort_type=ilabel > g.fst && ";
    if (o.acyclic) {
      // Words carry their outputs where they leave what they share, the
      // composition where they start: the paths are compared.
      const FstDesc composed = openfst::FromText(openfst::Run(compile + "fstcompose l.fst g.fst | fstprint", ""));
      Ref<FSTBuild> composedFst = BuildFst(A(), composed);
      EXPECT_EQ(EnumeratePaths(c.Get()), EnumeratePaths(composedFst.Get())) << "seed " << seed;
      continue;
    }
    // Cyclic grammars: the languages of both sides, determinised.
    for (const char* side : {"input", "output"}) {
      const std::string project = std::string(" | fstproject --project_type=") + side;
      // The exit status of fstequivalent is turned into a word, so the result can be read from the
      // captured output.
      const std::string out = openfst::Run(
          compile + "fstcompose l.fst g.fst" + project + " | fstrmepsilon | fstdeterminize > a.fst && "
                    "fstcompile c.txt" + project + " | fstrmepsilon | fstdeterminize > b.fst && "
                    "if fstequivalent a.fst b.fst; then echo same; else echo differ; fi",
          "");
      EXPECT_EQ(out, "same\n") << "seed " << seed << " " << side;
    }
  }
  // Removes the directory after the last seed, since each seed overwrites the files of the one
  // before.
  std::system(("rm -rf " + d).c_str());
}

}  // namespace orvex
