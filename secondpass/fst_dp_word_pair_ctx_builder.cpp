/*
 * Turns the N best sequences of a finished FST search into a word-pair context. Build collects the
 * sequences and a table of word records, MakeGraph writes the sequences as a graph of table
 * numbers, and MakeContext passes an FstWords that resolves those numbers to units, states and
 * labels. The table points into the N-best, so both must stay intact until MakeContext returns.
 * The first pass's dictionary is read through a const pointer and not copied. The sequences go
 * back to the FST context last.
 */
#include "secondpass/fst_dp_word_pair_ctx_builder.h"

#include "acmod/hmmdict.h"
#include "context/context_params.h"
#include "context/fst/ictx_fst.h"
#include "context/id_maps.h"
#include "context/tree/word_pair_context.h"
#include "decoder/fst/fst_dp.h"
#include "decoder/fst/fst_nbest.h"
#include "decoder/fst/fst_search.h"
#include "decoder/tree/sp_tree.h"
#include "decoder/wordpair/word_pair_dp.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "secondpass/fst_dp_fst_ctx_builder.h"
#include "secondpass/word_pair_graph.h"

namespace orvex {

namespace {

// The boundary pseudo-word that opens and closes every sequence: label 0
// over the dictionary's HMM 0 (the pause).
const int16_t kPauseHmm[1] = {0};
// The const_cast is there because the record's HMM pointer is not const; the code here only reads
// through it.
const FSTNBestWord kBoundaryWord = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, const_cast<int16_t*>(kPauseHmm), 0};

uint32_t DataOf(uint32_t tableIndex) { return tableIndex + 1; }

constexpr uint32_t kTagMarkerKind = 1;

const HmmEntry* EntryOf(const hmmdict* dict, int16_t hmm) {
  return hmm < 0 ? nullptr : dict->Entry(static_cast<uint16_t>(hmm));
}

// A missing entry and an entry without a speech unit both give unknown, so a word edge has a unit
// in either case.
uint16_t UnitOfHmm(const hmmdict* dict, int16_t hmm, uint16_t unknown) {
  const HmmEntry* e = EntryOf(dict, hmm);
  return e == nullptr || e->unit == kHmmDictPlainUnit ? unknown : e->unit;
}

// The words of the FST graph: word id and data are both 1 + the index of
// the word's record in the table (0 is the root's, 1 the boundary word's).
class FstWords : public IWordPairWords {
 public:
  FstWords(IAcMod* acmod, const hmmdict* dict, const FSTNBestWord* const* table, uint16_t unknown)
      : m_acmod(acmod), m_dict(dict), m_table(table), m_unknown(unknown) {}

  uint16_t FirstUnit(const SpTree2Node& n) override {
    const FSTNBestWord* w = WordOf(n);
    return w->nbrHmms == 0 ? m_unknown : UnitOfHmm(m_dict, w->hmms[0], m_unknown);
  }
  uint16_t LastUnit(const SpTree2Node& n) override {
    const FSTNBestWord* w = WordOf(n);
    return w->nbrHmms == 0 ? m_unknown : UnitOfHmm(m_dict, w->hmms[w->nbrHmms - 1], m_unknown);
  }
  // One unit per HMM is the room Pronounce fills in scratch.
  uint32_t ScratchUnits(const SpTree2Node& n) override { return WordOf(n)->nbrHmms; }
  // A word whose first HMM has no speech unit is copied from its
  // dictionary entries instead of converted.
  Error Pronounce(const SpTree2Node& n, uint16_t* scratch, uint16_t capacity, uint16_t* out,
                  uint16_t* count) override {
    *count = 0;
    const FSTNBestWord* w = WordOf(n);
    const HmmEntry* first = w->nbrHmms > 0 ? EntryOf(m_dict, w->hmms[0]) : nullptr;
    // The first HMM decides for the whole word. With out null the states are only counted, so HMMs
    // of 3 and 2 states give a count of 5. A word without HMMs also takes this branch and gives 0.
    if (first == nullptr || first->unit == kHmmDictPlainUnit) {
      uint32_t k = 0;
      for (uint32_t h = 0; h < w->nbrHmms; ++h) {
        const HmmEntry* e = EntryOf(m_dict, w->hmms[h]);
        if (e == nullptr) return err_GenerateErrorInternal();
        for (uint32_t s = 0; s < e->stateCount; ++s, ++k) {
          if (k > 0xFFFF) return err_GenerateErrorLimit("Too many states in a word");
          if (out != nullptr) {
            if (k >= capacity) return err_GenerateErrorInternal();
            out[k] = e->states[s];
          }
        }
      }
      *count = static_cast<uint16_t>(k);
      return kOk;
    }
    for (uint32_t h = 0; h < w->nbrHmms; ++h) {
      const HmmEntry* e = EntryOf(m_dict, w->hmms[h]);
      if (e == nullptr) return err_GenerateErrorInternal();
      scratch[h] = e->unit;
    }
    return ConvertUnitsToStates(m_acmod, scratch, w->nbrHmms, n.leftContext, n.rightContext, capacity, out, count);
  }
  uint32_t TranslationId(const SpTree2Node& n) override { return WordOf(n)->label; }
  // Copies of the pause word keep their value; every other word is output.
  uint16_t Marking(const SpTree2Node& n, uint16_t current) override {
    return n.wordData == DataOf(0) ? current : kWpPropOutput;
  }

 private:
  // wordData must be at least 1, since the root's 0 would wrap the index.
  const FSTNBestWord* WordOf(const SpTree2Node& n) const { return m_table[n.wordData - 1]; }

  IAcMod* m_acmod;
  const hmmdict* m_dict;
  const FSTNBestWord* const* m_table;
  uint16_t m_unknown;
};

}  // namespace

Error FstDpWordPairCtxBuilder::Create(OOCAllocator& mem, OOCAllocator& own, FstDpWordPairCtxBuilder** out) {
  return OOC_NewObject(mem, out, &own);
}

WordPairContext* FstDpWordPairCtxBuilder::BorrowWordPairContext() const {
  return static_cast<WordPairContext*>(m_pBuilt);
}

// Each occurrence of a word gets its own table slot, even when the label repeats. Paths A B and A
// C fill slots 1 to 4 with A, B, A, C and are written as 1 2 3 1 and 1 4 5 1, the outer 1s being
// the boundary word. That takes 4 + 4 = 8 items; with tag markers, which are counted but skipped,
// fewer than reserved are used. The caller provides the table and has already filled slot 0.
Error FstDpWordPairCtxBuilder::MakeGraph(const FSTNBestWord** table, SpTree2** out) {
  *out = nullptr;
  const uint32_t paths = m_pNBest->ResultCount();
  uint64_t items = 0;
  for (uint32_t p = 0; p < paths; ++p) items += m_pNBest->BorrowResult(p)->nbrWords + 2;
  WordGraphWriter writer(m_pAlloc);
  VX_TRY(writer.Init(items, items, 1));
  // Table index 0 is the boundary word; the words follow in path order.
  uint32_t next = 1;
  const SpItem boundary{DataOf(0), DataOf(0)};
  for (uint32_t p = 0; p < paths; ++p) {
    const FSTNBestResult* r = m_pNBest->BorrowResult(p);
    writer.StartSequence();
    VX_TRY(writer.Add(&boundary, 1));
    for (uint32_t w = 0; w < r->nbrWords; ++w) {
      if (r->words[w].kind == kTagMarkerKind) continue;
      table[next] = &r->words[w];
      const SpItem item{DataOf(next), DataOf(next)};
      ++next;
      VX_TRY(writer.Add(&item, 1));
    }
    VX_TRY(writer.Add(&boundary, 1));
  }
  return writer.Expand(out);
}

Error FstDpWordPairCtxBuilder::Build(IDynProg* decoder, uint32_t nbest) {
  ReleaseContext();
  IContext* ctx = nullptr;
  FSTSearch* search = nullptr;
  IAcMod* acmod = nullptr;
  VX_TRY(BorrowFstFirstPass(decoder, &ctx, &search, &acmod));
  ICtxFst* fctx = static_cast<ICtxFst*>(ctx->GetDpInterface());
  if (fctx == nullptr) return err_GenerateErrorInternal();
  bool found = false;
  VX_TRY(search->Finalize(&found));
  if (found) {
    m_pNBest = search->BorrowNBest();
    VX_TRY(m_pNBest->Build(nbest));
  }
  // An empty outcome is a success without a word-pair context, and the FST context's N-best result
  // is set to null.
  if (m_pNBest == nullptr || m_pNBest->ResultCount() == 0) {
    m_pNBest = nullptr;
    return fctx->SetNBestResult(nullptr);
  }
  const hmmdict* dict = search->BorrowHmmDict();
  const LangInfo* lang = acmod->BorrowLangInfo();
  if (dict == nullptr || lang == nullptr) return err_GenerateErrorInternal();

  int32_t penalty = lang->wordTransitionPenalty;
  IConfig* config = ctx->CastToIConfig();
  if (config != nullptr && config->HasParam(VX_CTXPARAM_WORD_PENALTY)) {
    uint32_t v = 0;
    VX_TRY(config->GetParam(VX_CTXPARAM_WORD_PENALTY, &v));
    // The parameter is read as unsigned; the cast brings back a negative penalty.
    penalty = static_cast<int32_t>(v);
  }
  if (config != nullptr && config->HasParam(kFstParamGrammarWeight)) {
    uint32_t weight = 0;
    VX_TRY(config->GetParam(kFstParamGrammarWeight, &weight));
    // The weight is a percentage and applies to the penalty from either source: -30 with weight 50
    // gives -1500 / 100 = -15. The product is formed in 64 bits so that it cannot overflow, and
    // the division truncates toward zero.
    penalty = static_cast<int32_t>((int64_t{penalty} * static_cast<int32_t>(weight)) / 100);
  }

  // Slot 0 plus one slot per item. Tag markers are counted although MakeGraph skips them, so the
  // table has room for every word.
  uint32_t words = 1;
  for (uint32_t p = 0; p < m_pNBest->ResultCount(); ++p) words += m_pNBest->BorrowResult(p)->nbrWords;
  const FSTNBestWord** table = nullptr;
  VX_TRY(m_pAlloc->MallocArray(words, &table));
  table[0] = &kBoundaryWord;
  SpTree2* graph = nullptr;
  Error e = MakeGraph(table, &graph);
  if (!e) e = MakeContext(ctx, acmod, dict, table, graph, nbest, penalty);
  // The table can go only after MakeContext, where FstWords reads it; the hand-back works from
  // m_pNBest instead.
  m_pAlloc->Free(table);
  if (!e) e = FstDpFstCtxBuilder_HandBackNBest(*m_pAlloc, m_pNBest, ctx, dict);
  // A failed hand-back also drops the context that MakeContext has already stored, so an error
  // does not leave a new context behind.
  if (e) ReleaseContext();
  return e;
}

// Takes over g: without tree information it deletes the graph itself, otherwise it passes it on to
// MakeWordPairContext. words is a local over the caller's table, so it serves only during that
// call.
Error FstDpWordPairCtxBuilder::MakeContext(IContext* ctx, IAcMod* acmod, const hmmdict* dict,
                                           const FSTNBestWord* const* table, SpTree2* g, uint32_t nbest,
                                           int32_t penalty) {
  const PhoneticTreeInfo* tree = acmod->BorrowPhoneticTreeInfo();
  FstWords words(acmod, dict, table, tree != nullptr ? tree->unknownUnit : 0);
  WordPairContext* wp = nullptr;
  if (tree == nullptr) {
    (void)OOC_PlacementDeleteObject(*m_pAlloc, g);
    return err_GenerateErrorInternal();
  }
  VX_TRY(MakeWordPairContext(*m_pAlloc, ctx, acmod, g, words, nbest, penalty, &wp));
  m_pBuilt = wp;
  return kOk;
}

}  // namespace orvex
