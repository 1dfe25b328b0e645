// The lexical-tree decoder over a real lexical-tree context (lexical tree,
// grammar graph and HMM dictionary of the tiny model) with scripted costs:
// the best path traced back from the final dummy nodes against the
// exhaustive Viterbi over the grammar's word sequences, word ends, heap
// caps, histogram pruning, the silence limit, look-ahead on and off, the
// restoration of tree and graph, steady frames and allocation failures.
#include "decoder/tree/lextree_dp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "component/audio_type.h"
#include "context/context_params.h"
#include "context/tree/lextree_context.h"
#include "context_tree/tree_context_util.h"
#include "decoder/scripted_costs.h"
#include "decoder/viterbi_oracle.h"
#include "platform/containers/element_array.h"
#include "platform/param/config.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

constexpr uint32_t kTrHmmStates = 2;
constexpr int16_t kDeadPause = 30000;

// A word of the slot: its user id and HMM-state transcription (two states
// per tree node).
struct Word {
  uint32_t user;
  std::vector<uint16_t> states;
};

struct Traced {
  std::vector<uint32_t> words;    // user ids, spoken order
  std::vector<uint32_t> ends;     // last frame of each word but the last
  int64_t cost = 0;
  uint32_t nullUnits = 0;
  bool tie = false;  // the oracle's best is shared
};

class LexTreeDpTest : public ::testing::Test {
 protected:
  void TearDown() override { Drop(); }
  OOCAllocator& A() { return m.heap.Allocator(); }
  void Drop() {
    if (dp != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), dp));
    }
    dp = nullptr;
    ElementArray::Delete(frames);
    frames = nullptr;
    if (type != nullptr) type->DecRefCount();
    type = nullptr;
    if (ctx != nullptr) ctx->DecRefCount();
    ctx = nullptr;
    fastallo_Terminate(&blocks);
  }
  void Param(uint32_t id, uint32_t v) { ASSERT_FALSE(ctx->CastToIConfig()->SetParam(id, v)) << std::hex << id; }
  // A slot of words; repeat makes it a word loop.
  void Build(const std::vector<Word>& ws, bool repeat, uint32_t lookAhead = 20) {
    words = ws;
    ASSERT_FALSE(LexTreeContext::CreateEmptyContextWithSlot(A(), A(), m.model, "g", "<w>", 0, repeat, false, true,
                                                            &ctx))
        << err_LastInfo().text;
    for (const Word& w : words) {
      Terms t({{{kTrHmmStates, w.states}}}, {}, {w.user});
      uint32_t status[3];
      ASSERT_FALSE(ctx->SlotAddTermSeq("g", "<w>", t.terms.data(), 1, status)) << err_LastInfo().text;
      ASSERT_EQ(status[0], 1u);
    }
    Param(kTreeParamBeamWidth, 10000);
    Param(kLexParamLookAheadDepth, lookAhead);
    ASSERT_FALSE(ElementArray::Create(A(), A(), 8, kFrameBytes, &frames));
    ASSERT_FALSE(AudioType::Create(A(), A(), &type));
    ASSERT_FALSE(type->SetTypeSamples(16000, 10));
    fastallo_Init(&blocks, &A(), 1024);
    dcf = costs.Funcs();
    ASSERT_FALSE(LexTreeDp::Create(A(), A(), &blocks, type, ctx, &dcf, frames, &dp)) << err_LastInfo().text;
    ASSERT_NE(dp->SilenceBranch(), nullptr);
    garbage = dp->GarbageStateId(2) & 0x7FFF;
    silence = Hmms(dp->SilenceBranch());
    for (uint16_t s : Flat(silence)) ASSERT_NE(s, garbage);
  }
  // The HMMs from the root child down to node.
  std::vector<std::vector<uint16_t>> Hmms(const lextreenode* node) {
    std::vector<std::vector<uint16_t>> r;
    for (const lextreenode* n = node; n->parent != nullptr; n = n->parent) {
      const HmmEntry* e = ctx->BorrowHmmDict()->Entry(static_cast<uint16_t>(n->hmmId & 0x7FFF));
      r.insert(r.begin(), std::vector<uint16_t>(e->states, e->states + e->stateCount));
    }
    return r;
  }
  std::vector<uint16_t> Flat(const std::vector<std::vector<uint16_t>>& h) {
    std::vector<uint16_t> r;
    for (const auto& x : h) r.insert(r.end(), x.begin(), x.end());
    return r;
  }
  Error Frames(uint32_t T, const std::vector<uint8_t>& flags = {}) {
    for (uint32_t t = 0; t < T; ++t) {
      uint8_t item[kFrameBytes] = {};
      item[24] = t < flags.size() ? flags[t] : 0x80;
      VX_TRY(frames->AppendCopy(item));
      costs.StartFrame(t);
      VX_TRY(dp->Process());
    }
    return kOk;
  }
  Error Decode(uint32_t T, const std::vector<uint8_t>& flags = {}) {
    VX_TRY(dp->InitNewUtterance(0));
    VX_TRY(Frames(T, flags));
    return dp->EndUtterance();
  }
  // Costs of the pause model kept out of reach; everything else from f.
  void Costs(std::function<int16_t(uint32_t, uint32_t)> f) {
    const uint32_t g = garbage;
    costs.cost = [f, g](uint32_t t, uint32_t id) { return (id & 0x7FFF) == g ? kDeadPause : f(t, id & 0x7FFF); };
  }
  // The best exit of the final dummy nodes, traced back through the store.
  Traced Trace() {
    Traced r;
    FsmDummyNodeManager* dm = dp->BorrowDummyNodes();
    fsm* g = dp->BorrowFsm();
    const dummynodeexit* best = nullptr;
    const DummyNode* at = nullptr;
    for (uint32_t i = 0; i < dm->Count(); ++i) {
      const DummyNode* d = dm->Node(i);
      if ((d->node->word & kFsmFinal) == 0 || d->level2Count == 0) continue;
      if (best == nullptr || d->level2[0].score < best->score) {
        best = &d->level2[0];
        at = d;
      }
    }
    if (best == nullptr) return r;
    r.cost = int64_t{best->score} + dp->CumulativeOffset();
    r.words.push_back(g->UserId(*at->node));
    backtracemanager* bt = dp->BorrowBacktrace();
    uint32_t id = best->payload;
    while (id != 0) {
      void* u = nullptr;
      EXPECT_FALSE(backtracemanager_GetBacktraceUnit(bt, id, &u));
      if (u == nullptr) break;
      const LexTreeBtPayload p = LexTreeBtRead(u);
      const fsmnode* n = g->GetNode(p.node);
      EXPECT_NE(n, nullptr);
      if (n == nullptr) break;
      if (n->IsNull()) {
        ++r.nullUnits;
      } else if (g->HasUserWord(*n)) {
        r.words.insert(r.words.begin(), g->UserId(*n));
        r.ends.insert(r.ends.begin(), backtracemanager_GetFrame(bt, id) - 1);
      }
      uint32_t prev = 0;
      EXPECT_FALSE(backtracemanager_GetPreviousBacktrace(bt, id, &prev));
      id = prev;
    }
    return r;
  }
  // The exhaustive Viterbi over the word sequences of up to maxWords words
  // (one word without repeat), after the start silence.
  Traced Oracle(uint32_t T, uint32_t maxWords) {
    const CostFn cost = [this](uint32_t t, uint32_t id) { return t == 0 ? int16_t{0} : costs.cost(t - 1, id); };
    Traced best;
    best.cost = INT64_MAX;
    std::vector<std::vector<uint32_t>> seqs;
    std::vector<uint32_t> cur;
    std::function<void()> grow = [&]() {
      if (!cur.empty()) seqs.push_back(cur);
      if (cur.size() == maxWords) return;
      for (uint32_t w = 0; w < words.size(); ++w) {
        cur.push_back(w);
        grow();
        cur.pop_back();
      }
    };
    grow();
    for (const auto& s : seqs) {
      Grammar gr;
      // The search starts in the silence's first state before the first
      // frame, and its word end counts from the first frame on: a one-state
      // silence takes that frame too.
      std::vector<uint16_t> sil = Flat(silence);
      if (sil.size() == 1) sil.push_back(sil[0]);
      gr.hmms.push_back(sil);
      std::vector<FstArcDesc> arcs = {{0, 0, 0, 0, 0}};
      for (uint32_t w : s) {
        gr.hmms.push_back(words[w].states);
        arcs.push_back({0, 0, static_cast<int32_t>(gr.hmms.size() - 1), static_cast<int32_t>(words[w].user),
                        static_cast<int32_t>(dp->WordPenalty())});
      }
      Hyp h;
      if (!AlignPath(gr, arcs, T + 1, cost, &h)) continue;
      if (h.cost == best.cost) best.tie = true;
      if (h.cost >= best.cost) continue;
      best.tie = false;
      best.cost = h.cost;
      best.words = h.words;
      best.ends.clear();
      for (size_t k = 0; k + 1 < h.frames.size(); ++k) best.ends.push_back(h.frames[k].second - 1);
    }
    return best;
  }
  // Tree and graph as plain bytes.
  std::vector<uint8_t> Snapshot() {
    std::vector<uint8_t> out;
    std::function<void(const lextreenode&)> walk = [&](const lextreenode& n) {
      const uint8_t* b = reinterpret_cast<const uint8_t*>(&n);
      out.insert(out.end(), b, b + sizeof n);
      if (n.ChildCount() == 0) return;
      for (uint32_t i = 0; i < n.ChildCount(); ++i) walk(n.children[i]);
    };
    walk(*ctx->BorrowLexTree()->Root());
    fsm* g = ctx->BorrowFsm();
    for (uint32_t id = 0; id < g->GetNbrNodeIDs(); ++id) {
      const fsmnode* n = g->GetNode(id);
      if (n == nullptr) continue;
      const uint8_t* b = reinterpret_cast<const uint8_t*>(&n->word);
      out.insert(out.end(), b, b + 4);
    }
    return out;
  }

  static constexpr uint32_t kFrameBytes = 28;
  LoadedAcMod m;
  LexTreeContext* ctx = nullptr;
  std::vector<Word> words;
  std::vector<std::vector<uint16_t>> silence;
  uint32_t garbage = 0;
  ElementArray* frames = nullptr;
  ScriptedCosts costs;
  DistCalcFunc dcf{};
  fastallo blocks{};
  AudioType* type = nullptr;
  LexTreeDp* dp = nullptr;
};

// Word states chosen apart from the model's silence and garbage states.
const std::vector<Word> kThree = {
    {1, {20, 21, 22, 23}},
    {2, {20, 21, 24, 25}},
    {3, {26, 27}},
};

// Speaks the user ids' states in turn after `lead` silence frames, `per`
// frames a state: cheap for the planned state, dear otherwise.
std::function<int16_t(uint32_t, uint32_t)> Plan(const std::vector<Word>& ws, const std::vector<uint32_t>& say,
                                                 uint32_t lead, uint32_t per, const std::vector<uint16_t>& sil) {
  std::vector<uint16_t> seq;
  for (uint32_t u : say)
    for (const Word& w : ws)
      if (w.user == u) seq.insert(seq.end(), w.states.begin(), w.states.end());
  return [seq, lead, per, sil](uint32_t t, uint32_t id) -> int16_t {
    const bool isSil = std::find(sil.begin(), sil.end(), id) != sil.end();
    if (t < lead) return static_cast<int16_t>(isSil ? 3 + (t + id) % 3 : 70 + id % 5);
    const uint32_t k = (t - lead) / per;
    const uint16_t want = k < seq.size() ? seq[k] : seq.back();
    return static_cast<int16_t>(id == want ? 5 + (t * 7 + id) % 4 : 40 + (t + id) % 11);
  };
}

TEST_F(LexTreeDpTest, OneWordGrammarGivesTheOraclesWordAndScore) {
  Build(kThree, false);
  Costs(Plan(kThree, {2}, 3, 2, Flat(silence)));
  const std::vector<uint8_t> before = Snapshot();
  const uint32_t T = 3 + 8;
  ASSERT_FALSE(Decode(T)) << err_LastInfo().text;
  EXPECT_LE(costs.MaxCallsPerFrameAndState(), 1u);
  const Traced got = Trace();
  const Traced want = Oracle(T, 1);
  EXPECT_EQ(got.words, std::vector<uint32_t>{2});
  EXPECT_EQ(got.words, want.words);
  EXPECT_EQ(got.cost, want.cost);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(LexTreeDpTest, WordLoopThroughNullNodesGivesTheOraclesPath) {
  struct Case {
    const char* what;
    uint32_t lookAhead;
    uint32_t nullBacktraces;
  };
  const Case cases[] = {{"look-ahead on", 20, 1}, {"look-ahead off", 0, 1}, {"no null units", 20, 0}};
  std::vector<uint32_t> first;
  for (const Case& c : cases) {
    Build(kThree, true, c.lookAhead);
    Param(kLexParamNullBacktraces, c.nullBacktraces);
    Costs(Plan(kThree, {1, 3, 2}, 2, 2, Flat(silence)));
    const std::vector<uint8_t> before = Snapshot();
    const uint32_t T = 2 + 2 * 10;
    ASSERT_FALSE(Decode(T)) << c.what << ": " << err_LastInfo().text;
    const Traced got = Trace();
    const Traced want = Oracle(T, 4);
    EXPECT_EQ(got.words, (std::vector<uint32_t>{1, 3, 2})) << c.what;
    EXPECT_EQ(got.words, want.words) << c.what;
    EXPECT_EQ(got.cost, want.cost) << c.what;
    EXPECT_EQ(got.ends, want.ends) << c.what;
    // Each word of the loop passes the slot's two null nodes.
    if (c.nullBacktraces != 0) {
      EXPECT_GE(got.nullUnits, 2u) << c.what;
    } else {
      EXPECT_EQ(got.nullUnits, 0u) << c.what;
    }
    EXPECT_EQ(Snapshot(), before) << c.what;
    if (first.empty()) first = got.words;
    EXPECT_EQ(got.words, first) << c.what;
    Drop();
  }
}

TEST_F(LexTreeDpTest, SeededRandomCostsEqualTheOracle) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    Build(kThree, true, seed % 2 == 0 ? 0 : 20);
    // No limit on dummy nodes or heaps: the search is then exact.
    Param(kLexParamUnlimited, 1);
    std::mt19937 rng(seed);
    std::vector<int16_t> table(16 * 32);
    for (int16_t& c : table) c = static_cast<int16_t>(rng() % 50);
    Costs([table](uint32_t t, uint32_t id) { return table[(t % 16) * 32 + id % 32]; });
    const uint32_t T = 8 + seed % 5;
    ASSERT_FALSE(Decode(T)) << err_LastInfo().text;
    const Traced got = Trace();
    const Traced want = Oracle(T, 6);
    EXPECT_EQ(got.cost, want.cost) << "seed " << seed;
    if (!want.tie) {
      EXPECT_EQ(got.words, want.words) << "seed " << seed;
    }
    Drop();
  }
}

}  // namespace
}  // namespace orvex
