// The two-pass SLM decoder on the toy lexicon with costs from a matrix
// (both passes): planned utterances come out best, the detailed match lags
// the prefilter and is flushed at the end, the garbage arrays cover every
// frame, frames beyond the array change nothing, out-of-range parameters
// are refused, and allocation failures leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "component/audio_type.h"
#include "platform/containers/element_array.h"
#include "platform/param/param_db.h"
#include "result/nbest_result.h"
#include "slm/decoder/slm_dp.h"
#include "support/matrix_dist_calc.h"
#include "support/slm_context_stream.h"
#include "support/slm_sections.h"

namespace orvex {
namespace {

constexpr uint32_t kStates = 10;
constexpr uint32_t kSil = 9;
// Word 3 "ba": states 6 8 then 4 5; word 2 "ab": 4 5 then 6 7 7.
const std::vector<uint32_t> kBa = {6, 8, 4, 5};
const std::vector<uint32_t> kAb = {4, 5, 6, 7, 7};
// Word 4 "bb", first pronunciation: 6 8 then 6 7 7 (its second one is
// that of "ab").
const std::vector<uint32_t> kBb = {6, 8, 6, 7, 7};

SlmCtxPlan ToyPlan() {
  SlmCtxPlan p = SmallSlmPlan();
  p.rootUnit = 3;
  p.params[0x17DF0963u] = 1500;  // prefilter beam
  p.params[0x1000109u] = 0;      // word-end penalty
  p.params[0x1000111u] = 3000;   // candidate limit
  p.params[0x1000202u] = 3000;   // detailed-match beam
  p.params[0x1000207u] = 3000;   // start-candidate margin
  p.params[0x1000208u] = 3000;
  p.params[0x1000209u] = 100;
  p.params[0x1000214u] = 100;    // LM weight
  p.params[0x1000216u] = 0;
  p.params[0x1000251u] = 0xFFFFFFFFu;
  return p;
}

// The tiny model with the toy silence word's state as its silence state.
TinyAcModBuilder ToyModel() {
  TinyAcModBuilder b;
  b.silencePhoneme = kSil;
  b.garbage1 = b.garbage2 = kSil;
  return b;
}

// The toy model whose "b" at a word end takes state 3 twice before an "a"
// (7 twice before anything else); with genericIsA the unknown unit, the
// left context of every unit but silence without left-context sets, also
// counts as an "a".
TinyAcModBuilder RightContextModel(bool genericIsA = false) {
  TinyAcModBuilder b = ToyModel();
  b.nodes[7] = TinyTreeNode::Ask(1, 0, 4, 5);
  b.nodes.push_back(TinyTreeNode::Leaf(7, 2));
  b.nodes.push_back(TinyTreeNode::Leaf(3, 2));
  if (genericIsA) {
    b.questionTable.assign(size_t{b.unknownUnit + 1u} * b.questions, 0);
    b.questionTable[1 * b.questions] = 1;
    b.questionTable[b.unknownUnit * b.questions] = 1;
  }
  return b;
}

struct DpFixture {
  explicit DpFixture(SlmCtxPlan p = ToyPlan(), const TinyAcModBuilder& model = ToyModel())
      : m(model), plan(std::move(p)) {}
  ~DpFixture() {
    if (dp != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(m.heap.Allocator(), dp));
    }
    if (frames != nullptr) ElementArray::Delete(frames);
    if (type != nullptr) type->DecRefCount();
    if (ctx != nullptr) ctx->DecRefCount();
  }
  // Releases what Make made on a (a sweep's allocator) before the sweep
  // counts what is left.
  void Drop(OOCAllocator& a) {
    if (dp != nullptr) (void)OOC_PlacementDeleteObject(a, dp);
    dp = nullptr;
    if (frames != nullptr) ElementArray::Delete(frames);
    frames = nullptr;
    if (ctx != nullptr) ctx->DecRefCount();
    ctx = nullptr;
  }
  Error Make(OOCAllocator& a) {
    const std::vector<uint8_t> bytes = SlmContextStreamBytes(m.model, plan);
    BinBlockStreamReader* r = nullptr;
    VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
    Error e = SlmContext::Create(a, a, m.model, *r, nullptr, nullptr, &ctx);
    r->DecRefCount();
    VX_TRY(e);
    dim = vx_GetU32LE(m.model->BorrowLangInfo()->raw + kLangInfoVectorDim);
    VX_TRY(ElementArray::Create(a, a, 8, dim + 1, &frames));
    func = costs.Func();
    if (withAudioType) {
      VX_TRY(AudioType::Create(a, a, &type));
      VX_TRY(type->SetTypeSamples(16000, 10));
    }
    VX_TRY(SlmDp::Create(a, a, nullptr, type, ctx, &func, frames, &dp));
    // The detailed match scores the stored frames relative to its offset.
    dm.subtractOffset = true;
    dmFunc = dm.Func();
    dp->UseDistCalcFuncs(dmFunc);
    return dp->InitNewUtterance(0);
  }
  // The plan: silence, then each word's states two frames each, silence.
  void Plan(const std::vector<std::vector<uint32_t>>& words, uint32_t lead = 5, uint32_t trail = 8) {
    std::vector<uint32_t> seq(lead, kSil);
    for (const auto& w : words)
      for (uint32_t s : w) seq.insert(seq.end(), 2, s);
    seq.insert(seq.end(), trail, kSil);
    costs.costs.assign(seq.size(), std::vector<int16_t>(kStates, 40));
    for (size_t f = 0; f < seq.size(); ++f) costs.costs[f][seq[f]] = 0;
  }
  // The detailed match's copy of the costs.
  void Sync() { dm.costs = costs.costs; }
  Error Run() {
    Sync();
    std::vector<uint8_t> frame(dim + 1, 0);
    for (uint32_t f = 0; f < costs.costs.size(); ++f) {
      frame[dim] = 1;
      VX_TRY(frames->AppendCopy(frame.data()));
      costs.StartFrame(f);
      VX_TRY(dp->Process());
    }
    return kOk;
  }
  std::vector<uint32_t> Best(NBestResult* r) {
    std::vector<uint32_t> w;
    uint32_t n = 0;
    EXPECT_FALSE(r->GetNbrHypotheses(&n));
    if (n == 0) return w;
    NBestHypothesis* h = nullptr;
    EXPECT_FALSE(r->FetchHypothesis(0, &h));
    for (uint32_t i = 0; i < h->nbrWords; ++i) w.push_back(h->words[i].id);
    EXPECT_FALSE(r->ReturnHypothesis(h));
    return w;
  }
  LoadedAcMod m;
  SlmCtxPlan plan;
  SlmContext* ctx = nullptr;
  ElementArray* frames = nullptr;
  MatrixDistCalc costs, dm;
  DistCalcFunc func{}, dmFunc{};
  SlmDp* dp = nullptr;
  AudioType* type = nullptr;
  bool withAudioType = false;
  uint32_t dim = 0;
};

TEST(SlmDp, PlannedUtterancesComeOutBest) {
  const struct {
    std::vector<std::vector<uint32_t>> plan;
    std::vector<uint32_t> words;
  } cases[] = {{{kBa}, {3}}, {{kBb}, {4}}, {{kBa, kBa}, {3, 3}}, {{kBa, kBb}, {3, 4}}, {{kBb, kBa, kBb}, {4, 3, 4}}};
  for (const auto& c : cases) {
    DpFixture fx;
    fx.Plan(c.plan);
    ASSERT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
    ASSERT_FALSE(fx.Run()) << LastText();
    IResult* r = nullptr;
    ASSERT_FALSE(fx.dp->CreateNBestResult(5, &r)) << LastText();
    NBestResult* nb = static_cast<NBestResult*>(r);
    EXPECT_EQ(fx.Best(nb), c.words);
    // Exits that last several frames take their next words' LM scores from
    // their caches.
    EXPECT_GT(fx.dp->BorrowDetailedMatch().LmCacheHits(), 0u);
    EXPECT_GT(fx.dp->BorrowDetailedMatch().LmCalls(), 0u);
    // Every held frame went through the detailed match.
    EXPECT_EQ(fx.dp->DetailedFrames(), fx.costs.costs.size());
    EXPECT_EQ(fx.dp->BorrowStartList().FramesHeld(), 0u);
    r->DecRefCount();
  }
}

// The leading silence is an active word like the others: once its silence
// falls out of the beam (40 a frame over the planned words' 0, beam cap
// 1023) it leaves the wheel; in a short utterance it stays.
TEST(SlmDp, TheLeadingSilenceLeavesOnceItsSilenceDied) {
  const struct {
    std::vector<std::vector<uint32_t>> plan;
    bool leadingStays;
  } cases[] = {{{kBa}, true}, {{kBa, kBb, kBa, kBb}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan.size());
    SlmCtxPlan plan = ToyPlan();
    plan.params[0x1000202u] = 1000;
    DpFixture fx(plan);
    fx.Plan(c.plan);
    ASSERT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
    ASSERT_FALSE(fx.Run()) << LastText();
    IResult* r = nullptr;
    ASSERT_FALSE(fx.dp->CreateNBestResult(5, &r)) << LastText();
    const DetailedMatch& dm = fx.dp->BorrowDetailedMatch();
    bool leading = false;
    for (uint32_t i = 0; i < dm.ActiveWords(); ++i) leading = leading || dm.Word(i)->phones == 0;
    EXPECT_EQ(leading, c.leadingStays);
    EXPECT_FALSE(fx.Best(static_cast<NBestResult*>(r)).empty());
    r->DecRefCount();
  }
}

// With left-context sets on, a word's first phone is the triphone after the
// previous word's last unit: "ab" after "ba" starts with state 3 ("a" after
// "a"), where the tree's first phone has state 4. Planned with state 3, the
// hypothesis scores better by the two frames' cost (40 each, shifted by 2)
// than without the option; after "bb" both agree.
TEST(SlmDp, LeftContextSetsScoreTheFirstPhoneAfterThePreviousWord) {
  const std::vector<uint32_t> kAbAfterA = {3, 5, 6, 7, 7};
  const struct {
    const char* what;
    std::vector<std::vector<uint32_t>> plan;
    std::vector<uint32_t> words;
    int32_t gain;
  } cases[] = {{"after ba", {kBa, kAbAfterA}, {3, 2}, 80 << 2}, {"after bb", {kBb, kAb}, {4, 2}, 0}};
  for (const auto& c : cases) {
    int32_t score[2] = {0, 0};
    for (uint32_t on = 0; on < 2; ++on) {
      SlmCtxPlan plan = ToyPlan();
      plan.params[VX_SLMPARAM_DM_CROSS_WORD] = on != 0 ? kDmLeftContextSets : 0;
      DpFixture fx(plan);
      fx.Plan(c.plan);
      ASSERT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
      ASSERT_FALSE(fx.Run()) << LastText();
      IResult* r = nullptr;
      ASSERT_FALSE(fx.dp->CreateNBestResult(3, &r)) << LastText();
      NBestResult* nb = static_cast<NBestResult*>(r);
      EXPECT_EQ(fx.Best(nb), c.words) << c.what << " option " << on;
      NBestHypothesis* h = nullptr;
      ASSERT_FALSE(nb->FetchHypothesis(0, &h));
      score[on] = h->score;
      EXPECT_FALSE(nb->ReturnHypothesis(h));
      r->DecRefCount();
    }
    EXPECT_EQ(score[0] - score[1], c.gain) << c.what;
  }
}

// Which first and last states the decoder takes at a word boundary: each
// case plans the same words two ways and tells which plan scores better,
// by at least one frame's cost (40, shifted by 2) per state that differs.
// Without left-context sets a word's first phone follows silence or "any
// other unit" (the unknown unit, an "a" on the model of the left cases):
// "ab" after "bb" starts with state 3 then, with 4 when the sets give it
// the "b" (and "bb" ends with 3 3 before any word there). With
// right-context sets "bb" before "a..." ends with 3 3 (7 7 before a pause
// or without the sets).
TEST(SlmDp, CrossWordVariantsScoreTheBoundaryPhones) {
  const std::vector<uint32_t> kBbBeforeA = {6, 8, 6, 3, 3};
  const std::vector<uint32_t> kAbAfterAny = {3, 5, 6, 7, 7};
  const struct {
    const char* what;
    bool genericIsA;
    uint32_t crossWord;
    std::vector<std::vector<uint32_t>> better, worse;
    uint32_t pause;  // frames of silence between the words (0: none)
    uint8_t contextFlag = 0;  // the tree's own HMMs serve the inner phones
  } cases[] = {
      {"left slot of any unit", true, 0, {kBbBeforeA, kAbAfterAny}, {kBbBeforeA, kAb}, 0},
      {"left slot of silence", true, 0, {kBb, kAb}, {kBb, kAbAfterAny}, 6},
      {"left unit with the sets", true, kDmLeftContextSets, {kBbBeforeA, kAb}, {kBbBeforeA, kAbAfterAny}, 0},
      {"right unit with the sets", false, kDmRightContextSets, {kBbBeforeA, kAb}, {kBb, kAb}, 0},
      {"right unit before a pause", false, kDmRightContextSets, {kBb, kAb}, {kBbBeforeA, kAb}, 6},
      {"no right sets", false, 0, {kBb, kAb}, {kBbBeforeA, kAb}, 0},
      {"both sets", false, kDmRightContextSets | kDmLeftContextSets, {kBbBeforeA, kAb}, {kBb, kAbAfterAny}, 0},
      // Context-dependent tree HMMs: the boundary phones still take the
      // cross-word variants.
      {"right unit, context-dependent tree", false, kDmRightContextSets, {kBbBeforeA, kAb}, {kBb, kAb}, 0, 1},
  };
  for (const auto& c : cases) {
    int32_t score[2] = {0, 0};
    for (uint32_t k = 0; k < 2; ++k) {
      SlmCtxPlan plan = ToyPlan();
      plan.params[VX_SLMPARAM_DM_CROSS_WORD] = c.crossWord;
      plan.contextFlag = c.contextFlag;
      // Without a planned pause, a pause of one frame costs more than any
      // state that does not fit.
      if (c.pause == 0) plan.params[VX_SLMPARAM_DM_SILENCE_PENALTY] = 1000;
      DpFixture fx(plan, RightContextModel(c.genericIsA));
      const auto& words = k == 0 ? c.better : c.worse;
      fx.Plan({words[0]});
      // The second word, after the pause, then the trailing silence.
      std::vector<std::vector<int16_t>> costs(fx.costs.costs.begin(), fx.costs.costs.end() - 8);
      std::vector<uint32_t> tail(c.pause, kSil);
      for (uint32_t st : words[1]) tail.insert(tail.end(), 2, st);
      tail.insert(tail.end(), 8, kSil);
      for (uint32_t st : tail) {
        costs.emplace_back(kStates, 40);
        costs.back()[st] = 0;
      }
      fx.costs.costs = costs;
      ASSERT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
      ASSERT_FALSE(fx.Run()) << LastText();
      IResult* r = nullptr;
      ASSERT_FALSE(fx.dp->CreateNBestResult(3, &r)) << LastText();
      NBestResult* nb = static_cast<NBestResult*>(r);
      const std::vector<uint32_t> best = fx.Best(nb);
      if (k == 0) {
        EXPECT_EQ(best, (std::vector<uint32_t>{4, 2})) << c.what;
      }
      NBestHypothesis* h = nullptr;
      ASSERT_FALSE(nb->FetchHypothesis(0, &h));
      score[k] = h->score;
      EXPECT_FALSE(nb->ReturnHypothesis(h));
      r->DecRefCount();
    }
    uint32_t differ = 0;
    for (uint32_t w = 0; w < 2; ++w)
      for (size_t i = 0; i < c.better[w].size(); ++i) differ += c.better[w][i] != c.worse[w][i];
    // At least one frame's cost per state that differs (the other plan may
    // find a cheaper alignment, or other words).
    EXPECT_GE(score[1] - score[0], int32_t(differ * 40) << 2) << c.what;
  }
}

// A word followed by a pause ends where the pause begins; the hypothesis
// ends with the utterance.
// The exhaustive oracle: every sequence of one to three words over "ba"
// and "bb" (first pronunciation), aligned to the frames by a plain
// Viterbi over silence, the words' states, optional pauses between words
// (with the pause penalty) and a final pause, plus the weighted trigram LM
// and the word penalty of every word.
struct Oracle {
  const std::vector<std::vector<int16_t>>& costs;
  SlmContext* ctx;
  int32_t lmWeight = 100, wordPenalty = 10, pausePenalty = 10;
  uint32_t sentenceStart = 1;
  // With left-context sets, "a" (first state 4) right after a word ending
  // in "a" (last state 5) starts with state 3.
  bool leftContext = false;
  // With right-context sets (on RightContextModel), a word ending in "b"
  // at a word end (7 twice) ends with 3 twice right before an "a".
  bool rightContext = false;

  int64_t Lm(uint32_t older, uint32_t newer, uint32_t w) const {
    const uint32_t h[2] = {older == 0 ? sentenceStart : older, newer == 0 ? sentenceStart : newer};
    LmScore sc = 0;
    EXPECT_FALSE(ctx->BorrowSlm()->GetProbWithHistory(w, h, 2, &sc));
    return (lmWeight * sc) / 100 + wordPenalty;
  }
  // Best alignment cost of a chain of segments: a silence segment loops
  // on kSil, a word segment runs its states left to right.
  int64_t Align(const std::vector<std::vector<uint32_t>>& words) const {
    if (!leftContext && !rightContext) return AlignChain(words, ~0u);
    // Each pause between words either taken or not, with the first states
    // that follow.
    int64_t best = int64_t{1} << 50;
    const uint32_t gaps = words.empty() ? 0 : static_cast<uint32_t>(words.size() - 1);
    for (uint32_t pauses = 0; pauses < (1u << gaps); ++pauses) {
      std::vector<std::vector<uint32_t>> w = words;
      for (uint32_t k = 1; k < w.size(); ++k) {
        if ((pauses & (1u << (k - 1))) != 0) continue;
        // Both neighbours as planned, before either is changed.
        const bool afterA = words[k - 1].back() == 5, beforeA = words[k].front() == 4;
        if (leftContext && afterA && beforeA) w[k].front() = 3;
        const size_t n = w[k - 1].size();
        if (rightContext && beforeA && n >= 2 && words[k - 1][n - 1] == 7 && words[k - 1][n - 2] == 7)
          w[k - 1][n - 1] = w[k - 1][n - 2] = 3;
      }
      best = std::min(best, AlignChain(w, pauses));
    }
    return best;
  }
  // The alignment with the pauses between words taken where their bit is
  // set (all bits: every pause optional).
  int64_t AlignChain(const std::vector<std::vector<uint32_t>>& words, uint32_t pauses) const {
    const bool free = pauses == ~0u;
    struct Node {
      uint32_t state;
      bool loop, optional;
      int64_t entry;  // added on entering the node
    };
    std::vector<Node> chain{{kSil, true, false, 0}};
    for (size_t k = 0; k < words.size(); ++k) {
      for (uint32_t st : words[k]) chain.push_back({st, true, false, 0});
      const bool between = k + 1 < words.size();
      if (free || !between)
        chain.push_back({kSil, true, between, pausePenalty});
      else if ((pauses & (1u << k)) != 0)
        chain.push_back({kSil, true, false, pausePenalty});
    }
    const int64_t inf = int64_t{1} << 50;
    std::vector<int64_t> cur(chain.size(), inf);
    for (size_t f = 0; f < costs.size(); ++f) {
      std::vector<int64_t> next(chain.size(), inf);
      for (size_t i = 0; i < chain.size(); ++i) {
        int64_t best = f == 0 ? (i == 0 ? 0 : inf) : cur[i];
        // From the previous node, or past an optional pause before it.
        if (f > 0 && i > 0) {
          best = std::min(best, cur[i - 1] + chain[i].entry);
          if (i > 1 && chain[i - 1].optional) best = std::min(best, cur[i - 2] + chain[i].entry);
        }
        if (best < inf) next[i] = best + costs[f][chain[i].state];
      }
      cur = next;
    }
    return cur.back();
  }
  std::vector<uint32_t> Best(const std::map<uint32_t, std::vector<uint32_t>>& lexicon) const {
    std::vector<uint32_t> best;
    int64_t bestCost = int64_t{1} << 60;
    std::vector<uint32_t> ids;
    for (const auto& kv : lexicon) ids.push_back(kv.first);
    for (size_t n = 1; n <= 3; ++n) {
      std::vector<size_t> pick(n, 0);
      for (;;) {
        std::vector<uint32_t> seq;
        std::vector<std::vector<uint32_t>> states;
        int64_t lm = 0;
        for (size_t k = 0; k < n; ++k) {
          seq.push_back(ids[pick[k]]);
          states.push_back(lexicon.at(ids[pick[k]]));
          lm += Lm(k >= 2 ? seq[k - 2] : 0, k >= 1 ? seq[k - 1] : 0, seq[k]);
        }
        const int64_t cost = Align(states) + lm;
        if (cost < bestCost) bestCost = cost, best = seq;
        size_t k = 0;
        while (k < n && ++pick[k] == ids.size()) pick[k++] = 0;
        if (k == n) break;
      }
    }
    return best;
  }
};

// The words' states in the decoder's tree, from the word-end node up.
std::vector<uint32_t> StatesOf(SlmContext* ctx, uint32_t word, uint32_t pron) {
  std::vector<uint32_t> states;
  const lextreenode* root = ctx->BorrowLexTree()->Root();
  for (const lextreenode* n = ctx->BorrowTransDict()->Slots(word)[pron]; n != root; n = n->parent) {
    const HmmEntry* e = ctx->BorrowHmmDict()->Entry(n->hmmId & 0x7FFF);
    states.insert(states.begin(), e->states, e->states + e->stateCount);
  }
  return states;
}

TEST(SlmDp, WithWideBeamsTheBestEqualsTheExhaustiveOracle) {
  // Three words of distinct pronunciations, and beams, limits and
  // penalties that prune nothing the oracle would keep.
  SlmCtxPlan plan = ToyPlan();
  plan.words = {{"<sil>", {{3}}}, {"a", {{1}}}, {"ab", {{1, 2}}}, {"ba", {{2, 1}}}, {"bb", {{2, 2}}},
                {"$NAME", {}},    {"$CITY", {}}};
  plan.params[0x1000001u] = 200;    // candidates per frame
  plan.params[0x1000101u] = 2;      // spread over two frames,
  plan.params[0x1000102u] = 8;      // 8 per frame, then extended
  plan.params[0x154D5340u] = 20000; // prefilter theories
  plan.params[0x1000107u] = 0;      // short-word penalty off
  plan.params[0x1000106u] = 0;      // clear-flag penalty off
  plan.params[0x1000110u] = 100;    // in-node beam: all of it
  plan.params[0x1000201u] = 20000;  // detailed-match theories
  plan.params[0x1000210u] = 0;      // starts per frame: all
  plan.params[0x1000211u] = 0;
  for (uint32_t run = 0; run < 80; ++run) {
    // Seeds 1 to 20, without cross-word sets, with left-context sets, with
    // right-context sets (on the model whose "b" has a right context) and
    // with both.
    const uint32_t seed = 1 + run % 20;
    const bool left = (run / 20) % 2 == 1, right = run >= 40;
    plan.params[VX_SLMPARAM_DM_CROSS_WORD] = (left ? kDmLeftContextSets : 0) | (right ? kDmRightContextSets : 0);
    std::mt19937 rng(seed);
    DpFixture fx(plan, right ? RightContextModel() : ToyModel());
    ASSERT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
    const std::map<uint32_t, std::vector<uint32_t>> lexicon = {
        {2, StatesOf(fx.ctx, 2, 0)}, {3, StatesOf(fx.ctx, 3, 0)}, {4, StatesOf(fx.ctx, 4, 0)}};
    std::vector<std::vector<uint32_t>> words;
    for (uint32_t n = 1 + rng() % 3; n > 0; --n) words.push_back(lexicon.at(2 + rng() % 3));
    fx.Plan(words);
    // Noise: the planned state is cheapest on average, not always.
    for (auto& f : fx.costs.costs)
      for (auto& c : f) c = static_cast<int16_t>(c == 0 ? rng() % 30 : 10 + rng() % 40);
    ASSERT_FALSE(fx.Run()) << LastText();
    IResult* r = nullptr;
    ASSERT_FALSE(fx.dp->CreateNBestResult(3, &r)) << LastText();
    Oracle oracle{fx.costs.costs, fx.ctx};
    oracle.leftContext = left;
    oracle.rightContext = right;
    EXPECT_EQ(fx.Best(static_cast<NBestResult*>(r)), oracle.Best(lexicon))
        << "seed " << seed << " left " << left << " right " << right;
    r->DecRefCount();
  }
}

// A hypothesis keeps every word of its path, on both sides of 256 words
// (the size the path storage held at first).
TEST(SlmDp, LongPathsKeepEveryWord) {
  for (uint32_t count : {256u, 257u}) {
    DpFixture fx;
    fx.Plan(std::vector<std::vector<uint32_t>>(count, kBa));
    ASSERT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
    ASSERT_FALSE(fx.Run()) << LastText();
    IResult* r = nullptr;
    ASSERT_FALSE(fx.dp->CreateNBestResult(1, &r)) << LastText();
    NBestResult* nb = static_cast<NBestResult*>(r);
    EXPECT_EQ(fx.Best(nb), std::vector<uint32_t>(count, 3u)) << count;
    NBestHypothesis* h = nullptr;
    ASSERT_FALSE(nb->FetchHypothesis(0, &h));
    // Word times run on to the last word.
    EXPECT_GE(h->words[h->nbrWords - 1].beginFrame, 5u + 8u * (count - 1) - 2) << count;
    EXPECT_FALSE(nb->ReturnHypothesis(h));
    r->DecRefCount();
  }
}

TEST(SlmDp, AWordBeforeAPauseEndsWhereThePauseBegins) {
  DpFixture fx;
  fx.Plan({kBa}, 5, 12);  // "ba" in frames 5 to 12, then 12 frames of silence
  ASSERT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
  ASSERT_FALSE(fx.Run()) << LastText();
  IResult* r = nullptr;
  ASSERT_FALSE(fx.dp->CreateNBestResult(1, &r)) << LastText();
  NBestResult* nb = static_cast<NBestResult*>(r);
  NBestHypothesis* h = nullptr;
  ASSERT_FALSE(nb->FetchHypothesis(0, &h));
  ASSERT_EQ(h->nbrWords, 1u);
  EXPECT_EQ(h->words[0].id, 3u);
  EXPECT_EQ(h->endFrame, 25u);
  EXPECT_GE(h->words[0].endFrame, 12u);
  EXPECT_LE(h->words[0].endFrame, 14u);
  EXPECT_FALSE(nb->ReturnHypothesis(h));
  r->DecRefCount();
}

// Hypotheses beyond parameter 0x196C1670 come from the SLM extractor and
// score as the last tree result + 1; with the parameter at 0 there is no
// tree result and they score as the best word ending in silence + 1.
TEST(SlmDp, TheSlmExtractorTakesTheHypothesesBeyondTheTreeCount) {
  struct Out {
    std::vector<uint32_t> words;
    int32_t score;
    uint32_t count;
  };
  auto run = [](uint32_t treeCount) {
    SlmCtxPlan plan = ToyPlan();
    plan.params[VX_SLMPARAM_NBEST_COUNT] = treeCount;
    DpFixture fx(plan);
    fx.Plan({kBa, kBb});
    Out o{};
    EXPECT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
    EXPECT_FALSE(fx.Run()) << LastText();
    IResult* r = nullptr;
    EXPECT_FALSE(fx.dp->CreateNBestResult(3, &r)) << LastText();
    NBestResult* nb = static_cast<NBestResult*>(r);
    o.words = fx.Best(nb);
    EXPECT_FALSE(nb->GetNbrHypotheses(&o.count));
    NBestHypothesis* h = nullptr;
    if (o.count != 0) {
      EXPECT_FALSE(nb->FetchHypothesis(0, &h));
      o.score = h->score;
      EXPECT_FALSE(nb->ReturnHypothesis(h));
    }
    r->DecRefCount();
    return o;
  };
  const Out tree = run(20), mixed = run(1), slm = run(0);
  EXPECT_EQ(tree.words, (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(mixed.words, tree.words);
  EXPECT_EQ(mixed.score, tree.score);
  EXPECT_GE(mixed.count, 1u);
  EXPECT_EQ(slm.words, tree.words);
  // One cost unit more, scaled by the model's shift of 2.
  EXPECT_EQ(slm.score, tree.score + 4);
}

TEST(SlmDp, AFrameArrayWithoutANewFrameChangesNothing) {
  DpFixture fx;
  fx.Plan({kBa});
  ASSERT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
  ASSERT_FALSE(fx.dp->Process());
  EXPECT_EQ(fx.dp->FramesProcessed(), 0u);
  EXPECT_EQ(fx.dp->BorrowStartList().FramesHeld(), 0u);
  EXPECT_EQ(fx.dp->BorrowPrefilter().FrameCounter(), -1);
}

// The predecessor group's byte size 13 x P + 11 wraps past P = 18.
TEST(SlmDp, RefusesPredecessorCountsOutsideOneToEighteen) {
  const struct {
    uint32_t p;
    bool ok;
  } cases[] = {{0, false}, {1, true}, {18, true}, {19, false}, {255, false}};
  for (const auto& c : cases) {
    SlmCtxPlan plan = ToyPlan();
    plan.params[VX_SLMPARAM_DM_PREDECESSORS] = c.p;
    DpFixture fx(plan);
    fx.Plan({kBa});
    const Error e = fx.Make(fx.m.heap.Allocator());
    EXPECT_EQ(e == kOk, c.ok) << c.p;
    if (!c.ok) {
      EXPECT_NE(LastText().find("predecessors per word start"), std::string::npos) << LastText();
    }
  }
}

// Without categories every frame would succeed without decoding.
TEST(SlmDp, RefusesAContextWithoutCategories) {
  SlmCtxPlan plan = ToyPlan();
  plan.words.resize(5);
  plan.categories = 0;
  DpFixture fx(plan);
  fx.Plan({kBa});
  EXPECT_TRUE(fx.Make(fx.m.heap.Allocator()));
  EXPECT_EQ(LastText(), "Buffer corrupted: wrong prefilter section");
  EXPECT_EQ(fx.dp, nullptr);
}

// The detailed match's beam is a 16-bit score that must stay below the
// inactive mark.
TEST(SlmDp, TheDetailedBeamCapIsClampedBelowTheInactiveMark) {
  const struct {
    uint32_t beam;
    int16_t cap;
  } cases[] = {{1500, 1503}, {28606, 28607}, {28607, 28607}, {2000000, 28607}};
  for (const auto& c : cases) {
    SlmCtxPlan plan = ToyPlan();
    plan.params[VX_SLMPARAM_DM_BEAM] = c.beam;
    DpFixture fx(plan);
    fx.Plan({kBa});
    ASSERT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
    EXPECT_EQ(fx.dp->BorrowDetailedMatch().BeamCap(), c.cap) << c.beam;
    EXPECT_LT(fx.dp->BorrowDetailedMatch().BeamCap(), kDmInactive);
  }
}

// W = offset + beam - (penalty + margin + the even-frame margin).
TEST(SlmDp, TheWordEndThresholdIsLowerOnEvenFrames) {
  DpFixture fx;
  fx.Plan({kBa});
  fx.dm.offset = 25;
  ASSERT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
  const DetailedMatch& dm = fx.dp->BorrowDetailedMatch();
  const int32_t beam = dm.CurrentBeam();
  const int32_t odd = 25 + beam - (10 + 120);
  // The clear-flag run test looks 25 frames ahead, past the frames held.
  EXPECT_EQ(dm.CalcWordEndPruningThreshold(1), odd);
  EXPECT_EQ(dm.CalcWordEndPruningThreshold(2), odd - 90);
  EXPECT_EQ(dm.CalcWordEndPruningThreshold(3), odd);
}

// With P = 2 a third, better predecessor pushes out the worst, and so does
// one that ties with the worst; a worse one is dropped.
TEST(SlmDp, APredecessorGroupKeepsThePBest) {
  const struct {
    int16_t score;
    std::vector<uint16_t> words;  // the group after the insertion
  } cases[] = {{10, {3, 1}}, {20, {3, 1}}, {30, {1, 3}}, {31, {1, 2}}};
  for (const auto& c : cases) {
    DmPredecessor list[2] = {{0, 1, 20, 0, 0}, {0, 2, 30, 0, 0}};
    const uint32_t n = DmInsertPredecessor(list, 2, 2, DmPredecessor{0, 3, c.score, 0, 0});
    ASSERT_EQ(n, 2u);
    EXPECT_EQ((std::vector<uint16_t>{list[0].word, list[1].word}), c.words) << c.score;
  }
  DmPredecessor one[2] = {{0, 1, 20, 0, 0}, {}};
  EXPECT_EQ(DmInsertPredecessor(one, 1, 2, DmPredecessor{0, 2, 25, 0, 0}), 2u);
  EXPECT_EQ(one[1].word, 2u);
}

// Once warm, frames allocate nothing but the amortised growth of the
// utterance-long records (frames, backtrace, offsets, garbage arrays).
TEST(SlmDp, FramesAllocateOnlyAmortisedGrowthOnceWarm) {
  SlmCtxPlan plan = ToyPlan();
  plan.params[0x1000104u] = 20;  // long silence
  DpFixture fx(plan);
  std::vector<std::vector<uint32_t>> words;
  for (int i = 0; i < 30; ++i) words.push_back(kBa);
  fx.Plan(words, 5, 5);
  // Long pauses between the words release the frames behind them.
  std::vector<std::vector<int16_t>> costs;
  for (uint32_t f = 0; f < fx.costs.costs.size(); ++f) {
    costs.push_back(fx.costs.costs[f]);
    if (f % 8 == 7) costs.insert(costs.end(), 24, fx.costs.costs[0]);
  }
  fx.costs.costs = costs;
  ASSERT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
  fx.Sync();
  std::vector<uint8_t> frame(fx.dim + 1, 1);
  const uint32_t total = uint32_t(fx.costs.costs.size());
  uint64_t before = 0;
  for (uint32_t f = 0; f < total; ++f) {
    if (f == total / 2) before = fx.m.heap.TotalAllocations();
    ASSERT_FALSE(fx.frames->AppendCopy(frame.data()));
    fx.costs.StartFrame(f);
    ASSERT_FALSE(fx.dp->Process()) << LastText();
  }
  const uint64_t made = fx.m.heap.TotalAllocations() - before;
  EXPECT_LT(made * 20, uint64_t{total - total / 2});
  EXPECT_LT(fx.dp->BorrowStartList().FramesHeld(), 60u);
}

// Trailing silence: the prefilter's run of frames whose best path is a
// pause after a word end, against the context's threshold (200 ms, 20
// frames); without a threshold it is never reached.
TEST(SlmDp, TrailingSilenceFollowsThePauseAfterTheLastWord) {
  for (uint32_t ms : {200u, 0u}) {
    SlmCtxPlan plan = ToyPlan();
    plan.params[VX_CTXPARAM_BACKWARD_TS] = ms;
    DpFixture fx(plan);
    fx.withAudioType = true;
    fx.Plan({kBa}, 5, 40);
    ASSERT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
    fx.Sync();
    std::vector<uint8_t> frame(fx.dim + 1, 1);
    int32_t first = -1;
    for (uint32_t f = 0; f < fx.costs.costs.size(); ++f) {
      ASSERT_FALSE(fx.frames->AppendCopy(frame.data()));
      fx.costs.StartFrame(f);
      ASSERT_FALSE(fx.dp->Process()) << LastText();
      if (first < 0 && fx.dp->IsInTrailingSilence()) first = int32_t(f);
    }
    if (ms == 0) {
      EXPECT_EQ(first, -1);
      continue;
    }
    // "ba" ends at frame 12; twenty frames of pause after it.
    EXPECT_GE(first, 12 + 20) << fx.dp->BorrowPrefilter().SilenceBestRun();
    EXPECT_LE(first, 12 + 20 + 3);
  }
}

TEST(SlmDp, TheGarbageArraysCoverEveryFrameAfterTheFlush) {
  DpFixture fx;
  fx.Plan({kBa, kBb});
  ASSERT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
  ASSERT_FALSE(fx.Run()) << LastText();
  // The detailed match lags the prefilter until the result is asked for.
  EXPECT_LT(fx.dp->DetailedFrames(), fx.costs.costs.size());
  IResult* r = nullptr;
  ASSERT_FALSE(fx.dp->CreateNBestResult(3, &r)) << LastText();
  const uint32_t n = uint32_t(fx.costs.costs.size());
  EXPECT_EQ(fx.dp->DetailedFrames(), n);
  ASSERT_GT(fx.dp->GarbageCapacity(), n);
  // Forward arrays: entry t + 1 = entry t + offset + cost, with costs >= 0
  // and offsets >= 0 here.
  for (uint32_t k = 0; k < kDpGarbageModels; ++k)
    for (uint32_t t = 0; t < n; ++t) EXPECT_LE(fx.dp->GarbageArray(k)[t], fx.dp->GarbageArray(k)[t + 1]);
  r->DecRefCount();
}

TEST(SlmDp, AllocationFailuresLeaveNothingBehind) {
  // Both extractors: every hypothesis from the tree one, or one and the
  // rest from the SLM one; and first phones made for their left neighbours
  // in the private dictionary, and last phones for their right neighbours.
  const struct {
    uint32_t treeCount, crossWord;
    std::vector<uint32_t> second;
  } cases[] = {{20, 0, kBb},
               {1, 0, kBb},
               {20, kDmLeftContextSets, {3, 5, 6, 7, 7}},
               {20, kDmLeftContextSets | kDmRightContextSets, {3, 5, 6, 7, 7}}};
  for (const auto& c : cases) {
    SlmCtxPlan plan = ToyPlan();
    plan.params[VX_SLMPARAM_NBEST_COUNT] = c.treeCount;
    plan.params[VX_SLMPARAM_DM_CROSS_WORD] = c.crossWord;
    AllocFailureSweep([&](OOCAllocator& a) -> Error {
      DpFixture fx(plan, (c.crossWord & kDmRightContextSets) != 0 ? RightContextModel() : ToyModel());
      fx.Plan({kBa, c.second});
      // The fixture's model lives on its own heap; only the decoder's
      // allocations fail here.
      Error e = fx.Make(a);
      if (!e) e = fx.Run();
      IResult* r = nullptr;
      if (!e) e = fx.dp->CreateNBestResult(3, &r);
      if (r != nullptr) r->DecRefCount();
      fx.Drop(a);
      return e;
    });
  }
}

// After a failed allocation in a frame the caller may still ask for the
// result, which decodes the frames left over: with right-context sets the
// words that were being given their last-phone variants when it failed
// are stepped safely then.
TEST(SlmDp, TheResultCanBeAskedForAfterAFailedAllocation) {
  SlmCtxPlan plan = ToyPlan();
  plan.params[VX_SLMPARAM_DM_CROSS_WORD] = kDmLeftContextSets | kDmRightContextSets;
  AllocFailureSweepLeaksOnly([&](OOCAllocator& a) -> Error {
    DpFixture fx(plan, RightContextModel());
    fx.Plan({kBa, {3, 5, 6, 7, 7}});
    Error e = fx.Make(a);
    if (!e) e = fx.Run();
    // The failure is injected once: the result is asked for after it, and
    // again after a failure while it was made.
    IResult* r = nullptr;
    if (fx.dp != nullptr && fx.dp->CreateNBestResult(3, &r)) e = fx.dp->CreateNBestResult(3, &r);
    if (!e && r == nullptr) e = err_GenerateErrorInternal();
    if (r != nullptr) r->DecRefCount();
    fx.Drop(a);
    return e;
  });
}

}  // namespace
}  // namespace orvex
