/*
 * Tests an editable FST grammar by adding and removing label sequences between base states and
 * comparing the accepted sequences with a plain set, with OpenFst or with fixed expectations. The
 * fixture supplies the leak-checked heap and the helpers: Make or MakeGrammar builds the FST, Add
 * and RemoveExact edit it, and Language reads back the accepted sequences. SharingIsSound looks
 * below the language at how tails and arcs are shared, which a language comparison alone would
 * miss. Store writes the FST to a buffer, so further tests can reload it, damage it, or load it as
 * the incremental minimization class.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fst/minimize/fst_incremental_minimization.h"
#include "grammar/tools/fst_syntax.h"
#include "platform/stream/random_reader.h"
#include "support/fst_openfst.h"
#include "support/fst_testkit.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

using Seq = std::vector<int32_t>;

// Uses each label as both input and output with weight 0; Language relies on this when it compares
// the two sides of a path.
std::vector<FSTSequenceElement> Elements(const Seq& s) {
  std::vector<FSTSequenceElement> e;
  for (int32_t l : s) e.push_back(FSTSequenceElement{l, l, 0});
  return e;
}

// Objects made in a test must be held by locals of the test body. gtest runs TearDown after the
// body returns, so a reference kept in the fixture would still count as live blocks there.
struct SyntaxTest : ::testing::Test {
  TestHeap heap;
  OOCAllocator& A() { return heap.Allocator(); }
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }

  // Create hands back one reference through f, which Adopt takes over. The check is EXPECT because
  // gtest's ASSERT macros need a void function.
  Ref<FSTSyntax> Make(uint32_t n, uint32_t initial = 0) {
    FSTSyntax* f = nullptr;
    EXPECT_EQ(FSTSyntax::Create(A(), A(), nullptr, n, initial, &f).code, 0u);
    return Ref<FSTSyntax>::Adopt(f);
  }
  // Two base states, base state 1 final: the grammar's usual shape.
  Ref<FSTSyntax> MakeGrammar() {
    Ref<FSTSyntax> f = Make(2);
    EXPECT_EQ(f->SetBaseStateFlags(1, FSTFlagStateIsFinal).code, 0u);
    return f;
  }
  // b is the base state the sequence starts from and t the one it ends in. A failed ASSERT here
  // returns from Add only, so the calling test carries on with the sequence missing.
  static void Add(FSTSyntax* f, const Seq& s, uint32_t b = 0, uint32_t t = 1) {
    auto e = Elements(s);
    ASSERT_EQ(f->AddSequence(b, t, e.data(), static_cast<uint32_t>(e.size())).code, 0u);
  }
  // Removes s and returns the number of matches. With exact 1 the whole sequence has to match;
  // callers pass exact 0 to match s as an infix, despite the method's name.
  uint32_t RemoveExact(FSTSyntax* f, const Seq& s, uint32_t b = 0, uint32_t t = 1,
                       uint32_t exact = 1) {
    auto e = Elements(s);
    std::vector<uint32_t> offsets(s.size());
    // Offsets mark where the alternatives for each position begin. One alternative per position
    // gives the identity, so {1, 2, 4} gets {0, 1, 2}.
    for (uint32_t k = 0; k < s.size(); ++k) offsets[k] = k;
    uint32_t count = 0;
    uint32_t* list = nullptr;
    EXPECT_EQ(f->RemoveSequences(b, t, e.data(), static_cast<uint32_t>(e.size()), offsets.data(),
                                 static_cast<uint32_t>(s.size()), exact, &count, &list)
                  .code,
              0u);
    // The list comes from the FST's allocator and belongs to the caller, so leaving it would fail
    // the live block check in TearDown.
    A().Free(list);
    return count;
  }
  // Collects the accepted sequences as a set, so two paths with the same labels count once.
  // Doubled arcs therefore go unnoticed here and need SharingIsSound.
  static std::set<Seq> Language(FST* f) {
    std::set<Seq> out;
    for (const auto& p : EnumeratePaths(f)) {
      EXPECT_EQ(p.first.first, p.first.second);
      out.insert(p.first.first);
    }
    return out;
  }
  // Sharing invariants of base state 0: no registered tail passes a final
  // state (sharing it would accept its prefixes), and no state has two arcs
  // with the same labels and target.
  static bool SharingIsSound(FSTSyntax* f) {
    const FSTSyntax::BaseState& r = f->Record(0);
    for (uint32_t e = 0; e < r.suffixEntries->elementCount; ++e) {
      const auto* se = static_cast<const FSTSyntax::SuffixEntry*>(dpmemblock_ElementAt(r.suffixEntries, e));
      if (FSTSyntax::EntryIsFree(se->chain)) continue;
      // Targets are read as signed: a positive value is an inner state of base state 0, while zero
      // or a negative value ends the tail at a base state. The step limit ends the walk even if a
      // damaged chain loops.
      for (uint32_t st = se->state, steps = 0; static_cast<int32_t>(st) > 0 && steps < 100; ++steps) {
        if ((f->State(0, st).flags & FSTSyntax::kFinalBit) != 0) return false;
        const uint32_t a = f->State(0, st).firstArc;
        // A tail may stop at a state without arcs after an infix removal, so this ends the walk
        // and does not count as a failure.
        if (a == FSTSyntax::kNone) break;
        st = f->Arc(0, a).target;
      }
    }
    for (uint32_t s = 0; s < r.states->elementCount; ++s) {
      // The set starts afresh for each state: equal arcs are fine on different states and wrong
      // only within one arc list.
      std::set<std::vector<int32_t>> seen;
      for (uint32_t a = f->State(0, s).firstArc; a != FSTSyntax::kNone; a = f->Arc(0, a).next) {
        const auto& x = f->Arc(0, a);
        if (!seen.insert({x.input, x.output, x.weight, static_cast<int32_t>(x.target)}).second) return false;
      }
    }
    return true;
  }
  // Asks for the size with a null buffer first, then fills a buffer of just that size. The second
  // call must report the same size.
  std::vector<uint8_t> Store(FSTSyntax* f) {
    uint32_t size = 0;
    EXPECT_EQ(f->FillBuffer(nullptr, &size).code, 0u);
    std::vector<uint8_t> buf(size);
    EXPECT_EQ(f->FillBuffer(buf.data(), &size).code, 0u);
    EXPECT_EQ(size, buf.size());
    return buf;
  }
};

TEST_F(SyntaxTest, NewSyntaxHasOnlyBaseStatesAndTaggedFlags) {
  Ref<FSTSyntax> f = Make(3, 1);
  // Three base states numbered from 0 give a highest id of 2, and the initial state is the 1
  // passed to Make.
  uint32_t id = 0, flags = 0;
  FSTWeight w = 0;
  ASSERT_EQ(f->GetMaxStateId(&id).code, 0u);
  EXPECT_EQ(id, 2u);
  ASSERT_EQ(f->GetInitialStateId(&id).code, 0u);
  EXPECT_EQ(id, 1u);
  ASSERT_EQ(f->SetBaseStateFlags(2, FSTFlagStateIsFinal).code, 0u);
  // Valid base states are 0 to 2, so 3 is one past the end and must be refused.
  EXPECT_NE(f->SetBaseStateFlags(3, 0).code, 0u);
  for (uint32_t s = 0; s < 3; ++s) {
    ASSERT_EQ(f->GetStateFlags(s, &flags).code, 0u);
    // State 2 was given only the final flag above, so this also shows that setting flags keeps the
    // tagged flag.
    EXPECT_NE(flags & FSTFlagStateIsTagged, 0u);
    ASSERT_EQ(f->GetFinalStateWeight(s, &w).code, 0u);
    // Only a final state has a finite weight; for the others the call still succeeds and yields
    // the infinite weight.
    EXPECT_EQ(w, s == 2 ? 0 : FSTWeightInfinite);
  }
  Ref<FSTSyntax> none = Make(0);
  none->Squeeze();  // no base state: no record is read
  ASSERT_EQ(none->GetMaxStateId(&id).code, 0u);
  // The highest id is the count minus one, which wraps to 0xFFFFFFFF when there are no base
  // states.
  EXPECT_EQ(id, 0xFFFFFFFFu);
}

// Each seed fixes the whole script, so the seed and step in a failure message are enough to replay
// it. Three labels and lengths of 1 to 4 keep the sequences few, so duplicates, prefixes and
// shared tails come up often.
TEST_F(SyntaxTest, SeededScriptsAgreeWithASetAfterEveryStep) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    std::mt19937 rng(seed);
    Ref<FSTSyntax> f = MakeGrammar();
    std::set<Seq> model;
    std::vector<Seq> added;
    for (int step = 0; step < 60; ++step) {
      // About one step in three removes, once something has been added. The empty check comes
      // first, so no random number is drawn while it holds.
      const bool remove = !added.empty() && rng() % 3 == 0;
      Seq s;
      // Three removals in four pick a sequence added earlier, which may be gone by now; the rest
      // use a random one that may never have been there. Both hits and misses are thus tried.
      if (remove && rng() % 4 != 0) {
        s = added[rng() % added.size()];
      } else {
        const uint32_t len = 1 + rng() % 4;
        for (uint32_t k = 0; k < len; ++k) s.push_back(static_cast<int32_t>(1 + rng() % 3));
      }
      if (remove) {
        const uint32_t removed = RemoveExact(f.Get(), s);
        // erase returns 1 or 0, so the FST must report one match for a present sequence and none
        // for an absent one. Adding a sequence twice still leaves just one to remove.
        EXPECT_EQ(removed, model.erase(s)) << "seed " << seed << " step " << step;
      } else {
        Add(f.Get(), s);
        model.insert(s);
        added.push_back(s);
      }
      f->Squeeze();
      // Stops at the first wrong step, since later steps would only repeat the same difference.
      ASSERT_EQ(Language(f.Get()), model) << "seed " << seed << " step " << step;
      ASSERT_TRUE(SharingIsSound(f.Get())) << "seed " << seed << " step " << step;
    }
    // The stored form reads back with the same language, and it stores
    // the same bytes again.
    std::vector<uint8_t> buf = Store(f.Get());
    if (seed <= 4) WriteFuzzSeed("grammar_syntax", "script" + std::to_string(seed), buf);
    FSTSyntax* g = nullptr;
    ASSERT_EQ(FSTSyntax::CreateFromBuffer(A(), A(), nullptr, buf.data(), static_cast<uint32_t>(buf.size()), &g).code, 0u);
    Ref<FSTSyntax> loaded = Ref<FSTSyntax>::Adopt(g);
    EXPECT_EQ(Language(loaded.Get()), model);
    // Storing the reloaded FST must give identical bytes, which also covers what the language
    // cannot show, such as numbering and hash contents.
    EXPECT_EQ(Store(loaded.Get()), buf);
    // Editing after loading goes on from the same hashes.
    Add(loaded.Get(), {3, 3, 3, 3, 3});
    model.insert({3, 3, 3, 3, 3});
    loaded->Squeeze();
    EXPECT_EQ(Language(loaded.Get()), model);
    // An infix removal anywhere takes only sequences that hold the infix
    // and adds none. (The search runs over the prefix hash, so an arc
    // added beside a hashed arc with the same labels is not found.)
    const Seq infix = {static_cast<int32_t>(1 + rng() % 3)};
    RemoveExact(loaded.Get(), infix, 0, 1, 0);
    loaded->Squeeze();
    const std::set<Seq> after = Language(loaded.Get());
    // Checked in two directions: sequences without the label must survive, and whatever is left
    // must come from the model. A leftover sequence that holds the label is accepted, for the
    // reason given above.
    for (const Seq& m : model) {
      if (std::find(m.begin(), m.end(), infix[0]) == m.end()) {
        EXPECT_EQ(after.count(m), 1u) << "seed " << seed;
      }
    }
    for (const Seq& m : after) EXPECT_EQ(model.count(m), 1u) << "seed " << seed;
  }
}

// OpenFst as an independent oracle: after a seeded script of additions and
// removals, the syntax accepts exactly the model's sequences (both sides
// encoded, determinised and compared by fstequivalent).
TEST_F(SyntaxTest, TheLanguageEqualsTheModelByOpenFst) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    Ref<FSTSyntax> f = MakeGrammar();
    std::set<Seq> model;
    for (int step = 0; step < 40; ++step) {
      Seq s;
      const uint32_t len = 1 + rng() % 4;
      for (uint32_t k = 0; k < len; ++k) s.push_back(static_cast<int32_t>(1 + rng() % 3));
      // Removal picks from the model itself, so the sequence is present and exactly one match is
      // expected. The random sequence is drawn before this choice, so it uses up random numbers
      // even when it is replaced.
      if (!model.empty() && rng() % 3 == 0) {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        // Copies the sequence out of the set, so s stays valid after the erase below.
        s = *it;
        EXPECT_EQ(RemoveExact(f.Get(), s), 1u);
        model.erase(s);
      } else {
        Add(f.Get(), s);
        model.insert(s);
      }
    }
    f->Squeeze();
    // The model as a trie whose leaves are final.
    FstDesc trie;
    trie.initial = 0;
    trie.states[0] = {};
    // Maps a trie state and a label to the child state, so sequences with a common prefix share
    // their first states.
    std::map<std::pair<uint32_t, int32_t>, uint32_t> next;
    for (const Seq& m : model) {
      uint32_t at = 0;
      for (int32_t l : m) {
        auto key = std::make_pair(at, l);
        if (next.count(key) == 0) {
          // The id is taken before the new state is inserted, so ids run on from the initial state
          // 0 without gaps.
          const uint32_t id = static_cast<uint32_t>(trie.states.size());
          next[key] = id;
          trie.states[id] = {};
          trie.arcs.push_back({at, id, l, l, 0});
        }
        at = next[key];
      }
      // Marks the state where the sequence ends, which need not be a leaf: {1} and {1, 2} make
      // both state 1 and its child state 2 final.
      trie.states[at].flags = FSTFlagStateIsFinal;
    }
    EXPECT_TRUE(openfst::SameLanguage(ReadFst(f.Get()), trie)) << "seed " << seed;
    // The oracle tells languages apart: one sequence less differs.
    if (!model.empty() && seed <= 2) {
      // The trie is left as it was, so it now holds one sequence more than the FST. Without this
      // check, a comparison that always said equal would pass unnoticed.
      RemoveExact(f.Get(), *model.begin());
      f->Squeeze();
      EXPECT_FALSE(openfst::SameLanguage(ReadFst(f.Get()), trie)) << "seed " << seed;
    }
  }
}

TEST_F(SyntaxTest, TwoBaseStatesLoadAsTheLegacyIncrementalBuffer) {
  // Every sequence over {1, 2} of length 1 to 3, added in a seeded order.
  std::vector<Seq> all;
  for (uint32_t len = 1; len <= 3; ++len)
    for (uint32_t bits = 0; bits < (1u << len); ++bits) {
      Seq s;
      // Bit k picks the label at position k, 0 for label 1 and 1 for label 2: length 2 with bits 1
      // gives {2, 1}. Lengths 1 to 3 give 2 + 4 + 8 = 14 sequences.
      for (uint32_t k = 0; k < len; ++k) s.push_back(1 + ((bits >> k) & 1));
      all.push_back(s);
    }
  std::mt19937 rng(7);
  std::shuffle(all.begin(), all.end(), rng);
  Ref<FSTSyntax> f = MakeGrammar();
  for (const Seq& s : all) Add(f.Get(), s);
  f->Squeeze();
  std::vector<uint8_t> buf = Store(f.Get());
  FSTIncrementalMinimization* m = nullptr;
  ASSERT_EQ(FSTIncrementalMinimization::CreateFromBuffer(A(), A(), nullptr, buf.data(),
                                                         static_cast<uint32_t>(buf.size()), &m)
                .code,
            0u);
  Ref<FSTIncrementalMinimization> legacy = Ref<FSTIncrementalMinimization>::Adopt(m);
  // Compares whole enumerated paths, not just the label sets, between the two classes reading the
  // same content.
  EXPECT_EQ(EnumeratePaths(legacy.Get()), EnumeratePaths(f.Get()));
  // Guards the comparison above, which would also hold if both sides had lost the same sequences.
  EXPECT_EQ(Language(f.Get()).size(), all.size());
}

TEST_F(SyntaxTest, EditingEdgeCases) {
  // One edit script: the additions run in order, then the removals, and the language is compared
  // once after Squeeze. The order matters, since adding {1} before {1, 2} takes another path than
  // adding it after.
  struct Case {
    const char* name;
    std::vector<Seq> add;
    std::vector<Seq> remove;
    std::set<Seq> language;
  };
  // In the last case {1} is a prefix of {1, 2} but was never added itself, so an exact removal
  // must leave it alone, as with the absent {1, 3}.
  const std::vector<Case> cases = {
      {"same sequence twice", {{1, 2}, {1, 2}}, {}, {{1, 2}}},
      {"break out of a shared tail", {{4, 1}, {5, 1}, {4, 1, 2}}, {}, {{4, 1}, {5, 1}, {4, 1, 2}}},
      {"a prefix becomes final", {{1, 2}, {1}}, {}, {{1}, {1, 2}}},
      {"a longer sequence past a final arc", {{1}, {1, 2}}, {}, {{1}, {1, 2}}},
      {"shared arcs stay for the other", {{1, 2, 3}, {4, 2, 3}}, {{1, 2, 3}}, {{4, 2, 3}}},
      {"the prefix stays accepted", {{1}, {1, 2}}, {{1, 2}}, {{1}}},
      {"the longer stays when the prefix goes", {{1}, {1, 2}}, {{1}}, {{1, 2}}},
      {"a missing sequence removes nothing", {{1, 2}}, {{1, 3}, {1}}, {{1, 2}}},
  };
  for (const Case& c : cases) {
    Ref<FSTSyntax> f = MakeGrammar();
    for (const Seq& s : c.add) Add(f.Get(), s);
    for (const Seq& s : c.remove) RemoveExact(f.Get(), s);
    f->Squeeze();
    EXPECT_EQ(Language(f.Get()), c.language) << c.name;
  }
  // (p, a) and (q, a) share the state after p and q; (p, a, b) gives p its
  // own copy and leaves (q, a) alone.
  Ref<FSTSyntax> f = MakeGrammar();
  Add(f.Get(), {4, 1});
  Add(f.Get(), {5, 1});
  const FSTSyntax::BaseState& r = f->Record(0);
  EXPECT_EQ(r.states->elementCount, 2u);  // state 0 and the shared state
  // The low bits of the flags count the arcs that enter a state. Labels 4 and 5 both lead to state
  // 1, hence 2; once {4, 1, 2} moves label 4 to its own copy, only label 5 is left and the count
  // is 1.
  EXPECT_EQ(f->State(0, 1).flags & FSTSyntax::kCountMask, 2u);
  Add(f.Get(), {4, 1, 2});
  EXPECT_EQ(f->State(0, 1).flags & FSTSyntax::kCountMask, 1u);
}

// Removing (3) wherever it occurs leaves the shared tail of (4, 1, 2, 3)
// and (5, 1, 2, 3) ending in a state without arcs (one match: the tail is
// one path). Breaking out of that tail for (4, 1, 2, 5) compares the two
// chains only as far as the old one goes; (5, 1, 2, 6) then breaks out at
// the dead end itself and goes on from the copy.
TEST_F(SyntaxTest, BreakingOutOfATailWithADeadEnd) {
  Ref<FSTSyntax> f = MakeGrammar();
  Add(f.Get(), {4, 1, 2, 3});
  Add(f.Get(), {5, 1, 2, 3});
  EXPECT_EQ(RemoveExact(f.Get(), {3}, 0, 1, 0), 1u);
  Add(f.Get(), {4, 1, 2, 5});
  // Checked before Squeeze, while the dead end is still in place, so that the edits themselves
  // must keep sharing sound and not rely on a later cleanup.
  EXPECT_TRUE(SharingIsSound(f.Get()));
  Add(f.Get(), {5, 1, 2, 6});
  EXPECT_TRUE(SharingIsSound(f.Get()));
  f->Squeeze();
  EXPECT_EQ(Language(f.Get()), (std::set<Seq>{{4, 1, 2, 5}, {5, 1, 2, 6}}));
}

TEST_F(SyntaxTest, SequencesToOtherBaseStatesKeepTheirOwnArcs) {
  Ref<FSTSyntax> f = Make(4);
  ASSERT_EQ(f->SetBaseStateFlags(3, FSTFlagStateIsFinal).code, 0u);
  Add(f.Get(), {7}, 0, 3);
  Add(f.Get(), {7}, 0, 2);
  uint32_t n = 0;
  for (uint32_t a = f->State(0, 0).firstArc; a != FSTSyntax::kNone; a = f->Arc(0, a).next) ++n;
  // Both sequences are the label 7 but end in base states 3 and 2. Arcs are the same only if their
  // targets match too, so two arcs leave state 0.
  EXPECT_EQ(n, 2u);
  // A sequence from base state 1 numbers its states after those of 0.
  Add(f.Get(), {1, 2}, 1, 3);
  Add(f.Get(), {3, 4}, 0, 3);
  f->Squeeze();
  uint32_t states[2] = {0, 0}, found = 0;
  auto e = Elements({1, 2});
  ASSERT_EQ(f->FillOutStateSequence(1, 3, e.data(), 2, states, &found).code, 0u);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(states[0], 4u + 1u);  // base states 0-3, then state 1 of base 0, then base 1's
  // The last label leads straight to the target base state, so its entry is the base state's own
  // id.
  EXPECT_EQ(states[1], 3u);
  auto missing = Elements({1, 3});
  ASSERT_EQ(f->FillOutStateSequence(1, 3, missing.data(), 2, states, &found).code, 0u);
  // A sequence that does not exist is reported through found; the call itself still succeeds.
  EXPECT_EQ(found, 0u);
  // With four base states the id 4 is out of range, and it is refused both as the start and as the
  // target.
  EXPECT_NE(f->AddSequence(4, 0, e.data(), 2).code, 0u);
  EXPECT_NE(f->AddSequence(0, 4, e.data(), 2).code, 0u);
}

TEST_F(SyntaxTest, PatternRemovalTakesEveryAlternative) {
  Ref<FSTSyntax> f = MakeGrammar();
  for (const Seq& s : std::vector<Seq>{{1, 3}, {1, 4}, {2, 3}, {2, 4}, {1, 5}}) Add(f.Get(), s);
  const std::vector<FSTSequenceElement> vec = {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0}};
  // Position 0 takes elements 0 and 1, position 1 takes elements 2 to the end. The pattern is (1
  // or 2) then (3 or 4), which makes four sequences and leaves {1, 5} untouched.
  const uint32_t offsets[2] = {0, 2};
  uint32_t count = 0;
  uint32_t* list = nullptr;
  ASSERT_EQ(f->RemoveSequences(0, 1, vec.data(), 4, offsets, 2, 1, &count, &list).code, 0u);
  EXPECT_EQ(count, 4u);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0], 8u);
  A().Free(list);
  f->Squeeze();
  EXPECT_EQ(Language(f.Get()), (std::set<Seq>{{1, 5}}));
  // Bad offsets are refused before anything changes.
  const uint32_t bad[2] = {0, 9};
  EXPECT_NE(f->RemoveSequences(0, 1, vec.data(), 4, bad, 2, 1, &count, &list).code, 0u);
}

TEST_F(SyntaxTest, InfixRemovalDropsWhatFollows) {
  Ref<FSTSyntax> f = MakeGrammar();
  for (const Seq& s : std::vector<Seq>{{1, 2, 3}, {1, 2, 4}, {5, 6}}) Add(f.Get(), s);
  // The count is of matches and not of sequences lost: {1, 2, 3} and {1, 2, 4} may run through the
  // same arc for label 2, so one match can drop both.
  EXPECT_GE(RemoveExact(f.Get(), {2}, 0, 1, 0), 1u);
  f->Squeeze();
  EXPECT_EQ(Language(f.Get()), (std::set<Seq>{{5, 6}}));
}

// Patches one stored word of a valid buffer.
void PutAt(std::vector<uint8_t>& b, size_t at, uint32_t v) { vx_PutU32LE(b.data() + at, v); }

// Each case starts from a valid buffer and damages one thing, so a refusal can be traced to a
// single check. The buffer and stream loaders must agree on the error code and leave the output
// pointer null.
TEST_F(SyntaxTest, LoaderRefusesDamagedBuffers) {
  Ref<FSTSyntax> f = MakeGrammar();
  Add(f.Get(), {1, 2, 3});
  Add(f.Get(), {4, 2, 3});
  f->Squeeze();
  const std::vector<uint8_t> good = Store(f.Get());
  WriteFuzzSeed("grammar_syntax", "small", good);
  // Block 0 starts at 32: A, then A arcs of 20 bytes.
  const uint32_t A0 = vx_GetU32LE(good.data() + 32);
  // Arc 1 comes after the 4-byte arc count and one 20-byte arc. Its first word is the next arc in
  // the list and its second word the target.
  const size_t arc1 = 36 + 20;
  // The state count follows the last arc, and the states after it take 8 bytes each, beginning
  // with the first arc.
  const size_t S0 = 36 + 20 * A0;
  const uint32_t S = vx_GetU32LE(good.data() + S0);
  // The prefix hash begins after the state count and the states; its second word is the bucket
  // count.
  const size_t P0 = S0 + 4 + 8 * S;
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;
  };
  // The lambdas that use computed positions capture them by reference and run within this test.
  // Negative targets stand for base states, so 0u - 7u is stored as -7 and names one that a
  // grammar with two base states lacks. The looping case makes arc 1 its own successor.
  const std::vector<Case> cases = {
      {"19 bytes", [](std::vector<uint8_t>& b) { b.resize(19); }, "Wrong Buffer Type"},
      {"class 2", [](std::vector<uint8_t>& b) { PutAt(b, 8, FSTClassStatic); }, "Wrong Buffer Type"},
      {"type 1", [](std::vector<uint8_t>& b) { PutAt(b, 12, FSTTypeAcceptor); }, "Wrong Buffer Type"},
      {"bucket count 0", [&](std::vector<uint8_t>& b) { PutAt(b, P0 + 4, 0); }, "Wrong FST Buffer"},
      {"bucket count 14 x 2^10 - 1 for a few arcs", [&](std::vector<uint8_t>& b) { PutAt(b, P0 + 4, 14 * 1024 - 1); }, "Wrong FST Buffer"},
      {"base count too big", [](std::vector<uint8_t>& b) { PutAt(b, 28, 100000); }, "Wrong FST Buffer"},
      {"target past the states", [&](std::vector<uint8_t>& b) { PutAt(b, arc1 + 4, 99); }, "Wrong FST Buffer"},
      {"target past the base states", [&](std::vector<uint8_t>& b) { PutAt(b, arc1 + 4, 0u - 7u); }, "Wrong FST Buffer"},
      {"next naming no arc", [&](std::vector<uint8_t>& b) { PutAt(b, arc1, 99); }, "Wrong FST Buffer"},
      {"looping list", [&](std::vector<uint8_t>& b) { PutAt(b, arc1, 1); }, "Wrong FST Buffer"},
      {"first arc past the arcs", [&](std::vector<uint8_t>& b) { PutAt(b, S0 + 4, 99); }, "Wrong FST Buffer"},
      {"cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }, "Wrong FST Buffer"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps damage from adding up.
    std::vector<uint8_t> b = good;
    c.damage(b);
    FSTSyntax* g = nullptr;
    Error e = FSTSyntax::CreateFromBuffer(A(), A(), nullptr, b.data(), static_cast<uint32_t>(b.size()), &g);
    EXPECT_NE(e.code, 0u) << c.name;
    EXPECT_EQ(g, nullptr) << c.name;
    // Read before the stream load below, which may record an error of its own.
    EXPECT_STREQ(err_LastInfo().text, c.message) << c.name;
    // The stream reader refuses alike.
    DataSectionRandomReader* rd = nullptr;
    ASSERT_EQ(DataSectionRandomReader::CreateOverMemory(A(), b.data(), static_cast<uint32_t>(b.size()), nullptr, &rd).code, 0u);
    Error es = FSTSyntax::CreateFromStream(A(), A(), nullptr, rd, &g);
    // The test drops its own reference whether the load worked or not, so a refused load must not
    // leave the reader held either.
    rd->Release();
    EXPECT_EQ(es.code, e.code) << c.name;
    EXPECT_EQ(g, nullptr) << c.name;
  }
  DataSectionRandomReader* rd = nullptr;
  ASSERT_EQ(DataSectionRandomReader::CreateOverMemory(A(), good.data(), static_cast<uint32_t>(good.size()), nullptr, &rd).code, 0u);
  FSTSyntax* g = nullptr;
  ASSERT_EQ(FSTSyntax::CreateFromStream(A(), A(), nullptr, rd, &g).code, 0u);
  rd->Release();
  Ref<FSTSyntax> loaded = Ref<FSTSyntax>::Adopt(g);
  // Loading through the stream and storing again must reproduce the buffer byte for byte, as the
  // buffer loader does in the seeded test.
  EXPECT_EQ(Store(loaded.Get()), good);
  // A fill with a buffer below the header size is refused.
  uint8_t small[19];
  uint32_t size = sizeof(small);
  EXPECT_NE(f->FillBuffer(small, &size).code, 0u);
}

TEST_F(SyntaxTest, FreedEntriesAreNotStored) {
  Ref<FSTSyntax> f = MakeGrammar();
  Add(f.Get(), {1, 2, 3});
  Add(f.Get(), {1, 2, 4});
  // Leaves a removed arc for label 4 behind, whose hash entries must not reach the stored buffer.
  RemoveExact(f.Get(), {1, 2, 4});
  f->Squeeze();
  std::vector<uint8_t> buf = Store(f.Get());
  FSTSyntax* g = nullptr;
  ASSERT_EQ(FSTSyntax::CreateFromBuffer(A(), A(), nullptr, buf.data(), static_cast<uint32_t>(buf.size()), &g).code, 0u);
  Ref<FSTSyntax> loaded = Ref<FSTSyntax>::Adopt(g);
  for (uint32_t e = 0; e < loaded->Record(0).prefixEntries->elementCount; ++e) {
    const auto* p = static_cast<const FSTSyntax::PrefixEntry*>(
        dpmemblock_ElementAt(loaded->Record(0).prefixEntries, e));
    // A removed arc carries the invalid label, so a loaded entry that pointed to one would show up
    // here.
    EXPECT_NE(loaded->Arc(0, p->arc).input, FSTSyntaxInvalidLabel);
  }
  // A later insertion into the loaded FST must not match a deleted tail.
  Add(loaded.Get(), {5, 2, 4});
  Add(loaded.Get(), {1, 2, 4});
  loaded->Squeeze();
  EXPECT_EQ(Language(loaded.Get()), (std::set<Seq>{{1, 2, 3}, {5, 2, 4}, {1, 2, 4}}));
}

// The script runs under an allocator that can fail, so each exit must release what it holds. The
// four sequences cover a shared tail, a prefix that becomes final and an extension past the end of
// a sequence.
TEST_F(SyntaxTest, FailedAllocationsLeakNothing) {
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    FSTSyntax* f = nullptr;
    VX_TRY(FSTSyntax::Create(a, a, nullptr, 2, 0, &f));
    // Takes ownership before the next VX_TRY, so any early return from here on releases the FST.
    Ref<FSTSyntax> hold = Ref<FSTSyntax>::Adopt(f);
    VX_TRY(f->SetBaseStateFlags(1, FSTFlagStateIsFinal));
    for (const Seq& s : std::vector<Seq>{{1, 2, 3}, {4, 2, 3}, {1, 2}, {1, 2, 3, 4}}) {
      auto e = Elements(s);
      VX_TRY(f->AddSequence(0, 1, e.data(), static_cast<uint32_t>(e.size())));
    }
    const FSTSequenceElement rm[2] = {{1, 1, 0}, {2, 2, 0}};
    const uint32_t offsets[2] = {0, 1};
    uint32_t count = 0;
    uint32_t* list = nullptr;
    Error err = f->RemoveSequences(0, 1, rm, 2, offsets, 2, 1, &count, &list);
    // Freed before the error is looked at, since VX_TRY would return past it. The list starts as
    // null in case the call fails before setting it.
    a.Free(list);
    VX_TRY(err);
    f->Squeeze();
    uint32_t size = 0;
    VX_TRY(f->FillBuffer(nullptr, &size));
    uint8_t* buf = nullptr;
    VX_TRY(a.MallocArray(size, &buf));
    err = f->FillBuffer(buf, &size);
    FSTSyntax* g = nullptr;
    if (!err) err = FSTSyntax::CreateFromBuffer(a, a, nullptr, buf, size, &g);
    // Runs whether the fill and the load worked or not, which is why these two steps keep the
    // error in err and do not return through VX_TRY.
    a.Free(buf);
    if (g != nullptr) g->DecRefCount();
    return err;
  });
}

}  // namespace

}  // namespace orvex
