#include "platform/param/db_config.h"

namespace orvex {

Error ParamDBConfig::_CanModifyParams() { return kOk; }

Error ParamDBConfig::_CanModifyParam(uint32_t) { return _CanModifyParams(); }

Error ParamDBConfig::GetParam(uint32_t id, uint32_t* value) { return m_pConfigDB->GetParam(id, value); }

Error ParamDBConfig::SetParam(uint32_t id, uint32_t value) {
  VX_TRY(_CanModifyParam(id));
  return m_pConfigDB->SetParam(id, value);
}

bool ParamDBConfig::HasParam(uint32_t id) { return m_pConfigDB->HasParam(id); }

bool ParamDBConfig::IsParamValueValid(uint32_t id, uint32_t value) {
  return m_pConfigDB->IsParamValueValid(id, value);
}

Error ParamDBConfig::FetchSupportedParams(uint32_t** ids, uint32_t* count) {
  return m_pConfigDB->FetchPublicParams(ids, count);
}

Error ParamDBConfig::ReturnSupportedParams(uint32_t* ids) {
  m_pConfigDB->ReturnPublicParams(ids);
  return kOk;
}

Error ParamDBConfig::ResetParamToFactorySetting(uint32_t id) {
  VX_TRY(_CanModifyParam(id));
  return m_pConfigDB->ResetParamToFactorySetting(id);
}

Error ParamDBConfig::ResetAllParamsToFactorySetting() {
  VX_TRY(_CanModifyParams());
  m_pConfigDB->ResetAllParamsToFactorySetting();
  return kOk;
}

bool ParamDBConfig::IsComputedParam(uint32_t id) { return m_pConfigDB->IsComputedParam(id); }

Error ParamDBConfig::UpdateComputedParam(uint32_t id) { return m_pConfigDB->UpdateComputedParam(id); }

Error ParamDBConfig::UpdateAllComputedParams() { return m_pConfigDB->UpdateAllComputedParams(); }

Error ParamDBConfig::FetchAllComputableParams(uint32_t** ids, uint32_t* count) {
  return m_pConfigDB->FetchComputableParams(ids, count);
}

Error ParamDBConfig::ReturnAllComputableParams(uint32_t* ids) {
  m_pConfigDB->ReturnComputableParams(ids);
  return kOk;
}

Error ParamDBConfig::InitConfig() { return kOk; }

Error ParamDBConfig::GetFactorySetting(uint32_t id, uint32_t* value) {
  return m_pConfigDB->GetFactoryParam(id, value);
}

}  // namespace orvex
