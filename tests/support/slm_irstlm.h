// IRSTLM as an oracle of the language models: a random model over <s>, </s>
// and w1..wn whose values are whole cost units (log10 = -k / (20 ln 10)),
// in-vocabulary sentences with explicit <s> ... </s>, and the per-word
// values that IRSTLM's evaluators print for them.
#ifndef ORVEX_TESTS_SUPPORT_SLM_IRSTLM_H
#define ORVEX_TESTS_SUPPORT_SLM_IRSTLM_H

#include <cstdint>
#include <string>
#include <vector>

namespace orvex {

inline constexpr const char* kIrstlmBin = "/usr/lib/irstlm/bin";

struct SlmSentenceModel {
  std::string arpa;
  std::vector<std::string> names;  // names[i] is word id i + 1
};
SlmSentenceModel SlmIntegerArpa(uint32_t seed, int n);

// count sentences of 1 to 8 words of w1..wn as word ids (<s> is 1, </s> 2)
// and as text, one per line.
std::vector<std::vector<uint32_t>> SlmSentences(const SlmSentenceModel& m, uint32_t seed, int count,
                                                std::string* text);

// Whether the IRSTLM tools are installed.
bool IrstlmAvailable();
// Runs an IRSTLM evaluator (tool with its arguments, in dir) and returns the
// value of every scored word it prints with --debug=2. Throws when the tool
// fails.
std::vector<double> IrstlmWordValues(const std::string& dir, const std::string& commandLine);

}  // namespace orvex

#endif
