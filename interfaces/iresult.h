// Result interfaces and the N-best records that the recognizer side reads.
#ifndef ORVEX_INTERFACES_IRESULT_H
#define ORVEX_INTERFACES_IRESULT_H

#include <cstdint>

#include "platform/error.h"

namespace orvex {

class IAcMod;
class OOCAllocator;
class Object;
class OrvexObject;

constexpr uint32_t VX_IID_IRESULT = 0x24DABB43u;
constexpr uint32_t VX_IID_INBESTRESULT = 0x13D9D4AEu;
constexpr uint32_t VX_IID_ISPELLEDLETTERSRESULT = 0x195E7BA7u;
constexpr uint32_t VX_IID_ITAGRESULT = 0x150AE3F9u;
constexpr uint32_t VX_IID_IUSWRESULT = 0x29A4B9B9u;

class Component;
class IContext;
struct VX_TRANSCRIPTION;

// What a context lends to the results it produces.
class IResultSource {
 public:
  // The context's object (the first word of its public handle).
  virtual OrvexObject* CastToIOrvexObject() = 0;
  virtual bool HasAcMod() = 0;
  virtual IAcMod* BorrowIAcMod() = 0;
  // The type of the component that owns the context: the speech-recognition
  // component's. A context lives on the component of the recognizer whose
  // results it produced, so a handle lent for it takes that component's
  // instance from the result's own handle.
  virtual uint32_t GetComponentId() = 0;

 protected:
  ~IResultSource() = default;
};

class IResult {
 public:
  // The source context's result-source interface, or null without a source.
  virtual IResultSource* BorrowIResultSource() = 0;
  virtual OrvexObject* CastToIOrvexObject() = 0;
  virtual uint32_t DecRefCount() = 0;
  virtual uint32_t IncRefCount() = 0;
  virtual Error GetUtteranceBeginEndTime(uint32_t* beginMs, uint32_t* endMs) = 0;

 protected:
  ~IResult() = default;
};

// A user id or tag id: high word first. Both words all ones: no id.
struct IdPair {
  uint32_t high;
  uint32_t low;
};
constexpr uint32_t kNoIdWord = 0xFFFFFFFFu;

// One word of an N-best hypothesis. The application reads this record
// itself, so its order and widths are the public VX_NBESTWORD's. The texts
// and arrays are owned by the result and freed on its allocator: a builder
// allocates them there.
struct NBestWord {
  uint32_t id;
  const char* orthography;  // a terminal's orthography or a tag marker's name; may be null
  uint32_t confidence;
  int32_t score;
  uint32_t beginMs;
  uint32_t endMs;
  uint32_t beginFrame;
  uint32_t endFrame;
  uint32_t state;  // 0 for a terminal word, non-zero for a tag marker
  const uint16_t* stateIds;
  uint32_t nbrStates;
  const uint16_t* speechUnitIds;
  uint32_t nbrUnits;
  int32_t lmScore;
  uint32_t userIdHigh;  // user id of a terminal, tag id of a marker
  uint32_t userIdLow;
};

// One N-best hypothesis, public as VX_NBESTHYPOTHESIS. words, grammarName
// and startRule are owned by the result like the words' arrays.
struct NBestHypothesis {
  uint32_t confidence;
  int32_t score;
  uint32_t beginMs;
  uint32_t endMs;
  uint32_t beginFrame;
  uint32_t endFrame;
  uint32_t nbrWords;
  NBestWord* words;
  const char* grammarName;
  const char* startRule;
  int32_t lmScore;
};

// A transform that N-best results apply to each of their hypotheses.
class INBestTransform {
 public:
  // The object behind the interface, deleted by whoever made the transform.
  virtual Object* CastToObject() = 0;
  // Changes the hypothesis in place (word arrays it replaces and texts it
  // adds live on alloc) and hands out the same record, or hands out a new
  // record that takes the old one's place (the transform disposes of the old).
  virtual Error Apply(OOCAllocator& alloc, NBestHypothesis* hyp, NBestHypothesis** out) = 0;

 protected:
  ~INBestTransform() = default;
};

// The transform that turns an N-best result's frame times into
// milliseconds, shifted by a leading silence in frames.
class INBestTimeTransform : public INBestTransform {
 public:
  virtual void SetLeadingSilence(uint32_t frames) = 0;
  virtual void IncrementLeadingSilence(uint32_t frames) = 0;

 protected:
  ~INBestTimeTransform() = default;
};

// The status codes of IsInGrammar and IsSpeech are the public ones
// (VX_INGRAMMAR_*, VX_ISSPEECH_* of orvex/vx_result.h).

// Context parameters that IsInGrammar compares the best confidence with.
constexpr uint32_t VX_CTXPARAM_CONF_ACCEPT = 0x5237A0A4u;
constexpr uint32_t VX_CTXPARAM_CONF_REJECT = 0x5237A110u;

// An N-best result. Indexes are checked by the public functions, except
// where an operation says otherwise. Everything a Borrow operation lends
// stays the result's and is valid until the result changes or goes.
class INBestResult {
 public:
  virtual Error GetNbrHypotheses(uint32_t* count) = 0;
  // The result's own record; an index at or beyond the count is an
  // argument error "n". ReturnHypothesis does nothing.
  virtual Error FetchHypothesis(uint32_t index, NBestHypothesis** hyp) = 0;
  virtual Error ReturnHypothesis(NBestHypothesis* hyp) = 0;
  // The orthographies of the hypothesis's terminals joined by blanks, in a
  // new text (null when there is none); argument error "n" for a bad index.
  virtual Error FetchWords(uint32_t index, char** text) = 0;
  virtual Error ReturnWords(char* text) = 0;
  virtual Error ApplyTransform(INBestTransform* transform) = 0;
  // Not speech (and result type 1) when the best score exceeds score.
  virtual Error ApplyExtraEventScore(int32_t score) = 0;
  virtual Error GetType(uint32_t* type) = 0;
  virtual IResult* CastToIResult() = 0;
  // The same join over the words first..last inclusive.
  virtual Error FetchOrthographyOfWordSequence(uint32_t index, uint32_t first, uint32_t last, char** text) = 0;
  virtual Error ReturnOrthographyOfWordSequence(char* text) = 0;
  virtual Error IsSpeech(uint32_t* code) = 0;
  virtual Error IsInGrammar(uint32_t* code) = 0;
  virtual Error BorrowConfLevels(const uint32_t** levels, uint32_t* count) = 0;
  virtual Error BorrowTerminalOrthographies(uint32_t index, const char* const** texts, uint32_t* count) = 0;
  virtual Error BorrowTerminalUserIDs(uint32_t index, const IdPair** ids, uint32_t* count) = 0;
  virtual Error ApplyTimeout(uint32_t timedOut) = 0;
  virtual Error GetNbrTerminals(uint32_t index, uint32_t* count) = 0;
  virtual Error BorrowScores(const uint32_t** scores, uint32_t* count) = 0;
  virtual Error BorrowLmScores(const uint32_t** scores, uint32_t* count) = 0;
  virtual Error BorrowStartRule(uint32_t index, const char** rule) = 0;
  virtual Error BorrowTags(uint32_t index, const char* const** names, const IdPair** ids, uint32_t* count) = 0;
  // The terminals inside a tag of that name and id (a null id selects tags
  // without an id); a tag left open runs to the end of the hypothesis.
  virtual Error BorrowTerminalOrthographiesInTag(uint32_t index, const char* tag, const IdPair* tagId,
                                                 const char* const** texts, uint32_t* count) = 0;
  virtual Error BorrowTerminalUserIDsInTag(uint32_t index, const char* tag, const IdPair* tagId, const IdPair** ids,
                                           uint32_t* count) = 0;

 protected:
  ~INBestResult() = default;
};

// The acceptance, transcription and audio of an enrolled user word.
class IUswResult {
 public:
  virtual Error GetAcceptanceStatus(uint32_t* status) = 0;
  // A new copy of the word's transcription (null when there is none),
  // given back with ReturnTranscription.
  virtual Error FetchTranscription(VX_TRANSCRIPTION** out) = 0;
  virtual Error ReturnTranscription(VX_TRANSCRIPTION* transcription) = 0;
  // Re-recognises the word's frames against context and hands out an N-best
  // result whose scores are confusion values from 0 to 100 (one reference
  // for the caller).
  virtual Error CreateNBestResultFromConfusion(IContext* context, INBestResult** out) = 0;
  virtual Error HasAudioBuffer(uint32_t* has) = 0;
  virtual Error FetchAudioBuffer(uint32_t* sampleRateHz, const uint8_t** audio, uint32_t* byteCount) = 0;
  virtual Error ReturnAudioBuffer(const uint8_t* audio) = 0;
  // Keeps the part of the utterance's audio that the word covers.
  virtual Error SetAudioBuffer(const uint8_t* audio, uint32_t byteCount, uint32_t sampleRateHz) = 0;
  // Moves the word's frames by firstFrameIndex; refused once audio is kept.
  virtual Error ApplyTimeTransformation(uint32_t firstFrameIndex) = 0;
  virtual IResult* CastToIResult() = 0;

 protected:
  ~IUswResult() = default;
};

// Element of a tag-result hypothesis (16 bytes).
struct TagEntry {
  uint32_t kind;  // 1 a word, 3 an HMM state
  uint32_t lastFrame;
  uint32_t accumulatedScore;
  uint32_t tiedStateId;
};
static_assert(sizeof(TagEntry) == 16, "tag entries are 16 bytes");

class ITagResult {
 public:
  virtual Error GetNbrHypotheses(uint32_t* count) = 0;
  // The result's own array; an index at or beyond the count is an argument
  // error "n".
  virtual Error FetchHypothesis(uint32_t index, const TagEntry** tags, uint32_t* count) = 0;
  virtual Error ReturnHypothesis(const TagEntry* tags) = 0;
  virtual const int32_t* BorrowSingleWordGarbage() = 0;
  virtual IResult* CastToIResult() = 0;

 protected:
  ~ITagResult() = default;
};

// A letter of a spelled-letters segment, public as VX_SPELLEDLETTERS_LETTER.
struct SpelledLettersLetter {
  int32_t userId;  // -1: none
  const char* letter;
  uint32_t normalizedScore;
  uint32_t score;
};

// A time segment with its alternative letters, public as
// VX_SPELLEDLETTERS_SEGMENT.
struct SpelledLettersSegment {
  uint32_t beginMs;  // 0xFFFFFFFF until letters are added
  uint32_t endMs;
  SpelledLettersLetter* letters;
  uint32_t nbrLetters;
};

class ISpelledLettersResult {
 public:
  // The result's own segments; ReturnSegments checks that it gets them back.
  virtual Error FetchSegments(SpelledLettersSegment** segments, uint32_t* count) = 0;
  virtual Error ReturnSegments(const SpelledLettersSegment* segments) = 0;
  virtual Error GetConfidence(uint32_t* conf) = 0;
  virtual Error GetScore(uint32_t* score) = 0;
  virtual uint32_t IncRefCount() = 0;
  virtual uint32_t DecRefCount() = 0;

 protected:
  ~ISpelledLettersResult() = default;
};

}  // namespace orvex

#endif
