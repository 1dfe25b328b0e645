#include "fst/formats/fst_field_syntax_builder.h"

#include <cstring>

#include "fst/formats/fst_bytes.h"
#include "fst/formats/fst_field_syntax.h"
#include "fst/fst_state.h"
#include "fst/fst_traverse.h"
#include "platform/text/vxstdlib.h"

namespace orvex {

namespace {

constexpr const char* kFinalWeights =
    "Cannot encode FST as FSTFieldSyntax - format does not support final state weights";
constexpr const char* kTagged = "Cannot encode FST as FSTFieldSyntax - flag FSTFlagStateIsTagged not stored per-state";
constexpr const char* kNoStates = "Cannot encode FST as FSTFieldSyntax - FST has no states";
constexpr const char* kOffsetTooLarge = "Cannot create FSTFieldSyntax buffer: state offset too large";
constexpr const char* kIdTooLarge = "Cannot create FSTFieldSyntax buffer: state ID too large";
constexpr uint32_t kMaxSourceId = 0x0FFFFFFFu;
constexpr uint32_t kMaxCodes = 0x10000000u;
constexpr uint8_t kFiller = 0xAB;
constexpr uint32_t kFlagBits = 0xF0000000u;

bool Shiftable(int32_t label) { return label > 0 && (label & 0x40000000) == 0; }

// The walk's statistics and, per reached source id, its incoming arcs and
// first label.
class FieldSyntaxBfs : public FSTBfsContext {
 public:
  FieldSyntaxBfs(OOCAllocator& heap, FST* fst) : FSTBfsContext(heap, fst) {}
  ~FieldSyntaxBfs() override {
    m_pHeap->Free(incoming);
    m_pHeap->Free(first);
    m_pHeap->Free(reached);
  }

  Error DiscoverState(FSTState* s) override {
    VX_TRY(Ensure(s->stateId));
    if (count == reachedCapacity) {
      const uint32_t grown = reachedCapacity < 64 ? 64 : 2 * reachedCapacity;
      VX_TRY(m_pHeap->ReallocArray(&reached, grown));
      reachedCapacity = grown;
    }
    reached[count++] = s->stateId;
    if (s->stateId > maxId) maxId = s->stateId;
    const uint32_t flags = s->Flags() & kFlagBits;
    andFlags &= flags;
    orFlags |= flags;
    if ((flags & FSTFlagStateIsFinal) != 0) {
      ++finals;
      if (s->finalWeight != 0) nonZeroFinal = true;
    }
    const uint32_t n = s->nbrEpsilonArcs + s->nbrArcs;
    if (n > maxArcs) maxArcs = n;
    // The first label in the format's arc order that a shared record may
    // raise, else the first label in that order.
    int32_t best = 0, any = 0;
    bool haveBest = false, haveAny = false;
    for (uint32_t k = 0; k < n; ++k) {
      const int32_t l = k < s->nbrEpsilonArcs ? s->epsilonArcs[k].input : s->arcs[k - s->nbrEpsilonArcs].input;
      if (l != FSTEpsilonId && (!haveAny || l < any)) any = l, haveAny = true;
      if (Shiftable(l) && (!haveBest || l < best)) best = l, haveBest = true;
    }
    first[s->stateId] = haveBest ? best : haveAny ? any : n != 0 ? FSTEpsilonId : -1;
    return kOk;
  }
  Error ExploreArc(const FSTArc* arc) override {
    VX_TRY(Ensure(arc->target));
    ++incoming[arc->target];
    return kOk;
  }

  static int Compare(const void* pa, const void* pb, void* user) {
    const auto* b = static_cast<const FieldSyntaxBfs*>(user);
    const uint32_t x = *static_cast<const uint32_t*>(pa), y = *static_cast<const uint32_t*>(pb);
    if (b->incoming[x] != b->incoming[y]) return b->incoming[x] > b->incoming[y] ? -1 : 1;
    if (b->incoming[x] == 1 && b->first[x] != b->first[y]) return b->first[x] < b->first[y] ? -1 : 1;
    if (x != y) return x > y ? -1 : 1;
    return 0;
  }

  uint32_t* incoming = nullptr;
  int32_t* first = nullptr;
  uint32_t capacity = 0;
  uint32_t* reached = nullptr;
  uint32_t reachedCapacity = 0;
  uint32_t count = 0;
  uint32_t maxId = 0;
  uint32_t andFlags = kFlagBits;
  uint32_t orFlags = 0;
  uint32_t finals = 0;
  bool nonZeroFinal = false;
  uint32_t maxArcs = 0;

 private:
  // Per-id arrays reach id; ids are kept below 2^28.
  Error Ensure(uint32_t id) {
    if (id < capacity) return kOk;
    if (id > kMaxSourceId) return err_GenerateErrorLimit(kIdTooLarge);
    uint32_t grown = capacity < 64 ? 64 : 2 * capacity;
    if (grown <= id) grown = id + 1;
    VX_TRY(m_pHeap->ReallocArray(&incoming, grown));
    std::memset(incoming + capacity, 0, sizeof(uint32_t) * (grown - capacity));
    VX_TRY(m_pHeap->ReallocArray(&first, grown));
    capacity = grown;
    return kOk;
  }
};

uint32_t Bytes(uint32_t v) { return v < 0x100u ? 1 : v < 0x10000u ? 2 : v < 0x1000000u ? 3 : 4; }

uint32_t Value(const FSTArc& a, uint32_t column) {
  switch (column) {
    case 0: return a.target;
    case 1: return static_cast<uint32_t>(a.input);
    case 2: return static_cast<uint32_t>(a.output);
    default: return static_cast<uint32_t>(a.weight);
  }
}

// Magnitude of a signed value; the smallest 32-bit number counts as negative.
int64_t SignedMagnitude(int32_t v) { return v == INT32_MIN ? -1 : v < 0 ? -static_cast<int64_t>(v) : v; }

}  // namespace

int FSTFieldSyntax_ArcCompare(const void* pa, const void* pb) {
  const FSTArc& a = *static_cast<const FSTArc*>(pa);
  const FSTArc& b = *static_cast<const FSTArc*>(pb);
  const bool ea = a.input == FSTEpsilonId, eb = b.input == FSTEpsilonId;
  if (ea != eb) return ea ? 1 : -1;
  if (a.input != b.input) return a.input < b.input ? -1 : 1;
  if (a.target != b.target) return a.target < b.target ? -1 : 1;
  if (a.output != b.output) return a.output < b.output ? -1 : 1;
  if (a.weight != b.weight) return a.weight < b.weight ? -1 : 1;
  return 0;
}

uint32_t FSTFieldSyntax_EncodeColumn(uint8_t* out, const FSTArc* first, const FSTArc* end, uint32_t column,
                                     uint32_t* codes) {
  const uint32_t n = static_cast<uint32_t>(end - first);
  uint32_t w = 0;
  for (uint32_t p = 0; p < n; ++(*codes)) {
    uint32_t len = 1, step = 0;
    if (p + 1 < n) {
      step = Value(first[p + 1], column) - Value(first[p], column);
      len = 2;
      while (p + len < n && Value(first[p + len], column) - Value(first[p + len - 1], column) == step) ++len;
    }
    if (len >= 3) {
      const uint32_t start = Value(first[p], column);
      const uint32_t cb = Bytes(len), sb = Bytes(start);
      if (step == 1) {
        out[w++] = static_cast<uint8_t>(0x80 | (cb - 1) << 4 | (sb - 1));
      } else {
        out[w++] = static_cast<uint8_t>(0xC0 | (cb - 1) << 4 | (Bytes(step) - 1) << 2 | (sb - 1));
      }
      vx_PutUBE(out + w, len, cb);
      w += cb;
      if (step != 1) {
        vx_PutUBE(out + w, step, Bytes(step));
        w += Bytes(step);
      }
      vx_PutUBE(out + w, start, sb);
      w += sb;
      p += len;
      continue;
    }
    const int32_t v = static_cast<int32_t>(Value(first[p], column));
    bool difference = false;
    uint32_t magnitude = 0;
    bool negative = false;
    if (p > 0) {
      const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(v) - Value(first[p - 1], column));
      if (d >= -0x7FFFFFF && d <= 0x7FFFFFF && SignedMagnitude(d) < SignedMagnitude(v)) {
        difference = true;
        negative = d < 0;
        magnitude = static_cast<uint32_t>(negative ? -static_cast<int64_t>(d) : d);
      }
    }
    if (!difference) {
      negative = v < 0;
      magnitude = negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    }
    const uint32_t high = magnitude >> 3;
    const uint32_t nb = difference ? (high == 0 ? 0 : Bytes(high)) : Bytes(high);
    const uint32_t sizeBits = difference ? nb : nb - 1;
    out[w++] = static_cast<uint8_t>((difference ? 0x40 : 0) | (magnitude & 7) << 3 | (negative ? 4 : 0) | sizeBits);
    vx_PutUBE(out + w, high, nb);
    w += nb;
    ++p;
  }
  return w;
}

FSTFieldSyntaxBuilder::~FSTFieldSyntaxBuilder() {
  m_pHeap->Free(m_pMap);
  m_pHeap->Free(m_pScratch);
}

Error FSTFieldSyntaxBuilder::WriteHeader() {
  uint8_t h[FSTFieldSyntaxHeaderSize] = {};
  vx_PutStoredHeader(h, FSTFieldSyntaxVersion, FSTClassFieldSyntax, FSTTypeTransducer, FSTPropertyFlat, 0, 0);
  vx_PutU32LE(h + 36, FSTFieldSyntaxHeaderSize);
  return Write(h, FSTFieldSyntaxHeaderSize);
}

Error FSTFieldSyntaxBuilder::Create(OOCAllocator& mem, OOCAllocator& alloc, FSTFieldSyntaxBuilder** out) {
  return OOC_CreateObject(
      mem, out,
      [](FSTFieldSyntaxBuilder* b) {
        VX_TRY(b->Init());
        return b->WriteHeader();
      },
      alloc);
}

Error FSTFieldSyntaxBuilder::CreateToStream(OOCAllocator& mem, OOCAllocator& alloc, const FSTOutputFunctions& funcs,
                                            void* stream, uint32_t word, FSTFieldSyntaxBuilder** out) {
  if (funcs.pfwrite == nullptr || funcs.pfseek == nullptr) return err_GenerateErrorArg("funcs");
  return OOC_CreateObject(
      mem, out, [](FSTFieldSyntaxBuilder* b) { return b->WriteHeader(); }, alloc, funcs, stream, word);
}

void FSTFieldSyntaxBuilder::ReleaseStateMap(uint32_t** map, uint32_t* count, OOCAllocator** alloc) {
  *map = m_pMap;
  *count = m_mapCount;
  *alloc = m_pHeap;
  m_pMap = nullptr;
  m_mapCount = 0;
}

Error FSTFieldSyntaxBuilder::WriteRecord(const FSTArc* arcs, uint32_t n, uint32_t flags, uint32_t* entry) {
  const uint32_t offset = m_position - FSTFieldSyntaxHeaderSize;
  if (offset > FSTFieldSyntaxOffsetMask) return err_GenerateErrorLimit(kOffsetTooLarge);
  *entry = (flags & FSTFlagStateIsFinal) | ((flags & FSTFlagStateIsStartNullWord) != 0 ? FSTFieldSyntaxEntryStartNullWord : 0) |
           offset;
  if (n == 0) {
    m_lastFirstTarget = FSTNoStateId;
    const uint8_t zero = 0;
    return Write(&zero, 1);
  }
  bool sameTarget = m_lastFirstTarget != FSTNoStateId;
  for (uint32_t k = 0; sameTarget && k < n; ++k) sameTarget = arcs[k].target == m_lastFirstTarget;
  if (sameTarget) *entry |= FSTFieldSyntaxEntrySameTarget;
  const uint64_t need = 13ull * n;
  if (need > m_scratchCapacity) {
    if (need > 0xFFFFFFFFu) return err_GenerateErrorLimit(kOffsetTooLarge);
    m_pHeap->Free(m_pScratch);
    m_pScratch = nullptr;
    m_scratchCapacity = 0;
    VX_TRY(m_pHeap->MallocArray(static_cast<size_t>(need), &m_pScratch));
    m_scratchCapacity = static_cast<uint32_t>(need);
  }
  uint32_t codes = 0;
  const uint32_t inputBytes = FSTFieldSyntax_EncodeColumn(m_pScratch, arcs, arcs + n, 1, &codes);
  if (codes >= kMaxCodes) return err_GenerateErrorLimit(kOffsetTooLarge);
  uint8_t f = 0;
  for (uint32_t k = 0; k < n; ++k) {
    if (arcs[k].output != arcs[k].input) f |= 0x20;
    if (arcs[k].weight != 0) f |= 0x10;
  }
  uint8_t lead[4];
  const uint32_t extra = codes < 0x10 ? 0 : codes < 0x1000 ? 1 : codes < 0x100000 ? 2 : 3;
  lead[0] = static_cast<uint8_t>(extra << 6 | f | (codes >> (8 * extra)));
  for (uint32_t k = 0; k < extra; ++k) lead[1 + k] = static_cast<uint8_t>(codes >> (8 * (extra - 1 - k)));
  VX_TRY(Write(lead, 1 + extra));
  VX_TRY(Write(m_pScratch, inputBytes));
  for (uint32_t column : {0u, 2u, 3u}) {
    if ((column == 0 && sameTarget) || (column == 2 && (f & 0x20) == 0) || (column == 3 && (f & 0x10) == 0)) continue;
    uint32_t ignored = 0;
    VX_TRY(Write(m_pScratch, FSTFieldSyntax_EncodeColumn(m_pScratch, arcs, arcs + n, column, &ignored)));
  }
  m_lastFirstTarget = arcs[0].target;
  return kOk;
}

Error FSTFieldSyntaxBuilder::ConvertFST(FST* fst) {
  if (fst == nullptr) return err_GenerateErrorArg("fst");
  return Convert(fst);
}

Error FSTFieldSyntaxBuilder::Convert(FST* fst) {
  FieldSyntaxBfs bfs(*m_pHeap, fst);
  VX_TRY(bfs.BfsPartial(nullptr, UINT32_MAX));
  // A buffer without states is one the reader refuses: the writer does too.
  if (bfs.count == 0) return err_GenerateErrorData(kNoStates);
  if (bfs.finals != 0 && bfs.nonZeroFinal) return err_GenerateErrorData(kFinalWeights);
  if ((bfs.orFlags & FSTFlagStateIsTagged) != 0 && (bfs.andFlags & FSTFlagStateIsTagged) == 0)
    return err_GenerateErrorData(kTagged);
  vxstdlib_udqsort(bfs.reached, bfs.count, sizeof(uint32_t), &bfs, FieldSyntaxBfs::Compare);
  const uint32_t n = bfs.count;
  m_pHeap->Free(m_pMap);
  m_pMap = nullptr;
  m_mapCount = 0;
  VX_TRY(m_pHeap->MallocArray(static_cast<size_t>(bfs.maxId) + 1, &m_pMap));
  m_mapCount = bfs.maxId + 1;
  for (uint32_t i = 0; i < m_mapCount; ++i) m_pMap[i] = FSTNoStateId;
  for (uint32_t i = 0; i < n; ++i) m_pMap[bfs.reached[i]] = i;
  uint32_t initial = FSTNoStateId;
  VX_TRY(fst->GetInitialStateId(&initial));

  uint32_t* table = nullptr;
  VX_TRY(m_pHeap->MallocArray(n, &table));
  // The record last written, to which the following states are compared.
  FSTArc* base = nullptr;
  uint32_t baseCount = 0, baseFlags = 0, shift = 0;
  Error err;
  for (uint32_t i = 0; !err && i < n; ++i) {
    FSTState* s = nullptr;
    err = fst->FetchState(bfs.reached[i], FSTQueryAny, &s);
    if (!err && s == nullptr) err = err_GenerateErrorInternal();  // the source changed
    FSTArc* arcs = nullptr;
    uint32_t count = 0;
    if (!err) err = s->FetchSortedArcs(FSTFieldSyntax_ArcCompare, &arcs, &count);
    const uint32_t flags = s != nullptr ? s->Flags() & kFlagBits : 0;
    if (s != nullptr) err_KeepFirst(err, FST::ReturnStateFn(s));
    for (uint32_t k = 0; !err && k < count; ++k)
      arcs[k].target = arcs[k].target < m_mapCount ? m_pMap[arcs[k].target] : FSTNoStateId;
    bool shared = !err && i > 0 && flags == baseFlags && count == baseCount;
    for (uint32_t k = 0; shared && k < count; ++k) {
      const FSTArc& b = base[k];
      const FSTArc& c = arcs[k];
      auto raised = [&](int32_t label) {
        return Shiftable(label) ? static_cast<int32_t>(static_cast<uint32_t>(label) + shift + 1) : label;
      };
      shared = c.target == b.target && c.weight == b.weight && c.input == raised(b.input) &&
               c.output == raised(b.output);
    }
    if (shared) {
      table[i] = table[i - 1];
      ++shift;
      m_pHeap->Free(arcs);
      continue;
    }
    if (!err) err = WriteRecord(arcs, count, flags, &table[i]);
    m_pHeap->Free(base);
    base = arcs;
    baseCount = count;
    baseFlags = flags;
    shift = 0;
  }
  m_pHeap->Free(base);
  const uint32_t dataSize = m_position - FSTFieldSyntaxHeaderSize;
  const uint8_t filler = kFiller;
  while (!err && m_position % 4 != 0) err = Write(&filler, 1);
  const uint32_t tableOffset = m_position;
  for (uint32_t i = 0; !err && i < n; ++i) {
    uint8_t word[4];
    vx_PutU32LE(word, table[i]);
    err = Write(word, 4);
  }
  m_pHeap->Free(table);
  VX_TRY(err);
  const uint32_t parameterOffset = m_position;
  const uint32_t pairs[5][2] = {{FSTFieldSyntaxKeyInitial, initial < m_mapCount ? m_pMap[initial] : FSTNoStateId},
                                {FSTFieldSyntaxKeyStates, n},
                                {FSTFieldSyntaxKeyWeight, 0},
                                {FSTFieldSyntaxKeyFlags, bfs.andFlags},
                                {FSTFieldSyntaxKeyBranchFactor, bfs.maxArcs}};
  for (const auto& p : pairs) {
    uint8_t words[8];
    vx_PutU32LE(words, p[0]);
    vx_PutU32LE(words + 4, p[1]);
    VX_TRY(Write(words, 8));
  }
  const uint32_t patches[7][2] = {{12, fst->GetType()},      {16, fst->GetProperties() | FSTPropertyFlat},
                                  {20, parameterOffset},     {24, 40},
                                  {28, tableOffset},         {32, 4 * n},
                                  {40, dataSize}};
  for (const auto& p : patches) VX_TRY(PatchU32(p[0], p[1]));
  SetBufferSize(m_position);
  return kOk;
}

Error FSTFieldSyntax::CreateFromFST(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTFieldSyntax** out) {
  *out = nullptr;
  FSTFieldSyntaxBuilder* b = nullptr;
  VX_TRY(FSTFieldSyntaxBuilder::Create(heap, heap, &b));
  uint8_t* buffer = nullptr;
  uint32_t size = 0, mapCount = 0;
  uint32_t* map = nullptr;
  OOCAllocator* bufferAlloc = nullptr;
  OOCAllocator* mapAlloc = nullptr;
  Error err = b->ConvertFST(source);
  if (!err) err = b->ReleaseBuffer(&buffer, &size, &bufferAlloc);
  if (!err) b->ReleaseStateMap(&map, &mapCount, &mapAlloc);
  err_KeepFirst(err, OOC_PlacementDeleteObject(heap, b));
  if (!err) err = Create(mem, heap, source->StatePool(), size, buffer, bufferAlloc, out);
  if (err) {
    if (bufferAlloc != nullptr) bufferAlloc->Free(buffer);
    if (mapAlloc != nullptr) mapAlloc->Free(map);
    return err;
  }
  (*out)->AdoptMap(map, mapCount, mapAlloc);
  return kOk;
}

}  // namespace orvex
