/*
 * Builds two result objects from recognition output, one made of letters and one N-best. The
 * letters form queries the given result for its interfaces, then either converts hypothesis 0
 * through the local helper or hands the same object back with another reference. The N-best form
 * copies one word sequence into a new result and then lets an optional transform rewrite it. Both
 * set the output to null first and drop a half-built result on failure, so the caller owns a
 * reference only after kOk.
 */
#include "secondpass/matcher/cb_matcher_results.h"

#include "context/fst/fst_ctx_transform.h"
#include "decoder/fst/fst_nbest.h"
#include "interfaces/iresult.h"
#include "result/nbest_result.h"
#include "result/spelled_letters_result.h"

namespace orvex {

namespace {

// The spelled-letters result of an N-best result's best hypothesis.
Error LettersOfHypothesis(OOCAllocator& mem, const NBestHypothesis& h, SpelledLettersResult** out) {
  SpelledLettersResult* r = nullptr;
  VX_TRY(SpelledLettersResult::Create(mem, mem, h.nbrWords, h.confidence, uint32_t(h.score), nullptr, &r));
  Error e = kOk;
  // Word i fills segment i, so a three-word hypothesis fills segments 0 to 2; the first failing
  // add ends the loop.
  for (uint32_t i = 0; !e && i < h.nbrWords; ++i) {
    const NBestWord& w = h.words[i];
    SpelledLettersLetter letter{int32_t(w.id), w.orthography, kMatcherLetterScore, kMatcherLetterScore};
    e = r->AddLettersToSegment(i, &letter, 1, w.beginFrame, w.endFrame);
  }
  if (e) {
    r->DecRefCount();
    return e;
  }
  r->Complete();
  *out = r;
  return kOk;
}

}  // namespace

Error MakeMatcherLettersResult(OOCAllocator& mem, IResult* firstPass, IResult** out) {
  *out = nullptr;
  OrvexObject* obj = firstPass != nullptr ? firstPass->CastToIOrvexObject() : nullptr;
  if (obj == nullptr) return err_GenerateErrorArg("firstPass");
  void* itf = nullptr;
  if (!obj->QueryInterface(VX_IID_INBESTRESULT, &itf) && itf != nullptr) {
    INBestResult* nbest = static_cast<INBestResult*>(itf);
    NBestHypothesis* best = nullptr;
    VX_TRY(nbest->FetchHypothesis(0, &best));
    SpelledLettersResult* letters = nullptr;
    Error e = LettersOfHypothesis(mem, *best, &letters);
    // The words are needed only during the conversion, so the hypothesis goes back here whether
    // that succeeded or failed.
    err_KeepFirst(e, nbest->ReturnHypothesis(best));
    if (e) {
      if (letters != nullptr) letters->DecRefCount();
      return e;
    }
    *out = letters;
    return kOk;
  }
  itf = nullptr;
  if (obj->QueryInterface(VX_IID_ISPELLEDLETTERSRESULT, &itf) || itf == nullptr)
    return err_GenerateErrorArg("firstPass");
  firstPass->IncRefCount();
  *out = firstPass;
  return kOk;
}

Error MakeMatcherNBestResult(OOCAllocator& mem, const FSTNBestResult* sequence, IContext* transformArg,
                             NBestResult** out) {
  *out = nullptr;
  if (sequence == nullptr || sequence->nbrWords == 0 || sequence->words == nullptr)
    return err_GenerateErrorArg("sequence");
  NBestResult* r = nullptr;
  VX_TRY(NBestResult::Create(mem, mem, 1, nullptr, &r));
  NBestHypothesis* h = nullptr;
  Error e = r->AddHypothesis(sequence->nbrWords, &h);
  if (!e && h == nullptr) e = err_GenerateErrorInternal();
  if (!e) {
    const FSTNBestWord* words = sequence->words;
    h->score = int32_t(sequence->totalCost);
    // Words spanning 0 to 12 and 13 to 40 give a hypothesis from 0 to 40. The indexes are valid
    // because an empty sequence was refused above.
    h->beginMs = h->beginFrame = words[0].begin;
    h->endMs = h->endFrame = words[sequence->nbrWords - 1].end;
    for (uint32_t i = 0; i < sequence->nbrWords; ++i) {
      NBestWord& w = h->words[i];
      w.id = words[i].label;
      w.beginMs = w.beginFrame = words[i].begin;
      w.endMs = w.endFrame = words[i].end;
      w.state = words[i].kind;
      w.userIdHigh = w.userIdLow = kNoIdWord;
    }
  }
  FstCtxTransform* transform = nullptr;
  if (!e && transformArg != nullptr) e = FstCtxTransform::Create(mem, transformArg, &transform);
  if (!e && transform != nullptr) e = r->ApplyTransform(transform);
  // The transform serves this call alone and is deleted even when applying it failed.
  if (transform != nullptr) err_KeepFirst(e, OOC_PlacementDeleteObject(mem, transform));
  if (e) {
    r->DecRefCount();
    return e;
  }
  *out = r;
  return kOk;
}

}  // namespace orvex
