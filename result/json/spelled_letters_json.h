// The JSON view of a spelled-letters result, one segment at a time:
// SpelledLetters2JSON drives a MemSpelledLettersJSONBuilder, which makes a
// JSONSegment per segment (its child is the array of its letters) and a
// JSONLetter per letter alternative; SpelledLettersCursor walks the
// document position by position. The document has no hidden keys.
#ifndef ORVEX_RESULT_JSON_SPELLED_LETTERS_JSON_H
#define ORVEX_RESULT_JSON_SPELLED_LETTERS_JSON_H

#include <cstdint>

#include "interfaces/iresult.h"
#include "platform/json/json_cursor.h"
#include "result/json/json_text.h"
#include "platform/json/json_item.h"

namespace orvex {

class JSONSegment : public JSONObject {
 public:
  JSONSegment(OOCAllocator* mem, OOCAllocator* own) : JSONObject(mem, own) {}
  static Error Create(OOCAllocator& mem, OOCAllocator& own, const SpelledLettersSegment& seg, JSONSegment** out);
};

class JSONLetter : public JSONObject {
 public:
  JSONLetter(OOCAllocator* mem, OOCAllocator* own) : JSONObject(mem, own) {}
  static Error Create(OOCAllocator& mem, OOCAllocator& own, const SpelledLettersLetter& letter, JSONLetter** out);
};

class MemSpelledLettersJSONBuilder : public RefCounted {
 public:
  MemSpelledLettersJSONBuilder(OOCAllocator* mem, OOCAllocator* own) : RefCounted(mem), m_own(own) {}
  ~MemSpelledLettersJSONBuilder() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& own, MemSpelledLettersJSONBuilder** out);

  Error OpenSpelledLetters();
  Error OpenSegments(uint32_t count);
  Error OpenSegment(const SpelledLettersSegment& seg);
  // Without a current item the data error "There is no a JSON item to add
  // element!".
  Error AddLetter(const SpelledLettersLetter& letter);
  Error CloseSegment() { return kOk; }
  Error CloseSegments();
  Error CloseSpelledLetters();

  JSONSegment* BorrowIJSONSegment() const { return m_segment; }
  JSONObject* BorrowIJSONObject() const { return m_root; }
  JSONItemArray* BorrowIJSONItemArray() const { return m_segments; }

 private:
  OOCAllocator* m_own;
  JSONSegment* m_segment = nullptr;
  JSONItem* m_current = nullptr;  // the letters array, or the letter added last
  JSONObject* m_root = nullptr;
  JSONItemArray* m_segments = nullptr;
};

class SpelledLetters2JSON : public RefCounted {
 public:
  // Keeps a reference on the builder and, with holdResult, on the result
  // (not for a converter the result itself keeps behind its text).
  SpelledLetters2JSON(OOCAllocator* mem, ISpelledLettersResult* result, MemSpelledLettersJSONBuilder* builder,
                      bool holdResult);
  ~SpelledLetters2JSON() override;

  static Error Create(OOCAllocator& mem, ISpelledLettersResult* result, MemSpelledLettersJSONBuilder* builder,
                      SpelledLetters2JSON** out, bool holdResult = true);

  Error Start();
  Error ConvertNextSegment();
  Error Stop();
  uint32_t GetNbrSegments() const { return m_count; }

 private:
  ISpelledLettersResult* m_result;
  MemSpelledLettersJSONBuilder* m_builder;
  bool m_holdResult;
  bool m_started = false;
  uint32_t m_next = 0;
  uint32_t m_count = 0;
  SpelledLettersSegment* m_segs = nullptr;
};

class SpelledLettersCursor : public ResultJSONCursor {
 public:
  SpelledLettersCursor(OOCAllocator* mem, OOCAllocator* own, SpelledLetters2JSON* converter,
                       MemSpelledLettersJSONBuilder* builder);
  ~SpelledLettersCursor() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& own, SpelledLetters2JSON* converter,
                      MemSpelledLettersJSONBuilder* builder, SpelledLettersCursor** out);
  // Builder, converter and cursor over a result, with the error callback.
  static Error CreateForResult(OOCAllocator& own, ISpelledLettersResult* result, JSONCursorErrorCallback callback,
                               void* userData, BaseJSONCursor** out, bool holdResult = true);

  Error Next() override;
  Error ArrayGetSize(uint32_t* size) override;
  Error ArrayGetItemsType(uint32_t* type) override;
  Error ArrayBorrowNumberValues(const uint16_t** values, uint32_t* count) override;
  Error ArrayBorrowStringValues(const char* const** values, uint32_t* count) override;
  Error ResetTo(const JSONQName* target) override;

 private:
  Error PrepareWalk();
  Error ConvertNext();
  void SetItem(JSONItem* item);
  bool AtLetter() const {
    uint32_t n = m_qname.GetNbrSegments();
    return n > 3 && m_qname.IsSegmentNamed(n - 2, "_letters");
  }
  bool AtLetters() const { return m_qname.IsLastSegmentNamed("_letters"); }
  bool AtSegment() const { return m_qname.GetNbrSegments() == 2 && m_qname.IsSegmentNamed(0, "_segments"); }
  bool AtSegments() const { return m_qname.IsLastSegmentNamed("_segments"); }
  Error CurrentObject(const char* op, JSONObject** out) override;

  uint32_t m_nbrSegments = 0;
  JSONItem* m_item = nullptr;
  JSONSegment* m_segment = nullptr;
  SpelledLetters2JSON* m_converter;
  MemSpelledLettersJSONBuilder* m_builder;
  uint32_t m_converted = 0;
};

}  // namespace orvex

#endif
