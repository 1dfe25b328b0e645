// The context compiler's whole run on a generated word-list grammar of 10^4
// and 10^5 words (3 to 6 HMM labels each, 40 labels): slots, lexicon,
// compiling, optimising (sort, minimise, normalise) and the packed3 buffer,
// without spilling (options 0), spilling with read-back into memory (1) and
// spilling with read-back on demand (3), the temporary files kept in
// memory. Reports time and the allocator's peak bytes (the temporary files
// apart, as temp_file_bytes). Beside it OpenFst composes, determinises and
// minimises the same lexicon and grammar, its peak counted through the
// global operator new.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "bench_lexicon.h"
#include "counting_heap.h"
#include "grammar/tools/fst_context_cpl.h"
#include "openfst/grammar_tools_bench.h"
#include "support/memory_temp_files.h"

using namespace orvex;

namespace {

constexpr FSTWeight kPenalty = 100;

// OpenFst and the standard containers allocate through operator new.
CountingHeap& NewHeap() {
  static CountingHeap heap;
  return heap;
}

using Lexicon = BenchLexicon;

const Lexicon& Words(uint32_t words) {
  static std::vector<std::pair<uint32_t, Lexicon>> made;
  for (const auto& m : made)
    if (m.first == words) return m.second;
  made.emplace_back(words, MakeBenchLexicon(words));
  return made.back().second;
}

// Word w of the lexicon is word id w + 1 of the grammar.
Error RunPipeline(OOCAllocator& a, const Lexicon& lex, uint32_t options, MemoryTempFiles* files, uint32_t* bytes) {
  FSTContextCpl* c = nullptr;
  VX_TRY(FSTContextCpl::Create(a, a, options, 256, &MemoryTempFiles::kItf, files, &c));
  Error err = c->InitSyntax(2, 0, 0);
  const uint32_t words = static_cast<uint32_t>(lex.offsets.size() - 1);
  for (uint32_t w = 0; w < words && !err; ++w) {
    const FSTSequenceElement e{static_cast<int32_t>(w + 1), static_cast<int32_t>(w + 1), 0};
    err = c->SyntaxAddSequence(0, 0, &e, 1);
    if (!err)
      err = c->SetTranscription(w + 1, static_cast<uint16_t>(lex.offsets[w + 1] - lex.offsets[w]),
                                &lex.labels[lex.offsets[w]]);
  }
  if (!err) err = c->SyntaxSetBaseStateFlags(1, FSTFlagStateIsFinal);
  if (!err) err = c->CompileFst(kPenalty, 0);
  if (!err) err = c->OptimizeFst();
  uint8_t* buffer = nullptr;
  if (!err) err = c->FetchBuffer(FSTContextCplFormatPacked3, &buffer, bytes);
  if (!err) c->ReturnBuffer(buffer);
  FSTContextCpl::Destroy(c);
  return err;
}

// Arguments: words, object options.
void BM_ContextCplPipeline(benchmark::State& st) {
  const Lexicon& lex = Words(static_cast<uint32_t>(st.range(0)));
  const uint32_t options = static_cast<uint32_t>(st.range(1));
  CountingHeap heap;
  size_t peak = 0, fileBytes = 0;
  uint32_t bytes = 0;
  for (auto _ : st) {
    MemoryTempFiles files;
    heap.peak = heap.live;
    if (RunPipeline(heap.alloc, lex, options, &files, &bytes)) std::abort();
    peak = heap.peak;
    fileBytes = 0;
    for (const auto& f : files.files) fileBytes += f->bytes.size();
  }
  if (heap.live != 0) std::abort();
  st.counters["peak_bytes"] = static_cast<double>(peak);
  st.counters["temp_file_bytes"] = static_cast<double>(fileBytes);
  st.counters["packed3_bytes"] = bytes;
}

void BM_OpenFstComposeDeterminizeMinimize(benchmark::State& st) {
  const Lexicon& lex = Words(static_cast<uint32_t>(st.range(0)));
  const uint32_t words = static_cast<uint32_t>(lex.offsets.size() - 1);
  size_t peak = 0;
  uint32_t states = 0;
  for (auto _ : st) {
    CountingHeap& h = NewHeap();
    const size_t base = h.live;
    h.peak = h.live;
    states = openfst_grammar_tools_bench::ComposeDeterminizeMinimize(words, lex.labels.data(), lex.offsets.data(),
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

BENCHMARK(BM_ContextCplPipeline)
    ->ArgsProduct({{10000, 100000}, {0, 1, 3}})
    ->ArgNames({"words", "options"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFstComposeDeterminizeMinimize)
    ->Arg(10000)
    ->Arg(100000)
    ->ArgNames({"words"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
