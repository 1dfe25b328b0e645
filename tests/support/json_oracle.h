// An independent JSON parser for tests: python3's json module. The text is
// parsed keeping member order and written back compactly, so a test can
// compare the canonical form with what it expects.
#ifndef ORVEX_TESTS_SUPPORT_JSON_ORACLE_H
#define ORVEX_TESTS_SUPPORT_JSON_ORACLE_H

#include <string>

namespace orvex {

// Canonical compact form of text (members in their order, separators ","
// and ":", non-ASCII kept). Throws std::runtime_error when python3 refuses
// the text or cannot be run.
std::string JsonCanonical(const std::string& text);

}  // namespace orvex

#endif
