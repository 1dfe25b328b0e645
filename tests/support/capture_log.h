// A log output that keeps every line written through it.
#ifndef ORVEX_TESTS_SUPPORT_CAPTURE_LOG_H
#define ORVEX_TESTS_SUPPORT_CAPTURE_LOG_H

#include <string>
#include <vector>

#include "orvex/vx_platform.h"

namespace orvex {

class CaptureLog {
 public:
  VX_LOG_OUTPUT Output() { return VX_LOG_OUTPUT{&CaptureLog::Write, this}; }
  const std::string& Text() const { return m_text; }
  std::vector<std::string> Lines() const;
  void Clear() { m_text.clear(); }
  // Makes the next writes fail (the callback reports fewer bytes written).
  void SetFailing(bool failing) { m_failing = failing; }
  bool Contains(const std::string& s) const { return m_text.find(s) != std::string::npos; }

 private:
  static size_t Write(const void* p, size_t size, size_t count, void* stream);
  std::string m_text;
  bool m_failing = false;
};

}  // namespace orvex

#endif
