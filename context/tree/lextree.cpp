// The lexical tree (see lextree.h).
#include "context/tree/lextree.h"

#include <cstring>

#include "acmod/small_blocks.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

// A word end with children keeps its info word in a slot before the first
// child, as wide as a node's alignment so that the children stay aligned.
constexpr size_t kInfoSlot = alignof(lextreenode) < 4 ? 4 : alignof(lextreenode);
// Type, word-start unit, boundary unit, root HMM id and root flags, two bytes each.
constexpr uint32_t kShortHeaderBytes = 10;
// The long form has a marker in the fourth field and a four-byte word-end count behind it, then
// root id and flags: 8 + 4 + 4 = 16.
constexpr uint32_t kLongHeaderBytes = 16;
// Marks a stored HMM id whose node has exactly one child and is no word end; its flag word is then
// left out. An id must therefore never use this bit itself.
constexpr uint16_t kOneChildForm = 0x8000;

// Steers which neighbours AddPronounciation2 puts into each unit's triphone. wordStart turns the
// right neighbour off for the first unit, leftContext keeps the left neighbour throughout, carry
// turns both on for the units that follow, and carryLimit ends that after so many units (0: no
// end).
struct TypeFlags {
  uint8_t wordStart, leftContext, carry, carryLimit;
};
// For units a b c d, with # for the boundary unit and ^ for the word-start unit, written
// left-centre-right: type 0 gives ^ab, abc, bcd, cd#; type 1 gives #a#, #b#, #c#, #d#; type 4
// gives #a#, abc, #c#, #d#; type 5 gives ^a#, ab#, bc#, cd#; type 6 gives ^a#, abc, bc#, cd#.
constexpr TypeFlags kTypeFlags[kLexTreeMaxType + 1] = {{0, 0, 1, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
                                                       {1, 0, 1, 1}, {1, 1, 0, 0}, {1, 1, 1, 1}};

size_t BlockBytes(uint32_t count, bool wordEnd) { return (wordEnd ? kInfoSlot : 0) + count * sizeof(lextreenode); }
// Rounds up to whole words, so 5 bytes take 2.
uint32_t BlockWords(size_t bytes) { return static_cast<uint32_t>((bytes + 3) >> 2); }

// Valid only for an array made with wordEnd true; for another one the address lies before the
// block.
uint32_t* InfoSlot(lextreenode* children) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(children) - kInfoSlot);
}

Error SectionError(const char* what) { return err_GenerateErrorDataF("Error in lextree section: %s", what); }
Error IdTooLarge() { return err_GenerateErrorLimit("HMM id too large for the lexical tree"); }

// A root child that lost its last word end but keeps its place, because root branches are
// positions.
bool IsEmptyChild(const lextreenode& n) { return n.ChildCount() == 0 && !n.IsWordEnd(); }

// Re-points the parent links of a node's children to it.
void AdoptChildren(lextreenode* node) {
  for (uint32_t i = 0; i < node->ChildCount(); ++i) node->children[i].parent = node;
}

}  // namespace

// A word end without children has the word in the node itself, one with children in the slot
// before them. AppendChild and RemoveTranscription carry it across when a node changes from one to
// the other.
uint32_t lextreenode::Info() const {
  if (ChildCount() == 0) return info;
  return *InfoSlot(children);
}

lextree::lextree(OOCAllocator* alloc, uint32_t type, hmmdict* dict) : m_alloc(alloc), m_dict(dict), m_type(type) {
  fastallo_Init(&m_pool, alloc, kLexTreeChunkBytes);
  const TypeFlags& f = kTypeFlags[type <= kLexTreeMaxType ? type : 0];
  m_wordStartFlag = f.wordStart;
  m_leftContextFlag = f.leftContext;
  m_carryFlag = f.carry;
  m_carryLimit = f.carryLimit;
}

lextree::~lextree() {
  // Must come before the pool is terminated, since the walk reads nodes that lie in the pool's
  // chunks.
  FreeSubtree(m_root, false);
  m_alloc->Free(m_buffer);
  fastallo_Terminate(&m_pool);
}

void lextree::Free(lextree* tree) {
  if (tree != nullptr) OOC_DeleteRaw(*tree->m_alloc, tree);
}

// Only the info slot is initialised; the caller has to fill every child. Blocks up to
// kFastAlloMaxWords come from the pool, larger ones from the allocator.
Error lextree::NewArray(uint32_t count, bool wordEnd, lextreenode** children) {
  const size_t bytes = BlockBytes(count, wordEnd);
  void* block = nullptr;
  if (BlockWords(bytes) <= kFastAlloMaxWords) {
    VX_TRY(SmallBlockTake(m_pool, BlockWords(bytes), &block));
  } else {
    VX_TRY(m_alloc->Malloc(bytes, &block));
  }
  uint8_t* p = static_cast<uint8_t*>(block) + (wordEnd ? kInfoSlot : 0);
  *children = reinterpret_cast<lextreenode*>(p);
  if (wordEnd) *InfoSlot(*children) = 0;
  return kOk;
}

// The size is recomputed from count and wordEnd, and it decides where the block goes back to. Both
// must be the values the array was made with, so callers free the old array before they change the
// node's flags.
void lextree::FreeArray(lextreenode* children, uint32_t count, bool wordEnd) {
  if (children == nullptr || count == 0) return;
  void* block = reinterpret_cast<uint8_t*>(children) - (wordEnd ? kInfoSlot : 0);
  const uint32_t words = BlockWords(BlockBytes(count, wordEnd));
  if (words <= kFastAlloMaxWords) SmallBlockGive(m_pool, block, words);
  else m_alloc->Free(block);
}

// With giveBack false only the large blocks are freed: the chunks go at once.
void lextree::FreeSubtree(lextreenode& node, bool giveBack) {
  const uint32_t count = node.ChildCount();
  if (count == 0 || node.children == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) FreeSubtree(node.children[i], giveBack);
  if (giveBack || BlockWords(BlockBytes(count, node.IsWordEnd())) > kFastAlloMaxWords)
    FreeArray(node.children, count, node.IsWordEnd());
  node.children = nullptr;
}

Error lextree::Create(OOCAllocator& alloc, uint32_t type, hmmdict* dict, uint16_t rootUnit, uint16_t boundaryUnit,
                      uint16_t wordStartUnit, lextree** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (type > kLexTreeMaxType) return err_GenerateErrorArg("type");
  if (dict == nullptr) return err_GenerateErrorArg("hmmdict");
  // The root has an HMM of its own, which is entered in the dictionary before the tree exists.
  Triphone t{wordStartUnit, rootUnit, boundaryUnit, 0};
  uint16_t id = 0;
  VX_TRY(dict->InsertTriphone(t, &id));
  if (id > kLexTreeMaxHmmId) return IdTooLarge();
  lextree* tree = nullptr;
  VX_TRY(OOC_NewObject(alloc, &tree, &alloc, type, dict));
  tree->m_wordStartUnit = wordStartUnit;
  tree->m_boundaryUnit = boundaryUnit;
  tree->m_root.hmmId = id;
  *out = tree;
  return kOk;
}

// Keeps the greatest depth and the buffer size GetTranscription should plan for. If the size
// grows, the buffer is dropped and made again at the next call, so units lent earlier become
// invalid.
void lextree::RaiseDepth(uint32_t depth, uint32_t units) {
  if (depth > m_maxDepth) m_maxDepth = static_cast<uint16_t>(depth);
  if (units > m_bufferCapacity) {
    m_bufferCapacity = units;
    m_alloc->Free(m_buffer);
    m_buffer = nullptr;
    m_bufferUnits = 0;
  }
}

// Child arrays have no spare room: each new child means a new array one longer, into which the
// present children move. Pointers to those siblings go stale, and the report gives the old array's
// address so that their owner can be told.
Error lextree::AppendChild(lextreenode* node, uint16_t hmmId, lextreeinsertinfo* report, lextreenode** child) {
  const uint32_t count = node->ChildCount();
  if (count >= kLexTreeMaxChildren) return err_GenerateErrorLimit("Too many children in a lexical-tree node");
  lextreenode* array = nullptr;
  VX_TRY(NewArray(count + 1, node->IsWordEnd(), &array));
  if (count > 0) {
    std::memcpy(array, node->children, count * sizeof(lextreenode));
    if (node->IsWordEnd()) *InfoSlot(array) = *InfoSlot(node->children);
    if (report != nullptr) {
      // Kept as an address only; the array is freed just below and must not be read through it.
      report->oldArray = node->children;
      report->node = node;
    }
    FreeArray(node->children, count, node->IsWordEnd());
  } else if (node->IsWordEnd()) {
    *InfoSlot(array) = node->info;
  }
  node->children = array;
  lextreenode& c = array[count];
  c.children = nullptr;
  c.hmmId = hmmId;
  c.flags = node == &m_root ? kLexTreeRootChild : 0;
  c.parent = node;
  node->flags = static_cast<uint16_t>((node->flags & ~kLexTreeCountMask) | (count + 1));
  // The moved children still have node as parent, but their own children point at the old places.
  for (uint32_t i = 0; i < count; ++i) AdoptChildren(&array[i]);
  ++m_nodes;
  *child = &c;
  return kOk;
}

Error lextree::Descend(lextreenode** node, uint16_t hmmId, uint32_t depth, lextreeinsertinfo* report) {
  if (hmmId > kLexTreeMaxHmmId) return IdTooLarge();
  lextreenode* n = *node;
  lextreenode* found = nullptr;
  // An emptied root child still has its HMM id, so it is found here and used again at its old
  // position.
  for (uint32_t i = n->ChildCount(); i-- > 0;) {
    if (n->children[i].hmmId == hmmId) {
      found = &n->children[i];
      break;
    }
  }
  // A fresh node has no children, so appending below it moves nothing. One pronunciation therefore
  // moves at most one array, and a single report is enough.
  if (found == nullptr) VX_TRY(AppendChild(n, hmmId, report, &found));
  if (depth == 1 && report != nullptr) {
    // Depth 1 means that *node was the root, so the difference is the position among the root's
    // children. It is capped to fit a byte: branch 300 is reported as 255.
    const uint32_t branch = static_cast<uint32_t>(found - m_root.children);
    report->rootBranch = static_cast<uint8_t>(branch > 255 ? 255 : branch);
  }
  *node = found;
  return kOk;
}

// Walks down from the root, adding the nodes that are missing, and returns the last one without
// making it a word end; SetTranscriptionInfo2 does that. With count 0 the result is the root
// itself.
Error lextree::AddPronounciation2(const uint16_t* units, uint32_t count, uint32_t mode, lextreeinsertinfo* report,
                                  lextreenode** wordEnd) {
  if (wordEnd == nullptr) return err_GenerateErrorArg("wordEnd");
  if (count > 0 && units == nullptr) return err_GenerateErrorArg("units");
  if (mode != kLexTreeModeUnits && mode != kLexTreeModeStates) return err_GenerateErrorArg("mode");
  // State pronunciations put two states into a node, so 5 states need 3 nodes holding 2, 2 and 1.
  const uint32_t depth = mode == kLexTreeModeUnits ? count : (count + 1) / 2;
  if (depth > kLexTreeMaxDepth) return err_GenerateErrorLimit("Pronunciation too long for the lexical tree");
  if (report != nullptr) *report = lextreeinsertinfo{};
  lextreenode* cur = &m_root;
  uint16_t id = 0;
  if (mode == kLexTreeModeUnits) {
    uint16_t left = (m_wordStartFlag && !m_leftContextFlag) ? m_boundaryUnit : m_wordStartUnit;
    bool rightOn = !m_wordStartFlag;
    bool carry = m_carryFlag != 0;
    uint32_t limit = m_carryLimit;
    for (uint32_t i = 0; i < count; ++i) {
      Triphone t;
      t.left = left;
      t.centre = units[i];
      t.right = (i + 1 == count || !rightOn) ? m_boundaryUnit : units[i + 1];
      // A single unit gets 3, the first of several 1, the last 2 and those between 0, so position
      // in the word is part of the triphone.
      t.flags = static_cast<uint16_t>(count == 1 ? 3 : i == 0 ? 1 : i + 1 == count ? 2 : 0);
      VX_TRY(m_dict->InsertTriphone(t, &id));
      VX_TRY(Descend(&cur, id, i + 1, report));
      if (carry) {
        left = units[i];
        rightOn = true;
        // A limit of 0 at the start skips the countdown, and carrying goes on to the last unit.
        // With limit 1 only the second unit gets both neighbours.
        if (limit != 0 && --limit == 0) carry = false;
      } else {
        left = m_leftContextFlag ? units[i] : m_boundaryUnit;
        rightOn = false;
      }
    }
  } else {
    for (uint32_t i = 0; i < count; i += 2) {
      VX_TRY(m_dict->InsertStateSequence(units + i, count - i >= 2 ? 2 : 1, &id));
      VX_TRY(Descend(&cur, id, i / 2 + 1, report));
    }
  }
  if (report != nullptr) report->depth = static_cast<uint16_t>(depth);
  RaiseDepth(depth, mode == kLexTreeModeUnits ? depth : 2 * depth);
  *wordEnd = cur;
  return kOk;
}

Error lextree::MakeWordEnd(lextreenode* node, uint32_t info, lextreeinsertinfo* report) {
  const uint32_t count = node->ChildCount();
  // Already a word end: the info word is replaced where it is, no node moves and m_wordEnds stays.
  if (node->IsWordEnd()) {
    if (count == 0) {
      node->info = info;
      if (report != nullptr) report->oldArray = nullptr;
    } else {
      *InfoSlot(node->children) = info;
    }
    return kOk;
  }
  if (count == 0) {
    node->info = info;
    if (report != nullptr) report->oldArray = nullptr;
  } else {
    lextreenode* array = nullptr;
    // The present array has no room for an info word in front, so the children move to one that
    // has.
    VX_TRY(NewArray(count, true, &array));
    *InfoSlot(array) = info;
    std::memcpy(array, node->children, count * sizeof(lextreenode));
    if (report != nullptr) {
      report->oldArray = node->children;
      report->node = node;
    }
    // Freed with wordEnd false, as it was made; the flag is set only further down.
    FreeArray(node->children, count, false);
    node->children = array;
    for (uint32_t i = 0; i < count; ++i) AdoptChildren(&array[i]);
  }
  node->flags |= kLexTreeWordEnd;
  ++m_wordEnds;
  return kOk;
}

Error lextree::SetTranscriptionInfo2(lextreenode* node, uint32_t info, lextreeinsertinfo* report) {
  if (node == nullptr) return err_GenerateErrorArg("node");
  return MakeWordEnd(node, info, report);
}

// Tells the owner of every moved word end with an info word where it went
// and re-points the grandchildren. Child i of the new array was child
// i (or i + 1 from skip on) of oldArray.
Error lextree::Commit(lextreenode* node, const lextreenode* oldArray, lextreemovecallback onMove, void* data,
                      uint32_t skip) {
  // With skip set to 2, new children 0, 1, 2 were old 0, 1, 3. UINT32_MAX means that none was
  // taken out, as no index reaches it. oldArray is already freed, so it serves only to work out
  // addresses, and onMove may use its first argument as a key but not read it.
  for (uint32_t i = 0; i < node->ChildCount(); ++i) {
    lextreenode* c = &node->children[i];
    const lextreenode* old = oldArray + (i >= skip ? i + 1 : i);
    if (onMove != nullptr && oldArray != nullptr && old != c && c->IsWordEnd() && c->Info() != 0)
      VX_TRY(onMove(const_cast<lextreenode*>(old), c, data));
    AdoptChildren(c);
  }
  return kOk;
}

// Follows the parents from the word end to the root twice, once to count the units and once to
// fill the buffer from its end. The units are lent and stay valid until the buffer is replaced or
// the next call writes over it. The root gives count 0.
Error lextree::GetTranscription(const lextreenode* wordEnd, const uint16_t** units, uint16_t* count,
                                uint16_t* kind) {
  if (wordEnd == nullptr) return err_GenerateErrorArg("wordEnd");
  if (units == nullptr || count == nullptr || kind == nullptr) return err_GenerateErrorArg("out");
  const HmmEntry* last = m_dict->Entry(wordEnd->hmmId);
  // The last node decides for the whole path whether it is read as states or as units.
  const bool states = wordEnd != &m_root && last != nullptr && last->unit == kHmmDictPlainUnit;
  // The units the path needs: entries read from a section may hold more
  // states than the capacity foresees.
  uint32_t needed = 0;
  for (const lextreenode* n = wordEnd; n != &m_root;) {
    const HmmEntry* e = m_dict->Entry(n->hmmId);
    if (e == nullptr) return err_GenerateErrorInconsistent("Lexical-tree node names a missing HMM");
    needed += states ? e->stateCount : 1;
    if (n->IsRootChild()) break;
    n = n->parent;
  }
  // Rounded up to even plus two, so a capacity of 5 gives 8.
  uint32_t want = ((m_bufferCapacity + 1) & ~1u) + 2;
  if (want < needed) want = needed;
  if (m_buffer == nullptr || m_bufferUnits < want) {
    uint16_t* b = nullptr;
    VX_TRY(m_alloc->MallocArray(want, &b));
    m_alloc->Free(m_buffer);
    m_buffer = b;
    m_bufferUnits = want;
  }
  if (needed > 0xFFFF) return err_GenerateErrorLimit("Transcription too long");
  // Starts behind the last unit because the path is read backwards: nodes with 2, 2 and 1 states
  // fill place 4 first, then 2 to 3, then 0 to 1.
  uint16_t* p = m_buffer + needed;
  for (const lextreenode* n = wordEnd; n != &m_root;) {
    const HmmEntry* e = m_dict->Entry(n->hmmId);
    if (states) {
      p -= e->stateCount;
      std::memcpy(p, e->states, e->stateCount * sizeof(uint16_t));
    } else {
      *--p = e->unit;
    }
    if (n->IsRootChild()) break;
    n = n->parent;
  }
  *units = m_buffer;
  *count = static_cast<uint16_t>(needed);
  *kind = states ? kLexTreeKindStates : kLexTreeKindUnits;
  return kOk;
}

// A word end with children only loses its mark and info slot. One without children goes, along
// with every node above that served it alone, so wordEnd must not be used afterwards. Siblings
// that move are reported through onMove.
Error lextree::RemoveTranscription(lextreenode* wordEnd, lextreemovecallback onMove, void* data) {
  if (wordEnd == nullptr) return err_GenerateErrorArg("wordEnd");
  if (!wordEnd->IsWordEnd()) return kOk;
  const uint32_t count = wordEnd->ChildCount();
  if (count > 0) {
    lextreenode* array = nullptr;
    // Made before anything changes, so a failure here leaves the word end as it was.
    VX_TRY(NewArray(count, false, &array));
    std::memcpy(array, wordEnd->children, count * sizeof(lextreenode));
    lextreenode* old = wordEnd->children;
    FreeArray(old, count, true);
    wordEnd->children = array;
    wordEnd->flags &= static_cast<uint16_t>(~kLexTreeWordEnd);
    --m_wordEnds;
    return Commit(wordEnd, old, onMove, data, UINT32_MAX);
  }
  wordEnd->flags &= static_cast<uint16_t>(~kLexTreeWordEnd);
  wordEnd->children = nullptr;
  --m_wordEnds;
  if (wordEnd == &m_root) return kOk;
  lextreenode* branch = wordEnd;
  while (!branch->IsRootChild()) {
    lextreenode* p = branch->parent;
    // Climbs while the parent has no other child and is no word end itself; such a parent has no
    // further use.
    if (p->ChildCount() != 1 || p->IsWordEnd()) break;
    FreeArray(p->children, 1, false);
    p->children = nullptr;
    p->flags &= static_cast<uint16_t>(~kLexTreeCountMask);
    --m_nodes;
    branch = p;
  }
  // The lowest node that stays; branch is the child to take out of its array.
  lextreenode* anchor = branch->IsRootChild() ? &m_root : branch->parent;
  const uint32_t n = anchor->ChildCount();
  const uint32_t index = static_cast<uint32_t>(branch - anchor->children);
  const bool anchorEnd = anchor->IsWordEnd();
  // Other than the root, a node with one child can only stop the climb by being a word end. It now
  // has no children, so its info word moves from the slot into the node, and is read before the
  // slot is freed.
  if (n == 1) {
    const uint32_t info = anchorEnd ? *InfoSlot(anchor->children) : 0;
    FreeArray(anchor->children, 1, anchorEnd);
    anchor->children = nullptr;
    anchor->info = info;
    anchor->flags &= static_cast<uint16_t>(~kLexTreeCountMask);
    --m_nodes;
    return kOk;
  }
  uint32_t keep = n - 1;
  uint32_t skip = index;
  if (anchor == &m_root) {
    if (index + 1 != n) return kOk;  // stays as an empty root child: root branches are positions
    // When the last root child goes, empty ones before it can go too, since no later position
    // shifts. If children 1 and 2 of four are empty and 3 is removed, keep falls from 3 to 1.
    keep = index;
    while (keep > 0 && IsEmptyChild(anchor->children[keep - 1])) --keep;
    skip = UINT32_MAX;
  }
  lextreenode* old = anchor->children;
  lextreenode* array = nullptr;
  if (keep > 0) {
    VX_TRY(NewArray(keep, anchorEnd, &array));
    if (skip == UINT32_MAX) {
      std::memcpy(array, old, keep * sizeof(lextreenode));
    } else {
      std::memcpy(array, old, skip * sizeof(lextreenode));
      std::memcpy(array + skip, old + skip + 1, (keep - skip) * sizeof(lextreenode));
    }
    if (anchorEnd) *InfoSlot(array) = *InfoSlot(old);
  }
  const uint32_t info = anchorEnd ? *InfoSlot(old) : 0;
  FreeArray(old, n, anchorEnd);
  // Empty root children were still counted as nodes, so all that are trimmed come off here.
  m_nodes -= n - keep;
  anchor->flags = static_cast<uint16_t>((anchor->flags & ~kLexTreeCountMask) | keep);
  // All root children were empty, so the root ends without an array and takes its info word back.
  if (keep == 0) {
    anchor->info = info;
    return kOk;
  }
  anchor->children = array;
  return Commit(anchor, old, onMove, data, skip);
}

namespace {

// Hands over a word end before the word ends below it, the same order as in the stored form. c is
// used again after the call, so the visitor must not remove or move nodes. Its first error ends
// the walk.
Error WalkNode(lextreenode* node, lextreevisitor visitor, void* data) {
  for (uint32_t i = 0; i < node->ChildCount(); ++i) {
    lextreenode* c = &node->children[i];
    if (c->IsWordEnd()) VX_TRY(visitor(c, data));
    VX_TRY(WalkNode(c, visitor, data));
  }
  return kOk;
}

}  // namespace

Error lextree::Walk(lextreevisitor visitor, void* data) {
  if (visitor == nullptr) return err_GenerateErrorArg("visitor");
  if (m_root.IsWordEnd()) VX_TRY(visitor(&m_root, data));
  return WalkNode(&m_root, visitor, data);
}

// Reads, checks and merges stored node sequences.
struct LexTreeSection {
  enum Mode { kRead, kCheck, kMerge, kCollect };

  lextree* tree;
  const uint8_t* p;
  const uint8_t* end;
  Mode mode;
  const uint16_t* map = nullptr;
  uint32_t mapCount = 0;
  lextreemovecallback onMove = nullptr;
  void* data = nullptr;
  uint32_t wordEnds = 0;  // numbered so far
  uint32_t maxDepth = 0;
  lextreenode** table = nullptr;
  uint8_t* branches = nullptr;

  struct Header {
    uint16_t type, wordStart, boundary, rootId, rootFlags;
    bool longForm;
    uint32_t wordEnds;
    uint32_t bytes;
  };

  static Error ReadHeader(const uint8_t* s, uint32_t size, Header* h) {
    if (s == nullptr) return err_GenerateErrorArg("section");
    if (size < kShortHeaderBytes) return SectionError("too short");
    h->type = vx_GetU16LE(s);
    h->wordStart = vx_GetU16LE(s + 2);
    h->boundary = vx_GetU16LE(s + 4);
    // The fourth field tells the forms apart: either the marker or, in the short form, the root's
    // HMM id.
    h->longForm = vx_GetU16LE(s + 6) == kLexTreeLongHeader;
    if (h->longForm) {
      if (size < kLongHeaderBytes) return SectionError("too short");
      h->wordEnds = vx_GetU32LE(s + 8);
      h->rootId = vx_GetU16LE(s + 12);
      h->rootFlags = vx_GetU16LE(s + 14);
      h->bytes = kLongHeaderBytes;
    } else {
      h->wordEnds = 0;
      h->rootId = vx_GetU16LE(s + 6);
      h->rootFlags = vx_GetU16LE(s + 8);
      h->bytes = kShortHeaderBytes;
    }
    // Keeps the type within kTypeFlags before a tree is made from it.
    if (h->type > kLexTreeMaxType) return SectionError("unknown tree type");
    return kOk;
  }

  Error U16(uint16_t* v) {
    if (end - p < 2) return SectionError("node sequence beyond the section");
    *v = vx_GetU16LE(p);
    p += 2;
    return kOk;
  }

  // When a new tree is read, ids are the dictionary's own. Otherwise map translates the section's
  // ids into those of the merged dictionary, and the result has to fit a node as well.
  Error CheckId(uint16_t id, uint16_t* mapped) {
    if (mode == kRead) {
      if (id >= tree->m_dict->Count()) return err_GenerateErrorDataF("Error in lextree section: HMM id %u is not in the dictionary", id);
      *mapped = id;
      return kOk;
    }
    if (id >= mapCount) return err_GenerateErrorDataF("Error in lextree section: HMM id %u is not in the merged dictionary", id);
    *mapped = map[id];
    if (*mapped > kLexTreeMaxHmmId) return IdTooLarge();
    return kOk;
  }

  // A stored word end: counted, made a word end or entered in the tables.
  Error WordEnd(lextreenode* node, uint32_t branch) {
    if (mode == kMerge) {
      // A word end already here keeps its info word: the owner's reference.
      if (!node->IsWordEnd()) {
        lextreeinsertinfo rep{};
        const bool moves = node->ChildCount() > 0;
        // Noted before MakeWordEnd replaces the array, as Commit needs the old address. The new
        // word end gets info 0 until its owner sets one.
        const lextreenode* old = moves ? node->children : nullptr;
        VX_TRY(tree->MakeWordEnd(node, 0, &rep));
        if (moves) VX_TRY(tree->Commit(node, old, onMove, data, UINT32_MAX));
      }
    } else if (mode == kCollect) {
      // The index stays within the table because the checking pass has matched the number of word
      // ends with the header.
      table[wordEnds] = node;
      branches[wordEnds] = static_cast<uint8_t>(branch > 255 ? 255 : branch);
    }
    ++wordEnds;
    return kOk;
  }

  // The stored children of a node of count children; node is the tree's
  // node (null when only checking).
  Error Children(lextreenode* node, uint32_t count, uint32_t depth, uint32_t branch) {
    if (count == 0) return kOk;
    if (depth >= kLexTreeMaxDepth) return SectionError("tree too deep");
    // A child takes at least two bytes, so 10 bytes left allow no more than 5 children. Tested
    // before the array is allocated from the stored count.
    if (count > static_cast<size_t>(end - p) / 2) return SectionError("child count beyond the section");
    if (depth + 1 > maxDepth) maxDepth = depth + 1;
    if (mode == kRead) {
      lextreenode* array = nullptr;
      VX_TRY(tree->NewArray(count, node->IsWordEnd(), &array));
      // Children not read yet then have count 0 and no array, so the tree can be freed after an
      // error at any point.
      std::memset(static_cast<void*>(array), 0, count * sizeof(lextreenode));
      node->children = array;
    }
    for (uint32_t i = 0; i < count; ++i) {
      // The short form stands for one child and no word end, which is what flags 1 says.
      uint16_t w = 0, flags = 1, id = 0;
      VX_TRY(U16(&w));
      if ((w & kOneChildForm) != 0) {
        w &= kLexTreeMaxHmmId;
      } else {
        VX_TRY(U16(&flags));
        // The root-child bit is set from the node's real place instead of the stored value.
        flags &= static_cast<uint16_t>(~kLexTreeRootChild);
      }
      VX_TRY(CheckId(w, &id));
      lextreenode* c = nullptr;
      if (mode == kRead) {
        c = &node->children[i];
        c->hmmId = id;
        c->flags = static_cast<uint16_t>(flags | (node == &tree->m_root ? kLexTreeRootChild : 0));
        c->parent = node;
        // Adds the children this node is going to have; the root and its own children are counted
        // in CreateFromBuffer, so each node counts once.
        tree->m_nodes += c->ChildCount();
        if (c->IsWordEnd()) ++tree->m_wordEnds;
      } else if (mode != kCheck) {
        for (uint32_t k = 0; k < node->ChildCount(); ++k) {
          if (node->children[k].hmmId == id) {
            c = &node->children[k];
            break;
          }
        }
        if (c == nullptr) {
          // The merging pass has added every stored node, so a missing one here is an internal
          // error.
          if (mode == kCollect) return err_GenerateErrorInternal();
          lextreeinsertinfo rep{};
          VX_TRY(tree->AppendChild(node, id, &rep, &c));
          // Has to run before the new child becomes a word end. Otherwise Commit could report it
          // as moved from a place behind the old array, where it never was.
          if (rep.oldArray != nullptr) VX_TRY(tree->Commit(node, rep.oldArray, onMove, data, UINT32_MAX));
        }
      }
      // The root branch is the tree child's position, not the stored one.
      const uint32_t b = depth > 0 || c == nullptr ? branch : static_cast<uint32_t>(c - node->children);
      if ((flags & kLexTreeWordEnd) != 0 && mode != kRead) VX_TRY(WordEnd(c, b));
      // c stays where it is during this call, as only arrays below it are replaced. It may move
      // when the next sibling is appended, so it is looked up anew each time.
      VX_TRY(Children(c, flags & kLexTreeCountMask, depth + 1, b));
    }
    return kOk;
  }
};

Error lextree::CreateFromBuffer(OOCAllocator& alloc, const uint8_t* section, uint32_t size, hmmdict* dict,
                                lextree** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (dict == nullptr) return err_GenerateErrorArg("hmmdict");
  LexTreeSection::Header h{};
  VX_TRY(LexTreeSection::ReadHeader(section, size, &h));
  if (h.rootId >= dict->Count()) return SectionError("root HMM id is not in the dictionary");
  lextree* tree = nullptr;
  VX_TRY(OOC_NewObject(alloc, &tree, &alloc, h.type, dict));
  tree->m_wordStartUnit = h.wordStart;
  tree->m_boundaryUnit = h.boundary;
  tree->m_root.hmmId = h.rootId;
  tree->m_root.flags = static_cast<uint16_t>(h.rootFlags & (kLexTreeCountMask | kLexTreeWordEnd));
  tree->m_nodes = 1 + tree->m_root.ChildCount();
  tree->m_wordEnds = tree->m_root.IsWordEnd() ? 1 : 0;
  LexTreeSection r{tree, section + h.bytes, section + size, LexTreeSection::kRead};
  Error err = r.Children(&tree->m_root, tree->m_root.ChildCount(), 0, 0);
  if (err) {
    // Frees a partly read tree too: nodes whose children were not reached have a null array, which
    // FreeSubtree passes over.
    Free(tree);
    return err;
  }
  tree->m_maxDepth = static_cast<uint16_t>(r.maxDepth);
  tree->m_bufferCapacity = 4 * r.maxDepth;
  *out = tree;
  return kOk;
}

namespace {

// Must choose between two and four bytes by the same condition as StoreNodes. A chain of three
// nodes under the root whose last is a word end takes 2 + 2 + 4 bytes; the root is in the header.
uint32_t StoredBytes(const lextreenode& n) {
  uint32_t bytes = 0;
  for (uint32_t i = 0; i < n.ChildCount(); ++i) {
    const lextreenode& c = n.children[i];
    bytes += (c.ChildCount() == 1 && !c.IsWordEnd()) ? 2 : 4;
    bytes += StoredBytes(c);
  }
  return bytes;
}

uint8_t* StoreNodes(const lextreenode& n, uint8_t* p) {
  for (uint32_t i = 0; i < n.ChildCount(); ++i) {
    const lextreenode& c = n.children[i];
    if (c.ChildCount() == 1 && !c.IsWordEnd()) {
      vx_PutU16LE(p, static_cast<uint16_t>(c.hmmId | kOneChildForm));
      p += 2;
    } else {
      vx_PutU16LE(p, c.hmmId);
      vx_PutU16LE(p + 2, c.flags);
      p += 4;
    }
    p = StoreNodes(c, p);
  }
  return p;
}

}  // namespace

// Writes the long header and then the nodes, each followed by all below it. Info words are not
// stored, so whoever loads the tree has to set them again, for instance by matching the order in
// which Walk meets the word ends.
Error lextree::SaveBinaryBuffer(uint8_t* buffer, uint32_t* size) const {
  if (size == nullptr) return err_GenerateErrorArg("size");
  const uint32_t needed = kLongHeaderBytes + StoredBytes(m_root);
  if (buffer == nullptr) {
    *size = needed;
    return kOk;
  }
  if (*size < needed) return err_GenerateErrorArg("size");
  vx_PutU16LE(buffer, static_cast<uint16_t>(m_type));
  vx_PutU16LE(buffer + 2, m_wordStartUnit);
  vx_PutU16LE(buffer + 4, m_boundaryUnit);
  vx_PutU16LE(buffer + 6, kLexTreeLongHeader);
  vx_PutU32LE(buffer + 8, m_wordEnds);
  vx_PutU16LE(buffer + 12, m_root.hmmId);
  vx_PutU16LE(buffer + 14, static_cast<uint16_t>(m_root.flags & (kLexTreeCountMask | kLexTreeWordEnd)));
  StoreNodes(m_root, buffer + kLongHeaderBytes);
  *size = needed;
  return kOk;
}

// Type and both units shape the triphones, so trees that differ in them cannot share nodes. The
// tree is not changed.
Error lextree::ValidateMerge(const uint8_t* section, uint32_t size) const {
  LexTreeSection::Header h{};
  VX_TRY(LexTreeSection::ReadHeader(section, size, &h));
  if (h.type != m_type || h.wordStart != m_wordStartUnit || h.boundary != m_boundaryUnit)
    return err_GenerateErrorData("Error in lextree section: trying to merge a context with a different type");
  return kOk;
}

// Runs three passes over the same nodes: check, merge, collect. Entry i of *wordEnds is the tree's
// node for the section's i-th word end in stored order, the root first if it is one, and
// *rootBranches has its branch. On success both arrays pass to the caller; they come from the
// tree's allocator and are null when the section has no word ends.
Error lextree::Merge2In1(const uint8_t* section, uint32_t size, const uint16_t* map, uint32_t mapCount,
                         lextreemovecallback onMove, void* data, lextreenode*** wordEnds, uint8_t** rootBranches,
                         uint32_t* count) {
  if (wordEnds == nullptr || rootBranches == nullptr || count == nullptr) return err_GenerateErrorArg("out");
  if (map == nullptr && mapCount > 0) return err_GenerateErrorArg("map");
  *wordEnds = nullptr;
  *rootBranches = nullptr;
  *count = 0;
  LexTreeSection::Header h{};
  VX_TRY(LexTreeSection::ReadHeader(section, size, &h));
  // Only the long form states the number of word ends, which sizes the tables.
  if (!h.longForm) return err_GenerateErrorData("Error in lextree section");
  VX_TRY(ValidateMerge(section, size));
  const bool rootEnd = (h.rootFlags & kLexTreeWordEnd) != 0;
  const uint32_t rootCount = h.rootFlags & kLexTreeCountMask;
  // The whole section is checked before the tree changes.
  LexTreeSection check{this, section + h.bytes, section + size, LexTreeSection::kCheck, map, mapCount};
  check.wordEnds = rootEnd ? 1 : 0;
  VX_TRY(check.Children(nullptr, rootCount, 0, 0));
  if (check.wordEnds != h.wordEnds)
    return err_GenerateErrorData("Error in lextree section: word-end count does not match its nodes");
  lextreenode** table = nullptr;
  uint8_t* branches = nullptr;
  if (h.wordEnds > 0) {
    VX_TRY(m_alloc->MallocArray(h.wordEnds, &table));
    Error err = m_alloc->MallocArray(h.wordEnds, &branches);
    if (err) {
      m_alloc->Free(table);
      return err;
    }
  }
  LexTreeSection merge{this, section + h.bytes, section + size, LexTreeSection::kMerge, map, mapCount, onMove, data};
  Error err = kOk;
  if (rootEnd) err = merge.WordEnd(&m_root, 0);
  if (!err) err = merge.Children(&m_root, rootCount, 0, 0);
  LexTreeSection collect{this, section + h.bytes, section + size, LexTreeSection::kCollect, map, mapCount};
  collect.table = table;
  collect.branches = branches;
  if (!err && rootEnd) err = collect.WordEnd(&m_root, 0);
  if (!err) err = collect.Children(&m_root, rootCount, 0, 0);
  if (err) {
    m_alloc->Free(table);
    m_alloc->Free(branches);
    return err;
  }
  // Read entries may hold more than two states, so four per node are planned, as in
  // CreateFromBuffer.
  RaiseDepth(merge.maxDepth, 4 * merge.maxDepth);
  *wordEnds = table;
  *rootBranches = branches;
  *count = h.wordEnds;
  return kOk;
}

}  // namespace orvex
