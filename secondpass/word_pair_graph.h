// What the word-pair second-pass context builders share. Each builder
// writes the first pass's N best word sequences into a word graph (every
// sequence opened and closed by a bracket word, every pronunciation of a
// word a node of its own); the graph gets optional pauses and is expanded
// so that every word copy has one neighbour on each side; the expanded
// graph becomes a word-pair context whose pronunciations carry their
// neighbours' units as cross-word contexts.
//
// The graph's word id and word data mean something different to each
// builder (an N-best word record, a word and pronunciation index, a grammar
// node and word end); IWordPairWords is how the shared context maker asks
// a builder about them.
#ifndef ORVEX_SECONDPASS_WORD_PAIR_GRAPH_H
#define ORVEX_SECONDPASS_WORD_PAIR_GRAPH_H

#include <cstdint>

#include "decoder/tree/sp_tree.h"
#include "platform/allocator.h"

namespace orvex {

class IAcMod;
class IContext;
class WordPairContext;

// Word properties of the built contexts: a word the root leads to, a word
// that may end the utterance, an output word.
constexpr uint16_t kWpPropAfterRoot = 0x0001;
constexpr uint16_t kWpPropFinal = 0x0002;
constexpr uint16_t kWpPropOutput = 0x0080;

// One pronunciation alternative of a sequence item.
struct SpItem {
  uint32_t wordId;
  uint32_t wordData;
};

// Writes word sequences into an SpTree1 from its root (node 0). An item is
// looked up among the children of the current nodes (same word id and
// data), so sequences share their common prefixes; a missing one is
// appended. An item with several alternatives links every current node to
// every alternative, and the alternatives become the current nodes.
class WordGraphWriter {
 public:
  explicit WordGraphWriter(OOCAllocator* alloc) : m_alloc(alloc) {}
  ~WordGraphWriter();
  WordGraphWriter(const WordGraphWriter&) = delete;
  WordGraphWriter& operator=(const WordGraphWriter&) = delete;

  // Room for at most `nodes` nodes and `links` links written by Add (the
  // room the pauses need is added), and items of up to maxAlternatives.
  Error Init(uint64_t nodes, uint64_t links, uint32_t maxAlternatives);
  void StartSequence();
  Error Add(const SpItem* alternatives, uint32_t count);
  // Inserts the pauses, counts degrees and expands the graph.
  Error Expand(SpTree2** out);

 private:
  uint32_t Find(const SpItem& item) const;
  Error Link(uint32_t from, uint32_t to);

  OOCAllocator* m_alloc;
  SpTree1* m_graph = nullptr;
  uint32_t* m_cur = nullptr;   // current nodes
  uint32_t* m_next = nullptr;  // the nodes of the item being added
  uint32_t m_nbrCur = 0;
  uint32_t m_maxAlternatives = 0;
  uint32_t m_nodeLimit = 0;    // what Add may use
  uint32_t m_linkLimit = 0;
};

// A builder's answers about the words of its expanded graph (node k >= 1).
class IWordPairWords {
 public:
  // The first and last speech unit of the node's pronunciation.
  virtual uint16_t FirstUnit(const SpTree2Node& node) = 0;
  virtual uint16_t LastUnit(const SpTree2Node& node) = 0;
  // The scratch units the node's conversion needs.
  virtual uint32_t ScratchUnits(const SpTree2Node& node) = 0;
  // The node's state ids between its context fields (out null: only the
  // count), bit 14 not yet set.
  virtual Error Pronounce(const SpTree2Node& node, uint16_t* scratch, uint16_t capacity, uint16_t* out,
                          uint16_t* count) = 0;
  // The first-pass word id the translation map gives the node's word.
  virtual uint32_t TranslationId(const SpTree2Node& node) = 0;
  // The property of a word with followers that the root does not lead to.
  virtual uint16_t Marking(const SpTree2Node& node, uint16_t current) = 0;
  // Whether the root's followers are first given kWpPropAfterRoot.
  virtual bool MarksRootFollowers() { return true; }

 protected:
  ~IWordPairWords() = default;
};

// Speech units converted to context-dependent state ids (low 14 bits) with
// word-boundary flags on both sides; out null: only the count.
Error ConvertUnitsToStates(IAcMod* acmod, const uint16_t* units, uint32_t nbrUnits, uint16_t left, uint16_t right,
                           uint16_t capacity, uint16_t* out, uint16_t* count);

// The word-pair context of the expanded graph: word k - 1 for node k, its
// followers as syntax, its states (bit 14 on the last, then the word index
// in two halves), its property and penalty, its translation id; first
// context source ctx, N-best default nbest. The graph is destroyed.
Error MakeWordPairContext(OOCAllocator& alloc, IContext* ctx, IAcMod* acmod, SpTree2* graph, IWordPairWords& words,
                          uint32_t nbest, int32_t penalty, WordPairContext** out);

}  // namespace orvex

#endif
