/*
 * Turns frames of 16-bit features into bytes by subtracting a running mean and scaling by an
 * inverse standard deviation, per dimension. CMSInit reads the profile and allocates the arrays;
 * CMSProcess then takes one frame per call, ages the estimate at the start of an utterance,
 * gathers speech statistics, tracks levels and writes the output. Speech frames wait in two
 * pending sets until speech is confirmed, then enter the sums from which UpdateIsdAndMean derives
 * mean and scale. CMSControl acts on the same record for sessions, utterance starts, model load,
 * trigger mode and the second pass, which normalises with a frozen estimate.
 */
#include "frontend/backend/cms.h"

#include <cstring>

#include "frontend/backend/block_util.h"
#include "frontend/fx_session.h"
#include "interfaces/fx_info.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

constexpr uint16_t kMatureThreshold = 200;
constexpr uint16_t kMinSpeechFrames = 4;
constexpr uint32_t kConfirmRun = 5;      // consecutive speech frames that confirm speech
constexpr int32_t kLevelMin = 800;       // only levels above this count
constexpr int16_t kNoLevel = 32767;
constexpr int32_t kCollapseMargin = 10;  // mean square must exceed squared mean by more
// Inverse square root polynomial, highest order first.
constexpr int32_t kIsdPoly[6] = {6584, -15350, 25485, -24914, 13120, -2878};

// The cast relies on the block being the first member of CmsRecord; ConstructCMSFix asks the
// runtime for sizeof(CmsRecord) bytes.
CmsRecord* Rec(TosBlock* b) { return reinterpret_cast<CmsRecord*>(b); }
bool HasTables(const CmsRecord* c) { return c->initMeans != nullptr && c->initMoments != nullptr; }

// A set is three runs of dim words: sums, high halves, low halves. With 39 dimensions set 1 has
// its sums at word 117, its high halves at 156 and its low halves at 195, which fills the 234
// words allocated.
int32_t* PendingSum(CmsRecord* c, uint32_t set) { return reinterpret_cast<int32_t*>(c->pending + set * 3u * c->dim); }
uint32_t* PendingHigh(CmsRecord* c, uint32_t set) { return c->pending + (set * 3u + 1) * c->dim; }
uint32_t* PendingLow(CmsRecord* c, uint32_t set) { return c->pending + (set * 3u + 2) * c->dim; }

void ClearPendingSet(CmsRecord* c, uint32_t set) {
  std::memset(c->pending + set * 3u * c->dim, 0, 3u * c->dim * sizeof(uint32_t));
  c->pendingCounts[set] = 0;
}

// Rounds a non-negative value scaled by target / weight.
uint64_t ScaleRounded(uint64_t v, uint32_t target, uint32_t weight) {
  // Adding half the weight rounds to nearest: 7 scaled by 2 / 4 gives (14 + 2) / 4 = 4. The weight
  // must not be 0.
  return (v * target + weight / 2) / weight;
}

uint8_t ClampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The byte of one normalised value y: 127 is the mean.
uint8_t OutputByte(int64_t y) {
  if (y >= 128) return 255;
  if (y < -126) return 0;
  return static_cast<uint8_t>(y + 127);
}

void SetVariantFlags(CmsRecord* c, uint32_t variant) {
  if (variant == 1) c->staticsOnly = c->levelTracking = 0;
  if (variant == 2) c->staticsOnly = c->levelTracking = 1;
}

void FreeArrays(TosBlock* b) {
  CmsRecord* c = Rec(b);
  OOCAllocator* a = b->sender.arch->alloc;
  a->Free(c->sum);  // the start of the one allocation
  // sum is cleared with the others because CMSProcess and ResetCMS test it to learn whether the
  // arrays exist.
  c->isdMant = nullptr;
  c->isdExp = c->mean = nullptr;
  c->sum = nullptr;
  c->sumSqHigh = c->sumSqLow = nullptr;
}

void FreePending(TosBlock* b) {
  CmsRecord* c = Rec(b);
  OOCAllocator* a = b->sender.arch->alloc;
  a->Free(c->pending);
  a->Free(c->ring);
  c->pending = nullptr;
  c->ring = nullptr;
  c->pendingAllocated = 0;
  c->pendingCounts[0] = c->pendingCounts[1] = 0;
  c->ringFill = c->ringPos = 0;
}

int AllocatePending(TosBlock* b) {
  CmsRecord* c = Rec(b);
  if (c->pendingAllocated) return 1;
  OOCAllocator* a = b->sender.arch->alloc;
  if (a->CallocArray(6u * c->dim, &c->pending) || a->CallocArray(kCmsLevelRingSize, &c->ring)) {
    FreePending(b);
    BlockOutOfMemory(b);
    return 0;
  }
  c->pendingAllocated = 1;
  c->ringSize = kCmsLevelRingSize;
  c->ringFill = c->ringPos = 0;
  c->pendingCounts[0] = c->pendingCounts[1] = 0;
  c->pendingSet = 0;
  return 1;
}

// Frames left from an earlier run that was not confirmed are dropped here, so that they cannot
// enter the estimate with the new run.
void SpeechBegun(CmsRecord* c) {
  if (c->pendingAllocated) {
    ClearPendingSet(c, 0);
    ClearPendingSet(c, 1);
  }
  c->pendingSet = 0;
  c->speechState = 1;
}

// Largest weight the estimate carries (its frame counts are 16-bit, and the
// 32-bit sums hold up to that many frames of any value).
constexpr uint32_t kCmsMaxWeight = 0xFFFFu;

uint16_t SaturatingAdd16(uint16_t a, uint32_t b) {
  const uint32_t s = a + b;
  return static_cast<uint16_t>(s > 0xFFFFu ? 0xFFFFu : s);
}

// Before `frames` more frames go into the estimate: when the weight would
// pass its limit in a long utterance, the estimate is updated and cut back
// to the adaptation weight, as the start of the next utterance would; below
// the limit nothing changes.
void MakeRoom(CmsRecord* c, uint32_t frames) {
  if (static_cast<uint32_t>(c->weight) + c->frameCount + frames <= kCmsMaxWeight) return;
  // The update must come first: it moves frameCount into weight, and RescaleAccus scales by weight
  // alone.
  UpdateIsdAndMean(c);
  const uint32_t half = kCmsMaxWeight / 2;
  RescaleAccus(c, static_cast<uint16_t>(c->adaptWeight != 0 && c->adaptWeight < half ? c->adaptWeight : half));
}

// Moves both pending sets into the estimate. They are emptied so that a
// second confirmation cannot count the same frames twice.
void SpeechConfirmed(CmsRecord* c) {
  if (c->pendingAllocated) {
    MakeRoom(c, static_cast<uint32_t>(c->pendingCounts[0]) + c->pendingCounts[1]);
    for (uint32_t s = 0; s < 2; ++s) {
      const int32_t* ps = PendingSum(c, s);
      const uint32_t* ph = PendingHigh(c, s);
      const uint32_t* pl = PendingLow(c, s);
      for (uint32_t i = 0; i < c->dim; ++i) {
        c->sum[i] = static_cast<int32_t>(static_cast<uint32_t>(c->sum[i]) + static_cast<uint32_t>(ps[i]));
        c->sumSqHigh[i] += ph[i];
        c->sumSqLow[i] += pl[i];
      }
      c->frameCount = static_cast<uint16_t>(c->frameCount + c->pendingCounts[s]);
      c->speechFrames = SaturatingAdd16(c->speechFrames, c->pendingCounts[s]);
      ClearPendingSet(c, s);
    }
  }
  c->speechState = 2;
}

// Writes the record, or only counts it without a buffer.
int GetSession(TosBlock* b, FxSessionCursor* cursor) {
  CmsRecord* c = Rec(b);
  if (cursor == nullptr) return 0;
  const uint32_t dim = c->dim;
  uint8_t* p = nullptr;
  if (!WriteFxSessionBlockHeader(b, kFxSessionTagCms, kCmsSessionVersion, CmsSessionRecordBytes(dim) - 12, cursor, &p))
    return 0;
  if (p == nullptr) return 1;
  // PutSession reads these fields in the same order and widths, so the two must change together.
  vx_PutU32LE(p, c->sessionVariant);
  p += 4;
  for (uint32_t i = 0; i < dim; ++i, p += 4) vx_PutU32LE(p, static_cast<uint32_t>(c->sum[i]));
  for (uint32_t i = 0; i < dim; ++i, p += 4) vx_PutU32LE(p, c->sumSqHigh[i]);
  for (uint32_t i = 0; i < dim; ++i, p += 4) vx_PutU32LE(p, c->sumSqLow[i]);
  for (uint32_t i = 0; i < dim; ++i, p += 2) vx_PutU16LE(p, c->isdMant[i]);
  for (uint32_t i = 0; i < dim; ++i, p += 2) vx_PutU16LE(p, static_cast<uint16_t>(c->isdExp[i]));
  for (uint32_t i = 0; i < dim; ++i, p += 2) vx_PutU16LE(p, static_cast<uint16_t>(c->mean[i]));
  vx_PutU16LE(p, c->frameCount);
  vx_PutU16LE(p + 2, c->weight);
  vx_PutU16LE(p + 4, c->matureCount);
  vx_PutU16LE(p + 6, static_cast<uint16_t>(c->peakLevel));
  return 1;
}

int PutSession(TosBlock* b, FxSessionCursor* cursor) {
  CmsRecord* c = Rec(b);
  if (cursor == nullptr) return 0;
  const uint32_t dim = c->dim;
  c->warpChanged = 0;
  if (cursor->buffer == nullptr) {
    ResetCMS(c);
    FxSessionAlignToDWord(cursor);
    cursor->size += CmsSessionRecordBytes(dim);
    return 1;
  }
  const uint8_t* p = nullptr;
  if (!CheckFxSessionBlockHeader(b, kFxSessionTagCms, kCmsSessionVersion, CmsSessionRecordBytes(dim) - 12, cursor, &p))
    return 0;
  c->sessionVariant = vx_GetU32LE(p);
  SetVariantFlags(c, c->sessionVariant);
  p += 4;
  for (uint32_t i = 0; i < dim; ++i, p += 4) c->sum[i] = static_cast<int32_t>(vx_GetU32LE(p));
  for (uint32_t i = 0; i < dim; ++i, p += 4) c->sumSqHigh[i] = vx_GetU32LE(p);
  for (uint32_t i = 0; i < dim; ++i, p += 4) c->sumSqLow[i] = vx_GetU32LE(p);
  for (uint32_t i = 0; i < dim; ++i, p += 2) c->isdMant[i] = vx_GetU16LE(p);
  for (uint32_t i = 0; i < dim; ++i, p += 2) c->isdExp[i] = static_cast<int16_t>(vx_GetU16LE(p));
  for (uint32_t i = 0; i < dim; ++i, p += 2) c->mean[i] = static_cast<int16_t>(vx_GetU16LE(p));
  c->frameCount = vx_GetU16LE(p);
  c->weight = vx_GetU16LE(p + 2);
  c->matureCount = vx_GetU16LE(p + 4);
  c->peakLevel = static_cast<int16_t>(vx_GetU16LE(p + 6));
  return 1;
}

int LoadModel(TosBlock* b, const FxInfo* info) {
  CmsRecord* c = Rec(b);
  // A rate of 0, or a shift that rounds to 0 ms, would divide by zero below.
  if (info == nullptr || info->sampleFreq == 0) return 0;
  // Adding half the rate rounds to nearest: 125 samples at 8000 Hz are (125000 + 4000) / 8000 = 16
  // ms, for an exact 15.625.
  const uint64_t ms = (1000ull * info->frameShift + info->sampleFreq / 2) / info->sampleFreq;
  if (ms == 0 || ms > 0xFFFFFFFFull) return 0;
  c->frameShiftMs = static_cast<uint32_t>(ms);
  c->featureVariant = info->featureVariant;
  CMSUpdateFrameShiftDependentParams(c);
  return 1;
}

// Second pass worth running: the estimate was young at the start and
// adapted, or the level range moved by more than 150.
void RequestSecondPass(const CmsRecord* c, uint32_t* flag) {
  if (*flag != 0) return;
  const bool littleAdaptation = c->matureAtStart != 0 || c->speechFrames <= c->minSpeechFrames;
  // Just a rise counts: upperLevel 2300 against a starting 2100 differs by 200 and asks for a
  // pass, while a peak above upperLevel gives a negative difference and passes as steady.
  const bool levelsSteady = c->levelTracking == 0 || (c->upperLevel - c->peakLevel < 151 &&
                                                      c->upperLevel - c->upperLevel2 < 151);
  *flag = littleAdaptation && levelsSteady ? 0 : 1;
}

// Returns 32767 when no value lies above 800, which TrackLevels treats as a noise floor not yet
// found.
int16_t LowestLevel(const int16_t* v, uint32_t n) {
  int16_t floor = kNoLevel;
  for (uint32_t i = 0; i < n; ++i)
    if (v[i] > kLevelMin && v[i] < floor) floor = v[i];
  return floor;
}

void TrackLevels(CmsRecord* c, const int16_t* x) {
  const int16_t x36 = x[36], x39 = x[39], x40 = x[40], v = x[41];
  if (c->utteranceFrames == 1) {
    c->ring[0] = x36;
    c->ring[1] = x39;
    c->ring[2] = x40;
    c->ringFill = 3;
    c->ringPos = 0;
    c->noiseFloor = LowestLevel(x + 39, 3);
    if (x36 > kLevelMin && x36 < c->noiseFloor) c->noiseFloor = x36;
    if (!c->secondPassMode) {
      int32_t upper;
      bool noMaximum = false;
      // Without a usable peak, such as after ResetCMS sets it to -32768, the upper level is the
      // noise floor plus 400 but at least 1900: a floor of 1600 gives 2000, one of 1200 gives
      // 1900. From a floor of 32367 on, the sum would reach kNoLevel, so the level is left open.
      if (c->peakLevel < 900) {
        if (c->noiseFloor < 32367) {
          upper = c->noiseFloor + 400 > 1900 ? c->noiseFloor + 400 : 1900;
        } else {
          upper = kNoLevel;
          noMaximum = true;
        }
      } else {
        upper = c->peakLevel - 100;
      }
      if (!noMaximum && x40 > upper) upper = x40;
      c->upperLevel = SaturateI16(upper);
      c->peakLevel = x40;
      // Keeps the starting level so that RequestSecondPass can tell how far upperLevel has risen.
      c->upperLevel2 = c->upperLevel;
    } else {
      // The peak can still be -32768 here, and 200 less would not fit in 16 bits without
      // saturation.
      c->upperLevel2 = SaturateI16(c->peakLevel - 200);
      c->upperLevel = c->peakLevel;
    }
    c->skipFrames = 0;
    // Counts up to three drops in a row of more than 20. Levels 1500, 1400, 1390 give one, as the
    // second drop is just 10; LevelBytes writes level 0 for that many frames at the start.
    if (x39 + 20 < x36) {
      c->skipFrames = 1;
      if (x40 + 20 < x39) {
        c->skipFrames = 2;
        if (v + 20 < x40) c->skipFrames = 3;
      }
    }
  }
  const bool qualifies = v > kLevelMin && v < c->noiseFloor;
  if (c->ringFill < c->ringSize) {
    c->ring[c->ringFill++] = v;
    if (qualifies) c->noiseFloor = v;
  } else {
    const int16_t replaced = c->ring[c->ringPos];
    c->ring[c->ringPos] = v;
    // A rescan of the ring is needed just when the overwritten value was the floor and the new one
    // is not lower; otherwise the known floor still holds.
    if (qualifies)
      c->noiseFloor = v;
    else if (replaced == c->noiseFloor)
      c->noiseFloor = LowestLevel(c->ring, c->ringFill);
    c->ringPos = static_cast<uint16_t>((c->ringPos + 1) % c->ringSize);
  }
  if (!c->secondPassMode) {
    if (x36 > c->peakLevel && c->utteranceFrames >= 3) c->peakLevel = x36;
    if (c->upperLevel == kNoLevel && c->noiseFloor < 32367) {
      c->upperLevel = c->noiseFloor + 400 > 1900 ? static_cast<int16_t>(c->noiseFloor + 400) : 1900;
      c->upperLevel2 = c->upperLevel;
    }
    if (v > c->upperLevel) c->upperLevel = v;
  }
}

void SpeechStep(CmsRecord* c, const int16_t* x, uint8_t p) {
  const bool speech = p > c->speechThreshold;
  if (!c->triggerMode) {
    if (speech) {
      ++c->speechRun;
      // Confirmation comes before this frame is added. In a run of five with the pending sets
      // allocated, frames 1 to 4 wait there, and frame 5 first moves them into the sums and then
      // adds itself directly. Testing for equality makes each step happen once per run.
      if (c->speechRun == 1) SpeechBegun(c);
      if (c->speechRun == kConfirmRun) SpeechConfirmed(c);
    } else {
      c->speechRun = 0;
      c->speechState = 0;
    }
  }
  if (c->updatePeriod != 0 && speech) {
    if (c->speechState == 1 && c->pendingAllocated) {
      // A full set is kept and the older one is reused. With a length of 10, after 25 waiting
      // frames the sets hold frames 11 to 20 and 21 to 25, so a late confirmation brings in recent
      // speech and not the whole wait.
      if (c->pendingCounts[c->pendingSet] >= c->pendingLen) {
        c->pendingSet ^= 1u;
        ClearPendingSet(c, c->pendingSet);
      }
      const uint32_t s = c->pendingSet;
      UpdateAccu(PendingSum(c, s), PendingLow(c, s), PendingHigh(c, s), &c->pendingCounts[s], x, c->staticIdx, c->dim,
                 c->staticsOnly);
    } else if (c->speechState == 2) {
      MakeRoom(c, 1);
      UpdateAccu(c->sum, c->sumSqLow, c->sumSqHigh, &c->frameCount, x, c->staticIdx, c->dim, c->staticsOnly);
      c->speechFrames = SaturatingAdd16(c->speechFrames, 1);
    }
  }
  if (c->updatePeriod != 0 && c->frameCount >= c->updatePeriod) UpdateIsdAndMean(c);
}

void Normalise(const CmsRecord* c, const int16_t* x, uint8_t* out) {
  for (uint32_t i = 0; i < c->dim; ++i) {
    int64_t y = static_cast<int64_t>(c->isdMant[i]) * (static_cast<int32_t>(x[i]) - c->mean[i]);
    const int32_t s = c->isdExp[i] - 9;
    if (s < 0) {
      // Shifts one place less, adds 1 and shifts once more, which rounds to nearest: 7 / 4 goes
      // through 3 and 4 to 2. The limit of 62 keeps the shift count valid for 64 bits.
      const int32_t shift = -s - 1 > 62 ? 62 : -s - 1;
      y = ((y >> shift) + 1) >> 1;
    } else {
      // Beyond 30 places a nonzero value is out of the byte range anyway, so its sign picks the
      // end. Multiplying avoids a left shift of a negative number.
      y = s > 30 ? (y > 0 ? 128 : (y < 0 ? -127 : 0)) : y * (int64_t{1} << s);
    }
    out[i] = OutputByte(y);
  }
}

void LevelBytes(const CmsRecord* c, const int16_t* x, uint8_t* out) {
  uint8_t level = 0;
  if (c->utteranceFrames > c->skipFrames && x[36] >= c->noiseFloor) {
    int32_t range = c->upperLevel - c->noiseFloor;
    // A narrow range would blow small differences up, hence the minimum of 200. With floor 1500,
    // upper level 2500 and x[36] at 1750 the byte is 250 * 255 / 1000 = 63.
    if (range < 200) range = 200;
    level = ClampByte((x[36] - c->noiseFloor) * 255 / range);
  }
  out[36] = level;
  // Maps -900..900 to 0..255 regardless of the estimate: 0 gives 127 and 900 gives 255.
  out[37] = ClampByte((x[37] * 255 + 229500) / 1800);
  out[38] = ClampByte((x[38] * 255 + 229500) / 1800);
}

}  // namespace

void ResetCMS(CmsRecord* c) {
  c->weight = 0;
  // The initial statistics count as resetWeight frames; UpdateIsdAndMean below moves this count
  // into weight.
  c->frameCount = c->resetWeight;
  if (HasTables(c) && c->sum != nullptr) {
    c->sessionVariant = c->featureVariant;
    SetVariantFlags(c, c->featureVariant);
    const uint32_t w = c->resetWeight;
    // With staticsOnly the other dimensions keep a sum of 0, hence a mean of 0, which matches
    // UpdateAccu leaving their sums alone.
    for (uint32_t i = 0; i < c->dim; ++i) c->sum[i] = c->staticsOnly ? 0 : c->initMeans[i] * static_cast<int32_t>(w);
    if (c->staticsOnly)
      for (uint32_t k = 0; k < c->dim / 3u; ++k)
        c->sum[c->staticIdx[k]] = c->initMeans[c->staticIdx[k]] * static_cast<int32_t>(w);
    for (uint32_t i = 0; i < c->dim; ++i) {
      c->sumSqLow[i] = (c->initMoments[i] & 0xFFFFu) * w;
      c->sumSqHigh[i] = (c->initMoments[i] >> 16) * w;
    }
    UpdateIsdAndMean(c);
  }
  c->matureCount = 0;
  c->speechFrames = 0;
  c->peakLevel = -32768;
}

void UpdateAccu(int32_t* sums, uint32_t* low, uint32_t* high, uint16_t* count, const int16_t* x,
                const uint16_t* staticIdx, uint32_t dim, uint32_t staticsOnly) {
  if (staticsOnly) {
    for (uint32_t k = 0; k < dim / 3u; ++k) {
      const uint32_t i = staticIdx[k];
      sums[i] = static_cast<int32_t>(static_cast<uint32_t>(sums[i]) + static_cast<uint32_t>(x[i]));
    }
  } else {
    for (uint32_t i = 0; i < dim; ++i)
      sums[i] = static_cast<int32_t>(static_cast<uint32_t>(sums[i]) + static_cast<uint32_t>(x[i]));
  }
  // The squares are summed for all dimensions even with staticsOnly. Splitting them keeps the
  // 32-bit sums from filling up early: 300 squared is 90000, stored as low 24464 and high 1.
  for (uint32_t i = 0; i < dim; ++i) {
    const uint32_t sq = static_cast<uint32_t>(x[i] * x[i]);
    low[i] += sq & 0xFFFFu;
    high[i] += sq >> 16;
  }
  *count = static_cast<uint16_t>(*count + 1);
}

void UpdateIsdAndMean(CmsRecord* c) {
  if (!HasTables(c) || c->frameCount == 0 || c->sum == nullptr) return;
  if (c->matureCount < 32767) c->matureCount = static_cast<uint16_t>(c->matureCount + c->frameCount);
  c->weight = static_cast<uint16_t>(c->weight + c->frameCount);
  c->frameCount = 0;
  const uint32_t n = c->weight;
  if (n == 0) return;
  for (uint32_t i = 0; i < c->dim; ++i) {
    const int32_t sum = c->sum[i];
    const int32_t mean = sum / static_cast<int32_t>(n);
    // Wider intermediates than the 32-bit parts: the same values wherever
    // those do not overflow.
    const uint64_t high = c->sumSqHigh[i];
    const uint64_t e = (high / n) * 65536u + ((high % n) * 65536u + c->sumSqLow[i]) / n;
    // The mean is truncated, so a first-order term for the remainder is added to its square: a sum
    // of 10 over 4 frames gives mean 2 and 2 * 2 * 2 / 4 + 4 = 6, near the exact 6.25.
    const int64_t m = (static_cast<int64_t>(sum - mean * static_cast<int32_t>(n)) * 2 * mean) / n +
                      static_cast<int64_t>(mean) * mean;
    // One dimension with almost no variance resets the whole block: a constant 50 gives 2500
    // against 2500 + 10. ResetCMS starts all dimensions afresh, so the loop is left at once. Past
    // this test the variance is at least 11.
    if (static_cast<int64_t>(e) <= m + kCollapseMargin) {
      ResetCMS(c);
      return;
    }
    c->mean[i] = static_cast<int16_t>(mean);
    uint64_t v = e - static_cast<uint64_t>(m);
    int32_t exp = 18;
    // Scales the variance into 32768..65535 and records the places in exp: 1000 is doubled six
    // times to 64000 and exp becomes 24. The second loop ends because the variance is not 0.
    while (v > 65535) {
      v >>= 1;
      --exp;
    }
    while (v < 32768) {
      v <<= 1;
      ++exp;
    }
    const uint32_t vv = static_cast<uint32_t>(v);
    int32_t poly = kIsdPoly[0] * 65536 + kIsdPoly[1] * static_cast<int32_t>(vv);
    uint32_t p = vv;
    for (uint32_t k = 2; k < 6; ++k) {
      p = (vv * p) >> 16;
      poly += kIsdPoly[k] * static_cast<int32_t>(p);
    }
    const int32_t k = exp - 16;
    const bool odd = (k & 1) != 0;
    // The square root halves the exponent, and an odd one leaves a factor of the square root of 2:
    // 37073 is 26214 times it and 18536 is 26214 divided by it. Both are needed since the halving
    // below rounds toward 0 on either side. For variance 1000, k is 8 and the exponent 10; one
    // standard deviation then comes out as about 51 output steps.
    const uint32_t factor = !odd ? 26214u : (k > 0 ? 37073u : 18536u);
    const int32_t exponent = k >= 0 ? 6 + (k >> 1) : 6 - ((-k) >> 1);
    c->isdMant[i] = static_cast<uint16_t>(((static_cast<uint32_t>(poly) >> 12) * factor) >> 15);
    c->isdExp[i] = static_cast<int16_t>(exponent - 15);
  }
}

// Sums and squares shrink in the same ratio, so mean and variance stay, within rounding, while new
// frames gain influence. With weight 400 and target 100 a sum of 8000 becomes 2000, still a mean
// of 20. A weight at or below the target is left alone.
void RescaleAccus(CmsRecord* c, uint16_t target) {
  if (!HasTables(c) || c->sum == nullptr || c->weight <= target) return;
  const uint32_t w = c->weight;
  for (uint32_t i = 0; i < c->dim; ++i) {
    const int32_t s = c->sum[i];
    const uint64_t mag = s < 0 ? 0ull - static_cast<uint64_t>(static_cast<int64_t>(s)) : static_cast<uint64_t>(s);
    const int64_t scaled = static_cast<int64_t>(ScaleRounded(mag, target, w));
    c->sum[i] = static_cast<int32_t>(s < 0 ? -scaled : scaled);
    const uint64_t sq = (static_cast<uint64_t>(c->sumSqHigh[i]) << 16) + c->sumSqLow[i];
    const uint64_t r = ScaleRounded(sq, target, w);
    c->sumSqHigh[i] = static_cast<uint32_t>(r >> 16);
    c->sumSqLow[i] = static_cast<uint32_t>(r & 0xFFFFu);
  }
  c->weight = target;
}

void CMSUpdateFrameShiftDependentParams(CmsRecord* c) {
  const TosSender* s = &c->base.sender;
  if (c->frameShiftMs == 0) return;
  const uint32_t pendingMs = _tosGetProfileU32(s, cmskey::kPendingMs, kCmsDefaultPendingMs);
  // Period and weights are taken afresh from their unscaled values, so that repeated calls do not
  // scale them twice.
  uint32_t period = _tosGetProfileU32(s, cmskey::kUpdatePeriod, 0) & 0xFFFFu;
  uint32_t adapt = c->cmsParam != 0 ? c->weightSlow : c->weightFast;
  c->pendingLen = static_cast<uint16_t>(pendingMs / c->frameShiftMs);
  if (c->frameShiftMs >= 14) {
    // From 14 ms on, frame counts are scaled to span the time they would take at 12 ms: 100 frames
    // become 75 at 16 ms.
    period = period * 12u / c->frameShiftMs;
    adapt = adapt * 12u / c->frameShiftMs;
  }
  c->updatePeriod = static_cast<uint16_t>(period);
  c->adaptWeight = static_cast<uint16_t>(adapt);
}

TosBlock* ConstructCMSFix(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 2, 1, CMSProcess, CMSInit, CMSControl, sizeof(CmsRecord));
}

int CMSInit(TosBlock* b) {
  CmsRecord* c = Rec(b);
  const TosSender* s = &b->sender;
  const uint32_t dim = _tosGetProfileU32(s, cmskey::kDim, kCmsDefaultDim);
  // The three index tables name dim / 3 dimensions each; the input carries
  // dim + 3 values of two bytes.
  if (dim < 3 || dim > 1000) return 1;
  c->dim = static_cast<uint16_t>(dim);
  c->speechThreshold = static_cast<uint8_t>(_tosGetProfileU32(s, cmskey::kSpeechThreshold, 0));
  c->resetWeight = static_cast<uint16_t>(_tosGetProfileU32(s, cmskey::kResetWeight, 0));
  c->resetSpeedWeight = static_cast<uint16_t>(_tosGetProfileU32(s, cmskey::kResetSpeedWeight, 0));
  c->weightSlow = static_cast<uint16_t>(_tosGetProfileU32(s, cmskey::kWeightSlow, 0));
  c->weightFast = static_cast<uint16_t>(_tosGetProfileU32(s, cmskey::kWeightFast, 0));
  c->updatePeriod = static_cast<uint16_t>(_tosGetProfileU32(s, cmskey::kUpdatePeriod, 0));
  c->pendingLen = 0;
  c->initMeans = static_cast<const int16_t*>(_tosGetProfilePtr(s, cmskey::kInitMeans, nullptr));
  c->initMoments = static_cast<const uint32_t*>(_tosGetProfilePtr(s, cmskey::kInitMoments, nullptr));
  c->staticIdx = static_cast<const uint16_t*>(_tosGetProfilePtr(s, cmskey::kStaticIdx, nullptr));
  c->deltaIdx = static_cast<const uint16_t*>(_tosGetProfilePtr(s, cmskey::kDeltaIdx, nullptr));
  c->deltaDeltaIdx = static_cast<const uint16_t*>(_tosGetProfilePtr(s, cmskey::kDeltaDeltaIdx, nullptr));
  if (c->staticIdx == nullptr) return 1;
  // ResetCMS and UpdateAccu index the sums through this table without checking, so an entry out of
  // range makes the block refuse to start.
  for (uint32_t k = 0; k < dim / 3u; ++k)
    if (c->staticIdx[k] >= dim) return 1;
  c->cmsParam = 1;
  c->adaptWeight = c->weightSlow;
  c->matureThreshold = kMatureThreshold;
  c->minSpeechFrames = kMinSpeechFrames;
  b->inputs[0].elementSize = static_cast<uint16_t>((dim + 3) * 2);
  b->inputs[1].elementSize = 1;
  b->outputs[0].elementSize = static_cast<uint16_t>(dim);
  // One allocation for the per-dimension arrays.
  const uint32_t bytes = dim * (2 + 2 + 2 + 4 + 4 + 4);
  uint8_t* block = nullptr;
  if (b->sender.arch->alloc->CallocArray(bytes, &block)) {
    BlockOutOfMemory(b);
    return 1;
  }
  // The 4-byte arrays come first so that the 2-byte ones cannot upset their alignment. With 39
  // dimensions the offsets are 0, 156, 312, 468, 546 and 624 in 702 bytes.
  c->sum = reinterpret_cast<int32_t*>(block);
  c->sumSqHigh = reinterpret_cast<uint32_t*>(block + 4 * dim);
  c->sumSqLow = reinterpret_cast<uint32_t*>(block + 8 * dim);
  c->isdMant = reinterpret_cast<uint16_t*>(block + 12 * dim);
  c->isdExp = reinterpret_cast<int16_t*>(block + 14 * dim);
  c->mean = reinterpret_cast<int16_t*>(block + 16 * dim);
  c->featureVariant = 1;
  ResetCMS(c);
  return 0;
}

int CMSControl(TosBlock* b, uint32_t message, TosArg arg1, TosArg arg2) {
  CmsRecord* c = Rec(b);
  switch (message) {
    case cmsmsg::kPutSession:
      return PutSession(b, reinterpret_cast<FxSessionCursor*>(arg1));
    case cmsmsg::kGetSession:
      return GetSession(b, reinterpret_cast<FxSessionCursor*>(arg1));
    case cmsmsg::kNewUtterance:
      // The estimate is left as it is; CMSProcess updates and rescales it when the first frame
      // arrives, which it knows by utteranceFrames.
      c->utteranceFrames = c->speechState = c->speechRun = c->secondPassMode = 0;
      c->speechFrames = 0;
      if (c->pendingAllocated && c->featureVariant != 3 && c->featureVariant != c->sessionVariant) ResetCMS(c);
      return 1;
    case cmsmsg::kLoad:
      return LoadModel(b, reinterpret_cast<const FxInfo*>(arg1));
    case cmsmsg::kUnload:
      c->frameShiftMs = 0;
      return 1;
    case cmsmsg::kNoSpeech:
      c->speechState = 0;
      return 1;
    case cmsmsg::kSpeechBegun:
      SpeechBegun(c);
      return 1;
    case cmsmsg::kSpeechConfirmed:
      SpeechConfirmed(c);
      return 1;
    case cmsmsg::kTriggerMode:
      c->speechState = 0;
      c->triggerMode = arg1 != 0 ? 1 : 0;
      return 1;
    case cmsmsg::kResetAdaptationSpeed:
      UpdateIsdAndMean(c);
      RescaleAccus(c, c->resetSpeedWeight);
      c->matureCount = 0;
      return 1;
    case cmsmsg::kSetParam:
      if (arg1 == 0) return 0;
      c->cmsParam = *reinterpret_cast<const uint32_t*>(arg1);
      if (c->frameShiftMs != 0) CMSUpdateFrameShiftDependentParams(c);
      return 1;
    case cmsmsg::kGetParam:
      if (arg1 == 0) return 0;
      *reinterpret_cast<uint32_t*>(arg1) = c->cmsParam;
      return 1;
    case cmsmsg::kStartSpeechProb:
    case cmsmsg::kDisableSpeechProb: {
      const TosInputSlot& in = b->inputs[1];
      if (in.queue == nullptr) return 1;
      return qQueueControl(in.queue, message == cmsmsg::kStartSpeechProb ? kQMsgStartReader : kQMsgDisableReader,
                           in.reader, 0) == 1
                 ? 1
                 : 0;
    }
    case cmsmsg::kStartSecondPass:
      c->speechFrames = 0;
      // Folds in what the first pass gathered, so that the second pass normalises with it;
      // CMSProcess then skips SpeechStep. Setting utteranceFrames to 0 lets TrackLevels start
      // again.
      if (c->updatePeriod != 0) UpdateIsdAndMean(c);
      c->secondPassMode = 1;
      c->utteranceFrames = 0;
      return 1;
    case cmsmsg::kEndSecondPass:
      c->secondPassMode = 0;
      return 1;
    case cmsmsg::kRequestSecondPass:
      if (arg1 == 0) return 0;
      RequestSecondPass(c, reinterpret_cast<uint32_t*>(arg1));
      return 1;
    case cmsmsg::kWarpChanged:
      if (arg2 == 0) {
        // Makes the estimate count as young, and warpChanged has the next utterance cut it back to
        // resetSpeedWeight.
        c->matureCount = 0;
        c->warpChanged = 1;
      }
      return 1;
    case cmsmsg::kAllocatePending:
      return AllocatePending(b);
    case cmsmsg::kFreePending:
      FreePending(b);
      return 1;
    case kTosMsgDestruct:
      // The buffers are freed through the block's architecture pointer, so this must happen before
      // the base is destroyed.
      FreePending(b);
      FreeArrays(b);
      tosBaseBlockDestruct(b);
      return 1;
    default:
      // The runtime applies generic messages itself after this call; doing
      // it here too would apply a disable twice and fail the second.
      return 0;
  }
}

int CMSProcess(TosBlock* b, void** inputs, uint32_t) {
  CmsRecord* c = Rec(b);
  const auto* x = static_cast<const int16_t*>(inputs[0]);
  if (x == nullptr || c->sum == nullptr) return 0;
  ++c->utteranceFrames;
  if (c->utteranceFrames == 1 && !c->secondPassMode) {
    // Read before the update below, which can raise matureCount.
    c->matureAtStart = c->matureCount > c->matureThreshold ? 1 : 0;
    if (c->updatePeriod != 0) {
      UpdateIsdAndMean(c);
      // Cutting the weight back lets the new utterance move an estimate built from many earlier
      // frames.
      RescaleAccus(c, c->warpChanged ? c->resetSpeedWeight : c->adaptWeight);
      c->warpChanged = 0;
    }
  }
  if (!HasTables(c)) return 0;
  auto* out = static_cast<uint8_t*>(BlockNewOutput(b, 0));
  const auto* prob = static_cast<const uint8_t*>(inputs[1]);
  // Without a probability the frame counts as speech, unless the threshold is 255.
  const uint8_t p = prob != nullptr ? *prob : 255;
  if (!c->secondPassMode) SpeechStep(c, x, p);
  const bool levels = c->levelTracking && c->ring != nullptr && c->dim >= kCmsLevelDims;
  if (levels) TrackLevels(c, x);
  // A missing output element stops the writing but not the statistics above.
  if (out == nullptr) return 0;
  Normalise(c, x, out);
  // Overwrites bytes 36 to 38, so it has to follow Normalise.
  if (levels) LevelBytes(c, x, out);
  return 0;
}

}  // namespace orvex
