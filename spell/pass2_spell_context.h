// Second-pass spelling context: what the second pass of spelled-letter
// recognition needs, made by the spelling second-pass context builder after
// the first pass: the letter positions (for each, the time segments in which
// a letter may have been spoken), the lexical-tree and word-pair contexts of
// the first-pass spelling context, and the confidence and score of the best
// first-pass hypothesis. Never stored; it has no parameters, and every
// parameter operation is refused or answers "none".
#ifndef ORVEX_SPELL_PASS2_SPELL_CONTEXT_H
#define ORVEX_SPELL_PASS2_SPELL_CONTEXT_H

#include <cstdint>

#include "context/context.h"
#include "spell/spell_segments.h"

namespace orvex {

// Decoder-side interface (answered for VX_DPID_PASS2SPELL).
class ICtxPass2Spell {
 public:
  virtual IContext* BorrowLexTreeContext() = 0;
  virtual void BorrowLetters(SpellLetterPosition** positions, int32_t* count) = 0;
  virtual IContext* BorrowWordPairContext() = 0;
  virtual uint32_t GetConfidence() = 0;
  virtual int32_t GetScore() = 0;

 protected:
  ~ICtxPass2Spell() = default;
};

class Pass2SpellContext : public Context, public ICtxPass2Spell {
 public:
  Pass2SpellContext(OOCAllocator* mem, OOCAllocator* own, IContext* lex, IContext* wordPair, uint32_t confidence,
                    int32_t score);
  // Frees the positions and releases both contexts.
  ~Pass2SpellContext() override;

  // Takes one reference on each of the two contexts.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IContext* lex, IContext* wordPair, uint32_t confidence,
                      int32_t score, Pass2SpellContext** out);
  // Hands the letter positions over (made on the context's allocator, as
  // SpellGroupPositions makes them); earlier ones are freed.
  void SetLetters(SpellLetterPosition* positions, int32_t count);

  Error QueryInterface(uint32_t iid, void** out) override;
  uint32_t GetDpId() override { return VX_DPID_PASS2SPELL; }
  void* GetDpInterface() override { return static_cast<ICtxPass2Spell*>(this); }
  // The lexical-tree context's model (the context itself has none).
  IAcMod* BorrowIAcMod() override { return m_lex->BorrowIAcMod(); }
  Error Compute(uint32_t, uint32_t*) override { return kOk; }

  // ---- parameters: none
  Error GetParam(uint32_t id, uint32_t* value) override;
  Error SetParam(uint32_t id, uint32_t value) override;
  bool HasParam(uint32_t) override { return false; }
  bool IsParamValueValid(uint32_t, uint32_t) override { return false; }
  Error ResetParamToFactorySetting(uint32_t id) override;
  Error ResetAllParamsToFactorySetting() override;
  bool IsComputedParam(uint32_t) override { return false; }
  Error UpdateComputedParam(uint32_t id) override;
  Error UpdateAllComputedParams() override;
  Error GetFactorySetting(uint32_t id, uint32_t* value) override;
  Error GetFactoryParam(uint32_t id, uint32_t* value) override;
  Error SetFactoryParam(uint32_t id, uint32_t value) override;
  bool HasFactoryParam(uint32_t) override { return false; }
  bool IsFactoryParamValueValid(uint32_t, uint32_t) override { return false; }

  // ---- ICtxPass2Spell
  IContext* BorrowLexTreeContext() override { return m_lex; }
  void BorrowLetters(SpellLetterPosition** positions, int32_t* count) override {
    *positions = m_positions;
    *count = m_count;
  }
  IContext* BorrowWordPairContext() override { return m_wordPair; }
  uint32_t GetConfidence() override { return m_confidence; }
  int32_t GetScore() override { return m_score; }

 private:
  SpellLetterPosition* m_positions = nullptr;
  IContext* m_lex;
  IContext* m_wordPair;
  int32_t m_count = 0;
  uint32_t m_confidence;
  int32_t m_score;
};

}  // namespace orvex

#endif
