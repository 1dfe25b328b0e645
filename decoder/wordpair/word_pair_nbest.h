// N-best extraction of the word-pair decoder. After the utterance it keeps
// the tokens that end a final word and, always from the token with the lowest
// current score, extracts that token's best word path and rewrites the
// token's backtrace into its next-best path: each record keeps, besides its
// parent, the other predecessors that reached the same word end in the same
// frame, and the rewrite follows the first of them on the path while sharing
// every record it can with the paths already extracted.
#ifndef ORVEX_DECODER_WORDPAIR_WORD_PAIR_NBEST_H
#define ORVEX_DECODER_WORDPAIR_WORD_PAIR_NBEST_H

#include <cstdint>

#include "platform/object.h"

namespace orvex {

class WordPairDp;
struct WordPairToken;

// One word end of a path (with state backtrace also a state that was left).
struct WpWordItem {
  uint32_t position;  // of the state in the state dictionary, in 16-bit units
  int32_t score;      // absolute, at the end of this item
  uint32_t endFrame;
  WpWordItem* next;
};

struct WpHypNode {
  int32_t total;      // absolute score of the path
  WpWordItem* first;  // the oldest word end
  WpHypNode* next;
};

class WordPairDpResultBase : public RefCounted {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, WordPairDp* decoder, WordPairDpResultBase** out);
  WordPairDpResultBase(OOCAllocator* mem, OOCAllocator* own, WordPairDp* decoder)
      : RefCounted(mem), m_pAlloc(own), m_pDecoder(decoder) {}
  ~WordPairDpResultBase() override;

  // Makes sure at least `wanted` nodes exist, as far as paths exist, and
  // hands out the whole list; nodes made earlier stay first.
  Error MakeNodes(uint32_t wanted, WpHypNode** first, uint32_t* count);
  // The node of the token's current best path (null when it has none left);
  // rewrites the token's path into its next-best one.
  Error BacktraceWordsParBT(WordPairToken* token, WpHypNode** out);

  OOCAllocator& Allocator() const { return *m_pAlloc; }
  WordPairDp* BorrowDecoder() const { return m_pDecoder; }

 private:
  void FreeNodes();
  void FreeItems(WpWordItem* item);
  Error NewItem(uint32_t position, int32_t score, uint32_t frame, WpWordItem* next, WpWordItem** out);

  OOCAllocator* m_pAlloc;
  WordPairDp* m_pDecoder;
  WpHypNode* m_pFirst = nullptr;
  WpHypNode* m_pLast = nullptr;
  uint32_t m_count = 0;
  uint32_t m_finalOnly = 0;
};

}  // namespace orvex

#endif
