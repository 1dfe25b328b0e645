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
#include <set>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "acmod/dist_calc.h"
#include "recognizer/dynprog_factory.h"
#include "component/audio_type.h"
#include "context/context_params.h"
#include "context/tree/lextree_context.h"
#include "context_tree/tree_context_util.h"
#include "decoder/scripted_costs.h"
#include "decoder/viterbi_oracle.h"
#include "platform/containers/element_array.h"
#include "platform/param/config.h"
#include "support/recognizer_doubles.h"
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

// The context's pieces behind a context whose parameters a test sets freely
// (the accuracy is computed by the real one).
class ShellContext : public FakeContext {
 public:
  ShellContext() : FakeContext(VX_DPID_LEXTREE, "lextree") {}
  void* GetDpInterface() override { return inner; }
  ICtxLexTree* inner = nullptr;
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
    std::vector<std::vector<Word>> alternatives;
    for (const Word& w : ws) alternatives.push_back({w});
    BuildSequences(ws, alternatives, repeat, lookAhead);
  }
  // A slot whose alternatives are word sequences.
  void BuildSequences(const std::vector<Word>& ws, const std::vector<std::vector<Word>>& alternatives, bool repeat,
                      uint32_t lookAhead = 20) {
    words = ws;
    ASSERT_FALSE(LexTreeContext::CreateEmptyContextWithSlot(A(), A(), m.model, "g", "<w>", 0, repeat, false, true,
                                                            &ctx))
        << err_LastInfo().text;
    for (const std::vector<Word>& alt : alternatives) {
      Seq seq;
      std::vector<uint32_t> users;
      for (const Word& w : alt) {
        seq.push_back({{kTrHmmStates, w.states}});
        users.push_back(w.user);
      }
      Terms t(seq, {}, users);
      uint32_t status[3];
      ASSERT_FALSE(ctx->SlotAddTermSeq("g", "<w>", t.terms.data(), t.Count(), status)) << err_LastInfo().text;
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
  // The decoder made anew over a shell with the context's parameters and
  // the given accuracy.
  void Rewrap(uint32_t accuracy) {
    IConfig* real = ctx->CastToIConfig();
    uint32_t* ids = nullptr;
    uint32_t count = 0;
    ASSERT_FALSE(real->FetchSupportedParams(&ids, &count));
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t v = 0;
      if (!real->GetParam(ids[i], &v)) shell.config.params[ids[i]] = v;
    }
    ASSERT_FALSE(real->ReturnSupportedParams(ids));
    // The decoder's own settings are private to the context.
    for (uint32_t id : {kLexParamMaxExits, kLexParamWordPenalty, kLexParamUnlimited, kLexParamEvenPercent,
                        kLexParamOddPercent, kLexParamOddCap, kLexParamEvenCap, kLexParamMinCap,
                        kLexParamTheoriesPerHeap, kLexParamNullBacktraces, kLexParamHeapPruning,
                        kLexParamLookAheadDepth, kTreeParamBeamWidth, kDpParamTrailingSilenceMs}) {
      uint32_t v = 0;
      ASSERT_FALSE(real->GetParam(id, &v)) << std::hex << id;
      shell.config.params[id] = v;
    }
    shell.config.params[VX_CTXPARAM_ACCURACY] = accuracy;
    shell.acmod = m.model;
    shell.inner = static_cast<ICtxLexTree*>(ctx->GetDpInterface());
    ASSERT_FALSE(OOC_PlacementDeleteObject(A(), dp));
    dp = nullptr;
    ASSERT_FALSE(LexTreeDp::Create(A(), A(), &blocks, type, &shell, &dcf, frames, &dp)) << err_LastInfo().text;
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
  // Frames from `from` up to T; a flag byte per frame (default speech).
  Error Frames(uint32_t T, uint32_t from = 0, const std::vector<uint8_t>& flags = {}) {
    for (uint32_t t = from; t < T; ++t) {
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
    VX_TRY(Frames(T, 0, flags));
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
  ShellContext shell;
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

// Two-word phrases: after a first word only its second may follow, so the
// grammar look-ahead restricts re-entry.
const std::vector<Word> kPairWords = {
    {1, {20, 21, 22, 23}}, {2, {24, 25, 26, 27}}, {3, {20, 21, 28, 29}}, {4, {30, 31, 32, 33}},
    {5, {34, 35, 22, 23}}, {6, {24, 25, 36, 37}}, {7, {38, 39, 40, 41}}, {8, {30, 31, 42, 43}},
};
const std::vector<std::vector<Word>> kPairs = {{kPairWords[0], kPairWords[1]},
                                               {kPairWords[2], kPairWords[3]},
                                               {kPairWords[4], kPairWords[5]},
                                               {kPairWords[6], kPairWords[7]}};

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

// Two-word phrases, where re-entry after the first word goes through the
// grammar look-ahead: on or off, the same words, word ends and score.
TEST_F(LexTreeDpTest, LookAheadOverPhrasesKeepsThePath) {
  const std::vector<uint32_t> say[] = {{3, 4}, {7, 8}, {1, 2}};
  for (const std::vector<uint32_t>& s : say) {
    Traced off;
    for (uint32_t lookAhead : {0u, 20u}) {
      BuildSequences(kPairWords, kPairs, false, lookAhead);
      Costs(Plan(kPairWords, s, 2, 2, Flat(silence)));
      const std::vector<uint8_t> before = Snapshot();
      ASSERT_FALSE(Decode(2 + 2 * 8 + 2)) << err_LastInfo().text;
      const Traced got = Trace();
      EXPECT_EQ(got.words, s) << "look-ahead " << lookAhead;
      if (lookAhead == 0) {
        off = got;
      } else {
        EXPECT_EQ(got.cost, off.cost) << s[0];
        EXPECT_EQ(got.ends, off.ends) << s[0];
      }
      EXPECT_EQ(Snapshot(), before);
      Drop();
    }
  }
}

// A loaded context keeps each word end's depth byte as stored; the
// look-ahead walks that many nodes up from the word end. One that lies past
// the root is a data error of the frame, not a walk off the tree.
TEST_F(LexTreeDpTest, AWordEndDepthPastTheRootIsADataError) {
  BuildSequences(kPairWords, kPairs, false, 20);
  Costs(Plan(kPairWords, {3, 4}, 2, 2, Flat(silence)));
  uint32_t n = 0;
  const LexTreeWordEnd* ends = static_cast<ICtxLexTree*>(ctx->GetDpInterface())->BorrowWordEnds(&n);
  uint32_t changed = 0;
  for (uint32_t i = 1; i < n; ++i) {
    if (ends[i].info == nullptr) continue;
    ends[i].info->depth = 250;
    ++changed;
  }
  ASSERT_GT(changed, 0u);
  const std::vector<uint8_t> before = Snapshot();
  ASSERT_FALSE(dp->InitNewUtterance(0)) << err_LastInfo().text;
  const Error e = Frames(2 + 2 * 10);
  EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA)) << err_LastInfo().text;
  // The failed frame's heaps are found through the tree itself.
  EXPECT_FALSE(dp->EndUtterance());
  EXPECT_EQ(Snapshot(), before);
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

// Words sharing their first node, each with a second node of its own whose
// cost grows with the word: their word ends re-enter the shared first node
// from as many dummy nodes (histories) at once.
std::vector<Word> Fan(uint32_t n) {
  std::vector<Word> ws;
  for (uint32_t k = 0; k < n; ++k)
    ws.push_back({100 + k, {20, 21, static_cast<uint16_t>(40 + 2 * k), static_cast<uint16_t>(41 + 2 * k)}});
  return ws;
}

std::function<int16_t(uint32_t, uint32_t)> FanCosts(const std::vector<uint16_t>& sil) {
  return [sil](uint32_t t, uint32_t id) -> int16_t {
    if (std::find(sil.begin(), sil.end(), id) != sil.end()) return static_cast<int16_t>(t < 1 ? 2 : 60);
    if (id == 20 || id == 21) return 3;
    return static_cast<int16_t>(id >= 40 ? 4 + 3 * ((id - 40) / 2) : 90);
  };
}

// The histories of the theories at a node, by their grammar nodes' user ids.
std::vector<uint32_t> HeapUsers(const lextreenode* node, fsm* g) {
  std::vector<uint32_t> r;
  const LexTreeHeap* h = LexTreeDp::HeapOf(node);
  for (uint32_t i = 0; h != nullptr && i < h->count; ++i) {
    const fsmnode* n = g->GetNode(h->theories[i]->history);
    r.push_back(n != nullptr && g->HasUserWord(*n) ? g->UserId(*n) : 0);
  }
  std::sort(r.begin(), r.end());
  return r;
}

TEST_F(LexTreeDpTest, HeapCapsKeepTheBestHistories) {
  struct Case {
    uint32_t unlimited;
    size_t kept;  // at the depth-1 node
  } cases[] = {{0, 30}, {1, 37}};
  for (const Case& c : cases) {
    Build(Fan(36), true, 0);
    Param(kLexParamUnlimited, c.unlimited);
    Param(kLexParamTheoriesPerHeap, 5);
    Param(kLexParamMinCap, 100);  // every dummy node re-enters
    Costs(FanCosts(Flat(silence)));
    ASSERT_FALSE(dp->InitNewUtterance(0));
    // Frame 0: silence; 1-4: the first word; 5: the words end; 6: they
    // re-enter the shared first node.
    ASSERT_FALSE(Frames(7)) << err_LastInfo().text;
    const lextreenode* shared = nullptr;
    const lextreenode* root = ctx->BorrowLexTree()->Root();
    for (uint32_t i = 0; i < root->ChildCount(); ++i)
      if (&root->children[i] != dp->SilenceBranch()) shared = &root->children[i];
    ASSERT_NE(shared, nullptr);
    const std::vector<uint32_t> users = HeapUsers(shared, ctx->BorrowFsm());
    // The best histories are the cheapest words (lowest user ids); the
    // first word's own start (history .START, user 0) stays too.
    std::vector<uint32_t> want = {0};
    for (uint32_t k = 0; want.size() < c.kept; ++k) want.push_back(100 + k);
    EXPECT_EQ(users, want) << "unlimited " << c.unlimited;
    ASSERT_FALSE(dp->EndUtterance());
    Drop();
  }
}

// The fan one node deeper: words share their first two nodes, so that the
// histories that re-enter the first node pass on into the second (depth 2),
// whose heap holds at most 20 theories; the unlimited switch lifts that cap
// too. The largest count the second node's heap reaches over the frames.
TEST_F(LexTreeDpTest, HeapCapsAtTheSecondDepth) {
  std::vector<Word> words;
  for (uint32_t k = 0; k < 36; ++k)
    words.push_back({100 + k, {20, 21, 22, 23, static_cast<uint16_t>(40 + 2 * k), static_cast<uint16_t>(41 + 2 * k)}});
  struct Case {
    uint32_t unlimited;
    size_t kept;
  } cases[] = {{0, 20}, {1, 37}};
  for (const Case& c : cases) {
    Build(words, true, 0);
    Param(kLexParamUnlimited, c.unlimited);
    Param(kLexParamTheoriesPerHeap, 5);
    Param(kLexParamMinCap, 100);  // every dummy node re-enters
    const auto fan = FanCosts(Flat(silence));
    Costs([fan](uint32_t t, uint32_t id) -> int16_t { return id == 22 || id == 23 ? 3 : fan(t, id); });
    ASSERT_FALSE(dp->InitNewUtterance(0));
    const lextreenode* root = ctx->BorrowLexTree()->Root();
    const lextreenode* first = nullptr;
    for (uint32_t i = 0; i < root->ChildCount(); ++i)
      if (&root->children[i] != dp->SilenceBranch()) first = &root->children[i];
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->ChildCount(), 1u);
    const lextreenode* second = &first->children[0];
    size_t most = 0;
    for (uint32_t t = 0; t < 14; ++t) {
      ASSERT_FALSE(Frames(t + 1, t)) << err_LastInfo().text;
      most = std::max(most, HeapUsers(second, ctx->BorrowFsm()).size());
    }
    EXPECT_EQ(most, c.kept) << "unlimited " << c.unlimited;
    ASSERT_FALSE(dp->EndUtterance());
    Drop();
  }
}

// Words of their own first nodes, so that every frame re-enters them all.
std::vector<Word> Wide(uint32_t n) {
  std::vector<Word> ws;
  for (uint32_t k = 0; k < n; ++k) {
    const uint16_t b = static_cast<uint16_t>(40 + 6 * k);
    ws.push_back({100 + k, {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2), static_cast<uint16_t>(b + 3),
                            static_cast<uint16_t>(b + 4), static_cast<uint16_t>(b + 5)}});
  }
  return ws;
}

// The node budget is 1 + the root's children + their children, but at least
// 100: trees whose count comes to 100 and to 101 lie on both sides.
TEST_F(LexTreeDpTest, NodeBudgetIsTheTreesTopTwoLevelsButAtLeast100) {
  std::set<uint32_t> seen;
  for (uint32_t n = 40; n < 52; ++n) {
    for (const bool shared : {false, true}) {
      std::vector<Word> words = Wide(n);
      // A word sharing the first node of the first: one second-level node more.
      if (shared) words.push_back({999, {40, 41, 30, 31}});
      Build(words, true);
      const lextreenode* root = ctx->BorrowLexTree()->Root();
      uint32_t count = 1 + root->ChildCount();
      for (uint32_t i = 0; i < root->ChildCount(); ++i) count += root->children[i].ChildCount();
      EXPECT_EQ(dp->NodeBudget(), int32_t(std::max(100u, count))) << n << " " << shared;
      seen.insert(count);
      Drop();
    }
  }
  EXPECT_EQ(seen.count(100), 1u);
  EXPECT_EQ(seen.count(101), 1u);
}

TEST_F(LexTreeDpTest, HistogramPruningHoldsTheActiveTheoriesNearTheAccuracy) {
  struct Case {
    uint32_t accuracy;
    bool prunes;
  } cases[] = {{100000, false}, {150, true}, {400, true}};
  for (const Case& c : cases) {
    Build(Wide(120), true, 0);
    Param(kLexParamUnlimited, 1);
    Rewrap(c.accuracy);
    Costs([](uint32_t t, uint32_t id) { return static_cast<int16_t>(10 + (t * 3 + id * 7) % 23); });
    ASSERT_FALSE(dp->InitNewUtterance(0));
    uint32_t most = 0;
    for (uint32_t t = 0; t < 30; ++t) {
      ASSERT_FALSE(Frames(t + 1, t)) << err_LastInfo().text;
      uint32_t active = 0;
      for (void** p = dp->Wheel().read; p != dp->Wheel().write; p = wheelex_Next(&dp->Wheel(), p))
        active += static_cast<LexTreeHeap*>(*p)->count;
      // The frame in which every word first ends re-enters all words from
      // every dummy node into heaps not yet consumed: the projection then
      // stays below the maximum. The frames after it are measured.
      if (t >= 10) most = std::max(most, active);
    }
    ASSERT_FALSE(dp->EndUtterance());
    if (c.prunes) {
      EXPECT_GT(dp->Prunings(), 0u) << c.accuracy;
      // The threshold keeps about 19/20 of the accuracy at each check, and
      // checks run at least every 200 theories: a frame ends near it.
      EXPECT_LE(most, c.accuracy + 200) << c.accuracy;
      EXPECT_GE(most, c.accuracy / 2) << c.accuracy;
    } else {
      EXPECT_EQ(dp->Prunings(), 0u);
      EXPECT_GT(most, 400u);
    }
    Drop();
  }
}

TEST_F(LexTreeDpTest, SilenceFramesLimitTheActiveTheoriesWhileTheSearchSitsInTheSilence) {
  Build(kThree, true);
  Costs(Plan(kThree, {1}, 4, 2, Flat(silence)));
  ASSERT_FALSE(dp->InitNewUtterance(0));
  const int32_t capped = std::min<int32_t>(dp->NodeBudget(), 10000);
  // Frames flagged 0 while the best theory lies in the silence branch.
  ASSERT_FALSE(Frames(1, 0, {0}));
  EXPECT_EQ(dp->CurrentMaximum(), capped);
  ASSERT_FALSE(Frames(2, 1, {0, 0}));
  EXPECT_EQ(dp->CurrentMaximum(), capped);
  // A speech frame returns to the accuracy and the full beam.
  ASSERT_FALSE(Frames(3, 2, {0, 0, 0x80}));
  EXPECT_GT(dp->CurrentMaximum(), capped);
  EXPECT_EQ(dp->Threshold(), dp->BeamRange());
  // Inside the word a frame flagged 0 changes nothing.
  ASSERT_FALSE(Frames(7, 3));
  ASSERT_NE(dp->BestNode(), dp->SilenceBranch());
  const int32_t full = dp->CurrentMaximum();
  ASSERT_FALSE(Frames(8, 7, {0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(dp->CurrentMaximum(), full);
  ASSERT_FALSE(dp->EndUtterance());
}

TEST_F(LexTreeDpTest, ManyNullNodesBetweenTwoWordsAllGetUnits) {
  Build(kThree, false);
  // A chain of 20 null nodes between .START and the grammar: more than a
  // first search's id array holds.
  fsm* g = ctx->BorrowFsm();
  fsmnode* start = g->StartNode();
  std::vector<uint32_t> chain;
  uint32_t* next = start->followers;
  start->followers = nullptr;
  fsmnode* prev = start;
  for (uint32_t k = 0; k < 20; ++k) {
    fsmnode* z = nullptr;
    ASSERT_FALSE(g->CreateNode(0, kFsmNoUserId, &z));
    z->word |= kFsmNull;
    ASSERT_FALSE(g->FollowerListAddNullNode(z, &prev->followers));
    chain.push_back(z->Id());
    prev = z;
  }
  prev->followers = next;
  Costs(Plan(kThree, {3}, 3, 2, Flat(silence)));
  const uint32_t T = 3 + 4;
  ASSERT_FALSE(Decode(T)) << err_LastInfo().text;
  // What a builder does for the dummy nodes that end the utterance.
  for (uint32_t i = 0; i < dp->BorrowDummyNodes()->Count(); ++i)
    ASSERT_FALSE(dp->CreateBackTraceForNullNodes(dp->BorrowDummyNodes()->Node(i), kPrunedCost));
  const Traced got = Trace();
  EXPECT_EQ(got.words, std::vector<uint32_t>{3});
  // The chain and the grammar's own null nodes between .START and the
  // slot, each once (silent ones get none).
  uint32_t want = static_cast<uint32_t>(chain.size());
  for (uint32_t id = 0; id < g->GetNbrNodeIDs(); ++id) {
    const fsmnode* n = g->GetNode(id);
    if (n != nullptr && n->IsNull() && n->IsActive() && (n->word & kFsmSilent) == 0 && n->followers != nullptr &&
        std::find(chain.begin(), chain.end(), id) == chain.end())
      ++want;
  }
  EXPECT_EQ(got.nullUnits, want);
  EXPECT_GT(got.nullUnits, 16u);
  // Nearest to the history first: walking back, the chain comes last.
  std::vector<uint32_t> back;
  backtracemanager* bt = dp->BorrowBacktrace();
  const DummyNode* d = nullptr;
  for (uint32_t i = 0; i < dp->BorrowDummyNodes()->Count(); ++i)
    if ((dp->BorrowDummyNodes()->Node(i)->node->word & kFsmFinal) != 0) d = dp->BorrowDummyNodes()->Node(i);
  ASSERT_NE(d, nullptr);
  for (uint32_t id = d->level2[0].payload; id != 0;) {
    void* u = nullptr;
    ASSERT_FALSE(backtracemanager_GetBacktraceUnit(bt, id, &u));
    const fsmnode* n = g->GetNode(LexTreeBtRead(u).node);
    if (n->IsNull()) back.push_back(n->Id());
    ASSERT_FALSE(backtracemanager_GetPreviousBacktrace(bt, id, &id));
  }
  ASSERT_GE(back.size(), chain.size());
  const std::vector<uint32_t> tail(back.end() - static_cast<ptrdiff_t>(chain.size()), back.end());
  EXPECT_EQ(tail, std::vector<uint32_t>(chain.rbegin(), chain.rend()));
}

TEST_F(LexTreeDpTest, SteadyFramesAllocateOnlyForTheBacktraceStore) {
  Build(kThree, true);
  std::mt19937 rng(7);
  std::vector<int16_t> table(16 * 32);
  for (int16_t& c : table) c = static_cast<int16_t>(rng() % 50);
  Costs([table](uint32_t t, uint32_t id) { return table[(t % 16) * 32 + id % 32]; });
  ASSERT_FALSE(dp->InitNewUtterance(0));
  ASSERT_FALSE(Frames(100));
  const uint64_t before = m.heap.TotalAllocations();
  const uint32_t units = backtracemanager_GetNextBacktraceID(dp->BorrowBacktrace());
  for (uint32_t t = 100; t < 300; ++t) ASSERT_FALSE(Frames(t + 1, t));
  const uint32_t made = backtracemanager_GetNextBacktraceID(dp->BorrowBacktrace()) - units;
  // One pool block per 2048 units, and the garbage arrays' steps of 151.
  EXPECT_LE(m.heap.TotalAllocations() - before, made / 2048 + 2 + 200 / 151 * 4 + 4);
  ASSERT_FALSE(dp->EndUtterance());
}

TEST_F(LexTreeDpTest, AllocationFailuresLeaveNothingBehind) {
  Build(kThree, true);
  Costs(Plan(kThree, {1, 3}, 2, 1, Flat(silence)));
  for (uint32_t t = 0; t < 10; ++t) {
    uint8_t item[kFrameBytes] = {};
    item[24] = 0x80;
    ASSERT_FALSE(frames->AppendCopy(item));
  }
  const uint64_t points = AllocFailureSweep([&](OOCAllocator& a) -> Error {
    fastallo small{};
    fastallo_Init(&small, &a, 1024);
    LexTreeDp* d = nullptr;
    Error e = LexTreeDp::Create(a, a, &small, type, ctx, &dcf, frames, &d);
    if (e == kOk) e = d->InitNewUtterance(0);
    for (uint32_t t = 0; e == kOk && t < 10; ++t) {
      costs.StartFrame(t);
      e = d->Process();
    }
    if (d != nullptr) {
      const Error end = d->EndUtterance();
      if (e == kOk) e = end;
      (void)OOC_PlacementDeleteObject(a, d);
    }
    fastallo_Terminate(&small);
    return e;
  });
  EXPECT_GT(points, 5u);
}

TEST_F(LexTreeDpTest, TrailingSilenceCountsPauseFramesAfterAWord) {
  Build(kThree, true);
  Param(kDpParamTrailingSilenceMs, 100);
  const std::vector<uint16_t> sil = Flat(silence);
  const uint32_t g = garbage;
  // Silence, the word "3" (states 26, 27), a pause, then the word "1".
  costs.cost = [sil, g](uint32_t t, uint32_t id) -> int16_t {
    id &= 0x7FFF;
    if (t < 2) return std::find(sil.begin(), sil.end(), id) != sil.end() ? 5 : 80;
    if (t < 4) return id == 24 + t ? 5 : 80;
    if (t < 18) return id == g ? 5 : 80;
    return id == 20 || id == 21 ? 5 : 80;
  };
  ASSERT_FALSE(dp->InitNewUtterance(0));
  ASSERT_GT(dp->TrailingSilenceThreshold(), 0u);
  ASSERT_LT(dp->TrailingSilenceThreshold(), 14u);
  ASSERT_FALSE(Frames(4));
  EXPECT_EQ(dp->TrailingSilenceFrames(), 0u);
  EXPECT_FALSE(dp->IsInTrailingSilence());
  for (uint32_t t = 4; t < 18; ++t) {
    ASSERT_FALSE(Frames(t + 1, t));
    EXPECT_EQ(dp->TrailingSilenceFrames(), t - 3) << t;
    EXPECT_EQ(dp->IsInTrailingSilence(), t - 3 >= dp->TrailingSilenceThreshold()) << t;
  }
  // The first frame whose best lies inside a word again.
  ASSERT_FALSE(Frames(19, 18));
  EXPECT_EQ(dp->TrailingSilenceFrames(), 0u);
  EXPECT_FALSE(dp->IsInTrailingSilence());
  ASSERT_FALSE(dp->EndUtterance());
}

// Real pieces: the tiny model's own scoring (its distance calculator over
// frames made from its means plus seeded noise) and the decoder the factory
// makes for the context: the planned words come out.
TEST_F(LexTreeDpTest, RealScoringFindsThePlannedWords) {
  // Words over the model's tied states (ids from 2, mean index id - 2).
  const std::vector<Word> ws = {{1, {3, 4}}, {2, {5, 6, 7}}, {3, {8, 9, 10, 11}}};
  Build(ws, true);
  // A word costs more than the scorer's first frames could save.
  Param(VX_CTXPARAM_WORD_PENALTY, 300);
  ASSERT_FALSE(OOC_PlacementDeleteObject(A(), dp));
  dp = nullptr;
  OOCAllocator& a = A();
  DistCalc* calc = nullptr;
  DistCalcFunc real{};
  ASSERT_FALSE(CreateRealDistCalc(a, m.model, &calc, &real));
  DynProgFactory* factory = nullptr;
  ASSERT_FALSE(DynProgFactory::Create(a, a, &factory));
  IDynProg* made = nullptr;
  ASSERT_FALSE(factory->CreateDynProg(&blocks, ctx, type, &real, frames, &made)) << err_LastInfo().text;
  dp = static_cast<LexTreeDp*>(made->CastToObject());
  // Silence, "3" then "2", silence: frames per state.
  const std::vector<std::pair<uint16_t, uint32_t>> spoken = {{2, 8}, {8, 3}, {9, 3}, {10, 3}, {11, 3},
                                                             {5, 3}, {6, 3}, {7, 3}, {2, 6}};
  std::mt19937 rng(5);
  ASSERT_FALSE(dp->InitNewUtterance(0));
  int16_t* cache = real.GetpCachedDistances(real.distObject);
  uint32_t t = 0;
  for (const auto& s : spoken) {
    for (uint32_t f = 0; f < s.second; ++f, ++t) {
      uint8_t item[kFrameBytes] = {};
      for (uint32_t d = 0; d < 24; ++d)
        item[d] = static_cast<uint8_t>(TinyAcModBuilder::Mean(s.first - 2u, 0, d) + static_cast<int>(rng() % 7) - 3);
      item[24] = s.first == 2 ? 0 : 0x80;
      ASSERT_FALSE(frames->AppendCopy(item));
      uint32_t ready = 0;
      ASSERT_FALSE(real.InitCalculateDistances(real.distObject, cache, item, 1, 0, t, 0, &ready));
      ASSERT_FALSE(dp->Process()) << err_LastInfo().text;
      ASSERT_FALSE(real.UnInitCalculateDistances(real.distObject));
    }
  }
  ASSERT_FALSE(dp->EndUtterance());
  const Traced got = Trace();
  EXPECT_EQ(got.words, (std::vector<uint32_t>{3, 2}));
  ASSERT_EQ(got.ends.size(), 1u);
  // "3" ends with its last state's frames (8 + 12 frames in).
  EXPECT_NEAR(static_cast<double>(got.ends[0]), 19.0, 1.0);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, dp));
  dp = nullptr;
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, factory));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, calc));
}

}  // namespace
}  // namespace orvex
