// vx_CreateFstCtxFromIcf on a word network of 10^4 and 10^5 words (start
// -> every word -> stop; each word one pronunciation of 3 to 6 HMM state
// ids of 16, taken two at a time into HMMs), from an ICF in memory to an FST
// context stream in memory, with the component heap's peak bytes. Beside
// it OpenFst composes, determinises and minimises the same lexicon (each
// pair of state ids one label) with the same word list, its peak counted
// through the global operator new.
//   cmake -S . -B /tmp/b -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON -DVX_BUILD_BENCH=ON
//   cmake --build /tmp/b --target bench_context_icf && /tmp/b/bench/bench_context_icf
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "bench_lexicon.h"
#include "counting_heap.h"
#include "openfst/grammar_tools_bench.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "orvex/vx_stream.h"
#include "platform/error.h"
#include "support/icf_writer.h"

using namespace orvex;

namespace {

constexpr int16_t kPenalty = 30;

CountingHeap& NewHeap() {
  static CountingHeap heap;
  return heap;
}

TinyAcModBuilder Model() {
  TinyAcModBuilder b;
  b.wordTransitionPenalty = kPenalty;
  return b;
}

// The benchmark lexicon over 16 state ids, so that the HMMs a word can
// begin with (pairs of state ids) stay within the packed search FST's 1023
// arcs per state.
BenchLexicon Lexicon(uint32_t words) {
  BenchLexicon lex = MakeBenchLexicon(words);
  for (uint16_t& l : lex.labels) l = static_cast<uint16_t>(l % 16);
  return lex;
}

IcfPlan Network(const BenchLexicon& lex) {
  const uint32_t words = static_cast<uint32_t>(lex.offsets.size() - 1);
  IcfPlan s;
  s.words.resize(words + 2);
  for (uint32_t w = 0; w < words; ++w) {
    s.words[0].next.push_back(w + 2);
    IcfWord& word = s.words[w + 2];
    word.prons = {{2, std::vector<uint16_t>(lex.labels.begin() + lex.offsets[w], lex.labels.begin() + lex.offsets[w + 1])}};
    word.next = {1};
  }
  s.wordIds.assign(words + 2, 0);
  for (uint32_t w = 0; w < words + 2; ++w) s.wordIds[w] = w;
  s.bnf = {{"g", {}, {{"<r>", {}}}}};
  return s;
}

struct Fixture {
  std::vector<uint8_t> model = Model().Build();
  std::vector<uint8_t> icf;
  explicit Fixture(uint32_t words) {
    LoadedAcMod writer(Model());
    icf = IcfStreamBytes(writer.heap.Allocator(), writer.model, Network(Lexicon(words)));
  }
};

const Fixture& Shared(uint32_t words) {
  static Fixture small(10000);
  static Fixture big(100000);
  return words == 10000 ? small : big;
}

void BM_CreateFstCtxFromIcf(benchmark::State& st) {
  const Fixture& f = Shared(static_cast<uint32_t>(st.range(0)));
  CountingHeap heap;
  VX_HCOMPONENT hBase{}, hAsr{};
  VX_HOBJ hAcMod{};
  VX_STREAM_IN in{};
  if (vx_CreateBaseComponent(CountingHeap::Interface(), &heap, nullptr, &hBase) != VX_OK ||
      vx_InitAsr(hBase, CountingHeap::Interface(), &heap, &hAsr) != VX_OK ||
      vx_StreamInOpenMemory(f.model.data(), f.model.size(), CountingHeap::Interface(), &heap, &in) != VX_OK ||
      vx_CreateAcMod(hAsr, in.pFuncs, in.pInst, nullptr, 0, &hAcMod) != VX_OK)
    std::abort();
  (void)vx_StreamInClose(&in);
  size_t peak = 0, out = 0;
  for (auto _ : st) {
    VX_STREAM_IN icf{};
    VX_STREAM_OUT o{};
    if (vx_StreamInOpenMemory(f.icf.data(), f.icf.size(), CountingHeap::Interface(), &heap, &icf) != VX_OK ||
        vx_StreamOutOpenMemory(CountingHeap::Interface(), &heap, &o) != VX_OK)
      std::abort();
    const size_t base = heap.live;
    heap.peak = heap.live;
    if (vx_CreateFstCtxFromIcf(hAsr, icf.pFuncs, icf.pInst, nullptr, 0, hAcMod, o.pFuncs, o.pInst, nullptr, 0) !=
        VX_OK) {
      st.SkipWithError(err_LastInfo().text);
      break;
    }
    peak = heap.peak - base;
    const void* bytes = nullptr;
    if (vx_StreamOutBorrowMemory(o, &bytes, &out) != VX_OK) std::abort();
    (void)vx_StreamOutClose(&o);
    (void)vx_StreamInClose(&icf);
  }
  (void)vx_ObjClose(&hAcMod);
  (void)vx_ComponentTerminate(&hBase);
  st.counters["peak_bytes"] = static_cast<double>(peak);
  st.counters["stream_bytes"] = static_cast<double>(out);
}

// The same lexicon at the HMM level: each pair of state ids (the last
// alone when odd) one label.
void BM_OpenFstComposeDeterminizeMinimize(benchmark::State& st) {
  const BenchLexicon lex = Lexicon(static_cast<uint32_t>(st.range(0)));
  BenchLexicon hmms;
  for (size_t w = 0; w + 1 < lex.offsets.size(); ++w) {
    for (uint32_t k = lex.offsets[w]; k < lex.offsets[w + 1]; k += 2) {
      const uint32_t second = k + 1 < lex.offsets[w + 1] ? lex.labels[k + 1] + 1u : 0u;
      hmms.labels.push_back(static_cast<uint16_t>(lex.labels[k] * 17u + second));
    }
    hmms.offsets.push_back(static_cast<uint32_t>(hmms.labels.size()));
  }
  const uint32_t words = static_cast<uint32_t>(hmms.offsets.size() - 1);
  size_t peak = 0;
  uint32_t states = 0;
  for (auto _ : st) {
    CountingHeap& h = NewHeap();
    const size_t base = h.live;
    h.peak = h.live;
    states = openfst_grammar_tools_bench::ComposeDeterminizeMinimize(words, hmms.labels.data(), hmms.offsets.data(),
                                                                     static_cast<float>(kPenalty));
    peak = h.peak - base;
  }
  st.counters["peak_bytes"] = static_cast<double>(peak);
  st.counters["states"] = states;
}

}  // namespace

void* operator new(size_t n) {
  void* p = CountingHeap::Malloc(&NewHeap(), n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { CountingHeap::Free(&NewHeap(), p); }
void operator delete(void* p, size_t) noexcept { CountingHeap::Free(&NewHeap(), p); }

BENCHMARK(BM_CreateFstCtxFromIcf)->Arg(10000)->Arg(100000)->ArgNames({"words"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFstComposeDeterminizeMinimize)
    ->Arg(10000)
    ->Arg(100000)
    ->ArgNames({"words"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
