/*
 * Plays both neighbours of an audio stage and records what passes between them. Chain calls on the
 * consumer go through Logged, which writes the entry and may inject one failure; Acquisit then
 * answers from the reply queue, or with a finish reason armed by SyncEvent. The producer connects
 * first, then delivers frames and drains pending data.
 */
#include "support/mock_chain.h"

#include <cstring>

namespace orvex {

MockConsumer::MockConsumer(OOCAllocator* alloc) : OrvexObject(alloc), type(alloc) {}

Error MockConsumer::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_ICONSUMER) {
    *out = static_cast<IConsumer*>(this);
    return kOk;
  }
  if (iid == VX_IID_ISTATE) {
    *out = static_cast<IState*>(this);
    return kOk;
  }
  return OrvexObject::QueryInterface(iid, out);
}

std::vector<std::string> MockConsumer::TakeLog() {
  std::vector<std::string> out;
  out.swap(log);
  return out;
}

Error MockConsumer::Logged(const std::string& entry, const std::string& op) {
  log.push_back(entry);
  // The entry is logged even when the call then fails, and the failure is spent on first use.
  // Frame and Null entries share the op Acquisit, so either can consume it.
  if (!m_failOp.empty() && m_failOp == op) {
    m_failOp.clear();
    return m_failErr;
  }
  return kOk;
}

Error MockConsumer::SetAudioType(IAudioType* t) {
  VX_TRY(Logged("Type " + std::to_string(t->GetFrameSizeBytes()), "Type"));
  return AudioType_CopyFrom(type, t);
}

Error MockConsumer::Start() {
  // A finish armed before a restart must not leak into the new run.
  m_armedReason = 0;
  return Logged("Start", "Start");
}

Error MockConsumer::Acquisit(const void* data, uint32_t byteCount, uint32_t* pFinished, ChainEventRecord* pEvent,
                             uint32_t* pDataPending) {
  *pFinished = 0;
  ChainEvent_Clear(pEvent);
  *pDataPending = 0;
  if (data != nullptr) {
    frames.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + byteCount);
    VX_TRY(Logged("Frame " + std::to_string(FirstSample(data)), "Acquisit"));
  } else {
    VX_TRY(Logged("Null", "Acquisit"));
  }
  if (!replies.empty()) {
    Reply r = replies.front();
    replies.pop_front();
    // The reply is already popped, so an error uses it up, and the outputs keep their cleared
    // values.
    if (r.err) return r.err;
    *pFinished = r.finished;
    *pDataPending = r.pending;
    if (r.kind != 0) *pEvent = ChainEventRecord{r.kind, r.value, this};
    return kOk;
  }
  // Reached only with the script empty: an armed reason waits behind queued replies and is
  // reported once.
  if (m_armedReason != 0) {
    *pFinished = m_armedReason;
    m_armedReason = 0;
  }
  return kOk;
}

Error MockConsumer::Break() { return Logged("Break", "Break"); }

Error MockConsumer::SetIndexFirstFrame(uint32_t index) {
  return Logged("Index " + std::to_string(index), "Index");
}

Error MockConsumer::NotifyConnect() { return Logged("Connect", "Connect"); }

Error MockConsumer::NotifyDisconnect() {
  VX_TRY(Logged("Disconnect", "Disconnect"));
  return type.Reset();
}

Error MockConsumer::SyncEvent(uint32_t code) {
  VX_TRY(Logged("Sync " + std::to_string(code), "Sync"));
  if (code == m_finishCode) m_armedReason = m_finishReason;
  return kOk;
}

Error MockProducer::Connect(IAudioType* t) {
  VX_TRY(m_pStage->NotifyConnect());
  if (t != nullptr) VX_TRY(m_pStage->SetAudioType(t));
  return kOk;
}

// The 0xDEAD fill makes an output that the stage leaves unwritten visible in the step.
Error MockProducer::Call(const void* data, uint32_t size, ChainStep* step) {
  *step = ChainStep{0xDEADu, ChainEventRecord{0xDEADu, 0xDEADu, nullptr}, 0xDEADu};
  return m_pStage->Acquisit(data, size, &step->finished, &step->ev, &step->pending);
}

Error MockProducer::Deliver(const void* data, uint32_t size, std::vector<ChainStep>* steps, uint32_t limit) {
  ChainStep s;
  VX_TRY(Call(data, size, &s));
  steps->push_back(s);
  // The decrement comes before the test: limit 3 allows two empty calls after the frame, three in
  // all. A finish reason ends the draining even with data pending.
  while (s.pending && s.finished == 0 && --limit > 0) {
    VX_TRY(Call(nullptr, 0, &s));
    steps->push_back(s);
  }
  return kOk;
}

std::vector<uint8_t> RampFrame(uint32_t n, int16_t first) {
  std::vector<uint8_t> out(n * 2u);
  for (uint32_t k = 0; k < n; ++k) {
    int16_t v = static_cast<int16_t>(first + static_cast<int16_t>(k));
    std::memcpy(&out[k * 2u], &v, 2);
  }
  return out;
}

int16_t FirstSample(const void* data) {
  int16_t v;
  std::memcpy(&v, data, 2);
  return v;
}

}  // namespace orvex
