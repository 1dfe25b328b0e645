// A JSON document built in memory: a root object with number and string
// keys and array members, written out as text on demand.
#ifndef ORVEX_PLATFORM_JSON_JSON_H
#define ORVEX_PLATFORM_JSON_JSON_H

#include <cstdint>

#include "platform/json/json_cursor.h"
#include "platform/json/json_item.h"
#include "platform/json/json_string_builder.h"
#include "platform/object.h"

namespace orvex {

class JSON : public Object {
 public:
  explicit JSON(OOCAllocator* own) : m_own(own) {}
  ~JSON() override;

  // Deleted with OOC_PlacementDeleteObject(mem, json).
  static Error Create(OOCAllocator& mem, OOCAllocator& own, JSON** out);

  JSONObject* BorrowRoot() const { return m_root; }
  // Lends the document's text until ReturnString. A second fetch while a
  // text is out is a state error (state 1).
  Error FetchString(const char** text, uint32_t* length);
  // Gives the text back; with no text out a state error (state 0).
  Error ReturnString(const char* text);
  // A cursor over the document (the caller releases it).
  Error CreateCursor(BaseJSONCursor** out);

 private:
  Error Init();

  OOCAllocator* m_own;
  JSONObject* m_root = nullptr;
  JSONStringBuilder* m_text = nullptr;
};

}  // namespace orvex

#endif
