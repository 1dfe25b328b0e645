// The recognizer's timing probe: marks the points of recognition (entering
// and leaving an acquisition or a pass step, the start, each result) with
// timing entries on the recognizer's logger, which a time logger turns into
// a timing report. The timer itself measures nothing.
#ifndef ORVEX_COMPONENT_REC_TIMER_H
#define ORVEX_COMPONENT_REC_TIMER_H

#include <cstdint>

#include "platform/logger.h"
#include "platform/object.h"

namespace orvex {

constexpr uint32_t VX_EVENT_TIMING = 0x3E30BF92u;

// Timing codes, the first value of every timing entry.
enum RecTimingCode : uint32_t {
  kTimingAcquisitEnterRecognizing = 0x40B70DE1u,   // phase 1
  kTimingAcquisitEnterSecondPass = 0x40B70E52u,    // phase 2
  kTimingAcquisitEnterResultsQueued = 0x40B70EE5u, // phase 0
  kTimingAcquisitEnterLastPasses = 0x3E633AC3u,    // phase 3
  kTimingAcquisitLeavePhase0 = 0x40B70F17u,
  kTimingAcquisitLeavePhase1 = 0x40B70E1Eu,
  kTimingAcquisitLeavePhase2 = 0x40B70EA5u,
  kTimingAcquisitLeavePhase3 = 0x3E633AFAu,
  kTimingUtteranceEnd = 0x41BDBF12u,
  kTimingStart = 0x403DDCA7u,
  kTimingPass1Enter = 0x3E633AC1u,
  kTimingPass2Enter = 0x3E633AC2u,
  kTimingPass1Leave = 0x3E633AF8u,
  kTimingPass2Leave = 0x3E633AF9u,
  kTimingResult = 0x3E633B6Eu,
};

// Recognizer states the timer distinguishes.
constexpr uint32_t VX_RECSTATE_IDLE = 0x3392E514u;
constexpr uint32_t VX_RECSTATE_RECOGNIZING = 0x3392E546u;
constexpr uint32_t VX_RECSTATE_RESULTS_QUEUED = 0x3392E559u;
constexpr uint32_t VX_RECSTATE_ALL_DELIVERED = 0x3392E5F8u;

class RecTimer : public Object {
 public:
  static Error Create(OOCAllocator& mem, EventLogger* logger, RecTimer** out);
  explicit RecTimer(EventLogger* logger) : m_pLogger(logger) {}

  Error SetLogger(EventLogger* logger) {
    m_pLogger = logger;
    return kOk;
  }
  Error AcquisitEnter(uint32_t recognizerState, bool secondPassDecoding);
  Error AcquisitLeave(uint32_t recognizerState);
  Error Start(uint32_t nbrContexts);
  Error PassEnter(uint32_t pathIndex, uint32_t passKind);
  Error PassLeave(uint32_t pathIndex, uint32_t passKind);
  Error Result(uint32_t pathIndex, uint32_t beginMs, uint32_t endMs);

  uint32_t Phase() const { return m_phase; }

 private:
  Error Write1(uint32_t code);
  Error Write2(uint32_t code, uint32_t value);

  EventLogger* m_pLogger;
  uint32_t m_phase = 0;
};

}  // namespace orvex

#endif
