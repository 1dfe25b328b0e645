// The audio type's checks against an acoustic model: whether the features
// of this type are what the model's front-end information asks for. They
// live with the acoustic model, whose records they read; the rest of the
// audio type lives in component/.
#include "component/audio_type.h"
#include "interfaces/fx_info.h"
#include "interfaces/iacmod.h"

namespace orvex {

namespace {

// Decides whether the features described by m_state are the ones a model's front-end information
// asks for. FeaturesMismatch compares sample rate, component kinds, LDA and FMMI ids and frame
// shift in that order and returns the first difference as text. CheckFeaturesCompatibleAcMod turns
// that text into an error and then also compares the frame size in bytes, while the NoError form
// reduces the same text to a bool.
const char kMsgExpectedFeatures[] =
    "Inconsistency in an audiochain object. It expected features as input audio format, but something else "
    "was given as input.";
const char kMsgLda[] =
    "Inconsistency in an audiochain object. Its input audio features are not compatible with the loaded "
    "acoustic model. Check LDA matrix.";
const char kMsgFmmi[] =
    "Inconsistency in an audiochain object. Its input audio features are not compatible with the loaded "
    "acoustic model. Check FMMI data.";
const char kMsgFrameShift[] =
    "Inconsistency in an audiochain object. Its input audio features are not compatible with the loaded "
    "acoustic model. Check frame-shift.";

}  // namespace

// Returns nullptr on a match. A rate mismatch returns rateMessage itself, so the caller's buffer
// must outlive the use of the result; the other texts are constants.
const char* AudioType::FeaturesMismatch(IAcMod* acMod, char* rateMessage, uint32_t rateMessageSize) const {
  const FxInfo* info = acMod->BorrowIFxConfig()->BorrowFxInfo();
  if (!CheckSampleFreqNoError(info->sampleFreq)) {
    RateMessage(rateMessage, rateMessageSize, m_state.sampleFreq, info->sampleFreq);
    return rateMessage;
  }
  // With extra stream flags the groups are leading stream, main, closing (0, 1, 2); without them
  // main and closing sit at 0 and 1.
  uint32_t mainIdx = 0;
  if (info->extraStreamFlags != 0) {
    if (m_state.components[0].kind != kKindLeadingStream) return kMsgExpectedFeatures;
    mainIdx = 1;
  }
  uint16_t mainKind = m_state.components[mainIdx].kind;
  uint16_t closeKind = m_state.components[mainIdx + 1].kind;
  // Variant 2 asks for FMMI features if the model has FMMI data and for the V2 LDA kind if not;
  // any other variant asks for plain LDA features.
  uint16_t wantMain = info->featureVariant != 2 ? kKindLdaFeatures
                                                 : (info->fmmi != nullptr ? kKindFmmiFeatures : kKindLdaFeaturesV2);
  if (mainKind != wantMain) return kMsgExpectedFeatures;
  if (closeKind != kKindClosingTrailSil && closeKind != kKindClosingFlag) return kMsgExpectedFeatures;
  if (m_state.ldaCheck != info->ldaId) return kMsgLda;
  if (info->fmmi != nullptr && m_state.fmmiCheck != info->fmmi->fmmiId) return kMsgFmmi;
  if (m_state.frameShift != info->frameShift) return kMsgFrameShift;
  return nullptr;
}

Error AudioType::CheckFeaturesCompatibleAcMod(IAcMod* acMod) const {
  char rateMessage[256];
  const char* mismatch = FeaturesMismatch(acMod, rateMessage, sizeof(rateMessage));
  if (mismatch != nullptr) return err_GenerateErrorInconsistent(mismatch);
  const FxInfo* info = acMod->BorrowIFxConfig()->BorrowFxInfo();
  // The kinds are already verified here, so the group count is known. For example, groups of 24
  // one-byte and 1 two-byte elements add up to 26 bytes.
  uint32_t groups = info->extraStreamFlags != 0 ? 3 : 2;
  uint32_t bytes = 0;
  for (uint32_t i = 0; i < groups; ++i) {
    bytes += static_cast<uint32_t>(m_state.components[i].elemSize) * m_state.components[i].count;
  }
  return bytes == info->frameSizeBytes ? kOk : err_GenerateErrorInternal();
}

bool AudioType::CheckFeaturesCompatibleAcModNoError(IAcMod* acMod) const {
  char rateMessage[256];
  return FeaturesMismatch(acMod, rateMessage, sizeof(rateMessage)) == nullptr;
}

}  // namespace orvex
