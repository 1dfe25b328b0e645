#include "decoder/tree/tree_nbest.h"

#include <cstddef>
#include <cstring>

#include "platform/text/vxstdlib.h"

namespace orvex {

namespace {

constexpr uint32_t kPathStart = 100;

void Swap(NBestStartPoint& a, NBestStartPoint& b) {
  const NBestStartPoint t = a;
  a = b;
  b = t;
}

void Rise(NBestStartPoint* e, uint32_t i) {
  while (i > 0) {
    const uint32_t p = (i - 1) / 2;
    if (e[p].score >= e[i].score) break;
    Swap(e[p], e[i]);
    i = p;
  }
}

void Sink(NBestStartPoint* e, uint32_t n, uint32_t i) {
  for (;;) {
    const uint32_t l = 2 * i + 1, r = l + 1;
    if (l >= n) return;
    const uint32_t c = (r < n && e[r].score > e[l].score) ? r : l;
    if (e[c].score <= e[i].score) return;
    Swap(e[c], e[i]);
    i = c;
  }
}

}  // namespace

Error nbeststartpointlist_Init(nbeststartpointlist* list, OOCAllocator* alloc, uint16_t exempt, uint16_t penalty,
                               uint16_t capacity) {
  *list = nbeststartpointlist{capacity, 0, exempt, penalty, 0, nullptr};
  if (capacity == 0) return kOk;
  return alloc->MallocArray(capacity, &list->entries);
}

void nbeststartpointlist_Terminate(nbeststartpointlist* list, OOCAllocator* alloc) {
  alloc->Free(list->entries);
  list->entries = nullptr;
  list->count = 0;
}

uint32_t nbeststartpointlist_Add(nbeststartpointlist* list, uint32_t unit, uint16_t score, uint16_t key,
                                 uint32_t dedupe) {
  NBestStartPoint* e = list->entries;
  if (dedupe != 0) {
    for (uint32_t i = 0; i < list->count; ++i) {
      if (e[i].key != key) continue;
      if (e[i].score <= score) return 0;
      e[i].score = score;  // in place: the heap position is kept
      e[i].unit = unit;
      return 1;
    }
  }
  if (list->capacity == 0) return 0;
  if (list->count == list->capacity) {
    if (e[0].score <= score) return 0;
    e[0] = e[--list->count];
    Sink(e, list->count, 0);
  }
  e[list->count] = NBestStartPoint{unit, score, key};
  Rise(e, list->count++);
  return 1;
}

int CompareNBestStartPoints(const void* a, const void* b) {
  const uint16_t x = static_cast<const NBestStartPoint*>(a)->score;
  const uint16_t y = static_cast<const NBestStartPoint*>(b)->score;
  return x > y ? -1 : (x < y ? 1 : 0);
}

void nbeststartpointlist_Sort(nbeststartpointlist* list) {
  if (list->count > 1) vxstdlib_qsort(list->entries, list->count, sizeof *list->entries, CompareNBestStartPoints);
  list->sorted = 1;
  if (list->penalty == 0) return;
  const uint32_t kept = list->exempt < list->count ? list->count - list->exempt : 0;
  for (uint32_t i = 0; i < kept; ++i)
    list->entries[i].score = static_cast<uint16_t>(list->entries[i].score + list->penalty);
}

void nbeststartpointlist_GetBest(NBestStartPoint* out, const nbeststartpointlist* list) {
  *out = list->entries[list->count - 1];
}

void nbeststartpointlist_RemoveBest(nbeststartpointlist* list) {
  if (list->count != 0) --list->count;
}

// ---------------------------------------------------------------------------
// Interval heap.

Error deltalist_Init(deltalist* h, OOCAllocator* alloc, uint16_t capacity) {
  *h = deltalist{nullptr, capacity, 0, 0, 0, 0};
  return alloc->MallocArray(size_t{capacity} * 2 + 2, &h->entries);
}

void deltalist_Free(deltalist* h, OOCAllocator* alloc) {
  alloc->Free(h->entries);
  h->entries = nullptr;
}

namespace {

void SetCount(deltalist* h, uint32_t n) {
  h->count = n;
  h->nodes = static_cast<uint16_t>((n + 1) / 2);
  h->half = static_cast<uint8_t>(n & 1);
}

void BubbleMin(DeltaEntry* e, uint32_t i, DeltaEntry x) {
  while (i > 0) {
    const uint32_t p = (i - 1) / 2;
    if (!(x.key < e[2 * p].key)) break;
    e[2 * i] = e[2 * p];
    i = p;
  }
  e[2 * i] = x;
}

void BubbleMax(DeltaEntry* e, uint32_t i, uint32_t slot, DeltaEntry x) {
  while (i > 0) {
    const uint32_t p = (i - 1) / 2;
    if (!(x.key > e[2 * p + 1].key)) break;
    e[slot] = e[2 * p + 1];
    slot = 2 * p + 1;
    i = p;
  }
  e[slot] = x;
}

}  // namespace

const DeltaEntry* deltalist_Min(const deltalist* h) { return h->count != 0 ? &h->entries[0] : nullptr; }

void deltalist_Insert(deltalist* h, DeltaEntry x) {
  if (h->capacity == 0) return;
  if (h->nodes >= h->capacity) {
    DeltaEntry dropped;
    (void)deltalist_RemoveMax(h, &dropped);
  }
  DeltaEntry* e = h->entries;
  const uint32_t pos = h->count;
  SetCount(h, pos + 1);
  const uint32_t i = pos / 2;
  if ((pos & 1) != 0) {
    if (x.key < e[2 * i].key) {
      e[2 * i + 1] = e[2 * i];
      BubbleMin(e, i, x);
    } else {
      BubbleMax(e, i, 2 * i + 1, x);
    }
    return;
  }
  if (i == 0) {
    e[0] = x;
    return;
  }
  const uint32_t p = (i - 1) / 2;
  if (x.key < e[2 * p].key) {
    BubbleMin(e, i, x);
  } else if (x.key > e[2 * p + 1].key) {
    BubbleMax(e, i, 2 * i, x);
  } else {
    e[2 * i] = x;
  }
}

bool deltalist_RemoveMin(deltalist* h, DeltaEntry* out) {
  if (h->count == 0) return false;
  DeltaEntry* e = h->entries;
  *out = e[0];
  uint32_t n = h->count - 1;
  DeltaEntry x = e[n];
  SetCount(h, n);
  if (n == 0) return true;
  if (n == 1) {
    e[0] = x;
    return true;
  }
  if (x.key > e[1].key) {
    const DeltaEntry t = e[1];
    e[1] = x;
    x = t;
  }
  uint32_t i = 0;
  for (;;) {
    uint32_t c = 2 * i + 1;
    if (2 * c >= n) break;
    if (2 * (c + 1) < n && e[2 * (c + 1)].key < e[2 * c].key) ++c;
    if (!(e[2 * c].key < x.key)) break;
    e[2 * i] = e[2 * c];
    if (2 * c + 1 < n && x.key > e[2 * c + 1].key) {
      const DeltaEntry t = e[2 * c + 1];
      e[2 * c + 1] = x;
      x = t;
    }
    i = c;
  }
  e[2 * i] = x;
  return true;
}

bool deltalist_RemoveMax(deltalist* h, DeltaEntry* out) {
  if (h->count == 0) return false;
  DeltaEntry* e = h->entries;
  if (h->count == 1) {
    *out = e[0];
    SetCount(h, 0);
    return true;
  }
  *out = e[1];
  uint32_t n = h->count - 1;
  DeltaEntry x = e[n];
  SetCount(h, n);
  if (n == 1) return true;  // the maximum was the last entry
  if (x.key < e[0].key) {
    const DeltaEntry t = e[0];
    e[0] = x;
    x = t;
  }
  uint32_t i = 0;
  for (;;) {
    uint32_t c = 2 * i + 1;
    if (2 * c >= n) break;
    uint32_t ms = 2 * c + 1 < n ? 2 * c + 1 : 2 * c;
    if (2 * (c + 1) < n) {
      const uint32_t m2 = 2 * (c + 1) + 1 < n ? 2 * (c + 1) + 1 : 2 * (c + 1);
      if (e[m2].key > e[ms].key) {
        ++c;
        ms = m2;
      }
    }
    if (!(e[ms].key > x.key)) break;
    e[2 * i + 1] = e[ms];
    if (ms == 2 * c) {  // the last, half node: x takes its only place
      e[ms] = x;
      return true;
    }
    if (x.key < e[2 * c].key) {
      const DeltaEntry t = e[2 * c];
      e[2 * c] = x;
      x = t;
    }
    i = c;
  }
  e[2 * i + 1] = x;
  return true;
}

// ---------------------------------------------------------------------------
// Result list.

Error btnbestresultlist_Create(OOCAllocator* alloc, uint16_t capacity, btnbestresultlist** out) {
  *out = nullptr;
  btnbestresultlist* l = nullptr;
  VX_TRY(alloc->CallocArray(1, &l));
  l->alloc = alloc;
  l->capacity = capacity;
  if (capacity != 0) {
    const Error e = alloc->CallocArray(capacity, &l->records);
    if (e != kOk) {
      alloc->Free(l);
      return e;
    }
  }
  *out = l;
  return kOk;
}

Error btnbestresultlist_AddResult(btnbestresultlist* l, uint16_t nbrWords, BtNBestRecord** out) {
  *out = nullptr;
  if (l->count >= l->capacity) return err_GenerateErrorLimit("The N-best result list is full");
  void* p = nullptr;
  const size_t words = nbrWords == 0 ? 1 : nbrWords;
  VX_TRY(l->alloc->Calloc(1, offsetof(BtNBestRecord, words) + sizeof(BtNBestWord) * words, &p));
  BtNBestRecord* r = static_cast<BtNBestRecord*>(p);
  r->nbrWords = nbrWords;
  l->records[l->count++] = r;
  *out = r;
  return kOk;
}

void btnbestresultlist_Free(btnbestresultlist* l) {
  if (l == nullptr) return;
  for (uint32_t i = 0; i < l->count; ++i) l->alloc->Free(l->records[i]);
  l->alloc->Free(l->records);
  l->alloc->Free(l);
}

// ---------------------------------------------------------------------------
// Extraction.

Error nbestextr_Create(OOCAllocator* alloc, uint32_t mode, uint16_t n, backtracemanager* store, uint32_t scoreOffset,
                       uint16_t exempt, uint16_t penalty, nbestextr** out) {
  *out = nullptr;
  if (store == nullptr) return err_GenerateErrorArg("store");
  if (scoreOffset + 2 > store->payloadSize) return err_GenerateErrorArg("scoreOffset");
  nbestextr* x = nullptr;
  VX_TRY(alloc->CallocArray(1, &x));
  x->one = 1;
  x->alloc = alloc;
  x->store = store;
  x->n = n;
  x->adding = mode;
  x->scoreOffset = scoreOffset;
  const Error e = nbeststartpointlist_Init(&x->starts, alloc, exempt, penalty, n);
  if (e != kOk) {
    alloc->Free(x);
    return e;
  }
  *out = x;
  return kOk;
}

void nbestextr_Free(nbestextr* x) {
  if (x == nullptr) return;
  nbeststartpointlist_Terminate(&x->starts, x->alloc);
  x->alloc->Free(x);
}

namespace {

struct Extraction {
  nbestextr* x;
  deltalist heap{};
  uint32_t* path = nullptr;
  uint32_t pathCapacity = 0;
  uint32_t pathLength = 0;

  Error Append(uint32_t unit) {
    if (pathLength == pathCapacity) {
      const uint32_t capacity = pathCapacity == 0 ? kPathStart : 2 * pathCapacity;
      VX_TRY(x->alloc->ReallocArray(&path, capacity));
      pathCapacity = capacity;
    }
    path[pathLength++] = unit;
    return kOk;
  }

  Error Score(uint32_t unit, uint16_t* score) {
    void* a = nullptr;
    VX_TRY(backtracemanager_GetBacktraceUnit(x->store, unit, &a));
    if (a == nullptr) return err_GenerateErrorInternal();
    std::memcpy(score, static_cast<uint8_t*>(a) + x->scoreOffset, sizeof *score);
    return kOk;
  }

  bool HasPayload(uint32_t unit) { return (backtracemanager_Link(x->store, unit) & kBtNoPayload) != kBtNoPayload; }

  // The first unit with payload of the group [first, last].
  Error FirstWithPayload(uint32_t first, uint32_t last, uint32_t* unit) {
    for (uint32_t u = first; u <= last; ++u) {
      if (HasPayload(u)) {
        *unit = u;
        return kOk;
      }
    }
    return err_GenerateErrorInternal();
  }

  // Puts the group's competitors of the path unit v into the heap.
  Error Competitors(uint32_t first, uint32_t last, uint32_t v, uint16_t base, uint16_t hyp, bool adding) {
    uint16_t sv = 0;
    VX_TRY(Score(v, &sv));
    for (uint32_t w = first; w <= last; ++w) {
      if (w == v || !HasPayload(w)) continue;
      uint16_t sw = 0;
      VX_TRY(Score(w, &sw));
      const uint16_t key = static_cast<uint16_t>(adding ? base + sw + sv : base + sw - sv);
      deltalist_Insert(&heap, DeltaEntry{key, hyp, w});
    }
    return kOk;
  }

  Error Previous(uint32_t v, uint32_t* p) {
    VX_TRY(backtracemanager_GetPreviousBacktrace(x->store, v, p));
    if (*p >= v) return err_GenerateErrorInternal();  // links always point back
    return kOk;
  }

  // Traces back from unit u (already in the path) to unit 0, taking every
  // group's best unit and queueing its competitors.
  Error TraceFrom(uint32_t u, uint16_t score, uint16_t hyp) {
    uint32_t p = 0;
    VX_TRY(Previous(u, &p));
    while (p != 0) {
      uint32_t first = 0, last = 0, v = 0;
      backtracemanager_GetGroup(x->store, p, &first, &last);
      VX_TRY(FirstWithPayload(first, last, &v));
      VX_TRY(Competitors(first, last, v, score, hyp, false));
      VX_TRY(Append(v));
      VX_TRY(Previous(v, &p));
    }
    return kOk;
  }

  Error FromStartPoint(const NBestStartPoint& s, uint16_t hyp) {
    uint32_t v = s.unit;
    const bool adding = x->adding != 0;
    for (;;) {
      uint32_t first = 0, last = 0;
      backtracemanager_GetGroup(x->store, v, &first, &last);
      if (!adding) VX_TRY(FirstWithPayload(first, last, &v));
      VX_TRY(Competitors(first, last, v, s.score, hyp, adding));
      VX_TRY(Append(v));
      uint32_t p = 0;
      VX_TRY(Previous(v, &p));
      if (p == 0) return kOk;
      v = p;
    }
  }

  Error FromHeapEntry(const DeltaEntry& d, uint16_t hyp) {
    if (d.parent >= x->results->count) return err_GenerateErrorInternal();
    const BtNBestRecord* h = x->results->records[d.parent];
    uint32_t k = h->nbrWords;
    bool found = false;
    while (k > 0) {
      --k;
      uint32_t first = 0, last = 0;
      backtracemanager_GetGroup(x->store, h->words[k].unit, &first, &last);
      if (d.unit >= first && d.unit <= last) {
        found = true;
        break;
      }
      VX_TRY(Append(h->words[k].unit));
    }
    if (!found) return err_GenerateErrorInternal();
    VX_TRY(Append(d.unit));
    return TraceFrom(d.unit, d.key, hyp);
  }

  Error Record(uint32_t score) {
    BtNBestRecord* r = nullptr;
    VX_TRY(btnbestresultlist_AddResult(x->results, static_cast<uint16_t>(pathLength), &r));
    r->score = score;
    uint32_t previousEnd = 0;
    for (uint32_t i = 0; i < pathLength; ++i) {
      BtNBestWord& w = r->words[i];
      w.unit = path[pathLength - 1 - i];
      w.startFrame = previousEnd;
      w.endFrame = backtracemanager_GetFrame(x->store, w.unit);
      previousEnd = w.endFrame;
    }
    return kOk;
  }

  Error Run() {
    nbeststartpointlist* starts = &x->starts;
    nbeststartpointlist_Sort(starts);
    VX_TRY(deltalist_Init(&heap, x->alloc, static_cast<uint16_t>(x->n / 2 + 1)));
    heap.shrink = static_cast<uint8_t>(x->n & 1);
    while (x->results->count < x->n) {
      const uint16_t hyp = x->results->count;
      pathLength = 0;
      const DeltaEntry* top = deltalist_Min(&heap);
      uint32_t score = 0;
      if (starts->count != 0 && (top == nullptr || starts->entries[starts->count - 1].score <= top->key)) {
        NBestStartPoint s;
        nbeststartpointlist_GetBest(&s, starts);
        score = s.score;
        VX_TRY(FromStartPoint(s, hyp));
        nbeststartpointlist_RemoveBest(starts);
      } else if (top != nullptr) {
        // The entry is taken out before its derivations are queued, so an
        // equal key among them cannot be removed in its place.
        DeltaEntry d;
        (void)deltalist_RemoveMin(&heap, &d);
        score = d.key;
        VX_TRY(FromHeapEntry(d, hyp));
      } else {
        break;
      }
      VX_TRY(Record(score));
      if (heap.nodes >= heap.capacity && heap.capacity != 0) {
        DeltaEntry dropped;
        (void)deltalist_RemoveMax(&heap, &dropped);
        if (heap.shrink != 0) --heap.capacity;
        heap.shrink ^= 1;
      }
    }
    return kOk;
  }
};

}  // namespace

Error nbestextr_Process(nbestextr* x) {
  if (x->results == nullptr) return err_GenerateErrorArg("results");
  Extraction run;
  run.x = x;
  const Error e = run.Run();
  deltalist_Free(&run.heap, x->alloc);
  x->alloc->Free(run.path);
  return e;
}

}  // namespace orvex
