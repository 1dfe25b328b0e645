// FSTBufferBuilder: the base of the writers that turn an FST into a stored
// buffer. It owns the destination: a memory stream of its own, from which the
// finished buffer is borrowed or taken over, or a caller's output function
// table and stream. Subclasses implement ConvertFST and write through Write
// and PatchU32, which keep the write position.
#ifndef ORVEX_FST_FST_BUFFER_BUILDER_H
#define ORVEX_FST_FST_BUFFER_BUILDER_H

#include <cstdint>

#include "fst/fst.h"
#include "orvex/vx_platform.h"
#include "platform/stream/mem_stream.h"

namespace orvex {

using FSTOutputFunctions = VX_STREAM_OUT_FUNCS;

// Largest output of a writer, in bytes.
constexpr uint32_t FSTBufferBuilderMaxSize = 0x7FFFFFFFu;

class FSTBufferBuilder : public Object {
 public:
  // Writes into a memory stream of its own, made by Init.
  explicit FSTBufferBuilder(OOCAllocator& heap) : m_pHeap(&heap) {}
  // Writes into the caller's stream; word is stored only.
  FSTBufferBuilder(OOCAllocator& heap, const FSTOutputFunctions& funcs, void* stream, uint32_t word)
      : m_pHeap(&heap), m_funcs(funcs), m_pStream(stream), m_word(word) {}
  // Tells the stream that writing is finished (unless Finish did) and
  // destroys the own memory stream.
  ~FSTBufferBuilder() override;

  // Creates the own memory stream (memory variant only).
  Error Init();

  virtual Error ConvertFST(FST* fst) = 0;

  // Calls the finished function once; a failure is the callback error
  // "pffinished". Call it before destruction to learn its result.
  Error Finish();

  uint32_t GetSize() const;
  // Lends the memory stream's buffer; without one sets nothing.
  Error BorrowBuffer(const uint8_t** buffer, uint32_t* size) const;
  // Hands the memory stream's buffer over, with the allocator that frees it;
  // without one the outputs are none and 0.
  Error ReleaseBuffer(uint8_t** buffer, uint32_t* size, OOCAllocator** alloc);

  uint32_t Position() const { return m_position; }
  uint32_t Word() const { return m_word; }

 protected:
  // Writes bytes at the position; refuses to go beyond 0x7FFFFFFF bytes
  // ("pfwrite: buffer too big") and reports a short write as "pfwrite".
  Error Write(const void* data, uint32_t bytes) {
    // Inline while the own memory stream has room: writers of many small
    // records pay no call per record. Everything else takes WriteOut.
    if (m_pMemStream != nullptr && data != nullptr && bytes != 0 && bytes <= FSTBufferBuilderMaxSize - m_position &&
        m_pMemStream->HasRoom(bytes)) {
      (void)m_pMemStream->Write(data, bytes);
      m_position += bytes;
      return kOk;
    }
    return WriteOut(data, bytes);
  }
  // Overwrites a little-endian word at an earlier offset and seeks back.
  Error PatchU32(uint32_t offset, uint32_t value);
  void SetBufferSize(uint32_t size) { m_bufferSize = size; }
  Error WriteOut(const void* data, uint32_t bytes);

  OOCAllocator* m_pHeap;
  FSTOutputFunctions m_funcs{};
  void* m_pStream = nullptr;
  uint32_t m_word = 0;
  MemOutStream* m_pMemStream = nullptr;
  uint32_t m_position = 0;
  uint32_t m_bufferSize = 0;

 private:
  bool m_finished = false;
};

}  // namespace orvex

#endif
