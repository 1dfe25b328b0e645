// Per-frame cost of the integer scorers (the decoder's inner loop): a model
// of 3000 tied states with 8 to 32 mixture components over 24 features, at
// each optimisation level of the Euclidean scorer and for the diagonal and
// multi-stream scorers. Each iteration prepares one frame (which scores
// every state listed in a class) and then asks for every state once more
// through a feature scorer, as a search would; the counters give states
// scored per second, the feature-scorer hit rate, and the allocations made
// per frame (0 in steady state).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "acmod/acmod.h"
#include "acmod/dist_calc.h"
#include "bench/counting_heap.h"
#include "support/tiny_acmod.h"

using namespace orvex;

namespace {

constexpr uint32_t kStates = 3000;

TinyAcModBuilder Model(uint16_t level, bool diagonal, bool streams) {
  TinyAcModBuilder b;
  b.gaussians.resize(kStates);
  for (uint32_t k = 0; k < kStates; ++k) b.gaussians[k] = static_cast<uint8_t>(8 + (k * 7) % 25);
  b.spaClasses.assign(kStates, 1);
  b.spaClasses[0] = 2;
  b.spaInfo = {1, 0, 0, 0, kStates & 0xFF, kStates >> 8, 0, 0};
  b.levelWord = level;
  b.diagonal = diagonal;
  b.flags = diagonal ? 1 : 0;
  if (streams) {
    b.dims = 40;
    b.streamStarts = {0, 20};
  }
  return b;
}

void Score(benchmark::State& state, uint16_t level, bool diagonal, bool streams) {
  CountingHeap heap;
  OOCAllocator a(CountingHeap::Interface(), &heap);
  TinyAcModBuilder b = Model(level, diagonal, streams);
  std::vector<uint8_t> bytes = b.Build();
  BinBlockStreamReader* r = nullptr;
  AcMod* model = nullptr;
  DistCalc* calc = nullptr;
  if (BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &r) ||
      AcMod::CreateFromReader(a, a, r, &model) || DistCalc::Create(a, a, 0, &calc) || calc->SetAcMod(model)) {
    state.SkipWithError("model");
    return;
  }
  r->DecRefCount();
  DistCalcFunc rec{};
  (void)calc->FillInDistCalcFunc(&rec, nullptr);
  (void)calc->Start();
  std::mt19937 g(1);
  std::vector<std::vector<uint8_t>> frames(64, std::vector<uint8_t>(b.dims));
  for (auto& f : frames) {
    for (uint8_t& x : f) x = static_cast<uint8_t>(g() % 256);
  }
  // Neighbouring frames close together, so that the approximate levels can
  // keep their choice.
  for (size_t i = 1; i < frames.size(); ++i)
    for (size_t d = 0; d < frames[i].size(); ++d)
      frames[i][d] = static_cast<uint8_t>(frames[i - 1][d] + (g() % 9) - 4);
  const uint32_t cacheSize = rec.GetCacheSize(rec.distObject);
  uint64_t hits = 0, lookups = 0, frame = 0, allocations = 0;
  uint64_t before = heap.allocations;
  for (auto _ : state) {
    int16_t* cache = rec.GetpCachedDistances(rec.distObject);
    uint32_t ready = 0;
    (void)rec.InitCalculateDistances(rec.distObject, cache, frames[frame % frames.size()].data(), 1, 0,
                                     static_cast<uint32_t>(frame), 0, &ready);
    FeatureScorer fs({cache, rec.distObject, rec.CalculateDistance});
    int32_t sum = 0;
    for (uint32_t id = b.phonemes; id < cacheSize; ++id) {
      hits += cache[id] != kDistNotComputed;
      sum += fs.GetScore(id);
    }
    lookups += cacheSize - b.phonemes;
    benchmark::DoNotOptimize(sum);
    (void)rec.UnInitCalculateDistances(rec.distObject);
    ++frame;
  }
  allocations = heap.allocations - before;
  state.SetItemsProcessed(static_cast<int64_t>(frame) * kStates);
  state.counters["states/s"] = benchmark::Counter(static_cast<double>(frame) * kStates, benchmark::Counter::kIsRate);
  state.counters["hit_rate"] = lookups != 0 ? static_cast<double>(hits) / static_cast<double>(lookups) : 0;
  state.counters["allocs/frame"] = frame != 0 ? static_cast<double>(allocations) / static_cast<double>(frame) : 0;
  state.counters["peak_bytes"] = static_cast<double>(heap.peak);
  (void)calc->Stop();
  (void)OOC_PlacementDeleteObject(a, calc);
  model->DecRefCount();
}

}  // namespace

BENCHMARK_CAPTURE(Score, euclid_level0, 0, false, false);
BENCHMARK_CAPTURE(Score, euclid_level2, 2, false, false);
BENCHMARK_CAPTURE(Score, euclid_level4, 4, false, false);
BENCHMARK_CAPTURE(Score, euclid_level6, 6, false, false);
BENCHMARK_CAPTURE(Score, diagonal, 0, true, false);
BENCHMARK_CAPTURE(Score, streams_level2, 0, false, true);

BENCHMARK_MAIN();
