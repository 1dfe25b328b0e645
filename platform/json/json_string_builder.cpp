/*
 * Turns the events of a cursor walk into JSON text. BuildEx rewinds the cursor if needed, empties
 * the text and passes itself as the sink to JSON_PushCursorEvents, whose events append punctuation
 * and values to one buffer. The flags m_first and m_afterKey carry the comma state from one event
 * to the next, so events must come in document order. BorrowString lends the text only after a
 * build has succeeded.
 */
#include "platform/json/json_string_builder.h"

#include "platform/text/utf.h"

namespace orvex {

JSONStringBuilder::JSONStringBuilder(OOCAllocator* mem, OOCAllocator* own, BaseJSONCursor* cursor)
    : RefCounted(mem), m_cursor(cursor), m_text(own, own, 0) {
  // Paired with the release in the destructor; the cursor must not be null here, which Create
  // checks.
  m_cursor->IncRefCount();
}

JSONStringBuilder::~JSONStringBuilder() { m_cursor->DecRefCount(); }

Error JSONStringBuilder::Create(OOCAllocator& mem, OOCAllocator& own, BaseJSONCursor* cursor,
                                JSONStringBuilder** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (cursor == nullptr) return err_GenerateErrorArg("cursor");
  return OOC_NewObject(mem, out, &mem, &own, cursor);
}

Error JSONStringBuilder::BuildEx(uint32_t options) {
  if (options != 0) return err_GenerateErrorArg("options");
  // Cleared before the work starts, so after a build that fails midway BorrowString returns a
  // state error instead of a partial text.
  m_built = false;
  if (m_cursor->GetType() != kJSONCursorNone) VX_TRY(m_cursor->ResetTo(nullptr));
  m_text.Reset();
  m_first = true;
  m_afterKey = false;
  VX_TRY(JSON_PushCursorEvents(*m_cursor, *this));
  m_built = true;
  return kOk;
}

Error JSONStringBuilder::BorrowString(const char** text, uint32_t* length) const {
  if (text == nullptr) return err_GenerateErrorArg("text");
  if (!m_built) return err_GenerateErrorState(0);
  *text = m_text.BorrowString();
  // The builder refuses texts of 4 GB or more.
  if (length != nullptr) *length = static_cast<uint32_t>(m_text.Length());
  return kOk;
}

// Copies stretches that need no escape in one go: for a"b the quote at i = 1 flushes a, writes \"
// and moves runStart to 2, and the append after the loop writes b. On invalid UTF-8 the bytes
// already appended stay in buffer.
Error JSONStringBuilder::AppendQuoted(StringBuilder& buffer, const char* text, uint32_t length) {
  static const char kHex[] = "0123456789abcdef";
  VX_TRY(buffer.AppendChar('"'));
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  uint32_t i = 0;
  uint32_t runStart = 0;
  while (i < length) {
    uint8_t c = p[i];
    if (c >= 0x80) {
      uint32_t n = utf8_check_letter(text + i, length - i, nullptr);
      if (n == 0) return err_GenerateErrorDataF("JSON string: invalid UTF-8 at byte %u", i);
      i += n;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    VX_TRY(buffer.AppendBytes(text + runStart, i - runStart));
    char esc[7] = {'\\', 0, 0, 0, 0, 0, 0};
    size_t n = 2;
    switch (c) {
      case '"': esc[1] = '"'; break;
      case '\\': esc[1] = '\\'; break;
      case '\b': esc[1] = 'b'; break;
      case '\f': esc[1] = 'f'; break;
      case '\n': esc[1] = 'n'; break;
      case '\r': esc[1] = 'r'; break;
      case '\t': esc[1] = 't'; break;
      default:
        esc[1] = 'u', esc[2] = '0', esc[3] = '0';
        esc[4] = kHex[c >> 4], esc[5] = kHex[c & 0xF];
        n = 6;
    }
    VX_TRY(buffer.AppendBytes(esc, n));
    runStart = ++i;
  }
  VX_TRY(buffer.AppendBytes(text + runStart, length - runStart));
  return buffer.AppendChar('"');
}

// For [2,3] StartArray leaves m_first true, so 2 gets no comma and clears it, and 3 gets one.
// After a key m_afterKey holds the comma back once.
Error JSONStringBuilder::BeforeValue() {
  if (!m_first && !m_afterKey) VX_TRY(m_text.AppendChar(','));
  m_first = false;
  m_afterKey = false;
  return kOk;
}

Error JSONStringBuilder::StartObject() {
  VX_TRY(BeforeValue());
  VX_TRY(m_text.AppendChar('{'));
  m_first = true;
  return kOk;
}

Error JSONStringBuilder::EndObject() {
  // The closed container is itself a value of its parent, so whatever follows there needs a comma;
  // one flag therefore serves all depths without a stack.
  m_first = false;
  return m_text.AppendChar('}');
}

Error JSONStringBuilder::StartArray() {
  VX_TRY(BeforeValue());
  VX_TRY(m_text.AppendChar('['));
  m_first = true;
  return kOk;
}

Error JSONStringBuilder::EndArray() {
  m_first = false;
  return m_text.AppendChar(']');
}

Error JSONStringBuilder::Key(const char* text, uint32_t length) {
  if (!m_first) VX_TRY(m_text.AppendChar(','));
  VX_TRY(AppendQuoted(m_text, text, length));
  VX_TRY(m_text.AppendChar(':'));
  m_first = false;
  m_afterKey = true;
  return kOk;
}

Error JSONStringBuilder::String(const char* text, uint32_t length) {
  VX_TRY(BeforeValue());
  return AppendQuoted(m_text, text, length);
}

Error JSONStringBuilder::Number(const char* text, uint32_t length) {
  VX_TRY(BeforeValue());
  // Copied unchanged, so the event must already carry valid JSON number syntax.
  return m_text.AppendBytes(text, length);
}

Error JSONStringBuilder::Literal(uint32_t literal) {
  VX_TRY(BeforeValue());
  switch (literal) {
    case kJSONLiteralNull: return m_text.AppendBytes("null", 4);
    case kJSONLiteralFalse: return m_text.AppendBytes("false", 5);
    case kJSONLiteralTrue: return m_text.AppendBytes("true", 4);
    default: return err_GenerateErrorArg("literal");
  }
}

}  // namespace orvex
