/*
 * Walks an N-best result as a JSON document, one position per call of Next. Next picks its branch
 * from the qualified name and then from m_kind, and keeps both in step with the current item, the
 * current hypothesis and the two stacks. m_parents holds the items whose children are being
 * walked; m_arrays holds the open arrays of hypotheses and items, the innermost on top. Starting
 * over takes EndWalk first and then PrepareWalk, which starts the converter again.
 */
#include "result/json/nbest_cursor.h"

namespace orvex {

namespace {

constexpr uint32_t kStackSize = 5;

void Release(JSONItem*& item) {
  if (item != nullptr) item->DecRefCount();
  item = nullptr;
}

// The stacks are null until Init makes them, so the null test lets EndWalk run on a cursor whose
// Init did not get that far.
void EmptyStack(PtrStack* stack) {
  if (stack == nullptr) return;
  while (!stack->IsEmpty()) static_cast<JSONItem*>(stack->Remove())->DecRefCount();
}

}  // namespace

NBestCursor::NBestCursor(OOCAllocator* mem, OOCAllocator* own, NBest2JSON* converter, MemNBestJSONBuilder* source)
    : ResultJSONCursor(mem, own), m_converter(converter), m_source(source) {
  m_converter->IncRefCount();
  m_source->IncRefCount();
}

NBestCursor::~NBestCursor() {
  // Comes first because it still uses the converter and both stacks, which are given up below.
  EndWalk();
  PtrStack::Delete(m_parents);
  PtrStack::Delete(m_arrays);
  Release(m_item);
  if (m_hyp != nullptr) m_hyp->DecRefCount();
  m_source->DecRefCount();
  m_converter->DecRefCount();
}

Error NBestCursor::Create(OOCAllocator& mem, OOCAllocator& own, NBest2JSON* converter, MemNBestJSONBuilder* source,
                          NBestCursor** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (converter == nullptr) return err_GenerateErrorArg("converter");
  if (source == nullptr) return err_GenerateErrorArg("source");
  return OOC_CreateObject(mem, out, [](NBestCursor* c) { return c->Init(); }, &mem, &own, converter, source);
}

Error NBestCursor::CreateForResult(OOCAllocator& own, INBestResult* result, uint32_t hiddenKeys,
                                   JSONCursorErrorCallback callback, void* userData, BaseJSONCursor** out,
                                   bool holdResult) {
  *out = nullptr;
  MemNBestJSONBuilder* builder = nullptr;
  VX_TRY(MemNBestJSONBuilder::Create(own, own, &builder));
  builder->SetHiddenKeys(hiddenKeys);
  NBest2JSON* converter = nullptr;
  // The error is kept in e instead of returned at once, so that the local references on converter
  // and builder are released on failure too. On success the cursor lives on with the references
  // its constructor took.
  Error e = NBest2JSON::Create(own, own, result, builder, &converter, holdResult);
  NBestCursor* cursor = nullptr;
  if (!e) e = Create(own, own, converter, builder, &cursor);
  if (converter != nullptr) converter->DecRefCount();
  builder->DecRefCount();
  VX_TRY(e);
  cursor->SetErrorCallback(callback, userData);
  *out = cursor;
  return kOk;
}

Error NBestCursor::Init() {
  VX_TRY(PtrStack::Create(*m_own, *m_own, kStackSize, 0, &m_arrays));
  VX_TRY(PtrStack::Create(*m_own, *m_own, kStackSize, 0, &m_parents));
  return PrepareWalk();
}

Error NBestCursor::PrepareWalk() {
  m_kind = kJSONCursorNone;
  m_nbrHyps = 0;
  m_converted = 0;
  if (m_hyp != nullptr) m_hyp->DecRefCount();
  m_hyp = nullptr;
  Release(m_item);
  return m_converter->Start();
}

void NBestCursor::EndWalk() {
  // Stopping only closes the builder's document; nothing is left to report.
  (void)m_converter->Stop();
  EmptyStack(m_parents);
  EmptyStack(m_arrays);
}

// Takes over the caller's reference on item without adding one; null leaves no current item.
void NBestCursor::SetItem(JSONItem* item) {
  Release(m_item);
  m_item = item;
}

Error NBestCursor::ConvertNext() {
  VX_TRY(m_converter->ConvertNextHypothesis());
  JSONHypothesis* h = m_source->BorrowHypothesis();
  if (h == nullptr) return err_GenerateErrorInternal();
  // The new hypothesis is referenced before the old one is released, so it would survive even if
  // both were the same object.
  h->IncRefCount();
  if (m_hyp != nullptr) m_hyp->DecRefCount();
  m_hyp = h;
  SetItem(h->GetFirstItem());
  ++m_converted;
  return kOk;
}

// Makes the array that answers size and type queries while the cursor is on a list of items. first
// is null for a hypothesis without items, and its reference stays with the caller. On success the
// stack owns the array.
Error NBestCursor::PushItemsArray(JSONItem* first) {
  JSONItemArray* array = nullptr;
  VX_TRY(JSONItemArray::Create(*m_own, *m_own, &array));
  array->SetChild(first);
  Error e = m_arrays->Put(array);
  if (e) array->DecRefCount();
  return e;
}

void NBestCursor::PopArray() {
  JSONItem* top = static_cast<JSONItem*>(m_arrays->Remove());
  if (top != nullptr) top->DecRefCount();
}

Error NBestCursor::Next() {
  if (!HasNext()) return GenerateParseError("vx_JSONCursorNext");
  if (m_kind == kJSONCursorNone) return DoNextAtNone();
  // Needs more than three segments with "_items" next to last. "_hypotheses" [0] "_items" [2] has
  // four and matches; adding "__states" puts the index next to last, so the number array branch
  // takes over.
  if (AtItem()) {
    if (m_kind == kJSONCursorObjectStart) {
      JSONItem* child = m_item->GetChild();
      if (child == nullptr) {
        m_kind = kJSONCursorObjectEnd;
        return kOk;
      }
      // A child that is an array itself is a number array and is entered directly. Any other child
      // is the first of a linked list of items, which needs an array made for it on m_arrays.
      // Name, array and parent are added in that order and undone in reverse, so a failure leaves
      // the cursor on the same object start.
      Error e = child->DynCastToIJSONArray() == nullptr ? m_qname.AddNameSegment("_items")
                                                        : m_qname.AddNameSegment("__states");
      if (!e && child->DynCastToIJSONArray() == nullptr) {
        e = PushItemsArray(child);
        if (e) (void)m_qname.RemoveLastSegment();
      }
      if (!e) {
        e = m_parents->Put(m_item);
        if (e && child->DynCastToIJSONArray() == nullptr) PopArray();
        if (e) (void)m_qname.RemoveLastSegment();
      }
      if (e) {
        child->DecRefCount();
        return e;
      }
      m_item = child;  // the parent stack holds the item's reference now
      m_kind = kJSONCursorArrayStart;
      return kOk;
    }
    if (m_kind == kJSONCursorObjectEnd) {
      // GetSibling hands out a reference: SetItem takes it over below, and the failure path has to
      // drop it.
      JSONItem* sibling = m_item->GetSibling();
      if (sibling == nullptr) {
        VX_TRY(m_qname.RemoveLastSegment());
        m_kind = kJSONCursorArrayEnd;
        return kOk;
      }
      Error e = m_qname.IncrementIndexSegment();
      if (e) {
        sibling->DecRefCount();
        return e;
      }
      SetItem(sibling);
      m_kind = kJSONCursorObjectStart;
    }
    return kOk;
  }
  if (AtItems()) {
    if (m_kind == kJSONCursorArrayStart) {
      // At an array start m_item is already the first element, so null means an empty list and the
      // array ends without an index segment.
      if (m_item != nullptr) {
        VX_TRY(m_qname.AddIndexSegment(0));
        m_kind = kJSONCursorObjectStart;
      } else {
        m_kind = kJSONCursorArrayEnd;
      }
    } else if (m_kind == kJSONCursorArrayEnd) {
      VX_TRY(m_qname.RemoveLastSegment());
      // Gives the parent back its place as current item. Leaving "_items" [2] "_items" makes item
      // 2 current at its object end, and the next call looks for its sibling. The hypothesis's own
      // list was entered without pushing a parent.
      SetItem(static_cast<JSONItem*>(m_parents->Remove()));
      PopArray();
      m_kind = kJSONCursorObjectEnd;
    }
    return kOk;
  }
  if (AtHypothesis()) {
    if (m_kind == kJSONCursorObjectStart) {
      VX_TRY(m_qname.AddNameSegment("_items"));
      Error e = PushItemsArray(m_item);
      if (e) {
        (void)m_qname.RemoveLastSegment();
        return e;
      }
      m_kind = kJSONCursorArrayStart;
    } else if (m_kind == kJSONCursorObjectEnd) {
      // m_converted counts the current hypothesis as well. With two hypotheses it is 1 at the end
      // of the first, so the second is converted; at the end of the second it is 2 and the array
      // ends.
      if (m_converted < m_nbrHyps) {
        VX_TRY(ConvertNext());
        VX_TRY(m_qname.IncrementIndexSegment());
        m_kind = kJSONCursorObjectStart;
      } else {
        VX_TRY(m_qname.RemoveLastSegment());
        m_kind = kJSONCursorArrayEnd;
      }
    }
    return kOk;
  }
  if (AtHypotheses()) {
    if (m_kind == kJSONCursorArrayStart) {
      if (m_nbrHyps == 0) {
        m_kind = kJSONCursorArrayEnd;
        return kOk;
      }
      VX_TRY(ConvertNext());
      VX_TRY(m_qname.AddIndexSegment(0));
      m_kind = kJSONCursorObjectStart;
    } else if (m_kind == kJSONCursorArrayEnd) {
      VX_TRY(m_qname.RemoveLastSegment());
      PopArray();
      m_kind = kJSONCursorObjectEnd;
    }
    return kOk;
  }
  if (IsAtRootStart()) {
    uint32_t n = m_converter->GetNbrHypotheses();
    JSONItemArray* array = nullptr;
    // The array is given the count n up front because no hypothesis has been converted at this
    // point.
    VX_TRY(n != 0 ? JSONItemArray::CreateWithSize(*m_own, *m_own, n, &array)
                  : JSONItemArray::Create(*m_own, *m_own, &array));
    Error e = m_qname.AddNameSegment("_hypotheses");
    if (!e) {
      e = m_arrays->Put(array);
      if (e) (void)m_qname.RemoveLastSegment();
    }
    if (e) {
      array->DecRefCount();
      return e;
    }
    m_nbrHyps = n;
    m_kind = kJSONCursorArrayStart;
    return kOk;
  }
  if (AtNumberArray()) {
    if (m_kind == kJSONCursorArrayStart) {
      m_kind = kJSONCursorArrayEnd;
    } else if (m_kind == kJSONCursorArrayEnd) {
      // The number arrays of one item are siblings: the first was entered as "__states", a
      // following one is named "__units". The parent stays on m_parents until the last of them
      // ends.
      JSONItem* sibling = m_item->GetSibling();
      VX_TRY(m_qname.RemoveLastSegment());
      if (sibling == nullptr) {
        SetItem(static_cast<JSONItem*>(m_parents->Remove()));
        m_kind = kJSONCursorObjectEnd;
        return kOk;
      }
      Error e = m_qname.AddNameSegment("__units");
      if (e) {
        sibling->DecRefCount();
        return e;
      }
      SetItem(sibling);
      m_kind = kJSONCursorArrayStart;
    }
    return kOk;
  }
  return kOk;
}

// Looks at the position only after CheckOnObject has accepted it. An item that does not cast to an
// object ends in the same parse error, so on success out is not null.
Error NBestCursor::CurrentObject(const char* op, JSONObject** out) {
  *out = nullptr;
  VX_TRY(CheckOnObject(op));
  if (AtItem()) {
    *out = m_item != nullptr ? m_item->DynCastToIJSONObject() : nullptr;
  } else if (AtHypothesis()) {
    *out = m_hyp;
  } else if (IsAtRoot()) {
    *out = m_source->CastToIJSONObject();
  }
  if (*out == nullptr) return GenerateParseError(op);
  return kOk;
}

JSONArray* NBestCursor::CurrentArray() const {
  if (AtHypotheses() || AtItems()) {
    // Leaving an inner list pops its array, so the top is again the array of the enclosing level.
    // Number arrays are not pushed; there the current item is the array.
    JSONItem* top = static_cast<JSONItem*>(m_arrays->Top());
    return top != nullptr ? top->DynCastToIJSONArray() : nullptr;
  }
  if (AtNumberArray() && m_item != nullptr) return m_item->DynCastToIJSONArray();
  return nullptr;
}

Error NBestCursor::ArrayGetSize(uint32_t* size) {
  VX_TRY(CheckOnArray("vx_JSONCursorArrayGetSize"));
  JSONArray* a = CurrentArray();
  if (a != nullptr) *size = a->GetSize();
  return kOk;
}

Error NBestCursor::ArrayGetItemsType(uint32_t* type) {
  VX_TRY(CheckOnArray("vx_JSONCursorArrayGetItemsType"));
  JSONArray* a = CurrentArray();
  if (a != nullptr) *type = a->GetItemsType();
  return kOk;
}

Error NBestCursor::ArrayBorrowNumberValues(const uint16_t** values, uint32_t* count) {
  VX_TRY(CheckOnNumberArray("vx_JSONCursorArrayBorrowNumberValues"));
  JSONArray* a = CurrentArray();
  if (a == nullptr) return GenerateParseError("vx_JSONCursorArrayBorrowNumberValues");
  return a->BorrowNumberValues(values, count);
}

// An error at every position, since the walk stops only at arrays of hypotheses, items or numbers.
Error NBestCursor::ArrayBorrowStringValues(const char* const** /*values*/, uint32_t* /*count*/) {
  return GenerateParseError("vx_JSONCursorArrayBorrowStringValues");
}

Error NBestCursor::ResetTo(const JSONQName* target) {
  // The old walk's references and the converter's run have to end before PrepareWalk starts the
  // converter again; only then does the base class deal with target.
  EndWalk();
  VX_TRY(PrepareWalk());
  return ResultJSONCursor::ResetTo(target);
}

}  // namespace orvex
