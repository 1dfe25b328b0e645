// Removal of sequences by pattern and garbage collection of the incremental
// automaton.
#include <cstring>

#include "fst/minimize/fst_incremental_minimization.h"
#include "platform/containers/growth.h"

namespace orvex {

namespace {

// Growth of the work lists of removal: at least 8, then
// max(need, min(2 x room, room + 100)).
uint32_t WorkListRoom(uint32_t room, uint32_t need) {
  uint32_t grown = room < 100 ? 2 * room : room + 100;
  if (grown < need) grown = need;
  return grown < 8 ? 8 : grown;
}

template <class T>
Error PushWork(OOCAllocator& heap, T** items, uint32_t* room, uint32_t* count, const T& item) {
  if (*count == *room) {
    const uint32_t grown = WorkListRoom(*room, *count + 1);
    VX_TRY(heap.ReallocArray(items, grown));
    *room = grown;
  }
  (*items)[(*count)++] = item;
  return kOk;
}

bool MatchesPosition(const FSTIncrementalMinimization::ArcRecord& a,
                     const FSTSequenceElement* elements, const uint32_t* ends, uint32_t k) {
  const uint32_t from = k == 0 ? 0 : ends[k - 1];
  for (uint32_t i = from; i < ends[k]; ++i)
    if (a.input == elements[i].input && a.output == elements[i].output &&
        a.weight == elements[i].weight)
      return true;
  return false;
}

}  // namespace

uint32_t FSTIncrementalMinimization::PreviousArc(uint32_t state, uint32_t arc, bool* found) const {
  uint32_t prev = kNone;
  for (uint32_t a = StateAt(state)->firstArc; a != kNone; prev = a, a = ArcAt(a)->next) {
    if (a == arc) {
      *found = true;
      return prev;
    }
  }
  *found = false;
  return kNone;
}

void FSTIncrementalMinimization::UnlinkArc(uint32_t state, uint32_t arc) {
  bool found = false;
  const uint32_t prev = PreviousArc(state, arc, &found);
  if (!found) return;
  if (prev == kNone)
    StateAt(state)->firstArc = ArcAt(arc)->next;
  else
    ArcAt(prev)->next = ArcAt(arc)->next;
}

Error FSTIncrementalMinimization::AppendLabels(uint32_t** labels, const PathRecord* path,
                                               uint32_t n) {
  const uint32_t have = *labels != nullptr ? (*labels)[0] : 0;
  uint32_t* list = *labels;
  VX_TRY(m_pHeap->ReallocArray(&list, static_cast<size_t>(have) + n + 1));
  list[0] = have;
  for (uint32_t k = 0; k < n; ++k) list[1 + have + k] = static_cast<uint32_t>(ArcAt(path[k].arc)->input);
  list[0] = have + n;
  *labels = list;
  return kOk;
}

void FSTIncrementalMinimization::DeleteArc(uint32_t arc) {
  ArcRecord* a = ArcAt(arc);
  a->input = a->output = a->weight = FSTIncrementalMinimizationInvalidLabel;
  m_garbage = true;
}

Error FSTIncrementalMinimization::DeleteAfter(uint32_t start, uint32_t* c) {
  uint32_t* work = nullptr;
  uint32_t room = 0, count = 0;
  *c = 1;
  Error err = PushWork(*m_pHeap, &work, &room, &count, start);
  while (!err && count != 0) {
    const uint32_t s = work[--count];
    if (s == kInitialState || s == kFinalSink || InDegree(s) > 1) continue;
    const uint32_t first = StateAt(s)->firstArc;
    if (first == kNone) {
      // A dead end left by an earlier removal ends no sequence: the arc that
      // led here was counted as one and is taken back. The rest of the walk
      // goes on, since other branches still hold sequences of the match.
      if (!IsFinal(s) && *c != 0) *c -= 1;
      continue;
    }
    if (IsFinal(s)) *c += 1;
    *c += ArcCountOf(s) - 1;
    for (uint32_t a = first; !err && a != kNone; a = ArcAt(a)->next) {
      err = PushWork(*m_pHeap, &work, &room, &count, ArcAt(a)->target);
      if (err) break;
      UnhashPrefix(s, a);
      DeleteArc(a);
    }
    if (!err) StateAt(s)->firstArc = kNone;
  }
  m_pHeap->Free(work);
  return err;
}

Error FSTIncrementalMinimization::RemoveMatch(const PathRecord* path, uint32_t L, uint32_t exact,
                                              uint32_t* count, uint32_t** labels) {
  // Earlier removals of the same call may have changed the records this
  // path was built on: it is checked against the lists as they are now.
  for (uint32_t j = 0; j < L; ++j) {
    bool found = false;
    (void)PreviousArc(path[j].state, path[j].arc, &found);
    if (!found || (j + 1 < L && ArcAt(path[j].arc)->target != path[j + 1].state)) return kOk;
  }
  uint32_t m = L;
  for (uint32_t j = 0; j < L; ++j) {
    if (path[j].state != kInitialState) UnhashSuffixOf(path[j].state);
    const uint32_t t = ArcAt(path[j].arc)->target;
    if (t != kFinalSink && InDegree(t) > 1) {
      m = j + 1;
      break;
    }
  }
  uint32_t c = 1;
  if (exact == 0) {
    const uint32_t d = InDegree(path[m - 1].state);
    if (d > 1) *count += d - 1;
    // Past a shared state the rest of the match and what follows it belong
    // to the other paths into that state too: only the arcs before it go.
    Error err = m == L ? DeleteAfter(ArcAt(path[L - 1].arc)->target, &c) : kOk;
    m_deadEnds = true;
    VX_TRY(err);
    if (c == 0) return kOk;
  }
  *count += c;
  VX_TRY(AppendLabels(labels, path, L));
  for (uint32_t j = m; j-- > 0;) {
    const uint32_t s = path[j].state, a = path[j].arc;
    const uint32_t t = ArcAt(a)->target;
    if (exact != 0 && t != kFinalSink && IsFinal(t)) {
      StateAt(t)->flags &= ~kFinalBit;
      return kOk;
    }
    UnhashPrefix(s, a);
    UnlinkArc(s, a);
    if (t != kFinalSink) StateAt(t)->flags -= 1;
    DeleteArc(a);
    if (StateAt(s)->firstArc != kNone) return kOk;
    if (IsFinal(s)) {
      if (j > 0) ArcAt(path[j - 1].arc)->target = kFinalSink;
      return kOk;
    }
  }
  return kOk;
}

Error FSTIncrementalMinimization::SearchFrom(const FSTSequenceElement* elements,
                                             const uint32_t* ends, uint32_t L, uint32_t exact,
                                             uint32_t source, uint32_t arc, uint32_t* count,
                                             uint32_t** labels) {
  struct Frame {
    PathRecord* path;
    uint32_t depth;
  };
  bool found = false;
  const uint32_t prev = PreviousArc(source, arc, &found);
  if (!found) return kOk;
  Frame* stack = nullptr;
  uint32_t room = 0, top = 0;
  PathRecord* first = nullptr;
  Error err = m_pHeap->MallocArray(L, &first);
  if (!err) {
    first[0] = PathRecord{source, prev, arc};
    err = PushWork(*m_pHeap, &stack, &room, &top, Frame{first, 0});
    if (err) m_pHeap->Free(first);
  }
  while (!err && top != 0) {
    const Frame f = stack[--top];
    const uint32_t k = f.depth;
    const uint32_t t = ArcAt(f.path[k].arc)->target;
    if (k + 1 < L) {
      uint32_t p = kNone;
      for (uint32_t b = t == kFinalSink ? kNone : StateAt(t)->firstArc; !err && b != kNone;
           p = b, b = ArcAt(b)->next) {
        if (!MatchesPosition(*ArcAt(b), elements, ends, k + 1)) continue;
        PathRecord* next = nullptr;
        err = m_pHeap->MallocArray(L, &next);
        if (err) break;
        std::memcpy(next, f.path, sizeof(PathRecord) * (k + 1));
        next[k + 1] = PathRecord{t, p, b};
        err = PushWork(*m_pHeap, &stack, &room, &top, Frame{next, k + 1});
        if (err) m_pHeap->Free(next);
      }
    } else if (exact == 0 || t == kFinalSink || IsFinal(t)) {
      err = RemoveMatch(f.path, L, exact, count, labels);
    }
    m_pHeap->Free(f.path);
  }
  for (uint32_t i = 0; i < top; ++i) m_pHeap->Free(stack[i].path);
  m_pHeap->Free(stack);
  return err;
}

Error FSTIncrementalMinimization::RemoveSequences(const FSTSequenceElement* elements,
                                                  const uint32_t* ends, uint32_t L, uint32_t exact,
                                                  uint32_t* count, uint32_t** labels) {
  exact = exact != 0 ? 1 : 0;
  SetExactMatchMode(exact);
  if (L == 0) return kOk;
  // The starting entries of one element are gathered before any removal,
  // since removing unlinks entries from the very bucket being read.
  struct Start {
    uint32_t entry, source, arc;
  };
  Start* starts = nullptr;
  uint32_t room = 0;
  Error err;
  for (uint32_t i = 0; !err && i < ends[0]; ++i) {
    SetScratch(elements[i]);
    const ArcRecord probe = *ArcAt(0);
    const uint32_t key = exact != 0 ? ExactKey(kInitialState, probe) : LabelKey(probe);
    uint32_t n = 0;
    for (uint32_t id = PrefixBucket(key % PrefixBucketCount()); !err && id != kNone;
         id = PrefixAt(id)->chain) {
      const PrefixEntry* e = PrefixAt(id);
      if (e->longest < L || !SameLabels(*ArcAt(e->arc), probe)) continue;
      if (exact != 0 && e->source != kInitialState) continue;
      err = PushWork(*m_pHeap, &starts, &room, &n, Start{id, e->source, e->arc});
    }
    for (uint32_t k = 0; !err && k < n; ++k) {
      const PrefixEntry* e = PrefixAt(starts[k].entry);
      if (EntryIsFree(e->chain) || e->arc != starts[k].arc || e->source != starts[k].source ||
          !SameLabels(*ArcAt(e->arc), elements[i]))
        continue;
      err = SearchFrom(elements, ends, L, exact, e->source, e->arc, count, labels);
    }
  }
  m_pHeap->Free(starts);
  if (exact == 0 && m_deadEnds) UnregisterCutChains();
  return err;
}

void FSTIncrementalMinimization::UnregisterCutChains() {
  // An infix removal cuts the chains that run through the states it
  // empties, and those chains may start at states it never visits. A state
  // left registered under the key of its old chain could later grow arcs
  // unseen by the register and be taken for a tail it no longer is; so every
  // registered state whose first-arc path no longer reaches the sink leaves
  // the register.
  for (uint32_t b = 0; b < SuffixBucketCount(); ++b) {
    uint32_t* link = BucketAt(m_pSuffixBuckets, b);
    while (*link != kNone) {
      const uint32_t id = *link;
      SuffixEntry* e = SuffixAt(id);
      uint32_t s = e->state;
      for (uint32_t steps = StateCount(); s != kFinalSink && steps != 0; --steps) {
        const uint32_t a = StateAt(s)->firstArc;
        if (a == kNone) break;
        s = ArcAt(a)->target;
      }
      if (s == kFinalSink) {
        link = &e->chain;
        continue;
      }
      *link = e->chain;
      e->chain = (m_suffixFree + 1) | kFreeMarker;
      m_suffixFree = id;
    }
  }
}

// ---- garbage collection ----------------------------------------------------------

Error FSTIncrementalMinimization::RemoveDeadEnds(uint32_t** labels) {
  struct Frame {
    uint32_t state, arc, prev;
    bool descended;
  };
  uint32_t* list = nullptr;
  VX_TRY(m_pHeap->MallocArray(1, &list));
  list[0] = 0;
  // A state is walked once: after its first walk it holds no arc into a
  // dead end, so walking it again through another path would remove nothing.
  uint8_t* visited = nullptr;
  Frame* stack = nullptr;
  uint32_t room = 0, top = 0;
  Error err = m_pHeap->CallocArray(StateCount(), &visited);
  if (!err && StateAt(kInitialState)->firstArc != kNone) {
    visited[kInitialState] = 1;
    err = PushWork(*m_pHeap, &stack, &room, &top,
                   Frame{kInitialState, StateAt(kInitialState)->firstArc, kNone, false});
  }
  while (!err && top != 0) {
    Frame& f = stack[top - 1];
    if (f.arc == kNone) {
      --top;
      continue;
    }
    const uint32_t a = f.arc, t = ArcAt(a)->target;
    if (!f.descended) {
      f.descended = true;
      if (StateAt(t)->firstArc != kNone && visited[t] == 0) {
        visited[t] = 1;
        err = PushWork(*m_pHeap, &stack, &room, &top, Frame{t, StateAt(t)->firstArc, kNone, false});
        continue;
      }
    }
    const uint32_t next = ArcAt(a)->next;
    if (t != kFinalSink && !IsFinal(t) && StateAt(t)->firstArc == kNone) {
      uint32_t* grown = list;
      err = m_pHeap->ReallocArray(&grown, static_cast<size_t>(list[0]) + 2);
      if (err) break;
      list = grown;
      list[1 + list[0]] = static_cast<uint32_t>(ArcAt(a)->input);
      list[0] += 1;
      if (f.prev == kNone)
        StateAt(f.state)->firstArc = next;
      else
        ArcAt(f.prev)->next = next;
      StateAt(t)->flags -= 1;
      // Compaction would drop the entry anyway; unhashing it here keeps a
      // buffer written after a failed compaction loadable.
      UnhashPrefix(f.state, a);
      DeleteArc(a);
    } else {
      f.prev = a;
    }
    f.arc = next;
    f.descended = false;
  }
  m_pHeap->Free(stack);
  m_pHeap->Free(visited);
  if (err) {
    m_pHeap->Free(list);
    return err;
  }
  m_deadEnds = false;
  if (list[0] == 0) {
    m_pHeap->Free(list);
    list = nullptr;
  }
  *labels = list;
  return kOk;
}

Error FSTIncrementalMinimization::Compact() {
  const uint32_t S = StateCount(), A = ArcCount();
  uint32_t* stateMap = nullptr;
  uint32_t* arcMap = nullptr;
  VX_TRY(m_pHeap->MallocArray(S, &stateMap));
  Error err = m_pHeap->MallocArray(A, &arcMap);
  if (err) {
    m_pHeap->Free(stateMap);
    return err;
  }
  uint32_t states = 2, arcs = 1;
  stateMap[kInitialState] = kInitialState;
  stateMap[kFinalSink] = kFinalSink;
  for (uint32_t s = 2; s < S; ++s) stateMap[s] = StateAt(s)->firstArc == kNone ? kNone : states++;
  // The arcs that survive are the listed ones. Removal unlinks every arc it
  // deletes, so these are the arcs without the deleted labels; an arc added
  // with labels -1 stays, and its state's list with it.
  for (uint32_t a = 0; a < A; ++a) arcMap[a] = kNone;
  for (uint32_t s = 0; s < S; ++s)
    for (uint32_t a = StateAt(s)->firstArc; a != kNone; a = ArcAt(a)->next) arcMap[a] = 0;
  arcMap[0] = 0;
  for (uint32_t a = 1; a < A; ++a) arcMap[a] = arcMap[a] == kNone ? kNone : arcs++;
  // New ids never exceed old ones, so records move down in place.
  for (uint32_t a = 1; a < A; ++a) {
    if (arcMap[a] == kNone) continue;
    ArcRecord r = *ArcAt(a);
    r.next = r.next == kNone ? kNone : arcMap[r.next];
    r.target = stateMap[r.target] == kNone ? kFinalSink : stateMap[r.target];
    *ArcAt(arcMap[a]) = r;
  }
  m_pArcs->elementCount = arcs;
  for (uint32_t s = 0; s < S; ++s) {
    if (stateMap[s] == kNone) continue;
    StateRecord r = *StateAt(s);
    r.firstArc = r.firstArc == kNone ? kNone : arcMap[r.firstArc];
    *StateAt(stateMap[s]) = r;
  }
  m_pStates->elementCount = states;
  uint32_t kept = 0;
  for (uint32_t id = 0; id < PrefixEntryCount(); ++id) {
    const PrefixEntry e = *PrefixAt(id);
    if (EntryIsFree(e.chain) || stateMap[e.source] == kNone || arcMap[e.arc] == kNone) continue;
    *PrefixAt(kept++) = PrefixEntry{kNone, stateMap[e.source], arcMap[e.arc], e.longest};
  }
  m_pPrefixEntries->elementCount = kept;
  kept = 0;
  for (uint32_t id = 0; id < SuffixEntryCount(); ++id) {
    const SuffixEntry e = *SuffixAt(id);
    if (EntryIsFree(e.chain) || stateMap[e.state] == kNone) continue;
    *SuffixAt(kept++) = SuffixEntry{kNone, stateMap[e.state]};
  }
  m_pSuffixEntries->elementCount = kept;
  m_exactMatch = 1;
  Rebucket(true);
  Rebucket(false);
  m_prefixFree = m_suffixFree = kNone;
  m_garbage = false;
  m_pHeap->Free(arcMap);
  m_pHeap->Free(stateMap);
  return kOk;
}

Error FSTIncrementalMinimization::GarbageCollection(uint32_t** labels) {
  if (m_deadEnds) VX_TRY(RemoveDeadEnds(labels));
  if (m_garbage) VX_TRY(Compact());
  return kOk;
}

}  // namespace orvex
