/*
 * Holds the state shared by decoders: the context reference, the copied scoring functions, the
 * trailing-silence threshold and the cumulative garbage scores. InitBase must succeed first, since
 * it supplies the model and the garbage state ids. InitNewUtterance then resets the counters for
 * each utterance, and UpdateGarbageArrays adds one frame at a time, growing the arrays on demand.
 */
#include "decoder/dp_base.h"

#include "component/audio_type.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "platform/containers/element_array.h"
#include "platform/param/config.h"
#include "platform/stream/byte_order.h"

namespace orvex {

DpBase::~DpBase() {
  // Arrays already grown by a growth that failed later are freed too.
  for (int32_t*& g : m_garbage) {
    if (g != nullptr) m_pAlloc->Free(g);
    g = nullptr;
  }
  if (m_extra != nullptr) m_pAlloc->Free(m_extra);
  m_extra = nullptr;
  m_garbageCapacity = 0;
  if (m_pContext != nullptr) (void)m_pContext->DecRef();
}

// A given context decides the model and acmod is then ignored. The reference is taken before the
// checks, so after an error it is still held and the destructor releases it.
Error DpBase::InitBase(IContext* context, IAcMod* acmod, const DistCalcFunc* dcf, ElementArray* frames) {
  SetDistCalcFuncs(dcf);
  if (context != nullptr) {
    context->IncRef();
    m_pContext = context;
    m_pAcMod = context->BorrowIAcMod();
  } else {
    m_pAcMod = acmod;
  }
  m_pFrames = frames;
  if (m_pAcMod == nullptr) return err_GenerateErrorArg("acmod");
  const LangInfo* lang = m_pAcMod->BorrowLangInfo();
  if (lang == nullptr) return err_GenerateErrorInternal();
  m_garbageIds[0] = vx_GetU32LE(lang->raw + kLangInfoGarbage1);
  m_garbageIds[1] = vx_GetU32LE(lang->raw + kLangInfoGarbage2);
  m_garbageIds[2] = vx_GetU32LE(lang->raw + kLangInfoGarbage3);
  return kOk;
}

// Copying the entries means the caller's table need not outlive the call, but the object behind
// distObject must, as it is passed to each distance call.
void DpBase::SetDistCalcFuncs(const DistCalcFunc* dcf) {
  if (dcf == nullptr) return;
  m_dcf.distObject = dcf->distObject;
  m_dcf.CalculateDistance = dcf->CalculateDistance;
  m_dcf.InitCalculateDistances = dcf->InitCalculateDistances;
  m_dcf.InitCalculateDistancesSecondPass = dcf->InitCalculateDistancesSecondPass;
  m_dcf.GetpCachedDistances = dcf->GetpCachedDistances;
  m_dcf.GetDistanceOffset = dcf->GetDistanceOffset;
  m_dcf.GetCurrentFrameID = dcf->GetCurrentFrameID;
  m_dcf.GetDistanceScale = dcf->GetDistanceScale;
  m_dcf.UnInitCalculateDistances = dcf->UnInitCalculateDistances;
}

Error DpBase::Process() { return err_GenerateErrorNotSupported("Process is not implemented"); }

Error DpBase::InitNewUtterance(uint32_t startFrame) {
  uint32_t ms = 0;
  if (m_pContext != nullptr) {
    IConfig* config = m_pContext->CastToIConfig();
    if (config != nullptr && config->HasParam(kDpParamTrailingSilenceMs))
      VX_TRY(config->GetParam(kDpParamTrailingSilenceMs, &ms));
  }
  if (ms != 0 && m_pAudioType == nullptr) return err_GenerateErrorInternal();
  m_tsThreshold = ms != 0 ? m_pAudioType->FromMsToFrameIndx(ms) : kDpNoTrailingSilence;
  m_startFrame = startFrame;
  m_framesProcessed = 0;
  // Makes the next UpdateGarbageArrays call choose the direction and zero its starting entry.
  m_firstFrame = 1;
  return kOk;
}

bool DpBase::HasFrameLeft() const {
  // The 64-bit sum keeps a large start frame from wrapping round to a low index.
  return m_pFrames != nullptr && uint64_t{m_startFrame} + m_framesProcessed < m_pFrames->ItemCount();
}

int16_t DpBase::CachedCost(int16_t* cache, uint32_t stateId) const {
  // Only the low 15 bits pick the cache slot, while the calculation gets the full id. The
  // reference stores a computed cost back, so later calls reuse it.
  int16_t& c = cache[stateId & 0x7FFFu];
  if (c == kDistNotComputed) c = m_dcf.CalculateDistance(m_dcf.distObject, stateId);
  return c;
}

// Entry differences give the cost of a span of frames. Forward costs 5 and 7 make entries 0, 5,
// 12; a backward run starting at frame 9 sets entry 10 to 0 and writes entry 9 from it, then entry
// 8 from entry 9.
Error DpBase::UpdateGarbageArrays(uint32_t frame, uint32_t extraValue) {
  int16_t* cache = m_dcf.GetpCachedDistances(m_dcf.distObject);
  // With this frame number, frame + 1 would wrap to 0 and pass the capacity test.
  if (frame == UINT32_MAX) return err_GenerateErrorInternal();
  if (frame + 1 >= m_garbageCapacity) VX_TRY(ExpandGarbageArrays(frame + 1));
  uint32_t r, w;
  if (m_firstFrame != 0) {
    if (frame == 0) {
      r = 0;
      w = 1;
      m_backward = 0;
    } else {
      r = frame + 1;
      w = frame;
      m_backward = 1;
    }
    for (int32_t* g : m_garbage) g[r] = 0;
    if (m_extra != nullptr) m_extra[r] = 0;
    m_firstFrame = 0;
  } else if (m_backward == 0) {
    r = frame;
    w = frame + 1;
  } else {
    r = frame + 1;
    w = frame;
  }
  for (uint32_t k = 0; k < kDpGarbageModels; ++k) {
    int16_t c = CachedCost(cache, m_garbageIds[k]);
    // Adding as unsigned makes an overflowing total wrap, where signed overflow would be
    // undefined; negative costs still add correctly.
    m_garbage[k][w] = static_cast<int32_t>(static_cast<uint32_t>(m_garbage[k][r]) + static_cast<uint32_t>(c));
  }
  if (m_extra != nullptr) m_extra[w] = static_cast<int32_t>(static_cast<uint32_t>(m_extra[r]) + (extraValue & 0xFFFFu));
  return kOk;
}

// Takes the larger of needed + 1 and the old capacity plus kDpGarbageGrowth: from 0, needed = 1
// gives 151 entries and needed = 400 gives 401.
Error DpBase::ExpandGarbageArrays(uint32_t needed) {
  uint64_t grown = uint64_t{m_garbageCapacity} + kDpGarbageGrowth;
  uint64_t want = uint64_t{needed} + 1;
  uint64_t capacity = want > grown ? want : grown;
  if (capacity > UINT32_MAX) return err_GenerateErrorResource();
  const bool fresh = m_garbageCapacity == 0;
  for (int32_t*& g : m_garbage) {
    VX_TRY(m_pAlloc->ReallocArray(&g, static_cast<size_t>(capacity)));
    if (fresh) g[0] = 0;
  }
  if (m_noExtraArray == 0) {
    VX_TRY(m_pAlloc->ReallocArray(&m_extra, static_cast<size_t>(capacity)));
    if (fresh) m_extra[0] = 0;
  }
  // Recorded last, so after a failed reallocation the capacity still fits every array and the next
  // call tries again.
  m_garbageCapacity = static_cast<uint32_t>(capacity);
  return kOk;
}

int32_t DpBase::GetVectorDim() const {
  const LangInfo* lang = m_pAcMod != nullptr ? m_pAcMod->BorrowLangInfo() : nullptr;
  return lang != nullptr ? static_cast<int32_t>(vx_GetU32LE(lang->raw + kLangInfoVectorDim)) : 0;
}

}  // namespace orvex
