// The parameter interfaces that objects with settings answer: IConfig (the
// application's and other objects' view of an object's parameters) and
// IFactorySettings (the factory values of those parameters).
#ifndef ORVEX_PLATFORM_PARAM_CONFIG_H
#define ORVEX_PLATFORM_PARAM_CONFIG_H

#include <cstdint>

#include "platform/error.h"

namespace orvex {

constexpr uint32_t VX_IID_ICONFIG = 0x2AACF6BCu;
constexpr uint32_t VX_IID_IFACTORYSETTINGS = 0x2D9C4570u;

class IConfig {
 public:
  virtual Error GetParam(uint32_t id, uint32_t* value) = 0;
  virtual Error SetParam(uint32_t id, uint32_t value) = 0;
  virtual bool HasParam(uint32_t id) = 0;
  virtual bool IsParamValueValid(uint32_t id, uint32_t value) = 0;
  // The ids an application may see; give the array back with
  // ReturnSupportedParams. An empty list is null with count 0.
  virtual Error FetchSupportedParams(uint32_t** ids, uint32_t* count) = 0;
  virtual Error ReturnSupportedParams(uint32_t* ids) = 0;
  virtual Error ResetParamToFactorySetting(uint32_t id) = 0;
  virtual Error ResetAllParamsToFactorySetting() = 0;
  virtual bool IsComputedParam(uint32_t id) = 0;
  virtual Error UpdateComputedParam(uint32_t id) = 0;
  virtual Error UpdateAllComputedParams() = 0;
  virtual Error FetchAllComputableParams(uint32_t** ids, uint32_t* count) = 0;
  virtual Error ReturnAllComputableParams(uint32_t* ids) = 0;
  // Work an object defers until its parameters are first needed.
  virtual Error InitConfig() = 0;
  virtual Error GetFactorySetting(uint32_t id, uint32_t* value) = 0;

 protected:
  ~IConfig() = default;
};

class IFactorySettings {
 public:
  virtual Error GetFactoryParam(uint32_t id, uint32_t* value) = 0;
  virtual Error SetFactoryParam(uint32_t id, uint32_t value) = 0;
  virtual bool HasFactoryParam(uint32_t id) = 0;
  virtual bool IsFactoryParamValueValid(uint32_t id, uint32_t value) = 0;

 protected:
  ~IFactorySettings() = default;
};

}  // namespace orvex

#endif
