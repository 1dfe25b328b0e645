// ConfigOrvexObject: an OrvexObject that owns a parameter database and
// answers IConfig over it. Subclasses declare their parameters in the
// database, override the IConfig operations they extend (calling the base
// operation first), and decide through the two hooks when changes are
// allowed.
#ifndef ORVEX_PLATFORM_PARAM_CONFIG_OBJECT_H
#define ORVEX_PLATFORM_PARAM_CONFIG_OBJECT_H

#include <cstdint>

#include "platform/object.h"
#include "platform/param/config.h"
#include "platform/param/param_db.h"

class ConfigOrvexObject : public OrvexObject, public IConfig {
 public:
  // The object is freed on mem; the database takes its memory from own.
  ConfigOrvexObject(OOCAllocator* mem, OOCAllocator* own) : OrvexObject(mem), m_paramDB(own) {}
  explicit ConfigOrvexObject(OOCAllocator* alloc) : ConfigOrvexObject(alloc, alloc) {}

  // Answers VX_IID_ICONFIG; other ids go to OrvexObject.
  Error QueryInterface(uint32_t iid, void** out) override;

  IConfig* CastToIConfig() { return this; }
  ParamDB& BorrowParamDB() { return m_paramDB; }
  const ParamDB& BorrowParamDB() const { return m_paramDB; }

  // IConfig over the database. SetParam and ResetParamToFactorySetting ask
  // _CanModifyParam(id) first, ResetAllParamsToFactorySetting asks
  // _CanModifyParams(); a refusal is returned and nothing changes.
  Error GetParam(uint32_t id, uint32_t* value) override;
  Error SetParam(uint32_t id, uint32_t value) override;
  bool HasParam(uint32_t id) override;
  bool IsParamValueValid(uint32_t id, uint32_t value) override;
  Error FetchSupportedParams(uint32_t** ids, uint32_t* count) override;
  Error ReturnSupportedParams(uint32_t* ids) override;
  Error ResetParamToFactorySetting(uint32_t id) override;
  Error ResetAllParamsToFactorySetting() override;
  bool IsComputedParam(uint32_t id) override;
  Error UpdateComputedParam(uint32_t id) override;
  Error UpdateAllComputedParams() override;
  Error FetchAllComputableParams(uint32_t** ids, uint32_t* count) override;
  Error ReturnAllComputableParams(uint32_t* ids) override;
  Error InitConfig() override;
  Error GetFactorySetting(uint32_t id, uint32_t* value) override;

 protected:
  // Whether the object's parameters may change now; an error (typically a
  // state error carrying the object's state) refuses. The base allows.
  virtual Error _CanModifyParams();
  // Whether parameter id may change now; the base defers to _CanModifyParams.
  virtual Error _CanModifyParam(uint32_t id);

 private:
  ParamDB m_paramDB;
};

#endif
