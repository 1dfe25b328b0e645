/*
 * Turns the N-best list of a first decoding pass into a word-pair context for a second pass. Build
 * finalizes the first search, works out the word penalty and collects pointers to the N-best words
 * in a table. MakeGraph threads the paths through a graph whose nodes refer to that table, and
 * MakeContext writes each node except the root as one word, with its states, followers, properties
 * and penalty. The table points into the N-best list, so the list must stay alive until the
 * context is finished. Both the graph and the table are temporary.
 */
#include "decoder/secondpass/fst_dp_word_pair_ctx_builder.h"

#include "acmod/hmmdict.h"
#include "acmod/iacmod.h"
#include "context/context_params.h"
#include "context/fst/ictx_fst.h"
#include "context/icontext.h"
#include "context/id_maps.h"
#include "context/tree/word_pair_context.h"
#include "decoder/fst/fst_dp.h"
#include "decoder/fst/fst_nbest.h"
#include "decoder/fst/fst_search.h"
#include "decoder/secondpass/fst_dp_fst_ctx_builder.h"
#include "decoder/tree/sp_tree.h"
#include "decoder/wordpair/word_pair_dp.h"

namespace orvex {

namespace {

// The boundary pseudo-word that opens and closes every sequence: label 0
// over the dictionary's HMM 0 (the pause).
const int16_t kPauseHmm[1] = {0};
const FSTNBestWord kBoundaryWord = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, const_cast<int16_t*>(kPauseHmm), 0};

constexpr uint32_t kTagMarkerKind = 1;
// Keeps the low 14 bits of a state, so 0xC005 becomes 0x0005.
constexpr uint16_t kConvertedStateMask = 0x3FFF;
constexpr uint8_t kWordBoundaryFlags = 3;
constexpr uint32_t kInfoAfterStartWord = 1;

// Word data of the graph: 1 + the index of the word's record in the table
// (0 is the root's).
uint32_t DataOf(uint32_t tableIndex) { return tableIndex + 1; }

const HmmEntry* EntryOf(const hmmdict* dict, int16_t hmm) {
  return hmm < 0 ? nullptr : dict->Entry(static_cast<uint16_t>(hmm));
}

// A missing entry and an entry without a speech unit both give the unknown unit, so callers need
// no check of their own.
uint16_t UnitOfHmm(const hmmdict* dict, int16_t hmm, uint16_t unknown) {
  const HmmEntry* e = EntryOf(dict, hmm);
  return e == nullptr || e->unit == kHmmDictPlainUnit ? unknown : e->unit;
}

// The child of `from` with this word data, or kSpNoLink.
uint32_t ChildWith(const SpTree1* g, uint32_t from, uint32_t data) {
  for (uint32_t l = g->nodes[from].firstLink; l != kSpNoLink; l = g->links[l].next)
    if (g->nodes[g->links[l].target].wordData == data) return g->links[l].target;
  return kSpNoLink;
}

// Moves *cur to its child with this word data, adding the child if there is none. MakeGraph gives
// each N-best word a fresh index, so equal words on two paths still get separate nodes; what paths
// share is the opening boundary node.
Error Step(SpTree1* g, uint32_t* cur, uint32_t data) {
  uint32_t child = ChildWith(g, *cur, data);
  if (child == kSpNoLink) {
    // The arrays do not grow here; MakeGraph must have reserved enough room for all paths.
    if (g->nbrNodes >= g->nodeCapacity || g->nbrLinks >= g->linkCapacity) return err_GenerateErrorInternal();
    child = g->nbrNodes++;
    g->nodes[child] = SpTree1Node{data, data, kSpNoLink, 0, 0, 0, 0};
    // Appended at the end of the chain, so that links keep sequence order.
    uint32_t* tail = &g->nodes[*cur].firstLink;
    while (*tail != kSpNoLink) tail = &g->links[*tail].next;
    g->links[g->nbrLinks] = SpLink{child, kSpNoLink};
    *tail = g->nbrLinks++;
  }
  *cur = child;
  return kOk;
}

// The context-dependent states of one word between two context units
// (out null: only the count). A word whose first HMM has no speech unit is
// copied from its dictionary entries instead.
Error Pronounce(IAcMod* acmod, const hmmdict* dict, const FSTNBestWord* w, uint16_t left, uint16_t right,
                uint16_t* scratchUnits, uint16_t capacity, uint16_t* out, uint16_t* count) {
  *count = 0;
  const HmmEntry* first = w->nbrHmms > 0 ? EntryOf(dict, w->hmms[0]) : nullptr;
  // The first HMM alone decides the route: here the states are taken straight from the dictionary
  // and left and right play no part.
  if (first == nullptr || first->unit == kHmmDictPlainUnit) {
    uint32_t n = 0;
    for (uint32_t k = 0; k < w->nbrHmms; ++k) {
      const HmmEntry* e = EntryOf(dict, w->hmms[k]);
      if (e == nullptr) return err_GenerateErrorInternal();
      for (uint32_t s = 0; s < e->stateCount; ++s, ++n) {
        if (n > 0xFFFF) return err_GenerateErrorLimit("Too many states in a word");
        if (out != nullptr) {
          if (n >= capacity) return err_GenerateErrorInternal();
          out[n] = e->states[s];
        }
      }
    }
    *count = static_cast<uint16_t>(n);
    return kOk;
  }
  // scratchUnits must hold nbrHmms units, which MakeContext ensures by sizing it for the longest
  // word.
  for (uint32_t k = 0; k < w->nbrHmms; ++k) {
    const HmmEntry* e = EntryOf(dict, w->hmms[k]);
    if (e == nullptr) return err_GenerateErrorInternal();
    scratchUnits[k] = e->unit;
  }
  VX_TRY(acmod->FillOutStateTransContext(scratchUnits, scratchUnits + w->nbrHmms, left, right, kWordBoundaryFlags,
                                         capacity, out, count, nullptr));
  if (out != nullptr)
    for (uint32_t i = 0; i < *count; ++i) out[i] &= kConvertedStateMask;
  return kOk;
}

}  // namespace

Error FstDpWordPairCtxBuilder::Create(OOCAllocator& mem, OOCAllocator& own, FstDpWordPairCtxBuilder** out) {
  return OOC_NewObject(mem, out, &own);
}

WordPairContext* FstDpWordPairCtxBuilder::BorrowWordPairContext() const {
  return static_cast<WordPairContext*>(m_pBuilt);
}

Error FstDpWordPairCtxBuilder::MakeGraph(const FSTNBestWord** table, SpTree2** out) {
  *out = nullptr;
  const uint32_t paths = m_pNBest->ResultCount();
  // Counts two boundary words per path and two items to spare. Two paths of three words give 2 + 5
  // + 5 = 12 items, hence 24 nodes and 48 links; before pauses are added they use 10 nodes, root
  // included, and 9 links.
  uint64_t items = 2;
  for (uint32_t p = 0; p < paths; ++p) items += m_pNBest->BorrowResult(p)->nbrWords + 2;
  // Room for a pause after every node, and for its links.
  const uint64_t nodeCap = 2 * items, linkCap = 4 * items;
  if (linkCap > UINT32_MAX / sizeof(SpLink)) return err_GenerateErrorLimit("Too many words in the N-best list");
  SpTree1* g = nullptr;
  VX_TRY(SpTree1::Create(*m_pAlloc, *m_pAlloc, &g));
  Error e = m_pAlloc->MallocArray(static_cast<size_t>(nodeCap), &g->nodes);
  if (!e) e = m_pAlloc->MallocArray(static_cast<size_t>(linkCap), &g->links);
  if (!e) {
    g->nodeCapacity = static_cast<uint32_t>(nodeCap);
    g->linkCapacity = static_cast<uint32_t>(linkCap);
    // The root has word data 0 and so no table record, which is why node loops that look up words
    // start at 1.
    g->nodes[0] = SpTree1Node{0, 0, kSpNoLink, 0, 0, 0, 0};
    g->nbrNodes = 1;
  }
  // Table index 0 is the boundary word; the words follow in path order.
  uint32_t next = 1;
  for (uint32_t p = 0; !e && p < paths; ++p) {
    const FSTNBestResult* r = m_pNBest->BorrowResult(p);
    uint32_t cur = 0;
    e = Step(g, &cur, DataOf(0));
    for (uint32_t w = 0; !e && w < r->nbrWords; ++w) {
      // Tag markers get neither a node nor a table index, so the table may end up shorter than the
      // room Build gave it.
      if (r->words[w].kind == kTagMarkerKind) continue;
      table[next] = &r->words[w];
      e = Step(g, &cur, DataOf(next++));
    }
    if (!e) e = Step(g, &cur, DataOf(0));
  }
  if (!e) e = g->AddSilenceNodes();
  if (!e) {
    g->ComputeInOut();
    e = SpTree2::Create(*m_pAlloc, *m_pAlloc, g, out);
  }
  // The first error wins over a failed delete. If only the delete fails, *out stays set and Build
  // still deletes that graph.
  Error d = OOC_PlacementDeleteObject(*m_pAlloc, g);
  if (!e) e = d;
  return e;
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
  // With no hypotheses the first-pass context is given a null N-best result, and no word-pair
  // context is built.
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
    penalty = static_cast<int32_t>(v);
  }
  // The weight is a percentage: a penalty of 60 with weight 150 becomes 90. The product is formed
  // in 64 bits so that it cannot overflow.
  if (config != nullptr && config->HasParam(kFstParamGrammarWeight)) {
    uint32_t weight = 0;
    VX_TRY(config->GetParam(kFstParamGrammarWeight, &weight));
    penalty = static_cast<int32_t>((int64_t{penalty} * static_cast<int32_t>(weight)) / 100);
  }

  uint32_t words = 1;
  for (uint32_t p = 0; p < m_pNBest->ResultCount(); ++p) words += m_pNBest->BorrowResult(p)->nbrWords;
  const FSTNBestWord** table = nullptr;
  VX_TRY(m_pAlloc->MallocArray(words, &table));
  // Index 0 must be the boundary word, because MakeGraph opens and closes each path with
  // DataOf(0).
  table[0] = &kBoundaryWord;
  SpTree2* graph = nullptr;
  Error e = MakeGraph(table, &graph);
  if (!e) e = MakeContext(ctx, acmod, dict, table, graph, nbest, penalty);
  if (graph != nullptr) {
    Error d = OOC_PlacementDeleteObject(*m_pAlloc, graph);
    if (!e) e = d;
  }
  m_pAlloc->Free(table);
  if (!e) e = FstDpFstCtxBuilder_HandBackNBest(*m_pAlloc, m_pNBest, ctx, dict);
  if (e) ReleaseContext();
  return e;
}

// Works in two passes over the nodes: the first counts states to size the arrays, the second
// writes them. Node k becomes word k - 1, since the root is left out. The context reaches m_pBuilt
// only when everything has succeeded.
Error FstDpWordPairCtxBuilder::MakeContext(IContext* ctx, IAcMod* acmod, const hmmdict* dict,
                                           const FSTNBestWord* const* table, SpTree2* g, uint32_t nbest,
                                           int32_t penalty) {
  const PhoneticTreeInfo* tree = acmod->BorrowPhoneticTreeInfo();
  if (tree == nullptr) return err_GenerateErrorInternal();
  const uint16_t unknown = tree->unknownUnit;
  const uint32_t c = g->nbrNodes;
  auto wordOf = [&](uint32_t node) { return table[g->nodes[node].wordData - 1]; };
  auto firstUnit = [&](const FSTNBestWord* w) {
    return w->nbrHmms == 0 ? unknown : UnitOfHmm(dict, w->hmms[0], unknown);
  };
  auto lastUnit = [&](const FSTNBestWord* w) {
    return w->nbrHmms == 0 ? unknown : UnitOfHmm(dict, w->hmms[w->nbrHmms - 1], unknown);
  };
  // Cross-word contexts: the first follower's first unit on the right, the
  // word's last unit on the left of each follower.
  uint32_t followers = 0, maxHmms = 1;
  // Contexts must be settled before the first pass, as both passes pronounce words with them. Only
  // the first follower sets the right context, and a node with several predecessors keeps the left
  // context written by the highest-numbered one.
  for (uint32_t k = 1; k < c; ++k) {
    SpTree2Node& n = g->nodes[k];
    const FSTNBestWord* w = wordOf(k);
    if (w->nbrHmms > maxHmms) maxHmms = w->nbrHmms;
    n.rightContext = n.firstLink == kSpNoLink ? 0 : firstUnit(wordOf(g->links[n.firstLink].target));
    for (uint32_t l = n.firstLink; l != kSpNoLink; l = g->links[l].next) {
      g->nodes[g->links[l].target].leftContext = lastUnit(w);
      ++followers;
    }
  }
  uint16_t* units = nullptr;
  VX_TRY(m_pAlloc->MallocArray(maxHmms, &units));
  // Size pass.
  uint64_t total = 0;
  uint16_t largest = 0;
  Error e;
  for (uint32_t k = 1; !e && k < c; ++k) {
    uint16_t n = 0;
    // A null output with capacity 0 asks only for the count.
    e = Pronounce(acmod, dict, wordOf(k), g->nodes[k].leftContext, g->nodes[k].rightContext, units, 0, nullptr, &n);
    // Each word takes two entries beyond its states, for its word index: 5 states need 7 entries.
    total += n + 2u;
    if (n > largest) largest = n;
  }
  const uint32_t W = c - 1;
  if (!e && total > UINT32_MAX / 2) e = err_GenerateErrorLimit("Word-pair context too large");
  WordPairContext* wp = nullptr;
  if (!e) e = WordPairContext::Create(*m_pAlloc, *m_pAlloc, acmod, W, W, followers, nbest, &wp);
  uint16_t* dictOut = nullptr;
  uint16_t* states = nullptr;
  if (!e) e = m_pAlloc->MallocArray(static_cast<size_t>(total == 0 ? 1 : total), &dictOut);
  if (!e) e = m_pAlloc->MallocArray(largest == 0 ? 1u : largest, &states);
  if (!e) {
    // From here on dictOut is left to wp; it is freed below only when this call was not reached.
    wp->SetStateDict(dictOut);
    uint32_t* syntax = wp->BorrowSyntax();
    uint32_t* bow = wp->BorrowBeginOfWords();
    uint16_t* props = wp->BorrowWordProp();
    uint16_t* pens = wp->BorrowWordPenalties();
    ModifiableID2IDMap* map = wp->BorrowTranslationIdMap();
    // Must run before the main loop, which tests this property to keep these words from being
    // marked as output.
    for (uint32_t l = g->nodes[0].firstLink; l != kSpNoLink; l = g->links[l].next)
      props[g->links[l].target - 1] = kWpPropAfterRoot;
    const uint32_t pauseData = g->nodes[1].wordData;
    // syntax holds W + 1 offsets, then the follower lists. Three words in a chain give {4, 5, 6,
    // 6, 1, 2}: word 0 has entries 4 to 4, word 1 has 5 to 5, word 2 has none. bow is laid out
    // alike, with one begin per word; with 5, 3 and 3 states it is {4, 5, 6, 7, 0, 7, 12, 17}.
    uint32_t at = 0, follow = W + 1;
    for (uint32_t k = 1; !e && k < c; ++k) {
      const uint32_t w = k - 1;
      const SpTree2Node& n = g->nodes[k];
      const FSTNBestWord* word = wordOf(k);
      e = map->AddID(word->label);
      if (e) break;
      syntax[w] = follow;
      bow[w] = W + 1 + w;
      bow[W + 1 + w] = at;
      uint16_t count = 0;
      e = Pronounce(acmod, dict, word, n.leftContext, n.rightContext, units, largest, states, &count);
      if (e) break;
      // A word without states would put the last-state mark below on an entry that is not its own.
      if (count == 0) {
        e = err_GenerateErrorInternal();
        break;
      }
      for (uint32_t s = 0; s < count; ++s) dictOut[at++] = states[s];
      // The mark ends the state list, and the word index follows in two halves, low one first:
      // word 70000 is stored as 4464 and 1.
      dictOut[at - 1] |= kWpLastState;
      dictOut[at++] = static_cast<uint16_t>(w & 0xFFFF);
      dictOut[at++] = static_cast<uint16_t>(w >> 16);
      if (n.firstLink == kSpNoLink)
        props[w] |= kWpPropFinal;
      else if (props[w] != kWpPropAfterRoot && n.wordData != pauseData)
        props[w] = kWpPropOutput;
      // Only words marked as output pay the penalty, so the opening boundary word and pauses with
      // followers cost nothing.
      pens[w] = (props[w] & kWpPropOutput) != 0 ? static_cast<uint16_t>(penalty) : 0;
      for (uint32_t l = n.firstLink; l != kSpNoLink; l = g->links[l].next) syntax[follow++] = g->links[l].target - 1;
    }
    if (!e) {
      // The closing offsets end the ranges of the last word, which are read as the distance to the
      // next entry.
      syntax[W] = follow;
      bow[W] = W + 1 + W;
      bow[W + 1 + W] = at;
      e = wp->CreateMenuMasks();
    }
    if (!e) {
      WordPairInfo* info = wp->BorrowInfo();
      info->startWordId = 0;
      info->stopWordId = kInfoAfterStartWord;
      (void)wp->SetSourceIContext(ctx);
    }
  } else {
    m_pAlloc->Free(dictOut);
  }
  m_pAlloc->Free(states);
  m_pAlloc->Free(units);
  // Dropping the reference discards the partly filled context, and m_pBuilt is left as it was.
  if (e) {
    if (wp != nullptr) wp->DecRefCount();
    return e;
  }
  m_pBuilt = wp;
  return kOk;
}

}  // namespace orvex
