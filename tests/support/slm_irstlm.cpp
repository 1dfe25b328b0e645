/*
 * Builds seeded random ARPA models and matching sentences, and runs IRSTLM's command-line tools to
 * collect the values they print for the words. Sentence ids follow the order of the model's names,
 * so the text given to a tool and the ids given to other code describe the same words.
 */
#include "slm_irstlm.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>

#include "slm_writer.h"

namespace orvex {

SlmSentenceModel SlmIntegerArpa(uint32_t seed, int n) {
  std::mt19937 rng(seed);
  // A log10 of -k * unit becomes the cost k under cost = -20 ln(10) * log10, so rounding to whole
  // costs loses nothing.
  const double unit = 1.0 / (20.0 * std::log(10.0));
  auto lp = [&] { return -static_cast<double>(2 + rng() % 90) * unit; };
  auto bow = [&] { return -static_cast<double>(rng() % 30) * unit; };
  SlmSentenceModel m;
  m.names = {"<s>", "</s>"};
  for (int i = 1; i <= n; ++i) m.names.push_back("w" + std::to_string(i));
  const int v = static_cast<int>(m.names.size());
  SlmGrams g[3];
  for (int w = 0; w < v; ++w) g[0][{w}] = {lp(), bow()};
  for (int i = 0; i < 8 * v; ++i) {
    // w starts at 1, so <s> is never predicted. Repeated pairs overwrite each other, leaving at
    // most 8 * v bigrams.
    const int h = static_cast<int>(rng() % v), w = 1 + static_cast<int>(rng() % (v - 1));
    if (h == 1) continue;  // nothing follows </s>
    // NAN makes the ARPA writer leave the back-off weight out, which happens for about half of the
    // bigrams.
    g[1][{h, w}] = {lp(), rng() % 2 ? bow() : NAN};
  }
  std::vector<std::vector<int>> bis;
  for (auto& e : g[1]) bis.push_back(e.first);
  for (int i = 0; i < 8 * v; ++i) {
    // Contexts are drawn from existing bigrams, so each trigram's first two words are a listed
    // bigram.
    const auto& b = bis[rng() % bis.size()];
    if (b[1] == 1) continue;
    g[2][{b[0], b[1], 1 + static_cast<int>(rng() % (v - 1))}] = {lp(), NAN};
  }
  m.arpa = SlmArpaText(g, [&](int w) { return m.names[w]; });
  return m;
}

std::vector<std::vector<uint32_t>> SlmSentences(const SlmSentenceModel& m, uint32_t seed, int count,
                                                std::string* text) {
  std::mt19937 rng(seed);
  const int n = static_cast<int>(m.names.size()) - 2;
  std::vector<std::vector<uint32_t>> sentences;
  std::ostringstream out;
  for (int s = 0; s < count; ++s) {
    std::vector<uint32_t> ids{1};
    out << "<s>";
    const int len = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < len; ++i) {
      // w indexes names and skips the two sentence marks; ids are one higher, so w = 2 is "w1"
      // with id 3. The model needs at least one ordinary word, or the modulo divides by zero.
      const int w = 2 + static_cast<int>(rng() % n);
      ids.push_back(static_cast<uint32_t>(w + 1));
      out << " " << m.names[w];
    }
    ids.push_back(2);
    out << " </s>\n";
    sentences.push_back(ids);
  }
  *text = out.str();
  return sentences;
}

bool IrstlmAvailable() { return access((std::string(kIrstlmBin) + "/compile-lm").c_str(), X_OK) == 0; }

std::vector<double> IrstlmWordValues(const std::string& dir, const std::string& commandLine) {
  const std::string cmd = "cd '" + dir + "' && " + kIrstlmBin + "/" + commandLine + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run " + commandLine);
  std::vector<double> values;
  char line[4096];
  while (fgets(line, sizeof line, p) != nullptr) {
    // The value begins right after the 7 characters of the marker; lines without both a tab and
    // the marker are ignored.
    const char* gram = std::strstr(line, "-gram] ");
    if (std::strchr(line, '\t') != nullptr && gram != nullptr) values.push_back(std::atof(gram + 7));
  }
  // The status is non-zero if the cd fails too, since the tool then never runs.
  if (pclose(p) != 0) throw std::runtime_error(commandLine + " failed");
  return values;
}

}  // namespace orvex
