// The result builder of the word-pair decoder. It takes the decoder's N-best
// word paths and makes an N-best result of the output words (scores,
// confidences, frame times, the pronunciations' HMM state ids); with the
// context's state-backtrace parameter set it also makes a tag result that
// lists every state segment and word end of each path with frames and scores.
// Both are handed out joined in one composite result (the tag part may be
// absent).
#ifndef ORVEX_DECODER_WORDPAIR_WORD_PAIR_RESULT_BUILDER_H
#define ORVEX_DECODER_WORDPAIR_WORD_PAIR_RESULT_BUILDER_H

#include <cstdint>

#include "decoder/idynprog.h"
#include "platform/object.h"

namespace orvex {

class CompositeResult;
class NBestResult;
class TagResult;
class WordPairDp;
class WordPairDpResultBase;
struct WpHypNode;

// Context parameter: the N-best count of second passes, read on the source.
constexpr uint32_t kWpParamSecondPassNBest = 0x154D5443u;
// Positions in the acoustic model's language information.
constexpr uint32_t kLangInfoSilenceWord = 48;
constexpr uint32_t kLangInfoWordPenalty = 56;

class WordPairDpResultBuilder : public Object, public IDynProgBuilder {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, WordPairDpResultBuilder** out);
  explicit WordPairDpResultBuilder(OOCAllocator* own) : m_pAlloc(own) {}
  ~WordPairDpResultBuilder() override;

  // decoder must be a word-pair decoder; count is the N-best capacity.
  Error Build(IDynProg* decoder, uint32_t count) override;
  IResult* BorrowResult() override;
  IContext* BorrowContext() override { return nullptr; }
  Object* CastToObject() override { return this; }

  CompositeResult* BorrowComposite() const { return m_pResult; }

 private:
  void ReleaseResult();
  Error BuildNBest(WordPairDp* dp, WpHypNode* nodes, uint32_t capacity, int32_t penalty, bool stateBacktrace,
                   NBestResult* result);
  Error BuildTags(WordPairDp* dp, WordPairDpResultBase* base, uint32_t capacity, TagResult** out);

  OOCAllocator* m_pAlloc;
  CompositeResult* m_pResult = nullptr;
};

}  // namespace orvex

#endif
