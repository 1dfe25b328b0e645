// The BNF information of grammar graphs: its stored form bound to graph
// nodes, lookups, rule lists and merging.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "context/tree/fsm_bnf_info.h"
#include "platform/stream/byte_order.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

std::string Text() { return err_LastInfo().text; }

// A graph of n nodes: node 0 the start node followed directly by node 1.
struct Graph {
  // n must be at least 2, because node 1 is made a follower of node 0. A new graph numbers its
  // nodes in order of creation, so the ids run from 0 to n - 1.
  explicit Graph(uint32_t n, OOCAllocator& a) {
    EXPECT_FALSE(fsm::Create(a, false, false, &g));
    for (uint32_t i = 0; i < n; ++i) {
      fsmnode* node = nullptr;
      EXPECT_FALSE(g->CreateNode(0, kFsmNoUserId, &node));
    }
    g->SetStartNode(g->GetNode(0));
    // This link is what rule flag 1 looks for: it selects rules whose node directly follows the
    // start node.
    EXPECT_FALSE(g->FollowerListPushBack(g->GetNode(1), &g->GetNode(0)->followers));
  }
  // Tests free their fsmbnfinfo before this runs, as it refers to nodes of the graph, and declare
  // the heap before the graph so that it outlives both.
  ~Graph() { fsm::Free(g); }
  fsm* g = nullptr;
};

// Stored form: grammars {name, slots {name, pairs}, rules {name, ids}}.
struct G {
  std::string name;
  std::vector<std::pair<std::string, std::vector<uint32_t>>> slots;  // ids: open, close, ...
  std::vector<std::pair<std::string, std::vector<uint32_t>>> rules;
};
// Encodes the format independently of SaveBinaryBuffer, so a comparison with its output checks the
// writer too. Numbers are 32-bit little-endian words.
std::vector<uint8_t> Store(const std::vector<G>& gs) {
  std::vector<uint8_t> b;
  auto word = [&](uint32_t v) {
    // The buffer grows before data() is taken, since growing may move it.
    b.resize(b.size() + 4);
    vx_PutU32LE(b.data() + b.size() - 4, v);
  };
  auto name = [&](const std::string& s) {
    // Rounds up to a multiple of 4 with room for at least one NUL: "g1" takes 4 bytes with two
    // NULs, "<a>" takes 4 with one, and a name of four characters would take 8.
    const size_t n = (s.size() + 4) & ~size_t{3};
    b.insert(b.end(), s.begin(), s.end());
    b.insert(b.end(), n - s.size(), 0);
  };
  word(kFsmBnfInfoVersion);
  word(uint32_t(gs.size()));
  for (const G& g : gs) {
    name(g.name);
    word(uint32_t(g.slots.size()));
    for (const auto& s : g.slots) {
      name(s.first);
      // A slot stores its number of pairs, a rule its number of ids: {2, 3, 4, 5} is written as 2
      // and then four ids.
      word(uint32_t(s.second.size() / 2));
      for (uint32_t id : s.second) word(id);
    }
    word(uint32_t(g.rules.size()));
    for (const auto& r : g.rules) {
      name(r.first);
      word(uint32_t(r.second.size()));
      for (uint32_t id : r.second) word(id);
    }
  }
  return b;
}

// A node list of count entries over the given nodes (pairs: 2 x count).
std::unique_ptr<fsmnodelist, void (*)(void*)> List(uint32_t count, std::vector<fsmnode*> nodes) {
  // The count is given apart from the nodes because a slot counts pairs: List(1, {open, close})
  // holds two nodes. Memory from calloc has to go back through std::free, hence the deleter.
  void* p = std::calloc(1, sizeof(fsmnodelist) + sizeof(fsmnode*) * nodes.size());
  fsmnodelist* l = static_cast<fsmnodelist*>(p);
  l->count = count;
  for (size_t i = 0; i < nodes.size(); ++i) l->nodes[i] = nodes[i];
  return {l, std::free};
}

// Names are copied before FreeRules, after which the list must not be read.
std::vector<std::string> Rules(fsmbnfinfo& info, uint32_t flags) {
  RuleNamePair* list = nullptr;
  uint32_t n = 0;
  EXPECT_FALSE(info.GetRules(flags, &list, &n));
  std::vector<std::string> r;
  for (uint32_t i = 0; i < n; ++i) r.push_back(std::string(list[i].grammarName) + "/" + list[i].ruleName);
  info.FreeRules(list);
  return r;
}

// Node 6 belongs to a rule in both grammars, which tests the order of lookup, and "<d>" has no
// nodes, which tests an empty list.
const std::vector<G> kTwo = {
    {"g1", {{"<s>", {2, 3, 4, 5}}}, {{"<a>", {1}}, {"<b>", {6, 7}}}},
    {"g2", {}, {{"<c>", {6}}, {"<d>", {}}}},
};

TEST(FsmBnfInfoTest, LoadsBindsNodesAndSavesTheSameBytes) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  Graph graph(8, a);
  const std::vector<uint8_t> stored = Store(kTwo);
  fsmbnfinfo* info = nullptr;
  ASSERT_FALSE(fsmbnfinfo::CreateFromBuffer(a, graph.g, stored.data(), uint32_t(stored.size()), &info)) << Text();
  // Loading marks both ends of every slot pair in the graph, here nodes 2 to 5, and leaves the
  // other nodes unmarked.
  for (uint32_t id = 0; id < 8; ++id)
    EXPECT_EQ((graph.g->GetNode(id)->word & kFsmSlotBoundary) != 0, id >= 2 && id <= 5) << id;
  uint32_t size = 0;
  // A null buffer asks for the size only; the second call then writes into a buffer of that size.
  ASSERT_FALSE(info->SaveBinaryBuffer(nullptr, &size));
  EXPECT_EQ(size, stored.size());
  std::vector<uint8_t> saved(size);
  ASSERT_FALSE(info->SaveBinaryBuffer(saved.data(), &size));
  // Padding after a name's NUL is 0xAA when written.
  for (size_t i = 0; i < saved.size(); ++i)
    if (saved[i] == 0xAA) saved[i] = 0;
  // Turning 0xAA into 0 hides no difference in the expected names and ids, as none of them
  // contains that byte.
  EXPECT_EQ(saved, stored);

  const char* g = nullptr;
  const char* r = nullptr;
  info->FindActivatableRule(graph.g->GetNode(6), &g, &r);  // in g1's <b> before g2's <c>
  EXPECT_STREQ(g, "g1");
  EXPECT_STREQ(r, "<b>");
  // Node 0 is in no rule, so both outputs are reset to null rather than keeping the names found
  // before.
  info->FindActivatableRule(graph.g->GetNode(0), &g, &r);
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(r, nullptr);
  fsmnodelist* list = nullptr;
  ASSERT_TRUE(info->FindSlotNodePairs("g1", "<s>", &list));
  // Two pairs mean four nodes, so nodes[3] is the closing node of the second pair.
  EXPECT_EQ(list->count, 2u);
  EXPECT_EQ(list->nodes[3], graph.g->GetNode(5));
  EXPECT_FALSE(info->FindSlotNodePairs("g2", "<s>", &list));
  // A rule without nodes is still found; its list has count 0 and a null first entry.
  ASSERT_TRUE(info->FindActivationNodeList("g2", "<d>", &list));
  EXPECT_EQ(list->count, 0u);
  EXPECT_EQ(list->nodes[0], nullptr);
  fsmnodelist** lists = nullptr;
  uint32_t n = 0;
  ASSERT_FALSE(info->FetchActivatableNodeLists(&lists, &n));
  // One list for each of the four rules, the empty one included; the slot is not counted.
  EXPECT_EQ(n, 4u);
  info->ReturnActivatableNodeLists(lists);

  struct {
    uint32_t flags;
    std::vector<std::string> want;
  } rules[] = {
      {1, {"g1/<a>"}},  // node 1 follows the start node
      {2, {"g1/<a>", "g1/<b>", "g2/<c>", "g2/<d>"}},
      {4, {"g1/<s>"}},
      {6, {"g1/<s>", "g1/<a>", "g1/<b>", "g2/<c>", "g2/<d>"}},
  };
  for (const auto& c : rules) EXPECT_EQ(Rules(*info, c.flags), c.want) << c.flags;
  fsmbnfinfo::Free(info);
}

TEST(FsmBnfInfoTest, ReaderRefusesBadData) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  Graph graph(8, a);
  std::vector<uint8_t> truncated = Store(kTwo);
  // The data ends with the id count of "<d>", so the cut leaves only half of that word.
  truncated.resize(truncated.size() - 2);
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string text;
  } cases[] = {
      {"no grammars", Store({}), "No grammars in BNF+ data."},
      {"slot without pairs", Store({{"g", {{"<s>", {}}}, {{"<a>", {1}}}}}), "Error in activatable node data."},
      {"no rule", Store({{"g", {{"<s>", {2, 3}}}, {}}}), "A context without start rule can't be used for recognition"},
      {"rule node outside the graph", Store({{"g", {}, {{"<a>", {8}}}}}),
       "BNF+ data names a node that is not in the grammar graph"},
      {"slot node outside the graph", Store({{"g", {{"<s>", {2, 0xFFFFFF}}}, {{"<a>", {1}}}}}),
       "BNF+ data names a node that is not in the grammar graph"},
      {"truncated", truncated, "Truncated BNF+ data"},
  };
  // All cases load onto the same graph, so a slot bit left by any of them shows up in the last
  // loop. In one, the opening node 2 is valid and only the closing id is not. Id 8 is the first
  // one outside a graph of 8 nodes.
  for (const auto& c : cases) {
    fsmbnfinfo* info = nullptr;
    Error e = fsmbnfinfo::CreateFromBuffer(a, graph.g, c.bytes.data(), uint32_t(c.bytes.size()), &info);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_DATA)) << c.name;
    EXPECT_EQ(Text(), c.text) << c.name;
    EXPECT_EQ(info, nullptr);
  }
  // No slot bit is left behind by a failed load.
  for (uint32_t id = 0; id < 8; ++id) EXPECT_EQ(graph.g->GetNode(id)->word & kFsmSlotBoundary, 0u) << id;
}

TEST(FsmBnfInfoTest, MergeShiftsNodeIdsAndRefusesASecondGrammarOfAName) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  Graph graph(16, a);
  const std::vector<uint8_t> first = Store({kTwo[0]});
  fsmbnfinfo* info = nullptr;
  ASSERT_FALSE(fsmbnfinfo::CreateFromBuffer(a, graph.g, first.data(), uint32_t(first.size()), &info));
  const std::vector<uint8_t> same = Store({{"g1", {}, {{"<z>", {1}}}}});
  // The last argument is added to every node id of the merged data. The name clash refuses the
  // whole merge, and the grammar count stays at 1.
  Error e = info->MergeFromBuffer(same.data(), uint32_t(same.size()), 8);
  ASSERT_TRUE(e);
  EXPECT_EQ(Text(), "Merge failed because merged contexts each contain a grammar with the same name");
  EXPECT_EQ(info->GrammarCount(), 1u);
  const std::vector<uint8_t> past = Store({{"g3", {}, {{"<z>", {8}}}}});
  EXPECT_TRUE(info->MergeFromBuffer(past.data(), uint32_t(past.size()), 8));  // 16 is past the graph
  EXPECT_EQ(info->GrammarCount(), 1u);
  // Shifted by 8, the slot pair 1, 2 becomes nodes 9 and 10, and rule node 7 becomes 15, the last
  // of the 16 nodes.
  const std::vector<uint8_t> second = Store({{"g3", {{"<t>", {1, 2}}}, {{"<z>", {7}}}}});
  ASSERT_FALSE(info->MergeFromBuffer(second.data(), uint32_t(second.size()), 8)) << Text();
  EXPECT_EQ(Rules(*info, 6), (std::vector<std::string>{"g1/<s>", "g1/<a>", "g1/<b>", "g3/<t>", "g3/<z>"}));
  const char* g = nullptr;
  const char* r = nullptr;
  info->FindActivatableRule(graph.g->GetNode(15), &g, &r);
  EXPECT_STREQ(r, "<z>");
  EXPECT_NE(graph.g->GetNode(9)->word & kFsmSlotBoundary, 0u);
  fsmbnfinfo::Free(info);
}

TEST(FsmBnfInfoTest, BuildingByHandAndEveryAllocationFailure) {
  const std::vector<uint8_t> stored = Store(kTwo);
  const std::vector<uint8_t> more = Store({{"g9", {{"<t>", {1, 2}}}, {{"<z>", {7}}}}});
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    fsm* g = nullptr;
    // Returning early is fine only here, where nothing has been made yet. Later failures are kept
    // in e and skip the remaining steps, so that control still reaches the two Free calls.
    VX_TRY(fsm::Create(a, false, false, &g));
    Error e;
    for (uint32_t i = 0; i < 16 && !e; ++i) {
      fsmnode* node = nullptr;
      e = g->CreateNode(0, kFsmNoUserId, &node);
    }
    fsmbnfinfo* info = nullptr;
    if (!e) e = fsmbnfinfo::CreateFromBuffer(a, g, stored.data(), uint32_t(stored.size()), &info);
    if (!e) e = info->MergeFromBuffer(more.data(), uint32_t(more.size()), 8);
    if (!e) e = info->AddGrammar("g5");
    // Built even after an earlier failure, when the nodes may be missing, but used only while e is
    // clear. As a slot its count of 1 covers both nodes; as a rule it covers node 10 alone.
    auto pair = List(1, {g->GetNode(10), g->GetNode(11)});
    if (!e) e = info->AddSlotToGrammar("g5", "<q>", *pair);
    if (!e) e = info->AddActivatableRuleToGrammar("g5", "<r>", *pair);
    RuleNamePair* rules = nullptr;
    uint32_t n = 0;
    if (!e) e = info->GetRules(6, &rules, &n);
    if (!e) {
      // The rule list goes back before info is freed.
      info->FreeRules(rules);
      uint32_t size = 0;
      e = info->SaveBinaryBuffer(nullptr, &size);
    }
    fsmbnfinfo::Free(info);
    fsm::Free(g);
    return e;
  });
  // The grammar built by hand reads back through the stored form.
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  Graph graph(4, a);
  fsmbnfinfo* info = nullptr;
  ASSERT_FALSE(fsmbnfinfo::Create(a, graph.g, &info));
  ASSERT_FALSE(info->AddGrammar("g"));
  // A slot can only join a grammar that was added before; an unknown name is an argument error.
  EXPECT_EQ(info->AddSlotToGrammar("nope", "<s>", fsmnodelist{0, {nullptr}}).Kind(), uint32_t(VX_ERRKIND_ARG));
  // The temporary list is gone at the end of this statement, so info has to keep its own copy of
  // the nodes for the save below.
  ASSERT_FALSE(info->AddSlotToGrammar("g", "<s>", *List(1, {graph.g->GetNode(2), graph.g->GetNode(3)})));
  ASSERT_FALSE(info->AddActivatableRuleToGrammar("g", "<a>", fsmnodelist{1, {graph.g->GetNode(1)}}));
  uint32_t size = 0;
  ASSERT_FALSE(info->SaveBinaryBuffer(nullptr, &size));
  std::vector<uint8_t> b(size);
  ASSERT_FALSE(info->SaveBinaryBuffer(b.data(), &size));
  for (uint8_t& c : b)
    if (c == 0xAA) c = 0;
  EXPECT_EQ(b, Store({{"g", {{"<s>", {2, 3}}}, {{"<a>", {1}}}}}));
  fsmbnfinfo::Free(info);
}

}  // namespace
}  // namespace orvex
