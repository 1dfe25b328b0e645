/*
 * Collects the alternative letters for each segment of a spelled utterance and offers them as a
 * result, directly or as JSON through a cursor. Letters arrive call by call: each list is sorted
 * by text and merged into the segment's list, which keeps that order. Complete then reorders the
 * letters by score, drops empty segments and trims overlapping times. All adding has to come
 * before Complete, since the merge relies on the text order and segment indexes may shift.
 */
#include "result/spelled_letters_result.h"

#include <cstring>

#include "result/json/spelled_letters_json.h"

#include "interfaces/icontext.h"

namespace orvex {

namespace {

// Lets a null letter compare and copy like an empty one, so each copied letter has a text of its
// own.
const char* TextOf(const char* s) { return s != nullptr ? s : ""; }

// Sorts n items in place, keeping equal ones in their order (the lists are
// a handful of letters).
template <class T, class Less>
void InsertionSort(T* items, uint32_t n, Less less) {
  for (uint32_t i = 1; i < n; ++i) {
    T item = items[i];
    uint32_t j = i;
    for (; j > 0 && less(item, items[j - 1]); --j) items[j] = items[j - 1];
    items[j] = item;
  }
}

Error CopyText(OOCAllocator& a, const char* text, const char** out) {
  const size_t n = std::strlen(TextOf(text)) + 1;
  char* p = nullptr;
  VX_TRY(a.MallocArray(n, &p));
  std::memcpy(p, TextOf(text), n);
  *out = p;
  return kOk;
}

}  // namespace

SpelledLettersResult::SpelledLettersResult(OOCAllocator* mem, OOCAllocator* own, uint32_t nbrSegments, uint32_t conf,
                                           uint32_t score, IContext* source)
    : OrvexObject(mem),
      m_pOwn(own),
      m_nbrSegments(nbrSegments),
      m_completed(nbrSegments == 0),
      m_conf(conf),
      m_score(score),
      m_pSource(source) {}

// Frees the texts before the arrays that point to them. m_nbrSegments must cover only segments
// that own their letters, or a text would be freed twice.
SpelledLettersResult::~SpelledLettersResult() {
  for (uint32_t i = 0; i < m_nbrSegments && m_segments != nullptr; ++i) {
    SpelledLettersSegment& s = m_segments[i];
    for (uint32_t k = 0; k < s.nbrLetters; ++k) m_pOwn->Free(const_cast<char*>(s.letters[k].letter));
    m_pOwn->Free(s.letters);
  }
  m_pOwn->Free(m_segments);
}

Error SpelledLettersResult::Create(OOCAllocator& mem, OOCAllocator& own, uint32_t nbrSegments, uint32_t conf,
                                   uint32_t score, IContext* source, SpelledLettersResult** out) {
  return OOC_CreateObject(mem, out, [](SpelledLettersResult* r) { return r->Init(); }, &mem, &own, nbrSegments, conf,
                          score, source);
}

Error SpelledLettersResult::Init() {
  if (m_nbrSegments == 0) return kOk;
  Error e = m_pOwn->CallocArray(m_nbrSegments, &m_segments);
  if (e) {
    m_nbrSegments = 0;  // nothing for the destructor to walk
    return e;
  }
  // beginMs starts at a marker that a real begin can lower; endMs starts at zero and is raised.
  for (uint32_t i = 0; i < m_nbrSegments; ++i) m_segments[i].beginMs = kSegmentNoBegin;
  return kOk;
}

// The cast comes before the store because void** carries no type and each base may lie at its own
// offset in the object. The cases listed here add no reference.
Error SpelledLettersResult::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_IID_ISPELLEDLETTERSRESULT:
      *out = static_cast<ISpelledLettersResult*>(this);
      return kOk;
    case VX_IID_IRESULT:
      *out = static_cast<IResult*>(this);
      return kOk;
    case VX_IID_IJSONPARSER:
      *out = static_cast<IJSONParser*>(this);
      return kOk;
    case VX_IID_IJSONPULLPARSER:
      *out = static_cast<IJSONPullParser*>(this);
      return kOk;
    case VX_IID_IJSONPUSHPARSER:
      *out = static_cast<IJSONPushParser*>(this);
      return kOk;
    default:
      return OrvexObject::QueryInterface(iid, out);
  }
}

// Bytes compare as unsigned, so UTF-8 lead bytes sort after ASCII. After a common prefix the
// longer text comes first, which gives the order "ab", "a", "b".
int SpelledLettersResult::CompareLetters(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(TextOf(a));
  const unsigned char* y = reinterpret_cast<const unsigned char*>(TextOf(b));
  for (;; ++x, ++y) {
    if (*x == 0 && *y == 0) return 0;
    if (*x == 0) return 1;   // a ends, b goes on: the longer b first
    if (*y == 0) return -1;
    if (*x != *y) return *x < *y ? -1 : 1;
  }
}

// Both lists must be in CompareLetters order. Segment records move over with their text pointers,
// while given ones get a copied text. With b and d in the segment and c and d given, the result is
// b, c, d. Equal letters are joined only across the two lists, not within one.
Error SpelledLettersResult::Merge(const SpelledLettersSegment& seg, const SpelledLettersLetter* given, uint32_t count,
                                  SpelledLettersLetter* merged, uint32_t* mergedCount) {
  uint32_t i = 0, k = 0, n = 0;
  Error e = kOk;
  // Texts copied so far, freed again when a copy fails.
  auto copyGiven = [&](const SpelledLettersLetter& g) {
    SpelledLettersLetter l = g;
    // When the copy fails, n stays put, so the cleanup never sees a record without its own text.
    e = CopyText(*m_pOwn, g.letter, &l.letter);
    if (!e) merged[n++] = l;
  };
  while (!e && (i < seg.nbrLetters || k < count)) {
    if (i == seg.nbrLetters) {
      copyGiven(given[k++]);
      continue;
    }
    if (k == count) {
      merged[n++] = seg.letters[i++];
      continue;
    }
    const int c = CompareLetters(given[k].letter, seg.letters[i].letter);
    if (c < 0) {
      copyGiven(given[k++]);
    } else if (c > 0) {
      merged[n++] = seg.letters[i++];
    } else {
      SpelledLettersLetter kept = seg.letters[i++];
      // The lower normalizedScore wins and brings its score along; on a tie the segment's values
      // stay. The kept record already has a text, so the given one is not copied.
      if (given[k].normalizedScore < kept.normalizedScore) {
        kept.normalizedScore = given[k].normalizedScore;
        kept.score = given[k].score;
      }
      ++k;
      merged[n++] = kept;
    }
  }
  if (e) {
    // Free only the copies: the moved records still belong to the segment.
    for (uint32_t m = 0; m < n; ++m) {
      bool moved = false;
      for (uint32_t s = 0; s < seg.nbrLetters && !moved; ++s) moved = merged[m].letter == seg.letters[s].letter;
      if (!moved) m_pOwn->Free(const_cast<char*>(merged[m].letter));
    }
    return e;
  }
  *mergedCount = n;
  return kOk;
}

// Sorts the caller's array in place; its texts stay with the caller, as the segment stores copies.
// An empty list returns early and leaves the segment's times alone.
Error SpelledLettersResult::AddLettersToSegment(uint32_t index, SpelledLettersLetter* letters, uint32_t count,
                                                uint32_t begin, uint32_t end) {
  if (index >= m_nbrSegments) return err_GenerateErrorArg("segmentIndex");
  if (count == 0) return kOk;
  if (letters == nullptr) return err_GenerateErrorArg("letters");
  InsertionSort(letters, count, [](const SpelledLettersLetter& a, const SpelledLettersLetter& b) {
    return CompareLetters(a.letter, b.letter) < 0;
  });
  SpelledLettersSegment& seg = m_segments[index];
  SpelledLettersLetter* merged = nullptr;
  const uint64_t total = static_cast<uint64_t>(seg.nbrLetters) + count;
  if (total > UINT32_MAX) return err_GenerateErrorLimit("letters of a segment");
  // Room for the case that the lists share no letter; n may end up smaller.
  VX_TRY(m_pOwn->MallocArray(static_cast<size_t>(total), &merged));
  uint32_t n = 0;
  Error e = Merge(seg, letters, count, merged, &n);
  if (e) {
    m_pOwn->Free(merged);
    return e;
  }
  // Only the old array goes, because its texts now belong to merged. A failure before this point
  // leaves the segment as it was.
  m_pOwn->Free(seg.letters);
  seg.letters = merged;
  seg.nbrLetters = n;
  // The span only widens: 100 to 200 followed by 150 to 300 gives 100 to 300.
  if (begin < seg.beginMs) seg.beginMs = begin;
  if (end > seg.endMs) seg.endMs = end;
  return kOk;
}

void SpelledLettersResult::Complete() {
  for (uint32_t i = 0; i < m_nbrSegments; ++i) {
    SpelledLettersSegment& s = m_segments[i];
    InsertionSort(s.letters, s.nbrLetters, [](const SpelledLettersLetter& a, const SpelledLettersLetter& b) {
      // The sign of the 32-bit difference decides, lowest score first; equal scores keep their
      // text order.
      return static_cast<int32_t>(a.normalizedScore - b.normalizedScore) < 0;
    });
  }
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_nbrSegments; ++i) {
    if (m_segments[i].nbrLetters == 0) {
      m_pOwn->Free(m_segments[i].letters);
      continue;
    }
    // Moves the record down without copying its letters. Slots past kept still hold old pointers,
    // so m_nbrSegments has to shrink to kept before the array is walked again.
    m_segments[kept++] = m_segments[i];
  }
  m_nbrSegments = kept;
  for (uint32_t i = 0; i + 1 < m_nbrSegments; ++i) {
    SpelledLettersSegment& earlier = m_segments[i];
    SpelledLettersSegment& later = m_segments[i + 1];
    if (earlier.endMs <= later.beginMs) continue;
    // The overlap goes to the side that moves less.
    if (static_cast<int32_t>(later.beginMs - earlier.beginMs) < static_cast<int32_t>(later.endMs - earlier.endMs)) {
      // For 100 to 500 and 400 to 900 the begins are 300 apart and the ends 400, so later becomes
      // 500 to 900.
      later.beginMs = earlier.endMs;
    } else {
      // For 0 to 500 and 100 to 300 the ends differ by -200, which is below 100 only when compared
      // as signed, so earlier becomes 0 to 100. Ties come here too.
      earlier.endMs = later.beginMs;
    }
  }
  m_completed = true;
}

Error SpelledLettersResult::FetchSegments(SpelledLettersSegment** segments, uint32_t* count) {
  *segments = m_segments;
  *count = m_nbrSegments;
  return kOk;
}

// The array handed out is the result's own, so this checks the pointer and frees nothing. Null
// passes when the result has no array.
Error SpelledLettersResult::ReturnSegments(const SpelledLettersSegment* segments) {
  return segments == m_segments ? kOk : err_GenerateErrorArg("pSpelledLettersResultSegments");
}

Error SpelledLettersResult::GetConfidence(uint32_t* conf) {
  *conf = m_conf;
  return kOk;
}

Error SpelledLettersResult::GetScore(uint32_t* score) {
  *score = m_score;
  return kOk;
}

IResultSource* SpelledLettersResult::BorrowIResultSource() {
  return m_pSource != nullptr ? m_pSource->CastToIResultSource() : nullptr;
}

Error SpelledLettersResult::GetUtteranceBeginEndTime(uint32_t* beginMs, uint32_t* endMs) {
  *beginMs = 0;
  *endMs = 0;
  if (m_segments == nullptr || m_nbrSegments == 0) return kOk;
  *beginMs = m_segments[0].beginMs;
  *endMs = m_segments[0].endMs;
  return kOk;
}

// ---- JSON ----

Error SpelledLettersResult::CreateCursor(BaseJSONCursor** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  return SpelledLettersCursor::CreateForResult(*m_pOwn, this, m_text.callback, m_text.userData, out);
}

// The text holder is a member and keeps the cursor, so a counted reference back to the result
// would form a cycle that never drops to zero. The final false leaves that reference out.
Error SpelledLettersResult::FetchStringEx(uint32_t options, const char** text) {
  // The cursor behind the text holds no reference on the result that keeps it.
  return m_text.Fetch(
      *m_pOwn, options,
      [&](BaseJSONCursor** c) { return SpelledLettersCursor::CreateForResult(*m_pOwn, this, nullptr, nullptr, c, false); },
      text);
}

Error SpelledLettersResult::Parse(uint32_t options, const JSONPushCallbacks* callbacks, void* userData) {
  BaseJSONCursor* cursor = nullptr;
  VX_TRY(CreateCursor(&cursor));
  return ResultJSON_Parse(*m_pOwn, cursor, options, callbacks, userData);
}

}  // namespace orvex
