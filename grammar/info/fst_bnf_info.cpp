/*
 * Holds grammars as a tree of named slots with open/close word pairs and named rules with
 * activation entries, and answers lookups by word id, by name and by merge index. ParseGrammars
 * builds the tree from a stored form. The short form carries word ids alone, so SetMapInfo must
 * supply states, merge indexes and start flags before FillExtInfo or SaveBinaryBuffer can pass on
 * useful values. MergeFromBuffer appends the grammars of another full form. Names and lists handed
 * out by the lookups point into this tree, whereas GetRules returns copies to be given back with
 * FreeRules.
 */
#include "grammar/info/fst_bnf_info.h"

#include <cstring>

#include "grammar/info/ei_cursor.h"
#include "grammar/info/grammar_info_ids.h"
#include "platform/text/vxstdlib.h"

namespace orvex {

namespace {

// Smallest stored sizes, to bound counts before anything is allocated.
constexpr uint32_t kMinGrammarBytes = 12;  // name, S, R
constexpr uint32_t kMinSlotBytes = 8;      // name, pair count
constexpr uint32_t kMinRuleBytes = 8;      // name, entry count
// The full pair is two ends of word id, state, merge index and start flag: 2 * (4 + 4 + 2 + 2) =
// 24. The short pair keeps just the two word ids. These sizes must match the reads in
// ParseGrammars and the writes in SaveBinaryBuffer.
constexpr uint32_t kFullPairBytes = 24;
constexpr uint32_t kShortPairBytes = 8;
constexpr uint32_t kFullEntryBytes = 12;
constexpr uint32_t kShortEntryBytes = 4;

// Also releases a tree whose parsing stopped halfway. The arrays come zeroed from CallocArray, so
// parts not reached have null pointers and zero counts, which the null tests and loops pass over.
void FreeGrammars(OOCAllocator& a, BnfGrammar* grammars, uint32_t n) {
  if (grammars == nullptr) return;
  for (uint32_t g = 0; g < n; ++g) {
    BnfGrammar& gr = grammars[g];
    a.Free(gr.name);
    for (uint32_t s = 0; gr.slots != nullptr && s < gr.nbrSlots; ++s) {
      a.Free(gr.slots[s].name);
      a.Free(gr.slots[s].pairs.pairs);
    }
    for (uint32_t r = 0; gr.rules != nullptr && r < gr.nbrRules; ++r) {
      a.Free(gr.rules[r].name);
      a.Free(gr.rules[r].activations.entries);
    }
    a.Free(gr.slots);
    a.Free(gr.rules);
  }
  a.Free(grammars);
}

Error CopyText(OOCAllocator& a, const char* text, size_t length, char** out) {
  // One byte more than the text, for the terminating NUL that the strcmp and strlen calls on names
  // rely on.
  VX_TRY(a.MallocArray(length + 1, out));
  std::memcpy(*out, text, length);
  (*out)[length] = 0;
  return kOk;
}

Error Truncated() { return err_GenerateErrorData(kMsgBnfTruncated); }

Error ReadName(OOCAllocator& a, EIReadCursor& in, char** out) {
  const char* text = nullptr;
  uint32_t length = 0;
  if (!in.Text(&text, &length, true)) return Truncated();
  return CopyText(a, text, length, out);
}

// A count of items of at least minBytes each, bounded by what is left.
Error ReadCount(EIReadCursor& in, uint32_t minBytes, uint32_t* n) {
  // Dividing what is left, rather than multiplying the count, keeps the test free of overflow.
  // With 100 bytes left and items of at least 8 bytes, a count of 12 passes and 13 is refused.
  if (!in.Word(n) || *n > in.Left() / minBytes) return Truncated();
  return kOk;
}

// Reads the grammars of a stored form. With validate, the rules of a
// loaded information hold: at least one grammar, every slot with a pair,
// at least one rule. *grammars holds what was read, also on failure (the
// caller frees *count of them).
Error ParseGrammars(OOCAllocator& a, const uint8_t* buffer, uint32_t size, bool full, bool validate,
                    BnfGrammar** grammars, uint32_t* count) {
  *grammars = nullptr;
  *count = 0;
  if (buffer == nullptr && size != 0) return err_GenerateErrorArg("buffer");
  EIReadCursor in(buffer, size);
  uint32_t version = 0;
  uint32_t g = 0;
  if (!in.Word(&version) || !in.Word(&g)) return Truncated();
  // Without validation an empty form is a success with no grammars, so merging one adds nothing.
  if (g == 0) return validate ? err_GenerateErrorData(kMsgBnfNoGrammars) : kOk;
  if (g > in.Left() / kMinGrammarBytes) return Truncated();
  // *count is set straight after this allocation, before anything is read into the array, so that
  // a later failure leaves the caller a pointer and count that FreeGrammars can release.
  VX_TRY(a.CallocArray(g, grammars));
  *count = g;
  const uint32_t pairBytes = full ? kFullPairBytes : kShortPairBytes;
  const uint32_t entryBytes = full ? kFullEntryBytes : kShortEntryBytes;
  uint64_t rules = 0;
  for (uint32_t k = 0; k < g; ++k) {
    BnfGrammar& gr = (*grammars)[k];
    VX_TRY(ReadName(a, in, &gr.name));
    uint32_t s = 0;
    VX_TRY(ReadCount(in, kMinSlotBytes, &s));
    // The array is stored before its count, so nbrSlots is never nonzero without an array behind
    // it; rules and entries follow the same order.
    VX_TRY(a.CallocArray(s, &gr.slots));
    gr.nbrSlots = s;
    for (uint32_t i = 0; i < s; ++i) {
      BnfSlot& slot = gr.slots[i];
      VX_TRY(ReadName(a, in, &slot.name));
      uint32_t n = 0;
      if (!in.Word(&n)) return Truncated();
      if (n == 0 && validate) return err_GenerateErrorData(kMsgBnfSlotWithoutPairs);
      // This bound covers the whole list, which is why the reads of single pairs below can ignore
      // their results. It comes after the zero test so that an empty list gets its own message
      // when validating.
      if (n > in.Left() / pairBytes) return Truncated();
      VX_TRY(a.CallocArray(n, &slot.pairs.pairs));
      slot.pairs.count = n;
      for (uint32_t p = 0; p < n; ++p) {
        SlotWordPair& pair = slot.pairs.pairs[p];
        (void)in.Word(&pair.openWordId);
        // In the short form the state, merge index and start flag stay at the zeros of CallocArray
        // until SetMapInfo fills them.
        if (full) {
          (void)in.Word(&pair.openState);
          (void)in.Half(&pair.openMergeIndex);
          (void)in.Half(&pair.openStartFlag);
        }
        (void)in.Word(&pair.closeWordId);
        if (full) {
          (void)in.Word(&pair.closeState);
          (void)in.Half(&pair.closeMergeIndex);
          (void)in.Half(&pair.closeStartFlag);
        }
      }
    }
    uint32_t r = 0;
    VX_TRY(ReadCount(in, kMinRuleBytes, &r));
    VX_TRY(a.CallocArray(r, &gr.rules));
    gr.nbrRules = r;
    rules += r;
    for (uint32_t i = 0; i < r; ++i) {
      BnfRule& rule = gr.rules[i];
      VX_TRY(ReadName(a, in, &rule.name));
      uint32_t n = 0;
      VX_TRY(ReadCount(in, entryBytes, &n));
      VX_TRY(a.CallocArray(n, &rule.activations.entries));
      rule.activations.count = n;
      for (uint32_t e = 0; e < n; ++e) {
        BnfActivationEntry& entry = rule.activations.entries[e];
        (void)in.Word(&entry.wordId);
        if (full) {
          (void)in.Word(&entry.state);
          (void)in.Half(&entry.mergeIndex);
          (void)in.Half(&entry.startFlag);
        }
      }
    }
  }
  // The rules are summed over the whole form, so a single grammar may have none as long as another
  // one has some.
  if (validate && rules == 0) return err_GenerateErrorData(kMsgBnfNoStartRule);
  return kOk;
}

// strcmp needs two non-null strings, so methods that compare names given by a caller test those
// for null first.
bool SameName(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

FstBnfInfo::~FstBnfInfo() { FreeGrammars(*m_alloc, m_grammars, m_nGrammars); }

Error FstBnfInfo::Create(OOCAllocator& mem, OOCAllocator& own, FstBnfInfo** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  return OOC_NewObject(mem, out, &own);
}

Error FstBnfInfo::CreateFromBuffer(OOCAllocator& mem, OOCAllocator& own, const uint8_t* buffer, uint32_t size,
                                   bool fullForm, FstBnfInfo** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  return OOC_CreateObject(mem, out, [&](FstBnfInfo* b) { return b->Load(buffer, size, fullForm); }, &own);
}

// Expects an object that holds no grammars yet, because ParseGrammars resets both members without
// freeing. After a failure the partly read tree stays in the members and the destructor releases
// it.
Error FstBnfInfo::Load(const uint8_t* buffer, uint32_t size, bool fullForm) {
  return ParseGrammars(*m_alloc, buffer, size, fullForm, true, &m_grammars, &m_nGrammars);
}

// ---- lookups

Error FstBnfInfo::FindActivatableRule(uint32_t id, const char** grammarName, const char** ruleName) {
  *grammarName = nullptr;
  *ruleName = nullptr;
  for (uint32_t g = 0; g < m_nGrammars; ++g) {
    const BnfGrammar& gr = m_grammars[g];
    for (uint32_t r = 0; r < gr.nbrRules; ++r) {
      const ActivationWordList& l = gr.rules[r].activations;
      for (uint32_t e = 0; e < l.count; ++e) {
        // The first match in stored order wins. A word id that no rule has is not an error: the
        // result is kOk with both names null.
        if (l.entries[e].wordId == id) {
          *grammarName = gr.name;
          *ruleName = gr.rules[r].name;
          return kOk;
        }
      }
    }
  }
  return kOk;
}

namespace {
// Either end of a pair identifies the slot, so lookups work for the opening and the closing word
// alike.
bool SlotHasWord(const BnfSlot& s, uint32_t wordId) {
  for (uint32_t p = 0; p < s.pairs.count; ++p) {
    if (s.pairs.pairs[p].openWordId == wordId || s.pairs.pairs[p].closeWordId == wordId) return true;
  }
  return false;
}
}  // namespace

Error FstBnfInfo::FindSlotName(const char* grammarName, uint32_t id, const char** slotName, uint32_t* userId,
                               uint32_t* found) {
  *slotName = nullptr;
  *found = 0;
  for (uint32_t g = 0; g < m_nGrammars; ++g) {
    const BnfGrammar& gr = m_grammars[g];
    // A null grammarName searches every grammar. The search goes on after a grammar of the right
    // name without a hit, since merged grammars may share the empty name.
    if (grammarName != nullptr && !SameName(gr.name, grammarName)) continue;
    for (uint32_t s = 0; s < gr.nbrSlots; ++s) {
      if (SlotHasWord(gr.slots[s], id)) {
        *slotName = gr.slots[s].name;
        *found = 1;
        return kOk;
      }
    }
  }
  userId[0] = kGrammarInfoNone;
  userId[1] = kGrammarInfoNone;
  return kOk;
}

Error FstBnfInfo::FindStartRuleName(uint32_t, const char** name) {
  *name = nullptr;
  return kOk;
}

void FstBnfInfo::FindSlotNameFromWordID(uint32_t wordId, const char** grammarName, const char** slotName) const {
  *grammarName = nullptr;
  *slotName = nullptr;
  for (uint32_t g = 0; g < m_nGrammars; ++g) {
    for (uint32_t s = 0; s < m_grammars[g].nbrSlots; ++s) {
      if (SlotHasWord(m_grammars[g].slots[s], wordId)) {
        *grammarName = m_grammars[g].name;
        *slotName = m_grammars[g].slots[s].name;
        return;
      }
    }
  }
}

// The result points into the slot's own pair array, so changes through it alter the stored pair.
// SetMapInfo moves pairs within that array, so fetch the pointer again after calling it.
SlotWordPair* FstBnfInfo::FindSlotWordPair(uint32_t wordId) {
  for (uint32_t g = 0; g < m_nGrammars; ++g) {
    for (uint32_t s = 0; s < m_grammars[g].nbrSlots; ++s) {
      SlotWordPairList& l = m_grammars[g].slots[s].pairs;
      for (uint32_t p = 0; p < l.count; ++p) {
        if (l.pairs[p].openWordId == wordId || l.pairs[p].closeWordId == wordId) return &l.pairs[p];
      }
    }
  }
  return nullptr;
}

bool FstBnfInfo::FindActivationWordList(const char* grammarName, const char* ruleName, ActivationWordList** list) {
  *list = nullptr;
  if (grammarName == nullptr || ruleName == nullptr) return false;
  for (uint32_t g = 0; g < m_nGrammars; ++g) {
    if (!SameName(m_grammars[g].name, grammarName)) continue;
    for (uint32_t r = 0; r < m_grammars[g].nbrRules; ++r) {
      if (SameName(m_grammars[g].rules[r].name, ruleName)) {
        *list = &m_grammars[g].rules[r].activations;
        return true;
      }
    }
  }
  return false;
}

// Steps through the rules with the two indexes as a cursor, which the caller starts at 0, 0 and
// hands back unchanged. With rule counts 2, 0, 1 the calls leave the cursor at (0, 1), (0, 2) and
// (2, 1); the next one sets (3, 0) and returns false, as do later calls.
bool FstBnfInfo::FindNextActivationWordList(uint32_t* grammarIndex, uint32_t* ruleIndex, ActivationWordList** list) {
  *list = nullptr;
  if (*grammarIndex >= m_nGrammars) return false;
  if (*ruleIndex < m_grammars[*grammarIndex].nbrRules) {
    *list = &m_grammars[*grammarIndex].rules[(*ruleIndex)++].activations;
    return true;
  }
  for (uint32_t g = *grammarIndex + 1; g < m_nGrammars; ++g) {
    if (m_grammars[g].nbrRules != 0) {
      *grammarIndex = g;
      *ruleIndex = 1;
      *list = &m_grammars[g].rules[0].activations;
      return true;
    }
  }
  *grammarIndex = m_nGrammars;
  *ruleIndex = 0;
  return false;
}

// Gives the range for GetSlot: positions 0 to this count less one are valid for the same merge
// index.
uint32_t FstBnfInfo::GetNbrSlots(uint16_t mergeIndex) const {
  uint32_t n = 0;
  for (uint32_t g = 0; g < m_nGrammars; ++g) {
    for (uint32_t s = 0; s < m_grammars[g].nbrSlots; ++s) n += SlotMergeIndex(m_grammars[g].slots[s]) == mergeIndex;
  }
  return n;
}

bool FstBnfInfo::GetSlot(uint16_t mergeIndex, uint32_t position, SlotWordPairList** list) {
  *list = nullptr;
  uint32_t p = 0;
  for (uint32_t g = 0; g < m_nGrammars; ++g) {
    for (uint32_t s = 0; s < m_grammars[g].nbrSlots; ++s) {
      BnfSlot& slot = m_grammars[g].slots[s];
      if (SlotMergeIndex(slot) != mergeIndex) continue;
      // p counts just the slots of the wanted merge index, so the position is not an index into
      // one grammar's slot array. It runs on across grammars in stored order.
      if (p++ == position) {
        *list = &slot.pairs;
        return true;
      }
    }
  }
  return false;
}

// The inverse of GetSlot: turns a pair of names into the merge index and position that GetSlot
// accepts.
bool FstBnfInfo::FindSlot(const char* grammarName, const char* slotName, uint16_t* mergeIndex,
                          uint32_t* position) const {
  if (grammarName == nullptr || slotName == nullptr) return false;
  for (uint32_t g = 0; g < m_nGrammars; ++g) {
    for (uint32_t s = 0; s < m_grammars[g].nbrSlots; ++s) {
      const BnfSlot& slot = m_grammars[g].slots[s];
      if (!SameName(m_grammars[g].name, grammarName) || !SameName(slot.name, slotName)) continue;
      // Its position among the slots of its merge index.
      const uint16_t m = SlotMergeIndex(slot);
      uint32_t p = 0;
      for (uint32_t h = 0; h <= g; ++h) {
        // Counts the matching slots in earlier grammars in full, and in grammar g only those
        // before s. For slots with merge indexes 0, 1, 0, 1 the last one gets position 1, as one
        // earlier slot shares its index.
        for (uint32_t t = 0; t < (h == g ? s : m_grammars[h].nbrSlots); ++t) p += SlotMergeIndex(m_grammars[h].slots[t]) == m;
      }
      *mergeIndex = m;
      *position = p;
      return true;
    }
  }
  return false;
}

namespace {
// The activatable flag lists every rule and makes the start flag irrelevant. With the start flag
// alone, a rule needs at least one entry whose startFlag is 1.
bool RuleIsListed(const BnfRule& r, uint32_t flags) {
  if ((flags & kBnfRulesActivatable) != 0) return true;
  if ((flags & kBnfRulesStart) == 0) return false;
  for (uint32_t e = 0; e < r.activations.count; ++e) {
    if (r.activations.entries[e].startFlag == 1) return true;
  }
  return false;
}
}  // namespace

Error FstBnfInfo::GetRules(uint32_t flags, RuleNamePair** list, uint32_t* count) {
  *list = nullptr;
  *count = 0;
  // The first pass counts and the second fills, so both must apply the same flag tests; otherwise
  // add would write beyond the array or leave empty items at its end.
  uint32_t n = 0;
  for (uint32_t g = 0; g < m_nGrammars; ++g) {
    if ((flags & kBnfRulesSlots) != 0) n += m_grammars[g].nbrSlots;
    for (uint32_t r = 0; r < m_grammars[g].nbrRules; ++r) n += RuleIsListed(m_grammars[g].rules[r], flags);
  }
  if (n == 0) return kOk;
  RuleNamePair* pairs = nullptr;
  // Zeroed items let FreeRules run over the full n after a failed copy, when the later items were
  // never filled.
  VX_TRY(m_alloc->CallocArray(n, &pairs));
  uint32_t k = 0;
  Error e;
  auto add = [&](const char* grammar, const char* name) {
    // After the first failure the remaining calls do nothing, so the error reported is the first
    // one and the loops need no exit of their own.
    if (e) return;
    e = CopyText(*m_alloc, grammar, std::strlen(grammar), &pairs[k].grammarName);
    if (!e) e = CopyText(*m_alloc, name, std::strlen(name), &pairs[k].ruleName);
    ++k;
  };
  for (uint32_t g = 0; g < m_nGrammars; ++g) {
    const BnfGrammar& gr = m_grammars[g];
    for (uint32_t s = 0; (flags & kBnfRulesSlots) != 0 && s < gr.nbrSlots; ++s) add(gr.name, gr.slots[s].name);
    for (uint32_t r = 0; r < gr.nbrRules; ++r) {
      if (RuleIsListed(gr.rules[r], flags)) add(gr.name, gr.rules[r].name);
    }
  }
  if (e) {
    FreeRules(pairs, n);
    return e;
  }
  *list = pairs;
  *count = n;
  return kOk;
}

void FstBnfInfo::FreeRules(RuleNamePair* list, uint32_t count) {
  if (list == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    m_alloc->Free(list[i].grammarName);
    m_alloc->Free(list[i].ruleName);
  }
  m_alloc->Free(list);
}

// ---- changes

namespace {
// Word ids compare as unsigned numbers, in the sort as in the search.
int CompareRecords(const void* a, const void* b) {
  const uint32_t x = static_cast<const BnfNullWordRecord*>(a)->wordId;
  const uint32_t y = static_cast<const BnfNullWordRecord*>(b)->wordId;
  // Comparing instead of subtracting keeps large ids in order: 1 - 0xFFFFFFFF wraps to 2, which
  // would rank 1 as the greater.
  return x < y ? -1 : (x > y ? 1 : 0);
}
// The records must already be sorted with CompareRecords, as SetMapInfo does first. Only wordId of
// the key counts; if several records share an id, which of them is found is not defined.
const BnfNullWordRecord* FindRecord(const BnfNullWordRecord* records, uint32_t count, uint32_t wordId) {
  BnfNullWordRecord key{wordId, 0, 0, 0, 0};
  return static_cast<const BnfNullWordRecord*>(
      vxstdlib_bsearch(&key, records, count, sizeof(BnfNullWordRecord), CompareRecords));
}
}  // namespace

Error FstBnfInfo::SetMapInfo(BnfNullWordRecord* records, uint32_t count) {
  if (count != 0 && records == nullptr) return err_GenerateErrorArg("records");
  // Sorts the caller's array in place, so its order is changed on return.
  vxstdlib_qsort(records, count, sizeof(BnfNullWordRecord), CompareRecords);
  for (uint32_t g = 0; g < m_nGrammars; ++g) {
    for (uint32_t s = 0; s < m_grammars[g].nbrSlots; ++s) {
      SlotWordPairList& l = m_grammars[g].slots[s].pairs;
      // kept never exceeds p, so writing a kept pair cannot overwrite one still to be read. If the
      // second of three pairs has no record, the third is copied to index 1 and the count becomes
      // 2.
      uint32_t kept = 0;
      for (uint32_t p = 0; p < l.count; ++p) {
        SlotWordPair pair = l.pairs[p];
        const BnfNullWordRecord* open = FindRecord(records, count, pair.openWordId);
        // A pair stands or falls with its open word. A missing close word does not drop it, but
        // leaves it with kGrammarInfoNone as close state.
        if (open == nullptr) continue;
        pair.openState = open->toState;
        pair.openMergeIndex = open->mergeIndex;
        pair.openStartFlag = open->startFlag;
        const BnfNullWordRecord* close = FindRecord(records, count, pair.closeWordId);
        if (close != nullptr) {
          // The open end took toState and the close end takes fromState, so a pair runs from where
          // the open record leads to where the close record begins.
          pair.closeState = close->fromState;
          pair.closeMergeIndex = close->mergeIndex;
          pair.closeStartFlag = close->startFlag;
        } else {
          pair.closeWordId = 0;
          pair.closeState = kGrammarInfoNone;
          pair.closeMergeIndex = 0;
          pair.closeStartFlag = 0;
        }
        // Mapped pairs move up over the dropped ones, keeping their order.
        l.pairs[kept++] = pair;
      }
      // The count may drop to 0, although Load demands a pair in each slot. The array itself is
      // not shrunk.
      l.count = kept;
    }
    for (uint32_t r = 0; r < m_grammars[g].nbrRules; ++r) {
      ActivationWordList& l = m_grammars[g].rules[r].activations;
      for (uint32_t e = 0; e < l.count; ++e) {
        const BnfNullWordRecord* rec = FindRecord(records, count, l.entries[e].wordId);
        // Unlike slot pairs, entries without a record stay in the list with their present values,
        // so the entry count does not change.
        if (rec == nullptr) continue;
        l.entries[e].state = rec->toState;
        l.entries[e].mergeIndex = rec->mergeIndex;
        l.entries[e].startFlag = rec->startFlag;
      }
    }
  }
  return kOk;
}

namespace {
// The label is the index of the name pair with kGrammarRuleLabelBit set, the same number under
// which FillExtInfo adds the text. Names should therefore hold each rule and slot, as GetRules
// yields them with the slot and activatable flags together.
uint32_t LabelOf(const RuleNamePair* names, uint32_t n, const char* grammar, const char* name) {
  uint32_t k = 0;
  while (k < n && !(SameName(names[k].grammarName, grammar) && SameName(names[k].ruleName, name))) ++k;
  return kGrammarRuleLabelBit | k;
}
}  // namespace

Error FstBnfInfo::FillExtInfo(ExtInfo& info, const RuleNamePair* names, uint32_t n) {
  if (n != 0 && names == nullptr) return err_GenerateErrorArg("names");
  // The names are checked before the first AddName, so a bad name leaves info untouched. The
  // minimum length of 2 also keeps the subtraction below from wrapping.
  for (uint32_t k = 0; k < n; ++k) {
    if (names[k].grammarName == nullptr || names[k].ruleName == nullptr) return err_GenerateErrorArg("names");
    if (std::strlen(names[k].ruleName) < 2) return err_GenerateErrorData(kMsgBnfShortName);
  }
  for (uint32_t k = 0; k < n; ++k) {
    const size_t gl = std::strlen(names[k].grammarName);
    // The first and last characters of the rule name are cut off. Grammar "main" with rule
    // "<city>" gives rl = 4 and the text "main#city", in 4 + 1 + 4 + 1 = 10 bytes.
    const size_t rl = std::strlen(names[k].ruleName) - 2;
    char* text = nullptr;
    VX_TRY(m_alloc->MallocArray(gl + 1 + rl + 1, &text));
    std::memcpy(text, names[k].grammarName, gl);
    text[gl] = '#';
    std::memcpy(text + gl + 1, names[k].ruleName + 1, rl);
    text[gl + 1 + rl] = 0;
    // The error is kept until the text is freed; returning at once would leak it.
    Error e = info.AddName(kGrammarRuleLabelBit | k, text);
    m_alloc->Free(text);
    VX_TRY(e);
  }
  // Distinct values are gathered in a scratch array as large as the longest list.
  uint32_t longest = 0;
  for (uint32_t g = 0; g < m_nGrammars; ++g) {
    for (uint32_t r = 0; r < m_grammars[g].nbrRules; ++r)
      longest = longest > m_grammars[g].rules[r].activations.count ? longest : m_grammars[g].rules[r].activations.count;
    for (uint32_t s = 0; s < m_grammars[g].nbrSlots; ++s)
      longest = longest > m_grammars[g].slots[s].pairs.count ? longest : m_grammars[g].slots[s].pairs.count;
  }
  uint32_t* scratch = nullptr;
  // Slots need three words per pair and rules one per entry, so three times the longest list
  // serves both. The extra word keeps the request above zero when the lists are empty, and size_t
  // avoids a 32-bit product where size_t is wider.
  VX_TRY(m_alloc->MallocArray(static_cast<size_t>(longest) * 3 + 1, &scratch));
  Error e;
  for (uint32_t g = 0; g < m_nGrammars && !e; ++g) {
    const BnfGrammar& gr = m_grammars[g];
    for (uint32_t r = 0; r < gr.nbrRules && !e; ++r) {
      const uint32_t label = LabelOf(names, n, gr.name, gr.rules[r].name);
      const ActivationWordList& l = gr.rules[r].activations;
      uint32_t m = 0;
      for (uint32_t i = 0; i < l.count && !e; ++i) {
        // Start rules are added once per flagged entry, before duplicates are removed; only the
        // activatable states are made distinct. Entry states 5, 7, 5 leave 5, 7 in scratch with m
        // = 2.
        if (l.entries[i].startFlag != 0) e = info.AddStartRule(label, nullptr, l.entries[i].state);
        uint32_t j = 0;
        while (j < m && scratch[j] != l.entries[i].state) ++j;
        if (j == m) scratch[m++] = l.entries[i].state;
      }
      if (!e) e = info.AddActivatable(label, nullptr, scratch, m);
    }
    for (uint32_t s = 0; s < gr.nbrSlots && !e; ++s) {
      const uint32_t label = LabelOf(names, n, gr.name, gr.slots[s].name);
      const SlotWordPairList& l = gr.slots[s].pairs;
      uint32_t m = 0;
      for (uint32_t i = 0; i < l.count; ++i) {
        uint32_t j = 0;
        while (j < m && !(scratch[3 * j] == l.pairs[i].openState && scratch[3 * j + 1] == l.pairs[i].closeState)) ++j;
        // Each distinct pair of states becomes a triple whose third word is 0, and m counts
        // triples, not words. Pairs (4, 9), (4, 9), (4, 11) give 4, 9, 0, 4, 11, 0 with m = 2.
        if (j == m) {
          scratch[3 * m] = l.pairs[i].openState;
          scratch[3 * m + 1] = l.pairs[i].closeState;
          scratch[3 * m + 2] = 0;
          ++m;
        }
      }
      e = info.AddSlot(label, nullptr, scratch, m);
    }
  }
  // The loops above end through their !e conditions instead of returning, so this is reached on
  // failure too.
  m_alloc->Free(scratch);
  return e;
}

// ---- stored form

uint32_t FstBnfInfo::SavedSize() const {
  // Starts with the version and grammar count words. The sum must follow the writes of
  // SaveBinaryBuffer exactly: one grammar with a slot of one pair and a rule of two entries takes
  // 8 + 4 + 28 + 4 + 28 = 72 bytes plus its three padded names.
  uint64_t size = 8;
  for (uint32_t g = 0; g < m_nGrammars; ++g) {
    const BnfGrammar& gr = m_grammars[g];
    size += EIPaddedTextSize(static_cast<uint32_t>(std::strlen(gr.name))) + 4;
    for (uint32_t s = 0; s < gr.nbrSlots; ++s)
      size += EIPaddedTextSize(static_cast<uint32_t>(std::strlen(gr.slots[s].name))) + 4 +
              static_cast<uint64_t>(kFullPairBytes) * gr.slots[s].pairs.count;
    size += 4;
    for (uint32_t r = 0; r < gr.nbrRules; ++r)
      size += EIPaddedTextSize(static_cast<uint32_t>(std::strlen(gr.rules[r].name))) + 4 +
              static_cast<uint64_t>(kFullEntryBytes) * gr.rules[r].activations.count;
  }
  // UINT32_MAX serves as the mark for a size that does not fit, which SaveBinaryBuffer turns into
  // a limit error.
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

// Meant to be called twice: with a null buffer it only reports the size needed, then it writes
// into a buffer of at least that size. The second call leaves *size as it was.
Error FstBnfInfo::SaveBinaryBuffer(uint8_t* buffer, uint32_t* size) const {
  if (size == nullptr) return err_GenerateErrorArg("size");
  const uint32_t needed = SavedSize();
  if (needed == UINT32_MAX) return err_GenerateErrorLimit("BNF+ information too large");
  if (buffer == nullptr) {
    *size = needed;
    return kOk;
  }
  if (*size < needed) return err_GenerateErrorArg("size");
  // Fills the whole buffer given, including room beyond the needed bytes, so that bytes not
  // written later have a fixed value.
  std::memset(buffer, kGrammarInfoFillByte, *size);
  // The cursor is not told the size of the buffer, so the check of *size against SavedSize is what
  // keeps the writes inside it.
  EIWriteCursor out(buffer);
  out.Word(kBnfPlusVersion);
  out.Word(m_nGrammars);
  auto text = [&out](const char* s) { out.Text(s, static_cast<uint32_t>(std::strlen(s)), true); };
  for (uint32_t g = 0; g < m_nGrammars; ++g) {
    const BnfGrammar& gr = m_grammars[g];
    text(gr.name);
    out.Word(gr.nbrSlots);
    for (uint32_t s = 0; s < gr.nbrSlots; ++s) {
      text(gr.slots[s].name);
      out.Word(gr.slots[s].pairs.count);
      for (uint32_t p = 0; p < gr.slots[s].pairs.count; ++p) {
        const SlotWordPair& pair = gr.slots[s].pairs.pairs[p];
        out.Word(pair.openWordId);
        out.Word(pair.openState);
        out.Half(pair.openMergeIndex);
        out.Half(pair.openStartFlag);
        out.Word(pair.closeWordId);
        out.Word(pair.closeState);
        out.Half(pair.closeMergeIndex);
        out.Half(pair.closeStartFlag);
      }
    }
    out.Word(gr.nbrRules);
    for (uint32_t r = 0; r < gr.nbrRules; ++r) {
      text(gr.rules[r].name);
      out.Word(gr.rules[r].activations.count);
      for (uint32_t e = 0; e < gr.rules[r].activations.count; ++e) {
        const BnfActivationEntry& entry = gr.rules[r].activations.entries[e];
        out.Word(entry.wordId);
        out.Word(entry.state);
        out.Half(entry.mergeIndex);
        out.Half(entry.startFlag);
      }
    }
  }
  return kOk;
}

Error FstBnfInfo::MergeFromBuffer(const uint8_t* buffer, uint32_t size, uint32_t wordIdOffset, uint16_t mergeIndex) {
  BnfGrammar* added = nullptr;
  uint32_t n = 0;
  // Reads the full form without the rules of Load, so slots without pairs and forms without rules
  // can be merged.
  Error e = ParseGrammars(*m_alloc, buffer, size, true, false, &added, &n);
  for (uint32_t k = 0; k < n && !e; ++k) {
    // Grammars with an empty name are exempt from the clash test, so any number of them can be
    // held together.
    if (added[k].name[0] == 0) continue;
    for (uint32_t g = 0; g < m_nGrammars && !e; ++g) {
      if (m_grammars[g].name[0] != 0 && SameName(m_grammars[g].name, added[k].name))
        e = err_GenerateErrorData(kMsgBnfMergeSameName);
    }
  }
  BnfGrammar* combined = nullptr;
  if (!e && static_cast<uint64_t>(m_nGrammars) + n > UINT32_MAX) e = err_GenerateErrorResource();
  // Allocated before anything is changed, so each failure leaves the present grammars as they were
  // and only the parsed ones are freed.
  if (!e) e = m_alloc->CallocArray(static_cast<size_t>(m_nGrammars) + n, &combined);
  if (e) {
    FreeGrammars(*m_alloc, added, n);
    return e;
  }
  for (uint32_t k = 0; k < n; ++k) {
    BnfGrammar& gr = added[k];
    for (uint32_t s = 0; s < gr.nbrSlots; ++s) {
      for (uint32_t p = 0; p < gr.slots[s].pairs.count; ++p) {
        SlotWordPair& pair = gr.slots[s].pairs.pairs[p];
        // Shifts the added word ids into their own range and replaces the merge index they were
        // stored with: id 12 with offset 1000 becomes 1012. States and start flags are kept.
        pair.openWordId += wordIdOffset;
        pair.closeWordId += wordIdOffset;
        pair.openMergeIndex = mergeIndex;
        pair.closeMergeIndex = mergeIndex;
      }
    }
    for (uint32_t r = 0; r < gr.nbrRules; ++r) {
      for (uint32_t i = 0; i < gr.rules[r].activations.count; ++i) {
        gr.rules[r].activations.entries[i].wordId += wordIdOffset;
        gr.rules[r].activations.entries[i].mergeIndex = mergeIndex;
      }
    }
  }
  // The flat copies hand the names, slots and rules over to the combined array. Hence just the two
  // old outer arrays are freed; FreeGrammars here would destroy what combined now owns. Names and
  // lists lent out earlier keep their addresses.
  if (m_nGrammars != 0) std::memcpy(combined, m_grammars, sizeof(BnfGrammar) * m_nGrammars);
  if (n != 0) std::memcpy(combined + m_nGrammars, added, sizeof(BnfGrammar) * n);
  m_alloc->Free(m_grammars);
  m_alloc->Free(added);
  m_grammars = combined;
  m_nGrammars += n;
  return kOk;
}

}  // namespace orvex
