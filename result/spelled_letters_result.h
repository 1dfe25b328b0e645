// The spelled-letters result: what was recognised when the user spelled a
// word letter by letter, as a sequence of time segments, each with its
// alternative letters and their scores, plus one confidence and score.
//
// A builder makes it with a fixed number of segments, merges letters into
// them segment by segment (AddLettersToSegment keeps one record per letter
// text, in letter order) and completes it: the letters of each segment are
// sorted by normalised score, segments without letters go, and neighbouring
// segments that overlap in time are settled. Segment times are kept in the
// unit the builder hands in.
#ifndef ORVEX_RESULT_SPELLED_LETTERS_RESULT_H
#define ORVEX_RESULT_SPELLED_LETTERS_RESULT_H

#include <cstdint>

#include "interfaces/iresult.h"
#include "platform/object.h"
#include "result/json/ijson_parser.h"
#include "result/json/json_text.h"

namespace orvex {

class IContext;

// A segment's begin before any letter was added.
constexpr uint32_t kSegmentNoBegin = 0xFFFFFFFFu;

class SpelledLettersResult : public OrvexObject,
                             public ISpelledLettersResult,
                             public IResult,
                             public ResultJSONParser,
                             public IJSONPullParser,
                             public IJSONPushParser {
 public:
  SpelledLettersResult(OOCAllocator* mem, OOCAllocator* own, uint32_t nbrSegments, uint32_t conf, uint32_t score,
                       IContext* source);
  ~SpelledLettersResult() override;

  // source is held without a reference.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, uint32_t nbrSegments, uint32_t conf, uint32_t score,
                      IContext* source, SpelledLettersResult** out);

  // Merges the letters into segment index (an index at or beyond the number
  // of segments is an argument error "segmentIndex") and widens its times
  // to begin..end. The caller's records are sorted in place by letter order
  // and stay the caller's; the result copies the texts it keeps. A letter
  // the segment holds already keeps its record and takes the given scores
  // when the given normalised score is smaller. On a failed allocation the
  // segment is left as it was.
  Error AddLettersToSegment(uint32_t index, SpelledLettersLetter* letters, uint32_t count, uint32_t begin,
                            uint32_t end);
  // Sorts, drops empty segments and settles overlaps.
  void Complete();
  bool IsCompleted() const { return m_completed; }

  // Letter order: bytes compared as unsigned values; where one text ends
  // and the other goes on, the longer comes first. Negative when a comes
  // before b, 0 when equal.
  static int CompareLetters(const char* a, const char* b);

  Error QueryInterface(uint32_t iid, void** out) override;

  // ---- ISpelledLettersResult ----
  Error FetchSegments(SpelledLettersSegment** segments, uint32_t* count) override;
  Error ReturnSegments(const SpelledLettersSegment* segments) override;
  Error GetConfidence(uint32_t* conf) override;
  Error GetScore(uint32_t* score) override;
  uint32_t IncRefCount() override { return RefCounted::IncRefCount(); }
  uint32_t DecRefCount() override { return RefCounted::DecRefCount(); }

  // ---- IResult ----
  IResultSource* BorrowIResultSource() override;
  OrvexObject* CastToIOrvexObject() override { return this; }
  // The times of the first segment; 0 and 0 without one.
  Error GetUtteranceBeginEndTime(uint32_t* beginMs, uint32_t* endMs) override;

  // ---- JSON (the document of the spelled-letters JSON view) ----
  Error FetchStringEx(uint32_t options, const char** text) override;
  Error CreateCursor(BaseJSONCursor** out) override;
  Error Parse(uint32_t options, const JSONPushCallbacks* callbacks, void* userData) override;

 private:
  Error Init();
  // Merges the sorted given letters with the segment's into merged.
  Error Merge(const SpelledLettersSegment& seg, const SpelledLettersLetter* given, uint32_t count,
              SpelledLettersLetter* merged, uint32_t* mergedCount);

  OOCAllocator* m_pOwn;
  SpelledLettersSegment* m_segments = nullptr;
  uint32_t m_nbrSegments;
  bool m_completed;
  uint32_t m_conf;
  uint32_t m_score;
  IContext* m_pSource;
};

}  // namespace orvex

#endif
