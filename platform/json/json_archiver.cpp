/*
 * Turns a JSON document into a flat run of tagged records and back. For writing, a cursor's walk
 * is pushed into ArchiveSink, which sends each event straight to the caller's stream. Reading is a
 * single loop that tracks the open containers and whether a key is waiting for its value, checks
 * each record against that state and passes it to the caller's sink. Events go out before later
 * records have been checked, so an error can leave the sink with part of a document.
 */
#include "platform/json/json_archiver.h"

#include "platform/containers/string_builder.h"
#include "platform/stream/byte_order.h"
#include "platform/text/utf.h"

namespace orvex {

namespace {

constexpr uint8_t kMagic[4] = {'V', 'X', 'J', 'A'};

enum : uint8_t {
  kTagEnd = 0,
  kTagObjectStart = 1,
  kTagObjectEnd = 2,
  kTagArrayStart = 3,
  kTagArrayEnd = 4,
  kTagKey = 5,
  kTagString = 6,
  kTagNumber = 7,
  kTagLiteral = 8,
};

class ArchiveSink final : public JSONEventSink {
 public:
  ArchiveSink(const VX_STREAM_OUT_FUNCS* funcs, void* stream) : m_funcs(funcs), m_stream(stream) {}

  Error Write(const void* p, size_t n) {
    if (n == 0) return kOk;
    // With an item size of 1 the return value counts bytes, so a partial write shows up as a
    // mismatch.
    if (m_funcs->pfwrite(p, 1, n, m_stream) != n) return err_GenerateErrorCallback("pfwrite");
    return kOk;
  }
  Error Tag(uint8_t tag) { return Write(&tag, 1); }
  // Key "id" becomes 5, then 2 0 0 0, then the two letters; an empty text is just the five-byte
  // head, since Write skips zero bytes.
  Error Text(uint8_t tag, const char* t, uint32_t n) {
    uint8_t head[5];
    head[0] = tag;
    vx_PutU32LE(head + 1, n);
    VX_TRY(Write(head, sizeof head));
    return Write(t, n);
  }
  Error Header() {
    uint8_t head[8];
    for (int i = 0; i < 4; ++i) head[i] = kMagic[i];
    vx_PutU32LE(head + 4, kJSONArchiveVersion);
    return Write(head, sizeof head);
  }

  Error StartObject() override { return Tag(kTagObjectStart); }
  Error EndObject() override { return Tag(kTagObjectEnd); }
  Error StartArray() override { return Tag(kTagArrayStart); }
  Error EndArray() override { return Tag(kTagArrayEnd); }
  Error Key(const char* t, uint32_t n) override { return Text(kTagKey, t, n); }
  Error String(const char* t, uint32_t n) override { return Text(kTagString, t, n); }
  Error Number(const char* t, uint32_t n) override { return Text(kTagNumber, t, n); }
  Error Literal(uint32_t literal) override {
    uint8_t rec[2] = {kTagLiteral, static_cast<uint8_t>(literal)};
    return Write(rec, sizeof rec);
  }

 private:
  const VX_STREAM_OUT_FUNCS* m_funcs;
  void* m_stream;
};

Error Bad(size_t offset, const char* what) {
  return err_GenerateErrorDataF("JSON archive, byte %lu: %s", static_cast<unsigned long>(offset), what);
}

}  // namespace

Error JSONArchiver::Archive(BaseJSONCursor& cursor, const VX_STREAM_OUT_FUNCS* funcs, void* stream) {
  if (funcs == nullptr || funcs->pfwrite == nullptr) return err_GenerateErrorArg("funcs");
  if (cursor.GetType() != kJSONCursorNone) VX_TRY(cursor.ResetTo(nullptr));
  ArchiveSink sink(funcs, stream);
  VX_TRY(sink.Header());
  VX_TRY(JSON_PushCursorEvents(cursor, sink));
  // Written last and only on success, so an archive cut short by an error has no end tag and
  // Restore rejects it.
  return sink.Tag(kTagEnd);
}

Error JSONArchiver::Restore(OOCAllocator& alloc, const uint8_t* data, size_t size, JSONEventSink& sink) {
  if (data == nullptr && size != 0) return err_GenerateErrorArg("data");
  if (size < 8) return Bad(size, "truncated header");
  for (int i = 0; i < 4; ++i) {
    if (data[i] != kMagic[i]) return Bad(0, "not a JSON archive");
  }
  uint32_t version = vx_GetU32LE(data + 4);
  if (version != kJSONArchiveVersion) return err_GenerateErrorVersion(kJSONArchiveVersion, version);

  StringBuilder text(&alloc, &alloc, 0);
  // One bit per open container, 1 for an object.
  uint64_t objects = 0;
  uint32_t depth = 0;
  bool rootDone = false;
  bool afterKey = false;
  size_t i = 8;
  for (;;) {
    if (i >= size) return Bad(i, "truncated archive");
    const size_t at = i;
    uint8_t tag = data[i++];
    // The depth test comes first because depth - 1 would wrap at depth 0.
    const bool inObject = depth != 0 && ((objects >> (depth - 1)) & 1) != 0;
    const bool isValue = tag == kTagObjectStart || tag == kTagArrayStart || tag == kTagString ||
                         tag == kTagNumber || tag == kTagLiteral;
    if (tag == kTagEnd) {
      if (!rootDone) return Bad(at, "document ends before its value");
      if (i != size) return Bad(i, "data after the end of the document");
      return kOk;
    }
    if (rootDone) return Bad(at, "more than one root value");
    if (isValue && inObject && !afterKey) return Bad(at, "object member without a key");
    if (tag == kTagKey && (!inObject || afterKey)) return Bad(at, "key outside an object");
    if ((tag == kTagObjectEnd || tag == kTagArrayEnd) && afterKey) return Bad(at, "key without a value");
    afterKey = false;
    switch (tag) {
      case kTagObjectStart:
      case kTagArrayStart:
        // Each open container needs its own bit in objects, so kJSONMaxDepth must not exceed 64.
        if (depth == kJSONMaxDepth) return Bad(at, "nesting too deep");
        if (tag == kTagObjectStart) {
          objects |= uint64_t{1} << depth;
        } else {
          // Clears what an earlier sibling may have left: in [{}, []] the inner object set bit 1,
          // and the array after it would otherwise be taken for an object.
          objects &= ~(uint64_t{1} << depth);
        }
        ++depth;
        VX_TRY(tag == kTagObjectStart ? sink.StartObject() : sink.StartArray());
        break;
      case kTagObjectEnd:
      case kTagArrayEnd:
        if (depth == 0 || inObject != (tag == kTagObjectEnd)) return Bad(at, "unmatched end");
        --depth;
        VX_TRY(tag == kTagObjectEnd ? sink.EndObject() : sink.EndArray());
        break;
      case kTagKey:
      case kTagString:
      case kTagNumber: {
        if (size - i < 4) return Bad(i, "truncated length");
        uint32_t n = vx_GetU32LE(data + i);
        i += 4;
        // Compared with the bytes left, as i + n could wrap where size_t is 32 bits. With size 20
        // and i at 13, n may be at most 7.
        if (n > size - i) return Bad(at, "text longer than the archive");
        const char* p = reinterpret_cast<const char*>(data + i);
        if (tag == kTagNumber) {
          // The number must fill its record; 0 is tested as well, because a scan that matches
          // nothing would equal an empty record's length.
          if (JSON_ScanNumber(p, n) != n || n == 0) return Bad(at, "malformed number");
        } else {
          for (uint32_t k = 0; k < n;) {
            uint32_t len = utf8_check_letter(p + k, n - k, nullptr);
            if (len == 0) return Bad(i + k, "invalid UTF-8");
            k += len;
          }
        }
        // The sink is lent a copy that the next text record overwrites, so it must copy whatever
        // it keeps.
        text.Reset();
        VX_TRY(text.AppendBytes(p, n));
        i += n;
        if (tag == kTagKey) {
          afterKey = true;
          VX_TRY(sink.Key(text.BorrowString(), n));
        } else if (tag == kTagString) {
          VX_TRY(sink.String(text.BorrowString(), n));
        } else {
          VX_TRY(sink.Number(text.BorrowString(), n));
        }
        break;
      }
      case kTagLiteral:
        if (i >= size) return Bad(i, "truncated literal");
        if (data[i] > kJSONLiteralTrue) return Bad(i, "unknown literal");
        VX_TRY(sink.Literal(data[i++]));
        break;
      default:
        return Bad(at, "unknown record");
    }
    // A scalar root gets here with depth still 0, a container root once its end tag is read. A key
    // cannot, as it is refused outside an object.
    if (depth == 0) rootDone = true;
  }
}

}  // namespace orvex
