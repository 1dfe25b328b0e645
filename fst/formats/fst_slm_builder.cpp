/*
 * Packages an FST and a block of caller data behind one 64-byte header, through the write and seek
 * callbacks held by the base class. Convert drives the work: it writes a header with two words
 * still open, copies the FST's stored form, pads it, seeks back to fill in those words and then
 * appends the data. m_position mirrors the stream's offset, so a write or seek that went around
 * the helpers would upset the padding, the patched offsets and the final size.
 */
#include "fst/formats/fst_slm_builder.h"

#include "fst/formats/fst_bytes.h"
#include "fst/formats/fst_factory.h"

namespace orvex {

namespace {

constexpr int32_t kParameters[FSTSLMParameterCount] = {100, 0, -1, 0, 100};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kProperties = 16;

}  // namespace

FSTSLMBuilder::~FSTSLMBuilder() { m_pHeap->Free(m_pParameters); }

Error FSTSLMBuilder::Setup() {
  VX_TRY(m_pHeap->MallocArray(FSTSLMParameterCount, &m_pParameters));
  for (uint32_t i = 0; i < FSTSLMParameterCount; ++i) m_pParameters[i] = kParameters[i];
  return kOk;
}

Error FSTSLMBuilder::Create(OOCAllocator& mem, OOCAllocator& alloc, FSTSLMBuilder** out) {
  return OOC_CreateObject(
      mem, out,
      [](FSTSLMBuilder* b) {
        VX_TRY(b->Init());
        return b->Setup();
      },
      alloc);
}

Error FSTSLMBuilder::CreateToStream(OOCAllocator& mem, OOCAllocator& alloc, const FSTOutputFunctions& funcs,
                                    void* stream, uint32_t word, FSTSLMBuilder** out) {
  // Seeking is as necessary as writing, since Convert goes back to patch the header.
  if (funcs.pfwrite == nullptr || funcs.pfseek == nullptr) return err_GenerateErrorArg("funcs");
  return OOC_CreateObject(
      mem, out, [](FSTSLMBuilder* b) { return b->Setup(); }, alloc, funcs, stream, word);
}

Error FSTSLMBuilder::WriteElement(const void* data, uint32_t count) {
  if (count > FSTBufferBuilderMaxSize - m_position) return err_GenerateErrorCallback(kFSTFileTooBig);
  if (count == 0) return kOk;
  // The block goes out as one element of count bytes, so success is a return of 1 and not of
  // count.
  const size_t written = m_funcs.pfwrite(data, count, 1, m_pStream);
  m_position += count;
  if (written != 1) return err_GenerateErrorCallback("pfwrite");
  return kOk;
}

Error FSTSLMBuilder::SeekTo(uint32_t offset) {
  m_position = offset;
  if (m_funcs.pfseek(m_pStream, static_cast<long>(offset), 0) != 0) return err_GenerateErrorCallback("pfseek");
  return kOk;
}

Error FSTSLMBuilder::WriteWordAt(uint32_t offset, uint32_t value) {
  uint8_t word[4];
  vx_PutU32LE(word, value);
  VX_TRY(SeekTo(offset));
  return WriteElement(word, 4);
}

Error FSTSLMBuilder::Convert(FST* fst, const void* data, uint32_t dataSize) {
  if (fst == nullptr) return err_GenerateErrorArg("fst");
  if (data == nullptr && dataSize != 0) return err_GenerateErrorArg("data");
  m_position = 0;
  SetBufferSize(0);
  uint8_t header[FSTSLMHeaderSize] = {};
  vx_PutStoredHeader(header, kVersion, FSTClassSlm, FSTTypeTransducer, kProperties, FSTSLMHeaderSize, 0);
  vx_PutU32LE(header + 32, dataSize);
  for (uint32_t i = 0; i < FSTSLMParameterCount; ++i)
    vx_PutU32LE(header + 36 + 4 * i, static_cast<uint32_t>(m_pParameters[i]));
  VX_TRY(WriteElement(header, FSTSLMHeaderSize));

  uint32_t size = 0;
  VX_TRY(fst->FillBuffer(nullptr, &size));
  uint8_t* stored = nullptr;
  VX_TRY(m_pHeap->MallocArray(size, &stored));
  uint32_t filled = size;
  Error err = fst->FillBuffer(stored, &filled);
  // A second size that differs would contradict both the allocation and the size word patched in
  // below.
  if (!err && filled != size) err = err_GenerateErrorInternal();  // the FST changed between the calls
  if (!err) err = WriteElement(stored, size);
  m_pHeap->Free(stored);
  VX_TRY(err);

  // A 70-byte FST ends at 64 + 70 = 134; two filler bytes follow and aligned becomes 136.
  const uint8_t filler = FSTSLMFiller;
  while (m_position % 4 != 0) VX_TRY(WriteElement(&filler, 1));
  const uint32_t aligned = m_position;
  // Word 24 gets the size without the filler. Both patches move the stream, so the seek back to
  // aligned must come before the data is written.
  VX_TRY(WriteWordAt(24, size));
  VX_TRY(WriteWordAt(28, aligned));
  VX_TRY(SeekTo(aligned));
  VX_TRY(WriteElement(data, dataSize));
  SetBufferSize(m_position);
  return Finish();
}

Error FSTSLMBuilder::ConvertFromBuffer(const uint8_t* buffer, uint32_t size, const void* data, uint32_t dataSize) {
  FST* fst = nullptr;
  VX_TRY(FSTCreateFromBuffer(*m_pHeap, nullptr, size, buffer, nullptr, &fst));
  const Error err = Convert(fst, data, dataSize);
  // Gives up the factory's reference whether or not Convert succeeded; err already holds the
  // result.
  fst->DecRefCount();
  return err;
}

}  // namespace orvex
