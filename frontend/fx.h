// The front-end object: a chain stage that owns one front-end block
// architecture, built for the sample rate of the configuration that
// configures it. This file holds the object's connection states, its
// configuration and the building of its architecture from the DSP blocks.
#ifndef ORVEX_FRONTEND_FX_H
#define ORVEX_FRONTEND_FX_H

#include <cstdint>

#include "frontend/fx_arch.h"
#include "frontend/fx_info.h"
#include "platform/allocator.h"
#include "platform/error.h"

namespace orvex {

// Construct functions of the DSP blocks, by block number (index 0 unused).
// Blocks without an implementation yet have a null entry.
extern const FxBlockConstructFn kFxBlockConstructors[kFxBlockCount + 1];

// State ids of the front-end object.
constexpr uint32_t kFxStateConstructed = 0x336D91BD;
constexpr uint32_t kFxStateProducer = 0x336D9203;
constexpr uint32_t kFxStateConsumer = 0x336D91DD;
constexpr uint32_t kFxStateConnected = 0x336D9218;
constexpr uint32_t kFxStateReady = 0x39EA63AD;
constexpr uint32_t kFxStateStarted = 0x336D9257;

class FeatureExtractorCore {
 public:
  // `constructors` makes the blocks of the architecture; the real blocks
  // unless a caller supplies its own table.
  explicit FeatureExtractorCore(OOCAllocator* alloc,
                                const FxBlockConstructFn* constructors = kFxBlockConstructors);
  ~FeatureExtractorCore();
  FeatureExtractorCore(const FeatureExtractorCore&) = delete;
  FeatureExtractorCore& operator=(const FeatureExtractorCore&) = delete;

  uint32_t GetState() const { return m_state; }
  bool Configured() const { return m_info != nullptr; }
  uint32_t ArchitectureRate() const { return m_rate; }
  TosArchitecture* Architecture() { return m_rate != 0 ? &m_arch : nullptr; }

  // Connection of the producer (input) and the consumer (output) sides.
  Error NotifyConnect();
  Error NotifyDisconnect();
  Error ConnectConsumer();
  Error DisconnectConsumer();

  Error Configure(IFxConfig* config);
  Error Unconfigure();

 private:
  Error ConstructTOS(uint32_t rate);
  Error DestructTOS();
  Error Deactivate();
  Error SendControl(uint32_t message, TosArg arg1, TosArg arg2);
  uint32_t StateAfterBothConnected() const { return Configured() ? kFxStateReady : kFxStateConnected; }

  OOCAllocator* m_alloc;
  uint32_t m_state = kFxStateConstructed;
  IFxConfig* m_config = nullptr;
  FxInfo* m_info = nullptr;
  uint32_t m_rate = 0;
  FxArchHost m_host;
  TosArchitecture m_arch{};
};

}  // namespace orvex

#endif
