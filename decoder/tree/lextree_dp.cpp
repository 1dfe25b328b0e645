/*
 * Runs a frame-by-frame beam search over a lexical tree under a finite-state grammar, lower scores
 * being better. Each active tree node owns a heap of theories with different word histories, and a
 * ring lists the heaps: last frame's are read while this frame's are written behind them. In a
 * frame, dummy nodes re-enter the tree, UpdateHeap advances states and feeds children, and word
 * ends return to the dummy nodes. A parity bit that flips per frame tells what has been advanced.
 * Active tree and grammar nodes are modified in place, so EndUtterance has to restore them.
 */
#include "decoder/tree/lextree_dp.h"

#include <cstddef>
#include <cstring>

#include "acmod/hmmdict.h"
#include "context/tree/fsm.h"
#include "context/tree/fsm_transinfo.h"
#include "context/tree/ictx_tree.h"
#include "context/tree/lextree.h"
#include "decoder/tree/tree_blocks.h"
#include "decoder/tree/tree_histogram.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "platform/containers/element_array.h"
#include "platform/param/config.h"

namespace orvex {

namespace {

// A frame is first checked for pruning at this many theories, and again after each further
// kCheckStep, unless the current limit is lower.
constexpr uint32_t kCheckStart = 300;
constexpr uint32_t kCheckStep = 200;
// How far a threshold tightened by pruning may widen again in each frame.
constexpr int16_t kThresholdStep = 100;
constexpr int16_t kWorst = kPrunedCost;
constexpr uint32_t kDepthCap = 31;
// Root branches are compared only below this index. LookAhead maps later branches to it and uses
// kRootBranch for the root itself, so neither of them is filtered.
constexpr uint32_t kNoBranchFilter = 254;
constexpr uint32_t kRootBranch = 255;
constexpr uint32_t kNullIdsStart = 16;
constexpr uint8_t kDepthCaps[6] = {30, 30, 20, 10, 10, 10};  // by depth 1-5 (index 0 unused)
constexpr const char* kMsgNoHmm = "A lexical-tree node names no HMM of the dictionary";
constexpr const char* kMsgNoNullPath = "The null nodes of a word end cannot be found again";
constexpr const char* kMsgBadDepth = "A word end's depth lies past the lexical tree's root";

int16_t Clamp16(int32_t v) { return v > INT16_MAX ? INT16_MAX : (v < INT16_MIN ? INT16_MIN : static_cast<int16_t>(v)); }

uint32_t HeaderBytes() { return static_cast<uint32_t>(offsetof(LexTreeTheory, score)); }
// Words taken by the header and the 16-bit state scores, rounded up so that the 32-bit backtrace
// ids behind them start on a word. The look-ahead bits, if the theory has them, follow those ids.
uint32_t BtWords(uint32_t last) { return (HeaderBytes() + 2 * (last + 1) + 3) / 4; }
uint32_t BitsWords(uint32_t children) { return (children + 31) / 32; }
uint8_t* BitsOf(LexTreeTheory* t, uint32_t last) { return reinterpret_cast<uint8_t*>(t->Bt() + last + 1); }

uint32_t Parity(const LexTreeTheory* t) { return t->flags & kLexThParity; }

// The highest bit of a byte stands for its lowest index: child 10 is mask 0x20 in byte 1.
void SetBit(uint8_t* bits, uint32_t i) { bits[i / 8] = static_cast<uint8_t>(bits[i / 8] | (0x80u >> (i % 8))); }
bool TestBit(const uint8_t* bits, uint32_t i) { return (bits[i / 8] & (0x80u >> (i % 8))) != 0; }

uint32_t PtrWords(uint32_t n) { return TreeBlockWords(size_t{n} * sizeof(LexTreeTheory*)); }

const uint32_t* FollowersOf(const fsmnode* n) { return n != nullptr ? n->followers : nullptr; }
// Word 0 of a follower or transition list carries the count in its masked bits, and the entries
// start at index 1. A missing list counts as empty.
uint32_t FollowerCount(const uint32_t* l) { return l != nullptr ? l[0] & kFslCountMask : 0; }
uint32_t TransCount(const fsmnode* n) { return n != nullptr && n->trans != nullptr ? n->trans[0] & kFstlCountMask : 0; }

}  // namespace

LexTreeBtPayload LexTreeBtRead(const void* unit) {
  LexTreeBtPayload p{};
  const uint8_t* b = static_cast<const uint8_t*>(unit);
  std::memcpy(&p.node, b, 4);
  std::memcpy(&p.score, b + 4, 2);
  return p;
}

namespace {

// Has to match LexTreeBtRead: the node id in bytes 0 to 3, the score in bytes 4 and 5.
Error AddUnit(backtracemanager* bt, uint32_t node, int16_t score, uint32_t predecessor, uint32_t* id) {
  uint8_t payload[kLexBtPayloadBytes];
  std::memcpy(payload, &node, 4);
  std::memcpy(payload + 4, &score, 2);
  return backtracemanager_AddBacktrace(bt, payload, predecessor, id);
}

}  // namespace

// ------------------------------------------------------------ construction

Error LexTreeDp::Create(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                        IContext* context, const DistCalcFunc* dcf, ElementArray* frames, LexTreeDp** out) {
  return OOC_CreateObject(
      mem, out, [&](LexTreeDp* d) { return d->Init(context, dcf, frames); }, &own, smallBlocks, audioType);
}

LexTreeDp::~LexTreeDp() {
  // Comes first because it restores the tree and the grammar with the help of the wheel and the
  // dummy nodes, which are released further down.
  if (m_nodesLive) (void)EndUtterance();
  if (m_wheel.start != nullptr) wheelex_Clear(&m_wheel);
  m_pAlloc->Free(m_buckets);
  m_pAlloc->Free(m_scores);
  m_pAlloc->Free(m_nullIds);
  if (m_bt != nullptr) backtracemanager_Free(m_bt);
  if (m_dummies != nullptr) {
    ClearDummies();
    (void)OOC_PlacementDeleteObject(*m_pAlloc, m_dummies);
  }
}

Error LexTreeDp::Init(IContext* context, const DistCalcFunc* dcf, ElementArray* frames) {
  if (context == nullptr) return err_GenerateErrorArg("context");
  m_pCtx = static_cast<ICtxLexTree*>(context->GetDpInterface());
  if (m_pCtx == nullptr) return err_GenerateErrorInternal();
  if (m_pSmallBlocks == nullptr) return err_GenerateErrorArg("smallBlocks");
  VX_TRY(InitBase(context, nullptr, dcf, frames));
  wheelex_Init(&m_wheel, m_pAlloc);
  VX_TRY(FsmDummyNodeManager::Create(*m_pAlloc, *m_pAlloc, m_pSmallBlocks, &m_dummies));
  VX_TRY(backtracemanager_Create(m_pAlloc, &m_bt, kLexBtPayloadBytes, kLexBtAlignment));
  m_pDict = m_pCtx->BorrowHmmDict();
  m_pTree = m_pCtx->BorrowLexTree();
  m_pFsm = m_pCtx->BorrowFsm();
  if (m_pDict == nullptr || m_pTree == nullptr || m_pFsm == nullptr) return err_GenerateErrorInternal();
  m_ends = m_pCtx->BorrowWordEnds(&m_endCount);
  const LangInfo* lang = m_pAcMod != nullptr ? m_pAcMod->BorrowLangInfo() : nullptr;
  m_wordPenalty = lang != nullptr ? lang->wordTransitionPenalty : 0;
  m_beamExtra = kTreeBeamExtra;
  m_root = m_pTree->Root();
  uint32_t second = 0;
  m_rootChildren = m_root->ChildCount();
  for (uint32_t i = 0; i < m_rootChildren; ++i) {
    lextreenode* c = &m_root->children[i];
    // The silence branch is the first root child that shares the root's HMM. Creation succeeds
    // without one, but InitNewUtterance then refuses to start.
    if (m_silence == nullptr && c->hmmId == m_root->hmmId) m_silence = c;
    second += c->ChildCount();
  }
  m_dummies->SetLookAheadSizeInByte((m_rootChildren + 7) / 8);
  const uint32_t entries = m_pFsm->TransEntries();
  // Second-level node count divided by the average number of transition entries per live grammar
  // node. With 600 such nodes, 1000 live nodes and 3000 entries the limit is 200, and ReEnter
  // stops using look-ahead for closures of 200 or more.
  m_closureLimit = entries == 0 ? 0 : static_cast<uint32_t>(uint64_t{second} * m_pFsm->LiveCount() / entries);
  const uint32_t budget = 1 + m_rootChildren + second;
  m_nodeBudget = budget > 100 ? static_cast<int32_t>(budget) : 100;
  m_cappedMax = m_nodeBudget;
  void** w = nullptr;
  void** r = nullptr;
  VX_TRY(wheelex_ExtendNodeWheel(&m_wheel, &w, &r));
  VX_TRY(m_pAlloc->CallocArray(kTreeScoreArrayStart, &m_scores));
  m_scoreCapacity = kTreeScoreArrayStart;
  VX_TRY(UpdateParameters(true));
  return kOk;
}

// Reads the settings at creation and again before every utterance. A changed exit maximum drops
// all dummy nodes, so the marks they left on grammar nodes must be gone by then; EndUtterance sees
// to that.
Error LexTreeDp::UpdateParameters(bool first) {
  IConfig* config = m_pContext->CastToIConfig();
  if (config == nullptr) return err_GenerateErrorInternal();
  uint32_t v = 0;
  VX_TRY(config->GetParam(kTreeParamAccuracy, &v));
  m_accuracy = static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v);
  // The theory limit for silence frames: after creation it is also bounded by the size of the
  // tree's first levels, taken as at least 100.
  m_cappedMax = first ? m_accuracy : (m_accuracy < m_nodeBudget ? m_accuracy : m_nodeBudget);
  VX_TRY(config->GetParam(kLexParamMaxExits, &v));
  if (first || v != m_maxExits) {
    // Exit lists hold u16 counts; a list longer than the heap cap helps no one.
    m_maxExits = v > 0xFFFF ? 0xFFFF : v;
    m_dummies->SetMaxNrDummyNodeExits(m_maxExits);
  }
  VX_TRY(config->GetParam(kLexParamWordPenalty, &v));
  // The low 16 bits are read as a signed number, so 0xFFCE becomes -50.
  m_wordPenalty = static_cast<int16_t>(static_cast<uint16_t>(v));
  VX_TRY(config->GetParam(kTreeParamBeamWidth, &v));
  if (first || static_cast<int32_t>(v) != m_beamWidth) {
    VX_TRY(ChangeBeamW(static_cast<int32_t>(v)));
    m_beamWidth = static_cast<int32_t>(v);
  }
  auto u16 = [](uint32_t x) { return static_cast<uint16_t>(x > 0xFFFF ? 0xFFFF : x); };
  VX_TRY(config->GetParam(kLexParamEvenPercent, &v));
  m_evenPercent = u16(v);
  VX_TRY(config->GetParam(kLexParamUnlimited, &v));
  m_unlimited = v;
  VX_TRY(config->GetParam(kLexParamOddPercent, &v));
  m_oddPercent = u16(v);
  VX_TRY(config->GetParam(kLexParamOddCap, &v));
  m_oddCap = u16(v);
  VX_TRY(config->GetParam(kLexParamEvenCap, &v));
  m_evenCap = u16(v);
  VX_TRY(config->GetParam(kLexParamMinCap, &v));
  // Zero asks for a derived value: here the exit maximum but at least 30, and for m_perHeap below
  // the exit maximum but at most kLexMaxHeap.
  m_minCap = v != 0 ? u16(v) : u16(m_maxExits > 30 ? m_maxExits : 30);
  VX_TRY(config->GetParam(kLexParamTheoriesPerHeap, &v));
  m_perHeap = v != 0 ? u16(v) : u16(m_maxExits < kLexMaxHeap ? m_maxExits : kLexMaxHeap);
  VX_TRY(config->GetParam(kLexParamNullBacktraces, &v));
  m_nullBacktraces = v;
  VX_TRY(config->GetParam(kLexParamHeapPruning, &v));
  m_heapPruning = u16(v);
  VX_TRY(config->GetParam(kLexParamLookAheadDepth, &v));
  m_lookAheadDepth = u16(v);
  return kOk;
}

Error LexTreeDp::ChangeBeamW(int32_t width) {
  return HistogramChangeBeam(*m_pAlloc, width, m_beamExtra, kTreeMaxBuckets, &m_buckets, &m_bucketCapacity,
                             &m_beamRange);
}

// ------------------------------------------------------------ nodes

const HmmEntry* LexTreeDp::EntryOf(const lextreenode* node) const {
  return TreeHmmEntry(*m_pDict, static_cast<uint16_t>(node->hmmId & ~kLexActiveBit));
}

// This frame's cost of the HMM's first state. It applies to a theory entering the state as well as
// to one staying in it.
int16_t LexTreeDp::EnterCost(const HmmEntry* e) const {
  // A plain state sequence (no speech unit) flags its first state.
  const uint32_t id = e->states[0] | (e->unit == 0xFFFF ? 0x8000u : 0u);
  return CachedCost(m_pCache, id);
}

// While a node is active its children field points to its heap, so code that walks the tree has to
// get the real children from here.
lextreenode* LexTreeDp::ChildrenOf(const lextreenode* node) const {
  const LexTreeHeap* h = HeapOf(node);
  return h != nullptr ? h->savedChildren : node->children;
}

// Info() is asked of a local copy that has the displaced children field back; the node in the tree
// stays active and unchanged.
uint32_t LexTreeDp::InfoOf(const lextreenode* node) const {
  lextreenode n = *node;
  const LexTreeHeap* h = HeapOf(node);
  if (h != nullptr) std::memcpy(&n.children, &h->savedChildren, sizeof n.children);
  return n.Info();
}

uint32_t LexTreeDp::DepthOf(const lextreenode* node) {
  uint32_t d = 0;
  for (const lextreenode* n = node; n != nullptr && n->parent != nullptr; n = n->parent) ++d;
  return d;
}

// FreeTheory computes the size again, so the last state, the child count and kLexThHasBits must
// stay the same throughout a theory's life.
uint32_t LexTreeDp::TheoryWords(const LexTreeHeap* heap, bool bits) const {
  uint32_t w = BtWords(heap->last) + heap->last + 1u;
  if (bits) w += BitsWords(heap->node->ChildCount());
  return w;
}

// Takes both blocks before touching the tree node, so a failure leaves the node inactive. The new
// heap carries the current parity, which means it counts as being on the wheel: the caller has to
// Put it or free it.
Error LexTreeDp::NewHeap(lextreenode* node, LexTreeHeap** out) {
  const HmmEntry* e = EntryOf(node);
  if (e == nullptr) return err_GenerateErrorData(kMsgNoHmm);
  void* block = nullptr;
  VX_TRY(TreeBlockTake(m_nodes, *m_pAlloc, TreeBlockWords(sizeof(LexTreeHeap)), &block));
  void* arr = nullptr;
  const Error err = TreeBlockTake(m_nodes, *m_pAlloc, PtrWords(1), &arr);
  if (err != kOk) {
    TreeBlockGive(m_nodes, *m_pAlloc, block, TreeBlockWords(sizeof(LexTreeHeap)));
    return err;
  }
  LexTreeHeap* h = static_cast<LexTreeHeap*>(block);
  h->hmm = e;
  h->last = static_cast<uint8_t>(e->stateCount - 1u);
  h->count = 0;
  h->capacity = 1;
  uint32_t depth = DepthOf(node);
  if (depth > kDepthCap) depth = kDepthCap;
  // The depth sits above bit 1 and the frame parity in bit 0, so depth 5 in an odd frame gives 5 *
  // 4 + 1 = 21. Depths beyond 31 are stored as 31.
  h->depthParity = static_cast<uint8_t>(depth << 2 | m_parity);
  h->theories = static_cast<LexTreeTheory**>(arr);
  std::memcpy(&h->savedChildren, &node->children, sizeof node->children);
  h->node = node;
  node->children = reinterpret_cast<lextreenode*>(h);
  node->hmmId = static_cast<uint16_t>(node->hmmId | kLexActiveBit);
  *out = h;
  return kOk;
}

// Undoes NewHeap. Children and HMM id go back to the node before the heap that holds them is
// returned, and the theories go first because their size depends on the heap.
void LexTreeDp::FreeHeap(LexTreeHeap* h) {
  for (uint32_t i = 0; i < h->count; ++i) FreeTheory(h, h->theories[i]);
  TreeBlockGive(m_nodes, *m_pAlloc, h->theories, PtrWords(h->capacity));
  lextreenode* node = h->node;
  std::memcpy(&node->children, &h->savedChildren, sizeof node->children);
  node->hmmId = static_cast<uint16_t>(node->hmmId & ~kLexActiveBit);
  TreeBlockGive(m_nodes, *m_pAlloc, h, TreeBlockWords(sizeof(LexTreeHeap)));
}

// All states start as pruned. The theory carries the current parity, so UpdateHeap does not
// advance it in the frame that made it. The entry score, the history and the backtrace id are left
// to the callers.
Error LexTreeDp::NewTheory(const LexTreeHeap* heap, bool bits, LexTreeTheory** out) {
  void* block = nullptr;
  VX_TRY(TreeBlockTake(m_nodes, *m_pAlloc, TheoryWords(heap, bits), &block));
  LexTreeTheory* t = static_cast<LexTreeTheory*>(block);
  t->highest = 0;
  t->btWords = static_cast<uint8_t>(BtWords(heap->last));
  t->flags = static_cast<uint16_t>(m_parity | (heap->node->IsWordEnd() ? kLexThWordEnd : 0) |
                                   (bits ? kLexThHasBits : 0));
  t->history = kLexNoHistory;
  t->pendingBt = 0;
  t->best = kPrunedCost;
  t->pendingScore = kPrunedCost;
  for (uint32_t i = 0; i <= heap->last; ++i) {
    t->score[i] = kPrunedCost;
    t->Bt()[i] = 0;
  }
  if (bits) std::memset(BitsOf(t, heap->last), 0, BitsWords(heap->node->ChildCount()) * 4u);
  *out = t;
  return kOk;
}

void LexTreeDp::FreeTheory(const LexTreeHeap* heap, LexTreeTheory* t) {
  TreeBlockGive(m_nodes, *m_pAlloc, t, TheoryWords(heap, (t->flags & kLexThHasBits) != 0));
}

// Appends a heap to this frame's output. One slot has to stay free, because write equal to m_next
// would look like an empty ring. Slots before m_next are already processed and may be overwritten,
// so in mid-frame the wheel does not list all live heaps.
Error LexTreeDp::Put(LexTreeHeap* heap) {
  heap->depthParity = static_cast<uint8_t>((heap->depthParity & ~1u) | m_parity);
  *m_wheel.write = heap;
  m_wheel.write = wheelex_Next(&m_wheel, m_wheel.write);
  if (m_wheel.write != m_next) return kOk;
  // Full: the ring is laid out anew from the first unprocessed slot, so the
  // unprocessed input comes first and this frame's output after it.
  const uint32_t size = wheelex_Size(&m_wheel);
  // With 256 slots, m_next at 250 and m_end at 10, 10 - 250 + 256 = 16 heaps are pending. After
  // growing they fill slots 0 to 15, the output starts at slot 16 and write stands at 256.
  const uint32_t pending = static_cast<uint32_t>((m_end - m_next + static_cast<ptrdiff_t>(size)) % size);
  void** w = m_wheel.write;
  void** r = m_next;
  VX_TRY(wheelex_ExtendNodeWheel(&m_wheel, &w, &r));
  m_wheel.read = r;
  m_wheel.write = w;
  m_next = r;
  m_end = r + pending;
  m_frameStart = m_end;
  return kOk;
}

// Adds a theory that enters with score e, or lets it replace the worst one of a full heap. A null
// *out together with kOk means the theory was turned away, so callers have to test it. before is
// the same score without the cost of the first state.
Error LexTreeDp::AddTheoryToHeap(LexTreeHeap* heap, int16_t e, int16_t before, bool bits, bool guided,
                                 LexTreeTheory** out) {
  *out = nullptr;
  const uint32_t depth = heap->depthParity >> 2;
  uint32_t value = depth >= 1 && depth <= 5 ? kDepthCaps[depth] : m_perHeap;
  if (m_unlimited != 0) value = kLexMaxHeap;
  // The cap is the largest of the depth's value, m_perHeap and the present count, held to
  // kLexMaxHeap. With m_perHeap 8, depth 2 allows 20 theories and depth 7 allows 8, provided
  // kLexMaxHeap is not lower.
  uint32_t cap = m_perHeap > heap->count ? m_perHeap : heap->count;
  if (value > cap) cap = value;
  if (cap > kLexMaxHeap) cap = kLexMaxHeap;
  const bool onWheel = (heap->depthParity & 1u) == m_parity;
  const int32_t enterCost = int32_t{e} - before;
  uint32_t slot = heap->count;
  if (heap->count >= cap) {
    uint32_t worst = 0;
    int32_t worstScore = INT32_MIN;
    bool allEqual = true;
    for (uint32_t i = 0; i < heap->count; ++i) {
      const LexTreeTheory* t = heap->theories[i];
      int32_t s = t->best;
      // A theory still waiting for its update lacks this frame's state cost, which e already
      // contains, so the cost is added before comparing.
      if (!onWheel && Parity(t) != m_parity) s += enterCost;
      if (s > worstScore) {
        worstScore = s;
        worst = i;
      }
    }
    for (uint32_t i = 0; i < heap->count && allEqual; ++i) {
      const LexTreeTheory* t = heap->theories[i];
      int32_t s = t->best;
      if (!onWheel && Parity(t) != m_parity) s += enterCost;
      allEqual = s == e;
    }
    // A tie with the worst is turned away too, except when all theories score exactly e. None of
    // them is then worse than the others, and the heap grows by one instead, as long as the cap is
    // below kLexMaxHeap.
    if (worstScore < e) return kOk;
    if (worstScore == e && !(cap < kLexMaxHeap && allEqual)) return kOk;
    if (worstScore > e) slot = worst;
  }
  LexTreeTheory* t = nullptr;
  if (slot == heap->count && heap->count == heap->capacity) {
    // The pointer array grows by one entry.
    void* arr = nullptr;
    VX_TRY(TreeBlockTake(m_nodes, *m_pAlloc, PtrWords(heap->capacity + 1u), &arr));
    std::memcpy(arr, heap->theories, heap->count * sizeof(LexTreeTheory*));
    TreeBlockGive(m_nodes, *m_pAlloc, heap->theories, PtrWords(heap->capacity));
    heap->theories = static_cast<LexTreeTheory**>(arr);
    ++heap->capacity;
  }
  // Taken before the replaced theory is freed, so that a failed allocation leaves the heap
  // complete.
  VX_TRY(NewTheory(heap, bits, &t));
  if (slot < heap->count) {
    FreeTheory(heap, heap->theories[slot]);
  } else {
    ++heap->count;
  }
  heap->theories[slot] = t;
  if (guided) t->flags = static_cast<uint16_t>(t->flags | kLexThGuided);
  t->score[0] = e;
  t->best = e;
  *out = t;
  return kOk;
}

void LexTreeDp::NoteBest(int16_t e, lextreenode* node) {
  if (e < m_frameBest) {
    m_frameBest = e;
    m_bestNode = node;
  }
}

// Lets a history enter a node's first state. A node without heap gets one; in an existing heap, a
// theory of the same history keeps the better path, while a new history competes for a place.
// laIndex is 0, or one more than the index of the child that look-ahead wants next. m_extended
// tells ExtendDummyNodes that some entry was accepted.
Error LexTreeDp::ExtendToNode(lextreenode* node, uint32_t history, int16_t e, int16_t before, uint32_t bt,
                              uint32_t laIndex, bool guided) {
  LexTreeHeap* heap = HeapOf(node);
  LexTreeTheory* t = nullptr;
  if (heap == nullptr) {
    VX_TRY(NewHeap(node, &heap));
    Error err = AddTheoryToHeap(heap, e, before, WantBits(heap, laIndex, guided), guided, &t);
    if (err == kOk && t == nullptr) err = err_GenerateErrorInternal();
    if (err == kOk) err = Put(heap);
    if (err != kOk) {
      FreeHeap(heap);
      return err;
    }
    t->history = history;
    t->Bt()[0] = bt;
    ++m_produced;
    m_extended = true;
    NoteBest(e, node);
  } else {
    for (uint32_t i = heap->count; i-- > 0;) {
      if (heap->theories[i]->history == history) {
        t = heap->theories[i];
        break;
      }
    }
    const bool onWheel = (heap->depthParity & 1u) == m_parity;
    // This theory already stands at the current frame, so the new path is compared and stored
    // directly.
    if (t != nullptr && Parity(t) == m_parity) {
      if (e < t->score[0]) {
        t->score[0] = e;
        t->Bt()[0] = bt;
        if (e < t->best) t->best = e;
        m_extended = true;
        if (onWheel) NoteBest(e, node);
      }
    } else if (t != nullptr) {
      // Not yet updated in this frame: the entry waits for the state-0 step,
      // kept when it beats the state's own continuation.
      const int32_t self =
          t->score[0] >= kPrunedCost ? INT32_MAX : int32_t{t->score[0]} + (int32_t{e} - before) - m_frameOffset;
      const bool better = (t->flags & kLexThPending) != 0 ? e < t->pendingScore : e < self;
      if (better) {
        t->pendingScore = e;
        t->pendingBt = bt;
        t->flags = static_cast<uint16_t>(t->flags | kLexThPending);
        // AddTheoryToHeap adds the entry cost to a waiting theory's best score. Storing the score
        // without that cost makes the theory rank there by e.
        if (before < t->best) t->best = before;
        m_extended = true;
      }
    } else {
      VX_TRY(AddTheoryToHeap(heap, e, before, WantBits(heap, laIndex, guided), guided, &t));
      if (t == nullptr) return kOk;
      t->history = history;
      t->Bt()[0] = bt;
      // When the heap still waits for its update, UpdateHeap counts the theory later, and counting
      // it here as well would count it twice.
      if (onWheel) ++m_produced;
      m_extended = true;
      NoteBest(e, node);
    }
  }
  // Each word found by look-ahead adds the bit of one more child. The done flag makes
  // ExtendFollowers go by these bits without asking the grammar again.
  if (laIndex != 0 && (t->flags & kLexThHasBits) != 0 && (t->flags & kLexThGuided) != 0) {
    const uint32_t bit = laIndex - 1u;
    if (bit < node->ChildCount()) SetBit(BitsOf(t, heap->last), bit);
    t->flags = static_cast<uint16_t>(t->flags | kLexThBitsDone);
  }
  return kOk;
}

bool LexTreeDp::WantBits(const LexTreeHeap* heap, uint32_t laIndex, bool guided) const {
  // A leaf has no children to choose from, so it gets no bits.
  if (heap->node->ChildCount() == 0) return false;
  return laIndex != 0 || (guided && (heap->depthParity >> 2) < m_lookAheadDepth);
}

// ------------------------------------------------------------ followers

Error LexTreeDp::ExtendFollowers(LexTreeHeap* heap, LexTreeTheory* t, int16_t scoreL, uint32_t btL) {
  lextreenode* node = heap->node;
  const uint32_t nc = node->ChildCount();
  const uint32_t depth = heap->depthParity >> 2;
  const bool hasBits = (t->flags & kLexThHasBits) != 0;
  const bool done = (t->flags & kLexThBitsDone) != 0;
  const bool guided = (t->flags & kLexThGuided) != 0;
  // Look-ahead runs at most once per theory, as the done flag is set after it. It enters the
  // permitted children itself and notes them in the bits, if the theory has any; later frames use
  // the loop below.
  if ((guided && nc > 1 && !done && depth < m_lookAheadDepth) || (hasBits && !done)) {
    // Keep the history: the look-ahead may add theories to this very heap's
    // children but never to the heap itself.
    VX_TRY(LookAhead(node, t->history, scoreL, btL, hasBits ? BitsOf(t, heap->last) : nullptr));
    t->flags = static_cast<uint16_t>(t->flags | kLexThBitsDone);
    return kOk;
  }
  lextreenode* children = heap->savedChildren;
  const bool byBits = hasBits && done;
  // Children start from the score of the previous frame less its best; EnterCost then adds this
  // frame's cost of their first state.
  const int32_t before = int32_t{scoreL} - m_frameOffset;
  for (uint32_t k = 0; k < nc; ++k) {
    if (byBits && !TestBit(BitsOf(t, heap->last), k)) continue;
    lextreenode* c = &children[k];
    const HmmEntry* ce = EntryOf(c);
    if (ce == nullptr) return err_GenerateErrorData(kMsgNoHmm);
    const int32_t e = before + EnterCost(ce);
    if (e >= m_threshold) continue;
    VX_TRY(ExtendToNode(c, t->history, static_cast<int16_t>(e), Clamp16(before), btL, 0, byBits));
  }
  return kOk;
}

// Enters those children of from that lead to a word the grammar allows after history, and notes
// them in bits when that is given. The index of the root branch above from is worked out first, so
// that words from other branches can be skipped without climbing the tree.
Error LexTreeDp::LookAhead(lextreenode* from, uint32_t history, int16_t score, uint32_t bt, uint8_t* bits) {
  const uint32_t depth = from == m_root ? 0 : DepthOf(from);
  uint32_t branch = kRootBranch;
  if (from != m_root) {
    const lextreenode* b = from;
    while (b->parent != nullptr && b->parent != m_root) b = b->parent;
    const uint32_t i = static_cast<uint32_t>(b - m_root->children);
    branch = i < kNoBranchFilter ? i : kNoBranchFilter;
  }
  const fsmnode* h = history == kLexNoHistory ? nullptr : m_pFsm->GetNode(history);
  if (history == kLexNoHistory) {
    // No word spoken yet: the grammar starts at its start node.
    const fsmnode* start = m_pFsm->StartNode();
    return start != nullptr ? LookAheadFollower(from, depth, branch, start, score, bt, history, bits, 0) : kOk;
  }
  const uint32_t* l = FollowersOf(h);
  for (uint32_t i = 0; i < FollowerCount(l); ++i) {
    const fsmnode* f = m_pFsm->GetNode(l[1 + i]);
    if (f != nullptr && f->IsActive()) VX_TRY(LookAheadFollower(from, depth, branch, f, score, bt, history, bits, 0));
  }
  return kOk;
}

// Passes through null nodes to the grammar nodes behind them. The level limit also ends the
// recursion if null nodes form a loop. Each transition of a node that is not null then names a
// word end to look for below from.
Error LexTreeDp::LookAheadFollower(lextreenode* from, uint32_t depth, uint32_t branch, const fsmnode* f,
                                   int16_t score, uint32_t bt, uint32_t history, uint8_t* bits, uint32_t level) {
  if (f->IsNull()) {
    if (level >= kFsmMaxNullDepth) return kOk;
    const uint32_t* l = FollowersOf(f);
    for (uint32_t i = 0; i < FollowerCount(l); ++i) {
      const fsmnode* g = m_pFsm->GetNode(l[1 + i]);
      if (g != nullptr && g->IsActive())
        VX_TRY(LookAheadFollower(from, depth, branch, g, score, bt, history, bits, level + 1));
    }
    return kOk;
  }
  const lextreenode* fromChildren = ChildrenOf(from);
  const int32_t before = int32_t{score} - m_frameOffset;
  for (uint32_t k = TransCount(f); k-- > 0;) {
    const uint32_t idx = f->trans[1 + k];
    if (idx == 0 || idx >= m_endCount || m_ends[idx].node == nullptr) continue;
    lextreenode* w = m_ends[idx].node;
    if (w == from) continue;
    const fsmtransinfo* info = m_ends[idx].info;
    if (branch < kNoBranchFilter && info != nullptr && info->rootBranch != branch) continue;
    // The record keeps the depth up to 255 (0 for deeper word ends). A
    // loaded context carries it as stored: a depth past the root is a data
    // error, not a walk off the tree.
    const uint32_t wd = info != nullptr && info->depth != 0 ? info->depth : DepthOf(w);
    if (wd <= depth) continue;
    const uint32_t k1 = wd - depth;
    lextreenode* n = w;
    lextreenode* n2 = nullptr;
    // Climbs from the word end to the level just below from, with n2 one level under n. For from
    // at depth 2 and a word end at depth 5, k1 is 3: two steps take n to depth 3 and leave n2 at
    // depth 4.
    for (uint32_t s = 1; s < k1 && n != nullptr; ++s) {
      n2 = n;
      n = n->parent;
    }
    if (n == nullptr) return err_GenerateErrorData(kMsgBadDepth);
    // A word end in another subtree arrives at the same level but under a different parent.
    if (n->parent != from) continue;
    const HmmEntry* ne = EntryOf(n);
    if (ne == nullptr) return err_GenerateErrorData(kMsgNoHmm);
    const int32_t e = before + EnterCost(ne);
    const uint32_t nc = n->ChildCount();
    if (e < m_threshold) {
      uint32_t la = 0;
      // Tells n which child leads on to this word. The index is raised by one because 0 means no
      // child is named, and a single child needs no choice.
      if (n2 != nullptr && nc > 1) la = 1u + static_cast<uint32_t>(n2 - ChildrenOf(n));
      VX_TRY(ExtendToNode(n, history, static_cast<int16_t>(e), Clamp16(before), bt, la,
                          true));
    }
    // Set even if the entry failed the threshold, because later frames go by the bits and the
    // child may be within the beam then.
    if (bits != nullptr) SetBit(bits, static_cast<uint32_t>(n - fromChildren));
  }
  return kOk;
}

// ------------------------------------------------------------ the frame

Error LexTreeDp::UpdateHeap(LexTreeHeap* heap, bool* keep) {
  // Moves the theories of one heap to the current frame. The heap goes on the wheel with its first
  // survivor, or is freed when there is none, which keep reports to the caller.
  const uint32_t L = heap->last;
  const HmmEntry* hmm = heap->hmm;
  const int32_t f = m_frameOffset;
  lextreenode* node = heap->node;
  m_consumed += heap->count;
  bool onWheel = false;
  uint32_t i = 0;
  while (i < heap->count) {
    LexTreeTheory* t = heap->theories[i];
    bool alive = true;
    // Created earlier in this frame with the frame's cost already in its score. Only the threshold
    // is checked, since pruning may have lowered it meanwhile.
    if (Parity(t) == m_parity) {
      alive = t->best < m_threshold;
    } else {
      const uint32_t n = t->highest;
      uint32_t* bt = t->Bt();
      int32_t newHighest = -1;
      const int16_t oldL = t->score[L];
      const uint32_t oldBtL = bt[L];
      // Children are entered from the last state's previous score, so this has to happen before
      // the states below are overwritten.
      if (n == L && node->ChildCount() > 0 && oldL < kPrunedCost) VX_TRY(ExtendFollowers(heap, t, oldL, oldBtL));
      int16_t best = kPrunedCost;
      // The state above the highest live one can only be reached from below, so there is nothing
      // to compare it with.
      if (n < L && t->score[n] < kPrunedCost) {
        const int32_t s = int32_t{t->score[n]} + CachedCost(m_pCache, hmm->states[n + 1]) - f;
        if (s < m_threshold) {
          t->score[n + 1] = static_cast<int16_t>(s);
          bt[n + 1] = bt[n];
          newHighest = static_cast<int32_t>(n + 1);
          best = static_cast<int16_t>(s);
        }
      }
      // Goes downwards so that score[j - 1] is still the previous frame's value when state j reads
      // it. With scores 40 and 30 in states 0 and 1, costs 25 and 28 for states 1 and 2, and
      // offset 20, state 2 becomes 30 + 28 - 20 = 38; state 1 keeps its own 30, which beats 40,
      // and becomes 35.
      for (uint32_t j = n; j >= 1; --j) {
        const bool fromPrev = t->score[j - 1] < t->score[j];
        const int16_t from = fromPrev ? t->score[j - 1] : t->score[j];
        const int32_t s = from < kPrunedCost ? int32_t{from} + CachedCost(m_pCache, hmm->states[j]) - f : INT32_MAX;
        if (s < m_threshold) {
          t->score[j] = static_cast<int16_t>(s);
          if (fromPrev) bt[j] = bt[j - 1];
          if (newHighest < 0) newHighest = static_cast<int32_t>(j);
          if (s < best) best = static_cast<int16_t>(s);
        } else {
          t->score[j] = kPrunedCost;
          bt[j] = 0;
        }
      }
      int32_t s0 = INT32_MAX;
      // ExtendToNode kept this entry because it beat staying in state 0, so no second comparison
      // is needed. Its score already includes this frame's cost and offset.
      if ((t->flags & kLexThPending) != 0) {
        s0 = t->pendingScore;
        bt[0] = t->pendingBt;
        t->flags = static_cast<uint16_t>(t->flags & ~kLexThPending);
        t->pendingScore = kPrunedCost;
      } else if (t->score[0] < kPrunedCost) {
        s0 = int32_t{t->score[0]} + EnterCost(hmm) - f;
      }
      if (s0 < m_threshold) {
        t->score[0] = static_cast<int16_t>(s0);
        if (newHighest < 0) newHighest = 0;
        if (s0 < best) best = static_cast<int16_t>(s0);
      } else {
        t->score[0] = kPrunedCost;
        bt[0] = 0;
      }
      if (newHighest < 0) {
        alive = false;
      } else {
        t->highest = static_cast<uint8_t>(newHighest);
        for (uint32_t j = static_cast<uint32_t>(newHighest) + 1; j <= L; ++j) t->score[j] = kPrunedCost;
        t->best = best >= kPrunedCost ? kPrunedCost : best;
        t->flags = static_cast<uint16_t>((t->flags & ~kLexThParity) | m_parity);
      }
    }
    if (alive) {
      if (t->best < kPrunedCost) NoteBest(t->best, node);
      if (t->highest == L && (t->flags & kLexThWordEnd) != 0 && node->IsWordEnd()) {
        bool found = false;
        VX_TRY(CreateDummyNodesForValidFSM(node, t, &found));
        // The grammar has no place for this word after this history. Dropping the flag spares
        // later frames the same lookup, and in a leaf the theory has nowhere left to go.
        if (!found) {
          t->flags = static_cast<uint16_t>(t->flags & ~kLexThWordEnd);
          if (node->ChildCount() == 0) alive = false;
        }
      }
    }
    if (!alive) {
      FreeTheory(heap, t);
      // The last theory fills the gap, so i stays where it is and that theory is looked at next.
      heap->theories[i] = heap->theories[heap->count - 1u];
      --heap->count;
      continue;
    }
    ++m_produced;
    if (!onWheel && (heap->depthParity & 1u) != m_parity) {
      // Put also sets the heap's parity, from which ExtendToNode sees that theories added from now
      // on must be counted there.
      VX_TRY(Put(heap));
      onWheel = true;
    } else {
      onWheel = true;
    }
    ++i;
  }
  if (heap->count == 0) {
    if ((heap->depthParity & 1u) != m_parity) {
      FreeHeap(heap);
      *keep = false;
      return kOk;
    }
  }
  *keep = true;
  if (m_heapPruning < 100 && heap->count >= 2) {
    int16_t best = kPrunedCost, worst = INT16_MIN;
    for (uint32_t k = 0; k < heap->count; ++k) {
      if (heap->theories[k]->best < best) best = heap->theories[k]->best;
      if (heap->theories[k]->best > worst) worst = heap->theories[k]->best;
    }
    if (best < kPrunedCost) {
      // The limit lies the given percentage of the way from the heap's best score to the
      // threshold: best 100, threshold 500 and 50 percent give 300, and theories above that are
      // dropped. A setting of 100 or more turns this step off.
      const int32_t limit = best + int32_t{m_heapPruning} * (int32_t{m_threshold} - best) / 100;
      if (worst > limit) {
        for (uint32_t k = 0; k < heap->count;) {
          LexTreeTheory* t = heap->theories[k];
          if (t->best > limit) {
            FreeTheory(heap, t);
            heap->theories[k] = heap->theories[heap->count - 1u];
            --heap->count;
            if (m_produced > 0) --m_produced;
            continue;
          }
          ++k;
        }
      }
    }
  }
  return kOk;
}

// ------------------------------------------------------------ between words

Error LexTreeDp::CreateDummyNodesForValidFSM(const lextreenode* node, const LexTreeTheory* t, bool* found) {
  *found = false;
  // A history without followers cannot continue. The start of the utterance has no history node to
  // test and goes straight to the word's list.
  if (t->history != kLexNoHistory) {
    const fsmnode* h = m_pFsm->GetNode(t->history);
    if (h == nullptr || h->followers == nullptr) return kOk;
  }
  const uint32_t idx = InfoOf(node);
  if (idx == 0 || idx >= m_endCount || m_ends[idx].info == nullptr) return kOk;
  const fsmtransinfo* info = m_ends[idx].info;
  fsmnode** items = nullptr;
  uint32_t n = 0;
  VX_TRY(m_pFsm->FindFollowersInLists(t->history, info->count, info->ids, &items, &n));
  for (uint32_t i = 0; i < n; ++i) {
    fsmnode* g = items[i];
    // The mark limits a grammar node to one dummy node, however many theories arrive there. Code
    // that drops the dummy node has to clear the mark, otherwise this test would keep the grammar
    // node from getting a new one.
    if ((g->word & kFsmDummy) == 0) {
      DummyNode* d = nullptr;
      VX_TRY(m_dummies->AddDummyNode(&d));
      d->node = g;
      d->hasFollowers = g->followers != nullptr ? 1 : 0;
      g->word |= kFsmDummy;
    }
  }
  *found = n > 0;
  return kOk;
}

// Fills the level-1 lists anew from theories that stand in the last state of their HMM. The search
// goes from the grammar to the tree: each transition of a dummy node's grammar node names a word
// end, whose heap is then looked through.
Error LexTreeDp::TreeExitToDummyNode() {
  const fsmnode* start = m_pFsm->StartNode();
  for (uint32_t d = 0; d < m_dummies->Count(); ++d) {
    DummyNode* dn = m_dummies->Node(d);
    dn->level1Count = 0;
    const fsmnode* g = dn->node;
    const bool final = (g->word & kFsmFinal) != 0;
    for (uint32_t k = 0; k < TransCount(g); ++k) {
      const uint32_t idx = g->trans[1 + k];
      if (idx == 0 || idx >= m_endCount || m_ends[idx].node == nullptr) continue;
      const LexTreeHeap* heap = HeapOf(m_ends[idx].node);
      if (heap == nullptr) continue;
      const uint32_t L = heap->last;
      for (uint32_t i = 0; i < heap->count; ++i) {
        LexTreeTheory* t = heap->theories[i];
        if (t->highest != L || t->score[L] >= kPrunedCost) continue;
        // A theory that lost its word-end flag in UpdateHeap is still considered for a final
        // grammar node.
        if ((t->flags & kLexThWordEnd) == 0 && !final) continue;
        fsmhit hit{0, kDummyNoFirstNull};
        if (t->history == kLexNoHistory) {
          // Without a history only the grammar's start node can be reached.
          if (g != start) continue;
        } else if (!m_pFsm->NodeHasFollower(t->history, g->Id(), 0, &hit, nullptr, 1)) {
          continue;
        }
        m_dummies->AddTheoryToLevel1(dn, t->score[L], t->history, t->Bt()[L], hit.count, hit.firstIndex);
      }
    }
  }
  return kOk;
}

// Puts the nodes in order, best first, and returns how many may re-enter the tree, with a score
// limit for their exits. Odd and even frames have their own percentage and cap. With fewer than
// two candidates, or with m_unlimited set, nothing is cut here.
uint32_t LexTreeDp::GetSortedDummyNodesToExtend(int16_t* limit) {
  uint32_t n = 0;
  m_dummies->GroupDummyNodesWithFollowers(&n);
  if (n < 2 || m_unlimited != 0) {
    *limit = kPrunedCost;
    return n;
  }
  const bool odd = (m_framesProcessed & 1u) != 0;
  int32_t p = odd ? m_oddPercent : m_evenPercent;
  // The limit lies p percent of the way from a reference r to the threshold. In even frames r is
  // the second node's best score: 200 with p 50 and threshold 600 gives 400. For p from 101 to 199
  // the percentage is p - 100 and r is the previous frame's best, which odd frames use in any
  // case. In even frames p 100 gives the threshold itself.
  int32_t r = p > 99 ? 0 : m_dummies->Node(1)->level2[0].score;
  if (p >= 101 && p <= 199) {
    p -= 100;
    r = m_frameOffset;
  }
  if (odd) r = m_frameOffset;
  const uint32_t frameCap = odd ? m_oddCap : m_evenCap;
  const uint32_t cap = m_minCap > frameCap ? m_minCap : frameCap;
  int32_t lim = r + p * (int32_t{m_threshold} - r) / 100;
  const int32_t top = int32_t{m_threshold} - m_wordPenalty;
  if (top < lim) lim = top;
  if (n > cap) {
    n = cap;
    // Node n is the first one left out. Its score also bounds the limit, so that exits worse than
    // it are not taken from the nodes that stay.
    const int32_t s = m_dummies->Node(n)->level2[0].score;
    if (s < lim) lim = s;
  }
  while (n > 0 && m_dummies->Node(n - 1)->level2[0].score > lim) --n;
  *limit = Clamp16(lim);
  return n;
}

// Starts new words from a dummy node, whose grammar id becomes the history of the theories. bt is
// the id of a backtrace unit that ExtendDummyNodes writes only afterwards.
Error LexTreeDp::ReEnter(DummyNode* dn, int16_t entering, uint32_t bt) {
  const uint32_t history = dn->node->Id();
  const int32_t before = int32_t{entering} - m_frameOffset;
  auto plain = [&](const uint8_t* bits, bool guided) -> Error {
    bool skipSilence = false;
    if (m_silence != nullptr && bits == nullptr) {
      const uint32_t idx = InfoOf(m_silence);
      skipSilence = m_silence->IsWordEnd() && idx != 0 && idx < m_endCount && m_ends[idx].info != nullptr &&
                    m_ends[idx].info->count == 1;
    }
    lextreenode* children = m_root->children;
    for (uint32_t k = 0; k < m_rootChildren; ++k) {
      lextreenode* c = &children[k];
      if (bits != nullptr && !TestBit(bits, k)) continue;
      if (skipSilence && c == m_silence) continue;
      const HmmEntry* ce = EntryOf(c);
      if (ce == nullptr) return err_GenerateErrorData(kMsgNoHmm);
      const int32_t e = before + EnterCost(ce);
      if (e >= m_threshold) continue;
      VX_TRY(ExtendToNode(c, history, static_cast<int16_t>(e), Clamp16(before), bt, 0, guided));
    }
    return kOk;
  };
  // Decides between all root branches and only those the grammar can use. Bits from an earlier
  // frame are used again, because the dummy node keeps its grammar position; if none is set, all
  // branches are tried. Otherwise look-ahead runs now, unless the closure is too large for it.
  if (m_lookAheadDepth == 0) return plain(nullptr, false);
  if (dn->lookAhead != nullptr) {
    bool any = false;
    for (uint32_t k = 0; k < m_rootChildren && !any; ++k) any = TestBit(dn->lookAhead, k);
    return any ? plain(dn->lookAhead, true) : plain(nullptr, false);
  }
  const uint32_t closure = m_pFsm->ComputeNodeClosureSize(dn->node);
  if (closure + 2 >= m_pFsm->LiveCount() || closure >= m_closureLimit) return plain(nullptr, false);
  uint8_t* bits = nullptr;
  VX_TRY(m_dummies->GetLookAhead(dn, &bits));
  return LookAhead(m_root, history, entering, bt, bits);
}

Error LexTreeDp::ExtendDummyNodes() {
  int16_t limit = kPrunedCost;
  const uint32_t n = GetSortedDummyNodesToExtend(&limit);
  for (uint32_t d = 0; d < n; ++d) {
    DummyNode* dn = m_dummies->Node(d);
    // Comes before StartGroup and before the id is reserved, since it adds units of its own and
    // changes the exits' predecessors.
    if (dn->nullPassed != 0 && m_nullBacktraces != 0) VX_TRY(CreateBackTraceForNullNodes(dn, limit));
    backtracemanager_StartGroup(m_bt);
    const uint32_t id = dn->node->Id();
    for (uint32_t j = 0; j < dn->level2Count; ++j) {
      const dummynodeexit& x = dn->level2[j];
      // Exits are sorted, so the first one beyond a limit ends the list.
      if (int32_t{x.score} + m_wordPenalty > m_threshold || x.score > limit) break;
      if (j == 0) {
        const uint32_t next = backtracemanager_GetNextBacktraceID(m_bt);
        // The new theories need the unit's id before it exists, so it is predicted. A distance
        // above kBtMaxShortLink takes an extra unit first: with next 40000 and payload 5000 the
        // distance is 35000 and the id is 40001. This relies on ReEnter adding no units.
        const uint32_t reserved = next + (next - x.payload > kBtMaxShortLink ? 1u : 0u);
        m_extended = false;
        VX_TRY(ReEnter(dn, Clamp16(int32_t{x.score} + m_wordPenalty), reserved));
        // No branch accepted the entry, so no theory refers to the reserved id and the whole group
        // is left out.
        if (!m_extended) break;
        uint32_t got = 0;
        VX_TRY(AddUnit(m_bt, id, x.score, x.payload, &got));
        if (got != reserved) return err_GenerateErrorInternal();
      } else {
        // Only the best exit enters the tree. The others are recorded in the same group as
        // alternatives at this word boundary.
        VX_TRY(AddUnit(m_bt, id, x.score, x.payload, nullptr));
      }
    }
  }
  return kOk;
}

// Writes a unit for each null node between an exit's history and this node, then changes the exit
// so that it comes from the last of them. Setting nullCount to 0 keeps the same path from being
// written again for this exit.
Error LexTreeDp::CreateBackTraceForNullNodes(DummyNode* dn, int16_t limit) {
  if (dn == nullptr) return err_GenerateErrorArg("node");
  const uint32_t target = dn->node->Id();
  for (uint32_t j = 0; j < dn->level2Count; ++j) {
    dummynodeexit& x = dn->level2[j];
    if (x.score > limit) break;
    if (x.nullCount == 0) continue;
    const fsmnode* h = m_pFsm->GetNode(x.key);
    uint32_t one = 0;
    const uint32_t* ids = &one;
    uint32_t count = 0;
    if (x.nullCount == 1 && x.firstNull != kDummyNoFirstNull) {
      // With a single null node, its position among the history's followers is already known,
      // which saves the path search.
      const uint32_t* l = FollowersOf(h);
      if (x.firstNull >= FollowerCount(l)) return err_GenerateErrorInternal();
      one = l[1 + x.firstNull];
      count = 1;
    } else {
      // The path is searched again; the id array holds what fits, and a
      // path of more null nodes is searched once more with room for all.
      if (m_nullIds == nullptr) {
        VX_TRY(m_pAlloc->MallocArray(kNullIdsStart, &m_nullIds));
        m_nullIdCap = kNullIdsStart;
      }
      fsmhit hit{};
      if (!m_pFsm->NodeHasFollower(x.key, target, 0, &hit, m_nullIds, m_nullIdCap))
        return err_GenerateErrorInternal();
      count = hit.count;
      // A full id array may hold only part of the path, so the length is first counted without an
      // array.
      if (count >= m_nullIdCap) {
        fsmhit all{};
        (void)m_pFsm->NodeHasFollower(x.key, target, 0, &all, nullptr, 1);
        if (all.count > count) {
          const uint32_t room = all.count + 1u;
          uint32_t* grown = nullptr;
          VX_TRY(m_pAlloc->MallocArray(room, &grown));
          m_pAlloc->Free(m_nullIds);
          m_nullIds = grown;
          m_nullIdCap = room;
          hit = fsmhit{};
          (void)m_pFsm->NodeHasFollower(x.key, target, 0, &hit, m_nullIds, m_nullIdCap);
          count = hit.count;
        }
      }
      ids = m_nullIds;
    }
    if (count == 0) {
      // Every null node passed is silent.
      x.nullCount = 0;
      continue;
    }
    // Nearest to the history first: the search reports the innermost first.
    uint32_t prev = x.payload;
    uint32_t last = 0;
    // If null nodes A and then B follow the history, the array holds B, A. A is linked to the word
    // end and B to A, and the exit is left with key B and B's unit as payload. Each unit gets a
    // group of its own, as they do not compete.
    for (uint32_t k = count; k-- > 0;) {
      backtracemanager_StartGroup(m_bt);
      VX_TRY(AddUnit(m_bt, ids[k], x.score, prev, &prev));
      last = ids[k];
    }
    x.key = last;
    x.nullCount = 0;
    x.payload = prev;
  }
  return kOk;
}

// ------------------------------------------------------------ pruning

Error LexTreeDp::PruningCheck(bool final) {
  if (m_produced < m_nextCheck) return kOk;
  // Projects the frame's total from the share of the previous frame's theories consumed so far:
  // 300 made from 500 out of 2000 gives 1200. Pruning starts when the projection reaches the
  // limit, before all those theories exist.
  const uint64_t projection = m_consumed == 0 ? m_produced : uint64_t{m_produced} * m_prevActive / m_consumed;
  if (projection >= static_cast<uint64_t>(m_curMax)) VX_TRY(RePrune(final, projection));
  uint32_t check = m_produced + kCheckStep;
  if (check < kCheckStart) check = kCheckStart;
  if (check > static_cast<uint32_t>(m_curMax)) check = static_cast<uint32_t>(m_curMax);
  m_nextCheck = check;
  return kOk;
}

// Lowers the threshold with a histogram of the scores made so far and drops what lies outside.
// Only this frame's output is cut; heaps still waiting meet the new threshold in UpdateHeap. Pause
// exits take part only at the end of the frame, once ProcessSilence has built their lists.
Error LexTreeDp::RePrune(bool final, uint64_t projection) {
  bool halving = false;
  const uint32_t target = HistogramTarget(m_produced, static_cast<uint32_t>(m_curMax),
                                          projection > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(projection),
                                          &halving);
  uint32_t n = 0;
  // Counted in a pass of its own so that the score array is large enough before it is filled.
  for (void** p = m_frameStart; p != m_wheel.write; p = wheelex_Next(&m_wheel, p))
    n += static_cast<LexTreeHeap*>(*p)->count;
  if (final)
    for (uint32_t d = 0; d < m_dummies->Count(); ++d) n += m_dummies->Node(d)->silenceCount;
  if (n > m_scoreCapacity) {
    const uint32_t capacity = vx_GrowCapacity(m_scoreCapacity, n);
    VX_TRY(m_pAlloc->ReallocArray(&m_scores, capacity));
    m_scoreCapacity = capacity;
  }
  uint32_t i = 0;
  for (void** p = m_frameStart; p != m_wheel.write; p = wheelex_Next(&m_wheel, p)) {
    const LexTreeHeap* h = static_cast<LexTreeHeap*>(*p);
    for (uint32_t k = 0; k < h->count; ++k) m_scores[i++] = h->theories[k]->best;
  }
  if (final) {
    for (uint32_t d = 0; d < m_dummies->Count(); ++d) {
      const DummyNode* dn = m_dummies->Node(d);
      for (uint32_t k = 0; k < dn->silenceCount; ++k) m_scores[i++] = dn->silence[k].score;
    }
  }
  const int16_t best = m_frameBest;
  const int16_t thr = HistogramThreshold(m_scores, i, best, m_threshold, target, m_buckets, m_bucketCapacity);
  m_threshold = thr;
  ++m_prunings;
  // w trails p over the same slots and closes the gaps left by freed heaps, so the output stays
  // contiguous.
  void** w = m_frameStart;
  uint32_t dropped = 0;
  for (void** p = m_frameStart; p != m_wheel.write; p = wheelex_Next(&m_wheel, p)) {
    LexTreeHeap* h = static_cast<LexTreeHeap*>(*p);
    for (uint32_t k = 0; k < h->count;) {
      LexTreeTheory* t = h->theories[k];
      if (t->best >= thr) {
        FreeTheory(h, t);
        h->theories[k] = h->theories[h->count - 1u];
        --h->count;
        ++dropped;
        continue;
      }
      ++k;
    }
    if (h->count == 0) {
      FreeHeap(h);
      continue;
    }
    *w = h;
    w = wheelex_Next(&m_wheel, w);
  }
  m_wheel.write = w;
  if (final) {
    const uint32_t beforeExits = m_dummies->SilenceExits();
    m_dummies->PruneSilence(thr);
    dropped += beforeExits - m_dummies->SilenceExits();
  }
  m_produced = m_produced > dropped ? m_produced - dropped : 0;
  return kOk;
}

// ------------------------------------------------------------ utterances

void LexTreeDp::ClearDummies() {
  // The marks have to come off first, while the dummy nodes still tell which grammar nodes they
  // belong to.
  for (uint32_t d = 0; d < m_dummies->Count(); ++d) {
    fsmnode* g = m_dummies->Node(d)->node;
    if (g != nullptr) g->word &= ~kFsmDummy;
  }
  m_dummies->Clear(0);
}

// Starts the search with a single theory in the silence branch, with score 0 and no history. The
// previous utterance has to be ended first, as its heaps still occupy the tree nodes.
Error LexTreeDp::InitNewUtterance(uint32_t startFrame) {
  if (m_nodesLive) VX_TRY(EndUtterance());
  VX_TRY(DpBase::InitNewUtterance(startFrame));
  VX_TRY(UpdateParameters(false));
  if (m_silence == nullptr) return err_GenerateErrorData("The lexical tree has no silence branch");
  // With no frame processed yet, Frame computes parity 1, so the first theory counts as not yet
  // advanced.
  m_parity = 0;
  fastallo_Init(&m_nodes, m_pAlloc, kLexChunkBytes);
  m_nodesLive = true;
  m_broken = false;
  backtracemanager_Reset(m_bt);
  ClearDummies();
  m_wheel.read = m_wheel.write = m_wheel.start;
  m_next = m_end = m_frameStart = m_wheel.start;
  // The first unit after the reset has id 0 and no predecessor. The first theory's backtrace id 0
  // refers to it.
  Error e = AddUnit(m_bt, kLexNoHistory, 0, kBtNoPredecessor, nullptr);
  LexTreeHeap* heap = nullptr;
  if (e == kOk) e = NewHeap(m_silence, &heap);
  if (e != kOk) {
    (void)EndUtterance();
    return e;
  }
  LexTreeTheory* t = nullptr;
  m_produced = 0;
  e = AddTheoryToHeap(heap, 0, 0, false, false, &t);
  if (e == kOk && t == nullptr) e = err_GenerateErrorInternal();
  if (e == kOk) {
    m_next = nullptr;  // the ring is empty: putting cannot meet the input
    e = Put(heap);
  }
  if (e != kOk) {
    FreeHeap(heap);
    // The wheel may already hold the heap just freed, so it is emptied before EndUtterance walks
    // it.
    m_wheel.write = m_wheel.read;
    (void)EndUtterance();
    return e;
  }
  t->history = kLexNoHistory;
  t->Bt()[0] = 0;
  *m_wheel.write = nullptr;
  m_frameOffset = 0;
  m_prevActive = 1;
  m_cumOffset = 0;
  m_bestNode = m_silence;
  m_threshold = m_beamRange;
  m_curMax = m_accuracy;
  m_trailingSilence = 0;
  m_sumProduced = 0;
  m_prunings = 0;
  return kOk;
}

Error LexTreeDp::Process() {
  if (!HasFrameLeft() || !m_nodesLive) return kOk;
  // A frame that failed half way leaves theories of two frames mixed, so nothing more is processed
  // until a new utterance begins.
  if (m_broken) return err_GenerateErrorState(0);
  const Error e = Frame();
  if (e != kOk) m_broken = true;
  return e;
}

Error LexTreeDp::Frame() {
  const uint32_t frameIndex = m_startFrame + m_framesProcessed;
  m_pCache = m_dcf.GetpCachedDistances(m_dcf.distObject);
  // Scores lose the previous frame's best when they move on, which keeps them in the 16-bit range.
  // The sum of these offsets is needed to get back to absolute scores.
  m_cumOffset += m_frameOffset;
  const uint8_t* frame = static_cast<const uint8_t*>(m_pFrames->ItemN(frameIndex));
  const int32_t dim = GetVectorDim();
  const uint8_t flag =
      frame != nullptr && dim >= 0 && static_cast<uint32_t>(dim) < m_pFrames->ItemSize() ? frame[dim] : 1;
  // The flag is the byte behind the feature vector, or 1 when the frame has no such byte. Flag 0
  // while the silence branch was best lowers the theory limit to m_cappedMax; otherwise a lowered
  // limit goes back to m_accuracy and the threshold to the full beam.
  if (flag == 0 && m_bestNode == m_silence) {
    m_curMax = m_cappedMax;
  } else if (m_curMax == m_cappedMax) {
    m_curMax = m_accuracy;
    m_threshold = m_beamRange;
  }
  // 1. The frame's counters.
  m_parity = static_cast<uint8_t>((m_framesProcessed + 1u) & 1u);
  // The threshold recovers step by step after pruning: 400 becomes 500 for the next frame, up to
  // the beam range.
  m_threshold = Clamp16(int32_t{m_threshold} + kThresholdStep);
  if (m_threshold > m_beamRange) m_threshold = m_beamRange;
  m_produced = 0;
  m_consumed = m_dummies->SilenceExits();
  m_nextCheck = static_cast<uint32_t>(m_curMax) < kCheckStart ? static_cast<uint32_t>(m_curMax) : kCheckStart;
  m_frameBest = kPrunedCost;
  VX_TRY(backtracemanager_IncrementFrame(m_bt));
  // 2. Re-entry from the dummy nodes, behind this frame's input.
  m_next = m_wheel.read;
  m_end = m_wheel.write;
  m_frameStart = m_end;
  // Runs before the heaps because the level-2 lists still hold the previous frame's exits. Entries
  // into theories that are waiting become pending ones, which UpdateHeap takes up in the loop
  // below.
  VX_TRY(ExtendDummyNodes());
  // 3. The heaps of the previous frame.
  while (m_next != m_end) {
    LexTreeHeap* heap = static_cast<LexTreeHeap*>(*m_next);
    m_next = wheelex_Next(&m_wheel, m_next);
    bool keep = false;
    VX_TRY(UpdateHeap(heap, &keep));
    VX_TRY(PruningCheck(false));
  }
  // 4. Pauses, word ends, and the dummy nodes left without exits.
  const int32_t pause = int32_t{CachedCost(m_pCache, m_garbageIds[2])} - m_frameOffset;
  // Level 1 still holds the previous frame's word ends. They join the pause list and take on this
  // frame's pause cost; TreeExitToDummyNode would overwrite them if it ran first.
  m_dummies->ProcessSilence(static_cast<int16_t>(pause), m_threshold);
  VX_TRY(TreeExitToDummyNode());
  uint32_t withExits = 0;
  m_dummies->ProcessLevel2(&withExits);
  // Clear frees the dummy nodes but does not touch the grammar marks, so these are removed
  // beforehand.
  for (uint32_t d = withExits; d < m_dummies->Count(); ++d) m_dummies->Node(d)->node->word &= ~kFsmDummy;
  m_dummies->Clear(withExits);
  if (withExits > 0 && m_dummies->BestLevel2() < m_frameBest) {
    // Here the best score of the frame belongs to a word end or a pause, not to a theory inside
    // the tree. m_trailingSilence counts such frames in a row.
    m_frameBest = m_dummies->BestLevel2();
    ++m_trailingSilence;
  } else {
    m_trailingSilence = 0;
  }
  m_produced += m_dummies->SilenceExits();
  VX_TRY(PruningCheck(true));
  // The input is used up, so the wheel now begins at this frame's output, which the next frame
  // will read.
  m_wheel.read = m_frameStart;
  m_frameOffset = m_frameBest;
  m_prevActive = m_produced;
  m_sumProduced += m_produced;
  VX_TRY(UpdateGarbageArrays(frameIndex, static_cast<uint32_t>(static_cast<uint16_t>(m_frameOffset))));
  ++m_framesProcessed;
  return kOk;
}

void LexTreeDp::RestoreTree(lextreenode* node) {
  // Depth first over the active part of the tree only: an inactive node
  // has no active descendants it could reach except through its own
  // children, so every node is visited.
  LexTreeHeap* h = HeapOf(node);
  // Has to be fetched before FreeHeap returns the heap that stores it.
  lextreenode* children = h != nullptr ? h->savedChildren : node->children;
  const uint32_t n = node->ChildCount();
  if (h != nullptr) FreeHeap(h);
  for (uint32_t i = 0; i < n; ++i) RestoreTree(&children[i]);
}

Error LexTreeDp::EndUtterance() {
  if (!m_nodesLive) return kOk;
  if (m_broken) {
    // In a frame that stopped half way, the range from read to write may include overwritten slots
    // or freed heaps, so the whole tree is searched instead. After a complete frame the wheel
    // lists the live heaps.
    RestoreTree(m_root);
  } else {
    for (void** p = m_wheel.read; p != m_wheel.write; p = wheelex_Next(&m_wheel, p))
      FreeHeap(static_cast<LexTreeHeap*>(*p));
  }
  m_wheel.read = m_wheel.write = m_wheel.start;
  fastallo_Terminate(&m_nodes);
  m_nodesLive = false;
  // The dummy nodes stay with their exits, but the marks go now: if the exit maximum changes,
  // UpdateParameters drops the nodes before ClearDummies could find their grammar nodes.
  for (uint32_t d = 0; d < m_dummies->Count(); ++d) {
    fsmnode* g = m_dummies->Node(d)->node;
    if (g != nullptr) g->word &= ~kFsmDummy;
  }
  return kOk;
}

}  // namespace orvex
