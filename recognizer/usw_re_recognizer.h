// The re-recognition behind a user word's confusion: the user-word result
// (a floor below) asks it for a context made of the word alone and for the
// N-best result of its own feature frames against any context. Each run
// takes a private decoder factory, recognizer and buffer source, so that
// the application's recognizers and contexts on the same model are not
// touched, and leaves the acoustic model's environment adaptation as it
// found it.
//
// The decoder factory keeps one of these and hands it to every user-word
// result builder it makes; it holds nothing but its allocator.
#ifndef ORVEX_RECOGNIZER_USW_RE_RECOGNIZER_H
#define ORVEX_RECOGNIZER_USW_RE_RECOGNIZER_H

#include <cstdint>

#include "result/user_word_result.h"

namespace orvex {

// The grammar and slot of the context that holds the user word alone.
constexpr char kUswConfusionGrammar[] = "usw_confusion";
constexpr char kUswConfusionSlot[] = "<slot>";
// The word's further word (user id) in that context.
constexpr uint32_t kUswConfusionUserId = 1;

// Settings a re-recognition gives the context (they stay on it): the
// accuracy raised above its computed value, N best of both passes, the
// initial beam, and no trailing-silence waits.
constexpr uint32_t kUswAccuracyRaise = 100;
constexpr uint32_t kUswNBest = 20;
constexpr uint32_t kUswInitialBeam = 4000;
// The recognizer's speaker-adaptation mode: adapted scoring, no adaptation
// pass afterwards.
constexpr uint32_t kUswSpeakerAdaptationMode = 1;

class UswReRecognizer : public IUswReRecognizer {
 public:
  explicit UswReRecognizer(OOCAllocator* own) : m_pAlloc(own) {}

  // An empty lexical-tree context whose one slot holds the word: no
  // orthography, user id 1, the given transcription as its only one.
  Error CreateSlotContext(IAcMod* acmod, const VX_TRANSCRIPTION* transcription, IContext** out) override;
  Error Recognize(IContext* context, const UswFrames& frames, INBestResult** out) override;

 private:
  OOCAllocator* m_pAlloc;
};

}  // namespace orvex

#endif
