// The grammar graph: nodes and their ids, follower lists and the follower
// tests through null nodes, transition lists, the stored section and its
// refusals.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "context/tree/fsm.h"
#include "platform/stream/byte_order.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

std::string LastText() { return err_LastInfo().text; }

struct Graph {
  explicit Graph(bool strings = true, bool users = true) {
    EXPECT_FALSE(fsm::Create(heap.Allocator(), strings, users, &g));
  }
  ~Graph() {
    fsm::Free(g);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  fsm* operator->() const { return g; }
  fsmnode* Node(uint32_t stringId = 0, uint32_t userId = kFsmNoUserId, bool null = false) {
    fsmnode* n = nullptr;
    EXPECT_FALSE(g->CreateNode(stringId, userId, &n));
    if (null) n->word |= kFsmNull;
    return n;
  }
  void Follow(fsmnode* from, fsmnode* to) {
    if (to->IsNull()) {
      EXPECT_FALSE(g->FollowerListAddNullNode(to, &from->followers));
    } else {
      EXPECT_FALSE(g->FollowerListPushBack(to, &from->followers));
    }
  }
  std::vector<uint32_t> List(const fsmnode* n) const {
    if (n->followers == nullptr) return {};
    return std::vector<uint32_t>(n->followers + 1, n->followers + 1 + (n->followers[0] & kFslCountMask));
  }
  std::vector<uint8_t> Save() const {
    uint32_t size = 0;
    EXPECT_FALSE(g->SaveBinaryBuffer(nullptr, &size)) << LastText();
    std::vector<uint8_t> b(size);
    EXPECT_FALSE(g->SaveBinaryBuffer(b.data(), &size));
    return b;
  }
  TestHeap heap;
  fsm* g = nullptr;
};

TEST(Fsm, AscendingAppendsStaySortedPastFifteen) {
  Graph g;
  fsmnode* a = g.Node();
  std::vector<fsmnode*> w;
  for (int i = 0; i < 20; ++i) w.push_back(g.Node());
  for (int i = 0; i < 15; ++i) g.Follow(a, w[i]);
  EXPECT_EQ(a->followers[0] & kFslSorted, 0u);  // 15 entries: searched linearly
  g.Follow(a, w[15]);
  EXPECT_NE(a->followers[0] & kFslSorted, 0u);
  // A smaller id re-sorts the list.
  g.Follow(a, w[3]);
  auto l = g.List(a);
  EXPECT_TRUE(std::is_sorted(l.begin(), l.end()));
  uint32_t pos = 0;
  EXPECT_EQ(g->NodeHasFollowerNoClosure(0, a->Id(), w[15]->Id(), &pos), 1u);
  EXPECT_EQ(g->NodeHasFollowerNoClosure(0, a->Id(), w[19]->Id(), &pos), 0u);
}

// Node 0 -> null 1 (active) -> word 3; node 0 -> null 2 (inactive) -> word 4.
struct NullGraph : Graph {
  NullGraph() {
    for (int i = 0; i < 6; ++i) n.push_back(Node(i, 100 + i, i == 1 || i == 2));
    Follow(n[1], n[3]);
    Follow(n[2], n[4]);
    Follow(n[0], n[5]);
    Follow(n[0], n[2]);
    Follow(n[0], n[1]);
    n[2]->word &= ~kFsmActive;
  }
  std::vector<fsmnode*> n;
};

TEST(Fsm, FollowerThroughNullNodes) {
  NullGraph g;
  EXPECT_NE(g.n[0]->followers[0] & kFslNullLead, 0u);
  fsmhit hit{};
  uint32_t ids[4] = {};
  EXPECT_EQ(g->NodeHasFollower(0, 3, 0, &hit, ids, 4), 1u);
  EXPECT_EQ(hit.count, 1u);
  EXPECT_EQ(ids[0], 1u);
  EXPECT_EQ(g->NodeHasFollower(0, 4, 0, &hit, ids, 4), 0u);  // only through the inactive one
  EXPECT_EQ(g->NodeHasFollower(0, 5, 0, &hit, ids, 4), 1u);
  EXPECT_EQ(hit.count, 0u);
  EXPECT_EQ(g->NodeHasFollower_Fast(g.n[0], 3), 1u);
  EXPECT_EQ(g->NodeHasFollower_Fast(g.n[0], 4), 0u);
  // Without an array the position of the null follower is reported.
  EXPECT_EQ(g->NodeHasFollower(0, 3, 0, &hit, nullptr, 0), 1u);
  EXPECT_EQ(hit.firstIndex, 0u);
  // Closure: 3 entries, the active null one replaced by its single follower.
  EXPECT_EQ(g->ComputeNodeClosureSize(g.n[0]), 3u);
  const uint32_t cands[] = {3, 4, 5, 1};
  fsmnode** items = nullptr;
  uint32_t count = 0;
  ASSERT_FALSE(g->FindFollowersInLists(0, 4, cands, &items, &count));
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(items[0], g.n[3]);
  EXPECT_EQ(items[1], g.n[5]);
}

TEST(Fsm, ReportedIdsStopAtCapacity) {
  Graph g;
  // 0 -> null 1 -> null 2 -> null 3 -> word 4.
  std::vector<fsmnode*> n;
  for (int i = 0; i < 5; ++i) n.push_back(g.Node(i, kFsmNoUserId, i >= 1 && i <= 3));
  for (int i = 0; i < 4; ++i) g.Follow(n[i], n[i + 1]);
  uint32_t ids[3] = {7, 7, 7};
  fsmhit hit{};
  EXPECT_EQ(g->NodeHasFollower(0, 4, 0, &hit, ids, 2), 1u);
  EXPECT_EQ(hit.count, 2u);
  EXPECT_EQ(ids[0], 3u);  // innermost first
  EXPECT_EQ(ids[1], 2u);
  EXPECT_EQ(ids[2], 7u);  // nothing written past the capacity
}

TEST(Fsm, RemovedIdIsReusedAndCompactionRenumbers) {
  Graph g;
  std::vector<fsmnode*> n;
  for (int i = 0; i < 8; ++i) n.push_back(g.Node(i));
  g.Follow(n[0], n[7]);
  g.Follow(n[0], n[6]);
  ASSERT_FALSE(g->RemoveNode(5));
  fsmnode* again = g.Node(50);
  EXPECT_EQ(again->Id(), 5u);
  ASSERT_FALSE(g->RemoveNode(2));
  ASSERT_FALSE(g->RemoveNode(3));
  struct Seen {
    std::vector<std::pair<uint32_t, uint32_t>> moves;
  } seen;
  ASSERT_FALSE(g->RecycleNodeIDs(
      [](uint32_t old, fsmnode* node, void* d) -> Error {
        static_cast<Seen*>(d)->moves.push_back({old, node->Id()});
        return kOk;
      },
      &seen));
  EXPECT_EQ(seen.moves, (std::vector<std::pair<uint32_t, uint32_t>>{{6, 2}, {7, 3}}));
  EXPECT_EQ(g->GetNbrNodeIDs(), 6u);
  EXPECT_EQ(g.List(n[0]), (std::vector<uint32_t>{3, 2}));
  EXPECT_EQ(g->GetNode(6), nullptr);
  // A walk from id 4 sees the two slots behind it.
  uint32_t seenSlots = 0;
  ASSERT_FALSE(g->Walk(
      4,
      [](fsmnode** first, fsmnode** end, void* d, fsmnode** base) -> Error {
        *static_cast<uint32_t*>(d) = static_cast<uint32_t>(end - first);
        return first - base == 4 ? kOk : err_GenerateErrorInternal();
      },
      &seenSlots));
  EXPECT_EQ(seenSlots, 2u);
  g->DeactivateAllNodes();
  EXPECT_FALSE(g->GetNode(0)->IsActive());
}

TEST(Fsm, RebuiltListsKeepTheirNullLead) {
  NullGraph g;
  // Growing past the capacity moves the list: it must still be looked through.
  fsmnode* extra = g.Node(9);
  g.Follow(g.n[0], extra);
  EXPECT_NE(g.n[0]->followers[0] & kFslNullLead, 0u);
  EXPECT_EQ(g->NodeHasFollower_Fast(g.n[0], 3), 1u);
  g.n[0]->followers[3] = kFsmInvalidId;
  ASSERT_FALSE(g->RemoveInvalidIDs(&g.n[0]->followers));
  EXPECT_EQ(g.List(g.n[0]).size(), 3u);
  EXPECT_NE(g.n[0]->followers[0] & kFslNullLead, 0u);
  EXPECT_EQ(g->NodeHasFollower_Fast(g.n[0], 3), 1u);
}

TEST(Fsm, TransitionLists) {
  Graph g;
  fsmnode* a = g.Node();
  ASSERT_FALSE(g->AllocTransList(a, 2));
  a->trans[1] = 11;
  a->trans[0] |= 0xAB00;
  ASSERT_FALSE(g->AllocTransList(a, 1));
  EXPECT_EQ(a->trans[0], 0xAB03u);
  EXPECT_EQ(a->trans[1], 11u);
  EXPECT_EQ(a->trans[3], 0u);
  EXPECT_EQ(g->TransEntries(), 3u);
  EXPECT_EQ(g->TransBytes(), 16u);
  ASSERT_FALSE(g->ReSizeTransList(a, 1));
  EXPECT_EQ(a->trans[0], 0xAB01u);
  EXPECT_TRUE(g->AllocTransList(a, 255));
  fsmnode* b = g.Node();
  ASSERT_FALSE(g->AllocTransList(b, 2));
  EXPECT_EQ(g->TransEntries(), 3u);
  ASSERT_FALSE(g->RemoveNode(a->Id()));
  EXPECT_EQ(g->TransBytes(), 12u);
  EXPECT_EQ(g->TransEntries(), 2u);  // removing a node lowers both totals
  ASSERT_FALSE(g->RemoveNode(b->Id()));
  EXPECT_EQ(g->TransBytes(), 0u);
  EXPECT_EQ(g->TransEntries(), 0u);
}

TEST(Fsm, SectionRoundTrip) {
  {
    NullGraph g;
    g->SetStartNode(g.n[0]);
    g->SetDummyStopNode(g.n[5]);
    g.n[5]->word |= kFsmFinal;
    auto b = g.Save();
    WriteFuzzSeed("fsm_section", "null_graph.bin", b);
    fsm* r = nullptr;
    ASSERT_FALSE(fsm::CreateFromBuffer(g.heap.Allocator(), b.data(), static_cast<uint32_t>(b.size()), &r))
        << LastText();
    EXPECT_EQ(r->LiveCount(), 6u);
    EXPECT_EQ(r->StartNode()->Id(), 0u);
    EXPECT_EQ(r->StopNode()->Id(), 5u);
    EXPECT_EQ(r->UserId(*r->GetNode(4)), 104u);
    EXPECT_EQ(r->StringId(*r->GetNode(4)), 4u);
    EXPECT_NE(r->GetNode(5)->word & kFsmFinal, 0u);
    // Inactive in memory, but a null node with followers reads back active.
    EXPECT_TRUE(r->GetNode(2)->IsActive());
    EXPECT_EQ(r->NodeHasFollower_Fast(r->GetNode(0), 3), 1u);
    uint32_t size = 0;
    ASSERT_FALSE(r->SaveBinaryBuffer(nullptr, &size));
    std::vector<uint8_t> again(size);
    ASSERT_FALSE(r->SaveBinaryBuffer(again.data(), &size));
    EXPECT_EQ(again, b);
    fsm::Free(r);
  }
  // A stored user id of all ones is still a user id and reads back.
  {
    Graph g;
    fsmnode* a = g.Node(1, 5);
    a->ids[1] = kFsmNoUserId;
    g.Node(2);
    auto b = g.Save();
    fsm* r = nullptr;
    ASSERT_FALSE(fsm::CreateFromBuffer(g.heap.Allocator(), b.data(), static_cast<uint32_t>(b.size()), &r))
        << LastText();
    EXPECT_TRUE(r->HasUserWord(*r->GetNode(0)));
    EXPECT_FALSE(r->HasUserWord(*r->GetNode(1)));
    EXPECT_EQ(r->StringId(*r->GetNode(1)), 2u);
    fsm::Free(r);
  }
  // A null node without followers stays inactive.
  Graph g(false, false);
  fsmnode* a = g.Node();
  fsmnode* z = g.Node(0, kFsmNoUserId, true);
  g.Follow(a, z);
  auto b = g.Save();
  fsm* r = nullptr;
  ASSERT_FALSE(fsm::CreateFromBuffer(g.heap.Allocator(), b.data(), static_cast<uint32_t>(b.size()), &r));
  EXPECT_FALSE(r->GetNode(1)->IsActive());
  EXPECT_TRUE(r->GetNode(0)->IsActive());
  fsm::Free(r);
}

// Bit 26 marks a node made without a user id, whether or not the graph
// keeps user ids, and the stored flag byte carries it back.
TEST(Fsm, BitTwentySixMarksANodeMadeWithoutAUserId) {
  for (bool users : {false, true}) {
    SCOPED_TRACE(users);
    Graph g(true, users);
    fsmnode* given = g.Node(1, 5);
    fsmnode* none = g.Node(2);
    EXPECT_EQ(given->word & kFsmNoUser, 0u);
    EXPECT_NE(none->word & kFsmNoUser, 0u);
    EXPECT_EQ(g->UserId(*given), users ? 5u : kFsmNoUserId);
    auto b = g.Save();
    fsm* r = nullptr;
    ASSERT_FALSE(fsm::CreateFromBuffer(g.heap.Allocator(), b.data(), static_cast<uint32_t>(b.size()), &r))
        << LastText();
    EXPECT_EQ(r->GetNode(0)->word & kFsmNoUser, 0u);
    EXPECT_NE(r->GetNode(1)->word & kFsmNoUser, 0u);
    EXPECT_EQ(r->StringId(*r->GetNode(1)), 2u);
    fsm::Free(r);
  }
}

TEST(Fsm, ReaderRefusesBadSections) {
  NullGraph g;
  g->SetStartNode(g.n[0]);
  g->SetDummyStopNode(g.n[5]);
  const auto b = g.Save();
  for (size_t n = 0; n < b.size(); ++n) {
    fsm* r = nullptr;
    EXPECT_TRUE(fsm::CreateFromBuffer(g.heap.Allocator(), b.data(), static_cast<uint32_t>(n), &r)) << n;
  }
  const uint32_t lists = vx_GetU32LE(b.data() + 16);
  struct Case {
    const char* name;
    uint32_t at, value;
    const char* text;
  } cases[] = {
      {"count", 4, 0x100000, "Error in FSM section: node count beyond the section"},
      {"start", 8, 6, "Error in FSM section: start or stop node beyond the node count"},
      {"stop", 12, 0xFFFFFFFF, "Error in FSM section: start or stop node beyond the node count"},
      {"offset", 16, 40, "Error in FSM section: bad offsets"},
      {"flags", 24, 2, "Error in FSM section: unknown flags"},
      {"follower count", lists, 0x1000, "Error in FSM section: follower list beyond the section"},
      {"follower id", lists + 4, 6, "Error in FSM section: follower id beyond the node count"},
  };
  for (const Case& c : cases) {
    auto bad = b;
    vx_PutU32LE(bad.data() + c.at, c.value);
    fsm* r = nullptr;
    EXPECT_TRUE(fsm::CreateFromBuffer(g.heap.Allocator(), bad.data(), static_cast<uint32_t>(bad.size()), &r))
        << c.name;
    EXPECT_EQ(LastText(), c.text) << c.name;
  }
  // The last node id is a valid follower: node 1's list names 3; 5 is fine.
  auto edge = b;
  vx_PutU32LE(edge.data() + lists + 4, 5);
  fsm* r = nullptr;
  ASSERT_FALSE(fsm::CreateFromBuffer(g.heap.Allocator(), edge.data(), static_cast<uint32_t>(edge.size()), &r));
  fsm::Free(r);
}

TEST(Fsm, ReaderRefusesNullCycles) {
  Graph g(false, false);
  fsmnode* a = g.Node();
  fsmnode* z1 = g.Node(0, kFsmNoUserId, true);
  fsmnode* z2 = g.Node(0, kFsmNoUserId, true);
  g.Follow(a, z1);
  g.Follow(z1, z2);
  g.Follow(z2, z1);
  auto b = g.Save();
  fsm* r = nullptr;
  EXPECT_TRUE(fsm::CreateFromBuffer(g.heap.Allocator(), b.data(), static_cast<uint32_t>(b.size()), &r));
  EXPECT_EQ(LastText(), "Error in FSM section: cycle of null nodes");
  // A chain as deep as the follower tests allow loads, one more is refused.
  for (uint32_t depth : {kFsmMaxNullDepth, kFsmMaxNullDepth + 1}) {
    Graph c(false, false);
    fsmnode* prev = c.Node();
    for (uint32_t i = 0; i < depth; ++i) {
      fsmnode* z = c.Node(0, kFsmNoUserId, true);
      c.Follow(prev, z);
      prev = z;
    }
    c.Follow(prev, c.Node());
    auto s = c.Save();
    Error e = fsm::CreateFromBuffer(c.heap.Allocator(), s.data(), static_cast<uint32_t>(s.size()), &r);
    EXPECT_EQ(static_cast<bool>(e), depth > kFsmMaxNullDepth) << depth;
    if (!e) fsm::Free(r);
  }
}

// Word 0 -> two null nodes per layer, each leading to both of the next
// layer -> word 1 behind the last layer; the last layer's second null node
// also leads to word 2. Every layer doubles the paths from 0 to 1.
struct NullWeb : Graph {
  explicit NullWeb(uint32_t layers) : Graph(false, false) {
    fsmnode* a = Node();
    fsmnode* w1 = Node();
    fsmnode* w2 = Node();
    std::vector<fsmnode*> prev = {a};
    for (uint32_t k = 0; k < layers; ++k) {
      std::vector<fsmnode*> layer = {Node(0, kFsmNoUserId, true), Node(0, kFsmNoUserId, true)};
      // Added at the front: the second one first, so that lists read z0, z1.
      for (fsmnode* p : prev)
        for (int j = 1; j >= 0; --j) Follow(p, layer[j]);
      last = layer;
      prev = layer;
    }
    for (fsmnode* z : last) Follow(z, w1);
    Follow(last[1], w2);
  }
  std::vector<fsmnode*> last;
};

TEST(Fsm, NullWebsAreWalkedOncePerNode) {
  {
    // Rejoining paths still count once each in the closure size: 2^19
    // paths to each node of the last layer, which lead to 1 and 2 words.
    NullWeb g(20);
    EXPECT_EQ(g->ComputeNodeClosureSize(g->GetNode(0)), 3u << 19);
    EXPECT_EQ(g->ComputeNodeClosureSize(g.last[1]), 2u);
  }
  // As deep as the reader allows: loads, and every follower test answers as
  // a walk of all paths would (which would not end in time here). One layer
  // more is refused.
  for (uint32_t layers : {kFsmMaxNullDepth, kFsmMaxNullDepth + 1}) {
    NullWeb w(layers);
    const auto bytes = w.Save();
    fsm* r = nullptr;
    Error e = fsm::CreateFromBuffer(w.heap.Allocator(), bytes.data(), static_cast<uint32_t>(bytes.size()), &r);
    if (layers > kFsmMaxNullDepth) {
      EXPECT_TRUE(e);
      EXPECT_EQ(LastText(), "Error in FSM section: null nodes chained too deep");
      continue;
    }
    ASSERT_FALSE(e) << LastText();
    const fsmnode* a = r->GetNode(0);
    const uint32_t z0 = w.last[0]->Id(), z1 = w.last[1]->Id();
    fsmhit hit{};
    uint32_t ids[4] = {};
    // Word 2 is found only behind the last layer's second null node, after
    // every path through the first ones failed.
    EXPECT_EQ(r->NodeHasFollower(0, 2, 0, &hit, ids, 4), 1u);
    EXPECT_EQ(hit.count, 4u);
    EXPECT_EQ(ids[0], z1);  // innermost first, then the first node of each layer
    EXPECT_EQ(ids[1], z0 - 2);
    EXPECT_EQ(ids[3], z0 - 6);
    EXPECT_EQ(r->NodeHasFollower(0, 1, 0, &hit, nullptr, 0), 1u);
    EXPECT_EQ(hit.count, 0xFFu);
    EXPECT_EQ(hit.firstIndex, 0u);
    EXPECT_EQ(r->NodeHasFollower(0, 0, 0, &hit, ids, 4), 0u);
    EXPECT_EQ(hit.count, 0u);
    EXPECT_EQ(r->NodeHasFollower_Fast(a, 2), 1u);
    EXPECT_EQ(r->NodeHasFollower_Fast(a, 0), 0u);
    // 2^256 paths: the size stays at the top.
    EXPECT_EQ(r->ComputeNodeClosureSize(a), UINT32_MAX);
    const uint32_t cands[] = {0, 1, 2};
    fsmnode** items = nullptr;
    uint32_t count = 0;
    ASSERT_FALSE(r->FindFollowersInLists(0, 3, cands, &items, &count));
    EXPECT_EQ(count, 2u);
    fsm::Free(r);
  }
}

// Start 0 -> null 1 -> word 2; start 0 -> word 3 (string ids 10 + id).
struct SmallGraph : Graph {
  explicit SmallGraph(bool users = true) : Graph(true, users) {
    for (int i = 0; i < 4; ++i) n.push_back(Node(10 + i, users ? 20 + i : kFsmNoUserId, i == 1));
    Follow(n[1], n[2]);
    Follow(n[0], n[3]);
    Follow(n[0], n[1]);
    g->SetStartNode(n[0]);
    g->SetDummyStopNode(n[3]);
  }
  std::vector<fsmnode*> n;
};

// A merged section must carry the ids the graph keeps: user ids and string
// ids; a section with more than the graph keeps merges.
TEST(Fsm, MergedSectionsCarryTheGraphsIds) {
  auto section = [](bool strings, bool users) {
    Graph g(strings, users);
    fsmnode* n = g.Node(10, users ? 20 : kFsmNoUserId);
    g->SetStartNode(n);
    g->SetDummyStopNode(n);
    return g.Save();
  };
  const struct {
    bool graphStrings, graphUsers, sectionStrings, sectionUsers;
    const char* text;  // null: merges
  } cases[] = {
      {true, true, true, true, nullptr},
      {true, true, true, false, "FSM section has no user IDs"},
      {true, true, false, true, "FSM section has no string IDs"},
      {false, false, true, true, nullptr},
  };
  for (const auto& c : cases) {
    Graph g(c.graphStrings, c.graphUsers);
    g->SetStartNode(g.Node(1, c.graphUsers ? 2 : kFsmNoUserId));
    const std::vector<uint8_t> b = section(c.sectionStrings, c.sectionUsers);
    fsmmergeresult res{};
    uint32_t** words = nullptr;
    uint32_t count = 0;
    const Error e = g->MergeFromBuffer(b.data(), static_cast<uint32_t>(b.size()), &res, &words, &count);
    g.heap.Allocator().Free(words);
    if (c.text == nullptr) {
      EXPECT_FALSE(e) << LastText();
      EXPECT_EQ(g->GetNbrNodeIDs(), 2u);
    } else {
      EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_DATA));
      EXPECT_EQ(LastText(), c.text);
      EXPECT_EQ(g->GetNbrNodeIDs(), 1u);
    }
  }
}

TEST(Fsm, MergeJoinsStartNodes) {
  SmallGraph a, b;
  auto section = b.Save();
  fsmmergeresult res{};
  uint32_t** words = nullptr;
  uint32_t count = 0;
  ASSERT_FALSE(a->MergeFromBuffer(section.data(), static_cast<uint32_t>(section.size()), &res, &words, &count))
      << LastText();
  EXPECT_EQ(res.nodeCount, 4u);
  EXPECT_EQ(res.startId, 0u);
  EXPECT_EQ(res.startNode, a->GetNode(4));
  EXPECT_EQ(res.stopNode, a->GetNode(7));
  EXPECT_EQ(a->LiveCount(), 8u);
  // Null followers of both first, then the others of both.
  EXPECT_EQ(a.List(a.n[0]), (std::vector<uint32_t>{1, 5, 3, 7}));
  EXPECT_NE(a.n[0]->followers[0] & kFslNullLead, 0u);
  EXPECT_TRUE(res.startNode->IsNull());
  EXPECT_EQ(res.startNode->followers, nullptr);
  EXPECT_EQ(a->NodeHasFollower_Fast(a.n[0], 6), 1u);
  EXPECT_EQ(a.List(a->GetNode(5)), (std::vector<uint32_t>{6}));
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(*words[2], 12u);
  EXPECT_EQ(a->UserId(*a->GetNode(6)), 22u);
  a.heap.Allocator().Free(words);
  // A graph with user ids refuses a section without them, and changes nothing.
  SmallGraph plain(false);
  auto noUsers = plain.Save();
  EXPECT_TRUE(a->MergeFromBuffer(noUsers.data(), static_cast<uint32_t>(noUsers.size()), &res, &words, &count));
  EXPECT_EQ(LastText(), "FSM section has no user IDs");
  EXPECT_EQ(a->GetNbrNodeIDs(), 8u);
  // A section that fails its checks part way leaves the graph as it was.
  auto bad = section;
  vx_PutU32LE(bad.data() + vx_GetU32LE(bad.data() + 16) + 4, 9);
  EXPECT_TRUE(a->MergeFromBuffer(bad.data(), static_cast<uint32_t>(bad.size()), &res, &words, &count));
  EXPECT_EQ(a->GetNbrNodeIDs(), 8u);
  EXPECT_EQ(a->LiveCount(), 8u);
}

TEST(Fsm, AllocationFailures) {
  NullGraph g;
  g->SetStartNode(g.n[0]);
  const auto b = g.Save();
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    fsm* r = nullptr;
    VX_TRY(fsm::CreateFromBuffer(a, b.data(), static_cast<uint32_t>(b.size()), &r));
    fsm::Free(r);
    return kOk;
  });
  SmallGraph other;
  const auto section = other.Save();
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    fsm* g = nullptr;
    VX_TRY(fsm::CreateFromBuffer(a, b.data(), static_cast<uint32_t>(b.size()), &g));
    fsmmergeresult res{};
    uint32_t** words = nullptr;
    uint32_t count = 0;
    Error e = g->MergeFromBuffer(section.data(), static_cast<uint32_t>(section.size()), &res, &words, &count);
    if (!e && g->GetNbrNodeIDs() != 10) e = err_GenerateErrorInternal();
    a.Free(words);
    fsm::Free(g);
    return e;
  });
}

// A follower list holds fewer than kFslMaxFollowers ids: the largest one is
// made, and every way to reach the limit from it (or at once) is refused.
TEST(Fsm, FollowerListsStopBelowTheirLimit) {
  Graph g;
  fsmnode* n = g.Node();
  uint32_t* list = nullptr;
  EXPECT_EQ(g->CreateFollowerList(kFslMaxFollowers, false, &list).Kind(), uint32_t(VX_ERRKIND_LIMIT));
  EXPECT_EQ(LastText(), "Maximum number of followers of an FSM node exceeded");
  EXPECT_EQ(g->ExtendFollowerList(kFslMaxFollowers, 0, &list).Kind(), uint32_t(VX_ERRKIND_LIMIT));
  EXPECT_EQ(g->ExtendFollowerList(1, kFslMaxFollowers - 1, &list).Kind(), uint32_t(VX_ERRKIND_LIMIT));
  EXPECT_EQ(list, nullptr);
  ASSERT_FALSE(g->ExtendFollowerList(kFslMaxFollowers - 1, 0, &list)) << LastText();
  EXPECT_EQ(list[0] & kFslCountMask, kFslMaxFollowers - 1);
  struct Case {
    const char* name;
    std::function<Error()> grow;
  } cases[] = {
      {"push back", [&] { return g->FollowerListPushBack(n, &list); }},
      {"extend at the end", [&] { return g->ExtendFollowerList(1, 0, &list); }},
      {"extend at the front", [&] { return g->ExtendFollowerList(0, 1, &list); }},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.grow().Kind(), uint32_t(VX_ERRKIND_LIMIT)) << k.name;
    EXPECT_EQ(LastText(), "Maximum number of followers of an FSM node exceeded") << k.name;
    EXPECT_EQ(list[0] & kFslCountMask, kFslMaxFollowers - 1) << k.name;
  }
  g->FreeFollowerList(list);
}

}  // namespace
