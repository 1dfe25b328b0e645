#include "secondpass/lextree_dp_word_pair_ctx_builder.h"

#include "context/tree/fsm.h"
#include "context/tree/ictx_tree.h"
#include "context/tree/lextree.h"
#include "context/tree/word_pair_context.h"
#include "decoder/tree/lextree_dp.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "secondpass/word_pair_graph.h"

namespace orvex {

namespace {

constexpr uint16_t kTranscriptionUnits = 1;
// Copied (non-unit) state ids keep 14 bits and are marked as copies.
constexpr uint16_t kCopiedStateMask = 0x3FFF;
constexpr uint16_t kCopiedStateMark = 0x8000;

// The word ends of a lexical-tree context as the graph's words: word id
// the grammar node, word data the index of one of its word ends.
class LexWords : public IWordPairWords {
 public:
  LexWords(IAcMod* acmod, lextree* tree, const LexTreeWordEnd* ends, uint32_t nbrEnds, uint32_t startId,
           uint16_t unknown)
      : m_acmod(acmod), m_tree(tree), m_ends(ends), m_nbrEnds(nbrEnds), m_startId(startId), m_unknown(unknown) {}

  uint16_t FirstUnit(const SpTree2Node& n) override { return UnitAt(n.wordData, true); }
  uint16_t LastUnit(const SpTree2Node& n) override { return UnitAt(n.wordData, false); }
  uint32_t ScratchUnits(const SpTree2Node& n) override {
    const uint16_t* units = nullptr;
    uint16_t count = 0, kind = 0;
    return Read(n.wordData, &units, &count, &kind) ? 0 : count;
  }
  Error Pronounce(const SpTree2Node& n, uint16_t* scratch, uint16_t capacity, uint16_t* out,
                  uint16_t* count) override {
    *count = 0;
    const uint16_t* units = nullptr;
    uint16_t nbr = 0, kind = 0;
    VX_TRY(Read(n.wordData, &units, &nbr, &kind));
    if (kind != kTranscriptionUnits) {
      // HMM-state transcriptions are copied.
      if (out != nullptr) {
        if (nbr > capacity) return err_GenerateErrorInternal();
        for (uint32_t i = 0; i < nbr; ++i) out[i] = static_cast<uint16_t>((units[i] & kCopiedStateMask) | kCopiedStateMark);
      }
      *count = nbr;
      return kOk;
    }
    // The tree's transcription buffer serves the next read: keep a copy.
    for (uint32_t i = 0; i < nbr; ++i) scratch[i] = units[i];
    return ConvertUnitsToStates(m_acmod, scratch, nbr, n.leftContext, n.rightContext, capacity, out, count);
  }
  uint32_t TranslationId(const SpTree2Node& n) override { return n.wordId; }
  // Copies of the start node keep their value; every other word is output.
  uint16_t Marking(const SpTree2Node& n, uint16_t current) override {
    return n.wordId == m_startId ? current : kWpPropOutput;
  }
  bool MarksRootFollowers() override { return false; }

 private:
  Error Read(uint32_t end, const uint16_t** units, uint16_t* count, uint16_t* kind) const {
    if (end >= m_nbrEnds || m_ends[end].node == nullptr) return err_GenerateErrorInternal();
    return m_tree->GetTranscription(m_ends[end].node, units, count, kind);
  }
  uint16_t UnitAt(uint32_t end, bool first) const {
    const uint16_t* units = nullptr;
    uint16_t count = 0, kind = 0;
    if (Read(end, &units, &count, &kind) || kind != kTranscriptionUnits || count == 0) return m_unknown;
    return units[first ? 0 : count - 1];
  }

  IAcMod* m_acmod;
  lextree* m_tree;
  const LexTreeWordEnd* m_ends;
  uint32_t m_nbrEnds;
  uint32_t m_startId;
  uint16_t m_unknown;
};

uint32_t Alternatives(const fsmnode* n) { return n->trans == nullptr ? 0 : n->trans[0] & kFstlCountMask; }

// The items of one sequence: the start node, the words on real grammar
// nodes, the stop node. A result opens with the start node's own word
// end (the leading pause): that is the opening bracket, not a second one.
class Sequences {
 public:
  Sequences(fsm* graph, const btnbestresultlist* list)
      : m_graph(graph), m_list(list), m_start(graph->StartNode()), m_stop(graph->StopNode()) {}
  bool Valid() const { return m_start != nullptr && m_stop != nullptr; }
  // Visits the grammar nodes of result r in order; f returns an error.
  template <class F>
  Error Visit(uint32_t r, F f) const {
    VX_TRY(f(m_start));
    const BtNBestRecord* rec = m_list->records[r];
    for (uint32_t j = 0; j < rec->nbrWords; ++j) {
      const fsmnode* n = m_graph->GetNode(rec->words[j].unit);
      if (n == nullptr) return err_GenerateErrorInternal();
      if (j == 0 && n == m_start) continue;
      if (!n->IsNull()) VX_TRY(f(n));
    }
    return f(m_stop);
  }

 private:
  fsm* m_graph;
  const btnbestresultlist* m_list;
  const fsmnode* m_start;
  const fsmnode* m_stop;
};

Error MakeGraph(OOCAllocator& alloc, fsm* graph, const btnbestresultlist* list, SpTree2** out) {
  *out = nullptr;
  Sequences seqs(graph, list);
  if (!seqs.Valid()) return err_GenerateErrorInternal();
  uint64_t nodes = 0, links = 0;
  uint32_t maxAlts = 1;
  for (uint32_t r = 0; r < list->count; ++r) {
    uint64_t prev = 1;
    VX_TRY(seqs.Visit(r, [&](const fsmnode* n) -> Error {
      const uint32_t a = Alternatives(n);
      if (a > maxAlts) maxAlts = a;
      nodes += a;
      if (a != 0) {
        links += prev * a;
        prev = a;
      }
      return kOk;
    }));
  }
  SpItem* items = nullptr;
  VX_TRY(alloc.MallocArray(maxAlts, &items));
  WordGraphWriter writer(&alloc);
  Error e = writer.Init(nodes, links, maxAlts);
  for (uint32_t r = 0; !e && r < list->count; ++r) {
    writer.StartSequence();
    e = seqs.Visit(r, [&](const fsmnode* n) -> Error {
      const uint32_t a = Alternatives(n);
      if (a == 0) return kOk;  // a grammar node without a word end adds nothing
      for (uint32_t k = 0; k < a; ++k) items[k] = SpItem{n->Id(), n->trans[1 + k]};
      return writer.Add(items, a);
    });
  }
  if (!e) e = writer.Expand(out);
  alloc.Free(items);
  return e;
}

}  // namespace

Error LexTreeDpWordPairCtxBuilder::Create(OOCAllocator& mem, OOCAllocator& own, LexTreeDpWordPairCtxBuilder** out) {
  return OOC_NewObject(mem, out, &own);
}

WordPairContext* LexTreeDpWordPairCtxBuilder::BorrowWordPairContext() const {
  return static_cast<WordPairContext*>(m_pBuilt);
}

Error LexTreeDpWordPairCtxBuilder::Build(IDynProg* decoder, uint32_t nbest) {
  ReleaseContext();
  IContext* ctx = nullptr;
  LexTreeDp* dp = nullptr;
  VX_TRY(BorrowLexTreeFirstPass(decoder, &ctx, &dp));
  IAcMod* acmod = ctx->BorrowIAcMod();
  ICtxLexTree* lctx = dp->BorrowCtxLexTree();
  const LangInfo* lang = acmod != nullptr ? acmod->BorrowLangInfo() : nullptr;
  const PhoneticTreeInfo* ptree = acmod != nullptr ? acmod->BorrowPhoneticTreeInfo() : nullptr;
  if (lctx == nullptr || lang == nullptr || ptree == nullptr || dp->BorrowLexTree() == nullptr)
    return err_GenerateErrorInternal();
  btnbestresultlist* list = nullptr;
  VX_TRY(BuildNBestOrNone(dp, nbest, &list));
  if (list == nullptr) return kOk;
  fsm* graph = dp->BorrowFsm();
  SpTree2* g = nullptr;
  Error e = MakeGraph(*m_pAlloc, graph, list, &g);
  btnbestresultlist_Free(list);
  uint32_t nbrEnds = 0;
  const LexTreeWordEnd* ends = lctx->BorrowWordEnds(&nbrEnds);
  LexWords words(acmod, dp->BorrowLexTree(), ends, nbrEnds, graph->StartNode()->Id(), ptree->unknownUnit);
  WordPairContext* wp = nullptr;
  // The penalty is read as an unsigned 16-bit value.
  const int32_t penalty = static_cast<uint16_t>(lang->wordTransitionPenalty);
  if (!e) e = MakeWordPairContext(*m_pAlloc, ctx, acmod, g, words, nbest, penalty, &wp);
  if (!e) m_pBuilt = wp;
  return e;
}

}  // namespace orvex
