// Feeds statistical-LM context streams through vx_CreateCtx. An input is a
// u32 model size, the model stream, then the context stream (the seeds,
// written by the SLM context tests, hold the tiny test model and a toy
// context written for it). A context that loads lends its categories and
// word lists, and takes one new word into its first category.
#include <cstddef>
#include <cstdint>

#include "slm/slm_context.h"
#include "context_stream_input.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "orvex/vx_platform.h"
#include "orvex/vx_stream.h"
#include "platform/handle.h"
#include "platform/stream/byte_order.h"

namespace orvex {
namespace {

uint32_t Walk(SlmContext& ctx) {
  uint32_t sum = 0;
  transdict& d = *ctx.BorrowTransDict();
  for (uint32_t w = 0; w < d.WordCount(); ++w)
    for (uint32_t k = 0; k < d.TranscriptionCount(w); ++k) {
      const SlmWordList l = ctx.WordsAt(d.Slots(w)[k]);
      for (uint32_t i = 0; i < l.count; ++i) sum += l.words[i];
    }
  return sum;
}

void Exercise(VX_HOBJ hCtx, const uint8_t*, size_t) {
  void* itf = nullptr;
  if (vxi_HandleObject(hCtx)->QueryInterface(VX_IID_ICTXSLM, &itf)) return;
  SlmContext& ctx = *static_cast<SlmContext*>(static_cast<ICtxSlm*>(itf));
  volatile uint32_t sink = Walk(ctx);
  const VX_SLMCATEGORY* cats = nullptr;
  uint32_t n = 0;
  if (vx_SlmCtxBorrowCategories(hCtx, &cats, &n) != VX_OK || n == 0) return;
  uint16_t units[2] = {1, 2};
  ::VX_TRANSCRIPTION tr{8, units, sizeof units};
  ::VX_TERMINAL t{};
  t.szOrthography = "added";
  t.pTranscriptions = &tr;
  t.nbrTranscriptions = 1;
  uint32_t status[3];
  if (vx_SlmCtxAddTerminal(hCtx, cats[0].categoryId, &t, status) == VX_OK) sink = sink + Walk(ctx);
  (void)sink;
}

}  // namespace
}  // namespace orvex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvex::RunContextStreamInput(data, size, orvex::Exercise);
}
