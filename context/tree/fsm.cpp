// The grammar graph (see fsm.h).
#include "context/tree/fsm.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "acmod/small_blocks.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

// Seven 32-bit words: magic, node count, start, stop, offset of the follower lists, offset of the
// id words, flags. One flag byte per node follows, then padding to a multiple of 4, the lists and
// the id words.
constexpr uint32_t kHeaderBytes = 28;
constexpr uint8_t kPadByte = 0xAA;
// Bits of the stored flag byte, which corresponds to the top byte of the node word. Bit 0 is the
// exception: it says that no follower list was stored for the node, and reading masks it out of
// the word.
constexpr uint8_t kFlagNoList = 0x01;
constexpr uint8_t kFlagNoUser = 0x04;
constexpr uint8_t kFlagNull = 0x80;
constexpr uint8_t kStoredFlagBits = 0xA6;  // node-word bits 25, 26, 29, 31
constexpr uint32_t kFlagShift = 24;
constexpr uint32_t kListKeep = kFslCountMask | kFslSorted | kFslNullLead | kFslPow2;

uint32_t NextPow2(uint32_t v) {
  uint32_t p = 1;
  while (p < v) p <<= 1;
  return p;
}
uint32_t Count(const uint32_t* list) { return list[0] & kFslCountMask; }
// Entries the block of a list has room for, without the header word. It is worked out from the
// header alone, so the count and kFslPow2 must always fit the block: 5 entries with kFslPow2 have
// room for 8, without it for 5. An empty list still has room for 1.
uint32_t Capacity(uint32_t header) {
  const uint32_t count = header & kFslCountMask;
  const uint32_t cap = (header & kFslPow2) != 0 ? NextPow2(count) : count;
  return cap == 0 ? 1 : cap;
}
bool IsPow2(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }
uint32_t TransWords(const uint32_t* list) { return list == nullptr ? 0 : (list[0] & kFstlCountMask) + 1; }

Error SectionError(const char* what) { return err_GenerateErrorDataF("Error in FSM section: %s", what); }

}  // namespace

fsm::fsm(OOCAllocator* alloc, bool stringIds, bool userIds) : m_alloc(alloc), m_stringIds(stringIds), m_userIds(userIds) {
  fastallo_Init(&m_pool, alloc, kFsmChunkBytes);
}

fsm::~fsm() {
  // Small blocks go with the chunks; only the large ones are freed here.
  for (uint32_t i = 0; i < m_tableLen; ++i) {
    fsmnode* n = m_table[i];
    if (n == nullptr) continue;
    if (n->followers != nullptr && Capacity(n->followers[0]) + 1 > kFastAlloMaxWords) m_alloc->Free(n->followers);
    if (TransWords(n->trans) > kFastAlloMaxWords) m_alloc->Free(n->trans);
  }
  m_alloc->Free(m_table);
  m_alloc->Free(m_marks);
  m_alloc->Free(m_scratch);
  fastallo_Terminate(&m_pool);
}

Error fsm::Create(OOCAllocator& alloc, bool stringIds, bool userIds, fsm** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  return OOC_NewObject(alloc, out, &alloc, stringIds, userIds);
}

void fsm::Free(fsm* graph) {
  if (graph != nullptr) OOC_DeleteRaw(*graph->m_alloc, graph);
}

uint32_t fsm::UserId(const fsmnode& n) const {
  if (!HasUserWord(n)) return kFsmNoUserId;
  return m_stringIds ? n.ids[1] : n.ids[0];
}

// The block is not cleared. Its size decides between pool and allocator, and FreeList decides the
// same way, so both must be given the same number of words.
Error fsm::TakeWords(uint32_t words, uint32_t** out) {
  void* block = nullptr;
  if (words <= kFastAlloMaxWords) {
    VX_TRY(SmallBlockTake(m_pool, words, &block));
  } else {
    VX_TRY(m_alloc->Malloc(words * sizeof(uint32_t), &block));
  }
  *out = static_cast<uint32_t*>(block);
  return kOk;
}

void fsm::FreeList(uint32_t* list, uint32_t words) {
  if (list == nullptr) return;
  if (words <= kFastAlloMaxWords) SmallBlockGive(m_pool, list, words);
  else m_alloc->Free(list);
}

void fsm::FreeFollowerList(uint32_t* list) {
  if (list != nullptr) FreeList(list, Capacity(list[0]) + 1);
}

// A node is cut off after the ids it has, so in a graph with user ids a node without one is
// shorter. FreeNode works the size out again from kFsmNoUser; that bit must therefore stay as it
// was when the node was made.
uint32_t fsm::NodeWords(bool userId) const {
  const uint32_t ids = (m_stringIds ? 1 : 0) + (m_userIds && userId ? 1 : 0);
  return static_cast<uint32_t>((offsetof(fsmnode, ids) + ids * sizeof(uint32_t) + 3) / 4);
}

Error fsm::NewNode(uint32_t words, fsmnode** out) {
  uint32_t* block = nullptr;
  VX_TRY(TakeWords(words, &block));
  std::memset(block, 0, words * sizeof(uint32_t));
  *out = reinterpret_cast<fsmnode*>(block);
  return kOk;
}

// The byte total counts the header word of a transition list and the entry total does not, hence
// the minus 1. Clearing the table slot and lowering m_live is left to the caller.
void fsm::FreeNode(fsmnode* node) {
  const uint32_t transWords = TransWords(node->trans);
  m_transBytes -= transWords * 4;
  // The entry total follows the lists that are left, like the byte total.
  if (transWords != 0) m_transEntries -= transWords - 1;
  FreeFollowerList(node->followers);
  FreeList(node->trans, transWords);
  SmallBlockGive(m_pool, node, NodeWords((node->word & kFsmNoUser) == 0));
}

// Slots past m_tableLen are not cleared; a slot may be read only once a node was stored in it and
// the length raised. If the table cannot grow after the marks did, the extra marks just stay
// spare.
Error fsm::GrowTable(uint32_t length) {
  if (length <= m_tableCap) return kOk;
  uint32_t cap = m_tableCap + kFsmTableGrowth;
  if (cap < length) cap = length;
  // The marks grow first, so that every slot of the table has one.
  if (cap > m_markCap) {
    VX_TRY(m_alloc->ReallocArray(&m_marks, cap));
    std::memset(m_marks + m_markCap, 0, (cap - m_markCap) * sizeof(WalkMark));
    m_markCap = cap;
  }
  VX_TRY(m_alloc->ReallocArray(&m_table, cap));
  m_tableCap = cap;
  return kOk;
}

// A new stamp makes the marks of all earlier walks stale without touching them. The marks belong
// to the graph and change even in const methods, so one walk must end before the next begins, and
// two threads must not walk one graph at once.
void fsm::BeginWalk() const {
  if (++m_stamp == 0) {
    // The stamps wrapped: no old mark may look current.
    std::memset(m_marks, 0, m_markCap * sizeof(WalkMark));
    m_stamp = 1;
  }
}

bool fsm::FirstVisit(uint32_t id) const {
  if (m_marks[id].stamp == m_stamp) return false;
  m_marks[id].stamp = m_stamp;
  return true;
}

void fsm::DeactivateAllNodes() {
  for (uint32_t i = 0; i < m_tableLen; ++i)
    if (m_table[i] != nullptr) m_table[i]->word &= ~kFsmActive;
}

// m_hint is the lowest free slot, or m_tableLen when there is no hole. With length 5 and holes at
// 1 and 3, the new node gets id 1 and the hint moves to 3. Nothing is recorded until both
// allocations succeeded, so a failure leaves at most unused table room.
Error fsm::CreateNode(uint32_t stringId, uint32_t userId, fsmnode** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  if (m_hint >= kFsmMaxNodes) return err_GenerateErrorLimit("Max nbr FSM nodes exceeded");
  const bool hasUser = userId != kFsmNoUserId;
  if (m_hint == m_tableLen) VX_TRY(GrowTable(m_tableLen + 1));
  fsmnode* n = nullptr;
  VX_TRY(NewNode(NodeWords(hasUser), &n));
  // Bit 26 tells that no user id was given, also in a graph that keeps none.
  n->word = m_hint | kFsmActive | (hasUser ? 0 : kFsmNoUser);
  uint32_t k = 0;
  if (m_stringIds) n->ids[k++] = stringId;
  if (m_userIds && hasUser) n->ids[k] = userId;
  m_table[m_hint] = n;
  if (m_hint == m_tableLen) {
    m_hint = ++m_tableLen;
  } else {
    while (m_hint < m_tableLen && m_table[m_hint] != nullptr) ++m_hint;
  }
  ++m_live;
  *out = n;
  return kOk;
}

// Follower lists that name the id are not touched, and a later CreateNode may give the id out
// again; a list still holding it would then lead to the new node. The table keeps its length even
// if the last node goes, until RecycleNodeIDs.
Error fsm::RemoveNode(uint32_t id) {
  fsmnode* n = GetNode(id);
  if (n == nullptr) return err_GenerateErrorArg("id");
  m_table[id] = nullptr;
  if (id < m_hint) m_hint = id;
  if (m_start == n) m_start = nullptr;
  if (m_stop == n) m_stop = nullptr;
  FreeNode(n);
  --m_live;
  return kOk;
}

bool fsm::IsNullId(uint32_t id) const {
  const fsmnode* n = GetNode(id);
  return n != nullptr && n->IsNull();
}

// Null followers at the front keep their order; only the entries after them are sorted, and only
// when there are more than kFslSortLimit. The mark must match the order, because SearchFrom uses a
// binary search on a marked list. It has to run again after ids in a list changed.
void fsm::OptimizeFollowerList(uint32_t* list) const {
  if (list == nullptr) return;
  const uint32_t count = Count(list);
  uint32_t i = 0;
  while (i < count && IsNullId(list[1 + i])) ++i;
  if (count - i > kFslSortLimit) {
    std::sort(list + 1 + i, list + 1 + count);
    list[0] |= kFslSorted;
  } else {
    list[0] &= ~kFslSorted;
  }
}

void fsm::SortFollowerList(uint32_t* list) const {
  if (list == nullptr) return;
  const uint32_t count = Count(list);
  uint32_t i = 0;
  while (i < count && IsNullId(list[1 + i])) ++i;
  std::sort(list + 1 + i, list + 1 + count);
  list[0] |= kFslSorted;
}

// The header already counts all entries although they are 0, which is an id like any other, so the
// caller must fill them in before the list is used.
Error fsm::CreateFollowerList(uint32_t count, bool pow2, uint32_t** list) {
  if (count >= kFslMaxFollowers) return err_GenerateErrorLimit("Maximum number of followers of an FSM node exceeded");
  const uint32_t header = count | (pow2 ? kFslPow2 : 0);
  uint32_t* l = nullptr;
  VX_TRY(TakeWords(Capacity(header) + 1, &l));
  std::memset(l, 0, (Capacity(header) + 1) * sizeof(uint32_t));
  l[0] = header;
  *list = l;
  return kOk;
}

// Copies the valid entries to a new list and frees the old one; if the allocation fails, the old
// list stays in place. A list with no valid entry becomes null.
Error fsm::RemoveInvalidIDs(uint32_t** list) {
  uint32_t* l = *list;
  if (l == nullptr) return kOk;
  const uint32_t count = Count(l);
  uint32_t valid = 0;
  for (uint32_t i = 0; i < count; ++i) valid += l[1 + i] != kFsmInvalidId;
  if (valid == count) return kOk;
  uint32_t* n = nullptr;
  if (valid > 0) {
    VX_TRY(CreateFollowerList(valid, true, &n));
    uint32_t k = 1;
    for (uint32_t i = 0; i < count; ++i)
      if (l[1 + i] != kFsmInvalidId) n[k++] = l[1 + i];
    n[0] |= l[0] & kFslSorted;
    // A list that still starts with null followers must say so, or the
    // follower tests would not look through them.
    if (IsNullId(n[1])) n[0] |= kFslNullLead;
  }
  FreeFollowerList(l);
  *list = n;
  return kOk;
}

Error fsm::FollowerListPushBack(const fsmnode* follower, uint32_t** list) {
  if (follower == nullptr) return err_GenerateErrorArg("follower");
  const uint32_t id = follower->Id();
  uint32_t* l = *list;
  if (l == nullptr) {
    VX_TRY(CreateFollowerList(1, true, &l));
    l[1] = id;
    *list = l;
    OptimizeFollowerList(l);
    return kOk;
  }
  const uint32_t count = Count(l);
  const uint32_t last = count > 0 ? l[count] : 0;
  // A block of 3 entries has room for 4, so the fourth goes in place; at 4 it is full and the
  // fifth moves the list to a block for 8. Raising the header count is enough in place, as the
  // capacity worked out from it stays the same.
  if ((l[0] & kFslPow2) != 0 && !IsPow2(count) && count > 0) {
    ++l[0];
  } else {
    uint32_t* n = nullptr;
    VX_TRY(CreateFollowerList(count + 1, true, &n));
    std::memcpy(n + 1, l + 1, count * sizeof(uint32_t));
    // The sorted and null-lead marks stay true of the copied entries.
    n[0] |= l[0] & (kFslSorted | kFslNullLead);
    FreeFollowerList(l);
    l = n;
    *list = l;
  }
  l[count + 1] = id;
  // A sorted list stays sorted when the new id is not below the last one, which saves sorting
  // again when ids arrive in rising order.
  if ((l[0] & kFslSorted) == 0 || (count > 0 && id < last)) OptimizeFollowerList(l);
  return kOk;
}

// Makes a list of exact size with zero entries at the front and end for the caller to fill. The
// sorted mark is not carried over, and the null-lead mark only when nothing goes in front, so the
// caller has to set them again.
Error fsm::ExtendFollowerList(uint32_t atEnd, uint32_t atFront, uint32_t** list) {
  const uint32_t count = *list != nullptr ? Count(*list) : 0;
  const uint64_t total = uint64_t{count} + atEnd + atFront;
  if (total >= kFslMaxFollowers) return err_GenerateErrorLimit("Maximum number of followers of an FSM node exceeded");
  uint32_t* n = nullptr;
  VX_TRY(CreateFollowerList(static_cast<uint32_t>(total), false, &n));
  if (count > 0) std::memcpy(n + 1 + atFront, *list + 1, count * sizeof(uint32_t));
  if (*list != nullptr && atFront == 0) n[0] |= (*list)[0] & kFslNullLead;
  FreeFollowerList(*list);
  *list = n;
  return kOk;
}

// The walks stop at the first follower that is not null, so a null node has to go to the front,
// and the fast test looks for it only under kFslNullLead.
Error fsm::FollowerListAddNullNode(const fsmnode* nullNode, uint32_t** list) {
  if (nullNode == nullptr) return err_GenerateErrorArg("nullNode");
  VX_TRY(ExtendFollowerList(0, 1, list));
  (*list)[1] = nullNode->Id();
  OptimizeFollowerList(*list);
  (*list)[0] |= kFslNullLead;
  return kOk;
}

// start and *position count entries without the header. In a sorted list start must lie behind the
// leading null followers, whose order is free. When the id is missing, *position is the place to
// insert it in a sorted list and the count in an unsorted one.
uint32_t fsm::SearchFrom(const uint32_t* list, uint32_t start, uint32_t followerId, uint32_t* position) const {
  const uint32_t count = Count(list);
  if ((list[0] & kFslSorted) != 0) {
    const uint32_t* first = list + 1 + std::min(start, count);
    const uint32_t* end = list + 1 + count;
    const uint32_t* it = std::lower_bound(first, end, followerId);
    *position = static_cast<uint32_t>(it - (list + 1));
    return it != end && *it == followerId;
  }
  for (uint32_t i = start; i < count; ++i) {
    if (list[1 + i] == followerId) {
      *position = i;
      return 1;
    }
  }
  *position = count;
  return 0;
}

// Looks only at the node's own list and does not step through null followers. The position is 0
// when the node or its list is missing.
uint32_t fsm::NodeHasFollowerNoClosure(uint32_t start, uint32_t nodeId, uint32_t followerId,
                                       uint32_t* position) const {
  uint32_t pos = 0;
  const fsmnode* n = GetNode(nodeId);
  const uint32_t found = n != nullptr && n->followers != nullptr ? SearchFrom(n->followers, start, followerId, &pos) : 0;
  if (position != nullptr) *position = pos;
  return found;
}

uint32_t fsm::NodeHasFollower_Fast(const fsmnode* node, uint32_t followerId) const {
  if (node == nullptr) return 0;
  BeginWalk();
  (void)FirstVisit(node->Id());
  return HasFollowerFast(node, followerId);
}

// Whether a null node leads to the follower depends on that node alone, so
// a node already visited in this walk answered no and is not tried again:
// a web of null nodes that branch and rejoin costs its size, not its paths.
uint32_t fsm::HasFollowerFast(const fsmnode* node, uint32_t followerId) const {
  if (node->followers == nullptr) return 0;
  const uint32_t* l = node->followers;
  const uint32_t count = Count(l);
  uint32_t i = 0;
  if ((l[0] & kFslNullLead) != 0) {
    for (; i < count && IsNullId(l[1 + i]); ++i) {
      const fsmnode* z = GetNode(l[1 + i]);
      if (z->IsActive() && FirstVisit(z->Id()) && HasFollowerFast(z, followerId)) return 1;
    }
  }
  if (count == 1) return l[1] == followerId;
  uint32_t pos = 0;
  return SearchFrom(l, i, followerId, &pos);
}

// Goes through null followers depth first and notes the path while the recursion returns, so the
// null node nearest the follower comes first: on a path node, z1, z2, follower with neither
// silent, ids gets z2 and then z1. Silent nodes are passed through but not noted.
uint32_t fsm::HasFollower(const fsmnode* node, uint32_t followerId, uint32_t depth, fsmhit* hit, uint32_t* ids,
                          uint32_t capacity) const {
  if (node == nullptr || node->followers == nullptr) return 0;
  const uint32_t* l = node->followers;
  const uint32_t count = Count(l);
  uint32_t i = 0;
  for (; i < count && IsNullId(l[1 + i]); ++i) {
    const fsmnode* z = GetNode(l[1 + i]);
    // A node visited before in this walk found nothing (the walk ends at
    // the first hit) and reported nothing: trying it again cannot change
    // the answer.
    if (!z->IsActive() || !FirstVisit(z->Id()) || !HasFollower(z, followerId, depth + 1, hit, ids, capacity))
      continue;
    if ((z->word & kFsmSilent) == 0) {
      if (ids != nullptr) {
        // The array holds at most capacity ids, and the count says how many
        // it holds.
        if (hit->count < capacity) ids[hit->count++] = z->Id();
      } else {
        // Only the outermost call knows the index in the first list. 0xFF is the value set before
        // the walk, so indexes from 255 up are not noted, and the count stops at 0xFF.
        if (depth == 0 && i <= 254) hit->firstIndex = static_cast<uint8_t>(i);
        if (hit->count < 0xFF) ++hit->count;
      }
    }
    return 1;
  }
  uint32_t pos = 0;
  return SearchFrom(l, i, followerId, &pos);
}

uint32_t fsm::NodeHasFollower(uint32_t nodeId, uint32_t followerId, uint32_t depth, fsmhit* hit, uint32_t* ids,
                              uint32_t capacity) const {
  fsmhit local{};
  if (hit == nullptr) hit = &local;
  if (depth == 0) {
    hit->count = 0;
    hit->firstIndex = 0xFF;
  }
  const fsmnode* node = GetNode(nodeId);
  if (node == nullptr) return 0;
  BeginWalk();
  (void)FirstVisit(nodeId);
  return HasFollower(node, followerId, depth, hit, ids, capacity);
}

uint32_t fsm::ComputeNodeClosureSize(const fsmnode* node) const {
  if (node == nullptr) return 0;
  BeginWalk();
  return ClosureSize(node);
}

// A null node's closure is kept in its mark the first time the walk meets
// it; where paths rejoin it is counted again without a walk below it. The
// size counts paths, so a wide web can pass 32 bits: it then stays at the
// top instead of wrapping round to a small number.
uint32_t fsm::ClosureSize(const fsmnode* node) const {
  if (node->followers == nullptr) return 0;
  const uint32_t* l = node->followers;
  const uint32_t count = Count(l);
  // Each active null follower is replaced by what lies behind it: a list of z, a, b with z leading
  // to c, d gives 3 - 1 + 2 = 4. An inactive null follower counts as 1. The sum is kept in 64 bits
  // to see when it passes 32.
  uint64_t size = count;
  bool top = false;
  for (uint32_t i = 0; i < count && IsNullId(l[1 + i]); ++i) {
    const fsmnode* z = GetNode(l[1 + i]);
    if (!z->IsActive()) continue;
    WalkMark& m = m_marks[z->Id()];
    if (FirstVisit(z->Id())) {
      m.closure = 0;  // what a cycle back to z (only a built graph has one) finds
      m.closure = ClosureSize(z);
    }
    top = top || m.closure == UINT32_MAX;
    size = size - 1 + m.closure;
  }
  return top || size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

// *items lends m_scratch, which the next call overwrites and may move. Each candidate is kept at
// most once, so room for candidateCount entries is enough; results come in candidate order, and
// removed or inactive nodes are left out.
Error fsm::FindFollowersInLists(uint32_t nodeId, uint32_t candidateCount, const uint32_t* candidates,
                                fsmnode*** items, uint32_t* count) {
  if (items == nullptr || count == nullptr) return err_GenerateErrorArg("out");
  if (candidateCount > 0 && candidates == nullptr) return err_GenerateErrorArg("candidates");
  *items = m_scratch;
  *count = 0;
  if (candidateCount > m_scratchCap) {
    Error err = m_alloc->ReallocArray(&m_scratch, candidateCount);
    if (err) return err;
    m_scratchCap = candidateCount;
    *items = m_scratch;
  }
  uint32_t found = 0;
  auto keep = [&](uint32_t id) {
    fsmnode* n = GetNode(id);
    if (n != nullptr && n->IsActive()) m_scratch[found++] = n;
  };
  // kFsmInvalidId stands for the place before the graph, from which only the start node can be
  // reached.
  if (nodeId == kFsmInvalidId) {
    for (uint32_t i = 0; i < candidateCount && m_start != nullptr; ++i) {
      if (candidates[i] == m_start->Id()) {
        keep(candidates[i]);
        break;
      }
    }
    *count = found;
    return kOk;
  }
  const fsmnode* node = GetNode(nodeId);
  // Through a chain of one-entry lists of null nodes (bounded: a built
  // graph may hold a cycle).
  for (uint32_t steps = 0; node != nullptr && node->followers != nullptr && Count(node->followers) == 1 &&
                           (node->followers[0] & kFslNullLead) != 0 && steps <= m_tableLen;
       ++steps) {
    const fsmnode* z = GetNode(node->followers[1]);
    if (z == nullptr || !z->IsActive()) return kOk;
    node = z;
  }
  if (node == nullptr || node->followers == nullptr || Count(node->followers) == 0) return kOk;
  if (Count(node->followers) == 1) {
    for (uint32_t i = 0; i < candidateCount; ++i)
      if (candidates[i] == node->followers[1]) keep(candidates[i]);
  } else {
    for (uint32_t i = 0; i < candidateCount; ++i)
      if (NodeHasFollower_Fast(node, candidates[i])) keep(candidates[i]);
  }
  *count = found;
  return kOk;
}

Error fsm::AllocTransList(fsmnode* node, uint32_t n) {
  if (node == nullptr) return err_GenerateErrorArg("node");
  const uint32_t old = node->trans != nullptr ? node->trans[0] & kFstlCountMask : 0;
  if (old + n > kFstlCountMask) return err_GenerateErrorLimit("Too many transitions of an FSM node");
  uint32_t* l = nullptr;
  VX_TRY(TakeWords(old + n + 1, &l));
  std::memset(l, 0, (old + n + 1) * sizeof(uint32_t));
  if (node->trans != nullptr) {
    std::memcpy(l, node->trans, (old + 1) * sizeof(uint32_t));
    FreeList(node->trans, old + 1);
  }
  l[0] = (l[0] & ~kFstlCountMask) | (old + n);
  // The header word is counted once: 3 entries on a node without a list add 16 bytes, 2 more add
  // 8, together the 6 words of the list. The test needs to know whether there was a list, so
  // node->trans is set afterwards.
  m_transBytes += (node->trans != nullptr ? n : n + 1) * 4;
  m_transEntries += n;
  node->trans = l;
  return kOk;
}

// Sets the length to n: cutting drops entries from the end, growing adds zeroed ones. From 5
// entries to 2 the list falls from 24 to 12 bytes. With n 0 a list of only a header stays, not
// null.
Error fsm::ReSizeTransList(fsmnode* node, uint32_t n) {
  if (node == nullptr) return err_GenerateErrorArg("node");
  if (n > kFstlCountMask) return err_GenerateErrorLimit("Too many transitions of an FSM node");
  const uint32_t old = node->trans != nullptr ? node->trans[0] & kFstlCountMask : 0;
  const uint32_t oldWords = TransWords(node->trans);
  uint32_t* l = nullptr;
  VX_TRY(TakeWords(n + 1, &l));
  std::memset(l, 0, (n + 1) * sizeof(uint32_t));
  if (node->trans != nullptr) {
    std::memcpy(l, node->trans, (std::min(old, n) + 1) * sizeof(uint32_t));
    FreeList(node->trans, oldWords);
  }
  l[0] = (l[0] & ~kFstlCountMask) | n;
  m_transBytes = m_transBytes - oldWords * 4 + (n + 1) * 4;
  m_transEntries = m_transEntries - old + n;
  node->trans = l;
  return kOk;
}

// Moves the nodes with ids from m_live up into the holes below, so that ids run from 0 without
// gaps. With 3 nodes at 0, 3 and 4, 3 becomes 1 and 4 becomes 2. The node blocks stay where they
// are, so m_start and m_stop still hold. The callback gets the old id and the node with its new
// one.
Error fsm::RecycleNodeIDs(fsmrenumber renumber, void* data) {
  if (m_hint == m_tableLen) return kOk;
  for (uint32_t id = m_live; id < m_tableLen; ++id) {
    fsmnode* n = m_table[id];
    if (n == nullptr || n->Id() != id) continue;
    m_table[m_hint] = n;
    n->word = (n->word & ~kFsmIdMask) | m_hint;
    if (renumber != nullptr) VX_TRY(renumber(id, n, data));
    while (m_hint < m_live && m_table[m_hint] != nullptr) ++m_hint;
  }
  // The old slots still point to the moved nodes and give their new ids here, so the table is cut
  // only afterwards. New ids can break the order of a list, hence the sorting again.
  for (uint32_t id = 0; id < m_live; ++id) {
    uint32_t* l = m_table[id] != nullptr ? m_table[id]->followers : nullptr;
    if (l == nullptr) continue;
    for (uint32_t i = 0; i < Count(l); ++i) {
      const uint32_t e = l[1 + i];
      if (e >= m_live && e < m_tableLen && m_table[e] != nullptr) l[1 + i] = m_table[e]->Id();
    }
    OptimizeFollowerList(l);
  }
  m_tableLen = m_live;
  m_hint = m_live;
  return kOk;
}

// Refuses cycles of active null nodes and chains of more of them than the
// follower tests may recurse through. mark[i]: 0 unvisited, kOnPath while on
// the path, else 1 + the most null nodes on a chain from i.
Error fsm::CheckNullChains() const {
  constexpr uint16_t kOnPath = 0xFFFF;
  uint16_t* mark = nullptr;
  VX_TRY(m_alloc->CallocArray(m_tableLen, &mark));
  struct Walker {
    const fsm& g;
    uint16_t* mark;
    Error Visit(uint32_t id, uint32_t level) {
        // level counts null nodes from the start of this walk and stops the recursion itself from
        // going too deep; the height test below also counts what lies behind nodes measured in an
        // earlier walk.
        if (level > kFsmMaxNullDepth) return SectionError("null nodes chained too deep");
      mark[id] = kOnPath;
      uint32_t below = 0;
      const uint32_t* l = g.m_table[id]->followers;
      for (uint32_t i = 0; l != nullptr && i < Count(l) && g.IsNullId(l[1 + i]); ++i) {
        const uint32_t z = l[1 + i];
        if (!g.m_table[z]->IsActive()) continue;
        if (mark[z] == kOnPath) return SectionError("cycle of null nodes");
        if (mark[z] == 0) VX_TRY(Visit(z, level + 1));
        // A null node with no null followers has height 1 and mark 2; a null node in front of it
        // gets height 2 and mark 3. height + 1 must stay below kOnPath.
        below = std::max<uint32_t>(below, mark[z] - 1u);
      }
      const uint32_t height = below + (g.m_table[id]->IsNull() ? 1 : 0);
      if (height > kFsmMaxNullDepth) return SectionError("null nodes chained too deep");
      mark[id] = static_cast<uint16_t>(height + 1);
      return kOk;
    }
  } w{*this, mark};
  Error err = kOk;
  // Removed nodes leave holes in the table.
  for (uint32_t i = 0; i < m_tableLen && !err; ++i)
    if (mark[i] == 0 && m_table[i] != nullptr) err = w.Visit(i, m_table[i]->IsNull() ? 1 : 0);
  m_alloc->Free(mark);
  return err;
}

Error fsm::CreateFromBuffer(OOCAllocator& alloc, const uint8_t* s, uint32_t size, fsm** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (s == nullptr) return err_GenerateErrorArg("section");
  if (size < kHeaderBytes) return SectionError("too short");
  const uint32_t flags = vx_GetU32LE(s + 24);
  fsm* g = nullptr;
  VX_TRY(Create(alloc, (flags & kFsmSectionStringIds) != 0, (flags & kFsmSectionUserIds) != 0, &g));
  fsmmergeresult result{};
  Error err = g->ReadSection(s, size, &result);
  if (err) {
    Free(g);
    return err;
  }
  g->m_start = result.startNode;
  g->m_stop = result.stopNode;
  *out = g;
  return kOk;
}

// Appends the section's nodes behind the table end, their ids shifted by
// the old table length. On an error the appended nodes are removed again.
Error fsm::ReadSection(const uint8_t* s, uint32_t size, fsmmergeresult* result) {
  if (s == nullptr) return err_GenerateErrorArg("section");
  if (size < kHeaderBytes) return SectionError("too short");
  const uint32_t n = vx_GetU32LE(s + 4), start = vx_GetU32LE(s + 8), stop = vx_GetU32LE(s + 12);
  const uint32_t listOffset = vx_GetU32LE(s + 16), idOffset = vx_GetU32LE(s + 20), flags = vx_GetU32LE(s + 24);
  if ((flags & ~(kFsmSectionUserIds | kFsmSectionStringIds)) != 0) return SectionError("unknown flags");
  const bool secUser = (flags & kFsmSectionUserIds) != 0, secString = (flags & kFsmSectionStringIds) != 0;
  if (m_userIds && !secUser) return err_GenerateErrorData("FSM section has no user IDs");
  if (m_stringIds && !secString) return err_GenerateErrorData("FSM section has no string IDs");
  // Nodes go behind the table end even when there are holes, so section id i becomes base + i
  // throughout.
  const uint32_t base = m_tableLen;
  if (n >= kFsmMaxNodes - base || n > size - kHeaderBytes) return SectionError("node count beyond the section");
  if (listOffset != ((kHeaderBytes + n + 3) & ~3u) || listOffset > size || idOffset < listOffset || idOffset > size)
    return SectionError("bad offsets");
  if (n > 0 && (start >= n || stop >= n)) return SectionError("start or stop node beyond the node count");
  const bool hintAtEnd = m_hint == m_tableLen;
  auto fail = [&](Error e) {
    for (uint32_t id = base; id < m_tableLen; ++id) {
      FreeNode(m_table[id]);
      --m_live;
    }
    m_tableLen = base;
    if (hintAtEnd) m_hint = base;
    return e;
  };
  Error err = GrowTable(base + n);
  if (err) return err;
  const uint8_t* ids = s + idOffset;
  const uint8_t* idEnd = s + size;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t f = s[kHeaderBytes + i];
    // A section may hold ids the graph does not keep. storedUser says whether there is a word to
    // step over, hasUser whether to keep it.
    const bool storedUser = secUser && (f & kFlagNoUser) == 0;
    const bool hasUser = m_userIds && storedUser;
    const uint32_t words = (storedUser ? 1u : 0u) + (secString ? 1u : 0u);
    if (static_cast<size_t>(idEnd - ids) < words * 4u) return fail(SectionError("id words beyond the section"));
    fsmnode* node = nullptr;
    err = NewNode(NodeWords(hasUser), &node);
    if (err) return fail(err);
    m_table[base + i] = node;
    m_tableLen = base + i + 1;
    ++m_live;
    node->word = (base + i) | (static_cast<uint32_t>(f & 0xFE) << kFlagShift);
    // The active flag is not stored but rebuilt: only a null node without a list, such as
    // MergeFromBuffer makes of the merged start, loads as inactive.
    if ((f & (kFlagNoList | kFlagNull)) != (kFlagNoList | kFlagNull)) node->word |= kFsmActive;
    // The section has the user id before the string id, the node has them the other way round.
    uint32_t user = 0, str = 0;
    if (storedUser) {
      user = vx_GetU32LE(ids);
      ids += 4;
    }
    if (secString) {
      str = vx_GetU32LE(ids);
      ids += 4;
    }
    uint32_t k = 0;
    if (m_stringIds) node->ids[k++] = str;
    if (hasUser) node->ids[k] = user;
  }
  if (hintAtEnd) m_hint = m_tableLen;
  const uint8_t* p = s + listOffset;
  const uint8_t* listEnd = s + idOffset;
  for (uint32_t i = 0; i < n; ++i) {
    if ((s[kHeaderBytes + i] & kFlagNoList) != 0) continue;
    if (listEnd - p < 4) return fail(SectionError("follower list beyond the section"));
    const uint32_t header = vx_GetU32LE(p) & kListKeep;
    p += 4;
    const uint32_t count = header & kFslCountMask;
    if (count > static_cast<size_t>(listEnd - p) / 4) return fail(SectionError("follower list beyond the section"));
    uint32_t* l = nullptr;
    err = CreateFollowerList(count, (header & kFslPow2) != 0, &l);
    if (err) return fail(err);
    m_table[base + i]->followers = l;
    // Restores the sorted and null-lead marks. Adding the same base to each id leaves their order
    // as it was, so a sorted list is still sorted.
    l[0] = header;
    for (uint32_t k = 0; k < count; ++k, p += 4) {
      const uint32_t id = vx_GetU32LE(p);
      if (id >= n) return fail(SectionError("follower id beyond the node count"));
      l[1 + k] = base + id;
    }
  }
  // The follower tests recurse through null nodes, so cycles and long chains are refused before
  // the graph can be searched.
  err = CheckNullChains();
  if (err) return fail(err);
  result->startId = start;
  result->stopId = stop;
  result->startNode = n > 0 ? m_table[base + start] : nullptr;
  result->stopNode = n > 0 ? m_table[base + stop] : nullptr;
  result->nodeCount = n;
  return kOk;
}

Error fsm::MergeFromBuffer(const uint8_t* section, uint32_t size, fsmmergeresult* result, uint32_t*** stringWords,
                           uint32_t* stringCount) {
  if (result == nullptr || stringWords == nullptr || stringCount == nullptr) return err_GenerateErrorArg("out");
  *stringWords = nullptr;
  *stringCount = 0;
  if (m_start == nullptr || m_start->IsNull()) return err_GenerateErrorInconsistent("Grammar graph has no start node");
  const uint32_t base = m_tableLen;
  uint32_t** words = nullptr;
  VX_TRY(ReadSection(section, size, result));
  const uint32_t n = result->nodeCount;
  auto undo = [&](Error e) {
    for (uint32_t id = base; id < m_tableLen; ++id) {
      FreeNode(m_table[id]);
      --m_live;
    }
    if (m_hint >= base) m_hint = base;
    m_tableLen = base;
    m_alloc->Free(words);
    return e;
  };
  if (m_stringIds && n > 0) {
    Error err = m_alloc->MallocArray(n, &words);
    if (err) return undo(err);
    // Points at the string-id word inside each new node, in section order, so the caller can
    // change it in place. On success the array passes to the caller; on failure undo frees it.
    for (uint32_t i = 0; i < n; ++i) words[i] = &m_table[base + i]->ids[0];
  }
  fsmnode* merged = result->startNode;
  if (merged != nullptr) {
    // The merged start's followers join the graph's start node: null
    // followers of both first, then the other followers of both.
    const uint32_t* own = m_start->followers;
    const uint32_t* add = merged->followers;
    const uint32_t ownCount = own != nullptr ? Count(own) : 0, addCount = add != nullptr ? Count(add) : 0;
    uint32_t ownNull = 0, addNull = 0;
    while (ownNull < ownCount && IsNullId(own[1 + ownNull])) ++ownNull;
    while (addNull < addCount && IsNullId(add[1 + addNull])) ++addNull;
    uint32_t* l = nullptr;
    // The last step that can fail. The graph's earlier nodes are untouched until here, so undo has
    // only the new ones to remove.
    Error err = CreateFollowerList(ownCount + addCount, false, &l);
    if (err) return undo(err);
    uint32_t* w = l + 1;
    // Null followers must form one run at the front: N1, a joined with N2, b gives N1, N2, a, b.
    for (uint32_t i = 0; i < ownNull; ++i) *w++ = own[1 + i];
    for (uint32_t i = 0; i < addNull; ++i) *w++ = add[1 + i];
    for (uint32_t i = ownNull; i < ownCount; ++i) *w++ = own[1 + i];
    for (uint32_t i = addNull; i < addCount; ++i) *w++ = add[1 + i];
    if (ownNull + addNull > 0) l[0] |= kFslNullLead;
    if (ownCount + addCount > kFslSortLimit) OptimizeFollowerList(l);
    FreeFollowerList(m_start->followers);
    m_start->followers = l;
    // The merged start stays in the table, which keeps the new ids without gaps, but as a null
    // node that leads nowhere.
    FreeFollowerList(merged->followers);
    merged->followers = nullptr;
    merged->word |= kFsmNull;
  }
  *stringWords = words;
  *stringCount = m_stringIds ? n : 0;
  return kOk;
}

// A null buffer asks for the size; otherwise *size gives the room in the buffer and becomes the
// bytes written. Two nodes with string ids only and one list of one follower take 32 bytes up to
// the lists, 8 for the list and 8 for the ids, 48 in all. Transition lists are not stored.
Error fsm::SaveBinaryBuffer(uint8_t* buffer, uint32_t* size) const {
  if (size == nullptr) return err_GenerateErrorArg("size");
  // Stored ids are positions, so holes are refused; RecycleNodeIDs closes them.
  if (m_tableLen != m_live) return err_GenerateErrorInconsistent("FSM node ids are not compacted");
  const uint32_t n = m_live;
  const uint32_t listOffset = (kHeaderBytes + n + 3) & ~3u;
  uint64_t lists = 0, idWords = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const fsmnode* node = m_table[i];
    if (node->followers != nullptr) lists += 4 + 4ull * Count(node->followers);
    idWords += (HasUserWord(*node) ? 4 : 0) + (m_stringIds ? 4 : 0);
  }
  const uint64_t total = listOffset + lists + idWords;
  if (total > UINT32_MAX) return err_GenerateErrorLimit("FSM too large for its section");
  if (buffer == nullptr) {
    *size = static_cast<uint32_t>(total);
    return kOk;
  }
  if (*size < total) return err_GenerateErrorArg("size");
  const uint32_t idOffset = static_cast<uint32_t>(listOffset + lists);
  vx_PutU32LE(buffer, kFsmMagic);
  vx_PutU32LE(buffer + 4, n);
  vx_PutU32LE(buffer + 8, m_start != nullptr ? m_start->Id() : 0);
  vx_PutU32LE(buffer + 12, m_stop != nullptr ? m_stop->Id() : 0);
  vx_PutU32LE(buffer + 16, listOffset);
  vx_PutU32LE(buffer + 20, idOffset);
  vx_PutU32LE(buffer + 24, (m_userIds ? kFsmSectionUserIds : 0) | (m_stringIds ? kFsmSectionStringIds : 0));
  uint8_t* p = buffer + listOffset;
  uint8_t* ids = buffer + idOffset;
  for (uint32_t i = 0; i < n; ++i) {
    const fsmnode* node = m_table[i];
    uint8_t f = static_cast<uint8_t>((node->word >> kFlagShift) & kStoredFlagBits);
    if (node->followers == nullptr) {
      f |= kFlagNoList;
    } else {
      const uint32_t count = Count(node->followers);
      // Only the used entries are written, but the header keeps kFslPow2, so loading gives back
      // the spare room.
      vx_PutU32LE(p, node->followers[0]);
      for (uint32_t k = 0; k < count; ++k) vx_PutU32LE(p + 4 + 4 * k, node->followers[1 + k]);
      p += 4 + 4 * count;
    }
    buffer[kHeaderBytes + i] = f;
    // By the node's flag, not the value: a stored user id may be all ones.
    if (HasUserWord(*node)) {
      vx_PutU32LE(ids, m_stringIds ? node->ids[1] : node->ids[0]);
      ids += 4;
    }
    if (m_stringIds) {
      vx_PutU32LE(ids, node->ids[0]);
      ids += 4;
    }
  }
  for (uint32_t i = kHeaderBytes + n; i < listOffset; ++i) buffer[i] = kPadByte;
  *size = static_cast<uint32_t>(total);
  return kOk;
}

}  // namespace orvex
