/*
 * Turns the word spans of the first pass's best hypotheses into letter positions by way of plain
 * segment arrays. The steps are meant to run in sequence: choose how many hypotheses count,
 * collect their spans, sort and drop exact duplicates, prune near ones in place, then group the
 * rest. That order matters, because exact duplicates are looked for only between neighbours and
 * grouping relies on ascending begin frames, which pruning preserves. Grouping copies the
 * segments, so the collected array and the positions are freed separately.
 */
#include "spell/spell_segments.h"

#include "decoder/tree/tree_nbest.h"
#include "platform/text/vxstdlib.h"

namespace orvex {

// A result of 0 needs all three fields to match, so the sorted order does not depend on the sort
// being stable.
int CompareTimeSegments(const void* a, const void* b) {
  const SpellTimeSegment* x = static_cast<const SpellTimeSegment*>(a);
  const SpellTimeSegment* y = static_cast<const SpellTimeSegment*>(b);
  if (x->beginFrame != y->beginFrame) return x->beginFrame < y->beginFrame ? -1 : 1;
  if (x->endFrame != y->endFrame) return x->endFrame < y->endFrame ? -1 : 1;
  int32_t hx = static_cast<int32_t>(x->hypIndex);
  int32_t hy = static_cast<int32_t>(y->hypIndex);
  if (hx != hy) return hx < hy ? -1 : 1;
  return 0;
}

// For 16000 samples per second and a shift of 160 samples, 192000 / 160 = 1200, and 1200 / 100 =
// 12 frames. A zero shift yields 0 instead of a division by zero.
uint32_t SpellMinSegmentFrames(uint32_t sampleRate, uint32_t frameShift) {
  if (frameShift == 0) return 0;
  return ((sampleRate * 12u) / frameShift) / 100u;
}

// The target keeps rising across both limits: 5 letters give 8 segments, 6 give 9, 11 give 16 and
// 12 give 18.
uint32_t SpellTargetSegments(uint32_t w) {
  if (w <= 5) return w + 3;
  if (w <= 11) return w + w / 2;
  return w + 6;
}

uint32_t SpellTakenHypotheses(const int32_t* scores, uint32_t nbr) {
  uint32_t n = nbr < kSpellMaxHypotheses ? nbr : kSpellMaxHypotheses;
  if (n <= 1) return n;
  int32_t best = scores[0];
  // Lower scores are better. A best score of 10000 gives a margin of 10250 / 500 = 20, so 10019 is
  // still taken and 10020 ends the run. A best score of 100 gives a margin of 0, which leaves out
  // even a tie.
  int32_t threshold = best + (best + 250) / 500;
  uint32_t taken = 1;
  while (taken < n && scores[taken] < threshold) ++taken;
  return taken;
}

// Word 0 is counted here when it is not null although collection skips it, so the sum over the
// taken hypotheses is enough room for their segments.
uint32_t SpellRealWords(const btnbestresultlist* list, uint32_t hyp, SpellIsNullNode isNull, void* userData) {
  const BtNBestRecord* r = list->records[hyp];
  uint32_t real = 0;
  for (uint32_t j = 0; j < r->nbrWords; ++j)
    if (!isNull(r->words[j].unit, userData)) ++real;
  return real;
}

Error SpellCollectSegments(OOCAllocator& alloc, const btnbestresultlist* list, uint32_t taken,
                           SpellIsNullNode isNull, void* userData, uint32_t minFrames, uint32_t room,
                           SpellTimeSegment** out, uint32_t* nbr) {
  *out = nullptr;
  *nbr = 0;
  if (taken > list->count) return err_GenerateErrorArg("taken");
  SpellTimeSegment* segs = nullptr;
  VX_TRY(alloc.MallocArray(room, &segs));
  uint32_t m = 0;
  for (uint32_t i = 0; i < taken; ++i) {
    const BtNBestRecord* r = list->records[i];
    // Word 0 is the grammar's way in, never a letter.
    for (uint32_t j = 1; j < r->nbrWords; ++j) {
      const BtNBestWord& w = r->words[j];
      if (isNull(w.unit, userData) || w.endFrame - w.startFrame <= minFrames) continue;
      // The array is freed before failing, and *out is still null, so the caller has nothing to
      // release.
      if (m == room) {
        alloc.Free(segs);
        return err_GenerateErrorInternal();
      }
      segs[m++] = SpellTimeSegment{w.startFrame, w.endFrame, i};
    }
  }
  *out = segs;
  *nbr = m;
  return kOk;
}

uint32_t SpellSortAndDedup(SpellTimeSegment* segs, uint32_t nbr) {
  if (nbr == 0) return 0;
  vxstdlib_qsort(segs, nbr, sizeof(SpellTimeSegment), CompareTimeSegments);
  uint32_t kept = 1;
  for (uint32_t i = 1; i < nbr; ++i) {
    const SpellTimeSegment& last = segs[kept - 1];
    if (segs[i].beginFrame == last.beginFrame && segs[i].endFrame == last.endFrame) continue;
    segs[kept++] = segs[i];
  }
  return kept;
}

namespace {

// Frames are unsigned, so the difference is taken in signed 64 bits: 3 and 5 give 2 instead of
// wrapping.
int64_t Distance(uint32_t a, uint32_t b) {
  int64_t d = static_cast<int64_t>(a) - static_cast<int64_t>(b);
  return d < 0 ? -d : d;
}

void RemoveAt(SpellTimeSegment* segs, uint32_t* nbr, uint32_t at) {
  for (uint32_t i = at + 1; i < *nbr; ++i) segs[i - 1] = segs[i];
  --*nbr;
}

}  // namespace

// Even when nbr is already within target, one pass runs at the starting tolerance. One widening
// can remove several segments, so the result may fall below target.
uint32_t SpellPruneSegments(SpellTimeSegment* segs, uint32_t nbr, uint32_t target) {
  uint32_t m = nbr;
  int64_t t = kSpellStartTolerance;
  for (;;) {
    uint32_t u = 0;
    while (u < m) {
      bool removedU = false;
      uint32_t v = u + 1;
      while (v < m) {
        if (Distance(segs[u].beginFrame, segs[v].beginFrame) <= t &&
            Distance(segs[u].endFrame, segs[v].endFrame) <= t) {
          if (static_cast<int32_t>(segs[u].hypIndex) > static_cast<int32_t>(segs[v].hypIndex)) {
            // The next segment slides into slot u, so u must not advance after this; otherwise
            // that segment would go uncompared.
            RemoveAt(segs, &m, u);
            removedU = true;
            break;
          }
          RemoveAt(segs, &m, v);
          continue;
        }
        ++v;
      }
      if (!removedU) ++u;
    }
    // A single segment cannot shrink further, so a target of 0 ends here.
    if (m <= target || m <= 1) return m;
    ++t;
  }
}

void SpellFreePositions(OOCAllocator& alloc, SpellLetterPosition* positions, uint32_t nbr) {
  if (positions == nullptr) return;
  for (uint32_t i = 0; i < nbr; ++i) alloc.Free(positions[i].segments);
  alloc.Free(positions);
}

namespace {

Error OpenPosition(OOCAllocator& alloc, SpellLetterPosition* pos, uint32_t room, const SpellTimeSegment& s) {
  VX_TRY(alloc.MallocArray(room, &pos->segments));
  pos->segments[0] = s;
  pos->count = 1;
  pos->earliestEnd = s.endFrame;
  return kOk;
}

void Append(SpellLetterPosition* pos, const SpellTimeSegment& s) {
  pos->segments[pos->count++] = s;
  if (s.endFrame < pos->earliestEnd) pos->earliestEnd = s.endFrame;
}

}  // namespace

// Both arrays are sized for the worst case, nbr: every segment may open its own position, or all
// may share one. A segment sits in one position at a time, so appending cannot overrun.
Error SpellGroupPositions(OOCAllocator& alloc, const SpellTimeSegment* segs, uint32_t nbr,
                          SpellLetterPosition** out, uint32_t* nbrOut) {
  *out = nullptr;
  *nbrOut = 0;
  if (nbr == 0) return kOk;
  SpellLetterPosition* positions = nullptr;
  VX_TRY(alloc.MallocArray(nbr, &positions));
  uint32_t opened = 0;
  Error e = OpenPosition(alloc, &positions[0], nbr, segs[0]);
  if (e != kOk) {
    alloc.Free(positions);
    return e;
  }
  opened = 1;
  for (uint32_t i = 1; i < nbr; ++i) {
    const SpellTimeSegment& s = segs[i];
    SpellLetterPosition* cur = &positions[opened - 1];
    if (s.beginFrame < cur->earliestEnd) {
      Append(cur, s);
      continue;
    }
    e = OpenPosition(alloc, &positions[opened], nbr, s);
    if (e != kOk) {
      // The position that failed to open is not counted in opened, so its unset segments pointer
      // is not freed.
      SpellFreePositions(alloc, positions, opened);
      return e;
    }
    SpellLetterPosition* next = &positions[opened++];
    // Segments of the previous position that end with s and lie mostly
    // after its begin belong to the new letter.
    int32_t kept = 0;
    // With s at 20..40, a segment at 12..38 moves: the ends differ by 2 and 12 + 38 = 50 exceeds
    // 40. The earliest-ending segment stays, since it ends no later than s begins; the old
    // position therefore keeps at least one segment and its earliestEnd remains right.
    for (int32_t k = 0; k < cur->count; ++k) {
      const SpellTimeSegment p = cur->segments[k];
      bool move = static_cast<int32_t>(s.endFrame - p.endFrame) <= kSpellMoveEndDistance &&
                  p.beginFrame + p.endFrame > 2u * s.beginFrame;
      if (move)
        Append(next, p);
      else
        cur->segments[kept++] = p;
    }
    cur->count = kept;
  }
  *out = positions;
  *nbrOut = opened;
  return kOk;
}

}  // namespace orvex
