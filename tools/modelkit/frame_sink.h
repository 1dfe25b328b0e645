// The last consumer of a tool's front-end chain: it hands every frame of
// data to OnFrame and answers every other call of the chain with success.
#ifndef ORVEX_TOOLS_MODELKIT_FRAME_SINK_H
#define ORVEX_TOOLS_MODELKIT_FRAME_SINK_H

#include <cstdint>

#include "audio/chain.h"
#include "platform/object.h"

namespace orvex {

class FrameSink : public OrvexObject, public IConsumer {
 public:
  explicit FrameSink(OOCAllocator* a) : OrvexObject(a) {}
  Error SetAudioType(IAudioType*) override { return kOk; }
  Error Start() override { return kOk; }
  Error Acquisit(const void* data, uint32_t size, uint32_t* finished, ChainEventRecord* ev,
                 uint32_t* pending) final {
    *finished = 0;
    ChainEvent_Clear(ev);
    *pending = 0;
    if (data != nullptr) OnFrame(static_cast<const uint8_t*>(data), size);
    return kOk;
  }
  Error Break() override { return kOk; }
  Error SetIndexFirstFrame(uint32_t) override { return kOk; }
  Error NotifyConnect() override { return kOk; }
  Error NotifyDisconnect() override { return kOk; }
  Error SyncEvent(uint32_t) override { return kOk; }

 protected:
  // One frame of the producer's audio type, size bytes.
  virtual void OnFrame(const uint8_t* frame, uint32_t size) = 0;
};

}  // namespace orvex

#endif  // ORVEX_TOOLS_MODELKIT_FRAME_SINK_H
