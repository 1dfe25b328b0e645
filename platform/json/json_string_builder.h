// Writes the document of a cursor as JSON text: members in the order the
// cursor gives them, strings escaped (quotes, backslashes and control
// characters) and checked to be UTF-8.
#ifndef ORVEX_PLATFORM_JSON_JSON_STRING_BUILDER_H
#define ORVEX_PLATFORM_JSON_JSON_STRING_BUILDER_H

#include <cstdint>

#include "platform/containers/string_builder.h"
#include "platform/json/json_cursor.h"
#include "platform/json/json_events.h"
#include "platform/object.h"

namespace orvex {

class JSONStringBuilder : public RefCounted, private JSONEventSink {
 public:
  // Keeps a reference on the cursor.
  JSONStringBuilder(OOCAllocator* mem, OOCAllocator* own, BaseJSONCursor* cursor);
  ~JSONStringBuilder() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& own, BaseJSONCursor* cursor,
                      JSONStringBuilder** out);

  // Builds the text of the whole document (a cursor that has moved is reset
  // first). Options must be 0. On failure no text is held.
  Error BuildEx(uint32_t options);
  Error Build() { return BuildEx(0); }
  // Lends the text built last (valid until the next build or destruction).
  Error BorrowString(const char** text, uint32_t* length) const;

  // Appends text as a quoted JSON string to buffer.
  static Error AppendQuoted(StringBuilder& buffer, const char* text, uint32_t length);

 private:
  Error StartObject() override;
  Error EndObject() override;
  Error StartArray() override;
  Error EndArray() override;
  Error Key(const char* text, uint32_t length) override;
  Error String(const char* text, uint32_t length) override;
  Error Number(const char* text, uint32_t length) override;
  Error Literal(uint32_t literal) override;
  // Separator before a value: a comma unless it opens its container or
  // follows its key.
  Error BeforeValue();

  BaseJSONCursor* m_cursor;
  StringBuilder m_text;
  bool m_built = false;
  bool m_first = true;
  bool m_afterKey = false;
};

}  // namespace orvex

#endif
