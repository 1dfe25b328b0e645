/*
 * Fans one producer's frames out to a list of consumers. The state follows which sides are
 * connected, and Start needs both sides plus an audio type. Acquisit copies the frame into
 * m_pFrame and walks the list with m_next, which survives between calls, so an interrupted walk
 * picks up where it stopped. The bits in m_pFlags record which consumer finished, reported the end
 * or gave a synchronous result; together with m_mode they decide what the producer is told.
 * Finishing or Break returns the state to ready, from where Start can run again.
 */
#include "audio/splitter.h"

#include <cstring>

namespace orvex {

Error Splitter::Create(OOCAllocator& mem, OOCAllocator& own, uint32_t maxNrConsumers, uint32_t mode,
                       Splitter** out) {
  *out = nullptr;
  // The count is kept in 16 bits; a larger one would be cut silently.
  if (maxNrConsumers == 0 || maxNrConsumers > 0xFFFFu) return err_GenerateErrorArg("maxNrConsumers");
  // Init allocates the two arrays after construction, so an allocation failure can come back as an
  // Error, which a constructor cannot return.
  return OOC_CreateObject(mem, out, [](Splitter* s) { return s->Init(); }, &mem, &own,
                          static_cast<uint16_t>(maxNrConsumers), mode);
}

Splitter::Splitter(OOCAllocator* mem, OOCAllocator* own, uint16_t maxNrConsumers, uint32_t mode)
    : OrvexObject(mem), m_pAlloc(own), m_type(own), m_mode(mode), m_max(maxNrConsumers) {}

Error Splitter::Init() {
  VX_TRY(m_pAlloc->CallocArray(m_max, &m_pConsumers));
  return m_pAlloc->CallocArray(m_max, &m_pFlags);
}

// The consumers themselves are not owned; only the two arrays and the frame copy are released,
// through the allocator that supplied them.
Splitter::~Splitter() {
  m_pAlloc->Free(m_pConsumers);
  m_pAlloc->Free(m_pFlags);
  m_pAlloc->Free(m_pFrame);
}

// Each interface base has its own address inside the object, so the cast must happen before the
// pointer becomes a void*.
Error Splitter::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_IID_ISPLITTER: *out = this; return kOk;
    case VX_IID_IMULTIPRODUCER: *out = static_cast<IMultiProducer*>(this); return kOk;
    case VX_IID_ICONSUMER: *out = static_cast<IConsumer*>(this); return kOk;
    case VX_IID_ISTATE: *out = static_cast<IState*>(this); return kOk;
    default: return OrvexObject::QueryInterface(iid, out);
  }
}

Error Splitter::CanDestroy() {
  return m_state == kSplitterConstructed ? kOk : err_GenerateErrorState(m_state);
}

// Also true for an empty list; Acquisit uses it only while started, when at least one consumer is
// connected.
bool Splitter::AllHave(uint16_t flag) const {
  for (uint16_t i = 0; i < m_count; ++i)
    if (!(m_pFlags[i] & flag)) return false;
  return true;
}

template <class Op>
Error Splitter::ForUnfinished(Op&& op) {
  for (uint16_t i = 0; i < m_count; ++i) {
    // Finished bits count only while started. Bits left from an earlier run are ignored in other
    // states, so SetAudioType reaches the whole list.
    if (m_state == kSplitterStarted && (m_pFlags[i] & kFlagFinished)) continue;
    VX_TRY(op(*m_pConsumers[i]));
  }
  return kOk;
}

Error Splitter::AddConsumer(IConsumer* consumer) {
  if (m_state == kSplitterStarted) return err_GenerateErrorState(m_state);
  if (m_count == m_max) return err_GenerateErrorLimit("Too many consumers");
  m_pConsumers[m_count] = consumer;
  VX_TRY(consumer->NotifyConnect());
  if (m_type.GetFrameSizeBytes() != 0) VX_TRY(consumer->SetAudioType(&m_type));
  m_pFlags[m_count] = 0;
  // The slot counts only from here, so an error above leaves m_count and the state as they were.
  ++m_count;
  if (m_state == kSplitterProducer) m_state = kSplitterReady;
  if (m_state == kSplitterConstructed) m_state = kSplitterConsumers;
  return kOk;
}

Error Splitter::RemoveThisConsumer(IConsumer* consumer) {
  if (m_state != kSplitterConsumers && m_state != kSplitterReady) return err_GenerateErrorState(m_state);
  uint16_t i = 0;
  while (i < m_count && m_pConsumers[i] != consumer) ++i;
  if (i == m_count) return err_GenerateErrorArg("pConsumerItf");
  VX_TRY(consumer->NotifyDisconnect());
  // Closing the gap keeps the consumers' order. m_pFlags is not shifted, because Start clears the
  // bits before they are read again.
  for (uint16_t j = i; j + 1 < m_count; ++j) m_pConsumers[j] = m_pConsumers[j + 1];
  --m_count;
  if (m_count == 0) m_state = m_state == kSplitterReady ? kSplitterProducer : kSplitterConstructed;
  return kOk;
}

Error Splitter::RemoveAllConsumers() {
  if (m_state == kSplitterStarted) return err_GenerateErrorState(m_state);
  while (m_count != 0) {
    // Detaching from the front one at a time keeps m_count right if a consumer refuses: with three
    // consumers and a refusal by the second, two remain listed.
    VX_TRY(m_pConsumers[0]->NotifyDisconnect());
    for (uint16_t j = 0; j + 1 < m_count; ++j) m_pConsumers[j] = m_pConsumers[j + 1];
    --m_count;
  }
  if (m_state == kSplitterReady) m_state = kSplitterProducer;
  if (m_state == kSplitterConsumers) m_state = kSplitterConstructed;
  return kOk;
}

Error Splitter::GetMaxNrConsumers(uint32_t* out) {
  *out = m_max;
  return kOk;
}

Error Splitter::GetFreeNrConsumers(uint32_t* out) {
  *out = static_cast<uint32_t>(m_max - m_count);
  return kOk;
}

Error Splitter::NotifyConnect() {
  if (m_state == kSplitterConsumers) {
    m_state = kSplitterReady;
  } else if (m_state == kSplitterConstructed) {
    m_state = kSplitterProducer;
  } else {
    return err_GenerateErrorState(m_state);
  }
  return kOk;
}

Error Splitter::NotifyDisconnect() {
  if (m_state != kSplitterProducer && m_state != kSplitterReady) return err_GenerateErrorState(m_state);
  VX_TRY(Chain_SetUnsetType(*this, m_pAlloc));
  m_state = m_state == kSplitterReady ? kSplitterConsumers : kSplitterConstructed;
  return kOk;
}

Error Splitter::SetAudioType(IAudioType* type) {
  if (m_state == kSplitterStarted) return err_GenerateErrorState(m_state);
  uint32_t size = type->GetFrameSizeBytes();
  // The buffer grows but never shrinks. Its capacity drops to 0 before the new allocation, so a
  // failure leaves no stale size behind for the check in Acquisit.
  if (m_frameCap < size) {
    m_pAlloc->Free(m_pFrame);
    m_pFrame = nullptr;
    m_frameCap = 0;
    VX_TRY(m_pAlloc->MallocArray(size, &m_pFrame));
    m_frameCap = size;
  }
  VX_TRY(AudioType_CopyFrom(m_type, type));
  return ForUnfinished([&](IConsumer& c) { return c.SetAudioType(&m_type); });
}

Error Splitter::Start() {
  // Ready implies at least one consumer, since removing the last one leaves this state.
  if (m_state != kSplitterReady) return err_GenerateErrorState(m_state);
  if (m_type.GetFrameSizeBytes() == 0) return err_GenerateErrorInternal();
  // A consumer that refuses to start breaks the ones started before it.
  for (uint16_t i = 0; i < m_count; ++i) {
    Error e = m_pConsumers[i]->Start();
    if (e) {
      while (i > 0) Chain_BreakAfterFailure(*m_pConsumers[--i]);
      return e;
    }
  }
  for (uint16_t i = 0; i < m_count; ++i) m_pFlags[i] = 0;
  m_next = 0;
  m_anyFinished = m_endSent = m_pending = m_resumeSame = m_syncResult = false;
  m_frameBytes = 0;
  m_state = kSplitterStarted;
  return kOk;
}

Error Splitter::Break() {
  if (m_state != kSplitterStarted) return err_GenerateErrorState(m_state);
  VX_TRY(ForUnfinished([](IConsumer& c) { return c.Break(); }));
  m_state = kSplitterReady;
  return kOk;
}

Error Splitter::SetIndexFirstFrame(uint32_t index) {
  if (m_state != kSplitterStarted) return err_GenerateErrorState(m_state);
  return ForUnfinished([&](IConsumer& c) { return c.SetIndexFirstFrame(index); });
}

Error Splitter::SyncEvent(uint32_t code) {
  if (m_state != kSplitterStarted) return err_GenerateErrorState(m_state);
  return ForUnfinished([&](IConsumer& c) { return c.SyncEvent(code); });
}

Error Splitter::Acquisit(const void* data, uint32_t byteCount, uint32_t* pFinished, ChainEventRecord* pEvent,
                         uint32_t* pDataPending) {
  if (m_state != kSplitterStarted) return err_GenerateErrorState(m_state);
  ChainEventRecord ev{0, 0, nullptr};
  uint32_t consumerFinished = 0;
  uint32_t consumerPending = 0;
  bool finished = false;
  uint32_t reason = 0;
  // While a frame is still being handed round, the producer must call with byteCount 0; new data
  // would overwrite the copy that later consumers have yet to receive.
  if ((byteCount != 0 && m_pending) || byteCount > m_frameCap) return err_GenerateErrorInternal();
  if (!m_pending) {
    if (byteCount != 0) std::memcpy(m_pFrame, data, byteCount);
    m_frameBytes = byteCount;
  }
  const void* frame = m_frameBytes != 0 ? m_pFrame : nullptr;

  // Runs after each consumer call and turns its event and finish reason into flag bits, then
  // decides whether the whole chain has finished.
  auto evaluate = [&](uint16_t i) -> Error {
    if (ev.kind & kEvSyncResult) {
      m_syncResult = true;
      m_pFlags[i] |= kFlagSyncResult;
    }
    if (ev.kind & kEvEndOfAcquisition) {
      m_pFlags[i] |= kFlagEnd;
      // With three consumers, the end reported by the first two is stripped here and the walk goes
      // on; the third report completes the set and stays in ev for the producer.
      if (m_mode == kSplitterAllFinish && !AllHave(kFlagEnd)) ChainEvent_Remove(&ev, kEvEndOfAcquisition);
    }
    if (consumerFinished == 0) return kOk;
    m_anyFinished = true;
    m_pFlags[i] |= kFlagFinished;
    if (m_mode == kSplitterFirstFinishes) {
      finished = true;
      reason = consumerFinished;
      for (uint16_t j = 0; j < m_count; ++j)
        if (j != i) VX_TRY(m_pConsumers[j]->Break());
    } else if (AllHave(kFlagFinished)) {
      finished = true;
      reason = consumerFinished;
    }
    return kOk;
  };

  // The consumer at m_next had more output last time. It already has the frame, so it is called
  // with no data, and m_next moves on only once it has nothing left.
  if (m_resumeSame) {
    VX_TRY(m_pConsumers[m_next]->Acquisit(nullptr, 0, &consumerFinished, &ev, &consumerPending));
    VX_TRY(evaluate(m_next));
    if (!consumerPending) ++m_next;
  }
  // An event ends the walk so that the producer sees it. If consumer 1 of 0 to 2 reports one,
  // m_next is already 2 and the call returns with data pending; the next call, without data, gives
  // the stored frame to consumer 2 alone.
  while (!finished && ev.kind == 0 && !consumerPending && m_next < m_count) {
    if (m_pFlags[m_next] & kFlagFinished) {
      ++m_next;
      continue;
    }
    consumerFinished = 0;
    VX_TRY(m_pConsumers[m_next]->Acquisit(frame, m_frameBytes, &consumerFinished, &ev, &consumerPending));
    VX_TRY(evaluate(m_next));
    if (consumerPending) break;
    ++m_next;
  }
  m_resumeSame = consumerPending != 0;

  uint32_t pending = 1;
  Error err = kOk;
  if (m_next >= m_count) {
    m_frameBytes = 0;
    m_next = 0;
    // Once one consumer has finished, pending stays 1, so the producer may bring no more data. Its
    // further calls reach the unfinished consumers with a null frame and let them drain. m_endSent
    // makes the end of data go out once.
    if (m_mode == kSplitterEndToOthers && m_anyFinished) {
      if (!m_endSent) {
        m_endSent = true;
        for (uint16_t i = 0; i < m_count; ++i)
          if (!(m_pFlags[i] & kFlagFinished)) VX_TRY(m_pConsumers[i]->SyncEvent(kSyncEndOfData));
      }
    } else if (!m_syncResult) {
      pending = 0;
    } else {
      // Every branch but the one that produced it hears of a synchronous
      // result; a failing branch does not keep the others from hearing it.
      for (uint16_t i = 0; i < m_count; ++i) {
        if (!(m_pFlags[i] & (kFlagSyncResult | kFlagFinished)))
          err_KeepFirst(err, m_pConsumers[i]->SyncEvent(kSyncResultElsewhere));
        m_pFlags[i] &= static_cast<uint16_t>(~kFlagSyncResult);
      }
      m_syncResult = false;
      pending = 0;
    }
  }
  // Back to ready, so Break is refused and a new Start is possible.
  if (finished) m_state = kSplitterReady;
  m_pending = pending != 0;
  *pFinished = reason;
  *pEvent = ev;
  *pDataPending = pending;
  return err;
}

}  // namespace orvex
