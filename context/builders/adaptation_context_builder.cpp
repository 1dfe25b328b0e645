#include "context/builders/adaptation_context_builder.h"

#include "context/id_maps.h"
#include "context/tree/word_pair_context.h"
#include "interfaces/iacmod.h"
#include "interfaces/iresult.h"
#include "platform/allocator.h"
#include "platform/param/param_db.h"
#include "context/context_params.h"

namespace orvex {

namespace {

// Word position of a one-unit word: first and last.
constexpr uint8_t kOneUnitWord = 3;

bool Kept(const NBestWord& w) { return w.state == 0 && w.stateIds != nullptr && w.nbrStates != 0; }

// Where the next entry goes in the context's tables.
struct Fill {
  WordPairContext* ctx;
  uint32_t words;      // W
  uint32_t entry;      // running entry index
  uint32_t unit;       // running offset in the state dictionary, in u16
  uint32_t follower;   // next follower entry of the syntax
  uint16_t* dict;
};

Error AddStatesToDict(Fill& f, const uint16_t* states, uint32_t count, uint16_t property) {
  const uint32_t i = f.entry;
  f.ctx->BorrowWordProp()[i] = property;
  VX_TRY(f.ctx->BorrowTranslationIdMap()->AddID(i));
  uint32_t* bow = f.ctx->BorrowBeginOfWords();
  bow[i] = f.words + 1 + i;
  bow[f.words + 1 + i] = f.unit;
  uint16_t* d = f.dict + f.unit;
  for (uint32_t k = 0; k < count; ++k) d[k] = states[k];
  d[count - 1] = uint16_t(d[count - 1] | kAdaptLastStateBit);
  d[count] = uint16_t(i & 0xFFFFu);
  d[count + 1] = uint16_t(i >> 16);
  f.unit += count + 2;
  uint32_t* syntax = f.ctx->BorrowSyntax();
  syntax[i] = f.follower;
  // The final silence (property value 2) has no follower.
  if ((property & kAdaptPropFinalSilence) == 0) syntax[f.follower++] = i + 1;
  ++f.entry;
  return kOk;
}

}  // namespace

Error AdaptationContextBuilder::Create(OOCAllocator& mem, OOCAllocator& own, AdaptationContextBuilder** out) {
  return OOC_NewObject(mem, out, &own);
}

Error AdaptationContextBuilder::Build(IAcMod* acmod, const NBestHypothesis* hypothesis, IContext** out) {
  *out = nullptr;
  if (acmod == nullptr) return err_GenerateErrorArg("acmod");
  if (hypothesis == nullptr) return err_GenerateErrorArg("hypothesis");
  OOCAllocator& a = *m_alloc;
  const PhoneticTreeInfo* tree = acmod->BorrowPhoneticTreeInfo();
  const uint16_t unknown = tree->unknownUnit;
  const uint16_t silenceUnit = tree->silenceUnit;
  uint16_t s = 0;
  VX_TRY(acmod->FillOutStateTransContext(&silenceUnit, &silenceUnit + 1, unknown, unknown, kOneUnitWord, 0, nullptr,
                                         &s, nullptr));
  if (s == 0) return err_GenerateErrorData("the acoustic model has no states for its silence");
  uint16_t* silence = nullptr;
  VX_TRY(a.MallocArray(s, &silence));
  uint16_t filled = 0;
  Error e = acmod->FillOutStateTransContext(&silenceUnit, &silenceUnit + 1, unknown, unknown, kOneUnitWord, s,
                                            silence, &filled, nullptr);
  if (!e && filled != s) e = err_GenerateErrorInternal();

  // Sizes: kept words, the silences before them, the final silence.
  uint64_t F = 0, U = 0;
  uint32_t previousEnd = 0;
  for (uint32_t k = 0; !e && k < hypothesis->nbrWords; ++k) {
    const NBestWord& w = hypothesis->words[k];
    if (!Kept(w)) continue;
    if (w.beginFrame > previousEnd) {
      ++F;
      U += uint64_t(s) + 2;
    }
    previousEnd = w.endFrame;
    ++F;
    U += uint64_t(w.nbrStates) + 2;
  }
  U += uint64_t(s) + 2;
  if (!e && (F + 1 > 0x3FFFFFFFu || U > 0x3FFFFFFFu)) e = err_GenerateErrorLimit("Adaptation context too large");
  const uint32_t W = uint32_t(F + 1);

  WordPairContext* ctx = nullptr;
  if (!e) e = WordPairContext::Create(a, a, acmod, W, W, uint32_t(F), 1, &ctx);
  uint16_t* dict = nullptr;
  if (!e) e = a.MallocArray(size_t(U), &dict);
  if (!e) ctx->SetStateDict(dict);
  if (!e) {
    for (uint32_t i = 0; i < W; ++i) {
      ctx->BorrowWordProp()[i] = 0;
      ctx->BorrowWordPenalties()[i] = 0;
    }
    Fill f{ctx, W, 0, 0, W + 1, dict};
    bool first = true;
    previousEnd = 0;
    for (uint32_t k = 0; !e && k < hypothesis->nbrWords; ++k) {
      const NBestWord& w = hypothesis->words[k];
      if (!Kept(w)) continue;
      if (w.beginFrame > previousEnd)
        e = AddStatesToDict(f, silence, s, first ? kAdaptPropLeadingSilence : kAdaptPropSilence);
      if (!e) e = AddStatesToDict(f, w.stateIds, w.nbrStates, kAdaptPropWord);
      previousEnd = w.endFrame;
      first = false;
    }
    if (!e) e = AddStatesToDict(f, silence, s, kAdaptPropFinalSilence);
    if (!e) {
      ctx->BorrowSyntax()[W] = f.follower;
      // Word W ends the words; the final offset ends the state dictionary.
      ctx->BorrowBeginOfWords()[W] = W + 1 + W;
      ctx->BorrowBeginOfWords()[W + 1 + W] = f.unit;
      WordPairInfo* info = ctx->BorrowInfo();
      info->startWordId = 0;
      info->stopWordId = uint32_t(F);
      info->pronCount = W;
      info->lexUnitCount = uint32_t(U);
    }
  }
  if (!e) e = ctx->BorrowParamDB()->SetParam(VX_CTXPARAM_COPIED_TO_SECOND_PASS, 1);
  if (!e) e = ctx->BorrowParamDB()->SetParam(VX_CTXPARAM_RESULT_TYPE, VX_RESULTTYPE_TAG);
  if (!e) e = ctx->CreateMenuMasks();
  a.Free(silence);
  if (e) {
    if (ctx != nullptr) ctx->DecRef();
    return e;
  }
  *out = ctx;
  return kOk;
}

}  // namespace orvex
