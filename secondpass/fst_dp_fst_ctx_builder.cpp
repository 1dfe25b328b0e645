/*
 * Compiles the outcome of a finished FST search into a compact grammar with a matching HMM
 * dictionary and wraps both in a BuilderContext. Build borrows the first pass, lets BuildNBest or
 * BuildLattice produce a dictionary copy and an FST, and then does the compaction and the
 * hand-over of ownership for both. Grammar and dictionary belong together, because the arc inputs
 * are HMM ids of that copy, including triphones added on the way. Sequences and lattice are read
 * before the object that holds them is reset, so the order of those calls matters.
 */
#include "secondpass/fst_dp_fst_ctx_builder.h"

#include "acmod/hmmdict.h"
#include "context/fst/fst_context.h"
#include "context/fst/ictx_fst.h"
#include "decoder/fst/fst_dp.h"
#include "decoder/fst/fst_xword.h"
#include "fst/formats/fst_compact.h"
#include "fst/fst_build.h"
#include "fst/minimize/fst_minimize_batch.h"
#include "fst/views/fst_map.h"
#include "fst/views/fst_noepsilon.h"
#include "fst/views/fst_normalize.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "result/nbest_result.h"

namespace orvex {

namespace {

constexpr uint32_t kNoState = FSTNoStateId;
// Word-position flags of the triphones at the ends of a sequence.
constexpr uint16_t kFirstOfWord = 1;
constexpr uint16_t kLastOfWord = 2;
constexpr uint32_t kTagMarkerFlags = 0x70000000u;

void Release(FST*& fst) {
  if (fst != nullptr) fst->DecRefCount();
  fst = nullptr;
}

// Ids outside 0 to 0xFFFF and ids without an entry give kHmmDictPlainUnit, so callers need a
// single test. The range check precedes the cast, since -1 would otherwise wrap to 65535 and look
// up another entry.
uint16_t UnitOf(const hmmdict* dict, int32_t hmm) {
  const HmmEntry* e = hmm >= 0 && hmm <= 0xFFFF ? dict->Entry(static_cast<uint16_t>(hmm)) : nullptr;
  return e == nullptr ? kHmmDictPlainUnit : e->unit;
}

// The arc of state `from` with these labels and weight that a new arc can
// share: one to `end` when it closes the sequence, or one to a state that is
// neither final nor the end. A path that goes on must not run through the
// end state: its later arcs would leave the end and make the grammar accept
// longer sequences than the ones it was given.
uint32_t FindSharedArc(FSTBuild* build, uint32_t from, int32_t input, int32_t output, int32_t weight, uint32_t end,
                       bool closing) {
  FSTState* s = build->BorrowStateFn(from);
  if (s == nullptr) return kNoState;
  const FSTArc* lists[2] = {s->epsilonArcs, s->arcs};
  const uint32_t counts[2] = {s->nbrEpsilonArcs, s->nbrArcs};
  for (uint32_t l = 0; l < 2; ++l) {
    for (uint32_t k = 0; k < counts[l]; ++k) {
      const FSTArc& a = lists[l][k];
      if (a.input != input || a.output != output || a.weight != weight) continue;
      if (a.target == end) {
        if (closing) return a.target;
        // Say an earlier sequence closed with an arc 5:7 into the end and a longer one needs 5:7
        // at the same place before going on: the closing arc is passed over, and Step adds a
        // parallel one to a new state.
        continue;
      }
      FSTState* t = build->BorrowStateFn(a.target);
      if (t != nullptr && (t->Flags() & FSTFlagStateIsFinal) == 0) return a.target;
    }
  }
  return kNoState;
}

// The counter moves on only after the state exists, so a failed call leaves *nextFree and *id
// unchanged.
Error NewState(FSTBuild* build, uint32_t* nextFree, uint32_t* id) {
  if (*nextFree >= FSTMaxStoredStateId) return err_GenerateErrorResource();
  VX_TRY(build->InitializeState(*nextFree, 0, 0, 0));
  *id = (*nextFree)++;
  return kOk;
}

// Follows an arc with these labels from *cur, or adds one (to `end` when
// closing, else to a new state) and moves along it.
Error Step(FSTBuild* build, uint32_t* cur, int32_t input, int32_t output, int32_t weight, uint32_t end,
           bool closing, uint32_t* nextFree) {
  const uint32_t shared = FindSharedArc(build, *cur, input, output, weight, end, closing);
  // A closing step with a given end must land on that very state, so a shared arc leading
  // elsewhere does not count. With end still kNoState the step falls through to the general case,
  // and the state it reaches becomes the path's end.
  if (closing && end != kNoState) {
    if (shared != end) VX_TRY(build->AddArc(*cur, input, output, weight, end));
    *cur = end;
    return kOk;
  }
  if (shared != kNoState) {
    *cur = shared;
    return kOk;
  }
  uint32_t next = 0;
  VX_TRY(NewState(build, nextFree, &next));
  VX_TRY(build->AddArc(*cur, input, output, weight, next));
  *cur = next;
  return kOk;
}

}  // namespace

// Each HMM of a word becomes one arc: the first carries wordWeight and the last outputs the label.
// An inner word with HMMs 5, 6, 7, label 42 and weight w gives 5:epsilon/w, 6:epsilon/0, 7:42/0.
// With the label last, words that begin alike can share arcs up to their final HMM. dict gains
// triphones, so it must be the dictionary the grammar is later used with. After an error the build
// can hold part of the path.
Error FstDpFstCtxBuilder_AddWordSequence(FSTBuild* build, hmmdict* dict, uint16_t leftUnit, uint16_t rightUnit,
                                         uint16_t boundaryUnit, const FSTNBestWord* words, uint32_t nbrWords,
                                         uint32_t start, uint32_t* end, uint32_t* nextFree, int32_t wordWeight,
                                         uint32_t mode) {
  if (build == nullptr) return err_GenerateErrorArg("build");
  if (dict == nullptr) return err_GenerateErrorArg("dict");
  if (nbrWords != 0 && words == nullptr) return err_GenerateErrorArg("words");
  uint32_t firstReal = kNoState, lastReal = kNoState;
  for (uint32_t w = 0; w < nbrWords; ++w) {
    if (words[w].kind != kNBestWordKind) continue;
    if (firstReal == kNoState) firstReal = w;
    lastReal = w;
  }
  // Words-only mode skips tag markers, so a trailing one could not close the path. For word, word,
  // tag the closing index is 1 in that mode and 2 in the other.
  const uint32_t closingWord = mode == kWordSequenceWordsOnly ? lastReal : (nbrWords == 0 ? kNoState : nbrWords - 1);
  if (closingWord == kNoState) {
    // Nothing to say: the path is one epsilon arc.
    if (*end == kNoState) {
      *end = start;
      return kOk;
    }
    // A start that is also the end needs no arc; an epsilon self-loop would only add a cycle.
    if (start == *end) return kOk;
    VX_TRY(build->AddArc(start, FSTEpsilonId, FSTEpsilonId, 0, *end));
    return build->SetStateFlags(start, FSTFlagStateHasEpsilon);
  }
  uint32_t cur = start;
  for (uint32_t w = 0; w < nbrWords; ++w) {
    const FSTNBestWord& word = words[w];
    const bool closing = w == closingWord;
    const int32_t label = static_cast<int32_t>(word.label);
    if (word.kind != kNBestWordKind || word.nbrHmms == 0 || word.hmms == nullptr) {
      // A tag marker (and a word without units) outputs its label on an
      // epsilon-input arc; the words-only mode leaves tag markers out.
      if (word.kind != kNBestWordKind && mode == kWordSequenceWordsOnly) continue;
      if (word.kind != kNBestWordKind) VX_TRY(build->SetStateFlags(cur, kTagMarkerFlags));
      // The weight is 0 here, so a word without HMMs does not pay wordWeight.
      VX_TRY(Step(build, &cur, FSTEpsilonId, label, 0, *end, closing, nextFree));
      continue;
    }
    const uint32_t n = word.nbrHmms;
    for (uint32_t i = 0; i < n; ++i) {
      const int32_t h = word.hmms[i];
      int32_t input = h;
      const uint16_t centre = UnitOf(dict, h);
      const bool first = w == firstReal && i == 0;
      const bool last = w == lastReal && i == n - 1;
      // Only the outer edges of the whole sequence become triphones here; HMMs at the edges
      // between words keep their ids. Take words {a} and {b, c}, all with units: a is first with n
      // = 1 and gets leftUnit, boundaryUnit and flags 1 | 2 = 3; b is unchanged; c is last and
      // gets b's unit on its left, rightUnit on its right and flag 2.
      if (centre != kHmmDictPlainUnit && (first || last)) {
        Triphone t{0, centre, 0, 0};
        if (first && last) {
          t.left = leftUnit;
          t.right = rightUnit;
          t.flags = kFirstOfWord | kLastOfWord;
        } else if (first) {
          t.left = leftUnit;
          t.right = n == 1 ? boundaryUnit : UnitOf(dict, word.hmms[1]);
          t.flags = n == 1 ? (kFirstOfWord | kLastOfWord) : kFirstOfWord;
        } else {
          t.left = n == 1 ? boundaryUnit : UnitOf(dict, word.hmms[n - 2]);
          t.right = rightUnit;
          t.flags = n == 1 ? (kFirstOfWord | kLastOfWord) : kLastOfWord;
        }
        uint16_t id = 0;
        VX_TRY(dict->InsertTriphone(t, &id));
        input = id;
      }
      const int32_t weight = i == 0 ? wordWeight : 0;
      if (i == 0) VX_TRY(build->SetStateFlags(cur, FSTFlagStateIsTagged));
      const int32_t output = i == n - 1 ? label : FSTEpsilonId;
      // closing holds for the whole word, but only its last HMM may enter the end state, hence the
      // extra test.
      VX_TRY(Step(build, &cur, input, output, weight, *end, closing && i == n - 1, nextFree));
    }
  }
  if (*end == kNoState) *end = cur;
  return kOk;
}

Error FstDpFstCtxBuilder::Create(OOCAllocator& mem, OOCAllocator& own, FstDpFstCtxBuilder** out) {
  return OOC_NewObject(mem, out, &own);
}

BuilderContext* FstDpFstCtxBuilder::BorrowBuilderContext() const { return static_cast<BuilderContext*>(m_pBuilt); }

// When the search found nothing this succeeds without a context: the helpers leave fst null, the
// later steps are skipped and m_pBuilt stays as ReleaseContext left it. Callers therefore have to
// check the built context as well as the error.
Error FstDpFstCtxBuilder::Build(IDynProg* decoder, uint32_t nbest) {
  ReleaseContext();
  IContext* ctx = nullptr;
  FSTSearch* search = nullptr;
  IAcMod* acmod = nullptr;
  VX_TRY(BorrowFstFirstPass(decoder, &ctx, &search, &acmod));
  IConfig* config = ctx->CastToIConfig();
  uint32_t mode = 0;
  if (config != nullptr && config->HasParam(VX_CTXPARAM_SECOND_PASS_FST))
    VX_TRY(config->GetParam(VX_CTXPARAM_SECOND_PASS_FST, &mode));
  hmmdict* dict = nullptr;
  FST* fst = nullptr;
  Error e = mode == kSecondPassLatticeMode ? BuildLattice(search, acmod, &dict, &fst)
                                            : BuildNBest(search, ctx, acmod, nbest, &dict, &fst);
  // Last step of both: the grammar in compact form in a builder context.
  FSTCompact* compact = nullptr;
  if (!e && fst != nullptr) e = FSTCompact::CreateFromFST(*m_pAlloc, *m_pAlloc, fst, &compact);
  Release(fst);
  BuilderContext* built = nullptr;
  if (!e && compact != nullptr && dict != nullptr) e = BuilderContext::Create(*m_pAlloc, *m_pAlloc, acmod, &built);
  if (!e && built != nullptr) e = built->SetFst(compact);
  if (compact != nullptr) compact->DecRefCount();
  if (!e && built != nullptr) {
    // The context takes over the dictionary, so the local pointer is nulled; on the other paths
    // the copy is freed at the end. The reference in built moves to m_pBuilt in the same way.
    built->SetHmmDict(dict, true);
    dict = nullptr;
    built->SetSourceIContext(ctx);
    m_pBuilt = built;
    built = nullptr;
  }
  if (built != nullptr) built->DecRefCount();
  if (dict != nullptr) hmmdict::Free(dict);
  return e;
}

// Consumes source on each path, failures included, so callers must not release it afterwards. Each
// input is released right after the Create call that uses it and before the error is tested, so a
// failed Create drops it too.
Error FstDpFstCtxBuilder::Expand(FST* source, hmmdict* dict, IAcMod* acmod, FST** out) {
  *out = nullptr;
  const PhoneticTreeInfo* tree = acmod->BorrowPhoneticTreeInfo();
  if (tree == nullptr) {
    source->DecRefCount();
    return err_GenerateErrorInternal();
  }
  FSTXWord* xword = nullptr;
  Error e = FSTXWord::Create(*m_pAlloc, *m_pAlloc, source, dict, tree->silenceUnit, tree->unknownUnit,
                             kXWordModeBuilders, &xword);
  source->DecRefCount();
  VX_TRY(e);
  FSTNormalize* normal = nullptr;
  e = FSTNormalize::Create(*m_pAlloc, *m_pAlloc, xword, &normal);
  xword->DecRefCount();
  VX_TRY(e);
  *out = normal;
  return kOk;
}

Error FstDpFstCtxBuilder_NewGrammar(OOCAllocator& alloc, FSTStatePool* pool, FSTBuild** out) {
  *out = nullptr;
  FSTBuild* build = nullptr;
  VX_TRY(FSTBuild::Create(alloc, alloc, pool, &build));
  Error e = build->InitializeState(kGrammarStart, FSTFlagStateIsTagged, FSTWeightInfinite, 1);
  if (!e) e = build->InitializeState(kGrammarEnd, FSTFlagStateIsFinal | FSTFlagStateIsTagged, 0, 0);
  // The self-loops have weight 0 and take HMM 0, the pause, so silence before and after the words
  // adds no grammar cost.
  if (!e) e = build->AddArc(kGrammarStart, 0, 0, 0, kGrammarStart);
  if (!e) e = build->AddArc(kGrammarEnd, 0, 0, 0, kGrammarEnd);
  if (e) {
    build->DecRefCount();
    return e;
  }
  *out = build;
  return kOk;
}

// Copies each item of a sequence, tag markers included, with its kind in state. It reads the
// records held by nbest, so it has to run before nbest is reset.
Error FstDpFstCtxBuilder_HandBackNBest(OOCAllocator& alloc, FSTNBest* nbest, IContext* ctx, const hmmdict* unitsFrom) {
  const uint32_t count = nbest->ResultCount();
  NBestResult* result = nullptr;
  VX_TRY(NBestResult::Create(alloc, alloc, count, ctx, &result));
  Error e;
  for (uint32_t p = 0; !e && p < count; ++p) {
    const FSTNBestResult* r = nbest->BorrowResult(p);
    NBestHypothesis* hyp = nullptr;
    e = result->AddHypothesis(r->nbrWords, &hyp);
    if (e) break;
    hyp->score = static_cast<int32_t>(r->totalCost);
    for (uint32_t w = 0; !e && w < r->nbrWords; ++w) {
      const FSTNBestWord& src = r->words[w];
      NBestWord& dst = hyp->words[w];
      dst.id = src.label;
      dst.beginFrame = src.begin;
      dst.endFrame = src.end;
      dst.state = src.kind;
      if (unitsFrom != nullptr && src.nbrHmms > 0) {
        uint16_t* units = nullptr;
        uint32_t nbrUnits = 0;
        e = unitsFrom->GetSpeechUnitsFromHmmIds(alloc, reinterpret_cast<const uint16_t*>(src.hmms), src.nbrHmms,
                                                &units, &nbrUnits);
        dst.speechUnitIds = units;
        dst.nbrUnits = nbrUnits;
      }
    }
    // An empty sequence has no first or last word, and nbrWords - 1 would wrap, so its frames stay
    // as AddHypothesis made them.
    if (r->nbrWords != 0) {
      hyp->beginFrame = r->words[0].begin;
      hyp->endFrame = r->words[r->nbrWords - 1].end;
    }
  }
  ICtxFst* fctx = static_cast<ICtxFst*>(ctx->GetDpInterface());
  if (!e && fctx == nullptr) e = err_GenerateErrorInternal();
  if (!e) e = fctx->SetNBestResult(result);
  result->DecRefCount();
  return e;
}

Error FstDpFstCtxBuilder::BuildNBest(FSTSearch* search, IContext* ctx, IAcMod* acmod, uint32_t nbest,
                                     hmmdict** dictOut, FST** fstOut) {
  bool found = false;
  VX_TRY(search->Finalize(&found));
  if (found) {
    m_pNBest = search->BorrowNBest();
    VX_TRY(m_pNBest->Build(nbest));
    // The lattice is emptied once the N-best has been built; below, the sequences are read from
    // m_pNBest alone.
    VX_TRY(search->BorrowLattice()->Reset());
  }
  // Nothing final, or no sequence with a word: no context.
  if (m_pNBest == nullptr || m_pNBest->ResultCount() == 0) return kOk;
  VX_TRY(FstDpFstCtxBuilder_HandBackNBest(*m_pAlloc, m_pNBest, ctx, nullptr));
  const hmmdict* first = search->BorrowHmmDict();
  const LangInfo* lang = acmod->BorrowLangInfo();
  const PhoneticTreeInfo* tree = acmod->BorrowPhoneticTreeInfo();
  if (first == nullptr || lang == nullptr || tree == nullptr) return err_GenerateErrorInternal();
  hmmdict* dict = nullptr;
  // AddWordSequence inserts triphones, and the search's dictionary is borrowed as const, hence the
  // copy. It goes into *dictOut at once so that Build frees it if a later step fails.
  VX_TRY(hmmdict::CreateCopy(*m_pAlloc, *first, 0, &dict));
  *dictOut = dict;
  const int32_t penalty = lang->wordTransitionPenalty;
  const uint16_t silence = tree->silenceUnit;
  FSTBuild* build = nullptr;
  FSTStatePool* pool = search->BorrowFst() != nullptr ? search->BorrowFst()->StatePool() : nullptr;
  VX_TRY(FstDpFstCtxBuilder_NewGrammar(*m_pAlloc, pool, &build));
  Error e;
  // One counter serves all paths, starting at 2 behind the two fixed states, so no two paths claim
  // the same id.
  uint32_t nextFree = kGrammarEnd + 1;
  for (uint32_t p = 0; !e && p < m_pNBest->ResultCount(); ++p) {
    const FSTNBestResult* r = m_pNBest->BorrowResult(p);
    uint32_t end = kGrammarEnd;
    e = FstDpFstCtxBuilder_AddWordSequence(build, dict, silence, silence, silence, r->words, r->nbrWords,
                                           kGrammarStart, &end, &nextFree, penalty, kWordSequenceWordsOnly);
  }
  // The word records belong to the N-best, so the reset waits until the last sequence has been
  // added.
  if (!e) e = m_pNBest->Reset();
  FSTMapStates* minimal = nullptr;
  // Adding the paths shares only common beginnings; minimisation can merge common endings as well.
  if (!e) e = FSTMinimize(*m_pAlloc, build, &minimal);
  build->DecRefCount();
  VX_TRY(e);
  return Expand(minimal, dict, acmod, fstOut);
}

Error FstDpFstCtxBuilder::BuildLattice(FSTSearch* search, IAcMod* acmod, hmmdict** dictOut, FST** fstOut) {
  bool found = false;
  VX_TRY(search->FinalizeForRescore(&found));
  if (!found) return kOk;
  const hmmdict* first = search->BorrowHmmDict();
  if (first == nullptr) return err_GenerateErrorInternal();
  FSTLattice* lattice = search->BorrowLattice();
  // The lattice belongs to the search. This reference covers the making of the view and is dropped
  // whether or not that succeeds; the Reset further down relies on the search still holding the
  // lattice.
  lattice->IncRefCount();
  hmmdict* dict = nullptr;
  Error e = hmmdict::CreateCopy(*m_pAlloc, *first, 0, &dict);
  *dictOut = dict;
  FSTNormalize* normal = nullptr;
  if (!e) e = FSTNormalize::Create(*m_pAlloc, *m_pAlloc, lattice, &normal);
  lattice->DecRefCount();
  VX_TRY(e);
  // The lattice is read once into the compact form and then emptied.
  FSTCompact* compact = nullptr;
  e = FSTCompact::CreateFromFST(*m_pAlloc, *m_pAlloc, normal, &compact);
  normal->DecRefCount();
  VX_TRY(e);
  // The view over the lattice has been released and the steps below read compact, so the lattice
  // can be emptied now and not earlier.
  e = lattice->Reset();
  FSTNoEpsilon* noEps = nullptr;
  if (!e) e = FSTNoEpsilon::Create(*m_pAlloc, *m_pAlloc, compact, FSTNoEpsilonBoth, &noEps);
  compact->DecRefCount();
  VX_TRY(e);
  return Expand(noEps, dict, acmod, fstOut);
}

}  // namespace orvex
