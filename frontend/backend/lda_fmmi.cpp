/*
 * Two blocks transform feature vectors: LDA multiplies each by an integer matrix, and FMMI adds a
 * correction derived from the nearest Gaussians. Both stay idle until a load message hands them an
 * FxInfo, whose arrays they use in place, so that data must outlive the load. An FMMI frame goes
 * through Gaussian selection and an inner projection, then into a ring of slots where corrections
 * from neighbouring frames add up. A slot is written out when the ring position reaches it and its
 * mask bit shows that it holds features. The new-utterance message resets the ring, and the flush
 * message lets calls without input drain it.
 */
#include "frontend/backend/lda_fmmi.h"

#include <cstring>

#include "frontend/backend/block_util.h"

namespace orvex {

namespace {

// Builds the value from single bytes, low byte first, so model arrays need neither alignment nor a
// little-endian host.
int16_t ReadI16(const uint8_t* p, size_t i) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
}
uint16_t ReadU16(const uint8_t* p, size_t i) { return static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)); }
uint32_t ReadU32(const uint8_t* p, size_t i) {
  return static_cast<uint32_t>(p[4 * i]) | (static_cast<uint32_t>(p[4 * i + 1]) << 8) |
         (static_cast<uint32_t>(p[4 * i + 2]) << 16) | (static_cast<uint32_t>(p[4 * i + 3]) << 24);
}

// Arithmetic shift where a shift of 32 or more keeps only the sign.
int32_t ShiftRight(int32_t v, uint32_t shift) { return v >> (shift < 32 ? shift : 31); }

uint8_t ClampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Success is judged by the queue's element size after the call, not by a return value. Without a
// queue, setting the block's own size is enough.
int ResizeOutput(TosBlock* b, uint16_t size) {
  b->outputs[0].elementSize = size;
  if (b->outputs[0].queue != nullptr) qQueueReDimension(b->outputs[0].queue, size);
  return b->outputs[0].queue == nullptr || b->outputs[0].queue->elementSize == size;
}

// Returns 1 on success; an unconnected input counts as success because it has no reader to switch.
int SetInputReader(TosBlock* b, uint32_t message) {
  TosInputSlot& in = b->inputs[0];
  return in.queue == nullptr || qQueueControl(in.queue, message, in.reader, 0) == 1;
}

// ---- LDA ----

LdaRecord* Lda(TosBlock* b) { return reinterpret_cast<LdaRecord*>(b); }

// ---- FMMI ----

FmmiRecord* Fmmi(TosBlock* b) { return reinterpret_cast<FmmiRecord*>(b); }

// Entry i is 65536 x 2^(-i/16); entry 8, 46341, is 65536 divided by the square root of 2.
// FmmiWeight gets further halvings by shifting right.
const int32_t kExpTable[16] = {65536, 62757, 60097, 57549, 55109, 52773, 50535, 48393,
                               46341, 44376, 42495, 40693, 38968, 37316, 35734, 34219};

// Max-heap on distance: the farthest kept Gaussian sits at index 0, where SelectGaussians can
// compare and drop it first.
void HeapSiftUp(FmmiHeapEntry* h, uint32_t i) {
  while (i > 0) {
    uint32_t parent = (i - 1) / 2;
    if (h[parent].distance >= h[i].distance) break;
    FmmiHeapEntry t = h[parent];
    h[parent] = h[i];
    h[i] = t;
    i = parent;
  }
}

// Needs at least one entry. The last entry replaces the root and sinks past any larger child.
void HeapPopMax(FmmiHeapEntry* h, uint32_t* size) {
  h[0] = h[--*size];
  uint32_t i = 0;
  for (;;) {
    uint32_t l = 2 * i + 1, r = l + 1, big = i;
    if (l < *size && h[l].distance > h[big].distance) big = l;
    if (r < *size && h[r].distance > h[big].distance) big = r;
    if (big == i) break;
    FmmiHeapEntry t = h[big];
    h[big] = h[i];
    h[i] = t;
    i = big;
  }
}

// Fills the heap with at most kFmmiMaxSelected Gaussians whose distance lies within kFmmiBeam of
// the best. The heap can stay empty: the constants are read as unsigned 32-bit values, so every
// distance may exceed the starting threshold.
void SelectGaussians(FmmiRecord* f) {
  const FmmiInfo* d = f->data;
  const int64_t kMax = 0x7FFFFFFF;
  int64_t best = kMax, threshold = kMax;
  f->heapSize = 0;
  for (uint32_t g = 0; g < f->m; ++g) {
    const uint8_t* mean = d->gaussMeans + g * f->n;
    const uint8_t* prec = d->gaussPrecisions + g * f->n;
    int64_t dist = ReadU32(d->gaussConsts, g);
    // The added terms are never negative, so once the sum passes the threshold the rest of the
    // vector cannot bring it back.
    for (uint32_t i = 0; i < f->n && dist <= threshold; ++i) {
      uint32_t diff = static_cast<uint32_t>(f->scaled[i] - 256 * mean[i] < 0 ? 256 * mean[i] - f->scaled[i]
                                                                              : f->scaled[i] - 256 * mean[i]);
      // The difference is at most 255 x 256 = 65280, whose square plus 128 still fits in 32
      // unsigned bits. For a byte of 10 and a mean of 8 it is 512, giving 1024 here; a precision
      // of 64 then adds 1024.
      uint32_t sq = (diff * diff + 128u) >> 8;
      dist += (static_cast<uint64_t>(prec[i]) * sq + 32u) >> 6;
    }
    if (dist > threshold) continue;
    if (dist < best) {
      best = dist;
      threshold = dist + kFmmiBeam;
    }
    // The entry goes in before any is dropped, which is why the array has one place more than
    // kFmmiMaxSelected.
    f->heap[f->heapSize] = FmmiHeapEntry{dist, static_cast<uint16_t>(g)};
    HeapSiftUp(f->heap, f->heapSize++);
    // A new best lowers the threshold, so entries accepted earlier may now lie outside the beam;
    // several can go in one pass.
    while (f->heapSize > kFmmiMaxSelected || (f->heapSize >= 2 && f->heap[0].distance > threshold))
      HeapPopMax(f->heap, &f->heapSize);
  }
}

// Adds one Gaussian's share, weighted by gamma (32768 stands for 1), to the N x K inner vector. It
// accumulates, so the caller must clear inner once per frame.
void InnerProjection(FmmiRecord* f, uint32_t g, int32_t gamma) {
  const FmmiInfo* d = f->data;
  const uint32_t n = f->n;
  const uint8_t* mean = d->gaussMeans + g * n;
  int64_t total = 0;
  for (uint32_t j = 0; j < n; ++j) {
    int64_t v = (static_cast<int64_t>(ReadU16(d->gaussScales, g * n + j)) * (f->scaled[j] - 256 * mean[j]) + 2048) >> 12;
    f->weighted[j] = static_cast<int32_t>((gamma * v + 1024) >> 11);
    total += f->weighted[j];
  }
  // The extra last element does not depend on the input, only on gamma: a gamma of 32768 gives
  // 5120.
  f->weighted[n] = static_cast<int32_t>((static_cast<int64_t>(gamma) * 320 + 1024) >> 11);
  total += f->weighted[n];
  const uint8_t* row = d->levelIndexes + static_cast<size_t>(g) * f->blockBytes;
  const uint32_t bits = f->q;
  const uint32_t perByte = 8 / bits;
  const uint32_t indexMask = (1u << bits) - 1;
  for (uint32_t i = 0; i < n; ++i) {
    int64_t lev[4];
    for (uint32_t c = 0; c < f->p; ++c) lev[c] = ReadI16(d->levelValues, i * f->p + c);
    for (uint32_t k = 0; k < f->k; ++k, row += f->rowBytes) {
      int64_t s[4] = {0, 0, 0, 0};
      for (uint32_t j = 0; j <= n; ++j) {
        // Matrix entries are stored as small codes, lowest bits first. With 2 bits per code, entry
        // 5 is in byte 1 at bit 2. Adding up the inputs per code first leaves just one
        // multiplication per level.
        uint32_t c = (row[j / perByte] >> ((j % perByte) * bits)) & indexMask;
        s[c] += f->weighted[j];
      }
      // With two levels the sum for code 0 is total minus s[1], which relies on total including
      // the extra last element.
      int64_t add = f->p == 4 ? (s[0] * lev[0] + s[1] * lev[1] + s[2] * lev[2] + s[3] * lev[3] + 1) >> 1
                              : (lev[0] * (total - s[1]) + lev[1] * s[1] + 1) >> 1;
      f->inner[i * f->k + k] = static_cast<int32_t>(f->inner[i * f->k + k] + add);
    }
  }
}

// Retires the slot at the current position. It must be zeroed before the position moves on, since
// the ring reuses it for a later frame.
void ClearSlotAndAdvance(FmmiRecord* f) {
  std::memset(f->ring + f->position * f->n, 0, f->n * sizeof(int32_t));
  f->mask &= ~(1u << f->position);
  f->position = static_cast<uint16_t>((f->position + 1) % f->l);
}

void EmitIfReady(TosBlock* b) {
  FmmiRecord* f = Fmmi(b);
  if ((f->mask & (1u << f->position)) == 0) return;
  auto* out = static_cast<uint8_t*>(BlockNewOutput(b, 0));
  if (out == nullptr) return;
  const int32_t* slot = f->ring + f->position * f->n;
  // Features sit in the slot scaled by 2^18 (256 on entry, 1024 when added), so adding half of
  // that and shifting returns them rounded: 200 with no correction comes out as 200.
  for (uint32_t i = 0; i < f->n; ++i) out[i] = ClampByte((slot[i] + 131072) >> 18);
}

// Bytes of one (i, k) row of level indexes (rows start on byte boundaries)
// and of one Gaussian's block as the model lays them out. When (N + 1) x Q
// is not a multiple of 8 the two disagree and a block's last rows reach into
// the next block.
uint64_t IndexRowBytes(uint64_t n, uint64_t bits) { return ((n + 1) * bits + 7) / 8; }
uint64_t IndexBlockBytes(uint64_t n, uint64_t k, uint64_t bits) { return (bits * n * k * (n + 1) + 7) / 8; }

// The model's arrays must hold what the dimensions say (the last Gaussian's
// rows included) and the slot mask must cover the spread.
bool UsableFmmi(const FmmiInfo& d, uint32_t ldaRows) {
  static const uint16_t kScales[6] = {0, 10, 10, 12, 9, 12};
  const uint16_t scales[6] = {d.scaleMeans,  d.scalePrecisions, d.scaleScales,
                              d.scaleConsts, d.scaleLevels,     d.scaleSpread};
  // The shifts in the projection code are constants, so a model with any other scaling is refused.
  if (std::memcmp(scales, kScales, sizeof kScales) != 0) return false;
  const uint64_t n = d.fmmiDim, m = d.fmmiGaussians, k = d.fmmiInner, l = d.fmmiSpan, p = d.fmmiLevels;
  if (n == 0 || n != ldaRows || m == 0 || k == 0 || l == 0 || l > kFmmiMaxSpan) return false;
  const uint64_t bits = p == 4 ? 2 : (p == 2 ? 1 : 0);
  if (bits == 0 || d.fmmiIndexBits != bits) return false;
  // Rows are rounded up to bytes but blocks are not. With N = 40, K = 1, 2 bits and two Gaussians,
  // a block is 410 bytes while its rows span 440, so 850 bytes are needed. M is known to be
  // nonzero here, so m - 1 cannot wrap.
  const uint64_t reach = (m - 1) * IndexBlockBytes(n, k, bits) + n * k * IndexRowBytes(n, bits);
  return d.gaussMeans && d.gaussPrecisions && d.gaussScales && d.gaussConsts && d.levelValues &&
         d.levelIndexes && d.spreadMatrix && d.countMeans >= m * n && d.countPrecisions >= m * n &&
         d.countScales >= m * n && d.countConsts >= m && d.countLevels >= n * p && d.countIndexes >= reach &&
         d.countSpread >= l * n * k;
}

int LoadFmmi(TosBlock* b, const FxInfo* info) {
  FmmiRecord* f = Fmmi(b);
  if (info == nullptr) return 0;
  // A model without this transform is a successful load; the reader is switched off so that the
  // block takes no input.
  if (info->fmmi == nullptr || info->ldaMatrix == nullptr) {
    (void)SetInputReader(b, kQMsgDisableReader);
    return 1;
  }
  UnloadFMMI(b);
  const FmmiInfo& d = *info->fmmi;
  if (!UsableFmmi(d, info->ldaRows)) {
    // Nothing to run on: the reader stays off so that no frame waits for
    // this block, and the refusal fails the model's load.
    (void)SetInputReader(b, kQMsgDisableReader);
    return 0;
  }
  f->n = d.fmmiDim;
  f->m = d.fmmiGaussians;
  f->k = d.fmmiInner;
  f->l = d.fmmiSpan;
  f->p = d.fmmiLevels;
  f->q = d.fmmiIndexBits;
  f->data = &d;
  f->rowBytes = static_cast<uint32_t>(IndexRowBytes(f->n, f->q));
  f->blockBytes = static_cast<uint32_t>(IndexBlockBytes(f->n, f->k, f->q));
  if (!ResizeOutput(b, f->n)) return 0;
  // One allocation holds four int32 arrays followed by N bytes, which need no alignment. For N =
  // 39, K = 2 and L = 9 that is 39 + 40 + 78 + 351 = 508 words plus 39 bytes.
  const size_t words = f->n + (f->n + 1u) + static_cast<size_t>(f->n) * f->k + static_cast<size_t>(f->l) * f->n;
  if (b->sender.arch->alloc->Calloc(1, words * sizeof(int32_t) + f->n, &f->memory)) {
    BlockOutOfMemory(b);
    return 0;
  }
  auto* w = static_cast<int32_t*>(f->memory);
  f->scaled = w;
  f->weighted = f->scaled + f->n;
  f->inner = f->weighted + f->n + 1;
  f->ring = f->inner + f->n * f->k;
  f->outBytes = reinterpret_cast<uint8_t*>(f->ring + f->l * f->n);
  f->loaded = 1;
  f->firstFrame = 1;
  f->flushing = 0;
  f->position = 0;
  f->mask = 0;
  // The reader starts last, once the arrays and the ring state are ready for a frame.
  return SetInputReader(b, kQMsgStartReader);
}

// The order matters: retire the previous position, compute this frame's correction, spread it over
// the ring, add the frame's own features, then emit.
void ProcessFrame(TosBlock* b, const uint8_t* x) {
  FmmiRecord* f = Fmmi(b);
  for (uint32_t i = 0; i < f->n; ++i) f->scaled[i] = x[i] * 256;
  if (!f->firstFrame) ClearSlotAndAdvance(f);
  SelectGaussians(f);
  std::memset(f->inner, 0, static_cast<size_t>(f->n) * f->k * sizeof(int32_t));
  if (f->heapSize != 0) {
    int64_t best = f->heap[0].distance;
    for (uint32_t e = 1; e < f->heapSize; ++e)
      if (f->heap[e].distance < best) best = f->heap[e].distance;
    int32_t w[kFmmiMaxSelected + 1];
    int64_t sum = 0;
    for (uint32_t e = 0; e < f->heapSize; ++e) sum += w[e] = FmmiWeight((f->heap[e].distance - best) >> 1);
    // Dividing by the sum makes the weights add up to at most 32768; two equally near Gaussians
    // get 16384 each. The best entry has weight 32768, so the sum is never zero.
    for (uint32_t e = 0; e < f->heapSize; ++e)
      InnerProjection(f, f->heap[e].gaussian, static_cast<int32_t>((static_cast<int64_t>(w[e]) << 15) / sum));
  }
  ProcessFMMIApplyProjection2(b);
  if (f->firstFrame) {
    f->firstFrame = 0;
    // Acts as if the first frame had been preceded by L / 2 copies of itself, so early outputs get
    // a full set of corrections. With L = 5 the position moves to 2, and the frame's features then
    // go to slot 4.
    while (f->position < f->l / 2) {
      ClearSlotAndAdvance(f);
      ProcessFMMIApplyProjection2(b);
    }
  }
  // Features enter half a spread ahead of the position, so with L = 5 a frame is emitted two
  // frames later, when its last correction has arrived.
  const uint32_t o = (f->position + f->l / 2u) % f->l;
  int32_t* slot = f->ring + o * f->n;
  for (uint32_t i = 0; i < f->n; ++i) slot[i] += f->scaled[i] * 1024;
  f->mask |= 1u << o;
  EmitIfReady(b);
}

// Emits at most one pending frame per call. The inner vector of the last real frame is applied
// again at each step, as if that frame were repeated. After a one-frame utterance with L = 5 the
// loop steps over slots 2 and 3, which have no features, to reach slot 4.
void FlushOne(TosBlock* b) {
  FmmiRecord* f = Fmmi(b);
  do {
    ClearSlotAndAdvance(f);
    ProcessFMMIApplyProjection2(b);
  } while (f->mask != 0 && (f->mask & (1u << f->position)) == 0);
  if (f->mask != 0) EmitIfReady(b);
}

}  // namespace

TosBlock* ConstructLDAFix(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 1, 1, ProcessLDA, InitLDA, ControlLDA, sizeof(LdaRecord));
}

int InitLDA(TosBlock* b) {
  LdaRecord* r = Lda(b);
  uint32_t dim = _tosGetProfileU32(&b->sender, kLdaKeyInputDim, kLdaDefaultInputDim);
  // The upper limit keeps inputDim + 1, the column count, within 16 bits. Init functions return 0
  // for success, unlike the control functions.
  if (dim == 0 || dim > 0xFFFE) return 1;
  r->inputDim = static_cast<uint16_t>(dim);
  b->inputs[0].elementSize = r->inputDim;
  b->outputs[0].elementSize = r->outputDim;
  return 0;
}

int ControlLDA(TosBlock* b, uint32_t message, TosArg arg1, TosArg) {
  LdaRecord* r = Lda(b);
  switch (message) {
    case ldamsg::kLoad: {
      const auto* info = reinterpret_cast<const FxInfo*>(arg1);
      if (info == nullptr) return 0;
      if (info->ldaMatrix == nullptr) {
        r->matrix = nullptr;
        return 1;
      }
      // The extra column is the offset: 39 inputs need 40 columns. On a mismatch the previous
      // matrix stays in use.
      if (info->ldaCols != r->inputDim + 1u) return 0;
      if (r->outputDim != info->ldaRows) {
        if (!ResizeOutput(b, info->ldaRows)) return 0;
        r->outputDim = info->ldaRows;
      }
      r->matrix = info->ldaMatrix;
      r->productShift = info->ldaProductShift;
      r->outputShift = info->ldaOutputShift;
      return 1;
    }
    case ldamsg::kUnload:
      r->matrix = nullptr;
      return 1;
    case kTosMsgDestruct:
      tosBaseBlockDestruct(b);
      return 1;
    default:
      // The runtime applies generic messages itself after this call; doing
      // it here too would apply a disable twice and fail the second.
      return 0;
  }
}

int ProcessLDA(TosBlock* b, void** inputs, uint32_t) {
  LdaRecord* r = Lda(b);
  const auto* x = static_cast<const uint8_t*>(inputs[0]);
  if (x == nullptr || r->matrix == nullptr) return 0;
  auto* out = static_cast<uint8_t*>(BlockNewOutput(b, 0));
  if (out == nullptr) return 0;
  const uint32_t n = r->inputDim;
  for (uint32_t i = 0; i < r->outputDim; ++i) {
    const uint8_t* row = r->matrix + static_cast<size_t>(i) * (n + 1) * 2;
    int32_t s = 0;
    for (uint32_t j = 0; j < n; ++j) s += ReadI16(row, j) * x[j];
    s = ShiftRight(s, r->productShift);
    // The offset is added between the two shifts, so it is in the units left by the first. With
    // shifts of 4 and 6, a sum of 16000 becomes 1000, an offset of 280 makes it 1280, and the
    // output is 20.
    out[i] = ClampByte(ShiftRight(ReadI16(row, n) + s, r->outputShift));
  }
  return 0;
}

int32_t FmmiWeight(int64_t delta) {
  if (delta > 40960) return 0;
  // At the cutoff of 40960 the product still fits in 32 bits. The top 4 bits count halvings, the
  // next 4 pick the table entry and the rest is the fraction corrected below. A delta of 4096
  // gives 1 halving, entry 7 and a result of 12055, close to 32768 / e.
  const uint32_t u = static_cast<uint32_t>(delta) * 94548u + 2048u;
  const int32_t e = kExpTable[(u >> 24) & 15] >> (u >> 28);
  const int32_t f = static_cast<int32_t>((((u & 0xFFFFFFu) >> 12) * 45426u + 32768u) >> 16);
  const int32_t a = (e * f + 32768) >> 16;
  return ((e + 1) - a + ((f * a + 65536) >> 17)) >> 1;
}

TosBlock* ConstructFMMIFix(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 1, 1, ProcessFMMI, InitFMMI, ControlFMMI, sizeof(FmmiRecord));
}

int InitFMMI(TosBlock* b) {
  b->inputs[0].elementSize = 0;
  b->outputs[0].elementSize = 0;
  return 0;
}

void UnloadFMMI(TosBlock* b) {
  FmmiRecord* f = Fmmi(b);
  b->sender.arch->alloc->Free(f->memory);
  f->memory = nullptr;
  f->scaled = f->weighted = f->inner = f->ring = nullptr;
  f->outBytes = nullptr;
  f->loaded = 0;
}

int ControlFMMI(TosBlock* b, uint32_t message, TosArg arg1, TosArg) {
  FmmiRecord* f = Fmmi(b);
  switch (message) {
    case fmmimsg::kLoad:
      return LoadFmmi(b, reinterpret_cast<const FxInfo*>(arg1));
    case fmmimsg::kUnload:
      UnloadFMMI(b);
      return 1;
    case fmmimsg::kNewUtterance:
      if (f->loaded) {
        // The arrays exist only while a model is loaded, but the ring state below is reset either
        // way.
        std::memset(f->weighted, 0, (f->n + 1u) * sizeof(int32_t));
        std::memset(f->inner, 0, static_cast<size_t>(f->n) * f->k * sizeof(int32_t));
        std::memset(f->ring, 0, static_cast<size_t>(f->l) * f->n * sizeof(int32_t));
      }
      f->flushing = 0;
      f->firstFrame = 1;
      f->position = 0;
      f->mask = 0;
      return 1;
    // Only sets a flag; the frames come out in later ProcessFMMI calls that have no input.
    case fmmimsg::kFlush:
      f->flushing = 1;
      return 1;
    case kTosMsgDestruct:
      UnloadFMMI(b);
      tosBaseBlockDestruct(b);
      return 1;
    default:
      // The runtime applies generic messages itself after this call; doing
      // it here too would apply a disable twice and fail the second.
      return 0;
  }
}

int ProcessFMMI(TosBlock* b, void** inputs, uint32_t) {
  FmmiRecord* f = Fmmi(b);
  if (!f->loaded) return 0;
  if (inputs[0] != nullptr)
    ProcessFrame(b, static_cast<const uint8_t*>(inputs[0]));
  else if (f->flushing && f->mask != 0)
    FlushOne(b);
  return 0;
}

// Row r of the spread goes to the slot r places after the position, so a slot collects from L
// successive frames and is complete when the position reaches it.
void ProcessFMMIApplyProjection2(TosBlock* b) {
  FmmiRecord* f = Fmmi(b);
  const uint8_t* spread = f->data->spreadMatrix;
  for (uint32_t r = 0; r < f->l; ++r) {
    int32_t* slot = f->ring + ((f->position + r) % f->l) * f->n;
    for (uint32_t i = 0; i < f->n; ++i) {
      int64_t a = 0;
      const size_t base = (static_cast<size_t>(r) * f->n + i) * f->k;
      for (uint32_t k = 0; k < f->k; ++k)
        a += (ReadI16(spread, base + k) * static_cast<int64_t>((f->inner[i * f->k + k] + 32) >> 6) + 2) >> 2;
      slot[i] = static_cast<int32_t>(slot[i] + ((a + 8) >> 4));
    }
  }
}

}  // namespace orvex
