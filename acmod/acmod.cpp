// The acoustic model's lenders, configuration forwarding, run state, shared
// adapted silence means, back-end session data, speaker-profile operations,
// best-Gaussian search and environment-adaptation archive.
#include "acmod/acmod.h"

#include <cstring>

#include "acmod/p2su.h"
#include "acmod/speaker_profile.h"
#include "frontend/fx_config.h"
#include "platform/atomic.h"
#include "platform/stream/byte_order.h"

namespace orvex {

// Runs a loaded model: it guards the model with a state derived from the run counter and the
// reference count, and passes adapted silence means and session data from one run to the next.
// Start raises the counter and may hand out a write-back token, UpdateAdaptedSilenceMeans gives
// the token back, and Finish lowers the counter. Archiving, resetting and replacing the speaker
// profile are refused while a run is active. Parameter calls go to the converter and front-end
// calls to the front-end configuration, while BorrowLangInfo carries one parameter back into the
// language record. The stream-info class at the end reads transcription details without building a
// model.
AcMod::~AcMod() {
  OOCAllocator& a = *m_pAlloc;
  if (m_profile != nullptr) (void)OOC_PlacementDeleteObject(a, m_profile);
  if (m_p2su != nullptr) m_p2su->DecRefCount();
  if (m_fxConfig != nullptr) m_fxConfig->DecRefCount();
  // Slots stay null for tables the stream did not hold, and LoadScoringTables nulls the ones it
  // frees early, so no buffer is freed twice.
  for (uint8_t* b : m_bufs) a.Free(b);
  // The tree record exposes const pointers but owns these two buffers; they have no separate
  // member, hence the casts.
  a.Free(const_cast<int16_t*>(m_tree.roots));
  a.Free(const_cast<uint8_t*>(m_tree.nodes));
  a.Free(m_signature);
  a.Free(m_spaInfoBuf);
  a.Free(m_spaClassesBuf);
  a.Free(m_ruleBuf);
  a.Free(m_symbolBuf);
  a.Free(m_extraBuf);
  // This is the same pointer as m_usw.units, and m_phoneLoopUnits likewise mirrors
  // m_phoneLoop.units, so the lists must not be freed through the info records as well.
  a.Free(m_uswUnits);
  a.Free(m_phoneLoopUnits);
  a.Free(m_distTables);
  a.Free(m_silenceMeans);
  a.Free(m_session);
  AcMod_FreeTransSpec(a, m_transSpec);
}

// Succeeds when no run is active and at most one reference is left; otherwise the error carries
// the state id that blocks destruction.
Error AcMod::CanDestroy() {
  uint32_t s = GetState();
  return s == kAcModStateClosable ? kOk : err_GenerateErrorState(s);
}

// An active run outranks the reference count: with 3 references and 1 run the answer is in use,
// with 3 references and no run it is shared, and with 1 reference and no run it is closable.
uint32_t AcMod::GetState() {
  if (m_running.load(std::memory_order_acquire) != 0) return kAcModStateInUse;
  return GetRefCount() > 1 ? kAcModStateShared : kAcModStateClosable;
}

// Refuses during a run only. A model that is merely shared passes, so holders of other references
// may see its data change between runs.
Error AcMod::ModelInUseError() {
  uint32_t s = GetState();
  return s == kAcModStateInUse ? err_GenerateErrorState(s) : kOk;
}

// Each case casts to its own base before storing into the void pointer, because the bases lie at
// different addresses inside the object; storing plain this would give callers the wrong function
// table. No case here raises the reference count.
Error AcMod::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_IID_IACMOD:
      *out = static_cast<IAcMod*>(this);
      return kOk;
    case VX_IID_IENVADAPT:
      *out = static_cast<IEnvAdapt*>(this);
      return kOk;
    case VX_IID_ICONFIG:
      *out = static_cast<IConfig*>(this);
      return kOk;
    case VX_IID_ISTATE:
      *out = static_cast<IState*>(this);
      return kOk;
    case VX_IID_ITRANSSPEC:
      *out = static_cast<ITransSpec*>(this);
      return kOk;
    // Answers with the separate configuration object, not with this, although AcMod implements
    // IFxConfig too.
    case VX_IID_IFXCONFIG:
      *out = static_cast<IFxConfig*>(m_fxConfig);
      return kOk;
    default:
      return OrvexObject::QueryInterface(iid, out);
  }
}

uint32_t AcMod::BorrowDependencyInfo(uint32_t* type, const char** version) {
  *type = kAcModBlockType;
  *version = m_transSpec->modelVersion;
  return kAcModBlockType;
}

IFxConfig* AcMod::BorrowIFxConfig() { return m_fxConfig; }

Error AcMod::CreateFxConfig(OrvexObject** out) {
  *out = nullptr;
  FxConfig* cfg = nullptr;
  // The new configuration is built from the model's own one, and the output stays null if that
  // fails.
  VX_TRY(FxConfig::CreateFromIFxConfig(*m_pAlloc, *m_pAlloc, m_fxConfig, &cfg));
  *out = cfg;
  return kOk;
}

const LangInfo* AcMod::BorrowLangInfo() {
  uint32_t generic = 0;
  (void)m_p2su->BorrowParamDB().GetParam(kAcModParamGenericAlgo, &generic);
  // Bit 15 mirrors the generic-algorithm parameter and the other bits are kept: flags 0x0003
  // become 0x8003 when the parameter is non-zero and go back to 0x0003 when it is 0.
  uint16_t flags = generic != 0 ? (m_lang.flags | 0x8000u) : (m_lang.flags & 0x7FFFu);
  // Written only when the parameter changed it, so that lending is read-only
  // while recognitions on several threads borrow the record.
  if (flags != m_lang.flags) {
    m_lang.flags = flags;
    // The raw header copy keeps the flags in its first two bytes, so both views of the record have
    // to change together.
    vx_PutU16LE(m_lang.raw, flags);
  }
  return &m_lang;
}

// ---- configuration: the converter's database ----

Error AcMod::GetParam(uint32_t id, uint32_t* value) { return m_p2su->GetParam(id, value); }
// A new value for the generic-algorithm parameter reaches the language record at the next
// BorrowLangInfo, not here.
Error AcMod::SetParam(uint32_t id, uint32_t value) { return m_p2su->SetParam(id, value); }
bool AcMod::HasParam(uint32_t id) { return m_p2su->HasParam(id); }
bool AcMod::IsParamValueValid(uint32_t id, uint32_t value) { return m_p2su->IsParamValueValid(id, value); }
Error AcMod::FetchSupportedParams(uint32_t** ids, uint32_t* count) { return m_p2su->FetchSupportedParams(ids, count); }
Error AcMod::ReturnSupportedParams(uint32_t* ids) { return m_p2su->ReturnSupportedParams(ids); }
Error AcMod::ResetParamToFactorySetting(uint32_t id) { return m_p2su->ResetParamToFactorySetting(id); }
Error AcMod::ResetAllParamsToFactorySetting() { return m_p2su->ResetAllParamsToFactorySetting(); }
bool AcMod::IsComputedParam(uint32_t id) { return m_p2su->IsComputedParam(id); }
Error AcMod::UpdateComputedParam(uint32_t id) { return m_p2su->UpdateComputedParam(id); }
Error AcMod::UpdateAllComputedParams() { return m_p2su->UpdateAllComputedParams(); }
Error AcMod::FetchAllComputableParams(uint32_t** ids, uint32_t* count) {
  return m_p2su->FetchAllComputableParams(ids, count);
}
Error AcMod::ReturnAllComputableParams(uint32_t* ids) { return m_p2su->ReturnAllComputableParams(ids); }
Error AcMod::GetFactorySetting(uint32_t id, uint32_t* value) { return m_p2su->GetFactorySetting(id, value); }

// ---- front-end information: the model's configuration ----

FxInfo* AcMod::BorrowFxInfo() { return m_fxConfig->BorrowFxInfo(); }
// Takes a reference on the model as well, so the model counts as shared until ReturnFxInfo and
// CanDestroy refuses meanwhile. Each call needs its own ReturnFxInfo.
FxInfo* AcMod::GetFxInfo() {
  IncRefCount();
  return m_fxConfig->GetFxInfo();
}
Error AcMod::ReturnFxInfo(FxInfo* info) {
  // If the configuration rejects the record, the early return keeps the model reference that
  // GetFxInfo took.
  VX_TRY(m_fxConfig->ReturnFxInfo(info));
  DecRefCount();
  return kOk;
}
uint32_t AcMod::GetSampleFreq() { return m_fxConfig->GetSampleFreq(); }
uint32_t AcMod::GetFrameShiftMs() { return m_fxConfig->GetFrameShiftMs(); }
Error AcMod::SetSampleFreq(uint32_t freq) { return m_fxConfig->SetSampleFreq(freq); }

// ---- conversion ----

Error AcMod::FetchSpeechUnits(const VX_TRANSCRIPTION* phonemes, VX_TRANSCRIPTION** out, uint32_t* count) {
  return m_p2su->FetchSpeechUnits(phonemes, out, count);
}

Error AcMod::ReturnSpeechUnits(VX_TRANSCRIPTION* units) {
  m_p2su->ReturnSpeechUnits(units);
  return kOk;
}

// ---- speaker profile ----

ISpeakerProfile* AcMod::BorrowSpeakerProfile() { return m_profile; }

uint32_t AcMod::GetAccumSpeakerProfileAdaptTime() {
  if (m_profile == nullptr) return 0;
  // Multiplying by the frame shift turns the profile's count into milliseconds: 500 with a 10 ms
  // shift gives 5000.
  return m_profile->GetAccumulatedAdaptationTime() * m_fxConfig->GetFrameShiftMs();
}

Error AcMod::ArchiveSpeakerProfile(const StreamOut& stream, uint32_t options) {
  VX_TRY(ModelInUseError());
  if (m_profile == nullptr) return err_GenerateErrorNotSupported("The acoustic model has no speaker profile");
  return m_profile->Archive(stream, options);
}

Error AcMod::SetSpeakerProfile(const StreamIn& stream, uint32_t options) {
  VX_TRY(ModelInUseError());
  if (m_profile != nullptr) (void)OOC_PlacementDeleteObject(*m_pAlloc, m_profile);
  // Cleared before Create, so that a failure there cannot leave the deleted profile reachable.
  m_profile = nullptr;
  // Passing the stream makes the profile start from stored data; Load passes null here instead.
  return SpeakerProfile::Create(*m_pAlloc, *m_pAlloc, this, &stream, options, &m_profile);
}

// ---- run state and the shared silence means ----

Error AcMod::Start(uint32_t* writeBack) {
  *writeBack = 0;
  uint32_t s = GetState();
  // A caller has to hold a reference beyond the first one before it may start a run; with a single
  // reference the model counts as closable and the start is refused.
  if (s == kAcModStateClosable) return err_GenerateErrorState(s);
  // The flag is a token for one writer. After loading it is set, so the first Start gets writeBack
  // 1 and a second, overlapping Start gets 0. Once the first run has delivered its means, the next
  // Start gets 1 again.
  if (m_silenceFlag) {
    m_silenceFlag = false;
    *writeBack = 1;
  }
  atomic_increment(&m_running);
  return kOk;
}

Error AcMod::Finish() {
  uint32_t s = GetState();
  // Refuses a Finish without a matching Start, which would wrap the unsigned counter from 0 to its
  // maximum.
  if (s != kAcModStateInUse) return err_GenerateErrorState(s);
  atomic_decrement(&m_running);
  return kOk;
}

// Must be called between Start and Finish, by the run that received writeBack 1, since its call is
// what puts the token back.
Error AcMod::UpdateAdaptedSilenceMeans(const uint8_t* means) {
  uint32_t s = GetState();
  if (s != kAcModStateInUse) return err_GenerateErrorState(s);
  // A set flag means that no run holds the token, so nobody is entitled to write.
  if (m_silenceFlag) return err_GenerateErrorInternal();
  m_silenceFlag = true;
  // The buffer is null when the model has no silence means; the token still goes back. Otherwise
  // the caller must supply silenceMeanLength bytes.
  if (m_silenceMeans != nullptr) std::memcpy(m_silenceMeans, means, m_lang.silenceMeanLength);
  return kOk;
}

Error AcMod::BorrowBackendFXSessionData(const uint8_t** data, uint32_t* size, uint32_t* fresh) {
  *data = m_session;
  *size = m_sessionSize;
  *fresh = m_sessionHandedOut ? 0 : 1;
  // From now on fresh is reported as 0, until new data is set, archived or restored. Before any
  // data is set the caller can get a null pointer with size 0 and fresh 1, so size has to be
  // looked at too.
  m_sessionHandedOut = true;
  return kOk;
}

Error AcMod::SetBackendFXSessionData(const uint8_t* data, uint32_t size) {
  // Data of the same size is copied into the existing buffer, so a pointer borrowed earlier stays
  // valid but sees the new bytes. A different size replaces the buffer and ends the life of
  // borrowed pointers.
  if (size != m_sessionSize || m_session == nullptr) {
    uint8_t* fresh = nullptr;
    // Allocating before freeing leaves the old data in place when memory runs out.
    if (size != 0) VX_TRY(m_pAlloc->MallocArray(size, &fresh));
    m_pAlloc->Free(m_session);
    m_session = fresh;
    m_sessionSize = size;
  }
  if (size != 0) std::memcpy(m_session, data, size);
  m_sessionHandedOut = false;
  return kOk;
}

// ---- environment adaptation ----

Error AcMod::Archive(const StreamOut& stream, uint32_t options) {
  VX_TRY(ModelInUseError());
  m_silenceFlag = false;
  m_sessionHandedOut = true;
  BinBlockStreamWriter* w = nullptr;
  // The count includes the dependency section: dependency and means make 2, session data makes 3.
  // Reset relies on this count to tell whether session data follows.
  uint32_t sections = m_session != nullptr ? 3 : 2;
  VX_TRY(BinBlockStreamWriter::Create(*m_pAlloc, *m_pAlloc, stream, kEnvAdaptBlockType, kEnvAdaptBlockVersion,
                                      sections, options, &w));
  // Recording the model version lets Reset refuse an archive that was written for another model.
  uint32_t type = kAcModBlockType;
  const char* version = m_transSpec->modelVersion;
  Error e = w->AddDependencies(&type, &version, 1);
  // Without a means buffer the section is still written, with length 0.
  if (!e) e = w->WriteWholeSection(kEnvAdaptSecSilenceMeans, kAcModSectionVersion, m_silenceMeans,
                                   m_silenceMeans != nullptr ? m_lang.silenceMeanLength : 0);
  if (!e && m_session != nullptr)
    e = w->WriteWholeSection(kEnvAdaptSecSessionData, kEnvAdaptSessionVersion, m_session, m_sessionSize);
  if (!e) e = w->Finish();
  // A failed write is abandoned before the writer is released, and the first error is what the
  // caller gets.
  if (e) w->Abandon();
  w->DecRefCount();
  VX_TRY(e);
  m_sessionHandedOut = false;
  m_silenceFlag = true;
  return kOk;
}

Error AcMod::Reset(const StreamIn* stream, uint32_t options) {
  // A model without silence means has nothing to adapt, so the call succeeds without reading the
  // stream.
  if (m_lang.silenceMeanLength == 0) return kOk;
  VX_TRY(ModelInUseError());
  m_silenceFlag = false;
  // No stream, or one without a function table, asks for the defaults; session data is dropped as
  // well.
  if (stream == nullptr || stream->funcs == nullptr) {
    // Back to the default means; a model that keeps no means buffer has
    // none to go back to and keeps its adapted ones.
    if (m_lang.means != nullptr) FillDefaultSilenceMeans();
    m_pAlloc->Free(m_session);
    m_session = nullptr;
    m_sessionSize = 0;
    m_silenceFlag = true;
    return kOk;
  }
  BinBlockStreamReader* r = nullptr;
  uint32_t interrupted = 0;
  VX_TRY(BinBlockStreamReader::Create(*m_pAlloc, *m_pAlloc, *stream, options, &interrupted, &r));
  Error e;
  BinBlockSection s;
  if (interrupted != 0) {
    e = stm_ErrorNotInterruptible();
  } else if (!r->HasBlockType() || r->GetBlockType() != kEnvAdaptBlockType) {
    e = err_GenerateErrorData(kMsgExpectedEnvAdapt);
  } else if (!BinBlockStreamReader_IsVersionAccepted(r->GetVersion(), kEnvAdaptBlockVersion)) {
    e = err_GenerateErrorVersion(kEnvAdaptBlockVersion, r->GetVersion());
  } else {
    e = r->CheckDependency(kAcModBlockType, m_transSpec->modelVersion);
  }
  // Each step runs only if the ones before it succeeded, so e keeps the first error and the
  // cleanup at the end is shared.
  if (!e) e = r->OpenSection(kEnvAdaptSecSilenceMeans, 0, kAcModSectionVersion, &s);
  // The copy below takes its length from the archive, so it must match the buffer exactly.
  if (!e && s.size != m_lang.silenceMeanLength) e = err_GenerateErrorInternal();
  // The new session data is read completely before anything changes.
  BinBlockSection session;
  // The archive declares its dependency among its sections: three with session data.
  bool hasSession = !e && r->GetDeclaredSectionCount() >= 3;
  if (hasSession) e = r->OpenSection(kEnvAdaptSecSessionData, 0, kEnvAdaptSessionVersion, &session);
  uint8_t* fresh = nullptr;
  // A new buffer is needed only when the size differs; with equal sizes fresh stays null and the
  // current buffer is reused.
  if (!e && hasSession && session.size != m_sessionSize && session.size != 0)
    e = m_pAlloc->MallocArray(session.size, &fresh);
  // Nothing after this point can fail, so means and session data are replaced together or not at
  // all.
  if (!e) {
    std::memcpy(m_silenceMeans, s.data, s.size);
    if (!hasSession || session.size == 0) {
      m_pAlloc->Free(m_session);
      m_session = nullptr;
      m_sessionSize = 0;
    } else {
      if (fresh != nullptr) {
        m_pAlloc->Free(m_session);
        m_session = fresh;
        m_sessionSize = session.size;
      }
      std::memcpy(m_session, session.data, session.size);
      m_sessionHandedOut = false;
    }
    m_silenceFlag = true;
  }
  // Released only after the copies, because both sections were opened from this reader.
  r->DecRefCount();
  return e;
}

// ---- best Gaussian ----

void AcMod::FillBestGaussian(const uint8_t* features, uint32_t tiedState, uint8_t* outMeans, uint32_t* distance) {
  // Goes through BorrowLangInfo rather than m_lang, so flag bit 15 is brought up to date first.
  const LangInfo& L = *BorrowLangInfo();
  const uint32_t S = L.nStreams;
  const uint32_t D = L.silenceMeanLength;
  uint32_t total = 0;
  // Tied-state ids below phonemeCount are not states with Gaussians: with 50 phonemes, id 62 is
  // state 12. For smaller ids the subtraction wraps, so the next line tests the id itself first.
  uint32_t k = tiedState - L.phonemeCount;
  if (tiedState < L.phonemeCount || k >= L.stateCount || L.gaussCounts == nullptr) {
    // No Gaussians to search: the search's start value.
    *distance = 1000000u;
    return;
  }
  const uint8_t* weights = L.weights != nullptr ? L.weights + L.weightOffsets[k] : nullptr;
  // When levelWord exceeds 255, one byte precedes the state's means and is skipped;
  // CheckScoringTables allows for the same byte.
  const uint32_t lead = L.levelWord > 255 ? 1 : 0;
  const uint8_t* means = L.means != nullptr ? L.means + L.meanOffsets[k] + lead : nullptr;
  const int16_t* quant = L.means == nullptr && L.quantIndex != nullptr ? L.quantIndex + L.meanOffsets[k] : nullptr;
  uint32_t element = 0;  // mean elements of the state before the current Gaussian
  for (uint32_t t = 0; t < S; ++t) {
    uint32_t start = L.streamStart != nullptr ? L.streamStart[t] : 0;
    // A stream ends where the next one starts, and the last ends at the feature length: starts 0,
    // 12, 24 with length 36 give 12 dimensions each. Without a start table each stream spans the
    // whole vector.
    uint32_t next = t + 1 < S && L.streamStart != nullptr ? L.streamStart[t + 1] : D;
    uint32_t dims = next - start;
    uint32_t count = L.gaussCounts[k * S + t];
    uint32_t best = 1000000u, bestIndex = 0, bestElement = element;
    for (uint32_t g = 0; g < count; ++g) {
      uint32_t w = weights != nullptr ? weights[g] : 0;
      // The weight enters the search as a cost of 80 per unit: weight 3 adds 240 to the squared
      // distance.
      uint32_t d = 80 * w;
      for (uint32_t i = 0; i < dims; ++i) {
        int32_t m = means != nullptr ? means[element + i]
                                     : (quant != nullptr ? static_cast<uint8_t>(-quant[element + i]) : 0);
        int32_t diff = static_cast<int32_t>(features[start + i]) - m;
        d += static_cast<uint32_t>(diff * diff);
      }
      // The strict comparison lets the earlier Gaussian win a tie.
      if (d < best) {
        best = d;
        bestIndex = g;
        bestElement = element;
      }
      // Means are stored stream after stream, Gaussian after Gaussian, so this position runs on
      // across streams and is not reset.
      element += dims;
    }
    uint32_t bestWeight = weights != nullptr && count != 0 ? weights[bestIndex] : 0;
    // The weight cost helps to choose but is taken out of the result: a best cost of 1240 with
    // weight 3 adds 1000. A stream without Gaussians adds the start value 1000000.
    total += best - 80 * bestWeight;
    if (weights != nullptr) weights += count;
    // A stream without Gaussians leaves its part of outMeans untouched.
    if (outMeans != nullptr && count != 0) {
      for (uint32_t i = 0; i < dims; ++i)
        outMeans[start + i] = means != nullptr ? means[bestElement + i]
                                               : (quant != nullptr ? static_cast<uint8_t>(-quant[bestElement + i]) : 0);
    }
  }
  *distance = total;
}

// ---- stream info ----

Error AcmodStreamInfo::Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader, StreamInfo** out) {
  AcmodStreamInfo* info = nullptr;
  VX_TRY(CreateAs<AcmodStreamInfo>(mem, own, reader, &info));
  *out = info;
  return kOk;
}

// Adds the transcription interface and leaves other ids to the base class.
Error AcmodStreamInfo::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_ITRANSSPEC) {
    *out = static_cast<ITransSpec*>(this);
    return kOk;
  }
  return ConfigStreamInfo::QueryInterface(iid, out);
}

// A version that is not accepted is reported through the flag while the call itself succeeds, so
// callers must look at incompatible.
Error AcmodStreamInfo::GetVersion(uint32_t* version, uint32_t* incompatible) {
  *version = _BorrowBinBlockStreamReader()->GetVersion();
  *incompatible = BinBlockStreamReader_IsVersionAccepted(*version, kAcModBlockVersion) ? 0 : 1;
  return kOk;
}

// Lists the converter's cache size with its default of 64000, so it can be queried although no
// converter exists here.
Error AcmodStreamInfo::InitParams() {
  return BorrowUserParamDB()->AddPublicReadOnlyParam(kP2SUParamCacheSize, kP2SUDefaultCacheSize,
                                                     ParameterCheck_NoCheck);
}

// The caller frees the record with AcMod_FreeTransSpec and the same allocator it passed in.
Error AcmodStreamInfo::GetTransSpec(OOCAllocator& alloc, TransSpec** out) {
  return AcMod_ReadTransSpec(alloc, *_BorrowBinBlockStreamReader(), out);
}

Error AcmodStreamInfo::FetchValue(TransSpec** out) { return GetTransSpec(OwnAllocator(), out); }

// Meant for records from FetchValue, which come from this object's own allocator; one obtained
// through GetTransSpec with another allocator must go back to that one.
Error AcmodStreamInfo::ReturnValue(TransSpec* trans) {
  AcMod_FreeTransSpec(OwnAllocator(), trans);
  return kOk;
}

}  // namespace orvex
