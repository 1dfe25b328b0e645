// FSTSLMBuilder: writes the slm-class buffer (class 20), which packages the
// stored form of any FST with a block of the caller's data:
//   0  "QFST", version 1, class 20, type 2, properties 16 (words, LE)
//   20 64 (offset of the FST), its size, the data offset (the FST's end
//      raised to a multiple of 4), the data size
//   36 five parameter words, 56 eight zero bytes
//   64 the FST as its FillBuffer gives it, filler 0xAB up to a multiple of
//      4, then the data.
// It writes into a memory stream of its own or to a caller's stream.
#ifndef ORVEX_FST_FORMATS_FST_SLM_BUILDER_H
#define ORVEX_FST_FORMATS_FST_SLM_BUILDER_H

#include <cstdint>

#include "fst/fst.h"
#include "fst/fst_buffer_builder.h"

namespace orvex {

constexpr uint32_t FSTSLMHeaderSize = 64;
constexpr uint8_t FSTSLMFiller = 0xAB;
constexpr uint32_t FSTSLMParameterCount = 5;

class FSTSLMBuilder : public FSTBufferBuilder {
 public:
  explicit FSTSLMBuilder(OOCAllocator& alloc) : FSTBufferBuilder(alloc) {}
  FSTSLMBuilder(OOCAllocator& alloc, const FSTOutputFunctions& funcs, void* stream, uint32_t word)
      : FSTBufferBuilder(alloc, funcs, stream, word) {}
  ~FSTSLMBuilder() override;

  // Into a memory stream of its own.
  static Error Create(OOCAllocator& mem, OOCAllocator& alloc, FSTSLMBuilder** out);
  // Onto the caller's stream; nothing is written before Convert.
  static Error CreateToStream(OOCAllocator& mem, OOCAllocator& alloc, const FSTOutputFunctions& funcs, void* stream,
                              uint32_t word, FSTSLMBuilder** out);

  // Writes the whole buffer and ends with the stream's finished call.
  Error Convert(FST* fst, const void* data, uint32_t dataSize);
  // Reads a stored FST buffer with the factory and converts it.
  Error ConvertFromBuffer(const uint8_t* buffer, uint32_t size, const void* data, uint32_t dataSize);
  // The base's finished call, made by Convert.
  Error ConvertFST(FST* fst) override { return Convert(fst, nullptr, 0); }

  const int32_t* Parameters() const { return m_pParameters; }

 private:
  Error Setup();
  // Writes count bytes as one element.
  Error WriteElement(const void* data, uint32_t count);
  Error SeekTo(uint32_t offset);
  Error WriteWordAt(uint32_t offset, uint32_t value);

  int32_t* m_pParameters = nullptr;
};

}  // namespace orvex

#endif
