// Binary archive of a JSON document, written from a cursor and read back
// as events (JSONPushParser::ParseArchive).
//
// Layout, little-endian: the bytes "VXJA", u32 version 1, then records of a
// tag byte: 1 object start, 2 object end, 3 array start, 4 array end,
// 5 key, 6 string, 7 number (each of these three: u32 length, then that many
// bytes of UTF-8 or number text), 8 literal (one byte: 0 null, 1 false,
// 2 true), and 0 once after the root value to end the document.
#ifndef ORVEX_PLATFORM_JSON_JSON_ARCHIVER_H
#define ORVEX_PLATFORM_JSON_JSON_ARCHIVER_H

#include <cstddef>
#include <cstdint>

#include "orvex/vx_platform.h"
#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/json/json_cursor.h"
#include "platform/json/json_events.h"

namespace orvex {

constexpr uint32_t kJSONArchiveVersion = 1;

class JSONArchiver {
 public:
  explicit JSONArchiver(OOCAllocator& alloc) : m_alloc(&alloc) {}

  // Writes the cursor's whole document (a cursor that has moved is reset
  // first) through funcs->pfwrite; a short write is the callback error
  // "pfwrite".
  Error Archive(BaseJSONCursor& cursor, const VX_STREAM_OUT_FUNCS* funcs, void* stream);

  // Checks an archive and hands its document to sink. Every length and the
  // structure are checked against the data: a bad archive is a data error
  // (an unknown version a version error) and never reads past size.
  static Error Restore(OOCAllocator& alloc, const uint8_t* data, size_t size, JSONEventSink& sink);

 private:
  [[maybe_unused]] OOCAllocator* m_alloc;  // kept for archives that need memory
};

}  // namespace orvex

#endif
