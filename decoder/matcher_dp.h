// The decoder of callback-matcher contexts, also where such a context sits
// as a guest in the slot of a host grammar: an FST decoder searches the
// context's grammar and a phone-loop decoder runs the matcher's phone loop
// over the same frames. Its result builder builds both halves' results and
// lends the FST result unless the context asks for the phone-loop result.
#ifndef ORVEX_DECODER_MATCHER_DP_H
#define ORVEX_DECODER_MATCHER_DP_H

#include <cstdint>

#include "decoder/dp_base.h"
#include "decoder/idynprog.h"

namespace orvex {

class FstDp;
class FstDpResultBuilder;
class PhoLoopDp;
class PhoLoopDpResultBuilder;

constexpr uint32_t VX_IID_MATCHERDP = 0x3B9E8B55u;
// Context parameter: non-zero lends the phone-loop result.
constexpr uint32_t kMatcherParamPhoneLoopResult = 0x3C1724B0u;

class MatcherDp : public DpBase {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                      IContext* context, const DistCalcFunc* dcf, ElementArray* frames, MatcherDp** out);
  // The same over two halves made already, which the decoder takes over
  // (also on failure).
  static Error Create2(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                       IContext* context, const DistCalcFunc* dcf, ElementArray* frames, FstDp* fstHalf,
                       PhoLoopDp* loopHalf, MatcherDp** out);
  MatcherDp(OOCAllocator* own, fastallo* smallBlocks, IAudioType* audioType) : DpBase(own, smallBlocks, audioType) {}
  ~MatcherDp() override;

  Error QueryInterface(uint32_t iid, void** out) override;
  Error Process() override;
  Error InitNewUtterance(uint32_t startFrame) override;
  bool IsInTrailingSilence() override;
  Error EndUtterance() override;

  FstDp* BorrowFstHalf() const { return m_pFst; }
  PhoLoopDp* BorrowPhoneLoopHalf() const { return m_pLoop; }
  uint32_t PhoneLoopResult() const { return m_phoneLoopResult; }

 private:
  Error Init(fastallo* smallBlocks, IContext* context, const DistCalcFunc* dcf, ElementArray* frames);
  Error InitWithHalves(IContext* context, const DistCalcFunc* dcf, ElementArray* frames);

  FstDp* m_pFst = nullptr;
  PhoLoopDp* m_pLoop = nullptr;
  uint32_t m_phoneLoopResult = 0;
};

class MatcherDpResultBuilder : public Object, public IDynProgBuilder {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, MatcherDpResultBuilder** out);
  explicit MatcherDpResultBuilder(OOCAllocator* own) : m_pAlloc(own) {}
  ~MatcherDpResultBuilder() override;

  Error Build(IDynProg* decoder, uint32_t count) override;
  IResult* BorrowResult() override;
  IContext* BorrowContext() override { return nullptr; }
  Object* CastToObject() override { return this; }

 private:
  Error Init();

  OOCAllocator* m_pAlloc;
  FstDpResultBuilder* m_pFstBuilder = nullptr;
  PhoLoopDpResultBuilder* m_pLoopBuilder = nullptr;
  uint32_t m_usePhoneLoop = 0;
};

}  // namespace orvex

#endif
