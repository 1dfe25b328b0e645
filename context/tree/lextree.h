// The lexical tree: the pronunciation prefix tree of lexical-tree contexts.
// Every pronunciation is a path from the root; each node names an HMM of
// the tree's HMM dictionary (a context-dependent unit or a short state
// sequence). A node where a pronunciation ends is a word end and carries
// one opaque 32-bit transcription-info word that belongs to the owner (the
// lexical-tree context keeps an arena index there, never an address).
//
// The children of a node lie in one block in insertion order. A word end
// with children keeps its info word in a slot just before the first child.
// Blocks come from a small-block allocator (larger ones from the tree's
// allocator), so a child array moves whenever it grows or shrinks: every
// such move is reported (an insertion report, or a move callback for word
// ends) so that the owner can re-point its references to word-end nodes.
//
// Stored section (little-endian u16 words):
//   short header: u16 type, u16 word-start unit, u16 boundary unit,
//     u16 root HMM id (not 0xFFFF), u16 root flags;
//   long header: u16 type, u16 word-start unit, u16 boundary unit, u16
//     0xFFFF, u32 word-end count, u16 root HMM id, u16 root flags;
//   then the root's children depth first, each followed by its subtree.
//   A node with one child that is no word end is one u16, HMM id | 0x8000;
//   any other node is two u16: HMM id, flags (bits 0-13 child count, bit
//   14 word end, bit 15 root child). Word ends are numbered in this order
//   (node before its children); the section holds no info words.
#ifndef ORVEX_CONTEXT_TREE_LEXTREE_H
#define ORVEX_CONTEXT_TREE_LEXTREE_H

#include <cstdint>

#include "acmod/hmmdict.h"
#include "component/pools/fastallo.h"
#include "platform/allocator.h"

namespace orvex {

constexpr uint32_t kLexTreeVersion = 0x10000u;
constexpr uint16_t kLexTreeChunkBytes = 4096;
constexpr uint16_t kLexTreeCountMask = 0x3FFF;
constexpr uint16_t kLexTreeWordEnd = 0x4000;
constexpr uint16_t kLexTreeRootChild = 0x8000;
constexpr uint32_t kLexTreeMaxChildren = 16383;
constexpr uint32_t kLexTreeMaxHmmId = 0x7FFF;
constexpr uint16_t kLexTreeLongHeader = 0xFFFF;
constexpr uint32_t kLexTreeMaxType = 6;
constexpr uint32_t kLexTreeModeUnits = 1;
constexpr uint32_t kLexTreeModeStates = 2;
constexpr uint16_t kLexTreeKindUnits = 1;
constexpr uint16_t kLexTreeKindStates = 2;
// Levels below the root a stored tree may hold: readers walk it recursively.
constexpr uint32_t kLexTreeMaxDepth = 4096;

struct lextreenode {
  union {
    lextreenode* children;  // when the node has children
    uint32_t info;          // a word end without children: its info word
  };
  uint16_t hmmId;
  uint16_t flags;  // child count, word end, root child
  lextreenode* parent;

  uint32_t ChildCount() const { return flags & kLexTreeCountMask; }
  bool IsWordEnd() const { return (flags & kLexTreeWordEnd) != 0; }
  bool IsRootChild() const { return (flags & kLexTreeRootChild) != 0; }
  uint32_t Info() const;
};

struct lextreeinsertinfo {
  lextreenode* oldArray;  // a child array that moved, or null
  lextreenode* node;      // the node whose array moved
  uint16_t depth;
  uint8_t rootBranch;
};

// Called for a word end with a nonzero info word whose node moved.
typedef Error (*lextreemovecallback)(lextreenode* oldNode, lextreenode* newNode, void* data);
typedef Error (*lextreevisitor)(lextreenode* node, void* data);

class lextree {
 public:
  ~lextree();
  lextree(const lextree&) = delete;
  lextree& operator=(const lextree&) = delete;

  static uint32_t GetVersion() { return kLexTreeVersion; }
  static Error Create(OOCAllocator& alloc, uint32_t type, hmmdict* dict, uint16_t rootUnit, uint16_t boundaryUnit,
                      uint16_t wordStartUnit, lextree** out);
  // Reads a section of size bytes; its HMM ids must be entries of dict.
  static Error CreateFromBuffer(OOCAllocator& alloc, const uint8_t* section, uint32_t size, hmmdict* dict,
                                lextree** out);
  static void Free(lextree* tree);

  // Size query (null buffer) or write of the long-header section.
  Error SaveBinaryBuffer(uint8_t* buffer, uint32_t* size) const;

  Error AddPronounciation2(const uint16_t* units, uint32_t count, uint32_t mode, lextreeinsertinfo* report,
                           lextreenode** wordEnd);
  Error AddPronounciation(const uint16_t* units, uint32_t count, uint32_t mode, lextreenode** wordEnd) {
    return AddPronounciation2(units, count, mode, nullptr, wordEnd);
  }
  Error SetTranscriptionInfo2(lextreenode* node, uint32_t info, lextreeinsertinfo* report);
  Error SetTranscriptionInfo(lextreenode* node, uint32_t info) { return SetTranscriptionInfo2(node, info, nullptr); }
  // The units (kind 1) or state ids (kind 2) of a word end from the root
  // down, in the tree's buffer: valid until the next call.
  Error GetTranscription(const lextreenode* wordEnd, const uint16_t** units, uint16_t* count, uint16_t* kind);
  Error RemoveTranscription(lextreenode* wordEnd, lextreemovecallback onMove, void* data);
  // Every word end in pre-order; stops at the first nonzero result.
  Error Walk(lextreevisitor visitor, void* data);
  Error ValidateMerge(const uint8_t* section, uint32_t size) const;
  // Merges a second tree's section, its HMM ids taken through map. Hands
  // out, per word end of the section in its order, the tree node and the
  // root branch (both from the tree's allocator) and their count.
  Error Merge2In1(const uint8_t* section, uint32_t size, const uint16_t* map, uint32_t mapCount,
                  lextreemovecallback onMove, void* data, lextreenode*** wordEnds, uint8_t** rootBranches,
                  uint32_t* count);

  lextreenode* Root() { return &m_root; }
  const lextreenode* Root() const { return &m_root; }
  uint32_t Type() const { return m_type; }
  uint32_t WordEndCount() const { return m_wordEnds; }
  uint32_t NodeCount() const { return m_nodes; }
  uint16_t MaxDepth() const { return m_maxDepth; }
  uint16_t WordStartUnit() const { return m_wordStartUnit; }
  uint16_t BoundaryUnit() const { return m_boundaryUnit; }
  const hmmdict* Dict() const { return m_dict; }

  lextree(OOCAllocator* alloc, uint32_t type, hmmdict* dict);

 private:
  Error NewArray(uint32_t count, bool wordEnd, lextreenode** children);
  void FreeArray(lextreenode* children, uint32_t count, bool wordEnd);
  void FreeSubtree(lextreenode& node, bool giveBack);
  Error AppendChild(lextreenode* node, uint16_t hmmId, lextreeinsertinfo* report, lextreenode** child);
  Error Descend(lextreenode** node, uint16_t hmmId, uint32_t depth, lextreeinsertinfo* report);
  Error MakeWordEnd(lextreenode* node, uint32_t info, lextreeinsertinfo* report);
  Error Commit(lextreenode* node, const lextreenode* oldArray, lextreemovecallback onMove, void* data,
               uint32_t skip);
  void RaiseDepth(uint32_t depth, uint32_t units);

  OOCAllocator* m_alloc;
  hmmdict* m_dict;
  fastallo m_pool{};
  lextreenode m_root{};
  uint32_t m_type;
  uint16_t m_wordStartUnit = 0;
  uint16_t m_boundaryUnit = 0;
  uint16_t m_maxDepth = 0;
  uint32_t m_bufferCapacity = 0;
  uint16_t* m_buffer = nullptr;
  uint32_t m_bufferUnits = 0;
  uint32_t m_wordEnds = 0;
  uint32_t m_nodes = 1;
  // Mode flags of the type.
  uint8_t m_wordStartFlag = 0, m_leftContextFlag = 0, m_carryFlag = 0, m_carryLimit = 0;

  friend struct LexTreeSection;
};

}  // namespace orvex

#endif
