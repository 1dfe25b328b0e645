// Shared fixture of the front-end tests: a front end on a test heap with a
// configuration, a mock consumer behind it and a mock producer in front,
// plus a deterministic tone-and-noise signal cut into frames.
#ifndef ORVEX_TESTS_FX_FX_TEST_UTIL_H
#define ORVEX_TESTS_FX_FX_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frontend/fx.h"
#include "frontend/fx_config.h"
#include "support/mock_chain.h"
#include "support/test_heap.h"

namespace orvex {

// n samples of a tone of `hz` at `rate` with a little pseudo-random noise;
// sample k of the signal is the same whatever the cut.
inline std::vector<int16_t> ToneAndNoise(uint32_t rate, uint32_t n, double hz = 440.0, double amp = 6000.0,
                                         uint32_t seed = 12345u) {
  std::vector<int16_t> out(n);
  uint32_t s = seed;
  for (uint32_t k = 0; k < n; ++k) {
    s = s * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(s >> 16) / 65536.0 - 0.5) * 200.0;
    const double v = amp * std::sin(2.0 * M_PI * hz * k / rate) + noise;
    out[k] = static_cast<int16_t>(std::lround(v));
  }
  return out;
}

// The samples of a 16-bit little-endian raw fixture in tests/fx/data.
inline std::vector<int16_t> ReadRaw(const std::string& name) {
  std::ifstream in(std::string(VX_TEST_SOURCE_DIR) + "/tests/fx/data/" + name, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return out;
}

inline std::vector<uint8_t> Bytes(const int16_t* p, uint32_t n) {
  std::vector<uint8_t> b(n * 2u);
  std::memcpy(b.data(), p, b.size());
  return b;
}

template <class Fx>
class FxFixtureT : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FxConfig::CreateEmpty(heap.Allocator(), heap.Allocator(), &config));
    MakeFx(kFxBlockConstructors);
  }
  void MakeFx(const FxBlockConstructFn* table) {
    DestroyFx();
    ASSERT_FALSE(Create(table));
  }
  virtual Error Create(const FxBlockConstructFn* table) = 0;
  void DestroyFx() {
    if (fx == nullptr) return;
    if (fx->GetState() == kFxStateStarted) (void)fx->Break();
    if (fx->GetState() == kFxStateReady || fx->GetState() == kFxStateConnected ||
        fx->GetState() == kFxStateConsumer)
      (void)fx->ReleaseConsumer();
    if (fx->GetState() == kFxStateProducer) (void)fx->NotifyDisconnect();
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), fx));
    fx = nullptr;
  }
  void TearDown() override {
    DestroyFx();
    config->DecRefCount();
    EXPECT_FALSE(consumer.type.Reset());
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  // Connects producer and consumer, configures at `rate` with 12 ms frames
  // and hands the front end a PCM input type of `inMs` ms frames.
  Error Setup(uint32_t rate, uint32_t inMs = 12, uint32_t configRate = 0) {
    config->BorrowFxInfo()->sampleFreq = configRate != 0 ? configRate : rate;
    config->BorrowFxInfo()->frameShift = (configRate != 0 ? configRate : rate) * 12 / 1000;
    Error e = fx->NotifyConnect();
    if (!e) e = fx->SetConsumer(&consumer);
    if (!e) e = fx->Configure(config);
    AudioType in(&heap.Allocator());
    if (!e) e = in.SetTypeSamples(rate, inMs);
    if (!e) e = fx->SetAudioType(&in);
    if (e) ADD_FAILURE() << "set-up: kind " << e.Kind() << " " << err_LastInfo().text;
    return e;
  }
  // Delivers `signal` in frames of `frame` samples; every answer is kept.
  Error Feed(const std::vector<int16_t>& signal, uint32_t frame, std::vector<ChainStep>* steps,
             bool stopAtFinish = true) {
    MockProducer producer(fx);
    for (size_t at = 0; at + frame <= signal.size(); at += frame) {
      std::vector<uint8_t> b = Bytes(signal.data() + at, frame);
      VX_TRY(producer.Deliver(b.data(), static_cast<uint32_t>(b.size()), steps));
      if (stopAtFinish && steps->back().finished != 0) break;
    }
    return kOk;
  }
  // Calls without data while the front end has something pending.
  Error Drain(std::vector<ChainStep>* steps, uint32_t limit = 1000) {
    MockProducer producer(fx);
    ChainStep s{0, {}, 1};
    while (s.pending && s.finished == 0 && limit-- > 0) {
      VX_TRY(producer.Call(nullptr, 0, &s));
      steps->push_back(s);
    }
    return kOk;
  }
  // Feeds `signal` as one utterance in 12 ms frames at `rate` and, unless
  // it finished, ends its data and drains what the front end holds.
  void FeedUtterance(uint32_t rate, const std::vector<int16_t>& signal, std::vector<ChainStep>* steps) {
    EXPECT_FALSE(Feed(signal, rate * 12 / 1000, steps));
    if (fx->GetState() == kFxStateStarted) {
      EXPECT_FALSE(fx->SyncEvent(kSyncEndOfData));
      EXPECT_FALSE(Drain(steps));
    }
  }
  uint32_t CountFrames() const {
    uint32_t n = 0;
    for (const std::string& e : consumer.log) n += e.rfind("Frame", 0) == 0 ? 1 : 0;
    return n;
  }

  TestHeap heap;
  FxConfig* config = nullptr;
  MockConsumer consumer{&heap.Allocator()};
  Fx* fx = nullptr;
};

}  // namespace orvex

#endif
