/*
 * Keeps a growable array of name and index segments that spells out one position in a JSON
 * document, edited at its end like a stack. The adding methods and CopyFrom go through Reserve, so
 * a slot exists before it is written. A null name marks an index segment, and the methods that
 * read or raise the last index refuse a name there. Name texts are held as bare pointers, so a
 * copy shares them with its source.
 */
#include "platform/json/json_qname.h"

#include <cstring>

#include "platform/object.h"

namespace orvex {

JSONQName::~JSONQName() { m_alloc->Free(m_segments); }

Error JSONQName::CreateFromSegmentsNoCopyOfNames(OOCAllocator& mem, const JSONQNameSegment* segments,
                                                 uint32_t count, JSONQName** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (segments == nullptr && count != 0) return err_GenerateErrorArg("segments");
  // Runs on the fresh object; if Reserve fails, OOC_CreateObject deletes that object and *out
  // stays null.
  auto init = [&](JSONQName* q) -> Error {
    VX_TRY(q->Reserve(count));
    for (uint32_t i = 0; i < count; ++i) q->m_segments[i] = segments[i];
    q->m_count = count;
    return kOk;
  };
  return OOC_CreateObject(mem, out, init, &mem);
}

void JSONQName::Delete(JSONQName* qname) {
  if (qname == nullptr) return;
  OOCAllocator* mem = qname->m_alloc;
  OOC_DeleteRaw(*mem, qname);
}

Error JSONQName::Reserve(uint32_t needed) {
  if (needed <= m_capacity) return kOk;
  uint32_t cap = vx_GrowCapacity(m_capacity, needed);
  VX_TRY(m_alloc->ReallocArray(&m_segments, cap));
  // Set only after the reallocation worked, so a failure leaves the recorded capacity as it was.
  m_capacity = cap;
  return kOk;
}

Error JSONQName::AddNameSegment(const char* name) {
  if (name == nullptr) return err_GenerateErrorArg("name");
  VX_TRY(Reserve(m_count + 1));
  m_segments[m_count++] = JSONQNameSegment{name, 0};
  return kOk;
}

Error JSONQName::AddIndexSegment(uint32_t index) {
  VX_TRY(Reserve(m_count + 1));
  m_segments[m_count++] = JSONQNameSegment{nullptr, index};
  return kOk;
}

Error JSONQName::IncrementIndexSegment() {
  if (m_count == 0 || m_segments[m_count - 1].name != nullptr) return err_GenerateErrorInternal();
  ++m_segments[m_count - 1].index;
  return kOk;
}

Error JSONQName::RemoveLastSegment() {
  if (m_count == 0) return err_GenerateErrorInternal();
  // Only the count drops; the slot stays allocated and the next segment added overwrites it.
  --m_count;
  return kOk;
}

bool JSONQName::IsSegmentNamed(uint32_t i, const char* name) const {
  return i < m_count && m_segments[i].name != nullptr && name != nullptr &&
         std::strcmp(m_segments[i].name, name) == 0;
}

bool JSONQName::IsLastSegmentNamed(const char* name) const {
  return m_count != 0 && IsSegmentNamed(m_count - 1, name);
}

bool JSONQName::IsLastSegmentAName() const {
  return m_count != 0 && m_segments[m_count - 1].name != nullptr;
}

Error JSONQName::GetLastSegmentIndex(uint32_t* index) const {
  if (index == nullptr) return err_GenerateErrorArg("index");
  if (m_count == 0 || m_segments[m_count - 1].name != nullptr) return err_GenerateErrorInternal();
  *index = m_segments[m_count - 1].index;
  return kOk;
}

bool JSONQName::IsEqualTo(const JSONQName& other) const {
  if (other.m_count != m_count) return false;
  for (uint32_t i = 0; i < m_count; ++i) {
    const JSONQNameSegment& a = m_segments[i];
    const JSONQNameSegment& b = other.m_segments[i];
    // The kinds are compared first, so strcmp below gets two names. "a" [0] and "a" [1] match at i
    // = 0 and differ at i = 1 by index.
    if ((a.name == nullptr) != (b.name == nullptr)) return false;
    if (a.name == nullptr ? a.index != b.index : std::strcmp(a.name, b.name) != 0) return false;
  }
  return true;
}

Error JSONQName::CopyFrom(const JSONQName& other) {
  if (&other == this) return kOk;
  // Room is made before any write, so on failure this name keeps its old segments.
  VX_TRY(Reserve(other.m_count));
  for (uint32_t i = 0; i < other.m_count; ++i) m_segments[i] = other.m_segments[i];
  m_count = other.m_count;
  return kOk;
}

}  // namespace orvex
