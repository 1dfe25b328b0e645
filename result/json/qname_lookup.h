// Finds the word behind a terminal's qualified name in an N-best result's
// JSON document ("_hypotheses" [1] "_items" [3], or nested in a tag,
// "_hypotheses" [0] "_items" [2] "_items" [0]) by walking a cursor over
// the document. The word index counts every terminal once and every tag
// twice (its opening and its closing marker), in document order: the
// position in the hypothesis's word array.
#ifndef ORVEX_RESULT_JSON_QNAME_LOOKUP_H
#define ORVEX_RESULT_JSON_QNAME_LOOKUP_H

#include <cstdint>

#include "platform/json/json_cursor.h"
#include "platform/object.h"

namespace orvex {

class JSONQName2NBestResultIdx : public Object {
 public:
  // Keeps a reference on the cursor, which must not have moved yet.
  JSONQName2NBestResultIdx(OOCAllocator* own, BaseJSONCursor* cursor);
  ~JSONQName2NBestResultIdx() override;

  // Deleted with OOC_PlacementDeleteObject(mem, object).
  static Error Create(OOCAllocator& mem, OOCAllocator& own, BaseJSONCursor* cursor, JSONQName2NBestResultIdx** out);

  // *found is 1 when a terminal has exactly that name; without one the
  // outputs hold the last hypothesis reached and its word count.
  Error GetHypWordIdxByQName(const JSONQName& qname, uint32_t* found, uint32_t* hypIndex, uint32_t* wordIndex);

 private:
  [[maybe_unused]] OOCAllocator* m_own;
  BaseJSONCursor* m_cursor;
};

}  // namespace orvex

#endif
