// Result interfaces and the N-best records that the recognizer side reads.
#ifndef ORVEX_RESULT_IRESULT_H
#define ORVEX_RESULT_IRESULT_H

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

// What a context lends to the results it produces.
class IResultSource {
 public:
  virtual IAcMod* BorrowIAcMod() = 0;

 protected:
  ~IResultSource() = default;
};

class IResult {
 public:
  virtual IResultSource* BorrowIResultSource() = 0;
  virtual OrvexObject* CastToIOrvexObject() = 0;
  virtual uint32_t DecRefCount() = 0;
  virtual uint32_t IncRefCount() = 0;
  virtual Error GetUtteranceBeginEndTime(uint32_t* beginMs, uint32_t* endMs) = 0;

 protected:
  ~IResult() = default;
};

// One word of an N-best hypothesis.
struct NBestWord {
  uint32_t id;
  const char* orthography;
  uint32_t confidence;
  int32_t score;
  uint32_t beginMs;
  uint32_t endMs;
  uint32_t beginFrame;
  uint32_t endFrame;
  uint32_t state;  // 0 for a terminal word
  const uint32_t* stateIds;
  const uint16_t* speechUnitIds;
  int32_t lmScore;
  uint32_t userIdHigh;
  uint32_t userIdLow;
};

// One N-best hypothesis.
struct NBestHypothesis {
  uint32_t confidence;
  int32_t score;
  int32_t lmScore;
  uint32_t beginMs;
  uint32_t endMs;
  uint32_t endFrame;
  uint32_t nbrWords;
  NBestWord* words;
  uint32_t beginFrame;
  const char* startRule;
  const char* grammarName;
};

// A transform that N-best results apply to each of their hypotheses.
class INBestTransform {
 public:
  // The object behind the interface, deleted by whoever made the transform.
  virtual Object* CastToObject() = 0;
  // Changes the hypothesis in place (word arrays it replaces and texts it
  // adds live on alloc) and hands out the same record.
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

class INBestResult {
 public:
  virtual Error GetNbrHypotheses(uint32_t* count) = 0;
  virtual Error FetchHypothesis(uint32_t index, NBestHypothesis** hyp) = 0;
  virtual Error ReturnHypothesis(NBestHypothesis* hyp) = 0;
  virtual Error ApplyTransform(INBestTransform* transform) = 0;
  virtual Error ApplyExtraEventScore(int32_t score) = 0;
  virtual Error ApplyTimeout(uint32_t timedOut) = 0;
  virtual IResult* CastToIResult() = 0;

 protected:
  ~INBestResult() = default;
};

class IUswResult {
 public:
  virtual Error ApplyTimeTransformation(uint32_t firstFrameIndex) = 0;
  virtual Error SetAudioBuffer(const uint8_t* audio, uint32_t byteCount, uint32_t sampleRateHz) = 0;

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
  virtual Error FetchHypothesis(uint32_t index, const TagEntry** tags, uint32_t* count) = 0;
  virtual Error ReturnHypothesis(const TagEntry* tags) = 0;
  virtual const int32_t* BorrowSingleWordGarbage() = 0;
  virtual IResult* CastToIResult() = 0;

 protected:
  ~ITagResult() = default;
};

}  // namespace orvex

#endif
