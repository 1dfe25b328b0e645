// Feeds first-pass spelling context streams through vx_CreateCtx (input:
// see context_stream_input.h; the seeds, written by the spelling context
// tests, hold the tiny test model and a context of three letters). A
// context that loads has its word-pair network walked (every follower and
// pronunciation entry within its arrays) and is archived again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "context_stream_input.h"
#include "platform/handle.h"
#include "platform/stream/mem_stream.h"
#include "spell/pass1_spell_context.h"

namespace orvex {
namespace {

void Exercise(VX_HOBJ hCtx, const uint8_t*, size_t) {
  void* itf = nullptr;
  if (vxi_HandleObject(hCtx)->QueryInterface(VX_DPID_PASS1SPELL, &itf)) return;
  auto& ctx = *static_cast<Pass1SpellContext*>(static_cast<ICtxPass1Spell*>(itf));
  WordPairContext* w = ctx.BorrowWordPair();
  if (w == nullptr) std::abort();
  const uint32_t W = w->BorrowInfo()->wordCount;
  const uint32_t* syntax = w->BorrowSyntax();
  const uint32_t* bow = w->BorrowBeginOfWords();
  const uint32_t dictLen = bow[bow[W]];
  for (uint32_t k = 0; k < W; ++k) {
    if (syntax[k] > syntax[k + 1] || syntax[k + 1] > syntax[W]) std::abort();
    for (uint32_t f = syntax[k]; f < syntax[k + 1]; ++f)
      if (syntax[f] >= W) std::abort();
    for (uint32_t b = bow[k]; b < bow[k + 1]; ++b)
      if (bow[b] >= dictLen) std::abort();
  }
  OOCAllocator& a = *ctx.BorrowAllocator();
  MemOutStream* out = nullptr;
  if (MemOutStream::Create(a, a, &out)) return;
  BinBlockStreamWriter* wr = nullptr;
  const StreamOut stream{out->Funcs(), out->StreamContext(), nullptr};
  if (!BinBlockStreamWriter::CreateTypeLess(a, a, stream, 0, &wr)) {
    if (ctx.Archive(*wr)) {
      wr->Abandon();
    } else {
      (void)wr->Finish();
    }
    wr->DecRefCount();
  }
  (void)OOC_PlacementDeleteObject(a, out);
}

}  // namespace
}  // namespace orvex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvex::RunContextStreamInput(data, size, orvex::Exercise);
}
