// The decoder factory: it turns a decoder-kind id (or a context stream's
// block type) into the decoder, builder, transform or context of that kind.
// It keeps no state besides its allocator (and the user words'
// re-recognition, which keeps none either). Kinds whose classes are not
// built yet are refused as not supported; kinds that have no object of the
// asked sort hand out null without an error.
#ifndef ORVEX_RECOGNIZER_DYNPROG_FACTORY_H
#define ORVEX_RECOGNIZER_DYNPROG_FACTORY_H

#include "interfaces/idynprog_factory.h"
#include "recognizer/usw_re_recognizer.h"
#include "platform/object.h"

namespace orvex {

class DynProgFactory : public Object, public IDynProgFactory {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, DynProgFactory** out);
  explicit DynProgFactory(OOCAllocator* own) : m_pAlloc(own), m_reRecognizer(own) {}

  Error CreateDynProg(fastallo* smallBlocks, IContext* context, IAudioType* audioType,
                      const DistCalcFunc* distCalc, ElementArray* frames, IDynProg** out) override;
  Error CreateSecondPassContextBuilder(uint32_t dpId, IConfig* contextConfig, IDynProgBuilder** out) override;
  Error CreateResultBuilder(uint32_t dpId, uint32_t resultType, IDynProgBuilder** out) override;
  Error CreateEmptyResultBuilder(uint32_t dpId, IDynProgBuilder** out) override;
  Error CreateNBestResultExtraTransform(IContext* context, INBestTransform** out) override;
  Error CreateAdaptationContextBuilder(IAdaptationContextBuilder** out) override;
  Error CreateFirstPassContext(IAcMod* acmod, BinBlockStreamReader* reader, IContext** out,
                               bool* interrupted) override;
  Error CreateFirstPassContextWithStringPool(IAcMod* acmod, BinBlockStreamReader* reader,
                                             const VX_STRINGPOOL_INTERFACE* stringPool, void* userData,
                                             IContext** out, bool* interrupted) override;
  Error CreateUswContext(IAcMod* acmod, IContext** out) override;
  OOCAllocator* BorrowAllocator() override { return m_pAlloc; }
  Error CreateEmptyListContext(IAcMod* acmod, uint32_t flags, const uint32_t* userIdRange,
                               IContext** out) override;

 private:
  OOCAllocator* m_pAlloc;
  // Handed to every user-word result builder: the confusion of the user
  // words they build runs through it.
  UswReRecognizer m_reRecognizer;
};

}  // namespace orvex

#endif
