// Feeds tree context streams through vx_CreateCtx. An input is a u32 model
// size, the model stream, then the context stream (the seeds, written by
// the tree context tests, hold the tiny test model and a tree context
// written for it). A context that loads is walked (its lexicon and its
// accuracy estimate over the tree) and then merges its own stream, so that
// mutations also reach the merge of a second stream's buffer.
#include <cstddef>
#include <cstdint>

#include "context/tree/tree_context.h"
#include "fuzz_heap.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "orvex/vx_platform.h"
#include "orvex/vx_stream.h"
#include "platform/handle.h"
#include "platform/stream/byte_order.h"

namespace orvex {
namespace {

constexpr const VX_HEAP_INTERFACE* kHeap = &CappedFuzzHeap<size_t{64} << 20>::kInterface;

uint32_t Walk(TreeContext& ctx) {
  const TreeLexicon& lex = ctx.Lexicon();
  uint32_t sum = ctx.CalcAccuracy();
  for (uint32_t w = 0; w < lex.Info().wordCount; ++w) {
    uint32_t first = 0, end = 0;
    lex.WordProns(w, &first, &end);
    for (uint32_t p = first; p < end; ++p) {
      uint16_t type = 0;
      const void* units = nullptr;
      uint32_t n = 0;
      bool bytes = false;
      lex.Pron(p, &type, &units, &n, &bytes);
      for (uint32_t i = 0; i < n; ++i)
        sum += bytes ? static_cast<const uint8_t*>(units)[i] : static_cast<const uint16_t*>(units)[i];
    }
  }
  return sum;
}

void Exercise(VX_HOBJ hCtx, const uint8_t* stream, size_t size) {
  void* itf = nullptr;
  if (vxi_HandleObject(hCtx)->QueryInterface(VX_IID_ITREECONTEXT, &itf)) return;
  TreeContext& ctx = *static_cast<TreeContext*>(static_cast<ITreeContext*>(itf));
  volatile uint32_t sink = Walk(ctx);
  if (!ctx.Merge(stream, static_cast<uint32_t>(size), 0)) sink = sink + Walk(ctx);
  (void)sink;
}

}  // namespace
}  // namespace orvex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvex;
  if (size < 4) return 0;
  const uint32_t modelSize = vx_GetU32LE(data);
  if (modelSize > size - 4) return 0;
  const uint8_t* model = data + 4;
  const uint8_t* ctx = model + modelSize;
  const size_t ctxSize = size - 4 - modelSize;
  VX_HCOMPONENT hBase{}, hAsr{};
  if (vx_CreateBaseComponent(kHeap, nullptr, nullptr, &hBase) != VX_OK) return 0;
  VX_HOBJ hAcMod{}, hCtx{};
  VX_STREAM_IN in{};
  if (vx_InitAsr(hBase, kHeap, nullptr, &hAsr) == VX_OK &&
      vx_StreamInOpenMemory(model, modelSize, kHeap, nullptr, &in) == VX_OK) {
    const VX_ERROR e = vx_CreateAcMod(hAsr, in.pFuncs, in.pInst, nullptr, 0, &hAcMod);
    (void)vx_StreamInClose(&in);
    if (e == VX_OK && vx_StreamInOpenMemory(ctx, ctxSize, kHeap, nullptr, &in) == VX_OK) {
      if (vx_CreateCtx(hAsr, in.pFuncs, in.pInst, nullptr, 0, hAcMod, &hCtx) == VX_OK && hCtx.pObj != nullptr) {
        Exercise(hCtx, ctx, ctxSize);
        (void)vx_ObjClose(&hCtx);
      }
      (void)vx_StreamInClose(&in);
    }
  }
  // Terminating the base closes whatever is still open.
  (void)vx_ComponentTerminate(&hBase);
  return 0;
}
