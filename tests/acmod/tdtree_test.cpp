// The pronunciation prefix tree: inserts of state sequences and triphones,
// the backtrace table, the compressed form in each backtrace format, its
// refusals, and merging.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "acmod/tdtree.h"
#include "platform/stream/byte_order.h"
#include "support/counting_acmod.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

// A tree with its dictionary on a heap that must be empty at the end.
struct Tree {
  explicit Tree(IAcMod* acmod = nullptr, uint32_t type = 1) {
    EXPECT_FALSE(hmmdict::Create(heap.Allocator(), acmod, 0, 4, 4, &d));
    EXPECT_FALSE(tdtree::Create(heap.Allocator(), type, &t));
    t->dict = d;
  }
  ~Tree() {
    tdtree::Free(t);
    hmmdict::Free(d);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  tdtree* operator->() const { return t; }
  TestHeap heap;
  hmmdict* d = nullptr;
  tdtree* t = nullptr;
};

tdnode* Insert(tdtree& t, std::vector<uint16_t> units, uint32_t mode = 2, tdnode* from = nullptr) {
  tdnode* n = from != nullptr ? from : t.Root();
  Error e = t.InsertTrans_(mode, units.data(), units.data() + units.size(), &n);
  EXPECT_FALSE(e) << err_LastInfo().text;
  return n;
}

// Appends a word-end leaf as the tree context does.
void AddLeaf(tdtree& t, tdnode* node, int32_t value, uint16_t hmmId = 0) {
  tdnode* a = nullptr;
  const uint32_t n = node->ChildCount();
  ASSERT_FALSE(t.AllocateNodeAndFreePrevious_(n, node, &a));
  a[n].value = value;
  a[n].hmmId = hmmId;
  ++node->count;
}

uint32_t CountNodes(const tdnode& n) {
  uint32_t k = 1;
  for (uint32_t i = 0; i < n.ChildCount(); ++i) k += CountNodes(n.children[i]);
  return k;
}

// The tree as text: HMM nodes by their states (with a dictionary) or ids,
// leaves as =value, children in brackets, in array order.
std::string Shape(const tdnode& n, const hmmdict* d = nullptr) {
  std::string s;
  for (uint32_t i = 0; i < n.ChildCount(); ++i) {
    const tdnode& c = n.children[i];
    if (c.ChildCount() == 0 && !c.IsOpenHmmNode()) {
      s += "=" + std::to_string(c.value) + " ";
      continue;
    }
    std::string label;
    if (d != nullptr) {
      const HmmEntry* e = d->Entry(c.hmmId);
      for (uint16_t k = 0; k < e->stateCount; ++k) label += (k ? "." : "") + std::to_string(e->states[k]);
    } else {
      label = std::to_string(c.hmmId);
    }
    s += label + (c.ChildCount() ? "(" + Shape(c, d) + ") " : " ");
  }
  return s;
}

std::vector<uint8_t> Compress(const tdtree& t) {
  uint32_t n = 0;
  EXPECT_FALSE(t.GetCompressedBinaryTree(nullptr, &n)) << err_LastInfo().text;
  std::vector<uint8_t> b(n);
  EXPECT_FALSE(t.GetCompressedBinaryTree(b.data(), &n)) << err_LastInfo().text;
  return b;
}

using Entry = std::pair<uint32_t, uint32_t>;  // word, predecessor
std::vector<Entry> Entries(const tdtree& t) {
  std::vector<Entry> v;
  for (uint32_t i = 0; i < t.BacktraceCount(); ++i) v.emplace_back(t.Backtrace()[i].word, t.Backtrace()[i].previous);
  return v;
}

// A reference trie of the same insert rule, keyed by state sequences.
struct RefNode {
  struct Item {
    bool leaf;
    int32_t value;
    std::vector<uint16_t> states;
    std::unique_ptr<RefNode> sub;
  };
  std::vector<Item> items;
  RefNode* Child(const std::vector<uint16_t>& states) {
    for (size_t i = items.size(); i-- > 0;)
      if (!items[i].leaf && items[i].states == states) return items[i].sub.get();
    items.push_back(Item{false, 0, states, std::make_unique<RefNode>()});
    return items.back().sub.get();
  }
  std::string Shape() const {
    std::string s;
    for (const Item& it : items) {
      if (it.leaf) {
        s += "=" + std::to_string(it.value) + " ";
        continue;
      }
      for (size_t k = 0; k < it.states.size(); ++k) s += (k ? "." : "") + std::to_string(it.states[k]);
      s += it.sub->items.empty() ? " " : "(" + it.sub->Shape() + ") ";
    }
    return s;
  }
};

}  // namespace

TEST(TdTree, StateInsertsSharePrefixesLikeAReferenceTrie) {
  Tree tree;
  RefNode ref;
  std::mt19937 g(7);
  for (int32_t w = 0; w < 300; ++w) {
    std::vector<uint16_t> units(1 + g() % 7);
    for (uint16_t& u : units) u = static_cast<uint16_t>(g() % 3);
    tdnode* end = Insert(*tree.t, units);
    RefNode* r = &ref;
    for (size_t i = 0; i < units.size(); i += 2)
      r = r->Child(std::vector<uint16_t>(units.begin() + i, units.begin() + std::min(i + 2, units.size())));
    if (w % 5 != 4) {  // some pronunciations stay without a word end
      AddLeaf(*tree.t, end, w);
      r->items.push_back(RefNode::Item{true, w, {}, nullptr});
    }
  }
  EXPECT_EQ(Shape(*tree->Root(), tree.d), ref.Shape());
}

TEST(TdTree, RepeatedInsertEndsAtTheSameNode) {
  Tree tree;
  tdnode* a = Insert(*tree.t, {1, 2, 3});
  const uint32_t nodes = CountNodes(*tree->Root());
  EXPECT_EQ(nodes, 3u);  // root, 1.2, 3
  // Before and after its word end is attached.
  EXPECT_EQ(Insert(*tree.t, {1, 2, 3}), a);
  EXPECT_EQ(CountNodes(*tree->Root()), nodes);
  AddLeaf(*tree.t, a, 5);
  EXPECT_EQ(Insert(*tree.t, {1, 2, 3}), a);
  EXPECT_EQ(CountNodes(*tree->Root()), nodes + 1);
  // An empty transcription stays where it is.
  EXPECT_EQ(Insert(*tree.t, {}, 2, a), a);
  // A leaf is never taken for an HMM node of the same id.
  Tree t2;
  uint16_t id = 0;
  const uint16_t s[1] = {9};
  ASSERT_FALSE(t2.d->InsertStateSequence(s, 1, &id));
  AddLeaf(*t2.t, t2->Root(), 0, id);
  tdnode* n = Insert(*t2.t, {9});
  EXPECT_EQ(n, &t2->Root()->children[1]);
  tree.t->dict = nullptr;
  n = tree->Root();
  const uint16_t u[1] = {1};
  EXPECT_TRUE(tree->InsertTrans_(2, u, u + 1, &n));
  EXPECT_EQ(n, tree->Root());
  tree.t->dict = tree.d;
}

// Triphones of units 10 11 12 (and of 10 alone) with boundary unit 1 and
// neutral unit 2, by context flag and count: {left, centre, right, flags}.
TEST(TdTree, TriphoneInsertsFormTheirContexts) {
  struct Case {
    uint8_t flag, count;
    std::vector<uint16_t> units;
    std::string path;
  } cases[] = {
      {0, 0, {10, 11, 12}, "1.10.11.1(10.11.12.0(11.12.1.2 ) ) "},
      {1, 0, {10, 11, 12}, "1.10.2.1(2.11.2.0(2.12.1.2 ) ) "},
      {0, 1, {10, 11, 12}, "1.10.2.1(10.11.12.0(11.12.1.2 ) ) "},
      {1, 2, {10, 11, 12}, "1.10.11.1(10.11.12.0(2.12.1.2 ) ) "},
      {0, 0, {10}, "1.10.1.3 "},
      {1, 1, {10}, "1.10.1.3 "},
  };
  for (const Case& c : cases) {
    CountingTriphoneAcMod model;
    Tree tree(&model);
    tree->boundaryUnit = 1;
    tree->neutralUnit = 2;
    tree->contextFlag = c.flag;
    tree->contextCount = c.count;
    tdnode* end = Insert(*tree.t, c.units, kTdTreeModeTriphones);
    EXPECT_EQ(Shape(*tree->Root(), tree.d), c.path) << int{c.flag} << " " << int{c.count};
    EXPECT_EQ(tree->contextCount, c.count);
    // The same again gives the same triphones and the same end node.
    EXPECT_EQ(Insert(*tree.t, c.units, kTdTreeModeTriphones), end);
    EXPECT_EQ(tree.d->Count(), c.units.size());
  }
}

TEST(TdTree, BacktraceTableGrowsAndChainsBackwards) {
  Tree tree;
  uint32_t index = 0;
  for (uint32_t i = 0; i < 2100; ++i) {
    ASSERT_FALSE(tree->AddWordToBacktrace_(i * 3, i == 0 ? kTdTreeNoPredecessor : i - 1, &index));
    EXPECT_EQ(index, i);
  }
  EXPECT_EQ(tree->Backtrace()[2099].word, 6297u);
  EXPECT_EQ(tree->Backtrace()[2099].previous, 2098u);
  EXPECT_EQ(tree->AddWordToBacktrace_(1, 2100, &index).Kind(), uint32_t{VX_ERRKIND_ARG});
  EXPECT_EQ(tree->BacktraceCount(), 2100u);
}

// A tree of one HMM, one word end and no backtrace, byte by byte: the root
// header stands at byte 20.
TEST(TdTree, CompressedBytesOfSmallTrees) {
  Tree tree(nullptr, 2);
  tree->depth = 9;
  tdnode* n = Insert(*tree.t, {4});
  AddLeaf(*tree.t, n, 7);
  const std::vector<uint8_t> plain = {2, 0, 0, 0, 3, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0,
                                      0, 0, 1, 0, 0x00, 0x80, 0x00, 0x40, 7, 0};
  EXPECT_EQ(Compress(*tree.t), plain);
  // Two entries, word values in the variable form (70000 takes three
  // bytes), distances as u16 (2 for none, 2 for the entry before), and a
  // padding byte; a negative leaf names entry 1.
  uint32_t i0 = 0, i1 = 0;
  ASSERT_FALSE(tree->AddWordToBacktrace_(70000, kTdTreeNoPredecessor, &i0));
  ASSERT_FALSE(tree->AddWordToBacktrace_(5, i0, &i1));
  AddLeaf(*tree.t, n, ~static_cast<int32_t>(i1));
  const std::vector<uint8_t> chained = {2,    0,    0,    0,    4,    0,    0,    0,    12,   0,    0,    0,    2,
                                        0,    0,    0,    9,    0,    0,    0,    6,    0,    0,    0,    0x81, 0x11,
                                        0x70, 0x00, 0x05, 2,    0,    2,    0,    0,    0,    0,    1,    0,    2,
                                        0,    0,    0,    0x00, 0x40, 0x07, 0x00, 0x00, 0x60, 0x02, 0x00};
  EXPECT_EQ(Compress(*tree.t), chained);
  WriteFuzzSeed("tdtree_buffer", "chained.bin", chained);
}

// Word values and distances below 65536 are stored as u16, larger ones in
// the variable form, each list on its own: format words 5, 6, 9 and 10.
TEST(TdTree, CompressedRoundTripInEveryBacktraceFormat) {
  struct Case {
    uint32_t format;
    uint32_t bigWord;     // one word value
    uint32_t entries;     // entries of the table
    bool farPredecessor;  // the last entry names entry 0 (a distance of `entries`)
  } cases[] = {{5, 65535, 3, false}, {6, 65536, 3, false}, {9, 40000, 70000, true}, {10, 32768 + 65536, 70000, true}};
  for (const Case& c : cases) {
    Tree tree;
    tree->depth = 3;
    uint32_t idx = 0;
    for (uint32_t i = 0; i < c.entries; ++i) {
      const uint32_t word = i == 1 ? c.bigWord : i == 2 ? 32768 : i % 1000;
      const uint32_t prev = i == 0 ? kTdTreeNoPredecessor : (c.farPredecessor && i == c.entries - 1) ? 0 : i - 1;
      ASSERT_FALSE(tree->AddWordToBacktrace_(word, prev, &idx));
    }
    tdnode* a = Insert(*tree.t, {1, 2, 3});
    AddLeaf(*tree.t, a, ~static_cast<int32_t>(idx));
    AddLeaf(*tree.t, a, 12345);
    tdnode* b = Insert(*tree.t, {1, 2, 4, 5, 6});
    AddLeaf(*tree.t, b, ~0);
    Insert(*tree.t, {1, 2, 4, 5, 7});  // left without a word end
    for (uint16_t k = 0; k < 40; ++k) AddLeaf(*tree.t, tree->Root(), k);  // a child array above 256 bytes
    ASSERT_GT(tree->Root()->ChildCount() * sizeof(tdnode), size_t{kTdTreeSmallArrayBytes});
    // One child with an HMM id that needs all 16 bits.
    tdnode* wide = nullptr;
    ASSERT_FALSE(tree->AllocateNodeAndFreePrevious_(tree->Root()->ChildCount(), tree->Root(), &wide));
    wide += tree->Root()->ChildCount();
    wide->hmmId = 0x9000;
    wide->value = kTdTreeNoChildren;
    ++tree->Root()->count;
    AddLeaf(*tree.t, wide, 77);

    const std::vector<uint8_t> bytes = Compress(*tree.t);
    ASSERT_GE(bytes.size(), 24u);
    EXPECT_EQ(bytes[20], c.format);
    // The size rule: 24 + node bytes + 4 + 4B + one byte per value of 32768
    // or more in a variable-form list + padding to even.
    uint32_t extra = 0;
    for (uint32_t i = 0; i < c.entries; ++i) {
      if (c.format & 2) extra += tree->Backtrace()[i].word >= 32768;
      if (c.format & 8) extra += i + 1 - tree->Backtrace()[i].previous >= 32768;
    }
    const uint32_t nodeBytes = bytes[8] | bytes[9] << 8;
    EXPECT_EQ(bytes.size(), 24u + nodeBytes + 4 + 4 * c.entries + extra + (extra & 1)) << c.format;

    tdtree* back = nullptr;
    ASSERT_FALSE(tdtree::CreateFromCompressedBuffer(tree.heap.Allocator(), bytes.data(),
                                                    static_cast<uint32_t>(bytes.size()), &back))
        << err_LastInfo().text;
    EXPECT_EQ(Shape(*back->Root()), Shape(*tree->Root()));
    EXPECT_EQ(Entries(*back), Entries(*tree.t));
    EXPECT_EQ(back->type, 1u);
    EXPECT_EQ(back->depth, 3u);
    // The open HMM node came back as one, with its HMM id.
    const tdnode& open = back->Root()->children[0].children[1].children[1];
    EXPECT_TRUE(open.IsOpenHmmNode());
    EXPECT_EQ(open.hmmId, tree->Root()->children[0].children[1].children[1].hmmId);
    EXPECT_EQ(Compress(*back), bytes);
    if (c.entries < 10) WriteFuzzSeed("tdtree_buffer", "format" + std::to_string(c.format) + ".bin", bytes);
    tdtree::Free(back);
  }
}

// A pronunciation stored without its word end keeps its HMM: after the
// round trip the same transcription ends at that node again.
TEST(TdTree, ChildlessHmmNodeKeepsItsIdThroughTheCompressedForm) {
  Tree tree;
  Insert(*tree.t, {3, 4, 5});
  const std::vector<uint8_t> bytes = Compress(*tree.t);
  // root: 1 child; 3.4: one child; 5: zero children and its HMM id (1).
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 20, bytes.end()),
            (std::vector<uint8_t>{0, 0, 1, 0, 0x00, 0x80, 0, 0, 1, 0}));
  tdtree* back = nullptr;
  ASSERT_FALSE(tdtree::CreateFromCompressedBuffer(tree.heap.Allocator(), bytes.data(),
                                                  static_cast<uint32_t>(bytes.size()), &back));
  back->dict = tree.d;
  tdnode* end = Insert(*back, {3, 4, 5});
  EXPECT_EQ(end, &back->Root()->children[0].children[0]);
  EXPECT_EQ(end->hmmId, 1u);
  EXPECT_EQ(CountNodes(*back->Root()), 3u);
  tdtree::Free(back);
}

TEST(TdTree, MergeMapsIdsShiftsWordsAndAppendsTheBacktrace) {
  // The other tree: 0 -> 1 -> leaf 4; 0 -> 2 -> leaf ~1 (chain 1 -> 0).
  Tree other;
  other->depth = 6;
  uint32_t i = 0;
  ASSERT_FALSE(other->AddWordToBacktrace_(10, kTdTreeNoPredecessor, &i));
  ASSERT_FALSE(other->AddWordToBacktrace_(11, 0, &i));
  tdnode* a = Insert(*other.t, {1, 2, 3});  // ids 0 (1 2) and 1 (3)
  AddLeaf(*other.t, a, 4);
  tdnode* b = Insert(*other.t, {1, 2, 5});  // id 2 (5)
  AddLeaf(*other.t, b, ~1);
  Insert(*other.t, {1, 2, 6});  // id 3, no word end
  const std::vector<uint8_t> bytes = Compress(*other.t);
  WriteFuzzSeed("tdtree_buffer", "merge.bin", bytes);
  const uint16_t map[4] = {7, 8, 9, 6};

  // Into an empty tree: the same structure under the mapped ids.
  Tree empty;
  ASSERT_FALSE(empty->Merge2In1(bytes.data(), static_cast<uint32_t>(bytes.size()), map, 4, 0)) << err_LastInfo().text;
  EXPECT_EQ(Shape(*empty->Root()), "7(8(=4 ) 9(=-2 ) 6 ) ");
  EXPECT_EQ(Entries(*empty.t), Entries(*other.t));
  EXPECT_EQ(empty->depth, 6u);

  // Into a tree that holds 7 -> 8 and one entry: shared prefix, leaves
  // shifted by the word offset and the old entry count.
  Tree tree;
  tree->depth = 9;
  ASSERT_FALSE(tree->AddWordToBacktrace_(99, kTdTreeNoPredecessor, &i));
  tdnode* r = tree->Root();
  AddLeaf(*tree.t, r, 1);
  tdnode* x = nullptr;
  ASSERT_FALSE(tree->AllocateNodeAndFreePrevious_(1, r, &x));
  x[1].hmmId = 7;
  x[1].value = kTdTreeNoChildren;
  ++r->count;
  AddLeaf(*tree.t, &r->children[1], 3);
  ASSERT_FALSE(tree->Merge2In1(bytes.data(), static_cast<uint32_t>(bytes.size()), map, 4, 100));
  EXPECT_EQ(Shape(*tree->Root()), "=1 7(=3 8(=104 ) 9(=-3 ) 6 ) ");
  EXPECT_EQ(Entries(*tree.t), (std::vector<Entry>{{99, kTdTreeNoPredecessor}, {110, kTdTreeNoPredecessor},
                                                        {111, 1}}));
  EXPECT_EQ(tree->depth, 9u);

  // Refusals leave the tree as it was.
  const std::string before = Shape(*tree->Root());
  Tree wrongType(nullptr, 2);
  EXPECT_EQ(wrongType->Merge2In1(bytes.data(), static_cast<uint32_t>(bytes.size()), map, 4, 0).Kind(),
            uint32_t{VX_ERRKIND_DATA});
  EXPECT_STREQ(err_LastInfo().text, "Incorrect type in compressed tree");
  EXPECT_EQ(CountNodes(*wrongType->Root()), 1u);
  EXPECT_TRUE(tree->Merge2In1(bytes.data(), static_cast<uint32_t>(bytes.size()), map, 3, 0));  // id 3 unmapped
  EXPECT_TRUE(tree->Merge2In1(bytes.data(), static_cast<uint32_t>(bytes.size()) - 1, map, 4, 0));
  EXPECT_EQ(Shape(*tree->Root()), before);
  EXPECT_EQ(tree->BacktraceCount(), 3u);
}

// Stored trees are outside input: each damaged form is a data error.
TEST(TdTree, DamagedCompressedFormsAreRefused) {
  Tree tree;
  uint32_t i = 0;
  ASSERT_FALSE(tree->AddWordToBacktrace_(1, kTdTreeNoPredecessor, &i));
  ASSERT_FALSE(tree->AddWordToBacktrace_(2, 0, &i));
  tdnode* a = Insert(*tree.t, {1, 2, 3, 4});
  AddLeaf(*tree.t, a, ~1);
  AddLeaf(*tree.t, a, 8);
  const std::vector<uint8_t> good = Compress(*tree.t);
  // Offsets: backtrace block at 20 (format, words 24-27, distances 28-31),
  // root at 32, nodes from 36: 1.2 (2 bytes), 3.4 (4 bytes: 2 children),
  // leaf ~1, leaf 8.
  ASSERT_EQ(good.size(), 50u);
  struct Case {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"format word", 20, {3}},
      {"unknown format bit", 20, {0x15}},
      {"self predecessor", 30, {1}},
      {"later predecessor", 30, {0}},
      {"leaf beyond the table", 44, {3}},
      {"leaf of magnitude 0", 44, {0}},
      {"node count", 4, {6}},
      {"node bytes", 8, {13}},
      {"backtrace count beyond data", 12, {0xFF, 0xFF, 0xFF, 0x0F}},
      {"child count beyond data", 38, {0xFF, 0x3F}},
      {"root count with bit 15", 34, {0x01, 0x80}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(c.at));
    tdtree* t = nullptr;
    EXPECT_EQ(tdtree::CreateFromCompressedBuffer(tree.heap.Allocator(), b.data(), static_cast<uint32_t>(b.size()), &t)
                  .Kind(),
              uint32_t{VX_ERRKIND_DATA})
        << c.what;
    EXPECT_EQ(t, nullptr);
  }
  for (size_t n = 0; n < good.size(); ++n) {
    tdtree* t = nullptr;
    EXPECT_TRUE(tdtree::CreateFromCompressedBuffer(tree.heap.Allocator(), good.data(), static_cast<uint32_t>(n), &t))
        << n;
  }
  // Bytes after the node sequence are not the tree's.
  std::vector<uint8_t> padded = good;
  padded.push_back(0xEE);
  tdtree* t = nullptr;
  ASSERT_FALSE(tdtree::CreateFromCompressedBuffer(tree.heap.Allocator(), padded.data(),
                                                  static_cast<uint32_t>(padded.size()), &t));
  EXPECT_EQ(Compress(*t), good);
  tdtree::Free(t);
}

// A chain deeper than the compressed form allows is refused when written
// and when read, rather than recursing without bound.
TEST(TdTree, DepthLimitOfTheCompressedForm) {
  for (uint32_t levels : {kTdTreeMaxDepth, kTdTreeMaxDepth + 1}) {
    Tree tree;
    std::vector<uint16_t> units(2 * levels, 1);
    Insert(*tree.t, units);
    uint32_t n = 0;
    Error e = tree->GetCompressedBinaryTree(nullptr, &n);
    if (levels == kTdTreeMaxDepth) {
      ASSERT_FALSE(e);
      const std::vector<uint8_t> bytes = Compress(*tree.t);
      tdtree* back = nullptr;
      ASSERT_FALSE(tdtree::CreateFromCompressedBuffer(tree.heap.Allocator(), bytes.data(),
                                                      static_cast<uint32_t>(bytes.size()), &back));
      EXPECT_EQ(CountNodes(*back->Root()), levels + 1);
      tdtree::Free(back);
      continue;
    }
    EXPECT_EQ(e.Kind(), uint32_t{VX_ERRKIND_LIMIT});
    // The same chain written by hand: one-child nodes down to a leaf.
    std::vector<uint8_t> b(24 + 2 * levels + 4, 0);
    vx_PutU32LE(&b[4], levels + 2);
    vx_PutU32LE(&b[8], 2 * levels + 4);
    b[22] = 1;
    for (uint32_t k = 0; k < levels; ++k) b[25 + 2 * k] = 0x80;
    b[24 + 2 * levels + 1] = 0x40;
    tdtree* t = nullptr;
    EXPECT_EQ(tdtree::CreateFromCompressedBuffer(tree.heap.Allocator(), b.data(), static_cast<uint32_t>(b.size()), &t)
                  .Kind(),
              uint32_t{VX_ERRKIND_DATA});
    EXPECT_STREQ(err_LastInfo().text, "Compressed tree too deep");
  }
}

TEST(TdTree, GivenSizeMustMatch) {
  Tree tree;
  Insert(*tree.t, {1});
  uint32_t n = 0;
  ASSERT_FALSE(tree->GetCompressedBinaryTree(nullptr, &n));
  std::vector<uint8_t> b(n + 1);
  uint32_t wrong = n + 1;
  EXPECT_EQ(tree->GetCompressedBinaryTree(b.data(), &wrong).Kind(), uint32_t{VX_ERRKIND_INTERNAL});
}

TEST(TdTree, AllocationFailuresLeaveNothing) {
  Tree src;
  uint32_t i = 0;
  ASSERT_FALSE(src->AddWordToBacktrace_(1, kTdTreeNoPredecessor, &i));
  for (uint16_t k = 0; k < 40; ++k) AddLeaf(*src.t, Insert(*src.t, {1, 2, k}), ~0);
  // The 40 children of 1.2 outgrow the small-block arrays, so failures hit
  // heap arrays as well.
  ASSERT_GT(src->Root()->children[0].ChildCount() * sizeof(tdnode), size_t{kTdTreeSmallArrayBytes});
  const std::vector<uint8_t> bytes = Compress(*src.t);
  std::vector<uint16_t> map(src.d->Count());
  for (size_t k = 0; k < map.size(); ++k) map[k] = static_cast<uint16_t>(k);
  EXPECT_GT(AllocFailureSweep([&](OOCAllocator& a) -> Error {
    hmmdict* d = nullptr;
    tdtree* t = nullptr;
    Error e = hmmdict::Create(a, nullptr, 0, 4, 4, &d);
    if (!e) e = tdtree::CreateFromCompressedBuffer(a, bytes.data(), static_cast<uint32_t>(bytes.size()), &t);
    if (!e) {
      t->dict = d;
      tdnode* n = t->Root();
      const uint16_t u[4] = {1, 2, 3, 4};
      e = t->InsertTrans_(2, u, u + 4, &n);
    }
    if (!e) e = t->Merge2In1(bytes.data(), static_cast<uint32_t>(bytes.size()), map.data(),
                             static_cast<uint32_t>(map.size()), 5);
    tdtree::Free(t);
    hmmdict::Free(d);
    return e;
  }), 0u);
}
