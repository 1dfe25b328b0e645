/*
 * Filters log texts by event id and writes those that pass to the output callback of a sink.
 * LogString and LogText end in LogTextV, which checks the event, builds one line in a stack buffer
 * and hands it to Write; LogTextVarArgs first expands its own layout and then takes the same path.
 * The enabled and disabled lists are kept per logger, while the tick state sits in the sink and is
 * shared by its loggers.
 */
#include "platform/logger.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace orvex {

uint32_t vx_MonotonicTicks(void*) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t us = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
  // Keeps the low 32 bits, so the count wraps about every 71.6 minutes: at 4295 s, 4295000000 us
  // becomes 32704.
  return static_cast<uint32_t>(us);
}

Error EventLogger::Create(OOCAllocator& mem, const char* name, LogSink* sink, EventLogger** out) {
  return OOC_NewObject(mem, out, &mem, name, sink);
}

EventLogger::EventLogger(OOCAllocator* mem, const char* name, LogSink* sink)
    : RefCounted(mem), m_pSink(sink) {
  std::snprintf(m_name, sizeof m_name, "%s", name != nullptr ? name : "");
}

bool EventLogger::Contains(const uint32_t* ids, uint32_t n, uint32_t id) {
  for (uint32_t i = 0; i < n; ++i)
    if (ids[i] == id) return true;
  return false;
}

void EventLogger::Remove(uint32_t* ids, uint32_t* n, uint32_t id) {
  for (uint32_t i = 0; i < *n; ++i) {
    if (ids[i] == id) {
      // The last id fills the gap, so order is not kept: removing 5 from 5, 7, 9 leaves 9, 7. One
      // match is enough because Add refuses duplicates.
      ids[i] = ids[--*n];
      return;
    }
  }
}

void EventLogger::Add(uint32_t* ids, uint32_t* n, uint32_t id) {
  if (!Contains(ids, *n, id) && *n < kMaxIds) ids[(*n)++] = id;
}

bool EventLogger::IsEventEnabled(uint32_t eventId) const {
  if (Contains(m_enabled, m_nEnabled, eventId)) return true;
  if (Contains(m_disabled, m_nDisabled, eventId)) return false;
  switch (m_mode) {
    case Mode::AllOn:
      return true;
    case Mode::AllOff:
      return false;
    case Mode::FollowSink:
      break;
  }
  return m_pSink != nullptr && m_pSink->allEnabled;
}

void EventLogger::EnableEvents(const uint32_t* ids, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    // Taken off the other list first, so an id is never on both.
    Remove(m_disabled, &m_nDisabled, ids[i]);
    Add(m_enabled, &m_nEnabled, ids[i]);
  }
}

void EventLogger::DisableEvents(const uint32_t* ids, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    Remove(m_enabled, &m_nEnabled, ids[i]);
    Add(m_disabled, &m_nDisabled, ids[i]);
  }
}

void EventLogger::EnableAllEvents() {
  m_mode = Mode::AllOn;
  // The lists win over the mode in IsEventEnabled, so old entries must go for the new mode to
  // cover every event.
  m_nEnabled = m_nDisabled = 0;
}

void EventLogger::DisableAllEvents() {
  m_mode = Mode::AllOff;
  m_nEnabled = m_nDisabled = 0;
}

Error EventLogger::Write(const char* data, uint32_t length) {
  if (m_pSink == nullptr || m_pSink->output.pfwrite == nullptr || length == 0) return kOk;
  // With an item size of 1 the returned count is in bytes and can be compared with length.
  size_t n = m_pSink->output.pfwrite(data, 1, length, m_pSink->output.pStream);
  if (n != length) return err_GenerateErrorCallback("pfwrite");
  return kOk;
}

Error EventLogger::LogString(uint32_t eventId, const char* text) {
  // Passed as an argument, not as the format, so a percent sign in text is written as it stands.
  return LogText(eventId, "%s", text != nullptr ? text : "");
}

Error EventLogger::LogText(uint32_t eventId, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Error e = LogTextV(eventId, format, args);
  va_end(args);
  return e;
}

Error EventLogger::LogTextV(uint32_t eventId, const char* format, va_list args) {
  if (!IsEventEnabled(eventId)) return kOk;
  char line[512];
  int head = std::snprintf(line, sizeof line, "%s: ", m_name);
  if (head < 0) head = 0;
  size_t used = static_cast<size_t>(head) < sizeof line ? static_cast<size_t>(head) : sizeof line - 1;
  // vsnprintf returns the length the full text would have, so used can pass the end of line: 5 +
  // 600 gives 605, is cut to 510, and the newline and NUL take bytes 510 and 511.
  int body = std::vsnprintf(line + used, sizeof line - used, format, args);
  if (body > 0) used += static_cast<size_t>(body);
  // Long texts are cut; the line always ends with a newline.
  if (used > sizeof line - 2) used = sizeof line - 2;
  line[used++] = '\n';
  line[used] = '\0';
  return Write(line, static_cast<uint32_t>(used));
}

uint32_t EventLogger::GetTickCount() {
  uint32_t now = m_pSink->tick(m_pSink->tickCtx);
  // A smaller value than last time means the clock wrapped, as from 4294967290 to 5. Two wraps
  // between calls count as one at most, so call it more often than the clock wraps.
  if (now < m_pSink->lastTick) ++m_pSink->overflowCount;
  m_pSink->lastTick = now;
  return now;
}

Error EventLogger::LogTextVarArgs(const char* publisher, uint32_t eventId, const char* format,
                                  const uint32_t* const* args) {
  if (!IsEventEnabled(eventId) || format == nullptr) return kOk;
  char text[256];
  size_t used = 0;
  if (publisher != nullptr) used = static_cast<size_t>(std::snprintf(text, sizeof text, "%s ", publisher));
  if (used >= sizeof text) used = sizeof text - 1;
  uint32_t next = 0;
  for (const char* p = format; *p != '\0' && used < sizeof text - 1; ++p) {
    // Only %d is expanded, and args must hold a pointer for each one; a null pointer prints 0, and
    // 0xFFFFFFFF prints -1.
    if (p[0] == '%' && p[1] == 'd') {
      const uint32_t* value = args != nullptr ? args[next++] : nullptr;
      int n = std::snprintf(text + used, sizeof text - used, "%ld",
                            value != nullptr ? static_cast<long>(static_cast<int32_t>(*value)) : 0L);
      if (n > 0) used += static_cast<size_t>(n);
      if (used >= sizeof text) used = sizeof text - 1;
      ++p;
      // p now stands on the d, so p[1] is the character after the pair. A space keeps adjacent
      // values apart: %d%d with 3 and 4 gives "3 4", not "34".
      if (p[1] == '%' && used < sizeof text - 1) text[used++] = ' ';
    } else {
      text[used++] = *p;
    }
  }
  text[used] = '\0';
  return LogString(eventId, text);
}

}  // namespace orvex
