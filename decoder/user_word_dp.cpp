/*
 * Decodes an utterance frame by frame into a chain of model states with silence at its edges, then
 * refines that chain. Init builds the state tables once; InitNewUtterance must run before Process,
 * and EndUtterance closes the utterance. Records hold the running scores, and each points to a
 * reference-counted cell naming the state last left and the frame of leaving. Cells link to their
 * parents back to a common root, so paths share their beginnings. Process scores through a
 * per-frame distance cache that Refine later reuses for its second pass.
 */
#include "decoder/user_word_dp.h"

#include "acmod/dist_calc.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "platform/containers/element_array.h"
#include "platform/param/config.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

// The first-pass distance approximation of the own calculator.
constexpr uint32_t kDistParamApproximation = 25;
constexpr uint32_t kDistApproximation = 3000;
// Silence costs less in frames the front end marks as silence.
constexpr int32_t kSilenceBonusQuiet = 40;
constexpr int32_t kSilenceBonusSpeech = 10;
// Room for the states of one unit.
constexpr uint32_t kMaxUnitStates = 256;

int32_t Ceil(int32_t v) { return v > kUswScoreCeiling ? kUswScoreCeiling : v; }

// Sorts in place, then compacts: the write index w cannot overtake the read index i, so no second
// buffer is needed. For example 5, 3, 5 becomes 3, 5 and *n drops from 3 to 2; an empty list stays
// empty.
void SortUnique(uint16_t* a, uint32_t* n) {
  // Insertion sort: the lists are a few hundred states long and built once.
  for (uint32_t i = 1; i < *n; ++i) {
    const uint16_t v = a[i];
    uint32_t j = i;
    while (j > 0 && a[j - 1] > v) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = v;
  }
  uint32_t w = 0;
  for (uint32_t i = 0; i < *n; ++i)
    if (w == 0 || a[w - 1] != a[i]) a[w++] = a[i];
  *n = w;
}

}  // namespace

Error UserWordDp::Create(OOCAllocator& mem, OOCAllocator& own, fastallo*, IAudioType* audioType, IContext* context,
                         const DistCalcFunc*, ElementArray* frames, UserWordDp** out, IDistCalc* calc) {
  return OOC_CreateObject(
      mem, out,
      [&](UserWordDp* d) {
        // Set before Init runs, because Init passes m_pFrames on to InitBase.
        d->m_pFrames = frames;
        return d->Init(context, calc);
      },
      &own, audioType);
}

// Stops the calculator if an utterance is still open, and does so before deleting an own one. A
// calculator passed in by the caller is stopped but not deleted.
UserWordDp::~UserWordDp() {
  if (m_started != 0 && m_pCalc != nullptr) (void)m_pCalc->Stop();
  if (m_pOwnCalc != nullptr) (void)OOC_PlacementDeleteObject(*m_pAlloc, m_pOwnCalc);
  FreeBlocks();
  m_pAlloc->Free(m_records);
  m_pAlloc->Free(m_distinct);
  m_pAlloc->Free(m_refineStates);
  m_pAlloc->Free(m_rangeStart);
  m_pAlloc->Free(m_rangeEnd);
  m_pAlloc->Free(m_sums);
}

Error UserWordDp::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_USERWORDDP) {
    *out = this;
    return kOk;
  }
  return DpBase::QueryInterface(iid, out);
}

Error UserWordDp::Init(IContext* context, IDistCalc* calc) {
  if (context == nullptr) return err_GenerateErrorArg("context");
  ElementArray* frames = m_pFrames;
  VX_TRY(InitBase(context, nullptr, nullptr, frames));
  // Without a calculator from the caller an own one is created and given its approximation
  // parameter and acoustic model here. One passed in gets neither, so the caller has to configure
  // it.
  if (calc == nullptr) {
    VX_TRY(DistCalc::Create(*m_pAlloc, *m_pAlloc, 1, &m_pOwnCalc));
    calc = m_pOwnCalc;
    VX_TRY(calc->SetParam(kDistParamApproximation, kDistApproximation));
    VX_TRY(calc->SetAcMod(m_pAcMod));
  }
  m_pCalc = calc;
  DistCalcFunc dcf{};
  VX_TRY(calc->FillInDistCalcFunc(&dcf, nullptr));
  SetDistCalcFuncs(&dcf);
  VX_TRY(calc->EnableSpeakerAdaptation(0));
  return BuildTables(m_pAcMod);
}

Error UserWordDp::BuildTables(IAcMod* acmod) {
  const LangInfo* lang = acmod->BorrowLangInfo();
  const UswInfo* usw = acmod->BorrowUswInfo();
  const PhoneticTreeInfo* tree = acmod->BorrowPhoneticTreeInfo();
  if (lang == nullptr || usw == nullptr || tree == nullptr) return err_GenerateErrorInternal();
  m_pauseUnit = vx_GetU32LE(lang->raw + kLangInfoPauseUnit);
  m_silenceState = vx_GetU32LE(lang->raw + kLangInfoSilenceState);
  const uint64_t states =
      uint64_t{vx_GetU32LE(lang->raw + kLangInfoStatesA)} + vx_GetU32LE(lang->raw + kLangInfoStatesB);
  // Cost indexes the cache with the low 15 bits of a state id, so ids must stay below 0x8000 or
  // two states would share an entry.
  if (states > 0x8000u) return err_GenerateErrorData("Too many HMM states for the user-word decoder");
  m_nbrModelStates = static_cast<uint32_t>(states);
  if (m_silenceState >= m_nbrModelStates) return err_GenerateErrorData("Invalid silence state");
  // Refinement tables: the leave states of every state of every unit, in
  // one array, with each context-independent state's range in it.
  const uint32_t nbrUnits = usw->count;
  if (nbrUnits > 0 && usw->units == nullptr) return err_GenerateErrorInternal();
  auto statesOf = [&](uint16_t u) -> uint32_t {
    // A unit outside the state-count table counts as having no states, so both passes below skip
    // it.
    return tree->stateCounts != nullptr && u < tree->stateCountsSize ? tree->stateCounts[u] : 0;
  };
  // First pass: a null output array asks for the counts alone, which gives the size of
  // m_refineStates. The second pass walks the units in the same order and checks against this
  // total before it writes.
  uint32_t total = 0;
  for (uint32_t i = 0; i < nbrUnits; ++i) {
    const uint16_t u = usw->units[i];
    for (uint32_t j = 0; j < statesOf(u); ++j) {
      uint16_t n = 0;
      VX_TRY(acmod->FillOutLeaveStates(u, static_cast<uint16_t>(j), nullptr, &n));
      total += n;
    }
  }
  m_nbrRanges = m_nbrModelStates;
  // The ranges start out zeroed, so a state that gets none keeps begin == end == 0, which Refine
  // takes as nothing to refine. The extra element keeps the allocation size above zero.
  VX_TRY(m_pAlloc->CallocArray(m_nbrRanges + size_t{1}, &m_rangeStart));
  VX_TRY(m_pAlloc->CallocArray(m_nbrRanges + size_t{1}, &m_rangeEnd));
  VX_TRY(m_pAlloc->MallocArray(total + size_t{1}, &m_refineStates));
  uint32_t at = 0;
  for (uint32_t i = 0; i < nbrUnits; ++i) {
    const uint16_t u = usw->units[i];
    for (uint32_t j = 0; j < statesOf(u); ++j) {
      uint16_t ci = 0, n = 0;
      VX_TRY(acmod->GetCIStateIndex(u, static_cast<uint16_t>(j), &ci));
      VX_TRY(acmod->FillOutLeaveStates(u, static_cast<uint16_t>(j), nullptr, &n));
      if (at + n > total) return err_GenerateErrorInternal();
      VX_TRY(acmod->FillOutLeaveStates(u, static_cast<uint16_t>(j), m_refineStates + at, &n));
      if (ci < m_nbrRanges) {
        // If two unit states map to the same ci, the later range replaces the earlier one.
        m_rangeStart[ci] = at;
        m_rangeEnd[ci] = at + n;
      }
      at += n;
    }
  }
  m_nbrRefineStates = at;
  // Loop states: each unit's states between the generic context unit.
  VX_TRY(m_pAlloc->MallocArray(nbrUnits * size_t{kMaxUnitStates} + 1, &m_distinct));
  uint32_t m = 0;
  for (uint32_t i = 0; i < nbrUnits; ++i) {
    const uint16_t seq[3] = {tree->unknownUnit, usw->units[i], tree->unknownUnit};
    uint16_t n = 0;
    // The pointer goes to the middle of seq, so the context units lie directly before and after
    // the unit in memory.
    VX_TRY(acmod->FillOutStateTrans(seq + 1, 1, 0, m_distinct + m, &n));
    if (n > kMaxUnitStates) return err_GenerateErrorInternal();
    m += n;
  }
  SortUnique(m_distinct, &m);
  // Process uses these ids as direct indexes into the distance cache, so an id out of range has to
  // be rejected here.
  for (uint32_t i = 0; i < m; ++i)
    if (m_distinct[i] >= m_nbrModelStates) return err_GenerateErrorData("Invalid user-word state");
  m_nbrDistinct = m;
  // With more distinct states than records, the surplus starts without a record and competes for
  // one in every frame after the first.
  m_nbrRecords = m < kUswMaxLoopRecords ? m : kUswMaxLoopRecords;
  VX_TRY(m_pAlloc->MallocArray(kUswMaxRefinement, &m_sums));
  // The two extra records are the leading and the trailing silence, stored in that order behind
  // the loop records.
  return m_pAlloc->MallocArray(m_nbrRecords + size_t{2}, &m_records);
}

// ---------------------------------------------------------------- cells

Error UserWordDp::AddBlock() {
  UswCell* block = nullptr;
  VX_TRY(m_pAlloc->MallocArray(kUswCellsPerBlock, &block));
  // The block list grows before the block is linked in, so on failure the new block can be freed
  // without any free-list pointer leading into it.
  Error e = m_pAlloc->ReallocArray(&m_blocks, m_nbrBlocks + size_t{1});
  if (e) {
    m_pAlloc->Free(block);
    return e;
  }
  m_blocks[m_nbrBlocks++] = block;
  for (uint32_t i = 0; i < kUswCellsPerBlock; ++i) {
    // Free cells are chained through their parent field, so the free list needs no storage of its
    // own.
    block[i].parent = m_pFree;
    m_pFree = &block[i];
  }
  return kOk;
}

// Drops the cells wholesale, whatever their reference counts. Record cell pointers dangle
// afterwards until InitNewUtterance rewrites them; the null m_pRoot makes Refine return early in
// the meantime.
void UserWordDp::FreeBlocks() {
  for (uint32_t i = 0; i < m_nbrBlocks; ++i) m_pAlloc->Free(m_blocks[i]);
  m_pAlloc->Free(m_blocks);
  m_blocks = nullptr;
  m_nbrBlocks = 0;
  m_pFree = nullptr;
  m_cellsInUse = 0;
  m_pRoot = nullptr;
}

// The new cell starts with one reference, which belongs to the caller and must be given up with
// Release. It also takes a reference on its parent, keeping the path behind it alive.
Error UserWordDp::NewCell(UswCell* parent, uint32_t state, uint32_t frame, UswCell** out) {
  if (m_pFree == nullptr) VX_TRY(AddBlock());
  UswCell* c = m_pFree;
  m_pFree = c->parent;
  *c = UswCell{parent, state, 1, frame};
  if (parent != nullptr) ++parent->refCount;
  ++m_cellsInUse;
  *out = c;
  return kOk;
}

void UserWordDp::Release(UswCell* cell) {
  while (cell != nullptr) {
    if (cell->refCount > 1) {
      --cell->refCount;
      return;
    }
    // Freeing a cell gives up its reference on the parent, so the loop goes on there. With a chain
    // root, a, b where b has one reference and a has two, releasing b frees b, lowers a to one and
    // stops. A loop instead of recursion keeps long paths off the call stack.
    UswCell* parent = cell->parent;
    cell->refCount = 0;
    cell->parent = m_pFree;
    m_pFree = cell;
    --m_cellsInUse;
    cell = parent;
  }
}

void UserWordDp::SetCell(Record& r, UswCell* cell) {
  // The new reference is taken before the old one is released; otherwise setting the cell a record
  // already holds could free it.
  ++cell->refCount;
  UswCell* old = r.cell;
  r.cell = cell;
  Release(old);
}

// ---------------------------------------------------------------- utterance

Error UserWordDp::InitNewUtterance(uint32_t startFrame) {
  FreeBlocks();
  VX_TRY(DpBase::InitNewUtterance(startFrame));
  VX_TRY(m_pCalc->Start());
  m_started = 1;
  VX_TRY(m_pCalc->EnableSpeakerAdaptation(0));
  IConfig* config = m_pContext->CastToIConfig();
  if (config == nullptr) return err_GenerateErrorInternal();
  VX_TRY(config->GetParam(kUswParamMinSpeechMs, &m_minSpeechMs));
  VX_TRY(AddBlock());
  m_pCache = m_dcf.GetpCachedDistances(m_dcf.distObject);
  if (m_pCache != nullptr)
    for (uint32_t i = 0; i < m_nbrModelStates; ++i) m_pCache[i] = kDistNotComputed;
  VX_TRY(NewCell(nullptr, 0, 0, &m_pRoot));
  // Replaces the creator's single reference with one per record, counting both silence records,
  // since the assignments below store m_pRoot directly without SetCell.
  m_pRoot->refCount = m_nbrRecords + 2;
  for (uint32_t i = 0; i < m_nbrRecords; ++i) m_records[i] = Record{m_distinct[i], kUswScoreCeiling, m_pRoot};
  // Leading silence starts at 0 and the others at the ceiling, so paths begin in silence.
  m_records[m_nbrRecords] = Record{m_silenceState, 0, m_pRoot};
  m_records[m_nbrRecords + 1] = Record{m_silenceState, kUswScoreCeiling, m_pRoot};
  m_trailingScore = kUswScoreCeiling;
  m_normalizerSum = 0;
  return kOk;
}

// Computes a distance on first use and caches it, so a state asked for twice in one frame is
// calculated once.
int16_t UserWordDp::Cost(uint32_t state) {
  int16_t& c = m_pCache[state & 0x7FFFu];
  if (c == kDistNotComputed) c = m_dcf.CalculateDistance(m_dcf.distObject, state | kUswCostIdFlag);
  return c;
}

Error UserWordDp::Process() {
  if (!HasFrameLeft()) return kOk;
  const uint32_t f = m_framesProcessed;
  const uint8_t* frame = static_cast<const uint8_t*>(m_pFrames->ItemN(m_startFrame + f));
  if (frame == nullptr) {
    // A missing frame still counts as processed, so the frame numbers stored in cells stay aligned
    // with m_pFrames.
    ++m_framesProcessed;
    return kOk;
  }
  const int32_t dim = GetVectorDim();
  VX_TRY(m_dcf.InitCalculateDistances(m_dcf.distObject, m_pCache, frame, 1, 0, f, 0, nullptr));
  m_pCache = m_dcf.GetpCachedDistances(m_dcf.distObject);
  Record* loop = m_records;
  Record& lead = m_records[m_nbrRecords];
  Record& trail = m_records[m_nbrRecords + 1];
  if (f == 0) {
    lead.score = Cost(m_silenceState);
  } else if (m_nbrRecords > 0) {
    uint32_t b = 0;
    for (uint32_t i = 1; i < m_nbrRecords; ++i)
      if (loop[i].score < loop[b].score) b = i;
    Record& B = loop[b];
    // E is the price of leaving the best loop state; X is the cheapest entry into a loop state,
    // from that state or from either silence, with S as its source. On a tie the loop state wins.
    // B and S refer to records updated below, so E, X and n must be fixed first.
    const int32_t E = B.score + kUswStateChangePenalty;
    Record* S = &B;
    int32_t X = E;
    if (lead.score + kUswSilenceExitPenalty < X) {
      X = lead.score + kUswSilenceExitPenalty;
      S = &lead;
    }
    if (trail.score + kUswSilenceExitPenalty < X) {
      X = trail.score + kUswSilenceExitPenalty;
      S = &trail;
    }
    // The flag byte sits directly behind the vector. If the item has no room for it, 0 is assumed
    // and the larger bonus applies: a silence cost of 100 becomes 60, against 90 with a nonzero
    // flag.
    const uint8_t flag = dim >= 0 && static_cast<uint32_t>(dim) < m_pFrames->ItemSize() ? frame[dim] : 0;
    const int32_t silCost = Cost(m_silenceState) - (flag == 0 ? kSilenceBonusQuiet : kSilenceBonusSpeech);
    UswCell* c1 = nullptr;
    UswCell* c2 = nullptr;
    // c1 marks S as left at frame f, which is therefore the first frame of the following segment.
    // c2 does the same for B, as trailing silence can be entered from B alone.
    VX_TRY(NewCell(S->cell, S->state, f, &c1));
    if (S == &B) {
      c2 = c1;
    } else {
      Error e = NewCell(B.cell, B.state, f, &c2);
      if (e) {
        Release(c1);
        return e;
      }
    }
    // Subtracting the lowest previous score keeps the numbers small without changing their order;
    // m_normalizerSum collects what was taken off.
    int32_t n = B.score;
    if (lead.score < n) n = lead.score;
    if (trail.score < n) n = trail.score;
    for (uint32_t i = 0; i < m_nbrRecords; ++i) {
      Record& r = loop[i];
      // A record either stays in its state or is re-entered through X, whichever is cheaper, with
      // ties going to re-entry. With cost 30, n = 200, X = 250 and an old score of 260, it
      // re-enters and gets 30 - 200 + 250 = 80 before the cap.
      if (r.score < X) {
        r.score = Ceil(Cost(r.state) - n + r.score);
      } else {
        r.score = Ceil(Cost(r.state) - n + X);
        SetCell(r, c1);
      }
    }
    // Leading silence is not entered from elsewhere, so its cell remains the root.
    lead.score = Ceil(silCost - n + lead.score);
    if (E < trail.score) {
      trail.score = Ceil(silCost - n + E);
      SetCell(trail, c2);
    } else {
      trail.score = Ceil(silCost - n + trail.score);
    }
    m_trailingScore = trail.score;
    // States without a record compete for the worst record.
    if (m_nbrDistinct > m_nbrRecords) {
      auto worst = [&]() {
        uint32_t w = 0;
        for (uint32_t i = 1; i < m_nbrRecords; ++i)
          if (loop[i].score > loop[w].score) w = i;
        return w;
      };
      uint32_t w = worst();
      for (uint32_t i = 0; i < m_nbrDistinct; ++i) {
        const uint16_t s = m_distinct[i];
        // A filled cache entry means the state was already costed in this frame, as those with a
        // record were in the loop above. A state pushed out here is thus not tried again before
        // the next frame.
        if (m_pCache[s] != kDistNotComputed) continue;
        const int32_t score = Ceil(Cost(s) - n + X);
        if (score < loop[w].score) {
          loop[w].state = s;
          loop[w].score = score;
          SetCell(loop[w], c1);
          // The replaced record may no longer be the worst, so the next candidate needs a fresh
          // search.
          w = worst();
        }
      }
    }
    // Gives up the creator references; a cell that no record took over returns to the free list
    // here. When c2 is c1 there was just one such reference.
    Release(c1);
    if (c2 != c1) Release(c2);
    m_normalizerSum += n;
  }
  ++m_framesProcessed;
  return m_dcf.UnInitCalculateDistances != nullptr ? m_dcf.UnInitCalculateDistances(m_dcf.distObject) : kOk;
}

Error UserWordDp::EndUtterance() {
  // Refine still computes distances, so it has to run before the calculator is stopped.
  VX_TRY(Refine());
  if (m_started != 0) {
    // Cleared before Stop, so the destructor does not call Stop again if this call fails.
    m_started = 0;
    VX_TRY(m_pCalc->Stop());
  }
  return kOk;
}

// Each loop state of the best path becomes the leave state of its range
// whose costs over the segment's frames sum lowest (the first on equal
// sums). The chain is walked backwards: the segments are independent.
Error UserWordDp::Refine() {
  if (m_records == nullptr || m_pRoot == nullptr) return kOk;
  if (m_pCache != nullptr)
    for (uint32_t i = 0; i < m_nbrModelStates; ++i) m_pCache[i] = kDistNotComputed;
  for (UswCell* c = BestPathEnd(); c != nullptr && c != m_pRoot; c = c->parent) {
    if (c->state == m_silenceState || c->state >= m_nbrRanges) continue;
    const uint32_t begin = m_rangeStart[c->state];
    uint32_t end = m_rangeEnd[c->state];
    if (end <= begin) continue;
    // m_sums has room for kUswMaxRefinement entries, so candidates beyond that are left out.
    if (end - begin > kUswMaxRefinement) end = begin + kUswMaxRefinement;
    for (uint32_t s = begin; s < end; ++s) m_sums[s - begin] = 0;
    // A segment runs from the parent's frame up to, but not including, its own: with 12 in the
    // parent and 20 here, frames 12 to 19 are summed.
    const uint32_t from = c->parent != nullptr ? c->parent->frame : 0;
    for (uint32_t fr = from; fr < c->frame; ++fr) {
      const uint8_t* frame = static_cast<const uint8_t*>(m_pFrames->ItemN(m_startFrame + fr));
      // A missing frame adds nothing to any candidate, so the comparison stays even.
      if (frame == nullptr) continue;
      VX_TRY(m_dcf.InitCalculateDistancesSecondPass(m_dcf.distObject, m_pCache, frame, 1, 0, fr, 0, nullptr));
      m_pCache = m_dcf.GetpCachedDistances(m_dcf.distObject);
      for (uint32_t s = begin; s < end; ++s) m_sums[s - begin] += Cost(m_refineStates[s]);
      if (m_dcf.UnInitCalculateDistances != nullptr) VX_TRY(m_dcf.UnInitCalculateDistances(m_dcf.distObject));
    }
    uint32_t best = begin;
    for (uint32_t s = begin + 1; s < end; ++s)
      if (m_sums[s - begin] < m_sums[best - begin]) best = s;
    // Written into the cell itself, so a later walk over the chain sees the refined state.
    c->state = m_refineStates[best];
  }
  return kOk;
}

}  // namespace orvex
