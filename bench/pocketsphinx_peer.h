// The peer of the word-list decoder benchmarks: pocketsphinx
// (pocketsphinx_batch with its en-us model, Debian pocketsphinx and
// pocketsphinx-en-us) on a JSGF list of as many words, the first plain words
// of its own dictionary, over audio as long as one of our utterances. The
// benchmark's time per iteration is the search CPU time the peer reports
// for that audio; "xRT" and "hyps/frame" (its active HMMs per frame) stand
// beside ours. Its time includes its own acoustic scoring, ours uses a table
// of costs: the ratio bounds what our search costs against a whole peer
// decoder. Nothing of the peer's model or data enters ours.
#ifndef ORVEX_BENCH_POCKETSPHINX_PEER_H
#define ORVEX_BENCH_POCKETSPHINX_PEER_H

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace orvex {

inline const char kPsModelDir[] = "/usr/share/pocketsphinx/model/en-us";
inline const char kPsBatch[] = "/usr/bin/pocketsphinx_batch";

// A scratch folder with the peer's input: 16 kHz raw PCM of the utterance's
// length (low noise, a noisy tone in its middle half) and a JSGF list of the
// first `words` plain words of the peer's dictionary.
struct PsInput {
  std::string dir;
  bool ok = false;
  PsInput(uint32_t words, double audioSeconds) {
    char tmpl[] = "/tmp/vx-bench-ps-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    const uint32_t samples = static_cast<uint32_t>(audioSeconds * 16000);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> noise(-500, 500);
    std::vector<int16_t> pcm(samples);
    for (uint32_t i = 0; i < samples; ++i) {
      const bool tone = i >= samples / 4 && i < samples * 3 / 4;
      pcm[i] = static_cast<int16_t>(tone ? 8000 * std::sin(2 * M_PI * 1000.0 * i / 16000) + noise(rng)
                                         : noise(rng) / 10);
    }
    std::ofstream(dir + "/a.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    std::ofstream(dir + "/a.ctl") << "a\n";
    std::ifstream dict(std::string(kPsModelDir) + "/cmudict-en-us.dict");
    std::ofstream gram(dir + "/l.gram");
    gram << "#JSGF V1.0;\ngrammar l;\npublic <s> = ";
    uint32_t n = 0;
    std::string line;
    while (n < words && std::getline(dict, line)) {
      const std::string w = line.substr(0, line.find(' '));
      bool plain = !w.empty();
      for (char c : w) plain = plain && c >= 'a' && c <= 'z';
      if (!plain) continue;
      gram << (n++ == 0 ? "" : " | ") << w;
    }
    gram << " ;\n";
    ok = n == words && gram.good();
  }
  ~PsInput() {
    if (dir.empty()) return;
    for (const char* f : {"/a.raw", "/a.ctl", "/l.gram", "/hyp"}) std::remove((dir + f).c_str());
    std::remove(dir.c_str());
  }
};

// One batch run of the peer; its search CPU seconds and active HMMs per frame.
inline bool RunPocketsphinx(const PsInput& in, double audioSeconds, double* cpuSeconds, double* hmmsPerFrame) {
  const std::string cmd = std::string(kPsBatch) + " -adcin yes -cepext .raw -cepdir " + in.dir + " -ctl " + in.dir +
                          "/a.ctl -jsgf " + in.dir + "/l.gram -hmm " + kPsModelDir + "/en-us -dict " +
                          kPsModelDir + "/cmudict-en-us.dict -hyp " + in.dir + "/hyp 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  char line[512];
  bool total = false, counts = false;
  while (std::fgets(line, sizeof line, p) != nullptr) {
    const char* at = nullptr;
    double seconds = 0, xrt = 0;
    unsigned frames = 0, hmms = 0, perFrame = 0;
    if ((at = std::strstr(line, "TOTAL fsg ")) != nullptr && std::strstr(line, " CPU ") != nullptr &&
        std::sscanf(at, "TOTAL fsg %lf CPU %lf xRT", &seconds, &xrt) == 2) {
      *cpuSeconds = xrt * audioSeconds;  // the xRT figure has the finer resolution
      total = true;
    } else if ((at = std::strstr(line, "fsg_search.c")) != nullptr && (at = std::strstr(at, ": ")) != nullptr &&
               std::sscanf(at, ": %u frames, %u HMMs (%u/fr)", &frames, &hmms, &perFrame) == 3) {
      *hmmsPerFrame = perFrame;
      counts = true;
    }
  }
  return pclose(p) == 0 && total && counts;
}

inline void RunPocketsphinxBench(benchmark::State& state, double audioSeconds) {
  const uint32_t words = static_cast<uint32_t>(state.range(0));
  if (std::system((std::string("test -x ") + kPsBatch + " && test -d " + kPsModelDir + "/en-us").c_str()) != 0) {
    state.SkipWithError("pocketsphinx or pocketsphinx-en-us is not installed");
    return;
  }
  PsInput in(words, audioSeconds);
  if (!in.ok) {
    state.SkipWithError("peer input");
    return;
  }
  double cpu = 0, hyps = 0, total = 0;
  uint64_t runs = 0;
  for (auto _ : state) {
    if (!RunPocketsphinx(in, audioSeconds, &cpu, &hyps)) {
      state.SkipWithError("pocketsphinx_batch failed");
      return;
    }
    state.SetIterationTime(cpu);
    total += cpu;
    ++runs;
  }
  state.counters["xRT"] = runs != 0 ? total / (static_cast<double>(runs) * audioSeconds) : 0;
  state.counters["hyps/frame"] = hyps;
}

}  // namespace orvex

#endif
