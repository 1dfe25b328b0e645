/*
 * Decodes an utterance frame by frame and turns the resulting backtraces into an N-best result.
 * Init ties both passes to one start list, and InitNewUtterance resets them before the first
 * Process call. Process lets the detailed match catch up on ready frames, then stores the newest
 * frame and runs the prefilter on it. Extraction first drains the stored frames, then collects end
 * points, runs a tree extractor and an SLM extractor into one list, and rescores each path word by
 * word. The start list, the backtrace manager and the cumulative m_garbage sums are the state
 * these stages share.
 */
#include "slm/decoder/slm_dp.h"

#include <cstring>

#include "acmod/confidence.h"
#include "decoder/tree/tree_nbest.h"
#include "slm/decoder/slm_nbest_extr.h"
#include "platform/containers/element_array.h"
#include "platform/param/param_db.h"
#include "platform/stream/byte_order.h"
#include "result/nbest_result.h"

namespace orvex {

namespace {

constexpr uint16_t kStartPointPenalty = 1000;
constexpr uint32_t kNBestAdding = 1;
constexpr uint32_t kTagMarker = 1;

// Mode of the state expansion: the word with both context units.
constexpr uint8_t kWordStateFlags = 3;
constexpr uint32_t kMaxWordUnits = 256;

}  // namespace

// The speech units of a word's pronunciation, read from its tree path (the
// prefilter's marks on active nodes masked out); 0 when there is none.
uint32_t SlmDp::PronUnits(uint32_t word, uint32_t pron, uint16_t* units) {
  transdict* dict = m_dm.Ctx()->BorrowTransDict();
  lextree* tree = m_dm.Ctx()->BorrowLexTree();
  hmmdict* hmms = m_dm.Ctx()->BorrowHmmDict();
  if (dict == nullptr || tree == nullptr || hmms == nullptr || pron >= dict->TranscriptionCount(word)) return 0;
  uint32_t n = 0;
  // Parent links run from the last unit up to the root, so this first walk counts the nodes and
  // the second fills the array from the back: three nodes are written to units[2], units[1],
  // units[0].
  for (const lextreenode* node = dict->Slots(word)[pron]; node != nullptr && node != tree->Root(); node = node->parent)
    ++n;
  // Callers pass stack buffers of kMaxWordUnits entries, so a longer path has to be refused before
  // anything is written.
  if (n == 0 || n > kMaxWordUnits) return 0;
  uint32_t at = n;
  for (const lextreenode* node = dict->Slots(word)[pron]; at > 0; node = node->parent) {
    const HmmEntry* e = hmms->Entry(static_cast<uint16_t>(node->hmmId & ~kPfActiveBit));
    if (e == nullptr) return 0;
    units[--at] = e->unit;
  }
  return n;
}

// The context-dependent HMM states of a word's pronunciation between two
// context units, on the result's allocator.
Error SlmDp::WordStates(NBestResult* result, uint32_t word, uint32_t pron, uint16_t left, uint16_t right,
                        NBestWord* out) {
  uint16_t units[kMaxWordUnits];
  const uint32_t count = PronUnits(word, pron, units);
  if (m_pAcMod == nullptr || count == 0) return kOk;
  uint16_t n = 0;
  // Called twice: first with capacity 0 and no buffer to learn the number of states, then with an
  // array of that size. When the word has no units or no states, the method returns kOk and leaves
  // the output word's state fields untouched.
  VX_TRY(m_pAcMod->FillOutStateTransContext(units, units + count, left, right, kWordStateFlags, 0, nullptr, &n, nullptr));
  if (n == 0) return kOk;
  uint16_t* states = nullptr;
  VX_TRY(result->Allocator().MallocArray(n, &states));
  uint16_t got = 0;
  Error e = m_pAcMod->FillOutStateTransContext(units, units + count, left, right, kWordStateFlags, n, states, &got, nullptr);
  // The array is not yet attached to the output word, so on failure it has to be released here. A
  // second count above the first is treated as an internal error.
  if (e || got > n) {
    result->Allocator().Free(states);
    return e ? e : err_GenerateErrorInternal();
  }
  out->stateIds = states;
  out->nbrStates = got;
  return kOk;
}

// The first unit of a word's pronunciation (the silence unit when none).
uint16_t SlmDp::FirstUnit(uint32_t word, uint32_t pron, uint16_t silence) {
  uint16_t units[kMaxWordUnits];
  return PronUnits(word, pron, units) != 0 ? units[0] : silence;
}

Error SlmDp::Create(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                    IContext* context, const DistCalcFunc* dcf, ElementArray* frames, SlmDp** out) {
  return OOC_CreateObject(
      mem, out, [&](SlmDp* d) { return d->Init(context, dcf, frames); }, &own, smallBlocks, audioType);
}

SlmDp::~SlmDp() {
  // The path arrays came from m_pAlloc, a base-class member, so they are released here while the
  // base is still alive. The start list is freed after the two passes that were initialised with
  // its address.
  FreePathStorage();
  m_prefilter.Free();
  m_dm.Free();
  m_list.Free();
  if (m_calc != nullptr) {
    // An utterance that was never ended still holds the calculator's frame.
    if (m_started) (void)m_calc->Stop();
    m_calc->DecRefCount();
  }
}

Error SlmDp::QueryInterface(uint32_t iid, void** out) {
  // SlmDp has two bases, so the cast matters: the ISlmDpResult part can lie at a different address
  // than the object itself. Every other id is left to DpBase.
  if (iid == VX_IID_ISLMDPRESULT) {
    *out = static_cast<ISlmDpResult*>(this);
    return kOk;
  }
  return DpBase::QueryInterface(iid, out);
}

Error SlmDp::Init(IContext* context, const DistCalcFunc* dcf, ElementArray* frames) {
  if (context == nullptr) return err_GenerateErrorArg("context");
  if (context->GetDpInterface() == nullptr || context->GetDpId() != VX_DPID_SLM) return err_GenerateErrorInternal();
  VX_TRY(InitBase(context, nullptr, dcf, frames));
  m_noExtraArray = 1;
  IAcMod* acmod = context->BorrowIAcMod();
  if (acmod == nullptr) return err_GenerateErrorInternal();
  VX_TRY(DistCalc::Create(*m_pAlloc, *m_pAlloc, 0, &m_calc));
  VX_TRY(m_calc->SetAcMod(acmod));
  VX_TRY(m_calc->FillInDistCalcFunc(&m_own, nullptr));
  VX_TRY(m_calc->SetParam(kSlmDpDistApproxParam, kSlmDpDistApproxValue));
  const int32_t dim = GetVectorDim();
  m_featureBytes = dim > 0 ? static_cast<uint32_t>(dim) : 0;
  m_list.ConstructInit(m_pAlloc);
  VX_TRY(m_prefilter.ConstructInit(m_pAlloc, &m_list));
  VX_TRY(m_dm.ConstructInit(m_pAlloc, &m_list));
  // The order of the three InitContext calls matters: the list takes m_prefilter.K(), so the
  // prefilter gets its context first. The detailed match receives m_own, which must be filled by
  // then, while the prefilter is registered with m_dcf.
  VX_TRY(m_prefilter.InitContext(context));
  VX_TRY(m_list.InitContext(m_pAlloc, m_featureBytes, m_prefilter.K(), context));
  VX_TRY(m_dm.InitContext(context, m_own));
  return m_prefilter.RegisterDistCalcFuncs(m_dcf);
}

void SlmDp::UseDistCalcFuncs(const DistCalcFunc& dcf) {
  // Both copies have to change together. m_own drives the per-frame setup and the garbage sums
  // here, and the detailed match holds its own entries; replacing one alone would score words and
  // garbage from different sources.
  m_own = dcf;
  m_dm.SetDistCalcFuncs(dcf);
}

Error SlmDp::InitNewUtterance(uint32_t startFrame) {
  // The calculator is started once and stays started until EndUtterance, so a second
  // InitNewUtterance without an end does not start it again. The flag is set before the later
  // steps, so if one of them fails the calculator is still stopped by EndUtterance or the
  // destructor.
  if (m_calc != nullptr && !m_started) {
    VX_TRY(m_calc->Start());
    m_started = true;
  }
  VX_TRY(DpBase::InitNewUtterance(startFrame));
  VX_TRY(m_prefilter.InitNewUtterance());
  VX_TRY(m_dm.InitNewUtterance());
  m_list.InitNewUtterance();
  return kOk;
}

Error SlmDp::EndUtterance() {
  if (m_calc == nullptr || !m_started) return kOk;
  // Cleared before Stop, so a failing Stop is not repeated by a second call or by the destructor.
  m_started = false;
  return m_calc->Stop();
}

Error SlmDp::Process() {
  if (!m_prefilter.HasCategories() || !HasFrameLeft()) return kOk;
  const uint8_t* frame = static_cast<const uint8_t*>(m_pFrames->ItemN(m_startFrame + m_framesProcessed));
  if (frame == nullptr) return kOk;
  // An item larger than the feature vector carries a flag in the byte right after it: with 24
  // feature bytes the flag is frame[24]. Without that byte the flag counts as 1, which never
  // halves the theories below.
  const uint8_t flag = m_featureBytes < m_pFrames->ItemSize() ? frame[m_featureBytes] : 1;
  // Runs before the new frame is added, so the detailed match sees here just the frames stored by
  // earlier calls.
  VX_TRY(ProcessAvailableDMFrames(1));
  VX_TRY(m_list.AddFrameWithFeatures(frame, flag));
  // Half the theories while flagged frames sit in the silence node.
  if (flag == 0 && m_prefilter.BestNode() == m_prefilter.SilenceNode()) {
    m_prefilter.SetTheoryLimit(m_prefilter.Accuracy() / 2);
  } else if (m_prefilter.TheoryLimit() == m_prefilter.Accuracy() / 2) {
    // Reached only when the current limit equals the halved value, so a limit set to some other
    // number is left alone. With an accuracy of 9 the limit moves between 9 and 4.
    m_prefilter.SetTheoryLimit(m_prefilter.Accuracy());
  }
  VX_TRY(m_prefilter.FrameDPacoust());
  ++m_framesProcessed;
  return kOk;
}

Error SlmDp::ProcessAvailableDMFrames(uint32_t minimum) {
  int16_t* cache = m_own.GetpCachedDistances != nullptr ? m_own.GetpCachedDistances(m_own.distObject) : nullptr;
  for (StartListFrame* r = m_list.GetNextFrame(minimum); r != nullptr; r = m_list.GetNextFrame(minimum)) {
    // Read before AdvanceFrame moves the list on; t is the number of the frame being scored in
    // this round.
    const uint32_t t = static_cast<uint32_t>(m_list.FirstFrame());
    uint32_t ready = 0;
    // Taken once before FrameDP, so that the distances and the garbage sums of this frame are
    // built with the same offset.
    const int16_t offset = m_dm.ScoreOffset();
    if (m_own.InitCalculateDistances != nullptr)
      VX_TRY(m_own.InitCalculateDistances(m_own.distObject, cache, r->features, r->features[m_featureBytes], offset,
                                          t, 0, &ready));
    Error e = m_dm.FrameDP(r);
    // Frame t writes entry t + 1, so the arrays must reach one past the frame number: with a
    // capacity of 100, frame 99 already triggers the growth.
    if (!e && t + 1 >= GarbageCapacity()) e = ExpandGarbageArrays(t + 1);
    if (!e) {
      cache = m_own.GetpCachedDistances(m_own.distObject);
      SlmStateCosts costs = SlmStateCosts::From(m_own, nullptr);
      for (uint32_t k = 0; k < kDpGarbageModels; ++k) {
        const int32_t cost = costs.cache != nullptr ? costs.Get(m_garbageIds[k]) : 0;
        // Running sums: entry t + 1 covers all frames up to and including t, so the cost of frames
        // b to e - 1 is g[e] - g[b]. With offset 2 and costs 5 and 7, the entries after a start
        // value g are g + 7 and g + 16. The offset is added even when there is no cache and the
        // cost counts as 0.
        m_garbage[k][t + 1] = m_garbage[k][t] + offset + cost;
      }
      m_list.AdvanceFrame();
    }
    // Also runs after a failed frame, to pair with the setup above. The earlier error wins over
    // one from this call.
    if (m_own.UnInitCalculateDistances != nullptr) {
      const Error u = m_own.UnInitCalculateDistances(m_own.distObject);
      if (!e) e = u;
    }
    VX_TRY(e);
  }
  return kOk;
}

Error SlmDp::FlushDMFrames() {
  // Moves the ready limit just past the last stored frame, which releases everything still held:
  // with first frame 40 and 8 frames held the limit becomes 48, and frames 40 to 47 are processed.
  m_list.SetFirstFrameNotReady(m_list.FirstFrame() + static_cast<int32_t>(m_list.FramesHeld()));
  return ProcessAvailableDMFrames(1);
}

Error SlmDp::CreateNBestResult(uint32_t count, IResult** out) {
  *out = nullptr;
  NBestResult* result = nullptr;
  VX_TRY(GetNBest(count, &result));
  *out = result;
  return kOk;
}

Error SlmDp::EnsurePathCapacity(uint32_t n) {
  if (n <= m_pathCapacity) return kOk;
  // The capacity is recorded after all three arrays have grown, so it never exceeds the size of
  // any of them if one reallocation fails. Growth can move the arrays, so pointers taken earlier
  // must be loaded again.
  const uint32_t c = vx_GrowCapacity(m_pathCapacity, n);
  VX_TRY(m_pAlloc->ReallocArray(&m_pathWords, c));
  VX_TRY(m_pAlloc->ReallocArray(&m_pathUnits, c));
  VX_TRY(m_pAlloc->ReallocArray(&m_pathIds, c));
  m_pathCapacity = c;
  return kOk;
}

void SlmDp::FreePathStorage() {
  m_pAlloc->Free(m_pathWords);
  m_pAlloc->Free(m_pathUnits);
  m_pAlloc->Free(m_pathIds);
  m_pathWords = nullptr;
  m_pathUnits = nullptr;
  m_pathIds = nullptr;
  m_pathCapacity = 0;
}

Error SlmDp::GetNBest(uint32_t count, NBestResult** out) {
  *out = nullptr;
  // Has to come first: the frame count, the active words and the backtraces read below must cover
  // all stored frames.
  VX_TRY(FlushDMFrames());
  // The extractors and the result list take 16-bit counts; without the clamp a request for 70000
  // would shrink to 4464 in the casts.
  if (count > 0xFFFF) count = 0xFFFF;
  backtracemanager* bt = m_dm.Backtraces();
  ICtxSlm* ctx = m_dm.Ctx();
  const uint32_t shift = m_pAcMod != nullptr ? vx_GetU16LE(m_pAcMod->BorrowLangInfo()->raw + 6) : 0;
  nbestextr* x = nullptr;
  if (count == 0) return NBestResult::Create(*m_pAlloc, *m_pAlloc, 0, m_pContext, out);
  // The first hypotheses from the tree extractor, the rest from the SLM one.
  uint32_t treeCount = 0;
  VX_TRY(m_pContext->BorrowParamDB()->GetParam(VX_SLMPARAM_NBEST_COUNT, &treeCount));
  if (treeCount > count) treeCount = count;
  const uint32_t slmCount = count - treeCount;
  // Created even when the tree extractor is to deliver nothing, with a count of at least 1,
  // because its start point list also decides below whether the utterance has any result.
  VX_TRY(nbestextr_Create(m_pAlloc, kNBestAdding, static_cast<uint16_t>(treeCount != 0 ? treeCount : 1), bt,
                          kDmPayloadScoreOffset, static_cast<uint16_t>(m_dm.Predecessors()), kStartPointPenalty, &x));
  nbeststartpointlist second{};
  bool haveSecond = false;
  btnbestresultlist* list = nullptr;
  NBestResult* result = nullptr;
  const uint32_t now = m_dm.FramesDone();
  Error e = kOk;
  // Start points: words ending in silence, else every word's best state.
  for (uint32_t pass = 0; pass < 2 && !e; ++pass) {
    for (uint32_t i = 0; i < m_dm.ActiveWords() && !e; ++i) {
      DmWord* w = m_dm.Word(i);
      if (w->word == 0) continue;
      int32_t s = kDmPruned;
      uint32_t b = 0, silence = 0;
      if (pass == 0) {
        if (w->silence >= kDmInactive) continue;
        s = w->silence;
        b = w->silenceBp;
        // Frames since the word's silence began, stored in the payload so that the word's end can
        // be moved back later: a silence starting at 100 with 120 frames done gives 20.
        silence = now - w->silenceStart;
      } else {
        DetailedMatch::BestState(w, &s, &b);
        if (s >= kDmInactive) continue;
      }
      if (b == 0) continue;
      if (m_dm.SentenceEnd() != 0xFFFFFFFFu) {
        void* unit = nullptr;
        e = backtracemanager_GetBacktraceUnit(bt, b, &unit);
        if (e || unit == nullptr) break;
        DmPayload pl;
        std::memcpy(&pl, unit, sizeof pl);
        int32_t lm = 0;
        // The cost of ending the sentence after this word, given its predecessor, is added before
        // the point enters the list, so the ranking already includes it.
        e = m_dm.WeightedLm(pl.word, w->word, m_dm.SentenceEnd(), &lm);
        s += lm;
      }
      // The id the next backtrace will get is read ahead, and the entry is made only if the list
      // accepts the point. No other backtrace may be added in between, or the start point would
      // refer to the wrong entry.
      const uint32_t id = backtracemanager_GetNextBacktraceID(bt);
      // Scores are signed but stored as 16 bits unsigned; readers cast back through int16_t, so
      // -10 is kept as 0xFFF6 and read as -10 again.
      if (nbeststartpointlist_Add(nbestextr_GetStartPointList(x), id, static_cast<uint16_t>(s), w->word, 1) != 0) {
        backtracemanager_StartGroup(bt);
        const DmPayload pl{w->word, static_cast<int16_t>(s), w->pron, 0, static_cast<uint16_t>(silence)};
        uint32_t made = 0;
        e = backtracemanager_AddBacktrace(bt, &pl, b, &made);
      }
    }
    // The second pass is a fallback: one start point from the first pass is enough to skip it.
    if (nbestextr_GetStartPointList(x)->count != 0) break;
  }
  if (!e && nbestextr_GetStartPointList(x)->count == 0) {
    nbestextr_Free(x);
    return NBestResult::Create(*m_pAlloc, *m_pAlloc, 0, m_pContext, out);
  }
  // The SLM extractor's start points: every word ending in silence.
  if (!e && slmCount != 0) {
    e = nbeststartpointlist_Init(&second, m_pAlloc, 0, 0, static_cast<uint16_t>(slmCount));
    // Set only after a successful Init, so the Terminate below runs on an initialised list alone.
    haveSecond = !e;
    for (uint32_t i = 0; !e && i < m_dm.ActiveWords(); ++i) {
      const DmWord* w = m_dm.Word(i);
      if (w->word != 0 && w->silence < kDmInactive && w->silenceBp != 0)
        (void)nbeststartpointlist_Add(&second, w->silenceBp, static_cast<uint16_t>(w->silence), w->word, 1);
    }
    if (!e) nbeststartpointlist_Sort(&second);
  }
  if (!e) e = btnbestresultlist_Create(m_pAlloc, static_cast<uint16_t>(count), &list);
  if (!e && treeCount != 0) {
    nbestextr_SetResultList(x, list);
    e = nbestextr_Process(x);
  }
  // Score of the SLM extractor's hypotheses: the last tree result's + 1;
  // without a tree result, the best SLM start point's + 1.
  int32_t slmScore = 0;
  if (!e && haveSecond && second.count != 0) {
    backtracemanager_StartGroup(bt);
    uint32_t firstUnit = 0;
    // Sorted with the best last.
    for (uint32_t k = second.count; !e && k-- > 0;) {
      const NBestStartPoint& sp = second.entries[k];
      // Each start point gets a backtrace of its own in one new group, best first. The id of the
      // first one is what the SLM extractor is started with.
      const DmPayload pl{sp.key, static_cast<int16_t>(sp.score), 0, 0, 0};
      uint32_t id = 0;
      e = backtracemanager_AddBacktrace(bt, &pl, sp.unit, &id);
      if (k + 1 == second.count) {
        firstUnit = id;
        // Start point scores are relative to the best score of their frame; adding the accumulated
        // best turns them into absolute ones. A relative 25 on an accumulated 4000 gives 4026 with
        // the extra 1.
        slmScore = static_cast<int16_t>(sp.score) + m_dm.GetAccumulatedBestScore(static_cast<int32_t>(now) - 1) + 1;
      }
    }
    if (!e && list->count != 0) {
      // Read before the SLM extractor is given the same list, while the last record is still a
      // tree result.
      const BtNBestRecord* lastTree = list->records[list->count - 1];
      slmScore = static_cast<int32_t>(static_cast<int16_t>(lastTree->score)) +
                 m_dm.GetAccumulatedBestScore(static_cast<int32_t>(now) - 1) + 1;
    }
    if (!e) {
      SlmNBestExtractor slm(m_pAlloc, bt, static_cast<uint16_t>(slmCount), firstUnit, 0);
      slm.SetResultList(list);
      e = slm.Process();
    }
  }
  if (haveSecond) nbeststartpointlist_Terminate(&second, m_pAlloc);
  if (!e) e = NBestResult::Create(*m_pAlloc, *m_pAlloc, list->count, m_pContext, &result);
  const int32_t* g1 = m_garbage[0];
  const int32_t* g2 = m_garbage[1];
  const int32_t* g3 = m_garbage[2];
  for (uint32_t i = 0; !e && i < list->count; ++i) {
    const BtNBestRecord* r = list->records[i];
    // The first entry of a record is the leading silence, so a record with fewer than two words
    // yields no hypothesis. The result can therefore hold fewer hypotheses than the list has
    // records.
    if (r->nbrWords < 2) continue;
    // Words after the leading silence, with their scores and LM scores.
    const uint32_t n = r->nbrWords - 1u;
    int32_t total = r->score == kSlmNBestNoScore
                        ? slmScore
                        : static_cast<int32_t>(static_cast<int16_t>(r->score)) +
                              m_dm.GetAccumulatedBestScore(static_cast<int32_t>(now) - 1);
    int32_t lmTotal = 0;
    uint32_t tags = 0;
    // Every word of the path, in storage that grows with the longest path.
    e = EnsurePathCapacity(n + 1);
    if (e) break;
    PathWord* words = m_pathWords;
    const uint32_t kept = n;
    uint16_t prev2 = 0, prev1 = 0;
    // Path units and word ids, the leading silence first.
    uint32_t* units = m_pathUnits;
    uint16_t* ids = m_pathIds;
    units[0] = r->words[0].unit;
    ids[0] = 0;
    for (uint32_t k = 0; k < kept && !e; ++k) {
      const BtNBestWord& bw = r->words[k + 1];
      void* unit = nullptr;
      e = backtracemanager_GetBacktraceUnit(bt, bw.unit, &unit);
      if (e) break;
      DmPayload pl{};
      if (unit != nullptr) std::memcpy(&pl, unit, sizeof pl);
      const uint32_t f = backtracemanager_GetFrame(bt, bw.unit);
      PathWord& w = words[k];
      w.word = pl.word;
      w.pron = pl.pron;
      w.silence = pl.silence;
      w.begin = bw.startFrame;
      w.end = bw.endFrame;
      w.score = m_dm.GetAccumulatedBestScore(static_cast<int32_t>(f) - 1) + pl.score;
      // Cuts the trailing silence off the word: with f = 120 and a silence of 20 the end becomes
      // 100, and the silence cost g3[120] - g3[100] leaves the score. The test against f keeps the
      // unsigned subtraction from wrapping.
      if (pl.silence != 0 && pl.silence <= f) {
        w.end = f - pl.silence;
        if (g3 != nullptr && f < GarbageCapacity()) w.score -= g3[f] - g3[f - pl.silence];
      }
      units[k + 1] = bw.unit;
      ids[k + 1] = pl.word;
      uint32_t history[2] = {0, 0};
      int32_t hn = 0;
      int32_t lm = 0;
      // Needs units and ids filled up to index k + 1, the current word, which is why both are
      // written just above.
      e = DmRescoringHistory(bt, units, ids, k + 1, history, &hn);
      if (!e) e = m_dm.WeightedLm(history, hn, pl.word, &lm);
      w.lm = lm;
      // A word's LM cost comes off the score of the word before it, and the sentence end's cost
      // off the last word. With LM costs 10, 20, 30 and 5 for the end, the three words lose 20, 30
      // and 5, while the hypothesis total loses all 65.
      if (k >= 1) words[k - 1].score -= lm;
      lmTotal += lm;
      prev2 = prev1;
      prev1 = pl.word;
      // Must match the tag entries written below: a category word gets one before it and one after
      // it, except that the last word has none after it. Three words with the first and last in a
      // category need 3 + 2 + 1 = 6 entries; a lower count would let the writes run past the
      // array.
      if (ctx->BorrowWordCategory(pl.word) != nullptr) tags += k + 1 == kept ? 1 : 2;
    }
    if (!e && m_dm.SentenceEnd() != 0xFFFFFFFFu && kept != 0) {
      int32_t lm = 0;
      e = m_dm.WeightedLm(prev2, prev1, m_dm.SentenceEnd(), &lm);
      words[kept - 1].score -= lm;
      lmTotal += lm;
    }
    if (e) break;
    total -= lmTotal;
    NBestHypothesis* h = nullptr;
    e = result->AddHypothesis(kept + tags, &h);
    if (e || h == nullptr) break;
    // Multiplied rather than shifted because a total can be negative, and left-shifting a negative
    // value is undefined before C++20. A total of -5 with shift 3 becomes -40.
    h->score = total * (1 << shift);
    h->beginFrame = 0;
    h->endFrame = now;
    h->lmScore = lmTotal;
    uint32_t at = 0;
    const PhoneticTreeInfo* pti = m_pAcMod != nullptr ? m_pAcMod->BorrowPhoneticTreeInfo() : nullptr;
    const uint16_t silenceUnit = pti != nullptr ? pti->silenceUnit : 0;
    for (uint32_t k = 0; k < kept && !e; ++k) {
      const PathWord& w = words[k];
      const SlmCategory* cat = ctx->BorrowWordCategory(w.word);
      if (cat != nullptr) {
        NBestWord& m = h->words[at++];
        m.id = cat->id & kSlmCategoryWordMask;
        m.state = kTagMarker;
        m.beginFrame = m.endFrame = w.begin;
      }
      NBestWord& o = h->words[at++];
      o.id = w.word;
      o.score = w.score * (1 << shift);
      o.beginFrame = w.begin;
      o.endFrame = w.end;
      o.lmScore = w.lm;
      // Uses the word's unscaled score, after its trailing silence and the following LM cost have
      // been taken out.
      o.confidence = g1 != nullptr ? CalcWordConfidence(shift, g1, w.score, w.begin, w.end) : 0;
      // Context units: the neighbours' first units, silence at the edges and
      // across pauses.
      const uint16_t left = k == 0 || words[k - 1].silence != 0 ? silenceUnit
                                                                 : FirstUnit(words[k - 1].word, words[k - 1].pron, silenceUnit);
      const uint16_t right = k + 1 == kept || w.silence != 0 ? silenceUnit
                                                              : FirstUnit(words[k + 1].word, words[k + 1].pron, silenceUnit);
      e = WordStates(result, w.word, w.pron, left, right, &o);
      if (cat != nullptr && k + 1 < kept) {
        NBestWord& c = h->words[at++];
        c.id = cat->id & kSlmCategoryWordMask;
        c.state = kTagMarker;
        // The closing tag has no length and sits where the next word begins, which is why the last
        // word gets none.
        c.beginFrame = c.endFrame = words[k + 1].begin;
      }
    }
    if (e) break;
    if (g2 != nullptr && g3 != nullptr && now < GarbageCapacity() && kept != 0) {
      // The last two fields describe the pauses: the frames after the last word, and the g3 cost
      // outside the words. For words from 15 to 100 in 120 frames these are 20 frames and g3[120]
      // + g3[15] - g3[100].
      HypScoreRecord rec{total, now, g2[now], 0, now - words[kept - 1].end,
                         g3[now] + g3[words[0].begin] - g3[words[kept - 1].end]};
      h->confidence = CalculateConfidence(rec, shift, g3, g2, now);
    }
  }
  // Errors raised once the tree extractor exists leave their loops and end up here, so the
  // temporaries are released on one path. A partly built result is dropped, and the caller's
  // pointer stays null.
  if (list != nullptr) btnbestresultlist_Free(list);
  nbestextr_Free(x);
  if (e) {
    if (result != nullptr) result->DecRefCount();
    return e;
  }
  *out = result;
  return kOk;
}

}  // namespace orvex
