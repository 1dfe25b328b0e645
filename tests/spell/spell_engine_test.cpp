/*
 * Tests a spelling engine that searches an active tree of names for those closest to a run of
 * spelled letters, each letter being a set of costed alternatives. Oracle scores one name at a
 * time with a full table, and the random test holds the engine's ranking against it; the other
 * tests use small trees with fixed expectations. A test usually makes a tree, makes an engine,
 * activates the tree, adds letters and fetches. Parameters and penalties have to be set before
 * activation, because the engine refuses them while a tree is active.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "result/spelled_letters_result.h"
#include "spell/engine/spell_engine.h"
#include "spell_kit.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

// A spelled letter: (UTF-8 letter, cost) alternatives.
using Letter = std::vector<std::pair<std::string, uint32_t>>;

// Letters of a UTF-8 text, one string each.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    // Continuation bytes look like 10xxxxxx and stay with their lead byte. The bytes 42 C3 84
    // therefore give two strings, of one and two bytes.
    size_t n = 1;
    while (i + n < s.size() && (static_cast<uint8_t>(s[i + n]) & 0xC0) == 0x80) ++n;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// The brute-force reference: the same weighted edit distance per name, with
// the same band table, penalties and cost cap, over the whole input at once.
struct Oracle {
  // offset is the last depth whose band still starts at column 0. The tests use 4 for search size
  // 0 and 1 for a nonzero one.
  uint32_t defIns = 2750, defDel = 750, offset = 1;
  std::map<std::string, uint32_t> insMap, delMap;
  uint32_t Band(uint32_t i) const {
    // The subtraction is signed because i can be smaller than offset, and an unsigned difference
    // would wrap. Past offset the bound rises by three for every four depths: with offset 1, depth
    // 4 gives k = 3 and 3 - 1 = 2, and depth 6 gives k = 5 and 5 - 1 = 4.
    const int32_t k = static_cast<int32_t>(i) - static_cast<int32_t>(offset);
    return k < 0 ? 0 : static_cast<uint32_t>(k - (k + 1) / 4);
  }
  // Row i stands for the first i letters of the name and column j for the first j input letters,
  // so the bottom right cell is the whole cost. When the last row's band starts beyond N, that
  // cell stays at inf and the name sorts behind those the input can reach.
  uint64_t Score(const std::string& name, const std::vector<Letter>& input) const {
    const std::vector<std::string> n = Split(name);
    const size_t N = input.size();
    // Large enough to lose against real totals, yet with room in 64 bits to add penalties on top
    // without overflow.
    const uint64_t inf = 1ull << 40;
    std::vector<uint32_t> ins(N);
    for (size_t j = 0; j < N; ++j) {
      ins[j] = defIns;
      // Skipping an input letter is priced by its cheapest alternative, and on equal costs the
      // earlier one decides because the comparison is strict. With B at 300, A at 20 and A mapped
      // to 1000, the skip costs 1000 instead of 2750.
      size_t best = 0;
      for (size_t a = 1; a < input[j].size(); ++a)
        if (input[j][a].second < input[j][best].second) best = a;
      if (!input[j].empty() && insMap.count(input[j][best].first)) ins[j] = insMap.at(input[j][best].first);
    }
    auto cost = [&](const std::string& c, size_t j) {
      // A letter that is not among the alternatives costs 3000, and so does one listed at 3000 or
      // more. If a letter is listed twice, the last listing below 3000 counts, not the cheapest: A
      // at 300 followed by A at 700 gives 700.
      uint32_t v = 3000;
      for (const auto& alt : input[j])
        if (alt.first == c && alt.second < 3000) v = alt.second;
      return v;
    };
    std::vector<std::vector<uint64_t>> D(n.size() + 1, std::vector<uint64_t>(N + 1, inf));
    D[0][0] = 0;
    for (size_t j = 1; j <= N; ++j) D[0][j] = D[0][j - 1] + ins[j - 1];
    for (size_t i = 1; i <= n.size(); ++i) {
      const uint32_t del = delMap.count(n[i - 1]) ? delMap.at(n[i - 1]) : defDel;
      // Cells left of the band keep inf, so no cheap path can enter through them. With no input
      // and offset 1, rows 1 and 2 start at column 0, but row 3 starts at Band(2) = 1, beyond N =
      // 0, so a three-letter name is out of reach.
      for (size_t j = Band(static_cast<uint32_t>(i - 1)); j <= N; ++j) {
        uint64_t v = D[i - 1][j] + del;
        // In column 0 there is no input letter to skip or match, so deleting the name's letter is
        // the one way in.
        if (j > 0) v = std::min({v, D[i][j - 1] + ins[j - 1], D[i - 1][j - 1] + cost(n[i - 1], j - 1)});
        D[i][j] = v;
      }
    }
    return D[n.size()][N];
  }
};

// Owns the heap, the trees and one current engine. A test that destroys the engine itself must set
// m_engine to null, or TearDown destroys it a second time. Trees collect in m_trees and live until
// TearDown, even when a loop makes many.
class SpellEngineTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The engine goes before the trees because an active engine still holds its tree connected and
    // referenced. The leak check comes last, once both are gone.
    if (m_engine) (void)OOC_PlacementDeleteObject(A(), m_engine);
    for (SpellTree* t : m_trees) (void)OOC_PlacementDeleteObject(A(), t);
    EXPECT_EQ(m_heap.LiveBlocks(), 0u);
  }
  OOCAllocator& A() { return m_heap.Allocator(); }
  SpellTree* Tree(const std::vector<std::string>& names) {
    SpellTree* t = nullptr;
    EXPECT_FALSE(SpellTree::CreateEmpty(A(), A(), 10, 32, &t));
    std::vector<NameId> v;
    // The low half of the id is the name's place in the list, so a result's idLow tells which
    // entry it came from.
    for (size_t i = 0; i < names.size(); ++i) v.push_back({names[i], 0, static_cast<uint32_t>(i)});
    EXPECT_FALSE(AddAll(*t, v, true));
    m_trees.push_back(t);
    return t;
  }
  // Overwrites m_engine without destroying what it held, so a previous engine must already be
  // gone.
  SpellEngine* Engine(uint32_t searchSize = 5000) {
    EXPECT_FALSE(SpellEngine::Create(A(), A(), &m_engine));
    EXPECT_FALSE(m_engine->SetParam(VX_SPELLENG_PARAM_SEARCH_SIZE, searchSize));
    return m_engine;
  }
  Error Add(const std::vector<Letter>& letters) {
    // alts has its full size from the start, and ls[i] takes its pointer once alts[i] is filled,
    // since push_back may move the elements. The letter texts stay in the caller's strings, and
    // these arrays end with the call.
    std::vector<std::vector<VX_SPELL_ALTERNATIVE>> alts(letters.size());
    std::vector<VX_SPELL_LETTER> ls(letters.size());
    for (size_t i = 0; i < letters.size(); ++i) {
      for (const auto& a : letters[i]) alts[i].push_back({a.second, a.first.c_str()});
      ls[i] = {static_cast<int32_t>(alts[i].size()), alts[i].data()};
    }
    const VX_SPELL_INPUT in{static_cast<int32_t>(ls.size()), ls.data()};
    return m_engine->AddLetters(&in);
  }
  struct Res {
    std::string name;
    uint32_t score, partial, count, low;
    // The low 16 bits of normalizedScore read as a signed number; a score better than the
    // reference score makes it negative.
    int16_t norm;
    uint32_t depth;
  };
  std::vector<Res> Fetch(uint32_t wanted, bool partial = false) {
    VX_SPELL_RESULT* r = nullptr;
    // Goes in as the number wanted and comes back as the number found, which can be smaller. The
    // records are copied into Res before the array is returned to the engine, so a test can
    // compare the results of several fetches.
    uint32_t n = wanted;
    EXPECT_FALSE(m_engine->FetchResult(partial, true, &r, &n));
    std::vector<Res> v;
    for (uint32_t i = 0; i < n; ++i)
      v.push_back({r[i].szName, r[i].score, r[i].bPartial, r[i].nbrNames, r[i].idLow,
                   static_cast<int16_t>(r[i].normalizedScore & 0xFFFF), r[i].depth});
    EXPECT_FALSE(m_engine->ReturnResult(r));
    return v;
  }
  TestHeap m_heap;
  std::vector<SpellTree*> m_trees;
  SpellEngine* m_engine = nullptr;
};

// Noisy spellings of random names from a small alphabet.
std::vector<Letter> Noisy(std::mt19937& rng, const std::string& name, const std::vector<std::string>& alphabet) {
  std::vector<Letter> in;
  for (const std::string& c : Split(name)) {
    if (rng() % 6 == 0) continue;  // a letter not spoken
    // The true letter costs 0 to 399 and the two random ones 0 to 3499, so a wrong letter can win
    // and some costs pass the cap of 3000. The later swap keeps the true letter from always
    // standing first.
    Letter l = {{c, static_cast<uint32_t>(rng() % 400)}};
    for (int k = 0; k < 2; ++k) l.push_back({alphabet[rng() % alphabet.size()], static_cast<uint32_t>(rng() % 3500)});
    if (rng() % 3 == 0) std::swap(l[0], l[1]);
    in.push_back(l);
    if (rng() % 8 == 0) in.push_back({{alphabet[rng() % alphabet.size()], 900}});  // an extra letter
  }
  // The input must not be empty, because the test divides by its number of letters.
  if (in.empty()) in.push_back({{alphabet[0], 0}});
  return in;
}

TEST_F(SpellEngineTest, ExhaustiveSearchGivesTheBruteForceBestNames) {
  std::mt19937 rng(1254);
  // Two of these letters take two and four bytes in UTF-8, yet each has to count as a single
  // letter in the scores.
  const std::vector<std::string> alphabet = {"A", "B", "C", "D", "E", "\xC3\x84", "\xF0\x9D\x84\x9E"};
  for (int round = 0; round < 6; ++round) {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
      std::string s;
      for (int k = 1 + rng() % 7; k > 0; --k) s += alphabet[rng() % alphabet.size()];
      // Duplicates are dropped so that a name takes one rank in ref and one in the engine's
      // results.
      if (std::find(names.begin(), names.end(), s) == names.end()) names.push_back(s);
    }
    for (uint32_t searchSize : {0u, 5000u}) {
      Oracle o;
      // The reference has to use the same band as the engine, or names near the length limit would
      // score differently.
      o.offset = searchSize == 0 ? 4 : 1;
      // Z occurs in no name and no input, so its penalty must not change a score.
      o.insMap = {{"A", 1000}, {"Z", 100}};
      o.delMap = {{"B", 200}};
      SpellTree* t = Tree(names);
      SpellEngine* e = Engine(searchSize);
      const uint32_t insPen[] = {1000, 100};
      const uint32_t delPen[] = {200};
      ASSERT_FALSE(e->SetInsertionPenalties("AZ", insPen, 2));
      ASSERT_FALSE(e->SetDeletionPenalties("B", delPen, 1));
      ASSERT_FALSE(e->ActivateTree(t));
      const std::vector<Letter> in = Noisy(rng, names[rng() % names.size()], alphabet);
      // Letters in two calls that cut a block.
      const size_t cut = in.size() / 2 + 1 < in.size() ? in.size() / 2 + 1 : in.size();
      ASSERT_FALSE(Add(std::vector<Letter>(in.begin(), in.begin() + cut)));
      ASSERT_FALSE(Add(std::vector<Letter>(in.begin() + cut, in.end())));
      // The reference: every name's score, best first, ties in tree order.
      std::vector<std::pair<uint64_t, std::string>> ref;
      for (const std::string& n : names) ref.push_back({o.Score(n, in), n});
      std::sort(ref.begin(), ref.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : OracleLess({a.second}, {b.second});
      });
      const std::vector<Res> got = Fetch(10);
      ASSERT_FALSE(got.empty());
      if (searchSize == 0) {
        ASSERT_EQ(got.size(), 10u);
        for (size_t i = 0; i < got.size(); ++i) {
          // The score at a rank is fixed even among ties, so it is compared at all ten ranks; the
          // name is compared under a condition.
          EXPECT_EQ(got[i].score, ref[i].first) << "rank " << i << " round " << round;
          // Names tied with the last one kept may be any of the tied ones.
          if (ref[i].first != ref[got.size() - 1].first) {
            EXPECT_EQ(got[i].name, ref[i].second) << "rank " << i << " round " << round;
          }
        }
      } else {
        // Pruned: each result has the name's own score, and they come best first.
        for (size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(got[i].score, o.Score(got[i].name, in)) << got[i].name;
          if (i > 0) {
            EXPECT_LE(got[i - 1].score, got[i].score);
          }
        }
        // Pruning may lose names further down the list, but the best score must still be found.
        EXPECT_EQ(got[0].score, ref[0].first);
      }
      // The normalised score against the reference score of the input.
      const int32_t letters = static_cast<int32_t>(in.size());
      // The distance from the reference score is shared out over the input letters, in signed
      // arithmetic that rounds toward zero. A score of 250 against a reference of 100 with 4
      // letters gives 150 / 4 = 37.
      EXPECT_EQ(got[0].norm, static_cast<int16_t>((static_cast<int32_t>(got[0].score) -
                                                    static_cast<int32_t>(e->ReferenceScore())) / letters));
      ASSERT_FALSE(e->DeactivateTree(t));
      ASSERT_FALSE(OOC_PlacementDeleteObject(A(), e));
      m_engine = nullptr;
    }
  }
}

TEST_F(SpellEngineTest, BandTablesFollowTheSearchSize) {
  SpellTree* t = Tree({"ABCDEFGHIJKL"});
  for (uint32_t s : {0u, 7u}) {
    SpellEngine* e = Engine(s);
    ASSERT_FALSE(e->ActivateTree(t));
    // The 12 entries cover depths 0 to 11 of the 12-letter name. At depth 11, offset 4 gives k = 7
    // and 7 - 2 = 5, while offset 1 gives k = 10 and 10 - 2 = 8.
    std::vector<uint32_t> band(e->BandTable(), e->BandTable() + 12);
    EXPECT_EQ(band, s == 0 ? (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 2, 2, 3, 4, 5, 5})
                           : (std::vector<uint32_t>{0, 0, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8}));
    ASSERT_FALSE(OOC_PlacementDeleteObject(A(), e));
    m_engine = nullptr;
  }
}

// With no input a name can be reached by deletions alone, and the band limits how many. Offset 1
// allows two letters and offset 4 allows five, so BBBBBB is missing in both lists and BBBBB
// appears for search size 0.
TEST_F(SpellEngineTest, WithoutLettersOnlyShortNamesRankedByDeletions) {
  SpellTree* t = Tree({"AB", "A", "ABC", "BBBBB", "BBBBBB"});
  for (uint32_t s : {5000u, 0u}) {
    SpellEngine* e = Engine(s);
    ASSERT_FALSE(e->ActivateTree(t));
    std::vector<Res> got = Fetch(10);
    std::vector<std::string> names;
    for (const Res& r : got) {
      names.push_back(r.name);
      EXPECT_EQ(r.norm, 32767);
      // The default deletion penalty per letter; size() counts bytes, which equals letters for
      // these ASCII names.
      EXPECT_EQ(r.score, 750u * r.name.size());
    }
    EXPECT_EQ(names, s == 0 ? (std::vector<std::string>{"A", "AB", "ABC", "BBBBB"})
                            : (std::vector<std::string>{"A", "AB"}));
    ASSERT_FALSE(OOC_PlacementDeleteObject(A(), e));
    m_engine = nullptr;
  }
}

// The same six letters are added as 3 + 3 and, after a reset, as 3 + 1 + 2 with full and partial
// fetches in between. A fetch must work on an unfinished block without using it up, or the later
// scores would drift.
TEST_F(SpellEngineTest, FetchingBetweenLettersChangesNothingLater) {
  SpellTree* t = Tree({"ANNA", "ANNE", "ANTON", "BERTA", "BERND", "OTTO"});
  const std::vector<Letter> in = {{{"A", 10}, {"B", 500}}, {{"N", 0}}, {{"N", 100}, {"T", 90}}, {{"E", 5}},
                                  {{"R", 50}}, {{"T", 0}}};
  // Blocks of 4 letters (crossed by the fetches) and of 10.
  for (uint32_t searchSize : {5000u, 0u}) {
    SpellEngine* e = Engine(searchSize);
    ASSERT_FALSE(e->ActivateTree(t));
    ASSERT_FALSE(Add({in.begin(), in.begin() + 3}));
    ASSERT_FALSE(Add({in.begin() + 3, in.end()}));
    const std::vector<Res> straight = Fetch(4);
    // Reset drops the letters but keeps the tree active, so no new activation is needed.
    ASSERT_FALSE(e->Reset());
    ASSERT_FALSE(Add({in.begin(), in.begin() + 3}));
    (void)Fetch(4);
    (void)Fetch(4, true);
    ASSERT_FALSE(Add({in.begin() + 3, in.begin() + 4}));
    (void)Fetch(2);
    (void)Fetch(2, true);
    ASSERT_FALSE(Add({in.begin() + 4, in.end()}));
    const std::vector<Res> interrupted = Fetch(4);
    ASSERT_EQ(straight.size(), interrupted.size());
    for (size_t i = 0; i < straight.size(); ++i) {
      EXPECT_EQ(straight[i].name, interrupted[i].name);
      EXPECT_EQ(straight[i].score, interrupted[i].score);
    }
    // More wanted than found: only what was found (all six within the
    // exhaustive search's beam).
    if (searchSize == 0) {
      EXPECT_EQ(Fetch(100).size(), 6u);
    }
    ASSERT_FALSE(OOC_PlacementDeleteObject(A(), e));
    m_engine = nullptr;
  }
}

// Partial results are runs of depths within one record, each with its best
// score; a run cut by the depth limit is a prefix of its name.
TEST_F(SpellEngineTest, PartialResultsAreRunsOfDepthsWithinARecord) {
  SpellTree* t = Tree({"ANNA", "ANNE", "ANTON", "BERT", "OTTOKARL"});
  SpellEngine* e = Engine();
  ASSERT_FALSE(e->ActivateTree(t));
  ASSERT_FALSE(Add({{{"A", 0}}, {{"N", 0}}, {{"N", 0}}}));
  std::vector<Res> got = Fetch(3, true);
  ASSERT_FALSE(got.empty());
  // ANNA's record holds depths 1 to 4; its best is at depth 3.
  EXPECT_EQ(got[0].name, "ANNA");
  // Not partial, because the run reaches the end of ANNA; the result therefore carries the name's
  // id, even though the best depth is 3.
  EXPECT_EQ(got[0].partial, 0u);
  EXPECT_EQ(got[0].count, 1u);
  EXPECT_EQ(got[0].low, 0u);
  EXPECT_EQ(got[0].score, 0u);
  EXPECT_EQ(got[0].depth, 3u);
  // Three letters reach depth 6 at most (band entry 4 at depth 6).
  ASSERT_FALSE(e->Reset());
  ASSERT_FALSE(Add({{{"O", 0}}, {{"T", 0}}, {{"T", 0}}}));
  got = Fetch(1, true);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "OTTOKA");
  // OTTOKARL goes on after the six letters reached, so the result is marked partial and has no id.
  // Its best depth is still 3, where the input OTT matches at no cost.
  EXPECT_EQ(got[0].partial, 1u);
  EXPECT_EQ(got[0].low, kSpellNoId);
  EXPECT_EQ(got[0].count, 1u);
  EXPECT_EQ(got[0].depth, 3u);
  EXPECT_EQ(got[0].score, 0u);
  VX_SPELL_RESULT* r = nullptr;
  uint32_t n = 3;
  // Partial results are refused when the second argument is false, and the error text names
  // bPartial as the culprit.
  Error err = e->FetchResult(true, false, &r, &n);
  EXPECT_EQ(err.Kind(), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "bPartial");
  // Asking for no results is a success that leaves r null.
  n = 0;
  EXPECT_FALSE(e->FetchResult(false, true, &r, &n));
  EXPECT_EQ(r, nullptr);
}

TEST_F(SpellEngineTest, KnownFirstLettersStartTheSearchBelowThem) {
  SpellTree* t = Tree({"ANNA", "BERTA", "BERND"});
  SpellEngine* e = Engine();
  ASSERT_FALSE(e->ActivateTree(t));
  // Starts at 9 so that a call that fails to write it would show.
  uint32_t valid = 9;
  ASSERT_FALSE(e->SetInitialLetterSeq("BER", &valid));
  EXPECT_EQ(valid, 1u);
  // A starting sequence can be set once; another needs a Reset first.
  EXPECT_EQ(e->SetInitialLetterSeq("B", &valid).Kind(), VX_ERRKIND_STATE);
  // The known letters are not spelled again: T and A continue after BER, which makes BERTA the
  // best name.
  ASSERT_FALSE(Add({{{"T", 0}}, {{"A", 0}}}));
  std::vector<Res> got = Fetch(3);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].name, "BERTA");
  for (const Res& r : got) EXPECT_NE(r.name, "ANNA");
  // Letters that begin no name: 0, and the search stays at the root.
  ASSERT_FALSE(e->Reset());
  // N and A both occur in the tree, so this is no error, unlike Q below, which is in no name.
  ASSERT_FALSE(e->SetInitialLetterSeq("NA", &valid));
  EXPECT_EQ(valid, 0u);
  ASSERT_FALSE(Add({{{"A", 0}}, {{"N", 0}}, {{"N", 0}}, {{"A", 0}}}));
  EXPECT_EQ(Fetch(1)[0].name, "ANNA");
  ASSERT_FALSE(e->Reset());
  Error err = e->SetInitialLetterSeq("Q", &valid);
  EXPECT_EQ(err.Kind(), VX_ERRKIND_DATA);
  EXPECT_STREQ(err_LastInfo().text, "Name contains unknown symbols");
}

TEST_F(SpellEngineTest, StatesAndRefusals) {
  SpellTree* t = Tree({"AB"});
  SpellTree* empty = Tree({});
  SpellEngine* e = Engine();
  const uint32_t pen[] = {1};
  uint32_t valid = 0;
  VX_SPELL_RESULT* r = nullptr;
  uint32_t n = 1;
  // The steps run in order on one engine, and each relies on the state the one before it left. A
  // kind of 0 stands for success; a refused call must leave the state as it was.
  struct Step {
    const char* what;
    std::function<Error()> call;
    uint32_t kind, stateAfter;
  } steps[] = {
      {"reset without tree", [&] { return e->Reset(); }, VX_ERRKIND_STATE, kSpellEngStateNoTree},
      {"letters without tree", [&] { return Add({{{"A", 0}}}); }, VX_ERRKIND_STATE, kSpellEngStateNoTree},
      {"fetch without tree", [&] { return e->FetchResult(false, true, &r, &n); }, VX_ERRKIND_STATE,
       kSpellEngStateNoTree},
      {"deactivate without tree", [&] { return e->DeactivateTree(t); }, VX_ERRKIND_STATE, kSpellEngStateNoTree},
      {"tree without letters", [&] { return e->ActivateTree(empty); }, VX_ERRKIND_ARG, kSpellEngStateNoTree},
      {"activate", [&] { return e->ActivateTree(t); }, 0, kSpellEngStateReady},
      {"activate twice", [&] { return e->ActivateTree(t); }, VX_ERRKIND_STATE, kSpellEngStateReady},
      {"parameters while active", [&] { return e->SetParam(VX_SPELLENG_PARAM_SEARCH_SIZE, 0); }, VX_ERRKIND_STATE,
       kSpellEngStateReady},
      {"penalties while active", [&] { return e->SetInsertionPenalties("A", pen, 1); }, VX_ERRKIND_STATE,
       kSpellEngStateReady},
      {"no letters", [&] { return e->AddLetters(nullptr); }, 0, kSpellEngStateLetters},
      {"initial letters after letters", [&] { return e->SetInitialLetterSeq("A", &valid); }, VX_ERRKIND_STATE,
       kSpellEngStateLetters},
      {"reset", [&] { return e->Reset(); }, 0, kSpellEngStateReady},
      {"letter that is two letters", [&] { return Add({{{"AB", 0}}}); }, VX_ERRKIND_CHARACTER, kSpellEngStateReady},
      {"deactivate", [&] { return e->DeactivateTree(t); }, 0, kSpellEngStateNoTree},
      {"non-BMP penalty letter", [&] { return e->SetDeletionPenalties("A\xF0\x9D\x84\x9E", pen, 2); },
       VX_ERRKIND_CHARACTER, kSpellEngStateNoTree},
  };
  for (const Step& s : steps) {
    Error err = s.call();
    EXPECT_EQ(err.Kind(), s.kind) << s.what;
    EXPECT_EQ(e->GetState(), s.stateAfter) << s.what;
  }
  // The refused activation left the empty tree free, the deactivated one too.
  EXPECT_EQ(empty->GetState(), kSpellTreeStateFree);
  EXPECT_EQ(t->GetState(), kSpellTreeStateFree);
}

// Character errors name what held the letter: an alternative's letter, a
// penalty map's letters.
TEST_F(SpellEngineTest, CharacterErrorsNameTheirArgument) {
  SpellTree* t = Tree({"AB"});
  SpellEngine* e = Engine();
  ASSERT_FALSE(e->ActivateTree(t));
  Error err = Add({{{"AB", 0}}});
  EXPECT_EQ(err.Kind(), static_cast<uint32_t>(VX_ERRKIND_CHARACTER));
  EXPECT_STREQ(err_LastInfo().text, "spell letter");
  ASSERT_FALSE(e->DeactivateTree(t));
  const uint32_t pen[] = {1, 1};
  // The second letter lies outside the BMP. The random test accepts it in names and spelled
  // letters, but a penalty map refuses it.
  err = e->SetDeletionPenalties("A\xF0\x9D\x84\x9E", pen, 2);
  EXPECT_EQ(err.Kind(), static_cast<uint32_t>(VX_ERRKIND_CHARACTER));
  EXPECT_STREQ(err_LastInfo().text, "letters in penalty map");
}

// The engine holds its tree connected and takes a reference; destroying the
// engine lets the tree go.
TEST_F(SpellEngineTest, DestroyingAnActiveEngineReleasesItsTree) {
  SpellTree* t = Tree({"AB"});
  SpellEngine* e = Engine();
  ASSERT_FALSE(e->ActivateTree(t));
  EXPECT_EQ(t->GetState(), kSpellTreeStateConnected);
  // One reference is the test's own, the other the engine's.
  EXPECT_EQ(t->GetRefCount(), 2u);
  const char* name = "C";
  // A connected tree takes no new names, so it cannot change under a running search.
  EXPECT_EQ(t->AddNames(nullptr, &name, 1).Kind(), VX_ERRKIND_STATE);
  ASSERT_FALSE(OOC_PlacementDeleteObject(A(), e));
  m_engine = nullptr;
  EXPECT_EQ(t->GetState(), kSpellTreeStateFree);
  EXPECT_EQ(t->GetRefCount(), 1u);
}

TEST_F(SpellEngineTest, RecognisedLettersAreSpelledInput) {
  SpellTree* t = Tree({"ANNA", "OTTO", "EMMA"});
  SpelledLettersResult* res = nullptr;
  ASSERT_FALSE(SpelledLettersResult::Create(A(), A(), 4, 9000, 100, nullptr, &res));
  const char* seq[][2] = {{"O", "A"}, {"T", "D"}, {"T", "D"}, {"O", "U"}};
  for (uint32_t i = 0; i < 4; ++i) {
    // Both score fields hold the same number, so the expected total does not depend on which one
    // the engine reads. O, T, T, O at 10 each give the 40 checked below.
    SpelledLettersLetter l[2] = {{-1, seq[i][0], 10, 10}, {-1, seq[i][1], 400, 400}};
    ASSERT_FALSE(res->AddLettersToSegment(i, l, 2, i * 100, i * 100 + 90));
  }
  res->Complete();
  SpellEngine* e = Engine();
  ASSERT_FALSE(e->ActivateTree(t));
  ASSERT_FALSE(e->AddRecogResult(res));
  EXPECT_EQ(e->GetState(), kSpellEngStateLetters);
  std::vector<Res> got = Fetch(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "OTTO");
  EXPECT_EQ(got[0].score, 40u);
  res->DecRefCount();
}

TEST_F(SpellEngineTest, FailedAllocationsLeaveNoTreeConnected) {
  std::vector<uint8_t> stream;
  {
    SpellTree* t = Tree({"ANNA", "ANNE", "ANTON", "BERT"});
    // The bytes are made before the sweep, so building and archiving this tree is not among the
    // allocations that fail.
    stream = Archive(A(), *t);
  }
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    BinBlockStreamReader* r = nullptr;
    VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, stream.data(), stream.size(), 0, &r));
    SpellTree* t = nullptr;
    Error e = SpellTree::Create(a, a, 0, *r, &t);
    // The reader is released before the error is passed on; returning first would leak it when
    // creating the tree fails.
    r->DecRefCount();
    VX_TRY(e);
    SpellEngine* eng = nullptr;
    e = SpellEngine::Create(a, a, &eng);
    const uint32_t pen[] = {10};
    if (!e) e = eng->SetInsertionPenalties("X", pen, 1);
    if (!e) e = eng->ActivateTree(t);
    // A failed activation must have let the tree go again. The check stands before AddLetters,
    // because after a successful activation the tree is rightly connected and a later error would
    // look like this one.
    if (eng != nullptr && e && t->GetState() != kSpellTreeStateFree) e = err_GenerateErrorInternal();
    VX_SPELL_ALTERNATIVE alts[] = {{0, "A"}, {100, "N"}};
    VX_SPELL_LETTER ls[] = {{2, alts}, {2, alts}, {2, alts}, {2, alts}, {2, alts}};
    const VX_SPELL_INPUT in{5, ls};
    if (!e) e = eng->AddLetters(&in);
    VX_SPELL_RESULT* res = nullptr;
    uint32_t n = 3;
    if (!e) e = eng->FetchResult(true, true, &res, &n);
    if (!e) (void)eng->ReturnResult(res);
    // The engine is destroyed before its tree, and both are destroyed on failure too, so nothing
    // is left behind at any failing point.
    if (eng) err_KeepFirst(e, OOC_PlacementDeleteObject(a, eng));
    err_KeepFirst(e, OOC_PlacementDeleteObject(a, t));
    return e;
  });
}

// Once the engine runs, a further block of letters allocates nothing.
TEST_F(SpellEngineTest, LetterBlocksAllocateNothingOnceWarm) {
  SpellTree* t = Tree({"ANNA", "ANNE", "ANTON", "BERT", "BERTA"});
  SpellEngine* e = Engine();
  ASSERT_FALSE(e->ActivateTree(t));
  // Four letters fill exactly one block at this search size, so each Add completes a block.
  const std::vector<Letter> block = {{{"A", 0}, {"B", 90}}, {{"N", 0}}, {{"T", 5}}, {{"E", 3}}};
  ASSERT_FALSE(Add(block));
  // Counted after the first block, which may still allocate. The vectors inside Add use the
  // standard allocator and do not show up in this count.
  const uint64_t before = m_heap.TotalAllocations();
  ASSERT_FALSE(Add(block));
  ASSERT_FALSE(Add(block));
  EXPECT_EQ(m_heap.TotalAllocations(), before);
}

}  // namespace
