// The shared-memory block through which a buffer writer (the end of one
// chain) hands frames, events and its audio type to a buffer reader (the
// head of another chain), possibly on another thread or in another process.
// This file holds the block's layout, the accessors both sides use on it and
// the interfaces of the two sides.
//
// Each side writes only its own fields, publishing data before the flag,
// kind, counter or state word that announces it: those are stored with
// release and loaded with acquire semantics, so no lock is needed. Every
// state value, marker, magic and event kind reads the same in either byte
// order; the 32-bit fields are in the writer's order, told by its byte-order
// word, and the reader converts them.
#ifndef ORVEX_AUDIO_SHARED_MEM_H
#define ORVEX_AUDIO_SHARED_MEM_H

#include <cstdint>

#include "audio/chain.h"
#include "component/audio_type.h"

namespace orvex {

constexpr uint32_t VX_IID_IMTHREADBUFWRITER = 0x34DDCF8Bu;
constexpr uint32_t VX_IID_IMTHREADBUFREADER = 0x2B34FF7Au;
constexpr uint32_t VX_IID_ISHAREDMEMUSER = 0x3E7CBF1Bu;

// Byte offsets of the block's header fields.
enum SharedMemOffset : uint32_t {
  kShmReaderMagic = 0,
  kShmWriterMagic = 4,
  kShmByteOrder = 8,
  kShmWriterState = 12,
  kShmReaderState = 14,
  kShmReaderFinish = 16,
  kShmWriterBreak = 18,
  kShmReaderWaiting = 20,
  kShmTypeCounter1 = 24,
  kShmType = 28,
  kShmTypeCounter2 = 200,
  kShmSlotCount = 204,
  kShmEvents = 208,
  kShmHeaderSize = 808,  // the slot flags start here
};

constexpr uint32_t kShmReaderMagicValue = 0xB7B7B7B7u;
constexpr uint32_t kShmWriterMagicValue = 0xABABABABu;
constexpr uint32_t kShmEventCount = 50;
constexpr uint32_t kShmEventSize = 12;
// Entries from the writer's event index on that must be free before it
// reports that it can take more.
constexpr uint32_t kShmEventHeadroom = 5;
static_assert(kShmEvents + kShmEventCount * kShmEventSize == kShmHeaderSize, "header layout");
static_assert(kShmType + kAudioTypeStateSize == kShmTypeCounter2, "header layout");

// Values of both state words (offsets 12 and 14).
enum SharedMemRunState : uint16_t {
  kShmIdle = 0,
  kShmStarted = 0x0101,
  kShmFlowing = 0x0202,
  kShmEnded = 0x0303,
};

constexpr uint16_t kShmMarkerSet = 0xFFFFu;  // writer-break and reader-waiting markers
constexpr uint16_t kShmSlotFull = 0xFFFFu;

// Kinds of an event entry.
enum SharedMemEventKind : uint16_t {
  kShmEventFree = 0,
  kShmEventSync = 0x0101,
  kShmEventFirstFrame = 0x0202,
};

// Offsets inside an event entry.
enum SharedMemEventField : uint32_t {
  kShmEventKind = 0,
  kShmEventValue = 4,
  kShmEventStamp = 8,
};

// Whether a ring of n slots of frameSize bytes, with their flags, lies
// inside a block of blockSize bytes; n and frameSize must be non-zero.
inline bool SharedMem_LayoutFits(uint32_t blockSize, uint32_t frameSize, uint32_t n) {
  return n != 0 && frameSize != 0 &&
         kShmHeaderSize + (static_cast<uint64_t>(frameSize) + 2u) * n <= blockSize;
}

// Atomic accessors of block fields. The block is application memory of no
// declared type, laid out for 4-byte alignment.
inline uint16_t Shm_Load16(const uint8_t* p, int order = __ATOMIC_ACQUIRE) {
  return __atomic_load_n(reinterpret_cast<const uint16_t*>(p), order);
}
inline void Shm_Store16(uint8_t* p, uint16_t v, int order = __ATOMIC_RELEASE) {
  __atomic_store_n(reinterpret_cast<uint16_t*>(p), v, order);
}
inline uint32_t Shm_Load32(const uint8_t* p, int order = __ATOMIC_ACQUIRE) {
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(p), order);
}
inline void Shm_Store32(uint8_t* p, uint32_t v, int order = __ATOMIC_RELEASE) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(p), v, order);
}

// The published audio type is copied word by word with atomics, so that a
// copy taken while the writer changes it is merely torn, never a data race.
// The writer stores its first counter, then every word with release, then
// its second counter; the reader loads the second counter, every word with
// acquire, then the first: a word of a newer type makes the newer first
// counter visible, so equal counters mean a whole type.
inline void Shm_CopyTypeOut(const uint8_t* block, uint8_t* state) {
  for (uint32_t i = 0; i < kAudioTypeStateSize; i += 4) {
    uint32_t w = Shm_Load32(block + kShmType + i);
    __builtin_memcpy(state + i, &w, 4);
  }
}
inline void Shm_CopyTypeIn(uint8_t* block, const uint8_t* state) {
  for (uint32_t i = 0; i < kAudioTypeStateSize; i += 4) {
    uint32_t w;
    __builtin_memcpy(&w, state + i, 4);
    Shm_Store32(block + kShmType + i, w);
  }
}

// A value of the writer's byte order (told by its byte-order word as read
// here) in this machine's order.
inline uint32_t Shm_SwapU32(uint32_t value, uint32_t order) {
  SwapU32n(&value, 1, order);
  return value;
}

// Brings an audio-type state published by a writer of byte order `order`
// into this machine's order, field by field. The signature is left as read:
// it tells how the frames themselves are to be converted.
void SharedMem_ConvertTypeState(AudioTypeState* state, uint32_t order);

class ISharedMemUser {
 public:
  virtual Error SetSharedMem(void* block, uint32_t size) = 0;
  virtual Error RemoveSharedMem() = 0;

 protected:
  ~ISharedMemUser() = default;
};

class IMThreadBufWriter {
 public:
  virtual Error CalcSharedMemSize(uint32_t lengthMs, uint32_t* size) = 0;

 protected:
  ~IMThreadBufWriter() = default;
};

class IMThreadBufReader {
 public:
  virtual Error Start() = 0;
  virtual Error Advance(ChainEventRecord* pEvent, uint32_t* pFinished, uint32_t* pSupplyData) = 0;
  virtual Error Break() = 0;
  virtual Error PushAudioType() = 0;

 protected:
  ~IMThreadBufReader() = default;
};

// Checks what both sides ask of a block handed to SetSharedMem: room for the
// header, and the 4-byte alignment its atomic fields need.
Error SharedMem_CheckBlock(const void* block, uint32_t size);

}  // namespace orvex

#endif
