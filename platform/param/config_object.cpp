#include "platform/param/config_object.h"

namespace orvex {

Error ConfigOrvexObject::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_ICONFIG) {
    *out = static_cast<IConfig*>(this);
    return kOk;
  }
  return OrvexObject::QueryInterface(iid, out);
}

}  // namespace orvex
