// Per-frame cost of the back end's trained transforms: one frame of 39
// normalised bytes through LDA (24 rows) alone, and through LDA and FMMI
// (24 dimensions, 128 Gaussians, inner dimension 4, spread over 6 frames),
// from the host's write to its read. Each run also reports allocations per
// frame and the peak bytes of the heap.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "counting_heap.h"
#include "frontend/backend/lda_fmmi.h"

using namespace orvex;

namespace {

struct Host {
  TosQueue* out = nullptr;
  TosQueue* in[2] = {nullptr, nullptr};
  uint32_t reader[2] = {0, 0};
  int inputs = 0;
};

TosBlock* Construct(TosArchitecture* arch, uint32_t number) {
  return number == 1 ? ConstructLDAFix(arch, number) : number == 2 ? ConstructFMMIFix(arch, number) : nullptr;
}
uint32_t InitQueues(TosArchitecture*, uint32_t, uint32_t) { return 0; }
uint32_t RegisterIn(TosArchitecture* a, TosQueue* q, uint32_t r) {
  Host* h = static_cast<Host*>(a->hostObject);
  if (h->inputs >= 2) return 1;
  h->in[h->inputs] = q;
  h->reader[h->inputs++] = r;
  return 0;
}
uint32_t RegisterOut(TosArchitecture* a, TosQueue* q) {
  static_cast<Host*>(a->hostObject)->out = q;
  return 0;
}
const TosControlTable* NoTable(OOCAllocator*) { return nullptr; }
void NoDestroy(OOCAllocator*, const TosControlTable*) {}
const TosHostFunctions kHost = {Construct, nullptr, InitQueues, RegisterIn, RegisterOut, nullptr, nullptr};

uint32_t gSeed = 12345;
uint8_t Byte() {
  gSeed = gSeed * 1664525u + 1013904223u;
  return static_cast<uint8_t>(gSeed >> 24);
}
void Fill(std::vector<uint8_t>* v, size_t n, uint8_t lo, uint8_t span) {
  for (size_t i = 0; i < n; ++i) v->push_back(static_cast<uint8_t>(lo + Byte() % span));
}

struct Model {
  static constexpr uint16_t kN = 24, kM = 128, kK = 4, kL = 6;
  std::vector<uint8_t> lda, means, precs, scales, consts, levels, indexes, spread;
  FmmiInfo fmmi;
  FxInfo info;
  Model() {
    Fill(&lda, 2 * kN * 40, 0, 255);
    for (size_t i = 1; i < lda.size(); i += 2) lda[i] = Byte() % 2 ? 0 : 0xFF;  // small signed values
    Fill(&means, kM * kN, 100, 56);
    Fill(&precs, kM * kN, 1, 3);
    Fill(&scales, 2 * kM * kN, 0, 40);
    Fill(&consts, 4 * kM, 0, 255);
    for (size_t i = 3; i < consts.size(); i += 4) consts[i] = 0;
    Fill(&levels, 2 * kN * 4, 0, 16);
    const uint32_t row = (2 * (kN + 1) + 7) / 8, block = (2 * kN * kK * (kN + 1) + 7) / 8;
    Fill(&indexes, (kM - 1) * block + kN * kK * row, 0, 255);
    Fill(&spread, 2 * kL * kN * kK, 0, 16);
    fmmi.fmmiDim = kN;
    fmmi.fmmiGaussians = kM;
    fmmi.fmmiInner = kK;
    fmmi.fmmiSpan = kL;
    fmmi.fmmiLevels = 4;
    fmmi.fmmiIndexBits = 2;
    fmmi.gaussMeans = means.data();
    fmmi.gaussPrecisions = precs.data();
    fmmi.gaussScales = scales.data();
    fmmi.gaussConsts = consts.data();
    fmmi.levelValues = levels.data();
    fmmi.levelIndexes = indexes.data();
    fmmi.spreadMatrix = spread.data();
    fmmi.scalePrecisions = fmmi.scaleScales = 10;
    fmmi.scaleConsts = fmmi.scaleSpread = 12;
    fmmi.scaleLevels = 9;
    fmmi.countMeans = fmmi.countPrecisions = fmmi.countScales = kM * kN;
    fmmi.countConsts = kM;
    fmmi.countLevels = kN * 4;
    fmmi.countIndexes = static_cast<uint32_t>(indexes.size());
    fmmi.countSpread = kL * kN * kK;
    info.ldaRows = kN;
    info.ldaCols = 40;
    info.ldaProductShift = 8;
    info.ldaOutputShift = 2;
    info.ldaMatrix = lda.data();
  }
};

// Host -> 3 -> LDA -> 4 -> FMMI -> 5 -> host; the host reads 4 or 5.
void RunFrames(benchmark::State& state, bool withFmmi) {
  static const uint8_t kBlocks[] = {0, 0, 1, 1, 2, 1, 255, 0};
  static const uint8_t kWriters[] = {3, 1, 0, 4, 1, 1, 5, 1, 2, 255, 0, 0};
  static const uint8_t kReaders[] = {3, 1, 4, 2, 4, 0, 5, 0, 255, 0};
  CountingHeap heap;
  Host host;
  TosArchitecture arch{};
  arch.hostObject = &host;
  if (tosInit(&arch, &heap.alloc, &kHost, nullptr, nullptr, kBlocks, kWriters, kReaders, NoTable, NoDestroy,
              nullptr, 0, 0) != 0) {
    state.SkipWithError("init");
    return;
  }
  Model model;
  if (withFmmi) model.info.fmmi = &model.fmmi;
  const bool loaded = tosCallControlFunc(&arch, TosForward{1, ldamsg::kLoad}, reinterpret_cast<TosArg>(&model.info), 0) == 1 &&
                      tosCallControlFunc(&arch, TosForward{2, fmmimsg::kLoad}, reinterpret_cast<TosArg>(&model.info), 0) == 1 &&
                      tosCallControlFunc(&arch, TosForward{2, fmmimsg::kNewUtterance}, 0, 0) == 1;
  // The host reads what the last transform writes.
  TosQueue* read = withFmmi ? host.in[1] : host.in[0];
  uint32_t reader = withFmmi ? host.reader[1] : host.reader[0];
  TosQueue* unused = withFmmi ? host.in[0] : host.in[1];
  uint32_t unusedReader = withFmmi ? host.reader[0] : host.reader[1];
  if (!loaded || qQueueControl(unused, kQMsgDisableReader, unusedReader, 0) != 1) {
    state.SkipWithError("load");
    (void)tosDestruct(&arch);
    return;
  }
  std::vector<uint8_t> frame(39);
  for (auto& b : frame) b = static_cast<uint8_t>(100 + Byte() % 50);
  uint64_t before = heap.allocations;
  for (auto _ : state) {
    void* p = qEnQueueOne(host.out);
    std::memcpy(p, frame.data(), frame.size());
    tosRun(&arch, nullptr);
    while (const void* out = qDeQueueOne(read, reader)) benchmark::DoNotOptimize(out);
    qFreeUnusedElemements(read);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(heap.allocations - before) / static_cast<double>(state.iterations()));
  state.counters["peak_bytes"] = static_cast<double>(heap.peak);
  (void)tosDestruct(&arch);
}

void BM_BackendFrameLdaOnly(benchmark::State& state) { RunFrames(state, false); }
void BM_BackendFrameLdaFmmi(benchmark::State& state) { RunFrames(state, true); }
BENCHMARK(BM_BackendFrameLdaOnly);
BENCHMARK(BM_BackendFrameLdaFmmi);

}  // namespace

BENCHMARK_MAIN();
