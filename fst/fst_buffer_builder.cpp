/*
 * Routes a writer's bytes either to a memory stream made by Init or to the caller's function
 * table, and keeps the write position itself. Init copies the memory stream's functions into the
 * same table, so Finish and PatchU32 need no separate case for it. The size and buffer queries go
 * to the memory stream; without one, GetSize falls back to the size a subclass has set.
 */
#include "fst/fst_buffer_builder.h"

namespace orvex {

FSTBufferBuilder::~FSTBufferBuilder() {
  (void)Finish();
  if (m_pMemStream != nullptr) (void)OOC_PlacementDeleteObject(*m_pHeap, m_pMemStream);
}

Error FSTBufferBuilder::Init() {
  VX_TRY(MemOutStream::Create(*m_pHeap, *m_pHeap, &m_pMemStream));
  m_funcs = *m_pMemStream->Funcs();
  m_pStream = m_pMemStream->StreamContext();
  return kOk;
}

Error FSTBufferBuilder::Finish() {
  if (m_finished || m_funcs.pffinished == nullptr) return kOk;
  // Set before the call, so a failed finish is not repeated when the destructor calls Finish
  // again.
  m_finished = true;
  if (m_funcs.pffinished(m_pStream, 0) != 0) return err_GenerateErrorCallback("pffinished");
  return kOk;
}

uint32_t FSTBufferBuilder::GetSize() const {
  return m_pMemStream != nullptr ? m_pMemStream->GetSize() : m_bufferSize;
}

Error FSTBufferBuilder::BorrowBuffer(const uint8_t** buffer, uint32_t* size) const {
  if (m_pMemStream == nullptr) return kOk;
  VX_TRY(m_pMemStream->BorrowBuffer(buffer));
  *size = m_pMemStream->GetSize();
  return kOk;
}

Error FSTBufferBuilder::ReleaseBuffer(uint8_t** buffer, uint32_t* size, OOCAllocator** alloc) {
  if (m_pMemStream == nullptr) {
    *buffer = nullptr;
    *size = 0;
    *alloc = nullptr;
    return kOk;
  }
  return m_pMemStream->ReleaseBuffer(buffer, size, alloc);
}

Error FSTBufferBuilder::WriteOut(const void* data, uint32_t bytes) {
  // Written as a subtraction because m_position + bytes could wrap in 32 bits. A write that ends
  // exactly at 0x7FFFFFFF still passes.
  if (bytes > FSTBufferBuilderMaxSize - m_position)
    return err_GenerateErrorCallback("pfwrite: buffer too big");
  if (bytes == 0) return kOk;
  // The own memory stream takes the bytes without the function table's
  // indirection (bytes stays below its limit, checked above).
  const size_t written =
      m_pMemStream != nullptr ? m_pMemStream->Write(data, bytes) : m_funcs.pfwrite(data, 1, bytes, m_pStream);
  if (written != bytes) return err_GenerateErrorCallback("pfwrite");
  m_position += bytes;
  return kOk;
}

Error FSTBufferBuilder::PatchU32(uint32_t offset, uint32_t value) {
  uint8_t word[4];
  vx_PutU32LE(word, value);
  if (m_funcs.pfseek(m_pStream, static_cast<long>(offset), 0) != 0)
    return err_GenerateErrorCallback("pfseek");
  if (m_funcs.pfwrite(word, 1, 4, m_pStream) != 4) return err_GenerateErrorCallback("pfwrite");
  // m_position has not moved and still marks the end of the output; without this seek the next
  // write would land right after the patched word.
  if (m_funcs.pfseek(m_pStream, static_cast<long>(m_position), 0) != 0)
    return err_GenerateErrorCallback("pfseek");
  return kOk;
}

}  // namespace orvex
