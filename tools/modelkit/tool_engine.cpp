/*
 * Brings up the engine in dependency order (base, recognition component, model) and keeps each
 * handle in a member, so the destructor can also undo a start that stopped partway.
 */
#include "modelkit/tool_engine.h"

#include "modelkit/block_bytes.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_stream.h"
#include "platform/handle.h"

namespace orvex {

ToolEngine::~ToolEngine() {
  (void)vx_ObjClose(&m_hAcMod);
  // Still null if LoadModel never ran or failed before this component was created.
  if (!vx_ComponentIsNull(m_hAsr)) (void)vx_ComponentTerminate(&m_hAsr);
  if (!vx_ComponentIsNull(m_hBase)) (void)vx_ComponentTerminate(&m_hBase);
}

std::string ToolEngine::LoadModel(const uint8_t* bytes, size_t size, const std::string& name, IAcMod** model) {
  VX_STREAM_IN in{};
  if (vx_CreateBaseComponent(ToolHeap(), nullptr, nullptr, &m_hBase) != VX_OK ||
      vx_InitAsr(m_hBase, ToolHeap(), nullptr, &m_hAsr) != VX_OK ||
      vx_StreamInOpenMemory(bytes, size, ToolHeap(), nullptr, &in) != VX_OK)
    return std::string("the engine does not start: ") + err_LastInfo().text;
  // The result is held so that the stream gets closed whether or not the load succeeded.
  const VX_ERROR loaded = vx_CreateAcMod(m_hAsr, in.pFuncs, in.pInst, nullptr, 0, &m_hAcMod);
  (void)vx_StreamInClose(&in);
  if (loaded != VX_OK) return name + ": the engine refuses the model: " + err_LastInfo().text;
  void* p = nullptr;
  if (vxi_ObjQueryInterface(m_hAcMod, VX_IID_IACMOD, "hAcMod", "iid", &p))
    return "the model has no acoustic-model interface";
  *model = static_cast<IAcMod*>(p);
  // Only this path sets *model; the destructor closes the object behind it, so callers must not
  // use it after this ToolEngine is gone.
  return std::string();
}

}  // namespace orvex
