// The lexical tree: inserts per tree type, word ends and their moves,
// removal, the stored section and its refusals, merging and limits.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "context/tree/lextree.h"
#include "platform/stream/byte_order.h"
#include "support/counting_acmod.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

std::string LastText() { return err_LastInfo().text; }

using Units = std::vector<uint16_t>;

// Fixture owning a heap, a model, a dictionary and a tree that uses that dictionary. The tree is
// freed before the dictionary, and the heap must then hold no live block, so each test built on it
// also checks for leaks, including tables it has to free itself.
struct Tree {
  explicit Tree(uint32_t type = 0, uint16_t boundary = 1, uint16_t wordStart = 2) {
    EXPECT_FALSE(hmmdict::Create(heap.Allocator(), &model, 0, 4, 4, &d));
    EXPECT_FALSE(lextree::Create(heap.Allocator(), type, d, 0, boundary, wordStart, &t)) << LastText();
  }
  ~Tree() {
    lextree::Free(t);
    hmmdict::Free(d);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  lextree* operator->() const { return t; }
  // Inserts the pronunciation, then sets its info word; the second call is what turns the node
  // into a word end, AddPronounciation alone just finds or creates the path. The returned pointer
  // goes stale once a later insert or removal moves the array that holds the node.
  lextreenode* Add(const Units& u, uint32_t mode = kLexTreeModeStates, uint32_t info = 1) {
    lextreenode* n = nullptr;
    EXPECT_FALSE(t->AddPronounciation(u.data(), static_cast<uint32_t>(u.size()), mode, &n)) << LastText();
    EXPECT_FALSE(t->SetTranscriptionInfo(n, info));
    return n;
  }
  TestHeap heap;
  CountingTriphoneAcMod model;
  hmmdict* d = nullptr;
  lextree* t = nullptr;
};

// Every word end's transcription and info word, in pre-order.
std::vector<std::pair<Units, uint32_t>> Words(lextree& t) {
  // The callback given to Walk is a plain function pointer and cannot capture, so the tree and the
  // result list travel through the void pointer.
  struct Ctx {
    lextree* t;
    std::vector<std::pair<Units, uint32_t>> out;
  } c{&t, {}};
  EXPECT_FALSE(t.Walk(
      [](lextreenode* n, void* data) -> Error {
        Ctx& c = *static_cast<Ctx*>(data);
        const uint16_t* u = nullptr;
        uint16_t count = 0, kind = 0;
        VX_TRY(c.t->GetTranscription(n, &u, &count, &kind));
        // The units are copied out of the borrowed pointer here, so the result does not depend on
        // later calls on the tree.
        c.out.emplace_back(Units(u, u + count), n->Info());
        return kOk;
      },
      &c));
  return c.out;
}

// Info words and order are dropped, but duplicates are kept: a pronunciation held by two word ends
// would show up as a difference.
std::multiset<Units> WordSet(lextree& t) {
  std::multiset<Units> s;
  for (auto& w : Words(t)) s.insert(w.first);
  return s;
}

// Every node's parent link names the node whose array holds it.
void CheckLinks(const lextreenode& n, uint32_t* nodes) {
  ++*nodes;
  for (uint32_t i = 0; i < n.ChildCount(); ++i) {
    // Children are stored by value in their parent's array. When an array moves, its nodes get new
    // addresses, and the parent links of their own children must be rewritten; a missed one fails
    // here.
    EXPECT_EQ(n.children[i].parent, &n);
    CheckLinks(n.children[i], nodes);
  }
}
// Counts the nodes reachable from the root, the root included, and compares that with the tree's
// own counter. A branch that was cut off but still counted, or freed twice in the count, shows as
// a mismatch.
void CheckTree(lextree& t) {
  uint32_t nodes = 0;
  CheckLinks(*t.Root(), &nodes);
  EXPECT_EQ(nodes, t.NodeCount());
}

// Two calls: with a null buffer the tree reports the size, then it fills a buffer of exactly that
// size.
std::vector<uint8_t> Save(const lextree& t) {
  uint32_t size = 0;
  EXPECT_FALSE(t.SaveBinaryBuffer(nullptr, &size));
  std::vector<uint8_t> b(size);
  EXPECT_FALSE(t.SaveBinaryBuffer(b.data(), &size));
  return b;
}

TEST(LexTree, SamePronunciationTwiceAndEmpty) {
  Tree t;
  lextreenode* a = t.Add({5, 6, 7});
  const uint32_t nodes = t->NodeCount();
  // The root plus two nodes: three states do not take three nodes, because a node's HMM can cover
  // more than one state. MaxDepth below agrees, with 2 levels under the root.
  EXPECT_EQ(nodes, 3u);
  lextreenode* b = nullptr;
  const Units u{5, 6, 7};
  ASSERT_FALSE(t->AddPronounciation(u.data(), 3, kLexTreeModeStates, &b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(t->NodeCount(), nodes);
  // An empty pronunciation has no path to follow, so it yields the root itself and the null unit
  // pointer is accepted.
  ASSERT_FALSE(t->AddPronounciation(nullptr, 0, kLexTreeModeStates, &b));
  EXPECT_EQ(b, t->Root());
  EXPECT_EQ(t->MaxDepth(), 2u);
}

// Triphones per type for the units 10 11 12 13 (boundary 1, word start 2).
TEST(LexTree, TriphonesPerType) {
  struct Case {
    uint32_t type;
    // Expected neighbours handed to the model, one pair per unit. For type 0 every unit sees both:
    // 10 gets {2, 11}, with word start 2 on its left, and 13 gets {12, 1}, with boundary 1 on its
    // right. The other types put boundary 1 where they ignore a neighbour: type 5 keeps left
    // contexts alone, and type 4 keeps context for the second unit alone.
    std::vector<std::vector<uint16_t>> tri;  // left, right per position
  } cases[] = {
      {0, {{2, 11}, {10, 12}, {11, 13}, {12, 1}}}, {1, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}},
      {2, {{2, 11}, {1, 1}, {1, 1}, {1, 1}}},      {3, {{2, 11}, {1, 1}, {1, 1}, {1, 1}}},
      {4, {{1, 1}, {10, 12}, {1, 1}, {1, 1}}},     {5, {{2, 1}, {10, 1}, {11, 1}, {12, 1}}},
      {6, {{2, 1}, {10, 12}, {11, 1}, {12, 1}}},
  };
  for (const Case& c : cases) {
    Tree t(c.type);
    lextreenode* n = t.Add({10, 11, 12, 13}, kLexTreeModeUnits);
    std::vector<const lextreenode*> path;
    // Climbs from the word end by parent links and inserts at the front, so path[0] is the root
    // child and path[3] the last unit.
    for (const lextreenode* p = n; p != t->Root(); p = p->parent) path.insert(path.begin(), p);
    ASSERT_EQ(path.size(), 4u);
    for (uint16_t i = 0; i < 4; ++i) {
      const HmmEntry* e = t.d->Entry(path[i]->hmmId);
      ASSERT_EQ(e->stateCount, 4u);
      // Position within the word: 1 for the first unit, 2 for the last, 0 between them. The
      // entry's four states spell out left, unit, right and position, so they show which triphone
      // the tree asked for.
      const uint16_t pos = i == 0 ? 1 : i == 3 ? 2 : 0;
      EXPECT_EQ(Units(e->states, e->states + 4), (Units{c.tri[i][0], uint16_t(10 + i), c.tri[i][1], pos}))
          << "type " << c.type << " position " << i;
    }
    const uint16_t* u = nullptr;
    uint16_t count = 0, kind = 0;
    ASSERT_FALSE(t->GetTranscription(n, &u, &count, &kind));
    EXPECT_EQ(kind, kLexTreeKindUnits);
    EXPECT_EQ(Units(u, u + count), (Units{10, 11, 12, 13}));
  }
  Tree one(0);
  lextreenode* n = one.Add({10}, kLexTreeModeUnits);
  const HmmEntry* e = one.d->Entry(n->hmmId);
  // A one-unit word is first and last at once: position 3, word start 2 on the left and boundary 1
  // on the right.
  EXPECT_EQ(Units(e->states, e->states + 4), (Units{2, 10, 1, 3}));
}

TEST(LexTree, StateTranscriptionGivesEveryState) {
  Tree t;
  t.Add({5, 6, 7, 8, 9});
  auto w = Words(*t.t);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].first, (Units{5, 6, 7, 8, 9}));
  lextreenode* n = nullptr;
  const Units u{5, 6, 7, 8, 9};
  // Adding the same states again serves as a lookup of the word end, since Words does not pass on
  // the transcription kind.
  ASSERT_FALSE(t->AddPronounciation(u.data(), 5, kLexTreeModeStates, &n));
  uint16_t count = 0, kind = 0;
  const uint16_t* p = nullptr;
  ASSERT_FALSE(t->GetTranscription(n, &p, &count, &kind));
  EXPECT_EQ(kind, kLexTreeKindStates);
}

TEST(LexTree, WordEndWithChildrenMovesThemAndReports) {
  Tree t;
  t.Add({1, 2, 3, 4, 5, 6});
  t.Add({1, 2, 3, 4, 7, 8});
  lextreenode* mid = nullptr;
  const Units u{1, 2, 3, 4};
  ASSERT_FALSE(t->AddPronounciation(u.data(), 4, kLexTreeModeStates, &mid));
  // Kept for comparing addresses. The next call replaces this array, so the pointer must not be
  // followed afterwards.
  lextreenode* oldArray = mid->children;
  lextreeinsertinfo rep{};
  // The node already has children, and turning it into a word end rebuilds their array. The report
  // names the abandoned array and the node that owned it, which is what a holder of child pointers
  // needs to correct them; mid itself stays where it was.
  ASSERT_FALSE(t->SetTranscriptionInfo2(mid, 77, &rep));
  EXPECT_EQ(rep.oldArray, oldArray);
  EXPECT_EQ(rep.node, mid);
  EXPECT_NE(mid->children, oldArray);
  EXPECT_EQ(mid->Info(), 77u);
  EXPECT_EQ(t->WordEndCount(), 3u);
  CheckTree(*t.t);
  // Replacing the word of a word end with children keeps the report as it was.
  lextreeinsertinfo same{reinterpret_cast<lextreenode*>(&rep), mid, 0, 0};
  // The address of rep cannot be a child array, so finding it still in oldArray proves that the
  // call did not write to the report. The node was a word end already, so no array had to move.
  ASSERT_FALSE(t->SetTranscriptionInfo2(mid, 78, &same));
  EXPECT_EQ(same.oldArray, reinterpret_cast<lextreenode*>(&rep));
  EXPECT_EQ(mid->Info(), 78u);
  EXPECT_EQ(t->WordEndCount(), 3u);
}

TEST(LexTree, InsertionReportNamesRootBranchAndMove) {
  Tree t;
  t.Add({1, 2});
  t.Add({3, 4});
  // The address of the root's first array, taken before the insert that will move it; compared
  // later, not read through.
  lextreenode* first = &t->Root()->children[0];
  lextreeinsertinfo rep{};
  lextreenode* n = nullptr;
  const Units u{5, 6, 7};
  ASSERT_FALSE(t->AddPronounciation2(u.data(), 3, kLexTreeModeStates, &rep, &n));
  // The two earlier words hold root positions 0 and 1, so the new branch is at 2. Its states 5 6 7
  // take two levels, hence depth 2, and the root's array had to grow, hence the root as the
  // reported node.
  EXPECT_EQ(rep.rootBranch, 2u);
  EXPECT_EQ(rep.depth, 2u);
  EXPECT_EQ(rep.oldArray, first);
  EXPECT_EQ(rep.node, t->Root());
  EXPECT_TRUE(t->Root()->children[2].IsRootChild());
  CheckTree(*t.t);
}

// Move callback that notes each word end's old and new address. The old address is a map key and
// nothing more, as its array may be gone; a second report for the same old address replaces the
// first.
struct Moves {
  std::map<lextreenode*, lextreenode*> seen;
  static Error Record(lextreenode* from, lextreenode* to, void* data) {
    static_cast<Moves*>(data)->seen[from] = to;
    return kOk;
  }
};

TEST(LexTree, RemovalDropsBranchUpToSharedNode) {
  Tree t;
  t.Add({1, 2, 3, 4}, kLexTreeModeStates, 11);
  // The word end for 7 8 lies in the array below node 5 6. The third Add grows the array below
  // node 1 2, one level higher, so b remains valid for the removal.
  lextreenode* b = t.Add({1, 2, 5, 6, 7, 8}, kLexTreeModeStates, 12);
  t.Add({1, 2, 9, 10}, kLexTreeModeStates, 13);
  const uint32_t before = t->NodeCount();
  Moves m;
  ASSERT_FALSE(t->RemoveTranscription(b, &Moves::Record, &m));
  // The words share node 1 2. The nodes for 5 6 and 7 8 serve no other word and go, while 1 2
  // stays because 3 4 and 9 10 still hang from it: six nodes with the root become four.
  EXPECT_EQ(t->NodeCount(), before - 2);
  EXPECT_EQ(t->WordEndCount(), 2u);
  // The shared node's array was rebuilt: both remaining word ends moved.
  EXPECT_EQ(m.seen.size(), 2u);
  for (auto& kv : m.seen) EXPECT_TRUE(kv.second->IsWordEnd());
  CheckTree(*t.t);
  auto w = Words(*t.t);
  ASSERT_EQ(w.size(), 2u);
  // The info words 11 and 13 must travel with the nodes when the array is rebuilt, and the
  // remaining children keep their order.
  EXPECT_EQ(w[0], std::make_pair(Units{1, 2, 3, 4}, 11u));
  EXPECT_EQ(w[1], std::make_pair(Units{1, 2, 9, 10}, 13u));
  // Removing a node that is no word end changes nothing.
  ASSERT_FALSE(t->RemoveTranscription(t->Root(), nullptr, nullptr));
  EXPECT_EQ(t->WordEndCount(), 2u);
}

TEST(LexTree, RootChildrenKeepTheirPositions) {
  Tree t;
  t.Add({1, 2});
  t.Add({3, 4});
  t.Add({5, 6});  // moved the root's array: take nodes by position
  ASSERT_FALSE(t->RemoveTranscription(&t->Root()->children[0], nullptr, nullptr));
  // The emptied first child keeps its slot. Closing the gap would renumber the branches after it,
  // and root positions are handed out by insertion reports and merges.
  ASSERT_EQ(t->Root()->ChildCount(), 3u);
  EXPECT_EQ(t->Root()->children[0].ChildCount(), 0u);
  EXPECT_TRUE(t->Root()->children[0].IsRootChild());
  // The last root child goes, with the empty children directly before it:
  // none while the middle one lives, then both.
  ASSERT_FALSE(t->RemoveTranscription(&t->Root()->children[2], nullptr, nullptr));
  EXPECT_EQ(t->Root()->ChildCount(), 2u);
  ASSERT_FALSE(t->RemoveTranscription(&t->Root()->children[1], nullptr, nullptr));
  // Removing the middle child makes it the last one, and the slot emptied at the start goes with
  // it, so the count falls from 2 to 0 and just the root is left.
  EXPECT_EQ(t->Root()->ChildCount(), 0u);
  EXPECT_EQ(t->NodeCount(), 1u);
  CheckTree(*t.t);
}

TEST(LexTree, RemovingWordEndWithChildrenKeepsThem) {
  Tree t;
  t.Add({1, 2, 3, 4}, kLexTreeModeStates, 5);
  lextreenode* mid = t.Add({1, 2}, kLexTreeModeStates, 6);
  Moves m;
  // The node is still needed as the path to 3 4, so it loses its word end but is not deleted. Its
  // child array is rebuilt, as it is when a word end is set.
  ASSERT_FALSE(t->RemoveTranscription(mid, &Moves::Record, &m));
  EXPECT_FALSE(mid->IsWordEnd());
  EXPECT_EQ(m.seen.size(), 1u);  // the child word end moved with its array
  EXPECT_EQ(Words(*t.t), (std::vector<std::pair<Units, uint32_t>>{{{1, 2, 3, 4}, 5}}));
  CheckTree(*t.t);
}

// Seeded scripts of adds and removes agree with a multiset of words.
TEST(LexTree, SeededScriptsAgreeWithModel) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    Tree t;
    std::mt19937 rng(seed);
    // The keys are the model. The stored node pointers go stale as arrays move, so they are not
    // used to reach a node.
    std::map<Units, lextreenode*> live;
    for (int step = 0; step < 300; ++step) {
      if (!live.empty() && rng() % 3 == 0) {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        const Units u = it->first;
        live.erase(it);
        // Find the node again: nodes move when arrays change.
        lextreenode* n = nullptr;
        // The pronunciation is live, so this adds nothing and returns its current node.
        ASSERT_FALSE(t->AddPronounciation(u.data(), static_cast<uint32_t>(u.size()), kLexTreeModeStates, &n));
        ASSERT_TRUE(n->IsWordEnd());
        ASSERT_FALSE(t->RemoveTranscription(n, nullptr, nullptr));
      } else {
        Units u(1 + rng() % 6);
        // Four unit values and lengths of 1 to 6 make shared prefixes, and words that are prefixes
        // of others, frequent.
        for (auto& x : u) x = static_cast<uint16_t>(rng() % 4);
        // A live pronunciation has one word end however often it is added, so repeats are skipped.
        if (live.count(u)) continue;
        live[u] = t.Add(u, kLexTreeModeStates, 1);
      }
      ASSERT_EQ(t->WordEndCount(), live.size());
    }
    std::multiset<Units> want;
    for (auto& kv : live) want.insert(kv.first);
    EXPECT_EQ(WordSet(*t.t), want) << seed;
    CheckTree(*t.t);
    // And through the stored form.
    auto b = Save(*t.t);
    lextree* r = nullptr;
    // The section stores HMM ids, not states, so it has to be read with the dictionary it was
    // written against.
    ASSERT_FALSE(lextree::CreateFromBuffer(t.heap.Allocator(), b.data(), static_cast<uint32_t>(b.size()), t.d, &r));
    EXPECT_EQ(WordSet(*r), want);
    lextree::Free(r);
  }
}

TEST(LexTree, SectionRoundTripAndShortHeader) {
  Tree t(0);
  t.Add({1, 2, 3}, kLexTreeModeStates);
  t.Add({1, 2}, kLexTreeModeStates);
  t.Add({1, 4, 5, 6, 7}, kLexTreeModeStates);
  t.Add({8}, kLexTreeModeStates);
  auto b = Save(*t.t);
  WriteFuzzSeed("lextree_section", "four_words.bin", b);
  // The long header is 12 bytes: 0xFFFF at offset 6 marks the form, and offset 8 holds the
  // word-end count, here 4.
  EXPECT_EQ(vx_GetU16LE(b.data() + 6), 0xFFFFu);
  EXPECT_EQ(vx_GetU32LE(b.data() + 8), 4u);
  lextree* r = nullptr;
  ASSERT_FALSE(lextree::CreateFromBuffer(t.heap.Allocator(), b.data(), static_cast<uint32_t>(b.size()), t.d, &r));
  EXPECT_EQ(r->NodeCount(), t->NodeCount());
  EXPECT_EQ(r->WordEndCount(), 4u);
  EXPECT_EQ(r->MaxDepth(), t->MaxDepth());
  auto want = Words(*t.t);
  auto got = Words(*r);
  ASSERT_EQ(got.size(), want.size());
  // Transcriptions are compared, info words are not.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].first, want[i].first);
  // Writing the loaded tree gives the same bytes, so node order and header survive a round trip.
  EXPECT_EQ(Save(*r), b);
  lextree::Free(r);
  // The short form: the long header's six extra bytes dropped.
  std::vector<uint8_t> s(b.begin(), b.begin() + 6);
  // Dropping bytes 6 to 11 removes the marker and the count, so the nodes follow the first 6 bytes
  // directly. The 4 word ends expected below must then come from the nodes themselves.
  s.insert(s.end(), b.begin() + 12, b.end());
  ASSERT_FALSE(lextree::CreateFromBuffer(t.heap.Allocator(), s.data(), static_cast<uint32_t>(s.size()), t.d, &r));
  EXPECT_EQ(r->WordEndCount(), 4u);
  lextree::Free(r);
}

TEST(LexTree, ReaderRefusesBadSections) {
  Tree t;
  t.Add({1, 2, 3});
  t.Add({1, 4});
  auto b = Save(*t.t);
  // Every cut of the section is refused as a data error (a cut inside the
  // header, or a node sequence that ends early).
  for (size_t n = 0; n < b.size(); ++n) {
    lextree* r = nullptr;
    Error e = lextree::CreateFromBuffer(t.heap.Allocator(), b.data(), static_cast<uint32_t>(n), t.d, &r);
    EXPECT_TRUE(e) << n;
    EXPECT_EQ(r, nullptr);
  }
  struct Case {
    const char* name;
    // Byte offset of the 16-bit field to overwrite: 0 is the type, 12 the root's HMM id, 14 its
    // child count and 16 the first child's id. The value 0x3FFF is 16383, the highest count a node
    // may have, so it is the section's length that rules it out.
    size_t at;
    uint16_t value;
    const char* text;
  } cases[] = {
      {"type", 0, 7, "Error in lextree section: unknown tree type"},
      {"root id", 12, 0x7FFF, "Error in lextree section: root HMM id is not in the dictionary"},
      {"root count", 14, 0x3FFF, "Error in lextree section: child count beyond the section"},
      {"node id", 16, 0x7F00, "Error in lextree section: HMM id 32512 is not in the dictionary"},
  };
  for (const Case& c : cases) {
    // Each case patches a fresh copy, so the expected text belongs to that one change.
    auto bad = b;
    vx_PutU16LE(bad.data() + c.at, c.value);
    lextree* r = nullptr;
    Error e = lextree::CreateFromBuffer(t.heap.Allocator(), bad.data(), static_cast<uint32_t>(bad.size()), t.d, &r);
    EXPECT_TRUE(e) << c.name;
    EXPECT_EQ(LastText(), c.text) << c.name;
  }
  // The last HMM id of the dictionary is accepted, the next refused.
  auto edge = b;
  const uint16_t count = static_cast<uint16_t>(t.d->Count());
  // Ids run from 0 to count - 1, so count - 1 is the highest valid one and count itself, tried
  // next, is the first refused.
  vx_PutU16LE(edge.data() + 12, static_cast<uint16_t>(count - 1));
  lextree* r = nullptr;
  ASSERT_FALSE(lextree::CreateFromBuffer(t.heap.Allocator(), edge.data(), static_cast<uint32_t>(edge.size()), t.d, &r));
  lextree::Free(r);
  vx_PutU16LE(edge.data() + 12, count);
  EXPECT_TRUE(lextree::CreateFromBuffer(t.heap.Allocator(), edge.data(), static_cast<uint32_t>(edge.size()), t.d, &r));
}

TEST(LexTree, ChildAndIdLimitsAreErrors) {
  Tree t;
  // 16383 root children fit, the next is refused.
  for (uint32_t i = 0; i < kLexTreeMaxChildren; ++i) {
    const uint16_t u = static_cast<uint16_t>(i);
    lextreenode* n = nullptr;
    ASSERT_FALSE(t->AddPronounciation(&u, 1, kLexTreeModeStates, &n)) << i;
  }
  // The loop used states 0 to 16382, so 20000 cannot reuse a child and needs a new one.
  const uint16_t more = 20000;
  lextreenode* n = nullptr;
  EXPECT_TRUE(t->AddPronounciation(&more, 1, kLexTreeModeStates, &n));
  EXPECT_EQ(LastText(), "Too many children in a lexical-tree node");
  // The refused insert left the full root as it was.
  EXPECT_EQ(t->Root()->ChildCount(), kLexTreeMaxChildren);
  // HMM ids from 0x8000 on cannot be represented.
  uint16_t id = 0;
  // Fills the dictionary directly, one new sequence per id, until it has handed out the first id
  // the tree cannot hold. The dictionary accepts it, so the refusal below has to come from the
  // tree.
  for (uint32_t s = t.d->Count(); s <= kLexTreeMaxHmmId + 1; ++s) {
    const uint16_t state = static_cast<uint16_t>(30000 + s);
    ASSERT_FALSE(t.d->InsertStateSequence(&state, 1, &id));
  }
  ASSERT_EQ(id, kLexTreeMaxHmmId + 1);
  const uint16_t last = static_cast<uint16_t>(30000 + kLexTreeMaxHmmId + 1);
  const Units deep{1, 2, last};
  EXPECT_TRUE(t->AddPronounciation(deep.data(), 3, kLexTreeModeStates, &n));
  EXPECT_EQ(LastText(), "HMM id too large for the lexical tree");
}

// Merging equals building from both inputs.
TEST(LexTree, MergeEqualsBuildingFromBoth) {
  // The inputs overlap on purpose: 4 5 is in both, 1 2 3 6 extends a word of the first, 1 is new
  // but starts like others, and 7 opens a new branch. The union has 6 words.
  const std::vector<Units> first{{1, 2, 3}, {1, 2}, {4, 5}}, second{{1, 2, 3, 6}, {7}, {4, 5}, {1}};
  Tree a, both, other;
  for (auto& u : first) {
    a.Add(u, kLexTreeModeStates, 9);
    both.Add(u);
  }
  for (auto& u : second) {
    other.Add(u);
    both.Add(u);
  }
  auto b = Save(*other.t);
  uint16_t* map = nullptr;
  // The section's ids belong to the other dictionary. Merging the dictionaries first yields the
  // map from those ids to this tree's, without which the nodes could not be matched.
  ASSERT_FALSE(a.d->Merge2In1(*other.d, &map));
  Moves m;
  lextreenode** ends = nullptr;
  uint8_t* branches = nullptr;
  uint32_t count = 0;
  ASSERT_FALSE(a->Merge2In1(b.data(), static_cast<uint32_t>(b.size()), map, other.d->Count(), &Moves::Record, &m,
                            &ends, &branches, &count))
      << LastText();
  // One entry per word end of the section, including 4 5, which the tree already had.
  ASSERT_EQ(count, 4u);
  std::multiset<Units> got;
  for (auto& w : Words(*a.t)) got.insert(w.first);
  std::set<Units> want(second.begin(), second.end());
  want.insert(first.begin(), first.end());
  EXPECT_EQ(std::set<Units>(got.begin(), got.end()), want);
  // The comparison above is between sets; this count of 6 adds that the shared word did not get a
  // second word end.
  EXPECT_EQ(a->WordEndCount(), want.size());
  // The tables list the section's word ends in its order.
  auto ow = Words(*other.t);
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t* u = nullptr;
    uint16_t n = 0, kind = 0;
    ASSERT_FALSE(a->GetTranscription(ends[i], &u, &n, &kind));
    EXPECT_EQ(Units(u, u + n), ow[i].first);
    const lextreenode* top = ends[i];
    while (top != a->Root() && !top->IsRootChild()) top = top->parent;
    if (top != a->Root()) {
      // branches[i] is the root position of the branch that holds ends[i], obtained here as the
      // distance of the root child from the start of the root's array.
      EXPECT_EQ(branches[i], top - a->Root()->children);
    }
  }
  // Every moved word end of the first tree was reported where it went.
  EXPECT_FALSE(m.seen.empty());
  for (auto& kv : m.seen) EXPECT_TRUE(kv.second->IsWordEnd());
  CheckTree(*a.t);
  // The tables and the map pass to the caller, who returns them to the allocator that the tree and
  // dictionary use.
  a.heap.Allocator().Free(ends);
  a.heap.Allocator().Free(branches);
  a.heap.Allocator().Free(map);
}

TEST(LexTree, MergeRefusals) {
  Tree a, other;
  a.Add({1, 2});
  other.Add({1, 3});
  other.Add({4});
  auto b = Save(*other.t);
  uint16_t* map = nullptr;
  ASSERT_FALSE(a.d->Merge2In1(*other.d, &map));
  const uint32_t mapCount = other.d->Count();
  struct Case {
    const char* name;
    std::vector<uint8_t> section;
    const char* text;
  };
  auto wrongCount = b;
  // The section has two word ends and its header now claims three.
  vx_PutU32LE(wrongCount.data() + 8, 3);
  auto wrongType = b;
  vx_PutU16LE(wrongType.data(), 1);
  // CreateFromBuffer reads this short form, but a merge refuses it: it carries no word-end count.
  std::vector<uint8_t> shortForm(b.begin(), b.begin() + 6);
  shortForm.insert(shortForm.end(), b.begin() + 12, b.end());
  auto badId = b;
  // Ids are looked up in the map, so mapCount is one past its last entry.
  vx_PutU16LE(badId.data() + 16, static_cast<uint16_t>(mapCount));
  const Case cases[] = {
      {"count", wrongCount, "Error in lextree section: word-end count does not match its nodes"},
      {"type", wrongType, "Error in lextree section: trying to merge a context with a different type"},
      {"short", shortForm, "Error in lextree section"},
      {"id", badId, ""},
  };
  const auto before = Save(*a.t);
  for (const Case& c : cases) {
    lextreenode** ends = nullptr;
    uint8_t* branches = nullptr;
    uint32_t count = 0;
    Error e = a->Merge2In1(c.section.data(), static_cast<uint32_t>(c.section.size()), map, mapCount, nullptr,
                           nullptr, &ends, &branches, &count);
    EXPECT_TRUE(e) << c.name;
    if (*c.text) {
      EXPECT_EQ(LastText(), c.text) << c.name;
    }
    // The saved bytes are equal before and after each refusal, so the cases can share one tree.
    EXPECT_EQ(Save(*a.t), before) << c.name;  // checked before anything changes
  }
  a.heap.Allocator().Free(map);
}

TEST(LexTree, AllocationFailures) {
  TestHeap h;
  CountingTriphoneAcMod model;
  hmmdict* d = nullptr;
  ASSERT_FALSE(hmmdict::Create(h.Allocator(), &model, 0, 4, 4, &d));
  std::vector<uint8_t> section;
  {
    lextree* t = nullptr;
    ASSERT_FALSE(lextree::Create(h.Allocator(), 0, d, 0, 1, 2, &t));
    for (uint16_t i = 0; i < 40; ++i) {
      // The middle unit i makes all 40 words distinct, while i % 7 gives them just seven different
      // first units.
      const Units u{uint16_t(i % 7), uint16_t(i), uint16_t(i / 3)};
      lextreenode* n = nullptr;
      ASSERT_FALSE(t->AddPronounciation(u.data(), 3, kLexTreeModeStates, &n));
      ASSERT_FALSE(t->SetTranscriptionInfo(n, i + 1));
    }
    section = Save(*t);
    lextree::Free(t);
  }
  // The body gets the sweep's allocator, while the dictionary stays on the test's own heap, so the
  // failures strike the tree's allocations. VX_TRY may return at once because a failed read leaves
  // no tree behind.
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    lextree* r = nullptr;
    VX_TRY(lextree::CreateFromBuffer(a, section.data(), static_cast<uint32_t>(section.size()), d, &r));
    lextree::Free(r);
    return kOk;
  });
  // A merge that fails part way may leave the tree half merged, but nothing
  // leaks once the tree is freed.
  std::vector<uint16_t> map(d->Count());
  // Section and target tree use the same dictionary, so each id maps to itself.
  for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint16_t>(i);
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    lextree* t = nullptr;
    VX_TRY(lextree::Create(a, 0, d, 0, 1, 2, &t));
    const Units u{3, 4, 5};
    lextreenode* n = nullptr;
    // From here errors are kept in e instead of returned, because the tree and any tables must be
    // freed on the failing path too.
    Error e = t->AddPronounciation(u.data(), 3, kLexTreeModeStates, &n);
    if (!e) e = t->SetTranscriptionInfo(n, 1);
    lextreenode** ends = nullptr;
    uint8_t* branches = nullptr;
    uint32_t count = 0;
    if (!e)
      e = t->Merge2In1(section.data(), static_cast<uint32_t>(section.size()), map.data(),
                       static_cast<uint32_t>(map.size()), nullptr, nullptr, &ends, &branches, &count);
    a.Free(ends);
    a.Free(branches);
    lextree::Free(t);
    return e;
  });
  hmmdict::Free(d);
}

}  // namespace
