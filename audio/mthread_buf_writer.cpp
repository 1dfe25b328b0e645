/*
 * Puts frames, events and the audio type into the shared block and learns from the reader's word
 * when to stop. Start lays out the ring, clears flags and events, and sets both state words; it
 * needs a connected producer, a type and a reader already on the block. Acquisit then fills one
 * slot per frame and reports when the ring or the event queue runs short, while SyncEvent and
 * SetIndexFirstFrame queue events stamped with the number of frames stored. After an end event,
 * the next Acquisit without a frame returns the finish reason and leaves the writer ready. The
 * block check and the type conversion here serve the reader as well.
 */
#include <cstring>

#include "audio/mthread_buf.h"

namespace orvex {

namespace {

const char kMsgTooSmall[] = "Shared memory too small";
const char kMsgReaderRemovedAcquisit[] =
    "The shared memory has been removed from the MThreadBufReader object or has been modified somehow.";
const char kMsgReaderRemoved[] = "The shared memory has been removed from the MThreadBufReader object.";

}  // namespace

// A block that passes holds at least the whole header; whether slots fit behind it is decided in
// Start, once the frame size is known.
Error SharedMem_CheckBlock(const void* block, uint32_t size) {
  if (size < kShmHeaderSize) return err_GenerateErrorLimit(kMsgTooSmall);
  // The state words, flags and counters are accessed atomically, which
  // needs them at their natural alignment.
  if (reinterpret_cast<uintptr_t>(block) % 4u != 0) return err_GenerateErrorArg("pSharedMemory");
  return kOk;
}

// Brings a type copied from the block into this machine's order.
void SharedMem_ConvertTypeState(AudioTypeState* s, uint32_t order) {
  if (order == kSigNative) return;
  // The signature is put back unconverted, so the loaded type still tells the writer's order.
  // TakeType resets it only in the copy meant for the consumer.
  const uint32_t signature = s->signature;
  SwapU32n(s, 4, order);  // sample rate, frame shift, LDA and FMMI checks
  SwapU32n(&s->nbrChannels, 1 + kAudioTypeMaxChannels + 1, order);  // channels, their types, from-Pelar flag
  if (order == kSigReversed || order == kSigBytesInHalvesSwapped) {
    for (AudioFrameComponent& c : s->components) {
      for (uint16_t* f : {&c.kind, &c.elemSize, &c.count, &c.reserved}) {
        *f = static_cast<uint16_t>((*f >> 8) | (*f << 8));
      }
    }
  }
  s->signature = signature;
}

Error MThreadBufWriter::Create(OOCAllocator& mem, OOCAllocator& own, MThreadBufWriter** out) {
  return OOC_NewObject(mem, out, &mem, &own);
}

Error MThreadBufWriter::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_IID_IMTHREADBUFWRITER: *out = static_cast<IMThreadBufWriter*>(this); return kOk;
    case VX_IID_ICONSUMER: *out = static_cast<IConsumer*>(this); return kOk;
    case VX_IID_ISHAREDMEMUSER: *out = static_cast<ISharedMemUser*>(this); return kOk;
    case VX_IID_ISTATE: *out = static_cast<IState*>(this); return kOk;
    default: return OrvexObject::QueryInterface(iid, out);
  }
}

Error MThreadBufWriter::CanDestroy() {
  return m_state == kBufWriterConstructed ? kOk : err_GenerateErrorState(m_state);
}

// Each slot costs its frame plus a two-byte flag, and there is one slot more than the length asks
// for. For 40-byte frames and a length of 10 frames that is the header plus 42 * 11 = 462 bytes.
// The sum is made in 64 bits so that the limit test sees the true value. Without a type the size
// is 0 and the call still succeeds.
Error MThreadBufWriter::CalcSharedMemSize(uint32_t lengthMs, uint32_t* size) {
  *size = 0;
  if (m_frameSize == 0 || m_type.GetFrameShiftSamples() == 0) return kOk;
  const uint64_t bytes =
      kShmHeaderSize + (static_cast<uint64_t>(m_frameSize) + 2u) * (uint64_t{m_type.FromMsToFrameIndx(lengthMs)} + 1u);
  if (bytes > 0xFFFFFFFFu) return err_GenerateErrorLimit("lengthMs");
  *size = static_cast<uint32_t>(bytes);
  return kOk;
}

void MThreadBufWriter::PublishType(bool always) {
  uint8_t state[kAudioTypeStateSize];
  (void)m_type.SaveState(state, kAudioTypeStateSize);
  // When a block is attached, the type is written even if the bytes match, because the counters in
  // the block must be set as well.
  if (!always) {
    uint8_t inBlock[kAudioTypeStateSize];
    Shm_CopyTypeOut(m_pBlock, inBlock);
    if (std::memcmp(state, inBlock, kAudioTypeStateSize) == 0) return;
  }
  // First counter, type, second counter: a reader that finds both counters
  // equal around its copy has a whole type.
  Shm_Store32(m_pBlock + kShmTypeCounter1, m_typeCounter, __ATOMIC_RELAXED);
  Shm_CopyTypeIn(m_pBlock, state);
  Shm_Store32(m_pBlock + kShmTypeCounter2, m_typeCounter);
  // A new number for each publication lets a reader notice that its copy overlapped one.
  ++m_typeCounter;
}

Error MThreadBufWriter::SetSharedMem(void* block, uint32_t size) {
  uint32_t next;
  if (m_state == kBufWriterConstructed) {
    next = kBufWriterMemory;
  } else if (m_state == kBufWriterConnected) {
    next = kBufWriterReady;
  } else {
    return err_GenerateErrorState(m_state);
  }
  VX_TRY(SharedMem_CheckBlock(block, size));
  uint8_t* b = static_cast<uint8_t*>(block);
  if (Shm_Load32(b + kShmWriterMagic) == kShmWriterMagicValue) return err_GenerateErrorData("pSharedMemory");
  m_pBlock = b;
  m_blockSize = size;
  Shm_Store32(b + kShmByteOrder, kSigNative, __ATOMIC_RELAXED);
  Shm_Store16(b + kShmWriterState, kShmIdle, __ATOMIC_RELAXED);
  // No ring exists until Start computes the slot count.
  Shm_Store32(b + kShmSlotCount, 0, __ATOMIC_RELAXED);
  PublishType(true);
  // Stored last: the reader takes the type as soon as it finds this magic, so type and byte order
  // must already be in place.
  Shm_Store32(b + kShmWriterMagic, kShmWriterMagicValue);
  m_state = next;
  return kOk;
}

Error MThreadBufWriter::RemoveSharedMem() {
  if (m_state == kBufWriterStarted) return err_GenerateErrorState(m_state);
  if (m_state == kBufWriterMemory) m_state = kBufWriterConstructed;
  if (m_state == kBufWriterReady) m_state = kBufWriterConnected;
  if (m_pBlock != nullptr) Shm_Store32(m_pBlock + kShmWriterMagic, 0);
  m_pBlock = m_pSlots = m_pFlags = nullptr;
  m_blockSize = 0;
  return kOk;
}

// The producer and the block may arrive in either order; the writer is ready when it has both.
Error MThreadBufWriter::NotifyConnect() {
  if (m_state == kBufWriterConstructed) {
    m_state = kBufWriterConnected;
  } else if (m_state == kBufWriterMemory) {
    m_state = kBufWriterReady;
  } else {
    return err_GenerateErrorState(m_state);
  }
  return kOk;
}

Error MThreadBufWriter::NotifyDisconnect() {
  if (m_state != kBufWriterConnected && m_state != kBufWriterReady) return err_GenerateErrorState(m_state);
  // Done before the state steps back, as SetAudioType is refused in both states that can follow.
  VX_TRY(Chain_SetUnsetType(*this, m_pAlloc));
  m_state = m_state == kBufWriterReady ? kBufWriterMemory : kBufWriterConstructed;
  return kOk;
}

// Refused while started, so the frame size, and with it the ring layout, stays fixed during a run.
Error MThreadBufWriter::SetAudioType(IAudioType* type) {
  if (m_state != kBufWriterConnected && m_state != kBufWriterReady) return err_GenerateErrorState(m_state);
  VX_TRY(AudioType_CopyFrom(m_type, type));
  if (m_pBlock != nullptr) PublishType(false);
  m_frameSize = m_type.GetFrameSizeBytes();
  return kOk;
}

bool MThreadBufWriter::ReaderPresent() const {
  return Shm_Load32(m_pBlock + kShmReaderMagic) == kShmReaderMagicValue;
}

Error MThreadBufWriter::Start() {
  if (m_state != kBufWriterReady) return err_GenerateErrorState(m_state);
  if (m_frameSize == 0) return err_GenerateErrorInternal();
  if (!ReaderPresent()) {
    return err_GenerateErrorInconsistent(
        "Shared memory setup problem: is the shared memory already set on the reader?");
  }
  const uint16_t r = Shm_Load16(m_pBlock + kShmReaderState);
  // Covers Start, Break and Start again while the reader never started: its word still says
  // kShmStarted, and the marker shows that the break was this side's own.
  const bool restartAfterBreak = r == kShmStarted && Shm_Load16(m_pBlock + kShmWriterBreak) == kShmMarkerSet;
  if (r != kShmIdle && !restartAfterBreak) {
    return err_GenerateErrorInconsistent(
        "Shared memory setup problem: the MThreadBufReader is not in the expected state.");
  }
  // With 462 bytes behind the header and 40-byte frames this gives 462 / 42 = 11 slots; a
  // remainder is left unused.
  const uint32_t n = (m_blockSize - kShmHeaderSize) / (m_frameSize + 2u);
  if (n == 0) return err_GenerateErrorLimit(kMsgTooSmall);
  Shm_Store32(m_pBlock + kShmSlotCount, n, __ATOMIC_RELAXED);
  m_slotWrite = m_framesStored = m_frameIndex = m_eventWrite = 0;
  m_pFlags = m_pBlock + kShmHeaderSize;
  m_pSlots = m_pFlags + 2u * n;
  for (uint32_t i = 0; i < n; ++i) Shm_Store16(m_pFlags + 2u * i, 0, __ATOMIC_RELAXED);
  for (uint32_t i = 0; i < kShmEventCount; ++i) {
    Shm_Store16(m_pBlock + kShmEvents + kShmEventSize * i + kShmEventKind, kShmEventFree, __ATOMIC_RELAXED);
  }
  Shm_Store16(m_pBlock + kShmWriterBreak, 0, __ATOMIC_RELAXED);
  m_state = kBufWriterStarted;
  // Everything above is visible to a reader that sees its state word 0x0101.
  Shm_Store16(m_pBlock + kShmReaderState, kShmStarted);
  SetWriterWord(kShmStarted);
  return kOk;
}

// Does not wait for the reader, whose next Advance finds the marker, breaks its consumer and
// empties the ring. Until that has set the reader's word to idle, a new Start is refused, unless
// the reader had not started.
Error MThreadBufWriter::Break() {
  if (m_state != kBufWriterStarted) return err_GenerateErrorState(m_state);
  const uint16_t w = WriterWord();
  if (w == kShmStarted || w == kShmFlowing || w == kShmEnded) {
    SetWriterWord(kShmIdle);
    Shm_Store16(m_pBlock + kShmWriterBreak, kShmMarkerSet);
  }
  m_state = kBufWriterReady;
  return kOk;
}

Error MThreadBufWriter::QueueEvent(uint16_t kind, uint32_t value) {
  uint8_t* e = m_pBlock + kShmEvents + kShmEventSize * m_eventWrite;
  // The entry at the write index is still taken when the queue is full; the call then fails and
  // overwrites nothing.
  if (Shm_Load16(e + kShmEventKind) != kShmEventFree) return err_GenerateErrorInternal();
  Shm_Store32(e + kShmEventValue, value, __ATOMIC_RELAXED);
  Shm_Store32(e + kShmEventStamp, m_framesStored, __ATOMIC_RELAXED);
  // The kind goes in last because it marks the entry as used, and the reader relies on value and
  // stamp once it sees it.
  Shm_Store16(e + kShmEventKind, kind);
  m_eventWrite = m_eventWrite + 1 == kShmEventCount ? 0 : m_eventWrite + 1;
  return kOk;
}

Error MThreadBufWriter::SyncEvent(uint32_t code) {
  if (m_state != kBufWriterStarted) return err_GenerateErrorState(m_state);
  if (!ReaderPresent()) return err_GenerateErrorInconsistent(kMsgReaderRemoved);
  const uint16_t w = WriterWord();
  if (w == kShmIdle || w == kShmEnded) return err_GenerateErrorInternal();
  const uint16_t r = Shm_Load16(m_pBlock + kShmReaderState);
  // The reader has stopped or is flushing, so the event is dropped without an error; the next
  // Acquisit reports the finish.
  if (r != kShmStarted && r != kShmFlowing) return kOk;
  switch (code) {
    case kSyncStop:
    case kSyncEndOfData:
    case kSyncTimeOut:
      VX_TRY(QueueEvent(kShmEventSync, code));
      // Kept for the Acquisit call without a frame that follows and returns it.
      m_finishReason = code == kSyncStop ? kFinishStop : code == kSyncEndOfData ? kFinishEndOfData : kFinishTimeOut;
      SetWriterWord(kShmEnded);
      return kOk;
    case kSyncRestart:
      VX_TRY(QueueEvent(kShmEventSync, code));
      // Back to kShmStarted, so that SetIndexFirstFrame is accepted again before the next frame.
      SetWriterWord(kShmStarted);
      return kOk;
    case kSyncResultElsewhere:
      return err_GenerateErrorInconsistent("The mthreadbufwriter object cannot handle synchronous results.");
    case kSyncIndexFirstFrame:
    case kSyncNone: return err_GenerateErrorInternal();
    default: return code > kSyncMaxCode ? err_GenerateErrorInternal() : QueueEvent(kShmEventSync, code);
  }
}

Error MThreadBufWriter::SetIndexFirstFrame(uint32_t index) {
  if (m_state != kBufWriterStarted) return err_GenerateErrorState(m_state);
  if (!ReaderPresent()) return err_GenerateErrorInconsistent(kMsgReaderRemoved);
  // The first frame turns the word to kShmFlowing, after which the index can no longer be set.
  if (WriterWord() != kShmStarted) return err_GenerateErrorInternal();
  m_frameIndex = index;
  const uint16_t r = Shm_Load16(m_pBlock + kShmReaderState);
  if (r == kShmStarted || r == kShmFlowing) return QueueEvent(kShmEventFirstFrame, index);
  return kOk;
}

// A call without data stores nothing but still checks the reader and the free space, so a caller
// told that data is pending can repeat it until there is room.
Error MThreadBufWriter::Acquisit(const void* data, uint32_t byteCount, uint32_t* pFinished, ChainEventRecord* pEvent,
                                 uint32_t* pDataPending) {
  if (m_state != kBufWriterStarted) return err_GenerateErrorState(m_state);
  if (!ReaderPresent()) return err_GenerateErrorInconsistent(kMsgReaderRemovedAcquisit);
  *pFinished = 0;
  ChainEvent_Clear(pEvent);
  *pDataPending = 0;
  const bool frame = data != nullptr && byteCount != 0;
  uint32_t kind = 0;
  const uint16_t w = WriterWord();
  bool toReader = false;
  if (w == kShmEnded) {
    if (frame) return err_GenerateErrorInternal();
    SetWriterWord(kShmIdle);
    *pFinished = m_finishReason;
  } else if (w == kShmStarted || w == kShmFlowing) {
    if (w == kShmStarted && frame) SetWriterWord(kShmFlowing);
    toReader = true;
  }
  if (toReader) {
    const uint16_t r = Shm_Load16(m_pBlock + kShmReaderState);
    if (r == kShmIdle) {
      SetWriterWord(kShmIdle);
      // The reader states why it stopped before it clears its word; a value
      // that is no finish reason (a reader of an older kind, a foreign
      // block) still ends this side, as a broken peer.
      const int16_t reason = static_cast<int16_t>(Shm_Load16(m_pBlock + kShmReaderFinish, __ATOMIC_RELAXED));
      *pFinished = reason >= static_cast<int16_t>(kFinishStop) && reason <= static_cast<int16_t>(kFinishWriterBroken)
                       ? static_cast<uint32_t>(reason)
                       : kFinishWriterBroken;
    } else if (r == kShmEnded) {
      SetWriterWord(kShmIdle);
      *pFinished = kFinishEndOfData;
    } else {
      // The slot count is read back from the block: it must still describe
      // a ring inside this block.
      const uint32_t n = Shm_Load32(m_pBlock + kShmSlotCount, __ATOMIC_RELAXED);
      if (!SharedMem_LayoutFits(m_blockSize, m_frameSize, n)) {
        return err_GenerateErrorData("Shared memory: the slot count does not fit the block");
      }
      if (m_slotWrite >= n) m_slotWrite = 0;
      if (frame) {
        if (byteCount != m_frameSize) return err_GenerateErrorInternal();
        uint8_t* flag = m_pFlags + 2u * m_slotWrite;
        // The frame is not stored and the reader's unread one is kept; this happens when a caller
        // sends a frame although the last call reported a full buffer.
        if (Shm_Load16(flag) != 0) return err_GenerateErrorLimit("Buffer overrun");
        // The bytes must be complete before the flag is set, since the flag lets the reader copy
        // them.
        std::memcpy(m_pSlots + static_cast<size_t>(m_frameSize) * m_slotWrite, data, m_frameSize);
        // Sequentially consistent with the reader's marker store and flag
        // load: either this side sees the reader waiting, or the reader sees
        // the frame, so a sleeping reader is always woken.
        Shm_Store16(flag, kShmSlotFull, __ATOMIC_SEQ_CST);
        kind = kEvFrameStored;
        // The exchange also clears the marker, so one wait of the reader is reported with one
        // frame only.
        if (__atomic_exchange_n(reinterpret_cast<uint16_t*>(m_pBlock + kShmReaderWaiting), uint16_t{0},
                                __ATOMIC_SEQ_CST) == kShmMarkerSet) {
          kind |= kEvReaderWaited;
        }
        ++m_framesStored;
        if (++m_slotWrite >= n) m_slotWrite = 0;
      }
      // Looks ahead to the slot the next frame will need, so the caller hears of a full ring
      // before a frame would be refused.
      bool busy = Shm_Load16(m_pFlags + 2u * m_slotWrite) != 0;
      // Several event entries must be free too, otherwise a sync event after the next frame could
      // find the queue full.
      for (uint32_t i = 0; i < kShmEventHeadroom && !busy; ++i) {
        const uint32_t e = (m_eventWrite + i) % kShmEventCount;
        busy = Shm_Load16(m_pBlock + kShmEvents + kShmEventSize * e + kShmEventKind) != kShmEventFree;
      }
      if (busy) {
        kind |= kEvBufferFull;
        *pDataPending = 1;
      }
    }
  }
  if (kind != 0) *pEvent = ChainEventRecord{kind, m_type.FromFrameIndxToMs(m_frameIndex), this};
  // This index starts from the value given to SetIndexFirstFrame and serves event times, whereas
  // m_framesStored starts at 0 and serves the stamps.
  if (frame) ++m_frameIndex;
  if (*pFinished != 0) m_state = kBufWriterReady;
  return kOk;
}

}  // namespace orvex
