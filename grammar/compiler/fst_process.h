// Path queries over any FST, walked through the FST interface:
// FSTFindStateSequence finds the states that a given sequence of arcs
// passes through; FSTFetchTaggedNodesFromLevel lists the states that lie a
// given number of levels deep (a level is crossed by entering a tagged
// state, or any state), with the output label (the tag) picked up at a
// chosen level. The context compiler uses them to turn syntax paths into
// states and to find the states that slots are injected into; the HMM
// dictionary optimiser maps sequences onto its network with the first.
#ifndef ORVEX_GRAMMAR_COMPILER_FST_PROCESS_H
#define ORVEX_GRAMMAR_COMPILER_FST_PROCESS_H

#include <cstdint>

#include "fst/fst.h"
#include "fst/minimize/fst_incremental_minimization.h"

namespace orvex {

// One entry of an arc pattern: the p-th arc of the path must carry exactly
// these labels and this weight.
// The same three words as a sequence element of the incremental
// minimisation, so that one array serves as both.
using FSTArcPattern = FSTSequenceElement;
static_assert(sizeof(FSTArcPattern) == 12, "a pattern entry is three 32-bit words");

// Walks depth first from start along arcs that match pattern[0..count-1];
// the path ends at end, or with end = FSTNoStateId (or a final end state)
// at any final state. states[p] receives the state reached after the p-th
// arc. *found (when given) is 0 first and 1 when a path was found. Later
// matches overwrite earlier ones: the array is exact when only one path
// matches, as in the deterministic FSTs this serves. A count of 0 finds
// nothing.
Error FSTFindStateSequence(FST* fst, OOCAllocator& heap, uint32_t start, uint32_t end, const FSTArcPattern* pattern,
                           uint32_t count, uint32_t* states, uint32_t* found);

// Lists the states at level `level` as elements {state id, tag} or, with
// withLevelState, {state id, tag, level state}, sorted by state id and
// then tag (signed), without repeats; *words is the number of u32 words.
// The tag is the output label of the arc that leaves level tagLevel - 1 on
// the way (-1 with statesOnly). With countEveryState every state entered
// is a level, else only tagged states. The array comes from heap (null
// when empty).
Error FSTFetchTaggedNodesFromLevel(FST* fst, OOCAllocator& heap, uint32_t level, uint32_t tagLevel,
                                   bool statesOnly, bool countEveryState, bool withLevelState,
                                   uint32_t** out, uint32_t* words);

}  // namespace orvex

#endif
