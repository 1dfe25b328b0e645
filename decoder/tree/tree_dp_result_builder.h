// The result builder of the tree decoder: after the utterance, every active
// leaf of the tree whose last state is reached is a complete term sequence.
// The builder keeps the N best of them by score, sorts them and writes one
// hypothesis per leaf with the word ids of its term sequence in spoken
// order. Orthographies, times in milliseconds and user ids are left to the
// N-best transforms that run over the result afterwards.
#ifndef ORVEX_DECODER_TREE_TREE_DP_RESULT_BUILDER_H
#define ORVEX_DECODER_TREE_TREE_DP_RESULT_BUILDER_H

#include <cstdint>

#include "decoder/idynprog.h"
#include "platform/object.h"

namespace orvex {

class NBestResult;
class TreeDp;
class tdtree;

// A qualifying leaf of a finished tree search: its absolute score and its
// leaf value (a word id, or the complement of a chain-table index).
struct TreeLeaf {
  uint32_t score;
  int32_t value;
};

// The order of leaf scores: the result builder compares them as unsigned
// numbers, the word-pair builder by their signed difference.
enum class TreeLeafOrder { Unsigned, Signed };
// Keeps leaf c in a table of the nbest lowest scores (count entries so far,
// worst the index of the highest): appended while there is room, else in
// place of the worst when it is not above it.
void KeepTreeLeaf(TreeLeaf* table, uint32_t nbest, uint32_t* count, uint32_t* worst, const TreeLeaf& c,
                  TreeLeafOrder order);
// Sorts a table by ascending score.
void SortTreeLeaves(TreeLeaf* table, uint32_t count, TreeLeafOrder order);
// The N best qualifying leaves (a leaf, not the root, whose last state is
// reached), sorted by score; *table is the caller's to free (null when
// none qualifies or N is 0).
Error CollectTreeLeaves(OOCAllocator& alloc, const TreeDp& dp, uint32_t nbest, TreeLeaf** table, uint32_t* count,
                        TreeLeafOrder order = TreeLeafOrder::Unsigned);
// The words a leaf value names, in spoken order (ids null: only the
// count); a value that names no chain of the tree is a data error.
Error TreeLeafWords(const tdtree* tree, int32_t value, uint32_t* ids, uint32_t* count);

class TreeDpResultBuilder : public Object, public IDynProgBuilder {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, TreeDpResultBuilder** out);
  explicit TreeDpResultBuilder(OOCAllocator* own) : m_pAlloc(own) {}
  ~TreeDpResultBuilder() override;

  // decoder must be a tree decoder after its last frame.
  Error Build(IDynProg* decoder, uint32_t nbest) override;
  IResult* BorrowResult() override;
  IContext* BorrowContext() override { return nullptr; }
  Object* CastToObject() override { return this; }

  NBestResult* BorrowNBestResult() const { return m_pResult; }

 private:
  void ReleaseResult();

  OOCAllocator* m_pAlloc;
  NBestResult* m_pResult = nullptr;
};

}  // namespace orvex

#endif
