// The time logger: an event logger that takes the timing entries of the
// recognizer's timer, the front end, the audio source and callback-matcher
// contexts, accumulates processor time per phase and per context in ticks,
// and writes one JSON timing report per utterance through its output
// callback.
#ifndef ORVEX_COMPONENT_TIME_LOGGER_H
#define ORVEX_COMPONENT_TIME_LOGGER_H

#include <cstdint>

#include "component/rec_timer.h"
#include "platform/json/json.h"
#include "platform/logger.h"
#include "platform/param/db_config.h"
#include "platform/param/param_db.h"

namespace orvex {

constexpr uint32_t VX_IID_IEVENTLOGGER = 0x3C589262u;
// CPU factor, unsigned 16.16 fixed point (0x10000 = 1.0).
constexpr uint32_t VX_TIMELOGGER_PARAM_CPU_FACTOR = 0x457152C6u;

// Tags of timing entries (the first value of an entry). The recognizer's
// entries are those its timer writes.
enum TimingTag : uint32_t {
  kTagFxAcquisitBegin = 0x3E63396Bu,
  kTagFxAcquisitEnd = 0x3E6339A4u,
  kTagFxUtteranceStart = 0x3F865585u,
  kTagFxEndOfInput = 0x3E71632Fu,
  kTagSourceEndOfAcquisition = 0x3E633934u,
  kTagSourceTrailingSilence2 = 0x4267386Bu,
  kTagSourceTrailingSilence4 = 0x4267389Du,
  kTagSourceBlockSupplied = 0x46028514u,
  kTagRecStart = kTimingStart,
  kTagRecUtteranceEnd = kTimingUtteranceEnd,
  kTagPhase1Begin = kTimingAcquisitEnterRecognizing,
  kTagPhase1End = kTimingAcquisitLeavePhase1,
  kTagPhase2Begin = kTimingAcquisitEnterSecondPass,
  kTagPhase2End = kTimingAcquisitLeavePhase2,
  kTagPhase0Begin = kTimingAcquisitEnterResultsQueued,
  kTagPhase0End = kTimingAcquisitLeavePhase0,
  kTagPass1StepBegin = kTimingPass1Enter,
  kTagPass1StepEnd = kTimingPass1Leave,
  kTagPass2StepBegin = kTimingPass2Enter,
  kTagPass2StepEnd = kTimingPass2Leave,
  kTagPhase3Begin = kTimingAcquisitEnterLastPasses,
  kTagPhase3End = kTimingAcquisitLeavePhase3,
  kTagResult = kTimingResult,
  kTagMatcherBuildBegin = 0x454AD1EFu,
  kTagMatcherBuildEnd = 0x454AD228u,
  kTagMatcherMatchBegin = 0x48F1924Cu,
  kTagMatcherMatchEnd = 0x48F19254u,
};

class TimeLogger : public EventLogger, public ParamDBConfig {
 public:
  // The logger writes through output (or, when null, through the sink's
  // output) and reads the sink's clock; it keeps a register of its own so
  // that resetting its overflow count touches no other logger.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, const char* name, const LogSink* sink,
                      const VX_LOG_OUTPUT* output, TimeLogger** out);

  TimeLogger(OOCAllocator* mem, OOCAllocator* own, const char* name, const LogSink* sink,
             const VX_LOG_OUTPUT* output);
  ~TimeLogger() override;

  Error QueryInterface(uint32_t iid, void** out) override;

  // Acts on enabled timing entries only: args[0] is the tag, the tag's
  // values follow. Other ids and unknown tags change nothing.
  Error LogTextVarArgs(const char* publisher, uint32_t eventId, const char* format,
                       const uint32_t* const* args) override;
  Error LogBinaryData(uint32_t, const void*, uint32_t) { return kOk; }

  // IConfig over the logger's own parameters; reads, changes and resets
  // always answer 0 (a value the database refuses is simply not taken).
  Error GetParam(uint32_t id, uint32_t* value) override;
  Error SetParam(uint32_t id, uint32_t value) override;
  Error ResetParamToFactorySetting(uint32_t id) override;
  Error ResetAllParamsToFactorySetting() override;
  Error GetFactorySetting(uint32_t id, uint32_t* value) override;

  // Ticks to milliseconds, rounded, for any tick rate.
  uint32_t Tic2Time(uint32_t ticks) const;
  // A tick value scaled by the CPU factor.
  uint32_t Scale(uint32_t ticks) const;

 private:
  enum PerContext { kPass1, kPass2, kResultTick, kResultBegin, kResultEnd, kHasResult, kMatcherBuild,
                    kMatcherMatch, kPerContextArrays };

  Error Init();
  Error Reset();
  void FreeArrays();
  Error PrintReport(const char* publisher);
  Error BuildReport(JSONObject* root, const char* publisher);
  void BackEndEntry(uint32_t t);
  void BackEndExit(uint32_t t);
  void Phase1Begin(uint32_t t);
  void Phase1End(uint32_t t, bool overshootStep);
  // Per-context entry i of array a, or null when there is none.
  uint32_t* At(PerContext a, uint32_t i);
  // Ticks to whole milliseconds with a truncating division.
  uint32_t TicksToMsTruncated(uint32_t ticks) const;

  OOCAllocator* m_pOwn;
  LogSink m_sink;
  ParamDB m_params;
  uint32_t m_factor = 0x10000u;  // CPU factor taken at the last reset

  uint32_t m_feTime = 0;
  uint32_t m_pass1Shared = 0;
  uint32_t m_pass2Shared = 0;
  uint32_t m_pass3 = 0;
  uint32_t m_overshoot = 0;
  uint32_t m_accumulator = 0;
  uint32_t m_lastBlockDuration = 0;

  uint32_t m_nbrContexts = 0;
  uint32_t* m_arrays[kPerContextArrays] = {};
  uint32_t m_arraysSize = 0;  // entries in each array (0 when absent)
  uint32_t m_currentContext = 0;

  bool m_insideFe = false;
  uint32_t m_nesting = 0;
  uint32_t m_passMode = 0;
  bool m_endOfAudio = false;
  uint32_t m_openRecognitions = 0;
  bool m_reportPrinted = false;
  uint32_t m_e2 = 0;
  uint32_t m_e4 = 0;
};

}  // namespace orvex

#endif
