// The accuracy estimate of tree and lexical-tree contexts: how much search effort its
// prefix tree needs, from the weighted number of nodes reachable within a
// dozen frames below its widest branching points.
#ifndef ORVEX_CONTEXT_TREE_TREE_ACCURACY_H
#define ORVEX_CONTEXT_TREE_TREE_ACCURACY_H

#include <cstdint>

#include "acmod/hmmdict.h"
#include "acmod/tdtree.h"
#include "context/tree/lextree.h"

namespace orvex {

// Frames looked ahead from each branching point.
constexpr uint32_t kTreeAccuracyFrames = 12;
constexpr uint32_t kTreeAccuracyBase = 135;

// The weighted node count of node with frames frames left (16.16 fixed
// point; frames at most kTreeAccuracyFrames).
uint32_t TreeContext_CalcNrNodesFix(const tdnode& node, const hmmdict& dict, uint32_t frames);
// The estimate over the whole tree; trees of type 1 and 2 get half again.
uint32_t TreeContext_CalcAccuracy(const tdtree& tree, const hmmdict& dict);
// The same estimate over a lexical tree (its nodes' HMM ids without bit 15,
// child counts in the low 14 bits of their flags); no upper clamp.
uint32_t LexTreeContext_CalcAccuracy(const lextree& tree, const hmmdict& dict);

}  // namespace orvex

#endif
