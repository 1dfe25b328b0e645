#include "result/nbest_time_transform.h"

#include "component/audio_type.h"

namespace orvex {

Error NBestResultTimeTransform::Create(OOCAllocator& mem, const IAudioType* type, NBestResultTimeTransform** out) {
  *out = nullptr;
  if (type == nullptr) return err_GenerateErrorArg("pIAudioType");
  return OOC_NewObject(mem, out, type);
}

// Frame times stay as they are; only the millisecond fields are written.
// The offset is added in 32 bits, as frame indexes are counted.
Error NBestResultTimeTransform::Apply(OOCAllocator&, NBestHypothesis* hyp, NBestHypothesis** out) {
  const uint32_t o = m_leadingSilence;
  hyp->beginMs = m_pType->FromFrameIndxToMs(o + hyp->beginFrame);
  hyp->endMs = m_pType->FromFrameIndxToMs(o + hyp->endFrame);
  for (uint32_t i = 0; i < hyp->nbrWords; ++i) {
    NBestWord& w = hyp->words[i];
    w.beginMs = m_pType->FromFrameIndxToMs(o + w.beginFrame);
    w.endMs = m_pType->FromFrameIndxToMs(o + w.endFrame);
  }
  *out = hyp;
  return kOk;
}

}  // namespace orvex
