// Hands a buffer reader a block of arbitrary bytes (a torn, foreign or
// other-order block) as if a started writer had filled it: the magics and
// the reader's state word are set, everything else (byte-order word, type
// and its counters, slot count, events, flags, frames) is the input. The
// reader must refuse a layout that does not fit and never touch a byte
// past the block, which is allocated to its exact size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "audio/audio_sink.h"
#include "audio/mthread_buf.h"
#include "fuzz_heap.h"

namespace orvex {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 17) return 0;
  const uint32_t blockSize = size < kShmHeaderSize ? kShmHeaderSize : static_cast<uint32_t>(size);
  uint8_t* block = static_cast<uint8_t*>(std::calloc(blockSize, 1));
  if (block == nullptr) return 0;
  std::memcpy(block, data, size);
  const uint32_t none = 0, writerMagic = kShmWriterMagicValue;
  std::memcpy(block + kShmReaderMagic, &none, 4);
  std::memcpy(block + kShmWriterMagic, &writerMagic, 4);
  std::memset(block + kShmReaderState, 0, 2);

  OOCAllocator a(&kFuzzHeap, nullptr);
  MThreadBufReader* reader = nullptr;
  AudioSink* sink = nullptr;
  if (!MThreadBufReader::Create(a, a, &reader) && !AudioSink::Create(a, a, &sink) && !reader->SetConsumer(sink) &&
      !reader->SetSharedMem(block, blockSize)) {
    const uint16_t started = kShmStarted;
    std::memcpy(block + kShmReaderState, &started, 2);
    if (!reader->Start()) {
      for (int step = 0; step < 400; ++step) {
        ChainEventRecord ev;
        uint32_t finished = 0, supply = 0;
        if (reader->Advance(&ev, &finished, &supply) || finished) break;
        const void* frame = nullptr;
        uint32_t n = 0;
        (void)sink->BorrowData(&frame, &n);
        AudioSinkEvent ie;
        (void)sink->GetInternalEvent(&ie);
      }
      if (reader->GetState() == kBufReaderStarted) (void)reader->Break();
    }
    (void)reader->RemoveSharedMem();
  }
  if (reader != nullptr) {
    if (reader->GetState() == kBufReaderConsumer) (void)reader->ReleaseConsumer();
    (void)OOC_PlacementDeleteObject(a, reader);
  }
  if (sink != nullptr) (void)OOC_PlacementDeleteObject(a, sink);
  std::free(block);
  return 0;
}

}  // namespace orvex
