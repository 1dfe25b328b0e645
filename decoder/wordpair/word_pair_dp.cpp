/*
 * Searches word sequences frame by frame with tokens that move through the states of a word; lower
 * scores are better. In a frame TokenPass advances the active tokens and notes word ends per arc,
 * WordEndMerge joins the ends of the same word into one backtrace record, and WordEntry starts
 * tokens in the permitted followers. Scores stay small because the previous frame's best is
 * subtracted, and m_absOffset sums what was subtracted. Records are shared by reference count,
 * while tokens, dummies and cells point at each other and must be unlinked before they are given
 * back. Init runs once, InitNewUtterance before an utterance's frames.
 */
#include "decoder/wordpair/word_pair_dp.h"

#include "context/tree/ictx_tree.h"
#include "decoder/wordpair/word_pair_nbest.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "platform/param/config.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

constexpr const char* kMsgOverflow = "Word Pair DP: Backtrace Overflow";
constexpr uint16_t kRootFrame = 0xFFFFu;
// The beam controller's constants, before the model's cost shift.
constexpr uint32_t kMarginBase = 512;
constexpr uint32_t kMaxBeamBase = 2500;
constexpr uint32_t kMaxBeamFloorBase = 1250;
constexpr uint32_t kInitialTarget = 10000;
constexpr uint32_t kBeamGain = 25;
constexpr uint32_t kControlAfterFrames = 10;
// Shifted right by 14 in BeamControl this is 32767, so one step fits 16 bits.
constexpr int32_t kBeamStepLimit = 0x1FFFC000;

// Shifting a 32-bit value by 32 or more is undefined, and the shift comes from the model, so such
// a shift gives 0.
uint32_t ShiftDown(uint32_t v, uint32_t shift) { return shift >= 32 ? 0 : v >> shift; }

// Bits run from the high end: word 10 is byte 1, bit 0x20.
bool MenuBit(const uint8_t* masks, uint32_t w) { return (masks[w >> 3] & (0x80u >> (w & 7))) != 0; }

}  // namespace

WordPairDp::WordPairDp(OOCAllocator* own, fastallo* smallBlocks, IAudioType* audioType)
    : DpBase(own, smallBlocks, audioType), m_pBlocks(smallBlocks) {
  if (m_pBlocks == nullptr) {
    fastallo_Init(&m_ownBlocks, own, kWpChunkBytes);
    m_pBlocks = &m_ownBlocks;
    m_pSmallBlocks = m_pBlocks;
  }
}

Error WordPairDp::Create(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                         IContext* context, const DistCalcFunc* dcf, ElementArray* frames, WordPairDp** out) {
  return OOC_CreateObject(
      mem, out, [&](WordPairDp* d) { return d->Init(context, dcf, frames); }, &own, smallBlocks, audioType);
}

WordPairDp::~WordPairDp() {
  if (m_pResultBase != nullptr) m_pResultBase->DecRefCount();
  m_pResultBase = nullptr;
  // This must precede the frees below, since it still clears m_byWord and m_arcSlots.
  CollectMemory();
  m_pAlloc->Free(m_followerStarts);
  m_pAlloc->Free(m_followers);
  m_pAlloc->Free(m_byWord);
  m_pAlloc->Free(m_arcSlots);
  BtStackCell* c = m_pStackBase;
  while (c != nullptr) {
    BtStackCell* up = c->up;
    Give(c);
    c = up;
  }
  m_pStackBase = nullptr;
  if (m_pBlocks == &m_ownBlocks) fastallo_Terminate(&m_ownBlocks);
}

Error WordPairDp::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_WORDPAIRDP) {
    *out = this;
    return kOk;
  }
  return DpBase::QueryInterface(iid, out);
}

Error WordPairDp::Init(IContext* context, const DistCalcFunc* dcf, ElementArray* frames) {
  if (context == nullptr) return err_GenerateErrorArg("context");
  VX_TRY(InitBase(context, nullptr, dcf, frames));
  m_pCtx = static_cast<ICtxWordPair*>(context->GetDpInterface());
  if (m_pCtx == nullptr) return err_GenerateErrorArg("context");
  const WordPairInfo* info = m_pCtx->BorrowInfo();
  const uint32_t* syntax = m_pCtx->BorrowSyntax();
  const LangInfo* lang = m_pAcMod->BorrowLangInfo();
  if (info == nullptr || syntax == nullptr) return err_GenerateErrorInternal();
  m_skip = static_cast<int16_t>(vx_GetU16LE(lang->raw + kLangInfoSkipFlag));
  m_shift = vx_GetU16LE(lang->raw + kLangInfoCostShift);
  m_margin = static_cast<int16_t>(ShiftDown(kMarginBase, m_shift));
  m_maxBeam = ShiftDown(kMaxBeamBase, m_shift);
  m_target = kInitialTarget;
  m_gain = kBeamGain;
  m_nbrWords = info->wordCount;
  m_startWord = info->startWordId;
  m_maskBytes = m_nbrWords == 0 ? 0 : ((m_nbrWords - 1) >> 3) + 1;
  m_stateBacktrace = 0;
  m_absOffset = 0;
  m_pActive = nullptr;
  m_tsCount = 0;
  VX_TRY(m_pAlloc->MallocArray(size_t{m_nbrWords} + 1, &m_followerStarts));
  m_pMenuMasks = m_pCtx->BorrowMenuMasks();
  m_pWordProp = m_pCtx->BorrowWordProp();
  m_pStateDict = static_cast<const uint16_t*>(m_pCtx->BorrowStateDict());
  m_pPenalties = reinterpret_cast<const int16_t*>(m_pCtx->BorrowWordPenalties());
  m_pBeginOfWords = m_pCtx->BorrowBeginOfWords();
  if (m_pMenuMasks == nullptr || m_pWordProp == nullptr || m_pPenalties == nullptr || m_pBeginOfWords == nullptr)
    return err_GenerateErrorInternal();
  if (m_nbrWords > 0 && m_pStateDict == nullptr) return err_GenerateErrorInternal();
  if (m_nbrWords > 0 && m_startWord >= m_nbrWords) return err_GenerateErrorArg("start word");
  if (syntax[m_nbrWords] < syntax[0]) return err_GenerateErrorInternal();
  // syntax holds offsets and lists in one array: entries w and w + 1 bound the followers of word
  // w. The count is taken before masking, so it is an upper bound for what the loop below writes.
  m_totalFollowers = syntax[m_nbrWords] - syntax[0];
  VX_TRY(m_pAlloc->MallocArray(size_t{m_totalFollowers} + 1, &m_followers));
  // The menu masks are applied once, here: a word switched off later stays
  // a follower, one switched on later stays out.
  uint32_t* write = m_followers;
  for (uint32_t w = 0; w < m_nbrWords; ++w) {
    m_followerStarts[w] = write;
    for (uint32_t i = syntax[w]; i < syntax[w + 1]; ++i) {
      const uint32_t f = syntax[i];
      if (f < m_nbrWords && MenuBit(m_pMenuMasks, f)) *write++ = f;
    }
  }
  m_followerStarts[m_nbrWords] = write;
  VX_TRY(m_pAlloc->CallocArray(size_t{m_nbrWords} + 1, &m_byWord));
  // One slot per follower arc plus slot 0, which the tokens of the start word use; follower k has
  // slot k + 1.
  VX_TRY(m_pAlloc->CallocArray(size_t{m_totalFollowers} + 1, &m_arcSlots));
  return kOk;
}

// ---------------------------------------------------------------- records

Error WordPairDp::NewToken(WordPairToken** out) { return Take(out); }
Error WordPairDp::NewWordEndDummy(WordEndDummy** out) { return Take(out); }
Error WordPairDp::NewWordDummy(WordDummy** out) { return Take(out); }
Error WordPairDp::NewCell(EntryCell** out) { return Take(out); }
Error WordPairDp::NewAlternative(ParBtAlternative** out) { return Take(out); }
void WordPairDp::FreeAlternative(ParBtAlternative* a) { Give(a); }

// The count starts at 0, so the maker sets it: NewLeftRecord to 1, InitNewUtterance to the number
// of start tokens.
Error WordPairDp::NewRecord(ParBtRecord** out) {
  VX_TRY(Take(out));
  **out = ParBtRecord{nullptr, nullptr, 0, 0, 0, nullptr};
  return kOk;
}

// A full count is an error and leaves the record as it was; wrapping to a small count would free a
// record still in use.
Error WordPairDp::AddRef(ParBtRecord* record) {
  if (record->refCount >= kWpMaxRefCount) return err_GenerateErrorLimit(kMsgOverflow);
  ++record->refCount;
  return kOk;
}

// A record whose count reaches 0 gives up its parent and alternatives. The
// parent chain is walked in a loop; the alternatives of the dead records wait
// in one list threaded through their own cells, so neither recursion nor
// memory is needed.
void WordPairDp::ReleaseRecord(ParBtRecord* record) {
  ParBtAlternative* pending = nullptr;
  ParBtRecord* cur = record;
  for (;;) {
    // Null ends the walk at once, so empty slots may be released. A shared record loses one
    // reference and keeps its parent; with its last reference it goes and the walk passes to the
    // parent.
    while (cur != nullptr) {
      if (cur->refCount > 1) {
        --cur->refCount;
        break;
      }
      ParBtRecord* parent = cur->parent;
      for (ParBtAlternative* a = cur->alternatives; a != nullptr;) {
        ParBtAlternative* next = a->next;
        a->next = pending;
        pending = a;
        a = next;
      }
      Give(cur);
      cur = parent;
    }
    if (pending == nullptr) return;
    ParBtAlternative* a = pending;
    pending = a->next;
    cur = a->record;
    Give(a);
  }
}

// The copy shares the parent and the alternatives' records through references of its own but has
// its own alternative cells, in the same order. It comes back with a count of 0, so the caller has
// to take the first reference.
Error WordPairDp::CopyParBt(const ParBtRecord* record, ParBtRecord** out) {
  *out = nullptr;
  ParBtRecord* c = nullptr;
  if (record->parent != nullptr) VX_TRY(AddRef(record->parent));
  Error e = NewRecord(&c);
  if (e) {
    if (record->parent != nullptr) --record->parent->refCount;
    return e;
  }
  c->parent = record->parent;
  c->score = record->score;
  c->frame = record->frame;
  c->wordEnd = record->wordEnd;
  ParBtAlternative** tail = &c->alternatives;
  for (const ParBtAlternative* a = record->alternatives; a != nullptr; a = a->next) {
    ParBtAlternative* n = nullptr;
    e = NewAlternative(&n);
    if (!e && a->record != nullptr) e = AddRef(a->record);
    if (e) {
      if (n != nullptr) Give(n);
      // The count of 1 lets ReleaseRecord free the half-built copy together with the references it
      // already holds.
      c->refCount = 1;
      ReleaseRecord(c);
      return e;
    }
    *n = ParBtAlternative{a->record, nullptr, a->score};
    *tail = n;
    tail = &n->next;
  }
  *out = c;
  return kOk;
}

// Gives the base cell for null and otherwise the cell above, made on first demand. Cells stay
// linked until the destructor, so a later call for the same cell returns the same one.
Error WordPairDp::ExtendBacktraceStack(BtStackCell* cell, BtStackCell** out) {
  *out = nullptr;
  if (m_pStackBase == nullptr) {
    VX_TRY(Take(&m_pStackBase));
    *m_pStackBase = BtStackCell{nullptr, nullptr, nullptr};
  }
  if (cell == nullptr) {
    *out = m_pStackBase;
    return kOk;
  }
  if (cell->up == nullptr) {
    BtStackCell* c = nullptr;
    VX_TRY(Take(&c));
    *c = BtStackCell{cell, nullptr, nullptr};
    cell->up = c;
  }
  *out = cell->up;
  return kOk;
}

// The caller passes in a reference it already holds. Taking it before the old one is released
// matters when both are the same record.
void WordPairDp::SetRecord(ParBtRecord** slot, ParBtRecord* record) {
  ParBtRecord* old = *slot;
  *slot = record;
  ReleaseRecord(old);
}

void WordPairDp::FreeToken(WordPairToken* t) {
  ReleaseRecord(t->record);
  Give(t);
}

void WordPairDp::CollectDummyMemory() {
  for (WordEndDummy* d = m_pWordEnds; d != nullptr;) {
    WordEndDummy* next = d->next;
    ReleaseRecord(d->record);
    Give(d);
    d = next;
  }
  m_pWordEnds = nullptr;
  for (WordDummy* w = m_pWordDummies; w != nullptr;) {
    WordDummy* next = w->next;
    ReleaseRecord(w->record);
    for (EntryCell* c = w->cells; c != nullptr;) {
      EntryCell* cn = c->next;
      // The token outlives its cell here, so its back pointer is cleared; otherwise removing the
      // token would write into a freed cell.
      if (c->token != nullptr) c->token->cellSlot = nullptr;
      Give(c);
      c = cn;
    }
    Give(w);
    w = next;
  }
  m_pWordDummies = nullptr;
  if (m_byWord != nullptr)
    for (uint32_t w = 0; w <= m_nbrWords; ++w) m_byWord[w] = nullptr;
  if (m_arcSlots != nullptr)
    for (uint32_t k = 0; k <= m_totalFollowers; ++k) m_arcSlots[k] = nullptr;
}

void WordPairDp::CollectMemory() {
  // Dummies go first: freeing their entry cells writes to the tokens, which must still exist.
  CollectDummyMemory();
  for (WordPairToken* t = m_pActive; t != nullptr;) {
    WordPairToken* next = t->next;
    FreeToken(t);
    t = next;
  }
  m_pActive = nullptr;
  m_activeCount = 0;
}

// ---------------------------------------------------------------- utterance

Error WordPairDp::InitNewUtterance(uint32_t startFrame) {
  VX_TRY(DpBase::InitNewUtterance(startFrame));
  IConfig* config = m_pContext->CastToIConfig();
  if (config == nullptr) return err_GenerateErrorInternal();
  uint32_t backtrace = 0, accuracy = 0;
  VX_TRY(config->GetParam(kWpParamStateBacktrace, &backtrace));
  VX_TRY(config->GetParam(kWpParamAccuracy, &accuracy));
  m_target = accuracy;
  m_stateBacktrace = backtrace != 0 ? 1 : 0;
  BtStackCell* base = nullptr;
  VX_TRY(ExtendBacktraceStack(nullptr, &base));
  CollectMemory();
  m_absOffset = 0;
  m_tsCount = 0;
  m_normalizer = 0;
  m_pBestState = nullptr;
  m_frameBest = kWpNoScore;
  // The beam starts at its widest and stays there until BeamControl begins to adapt it.
  m_beam = static_cast<int16_t>(m_maxBeam);
  m_beamControl = 0;
  m_ratio = 0;
  for (uint32_t i = 0; i < 5; ++i) m_load[i] = m_loadSq[i] = 0;
  m_ring = 0;
  if (m_nbrWords == 0 || !MenuBit(m_pMenuMasks, m_startWord)) return kOk;
  ParBtRecord* root = nullptr;
  VX_TRY(NewRecord(&root));
  root->frame = kRootFrame;
  const uint32_t* bow = m_pBeginOfWords;
  uint32_t made = 0;
  for (uint32_t i = bow[m_startWord]; i < bow[m_startWord + 1]; ++i) {
    // Start tokens have score 0 and no predecessor and share one root record, whose count is set
    // once their number is known.
    WordPairToken* t = nullptr;
    Error e = NewToken(&t);
    if (e) {
      // The tokens made so far are already in the active list, so the root's count must match them
      // for CollectMemory to release it.
      root->refCount = static_cast<uint16_t>(made);
      if (made == 0) Give(root);
      return e;
    }
    *t = WordPairToken{m_pActive, m_pStateDict + bow[i], root, nullptr, &m_startSlot, 0, 1, &m_arcSlots[0],
                       nullptr, nullptr};
    m_pActive = t;
    ++made;
  }
  if (made == 0) {
    Give(root);
    return kOk;
  }
  if (made > kWpMaxRefCount) {
    root->refCount = static_cast<uint16_t>(kWpMaxRefCount);
    return err_GenerateErrorLimit(kMsgOverflow);
  }
  root->refCount = static_cast<uint16_t>(made);
  m_activeCount = made;
  return kOk;
}

Error WordPairDp::CleanUp() {
  if (m_pResultBase != nullptr) m_pResultBase->DecRefCount();
  m_pResultBase = nullptr;
  return DpBase::CleanUp();
}

Error WordPairDp::BorrowResultBase(WordPairDpResultBase** out) {
  *out = nullptr;
  if (m_pResultBase == nullptr) VX_TRY(WordPairDpResultBase::Create(*m_pAlloc, *m_pAlloc, this, &m_pResultBase));
  *out = m_pResultBase;
  return kOk;
}

bool WordPairDp::IsInTrailingSilence() { return m_tsCount > m_tsThreshold; }

// A word's states end with one that carries the flag, and the word's index is read from there;
// state must therefore point into the dictionary.
bool WordPairDp::IsInFinalWord(const uint16_t* state) const {
  while ((*state & kWpLastState) == 0) ++state;
  return IsFinalWordIndex(WpWordAfter(state));
}

// Tokens can share a state id, so its distance is computed at first use and then read from the
// cache that Process fetched for the frame. The last-state flag is not part of the id.
int16_t WordPairDp::Cost(uint32_t stateId) {
  const uint32_t id = stateId & ~uint32_t{kWpLastState};
  int16_t& c = m_pCache[id & 0x3FFFu];
  if (c == kDistNotComputed) c = m_dcf.CalculateDistance(m_dcf.distObject, id);
  return c;
}

void WordPairDp::ApplyBestRule(const WordPairToken* t) {
  // On equal scores a state in a final word wins, so the frame then counts towards the trailing
  // silence.
  if (t->score < m_frameBest || (t->score == m_frameBest && IsInFinalWord(t->state))) {
    m_frameBest = t->score;
    m_pBestState = t->state;
  }
}

// ---------------------------------------------------------------- frame

void WordPairDp::BeamControl() {
  const uint32_t floorBeam = ShiftDown(kMaxBeamFloorBase, m_shift);
  if (floorBeam > m_maxBeam) m_maxBeam = floorBeam;
  if (m_beamControl == 0) {
    // The beam stays fixed for the first frames unless more than a quarter of the target is
    // active; with a target of 10000 that is 2501 tokens.
    if (m_framesProcessed <= kControlAfterFrames && m_activeCount <= m_target / 4) return;
    m_beamControl = 1;
  } else {
    // The ratio is about 128 times beam over active tokens, taken over the last five recorded
    // frames. With 1000 tokens at beam 1600 in each, a is 1000000, b is 625001 and the ratio 204.
    // For a target of 2000, x is 1000 * 25 * 204 = 5100000, and x >> 14 widens the beam by 311.
    // Starting b at 1 avoids a zero divisor while the ring is empty.
    uint32_t a = 0, b = 1;
    for (uint32_t i = 0; i < 5; ++i) {
      a += m_load[i];
      b += m_loadSq[i];
    }
    // Below this bound a * 128 fits 32 bits; from it on b is divided instead.
    if (a < 0x2000000u) {
      m_ratio = (a * 128u) / b;
    } else {
      // b >> 7 is 0 only when the squares wrapped; the ratio is then huge.
      const uint32_t d = b >> 7;
      m_ratio = d != 0 ? a / d : a;
    }
    const int32_t d = static_cast<int32_t>(m_target - m_activeCount);
    int32_t x = static_cast<int32_t>(static_cast<uint32_t>(d) * m_gain * m_ratio);
    // A product whose sign disagrees with d has overflowed and gets the full step in d's
    // direction.
    if (d > 0) {
      x = x < 0 ? kBeamStepLimit : (x > kBeamStepLimit ? kBeamStepLimit : x);
    } else {
      x = x > 0 ? -kBeamStepLimit : (x < -kBeamStepLimit ? -kBeamStepLimit : x);
    }
    const int32_t old = m_beam;
    int32_t beam = old + (x >> 14);
    if (beam > static_cast<int32_t>(m_maxBeam)) beam = static_cast<int32_t>(m_maxBeam);
    // One frame can cut the beam to a third but not further: 900 goes no lower than 300.
    if (beam < old / 3) beam = old / 3;
    m_beam = static_cast<int16_t>(beam);
  }
  m_load[m_ring] = (m_activeCount * static_cast<uint16_t>(m_beam)) >> 3;
  m_loadSq[m_ring] = (m_activeCount * m_activeCount) >> 3;
  m_ring = static_cast<uint8_t>(m_ring == 4 ? 0 : m_ring + 1);
}

// The new record belongs to the caller and holds its own reference to the parent. Its score is
// absolute: a token score of 40 at an offset of 1000 is stored as 1040.
Error WordPairDp::NewLeftRecord(ParBtRecord* parent, const uint16_t* wordEnd, int16_t score, ParBtRecord** out) {
  *out = nullptr;
  ParBtRecord* r = nullptr;
  if (parent != nullptr) VX_TRY(AddRef(parent));
  Error e = NewRecord(&r);
  if (e) {
    if (parent != nullptr) --parent->refCount;
    return e;
  }
  r->parent = parent;
  r->wordEnd = wordEnd;
  r->frame = static_cast<uint16_t>(m_framesProcessed);
  r->score = static_cast<int32_t>(static_cast<uint32_t>(int32_t{score}) + m_absOffset);
  r->refCount = 1;
  *out = r;
  return kOk;
}

Error WordPairDp::TakePath(WordPairToken* t, WordPairToken* x) {
  ParBtRecord* r = nullptr;
  // With state backtrace, taking a path adds a record for the state left; without it both tokens
  // share one. The record is obtained before t changes, so a failure leaves t intact.
  if (m_stateBacktrace != 0) {
    VX_TRY(NewLeftRecord(x->record, x->state, x->score, &r));
  } else {
    VX_TRY(AddRef(x->record));
    r = x->record;
  }
  t->score = x->score;
  SetRecord(&t->record, r);
  return kOk;
}

// Pointers from neighbours and entry cells to t must be cleared before this call.
void WordPairDp::RemoveToken(WordPairToken* t, WordPairToken** link) {
  *link = t->next;
  FreeToken(t);
  --m_activeCount;
}

Error WordPairDp::TokenPass(int32_t thr, int16_t n) {
  WordPairToken* prev = nullptr;
  WordPairToken* tok = m_pActive;
  // New tokens go to the head and wait for the next frame. The first one
  // made while the head is visited becomes the visited token's list
  // predecessor.
  auto push = [&](WordPairToken* t) {
    t->next = m_pActive;
    m_pActive = t;
    ++m_activeCount;
    if (prev == nullptr) prev = t;
  };
  // A successor is pushed after its predecessor and so stands nearer the head. It is visited first
  // and reads the predecessor's score of the previous frame, before this frame's cost is added.
  while (tok != nullptr) {
    WordPairToken* T = tok;
    const int32_t S = T->score;
    const uint16_t* p = T->state;
    const bool last = (p[0] & kWpLastState) != 0;
    if (!last) {
      // A missing successor is created here; an existing one fetches the better path itself
      // further down. With S 300, n 120 and a cost of 90 the new token scores 270 and is made if
      // thr is at least that.
      if (T->succ == nullptr) {
        const int32_t s1 = S - n + Cost(p[1]);
        if (s1 <= thr) {
          ParBtRecord* r = nullptr;
          if (m_stateBacktrace != 0) {
            VX_TRY(NewLeftRecord(T->record, p, T->score, &r));
          } else {
            VX_TRY(AddRef(T->record));
            r = T->record;
          }
          WordPairToken* t1 = nullptr;
          Error e = NewToken(&t1);
          if (e) {
            ReleaseRecord(r);
            return e;
          }
          *t1 = WordPairToken{nullptr, p + 1, r, T, nullptr, static_cast<int16_t>(s1), 0, T->arcSlot, nullptr,
                              nullptr};
          push(t1);
          T->succ = t1;
          ApplyBestRule(t1);
          if (T->entry == 0 && T->pred != nullptr) T->pred->skipSucc = t1;
          // A skip to p[2] is tried if the model allows it and p[1] is not the word's last state,
          // as p + 2 would otherwise lie beyond the word.
          if (m_skip != 0 && (p[1] & kWpLastState) == 0 && T->skipSucc == nullptr) {
            const int32_t s2 = S - n + Cost(p[2]);
            if (s2 <= thr) {
              if (m_stateBacktrace != 0) {
                VX_TRY(NewLeftRecord(T->record, p, T->score, &r));
              } else {
                VX_TRY(AddRef(T->record));
                r = T->record;
              }
              WordPairToken* t2 = nullptr;
              e = NewToken(&t2);
              if (e) {
                ReleaseRecord(r);
                return e;
              }
              *t2 = WordPairToken{nullptr, p + 2, r, t1, nullptr, static_cast<int16_t>(s2), 0, T->arcSlot, nullptr,
                                  nullptr};
              push(t2);
              T->skipSucc = t2;
              t1->succ = t2;
              ApplyBestRule(t2);
            }
          }
        }
      }
    } else {
      // Tokens in the last states on one arc compete for one dummy, which keeps the best score. S
      // is still the score before this frame's cost.
      WordEndDummy* d = *T->arcSlot;
      if (d == nullptr) {
        if (S <= thr) {
          VX_TRY(AddRef(T->record));
          Error e = NewWordEndDummy(&d);
          if (e) {
            --T->record->refCount;
            return e;
          }
          *d = WordEndDummy{m_pWordEnds, p, T->record, T->arcSlot, static_cast<int16_t>(S)};
          m_pWordEnds = d;
          *T->arcSlot = d;
        }
      } else if (S < d->score) {
        VX_TRY(AddRef(T->record));
        d->score = static_cast<int16_t>(S);
        d->state = p;
        SetRecord(&d->record, T->record);
      }
    }
    if (T->entry == 0 && T->pred != nullptr) {
      WordPairToken* P = T->pred;
      WordPairToken* x = nullptr;
      // The path comes from the direct predecessor or, where skips are allowed, from the one
      // before it if that beats both. Equal scores change nothing.
      if (m_skip == 0 || P->entry != 0) {
        if (P->score < S) x = P;
      } else {
        WordPairToken* PP = P->pred;
        if (PP != nullptr && PP->score < S && PP->score < P->score)
          x = PP;
        else if (P->score < S)
          x = P;
      }
      if (x != nullptr) VX_TRY(TakePath(T, x));
    }
    const int32_t score = T->score - n + Cost(p[0]);
    T->score = static_cast<int16_t>(score);
    WordPairToken* next = T->next;
    if (last) ApplyBestRule(T);
    if (T->score > thr) {
      WordPairToken** link = prev == nullptr ? &m_pActive : &prev->next;
      // Chains shrink from their ends. In a chain A-B-C with B alone over thr, B stays with a
      // capped score because C still needs its predecessor.
      if (T->entry == 0 && T->pred != nullptr && T->succ != nullptr) {
        if (T->score > kWpCappedScore) T->score = kWpCappedScore;
        prev = T;
      } else if (T->entry == 0 && T->pred != nullptr) {
        T->pred->succ = nullptr;
        T->pred->skipSucc = nullptr;
        RemoveToken(T, link);
      } else {
        // When the head leaves, its entry cell becomes empty for WordEntry, and its successor goes
        // on without a predecessor.
        if (T->entry != 0 && T->cellSlot != nullptr) *T->cellSlot = nullptr;
        if (T->succ != nullptr) T->succ->pred = nullptr;
        RemoveToken(T, link);
      }
    } else {
      if (!last) ApplyBestRule(T);
      prev = T;
    }
    tok = next;
  }
  return kOk;
}

Error WordPairDp::WordEndMerge(int32_t thr) {
  WordEndDummy** link = &m_pWordEnds;
  while (*link != nullptr) {
    WordEndDummy* d = *link;
    if (d->score > thr) {
      ReleaseRecord(d->record);
      *d->arcSlot = nullptr;
      *link = d->next;
      Give(d);
      continue;
    }
    const uint32_t w = WpWordAfter(d->state);
    if (w >= m_nbrWords) return err_GenerateErrorInternal();
    const int32_t abs = static_cast<int32_t>(static_cast<uint32_t>(int32_t{d->score}) + m_absOffset);
    WordDummy* wd = m_byWord[w];
    if (wd == nullptr || wd->record == nullptr) {
      if (wd == nullptr) {
        VX_TRY(NewWordDummy(&wd));
        *wd = WordDummy{m_pWordDummies, kWpNoScore, nullptr, w, nullptr};
        m_pWordDummies = wd;
        m_byWord[w] = wd;
      }
      ParBtRecord* r = nullptr;
      VX_TRY(NewLeftRecord(d->record, d->state, d->score, &r));
      wd->record = r;
      wd->score = d->score;
    } else {
      // A further arc into the same word becomes an alternative. With ends at 40 and then 35 and
      // an offset of 1000, the record starts at 1040; 35 is better, so the record gets 1035 with
      // its parent, and the alternative keeps 1040.
      ParBtAlternative* a = nullptr;
      VX_TRY(AddRef(d->record));
      Error e = NewAlternative(&a);
      if (e) {
        --d->record->refCount;
        return e;
      }
      ParBtRecord* r = wd->record;
      *a = ParBtAlternative{d->record, r->alternatives, abs};
      r->alternatives = a;
      if (d->score < wd->score) {
        wd->score = d->score;
        WpExchangeLinks(&r->parent, &r->score, &a->record, &a->score);
      }
    }
    // The dummy's own reference goes, but the emptied dummy keeps its arc slot, so TokenPass can
    // refill it in the next frame.
    ReleaseRecord(d->record);
    d->record = nullptr;
    d->score = kWpNoScore;
    link = &d->next;
  }
  return kOk;
}

Error WordPairDp::WordEntry(int32_t thr, int16_t n) {
  const uint32_t* bow = m_pBeginOfWords;
  WordDummy** link = &m_pWordDummies;
  while (*link != nullptr) {
    WordDummy* wd = *link;
    // This word starts no followers now, but live tokens may still point into its cells through
    // cellSlot, so the dummy stays until its last cell is empty.
    if (wd->score > thr) {
      EntryCell** c = &wd->cells;
      while (*c != nullptr) {
        if ((*c)->token == nullptr) {
          EntryCell* dead = *c;
          *c = dead->next;
          Give(dead);
        } else {
          c = &(*c)->next;
        }
      }
      if (wd->cells == nullptr) {
        m_byWord[wd->word] = nullptr;
        *link = wd->next;
        ReleaseRecord(wd->record);
        Give(wd);
        continue;
      }
      link = &wd->next;
      continue;
    }
    // The cells stand in the order of this walk over followers and their first states, so q moves
    // along and one comparison per step finds an existing token.
    EntryCell** q = &wd->cells;
    uint32_t* const begin = m_followerStarts[wd->word];
    uint32_t* const end = m_followerStarts[wd->word + 1];
    for (uint32_t* fp = begin; fp < end; ++fp) {
      const uint32_t f = *fp;
      const uint32_t k = static_cast<uint32_t>(fp - m_followers);
      for (uint32_t i = bow[f]; i < bow[f + 1]; ++i) {
        const uint16_t* first = m_pStateDict + bow[i];
        const int32_t e = int32_t{m_pPenalties[f]} + wd->score - n + Cost(first[0]);
        EntryCell* cell = *q;
        if (cell != nullptr && cell->token != nullptr && cell->token->state == first) {
          WordPairToken* tk = cell->token;
          // TokenPass has already scored this token for the frame, so a new entry replaces its
          // path if it is strictly better.
          if (e < tk->score) {
            VX_TRY(AddRef(wd->record));
            tk->score = static_cast<int16_t>(e);
            SetRecord(&tk->record, wd->record);
          }
          q = &cell->next;
          continue;
        }
        if (e > thr) {
          if (cell != nullptr && cell->token == nullptr) {
            *q = cell->next;
            Give(cell);
          }
          continue;
        }
        WordPairToken* tk = nullptr;
        VX_TRY(AddRef(wd->record));
        Error err = NewToken(&tk);
        if (err) {
          --wd->record->refCount;
          return err;
        }
        // An empty cell is reused; before a live cell a new one is inserted, which keeps the
        // order.
        if (cell == nullptr || cell->token != nullptr) {
          EntryCell* made = nullptr;
          err = NewCell(&made);
          if (err) {
            --wd->record->refCount;
            Give(tk);
            return err;
          }
          made->next = cell;
          *q = made;
          cell = made;
        }
        *tk = WordPairToken{m_pActive, first, wd->record, nullptr, &cell->token, static_cast<int16_t>(e), 1,
                            &m_arcSlots[k + 1], nullptr, nullptr};
        m_pActive = tk;
        ++m_activeCount;
        cell->token = tk;
        ApplyBestRule(tk);
        q = &cell->next;
      }
    }
    // The new tokens hold their own references, and the dummy stays on for its cells.
    ReleaseRecord(wd->record);
    wd->record = nullptr;
    wd->score = kWpNoScore;
    link = &wd->next;
  }
  return kOk;
}

Error WordPairDp::Process() {
  if (!HasFrameLeft()) return kOk;
  m_pCache = m_dcf.GetpCachedDistances(m_dcf.distObject);
  BeamControl();
  // n is the previous frame's best score, so thr limits how far a score may lie behind it, this
  // frame's cost included.
  const int32_t thr = int32_t{m_margin} + m_beam;
  const int16_t n = m_normalizer;
  m_frameBest = kWpNoScore;
  // The order lets a word end found in TokenPass start its followers in the same frame.
  VX_TRY(TokenPass(thr, n));
  VX_TRY(WordEndMerge(thr));
  VX_TRY(WordEntry(thr, n));
  m_normalizer = m_frameBest;
  // The normalizer is signed: a frame can end below the previous best (a
  // negative word penalty, an entry improved after the best rule ran), and
  // taking it as unsigned would put every later absolute score 65536 off.
  m_absOffset += static_cast<uint32_t>(int32_t{n});
  VX_TRY(UpdateGarbageArrays(m_framesProcessed, static_cast<uint16_t>(n)));
  if (m_tsThreshold != kDpNoTrailingSilence) {
    // One frame whose best state lies outside a final word starts the count again.
    if (m_frameBest != kWpNoScore && m_pBestState != nullptr && IsInFinalWord(m_pBestState))
      ++m_tsCount;
    else
      m_tsCount = 0;
  }
  ++m_framesProcessed;
  return kOk;
}

}  // namespace orvex
