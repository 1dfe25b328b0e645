/*
 * Lends a document's text, answers a result cursor's object accessors and runs the push parse.
 * Build keeps its string builder in m_text for as long as the text is lent, and Return or Drop
 * lets it go. Build and ResultJSON_Parse both use up the cursor's reference, whether they succeed
 * or fail.
 */
#include "result/json/json_text.h"

#include "platform/json/json_string_builder.h"

namespace orvex {

Error ResultJSONText::Build(OOCAllocator& own, uint32_t options, BaseJSONCursor* cursor, const char** text) {
  JSONStringBuilder* builder = nullptr;
  Error e = JSONStringBuilder::Create(own, own, cursor, &builder);
  // Released before the error test, so that a failed Create gives up the cursor's reference too.
  cursor->DecRefCount();
  VX_TRY(e);
  e = builder->BuildEx(options);
  uint32_t length = 0;
  if (!e) e = builder->BorrowString(text, &length);
  if (e) {
    builder->DecRefCount();
    *text = nullptr;
    return e;
  }
  // Set only once the text exists, so a failed build leaves nothing lent and the next Fetch does
  // not meet state error 1.
  m_text = builder;
  return kOk;
}

Error ResultJSONText::Return() {
  if (m_text == nullptr) return err_GenerateErrorState(0);
  Drop();
  return kOk;
}

void ResultJSONText::Drop() {
  if (m_text != nullptr) m_text->DecRefCount();
  m_text = nullptr;
}

// The operation's name is passed on for CurrentObject's parse error; in that case value is not
// written.
Error ResultJSONCursor::ObjectGetNumberValue(const char* key, uint32_t* value) {
  JSONObject* o = nullptr;
  VX_TRY(CurrentObject("vx_JSONCursorObjectGetNumberValue", &o));
  return o->GetNumberValue(key, value);
}

Error ResultJSONCursor::ObjectBorrowStringValue(const char* key, const char** text, uint32_t* found) {
  JSONObject* o = nullptr;
  VX_TRY(CurrentObject("vx_JSONCursorObjectBorrowStringValue", &o));
  return o->BorrowStringValue(key, text, found);
}

Error ResultJSONCursor::ObjectBorrowStringKeys(const char* const** keys, uint32_t* count) {
  JSONObject* o = nullptr;
  VX_TRY(CurrentObject("vx_JSONCursorObjectBorrowStringKeys", &o));
  return o->BorrowStringKeys(keys, count);
}

Error ResultJSONCursor::ObjectBorrowNumberKeys(const char* const** keys, uint32_t* count) {
  JSONObject* o = nullptr;
  VX_TRY(CurrentObject("vx_JSONCursorObjectBorrowNumberKeys", &o));
  return o->BorrowNumberKeys(keys, count);
}

Error ResultJSON_Parse(OOCAllocator& own, BaseJSONCursor* cursor, uint32_t options,
                       const JSONPushCallbacks* callbacks, void* userData) {
  JSONPushParser parser(own, callbacks, userData);
  Error e = parser.Parse(*cursor, options);
  cursor->DecRefCount();
  return e;
}

}  // namespace orvex
