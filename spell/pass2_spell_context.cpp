/*
 * Bundles what the first pass leaves for the second: two referenced contexts, the owned letter
 * positions, and a confidence and score. Create checks and references the contexts, SetLetters
 * then hands over the positions, and the decoder reads all of it through ICtxPass2Spell. Parameter
 * access is refused with an error.
 */
#include "spell/pass2_spell_context.h"

namespace orvex {

namespace {

const char kNoParams[] = "This type of context doesn't support Set/GetParam.";
const char kNoFunction[] = "This type of context doesn't support this function.";

}  // namespace

Pass2SpellContext::Pass2SpellContext(OOCAllocator* mem, OOCAllocator* own, IContext* lex, IContext* wordPair,
                                     uint32_t confidence, int32_t score)
    : Context(mem, own, nullptr), m_lex(lex), m_wordPair(wordPair), m_confidence(confidence), m_score(score) {
  // Neither pointer is checked here or in the destructor; Create rejects null before constructing.
  m_lex->IncRef();
  m_wordPair->IncRef();
}

Pass2SpellContext::~Pass2SpellContext() {
  // A negative count is treated as zero, since the cast to unsigned would otherwise turn it into a
  // huge length.
  SpellFreePositions(Own(), m_positions, m_count < 0 ? 0 : static_cast<uint32_t>(m_count));
  // Both go, whatever the first release says.
  m_lex->DecRef();
  m_wordPair->DecRef();
}

Error Pass2SpellContext::Create(OOCAllocator& mem, OOCAllocator& own, IContext* lex, IContext* wordPair,
                                uint32_t confidence, int32_t score, Pass2SpellContext** out) {
  *out = nullptr;
  if (lex == nullptr) return err_GenerateErrorArg("lex");
  if (wordPair == nullptr) return err_GenerateErrorArg("wordPair");
  return OOC_CreateObject(
      mem, out, [](Pass2SpellContext* c) { return c->InitForBuilder(); }, &mem, &own, lex, wordPair, confidence,
      score);
}

void Pass2SpellContext::SetLetters(SpellLetterPosition* positions, int32_t count) {
  // The old array is freed before the new one is stored, so passing the array already held would
  // leave a dangling pointer.
  SpellFreePositions(Own(), m_positions, m_count < 0 ? 0 : static_cast<uint32_t>(m_count));
  m_positions = positions;
  m_count = count;
}

Error Pass2SpellContext::QueryInterface(uint32_t iid, void** out) {
  // Must yield the same pointer as GetDpInterface, because Pass2SpellDp::CreateWith compares the
  // two and rejects the context if they differ.
  if (iid == VX_DPID_PASS2SPELL) {
    *out = static_cast<ICtxPass2Spell*>(this);
    return kOk;
  }
  return Context::QueryInterface(iid, out);
}

Error Pass2SpellContext::GetParam(uint32_t, uint32_t*) { return err_GenerateErrorNotSupported(kNoParams); }
Error Pass2SpellContext::SetParam(uint32_t, uint32_t) { return err_GenerateErrorNotSupported(kNoParams); }
Error Pass2SpellContext::GetFactorySetting(uint32_t, uint32_t*) { return err_GenerateErrorNotSupported(kNoParams); }
Error Pass2SpellContext::GetFactoryParam(uint32_t, uint32_t*) { return err_GenerateErrorNotSupported(kNoParams); }
Error Pass2SpellContext::SetFactoryParam(uint32_t, uint32_t) { return err_GenerateErrorNotSupported(kNoParams); }
Error Pass2SpellContext::ResetParamToFactorySetting(uint32_t) { return err_GenerateErrorNotSupported(kNoFunction); }
Error Pass2SpellContext::ResetAllParamsToFactorySetting() { return err_GenerateErrorNotSupported(kNoFunction); }
Error Pass2SpellContext::UpdateComputedParam(uint32_t) { return err_GenerateErrorNotSupported(kNoFunction); }
Error Pass2SpellContext::UpdateAllComputedParams() { return err_GenerateErrorNotSupported(kNoFunction); }

}  // namespace orvex
