// The distance calculator, the algorithm factory and the feature scorer
// (see dist_calc.h).
#include "acmod/dist_calc.h"

#include "acmod/dist_generic.h"

namespace orvex {

// The limit is inclusive at 100, which keeps the phoneme offset that ForwardParam derives, 50
// minus the value, within -50 to 50.
bool DistCalc_ParameterCheck_AnySpeech_Penalty(uint32_t value) { return value < 101; }
bool DistCalc_ParameterCheck_FirstPass_DistApprox(uint32_t value) { return value < 15001; }

// The result pointer is cleared first and written only after a successful creation. SetAcMod
// relies on this: it passes m_algo itself and finds it null after a failure.
Error DistAlgoFactory::CreateDistAlgo(IAcMod* acmod, IDistAlgo** out) {
  *out = nullptr;
  if (acmod == nullptr) return err_GenerateErrorArg("acmod");
  const uint16_t flags = acmod->BorrowLangInfo()->flags;
  // The generic bit has to be tested first, because DistAlgo_CreateInteger compares the whole
  // flags word with the diagonal kind.
  if (flags & kDistFlagGeneric) {
    DistAlgoGeneric* g = nullptr;
    VX_TRY(DistAlgoGeneric::Create(m_alloc, m_alloc, acmod, &g));
    *out = g;
    return kOk;
  }
  DistAlgo* algo = nullptr;
  VX_TRY(DistAlgo_CreateInteger(m_alloc, acmod, flags, &algo));
  *out = algo;
  return kOk;
}

// Null is accepted, so callers need no test of their own. The allocator must be the one the
// algorithm was made on.
Error DistAlgo_Delete(OOCAllocator& alloc, IDistAlgo* algo) {
  if (algo == nullptr) return kOk;
  return OOC_PlacementDeleteObject(alloc, algo->CastToObject());
}

// ---------------------------------------------------------------------------
// DistCalc

Error DistCalc::Create(OOCAllocator& mem, OOCAllocator& own, uint32_t secondPass, DistCalc** out) {
  return OOC_CreateObject(mem, out, [](DistCalc* c) { return c->Init(); }, &mem, &own, secondPass);
}

// Both parameters get their defaults and range checks before a model exists, because SetAcMod
// reads them back from m_db.
Error DistCalc::Init() {
  VX_TRY(ParamDB::Create(*m_pAlloc, *m_pAlloc, &m_db));
  VX_TRY(m_db->AddPublicParam(kDistCalcParamAnySpeechPenalty, kDistCalcDefaultAnySpeechPenalty,
                              DistCalc_ParameterCheck_AnySpeech_Penalty));
  return m_db->AddPublicParam(kDistCalcParamFirstPassApprox, kDistCalcDefaultFirstPassApprox,
                              DistCalc_ParameterCheck_FirstPass_DistApprox);
}

DistCalc::~DistCalc() {
  (void)DistAlgo_Delete(*m_pAlloc, m_algo);
  if (m_db != nullptr) ParamDB::Delete(*m_pAlloc, m_db);
}

Error DistCalc::QueryInterface(uint32_t iid, void** out) {
  // IDistCalc is the second base, so its address can differ from that of the object; the cast must
  // happen before the pointer becomes a void pointer.
  if (iid == VX_IID_IDISTCALC) {
    *out = static_cast<IDistCalc*>(this);
    return kOk;
  }
  return OrvexObject::QueryInterface(iid, out);
}

// The forwarding operations need a model set first.
Error DistCalc::NeedAlgo() const {
  return m_algo != nullptr ? kOk : err_GenerateErrorNotSupported("No acoustic model set.");
}

// The generic algorithm writes its own address into the record. A record filled before SetAcMod or
// RemoveAcMod must therefore be filled again afterwards.
Error DistCalc::FillInDistCalcFunc(DistCalcFunc* record, void** object) {
  VX_TRY(NeedAlgo());
  return m_algo->FillInDistCalcFunc(record, object);
}

Error DistCalc::Stop() {
  VX_TRY(NeedAlgo());
  return m_algo->Stop();
}

Error DistCalc::Start() {
  VX_TRY(NeedAlgo());
  return m_algo->Start();
}

// This switch and the two adaptation switches go straight to the algorithm and are not kept in
// m_db, so a new model starts without them.
Error DistCalc::UseScoreCacheSecondPass(uint32_t on) {
  VX_TRY(NeedAlgo());
  return m_algo->SetParam(kDistAlgoParamUseFirstPassClassCosts, on);
}

Error DistCalc::EnableSpeakerAdaptation(uint32_t on) {
  VX_TRY(NeedAlgo());
  return m_algo->SetParam(kDistAlgoParamSpeakerAdaptation, on);
}

Error DistCalc::EnableSilenceAdaptation(uint32_t on) {
  VX_TRY(NeedAlgo());
  return m_algo->SetParam(kDistAlgoParamSilenceAdaptation, on);
}

// A model set while another is present replaces it.
Error DistCalc::SetAcMod(IAcMod* acmod) {
  // Tested before the removal, so a null argument leaves the current algorithm in place.
  if (acmod == nullptr) return err_GenerateErrorArg("acmod");
  // If the factory fails after this, the calculator is left without a model and NeedAlgo refuses
  // the forwarding calls.
  if (m_algo != nullptr) VX_TRY(RemoveAcMod());
  DistAlgoFactory factory(*m_pAlloc);
  VX_TRY(factory.CreateDistAlgo(acmod, &m_algo));
  if (m_secondPass) VX_TRY(m_algo->SetParam(kDistAlgoParamSecondPassThreshold, 1));
  // The database outlives each algorithm, so values set earlier, even before the first model,
  // reach the new one here.
  uint32_t penalty = 0, approx = 0;
  VX_TRY(m_db->GetParam(kDistCalcParamAnySpeechPenalty, &penalty));
  VX_TRY(m_db->GetParam(kDistCalcParamFirstPassApprox, &approx));
  VX_TRY(ForwardParam(kDistCalcParamAnySpeechPenalty, penalty));
  return ForwardParam(kDistCalcParamFirstPassApprox, approx);
}

Error DistCalc::ForwardParam(uint32_t id, uint32_t value) {
  // Not an error: the value is already in m_db and SetAcMod forwards it later.
  if (m_algo == nullptr) return kOk;
  // The penalty becomes a signed offset carried in an unsigned word: 50 gives 0, 0 gives 50 and
  // 100 gives -50.
  if (id == kDistCalcParamAnySpeechPenalty)
    return m_algo->SetParam(kDistAlgoParamPhonemeOffset, static_cast<uint32_t>(50 - static_cast<int32_t>(value)));
  return m_algo->SetParam(kDistAlgoParamApproxThreshold, value);
}

Error DistCalc::SetParam(uint32_t id, uint32_t value) {
  if (id != kDistCalcParamAnySpeechPenalty && id != kDistCalcParamFirstPassApprox)
    return err_GenerateErrorNotSupported("Invalid parameter.");
  // The database comes first, so a value it refuses never reaches the algorithm.
  VX_TRY(m_db->SetParam(id, value));
  return ForwardParam(id, value);
}

// Values are read from the algorithm, not from m_db, and only under the three read-back ids; the
// ids SetParam takes are refused here.
Error DistCalc::GetParam(uint32_t id, uint32_t* value) {
  uint32_t algoId = 0;
  switch (id) {
    case kDistCalcParamPhonemeOffsetOut: algoId = kDistAlgoParamPhonemeOffset; break;
    case kDistCalcParamApproxOut: algoId = kDistAlgoParamApproxThreshold; break;
    case kDistCalcParamSpeakerAdaptOut: algoId = kDistAlgoParamSpeakerAdaptation; break;
    default: return err_GenerateErrorNotSupported("Invalid parameter.");
  }
  VX_TRY(NeedAlgo());
  // The local keeps the caller's value untouched on failure. The offset is turned back by the same
  // formula, so an offset of -20 reads as a penalty of 70.
  uint32_t v = 0;
  if (m_algo->GetParam(algoId, &v)) return err_GenerateErrorNotSupported("Invalid parameter.");
  *value = id == kDistCalcParamPhonemeOffsetOut ? static_cast<uint32_t>(50 - static_cast<int32_t>(v)) : v;
  return kOk;
}

Error DistCalc::GetStateMementoSize(uint32_t* size) {
  VX_TRY(NeedAlgo());
  return m_algo->FillInStateMemento(nullptr, size);
}

Error DistCalc::FillInStateMemento(void* buffer) {
  VX_TRY(NeedAlgo());
  // A null buffer is how GetStateMementoSize asks for the size, so it cannot be let through as a
  // request to fill.
  if (buffer == nullptr) return err_GenerateErrorArg("buffer");
  return m_algo->FillInStateMemento(buffer, nullptr);
}

Error DistCalc::SetStateMemento(const void* buffer) {
  VX_TRY(NeedAlgo());
  return m_algo->SetStateMemento(buffer);
}

// Works without a model too. The pointer is cleared once the deletion has succeeded, so the
// destructor does not delete the algorithm again.
Error DistCalc::RemoveAcMod() {
  VX_TRY(DistAlgo_Delete(*m_pAlloc, m_algo));
  m_algo = nullptr;
  return kOk;
}

// ---------------------------------------------------------------------------
// FeatureScorer

Error FeatureScorer::Create(OOCAllocator& mem, const FeatureScorerInit& init, FeatureScorer** out) {
  // The scorer keeps only the pointers from init, so the cost cache and the distance object must
  // outlive it.
  return OOC_NewObject(mem, out, init);
}

}  // namespace orvex
