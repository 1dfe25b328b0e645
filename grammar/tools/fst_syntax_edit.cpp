// Editing the syntax FST: adding a sequence with prefix reuse and tail
// sharing, breaking out of a shared tail, removing matching sequences, and
// looking up the states of a sequence. All work inside the record of one
// base state; state ids are local there (0 is the base state itself).
#include "grammar/tools/fst_syntax.h"

namespace orvex {

namespace {

// Growth of the path and pair stacks: at least 8, then by
// min(2 x capacity, capacity + 100).
uint32_t GrownCapacity(uint32_t capacity, uint32_t needed) {
  uint32_t grown = capacity * 2 < capacity + 100 ? capacity * 2 : capacity + 100;
  if (grown < needed) grown = needed;
  return grown < 8 ? 8 : grown;
}

}  // namespace

Error FSTSyntax::AddSequence(uint32_t b, uint32_t t, const FSTSequenceElement* el, uint32_t n) {
  if (b >= m_nbrBase) return err_GenerateErrorArg("base state");
  if (t >= m_nbrBase) return err_GenerateErrorArg("target base state");
  if (n != 0 && el == nullptr) return err_GenerateErrorArg("elements");
  BaseState& r = m_pBase[b];
  SetExactMatchMode(r, 1);
  if (n == 0) return kOk;
  // The states walked so far: clearing obsolete tail entries goes back along
  // them, since a chain that later edits rebuilt need not have consecutive ids.
  uint32_t* path = nullptr;
  VX_TRY(m_pHeap->MallocArray(static_cast<size_t>(n) + 1, &path));
  path[0] = 0;
  Error err = AddWalk(r, t, el, n, path);
  m_pHeap->Free(path);
  return err;
}

Error FSTSyntax::AddWalk(BaseState& r, uint32_t t, const FSTSequenceElement* el, uint32_t n,
                         uint32_t* path) {
  const uint32_t last = m_nbrBase - 1;
  const uint32_t toT = 0u - t;
  uint32_t cur = 0;
  for (uint32_t i = 0; i < n; ++i) {
    SetScratch(r, el[i]);
    const uint32_t e = FindPrefix(r, cur);
    if (e == kNone) {
      if (i > 0 && ArcCountOf(r, cur) == 1) ClearObsoleteSuffixes(r, i, path, i);
      return Append(r, cur, el, i, n, t);
    }
    PrefixEntry* pe = PrefixAt(r, e);
    if (pe->longest < n - i) pe->longest = n - i;
    const uint32_t a = pe->arc;
    const uint32_t x = ArcAt(r, a)->target;
    uint32_t id = 0;
    if (i == n - 1) {
      if (!Internal(x)) {
        if (x == toT) return kOk;
        // A new first arc changes cur's tail: its entries go first.
        ClearObsoleteSuffixes(r, i, path, i);
        VX_TRY(NewArc(r, StateAt(r, cur)->firstArc, toT, el[i], &id));
        StateAt(r, cur)->firstArc = id;
        return kOk;
      }
      if (t == last) {
        if (Count(r, x) < 2) {
          path[n] = x;
          ClearObsoleteSuffixes(r, n, path, n);
          StateAt(r, x)->flags |= kFinalBit;
        } else {
          VX_TRY(BreakOutArc(r, &cur, i, a, el, n, t, path));
          StateAt(r, cur)->flags |= kFinalBit;
        }
        return kOk;
      }
      ClearObsoleteSuffixes(r, i, path, i);
      VX_TRY(NewArc(r, StateAt(r, cur)->firstArc, toT, el[i], &id));
      StateAt(r, cur)->firstArc = id;
      return kOk;
    }
    if (!Internal(x)) {
      if (i > 0) ClearObsoleteSuffixes(r, i, path, i);
      uint32_t N = 0;
      VX_TRY(NewState(r, kNone, 1, &N));
      if (t == last && x == 0u - last) {
        ArcAt(r, a)->target = N;
        StateAt(r, N)->flags |= kFinalBit;
      } else {
        VX_TRY(NewArc(r, StateAt(r, cur)->firstArc, N, el[i], &id));
        StateAt(r, cur)->firstArc = id;
      }
      return Append(r, N, el, i + 1, n, t);
    }
    if (Count(r, x) > 1) return BreakOutArc(r, &cur, i, a, el, n, t, path);
    cur = x;
    path[i + 1] = x;
  }
  return kOk;
}

// Tail sharing over a fresh chain of m arcs F .. F+m-1 whose states are
// S .. S+m-2 (the state at depth d >= 1 is S + d - 1): from depth fromDepth
// on, the first new state equal to a registered one is replaced by it.
// *kept is the number of new arcs that remain.
Error FSTSyntax::ShareTail(BaseState& r, uint32_t F, uint32_t S, uint32_t fromDepth, uint32_t m,
                           uint32_t* kept) {
  *kept = m;
  for (uint32_t k = fromDepth; k < m; ++k) {
    const uint32_t state = S + k - 1;
    const uint32_t e = FindSuffix(r, state);
    if (e != kNone) {
      const uint32_t y = SuffixAt(r, e)->state;
      r.arcs->elementCount = F + k;
      r.states->elementCount = S + k - 1;
      ArcAt(r, F + k - 1)->target = y;
      StateAt(r, y)->flags += 1;
      *kept = k;
      return kOk;
    }
    VX_TRY(InsertSuffix(r, state));
  }
  return kOk;
}

Error FSTSyntax::Append(BaseState& r, uint32_t cur, const FSTSequenceElement* el, uint32_t j0,
                        uint32_t n, uint32_t t) {
  const uint32_t m = n - j0;
  if (m == 0) return kOk;
  const uint32_t F = r.arcs->elementCount, S = r.states->elementCount;
  const uint32_t h = StateAt(r, cur)->firstArc;
  uint32_t id = 0;
  for (uint32_t j = j0; j + 1 < n; ++j) {
    VX_TRY(NewArc(r, kNone, r.states->elementCount, el[j], &id));
    VX_TRY(NewState(r, r.arcs->elementCount, 1, &id));
  }
  VX_TRY(NewArc(r, kNone, 0u - t, el[n - 1], &id));
  ArcAt(r, F)->next = h;
  StateAt(r, cur)->firstArc = F;
  uint32_t kept = m;
  if (m > 1) VX_TRY(ShareTail(r, F, S, 1, m, &kept));
  for (uint32_t j = 0; j < kept; ++j) {
    const uint32_t source = j == 0 ? cur : S + j - 1;
    if (FindPrefixOf(r, source, *ArcAt(r, F + j)) == kNone) VX_TRY(InsertPrefix(r, source, F + j, m - j));
  }
  return kOk;
}

void FSTSyntax::ClearObsoleteSuffixes(BaseState& r, uint32_t c, const uint32_t* path, uint32_t top) {
  for (uint32_t step = 0; step < c && top != 0; ++step, --top) {
    const uint32_t s = path[top];
    const uint32_t arcs = ArcCountOf(r, s);
    if (arcs == 0) continue;
    if (arcs > 1) return;
    const uint32_t e = OwnSuffixEntry(r, s);
    if (e == kNone) return;
    Unlink(r, false, SuffixHash(r, s), e);
  }
}

Error FSTSyntax::BreakOutArc(BaseState& r, uint32_t* cur, uint32_t i, uint32_t a,
                             const FSTSequenceElement* el, uint32_t n, uint32_t t,
                             const uint32_t* path) {
  const uint32_t last = m_nbrBase - 1;
  const uint32_t s = ArcAt(r, a)->target;
  const uint32_t A = StateAt(r, s)->firstArc;
  const uint32_t F = r.arcs->elementCount, S0 = r.states->elementCount;
  uint32_t N = 0, id = 0;
  VX_TRY(NewState(r, F, 1, &N));
  // L: the longest remaining length of the entry of s's first arc; an arc
  // whose entry was removed counts as 0.
  uint32_t L = 0;
  if (A != kNone) {
    const uint32_t e = FindPrefixOf(r, s, *ArcAt(r, A));
    if (e != kNone) L = PrefixAt(r, e)->longest;
  }
  const uint32_t Lp = n - i - 1 > L ? n - i - 1 : L;
  if (i == n - 1 || A == kNone) {
    // Last-element form: N copies s's arc. Pointing a to N changes the
    // tails through cur, so their entries go first.
    ClearObsoleteSuffixes(r, i, path, i);
    if (A == kNone) {
      StateAt(r, N)->firstArc = kNone;
    } else {
      const ArcRecord copy = *ArcAt(r, A);
      VX_TRY(NewArc(r, copy.next, copy.target, FSTSequenceElement{copy.input, copy.output, copy.weight}, &id));
      if (Internal(copy.target)) StateAt(r, copy.target)->flags += 1;
      VX_TRY(InsertPrefix(r, N, id, Lp));
    }
    StateAt(r, s)->flags -= 1;
    ArcAt(r, a)->target = N;
    *cur = N;
    // s was a dead end left by a removal: the rest of the sequence, if any,
    // goes on from N.
    return Append(r, N, el, i + 1, n, t);
  }
  // A fresh chain from N for elements i+1 .. n-1: m arcs F .. F+m-1, the
  // state at depth d is S0 + d (N at depth 0).
  const uint32_t m = n - i - 1;
  for (uint32_t j = i + 1; j + 1 < n; ++j) {
    VX_TRY(NewArc(r, kNone, r.states->elementCount, el[j], &id));
    VX_TRY(NewState(r, r.arcs->elementCount, 1, &id));
  }
  VX_TRY(NewArc(r, kNone, 0u - t, el[n - 1], &id));
  const uint32_t same = FindSuffix(r, N);
  if (same != kNone && SuffixAt(r, same)->state == s) {
    r.arcs->elementCount = F;
    r.states->elementCount = S0;
    return kOk;
  }
  ClearObsoleteSuffixes(r, i, path, i);
  // Divergence depth c along first arcs.
  uint32_t c = 0;
  uint32_t sArc = A;
  for (;; ++c) {
    const ArcRecord& old = *ArcAt(r, sArc);
    const ArcRecord& fresh = *ArcAt(r, F + c);
    if (!Internal(old.target) || !Internal(fresh.target) || !SameLabels(old, fresh)) break;
    const uint32_t nextArc = StateAt(r, old.target)->firstArc;
    if (nextArc == kNone || c + 1 >= m) break;
    sArc = nextArc;
  }
  // When s's path ends at depth c in the final base state and the new arc
  // there carries the same labels, the state after that arc becomes final
  // below; it must then stay this chain's own state, so sharing starts one
  // state later.
  const bool finalCase = ArcAt(r, sArc)->target == 0u - t && t == last &&
                         SameLabels(*ArcAt(r, sArc), *ArcAt(r, F + c)) &&
                         Internal(ArcAt(r, F + c)->target);
  uint32_t kept = m;
  if (Internal(ArcAt(r, F + c)->target))
    VX_TRY(ShareTail(r, F, S0 + 1, finalCase ? c + 2 : c + 1, m, &kept));
  for (uint32_t j = 0; j < kept; ++j) {
    if (FindPrefixOf(r, S0 + j, *ArcAt(r, F + j)) == kNone)
      VX_TRY(InsertPrefix(r, S0 + j, F + j, Lp - j));
  }
  const ArcRecord old = *ArcAt(r, sArc);
  const ArcRecord fresh = *ArcAt(r, F + c);
  if (finalCase) {
    StateAt(r, fresh.target)->flags |= kFinalBit;
  } else {
    const uint32_t at = S0 + c;
    VX_TRY(NewArc(r, F + c, old.target, FSTSequenceElement{old.input, old.output, old.weight}, &id));
    StateAt(r, at)->firstArc = id;
    const uint32_t e = FindPrefixOf(r, at, old);
    if (e != kNone) Unlink(r, true, PrefixHash(r, at, old), e);
    else VX_TRY(InsertPrefix(r, at, id, Lp - c));
    if (Internal(old.target)) StateAt(r, old.target)->flags += 1;
  }
  StateAt(r, s)->flags -= 1;
  ArcAt(r, a)->target = N;
  *cur = N;
  return kOk;
}

// ---- removal -----------------------------------------------------------------

Error FSTSyntax::RemoveSequences(uint32_t b, uint32_t t, const FSTSequenceElement* vector,
                                 uint32_t vectorSize, const uint32_t* offsets, uint32_t n,
                                 uint32_t exact, uint32_t* count, uint32_t** list) {
  if (b >= m_nbrBase) return err_GenerateErrorArg("base state");
  if (t >= m_nbrBase) return err_GenerateErrorArg("target base state");
  if (count == nullptr) return err_GenerateErrorArg("count");
  if (list == nullptr) return err_GenerateErrorArg("list");
  if (n == 0) return kOk;
  if (vector == nullptr || (n > 1 && offsets == nullptr)) return err_GenerateErrorArg("elements");
  // Position k runs over [begin(k), begin(k+1)); begins must not decrease
  // and stay inside the vector.
  auto begin = [&](uint32_t k) { return k == 0 ? 0u : k >= n ? vectorSize : offsets[k]; };
  for (uint32_t k = 0; k < n; ++k)
    if (begin(k) > begin(k + 1) || begin(k + 1) > vectorSize) return err_GenerateErrorArg("offsets");
  BaseState& r = m_pBase[b];
  SetExactMatchMode(r, exact != 0 ? 1 : 0);
  const uint32_t toT = 0u - t;
  const bool tFinal = (m_pBase[t].flags & kFinalBit) != 0;
  const bool labelOnly = exact == 0;
  // Path stack: paths of n triples (source, predecessor arc, arc) and a depth.
  uint32_t capacity = 0, top = 0;
  uint32_t* paths = nullptr;
  uint32_t* depth = nullptr;
  Error err = kOk;
  auto push = [&](const uint32_t* from, uint32_t d) -> Error {
    if (top == capacity) {
      const uint32_t grown = GrownCapacity(capacity, top + 1);
      VX_TRY(m_pHeap->ReallocArray(&paths, static_cast<size_t>(grown) * 3 * n));
      VX_TRY(m_pHeap->ReallocArray(&depth, grown));
      capacity = grown;
    }
    uint32_t* p = paths + static_cast<size_t>(top) * 3 * n;
    if (from != nullptr) for (uint32_t k = 0; k < 3 * n; ++k) p[k] = from[k];
    depth[top++] = d;
    return kOk;
  };
  uint32_t* scratch = nullptr;
  err = m_pHeap->MallocArray(static_cast<size_t>(3) * n, &scratch);
  for (uint32_t alt = 0; !err && alt < begin(1); ++alt) {
    const FSTSequenceElement key = vector[alt];
    SetScratch(r, key);
    const ArcRecord keyArc = *ArcAt(r, 0);
    // The candidates are collected first: removing a path can free entries
    // of the chain being walked, so the walk never follows a freed link.
    // Each is tested again before use, since an earlier removal may have
    // freed it or relabelled its arc.
    uint32_t nCand = 0, capCand = 0;
    uint32_t* cands = nullptr;
    const uint32_t bucket = PrefixHash(r, 0, keyArc) % r.prefixBuckets->elementCount;
    for (uint32_t e = *BucketAt(r.prefixBuckets, bucket); !err && e != kNone; e = PrefixAt(r, e)->chain) {
      if (nCand == capCand) {
        capCand = GrownCapacity(capCand, nCand + 1);
        err = m_pHeap->ReallocArray(&cands, capCand);
        if (err) break;
      }
      cands[nCand++] = e;
    }
    for (uint32_t c = 0; !err && c < nCand; ++c) {
      const PrefixEntry cand = *PrefixAt(r, cands[c]);
      if (EntryIsFree(cand.chain) || !(labelOnly || cand.source == 0) ||
          !SameLabels(*ArcAt(r, cand.arc), key) || cand.longest < n)
        continue;
      top = 0;
      scratch[0] = cand.source;
      scratch[1] = kNone;
      scratch[2] = cand.arc;
      err = push(scratch, 0);
      while (!err && top != 0) {
        --top;
        const uint32_t d = depth[top];
        for (uint32_t k = 0; k < 3 * (d + 1); ++k) scratch[k] = paths[static_cast<size_t>(top) * 3 * n + k];
        const uint32_t x = ArcAt(r, scratch[3 * d + 2])->target;
        if (d == n - 1) {
          if (labelOnly || x == toT || (tFinal && Internal(x) && (StateAt(r, x)->flags & kFinalBit) != 0))
            err = RemovePath(r, t, scratch, n, exact, count, list);
          continue;
        }
        if (!Internal(x)) continue;
        uint32_t pred = kNone;
        for (uint32_t a2 = StateAt(r, x)->firstArc; !err && a2 != kNone; pred = a2, a2 = ArcAt(r, a2)->next) {
          bool match = false;
          for (uint32_t k = begin(d + 1); k < begin(d + 2) && !match; ++k) match = SameLabels(*ArcAt(r, a2), vector[k]);
          if (!match) continue;
          scratch[3 * (d + 1)] = x;
          scratch[3 * (d + 1) + 1] = pred;
          scratch[3 * (d + 1) + 2] = a2;
          err = push(scratch, d + 1);
        }
      }
    }
    m_pHeap->Free(cands);
  }
  m_pHeap->Free(scratch);
  m_pHeap->Free(paths);
  m_pHeap->Free(depth);
  return err;
}

Error FSTSyntax::RemovePath(BaseState& r, uint32_t t, const uint32_t* path, uint32_t n,
                            uint32_t exact, uint32_t* count, uint32_t** list) {
  const uint32_t last = m_nbrBase - 1;
  const uint32_t toT = 0u - t;
  // Range of the deletion: up to the first arc into t or into a shared state.
  uint32_t rng = n, examined = 0;
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t src = path[3 * j];
    examined = src;
    if (src != 0) UnhashSuffix(r, src);
    const uint32_t y = ArcAt(r, path[3 * j + 2])->target;
    if (y == toT || (Internal(y) && Count(r, y) > 1)) {
      rng = j + 1;
      break;
    }
  }
  uint32_t added = 1;
  if (exact == 0) {
    if (examined != 0 && Count(r, examined) > 1) *count += Count(r, examined) - 1;
    // The sub-graph below the last arc's target goes.
    const uint32_t x = ArcAt(r, path[3 * (n - 1) + 2])->target;
    if (Internal(x)) {
      uint32_t* stack = nullptr;
      uint32_t cap = 8, top = 0;
      VX_TRY(m_pHeap->MallocArray(cap, &stack));
      stack[top++] = x;
      Error err = kOk;
      while (!err && top != 0) {
        const uint32_t s = stack[--top];
        if (!Internal(s) || Count(r, s) >= 2) continue;
        if ((StateAt(r, s)->flags & kFinalBit) != 0) ++added;
        const uint32_t arcs = ArcCountOf(r, s);
        if (arcs > 1) added += arcs - 1;
        for (uint32_t a = StateAt(r, s)->firstArc; !err && a != kNone; a = ArcAt(r, a)->next) {
          ArcRecord* arc = ArcAt(r, a);
          if (top == cap) {
            cap = GrownCapacity(cap, top + 1);
            err = m_pHeap->ReallocArray(&stack, cap);
            if (err) break;
          }
          stack[top++] = arc->target;
          UnhashPrefix(r, s, *arc);
          arc->input = arc->output = arc->weight = FSTSyntaxInvalidLabel;
        }
        StateAt(r, s)->firstArc = kNone;
      }
      m_pHeap->Free(stack);
      VX_TRY(err);
    }
  }
  *count += added;
  // The removed labels.
  const uint32_t have = *list == nullptr ? 0 : (*list)[0];
  uint32_t* grown = *list;
  VX_TRY(m_pHeap->ReallocArray(&grown, static_cast<size_t>(have) + n + 1));
  grown[0] = have + n;
  for (uint32_t j = 0; j < n; ++j) grown[1 + have + j] = static_cast<uint32_t>(ArcAt(r, path[3 * j + 2])->input);
  *list = grown;
  // Backward deletion over the range.
  for (uint32_t j = rng; j-- > 0;) {
    const uint32_t s = path[3 * j], a = path[3 * j + 2];
    ArcRecord* arc = ArcAt(r, a);
    const uint32_t y = arc->target;
    if (Internal(y) && (StateAt(r, y)->flags & kFinalBit) != 0) {
      if (Count(r, y) == 1) {
        StateAt(r, y)->flags &= ~kFinalBit;
        if (j < rng - 1) {
          arc->target = 0u - last;
          StateAt(r, y)->flags = 0;
        }
      }
      return kOk;
    }
    UnhashPrefix(r, s, *arc);
    // Unlink a from s's list, finding its predecessor when not recorded.
    uint32_t pred = path[3 * j + 1];
    if (StateAt(r, s)->firstArc == a) {
      pred = kNone;
    } else if (pred == kNone || ArcAt(r, pred)->next != a) {
      pred = StateAt(r, s)->firstArc;
      while (pred != kNone && ArcAt(r, pred)->next != a) pred = ArcAt(r, pred)->next;
    }
    if (pred == kNone) StateAt(r, s)->firstArc = arc->next;
    else ArcAt(r, pred)->next = arc->next;
    if (Internal(y)) StateAt(r, y)->flags -= 1;
    arc->input = arc->output = arc->weight = FSTSyntaxInvalidLabel;
    if (StateAt(r, s)->firstArc != kNone) return kOk;
  }
  return kOk;
}

// ---- state-sequence lookup ---------------------------------------------------

Error FSTSyntax::FillOutStateSequence(uint32_t b, uint32_t t, const FSTSequenceElement* el,
                                      uint32_t n, uint32_t* states, uint32_t* found) {
  if (found != nullptr) *found = 0;
  if (b >= m_nbrBase) return err_GenerateErrorArg("base state");
  if (t >= m_nbrBase) return err_GenerateErrorArg("target base state");
  if (n == 0) return kOk;
  if (el == nullptr || states == nullptr) return err_GenerateErrorArg("elements");
  BaseState& r = m_pBase[b];
  SetExactMatchMode(r, 1);
  const uint32_t toT = 0u - t;
  const bool tFinal = (m_pBase[t].flags & kFinalBit) != 0;
  uint32_t cap = 8, top = 0;
  uint32_t* stack = nullptr;
  VX_TRY(m_pHeap->MallocArray(static_cast<size_t>(cap) * 2, &stack));
  stack[top * 2] = 0;
  stack[top * 2 + 1] = 0;
  ++top;
  Error err = kOk;
  bool done = false;
  auto global = [&](uint32_t target) { return GlobalOf(b, target); };
  auto push = [&](uint32_t state, uint32_t d) -> Error {
    if (top == cap) {
      cap = GrownCapacity(cap, top + 1);
      VX_TRY(m_pHeap->ReallocArray(&stack, static_cast<size_t>(cap) * 2));
    }
    stack[top * 2] = state;
    stack[top * 2 + 1] = d;
    ++top;
    return kOk;
  };
  while (!err && !done && top != 0) {
    --top;
    const uint32_t x = stack[top * 2], d = stack[top * 2 + 1];
    SetScratch(r, el[d]);
    const ArcRecord key = *ArcAt(r, 0);
    bool any = false;
    for (uint32_t e = *BucketAt(r.prefixBuckets, PrefixHash(r, x, key) % r.prefixBuckets->elementCount);
         !err && e != kNone; e = PrefixAt(r, e)->chain) {
      const PrefixEntry& p = *PrefixAt(r, e);
      if (p.source != x || !SameLabels(*ArcAt(r, p.arc), key)) continue;
      if (!any && d > 0) states[d - 1] = global(x);
      any = true;
      const uint32_t y = ArcAt(r, p.arc)->target;
      if (d == n - 1) {
        if (y == toT || (Internal(y) && tFinal && (StateAt(r, y)->flags & kFinalBit) != 0)) {
          if (found != nullptr) *found = 1;
          states[n - 1] = global(y);
        }
      } else if (Internal(y)) {
        err = push(y, d + 1);
      }
    }
    if (err || any) continue;
    // No entry: x's first arc alone is tried.
    const uint32_t a = StateAt(r, x)->firstArc;
    if (a == kNone || !SameLabels(*ArcAt(r, a), el[d])) continue;
    if (d > 0) states[d - 1] = global(x);
    const uint32_t y = ArcAt(r, a)->target;
    if (d == n - 1) {
      if (y == toT || (Internal(y) && tFinal && (StateAt(r, y)->flags & kFinalBit) != 0)) {
        if (found != nullptr) *found = 1;
        states[n - 1] = global(y);
        done = true;
      }
    } else if (Internal(y)) {
      err = push(y, d + 1);
    }
  }
  m_pHeap->Free(stack);
  return err;
}

}  // namespace orvex
