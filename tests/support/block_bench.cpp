/*
 * Builds a block architecture around the one block under test and acts as its host. The
 * constructor writes the block list, the queue lists and a one-state control table into members
 * and passes them to tosInit together with the static callbacks. Those reach the bench through
 * hostObject, except CreateTable, which goes by tPendingTable. Afterwards Write fills a queue the
 * host writes, Read drains one the block writes, and Send and Callback carry messages in the two
 * directions.
 */
#include "support/block_bench.h"

namespace orvex {

namespace {

// tosInit asks for the control table through a function of the allocator
// alone; the bench being built hands its table over here.
thread_local const TosControlTable* tPendingTable = nullptr;

const TosControlTable* CreateTable(OOCAllocator*) { return tPendingTable; }
void DestroyTable(OOCAllocator*, const TosControlTable*) {}

BlockBench* BenchOf(TosArchitecture* arch) { return static_cast<BlockBench*>(arch->hostObject); }

}  // namespace

BlockBench::BlockBench(OOCAllocator& alloc, const Setup& setup) : m_setup(setup) {
  const uint8_t n = setup.number;
  const uint8_t firstQueue = static_cast<uint8_t>(n + 1);
  for (uint8_t b = 0; b <= n; ++b) {
    m_blockList.push_back(b);
    m_blockList.push_back(b == n ? 1 : 0);
  }
  m_blockList.push_back(kTosListEnd);
  m_blockList.push_back(0);
  // With number 1, two inputs and one output, queues 2 and 3 go from the host to block 1 and queue
  // 4 from block 1 to the host.
  for (uint8_t i = 0; i < setup.inputs + setup.outputs; ++i) {
    bool isInput = i < setup.inputs;
    uint8_t q = static_cast<uint8_t>(firstQueue + i);
    m_writerList.insert(m_writerList.end(), {q, 1, isInput ? kTosHostNumber : n});
    m_readerList.insert(m_readerList.end(), {q, isInput ? n : kTosHostNumber});
  }
  m_writerList.insert(m_writerList.end(), {kTosListEnd, 0, 0});
  m_readerList.insert(m_readerList.end(), {kTosListEnd, 0});

  // One state in which the block may send each of its events.
  m_messages.reserve(setup.events.size());
  for (uint8_t id : setup.events) m_messages.push_back(TosMessage{id, 0, kTosStayInState, 1, nullptr});
  for (const TosMessage& m : m_messages) m_messageList.push_back(&m);
  m_messageList.push_back(nullptr);
  // The list has its closing null by now: a push_back after data() was taken could move the
  // storage and leave the entry dangling. The senders below keep the same order.
  m_senders.push_back(TosSenderEntry{n, m_messageList.data()});
  m_senders.push_back(TosSenderEntry{0, nullptr});
  m_states.push_back(m_senders.data());
  m_machine = TosMachine{1, m_states.data()};
  m_control = TosControlTable{1, &m_machine};

  TosHostFunctions host{Construct, nullptr, InitQueues, RegisterInput, RegisterOutput, nullptr, nullptr};
  // Must be set before tosInit, since the callbacks passed to it cast hostObject back to the
  // bench.
  m_arch.hostObject = this;
  tPendingTable = &m_control;
  m_initResult = tosInit(&m_arch, &alloc, &host, setup.u32Profile, setup.ptrProfile,
                         m_blockList.data(), m_writerList.data(), m_readerList.data(), CreateTable,
                         DestroyTable, Callback, 0, 0);
  tPendingTable = nullptr;
}

BlockBench::~BlockBench() {
  if (m_initResult == 0) (void)tosDestruct(&m_arch);
}

bool BlockBench::Write(uint32_t input, const void* data, size_t bytes) {
  if (input >= m_in.size() || m_in[input] == nullptr || bytes != m_in[input]->elementSize) return false;
  void* p = qEnQueueOne(m_in[input]);
  if (p == nullptr) return false;
  std::memcpy(p, data, bytes);
  return true;
}

std::vector<std::vector<uint8_t>> BlockBench::Read(uint32_t output) {
  std::vector<std::vector<uint8_t>> out;
  if (output >= m_out.size() || m_out[output] == nullptr) return out;
  TosQueue* q = m_out[output];
  while (const void* p = qDeQueueOne(q, 0)) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.emplace_back(b, b + q->elementSize);
  }
  qFreeUnusedElemements(q);
  return out;
}

int BlockBench::Send(uint32_t message, TosArg arg1, TosArg arg2) {
  return tosCallControlFunc(&m_arch, TosForward{m_setup.number, static_cast<uint8_t>(message)}, arg1,
                            arg2);
}

TosBlock* BlockBench::Construct(TosArchitecture* arch, uint32_t number) {
  BlockBench* bench = BenchOf(arch);
  return number == bench->m_setup.number ? bench->m_setup.construct(arch, number) : nullptr;
}

uint32_t BlockBench::InitQueues(TosArchitecture* arch, uint32_t inputs, uint32_t outputs) {
  BlockBench* bench = BenchOf(arch);
  bench->m_in.clear();
  bench->m_out.clear();
  // The counts are the host's view: its inputs are the block's outputs. A block with two inputs
  // and one output needs inputs 1 and outputs 2 here; other counts answer 1.
  return inputs == bench->m_setup.outputs && outputs == bench->m_setup.inputs ? 0 : 1;
}

uint32_t BlockBench::RegisterInput(TosArchitecture* arch, TosQueue* queue, uint32_t) {
  BenchOf(arch)->m_out.push_back(queue);
  return 0;
}

uint32_t BlockBench::RegisterOutput(TosArchitecture* arch, TosQueue* queue) {
  BenchOf(arch)->m_in.push_back(queue);
  return 0;
}

uint32_t BlockBench::Callback(uint32_t, TosArchitecture* arch, uint32_t, uint32_t message, TosArg arg1,
                              TosArg arg2) {
  BlockBench* bench = BenchOf(arch);
  // Recorded before the answer is given, so a refused event is in the list as well.
  bench->m_events.push_back(Event{message, arg1, arg2});
  return bench->m_eventAnswer;
}

}  // namespace orvex
