/*
 * Turns points of recognition into timing entries, each a code followed by its values, and hands
 * them to the logger. AcquisitEnter remembers the phase it announced, because the recognizer's
 * state may have changed by the time AcquisitLeave has to write the matching leave code. Without a
 * logger the writes succeed and do nothing, while the phase is still tracked.
 */
#include "component/rec_timer.h"

namespace orvex {

namespace {

const char kPublisher[] = "RecTimer";

// Indexed by m_phase, so the order must follow the phase numbers 0 to 3.
const uint32_t kLeaveCodes[4] = {kTimingAcquisitLeavePhase0, kTimingAcquisitLeavePhase1, kTimingAcquisitLeavePhase2,
                                 kTimingAcquisitLeavePhase3};

}  // namespace

Error RecTimer::Create(OOCAllocator& mem, EventLogger* logger, RecTimer** out) {
  return OOC_NewObject(mem, out, logger);
}

Error RecTimer::Write1(uint32_t code) {
  if (m_pLogger == nullptr) return kOk;
  // Values are passed by address, and the format needs one %d for each: TimeLogger counts them to
  // learn how many values it may read.
  const uint32_t* args[1] = {&code};
  return m_pLogger->LogTextVarArgs(kPublisher, VX_EVENT_TIMING, "%d", args);
}

Error RecTimer::Write2(uint32_t code, uint32_t value) {
  if (m_pLogger == nullptr) return kOk;
  const uint32_t* args[2] = {&code, &value};
  return m_pLogger->LogTextVarArgs(kPublisher, VX_EVENT_TIMING, "%d%d", args);
}

Error RecTimer::AcquisitEnter(uint32_t recognizerState, bool secondPassDecoding) {
  uint32_t code = 0;
  uint32_t phase = 0;
  switch (recognizerState) {
    case VX_RECSTATE_RECOGNIZING:
      code = secondPassDecoding ? kTimingAcquisitEnterSecondPass : kTimingAcquisitEnterRecognizing;
      phase = secondPassDecoding ? 2 : 1;
      break;
    case VX_RECSTATE_RESULTS_QUEUED:
      code = kTimingAcquisitEnterResultsQueued;
      phase = 0;
      break;
    case VX_RECSTATE_ALL_DELIVERED:
      code = kTimingAcquisitEnterLastPasses;
      phase = 3;
      break;
    default:
      return kOk;
  }
  VX_TRY(Write1(code));
  // Stored only after the entry was written, so a failed write leaves the previous phase in place.
  m_phase = phase;
  return kOk;
}

Error RecTimer::AcquisitLeave(uint32_t recognizerState) {
  if (m_phase > 3) return err_GenerateErrorInternal();
  VX_TRY(Write1(kLeaveCodes[m_phase]));
  // Written after the leave code, so that TimeLogger has closed the phase's interval before this
  // entry makes it print the report.
  if (recognizerState == VX_RECSTATE_IDLE) VX_TRY(Write1(kTimingUtteranceEnd));
  return kOk;
}

Error RecTimer::Start(uint32_t nbrContexts) { return Write2(kTimingStart, nbrContexts); }

Error RecTimer::PassEnter(uint32_t pathIndex, uint32_t passKind) {
  if (passKind == 1) return Write2(kTimingPass1Enter, pathIndex);
  if (passKind == 2) return Write2(kTimingPass2Enter, pathIndex);
  return kOk;
}

Error RecTimer::PassLeave(uint32_t pathIndex, uint32_t passKind) {
  if (passKind == 1) return Write2(kTimingPass1Leave, pathIndex);
  if (passKind == 2) return Write2(kTimingPass2Leave, pathIndex);
  return kOk;
}

Error RecTimer::Result(uint32_t pathIndex, uint32_t beginMs, uint32_t endMs) {
  if (m_pLogger == nullptr) return kOk;
  uint32_t code = kTimingResult;
  const uint32_t* args[4] = {&code, &pathIndex, &beginMs, &endMs};
  return m_pLogger->LogTextVarArgs(kPublisher, VX_EVENT_TIMING, "%d%d%d%d", args);
}

}  // namespace orvex
