// Push parser: reads a JSON document (a text, an archive, or the walk of a
// cursor) and calls the application's callbacks for each event in order.
#ifndef ORVEX_PLATFORM_JSON_JSON_PUSH_PARSER_H
#define ORVEX_PLATFORM_JSON_JSON_PUSH_PARSER_H

#include <cstddef>
#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/json/json_cursor.h"
#include "platform/json/json_events.h"

namespace orvex {

// Callbacks of a push parser; any may be null. A non-zero return stops the
// parse with a callback error naming the callback. Texts are UTF-8,
// NUL-terminated, valid until the callback returns; length counts bytes.
struct JSONPushCallbacks {
  int (*pfStartObject)(void* userData);
  int (*pfEndObject)(void* userData);
  int (*pfStartArray)(void* userData);
  int (*pfEndArray)(void* userData);
  int (*pfKey)(void* userData, const char* text, uint32_t length);
  int (*pfString)(void* userData, const char* text, uint32_t length);
  // The number as it stands in the document (JSON number syntax).
  int (*pfNumber)(void* userData, const char* text, uint32_t length);
  // kJSONLiteralNull, kJSONLiteralFalse or kJSONLiteralTrue.
  int (*pfLiteral)(void* userData, uint32_t literal);
};

class JSONPushParser {
 public:
  JSONPushParser(OOCAllocator& alloc, const JSONPushCallbacks* callbacks, void* userData)
      : m_alloc(&alloc), m_callbacks(callbacks), m_userData(userData) {}

  // Walks the cursor from where it stands to the end of its document.
  // Options must be 0.
  Error Parse(BaseJSONCursor& cursor, uint32_t options);
  // Parses one JSON value (RFC 8259) filling the whole text, surrounding
  // white space allowed. Malformed text (truncated, bad escapes or UTF-8,
  // trailing characters, nesting beyond kJSONMaxDepth) is a data error
  // naming the byte offset; events before the fault have been delivered.
  Error ParseText(const char* text, size_t length);
  // Reads a document written by JSONArchiver.
  Error ParseArchive(const uint8_t* data, size_t size);

 private:
  OOCAllocator* m_alloc;
  const JSONPushCallbacks* m_callbacks;
  void* m_userData;
};

}  // namespace orvex

#endif
