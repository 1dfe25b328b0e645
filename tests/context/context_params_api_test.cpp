// The parameters an application sees through vx_ConfigFetchSupportedParams,
// over every kind of object with parameters made through the public
// functions on one tiny model: each listed id can be read, its value passes
// its own check, and setting it back is accepted. Read-only parameters are
// not in the list, though they can still be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "context/context_params.h"
#include "context/fst/base_fst_context.h"
#include "frontend/fx_config.h"
#include "interfaces/icontext.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_context.h"
#include "orvex/vx_fx.h"
#include "support/faulty_in.h"
#include "support/icf_writer.h"
#include "support/strec_fakes.h"
#include "support/test_component.h"

namespace orvex {
namespace {

std::string Text() { return err_LastInfo().text; }

// An output stream into a byte vector.
struct BytesOut {
  std::vector<uint8_t> bytes;
  static size_t Write(const void* p, size_t size, size_t count, void* s) {
    auto* t = static_cast<BytesOut*>(s);
    const auto* b = static_cast<const uint8_t*>(p);
    t->bytes.insert(t->bytes.end(), b, b + size * count);
    return count;
  }
  static const VX_STREAM_OUT_FUNCS* Funcs() {
    static const VX_STREAM_OUT_FUNCS f = {Write, [](void*, long, int) { return 0; }, [](void*) { return 0; },
                                          [](void*, uint32_t) { return 0; }};
    return &f;
  }
};

using IcfCompile = std::function<VX_ERROR(VX_HCOMPONENT, FaultyIn*, VX_HOBJ, BytesOut*)>;

// The ICF builders, each writing its context stream.
VX_ERROR CompileFst(VX_HCOMPONENT c, FaultyIn* in, VX_HOBJ m, BytesOut* out) {
  return vx_CreateFstCtxFromIcf(c, &FaultyIn::Funcs(), in, nullptr, 0, m, BytesOut::Funcs(), out, nullptr, 0);
}
VX_ERROR CompileTree(VX_HCOMPONENT c, FaultyIn* in, VX_HOBJ m, BytesOut* out) {
  return vx_CreateTreeCtxFromIcf(c, &FaultyIn::Funcs(), in, nullptr, 0, 1, 2, m, BytesOut::Funcs(), out, nullptr,
                                 0);
}
VX_ERROR CompileSpell(VX_HCOMPONENT c, FaultyIn* in, VX_HOBJ m, BytesOut* out) {
  return vx_CreateSpellCtxFromIcf(c, &FaultyIn::Funcs(), in, nullptr, 0, m, BytesOut::Funcs(), out, nullptr, 0);
}

class ContextParamsApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    model = RecognizerTinyAcMod(kFxLdaSectionId).Build();
    FaultyIn in{&model, model.size()};
    ASSERT_EQ(vx_CreateAcMod(hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, &hAcMod), VX_OK) << Text();
  }
  void TearDown() override { EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK) << Text(); }

  // A context stream compiled from the R3 grammar by one of the ICF
  // builders, loaded on the model.
  VX_HOBJ FromIcf(const IcfCompile& compile, bool spokenMain) {
    IcfPlan plan = R3Plan();
    if (spokenMain) {
      plan.withBnf = false;
      plan.words[2].prons = {{2, {20}}};
    }
    LoadedAcMod writer(RecognizerTinyAcMod(kFxLdaSectionId));
    const std::vector<uint8_t> icf = IcfStreamBytes(writer.heap.Allocator(), writer.model, plan);
    FaultyIn in{&icf, icf.size()};
    BytesOut out;
    EXPECT_EQ(compile(hAsr, &in, hAcMod, &out), VX_OK) << Text();
    VX_HOBJ h{};
    FaultyIn ctx{&out.bytes, out.bytes.size()};
    EXPECT_EQ(vx_CreateCtx(hAsr, &FaultyIn::Funcs(), &ctx, nullptr, 0, hAcMod, &h), VX_OK) << Text();
    return h;
  }

  BaseComponentFixture fx;
  std::vector<uint8_t> model;
  FakeApp app;
  VX_HCOMPONENT hAsr{};
  VX_HOBJ hAcMod{};
};

TEST_F(ContextParamsApiTest, EveryListedValueReadsBackPassesItsCheckAndSetsBack) {
  VX_HOBJ hType{}, hStrec{}, hRec{}, hFx{}, hList{}, hUsw{};
  ASSERT_EQ(vx_CreateRec(hAsr, &hRec), VX_OK) << Text();
  ASSERT_EQ(vx_CreateAudioTypeSamples(hAsr, 16000, &hType), VX_OK);
  ASSERT_EQ(vx_CreateSingleThreadRec(hAsr, &FakeApp::kEvents, &app, 1000, hType, &hStrec), VX_OK) << Text();
  ASSERT_EQ(vx_CreateFx(hAsr, &hFx), VX_OK) << Text();
  ASSERT_EQ(vx_CreateEmptyListCtx(hAsr, hAcMod, VX_LISTCTX_STRINGS_KEEP_IDS, 32, &hList), VX_OK) << Text();
  ASSERT_EQ(vx_CreateUswCtx(hAsr, hAcMod, &hUsw), VX_OK) << Text();
  const VX_HOBJ hFst = FromIcf(CompileFst, false);
  const VX_HOBJ hLexTree = FromIcf(
      [](VX_HCOMPONENT c, FaultyIn* in, VX_HOBJ m, BytesOut* out) {
        return vx_CreateLexTreeCtxFromIcf(c, &FaultyIn::Funcs(), in, nullptr, 0, 0, m, BytesOut::Funcs(), out,
                                          nullptr, 0);
      },
      false);
  const VX_HOBJ hTree = FromIcf(CompileTree, true);
  const VX_HOBJ hSpell = FromIcf(CompileSpell, false);
  struct Kind {
    const char* name;
    VX_HOBJ h;
  } kinds[] = {{"acoustic model", hAcMod}, {"recognizer", hRec}, {"single-thread recognizer", hStrec},
               {"front end", hFx},
               {"word list", hList},       {"user-word context", hUsw},  {"grammar context", hFst},
               {"lexical-tree context", hLexTree}, {"tree context", hTree},
               {"spelling context", hSpell}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    ASSERT_NE(k.h.pObj, nullptr);
    uint32_t* ids = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(vx_ConfigFetchSupportedParams(k.h, &ids, &count), VX_OK) << Text();
    for (uint32_t i = 0; i < count; ++i) {
      SCOPED_TRACE(::testing::Message() << "parameter 0x" << std::hex << ids[i]);
      uint32_t value = 0;
      ASSERT_EQ(vx_ConfigGetParam(k.h, ids[i], &value), VX_OK) << Text();
      int valid = 0;
      ASSERT_EQ(vx_ConfigIsParamValueValid(k.h, ids[i], value, &valid), VX_OK) << Text();
      EXPECT_EQ(valid, 1) << "value " << static_cast<int32_t>(value);
      EXPECT_EQ(vx_ConfigSetParam(k.h, ids[i], value), VX_OK) << Text();
    }
    EXPECT_EQ(vx_ConfigReturnSupportedParams(k.h, ids), VX_OK);
  }
}

// The word penalty is the model's signed one (-40 in the tiny model), which
// its check accepts; the read-only load switches are readable but not listed.
TEST_F(ContextParamsApiTest, GrammarContextListsTheWordPenaltyAndNotItsLoadSwitches) {
  VX_HOBJ hList{};
  ASSERT_EQ(vx_CreateEmptyListCtx(hAsr, hAcMod, VX_LISTCTX_STRINGS_KEEP_IDS, 32, &hList), VX_OK) << Text();
  uint32_t* ids = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(vx_ConfigFetchSupportedParams(hList, &ids, &count), VX_OK) << Text();
  const std::vector<uint32_t> listed(ids, ids + count);
  EXPECT_EQ(vx_ConfigReturnSupportedParams(hList, ids), VX_OK);
  auto has = [&](uint32_t id) { return std::find(listed.begin(), listed.end(), id) != listed.end(); };
  EXPECT_TRUE(has(VX_CTXPARAM_WORD_PENALTY));
  uint32_t v = 0;
  ASSERT_EQ(vx_ConfigGetParam(hList, VX_CTXPARAM_WORD_PENALTY, &v), VX_OK) << Text();
  EXPECT_EQ(static_cast<int32_t>(v), -40);
  for (uint32_t id : {VX_FSTCTXPARAM_ON_DEMAND, VX_FSTCTXPARAM_IDMAP_ON_DEMAND}) {
    SCOPED_TRACE(::testing::Message() << "parameter 0x" << std::hex << id);
    EXPECT_FALSE(has(id));
    EXPECT_EQ(vx_ConfigGetParam(hList, id, &v), VX_OK) << Text();
    EXPECT_EQ(vx_ErrorGetKind(vx_ConfigSetParam(hList, id, v)), uint32_t{VX_ERRKIND_NOT_SUPPORTED});
  }
}

// The result type takes only the kinds a context's results can be: grammar,
// word-list and tree contexts give N-best results only and refuse the tag
// and spelled-letters kinds (which they would ignore, or for which a tree
// context has no result builder); the spelling context keeps its own kind.
TEST_F(ContextParamsApiTest, ResultTypeTakesOnlyTheKindsTheContextDelivers) {
  VX_HOBJ hList{};
  ASSERT_EQ(vx_CreateEmptyListCtx(hAsr, hAcMod, VX_LISTCTX_STRINGS_KEEP_IDS, 32, &hList), VX_OK) << Text();
  const VX_HOBJ hFst = FromIcf(CompileFst, false);
  const VX_HOBJ hTree = FromIcf(CompileTree, true);
  const VX_HOBJ hSpell = FromIcf(CompileSpell, false);
  constexpr uint32_t kNBest = 0x13D9D4AEu, kTag = 0x150AE3F9u, kSpelled = 0x195E7BA7u;
  struct Kind {
    const char* name;
    VX_HOBJ h;
    uint32_t own;                     // the value it reports and keeps
    std::vector<uint32_t> refused;    // kinds it cannot deliver
  } kinds[] = {{"word list", hList, kNBest, {kTag, kSpelled}},
               {"grammar context", hFst, kNBest, {kTag, kSpelled}},
               {"tree context", hTree, kNBest, {kTag, kSpelled}},
               {"spelling context", hSpell, kSpelled, {}}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    ASSERT_NE(k.h.pObj, nullptr);
    int valid = 0;
    ASSERT_EQ(vx_ConfigIsParamValueValid(k.h, VX_CTXPARAM_RESULT_TYPE, k.own, &valid), VX_OK) << Text();
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(vx_ConfigSetParam(k.h, VX_CTXPARAM_RESULT_TYPE, k.own), VX_OK) << Text();
    for (uint32_t type : k.refused) {
      SCOPED_TRACE(::testing::Message() << "type 0x" << std::hex << type);
      ASSERT_EQ(vx_ConfigIsParamValueValid(k.h, VX_CTXPARAM_RESULT_TYPE, type, &valid), VX_OK) << Text();
      EXPECT_EQ(valid, 0);
      EXPECT_EQ(vx_ErrorGetKind(vx_ConfigSetParam(k.h, VX_CTXPARAM_RESULT_TYPE, type)), uint32_t{VX_ERRKIND_ARG});
    }
    uint32_t v = 0;
    ASSERT_EQ(vx_ConfigGetParam(k.h, VX_CTXPARAM_RESULT_TYPE, &v), VX_OK) << Text();
    EXPECT_EQ(v, k.own);
  }
}

}  // namespace
}  // namespace orvex
