/*
 * Turns the best leaves of a finished tree pass into a word-pair context for a second pass. Build
 * checks the decoder, collects the leaves, has MakeGraph write each leaf's words into a
 * WordGraphWriter and gives the expanded graph to MakeWordPairContext. TreeWords serves both
 * halves: it lists a word's pronunciations while the graph is written and later answers the
 * context maker's questions about units, states and word properties. Its Init must succeed before
 * pronunciations are looked up, because the lookups read the tables it borrows.
 */
#include "secondpass/tree_dp_word_pair_ctx_builder.h"

#include "context/tree/ictx_tree.h"
#include "context/tree/word_pair_context.h"
#include "decoder/tree/tree_dp.h"
#include "decoder/tree/tree_dp_result_builder.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "secondpass/word_pair_graph.h"

namespace orvex {

namespace {

constexpr uint8_t kByteFormMarker = 3;
constexpr uint16_t kPronKindUnits = 1;
// Copied (non-unit) state ids keep 14 bits and are marked as copies.
constexpr uint16_t kCopiedStateMask = 0x3FFF;
constexpr uint16_t kCopiedStateMark = 0x8000;

// The lexicon of a tree context as the graph's words: word id the word,
// word data the index of one of its pronunciations.
class TreeWords : public IWordPairWords {
 public:
  TreeWords(IAcMod* acmod, ICtxTree* ctx, uint16_t unknown) : m_acmod(acmod), m_ctx(ctx), m_unknown(unknown) {}

  Error Init() {
    m_info = m_ctx->BorrowInfo();
    m_bow = m_ctx->BorrowBeginOfWords();
    m_lex = m_ctx->BorrowLex();
    if (m_info == nullptr || m_bow == nullptr || m_lex == nullptr) return err_GenerateErrorInternal();
    // The first byte of the lexicon tells its form: bytes when it equals the marker, 16-bit
    // elements otherwise. With 100 units and 20 pronunciations, positions may run up to 101 in the
    // byte form and up to 120 in the other, where every pronunciation has one extra leading
    // element for its kind.
    m_bytes = *static_cast<const uint8_t*>(m_lex) == kByteFormMarker;
    m_lexEnd = m_bytes ? m_info->lexUnitCount + 1 : m_info->lexUnitCount + m_info->pronCount;
    return kOk;
  }

  // Word w's pronunciations are [*first, *first + *count).
  Error Prons(uint32_t w, uint32_t* first, uint32_t* count) const {
    // The entries are positions within m_bow itself, so subtracting m_bow[0] gives pronunciation
    // indexes. With m_bow[0] = 11, m_bow[4] = 15 and m_bow[5] = 17, word 4 has the pronunciations
    // 4 and 5. Falling or too large entries are refused before anything is derived from them.
    if (w >= m_info->wordCount || m_bow[w] < m_bow[0] || m_bow[w + 1] < m_bow[w] ||
        m_bow[w + 1] - m_bow[0] > m_info->pronCount)
      return err_GenerateErrorInternal();
    *first = m_bow[w] - m_bow[0];
    *count = m_bow[w + 1] - m_bow[w];
    if (*count == 0) return err_GenerateErrorData("A tree word has no pronunciation");
    return kOk;
  }

  uint16_t FirstUnit(const SpTree2Node& n) override { return UnitAt(n.wordData, true); }
  uint16_t LastUnit(const SpTree2Node& n) override { return UnitAt(n.wordData, false); }
  uint32_t ScratchUnits(const SpTree2Node& n) override {
    Pron p;
    // An unreadable pronunciation asks for no scratch here; the error itself comes out when
    // Pronounce reads the same entry.
    return Read(n.wordData, &p) ? 0 : p.count;
  }
  Error Pronounce(const SpTree2Node& n, uint16_t* scratch, uint16_t capacity, uint16_t* out,
                  uint16_t* count) override {
    *count = 0;
    Pron p;
    VX_TRY(Read(n.wordData, &p));
    if (p.count > 0xFFFF) return err_GenerateErrorLimit("Too many states in a word");
    if (!p.units) {
      // HMM-state pronunciations are copied.
      if (out != nullptr) {
        // The capacity counts only when states are written: the size pass comes with a null out
        // and capacity 0. Each copied id loses bit 14, which stays free for the last-state mark,
        // and gains bit 15, so 0x4005 is written as 0x8005.
        if (p.count > capacity) return err_GenerateErrorInternal();
        for (uint32_t i = 0; i < p.count; ++i)
          out[i] = static_cast<uint16_t>((Elem(p, i) & kCopiedStateMask) | kCopiedStateMark);
      }
      *count = static_cast<uint16_t>(p.count);
      return kOk;
    }
    // The caller's scratch must hold p.count elements, the number ScratchUnits returned for this
    // node. Widening into it gives the conversion 16-bit units for both lexicon forms.
    for (uint32_t i = 0; i < p.count; ++i) scratch[i] = Elem(p, i);
    return ConvertUnitsToStates(m_acmod, scratch, p.count, n.leftContext, n.rightContext, capacity, out, count);
  }
  uint32_t TranslationId(const SpTree2Node& n) override { return n.wordId; }
  // Copies of the start word keep their value, of the end word may end the
  // utterance; every other word is output.
  uint16_t Marking(const SpTree2Node& n, uint16_t current) override {
    if (n.wordId == m_info->startWordId) return current;
    if (n.wordId == m_info->stopWordId) return kWpPropFinal;
    return kWpPropOutput;
  }

 private:
  struct Pron {
    uint32_t at = 0;     // lex position of the first unit
    uint32_t count = 0;  // units or states
    bool units = true;   // speech units (else HMM states)
  };
  Error Read(uint32_t p, Pron* out) const {
    if (p >= m_info->pronCount) return err_GenerateErrorInternal();
    // m_bow[0] is also where the second table starts, the one with each pronunciation's lexicon
    // position. Entry p + 1 closes pronunciation p, so the table needs one entry more than there
    // are pronunciations.
    const uint32_t* off = m_bow + m_bow[0];
    const uint32_t from = off[p], to = off[p + 1];
    if (to < from || to > m_lexEnd) return err_GenerateErrorInternal();
    if (m_bytes) {
      *out = Pron{from, to - from, true};
      return kOk;
    }
    // The 16-bit form needs at least the kind element. With from = 40 and to = 44, element 40 is
    // the kind and 41 to 43 are the three units or states.
    if (to == from) return err_GenerateErrorInternal();
    const uint16_t kind = static_cast<const uint16_t*>(m_lex)[from];
    *out = Pron{from + 1, to - from - 1, kind == kPronKindUnits};
    return kOk;
  }
  uint16_t Elem(const Pron& p, uint32_t i) const {
    return m_bytes ? static_cast<const uint8_t*>(m_lex)[p.at + i] : static_cast<const uint16_t*>(m_lex)[p.at + i];
  }
  uint16_t UnitAt(uint32_t pron, bool first) const {
    Pron p;
    // A word stored as HMM states, or an empty one, has no unit to show its neighbours, so they
    // get the unknown unit as context.
    if (Read(pron, &p) || !p.units || p.count == 0) return m_unknown;
    return Elem(p, first ? 0 : p.count - 1);
  }

  IAcMod* m_acmod;
  ICtxTree* m_ctx;
  uint16_t m_unknown;
  const TreeCtxInfo* m_info = nullptr;
  const uint32_t* m_bow = nullptr;
  const void* m_lex = nullptr;
  bool m_bytes = true;
  uint32_t m_lexEnd = 0;
};

// Every pronunciation of word w as the next item of the graph.
Error AddWord(const TreeWords& words, WordGraphWriter& writer, SpItem* items, uint32_t w) {
  uint32_t first = 0, count = 0;
  VX_TRY(words.Prons(w, &first, &count));
  // The pronunciation index becomes the node's word data, which Read later takes back as its
  // argument. The caller's items array must hold the word's largest count.
  for (uint32_t k = 0; k < count; ++k) items[k] = SpItem{w, first + k};
  return writer.Add(items, count);
}

// The graph of the leaves' term sequences, each between the start and the
// end word.
Error MakeGraph(OOCAllocator& alloc, const TreeWords& words, const tdtree* tree, const TreeCtxInfo& info,
                const TreeLeaf* leaves, uint32_t nbrLeaves, SpTree2** out) {
  *out = nullptr;
  // Worst-case sizes: a node per pronunciation of every item, links from
  // every alternative of an item to every alternative of the next.
  uint64_t nodes = 0, links = 0;
  uint32_t maxAlts = 1, maxWords = 0, first = 0, alts = 0;
  uint32_t startAlts = 0, endAlts = 0;
  VX_TRY(words.Prons(info.startWordId, &first, &startAlts));
  VX_TRY(words.Prons(info.stopWordId, &first, &endAlts));
  // The bracket words are counted as well, since AddWord puts their alternatives into the same
  // items array.
  maxAlts = startAlts > endAlts ? startAlts : endAlts;
  for (uint32_t i = 0; i < nbrLeaves; ++i) {
    uint32_t n = 0;
    // With a null array only the length is fetched, so one ids array can be sized for the longest
    // leaf.
    VX_TRY(TreeLeafWords(tree, leaves[i].value, nullptr, &n));
    if (n > maxWords) maxWords = n;
  }
  uint32_t* ids = nullptr;
  VX_TRY(alloc.MallocArray(maxWords, &ids));
  Error e;
  for (uint32_t i = 0; !e && i < nbrLeaves; ++i) {
    uint32_t n = 0;
    e = TreeLeafWords(tree, leaves[i].value, ids, &n);
    // A start word with one pronunciation, a word with two and an end word with one give 1 + 2 + 1
    // = 4 nodes and 1 + 2 + 2 = 5 links, the first link being the root's. Prefixes shared between
    // leaves are counted again for each leaf, so the sums are upper bounds.
    uint64_t prev = startAlts;
    nodes += startAlts;
    links += startAlts;
    for (uint32_t j = 0; !e && j < n; ++j) {
      e = words.Prons(ids[j], &first, &alts);
      if (alts > maxAlts) maxAlts = alts;
      nodes += alts;
      links += prev * alts;
      prev = alts;
    }
    nodes += endAlts;
    links += prev * endAlts;
  }
  SpItem* items = nullptr;
  if (!e) e = alloc.MallocArray(maxAlts, &items);
  WordGraphWriter writer(&alloc);
  if (!e) e = writer.Init(nodes, links, maxAlts);
  for (uint32_t i = 0; !e && i < nbrLeaves; ++i) {
    uint32_t n = 0;
    e = TreeLeafWords(tree, leaves[i].value, ids, &n);
    // Going back to the root lets a leaf that begins like an earlier one reuse its nodes.
    writer.StartSequence();
    if (!e) e = AddWord(words, writer, items, info.startWordId);
    for (uint32_t j = 0; !e && j < n; ++j) e = AddWord(words, writer, items, ids[j]);
    if (!e) e = AddWord(words, writer, items, info.stopWordId);
  }
  // After a failure the loops stop, yet control still reaches the two frees below, and the
  // writer's destructor drops a graph that was not expanded.
  if (!e) e = writer.Expand(out);
  alloc.Free(items);
  alloc.Free(ids);
  return e;
}

}  // namespace

Error TreeDpWordPairCtxBuilder::Create(OOCAllocator& mem, OOCAllocator& own, TreeDpWordPairCtxBuilder** out) {
  return OOC_NewObject(mem, out, &own);
}

WordPairContext* TreeDpWordPairCtxBuilder::BorrowWordPairContext() const {
  return static_cast<WordPairContext*>(m_pBuilt);
}

Error TreeDpWordPairCtxBuilder::Build(IDynProg* decoder, uint32_t nbest) {
  ReleaseContext();
  if (decoder == nullptr) return err_GenerateErrorArg("decoder");
  IContext* ctx = decoder->BorrowContext();
  // The id check is what makes the downcast to TreeDp on the next line valid.
  if (ctx == nullptr || ctx->GetDpId() != VX_DPID_TREE) return err_GenerateErrorInternal();
  TreeDp* dp = static_cast<TreeDp*>(static_cast<DpBase*>(decoder));
  ICtxTree* tctx = dp->BorrowCtxTree();
  IAcMod* acmod = ctx->BorrowIAcMod();
  if (tctx == nullptr || acmod == nullptr || dp->BorrowTree() == nullptr) return err_GenerateErrorInternal();
  const LangInfo* lang = acmod->BorrowLangInfo();
  const PhoneticTreeInfo* ptree = acmod->BorrowPhoneticTreeInfo();
  if (lang == nullptr || ptree == nullptr) return err_GenerateErrorInternal();
  TreeLeaf* leaves = nullptr;
  uint32_t count = 0;
  // The sequences in the order of the scores' signed difference.
  VX_TRY(CollectTreeLeaves(*m_pAlloc, *dp, nbest, &leaves, &count, TreeLeafOrder::Signed));
  if (count == 0) return kOk;
  TreeWords words(acmod, tctx, ptree->unknownUnit);
  SpTree2* graph = nullptr;
  Error e = words.Init();
  // BorrowInfo can be dereferenced here because Init has already refused a context without it. The
  // leaves are needed only until the graph holds their word ids.
  if (!e) e = MakeGraph(*m_pAlloc, words, dp->BorrowTree(), *tctx->BorrowInfo(), leaves, count, &graph);
  m_pAlloc->Free(leaves);
  WordPairContext* wp = nullptr;
  // The penalty is read as an unsigned 16-bit value.
  const int32_t penalty = static_cast<uint16_t>(lang->wordTransitionPenalty);
  // The graph is handed over for good: MakeWordPairContext destroys it on failure too, so it must
  // not be freed here.
  if (!e) e = MakeWordPairContext(*m_pAlloc, ctx, acmod, graph, words, nbest, penalty, &wp);
  if (!e) m_pBuilt = wp;
  return e;
}

}  // namespace orvex
