// The JSON faces of a result: its document as text (IJSONParser), as a pull
// cursor (IJSONPullParser), pushed through callbacks (IJSONPushParser) and
// as an archive in a binary-block stream (IArchivable, of the component).
#ifndef ORVEX_RESULT_JSON_IJSON_PARSER_H
#define ORVEX_RESULT_JSON_IJSON_PARSER_H

#include <cstdint>

#include "component/audio_type_archive.h"
#include "platform/error.h"
#include "platform/json/json_cursor.h"
#include "platform/json/json_push_parser.h"

namespace orvex {

constexpr uint32_t VX_IID_IJSONPARSER = 0x5292CD28u;
constexpr uint32_t VX_IID_IJSONPULLPARSER = 0x5292D8E1u;
constexpr uint32_t VX_IID_IJSONPUSHPARSER = 0x55417321u;

class IJSONParser {
 public:
  // Lends the document's text until ReturnString; a second fetch while a
  // text is out is a state error (state 1). Options must be 0.
  virtual Error FetchStringEx(uint32_t options, const char** text) = 0;
  virtual Error FetchString(const char** text) = 0;
  virtual Error FetchRawString(const char** text) = 0;
  // Ends the lending of the text (the argument is not looked at); without a
  // text out a state error (state 0).
  virtual Error ReturnString(const char* text) = 0;
  // Kept for the cursors made later.
  virtual void SetErrorCallback(JSONCursorErrorCallback callback, void* userData) = 0;
  virtual void GetErrorCallback(JSONCursorErrorCallback* callback, void** userData) = 0;

 protected:
  ~IJSONParser() = default;
};

class IJSONPullParser {
 public:
  // A new cursor over the document; the caller releases it.
  virtual Error CreateCursor(BaseJSONCursor** out) = 0;

 protected:
  ~IJSONPullParser() = default;
};

class IJSONPushParser {
 public:
  // Pushes the whole document through callbacks (options must be 0).
  virtual Error Parse(uint32_t options, const JSONPushCallbacks* callbacks, void* userData) = 0;

 protected:
  ~IJSONPushParser() = default;
};

}  // namespace orvex

#endif
