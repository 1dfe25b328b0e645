/*
 * Turns the result of a first spelling pass into the context of the second. Build unwraps the
 * lexical-tree decoder inside the spelling decoder, has the base class extract the N best list,
 * and derives from it the confidence (BestConfidence) and the letter positions (MakePositions).
 * The list is freed before the new context is created, so everything needed from it is copied out
 * first. Positions belong to Build until SetLetters takes them.
 */
#include "secondpass/lextree_dp_spell_ctx_builder.h"

#include "acmod/confidence.h"
#include "context/tree/fsm.h"
#include "decoder/tree/lextree_dp.h"
#include "interfaces/fx_info.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "platform/stream/byte_order.h"
#include "spell/pass1_spell_context.h"
#include "spell/pass1_spell_dp.h"
#include "spell/pass2_spell_context.h"
#include "spell/spell_segments.h"

namespace orvex {

namespace {

constexpr uint32_t kRefGarbage = 1;
constexpr uint32_t kHypGarbage = 2;

bool IsNullNode(uint32_t node, void* userData) {
  // The units hold node ids here because BuildNBest has already replaced them. An id unknown to
  // the grammar counts as null, so it is not taken for a letter.
  const fsmnode* n = static_cast<fsm*>(userData)->GetNode(node);
  return n == nullptr || n->IsNull();
}

// The confidence of the best hypothesis against the decoder's garbage
// scores: its score without the letter penalties, from the end of its
// opening word to the end of its last; 0 when the decoder kept no garbage
// scores that far.
ConfLevel BestConfidence(const LexTreeDp& dp, const LangInfo& lang, const BtNBestRecord& best, uint32_t letters) {
  if (best.nbrWords == 0) return 0;
  const uint32_t end = best.words[best.nbrWords - 1].endFrame;
  const uint32_t lead = best.words[0].endFrame;
  const int32_t* hyp = dp.GarbageArray(kHypGarbage);
  const int32_t* ref = dp.GarbageArray(kRefGarbage);
  const int32_t* extra = dp.ExtraArray();
  // Both frames index the decoder's arrays below, so each must lie within their capacity.
  if (hyp == nullptr || ref == nullptr || extra == nullptr || end >= dp.GarbageCapacity() ||
      lead >= dp.GarbageCapacity())
    return 0;
  const uint16_t penalty = vx_GetU16LE(lang.raw + kLangInfoSpellPenaltyByte);
  HypScoreRecord rec{};
  // With a penalty of 30, five letters and a score of 1150, the confidence is computed from 1000.
  rec.score = static_cast<int32_t>(best.score - uint32_t{penalty} * letters);
  rec.frames = end;
  rec.reference = ref[end];
  rec.leadingFrames = lead;
  rec.trailingFrames = 0;
  rec.offset = extra[lead];
  return CalculateConfidence(rec, lang.distScale, hyp, ref, end);
}

// The letter positions of a list: segments of the taken hypotheses,
// sorted, cleared of duplicates and grouped. None (null, 0) when no
// hypothesis placed a letter long enough.
Error MakePositions(OOCAllocator& alloc, fsm* graph, const btnbestresultlist* list, uint32_t letters,
                    uint32_t minFrames, SpellLetterPosition** out, uint32_t* nbrOut) {
  *out = nullptr;
  *nbrOut = 0;
  int32_t scores[kSpellMaxHypotheses];
  // scores has a fixed size, so hypotheses beyond kSpellMaxHypotheses are left out.
  const uint32_t n = list->count < kSpellMaxHypotheses ? list->count : kSpellMaxHypotheses;
  for (uint32_t i = 0; i < n; ++i) scores[i] = static_cast<int32_t>(list->records[i]->score);
  const uint32_t taken = SpellTakenHypotheses(scores, n);
  uint32_t room = 0;
  // The real words of the taken hypotheses bound the number of segments; with none there is
  // nothing to allocate.
  for (uint32_t i = 0; i < taken; ++i) room += SpellRealWords(list, i, IsNullNode, graph);
  if (room == 0) return kOk;
  SpellTimeSegment* segs = nullptr;
  uint32_t nbr = 0;
  VX_TRY(SpellCollectSegments(alloc, list, taken, IsNullNode, graph, minFrames, room, &segs, &nbr));
  Error e = kOk;
  if (nbr > 0) {
    nbr = SpellSortAndDedup(segs, nbr);
    nbr = SpellPruneSegments(segs, nbr, SpellTargetSegments(letters));
    e = SpellGroupPositions(alloc, segs, nbr, out, nbrOut);
  }
  // The segments are scratch; what the caller keeps is the grouped positions in out.
  alloc.Free(segs);
  return e;
}

}  // namespace

Error LexTreeDpSpellCtxBuilder::Create(OOCAllocator& mem, OOCAllocator& own, LexTreeDpSpellCtxBuilder** out) {
  return OOC_NewObject(mem, out, &own);
}

Pass2SpellContext* LexTreeDpSpellCtxBuilder::BorrowSpellContext() const {
  return static_cast<Pass2SpellContext*>(m_pBuilt);
}

Error LexTreeDpSpellCtxBuilder::Build(IDynProg* decoder, uint32_t nbest) {
  ReleaseContext();
  if (decoder == nullptr) return err_GenerateErrorArg("decoder");
  IContext* spellCtx = decoder->BorrowContext();
  // The dp id has to match before the decoder is cast to Pass1SpellDp below.
  if (spellCtx == nullptr || spellCtx->GetDpId() != VX_DPID_PASS1SPELL || spellCtx->GetDpInterface() == nullptr)
    return err_GenerateErrorInternal();
  ICtxPass1Spell* spell = static_cast<ICtxPass1Spell*>(spellCtx->GetDpInterface());
  LexTreeDp* inner = static_cast<Pass1SpellDp*>(decoder)->BorrowLexTreeDp();
  IContext* lexCtx = nullptr;
  LexTreeDp* dp = nullptr;
  // A null inner decoder is refused in this call, as an argument error.
  VX_TRY(BorrowLexTreeFirstPass(inner, &lexCtx, &dp));
  IContext* wordPair = spell->BorrowWordPairContext();
  IAcMod* acmod = lexCtx->BorrowIAcMod();
  const LangInfo* lang = acmod != nullptr ? acmod->BorrowLangInfo() : nullptr;
  const FxInfo* fx = acmod != nullptr && acmod->BorrowIFxConfig() != nullptr
                         ? acmod->BorrowIFxConfig()->BorrowFxInfo()
                         : nullptr;
  if (wordPair == nullptr || lang == nullptr || fx == nullptr) return err_GenerateErrorInternal();

  btnbestresultlist* list = nullptr;
  VX_TRY(BuildNBestOrNone(dp, nbest, &list));
  if (list == nullptr) return kOk;
  fsm* graph = dp->BorrowFsm();
  // best points into the list, so it must not be used after the list is freed below; confidence
  // and score are taken as values.
  const BtNBestRecord& best = *list->records[0];
  const uint32_t letters = SpellRealWords(list, 0, IsNullNode, graph);
  const ConfLevel confidence = BestConfidence(*dp, *lang, best, letters);
  const int32_t score = static_cast<int32_t>(best.score);
  SpellLetterPosition* positions = nullptr;
  uint32_t nbrPositions = 0;
  Error e = MakePositions(*m_pAlloc, graph, list, letters, SpellMinSegmentFrames(fx->sampleFreq, fx->frameShift),
                          &positions, &nbrPositions);
  btnbestresultlist_Free(list);
  VX_TRY(e);
  Pass2SpellContext* ctx = nullptr;
  e = Pass2SpellContext::Create(*m_pAlloc, *m_pAlloc, lexCtx, wordPair, confidence, score, &ctx);
  if (e) {
    // No context has taken the positions yet, so they are freed here.
    SpellFreePositions(*m_pAlloc, positions, nbrPositions);
    return e;
  }
  ctx->SetLetters(positions, static_cast<int32_t>(nbrPositions));
  // The source is the spelling context that the decoder ran on, not the lexical-tree context
  // passed to Create.
  ctx->SetSourceIContext(spellCtx);
  m_pBuilt = ctx;
  return kOk;
}

}  // namespace orvex
