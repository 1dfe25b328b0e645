#include "platform/json/json_events.h"

#include <cstring>

#include "platform/json/json_cursor.h"
#include "platform/text/spr.h"

namespace orvex {

namespace {

uint32_t Length(const char* text) { return static_cast<uint32_t>(std::strlen(text)); }

// Writes the decimal digits of value into buf; returns their number.
uint32_t Digits(uint32_t value, char (&buf)[12]) {
  return static_cast<uint32_t>(spr_ulcat_noerr(buf, buf + sizeof buf, "d", value));
}

Error KeyOf(const BaseJSONCursor& cursor, JSONEventSink& sink) {
  const JSONQName& q = cursor.BorrowQName();
  if (!q.IsLastSegmentAName()) return kOk;  // root or array element
  const char* name = q.BorrowSegment(q.GetNbrSegments() - 1).name;
  return sink.Key(name, Length(name));
}

Error ObjectMembers(BaseJSONCursor& cursor, JSONEventSink& sink) {
  const char* const* keys = nullptr;
  uint32_t count = 0;
  VX_TRY(cursor.ObjectBorrowStringKeys(&keys, &count));
  for (uint32_t i = 0; i < count; ++i) {
    const char* text = nullptr;
    uint32_t found = 0;
    VX_TRY(cursor.ObjectBorrowStringValue(keys[i], &text, &found));
    if (found == 0 || text == nullptr) continue;
    VX_TRY(sink.Key(keys[i], Length(keys[i])));
    VX_TRY(sink.String(text, Length(text)));
  }
  VX_TRY(cursor.ObjectBorrowNumberKeys(&keys, &count));
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t value = 0;
    VX_TRY(cursor.ObjectGetNumberValue(keys[i], &value));
    char digits[12];
    uint32_t n = Digits(value, digits);
    VX_TRY(sink.Key(keys[i], Length(keys[i])));
    VX_TRY(sink.Number(digits, n));
  }
  return kOk;
}

Error ArrayValues(BaseJSONCursor& cursor, JSONEventSink& sink) {
  uint32_t type = 0;
  VX_TRY(cursor.ArrayGetItemsType(&type));
  if (type == kJSONItemsTypeUShort) {
    const uint16_t* values = nullptr;
    uint32_t count = 0;
    VX_TRY(cursor.ArrayBorrowNumberValues(&values, &count));
    for (uint32_t i = 0; i < count; ++i) {
      char digits[12];
      uint32_t n = Digits(values[i], digits);
      VX_TRY(sink.Number(digits, n));
    }
  } else if (type == kJSONItemsTypeString) {
    const char* const* values = nullptr;
    uint32_t count = 0;
    VX_TRY(cursor.ArrayBorrowStringValues(&values, &count));
    for (uint32_t i = 0; i < count; ++i) VX_TRY(sink.String(values[i], Length(values[i])));
  }
  return kOk;
}

}  // namespace

Error JSON_PushCursorEvents(BaseJSONCursor& cursor, JSONEventSink& sink) {
  while (cursor.HasNext()) {
    VX_TRY(cursor.Next());
    switch (cursor.GetType()) {
      case kJSONCursorObjectStart:
        VX_TRY(KeyOf(cursor, sink));
        VX_TRY(sink.StartObject());
        VX_TRY(ObjectMembers(cursor, sink));
        break;
      case kJSONCursorObjectEnd:
        VX_TRY(sink.EndObject());
        break;
      case kJSONCursorArrayStart:
        VX_TRY(KeyOf(cursor, sink));
        VX_TRY(sink.StartArray());
        VX_TRY(ArrayValues(cursor, sink));
        break;
      case kJSONCursorArrayEnd:
        VX_TRY(sink.EndArray());
        break;
      default:
        return err_GenerateErrorInternal();
    }
  }
  return kOk;
}

size_t JSON_ScanNumber(const char* p, size_t n) {
  size_t i = 0;
  auto digit = [&](size_t k) { return k < n && p[k] >= '0' && p[k] <= '9'; };
  if (i < n && p[i] == '-') ++i;
  if (!digit(i)) return 0;
  if (p[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && p[i] == '.') {
    if (!digit(i + 1)) return 0;
    i += 1;
    while (digit(i)) ++i;
  }
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    size_t k = i + 1;
    if (k < n && (p[k] == '+' || p[k] == '-')) ++k;
    if (!digit(k)) return 0;
    while (digit(k)) ++k;
    i = k;
  }
  return i;
}

}  // namespace orvex
