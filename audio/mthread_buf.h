// The two sides of the shared-memory buffer (layout in shared_mem.h):
// MThreadBufWriter, a chain consumer that stores each frame in a ring of
// slots of the block, and MThreadBufReader, a source that takes the frames
// and events out again, converts them from the writer's byte order and
// drives its own consumer, one step per Advance.
#ifndef ORVEX_AUDIO_MTHREAD_BUF_H
#define ORVEX_AUDIO_MTHREAD_BUF_H

#include <cstdint>

#include "audio/chain.h"
#include "audio/shared_mem.h"
#include "component/audio_type.h"

namespace orvex {

// Writer state ids.
constexpr uint32_t kBufWriterConstructed = 0x3392BC3Eu;
constexpr uint32_t kBufWriterConnected = 0x3392BC52u;
constexpr uint32_t kBufWriterMemory = 0x3E3B1166u;
constexpr uint32_t kBufWriterReady = 0x3E3B11C6u;
constexpr uint32_t kBufWriterStarted = 0x3392BC63u;

// Reader state ids.
constexpr uint32_t kBufReaderConstructed = 0x3392A70Au;
constexpr uint32_t kBufReaderConsumer = 0x3392A731u;
constexpr uint32_t kBufReaderMemory = 0x3E564A95u;
constexpr uint32_t kBufReaderReady = 0x3E564B13u;
constexpr uint32_t kBufReaderStarted = 0x3392A748u;

class MThreadBufWriter : public OrvexObject,
                         public IMThreadBufWriter,
                         public ISharedMemUser,
                         public IConsumer,
                         public IState {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, MThreadBufWriter** out);
  MThreadBufWriter(OOCAllocator* mem, OOCAllocator* own) : OrvexObject(mem), m_pAlloc(own), m_type(own) {}

  Error QueryInterface(uint32_t iid, void** out) override;
  Error CanDestroy() override;

  Error CalcSharedMemSize(uint32_t lengthMs, uint32_t* size) override;
  Error SetSharedMem(void* block, uint32_t size) override;
  Error RemoveSharedMem() override;

  Error SetAudioType(IAudioType* type) override;
  Error Start() override;
  Error Acquisit(const void* data, uint32_t byteCount, uint32_t* pFinished, ChainEventRecord* pEvent,
                 uint32_t* pDataPending) override;
  Error Break() override;
  Error SetIndexFirstFrame(uint32_t index) override;
  Error NotifyConnect() override;
  Error NotifyDisconnect() override;
  Error SyncEvent(uint32_t code) override;
  uint32_t GetState() override { return m_state; }

 private:
  // Writes the type with its two counters, unless the block holds it already.
  void PublishType(bool always);
  Error QueueEvent(uint16_t kind, uint32_t value);
  bool ReaderPresent() const;
  uint16_t WriterWord() const { return Shm_Load16(m_pBlock + kShmWriterState, __ATOMIC_RELAXED); }
  void SetWriterWord(uint16_t w) { Shm_Store16(m_pBlock + kShmWriterState, w); }

  OOCAllocator* m_pAlloc;
  uint32_t m_state = kBufWriterConstructed;
  uint8_t* m_pBlock = nullptr;
  uint32_t m_blockSize = 0;
  uint32_t m_slotWrite = 0;
  uint32_t m_framesStored = 0;
  uint32_t m_frameIndex = 0;
  uint32_t m_frameSize = 0;
  uint32_t m_typeCounter = 0;
  uint8_t* m_pSlots = nullptr;
  uint8_t* m_pFlags = nullptr;
  uint32_t m_finishReason = 0;
  uint32_t m_eventWrite = 0;
  AudioType m_type;
};

class MThreadBufReader : public OrvexObject,
                         public IMThreadBufReader,
                         public ISharedMemUser,
                         public IProducer,
                         public IState {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, MThreadBufReader** out);
  MThreadBufReader(OOCAllocator* mem, OOCAllocator* own);
  ~MThreadBufReader() override;

  Error QueryInterface(uint32_t iid, void** out) override;
  Error CanDestroy() override;

  Error Start() override;
  Error Advance(ChainEventRecord* pEvent, uint32_t* pFinished, uint32_t* pSupplyData) override;
  Error Break() override;
  Error PushAudioType() override;

  Error SetSharedMem(void* block, uint32_t size) override;
  Error RemoveSharedMem() override;

  Error SetConsumer(IConsumer* consumer) override;
  Error ReleaseConsumer() override;
  uint32_t GetState() override { return m_state; }

 private:
  // Takes the type the writer published and passes a change to the consumer.
  Error TakeType();
  bool WriterPresent() const;
  uint16_t ReaderWord() const { return Shm_Load16(m_pBlock + kShmReaderState); }
  void SetReaderWord(uint16_t w) { Shm_Store16(m_pBlock + kShmReaderState, w); }
  // Tells the writer why this side ended (reason non-zero) and frees it.
  void ReportFinish(uint32_t reason);
  uint8_t* Flag(uint32_t slot) const { return m_pFlags + 2u * slot; }
  uint8_t* Event(uint32_t i) const { return m_pBlock + kShmEvents + kShmEventSize * i; }
  uint32_t EventU32(uint32_t i, uint32_t field) const {
    return Shm_SwapU32(Shm_Load32(Event(i) + field, __ATOMIC_RELAXED), m_order);
  }
  bool SlotFull(int order = __ATOMIC_ACQUIRE) const { return Shm_Load16(Flag(m_slotRead), order) != 0; }
  // Takes one slot off the ring: clears its flag, advances the read index.
  void FreeSlot();
  // Passes the events that are due; a failing consumer leaves the entry queued.
  Error PassDueEvents();
  // Drops the frames held before the newest queued restart; true when frames
  // were dropped or an event is due, so that no frame goes out in this step.
  bool RestartLookAhead();
  Error ConsumerStep(const void* frame, uint32_t size, uint32_t* pFinished, ChainEventRecord* ev);
  void Log(uint32_t tag, uint32_t value);

  OOCAllocator* m_pAlloc;
  uint32_t m_eventRead = 0;
  uint8_t* m_pFlags = nullptr;
  uint8_t* m_pSlots = nullptr;
  uint32_t m_frameSize = 0;
  uint32_t m_slotCount = 0;
  uint32_t m_framesRead = 0;
  uint32_t m_slotRead = 0;
  uint32_t m_blockSize = 0;
  uint8_t* m_pBlock = nullptr;
  uint32_t m_consumerPending = 0;
  IConsumer* m_pConsumer = nullptr;
  uint32_t m_state = kBufReaderConstructed;
  uint32_t m_order = kSigNative;  // the writer's byte-order word as read here
  AudioType m_published;          // as the writer stores it (its byte order)
  AudioType m_consumerType;       // the same, in this machine's order
  uint8_t* m_pFrame = nullptr;
  uint32_t m_frameCap = 0;
  uint8_t m_kept[kAudioTypeStateSize] = {};
};

}  // namespace orvex

#endif
