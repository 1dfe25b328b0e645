// The processing loop of the single-thread recognizer: one call runs one
// utterance on the caller's thread. It pulls blocks from the application,
// steps the source half of the chain (source, subsampler, front end, writer)
// and the buffer half (reader, recorder, splitter, recognizers) in turn,
// reports every chain event to pfevent and asks pfadvance after each step
// whether to go on. pfstop follows a successful pfstart exactly once,
// whatever happens in between.
#include <cstring>

#include "audio/mthread_buf.h"
#include "interfaces/icontext.h"
#include "recognizer/single_thread_rec.h"
#include "platform/containers/growth.h"

namespace orvex {

// State of one utterance, built on the stack by RunProcess and handed to every helper. audioIn is
// null for a replay, which takes its audio from replayTape, and poll is set only by
// ProcessPollCtx.
struct SingleThreadRec::Call {
  const VX_STREC_AUDIO_IN_INTERFACE* audioIn;
  void* audioUserData;
  IStrecPollCtx* poll;
  IAudioTape* replayTape;
  uint32_t largestValue = 0;
  // True from a successful pfstart until pfstop is called; whoever calls pfstop clears it, so that
  // no second call follows.
  bool started = false;
  // False only while RunLoop still has to poll for contexts; the reader is not started until then.
  bool contextsReady = false;
  bool finalReported = false;
  uint32_t lastPollCount = 0;
};

// Does nothing when no block is held, so it can be called on every path that might still own one.
Error SingleThreadRec::GiveBackHeld(Call& c) {
  if (m_pHeldBlock == nullptr) return kOk;
  const void* block = m_pHeldBlock;
  // Dropped whether or not the application takes it.
  m_pHeldBlock = nullptr;
  if (c.audioIn->pfreturndata(c.audioUserData, block) != VX_OK) return err_GenerateErrorCallback("pfreturndata");
  return kOk;
}

Error SingleThreadRec::KeepAudio(const void* data, uint32_t size) {
  // Written as a subtraction because the sum could wrap: with 4294967000 bytes kept, a block of
  // 295 still fits and one of 296 is refused.
  if (size > UINT32_MAX - m_audioBytes) return err_GenerateErrorLimit("Utterance audio too long");
  VX_TRY(vx_EnsureCapacityOf(*m_pAlloc, &m_pAudio, &m_audioCapacity, m_audioBytes + size));
  std::memcpy(m_pAudio + m_audioBytes, data, size);
  m_audioBytes += size;
  return kOk;
}

void SingleThreadRec::FreeKeptAudio() {
  m_pAlloc->Free(m_pAudio);
  m_pAudio = nullptr;
  m_audioCapacity = 0;
  m_audioBytes = 0;
  m_keepAudio = false;
}

// Takes one block or the end of the audio from the application. The previous block goes back
// first, so at most one is held at a time.
Error SingleThreadRec::Fetch(Call& c) {
  VX_TRY(GiveBackHeld(c));
  const void* block = nullptr;
  uint32_t size = 0;
  if (c.audioIn->pffetchdata(c.audioUserData, &block, &size) != VX_OK)
    return err_GenerateErrorCallback("pffetchdata");
  // Pointer and size must agree: null with 0 means the end of the audio, while null with 320 or a
  // block with 0 is an error.
  if ((block == nullptr) != (size == 0)) return err_GenerateErrorArg("pAudioFrame");
  if (block == nullptr) {
    VX_TRY(m.sourceIf->NoMoreData());
  } else {
    // The source reads the block in place, so it stays held until the next
    // fetch (or the end of the call) gives it back.
    m_pHeldBlock = block;
    const void* data = block;
    uint32_t n = size;
    if (m_pPreProcessor != nullptr) VX_TRY(m_pPreProcessor->TransformBlock(block, size, &data, &n));
    // The preprocessor can leave nothing of a block; the source is then not called, but the block
    // stays held as usual. What is kept is the preprocessed audio, not the application's block.
    if (n != 0) {
      VX_TRY(m.sourceIf->SupplyData(data, n));
      if (m_keepAudio) VX_TRY(KeepAudio(data, n));
    }
  }
  // The two fetch states differ only in where they return to, which carries along whether the
  // buffer half has already finished.
  m_loopState = m_loopState == kLoopFetch ? kLoopSourceStep : kLoopSourceStepBufferDone;
  return kOk;
}

// Breaks only the members that are in an utterance, so it fits a requested stop as well as a
// failure at any point. The first failing break ends it and leaves the later members as they are.
Error SingleThreadRec::BreakMembers() {
  uint32_t s = m.sourceState->GetState();
  if (s == kAudioSourceWaiting || s == kAudioSourceRunning) VX_TRY(m.sourceIf->Break());
  if (m.readerState->GetState() == kBufReaderStarted) VX_TRY(m.readerIf->Break());
  if (m.playback->GetState() == kRecorderPlaying) VX_TRY(m.playback->BreakPlayBack());
  return kOk;
}

// Performs the one action of the current state and picks the next. A state that is not changed
// simply repeats. Whichever half finishes first, the other goes on alone: kLoopDrain steps only
// the reader, the BufferDone states only the source, and both lead to kLoopFinished.
Error SingleThreadRec::Step(Call& c, ChainEventRecord* record) {
  uint32_t finished = 0;
  uint32_t supplyData = 0;
  switch (m_loopState) {
    case kLoopBegin:
      m_pHeldBlock = nullptr;
      m_loopState = kLoopFetch;
      return kOk;
    case kLoopSourceStep:
      VX_TRY(m.sourceIf->Advance(record, &finished, &supplyData));
      if (finished != 0) {
        m_loopState = kLoopDrain;
      } else if (record->kind & kEvBufferFull) {
        // A full buffer comes before a request for data: the reader must make room before the
        // source gets more audio.
        m_loopState = kLoopBufferStepNearlyFull;
      } else if (supplyData != 0) {
        uint32_t hasData = 0;
        if (c.audioIn->pfhasdata(c.audioUserData, &hasData) != VX_OK) return err_GenerateErrorCallback("pfhasdata");
        // With no block waiting, the reader gets the turn, so recognition goes on while the
        // application gathers audio.
        m_loopState = hasData != 0 ? kLoopFetch : kLoopBufferStepNoAudio;
      }
      return kOk;
    case kLoopSourceStepBufferDone:
      VX_TRY(m.sourceIf->Advance(record, &finished, &supplyData));
      if (finished != 0)
        m_loopState = kLoopFinished;
      else if (supplyData != 0)
        m_loopState = kLoopFetchBufferDone;
      return kOk;
    case kLoopFetch:
    case kLoopFetchBufferDone:
      return Fetch(c);
    case kLoopBufferStepNearlyFull:
      VX_TRY(m.readerIf->Advance(record, &finished, &supplyData));
      // One reader step, then the source again; once the reader has finished, only the source is
      // left to run out.
      m_loopState = finished != 0 ? kLoopSourceStepBufferDone : kLoopSourceStep;
      return kOk;
    case kLoopBufferStepNoAudio: {
      VX_TRY(m.readerIf->Advance(record, &finished, &supplyData));
      if (finished != 0) {
        m_loopState = kLoopFetchBufferDone;
        return kOk;
      }
      uint32_t hasData = 0;
      if (c.audioIn->pfhasdata(c.audioUserData, &hasData) != VX_OK) return err_GenerateErrorCallback("pfhasdata");
      // The reader can ask for data itself, and then pffetchdata is called even though pfhasdata
      // announced nothing. Otherwise the reader keeps stepping here.
      if (hasData != 0 || supplyData != 0) m_loopState = kLoopFetch;
      return kOk;
    }
    case kLoopDrain:
      VX_TRY(m.readerIf->Advance(record, &finished, &supplyData));
      if (finished != 0) m_loopState = kLoopFinished;
      return kOk;
    case kLoopStop:
      VX_TRY(BreakMembers());
      m_loopState = kLoopFinished;
      return kOk;
    case kLoopPlaybackStart:
      m_loopState = kLoopPlaybackStep;
      return kOk;
    case kLoopPlaybackStep:
      VX_TRY(m.playback->Advance(record, &finished));
      if (finished != 0) m_loopState = kLoopFinished;
      return kOk;
    default:
      return err_GenerateErrorInternal();
  }
}

// Passes one event to the application and, at the end of acquisition, stops the audio input at
// once instead of at the end of the call.
Error SingleThreadRec::Report(Call& c, const ChainEventRecord& record) {
  if (record.value > c.largestValue) c.largestValue = record.value;
  // Results may be taken only while an event with a result is reported.
  uint32_t processing = m_state;
  if (record.kind & kEvResult) m_state = kStrecInResultEvent;
  Error e = m_pEvents->Event(record);
  // Restored only if the state is still the one set above, so a change made during the event
  // stands. This comes before the error check, so a failed event does not leave the object in the
  // result state.
  if (m_state == kStrecInResultEvent) m_state = processing;
  VX_TRY(e);
  if (record.kind & kEvEndOfAcquisition) {
    if (c.started) {
      // Cleared before the calls below, so that RunProcess does not call pfstop again if one of
      // them fails.
      c.started = false;
      e = GiveBackHeld(c);
      // pfstop is called even when giving back the block failed; the first error is the one
      // returned.
      if (c.audioIn->pfstop(c.audioUserData) != VX_OK && !e) e = err_GenerateErrorCallback("pfstop");
      VX_TRY(e);
    }
    c.finalReported = true;
  }
  return kOk;
}

// Starts the chain for one of three cases, then repeats poll, step, report and advance until the
// state is kLoopFinished. Live audio with known contexts starts both halves, a replay starts the
// playback, and polling starts only the source.
Error SingleThreadRec::RunLoop(Call& c) {
  m_keepAudio = m_nbrUserWordCtx != 0 && m_samplesOnly;
  m_pHeldBlock = nullptr;
  c.largestValue = 0;
  if ((m_state == kStrecProcessing || m_state == kStrecFrontEndOnly) && c.audioIn != nullptr) {
    VX_TRY(m.sourceIf->Start());
    VX_TRY(m.readerIf->Start());
    m_loopState = kLoopBegin;
    c.contextsReady = true;
  } else if (m_state == kStrecProcessing) {
    VX_TRY(m.playback->SetAudioTape(c.replayTape));
    VX_TRY(m.playback->StartPlayBack());
    m_loopState = kLoopPlaybackStart;
    c.contextsReady = true;
  } else {
    VX_TRY(m.sourceIf->Start());
    m_loopState = kLoopBegin;
    c.contextsReady = false;
  }

  while (m_loopState != kLoopFinished) {
    if (!c.contextsReady) {
      // In these states the coming step would advance the reader, which has not been started yet,
      // so this poll is the last chance for contexts to arrive.
      const uint32_t running = m_loopState == kLoopBufferStepNearlyFull || m_loopState == kLoopBufferStepNoAudio ||
                               m_loopState == kLoopDrain;
      IContext** contexts = nullptr;
      uint32_t count = 0;
      if (c.poll->PollCtx(running, &contexts, &count)) return err_GenerateErrorCallback("pfpollctx");
      c.lastPollCount = count;
      if (count == 0) {
        // Once the buffer half runs, no context can join this utterance.
        if (running) {
          // The step below then breaks the source off; setting contextsReady ends the polling.
          m_loopState = kLoopStop;
          c.contextsReady = true;
        }
      } else {
        for (uint32_t i = 0; i < count; ++i) VX_TRY(AddContextInternal(contexts[i]));
        // The reader starts only after all the polled contexts have been added.
        VX_TRY(m.readerIf->Start());
        c.contextsReady = true;
        m_state = kStrecProcessing;
      }
    }
    ChainEventRecord record;
    ChainEvent_Clear(&record);
    VX_TRY(Step(c, &record));
    if (record.kind != 0) VX_TRY(Report(c, record));
    if (m_loopState == kLoopFinished || m_loopState == kLoopStop) continue;
    uint32_t goOn = 1;
    VX_TRY(m_pEvents->Advance(&goOn));
    // The break itself happens in the next round, as the step of kLoopStop.
    if (goOn == 0) m_loopState = kLoopStop;
  }

  if (c.lastPollCount == 0) VX_TRY(m.readerIf->Break());
  if (!c.finalReported) {
    // A stopped utterance may end without this event from the chain, so it is sent here with the
    // largest value seen: after events with 120, 480 and 300 it carries 480.
    ChainEventRecord last{kEvEndOfAcquisition, c.largestValue, nullptr};
    VX_TRY(m_pEvents->Event(last));
    c.finalReported = true;
  }
  return kOk;
}

// Common path of all processing operations. After pfstart has been tried, errors are collected in
// err instead of returned, so the cleanup below always runs and the first error wins.
Error SingleThreadRec::RunProcess(const VX_STREC_AUDIO_IN_INTERFACE* audioIn, void* audioUserData,
                                  IStrecPollCtx* poll, IAudioTape* replayTape, AudioTape** outTape) {
  if (outTape != nullptr) *outTape = nullptr;
  // The source receives the preprocessor's output, so it must be set to that audio type before it
  // starts.
  if (m_pPreProcessor != nullptr) VX_TRY(m.sourceIf->SetAudioType(m_pPreProcessor->BorrowOutputAudioType()));
  AudioTape* tape = nullptr;
  if (outTape != nullptr) {
    VX_TRY(AudioTape::Create(*m_pAlloc, *m_pAlloc, 0, &tape));
    Error e = m.playback->SetAudioTape(tape);
    if (e) {
      tape->DecRefCount();
      return e;
    }
  }
  Call c{audioIn, audioUserData, poll, replayTape};
  Error err;
  if (audioIn != nullptr) {
    if (audioIn->pfstart(audioUserData) != VX_OK)
      err = err_GenerateErrorCallback("pfstart");
    else
      c.started = true;
  }
  if (!err) err = RunLoop(c);
  if (err) {
    // A failed call breaks off what still runs, so that the chain can start
    // again with the next call.
    (void)BreakMembers();
  }
  m_loopState = kLoopFinished;
  FreeKeptAudio();
  // Still set when no end of acquisition was reported through Report, as after a stop or a
  // failure. The block goes back before pfstop, the same order as there.
  if (c.started) {
    Error back = GiveBackHeld(c);
    if (!err) err = back;
    if (audioIn->pfstop(audioUserData) != VX_OK && !err) err = err_GenerateErrorCallback("pfstop");
    c.started = false;
  }
  m_pHeldBlock = nullptr;
  if (tape != nullptr) {
    // The playback lets go of the tape on success and failure alike, before the reference made by
    // Create is dropped or passed to the caller.
    Error released = m.playback->ReleaseAudioTape();
    if (!err) err = released;
    // The recorded tape goes to the caller only with a successful call.
    if (err)
      tape->DecRefCount();
    else
      *outTape = tape;
  }
  return err;
}

// ---- The processing operations ----

Error SingleThreadRec::Process(const VX_STREC_AUDIO_IN_INTERFACE* audioIn, void* audioUserData,
                               AudioTape** outTape) {
  VX_TRY(RequireState(kStrecReady));
  m_state = kStrecProcessing;
  Error e = RunProcess(audioIn, audioUserData, nullptr, nullptr, outTape);
  // Back to the idle state after a failure as well, so that the object can
  // process again and be destroyed.
  m_state = kStrecReady;
  return e;
}

Error SingleThreadRec::ProcessPollCtx(const VX_STREC_AUDIO_IN_INTERFACE* audioIn, void* audioUserData,
                                      IStrecPollCtx* poll, AudioTape** outTape) {
  VX_TRY(RequireState(kStrecTypedConfigured));
  m_state = kStrecPolling;
  Error e = RunProcess(audioIn, audioUserData, poll, nullptr, outTape);
  // Decided by the contexts present, not by the error: if two contexts joined and the run failed
  // later, the object is still ready for Process.
  m_state = GetNbrCtx() != 0 ? kStrecReady : kStrecTypedConfigured;
  return e;
}

// Runs the chain without the recognizers by connecting the recorder to the sink consumer for the
// length of the call. m_recorderConnected follows each release and connect, so it stays false if a
// connect fails.
Error SingleThreadRec::ProcessFx(const VX_STREC_AUDIO_IN_INTERFACE* audioIn, void* audioUserData,
                                 AudioTape** outTape) {
  VX_TRY(RequireState(kStrecTypedConfigured));
  m_state = kStrecFrontEndOnly;
  Error e = m.recorderProducer->ReleaseConsumer();
  if (!e) {
    m_recorderConnected = false;
    e = m.recorderProducer->SetConsumer(m.sinkConsumer);
  }
  if (!e) {
    m_recorderConnected = true;
    e = RunProcess(audioIn, audioUserData, nullptr, nullptr, outTape);
  }
  // The recognizers get the recorder back after a failure too.
  Error r = m.recorderProducer->ReleaseConsumer();
  if (!r) {
    m_recorderConnected = false;
    r = m.recorderProducer->SetConsumer(RecorderTarget());
  }
  if (!r) m_recorderConnected = true;
  // The run succeeded but the reconnection failed, so the call returns an error and the tape
  // already handed out is taken back.
  if (!e && r && outTape != nullptr && *outTape != nullptr) {
    (*outTape)->DecRefCount();
    *outTape = nullptr;
  }
  m_state = kStrecTypedConfigured;
  return e ? e : r;
}

// Recognizes a recorded tape again: without an audio input, RunLoop takes the playback branch.
Error SingleThreadRec::ReProcess(IAudioTape* replayTape) {
  VX_TRY(RequireState(kStrecReady));
  m_state = kStrecProcessing;
  Error e = RunProcess(nullptr, nullptr, nullptr, replayTape, nullptr);
  // RunProcess releases only a tape it created itself, so the replayed one is released here, also
  // after a failure.
  Error r = m.playback->ReleaseAudioTape();
  m_state = kStrecReady;
  return e ? e : r;
}

Error SingleThreadRec::ControlTimeOut(uint32_t mode) { return m.sourceIf->ControlTimeOut(mode); }

}  // namespace orvex
