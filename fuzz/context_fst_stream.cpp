// Feeds FST context streams through vx_CreateCtx (context_stream_fuzz.h;
// the seeds, written by the FST context tests, hold the tiny test model and
// a grammar written for it). A context that loads is walked: its search
// FST, strings and user ids.
#include "context_stream_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvex::RunContextStream(data, size, orvex::WalkContext);
}
