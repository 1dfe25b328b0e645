// The FST grammar context: a grammar of 10^5 words (each an HMM arc that
// carries the word and an HMM arc to the end) loaded from its stream in
// memory and on demand, timed to the first searchable state with the peak
// of the context's heap, beside OpenFst reading the same FST stored as a
// ConstFst; and a full breadth-first walk of the network through the
// context's chain beside the same walk of the stored FST. The grammar is
// written directly as a builder context's FST (about a second).
//   cmake -S . -B /tmp/b -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON -DVX_BUILD_BENCH=ON
//   cmake --build /tmp/b --target bench_context_fst && /tmp/b/bench/bench_context_fst
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "context/fst/fst_context.h"
#include "fst/fst_state.h"
#include "openfst/const_fst_load_bench.h"
#include "support/fst_grammar_stream.h"

using namespace orvex;

namespace {

constexpr uint32_t kWords = 100000;
const uint32_t kEnd = kWords + 1;

GrammarPlan BigGrammar(bool onDemand) {
  GrammarPlan g;
  g.hmms = {{2, 3}, {5}, {6, 7}};
  g.fst.initial = 0;
  const uint32_t end = kEnd;
  g.fst.states[0] = {};
  g.fst.states[end] = {FSTFlagStateIsFinal, 0};
  g.words.push_back("");
  for (uint32_t w = 1; w <= kWords; ++w) {
    g.fst.states[w] = {};
    g.fst.arcs.push_back({0, w, int32_t(w % 2), int32_t(w), 0});
    g.fst.arcs.push_back({w, end, 2, FSTEpsilonId, 0});
    g.words.push_back("w" + std::to_string(w));
  }
  g.onDemand = onDemand;
  return g;
}

struct Fixture {
  LoadedAcMod model;
  std::vector<uint8_t> bytes[2];
  std::string openFst;  // the same FST as an OpenFst ConstFst
  Fixture() {
    for (int d = 0; d < 2; ++d) bytes[d] = GrammarStreamBytes(model.heap.Allocator(), model.model, BigGrammar(d != 0));
    // OpenFst numbers labels from 1 with 0 for epsilon: HMM ids move up by
    // one, word ids stay.
    std::vector<openfst_bench::PlainArc> arcs;
    for (const auto& a : BigGrammar(false).fst.arcs)
      arcs.push_back({int(a.from), int(a.to), a.input + 1, a.output == FSTEpsilonId ? 0 : a.output});
    openFst = openfst_bench::ConstFstBytes(arcs, int(kEnd + 1), 0, int(kEnd));
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

uint64_t Walk(FST* fst) {
  uint32_t initial = 0;
  uint32_t max = 0;
  if (fst->GetInitialStateId(&initial) || fst->GetMaxStateId(&max)) return 0;
  std::vector<bool> seen(size_t(max) + 2);
  std::vector<uint32_t> queue{initial};
  seen[initial] = true;
  uint64_t arcs = 0;
  for (size_t i = 0; i < queue.size(); ++i) {
    FSTState* s = nullptr;
    if (fst->FetchState(queue[i], FSTQueryAny, &s) || s == nullptr) continue;
    for (uint32_t k = 0; k < s->nbrArcs; ++k) {
      const uint32_t t = s->arcs[k].target;
      if (t < seen.size() && !seen[t]) {
        seen[t] = true;
        queue.push_back(t);
      }
    }
    arcs += s->nbrArcs;
    (void)FST::ReturnStateFn(s);
  }
  return arcs;
}

// Arg 0: in memory; 1: on demand.
void BM_LoadToFirstState(benchmark::State& state) {
  Fixture& f = Shared();
  const std::vector<uint8_t>& bytes = f.bytes[state.range(0)];
  size_t peak = 0;
  for (auto _ : state) {
    TestHeap heap;
    FstContext* c = LoadGrammarContext(heap.Allocator(), f.model.model, bytes);
    Error e;
    FST* fst = c->BorrowAndResetFst(&e);
    uint32_t initial = 0;
    FSTState* s = nullptr;
    (void)fst->GetInitialStateId(&initial);
    (void)fst->FetchState(initial, FSTQueryAny, &s);
    benchmark::DoNotOptimize(s);
    (void)FST::ReturnStateFn(s);
    peak = heap.PeakBytes();
    c->DecRefCount();
  }
  state.counters["peak_bytes"] = double(peak);
  state.counters["stream_bytes"] = double(bytes.size());
}
BENCHMARK(BM_LoadToFirstState)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The peer: OpenFst reads the same FST as a ConstFst from memory and
// fetches the start state's arcs. held_bytes: what the read FST holds.
void BM_OpenFstConstLoadToFirstState(benchmark::State& state) {
  Fixture& f = Shared();
  size_t held = 0;
  for (auto _ : state) {
    if (openfst_bench::ReadToFirstState(f.openFst, &held) != int64_t(kWords)) {
      state.SkipWithError("read");
      break;
    }
  }
  state.counters["held_bytes"] = double(held);
  state.counters["stream_bytes"] = double(f.openFst.size());
}
BENCHMARK(BM_OpenFstConstLoadToFirstState)->Unit(benchmark::kMillisecond);

// Arg 0: the stored FST itself; 1: the FST the context lends the decoder.
void BM_FullWalk(benchmark::State& state) {
  Fixture& f = Shared();
  TestHeap heap;
  FstContext* c = LoadGrammarContext(heap.Allocator(), f.model.model, f.bytes[0]);
  Error e;
  FST* fst = state.range(0) == 0 ? c->BorrowSearchFst() : c->BorrowAndResetFst(&e);
  uint64_t arcs = 0;
  for (auto _ : state) arcs = Walk(fst);
  state.counters["arcs"] = double(arcs);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(arcs));
  c->DecRefCount();
}
BENCHMARK(BM_FullWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
