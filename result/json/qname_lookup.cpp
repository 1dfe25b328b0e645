/*
 * Turns a terminal's name into a pair of indexes by stepping a cursor through the document and
 * counting on the way. The cursor is not rewound, so each lookup needs a fresh one.
 */
#include "result/json/qname_lookup.h"

#include <cstring>

namespace orvex {

JSONQName2NBestResultIdx::JSONQName2NBestResultIdx(OOCAllocator* own, BaseJSONCursor* cursor)
    : m_own(own), m_cursor(cursor) {
  m_cursor->IncRefCount();
}

JSONQName2NBestResultIdx::~JSONQName2NBestResultIdx() { m_cursor->DecRefCount(); }

Error JSONQName2NBestResultIdx::Create(OOCAllocator& mem, OOCAllocator& own, BaseJSONCursor* cursor,
                                       JSONQName2NBestResultIdx** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (cursor == nullptr) return err_GenerateErrorArg("cursor");
  return OOC_NewObject(mem, out, &own, cursor);
}

Error JSONQName2NBestResultIdx::GetHypWordIdxByQName(const JSONQName& qname, uint32_t* found, uint32_t* hypIndex,
                                                     uint32_t* wordIndex) {
  if (found == nullptr) return err_GenerateErrorArg("found");
  if (hypIndex == nullptr) return err_GenerateErrorArg("hypIndex");
  if (wordIndex == nullptr) return err_GenerateErrorArg("wordIndex");
  *found = 0;
  *hypIndex = 0;
  *wordIndex = 0;
  while (m_cursor->HasNext()) {
    VX_TRY(m_cursor->Next());
    const uint32_t kind = m_cursor->GetType();
    if (kind != kJSONCursorObjectStart && kind != kJSONCursorObjectEnd) continue;
    const JSONQName& at = m_cursor->BorrowQName();
    // A name of two segments is the hypothesis itself, so the word count starts afresh there; its
    // items have longer names.
    if (kind == kJSONCursorObjectStart && at.GetNbrSegments() == 2 && at.IsSegmentNamed(0, "_hypotheses")) {
      VX_TRY(at.GetLastSegmentIndex(hypIndex));
      *wordIndex = 0;
    }
    const char* type = nullptr;
    uint32_t has = 0;
    VX_TRY(m_cursor->ObjectBorrowStringValue("_type", &type, &has));
    if (has == 0 || type == nullptr) continue;
    // Tags count at start and end, terminals at the start only. For a terminal, a tag holding one
    // terminal, and another terminal, the terminals get 0, 2 and 4, and the tag takes 1 and 3.
    if (std::strcmp(type, "tag") == 0) {
      ++*wordIndex;
    } else if (std::strcmp(type, "terminal") == 0 && kind == kJSONCursorObjectStart) {
      if (at.IsEqualTo(qname)) {
        *found = 1;
        return kOk;
      }
      ++*wordIndex;
    }
  }
  return kOk;
}

}  // namespace orvex
