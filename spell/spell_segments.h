// The letter positions of the second spelling pass. After the first pass
// the time segments in which its best hypotheses placed real letters are
// collected, sorted, cleared of exact and near duplicates (a tolerance that
// widens until few enough segments remain) and grouped into positions of
// overlapping segments; the second pass then rescores every segment of a
// position on its own. These steps work on plain arrays so that the
// spelling context builder only has to feed them its N-best list.
#ifndef ORVEX_SPELL_SPELL_SEGMENTS_H
#define ORVEX_SPELL_SPELL_SEGMENTS_H

#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"

namespace orvex {

struct btnbestresultlist;

struct SpellTimeSegment {
  uint32_t beginFrame;
  uint32_t endFrame;
  uint32_t hypIndex;
};

struct SpellLetterPosition {
  SpellTimeSegment* segments;  // room for every segment of the utterance
  int32_t count;
  uint32_t earliestEnd;
};

// At most this many first-pass hypotheses give segments.
constexpr uint32_t kSpellMaxHypotheses = 10;
// The tolerance, in frames, that near-duplicate pruning starts with.
constexpr uint32_t kSpellStartTolerance = 2;
// A segment moves to the position a later one opens when their ends lie at
// most this many frames apart.
constexpr int32_t kSpellMoveEndDistance = 3;

// Begin frame, then end frame (both unsigned), then hypothesis index.
int CompareTimeSegments(const void* a, const void* b);

// Frames in 120 ms: segments no longer than this hold no letter.
uint32_t SpellMinSegmentFrames(uint32_t sampleRate, uint32_t frameShift);

// How many segments pruning aims at for a best hypothesis of w letters.
uint32_t SpellTargetSegments(uint32_t w);

// The number of leading hypotheses (scores in N-best order, best first)
// whose segments are used: at most ten, and after the best one only those
// scoring below best + (best + 250) / 500.
uint32_t SpellTakenHypotheses(const int32_t* scores, uint32_t nbr);

// Tells whether a grammar node is a null node (no letter).
typedef bool (*SpellIsNullNode)(uint32_t node, void* userData);

// Real words of one result: those whose grammar node (the word's unit
// field) is not a null node.
uint32_t SpellRealWords(const btnbestresultlist* list, uint32_t hyp, SpellIsNullNode isNull, void* userData);

// Collects the segments of the first `taken` results of list: words 1 ..
// count - 1 that lie on no null node and last longer than minFrames. The
// array is allocated with room for `room` records (the real words of the
// taken results); *nbr receives how many were written.
Error SpellCollectSegments(OOCAllocator& alloc, const btnbestresultlist* list, uint32_t taken,
                           SpellIsNullNode isNull, void* userData, uint32_t minFrames, uint32_t room,
                           SpellTimeSegment** out, uint32_t* nbr);

// Sorts and keeps, of every run with equal begin and end frames, only the
// first (lowest hypothesis index); returns the number left.
uint32_t SpellSortAndDedup(SpellTimeSegment* segs, uint32_t nbr);

// Removes near duplicates, widening the tolerance from 2 frames until at
// most target segments remain (or nothing more can go); of two segments
// within the tolerance the one of the later hypothesis goes, and of two of
// the same hypothesis the later in order. Returns the number left.
uint32_t SpellPruneSegments(SpellTimeSegment* segs, uint32_t nbr, uint32_t target);

// Groups sorted segments into letter positions. On success *out holds *nbr
// positions (free them with SpellFreePositions); nothing is left allocated
// on failure.
Error SpellGroupPositions(OOCAllocator& alloc, const SpellTimeSegment* segs, uint32_t nbr,
                          SpellLetterPosition** out, uint32_t* nbrOut);
void SpellFreePositions(OOCAllocator& alloc, SpellLetterPosition* positions, uint32_t nbr);

}  // namespace orvex

#endif
