// Feeds tree context streams through vx_CreateCtx. An input is a u32 model
// size, the model stream, then the context stream (the seeds, written by
// the tree context tests, hold the tiny test model and a tree context
// written for it). A context that loads is walked (its lexicon and its
// accuracy estimate over the tree) and then merges its own stream, so that
// mutations also reach the merge of a second stream's buffer.
#include <cstddef>
#include <cstdint>

#include "context/tree/tree_context.h"
#include "context_stream_input.h"
#include "platform/handle.h"

namespace orvex {
namespace {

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
  return orvex::RunContextStreamInput(data, size, orvex::Exercise);
}
