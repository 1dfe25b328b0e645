// What the results' JSON faces share: the text lent from FetchString to
// ReturnString (one at a time), the error callback kept for later cursors,
// and the push parse over a fresh cursor.
#ifndef ORVEX_RESULT_JSON_JSON_TEXT_H
#define ORVEX_RESULT_JSON_JSON_TEXT_H

#include <cstdint>

#include "platform/json/json_cursor.h"
#include "platform/json/json_push_parser.h"
#include "result/json/ijson_parser.h"

namespace orvex {

class JSONStringBuilder;

class ResultJSONText {
 public:
  ResultJSONText() = default;
  ResultJSONText(const ResultJSONText&) = delete;
  ResultJSONText& operator=(const ResultJSONText&) = delete;
  ~ResultJSONText() { Drop(); }

  // Builds the text of cursor's document and lends it (the cursor's
  // reference passes to the text, null on failure). A text already out is a
  // state error (state 1), and then no cursor is asked for.
  template <class MakeCursor>
  Error Fetch(OOCAllocator& own, uint32_t options, MakeCursor make, const char** text) {
    if (text == nullptr) return err_GenerateErrorArg("text");
    *text = nullptr;
    if (m_text != nullptr) return err_GenerateErrorState(1);
    BaseJSONCursor* cursor = nullptr;
    VX_TRY(make(&cursor));
    return Build(own, options, cursor, text);
  }
  // Without a text out a state error (state 0).
  Error Return();
  // Drops a text that is out (it is no longer valid).
  void Drop();

  JSONCursorErrorCallback callback = nullptr;
  void* userData = nullptr;

 private:
  Error Build(OOCAllocator& own, uint32_t options, BaseJSONCursor* cursor, const char** text);
  JSONStringBuilder* m_text = nullptr;
};

// The part of IJSONParser that every result answers alike; a result adds
// FetchStringEx (over m_text.Fetch with its own cursor).
class ResultJSONParser : public IJSONParser {
 public:
  Error FetchString(const char** text) override { return FetchStringEx(0, text); }
  Error FetchRawString(const char** text) override { return FetchString(text); }
  Error ReturnString(const char* /*text*/) override { return m_text.Return(); }
  void SetErrorCallback(JSONCursorErrorCallback callback, void* userData) override {
    m_text.callback = callback;
    m_text.userData = userData;
  }
  void GetErrorCallback(JSONCursorErrorCallback* callback, void** userData) override {
    if (callback != nullptr) *callback = m_text.callback;
    if (userData != nullptr) *userData = m_text.userData;
  }

 protected:
  ~ResultJSONParser() = default;
  ResultJSONText m_text;  // the text while it is out, the cursors' error callback
};

// A cursor of a result document whose four object accessors ask the object
// under the cursor (CurrentObject).
class ResultJSONCursor : public BaseJSONCursor {
 public:
  using BaseJSONCursor::BaseJSONCursor;
  Error ObjectGetNumberValue(const char* key, uint32_t* value) override;
  Error ObjectBorrowStringValue(const char* key, const char** text, uint32_t* found) override;
  Error ObjectBorrowStringKeys(const char* const** keys, uint32_t* count) override;
  Error ObjectBorrowNumberKeys(const char* const** keys, uint32_t* count) override;

 protected:
  // The object under the cursor; a parse error naming op elsewhere.
  virtual Error CurrentObject(const char* op, JSONObject** out) = 0;
};

// Pushes the document of cursor (whose reference it takes over) through the
// callbacks.
Error ResultJSON_Parse(OOCAllocator& own, BaseJSONCursor* cursor, uint32_t options,
                       const JSONPushCallbacks* callbacks, void* userData);

}  // namespace orvex

#endif
