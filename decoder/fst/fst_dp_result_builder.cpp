/*
 * Turns the FST search left by an utterance into an N-best result. Build checks the decoder and
 * finds the root context, BuildResult closes the lattice and runs the extractor, and
 * FillHypothesis copies the words of each path. SetConfidences runs last, since it reads the
 * scores and frames filled in before, and calls SetSlotConfidences for the slot markers. The
 * builder holds a counted reference to the result until the next Build or its own destruction.
 */
#include "decoder/fst/fst_dp_result_builder.h"

#include "acmod/confidence.h"
#include "acmod/hmmdict.h"
#include "context/fst/ictx_fst.h"
#include "decoder/fst/fst_dp.h"
#include "grammar/info/ei_interfaces.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "platform/stream/byte_order.h"
#include "result/nbest_result.h"

namespace orvex {

namespace {

// Position of the confidence scale in the acoustic model's language info.
constexpr uint32_t kLangInfoConfidenceScale = 6;
// Garbage-score arrays the confidences read: the hypothesis-side model,
// the reference model and the per-word reference.
constexpr uint32_t kHypGarbage = 2;
constexpr uint32_t kRefGarbage = 1;
constexpr uint32_t kWordGarbage = 0;

bool IsRealWordKind(uint32_t kind) { return kind == kNBestWordKind; }

}  // namespace

Error FstDpResultBuilder::Create(OOCAllocator& mem, OOCAllocator& own, FstDpResultBuilder** out) {
  return OOC_NewObject(mem, out, &own);
}

FstDpResultBuilder::~FstDpResultBuilder() { ReleaseResult(); }

void FstDpResultBuilder::ReleaseResult() {
  if (m_pResult == nullptr) return;
  NBestResult* r = m_pResult;
  m_pResult = nullptr;
  r->DecRefCount();
}

IResult* FstDpResultBuilder::BorrowResult() { return m_pResult; }

Error FstDpResultBuilder::Build(IDynProg* decoder, uint32_t nbest) {
  // The old result goes first, so a call without a decoder, with N 0 or with an error leaves
  // BorrowResult null.
  ReleaseResult();
  // Without a decoder there is no context to read either.
  if (decoder == nullptr || nbest == 0) return kOk;
  IContext* ctx = decoder->BorrowContext();
  // The FST half of a matcher decoder searches the matcher's own context.
  if (ctx == nullptr || (ctx->GetDpId() != VX_DPID_FST && ctx->GetDpId() != VX_DPID_CBMATCHER))
    return err_GenerateErrorInternal();
  // The casts are not checked at run time; the context id tested above is what stands for the
  // decoder's type.
  FstDp* dp = static_cast<FstDp*>(static_cast<DpBase*>(decoder));
  FSTSearch* search = dp->BorrowSearch();
  // The search's dictionary: the context's own, or its source's when the
  // context has none.
  hmmdict* dict = search->BorrowHmmDict();
  if (dict == nullptr) return err_GenerateErrorInternal();
  bool secondPass = false;
  IContext* root = ctx;
  // Follows the sources to the first context of the chain: for ctx from A from B, root becomes B.
  // One source is enough to make this a second pass.
  for (IContext* s = root->BorrowSourceIContext(); s != nullptr; s = s->BorrowSourceIContext()) {
    root = s;
    secondPass = true;
  }
  NBestResult* result = nullptr;
  Error e = BuildResult(dp, dict, nbest, secondPass, root, &result);
  if (e) {
    // BuildResult can fail after it has created the result, so a partly filled one is released
    // here.
    if (result != nullptr) result->DecRefCount();
    return e;
  }
  m_pResult = result;
  return kOk;
}

Error FstDpResultBuilder::BuildResult(FstDp* dp, hmmdict* dict, uint32_t nbest, bool secondPass, IContext* root,
                                      NBestResult** out) {
  FSTSearch* search = dp->BorrowSearch();
  bool found = false;
  VX_TRY(search->Finalize(&found));
  FSTNBest* extractor = search->BorrowNBest();
  if (found) VX_TRY(extractor->Build(nbest));
  const uint32_t count = found ? extractor->ResultCount() : 0;
  // No complete path still gives a result, with 0 hypotheses, so callers can tell it from a Build
  // that made nothing.
  if (count == 0) return NBestResult::Create(*m_pAlloc, *m_pAlloc, 0, root, out);

  IContext* ctx = dp->BorrowContext();
  // This is the direct source, not the root: for ctx from A from B the result gets A, while the
  // slot names below come from B.
  IContext* source = ctx->BorrowSourceIContext() != nullptr ? ctx->BorrowSourceIContext() : ctx;
  const uint32_t maxTime = search->BorrowLattice()->GetMaxTime();
  VX_TRY(NBestResult::Create(*m_pAlloc, *m_pAlloc, count, source, out));
  for (uint32_t i = 0; i < count; ++i)
    VX_TRY(FillHypothesis(*out, dict, *extractor->BorrowResult(i), secondPass && i == 0, maxTime));
  return SetConfidences(*out, dp, extractor, maxTime, root);
}

Error FstDpResultBuilder::FillHypothesis(NBestResult* result, hmmdict* dict, const FSTNBestResult& r,
                                         bool withStates, uint32_t maxTime) {
  NBestHypothesis* h = nullptr;
  VX_TRY(result->AddHypothesis(r.nbrWords, &h));
  if (h == nullptr) return err_GenerateErrorInternal();
  OOCAllocator& mem = result->Allocator();
  // The path's total cost includes the grammar's share, which is taken out here: a total of 5200
  // with a grammar cost of 700 gives score 4500 and lmScore 700. The words below are split the
  // same way.
  h->score = static_cast<int32_t>(r.totalCost) - r.grammarCost;
  h->lmScore = r.grammarCost;
  h->endFrame = maxTime;
  h->beginFrame = r.nbrWords > 0 ? r.words[0].begin : 0;
  const HmmEntry* silence = dict->Entry(0);
  const bool hasSilence = silence != nullptr && silence->stateCount > 0;
  for (uint32_t j = 0; j < r.nbrWords; ++j) {
    const FSTNBestWord& w = r.words[j];
    NBestWord& out = h->words[j];
    out.id = w.label;
    out.orthography = nullptr;
    // This value stays on markers for which no slot confidence is worked out; SetConfidences
    // overwrites it for real words.
    out.confidence = 10000;
    out.score = w.wordCost - w.grammarCost;
    out.lmScore = w.grammarCost;
    out.beginFrame = w.begin;
    out.endFrame = w.end;
    out.state = w.kind;
    out.userIdHigh = kNoIdWord;
    out.userIdLow = kNoIdWord;
    if (withStates && w.nbrHmms > 0) {
      // The HMM states of the word's HMMs, with a silence state before a
      // gap ahead of the word and after the last word when it ends early.
      const uint32_t prevEnd = j > 0 ? r.words[j - 1].end : 0;
      // Words that adjoin get no silence: after an end at frame 20, a begin at 21 adds none, while
      // a begin at 22 leaves frame 21 free and adds one state. The first word is measured from
      // frame 0.
      const bool lead = hasSilence && w.begin > prevEnd + 1;
      const bool trail = hasSilence && j + 1 == r.nbrWords && w.end < maxTime;
      uint32_t n = (lead ? 1 : 0) + (trail ? 1 : 0);
      // The states are counted first to size the array. The copying loop below walks the same
      // HMMs, so the entries it reads have already passed the null check.
      for (uint32_t k = 0; k < w.nbrHmms; ++k) {
        const HmmEntry* e = dict->Entry(static_cast<uint16_t>(w.hmms[k]));
        if (e == nullptr) return err_GenerateErrorInternal();
        n += e->stateCount;
      }
      uint16_t* states = nullptr;
      VX_TRY(mem.MallocArray(n, &states));
      uint32_t at = 0;
      if (lead) states[at++] = silence->states[0];
      for (uint32_t k = 0; k < w.nbrHmms; ++k) {
        const HmmEntry* e = dict->Entry(static_cast<uint16_t>(w.hmms[k]));
        for (uint32_t s = 0; s < e->stateCount; ++s) states[at++] = e->states[s];
      }
      if (trail) states[at++] = silence->states[0];
      out.stateIds = states;
      out.nbrStates = n;
    }
    // Unlike the state ids, the speech units are filled for every hypothesis.
    if (w.nbrHmms > 0) {
      uint16_t* units = nullptr;
      uint32_t nbrUnits = 0;
      VX_TRY(dict->GetSpeechUnitsFromHmmIds(mem, reinterpret_cast<const uint16_t*>(w.hmms), w.nbrHmms, &units,
                                            &nbrUnits));
      out.speechUnitIds = units;
      out.nbrUnits = nbrUnits;
    }
  }
  return kOk;
}

Error FstDpResultBuilder::SetConfidences(NBestResult* result, FstDp* dp, FSTNBest* extractor, uint32_t maxTime,
                                          IContext* root) {
  const uint32_t E = maxTime;
  const int32_t* A = dp->GarbageArray(kHypGarbage);
  const int32_t* B = dp->GarbageArray(kRefGarbage);
  const int32_t* W = dp->GarbageArray(kWordGarbage);
  // The arrays hold an entry per processed frame and one more.
  if (A == nullptr || dp->GarbageCapacity() <= E) return err_GenerateErrorInternal();
  const LangInfo* lang = dp->BorrowAcMod() != nullptr ? dp->BorrowAcMod()->BorrowLangInfo() : nullptr;
  if (lang == nullptr) return err_GenerateErrorInternal();
  const uint32_t scale = vx_GetU16LE(lang->raw + kLangInfoConfidenceScale);
  // The arrays hold running sums, and a falling A means they run from the end of the utterance.
  // The sum over a stretch is then the earlier entry minus the later one, instead of the later
  // minus the earlier.
  const bool backward = A[E] < A[0];
  // The slot names are the root context's: a second-pass context built from
  // a first pass carries the first pass's grammar information, not its own.
  const uint32_t rootId = root->GetDpId();
  ICtxFst* fctx = rootId == VX_DPID_FST || rootId == VX_DPID_CBMATCHER
                      ? static_cast<ICtxFst*>(root->GetDpInterface())
                      : nullptr;
  IEINameInfo* info = fctx != nullptr ? fctx->BorrowEINameInfo() : nullptr;
  uint32_t nbrHyps = 0;
  VX_TRY(result->GetNbrHypotheses(&nbrHyps));
  // Raw confidences of 7200, 7500 and 6900 come out as 7200, 7200 and 6900. A hypothesis without a
  // real word gets 0, which also holds those after it at 0.
  uint32_t ceiling = 10000;
  for (uint32_t i = 0; i < nbrHyps; ++i) {
    NBestHypothesis* h = nullptr;
    VX_TRY(result->FetchHypothesis(i, &h));
    int32_t i1 = -1, i2 = -1;
    for (uint32_t j = 0; j < h->nbrWords; ++j) {
      if (!IsRealWordKind(h->words[j].state)) continue;
      if (i1 < 0) i1 = static_cast<int32_t>(j);
      i2 = static_cast<int32_t>(j);
    }
    ConfLevel conf = 0;
    if (i1 >= 0) {
      // Frames outside the words (L before, T after) are scored on the
      // hypothesis-side garbage model.
      const NBestWord& first = h->words[i1];
      const NBestWord& last = h->words[i2];
      // With E 100, a first word from frame 11 and a last word up to 90, L is 10 and 10 frames
      // trail. Summed forwards, the offset is A[10] + (A[100] - A[90]).
      const uint32_t L = first.beginFrame > 0 ? first.beginFrame - 1 : 0;
      const uint32_t endLast = last.endFrame <= E ? last.endFrame : E;
      HypScoreRecord rec{};
      rec.score = h->score;
      rec.frames = E;
      rec.leadingFrames = L;
      rec.trailingFrames = E - endLast;
      if (backward) {
        rec.reference = B[0];
        rec.offset = A[endLast] + (A[0] - A[L]);
      } else {
        rec.reference = B[E];
        rec.offset = A[L] + (A[E] - A[endLast]);
      }
      conf = CalculateConfidence(rec, scale, A, B, E);
    }
    // Confidences never rise down the list.
    if (conf > ceiling) conf = ceiling;
    ceiling = conf;
    h->confidence = conf;
    for (uint32_t j = 0; j < h->nbrWords; ++j) {
      NBestWord& w = h->words[j];
      if (!IsRealWordKind(w.state)) continue;
      // An empty word, such as begin 31 with end 30, or one that ends past E gets 0 without a look
      // at W.
      w.confidence = w.beginFrame == w.endFrame + 1 || w.endFrame > E || w.beginFrame > E + 1
                         ? 0
                         : CalcWordConfidence(scale, W, w.score, w.beginFrame, w.endFrame);
    }
    // Path i of the extractor was copied to hypothesis i. The slot step uses one word index for
    // both, hence the test for equal word counts.
    const FSTNBestResult* r = extractor->BorrowResult(i);
    Error e;
    if (info != nullptr && r != nullptr && r->nbrWords == h->nbrWords)
      e = SetSlotConfidences(h, *r, info, scale, A, B, E, backward);
    // The hypothesis is handed back even when the slot step failed, and only then is the error
    // returned.
    err_KeepFirst(e, result->ReturnHypothesis(h));
    VX_TRY(e);
  }
  return kOk;
}

// Pairs markers of the same slot name, takes the real words between them as the slot's content and
// scores that stretch. Both markers of a pair work out the same stretch, so they get the same
// confidence but different frames.
Error FstDpResultBuilder::SetSlotConfidences(NBestHypothesis* h, const FSTNBestResult& r, IEINameInfo* info,
                                             uint32_t scale, const int32_t* A, const int32_t* B, uint32_t E,
                                             bool backward) {
  const uint32_t n = h->nbrWords;
  if (n == 0) return kOk;
  // Per word: the slot name of a marker that has one with the flag, and
  // whether it is a real word (neither a slot or tag nor a rule).
  const char** names = nullptr;
  uint8_t* real = nullptr;
  VX_TRY(m_pAlloc->CallocArray(n, &names));
  Error e = m_pAlloc->CallocArray(n, &real);
  // Errors leave the loops through e rather than by a return, so that both arrays are freed at the
  // end.
  for (uint32_t j = 0; !e && j < n; ++j) {
    const char* name = nullptr;
    uint32_t userId[2] = {0, 0};
    uint32_t found = 0;
    e = info->FindSlotName(nullptr, h->words[j].id, &name, userId, &found);
    if (e) break;
    const char* grammar = nullptr;
    const char* rule = nullptr;
    e = info->FindActivatableRule(h->words[j].id, &grammar, &rule);
    if (e) break;
    real[j] = name == nullptr && grammar == nullptr && rule == nullptr ? 1 : 0;
    if (!IsRealWordKind(h->words[j].state) && name != nullptr && found != 0) names[j] = name;
  }
  // Both words must have a name. Equal means equal to the terminator, so a name that is only the
  // start of another does not match.
  auto same = [&](uint32_t x, uint32_t y) {
    const char* p = names[x];
    const char* q = names[y];
    while (*p != '\0' && *p == *q) ++p, ++q;
    return *p == *q;
  };
  for (uint32_t j = 0; !e && j < n; ++j) {
    if (names[j] == nullptr) continue;
    // k is the partner, n while there is none. A later marker is preferred, then the nearest
    // earlier one: with a name at words 2 and 5, word 2 finds 5, and word 5 finds nothing later
    // and goes back to 2.
    uint32_t k = n;
    for (uint32_t x = j + 1; x < n && k == n; ++x)
      if (names[x] != nullptr && same(j, x)) k = x;
    for (uint32_t x = j; k == n && x-- > 0;)
      if (names[x] != nullptr && same(j, x)) k = x;
    if (k == n) continue;
    const uint32_t o = j < k ? j : k;
    const uint32_t c = j < k ? k : j;
    // a and z become the first and last real word strictly between the markers; their start values
    // mean none was found. Markers at 2 and 6 with real words 3 and 4 give a 3 and z 4.
    uint32_t a = c, z = o;
    for (uint32_t x = o + 1; x < c && a == c; ++x)
      if (real[x]) a = x;
    for (uint32_t x = c - 1; x > o && z == o; --x)
      if (real[x]) z = x;
    if (a == c || z == o || z < a) continue;
    const uint32_t b = h->words[a].beginFrame;
    const uint32_t end = h->words[z].endFrame;
    // b and end index the garbage sums, so they must lie within 0 to E.
    if (b > E || end > E || end < b) continue;
    SlotScoreRecord rec{};
    // The cost of the stretch is the difference of the path costs at its two ends, less the low 16
    // bits of the grammar difference: 9000 - 6500 with grammar 300 - 100 gives 2300.
    rec.score = r.words[a].startCost - r.words[z].endCost -
                ((r.words[a].startGrammar - r.words[z].endGrammar) & 0xFFFF);
    rec.beginFrame = b;
    rec.endFrame = end;
    rec.frames = end - b;
    // Counts from the utterance start unless a real word comes earlier; then it is the distance to
    // that word's end: b 20 after an end at 18 gives 2, and an overlap gives 0. The distance after
    // the slot mirrors this, up to E.
    rec.before = b;
    for (uint32_t x = a; x-- > 0;)
      if (real[x]) {
        rec.before = h->words[x].endFrame < b ? b - h->words[x].endFrame : 0;
        break;
      }
    rec.after = E - end;
    for (uint32_t x = z + 1; x < n; ++x)
      if (real[x]) {
        rec.after = h->words[x].beginFrame > end ? h->words[x].beginFrame - end : 0;
        break;
      }
    rec.reference = backward ? B[b] - B[end] : B[end] - B[b];
    h->words[j].confidence = CalcSlotConfidence(rec, scale, A, B);
    // Only markers are changed, while the searches above read frames of real words, so the order
    // in which markers are handled does not matter.
    h->words[j].beginFrame = h->words[j].endFrame = j < k ? b : end;
  }
  m_pAlloc->Free(names);
  m_pAlloc->Free(real);
  return e;
}

}  // namespace orvex
