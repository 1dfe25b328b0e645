/*
 * Turns a spelling grammar, held as a lexical tree context in m_lex, into a context with a
 * word-pair network in m_wordPair: opening silence, one letter, closing silence. A context comes
 * from a stream, from a list of letters, or from a builder's lexical tree. The first two ways run
 * BuildWordPair and then SetUpParams; the builder way reshapes the graph into a letter loop
 * instead and builds no network. Both steps work on m_lex, so it has to be in place before them.
 * Afterwards parameter calls go to m_lex, or to the Context base while m_lex is null.
 */
#include "spell/pass1_spell_context.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "context/context_params.h"
#include "context/tree/fsm.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

constexpr char kSpellGrammar[] = "spelling";
constexpr char kSpellSlot[] = "<letter>";
// Flags in the two top bits of a state dictionary entry; kStateMask leaves the low 14 bits for the
// value, so the flags cannot collide with it.
constexpr uint16_t kLastState = 0x4000;
constexpr uint16_t kStateMask = 0x3FFF;
constexpr uint16_t kLabelMark = 0x8000;
constexpr uint8_t kWordBoundaries = 3;
constexpr uint16_t kKindSpeechUnits = 1;

// Appends a word index to the state dictionary as two 16-bit halves, low first.
void PutIndex(uint16_t* dict, uint32_t* at, uint32_t index) {
  // Index 0x00012345 becomes 0x2345, 0x0001. The two entries are the "+ 2" in the size sums of
  // BuildWordPair.
  dict[(*at)++] = static_cast<uint16_t>(index);
  dict[(*at)++] = static_cast<uint16_t>(index >> 16);
}

}  // namespace

Pass1SpellContext::~Pass1SpellContext() {
  // Both go, whatever the first release says.
  if (m_lex != nullptr) m_lex->DecRefCount();
  if (m_wordPair != nullptr) m_wordPair->DecRefCount();
}

// The casts matter: the pointer leaves as void*, and with several base classes each interface can
// sit at its own address inside the object. The two cases handled here add no reference.
Error Pass1SpellContext::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_DPID_PASS1SPELL: *out = static_cast<ICtxPass1Spell*>(this); return kOk;
    case VX_IID_IARCHIVABLE: *out = static_cast<IArchivable*>(this); return kOk;
    default: return Context::QueryInterface(iid, out);
  }
}

// ---------------------------------------------------------------- construction

Error Pass1SpellContext::Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const BinBlockStreamReader& reader,
                                uint32_t* interrupted, Pass1SpellContext** out) {
  if (interrupted != nullptr) *interrupted = 0;
  if (acmod == nullptr) return err_GenerateErrorArg("hAcMod");
  return OOC_CreateObject(
      mem, out, [&](Pass1SpellContext* c) { return c->InitFromReader(reader, interrupted); }, &mem, &own, acmod);
}

// Loading cannot be resumed: whenever a step reports an interruption through cut, it becomes an
// error, so a successful load leaves *interrupted at 0.
Error Pass1SpellContext::InitFromReader(const BinBlockStreamReader& reader, uint32_t* interrupted) {
  uint32_t cut = 0;
  VX_TRY(InitFromStream(reader, &cut));
  if (cut) return stm_ErrorNotInterruptible();
  if (!reader.HasBlockType() || reader.GetBlockType() != kPass1SpellStream)
    return err_GenerateErrorData("Wrong Buffer Type");
  if (!BinBlockStreamReader_IsVersionAccepted(reader.GetVersion(), kPass1SpellVersion))
    return err_GenerateErrorVersion(kPass1SpellVersion, reader.GetVersion());
  VX_TRY(CheckDependenciesInterruptible(reader, 0, &cut));
  if (cut) return stm_ErrorNotInterruptible();
  BinBlockStreamReader* nested = nullptr;
  uint32_t version = 0;
  VX_TRY(reader.OpenNestedReader(kLexTreeContextStream, 0, &nested, &version));
  Error e = LexTreeContext::Create(Own(), Own(), BorrowIAcMod(), *nested, nullptr, nullptr, &cut, &m_lex);
  // The error is kept in e until here so that the nested reader is released on success and on
  // failure alike.
  nested->DecRefCount();
  VX_TRY(e);
  if (cut) return stm_ErrorNotInterruptible();
  // The stream carries the lexical tree but not the network, which is therefore rebuilt on each
  // load.
  VX_TRY(BuildWordPair());
  VX_TRY(SetUpParams());
  if (interrupted != nullptr) *interrupted = 0;
  return kOk;
}

Error Pass1SpellContext::CreateFromLetters(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod,
                                           const VX_TERMINAL* letters, uint32_t count, uint32_t status[3],
                                           Pass1SpellContext** out) {
  if (acmod == nullptr) return err_GenerateErrorArg("hAcMod");
  return OOC_CreateObject(
      mem, out, [&](Pass1SpellContext* c) { return c->InitFromLetters(letters, count, status); }, &mem, &own, acmod);
}

// The return value alone does not tell whether the letters were taken: an empty list and a
// rejected letter both give kOk with status[0] at 0 and m_lex null. The caller has to look at
// status[0] as well.
Error Pass1SpellContext::InitFromLetters(const VX_TERMINAL* letters, uint32_t count, uint32_t status[3]) {
  VX_TRY(InitForBuilder());
  status[0] = 0;
  status[1] = status[2] = 0xFFFFFFFFu;
  if (count == 0) return kOk;
  VX_TRY(LexTreeContext::CreateEmptyContextWithSlot(Own(), Own(), BorrowIAcMod(), kSpellGrammar, kSpellSlot, 0, true,
                                                    true, true, &m_lex));
  for (uint32_t i = 0; i < count; ++i) {
    VX_TRY(m_lex->SlotAddTermSeq(kSpellGrammar, kSpellSlot, &letters[i], 1, status));
    // Each call passes a single letter, so a position it reports says nothing about the whole list
    // and is replaced by i. If the third of five letters is rejected with a position set,
    // status[1] becomes 2; without one it stays 0xFFFFFFFF.
    if (status[1] != 0xFFFFFFFFu) status[1] = i;
    if (status[0] == 0) {
      // A rejected letter: the status names it, the context stays empty.
      m_lex->DecRefCount();
      m_lex = nullptr;
      return kOk;
    }
  }
  VX_TRY(BuildWordPair());
  return SetUpParams();
}

// Takes over the caller's reference to lex, on failure too: it is released here when the object
// cannot be made, and by the destructor once the object holds it.
Error Pass1SpellContext::CreateForBuilder(OOCAllocator& mem, OOCAllocator& own, LexTreeContext* lex,
                                          Pass1SpellContext** out) {
  *out = nullptr;
  if (lex == nullptr) return err_GenerateErrorArg("context");
  Pass1SpellContext* c = nullptr;
  Error e = OOC_NewObject(mem, &c, &mem, &own, lex->BorrowIAcMod());
  if (e) {
    lex->DecRefCount();
    return e;
  }
  // From here the new context holds the reference and releases it.
  c->m_lex = lex;
  e = c->InitForLoop();
  if (e) {
    c->DecRefCount();
    return e;
  }
  *out = c;
  return kOk;
}

Error Pass1SpellContext::InitForLoop() {
  VX_TRY(InitForBuilder());
  VX_TRY(MakeLetterLoop());
  return SetUpParams();
}

namespace {

// Lists ordered by address, so that shared ones sit side by side.
bool ByAddress(const uint32_t* a, const uint32_t* b) { return std::less<const uint32_t*>()(a, b); }

}  // namespace

// Routes all word nodes through one new null node: they share the follower list "one", which holds
// just that node, and the null node takes over the list of the first word node. Three letters that
// each lead to all three need 9 arcs before and 3 + 3 = 6 after. The other word nodes' lists are
// given up, so the nodes are expected to have the same followers.
Error Pass1SpellContext::MakeLetterLoop() {
  fsm* graph = m_lex->BorrowFsm();
  if (graph == nullptr) return err_GenerateErrorInternal();
  const fsmnode* start = graph->StartNode();
  const fsmnode* stop = graph->StopNode();
  fsmnode* loop = nullptr;
  VX_TRY(graph->CreateNode(0, kFsmNoUserId, &loop));
  loop->word |= kFsmNull;
  uint32_t* one = nullptr;
  VX_TRY(graph->FollowerListAddNullNode(loop, &one));
  const uint32_t nodes = graph->GetNbrNodeIDs();
  // The lists the word nodes give up, and those that stay in use; nodes may
  // share a list, so each one given up is freed once, and none still in use.
  uint32_t** dropped = nullptr;
  uint32_t** kept = nullptr;
  Error e = Own().MallocArray(nodes, &dropped);
  // A node puts at most one list into either array; the extra place is for "one", which belongs to
  // no node beforehand.
  if (!e) e = Own().MallocArray(nodes + 1, &kept);
  if (e) {
    Own().Free(dropped);
    // No node refers to the new list yet, so it has to be freed here.
    graph->FreeFollowerList(one);
    return e;
  }
  uint32_t nbrDropped = 0, nbrKept = 0;
  uint32_t* aside = nullptr;
  bool first = true;
  for (uint32_t id = 0; id < nodes; ++id) {
    fsmnode* n = graph->GetNode(id);
    if (n == nullptr || n == loop) continue;
    if (n->IsNull() || n == start || n == stop) {
      if (n->followers != nullptr) kept[nbrKept++] = n->followers;
      continue;
    }
    // A flag rather than a test of aside, because the first word node may have a null list and
    // still counts as seen.
    if (first) {
      aside = n->followers;
      first = false;
    } else if (n->followers != nullptr) {
      dropped[nbrDropped++] = n->followers;
    }
    n->followers = one;
  }
  // Other word nodes may share the list set aside. If three nodes share list L, dropped holds L
  // twice, and only its entry in kept stops L from being freed while the null node uses it.
  if (aside != nullptr) kept[nbrKept++] = aside;
  kept[nbrKept++] = one;
  // Sorting puts equal addresses side by side for the duplicate test below and gives binary_search
  // the order it needs. ByAddress uses std::less because a plain < on unrelated pointers has no
  // guaranteed order.
  std::sort(dropped, dropped + nbrDropped, ByAddress);
  std::sort(kept, kept + nbrKept, ByAddress);
  for (uint32_t i = 0; i < nbrDropped; ++i) {
    if (i > 0 && dropped[i] == dropped[i - 1]) continue;
    if (!std::binary_search(kept, kept + nbrKept, dropped[i], ByAddress)) graph->FreeFollowerList(dropped[i]);
  }
  Own().Free(dropped);
  Own().Free(kept);
  // No word node at all: the null node leads nowhere, and the list made
  // for the word nodes is unused.
  if (first) graph->FreeFollowerList(one);
  loop->followers = aside;
  return kOk;
}

// Adapts the parameter database of m_lex, not one of this object. Entries are removed before they
// are added again, so the new definition replaces whatever the lexical tree context brought along;
// VX_CTXPARAM_NBEST is not put back.
Error Pass1SpellContext::SetUpParams() {
  ParamDB& db = *m_lex->BorrowParamDB();
  if (db.HasParam(VX_CTXPARAM_NBEST)) VX_TRY(db.RemoveParam(VX_CTXPARAM_NBEST));
  if (db.HasParam(VX_CTXPARAM_NBEST_SECOND_PASS)) VX_TRY(db.RemoveParam(VX_CTXPARAM_NBEST_SECOND_PASS));
  VX_TRY(db.AddPublicReadOnlyParam(VX_CTXPARAM_NBEST_SECOND_PASS, kPass1SpellSecondPassNBest, nullptr));
  VX_TRY(db.SetParam(VX_CTXPARAM_RESULT_TYPE, VX_RESULTTYPE_SPELLED_LETTERS));
  // The factory value is set as well, so that a reset to factory settings keeps spelled letters as
  // the result type.
  VX_TRY(db.SetFactoryParam(VX_CTXPARAM_RESULT_TYPE, VX_RESULTTYPE_SPELLED_LETTERS));
  // The word penalty of spelled letters.
  uint32_t penalty = 0;
  VX_TRY(m_penalty.Compute(VX_CTXPARAM_WORD_PENALTY, &penalty));
  if (db.HasParam(VX_CTXPARAM_WORD_PENALTY)) VX_TRY(db.RemoveParam(VX_CTXPARAM_WORD_PENALTY));
  // The database is handed the address of m_penalty, a member of this object, for later
  // recomputation.
  return db.AddComputedParam(VX_CTXPARAM_WORD_PENALTY, penalty, ParameterCheck_WordPenalty, &m_penalty);
}

// The language info holds a signed 16-bit little-endian number, which is sign-extended to 32 bits:
// bytes F6 FF give 0xFFF6, then -10, stored as 0xFFFFFFF6. Without the int16_t step it would be
// 65526. Without language info the penalty is 0; other ids go to m_lex.
Error Pass1SpellContext::SpellPenalty::Compute(uint32_t id, uint32_t* value) {
  if (id != VX_CTXPARAM_WORD_PENALTY) return m_owner->m_lex->Compute(id, value);
  const LangInfo* info = m_owner->BorrowIAcMod()->BorrowLangInfo();
  *value = info != nullptr
               ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(
                     vx_GetU16LE(info->raw + kLangInfoSpellPenaltyByte))))
               : 0u;
  return kOk;
}

// ---------------------------------------------------------------- the word-pair network

Error Pass1SpellContext::FindLetters(const uint32_t** list, uint32_t* count) const {
  // Goes from the start node to its first follower and takes that node's followers as the letters,
  // since in a loop each letter leads to all of them. A follower list holds its count in the
  // masked bits of entry 0 and node ids from entry 1 on. The result points into the graph and is
  // valid only while that list lives.
  const fsm& g = *m_lex->BorrowFsm();
  const fsmnode* start = g.StartNode();
  const char* bad = "spelling grammar is not a letter loop";
  if (start == nullptr || start->followers == nullptr || (start->followers[0] & kFslCountMask) == 0)
    return err_GenerateErrorData(bad);
  const fsmnode* first = g.GetNode(start->followers[1]);
  if (first == nullptr || first->followers == nullptr || (first->followers[0] & kFslCountMask) == 0)
    return err_GenerateErrorData(bad);
  const uint32_t* l = first->followers;
  const fsmnode* lead = g.GetNode(l[1]);
  // The form MakeLetterLoop produces: the letters are one step further, behind the null node.
  if (lead != nullptr && lead->IsNull()) {
    if (lead->followers == nullptr) return err_GenerateErrorData(bad);
    l = lead->followers;
  }
  *list = l + 1;
  *count = l[0] & kFslCountMask;
  return kOk;
}

// Works in two passes: the first checks every pronunciation and adds up the sizes, the second
// fills the tables. Words are numbered 0 for the opening silence, 1 to n for the letters and n + 1
// for the closing silence. Both passes must expand pronunciations with the same arguments, or the
// sizes no longer fit.
Error Pass1SpellContext::BuildWordPair() {
  IAcMod& am = *BorrowIAcMod();
  const PhoneticTreeInfo* pti = am.BorrowPhoneticTreeInfo();
  if (pti == nullptr) return err_GenerateErrorData("acoustic model without phonetic tree");
  const fsm& g = *m_lex->BorrowFsm();
  lextree& tree = *m_lex->BorrowLexTree();
  uint32_t nEnds = 0;
  const LexTreeWordEnd* ends = m_lex->BorrowWordEnds(&nEnds);
  const uint32_t* letters = nullptr;
  uint32_t n = 0;
  VX_TRY(FindLetters(&letters, &n));
  const uint16_t silUnit = pti->silenceUnit, unknown = pti->unknownUnit;
  uint16_t silLen = 0;
  // With no output buffer and capacity 0 the call is used just to learn the length.
  VX_TRY(am.FillOutStateTransContext(&silUnit, &silUnit + 1, unknown, unknown, kWordBoundaries, 0, nullptr, &silLen,
                                     nullptr));

  // Sizes: every letter's pronunciations, each checked against the tables.
  uint64_t dictLen = 2ull * (silLen + 2u);
  // The dictionary sum above starts with the two silences. With silLen 3 and two letters of 6 and
  // 9 states it comes to 2 * 5 + 8 + 11 = 29 entries.
  uint32_t prons = 0, longest = silLen;
  auto pronOf = [&](uint32_t entry, const uint16_t** units, uint16_t* count, uint16_t* kind) -> Error {
    if (entry >= nEnds || ends[entry].node == nullptr) return err_GenerateErrorData("letter without pronunciation");
    return tree.GetTranscription(ends[entry].node, units, count, kind);
  };
  for (uint32_t k = 0; k < n; ++k) {
    const fsmnode* node = g.GetNode(letters[k]);
    if (node == nullptr || node->trans == nullptr || (node->trans[0] & kFstlCountMask) == 0)
      return err_GenerateErrorData("spelling letter without pronunciation");
    for (uint32_t t = 0; t < (node->trans[0] & kFstlCountMask); ++t) {
      const uint16_t* units = nullptr;
      uint16_t count = 0, kind = 0;
      VX_TRY(pronOf(node->trans[1 + t], &units, &count, &kind));
      // Speech units are expanded to states, so their length comes from the acoustic model; other
      // kinds are copied one entry per unit.
      uint16_t len = count;
      if (kind == kKindSpeechUnits)
        VX_TRY(am.FillOutStateTransContext(units, units + count, unknown, unknown, kWordBoundaries, 0, nullptr, &len,
                                           nullptr));
      // The fill pass marks the entry at dict[at - 1] as the last state. With an empty
      // pronunciation that would be the index half of the word before it.
      if (len == 0) return err_GenerateErrorData("spelling letter with an empty pronunciation");
      if (len > longest) longest = len;
      dictLen += len + 2u;
      ++prons;
    }
  }
  if (dictLen > 0x7FFFFFFFu) return err_GenerateErrorLimit("spelling network too large");

  WordPairContext* wp = nullptr;
  // The 2 + prons pronunciations include one for each silence. The 2 * n follower entries are n
  // from the opening silence to the letters and one from each letter to the closing silence.
  VX_TRY(WordPairContext::Create(Own(), Own(), &am, n + 2, 2 + prons, 2 * n, 1, &wp));
  uint16_t* dict = nullptr;
  uint16_t* work = nullptr;
  Error e = Own().MallocArray(static_cast<size_t>(dictLen), &dict);
  // The dictionary is handed to the network at once; from then on this method does not free it,
  // unlike the work buffer.
  if (!e) wp->SetStateDict(dict);
  if (!e) e = Own().MallocArray(longest == 0 ? 1 : longest, &work);
  if (!e) {
    uint32_t* syntax = wp->BorrowSyntax();
    uint32_t* bow = wp->BorrowBeginOfWords();
    uint16_t* props = wp->BorrowWordProp();
    uint16_t* pen = wp->BorrowWordPenalties();
    ModifiableID2IDMap& map = *wp->BorrowTranslationIdMap();
    for (uint32_t w = 0; w < n + 2; ++w) props[w] = pen[w] = 0;
    uint32_t at = 0;  // state dictionary position
    // In both syntax and bow, entries 0 to n + 2 say where each word's part begins, and the parts
    // follow from n + 3 on. A word's part ends where the next word's begins, hence one start more
    // than there are words.
    uint32_t b = n + 3;  // next begin-of-words entry
    auto silence = [&](uint32_t index) -> Error {
      uint16_t got = 0;
      VX_TRY(am.FillOutStateTransContext(&silUnit, &silUnit + 1, unknown, unknown, kWordBoundaries, silLen, dict + at,
                                         &got, nullptr));
      // Any other length would break the size computed in the first pass.
      if (got != silLen || got == 0) return err_GenerateErrorInternal();
      at += got;
      dict[at - 1] |= kLastState;
      PutIndex(dict, &at, index);
      return kOk;
    };
    // Word 0, the opening silence: followed by every letter.
    props[0] = kSpellWordOpening;
    e = map.AddID(0);
    // For n = 2 the finished syntax array is 5, 7, 8, 9, 9, 1, 2, 3, 3: word 0 owns entries 5 and
    // 6 (letters 1 and 2), words 1 and 2 own one entry each (word 3), and word 3 owns none.
    syntax[0] = n + 3;
    for (uint32_t k = 0; k < n; ++k) syntax[n + 3 + k] = k + 1;
    bow[0] = b;
    bow[b++] = at;
    if (!e) e = silence(0);
    // The letters: each followed by the closing silence.
    for (uint32_t k = 1; !e && k <= n; ++k) {
      const fsmnode* node = g.GetNode(letters[k - 1]);
      props[k] = kSpellWordLetter;
      // The map gets one id per word, in word order; for a letter it is the word id from the
      // grammar node without its flag bits.
      e = map.AddID(node->word & kFsmIdMask);
      syntax[k] = 2 * n + 2 + k;
      syntax[2 * n + 2 + k] = n + 1;
      bow[k] = b;
      for (uint32_t t = 0; !e && t < (node->trans[0] & kFstlCountMask); ++t) {
        const uint16_t* units = nullptr;
        uint16_t count = 0, kind = 0;
        e = pronOf(node->trans[1 + t], &units, &count, &kind);
        if (e) break;
        // One entry per pronunciation: if n = 2 and letter 1 has two, bow[1] is 6 and bow[2] is 8.
        bow[b++] = at;
        if (kind == kKindSpeechUnits) {
          uint16_t got = 0;
          e = am.FillOutStateTransContext(units, units + count, unknown, unknown, kWordBoundaries, longest, work,
                                          &got, nullptr);
          // States pass through the work buffer so that their top bits are cleared before they
          // reach the dictionary.
          for (uint16_t i = 0; !e && i < got; ++i) dict[at++] = work[i] & kStateMask;
        } else {
          // Unit 0x0012 is stored as 0x8012, and as 0xC012 when it is the last one.
          for (uint16_t i = 0; i < count; ++i) dict[at++] = static_cast<uint16_t>((units[i] & kStateMask) | kLabelMark);
        }
        if (!e) {
          dict[at - 1] |= kLastState;
          PutIndex(dict, &at, k);
        }
      }
    }
    // Word n + 1, the closing silence: followed by nothing.
    if (!e) {
      props[n + 1] |= kSpellWordClosing;
      e = map.AddID(n + 1);
    }
    if (!e) {
      // Equal starts give the closing silence an empty follower list; 3 * n + 3 is also the length
      // of the array.
      syntax[n + 1] = syntax[n + 2] = 3 * n + 3;
      bow[n + 1] = b;
      bow[b++] = at;
      bow[n + 2] = b;
      e = silence(n + 1);
      // A final entry with the end of the dictionary, so that the last pronunciation has an end
      // position like the others. bow[n + 2] points at it.
      bow[b++] = at;
    }
    if (!e) {
      wp->BorrowInfo()->startWordId = 0;
      e = wp->CreateMenuMasks();
    }
    if (!e) e = wp->BorrowParamDB()->SetParam(VX_CTXPARAM_ACCURACY, kPass1SpellWordPairAccuracy);
    // The result is dropped on purpose: it does not decide whether the network is usable here.
    if (!e) (void)wp->SetSourceIContext(m_lex);
  }
  Own().Free(work);
  if (e) {
    wp->DecRefCount();
    return e;
  }
  // Set only once the network is complete; after a failure the member is untouched.
  m_wordPair = wp;
  return kOk;
}

// ---------------------------------------------------------------- archive, loading, parameters

Error Pass1SpellContext::Archive(BinBlockStreamWriter& writer) {
  // A context made from no letters, or from a rejected one, has nothing to store.
  if (m_lex == nullptr) return err_GenerateErrorState(0);
  // A block type already set on the writer is kept. The dependencies go before the lexical tree,
  // the order in which InitFromReader reads them.
  if (!writer.HasBlockType()) VX_TRY(writer.SetBlockType(kPass1SpellStream, kPass1SpellVersion, kPass1SpellSections));
  VX_TRY(ArchiveDependencies(writer));
  return m_lex->ArchiveBinBlockStreamWriter(writer);
}

// The lexical tree context is told first; if it fails, the base class is not told.
Error Pass1SpellContext::NotifyLoaded(IRecognizer* rec) {
  if (m_lex != nullptr) VX_TRY(m_lex->NotifyLoaded(rec));
  return Context::NotifyLoaded(rec);
}

Error Pass1SpellContext::NotifyUnloaded(IRecognizer* rec) {
  if (m_lex != nullptr) VX_TRY(m_lex->NotifyUnloaded(rec));
  return Context::NotifyUnloaded(rec);
}

// The base is named explicitly because a plain call would come back to the same override and
// recurse without end.
#define VX_SPELL_FORWARD(call) return m_lex != nullptr ? m_lex->call : Context::call

Error Pass1SpellContext::GetParam(uint32_t id, uint32_t* value) { VX_SPELL_FORWARD(GetParam(id, value)); }
Error Pass1SpellContext::SetParam(uint32_t id, uint32_t value) { VX_SPELL_FORWARD(SetParam(id, value)); }
bool Pass1SpellContext::HasParam(uint32_t id) { VX_SPELL_FORWARD(HasParam(id)); }
bool Pass1SpellContext::IsParamValueValid(uint32_t id, uint32_t value) {
  VX_SPELL_FORWARD(IsParamValueValid(id, value));
}
Error Pass1SpellContext::FetchSupportedParams(uint32_t** ids, uint32_t* count) {
  VX_SPELL_FORWARD(FetchSupportedParams(ids, count));
}
// m_lex does not change after construction, so a list goes back to the object that handed it out.
Error Pass1SpellContext::ReturnSupportedParams(uint32_t* ids) { VX_SPELL_FORWARD(ReturnSupportedParams(ids)); }
Error Pass1SpellContext::ResetParamToFactorySetting(uint32_t id) { VX_SPELL_FORWARD(ResetParamToFactorySetting(id)); }
Error Pass1SpellContext::ResetAllParamsToFactorySetting() { VX_SPELL_FORWARD(ResetAllParamsToFactorySetting()); }
bool Pass1SpellContext::IsComputedParam(uint32_t id) { VX_SPELL_FORWARD(IsComputedParam(id)); }
Error Pass1SpellContext::UpdateComputedParam(uint32_t id) { VX_SPELL_FORWARD(UpdateComputedParam(id)); }
Error Pass1SpellContext::UpdateAllComputedParams() { VX_SPELL_FORWARD(UpdateAllComputedParams()); }
Error Pass1SpellContext::FetchAllComputableParams(uint32_t** ids, uint32_t* count) {
  VX_SPELL_FORWARD(FetchAllComputableParams(ids, count));
}
Error Pass1SpellContext::ReturnAllComputableParams(uint32_t* ids) { VX_SPELL_FORWARD(ReturnAllComputableParams(ids)); }
// Forwards to GetFactoryParam, so both names read the same value.
Error Pass1SpellContext::GetFactorySetting(uint32_t id, uint32_t* value) { VX_SPELL_FORWARD(GetFactoryParam(id, value)); }
Error Pass1SpellContext::GetFactoryParam(uint32_t id, uint32_t* value) { VX_SPELL_FORWARD(GetFactoryParam(id, value)); }
Error Pass1SpellContext::SetFactoryParam(uint32_t id, uint32_t value) { VX_SPELL_FORWARD(SetFactoryParam(id, value)); }
bool Pass1SpellContext::HasFactoryParam(uint32_t id) { VX_SPELL_FORWARD(HasFactoryParam(id)); }
bool Pass1SpellContext::IsFactoryParamValueValid(uint32_t id, uint32_t value) {
  VX_SPELL_FORWARD(IsFactoryParamValueValid(id, value));
}

#undef VX_SPELL_FORWARD

}  // namespace orvex
