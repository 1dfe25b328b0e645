#include "decoder/extra_event_dp.h"

#include "interfaces/iacmod.h"

namespace orvex {

namespace {

// Word positions in the model's extra-event header.
constexpr uint32_t kEventEntryPenalty = 4;
constexpr uint32_t kEventInitialScore = 5;
constexpr uint32_t kEventBackgroundState = 6;
constexpr uint32_t kEventUnitCount = 7;
constexpr uint32_t kEventEntryCount = 8;  // the table holds this many plus 5
constexpr uint32_t kEventIndex = 11;
constexpr uint32_t kEventExtraEntries = 5;
// Both word boundaries: the units are one word.
constexpr uint8_t kEventWordFlags = 3;

constexpr const char* kMsgBadEvent = "Invalid extra-event data";

int32_t Ceiling(int64_t v) { return v > kExtraEventUnreachable ? kExtraEventUnreachable : static_cast<int32_t>(v); }

}  // namespace

ExtraEventDp::ExtraEventDp(OOCAllocator* own, IAudioType* audioType) : DpBase(own, &m_ownBlocks, audioType) {
  fastallo_Init(&m_ownBlocks, own, kExtraEventChunkBytes);
}

ExtraEventDp::~ExtraEventDp() {
  m_pAlloc->Free(m_segmentStarts);
  m_pAlloc->Free(m_stateIds);
  m_pAlloc->Free(m_entries);
  fastallo_Terminate(&m_ownBlocks);
}

Error ExtraEventDp::Create(OOCAllocator& mem, OOCAllocator& own, IAudioType* audioType, IAcMod* acmod,
                           const DistCalcFunc* dcf, ElementArray* frames, ExtraEventDp** out) {
  return OOC_CreateObject(
      mem, out, [&](ExtraEventDp* d) { return d->Init(acmod, dcf, frames); }, &own, audioType);
}

Error ExtraEventDp::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_IEXTRAEVENTDP) {
    *out = this;
    return kOk;
  }
  return DpBase::QueryInterface(iid, out);
}

Error ExtraEventDp::Init(IAcMod* acmod, const DistCalcFunc* dcf, ElementArray* frames) {
  if (acmod == nullptr) return err_GenerateErrorArg("acmod");
  VX_TRY(InitBase(nullptr, acmod, dcf, frames));
  VX_TRY(BuildNetwork(acmod));
  const ExtraEventInfo* x = acmod->BorrowExtraEventInfo();
  m_entryPenalty = static_cast<int32_t>(x->w[kEventEntryPenalty]);
  m_initialScore = static_cast<int32_t>(x->w[kEventInitialScore]);
  m_bestScore = 0;
  m_offsetSum = 0;
  return m_pAlloc->MallocArray(m_nbrStates, &m_entries);
}

// The segments of event e are the offset-table entries k[e] .. k[e + 1] - 1;
// segment j spans the units k[j] .. k[j + 1] - 1. Every index comes from the
// model's stream and is checked against the table and unit counts first.
Error ExtraEventDp::BuildNetwork(IAcMod* acmod) {
  const ExtraEventInfo* x = acmod->BorrowExtraEventInfo();
  const PhoneticTreeInfo* tree = acmod->BorrowPhoneticTreeInfo();
  if (x == nullptr || tree == nullptr || x->entries == nullptr) return err_GenerateErrorData(kMsgBadEvent);
  const uint64_t nbrEntries = uint64_t{x->w[kEventEntryCount]} + kEventExtraEntries;
  const uint32_t nbrUnits = x->w[kEventUnitCount];
  const uint32_t e = x->w[kEventIndex];
  const uint32_t* k = x->entries;
  if (uint64_t{e} + 1 >= nbrEntries) return err_GenerateErrorData(kMsgBadEvent);
  const uint32_t first = k[e], last = k[e + 1];
  if (first > last || last >= nbrEntries) return err_GenerateErrorData(kMsgBadEvent);
  const uint16_t* units = reinterpret_cast<const uint16_t*>(x->data);
  const uint16_t context = tree->unknownUnit;
  // First the state counts, then the ids.
  uint32_t total = 2;
  for (uint32_t j = first; j < last; ++j) {
    if (k[j] >= k[j + 1] || k[j + 1] > nbrUnits) return err_GenerateErrorData(kMsgBadEvent);
    uint16_t n = 0;
    VX_TRY(acmod->FillOutStateTransContext(units + k[j], units + k[j + 1], context, context, kEventWordFlags, 0,
                                           nullptr, &n, nullptr));
    if (n == 0) return err_GenerateErrorData(kMsgBadEvent);
    total += n;
    if (total > 0xFFFFu) return err_GenerateErrorLimit("Too many extra-event states");
  }
  m_nbrSegments = last - first;
  VX_TRY(m_pAlloc->MallocArray(total, &m_stateIds));
  VX_TRY(m_pAlloc->MallocArray(size_t{m_nbrSegments} + 2, &m_segmentStarts));
  const uint16_t background = static_cast<uint16_t>(x->w[kEventBackgroundState] & 0xFFFFu);
  m_stateIds[0] = background;
  m_segmentStarts[0] = 0;
  uint32_t at = 1;
  for (uint32_t j = first; j < last; ++j) {
    m_segmentStarts[1 + j - first] = static_cast<uint16_t>(at);
    uint16_t n = 0;
    VX_TRY(acmod->FillOutStateTransContext(units + k[j], units + k[j + 1], context, context, kEventWordFlags,
                                           static_cast<uint16_t>(total - 1 - at), m_stateIds + at, &n, nullptr));
    if (at + n > total - 1) return err_GenerateErrorInternal();
    at += n;
  }
  m_stateIds[total - 1] = background;
  m_segmentStarts[m_nbrSegments + 1] = static_cast<uint16_t>(total - 1);
  m_nbrStates = total;
  return kOk;
}

Error ExtraEventDp::InitNewUtterance(uint32_t startFrame) {
  VX_TRY(DpBase::InitNewUtterance(startFrame));
  m_bestScore = 0;
  m_offsetSum = 0;
  for (uint32_t i = 0; i < m_nbrStates; ++i) m_entries[i] = {kExtraEventUnreachable, m_stateIds[i]};
  m_entries[0].score = m_initialScore;
  return kOk;
}

Error ExtraEventDp::Process() {
  m_pCache = m_dcf.GetpCachedDistances(m_dcf.distObject);
  if (!HasFrameLeft()) return kOk;
  m_offsetSum = static_cast<int32_t>(static_cast<uint32_t>(m_offsetSum) +
                                     static_cast<uint32_t>(m_dcf.GetDistanceOffset(m_dcf.distObject)));
  Entry* s = m_entries;
  const uint32_t finalState = m_nbrStates - 1;
  // Transitions on the previous frame's scores: each segment's first state
  // is entered from the background state with the entry penalty, the other
  // states from their predecessor; every segment's last state leads to the
  // final background state. A segment is walked from its end so that each
  // state still reads its predecessor's previous score.
  const int32_t previousFinal = s[finalState].score;
  const int32_t previousFirst = s[0].score;
  const int32_t enter = Ceiling(int64_t{previousFirst} + m_entryPenalty);
  int32_t final = previousFinal;
  for (uint32_t g = 1; g <= m_nbrSegments; ++g) {
    const uint32_t begin = m_segmentStarts[g];
    const uint32_t end = m_segmentStarts[g + 1] - 1;
    if (s[end].score < final) final = s[end].score;
    for (uint32_t i = end; i > begin; --i) {
      if (s[i - 1].score < s[i].score) s[i].score = s[i - 1].score;
    }
    if (enter < s[begin].score) s[begin].score = enter;
  }
  s[finalState].score = final;
  if (previousFinal < previousFirst) s[0].score = final;
  // Costs of the frame.
  for (uint32_t i = 0; i < m_nbrStates; ++i)
    s[i].score = Ceiling(int64_t{s[i].score} + CachedCost(m_pCache, s[i].stateId));
  m_bestScore = s[0].score < s[finalState].score ? s[0].score : s[finalState].score;
  ++m_framesProcessed;
  return kOk;
}

Error ExtraEventDp::GetScore(uint32_t* score) const {
  const uint32_t scale = m_dcf.GetDistanceScale != nullptr ? m_dcf.GetDistanceScale(m_dcf.distObject) : 0;
  const uint32_t sum = static_cast<uint32_t>(m_offsetSum) + static_cast<uint32_t>(m_bestScore);
  *score = scale >= 32 ? 0 : sum << scale;
  return kOk;
}

}  // namespace orvex
