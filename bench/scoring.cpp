// Per-frame cost of the integer scorers (the decoder's inner loop): a model
// of 3000 tied states with 8 to 32 mixture components over 24 features, at
// each optimisation level of the Euclidean scorer and for the diagonal and
// multi-stream scorers. Each iteration prepares one frame (which scores
// every state listed in a class) and then asks for every state once more
// through a feature scorer, as a search would; the counters give states
// scored per second, the feature-scorer hit rate, and the allocations made
// per frame (0 in steady state).
//
// Also the building paths of contexts: triphone ids from the HMM dictionary
// in each of its index modes, over a few triphones (cache hits) or many
// (misses, asking the model), and the pronunciation prefix tree: 50k
// pronunciations inserted and compressed, with the allocations they take.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "acmod/acmod.h"
#include "acmod/dist_calc.h"
#include "acmod/tdtree.h"
#include "bench/counting_heap.h"
#include "support/counting_acmod.h"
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

std::vector<Triphone> Triphones(uint32_t count, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<Triphone> v(count);
  for (Triphone& t : v)
    t = Triphone{static_cast<uint16_t>(g() % 40), static_cast<uint16_t>(g() % 40), static_cast<uint16_t>(g() % 40),
                 static_cast<uint16_t>(g() % 4)};
  return v;
}

// 100k triphone lookups per iteration, drawn from `distinct` triphones.
void TriphoneInserts(benchmark::State& state, uint32_t flags, uint32_t distinct) {
  CountingHeap heap;
  CountingTriphoneAcMod model;
  hmmdict* d = nullptr;
  if (hmmdict::Create(heap.alloc, &model, flags, 1024, 1024, &d)) {
    state.SkipWithError("dictionary");
    return;
  }
  const std::vector<Triphone> pool = Triphones(distinct, 3);
  std::mt19937 g(5);
  std::vector<uint32_t> order(100000);
  for (uint32_t& i : order) i = g() % distinct;
  uint64_t inserts = 0;
  for (auto _ : state) {
    uint16_t id = 0;
    for (uint32_t i : order) {
      if (d->InsertTriphone(pool[i], &id)) {
        state.SkipWithError("insert");
        break;
      }
    }
    inserts += order.size();
  }
  state.counters["inserts/s"] = benchmark::Counter(static_cast<double>(inserts), benchmark::Counter::kIsRate);
  state.counters["model_lookups/insert"] = inserts != 0 ? static_cast<double>(model.lookups) / inserts : 0;
  state.counters["entries"] = d->Count();
  hmmdict::Free(d);
}

// 50k pronunciations of 3 to 10 units inserted into a new tree, each with
// its word end, then the tree compressed.
void TreeInserts(benchmark::State& state, uint32_t mode) {
  std::mt19937 g(11);
  std::vector<std::vector<uint16_t>> words(50000);
  for (auto& w : words) {
    w.resize(3 + g() % 8);
    for (uint16_t& u : w) u = static_cast<uint16_t>(g() % 40);
  }
  CountingHeap heap;
  CountingTriphoneAcMod model;
  uint64_t pronunciations = 0, allocations = 0, bytes = 0;
  for (auto _ : state) {
    hmmdict* d = nullptr;
    tdtree* t = nullptr;
    const uint64_t before = heap.allocations;
    Error e = hmmdict::Create(heap.alloc, &model, 0, 1024, 1024, &d);
    if (!e) e = tdtree::Create(heap.alloc, 1, &t);
    if (!e) t->dict = d;
    for (size_t i = 0; i < words.size() && !e; ++i) {
      tdnode* n = t->Root();
      e = t->InsertTrans_(mode, words[i].data(), words[i].data() + words[i].size(), &n);
      tdnode* a = nullptr;
      if (!e) e = t->AllocateNodeAndFreePrevious_(n->ChildCount(), n, &a);
      if (!e) {
        a[n->ChildCount()].value = static_cast<int32_t>(i);
        ++n->count;
      }
    }
    uint32_t size = 0;
    if (!e) e = t->GetCompressedBinaryTree(nullptr, &size);
    std::vector<uint8_t> out(size);
    if (!e) e = t->GetCompressedBinaryTree(out.data(), &size);
    if (e) state.SkipWithError("tree");
    allocations += heap.allocations - before;
    pronunciations += words.size();
    bytes = size;
    tdtree::Free(t);
    hmmdict::Free(d);
  }
  state.counters["pronunciations/s"] =
      benchmark::Counter(static_cast<double>(pronunciations), benchmark::Counter::kIsRate);
  state.counters["allocs/pronunciation"] =
      pronunciations != 0 ? static_cast<double>(allocations) / static_cast<double>(pronunciations) : 0;
  state.counters["compressed_bytes"] = static_cast<double>(bytes);
  state.counters["peak_bytes"] = static_cast<double>(heap.peak);
}

}  // namespace

BENCHMARK_CAPTURE(TriphoneInserts, cache_hits, 0, 1500);
BENCHMARK_CAPTURE(TriphoneInserts, cache_misses, 0, 30000);
BENCHMARK_CAPTURE(TriphoneInserts, fast_table, kHmmDictFlagTriphoneIndex, 30000);
BENCHMARK_CAPTURE(TriphoneInserts, ci_slots, kHmmDictFlagTriphoneIndex | kHmmDictFlagCIIndex, 30000);
BENCHMARK_CAPTURE(TreeInserts, states, 2);
BENCHMARK_CAPTURE(TreeInserts, triphones, kTdTreeModeTriphones);

BENCHMARK_CAPTURE(Score, euclid_level0, 0, false, false);
BENCHMARK_CAPTURE(Score, euclid_level2, 2, false, false);
BENCHMARK_CAPTURE(Score, euclid_level4, 4, false, false);
BENCHMARK_CAPTURE(Score, euclid_level6, 6, false, false);
BENCHMARK_CAPTURE(Score, diagonal, 0, true, false);
BENCHMARK_CAPTURE(Score, streams_level2, 0, false, true);

BENCHMARK_MAIN();
