/*
 * Searches the phone tree frame by frame with Viterbi paths that carry only a start frame and the
 * category of the preceding word, and posts likely words under their start frames in the start
 * list. InitContext builds the look-ahead table and buffers, InitNewUtterance enters the leading
 * silence, and each FrameDPacoust call starts words, advances the previous frame's heaps, updates
 * the silences and posts word ends. An active tree node holds its heap in place of its child
 * pointer, so children and words must be read through ChildrenOf and WordsOf.
 * RegisterDistCalcFuncs must follow InitContext, which drops the earlier registration, and precede
 * the first frame.
 */
#include "slm/decoder/prefilter.h"

#include <algorithm>
#include <cstring>

#include "decoder/tree/tree_blocks.h"
#include "decoder/tree/tree_histogram.h"
#include "platform/param/param_db.h"
#include "platform/text/vxstdlib.h"

namespace orvex {

namespace {

constexpr uint32_t kTheoryHeader = sizeof(PfTheory);
// Theory and heap records of up to 64 words come from the free lists.
uint32_t TheoryWords(uint32_t states) {
  // The 16-bit scores are rounded up to an even count so that the 32-bit start frames behind them
  // stay aligned. With 3 states the arrays take 2 x 4 + 4 x 3 = 20 bytes after the header. A block
  // must be given back with the same state count it was taken with.
  return TreeBlockWords(kTheoryHeader + 2 * ((states + 1u) & ~1u) + 4 * size_t{states});
}
uint32_t PointerWords(uint32_t n) { return TreeBlockWords(n * sizeof(void*)); }

// A cost too large for the range becomes the pruned mark itself, so a sum that grows out of range
// turns into a pruned state and does not wrap to a good score.
int16_t Clamp16(int32_t v) { return static_cast<int16_t>(v > kPfPruned ? kPfPruned : (v < -32768 ? -32768 : v)); }

// A child of the root may hold several theories, told apart by their preceding category: 2 for 4
// categories, 3 for 8, otherwise 4. Deeper nodes keep one, so from the second level on the
// categories compete and the survivor's key stands for them all until the word end.
uint8_t HeapLimit(uint32_t depth, uint32_t k) {
  if (depth != 1) return 1;
  return k == 4 ? 2 : (k == 8 ? 3 : 4);
}

int CompareLevel1(const void* a, const void* b) {
  const DummyNode* x = *static_cast<DummyNode* const*>(a);
  const DummyNode* y = *static_cast<DummyNode* const*>(b);
  // Nodes with followers sort before the others whatever their scores, which lets the caller take
  // them as one run from the front. Within each group the first level-1 exit decides, and a node
  // without exits counts with the empty score.
  if (x->hasFollowers != y->hasFollowers) return x->hasFollowers != 0 ? -1 : 1;
  const int16_t sx = x->level1Count != 0 ? x->level1[0].score : kDummyEmptyScore;
  const int16_t sy = y->level1Count != 0 ? y->level1[0].score : kDummyEmptyScore;
  return sx < sy ? -1 : (sx > sy ? 1 : 0);
}

}  // namespace

// ------------------------------------------------------------ dummy nodes

Error SlmDummyNodeManager::Create(OOCAllocator& mem, OOCAllocator& own, fastallo* blocks, SlmDummyNodeManager** out) {
  return OOC_NewObject(mem, out, &own, blocks);
}

SlmDummyNodeManager::~SlmDummyNodeManager() { FreeAll(); }

// The flag marks a word that already has a dummy node. It has to go whenever the node goes, or
// WordEnds would skip the word from then on.
void SlmDummyNodeManager::ClearBit(const DummyNode* node) {
  const SlmDummyNode* d = static_cast<const SlmDummyNode*>(node);
  if (m_dict != nullptr && d->word < m_dict->WordCount()) m_dict->CountByte(d->word) &= ~kTransdictDummyFlag;
}

// The flags are cleared first because the base class releases the nodes that name the words.
void SlmDummyNodeManager::Clear(uint32_t from) {
  for (uint32_t i = from; i < m_count; ++i) ClearBit(m_nodes[i]);
  DummyNodeManager::Clear(from);
}

Error SlmDummyNodeManager::CreateDummyNode(DummyNode** out) { return TakeNodeBlock(sizeof(SlmDummyNode), out); }

void SlmDummyNodeManager::FreeDummyNode(DummyNode* node) {
  if (node != nullptr) GiveNodeBlock(node, sizeof(SlmDummyNode));
}

void SlmDummyNodeManager::FreeUnusedLevel1() {
  uint32_t i = 0;
  while (i < m_count) {
    if (m_nodes[i]->level1Count != 0) {
      ++i;
      continue;
    }
    ClearBit(m_nodes[i]);
    FreeDummyNode(m_nodes[i]);
    // The last node fills the gap and i stays where it is, so the moved node is tested in the next
    // round. This changes the order of the nodes, which is why sorting comes afterwards.
    m_nodes[i] = m_nodes[m_count - 1];
    m_nodes[--m_count] = nullptr;
  }
}

void SlmDummyNodeManager::GetSortedOnLevel1DummyNodesWithFollowers(uint32_t* count, uint32_t sortedFront) {
  // Only the front is read in order: a partial sort puts it in place.
  if (m_count > 1) {
    // Behind the sorted front the order is unspecified. The count given back is therefore the
    // length of the leading run of nodes with followers, which can be less than their total;
    // PostCandidates counts them itself.
    const uint32_t front = sortedFront < m_count ? sortedFront : m_count;
    std::partial_sort(m_nodes, m_nodes + front, m_nodes + m_count,
                      [](const DummyNode* x, const DummyNode* y) { return CompareLevel1(&x, &y) < 0; });
  }
  uint32_t n = 0;
  while (n < m_count && m_nodes[n]->hasFollowers != 0) ++n;
  *count = n;
}

// ------------------------------------------------------------ set-up

Error Prefilter::ConstructInit(OOCAllocator* alloc, StartList* list) {
  Free();
  m_alloc = alloc;
  m_list = list;
  fastallo_Init(&m_blocks, alloc, kPfChunkBytes);
  m_blocksReady = true;
  wheelex_Init(&m_wheel, alloc);
  m_level = kPfNoOptimisation;
  return SlmDummyNodeManager::Create(*alloc, *alloc, &m_blocks, &m_dummies);
}

// While a node is active its children field is really a heap pointer, and the true child array
// waits in the heap's saved field. Indexing node->children directly would then walk over heap
// memory.
lextreenode* Prefilter::ChildrenOf(const lextreenode* node) const {
  const PfHeap* h = HeapOf(node);
  return h != nullptr ? h->saved : node->children;
}

SlmWordList Prefilter::WordsOf(const lextreenode* node) const {
  const PfHeap* h = HeapOf(node);
  if (h == nullptr) return m_slm->WordsAt(node);
  // WordsAt gets a copy of the node with the child pointer and HMM id it had before activation,
  // since the real node carries the heap pointer and the active bit for as long as its heap lives.
  lextreenode copy = *node;
  std::memcpy(&copy.children, &h->saved, sizeof copy.children);
  copy.hmmId = static_cast<uint16_t>(copy.hmmId & ~kPfActiveBit);
  return m_slm->WordsAt(&copy);
}

Error Prefilter::InitContext(IContext* context) {
  // Releasing comes before any member is switched to the new context: freeing the heaps writes
  // child pointers back into the old tree, and clearing the dummy nodes resets flags in the old
  // transcription dictionary.
  FreeDp();
  FreeSmearedLM();
  m_context = context;
  IAcMod* acmod = context->BorrowIAcMod();
  if (acmod == nullptr || acmod->BorrowLangInfo() == nullptr) return err_GenerateErrorInternal();
  m_shift = vx_GetU16LE(acmod->BorrowLangInfo()->raw + 6);
  // The model's silence state scores the pauses after word ends.
  m_silenceState = vx_GetU16LE(acmod->BorrowLangInfo()->raw + kPfLangInfoSilenceState);
  m_slm = static_cast<ICtxSlm*>(context->GetDpInterface());
  if (m_slm == nullptr) return err_GenerateErrorInternal();
  m_dict = m_slm->BorrowHmmDict();
  m_tree = m_slm->BorrowLexTree();
  m_transdict = m_slm->BorrowTransDict();
  m_lm = m_slm->BorrowPrefilterLM();
  m_params = context->BorrowParamDB();
  if (m_dict == nullptr || m_tree == nullptr || m_transdict == nullptr || m_lm == nullptr || m_params == nullptr)
    return err_GenerateErrorInternal();
  m_haveDcf = false;
  m_level = kPfNoOptimisation;
  m_dummies->SetTransDict(m_transdict);
  // The block pool starts over here. That is possible only because FreeDp has already handed back
  // every theory, heap and dummy node taken from it.
  fastallo_Terminate(&m_blocks);
  fastallo_Init(&m_blocks, m_alloc, kPfChunkBytes);
  m_k = m_lm->K();
  m_root = m_tree->Root();
  m_rootChildren = m_root->ChildCount();
  VX_TRY(BuildSmearedLM());
  m_silenceNode = nullptr;
  lextreenode* kids = ChildrenOf(m_root);
  // The silence node is the root child that has the same HMM as the root, compared without the
  // active bit. If several match, the last one is used.
  for (uint32_t i = 0; i < m_rootChildren; ++i)
    if ((kids[i].hmmId & ~kPfActiveBit) == (m_root->hmmId & ~kPfActiveBit)) m_silenceNode = &kids[i];
  if (m_silenceNode == nullptr) return err_GenerateErrorData("Buffer corrupted: no silence node in the tree");
  void** w = nullptr;
  void** r = nullptr;
  VX_TRY(wheelex_ExtendNodeWheel(&m_wheel, &w, &r));
  m_wheel.read = r;
  m_wheel.write = w;
  VX_TRY(m_alloc->CallocArray(kPfScoreListStart, &m_scores));
  m_scoreCapacity = kPfScoreListStart;
  if (m_k == 0) return err_GenerateErrorData("Buffer corrupted: wrong prefilter section");
  VX_TRY(m_alloc->CallocArray(m_k, &m_categories));
  m_dummies->SetMaxNrDummyNodeExits(1);
  return InitNewUtterance();
}

// Builds the language model look-ahead: for each root child i a block of 1 + ChildCount rows of
// m_k bytes, row 0 for the child itself and row 1 + j for its child j. With 4 categories and 3
// children a block has 16 bytes. The extra entry at the end of m_blockAt holds the total size.
Error Prefilter::BuildSmearedLM() {
  VX_TRY(m_alloc->CallocArray(m_rootChildren + 1, &m_blockAt));
  const lextreenode* kids = ChildrenOf(m_root);
  uint32_t size = 0;
  for (uint32_t i = 0; i < m_rootChildren; ++i) {
    m_blockAt[i] = size;
    size += (1 + kids[i].ChildCount()) * m_k;
  }
  m_blockAt[m_rootChildren] = size;
  Error e = m_alloc->Malloc(size == 0 ? 1 : size, reinterpret_cast<void**>(&m_smeared));
  if (e) {
    FreeSmearedLM();
    return e;
  }
  // 255 is the highest cost a byte can hold, so it stands for "no word below here" until the walk
  // finds a cheaper one.
  std::memset(m_smeared, 255, size);
  struct Walk {
    Prefilter* p;
    Error bad;
  } walk{this, kOk};
  e = m_tree->Walk(
      [](lextreenode* node, void* data) -> Error {
        Walk& w = *static_cast<Walk*>(data);
        Prefilter& p = *w.p;
        // The root child and second-level ancestor of the word end.
        const lextreenode* second = nullptr;
        // The climb stops at the root child and leaves second at the node just below it, or null
        // when the word ends on the root child itself. Words of any greater depth share the row of
        // their second-level ancestor. The root has no parent and is skipped by the test that
        // follows.
        const lextreenode* top = node;
        while (top->parent != nullptr && top->parent != p.m_root) {
          second = top;
          top = top->parent;
        }
        if (top->parent != p.m_root) return kOk;
        const uint32_t i = p.RootIndex(top);
        uint8_t* target = p.m_smeared + p.m_blockAt[i];
        if (second != nullptr) target += (1 + static_cast<uint32_t>(second - p.ChildrenOf(top))) * p.m_k;
        const SlmWordList list = p.m_slm->WordsAt(node);
        for (uint32_t n = 0; n < list.count; ++n) {
          const uint8_t* row = p.m_lm->Row(list.words[n]);
          if (row == nullptr) continue;
          // Value 0 of a row is the category the word becomes for its successors, and value 1 + c
          // its cost after category c. A category outside the table would index past m_categories
          // later, so the set-up fails instead.
          if (PrefilterLM::RowValue(row, 0) >= p.m_k) return err_GenerateErrorData("Buffer corrupted: wrong prefilter section");
          for (uint32_t c = 0; c < p.m_k; ++c) {
            const uint32_t v = PrefilterLM::RowValue(row, 1 + c);
            if (v < 256 && v < target[c]) target[c] = static_cast<uint8_t>(v);
          }
        }
        return kOk;
      },
      &walk);
  if (e) {
    FreeSmearedLM();
    return e;
  }
  for (uint32_t i = 0; i < m_rootChildren; ++i) {
    uint8_t* l1 = m_smeared + m_blockAt[i];
    const uint32_t children = kids[i].ChildCount();
    // Row 0 becomes the minimum over the whole branch and the child rows keep the difference to
    // it. Costs 30 and 45 under a root child without words of its own give 30 for level 1, then 0
    // and 15 for level 2. The minimum must be complete before the subtraction, which then cannot
    // go below zero.
    for (uint32_t c = 0; c < m_k; ++c) {
      for (uint32_t j = 0; j < children; ++j)
        if (l1[(1 + j) * m_k + c] < l1[c]) l1[c] = l1[(1 + j) * m_k + c];
      for (uint32_t j = 0; j < children; ++j) l1[(1 + j) * m_k + c] = static_cast<uint8_t>(l1[(1 + j) * m_k + c] - l1[c]);
    }
  }
  return kOk;
}

void Prefilter::FreeSmearedLM() {
  if (m_alloc == nullptr) return;
  m_alloc->Free(m_smeared);
  m_alloc->Free(m_blockAt);
  m_smeared = nullptr;
  m_blockAt = nullptr;
}

Error Prefilter::RegisterDistCalcFuncs(const DistCalcFunc& dcf) {
  m_dcf = dcf;
  m_haveDcf = true;
  // The record's CalculateDistance serves every optimisation level,
  // including 255 (no routine of its own).
  m_costs = SlmStateCosts::From(m_dcf, nullptr);
  return kOk;
}

// The beam is covered by histogram buckets 32 wide, and the cap is the last score that fits in
// them. A beam of 1000 gives 32 buckets and a cap of 1023; anything under 200 is treated as 200,
// which gives 7 buckets and a cap of 223.
Error Prefilter::ChangeBeamW(int32_t beam) {
  if (beam < 200) beam = 200;
  uint32_t n = static_cast<uint32_t>(beam) / 32 + 1;
  if (n > kPfMaxBuckets) n = kPfMaxBuckets;
  // The cap is a 16-bit score and must stay below the pruned mark, or
  // pruned states would pass it.
  if (n > kPfMaxBeamBuckets) n = kPfMaxBeamBuckets;
  if (m_bucketCapacity < n) {
    uint32_t* b = nullptr;
    // The new array is obtained before the old one is freed, so a failed allocation leaves the old
    // buckets and capacity in place. The array grows but never shrinks here.
    VX_TRY(m_alloc->CallocArray(n, &b));
    m_alloc->Free(m_buckets);
    m_buckets = b;
    m_bucketCapacity = n;
  }
  m_beamCap = static_cast<int16_t>(32 * n - 1);
  return kOk;
}

Error Prefilter::ReadParams() {
  uint32_t v = 0;
  VX_TRY(m_params->GetParam(VX_SLMPARAM_ACCURACY, &v));
  m_accuracy = static_cast<int32_t>(v);
  m_halfAccuracy = m_accuracy / 2;
  VX_TRY(m_params->GetParam(VX_SLMPARAM_BEAM, &v));
  // The buckets are rebuilt only when the beam parameter has changed. FreeDp sets m_lastBeam to -1
  // so that the next read allocates them again.
  if (static_cast<int32_t>(v) != m_lastBeam) {
    VX_TRY(ChangeBeamW(static_cast<int32_t>(v)));
    m_lastBeam = static_cast<int32_t>(v);
  }
  VX_TRY(m_params->GetParam(VX_SLMPARAM_SPREAD_DISTANCE, &v));
  m_spreadDistance = v & 0xFF;
  VX_TRY(m_params->GetParam(VX_SLMPARAM_SPREAD_STEP, &v));
  m_spreadStep = static_cast<int32_t>(v & 0x7FFF);
  VX_TRY(m_params->GetParam(VX_SLMPARAM_LM_FACTOR, &v));
  m_factor = v & 0xFFFF;
  VX_TRY(m_params->GetParam(VX_SLMPARAM_LONG_SILENCE, &v));
  m_longSilence = v;
  VX_TRY(m_params->GetParam(VX_SLMPARAM_START_CHECK, &v));
  m_startCheck = v;
  VX_TRY(m_params->GetParam(VX_SLMPARAM_CLEAR_PENALTY, &v));
  m_clearPenalty = static_cast<int32_t>(v);
  VX_TRY(m_params->GetParam(VX_SLMPARAM_SHORT_WORD, &v));
  m_shortWord = v > kPfMaxShortWord ? kPfMaxShortWord : v;
  VX_TRY(m_params->GetParam(VX_SLMPARAM_SHORT_PENALTY, &v));
  m_shortPenalty = static_cast<int32_t>(v);
  VX_TRY(m_params->GetParam(VX_SLMPARAM_WORD_END_PENALTY, &v));
  m_wordEndPenalty = static_cast<int32_t>(v);
  VX_TRY(m_params->GetParam(VX_SLMPARAM_IN_NODE_BEAM, &v));
  m_inNodeBeam = static_cast<int32_t>(v);
  VX_TRY(m_params->GetParam(VX_SLMPARAM_CANDIDATE_LIMIT, &v));
  m_candidateLimit = static_cast<int32_t>(v);
  VX_TRY(m_params->GetParam(VX_SLMPARAM_SILENCE_PENALTY, &v));
  m_silencePenalty = static_cast<int32_t>(v);
  VX_TRY(m_params->GetParam(VX_SLMPARAM_START_MARGIN, &v));
  m_startMargin = static_cast<int32_t>(v);
  VX_TRY(m_params->GetParam(VX_SLMPARAM_PREFILTER_LEVEL, &v));
  m_level = static_cast<uint8_t>(v);
  if (m_factor != m_lastFactor) {
    // The smallest non-zero level-1 byte of the table, scaled.
    uint32_t smallest = 0;
    for (uint32_t i = 0; i < m_rootChildren; ++i)
      for (uint32_t c = 0; c < m_k; ++c) {
        const uint32_t b = Level1(i, c);
        if (b != 0 && (smallest == 0 || b < smallest)) smallest = b;
      }
    m_minLookAhead = Lm(smallest != 0 ? smallest : static_cast<uint32_t>(kPfPruned));
    m_lastFactor = m_factor;
  }
  return kOk;
}

// ------------------------------------------------------------ heaps

Error Prefilter::TakeBlock(uint32_t words, void** out) const { return TreeBlockTake(m_blocks, *m_alloc, words, out); }
void Prefilter::GiveBlock(void* block, uint32_t words) const { TreeBlockGive(m_blocks, *m_alloc, block, words); }

// Makes a heap with room for one theory but leaves the node untouched: ExtendToNode2 saves the
// child pointer and sets the active bit once a theory is in place. HMMs of more than 255 states
// are refused because state indices are kept in bytes.
Error Prefilter::CreateTheoryHeap(lextreenode* node, PfHeap** out) {
  const HmmEntry* entry = m_dict->Entry(static_cast<uint16_t>(node->hmmId & ~kPfActiveBit));
  if (entry == nullptr || entry->stateCount == 0 || entry->stateCount > 255)
    return err_GenerateErrorData("Buffer corrupted: tree names an unknown HMM");
  void* block = nullptr;
  VX_TRY(TakeBlock(TreeBlockWords(sizeof(PfHeap)), &block));
  PfHeap* h = static_cast<PfHeap*>(block);
  *h = PfHeap{};
  Error e = TakeBlock(PointerWords(1), &block);
  if (e) {
    GiveBlock(h, TreeBlockWords(sizeof(PfHeap)));
    return e;
  }
  h->theories = static_cast<PfTheory**>(block);
  h->capacity = 1;
  h->states = entry->states;
  h->last = static_cast<uint8_t>(entry->stateCount - 1);
  uint32_t depth = 1;
  // A child of the root has depth 1. Counting stops at 31, which changes nothing for the heap
  // limit, where only depth 1 is treated apart.
  for (const lextreenode* p = node->parent; p != nullptr && p != m_root && depth < 31; p = p->parent) ++depth;
  h->depth = static_cast<uint8_t>(depth);
  h->limit = HeapLimit(depth, m_k);
  h->node = node;
  *out = h;
  return kOk;
}

void Prefilter::FreeTheoryInTheoryHeap(PfHeap* heap, uint32_t i) {
  GiveBlock(heap->theories[i], TheoryWords(heap->last + 1u));
  // The later theories move down by one and keep their order, so a loop that removes entry i must
  // look at i again or run from the end.
  for (uint32_t j = i + 1; j < heap->count; ++j) heap->theories[j - 1] = heap->theories[j];
  --heap->count;
}

// Gives the node its child pointer and plain HMM id back before releasing the memory. The wheel
// slot that points to the heap is not touched; the caller has to drop it.
void Prefilter::FreeTheoryHeap(PfHeap* heap) {
  lextreenode* node = heap->node;
  std::memcpy(&node->children, &heap->saved, sizeof node->children);
  node->hmmId = static_cast<uint16_t>(node->hmmId & ~kPfActiveBit);
  for (uint32_t i = 0; i < heap->count; ++i) GiveBlock(heap->theories[i], TheoryWords(heap->last + 1u));
  GiveBlock(heap->theories, PointerWords(heap->capacity));
  GiveBlock(heap, TreeBlockWords(sizeof(PfHeap)));
}

// Finds room for a theory entering with score s on this frame's scale and e on the previous one.
// When the heap is at its limit the worst theory is overwritten, or, if even that one beats s, out
// stays null with no error, and the caller must take this as "not entered".
Error Prefilter::AddTheoryToTheoryHeap(PfHeap* heap, int32_t s, int32_t e, PfTheory** out) {
  *out = nullptr;
  PfTheory* th = nullptr;
  if (heap->count < heap->limit) {
    if (heap->count == heap->capacity) {
      void* block = nullptr;
      VX_TRY(TakeBlock(PointerWords(heap->capacity + 1u), &block));
      std::memcpy(block, heap->theories, sizeof(void*) * heap->count);
      GiveBlock(heap->theories, PointerWords(heap->capacity));
      heap->theories = static_cast<PfTheory**>(block);
      ++heap->capacity;
    }
    void* block = nullptr;
    VX_TRY(TakeBlock(TheoryWords(heap->last + 1u), &block));
    th = static_cast<PfTheory*>(block);
    heap->theories[heap->count++] = th;
  } else {
    // The worst theory, compared on the scale of this frame.
    int32_t worst = -1;
    uint32_t at = 0;
    for (uint32_t i = 0; i < heap->count; ++i) {
      const PfTheory* t = heap->theories[i];
      int32_t v = t->best;
      // A theory not yet advanced still has its score from the previous frame. Adding s - e, the
      // cost and rescaling the new entry went through, makes it comparable: with e = 100 and s =
      // 130 an old best of 90 counts as 120.
      if (heap->parity != m_parity && t->parity != m_parity) v += s - e;
      if (v < 0) v = 0;
      if (v > worst) {
        worst = v;
        at = i;
      }
    }
    if (worst < s) return kOk;
    th = heap->theories[at];
  }
  std::memset(th, 0, kTheoryHeader);
  th->states = static_cast<uint8_t>(heap->last + 1u);
  th->best = kPfPruned;
  th->pending = kPfPruned;
  for (uint32_t x = 0; x <= heap->last; ++x) {
    // Every state starts out pruned, because the block may be a recycled one or belong to the
    // theory just replaced. The caller then fills in state 0, the key and the parity.
    th->Scores()[x] = kPfPruned;
    th->Starts()[x] = kPfNoStart;
  }
  th->Starts()[0] = 0;
  *out = th;
  return kOk;
}

// Appends a heap to the frame's output and stamps it with the frame's parity, which marks it as
// listed. The ring holds the unwalked input and the output together, so it is full when the write
// position meets m_next.
Error Prefilter::Put(PfHeap* heap) {
  heap->parity = m_parity;
  *m_wheel.write = heap;
  m_wheel.write = wheelex_Next(&m_wheel, m_wheel.write);
  if (m_wheel.write != m_next) return kOk;
  // Full: re-laid out from the first unwalked slot.
  const uint32_t size = wheelex_Size(&m_wheel);
  // The number of unwalked slots is taken before the ring is extended, since the extension moves
  // the slots and the old pointers can no longer be compared. Adding size first keeps the
  // difference positive when the range wraps round.
  const uint32_t pending = static_cast<uint32_t>((m_inEnd - m_next + static_cast<ptrdiff_t>(size)) % size);
  const uint32_t outCount =
      static_cast<uint32_t>((m_wheel.write - m_outStart + static_cast<ptrdiff_t>(size)) % size);
  void** w = m_wheel.write;
  void** r = m_next;
  VX_TRY(wheelex_ExtendNodeWheel(&m_wheel, &w, &r));
  m_wheel.read = r;
  m_wheel.write = w;
  m_next = r;
  m_inEnd = r + pending;
  // The frame's output follows its unwalked input.
  m_outStart = m_inEnd;
  (void)outCount;
  return kOk;
}

// Enters a node with a path: s is the score in state 0 on this frame's scale, with that state's
// cost included, and e the same path before the cost, on the previous frame's scale. Which of the
// two is compared depends on whether the theory it meets has been advanced yet.
Error Prefilter::ExtendToNode2(lextreenode* node, uint32_t key, uint32_t start, int32_t s, int32_t e) {
  PfHeap* heap = HeapOf(node);
  const int16_t s16 = Clamp16(s);
  if (heap == nullptr) {
    VX_TRY(CreateTheoryHeap(node, &heap));
    PfTheory* th = nullptr;
    Error err = AddTheoryToTheoryHeap(heap, s, e, &th);
    if (err || th == nullptr) {
      heap->count = 0;
      FreeTheoryHeap(heap);
      return err;
    }
    std::memcpy(&heap->saved, &node->children, sizeof node->children);
    // From here until FreeTheoryHeap the child pointer is the heap. The original was saved in the
    // line before, and the active bit tells the readers which of the two the field holds.
    node->children = reinterpret_cast<lextreenode*>(heap);
    node->hmmId = static_cast<uint16_t>(node->hmmId | kPfActiveBit);
    th->Scores()[0] = s16;
    th->Starts()[0] = start;
    th->best = s16;
    th->key = key;
    th->parity = m_parity;
    err = Put(heap);
    if (err) {
      FreeTheoryHeap(heap);
      return err;
    }
    ++m_counted;
    if (s < m_frameBest) {
      m_frameBest = s;
      m_bestNode = node;
    }
    return kOk;
  }
  for (uint32_t i = heap->count; i-- > 0;) {
    PfTheory* th = heap->theories[i];
    if (th->key != key) continue;
    // The theory is already on this frame's scale, because its heap was walked earlier or it was
    // made in this frame, so s competes with its first state directly.
    if (th->parity == m_parity) {
      if (s16 < th->Scores()[0]) {
        th->Scores()[0] = s16;
        th->Starts()[0] = start;
        if (s16 < th->best) th->best = s16;
        if (heap->parity == m_parity && s < m_frameBest) {
          m_frameBest = s;
          m_bestNode = node;
        }
      }
    } else if (th->pending == kPfPruned) {
      // The theory still waits for its step. Staying in state 0 and entering it would add the same
      // cost, so comparing e with the old score decides for both. With an old score of 50, e = 30,
      // a cost of 20 and a previous best of 10, the entry waits as 40 where staying would give 60.
      if (e < th->Scores()[0]) {
        th->pending = s16;
        th->pendingStart = start;
        // The best score is lowered by e and not by s, because it must stay on the previous
        // frame's scale until UpdateHeap recomputes it.
        if (e < th->best) th->best = Clamp16(e);
      }
    } else if (s16 < th->pending) {
      th->pending = s16;
      th->pendingStart = start;
      if (e < th->best) th->best = Clamp16(e);
    }
    return kOk;
  }
  const uint32_t before = heap->count;
  PfTheory* th = nullptr;
  VX_TRY(AddTheoryToTheoryHeap(heap, s, e, &th));
  if (th == nullptr) return kOk;
  th->Scores()[0] = s16;
  th->Starts()[0] = start;
  th->best = s16;
  th->key = key;
  th->parity = m_parity;
  // A heap still to be walked has its theories counted by UpdateHeap, so counting here as well
  // would count them twice. A theory that replaced another leaves the number unchanged.
  if (heap->parity == m_parity && heap->count > before) ++m_counted;
  if (s < m_frameBest) {
    m_frameBest = s;
    m_bestNode = node;
  }
  return kOk;
}

void Prefilter::FreeUsedTheoryHeaps() {
  if (m_wheel.start == nullptr) return;
  for (void** p = m_wheel.read; p != m_wheel.write; p = wheelex_Next(&m_wheel, p)) FreeTheoryHeap(static_cast<PfHeap*>(*p));
  m_wheel.read = m_wheel.write = m_wheel.start;
}

uint32_t Prefilter::ActiveHeaps() const {
  return m_wheel.start == nullptr ? 0 : wheelex_NumberOfItems(&m_wheel);
}

uint32_t Prefilter::StatesStartedBefore(uint32_t f) const {
  uint32_t n = 0;
  if (m_wheel.start == nullptr) return 0;
  for (void** p = m_wheel.read; p != m_wheel.write; p = wheelex_Next(&m_wheel, p)) {
    const PfHeap* h = static_cast<const PfHeap*>(*p);
    for (uint32_t i = 0; i < h->count; ++i) {
      PfTheory* th = h->theories[i];
      for (uint32_t x = 0; x <= th->highest; ++x)
        if (th->Scores()[x] < kPfPruned && th->Starts()[x] < f) ++n;
    }
  }
  return n;
}

// ------------------------------------------------------------ utterance

Error Prefilter::InitNewUtterance() {
  m_parity = 0;
  FreeUsedTheoryHeaps();
  m_dummies->Clear(0);
  m_frame = -1;
  VX_TRY(ReadParams());
  // The wheel must be empty and m_next must equal the write position before the silence is
  // entered, since Put compares the two. The entry has parity 0 and frame 0 uses parity 1, so the
  // first frame treats it as a theory still to be advanced.
  m_limit = m_accuracy;
  // Leading silence.
  m_next = m_inEnd = m_wheel.write;
  m_outStart = m_wheel.write;
  VX_TRY(ExtendToNode2(m_silenceNode, 0, 0, 0, 0));
  for (uint32_t c = 0; c < m_k; ++c) m_categories[c] = PfCategory{kPfPruned, kPfPruned, kPfPruned};
  m_prevBest = 0;
  m_prevCount = 1;
  m_bestNode = m_silenceNode;
  // The first frame starts with the full beam; TreatWheel lowers the threshold when there are too
  // many theories, and FrameDPacoust opens it again step by step.
  m_threshold = m_beamCap;
  m_silenceRun = 0;
  m_lastBoundary = 0;
  m_prevSilenceRun = m_prevWordRun = 0;
  return kOk;
}

// ------------------------------------------------------------ frame

Error Prefilter::ExpandTheory(PfHeap* heap, PfTheory* th, int16_t sLast, uint32_t startLast) {
  lextreenode* node = heap->node;
  const uint32_t n = node->ChildCount();
  if (n == 0) return kOk;
  lextreenode* kids = ChildrenOf(node);
  const int32_t T = m_threshold, P = m_prevBest;
  if (!node->IsRootChild()) {
    for (uint32_t j = 0; j < n; ++j) {
      const HmmEntry* en = m_dict->Entry(static_cast<uint16_t>(kids[j].hmmId & ~kPfActiveBit));
      if (en == nullptr) return err_GenerateErrorData("Buffer corrupted: tree names an unknown HMM");
      const int32_t s = sLast + Cost(en->states[0]) - P;
      if (s < T) VX_TRY(ExtendToNode2(&kids[j], th->key, startLast, s, sLast));
    }
    return kOk;
  }
  const uint32_t i = RootIndex(node);
  const uint32_t c = th->key < m_k ? th->key : 0;
  for (uint32_t j = 0; j < n; ++j) {
    const int32_t e = sLast + Lm(Level2(i, j, c));
    // e is still on the previous frame's scale, hence the beam is P + T. With P = 10, T = 300 and
    // a margin of 50 an entry needs e below 260, and it is dropped before its state cost is looked
    // up.
    if (e >= P + T - m_startMargin) continue;
    const HmmEntry* en = m_dict->Entry(static_cast<uint16_t>(kids[j].hmmId & ~kPfActiveBit));
    if (en == nullptr) return err_GenerateErrorData("Buffer corrupted: tree names an unknown HMM");
    const int32_t s = e + Cost(en->states[0]) - P;
    if (s < T) VX_TRY(ExtendToNode2(&kids[j], c, startLast, s, e));
  }
  return kOk;
}

// Registers a dummy node for each word whose node has a theory in its last state. One node covers
// all transcriptions of the word, so the dictionary flag keeps other theories and pronunciations
// from adding a second one.
Error Prefilter::WordEnds(PfHeap* heap, PfTheory* th) {
  if (th->highest != heap->last || !heap->node->IsWordEnd()) return kOk;
  const SlmWordList list = WordsOf(heap->node);
  for (uint32_t n = 0; n < list.count; ++n) {
    const uint32_t w = list.words[n];
    if (w == 1 || w >= m_transdict->WordCount()) continue;
    uint8_t& flag = m_transdict->CountByte(w);
    if ((flag & kTransdictDummyFlag) != 0) continue;
    const uint8_t* row = m_lm->Row(w);
    if (row == nullptr) continue;
    DummyNode* d = nullptr;
    VX_TRY(m_dummies->AddDummyNode(&d));
    SlmDummyNode* sd = static_cast<SlmDummyNode*>(d);
    sd->hasFollowers = 1;
    sd->row = row;
    sd->ends = m_transdict->Slots(w);
    sd->endCount = static_cast<uint8_t>(m_transdict->TranscriptionCount(w));
    sd->word = static_cast<uint16_t>(w);
    flag = static_cast<uint8_t>(flag | kTransdictDummyFlag);
  }
  return kOk;
}

// Advances all theories of one heap by a frame, drops those outside the threshold and puts the
// heap on the output with its first survivor. The heap may be gone when this returns, either here
// or through TreatWheel, so the caller must not use it again.
Error Prefilter::UpdateHeap(PfHeap* heap) {
  const int32_t T = m_threshold, P = m_prevBest;
  const uint32_t L = heap->last;
  if (heap->count == 0) {
    FreeTheoryHeap(heap);
    return kOk;
  }
  int32_t hBest = kPfPruned, hWorst = -32768;
  uint32_t i = 0;
  while (i < heap->count) {
    PfTheory* th = heap->theories[i];
    bool keep = true;
    if (th->parity == m_parity) {
      // This theory was entered during the frame, before its heap was reached, and already
      // includes the frame's cost. It is only tested again, since the threshold may have fallen in
      // the meantime.
      keep = th->best < T;
    } else {
      int16_t* sc = th->Scores();
      uint32_t* st = th->Starts();
      const uint32_t b = th->highest;
      const int16_t sLast = sc[L];
      const uint32_t startLast = st[L];
      // The children get the old score of the last state, so this must run before the states are
      // overwritten below.
      if (b == L && sLast < kPfPruned) VX_TRY(ExpandTheory(heap, th, sLast, startLast));
      int32_t highest = -1;
      // The state above the highest active one can be reached only from below. It is done first
      // because the loop that follows overwrites state b.
      if (b < L) {
        const int32_t s = sc[b] + Cost(heap->states[b + 1]) - P;
        if (sc[b] < kPfPruned && s < T) {
          sc[b + 1] = static_cast<int16_t>(s);
          st[b + 1] = st[b];
          highest = static_cast<int32_t>(b + 1);
        }
      }
      // Running downwards lets each state read the old score of the state below it in place.
      // Upwards, one path could pass through several states in a single frame.
      for (uint32_t x = b; x >= 1; --x) {
        int32_t pred = sc[x];
        uint32_t ps = st[x];
        if (sc[x - 1] < pred) {
          pred = sc[x - 1];
          ps = st[x - 1];
        }
        const int32_t s = pred + Cost(heap->states[x]) - P;
        if (pred >= kPfPruned || s >= T) {
          sc[x] = kPfPruned;
          st[x] = kPfNoStart;
        } else {
          sc[x] = static_cast<int16_t>(s);
          st[x] = ps;
          if (highest < static_cast<int32_t>(x)) highest = static_cast<int32_t>(x);
        }
      }
      int32_t s0;
      uint32_t f0 = st[0];
      // A pending entry already contains the state cost and has beaten staying in state 0, so it
      // is taken as it is; adding the cost again would charge it twice.
      if (th->pending != kPfPruned) {
        s0 = th->pending;
        f0 = th->pendingStart;
        th->pending = kPfPruned;
      } else {
        s0 = sc[0] < kPfPruned ? sc[0] + Cost(heap->states[0]) - P : kPfPruned;
      }
      if (s0 >= T) {
        sc[0] = kPfPruned;
        st[0] = kPfNoStart;
        if (highest < 0) keep = false;
      } else {
        sc[0] = static_cast<int16_t>(s0);
        st[0] = f0;
        if (highest < 0) highest = 0;
      }
      if (keep) {
        th->highest = static_cast<uint8_t>(highest);
        th->parity = m_parity;
        int32_t best = kPfPruned;
        for (uint32_t x = 0; x <= static_cast<uint32_t>(highest); ++x)
          if (sc[x] < best) best = sc[x];
        th->best = static_cast<int16_t>(best);
        if (best < m_frameBest) {
          m_frameBest = best;
          m_bestNode = heap->node;
        }
      }
    }
    if (!keep) {
      // The last theory of a heap that is not on the output takes the heap with it. Once an
      // earlier theory has put the heap on the output, at least that theory remains and only the
      // failing one is removed.
      if (heap->count == 1 && heap->parity != m_parity) {
        FreeTheoryHeap(heap);
        return kOk;
      }
      FreeTheoryInTheoryHeap(heap, i);
      continue;
    }
    VX_TRY(WordEnds(heap, th));
    ++m_counted;
    if (th->best < hBest) hBest = th->best;
    if (th->best > hWorst) hWorst = th->best;
    if (heap->parity != m_parity) VX_TRY(Put(heap));
    ++i;
  }
  if (hBest < kPfPruned && heap->count > 1) {
    // Theories of one node must also stay within a percentage of the room between the node's best
    // and the threshold. With a best of 100, a threshold of 500 and 50 percent, those above 300
    // go.
    const int32_t limit = hBest + (m_inNodeBeam * (T - hBest)) / 100;
    if (limit < hWorst) {
      for (uint32_t j = heap->count; j-- > 0;)
        if (heap->theories[j]->best > limit) {
          FreeTheoryInTheoryHeap(heap, j);
          --m_counted;
        }
    }
  }
  return TreatWheel(false);
}

// Keeps the number of theories near the limit, during the frame and once at its end. When the
// projected total reaches the limit, a histogram of the output's scores gives a lower threshold,
// which also applies to the heaps still to be walked.
Error Prefilter::TreatWheel(bool final) {
  const uint32_t N = m_counted;
  if (N < m_nextCheck) return kOk;
  const uint64_t q = uint64_t{m_k} + m_prevCount;
  // Scales the theories kept so far by the share of the previous frame already visited. With 4
  // categories, 996 theories before, 496 visited and 600 kept, the projection is 1000 x 600 / 500
  // = 1200. The product is formed in 64 bits, and the divisor is not zero because InitContext
  // refuses a table without categories.
  const uint64_t projected = q * N / (uint64_t{m_k} + m_visited);
  const uint32_t limit = m_limit < 0 ? 0 : static_cast<uint32_t>(m_limit);
  auto next = [&](uint32_t n) {
    // The next check comes 200 theories later, but not before 300 and not after the limit: 50 kept
    // gives 300, 400 kept gives 600. This spares a projection per heap.
    uint32_t v = n + 200 < 300 ? 300 : n + 200;
    m_nextCheck = v < limit ? v : limit;
  };
  if (projected < limit) {
    next(N);
    return kOk;
  }
  bool halving = false;
  const uint32_t target =
      HistogramTarget(N, limit, projected > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(projected), &halving);
  const uint32_t want = N + (final ? m_k : 0);
  if (want > m_scoreCapacity) {
    const uint32_t capacity = vx_GrowCapacity(m_scoreCapacity, want);
    VX_TRY(m_alloc->ReallocArray(&m_scores, capacity));
    m_scoreCapacity = capacity;
  }
  const int16_t best = Clamp16(m_frameBest);
  uint32_t n = 0;
  // Only the output is collected. The unwalked heaps still have scores on the previous frame's
  // scale and would distort the histogram.
  for (void** p = m_outStart; p != m_wheel.write; p = wheelex_Next(&m_wheel, p)) {
    const PfHeap* h = static_cast<const PfHeap*>(*p);
    for (uint32_t i = 0; i < h->count && n < m_scoreCapacity; ++i)
      m_scores[n++] = h->theories[i]->best < best ? best : h->theories[i]->best;
  }
  if (final)
    for (uint32_t c = 0; c < m_k && n < m_scoreCapacity; ++c)
      if (m_categories[c].silence < m_threshold)
        m_scores[n++] = m_categories[c].silence < best ? best : m_categories[c].silence;
  int16_t thr = HistogramThreshold(m_scores, n, best, m_threshold, target, m_buckets, m_bucketCapacity);
  if (thr < best || thr < -33792 + 1) thr = static_cast<int16_t>(best + 1 > -32768 ? best + 1 : -32768);
  ++m_prunings;
  // The survivors are moved together in the same ring. The position w never passes p, so no slot
  // is overwritten before it has been read.
  void** w = m_outStart;
  uint32_t kept = 0;
  for (void** p = m_outStart; p != m_wheel.write; p = wheelex_Next(&m_wheel, p)) {
    PfHeap* h = static_cast<PfHeap*>(*p);
    for (uint32_t i = h->count; i-- > 0;)
      if (h->theories[i]->best >= thr) FreeTheoryInTheoryHeap(h, i);
    if (h->count == 0) {
      FreeTheoryHeap(h);
      continue;
    }
    kept += h->count;
    *w = h;
    w = wheelex_Next(&m_wheel, w);
  }
  m_wheel.write = w;
  m_counted = kept;
  m_threshold = thr;
  next(kept);
  return kOk;
}

Error Prefilter::FrameDPacoust() {
  if (m_categories == nullptr) return err_GenerateErrorInternal();
  if (!m_haveDcf) return err_GenerateErrorInternal();
  // The distance cache is fetched anew for every frame, since all costs below are read from it.
  m_costs.cache = m_dcf.GetpCachedDistances != nullptr ? m_dcf.GetpCachedDistances(m_dcf.distObject) : nullptr;
  if (m_costs.cache == nullptr) return err_GenerateErrorInternal();
  const uint32_t t = static_cast<uint32_t>(m_frame + 1);
  // The parity alternates from frame to frame, 1 for frame 0, 0 for frame 1, so one bit tells this
  // frame's scores from the last one's.
  m_parity = static_cast<uint8_t>((t ^ 1u) & 1u);
  m_frameBest = kPfPruned;
  const lextreenode* prevBestNode = m_bestNode;
  // Threshold opening.
  const int32_t d = m_limit - static_cast<int32_t>(m_prevCount);
  if (d > -20) {
    const int32_t inc = d < -5 ? 20 : (d < 20 ? 50 : (d < 50 ? 70 : 100));
    int32_t thr = m_threshold + (inc >> m_shift);
    if (thr > m_beamCap) thr = m_beamCap;
    m_threshold = static_cast<int16_t>(thr);
  }
  if (m_threshold > m_beamCap) m_threshold = m_beamCap;
  const int32_t T = m_threshold, P = m_prevBest;
  m_next = m_wheel.read;
  m_inEnd = m_wheel.write;
  m_outStart = m_wheel.write;
  m_counted = m_visited = 0;
  m_nextCheck = m_limit < 300 ? (m_limit < 0 ? 0 : static_cast<uint32_t>(m_limit)) : 300;
  (void)prevBestNode;

  // Word starts from the categories' start scores.
  int32_t bestStart = kPfPruned;
  bool anyStart = false;
  lextreenode* kids = ChildrenOf(m_root);
  for (uint32_t c = 0; c < m_k; ++c) {
    const int32_t r = m_categories[c].start;
    if (r >= kPfPruned || r >= P + T - m_startMargin - m_minLookAhead) continue;
    anyStart = true;
    if (r < bestStart) bestStart = r;
    for (uint32_t i = 0; i < m_rootChildren; ++i) {
      // Words are not started through the silence node. Pauses between words are followed per
      // category further down, without a theory in the tree.
      if (&kids[i] == m_silenceNode) continue;
      const int32_t e = r + Lm(Level1(i, c));
      if (e >= P + T - m_startMargin) continue;
      const HmmEntry* en = m_dict->Entry(static_cast<uint16_t>(kids[i].hmmId & ~kPfActiveBit));
      if (en == nullptr) return err_GenerateErrorData("Buffer corrupted: tree names an unknown HMM");
      const int32_t s = e + Cost(en->states[0]) - P;
      if (s < T) VX_TRY(ExtendToNode2(&kids[i], c, t, s, e));
    }
  }
  StartListFrame* rec = m_list->GetFrame(static_cast<int32_t>(t));
  if (anyStart && rec != nullptr) {
    uint32_t below = 0;
    for (uint32_t c = 0; c < m_k; ++c) {
      const int16_t v = m_categories[c].start;
      // The start scores are kept relative to the best one, so 120 and 150 are stored as 0 and 30.
      // The words that began in this frame use them at their end to choose their preceding
      // category again.
      rec->categories[c] = v >= kPfPruned ? kPfPruned : Clamp16(v - bestStart);
      if (rec->categories[c] < kPfPruned) ++below;
    }
    // If too many categories remain, the worst is dropped again and again until the number fits.
    while (below > kPfMaxCategoryEntries) {
      uint32_t at = 0;
      int16_t worst = -32768;
      for (uint32_t c = 0; c < m_k; ++c)
        if (rec->categories[c] < kPfPruned && rec->categories[c] > worst) {
          worst = rec->categories[c];
          at = c;
        }
      rec->categories[at] = kPfPruned;
      --below;
    }
  }

  // The wheel of the previous frame.
  while (m_next != m_inEnd) {
    PfHeap* heap = static_cast<PfHeap*>(*m_next);
    // The position moves on before the heap is updated: Put compares the write position with it to
    // detect a full ring, and may replace it when the ring is laid out anew.
    m_next = wheelex_Next(&m_wheel, m_next);
    m_visited += heap->count;
    VX_TRY(UpdateHeap(heap));
  }

  // Silence paths after word ends.
  const int32_t z = Cost(m_silenceState) - P;
  int32_t B = kPfPruned;
  for (uint32_t c = 0; c < m_k; ++c) {
    PfCategory& cat = m_categories[c];
    // A pause either goes on or begins from the category's word-end score with the silence
    // penalty, whichever is cheaper, and then pays for this frame. The word ends used are those of
    // an earlier posting, as PostCandidates runs later in the frame.
    if (cat.wordEnd + m_silencePenalty < cat.silence) cat.silence = Clamp16(cat.wordEnd + m_silencePenalty);
    if (cat.silence < kPfPruned) cat.silence = Clamp16(cat.silence + z);
    if (cat.silence < B) B = cat.silence;
  }
  if (B < m_frameBest) {
    m_prevSilenceRun += 1;
    if (rec != nullptr) rec->silenceBest = m_prevSilenceRun;
    ++m_silenceRun;
    m_frameBest = B;
    m_prevWordRun = 0;
  } else {
    m_prevWordRun += 1;
    if (rec != nullptr) rec->wordBest = m_prevWordRun;
    m_silenceRun = 0;
    m_prevSilenceRun = 0;
  }

  // Word ends of the dummy nodes become level-1 exits.
  for (uint32_t n = 0; n < m_dummies->Count(); ++n) {
    SlmDummyNode* dn = m_dummies->At(n);
    // Dummy nodes live on from frame to frame while their words keep ending, but the exits are
    // collected afresh each time.
    dn->level1Count = 0;
    for (uint32_t k = 0; k < dn->endCount; ++k) {
      lextreenode* end = dn->ends[k];
      PfHeap* h = end != nullptr ? HeapOf(end) : nullptr;
      if (h == nullptr) continue;
      // The look-ahead applied on the way in.
      const lextreenode* second = nullptr;
      const lextreenode* top = end;
      while (top->parent != nullptr && top->parent != m_root) {
        second = top;
        top = top->parent;
      }
      const uint32_t ri = RootIndex(top);
      const uint32_t si = second != nullptr ? static_cast<uint32_t>(second - ChildrenOf(top)) : 0;
      for (uint32_t i = 0; i < h->count; ++i) {
        PfTheory* th = h->theories[i];
        if (th->highest != h->last) continue;
        const int32_t q = th->Scores()[h->last];
        if (q >= T) continue;
        uint32_t c = th->key < m_k ? th->key : 0;
        const uint32_t f = th->Starts()[h->last];
        const uint32_t rowC = PrefilterLM::RowValue(dn->row, 1 + c);
        // The word's exact cost replaces the look-ahead already paid on the way through the tree.
        // With scaled costs of 60 for the word, 40 for level 1 and 10 for level 2, 10 are still
        // due.
        int32_t lm = Lm(rowC) - Lm(Level1(ri, c)) - (second != nullptr ? Lm(Level2(ri, si, c)) : 0);
        const StartListFrame* fr = m_list->GetFrame(static_cast<int32_t>(f));
        // The theory kept a single category, but the start frame's record still has the scores of
        // all. If category c costs 0 + 60 and another 20 + 25, the word takes the other one and
        // its cost drops by 15, though not below zero.
        if (fr != nullptr && m_k != 0 && fr->categories[0] != kStartListUnfilled) {
          const int32_t a = fr->categories[c] + Lm(rowC);
          int32_t bestV = 0x7FFFFFFF;
          uint32_t bestJ = c;
          for (uint32_t j = 0; j < m_k; ++j) {
            if (j == c || fr->categories[j] > kPfPruned - 1) continue;
            const int32_t v = fr->categories[j] + Lm(PrefilterLM::RowValue(dn->row, 1 + j));
            if (v < bestV) {
              bestV = v;
              bestJ = j;
            }
          }
          if (bestV < a) {
            c = bestJ;
            lm -= a - bestV;
            if (lm < 0) lm = 0;
          }
        }
        // The payload packs the low 16 bits of the start frame with the transcription index above
        // them; PostCandidates takes it apart in the same way.
        m_dummies->AddTheoryToLevel1(dn, Clamp16(q + lm), c, (f & 0xFFFFu) | (k << 16), 0, 0);
      }
    }
  }
  m_dummies->FreeUnusedLevel1();
  uint32_t withFollowers = 0;
  m_dummies->GetSortedOnLevel1DummyNodesWithFollowers(&withFollowers, kPfMaxCandidatesPosted);
  if (withFollowers != 0) VX_TRY(PostCandidates(t));
  for (uint32_t c = 0; c < m_k; ++c) {
    PfCategory& cat = m_categories[c];
    // The new start scores are read at the beginning of the next frame, so a word starts in the
    // frame after its predecessor's end or after the pause.
    cat.start = cat.wordEnd < cat.silence ? cat.wordEnd : cat.silence;
  }
  // The categories count as theories, not as visited ones.
  m_counted += m_k;
  // The final pruning has to precede ReadyBoundary, so that theories just dropped no longer hold
  // the boundary back. The boundary is looked at every fifth frame at most, because it walks
  // through every active state.
  Error e = TreatWheel(true);
  if (!e && t - m_lastBoundary > 5 && t % 5 == 0) ReadyBoundary(t);
  VX_TRY(e);
  m_wheel.read = m_outStart;
  m_prevBest = Clamp16(m_frameBest);
  m_prevCount = m_counted;
  m_frame = static_cast<int32_t>(t);
  return kOk;
}

// Turns the sorted word ends into start-list entries and sets each category's word-end score to
// the best of its words. The lowest two bits of a posted score tell the kind of entry: 0 for the
// start found, 1 for its neighbours, 3 for the later frames.
Error Prefilter::PostCandidates(uint32_t t) {
  for (uint32_t c = 0; c < m_k; ++c) m_categories[c].wordEnd = kPfPruned;
  uint32_t withFollowers = 0;
  for (uint32_t n = 0; n < m_dummies->Count(); ++n)
    if (m_dummies->At(n)->hasFollowers != 0) ++withFollowers;
  const uint32_t count = withFollowers < kPfMaxCandidatesPosted ? withFollowers : kPfMaxCandidatesPosted;
  // A step that is a multiple of 4 leaves the two marking bits of the scores alone.
  const int32_t step = m_spreadStep & ~3;
  for (uint32_t n = 0; n < count; ++n) {
    const SlmDummyNode* dn = m_dummies->At(n);
    if (dn->level1Count == 0) continue;
    const dummynodeexit& x = dn->level1[0];
    const int32_t q = x.score;
    const uint32_t f = x.payload & 0xFFFFu;
    const uint16_t k = static_cast<uint16_t>(x.payload >> 16);
    const uint32_t w = dn->word;
    const uint32_t g = PrefilterLM::RowValue(dn->row, 0);
    if (g >= m_k) continue;
    PfCategory& cat = m_categories[g];
    // Words below 2 let their category go on but are not posted as candidates.
    if (w < 2) {
      const int32_t s = q + m_wordEndPenalty;
      if (s < cat.wordEnd) cat.wordEnd = Clamp16(s);
      continue;
    }
    int32_t penalty = 0;
    const StartListFrame* check = m_list->GetFrame(static_cast<int32_t>(f + m_startCheck));
    if (check != nullptr && check->clearRun > m_startCheck) penalty = m_clearPenalty;
    const uint32_t dist = (t - f) & 0xFFFFu;
    // Short words pay for each frame they lack. With a limit of 10 frames and a penalty of 5, a
    // word of 6 frames costs 20 more.
    if (dist < m_shortWord) penalty += m_shortPenalty * static_cast<int32_t>(m_shortWord - dist);
    const int32_t score = q + penalty + m_wordEndPenalty;
    // A word over the candidate limit is left out before it reaches the category score, so it
    // cannot start successors either.
    if (score >= m_candidateLimit || score > kPfPruned) continue;
    if (score < cat.wordEnd) cat.wordEnd = Clamp16(score);
    const int16_t posted = static_cast<int16_t>(score & ~3);
    m_list->AddWordToFrame(static_cast<int32_t>(f), static_cast<uint16_t>(w), k, posted);
    // The first neighbour costs about half a step more, each further one a whole step. A score of
    // 103 with step 28 is posted as 100 at its start, then as 113 and 141 on both sides, within
    // the utterance's start and the current frame.
    int32_t v = ((score & ~3) | 1) + ((step / 2) & ~3);
    uint32_t reached = 0;
    for (uint32_t dx = 1; dx <= m_spreadDistance && v < m_candidateLimit; ++dx) {
      if (dx <= f) m_list->AddWordToFrame(static_cast<int32_t>(f - dx), static_cast<uint16_t>(w), k, Clamp16(v));
      if (f + dx < t) m_list->AddWordToFrame(static_cast<int32_t>(f + dx), static_cast<uint16_t>(w), k, Clamp16(v));
      reached = dx;
      v += step;
    }
    if (m_spreadDistance < t) {
      // Beyond the spread the word stays a weak candidate at the later start frames, as long as
      // they lie more than the spread before the current frame. With a score of 100, step 28 and
      // distance 2 this begins at 159 and rises by 4 per frame, which keeps the mark.
      int32_t ev = ((score & ~3) + step * static_cast<int32_t>(m_spreadDistance)) | 3;
      const uint32_t from = f + (reached == m_spreadDistance ? m_spreadDistance + 1 : reached + 1);
      if (ev < m_candidateLimit) {
        for (uint32_t fr = from; fr + m_spreadDistance + 1 <= t && ev < m_candidateLimit && ev <= kPfPruned; ++fr) {
          m_list->AddWordToFrame(static_cast<int32_t>(fr), static_cast<uint16_t>(w), k, static_cast<int16_t>(ev));
          ev += 4;
        }
      }
    }
  }
  return kOk;
}

// Finds the oldest start frame among the active states. Frames more than the spread distance
// before it can get no further entries from these theories, so they are released: an oldest start
// of 40 with a spread of 3 moves the boundary to 37. It never moves back.
void Prefilter::ReadyBoundary(uint32_t t) {
  uint32_t m = kPfNoStart;
  for (void** p = m_outStart; p != m_wheel.write; p = wheelex_Next(&m_wheel, p)) {
    const PfHeap* h = static_cast<const PfHeap*>(*p);
    for (uint32_t i = 0; i < h->count; ++i) {
      PfTheory* th = h->theories[i];
      for (uint32_t x = 0; x <= th->highest; ++x) {
        if (th->Scores()[x] >= kPfPruned) continue;
        const uint32_t f = th->Starts()[x];
        if (f != kPfNoStart && f < m) m = f;
      }
    }
  }
  if (m != kPfNoStart && m != 0 && m > m_spreadDistance && m - m_spreadDistance > m_lastBoundary) {
    m_lastBoundary = m - m_spreadDistance;
    m_list->SetFirstFrameNotReady(static_cast<int32_t>(m_lastBoundary));
  }
  // In a long pause the boundary is pushed forward whatever is still active, to half the
  // long-silence length before now: frame 200 with a length of 60 gives 170. The subtraction
  // cannot wrap, as the run is no longer than the utterance so far.
  if (m_silenceRun >= m_longSilence && m_longSilence != 0 && t - m_longSilence / 2 > m_lastBoundary) {
    m_lastBoundary = t - m_longSilence / 2;
    m_list->SetFirstFrameNotReady(static_cast<int32_t>(m_lastBoundary));
    for (void** p = m_outStart; p != m_wheel.write; p = wheelex_Next(&m_wheel, p)) {
      const PfHeap* h = static_cast<const PfHeap*>(*p);
      for (uint32_t i = 0; i < h->count; ++i) {
        PfTheory* th = h->theories[i];
        for (uint32_t x = 0; x <= th->highest; ++x)
          if (th->Starts()[x] < m_lastBoundary) th->Scores()[x] = kPfPruned;
      }
    }
  }
}

// ------------------------------------------------------------ release

void Prefilter::FreeUtterance() {
  FreeUsedTheoryHeaps();
  if (m_dummies != nullptr) m_dummies->Clear(0);
}

void Prefilter::FreeDp() {
  if (m_alloc == nullptr) return;
  // The heaps are freed while the wheel still lists them; clearing the wheel first would leave the
  // tree's nodes with heap pointers in place of their children.
  FreeUtterance();
  m_alloc->Free(m_buckets);
  m_buckets = nullptr;
  m_bucketCapacity = 0;
  m_lastBeam = -1;
  m_alloc->Free(m_scores);
  m_scores = nullptr;
  m_scoreCapacity = 0;
  wheelex_Clear(&m_wheel);
  m_alloc->Free(m_categories);
  m_categories = nullptr;
}

// May be called again or before ConstructInit, as a null allocator ends it at once. The dummy
// nodes come from the block pool, so their manager goes before the pool does.
void Prefilter::Free() {
  if (m_alloc == nullptr) return;
  FreeDp();
  FreeSmearedLM();
  if (m_dummies != nullptr) (void)OOC_PlacementDeleteObject(*m_alloc, m_dummies);
  m_dummies = nullptr;
  if (m_blocksReady) fastallo_Terminate(&m_blocks);
  m_blocksReady = false;
  m_alloc = nullptr;
}

}  // namespace orvex
