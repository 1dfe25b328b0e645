// The FST grammar context over real pieces: a stream written by a
// BuilderContext over a loaded tiny model, read from a file through the
// public functions onto a model made by vx_CreateAcMod, added to real and
// test recognizers, cut at every byte, and its search FST read back by the
// vxfst tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "acmod/acmod_test_util.h"
#include "context/fst/fst_context.h"
#include "fst/fst_state.h"
#include "fst/formats/fst_stream_builders.h"
#include "frontend/fx_config.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "orvex/vx_stream.h"
#include "platform/handle.h"
#include "platform/stream/byte_order.h"
#include "recognizer/dynprog_factory.h"
#include "result/nbest_result.h"
#include "support/faulty_in.h"
#include "support/fuzz_seed.h"
#include "support/fst_grammar_stream.h"
#include "support/recognizer_doubles.h"
#include "support/test_component.h"
#include "support/vxfst_run.h"

namespace orvex {
namespace {

std::string Text() { return err_LastInfo().text; }

// The stream names the model it was made for, so two models built apart with the same version
// accept each other's streams. Passing another version gives a model that must refuse them.
TinyAcModBuilder ModelBuilder(const char* version = "tiny-model-1") {
  return RecognizerTinyAcMod(kFxLdaSectionId, version);
}

// Holds an ASR component, a model created from its bytes through the public functions, and a
// grammar stream written for that model. A test may replace the grammar before it calls
// CreateFromFile.
class FstContextRealPiecesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    model = ModelBuilder().Build();
    // The second value is how many bytes the stream delivers. Here it is the whole model; the cut
    // test gives less.
    FaultyIn in{&model, model.size()};
    ASSERT_EQ(vx_CreateAcMod(hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, &hAcMod), VX_OK) << Text();
    // The same model loaded apart writes the stream.
    LoadedAcMod writer(ModelBuilder());
    // Only the bytes outlive this function. The writer model and its heap go away with it, so
    // nothing is shared with hAcMod but the version.
    grammar = GrammarStreamBytes(writer.heap.Allocator(), writer.model, SmallGrammar());
    ASSERT_FALSE(grammar.empty());
    // The fuzz target's input: model size, model, context stream.
    std::vector<uint8_t> seed(4 + model.size() + grammar.size());
    vx_PutU32LE(seed.data(), uint32_t(model.size()));
    std::memcpy(seed.data() + 4, model.data(), model.size());
    std::memcpy(seed.data() + 4 + model.size(), grammar.data(), grammar.size());
    WriteFuzzSeed("context_fst_stream", "small_grammar.bin", seed);
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed ASSERT, so the model's handle may still be
    // empty. The model is closed before the component it was created on.
    if (hAcMod.pObj != nullptr) { EXPECT_EQ(vx_ObjClose(&hAcMod), VX_OK); }
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  }
  // Writes the current grammar to a temporary file and creates a context from it on the given
  // model. The stream is closed and the file removed on success and failure alike, and the
  // creation's error goes back to the caller, as some tests expect one.
  VX_ERROR CreateFromFile(VX_HOBJ acmod, VX_HOBJ* h) {
    const std::string path = VxTempPath();
    VxWriteFile(path, grammar.data(), grammar.size());
    VX_STREAM_IN in{};
    EXPECT_EQ(vx_StreamInOpenFile(path.c_str(), TestHeap::Interface(), fx.heap.Instance(), &in), VX_OK);
    VX_ERROR e = vx_CreateCtx(hAsr, in.pFuncs, in.pInst, nullptr, 0, acmod, h);
    EXPECT_EQ(vx_StreamInClose(&in), VX_OK);
    std::remove(path.c_str());
    return e;
  }
  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hAcMod{};
  std::vector<uint8_t> model, grammar;
};

TEST_F(FstContextRealPiecesTest, FileStreamLoadsOnItsModelAndGoesOnTwoRecognizers) {
  VX_HOBJ hCtx{};
  ASSERT_EQ(CreateFromFile(hAcMod, &hCtx), VX_OK) << Text();
  ASSERT_NE(hCtx.pObj, nullptr);
  uint32_t has = 0;
  EXPECT_EQ(vx_CtxHasStrings(hCtx, &has), VX_OK);
  EXPECT_EQ(has, 1u);
  VX_HOBJ hRec1{}, hRec2{};
  ASSERT_EQ(vx_CreateRec(hAsr, &hRec1), VX_OK) << Text();
  ASSERT_EQ(vx_CreateRec(hAsr, &hRec2), VX_OK) << Text();
  // This only asks whether the context could be added. Neither recognizer takes it, so the answer
  // for the second does not depend on the first.
  for (VX_HOBJ r : {hRec1, hRec2}) {
    uint32_t can = 0;
    EXPECT_EQ(vx_RecCanAddCtx(r, hCtx, &can), VX_OK) << Text();
    EXPECT_EQ(can, 1u);
  }

  // The search FST the context lends, flattened into a file.
  void* itf = nullptr;
  // The handle is turned into its object to reach ICtxFst, which the public functions used here do
  // not offer.
  ASSERT_FALSE(vxi_HandleObject(hCtx)->QueryInterface(VX_IID_ICTXFST, &itf));
  Error e;
  FST* fst = static_cast<ICtxFst*>(itf)->BorrowAndResetFst(&e);
  ASSERT_FALSE(e) << Text();
  // Read through the FST interface, as the decoder walks it.
  const std::string paths = VxfstPathsOf(fst);
  // hmm 0 hmm 1 give word 1 (weight 10); hmm 2 hmm 2 give word 2 (20 + 5).
  EXPECT_NE(paths.find("0:1:10 1:-2:0."), std::string::npos) << paths;
  EXPECT_NE(paths.find("2:2:20 2:-2:5."), std::string::npos) << paths;

  EXPECT_EQ(vx_ObjClose(&hRec1), VX_OK);
  EXPECT_EQ(vx_ObjClose(&hRec2), VX_OK);
  EXPECT_EQ(vx_ObjClose(&hCtx), VX_OK);
}

TEST_F(FstContextRealPiecesTest, AnotherModelRefusesTheStream) {
  const std::vector<uint8_t> other = ModelBuilder("another-model").Build();
  FaultyIn in{&other, other.size()};
  VX_HOBJ hOther{}, hCtx{};
  ASSERT_EQ(vx_CreateAcMod(hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, &hOther), VX_OK) << Text();
  // The grammar was written for the default version, so the load must end in a data error and
  // leave the handle empty.
  EXPECT_EQ(vx_ErrorGetKind(CreateFromFile(hOther, &hCtx)), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(hCtx.pObj, nullptr);
  // TearDown closes hAcMod only; this second model has to be closed here, before the component
  // ends.
  EXPECT_EQ(vx_ObjClose(&hOther), VX_OK);
}

// Gives creation every true prefix of the stream, from no byte up to all but the last. The full
// length is left out because it would load.
TEST_F(FstContextRealPiecesTest, StreamCutAtEveryByteLeavesNothingBehind) {
  // The component and the model already hold blocks, so each round is compared with this count and
  // not with zero.
  const size_t before = fx.heap.LiveBlocks();
  for (size_t cut = 0; cut < grammar.size(); ++cut) {
    FaultyIn in{&grammar, cut};
    // At the cut the stream reports an interruption instead of an error. Creation then returns
    // VX_OK with an empty handle, so a caller must look at pObj to tell an interrupted load from a
    // finished one.
    in.error = VX_STREAM_INTERRUPTED;
    VX_HOBJ h{};
    EXPECT_EQ(vx_CreateCtx(hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, hAcMod, &h), VX_OK) << Text() << " cut " << cut;
    EXPECT_EQ(h.pObj, nullptr) << "cut " << cut;
    // An ASSERT, because after one leak the count would be wrong in each later round as well.
    ASSERT_EQ(fx.heap.LiveBlocks(), before) << "cut " << cut;
  }
}

TEST(FstContextOnTestRecognizers, BothAddTheContextWhichStaysLoadedUntilBothRemovedIt) {
  LoadedAcMod model(ModelBuilder());
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  FstContext* ctx = LoadGrammarContext(a, model.model, GrammarStreamBytes(a, model.model, SmallGrammar()));
  ASSERT_NE(ctx, nullptr);
  CallTrace trace;
  // The recognizers are given pointers to these objects on the stack, so both are released at the
  // end of the body, while factory, dist and trace still exist.
  FakeDynProgFactory factory(&a, &trace);
  FakeDistCalc dist(&trace);
  TestRecognizer* rec1 = nullptr;
  TestRecognizer* rec2 = nullptr;
  ASSERT_FALSE(TestRecognizer::Create(a, &factory, &dist, &trace, &rec1));
  ASSERT_FALSE(TestRecognizer::Create(a, &factory, &dist, &trace, &rec2));
  ASSERT_FALSE(rec1->AddContext(ctx)) << Text();
  uint32_t can = 0;
  // Being loaded in one recognizer must not stop another from taking the context.
  ASSERT_FALSE(rec2->CanAddContext(ctx, &can));
  EXPECT_EQ(can, 1u);
  ASSERT_FALSE(rec2->AddContext(ctx)) << Text();
  EXPECT_EQ(ctx->GetState(), kFstCtxStateLoaded);
  // The second recognizer still holds the context, so its state must stay loaded. Only the removal
  // from rec2 brings it back to idle.
  ASSERT_FALSE(rec1->RemoveContext(ctx));
  EXPECT_TRUE(ctx->IsLoaded());
  EXPECT_EQ(ctx->GetState(), kFstCtxStateLoaded);
  ASSERT_FALSE(rec2->RemoveContext(ctx));
  EXPECT_FALSE(ctx->IsLoaded());
  EXPECT_EQ(ctx->GetState(), kFstCtxStateIdle);
  rec1->DecRefCount();
  rec2->DecRefCount();
  ctx->DecRefCount();
}

// The decoder factory's transform for the loaded context names a hand-built
// result's words from the context's strings and user ids, and its rule and
// start rule from the context's grammar information.
TEST_F(FstContextRealPiecesTest, FactoryTransformNamesAResultsWords) {
  GrammarPlan plan = SmallGrammar();
  plan.userIds = {100, 101, 102};
  plan.activatables = {{"cmd", {0}}};  // id 10
  plan.startRules = {{"top", 0}};       // id 11
  {
    // Replaces the fixture's stream with one that carries user ids and rules, before
    // CreateFromFile reads it. The block ends the writer model's life once the bytes are made.
    LoadedAcMod writer(ModelBuilder());
    grammar = GrammarStreamBytes(writer.heap.Allocator(), writer.model, plan);
    ASSERT_FALSE(grammar.empty());
  }
  VX_HOBJ hCtx{};
  ASSERT_EQ(CreateFromFile(hAcMod, &hCtx), VX_OK) << Text();
  void* itf = nullptr;
  ASSERT_FALSE(vxi_HandleObject(hCtx)->QueryInterface(VX_IID_ICONTEXT, &itf));
  IContext* ctx = static_cast<IContext*>(itf);

  // The factory, result and transform get a heap of their own, so that it can be checked for zero
  // blocks while the context stays open on the fixture's heap.
  TestHeap scratch;
  OOCAllocator& mem = scratch.Allocator();
  DynProgFactory* factory = nullptr;
  ASSERT_FALSE(DynProgFactory::Create(mem, mem, &factory));
  NBestResult* r = nullptr;
  ASSERT_FALSE(NBestResult::Create(mem, mem, 2, ctx, &r));
  // A rule marker before both words, and one word without markers.
  const std::vector<std::vector<std::pair<uint32_t, uint32_t>>> hyps = {{{10, 1}, {1, 0}, {2, 0}}, {{2, 0}}};
  for (const auto& words : hyps) {
    NBestHypothesis* h = nullptr;
    ASSERT_FALSE(r->AddHypothesis(uint32_t(words.size()), &h));
    for (size_t i = 0; i < words.size(); ++i) {
      h->words[i].id = words[i].first;
      h->words[i].state = words[i].second;
      // Starts without user ids, so that the 101 and 102 expected below can only have come from
      // the transform.
      h->words[i].userIdHigh = kNoIdWord;
      h->words[i].userIdLow = kNoIdWord;
    }
  }
  INBestTransform* t = nullptr;
  ASSERT_FALSE(factory->CreateNBestResultExtraTransform(ctx, &t)) << Text();
  ASSERT_NE(t, nullptr);
  ASSERT_FALSE(r->ApplyTransform(t)) << Text();
  // Deleted before the names are read, so what it wrote into the result must stay valid without
  // it. The interface pointer is first cast to the object that was allocated.
  EXPECT_FALSE(OOC_PlacementDeleteObject(mem, t->CastToObject()));

  // Renders a hypothesis as "text#low user id" with blanks between words and "~" for a missing
  // text, so one comparison covers names, ids and word count.
  auto words = [&](uint32_t index) {
    NBestHypothesis* h = nullptr;
    EXPECT_FALSE(r->FetchHypothesis(index, &h));
    std::string s;
    for (uint32_t i = 0; h != nullptr && i < h->nbrWords; ++i) {
      const NBestWord& w = h->words[i];
      s += (i ? " " : "") + std::string(w.orthography ? w.orthography : "~") + "#" + std::to_string(w.userIdLow);
    }
    return s;
  };
  // Three entries went in and two come out: the marker is taken out of the words and shows up only
  // as the start rule checked below.
  EXPECT_EQ(words(0), "one#101 two#102");
  EXPECT_EQ(words(1), "two#102");
  NBestHypothesis* h = nullptr;
  ASSERT_FALSE(r->FetchHypothesis(0, &h));
  // With a marker the rule it names is given, here "cmd", and the grammar name is an empty string.
  // Without one the grammar name stays null and the start rule is the stored "top".
  EXPECT_STREQ(h->grammarName, "");
  EXPECT_STREQ(h->startRule, "cmd");
  ASSERT_FALSE(r->FetchHypothesis(1, &h));
  EXPECT_EQ(h->grammarName, nullptr);
  EXPECT_STREQ(h->startRule, "top");

  // The result was created with the context, so it is released before the handle is closed.
  r->DecRefCount();
  EXPECT_FALSE(OOC_PlacementDeleteObject(mem, factory));
  EXPECT_EQ(scratch.LiveBlocks(), 0u);
  EXPECT_EQ(vx_ObjClose(&hCtx), VX_OK);
}

}  // namespace
}  // namespace orvex
