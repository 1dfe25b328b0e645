// Feeds callback-matcher context streams through vx_CreateCtx
// (context_stream_fuzz.h; the seeds, written by the ICF tests, hold the
// tiny test model and a matcher stream written for it). A context that
// loads is walked.
#include "context_stream_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvex::RunContextStream(data, size, orvex::WalkContext);
}
