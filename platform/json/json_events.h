// The event form of a JSON document, shared by the text writer, the push
// parser and the archiver: starts and ends of objects and arrays, member
// keys and values. Texts handed to a sink are UTF-8, NUL-terminated, with
// their length in bytes (a text may hold U+0000).
#ifndef ORVEX_PLATFORM_JSON_JSON_EVENTS_H
#define ORVEX_PLATFORM_JSON_JSON_EVENTS_H

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

namespace orvex {

class BaseJSONCursor;

constexpr uint32_t kJSONLiteralNull = 0;
constexpr uint32_t kJSONLiteralFalse = 1;
constexpr uint32_t kJSONLiteralTrue = 2;

// Nesting of objects and arrays deeper than this is refused.
constexpr uint32_t kJSONMaxDepth = 64;

class JSONEventSink {
 public:
  virtual Error StartObject() = 0;
  virtual Error EndObject() = 0;
  virtual Error StartArray() = 0;
  virtual Error EndArray() = 0;
  virtual Error Key(const char* text, uint32_t length) = 0;
  virtual Error String(const char* text, uint32_t length) = 0;
  // A number in JSON's number syntax.
  virtual Error Number(const char* text, uint32_t length) = 0;
  virtual Error Literal(uint32_t literal) = 0;

 protected:
  ~JSONEventSink() = default;
};

// Walks the cursor from where it stands to the end of its document and
// hands every position to the sink: an object's string keys, then its
// number keys, then (as the cursor reaches them) its arrays.
Error JSON_PushCursorEvents(BaseJSONCursor& cursor, JSONEventSink& sink);

// Length of the JSON number at the start of p (at most n bytes), 0 when
// there is none.
size_t JSON_ScanNumber(const char* p, size_t n);

}  // namespace orvex

#endif
