/*
 * Turns the observed cepstra of each speech frame into a single code, looks that code up in one
 * penalty table per candidate class, and adds the penalties to running scores, so the lowest score
 * marks the best class. Control messages load the tables and work out which classes may be chosen;
 * frames score only once tables are loaded and the block is active. A frame merely sets a target
 * class, and the switch itself goes through WarpSelectorSetWarpFactor, which reports the new index
 * by message. The new-utterance message applies the best class, then rebases and caps the scores
 * carried over.
 */
#include "frontend/backend/warp_selector.h"

#include <cstring>

#include "frontend/backend/block_util.h"
#include "frontend/backend/stackers.h"
#include "frontend/fx_session.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
// Lies outside 0..3, so the first valid class always differs from it and its select message is
// sent.
constexpr uint8_t kNoIndex = 0xFF;
// Each factor is a single bit, so it also serves as its own mask. The position here matches
// kWarpStreams and the order of the warp inputs.
const uint8_t kFactors[4] = {1, 2, 4, 8};
const uint16_t kWarpStreams[4] = {stream::kWarp1, stream::kWarp2, stream::kWarp4, stream::kWarp8};

// Inputs: speech probability, plain cepstra, cepstra of factors 1, 2, 4, 8.
constexpr uint32_t kSpeechProbInput = 0;
constexpr uint32_t kPlainInput = 1;
constexpr uint32_t kFirstWarpInput = 2;

WarpSelectorRecord* Rec(TosBlock* b) { return reinterpret_cast<WarpSelectorRecord*>(b); }

// Accepts exactly one factor: 4 gives 2, while 0 or a combined mask such as 3 gives -1.
int IndexOf(uint8_t w) {
  for (int i = 0; i < 4; ++i)
    if (kFactors[i] == w) return i;
  return -1;
}

uint8_t LowestFactor(uint8_t mask) {
  for (uint8_t f : kFactors)
    if (mask & f) return f;
  return 0;
}

int16_t I16(const uint8_t* p, size_t i) { return static_cast<int16_t>(vx_GetU16LE(p + 2 * i)); }

// An input without a queue counts as success, so an unconnected stream does not fail the caller.
int SetReader(TosBlock* b, uint32_t input, bool on) {
  TosInputSlot& s = b->inputs[input];
  return s.queue == nullptr || qQueueControl(s.queue, on ? kQMsgStartReader : kQMsgDisableReader, s.reader, 0) == 1;
}

// The pointers refer to the model's own data, so they are dropped and not freed. Scores and
// vtlnLoaded are left to the callers.
void ForgetData(WarpSelectorRecord* w) {
  w->rowsA = w->rowsB = w->cols = 0;
  w->matrixA = w->matrixB = w->runLengths = nullptr;
  w->runs = nullptr;
  std::memset(w->tables, 0, sizeof w->tables);
  w->entryMask = 0;
  w->loadedVtlnId = 0;
}

void ResetScores(WarpSelectorRecord* w) {
  std::memset(w->scores, 0, sizeof w->scores);
  w->minScore = 0;
}

// Leaves currentIndex alone, so the next WarpSelectorSetWarpFactor can still tell whether the
// class really changes.
void ForgetRestored(WarpSelectorRecord* w) {
  w->restored = 0;
  w->needInitialWarp = 1;
  ResetScores(w);
  w->currentWarp = w->bestWarp = w->defaultWarp;
}

// Gives kNone when no candidate has a table; callers test for that before subtracting or capping.
uint32_t MinScoreOf(const WarpSelectorRecord* w) {
  uint32_t m = kNone;
  for (int i = 0; i < 4; ++i)
    if ((w->entryMask & kFactors[i]) && w->scores[i] < m) m = w->scores[i];
  return m;
}

void RequestScratch(TosBlock* b) {
  WarpSelectorRecord* w = Rec(b);
  if (w->cols != 0) tosSetMaxSizeScratchMemBuffer(b->sender.arch, (w->cols + w->rowsB) * 4);
}


int LoadVtln(TosBlock* b, const FxInfo* info) {
  WarpSelectorRecord* w = Rec(b);
  const VtlnInfo* v = info != nullptr ? info->vtln : nullptr;
  if (v == nullptr || v->rowsA == 0)
    v = static_cast<const VtlnInfo*>(_tosGetProfilePtr(&b->sender, kWarpKeyVtlnInfo, nullptr));
  // Reloading the same data keeps tables and masks as they are. An id of 0 never matches, so data
  // without an id is loaded again each time.
  if (v != nullptr && w->vtlnLoaded != 0 && w->loadedVtlnId != 0 && w->loadedVtlnId == v->vtlnId) return 1;
  ForgetData(w);
  int ok = 1;
  if (v != nullptr && v->warpMask != 0 && !VtlnFits(*v)) {
    v = nullptr;  // damaged tables: run without them and refuse the load
    ok = 0;
  }
  if (v == nullptr || v->warpMask == 0) {
    // The field is both the loaded flag and the default class, so a model without warp data runs
    // as class 1.
    w->vtlnLoaded = 1;
  } else {
    w->vtlnLoaded = static_cast<uint8_t>(v->warpMask);
    if (v->matrixA != nullptr) {
      w->rowsA = v->rowsA;
      w->rowsB = v->rowsB;
      w->cols = v->cols;
      w->matrixA = v->matrixA;
      w->matrixB = v->matrixB;
      w->runLengths = v->runLengths;
      w->runs = v->runs;
      // While the block is inactive the request is left to kActivate, which makes it from the same
      // sizes.
      if (w->active) RequestScratch(b);
    }
    // Data ordered by observed class, then candidate, is stored the other way round: group key 2
    // with entry key 8 lands in tables[3][1] and sets bit 8 of entryMask. Keys that are not a
    // factor are skipped.
    for (uint32_t g = 0; g < v->groupCount; ++g) {
      const int observed = IndexOf(static_cast<uint8_t>(v->groupKeys[g]));
      for (uint32_t e = 0; e < v->entriesPerGroup; ++e) {
        const int candidate = IndexOf(static_cast<uint8_t>(v->entryKeys[e]));
        if (observed < 0 || candidate < 0) continue;
        w->tables[candidate][observed] = v->entryData[g][e];
        w->entryMask |= kFactors[candidate];
      }
    }
    if (v->groupCount != 0 && v->entriesPerGroup != 0) w->loadedVtlnId = vx_GetU32LE(v->entryData[0][0]);
  }
  // The update comes first in the expression so that the masks are settled even when damaged
  // tables make the load fail.
  return WarpSelectorUpdateSelectableWF(b) && ok;
}

// Stops once the sum reaches bound, so a result at or above bound only means "not nearer". The sum
// is 64-bit because one squared difference of 16-bit values can already exceed 32 bits.
int64_t RowDistance(const uint8_t* matrix, uint32_t row, uint32_t cols, const int16_t* v, int64_t bound) {
  int64_t d = 0;
  const uint8_t* r = matrix + static_cast<size_t>(row) * cols * 2;
  for (uint32_t c = 0; c < cols && d < bound; ++c) {
    const int64_t diff = I16(r, c) - v[c];
    d += diff * diff;
  }
  return d;
}

// The code of the observed cepstra: the nearest row of matrix B, refined by
// the rows of matrix A listed in its run.
uint32_t Code(WarpSelectorRecord* w, const int16_t* v) {
  const int64_t kFar = INT64_MAX;
  int64_t best = kFar;
  uint32_t b = 0;
  for (uint32_t r = 0; r < w->rowsB; ++r) {
    const int64_t d = RowDistance(w->matrixB, r, w->cols, v, best);
    if (d < best) {
      best = d;
      b = r;
    }
  }
  // Codes below rowsA name rows of matrix A, and the rest name rows of matrix B. With rowsA = 100,
  // row 3 of B is code 103, unless a listed row of A, say 17, is strictly nearer and makes it 17.
  uint32_t code = b + w->rowsA;
  const uint16_t n = vx_GetU16LE(w->runLengths + 2 * b);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t a = static_cast<uint32_t>(I16(w->runs[b], i));
    const int64_t d = RowDistance(w->matrixA, a, w->cols, v, best);
    if (d < best) {
      best = d;
      code = a;
    }
  }
  return code;
}

void Score(TosBlock* b, const int16_t* cepstra) {
  WarpSelectorRecord* w = Rec(b);
  void* scratch = nullptr;
  // The first coefficient is skipped, hence cols + 1 values are needed. The borrow is tested last,
  // so no earlier exit leaves the scratch buffer out.
  if (w->currentIndex > 3 || w->rowsB == 0 || w->cols + 1u > w->dim ||
      tosBorrowScratchMemBuffer(b->sender.arch, &scratch) == 0)
    return;
  auto* v = static_cast<int16_t*>(scratch);
  for (uint32_t c = 0; c < w->cols; ++c) v[c] = cepstra[c + 1];
  const uint32_t code = Code(w, v);
  tosReturnScratchMemBuffer(b->sender.arch);
  uint32_t s[4];
  for (int i = 0; i < 4; ++i) {
    const uint8_t* table = w->tables[i][w->currentIndex];
    // A candidate without a table gets 255, the largest penalty a byte can hold. It takes part in
    // the gap test below but is never added to a score.
    s[i] = (w->entryMask & kFactors[i]) && table != nullptr ? table[code] : 255;
  }
  uint32_t lo = kNone, second = kNone;
  for (uint32_t x : s) {
    if (x < lo) {
      second = lo;
      lo = x;
    } else if (x < second) {
      second = x;
    }
  }
  // Only frames with a clear winner count. Penalties 40, 95, 200, 255 pass because 95 > 90; with
  // 85 in place of 95 the frame is dropped.
  if (second <= lo + 50) return;
  for (int i = 0; i < 4; ++i)
    if ((w->entryMask & kFactors[i]) && w->tables[i][w->currentIndex] != nullptr) w->scores[i] += s[i];
  // Counted before the decision below, so the tenth scored frame of an utterance is the first that
  // can cause a switch.
  ++w->scoredFrames;
  w->minScore = MinScoreOf(w);
  WarpSelectorComputeOptimalWF(b);
}

int Collect(TosBlock* b, FxSessionCursor* c) {
  WarpSelectorRecord* w = Rec(b);
  uint8_t* p = nullptr;
  if (c == nullptr ||
      !WriteFxSessionBlockHeader(b, kFxSessionTagWarp, kFxSessionVersionWarp, kWarpSessionContentBytes, c, &p))
    return 0;
  // Without a content pointer nothing is written, yet the call succeeds. minScore is not stored,
  // since Restore works it out from the scores.
  if (p != nullptr) {
    for (int i = 0; i < 4; ++i) vx_PutU32LE(p + 4 * i, w->scores[i]);
    vx_PutU32LE(p + 16, 0);
    vx_PutU32LE(p + 20, w->currentWarp);
    vx_PutU32LE(p + 24, w->entryMask);
  }
  return 1;
}

int Restore(TosBlock* b, FxSessionCursor* c) {
  WarpSelectorRecord* w = Rec(b);
  if (c == nullptr) return 0;
  // Without a buffer the call resets the adaptation and only adds this block's size to the cursor.
  if (c->buffer == nullptr) {
    ForgetRestored(w);
    FxSessionAlignToDWord(c);
    c->size += kFxSessionHeaderBytes + kWarpSessionContentBytes;
    return 1;
  }
  const uint8_t* p = nullptr;
  if (!CheckFxSessionBlockHeader(b, kFxSessionTagWarp, kFxSessionVersionWarp, kWarpSessionContentBytes, c, &p))
    return 0;
  for (int i = 0; i < 4; ++i) w->scores[i] = vx_GetU32LE(p + 4 * i);
  w->currentWarp = static_cast<uint8_t>(vx_GetU32LE(p + 20));
  w->restoredEntryMask = static_cast<uint8_t>(vx_GetU32LE(p + 24));
  w->minScore = MinScoreOf(w);
  // The restored class and scores are provisional until NewUtterance checks them against the
  // loaded model.
  w->restored = 1;
  w->needInitialWarp = 0;
  return 1;
}

int NewUtterance(TosBlock* b) {
  WarpSelectorRecord* w = Rec(b);
  if (w->modelChanged || w->restored) {
    // Drops a class the model can no longer use: current 4 with selectable 3 and default 1 leaves
    // bit 4 over. This also clears restored, so the next step is skipped.
    if (w->selectableMask == 0 || (w->currentWarp & ~(w->selectableMask | w->defaultWarp)) != 0) ForgetRestored(w);
    w->modelChanged = 0;
  }
  if (w->restored) {
    // Scores are comparable only over the same set of candidates, so another entry mask discards
    // them.
    if (w->restoredEntryMask == w->entryMask) {
      if (w->currentWarp == 0) w->currentWarp = w->defaultWarp;
      (void)WarpSelectorSetWarpFactor(b, w->currentWarp, 0);
    } else {
      ForgetRestored(w);
    }
    w->restored = 0;
  }
  // A fixed class whose cepstra are not supplied makes the utterance fail.
  if (w->fixedWarp != 0 && (w->fixedWarp & w->availableMask) == 0) return 0;
  if (w->needInitialWarp) {
    (void)WarpSelectorSetWarpFactor(b, w->defaultWarp, 0);
    w->needInitialWarp = 0;
  }
  // With the count at zero, the decision below cannot take its immediate-switch branch; a clear
  // winner only becomes bestWarp, which the end-of-utterance step then puts in use.
  w->scoredFrames = 0;
  w->framesSeen = 0;
  WarpSelectorComputeOptimalWF(b);
  WarpSelectorSetOptimalWF_EndOfUtter(b);
  if (w->minScore != kNone) {
    // The minimum is 0 after the rebasing above, so the cap equals capMargin: scores 300 and 5300
    // become 0 and 5000, then 0 and 2000. This limits how much past evidence new speech has to
    // outweigh.
    const uint64_t cap = uint64_t{w->minScore} + w->capMargin;
    for (uint32_t& s : w->scores)
      if (s > cap) s = static_cast<uint32_t>(cap);
  }
  return 1;
}

}  // namespace

// Every run value must name a row of matrix A, and every score table must
// hold a byte for each code (rowsA + rowsB) and the four bytes of the id.
bool VtlnFits(const VtlnInfo& v) {
  if (v.matrixA == nullptr) return true;
  if (v.matrixB == nullptr || v.runLengths == nullptr || v.runs == nullptr || v.cols == 0) return false;
  for (uint32_t r = 0; r < v.rowsB; ++r) {
    const uint16_t n = vx_GetU16LE(v.runLengths + 2 * r);
    if (n != 0 && v.runs[r] == nullptr) return false;
    for (uint32_t i = 0; i < n; ++i) {
      const int16_t a = I16(v.runs[r], i);
      // The sign is tested before the cast, which would turn a negative row into a huge one.
      if (a < 0 || static_cast<uint32_t>(a) >= v.rowsA) return false;
    }
  }
  // Must precede the loops below, which index the entry arrays with these counts.
  if (v.groupCount > kVtlnMaxGroups || v.entriesPerGroup > kVtlnMaxEntries) return false;
  // With 100 and 8 rows the codes run from 0 to 107, so each table needs 108 bytes.
  const uint32_t need = uint32_t{v.rowsA} + v.rowsB;
  for (uint32_t g = 0; g < v.groupCount; ++g)
    for (uint32_t e = 0; e < v.entriesPerGroup; ++e)
      if (v.entryData[g][e] == nullptr || v.entryLength[g][e] < need || v.entryLength[g][e] < 4) return false;
  return true;
}

TosBlock* ConstructWarpSelector(TosArchitecture* arch, uint32_t number) {
  TosBlock* b = tosBaseBlockConstruct(arch, number, 6, 1, WarpSelectorProcess, WarpSelectorInit,
                                      WarpSelectorControl, sizeof(WarpSelectorRecord));
  if (b != nullptr) {
    WarpSelectorRecord* w = Rec(b);
    w->needInitialWarp = 1;
    w->cmsOption = 1;
    w->capMargin = 2000;
    w->availableMask = 0xF;
    w->currentIndex = kNoIndex;
  }
  return b;
}

int WarpSelectorInit(TosBlock* b) {
  WarpSelectorRecord* w = Rec(b);
  const uint32_t dim = _tosGetProfileU32(&b->sender, kWarpKeyDim, kWarpDefaultDim);
  // Returns 1 for failure, unlike the message handlers. The upper limit keeps the element size of
  // 2 x dim bytes within 16 bits.
  if (dim == 0 || dim > 0x7FFF) return 1;
  w->dim = static_cast<uint16_t>(dim);
  b->inputs[kSpeechProbInput].elementSize = 1;
  for (uint32_t i = kPlainInput; i < 6; ++i) b->inputs[i].elementSize = static_cast<uint16_t>(2 * dim);
  b->outputs[0].elementSize = 1;
  return 0;
}

int WarpSelectorEnableQueues(TosBlock* b) {
  WarpSelectorRecord* w = Rec(b);
  // Results are combined with &= so that every reader is set even after one fails. An inactive
  // block has all its cepstra readers disabled.
  int ok = SetReader(b, kPlainInput, w->active && (w->requestedStreams & stream::kCepstra));
  for (uint32_t i = 0; i < 4; ++i)
    ok &= SetReader(b, kFirstWarpInput + i, w->active && (w->requestedStreams & kWarpStreams[i]));
  return ok;
}

int WarpSelectorSetWarpFactor(TosBlock* b, uint8_t warp, TosArg argument) {
  WarpSelectorRecord* w = Rec(b);
  w->currentWarp = warp;
  const int index = IndexOf(warp);
  if (index < 0) return 0;
  if (index != w->currentIndex) {
    // The message carries the index, not the factor: factor 8 is sent as 3. It goes out only on a
    // change, so repeated calls are harmless.
    w->currentIndex = static_cast<uint8_t>(index);
    (void)_tosControl(&b->sender, warpmsg::kSelectWarpFactor, static_cast<TosArg>(index), argument);
  }
  return 1;
}

int WarpSelectorUpdateSelectableWF(TosBlock* b) {
  WarpSelectorRecord* w = Rec(b);
  if (w->vtlnLoaded == 0) return 1;
  if (w->fixedWarp != 0) {
    // A fixed class empties the selectable mask, which turns off both scoring and switching.
    w->defaultWarp = w->fixedWarp;
    w->selectableMask = 0;
  } else {
    w->defaultWarp = w->vtlnLoaded;
    w->selectableMask = w->availableMask & w->entryMask;
    if ((w->defaultWarp & w->availableMask) == 0) {
      if (w->selectableMask != 0) {
        // The default class has no cepstra here, so another observed class is sought, one with a
        // table for the lowest candidate. With available mask 0xC, class 4 is tried first, then 8.
        // The candidate index is valid because a non-empty selectable mask implies a non-empty
        // entryMask.
        const int candidate = IndexOf(LowestFactor(w->entryMask));
        uint8_t found = 0;
        for (int g = 0; g < 4 && found == 0; ++g)
          if ((w->availableMask & kFactors[g]) && w->tables[candidate][g] != nullptr) found = kFactors[g];
        if (found != 0) {
          w->defaultWarp = found;
        } else {
          // No available class can be scored for that candidate, so selection is turned off.
          w->selectableMask = 0;
          w->defaultWarp = LowestFactor(w->availableMask);
        }
      } else {
        w->defaultWarp = LowestFactor(w->availableMask);
      }
    }
  }
  // Makes the next NewUtterance check the class in use against the new masks.
  w->modelChanged = 1;
  return (w->defaultWarp & w->availableMask) != 0;
}

void WarpSelectorComputeOptimalWF(TosBlock* b) {
  WarpSelectorRecord* w = Rec(b);
  int m = -1;
  // 64-bit values keep the margins added below from wrapping when a score is near the 32-bit
  // limit. A sole candidate leaves second at kNone and so normally wins.
  uint64_t lo = kNone, second = kNone;
  for (int i = 0; i < 4; ++i) {
    if ((w->selectableMask & kFactors[i]) == 0) continue;
    if (m < 0 || w->scores[i] < lo) {
      if (m >= 0) second = lo;
      lo = w->scores[i];
      m = i;
    } else if (w->scores[i] < second) {
      second = w->scores[i];
    }
  }
  if (m < 0) {
    w->targetWarp = w->currentWarp;
    w->bestWarp = w->defaultWarp;
  } else if (lo + 100 >= second) {
    // A lead of 100 or less is treated as a tie and keeps the class in use, which prevents
    // flipping between close candidates.
    w->targetWarp = w->bestWarp = w->currentWarp;
  } else if (lo + 400 < second && w->scoredFrames > 9) {
    // A lead above 400 after ten scored frames switches at once, as with 50 against 700. With 50
    // against 300 only bestWarp changes, and the switch waits for the end of the utterance.
    w->targetWarp = w->bestWarp = kFactors[m];
  } else {
    w->bestWarp = kFactors[m];
    w->targetWarp = w->currentWarp;
  }
}

void WarpSelectorSetOptimalWF_EndOfUtter(TosBlock* b) {
  WarpSelectorRecord* w = Rec(b);
  if (w->minScore != kNone) {
    // Subtracting the minimum keeps the differences between candidates while stopping the totals
    // from growing without end. The clamp to 0 avoids wrapping for a score below the minimum.
    for (uint32_t& s : w->scores)
      if (s != 0) s = s >= w->minScore ? s - w->minScore : 0;
    w->minScore = 0;
  }
  if (w->bestWarp == 0 && w->selectableMask != 0) WarpSelectorComputeOptimalWF(b);
  if (w->currentWarp != w->bestWarp && w->bestWarp != 0) {
    (void)WarpSelectorSetWarpFactor(b, w->bestWarp, 0);
    // Brings the target into line, or the next frame would switch back to the old one.
    w->targetWarp = w->currentWarp;
  }
}

int WarpSelectorControl(TosBlock* b, uint32_t message, TosArg arg1, TosArg) {
  WarpSelectorRecord* w = Rec(b);
  switch (message) {
    case warpmsg::kGetParam: {
      auto* p = reinterpret_cast<WarpSelectorParam*>(arg1);
      if (p == nullptr) return 0;
      p->cmsOption = w->cmsOption;
      p->fixedWarp = w->fixedWarp;
      return 1;
    }
    case warpmsg::kSetParam: {
      const auto* p = reinterpret_cast<const WarpSelectorParam*>(arg1);
      if (p == nullptr) return 0;
      w->cmsOption = p->cmsOption;
      w->capMargin = p->cmsOption == 0 ? 400 : 2000;
      w->fixedWarp = p->fixedWarp;
      return WarpSelectorUpdateSelectableWF(b);
    }
    case warpmsg::kSetAvailableDct: {
      const auto* mask = reinterpret_cast<const uint16_t*>(arg1);
      if (mask == nullptr) return 0;
      // Stored first because WarpSelectorEnableQueues reads it.
      w->requestedStreams = *mask;
      const int ok = WarpSelectorEnableQueues(b);
      // Plain cepstra make all four classes available; otherwise only the requested warp streams
      // count. Mask 0x140 holds kWarp1 and kWarp4, giving 1 + 4 = 5.
      uint8_t available = 0xF;
      if ((*mask & stream::kCepstra) == 0) {
        available = 0;
        for (int i = 0; i < 4; ++i)
          if (*mask & kWarpStreams[i]) available |= kFactors[i];
      }
      if (available != w->availableMask) {
        w->availableMask = available;
        (void)WarpSelectorUpdateSelectableWF(b);
      }
      return ok;
    }
    case warpmsg::kPutSession:
      return Restore(b, reinterpret_cast<FxSessionCursor*>(arg1));
    case warpmsg::kGetSession:
      return Collect(b, reinterpret_cast<FxSessionCursor*>(arg1));
    case warpmsg::kResetAdaptationSpeed:
      // The best class is applied while the scores are still there, since it may have to be
      // computed from them.
      WarpSelectorSetOptimalWF_EndOfUtter(b);
      ResetScores(w);
      return 1;
    case warpmsg::kNewUtterance:
      return NewUtterance(b);
    case warpmsg::kLoadLanguage:
      return LoadVtln(b, reinterpret_cast<const FxInfo*>(arg1));
    case warpmsg::kUnloadLanguage:
      ForgetData(w);
      // Zero keeps the next load from taking its same-id shortcut and makes selection updates do
      // nothing until then.
      w->vtlnLoaded = 0;
      w->defaultWarp = 0;
      w->selectableMask = 0;
      return 1;
    case warpmsg::kEnableSpeechProb:
    case warpmsg::kDisableSpeechProb:
      return SetReader(b, kSpeechProbInput, message == warpmsg::kEnableSpeechProb);
    case warpmsg::kActivate:
      w->active = 1;
      RequestScratch(b);
      return WarpSelectorEnableQueues(b);
    case warpmsg::kDeactivate:
      w->active = 0;
      return WarpSelectorEnableQueues(b);
    case kTosMsgDestruct:
      tosBaseBlockDestruct(b);
      return 1;
    default:
      // The runtime applies generic messages itself after this call; doing
      // it here too would apply a disable twice and fail the second.
      return 0;
  }
}

int WarpSelectorProcess(TosBlock* b, void** inputs, uint32_t count) {
  WarpSelectorRecord* w = Rec(b);
  if (!w->active || count < 6) return 0;
  // With neither plain cepstra nor a class in use, the index becomes count, which the next line
  // turns into a null pointer.
  const uint32_t observedInput = (w->requestedStreams & stream::kCepstra) != 0 ? kPlainInput
                                 : w->currentIndex <= 3                    ? kFirstWarpInput + w->currentIndex
                                                                           : count;
  const auto* cepstra = observedInput < count ? static_cast<const int16_t*>(inputs[observedInput]) : nullptr;
  const auto* prob = static_cast<const uint8_t*>(inputs[kSpeechProbInput]);
  if (cepstra == nullptr && prob == nullptr) return 0;
  ++w->framesSeen;
  // Without a speech probability the frame counts as speech.
  const uint8_t p = prob != nullptr ? *prob : 255;
  if (w->selectableMask != 0 && p > kWarpSpeechThreshold && cepstra != nullptr) Score(b, cepstra);
  // Switching after scoring matters: Score picks its tables by the class the frame was observed
  // under.
  if (w->selectableMask != 0 && w->currentWarp != w->targetWarp) (void)WarpSelectorSetWarpFactor(b, w->targetWarp, 0);
  auto* out = static_cast<uint8_t*>(BlockNewOutput(b, 0));
  // Best 2 and target 4 give 2 + 64 = 66; the largest value, 8 + 128 = 136, still fits the byte.
  if (out != nullptr) *out = static_cast<uint8_t>(w->bestWarp + 16 * w->targetWarp);
  return 0;
}

}  // namespace orvex
