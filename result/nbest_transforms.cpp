#include "result/nbest_transforms.h"

#include <cstring>

#include "interfaces/icontext.h"

namespace orvex {

namespace {

// Room for the null nodes of one path; longer paths are searched again.
constexpr uint32_t kPathCapacity = 10;
constexpr uint32_t kMarkerKind = 1;

void FreeConst(OOCAllocator& a, const void* p) {
  if (p != nullptr) a.Free(const_cast<void*>(p));
}

// Replaces *slot with a copy of text (null for null); the old text goes.
Error SetText(OOCAllocator& a, const char** slot, const char* text) {
  char* copy = nullptr;
  if (text != nullptr) {
    const size_t n = std::strlen(text) + 1;
    VX_TRY(a.MallocArray(n, &copy));
    std::memcpy(copy, text, n);
  }
  FreeConst(a, *slot);
  *slot = copy;
  return kOk;
}

void FreeWord(OOCAllocator& a, NBestWord& w) {
  FreeConst(a, w.orthography);
  FreeConst(a, w.stateIds);
  FreeConst(a, w.speechUnitIds);
}

// The orthography becomes a copy of the context's string for id (null
// without one).
Error SetContextText(OOCAllocator& a, IContext* ctx, uint32_t id, const char** slot) {
  const char* s = nullptr;
  VX_TRY(ctx->FetchString(id, &s));
  Error e = SetText(a, slot, s);
  if (s != nullptr) err_KeepFirst(e, ctx->ReturnString(s));
  return e;
}

// The map step: a word's user id from the context, the id its low word.
Error MapUserId(IContext* ctx, NBestWord& w) {
  uint32_t high = 0;
  uint32_t low = 0;
  VX_TRY(ctx->GetUserID(w.id, &high, &low));
  w.userIdHigh = high;
  w.userIdLow = low;
  w.id = low;
  return kOk;
}

}  // namespace

// ---------------------------------------------------------------- map

Error NBestResultMapTransform::Create(OOCAllocator& mem, IContext* context, NBestResultMapTransform** out) {
  *out = nullptr;
  if (context == nullptr) return err_GenerateErrorArg("context");
  return OOC_NewObject(mem, out, context);
}

Error NBestResultMapTransform::Apply(OOCAllocator& alloc, NBestHypothesis* hyp, NBestHypothesis** out) {
  *out = hyp;
  for (uint32_t i = 0; i < hyp->nbrWords; ++i) {
    NBestWord& w = hyp->words[i];
    VX_TRY(SetContextText(alloc, m_pContext, w.id, &w.orthography));
    VX_TRY(MapUserId(m_pContext, w));
  }
  return kOk;
}

// ---------------------------------------------------------------- FST

Error NBestResultFstTransform::Create(OOCAllocator& mem, IContext* context, IFstTransformSource* source,
                                      NBestResultFstTransform** out) {
  *out = nullptr;
  if (context == nullptr) return err_GenerateErrorArg("context");
  if (source == nullptr) return err_GenerateErrorArg("source");
  return OOC_NewObject(mem, out, context, source);
}

namespace {

// A reference hypothesis matches when its terminal ids are the hypothesis's
// word ids, one by one, with nothing but markers left over.
bool MatchesReference(const NBestHypothesis& ref, const NBestHypothesis& hyp) {
  uint32_t k = 0;
  for (uint32_t i = 0; i < ref.nbrWords; ++i) {
    if (ref.words[i].state != 0) continue;
    if (k >= hyp.nbrWords || ref.words[i].id != hyp.words[k].id) return false;
    ++k;
  }
  return k == hyp.nbrWords;
}

// Words without speech units take those of the matching reference terminal,
// which gives them up.
void TakeUnits(NBestHypothesis& ref, NBestHypothesis& hyp) {
  uint32_t k = 0;
  for (uint32_t i = 0; i < ref.nbrWords && k < hyp.nbrWords; ++i) {
    NBestWord& r = ref.words[i];
    if (r.state != 0) continue;
    NBestWord& w = hyp.words[k++];
    if (w.speechUnitIds != nullptr) continue;
    w.speechUnitIds = r.speechUnitIds;
    w.nbrUnits = r.nbrUnits;
    r.speechUnitIds = nullptr;
    r.nbrUnits = 0;
  }
}

}  // namespace

// Rule and slot markers of src (the hypothesis itself, or the reference
// hypothesis it matched) give the hypothesis its names and its slots.
Error NBestResultFstTransform::Markers(OOCAllocator& alloc, ITransformNameInfo* info, NBestHypothesis* hyp,
                                       const NBestHypothesis* src) {
  const bool own = src == hyp;
  const uint32_t n = src->nbrWords;
  const char* grammar = nullptr;
  const char* rule = nullptr;
  uint32_t ruleIndex = n;
  uint32_t slots = 0;
  for (uint32_t i = 0; i + 1 < n; ++i) {
    const NBestWord& w = src->words[i];
    if (w.state == 0) continue;
    if (ruleIndex == n) {
      const char* g = nullptr;
      const char* r = nullptr;
      VX_TRY(info->FindActivatableRule(w.id, &g, &r));
      if (g != nullptr && r != nullptr) {
        grammar = g;
        rule = r;
        ruleIndex = i;
        continue;
      }
    }
    const char* name = nullptr;
    IdPair uid{kNoIdWord, kNoIdWord};
    uint32_t found = 0;
    VX_TRY(info->FindSlotName(grammar, w.id, &name, &uid, &found));
    if (found != 0) ++slots;
  }
  if (ruleIndex != n) {
    VX_TRY(SetText(alloc, &hyp->grammarName, grammar));
    VX_TRY(SetText(alloc, &hyp->startRule, rule));
  }
  if (hyp->startRule == nullptr) {
    const char* start = nullptr;
    VX_TRY(info->FindStartRuleName(0, &start));
    if (start != nullptr) VX_TRY(SetText(alloc, &hyp->startRule, start));
  }
  if (ruleIndex == n && slots == 0) return kOk;

  // The new words: at most every source word, or the hypothesis's words and
  // the slot markers. Records are copied shallow and the old words' texts
  // and arrays change hands only once everything has succeeded.
  const uint32_t capacity = own ? n : hyp->nbrWords + slots;
  NBestWord* words = nullptr;
  uint8_t* made = nullptr;  // 1: the new record's orthography is a fresh copy
  uint8_t* fate = nullptr;  // per old word: kCarried, kNewText, kDropped
  enum : uint8_t { kCarried = 0, kNewText = 1, kDropped = 2 };
  Error e = alloc.CallocArray(capacity == 0 ? 1 : capacity, &words);
  if (!e) e = alloc.CallocArray(capacity == 0 ? 1 : capacity, &made);
  if (!e) e = alloc.CallocArray(hyp->nbrWords == 0 ? 1 : hyp->nbrWords, &fate);
  uint32_t count = 0;
  uint32_t next = 0;  // the hypothesis's next word
  for (uint32_t i = 0; i < n && !e; ++i) {
    const NBestWord& s = src->words[i];
    if (s.state == 0) {
      if (next < hyp->nbrWords && count < capacity) words[count++] = hyp->words[next];
      ++next;
      continue;
    }
    const char* name = nullptr;
    IdPair uid{kNoIdWord, kNoIdWord};
    uint32_t found = 0;
    if (i + 1 < n && i != ruleIndex) e = info->FindSlotName(grammar, s.id, &name, &uid, &found);
    if (e) break;
    if (found == 0 || count >= capacity) {
      // Dropped: with the hypothesis as source its marker goes with it.
      if (own) fate[next++] = kDropped;
      continue;
    }
    NBestWord m = own ? hyp->words[next] : s;
    if (own) fate[next++] = name != nullptr ? kNewText : kDropped;
    if (!own) {
      m.stateIds = nullptr;
      m.nbrStates = 0;
      m.speechUnitIds = nullptr;
      m.nbrUnits = 0;
    }
    m.orthography = nullptr;
    if (name != nullptr) {
      e = SetText(alloc, &m.orthography, name);
      made[count] = 1;
    } else {
      m = NBestWord{};  // no name: an empty record
    }
    m.id = uid.low;
    m.userIdHigh = uid.high;
    m.userIdLow = uid.low;
    // No duration, at the end of the record before it.
    const uint32_t atMs = count != 0 ? words[count - 1].endMs : src->words[0].beginMs;
    const uint32_t atFrame = count != 0 ? words[count - 1].endFrame : src->words[0].beginFrame;
    m.beginMs = m.endMs = atMs;
    m.beginFrame = m.endFrame = atFrame;
    words[count++] = m;
  }
  if (e) {
    for (uint32_t k = 0; k < count && made != nullptr; ++k) {
      if (made[k] != 0) FreeConst(alloc, words[k].orthography);
    }
    FreeConst(alloc, words);
    FreeConst(alloc, made);
    FreeConst(alloc, fate);
    return e;
  }
  for (uint32_t k = 0; k < hyp->nbrWords; ++k) {
    if (k >= next || fate[k] == kDropped) {
      FreeWord(alloc, hyp->words[k]);
    } else if (fate[k] == kNewText) {
      FreeConst(alloc, hyp->words[k].orthography);
    }
  }
  alloc.Free(made);
  alloc.Free(fate);
  alloc.Free(hyp->words);
  hyp->words = words;
  hyp->nbrWords = count;
  return kOk;
}

Error NBestResultFstTransform::Apply(OOCAllocator& alloc, NBestHypothesis* hyp, NBestHypothesis** out) {
  *out = hyp;
  ITransformNameInfo* info = m_pSource->BorrowEINameInfo();
  bool hasMarker = false;
  for (uint32_t i = 0; i < hyp->nbrWords; ++i) hasMarker = hasMarker || hyp->words[i].state != 0;
  if (info != nullptr) {
    NBestHypothesis* src = hyp;
    INBestResult* ref = hasMarker ? nullptr : m_pSource->BorrowNBestResult();
    Error e = kOk;
    if (ref != nullptr) {
      uint32_t nbr = 0;
      e = ref->GetNbrHypotheses(&nbr);
      for (uint32_t i = 0; i < nbr && !e && src == hyp; ++i) {
        NBestHypothesis* r = nullptr;
        e = ref->FetchHypothesis(i, &r);
        if (e) break;
        if (MatchesReference(*r, *hyp)) {
          TakeUnits(*r, *hyp);
          src = r;
        } else {
          e = ref->ReturnHypothesis(r);
        }
      }
    }
    if (!e) e = Markers(alloc, info, hyp, src);
    if (src != hyp) err_KeepFirst(e, ref->ReturnHypothesis(src));
    if (ref != nullptr) ref->CastToIResult()->DecRefCount();
    VX_TRY(e);
  }
  for (uint32_t i = 0; i < hyp->nbrWords; ++i) {
    NBestWord& w = hyp->words[i];
    if (w.orthography == nullptr) {
      if (w.state == kMarkerKind) {
        VX_TRY(SetText(alloc, &w.orthography, ""));
      } else {
        VX_TRY(SetContextText(alloc, m_pContext, w.id, &w.orthography));
      }
    }
    if (w.id == kNoIdWord) {
      w.userIdHigh = kNoIdWord;
      w.userIdLow = kNoIdWord;
    } else {
      VX_TRY(MapUserId(m_pContext, w));
    }
  }
  return kOk;
}

// ---------------------------------------------------------------- lexical tree

Error NBestResultLexTreeTransform::Create(OOCAllocator& mem, IContext* context, ILexTreeTransformSource* source,
                                          NBestResultLexTreeTransform** out) {
  *out = nullptr;
  if (context == nullptr) return err_GenerateErrorArg("context");
  if (source == nullptr) return err_GenerateErrorArg("source");
  return OOC_NewObject(mem, out, context, source);
}

Error NBestResultLexTreeTransform::NullNodes(OOCAllocator& alloc, uint32_t node, uint32_t follower, uint32_t* fixed,
                                             uint32_t capacity, uint32_t** path, uint32_t* count) {
  *path = fixed;
  *count = 0;
  uint32_t found = 0;
  uint32_t n = 0;
  VX_TRY(m_pSource->NodeHasFollower(node, follower, fixed, capacity, &n, &found));
  if (found == 0) return kOk;
  if (n > capacity) {
    // Only the innermost fitted: search again with room for all of them.
    uint32_t* all = nullptr;
    VX_TRY(alloc.MallocArray(n, &all));
    uint32_t again = 0;
    Error e = m_pSource->NodeHasFollower(node, follower, all, n, &again, &found);
    if (!e && (found == 0 || again != n)) e = err_GenerateErrorInternal();
    if (e) {
      alloc.Free(all);
      return e;
    }
    *path = all;
  }
  *count = n;
  return kOk;
}

Error NBestResultLexTreeTransform::ChangeWord(OOCAllocator& alloc, NBestWord& w) {
  const uint32_t node = w.id;
  if (!m_pSource->HasUserIds() || (m_pSource->NodeWord(node) & kGraphNodeNoUserId) != 0) {
    w.id = w.userIdHigh = w.userIdLow = kNoIdWord;
  } else {
    const uint32_t u = m_pSource->NodeUserId(node);
    w.id = w.userIdLow = u;
    w.userIdHigh = u == kNoIdWord ? kNoIdWord : 0;
  }
  if (m_pSource->HasStringIds()) return SetContextText(alloc, m_pContext, m_pSource->NodeStringId(node), &w.orthography);
  return SetText(alloc, &w.orthography, nullptr);
}

Error NBestResultLexTreeTransform::Apply(OOCAllocator& alloc, NBestHypothesis* hyp, NBestHypothesis** out) {
  *out = hyp;
  uint32_t fixed[kPathCapacity];
  const uint32_t start = m_pSource->StartNode();
  auto isTag = [&](uint32_t wordIndex, uint32_t k, uint32_t count, uint32_t nullNode) {
    // The first word's outermost null node is the start rule's entry.
    if (wordIndex == 0 && k == count - 1) return false;
    return (m_pSource->NodeWord(nullNode) & kGraphNodeTag) != 0;
  };
  // First walk: the start rule and the number of tag nodes.
  uint32_t tags = 0;
  uint32_t prev = start;
  for (uint32_t i = 0; i < hyp->nbrWords; ++i) {
    uint32_t* path = nullptr;
    uint32_t count = 0;
    VX_TRY(NullNodes(alloc, prev, hyp->words[i].id, fixed, kPathCapacity, &path, &count));
    Error e = kOk;
    if (i == 0 && count != 0) {
      const char* grammar = nullptr;
      const char* rule = nullptr;
      e = m_pSource->FindActivatableRule(path[count - 1], &grammar, &rule);
      if (!e && grammar != nullptr && rule != nullptr) {
        e = SetText(alloc, &hyp->grammarName, grammar);
        if (!e) e = SetText(alloc, &hyp->startRule, rule);
      }
    }
    for (uint32_t k = 0; k < count; ++k) tags += isTag(i, k, count, path[k]) ? 1 : 0;
    if (path != fixed) alloc.Free(path);
    VX_TRY(e);
    prev = hyp->words[i].id;
  }
  if (tags == 0) {
    for (uint32_t i = 0; i < hyp->nbrWords; ++i) VX_TRY(ChangeWord(alloc, hyp->words[i]));
    return kOk;
  }
  // The new array: the words copied shallow, each after the markers of the
  // tag nodes on its path (outermost first). The words change only once the
  // new array has taken the old one's place.
  const uint32_t total = hyp->nbrWords + tags;
  NBestWord* words = nullptr;
  VX_TRY(alloc.CallocArray(total, &words));
  uint32_t count = 0;
  Error e = kOk;
  prev = start;
  for (uint32_t i = 0; i < hyp->nbrWords && !e; ++i) {
    uint32_t* path = nullptr;
    uint32_t nulls = 0;
    e = NullNodes(alloc, prev, hyp->words[i].id, fixed, kPathCapacity, &path, &nulls);
    for (uint32_t k = nulls; k-- > 0 && !e;) {  // outermost first
      if (!isTag(i, k, nulls, path[k]) || count + 1 >= total) continue;
      NBestWord& m = words[count++];
      m.state = kMarkerKind;
      m.id = m.userIdHigh = m.userIdLow = kNoIdWord;
      if (i != 0) {
        m.beginMs = m.endMs = hyp->words[i - 1].endMs;
        m.beginFrame = m.endFrame = hyp->words[i - 1].endFrame;
      }
      if (m_pSource->HasStringIds()) e = SetContextText(alloc, m_pContext, m_pSource->NodeStringId(path[k]), &m.orthography);
    }
    if (path != fixed) alloc.Free(path);
    if (!e && count < total) {
      prev = hyp->words[i].id;
      words[count++] = hyp->words[i];
    }
  }
  if (e) {
    // Only the markers own anything yet: every other record shares its
    // texts with a word of the hypothesis.
    for (uint32_t j = 0; j < count; ++j) {
      bool shared = false;
      for (uint32_t k = 0; k < hyp->nbrWords && !shared; ++k) shared = words[j].orthography == hyp->words[k].orthography;
      if (!shared) FreeConst(alloc, words[j].orthography);
    }
    alloc.Free(words);
    return e;
  }
  alloc.Free(hyp->words);
  hyp->words = words;
  hyp->nbrWords = count;
  for (uint32_t j = 0; j < count; ++j) {
    // The markers made here carry no node; the decoder's words do.
    if (words[j].state == kMarkerKind && words[j].id == kNoIdWord) continue;
    VX_TRY(ChangeWord(alloc, words[j]));
  }
  return kOk;
}

}  // namespace orvex
