/*
 * Builds a JSON document around one root object and renders it to text by running a string builder
 * over a fresh cursor. The finished builder is kept in m_text for as long as its text is lent out,
 * and that pointer doubles as the flag that a text is out.
 */
#include "platform/json/json.h"

namespace orvex {

JSON::~JSON() {
  if (m_text != nullptr) m_text->DecRefCount();
  if (m_root != nullptr) m_root->DecRefCount();
}

Error JSON::Create(OOCAllocator& mem, OOCAllocator& own, JSON** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  return OOC_CreateObject(mem, out, [](JSON* j) { return j->Init(); }, &own);
}

Error JSON::Init() { return JSONObject::CreateNoCopyOfStrings(*m_own, *m_own, &m_root); }

Error JSON::CreateCursor(BaseJSONCursor** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  JSONTreeCursor* cursor = nullptr;
  VX_TRY(JSONTreeCursor::Create(*m_own, *m_own, m_root, &cursor));
  *out = cursor;
  return kOk;
}

Error JSON::FetchString(const char** text, uint32_t* length) {
  if (text == nullptr) return err_GenerateErrorArg("text");
  if (m_text != nullptr) return err_GenerateErrorState(1);
  BaseJSONCursor* cursor = nullptr;
  VX_TRY(CreateCursor(&cursor));
  JSONStringBuilder* builder = nullptr;
  Error e = JSONStringBuilder::Create(*m_own, *m_own, cursor, &builder);
  // Released before e is checked, so the cursor is not leaked when creating the builder fails.
  cursor->DecRefCount();
  VX_TRY(e);
  e = builder->Build();
  if (!e) e = builder->BorrowString(text, length);
  if (e) {
    builder->DecRefCount();
    return e;
  }
  // Set only on success, so a failed fetch leaves no text out and can be tried again.
  m_text = builder;
  return kOk;
}

Error JSON::ReturnString(const char*) {
  if (m_text == nullptr) return err_GenerateErrorState(0);
  m_text->DecRefCount();
  m_text = nullptr;
  return kOk;
}

}  // namespace orvex
