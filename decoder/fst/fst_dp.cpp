/*
 * Drives one FST search a frame at a time. Create builds the search through Init, InitNewUtterance
 * only marks it for a restart, and the first Process, or EndUtterance when no frame came, carries
 * the restart out. Each later Process expands the search by one frame and updates the garbage
 * scores that the confidences read afterwards.
 */
#include "decoder/fst/fst_dp.h"

#include "acmod/dist_calc.h"
#include "fst/fst.h"

namespace orvex {

Error FstDp::Create(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                    IContext* context, const DistCalcFunc* dcf, ElementArray* frames, FstDp** out) {
  return OOC_CreateObject(
      mem, out, [&](FstDp* d) { return d->Init(context, dcf, frames); }, &own, smallBlocks, audioType);
}

FstDp::~FstDp() {
  if (m_pSearch != nullptr) (void)OOC_PlacementDeleteObject(*m_pAlloc, m_pSearch);
}

Error FstDp::Init(IContext* context, const DistCalcFunc* dcf, ElementArray* frames) {
  if (context == nullptr) return err_GenerateErrorArg("context");
  VX_TRY(InitBase(context, nullptr, dcf, frames));
  return FSTSearch::Create(*m_pAlloc, *m_pAlloc, context, &m_pSearch);
}

Error FstDp::InitNewUtterance(uint32_t startFrame) {
  // The search restarts in the first Process, because the frame id it starts from is read from the
  // distance object there.
  m_resetPending = 1;
  m_pSearch->SetTrailingSilenceFrames(0);
  VX_TRY(m_pSearch->BorrowFst()->Reset());
  return DpBase::InitNewUtterance(startFrame);
}

Error FstDp::Process() {
  if (!HasFrameLeft()) return kOk;
  int16_t* cache = m_dcf.GetpCachedDistances(m_dcf.distObject);
  const uint32_t frame = m_dcf.GetCurrentFrameID(m_dcf.distObject);
  if (m_resetPending != 0) {
    m_resetPending = 0;
    VX_TRY(m_pSearch->Reset(frame));
  }
  FeatureScorer scorer(FeatureScorerInit{cache, m_dcf.distObject, m_dcf.CalculateDistance});
  VX_TRY(m_pSearch->Expand(&scorer, frame));
  VX_TRY(UpdateGarbageArrays(frame, 0));
  ++m_framesProcessed;
  return kOk;
}

bool FstDp::IsInTrailingSilence() { return m_pSearch->TrailingSilenceFrames() >= m_tsThreshold; }

Error FstDp::EndUtterance() {
  VX_TRY(DpBase::EndUtterance());
  // No frame was processed, so the search is still unreset; it restarts at frame 0 before a result
  // builder reads it.
  if (m_resetPending != 0) {
    m_resetPending = 0;
    VX_TRY(m_pSearch->Reset(0));
  }
  return kOk;
}

}  // namespace orvex
