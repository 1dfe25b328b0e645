#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "audio/subsampler.h"
#include "audio_chain/chain_fixtures.h"
#include "orvex/vx_asr.h"
#include "support/mock_chain.h"
#include "support/py_oracle.h"
#include "support/test_component.h"

namespace orvex {

namespace {

using ::testing::ElementsAre;

std::string TempPath(const std::string& name) {
  return std::string(VX_TEST_BINARY_DIR) + "/subsampler_" + std::to_string(getpid()) + "_" + name;
}

// Runs a subsampler over samples cut into frames of `shift` samples, then
// announces the end of the data and collects the flushed tail.
struct Resampled {
  std::vector<int16_t> out;
  std::vector<std::string> log;
  uint32_t frames = 0;
  uint32_t outShift = 0;
  uint32_t outRate = 0;
};

class SubSamplerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (ss == nullptr) return;
    if (ss->GetState() == kSubSamplerStarted) {
      ASSERT_FALSE(ss->Break());
    }
    if (ss->GetState() == kSubSamplerReady || ss->GetState() == kSubSamplerProducer) {
      ASSERT_FALSE(producer.Disconnect());
    }
    if (ss->GetState() == kSubSamplerConsumer) {
      ASSERT_FALSE(ss->ReleaseConsumer());
    }
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), ss));
    ss = nullptr;
  }
  void Make(uint32_t outRate, const AudioTypeState& in, const SubSamplerFilter* filter = nullptr) {
    ASSERT_FALSE(SubSampler::Create(heap.Allocator(), heap.Allocator(), outRate, filter, &ss));
    producer.Attach(ss);
    ASSERT_FALSE(type.Reset());
    ASSERT_FALSE(type.SetTypeFromState(&in));
    ASSERT_FALSE(ss->SetConsumer(&mock));
    ASSERT_FALSE(producer.Connect(&type));
  }
  Resampled Drive(const std::vector<int16_t>& x, uint32_t shift) {
    Resampled r;
    EXPECT_FALSE(ss->Start());
    mock.TakeLog();
    mock.frames.clear();
    std::vector<ChainStep> steps;
    const uint32_t frameBytes = type.GetFrameSizeBytes();
    std::vector<uint8_t> frame(frameBytes, 0);
    for (size_t pos = 0; pos + shift <= x.size(); pos += shift) {
      std::memcpy(frame.data(), &x[pos], shift * 2);
      EXPECT_FALSE(producer.Deliver(frame.data(), frameBytes, &steps));
    }
    EXPECT_FALSE(ss->SyncEvent(kSyncEndOfData));
    for (int i = 0; i < 1000; ++i) {
      std::vector<std::string> log = mock.TakeLog();
      r.log.insert(r.log.end(), log.begin(), log.end());
      if (!r.log.empty() && r.log.back() == "Sync 4") break;
      EXPECT_FALSE(producer.Deliver(nullptr, 0, &steps));
    }
    r.outShift = mock.type.GetFrameShiftSamples();
    r.outRate = mock.type.GetExactSampleFreq();
    for (const auto& f : mock.frames) {
      const int16_t* s = reinterpret_cast<const int16_t*>(f.data());
      r.out.insert(r.out.end(), s, s + r.outShift);
    }
    r.frames = static_cast<uint32_t>(mock.frames.size());
    return r;
  }

  TestHeap heap;
  SubSampler* ss = nullptr;
  MockConsumer mock{&heap.Allocator()};
  MockProducer producer;
  AudioType type{&heap.Allocator()};
};

// Noise and tones, then blocks of full-scale square wave that make the
// filter overshoot into saturation.
std::vector<int16_t> TestSignal(uint32_t n, uint32_t rate) {
  std::vector<int16_t> x(n);
  uint32_t seed = 2463534242u;
  for (uint32_t i = 0; i < n; ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    double t = static_cast<double>(i) / rate;
    double v = 6000.0 * std::sin(2 * M_PI * 440 * t) + 6000.0 * std::sin(2 * M_PI * 0.3 * rate * t) +
               static_cast<int32_t>(seed % 8001) - 4000;
    if (i > n / 2) v = ((i / 37) & 1) ? 32767 : -32768;
    x[i] = static_cast<int16_t>(v);
  }
  return x;
}

void WriteCase(const std::string& path, const SubSamplerFilter& f, const std::vector<int16_t>& x,
               const std::vector<int16_t>& y) {
  std::ofstream o(path, std::ios::binary);
  const uint32_t head[6] = {f.up, f.down, f.length, f.shift, static_cast<uint32_t>(x.size()),
                            static_cast<uint32_t>(y.size())};
  o.write(reinterpret_cast<const char*>(head), sizeof head);
  o.write(reinterpret_cast<const char*>(f.pCoeffs), f.length * 2);
  o.write(reinterpret_cast<const char*>(x.data()), x.size() * 2);
  o.write(reinterpret_cast<const char*>(y.data()), y.size() * 2);
}

// Reads 16-bit samples that sox wrote, and removes the file.
std::vector<int16_t> ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  std::vector<int16_t> x(bytes.size() / 2);
  std::memcpy(x.data(), bytes.data(), x.size() * 2);
  return x;
}

int RunOracle(const std::vector<std::string>& paths) {
  std::string cmd = PythonInterpreter() + " " + VX_TEST_SOURCE_DIR + "/tests/audio_chain/subsampler_oracle.py";
  for (const std::string& p : paths) cmd += " " + p;
  return std::system(cmd.c_str());
}

TEST(SubSamplerTables, AreWhatTheGeneratorWrites) {
  std::string cmd = PythonInterpreter() + " " + VX_TEST_SOURCE_DIR + "/scripts/gen_subsampler_tables.py --check " +
                    VX_TEST_SOURCE_DIR + "/audio/subsampler_tables.cpp";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// Each table carries its known length, centre value and first six values,
// and is symmetric, so its last six mirror the first.
TEST(SubSamplerTables, CarryTheirKnownCentreAndFirstValues) {
  struct Known {
    const int16_t* table;
    uint32_t length;
    int16_t centre;
    std::vector<int16_t> first;
  };
  const Known known[] = {
      {ps16FilterCoeff_up1_down1, 1, 2, {2}},
      {ps16FilterCoeff_up8_down11, 301, 11541, {-10, -7, -2, 4, 10, 17}},
      {ps16FilterCoeff_up1_down2, 61, 15869, {20, 4, -37, -11, 60, 25}},
      {ps16FilterCoeff_up1_down4, 121, 8185, {1, 9, 13, 10, -1, -16}},
      {ps16FilterCoeff_up2_down11, 301, 5770, {-5, -3, -1, 2, 5, 8}},
      {ps16FilterCoeff_up1_down6, 121, 5261, {-18, -22, -21, -13, 0, 17}},
      {ps16FilterCoeff_up11_down16, 301, 21658, {3, 16, 30, 44, 59, 72}},
      {ps16FilterCoeff_up11_down32, 641, 5665, {-127, -135, -141, -145, -148, -150}},
      {ps16FilterCoeff_up11_down48, 961, 3777, {-86, -89, -92, -95, -97, -98}},
      {ps16FilterCoeff_up1_down3, 81, 10567, {8, 25, 21, -9, -42, -40}},
  };
  for (const Known& k : known) {
    SCOPED_TRACE(k.length);
    // Every row that uses the table gives it the known length.
    for (uint32_t row = 0; row < kSubSamplerRows; ++row) {
      if (pAllFilters[row].pCoeffs == k.table) {
        EXPECT_EQ(pAllFilters[row].length, k.length) << row;
      }
    }
    EXPECT_EQ(k.table[k.length / 2], k.centre);
    for (size_t i = 0; i < k.first.size(); ++i) {
      EXPECT_EQ(k.table[i], k.first[i]) << i;
      EXPECT_EQ(k.table[k.length - 1 - i], k.first[i]) << i;
    }
  }
}

// Every row, with 12 ms frames, 1 ms frames (whose first frame is shorter
// than the filter's reach) and the shortest frames that still give one
// output sample each, against upfirdn on the same coefficients and the mask.
TEST_F(SubSamplerTest, EveryRowMatchesUpfirdnAndMeetsTheMask) {
  std::vector<std::string> paths;
  for (uint32_t row = 0; row < kSubSamplerRows; ++row) {
    for (uint32_t ms : {12u, 1u, 0u}) {  // 0: the shortest frames
      const SubSamplerFilter& f = pAllFilters[row];
      uint32_t inRate = row == 0 ? 16000 : f.inputRate;
      uint32_t outRate = row == 0 ? 16000 : f.outputRate;
      uint32_t shift = ms != 0 ? inRate * ms / 1000 : (f.down + f.up - 1) / f.up;
      Make(outRate, SampleState(inRate, static_cast<uint16_t>(shift)));
      ASSERT_EQ(ss->FilterInUse(), &f) << row;
      std::vector<int16_t> x = TestSignal(shift * (ms == 12 ? 20 : ms == 1 ? 150 : 400), inRate);
      Resampled r = Drive(x, shift);
      ASSERT_EQ(r.outShift, shift * f.up / f.down) << row;
      // Every input sample is covered by the output, the zero tail included;
      // beyond that only a frame that was already waiting follows.
      EXPECT_GE(static_cast<uint64_t>(r.out.size()) * f.down, static_cast<uint64_t>(x.size()) * f.up) << row;
      EXPECT_LT(static_cast<uint64_t>(r.out.size() - 2 * r.outShift) * f.down,
                static_cast<uint64_t>(x.size()) * f.up)
          << row;
      std::string path = TempPath("row" + std::to_string(row) + "_" + std::to_string(ms));
      WriteCase(path, f, x, r.out);
      paths.push_back(path);
      TearDown();
      mock.TakeLog();
      mock.frames.clear();
    }
  }
  // Files are named rowR_MS; the oracle names each one that fails.
  EXPECT_EQ(RunOracle(paths), 0);
  for (const std::string& p : paths) std::remove(p.c_str());
}

TEST_F(SubSamplerTest, FortyEightToSixteenGivesAFramePerFrameAfterTheFirst) {
  Make(16000, SampleState(48000, 576));
  ASSERT_FALSE(ss->Start());
  mock.TakeLog();
  std::vector<int16_t> x = TestSignal(576, 48000);
  std::vector<ChainStep> steps;
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(producer.Deliver(x.data(), 1152, &steps));
  EXPECT_EQ(steps.size(), 5u) << "no frame needs a second call";
  EXPECT_EQ(mock.frames.size(), 4u);
  EXPECT_EQ(mock.type.GetFrameShiftSamples(), 192);
  EXPECT_EQ(mock.type.GetExactSampleFreq(), 16000u);
  // The index of the first frame maps across the rates.
  ASSERT_FALSE(ss->SetIndexFirstFrame(10));
  EXPECT_EQ(mock.TakeLog().back(), "Index 10");
  // The end of the data reaches the consumer after the zero-padded tail.
  ASSERT_FALSE(ss->SyncEvent(kSyncEndOfData));
  EXPECT_TRUE(mock.TakeLog().empty()) << "held back while the tail is flushed";
  ChainStep s;
  ASSERT_FALSE(producer.Call(nullptr, 0, &s));
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Frame " + std::to_string(FirstSample(mock.frames.back().data())),
                                          "Sync 4"));
  EXPECT_EQ(mock.frames.size(), 5u) << "2880 input samples make 960 output samples";
}

TEST_F(SubSamplerTest, NominalRatesMatchAndTheOutputTypeFollowsTheFactors) {
  Make(8000, SampleState(11025, 132));
  EXPECT_EQ(ss->FilterInUse(), &pAllFilters[1]);
  EXPECT_EQ(mock.type.GetExactSampleFreq(), 8018u);
  EXPECT_EQ(mock.type.GetFrameShiftSamples(), 96);
  EXPECT_TRUE(ss->IsInputFreqSupported(44100));
  EXPECT_TRUE(ss->IsInputFreqSupported(8030));
  EXPECT_FALSE(ss->IsInputFreqSupported(24000));
  EXPECT_FALSE(ss->IsInputFreqSupported(7000));
}

TEST_F(SubSamplerTest, EqualRatesPassFramesUnchanged) {
  Make(16000, SampleState(16000, 192));
  ASSERT_FALSE(ss->Start());
  std::vector<uint8_t> f = RampFrame(192, 77);
  ChainStep s;
  ASSERT_FALSE(producer.Call(f.data(), 384, &s));
  ASSERT_EQ(mock.frames.size(), 1u);
  EXPECT_EQ(mock.frames[0], f);
  ASSERT_FALSE(ss->SyncEvent(kSyncEndOfData));
  EXPECT_EQ(mock.TakeLog().back(), "Sync 4") << "nothing to flush";
}

TEST_F(SubSamplerTest, UnsupportedInputFailsAtStartWithItsMessage) {
  struct Case {
    uint32_t inRate, outRate;
    uint32_t kind;
    const char* message;
  } cases[] = {
      {8000, 16000, VX_ERRKIND_NOT_SUPPORTED,
       "Error in subsampler. Requesting to resample from 8000Hz to 16000Hz. However, upsampling is not allowed."},
      {24000, 8000, VX_ERRKIND_NOT_SUPPORTED,
       "Error in subsampler. Requesting to resample from 24000Hz to 8000Hz. This is a not supported pair."},
  };
  for (const Case& c : cases) {
    Make(c.outRate, SampleState(c.inRate, static_cast<uint16_t>(c.inRate * 12 / 1000)));
    EXPECT_EQ(mock.type.GetFrameSizeBytes(), 0) << "the consumer gets the unset type";
    EXPECT_EQ(Error(ss->Start()).Kind(), c.kind);
    EXPECT_STREQ(err_LastInfo().text, c.message);
    TearDown();
  }
  AudioTypeState feat = SampleState(16000, 192);
  feat.components[0] = AudioFrameComponent{kKindLdaFeatures, 1, 40, 0};
  Make(8000, feat);
  EXPECT_EQ(Error(ss->Start()).Kind(), VX_ERRKIND_INCONSISTENT);
  EXPECT_STREQ(err_LastInfo().text,
               "Inconsistency in a subsampler object. A subsampler object expects samples as input audio format, "
               "but something else was given as input.");
  SubSampler* none = nullptr;
  EXPECT_EQ(Error(SubSampler::Create(heap.Allocator(), heap.Allocator(), 12000, nullptr, &none)).Kind(),
            VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_STREQ(err_LastInfo().text, "The specified output sampling frequency is not supported.");
  SubSamplerFilter zero{48000, 16000, 0, 3, 81, 15, ps16FilterCoeff_up1_down3};
  EXPECT_EQ(Error(SubSampler::Create(heap.Allocator(), heap.Allocator(), 16000, &zero, &none)).Kind(),
            VX_ERRKIND_ARG);
}

TEST_F(SubSamplerTest, CallerFilterServesAnyRate) {
  const int16_t half[3] = {8192, 16384, 8192};
  SubSamplerFilter f{0, 0, 1, 2, 3, 15, half};
  Make(5000, SampleState(10000, 120), &f);
  EXPECT_TRUE(ss->IsInputFreqSupported(123));
  std::vector<int16_t> x = TestSignal(1200, 10000);
  Resampled r = Drive(x, 120);
  EXPECT_EQ(r.outRate, 5000u);
  // Output n is (x[2n - 1] + 2 x[2n] + x[2n + 1]) / 4, rounded.
  for (size_t n = 1; n < 500; ++n) {
    int32_t want = (8192 * x[2 * n - 1] + 16384 * x[2 * n] + 8192 * x[2 * n + 1] + 16384) >> 15;
    want = std::max(-32768, std::min(32767, want));
    ASSERT_EQ(r.out[n], want) << n;
  }
}

TEST_F(SubSamplerTest, SideInformationIsAveragedOverTheOutputFrame) {
  AudioTypeState st = SampleState(48000, 576);
  st.components[1] = AudioFrameComponent{kKindSpeechProbV2, 1, 1, 0};
  st.components[2] = AudioFrameComponent{kKindFrameInfo, 1, 1, 0};
  Make(16000, st);
  ASSERT_EQ(mock.type.GetFrameSizeBytes(), 386);
  ASSERT_FALSE(ss->Start());
  std::vector<uint8_t> f(1154, 0);
  std::vector<ChainStep> steps;
  // Probabilities -3 and frame flags 1, then +5 and flags 2.
  for (int i = 0; i < 6; ++i) {
    f[1152] = static_cast<uint8_t>(i < 3 ? -3 : 5);
    f[1153] = i < 3 ? 1 : 2;
    ASSERT_FALSE(producer.Deliver(f.data(), 1154, &steps));
  }
  ASSERT_EQ(mock.frames.size(), 5u);
  // Frame 1 (output samples 192..383) comes from input frames 0 and 1 only.
  EXPECT_EQ(static_cast<int8_t>(mock.frames[1][384]), -3);
  EXPECT_EQ(mock.frames[1][385], 1);
  // The last frame is mostly from frames with +5 and flag 2.
  EXPECT_EQ(static_cast<int8_t>(mock.frames[4][384]), 5);
  EXPECT_EQ(mock.frames[4][385], 2);
}

// Each of the eight side-information bits on its own, then all of them:
// an output frame made only of input frames carrying one value carries it.
TEST_F(SubSamplerTest, EverySideInformationBitIsCarried) {
  AudioTypeState st = SampleState(48000, 576);
  st.components[1] = AudioFrameComponent{kKindFrameInfo, 1, 1, 0};
  Make(16000, st);
  ASSERT_EQ(mock.type.GetFrameSizeBytes(), 385);
  ASSERT_FALSE(ss->Start());
  std::vector<uint8_t> values;
  for (uint32_t b = 0; b < 8; ++b) values.push_back(static_cast<uint8_t>(1u << b));
  values.push_back(0xFF);
  std::vector<uint8_t> f(1153, 0);
  std::vector<ChainStep> steps;
  // Three input frames per value (and one more to flush the last).
  for (size_t i = 0; i < 3 * values.size() + 1; ++i) {
    f[1152] = values[std::min(i / 3, values.size() - 1)];
    ASSERT_FALSE(producer.Deliver(f.data(), 1153, &steps));
  }
  ASSERT_GE(mock.frames.size(), 3 * values.size());
  // Output frame 3v + 2 comes from input frames 3v + 1 and 3v + 2.
  for (size_t v = 0; v < values.size(); ++v)
    EXPECT_EQ(mock.frames[3 * v + 2][384], values[v]) << "value " << static_cast<int>(values[v]);
}

// Tones and sweeps made by sox: a tone in the stop band does not alias into
// the output, one in the pass band keeps its level, and full scale saturates.
TEST_F(SubSamplerTest, SoxTonesAndSweeps) {
  struct Case {
    uint32_t inRate, outRate;
    const char* synth;
    double from, to;     // seconds of the output that are measured
    double minDb, maxDb; // output level relative to the input's
  } cases[] = {
      {48000, 8000, "sine 1000", 0.1, 0.4, -2, 2},
      {48000, 8000, "sine 5000", 0.1, 0.4, -400, -40},
      {44100, 11025, "sine 7000", 0.1, 0.4, -400, -40},
      {32000, 16000, "sine 7000", 0.1, 0.4, -2, 2},
      {22050, 16000, "sine 9500", 0.1, 0.4, -400, -40},
      // sox sweeps exponentially: above 9000 Hz from 0.41 s, below 7000 Hz until 0.38 s.
      {48000, 16000, "sine 100-24000", 0.42, 0.49, -400, -40},
      {48000, 16000, "sine 100-24000", 0.02, 0.37, -2, 2},
  };
  for (const Case& c : cases) {
    std::string path = TempPath("sox.raw");
    std::string cmd = "sox -D -n -r " + std::to_string(c.inRate) + " -b 16 -e signed-integer -c 1 -t raw " + path +
                      " synth 0.5 " + c.synth + " gain -1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<int16_t> x = ReadRaw(path);
    uint32_t shift = c.inRate * 12 / 1000;
    Make(c.outRate, SampleState(c.inRate, static_cast<uint16_t>(shift)));
    Resampled r = Drive(x, shift);
    auto rms = [](const std::vector<int16_t>& v, size_t a, size_t b) {
      double s = 0;
      for (size_t i = a; i < b; ++i) s += static_cast<double>(v[i]) * v[i];
      return std::sqrt(s / static_cast<double>(b - a));
    };
    double inRms = rms(x, static_cast<size_t>(c.from * c.inRate), static_cast<size_t>(c.to * c.inRate));
    double outRms = rms(r.out, static_cast<size_t>(c.from * r.outRate), static_cast<size_t>(c.to * r.outRate));
    double db = 20 * std::log10(std::max(outRms, 1e-3) / inRms);
    EXPECT_GE(db, c.minDb) << c.inRate << " " << c.synth;
    EXPECT_LE(db, c.maxDb) << c.inRate << " " << c.synth;
    TearDown();
    mock.frames.clear();
  }
  // A full-scale square wave overshoots into saturation and never wraps.
  std::string path = TempPath("square.raw");
  std::string cmd = "sox -D -n -r 48000 -b 16 -e signed-integer -c 1 -t raw " + path + " synth 0.2 square 500";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<int16_t> x = ReadRaw(path);
  x.resize(x.size() / 576 * 576);  // whole frames only
  Make(16000, SampleState(48000, 576));
  Resampled r = Drive(x, 576);
  int16_t lo = 0, hi = 0;
  // Output n stands for input sample 3n (the filter delay is compensated):
  // away from the edges it has the input's sign.
  for (size_t n = 10; 3 * n + 12 < x.size(); ++n) {
    lo = std::min(lo, r.out[n]);
    hi = std::max(hi, r.out[n]);
    bool pos = true, neg = true;
    for (size_t k = 3 * n - 12; k <= 3 * n + 12; ++k) {
      pos = pos && x[k] > 0;
      neg = neg && x[k] < 0;
    }
    if (pos) {
      ASSERT_GT(r.out[n], 20000) << n;
    }
    if (neg) {
      ASSERT_LT(r.out[n], -20000) << n;
    }
  }
  EXPECT_EQ(hi, 32767);
  EXPECT_EQ(lo, -32768);
}

TEST(SubSamplerApi, CreateThroughThePublicFunction) {
  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hSs{};
  ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
  EXPECT_EQ(vx_ErrorGetKind(vx_CreateSubSampler(hAsr, 12000, nullptr, &hSs)), VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_EQ(vx_ErrorGetKind(vx_CreateSubSampler(hAsr, 16000, nullptr, nullptr)), VX_ERRKIND_ARG);
  ASSERT_EQ(vx_CreateSubSampler(hAsr, 16000, nullptr, &hSs), VX_OK);
  EXPECT_NE(vx_ObjHasInterface(hSs, 0x8745AD01u), 0);
  EXPECT_NE(vx_ObjHasInterface(hSs, 0x0F92700Du), 0);
  EXPECT_EQ(vx_ObjClose(&hSs), VX_OK);
  EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
}

TEST(SubSamplerSweep, CreateAndSetType) {
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    SubSampler* s = nullptr;
    VX_TRY(SubSampler::Create(a, a, 11000, nullptr, &s));
    AudioType t(&a);
    AudioTypeState st = SampleState(48000, 576);
    st.components[1] = AudioFrameComponent{kKindFrameInfo, 1, 1, 0};
    Error e = t.SetTypeFromState(&st);
    if (!e) e = s->SetAudioType(&t);
    err_KeepFirst(e, OOC_PlacementDeleteObject(a, s));
    return e;
  });
}

}  // namespace

}  // namespace orvex
