/*
 * Allocates the arrays of a word-pair grammar at sizes fixed on creation and derives the accuracy
 * parameter from the enabled part of that grammar. Create constructs the object and runs Init,
 * which allocates and registers the parameters. Callers then fill the syntax array through the
 * lent pointers and add the menu mask; both must be in place before CalcAccuracy can reflect the
 * grammar.
 */
#include "context/tree/word_pair_context.h"

#include <cstring>

#include "context/context_params.h"

namespace orvex {

WordPairContext::WordPairContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod, uint32_t words, uint32_t prons,
                                 uint32_t followers, uint32_t nbest)
    : Context(mem, own, acmod), m_prons(prons), m_nbest(nbest) {
  m_info.wordCount = words;
  m_info.followerCount = followers;
}

WordPairContext::~WordPairContext() {
  Own().Free(m_syntax);
  Own().Free(m_props);
  Own().Free(m_penalties);
  Own().Free(m_bow);
  Own().Free(m_stateDict);
  Own().Free(m_menu);
  if (m_translation != nullptr) ModifiableID2IDMap::Delete(Own(), m_translation);
}

Error WordPairContext::Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, uint32_t words, uint32_t prons,
                              uint32_t followers, uint32_t nbest, WordPairContext** out) {
  *out = nullptr;
  WordPairContext* ctx = nullptr;
  VX_TRY(OOC_NewObject(mem, &ctx, &mem, &own, acmod, words, prons, followers, nbest));
  Error e = ctx->Init();
  if (e) {
    // Init can stop halfway; giving up the reference leaves the destructor to free what was
    // already allocated, and the caller's pointer stays null.
    ctx->DecRefCount();
    return e;
  }
  *out = ctx;
  return kOk;
}

Error WordPairContext::Init() {
  // The sums are formed in 64 bits so that they cannot wrap before the test; the limit keeps each
  // array's byte size within 32 bits.
  const uint64_t W = m_info.wordCount, F = m_info.followerCount, P = m_prons;
  if (W + 1 + F > UINT32_MAX / 4 || W + 2 + P > UINT32_MAX / 4)
    return err_GenerateErrorLimit("Word-pair context too large");
  VX_TRY(InitForBuilder());
  VX_TRY(Own().MallocArray(static_cast<size_t>(W + 1 + F), &m_syntax));
  VX_TRY(Own().CallocArray(static_cast<size_t>(W == 0 ? 1 : W), &m_props));
  VX_TRY(Own().CallocArray(static_cast<size_t>(W == 0 ? 1 : W), &m_penalties));
  VX_TRY(Own().MallocArray(static_cast<size_t>(W + 2 + P), &m_bow));
  VX_TRY(ModifiableID2IDMap::Create(Own(), Own(), &m_translation));
  m_translation->SetIndexGrowthDelta(m_info.wordCount);
  ParamDB* db = BorrowParamDB();
  VX_TRY(db->AddComputedParam(VX_CTXPARAM_ACCURACY, kWordPairDefaultAccuracy, ParameterCheck_Accuracy, this));
  VX_TRY(db->AddPublicParam(VX_CTXPARAM_MAX_NBEST, m_nbest, ParameterCheck_MaxNBest));
  VX_TRY(db->AddPublicParam(VX_CTXPARAM_BACKWARD_TS, 0, ParameterCheck_TS));
  VX_TRY(db->AddPrivateParam(VX_CTXPARAM_COPIED_TO_SECOND_PASS, 0, ParameterCheck_Boolean));
  return db->AddPrivateParam(VX_CTXPARAM_RESULT_TYPE, VX_RESULTTYPE_NBEST, ParameterCheck_ResultType);
}

Error WordPairContext::CreateMenuMasks() {
  const uint32_t W = m_info.wordCount;
  const uint32_t bytes = (W + 7) / 8;
  uint8_t* masks = nullptr;
  VX_TRY(Own().CallocArray(bytes == 0 ? 1 : bytes, &masks));
  std::memset(masks, 0xFF, W / 8);
  // The leftover W % 8 words take the high bits, matching the 0x80 >> (w % 8) test in Enabled. For
  // W = 11, byte 0 is 0xFF and byte 1 is 0xFF00 >> 3 cut to 0xE0, words 8 to 10.
  if (W % 8 != 0) masks[W / 8] = static_cast<uint8_t>(0xFF00u >> (W % 8));
  // The old mask goes only once the new one is complete, so a failed allocation leaves it in use.
  Own().Free(m_menu);
  m_menu = masks;
  return kOk;
}

void WordPairContext::SetStateDict(void* dict) {
  Own().Free(m_stateDict);
  m_stateDict = dict;
}

Error WordPairContext::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_ICTXWORDPAIR) {
    *out = static_cast<ICtxWordPair*>(this);
    return kOk;
  }
  return Context::QueryInterface(iid, out);
}

// Takes the larger of a follower estimate and a word-count estimate, held between 100 and
// kWordPairMaxAccuracy. With 10 enabled words, 40 enabled followers in total, at most 8 after one
// word and N-best 1, the followers give max(48, 200) = 200, the words 2 * (10 + 25) = 70, and the
// result is 200.
uint32_t WordPairContext::CalcAccuracy() {
  const uint32_t W = m_info.wordCount;
  uint64_t a = 0, total = 0, widest = 0;
  for (uint32_t w = 0; w < W; ++w) {
    if (!Enabled(w)) continue;
    ++a;
    uint64_t f = 0;
    // Follower entries index the array from its start; those past the
    // array are not counted.
    const uint32_t end =
        m_syntax[w + 1] < W + 1 + m_info.followerCount ? m_syntax[w + 1] : W + 1 + m_info.followerCount;
    for (uint32_t k = m_syntax[w]; k < end; ++k)
      if (m_syntax[k] < W && Enabled(m_syntax[k])) ++f;
    total += f;
    if (f > widest) widest = f;
  }
  uint64_t x = 150;
  if (a > 0) {
    const uint64_t spread = 50 * total / a;
    x = 6 * widest > spread ? 6 * widest : spread;
  }
  const uint64_t words = 2 * (a + 25 * uint64_t(m_nbest));
  const uint64_t est = words > x ? words : x;
  if (est <= 99) return 100;
  return est < kWordPairMaxAccuracy ? static_cast<uint32_t>(est) : kWordPairMaxAccuracy;
}

Error WordPairContext::Compute(uint32_t, uint32_t* value) {
  *value = CalcAccuracy();
  return kOk;
}

}  // namespace orvex
