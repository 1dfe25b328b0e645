// Scriptable stand-ins for the neighbours of an audio-chain stage: a mock
// consumer that logs every call and answers Acquisit from a script, and a
// mock producer that connects a stage and drives it as a source would.
// Frames are told apart by their first 16-bit sample, so fixtures write
// ramps or counters into the PCM.
#ifndef ORVEX_TESTS_SUPPORT_MOCK_CHAIN_H
#define ORVEX_TESTS_SUPPORT_MOCK_CHAIN_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "audio/chain.h"
#include "component/audio_type.h"

namespace orvex {

class MockConsumer : public OrvexObject, public IConsumer, public IState {
 public:
  // One scripted answer of Acquisit.
  struct Reply {
    uint32_t finished = 0;
    uint32_t kind = 0;
    uint32_t pending = 0;
    uint32_t value = 0;
    Error err = kOk;
  };
  explicit MockConsumer(OOCAllocator* alloc);

  Error QueryInterface(uint32_t iid, void** out) override;

  Error SetAudioType(IAudioType* type) override;
  Error Start() override;
  Error Acquisit(const void* data, uint32_t byteCount, uint32_t* pFinished, ChainEventRecord* pEvent,
                 uint32_t* pDataPending) override;
  Error Break() override;
  Error SetIndexFirstFrame(uint32_t index) override;
  Error NotifyConnect() override;
  Error NotifyDisconnect() override;
  Error SyncEvent(uint32_t code) override;
  uint32_t GetState() override { return 0; }

  // Answers a sync event with code `code` with the finish reason at the next
  // Acquisit that has no scripted reply (as a sink does with 1, 4 and 5).
  void FinishOnSync(uint32_t code, uint32_t reason) {
    m_finishCode = code;
    m_finishReason = reason;
  }
  // The error the next call of operation `op` (as named in the log) returns.
  void FailNext(const std::string& op, Error err) {
    m_failOp = op;
    m_failErr = err;
  }
  // The log since the last call, cleared.
  std::vector<std::string> TakeLog();

  std::deque<Reply> replies;
  std::vector<std::string> log;  // "Type <frame bytes>", "Start", "Frame <first sample>", "Null", ...
  std::vector<std::vector<uint8_t>> frames;
  AudioType type;

 private:
  Error Logged(const std::string& entry, const std::string& op);

  uint32_t m_finishCode = 0xFFFFFFFFu;
  uint32_t m_finishReason = 0;
  uint32_t m_armedReason = 0;
  std::string m_failOp;
  Error m_failErr = kOk;
};

// What one Acquisit answered.
struct ChainStep {
  uint32_t finished;
  ChainEventRecord ev;
  uint32_t pending;
};

// Connects a stage as its producer would (NotifyConnect, SetAudioType).
class MockProducer {
 public:
  MockProducer() = default;
  explicit MockProducer(IConsumer* stage) : m_pStage(stage) {}
  void Attach(IConsumer* stage) { m_pStage = stage; }
  Error Connect(IAudioType* type = nullptr);
  Error Disconnect() { return m_pStage->NotifyDisconnect(); }
  // One call: a frame (or none when data is null).
  Error Call(const void* data, uint32_t size, ChainStep* step);
  // A frame, then calls without data while the stage has data pending (at
  // most limit calls in all); every answer is appended to steps.
  Error Deliver(const void* data, uint32_t size, std::vector<ChainStep>* steps, uint32_t limit = 1000);

 private:
  IConsumer* m_pStage = nullptr;
};

// A frame of n 16-bit samples whose sample k is first + k.
std::vector<uint8_t> RampFrame(uint32_t n, int16_t first);
int16_t FirstSample(const void* data);

}  // namespace orvex

#endif
