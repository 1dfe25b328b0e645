/*
 * Turns the decoder's best path into a result. Build walks the cells backwards to measure the
 * speech between pauses and to mark the cells it drops, creates the result over the kept frame
 * range, then walks the path forwards to write state ids. The backward walk has to come first,
 * because the forward one skips the cells it marked. The builder holds one reference to the latest
 * result, which the next Build or the destructor gives back; after a failed Build there is none.
 */
#include "decoder/user_word_dp_result_builder.h"

#include "component/audio_type.h"
#include "decoder/user_word_dp.h"
#include "result/user_word_result.h"

namespace orvex {

namespace {

constexpr uint16_t kEntryFlag = 0x8000u;

}  // namespace

Error UserWordDpResultBuilder::Create(OOCAllocator& mem, OOCAllocator& own, UserWordDpResultBuilder** out) {
  return OOC_NewObject(mem, out, &own);
}

UserWordDpResultBuilder::~UserWordDpResultBuilder() { ReleaseResult(); }

void UserWordDpResultBuilder::ReleaseResult() {
  if (m_pResult == nullptr) return;
  UserWordResult* r = m_pResult;
  m_pResult = nullptr;
  r->DecRefCount();
}

IResult* UserWordDpResultBuilder::BorrowResult() { return m_pResult; }

Error UserWordDpResultBuilder::Build(IDynProg* decoder, uint32_t) {
  ReleaseResult();
  m_speechFrames = 0;
  if (decoder == nullptr) return err_GenerateErrorArg("decoder");
  void* found = nullptr;
  // The pointer travels as void*, so the interface id is the sole check before the cast.
  if (decoder->CastToObject()->QueryInterface(VX_IID_USERWORDDP, &found) != kOk || found == nullptr)
    return err_GenerateErrorArg("decoder");
  UserWordDp* dp = static_cast<UserWordDp*>(found);
  UswCell* const root = dp->Root();
  UswCell* const last = dp->BestPathEnd();
  const uint32_t silence = dp->SilenceState();
  // Stretches between pauses, from the last cell back. A pause is a silence
  // cell of at least 10 frames or the silence cell after the root.
  uint32_t begin = 0, end = 0, speech = 0;
  if (last != nullptr && last != root) {
    bool first = true;
    uint32_t stretchEnd = last->frame;
    UswCell* stretchFirst = last;  // the newest cell of the running stretch
    begin = UINT32_MAX;
    for (UswCell* c = last; c != nullptr && c != root; c = c->parent) {
      const uint32_t from = c->parent != nullptr ? c->parent->frame : 0;
      const bool afterRoot = c->parent == root;
      // A silence cell ending at frame 50 whose parent ended at 42 lasts 8 frames and stays inside
      // the speech stretch; from 10 frames on it splits it.
      const bool pause = c->state == silence && (c->frame - from >= kUswMinStretchFrames || afterRoot);
      if (!pause && !afterRoot) continue;
      // The stretch runs from the pause's end (or, without a pause, from
      // this first cell's start) to stretchEnd.
      const uint32_t stretchBegin = pause ? c->frame : from;
      UswCell* stop = pause ? c : c->parent;
      // A pause at the running end, such as the trailing silence, gives an empty stretch and is
      // passed over.
      if (stretchFirst != stop && stretchEnd > stretchBegin) {
        const uint32_t length = stretchEnd - stretchBegin;
        if (length < kUswMinStretchFrames) {
          for (UswCell* d = stretchFirst; d != stop; d = d->parent) d->state = kUswNoState;
          // The pause before a dropped stretch goes with it, so the pauses on its two sides leave
          // at most one entry.
          if (pause) c->state = kUswNoState;
        } else {
          speech += length;
          if (stretchBegin < begin) begin = stretchBegin;
          // The walk runs backwards, so the first kept stretch sets the end and later ones lower
          // begin.
          if (first || stretchEnd > end) end = stretchEnd;
          first = false;
        }
      }
      stretchFirst = pause ? c->parent : c->parent;
      stretchEnd = from;
    }
    if (begin == UINT32_MAX) begin = 0;
  }
  m_speechFrames = speech;
  IAudioType* features = dp->BorrowAudioType();
  if (features == nullptr) return err_GenerateErrorInternal();
  UserWordResult* result = nullptr;
  VX_TRY(UserWordResult::Create(*dp->BorrowAllocator(), *dp->BorrowAllocator(), dp->BorrowFrames(), features, begin,
                                end, dp->BorrowContext(), &result));
  result->SetReRecognizer(m_pReRecognizer);
  // The transcription: cells after the root in path order.
  uint32_t nbrCells = 0, total = 0;
  for (UswCell* c = last; c != nullptr && c != root; c = c->parent) ++nbrCells;
  OOCAllocator& mem = *dp->BorrowAllocator();
  UswCell** path = nullptr;
  Error e = mem.MallocArray(nbrCells + size_t{1}, &path);
  uint16_t* entries = nullptr;
  if (!e) e = mem.MallocArray(nbrCells * size_t{kUswMaxRepeats} + 1, &entries);
  if (!e) {
    uint32_t i = nbrCells;
    for (UswCell* c = last; c != nullptr && c != root; c = c->parent) path[--i] = c;
    for (i = 0; i < nbrCells; ++i) {
      UswCell* c = path[i];
      if (c->state == kUswNoState) continue;
      if (c->state == silence) {
        entries[total++] = static_cast<uint16_t>(dp->PauseUnit() | kEntryFlag);
        continue;
      }
      const uint32_t from = c->parent != nullptr ? c->parent->frame : 0;
      // Half the frames, rounded up: 5 frames give 3 entries, 11 or more give the limit of 6.
      uint32_t r = (c->frame + 1 - from) >> 1;
      if (r > kUswMaxRepeats) r = kUswMaxRepeats;
      for (uint32_t k = 0; k < r; ++k) entries[total++] = static_cast<uint16_t>(c->state | kEntryFlag);
    }
    // The first and the last entry are left out.
    const bool hasData = total >= 3;
    // Five entries leave three, or 6 bytes. With fewer than three nothing remains between the two
    // ends, and the status becomes no speech.
    e = result->SetTranscription(kUswTranscriptionType, hasData ? entries + 1 : nullptr,
                                 hasData ? (total - 2) * uint32_t{sizeof(uint16_t)} : 0);
    if (!e) {
      const uint16_t shift = features->GetFrameShiftMs();
      if (shift == 0) {
        e = err_GenerateErrorInternal();
      } else {
        // A minimum of 300 ms at a 10 ms shift needs 30 speech frames; 29 are too short.
        result->SetAcceptanceStatus(!hasData ? kUswNoSpeech
                                             : (dp->MinSpeechMs() / shift > speech ? kUswTooShort : kUswAccepted));
      }
    }
  }
  mem.Free(entries);
  mem.Free(path);
  if (e) {
    result->DecRefCount();
    return e;
  }
  m_pResult = result;
  return kOk;
}

}  // namespace orvex
