/*
 * Wires a writer and a reader to one memory block for tests. The constructor connects the writer
 * before it sets the block on either side and keeps the first error; later calls go straight to
 * the two sides, and the destructor undoes whatever state each side reached.
 */
#include "support/shm_pair.h"

namespace orvex {

ShmPair::ShmPair(OOCAllocator& alloc, IAudioType* type, IConsumer* consumer, uint32_t blockSize, void* block)
    : m_alloc(alloc), m_pBlock(static_cast<uint8_t*>(block)), m_blockSize(blockSize) {
  if (m_pBlock == nullptr) {
    // Rounds up to whole 32-bit words, which also gives the alignment: a blockSize of 10 makes 3
    // words, 12 bytes.
    m_own.assign((blockSize + 3) / 4, 0);
    m_pBlock = reinterpret_cast<uint8_t*>(m_own.data());
  }
  // The lambda lets VX_TRY stop at the first failing step and still leave its error in m_err.
  m_err = [&]() -> Error {
    VX_TRY(MThreadBufWriter::Create(alloc, alloc, &writer));
    VX_TRY(MThreadBufReader::Create(alloc, alloc, &reader));
    VX_TRY(writer->NotifyConnect());
    VX_TRY(writer->SetAudioType(type));
    VX_TRY(reader->SetConsumer(consumer));
    VX_TRY(reader->SetSharedMem(m_pBlock, blockSize));
    return writer->SetSharedMem(m_pBlock, blockSize);
  }();
}

ShmPair::~ShmPair() {
  if (writer != nullptr) {
    if (writer->GetState() == kBufWriterStarted) (void)writer->Break();
    (void)writer->RemoveSharedMem();
    if (writer->GetState() == kBufWriterConnected) (void)writer->NotifyDisconnect();
    (void)OOC_PlacementDeleteObject(m_alloc, writer);
  }
  if (reader != nullptr) {
    if (reader->GetState() == kBufReaderStarted) (void)reader->Break();
    (void)reader->RemoveSharedMem();
    if (reader->GetState() == kBufReaderConsumer) (void)reader->ReleaseConsumer();
    (void)OOC_PlacementDeleteObject(m_alloc, reader);
  }
}

Error ShmPair::StartBoth() {
  VX_TRY(writer->Start());
  return reader->Start();
}

// On failure none of the outputs is written; kind is required, while pending and finished may be
// null.
Error ShmPair::Store(const void* frame, uint32_t size, uint32_t* kind, uint32_t* pending, uint32_t* finished) {
  ChainEventRecord ev{0, 0, nullptr};
  uint32_t f = 0, p = 0;
  VX_TRY(writer->Acquisit(frame, size, &f, &ev, &p));
  *kind = ev.kind;
  if (pending != nullptr) *pending = p;
  if (finished != nullptr) *finished = f;
  return kOk;
}

Error ShmPair::Step(ChainEventRecord* ev, uint32_t* finished, uint32_t* supply) {
  return reader->Advance(ev, finished, supply);
}

}  // namespace orvex
