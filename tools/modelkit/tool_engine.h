// The engine as the developer tools hold it while they compile over an
// acoustic model: a base component, the speech-recognition component on it
// and one loaded model, all on the process heap, taken down in reverse order
// when the holder goes.
#ifndef ORVEX_TOOLS_MODELKIT_TOOL_ENGINE_H
#define ORVEX_TOOLS_MODELKIT_TOOL_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "interfaces/iacmod.h"
#include "orvex/vx_asr.h"

namespace orvex {

class ToolEngine {
 public:
  ToolEngine() = default;
  ToolEngine(const ToolEngine&) = delete;
  ToolEngine& operator=(const ToolEngine&) = delete;
  ~ToolEngine();

  // Starts the components and loads the model's bytes (named `name` in the
  // texts). Empty on success with *model set; otherwise what failed, with
  // the engine's own text.
  std::string LoadModel(const uint8_t* bytes, size_t size, const std::string& name, IAcMod** model);

 private:
  VX_HCOMPONENT m_hBase = vx_GetNullObj(), m_hAsr = vx_GetNullObj();
  VX_HOBJ m_hAcMod = vx_GetNullObj();
};

}  // namespace orvex

#endif
