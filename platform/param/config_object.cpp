#include "platform/param/config_object.h"

Error ConfigOrvexObject::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_ICONFIG) {
    *out = static_cast<IConfig*>(this);
    return kOk;
  }
  return OrvexObject::QueryInterface(iid, out);
}

Error ConfigOrvexObject::_CanModifyParams() { return kOk; }

Error ConfigOrvexObject::_CanModifyParam(uint32_t) { return _CanModifyParams(); }

Error ConfigOrvexObject::GetParam(uint32_t id, uint32_t* value) { return m_paramDB.GetParam(id, value); }

Error ConfigOrvexObject::SetParam(uint32_t id, uint32_t value) {
  VX_TRY(_CanModifyParam(id));
  return m_paramDB.SetParam(id, value);
}

bool ConfigOrvexObject::HasParam(uint32_t id) { return m_paramDB.HasParam(id); }

bool ConfigOrvexObject::IsParamValueValid(uint32_t id, uint32_t value) {
  return m_paramDB.IsParamValueValid(id, value);
}

Error ConfigOrvexObject::FetchSupportedParams(uint32_t** ids, uint32_t* count) {
  return m_paramDB.FetchPublicParams(ids, count);
}

Error ConfigOrvexObject::ReturnSupportedParams(uint32_t* ids) {
  m_paramDB.ReturnPublicParams(ids);
  return kOk;
}

Error ConfigOrvexObject::ResetParamToFactorySetting(uint32_t id) {
  VX_TRY(_CanModifyParam(id));
  return m_paramDB.ResetParamToFactorySetting(id);
}

Error ConfigOrvexObject::ResetAllParamsToFactorySetting() {
  VX_TRY(_CanModifyParams());
  m_paramDB.ResetAllParamsToFactorySetting();
  return kOk;
}

bool ConfigOrvexObject::IsComputedParam(uint32_t id) { return m_paramDB.IsComputedParam(id); }

Error ConfigOrvexObject::UpdateComputedParam(uint32_t id) { return m_paramDB.UpdateComputedParam(id); }

Error ConfigOrvexObject::UpdateAllComputedParams() { return m_paramDB.UpdateAllComputedParams(); }

Error ConfigOrvexObject::FetchAllComputableParams(uint32_t** ids, uint32_t* count) {
  return m_paramDB.FetchComputableParams(ids, count);
}

Error ConfigOrvexObject::ReturnAllComputableParams(uint32_t* ids) {
  m_paramDB.ReturnComputableParams(ids);
  return kOk;
}

Error ConfigOrvexObject::InitConfig() { return kOk; }

Error ConfigOrvexObject::GetFactorySetting(uint32_t id, uint32_t* value) {
  return m_paramDB.GetFactoryParam(id, value);
}
