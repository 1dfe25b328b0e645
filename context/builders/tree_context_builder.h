// TreeContextBuilder: turns an ICF stream into a tree context. Every word
// sequence that the record's syntax allows from the start word is unrolled
// into the pronunciation prefix tree (a loop shows as a sequence deeper
// than the caller's maximum depth and is refused); the record, converted
// to the tree decoder's form, becomes the context's lexicon. A tree context
// carries no grammar information: the stream must not have a BNF+ section.
#ifndef ORVEX_CONTEXT_BUILDERS_TREE_CONTEXT_BUILDER_H
#define ORVEX_CONTEXT_BUILDERS_TREE_CONTEXT_BUILDER_H

#include <cstdint>

#include "context/builders/context_builder.h"

namespace orvex {

class TreeContext;
struct tdnode;

class TreeContextBuilder : public ContextBuilder {
 public:
  // treeMode 0 to 2; maxDepth the longest word sequence, in words.
  TreeContextBuilder(OOCAllocator* alloc, uint32_t treeMode, uint32_t maxDepth, IAcMod* acmod)
      : ContextBuilder(alloc, acmod), m_mode(treeMode), m_maxDepth(maxDepth) {}

  TreeContext* BorrowTreeContext() const;

 protected:
  Error MakeEmptyContext(Context** out) override;
  Error SetIdData(uint32_t first, const uint8_t* data, uint32_t size, uint32_t* keep) override;
  Error SetContextData(const ContextV2Table& record) override;
  Error SetBnfInfoData(const uint8_t* buffer, uint32_t size) override;
  Error VerifyStream(const BinBlockStreamReader& reader) override;

 private:
  struct Walk;
  Error AddFollowers(Walk& walk, tdnode* node, uint32_t word, uint32_t backtrace);
  static tdnode* FindBoundary(const Walk& walk, tdnode* node);

  uint32_t m_mode;
  uint32_t m_maxDepth;
};

}  // namespace orvex

#endif
