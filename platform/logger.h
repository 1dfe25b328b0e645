// Event logger: named loggers that write texts for enabled events through the
// output callback of their sink, with a 32-bit tick count at 1 MHz.
#ifndef ORVEX_PLATFORM_LOGGER_H
#define ORVEX_PLATFORM_LOGGER_H

#include <cstdarg>
#include <cstdint>

#include "orvex/vx_platform.h"
#include "platform/object.h"

namespace orvex {

// Event ids of the entry and exit logs of public functions.
constexpr uint32_t VX_EVENT_FUNC_ENTER = 0x1F00E001u;
constexpr uint32_t VX_EVENT_FUNC_EXIT = 0x1F00E002u;
// Event id of further notes a public function logs (a refused interface).
constexpr uint32_t VX_EVENT_FUNC_INFO = 0x1F00E003u;

// Tick source: returns a 32-bit tick count at 1 MHz.
typedef uint32_t (*VxTickFn)(void* ctx);

// Monotonic clock in microseconds, wrapping at 2^32.
uint32_t vx_MonotonicTicks(void* ctx);

// Where the loggers of one component write: the output callback and the clock.
// The component owns it; its loggers refer to it.
struct LogSink {
  VX_LOG_OUTPUT output{};
  VxTickFn tick = vx_MonotonicTicks;
  void* tickCtx = nullptr;
  uint32_t ticksPerSecond = 1000000u;  // rate of tick
  uint32_t lastTick = 0;
  uint32_t overflowCount = 0;
  bool allEnabled = false;  // what loggers that were given no setting of their own follow
};

class EventLogger : public RefCounted {
 public:
  static constexpr uint32_t kTicksPerSecond = 1000000u;
  static constexpr uint32_t kMaxName = 40;
  static constexpr uint32_t kMaxIds = 16;

  // The logger keeps a pointer to the sink, which must outlive it.
  static Error Create(OOCAllocator& mem, const char* name, LogSink* sink, EventLogger** out);

  EventLogger(OOCAllocator* mem, const char* name, LogSink* sink);

  const char* GetName() const { return m_name; }
  LogSink* Sink() const { return m_pSink; }

  // An event listed as enabled or disabled on this logger is so; any other
  // follows the logger's last Enable/DisableAllEvents, or else its sink.
  bool IsEventEnabled(uint32_t eventId) const;
  void EnableEvents(const uint32_t* ids, uint32_t count);
  void DisableEvents(const uint32_t* ids, uint32_t count);
  void EnableAllEvents();
  void DisableAllEvents();

  // Writes "name: text\n" when the event is enabled; a failing output
  // callback is a callback error naming "pfwrite".
  Error LogString(uint32_t eventId, const char* text);
  Error LogText(uint32_t eventId, const char* format, ...) __attribute__((format(printf, 3, 4)));
  Error LogTextV(uint32_t eventId, const char* format, va_list args);
  // Logs an entry whose values are passed by address: each "%d" of the
  // layout text takes the next value of args. Loggers that interpret such
  // entries (the time logger) replace it; this one writes the text.
  virtual Error LogTextVarArgs(const char* publisher, uint32_t eventId, const char* format,
                               const uint32_t* const* args);
  // Writes raw bytes through the output callback, whatever the events.
  Error Write(const char* data, uint32_t length);

  uint32_t GetTickCount();
  uint32_t GetTicksPerSecond() const { return m_pSink != nullptr ? m_pSink->ticksPerSecond : kTicksPerSecond; }
  uint32_t GetOverflowCount() const { return m_pSink->overflowCount; }
  void ResetOverflowCount() { m_pSink->overflowCount = 0; }

 private:
  static bool Contains(const uint32_t* ids, uint32_t n, uint32_t id);
  static void Remove(uint32_t* ids, uint32_t* n, uint32_t id);
  static void Add(uint32_t* ids, uint32_t* n, uint32_t id);

  enum class Mode : uint8_t { FollowSink, AllOn, AllOff };

  char m_name[kMaxName];
  LogSink* m_pSink;
  Mode m_mode = Mode::FollowSink;
  uint32_t m_enabled[kMaxIds];
  uint32_t m_nEnabled = 0;
  uint32_t m_disabled[kMaxIds];
  uint32_t m_nDisabled = 0;
};

}  // namespace orvex

#endif
