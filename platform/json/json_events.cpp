#include "platform/json/json_events.h"

#include <cstring>

#include "platform/json/json_cursor.h"

namespace {

uint32_t Length(const char* text) { return static_cast<uint32_t>(std::strlen(text)); }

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
    uint32_t n = JSON_FormatU32(value, digits);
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
      uint32_t n = JSON_FormatU32(values[i], digits);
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

uint32_t JSON_DecodeUtf8(const uint8_t* p, size_t n, uint32_t* codePoint) {
  if (n == 0) return 0;
  uint8_t b = p[0];
  uint32_t len;
  uint32_t cp;
  uint32_t min;
  if (b < 0x80) {
    *codePoint = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (uint32_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *codePoint = cp;
  return len;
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

uint32_t JSON_FormatU32(uint32_t value, char* buf) {
  char tmp[10];
  uint32_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (uint32_t i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  buf[n] = '\0';
  return n;
}
