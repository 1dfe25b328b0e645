/*
 * Decodes the time segments of the letter positions, one decoder per running segment, and turns
 * the hypotheses into letters with normalised scores. Process starts a job at a segment's begin
 * frame, steps it frame by frame and retires it at the end frame, when FinishJob reads and weighs
 * the hypotheses and the decoder goes to a pool for StartJob to reuse. Between frames the active
 * jobs sit in m_waiting; during a frame they pass through m_running. m_open counts the segments
 * not yet finished, started or not, and the result is completed when it reaches zero or the
 * utterance ends.
 */
#include "spell/pass2_spell_dp.h"

#include "context/tree/fsm.h"
#include "context/tree/ictx_tree.h"
#include "decoder/wordpair/word_pair_dp.h"
#include "decoder/wordpair/word_pair_result_builder.h"
#include "frontend/blocks/fixed_point.h"
#include "interfaces/iresult.h"

namespace orvex {

namespace {

// floor(32768 x e^(-0.008 (k + 1))), k = 0 .. 127.
const int16_t kExpLut[128] = {
    32506, 32247, 31990, 31736, 31483, 31232, 30983, 30736, 30491, 30248, 30007, 29768,
    29531, 29296, 29062, 28831, 28601, 28373, 28147, 27923, 27700, 27479, 27260, 27043,
    26828, 26614, 26402, 26191, 25983, 25776, 25570, 25367, 25164, 24964, 24765, 24568,
    24372, 24178, 23985, 23794, 23604, 23416, 23230, 23045, 22861, 22679, 22498, 22319,
    22141, 21965, 21790, 21616, 21444, 21273, 21103, 20935, 20768, 20603, 20439, 20276,
    20114, 19954, 19795, 19637, 19481, 19326, 19172, 19019, 18867, 18717, 18568, 18420,
    18273, 18127, 17983, 17840, 17698, 17556, 17417, 17278, 17140, 17004, 16868, 16734,
    16600, 16468, 16337, 16207, 16078, 15949, 15822, 15696, 15571, 15447, 15324, 15202,
    15081, 14961, 14841, 14723, 14606, 14489, 14374, 14259, 14146, 14033, 13921, 13810,
    13700, 13591, 13483, 13375, 13269, 13163, 13058, 12954, 12851, 12748, 12647, 12546,
    12446, 12347, 12249, 12151, 12054, 11958, 11863, 11768,
};

constexpr uint32_t kQueueSize = 10;
// Scales a logarithm difference by 868/1024, about 0.85: a difference of -1000 becomes 868000 >>
// 10 = 847.
constexpr uint32_t kNormalisedFactor = 868;
// Share of the weight sum, 66/65536 or about 0.1 percent, at or below which a letter gets the
// floor score.
constexpr uint32_t kFloorFactor = 66;

}  // namespace

// Below 1024 this approximates 32768 x e^(-d / 1000). Bits 3 to 9 of d pick the table entry, so
// eight neighbouring differences share one value: 0 to 7 give 32506, and 1000 takes entry 125,
// which is 11958.
int32_t vx_SpellExpLut(uint32_t d) {
  // Differences of 32768 or more belong to alternatives that weigh nothing.
  if (d >= 32768u) return 0;
  int32_t v = kExpLut[(d & 0x3FFu) >> 3];
  // One multiplication per full 1024 in d, at most 31 of them because d is below 32768 here.
  for (uint32_t k = d >> 10; k > 0; --k) v = (v * kSpellExpReduction) >> 15;
  return v;
}

// Shifts x up until it reaches 2^30 and lowers e once per shift, so that x times 2^e keeps its
// value. For 32768 that takes 15 shifts and leaves e at 1.
int32_t vx_SpellLn(uint32_t x) {
  int32_t e = 16;
  // Zero would never reach 2^30 and the loop would not end.
  if (x != 0)
    while (x < (1u << 30)) {
      x <<= 1;
      --e;
    }
  return ln_lut(x, e);
}

// ---------------------------------------------------------------- word-pair segment decoders

class Pass2SpellDp::WordPairDecoders : public ISpellSegmentDecoders {
 public:
  WordPairDecoders(Pass2SpellDp& dp, IContext* wordPair) : m_dp(dp), m_wordPair(wordPair) {}
  Error Create(IDynProg** out) override {
    *out = nullptr;
    WordPairDp* d = nullptr;
    OOCAllocator& a = *m_dp.BorrowAllocator();
    // The decoder shares the outer decoder's frames, allocators and distance functions, so it must
    // not outlive it.
    VX_TRY(WordPairDp::Create(a, a, m_dp.BorrowSmallBlocks(), m_dp.BorrowAudioType(), m_wordPair,
                              &m_dp.DistFuncs(), m_dp.BorrowFrames(), &d));
    *out = d;
    return kOk;
  }
  // Fills hyps with at most max entries and counts only those written. The garbage score is the
  // entry at length, the number of frames decoded, so length must lie below the array's capacity.
  Error Read(IDynProg& decoder, uint32_t length, uint32_t max, SpellHypothesis* hyps, uint32_t* count,
             int32_t* garbage) override {
    *count = 0;
    auto& d = static_cast<WordPairDp&>(decoder);
    if (length >= d.GarbageCapacity() || d.GarbageArray(2) == nullptr) return err_GenerateErrorInternal();
    *garbage = d.GarbageArray(2)[length];
    OOCAllocator& a = *m_dp.BorrowAllocator();
    WordPairDpResultBuilder* b = nullptr;
    VX_TRY(WordPairDpResultBuilder::Create(a, a, &b));
    Error e = b->Build(&decoder, max);
    IResult* r = e ? nullptr : b->BorrowResult();
    void* itf = nullptr;
    if (!e && r != nullptr) e = r->CastToIOrvexObject()->QueryInterface(VX_IID_INBESTRESULT, &itf);
    if (!e && itf != nullptr) {
      INBestResult& nb = *static_cast<INBestResult*>(itf);
      uint32_t n = 0;
      e = nb.GetNbrHypotheses(&n);
      for (uint32_t i = 0; !e && i < n && i < max; ++i) {
        NBestHypothesis* h = nullptr;
        e = nb.FetchHypothesis(i, &h);
        if (e) break;
        // Only the first word is kept, or id 0 if there is none. FinishJob looks this id up as a
        // node of the lexical-tree grammar.
        hyps[i] = SpellHypothesis{h->score, h->nbrWords > 0 ? h->words[0].id : 0};
        (void)nb.ReturnHypothesis(h);
        ++*count;
      }
    }
    // The result is borrowed from the builder, so the builder is deleted only after the last
    // hypothesis has been returned.
    err_KeepFirst(e, OOC_PlacementDeleteObject(a, b));
    return e;
  }
  void Destroy(IDynProg* decoder) override {
    // Null is accepted because StartJob passes its decoder here even when creating it failed.
    if (decoder != nullptr) (void)OOC_PlacementDeleteObject(*m_dp.BorrowAllocator(), decoder->CastToObject());
  }

 private:
  Pass2SpellDp& m_dp;
  IContext* m_wordPair;
};

// ---------------------------------------------------------------- construction

Pass2SpellDp::Pass2SpellDp(OOCAllocator* mem, fastallo* smallBlocks, IAudioType* audioType)
    : DpBase(mem, smallBlocks, audioType) {}

Error Pass2SpellDp::Create(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                           IContext* context, const DistCalcFunc* dcf, ElementArray* frames, Pass2SpellDp** out) {
  return CreateWith(mem, own, smallBlocks, audioType, context, dcf, frames, nullptr, out);
}

Error Pass2SpellDp::CreateWith(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                               IContext* context, const DistCalcFunc* dcf, ElementArray* frames,
                               ISpellSegmentDecoders* decoders, Pass2SpellDp** out) {
  (void)own;
  // Only a second-pass spelling context lends what this decoder reads.
  void* itf = nullptr;
  // Init casts the untyped interface pointer, so the id must match and both ways of asking for the
  // interface must give the same pointer.
  if (context == nullptr || context->GetDpId() != VX_DPID_PASS2SPELL || context->CastToIOrvexObject() == nullptr ||
      context->CastToIOrvexObject()->QueryInterface(VX_DPID_PASS2SPELL, &itf) || itf != context->GetDpInterface())
    return err_GenerateErrorArg("context");
  return OOC_CreateObject(
      mem, out, [&](Pass2SpellDp* d) { return d->Init(context, dcf, frames, decoders); }, &mem, smallBlocks,
      audioType);
}

Error Pass2SpellDp::Init(IContext* context, const DistCalcFunc* dcf, ElementArray* frames,
                         ISpellSegmentDecoders* decoders) {
  VX_TRY(InitBase(context, nullptr, dcf, frames));
  OOCAllocator& a = *BorrowAllocator();
  m_ctx = static_cast<ICtxPass2Spell*>(context->GetDpInterface());
  int32_t n = 0;
  m_ctx->BorrowLetters(&m_positions, &n);
  m_nPositions = n < 0 ? 0 : static_cast<uint32_t>(n);
  // Segments are counted before any starts, so a gap between two segments does not complete the
  // result early.
  for (uint32_t p = 0; p < m_nPositions; ++p)
    m_open += m_positions[p].count < 0 ? 0 : static_cast<uint32_t>(m_positions[p].count);
  // Decoders passed in stay the caller's; only the set made here is kept in m_ownDecoders and
  // deleted by the destructor.
  if (decoders == nullptr) {
    VX_TRY(OOC_NewObject(a, &m_ownDecoders, *this, m_ctx->BorrowWordPairContext()));
    decoders = m_ownDecoders;
  }
  m_decoders = decoders;
  VX_TRY(a.MallocArray(kSpellMaxAlternatives, &m_weights));
  VX_TRY(a.CallocArray(kSpellMaxAlternatives, &m_letters));
  VX_TRY(a.MallocArray(kSpellMaxAlternatives, &m_hyps));
  VX_TRY(PtrQueue::Create(a, a, kQueueSize, kQueueSize, &m_running));
  VX_TRY(PtrQueue::Create(a, a, kQueueSize, kQueueSize, &m_idle));
  VX_TRY(PtrQueue::Create(a, a, kQueueSize, kQueueSize, &m_waiting));
  return SpelledLettersResult::Create(a, a, m_nPositions, m_ctx->GetConfidence(),
                                      static_cast<uint32_t>(m_ctx->GetScore()), context->BorrowSourceIContext(),
                                      &m_result);
}

void Pass2SpellDp::DropJob(Job* job) {
  m_decoders->Destroy(job->decoder);
  BorrowAllocator()->Free(job);
}

Pass2SpellDp::~Pass2SpellDp() {
  OOCAllocator& a = *BorrowAllocator();
  // Open jobs (an utterance cut short) go with their decoders.
  for (PtrQueue* q : {m_running, m_waiting}) {
    // A queue is null if Init failed before creating it.
    if (q == nullptr) continue;
    while (!q->IsEmpty()) DropJob(static_cast<Job*>(q->Dequeue()));
    PtrQueue::Delete(q);
  }
  if (m_idle != nullptr) {
    while (!m_idle->IsEmpty()) m_decoders->Destroy(static_cast<IDynProg*>(m_idle->Dequeue()));
    PtrQueue::Delete(m_idle);
  }
  a.Free(m_weights);
  a.Free(m_letters);
  a.Free(m_hyps);
  if (m_result != nullptr) m_result->DecRefCount();
  // Goes last, since m_decoders may point to it and the loops above destroy decoders through it.
  OOC_DeleteRaw(a, m_ownDecoders);
}

Error Pass2SpellDp::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_ISPELLDPRESULT) {
    *out = static_cast<ISpellDpResult*>(this);
    return kOk;
  }
  return DpBase::QueryInterface(iid, out);
}

Error Pass2SpellDp::InitNewUtterance(uint32_t startFrame) {
  // Restarts at 0 whatever startFrame is; segment begin and end frames are compared with this
  // clock.
  m_clock = 0;
  return DpBase::InitNewUtterance(startFrame);
}

// ---------------------------------------------------------------- frames

Error Pass2SpellDp::StartJob(SpellTimeSegment* segment, uint32_t position) {
  OOCAllocator& a = *BorrowAllocator();
  Job* job = nullptr;
  VX_TRY(a.MallocArray(1, &job));
  // A pooled decoder is preferred; a new one is made only when none is idle, so the number made
  // follows how many segments overlap.
  IDynProg* d = static_cast<IDynProg*>(m_idle->Dequeue());
  Error e;
  if (d == nullptr) {
    e = m_decoders->Create(&d);
    if (!e) ++m_decodersMade;
  }
  if (!e) e = d->InitNewUtterance(segment->beginFrame);
  if (!e) {
    *job = Job{segment, d, position};
    e = m_running->Enqueue(job);
  }
  // Until the enqueue succeeds no queue owns the job or its decoder, so both are released here.
  if (e) {
    m_decoders->Destroy(d);
    a.Free(job);
  }
  return e;
}

// Scores act as costs, lower being better. A letter's weight falls exponentially with its distance
// from the best score, and its normalised score is the scaled negative logarithm of its share in
// the sum. With one counted hypothesis at 1000 and garbage at 2000, the weights are 32506 and
// 11958, the sum 44464 and the floor 44.
Error Pass2SpellDp::FinishJob(Job* job, uint32_t endFrame) {
  IDynProg& d = *job->decoder;
  const SpellTimeSegment& s = *job->segment;
  VX_TRY(d.EndUtterance());
  uint32_t h = 0;
  int32_t g = 0;
  VX_TRY(m_decoders->Read(d, endFrame - s.beginFrame, kSpellMaxAlternatives, m_hyps, &h, &g));
  // Reference: the garbage score, or the best hypothesis below it (unsigned).
  uint32_t r = static_cast<uint32_t>(g);
  for (uint32_t i = 0; i < h; ++i)
    if (static_cast<uint32_t>(m_hyps[i].score) < r) r = static_cast<uint32_t>(m_hyps[i].score);
  uint32_t sum = 0;
  uint32_t terms = 0;
  for (uint32_t i = 0; i < h; ++i) {
    m_weights[i] = vx_SpellExpLut(static_cast<uint32_t>(m_hyps[i].score) - r);
    const int32_t previous = i == 0 ? 0 : m_hyps[i - 1].score;
    // A score equal to its predecessor's adds nothing to the sum, and the sum takes at most
    // kSpellSumTerms hypotheses; the weight itself is still kept for the letter.
    if (terms < kSpellSumTerms && m_hyps[i].score != previous) {
      sum += static_cast<uint32_t>(m_weights[i]);
      ++terms;
    }
  }
  sum += static_cast<uint32_t>(vx_SpellExpLut(static_cast<uint32_t>(g) - r));
  const int16_t floor = static_cast<int16_t>((static_cast<uint64_t>(kFloorFactor) * sum) >> 16);
  const int32_t lnSum = sum != 0 ? vx_SpellLn(sum) : 0;
  // The letters' strings, from the lexical-tree context's grammar nodes.
  IContext* lexCtx = m_ctx->BorrowLexTreeContext();
  if (lexCtx->GetDpId() != VX_DPID_LEXTREE) return err_GenerateErrorInternal();
  const fsm* graph = static_cast<ICtxLexTree*>(lexCtx->GetDpInterface())->BorrowFsm();
  if (graph == nullptr || !graph->HasStringIds()) return err_GenerateErrorInternal();
  Error e;
  uint32_t fetched = 0;
  for (uint32_t i = 0; i < h && !e; ++i) {
    SpelledLettersLetter& l = m_letters[i];
    const fsmnode* node = graph->GetNode(m_hyps[i].nodeId);
    if (node == nullptr) {
      e = err_GenerateErrorInternal();
      break;
    }
    l.userId = static_cast<int32_t>(m_hyps[i].nodeId);
    l.letter = nullptr;
    e = lexCtx->FetchString(graph->StringId(*node), &l.letter);
    if (e) break;
    // Counts the strings to give back, so a failure midway returns just those already fetched.
    ++fetched;
    // This also keeps a zero weight away from the logarithm.
    if (m_weights[i] <= floor) {
      l.normalizedScore = kSpellFloorScore;
    } else {
      const int32_t diff = (vx_SpellLn(static_cast<uint32_t>(m_weights[i])) - lnSum) >> 15;
      l.normalizedScore = static_cast<uint32_t>((diff * -static_cast<int32_t>(kNormalisedFactor)) >> 10);
    }
    l.score = static_cast<uint32_t>(m_hyps[i].score);
  }
  // The strings are still on loan here and are returned only after this call. The segment's own
  // end frame is reported, even if EndUtterance finished the job at another one.
  if (!e) e = m_result->AddLettersToSegment(job->position, m_letters, h, s.beginFrame, s.endFrame);
  for (uint32_t i = 0; i < fetched; ++i)
    if (m_letters[i].letter != nullptr) err_KeepFirst(e, lexCtx->ReturnString(m_letters[i].letter));
  return e;
}

// Finishes the running queue's head at frame end and pools its decoder.
Error Pass2SpellDp::RetireHead(uint32_t end) {
  // The job stays at the head until it is finished and its decoder pooled, so after a failure
  // there the destructor still finds and frees it.
  Job* job = static_cast<Job*>(m_running->Head());
  VX_TRY(FinishJob(job, end));
  IDynProg* decoder = job->decoder;
  VX_TRY(m_idle->Enqueue(decoder));
  (void)m_running->Dequeue();
  BorrowAllocator()->Free(job);
  --m_open;
  // The decoder is already in the idle queue, so it keeps an owner even if this fails.
  return decoder->CleanUp();
}

Error Pass2SpellDp::Complete() {
  // Process comes here on each frame once nothing is open, and EndUtterance again, hence the
  // check.
  if (!m_result->IsCompleted()) m_result->Complete();
  return kOk;
}

Error Pass2SpellDp::Process() {
  const uint32_t c = m_clock;
  if (m_open > 0) {
    for (uint32_t p = 0; p < m_nPositions; ++p)
      for (int32_t k = 0; k < m_positions[p].count; ++k)
        if (m_positions[p].segments[k].beginFrame == c) VX_TRY(StartJob(&m_positions[p].segments[k], p));
    while (!m_waiting->IsEmpty()) VX_TRY(m_running->Enqueue(m_waiting->Dequeue()));
    // Each job once per frame: those ending now finish, the others step.
    while (!m_running->IsEmpty()) {
      Job* job = static_cast<Job*>(m_running->Head());
      // The end frame is exclusive and is tested before stepping: a segment from 10 to 25 decodes
      // frames 10 to 24, and its length is 15. Equal begin and end frames finish at once with
      // length 0.
      if (job->segment->endFrame == c) {
        VX_TRY(RetireHead(c));
      } else {
        VX_TRY(job->decoder->Process());
        // Parked in the other queue so that this loop ends after one step per job; the next frame
        // moves it back.
        VX_TRY(m_waiting->Enqueue(job));
        (void)m_running->Dequeue();
      }
    }
  }
  // Outside the block above, so that a context without segments completes on its first frame.
  if (m_open == 0) VX_TRY(Complete());
  ++m_clock;
  return kOk;
}

Error Pass2SpellDp::EndUtterance() {
  // Jobs whose end frame never came finish at the last frame seen.
  while (!m_waiting->IsEmpty()) VX_TRY(m_running->Enqueue(m_waiting->Dequeue()));
  while (!m_running->IsEmpty()) {
    Job* job = static_cast<Job*>(m_running->Head());
    // The frame that would have come next: the decoder has seen those before it.
    const uint32_t end = m_clock < job->segment->beginFrame ? job->segment->beginFrame : m_clock;
    // The end is never before the segment's begin, so the unsigned length in FinishJob cannot
    // wrap.
    VX_TRY(RetireHead(end));
  }
  // Completes even if m_open is above zero, as it is when some segments never began; their letters
  // are simply absent.
  return Complete();
}

}  // namespace orvex
