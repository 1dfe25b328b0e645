// The pronunciation prefix tree of tree contexts. Every node below the root
// names an HMM of the context's HMM dictionary; pronunciations share their
// common prefixes; a leaf below the last HMM of a pronunciation holds a
// word-end value: a word number (>= 0) or the complement of an index into
// the backtrace table, whose entries {word, predecessor} chain the words of
// a multi-word term from its last word to its first.
//
// Compressed form (little-endian unless said otherwise):
//   u32 tree type, u32 node count (root included), u32 node-sequence bytes,
//   u32 backtrace count B, u32 depth value;
//   when B > 0: u32 format word, B word values, B predecessor distances,
//   and a zero byte when the position is odd. Format bit 0: values as u16;
//   bit 1: values in the variable form; bit 2: distances as u16; bit 3:
//   distances in the variable form. Variable form: below 32768 two bytes,
//   high first, else 0x80 | v >> 16 and two more bytes (v < 2^23). The
//   distance of entry i is i + 1 - predecessor (mod 2^32), i + 2 for none;
//   u16 root HMM id, u16 root child count;
//   the node sequence: the root's children depth first, each followed by
//   its own children. First u16 w of a node: bit 15 set: one child, HMM id
//   w & 0x7FFF; bit 14 set: a leaf, value ((w & 0xBFFF) << 16 | next u16),
//   bit 29 of which gives a negative value of magnitude bits 0-28;
//   otherwise w children and a u16 HMM id. Leaves read back with HMM id 0.
//
// A node that names an HMM but has no children yet (a pronunciation without
// its word end) holds kTdTreeNoChildren as its value. It is stored as a node
// of zero children with its HMM id, so it keeps its HMM id through the
// compressed form; a leaf cannot hold that value.
#ifndef ORVEX_ACMOD_TDTREE_H
#define ORVEX_ACMOD_TDTREE_H

#include <cstdint>

#include "acmod/hmmdict.h"
#include "component/pools/fastallo.h"
#include "platform/allocator.h"

namespace orvex {

constexpr uint32_t kTdTreeVersion = 0x10000u;
constexpr uint16_t kTdTreeChunkBytes = 1024;
// Child arrays up to this size come from the small-block allocator.
constexpr uint32_t kTdTreeSmallArrayBytes = 256;
constexpr uint16_t kTdTreeCountMask = 0x7FFF;  // bit 15 belongs to the decoder
constexpr uint32_t kTdTreeModeTriphones = 1;
constexpr uint32_t kTdTreeNoPredecessor = 0xFFFFFFFFu;
constexpr int32_t kTdTreeNoChildren = INT32_MIN;
// Levels of nodes below the root that a compressed tree may hold: readers
// and writers walk the tree recursively.
constexpr uint32_t kTdTreeMaxDepth = 4096;

struct tdnode {
  union {
    tdnode* children;  // when the node has children
    int32_t value;     // when it has none
  };
  uint16_t hmmId;
  uint16_t count;  // child count in bits 0-14

  uint32_t ChildCount() const { return count & kTdTreeCountMask; }
  // Childless and named by an HMM, as insertion leaves it.
  bool IsOpenHmmNode() const { return ChildCount() == 0 && value == kTdTreeNoChildren; }
};

struct tdbacktrace {
  uint32_t word;
  uint32_t previous;  // index of the predecessor entry, kTdTreeNoPredecessor for none
};

class tdtree {
 public:
  ~tdtree();
  tdtree(const tdtree&) = delete;
  tdtree& operator=(const tdtree&) = delete;

  static uint32_t GetVersion() { return kTdTreeVersion; }
  // An empty tree (only the root) of the given type.
  static Error Create(OOCAllocator& alloc, uint32_t type, tdtree** out);
  static Error CreateFromCompressedBuffer(OOCAllocator& alloc, const uint8_t* buffer, uint32_t size, tdtree** out);
  static void Free(tdtree* tree);

  // With no buffer *size becomes the size of the compressed form; with one,
  // *size must be that size.
  Error GetCompressedBinaryTree(uint8_t* buffer, uint32_t* size) const;
  // Merges another tree's compressed form into this one: its HMM ids are
  // taken through map (mapCount ids), its word numbers shifted by
  // wordOffset and its backtrace entries appended after this tree's.
  Error Merge2In1(const uint8_t* buffer, uint32_t size, const uint16_t* map, uint32_t mapCount, uint32_t wordOffset);
  // Appends the units [first, end) below *node (mode 1: speech units as
  // triphones, otherwise state ids two at a time) and gives the node of the
  // last HMM.
  Error InsertTrans_(uint32_t mode, const uint16_t* first, const uint16_t* end, tdnode** node);
  Error AddWordToBacktrace_(uint32_t word, uint32_t previous, uint32_t* index);
  // Gives node a child array of count + 1 slots holding its count children;
  // the caller fills the last slot and raises the count.
  Error AllocateNodeAndFreePrevious_(uint32_t count, tdnode* node, tdnode** childArray);

  tdnode* Root() { return &m_root; }
  const tdnode* Root() const { return &m_root; }
  const tdbacktrace* Backtrace() const { return m_backtrace; }
  uint32_t BacktraceCount() const { return m_backtraceCount; }

  // Set by the tree context; the compressed form holds only type and depth.
  hmmdict* dict = nullptr;
  uint16_t boundaryUnit = 0;
  uint16_t neutralUnit = 0;
  uint8_t contextFlag = 0;
  uint8_t contextCount = 0;
  uint16_t wordEndHmmId = 0;
  uint32_t type = 0;
  uint32_t depth = 0;

  explicit tdtree(OOCAllocator* alloc);

 private:
  Error NewArray(uint32_t count, tdnode** out);
  Error AppendChild(tdnode* parent, uint16_t hmmId, tdnode** child);
  Error Descend(tdnode** node, uint16_t hmmId);
  Error ReserveBacktrace(uint32_t extra);
  void FreeArray(tdnode* array, uint32_t count);
  void FreeHeapArrays(const tdnode& node);
  Error MergeNode(tdnode* target, const tdnode& source, const uint16_t* map, uint32_t oldCount, uint32_t wordOffset);

  OOCAllocator* m_alloc;
  fastallo m_pool{};
  tdnode m_root{};
  tdbacktrace* m_backtrace = nullptr;
  uint32_t m_backtraceCapacity = 0;
  uint32_t m_backtraceCount = 0;

  friend struct TdTreeReader;
  friend struct TdTreeWriter;
};

}  // namespace orvex

#endif
