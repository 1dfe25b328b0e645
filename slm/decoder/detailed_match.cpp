/*
 * Runs a frame-by-frame Viterbi search over copies of whole words, where lower scores are better.
 * ConstructInit and InitContext prepare it, InitNewUtterance clears it between utterances, and
 * FrameDP advances it by one frame. FrameDP moves every word in m_words on, collects word ends in
 * m_exits, lets StartWords join these with the start list's candidates and the language model, and
 * has Adapt set the next beam. A started word gets a backtrace group whose first id travels with
 * its state scores. Copies of a word are also chained by word id in m_chains, so a word that is
 * removed has to leave both lists.
 */
#include "slm/decoder/detailed_match.h"

#include <cstring>

#include "decoder/tree/tree_blocks.h"
#include "platform/param/param_db.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

constexpr uint16_t kDmChunkBytes = 4096;

// The 16-bit scores are rounded up to an even number, which keeps the size a multiple of 4 for the
// 32-bit backpointers: 3 states take 8 bytes of scores and 12 of backpointers. FreeWord works the
// size out again, so states and p must be the same as at allocation.
size_t WordBytes(uint32_t states, uint32_t p) {
  return sizeof(DmWord) + 2 * ((states + 1u) & ~1u) + 4 * size_t{states} + sizeof(DmPredecessor) * p;
}
// The record with its state ids and their phone indexes behind it.
uint32_t BlockWordsOf(uint32_t states, uint32_t p) { return TreeBlockWords(WordBytes(states, p) + 3 * size_t{states}); }

// Sums of scores can leave the 16-bit range. Cutting them off keeps a very bad score from wrapping
// into a good one; -40000 becomes -32768.
int16_t Clamp(int32_t v) { return static_cast<int16_t>(v > kDmNone ? kDmNone : (v < -32768 ? -32768 : v)); }

template <typename T>
Error Ensure(OOCAllocator* a, T** array, uint32_t* capacity, uint32_t needed) {
  if (needed <= *capacity) return kOk;
  const uint32_t c = vx_GrowCapacity(*capacity, needed);
  // The capacity is updated only after the reallocation worked, so on failure it still describes
  // the array.
  VX_TRY(a->ReallocArray(array, c));
  *capacity = c;
  return kOk;
}

}  // namespace

Error DetailedMatch::ConstructInit(OOCAllocator* alloc, StartList* list) {
  // This makes a repeated call possible: Free ends at once while there is no allocator and
  // otherwise releases the earlier set-up through the old one.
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
  // The beam is not simply stored, because it also decides how many histogram buckets are needed.
  VX_TRY(ChangeBeamW(static_cast<int32_t>(v)));
  VX_TRY(get(VX_SLMPARAM_DM_WORD_END_MARGIN));
  m_margin = static_cast<int32_t>(v);
  VX_TRY(get(VX_SLMPARAM_DM_EVEN_MARGIN));
  m_evenMargin = static_cast<int32_t>(v);
  VX_TRY(get(VX_SLMPARAM_DM_RUN_MARGIN));
  m_runMargin = static_cast<int32_t>(v);
  VX_TRY(get(VX_SLMPARAM_DM_RUN_LOOKAHEAD));
  // Only the low 8 bits count: 0x105 gives a lookahead of 5.
  m_runLook = v & 0xFF;
  VX_TRY(get(VX_SLMPARAM_DM_START_MARGIN));
  m_startMargin = static_cast<int32_t>(v);
  VX_TRY(get(VX_SLMPARAM_DM_REDUCED_MARGIN));
  m_reducedMargin = static_cast<int32_t>(v);
  VX_TRY(get(VX_SLMPARAM_DM_MARGIN_PERCENT));
  m_marginPercent = static_cast<int32_t>(v);
  VX_TRY(get(VX_SLMPARAM_DM_EVEN_STARTS));
  // Zero means no cut of its own, so the start list's own maximum is taken. The odd frames follow
  // the same rule.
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
  // The beam is rounded up to whole buckets of 32. If neither limit applies, 1000 gives 32 buckets
  // and a cap of 1023; a negative beam counts as 0 and gives 31.
  uint32_t n = static_cast<uint32_t>(beam) / 32 + 1;
  if (n > kDmMaxBuckets) n = kDmMaxBuckets;
  // The cap is a 16-bit score: it stays below the inactive mark.
  const uint32_t most = (kDmInactive + 1) / 32 - 1;
  if (n > most) n = most;
  // The bucket array only grows. The new one is allocated before the old is freed, so a failure
  // leaves the old array and its count in place.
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
  m_cdUnits = pti != nullptr ? pti->unitCount : 0;
  // Words take cross-word triphones at both ends; their inner phones keep
  // the tree's HMMs when those are context-dependent already.
  m_treeInner = m_transdict->ContextFlag() != 0;
  // The old words go while m_chains and m_chainCount still belong together, since FreeUtterance
  // clears m_chainCount + 1 entries. The new count is set only after the old array is gone.
  FreeUtterance();
  hmmdict::Free(m_own);
  m_own = nullptr;
  // Without phonetic tree information m_own stays null. MakeWord then marks words as plain and
  // they run on the tree's own HMMs.
  if (pti != nullptr) VX_TRY(hmmdict::Create(*m_alloc, acmod, 8, 2000, 500, &m_own));
  m_alloc->Free(m_chains);
  m_chains = nullptr;
  m_chainCount = m_transdict->WordCount();
  VX_TRY(m_alloc->CallocArray(m_chainCount + 1, &m_chains));
  m_dcf = dcf;
  m_costs = SlmStateCosts::From(m_dcf, nullptr);
  return InitNewUtterance();
}

void DetailedMatch::FreeWord(DmWord* w) {
  // The caches are separate allocations whose pointers lie inside the variants' block, so they
  // must go before that block is given back.
  for (uint32_t v = 0; v < w->tailCount; ++v) m_alloc->Free(w->tails[v].lmCache.entries);
  m_alloc->Free(w->silenceCache.entries);
  if (w->tails != nullptr) TreeBlockGive(m_blocks, *m_alloc, w->tails, w->tailWords);
  TreeBlockGive(m_blocks, *m_alloc, w, BlockWordsOf(w->states, m_p));
}

void DetailedMatch::RemoveWord(DmWord* w) {
  // The leading silence is on no chain; for it the walk finds nothing and the word is merely
  // freed. m_words is not touched here, so callers must drop the entry themselves, as both frame
  // loops do by compacting the list.
  DmWord** link = &m_chains[w->word];
  while (*link != nullptr && *link != w) link = &(*link)->next;
  if (*link == w) *link = w->next;
  FreeWord(w);
}

void DetailedMatch::FreeUtterance() {
  for (uint32_t i = 0; i < m_wordCount; ++i) FreeWord(m_words[i]);
  m_wordCount = 0;
  m_leading = nullptr;
  // Chained words need no second free: FindOrMake puts a word on m_words before it links it, so
  // the loop above has reached them.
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
  if (m_own != nullptr && (m_crossWord & kDmRightContextSets) != 0) {
    // The right units of the last-phone sets: the units that start words,
    // and silence.
    const uint16_t* starts = m_transdict->StartUnits();
    const uint32_t n = m_transdict->StartUnitCount();
    // One slot more than there are start units, for silence if it is not among them. m_candidates
    // grows along because MakeTails copies the whole right-unit list into it.
    if (n + 1 > m_rightCapacity) {
      const uint32_t c = vx_GrowCapacity(m_rightCapacity, n + 1);
      VX_TRY(m_alloc->ReallocArray(&m_rightUnits, c));
      VX_TRY(m_alloc->ReallocArray(&m_candidates, c));
      m_rightCapacity = c;
    }
    m_rightCount = 0;
    bool silence = false;
    for (uint32_t i = 0; i < n; ++i) {
      m_rightUnits[m_rightCount++] = starts[i];
      silence = silence || starts[i] == m_silenceUnit;
    }
    if (!silence) m_rightUnits[m_rightCount++] = m_silenceUnit;
    VX_TRY(m_own->InitMultiStateTrans(m_rightCount));
  }
  // The first unit: no predecessor, word 0.
  const DmPayload first{0, 0, 0, 0, 0};
  uint32_t id = 0;
  VX_TRY(backtracemanager_AddBacktrace(m_bt, &first, kBtNoPredecessor, &id));
  void* block = nullptr;
  // The leading silence is a word with no phones and no states whose silence score starts at 0.
  // Viterbi skips it, FrameDP runs only its silence, and exits from it give silence as the left
  // unit. It enters m_words but no chain, so StartWords cannot pick it as a candidate.
  VX_TRY(TreeBlockTake(m_blocks, *m_alloc, BlockWordsOf(0, m_p), &block));
  DmWord* w = static_cast<DmWord*>(block);
  std::memset(w, 0, sizeof *w);
  w->highest = -1;
  w->silence = 0;
  w->silenceBp = id;
  w->silenceStart = 0;
  // Until the word is in m_words nobody else would free it, so a failure has to do that here.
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

Error DetailedMatch::KeyOf(const DmWord& like, uint16_t left, uint32_t* key) {
  *key = kDmTreeLeft;
  // The key decides which left units share a copy of a word. Plain words use one key for every
  // left unit. One-phone words take 0x10000 plus the unit, so unit 5 gives 0x10005, above any
  // 16-bit triphone id. Other words use the id of their first triphone, so left units that lead to
  // the same triphone share one copy.
  if (m_own == nullptr || like.plain) return kOk;
  if (like.phones == 1) {
    *key = 0x10000u + left;
    return kOk;
  }
  uint16_t id = 0;
  VX_TRY(m_own->InsertTriphone(Triphone{left, like.firstUnit, like.secondUnit, 1}, &id));
  *key = id;
  return kOk;
}

// A word's states before its last phone, from the word-end node up to the
// root child, in word order; the first phone takes the triphone after the
// left unit, every other phone its neighbours in the word (or the tree's
// own HMMs when they are already context-dependent).
Error DetailedMatch::MakeWord(uint32_t word, uint32_t pron, uint16_t left, DmWord** out) {
  *out = nullptr;
  if (word >= m_chainCount || pron >= m_transdict->TranscriptionCount(word))
    return err_GenerateErrorData("Start list names an unknown pronunciation");
  const lextreenode* end = m_transdict->Slots(word)[pron];
  // The pronunciation's phones, the word end first.
  constexpr uint32_t kMaxPhones = 255;
  const HmmEntry* tree[kMaxPhones];
  uint32_t phones = 0;
  bool plain = m_own == nullptr;
  // Walking parent links gives the phones back to front, hence the reversed index in unitOf. A
  // single phone without a unit makes the whole word plain, because triphones need the unit of
  // every neighbour.
  for (const lextreenode* n = end; n != nullptr && n != m_tree->Root(); n = n->parent) {
    if (phones == kMaxPhones) return err_GenerateErrorLimit("Pronunciation has too many states");
    const HmmEntry* e = TreeHmmEntry(*m_dict, static_cast<uint16_t>(n->hmmId & 0x7FFF));
    if (e == nullptr) return err_GenerateErrorData("Buffer corrupted: tree names an unknown HMM");
    if (e->unit == kHmmDictPlainUnit) plain = true;
    tree[phones++] = e;
  }
  if (phones == 0) return err_GenerateErrorLimit("Pronunciation has too many states");
  // Phone i of the word is tree[phones - 1 - i].
  auto unitOf = [&](uint32_t i) { return tree[phones - 1 - i]->unit; };
  const HmmEntry* hmm[kMaxPhones];
  uint32_t states = 0;
  // The last phone is left out, since it depends on the word that follows and is made by
  // MakeTails. For phones a b c, a is looked up between the left unit and b, b between a and c
  // unless the tree's HMM serves, and c is not handled here.
  for (uint32_t i = 0; i + 1 < phones; ++i) {
    const HmmEntry* e = tree[phones - 1 - i];
    if (!plain && (i == 0 || !m_treeInner)) {
      const Triphone tri = i == 0 ? Triphone{left, unitOf(0), unitOf(1), 1}
                                  : Triphone{unitOf(i - 1), unitOf(i), unitOf(i + 1), 0};
      uint16_t id = 0;
      VX_TRY(m_own->InsertTriphone(tri, &id));
      e = m_own->Entry(id);
      if (e == nullptr) return err_GenerateErrorInternal();
    }
    hmm[i] = e;
    states += e->stateCount;
  }
  // The state count is kept in one byte. A word of several phones also needs at least one inner
  // state, because states == 0 is how the other methods recognise a word that is entered at its
  // variants.
  if (states > 255 || (phones > 1 && states == 0)) return err_GenerateErrorLimit("Pronunciation has too many states");
  void* block = nullptr;
  VX_TRY(TreeBlockTake(m_blocks, *m_alloc, BlockWordsOf(states, m_p), &block));
  DmWord* w = static_cast<DmWord*>(block);
  std::memset(w, 0, sizeof *w);
  w->word = static_cast<uint16_t>(word);
  w->pron = static_cast<uint8_t>(pron);
  w->states = static_cast<uint8_t>(states);
  w->phones = static_cast<uint8_t>(phones);
  w->highest = -1;
  w->silence = kDmPruned;
  w->lastStart = 0xFFFFFFFFu;
  w->left = plain ? kDmTreeLeft : left;
  w->plain = plain ? 1 : 0;
  // These units are kept so that KeyOf and MakeTails can build triphones later without walking the
  // tree again. In a one-phone word the left unit stands in as the previous unit.
  w->firstUnit = unitOf(0);
  w->secondUnit = phones > 1 ? unitOf(1) : m_genericUnit;
  w->lastUnit = unitOf(phones - 1);
  w->prevUnit = phones > 1 ? unitOf(phones - 2) : left;
  w->lastHmm = static_cast<uint16_t>(end->hmmId & 0x7FFF);
  // The ids and then the phone indexes follow the record in the same block, so both go back with
  // it and need no free of their own.
  uint16_t* ids = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(block) + WordBytes(states, m_p));
  uint8_t* phoneOf = reinterpret_cast<uint8_t*>(ids + states);
  uint32_t at = 0;
  for (uint32_t i = 0; i + 1 < phones; ++i)
    for (uint32_t k = 0; k < hmm[i]->stateCount; ++k, ++at) {
      ids[at] = hmm[i]->states[k];
      phoneOf[at] = static_cast<uint8_t>(i);
    }
  w->ids = ids;
  w->phoneOf = phoneOf;
  for (uint32_t i = 0; i < states; ++i) {
    w->Scores()[i] = kDmPruned;
    w->Bps()[i] = 0;
  }
  Error e = KeyOf(*w, left, &w->key);
  // A one-phone word is entered at its variants: they are made at once.
  if (!e && phones == 1) e = MakeTails(w);
  // FreeWord can be used on the half-made word because MakeTails sets the variant fields only
  // after its last step that can fail.
  if (e) {
    FreeWord(w);
    return e;
  }
  *out = w;
  return kOk;
}

Error DetailedMatch::MakeTails(DmWord* w) {
  // The variants: HMM entries and the right units each serves.
  constexpr uint32_t kPair = 2;
  const HmmEntry* hmm[kPair] = {nullptr, nullptr};
  const MultiContextSequence* seqs = nullptr;
  const hmmdict::MultiTriphoneResult* res = nullptr;
  uint32_t count = 0;
  // The first phone of a word is looked up with 1 and the last with 2; an only phone is both and
  // takes 3.
  const uint16_t flags = w->phones == 1 ? 3 : 2;
  const bool sets = !w->plain && (m_crossWord & kDmRightContextSets) != 0 && w->lastUnit < m_cdUnits &&
                    m_rightCount != 0;
  if (w->plain) {
    hmm[0] = TreeHmmEntry(*m_dict, w->lastHmm);
    if (hmm[0] == nullptr) return err_GenerateErrorData("Buffer corrupted: tree names an unknown HMM");
    count = 1;
  } else if (!sets) {
    // Before silence and before any other unit.
    uint16_t id[kPair] = {0, 0};
    VX_TRY(m_own->InsertTriphone(Triphone{w->prevUnit, w->lastUnit, m_silenceUnit, flags}, &id[0]));
    VX_TRY(m_own->InsertTriphone(Triphone{w->prevUnit, w->lastUnit, m_genericUnit, flags}, &id[1]));
    // If both right contexts lead to the same triphone, one variant does for both: it is then
    // first and last at once and gets both toSilence and toWords.
    count = id[0] == id[1] ? 1 : 2;
    for (uint32_t v = 0; v < count; ++v) hmm[v] = m_own->Entry(id[v]);
  } else {
    std::memcpy(m_candidates, m_rightUnits, sizeof(uint16_t) * m_rightCount);
    MultiContextWork* work = nullptr;
    VX_TRY(m_own->InsertMultiTriphone(Triphone{w->prevUnit, w->lastUnit, m_genericUnit, flags}, m_candidates,
                                      static_cast<uint16_t>(m_rightCount), &work));
    seqs = work->sequences;
    res = m_own->MultiResults();
    count = work->sequenceCount;
  }
  if (count == 0) return err_GenerateErrorData("Buffer corrupted: a word's last phone has no states");
  // The exits of every variant have room before the word gets its variants,
  // so a failure here leaves the word as it was.
  if (count > m_tailCapacity) {
    VX_TRY(m_alloc->ReallocArray(&m_tailScores, count));
    VX_TRY(m_alloc->ReallocArray(&m_tailBps, count));
    m_tailCapacity = count;
  }
  size_t bytes = sizeof(DmTail) * count;
  for (uint32_t v = 0; v < count; ++v) {
    const HmmEntry* e = seqs != nullptr ? m_own->Entry(res[v].id) : hmm[v];
    if (e == nullptr) return err_GenerateErrorInternal();
    if (e->stateCount == 0 || e->stateCount > 255) return err_GenerateErrorLimit("Pronunciation has too many states");
    const uint32_t units = seqs != nullptr ? seqs[v].candidateCount : 0;
    // Each state takes 4 bytes of backpointer, 2 of score and 2 of id, each right unit 2, and 4
    // bytes cover the alignment gaps. A variant with 3 states and 5 units counts 24 + 10 + 4 = 38
    // bytes.
    bytes += 8 * size_t{e->stateCount} + 2 * size_t{units} + 4;
  }
  void* block = nullptr;
  const uint32_t words = TreeBlockWords(bytes);
  VX_TRY(TreeBlockTake(m_blocks, *m_alloc, words, &block));
  // Clearing the block gives every variant an empty language-model cache. FreeWord frees the
  // entries pointer and StartWords compares the backpointer, so neither may hold leftovers of an
  // earlier use of the block.
  std::memset(block, 0, size_t{words} * kFastAlloWordBytes);
  DmTail* tails = static_cast<DmTail*>(block);
  uint8_t* at = reinterpret_cast<uint8_t*>(tails + count);
  auto take = [&](size_t n, size_t align) {
    // Steps up to the next aligned address: one that ends 2 past a multiple of 4 moves on by 2, an
    // aligned one stays.
    at += (align - reinterpret_cast<uintptr_t>(at) % align) % align;
    uint8_t* p = at;
    at += n;
    return p;
  };
  for (uint32_t v = 0; v < count; ++v) {
    const HmmEntry* e = seqs != nullptr ? m_own->Entry(res[v].id) : hmm[v];
    DmTail& t = tails[v];
    t.states = static_cast<uint8_t>(e->stateCount);
    t.highest = -1;
    t.bps = reinterpret_cast<uint32_t*>(take(4 * size_t{t.states}, 4));
    t.scores = reinterpret_cast<int16_t*>(take(2 * size_t{t.states}, 2));
    uint16_t* ids = reinterpret_cast<uint16_t*>(take(2 * size_t{t.states}, 2));
    for (uint32_t k = 0; k < t.states; ++k) {
      ids[k] = e->states[k];
      t.scores[k] = kDmPruned;
    }
    t.ids = ids;
    if (seqs != nullptr) {
      uint16_t* units = reinterpret_cast<uint16_t*>(take(2 * size_t{seqs[v].candidateCount}, 2));
      std::memcpy(units, seqs[v].candidates, 2 * size_t{seqs[v].candidateCount});
      t.units = units;
      t.unitCount = seqs[v].candidateCount;
      for (uint32_t k = 0; k < t.unitCount; ++k) t.toSilence = t.toSilence || units[k] == m_silenceUnit;
      // Two or more units must include one other than silence if each is listed once; a single
      // unit has to be compared. A variant can serve silence and words together.
      t.toWords = t.unitCount >= 2 || (t.unitCount == 1 && units[0] != m_silenceUnit);
    } else {
      // Without sets the first variant is the one before silence and the
      // last the one before words.
      t.toSilence = v == 0;
      t.toWords = v + 1 == count;
    }
  }
  w->tails = tails;
  w->tailWords = words;
  w->tailCount = static_cast<uint16_t>(count);
  return kOk;
}

int32_t DetailedMatch::GetAccumulatedBestScore(int32_t t) const {
  // A negative t asks for the start list's current frame. A frame beyond the table gives 0 and not
  // an error.
  if (t < 0) t = m_list->FirstFrame();
  if (m_accum == nullptr || static_cast<uint32_t>(t) >= m_accumCapacity) return 0;
  return m_accum[t];
}

// Moves one chain of states on by a frame, in place. The exit is the last state's score from
// before this frame, so whatever it feeds adds its own cost for the frame. With old scores 10 and
// 30, costs 5 and 2 and a wide beam, the first state becomes 15, the second takes the 10 and
// becomes 12, and the exit is 30.
void DetailedMatch::ViterbiStep(SlmStateCosts& costs, const uint16_t* ids, int16_t* sc, uint32_t* bp, uint32_t n,
                                int16_t* highestState, int32_t e, uint32_t eBp, int32_t beam, const uint8_t* phoneOf,
                                int32_t step, int32_t* exitScore, uint32_t* exitBp) {
  *exitScore = kDmNone;
  const int32_t oldHighest = *highestState;
  // With no active state and no usable entry the scores are left alone; the exit has already been
  // set to none.
  if (n == 0 || (oldHighest < 0 && e >= kDmInactive)) return;
  const uint32_t last = n - 1u;
  // The last state is saved first because the loop overwrites it before the exit is decided.
  const int16_t oldLast = sc[last];
  const uint32_t oldLastBp = bp[last];
  int32_t highest = -1;
  // One state: its predecessor (the old score of the state before, or the
  // entry) when strictly better than its own old score.
  auto update = [&](int32_t x, int32_t pred, uint32_t pb, int32_t before, uint32_t beforeBp) {
    if (before < pred) {
      pred = before;
      pb = beforeBp;
    }
    if (pred >= kDmInactive) {
      sc[x] = kDmPruned;
      return;
    }
    const int32_t s = pred + costs.Get(ids[x]);
    // Inner phones get a narrower beam the later they come in the word: with a beam of 300 and a
    // step of 20, states of phone 2 must stay below 260.
    if (s >= (phoneOf != nullptr ? beam - phoneOf[x] * step : beam)) {
      sc[x] = kDmPruned;
      return;
    }
    sc[x] = static_cast<int16_t>(s);
    bp[x] = pb;
    highest = x;
  };
  // Ascending, keeping each state's old score for the state after it. A
  // phone hands its old last score on to the next phone only when that
  // state is still active after the update.
  int32_t before = e;
  uint32_t beforeBp = eBp;
  for (int32_t x = 0; x <= oldHighest; ++x) {
    const int16_t old = sc[x];
    const uint32_t oldBp = bp[x];
    if (x > 0 && phoneOf != nullptr && phoneOf[x] != phoneOf[x - 1] && sc[x - 1] >= kDmInactive) before = kDmNone;
    update(x, old, oldBp, before, beforeBp);
    before = old;
    beforeBp = oldBp;
  }
  // The next state is entered from the old highest one when that survived
  // (from the entry when no state was active).
  if (oldHighest < static_cast<int32_t>(last)) {
    const int32_t x = oldHighest + 1;
    if (oldHighest >= 0 && sc[oldHighest] >= kDmInactive) before = kDmNone;
    // Scores above the highest active state are not kept up to date, so the newly reached state
    // gets kDmPruned as its own old score and can live only through its predecessor.
    update(x, kDmPruned, 0, before, beforeBp);
  }
  *highestState = static_cast<int16_t>(highest);
  // The word may be left only if its last state was active before the frame and survived it.
  if (oldLast < kDmInactive && oldHighest == static_cast<int32_t>(last) && highest == static_cast<int32_t>(last)) {
    *exitScore = oldLast;
    *exitBp = oldLastBp;
  }
}

Error DetailedMatch::Viterbi(DmWord* w, int32_t beam) {
  // The leading silence has no phones; returning here also avoids the division by zero below.
  if (w->phones == 0) return kOk;
  // Each phone's beam is lower by a share of the word-end margin.
  const int32_t step = m_margin / w->phones;
  // The entry into the last phone: the old score of the state before it.
  int32_t entry = kDmNone;
  uint32_t entryBp = 0;
  if (w->states != 0) {
    // The old score must be read before ViterbiStep replaces it, because the last phone is entered
    // from the previous frame's value.
    const int32_t oldLast = w->Scores()[w->states - 1];
    if (w->highest == w->states - 1 && oldLast < kDmInactive) {
      entry = oldLast;
      entryBp = w->Bps()[w->states - 1];
    }
    int32_t unused = 0;
    uint32_t unusedBp = 0;
    ViterbiStep(m_costs, w->ids, w->Scores(), w->Bps(), w->states, &w->highest, kDmNone, 0, beam, w->phoneOf, step, &unused,
         &unusedBp);
    // The entry is the old score, taken only while the state survives.
    if (w->highest != w->states - 1) entry = kDmNone;
    // The variants are made once the inner phones reach into the beam.
    if (w->tailCount == 0 && entry < beam - m_margin) VX_TRY(MakeTails(w));
  }
  const int32_t lastBeam = LastPhoneBeam(w->phones, beam, m_margin);
  // The exit scores and backpointers go into arrays shared by all words and are valid only until
  // the next word's step, so FrameDP reads them right after this call.
  for (uint32_t v = 0; v < w->tailCount; ++v) {
    DmTail& t = w->tails[v];
    // The exit arrays are read after the variants are made (they grow then).
    ViterbiStep(m_costs, t.ids, t.scores, t.bps, t.states, &t.highest, entry, entryBp, lastBeam, nullptr, 0, &m_tailScores[v],
         &m_tailBps[v]);
  }
  return kOk;
}

void DetailedMatch::BestState(DmWord* w, int32_t* score, uint32_t* bp) {
  *score = kDmPruned;
  *bp = 0;
  // The strict comparison lets the earliest state win a tie, with inner states before variants.
  // The word's silence is not considered.
  for (int32_t k = 0; k <= w->highest; ++k)
    if (w->Scores()[k] < *score) {
      *score = w->Scores()[k];
      *bp = w->Bps()[k];
    }
  for (uint32_t v = 0; v < w->tailCount; ++v)
    for (int32_t k = 0; k <= w->tails[v].highest; ++k)
      if (w->tails[v].scores[k] < *score) {
        *score = w->tails[v].scores[k];
        *bp = w->tails[v].bps[k];
      }
  if (*score >= kDmInactive) *score = kDmPruned;
}

// The silence is left out on purpose of this test: a word whose states are dead may still be in
// its silence, so callers check that as well before they remove it.
bool DetailedMatch::Alive(DmWord* w) {
  if (w->highest >= 0) return true;
  for (uint32_t v = 0; v < w->tailCount; ++v)
    if (w->tails[v].highest >= 0) return true;
  return false;
}

int32_t DetailedMatch::EntryCost(DmWord* w) {
  // A word with inner states has one first state. A one-phone word may be entered at any variant,
  // so the cheapest first state counts; StartWords takes the same amount off again before it adds
  // each variant's own cost.
  if (w->states != 0) return m_costs.Get(w->ids[0]);
  int32_t c = kDmNone;
  for (uint32_t v = 0; v < w->tailCount; ++v) {
    const int32_t x = m_costs.Get(w->tails[v].ids[0]);
    if (x < c) c = x;
  }
  return c;
}

int32_t DetailedMatch::FirstStateScore(DmWord* w) const {
  // The first score means something only while a state is active, hence the check of highest.
  if (w->states != 0) return w->highest >= 0 ? w->Scores()[0] : kDmPruned;
  int32_t s = kDmPruned;
  for (uint32_t v = 0; v < w->tailCount; ++v)
    if (w->tails[v].highest >= 0 && w->tails[v].scores[0] < s) s = w->tails[v].scores[0];
  return s;
}

int32_t DetailedMatch::LastPhoneBeam(uint32_t phones, int32_t beam, int32_t margin) {
  if (phones == 0) return beam;
  const int32_t n = static_cast<int32_t>(phones);
  // This is the beam the step in Viterbi would reach at the last phone. For 3 phones, a beam of
  // 600 and a margin of 100, a step is 33 and the result 600 - 66 = 534.
  return beam - (n - 1) * (margin / n);
}

int32_t DetailedMatch::CalcWordEndPruningThreshold(uint32_t t) const {
  // Word ends must be better than the beam by the penalty and margins. With an offset of 0, a beam
  // of 800, a penalty of 50, a margin of 100 and an even margin of 30, the limit is 620 on even
  // frames and 650 on odd ones.
  int32_t sub = m_wordPenalty + m_margin + ((t & 1) == 0 ? m_evenMargin : 0);
  const StartListFrame* ahead = m_list->GetFrame(static_cast<int32_t>(t + m_runLook));
  // With a lookahead of 2, the frame two ahead must have a clear run of at least 5 for the extra
  // margin. A frame the list does not have adds nothing.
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
  // A frame counts as local when its best start score is no worse than the next frame's. A missing
  // or empty next frame reads as kDmNone and so cannot beat it.
  const bool local = (m_options & 1) != 0 && r->count != 0 && best < kDmNone && best <= bestNext;
  const bool onset = (m_options & 2) != 0 && next2 != nullptr &&
                     ((next2->setRun >= 1 && next2->setRun <= 4) || (next2->wordBest >= 1 && next2->wordBest <= 4));
  uint32_t count = r->count;
  int32_t margin = m_startMargin;
  // This cut works on its own and also holds for frames that the local or onset test lets through
  // below.
  if ((m_options & 8) != 0 && r->silenceBest != 0 && r->clearRun != 0) {
    if (count > m_oddStarts) count = m_oddStarts;
    if (margin > m_reducedMargin) margin = m_reducedMargin;
  }
  // Frames that are neither local nor near an onset are thinned out, by the parity of t and by a
  // share of the beam: 50 percent of a beam of 800 limits the margin to 400. With option bit 4 the
  // reduced margin holds on even frames too, without it on odd frames only.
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

// The history runs from the older to the newer word. With a weight of 150, a penalty of 10 and a
// model score of 40, the result is 60 + 10 = 70; the division by 100 drops any remainder.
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
  // A unit without a predecessor yields word 0, the same word the utterance's first unit carries.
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
  // The history of unit k depends on unit k - 1, so the first unit of a path has none.
  if (k == 0) return err_GenerateErrorInternal();
  uint32_t first = 0, last = 0;
  backtracemanager_GetGroup(bt, units[k], &first, &last);
  // StartWords adds the predecessors of a group best first, so the first unit is the best one. For
  // it the history is the first unit in the group of units[k - 1] and that unit's predecessor. For
  // any other unit of the group the words of the path itself are used, as they may differ from the
  // best ones.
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
  // The first word follows the leading silence alone: a one-word history.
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
  // With keep = 3 and the scores 10, 20 and 30, a new 35 is refused, a new 30 replaces the old
  // one, and 15 pushes the 30 out and leaves 10, 15, 20.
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
  // The answer decides how many copies of a word can exist. Without left-context sets there are at
  // most two per pronunciation, one after silence and one after any other unit.
  if (ex.viaSilence != 0 || ex.word->phones == 0) return m_silenceUnit;
  // Without left-context sets every unit but silence is one context.
  return (m_crossWord & kDmLeftContextSets) != 0 ? ex.word->lastUnit : m_genericUnit;
}

bool DetailedMatch::Reaches(const DmExit& ex, uint16_t firstUnit) const {
  if (ex.viaSilence != 0 || ex.word->tailCount == 0) return true;
  const DmTail& t = ex.word->tails[ex.tail];
  // A variant without a unit list takes any following word. FrameDP records exits only from
  // variants marked for words, so the variant meant for silence alone does not get here.
  if (t.units == nullptr) return true;
  for (uint32_t k = 0; k < t.unitCount; ++k)
    if (t.units[k] == firstUnit) return true;
  return false;
}

Error DetailedMatch::FindOrMake(uint32_t word, uint32_t pron, uint16_t left, const DmWord* like, DmWord** out) {
  *out = nullptr;
  if (word >= m_chainCount) return err_GenerateErrorData("Start list names an unknown word");
  // Chains run by pronunciation, then by first-phone variant.
  auto find = [&](uint32_t key) {
    DmWord** link = &m_chains[word];
    // The walk returns the link and not the word, so the same search serves to find a copy and to
    // insert one in order.
    while (*link != nullptr && ((*link)->pron < pron || ((*link)->pron == pron && (*link)->key < key)))
      link = &(*link)->next;
    return link;
  };
  if (like == nullptr) {
    // Any variant of the pronunciation tells the key.
    for (DmWord* w = m_chains[word]; w != nullptr && w->pron <= pron; w = w->next)
      if (w->pron == pron) {
        like = w;
        break;
      }
  }
  if (like != nullptr) {
    uint32_t key = 0;
    VX_TRY(KeyOf(*like, left, &key));
    DmWord** link = find(key);
    if (*link != nullptr && (*link)->pron == pron && (*link)->key == key) {
      *out = *link;
      return kOk;
    }
  }
  // Not there: the new variant's key is the one looked for above (the same
  // pronunciation gives the same first phones, the same triphone id).
  DmWord* w = nullptr;
  VX_TRY(MakeWord(word, pron, left, &w));
  DmWord** link = find(w->key);
  // Before this succeeds the word belongs to this function, which must free it; afterwards m_words
  // has it.
  Error e = AddToWheel(w);
  if (e) {
    FreeWord(w);
    return e;
  }
  w->next = *link;
  *link = w;
  *out = w;
  return kOk;
}

Error DetailedMatch::StartWords(uint32_t t, StartListFrame* r, uint32_t n, int32_t m) {
  m_tableCount = m_touchedCount = 0;
  const uint16_t firstLeft = m_own != nullptr ? m_silenceUnit : kDmTreeLeft;
  uint32_t taken = 0;
  for (uint32_t i = 0; i < r->count && taken < n; ++i) {
    // Ending the loop at the first score over the margin relies on the list being sorted with the
    // best first.
    if (r->scores[i] >= m) break;
    // With option bit 16, entries whose score has both low bits set, such as 7, are passed over
    // and do not count towards n.
    if ((m_options & 16) != 0 && (r->scores[i] & 3) == 3) continue;
    ++taken;
    // The key packs the word above the pronunciation: 0x00050001 is pronunciation 1 of word 5.
    const uint32_t word = r->keys[i] >> 16, pron = r->keys[i] & 0xFFFF;
    DmWord* w = nullptr;
    // The copy after silence stands for the pronunciation in the table; the copy that really
    // starts is chosen for each exit further down. It may be new and not start at all, in which
    // case the last loop removes it.
    VX_TRY(FindOrMake(word, pron, firstLeft, nullptr, &w));
    if (w->inTable) continue;
    if (m_tableCount == m_tableCapacity) {
      const uint32_t c = vx_GrowCapacity(m_tableCapacity, m_tableCount + 1);
      VX_TRY(m_alloc->ReallocArray(&m_lmScores, c));
      VX_TRY(m_alloc->ReallocArray(&m_lmBps, c));
      VX_TRY(m_alloc->ReallocArray(&m_table, c));
      m_tableCapacity = c;
    }
    // While an exit is handled the mark tells what the word needs: 1 a language-model score, 2
    // taken from the cache, 3 not reachable from this exit's variant. It returns to 1 before the
    // next exit.
    w->inTable = 1;
    m_table[m_tableCount++] = w;
  }
  if (m_tableCount == 0) return kOk;
  for (uint32_t x = 0; x < m_exitCount; ++x) {
    const DmExit& ex = m_exits[x];
    const uint32_t v = ex.word->word;
    // Scores this exit's backpointer already had; the cache starts anew
    // when the backpointer changes.
    DmLmCache& cache = ex.viaSilence != 0 ? ex.word->silenceCache : ex.word->tails[ex.tail].lmCache;
    if (cache.backpointer != ex.backpointer) {
      cache.backpointer = ex.backpointer;
      cache.count = 0;
    }
    uint32_t missing = 0;
    for (uint32_t k = 0; k < m_tableCount; ++k) {
      // 0x7FFFFFFF stands for no score yet. Unreachable words keep it and are not counted as
      // missing, so the language model is not asked when nothing else is open.
      m_lmScores[k] = 0x7FFFFFFF;
      // Words whose first unit the exit's variant does not serve.
      if (!Reaches(ex, m_table[k]->firstUnit)) {
        m_table[k]->inTable = 3;
        continue;
      }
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
      // A group holds alternative predecessors, and each has to pay for how much worse it is than
      // the first. If the units score 100 and 120 and the weighted model gives 90 and 60, the
      // totals are 90 and 80, so the second unit wins and becomes the backpointer.
      const int32_t diff = pl.score - firstScore;
      const uint32_t h[2] = {LmWord(pl.word), LmWord(v)};
      uint32_t changed = 1;
      VX_TRY(m_slm->SetHistory(h, 2, &changed));
      // An unchanged history gives the same model score, and a later unit is no better than an
      // earlier one as the group is sorted, so it cannot win.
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
      const bool cached = m_table[k]->inTable != 1;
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
      if (nw->left != left) VX_TRY(FindOrMake(nw->word, nw->pron, left, nw, &nw));
      const int32_t s = ex.score + m_lmScores[k] + EntryCost(nw);
      const int32_t s0 = FirstStateScore(nw);
      // The first predecessor may at most tie with the word's running first state, or must stay
      // below a fixed limit when that is not active. Once one is in, others are let in whatever
      // their score, as alternatives for the group.
      const int32_t threshold = nw->predCount == 0 ? (s0 < kDmInactive ? s0 + 1 : 28667) : 0x7FFFFFFF;
      if (s >= threshold) continue;
      if (!nw->touched) {
        // Room is made before the mark is set, so a failure cannot leave a word marked but missing
        // from the list.
        VX_TRY(Ensure(m_alloc, &m_touched, &m_touchedCapacity, m_touchedCount + 1));
        nw->touched = 1;
        nw->lastStart = t;
        m_touched[m_touchedCount++] = nw;
      }
      AddPredecessor(nw, DmPredecessor{m_lmBps[k], static_cast<uint16_t>(v), Clamp(s), ex.silence, ex.word->pron});
    }
  }
  // The marks live in the words and not in this call; one left behind would make the next frame
  // skip the word as a duplicate.
  for (uint32_t k = 0; k < m_tableCount; ++k) m_table[k]->inTable = 0;
  m_tableCount = 0;
  for (uint32_t k = 0; k < m_touchedCount; ++k) {
    DmWord* nw = m_touched[k];
    nw->touched = 0;
    if (nw->predCount == 0) continue;
    const DmPredecessor* p = nw->Preds();
    // Here the best predecessor must be strictly better than the running first state, so a tie let
    // into the list above starts nothing on its own.
    if (p[0].score < m_beam && p[0].score < FirstStateScore(nw)) {
      backtracemanager_StartGroup(m_bt);
      uint32_t firstId = 0;
      for (uint32_t i = 0; i < nw->predCount; ++i) {
        const DmPayload pl{p[i].word, p[i].score, p[i].pron, 0, p[i].silence};
        uint32_t id = 0;
        VX_TRY(backtracemanager_AddBacktrace(m_bt, &pl, p[i].backpointer, &id));
        if (i == 0) firstId = id;
      }
      if (nw->states != 0) {
        // The score already contains the cost of the first state in this frame. The words were
        // advanced before StartWords ran, so the new state is first stepped in the next frame.
        nw->Scores()[0] = p[0].score;
        nw->Bps()[0] = firstId;
        if (nw->highest < 0) nw->highest = 0;
      } else {
        // A one-phone word: every variant after this left unit, each with
        // the cost of its own first state.
        const int32_t entry = p[0].score - EntryCost(nw);
        for (uint32_t v = 0; v < nw->tailCount; ++v) {
          DmTail& tl = nw->tails[v];
          const int32_t sv = entry + m_costs.Get(tl.ids[0]);
          if (sv >= m_beam || (tl.highest >= 0 && sv >= tl.scores[0])) continue;
          tl.scores[0] = static_cast<int16_t>(sv);
          tl.bps[0] = firstId;
          if (tl.highest < 0) tl.highest = 0;
        }
      }
    }
    // Predecessors hold for one frame only; the backtrace group has taken over what is needed.
    nw->predCount = 0;
  }
  m_touchedCount = 0;
  // New words that could not start leave the wheel.
  uint32_t keep = 0;
  for (uint32_t i = 0; i < m_wordCount; ++i) {
    DmWord* w = m_words[i];
    // Words that FrameDP kept only for their exits also go here, now that the exits have been
    // used. The leading silence is left to FrameDP, which clears m_leading along with it.
    if (w != m_leading && !Alive(w) && w->silence >= kDmInactive) {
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
    // For a limit of 1000, 650 active states widen the beam by 200, 850 by 100 and 920 by 50, each
    // shifted right by m_shift. From 950 on it stays, and the next frame is counted into the
    // histogram.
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
      // The beam is placed inside the bucket where the count passes the limit. With a limit of
      // 1000, 900 states before bucket 4 and 200 in it, the beam is 160 - 32 * 100 / 200 = 144.
      // That bucket cannot be empty, as it is the one that raised the count. If the limit is not
      // passed, the beam stays.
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
  // m_offset is still the previous frame's best, so entry t sums the bests of the frames before t:
  // bests of 5 and 3 give the entries 0, 5 and 8.
  m_accum[t] = (t == 0 ? 0 : m_accum[t - 1]) + m_offset;
  if (m_histogram) std::memset(m_buckets, 0, sizeof(uint32_t) * m_bucketCount);
  m_frameBest = kDmNone;
  // The cost table is fetched anew for each frame and must be in place before the first Viterbi
  // call reads it.
  m_costs.cache = m_dcf.GetpCachedDistances != nullptr ? m_dcf.GetpCachedDistances(m_dcf.distObject) : nullptr;
  if (m_costs.cache == nullptr) return err_GenerateErrorInternal();
  const int32_t W = CalcWordEndPruningThreshold(t);
  uint32_t n = 0;
  int32_t m = 0;
  CandidateCount(t, r, &n, &m);
  // When no candidate is within the margin, no word ends are recorded and StartWords is not
  // called.
  const bool noStart = r->count == 0 || r->scores[0] >= m;
  m_exitCount = 0;
  m_active = 0;
  auto count = [&](int32_t s) {
    if (!m_histogram || s >= kDmInactive) return;
    // Buckets are 32 wide: a score of 100 falls into bucket 3, negative scores into bucket 0 and
    // scores beyond the range into the last one.
    uint32_t b = static_cast<uint32_t>(s < 0 ? 0 : s) >> 5;
    if (b >= m_bucketCount) b = m_bucketCount - 1;
    ++m_buckets[b];
  };
  uint32_t keep = 0;
  for (uint32_t i = 0; i < m_wordCount; ++i) {
    DmWord* w = m_words[i];
    VX_TRY(Viterbi(w, m_beam));
    bool exited = false;
    // The word's silence: its entry from the variant before silence, and
    // its own exit; the variants before words record their ends.
    int32_t entry = kDmNone;
    uint32_t entryBp = 0;
    for (uint32_t v = 0; v < w->tailCount; ++v) {
      const int32_t exitScore = m_tailScores[v];
      if (exitScore >= kDmNone) continue;
      const DmTail& tail = w->tails[v];
      // If several variants lead into silence, the best exit including the silence penalty enters
      // it.
      if (tail.toSilence && exitScore + m_silencePenalty < entry) {
        entry = exitScore + m_silencePenalty;
        entryBp = m_tailBps[v];
      }
      if (tail.toWords && !noStart && exitScore < W) {
        VX_TRY(Ensure(m_alloc, &m_exits, &m_exitCapacity, m_exitCount + 1));
        m_exits[m_exitCount++] =
            DmExit{w, m_tailBps[v], static_cast<int16_t>(exitScore), 0, 0, static_cast<uint16_t>(v)};
        exited = true;
      }
    }
    if (w->silence < kDmInactive || entry < kDmInactive) {
      // The silence's exit is taken before its score is updated, like the exits of the states, so
      // the next word does not pay this frame's silence cost. A silence entered at frame 40 and
      // left at frame 46 is recorded with a length of 6.
      if (w->silence < kDmInactive && w->silence < W && !noStart) {
        VX_TRY(Ensure(m_alloc, &m_exits, &m_exitCapacity, m_exitCount + 1));
        m_exits[m_exitCount++] =
            DmExit{w, w->silenceBp, w->silence, static_cast<uint16_t>(t - w->silenceStart), 1, 0xFFFF};
        exited = true;
      }
      int32_t s = w->silence;
      // A new entry replaces the running silence only when it is strictly better, and then the
      // start frame moves too, so the length fits the path that won.
      if (entry < s) {
        s = entry;
        w->silenceBp = entryBp;
        w->silenceStart = t;
      }
      s += m_costs.Get(m_silenceState);
      w->silence = s < LastPhoneBeam(w->phones, m_beam, m_margin) ? static_cast<int16_t>(s) : kDmPruned;
    }
    // The tally starts from the silence score because the loops below see only the states; the
    // silence itself is counted separately.
    int32_t best = w->silence;
    auto tally = [&](const int16_t* sc, int32_t highest) {
      for (int32_t x = 0; x <= highest; ++x) {
        const int16_t v = sc[x];
        if (v >= kDmInactive) continue;
        if (v < best) best = v;
        ++m_active;
        count(v);
      }
    };
    tally(w->Scores(), w->highest);
    for (uint32_t v = 0; v < w->tailCount; ++v) tally(w->tails[v].scores, w->tails[v].highest);
    if (w->silence < kDmInactive) {
      ++m_active;
      count(w->silence);
    }
    if (best < m_frameBest) m_frameBest = static_cast<int16_t>(best);
    // The leading silence goes too once its silence died.
    if (!Alive(w) && w->silence >= kDmInactive && !exited) {
      if (w == m_leading) m_leading = nullptr;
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
  // With nothing active the offset is 0, so the accumulated score does not move for such a frame.
  m_offset = m_frameBest >= kDmInactive ? 0 : m_frameBest;
  ++m_frames;
  return kOk;
}

void DetailedMatch::Free() {
  if (m_alloc == nullptr) return;
  // The words go first, while the chains, the allocator and the block pool they came from still
  // exist. The pool is closed last, and a cleared m_alloc turns a further call into a no-op.
  FreeUtterance();
  if (m_bt != nullptr) backtracemanager_Free(m_bt);
  m_bt = nullptr;
  hmmdict::Free(m_own);
  m_own = nullptr;
  m_alloc->Free(m_touched);
  m_touched = nullptr;
  m_alloc->Free(m_rightUnits);
  m_alloc->Free(m_candidates);
  m_alloc->Free(m_tailScores);
  m_alloc->Free(m_tailBps);
  m_rightUnits = m_candidates = nullptr;
  m_tailScores = nullptr;
  m_tailBps = nullptr;
  m_rightCount = m_rightCapacity = m_tailCapacity = 0;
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
