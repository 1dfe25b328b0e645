// First-pass spelling decoder: searches nothing itself. It owns a
// lexical-tree decoder over the spelling context's lexical-tree context and
// hands every decoder operation on to it, but reports the spelling context
// as its own, so that the spelling second-pass builder is chosen after the
// pass; that builder reaches the inner decoder through BorrowLexTreeDp.
#ifndef ORVEX_SPELL_PASS1_SPELL_DP_H
#define ORVEX_SPELL_PASS1_SPELL_DP_H

#include <cstdint>

#include "decoder/idynprog.h"
#include "platform/object.h"

namespace orvex {

class IAudioType;
class IContext;
class LexTreeDp;
struct DistCalcFunc;
class ElementArray;
struct fastallo;

class Pass1SpellDp : public Object, public IDynProg {
 public:
  // The common decoder constructor; context must be a first-pass spelling
  // context (an argument error otherwise).
  static Error Create(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                      IContext* context, const DistCalcFunc* dcf, ElementArray* frames, Pass1SpellDp** out);
  explicit Pass1SpellDp(OOCAllocator* own) : m_pAlloc(own) {}
  // Destroys the inner decoder.
  ~Pass1SpellDp() override;

  Error Process() override;
  Error InitNewUtterance(uint32_t startFrame) override;
  // The spelling context, not the inner decoder's lexical-tree context.
  IContext* BorrowContext() override { return m_pContext; }
  bool IsInTrailingSilence() override;
  Error EndUtterance() override;
  Error CleanUp() override;
  Object* CastToObject() override { return this; }

  LexTreeDp* BorrowLexTreeDp() const { return m_inner; }

 private:
  Error Init(OOCAllocator& mem, fastallo* smallBlocks, IAudioType* audioType, IContext* context,
             const DistCalcFunc* dcf, ElementArray* frames);
  IDynProg& Inner();

  OOCAllocator* m_pAlloc;
  IContext* m_pContext = nullptr;  // borrowed
  LexTreeDp* m_inner = nullptr;    // owned
};

}  // namespace orvex

#endif
