// The front end's speech-detection chain on the block runtime: filter,
// window, FFT module, the selected-warp mel filterbank, its spectral
// subtraction as the master, VAD, median and speech trigger, wired with the
// architecture's own queue lists. The other blocks stay unconstructed, and so
// do the queues none of these blocks touches, so that every queue keeps its
// number, its profile settings and its place in the reader order. Where a
// chain block's output has no reader left (the enhanced spectrum for the DCT,
// the trigger's silence length), the host reads it instead and drops it.
//
// The host writes PCM frames into queue 32; the audio carries no side
// information, so the trigger's readers of queues 33 and 34 are disabled.
// Every event a block raises is recorded and accepted.
//
// Header-only, so that the benchmarks can drive the same chain.
#ifndef ORVEX_TESTS_SUPPORT_FX_DETECT_CHAIN_H
#define ORVEX_TESTS_SUPPORT_FX_DETECT_CHAIN_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "frontend/blocks/fx_blocks.h"
#include "frontend/fx_arch.h"
#include "interfaces/fx_info.h"

namespace orvex {

// The trigger's settings: detection on, no side information.
struct FxDetectTriggerParams {
  uint32_t tSilenceMs = 700;
  uint32_t sensitivity = 50;
  uint32_t minSpeechMs = 60;
  int32_t absoluteThreshold = -6000;  // hundredths of a dB
};

class FxDetectChain {
 public:
  struct Event {
    uint8_t sender;
    uint32_t message;
    TosArg arg1;
    TosArg arg2;
  };
  using TriggerParams = FxDetectTriggerParams;

  static constexpr uint8_t kBlocks[] = {fxblock::kFilter,       fxblock::kWindow, fxblock::kFFT,
                                        fxblock::kMelFirst,     fxblock::kSpecSubFirst,
                                        fxblock::kVad,          fxblock::kMedian, fxblock::kTrigger};

  FxDetectChain(OOCAllocator* alloc, uint32_t rate, const TriggerParams& params = TriggerParams{}) {
    shift_ = rate == 8000 ? 96 : rate == 11000 ? 110 : rate == 16000 ? 192 : 0;
    if (shift_ == 0 || fxGetKeyVals(alloc, rate, &u32_, &ptr_)) return;
    BuildLists();
    BuildControlTable();
    TosHostFunctions host{Construct, nullptr, InitQueues, RegisterInput, RegisterOutput, nullptr, nullptr};
    arch_.hostObject = this;
    PendingTable() = &control_;
    const int init = tosInit(&arch_, alloc, &host, u32_, ptr_, blockList_.data(), writers_.data(),
                             readers_.data(), CreateTable, DestroyTable, Callback, 0, 0);
    PendingTable() = nullptr;
    if (init != 0) return;
    built_ = true;
    ok_ = DisableSideInformation() && Configure(params) && NewUtterance();
  }
  ~FxDetectChain() {
    if (built_) (void)tosDestruct(&arch_);
  }
  FxDetectChain(const FxDetectChain&) = delete;
  FxDetectChain& operator=(const FxDetectChain&) = delete;

  bool Ok() const { return ok_; }
  uint32_t Shift() const { return shift_; }
  TosArchitecture& Arch() { return arch_; }
  const std::vector<Event>& Events() const { return events_; }
  // The first event `message` from `sender`, or null.
  const Event* Find(uint8_t sender, uint32_t message) const {
    for (const Event& e : events_)
      if (e.sender == sender && e.message == message) return &e;
    return nullptr;
  }

  // Starts a new utterance in every block, as the host does before each.
  bool NewUtterance() {
    events_.clear();
    return Send(fxblock::kFilter, fxfilter::kMsgNewUtterance) && Send(fxblock::kWindow, fxwindow::kMsgRestart) &&
           Send(fxblock::kFFT, fxfft::kMsgNewUtterance) && Send(fxblock::kVad, fxvad::kMsgNewUtterance) &&
           Send(fxblock::kSpecSubFirst, fxspecsub::kMsgNewUtterance) &&
           Send(fxblock::kTrigger, fxtrigger::kMsgNewUtterance);
  }

  // One frame of Shift() samples through the chain; false when it could not
  // be queued or the runtime stopped.
  bool Frame(const int16_t* pcm) {
    void* p = pcm_ != nullptr ? qEnQueueOne(pcm_) : nullptr;
    if (p == nullptr) return false;
    std::memcpy(p, pcm, 2 * size_t{shift_});
    const int r = tosRun(&arch_, nullptr);
    for (TosQueue* q : drained_) {
      while (qDeQueueOne(q, 0) != nullptr) {
      }
      qFreeUnusedElemements(q);
    }
    return r == 0 && arch_.fatal == 0;
  }

 private:
  static bool InChain(uint8_t b) {
    for (uint8_t c : kBlocks)
      if (c == b) return true;
    return false;
  }

  void BuildLists() {
    for (uint8_t b = 0; b <= kFxBlockCount; ++b)
      blockList_.insert(blockList_.end(), {b, static_cast<uint8_t>(b != 0 && InChain(b) ? 1 : 0)});
    blockList_.insert(blockList_.end(), {kTosListEnd, 0});
    // A queue is built when a chain block writes or reads it.
    bool used[256] = {};
    bool read[256] = {};
    for (const uint8_t* w = gQueueWriters; *w != kTosListEnd; w += 3)
      if (InChain(w[2])) used[w[0]] = true;
    for (const uint8_t* r = gQueueReaders; *r != kTosListEnd; r += 2)
      if (InChain(r[1])) used[r[0]] = read[r[0]] = true;
    for (const uint8_t* w = gQueueWriters; *w != kTosListEnd; w += 3)
      writers_.insert(writers_.end(), {w[0], static_cast<uint8_t>(used[w[0]] ? 1 : 0), w[2]});
    writers_.insert(writers_.end(), {kTosListEnd, 0, 0});
    for (const uint8_t* r = gQueueReaders; *r != kTosListEnd; r += 2) readers_.insert(readers_.end(), {r[0], r[1]});
    // Outputs of chain blocks that only left-out blocks read: the host reads them.
    for (const uint8_t* w = gQueueWriters; *w != kTosListEnd; w += 3)
      if (InChain(w[2]) && !read[w[0]]) {
        read[w[0]] = true;
        readers_.insert(readers_.end(), {w[0], kTosHostNumber});
        drainedNumbers_.push_back(w[0]);
      }
    readers_.insert(readers_.end(), {kTosListEnd, 0});
  }

  void BuildControlTable() {
    static const uint8_t kTriggerEvents[] = {
        fxtrigger::kEventEnabled,  fxtrigger::kEventMaybeSpeech, fxtrigger::kEventNoSpeech,
        fxmsg::iTRIGGER_NO_SPEECH_DETECTED_CONT, fxtrigger::kEventStart, fxtrigger::kEventEndToIdle,
        fxmsg::iTRIGGER_TS_DETECTED_CONTINUE, fxtrigger::kEventStartOfTrailingSilence,
        fxtrigger::kEventSpeechAgain};
    struct SenderEvents {
      uint8_t sender;
      std::vector<uint8_t> ids;
    };
    const SenderEvents senders[] = {
        {fxblock::kTrigger, std::vector<uint8_t>(std::begin(kTriggerEvents), std::end(kTriggerEvents))},
        {fxblock::kFilter, {fxmsg::iFILTER_EVENTRECEIVED}},
        {fxblock::kSpecSubFirst, {fxmsg::iSPECSUB_EVENTRECEIVED}},
        {fxblock::kVad, {fxmsg::iVAD_CHANGE_MIKE, fxmsg::iVAD_EVENTRECEIVED}},
    };
    size_t count = 0;
    for (const SenderEvents& s : senders) count += s.ids.size();
    messages_.reserve(count);
    for (const SenderEvents& s : senders)
      for (uint8_t id : s.ids) messages_.push_back(TosMessage{id, 0, kTosStayInState, 1, nullptr});
    lists_.resize(std::size(senders));
    size_t m = 0;
    for (size_t i = 0; i < std::size(senders); ++i) {
      for (size_t k = 0; k < senders[i].ids.size(); ++k) lists_[i].push_back(&messages_[m++]);
      lists_[i].push_back(nullptr);
      senderEntries_.push_back(TosSenderEntry{senders[i].sender, lists_[i].data()});
    }
    senderEntries_.push_back(TosSenderEntry{0, nullptr});
    state_ = senderEntries_.data();
    machine_ = TosMachine{1, &state_};
    control_ = TosControlTable{1, &machine_};
  }

  bool Send(uint8_t block, uint32_t message, TosArg arg1 = 0, TosArg arg2 = 0) {
    return tosCallControlFunc(&arch_, TosForward{block, static_cast<uint8_t>(message)}, arg1, arg2) == 1;
  }

  bool DisableSideInformation() {
    TosBlock* t = tosGetBlockPtr(&arch_, fxblock::kTrigger);
    if (t == nullptr) return false;
    for (uint32_t i : {fxtrigger::kInSpeechProb, fxtrigger::kInFrameInfo}) {
      const TosInputSlot& slot = t->inputs[i];
      if (slot.queue == nullptr || qQueueControl(slot.queue, kQMsgDisableReader, slot.reader, 0) != 1) return false;
    }
    for (uint8_t n : drainedNumbers_) {
      TosQueue* q = tosGetQueuePtr(&arch_, n);
      if (q == nullptr) return false;
      drained_.push_back(q);
    }
    return true;
  }

  // The messages the front end sends when it loads its settings: the frame
  // shift everywhere, no comfort noise, the mel chain's spectral subtraction
  // built as the master, detection with the given trigger settings.
  bool Configure(const TriggerParams& p) {
    info_.noiseMode = fxfft::kNoiseNone;
    const uint32_t trigger[6] = {1, p.tSilenceMs, p.sensitivity, p.minSpeechMs,
                                 static_cast<uint32_t>(p.absoluteThreshold), 0};
    using namespace fxblock;
    return Send(kFilter, fxfilter::kMsgFrameShift, 0, shift_) && Send(kWindow, fxwindow::kMsgFrameShift, 0, shift_) &&
           Send(kFFT, fxfft::kMsgConfigure, reinterpret_cast<TosArg>(&info_)) &&
           Send(kSpecSubFirst, fxspecsub::kMsgFrameShift, 0, shift_) &&
           Send(kSpecSubFirst, fxspecsub::kMsgConstruct) &&
           Send(kSpecSubFirst, fxspecsub::kMsgSetMaster, kSpecSubFirst) &&
           Send(kTrigger, fxtrigger::kMsgSetParams, reinterpret_cast<TosArg>(trigger)) &&
           Send(kTrigger, fxtrigger::kMsgFrameShift, 0, shift_);
  }

  static FxDetectChain* Of(TosArchitecture* arch) { return static_cast<FxDetectChain*>(arch->hostObject); }
  static const TosControlTable*& PendingTable() {
    static thread_local const TosControlTable* table = nullptr;
    return table;
  }
  static const TosControlTable* CreateTable(OOCAllocator*) { return PendingTable(); }
  static void DestroyTable(OOCAllocator*, const TosControlTable*) {}
  static TosBlock* Construct(TosArchitecture* arch, uint32_t number) {
    using namespace fxblock;
    switch (number) {
      case kFilter: return ConstructFilterFix(arch, number);
      case kWindow: return ConstructWindowFix(arch, number);
      case kFFT: return ConstructFFTModFix(arch, number);
      case kMelFirst: return ConstructMelFix(arch, number);
      case kSpecSubFirst: return ConstructSpecSubFix(arch, number);
      case kVad: return ConstructVadFix(arch, number);
      case kMedian: return ConstructMedianFix(arch, number);
      case kTrigger: return ConstructTriggerLRFix(arch, number);
      default: return nullptr;
    }
  }
  static uint32_t InitQueues(TosArchitecture*, uint32_t, uint32_t) { return 0; }
  static uint32_t RegisterInput(TosArchitecture*, TosQueue*, uint32_t) { return 0; }
  static uint32_t RegisterOutput(TosArchitecture* arch, TosQueue* queue) {
    FxDetectChain* c = Of(arch);
    if (c->pcm_ == nullptr && queue != nullptr && queue->sender.number == kFxPcmQueue) c->pcm_ = queue;
    return 0;
  }
  static uint32_t Callback(uint32_t, TosArchitecture* arch, uint32_t sender, uint32_t message, TosArg arg1,
                           TosArg arg2) {
    Of(arch)->events_.push_back(Event{static_cast<uint8_t>(sender), message, arg1, arg2});
    return 0;
  }

  uint32_t shift_ = 0;
  const TosProfileEntry* u32_ = nullptr;
  const TosPtrProfileEntry* ptr_ = nullptr;
  std::vector<uint8_t> blockList_, writers_, readers_, drainedNumbers_;
  std::vector<TosMessage> messages_;
  std::vector<std::vector<const TosMessage*>> lists_;
  std::vector<TosSenderEntry> senderEntries_;
  const TosSenderEntry* state_ = nullptr;
  TosMachine machine_{};
  TosControlTable control_{};
  TosArchitecture arch_{};
  FxInfo info_{};
  TosQueue* pcm_ = nullptr;
  std::vector<TosQueue*> drained_;
  std::vector<Event> events_;
  bool built_ = false;
  bool ok_ = false;
};

}  // namespace orvex

#endif
