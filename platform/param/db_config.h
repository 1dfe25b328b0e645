// IConfig over a parameter database: the operations that ConfigOrvexObject,
// ConfigStreamInfo and other objects with settings share. A subclass points
// it at its database, extends the operations it needs (calling these first)
// and decides through the two hooks when changes are allowed.
#ifndef ORVEX_PLATFORM_PARAM_DB_CONFIG_H
#define ORVEX_PLATFORM_PARAM_DB_CONFIG_H

#include <cstdint>

#include "platform/param/config.h"
#include "platform/param/param_db.h"

namespace orvex {

class ParamDBConfig : public IConfig {
 public:
  // db may be given later through _SetConfigDB, before any operation is used.
  explicit ParamDBConfig(ParamDB* db) : m_pConfigDB(db) {}

  IConfig* CastToIConfig() { return this; }

  // SetParam and ResetParamToFactorySetting ask _CanModifyParam(id) first,
  // ResetAllParamsToFactorySetting asks _CanModifyParams(); a refusal is
  // returned and nothing changes.
  Error GetParam(uint32_t id, uint32_t* value) override;
  Error SetParam(uint32_t id, uint32_t value) override;
  bool HasParam(uint32_t id) override;
  bool IsParamValueValid(uint32_t id, uint32_t value) override;
  // The database's public list (every parameter but the private ones).
  Error FetchSupportedParams(uint32_t** ids, uint32_t* count) override;
  Error ReturnSupportedParams(uint32_t* ids) override;
  Error ResetParamToFactorySetting(uint32_t id) override;
  Error ResetAllParamsToFactorySetting() override;
  bool IsComputedParam(uint32_t id) override;
  Error UpdateComputedParam(uint32_t id) override;
  Error UpdateAllComputedParams() override;
  Error FetchAllComputableParams(uint32_t** ids, uint32_t* count) override;
  Error ReturnAllComputableParams(uint32_t* ids) override;
  // Nothing to defer here: 0.
  Error InitConfig() override;
  Error GetFactorySetting(uint32_t id, uint32_t* value) override;

 protected:
  ~ParamDBConfig() = default;

  // Whether the parameters may change now; an error (typically a state
  // error carrying the object's state) refuses. The base allows.
  virtual Error _CanModifyParams();
  // Whether parameter id may change now; the base defers to _CanModifyParams.
  virtual Error _CanModifyParam(uint32_t id);

  void _SetConfigDB(ParamDB* db) { m_pConfigDB = db; }

 private:
  ParamDB* m_pConfigDB;
};

}  // namespace orvex

#endif
