// Cost of n-gram lookups in the compressed bigram index, per encoding kind,
// against a std::map over the same keys (the peer run of every row), and of
// the static model's GetProb after SetHistory (served by the history cache)
// against GetProbWithHistory (direct lookups), over a random back-off model
// of 2000 words; the joined model after adaptation against the static one;
// the score fill of the whole vocabulary against per-word scoring; and the
// load time of the model. Each run reports ns per lookup and the bytes of
// the index or buffer (beside the ARPA text it came from), and scoring runs
// the allocations made while timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "counting_heap.h"
#include "slm/slm.h"
#include "slm/slm_fill.h"
#include "slm/slm_static.h"
#include "support/slm_irstlm.h"
#include "support/slm_writer.h"

using namespace orvex;

namespace {

constexpr uint32_t kHistories = 400, kWords = 2000, kLookups = 4096;

std::map<SlmKey<2>, uint8_t> Keys() {
  std::mt19937 rng(5);
  std::map<SlmKey<2>, uint8_t> m;
  for (uint32_t h = 1; h <= kHistories; ++h)
    for (uint32_t i = 0; i < 40; ++i)
      m[{static_cast<uint16_t>(h), static_cast<uint16_t>(1 + rng() % kWords)}] = static_cast<uint8_t>(1 + rng() % 255);
  return m;
}

std::vector<NGramKey<2>> Queries() {
  std::mt19937 rng(9);
  std::vector<NGramKey<2>> q;
  for (uint32_t i = 0; i < kLookups; ++i) q.push_back({{static_cast<uint32_t>(1 + rng() % kHistories), static_cast<uint32_t>(1 + rng() % kWords)}});
  return q;
}

// Kind -1 lets the writer choose per block.
void BM_IndexLookup(benchmark::State& state) {
  const auto keys = Keys();
  SlmIndexOptions opt;
  opt.forceKind = static_cast<int>(state.range(0));
  opt.offsetBits = 24;
  opt.countBits = 6;
  std::vector<uint8_t> bytes;
  SlmWriteBigramIndex(bytes, kBigramIndexBase, keys, opt);
  BigramIndexCompressed idx;
  size_t next = 0;
  if (idx.Init(bytes.data(), bytes.size(), 0, kBigramIndexBase, 1, false, nullptr, &next)) {
    state.SkipWithError("load");
    return;
  }
  const auto q = Queries();
  uint32_t sum = 0;
  for (auto _ : state)
    for (const auto& k : q) sum += idx.GetIndexOfKey(k);
  benchmark::DoNotOptimize(sum);
  state.counters["ns_per_lookup"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kLookups, benchmark::Counter::kIsRate |
                                                                              benchmark::Counter::kInvert);
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_IndexLookup)->DenseRange(-1, 5)->Unit(benchmark::kMicrosecond);

void BM_MapLookup(benchmark::State& state) {
  const auto keys = Keys();
  const auto q = Queries();
  uint32_t sum = 0;
  for (auto _ : state)
    for (const auto& k : q) {
      auto it = keys.find({static_cast<uint16_t>(k.f[0]), static_cast<uint16_t>(k.f[1])});
      sum += it == keys.end() ? 0 : it->second;
    }
  benchmark::DoNotOptimize(sum);
  state.counters["ns_per_lookup"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kLookups, benchmark::Counter::kIsRate |
                                                                              benchmark::Counter::kInvert);
  state.counters["bytes"] = static_cast<double>(keys.size() * (sizeof(SlmKey<2>) + 1 + 32));
}
BENCHMARK(BM_MapLookup)->Unit(benchmark::kMicrosecond);

std::string Arpa() {
  std::mt19937 rng(3);
  std::ostringstream o;
  auto lp = [&] { return -0.1 - (rng() % 3000) / 1000.0; };
  std::map<SlmKey<2>, double> bi;
  std::map<SlmKey<3>, double> tri;
  for (uint32_t i = 0; i < 20 * kWords; ++i) bi[{static_cast<uint16_t>(1 + rng() % kWords), static_cast<uint16_t>(1 + rng() % kWords)}] = lp();
  std::vector<SlmKey<2>> b;
  for (auto& e : bi) b.push_back(e.first);
  for (uint32_t i = 0; i < 20 * kWords; ++i) {
    const auto& x = b[rng() % b.size()];
    tri[{x[0], x[1], static_cast<uint16_t>(1 + rng() % kWords)}] = lp();
  }
  o << "\\data\\\n\\1-grams:\n";
  for (uint32_t w = 1; w <= kWords; ++w) o << lp() << " w" << w << " " << -0.3 << "\n";
  o << "\\2-grams:\n";
  for (auto& [k, v] : bi) o << v << " w" << k[0] << " w" << k[1] << " -0.2\n";
  o << "\\3-grams:\n";
  for (auto& [k, v] : tri) o << v << " w" << k[0] << " w" << k[1] << " w" << k[2] << "\n";
  o << "\\end\\\n";
  return o.str();
}

const std::string& ArpaText() {
  static const std::string text = Arpa();
  return text;
}
const std::vector<uint8_t>& Buffer() {
  static const std::vector<uint8_t> bytes = SlmWriteBuffer(ParseArpa(ArpaText()));
  return bytes;
}

// Decoder-like use: 64 histories of two words, 64 words after each.
struct Workload {
  std::vector<uint32_t> hist, words;
  Workload() {
    std::mt19937 rng(11);
    for (uint32_t i = 0; i < 64; ++i) {
      hist.push_back(1 + rng() % kWords);
      hist.push_back(1 + rng() % kWords);
    }
    for (uint32_t i = 0; i < 64; ++i) words.push_back(1 + rng() % kWords);
  }
};

// Range 0: GetProbWithHistory; 1: SetHistory once per history, then GetProb.
void BM_StaticScore(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Buffer();
  CountingHeap heap;
  SLMStatic* s = nullptr;
  if (SLMStatic::ConFromBuffer(heap.alloc, heap.alloc, bytes.data(), bytes.size(), nullptr, &s)) {
    state.SkipWithError("load");
    return;
  }
  const Workload load;
  const std::vector<uint32_t>& hist = load.hist;
  const std::vector<uint32_t>& words = load.words;
  int32_t sum = 0;
  const uint64_t before = heap.allocations;
  const bool current = state.range(0) == 1;
  for (auto _ : state)
    for (size_t h = 0; h < hist.size(); h += 2) {
      if (current) (void)s->SetHistory(&hist[h], 2, nullptr);
      for (uint32_t w : words) {
        LmScore x = 0;
        if (current)
          (void)s->GetProb(w, &x);
        else
          (void)s->GetProbWithHistory(w, &hist[h], 2, &x);
        sum += x;
      }
    }
  benchmark::DoNotOptimize(sum);
  state.counters["ns_per_score"] = benchmark::Counter(static_cast<double>(state.iterations()) * 64 * 64,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocations"] = static_cast<double>(heap.allocations - before);
  state.counters["buffer_bytes"] = static_cast<double>(bytes.size());
  state.counters["arpa_bytes"] = static_cast<double>(ArpaText().size());
  (void)OOC_PlacementDeleteObject(heap.alloc, s);
}
BENCHMARK(BM_StaticScore)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The joined model: range 0 before adaptation (static scores alone), 1 after
// it (both models and the log-add), always through SetHistory and GetProb.
void BM_JoinedScore(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Buffer();
  CountingHeap heap;
  SLM* s = nullptr;
  if (SLM::ConFromBuffer(heap.alloc, heap.alloc, bytes.data(), bytes.size(), nullptr, &s)) {
    state.SkipWithError("load");
    return;
  }
  const Workload load;
  if (state.range(0) == 1) {
    std::mt19937 rng(2);
    std::vector<uint32_t> text;
    for (uint32_t i = 0; i < 20000; ++i) text.push_back(1 + rng() % (rng() % 2 ? 50 : kWords));
    if (s->AdaptLMFromOrthography(text.data(), static_cast<uint32_t>(text.size())) || s->DoAdaptation()) {
      state.SkipWithError("adapt");
      return;
    }
  }
  int32_t sum = 0;
  const uint64_t before = heap.allocations;
  for (auto _ : state)
    for (size_t h = 0; h < load.hist.size(); h += 2) {
      (void)s->SetHistory(&load.hist[h], 2, nullptr);
      for (uint32_t w : load.words) {
        LmScore x = 0;
        (void)s->GetProb(w, &x);
        sum += x;
      }
    }
  benchmark::DoNotOptimize(sum);
  state.counters["ns_per_score"] = benchmark::Counter(static_cast<double>(state.iterations()) * 64 * 64,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocations"] = static_cast<double>(heap.allocations - before);
  (void)OOC_PlacementDeleteObject(heap.alloc, s);
}
BENCHMARK(BM_JoinedScore)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Scores of the whole vocabulary after one two-word history: range 0 per
// word with GetProbWithHistory, 1 with one score fill.
void BM_FillVocabulary(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Buffer();
  CountingHeap heap;
  SLMStatic* s = nullptr;
  SLMFill* f = nullptr;
  if (SLMStatic::ConFromBuffer(heap.alloc, heap.alloc, bytes.data(), bytes.size(), nullptr, &s) ||
      SLMFill::Create(heap.alloc, heap.alloc, bytes.data(), bytes.size(), nullptr, &f)) {
    state.SkipWithError("load");
    return;
  }
  const Workload load;
  const uint32_t n = f->WordCount();
  std::vector<LmScore> scores(n);
  std::vector<uint8_t> flags(n);
  size_t h = 0;
  for (auto _ : state) {
    const uint32_t* hist = &load.hist[h];
    h = (h + 2) % load.hist.size();
    if (state.range(0) == 1) {
      (void)f->FillProbs(hist, 2, n, scores.data(), flags.data());
    } else {
      for (uint32_t w = 1; w < n; ++w) (void)s->GetProbWithHistory(w, hist, 2, &scores[w]);
    }
    benchmark::DoNotOptimize(scores.data());
  }
  state.counters["ns_per_word"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  (void)OOC_PlacementDeleteObject(heap.alloc, f);
  (void)OOC_PlacementDeleteObject(heap.alloc, s);
}
BENCHMARK(BM_FillVocabulary)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Loading the static model in place (reader checks and the history cache),
// against copying the buffer as the peer run.
void BM_Load(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Buffer();
  CountingHeap heap;
  for (auto _ : state) {
    if (state.range(0) == 1) {
      SLMStatic* s = nullptr;
      if (SLMStatic::ConFromBuffer(heap.alloc, heap.alloc, bytes.data(), bytes.size(), nullptr, &s)) {
        state.SkipWithError("load");
        return;
      }
      (void)OOC_PlacementDeleteObject(heap.alloc, s);
    } else {
      std::vector<uint8_t> copy(bytes);
      benchmark::DoNotOptimize(copy.data());
    }
  }
  state.counters["buffer_bytes"] = static_cast<double>(bytes.size());
  state.counters["peak_bytes"] = static_cast<double>(heap.peak);
}
BENCHMARK(BM_Load)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Scoring a text with IRSTLM's evaluator (range 0: a compile-lm process per
// iteration, model load included) against the static model over the same
// ARPA model and text (range 1: buffer load and per-word scoring). Reports
// words per second of wall time (the evaluator runs as its own process),
// and the bytes of the ARPA text, of IRSTLM's binary form
// and of the buffer.
void BM_TextAgainstIrstlm(benchmark::State& state) {
  if (!IrstlmAvailable()) {
    state.SkipWithError("irstlm is not installed");
    return;
  }
  static const SlmSentenceModel model = SlmIntegerArpa(41, 400);
  static std::string text;
  static const auto sentences = SlmSentences(model, 42, 4000, &text);
  static const std::vector<uint8_t> bytes = SlmWriteBuffer(ParseArpa(model.arpa));
  const std::string dir = "/tmp/vx_bench_slm_irstlm";
  static bool written = false;
  if (!written) {
    if (std::system(("mkdir -p " + dir).c_str()) != 0) {
      state.SkipWithError("mkdir");
      return;
    }
    std::ofstream(dir + "/model.arpa") << model.arpa;
    std::ofstream(dir + "/text.txt") << text;
    written = std::system(("cd " + dir + " && " + std::string(kIrstlmBin) +
                           "/compile-lm model.arpa model.blm > /dev/null 2>&1").c_str()) == 0;
  }
  uint64_t words = 0;
  for (const auto& s : sentences) words += s.size() - 1;
  CountingHeap heap;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      const std::string cmd = "cd " + dir + " && " + std::string(kIrstlmBin) +
                              "/compile-lm model.arpa --eval=text.txt > /dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) {
        state.SkipWithError("compile-lm");
        return;
      }
    } else {
      SLMStatic* slm = nullptr;
      if (SLMStatic::ConFromBuffer(heap.alloc, heap.alloc, bytes.data(), bytes.size(), nullptr, &slm)) {
        state.SkipWithError("load");
        return;
      }
      int32_t sum = 0;
      for (const auto& s : sentences)
        for (size_t i = 1; i < s.size(); ++i) {
          const size_t from = i >= 2 ? i - 2 : 0;
          LmScore x = 0;
          (void)slm->GetProbWithHistory(s[i], &s[from], static_cast<int32_t>(i - from), &x);
          sum += x;
        }
      benchmark::DoNotOptimize(sum);
      (void)OOC_PlacementDeleteObject(heap.alloc, slm);
    }
  }
  state.counters["words_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(words), benchmark::Counter::kIsRate);
  std::ifstream blm(dir + "/model.blm", std::ios::binary | std::ios::ate);
  state.counters["irstlm_binary_bytes"] = blm ? static_cast<double>(blm.tellg()) : 0;
  state.counters["arpa_bytes"] = static_cast<double>(model.arpa.size());
  state.counters["buffer_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_TextAgainstIrstlm)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
