// The result builder of the user-word decoder: it splits the refined best
// path into speech stretches between pauses, drops stretches too short to be
// speech, and makes a user-word result with the speech's frames, a
// transcription of HMM state ids whose repetitions encode durations, and an
// acceptance status.
#ifndef ORVEX_DECODER_USER_WORD_DP_RESULT_BUILDER_H
#define ORVEX_DECODER_USER_WORD_DP_RESULT_BUILDER_H

#include <cstdint>

#include "decoder/idynprog.h"
#include "platform/object.h"

namespace orvex {

class IUswReRecognizer;
class UserWordResult;

// A pause or a speech stretch lasts at least this many frames.
constexpr uint32_t kUswMinStretchFrames = 10;
// A state gives at most this many transcription entries.
constexpr uint32_t kUswMaxRepeats = 6;
// Acceptance status.
constexpr uint32_t kUswAccepted = 0;
constexpr uint32_t kUswTooShort = 1;
constexpr uint32_t kUswNoSpeech = 2;

class UserWordDpResultBuilder : public Object, public IDynProgBuilder {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, UserWordDpResultBuilder** out);
  explicit UserWordDpResultBuilder(OOCAllocator* own) : m_pAlloc(own) {}
  ~UserWordDpResultBuilder() override;

  // decoder must be a user-word decoder; the count is not used.
  Error Build(IDynProg* decoder, uint32_t count) override;
  IResult* BorrowResult() override;
  IContext* BorrowContext() override { return nullptr; }
  Object* CastToObject() override { return this; }

  UserWordResult* BorrowUserWordResult() const { return m_pResult; }
  // The re-recognition that the results built from now on run for their
  // confusion (held without a reference: its owner outlives the results).
  void SetReRecognizer(IUswReRecognizer* reRecognizer) { m_pReRecognizer = reRecognizer; }
  // What the last build found.
  uint32_t SpeechFrames() const { return m_speechFrames; }

 private:
  void ReleaseResult();

  OOCAllocator* m_pAlloc;
  UserWordResult* m_pResult = nullptr;
  IUswReRecognizer* m_pReRecognizer = nullptr;
  uint32_t m_speechFrames = 0;
};

}  // namespace orvex

#endif
