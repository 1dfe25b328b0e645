// Seeded scripts of slot changes on a lexical-tree context, checked after
// every step against a model: the multiset of the slot's alternatives
// (word sequences). What the graph holds is read back as the chains from
// the slot's start node to its end node, each word node with its text, user
// id and pronunciations; the tree must hold exactly the pronunciations that
// some alternative still uses. Scripts also archive and reload the context
// and merge a second grammar into it, and go on with the result.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "context/tree/lextree_context.h"
#include "support/fst_grammar_stream.h"
#include "tree_context_util.h"

namespace orvex {
namespace {

// The words of the scripts. "A" shares "a"'s pronunciation, "ab" has two
// pronunciations, "ab2" repeats one of them: pronunciations are shared
// across words and must stay while any word uses them.
struct Word {
  const char* text;
  uint32_t userId;
  std::vector<std::vector<uint16_t>> prons;
};
const std::vector<Word>& Vocab() {
  static const std::vector<Word> v = {
      {"a", 1, {{1}}},         {"A", 2, {{1}}},         {"b", 3, {{2}}},        {"ab", 4, {{1, 2}, {1, 3}}},
      {"ab2", 5, {{1, 2}}},    {"c", 6, {{3}}},         {"cab", 7, {{3, 1, 2}}}, {"bb", 8, {{2, 2}}},
  };
  return v;
}

using Alt = std::vector<uint32_t>;  // vocabulary indices
using Model = std::multiset<Alt>;

// One word node read back: text, user id and its pronunciations' units.
using NodeView = std::pair<std::string, std::pair<uint32_t, std::set<std::vector<uint16_t>>>>;

NodeView Expected(uint32_t w) {
  const Word& word = Vocab()[w];
  return {word.text, {word.userId, std::set<std::vector<uint16_t>>(word.prons.begin(), word.prons.end())}};
}

std::multiset<std::vector<NodeView>> ModelView(const Model& m) {
  std::multiset<std::vector<NodeView>> r;
  for (const Alt& a : m) {
    std::vector<NodeView> v;
    for (uint32_t w : a) v.push_back(Expected(w));
    r.insert(v);
  }
  return r;
}

uint32_t FirstFollowerOf(const fsmnode& n) {
  return n.followers != nullptr && (n.followers[0] & kFslCountMask) != 0 ? n.followers[1] : kFsmInvalidId;
}

// The alternatives of every pair of the slot (they must agree), and the
// pronunciations they use.
std::multiset<std::vector<NodeView>> SlotView(LexTreeContext& c, const char* grammar, const char* slot,
                                              std::set<std::vector<uint16_t>>* used) {
  fsm& g = *c.BorrowFsm();
  fsmnodelist* pairs = nullptr;
  EXPECT_TRUE(c.BorrowFsmBnfInfo()->FindSlotNodePairs(grammar, slot, &pairs));
  if (pairs == nullptr) return {};
  uint32_t ends = 0;
  const LexTreeWordEnd* table = c.BorrowWordEnds(&ends);
  std::multiset<std::vector<NodeView>> first;
  fsmnode** nodes = &pairs->nodes[0];
  for (uint32_t p = 0; p < pairs->count; ++p) {
    const fsmnode* s = nodes[2 * p];
    const uint32_t endId = nodes[2 * p + 1]->Id();
    std::multiset<std::vector<NodeView>> alts;
    const uint32_t n = s->followers != nullptr ? s->followers[0] & kFslCountMask : 0;
    // A slot start has followers exactly while it is active.
    EXPECT_EQ(s->IsActive(), n != 0);
    for (uint32_t k = 0; k < n; ++k) {
      std::vector<NodeView> alt;
      for (uint32_t id = s->followers[1 + k]; id != endId && id != kFsmInvalidId;) {
        const fsmnode* node = g.GetNode(id);
        if (node == nullptr || alt.size() > 16) {
          ADD_FAILURE() << "broken chain at " << id;
          break;
        }
        const char* text = nullptr;
        EXPECT_FALSE(c.FetchString(g.StringId(*node), &text));
        NodeView v{text != nullptr ? text : "?", {g.UserId(*node), {}}};
        if (text != nullptr) {
          EXPECT_FALSE(c.ReturnString(text));
        }
        for (uint32_t t = 0; node->trans != nullptr && t < (node->trans[0] & kFstlCountMask); ++t) {
          const uint32_t idx = node->trans[1 + t];
          if (idx >= ends) {
            ADD_FAILURE() << "word end " << idx << " past the table";
            continue;
          }
          const uint16_t* units = nullptr;
          uint16_t count = 0, kind = 0;
          EXPECT_FALSE(c.BorrowLexTree()->GetTranscription(table[idx].node, &units, &count, &kind));
          const std::vector<uint16_t> pron(units, units + count);
          EXPECT_TRUE(v.second.second.insert(pron).second) << "pronunciation listed twice";
          if (used != nullptr) used->insert(pron);
          // The pronunciation's info lists the node back.
          bool listed = false;
          for (uint32_t i = 0; table[idx].info != nullptr && i < table[idx].info->count; ++i)
            listed = listed || table[idx].info->ids[i] == id;
          EXPECT_TRUE(listed);
        }
        alt.push_back(v);
        id = FirstFollowerOf(*node);
      }
      alts.insert(alt);
    }
    if (p == 0) first = alts;
    else EXPECT_EQ(alts, first) << "pair " << p;
  }
  return first;
}

// The two slots a script works on, after an optional merge.
struct SlotRef {
  const char* grammar;
  const char* slot;
  Model model;
};

// Checks every slot against its model, and that the tree holds the start's
// silence and the pronunciations in use, nothing more.
void Check(LexTreeContext& c, const std::vector<SlotRef>& slots, const std::string& where) {
  std::set<std::vector<uint16_t>> used;
  for (const SlotRef& s : slots)
    EXPECT_EQ(SlotView(c, s.grammar, s.slot, &used), ModelView(s.model)) << where << " slot " << s.slot;
  EXPECT_EQ(c.BorrowLexTree()->WordEndCount(), 1 + used.size()) << where;
}

LexTreeContext* Reload(OOCAllocator& a, IAcMod* model, LexTreeContext& c) {
  const std::vector<uint8_t> bytes = ArchiveToBytes(c);
  BinBlockStreamReader* r = nullptr;
  EXPECT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
  LexTreeContext* back = nullptr;
  EXPECT_FALSE(LexTreeContext::Create(a, a, model, *r, nullptr, nullptr, nullptr, &back)) << LastText();
  r->DecRefCount();
  return back;
}

// Adds the alternative to the slot and the model.
void Add(LexTreeContext& c, SlotRef& s, const Alt& alt) {
  Seq seq;
  std::vector<const char*> orth;
  std::vector<uint32_t> ids;
  for (uint32_t w : alt) {
    Term t;
    for (const auto& p : Vocab()[w].prons) t.push_back(Tr(8, p));
    seq.push_back(t);
    orth.push_back(Vocab()[w].text);
    ids.push_back(Vocab()[w].userId);
  }
  Terms terms(seq, orth, ids);
  uint32_t status[3] = {0, 0, 0};
  ASSERT_FALSE(c.SlotAddTermSeq(s.grammar, s.slot, terms.terms.data(), terms.Count(), status)) << LastText();
  ASSERT_EQ(status[0], 1u);
  s.model.insert(alt);
}

// Removes by the keys (orthography and user id) of the words; mode 0 takes
// alternatives equal to them, mode 1 those holding them contiguously.
void Remove(LexTreeContext& c, SlotRef& s, const Alt& keys, uint32_t mode) {
  std::vector<VX_TERMINAL> terms;
  for (uint32_t w : keys) terms.push_back(VX_TERMINAL{Vocab()[w].text, Vocab()[w].userId, nullptr, 0});
  uint32_t want = 0;
  for (auto it = s.model.begin(); it != s.model.end();) {
    bool match = mode == 0 ? *it == keys : false;
    for (size_t from = 0; mode != 0 && !match && from + keys.size() <= it->size(); ++from)
      match = std::equal(keys.begin(), keys.end(), it->begin() + from);
    if (match) {
      ++want;
      it = s.model.erase(it);
    } else {
      ++it;
    }
  }
  uint32_t removed = 99;
  ASSERT_FALSE(c.SlotRemoveAlternative(s.grammar, s.slot, terms.data(), uint32_t(terms.size()), mode, &removed))
      << LastText();
  EXPECT_EQ(removed, want);
}

Alt RandomAlt(std::mt19937& rng, uint32_t maxLen) {
  Alt a(1 + rng() % maxLen);
  for (uint32_t& w : a) w = rng() % Vocab().size();
  return a;
}

// One script: adds (often repeating an alternative already there), removals
// in both modes, clears, reloads, and one merge of a second grammar whose
// slot the script then edits too.
void RunScript(uint32_t seed, bool repeat) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  std::mt19937 rng(seed);
  LexTreeContext* c = nullptr;
  ASSERT_FALSE(LexTreeContext::CreateEmptyContextWithSlot(a, a, m.model, "g", "<gs>", 0, repeat, true, true, &c));
  std::vector<SlotRef> slots = {{"g", "<gs>", {}}};
  bool merged = false;
  for (uint32_t step = 0; step < 120; ++step) {
    const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    SlotRef& s = slots[rng() % slots.size()];
    const uint32_t op = rng() % 100;
    if (!merged && (op >= 96 || step == 60)) {
      // A second grammar with alternatives of its own joins this one.
      LexTreeContext* h = nullptr;
      ASSERT_FALSE(LexTreeContext::CreateEmptyContextWithSlot(a, a, m.model, "h", "<hs>", 0, !repeat, true, true, &h));
      SlotRef other{"h", "<hs>", {}};
      for (uint32_t i = 0; i < 4; ++i) Add(*h, other, RandomAlt(rng, 3));
      const std::vector<uint8_t> bytes = ArchiveToBytes(*h);
      h->DecRefCount();
      ASSERT_FALSE(c->Merge(bytes.data(), uint32_t(bytes.size()), 0)) << LastText();
      slots.push_back(other);
      merged = true;
    } else if (op < 45) {
      Alt alt = RandomAlt(rng, 3);
      if (!s.model.empty() && rng() % 3 == 0) alt = *std::next(s.model.begin(), rng() % s.model.size());
      Add(*c, s, alt);
    } else if (op < 65) {
      Alt keys = RandomAlt(rng, 3);
      if (!s.model.empty() && rng() % 2 == 0) keys = *std::next(s.model.begin(), rng() % s.model.size());
      Remove(*c, s, keys, 0);
    } else if (op < 85) {
      Remove(*c, s, RandomAlt(rng, 2), 1);
    } else if (op < 89) {
      ASSERT_FALSE(c->SlotClear(s.grammar, s.slot)) << LastText();
      s.model.clear();
    } else {
      LexTreeContext* back = Reload(a, m.model, *c);
      ASSERT_NE(back, nullptr) << where;
      Check(*back, slots, where + " reloaded");
      c->DecRefCount();
      c = back;
    }
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << where;
      break;
    }
    Check(*c, slots, where);
  }
  c->DecRefCount();
}

TEST(LexTreeSlotScript, SeededScriptsAgreeWithAMultisetOfAlternatives) {
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    RunScript(seed, seed % 2 == 0);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace orvex
