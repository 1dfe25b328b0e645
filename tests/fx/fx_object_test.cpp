#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "frontend/fx.h"
#include "frontend/fx_config.h"
#include "fx_standins.h"
#include "platform/error.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

class FxObject : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(FxConfig::CreateEmpty(heap.Allocator(), heap.Allocator(), &config)); }
  void TearDown() override {
    fx.reset();
    config->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  TestHeap heap;
  FxConfig* config = nullptr;
  std::unique_ptr<FeatureExtractorCore> fx{new FeatureExtractorCore(&heap.Allocator())};
};

enum Op { kProducerIn, kProducerOut, kConsumerIn, kConsumerOut };

Error Apply(FeatureExtractorCore& fx, Op op) {
  switch (op) {
    case kProducerIn: return fx.NotifyConnect();
    case kProducerOut: return fx.NotifyDisconnect();
    case kConsumerIn: return fx.ConnectConsumer();
    case kConsumerOut: return fx.DisconnectConsumer();
  }
  return err_GenerateErrorInternal();
}

TEST_F(FxObject, ConnectionStatesFollowProducerAndConsumer) {
  struct Step {
    Op op;
    bool ok;
    uint32_t after;
  };
  const std::vector<Step> steps = {
      {kProducerOut, false, kFxStateConstructed}, {kConsumerOut, false, kFxStateConstructed},
      {kProducerIn, true, kFxStateProducer},      {kProducerIn, false, kFxStateProducer},
      {kConsumerIn, true, kFxStateConnected},     {kConsumerIn, false, kFxStateConnected},
      {kProducerOut, true, kFxStateConsumer},     {kConsumerIn, false, kFxStateConsumer},
      {kProducerIn, true, kFxStateConnected},     {kConsumerOut, true, kFxStateProducer},
      {kProducerOut, true, kFxStateConstructed},  {kConsumerIn, true, kFxStateConsumer},
      {kConsumerOut, true, kFxStateConstructed},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    Error e = Apply(*fx, steps[i].op);
    EXPECT_EQ(!e, steps[i].ok) << "step " << i;
    if (e) {
      EXPECT_EQ(e.Kind(), VX_ERRKIND_STATE) << "step " << i;
    }
    EXPECT_EQ(fx->GetState(), steps[i].after) << "step " << i;
  }
}

// Rates and frame shifts that later divide time conversions are refused
// before anything is built, whatever way the configuration got them.
TEST_F(FxObject, ConfigureRefusesUnusableRatesAndFrameShifts) {
  struct Case {
    uint32_t rate, shift;
  };
  for (const Case c : {Case{0, 192}, Case{11025, 132}, Case{44100, 480}, Case{16000, 0}, Case{8000, 0}}) {
    config->BorrowFxInfo()->sampleFreq = c.rate;
    config->BorrowFxInfo()->frameShift = c.shift;
    Error e = fx->Configure(config);
    EXPECT_EQ(e.Kind(), VX_ERRKIND_ARG) << c.rate << "/" << c.shift;
    EXPECT_FALSE(fx->Configured());
    EXPECT_EQ(fx->Architecture(), nullptr);
  }
  EXPECT_EQ(fx->Configure(nullptr).Kind(), VX_ERRKIND_ARG);
}

TEST_F(FxObject, ConfigureIsRefusedWhileNotBuildableAndLeavesNothingBehind) {
  ASSERT_FALSE(fx->NotifyConnect());
  ASSERT_FALSE(fx->ConnectConsumer());
  for (uint32_t rate : {8000u, 16000u}) {
    config->BorrowFxInfo()->sampleFreq = rate;
    // A block the architecture needs at build time has no construct
    // function: the build fails, the front end stays unconfigured.
    Error e = fx->Configure(config);
    EXPECT_TRUE(e);
    EXPECT_FALSE(fx->Configured());
    EXPECT_EQ(fx->Architecture(), nullptr);
    EXPECT_EQ(fx->GetState(), kFxStateConnected);
  }
  EXPECT_FALSE(fx->Unconfigure());
  EXPECT_EQ(fx->GetState(), kFxStateConnected);
}

}  // namespace
}  // namespace orvex

namespace orvex {
namespace {

class FxBuilt : public FxObject {
 protected:
  void SetUp() override {
    FxObject::SetUp();
    fx.reset(new FeatureExtractorCore(&heap.Allocator(), FxConstructorsWithStandIns()));
    ASSERT_FALSE(fx->NotifyConnect());
    ASSERT_FALSE(fx->ConnectConsumer());
  }
  Error ConfigureAt(uint32_t rate) {
    config->BorrowFxInfo()->sampleFreq = rate;
    config->BorrowFxInfo()->frameShift = rate * 12 / 1000;
    return fx->Configure(config);
  }
};

TEST_F(FxBuilt, ConfigureBuildsTheArchitectureForTheRateAndLoadsTheConfiguration) {
  for (uint32_t rate : {16000u, 11000u, 8000u}) {
    Error e = ConfigureAt(rate);
    ASSERT_FALSE(e) << rate << ": kind " << e.Kind() << " " << err_LastInfo().text;
    EXPECT_TRUE(fx->Configured());
    EXPECT_EQ(fx->ArchitectureRate(), rate);
    EXPECT_EQ(fx->GetState(), kFxStateReady);
    ASSERT_NE(fx->Architecture(), nullptr);
    EXPECT_EQ(fx->Architecture()->state, bSTD_IDLE);
    // One frame shift of 16-bit samples per PCM element.
    EXPECT_EQ(tosGetQueuePtr(fx->Architecture(), kFxPcmQueue)->elementSize, 2 * rate * 12 / 1000);
  }
  // The same rate again keeps the architecture: only the configuration is
  // unloaded and loaded again.
  TosBlock* filter = tosGetBlockPtr(fx->Architecture(), fxblock::kFilter);
  ASSERT_FALSE(ConfigureAt(8000));
  EXPECT_EQ(tosGetBlockPtr(fx->Architecture(), fxblock::kFilter), filter);
  EXPECT_EQ(fx->Architecture()->state, bSTD_IDLE);

  ASSERT_FALSE(fx->Unconfigure());
  EXPECT_FALSE(fx->Configured());
  EXPECT_EQ(fx->GetState(), kFxStateConnected);
  EXPECT_EQ(fx->Architecture()->state, bSTD_BOOT);
  // Disconnecting and connecting again keeps the configuration's state.
  ASSERT_FALSE(ConfigureAt(16000));
  ASSERT_FALSE(fx->DisconnectConsumer());
  EXPECT_EQ(fx->GetState(), kFxStateProducer);
  ASSERT_FALSE(fx->ConnectConsumer());
  EXPECT_EQ(fx->GetState(), kFxStateReady);
}

TEST_F(FxBuilt, ConfiguringBeforeConnectionKeepsTheConnectionState) {
  ASSERT_FALSE(fx->DisconnectConsumer());
  ASSERT_FALSE(ConfigureAt(16000)) << err_LastInfo().text;
  EXPECT_EQ(fx->GetState(), kFxStateProducer);
  ASSERT_FALSE(fx->ConnectConsumer());
  EXPECT_EQ(fx->GetState(), kFxStateReady);
}

}  // namespace
}  // namespace orvex
