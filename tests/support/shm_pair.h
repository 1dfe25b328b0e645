// A shared-memory buffer writer and reader on one block, for tests: the
// writer connected as a producer would connect it, the reader feeding a
// consumer the test gives, both sides set on the block (the reader first).
#ifndef ORVEX_TESTS_SUPPORT_SHM_PAIR_H
#define ORVEX_TESTS_SUPPORT_SHM_PAIR_H

#include <cstdint>
#include <vector>

#include "audio/mthread_buf.h"

namespace orvex {

class ShmPair {
 public:
  // Makes both sides on alloc; the block is the test's own (4-byte aligned
  // memory of blockSize bytes) or, when block is null, one held here.
  ShmPair(OOCAllocator& alloc, IAudioType* type, IConsumer* consumer, uint32_t blockSize, void* block = nullptr);
  ~ShmPair();
  ShmPair(const ShmPair&) = delete;
  ShmPair& operator=(const ShmPair&) = delete;

  // Whether construction succeeded, and its error when not.
  bool ok() const { return !m_err; }
  Error status() const { return m_err; }
  uint8_t* Block() const { return m_pBlock; }
  uint32_t BlockSize() const { return m_blockSize; }
  // Both Starts, the writer's first.
  Error StartBoth();
  // One frame into the writer; gives the record's kind and data pending.
  Error Store(const void* frame, uint32_t size, uint32_t* kind, uint32_t* pending = nullptr,
              uint32_t* finished = nullptr);
  // One reader step.
  Error Step(ChainEventRecord* ev, uint32_t* finished, uint32_t* supply);

  MThreadBufWriter* writer = nullptr;
  MThreadBufReader* reader = nullptr;

 private:
  OOCAllocator& m_alloc;
  std::vector<uint32_t> m_own;
  uint8_t* m_pBlock;
  uint32_t m_blockSize;
  Error m_err;
};

}  // namespace orvex

#endif
