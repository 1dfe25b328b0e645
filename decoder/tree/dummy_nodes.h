// Dummy-node managers of the lexical-tree search. Between the end of one
// word and the start of the next, the search passes through a dummy node: a
// junction that collects the word ends that may lead to one grammar
// position, keeps the best of them, carries them through pauses, and from
// there re-enters the tree.
//
// Every dummy node keeps three sorted exit lists of at most the maximum
// number of exits, at most one entry per key: level 1 (the word ends of the
// current frame), silence (word ends carried through pauses) and level 2
// (the merge of both, from which the node re-enters the tree). The silence
// and level-2 areas swap roles every frame.
#ifndef ORVEX_DECODER_TREE_DUMMY_NODES_H
#define ORVEX_DECODER_TREE_DUMMY_NODES_H

#include <cstdint>

#include "component/pools/fastallo.h"
#include "platform/object.h"

namespace orvex {

struct fsmnode;

constexpr int16_t kDummyEmptyScore = 32767;
constexpr uint16_t kFsmDummyGrowth = 50;
constexpr uint8_t kDummyNoFirstNull = 0xFF;

struct dummynodeexit {
  uint32_t key;  // the grammar node id of the word end's history
  int16_t score;
  uint8_t nullCount;  // grammar null nodes passed between history and node
  uint8_t firstNull;  // position of the first of them in the history's followers
  uint32_t payload;   // the backtrace unit of the word end
};

struct DummyNode {
  uint16_t hasFollowers;
  uint16_t level1Count;
  uint16_t level2Count;
  uint16_t silenceCount;
  uint32_t nullPassed;
  dummynodeexit* level1;
  dummynodeexit* level2;
  dummynodeexit* silence;
  fsmnode* node;
  uint8_t* lookAhead;
};

class DummyNodeManager : public Object {
 public:
  ~DummyNodeManager() override;

  // Frees the nodes from index from on; from 0 also zeroes the exit total.
  virtual void Clear(uint32_t from);
  Error AddDummyNode(DummyNode** out);
  // A different maximum drops every node (node sizes depend on it).
  void SetMaxNrDummyNodeExits(uint32_t n);
  void AddTheoryToLevel1(DummyNode* node, int16_t score, uint32_t key, uint32_t payload, uint8_t nullCount,
                         uint8_t firstNull);
  void ProcessSilence(int16_t offset, int16_t threshold);
  void PruneSilence(int16_t threshold);
  void ProcessLevel2(uint32_t* count);
  void GroupDummyNodesWithFollowers(uint32_t* count);
  // Merges two sorted lists into target; gives the entries written.
  uint16_t Merge(const dummynodeexit* first, uint16_t firstCount, const dummynodeexit* second, uint16_t secondCount,
                 dummynodeexit* target) const;

  uint32_t Count() const { return m_count; }
  uint32_t Capacity() const { return m_capacity; }
  DummyNode* Node(uint32_t i) const { return m_nodes[i]; }
  uint32_t MaxExits() const { return m_maxExits; }
  int16_t BestLevel2() const { return m_bestLevel2; }
  uint32_t SilenceExits() const { return m_silenceExits; }

 protected:
  DummyNodeManager(OOCAllocator* alloc, fastallo* blocks, uint16_t growth)
      : m_pBlocks(blocks), m_growth(growth), m_pAlloc(alloc) {}
  virtual Error CreateDummyNode(DummyNode** out) = 0;
  virtual void FreeDummyNode(DummyNode* node) = 0;
  void FreeAll();
  // A node block of headerBytes (a DummyNode or a record beginning with
  // one) followed by the three exit lists; the header is zeroed.
  Error TakeNodeBlock(size_t headerBytes, DummyNode** out);
  void GiveNodeBlock(DummyNode* node, size_t headerBytes);

  fastallo* m_pBlocks;
  DummyNode** m_nodes = nullptr;
  uint16_t m_maxExits = 0;
  uint16_t m_count = 0;
  uint16_t m_capacity = 0;
  uint16_t m_growth;
  int16_t m_bestLevel2 = kDummyEmptyScore;
  uint16_t m_silenceExits = 0;
  OOCAllocator* m_pAlloc;
};

// The manager of the lexical-tree decoder: one dummy node per grammar node,
// with a look-ahead bit array per node (one bit per root branch).
class FsmDummyNodeManager : public DummyNodeManager {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, fastallo* blocks, FsmDummyNodeManager** out);
  FsmDummyNodeManager(OOCAllocator* own, fastallo* blocks) : DummyNodeManager(own, blocks, kFsmDummyGrowth) {}
  ~FsmDummyNodeManager() override;

  void SetLookAheadSizeInByte(uint32_t n) { m_lookAheadBytes = n; }
  uint32_t LookAheadSizeInByte() const { return m_lookAheadBytes; }
  // The node's look-ahead array, made zeroed on first use; null when the
  // size is 0.
  Error GetLookAhead(DummyNode* node, uint8_t** bits);

 protected:
  Error CreateDummyNode(DummyNode** out) override;
  void FreeDummyNode(DummyNode* node) override;

 private:
  uint32_t m_lookAheadBytes = 0;
};

}  // namespace orvex

#endif
