// The application's side of a single-thread recognizer's processing call
// fed from memory: the audio in blocks of 1024 samples, pfhasdata answering
// a fixed value, one polled context, and every result handed to OnResult
// inside the event that reports it (the only place it can be taken).
#ifndef VX_TESTS_SUPPORT_STREC_PCM_FEED_H
#define VX_TESTS_SUPPORT_STREC_PCM_FEED_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvex/vx_asr.h"
#include "orvex/vx_platform.h"

namespace orvex {

class PcmFeed {
 public:
  virtual ~PcmFeed() = default;

  // The audio of the next call, from its first sample.
  void Start(const std::vector<int16_t>& audio) {
    pcm = &audio;
    next = 0;
  }

  const std::vector<int16_t>* pcm = nullptr;
  size_t next = 0;       // samples handed over
  uint32_t hasData = 0;  // pfhasdata's answer: 0 like live audio, 1 like a file
  VX_HOBJ hStrec{};      // the recognizer results are taken from

  static const VX_STREC_EVENT_INTERFACE kEvents;
  static const VX_STREC_AUDIO_IN_INTERFACE kAudio;
  // The poll's user data is the context handle to hand out.
  static const VX_STREC_POLLCTX_INTERFACE kPoll;

 protected:
  // The result of the event, closed after the call.
  virtual VX_ERROR OnResult(VX_HOBJ hResult) = 0;
  // Before a block of n samples is handed over (n 0: the end of the audio).
  virtual void OnFetch(size_t /*n*/) {}

 private:
  static VX_ERROR Event(void* u, uint32_t kind, uint32_t) {
    auto* f = static_cast<PcmFeed*>(u);
    if ((kind & 0x8u) == 0) return VX_OK;
    VX_HOBJ h = vx_GetNullObj();
    VX_ERROR e = vx_RecCreateResult(f->hStrec, &h);
    if (e == VX_OK) e = f->OnResult(h);
    (void)vx_ObjClose(&h);
    return e;
  }
  static VX_ERROR Advance(void*, uint32_t* goOn) {
    *goOn = 1;
    return VX_OK;
  }
  static VX_ERROR Ok(void*) { return VX_OK; }
  static VX_ERROR HasData(void* u, uint32_t* has) {
    *has = static_cast<PcmFeed*>(u)->hasData;
    return VX_OK;
  }
  static VX_ERROR Fetch(void* u, const void** frame, uint32_t* size) {
    auto* f = static_cast<PcmFeed*>(u);
    const size_t n = std::min<size_t>(1024, f->pcm->size() - f->next);
    f->OnFetch(n);
    *frame = n != 0 ? f->pcm->data() + f->next : nullptr;
    *size = static_cast<uint32_t>(n * 2);
    f->next += n;
    return VX_OK;
  }
  static VX_ERROR Return(void*, const void*) { return VX_OK; }
  static VX_ERROR Poll(void* u, uint32_t, const VX_HOBJ** ctx, uint32_t* n) {
    *ctx = static_cast<const VX_HOBJ*>(u);
    *n = 1;
    return VX_OK;
  }
};

inline const VX_STREC_EVENT_INTERFACE PcmFeed::kEvents = {PcmFeed::Event, PcmFeed::Advance};
inline const VX_STREC_AUDIO_IN_INTERFACE PcmFeed::kAudio = {PcmFeed::Ok, PcmFeed::Ok, PcmFeed::HasData, PcmFeed::Fetch,
                                                            PcmFeed::Return};
inline const VX_STREC_POLLCTX_INTERFACE PcmFeed::kPoll = {PcmFeed::Poll};

}  // namespace orvex

#endif
