// Feeds grammar context streams holding filled slots through vx_CreateCtx
// (context_stream_fuzz.h; the seeds, written by the slot tests, hold the
// tiny test model and a grammar stored with a word list in its slots), so
// that mutations reach the slot archive's table and its stored contexts. A
// context that loads is walked, its slots listed and emptied.
#include "context_stream_fuzz.h"

namespace {

void WalkHost(VX_HOBJ hCtx) {
  orvex::WalkContext(hCtx);
  const char** names = nullptr;
  uint32_t n = 0;
  if (vx_HostCtxFetchSlots(hCtx, &names, &n) != VX_OK) return;
  for (uint32_t i = 0; i < n; ++i) (void)vx_HostCtxClearCtx(hCtx, names[i]);
  (void)vx_HostCtxReturnSlots(hCtx, names);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvex::RunContextStream(data, size, WalkHost);
}
