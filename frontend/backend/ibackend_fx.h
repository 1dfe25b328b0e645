// The back-end front end's own interface, as seen by the recognizer object
// that owns one: load and unload the acoustic model whose features it
// produces, and switch to reprocessing the utterance for a second pass.
// The object behind it also answers IConsumer and IProducer.
#ifndef ORVEX_FRONTEND_BACKEND_IBACKEND_FX_H
#define ORVEX_FRONTEND_BACKEND_IBACKEND_FX_H

#include <cstdint>

#include "platform/error.h"

namespace orvex {

class IAcMod;

constexpr uint32_t VX_IID_IBACKENDFX = 0x2E29CC89u;

class IBackendFx {
 public:
  virtual Error LoadAcMod(IAcMod* acmod) = 0;
  virtual Error UnloadAcMod() = 0;
  // *pStarted is 1 when the back end holds features for a second pass and
  // has restarted on them, else 0.
  virtual Error StartSecondPassProcessing(uint32_t* pStarted) = 0;

 protected:
  ~IBackendFx() = default;
};

}  // namespace orvex

#endif  // ORVEX_FRONTEND_BACKEND_IBACKEND_FX_H
