// The decoder of FST contexts: a thin driver that owns one FST search over
// the context's search transducer and feeds it one frame per Process call,
// with the frame's costs reached through a feature scorer over the cost
// cache. Its result builder reads the search, the lattice and the N-best
// extractor after the utterance.
#ifndef ORVEX_DECODER_FST_FST_DP_H
#define ORVEX_DECODER_FST_FST_DP_H

#include "decoder/dp_base.h"
#include "decoder/fst/fst_search.h"

namespace orvex {

class FstDp : public DpBase {
 public:
  // The decoder constructor arguments every decoder of the factory takes.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                      IContext* context, const DistCalcFunc* dcf, ElementArray* frames, FstDp** out);
  FstDp(OOCAllocator* own, fastallo* smallBlocks, IAudioType* audioType) : DpBase(own, smallBlocks, audioType) {}
  ~FstDp() override;

  Error Process() override;
  Error InitNewUtterance(uint32_t startFrame) override;
  bool IsInTrailingSilence() override;
  Error EndUtterance() override;

  FSTSearch* BorrowSearch() const { return m_pSearch; }

 private:
  Error Init(IContext* context, const DistCalcFunc* dcf, ElementArray* frames);

  uint32_t m_resetPending = 0;
  FSTSearch* m_pSearch = nullptr;
};

}  // namespace orvex

#endif
