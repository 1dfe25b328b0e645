// The word-pair second-pass context builder of tree contexts over a real
// tree decode of a hand-built tree: the built context's syntax,
// properties, penalties, translation map and state dictionary, read back
// as the word sequences it accepts and checked against the first pass's
// N best; cross-word contexts from a model whose conversion writes its
// context units into the states.
#include <gtest/gtest.h>

#include <set>

#include "context/id_maps.h"
#include "context/tree/word_pair_context.h"
#include "decoder/wordpair/word_pair_dp.h"
#include "decoder_tree/tree_fixture.h"
#include "secondpass/tree_dp_word_pair_ctx_builder.h"
#include "secondpass/word_pair_graph.h"

namespace orvex {

namespace {

constexpr uint16_t kUnknown = 99;
constexpr uint16_t kPenalty = 300;
constexpr uint16_t kLeftMark = 0x1000, kRightMark = 0x2000;

// Converts units u1..un between left and right to L, u1..un, R.
class ContextAcMod : public StubAcMod {
 public:
  ContextAcMod() {
    tree.unknownUnit = kUnknown;
    lang.wordTransitionPenalty = static_cast<int16_t>(kPenalty);
  }
  Error FillOutStateTransContext(const uint16_t* begin, const uint16_t* end, uint16_t left, uint16_t right, uint8_t flags,
                                 uint16_t capacity, uint16_t* out, uint16_t* count, uint16_t*) override {
    EXPECT_EQ(flags, 3);
    const uint32_t n = static_cast<uint32_t>(end - begin);
    *count = static_cast<uint16_t>(n + 2);
    if (out == nullptr) return kOk;
    if (*count > capacity) return err_GenerateErrorInternal();
    out[0] = static_cast<uint16_t>(kLeftMark | left);
    for (uint32_t i = 0; i < n; ++i) out[1 + i] = begin[i];
    out[n + 1] = static_cast<uint16_t>(kRightMark | right);
    return kOk;
  }
};

// A 16-bit-form lexicon: per word its pronunciations, each a kind (1
// units, 2 states) and its labels.
struct LexPron {
  uint16_t kind;
  std::vector<uint16_t> labels;
};

struct Lexicon {
  explicit Lexicon(const std::vector<std::vector<LexPron>>& words) : prons(words) {
    const uint32_t W = static_cast<uint32_t>(words.size());
    uint32_t p = 0;
    for (uint32_t w = 0; w <= W; ++w) {
      bow.push_back(W + 1 + p);
      if (w < W) p += static_cast<uint32_t>(words[w].size());
    }
    for (const auto& w : words)
      for (const LexPron& pr : w) {
        bow.push_back(static_cast<uint32_t>(lex.size()));
        lex.push_back(pr.kind);
        lex.insert(lex.end(), pr.labels.begin(), pr.labels.end());
        info.lexUnitCount += static_cast<uint32_t>(pr.labels.size());
      }
    bow.push_back(static_cast<uint32_t>(lex.size()));
    info.wordCount = W;
    info.pronCount = p;
    info.startWordId = 0;
    info.stopWordId = 0;
    info.byteUnits = 0;
  }
  std::vector<std::vector<LexPron>> prons;
  std::vector<uint32_t> bow;
  std::vector<uint16_t> lex;
  TreeCtxInfo info{};
};

// The built context read back.
struct WpWord {
  uint32_t id;  // translation id
  uint16_t prop, penalty;
  std::vector<uint16_t> states;  // last-state bit cleared
  std::vector<uint32_t> followers;
};

std::vector<WpWord> ReadBack(WordPairContext* wp) {
  std::vector<WpWord> out;
  const uint32_t W = wp->BorrowInfo()->wordCount;
  const uint32_t* syn = wp->BorrowSyntax();
  const uint32_t* bow = wp->BorrowBeginOfWords();
  const uint16_t* dict = static_cast<const uint16_t*>(wp->BorrowStateDict());
  const ModifiableID2IDMap* map = wp->BorrowTranslationIdMap();
  for (uint32_t w = 0; w < W; ++w) {
    WpWord x{};
    uint32_t id = 0;
    EXPECT_TRUE(map->Lookup(w, &id));
    x.id = id;
    x.prop = wp->BorrowWordProp()[w];
    x.penalty = wp->BorrowWordPenalties()[w];
    uint32_t at = bow[bow[w]];
    while ((dict[at] & kWpLastState) == 0) x.states.push_back(dict[at++]);
    x.states.push_back(static_cast<uint16_t>(dict[at++] & ~kWpLastState));
    EXPECT_EQ(dict[at] | (uint32_t{dict[at + 1]} << 16), w) << "the word index follows its states";
    for (uint32_t f = syn[w]; f < syn[w + 1]; ++f) x.followers.push_back(syn[f]);
    out.push_back(x);
  }
  return out;
}

// Every output-word sequence from a word the root leads to, to a final
// word (the grammar is loop-free).
void Walk(const std::vector<WpWord>& g, uint32_t w, std::vector<uint32_t> seq, std::set<std::vector<uint32_t>>* out) {
  if ((g[w].prop & kWpPropOutput) != 0) seq.push_back(g[w].id);
  if ((g[w].prop & kWpPropFinal) != 0) out->insert(seq);
  for (uint32_t f : g[w].followers) Walk(g, f, seq, out);
}

std::set<std::vector<uint32_t>> Language(const std::vector<WpWord>& g) {
  std::set<std::vector<uint32_t>> out;
  for (uint32_t w = 0; w < g.size(); ++w)
    if ((g[w].prop & kWpPropAfterRoot) != 0) Walk(g, w, {}, &out);
  return out;
}

// HMM 0 silence (states 1-3), HMMs 1-3 of three states each.
const std::vector<std::vector<uint16_t>> kHmms = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};

class TreeWordPairTest : public TreeDecodingTest {
 protected:
  // Word 0 is the pause (start and end word) in HMM states; words 1-9
  // one unit each; word 3 also has an HMM-state pronunciation.
  TreeWordPairTest()
      : lexicon({{{2, {1, 2, 3}}},
                 {{1, {11}}},
                 {{1, {21, 22}}},
                 {{1, {31}}, {2, {40, 41}}},
                 {{1, {41}}},
                 {{1, {51}}},
                 {{1, {61}}},
                 {{1, {71}}},
                 {{1, {81}}}}) {}
  void Use(const std::vector<TreePath>& paths) {
    ctx.acmod = &acmod;
    ctx.bow = lexicon.bow.data();
    ctx.info = &lexicon.info;
    ctx.lex = lexicon.lex.data();
    Build(kHmms, paths);
  }
  // Decodes T frames and builds with N; the built context read back.
  std::vector<WpWord> BuildWith(uint32_t T, uint32_t n, bool* built) {
    EXPECT_FALSE(Decode(T)) << err_LastInfo().text;
    TreeDpWordPairCtxBuilder* b = nullptr;
    EXPECT_FALSE(TreeDpWordPairCtxBuilder::Create(A(), A(), &b));
    EXPECT_FALSE(b->Build(dp, n)) << err_LastInfo().text;
    std::vector<WpWord> g;
    *built = b->BorrowContext() != nullptr;
    if (*built) {
      WordPairContext* wp = b->BorrowWordPairContext();
      EXPECT_EQ(wp->BorrowSourceIContext(), static_cast<IContext*>(&ctx));
      EXPECT_EQ(wp->BorrowInfo()->startWordId, 0u);
      EXPECT_EQ(wp->BorrowInfo()->stopWordId, 1u);
      g = ReadBack(wp);
    }
    EXPECT_FALSE(OOC_PlacementDeleteObject(A(), b));
    EXPECT_FALSE(dp->CleanUp());
    return g;
  }

  ContextAcMod acmod;
  Lexicon lexicon;
};

// One word spoken: pause, the word, pause, exactly; the unit word carries
// the pause's unknown unit on both sides; the pauses' states are copies.
TEST_F(TreeWordPairTest, AOneWordLeafGivesPauseWordPause) {
  Use({{{1}, {5}}});
  costs.cost = [](uint32_t t, uint32_t id) { return static_cast<int16_t>(t > 2 && t < 7 && id > 3 ? 2 : 20); };
  bool built = false;
  const std::vector<WpWord> g = BuildWith(10, 5, &built);
  ASSERT_TRUE(built);
  ASSERT_EQ(g.size(), 3u);
  const std::vector<uint16_t> pause = {0x8001, 0x8002, 0x8003};
  EXPECT_EQ(g[0].id, 0u);
  EXPECT_EQ(g[0].prop, kWpPropAfterRoot);
  EXPECT_EQ(g[0].penalty, 0u);
  EXPECT_EQ(g[0].states, pause);
  EXPECT_EQ(g[0].followers, std::vector<uint32_t>{1});
  EXPECT_EQ(g[1].id, 5u);
  EXPECT_EQ(g[1].prop, kWpPropOutput);
  EXPECT_EQ(g[1].penalty, kPenalty);
  EXPECT_EQ(g[1].states, (std::vector<uint16_t>{kLeftMark | kUnknown, 51, kRightMark | kUnknown}));
  EXPECT_EQ(g[1].followers, std::vector<uint32_t>{2});
  EXPECT_EQ(g[2].id, 0u);
  EXPECT_EQ(g[2].prop, kWpPropFinal);
  EXPECT_EQ(g[2].states, pause);
  EXPECT_TRUE(g[2].followers.empty());
}

// A chain whose middle word has a unit and a state pronunciation: both
// readings are accepted; every word's left context is its predecessor's
// last unit and its right context its first follower's first unit; only
// output words carry the penalty.
TEST_F(TreeWordPairTest, TwoPronunciationsGiveParallelWordsWithTheirNeighboursContexts) {
  Use({{{3, 1, 2}, {2, 3, 4}}});
  costs.cost = [](uint32_t t, uint32_t id) -> int16_t {
    const bool speech = t >= 4 && t <= 13;
    if (id <= 3) return static_cast<int16_t>(speech ? 60 : 4);
    const uint32_t hmm = (id - 1) / 3;
    const uint32_t wanted = t < 7 ? 3 : (t < 10 ? 1 : 2);
    return static_cast<int16_t>(speech && hmm == wanted ? 6 : 40);
  };
  bool built = false;
  const std::vector<WpWord> g = BuildWith(20, 1, &built);
  ASSERT_TRUE(built);
  EXPECT_EQ(Language(g), (std::set<std::vector<uint32_t>>{{2, 3, 4}}));
  std::set<std::vector<uint16_t>> readings;
  auto firstUnit = [](const WpWord& x) {
    return (x.states[0] & 0x8000) != 0 ? kUnknown : x.states[1];
  };
  auto lastUnit = [](const WpWord& x) {
    return (x.states[0] & 0x8000) != 0 ? kUnknown : x.states[x.states.size() - 2];
  };
  for (const WpWord& x : g) {
    EXPECT_EQ(x.penalty, (x.prop & kWpPropOutput) != 0 ? kPenalty : 0) << x.id;
    if (x.id == 3) readings.insert(x.states);
    if ((x.states[0] & 0x8000) != 0) continue;  // copied states carry no contexts
    if (!x.followers.empty()) {
      EXPECT_EQ(x.states.back(), kRightMark | firstUnit(g[x.followers[0]])) << x.id;
    }
    for (uint32_t f : x.followers) {
      if ((g[f].states[0] & 0x8000) == 0) {
        EXPECT_EQ(g[f].states[0], kLeftMark | lastUnit(x)) << x.id << " -> " << g[f].id;
      }
    }
  }
  // Word 3 in both readings (with several neighbour copies of the first).
  std::set<uint16_t> firstStates;
  for (const auto& r : readings) firstStates.insert(r.size() == 2 ? r[0] : r[1]);
  EXPECT_EQ(firstStates, (std::set<uint16_t>{31, 0x8000 | 40}));
}

// Several leaves: the grammar accepts exactly the first pass's N best.
TEST_F(TreeWordPairTest, TheGrammarAcceptsTheNBestSequences) {
  Use({{{1}, {5}}, {{1, 2}, {6}}, {{2, 3}, {7}}, {{2}, {8}}});
  costs.cost = [](uint32_t t, uint32_t id) { return static_cast<int16_t>((t * 7 + id * 3) % 11); };
  bool built = false;
  const std::vector<WpWord> g = BuildWith(12, 10, &built);
  ASSERT_TRUE(built);
  EXPECT_EQ(Language(g), (std::set<std::vector<uint32_t>>{{5}, {6}, {7}, {8}}));
}

TEST_F(TreeWordPairTest, NoCompleteLeafBuildsNoContext) {
  Use({{{3, 1, 2}, {2, 3, 4}}});
  bool built = true;
  BuildWith(4, 10, &built);  // too few frames for the chain
  EXPECT_FALSE(built);
}

TEST_F(TreeWordPairTest, FailedAllocationsLeakNothing) {
  Use({{{1}, {5}}, {{3, 1, 2}, {2, 3, 4}}});
  costs.cost = [](uint32_t t, uint32_t id) { return static_cast<int16_t>((t * 7 + id * 3) % 11); };
  ASSERT_FALSE(Decode(20));
  EXPECT_GT(AllocFailureSweep([this](OOCAllocator& alloc) -> Error {
              TreeDpWordPairCtxBuilder* b = nullptr;
              VX_TRY(TreeDpWordPairCtxBuilder::Create(alloc, alloc, &b));
              Error e = b->Build(dp, 10);
              EXPECT_TRUE(e || b->BorrowContext() != nullptr);
              EXPECT_FALSE(OOC_PlacementDeleteObject(alloc, b));
              return e;
            }),
            0u);
  ASSERT_FALSE(dp->CleanUp());
}

}  // namespace

}  // namespace orvex
