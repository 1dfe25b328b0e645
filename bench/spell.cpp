// Spell engine and spell tree costs. The engine's query (letters in, the 10
// best names out) runs beside a brute-force reference that computes the
// same weighted edit distance for every name, on the same tree and input;
// report the engine as a ratio to that reference. AddNames of names in
// random order is quadratic (every insertion moves the data behind it):
// the sorted-order run beside it shows the share of the moves.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bench/counting_heap.h"
#include "platform/stream/binblock.h"
#include "platform/stream/mem_stream.h"
#include "spell/engine/spell_engine.h"

namespace orvex {
namespace {

const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

std::vector<std::string> Names(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> v;
  for (size_t i = 0; i < n; ++i) {
    std::string s;
    for (int k = 4 + static_cast<int>(rng() % 9); k > 0; --k) s += kLetters[rng() % 26];
    v.push_back(s);
  }
  return v;
}

SpellTree* MakeTree(OOCAllocator& a, const std::vector<std::string>& names) {
  SpellTree* t = nullptr;
  if (SpellTree::CreateEmpty(a, a, static_cast<uint32_t>(names.size()), 0, &t)) return nullptr;
  std::vector<const char*> p;
  for (const std::string& s : names) p.push_back(s.c_str());
  if (t->AddNames(nullptr, p.data(), static_cast<uint32_t>(p.size()))) return nullptr;
  return t;
}

// A noisy spelling of a name: the right letter cheap, a wrong one dear.
struct Input {
  std::vector<VX_SPELL_ALTERNATIVE> alts;
  std::vector<VX_SPELL_LETTER> letters;
  std::vector<std::string> texts;
};
void MakeInput(const std::string& name, size_t letters, Input* in) {
  std::mt19937 rng(7);
  in->texts.clear();
  for (size_t i = 0; i < letters; ++i) {
    in->texts.push_back(std::string(1, i < name.size() ? name[i] : kLetters[rng() % 26]));
    in->texts.push_back(std::string(1, kLetters[rng() % 26]));
  }
  in->alts.clear();
  for (size_t i = 0; i < letters; ++i) {
    in->alts.push_back({static_cast<uint32_t>(rng() % 300), in->texts[2 * i].c_str()});
    in->alts.push_back({static_cast<uint32_t>(800 + rng() % 1500), in->texts[2 * i + 1].c_str()});
  }
  in->letters.clear();
  for (size_t i = 0; i < letters; ++i) in->letters.push_back({2, &in->alts[2 * i]});
}

// The same distance per name, no tree, no pruning (offset 4 band).
uint64_t BruteForce(const std::vector<std::string>& names, const Input& in, uint64_t* best) {
  const size_t N = in.letters.size();
  std::vector<uint64_t> prev(N + 1), cur(N + 1);
  *best = UINT64_MAX;
  uint64_t checksum = 0;
  for (const std::string& n : names) {
    for (size_t j = 0; j <= N; ++j) prev[j] = j * 2750;
    for (size_t i = 1; i <= n.size(); ++i) {
      cur[0] = prev[0] + 750;
      for (size_t j = 1; j <= N; ++j) {
        uint32_t c = 3000;
        for (int a = 0; a < 2; ++a)
          if (in.alts[2 * (j - 1) + a].pLetter[0] == n[i - 1]) c = in.alts[2 * (j - 1) + a].cost;
        cur[j] = std::min({cur[j - 1] + 2750, prev[j - 1] + c, prev[j] + 750});
      }
      std::swap(prev, cur);
    }
    checksum += prev[N];
    *best = std::min(*best, prev[N]);
  }
  return checksum;
}

void BM_SpellEngineQuery(benchmark::State& state) {
  const size_t nNames = static_cast<size_t>(state.range(0));
  const size_t nLetters = static_cast<size_t>(state.range(1));
  CountingHeap heap;
  const std::vector<std::string> names = Names(nNames, 54);
  SpellTree* t = MakeTree(heap.alloc, names);
  SpellEngine* e = nullptr;
  if (t == nullptr || SpellEngine::Create(heap.alloc, heap.alloc, &e) ||
      e->SetParam(VX_SPELLENG_PARAM_SEARCH_SIZE, static_cast<uint32_t>(state.range(2))) || e->ActivateTree(t)) {
    state.SkipWithError("set-up failed");
    return;
  }
  Input in;
  MakeInput(names[nNames / 2], nLetters, &in);
  const VX_SPELL_INPUT input{static_cast<int32_t>(nLetters), in.letters.data()};
  for (auto _ : state) {
    (void)e->Reset();
    (void)e->AddLetters(&input);
    VX_SPELL_RESULT* r = nullptr;
    uint32_t n = 10;
    (void)e->FetchResult(false, true, &r, &n);
    benchmark::DoNotOptimize(r);
    (void)e->ReturnResult(r);
  }
  state.counters["peak_bytes"] = static_cast<double>(heap.peak);
  (void)OOC_PlacementDeleteObject(heap.alloc, e);
  (void)OOC_PlacementDeleteObject(heap.alloc, t);
}
BENCHMARK(BM_SpellEngineQuery)
    ->ArgNames({"names", "letters", "search"})
    ->ArgsProduct({{10000, 100000}, {5, 15}, {0, 5000}})
    ->Unit(benchmark::kMicrosecond);

void BM_SpellBruteForceReference(benchmark::State& state) {
  const size_t nNames = static_cast<size_t>(state.range(0));
  const size_t nLetters = static_cast<size_t>(state.range(1));
  const std::vector<std::string> names = Names(nNames, 54);
  Input in;
  MakeInput(names[nNames / 2], nLetters, &in);
  for (auto _ : state) {
    uint64_t best = 0;
    benchmark::DoNotOptimize(BruteForce(names, in, &best));
  }
}
BENCHMARK(BM_SpellBruteForceReference)
    ->ArgNames({"names", "letters"})
    ->ArgsProduct({{10000, 100000}, {5, 15}})
    ->Unit(benchmark::kMicrosecond);

// AddNames of n names one by one: random order (data moved behind each
// insertion) against sorted order (each one appended).
void BM_SpellTreeAddNames(benchmark::State& state) {
  std::vector<std::string> names = Names(static_cast<size_t>(state.range(0)), 3);
  if (state.range(1) != 0) std::sort(names.begin(), names.end());
  for (auto _ : state) {
    CountingHeap heap;
    SpellTree* t = MakeTree(heap.alloc, names);
    benchmark::DoNotOptimize(t);
    if (t) (void)OOC_PlacementDeleteObject(heap.alloc, t);
  }
}
BENCHMARK(BM_SpellTreeAddNames)
    ->ArgNames({"names", "sorted"})
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Merge of a stored tree of n names into another of n names.
void BM_SpellTreeMerge(benchmark::State& state) {
  CountingHeap heap;
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<std::string> a = Names(n, 11), b = Names(n, 12);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  SpellTree* tb = MakeTree(heap.alloc, b);
  MemOutStream* out = nullptr;
  BinBlockStreamWriter* w = nullptr;
  const uint8_t* bytes = nullptr;
  if (tb == nullptr || MemOutStream::Create(heap.alloc, heap.alloc, &out) ||
      BinBlockStreamWriter::CreateTypeLess(heap.alloc, heap.alloc, {out->Funcs(), out->StreamContext(), nullptr}, 0,
                                           &w) ||
      tb->Archive(*w) || w->Finish() || out->BorrowBuffer(&bytes)) {
    state.SkipWithError("set-up failed");
    return;
  }
  w->DecRefCount();
  for (auto _ : state) {
    state.PauseTiming();
    SpellTree* ta = MakeTree(heap.alloc, a);
    BinBlockStreamReader* r = nullptr;
    (void)BinBlockStreamReader::CreateFromBuffer(heap.alloc, heap.alloc, bytes, out->GetSize(), 0, &r);
    state.ResumeTiming();
    (void)ta->Merge(*r);
    state.PauseTiming();
    r->DecRefCount();
    (void)OOC_PlacementDeleteObject(heap.alloc, ta);
    state.ResumeTiming();
  }
  (void)OOC_PlacementDeleteObject(heap.alloc, out);
  (void)OOC_PlacementDeleteObject(heap.alloc, tb);
}
BENCHMARK(BM_SpellTreeMerge)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvex

BENCHMARK_MAIN();
