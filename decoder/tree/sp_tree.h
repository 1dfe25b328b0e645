// The N-best word graph of the word-pair second-pass context builders.
// SpTree1 holds one node per word occurrence of the first pass's N best
// word sequences, linked to the words that may follow it, with pauses
// inserted between words; SpTree2 copies every word node once per pair of
// (preceding word, following word), so that each copy can carry the
// cross-word contexts of exactly one neighbour on each side.
//
// Node 0 starts every sequence; node 1 is the pause word, whose word id
// (the graph's silence id) and data every inserted pause node copies. A
// pause-word node gets a single copy. The start node also keeps its single
// copy 0, which every word at the start follows.
#ifndef ORVEX_DECODER_TREE_SP_TREE_H
#define ORVEX_DECODER_TREE_SP_TREE_H

#include <cstdint>

#include "platform/object.h"

namespace orvex {

constexpr uint32_t kSpNoLink = 0xFFFFFFFFu;

struct SpLink {
  uint32_t target;
  uint32_t next;
};

struct SpTree1Node {
  uint32_t wordId;
  uint32_t wordData;
  uint32_t firstLink;
  uint32_t firstCopy;
  uint16_t inDegree;
  uint16_t outDegree;
  uint32_t copyCounter;
};

struct SpTree2Node {
  uint32_t wordId;
  uint32_t wordData;
  uint32_t firstLink;
  uint32_t source;
  uint16_t rightContext;
  uint16_t leftContext;
};

// The builders install the arrays (from the tree's allocator) with their
// capacities; the tree frees them.
class SpTree1 : public Object {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, SpTree1** out);
  explicit SpTree1(OOCAllocator* own) : alloc(own) {}
  ~SpTree1() override;

  // Inserts a pause between a word and its non-final followers; a full
  // node or link array is a limit error and leaves the graph as it was.
  Error AddSilenceNodes();
  void ComputeInOut();

  OOCAllocator* alloc;
  uint32_t nbrNodes = 0;
  SpTree1Node* nodes = nullptr;
  SpLink* links = nullptr;
  uint32_t nbrLinks = 0;
  uint32_t nodeCapacity = 0;
  uint32_t linkCapacity = 0;
};

class SpTree2 : public Object {
 public:
  // Expands source (whose degrees ComputeInOut has set).
  static Error Create(OOCAllocator& mem, OOCAllocator& own, SpTree1* source, SpTree2** out);
  explicit SpTree2(OOCAllocator* own) : alloc(own) {}
  ~SpTree2() override;

  OOCAllocator* alloc;
  uint32_t nbrNodes = 0;
  SpTree2Node* nodes = nullptr;
  SpLink* links = nullptr;
  uint32_t nbrLinks = 0;

 private:
  Error Init(SpTree1* source);
};

}  // namespace orvex

#endif
