// The result builders of the second-pass spelling decoder and of the
// statistical-LM decoder. Both decoders build their results themselves: the
// spelling decoder fills a spelled-letters result while it decodes, the
// statistical-LM decoder extracts its N-best list on request. The builders
// reach them through the small interfaces below, which those decoders answer
// on QueryInterface of their object.
#ifndef ORVEX_DECODER_PASS_RESULT_BUILDERS_H
#define ORVEX_DECODER_PASS_RESULT_BUILDERS_H

#include <cstdint>

#include "decoder/idynprog.h"
#include "platform/object.h"

namespace orvex {

constexpr uint32_t VX_IID_ISPELLDPRESULT = 0x18B10390u;
constexpr uint32_t VX_IID_ISLMDPRESULT = 0x196C172Au;

// What the second-pass spelling decoder lends: its spelled-letters result,
// without a reference.
class ISpellDpResult {
 public:
  virtual IResult* BorrowSpelledLettersResult() = 0;

 protected:
  ~ISpellDpResult() = default;
};

// What the statistical-LM decoder makes: its N-best result of at most count
// hypotheses, handed out with one reference.
class ISlmDpResult {
 public:
  virtual Error CreateNBestResult(uint32_t count, IResult** out) = 0;

 protected:
  ~ISlmDpResult() = default;
};

// Hands on the spelling decoder's result with one reference of its own.
class SpellDpResultBuilder : public Object, public IDynProgBuilder {
 public:
  static Error Create(OOCAllocator& mem, SpellDpResultBuilder** out);
  SpellDpResultBuilder() = default;
  ~SpellDpResultBuilder() override;

  Error Build(IDynProg* decoder, uint32_t count) override;
  IResult* BorrowResult() override { return m_pResult; }
  IContext* BorrowContext() override { return nullptr; }
  Object* CastToObject() override { return this; }

 private:
  IResult* m_pResult = nullptr;
};

// Asks the statistical-LM decoder for its N-best result.
class SlmDpResultBuilder : public Object, public IDynProgBuilder {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, SlmDpResultBuilder** out);
  explicit SlmDpResultBuilder(OOCAllocator* own) : m_pAlloc(own) {}
  ~SlmDpResultBuilder() override;

  Error Build(IDynProg* decoder, uint32_t count) override;
  IResult* BorrowResult() override { return m_pResult; }
  IContext* BorrowContext() override { return nullptr; }
  Object* CastToObject() override { return this; }

 private:
  OOCAllocator* m_pAlloc;
  IResult* m_pResult = nullptr;
};

}  // namespace orvex

#endif
