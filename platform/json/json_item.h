// In-memory JSON items: objects with ordered number and string keys over
// caller-owned texts, arrays of object items and arrays of plain values.
// Items link to a child and a sibling (each link holds a reference), which is
// how documents are assembled without copying: an item array's elements are
// its child and the child's siblings.
#ifndef ORVEX_PLATFORM_JSON_JSON_ITEM_H
#define ORVEX_PLATFORM_JSON_JSON_ITEM_H

#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/object.h"

namespace orvex {

// Item types that arrays report.
constexpr uint32_t kJSONItemsTypeObject = 0x5295B29Au;   // object items
constexpr uint32_t kJSONItemsTypeUShort = 0x5295B2B0u;   // unsigned 16-bit numbers
constexpr uint32_t kJSONItemsTypeString = 0x5295B2B1u;   // UTF-8 texts

class JSONObject;
class JSONArray;

class JSONItem : public RefCounted {
 public:
  // mem is the allocator the item itself was taken from (freed there).
  explicit JSONItem(OOCAllocator* mem) : RefCounted(mem) {}
  ~JSONItem() override;

  // New references (the caller releases them), null when there is none.
  JSONItem* GetChild();
  JSONItem* GetSibling();
  // Borrowed links, no reference taken.
  JSONItem* BorrowChild() const { return m_child; }
  JSONItem* BorrowSibling() const { return m_sibling; }
  // Keep a reference of their own on item (may be null) and release the
  // item linked before.
  void SetChild(JSONItem* item);
  void SetSibling(JSONItem* item);

  virtual JSONObject* DynCastToIJSONObject() { return nullptr; }
  virtual JSONArray* DynCastToIJSONArray() { return nullptr; }

 private:
  JSONItem* m_child = nullptr;
  JSONItem* m_sibling = nullptr;
};

class JSONArray : public JSONItem {
 public:
  explicit JSONArray(OOCAllocator* mem) : JSONItem(mem) {}
  JSONArray* DynCastToIJSONArray() override { return this; }

  virtual uint32_t GetSize() const = 0;
  virtual uint32_t GetItemsType() const = 0;
  // Value arrays lend their values; other arrays refuse with a data error.
  virtual Error BorrowNumberValues(const uint16_t** values, uint32_t* count) const;
  virtual Error BorrowStringValues(const char* const** values, uint32_t* count) const;
};

// Array of object items: its elements are its child and the child's
// siblings. Made with a size, it reports that size whatever its children.
class JSONItemArray : public JSONArray {
 public:
  explicit JSONItemArray(OOCAllocator* mem) : JSONArray(mem) {}
  JSONItemArray(OOCAllocator* mem, uint32_t size) : JSONArray(mem), m_hasSize(true), m_size(size) {}

  static Error Create(OOCAllocator& mem, OOCAllocator& own, JSONItemArray** out);
  static Error CreateWithSize(OOCAllocator& mem, OOCAllocator& own, uint32_t size,
                              JSONItemArray** out);

  uint32_t GetSize() const override;
  uint32_t GetItemsType() const override { return kJSONItemsTypeObject; }
  // Appends item as the last element (the array keeps a reference).
  void AppendItem(JSONItem* item);

 private:
  bool m_hasSize = false;
  uint32_t m_size = 0;
};

// Array of unsigned 16-bit numbers or of texts, lent by the caller.
class JSONValueArray : public JSONArray {
 public:
  JSONValueArray(OOCAllocator* mem, uint32_t type, const void* values, uint32_t count)
      : JSONArray(mem), m_type(type), m_values(values), m_count(count) {}

  static Error CreateUnsignedShortNumbers(OOCAllocator& mem, OOCAllocator& own,
                                          const uint16_t* values, uint32_t count,
                                          JSONValueArray** out);
  static Error CreateStrings(OOCAllocator& mem, OOCAllocator& own, const char* const* values,
                             uint32_t count, JSONValueArray** out);
  // An empty array of numbers.
  static Error CreateEmpty(OOCAllocator& mem, OOCAllocator& own, JSONValueArray** out);

  uint32_t GetSize() const override { return m_count; }
  uint32_t GetItemsType() const override { return m_type; }
  Error BorrowNumberValues(const uint16_t** values, uint32_t* count) const override;
  Error BorrowStringValues(const char* const** values, uint32_t* count) const override;

 private:
  uint32_t m_type;
  const void* m_values;
  uint32_t m_count;
};

// Object with three ordered member lists: number keys, string keys and
// array members. Keys and string values are not copied. Adding a key that
// exists replaces its value.
class JSONObject : public JSONItem {
 public:
  // Key lists are allocated from own.
  JSONObject(OOCAllocator* mem, OOCAllocator* own) : JSONItem(mem), m_own(own) {}
  ~JSONObject() override;

  static Error CreateNoCopyOfStrings(OOCAllocator& mem, OOCAllocator& own, JSONObject** out);

  JSONObject* DynCastToIJSONObject() override { return this; }

  Error AddStringValue(const char* key, const char* value);
  Error AddNumberValue(const char* key, uint32_t value);
  // Keeps a reference of its own on array.
  Error AddArray(const char* key, JSONArray* array);
  Error AddNumbersArray(const char* key, const uint16_t* values, uint32_t count);
  Error AddStringsArray(const char* key, const char* const* values, uint32_t count);

  // A missing key is a data error naming it.
  Error GetNumberValue(const char* key, uint32_t* value) const;
  Error BorrowStringValue(const char* key, const char** text, uint32_t* found) const;
  Error BorrowStringKeys(const char* const** keys, uint32_t* count) const;
  Error BorrowNumberKeys(const char* const** keys, uint32_t* count) const;
  uint32_t GetNbrArrays() const { return m_arrays.count; }
  const char* BorrowArrayKey(uint32_t i) const { return m_arrays.keys[i]; }
  JSONArray* BorrowArray(uint32_t i) const { return m_arrays.arrays[i]; }

 private:
  // Keys in order with one value word each (a number, a text or an array).
  struct KeyList {
    const char** keys = nullptr;
    const char** texts = nullptr;
    JSONArray** arrays = nullptr;
    uint32_t* numbers = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
  };
  static int32_t Find(const KeyList& list, const char* key);
  // Index of key in list, appended when new (values left to the caller).
  Error Slot(KeyList& list, const char* key, uint32_t* index);
  void FreeList(KeyList& list);

  OOCAllocator* m_own;
  KeyList m_numbers;
  KeyList m_strings;
  KeyList m_arrays;
};

}  // namespace orvex

#endif
