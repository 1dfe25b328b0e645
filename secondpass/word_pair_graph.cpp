/*
 * Writes word sequences into a graph with shared prefixes, expands that graph and fills a
 * word-pair context from it. A WordGraphWriter needs Init first, then StartSequence and a run of
 * Add calls per sequence, and Expand ends its work by giving up the graph. MakeWordPairContext
 * walks the expanded nodes three times: to set the neighbour units, to measure the states and to
 * write the tables. Node 0 is the root and stands for no word, hence the index shifts by one
 * throughout.
 */
#include "secondpass/word_pair_graph.h"

#include "context/id_maps.h"
#include "context/tree/word_pair_context.h"
#include "decoder/wordpair/word_pair_dp.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"

namespace orvex {

namespace {

constexpr const char* kMsgTooMany = "Too many words in the N-best list";
constexpr uint16_t kConvertedStateMask = 0x3FFF;
constexpr uint8_t kWordBoundaryFlags = 3;
constexpr uint32_t kInfoAfterStartWord = 1;

}  // namespace

WordGraphWriter::~WordGraphWriter() {
  // The graph is still here only if Expand did not get as far as deleting it. A destructor has no
  // way to return the error, so it is dropped.
  if (m_graph != nullptr) (void)OOC_PlacementDeleteObject(*m_alloc, m_graph);
  m_alloc->Free(m_cur);
  m_alloc->Free(m_next);
}

Error WordGraphWriter::Init(uint64_t nodes, uint64_t links, uint32_t maxAlternatives) {
  // The pauses add at most one node per node and one link per link and
  // node.
  const uint64_t nodeCap = 2 * (nodes + 1), linkCap = 2 * links + nodes + 1;
  // For 4 nodes and 5 links the capacities are 2 * 5 = 10 nodes and 10 + 4 + 1 = 15 links. Keeping
  // the byte sizes within 32 bits also means the later casts to uint32_t lose nothing.
  if (nodeCap > UINT32_MAX / sizeof(SpTree1Node) || linkCap > UINT32_MAX / sizeof(SpLink))
    return err_GenerateErrorLimit(kMsgTooMany);
  // One slot is needed even without alternatives, because StartSequence writes the root into
  // m_cur[0].
  if (maxAlternatives == 0) maxAlternatives = 1;
  VX_TRY(m_alloc->MallocArray(maxAlternatives, &m_cur));
  VX_TRY(m_alloc->MallocArray(maxAlternatives, &m_next));
  m_maxAlternatives = maxAlternatives;
  VX_TRY(SpTree1::Create(*m_alloc, *m_alloc, &m_graph));
  VX_TRY(m_alloc->MallocArray(static_cast<size_t>(nodeCap), &m_graph->nodes));
  VX_TRY(m_alloc->MallocArray(static_cast<size_t>(linkCap), &m_graph->links));
  m_graph->nodeCapacity = static_cast<uint32_t>(nodeCap);
  m_graph->linkCapacity = static_cast<uint32_t>(linkCap);
  // Add is held to these lower limits, the root included, so that the rest of the capacity is left
  // for the pauses.
  m_nodeLimit = static_cast<uint32_t>(nodes + 1);
  m_linkLimit = static_cast<uint32_t>(links);
  m_graph->nodes[0] = SpTree1Node{0, 0, kSpNoLink, 0, 0, 0, 0};
  m_graph->nbrNodes = 1;
  StartSequence();
  return kOk;
}

void WordGraphWriter::StartSequence() {
  m_cur[0] = 0;
  m_nbrCur = 1;
}

uint32_t WordGraphWriter::Find(const SpItem& item) const {
  const SpTree1* g = m_graph;
  for (uint32_t c = 0; c < m_nbrCur; ++c)
    for (uint32_t l = g->nodes[m_cur[c]].firstLink; l != kSpNoLink; l = g->links[l].next) {
      const SpTree1Node& n = g->nodes[g->links[l].target];
      if (n.wordId == item.wordId && n.wordData == item.wordData) return g->links[l].target;
    }
  return kSpNoLink;
}

// A link that exists already is accepted silently, so a repeated prefix uses up no links. The tail
// pointer refers to either the node's firstLink or the last link's next, which makes an empty
// chain no special case.
Error WordGraphWriter::Link(uint32_t from, uint32_t to) {
  SpTree1* g = m_graph;
  // Appended at the end of the chain, so that links keep sequence order.
  uint32_t* tail = &g->nodes[from].firstLink;
  while (*tail != kSpNoLink) {
    if (g->links[*tail].target == to) return kOk;
    tail = &g->links[*tail].next;
  }
  if (g->nbrLinks >= m_linkLimit) return err_GenerateErrorInternal();
  g->links[g->nbrLinks] = SpLink{to, kSpNoLink};
  *tail = g->nbrLinks++;
  return kOk;
}

Error WordGraphWriter::Add(const SpItem* alternatives, uint32_t count) {
  if (count == 0 || count > m_maxAlternatives) return err_GenerateErrorInternal();
  SpTree1* g = m_graph;
  for (uint32_t a = 0; a < count; ++a) {
    // A match under one current node is enough; the loop below then links the other current nodes
    // to it too. After the sequence A B, adding A C finds A under the root and creates only C.
    uint32_t node = Find(alternatives[a]);
    if (node == kSpNoLink) {
      if (g->nbrNodes >= m_nodeLimit) return err_GenerateErrorInternal();
      node = g->nbrNodes++;
      g->nodes[node] = SpTree1Node{alternatives[a].wordId, alternatives[a].wordData, kSpNoLink, 0, 0, 0, 0};
    }
    for (uint32_t c = 0; c < m_nbrCur; ++c) VX_TRY(Link(m_cur[c], node));
    m_next[a] = node;
  }
  // The new nodes are gathered apart because m_cur is still read for every alternative; swapping
  // the arrays makes them current without copying.
  uint32_t* t = m_cur;
  m_cur = m_next;
  m_next = t;
  m_nbrCur = count;
  return kOk;
}

Error WordGraphWriter::Expand(SpTree2** out) {
  *out = nullptr;
  if (m_graph == nullptr) return err_GenerateErrorInternal();
  VX_TRY(m_graph->AddSilenceNodes());
  m_graph->ComputeInOut();
  Error e = SpTree2::Create(*m_alloc, *m_alloc, m_graph, out);
  // The source graph goes whether or not the expansion worked. Clearing the pointer keeps the
  // destructor from deleting it again and makes a second Expand fail.
  Error d = OOC_PlacementDeleteObject(*m_alloc, m_graph);
  m_graph = nullptr;
  return e ? e : d;
}

Error ConvertUnitsToStates(IAcMod* acmod, const uint16_t* units, uint32_t nbrUnits, uint16_t left, uint16_t right,
                           uint16_t capacity, uint16_t* out, uint16_t* count) {
  *count = 0;
  VX_TRY(acmod->FillOutStateTransContext(units, units + nbrUnits, left, right, kWordBoundaryFlags, capacity, out,
                                         count, nullptr));
  // Only 14 bits remain, so 0xC012 becomes 0x0012, and bit 14 is free for the last-state mark.
  if (out != nullptr)
    for (uint32_t i = 0; i < *count; ++i) out[i] &= kConvertedStateMask;
  return kOk;
}

namespace {

Error FillWordPairContext(OOCAllocator& alloc, IContext* ctx, IAcMod* acmod, SpTree2* g, IWordPairWords& words,
                          uint32_t nbest, int32_t penalty, WordPairContext** out) {
  const uint32_t c = g->nbrNodes;
  if (c < 2) return err_GenerateErrorInternal();
  // Cross-word contexts: the first follower's first unit on the right, the
  // word's last unit on the left of each follower.
  uint32_t followers = 0, scratchSize = 1;
  for (uint32_t k = 1; k < c; ++k) {
    SpTree2Node& n = g->nodes[k];
    const uint32_t need = words.ScratchUnits(n);
    if (need > scratchSize) scratchSize = need;
    // A word without followers gets 0 as its right context. One value per side is enough because
    // the expansion left each copy a single neighbour on each side.
    n.rightContext = n.firstLink == kSpNoLink ? 0 : words.FirstUnit(g->nodes[g->links[n.firstLink].target]);
    const uint16_t last = words.LastUnit(n);
    for (uint32_t l = n.firstLink; l != kSpNoLink; l = g->links[l].next) {
      g->nodes[g->links[l].target].leftContext = last;
      ++followers;
    }
  }
  uint16_t* scratch = nullptr;
  VX_TRY(alloc.MallocArray(scratchSize, &scratch));
  // Size pass.
  uint64_t total = 0;
  uint16_t largest = 0;
  Error e;
  for (uint32_t k = 1; !e && k < c; ++k) {
    uint16_t n = 0;
    e = words.Pronounce(g->nodes[k], scratch, 0, nullptr, &n);
    // Besides its states a word takes two elements for its index, so 6 states need 8.
    total += n + 2u;
    if (n > largest) largest = n;
  }
  const uint32_t W = c - 1;
  if (!e && total > UINT32_MAX / 2) e = err_GenerateErrorLimit("Word-pair context too large");
  WordPairContext* wp = nullptr;
  if (!e) e = WordPairContext::Create(alloc, alloc, acmod, W, W, followers, nbest, &wp);
  uint16_t* dictOut = nullptr;
  uint16_t* states = nullptr;
  if (!e) e = alloc.MallocArray(static_cast<size_t>(total == 0 ? 1 : total), &dictOut);
  if (!e) e = alloc.MallocArray(largest == 0 ? 1u : largest, &states);
  if (!e) {
    // From here the context holds the array; the else branch frees it only where it was not handed
    // over.
    wp->SetStateDict(dictOut);
    uint32_t* syntax = wp->BorrowSyntax();
    uint32_t* bow = wp->BorrowBeginOfWords();
    uint16_t* props = wp->BorrowWordProp();
    uint16_t* pens = wp->BorrowWordPenalties();
    ModifiableID2IDMap* map = wp->BorrowTranslationIdMap();
    if (words.MarksRootFollowers())
      for (uint32_t l = g->nodes[0].firstLink; l != kSpNoLink; l = g->links[l].next)
        props[g->links[l].target - 1] = kWpPropAfterRoot;
    // Both tables start with W + 1 offsets. For W = 3, syntax[0..3] point at follower lists from
    // position 4 on, bow[0..3] hold 4 to 7, and bow[4..7] hold the state positions.
    uint32_t at = 0, follow = W + 1;
    for (uint32_t k = 1; !e && k < c; ++k) {
      const uint32_t w = k - 1;
      const SpTree2Node& n = g->nodes[k];
      e = map->AddID(words.TranslationId(n));
      if (e) break;
      syntax[w] = follow;
      bow[w] = W + 1 + w;
      bow[W + 1 + w] = at;
      uint16_t count = 0;
      e = words.Pronounce(n, scratch, largest, states, &count);
      if (e) break;
      // Without a state, the last-state mark below would land on the element before this word's
      // own.
      if (count == 0) {
        e = err_GenerateErrorInternal();
        break;
      }
      for (uint32_t s = 0; s < count; ++s) dictOut[at++] = states[s];
      dictOut[at - 1] |= kWpLastState;
      // The index is split over two 16-bit elements: word 70000 is written as 4464 and 1.
      dictOut[at++] = static_cast<uint16_t>(w & 0xFFFF);
      dictOut[at++] = static_cast<uint16_t>(w >> 16);
      // A word without followers may end the utterance whatever the builder says, and keeps a root
      // mark. A root follower that has followers keeps its mark and is not passed to Marking.
      if (n.firstLink == kSpNoLink)
        props[w] |= kWpPropFinal;
      else if (props[w] != kWpPropAfterRoot)
        props[w] = words.Marking(n, props[w]);
      pens[w] = (props[w] & kWpPropOutput) != 0 ? static_cast<uint16_t>(penalty) : 0;
      for (uint32_t l = n.firstLink; l != kSpNoLink; l = g->links[l].next) syntax[follow++] = g->links[l].target - 1;
    }
    if (!e) {
      // The closing entries let word w's range run to entry w + 1 for the last word too.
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
    alloc.Free(dictOut);
  }
  alloc.Free(states);
  alloc.Free(scratch);
  if (e) {
    if (wp != nullptr) wp->DecRefCount();
    return e;
  }
  *out = wp;
  return kOk;
}

}  // namespace

Error MakeWordPairContext(OOCAllocator& alloc, IContext* ctx, IAcMod* acmod, SpTree2* graph, IWordPairWords& words,
                          uint32_t nbest, int32_t penalty, WordPairContext** out) {
  *out = nullptr;
  if (graph == nullptr) return err_GenerateErrorInternal();
  Error e = FillWordPairContext(alloc, ctx, acmod, graph, words, nbest, penalty, out);
  Error d = OOC_PlacementDeleteObject(alloc, graph);
  // If destroying the graph fails after a good fill, the context is withdrawn, so an error does
  // not come with a result.
  if (!e && d) {
    (*out)->DecRefCount();
    *out = nullptr;
    e = d;
  }
  return e;
}

}  // namespace orvex
