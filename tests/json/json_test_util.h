// Helpers of the JSON tests: an event trace of the push parser, and an
// independent check of JSON text by python3's json module.
#ifndef ORVEX_TESTS_JSON_JSON_TEST_UTIL_H
#define ORVEX_TESTS_JSON_JSON_TEST_UTIL_H

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/json/json_push_parser.h"
#include "support/json_oracle.h"

namespace orvex {

// Callbacks that write one token per event: { } [ ] K:key S:text N:number L:literal.
struct EventTrace {
  std::string text;
  int failOn = -1;  // event number (0-based) whose callback returns non-zero
  int count = 0;

  static const JSONPushCallbacks* Callbacks() {
    static const JSONPushCallbacks cb = {
        [](void* u) { return Add(u, "{"); },
        [](void* u) { return Add(u, "}"); },
        [](void* u) { return Add(u, "["); },
        [](void* u) { return Add(u, "]"); },
        [](void* u, const char* t, uint32_t n) { return Add(u, "K:" + std::string(t, n)); },
        [](void* u, const char* t, uint32_t n) { return Add(u, "S:" + std::string(t, n)); },
        [](void* u, const char* t, uint32_t n) { return Add(u, "N:" + std::string(t, n)); },
        [](void* u, uint32_t l) { return Add(u, "L:" + std::to_string(l)); },
    };
    return &cb;
  }
  static int Add(void* u, const std::string& token) {
    EventTrace* t = static_cast<EventTrace*>(u);
    if (!t->text.empty()) t->text += ' ';
    t->text += token;
    return t->count++ == t->failOn ? 1 : 0;
  }
};

// The text as python3's json module prints it back (members in order,
// compact, UTF-8 passed through), or "ERROR" when python refuses it.
inline std::string PythonCanonical(const std::string& text) {
  try {
    return JsonCanonical(text);
  } catch (const std::exception&) {
    return "ERROR";
  }
}

}  // namespace orvex

#endif
