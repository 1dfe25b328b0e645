/*
 * Stamps each timing entry with the current tick and books it in running sums: a begin subtracts
 * the tick and the matching end adds it, so a sum is a duration only once its intervals are
 * closed. Unsigned wraparound makes the temporarily negative sums harmless. LogTextVarArgs drives
 * everything: a recognition start sets the number of contexts and calls Reset, later entries move
 * time between the sums, and an utterance end or end of input calls PrintReport, which has
 * BuildReport convert ticks to milliseconds.
 */
#include "component/time_logger.h"

namespace orvex {

namespace {

constexpr uint32_t kDefaultFactor = 0x10000u;

// Saturates, so a value too large for 32 bits shows as the maximum and not as a small wrapped
// number.
uint32_t Clamp32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

}  // namespace

Error TimeLogger::Create(OOCAllocator& mem, OOCAllocator& own, const char* name, const LogSink* sink,
                         const VX_LOG_OUTPUT* output, TimeLogger** out) {
  return OOC_CreateObject(mem, out, [](TimeLogger* t) { return t->Init(); }, &mem, &own, name, sink, output);
}

// The bases are constructed before m_sink and m_params, so their constructors can keep these
// addresses but not yet use the objects behind them.
TimeLogger::TimeLogger(OOCAllocator* mem, OOCAllocator* own, const char* name, const LogSink* sink,
                       const VX_LOG_OUTPUT* output)
    : EventLogger(mem, name, &m_sink),
      ParamDBConfig(&m_params),
      m_pOwn(own),
      m_params(own) {
  if (sink != nullptr) {
    m_sink.tick = sink->tick;
    m_sink.tickCtx = sink->tickCtx;
    m_sink.ticksPerSecond = sink->ticksPerSecond;
    m_sink.output = sink->output;
    m_sink.allEnabled = sink->allEnabled;
  }
  // Has to follow the copy from the sink, which would otherwise replace the given output.
  if (output != nullptr) m_sink.output = *output;
}

TimeLogger::~TimeLogger() { FreeArrays(); }

Error TimeLogger::Init() {
  // The parameter must exist before Reset reads the factor from it.
  VX_TRY(m_params.AddPublicParam(VX_TIMELOGGER_PARAM_CPU_FACTOR, kDefaultFactor, ParameterCheck_Positive));
  return Reset();
}

// The base subobjects can lie at different addresses, so each interface pointer has to come from
// its own cast before it becomes a void pointer.
Error TimeLogger::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_IEVENTLOGGER) {
    *out = static_cast<EventLogger*>(this);
    return kOk;
  }
  if (iid == VX_IID_ICONFIG) {
    *out = static_cast<IConfig*>(this);
    return kOk;
  }
  return EventLogger::QueryInterface(iid, out);
}

void TimeLogger::FreeArrays() {
  for (uint32_t*& a : m_arrays) {
    m_pOwn->Free(a);
    a = nullptr;
  }
  m_arraysSize = 0;
}

// Starts a new measurement. An allocation failure doesn't stop it: the remaining fields are still
// reset, the logger goes on without per-context arrays, and the error is returned at the end.
Error TimeLogger::Reset() {
  m_pass1Shared = m_pass2Shared = m_pass3 = 0;
  FreeArrays();
  m_currentContext = 0;
  Error e;
  // Front-end time, nesting and the accumulator are cleared only when there are no contexts. A
  // recognition may start inside an open front-end interval, and clearing m_feTime then would lose
  // the start tick already subtracted.
  if (m_nbrContexts > 0) {
    for (uint32_t*& a : m_arrays) {
      e = m_pOwn->CallocArray(m_nbrContexts, &a);
      if (e) break;
    }
    if (e) {
      FreeArrays();
    } else {
      // Set only when all the arrays exist, so a nonzero size lets BuildReport index them without
      // null checks.
      m_arraysSize = m_nbrContexts;
    }
  } else {
    m_lastBlockDuration = m_feTime = 0;
    m_insideFe = false;
    m_nesting = 0;
    m_accumulator = 0;
  }
  m_endOfAudio = false;
  m_passMode = 0;
  m_e2 = m_e4 = 0;
  ResetOverflowCount();
  uint32_t factor = kDefaultFactor;
  (void)m_params.GetParam(VX_TIMELOGGER_PARAM_CPU_FACTOR, &factor);
  // m_overshoot adds up ticks that are already scaled, so the factor stays fixed between resets; a
  // change through SetParam counts from the next one.
  m_factor = factor;
  m_reportPrinted = false;
  m_overshoot = 0;
  return e;
}

uint32_t* TimeLogger::At(PerContext a, uint32_t i) {
  return (i < m_arraysSize && m_arrays[a] != nullptr) ? &m_arrays[a][i] : nullptr;
}

// Multiplies by halves to stay within 32 bits. For 100000 ticks and factor 0x18000 (1.5) the terms
// are 65536 + 32768 + 34464 + 17232 = 150000. A product beyond 32 bits wraps.
uint32_t TimeLogger::Scale(uint32_t x) const {
  const uint32_t hi = x >> 16;
  const uint32_t lo = x & 0xFFFFu;
  const uint32_t factorInt = m_factor >> 16;
  const uint32_t factorFrac = m_factor & 0xFFFFu;
  return hi * factorInt * 65536u + hi * factorFrac + lo * factorInt + ((lo * factorFrac) >> 16);
}

uint32_t TimeLogger::Tic2Time(uint32_t ticks) const {
  // Microseconds of the interval, then milliseconds with halves rounded up.
  const uint32_t rate = GetTicksPerSecond();
  if (rate == 0) return 0;
  // At 1000000 ticks per second, 1500 ticks give q = 1500 and so 2 ms, where TicksToMsTruncated
  // gives 1.
  uint64_t q = static_cast<uint64_t>(ticks) * 1000000u / rate;
  return Clamp32(q / 1000 + (q % 1000 >= 500 ? 1 : 0));
}

uint32_t TimeLogger::TicksToMsTruncated(uint32_t ticks) const {
  const uint32_t rate = GetTicksPerSecond();
  if (rate == 0) return 0;
  return Clamp32(static_cast<uint64_t>(ticks) * 1000u / rate);
}

// Takes back-end work out of an open front-end interval. With the front end running from tick 10
// to 100 and the back end from 30 to 50, m_feTime ends at -10 + 30 - 50 + 100 = 70.
void TimeLogger::BackEndEntry(uint32_t t) {
  if (m_insideFe) m_feTime += t;
}

void TimeLogger::BackEndExit(uint32_t t) {
  if (m_insideFe) m_feTime -= t;
}

void TimeLogger::Phase1Begin(uint32_t t) {
  BackEndEntry(t);
  m_pass1Shared -= t;
  // Inside the front end the accumulator is already running since kTagFxAcquisitBegin, so
  // subtracting again would count this time twice.
  if (!m_insideFe) m_accumulator -= t;
  ++m_nesting;
}

void TimeLogger::Phase1End(uint32_t t, bool overshootStep) {
  BackEndExit(t);
  m_pass1Shared += t;
  if (!m_insideFe) m_accumulator += t;
  --m_nesting;
  // After the end of audio the work is moved to the overshoot here instead of waiting for another
  // block; clearing the accumulator keeps it from being added again.
  if (overshootStep && m_endOfAudio) {
    m_overshoot += Scale(m_accumulator);
    m_accumulator = 0;
  }
}

Error TimeLogger::LogTextVarArgs(const char* publisher, uint32_t eventId, const char* format,
                                 const uint32_t* const* args) {
  if (eventId != VX_EVENT_TIMING || !IsEventEnabled(eventId) || args == nullptr || format == nullptr ||
      args[0] == nullptr)
    return kOk;
  // The layout text says how many values the entry carries; a tag is read
  // only with all the values it takes.
  uint32_t nbrValues = 0;
  for (const char* p = format; p[0] != '\0'; ++p)
    if (p[0] == '%' && p[1] == 'd') ++nbrValues;
  const uint32_t tag = *args[0];
  // The count includes the tag itself: a result needs the tag, the path index, the begin and the
  // end.
  const uint32_t needed = (tag == kTagResult) ? 4u
                          : (tag == kTagRecStart || tag == kTagPass1StepBegin || tag == kTagPass1StepEnd ||
                             tag == kTagPass2StepBegin || tag == kTagPass2StepEnd || tag == kTagSourceBlockSupplied ||
                             tag == kTagSourceTrailingSilence2 || tag == kTagSourceTrailingSilence4)
                              ? 2u
                              : 1u;
  if (nbrValues < needed) return kOk;
  for (uint32_t i = 1; i < needed; ++i)
    if (args[i] == nullptr) return kOk;
  auto arg = [args](uint32_t i) -> uint32_t { return *args[i]; };
  const uint32_t t = GetTickCount();
  const bool insideOrNested = m_insideFe || m_nesting > 0;
  switch (tag) {
    case kTagFxAcquisitBegin:
      m_feTime -= t;
      m_insideFe = true;
      ++m_nesting;
      m_accumulator -= t;
      break;
    case kTagFxAcquisitEnd:
      m_insideFe = false;
      m_feTime += t;
      m_accumulator += t;
      --m_nesting;
      break;
    case kTagFxUtteranceStart:
      // With no recognition open, a count of zero makes Reset drop the arrays and clear the
      // front-end sums too. Otherwise the count stays and the arrays are allocated afresh.
      if (m_openRecognitions == 0) m_nbrContexts = 0;
      (void)Reset();
      break;
    case kTagFxEndOfInput:
      // While a recognition is open, its utterance end prints the report instead. Of the errors
      // printing can give, only one of the callback kind is passed on.
      if (m_openRecognitions == 0 && !m_reportPrinted) {
        Error e = PrintReport(publisher);
        if (e && e.Kind() == VX_ERRKIND_CALLBACK) return e;
      }
      break;
    case kTagSourceEndOfAcquisition:
      m_endOfAudio = true;
      break;
    case kTagSourceTrailingSilence2:
      m_e2 = arg(1);
      break;
    case kTagSourceTrailingSilence4:
      m_e4 = arg(1);
      break;
    case kTagSourceBlockSupplied: {
      // The overshoot is the backlog of work against audio time. After a block of 100 ticks, work
      // of 130 leaves 30; after the next such block, work of 50 gives 30 - 100 + 50 = -20, which
      // the signed test turns into 0. Work before the first block is dropped.
      if (static_cast<int32_t>(m_lastBlockDuration) > 0)
        m_overshoot = m_overshoot - m_lastBlockDuration + Scale(m_accumulator);
      if (static_cast<int32_t>(m_overshoot) < 0) m_overshoot = 0;
      m_accumulator = 0;
      // The block's duration in ticks: d ms at the logger's tick rate.
      m_lastBlockDuration = Clamp32(static_cast<uint64_t>(arg(1)) * GetTicksPerSecond() / 1000u);
      break;
    }
    case kTagRecStart:
      // Must be set before Reset, which sizes the arrays by it.
      m_nbrContexts = arg(1);
      VX_TRY(Reset());
      ++m_openRecognitions;
      break;
    case kTagRecUtteranceEnd:
      // A written report sets m_reportPrinted, so further utterance ends before the next Reset
      // print nothing.
      if (!m_reportPrinted) VX_TRY(PrintReport(publisher));
      if (m_openRecognitions > 0) --m_openRecognitions;
      break;
    case kTagPhase1Begin:
      Phase1Begin(t);
      m_passMode = 1;
      break;
    case kTagPhase1End:
      Phase1End(t, true);
      break;
    case kTagPhase2Begin:
      BackEndEntry(t);
      m_passMode = 2;
      m_pass2Shared -= t;
      // If the accumulator is running, adding at the begin and subtracting at the end keeps
      // second-pass time out of it.
      if (insideOrNested) m_accumulator += t;
      break;
    case kTagPhase2End:
      BackEndExit(t);
      m_pass2Shared += t;
      if (insideOrNested) m_accumulator -= t;
      break;
    case kTagPhase0Begin:
      // Phase 0 is charged to the pass whose phase began last. Its end tests the same m_passMode,
      // so both ends of the interval reach the same sums.
      if (m_passMode == 1) {
        Phase1Begin(t);
      } else {
        BackEndEntry(t);
        m_pass2Shared -= t;
      }
      break;
    case kTagPhase0End:
      if (m_passMode != 1) {
        BackEndExit(t);
        m_pass2Shared += t;
      } else {
        Phase1End(t, false);
      }
      break;
    case kTagPass1StepBegin:
      // Matcher entries carry no context index; they are booked on the context remembered here.
      m_currentContext = arg(1);
      // Moves the step's time from the shared sum to the context. For a phase from 0 to 100 with a
      // step from 20 to 70, both end at 50. Without an entry for the index the time stays shared.
      if (uint32_t* p = At(kPass1, arg(1))) {
        *p -= t;
        m_pass1Shared += t;
      }
      break;
    case kTagPass1StepEnd:
      if (uint32_t* p = At(kPass1, arg(1))) {
        *p += t;
        m_pass1Shared -= t;
      }
      break;
    case kTagPass2StepBegin:
      if (uint32_t* p = At(kPass2, arg(1))) {
        *p -= t;
        m_pass2Shared += t;
      }
      break;
    case kTagPass2StepEnd:
      if (uint32_t* p = At(kPass2, arg(1))) {
        *p += t;
        m_pass2Shared -= t;
      }
      break;
    case kTagPhase3Begin:
      m_pass3 -= t;
      BackEndEntry(t);
      if (insideOrNested) m_accumulator += t;
      break;
    case kTagPhase3End:
      m_pass3 += t;
      BackEndExit(t);
      if (insideOrNested) m_accumulator -= t;
      break;
    case kTagResult:
      // One check covers the four writes because the arrays share one size. A later result for the
      // same path replaces the earlier one.
      if (At(kResultTick, arg(1)) != nullptr) {
        *At(kResultTick, arg(1)) = t;
        *At(kResultBegin, arg(1)) = arg(2);
        *At(kResultEnd, arg(1)) = arg(3);
        *At(kHasResult, arg(1)) = 1;
      }
      break;
    case kTagMatcherBuildBegin:
    case kTagMatcherBuildEnd:
    case kTagMatcherMatchBegin:
    case kTagMatcherMatchEnd: {
      const bool begin = tag == kTagMatcherBuildBegin || tag == kTagMatcherMatchBegin;
      PerContext which = (tag == kTagMatcherBuildBegin || tag == kTagMatcherBuildEnd) ? kMatcherBuild : kMatcherMatch;
      uint32_t* m = At(which, m_currentContext);
      uint32_t* p1 = At(kPass1, m_currentContext);
      // Matcher time is taken out of the context's first-pass time, so the report doesn't show it
      // twice.
      if (m != nullptr && p1 != nullptr) {
        if (begin) {
          *m -= t;
          *p1 += t;
        } else {
          *m += t;
          *p1 -= t;
        }
      }
      break;
    }
    default:
      break;
  }
  return kOk;
}

// IConfig: reads and changes that the database refuses are simply not taken.
Error TimeLogger::GetParam(uint32_t id, uint32_t* value) {
  (void)ParamDBConfig::GetParam(id, value);
  return kOk;
}
Error TimeLogger::SetParam(uint32_t id, uint32_t value) {
  (void)ParamDBConfig::SetParam(id, value);
  return kOk;
}
Error TimeLogger::ResetParamToFactorySetting(uint32_t id) {
  (void)ParamDBConfig::ResetParamToFactorySetting(id);
  return kOk;
}
Error TimeLogger::ResetAllParamsToFactorySetting() {
  (void)ParamDBConfig::ResetAllParamsToFactorySetting();
  return kOk;
}
Error TimeLogger::GetFactorySetting(uint32_t id, uint32_t* value) {
  (void)ParamDBConfig::GetFactorySetting(id, value);
  return kOk;
}

namespace {

// Adds the members of one context to its report object.
struct ContextTimes {
  uint32_t pass1Ms, pass2Ms;
  // Signed, so that AddContextMembers also leaves out a sum that is negative because a begin had
  // no end.
  int32_t matchTicks, buildTicks;
  uint32_t matchMs, buildMs;
  bool hasLatency;
  uint32_t trailingMs, latencyMs;
};

Error AddContextMembers(JSONObject* obj, const ContextTimes& c) {
  VX_TRY(obj->AddNumberValue("_backEndPass1ContextsTimeMs", c.pass1Ms));
  VX_TRY(obj->AddNumberValue("_backEndPass2ContextsTimeMs", c.pass2Ms));
  if (c.matchTicks > 0) VX_TRY(obj->AddNumberValue("_matcherMatchMs", c.matchMs));
  if (c.buildTicks > 0) VX_TRY(obj->AddNumberValue("_matcherBuildFSTMs", c.buildMs));
  if (c.hasLatency) {
    VX_TRY(obj->AddNumberValue("_trailingSilenceMs", c.trailingMs));
    VX_TRY(obj->AddNumberValue("_latencyContextsTimeMs", c.latencyMs));
  }
  return kOk;
}

}  // namespace

// Builds the report of the utterance; a failure while building it ends the
// report without output and without error, a failing write is returned.
Error TimeLogger::PrintReport(const char* publisher) {
  OOCAllocator& own = *m_pOwn;
  JSON* json = nullptr;
  if (JSON::Create(own, own, &json)) return kOk;
  Error built = BuildReport(json->BorrowRoot(), publisher);
  Error result;
  if (!built) {
    const char* text = nullptr;
    uint32_t length = 0;
    // The text is borrowed from json: it goes back after Write has used it and before json is
    // deleted.
    if (!json->FetchString(&text, &length)) {
      result = Write(text, length);
      (void)json->ReturnString(text);
      // Stays false after a failed write, so a later entry can still print the report.
      if (!result) m_reportPrinted = true;
    }
  }
  (void)OOC_PlacementDeleteObject(own, json);
  return result;
}

Error TimeLogger::BuildReport(JSONObject* root, const char* publisher) {
  const uint32_t overflows = GetOverflowCount();
  // After two or more counter wraps, tick differences no longer determine durations, so the report
  // holds just the overflow count.
  if (overflows >= 2) return root->AddNumberValue("_nbrTickCounterOverflows", overflows);
  VX_TRY(root->AddStringValue("_publisher", publisher != nullptr ? publisher : ""));
  const bool scaled = m_factor != kDefaultFactor;
  auto s = [this, scaled](uint32_t ticks) { return scaled ? Scale(ticks) : ticks; };
  // Dividing by 655 approximates 65536 / 100: factor 0x18000 is 98304, which gives 150 percent.
  if (scaled) VX_TRY(root->AddNumberValue("_cpuFactorPercent", m_factor / 655));
  VX_TRY(root->AddNumberValue("_featureExtractionMs", Tic2Time(s(m_feTime))));
  VX_TRY(root->AddNumberValue("_backEndPass1SharedMs", Tic2Time(s(m_pass1Shared))));
  VX_TRY(root->AddNumberValue("_backEndPass2SharedMs", Tic2Time(s(m_pass2Shared))));
  VX_TRY(root->AddNumberValue("_backEndPass3Ms", Tic2Time(s(m_pass3))));
  // Scaled when it was added up, so scaling it here would apply the factor twice.
  VX_TRY(root->AddNumberValue("_overshootMs", Tic2Time(m_overshoot)));
  if (m_arraysSize == 0) return kOk;

  OOCAllocator& own = *m_pOwn;
  JSONItemArray* contexts = nullptr;
  VX_TRY(JSONItemArray::Create(own, own, &contexts));
  Error e;
  // Zero counts as not received; without either value the latency members are left out.
  const uint32_t end = m_e2 != 0 ? m_e2 : m_e4;
  const uint32_t pass2Shared = s(m_pass2Shared);
  for (uint32_t i = 0; i < m_arraysSize && !e; ++i) {
    ContextTimes c{};
    c.pass1Ms = Tic2Time(s(m_arrays[kPass1][i]));
    const uint32_t pass2 = s(m_arrays[kPass2][i]);
    c.pass2Ms = Tic2Time(pass2);
    const uint32_t match = s(m_arrays[kMatcherMatch][i]);
    const uint32_t build = s(m_arrays[kMatcherBuild][i]);
    c.matchTicks = static_cast<int32_t>(match);
    c.buildTicks = static_cast<int32_t>(build);
    c.matchMs = Tic2Time(match);
    c.buildMs = Tic2Time(build);
    c.hasLatency = end != 0 && m_arrays[kHasResult][i] != 0;
    if (c.hasLatency) {
      const uint32_t b = m_arrays[kResultEnd][i];
      // With end at 5000, a result ending at 4600 gives 400, and one ending at 5100 gives 0
      // instead of wrapping.
      c.trailingMs = b > end ? 0 : end - b;
      // Each context is charged the whole shared second-pass time, since its result waits for that
      // work too.
      c.latencyMs = TicksToMsTruncated(match) + TicksToMsTruncated(build) + TicksToMsTruncated(m_overshoot) +
                    TicksToMsTruncated(pass2 + pass2Shared) + c.trailingMs;
    }
    JSONObject* obj = nullptr;
    // The member names are string literals, which live as long as the program, so the object needs
    // no copies.
    e = JSONObject::CreateNoCopyOfStrings(own, own, &obj);
    if (!e) {
      e = AddContextMembers(obj, c);
      // Appended even if adding members failed; the reference held here is then released on both
      // paths, and the error ends the loop.
      contexts->AppendItem(obj);
      obj->DecRefCount();
    }
  }
  if (!e) e = root->AddArray("_contexts", contexts);
  contexts->DecRefCount();
  return e;
}

}  // namespace orvex
