// Feeds list context streams through vx_CreateCtx (context_stream_fuzz.h;
// the seeds, written by the list tests, hold the tiny test model and a list
// archived for it). A list that loads is walked: its search FST and
// strings, its user ids, an addition and a commit.
#include "context_stream_fuzz.h"

namespace {

void WalkList(VX_HOBJ hCtx) {
  orvex::WalkContext(hCtx);
  VX_USERID* ids = nullptr;
  uint32_t n = 0;
  if (vx_ListCtxFetchUserIDs(hCtx, &ids, &n) == VX_OK) (void)vx_ListCtxReturnUserIDs(hCtx, ids);
  uint32_t has = 0;
  (void)vx_ListCtxHasUserID(hCtx, 0, 1, &has);
  static const uint16_t units[] = {1, 2};
  const VX_TRANSCRIPTION tr = {VX_TRANSTYPE_SPEECHUNITS, units, sizeof(units)};
  const VX_GRM_TERMINAL t = {"x", 0, 1, &tr, 1};
  VX_GRM_ADD_STATUS st{};
  if (vx_ListCtxAddTermSeq(hCtx, &t, 1, &st) == VX_OK) (void)vx_ListCtxCommit(hCtx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvex::RunContextStream(data, size, WalkList);
}
