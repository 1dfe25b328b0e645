// The callback-matcher context's utterance FST: scripted matcher callbacks
// give items of every kind, and the FST's word language is checked with
// OpenFst; callback failures, terminal ids across utterances and
// allocation failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "acmod/hmmdict.h"
#include "decoder/fst/fst_nbest.h"
#include "fst/fst_build.h"
#include "orvex/vx_acmod.h"
#include "platform/stream/binblock.h"
#include "secondpass/matcher/cb_matcher_context.h"
#include "support/fst_grammar_stream.h"
#include "support/fst_openfst.h"
#include "support/fst_testkit.h"
#include "support/recognizer_doubles.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

std::string Text() { return err_LastInfo().text; }

// An item: kind, orthography, user id, one speech-unit transcription
// (none when units is empty).
struct Item {
  uint32_t kind;
  const char* orth;
  uint32_t user;
  std::vector<uint16_t> units;
};

// What the application's callbacks answer: the matcher results in turn,
// the callback that fails (by its name) and whether advance gives up.
struct Script {
  std::vector<std::vector<Item>> results;
  std::string failing;
  bool giveUp = false;
  // Filled while running.
  std::vector<std::vector<::VX_TRANSCRIPTION>> trans;
  std::vector<VX_CBMATCHER_ITEM> items;
  size_t next = 0;
  std::vector<std::string> calls;

  int Call(const char* name) {
    calls.push_back(name);
    return failing == name ? 1 : 0;
  }
  static Script* Of(void* inst) { return static_cast<Script*>(inst); }
  static Error Give(void* inst, IResult*, const FSTNBestResult*, IContext*) {
    return Of(inst)->Call("pfgiveresults") != 0 ? err_GenerateErrorCallback("pfgiveresults") : Error(kOk);
  }
  static int Advance(void* inst, uint32_t* advance, uint32_t) {
    *advance = Of(inst)->giveUp ? 0 : 1;
    return Of(inst)->Call("pfadvance");
  }
  static int HasNext(void* inst, uint32_t* hasNext) {
    *hasNext = Of(inst)->next < Of(inst)->results.size() ? 1 : 0;
    return Of(inst)->Call("pfhasnextresult");
  }
  static int Next(void* inst) { return Of(inst)->Call("pfnextresult"); }
  static int Borrow(void* inst, const VX_CBMATCHER_ITEM** out, uint32_t* count) {
    Script* s = Of(inst);
    const std::vector<Item>& r = s->results[s->next++];
    s->trans.assign(r.size(), {});
    s->items.assign(r.size(), VX_CBMATCHER_ITEM{});
    for (size_t i = 0; i < r.size(); ++i) {
      if (!r[i].units.empty())
        s->trans[i].push_back(::VX_TRANSCRIPTION{8, r[i].units.data(), uint32_t(2 * r[i].units.size())});
      s->items[i].kind = r[i].kind;
      s->items[i].terminal = ::VX_TERMINAL{r[i].orth, r[i].user, s->trans[i].empty() ? nullptr : s->trans[i].data(),
                                           uint32_t(s->trans[i].size())};
    }
    *out = s->items.empty() ? nullptr : s->items.data();
    *count = uint32_t(s->items.size());
    return s->Call("pfborrowmatcherresult");
  }
  static int Finished(void* inst) { return Of(inst)->Call("pffinished"); }
  static CbMatcherCallbacks Table() { return CbMatcherCallbacks{Give, Borrow, Advance, Finished, HasNext, Next}; }
};

// The output side of an FST as an acceptor, label-0 self-loops left out.
FstDesc Words(const FstDesc& d) {
  FstDesc out = d;
  out.arcs.clear();
  for (FstArcDesc a : d.arcs) {
    if (a.from == a.to && a.input == 0 && a.output == 0) continue;
    a.input = a.output;
    a.weight = 0;
    out.arcs.push_back(a);
  }
  return out;
}

// Word sequences as an acceptor from state 0 to final state 1.
FstDesc Sequences(const std::vector<std::vector<int32_t>>& seqs) {
  FstDesc d;
  d.initial = 0;
  d.states[0] = {};
  d.states[1] = {FSTFlagStateIsFinal, 0};
  uint32_t next = 2;
  for (const auto& s : seqs) {
    uint32_t cur = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const uint32_t to = i + 1 == s.size() ? 1 : next++;
      if (to != 1) d.states[to] = {};
      d.arcs.push_back({cur, to, s[i], s[i], 0});
      cur = to;
    }
  }
  return d;
}

// True when the output languages of a and b are equal: both projected to
// their outputs, epsilon-removed, determinised and minimised by OpenFst.
bool SameWords(const FstDesc& a, const FstDesc& b) {
  std::string second;
  for (char c : openfst::ToText(b)) second += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
  const std::string norm = "fstproject --project_type=output | fstrmepsilon | fstdeterminize | fstminimize";
  const std::string pipeline = "fstcompile $IN | " + norm + " > $IN.a && printf \"" + second +
                               "\" | fstcompile | " + norm +
                               " > $IN.b && (fstequivalent $IN.a $IN.b >/dev/null && echo same || echo different); rm -f $IN.a $IN.b";
  return openfst::Run(pipeline, openfst::ToText(a)).find("same") != std::string::npos;
}

class CbMatcherFstTest : public ::testing::Test {
 protected:
  LoadedAcMod model;
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  CbMatcherContext* ctx = nullptr;
  hmmdict* dict = nullptr;
  FakeResult* first = nullptr;
  FSTNBestWord word{};
  FSTNBestResult sequence{0, 0, 1, &word};

  // A matcher context (replacing the fixture's) over a grammar's stream.
  Error LoadMatcher(const GrammarPlan& plan) {
    if (ctx != nullptr) ctx->DecRefCount();
    ctx = nullptr;
    std::vector<BlockSection> sections = StreamSections(a, GrammarStreamBytes(a, model.model, plan));
    const std::vector<uint8_t> bytes =
        AssembleStream(a, model.model, sections, kCbMatcherContextStream, kCbMatcherContextVersion);
    BinBlockStreamReader* r = nullptr;
    VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
    Error e = CbMatcherContext::Create(a, a, model.model, *r, &ctx);
    r->DecRefCount();
    return e;
  }
  void SetUp() override {
    GrammarPlan plan = SmallGrammar();
    plan.userIds = {0, 11, 12};
    ASSERT_FALSE(LoadMatcher(plan)) << Text();
    ASSERT_FALSE(hmmdict::Create(a, model.model, 0, 16, 16, &dict));
    ASSERT_FALSE(OOC_NewObject(a, &first, &a, FakeResult::kNBest, "first", nullptr));
    first->hyps.resize(1);
  }
  void TearDown() override {
    if (ctx != nullptr) ctx->DecRefCount();
    hmmdict::Free(dict);
    if (first != nullptr) first->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  Error Build(Script& s, FST** out) {
    VX_TRY(ctx->SetCallbacks(Script::Table(), &s, nullptr));
    VX_TRY(ctx->InitBuildMatcherFst());
    return ctx->BuildMatcherFst(first, &sequence, nullptr, dict, nullptr, out);
  }
  // The word language of the script's FST; true when it was built.
  bool BuildWords(Script& s, FstDesc* words) {
    FST* fst = nullptr;
    Error e = Build(s, &fst);
    EXPECT_FALSE(e) << Text();
    if (e || fst == nullptr) return false;
    *words = Words(ReadFst(fst));
    fst->DecRefCount();
    return true;
  }
  uint32_t Id(const char* orth, uint32_t user) {
    uint32_t id = 0;
    EXPECT_FALSE(ctx->GetTerminalId(orth, user, 0, &id));
    return id;
  }
};

TEST_F(CbMatcherFstTest, NothingToMatchGivesNoFst) {
  FST* fst = nullptr;
  // Without callbacks.
  EXPECT_FALSE(ctx->BuildMatcherFst(first, &sequence, nullptr, dict, nullptr, &fst));
  EXPECT_EQ(fst, nullptr);
  Script s;
  s.results = {{{0, "a", 1, {1}}}};
  // Without first-pass words, then without hypotheses.
  FSTNBestResult empty{0, 0, 0, nullptr};
  ASSERT_FALSE(ctx->SetCallbacks(Script::Table(), &s, nullptr));
  EXPECT_FALSE(ctx->BuildMatcherFst(first, &empty, nullptr, dict, nullptr, &fst));
  EXPECT_EQ(fst, nullptr);
  first->hyps.clear();
  EXPECT_FALSE(ctx->BuildMatcherFst(first, &sequence, nullptr, dict, nullptr, &fst));
  EXPECT_EQ(fst, nullptr);
  EXPECT_TRUE(s.calls.empty());
  // The application gives up at once: finished is still called.
  first->hyps.resize(1);
  s.giveUp = true;
  EXPECT_FALSE(Build(s, &fst)) << Text();
  EXPECT_EQ(fst, nullptr);
  EXPECT_EQ(s.calls, (std::vector<std::string>{"pfgiveresults", "pfadvance", "pffinished"}));
}

TEST_F(CbMatcherFstTest, NoResultsGiveTheTwoStateFst) {
  Script s;
  FST* fst = nullptr;
  ASSERT_FALSE(Build(s, &fst)) << Text();
  ASSERT_NE(fst, nullptr);
  const FstDesc d = ReadFst(fst);
  fst->DecRefCount();
  EXPECT_EQ(d.initial, 0u);
  ASSERT_EQ(d.states.size(), 2u);
  EXPECT_EQ(d.states.at(0).flags, FSTFlagStateIsTagged);
  EXPECT_EQ(d.states.at(1).flags, FSTFlagStateIsTagged | FSTFlagStateIsFinal);
  EXPECT_EQ(d.arcs, (std::vector<FstArcDesc>{{0, 0, 0, 0, 0}, {1, 1, 0, 0, 0}}));
}

TEST_F(CbMatcherFstTest, TerminalsAndTagsGiveTheirWordSequences) {
  // Ids are given in the order terminals and tags are met, from the first
  // matcher id on; the expected language is written with them.
  struct Case {
    const char* name;
    std::vector<std::vector<Item>> results;
    std::vector<std::vector<const char*>> language;  // orthographies (user id 1 each)
  };
  const std::vector<Case> cases = {
      {"one terminal", {{{0, "a", 1, {1}}}}, {{"a"}}},
      {"two results, a shared start",
       {{{0, "a", 1, {1}}, {0, "b", 1, {2}}}, {{0, "a", 1, {1}}, {0, "c", 1, {1, 2}}}},
       {{"a", "b"}, {"a", "c"}}},
      {"a terminal without transcription adds nothing", {{{0, "x", 1, {}}, {0, "a", 1, {1}}}}, {{"a"}}},
      // After a closing tag a terminal may be left out.
      {"tags around a terminal",
       {{{1, "<t>", 1, {}}, {0, "a", 1, {1}}, {3, "</t>", 1, {}}, {0, "b", 1, {2}}}},
       {{"<t>", "a", "</t>", "b"}, {"<t>", "a", "</t>"}}},
      {"a tag with content: its terminals are alternatives",
       {{{2, "<c>", 1, {}}, {0, "a", 1, {1}}, {0, "b", 1, {2}}, {3, "</c>", 1, {}}, {0, "z", 1, {1}}}},
       {{"<c>", "a", "</c>", "z"}, {"<c>", "b", "</c>", "z"}, {"<c>", "a", "</c>"}, {"<c>", "b", "</c>"}}},
      {"the same tag with content twice is shared",
       {{{2, "<c>", 1, {}}, {0, "a", 1, {1}}, {3, "</c>", 1, {}}, {0, "z", 1, {1}}},
        {{2, "<c>", 1, {}}, {0, "a", 1, {1}}, {3, "</c>", 1, {}}, {0, "z", 1, {1}}}},
       {{"<c>", "a", "</c>", "z"}, {"<c>", "a", "</c>"}}},
      {"a tag with content ending the result",
       {{{2, "<c>", 1, {}}, {0, "a", 1, {1}}, {0, "b", 1, {2}}}},
       {{"<c>", "a"}, {"<c>", "b"}}},
      {"a result of tags only adds nothing", {{{1, "<t>", 1, {}}}, {{0, "a", 1, {1}}}}, {{"a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.results = c.results;
    FstDesc words;
    ASSERT_TRUE(BuildWords(s, &words));
    // The ids the build gave stay until the next utterance.
    std::vector<std::vector<int32_t>> expected;
    for (const auto& seq : c.language) {
      expected.emplace_back();
      for (const char* w : seq) expected.back().push_back(int32_t(Id(w, 1)));
    }
    EXPECT_TRUE(SameWords(words, Sequences(expected)))
        << openfst::ToText(words) << "\nexpected\n" << openfst::ToText(Sequences(expected));
  }
}

TEST_F(CbMatcherFstTest, TerminalIdsAreStableWithinAnUtteranceAndStartAgainAfter) {
  Script s;
  s.results = {{{0, "b", 2, {1}}}, {{0, "a", 1, {1}}, {0, "b", 2, {2}}}};
  FstDesc words;
  ASSERT_TRUE(BuildWords(s, &words));
  const int32_t b = int32_t(ctx->GetFirstMatcherId()), aId = b + 1;
  EXPECT_TRUE(SameWords(words, Sequences({{b}, {aId, b}}))) << openfst::ToText(words);
  uint32_t high = 0, low = 0;
  EXPECT_FALSE(ctx->GetUserID(uint32_t(aId), &high, &low));
  EXPECT_EQ(low, 1u);
  // A new utterance (Build starts one) numbers from the first id again.
  Script t;
  t.results = {{{0, "a", 1, {1}}}};
  ASSERT_TRUE(BuildWords(t, &words));
  EXPECT_TRUE(SameWords(words, Sequences({{b}}))) << openfst::ToText(words);
}

TEST_F(CbMatcherFstTest, TerminalsBecomeTriphonesInTheDictionary) {
  Script s;
  s.results = {{{0, "a", 1, {1, 2, 3}}}};
  FST* fst = nullptr;
  ASSERT_FALSE(Build(s, &fst)) << Text();
  ASSERT_NE(fst, nullptr);
  const FstDesc d = ReadFst(fst);
  fst->DecRefCount();
  // Three HMM arcs from 0 to 1, the word on the last; the word transition
  // penalty on the first.
  std::vector<FstArcDesc> path;
  for (const FstArcDesc& arc : d.arcs)
    if (!(arc.from == arc.to && arc.input == 0)) path.push_back(arc);
  ASSERT_EQ(path.size(), 3u);
  EXPECT_EQ(path[0].from, 0u);
  EXPECT_EQ(path[2].to, 1u);
  EXPECT_EQ(path[0].output, FSTEpsilonId);
  EXPECT_EQ(path[2].output, int32_t(ctx->GetFirstMatcherId()));
  EXPECT_EQ(path[0].weight, model.model->BorrowLangInfo()->wordTransitionPenalty);
  const PhoneticTreeInfo* tree = model.model->BorrowPhoneticTreeInfo();
  // Silence outside the result, the neighbours inside.
  uint16_t id = 0;
  ASSERT_FALSE(dict->InsertTriphone(Triphone{tree->silenceUnit, 1, 2, 1}, &id));
  EXPECT_EQ(int32_t(id), path[0].input);
  ASSERT_FALSE(dict->InsertTriphone(Triphone{1, 2, 3, 0}, &id));
  EXPECT_EQ(int32_t(id), path[1].input);
  ASSERT_FALSE(dict->InsertTriphone(Triphone{2, 3, tree->silenceUnit, 2}, &id));
  EXPECT_EQ(int32_t(id), path[2].input);
}

TEST_F(CbMatcherFstTest, AnExportedRuleIsInjectedFromTheContextsOwnFst) {
  // A matcher over the small grammar exporting its whole network as <r>
  // (from the stored FST's initial state).
  GrammarPlan plan = SmallGrammar();
  plan.exports = {{"<r>", StoredInitialState(a, model.model, plan)}};
  ASSERT_FALSE(LoadMatcher(plan)) << Text();
  Script s;
  // Twice the same export at the end of a result: one injection point.
  s.results = {{{0, "a", 1, {1}}, {4, "<r>", 0, {}}}, {{0, "a", 1, {1}}, {4, "<r>", 0, {}}}};
  FST* fst = nullptr;
  ASSERT_FALSE(Build(s, &fst)) << Text();
  ASSERT_NE(fst, nullptr);
  FstDesc d;
  try {
    d = ReachableFst(fst, true);
  } catch (...) {
    fst->DecRefCount();
    throw;
  }
  fst->DecRefCount();
  // One injection point: the entry state's arc towards the final state
  // (input -1, the rule's id 10), and the group's epsilon entry arc with
  // the rule's id beside it.
  uint32_t ruleArcs = 0, entries = 0;
  for (const FstArcDesc& arc : d.arcs) {
    ruleArcs += arc.output == 10 && arc.input == -1;
    if (arc.input != -1 || arc.output != 10) continue;
    for (const FstArcDesc& other : d.arcs)
      entries += other.from == arc.from && other.input == FSTEpsilonId && other.output == 10;
  }
  EXPECT_EQ(ruleArcs, 1u) << DescribeFst(d);
  EXPECT_EQ(entries, 1u) << DescribeFst(d);
  // The words: the terminal, then the rule's marker arc to the end, or the
  // rule entered, one of the grammar's own words (ids 1 and 2, not moved),
  // and the rule left.
  const int32_t a = int32_t(ctx->GetFirstMatcherId());
  const FstDesc expected = Sequences({{a, 10}, {a, 10, 1, 10}, {a, 10, 2, 10}});
  EXPECT_TRUE(SameWords(Words(d), expected)) << DescribeFst(d);
  // The oracle tells a missing injection apart.
  EXPECT_FALSE(SameWords(Words(d), Sequences({{a, 10}})));
}

TEST_F(CbMatcherFstTest, CallbackFailuresAreNamed) {
  for (const char* name :
       {"pfgiveresults", "pfadvance", "pfhasnextresult", "pfnextresult", "pfborrowmatcherresult", "pffinished"}) {
    SCOPED_TRACE(name);
    Script s;
    s.results = {{{0, "a", 1, {1}}}};
    s.failing = name;
    FST* fst = nullptr;
    const Error e = Build(s, &fst);
    EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_CALLBACK));
    EXPECT_NE(Text().find(name), std::string::npos) << Text();
    EXPECT_EQ(fst, nullptr);
  }
  // An export the context's grammar does not have, and an unknown kind.
  for (uint32_t kind : {4u, 9u}) {
    Script s;
    s.results = {{{0, "a", 1, {1}}, {kind, "nothing", 1, {}}}};
    FST* fst = nullptr;
    EXPECT_EQ(Build(s, &fst).Kind(), uint32_t(VX_ERRKIND_CALLBACK)) << kind;
    EXPECT_NE(Text().find("pfborrowmatcherresult"), std::string::npos) << Text();
    EXPECT_EQ(fst, nullptr);
  }
}

TEST_F(CbMatcherFstTest, AllocationFailuresLeaveNothingBehind) {
  AllocFailureSweep([&](OOCAllocator& al) -> Error {
    hmmdict* d = nullptr;
    VX_TRY(hmmdict::Create(al, model.model, 0, 16, 16, &d));
    Script s;
    s.results = {{{2, "<c>", 1, {}}, {0, "a", 1, {1}}, {0, "b", 1, {2}}, {3, "</c>", 1, {}}, {0, "z", 1, {1, 2}}},
                 {{1, "<t>", 1, {}}, {0, "a", 1, {1}}}};
    Error e = ctx->SetCallbacks(Script::Table(), &s, nullptr);
    if (!e) e = ctx->InitBuildMatcherFst();
    FST* fst = nullptr;
    if (!e) e = ctx->BuildMatcherFst(first, &sequence, nullptr, d, nullptr, &fst);
    if (fst != nullptr) fst->DecRefCount();
    (void)ctx->InitBuildMatcherFst();
    hmmdict::Free(d);
    return e;
  }, true);
}

}  // namespace
}  // namespace orvex
