#include "result/tag_result.h"

#include <cstring>

#include "result/json/ijson_parser.h"

#include "interfaces/icontext.h"

namespace orvex {

// ---- TagResult -------------------------------------------------------------

TagResult::TagResult(OOCAllocator* mem, OOCAllocator* own, uint32_t capacity, IContext* source)
    : OrvexObject(mem), m_pOwn(own), m_capacity(capacity), m_pSource(source) {}

TagResult::~TagResult() {
  for (uint32_t i = 0; i < m_count; ++i) m_pOwn->Free(m_hyps[i]);
  m_pOwn->Free(m_hyps);
  m_pOwn->Free(m_counts);
  m_pOwn->Free(m_garbage);
}

Error TagResult::Create(OOCAllocator& mem, OOCAllocator& own, uint32_t capacity, const int32_t* garbage,
                        uint32_t garbageCount, IContext* source, TagResult** out) {
  return OOC_CreateObject(
      mem, out, [&](TagResult* r) { return r->Init(garbage, garbageCount); }, &mem, &own, capacity, source);
}

Error TagResult::Init(const int32_t* garbage, uint32_t garbageCount) {
  if (m_capacity != 0) {
    VX_TRY(m_pOwn->CallocArray(m_capacity, &m_hyps));
    VX_TRY(m_pOwn->CallocArray(m_capacity, &m_counts));
  }
  if (garbageCount != 0 && garbage != nullptr) {
    VX_TRY(m_pOwn->MallocArray(garbageCount, &m_garbage));
    std::memcpy(m_garbage, garbage, sizeof(int32_t) * garbageCount);
  }
  return kOk;
}

Error TagResult::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_ITAGRESULT) {
    *out = static_cast<ITagResult*>(this);
    return kOk;
  }
  return OrvexObject::QueryInterface(iid, out);
}

Error TagResult::AddHypothesis(uint32_t nbrTags, TagEntry** out) {
  *out = nullptr;
  if (m_hyps == nullptr || m_count >= m_capacity) return kOk;
  // At least one entry, so that an empty hypothesis is told from a full result.
  TagEntry* tags = nullptr;
  VX_TRY(m_pOwn->MallocArray(nbrTags != 0 ? nbrTags : 1, &tags));
  m_hyps[m_count] = tags;
  m_counts[m_count] = nbrTags;
  ++m_count;
  *out = tags;
  return kOk;
}

Error TagResult::GetNbrHypotheses(uint32_t* count) {
  *count = m_count;
  return kOk;
}

Error TagResult::FetchHypothesis(uint32_t index, const TagEntry** tags, uint32_t* count) {
  if (index >= m_count) return err_GenerateErrorArg("n");
  *tags = m_hyps[index];
  *count = m_counts[index];
  return kOk;
}

Error TagResult::ReturnHypothesis(const TagEntry*) { return kOk; }

IResultSource* TagResult::BorrowIResultSource() {
  return m_pSource != nullptr ? m_pSource->CastToIResultSource() : nullptr;
}

Error TagResult::GetUtteranceBeginEndTime(uint32_t*, uint32_t*) {
  return err_GenerateErrorNotSupported("This functionanlity is not supported for Tag result");
}

// ---- CompositeResult -------------------------------------------------------

CompositeResult::CompositeResult(OOCAllocator* mem, INBestResult* nbest, ITagResult* tags)
    : OrvexObject(mem), m_pNBest(nbest), m_pTags(tags) {
  m_pNBest->CastToIResult()->IncRefCount();
  if (m_pTags != nullptr) m_pTags->CastToIResult()->IncRefCount();
  // The application may close the composite when it may close its parts.
  bool closable = m_pNBest->CastToIResult()->CastToIOrvexObject()->IsClosable();
  if (m_pTags != nullptr) closable = closable && m_pTags->CastToIResult()->CastToIOrvexObject()->IsClosable();
  SetClosable(closable);
}

CompositeResult::~CompositeResult() {
  m_pNBest->CastToIResult()->DecRefCount();
  if (m_pTags != nullptr) m_pTags->CastToIResult()->DecRefCount();
}

Error CompositeResult::Create(OOCAllocator& mem, OOCAllocator&, INBestResult* nbest, ITagResult* tags,
                              CompositeResult** out) {
  *out = nullptr;
  if (nbest == nullptr) return err_GenerateErrorArg("pINBestResult");
  return OOC_NewObject(mem, out, &mem, nbest, tags);
}

Error CompositeResult::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_IID_INBESTRESULT:
      *out = static_cast<INBestResult*>(this);
      return kOk;
    case VX_IID_ITAGRESULT:
      *out = m_pTags != nullptr ? static_cast<ITagResult*>(&m_tagSide) : nullptr;
      return kOk;
    case VX_IID_IRESULT:
      *out = static_cast<IResult*>(this);
      return kOk;
    case VX_IID_IJSONPARSER:
    case VX_IID_IJSONPULLPARSER:
    case VX_IID_IJSONPUSHPARSER:
    case VX_IID_IARCHIVABLE:
      // The composite's document is its N-best part's.
      return m_pNBest->CastToIResult()->CastToIOrvexObject()->QueryInterface(iid, out);
    default:
      return OrvexObject::QueryInterface(iid, out);
  }
}

}  // namespace orvex
