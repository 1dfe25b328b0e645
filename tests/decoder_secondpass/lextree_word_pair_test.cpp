// The lexical-tree decoder's N-best extraction and its word-pair second-pass
// context builder over a real lexical-tree context (a slot of three words
// under the grammar's null nodes, the tiny model) and scripted costs: the N
// best against the exhaustive Viterbi of each word after the start
// silence, null words' frames, and the built context's syntax, properties,
// penalties and translation map.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "component/audio_type.h"
#include "context/id_maps.h"
#include "context/tree/fsm.h"
#include "context/tree/lextree_context.h"
#include "context/tree/word_pair_context.h"
#include "context_tree/tree_context_util.h"
#include "decoder/scripted_costs.h"
#include "decoder/tree/lextree_dp.h"
#include "decoder/viterbi_oracle.h"
#include "platform/containers/element_array.h"
#include "secondpass/lextree_dp_word_pair_ctx_builder.h"
#include "secondpass/word_pair_graph.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

constexpr uint32_t kFrameBytes = 28;
constexpr int16_t kDeadPause = 30000;

struct SlotWord {
  uint32_t user;
  std::vector<uint16_t> states;  // two per tree node
};

// Word states chosen apart from the model's silence and garbage states.
const std::vector<SlotWord> kThree = {{1, {20, 21, 22, 23}}, {2, {20, 21, 24, 25}}, {3, {26, 27}}};

class LexTreeWordPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(LexTreeContext::CreateEmptyContextWithSlot(A(), A(), m.model, "g", "<w>", 0, false, false, true,
                                                            &ctx))
        << err_LastInfo().text;
    for (const SlotWord& w : kThree) {
      Terms t({{{2, w.states}}}, {}, {w.user});
      uint32_t status[3];
      ASSERT_FALSE(ctx->SlotAddTermSeq("g", "<w>", t.terms.data(), 1, status)) << err_LastInfo().text;
      ASSERT_EQ(status[0], 1u);
    }
    ASSERT_FALSE(ctx->CastToIConfig()->SetParam(kTreeParamBeamWidth, 10000));
    ASSERT_FALSE(ElementArray::Create(A(), A(), 8, kFrameBytes, &frames));
    ASSERT_FALSE(AudioType::Create(A(), A(), &type));
    ASSERT_FALSE(type->SetTypeSamples(16000, 10));
    fastallo_Init(&blocks, &A(), 1024);
    dcf = costs.Funcs();
    ASSERT_FALSE(LexTreeDp::Create(A(), A(), &blocks, type, ctx, &dcf, frames, &dp)) << err_LastInfo().text;
    garbage = dp->GarbageStateId(2) & 0x7FFF;
    for (const lextreenode* n = dp->SilenceBranch(); n->parent != nullptr; n = n->parent) {
      const HmmEntry* e = ctx->BorrowHmmDict()->Entry(static_cast<uint16_t>(n->hmmId & 0x7FFF));
      silence.insert(silence.begin(), e->states, e->states + e->stateCount);
    }
  }
  void TearDown() override {
    if (dp != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), dp));
    }
    ElementArray::Delete(frames);
    if (type != nullptr) type->DecRefCount();
    if (ctx != nullptr) ctx->DecRefCount();
    fastallo_Terminate(&blocks);
  }
  OOCAllocator& A() { return m.heap.Allocator(); }
  // Silence for `lead` frames, then the word of user id `say`, two frames
  // a state; the pause model kept out of reach.
  Error Decode(uint32_t say, uint32_t lead, uint32_t T) {
    std::vector<uint16_t> seq;
    for (const SlotWord& w : kThree)
      if (w.user == say) seq = w.states;
    const std::vector<uint16_t> sil = silence;
    const uint32_t g = garbage;
    costs.cost = [seq, lead, sil, g](uint32_t t, uint32_t id) -> int16_t {
      id &= 0x7FFF;
      if (id == g) return kDeadPause;
      const bool isSil = std::find(sil.begin(), sil.end(), id) != sil.end();
      if (t < lead) return static_cast<int16_t>(isSil ? 3 + (t + id) % 3 : 70 + id % 5);
      const uint32_t k = (t - lead) / 2;
      const uint16_t want = k < seq.size() ? seq[k] : seq.back();
      return static_cast<int16_t>(id == want ? 5 + (t * 7 + id) % 4 : 40 + (t + id) % 11);
    };
    VX_TRY(dp->InitNewUtterance(0));
    for (uint32_t t = 0; t < T; ++t) {
      uint8_t item[kFrameBytes] = {};
      item[24] = 0x80;
      VX_TRY(frames->AppendCopy(item));
      costs.StartFrame(t);
      VX_TRY(dp->Process());
    }
    return dp->EndUtterance();
  }
  // Each word after the start silence, by the exhaustive Viterbi: (cost,
  // user id), best first.
  std::vector<std::pair<int64_t, uint32_t>> Oracle(uint32_t T) {
    const CostFn cost = [this](uint32_t t, uint32_t id) { return t == 0 ? int16_t{0} : costs.cost(t - 1, id); };
    std::vector<std::pair<int64_t, uint32_t>> out;
    for (const SlotWord& w : kThree) {
      Grammar gr;
      std::vector<uint16_t> sil = silence;
      if (sil.size() == 1) sil.push_back(sil[0]);
      gr.hmms = {sil, w.states};
      const std::vector<FstArcDesc> arcs = {{0, 0, 0, 0, 0},
                                            {0, 0, 1, static_cast<int32_t>(w.user), dp->WordPenalty()}};
      Hyp h;
      if (AlignPath(gr, arcs, T + 1, cost, &h)) out.push_back({h.cost, w.user});
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  LoadedAcMod m;
  LexTreeContext* ctx = nullptr;
  std::vector<uint16_t> silence;
  uint32_t garbage = 0;
  ElementArray* frames = nullptr;
  ScriptedCosts costs;
  DistCalcFunc dcf{};
  fastallo blocks{};
  AudioType* type = nullptr;
  LexTreeDp* dp = nullptr;
};

// The N best of a one-word slot are the three words in the oracle's order
// and with its scores; every word on a null node ends where it begins and
// its follower begins there too.
TEST_F(LexTreeWordPairTest, TheNBestOfThreeWordsWithNullNodesEqualTheOracle) {
  const uint32_t T = 3 + 8;
  ASSERT_FALSE(Decode(2, 3, T)) << err_LastInfo().text;
  LexTreeDpWordPairCtxBuilder* b = nullptr;
  ASSERT_FALSE(LexTreeDpWordPairCtxBuilder::Create(A(), A(), &b));
  btnbestresultlist* list = nullptr;
  ASSERT_FALSE(b->BuildNBest(dp, 5, &list)) << err_LastInfo().text;
  const auto want = Oracle(T);
  ASSERT_EQ(want.size(), 3u);
  ASSERT_EQ(list->count, want.size());
  fsm* g = dp->BorrowFsm();
  bool sawNull = false;
  for (uint32_t r = 0; r < list->count; ++r) {
    const BtNBestRecord* rec = list->records[r];
    std::vector<uint32_t> users;
    for (uint32_t j = 0; j < rec->nbrWords; ++j) {
      const fsmnode* n = g->GetNode(rec->words[j].unit);
      ASSERT_NE(n, nullptr);
      if (g->HasUserWord(*n)) users.push_back(g->UserId(*n));
      if (n->IsNull() && j + 1 < rec->nbrWords) {
        sawNull = true;
        EXPECT_EQ(rec->words[j].endFrame, rec->words[j].startFrame) << r << " " << j;
        EXPECT_EQ(rec->words[j + 1].startFrame, rec->words[j].startFrame) << r << " " << j;
      }
    }
    EXPECT_EQ(users, std::vector<uint32_t>{want[r].second}) << r;
    // The score leaves out the word's penalty.
    EXPECT_EQ(int64_t{rec->score}, want[r].first - dp->WordPenalty()) << r;
    EXPECT_EQ(rec->value, rec->score);
  }
  EXPECT_TRUE(sawNull) << "the slot's null nodes are on every path";
  btnbestresultlist_Free(list);
  EXPECT_FALSE(OOC_PlacementDeleteObject(A(), b));
}

// The built context: the start node's pause, one of the words, the stop
// node; word ids translate to grammar nodes; output words carry the
// model's penalty.
TEST_F(LexTreeWordPairTest, TheContextAcceptsTheNBestWordsBetweenPauses) {
  const uint32_t T = 3 + 8;
  ASSERT_FALSE(Decode(2, 3, T)) << err_LastInfo().text;
  LexTreeDpWordPairCtxBuilder* b = nullptr;
  ASSERT_FALSE(LexTreeDpWordPairCtxBuilder::Create(A(), A(), &b));
  ASSERT_FALSE(b->Build(dp, 5)) << err_LastInfo().text;
  WordPairContext* wp = b->BorrowWordPairContext();
  ASSERT_NE(wp, nullptr);
  EXPECT_EQ(wp->BorrowSourceIContext(), static_cast<IContext*>(ctx));
  fsm* g = dp->BorrowFsm();
  const uint32_t W = wp->BorrowInfo()->wordCount;
  const uint32_t* syn = wp->BorrowSyntax();
  const uint16_t* props = wp->BorrowWordProp();
  const uint16_t* pens = wp->BorrowWordPenalties();
  const uint16_t penalty = static_cast<uint16_t>(m.model->BorrowLangInfo()->wordTransitionPenalty);
  std::vector<uint32_t> node(W);
  for (uint32_t w = 0; w < W; ++w) ASSERT_TRUE(wp->BorrowTranslationIdMap()->Lookup(w, &node[w]));
  // Sequences of output words from word 0 to a final word.
  std::set<std::vector<uint32_t>> language;
  std::function<void(uint32_t, std::vector<uint32_t>)> walk = [&](uint32_t w, std::vector<uint32_t> seq) {
    if ((props[w] & kWpPropOutput) != 0) seq.push_back(g->UserId(*g->GetNode(node[w])));
    if ((props[w] & kWpPropFinal) != 0) language.insert(seq);
    for (uint32_t f = syn[w]; f < syn[w + 1]; ++f) walk(syn[f], seq);
  };
  walk(0, {});
  EXPECT_EQ(language, (std::set<std::vector<uint32_t>>{{1}, {2}, {3}}));
  EXPECT_EQ(node[0], g->StartNode()->Id());
  for (uint32_t w = 0; w < W; ++w) {
    const bool output = (props[w] & kWpPropOutput) != 0;
    EXPECT_EQ(pens[w], output ? penalty : 0) << w;
    EXPECT_EQ(output, node[w] != g->StartNode()->Id() && node[w] != g->StopNode()->Id()) << w;
    EXPECT_EQ((props[w] & kWpPropAfterRoot), 0) << "the lexical-tree builder marks no root follower";
    if (syn[w] == syn[w + 1]) {
      EXPECT_EQ(node[w], g->StopNode()->Id()) << "every sequence ends in the stop node";
    }
    if (w > 0) {
      EXPECT_NE(node[w], g->StartNode()->Id()) << "the leading pause is the opening bracket only";
    }
  }
  EXPECT_FALSE(OOC_PlacementDeleteObject(A(), b));
}

TEST_F(LexTreeWordPairTest, FailedAllocationsLeakNothing) {
  ASSERT_FALSE(Decode(2, 3, 11)) << err_LastInfo().text;
  // Each build appends its start units to the store: the same N best
  // come back every time.
  EXPECT_GT(AllocFailureSweep([this](OOCAllocator& alloc) -> Error {
              LexTreeDpWordPairCtxBuilder* b = nullptr;
              VX_TRY(LexTreeDpWordPairCtxBuilder::Create(alloc, alloc, &b));
              Error e = b->Build(dp, 5);
              if (!e && b->BorrowContext() == nullptr) e = err_GenerateErrorInternal();
              EXPECT_FALSE(OOC_PlacementDeleteObject(alloc, b));
              return e;
            }),
            10u);
}

}  // namespace

}  // namespace orvex
