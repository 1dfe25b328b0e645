// A callback-matcher context behind a public handle: the ASR component on
// a base component fixture, the tiny model through vx_CreateAcMod and a
// matcher stream over the small grammar through vx_CreateCtx.
#ifndef ORVEX_TESTS_CONTEXT_ICF_MATCHER_CTX_HANDLES_H
#define ORVEX_TESTS_CONTEXT_ICF_MATCHER_CTX_HANDLES_H

#include <gtest/gtest.h>

#include <vector>

#include "acmod/acmod_test_util.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "secondpass/matcher/cb_matcher_context.h"
#include "support/faulty_in.h"
#include "support/fst_grammar_stream.h"
#include "support/test_component.h"

namespace orvex {

struct MatcherCtxHandles {
  VX_OBJ hAsr{}, hAcMod{}, hCtx{};

  void Open(BaseComponentFixture& fx) {
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    const std::vector<uint8_t> model = TinyAcModBuilder().Build();
    FaultyIn in{&model, model.size()};
    ASSERT_EQ(vx_CreateAcMod(hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, &hAcMod), VX_OK) << err_LastInfo().text;
    // The same model loaded apart writes the matcher stream.
    LoadedAcMod writer;
    OOCAllocator& a = writer.heap.Allocator();
    const std::vector<uint8_t> bytes =
        AssembleStream(a, writer.model, StreamSections(a, GrammarStreamBytes(a, writer.model, SmallGrammar())),
                       kCbMatcherContextStream, kCbMatcherContextVersion);
    FaultyIn ctxIn{&bytes, bytes.size()};
    ASSERT_EQ(vx_CreateCtx(hAsr, &FaultyIn::Funcs(), &ctxIn, nullptr, 0, hAcMod, &hCtx), VX_OK)
        << err_LastInfo().text;
  }
  void Close() {
    if (hCtx.pObj != nullptr) { EXPECT_EQ(vx_ObjClose(&hCtx), VX_OK); }
    if (hAcMod.pObj != nullptr) { EXPECT_EQ(vx_ObjClose(&hAcMod), VX_OK); }
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  }
};

}  // namespace orvex

#endif
