// The phrase grammar compiled from a word list: the context stream loads,
// its search network takes exactly the phrases of the grammar (no word, one
// word, or min..max words of a sequence rule, with silence loops at the word
// boundaries), and what cannot be compiled is refused by name.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "context/fst/ictx_fst.h"
#include "fst/fst_state.h"
#include "interfaces/iacmod.h"
#include "modelkit/command_model.h"
#include "modelkit/word_grammar.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "orvex/vx_stream.h"
#include "platform/handle.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// Silence and the units "a" and "b", three states each, one component a state.
std::vector<uint8_t> SmallModel() {
  std::ostringstream s;
  s << "orvex-command-model 1\ndims 24\nunit # 3\nunit a 3\nunit b 3\nlda 24 40 8 0\n";
  for (int r = 0; r < 24; ++r) {
    s << "row";
    for (int j = 0; j < 39; ++j) s << ' ' << (j == r ? 256 : 0);
    s << " 0\n";
  }
  for (int k = 0; k < 9; ++k) {
    s << "state " << k << " 1\ncomp 0";
    for (int d = 0; d < 24; ++d) s << ' ' << (k * 25 + d) % 256;
    s << '\n';
  }
  std::istringstream in(s.str());
  CommandModel m;
  int line = 0;
  std::string what;
  EXPECT_TRUE(ParseCommandModel(in, &m, &line, &what)) << line << ": " << what;
  return CommandModelLayout(m).Build();
}

using Phrase = std::vector<int32_t>;

struct Engine {
  TestHeap heap;
  VX_HCOMPONENT hBase = vx_GetNullObj(), hAsr = vx_GetNullObj();
  VX_HOBJ hAcMod = vx_GetNullObj();
  std::vector<uint8_t> model = SmallModel();
  Engine() {
    EXPECT_EQ(vx_CreateBaseComponent(TestHeap::Interface(), heap.Instance(), nullptr, &hBase), VX_OK);
    EXPECT_EQ(vx_InitAsr(hBase, TestHeap::Interface(), heap.Instance(), &hAsr), VX_OK);
    VX_STREAM_IN in{};
    EXPECT_EQ(vx_StreamInOpenMemory(model.data(), model.size(), TestHeap::Interface(), heap.Instance(), &in), VX_OK);
    EXPECT_EQ(vx_CreateAcMod(hAsr, in.pFuncs, in.pInst, nullptr, 0, &hAcMod), VX_OK);
    (void)vx_StreamInClose(&in);
  }
  ~Engine() {
    (void)vx_ObjClose(&hAcMod);
    (void)vx_ComponentTerminate(&hAsr);
    (void)vx_ComponentTerminate(&hBase);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  IAcMod* AcMod() {
    void* p = nullptr;
    EXPECT_FALSE(vxi_ObjQueryInterface(hAcMod, VX_IID_IACMOD, "h", "iid", &p));
    return static_cast<IAcMod*>(p);
  }

  // The word sequences (output labels) of every path from the initial
  // state to a final one, self-loops left out; the initial state and every
  // final state must carry the silence loop (input label 0). Paths stop at
  // maxWords words.
  std::set<Phrase> Phrases(const std::vector<uint8_t>& context, uint32_t maxWords, bool* loops) {
    std::set<Phrase> out;
    VX_STREAM_IN in{};
    EXPECT_EQ(vx_StreamInOpenMemory(context.data(), context.size(), TestHeap::Interface(), heap.Instance(), &in),
              VX_OK);
    VX_HOBJ hCtx = vx_GetNullObj();
    EXPECT_EQ(vx_CreateCtx(hAsr, in.pFuncs, in.pInst, nullptr, 0, hAcMod, &hCtx), VX_OK);
    (void)vx_StreamInClose(&in);
    void* p = nullptr;
    EXPECT_FALSE(vxi_ObjQueryInterface(hCtx, VX_IID_ICTXFST, "h", "iid", &p));
    if (p == nullptr) return out;
    Error e;
    FST* fst = static_cast<ICtxFst*>(p)->BorrowAndResetFst(&e);
    EXPECT_NE(fst, nullptr);
    uint32_t initial = 0;
    EXPECT_FALSE(fst->GetInitialStateId(&initial));
    *loops = true;
    std::function<void(uint32_t, Phrase&)> walk = [&](uint32_t id, Phrase& words) {
      FSTState* s = nullptr;
      ASSERT_FALSE(fst->FetchState(id, FSTQueryAny, &s));
      std::vector<FSTArc> next;
      bool loop = false;
      for (uint32_t k = 0; k < s->nbrEpsilonArcs + s->nbrArcs; ++k) {
        const FSTArc& arc = k < s->nbrEpsilonArcs ? s->epsilonArcs[k] : s->arcs[k - s->nbrEpsilonArcs];
        if (arc.target == id) loop = loop || arc.input == 0;
        else next.push_back(arc);
      }
      const bool final = (s->Flags() & FSTFlagStateIsFinal) != 0;
      ASSERT_FALSE(FST::ReturnStateFn(s));
      if ((final || id == initial) && !loop) *loops = false;
      if (final) out.insert(words);
      for (const FSTArc& n : next) {
        const bool word = n.output > 0;
        if (word && words.size() == maxWords) continue;
        if (word) words.push_back(n.output);
        walk(n.target, words);
        if (word) words.pop_back();
      }
    };
    Phrase words;
    walk(initial, words);
    (void)vx_ObjClose(&hCtx);
    return out;
  }
};

// Every sequence of length min..max over the labels.
void AddSequences(std::set<Phrase>* out, const std::vector<int32_t>& labels, uint32_t min, uint32_t max) {
  std::function<void(Phrase&)> grow = [&](Phrase& p) {
    if (p.size() >= min) out->insert(p);
    if (p.size() == max) return;
    for (int32_t l : labels) {
      p.push_back(l);
      grow(p);
      p.pop_back();
    }
  };
  Phrase p;
  grow(p);
}

const std::vector<GrammarWord> kWords = {{"x", {"a"}}, {"y", {"ab", "ba"}}, {"z", {"bba"}}};

}  // namespace

TEST(WordGrammar, TakesSilenceAloneOneWordOrTheSequencesOfEachRule) {
  struct Case {
    const char* name;
    std::vector<GrammarSequence> sequences;
  };
  const Case cases[] = {
      {"words only", {}},
      {"two to three of x, y", {{2, 3, {0, 1}}}},
      {"exactly two of z", {{2, 2, {2}}}},
      {"two rules", {{3, 3, {0}}, {1, 2, {2, 1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    std::vector<uint8_t> ctx;
    ASSERT_FALSE(CompileWordGrammar(e.heap.Allocator(), e.AcMod(), kWords, c.sequences, 0, &ctx))
        << err_LastInfo().text;
    // Silence alone (the empty sequence) is a phrase: a file without speech
    // gets no word.
    std::set<Phrase> expected = {Phrase{}, {1}, {2}, {3}};
    for (const GrammarSequence& s : c.sequences) {
      std::vector<int32_t> labels;
      for (uint32_t w : s.words) labels.push_back(static_cast<int32_t>(w + 1));
      AddSequences(&expected, labels, s.min, s.max);
    }
    bool loops = false;
    // One word past the longest rule: nothing longer is taken.
    EXPECT_EQ(e.Phrases(ctx, 4, &loops), expected);
    EXPECT_TRUE(loops) << "a word boundary without a silence loop";
  }
}

TEST(WordGrammar, RefusesWhatCannotBeCompiled) {
  struct Case {
    const char* name;
    std::vector<GrammarWord> words;
    std::vector<GrammarSequence> sequences;
    const char* text;
  };
  const Case cases[] = {
      {"no word", {}, {}, "no word"},
      {"no transcription", {{"x", {}}}, {}, "'x' has no transcription"},
      {"unit not in the model", {{"x", {"a"}}, {"q", {"aq"}}}, {}, "'aq' of 'q'"},
      {"min 0", kWords, {{0, 2, {0}}}, "1 <= min"},
      {"min above max", kWords, {{3, 2, {0}}}, "1 <= min"},
      {"max past the limit", kWords, {{1, kGrammarMaxSequence + 1, {0}}}, "1 <= min"},
      {"empty set", kWords, {{1, 2, {}}}, "no word"},
      {"word past the list", kWords, {{1, 2, {3}}}, "past the list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    std::vector<uint8_t> ctx = {1};
    const Error err = CompileWordGrammar(e.heap.Allocator(), e.AcMod(), c.words, c.sequences, 0, &ctx);
    EXPECT_EQ(err.Kind(), VX_ERRKIND_DATA);
    EXPECT_NE(std::string(err_LastInfo().text).find(c.text), std::string::npos) << err_LastInfo().text;
    EXPECT_TRUE(ctx.empty());
  }
  // The limit itself is taken.
  Engine e;
  std::vector<uint8_t> ctx;
  EXPECT_FALSE(CompileWordGrammar(e.heap.Allocator(), e.AcMod(), kWords, {{1, kGrammarMaxSequence, {0}}}, 0, &ctx));
  EXPECT_FALSE(ctx.empty());
}

// A failed allocation anywhere is an error, and nothing stays allocated.
TEST(WordGrammar, FailedAllocationsLeakNothing) {
  Engine e;
  std::vector<uint8_t> ctx;
  const std::vector<GrammarSequence> rule = {{2, 3, {0, 1}}};
  // The model keeps what its phonetic converter caches from the first run.
  ASSERT_FALSE(CompileWordGrammar(e.heap.Allocator(), e.AcMod(), kWords, rule, 0, &ctx));
  const size_t before = e.heap.LiveBlocks();
  e.heap.FailAt(0);
  ASSERT_FALSE(CompileWordGrammar(e.heap.Allocator(), e.AcMod(), kWords, rule, 0, &ctx));
  const uint64_t total = e.heap.Allocations();
  ASSERT_EQ(e.heap.LiveBlocks(), before);
  for (uint64_t n = 1; n <= total; ++n) {
    e.heap.FailAt(n);
    const Error err = CompileWordGrammar(e.heap.Allocator(), e.AcMod(), kWords, rule, 0, &ctx);
    e.heap.FailAt(0);
    if (!err) continue;
    EXPECT_EQ(e.heap.LiveBlocks(), before) << "failing allocation " << n;
  }
}

}  // namespace orvex
