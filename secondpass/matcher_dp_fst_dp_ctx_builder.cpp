/*
 * Builds the grammar and context for a second search pass from a finished matcher pass. Build
 * finalizes the first search, takes its N best sequences and has CollectPaths write them into a
 * grammar, leaving a gap and an Injection record for each guest occurrence it cuts out. With no
 * records the grammar is wrapped in a cross-word view; otherwise Inject fills the gaps with guest
 * FSTs, matchers first, or falls back to a one-arc grammar. Work carries the state shared by these
 * steps. The records point into the N-best results, so those are reset only after the grammar is
 * complete.
 */
#include "secondpass/matcher_dp_fst_dp_ctx_builder.h"

#include "context/context_params.h"
#include "context/fst/fst_context.h"
#include "context/fst/ictx_fst.h"
#include "context/ictx_cb_matcher.h"
#include "decoder/fst/fst_dp.h"
#include "decoder/fst/fst_nbest.h"
#include "decoder/fst/fst_search.h"
#include "decoder/fst/fst_xword.h"
#include "decoder/matcher_dp.h"
#include "decoder/pho_loop_dp.h"
#include "decoder/pho_loop_dp_result_builder.h"
#include "fst/fst_build.h"
#include "fst/views/fst_cache.h"
#include "fst/views/fst_inject.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "platform/param/config.h"
#include "secondpass/fst_dp_fst_ctx_builder.h"

namespace orvex {

namespace {

constexpr uint32_t kRecordGrowth = 10;
// The fall-back grammar's one arc between its two states.
constexpr int32_t kFallBackLabel = -1;

bool IsMatcher(IContext* c) { return c != nullptr && c->GetDpId() == VX_DPID_CBMATCHER; }

// Gives null both for a null context and for one without the interface, so a caller has a single
// case to test.
ICtxCbMatcher* MatcherOf(IContext* c) {
  OrvexObject* obj = c != nullptr ? c->CastToIOrvexObject() : nullptr;
  void* itf = nullptr;
  if (obj == nullptr || obj->QueryInterface(VX_IID_ICTXCBMATCHER, &itf) != kOk) return nullptr;
  return static_cast<ICtxCbMatcher*>(itf);
}

// A parameter of a context, or its default when the context lacks it.
Error ParamOr(IContext* c, uint32_t id, uint32_t fallback, uint32_t* value) {
  *value = fallback;
  IConfig* config = c->CastToIConfig();
  if (config != nullptr && config->HasParam(id)) VX_TRY(config->GetParam(id, value));
  return kOk;
}

// The counter moves on only after the state is initialised, so a failed call uses up no id. An id
// equal to FSTMaxStoredStateId is already refused.
Error NewTaggedState(FSTBuild* build, uint32_t* nextFree, uint32_t* id) {
  if (*nextFree >= FSTMaxStoredStateId) return err_GenerateErrorResource();
  VX_TRY(build->InitializeState(*nextFree, FSTFlagStateIsTagged, 0, 0));
  *id = (*nextFree)++;
  return kOk;
}

// One group of the injecting view: a single instance from start to end
// over fst.
Error SetUpGroup(FSTInject* inject, const MatcherDpFstDpCtxBuilder::Injection& r, FST* fst,
                 const FSTLabelMap* map) {
  VX_TRY(inject->InitializeGroup(r.group, FSTEpsilonId, FSTEpsilonId, 1));
  VX_TRY(inject->InitializeGroupInstance(r.group, 0, r.start, r.end, 0));
  return inject->SetGroupFst(r.group, fst, FSTNoStateId, map, r.slot.idOffset, r.slot.ruleOffset);
}

}  // namespace

// What one Build works on.
struct MatcherDpFstDpCtxBuilder::Work {
  IContext* ctx = nullptr;
  IHostCtx* host = nullptr;
  hmmdict* dict = nullptr;
  FSTBuild* build = nullptr;
  uint16_t silence = 0;
  int32_t penalty = 0;
  // New states are numbered from just above the final state.
  uint32_t nextFree = kGrammarEnd + 1;
  Injection* records = nullptr;
  uint32_t nbrRecords = 0;
  uint32_t capacity = 0;
};

Error MatcherDpFstDpCtxBuilder::Create(OOCAllocator& mem, OOCAllocator& own, MatcherDpFstDpCtxBuilder** out) {
  return OOC_NewObject(mem, out, &own);
}

BuilderContext* MatcherDpFstDpCtxBuilder::BorrowBuilderContext() const {
  return static_cast<BuilderContext*>(m_pBuilt);
}

// Appends a record, growing the array by kRecordGrowth when it is full. Growth may move the array,
// so the returned pointer holds only until the next call; later code should go by index. The group
// number equals the record's index, which is what lets AddPath find a record again through its
// group.
Error MatcherDpFstDpCtxBuilder::NewRecord(Work& w, const HostSlotInfo& slot, Injection** out) {
  if (w.nbrRecords == w.capacity) {
    if (w.capacity > UINT32_MAX - kRecordGrowth) return err_GenerateErrorLimit("Too many guest occurrences");
    VX_TRY(m_pAlloc->ReallocArray(&w.records, w.capacity + kRecordGrowth));
    w.capacity += kRecordGrowth;
  }
  Injection& r = w.records[w.nbrRecords];
  r = Injection{slot, 0, 0, nullptr, w.nbrRecords, 0, 0};
  ++w.nbrRecords;
  *out = &r;
  return kOk;
}

// One N-best path with a host: whole when no slot of it holds a matcher
// guest, else cut at every slot with a guest, whose words become a group.
Error MatcherDpFstDpCtxBuilder::AddPath(Work& w, uint32_t p, uint32_t matcherIndex) {
  const FSTNBestResult* r = m_pNBest->BorrowResult(p);
  bool hasMatcher = false;
  for (uint32_t j = 0; j < r->nbrWords && !hasMatcher; ++j) {
    if (r->words[j].kind == kNBestWordKind) continue;
    HostSlotInfo slot{};
    VX_TRY(w.host->FillSlotInfo(r->words[j].label, &slot));
    hasMatcher = IsMatcher(slot.context);
  }
  // Guests that are not matchers get no record here: their words stay spelled out in the grammar.
  // They are injected only on a path that also holds a matcher.
  if (!hasMatcher) {
    uint32_t end = kGrammarEnd;
    return FstDpFstCtxBuilder_AddWordSequence(w.build, w.dict, w.silence, w.silence, w.silence, r->words, r->nbrWords,
                                              kGrammarStart, &end, &w.nextFree, w.penalty, kWordSequenceWithTags);
  }
  // For example, take words 0 to 4 with the opening marker at 1 and the closing one at 3. Words 0
  // and 1 are spelled from the start state to a, the group covers a to b, and words 3 and 4 are
  // spelled from b to the final state. Word 2 is left out, as the guest's FST takes its place.
  uint32_t segment = 0, cur = kGrammarStart;
  uint32_t open = FSTNoStateId;  // the record of the open occurrence
  uint32_t opening = 0;          // its marker
  // The words from the segment start to the opening marker, from cur to to.
  auto addSegment = [&](uint32_t to) {
    uint32_t end = to;
    return FstDpFstCtxBuilder_AddWordSequence(w.build, w.dict, w.silence, w.silence, w.silence, r->words + segment,
                                              opening - segment + 1, cur, &end, &w.nextFree, w.penalty,
                                              kWordSequenceWithTags);
  };
  for (uint32_t j = 0; j < r->nbrWords; ++j) {
    if (r->words[j].kind == kNBestWordKind) continue;
    HostSlotInfo slot{};
    VX_TRY(w.host->FillSlotInfo(r->words[j].label, &slot));
    if (slot.context == nullptr) continue;
    // Markers of filled slots work in pairs: the first opens an occurrence and the next closes it.
    // Markers of empty slots were skipped above and stay among the spelled words.
    if (open == FSTNoStateId) {
      Injection* rec = nullptr;
      VX_TRY(NewRecord(w, slot, &rec));
      rec->path = r;
      rec->pathIndex = p;
      rec->matcherIndex = matcherIndex;
      open = rec->group;
      opening = j;
      continue;
    }
    uint32_t a = 0, b = 0;
    VX_TRY(NewTaggedState(w.build, &w.nextFree, &a));
    VX_TRY(addSegment(a));
    VX_TRY(NewTaggedState(w.build, &w.nextFree, &b));
    w.records[open].start = a;
    w.records[open].end = b;
    open = FSTNoStateId;
    cur = b;
    // The closing marker begins the next segment, so both markers remain in the grammar around the
    // group.
    segment = j;
  }
  if (open != FSTNoStateId) {
    // A slot opened and never closed ends its group at the final state.
    uint32_t a = 0;
    VX_TRY(NewTaggedState(w.build, &w.nextFree, &a));
    w.records[open].start = a;
    w.records[open].end = kGrammarEnd;
    return addSegment(a);
  }
  uint32_t end = kGrammarEnd;
  return FstDpFstCtxBuilder_AddWordSequence(w.build, w.dict, w.silence, w.silence, w.silence, r->words + segment,
                                            r->nbrWords - segment, cur, &end, &w.nextFree, w.penalty,
                                            kWordSequenceWithTags);
}

// Fills the grammar and the records. Without a host there is exactly one record and no words are
// spelled. Reading result 0 relies on Build having returned early when there are no results.
Error MatcherDpFstDpCtxBuilder::CollectPaths(Work& w) {
  if (w.host == nullptr) {
    // The context is its own matcher: one group over the whole utterance.
    HostSlotInfo self{};
    self.context = w.ctx;
    Injection* rec = nullptr;
    VX_TRY(NewRecord(w, self, &rec));
    rec->start = kGrammarStart;
    rec->end = kGrammarEnd;
    rec->path = m_pNBest->BorrowResult(0);
    return kOk;
  }
  uint32_t matcherIndex = 0;
  for (uint32_t p = 0; p < m_pNBest->ResultCount(); ++p) {
    const uint32_t before = w.nbrRecords;
    VX_TRY(AddPath(w, p, matcherIndex));
    bool matcherPath = false;
    for (uint32_t i = before; i < w.nbrRecords; ++i) matcherPath = matcherPath || IsMatcher(w.records[i].slot.context);
    // Counts paths, not occurrences: all records of one path share its matcherIndex. If paths 0
    // and 2 hold matchers, their indexes are 0 and 1.
    if (matcherPath) ++matcherIndex;
  }
  return kOk;
}

// Steps through the matcher records; *fallBack when a matcher builds no FST.
Error MatcherDpFstDpCtxBuilder::InjectMatchers(Work& w, MatcherDp* dp, FSTInject* inject,
                                               PhoLoopDpResultBuilder** loop, bool* fallBack) {
  *fallBack = false;
  IResult* loopResult = nullptr;
  ICtxCbMatcher** started = nullptr;  // the matchers initialised so far
  uint32_t nbrStarted = 0;
  // One entry per record is enough, since each record adds at most one matcher.
  VX_TRY(m_pAlloc->MallocArray(w.nbrRecords, &started));
  Error e;
  for (uint32_t i = 0; !e && i < w.nbrRecords; ++i) {
    Injection& r = w.records[i];
    if (!IsMatcher(r.slot.context)) continue;
    uint32_t maxPaths = 0, maxMatcherPaths = 0;
    e = ParamOr(r.slot.context, kMatcherParamMaxPaths, kMatcherDefaultMaxPaths, &maxPaths);
    if (!e) e = ParamOr(r.slot.context, kMatcherParamMaxMatcherPaths, kMatcherDefaultMaxMatcherPaths, &maxMatcherPaths);
    if (e) break;
    // With the defaults of 5 and 1, only records on paths 0 to 4 that also lie on the first
    // matcher path are expanded. A record over either limit keeps its place in the grammar but
    // gets no FST here.
    if (r.pathIndex >= maxPaths || r.matcherIndex >= maxMatcherPaths) continue;
    ICtxCbMatcher* matcher = MatcherOf(r.slot.context);
    if (matcher == nullptr) {
      e = err_GenerateErrorInternal();
      break;
    }
    bool known = false;
    // Several records can name the same matcher, and it must be initialised once per build, before
    // its first FST.
    for (uint32_t k = 0; k < nbrStarted && !known; ++k) known = started[k] == matcher;
    if (!known) {
      e = matcher->InitBuildMatcherFst();
      if (e) break;
      started[nbrStarted++] = matcher;
    }
    // The phone-loop result is built when the first matcher within the limits needs it and is then
    // shared by the rest. It is borrowed from the builder, which therefore has to outlive this
    // loop; Inject deletes it afterwards.
    if (*loop == nullptr) {
      e = PhoLoopDpResultBuilder::Create(*m_pAlloc, *m_pAlloc, loop);
      if (!e) e = (*loop)->Build(dp->BorrowPhoneLoopHalf(), kMatcherPhoneLoopNBest);
      if (e) break;
      loopResult = (*loop)->BorrowResult();
    }
    FST* fst = nullptr;
    e = matcher->BuildMatcherFst(loopResult, r.path, w.ctx, w.dict, r.slot.map, &fst);
    if (e) break;
    if (fst == nullptr) {
      *fallBack = true;
      break;
    }
    // The matcher was already given the map while building its FST, so the group is set up without
    // one.
    r.slot.map = nullptr;
    e = SetUpGroup(inject, r, fst, nullptr);
    fst->DecRefCount();
  }
  m_pAlloc->Free(started);
  return e;
}

// The injecting view over the word paths with every guest's group, under
// a state cache; or the fall-back grammar when a matcher built nothing.
Error MatcherDpFstDpCtxBuilder::Inject(Work& w, MatcherDp* dp, FST** out) {
  *out = nullptr;
  FSTInject* inject = nullptr;
  Error e = FSTInject::Create(*m_pAlloc, *m_pAlloc, w.build, w.nbrRecords, w.silence, &inject);
  w.build->DecRefCount();
  // Cleared so that Build's own clean-up does not release the grammar a second time.
  w.build = nullptr;
  VX_TRY(e);
  PhoLoopDpResultBuilder* loop = nullptr;
  bool fallBack = false;
  e = InjectMatchers(w, dp, inject, &loop, &fallBack);
  // The phone-loop result builder goes on every path, the fall-back's too.
  if (loop != nullptr) {
    Error d = OOC_PlacementDeleteObject(*m_pAlloc, loop);
    if (!e) e = d;
  }
  // Other guests follow once the matchers are done, and are skipped when a matcher asked for the
  // fall-back, as the view is then discarded. Unlike a matcher's FST, theirs is borrowed, so it is
  // not released here, and the slot's map goes to the group.
  for (uint32_t i = 0; !e && !fallBack && i < w.nbrRecords; ++i) {
    const Injection& r = w.records[i];
    if (IsMatcher(r.slot.context)) continue;
    ICtxFst* guest = static_cast<ICtxFst*>(r.slot.context->GetDpInterface());
    if (guest == nullptr) {
      e = err_GenerateErrorInternal();
      break;
    }
    FST* fst = guest->BorrowAndResetFst(&e);
    if (!e && fst != nullptr) e = SetUpGroup(inject, r, fst, r.slot.map);
  }
  // The view is reset only after the groups have been set up.
  if (!e && !fallBack) e = inject->Reset();
  if (e || fallBack) {
    // An error takes precedence over the fall-back. Otherwise the view goes with all its paths,
    // and a new grammar with a single arc replaces it.
    inject->DecRefCount();
    VX_TRY(e);
    FSTBuild* build = nullptr;
    VX_TRY(FstDpFstCtxBuilder_NewGrammar(*m_pAlloc, nullptr, &build));
    e = build->AddArc(kGrammarStart, kFallBackLabel, kFallBackLabel, 0, kGrammarEnd);
    if (e) {
      build->DecRefCount();
      return e;
    }
    *out = build;
    return kOk;
  }
  FSTCache* cache = nullptr;
  e = FSTCache::Create(*m_pAlloc, *m_pAlloc, inject, kMatcherGrammarCacheStates, 0, &cache);
  inject->DecRefCount();
  VX_TRY(e);
  *out = cache;
  return kOk;
}

// Returns kOk without a context when the first pass left no sequence, so a caller must check the
// borrowed context for null. Any context from an earlier Build is released first, even if this one
// then fails.
Error MatcherDpFstDpCtxBuilder::Build(IDynProg* decoder, uint32_t nbest) {
  ReleaseContext();
  if (decoder == nullptr) return err_GenerateErrorArg("decoder");
  void* found = nullptr;
  if (decoder->CastToObject()->QueryInterface(VX_IID_MATCHERDP, &found) != kOk || found == nullptr)
    return err_GenerateErrorInternal();
  MatcherDp* dp = static_cast<MatcherDp*>(found);
  Work w;
  w.ctx = decoder->BorrowContext();
  FSTSearch* search = dp->BorrowFstHalf() != nullptr ? dp->BorrowFstHalf()->BorrowSearch() : nullptr;
  IAcMod* acmod = w.ctx != nullptr ? w.ctx->BorrowIAcMod() : nullptr;
  if (search == nullptr || acmod == nullptr) return err_GenerateErrorInternal();
  bool any = false;
  VX_TRY(search->Finalize(&any));
  // The sequences are extracted before the lattice they come from is reset. When nothing was
  // found, m_pNBest keeps the null that ReleaseContext gave it.
  if (any) {
    m_pNBest = search->BorrowNBest();
    VX_TRY(m_pNBest->Build(nbest));
    VX_TRY(search->BorrowLattice()->Reset());
  }
  if (m_pNBest == nullptr || m_pNBest->ResultCount() == 0) {
    m_pNBest = nullptr;
    return kOk;
  }
  VX_TRY(FstDpFstCtxBuilder_HandBackNBest(*m_pAlloc, m_pNBest, w.ctx, nullptr));
  w.dict = search->BorrowHmmDict();
  const LangInfo* lang = acmod->BorrowLangInfo();
  const PhoneticTreeInfo* tree = acmod->BorrowPhoneticTreeInfo();
  if (w.dict == nullptr || lang == nullptr || tree == nullptr) return err_GenerateErrorInternal();
  w.penalty = lang->wordTransitionPenalty;
  w.silence = tree->silenceUnit;
  FSTStatePool* pool = search->BorrowFst() != nullptr ? search->BorrowFst()->StatePool() : nullptr;
  VX_TRY(FstDpFstCtxBuilder_NewGrammar(*m_pAlloc, pool, &w.build));
  w.host = HostOfContext(w.ctx);
  // From here on errors are carried in e instead of returned at once, so that the grammar, the
  // records and the new context are released on the way out.
  Error e = CollectPaths(w);
  FST* grammar = nullptr;
  if (!e && w.nbrRecords == 0) {
    FSTXWord* xword = nullptr;
    e = FSTXWord::Create(*m_pAlloc, *m_pAlloc, w.build, w.dict, w.silence, tree->unknownUnit, kXWordModeBuilders,
                         &xword);
    FSTCache* cache = nullptr;
    if (!e) e = FSTCache::Create(*m_pAlloc, *m_pAlloc, xword, kMatcherGrammarCacheStates, 0, &cache);
    if (xword != nullptr) xword->DecRefCount();
    grammar = cache;
  } else if (!e) {
    e = Inject(w, dp, &grammar);
  }
  // Still set when Inject was not called, either because there were no records or because
  // collecting the paths failed.
  if (w.build != nullptr) w.build->DecRefCount();
  m_pAlloc->Free(w.records);
  // The records' path pointers are no longer needed at this point, so the results behind them can
  // go.
  if (!e) e = m_pNBest->Reset();
  BuilderContext* built = nullptr;
  if (!e) e = BuilderContext::Create(*m_pAlloc, *m_pAlloc, acmod, &built);
  if (!e) e = built->SetFst(grammar);
  if (grammar != nullptr) grammar->DecRefCount();
  uint32_t accuracy = 0, beam = 0;
  IConfig* first = w.ctx->CastToIConfig();
  if (!e && first != nullptr && first->HasParam(VX_CTXPARAM_SECOND_PASS_COMPUTED)) {
    e = first->GetParam(VX_CTXPARAM_SECOND_PASS_COMPUTED, &accuracy);
    if (!e) built->SetComputedAccuracy(accuracy);
  }
  // The beam width is copied only if the first context has one; otherwise the new context keeps
  // its own setting.
  if (!e && first != nullptr && first->HasParam(VX_CTXPARAM_INIT_BEAM_WIDTH)) {
    e = first->GetParam(VX_CTXPARAM_INIT_BEAM_WIDTH, &beam);
    if (!e) e = built->CastToIConfig()->SetParam(VX_CTXPARAM_INIT_BEAM_WIDTH, beam);
  }
  if (e) {
    if (built != nullptr) built->DecRefCount();
    return e;
  }
  // The first-pass context keeps its dictionary.
  built->SetHmmDict(w.dict, false);
  (void)built->SetSourceIContext(w.ctx);
  // The local reference passes to the member, and ReleaseContext gives it up later.
  m_pBuilt = built;
  return kOk;
}

}  // namespace orvex
