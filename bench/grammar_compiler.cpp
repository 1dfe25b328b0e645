// The grammar compiler: FetchState over the whole expansion of a word-loop
// grammar of N words (3 to 6 HMM labels each, 40 labels), cold (a fresh
// compiler) and warm (after Reset, the expansions cached), with grammar
// caches of 2 and 50; beside it OpenFst's delayed ComposeFst of the same
// lexicon and grammar, walked alike. Reports states/s and the compiler's
// bytes per state. Then the counting pass FSTCompilerCount over grammars of
// 10^3 to 10^5 words (ten grammar states in a chain, every word on every
// link), per word.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "bench_lexicon.h"
#include "fst/fst_build.h"
#include "fst/fst_state.h"
#include "grammar/compiler/fst_compiler.h"
#include "openfst/compose_bench.h"

using namespace orvex;

namespace {

void* HeapMalloc(void*, size_t n) { return std::malloc(n); }
void* HeapCalloc(void*, size_t c, size_t n) { return std::calloc(c, n); }
void* HeapRealloc(void*, void* p, size_t n) { return std::realloc(p, n); }
void HeapFree(void*, void* p) { std::free(p); }
const VX_HEAP_INTERFACE kHeap = {HeapMalloc, HeapCalloc, HeapRealloc, HeapFree};

using Lexicon = BenchLexicon;

Lexicon MakeLexicon(uint32_t words) { return MakeBenchLexicon(words); }

FSTTranscriptions* MakeTable(OOCAllocator& a, const Lexicon& lex) {
  const uint32_t words = static_cast<uint32_t>(lex.offsets.size() - 1);
  FSTTranscriptions* t = nullptr;
  if (FSTTranscriptions::Create(a, a, words, &t)) std::abort();
  for (uint32_t w = 0; w < words; ++w) {
    FSTCompilerTranscription* tr = nullptr;
    const uint32_t n = lex.offsets[w + 1] - lex.offsets[w];
    if (FSTCompilerTranscription_Create(a, &lex.labels[lex.offsets[w]], static_cast<uint16_t>(n), &tr)) std::abort();
    t->SetSlot(w, tr);
  }
  return t;
}

// states grammar states in a chain (the last final and looping back to the
// first with an epsilon), every word on every link.
FSTBuild* MakeGrammar(OOCAllocator& a, uint32_t words, uint32_t states) {
  FSTBuild* g = nullptr;
  if (FSTBuild::Create(a, a, nullptr, &g)) std::abort();
  for (uint32_t s = 0; s < states; ++s)
    if (g->InitializeState(s, s + 1 == states ? FSTFlagStateIsFinal : 0, 0, s == 0)) std::abort();
  for (uint32_t s = 0; s < states; ++s) {
    const uint32_t to = s + 1 == states ? 0 : s + 1;
    for (uint32_t w = 0; w < words; ++w)
      if (g->AddArc(s, static_cast<int32_t>(w), static_cast<int32_t>(w) + 1, 0, to)) std::abort();
  }
  return g;
}

// Fetches every reachable state once; returns the number of states.
uint64_t Walk(FST* f) {
  uint32_t s0 = 0;
  if (f->GetInitialStateId(&s0)) std::abort();
  std::vector<bool> seen(1, false);
  std::deque<uint32_t> queue{s0};
  seen[s0] = true;
  uint64_t states = 0;
  while (!queue.empty()) {
    const uint32_t id = queue.front();
    queue.pop_front();
    FSTState* s = nullptr;
    if (f->FetchState(id, FSTQueryAny, &s) || s == nullptr) std::abort();
    ++states;
    for (uint32_t k = 0; k < s->nbrEpsilonArcs + s->nbrArcs; ++k) {
      const uint32_t t = k < s->nbrEpsilonArcs ? s->epsilonArcs[k].target : s->arcs[k - s->nbrEpsilonArcs].target;
      if (t >= seen.size()) seen.resize(t + 1, false);
      if (!seen[t]) {
        seen[t] = true;
        queue.push_back(t);
      }
    }
    if (FST::ReturnStateFn(s)) std::abort();
  }
  return states;
}

// Arguments: words, cache size, warm (1) or cold (0).
void BM_FetchState(benchmark::State& st) {
  const uint32_t words = static_cast<uint32_t>(st.range(0));
  OOCAllocator a(&kHeap, nullptr);
  const Lexicon lex = MakeLexicon(words);
  FSTTranscriptions* table = MakeTable(a, lex);
  FSTBuild* g = MakeGrammar(a, words, 1);
  uint64_t states = 0;
  uint32_t bytes = 0;
  FSTCompiler* warm = nullptr;
  if (st.range(2) == 1) {
    if (FSTCompiler::Create(a, a, g, table, 0, &warm) || warm->SetGrammarStateCacheSize(uint32_t(st.range(1))))
      std::abort();
    Walk(warm);
  }
  for (auto _ : st) {
    FSTCompiler* c = warm;
    if (c == nullptr) {
      if (FSTCompiler::Create(a, a, g, table, 0, &c) || c->SetGrammarStateCacheSize(uint32_t(st.range(1))))
        std::abort();
    } else if (c->Reset()) {
      std::abort();
    }
    states = Walk(c);
    bytes = c->GetMemoryInfo().memory;
    if (warm == nullptr) c->DecRefCount();
  }
  if (warm != nullptr) warm->DecRefCount();
  g->DecRefCount();
  table->DecRefCount();
  st.counters["states"] = static_cast<double>(states);
  st.counters["states/s"] = benchmark::Counter(static_cast<double>(states), benchmark::Counter::kIsIterationInvariantRate);
  st.counters["bytes/state"] = static_cast<double>(bytes) / static_cast<double>(states);
}

void BM_OpenFstCompose(benchmark::State& st) {
  const uint32_t words = static_cast<uint32_t>(st.range(0));
  const Lexicon lex = MakeLexicon(words);
  void* pair = openfst_compose_bench::Build(words, lex.labels.data(), lex.offsets.data());
  uint64_t states = 0;
  for (auto _ : st) states = openfst_compose_bench::WalkCompose(pair);
  openfst_compose_bench::Destroy(pair);
  st.counters["states"] = static_cast<double>(states);
  st.counters["states/s"] = benchmark::Counter(static_cast<double>(states), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FSTCompilerCount(benchmark::State& st) {
  const uint32_t words = static_cast<uint32_t>(st.range(0));
  OOCAllocator a(&kHeap, nullptr);
  const Lexicon lex = MakeLexicon(words);
  FSTTranscriptions* table = MakeTable(a, lex);
  FSTBuild* g = MakeGrammar(a, words, 10);
  FSTCompilerTranscriptionSource source;
  source.table = table;
  uint32_t maxId = 0, branch = 0;
  for (auto _ : st)
    if (FSTCompiler_ComputeBounds(a, g, source, 0, &maxId, &branch)) std::abort();
  g->DecRefCount();
  table->DecRefCount();
  st.counters["maxStateId"] = maxId;
  st.counters["words/s"] = benchmark::Counter(10.0 * words, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_FetchState)
    ->ArgsProduct({{1000, 10000}, {2, 50}, {0, 1}})
    ->ArgNames({"words", "cache", "warm"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFstCompose)->Arg(1000)->Arg(10000)->ArgNames({"words"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FSTCompilerCount)->Arg(1000)->Arg(10000)->Arg(100000)->ArgNames({"words"})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
