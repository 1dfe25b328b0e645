// Pull cursors over JSON documents. A cursor stands at one position at a
// time (the start or end of an object or array, named by its qualified
// name) and moves with Next. BaseJSONCursor keeps the position, the
// qualified name and the error callback, and gives the generic moves;
// subclasses walk their own document and answer the accessors.
#ifndef ORVEX_PLATFORM_JSON_JSON_CURSOR_H
#define ORVEX_PLATFORM_JSON_JSON_CURSOR_H

#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/json/json_item.h"
#include "platform/json/json_qname.h"
#include "platform/object.h"

namespace orvex {

// Position kinds reported by GetType.
constexpr uint32_t kJSONCursorNone = 0;
constexpr uint32_t kJSONCursorObjectStart = 1;
constexpr uint32_t kJSONCursorObjectEnd = 2;
constexpr uint32_t kJSONCursorArrayStart = 3;
constexpr uint32_t kJSONCursorArrayEnd = 4;

// Told about every parse error a cursor reports: the operation's name and
// the error code it returns.
typedef void (*JSONCursorErrorCallback)(void* userData, const char* operation, uint32_t error);

class BaseJSONCursor : public OrvexObject {
 public:
  // mem is the allocator the cursor was taken from; own serves its name.
  BaseJSONCursor(OOCAllocator* mem, OOCAllocator* own) : OrvexObject(mem), m_own(own), m_qname(own) {}

  // False only at the end of the root object.
  bool HasNext() const;
  virtual Error Next() = 0;
  uint32_t GetType() const { return m_kind; }
  const JSONQName& BorrowQName() const { return m_qname; }

  // Moves on until the cursor stands at the start of an object or array
  // whose qualified name equals target (the current position counts);
  // reaching the end of the document is a parse error.
  Error AdvanceTo(const JSONQName& target);
  // At the start of an array, or at the start of one of its items, moves to
  // the start of the array's next item (*found 1) or to the end of the array
  // (*found 0).
  Error AdvanceToNextArrayItem(uint32_t* found);

  virtual Error ArrayGetSize(uint32_t* size) = 0;
  virtual Error ArrayGetItemsType(uint32_t* type) = 0;
  virtual Error ArrayBorrowNumberValues(const uint16_t** values, uint32_t* count) = 0;
  virtual Error ArrayBorrowStringValues(const char* const** values, uint32_t* count) = 0;
  virtual Error ObjectGetNumberValue(const char* key, uint32_t* value) = 0;
  virtual Error ObjectBorrowStringValue(const char* key, const char** text, uint32_t* found) = 0;
  virtual Error ObjectBorrowStringKeys(const char* const** keys, uint32_t* count) = 0;
  virtual Error ObjectBorrowNumberKeys(const char* const** keys, uint32_t* count) = 0;

  // Puts the cursor back before the start of the document and, with a
  // target that is not null and not empty, advances to it. Subclasses
  // restart their walk first and then call this.
  virtual Error ResetTo(const JSONQName* target);

  void SetErrorCallback(JSONCursorErrorCallback callback, void* userData) {
    m_errorCallback = callback;
    m_errorUserData = userData;
  }
  void GetErrorCallback(JSONCursorErrorCallback* callback, void** userData) const {
    if (callback != nullptr) *callback = m_errorCallback;
    if (userData != nullptr) *userData = m_errorUserData;
  }

 protected:
  // Step from position none: the start of the root object.
  virtual Error DoNextAtNone();
  bool IsAtRoot() const { return m_qname.IsEmpty(); }
  bool IsAtRootStart() const { return m_qname.IsEmpty() && m_kind == kJSONCursorObjectStart; }
  // Parse error naming the operation, reported to the error callback.
  Error GenerateParseError(const char* operation);
  // Parse errors unless the cursor is at an object (start or end), at an
  // array, or at an array of numbers.
  Error CheckOnObject(const char* operation);
  Error CheckOnArray(const char* operation);
  Error CheckOnNumberArray(const char* operation);

  OOCAllocator* m_own;
  JSONQName m_qname;
  uint32_t m_kind = kJSONCursorNone;

 private:
  JSONCursorErrorCallback m_errorCallback = nullptr;
  void* m_errorUserData = nullptr;
};

// Cursor over a tree of JSONObject items: an object's array members (in the
// order they were added) follow its number and string keys; an item array's
// elements are object items.
class JSONTreeCursor : public BaseJSONCursor {
 public:
  JSONTreeCursor(OOCAllocator* mem, OOCAllocator* own, JSONObject* root);
  ~JSONTreeCursor() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& own, JSONObject* root, JSONTreeCursor** out);

  Error Next() override;
  Error ArrayGetSize(uint32_t* size) override;
  Error ArrayGetItemsType(uint32_t* type) override;
  Error ArrayBorrowNumberValues(const uint16_t** values, uint32_t* count) override;
  Error ArrayBorrowStringValues(const char* const** values, uint32_t* count) override;
  Error ObjectGetNumberValue(const char* key, uint32_t* value) override;
  Error ObjectBorrowStringValue(const char* key, const char** text, uint32_t* found) override;
  Error ObjectBorrowStringKeys(const char* const** keys, uint32_t* count) override;
  Error ObjectBorrowNumberKeys(const char* const** keys, uint32_t* count) override;
  Error ResetTo(const JSONQName* target) override;

 private:
  // An open object (the next array member to visit) or an open array (the
  // element under the cursor).
  struct Frame {
    JSONObject* object;
    JSONArray* array;
    JSONItem* element;
    uint32_t nextMember;
  };
  Error Push(const Frame& frame);
  // After an object's start or the end of one of its members: its next
  // member, or the end of the object.
  Error NextInObject();
  JSONObject* CurrentObject() const;
  JSONArray* CurrentArray() const;

  JSONObject* m_root;
  Frame* m_frames = nullptr;
  uint32_t m_depth = 0;
  uint32_t m_capacity = 0;
};

}  // namespace orvex

#endif
