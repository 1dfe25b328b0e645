/*
 * Moves frames and events from the shared block to the consumer, one step per Advance. Start
 * succeeds only after the writer has started, since the writer's Start puts kShmStarted in the
 * reader's word. From then on a set flag hands a slot to this side and a cleared flag hands it
 * back, while each event waits until the count of frames read reaches its stamp. An end, whether
 * it comes from the writer or from the consumer, turns the reader's word to kShmEnded. Later steps
 * then call the consumer without data until it finishes, which puts the reason and the idle word
 * in the block.
 */
#include <cstring>

#include "audio/audio_source.h"
#include "audio/mthread_buf.h"
#include "platform/logger.h"

namespace orvex {

namespace {

// Attempts at a whole copy of the published type before giving up.
constexpr uint32_t kTypeCopyAttempts = 10;

}  // namespace

Error MThreadBufReader::Create(OOCAllocator& mem, OOCAllocator& own, MThreadBufReader** out) {
  return OOC_NewObject(mem, out, &mem, &own);
}

MThreadBufReader::MThreadBufReader(OOCAllocator* mem, OOCAllocator* own)
    : OrvexObject(mem), m_pAlloc(own), m_published(own), m_consumerType(own) {}

MThreadBufReader::~MThreadBufReader() { m_pAlloc->Free(m_pFrame); }

Error MThreadBufReader::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_IID_IMTHREADBUFREADER: *out = static_cast<IMThreadBufReader*>(this); return kOk;
    case VX_IID_IPRODUCER: *out = static_cast<IProducer*>(this); return kOk;
    case VX_IID_ISHAREDMEMUSER: *out = static_cast<ISharedMemUser*>(this); return kOk;
    case VX_IID_ISTATE: *out = static_cast<IState*>(this); return kOk;
    default: return OrvexObject::QueryInterface(iid, out);
  }
}

// Both the consumer and the shared block must have been taken off first, because either one alone
// keeps the state away from constructed.
Error MThreadBufReader::CanDestroy() {
  return m_state == kBufReaderConstructed ? kOk : err_GenerateErrorState(m_state);
}

bool MThreadBufReader::WriterPresent() const {
  return Shm_Load32(m_pBlock + kShmWriterMagic) == kShmWriterMagicValue;
}

void MThreadBufReader::ReportFinish(uint32_t reason) {
  if (reason == 0) return;
  uint16_t v = static_cast<uint16_t>(reason);
  // Written in the writer's byte order (also before this side started),
  // before the state word that makes the writer read it.
  const uint32_t order = Shm_Load32(m_pBlock + kShmByteOrder, __ATOMIC_RELAXED);
  // Only the two orders that exchange the bytes inside a 16-bit half need this: a reason of 3,
  // 0x0003, is then stored as 0x0300.
  if (order == kSigReversed || order == kSigBytesInHalvesSwapped) v = static_cast<uint16_t>((v >> 8) | (v << 8));
  Shm_Store16(m_pBlock + kShmReaderFinish, v, __ATOMIC_RELAXED);
  SetReaderWord(kShmIdle);
}

// Passes the published type to the consumer only if its raw bytes differ from those last accepted.
// Without a consumer it does nothing, and SetConsumer calls it again later.
Error MThreadBufReader::TakeType() {
  if (m_pConsumer == nullptr) return kOk;
  uint8_t copy[kAudioTypeStateSize];
  bool whole = false;
  for (uint32_t i = 0; i < kTypeCopyAttempts && !whole; ++i) {
    // The counters are read in the reverse of the order they are written. If the writer goes from
    // 4 to 5 during the copy, this side has read 4 here and then finds 5 in the first counter, so
    // it copies again.
    const uint32_t second = Shm_Load32(m_pBlock + kShmTypeCounter2);
    Shm_CopyTypeOut(m_pBlock, copy);
    whole = Shm_Load32(m_pBlock + kShmTypeCounter1, __ATOMIC_RELAXED) == second;
  }
  if (!whole) return err_GenerateErrorInternal();
  if (std::memcmp(copy, m_kept, kAudioTypeStateSize) == 0) return kOk;
  AudioTypeState state;
  std::memcpy(&state, copy, kAudioTypeStateSize);
  SharedMem_ConvertTypeState(&state, Shm_Load32(m_pBlock + kShmByteOrder, __ATOMIC_RELAXED));
  VX_TRY(m_published.Reset());
  VX_TRY(m_published.LoadState(&state, kAudioTypeStateSize));
  VX_TRY(m_consumerType.Reset());
  VX_TRY(m_consumerType.Copy(m_published));
  VX_TRY(m_consumerType.ResetSwappingSignature());
  VX_TRY(m_pConsumer->SetAudioType(&m_consumerType));
  // Kept only after the consumer has accepted the type, so a failure above makes the next call
  // offer it again.
  std::memcpy(m_kept, copy, kAudioTypeStateSize);
  return kOk;
}

Error MThreadBufReader::SetSharedMem(void* block, uint32_t size) {
  uint32_t next;
  if (m_state == kBufReaderConstructed) {
    next = kBufReaderMemory;
  } else if (m_state == kBufReaderConsumer) {
    next = kBufReaderReady;
  } else {
    return err_GenerateErrorState(m_state);
  }
  VX_TRY(SharedMem_CheckBlock(block, size));
  uint8_t* b = static_cast<uint8_t*>(block);
  if (Shm_Load32(b + kShmReaderMagic) == kShmReaderMagicValue) return err_GenerateErrorArg("pSharedMemory");
  m_pBlock = b;
  m_blockSize = size;
  // The idle word goes in before the magic, because the writer's Start looks for the magic first
  // and then expects an idle reader.
  SetReaderWord(kShmIdle);
  Shm_Store32(b + kShmReaderMagic, kShmReaderMagicValue);
  if (WriterPresent()) {
    Error e = TakeType();
    if (e) {
      // The block is given back as it was found.
      Shm_Store32(b + kShmReaderMagic, 0);
      m_pBlock = nullptr;
      m_blockSize = 0;
      return e;
    }
  }
  m_state = next;
  return kOk;
}

Error MThreadBufReader::RemoveSharedMem() {
  if (m_state == kBufReaderStarted) return err_GenerateErrorState(m_state);
  if (m_state == kBufReaderMemory) m_state = kBufReaderConstructed;
  if (m_state == kBufReaderReady) m_state = kBufReaderConsumer;
  if (m_pBlock != nullptr) {
    if (ReaderWord() == kShmStarted) ReportFinish(kFinishWriterBroken);
    Shm_Store32(m_pBlock + kShmReaderMagic, 0);
  }
  m_pBlock = m_pFlags = m_pSlots = nullptr;
  m_blockSize = 0;
  return kOk;
}

Error MThreadBufReader::SetConsumer(IConsumer* consumer) {
  if (m_state != kBufReaderConstructed && m_state != kBufReaderMemory) return err_GenerateErrorState(m_state);
  // Connecting comes first, so a consumer that refuses leaves the state and the pointer as they
  // were.
  VX_TRY(consumer->NotifyConnect());
  m_pConsumer = consumer;
  m_state = m_state == kBufReaderConstructed ? kBufReaderConsumer : kBufReaderReady;
  if (m_pBlock != nullptr && WriterPresent()) return TakeType();
  return kOk;
}

Error MThreadBufReader::ReleaseConsumer() {
  if (m_state != kBufReaderConsumer && m_state != kBufReaderReady) return err_GenerateErrorState(m_state);
  if (m_pBlock != nullptr) {
    if (Shm_Load32(m_pBlock + kShmReaderMagic) != kShmReaderMagicValue) return err_GenerateErrorInternal();
    // A writer already started on this block is told that its reader left.
    if (ReaderWord() == kShmStarted) ReportFinish(kFinishWriterBroken);
  }
  VX_TRY(m_pConsumer->NotifyDisconnect());
  // Forgets what the old consumer accepted, so that an unchanged type is not held back from the
  // next one.
  std::memset(m_kept, 0, sizeof(m_kept));
  m_state = m_state == kBufReaderReady ? kBufReaderMemory : kBufReaderConstructed;
  m_pConsumer = nullptr;
  return kOk;
}

Error MThreadBufReader::Start() {
  if (m_state != kBufReaderReady) return err_GenerateErrorState(m_state);
  if (!WriterPresent()) {
    return err_GenerateErrorInconsistent(
        "Shared memory setup problem: is the shared memory already set on the MThreadBufWriter object?");
  }
  if (ReaderWord() != kShmStarted) {
    return err_GenerateErrorInconsistent("Shared memory setup problem: is the writer already started?");
  }
  // The writer's Start zeroes its own counts too; event stamps and slot positions match only if
  // both sides count from zero.
  m_eventRead = m_consumerPending = m_slotRead = m_framesRead = 0;
  VX_TRY(TakeType());
  m_order = Shm_Load32(m_pBlock + kShmByteOrder, __ATOMIC_RELAXED);
  const uint32_t f = m_published.GetFrameSizeBytes();
  const uint32_t n = Shm_SwapU32(Shm_Load32(m_pBlock + kShmSlotCount, __ATOMIC_RELAXED), m_order);
  // The slot count comes from the block and the frame size from the type
  // published in it: together they must describe a ring inside this block.
  if (!SharedMem_LayoutFits(m_blockSize, f, n)) {
    return err_GenerateErrorDataF("Shared memory: %u slots of %u bytes do not fit %u bytes", n, f, m_blockSize);
  }
  if (m_frameCap < f) {
    VX_TRY(m_pAlloc->ReallocArray(&m_pFrame, f));
    m_frameCap = f;
  }
  // If the consumer fails here, the state is still ready and the word still kShmStarted, so Start
  // can be tried again.
  VX_TRY(m_pConsumer->Start());
  m_frameSize = f;
  m_slotCount = n;
  // The flags, two bytes each, follow the header and the frames follow the flags: with 11 slots
  // the first frame lies 22 bytes after the first flag.
  m_pFlags = m_pBlock + kShmHeaderSize;
  m_pSlots = m_pFlags + 2u * n;
  m_state = kBufReaderStarted;
  SetReaderWord(kShmFlowing);
  return kOk;
}

Error MThreadBufReader::Break() {
  if (m_state == kBufReaderReady) {
    // The writer, started or not, reads a defined reason with the word.
    ReportFinish(kFinishWriterBroken);
    return kOk;
  }
  if (m_state != kBufReaderStarted) return err_GenerateErrorState(m_state);
  uint16_t r = ReaderWord();
  if (r == kShmStarted) {
    ReportFinish(kFinishWriterBroken);
    r = kShmIdle;
  }
  Error err;
  if (r == kShmFlowing || r == kShmEnded) {
    ReportFinish(kFinishWriterBroken);
    err = m_pConsumer->Break();
  }
  // The reader has stopped whatever its consumer answers, so that the
  // shared memory can be taken off and the reader destroyed.
  m_state = kBufReaderReady;
  return err;
}

Error MThreadBufReader::PushAudioType() {
  if (m_state != kBufReaderReady) return err_GenerateErrorState(m_state);
  if (!WriterPresent()) {
    return err_GenerateErrorInconsistent("The shared memory must also be set on a MThreadBufWriter object.");
  }
  return TakeType();
}

// Clearing the flag lets the writer overwrite the slot, so nothing may be read from it afterwards.
// With 11 slots, index 10 is followed by 0.
void MThreadBufReader::FreeSlot() {
  uint8_t* flag = Flag(m_slotRead);
  m_slotRead = m_slotRead + 1 >= m_slotCount ? 0 : m_slotRead + 1;
  Shm_Store16(flag, 0);
}

// A stamp is the number of frames stored when the event was queued. Stamp 5 is due once five
// frames have been read, so the event reaches the consumer before the sixth.
Error MThreadBufReader::PassDueEvents() {
  for (uint32_t i = 0; i < kShmEventCount; ++i) {
    uint8_t* e = Event(m_eventRead);
    const uint16_t kind = Shm_Load16(e + kShmEventKind);
    if (kind == kShmEventFree || EventU32(m_eventRead, kShmEventStamp) > m_framesRead) break;
    const uint32_t value = EventU32(m_eventRead, kShmEventValue);
    if (kind == kShmEventSync) {
      if (value == kSyncStop || value == kSyncEndOfData || value == kSyncTimeOut) SetReaderWord(kShmEnded);
      VX_TRY(m_pConsumer->SyncEvent(value));
    } else if (kind == kShmEventFirstFrame) {
      VX_TRY(m_pConsumer->SetIndexFirstFrame(value));
    }
    // Freed last, since the writer may refill the entry at once.
    Shm_Store16(e + kShmEventKind, kShmEventFree);
    m_eventRead = m_eventRead + 1 == kShmEventCount ? 0 : m_eventRead + 1;
  }
  return kOk;
}

// With 3 frames read and a restart stamped 8, five frames are dropped and the count becomes 8,
// which makes the restart due in the next step. The scan runs on to the first free entry, so a
// later restart replaces an earlier one. Events queued before the restart are kept and still
// passed in order.
bool MThreadBufReader::RestartLookAhead() {
  bool found = false;
  uint32_t restartStamp = 0;
  for (uint32_t i = 0, e = m_eventRead; i < kShmEventCount; ++i, e = (e + 1) % kShmEventCount) {
    const uint16_t kind = Shm_Load16(Event(e) + kShmEventKind);
    if (kind == kShmEventFree) break;
    if (kind == kShmEventSync && EventU32(e, kShmEventValue) == kSyncRestart) {
      found = true;
      restartStamp = EventU32(e, kShmEventStamp);
    }
  }
  bool dropped = false;
  if (found) {
    // Only frames really stored are dropped: a stamp beyond them (a foreign
    // block) stops at the first free slot.
    for (uint32_t i = 0; i < m_slotCount && m_framesRead < restartStamp && SlotFull(); ++i) {
      FreeSlot();
      ++m_framesRead;
      dropped = true;
    }
  }
  return dropped || (Shm_Load16(Event(m_eventRead) + kShmEventKind) != kShmEventFree &&
                     EventU32(m_eventRead, kShmEventStamp) <= m_framesRead);
}

// A non-zero m_consumerPending left by this call makes Advance come back without data before it
// passes further events or frames.
Error MThreadBufReader::ConsumerStep(const void* frame, uint32_t size, uint32_t* pFinished, ChainEventRecord* ev) {
  VX_TRY(m_pConsumer->Acquisit(frame, size, pFinished, ev, &m_consumerPending));
  ChainEvent_Remove(ev, kEvSyncResult);
  ReportFinish(*pFinished);
  return kOk;
}

void MThreadBufReader::Log(uint32_t tag, uint32_t value) {
  EventLogger* logger = GetLogger();
  if (logger != nullptr) (void)logger->LogText(kAudioSourceLogEvent, "%d %d", static_cast<int>(tag),
                                               static_cast<int>(value));
}

Error MThreadBufReader::Advance(ChainEventRecord* pEvent, uint32_t* pFinished, uint32_t* pSupplyData) {
  if (m_state != kBufReaderStarted) return err_GenerateErrorState(m_state);
  ChainEventRecord ev{0, 0, nullptr};
  uint32_t finished = 0;
  // The writer's break comes before all other work. Should the consumer's Break fail, the marker
  // still stands and the next Advance tries again.
  if (Shm_Load16(m_pBlock + kShmWriterBreak) != 0) {
    finished = kFinishWriterBroken;
    VX_TRY(m_pConsumer->Break());
    m_consumerPending = 0;
    for (uint32_t i = 0; i < m_slotCount && SlotFull(); ++i) FreeSlot();
    ReportFinish(finished);
  } else if (m_consumerPending) {
    VX_TRY(ConsumerStep(nullptr, 0, &finished, &ev));
  } else {
    VX_TRY(PassDueEvents());
    if (ReaderWord() == kShmEnded) {
      VX_TRY(ConsumerStep(nullptr, 0, &finished, &ev));
    } else if (SlotFull() && !RestartLookAhead() && SlotFull()) {
      // The slot's flag is looked at before the event queue, so an event queued ahead of this
      // frame is already visible and holds the frame back. Bytes are swapped in a private copy: if
      // the consumer fails, the slot stays full with its original bytes and the next step can
      // offer the frame again.
      std::memcpy(m_pFrame, m_pSlots + static_cast<size_t>(m_frameSize) * m_slotRead, m_frameSize);
      VX_TRY(m_published.SwapAudioFeaturesFrame(m_pFrame));
      // The slot is freed only once the consumer has handled the frame.
      VX_TRY(ConsumerStep(m_pFrame, m_frameSize, &finished, &ev));
      FreeSlot();
      ++m_framesRead;
    }
  }
  if (ev.kind & kEvEndOfAcquisition) Log(kAudioSourceLogEnd, ev.value);
  if (ev.kind & kEvPassEndSilence) Log(kAudioSourceLogPassEnd2, ev.value);
  if (ev.kind & kEvPassEndSilence2) Log(kAudioSourceLogPassEnd4, ev.value);
  if (ev.kind & kEvEndOfAcquisition) {
    // The consumer's end goes back to the writer, which finishes with the
    // end of the data; this side flushes its consumer in the next steps.
    ChainEvent_Remove(&ev, kEvEndOfAcquisition);
    // After a finish the word is already idle and must stay so, since the writer would take
    // kShmEnded for an end of data and miss the stored reason.
    if (finished == 0) SetReaderWord(kShmEnded);
  }
  if (Shm_Load16(m_pBlock + kShmReaderWaiting, __ATOMIC_RELAXED) == 0 && !SlotFull()) {
    // Sequentially consistent with the writer's flag store and marker
    // exchange (see there); the flag is looked at again below.
    Shm_Store16(m_pBlock + kShmReaderWaiting, kShmMarkerSet, __ATOMIC_SEQ_CST);
  }
  // Any of these makes *pSupplyData 0, meaning that another Advance has something to do;
  // otherwise, or after a finish, it is 1.
  const bool work = SlotFull(__ATOMIC_SEQ_CST) || Shm_Load16(Event(m_eventRead) + kShmEventKind) != kShmEventFree ||
                    ReaderWord() == kShmEnded || m_consumerPending != 0;
  *pEvent = ev;
  *pFinished = finished;
  *pSupplyData = finished == 0 && work ? 0 : 1;
  if (finished != 0) m_state = kBufReaderReady;
  return kOk;
}

}  // namespace orvex
