/*
 * Holds a recognizer's ranked word hypotheses and answers questions about them: joined text,
 * scores, speech and grammar verdicts, terminals, tags and times. A builder appends zeroed records
 * and fills them in; the readers then index into the same records, and a bad index is an argument
 * error. Lent arrays are computed on first demand and kept per hypothesis, and they point into the
 * records instead of copying strings. For that reason adding or removing a hypothesis first
 * discards those arrays and the cached JSON text. Markers, words with a non-zero state, open and
 * close tags and are kept apart from the spoken terminals.
 */
#include "result/nbest_result.h"

#include <cstring>

#include "interfaces/icontext.h"
#include "orvex/vx_result.h"
#include "platform/containers/ptr_containers.h"
#include "platform/param/config.h"

namespace orvex {

namespace {

// Initial size of the stack of open tags.
constexpr uint32_t kTagStackSize = 5;

bool IsMarker(const NBestWord& w) { return w.state != 0; }

bool HasText(const char* s) { return s != nullptr && s[0] != '\0'; }

bool IsTextTerminal(const NBestWord& w) { return !IsMarker(w) && HasText(w.orthography); }

// An id is missing only when both halves equal kNoIdWord; a pair with just one such half is still
// a valid id.
bool HasId(uint32_t high, uint32_t low) { return !(high == kNoIdWord && low == kNoIdWord); }

bool IsIdTerminal(const NBestWord& w) { return !IsMarker(w) && HasId(w.userIdHigh, w.userIdLow); }

// Two null names are equal, a null and a non-null one differ.
bool SameName(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// A marker of the tag named tag with the id tagId, or without an id when
// tagId is null.
bool MatchesTag(const NBestWord& w, const char* tag, const IdPair* tagId) {
  // Because two null names are equal, a null tag finds markers that carry no name, so a tag known
  // only by its id can be looked up as well.
  if (!IsMarker(w) || !SameName(w.orthography, tag)) return false;
  if (tagId != nullptr) return w.userIdHigh == tagId->high && w.userIdLow == tagId->low;
  return !HasId(w.userIdHigh, w.userIdLow);
}

// The opening and the closing marker of a tag look alike: same name, same id. Nothing in a marker
// says which of the two it is, so the callers decide by position.
bool SameTag(const NBestWord& a, const NBestWord& b) {
  return SameName(a.orthography, b.orthography) && a.userIdHigh == b.userIdHigh && a.userIdLow == b.userIdLow;
}

// Most of a hypothesis's texts and arrays are absent: the test spares a
// call into the allocator for each.
void FreeConst(OOCAllocator& a, const void* p) {
  if (p != nullptr) a.Free(const_cast<void*>(p));
}

}  // namespace

NBestResult::NBestResult(OOCAllocator* mem, OOCAllocator* own, uint32_t capacity, IContext* source)
    : OrvexObject(mem), m_pOwn(own), m_capacity(capacity), m_pSource(source) {}

// The hypotheses can go before the caches because DropCaches frees only the arrays and never
// follows the string pointers in them. It does need m_count, which stays untouched here.
NBestResult::~NBestResult() {
  for (uint32_t i = 0; i < m_count; ++i) FreeHypothesis(m_hyps[i]);
  m_pOwn->Free(m_hyps);
  DropCaches();
  m_text.Drop();
}

Error NBestResult::Create(OOCAllocator& mem, OOCAllocator& own, uint32_t capacity, IContext* source,
                          NBestResult** out) {
  return OOC_CreateObject(mem, out, [](NBestResult* r) { return r->Init(); }, &mem, &own, capacity, source);
}

Error NBestResult::Init() {
  // With capacity 0 the table stays null. AddHypothesis never touches it then, since its count
  // test already holds at 0.
  if (m_capacity == 0) return kOk;
  return m_pOwn->CallocArray(m_capacity, &m_hyps);
}

// Each cast yields the address of that base inside the object, which differs between bases under
// multiple inheritance; a plain this stored in the void pointer would be wrong for most of them.
// These cases add no reference.
Error NBestResult::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_IID_INBESTRESULT:
      *out = static_cast<INBestResult*>(this);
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
    case VX_IID_IARCHIVABLE:
      *out = static_cast<IArchivable*>(this);
      return kOk;
    default:
      return OrvexObject::QueryInterface(iid, out);
  }
}

void NBestResult::FreeHypothesis(NBestHypothesis* hyp) {
  if (hyp == nullptr) return;
  OOCAllocator& a = *m_pOwn;
  FreeConst(a, hyp->grammarName);
  FreeConst(a, hyp->startRule);
  // The texts hang on the single words, so they must be freed before the array that holds the
  // words.
  if (hyp->words != nullptr) {
    for (uint32_t i = 0; i < hyp->nbrWords; ++i) {
      NBestWord& w = hyp->words[i];
      FreeConst(a, w.orthography);
      FreeConst(a, w.stateIds);
      FreeConst(a, w.speechUnitIds);
    }
  }
  a.Free(hyp->words);
  a.Free(hyp);
}

// Every array lent by a Borrow operation becomes invalid here. Pointers are reset to null because
// null is what tells the readers to build again.
void NBestResult::DropCaches() {
  OOCAllocator& a = *m_pOwn;
  for (uint32_t*& s : m_scoreArrays) {
    FreeConst(a, s);
    s = nullptr;
  }
  if (m_texts == nullptr && m_ids == nullptr && m_tags == nullptr) return;
  // The tables were made for the hypotheses present at the time, which is
  // the current count: every change of the count drops them first.
  for (uint32_t i = 0; i < m_count; ++i) {
    // Only the array goes; the strings it points to belong to the words and are freed with the
    // hypothesis.
    if (m_texts != nullptr) a.Free(m_texts[i].items);
    if (m_ids != nullptr) a.Free(m_ids[i].items);
    if (m_tags != nullptr) {
      a.Free(m_tags[i].names);
      a.Free(m_tags[i].ids);
    }
  }
  a.Free(m_texts);
  a.Free(m_ids);
  a.Free(m_tags);
  m_texts = nullptr;
  m_ids = nullptr;
  m_tags = nullptr;
}

Error NBestResult::AddHypothesis(uint32_t nbrWords, NBestHypothesis** out) {
  *out = nullptr;
  if (m_count >= m_capacity) return kOk;
  NBestHypothesis* hyp = nullptr;
  // Both allocations come before any change to the result, so a failure leaves the hypotheses,
  // caches and text as they were.
  VX_TRY(m_pOwn->CallocArray(1, &hyp));
  if (nbrWords != 0) {
    Error e = m_pOwn->CallocArray(nbrWords, &hyp->words);
    if (e) {
      m_pOwn->Free(hyp);
      return e;
    }
  }
  hyp->nbrWords = nbrWords;
  // Must run before m_count grows: the tables have one entry per old hypothesis, and DropCaches
  // walks m_count entries. With the new count it would read one entry past their end.
  DropCaches();
  m_text.Drop();
  m_hyps[m_count++] = hyp;
  *out = hyp;
  return kOk;
}

Error NBestResult::DeleteLastHypothesis() {
  if (m_count == 0) return err_GenerateErrorState(0);
  // Must run before the count shrinks, or the table entry of the last hypothesis would be skipped
  // and its arrays leaked.
  DropCaches();
  m_text.Drop();
  FreeHypothesis(m_hyps[--m_count]);
  m_hyps[m_count] = nullptr;
  return kOk;
}

// On an empty result every index fails, 0 included.
Error NBestResult::CheckIndex(uint32_t index) const { return index < m_count ? kOk : err_GenerateErrorArg("n"); }

Error NBestResult::GetNbrHypotheses(uint32_t* count) {
  *count = m_count;
  return kOk;
}

Error NBestResult::FetchHypothesis(uint32_t index, NBestHypothesis** hyp) {
  VX_TRY(CheckIndex(index));
  *hyp = m_hyps[index];
  return kOk;
}

// FetchHypothesis hands out the live record, not a copy, so there is nothing to release.
Error NBestResult::ReturnHypothesis(NBestHypothesis*) { return kOk; }

// Joins the text terminals from first to last, both included, with single spaces; markers and
// words without text are left out. The text stays null when nothing qualifies.
Error NBestResult::JoinOrthographies(const NBestHypothesis* hyp, uint32_t first, uint32_t last, char** text) {
  *text = nullptr;
  if (hyp->nbrWords == 0 || first > last) return kOk;
  // Clamping lets a caller pass a large last to mean "to the end", and keeps the loops below
  // inside the array.
  if (last >= hyp->nbrWords) last = hyp->nbrWords - 1;
  size_t n = 0, length = 0;
  for (uint32_t i = first; i <= last; ++i) {
    if (!IsTextTerminal(hyp->words[i])) continue;
    ++n;
    length += std::strlen(hyp->words[i].orthography);
  }
  // Also guarantees that at least one word is written, which the p[-1] at the end relies on.
  if (length == 0) return kOk;
  char* out = nullptr;
  // One extra byte per word holds its trailing space, and the last space becomes the terminator.
  // "call" and "home" give n = 2 and length = 8, so 10 bytes: nine characters of "call home" and
  // the zero.
  VX_TRY(m_pOwn->MallocArray(n + length, &out));
  char* p = out;
  for (uint32_t i = first; i <= last; ++i) {
    if (!IsTextTerminal(hyp->words[i])) continue;
    const size_t l = std::strlen(hyp->words[i].orthography);
    std::memcpy(p, hyp->words[i].orthography, l);
    p += l;
    *p++ = ' ';
  }
  p[-1] = '\0';
  *text = out;
  return kOk;
}

Error NBestResult::FetchWords(uint32_t index, char** text) {
  *text = nullptr;
  VX_TRY(CheckIndex(index));
  const NBestHypothesis* hyp = m_hyps[index];
  return hyp->nbrWords == 0 ? kOk : JoinOrthographies(hyp, 0, hyp->nbrWords - 1, text);
}

// The text came from the result's own allocator, so it has to be given back through the result and
// not freed by other means.
Error NBestResult::ReturnWords(char* text) {
  m_pOwn->Free(text);
  return kOk;
}

Error NBestResult::FetchOrthographyOfWordSequence(uint32_t index, uint32_t first, uint32_t last, char** text) {
  *text = nullptr;
  VX_TRY(CheckIndex(index));
  return JoinOrthographies(m_hyps[index], first, last, text);
}

Error NBestResult::ReturnOrthographyOfWordSequence(char* text) { return ReturnWords(text); }

Error NBestResult::ApplyTransform(INBestTransform* transform) {
  for (uint32_t i = 0; i < m_count; ++i) {
    NBestHypothesis* out = nullptr;
    VX_TRY(transform->Apply(*m_pOwn, m_hyps[i], &out));
    // A new record takes the old one's place; the transform disposed of the old.
    if (out != nullptr) m_hyps[i] = out;
  }
  return kOk;
}

Error NBestResult::ApplyExtraEventScore(int32_t score) {
  if (m_count == 0) return kOk;
  // Compares as unsigned, so a negative score ranks above every non-negative one. The event wins
  // only when its score is strictly lower: 1200 against an event score of 1000 gives 1, equal
  // scores give 0.
  const uint32_t beaten = static_cast<uint32_t>(m_hyps[0]->score) > static_cast<uint32_t>(score) ? 1 : 0;
  m_notSpeech = beaten;
  m_type = beaten;
  return kOk;
}

Error NBestResult::GetType(uint32_t* type) {
  *type = m_type;
  return kOk;
}

Error NBestResult::ApplyTimeout(uint32_t timedOut) {
  m_timeout = timedOut;
  return kOk;
}

// A timeout takes precedence over everything else, even when hypotheses are present.
Error NBestResult::IsSpeech(uint32_t* code) {
  // A result without hypotheses heard nothing but silence (or nothing the
  // grammar holds a word for): it is no speech.
  const bool noSpeech = m_notSpeech != 0 || m_count == 0;
  *code = m_timeout != 0 ? VX_ISSPEECH_TIMEOUT : noSpeech ? VX_ISSPEECH_NO : VX_ISSPEECH_YES;
  return kOk;
}

Error NBestResult::IsInGrammar(uint32_t* code) {
  if (m_timeout != 0) {
    *code = VX_INGRAMMAR_TIMEOUT;
    return kOk;
  }
  // Tested before the source context is needed, so an empty result answers even without one.
  if (m_count == 0) {
    *code = VX_INGRAMMAR_NO;
    return kOk;
  }
  // The thresholds are the source context's; a result without one cannot
  // tell.
  IConfig* config = m_pSource != nullptr ? m_pSource->CastToIConfig() : nullptr;
  if (config == nullptr) return err_GenerateErrorNotSupported("The result has no source context");
  uint32_t accept = 0, reject = 0;
  VX_TRY(config->GetParam(VX_CTXPARAM_CONF_ACCEPT, &accept));
  VX_TRY(config->GetParam(VX_CTXPARAM_CONF_REJECT, &reject));
  // Only the first hypothesis counts. With accept 600 and reject 400, a confidence of 600 is YES,
  // 500 is LOWCONF and 400 is NO, as the reject bound itself is excluded.
  const uint32_t c = m_hyps[0]->confidence;
  *code = c >= accept ? VX_INGRAMMAR_YES : c > reject ? VX_INGRAMMAR_LOWCONF : VX_INGRAMMAR_NO;
  return kOk;
}

Error NBestResult::BorrowScoreArray(ScoreKind kind, const uint32_t** out, uint32_t* count) {
  *out = nullptr;
  *count = 0;
  if (m_count == 0) return kOk;
  // A reference to the member slot, so the allocation below is stored in the result and the next
  // call finds it. The ScoreKind value is the slot's index.
  uint32_t*& array = m_scoreArrays[kind];
  if (array == nullptr) {
    VX_TRY(m_pOwn->MallocArray(m_count, &array));
    for (uint32_t i = 0; i < m_count; ++i) {
      const NBestHypothesis& h = *m_hyps[i];
      array[i] = kind == kConf ? h.confidence : static_cast<uint32_t>(kind == kScore ? h.score : h.lmScore);
    }
  }
  *out = array;
  *count = m_count;
  return kOk;
}

Error NBestResult::BorrowConfLevels(const uint32_t** levels, uint32_t* count) {
  return BorrowScoreArray(kConf, levels, count);
}

Error NBestResult::BorrowScores(const uint32_t** scores, uint32_t* count) {
  return BorrowScoreArray(kScore, scores, count);
}

Error NBestResult::BorrowLmScores(const uint32_t** scores, uint32_t* count) {
  return BorrowScoreArray(kLm, scores, count);
}

template <class Item, class Make>
Error NBestResult::Terminals(TerminalCache<Item>*& table, uint32_t index, bool (*qualifies)(const NBestWord&),
                             Make make, TerminalCache<Item>** entry) {
  *entry = nullptr;
  VX_TRY(CheckIndex(index));
  if (table == nullptr) VX_TRY(m_pOwn->CallocArray(m_count, &table));
  TerminalCache<Item>& c = table[index];
  // A hypothesis without qualifying words keeps items null, so it is counted again on each demand
  // and yields count 0.
  if (c.items == nullptr) {
    const NBestHypothesis& h = *m_hyps[index];
    uint32_t n = 0;
    for (uint32_t i = 0; i < h.nbrWords; ++i) n += qualifies(h.words[i]) ? 1 : 0;
    if (n != 0) {
      // The first pass sized the array exactly; the second must use the same test, or k would not
      // end at n.
      VX_TRY(m_pOwn->MallocArray(n, &c.items));
      uint32_t k = 0;
      for (uint32_t i = 0; i < h.nbrWords; ++i)
        if (qualifies(h.words[i])) c.items[k++] = make(h.words[i]);
    }
    c.count = n;
  }
  *entry = &c;
  return kOk;
}

Error NBestResult::TerminalTexts(uint32_t index, TextCache** entry) {
  return Terminals(m_texts, index, IsTextTerminal, [](const NBestWord& w) { return w.orthography; }, entry);
}

Error NBestResult::TerminalIds(uint32_t index, IdCache** entry) {
  return Terminals(m_ids, index, IsIdTerminal, [](const NBestWord& w) { return IdPair{w.userIdHigh, w.userIdLow}; },
                   entry);
}

Error NBestResult::BorrowTerminalOrthographies(uint32_t index, const char* const** texts, uint32_t* count) {
  *texts = nullptr;
  *count = 0;
  TextCache* c = nullptr;
  VX_TRY(TerminalTexts(index, &c));
  *texts = c->items;
  *count = c->count;
  return kOk;
}

Error NBestResult::BorrowTerminalUserIDs(uint32_t index, const IdPair** ids, uint32_t* count) {
  *ids = nullptr;
  *count = 0;
  IdCache* c = nullptr;
  VX_TRY(TerminalIds(index, &c));
  *ids = c->items;
  *count = c->count;
  return kOk;
}

// Works by counting: k is the number of terminals passed so far, which is also the index into the
// cached array. So qualifies must be the test that array was built with. For "call", marker,
// "john", "smith", marker, "now", start is 1 and count is 2.
void NBestResult::RangeInTag(const NBestHypothesis* hyp, const char* tag, const IdPair* tagId, uint32_t cached,
                             bool (*qualifies)(const NBestWord&), uint32_t* start, uint32_t* count) const {
  *start = 0;
  *count = 0;
  bool found = false;
  uint32_t k = 0;
  for (uint32_t i = 0; i < hyp->nbrWords; ++i) {
    const NBestWord& w = hyp->words[i];
    if (MatchesTag(w, tag, tagId)) {
      // The second matching marker closes the tag; later occurrences of the same tag are not
      // looked at. Without one, the range runs to the last terminal.
      if (found) break;
      if (cached <= k) return;  // no terminal left after the opening marker
      *start = k;
      k = 0;
      found = true;
    } else if (qualifies(w)) {
      ++k;
    }
  }
  if (found) *count = k;
}

Error NBestResult::BorrowTerminalOrthographiesInTag(uint32_t index, const char* tag, const IdPair* tagId,
                                                    const char* const** texts, uint32_t* count) {
  *texts = nullptr;
  *count = 0;
  TextCache* c = nullptr;
  VX_TRY(TerminalTexts(index, &c));
  uint32_t start = 0, n = 0;
  RangeInTag(m_hyps[index], tag, tagId, c->count, IsTextTerminal, &start, &n);
  if (n != 0) {
    *texts = c->items + start;
    *count = n;
  }
  return kOk;
}

Error NBestResult::BorrowTerminalUserIDsInTag(uint32_t index, const char* tag, const IdPair* tagId,
                                              const IdPair** ids, uint32_t* count) {
  *ids = nullptr;
  *count = 0;
  IdCache* c = nullptr;
  VX_TRY(TerminalIds(index, &c));
  uint32_t start = 0, n = 0;
  RangeInTag(m_hyps[index], tag, tagId, c->count, IsIdTerminal, &start, &n);
  if (n != 0) {
    *ids = c->items + start;
    *count = n;
  }
  return kOk;
}

// Counts every word that is not a marker, even one with neither text nor id, so this can exceed
// the counts of the borrowed terminal arrays.
Error NBestResult::GetNbrTerminals(uint32_t index, uint32_t* count) {
  *count = 0;
  VX_TRY(CheckIndex(index));
  const NBestHypothesis& h = *m_hyps[index];
  for (uint32_t i = 0; i < h.nbrWords; ++i) *count += IsMarker(h.words[i]) ? 0 : 1;
  return kOk;
}

Error NBestResult::BorrowStartRule(uint32_t index, const char** rule) {
  *rule = nullptr;
  VX_TRY(CheckIndex(index));
  *rule = m_hyps[index]->startRule;
  return kOk;
}

// Only the innermost open tag can be closed. Markers A B B A count as 2 tags, while the
// overlapping A B A B count as 4, since no marker there equals the top of the stack.
Error NBestResult::WalkTags(const NBestHypothesis* hyp, const char** names, IdPair* ids, uint32_t* count) {
  *count = 0;
  PtrStack open(m_pOwn, m_pOwn, kTagStackSize);
  uint32_t n = 0;
  for (uint32_t i = 0; i < hyp->nbrWords; ++i) {
    const NBestWord& w = hyp->words[i];
    if (!IsMarker(w)) continue;
    const NBestWord* top = static_cast<const NBestWord*>(open.Top());
    if (top != nullptr && SameTag(*top, w)) {
      open.Remove();
      continue;
    }
    VX_TRY(open.Put(const_cast<NBestWord*>(&w)));
    if (names != nullptr) names[n] = w.orthography;
    if (ids != nullptr) ids[n] = IdPair{w.userIdHigh, w.userIdLow};
    ++n;
  }
  *count = n;
  return kOk;
}

Error NBestResult::BorrowTags(uint32_t index, const char* const** names, const IdPair** ids, uint32_t* count) {
  *names = nullptr;
  *ids = nullptr;
  *count = 0;
  VX_TRY(CheckIndex(index));
  if (m_tags == nullptr) VX_TRY(m_pOwn->CallocArray(m_count, &m_tags));
  TagCache& c = m_tags[index];
  if (c.names == nullptr && c.ids == nullptr) {
    const NBestHypothesis* h = m_hyps[index];
    uint32_t n = 0;
    // The first walk only counts; the second one, below, fills arrays of that size in order of
    // opening.
    VX_TRY(WalkTags(h, nullptr, nullptr, &n));
    if (n == 0) return kOk;
    bool anyName = false, anyId = false;
    for (uint32_t i = 0; i < h->nbrWords; ++i) {
      const NBestWord& w = h->words[i];
      if (!IsMarker(w)) continue;
      anyName = anyName || w.orthography != nullptr;
      anyId = anyId || HasId(w.userIdHigh, w.userIdLow);
    }
    // Neither array when no marker has a name or an id: nothing is stored
    // and the next demand counts again.
    if (!anyName && !anyId) {
      *count = n;
      return kOk;
    }
    const char** madeNames = nullptr;
    IdPair* madeIds = nullptr;
    // An array is made only if at least one marker has something for it, so a caller can get names
    // without ids or ids without names, the other pointer being null.
    Error e = anyName ? m_pOwn->MallocArray(n, &madeNames) : kOk;
    if (!e && anyId) e = m_pOwn->MallocArray(n, &madeIds);
    if (!e) e = WalkTags(h, madeNames, madeIds, &n);
    // The cache entry is written only after everything succeeded, so a failed call leaves it empty
    // and the next one starts over.
    if (e) {
      m_pOwn->Free(madeNames);
      m_pOwn->Free(madeIds);
      return e;
    }
    c.names = madeNames;
    c.ids = madeIds;
    c.count = n;
  }
  *names = c.names;
  *ids = c.ids;
  *count = c.count;
  return kOk;
}

uint32_t NBestResult::GetHypWordsIdxInTag(const NBestHypothesis* hyp, const char* tag, const IdPair* tagId,
                                          uint32_t* first, uint32_t* last) {
  *first = 0;
  *last = 0;
  if (hyp->nbrWords <= 1) return 0;
  bool seen = false;
  uint32_t i = 0;
  // Stops before the last word, which is never tested: i ends there anyway, whether that word
  // closes the tag or the tag was left open. With 5 words and a marker at 1, last is 4 unless a
  // second marker turns up at 2 or 3.
  for (; i < hyp->nbrWords - 1; ++i) {
    if (!MatchesTag(hyp->words[i], tag, tagId)) continue;
    if (seen) break;
    seen = true;
    *first = i;
  }
  *last = i;
  // When the tag is missing, last still holds the index of the final word, so the indexes mean
  // something only if the answer is 1.
  return seen ? 1 : 0;
}

IResultSource* NBestResult::BorrowIResultSource() {
  return m_pSource != nullptr ? m_pSource->CastToIResultSource() : nullptr;
}

// Taken from the first hypothesis alone: from its first and last words, markers included, or from
// the record's own times when it has no words. An empty result gives 0 and 0.
Error NBestResult::GetUtteranceBeginEndTime(uint32_t* beginMs, uint32_t* endMs) {
  *beginMs = 0;
  *endMs = 0;
  if (m_count == 0) return kOk;
  const NBestHypothesis& h = *m_hyps[0];
  if (h.nbrWords != 0) {
    *beginMs = h.words[0].beginMs;
    *endMs = h.words[h.nbrWords - 1].endMs;
  } else {
    *beginMs = h.beginMs;
    *endMs = h.endMs;
  }
  return kOk;
}

}  // namespace orvex
