// Per-frame cost of the front end's signal blocks at 8000 and 16000 Hz (the
// filter, window, FFT module, mel filterbank, spectral subtraction, VAD,
// median, DCT, the tone path's decimator and DP, and the blocks with several
// inputs: trigger, LR2Sil and NCCF), each
// block alone (its process function on a prepared input, the output taken
// off its queue) and the chain filter -> window -> FFT module -> mel
// filterbank (host write, run until no work, host read), and the whole
// detection chain filter -> window -> FFT module -> mel filterbank ->
// spectral subtraction -> VAD and median -> trigger with the front end's
// queue wiring (tests/support/fx_detect_chain.h). Each run also
// reports allocations per frame, which must be 0 in steady state, and the
// peak bytes of the heap.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "counting_heap.h"
#include "frontend/blocks/fixed_point.h"
#include "frontend/blocks/fx_blocks.h"
#include "frontend/fx_arch.h"
#include "interfaces/fx_info.h"
#include "tests/support/fx_detect_chain.h"

using namespace orvex;

namespace {

constexpr uint8_t kFirstQueue = 100;  // beyond every queue the profiles name
constexpr uint8_t kSpecSub = 9;
constexpr uint8_t kVad = 14;
constexpr uint8_t kMedian = 15;
constexpr uint8_t kToneDecimate = 28;
constexpr uint8_t kToneDP = 30;
constexpr uint8_t kDCT = 17;
constexpr uint8_t kTrigger = 16;
constexpr uint8_t kLR2Sil = 27;
constexpr uint8_t kToneNCCF = 29;

TosBlock* Construct(TosArchitecture* arch, uint32_t number) {
  switch (number) {
    case 1: return ConstructFilterFix(arch, number);
    case 2: return ConstructWindowFix(arch, number);
    case 3: return ConstructFFTModFix(arch, number);
    case 4: return ConstructMelFix(arch, number);
    case kSpecSub: return ConstructSpecSubFix(arch, number);
    case kVad: return ConstructVadFix(arch, number);
    case kMedian: return ConstructMedianFix(arch, number);
    case kToneDecimate: return ConstructFastDecimateBy2(arch, number);
    case kToneDP: return ConstructToneDP(arch, number);
    case kDCT: return ConstructDCTLiftFix(arch, number);
    case kTrigger: return ConstructTriggerLRFix(arch, number);
    case kLR2Sil: return ConstructLR2SilFix(arch, number);
    case kToneNCCF: return ConstructToneNCCF(arch, number);
    default: return nullptr;
  }
}

struct Host {
  std::vector<TosQueue*> in;  // the host reads
  TosQueue* out = nullptr;    // the host writes
  void Drain() {
    for (TosQueue* q : in) {
      while (const void* p = qDeQueueOne(q, 0)) benchmark::DoNotOptimize(p);
      qFreeUnusedElemements(q);
    }
  }
};
uint32_t InitQueues(TosArchitecture*, uint32_t, uint32_t) { return 0; }
uint32_t RegisterIn(TosArchitecture* a, TosQueue* q, uint32_t) {
  static_cast<Host*>(a->hostObject)->in.push_back(q);
  return 0;
}
uint32_t RegisterOut(TosArchitecture* a, TosQueue* q) {
  static_cast<Host*>(a->hostObject)->out = q;
  return 0;
}
const TosControlTable* NoTable(OOCAllocator*) { return nullptr; }
void NoDestroy(OOCAllocator*, const TosControlTable*) {}
const TosHostFunctions kHost = {Construct, nullptr, InitQueues, RegisterIn, RegisterOut, nullptr, nullptr};

// The host feeds the first of `blocks`, each block feeds the next, the
// host reads the last, all with the real per-rate profile.
struct Chain {
  CountingHeap heap;
  Host host;
  TosArchitecture arch{};
  std::vector<uint8_t> blockList, writers, readers;
  std::vector<uint8_t> blocks;
  uint32_t shift = 0;
  bool ok = false;
  // A chain of blocks, or one block with `inputs` inputs, all written by
  // the host.
  Chain(uint32_t rate, std::vector<uint8_t> chain, uint8_t inputs = 1) : blocks(std::move(chain)) {
    const TosProfileEntry* u32 = nullptr;
    const TosPtrProfileEntry* ptr = nullptr;
    if (fxGetKeyVals(&heap.alloc, rate, &u32, &ptr)) return;
    shift = rate == 8000 ? 96 : rate == 11000 ? 110 : 192;
    for (uint8_t b = 0; b <= blocks.back(); ++b) {
      bool used = false;
      for (uint8_t c : blocks) used = used || c == b;
      blockList.insert(blockList.end(), {b, static_cast<uint8_t>(used ? 1 : 0)});
    }
    blockList.insert(blockList.end(), {kTosListEnd, 0});
    for (size_t i = 0; i <= blocks.size(); ++i) {
      uint8_t q = static_cast<uint8_t>(kFirstQueue + i);
      writers.insert(writers.end(), {q, 1, i == 0 ? kTosHostNumber : blocks[i - 1]});
      readers.insert(readers.end(), {q, i == blocks.size() ? kTosHostNumber : blocks[i]});
      // The further inputs of a lone block follow its first, in slot order.
      if (i == 0)
        for (uint8_t k = 1; k < inputs; ++k)
          readers.insert(readers.end(), {static_cast<uint8_t>(kFirstQueue + blocks.size() + k), blocks[0]});
    }
    // The spectral subtraction's five further outputs go to the host too.
    if (blocks.back() == kSpecSub)
      for (uint8_t i = 1; i <= 5; ++i) {
        uint8_t q = static_cast<uint8_t>(kFirstQueue + blocks.size() + i);
        writers.insert(writers.end(), {q, 1, kSpecSub});
        readers.insert(readers.end(), {q, kTosHostNumber});
      }
    for (uint8_t i = 1; i < inputs; ++i) {
      const uint8_t q = static_cast<uint8_t>(kFirstQueue + blocks.size() + i);
      writers.insert(writers.end(), {q, 1, kTosHostNumber});
    }
    writers.insert(writers.end(), {kTosListEnd, 0, 0});
    readers.insert(readers.end(), {kTosListEnd, 0});
    arch.hostObject = &host;
    ok = tosInit(&arch, &heap.alloc, &kHost, u32, ptr, blockList.data(), writers.data(), readers.data(), NoTable,
                 NoDestroy, nullptr, 0, 0) == 0;
    // The configuration's messages: the frame shift, no comfort noise.
    FxInfo info;
    info.noiseMode = fxfft::kNoiseNone;
    for (uint8_t b : blocks) {
      if (b == 1) ok = ok && tosCallControlFunc(&arch, TosForward{1, 4}, 0, shift) == 1;
      if (b == 2) ok = ok && tosCallControlFunc(&arch, TosForward{2, 3}, 0, shift) == 1;
      if (b == 3)
        ok = ok && tosCallControlFunc(&arch, TosForward{3, 6}, reinterpret_cast<TosArg>(&info), 0) == 1;
      if (b == kSpecSub)
        ok = ok && tosCallControlFunc(&arch, TosForward{kSpecSub, 10}, 0, 0) == 1 &&
             tosCallControlFunc(&arch, TosForward{kSpecSub, 3}, 0, 0) == 1;
    }
  }
  ~Chain() {
    if (ok) (void)tosDestruct(&arch);
  }
};

void Report(benchmark::State& state, const CountingHeap& heap, uint64_t allocsBefore) {
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_frame"] = benchmark::Counter(
      static_cast<double>(heap.allocations - allocsBefore) / static_cast<double>(state.iterations()));
  state.counters["peak_bytes"] = static_cast<double>(heap.peak);
}

// A plausible input element for each block.
std::vector<uint8_t> InputFor(uint8_t block, uint16_t bytes) {
  std::mt19937 gen(block);
  std::vector<uint8_t> data(bytes);
  if (block == kToneDP) {
    // Four hypotheses: unvoiced and three lags.
    const int16_t e[] = {4, 0, 32, 64, 96, -5536, 30000, 2000, 25000};
    std::memcpy(data.data(), e, sizeof e);
  } else if (block == 1 || block == 2 || block == kDCT || block == kToneDecimate) {
    std::uniform_int_distribution<int> d(-8000, 8000);
    for (size_t i = 0; i + 1 < bytes; i += 2) {
      int16_t v = static_cast<int16_t>(d(gen));
      std::memcpy(&data[i], &v, 2);
    }
  } else if (block == 3) {
    std::uniform_int_distribution<int32_t> d(-100000000, 100000000);
    for (size_t i = 0; i + 3 < bytes; i += 4) {
      int32_t v = d(gen);
      std::memcpy(&data[i], &v, 4);
    }
  } else if (block == kSpecSub || block == kVad || block == kMedian) {
    std::uniform_int_distribution<int32_t> d(12 << 25, 16 << 25);  // log energies, Q25
    for (size_t i = 0; i + 3 < bytes; i += 4) {
      int32_t v = d(gen);
      std::memcpy(&data[i], &v, 4);
    }
  } else {
    std::uniform_int_distribution<uint32_t> d(0, (1u << 20) - 1);
    int32_t e = -20;
    std::memcpy(&data[0], &e, 4);
    for (size_t i = 4; i + 3 < bytes; i += 4) {
      uint32_t v = d(gen);
      std::memcpy(&data[i], &v, 4);
    }
  }
  return data;
}

// One block's process function per frame, its output taken off its queue.
void BM_Block(benchmark::State& state) {
  const uint32_t rate = static_cast<uint32_t>(state.range(0));
  const uint8_t number = static_cast<uint8_t>(state.range(1));
  Chain c(rate, {number});
  if (!c.ok) {
    state.SkipWithError("init");
    return;
  }
  TosBlock* b = tosGetBlockPtr(&c.arch, number);
  const std::vector<uint8_t> input = InputFor(number, b->inputs[0].elementSize);
  std::vector<uint8_t> work = input;
  void* inputs[1] = {work.data()};
  uint64_t before = c.heap.allocations;
  for (auto _ : state) {
    std::memcpy(work.data(), input.data(), input.size());  // the FFT module works in place
    b->process(b, inputs, 1);
    c.host.Drain();
  }
  Report(state, c.heap, before);
}

// One frame of PCM through filter, window, FFT module and mel filterbank.
void BM_Chain(benchmark::State& state) {
  const uint32_t rate = static_cast<uint32_t>(state.range(0));
  Chain c(rate, {1, 2, 3, 4});
  if (!c.ok) {
    state.SkipWithError("init");
    return;
  }
  const std::vector<uint8_t> pcm = InputFor(1, static_cast<uint16_t>(2 * c.shift));
  uint64_t before = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    std::memcpy(qEnQueueOne(c.host.out), pcm.data(), pcm.size());
    tosRun(&c.arch, nullptr);
    c.host.Drain();
    if (++frames == 2) before = c.heap.allocations;  // after the window's first frame
  }
  Report(state, c.heap, before);
}

}  // namespace

// A block with several inputs: every input element prepared by the host.
void BM_MultiInput(benchmark::State& state) {
  const uint32_t rate = static_cast<uint32_t>(state.range(0));
  const uint8_t number = static_cast<uint8_t>(state.range(1));
  const uint8_t count = number == kTrigger ? 10 : number == kToneNCCF ? 3 : 2;
  Chain c(rate, {number}, count);
  if (!c.ok) {
    state.SkipWithError("init");
    return;
  }
  TosBlock* b = tosGetBlockPtr(&c.arch, number);
  std::vector<std::vector<uint8_t>> data;
  std::vector<void*> inputs;
  std::mt19937 gen(number);
  for (uint32_t i = 0; i < b->inputCount; ++i) {
    const uint16_t bytes = b->inputs[i].elementSize;
    std::vector<uint8_t> d(bytes);
    if (i == 0 && number != kLR2Sil) {
      d = InputFor(1, bytes);  // PCM
    } else if (number == kTrigger && (i == 1 || i == 3 || i == 4)) {
      const int32_t e = (i == 1 ? 14 : i == 3 ? 15 : 13) << 25;  // threshold, energy, median
      std::memcpy(d.data(), &e, 4);
    } else if (number == kTrigger && i == 7) {
      std::uniform_int_distribution<int> v(0, 20000);  // spectrum
      for (size_t k = 0; k + 1 < bytes; k += 2) {
        const int16_t x = static_cast<int16_t>(v(gen));
        std::memcpy(&d[k], &x, 2);
      }
    } else {
      std::uniform_int_distribution<int> v(0, 255);
      for (auto& x : d) x = static_cast<uint8_t>(v(gen));
    }
    data.push_back(std::move(d));
  }
  for (auto& d : data) inputs.push_back(d.data());
  uint64_t before = c.heap.allocations;
  for (auto _ : state) {
    b->process(b, inputs.data(), b->inputCount);
    c.host.Drain();
  }
  Report(state, c.heap, before);
}

// One frame of PCM through the whole detection chain up to the trigger. The
// input is noise, so the trigger keeps looking for the start of speech,
// which analyses the voicing of every frame: its costliest steady state.
void BM_DetectChain(benchmark::State& state) {
  const uint32_t rate = static_cast<uint32_t>(state.range(0));
  CountingHeap heap;
  FxDetectChain chain(&heap.alloc, rate);
  if (!chain.Ok()) {
    state.SkipWithError("init");
    return;
  }
  constexpr uint32_t kFrames = 64;
  const uint32_t shift = chain.Shift();
  std::vector<int16_t> pcm(size_t{kFrames} * shift);
  std::mt19937 gen(7);
  std::normal_distribution<double> d(0, 300);
  for (int16_t& x : pcm) x = static_cast<int16_t>(std::lround(d(gen)));
  uint64_t before = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    if (!chain.Frame(&pcm[size_t(frames % kFrames) * shift])) {
      state.SkipWithError("frame");
      return;
    }
    if (++frames == 2) before = heap.allocations;  // after the window's first frame
  }
  Report(state, heap, before);
}

// The transform before its stages walked split rows (kept as the peer of
// FixedFFT): radix-2 decimation in frequency over interleaved values, the
// groups innermost, the twiddles read with the stage's stride.
void ReferenceFFT(int16_t* z, int16_t* out, int16_t* exponent) {
  const int16_t* T = C_S16FFT_Table;
  constexpr uint32_t kBins = 128;
  auto lo = [](int32_t v) { return static_cast<int16_t>(v); };
  for (uint32_t p = 0; p < 7; ++p) {
    const uint32_t len = kBins >> p, half = len / 2, step = 2u << p;
    for (uint32_t j = 0; j < half; ++j) {
      const int32_t c = T[64 + j * step], s = T[j * step];
      for (uint32_t g = 0; g < kBins; g += len) {
        int16_t* a = z + 2 * (g + j);
        int16_t* bb = z + 2 * (g + j + half);
        int32_t are = a[0], aim = a[1], bre = bb[0], bim = bb[1];
        int32_t tre = (are - bre) >> 1, tim = (aim - bim) >> 1;
        a[0] = lo((are + bre) >> 1);
        a[1] = lo((aim + bim) >> 1);
        bb[0] = lo((c * tre + s * tim) >> 15);
        bb[1] = lo((c * tim - s * tre) >> 15);
      }
    }
  }
  for (uint32_t i = 0; i < kBins; ++i) {
    uint32_t r = 0;
    for (uint32_t k = 0, x = i; k < 7; ++k, x >>= 1) r = (r << 1) | (x & 1);
    if (r > i) {
      std::swap(z[2 * i], z[2 * r]);
      std::swap(z[2 * i + 1], z[2 * r + 1]);
    }
  }
  for (uint32_t k = 1; k < kBins; ++k) {
    const int32_t zkr = z[2 * k], zki = z[2 * k + 1];
    const int32_t znr = z[2 * (kBins - k)], zni = z[2 * (kBins - k) + 1];
    const int32_t c = T[64 + k], s = T[k];
    const int32_t u = (zki + zni) >> 1, v = (zkr - znr) >> 1;
    out[2 * k] = lo(((zkr + znr) >> 1) + ((c * u - s * v) >> 15));
    out[2 * k + 1] = lo(((zki - zni) >> 1) - ((s * u + c * v) >> 15));
  }
  out[0] = lo(int32_t{z[0]} + int32_t{z[1]});
  out[1] = 0;
  *exponent = static_cast<int16_t>(*exponent + 7);
}

// The 256-point transform alone: 0 the reference above, 1 FixedFFT with
// its stage rows filled once. Both must give the same bins.
void BM_FFT(benchmark::State& state) {
  const bool current = state.range(0) != 0;
  std::mt19937 gen(3);
  std::uniform_int_distribution<int> d(-16383, 16383);
  std::vector<int16_t> input(256), work(256), out(256), check(256), checkWork(256);
  for (int16_t& x : input) x = static_cast<int16_t>(d(gen));
  FixedFFTTwiddleRows rows;
  FixedFFTTwiddles(&rows);
  int16_t e = 0, checkE = 0;
  checkWork = input;
  work = input;
  ReferenceFFT(checkWork.data(), check.data(), &checkE);
  FixedFFT(work.data(), out.data(), &e, &rows);
  if (out != check || e != checkE) {
    state.SkipWithError("bins differ from the reference");
    return;
  }
  for (auto _ : state) {
    std::memcpy(work.data(), input.data(), 512);
    if (current)
      FixedFFT(work.data(), out.data(), &e, &rows);
    else
      ReferenceFFT(work.data(), out.data(), &e);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// exp_S7_25 as it was before it visited only the set bits (the peer of
// the library's form): a test of each of the 22 bits in turn.
uint32_t ReferenceExp(int32_t x, int16_t* e) {
  uint32_t m = kMantissaOne;
  int32_t exponent = 1;
  uint32_t bits = static_cast<uint32_t>(x >> 10) << 10;
  for (uint32_t k = 10; k < 32; ++k)
    if (((bits >> k) & 1u) != 0) ExpBitStep(k, &m, &exponent);
  while (m <= 0x3FFFFFFFu && m != 0) {
    m <<= 1;
    --exponent;
  }
  *e = static_cast<int16_t>(exponent);
  return m;
}

// 1024 log values of the spectral blocks' range (-20..+2 nepers, Q25)
// through exp_S7_25: 0 the reference above, 1 the library. Both must agree.
void BM_Exp(benchmark::State& state) {
  const bool current = state.range(0) != 0;
  std::mt19937 gen(5);
  std::uniform_int_distribution<int32_t> d(-(20 << 25), 2 << 25);
  std::vector<int32_t> values(1024);
  for (int32_t& v : values) v = d(gen);
  for (int32_t v : values) {
    int16_t a = 0, b = 0;
    if (exp_S7_25(v, &a) != ReferenceExp(v, &b) || a != b) {
      state.SkipWithError("exp_S7_25 differs from the reference");
      return;
    }
  }
  for (auto _ : state) {
    uint32_t acc = 0;
    int16_t e = 0;
    for (int32_t v : values) acc += current ? exp_S7_25(v, &e) : ReferenceExp(v, &e);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}

BENCHMARK(BM_Block)->ArgsProduct({{8000, 16000}, {1, 2, 3, 4, kSpecSub, kVad, kMedian, kDCT, kToneDecimate, kToneDP}})->ArgNames({"rate", "block"});
BENCHMARK(BM_MultiInput)->ArgsProduct({{8000, 16000}, {kTrigger, kLR2Sil, kToneNCCF}})->ArgNames({"rate", "block"});
BENCHMARK(BM_FFT)->Arg(0)->Arg(1)->ArgName("current");
BENCHMARK(BM_Exp)->Arg(0)->Arg(1)->ArgName("current");
BENCHMARK(BM_Chain)->Arg(8000)->Arg(16000)->ArgName("rate");
BENCHMARK(BM_DetectChain)->Arg(8000)->Arg(16000)->ArgName("rate");

BENCHMARK_MAIN();
