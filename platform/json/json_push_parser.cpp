#include "platform/json/json_push_parser.h"

#include "platform/containers/string_builder.h"
#include "platform/json/json_archiver.h"
#include "platform/text/utf.h"

namespace orvex {

namespace {

// Hands sink events to the application's callbacks.
class CallbackSink final : public JSONEventSink {
 public:
  CallbackSink(const JSONPushCallbacks* cb, void* user) : m_cb(cb), m_user(user) {}

  Error StartObject() override { return Call(m_cb ? m_cb->pfStartObject : nullptr, "pfStartObject"); }
  Error EndObject() override { return Call(m_cb ? m_cb->pfEndObject : nullptr, "pfEndObject"); }
  Error StartArray() override { return Call(m_cb ? m_cb->pfStartArray : nullptr, "pfStartArray"); }
  Error EndArray() override { return Call(m_cb ? m_cb->pfEndArray : nullptr, "pfEndArray"); }
  Error Key(const char* t, uint32_t n) override { return Text(m_cb ? m_cb->pfKey : nullptr, "pfKey", t, n); }
  Error String(const char* t, uint32_t n) override {
    return Text(m_cb ? m_cb->pfString : nullptr, "pfString", t, n);
  }
  Error Number(const char* t, uint32_t n) override {
    return Text(m_cb ? m_cb->pfNumber : nullptr, "pfNumber", t, n);
  }
  Error Literal(uint32_t literal) override {
    if (m_cb == nullptr || m_cb->pfLiteral == nullptr) return kOk;
    return m_cb->pfLiteral(m_user, literal) != 0 ? err_GenerateErrorCallback("pfLiteral") : kOk;
  }

 private:
  Error Call(int (*fn)(void*), const char* name) {
    if (fn == nullptr) return kOk;
    return fn(m_user) != 0 ? err_GenerateErrorCallback(name) : kOk;
  }
  Error Text(int (*fn)(void*, const char*, uint32_t), const char* name, const char* t, uint32_t n) {
    if (fn == nullptr) return kOk;
    return fn(m_user, t, n) != 0 ? err_GenerateErrorCallback(name) : kOk;
  }

  const JSONPushCallbacks* m_cb;
  void* m_user;
};

// Recursive-descent reader of JSON text; recursion is bounded by
// kJSONMaxDepth.
class TextReader {
 public:
  TextReader(OOCAllocator* alloc, const char* text, size_t length, JSONEventSink& sink)
      : m_p(text), m_n(length), m_sink(sink), m_buf(alloc, alloc, 0) {}

  Error Run() {
    if (m_p == nullptr && m_n != 0) return err_GenerateErrorArg("text");
    VX_TRY(Value(0));
    SkipSpace();
    if (m_i != m_n) return Fail("trailing characters after the JSON value");
    return kOk;
  }

 private:
  // The decoded text is below 4 GB: the builder refuses anything longer.
  uint32_t BufLength() const { return static_cast<uint32_t>(m_buf.Length()); }
  Error Fail(const char* what) {
    return err_GenerateErrorDataF("JSON text, byte %lu: %s", static_cast<unsigned long>(m_i), what);
  }
  void SkipSpace() {
    while (m_i < m_n && (m_p[m_i] == ' ' || m_p[m_i] == '\t' || m_p[m_i] == '\n' || m_p[m_i] == '\r')) {
      ++m_i;
    }
  }
  Error Expect(char c, const char* what) {
    SkipSpace();
    if (m_i >= m_n) return Fail("unexpected end of text");
    if (m_p[m_i] != c) return Fail(what);
    ++m_i;
    return kOk;
  }
  bool Peek(char c) {
    SkipSpace();
    return m_i < m_n && m_p[m_i] == c;
  }

  Error Value(uint32_t depth) {
    SkipSpace();
    if (m_i >= m_n) return Fail("unexpected end of text");
    char c = m_p[m_i];
    switch (c) {
      case '{': return Object(depth + 1);
      case '[': return Array(depth + 1);
      case '"':
        VX_TRY(Str());
        return m_sink.String(m_buf.BorrowString(), BufLength());
      case 't': return Word("true", kJSONLiteralTrue);
      case 'f': return Word("false", kJSONLiteralFalse);
      case 'n': return Word("null", kJSONLiteralNull);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return Num();
        return Fail("unexpected character");
    }
  }

  Error Object(uint32_t depth) {
    if (depth > kJSONMaxDepth) return Fail("nesting too deep");
    ++m_i;
    VX_TRY(m_sink.StartObject());
    if (Peek('}')) {
      ++m_i;
      return m_sink.EndObject();
    }
    for (;;) {
      SkipSpace();
      if (m_i >= m_n) return Fail("unexpected end of text");
      if (m_p[m_i] != '"') return Fail("expected a member name");
      VX_TRY(Str());
      VX_TRY(m_sink.Key(m_buf.BorrowString(), BufLength()));
      VX_TRY(Expect(':', "expected ':'"));
      VX_TRY(Value(depth));
      if (Peek(',')) {
        ++m_i;
        continue;
      }
      VX_TRY(Expect('}', "expected ',' or '}'"));
      return m_sink.EndObject();
    }
  }

  Error Array(uint32_t depth) {
    if (depth > kJSONMaxDepth) return Fail("nesting too deep");
    ++m_i;
    VX_TRY(m_sink.StartArray());
    if (Peek(']')) {
      ++m_i;
      return m_sink.EndArray();
    }
    for (;;) {
      VX_TRY(Value(depth));
      if (Peek(',')) {
        ++m_i;
        continue;
      }
      VX_TRY(Expect(']', "expected ',' or ']'"));
      return m_sink.EndArray();
    }
  }

  Error Word(const char* word, uint32_t literal) {
    size_t k = 0;
    while (word[k] != '\0') {
      if (m_i + k >= m_n) return Fail("unexpected end of text");
      if (m_p[m_i + k] != word[k]) return Fail("unexpected character");
      ++k;
    }
    m_i += k;
    return m_sink.Literal(literal);
  }

  Error Num() {
    size_t len = JSON_ScanNumber(m_p + m_i, m_n - m_i);
    if (len == 0) return Fail("malformed number");
    m_buf.Reset();
    VX_TRY(m_buf.AppendBytes(m_p + m_i, len));
    m_i += len;
    return m_sink.Number(m_buf.BorrowString(), BufLength());
  }

  bool Hex4(uint32_t* out) {
    if (m_n - m_i < 4) return false;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = m_p[m_i + k];
      uint32_t d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      v = (v << 4) | d;
    }
    m_i += 4;
    *out = v;
    return true;
  }

  Error PutCodePoint(uint32_t cp) {
    char b[4];
    return m_buf.AppendBytes(b, utf8_put_letter(cp, b));
  }

  // Reads the string at m_i (at its opening quote) into m_buf, decoded.
  Error Str() {
    ++m_i;
    m_buf.Reset();
    size_t run = m_i;
    for (;;) {
      if (m_i >= m_n) return Fail("unterminated string");
      uint8_t c = static_cast<uint8_t>(m_p[m_i]);
      if (c == '"') {
        VX_TRY(m_buf.AppendBytes(m_p + run, m_i - run));
        ++m_i;
        return kOk;
      }
      if (c < 0x20) return Fail("control character in string");
      if (c >= 0x80) {
        uint32_t len = utf8_check_letter(m_p + m_i, m_n - m_i, nullptr);
        if (len == 0) return Fail("invalid UTF-8");
        m_i += len;
        continue;
      }
      if (c != '\\') {
        ++m_i;
        continue;
      }
      VX_TRY(m_buf.AppendBytes(m_p + run, m_i - run));
      ++m_i;
      if (m_i >= m_n) return Fail("unterminated string");
      char e = m_p[m_i++];
      char out = 0;
      switch (e) {
        case '"': out = '"'; break;
        case '\\': out = '\\'; break;
        case '/': out = '/'; break;
        case 'b': out = '\b'; break;
        case 'f': out = '\f'; break;
        case 'n': out = '\n'; break;
        case 'r': out = '\r'; break;
        case 't': out = '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(&cp)) return Fail("bad \\u escape");
          if (cp >= 0xDC00 && cp <= 0xDFFF) return Fail("unpaired surrogate");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t lo = 0;
            if (m_n - m_i < 2 || m_p[m_i] != '\\' || m_p[m_i + 1] != 'u') return Fail("unpaired surrogate");
            m_i += 2;
            if (!Hex4(&lo)) return Fail("bad \\u escape");
            if (lo < 0xDC00 || lo > 0xDFFF) return Fail("unpaired surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          VX_TRY(PutCodePoint(cp));
          run = m_i;
          continue;
        }
        default:
          --m_i;
          return Fail("bad escape");
      }
      VX_TRY(m_buf.AppendChar(out));
      run = m_i;
    }
  }

  const char* m_p;
  size_t m_n;
  size_t m_i = 0;
  JSONEventSink& m_sink;
  StringBuilder m_buf;
};

}  // namespace

Error JSONPushParser::Parse(BaseJSONCursor& cursor, uint32_t options) {
  if (options != 0) return err_GenerateErrorArg("options");
  CallbackSink sink(m_callbacks, m_userData);
  return JSON_PushCursorEvents(cursor, sink);
}

Error JSONPushParser::ParseText(const char* text, size_t length) {
  CallbackSink sink(m_callbacks, m_userData);
  TextReader reader(m_alloc, text, length, sink);
  return reader.Run();
}

Error JSONPushParser::ParseArchive(const uint8_t* data, size_t size) {
  CallbackSink sink(m_callbacks, m_userData);
  return JSONArchiver::Restore(*m_alloc, data, size, sink);
}

}  // namespace orvex
