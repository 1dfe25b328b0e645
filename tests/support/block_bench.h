// Test bench for one block of the block runtime: the host writes the
// block's input queues, runs the architecture, reads the block's output
// queues and records the control messages the block sends. Every DSP block
// is tested through it.
//
// The block under test gets the number the caller names (its profile owner);
// lower numbers are left unconstructed. Input i is queue number + 1 + i,
// output j follows the inputs; the host writes every input and reads every
// output with reader index 0.
#ifndef ORVEX_TESTS_SUPPORT_BLOCK_BENCH_H
#define ORVEX_TESTS_SUPPORT_BLOCK_BENCH_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "frontend/blocks/tinyos.h"
#include "platform/allocator.h"

namespace orvex {

class BlockBench {
 public:
  using ConstructFn = TosBlock* (*)(TosArchitecture* arch, uint32_t number);

  struct Event {
    uint32_t message;
    TosArg arg1;
    TosArg arg2;
  };

  struct Setup {
    ConstructFn construct = nullptr;
    uint8_t number = 1;  // the block's own number
    uint8_t inputs = 1;
    uint8_t outputs = 1;
    const TosProfileEntry* u32Profile = nullptr;
    const TosPtrProfileEntry* ptrProfile = nullptr;
    // Messages the block may send to the host; each is recorded.
    std::vector<uint8_t> events;
  };

  BlockBench(OOCAllocator& alloc, const Setup& setup);
  ~BlockBench();
  BlockBench(const BlockBench&) = delete;
  BlockBench& operator=(const BlockBench&) = delete;

  // tosInit's result: 0 when the architecture was built.
  int InitResult() const { return m_initResult; }
  TosArchitecture& Arch() { return m_arch; }
  TosBlock* Block() { return tosGetBlockPtr(&m_arch, m_setup.number); }
  TosQueue* InputQueue(uint32_t i) { return m_in[i]; }
  TosQueue* OutputQueue(uint32_t j) { return m_out[j]; }

  // Appends one element to input i; bytes must equal the queue's element size.
  bool Write(uint32_t input, const void* data, size_t bytes);
  template <class T>
  bool WriteElement(uint32_t input, const T& value) {
    return Write(input, &value, sizeof value);
  }
  int Run() { return tosRun(&m_arch, nullptr); }
  int RunOnce() { return tosSingleRun(&m_arch, nullptr); }
  // Every unread element of output j, oldest first.
  std::vector<std::vector<uint8_t>> Read(uint32_t output);
  template <class T>
  std::vector<T> ReadAs(uint32_t output) {
    std::vector<T> values;
    for (const auto& bytes : Read(output)) {
      T v{};
      std::memcpy(&v, bytes.data(), bytes.size() < sizeof v ? bytes.size() : sizeof v);
      values.push_back(v);
    }
    return values;
  }
  // Sends a message to the block as a forward of the control table would.
  int Send(uint32_t message, TosArg arg1 = 0, TosArg arg2 = 0);
  const std::vector<Event>& Events() const { return m_events; }
  // What the host answers to the block's next events (0 accepts).
  void SetEventAnswer(uint32_t answer) { m_eventAnswer = answer; }

 private:
  static TosBlock* Construct(TosArchitecture* arch, uint32_t number);
  static uint32_t InitQueues(TosArchitecture* arch, uint32_t inputs, uint32_t outputs);
  static uint32_t RegisterInput(TosArchitecture* arch, TosQueue* queue, uint32_t reader);
  static uint32_t RegisterOutput(TosArchitecture* arch, TosQueue* queue);
  static uint32_t Callback(uint32_t id, TosArchitecture* arch, uint32_t sender, uint32_t message,
                           TosArg arg1, TosArg arg2);

  Setup m_setup;
  TosArchitecture m_arch{};
  int m_initResult = 1;
  std::vector<uint8_t> m_blockList, m_writerList, m_readerList;
  std::vector<TosMessage> m_messages;
  std::vector<const TosMessage*> m_messageList;
  std::vector<TosSenderEntry> m_senders;
  std::vector<const TosSenderEntry*> m_states;
  TosMachine m_machine{};
  TosControlTable m_control{};
  std::vector<TosQueue*> m_in, m_out;
  std::vector<Event> m_events;
  uint32_t m_eventAnswer = 0;
};

}  // namespace orvex

#endif
