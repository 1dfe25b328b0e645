#include "platform/json/json_item.h"

#include <cstring>

namespace orvex {

// ---------------------------------------------------------------- JSONItem

JSONItem::~JSONItem() {
  if (m_child != nullptr) m_child->DecRefCount();
  // Sibling chains can be long: release them iteratively so that the
  // destruction of a long chain does not recurse once per element.
  JSONItem* s = m_sibling;
  m_sibling = nullptr;
  while (s != nullptr) {
    if (s->GetRefCount() > 1) {
      s->DecRefCount();
      break;
    }
    JSONItem* next = s->m_sibling;
    s->m_sibling = nullptr;
    s->DecRefCount();
    s = next;
  }
}

JSONItem* JSONItem::GetChild() {
  if (m_child != nullptr) m_child->IncRefCount();
  return m_child;
}

JSONItem* JSONItem::GetSibling() {
  if (m_sibling != nullptr) m_sibling->IncRefCount();
  return m_sibling;
}

void JSONItem::SetChild(JSONItem* item) {
  if (item != nullptr) item->IncRefCount();
  JSONItem* old = m_child;
  m_child = item;
  if (old != nullptr) old->DecRefCount();
}

void JSONItem::SetSibling(JSONItem* item) {
  if (item != nullptr) item->IncRefCount();
  JSONItem* old = m_sibling;
  m_sibling = item;
  if (old != nullptr) old->DecRefCount();
}

// ---------------------------------------------------------------- arrays

Error JSONArray::BorrowNumberValues(const uint16_t**, uint32_t*) const {
  return err_GenerateErrorData("JSON array holds no numbers");
}

Error JSONArray::BorrowStringValues(const char* const**, uint32_t*) const {
  return err_GenerateErrorData("JSON array holds no strings");
}

Error JSONItemArray::Create(OOCAllocator& mem, OOCAllocator&, JSONItemArray** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  return OOC_NewObject(mem, out, &mem);
}

Error JSONItemArray::CreateWithSize(OOCAllocator& mem, OOCAllocator&, uint32_t size,
                                    JSONItemArray** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  return OOC_NewObject(mem, out, &mem, size);
}

uint32_t JSONItemArray::GetSize() const {
  if (m_hasSize) return m_size;
  uint32_t n = 0;
  for (JSONItem* it = BorrowChild(); it != nullptr; it = it->BorrowSibling()) ++n;
  return n;
}

void JSONItemArray::AppendItem(JSONItem* item) {
  if (item == nullptr) return;
  JSONItem* last = BorrowChild();
  if (last == nullptr) {
    SetChild(item);
    return;
  }
  while (last->BorrowSibling() != nullptr) last = last->BorrowSibling();
  last->SetSibling(item);
}

Error JSONValueArray::CreateUnsignedShortNumbers(OOCAllocator& mem, OOCAllocator&,
                                                 const uint16_t* values, uint32_t count,
                                                 JSONValueArray** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (values == nullptr && count != 0) return err_GenerateErrorArg("values");
  return OOC_NewObject(mem, out, &mem, kJSONItemsTypeUShort, static_cast<const void*>(values),
                       count);
}

Error JSONValueArray::CreateStrings(OOCAllocator& mem, OOCAllocator&, const char* const* values,
                                    uint32_t count, JSONValueArray** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (values == nullptr && count != 0) return err_GenerateErrorArg("values");
  for (uint32_t i = 0; i < count; ++i) {
    if (values[i] == nullptr) return err_GenerateErrorArg("values");
  }
  return OOC_NewObject(mem, out, &mem, kJSONItemsTypeString, static_cast<const void*>(values),
                       count);
}

Error JSONValueArray::CreateEmpty(OOCAllocator& mem, OOCAllocator& own, JSONValueArray** out) {
  return CreateUnsignedShortNumbers(mem, own, nullptr, 0, out);
}

Error JSONValueArray::BorrowNumberValues(const uint16_t** values, uint32_t* count) const {
  if (m_type != kJSONItemsTypeUShort) return JSONArray::BorrowNumberValues(values, count);
  if (values == nullptr) return err_GenerateErrorArg("values");
  if (count == nullptr) return err_GenerateErrorArg("count");
  *values = static_cast<const uint16_t*>(m_values);
  *count = m_count;
  return kOk;
}

Error JSONValueArray::BorrowStringValues(const char* const** values, uint32_t* count) const {
  if (m_type != kJSONItemsTypeString) return JSONArray::BorrowStringValues(values, count);
  if (values == nullptr) return err_GenerateErrorArg("values");
  if (count == nullptr) return err_GenerateErrorArg("count");
  *values = static_cast<const char* const*>(m_values);
  *count = m_count;
  return kOk;
}

// ---------------------------------------------------------------- JSONObject

JSONObject::~JSONObject() {
  for (uint32_t i = 0; i < m_arrays.count; ++i) BorrowArray(i)->DecRefCount();
  FreeList(m_numbers);
  FreeList(m_strings);
  FreeList(m_arrays);
}

Error JSONObject::CreateNoCopyOfStrings(OOCAllocator& mem, OOCAllocator& own, JSONObject** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  return OOC_NewObject(mem, out, &mem, &own);
}

void JSONObject::FreeList(KeyList& list) {
  m_own->Free(list.keys);
  m_own->Free(list.texts);
  m_own->Free(list.arrays);
  m_own->Free(list.numbers);
  list = KeyList{};
}

int32_t JSONObject::Find(const KeyList& list, const char* key) {
  for (uint32_t i = 0; i < list.count; ++i) {
    if (std::strcmp(list.keys[i], key) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

Error JSONObject::Slot(KeyList& list, const char* key, uint32_t* index) {
  int32_t found = Find(list, key);
  if (found >= 0) {
    *index = static_cast<uint32_t>(found);
    return kOk;
  }
  if (list.count == list.capacity) {
    uint32_t cap = vx_GrowCapacity(list.capacity, list.count + 1);
    // Each array is grown on its own; a failure leaves larger arrays behind
    // but the same members.
    VX_TRY(m_own->ReallocArray(&list.keys, cap));
    if (&list == &m_numbers) VX_TRY(m_own->ReallocArray(&list.numbers, cap));
    if (&list == &m_strings) VX_TRY(m_own->ReallocArray(&list.texts, cap));
    if (&list == &m_arrays) VX_TRY(m_own->ReallocArray(&list.arrays, cap));
    list.capacity = cap;
  }
  list.keys[list.count] = key;
  *index = list.count++;
  return kOk;
}

Error JSONObject::AddStringValue(const char* key, const char* value) {
  if (key == nullptr) return err_GenerateErrorArg("key");
  if (value == nullptr) return err_GenerateErrorArg("value");
  uint32_t i = 0;
  VX_TRY(Slot(m_strings, key, &i));
  m_strings.texts[i] = value;
  return kOk;
}

Error JSONObject::AddNumberValue(const char* key, uint32_t value) {
  if (key == nullptr) return err_GenerateErrorArg("key");
  uint32_t i = 0;
  VX_TRY(Slot(m_numbers, key, &i));
  m_numbers.numbers[i] = value;
  return kOk;
}

Error JSONObject::AddArray(const char* key, JSONArray* array) {
  if (key == nullptr) return err_GenerateErrorArg("key");
  if (array == nullptr) return err_GenerateErrorArg("array");
  uint32_t before = m_arrays.count;
  uint32_t i = 0;
  VX_TRY(Slot(m_arrays, key, &i));
  array->IncRefCount();
  if (i < before) BorrowArray(i)->DecRefCount();
  m_arrays.arrays[i] = array;
  return kOk;
}

Error JSONObject::AddNumbersArray(const char* key, const uint16_t* values, uint32_t count) {
  if (key == nullptr) return err_GenerateErrorArg("key");
  JSONValueArray* a = nullptr;
  VX_TRY(JSONValueArray::CreateUnsignedShortNumbers(*RefAllocator(), *m_own, values, count, &a));
  Error e = AddArray(key, a);
  a->DecRefCount();
  return e;
}

Error JSONObject::AddStringsArray(const char* key, const char* const* values, uint32_t count) {
  if (key == nullptr) return err_GenerateErrorArg("key");
  JSONValueArray* a = nullptr;
  VX_TRY(JSONValueArray::CreateStrings(*RefAllocator(), *m_own, values, count, &a));
  Error e = AddArray(key, a);
  a->DecRefCount();
  return e;
}

Error JSONObject::GetNumberValue(const char* key, uint32_t* value) const {
  if (key == nullptr) return err_GenerateErrorArg("key");
  if (value == nullptr) return err_GenerateErrorArg("value");
  int32_t i = Find(m_numbers, key);
  if (i < 0) return err_GenerateErrorDataF("JSON object has no number \"%s\"", key);
  *value = m_numbers.numbers[i];
  return kOk;
}

Error JSONObject::BorrowStringValue(const char* key, const char** text, uint32_t* found) const {
  if (key == nullptr) return err_GenerateErrorArg("key");
  if (text == nullptr) return err_GenerateErrorArg("text");
  if (found == nullptr) return err_GenerateErrorArg("found");
  int32_t i = Find(m_strings, key);
  *found = i >= 0 ? 1 : 0;
  *text = i >= 0 ? m_strings.texts[i] : nullptr;
  return kOk;
}

Error JSONObject::BorrowStringKeys(const char* const** keys, uint32_t* count) const {
  if (keys == nullptr) return err_GenerateErrorArg("keys");
  if (count == nullptr) return err_GenerateErrorArg("count");
  *keys = m_strings.keys;
  *count = m_strings.count;
  return kOk;
}

Error JSONObject::BorrowNumberKeys(const char* const** keys, uint32_t* count) const {
  if (keys == nullptr) return err_GenerateErrorArg("keys");
  if (count == nullptr) return err_GenerateErrorArg("count");
  *keys = m_numbers.keys;
  *count = m_numbers.count;
  return kOk;
}

}  // namespace orvex
