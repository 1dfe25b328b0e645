// The user-word result: what the user-word decoder found for a word the
// application enrols from one spoken example. It keeps the word's
// transcription (speech units) and acceptance status (the builder's), the
// utterance's feature frames, the word's begin and end frame and, once the
// application's recorder hands it in, the PCM audio of exactly the word.
//
// Before accepting the word the application can ask how confusable it is
// with the entries of another context: the result re-recognises its own
// frames against that context and against a context made of the word
// alone, and hands out the other context's N-best result with each score
// replaced by a confusion value from 100 (as good as the word itself) down
// to 0. The re-recognition runs a private recognizer, which lives on a floor
// above results: the decoder factory there hands its IUswReRecognizer to
// the user-word result builder, which sets it on every result it makes.
#ifndef ORVEX_RESULT_USER_WORD_RESULT_H
#define ORVEX_RESULT_USER_WORD_RESULT_H

#include <cstdint>

#include "component/audio_type.h"
#include "interfaces/icontext.h"
#include "interfaces/iresult.h"
#include "platform/object.h"

namespace orvex {

class ElementArray;

// The frames a user-word result re-recognises.
struct UswFrames {
  const uint8_t* data;
  uint32_t count;
  uint32_t frameSize;      // bytes per frame
  IAudioType* type;  // the features' audio type
};

// The re-recognition of a user word's frames.
class IUswReRecognizer {
 public:
  // A context whose one slot holds the word: one terminal without an
  // orthography whose only transcription is the given one (one reference
  // for the caller). A transcription that cannot be added is an error.
  virtual Error CreateSlotContext(IAcMod* acmod, const VX_TRANSCRIPTION* transcription, IContext** out) = 0;
  // Runs the frames through a private recognizer on context and hands out
  // the last N-best result it produced (one reference for the caller), or
  // null when none came. The context's N-best, beam and trailing-silence
  // parameters are set for the re-recognition and stay so.
  virtual Error Recognize(IContext* context, const UswFrames& frames, INBestResult** out) = 0;

 protected:
  ~IUswReRecognizer() = default;
};

// The confusion value of a score difference d (other hypothesis minus the
// word's own): 100 for d <= 0, falling to 0 from d = 32767 on.
uint32_t ConfusionFromScoreDifference(int32_t d);

// The transcription type of the copies FetchTranscription hands out.
constexpr uint32_t kUswTranscriptionType = 2;

class UserWordResult : public OrvexObject, public IUswResult, public IResult {
 public:
  UserWordResult(OOCAllocator* mem, OOCAllocator* own, uint32_t beginFrame, uint32_t endFrame, IContext* source);
  ~UserWordResult() override;

  // Copies the frames (items of the audio type's frame size) and the audio
  // type's state, and the transcription record of the source's acoustic
  // model. source is held without a reference.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, const ElementArray* frames, const IAudioType* features,
                      uint32_t beginFrame, uint32_t endFrame, IContext* source, UserWordResult** out);

  // ---- building (the user-word result builder) ----
  // Keeps a copy of the transcription data.
  Error SetTranscription(uint32_t type, const void* data, uint32_t size);
  void SetAcceptanceStatus(uint32_t status) { m_status = status; }
  // The re-recognition that the confusion runs; held without a reference.
  void SetReRecognizer(IUswReRecognizer* reRecognizer) { m_pReRecognizer = reRecognizer; }
  uint32_t BeginFrame() const { return m_beginFrame; }
  uint32_t EndFrame() const { return m_endFrame; }
  uint32_t NbrFrames() const { return m_nbrFrames; }

  Error QueryInterface(uint32_t iid, void** out) override;

  // ---- IUswResult ----
  Error GetAcceptanceStatus(uint32_t* status) override;
  Error FetchTranscription(VX_TRANSCRIPTION** out) override;
  Error ReturnTranscription(VX_TRANSCRIPTION* transcription) override;
  Error CreateNBestResultFromConfusion(IContext* context, INBestResult** out) override;
  Error HasAudioBuffer(uint32_t* has) override;
  Error FetchAudioBuffer(uint32_t* sampleRateHz, const uint8_t** audio, uint32_t* byteCount) override;
  Error ReturnAudioBuffer(const uint8_t* audio) override;
  // The word covers bytes begin x b to end x b of the utterance's audio (b
  // the bytes of a frame at that rate): all of them must be in the given
  // audio, else it is an internal error and nothing is kept.
  Error SetAudioBuffer(const uint8_t* audio, uint32_t byteCount, uint32_t sampleRateHz) override;
  Error ApplyTimeTransformation(uint32_t firstFrameIndex) override;
  IResult* CastToIResult() override { return this; }

  // ---- IResult ----
  IResultSource* BorrowIResultSource() override;
  OrvexObject* CastToIOrvexObject() override { return this; }
  uint32_t DecRefCount() override { return RefCounted::DecRefCount(); }
  uint32_t IncRefCount() override { return RefCounted::IncRefCount(); }
  // begin and end frame times the frame shift.
  Error GetUtteranceBeginEndTime(uint32_t* beginMs, uint32_t* endMs) override;

 private:
  Error Init(const ElementArray* frames, const IAudioType* features);
  // The first three texts of the acoustic model's transcription record agree
  // with the result's copy.
  bool SameSpec(IAcMod* acmod) const;

  OOCAllocator* m_pOwn;
  VX_TRANSCRIPTION* m_pTranscription = nullptr;
  const char* m_spec[4] = {nullptr, nullptr, nullptr, nullptr};
  uint32_t m_status = 0;
  uint8_t* m_frames = nullptr;
  uint32_t m_nbrFrames = 0;
  IContext* m_pSource;
  uint32_t m_frameSize = 0;
  AudioType m_features;
  uint32_t m_sampleRate = 0;
  uint8_t* m_audio = nullptr;
  uint32_t m_audioBytes = 0;
  uint32_t m_beginFrame;
  uint32_t m_endFrame;
  uint16_t m_frameShiftMs = 0;
  IUswReRecognizer* m_pReRecognizer = nullptr;
};

}  // namespace orvex

#endif
