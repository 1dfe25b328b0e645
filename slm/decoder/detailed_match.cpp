#include "slm/decoder/detailed_match.h"

#include <cstring>

#include "decoder/tree/tree_blocks.h"
#include "platform/param/param_db.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

constexpr uint16_t kDmChunkBytes = 4096;

size_t WordBytes(uint32_t states, uint32_t p) {
  return sizeof(DmWord) + 2 * ((states + 1u) & ~1u) + 4 * size_t{states} + sizeof(DmPredecessor) * p;
}
// The record with its state ids behind it.
uint32_t BlockWordsOf(uint32_t states, uint32_t p) { return TreeBlockWords(WordBytes(states, p) + 2 * size_t{states}); }

int16_t Clamp(int32_t v) { return static_cast<int16_t>(v > kDmNone ? kDmNone : (v < -32768 ? -32768 : v)); }

template <typename T>
Error Ensure(OOCAllocator* a, T** array, uint32_t* capacity, uint32_t needed) {
  if (needed <= *capacity) return kOk;
  const uint32_t c = vx_GrowCapacity(*capacity, needed);
  VX_TRY(a->ReallocArray(array, c));
  *capacity = c;
  return kOk;
}

}  // namespace

Error DetailedMatch::ConstructInit(OOCAllocator* alloc, StartList* list) {
  Free();
  m_alloc = alloc;
  m_list = list;
  fastallo_Init(&m_blocks, alloc, kDmChunkBytes);
  m_blocksReady = true;
  return backtracemanager_Create(alloc, &m_bt, kDmPayloadBytes, 2);
}

Error DetailedMatch::ReadParams() {
  uint32_t v = 0;
  auto get = [&](uint32_t id) -> Error { return m_params->GetParam(id, &v); };
  VX_TRY(get(VX_SLMPARAM_DM_THEORY_LIMIT));
  m_limit = static_cast<int32_t>(v);
  VX_TRY(get(VX_SLMPARAM_DM_BEAM));
  VX_TRY(ChangeBeamW(static_cast<int32_t>(v)));
  VX_TRY(get(VX_SLMPARAM_DM_WORD_END_MARGIN));
  m_margin = static_cast<int32_t>(v);
  VX_TRY(get(VX_SLMPARAM_DM_EVEN_MARGIN));
  m_evenMargin = static_cast<int32_t>(v);
  VX_TRY(get(VX_SLMPARAM_DM_RUN_MARGIN));
  m_runMargin = static_cast<int32_t>(v);
  VX_TRY(get(VX_SLMPARAM_DM_RUN_LOOKAHEAD));
  m_runLook = v & 0xFF;
  VX_TRY(get(VX_SLMPARAM_DM_START_MARGIN));
  m_startMargin = static_cast<int32_t>(v);
  VX_TRY(get(VX_SLMPARAM_DM_REDUCED_MARGIN));
  m_reducedMargin = static_cast<int32_t>(v);
  VX_TRY(get(VX_SLMPARAM_DM_MARGIN_PERCENT));
  m_marginPercent = static_cast<int32_t>(v);
  VX_TRY(get(VX_SLMPARAM_DM_EVEN_STARTS));
  m_evenStarts = v != 0 ? v : m_list->MaxCandidates();
  VX_TRY(get(VX_SLMPARAM_DM_ODD_STARTS));
  m_oddStarts = v != 0 ? v : m_list->MaxCandidates();
  VX_TRY(get(VX_SLMPARAM_DM_PREDECESSORS));
  // The group record's size 13 x P + 11 is a byte: refuse what wraps it.
  if (v < 1 || v > kDmMaxPredecessors)
    return err_GenerateErrorDataF("Parameter 0x%X (predecessors per word start) must lie in 1..%u, not %u",
                                  VX_SLMPARAM_DM_PREDECESSORS, kDmMaxPredecessors, v);
  m_p = v;
  VX_TRY(get(VX_SLMPARAM_DM_WORD_PENALTY));
  m_wordPenalty = static_cast<int32_t>(v);
  VX_TRY(get(VX_SLMPARAM_DM_LM_WEIGHT));
  m_lmWeight = static_cast<int32_t>(v);
  VX_TRY(get(VX_SLMPARAM_DM_CROSS_WORD));
  m_crossWord = v;
  VX_TRY(get(VX_SLMPARAM_DM_OPTIONS));
  m_options = v;
  VX_TRY(get(VX_SLMPARAM_DM_SILENCE_PENALTY));
  m_silencePenalty = static_cast<int32_t>(v);
  VX_TRY(get(VX_SLMPARAM_SENTENCE_START));
  m_sentenceStart = v;
  VX_TRY(get(VX_SLMPARAM_SENTENCE_END));
  m_sentenceEnd = v;
  return kOk;
}

Error DetailedMatch::ChangeBeamW(int32_t beam) {
  if (beam < 0) beam = 0;
  uint32_t n = static_cast<uint32_t>(beam) / 32 + 1;
  if (n > kDmMaxBuckets) n = kDmMaxBuckets;
  // The cap is a 16-bit score: it stays below the inactive mark.
  const uint32_t most = (kDmInactive + 1) / 32 - 1;
  if (n > most) n = most;
  if (n > m_bucketCount) {
    uint32_t* b = nullptr;
    VX_TRY(m_alloc->CallocArray(n, &b));
    m_alloc->Free(m_buckets);
    m_buckets = b;
    m_bucketCount = n;
  }
  m_beamCap = m_beam = static_cast<int16_t>(32 * n - 1);
  return kOk;
}

Error DetailedMatch::InitContext(IContext* context, const DistCalcFunc& dcf) {
  m_context = context;
  IAcMod* acmod = context->BorrowIAcMod();
  if (acmod == nullptr || acmod->BorrowLangInfo() == nullptr) return err_GenerateErrorInternal();
  m_silenceState = vx_GetU16LE(acmod->BorrowLangInfo()->raw + 32);
  m_shift = vx_GetU16LE(acmod->BorrowLangInfo()->raw + 6);
  m_ctx = static_cast<ICtxSlm*>(context->GetDpInterface());
  if (m_ctx == nullptr) return err_GenerateErrorInternal();
  m_transdict = m_ctx->BorrowTransDict();
  m_tree = m_ctx->BorrowLexTree();
  m_dict = m_ctx->BorrowHmmDict();
  m_slm = m_ctx->BorrowSlm();
  m_params = context->BorrowParamDB();
  if (m_transdict == nullptr || m_tree == nullptr || m_dict == nullptr || m_slm == nullptr || m_params == nullptr)
    return err_GenerateErrorInternal();
  VX_TRY(ReadParams());
  const PhoneticTreeInfo* pti = acmod->BorrowPhoneticTreeInfo();
  m_silenceUnit = pti != nullptr ? pti->silenceUnit : 0;
  m_genericUnit = pti != nullptr ? pti->unknownUnit : 0;
  // Words take their first phone's left context when the tree's HMMs are
  // not already context-dependent and the option asks for it.
  const bool left = (m_crossWord & kDmLeftContextSets) != 0 && m_transdict->ContextFlag() == 0 && pti != nullptr;
  FreeUtterance();
  hmmdict::Free(m_own);
  m_own = nullptr;
  if (left) VX_TRY(hmmdict::Create(*m_alloc, acmod, 8, 2000, 500, &m_own));
  m_alloc->Free(m_chains);
  m_chains = nullptr;
  m_chainCount = m_transdict->WordCount();
  VX_TRY(m_alloc->CallocArray(m_chainCount + 1, &m_chains));
  m_dcf = dcf;
  m_costs = SlmStateCosts::From(m_dcf, nullptr);
  return InitNewUtterance();
}

void DetailedMatch::FreeWord(DmWord* w) {
  for (DmLmCache& c : w->lmCache) m_alloc->Free(c.entries);
  TreeBlockGive(m_blocks, *m_alloc, w, BlockWordsOf(w->states, m_p));
}

void DetailedMatch::RemoveWord(DmWord* w) {
  DmWord** link = &m_chains[w->word];
  while (*link != nullptr && *link != w) link = &(*link)->next;
  if (*link == w) *link = w->next;
  FreeWord(w);
}

void DetailedMatch::FreeUtterance() {
  for (uint32_t i = 0; i < m_wordCount; ++i) FreeWord(m_words[i]);
  m_wordCount = 0;
  m_leading = nullptr;
  if (m_chains != nullptr) std::memset(m_chains, 0, sizeof(DmWord*) * (m_chainCount + 1));
  m_exitCount = m_tableCount = 0;
  if (m_bt != nullptr) backtracemanager_Reset(m_bt);
  // Triphones are made anew in every utterance.
  if (m_own != nullptr) m_own->Clear();
}

Error DetailedMatch::InitNewUtterance() {
  FreeUtterance();
  m_frames = 0;
  m_offset = 0;
  m_histogram = false;
  m_beam = m_beamCap;
  m_lmCalls = 0;
  // The first unit: no predecessor, word 0.
  const DmPayload first{0, 0, 0, 0, 0};
  uint32_t id = 0;
  VX_TRY(backtracemanager_AddBacktrace(m_bt, &first, kBtNoPredecessor, &id));
  void* block = nullptr;
  VX_TRY(TreeBlockTake(m_blocks, *m_alloc, BlockWordsOf(0, m_p), &block));
  DmWord* w = static_cast<DmWord*>(block);
  std::memset(w, 0, sizeof *w);
  w->highest = -1;
  w->silence = 0;
  w->silenceBp = id;
  w->silenceStart = 0;
  Error e = AddToWheel(w);
  if (e) {
    FreeWord(w);
    return e;
  }
  m_leading = w;
  return kOk;
}

Error DetailedMatch::AddToWheel(DmWord* w) {
  VX_TRY(Ensure(m_alloc, &m_words, &m_wordCapacity, m_wordCount + 1));
  m_words[m_wordCount++] = w;
  return kOk;
}

// A word's states, from its word-end node up to the root child, in word
// order (the tree's own HMMs).
Error DetailedMatch::MakeWord(uint32_t word, uint32_t pron, uint16_t left, DmWord** out) {
  *out = nullptr;
  if (word >= m_chainCount || pron >= m_transdict->TranscriptionCount(word))
    return err_GenerateErrorData("Start list names an unknown pronunciation");
  const lextreenode* end = m_transdict->Slots(word)[pron];
  uint32_t states = 0;
  uint32_t depth = 0;
  // The first phone's HMM: the tree's, or the triphone after the left unit.
  const lextreenode* firstNode = nullptr;
  const HmmEntry* first = nullptr;
  uint16_t below = kDmTreeLeft;
  for (const lextreenode* n = end; n != nullptr && n != m_tree->Root(); n = n->parent) {
    const HmmEntry* e = m_dict->Entry(static_cast<uint16_t>(n->hmmId & 0x7FFF));
    if (e == nullptr) return err_GenerateErrorData("Buffer corrupted: tree names an unknown HMM");
    if (n->parent == m_tree->Root()) {
      firstNode = n;
      first = e;
      if (left != kDmTreeLeft && e->unit != kHmmDictPlainUnit) {
        const bool single = n == end;
        const Triphone tri{left, e->unit, single ? m_genericUnit : below, static_cast<uint16_t>(single ? 3 : 1)};
        uint16_t id = 0;
        VX_TRY(m_own->InsertTriphone(tri, &id));
        first = m_own->Entry(id);
        if (first == nullptr) return err_GenerateErrorInternal();
      }
      e = first;
    }
    states += e->stateCount;
    below = e->unit;
    ++depth;
  }
  if (states == 0 || states > 255) return err_GenerateErrorLimit("Pronunciation has too many states");
  void* block = nullptr;
  VX_TRY(TreeBlockTake(m_blocks, *m_alloc, BlockWordsOf(states, m_p), &block));
  DmWord* w = static_cast<DmWord*>(block);
  std::memset(w, 0, sizeof *w);
  w->word = static_cast<uint16_t>(word);
  w->pron = static_cast<uint8_t>(pron);
  w->states = static_cast<uint8_t>(states);
  w->highest = -1;
  w->silence = kDmPruned;
  w->lastStart = 0xFFFFFFFFu;
  w->left = left;
  uint16_t* ids = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(block) + WordBytes(states, m_p));
  uint32_t at = states;
  for (const lextreenode* n = end; n != nullptr && n != m_tree->Root(); n = n->parent) {
    const HmmEntry* te = m_dict->Entry(static_cast<uint16_t>(n->hmmId & 0x7FFF));
    const HmmEntry* e = n == firstNode ? first : te;
    at -= e->stateCount;
    for (uint32_t i = 0; i < e->stateCount; ++i) ids[at + i] = e->states[i];
    if (n == end) w->lastUnit = te->unit;
    if (n == firstNode) w->firstUnit = te->unit;
  }
  w->ids = ids;
  for (uint32_t i = 0; i < states; ++i) {
    w->Scores()[i] = kDmPruned;
    w->Bps()[i] = 0;
  }
  *out = w;
  return kOk;
}

int32_t DetailedMatch::GetAccumulatedBestScore(int32_t t) const {
  if (t < 0) t = m_list->FirstFrame();
  if (m_accum == nullptr || static_cast<uint32_t>(t) >= m_accumCapacity) return 0;
  return m_accum[t];
}

Error DetailedMatch::Viterbi(DmWord* w, int32_t beam, int32_t* exitScore, uint32_t* exitBp) {
  *exitScore = kDmNone;
  if (w->states == 0 || w->highest < 0) return kOk;
  int16_t* sc = w->Scores();
  uint32_t* bp = w->Bps();
  const uint32_t last = w->states - 1u;
  const int16_t oldLast = sc[last];
  const uint32_t oldLastBp = bp[last];
  const int32_t oldHighest = w->highest;
  int32_t highest = -1;
  // Descending, so every state reads its predecessor's old score.
  const int32_t top = oldHighest < static_cast<int32_t>(last) ? oldHighest + 1 : oldHighest;
  for (int32_t x = top; x >= 0; --x) {
    int32_t pred = x <= oldHighest ? sc[x] : kDmPruned;
    uint32_t pb = bp[x];
    if (x > 0 && sc[x - 1] < pred) {
      pred = sc[x - 1];
      pb = bp[x - 1];
    }
    if (pred >= kDmInactive) {
      sc[x] = kDmPruned;
      continue;
    }
    const int32_t s = pred + m_costs.Get(w->ids[x]);
    if (s >= beam) {
      sc[x] = kDmPruned;
      continue;
    }
    sc[x] = static_cast<int16_t>(s);
    bp[x] = pb;
    if (x > highest) highest = x;
  }
  w->highest = static_cast<int16_t>(highest);
  if (oldLast < kDmInactive && highest == static_cast<int32_t>(last) && sc[last] < kDmInactive) {
    *exitScore = oldLast;
    *exitBp = oldLastBp;
  }
  return kOk;
}

int32_t DetailedMatch::CalcWordEndPruningThreshold(uint32_t t) const {
  int32_t sub = m_wordPenalty + m_margin + ((t & 1) == 0 ? m_evenMargin : 0);
  const StartListFrame* ahead = m_list->GetFrame(static_cast<int32_t>(t + m_runLook));
  if (ahead != nullptr && ahead->clearRun >= 2 * m_runLook + 1) sub += m_runMargin;
  const int32_t offset = m_dcf.GetDistanceOffset != nullptr ? m_dcf.GetDistanceOffset(m_dcf.distObject) : 0;
  const int32_t w = offset + m_beam - sub;
  return w < 0 ? 0 : w;
}

void DetailedMatch::CandidateCount(uint32_t t, StartListFrame* r, uint32_t* n, int32_t* m) {
  const StartListFrame* next = m_list->GetFrame(static_cast<int32_t>(t + 1));
  const StartListFrame* next2 = m_list->GetFrame(static_cast<int32_t>(t + 2));
  const int32_t best = r->count != 0 ? r->scores[0] : kDmNone;
  const int32_t bestNext = next != nullptr && next->count != 0 ? next->scores[0] : kDmNone;
  const bool local = (m_options & 1) != 0 && r->count != 0 && best < kDmNone && best <= bestNext;
  const bool onset = (m_options & 2) != 0 && next2 != nullptr &&
                     ((next2->setRun >= 1 && next2->setRun <= 4) || (next2->wordBest >= 1 && next2->wordBest <= 4));
  uint32_t count = r->count;
  int32_t margin = m_startMargin;
  if ((m_options & 8) != 0 && r->silenceBest != 0 && r->clearRun != 0) {
    if (count > m_oddStarts) count = m_oddStarts;
    if (margin > m_reducedMargin) margin = m_reducedMargin;
  }
  if (!local && !onset) {
    const uint32_t cut = (t & 1) == 0 ? m_evenStarts : m_oddStarts;
    if (count > cut) count = cut;
    const int32_t p = m_marginPercent * m_beam / 100;
    if ((m_options & 4) == 0) {
      if (margin > p) margin = p;
      if ((t & 1) != 0 && margin > m_reducedMargin) margin = m_reducedMargin;
    } else {
      if (margin > p) margin = p;
      if (margin > m_reducedMargin) margin = m_reducedMargin;
    }
  }
  *n = count;
  *m = margin;
}

Error DetailedMatch::WeightedLm(uint32_t older, uint32_t newer, uint32_t word, int32_t* out) {
  const uint32_t h[2] = {older, newer};
  return WeightedLm(h, 2, word, out);
}

Error DetailedMatch::WeightedLm(const uint32_t* history, int32_t n, uint32_t word, int32_t* out) {
  uint32_t h[2] = {0, 0};
  if (n < 1 || n > 2) return err_GenerateErrorInternal();
  for (int32_t i = 0; i < n; ++i) h[i] = LmWord(history[i]);
  VX_TRY(m_slm->SetHistory(h, n, nullptr));
  LmScore s = 0;
  VX_TRY(m_slm->GetProb(word, &s));
  ++m_lmCalls;
  *out = (m_lmWeight * s) / 100 + m_wordPenalty;
  return kOk;
}

namespace {

Error WordOfUnit(backtracemanager* bt, uint32_t id, uint32_t* word) {
  *word = 0;
  if (id == kBtNoPredecessor) return kOk;
  void* unit = nullptr;
  VX_TRY(backtracemanager_GetBacktraceUnit(bt, id, &unit));
  if (unit != nullptr) {
    DmPayload pl;
    std::memcpy(&pl, unit, sizeof pl);
    *word = pl.word;
  }
  return kOk;
}

}  // namespace

Error DmRescoringHistory(backtracemanager* bt, const uint32_t* units, const uint16_t* words, uint32_t k,
                         uint32_t history[2], int32_t* count) {
  if (k == 0) return err_GenerateErrorInternal();
  uint32_t first = 0, last = 0;
  backtracemanager_GetGroup(bt, units[k], &first, &last);
  if (first == units[k]) {
    uint32_t g = 0, gl = 0, pred = kBtNoPredecessor;
    backtracemanager_GetGroup(bt, units[k - 1], &g, &gl);
    void* unit = nullptr;
    VX_TRY(backtracemanager_GetBacktraceUnit(bt, g, &unit));
    // The leading unit links to no predecessor.
    if (unit != nullptr) VX_TRY(backtracemanager_GetPreviousBacktrace(bt, g, &pred));
    VX_TRY(WordOfUnit(bt, pred, &history[0]));
    VX_TRY(WordOfUnit(bt, g, &history[1]));
    *count = 2;
    return kOk;
  }
  if (k == 1) {
    history[0] = words[0];
    *count = 1;
    return kOk;
  }
  history[0] = words[k - 2];
  history[1] = words[k - 1];
  *count = 2;
  return kOk;
}

uint32_t DmInsertPredecessor(DmPredecessor* list, uint32_t count, uint32_t keep, const DmPredecessor& p) {
  // Sorted by score; an entry equal to the new one's score goes behind it,
  // so a full list drops the worst even when it ties.
  uint32_t at = 0;
  while (at < count && list[at].score < p.score) ++at;
  if (at >= keep) return count;
  if (count == keep) --count;
  for (uint32_t i = count; i > at; --i) list[i] = list[i - 1];
  list[at] = p;
  return count + 1;
}

void DetailedMatch::AddPredecessor(DmWord* w, const DmPredecessor& p) {
  w->predCount = static_cast<uint8_t>(DmInsertPredecessor(w->Preds(), w->predCount, m_p, p));
}

uint16_t DetailedMatch::LeftOf(const DmExit& ex) const {
  if (m_own == nullptr) return kDmTreeLeft;
  return ex.viaSilence != 0 || ex.word->states == 0 ? m_silenceUnit : ex.word->lastUnit;
}

Error DetailedMatch::FindOrMake(uint32_t word, uint32_t pron, uint16_t left, DmWord** out) {
  *out = nullptr;
  if (word >= m_chainCount) return err_GenerateErrorData("Start list names an unknown word");
  // Chains run by pronunciation, then by left unit.
  DmWord** link = &m_chains[word];
  while (*link != nullptr && ((*link)->pron < pron || ((*link)->pron == pron && (*link)->left < left)))
    link = &(*link)->next;
  DmWord* w = *link;
  if (w == nullptr || w->pron != pron || w->left != left) {
    VX_TRY(MakeWord(word, pron, left, &w));
    Error e = AddToWheel(w);
    if (e) {
      FreeWord(w);
      return e;
    }
    w->next = *link;
    *link = w;
  }
  *out = w;
  return kOk;
}

Error DetailedMatch::StartWords(uint32_t t, StartListFrame* r, uint32_t n, int32_t m) {
  m_tableCount = m_touchedCount = 0;
  const uint16_t firstLeft = m_own != nullptr ? m_silenceUnit : kDmTreeLeft;
  uint32_t taken = 0;
  for (uint32_t i = 0; i < r->count && taken < n; ++i) {
    if (r->scores[i] >= m) break;
    if ((m_options & 16) != 0 && (r->scores[i] & 3) == 3) continue;
    ++taken;
    const uint32_t word = r->keys[i] >> 16, pron = r->keys[i] & 0xFFFF;
    DmWord* w = nullptr;
    VX_TRY(FindOrMake(word, pron, firstLeft, &w));
    if (w->inTable) continue;
    if (m_tableCount == m_tableCapacity) {
      const uint32_t c = vx_GrowCapacity(m_tableCapacity, m_tableCount + 1);
      VX_TRY(m_alloc->ReallocArray(&m_lmScores, c));
      VX_TRY(m_alloc->ReallocArray(&m_lmBps, c));
      VX_TRY(m_alloc->ReallocArray(&m_table, c));
      m_tableCapacity = c;
    }
    w->inTable = 1;
    m_table[m_tableCount++] = w;
  }
  if (m_tableCount == 0) return kOk;
  for (uint32_t x = 0; x < m_exitCount; ++x) {
    const DmExit& ex = m_exits[x];
    const uint32_t v = ex.word->word;
    // Scores this exit's backpointer already had; the cache starts anew
    // when the backpointer changes.
    DmLmCache& cache = ex.word->lmCache[ex.viaSilence];
    if (cache.backpointer != ex.backpointer) {
      cache.backpointer = ex.backpointer;
      cache.count = 0;
    }
    uint32_t missing = 0;
    for (uint32_t k = 0; k < m_tableCount; ++k) {
      m_lmScores[k] = 0x7FFFFFFF;
      for (uint32_t c = 0; c < cache.count; ++c)
        if (cache.entries[c].word == m_table[k]->word) {
          m_lmScores[k] = cache.entries[c].score;
          m_lmBps[k] = cache.entries[c].backpointer;
          m_table[k]->inTable = 2;  // cached for this exit
          ++m_lmHits;
          break;
        }
      if (m_lmScores[k] == 0x7FFFFFFF) ++missing;
    }
    // The histories: the units of the group the exit's backpointer is in.
    uint32_t first = 0, last = 0;
    backtracemanager_GetGroup(m_bt, ex.backpointer, &first, &last);
    int32_t firstScore = 0;
    for (uint32_t u = first; missing != 0 && u <= last; ++u) {
      void* unit = nullptr;
      VX_TRY(backtracemanager_GetBacktraceUnit(m_bt, u, &unit));
      if (unit == nullptr) continue;
      DmPayload pl;
      std::memcpy(&pl, unit, sizeof pl);
      if (u == first) firstScore = pl.score;
      const int32_t diff = pl.score - firstScore;
      const uint32_t h[2] = {LmWord(pl.word), LmWord(v)};
      uint32_t changed = 1;
      VX_TRY(m_slm->SetHistory(h, 2, &changed));
      if (u != first && changed == 0) continue;
      for (uint32_t k = 0; k < m_tableCount; ++k) {
        if (m_table[k]->inTable != 1) continue;  // cached
        LmScore s = 0;
        VX_TRY(m_slm->GetProb(m_table[k]->word, &s));
        ++m_lmCalls;
        const int32_t c = (m_lmWeight * s) / 100 + m_wordPenalty + diff;
        if (c < m_lmScores[k]) {
          m_lmScores[k] = c;
          m_lmBps[k] = u;
        }
      }
    }
    // What was scored goes into the cache.
    for (uint32_t k = 0; k < m_tableCount; ++k) {
      const bool cached = m_table[k]->inTable == 2;
      m_table[k]->inTable = 1;
      if (cached || m_lmScores[k] == 0x7FFFFFFF) continue;
      VX_TRY(Ensure(m_alloc, &cache.entries, &cache.capacity, cache.count + 1));
      cache.entries[cache.count++] = DmLmEntry{m_table[k]->word, m_lmScores[k], m_lmBps[k]};
    }
    const uint16_t left = LeftOf(ex);
    for (uint32_t k = 0; k < m_tableCount; ++k) {
      DmWord* nw = m_table[k];
      if (m_lmScores[k] == 0x7FFFFFFF || ex.score + m_lmScores[k] > m_beam) continue;
      // The variant of the word whose first phone follows this exit.
      if (nw->left != left) VX_TRY(FindOrMake(nw->word, nw->pron, left, &nw));
      const int32_t s = ex.score + m_lmScores[k] + m_costs.Get(nw->ids[0]);
      const int32_t threshold = nw->predCount == 0 ? (nw->Scores()[0] < kDmInactive ? nw->Scores()[0] + 1 : 28667)
                                                   : 0x7FFFFFFF;
      if (s >= threshold) continue;
      if (!nw->touched) {
        VX_TRY(Ensure(m_alloc, &m_touched, &m_touchedCapacity, m_touchedCount + 1));
        nw->touched = 1;
        nw->lastStart = t;
        m_touched[m_touchedCount++] = nw;
      }
      AddPredecessor(nw, DmPredecessor{m_lmBps[k], static_cast<uint16_t>(v), Clamp(s), ex.silence, ex.word->pron});
    }
  }
  for (uint32_t k = 0; k < m_tableCount; ++k) m_table[k]->inTable = 0;
  m_tableCount = 0;
  for (uint32_t k = 0; k < m_touchedCount; ++k) {
    DmWord* nw = m_touched[k];
    nw->touched = 0;
    if (nw->predCount == 0) continue;
    const DmPredecessor* p = nw->Preds();
    if (p[0].score < m_beam && p[0].score < nw->Scores()[0]) {
      backtracemanager_StartGroup(m_bt);
      uint32_t firstId = 0;
      for (uint32_t i = 0; i < nw->predCount; ++i) {
        const DmPayload pl{p[i].word, p[i].score, p[i].pron, 0, p[i].silence};
        uint32_t id = 0;
        VX_TRY(backtracemanager_AddBacktrace(m_bt, &pl, p[i].backpointer, &id));
        if (i == 0) firstId = id;
      }
      nw->Scores()[0] = p[0].score;
      nw->Bps()[0] = firstId;
      if (nw->highest < 0) nw->highest = 0;
    }
    nw->predCount = 0;
  }
  m_touchedCount = 0;
  // New words that could not start leave the wheel.
  uint32_t keep = 0;
  for (uint32_t i = 0; i < m_wordCount; ++i) {
    DmWord* w = m_words[i];
    if (w != m_leading && w->highest < 0 && w->silence >= kDmInactive) {
      RemoveWord(w);
      continue;
    }
    m_words[keep++] = w;
  }
  m_wordCount = keep;
  return kOk;
}

void DetailedMatch::Adapt() {
  const int32_t a = static_cast<int32_t>(m_active);
  const int32_t l = m_limit;
  if (!m_histogram) {
    int32_t inc = 0;
    if (100 * int64_t{a} < 70 * int64_t{l})
      inc = 200;
    else if (100 * int64_t{a} < 90 * int64_t{l})
      inc = 100;
    else if (100 * int64_t{a} < 95 * int64_t{l})
      inc = 50;
    int32_t b = m_beam + (inc >> m_shift);
    if (b > m_beamCap) b = m_beamCap;
    m_beam = static_cast<int16_t>(b);
  } else {
    uint64_t running = 0;
    for (uint32_t k = 0; k < m_bucketCount; ++k) {
      const uint64_t before = running;
      running += m_buckets[k];
      if (running > static_cast<uint64_t>(l)) {
        int32_t b = static_cast<int32_t>(32 * (k + 1) - 32 * (running - static_cast<uint64_t>(l)) / m_buckets[k]);
        (void)before;
        if (b > m_beamCap) b = m_beamCap;
        if (b < 0) b = 0;
        m_beam = static_cast<int16_t>(b);
        break;
      }
    }
  }
  m_histogram = 100 * int64_t{a} >= 95 * int64_t{l};
}

Error DetailedMatch::FrameDP(StartListFrame* r) {
  const uint32_t t = static_cast<uint32_t>(m_list->FirstFrame());
  VX_TRY(backtracemanager_IncrementFrame(m_bt));
  if (t >= m_accumCapacity) {
    const uint32_t c = m_accumCapacity == 0 ? kDmOffsetsStart : t + kDmOffsetsGrowth;
    VX_TRY(m_alloc->ReallocArray(&m_accum, c));
    m_accumCapacity = c;
  }
  m_accum[t] = (t == 0 ? 0 : m_accum[t - 1]) + m_offset;
  if (m_histogram) std::memset(m_buckets, 0, sizeof(uint32_t) * m_bucketCount);
  m_frameBest = kDmNone;
  m_costs.cache = m_dcf.GetpCachedDistances != nullptr ? m_dcf.GetpCachedDistances(m_dcf.distObject) : nullptr;
  if (m_costs.cache == nullptr) return err_GenerateErrorInternal();
  const int32_t W = CalcWordEndPruningThreshold(t);
  uint32_t n = 0;
  int32_t m = 0;
  CandidateCount(t, r, &n, &m);
  const bool noStart = r->count == 0 || r->scores[0] >= m;
  m_exitCount = 0;
  m_active = 0;
  auto count = [&](int32_t s) {
    if (!m_histogram || s >= kDmInactive) return;
    uint32_t b = static_cast<uint32_t>(s < 0 ? 0 : s) >> 5;
    if (b >= m_bucketCount) b = m_bucketCount - 1;
    ++m_buckets[b];
  };
  uint32_t keep = 0;
  for (uint32_t i = 0; i < m_wordCount; ++i) {
    DmWord* w = m_words[i];
    int32_t exitScore = kDmNone;
    uint32_t exitBp = 0;
    VX_TRY(Viterbi(w, m_beam, &exitScore, &exitBp));
    bool exited = false;
    // The word's silence: its entry from the word end, and its own exit.
    int32_t entry = kDmNone;
    if (exitScore < kDmNone) {
      entry = exitScore + m_silencePenalty;
      if (!noStart && exitScore < W) {
        VX_TRY(Ensure(m_alloc, &m_exits, &m_exitCapacity, m_exitCount + 1));
        m_exits[m_exitCount++] = DmExit{w, exitBp, static_cast<int16_t>(exitScore), 0, 0};
        exited = true;
      }
    }
    if (w->silence < kDmInactive || entry < kDmInactive) {
      if (w->silence < kDmInactive && w->silence < W && !noStart) {
        VX_TRY(Ensure(m_alloc, &m_exits, &m_exitCapacity, m_exitCount + 1));
        m_exits[m_exitCount++] =
            DmExit{w, w->silenceBp, w->silence, static_cast<uint16_t>(t - w->silenceStart), 1};
        exited = true;
      }
      int32_t s = w->silence;
      if (entry < s) {
        s = entry;
        w->silenceBp = exitBp;
        w->silenceStart = t;
      }
      s += m_costs.Get(m_silenceState);
      w->silence = s < m_beam ? static_cast<int16_t>(s) : kDmPruned;
    }
    int32_t best = w->silence;
    for (int32_t x = 0; x <= w->highest; ++x) {
      const int16_t v = w->Scores()[x];
      if (v >= kDmInactive) continue;
      if (v < best) best = v;
      ++m_active;
      count(v);
    }
    if (w->silence < kDmInactive) {
      ++m_active;
      count(w->silence);
    }
    if (best < m_frameBest) m_frameBest = static_cast<int16_t>(best);
    if (w != m_leading && w->highest < 0 && w->silence >= kDmInactive && !exited) {
      RemoveWord(w);
      continue;
    }
    m_words[keep++] = w;
  }
  m_wordCount = keep;
  if (!noStart) {
    const Error e = StartWords(t, r, n, m);
    if (e) {
      // The marks of a failed frame go, before words leave the wheel.
      for (uint32_t k = 0; k < m_tableCount; ++k) m_table[k]->inTable = 0;
      for (uint32_t k = 0; k < m_touchedCount; ++k) {
        m_touched[k]->touched = 0;
        m_touched[k]->predCount = 0;
      }
      m_tableCount = m_touchedCount = 0;
      return e;
    }
  }
  Adapt();
  m_offset = m_frameBest >= kDmInactive ? 0 : m_frameBest;
  ++m_frames;
  return kOk;
}

void DetailedMatch::Free() {
  if (m_alloc == nullptr) return;
  FreeUtterance();
  if (m_bt != nullptr) backtracemanager_Free(m_bt);
  m_bt = nullptr;
  hmmdict::Free(m_own);
  m_own = nullptr;
  m_alloc->Free(m_touched);
  m_touched = nullptr;
  m_touchedCount = m_touchedCapacity = 0;
  m_alloc->Free(m_words);
  m_alloc->Free(m_chains);
  m_alloc->Free(m_exits);
  m_alloc->Free(m_table);
  m_alloc->Free(m_lmScores);
  m_alloc->Free(m_lmBps);
  m_alloc->Free(m_accum);
  m_alloc->Free(m_buckets);
  m_words = m_chains = m_table = nullptr;
  m_exits = nullptr;
  m_lmScores = m_accum = nullptr;
  m_lmBps = m_buckets = nullptr;
  m_wordCount = m_wordCapacity = m_chainCount = m_exitCapacity = m_tableCapacity = m_accumCapacity = m_bucketCount = 0;
  if (m_blocksReady) fastallo_Terminate(&m_blocks);
  m_blocksReady = false;
  m_alloc = nullptr;
}

}  // namespace orvex
