/*
 * Sets up the parameters of a user-word context, answers interface queries and keeps it to one
 * recognizer at a time. Create rejects a null model, then Init builds the parameter database that
 * the inherited configuration calls work on. The loaded flag is the only state that changes after
 * that.
 */
#include "context/usw_context.h"

#include "component/asr_component.h"
#include "context/context_params.h"
#include "interfaces/iacmod.h"

namespace orvex {

UswContext::UswContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod)
    : OrvexObject(mem), ParamDBConfig(nullptr), m_own(own), m_acmod(acmod) {
  if (m_acmod != nullptr) m_acmod->IncRefCount();
}

UswContext::~UswContext() {
  // Null when Init failed before the database was made.
  if (m_params != nullptr) ParamDB::Delete(*m_own, m_params);
  if (m_acmod != nullptr) m_acmod->DecRefCount();
}

Error UswContext::Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, UswContext** out) {
  if (acmod == nullptr) return err_GenerateErrorArg("hAcMod");
  return OOC_CreateObject(mem, out, [](UswContext* c) { return c->Init(); }, &mem, &own, acmod);
}

Error UswContext::Init() {
  VX_TRY(ParamDB::Create(*m_own, *m_own, &m_params));
  // The base was constructed with a null database, so it must be given the real one before any
  // configuration call reaches it.
  _SetConfigDB(m_params);
  VX_TRY(m_params->AddPublicParam(VX_USWPARAM_BACKTRACE, 240, ParameterCheck_NonNegative));
  VX_TRY(m_params->AddPublicParam(VX_CTXPARAM_TS_FX, 0, ParameterCheck_TS_FX));
  // The user-word result is the only result this context's decoder makes,
  // and the result-type check accepts only the others: the type is read,
  // not set.
  return m_params->AddPublicReadOnlyParam(VX_CTXPARAM_RESULT_TYPE, kUswResultType, ParameterCheck_ResultType);
}

uint32_t UswContext::GetComponentId() { return VX_ASR_COMPONENT_TYPE; }

// Each cast matters: the bases lie at different addresses within the object, and a void pointer
// must carry the address of the interface asked for.
Error UswContext::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_IID_ICONTEXT:
      *out = static_cast<IContext*>(this);
      return kOk;
    case VX_IID_ICTXUSW:
      *out = static_cast<ICtxUsw*>(this);
      return kOk;
    case VX_IID_ICONFIG:
      *out = static_cast<IConfig*>(this);
      return kOk;
    default:
      return OrvexObject::QueryInterface(iid, out);
  }
}

Error UswContext::NotifyLoaded(IRecognizer*) {
  // A second load fails until NotifyUnloaded clears the flag.
  if (m_loaded) return err_GenerateErrorArg("hCtx : Cannot load context on 2 recognizers");
  m_loaded = true;
  return kOk;
}

Error UswContext::UpdateComputedParam(uint32_t) {
  return err_GenerateErrorNotSupported("Computable params are not supported for UswContext!");
}

}  // namespace orvex
