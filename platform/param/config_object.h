// ConfigOrvexObject: an OrvexObject that owns a parameter database and
// answers IConfig over it (ParamDBConfig). Subclasses declare their
// parameters in the database, override the IConfig operations they extend
// (calling the base operation first), and decide through the hooks
// _CanModifyParams and _CanModifyParam when changes are allowed.
#ifndef ORVEX_PLATFORM_PARAM_CONFIG_OBJECT_H
#define ORVEX_PLATFORM_PARAM_CONFIG_OBJECT_H

#include <cstdint>

#include "platform/object.h"
#include "platform/param/db_config.h"
#include "platform/param/param_db.h"

namespace orvex {

class ConfigOrvexObject : public OrvexObject, public ParamDBConfig {
 public:
  // The object is freed on mem; the database takes its memory from own.
  ConfigOrvexObject(OOCAllocator* mem, OOCAllocator* own)
      : OrvexObject(mem), ParamDBConfig(&m_paramDB), m_paramDB(own) {}
  explicit ConfigOrvexObject(OOCAllocator* alloc) : ConfigOrvexObject(alloc, alloc) {}

  // Answers VX_IID_ICONFIG; other ids go to OrvexObject.
  Error QueryInterface(uint32_t iid, void** out) override;

  ParamDB& BorrowParamDB() { return m_paramDB; }
  const ParamDB& BorrowParamDB() const { return m_paramDB; }

 private:
  ParamDB m_paramDB;
};

}  // namespace orvex

#endif
