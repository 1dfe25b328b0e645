// Feeds lexical-tree context streams through vx_CreateCtx (input: see
// context_stream_input.h; the seeds, written by the lexical-tree context
// tests, hold the tiny test model and a one-slot grammar with an
// alternative). A context that loads is walked (its word-end table and the
// pronunciations of its graph's transition lists), merges its own stream
// and is archived again.
#include <cstddef>
#include <cstdint>

#include "context/tree/lextree_context.h"
#include "context_stream_input.h"
#include "platform/handle.h"
#include "platform/stream/mem_stream.h"

namespace orvex {
namespace {

void Exercise(VX_HOBJ hCtx, const uint8_t* bytes, size_t size) {
  void* itf = nullptr;
  if (vxi_HandleObject(hCtx)->QueryInterface(VX_IID_IBNFCONTEXT, &itf)) return;
  LexTreeContext& ctx = *static_cast<LexTreeContext*>(static_cast<IBnfContext*>(itf));
  uint32_t ends = 0;
  const LexTreeWordEnd* table = ctx.BorrowWordEnds(&ends);
  fsm& g = *ctx.BorrowFsm();
  volatile uint32_t sink = ctx.CalcAccuracy();
  for (uint32_t id = 0; id < g.GetNbrNodeIDs(); ++id) {
    const fsmnode* n = g.GetNode(id);
    if (n == nullptr || n->trans == nullptr) continue;
    for (uint32_t k = 0; k < (n->trans[0] & kFstlCountMask); ++k) {
      const uint32_t idx = n->trans[1 + k];
      if (idx >= ends || table[idx].node == nullptr) continue;
      const uint16_t* units = nullptr;
      uint16_t count = 0, kind = 0;
      if (!ctx.BorrowLexTree()->GetTranscription(table[idx].node, &units, &count, &kind))
        for (uint16_t i = 0; i < count; ++i) sink = sink + units[i];
    }
  }
  (void)sink;
  // Its own stream merged in: refused at the latest by the grammar names,
  // after the tree, graph, strings and lists were read.
  (void)ctx.Merge(bytes, static_cast<uint32_t>(size), 0);
  OOCAllocator& a = *ctx.BorrowAllocator();
  MemOutStream* out = nullptr;
  if (MemOutStream::Create(a, a, &out)) return;
  BinBlockStreamWriter* w = nullptr;
  const StreamOut stream{out->Funcs(), out->StreamContext(), nullptr};
  if (!BinBlockStreamWriter::CreateTypeLess(a, a, stream, 0, &w)) {
    if (ctx.Archive(*w)) {
      w->Abandon();
    } else {
      (void)w->Finish();
    }
    w->DecRefCount();
  }
  (void)OOC_PlacementDeleteObject(a, out);
}

}  // namespace
}  // namespace orvex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvex::RunContextStreamInput(data, size, orvex::Exercise);
}
