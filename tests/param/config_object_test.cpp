#include "platform/param/config_object.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/test_heap.h"

namespace orvex {

namespace {

constexpr uint32_t kSpeed = 0x1000, kMode = 0x2000, kSecret = 0x3000, kLevel = 0x4000;
constexpr uint32_t kStarted = 0x5151;

// A typical subclass: one field-kept parameter, a Part-local check, a state
// that locks the parameters and a SetParam extended after the base one.
class Widget : public ConfigOrvexObject, public IComputedParams {
 public:
  explicit Widget(OOCAllocator* a) : ConfigOrvexObject(a) {}

  Error Init() {
    ParamDB& db = BorrowParamDB();
    VX_TRY(db.AddPublicParamRef(kSpeed, 3, ParameterCheck_Positive, &speed));
    VX_TRY(db.AddPublicParam(kMode, 0, ParameterCheck_Boolean));
    VX_TRY(db.AddPrivateParam(kSecret, 9, nullptr));
    VX_TRY(db.AddComputedParam(kLevel, 1, nullptr, this));
    return kOk;
  }

  Error SetParam(uint32_t id, uint32_t value) override {
    VX_TRY(ConfigOrvexObject::SetParam(id, value));
    ++applied;
    return kOk;
  }

  Error Compute(uint32_t, uint32_t* value) override {
    *value = speed * 10;
    return kOk;
  }

  uint32_t speed = 0;
  int applied = 0;
  bool started = false;
  bool modeLocked = false;

 protected:
  Error _CanModifyParams() override { return started ? err_GenerateErrorState(kStarted) : kOk; }
  Error _CanModifyParam(uint32_t id) override {
    if (id == kMode && modeLocked) return err_GenerateErrorStateInUse();
    return ConfigOrvexObject::_CanModifyParam(id);
  }
};

Error MakeWidget(OOCAllocator& a, Widget** out) {
  return OOC_CreateObject(a, out, [](Widget* w) { return w->Init(); }, &a);
}

class ConfigObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeWidget(heap.Allocator(), &widget), kOk);
    void* p = nullptr;
    ASSERT_EQ(widget->QueryInterface(VX_IID_ICONFIG, &p), kOk);
    config = static_cast<IConfig*>(p);
  }
  void TearDown() override {
    widget->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  TestHeap heap;
  Widget* widget = nullptr;
  IConfig* config = nullptr;
};

TEST_F(ConfigObjectTest, AnswersItsInterfaces) {
  EXPECT_EQ(config, widget->CastToIConfig());
  void* p = nullptr;
  ASSERT_EQ(widget->QueryInterface(VX_IID_IORVEXOBJECT, &p), kOk);
  EXPECT_EQ(p, static_cast<OrvexObject*>(widget));
  EXPECT_EQ(widget->QueryInterface(0x12345678u, &p).Kind(), VX_ERRKIND_NOT_SUPPORTED);
}

TEST_F(ConfigObjectTest, ConfigOperationsWorkOverTheDatabase) {
  uint32_t v = 0;
  ASSERT_EQ(config->GetParam(kSpeed, &v), kOk);
  EXPECT_EQ(v, 3u);
  EXPECT_TRUE(config->HasParam(kSecret));
  EXPECT_FALSE(config->HasParam(0x9999));
  EXPECT_EQ(config->GetParam(0x9999, &v).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_FALSE(config->IsParamValueValid(kSpeed, 0));
  EXPECT_TRUE(config->IsParamValueValid(kSpeed, 1));

  EXPECT_EQ(config->SetParam(kSpeed, 0).Kind(), VX_ERRKIND_ARG);
  EXPECT_EQ(widget->applied, 0);  // the extension runs only after a successful base call
  EXPECT_EQ(config->SetParam(kSpeed, 7), kOk);
  EXPECT_EQ(widget->speed, 7u);
  EXPECT_EQ(widget->applied, 1);

  // The supported list leaves the private parameter out.
  uint32_t* ids = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(config->FetchSupportedParams(&ids, &n), kOk);
  EXPECT_EQ(std::vector<uint32_t>(ids, ids + n), (std::vector<uint32_t>{kSpeed, kMode, kLevel}));
  EXPECT_EQ(config->ReturnSupportedParams(ids), kOk);
  ASSERT_EQ(config->FetchAllComputableParams(&ids, &n), kOk);
  EXPECT_EQ(std::vector<uint32_t>(ids, ids + n), (std::vector<uint32_t>{kLevel}));
  EXPECT_EQ(config->ReturnAllComputableParams(ids), kOk);

  EXPECT_TRUE(config->IsComputedParam(kLevel));
  EXPECT_EQ(config->UpdateComputedParam(kLevel), kOk);
  ASSERT_EQ(config->GetParam(kLevel, &v), kOk);
  EXPECT_EQ(v, 70u);
  ASSERT_EQ(config->SetParam(kSpeed, 2), kOk);
  EXPECT_EQ(config->UpdateAllComputedParams(), kOk);
  ASSERT_EQ(config->GetParam(kLevel, &v), kOk);
  EXPECT_EQ(v, 20u);
  EXPECT_EQ(config->UpdateComputedParam(kMode).Kind(), VX_ERRKIND_NOT_SUPPORTED);

  ASSERT_EQ(config->ResetParamToFactorySetting(kSpeed), kOk);
  EXPECT_EQ(widget->speed, 3u);
  ASSERT_EQ(config->SetParam(kMode, 1), kOk);
  ASSERT_EQ(config->ResetAllParamsToFactorySetting(), kOk);
  ASSERT_EQ(config->GetParam(kMode, &v), kOk);
  EXPECT_EQ(v, 0u);
  ASSERT_EQ(config->GetFactorySetting(kLevel, &v), kOk);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(config->InitConfig(), kOk);
}

TEST_F(ConfigObjectTest, HooksRefuseChangesAndNothingChanges) {
  ASSERT_EQ(config->SetParam(kMode, 1), kOk);
  widget->started = true;
  uint32_t v = 0;
  IConfig* c = config;
  const std::function<Error()> changes[] = {
      [c] { return c->SetParam(kSpeed, 5); },
      [c] { return c->ResetParamToFactorySetting(kMode); },
      [c] { return c->ResetAllParamsToFactorySetting(); },
  };
  for (const auto& change : changes) {
    EXPECT_EQ(change().Kind(), VX_ERRKIND_STATE);
    EXPECT_EQ(err_LastInfo().stateId, kStarted);
  }
  EXPECT_EQ(widget->speed, 3u);
  ASSERT_EQ(config->GetParam(kMode, &v), kOk);
  EXPECT_EQ(v, 1u);
  // Reading stays allowed.
  EXPECT_TRUE(config->HasParam(kSpeed));

  // A per-parameter hook locks one parameter only.
  widget->started = false;
  widget->modeLocked = true;
  EXPECT_EQ(config->SetParam(kMode, 0).Kind(), VX_ERRKIND_STATE_IN_USE);
  EXPECT_EQ(config->ResetParamToFactorySetting(kMode).Kind(), VX_ERRKIND_STATE_IN_USE);
  EXPECT_EQ(config->SetParam(kSpeed, 5), kOk);
}

TEST(ConfigObjectAllocTest, ConstructionSurvivesAllocationFailure) {
  uint64_t points = AllocFailureSweep([](OOCAllocator& a) -> Error {
    Widget* w = nullptr;
    VX_TRY(MakeWidget(a, &w));
    w->DecRefCount();
    return kOk;
  });
  EXPECT_GE(points, 2u);
}

}  // namespace

}  // namespace orvex
