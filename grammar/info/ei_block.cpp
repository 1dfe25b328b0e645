/*
 * Runs a caller's write function between opening and finishing a block stream in memory, then
 * hands out the bytes.
 */
#include "grammar/info/ei_block.h"

#include "platform/stream/mem_stream.h"

namespace orvex {

Error GrammarInfoWriteBlock(OOCAllocator& alloc, uint32_t blockType, uint32_t version, uint32_t nSections,
                            Error (*write)(void* self, BinBlockStreamWriter& writer), void* self, uint8_t** buffer,
                            uint32_t* size) {
  *buffer = nullptr;
  *size = 0;
  MemOutStream* ms = nullptr;
  VX_TRY(MemOutStream::Create(alloc, alloc, &ms));
  StreamOut so;
  // Each step runs only while e is clear, so every path reaches the cleanup below.
  Error e = stm_StreamOutRegister(ms->Funcs(), ms->StreamContext(), nullptr, &so);
  BinBlockStreamWriter* w = nullptr;
  if (!e) e = BinBlockStreamWriter::Create(alloc, alloc, so, blockType, version, nSections, 0, &w);
  if (!e) e = write(self, *w);
  if (!e) e = w->Finish();
  // The memory stream reports a failed allocation as a short write.
  if (e && ms->InError()) e = err_GenerateErrorResource();
  if (w != nullptr) {
    // After an error the writer is abandoned before its reference is dropped.
    if (e) w->Abandon();
    w->DecRefCount();
  }
  // The buffer is detached before the stream is destroyed; on earlier errors the outputs stay null
  // and 0.
  if (!e) {
    OOCAllocator* from = nullptr;
    e = ms->ReleaseBuffer(buffer, size, &from);
  }
  (void)OOC_PlacementDeleteObject(alloc, ms);
  return e;
}

}  // namespace orvex
