/*
 * Runs the beam search one frame at a time. Reset empties the state table and lattice and enters
 * the initial state; each Expand then reads the frozen tape, writes the scored continuations into
 * the other buffer, and has Prune read that back to write the normalised frame. Prune also refills
 * the table with the states whose arcs were left in this frame, and EpsilonClosure extends it
 * along epsilon arcs, so the next Expand enters new arcs from there. The running threshold and the
 * cost offset tie these steps together, so their order matters. Finalize or FinalizeForRescore
 * closes the lattice after the last frame.
 */
#include "decoder/fst/fst_search.h"

#include "acmod/hmmdict.h"
#include "context/fst/ictx_fst.h"
#include "fst/fst_state.h"
#include "interfaces/icontext.h"
#include "platform/param/config.h"

namespace orvex {

namespace {

// Shares bit 31 with the tape's exit mark, so one mask strips either of them. Lattice ids
// therefore have to fit in 31 bits.
constexpr uint32_t kExpandedMark = 0x80000000u;
constexpr uint32_t kLatticeIdMask = 0x7FFFFFFFu;
// Histogram buckets are 32 cost units wide, and HistogramThreshold multiplies by the same 32. With
// 94 buckets, costs from 0 to 3007 are resolved, and the last bucket also collects whatever lies
// above.
constexpr uint32_t kHistogramShift = 5;
constexpr uint32_t kStackStart = 8;
// Room for one entry from outside plus a stay and an advance for each old pair of the arc.
constexpr uint32_t kCandidates = 2 * kHmmDictMaxStates + 2;
constexpr const char* kMsgTooManyActive = "Exceeding the maximum number of states active in the search!";

// Clamps a signed 64-bit sum into 0..ceiling, so that a cost never wraps into the neighbouring
// bits of a tape word.
uint32_t Saturate(int64_t v, uint32_t ceiling) {
  return v < 0 ? 0 : v > int64_t{ceiling} ? ceiling : static_cast<uint32_t>(v);
}

// Skips an arc record's pairs and end marker.
const uint32_t* SkipPairs(const uint32_t* p) {
  while (*p != kTapeArcEnd) p += 2;
  return p + 1;
}

// Gives a fetched state back on every way out of a scope, including the early returns of VX_TRY.
// The result of giving it back is dropped.
class StateHold {
 public:
  StateHold() = default;
  ~StateHold() {
    if (s != nullptr) (void)FST::ReturnStateFn(s);
  }
  FSTState* s = nullptr;
};

}  // namespace

// ---- Tape ------------------------------------------------------------------

Tape::~Tape() {
  m_pAlloc->Free(m_in);
  m_pAlloc->Free(m_out);
}

// Only the buffer being written is moved here. Pointers into the read buffer stay valid across a
// Put, while a pointer from At does not.
Error Tape::Grow(uint32_t needed) {
  const uint32_t n = vx_GrowCapacity(m_writeCapacity, needed);
  VX_TRY(m_pAlloc->ReallocArray(&m_out, n));
  m_writeCapacity = n;
  return kOk;
}

void Tape::Freeze() {
  // The capacities change places together with the buffers, since the two may have grown to
  // different sizes. What was read before is overwritten by the following Put calls.
  uint32_t* t = m_in;
  const uint32_t c = m_inCapacity;
  m_in = m_out;
  m_inCapacity = m_writeCapacity;
  m_readEnd = m_write;
  m_out = t;
  m_writeCapacity = c;
  m_write = 0;
}

// ---- construction and parameters ---------------------------------------------

Error FSTSearch::Create(OOCAllocator& mem, OOCAllocator& own, IContext* context, FSTSearch** out) {
  return OOC_CreateObject(mem, out, [context](FSTSearch* s) { return s->Init(context); }, &own);
}

FSTSearch::~FSTSearch() {
  // The extractor was created on the lattice, so it goes first. The FST and the dictionary are
  // borrowed through the contexts and are not released here; the reference on the context is given
  // up last.
  if (m_pNBest != nullptr) (void)OOC_PlacementDeleteObject(*m_pAlloc, m_pNBest);
  if (m_pLattice != nullptr) m_pLattice->DecRefCount();
  if (m_pTape != nullptr) (void)OOC_PlacementDeleteObject(*m_pAlloc, m_pTape);
  m_pAlloc->Free(m_buckets);
  m_pAlloc->Free(m_records);
  m_pAlloc->Free(m_stack);
  if (m_pContext != nullptr) (void)m_pContext->DecRef();
}

Error FSTSearch::Init(IContext* context) {
  if (context == nullptr) return err_GenerateErrorArg("context");
  VX_TRY(m_pAlloc->MallocArray(kSearchStartBuckets, &m_buckets));
  m_nbrBuckets = kSearchStartBuckets;
  // A negative head means an empty bucket; Find relies on it from the first lookup.
  for (uint32_t i = 0; i < m_nbrBuckets; ++i) m_buckets[i] = -1;
  // The reference is taken just before the member is set, so that the destructor's DecRef has its
  // counterpart even if a later step of Init fails.
  context->IncRef();
  m_pContext = context;
  ICtxFst* ctx = static_cast<ICtxFst*>(context->GetDpInterface());
  if (ctx == nullptr) return err_GenerateErrorInternal();
  Error err;
  m_pFst = ctx->BorrowAndResetFst(&err);
  VX_TRY(err);
  if (m_pFst == nullptr) return err_GenerateErrorInternal();
  m_pDict = ctx->BorrowHmmDict();
  // A context without a dictionary of its own uses the one of its source context. Without either,
  // Init fails, because arc inputs could not be turned into HMM states.
  if (m_pDict == nullptr && context->BorrowSourceIContext() != nullptr) {
    ICtxFst* source = static_cast<ICtxFst*>(context->BorrowSourceIContext()->GetDpInterface());
    if (source != nullptr) m_pDict = source->BorrowHmmDict();
  }
  if (m_pDict == nullptr) return err_GenerateErrorInternal();
  for (uint32_t i = 0; i < m_pDict->Count(); ++i) {
    const HmmEntry* e = m_pDict->Entry(static_cast<uint16_t>(i));
    if (e != nullptr && e->stateCount > m_maxHmmStates) m_maxHmmStates = e->stateCount;
  }
  return UpdateParameters();
}

Error FSTSearch::UpdateParameters() {
  // Runs from Init and again from each Reset, so a changed parameter takes effect with the next
  // utterance and not in the middle of one.
  IConfig* config = m_pContext->CastToIConfig();
  uint32_t v = 0;
  VX_TRY(config->GetParam(kFstParamAccuracy, &m_maxActive));
  VX_TRY(config->GetParam(kFstParamBeam, &v));
  m_beam = v + kSearchBeamExtra;
  uint32_t single = 0;
  VX_TRY(config->GetParam(kFstParamSinglePass, &single));
  uint32_t nbest = 0;
  const bool second = m_pContext->BorrowSourceIContext() != nullptr;
  // The search uses the larger-pass parameter choice when it is the single pass or when the
  // context has a source context; otherwise the second-pass count applies.
  VX_TRY(config->GetParam(single != 0 || second ? kFstParamMaxNBest : kFstParamSecondPassNBest, &nbest));
  VX_TRY(config->GetParam(kFstParamStored, &v));
  m_stored = static_cast<int32_t>(v);
  uint32_t latticeBeam = 0;
  VX_TRY(config->GetParam(kFstParamLatticeBeam, &latticeBeam));
  uint32_t weight = 0;
  VX_TRY(config->GetParam(kFstParamGrammarWeight, &weight));
  // The parameter is stored unsigned but read as signed, as is the word penalty below.
  const int32_t w = static_cast<int32_t>(weight);
  int32_t factor = 0;
  if (config->HasParam(kFstParamWeightDivisor)) {
    uint32_t d = 0;
    VX_TRY(config->GetParam(kFstParamWeightDivisor, &d));
    // Factors are fixed point with 128 standing for 1, matching the shift by 7 in Scaled. Penalty
    // 50, weight 100 and divisor 25 give 50 * 100 * 128 / 100 = 6400, and 6400 / 25 = 256, which
    // doubles each arc weight. The product is taken in 64 bits.
    if (d != kFstWeightDivisorUnset && d != 0) {
      uint32_t penalty = 0;
      VX_TRY(config->GetParam(kFstParamWordPenalty, &penalty));
      const int64_t p = static_cast<int32_t>(penalty);
      factor = static_cast<int32_t>(((p * w * 128) / 100) / static_cast<int32_t>(d));
    }
  }
  // A factor of 0, whether no divisor applied or the division rounded down to it, falls back to
  // the plain percentage: weight 100 gives 128 and leaves arc weights as they are.
  m_factor = factor != 0 ? factor : (w * 128) / 100;
  if (m_pTape == nullptr) VX_TRY(OOC_NewObject(*m_pAlloc, &m_pTape, m_pAlloc));
  // Lattice and extractor are replaced as a pair, because the extractor is tied to the lattice it
  // was created with. The old pair stays in place until both new objects exist, so a failure
  // leaves the members usable.
  if (m_pLattice == nullptr || nbest != m_nbest || latticeBeam != m_latticeBeam) {
    FSTLattice* lattice = nullptr;
    VX_TRY(FSTLattice::Create(*m_pAlloc, *m_pAlloc, nbest, latticeBeam, m_pContext->IsBackwardContext() ? 1 : 0,
                              &lattice));
    FSTNBest* extractor = nullptr;
    Error e = FSTNBest::Create(*m_pAlloc, *m_pAlloc, lattice, m_pContext, &extractor);
    if (e) {
      lattice->DecRefCount();
      return e;
    }
    if (m_pNBest != nullptr) (void)OOC_PlacementDeleteObject(*m_pAlloc, m_pNBest);
    if (m_pLattice != nullptr) m_pLattice->DecRefCount();
    m_pLattice = lattice;
    m_pNBest = extractor;
    m_nbest = nbest;
    m_latticeBeam = latticeBeam;
  }
  return kOk;
}

// ---- active-state table ----------------------------------------------------

void FSTSearch::ClearTable() {
  // Memory is kept and the old records are not wiped, since FindOrInsert writes each record in
  // full when it hands it out again.
  for (uint32_t i = 0; i < m_nbrBuckets; ++i) m_buckets[i] = -1;
  m_nbrRecords = 0;
  m_activeHead = -1;
}

int32_t FSTSearch::Find(uint32_t state) const {
  int32_t r = m_buckets[state % m_nbrBuckets];
  while (r >= 0 && m_records[r].state != state) r = m_records[r].next;
  return r;
}

Error FSTSearch::GrowBuckets() {
  // Records stay where they are and only the hash chains are rebuilt, as the bucket of a state
  // depends on the bucket count. Record indices and the active list therefore survive the growth.
  const uint32_t n = vx_GrowCapacity(0, 2 * m_nbrBuckets + 1);
  VX_TRY(m_pAlloc->ReallocArray(&m_buckets, n));
  m_nbrBuckets = n;
  for (uint32_t i = 0; i < n; ++i) m_buckets[i] = -1;
  for (uint32_t r = 0; r < m_nbrRecords; ++r) {
    const uint32_t h = m_records[r].state % n;
    m_records[r].next = m_buckets[h];
    m_buckets[h] = static_cast<int32_t>(r);
  }
  return kOk;
}

// Hands out an index and not a pointer, because a later insertion may move the record array.
Error FSTSearch::FindOrInsert(uint32_t state, uint32_t* index, bool* created) {
  *created = false;
  const int32_t found = Find(state);
  if (found >= 0) {
    *index = static_cast<uint32_t>(found);
    return kOk;
  }
  // The active list links are signed 16-bit values, so indices above 32767 could not be expressed.
  if (m_nbrRecords >= kSearchMaxActive) return err_GenerateErrorLimit(kMsgTooManyActive);
  // Growth keeps the chains at about two records on average; with 100 buckets it first happens
  // when 201 records are present. It has to come before the bucket is computed below.
  if (m_nbrRecords > 2 * m_nbrBuckets) VX_TRY(GrowBuckets());
  if (m_nbrRecords == m_recordCapacity) {
    const uint32_t n = vx_GrowCapacity(m_recordCapacity, m_nbrRecords + 1);
    VX_TRY(m_pAlloc->ReallocArray(&m_records, n));
    m_recordCapacity = n;
  }
  const uint32_t r = m_nbrRecords++;
  const uint32_t h = state % m_nbrBuckets;
  // Links are 16-bit: the record 32767 ends the list (-1) instead of
  // pointing at a record 32768 that cannot exist.
  const int16_t next = r + 1 < kSearchMaxActive ? static_cast<int16_t>(r + 1) : int16_t{-1};
  // The forward link already names the next record although that one may never be made.
  // ActiveListInOrder sets the proper end before Expand walks the list.
  m_records[r] = Record{m_buckets[h], static_cast<int16_t>(static_cast<int32_t>(r) - 1), next, state, 0};
  m_buckets[h] = static_cast<int32_t>(r);
  *index = r;
  *created = true;
  return kOk;
}

void FSTSearch::Unlink(uint32_t index) {
  // Takes out a state that Expand continues from the tape, so that its second loop does not enter
  // the same state again.
  Record& r = m_records[index];
  if (r.prev >= 0) m_records[r.prev].nextActive = r.nextActive;
  else m_activeHead = r.nextActive;
  if (r.nextActive >= 0) m_records[r.nextActive].prev = r.prev;
  r.prev = r.nextActive = -1;
}

// The active list is every record in index order.
void FSTSearch::ActiveListInOrder() {
  for (uint32_t r = 0; r < m_nbrRecords; ++r) {
    m_records[r].prev = static_cast<int16_t>(static_cast<int32_t>(r) - 1);
    m_records[r].nextActive = r + 1 < m_nbrRecords ? static_cast<int16_t>(r + 1) : int16_t{-1};
  }
  m_activeHead = m_nbrRecords != 0 ? 0 : -1;
}

// ---- frames ----------------------------------------------------------------

Error FSTSearch::Reset(uint32_t frame) {
  m_frames = 0;
  m_stamp = static_cast<uint16_t>(frame);
  m_pScorer = nullptr;
  // Equals the score given to the initial lattice state below, so the first entry has a relative
  // cost of 0.
  m_offset = kSearchCostBase;
  // Must precede the resets below, since it may replace the lattice and the extractor.
  VX_TRY(UpdateParameters());
  ClearTable();
  // Infinite means that no word end is known yet, so the closure accepts its first epsilon arc at
  // any score and applies the beam from there.
  m_bestWordEnd = kLatticeInfinite;
  m_pTape->Reset();
  // The lattice and extractor start empty even when the FST has no initial
  // state, so that nothing of an earlier utterance is found.
  VX_TRY(m_pNBest->Reset());
  VX_TRY(m_pLattice->Reset());
  uint32_t initial = FSTNoStateId;
  VX_TRY(m_pFst->GetInitialStateId(&initial));
  if (initial != FSTNoStateId) {
    uint32_t flags = 0;
    VX_TRY(m_pFst->GetStateFlags(initial, &flags));
    uint32_t lat = 0;
    VX_TRY(m_pLattice->InitializeState(flags, kSearchCostBase, 0, m_stamp, &lat));
    uint32_t index = 0;
    bool created = false;
    VX_TRY(FindOrInsert(initial, &index, &created));
    m_records[index].lattice = lat;
    if ((flags & FSTFlagStateHasEpsilon) != 0) VX_TRY(EpsilonClosure());
    ActiveListInOrder();
  }
  // The first frame reads a tape with no states, so Expand enters everything through the active
  // list.
  VX_TRY(m_pTape->Put(kTapeEnd));
  m_pTape->Freeze();
  m_tsFrames = 0;
  return kOk;
}

// Finds the bucket in which the running count reaches m and interpolates inside it. With m = 100
// and counts 60 and 80, bucket 1 brings the sum to 140, and the result is 32 + 32 * (80 + 100 -
// 140) / 80 = 48.
uint32_t FSTSearch::HistogramThreshold(const uint32_t* histogram, uint32_t kept, uint32_t m) {
  if (kept <= m) return 0xFFFFFFFFu;
  uint64_t sum = 0;
  uint32_t k = 0;
  for (; k < kSearchHistogramBuckets; ++k) {
    sum += histogram[k];
    if (sum >= m) break;
  }
  // Keeps the index inside the array if the counts never add up to m.
  if (k == kSearchHistogramBuckets) k = kSearchHistogramBuckets - 1;
  const uint32_t h = histogram[k];
  // Avoids a division by zero, for example when m is 0 and the first bucket is empty.
  if (h == 0) return 32 * k;
  return static_cast<uint32_t>(32 * k + (32 * (uint64_t{h} + m - sum)) / h);
}

Error FSTSearch::Expand(FeatureScorer* scorer, uint32_t frame) {
  // A forward search stamps the end of the frame, so frame 0 gives 1; a backward one uses the
  // frame number itself.
  m_stamp = static_cast<uint16_t>(m_pContext->IsBackwardContext() ? frame : frame + 1);
  m_pScorer = scorer;
  // Lies above any 24-bit cost, so nothing is pruned until the first scored hypothesis pulls the
  // threshold down to its own cost plus the beam.
  m_threshold = 0x7FFFFFFFu;
  for (uint32_t& h : m_histogram) h = 0;
  m_kept = 0;
  m_epsilon = 0;
  // Continue the previous frame's hypotheses, entering the states reached
  // at its end; then enter the states reached that hold no hypothesis yet.
  const uint32_t* p = m_pTape->Read();
  while (*p != kTapeEnd) {
    // The table still holds the states reached at the end of the previous frame. A tape state
    // missing from it can only go on inside its arcs, while one that is found is also entered
    // anew.
    const int32_t r = Find(*p);
    if (r < 0) {
      VX_TRY(CopyStateWithoutEntry(&p));
    } else {
      Unlink(static_cast<uint32_t>(r));
      VX_TRY(StateStep(static_cast<uint32_t>(r), &p));
    }
  }
  for (int16_t r = m_activeHead; r >= 0;) {
    const int16_t next = m_records[r].nextActive;
    VX_TRY(StateStep(static_cast<uint32_t>(r), nullptr));
    r = next;
  }
  VX_TRY(m_pTape->Put(kTapeEnd));
  m_pTape->Freeze();
  // The threshold was lowered to the cheapest cost plus the beam, so subtracting the beam gives
  // back that cheapest cost.
  const uint32_t best = m_threshold - m_beam;
  uint32_t threshold = m_threshold;
  // The histogram counts costs without the headroom, so it is added back: a result of 48 becomes
  // 65536 + 48 = 65584. The limit is applied only where it is tighter than the beam.
  if (m_kept > m_maxActive) {
    const uint32_t h = HistogramThreshold(m_histogram, m_kept, m_maxActive);
    if (uint64_t{h} + kSearchCostHeadroom < threshold) threshold = h + kSearchCostHeadroom;
  }
  VX_TRY(Prune(best, threshold));
  if (m_epsilon != 0) VX_TRY(EpsilonClosure());
  ActiveListInOrder();
  ++m_frames;
  // Comes after the closure, when the frozen tape and the table together name the lattice states
  // still in use.
  if (m_frames % kSearchPurgeEvery == 0) Purge();
  return kOk;
}

// On entry *old stands at a state id; on return it stands behind that state's end marker. The FST
// is not fetched, because the arc headers carry all that is needed.
Error FSTSearch::CopyStateWithoutEntry(const uint32_t** old) {
  const uint32_t* p = *old;
  const uint32_t statePos = m_pTape->WritePos();
  VX_TRY(m_pTape->Put(*p++));
  uint32_t arcs = 0;
  while (*p != kTapeEnd) {
    // The header goes out before it is known whether a hypothesis survives, as the pairs must
    // follow it. If none does, the tape is rewound over it.
    const uint32_t header = m_pTape->WritePos();
    VX_TRY(m_pTape->PutWords(p, kArcHeaderWords));
    const uint16_t hmm = static_cast<uint16_t>(p[4]);
    p += kArcHeaderWords;
    bool kept = false;
    VX_TRY(ArcStep(hmm, false, 0, 0, &p, &kept));
    if (kept) ++arcs;
    else m_pTape->Rewind(header);
  }
  ++p;
  if (arcs == 0) m_pTape->Rewind(statePos);
  else VX_TRY(m_pTape->Put(kTapeEnd));
  *old = p;
  return kOk;
}

// Enters the arcs of a reached state and, when old is given, merges in the hypotheses already
// inside them. Passing null means that the state has no record on the tape.
Error FSTSearch::StateStep(uint32_t record, const uint32_t** old) {
  const uint32_t state = m_records[record].state;
  const uint32_t lattice = m_records[record].lattice & kLatticeIdMask;
  // Turns the absolute lattice score into a cost relative to the last frame's best. It can be
  // negative after an epsilon arc with a bonus.
  const int64_t entry = int64_t{m_pLattice->ScoreOf(lattice)} - m_offset;
  const uint32_t statePos = m_pTape->WritePos();
  VX_TRY(m_pTape->Put(state));
  const uint32_t* p = old != nullptr ? *old + 1 : nullptr;
  StateHold hold;
  VX_TRY(m_pFst->FetchState(state, FSTQueryAny, &hold.s));
  uint32_t arcs = 0;
  const uint32_t nbrArcs = hold.s != nullptr ? hold.s->nbrArcs : 0;
  for (uint32_t i = 0; i < nbrArcs; ++i) {
    const FSTArc arc = hold.s->arcs[i];
    if (arc.input < 0) continue;
    const uint32_t header = m_pTape->WritePos();
    // Reserves the header with zeros; it is filled in below once ArcStep has kept something.
    VX_TRY(m_pTape->PutWords(nullptr, kArcHeaderWords));
    const int32_t w = Scaled(arc.weight);
    // With an entry of 40 and a scaled weight of -60, the sum is -20 and the headroom lifts it to
    // 65516, so the bonus is not lost in the unsigned cost field. An entry that already reaches
    // the running threshold is left out before scoring.
    const int64_t entered = entry + w + kSearchCostHeadroom;
    const uint32_t cost = Saturate(entered, kTapeCostMask);
    const bool enter = entered < int64_t{m_threshold};
    const uint32_t** oldArc = nullptr;
    // Arc records are written in ascending arc index, so one forward pass over the old record
    // suffices to match them with the arcs.
    if (p != nullptr) {
      while (*p != kTapeEnd && p[0] < i) p = SkipPairs(p + kArcHeaderWords);
      if (*p != kTapeEnd && p[0] == i) {
        p += kArcHeaderWords;
        oldArc = &p;
      }
    }
    bool kept = false;
    VX_TRY(ArcStep(static_cast<uint16_t>(arc.input), enter, cost, lattice, oldArc, &kept));
    if (!kept) {
      m_pTape->Rewind(header);
      continue;
    }
    // Fetched only after ArcStep, whose writes may have moved the buffer.
    uint32_t* h = m_pTape->At(header);
    h[0] = i;
    h[1] = static_cast<uint32_t>(w);
    h[2] = arc.target;
    h[3] = static_cast<uint32_t>(arc.output);
    h[4] = static_cast<uint32_t>(arc.input);
    ++arcs;
  }
  // Steps over whatever is left of the old record, so that the caller finds the next state id. If
  // the state could not be fetched, this drops its old hypotheses.
  if (p != nullptr) {
    while (*p != kTapeEnd) p = SkipPairs(p + kArcHeaderWords);
    *old = p + 1;
  }
  if (hold.s != nullptr && hold.s->nbrEpsilonArcs != 0) m_epsilon = 1;
  if (arcs == 0) m_pTape->Rewind(statePos);
  else VX_TRY(m_pTape->Put(kTapeEnd));
  return kOk;
}

// Advances one arc by one frame and appends its surviving pairs. *old must point at the first pair
// and is moved behind the arc's end marker, even if nothing survives; kept then stays false and
// the caller removes the header.
Error FSTSearch::ArcStep(uint16_t hmm, bool entry, uint32_t entryCost, uint32_t entryLattice, const uint32_t** old,
                         bool* kept) {
  *kept = false;
  const HmmEntry* h = m_pDict->Entry(hmm);
  if (h == nullptr || h->stateCount == 0 || h->stateCount > kHmmDictMaxStates)
    return err_GenerateErrorData("HMM id of the search FST is not in the HMM dictionary");
  const uint32_t n = h->stateCount;
  struct Candidate {
    uint32_t k, cost, lattice;
  } cand[kCandidates];
  uint32_t nc = 0;
  if (entry) cand[nc++] = {0, entryCost, entryLattice};
  // Old pairs are in ascending HMM state order, each giving a stay and an advance. Two ways into
  // one state are thus neighbours in the list, and the cheaper one wins: costs 10 in state 0 and 4
  // in state 1 yield 10 for state 0, 4 for state 1 and 4 for state 2, before scores. On a tie the
  // earlier candidate stays.
  if (old != nullptr) {
    const uint32_t* p = *old;
    for (; *p != kTapeArcEnd; p += 2) {
      const uint32_t k = p[0] >> 24, lat = p[1] & kLatticeIdMask;
      const uint32_t c = Saturate(int64_t{p[0] & kTapeCostMask} + kSearchCostHeadroom, kTapeCostMask);
      if (k >= n) return err_GenerateErrorInternal();
      if (nc > 0 && cand[nc - 1].k == k) {
        if (c < cand[nc - 1].cost) cand[nc - 1] = {k, c, lat};
      } else {
        cand[nc++] = {k, c, lat};
      }
      if (k + 1 < n) cand[nc++] = {k + 1, c, lat};
    }
    *old = p + 1;
  }
  uint32_t lastPos = 0, lastK = 0;
  bool any = false;
  for (uint32_t i = 0; i < nc; ++i) {
    const uint32_t c = Saturate(int64_t{cand[i].cost} + m_pScorer->GetScore(h->states[cand[i].k]), kTapeCostMask);
    // The threshold may still fall during the frame, so a pair written here can be dropped later,
    // when Prune applies the final value.
    if (c > m_threshold) continue;
    lastPos = m_pTape->WritePos();
    lastK = cand[i].k;
    VX_TRY(m_pTape->Put((cand[i].k << 24) | c));
    VX_TRY(m_pTape->Put(cand[i].lattice));
    // Bucketed by the cost above the headroom. Costs below it, which only a bonus can explain at
    // entry, count in bucket 0.
    const uint32_t b = (c > kSearchCostHeadroom ? c - kSearchCostHeadroom : 0) >> kHistogramShift;
    ++m_histogram[b < kSearchHistogramBuckets ? b : kSearchHistogramBuckets - 1];
    ++m_kept;
    if (uint64_t{c} + m_beam < m_threshold) m_threshold = c + m_beam;
    any = true;
  }
  if (!any) return kOk;
  // Candidates run upwards, so if the final HMM state survived it is the last pair written, and
  // one mark on that pair is enough.
  if (lastK == n - 1) m_pTape->At(lastPos)[1] |= kTapeExit;
  VX_TRY(m_pTape->Put(kTapeArcEnd));
  *kept = true;
  return kOk;
}

// Keeps the pairs inside the threshold, makes them relative to the frame's
// best and records every arc exit in the lattice.
Error FSTSearch::Prune(uint32_t best, uint32_t threshold) {
  // The table's previous content was used up by Expand; from here on it collects the states
  // reached in this frame.
  ClearTable();
  m_bestWordEnd = kLatticeInfinite;
  uint32_t bestFinal = kLatticeInfinite, bestLabel = static_cast<uint32_t>(FSTEpsilonId);
  for (uint32_t& h : m_histogram) h = 0;
  bool anyKept = false;
  const uint32_t* p = m_pTape->Read();
  while (*p != kTapeEnd) {
    const uint32_t statePos = m_pTape->WritePos();
    VX_TRY(m_pTape->Put(*p++));
    uint32_t arcs = 0;
    while (*p != kTapeEnd) {
      const uint32_t header = m_pTape->WritePos();
      VX_TRY(m_pTape->PutWords(p, kArcHeaderWords));
      const int16_t weight = static_cast<int16_t>(static_cast<int32_t>(p[1]));
      const uint32_t target = p[2], output = p[3];
      const int16_t input = static_cast<int16_t>(p[4]);
      p += kArcHeaderWords;
      uint32_t lastPos = 0;
      bool kept = false;
      for (; *p != kTapeArcEnd; p += 2) {
        const uint32_t c = p[0] & kTapeCostMask;
        if (c > threshold) continue;
        lastPos = m_pTape->WritePos();
        // No cost is below best, so the difference cannot wrap, and the cheapest pair becomes 0.
        VX_TRY(m_pTape->Put((p[0] & ~kTapeCostMask) | (c - best)));
        VX_TRY(m_pTape->Put(p[1]));
        kept = true;
      }
      ++p;
      if (!kept) {
        m_pTape->Rewind(header);
        continue;
      }
      anyKept = true;
      uint32_t* last = m_pTape->At(lastPos);
      // Looking at the last kept pair suffices: if the exit pair was over the threshold, the pair
      // now last carries no mark.
      if ((last[1] & kTapeExit) != 0) {
        last[1] &= ~kTapeExit;
        const uint32_t c = last[0] & kTapeCostMask;
        const uint32_t from = last[1];
        if (c < m_bestWordEnd) m_bestWordEnd = c;
        uint32_t index = 0;
        bool created = false;
        VX_TRY(FindOrInsert(target, &index, &created));
        // Uses the offset from before this frame, which is moved on only after the loop. With
        // offset 16777216, best 65836 and c = 64, the absolute score is 16777580; the offset then
        // becomes 16777516, and their difference is 64 again.
        const uint32_t a = Saturate(int64_t{best} + m_offset + c - kSearchCostHeadroom, kLatticeInfinite);
        uint32_t flags = 0;
        if (created) {
          VX_TRY(m_pFst->GetStateFlags(target, &flags));
          uint32_t lat = 0;
          VX_TRY(m_pLattice->InitializeState(flags, a, 0, m_stamp, &lat));
          m_records[index].lattice = lat;
          // A state reached here with epsilon arcs needs the closure now.
          if ((flags & FSTFlagStateHasEpsilon) != 0) m_epsilon = 1;
        } else {
          VX_TRY(m_pLattice->GetStateFlags(m_records[index].lattice & kLatticeIdMask, &flags));
        }
        if ((flags & FSTFlagStateIsFinal) != 0 && a < bestFinal) {
          bestFinal = a;
          bestLabel = output;
        }
        VX_TRY(m_pLattice->AddArc(m_records[index].lattice & kLatticeIdMask, input, output, from, a, weight));
      }
      VX_TRY(m_pTape->Put(kTapeArcEnd));
      ++arcs;
    }
    ++p;
    if (arcs == 0) m_pTape->Rewind(statePos);
    else VX_TRY(m_pTape->Put(kTapeEnd));
  }
  VX_TRY(m_pTape->Put(kTapeEnd));
  m_pTape->Freeze();
  // Moves the offset by the best cost without its headroom, which makes the normalised costs
  // relative to it. A frame that kept nothing sets it to infinite.
  m_offset = anyKept ? Saturate(int64_t{m_offset} + best - kSearchCostHeadroom, kLatticeInfinite) : kLatticeInfinite;
  // Equality means that the frame's cheapest hypothesis itself ends in a final state. The count
  // grows while that happens with output label 0 in consecutive frames. If nothing was kept, the
  // label is still the epsilon id, so the count returns to 0.
  if (bestFinal == m_offset && bestLabel == 0) ++m_tsFrames;
  else m_tsFrames = 0;
  return kOk;
}

Error FSTSearch::EpsilonClosure() {
  const int64_t infinite = int64_t{kLatticeInfinite};
  // The closure compares absolute scores, so the best word end is converted here and converted
  // back at the end.
  int64_t bestEnd = m_bestWordEnd == kLatticeInfinite ? infinite : int64_t{m_bestWordEnd} + m_offset;
  Error err;
  // The count is read again on each turn, so states added by the loop are expanded as well, which
  // follows chains of epsilon arcs.
  for (uint32_t r = 0; r < m_nbrRecords && !err; ++r) {
    StateHold hold;
    VX_TRY(m_pFst->FetchState(m_records[r].state, FSTQueryEpsilon, &hold.s));
    if (hold.s == nullptr) continue;
    const uint32_t source = m_records[r].lattice & kLatticeIdMask;
    const uint32_t s = m_pLattice->ScoreOf(source);
    // Set before the arcs are followed, so an arc leading back to this very state already finds it
    // expanded.
    m_records[r].lattice |= kExpandedMark;
    for (uint32_t j = 0; j < hold.s->nbrEpsilonArcs; ++j) {
      const FSTArc arc = hold.s->epsilonArcs[j];
      const int32_t w = Scaled(arc.weight);
      const uint32_t e = Saturate(int64_t{s} + w, kLatticeInfinite);
      if (int64_t{e} > bestEnd + m_beam) continue;
      if (e < bestEnd) bestEnd = e;
      uint32_t index = 0;
      bool created = false;
      err = FindOrInsert(arc.target, &index, &created);
      if (err) break;
      const uint32_t output = static_cast<uint32_t>(arc.output);
      if (created) {
        uint32_t flags = 0, lat = 0;
        err = m_pFst->GetStateFlags(arc.target, &flags);
        if (!err) err = m_pLattice->InitializeState(flags, e, 0, m_stamp, &lat);
        if (err) break;
        m_records[index].lattice = lat;
        err = m_pLattice->AddArc(lat, FSTEpsilonId, output, source, e, static_cast<int16_t>(w));
        if (err) break;
        continue;
      }
      const uint32_t target = m_records[index].lattice & kLatticeIdMask;
      const bool expanded = (m_records[index].lattice & kExpandedMark) != 0;
      // The target must come after the source in the lattice order. If it was already expanded and
      // is now reached at least as cheaply, the states behind it also need updating. Both tests
      // look at the lattice before the new arc is added.
      const bool reorder = !(m_pLattice->St(target).order > m_pLattice->St(source).order) ||
                           (e <= m_pLattice->ScoreOf(target) && expanded);
      err = m_pLattice->AddArc(target, FSTEpsilonId, output, source, e, static_cast<int16_t>(w));
      if (err) break;
      if (reorder) {
        m_pLattice->TopoSortState(target);
        err = Propagate(target);
        if (err) break;
      }
    }
  }
  // The marks belong to this closure only; left in place they would be taken for an expansion in
  // the next one.
  for (uint32_t r = 0; r < m_nbrRecords; ++r) m_records[r].lattice &= kLatticeIdMask;
  m_bestWordEnd = bestEnd >= infinite ? kLatticeInfinite : Saturate(bestEnd - m_offset, kLatticeInfinite);
  return err;
}

// Lowers the scores (and moves the order) of every state reached through
// epsilon arcs from a state that changed, until nothing changes.
Error FSTSearch::Propagate(uint32_t latticeState) {
  if (m_stack == nullptr) {
    VX_TRY(m_pAlloc->MallocArray(kStackStart, &m_stack));
    m_stackCapacity = kStackStart;
  }
  uint32_t top = 0;
  m_stack[top++] = latticeState;
  while (top > 0) {
    // Holds lattice ids, not record indices. A state may be pushed more than once, as each change
    // has to be passed on again.
    const uint32_t q = m_stack[--top];
    for (uint32_t r = 0; r < m_nbrRecords; ++r) {
      const uint32_t x = m_records[r].lattice & kLatticeIdMask;
      if (!m_pLattice->CheckAndUpdate(x, q, m_pLattice->ScoreOf(q))) continue;
      // An unexpanded state has no epsilon arcs in the lattice yet. EpsilonClosure reads its
      // updated score when it gets there.
      if ((m_records[r].lattice & kExpandedMark) == 0) continue;
      if (top == m_stackCapacity) {
        const uint32_t n = vx_GrowCapacity(m_stackCapacity, top + 1);
        VX_TRY(m_pAlloc->ReallocArray(&m_stack, n));
        m_stackCapacity = n;
      }
      m_stack[top++] = x;
    }
  }
  return kOk;
}

void FSTSearch::Purge() {
  m_pLattice->PurgeStart();
  // Two kinds of lattice states are still needed: those from which hypotheses inside an arc came,
  // found in the tape pairs, and those reached at the end of this frame, found in the table.
  const uint32_t* p = m_pTape->Read();
  while (*p != kTapeEnd) {
    ++p;
    while (*p != kTapeEnd) {
      p += kArcHeaderWords;
      for (; *p != kTapeArcEnd; p += 2) m_pLattice->Mark(p[1] & kLatticeIdMask);
      ++p;
    }
    ++p;
  }
  for (uint32_t r = 0; r < m_nbrRecords; ++r) m_pLattice->Mark(m_records[r].lattice & kLatticeIdMask);
  m_pLattice->PurgeStop();
}

Error FSTSearch::Finalize(bool* found) {
  *found = false;
  // Marking comes first, so that the lattice is closed with only what leads to the accepted end
  // states.
  VX_TRY(MarkFinalStates());
  return m_pLattice->Finalize(found);
}

Error FSTSearch::FinalizeForRescore(bool* found) {
  *found = false;
  VX_TRY(MarkFinalStates());
  return m_pLattice->FinalizeForRescore(found);
}

// The purge before closing keeps what leads to a final grammar state.
Error FSTSearch::MarkFinalStates() {
  // Unlike Purge, this ignores the hypotheses still inside an arc, so the next utterance has to
  // begin with Reset.
  m_pLattice->PurgeStart();
  for (uint32_t r = 0; r < m_nbrRecords; ++r) {
    StateHold hold;
    VX_TRY(m_pFst->FetchState(m_records[r].state, FSTQueryFinal, &hold.s));
    if (hold.s != nullptr) m_pLattice->Mark(m_records[r].lattice & kLatticeIdMask);
  }
  m_pLattice->PurgeStop();
  return kOk;
}

}  // namespace orvex
