/*
 * Steps through a JSON tree one position at a time, with an explicit stack of frames in place of
 * recursion. Next switches on the current kind and updates the kind, the qualified name and the
 * stack together; the base class moves are loops over Next that compare only kinds and names. The
 * top frame is the object or array under the cursor, at its end as well as its start, so the
 * accessors work in both places. Number and string keys are not positions of their own and are
 * read through the accessors.
 */
#include "platform/json/json_cursor.h"

namespace orvex {

// ---------------------------------------------------------------- BaseJSONCursor

bool BaseJSONCursor::HasNext() const {
  // A nested object's name holds at least its array and index, so an object end with an empty name
  // can only be the root's.
  return !(m_kind == kJSONCursorObjectEnd && m_qname.IsEmpty());
}

Error BaseJSONCursor::DoNextAtNone() {
  m_qname.Clear();
  m_kind = kJSONCursorObjectStart;
  return kOk;
}

Error BaseJSONCursor::GenerateParseError(const char* operation) {
  Error e = err_GenerateErrorDataF("%s: not possible at this JSON position", operation);
  if (m_errorCallback != nullptr) {
    // The callback may report errors of its own; the caller still sees ours.
    VX_ERROR_INFO saved = err_LastInfo();
    m_errorCallback(m_errorUserData, operation, e.code);
    err_RestoreLastInfo(saved);
  }
  return e;
}

Error BaseJSONCursor::CheckOnObject(const char* operation) {
  if (m_kind != kJSONCursorObjectStart && m_kind != kJSONCursorObjectEnd) {
    return GenerateParseError(operation);
  }
  return kOk;
}

Error BaseJSONCursor::CheckOnArray(const char* operation) {
  if (m_kind != kJSONCursorArrayStart && m_kind != kJSONCursorArrayEnd) {
    return GenerateParseError(operation);
  }
  return kOk;
}

Error BaseJSONCursor::CheckOnNumberArray(const char* operation) {
  VX_TRY(CheckOnArray(operation));
  uint32_t type = 0;
  VX_TRY(ArrayGetItemsType(&type));
  if (type != kJSONItemsTypeUShort) return GenerateParseError(operation);
  return kOk;
}

Error BaseJSONCursor::AdvanceTo(const JSONQName& target) {
  for (;;) {
    // An end carries the same name as its start, so the kind is tested too. The walk only goes
    // forward: a target already passed runs into the parse error below unless the cursor is reset
    // first.
    if ((m_kind == kJSONCursorObjectStart || m_kind == kJSONCursorArrayStart) &&
        m_qname.IsEqualTo(target)) {
      return kOk;
    }
    if (!HasNext()) return GenerateParseError("vx_JSONCursorAdvanceTo");
    VX_TRY(Next());
  }
}

Error BaseJSONCursor::AdvanceToNextArrayItem(uint32_t* found) {
  const char* op = "vx_JSONCursorAdvanceToNextArrayItem";
  if (found == nullptr) return err_GenerateErrorArg("found");
  *found = 0;
  const bool atStart = m_kind == kJSONCursorObjectStart || m_kind == kJSONCursorArrayStart;
  uint32_t n = m_qname.GetNbrSegments();
  if (m_kind == kJSONCursorArrayStart) {
    // The first item, or the end of an empty array.
    VX_TRY(Next());
  } else if (atStart && n != 0 && !m_qname.IsLastSegmentAName()) {
    // Skip to the end of this item: the first end at the same depth.
    do {
      // From a[0], where n is 2, the member array a[0].b ends at three segments and is passed
      // over; the loop stops at the end of a[0] itself.
      VX_TRY(Next());
    } while (!(m_qname.GetNbrSegments() == n &&
               (m_kind == kJSONCursorObjectEnd || m_kind == kJSONCursorArrayEnd)));
    VX_TRY(Next());
    // Now n is the array's own depth, as in the first branch, so one test serves both. Leaving
    // a[0] makes n 1: a[1] has two segments and is found, while the end of a has one.
    --n;
  } else {
    return GenerateParseError(op);
  }
  if ((m_kind == kJSONCursorObjectStart || m_kind == kJSONCursorArrayStart) &&
      m_qname.GetNbrSegments() == n + 1) {
    *found = 1;
  }
  return kOk;
}

Error BaseJSONCursor::ResetTo(const JSONQName* target) {
  m_kind = kJSONCursorNone;
  m_qname.Clear();
  if (target != nullptr && !target->IsEmpty()) return AdvanceTo(*target);
  return kOk;
}

// ---------------------------------------------------------------- JSONTreeCursor

JSONTreeCursor::JSONTreeCursor(OOCAllocator* mem, OOCAllocator* own, JSONObject* root)
    : BaseJSONCursor(mem, own), m_root(root) {
  // The frames point into the tree without taking references, so this one has to last as long as
  // the cursor.
  m_root->IncRefCount();
}

JSONTreeCursor::~JSONTreeCursor() {
  m_own->Free(m_frames);
  m_root->DecRefCount();
}

Error JSONTreeCursor::Create(OOCAllocator& mem, OOCAllocator& own, JSONObject* root,
                             JSONTreeCursor** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (root == nullptr) return err_GenerateErrorArg("root");
  return OOC_NewObject(mem, out, &mem, &own, root);
}

// May move m_frames, so a Frame reference taken before the call must not be used after it.
Error JSONTreeCursor::Push(const Frame& frame) {
  if (m_depth == m_capacity) {
    uint32_t cap = vx_GrowCapacity(m_capacity, m_depth + 1);
    VX_TRY(m_own->ReallocArray(&m_frames, cap));
    m_capacity = cap;
  }
  m_frames[m_depth++] = frame;
  return kOk;
}

Error JSONTreeCursor::NextInObject() {
  Frame& obj = m_frames[m_depth - 1];
  if (obj.nextMember >= obj.object->GetNbrArrays()) {
    // The object's frame stays on the stack so that the accessors still reach it at its end.
    m_kind = kJSONCursorObjectEnd;
    return kOk;
  }
  uint32_t i = obj.nextMember;
  VX_TRY(m_qname.AddNameSegment(obj.object->BorrowArrayKey(i)));
  // If this fails the name segment is taken back and nextMember is untouched, which leaves the
  // cursor where it was.
  Error e = Push(Frame{nullptr, obj.object->BorrowArray(i), nullptr, 0});
  if (e) {
    (void)m_qname.RemoveLastSegment();
    return e;
  }
  // Indexed afresh because Push may have moved the frames and left obj dangling.
  m_frames[m_depth - 2].nextMember = i + 1;
  m_kind = kJSONCursorArrayStart;
  return kOk;
}

Error JSONTreeCursor::Next() {
  if (!HasNext()) return GenerateParseError("vx_JSONCursorNext");
  switch (m_kind) {
    case kJSONCursorNone: {
      m_depth = 0;
      VX_TRY(Push(Frame{m_root, nullptr, nullptr, 0}));
      return DoNextAtNone();
    }
    case kJSONCursorObjectStart:
      return NextInObject();
    // HasNext has already turned away the end of the root, so the frame below the top is the item
    // array that holds this object.
    case kJSONCursorObjectEnd: {
      // An element of an item array ends: its sibling or the array's end.
      Frame& parent = m_frames[m_depth - 2];
      JSONItem* next = parent.element->BorrowSibling();
      if (next == nullptr) {
        // Dropping the element's frame and its index segment makes the array current again, under
        // its own name.
        --m_depth;
        VX_TRY(m_qname.RemoveLastSegment());
        m_kind = kJSONCursorArrayEnd;
        return kOk;
      }
      // Checked before the name or the frames change, so a wrong item leaves the position as it
      // was.
      JSONObject* obj = next->DynCastToIJSONObject();
      if (obj == nullptr) return err_GenerateErrorData("JSON item array holds an item that is not an object");
      VX_TRY(m_qname.IncrementIndexSegment());
      parent.element = next;
      // Takes over the finished sibling's frame, with nextMember back at 0, so the stack does not
      // grow with the number of elements.
      m_frames[m_depth - 1] = Frame{obj, nullptr, nullptr, 0};
      m_kind = kJSONCursorObjectStart;
      return kOk;
    }
    case kJSONCursorArrayStart: {
      Frame& arr = m_frames[m_depth - 1];
      // Only item arrays have positions inside. An array of numbers or strings goes from its start
      // straight to its end, just like an empty one.
      JSONItem* first = arr.array->GetItemsType() == kJSONItemsTypeObject ? arr.array->BorrowChild() : nullptr;
      if (first == nullptr) {
        m_kind = kJSONCursorArrayEnd;
        return kOk;
      }
      JSONObject* obj = first->DynCastToIJSONObject();
      if (obj == nullptr) return err_GenerateErrorData("JSON item array holds an item that is not an object");
      VX_TRY(m_qname.AddIndexSegment(0));
      Error e = Push(Frame{obj, nullptr, nullptr, 0});
      if (e) {
        (void)m_qname.RemoveLastSegment();
        return e;
      }
      // Remembered so that the element's end can find its sibling; this too is indexed after Push.
      m_frames[m_depth - 2].element = first;
      m_kind = kJSONCursorObjectStart;
      return kOk;
    }
    case kJSONCursorArrayEnd: {
      // Leave the member array and go on in its object without allocating:
      // the array's frame and name segment are reused for the next member.
      Frame& obj = m_frames[m_depth - 2];
      VX_TRY(m_qname.RemoveLastSegment());
      // With member arrays a and b, the object's start enters a and sets nextMember to 1, the end
      // of a enters b and sets it to 2, and the end of b finds nothing left and ends the object.
      if (obj.nextMember >= obj.object->GetNbrArrays()) {
        --m_depth;
        m_kind = kJSONCursorObjectEnd;
        return kOk;
      }
      uint32_t i = obj.nextMember++;
      VX_TRY(m_qname.AddNameSegment(obj.object->BorrowArrayKey(i)));
      m_frames[m_depth - 1] = Frame{nullptr, obj.object->BorrowArray(i), nullptr, 0};
      m_kind = kJSONCursorArrayStart;
      return kOk;
    }
    default:
      return err_GenerateErrorInternal();
  }
}

// A frame has either its object or its array set, so this is null while an array is on top.
// Callers check the position first and then use the result without a null test.
JSONObject* JSONTreeCursor::CurrentObject() const {
  if (m_depth == 0) return nullptr;
  return m_frames[m_depth - 1].object;
}

JSONArray* JSONTreeCursor::CurrentArray() const {
  if (m_depth == 0) return nullptr;
  return m_frames[m_depth - 1].array;
}

Error JSONTreeCursor::ArrayGetSize(uint32_t* size) {
  VX_TRY(CheckOnArray("vx_JSONCursorArrayGetSize"));
  if (size == nullptr) return err_GenerateErrorArg("size");
  *size = CurrentArray()->GetSize();
  return kOk;
}

Error JSONTreeCursor::ArrayGetItemsType(uint32_t* type) {
  VX_TRY(CheckOnArray("vx_JSONCursorArrayGetItemsType"));
  if (type == nullptr) return err_GenerateErrorArg("type");
  *type = CurrentArray()->GetItemsType();
  return kOk;
}

Error JSONTreeCursor::ArrayBorrowNumberValues(const uint16_t** values, uint32_t* count) {
  VX_TRY(CheckOnNumberArray("vx_JSONCursorArrayBorrowNumberValues"));
  return CurrentArray()->BorrowNumberValues(values, count);
}

Error JSONTreeCursor::ArrayBorrowStringValues(const char* const** values, uint32_t* count) {
  VX_TRY(CheckOnArray("vx_JSONCursorArrayBorrowStringValues"));
  // CheckOnArray accepts an array of any item type, so the type is tested here before strings are
  // lent.
  if (CurrentArray()->GetItemsType() != kJSONItemsTypeString) {
    return GenerateParseError("vx_JSONCursorArrayBorrowStringValues");
  }
  return CurrentArray()->BorrowStringValues(values, count);
}

Error JSONTreeCursor::ObjectGetNumberValue(const char* key, uint32_t* value) {
  VX_TRY(CheckOnObject("vx_JSONCursorObjectGetNumberValue"));
  return CurrentObject()->GetNumberValue(key, value);
}

Error JSONTreeCursor::ObjectBorrowStringValue(const char* key, const char** text, uint32_t* found) {
  VX_TRY(CheckOnObject("vx_JSONCursorObjectBorrowStringValue"));
  return CurrentObject()->BorrowStringValue(key, text, found);
}

Error JSONTreeCursor::ObjectBorrowStringKeys(const char* const** keys, uint32_t* count) {
  VX_TRY(CheckOnObject("vx_JSONCursorObjectBorrowStringKeys"));
  return CurrentObject()->BorrowStringKeys(keys, count);
}

Error JSONTreeCursor::ObjectBorrowNumberKeys(const char* const** keys, uint32_t* count) {
  VX_TRY(CheckOnObject("vx_JSONCursorObjectBorrowNumberKeys"));
  return CurrentObject()->BorrowNumberKeys(keys, count);
}

Error JSONTreeCursor::ResetTo(const JSONQName* target) {
  // Empties the stack but keeps its memory for the next walk; the root's frame is pushed again by
  // the first Next.
  m_depth = 0;
  return BaseJSONCursor::ResetTo(target);
}

}  // namespace orvex
