// Real-time factor of the whole front end: 16-bit PCM in 12 ms frames
// through the front-end object to a consumer that takes every feature
// frame, at 8000, 11000 and 16000 Hz, with warp selection on (warp factor 0:
// every warp class runs) or off (fixed warp factor 1), tone extraction on or
// off, and speech detection on or off. Each run reports the real-time factor
// (thread CPU time per frame over 12 ms, and its inverse), allocations per frame after the
// input has been seen twice or its first 18 s (0 in steady state) and the peak bytes of the
// heap. Without warp-selection data in the configuration the front end runs
// one warp class; "warp on" asks for the streams of all four warp classes
// and the warp byte explicitly, "warp off" fixes the warp factor to 1.
//
// An optional file of 16-bit little-endian mono PCM at 16000 Hz named by
// VX_BENCH_FX_PCM replaces the synthetic input at 16000 Hz, so that other
// front ends can be timed on the same audio.
//
// The peer at 16000 Hz is sphinx_fe (Debian sphinxbase-utils), run first on
// the same PCM with 10 ms frames, a 512-point FFT and 13 cepstra: its CPU
// time per second of audio, less that of a run on 0.1 s of it (start-up),
// the median of kRuns runs. Our front end gets the same treatment: kRuns
// repetitions of every configuration, reported as their median (and mean
// and spread). When the peer ran, every 16000 Hz run of ours also reports
// vs_sphinx_fe, its real-time factor over the peer's median, so that the
// median row's vs_sphinx_fe is the ratio of the two medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "counting_consumer.h"
#include "counting_heap.h"
#include "frontend/fx_config.h"
#include "frontend/fx_reblock.h"
#include "tests/fx/fx_test_signal.h"

using namespace orvex;

namespace {

// Ten seconds of a gliding tone with noise and a slow amplitude envelope
// (the front-end tests' signal), so that the speech trigger and the adaptive
// blocks all have work.
std::vector<int16_t> Signal(uint32_t rate) {
  if (rate == 16000) {
    if (const char* path = std::getenv("VX_BENCH_FX_PCM")) {
      std::ifstream in(path, std::ios::binary);
      std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::vector<int16_t> out(b.size() / 2);
      for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(static_cast<uint8_t>(b[2 * i]) | (static_cast<uint8_t>(b[2 * i + 1]) << 8));
      if (!out.empty()) return out;
    }
  }
  return GlidingToneBursts(rate, 10);
}

// Runs of each side; their median is the figure.
constexpr size_t kRuns = 5;

// The peer's CPU seconds per second of audio; 0 until it has run.
double g_sphinxRtf = 0;

double ChildrenCpu() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// CPU seconds of one sphinx_fe run on `pcm`, or a negative value when it
// cannot run.
double SphinxFeCpu(const std::string& pcm, const std::string& out) {
  std::vector<std::string> args = {"sphinx_fe", "-i", pcm, "-o", out, "-raw", "yes", "-input_endian", "little",
                                   "-samprate", "16000", "-nfft", "512", "-ncep", "13", "-frate", "100"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const double before = ChildrenCpu();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "sphinx_fe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ChildrenCpu() - before;
}

void WritePcm(const std::string& path, const std::vector<int16_t>& pcm, size_t samples) {
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < samples && i < pcm.size(); ++i) {
    const char b[2] = {static_cast<char>(pcm[i] & 0xFF), static_cast<char>((pcm[i] >> 8) & 0xFF)};
    out.write(b, 2);
  }
}

void BM_SphinxFe(benchmark::State& state) {
  const std::vector<int16_t> signal = Signal(16000);
  char dir[] = "/tmp/vx_bench_sphinx_XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("temporary folder");
    return;
  }
  const std::string base(dir), all = base + "/all.raw", start = base + "/start.raw", out = base + "/out.mfc";
  WritePcm(all, signal, signal.size());
  WritePcm(start, signal, 1600);
  std::vector<double> rtfs;
  for (auto _ : state) {
    const double full = SphinxFeCpu(all, out), startUp = SphinxFeCpu(start, out);
    if (full < 0 || startUp < 0) {
      state.SkipWithError("sphinx_fe did not run (install sphinxbase-utils)");
      break;
    }
    rtfs.push_back(std::max(full - startUp, 0.0) / (static_cast<double>(signal.size()) / 16000.0));
  }
  for (const std::string& f : {all, start, out}) std::remove(f.c_str());
  rmdir(dir);
  double median = -1;
  if (rtfs.size() == kRuns) {
    std::sort(rtfs.begin(), rtfs.end());
    median = rtfs[kRuns / 2];
  }
  if (median > 0) g_sphinxRtf = median;
  state.counters["rtf"] = median;
  state.counters["seconds_of_audio"] = static_cast<double>(signal.size()) / 16000.0;
}
BENCHMARK(BM_SphinxFe)->Iterations(kRuns)->Unit(benchmark::kMillisecond);

// Frames after which a signal longer than two of these counts as seen.
constexpr uint64_t kWarmFrames = 1500;

void BM_FrontEnd(benchmark::State& state) {
  const uint32_t rate = static_cast<uint32_t>(state.range(0));
  const bool warp = state.range(1) != 0, tone = state.range(2) != 0, detection = state.range(3) != 0;
  CountingHeap heap;
  FxConfig* config = nullptr;
  FeatureExtractor* fx = nullptr;
  CountingConsumer consumer;
  const uint32_t shift = rate * 12 / 1000;
  if (FxConfig::CreateEmpty(heap.alloc, heap.alloc, &config) ||
      FeatureExtractor::Create(heap.alloc, heap.alloc, &fx)) {
    state.SkipWithError("create");
    return;
  }
  config->BorrowFxInfo()->sampleFreq = rate;
  config->BorrowFxInfo()->frameShift = shift;
  config->BorrowFxInfo()->extraStreamFlags = tone ? 1 : 0;
  AudioType in(&heap.alloc);
  // Trigger, speech probability, the four warp classes and the warp byte.
  constexpr uint32_t kAllWarpClasses = 0x1000 | 0x800 | 0x780 | 0x2000;
  Error e = warp ? fx->SetParam(fxparam::kSelectOutputFeatures, kAllWarpClasses | (tone ? 0x1 : 0))
                 : fx->SetParam(fxparam::kWarpFactor, 1);
  if (!e) e = fx->SetParam(fxparam::kSpeechDetection, detection ? 1 : 0);
  if (!e) e = fx->NotifyConnect();
  if (!e) e = fx->SetConsumer(&consumer);
  if (!e) e = fx->Configure(config);
  if (!e) e = in.SetTypeSamples(rate, 12);
  if (!e) e = fx->SetAudioType(&in);
  if (!e) e = fx->Start();
  if (e) {
    state.SkipWithError(err_LastInfo().text);
    return;
  }
  const std::vector<int16_t> signal = Signal(rate);
  const size_t frames = signal.size() / shift;
  size_t at = 0;
  uint64_t calls = 0, fed = 0, warmAllocations = 0;
  uint32_t passes = 0;
  bool warm = false;
  uint32_t finished = 0, pending = 0;
  ChainEventRecord ev;
  // Thread CPU time: the machine may be shared while this runs.
  auto cpuNow = [] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
  };
  const double cpuStart = cpuNow();
  for (auto _ : state) {
    e = fx->Acquisit(signal.data() + at * shift, 2 * shift, &finished, &ev, &pending);
    while (!e && pending && finished == 0) e = fx->Acquisit(nullptr, 0, &finished, &ev, &pending);
    if (e || finished != 0) {
      state.SkipWithError("utterance ended");
      break;
    }
    ++fed;
    if (++at == frames) {
      at = 0;
      ++passes;
    }
    if (!warm && (passes == 2 || fed == kWarmFrames)) {
      // Two passes over a short signal, or the first part of a long one,
      // have grown every pool.
      warm = true;
      warmAllocations = heap.allocations;
      calls = 0;
    }
    if (warm) ++calls;
  }
  const double cpu = cpuNow() - cpuStart;
  const double audio = static_cast<double>(fed) * 0.012;
  // Processing time over audio time, and its inverse.
  state.counters["rtf"] = audio > 0 ? cpu / audio : 0;
  if (rate == 16000 && g_sphinxRtf > 0 && audio > 0) state.counters["vs_sphinx_fe"] = cpu / audio / g_sphinxRtf;
  state.counters["x_realtime"] = cpu > 0 ? audio / cpu : 0;
  state.counters["allocs_per_frame"] =
      warm && calls != 0 ? static_cast<double>(heap.allocations - warmAllocations) / static_cast<double>(calls) : -1;
  state.counters["peak_bytes"] = static_cast<double>(heap.peak);
  state.counters["features_per_frame"] = fed != 0 ? static_cast<double>(consumer.frames) / fed : 0;
  (void)fx->Break();
  (void)fx->ReleaseConsumer();
  (void)fx->NotifyDisconnect();
  (void)OOC_PlacementDeleteObject(heap.alloc, fx);
  config->DecRefCount();
}

void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rate", "warp", "tone", "detect"});
  for (int rate : {8000, 11000, 16000})
    for (int warp : {0, 1})
      for (int tone : {0, 1})
        for (int detect : {0, 1}) b->Args({rate, warp, tone, detect});
  // Enough frames for the two warm-up passes over the signal and a steady part.
  b->Iterations(4000);
  // As many runs as the peer's, summed up by their median.
  b->Repetitions(kRuns);
  b->DisplayAggregatesOnly(true);
}

BENCHMARK(BM_FrontEnd)->Apply(Args)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
