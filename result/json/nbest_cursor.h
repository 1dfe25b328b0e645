// Pull cursor over the JSON view of an N-best result. It converts one
// hypothesis at a time (NBest2JSON into a MemNBestJSONBuilder) and walks
// that hypothesis's items, so the whole document is never held. The
// position is the base cursor's qualified name, for example
// "_hypotheses" [0] "_items" [2] "_items" [0] "__states".
#ifndef ORVEX_RESULT_JSON_NBEST_CURSOR_H
#define ORVEX_RESULT_JSON_NBEST_CURSOR_H

#include <cstdint>

#include "platform/containers/ptr_containers.h"
#include "platform/json/json_cursor.h"
#include "result/json/json_text.h"
#include "result/json/nbest_json.h"

namespace orvex {

class NBestCursor : public ResultJSONCursor {
 public:
  // Keeps a reference on converter and source.
  NBestCursor(OOCAllocator* mem, OOCAllocator* own, NBest2JSON* converter, MemNBestJSONBuilder* source);
  ~NBestCursor() override;

  // Prepares a walk (the converter is started).
  static Error Create(OOCAllocator& mem, OOCAllocator& own, NBest2JSON* converter, MemNBestJSONBuilder* source,
                      NBestCursor** out);
  // Assembles builder, converter and cursor over a result: the builder
  // gets hiddenKeys, the cursor the error callback.
  static Error CreateForResult(OOCAllocator& own, INBestResult* result, uint32_t hiddenKeys,
                               JSONCursorErrorCallback callback, void* userData, BaseJSONCursor** out,
                               bool holdResult = true);

  Error Next() override;
  Error ArrayGetSize(uint32_t* size) override;
  Error ArrayGetItemsType(uint32_t* type) override;
  Error ArrayBorrowNumberValues(const uint16_t** values, uint32_t* count) override;
  Error ArrayBorrowStringValues(const char* const** values, uint32_t* count) override;
  Error ResetTo(const JSONQName* target) override;

 private:
  Error Init();
  Error PrepareWalk();
  void EndWalk();
  Error ConvertNext();
  Error PushItemsArray(JSONItem* first);
  void PopArray();
  void SetItem(JSONItem* item);

  bool AtHypotheses() const { return m_qname.IsLastSegmentNamed("_hypotheses"); }
  bool AtHypothesis() const { return m_qname.GetNbrSegments() == 2 && m_qname.IsSegmentNamed(0, "_hypotheses"); }
  bool AtItems() const { return m_qname.IsLastSegmentNamed("_items"); }
  bool AtItem() const {
    uint32_t n = m_qname.GetNbrSegments();
    return n > 3 && m_qname.IsSegmentNamed(n - 2, "_items");
  }
  bool AtNumberArray() const {
    return m_qname.IsLastSegmentNamed("__states") || m_qname.IsLastSegmentNamed("__units");
  }
  Error CurrentObject(const char* op, JSONObject** out) override;
  // The array under the cursor, null at a position without one.
  JSONArray* CurrentArray() const;

  NBest2JSON* m_converter;
  MemNBestJSONBuilder* m_source;
  uint32_t m_nbrHyps = 0;
  JSONHypothesis* m_hyp = nullptr;
  PtrStack* m_arrays = nullptr;
  JSONItem* m_item = nullptr;
  uint32_t m_converted = 0;
  PtrStack* m_parents = nullptr;
};

}  // namespace orvex

#endif
