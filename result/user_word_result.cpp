#include "result/user_word_result.h"

#include <cstring>

#include "interfaces/iacmod.h"
#include "platform/containers/element_array.h"
#include "result/nbest_result.h"

namespace orvex {

namespace {

constexpr uint32_t kConfusionSteps = 12;
// Upper ends of the score-difference steps and the line of each step.
constexpr int16_t as16ScoreDiffLimits[kConfusionSteps] = {0,    334,  676,  1032, 1412,  1831,
                                                          2310, 2891, 3662, 4907, 10000, 32767};
constexpr int16_t as16ConfusionACoeff[kConfusionSteps] = {0,      -31352, -30721, -29458, -27563, -25034,
                                                          -21869, -18063, -13600, -8420,  -2059,  0};
constexpr int16_t aS16ConfusionBCoeff[kConfusionSteps] = {1600, 1600, 1597, 1584, 1554, 1499,
                                                          1411, 1277, 1080, 790,  314,  0};

// Floor of v / 2^bits (an arithmetic shift written without relying on how
// the compiler shifts negative numbers).
int32_t FloorShift(int32_t v, uint32_t bits) {
  const int32_t d = static_cast<int32_t>(1u << bits);
  return v >= 0 ? v / d : -((-(v + 1)) / d) - 1;
}

Error CopyBytes(OOCAllocator& a, const void* data, uint32_t size, uint8_t** out) {
  *out = nullptr;
  if (size == 0) return kOk;
  VX_TRY(a.MallocArray(size, out));
  std::memcpy(*out, data, size);
  return kOk;
}

Error CopyText(OOCAllocator& a, const char* text, const char** out) {
  *out = nullptr;
  if (text == nullptr) return kOk;
  uint8_t* p = nullptr;
  VX_TRY(CopyBytes(a, text, static_cast<uint32_t>(std::strlen(text) + 1), &p));
  *out = reinterpret_cast<const char*>(p);
  return kOk;
}

bool SameText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

}  // namespace

uint32_t ConfusionFromScoreDifference(int32_t d) {
  if (d < INT16_MIN) d = INT16_MIN;
  if (d > INT16_MAX) d = INT16_MAX;
  uint32_t k = 0;
  if (d > 0) {
    k = 1;
    while (k < kConfusionSteps - 1 && as16ScoreDiffLimits[k] < d) ++k;
  }
  const int32_t value = FloorShift(aS16ConfusionBCoeff[k] + FloorShift(d * as16ConfusionACoeff[k], 16), 4);
  // The line of the last step but one dips just below 0 right before its
  // end; a confusion value is never negative.
  return value < 0 ? 0 : static_cast<uint32_t>(value) & 0xFFFFu;
}

UserWordResult::UserWordResult(OOCAllocator* mem, OOCAllocator* own, uint32_t beginFrame, uint32_t endFrame,
                               IContext* source)
    : OrvexObject(mem),
      m_pOwn(own),
      m_pSource(source),
      m_features(own, own),
      m_beginFrame(beginFrame),
      m_endFrame(endFrame) {}

UserWordResult::~UserWordResult() {
  if (m_pTranscription != nullptr) m_pOwn->Free(const_cast<void*>(m_pTranscription->data));
  m_pOwn->Free(m_pTranscription);
  m_pOwn->Free(m_frames);
  for (const char* s : m_spec) m_pOwn->Free(const_cast<char*>(s));
  m_pOwn->Free(m_audio);
}

Error UserWordResult::Create(OOCAllocator& mem, OOCAllocator& own, const ElementArray* frames,
                             const IAudioType* features, uint32_t beginFrame, uint32_t endFrame, IContext* source,
                             UserWordResult** out) {
  *out = nullptr;
  if (features == nullptr) return err_GenerateErrorArg("pIAudioType");
  return OOC_CreateObject(
      mem, out, [&](UserWordResult* r) { return r->Init(frames, features); }, &mem, &own, beginFrame, endFrame,
      source);
}

Error UserWordResult::Init(const ElementArray* frames, const IAudioType* features) {
  AudioTypeState state;
  features->GetState(&state);
  VX_TRY(m_features.SetTypeFromState(&state));
  m_frameSize = m_features.GetFrameSizeBytes();
  m_frameShiftMs = m_features.GetFrameShiftMs();
  if (frames != nullptr && frames->ItemCount() != 0) {
    // The frames must be of the features' size: they are read as such.
    if (frames->ItemSize() != m_frameSize) return err_GenerateErrorArg("pFrames");
    const uint64_t bytes = static_cast<uint64_t>(frames->ItemCount()) * m_frameSize;
    if (bytes > UINT32_MAX) return err_GenerateErrorLimit("feature frames of a user word");
    VX_TRY(CopyBytes(*m_pOwn, frames->Data(), static_cast<uint32_t>(bytes), &m_frames));
    m_nbrFrames = frames->ItemCount();
  }
  IAcMod* acmod = m_pSource != nullptr ? m_pSource->BorrowIAcMod() : nullptr;
  const TransSpec* trans = acmod != nullptr ? acmod->BorrowTranscriptionSpec() : nullptr;
  if (trans != nullptr) {
    const char* texts[4] = {trans->names, trans->modelVersion, trans->engineVersion, trans->phonemeVersion};
    for (uint32_t i = 0; i < 4; ++i) VX_TRY(CopyText(*m_pOwn, texts[i], &m_spec[i]));
  }
  return kOk;
}

Error UserWordResult::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_IID_IUSWRESULT:
      *out = static_cast<IUswResult*>(this);
      return kOk;
    case VX_IID_IRESULT:
      *out = static_cast<IResult*>(this);
      return kOk;
    default:
      return OrvexObject::QueryInterface(iid, out);
  }
}

Error UserWordResult::SetTranscription(uint32_t type, const void* data, uint32_t size) {
  if (data == nullptr && size != 0) return err_GenerateErrorArg("data");
  VX_TRANSCRIPTION* t = nullptr;
  VX_TRY(m_pOwn->CallocArray(1, &t));
  uint8_t* copy = nullptr;
  Error e = CopyBytes(*m_pOwn, data, size, &copy);
  if (e) {
    m_pOwn->Free(t);
    return e;
  }
  *t = VX_TRANSCRIPTION{type, copy, size};
  if (m_pTranscription != nullptr) m_pOwn->Free(const_cast<void*>(m_pTranscription->data));
  m_pOwn->Free(m_pTranscription);
  m_pTranscription = t;
  return kOk;
}

Error UserWordResult::GetAcceptanceStatus(uint32_t* status) {
  *status = m_status;
  return kOk;
}

Error UserWordResult::FetchTranscription(VX_TRANSCRIPTION** out) {
  *out = nullptr;
  if (m_pTranscription == nullptr || m_pTranscription->data == nullptr) return kOk;
  VX_TRANSCRIPTION* t = nullptr;
  VX_TRY(m_pOwn->CallocArray(1, &t));
  uint8_t* copy = nullptr;
  Error e = CopyBytes(*m_pOwn, m_pTranscription->data, m_pTranscription->size, &copy);
  if (e) {
    m_pOwn->Free(t);
    return e;
  }
  *t = VX_TRANSCRIPTION{kUswTranscriptionType, copy, m_pTranscription->size};
  *out = t;
  return kOk;
}

Error UserWordResult::ReturnTranscription(VX_TRANSCRIPTION* transcription) {
  if (transcription == nullptr) return kOk;
  m_pOwn->Free(const_cast<void*>(transcription->data));
  m_pOwn->Free(transcription);
  return kOk;
}

Error UserWordResult::HasAudioBuffer(uint32_t* has) {
  *has = m_audio != nullptr ? 1 : 0;
  return kOk;
}

Error UserWordResult::FetchAudioBuffer(uint32_t* sampleRateHz, const uint8_t** audio, uint32_t* byteCount) {
  *sampleRateHz = m_sampleRate;
  if (m_audio == nullptr) return err_GenerateErrorNotSupported("No audio buffer is available!");
  *audio = m_audio;
  *byteCount = m_audioBytes;
  return kOk;
}

Error UserWordResult::ReturnAudioBuffer(const uint8_t*) { return kOk; }

Error UserWordResult::SetAudioBuffer(const uint8_t* audio, uint32_t byteCount, uint32_t sampleRateHz) {
  m_sampleRate = sampleRateHz;
  AudioType* samples = nullptr;
  VX_TRY(AudioType::Create(*m_pOwn, *m_pOwn, &samples));
  Error e = samples->SetTypeSamples(sampleRateHz, m_frameShiftMs);
  const uint64_t b = samples->GetFrameSizeBytes();
  samples->DecRefCount();
  VX_TRY(e);
  // The word's bytes must all lie in the given audio, its end included.
  const uint64_t from = m_beginFrame * b, to = m_endFrame * b;
  if (to < from || to > byteCount) return err_GenerateErrorInternal();
  const uint32_t size = static_cast<uint32_t>(to - from);
  if (size == 0) return kOk;
  if (audio == nullptr) return err_GenerateErrorArg("audio");
  uint8_t* copy = nullptr;
  VX_TRY(CopyBytes(*m_pOwn, audio + from, size, &copy));
  m_pOwn->Free(m_audio);
  m_audio = copy;
  m_audioBytes = size;
  return kOk;
}

Error UserWordResult::ApplyTimeTransformation(uint32_t firstFrameIndex) {
  // The kept audio is of the word's frames as they are now.
  if (m_audio != nullptr) return err_GenerateErrorInternal();
  m_beginFrame += firstFrameIndex;
  m_endFrame += firstFrameIndex;
  return kOk;
}

IResultSource* UserWordResult::BorrowIResultSource() {
  return m_pSource != nullptr ? m_pSource->CastToIResultSource() : nullptr;
}

Error UserWordResult::GetUtteranceBeginEndTime(uint32_t* beginMs, uint32_t* endMs) {
  *beginMs = m_beginFrame * m_frameShiftMs;
  *endMs = m_endFrame * m_frameShiftMs;
  return kOk;
}

bool UserWordResult::SameSpec(IAcMod* acmod) const {
  const TransSpec* trans = acmod != nullptr ? acmod->BorrowTranscriptionSpec() : nullptr;
  if (trans == nullptr) return m_spec[0] == nullptr && m_spec[1] == nullptr && m_spec[2] == nullptr;
  return SameText(trans->names, m_spec[0]) && SameText(trans->modelVersion, m_spec[1]) &&
         SameText(trans->engineVersion, m_spec[2]);
}

Error UserWordResult::CreateNBestResultFromConfusion(IContext* context, INBestResult** out) {
  *out = nullptr;
  if (context == nullptr) return err_GenerateErrorArg("iCtx");
  IAcMod* acmod = context->BorrowIAcMod();
  if (!SameSpec(acmod)) return err_GenerateErrorArg("iCtx");
  if (m_pReRecognizer == nullptr) return err_GenerateErrorNotSupported("No re-recognition of the user word");
  if (m_pTranscription == nullptr || m_pTranscription->data == nullptr)
    return err_GenerateErrorInconsistent("The user word has no transcription");
  IContext* slot = nullptr;
  VX_TRY(m_pReRecognizer->CreateSlotContext(acmod, m_pTranscription, &slot));
  const UswFrames frames{m_frames, m_nbrFrames, m_frameSize, &m_features};
  INBestResult* other = nullptr;
  Error e = m_pReRecognizer->Recognize(context, frames, &other);
  if (!e && other == nullptr) {
    // Nothing recognised against the other context: an empty result.
    NBestResult* empty = nullptr;
    e = NBestResult::Create(*m_pOwn, *m_pOwn, 0, nullptr, &empty);
    other = empty;
  } else if (!e) {
    INBestResult* own = nullptr;
    e = m_pReRecognizer->Recognize(slot, frames, &own);
    uint32_t count = 0;
    if (!e && own != nullptr) e = own->GetNbrHypotheses(&count);
    // Without the word's own score there is nothing to compare with: raw
    // scores must not go out as confusion values.
    if (!e && count == 0) e = err_GenerateErrorInconsistent("The user word's own re-recognition gave no result");
    NBestHypothesis* best = nullptr;
    if (!e) e = own->FetchHypothesis(0, &best);
    uint32_t n = 0;
    if (!e) e = other->GetNbrHypotheses(&n);
    for (uint32_t i = 0; !e && i < n; ++i) {
      NBestHypothesis* h = nullptr;
      e = other->FetchHypothesis(i, &h);
      if (e) break;
      const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(h->score) - static_cast<uint32_t>(best->score));
      h->score = static_cast<int32_t>(ConfusionFromScoreDifference(d));
      e = other->ReturnHypothesis(h);
    }
    if (best != nullptr) err_KeepFirst(e, own->ReturnHypothesis(best));
    if (own != nullptr) own->CastToIResult()->DecRefCount();
  }
  slot->DecRef();
  if (e) {
    if (other != nullptr) other->CastToIResult()->DecRefCount();
    return e;
  }
  *out = other;
  return kOk;
}

}  // namespace orvex
