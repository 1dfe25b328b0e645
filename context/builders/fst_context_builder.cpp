/*
 * Turns the checked record into a packed search FST and attaches grammar information to the
 * context. SetContextData drives the network part: MakeTranscriptions fills one table slot per
 * pronunciation, MakeWordFst builds a word-level FST whose arc inputs are those slot numbers, and
 * a chain of transformations then replaces one FST by the next. While the network is built, m_null
 * collects the arcs of words without pronunciation and m_rules the rule names behind their labels.
 * Update keeps the states in m_null in step with the renumbering, and Build finally passes both
 * arrays to the BNF+ object. That object must therefore be loaded before the record, which is why
 * Build uses another order than the base class.
 */
#include "context/builders/fst_context_builder.h"

#include <cstring>

#include "acmod/hmmdict.h"
#include "context/fst/fst_context.h"
#include "context/id_maps.h"
#include "fst/formats/fst_flat.h"
#include "fst/formats/fst_packed2.h"
#include "fst/fst_build.h"
#include "fst/fst_traverse.h"
#include "fst/minimize/fst_minimize_batch.h"
#include "fst/views/fst_normalize.h"
#include "grammar/compiler/fst_compiler.h"
#include "grammar/compiler/fst_transcriptions.h"
#include "grammar/info/ext_info.h"
#include "grammar/info/grammar_info_ids.h"
#include "interfaces/iacmod.h"
#include "platform/allocator.h"
#include "platform/stream/binblock.h"

namespace orvex {

namespace {

// Both arrays grow by a fixed step and not by doubling.
constexpr uint32_t kNullWordGrowth = 10;
constexpr uint32_t kRuleNameGrowth = 10;
// HMM positions inside a word: first, last, both (a one-unit word).
constexpr uint16_t kPosFirst = 1;
constexpr uint16_t kPosLast = 2;
constexpr uint16_t kPosInner = 0;
// Marks a null-word record without a state; Update leaves such an entry as it is.
constexpr uint32_t kNoState = 0xFFFFFFFFu;

// The grammar state a word leaves from: word 0 the initial state, word 1
// the state of word 2 (it has none of its own), word w >= 2 state w - 1.
uint32_t StateOfWord(uint32_t w) { return w < 2 ? w : w - 1; }

// Makes a copy the caller owns. Null text gives an empty string, so the result is a valid string
// whenever the call succeeds.
Error CopyName(OOCAllocator& a, const char* text, char** out) {
  const size_t n = text != nullptr ? std::strlen(text) : 0;
  VX_TRY(a.MallocArray(n + 1, out));
  if (n != 0) std::memcpy(*out, text, n);
  (*out)[n] = '\0';
  return kOk;
}

// Two nulls are equal, but a null and an empty string are not.
bool SameText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// Makes room for one more element and is meant to be called before each append. With count 10,
// capacity 10 and step 10 the array moves to 20 places; with count 9 nothing happens. Elements
// move by memcpy, so T must be trivially copyable. If the allocation fails, the old array and
// capacity remain valid.
template <class T>
Error Grow(OOCAllocator& a, T** array, uint32_t count, uint32_t* capacity, uint32_t step) {
  if (count < *capacity) return kOk;
  T* bigger = nullptr;
  VX_TRY(a.MallocArray(*capacity + step, &bigger));
  if (count != 0) std::memcpy(bigger, *array, sizeof(T) * count);
  a.Free(*array);
  *array = bigger;
  *capacity += step;
  return kOk;
}

}  // namespace

// The build state is freed here, while the derived part still exists; the base destructor can no
// longer reach these members.
FstContextBuilder::~FstContextBuilder() { FreeBuildState(); }

BuilderContext* FstContextBuilder::BorrowBuilderContext() const {
  // The cast holds because MakeEmptyContext creates nothing but a BuilderContext. The result is
  // null while no context is built.
  return static_cast<BuilderContext*>(BorrowContextObject());
}

// Frees the scratch data of a build and leaves the context alone. Pointers and counts go back to
// zero, so repeated calls are fine. Each counted rule entry owns both of its strings, so an entry
// may be counted only when it is complete.
void FstContextBuilder::FreeBuildState() {
  Alloc().Free(m_null);
  m_null = nullptr;
  m_nullCount = m_nullCapacity = 0;
  for (uint32_t i = 0; i < m_ruleCount; ++i) {
    Alloc().Free(m_rules[i].grammarName);
    Alloc().Free(m_rules[i].ruleName);
  }
  Alloc().Free(m_rules);
  m_rules = nullptr;
  m_ruleCount = m_ruleCapacity = 0;
  if (m_bnf != nullptr) (void)OOC_PlacementDeleteObject(Alloc(), m_bnf);
  m_bnf = nullptr;
  m_idMapping = false;
}

Error FstContextBuilder::ReleaseContext() {
  VX_TRY(ContextBuilder::ReleaseContext());
  FreeBuildState();
  return kOk;
}

Error FstContextBuilder::MakeEmptyContext(Context** out) {
  BuilderContext* ctx = nullptr;
  VX_TRY(BuilderContext::Create(Alloc(), Alloc(), BorrowAcMod(), &ctx));
  *out = ctx;
  return kOk;
}

// Serves the word-id section and the id-mapping section alike; the leading word is not used. The
// values go into a map of their own, so keep is set to 0 and HandIdSection frees the buffer at
// once.
Error FstContextBuilder::SetIdData(uint32_t, const uint8_t* data, uint32_t size, uint32_t* keep) {
  ModifiableID2IDMap* map = nullptr;
  VX_TRY(MakeIdMap(data, size, &map));
  BorrowBuilderContext()->SetID2IDMap(map);
  *keep = 0;
  return kOk;
}

Error FstContextBuilder::SetBnfInfoData(const uint8_t* buffer, uint32_t size) {
  // This builder cannot do without the BNF+ section: ChangeOutputLabel needs its rule names for
  // every null word that leaves the initial state.
  if (buffer == nullptr)
    return err_GenerateErrorData(
        "Buffer is missing section BINBLOCKCTXICF_SECTIONID_BNFINFO or section occurs more than once");
  if (m_bnf != nullptr) (void)OOC_PlacementDeleteObject(Alloc(), m_bnf);
  m_bnf = nullptr;
  return FstBnfInfo::CreateFromBuffer(Alloc(), Alloc(), buffer, size, false, &m_bnf);
}

Error FstContextBuilder::BuildIdMapping(const BinBlockStreamReader& reader) {
  // An id-mapping section takes precedence; word ids are read only when it is absent.
  if (!reader.HasSection(BINBLOCKCTXICF_SECTIONID_IDMAPPING)) return ContextBuilder::BuildIdMapping(reader);
  uint32_t kept = 0;
  VX_TRY(HandIdSection(reader, BINBLOCKCTXICF_SECTIONID_IDMAPPING, 0, &kept));
  // Set only after the map has been stored. It makes MakeWordFst translate word ids while it
  // writes the arcs, and makes SetContextData take the map out of the context afterwards.
  m_idMapping = true;
  return kOk;
}

Error FstContextBuilder::VerifyStream(const BinBlockStreamReader& reader) {
  VX_TRY(ContextBuilder::VerifyStream(reader));
  // One of three sections is enough to give the words a meaning: string pool, word ids or id
  // mapping.
  if (!StreamHasStringOrIDs(reader) && !reader.HasSection(BINBLOCKCTXICF_SECTIONID_IDMAPPING))
    return err_GenerateErrorData("ID mapping is missing from ICF stream!");
  return kOk;
}

Error FstContextBuilder::Build(const BinBlockStreamReader& reader) {
  VX_TRY(StartBuild(reader));
  FreeBuildState();
  VX_TRY(BuildStringSection(reader));
  VX_TRY(BuildIdMapping(reader));
  VX_TRY(BuildBnfInfo(reader));
  VX_TRY(BuildContext(reader));
  if (m_bnf != nullptr) {
    // By now the null-word records name states of the final FST, because BuildContext has run
    // every Update. Called earlier, this would hand over state numbers of an intermediate form.
    VX_TRY(m_bnf->SetMapInfo(m_null, m_nullCount));
    ExtInfo* info = nullptr;
    VX_TRY(ExtInfo::Create(Alloc(), Alloc(), &info));
    // The order of m_rules matters here: the rule labels on the arcs are indexes into this array.
    Error e = m_bnf->FillExtInfo(*info, m_rules, m_ruleCount);
    if (e) {
      (void)OOC_PlacementDeleteObject(Alloc(), info);
      return e;
    }
    // From here the context holds the information, so the error path above is the only place that
    // deletes it.
    BorrowBuilderContext()->SetExtInfo(info);
  }
  FreeBuildState();
  return kOk;
}

// ------------------------------------------------------------ record

Error FstContextBuilder::MakeTranscriptions(const ContextV2Table& record, hmmdict* dict, FSTTranscriptions* table) {
  // Stands in for the missing neighbour at both ends of a word.
  const uint16_t unknown = BorrowAcMod()->BorrowPhoneticTreeInfo()->unknownUnit;
  uint16_t* labels = nullptr;
  uint16_t* units = nullptr;
  uint32_t capacity = 0;
  Error e = kOk;
  for (uint32_t k = 0; k < record.GetNbrPron() && !e; ++k) {
    uint32_t first = 0, end = 0;
    record.PronUnits(k, &first, &end);
    const uint32_t m = end - first;
    const bool phonetic = record.PronKind(k) == kAsrSpiKindSpeechUnits;
    // A phonetic pronunciation gives one label per unit. The other kind takes its entries in
    // pairs, and an odd last entry stands alone: 5 entries give 3 labels, from sequences of 2, 2
    // and 1.
    const uint32_t n = phonetic ? m : (m + 1) / 2;
    // The count is later narrowed to 16 bits, so a longer pronunciation has to be refused before
    // that.
    if (n > 0xFFFFu) {
      e = err_GenerateErrorData("a pronunciation of the icf is too long");
      break;
    }
    // The two work arrays are reused and replaced only for a longer pronunciation. Their old
    // content is not needed, so nothing is copied.
    if (m > capacity) {
      Alloc().Free(labels);
      Alloc().Free(units);
      // Cleared before allocating, so that the release at the end does not free the old arrays
      // again if an allocation fails.
      labels = units = nullptr;
      capacity = 0;
      e = Alloc().MallocArray(m, &labels);
      if (!e) e = Alloc().MallocArray(m, &units);
      if (e) break;
      capacity = m;
    }
    for (uint32_t i = 0; i < m; ++i) units[i] = record.LexEntry(first + i);
    if (phonetic) {
      for (uint32_t i = 0; i < m && !e; ++i) {
        // Left neighbour, unit, right neighbour. Units 7, 8, 9 give (unknown, 7, 8) as first, (7,
        // 8, 9) as inner and (8, 9, unknown) as last; a single unit is first and last at once.
        Triphone t{i == 0 ? unknown : units[i - 1], units[i], i + 1 == m ? unknown : units[i + 1], kPosInner};
        if (m == 1) {
          t.flags = kPosFirst | kPosLast;
        } else if (i == 0) {
          t.flags = kPosFirst;
        } else if (i + 1 == m) {
          t.flags = kPosLast;
        }
        e = dict->InsertTriphone(t, &labels[i]);
      }
    } else {
      for (uint32_t i = 0; i < n && !e; ++i) {
        const uint32_t length = 2 * i + 1 < m ? 2 : 1;
        e = dict->InsertStateSequence(units + 2 * i, length, &labels[i]);
      }
    }
    FSTCompilerTranscription* t = nullptr;
    if (!e) e = FSTCompilerTranscription_Create(table->Heap(), labels, uint16_t(n), &t);
    // The slot number equals the pronunciation index, which MakeWordFst writes as arc input.
    // Changing one side alone would attach words to the wrong pronunciations.
    if (!e) table->SetSlot(k, t);
  }
  Alloc().Free(labels);
  Alloc().Free(units);
  return e;
}

// The states are those of the word-level FST at the time of the call; Update translates them
// later.
Error FstContextBuilder::AddNullWord(uint32_t word, uint32_t from, uint32_t to, uint16_t startFlag) {
  VX_TRY(Grow(Alloc(), &m_null, m_nullCount, &m_nullCapacity, kNullWordGrowth));
  m_null[m_nullCount++] = BnfNullWordRecord{word, from, to, 0, startFlag};
  return kOk;
}

// Replaces a word id by a rule label: the label bit combined with the rule's index in m_rules, so
// the rule at index 2 gets kGrammarRuleLabelBit | 2. The rule list is made on the first call of a
// build and must keep its order afterwards, since labels already on arcs refer to it.
Error FstContextBuilder::ChangeOutputLabel(uint32_t word, int32_t* label) {
  if (m_bnf == nullptr) return err_GenerateErrorInternal();
  if (m_rules == nullptr) {
    VX_TRY(Alloc().MallocArray(kRuleNameGrowth, &m_rules));
    m_ruleCapacity = kRuleNameGrowth;
    RuleNamePair* names = nullptr;
    uint32_t count = 0;
    VX_TRY(m_bnf->GetRules(kBnfRulesStart | kBnfRulesActivatable | kBnfRulesSlots, &names, &count));
    Error e = kOk;
    for (uint32_t i = 0; i < count && !e; ++i) {
      bool known = false;
      // A rule can be listed more than once. Entries with the same grammar and rule name share one
      // index, that of the first.
      for (uint32_t j = 0; j < m_ruleCount && !known; ++j)
        known = SameText(m_rules[j].grammarName, names[i].grammarName) &&
                SameText(m_rules[j].ruleName, names[i].ruleName);
      if (known) continue;
      e = Grow(Alloc(), &m_rules, m_ruleCount, &m_ruleCapacity, kRuleNameGrowth);
      RuleNamePair pair{nullptr, nullptr};
      if (!e) e = CopyName(Alloc(), names[i].grammarName, &pair.grammarName);
      if (!e) e = CopyName(Alloc(), names[i].ruleName, &pair.ruleName);
      if (e) {
        // The pair is not in the array yet, so FreeBuildState would not find a grammar name whose
        // rule name could not be copied.
        Alloc().Free(pair.grammarName);
        break;
      }
      m_rules[m_ruleCount++] = pair;
    }
    // The listed names go back on both paths; m_rules holds copies of its own.
    m_bnf->FreeRules(names, count);
    VX_TRY(e);
  }
  const char* grammar = nullptr;
  const char* name = nullptr;
  // A slot name wins over an activatable rule. The grammar is reset before the second lookup so
  // that nothing from the first one remains.
  m_bnf->FindSlotNameFromWordID(word, &grammar, &name);
  if (name == nullptr) {
    grammar = nullptr;
    VX_TRY(m_bnf->FindActivatableRule(word, &grammar, &name));
  }
  uint32_t i = 0;
  while (i < m_ruleCount &&
         !(SameText(m_rules[i].ruleName, name) && SameText(m_rules[i].grammarName, grammar)))
    ++i;
  *label = int32_t(kGrammarRuleLabelBit | i);
  return kOk;
}

// Creates states 0 to W - 2 first and the arcs after them, because an arc may lead to a word with
// a higher number. With W = 5, words 2, 3 and 4 get states 1, 2 and 3. The stop word never becomes
// an arc target; it shows up as the final flag of the states it follows.
Error FstContextBuilder::MakeWordFst(const ContextV2Table& record, FSTBuild* fst) {
  const uint32_t W = record.GetNbrWord();
  const uint32_t stop = record.GetStopWordID();
  if (W < 2) return err_GenerateErrorData("the icf context has fewer than two words");
  ModifiableID2IDMap* idMap = m_idMapping ? BorrowBuilderContext()->BorrowUserIdTable() : nullptr;

  VX_TRY(fst->InitializeState(0, 0, 0, 1));
  for (uint32_t w = 2; w < W; ++w) {
    uint32_t first = 0, end = 0;
    record.Successors(w, &first, &end);
    uint32_t flags = 0;
    for (uint32_t i = first; i < end; ++i) {
      flags = FSTFlagStateIsTagged;
      if (record.SyntaxEntry(i) == stop) {
        flags |= FSTFlagStateIsFinal;
        // Both flags are set by now, so the remaining successors cannot change the result.
        break;
      }
    }
    VX_TRY(fst->InitializeState(w - 1, flags, 0, 0));
  }

  uint8_t* reached = nullptr;
  // One bit per word, rounded up: 16 words take 3 bytes.
  VX_TRY(Alloc().MallocArray(W / 8 + 1, &reached));
  std::memset(reached, 0, W / 8 + 1);
  Error e = kOk;
  for (uint32_t w = 0; w < W && !e; ++w) {
    if (w == stop) continue;
    // Words 0, 1, 2, 3 leave from states 0, 1, 1, 2, so the successors of words 1 and 2 become
    // arcs of the same state.
    const uint32_t from = StateOfWord(w);
    uint32_t first = 0, end = 0;
    record.Successors(w, &first, &end);
    for (uint32_t i = first; i < end && !e; ++i) {
      const uint32_t s = record.SyntaxEntry(i);
      if (s == stop) continue;
      const uint32_t to = StateOfWord(s);
      // Records every word that some arc leads to, so that the last loop can find slot closings
      // nothing leads to.
      reached[s / 8] = uint8_t(reached[s / 8] | (1u << (s % 8)));
      uint32_t p = 0, pEnd = 0;
      record.WordProns(s, &p, &pEnd);
      if (p != pEnd) {
        uint32_t output = s;
        // The mapped id goes on the arc itself, so a word without an entry cannot be expressed and
        // ends the build.
        if (idMap != nullptr && !idMap->Lookup(s, &output)) {
          e = err_GenerateErrorData("the icf id mapping has no entry for a word");
          break;
        }
        // One arc per pronunciation, all with the same output and target. Word 6 with
        // pronunciations 3 and 4 gives two arcs to state 5, with inputs 3 and 4.
        for (; p < pEnd && !e; ++p) e = fst->AddArc(from, int32_t(p), int32_t(output), 0, to);
        continue;
      }
      e = fst->SetStateFlags(from, FSTFlagStateIsTagged | FSTFlagStateIsStartNullWord);
      int32_t output = int32_t(s);
      // Rule labels go to null words that leave the initial state and to those that close a slot.
      // Any other null word keeps its plain word id, which is not translated by the id map.
      if (!e && (from == 0 || (m_bnf != nullptr && m_bnf->FindSlotWordPair(s) != nullptr)))
        e = ChangeOutputLabel(s, &output);
      if (!e) e = fst->AddArc(from, FSTEpsilonId, output, 0, to);
      if (!e) e = AddNullWord(s, from, to, from == 0 ? 1 : 0);
    }
  }
  // Slots without content: their closing word was never reached.
  uint32_t next = W - 1;
  // An empty slot gets a state of its own between its opening and its closing word. With W = 5,
  // opening word 2 and closing word 3, state 4 is added with arcs 1 to 4 and 4 to 2. Both arcs
  // carry the same rule label.
  for (uint32_t w = 2; w < W && !e && m_bnf != nullptr; ++w) {
    if ((reached[w / 8] >> (w % 8)) & 1u) continue;
    const SlotWordPair* pair = m_bnf->FindSlotWordPair(w);
    if (pair == nullptr) continue;
    // The opening word comes from the BNF+ section and not from the record, so its range is
    // checked before it is turned into a state.
    if (pair->openWordId >= W) {
      e = err_GenerateErrorData("the icf BNF+ information names a word that does not exist");
      break;
    }
    const uint32_t opening = StateOfWord(pair->openWordId);
    int32_t output = 0;
    const uint32_t n = next++;
    e = fst->InitializeState(n, FSTFlagStateIsTagged | FSTFlagStateIsStartNullWord, 0, 0);
    if (!e) e = ChangeOutputLabel(w, &output);
    if (!e) e = fst->AddArc(n, FSTEpsilonId, output, 0, w - 1);
    if (!e) e = fst->AddArc(opening, FSTInvalidLabelId, output, 0, n);
    if (!e) e = fst->SetStateFlags(opening, FSTFlagStateIsTagged);
    if (!e) e = AddNullWord(w, n, w - 1, 0);
  }
  Alloc().Free(reached);
  return e;
}

// Takes over the caller's reference on next. The swap happens even when an error is returned, so
// *current remains the one FST the caller has to release.
Error FstContextBuilder::Update(FST** current, FST* next, bool walk) {
  Error e = kOk;
  if (walk) {
    uint32_t counters[FSTCounterCount] = {};
    // This pass over next has to come before the lookups below, which ask next for the new numbers
    // of old states.
    e = FSTCount(Alloc(), next, counters);
  }
  for (uint32_t i = 0; i < m_nullCount && !e; ++i) {
    if (m_null[i].fromState != kNoState) m_null[i].fromState = next->GetMappedStateId(m_null[i].fromState);
    if (m_null[i].toState != kNoState) m_null[i].toState = next->GetMappedStateId(m_null[i].toState);
  }
  (*current)->DecRefCount();
  *current = next;
  return e;
}

Error FstContextBuilder::SetContextData(const ContextV2Table& record) {
  BuilderContext* ctx = BorrowBuilderContext();
  hmmdict* dict = nullptr;
  VX_TRY(hmmdict::Create(Alloc(), BorrowAcMod(), 0, 256, 256, &dict));
  // Handed to the context before it is filled, so the error paths below do not release it; the
  // local pointer is still used to add entries.
  ctx->SetHmmDict(dict, true);
  FSTTranscriptions* table = nullptr;
  VX_TRY(FSTTranscriptions::Create(Alloc(), Alloc(), 0, &table));
  Error e = table->Resize(record.GetNbrPron());
  if (!e) e = MakeTranscriptions(record, dict, table);
  FSTBuild* build = nullptr;
  if (!e) e = FSTBuild::Create(Alloc(), Alloc(), nullptr, &build);
  if (e) {
    table->DecRefCount();
    return e;
  }
  // From here one reference moves along the chain in fst. A step that fails to create its
  // successor leaves fst unchanged, and the single release at the end covers every case.
  FST* fst = build;
  e = MakeWordFst(record, build);
  // The arcs already carry the mapped ids. A map left in the context would offer the same
  // translation a second time.
  if (!e && m_idMapping) ctx->SetID2IDMap(nullptr);

  // Each step replaces the FST; the null-word records follow every
  // renumbering so that they name states of the packed FST at the end.
  if (!e) {
    FSTMapStates* min = nullptr;
    e = FSTMinimize(Alloc(), fst, &min);
    if (!e) e = Update(&fst, min, true);
  }
  if (!e) {
    FSTNormalize* norm = nullptr;
    e = FSTNormalize::Create(Alloc(), Alloc(), fst, &norm);
    if (!e) e = Update(&fst, norm, true);
  }
  if (!e) {
    FSTCompiler* compiler = nullptr;
    const FSTWeight penalty = BorrowAcMod()->BorrowLangInfo()->wordTransitionPenalty;
    e = FSTCompiler::Create(Alloc(), Alloc(), fst, table, penalty, &compiler);
    if (!e) e = Update(&fst, compiler, true);
  }
  // The table is needed up to the compile step; this reference ends here whether or not that step
  // ran.
  table->DecRefCount();
  if (!e) {
    FSTFlat* flat = nullptr;
    e = FSTFlat::CreateFromFST(Alloc(), Alloc(), fst, &flat);
    // The flat form keeps the state ids of its source.
    if (!e) {
      // Update is not needed for this step, so the swap is done by hand, and only once the flat
      // FST exists.
      fst->DecRefCount();
      fst = flat;
    }
  }
  if (!e) {
    FSTMapStates* min = nullptr;
    e = FSTMinimize(Alloc(), fst, &min);
    if (!e) e = Update(&fst, min, false);
  }
  if (!e) {
    FSTNormalize* norm = nullptr;
    e = FSTNormalize::Create(Alloc(), Alloc(), fst, &norm);
    if (!e) e = Update(&fst, norm, true);
  }
  if (!e) {
    FSTPacked2* packed = nullptr;
    e = FSTPacked2::CreateFromFST(Alloc(), Alloc(), fst, &packed);
    if (!e) e = Update(&fst, packed, true);
  }
  if (!e) e = ctx->SetFst(fst);
  // Gives up the builder's reference after success and failure alike, before the error is
  // returned.
  fst->DecRefCount();
  VX_TRY(e);

  // Does nothing for a stream without strings. Otherwise it relies on BuildStringSection having
  // stored the keys earlier in Build.
  VX_TRY(SetStringKeysOfContext());
  return kOk;
}

}  // namespace orvex
