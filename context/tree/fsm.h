// The grammar graph of lexical-tree contexts: a table of nodes, each a
// grammar position with a follower list (the nodes that may come next) and
// a transition list (the lexical-tree word ends it may emit, as the owner's
// u32 arena indices). Null nodes are epsilon positions at the front of
// follower lists; follower tests look through the active ones.
//
// Node word: bits 0-23 id; bit 25 silent null node; bit 26 no user id;
// bit 28 active; bit 29 the grammar may end here; bit 30 has a dummy node
// (the decoder's); bit 31 null node.
// Follower list: header (bits 0-23 count, bit 26 entries after the null
// followers sorted, bit 27 starts with null followers, bit 28 capacity the
// next power of two), then the follower ids. Transition list: header
// (bits 0-7 count, bits 8-31 the owner's), then the entries.
//
// Stored section (little-endian u32 unless said otherwise): 0xFF050000,
// node count N, start id, stop id, follower-list offset, id-word offset,
// flags (bit 0 user ids, bit 4 string ids); N flag bytes (bit 0 no
// follower list, bits 1-7 node-word bits 25-31); 0xAA up to a multiple of
// 4; the follower lists (header and ids) of the nodes that have one, in id
// order; per node in id order its user id (user-id graphs, nodes without
// flag bit 2), then its string id (string-id graphs).
#ifndef ORVEX_CONTEXT_TREE_FSM_H
#define ORVEX_CONTEXT_TREE_FSM_H

#include <cstdint>

#include "component/pools/fastallo.h"
#include "platform/allocator.h"

namespace orvex {

constexpr uint32_t kFsmVersion = 0x10000u;
constexpr uint32_t kFsmMagic = 0xFF050000u;
constexpr uint16_t kFsmChunkBytes = 1024;
constexpr uint32_t kFsmTableGrowth = 100;
constexpr uint32_t kFsmIdMask = 0xFFFFFF;
constexpr uint32_t kFsmMaxNodes = 0x1000000;
constexpr uint32_t kFsmInvalidId = 0xFFFFFF;
constexpr uint32_t kFsmNoUserId = 0xFFFFFFFFu;
constexpr uint32_t kFsmSilent = 1u << 25;
constexpr uint32_t kFsmNoUser = 1u << 26;
constexpr uint32_t kFsmActive = 1u << 28;
constexpr uint32_t kFsmFinal = 1u << 29;
constexpr uint32_t kFsmDummy = 1u << 30;
constexpr uint32_t kFsmNull = 1u << 31;
constexpr uint32_t kFslCountMask = 0xFFFFFF;
constexpr uint32_t kFslSorted = 1u << 26;
constexpr uint32_t kFslNullLead = 1u << 27;
constexpr uint32_t kFslPow2 = 1u << 28;
constexpr uint32_t kFslMaxFollowers = 0x1000000;
constexpr uint32_t kFslSortLimit = 15;  // longer lists are kept sorted
constexpr uint32_t kFstlCountMask = 0xFF;
constexpr uint32_t kFsmSectionUserIds = 0x1, kFsmSectionStringIds = 0x10;
// Levels of active null nodes a stored graph may chain: follower tests
// recurse through them.
constexpr uint32_t kFsmMaxNullDepth = 256;

struct fsmnode {
  uint32_t word;
  uint32_t* trans;      // transition list or null
  uint32_t* followers;  // follower list or null
  uint32_t ids[2];      // string id and/or user id, as the graph keeps them

  uint32_t Id() const { return word & kFsmIdMask; }
  bool IsNull() const { return (word & kFsmNull) != 0; }
  bool IsActive() const { return (word & kFsmActive) != 0; }
};

struct fsmhit {
  uint8_t count;
  uint8_t firstIndex;
};

struct fsmmergeresult {
  uint32_t startId, stopId;  // in the section
  fsmnode* startNode;
  fsmnode* stopNode;
  uint32_t nodeCount;
};

typedef Error (*fsmrenumber)(uint32_t oldId, fsmnode* node, void* data);
// Visits the table slots [first, end) (empty slots are null).
typedef Error (*fsmvisitor)(fsmnode** first, fsmnode** end, void* data, fsmnode** base);

class fsm {
 public:
  ~fsm();
  fsm(const fsm&) = delete;
  fsm& operator=(const fsm&) = delete;

  static uint32_t GetVersion() { return kFsmVersion; }
  static Error Create(OOCAllocator& alloc, bool stringIds, bool userIds, fsm** out);
  static Error CreateFromBuffer(OOCAllocator& alloc, const uint8_t* section, uint32_t size, fsm** out);
  static void Free(fsm* graph);
  // Appends a second graph's section behind the table end. The graph's own
  // start node takes the followers of the section's start, which becomes a
  // null node without followers. With string ids, *stringWords (from the
  // allocator) points at each new node's string id, for the caller to map.
  Error MergeFromBuffer(const uint8_t* section, uint32_t size, fsmmergeresult* result, uint32_t*** stringWords,
                        uint32_t* stringCount);
  // Size query (null buffer) or write; the ids must run from 0 to the live
  // count (RecycleNodeIDs).
  Error SaveBinaryBuffer(uint8_t* buffer, uint32_t* size) const;

  uint32_t GetNbrNodeIDs() const { return m_tableLen; }
  uint32_t LiveCount() const { return m_live; }
  fsmnode* GetNode(uint32_t id) const { return id < m_tableLen ? m_table[id] : nullptr; }
  void SetStartNode(fsmnode* node) { m_start = node; }
  void SetDummyStopNode(fsmnode* node) { m_stop = node; }
  fsmnode* StartNode() const { return m_start; }
  fsmnode* StopNode() const { return m_stop; }
  bool HasStringIds() const { return m_stringIds; }
  bool HasUserIds() const { return m_userIds; }
  uint32_t StringId(const fsmnode& n) const { return n.ids[0]; }
  uint32_t UserId(const fsmnode& n) const;
  bool HasUserWord(const fsmnode& n) const { return m_userIds && (n.word & kFsmNoUser) == 0; }
  uint32_t TransBytes() const { return m_transBytes; }
  uint32_t TransEntries() const { return m_transEntries; }

  Error Walk(uint32_t firstId, fsmvisitor visitor, void* data) {
    if (visitor == nullptr) return err_GenerateErrorArg("visitor");
    const uint32_t first = firstId < m_tableLen ? firstId : m_tableLen;
    return visitor(m_table + first, m_table + m_tableLen, data, m_table);
  }
  void DeactivateAllNodes();
  Error CreateNode(uint32_t stringId, uint32_t userId, fsmnode** out);
  Error RemoveNode(uint32_t id);
  Error RecycleNodeIDs(fsmrenumber renumber, void* data);

  Error AllocTransList(fsmnode* node, uint32_t n);
  Error ReSizeTransList(fsmnode* node, uint32_t n);

  Error CreateFollowerList(uint32_t count, bool pow2, uint32_t** list);
  void FreeList(uint32_t* list, uint32_t words);
  void FreeFollowerList(uint32_t* list);
  Error RemoveInvalidIDs(uint32_t** list);
  Error FollowerListPushBack(const fsmnode* follower, uint32_t** list);
  Error ExtendFollowerList(uint32_t atEnd, uint32_t atFront, uint32_t** list);
  Error FollowerListAddNullNode(const fsmnode* nullNode, uint32_t** list);
  void OptimizeFollowerList(uint32_t* list) const;
  void SortFollowerList(uint32_t* list) const;

  // Found (0 or 1); *position the entry reached.
  uint32_t NodeHasFollowerNoClosure(uint32_t start, uint32_t nodeId, uint32_t followerId, uint32_t* position) const;
  // Tests through the active null followers; reports the non-silent null
  // nodes passed (innermost first) in ids, at most capacity of them.
  uint32_t NodeHasFollower(uint32_t nodeId, uint32_t followerId, uint32_t depth, fsmhit* hit, uint32_t* ids,
                           uint32_t capacity) const;
  uint32_t NodeHasFollower_Fast(const fsmnode* node, uint32_t followerId) const;
  uint32_t ComputeNodeClosureSize(const fsmnode* node) const;
  Error FindFollowersInLists(uint32_t nodeId, uint32_t candidateCount, const uint32_t* candidates,
                             fsmnode*** items, uint32_t* count);

  fsm(OOCAllocator* alloc, bool stringIds, bool userIds);

 private:
  uint32_t NodeWords(bool userId) const;
  Error NewNode(uint32_t words, fsmnode** out);
  void FreeNode(fsmnode* node);
  Error TakeWords(uint32_t words, uint32_t** out);
  Error GrowTable(uint32_t length);
  bool IsNullId(uint32_t id) const;
  uint32_t SearchFrom(const uint32_t* list, uint32_t start, uint32_t followerId, uint32_t* position) const;
  uint32_t HasFollower(const fsmnode* node, uint32_t followerId, uint32_t depth, fsmhit* hit, uint32_t* ids,
                       uint32_t capacity) const;
  uint32_t HasFollowerFast(const fsmnode* node, uint32_t followerId) const;
  uint32_t ClosureSize(const fsmnode* node) const;
  // The walks through null nodes visit each node once: a new walk takes a
  // new stamp, and a node whose mark holds it has been visited.
  void BeginWalk() const;
  bool FirstVisit(uint32_t id) const;
  Error CheckNullChains() const;
  Error ReadSection(const uint8_t* section, uint32_t size, fsmmergeresult* result);

  OOCAllocator* m_alloc;
  fastallo m_pool{};
  uint32_t m_live = 0;
  fsmnode* m_start = nullptr;
  fsmnode* m_stop = nullptr;
  fsmnode** m_scratch = nullptr;
  uint32_t m_scratchCap = 0;
  uint32_t m_transBytes = 0;
  uint32_t m_transEntries = 0;
  fsmnode** m_table = nullptr;
  uint32_t m_tableLen = 0;
  uint32_t m_tableCap = 0;
  uint32_t m_hint = 0;
  // One mark per table slot for the walks through null nodes: the stamp of
  // the walk that visited the node last and, for the closure size, the
  // node's own closure found then.
  struct WalkMark {
    uint32_t stamp;
    uint32_t closure;
  };
  mutable WalkMark* m_marks = nullptr;
  uint32_t m_markCap = 0;
  mutable uint32_t m_stamp = 0;
  bool m_stringIds;
  bool m_userIds;
};

}  // namespace orvex

#endif
