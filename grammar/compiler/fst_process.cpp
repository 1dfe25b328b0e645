/*
 * Walks FSTs depth first with a stack of its own taken from the caller's allocator, so that a long
 * path costs heap and not call stack. The sequence query pops a state and returns it before the
 * next one is fetched. The level query keeps each state on the current path fetched until its last
 * arc is done, and gathers its results in a sorted list that is copied to an array of exact size
 * at the end. States go back through FST::ReturnStateFn on error paths too, and the first error is
 * the one reported.
 */
#include "grammar/compiler/fst_process.h"

#include <cstring>

#include "fst/fst_state.h"
#include "fst/fst_traverse.h"
#include "fst/views/fst_view.h"

namespace orvex {

namespace {

// A growable array of plain records from one allocator.
template <class T>
struct Stack {
  OOCAllocator* heap;
  T* items = nullptr;
  uint32_t size = 0;
  uint32_t capacity = 0;
  explicit Stack(OOCAllocator* h) : heap(h) {}
  ~Stack() { heap->Free(items); }
  Error Push(const T& item) {
    if (size == capacity) {
      uint32_t grown = capacity == 0 ? 8 : vx_GrowCapacity(capacity, size + 1);
      T* p = items;
      VX_TRY(heap->ReallocArray(&p, grown));
      items = p;
      // Items and capacity change only after the reallocation succeeded, so the destructor still
      // frees the right block after a failure.
      capacity = grown;
    }
    items[size++] = item;
    return kOk;
  }
};

bool Matches(const FSTArc& a, const FSTArcPattern& p) {
  return a.input == p.input && a.output == p.output && a.weight == p.weight;
}

bool IsFinal(FST* fst, uint32_t id, Error* err) {
  uint32_t flags = 0;
  *err = fst->GetStateFlags(id, &flags);
  return (flags & FSTFlagStateIsFinal) != 0;
}

}  // namespace

Error FSTFindStateSequence(FST* fst, OOCAllocator& heap, uint32_t start, uint32_t end, const FSTArcPattern* pattern,
                           uint32_t count, uint32_t* states, uint32_t* found) {
  if (found != nullptr) *found = 0;
  if (count == 0) return kOk;
  // With an end state given, other final states count as the end only if that state is final
  // itself. With end = 7 and 7 final, a last arc into the final state 9 is a hit.
  bool endFinal = true;
  if (end != FSTNoStateId) {
    Error err;
    endFinal = IsFinal(fst, end, &err);
    VX_TRY(err);
  }
  struct Entry {
    uint32_t state;
    uint32_t position;
  };
  Stack<Entry> stack(&heap);
  VX_TRY(stack.Push(Entry{start, 0}));
  // Loops in the graph need no visited marks here: each push raises the position by one, so a path
  // stops after count arcs.
  while (stack.size > 0) {
    // A copy, not a reference, because the pushes below may move the array.
    const Entry e = stack.items[--stack.size];
    FSTState* s = nullptr;
    VX_TRY(FSTFetchOrNone(fst, e.state, FSTQueryAny, &s));
    if (s == nullptr) continue;
    const FSTArcPattern& p = pattern[e.position];
    bool matched = false;
    Error err;
    const uint32_t n = s->nbrEpsilonArcs + s->nbrArcs;
    for (uint32_t k = 0; k < n && !err; ++k) {
      const FSTArc& a = k < s->nbrEpsilonArcs ? s->epsilonArcs[k] : s->arcs[k - s->nbrEpsilonArcs];
      if (!Matches(a, p)) continue;
      matched = true;
      // The target of the last arc is tested on the spot and not pushed. A hit ends only this
      // state's arcs; entries still on the stack are walked afterwards.
      if (e.position + 1 == count) {
        bool hit = a.target == end;
        if (!hit && endFinal) hit = IsFinal(fst, a.target, &err);
        if (!err && hit) {
          states[e.position] = a.target;
          if (found != nullptr) *found = 1;
          break;
        }
      } else {
        err = stack.Push(Entry{a.target, e.position + 1});
      }
    }
    // A state is recorded when one of its arcs matches the next entry, even if that branch fails
    // later. For the path 0, 4, 6, 9 and three arcs, popping 4 at position 1 writes states[0],
    // popping 6 writes states[1], and the last arc has written states[2] = 9.
    if (!err && matched && e.position > 0) states[e.position - 1] = e.state;
    err_KeepFirst(err, FST::ReturnStateFn(s));
    VX_TRY(err);
  }
  return kOk;
}

namespace {

// The sorted result list of FSTFetchTaggedNodesFromLevel.
struct NodeList {
  OOCAllocator* heap;
  uint32_t width;  // words per element
  uint32_t* items = nullptr;
  uint32_t count = 0;  // elements
  uint32_t capacity = 0;
  NodeList(OOCAllocator* h, uint32_t w) : heap(h), width(w) {}
  ~NodeList() { heap->Free(items); }
  static int Compare(const uint32_t* a, uint32_t state, int32_t tag) {
    if (a[0] != state) return a[0] < state ? -1 : 1;
    // The tag is stored as an unsigned word; cast back, -1 sorts before 0.
    const int32_t t = static_cast<int32_t>(a[1]);
    return t < tag ? -1 : (t > tag ? 1 : 0);
  }
  // __FSTProcess_AddPairToList: inserts unless an equal element is there.
  Error Add(uint32_t state, int32_t tag, uint32_t levelState) {
    // The search ends with lo at the insertion point. Adding (5,1) to (3,-1), (5,2) ends at lo =
    // 1, and one element moves up. For an equal element the level state recorded first stays, as
    // it is not part of the key.
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      const int c = Compare(items + mid * width, state, tag);
      if (c == 0) return kOk;
      if (c < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (count == capacity) {
      // Capacity counts elements, not words: it runs 20, 40, 80 for width 2 and 20, 60, 180 for
      // width 3.
      uint64_t grown = static_cast<uint64_t>(width) * capacity;
      if (grown < 20) grown = 20;
      if (grown > 0x0FFFFFFFu) return err_GenerateErrorResource();
      uint32_t* p = items;
      VX_TRY(heap->ReallocArray(&p, static_cast<size_t>(grown) * width));
      items = p;
      capacity = static_cast<uint32_t>(grown);
    }
    std::memmove(items + (lo + 1) * width, items + lo * width, (count - lo) * width * sizeof(uint32_t));
    uint32_t* slot = items + lo * width;
    slot[0] = state;
    slot[1] = static_cast<uint32_t>(tag);
    if (width == 3) slot[2] = levelState;
    ++count;
    return kOk;
  }
};

// One state on the current path. The tag is kept per entry, so that going back to a parent brings
// back the parent's tag for its next arc.
struct Open {
  FSTState* state;
  uint32_t level;
  int32_t tag;
  bool hasTag;
  uint32_t next;  // next arc, epsilon arcs first
};

const FSTArc& ArcAt(const FSTState* s, uint32_t k) {
  return k < s->nbrEpsilonArcs ? s->epsilonArcs[k] : s->arcs[k - s->nbrEpsilonArcs];
}

}  // namespace

Error FSTFetchTaggedNodesFromLevel(FST* fst, OOCAllocator& heap, uint32_t level, uint32_t tagLevel,
                                   bool statesOnly, bool countEveryState, bool withLevelState,
                                   uint32_t** out, uint32_t* words) {
  *out = nullptr;
  *words = 0;
  uint32_t s0 = 0, maxId = FSTNoStateId;
  VX_TRY(fst->GetInitialStateId(&s0));
  VX_TRY(fst->GetMaxStateId(&maxId));
  if (maxId == FSTNoStateId) {
    uint32_t counters[FSTCounterCount];
    VX_TRY(FSTCount(heap, fst, counters));
    maxId = counters[FSTCountMaxStateId];
  }
  NodeList list(&heap, withLevelState ? 3 : 2);
  // Level 0 is the initial state itself and needs no walk.
  if (level == 0) {
    VX_TRY(list.Add(s0, -1, FSTNoStateId));
  } else {
    if (maxId == FSTNoStateId || s0 > maxId) return err_GenerateErrorData("State id beyond the FST's max state id");
    uint8_t* visited = nullptr;
    VX_TRY(heap.CallocArray(static_cast<size_t>(maxId) + 1, &visited));
    uint32_t* recorded = nullptr;
    Error err = heap.MallocArray(static_cast<size_t>(level) + 1, &recorded);
    for (uint32_t l = 0; !err && l <= level; ++l) recorded[l] = FSTNoStateId;
    int32_t lastTag = -1;
    uint32_t levelState = level == 1 ? s0 : FSTNoStateId;
    Stack<Open> open(&heap);
    FSTState* first = nullptr;
    if (!err) err = FSTFetchOrNone(fst, s0, FSTQueryAny, &first);
    if (!err && first != nullptr) {
      err = open.Push(Open{first, 0, -1, false, 0});
      if (err) err_KeepFirst(err, FST::ReturnStateFn(first));
    }
    while (!err && open.size > 0) {
      // The reference holds only until the next push, which may move the array; each round takes
      // it anew.
      Open& e = open.items[open.size - 1];
      const FSTState* es = e.state;
      if (e.next == es->nbrEpsilonArcs + es->nbrArcs) {
        // A state is marked when its last arc is done, not when it is entered, and before it is
        // returned, since es points into it.
        visited[es->stateId] = 1;
        FSTState* done = e.state;
        --open.size;
        err = FST::ReturnStateFn(done);
        continue;
      }
      const FSTArc a = ArcAt(es, e.next++);
      const uint32_t t = a.target;
      if (t == es->stateId) continue;
      if (t > maxId) {
        err = err_GenerateErrorData("State id beyond the FST's max state id");
        break;
      }
      int32_t tag = e.tag;
      bool hasTag = e.hasTag;
      // With tagLevel = 2 the arcs out of states at level 1 supply the tag; an epsilon output
      // keeps the inherited one.
      if (e.level + 1 == tagLevel && a.output != FSTEpsilonId) {
        tag = a.output;
        hasTag = true;
      }
      // An arc that can bring a new tag is followed into a finished state again, unless only
      // states are wanted.
      if (visited[t] != 0 && (statesOnly || e.level + 1 != tagLevel)) continue;
      FSTState* ts = nullptr;
      err = FSTFetchOrNone(fst, t, FSTQueryAny, &ts);
      if (err || ts == nullptr) continue;
      // States at the wanted level are not pushed, so e.level is below level and L is at most
      // level, the last index of recorded.
      uint32_t L = e.level;
      if (countEveryState) {
        ++L;
      } else if ((ts->Flags() & FSTFlagStateIsTagged) != 0) {
        ++L;
        if (L + 1 == level) levelState = t;
      }
      bool enter = true;
      if (recorded[L] == FSTNoStateId || (hasTag && tag != lastTag)) {
        recorded[L] = t;
        lastTag = hasTag ? tag : -1;
      } else if (recorded[L] == t && L < level) {
        enter = false;
      }
      if (enter && L == level) {
        if (hasTag) err = list.Add(t, statesOnly ? -1 : tag, levelState);
        enter = false;
      }
      if (enter && ts->nbrEpsilonArcs + ts->nbrArcs > 0) {
        // A pushed state belongs to the stack and is returned when popped, so the return below is
        // skipped.
        err = open.Push(Open{ts, L, tag, hasTag, 0});
        if (!err) continue;
      }
      err_KeepFirst(err, FST::ReturnStateFn(ts));
    }
    // After an error the states still on the path are returned here; after a full walk the stack
    // is empty.
    for (uint32_t i = 0; i < open.size; ++i) err_KeepFirst(err, FST::ReturnStateFn(open.items[i].state));
    heap.Free(recorded);
    heap.Free(visited);
    VX_TRY(err);
  }
  if (list.count == 0) return kOk;
  const uint32_t n = list.count * list.width;
  uint32_t* result = nullptr;
  VX_TRY(heap.MallocArray(n, &result));
  std::memcpy(result, list.items, n * sizeof(uint32_t));
  *out = result;
  *words = n;
  return kOk;
}

}  // namespace orvex
