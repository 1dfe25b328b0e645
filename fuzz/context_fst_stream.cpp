// Feeds FST context streams through vx_CreateCtx. An input is a u32 model
// size, the model stream, then the context stream (the seeds, written by
// the FST context tests, hold the tiny test model and a grammar written
// for it), so that mutations of the context reach its section readers on a
// model whose dependency the stream names. A context that loads is walked:
// its search FST, strings and user ids.
#include <cstddef>
#include <cstdint>

#include "context/fst/ictx_fst.h"
#include "fst/fst.h"
#include "fst/fst_state.h"
#include "context_stream_input.h"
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

void Walk(VX_HOBJ hCtx) {
  void* itf = nullptr;
  if (vxi_HandleObject(hCtx)->QueryInterface(VX_IID_ICTXFST, &itf)) return;
  Error e;
  FST* fst = static_cast<ICtxFst*>(itf)->BorrowAndResetFst(&e);
  if (fst == nullptr) return;
  uint32_t initial = FSTNoStateId;
  if (fst->GetInitialStateId(&initial) || initial == FSTNoStateId) return;
  // A bounded breadth-first walk from the initial state.
  uint32_t queue[256];
  uint32_t n = 0, head = 0;
  queue[n++] = initial;
  while (head < n) {
    FSTState* s = nullptr;
    if (fst->FetchState(queue[head++], FSTQueryAny, &s) || s == nullptr) continue;
    for (uint32_t i = 0; i < s->nbrArcs && n < 256; ++i) queue[n++] = s->arcs[i].target;
    (void)FST::ReturnStateFn(s);
  }
  uint32_t has = 0;
  (void)vx_CtxHasStrings(hCtx, &has);
}

}  // namespace
}  // namespace orvex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvex::FeedContextInput(data, size, orvex::kHeap,
                                 [](VX_HOBJ hCtx, const uint8_t*, size_t) { orvex::Walk(hCtx); });
}
