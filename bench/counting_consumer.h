// The end of a chain for benchmarks: a consumer that takes every frame,
// counts the frames with data and asks for nothing.
#ifndef ORVEX_BENCH_COUNTING_CONSUMER_H
#define ORVEX_BENCH_COUNTING_CONSUMER_H

#include <benchmark/benchmark.h>

#include <cstdint>

#include "audio/chain.h"

namespace orvex {

class CountingConsumer : public IConsumer {
 public:
  Error SetAudioType(IAudioType*) override { return kOk; }
  Error Start() override { return kOk; }
  Error Acquisit(const void* data, uint32_t, uint32_t* pFinished, ChainEventRecord* pEvent,
                 uint32_t* pDataPending) override {
    benchmark::DoNotOptimize(data);
    frames += data != nullptr ? 1 : 0;
    *pFinished = 0;
    ChainEvent_Clear(pEvent);
    *pDataPending = 0;
    return kOk;
  }
  Error Break() override { return kOk; }
  Error SetIndexFirstFrame(uint32_t) override { return kOk; }
  Error NotifyConnect() override { return kOk; }
  Error NotifyDisconnect() override { return kOk; }
  Error SyncEvent(uint32_t) override { return kOk; }
  uint64_t frames = 0;
};

}  // namespace orvex

#endif
