/*
 * Presents a spelled-letters result as a JSON document that is read through a cursor and built one
 * segment at a time. When the walk reaches a segment, the cursor asks the converter for it, and
 * the converter has the builder make the segment item and its chain of letters. Creating a cursor
 * already fetches the segments, and destroying it hands them back through Stop, so the result must
 * outlive the cursor or be held by the converter.
 */
#include "result/json/spelled_letters_json.h"

#include "platform/object.h"

namespace orvex {

namespace {

constexpr int32_t kNoUserId = -1;

template <class T>
void ReleaseObject(T*& item) {
  if (item != nullptr) item->DecRefCount();
  item = nullptr;
}

}  // namespace

// ---------------------------------------------------------------- items

Error JSONSegment::Create(OOCAllocator& mem, OOCAllocator& own, const SpelledLettersSegment& seg,
                          JSONSegment** out) {
  return OOC_CreateObject(
      mem, out,
      [&](JSONSegment* o) -> Error {
        VX_TRY(o->AddNumberValue("_beginTimeMs", seg.beginMs));
        return o->AddNumberValue("_endTimeMs", seg.endMs);
      },
      &mem, &own);
}

Error JSONLetter::Create(OOCAllocator& mem, OOCAllocator& own, const SpelledLettersLetter& l, JSONLetter** out) {
  return OOC_CreateObject(
      mem, out,
      [&](JSONLetter* o) -> Error {
        if (l.letter != nullptr && l.letter[0] != '\0') VX_TRY(o->AddStringValue("_letter", l.letter));
        VX_TRY(o->AddNumberValue("_normalizedScore", l.normalizedScore));
        VX_TRY(o->AddNumberValue("_score", l.score));
        if (l.userId == kNoUserId) return kOk;
        // The id is a single 32-bit value here, so the high word is written as 0: id 7 gives 0 and
        // 7.
        VX_TRY(o->AddNumberValue("_userID.hi32", 0));
        return o->AddNumberValue("_userID.lo32", static_cast<uint32_t>(l.userId));
      },
      &mem, &own);
}

// ---------------------------------------------------------------- builder

MemSpelledLettersJSONBuilder::~MemSpelledLettersJSONBuilder() {
  ReleaseObject(m_segment);
  ReleaseObject(m_current);
  ReleaseObject(m_root);
  ReleaseObject(m_segments);
}

Error MemSpelledLettersJSONBuilder::Create(OOCAllocator& mem, OOCAllocator& own,
                                           MemSpelledLettersJSONBuilder** out) {
  return OOC_NewObject(mem, out, &mem, &own);
}

// The new root is complete before the old one is released, so a failure keeps the root already in
// place.
Error MemSpelledLettersJSONBuilder::OpenSpelledLetters() {
  JSONObject* root = nullptr;
  VX_TRY(JSONObject::CreateNoCopyOfStrings(*m_own, *m_own, &root));
  Error e = root->AddStringValue("_resultType", "SpelledLetters");
  if (e) {
    root->DecRefCount();
    return e;
  }
  ReleaseObject(m_root);
  m_root = root;
  return kOk;
}

// The array gets the size of the whole result up front, because OpenSegment builds segments one by
// one without adding them to it.
Error MemSpelledLettersJSONBuilder::OpenSegments(uint32_t count) {
  JSONItemArray* a = nullptr;
  VX_TRY(JSONItemArray::CreateWithSize(*m_own, *m_own, count, &a));
  ReleaseObject(m_segments);
  m_segments = a;
  return kOk;
}

// Both items are created before anything is replaced, so a failure keeps the previous segment.
// m_current then starts as the empty letters array, which tells AddLetter that the next letter is
// the first.
Error MemSpelledLettersJSONBuilder::OpenSegment(const SpelledLettersSegment& seg) {
  JSONSegment* s = nullptr;
  JSONItemArray* letters = nullptr;
  VX_TRY(JSONSegment::Create(*m_own, *m_own, seg, &s));
  Error e = JSONItemArray::Create(*m_own, *m_own, &letters);
  if (e) {
    s->DecRefCount();
    return e;
  }
  s->SetChild(letters);
  ReleaseObject(m_segment);
  m_segment = s;
  ReleaseObject(m_current);
  m_current = letters;
  return kOk;
}

// Chains the letters: for a, b, c the array gets a as its child, a gets b as its sibling and b
// gets c. m_current moves along to the letter added last.
Error MemSpelledLettersJSONBuilder::AddLetter(const SpelledLettersLetter& letter) {
  if (m_current == nullptr) return err_GenerateErrorData("There is no a JSON item to add element!");
  JSONLetter* l = nullptr;
  VX_TRY(JSONLetter::Create(*m_own, *m_own, letter, &l));
  if (m_current->DynCastToIJSONArray() != nullptr) {
    m_current->SetChild(l);
  } else {
    m_current->SetSibling(l);
  }
  ReleaseObject(m_current);
  m_current = l;
  return kOk;
}

Error MemSpelledLettersJSONBuilder::CloseSegments() {
  ReleaseObject(m_segments);
  return kOk;
}

Error MemSpelledLettersJSONBuilder::CloseSpelledLetters() {
  ReleaseObject(m_root);
  ReleaseObject(m_current);
  return kOk;
}

// ---------------------------------------------------------------- converter

SpelledLetters2JSON::SpelledLetters2JSON(OOCAllocator* mem, ISpelledLettersResult* result,
                                         MemSpelledLettersJSONBuilder* builder, bool holdResult)
    : RefCounted(mem), m_result(result), m_builder(builder), m_holdResult(holdResult) {
  if (m_holdResult) m_result->IncRefCount();
  m_builder->IncRefCount();
}

SpelledLetters2JSON::~SpelledLetters2JSON() {
  m_builder->DecRefCount();
  if (m_holdResult) m_result->DecRefCount();
}

Error SpelledLetters2JSON::Create(OOCAllocator& mem, ISpelledLettersResult* result,
                                  MemSpelledLettersJSONBuilder* builder, SpelledLetters2JSON** out,
                                  bool holdResult) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (result == nullptr) return err_GenerateErrorArg("result");
  if (builder == nullptr) return err_GenerateErrorArg("builder");
  return OOC_NewObject(mem, out, &mem, result, builder, holdResult);
}

Error SpelledLetters2JSON::Start() {
  VX_TRY(m_builder->OpenSpelledLetters());
  SpelledLettersSegment* segs = nullptr;
  uint32_t count = 0;
  VX_TRY(m_result->FetchSegments(&segs, &count));
  m_segs = segs;
  m_count = count;
  // Set as soon as the fetch has succeeded and before OpenSegments can fail, so that Stop knows
  // there are segments to give back.
  m_started = true;
  return m_builder->OpenSegments(count);
}

Error SpelledLetters2JSON::ConvertNextSegment() {
  if (m_segs == nullptr) return kOk;
  if (m_next >= m_count) return err_GenerateErrorInternal();
  const SpelledLettersSegment& seg = m_segs[m_next];
  VX_TRY(m_builder->OpenSegment(seg));
  for (uint32_t i = 0; i < seg.nbrLetters; ++i) VX_TRY(m_builder->AddLetter(seg.letters[i]));
  VX_TRY(m_builder->CloseSegment());
  // The index advances only after the whole segment is built, so a call after an error begins the
  // same segment again.
  ++m_next;
  return kOk;
}

// Runs each step even if an earlier one failed and reports the first error. Clearing m_started
// keeps a second Stop from returning the segments twice.
Error SpelledLetters2JSON::Stop() {
  Error e = m_builder->CloseSegments();
  if (m_started) err_KeepFirst(e, m_result->ReturnSegments(m_segs));
  m_started = false;
  m_segs = nullptr;
  err_KeepFirst(e, m_builder->CloseSpelledLetters());
  VX_TRY(e);
  m_next = 0;
  return kOk;
}

// ---------------------------------------------------------------- cursor

SpelledLettersCursor::SpelledLettersCursor(OOCAllocator* mem, OOCAllocator* own, SpelledLetters2JSON* converter,
                                           MemSpelledLettersJSONBuilder* builder)
    : ResultJSONCursor(mem, own), m_converter(converter), m_builder(builder) {
  m_converter->IncRefCount();
  m_builder->IncRefCount();
}

SpelledLettersCursor::~SpelledLettersCursor() {
  (void)m_converter->Stop();
  // These references go only after Stop, which works through both the converter and the builder.
  m_builder->DecRefCount();
  m_converter->DecRefCount();
  ReleaseObject(m_item);
  ReleaseObject(m_segment);
}

Error SpelledLettersCursor::Create(OOCAllocator& mem, OOCAllocator& own, SpelledLetters2JSON* converter,
                                   MemSpelledLettersJSONBuilder* builder, SpelledLettersCursor** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (converter == nullptr) return err_GenerateErrorArg("converter");
  if (builder == nullptr) return err_GenerateErrorArg("builder");
  return OOC_CreateObject(mem, out, [](SpelledLettersCursor* c) { return c->PrepareWalk(); }, &mem, &own,
                          converter, builder);
}

Error SpelledLettersCursor::CreateForResult(OOCAllocator& own, ISpelledLettersResult* result,
                                            JSONCursorErrorCallback callback, void* userData, BaseJSONCursor** out,
                                            bool holdResult) {
  *out = nullptr;
  MemSpelledLettersJSONBuilder* builder = nullptr;
  VX_TRY(MemSpelledLettersJSONBuilder::Create(own, own, &builder));
  SpelledLetters2JSON* converter = nullptr;
  Error e = SpelledLetters2JSON::Create(own, result, builder, &converter, holdResult);
  SpelledLettersCursor* cursor = nullptr;
  if (!e) e = Create(own, own, converter, builder, &cursor);
  // On success the cursor has references of its own and on failure these objects have no further
  // use, so both paths drop the creating references. converter is null if its own creation failed.
  if (converter != nullptr) converter->DecRefCount();
  builder->DecRefCount();
  VX_TRY(e);
  cursor->SetErrorCallback(callback, userData);
  *out = cursor;
  return kOk;
}

// Puts the walk before its first event and fetches the segments. A converter that is already
// started must be stopped first, since Start overwrites m_segs.
Error SpelledLettersCursor::PrepareWalk() {
  m_kind = kJSONCursorNone;
  m_nbrSegments = 0;
  m_converted = 0;
  ReleaseObject(m_segment);
  ReleaseObject(m_item);
  return m_converter->Start();
}

// Takes over the caller's reference, so what GetChild and GetSibling return goes in without
// another count.
void SpelledLettersCursor::SetItem(JSONItem* item) {
  ReleaseObject(m_item);
  m_item = item;
}

Error SpelledLettersCursor::ConvertNext() {
  VX_TRY(m_converter->ConvertNextSegment());
  JSONSegment* s = m_builder->BorrowIJSONSegment();
  if (s == nullptr) return err_GenerateErrorInternal();
  // The builder drops its segment at the next OpenSegment, so the cursor needs a reference of its
  // own, taken before the old segment is let go.
  s->IncRefCount();
  ReleaseObject(m_segment);
  m_segment = s;
  SetItem(s->GetChild());
  ++m_converted;
  return kOk;
}

// Makes one step: the level is tested from the innermost outwards, then the kind picks the move. A
// segment with one letter gives, after the root start: segments array start, segment start,
// letters array start, letter start, letter end, letters array end, segment end, segments array
// end, root end.
Error SpelledLettersCursor::Next() {
  if (!HasNext()) return GenerateParseError("vx_JSONCursorNext");
  if (m_kind == kJSONCursorNone) return DoNextAtNone();
  if (AtLetter()) {
    if (m_kind == kJSONCursorObjectStart) {
      m_kind = kJSONCursorObjectEnd;
    } else if (m_kind == kJSONCursorObjectEnd) {
      JSONItem* sibling = m_item->GetSibling();
      if (sibling == nullptr) {
        VX_TRY(m_qname.RemoveLastSegment());
        // Past the last letter the item goes back to the letters array, so that ArrayGetSize finds
        // an array there and not a letter.
        SetItem(m_segment->GetChild());
        m_kind = kJSONCursorArrayEnd;
        return kOk;
      }
      // The name advances before the item, so an error leaves the cursor on the old letter, and
      // the reference from GetSibling is dropped.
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
  if (AtLetters()) {
    if (m_kind == kJSONCursorArrayStart) {
      if (m_item == nullptr) return kOk;
      JSONItem* child = m_item->GetChild();
      // An empty letters array goes straight from start to end, without an index segment.
      if (child == nullptr) {
        m_kind = kJSONCursorArrayEnd;
        return kOk;
      }
      Error e = m_qname.AddIndexSegment(0);
      if (e) {
        child->DecRefCount();
        return e;
      }
      SetItem(child);
      m_kind = kJSONCursorObjectStart;
    } else if (m_kind == kJSONCursorArrayEnd) {
      VX_TRY(m_qname.RemoveLastSegment());
      SetItem(nullptr);
      m_kind = kJSONCursorObjectEnd;
    }
    return kOk;
  }
  if (AtSegment()) {
    if (m_kind == kJSONCursorObjectStart) {
      VX_TRY(m_qname.AddNameSegment("_letters"));
      m_kind = kJSONCursorArrayStart;
    } else if (m_kind == kJSONCursorObjectEnd) {
      // m_converted doubles as the index of the next segment. With two segments, it is 1 after the
      // first, so the second is converted; after that it is 2 and the array ends.
      if (m_converted < m_nbrSegments) {
        // Converting comes before the name moves on, so a failed conversion leaves the name at the
        // old segment.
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
  if (AtSegments()) {
    if (m_kind == kJSONCursorArrayStart) {
      if (m_nbrSegments == 0) {
        m_kind = kJSONCursorArrayEnd;
        return kOk;
      }
      VX_TRY(m_qname.AddIndexSegment(0));
      Error e = ConvertNext();
      // The index segment was added before the conversion, so it is taken off again and the cursor
      // still stands at the array start.
      if (e) {
        (void)m_qname.RemoveLastSegment();
        return e;
      }
      m_kind = kJSONCursorObjectStart;
    } else if (m_kind == kJSONCursorArrayEnd) {
      VX_TRY(m_qname.RemoveLastSegment());
      m_kind = kJSONCursorObjectEnd;
    }
    return kOk;
  }
  if (IsAtRootStart()) {
    VX_TRY(m_qname.AddNameSegment("_segments"));
    m_nbrSegments = m_converter->GetNbrSegments();
    m_kind = kJSONCursorArrayStart;
  }
  return kOk;
}

// Lends the object without a new reference: a letter from m_item, a segment from m_segment, the
// root from the builder. The pointer is good only while that holder keeps its object.
Error SpelledLettersCursor::CurrentObject(const char* op, JSONObject** out) {
  *out = nullptr;
  VX_TRY(CheckOnObject(op));
  if (AtLetter()) {
    *out = m_item != nullptr ? m_item->DynCastToIJSONObject() : nullptr;
  } else if (AtSegment()) {
    *out = m_segment;
  } else if (IsAtRoot()) {
    *out = m_builder->BorrowIJSONObject();
  }
  if (*out == nullptr) return GenerateParseError(op);
  return kOk;
}

Error SpelledLettersCursor::ArrayGetSize(uint32_t* size) {
  VX_TRY(CheckOnArray("vx_JSONCursorArrayGetSize"));
  JSONArray* a = nullptr;
  if (AtLetters() && m_item != nullptr) a = m_item->DynCastToIJSONArray();
  if (AtSegments() && m_builder->BorrowIJSONItemArray() != nullptr) a = m_builder->BorrowIJSONItemArray();
  if (a != nullptr) *size = a->GetSize();
  return kOk;
}

Error SpelledLettersCursor::ArrayGetItemsType(uint32_t* type) {
  VX_TRY(CheckOnArray("vx_JSONCursorArrayGetItemsType"));
  *type = kJSONItemsTypeObject;
  return kOk;
}

// Both arrays of this document hold objects, so asking for plain numbers, or for strings below, is
// a parse error wherever the cursor stands.
Error SpelledLettersCursor::ArrayBorrowNumberValues(const uint16_t** /*values*/, uint32_t* /*count*/) {
  return GenerateParseError("vx_JSONCursorArrayBorrowNumberValues");
}

Error SpelledLettersCursor::ArrayBorrowStringValues(const char* const** /*values*/, uint32_t* /*count*/) {
  return GenerateParseError("vx_JSONCursorArrayBorrowStringValues");
}

Error SpelledLettersCursor::ResetTo(const JSONQName* target) {
  (void)m_converter->Stop();
  // The Stop before this gives the fetched segments back and resets the converter's index, so the
  // new walk fetches them again and begins at the first segment.
  VX_TRY(PrepareWalk());
  return ResultJSONCursor::ResetTo(target);
}

}  // namespace orvex
