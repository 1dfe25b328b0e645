// The accuracy estimate of a tree context (see tree_accuracy.h).
#include "context/tree/tree_accuracy.h"

namespace orvex {

namespace {

// Weight of a node with i frames left: 65536 / 1.221^(10 - i), at most 1.0.
constexpr uint32_t g_aNodesFrFix[kTreeAccuracyFrames + 1] = {8899,  10865, 13266, 16198, 19778, 24149, 29486,
                                                             36002, 43959, 53674, 65536, 65536, 65536};

constexpr uint32_t kSignBit = 0x80000000u;

// The HMM id of a node: the prefix tree keeps it whole, the lexical tree in
// its 15 low bits (bit 15 belongs to the stored form).
uint16_t HmmOf(const tdnode& n) { return n.hmmId; }
uint16_t HmmOf(const lextreenode& n) { return static_cast<uint16_t>(n.hmmId & 0x7FFF); }
// Children of a childless node are never read (its word holds a value).
const tdnode* ChildrenOf(const tdnode& n) { return n.children; }
const lextreenode* ChildrenOf(const lextreenode& n) { return n.children; }

template <class Node>
uint32_t CalcNrNodesFix(const Node& node, const hmmdict& dict, uint32_t frames) {
  if (frames > kTreeAccuracyFrames) frames = kTreeAccuracyFrames;
  uint32_t w = g_aNodesFrFix[frames];
  const HmmEntry* e = dict.Entry(HmmOf(node));
  const int32_t left = static_cast<int32_t>(frames) - (e != nullptr ? e->stateCount : 0);
  if (left <= 0) return w;
  for (uint32_t i = 0; i < node.ChildCount(); ++i) {
    w += CalcNrNodesFix(ChildrenOf(node)[i], dict, static_cast<uint32_t>(left));
    if ((w & kSignBit) != 0) break;  // the 32-bit sum went negative
  }
  return w;
}

template <class Node>
struct Walk {
  const hmmdict& dict;
  uint32_t widest = 0;  // largest child count seen
  uint32_t best = 0;

  void Visit(const Node& node) {
    const uint32_t c = node.ChildCount();
    if (5 * c > widest / 2) {
      if (c > widest) widest = c;
      const uint32_t count = CalcNrNodesFix(node, dict, kTreeAccuracyFrames);
      if (count > best) best = count;
    }
    for (uint32_t i = 0; i < c; ++i) Visit(ChildrenOf(node)[i]);
  }
};

template <class Node>
uint32_t CalcAccuracy(const Node& root, const hmmdict& dict, uint32_t type) {
  Walk<Node> walk{dict};
  walk.Visit(root);
  uint32_t a = (walk.best >> 16) + kTreeAccuracyBase;
  if (type == 1 || type == 2) a += a >> 1;
  return a;
}

}  // namespace

uint32_t TreeContext_CalcNrNodesFix(const tdnode& node, const hmmdict& dict, uint32_t frames) {
  return CalcNrNodesFix(node, dict, frames);
}

uint32_t TreeContext_CalcAccuracy(const tdtree& tree, const hmmdict& dict) {
  return CalcAccuracy(*tree.Root(), dict, tree.type);
}

uint32_t LexTreeContext_CalcAccuracy(const lextree& tree, const hmmdict& dict) {
  return CalcAccuracy(*tree.Root(), dict, tree.Type());
}

}  // namespace orvex
