#include "platform/containers/string_builder.h"

#include <cstring>

#include "platform/containers/growth.h"
#include "platform/object.h"
#include "platform/text/spr.h"

namespace orvex {

StringBuilder::~StringBuilder() { m_own->Free(m_text); }

Error StringBuilder::Create(OOCAllocator& mem, OOCAllocator& own, uint32_t initialSize, uint32_t growth,
                            StringBuilder** out) {
  auto init = [&](StringBuilder* b) -> Error {
    if (initialSize == 0) return kOk;
    void* p = nullptr;
    VX_TRY(vx_EnsureCapacity(own, &p, &b->m_capacity, initialSize, initialSize, 1));
    b->m_text = static_cast<char*>(p);
    b->m_text[0] = '\0';
    return kOk;
  };
  return OOC_CreateObject(mem, out, init, &mem, &own, growth);
}

void StringBuilder::Delete(StringBuilder* builder) {
  if (builder != nullptr) OOC_DeleteRaw(*builder->m_mem, builder);
}

Error StringBuilder::Reserve(size_t extra) {
  if (extra > UINT32_MAX - 1 - m_length) return err_GenerateErrorLimit("StringBuilder text too long");
  void* p = m_text;
  VX_TRY(vx_EnsureCapacity(*m_own, &p, &m_capacity, static_cast<uint32_t>(m_length + extra + 1), m_growth, 1));
  m_text = static_cast<char*>(p);
  return kOk;
}

Error StringBuilder::AppendBytes(const char* text, size_t length) {
  VX_TRY(Reserve(length));
  if (length != 0) std::memcpy(m_text + m_length, text, length);
  m_length += length;
  m_text[m_length] = '\0';
  return kOk;
}

Error StringBuilder::AppendString(const char* text) {
  return AppendBytes(text, text != nullptr ? std::strlen(text) : 0);
}

Error StringBuilder::AppendChar(char c) { return AppendBytes(&c, 1); }

Error StringBuilder::AppendUnsigned(uint32_t value) {
  char tmp[16];
  return AppendBytes(tmp, spr_ulcat_noerr(tmp, tmp + sizeof tmp, "d", value));
}

Error StringBuilder::AppendSigned(int32_t value) {
  char tmp[16];
  return AppendBytes(tmp, spr_lcat_noerr(tmp, tmp + sizeof tmp, "d", value));
}

void StringBuilder::Reset() {
  m_length = 0;
  if (m_text != nullptr) m_text[0] = '\0';
}

}  // namespace orvex
