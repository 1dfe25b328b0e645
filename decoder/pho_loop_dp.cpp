/*
 * Runs a time-synchronous Viterbi search over a free loop of phone units, where lower scores are
 * better. Init lays the HMM states of all units end to end in one array, and scores, start frames
 * and frame costs share that indexing. Process advances the search by one frame and records the
 * best unit ending there with its start frame, which is enough to trace the unit sequence
 * backwards. The stored frame costs also let GetViterbiScore align a single unit to a stretch of
 * frames afterwards.
 */
#include "decoder/pho_loop_dp.h"

#include <cstring>

#include "context/ictx_cb_matcher.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "interfaces/iresult.h"
#include "platform/param/config.h"

namespace orvex {

namespace {

constexpr uint8_t kWordBoundaries = 3;
constexpr const char* kMsgTooLong = "Phone loop: too many frames";

// Keeps the low 16 bits, so a sum outside the range wraps instead of saturating: 32768 becomes
// -32768. Callers test for kPlNoScore before adding.
int16_t Add16(int32_t a) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(a))); }

}  // namespace

Error PhoLoopDp::Create(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                        IContext* context, const DistCalcFunc* dcf, ElementArray* frames, PhoLoopDp** out) {
  return OOC_CreateObject(
      mem, out, [&](PhoLoopDp* d) { return d->Init(context, dcf, frames); }, &own, smallBlocks, audioType);
}

PhoLoopDp::~PhoLoopDp() {
  m_pAlloc->Free(m_startFrames);
  m_pAlloc->Free(m_bestUnits);
  if (m_names != nullptr)
    for (uint32_t u = 0; u < m_nbrUnits; ++u) m_pAlloc->Free(m_names[u]);
  m_pAlloc->Free(m_names);
  for (uint32_t i = 0; i < m_nbrCostBlocks; ++i) m_pAlloc->Free(m_costBlocks[i]);
  m_pAlloc->Free(m_costBlocks);
  m_pAlloc->Free(m_costs);
  for (uint32_t i = 0; i < 2; ++i) {
    m_pAlloc->Free(m_scores[i]);
    m_pAlloc->Free(m_starts[i]);
  }
  m_pAlloc->Free(m_stateCounts);
  m_pAlloc->Free(m_loopStates);
}

Error PhoLoopDp::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_PHOLOOPDP) {
    *out = this;
    return kOk;
  }
  return DpBase::QueryInterface(iid, out);
}

Error PhoLoopDp::Init(IContext* context, const DistCalcFunc* dcf, ElementArray* frames) {
  if (context == nullptr) return err_GenerateErrorArg("context");
  VX_TRY(InitBase(context, nullptr, dcf, frames));
  const SusBufferInfo* sus = m_pAcMod->BorrowSusBufferInfo();
  const PhoneticTreeInfo* tree = m_pAcMod->BorrowPhoneticTreeInfo();
  if (sus == nullptr || tree == nullptr) return err_GenerateErrorInternal();
  OrvexObject* obj = context->CastToIOrvexObject();
  void* itf = nullptr;
  if (obj == nullptr) return err_GenerateErrorArg("context");
  VX_TRY(obj->QueryInterface(VX_IID_ICTXCBMATCHER, &itf));
  ICtxCbMatcher* matcher = static_cast<ICtxCbMatcher*>(itf);
  if (matcher == nullptr) return err_GenerateErrorArg("context");
  const uint32_t n = matcher->GetNbrPhenPhoLoop();
  const uint16_t* units = matcher->BorrowpPhenPhoLoop();
  if (n > 0 && units == nullptr) return err_GenerateErrorInternal();
  // One more unit than the matcher lists is needed: unit 0 of the loop is phone id 0, and the
  // matcher's unit i - 1 becomes unit i.
  if (n >= 0xFFFFu) return err_GenerateErrorLimit("Too many phone-loop units");
  // The names start out null and m_nbrUnits is set only after both arrays exist, so the destructor
  // can run after a failure at any point of Init.
  VX_TRY(m_pAlloc->CallocArray(n + size_t{1}, &m_names));
  VX_TRY(m_pAlloc->MallocArray(n + size_t{1}, &m_stateCounts));
  m_nbrUnits = n + 1;
  // First the state counts, then the ids.
  uint32_t total = 0;
  for (uint32_t i = 0; i <= n; ++i) {
    const uint16_t u = i == 0 ? 0 : units[i - 1];
    uint16_t c = 0;
    // Without an output array the call just reports the number of states; the second pass below
    // fetches the ids into an array of the right size.
    VX_TRY(m_pAcMod->FillOutStateTransContext(&u, &u + 1, tree->unknownUnit, tree->unknownUnit, kWordBoundaries, 0,
                                              nullptr, &c, nullptr));
    if (c == 0) return err_GenerateErrorData("A phone-loop unit has no states");
    m_stateCounts[i] = c;
    total += c;
    if (total > 0xFFFFu) return err_GenerateErrorLimit("Too many phone-loop states");
    if (u >= sus->unitCount || sus->symbols == nullptr || sus->symbolWidth == 0)
      return err_GenerateErrorData("A phone-loop unit has no symbol");
    // Symbols sit in fixed-width cells, and one that fills its cell has no terminator. With a
    // width of 4, a four-letter symbol gives len 4 and a copy of 5 bytes.
    const char* sym = sus->symbols + size_t{u} * sus->symbolWidth;
    size_t len = 0;
    while (len < sus->symbolWidth && sym[len] != '\0') ++len;
    VX_TRY(m_pAlloc->MallocArray(len + 1, &m_names[i]));
    std::memcpy(m_names[i], sym, len);
    m_names[i][len] = '\0';
  }
  m_nbrStates = total;
  VX_TRY(m_pAlloc->MallocArray(total, &m_loopStates));
  uint32_t at = 0;
  for (uint32_t i = 0; i <= n; ++i) {
    const uint16_t u = i == 0 ? 0 : units[i - 1];
    uint16_t c = 0;
    VX_TRY(m_pAcMod->FillOutStateTransContext(&u, &u + 1, tree->unknownUnit, tree->unknownUnit, kWordBoundaries,
                                              m_stateCounts[i], m_loopStates + at, &c, nullptr));
    // Both passes must agree, or the ids would no longer line up with the offsets summed from
    // m_stateCounts.
    if (c != m_stateCounts[i]) return err_GenerateErrorInternal();
    at += c;
  }
  for (uint32_t i = 0; i < 2; ++i) {
    VX_TRY(m_pAlloc->MallocArray(total, &m_scores[i]));
    VX_TRY(m_pAlloc->MallocArray(total, &m_starts[i]));
    // The start frames stay unset: an entry of m_starts means something only while its score is
    // below kPlNoScore.
    for (uint32_t s = 0; s < total; ++s) m_scores[i][s] = kPlNoScore;
  }
  IConfig* config = context->CastToIConfig();
  if (config == nullptr) return err_GenerateErrorInternal();
  uint32_t v = 0;
  // The penalty is optional and keeps its low 16 bits; the result type below is read without such
  // a check.
  if (config->HasParam(kPlParamPenalty)) {
    VX_TRY(config->GetParam(kPlParamPenalty, &v));
    m_penalty = static_cast<uint16_t>(v);
  }
  VX_TRY(config->GetParam(kPlParamResultType, &v));
  if (v == VX_IID_INBESTRESULT)
    m_resultKind = 0;
  else if (v == VX_IID_ISPELLEDLETTERSRESULT)
    m_resultKind = 1;
  else
    return err_GenerateErrorNotSupported("result type not valid");
  // This comes last because the size of a cost block depends on m_nbrStates.
  return Grow();
}

// Gives the state offset that GetViterbiScore takes as o. With state counts 3, 3, 2, unit 2 starts
// at 6; a u past the last unit gives the total, 8.
uint32_t PhoLoopDp::FirstStateOf(uint32_t u) const {
  uint32_t o = 0;
  for (uint32_t i = 0; i < u && i < m_nbrUnits; ++i) o += m_stateCounts[i];
  return o;
}

// The per-frame arrays and the frame costs grow together, by 128 frames; the
// costs of those frames come in one block, kept for later utterances.
Error PhoLoopDp::Grow() {
  const uint32_t capacity = m_capacity + kPlFrameStep;
  if (capacity > kPlMaxFrames + 1) return err_GenerateErrorLimit(kMsgTooLong);
  VX_TRY(m_pAlloc->ReallocArray(&m_startFrames, capacity));
  VX_TRY(m_pAlloc->ReallocArray(&m_bestUnits, capacity));
  VX_TRY(m_pAlloc->ReallocArray(&m_costs, capacity));
  // The slot is made before the block, so a block once allocated is recorded and freed by the
  // destructor. m_capacity changes only at the end, so a failed call can be repeated.
  VX_TRY(m_pAlloc->ReallocArray(&m_costBlocks, m_nbrCostBlocks + size_t{1}));
  int16_t* block = nullptr;
  VX_TRY(m_pAlloc->MallocArray(size_t{kPlFrameStep} * (m_nbrStates > 0 ? m_nbrStates : 1), &block));
  m_costBlocks[m_nbrCostBlocks++] = block;
  // Blocks never move, so earlier cost pointers stay valid. With 10 states, frame 130 lies in the
  // second block at offset 20.
  for (uint32_t i = 0; i < kPlFrameStep; ++i) m_costs[m_capacity + i] = block + size_t{i} * m_nbrStates;
  m_capacity = capacity;
  return kOk;
}

Error PhoLoopDp::InitNewUtterance(uint32_t startFrame) {
  VX_TRY(DpBase::InitNewUtterance(startFrame));
  // The arrays and cost blocks keep their size; only the search state is reset.
  for (uint32_t i = 0; i < 2; ++i)
    for (uint32_t s = 0; s < m_nbrStates; ++s) m_scores[i][s] = kPlNoScore;
  m_tsCount = 0;
  m_normalizer = 0;
  m_bestEnd = kPlNoScore;
  return kOk;
}

Error PhoLoopDp::Process() {
  if (!HasFrameLeft()) return kOk;
  const uint32_t f = m_framesProcessed;
  // Frame indices and start frames are 16 bits, 0xFFFF meaning none.
  if (f >= kPlMaxFrames) return err_GenerateErrorLimit(kMsgTooLong);
  if (f == m_capacity) VX_TRY(Grow());
  int16_t* cache = m_dcf.GetpCachedDistances(m_dcf.distObject);
  int16_t* costs = m_costs[f];
  for (uint32_t s = 0; s < m_nbrStates; ++s) costs[s] = CachedCost(cache, m_loopStates[s]);
  // Exchange: [1] becomes the previous frame's arrays.
  int16_t* ts = m_scores[0];
  m_scores[0] = m_scores[1];
  m_scores[1] = ts;
  uint16_t* tb = m_starts[0];
  m_starts[0] = m_starts[1];
  m_starts[1] = tb;
  int16_t* Q = m_scores[0];
  uint16_t* QB = m_starts[0];
  const int16_t* P = m_scores[1];
  const uint16_t* PB = m_starts[1];
  int16_t lowest = kPlNoScore;
  uint32_t o = 0;
  // In the first frame a path can only stand in the first state of a unit, and entering it costs
  // no penalty.
  if (f == 0) {
    for (uint32_t s = 0; s < m_nbrStates; ++s) Q[s] = kPlNoScore;
    for (uint32_t u = 0; u < m_nbrUnits; ++u) {
      Q[o] = costs[o];
      QB[o] = 0;
      if (Q[o] < lowest) lowest = Q[o];
      o += m_stateCounts[u];
    }
  } else {
    // Entering a unit continues the best unit end of the frame before, plus the penalty. The sum
    // is 32 bits wide, so it can pass kPlNoScore without wrapping and is then treated as no score
    // below.
    const int32_t entry = m_bestEnd == kPlNoScore ? kPlNoScore : int32_t{m_bestEnd} + m_penalty;
    for (uint32_t u = 0; u < m_nbrUnits; ++u) {
      for (uint32_t j = 0; j < m_stateCounts[u]; ++j) {
        const uint32_t s = o + j;
        int32_t pred;
        if (j == 0) {
          // On a tie the path already in the unit stays. A new entry records f as the start frame,
          // which later states inherit with the score.
          if (entry < P[s]) {
            pred = entry;
            QB[s] = static_cast<uint16_t>(f);
          } else {
            pred = P[s];
            QB[s] = PB[s];
          }
        } else if (P[s] < P[s - 1]) {
          pred = P[s];
          QB[s] = PB[s];
        } else {
          pred = P[s - 1];
          QB[s] = PB[s - 1];
        }
        // Taking off the previous frame's lowest score keeps scores from growing with the
        // utterance. With a lowest of 40, a predecessor at 55 and a cost of 7, the new score is
        // 22.
        Q[s] = pred >= kPlNoScore ? kPlNoScore : Add16(costs[s] - m_normalizer + pred);
        if (Q[s] < lowest) lowest = Q[s];
      }
      o += m_stateCounts[u];
    }
  }
  m_normalizer = lowest;
  // The best unit end of the frame.
  uint32_t best = kPlNoUnit;
  uint32_t bestLast = 0;
  int16_t bestScore = kPlNoScore;
  o = 0;
  for (uint32_t u = 0; u < m_nbrUnits; ++u) {
    o += m_stateCounts[u];
    // Only a unit's last state counts as its end, and on a tie the lower unit index wins. If all
    // units have three states, no unit can end before frame 2.
    if (Q[o - 1] < bestScore) {
      bestScore = Q[o - 1];
      best = u;
      bestLast = o - 1;
    }
  }
  if (best != kPlNoUnit) {
    // If frame 12 records start 7, the unit covers frames 7 to 12 and the unit before it is
    // m_bestUnits[6].
    m_startFrames[f] = QB[bestLast];
    m_bestUnits[f] = best;
  } else {
    m_startFrames[f] = kPlNoFrame;
    m_bestUnits[f] = kPlNoUnit;
  }
  m_bestEnd = bestScore;
  // Counts the frames in a row in which unit 0 had the best end.
  m_tsCount = best == 0 ? m_tsCount + 1 : 0;
  ++m_framesProcessed;
  return kOk;
}

// Scores unit u, whose states start at o, over the frames b up to but not including e. The sums
// overwrite the stored costs of those states, so a second call over the same frames would add to
// sums instead of costs.
int16_t PhoLoopDp::GetViterbiScore(uint32_t b, uint32_t e, uint32_t o, uint16_t u) {
  if (u >= m_nbrUnits || e > m_framesProcessed || b >= e) return kPlNoScore;
  const uint32_t k = m_stateCounts[u];
  // Each state takes at least one frame, so a shorter stretch has no path.
  if (k > e - b) return kPlNoScore;
  for (uint32_t j = 1; j < k; ++j) m_costs[b][o + j] = kPlNoScore;
  for (uint32_t t = b + 1; t < e; ++t) {
    const int16_t* prev = m_costs[t - 1];
    int16_t* cur = m_costs[t];
    // From the last state down, so that each state reads its predecessor's
    // value of frame t - 1 (kept in prev).
    for (uint32_t j = k; j-- > 0;) {
      const uint32_t s = o + j;
      if (j == 0) {
        cur[s] = prev[s] >= kPlNoScore ? kPlNoScore : Add16(cur[s] + prev[s]);
      } else if (j <= t - b) {
        const int16_t from = prev[s] <= prev[s - 1] ? prev[s] : prev[s - 1];
        cur[s] = from >= kPlNoScore ? kPlNoScore : Add16(cur[s] + from);
      } else {
        cur[s] = kPlNoScore;
      }
    }
  }
  return m_costs[e - 1][o + k - 1];
}

}  // namespace orvex
