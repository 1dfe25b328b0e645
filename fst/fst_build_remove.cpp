// FSTBuild::RemoveMatchingArcSequences: a depth-first walk from a start state
// that looks for runs of consecutive output labels and cuts the paths that
// carry them.
#include "fst/fst_build.h"

namespace orvex {

namespace {

constexpr uint32_t kBeforeFirstArc = 0xFFFFFFFFu;
constexpr uint32_t kInitialStackCapacity = 8;

// One step of the walk: a state, the number of run labels matched on the way
// to it, the position of the arc examined last (kBeforeFirstArc for none;
// epsilon arcs first, then the other arcs) and the first label of the run
// being matched there. Keeping the run's label with each entry lets the
// search resume at a state after a branch below it started another run.
struct WalkEntry {
  uint32_t state;
  uint32_t depth;
  uint32_t position;
  int32_t first;
};

// The walk's stack; it holds the current path, so an arc back into it closes
// a cycle. Grows by the common rule of dynamic arrays.
class WalkStack {
 public:
  explicit WalkStack(OOCAllocator& heap) : m_heap(heap) {}
  ~WalkStack() { m_heap.Free(m_items); }
  WalkStack(const WalkStack&) = delete;
  WalkStack& operator=(const WalkStack&) = delete;

  Error Reserve(uint32_t extra) {
    if (extra > UINT32_MAX - m_size) return err_GenerateErrorResource();
    uint32_t need = m_size + extra;
    if (need <= m_capacity) return kOk;
    uint32_t capacity = vx_GrowCapacity(m_capacity, need);
    VX_TRY(m_heap.ReallocArray(&m_items, capacity));
    m_capacity = capacity;
    return kOk;
  }
  Error Push(uint32_t state, uint32_t depth, uint32_t position, int32_t first) {
    VX_TRY(Reserve(1));
    m_items[m_size++] = WalkEntry{state, depth, position, first};
    return kOk;
  }
  // Pushes (state, depth, position) and then the target to walk next, in one
  // reservation so that a failure pushes neither.
  Error PushStep(const WalkEntry& here, uint32_t position, uint32_t target, uint32_t depth,
                 int32_t first) {
    VX_TRY(Reserve(2));
    m_items[m_size++] = WalkEntry{here.state, here.depth, position, here.first};
    m_items[m_size++] = WalkEntry{target, depth, kBeforeFirstArc, first};
    return kOk;
  }
  bool Pop(WalkEntry* e) {
    if (m_size == 0) return false;
    *e = m_items[--m_size];
    return true;
  }
  // Appends within room made by Reserve.
  void Append(uint32_t state) { m_items[m_size++] = WalkEntry{state, 0, 0, 0}; }
  bool Holds(uint32_t state) const {
    for (uint32_t i = 0; i < m_size; ++i)
      if (m_items[i].state == state) return true;
    return false;
  }
  uint32_t Size() const { return m_size; }

 private:
  OOCAllocator& m_heap;
  WalkEntry* m_items = nullptr;
  uint32_t m_size = 0;
  uint32_t m_capacity = 0;
};

uint32_t ArcCount(const FSTState* s) { return s->nbrEpsilonArcs + s->nbrArcs; }

const FSTArc& ArcAt(const FSTState* s, uint32_t position) {
  return position < s->nbrEpsilonArcs ? s->epsilonArcs[position]
                                      : s->arcs[position - s->nbrEpsilonArcs];
}

Error RemoveArcAt(FSTState* s, uint32_t position) {
  if (position < s->nbrEpsilonArcs) return s->RemoveArcs(FSTArcsEpsilon, &position, 1);
  uint32_t index = position - s->nbrEpsilonArcs;
  return s->RemoveArcs(FSTArcsRegular, &index, 1);
}

// Index of label in the candidate list (count, then labels), or count.
uint32_t FindCandidate(const uint32_t* candidates, int32_t label) {
  uint32_t count = candidates[0];
  for (uint32_t i = 0; i < count; ++i)
    if (static_cast<int32_t>(candidates[1 + i]) == label) return i;
  return count;
}

// Drops a label from the list; the last candidate moves into its place.
void DropCandidate(uint32_t* candidates, int32_t label) {
  uint32_t count = candidates[0];
  uint32_t i = FindCandidate(candidates, label);
  if (i == count) return;
  candidates[1 + i] = candidates[count];
  candidates[0] = count - 1;
}

}  // namespace

Error FSTBuild::RemoveMatchingArcSequences(uint32_t start, uint32_t end, uint32_t n,
                                           uint32_t* candidates, uint32_t flag,
                                           uint32_t* removed) {
  if (removed == nullptr) return err_GenerateErrorArg("removed");
  *removed = 0;
  // A run of no labels matches everywhere and names no candidate.
  if (n == 0) return err_GenerateErrorArg("n");
  if (candidates == nullptr) return err_GenerateErrorArg("candidates");
  if (BorrowStateFn(start) == nullptr) return err_GenerateErrorArg("start");
  if (BorrowStateFn(end) == nullptr) return err_GenerateErrorArg("end");
  // No candidate, no run: the walk would end at once with its list exhausted.
  if (candidates[0] == 0) return kOk;

  // Deleting a state gives back the table's reference and empties its entry.
  auto deleteState = [this](uint32_t id) -> Error {
    VX_TRY(ReturnStateFn(m_ppStates[id]));
    m_ppStates[id] = nullptr;
    return kOk;
  };

  WalkStack stack(*m_pHeap);
  // Deletes from and everything reachable from it except end and start,
  // following all arcs but self-loops. A run that leads back to start must
  // not take start with it: start stays, and what it reaches stays
  // reachable, so the walk stops there too. The stack's room above its top
  // serves as the work list; a state is deleted once its targets are
  // listed, so a cycle ends when it meets a state already gone.
  auto deleteReachable = [&](uint32_t from) -> Error {
    uint32_t base = stack.Size();
    VX_TRY(stack.Push(from, 0, 0, 0));
    WalkEntry w;
    while (stack.Size() > base && stack.Pop(&w)) {
      uint32_t id = w.state;
      FSTState* s = BorrowStateFn(id);
      if (s == nullptr || id == end || id == start) continue;
      VX_TRY(stack.Reserve(ArcCount(s)));
      for (uint32_t k = 0; k < ArcCount(s); ++k) {
        uint32_t target = ArcAt(s, k).target;
        if (target != id) stack.Append(target);
      }
      VX_TRY(deleteState(id));
    }
    return kOk;
  };

  uint32_t count = 0;
  bool hasLastRun = false;  // a run removed so far, with its first label
  int32_t lastRun = 0;
  bool doneMarked = false;  // with flag: a removed run's label to drop from the list
  int32_t doneLabel = 0;
  bool unwinding = false;
  bool removing = false;

  auto walk = [&]() -> Error {
    VX_TRY(stack.Reserve(kInitialStackCapacity));
    VX_TRY(stack.Push(start, 0, kBeforeFirstArc, 0));
    WalkEntry e;
    while (stack.Pop(&e)) {
      FSTState* s = BorrowStateFn(e.state);
      if (unwinding) {
        if (s == nullptr) continue;
        uint32_t total = ArcCount(s);
        bool passThrough =
            e.state != start &&
            (total < 2 || (total == 2 && s->nbrEpsilonArcs == 0 && s->arcs[0].target == e.state));
        // A final state ends a path of its own that holds no run: it loses
        // only the arc into the run and is kept.
        bool keep = removing && (s->Flags() & FSTFlagStateIsFinal) != 0;
        if (passThrough && !keep) {
          if (removing) VX_TRY(deleteState(e.state));
          continue;
        }
        uint32_t resume = e.position;
        if (removing && e.position < total) {
          VX_TRY(RemoveArcAt(s, e.position));
          resume = e.position - 1;  // the next arc moved into this position
        }
        VX_TRY(stack.Push(e.state, e.depth, resume, e.first));
        unwinding = false;
        continue;
      }
      if (s == nullptr) {
        // The arc into a missing state is removed.
        unwinding = removing = true;
        continue;
      }
      const uint32_t total = ArcCount(s);
      for (uint32_t i = e.position + 1; i < total; ++i) {
        const FSTArc a = ArcAt(s, i);
        if (a.target == e.state) continue;
        if (e.depth == 0 && doneMarked && a.output != doneLabel) {
          DropCandidate(candidates, doneLabel);
          doneMarked = false;
          if (candidates[0] == 0) return kOk;
        }
        // An arc back into the current path closes a cycle: like a self-loop
        // it is passed over, which bounds the walk.
        const bool closesCycle = stack.Holds(a.target);
        if (a.output == FSTEpsilonId) {
          if (closesCycle) continue;
          VX_TRY(stack.PushStep(e, i, a.target, e.depth, e.first));
          break;
        }
        bool continues = false;
        int32_t first = e.first;
        if (e.depth == 0) {
          continues = FindCandidate(candidates, a.output) < candidates[0];
          first = a.output;
        } else {
          continues = static_cast<uint32_t>(a.output) == static_cast<uint32_t>(e.first) + e.depth;
        }
        if (continues) {
          if (e.depth + 1 < n) {
            if (closesCycle) continue;
            VX_TRY(stack.PushStep(e, i, a.target, e.depth + 1, first));
            break;
          }
          VX_TRY(stack.Push(e.state, e.depth, i, e.first));
          unwinding = true;
          if (a.target == end) {
            if (!hasLastRun || lastRun != first) {
              hasLastRun = true;
              lastRun = first;
              ++count;
            }
            if (flag != 0) {
              doneMarked = true;
              doneLabel = first;
            }
            removing = true;
          } else if (flag != 0) {
            removing = false;
          } else {
            VX_TRY(deleteReachable(a.target));
            ++count;
            removing = true;
          }
          break;
        }
        if (flag != 0) continue;
        if (a.target == end) {
          VX_TRY(stack.Push(e.state, e.depth, i, e.first));
          unwinding = true;
          removing = false;
          break;
        }
        if (closesCycle) continue;
        if (e.depth == 0 || FindCandidate(candidates, a.output) == candidates[0])
          VX_TRY(stack.PushStep(e, i, a.target, 0, 0));
        else
          VX_TRY(stack.PushStep(e, i, a.target, 1, a.output));
        break;
      }
    }
    return kOk;
  };

  Error err = walk();
  *removed = count;
  return err;
}

}  // namespace orvex
