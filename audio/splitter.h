// The splitter: one producer, up to a fixed number of consumers. Every frame
// goes to all consumers in order; where a consumer reports an event or has
// output pending the splitter pauses there and resumes on the producer's
// next call. Its mode decides when the split chain as a whole is finished.
#ifndef ORVEX_AUDIO_SPLITTER_H
#define ORVEX_AUDIO_SPLITTER_H

#include <cstdint>

#include "audio/chain.h"
#include "component/audio_type.h"

namespace orvex {

constexpr uint32_t VX_IID_ISPLITTER = 0x16E649C8u;

constexpr uint32_t kSplitterConstructed = 0x339340B1u;
constexpr uint32_t kSplitterConsumers = 0x339340C5u;
constexpr uint32_t kSplitterProducer = 0x339340D9u;
constexpr uint32_t kSplitterReady = 0x339340FBu;
constexpr uint32_t kSplitterStarted = 0x33934126u;

// Modes: 0 finished when one consumer finishes (the others get Break);
// 1 finished when all have finished, the others get the end of the data
// when the first one does; 2 finished when all have finished, and the end
// of the acquisition is passed up only once every consumer reported it.
enum SplitterMode : uint32_t {
  kSplitterFirstFinishes = 0,
  kSplitterEndToOthers = 1,
  kSplitterAllFinish = 2,
};

class Splitter : public OrvexObject, public IConsumer, public IMultiProducer, public IState {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, uint32_t maxNrConsumers, uint32_t mode, Splitter** out);
  Splitter(OOCAllocator* mem, OOCAllocator* own, uint16_t maxNrConsumers, uint32_t mode);
  ~Splitter() override;

  Error QueryInterface(uint32_t iid, void** out) override;
  Error CanDestroy() override;

  Error AddConsumer(IConsumer* consumer) override;
  Error RemoveThisConsumer(IConsumer* consumer) override;
  Error RemoveAllConsumers() override;
  Error GetMaxNrConsumers(uint32_t* out) override;
  Error GetFreeNrConsumers(uint32_t* out) override;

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
  enum ConsumerFlags : uint16_t {
    kFlagSyncResult = 1,
    kFlagFinished = 2,
    kFlagEnd = 4,
  };
  Error Init();
  bool AllHave(uint16_t flag) const;
  // Calls op on every consumer that has not finished; the first error stops.
  template <class Op>
  Error ForUnfinished(Op&& op);

  OOCAllocator* m_pAlloc;
  AudioType m_type;
  uint32_t m_state = kSplitterConstructed;
  uint32_t m_mode;
  uint16_t m_max;
  uint16_t m_count = 0;
  IConsumer** m_pConsumers = nullptr;
  uint16_t* m_pFlags = nullptr;
  bool m_anyFinished = false;
  bool m_endSent = false;
  bool m_syncResult = false;
  uint8_t* m_pFrame = nullptr;
  uint32_t m_frameCap = 0;
  uint32_t m_frameBytes = 0;
  bool m_pending = false;
  bool m_resumeSame = false;
  uint16_t m_next = 0;
};

}  // namespace orvex

#endif
