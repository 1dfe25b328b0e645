/*
 * Appends what the log callback receives to one string and splits it into lines on demand.
 */
#include "support/capture_log.h"

#include <sstream>

namespace orvex {

size_t CaptureLog::Write(const void* p, size_t size, size_t count, void* stream) {
  auto* self = static_cast<CaptureLog*>(stream);
  // A count of 0 reports the failure and leaves the text untouched.
  if (self->m_failing) return 0;
  self->m_text.append(static_cast<const char*>(p), size * count);
  return count;
}

std::vector<std::string> CaptureLog::Lines() const {
  std::vector<std::string> out;
  std::istringstream in(m_text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace orvex
