// The public ICF functions over real pieces: an ICF written for a model
// loaded apart is compiled through vx_CreateFstCtxFromIcf on a model made
// by vx_CreateAcMod; the stream written loads with vx_CreateCtx on that
// model, goes on a recognizer, and its search network read back by the
// vxfst tool holds the expected paths. Refusals leave the component in
// the error state and finish both streams.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "acmod/acmod_test_util.h"
#include "context/builders/icf_format.h"
#include "context/fst/ictx_fst.h"
#include "context/tree/fsm.h"
#include "context/tree/lextree_context.h"
#include "fst/formats/fst_stream_builders.h"
#include "interfaces/icontext.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "orvex/vx_stream.h"
#include "platform/handle.h"
#include "platform/stream/byte_order.h"
#include "spell/pass1_spell_context.h"
#include "support/faulty_in.h"
#include "support/fst_testkit.h"
#include "support/fuzz_seed.h"
#include "support/icf_writer.h"
#include "support/test_component.h"

#ifndef VX_TOOL_EMULATOR
#define VX_TOOL_EMULATOR ""
#endif

namespace orvex {
namespace {

std::string Text() { return err_LastInfo().text; }

std::string TempPath() {
  char path[] = "/tmp/vx_context_icf_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  return path;
}

// The output of vxfst with those arguments.
std::string Vxfst(const std::string& args) {
  const std::string out = TempPath();
  const std::string cmd = std::string(VX_TOOL_EMULATOR) + " " VX_TEST_BINARY_DIR "/tools/fst/vxfst " + args + " >'" +
                          out + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  std::ifstream f(out);
  std::stringstream ss;
  ss << f.rdbuf();
  std::remove(out.c_str());
  EXPECT_TRUE(rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd << "\n" << ss.str();
  return ss.str();
}

// An output stream that counts pffinished.
struct CountedOut {
  std::vector<uint8_t> bytes;
  int finished = 0;
  static size_t Write(const void* p, size_t size, size_t count, void* s) {
    auto* t = static_cast<CountedOut*>(s);
    const auto* b = static_cast<const uint8_t*>(p);
    t->bytes.insert(t->bytes.end(), b, b + size * count);
    return count;
  }
  static int Seek(void*, long, int) { return 0; }
  static int Failed(void*) { return 0; }
  static int Finished(void* s, uint32_t) {
    ++static_cast<CountedOut*>(s)->finished;
    return 0;
  }
  static const VX_STREAM_OUT_FUNCS* Funcs() {
    static VX_STREAM_OUT_FUNCS f = [] {
      VX_STREAM_OUT_FUNCS g{};
      g.pfwrite = Write;
      g.pfseek = Seek;
      g.pferror = Failed;
      g.pffinished = Finished;
      return g;
    }();
    return &f;
  }
};

class IcfApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    model = Builder().Build();
    FaultyIn in{&model, model.size()};
    ASSERT_EQ(vx_CreateAcMod(hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, &hAcMod), VX_OK) << Text();
    // The same model loaded apart writes the ICF.
    LoadedAcMod writer(Builder());
    icf = IcfStreamBytes(writer.heap.Allocator(), writer.model, R3Plan());
    ASSERT_FALSE(icf.empty());
    // The fuzz target's input: model size, model, ICF stream.
    std::vector<uint8_t> seed(4 + model.size() + icf.size());
    vx_PutU32LE(seed.data(), uint32_t(model.size()));
    std::memcpy(seed.data() + 4, model.data(), model.size());
    std::memcpy(seed.data() + 4 + model.size(), icf.data(), icf.size());
    WriteFuzzSeed("context_icf_stream", "r3.bin", seed);
    WriteFuzzSeed("context_icf_lextree_stream", "r3.bin", seed);
    // The tree builder's seed: R3 without its BNF+ section, word 2 spoken.
    IcfPlan tree = R3Plan();
    tree.withBnf = false;
    tree.words[2].prons = {{2, {20}}};
    const std::vector<uint8_t> treeIcf = IcfStreamBytes(writer.heap.Allocator(), writer.model, tree);
    seed.resize(4 + model.size());
    seed.insert(seed.end(), treeIcf.begin(), treeIcf.end());
    WriteFuzzSeed("context_icf_tree_stream", "r3_words.bin", seed);
  }
  void TearDown() override {
    if (hAcMod.pObj != nullptr) { EXPECT_EQ(vx_ObjClose(&hAcMod), VX_OK); }
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  }
  static TinyAcModBuilder Builder(const char* version = "tiny-model-1") {
    TinyAcModBuilder b = RecognizerTinyAcMod(kFxLdaSectionId, version);
    b.wordTransitionPenalty = 30;
    return b;
  }
  VX_ERROR Compile(const std::vector<uint8_t>& bytes, CountedOut* out, FaultyIn* in, VX_HOBJ acmod) {
    *in = FaultyIn{&bytes, bytes.size()};
    return vx_CreateFstCtxFromIcf(hAsr, &FaultyIn::Funcs(), in, nullptr, 0, acmod, CountedOut::Funcs(), out, nullptr,
                                  0);
  }
  VX_ERROR Load(const std::vector<uint8_t>& bytes, VX_HOBJ acmod, VX_HOBJ* h) {
    FaultyIn in{&bytes, bytes.size()};
    return vx_CreateCtx(hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, acmod, h);
  }
  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hAcMod{};
  std::vector<uint8_t> model, icf;
};

TEST_F(IcfApiTest, R3CompilesIntoAStreamThatLoadsAndGoesOnARecognizer) {
  CountedOut out;
  FaultyIn in{};
  ASSERT_EQ(Compile(icf, &out, &in, hAcMod), VX_OK) << Text();
  EXPECT_EQ(out.finished, 1);
  EXPECT_FALSE(vx_ComponentIsInErrorState(hAsr));
  VX_HOBJ hCtx{};
  ASSERT_EQ(Load(out.bytes, hAcMod, &hCtx), VX_OK) << Text();
  ASSERT_NE(hCtx.pObj, nullptr);
  VX_HOBJ hRec{};
  ASSERT_EQ(vx_CreateRec(hAsr, &hRec), VX_OK) << Text();
  uint32_t can = 0;
  EXPECT_EQ(vx_RecCanAddCtx(hRec, hCtx, &can), VX_OK) << Text();
  EXPECT_EQ(can, 1u);

  // The search network, flattened into a file for vxfst.
  void* itf = nullptr;
  ASSERT_FALSE(vxi_HandleObject(hCtx)->QueryInterface(VX_IID_ICTXFST, &itf));
  Error e;
  FST* fst = static_cast<ICtxFst*>(itf)->BorrowAndResetFst(&e);
  ASSERT_FALSE(e) << Text();
  TestHeap scratch;
  FSTFlatBuilder* flat = nullptr;
  ASSERT_FALSE(FSTFlatBuilder::Create(scratch.Allocator(), scratch.Allocator(), &flat));
  Ref<FSTBuild> walked = BuildFst(scratch.Allocator(), ReachableFst(fst, true));
  ASSERT_FALSE(flat->ConvertFST(walked.Get())) << Text();
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  ASSERT_FALSE(flat->BorrowBuffer(&bytes, &size));
  const std::string path = TempPath();
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
  }
  ASSERT_FALSE(OOC_PlacementDeleteObject(scratch.Allocator(), flat));
  const std::string paths = Vxfst("paths 'bin:" + path + "'");
  std::remove(path.c_str());
  // HMM 0 gives word 3, HMMs 1 2 word 4, each after the rule label of
  // <main> and with the model's penalty.
  EXPECT_NE(paths.find("-2:1073741824:0 0:3:30"), std::string::npos) << paths;
  EXPECT_NE(paths.find("-2:1073741824:0 1:4:30 2:-2:0"), std::string::npos) << paths;

  EXPECT_EQ(vx_ObjClose(&hRec), VX_OK);
  EXPECT_EQ(vx_ObjClose(&hCtx), VX_OK);
}

TEST_F(IcfApiTest, TreeContextStreamLoadsOnItsModel) {
  // The R3 words without BNF+ information, the null word 2 given a
  // pronunciation: start -> 2 -> {3, 4} -> stop.
  IcfPlan s = R3Plan();
  s.withBnf = false;
  s.words[2].prons = {{2, {20}}};
  LoadedAcMod writer(Builder());
  const std::vector<uint8_t> bytes = IcfStreamBytes(writer.heap.Allocator(), writer.model, s);
  CountedOut out;
  FaultyIn in{&bytes, bytes.size()};
  ASSERT_EQ(vx_CreateTreeCtxFromIcf(hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, 1, 2, hAcMod, CountedOut::Funcs(), &out,
                                    nullptr, 0),
            VX_OK)
      << Text();
  EXPECT_EQ(out.finished, 1);
  VX_HOBJ hCtx{};
  ASSERT_EQ(Load(out.bytes, hAcMod, &hCtx), VX_OK) << Text();
  ASSERT_NE(hCtx.pObj, nullptr);
  uint32_t has = 0;
  EXPECT_EQ(vx_CtxHasUserIDs(hCtx, &has), VX_OK) << Text();
  EXPECT_EQ(has, 1u);
  void* itf = nullptr;
  ASSERT_FALSE(vxi_HandleObject(hCtx)->QueryInterface(VX_IID_ICONTEXT, &itf));
  EXPECT_EQ(static_cast<IContext*>(itf)->GetDpId(), VX_DPID_TREE);
  EXPECT_EQ(vx_ObjClose(&hCtx), VX_OK);
}

TEST_F(IcfApiTest, LexTreeContextStreamLoadsOnItsModel) {
  CountedOut out;
  FaultyIn in{&icf, icf.size()};
  ASSERT_EQ(vx_CreateLexTreeCtxFromIcf(hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, 0, hAcMod, CountedOut::Funcs(), &out,
                                       nullptr, 0),
            VX_OK)
      << Text();
  EXPECT_EQ(out.finished, 1);
  VX_HOBJ hCtx{};
  ASSERT_EQ(Load(out.bytes, hAcMod, &hCtx), VX_OK) << Text();
  ASSERT_NE(hCtx.pObj, nullptr);
  void* itf = nullptr;
  ASSERT_FALSE(vxi_HandleObject(hCtx)->QueryInterface(VX_IID_ICONTEXT, &itf));
  EXPECT_EQ(static_cast<IContext*>(itf)->GetDpId(), VX_DPID_LEXTREE);
  EXPECT_EQ(vx_ObjClose(&hCtx), VX_OK);
}

// The spelling builder turns the lexical-tree grammar into a letter loop:
// every word node is followed by one null node alone, which leads to what
// the first word node led to; the stream loads back as a spelling context
// with its derived word-pair context.
TEST_F(IcfApiTest, SpellContextStreamIsALetterLoopThatLoads) {
  CountedOut out;
  FaultyIn in{&icf, icf.size()};
  ASSERT_EQ(vx_CreateSpellCtxFromIcf(hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, hAcMod, CountedOut::Funcs(), &out,
                                     nullptr, 0),
            VX_OK)
      << Text();
  EXPECT_EQ(out.finished, 1);
  EXPECT_FALSE(vx_ComponentIsInErrorState(hAsr));
  VX_HOBJ hCtx{};
  ASSERT_EQ(Load(out.bytes, hAcMod, &hCtx), VX_OK) << Text();
  ASSERT_NE(hCtx.pObj, nullptr);
  void* itf = nullptr;
  ASSERT_FALSE(vxi_HandleObject(hCtx)->QueryInterface(VX_IID_ICONTEXT, &itf));
  EXPECT_EQ(static_cast<IContext*>(itf)->GetDpId(), VX_DPID_PASS1SPELL);
  ASSERT_FALSE(vxi_HandleObject(hCtx)->QueryInterface(VX_DPID_PASS1SPELL, &itf));
  ICtxPass1Spell* spell = static_cast<ICtxPass1Spell*>(itf);
  EXPECT_NE(spell->BorrowWordPairContext(), nullptr);
  ASSERT_NE(spell->BorrowLexTreeContext(), nullptr);
  fsm* graph = static_cast<LexTreeContext*>(static_cast<Context*>(spell->BorrowLexTreeContext()))->BorrowFsm();
  ASSERT_NE(graph, nullptr);
  const fsmnode* loop = nullptr;
  uint32_t words = 0;
  for (uint32_t id = 0; id < graph->GetNbrNodeIDs(); ++id) {
    const fsmnode* n = graph->GetNode(id);
    if (n == nullptr || n->IsNull() || n == graph->StartNode() || n == graph->StopNode()) continue;
    ++words;
    ASSERT_NE(n->followers, nullptr) << id;
    ASSERT_EQ(n->followers[0] & kFslCountMask, 1u) << id;
    const fsmnode* f = graph->GetNode(n->followers[1]);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->IsNull()) << id;
    if (loop == nullptr) loop = f;
    EXPECT_EQ(f, loop) << "one null node follows every word";
  }
  EXPECT_GT(words, 1u);
  ASSERT_NE(loop, nullptr);
  EXPECT_NE(loop->followers, nullptr) << "the null node leads on";
  EXPECT_EQ(vx_ObjClose(&hCtx), VX_OK);
}

TEST_F(IcfApiTest, EachStreamIsRefusedOnAnotherModel) {
  LoadedAcMod writer(Builder());
  IcfPlan words = R3Plan();
  words.withBnf = false;
  words.words[2].prons = {{2, {20}}};
  const std::vector<uint8_t> treeIcf = IcfStreamBytes(writer.heap.Allocator(), writer.model, words);
  const std::vector<uint8_t> other = Builder("another-model").Build();
  FaultyIn oin{&other, other.size()};
  VX_HOBJ hOther{};
  ASSERT_EQ(vx_CreateAcMod(hAsr, &FaultyIn::Funcs(), &oin, nullptr, 0, &hOther), VX_OK) << Text();
  struct Case {
    const char* name;
    std::function<VX_ERROR(CountedOut&, FaultyIn&, VX_HOBJ)> compile;
  };
  const std::vector<Case> cases = {
      {"FST", [&](CountedOut& o, FaultyIn& i, VX_HOBJ m) { return Compile(icf, &o, &i, m); }},
      {"tree",
       [&](CountedOut& o, FaultyIn& i, VX_HOBJ m) {
         i = FaultyIn{&treeIcf, treeIcf.size()};
         return vx_CreateTreeCtxFromIcf(hAsr, &FaultyIn::Funcs(), &i, nullptr, 0, 1, 2, m, CountedOut::Funcs(), &o,
                                        nullptr, 0);
       }},
      {"lexical tree",
       [&](CountedOut& o, FaultyIn& i, VX_HOBJ m) {
         i = FaultyIn{&icf, icf.size()};
         return vx_CreateLexTreeCtxFromIcf(hAsr, &FaultyIn::Funcs(), &i, nullptr, 0, 0, m, CountedOut::Funcs(), &o,
                                           nullptr, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountedOut out;
    FaultyIn in{};
    ASSERT_EQ(c.compile(out, in, hAcMod), VX_OK) << Text();
    VX_HOBJ hCtx{};
    EXPECT_EQ(vx_ErrorGetKind(Load(out.bytes, hOther, &hCtx)), uint32_t(VX_ERRKIND_DATA));
    EXPECT_EQ(hCtx.pObj, nullptr);
    // The ICF, written for this model, is refused by the other one too.
    CountedOut out2;
    EXPECT_EQ(vx_ErrorGetKind(c.compile(out2, in, hOther)), uint32_t(VX_ERRKIND_DATA));
  }
  EXPECT_EQ(vx_ObjClose(&hOther), VX_OK);
}

TEST_F(IcfApiTest, RefusalsFinishBothStreamsAndSetTheErrorState) {
  LoadedAcMod writer(Builder());
  const std::vector<uint8_t> wrongType =
      IcfStreamBytes(writer.heap.Allocator(), writer.model, R3Plan(), 0x35D6283Cu);
  IcfPlan noBnf = R3Plan();
  noBnf.withBnf = false;
  const std::vector<uint8_t> treeIcf = IcfStreamBytes(writer.heap.Allocator(), writer.model, noBnf);
  struct Case {
    const char* name;
    std::function<VX_ERROR(CountedOut&, FaultyIn&)> call;
    uint32_t kind;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"wrong block type",
       [&](CountedOut& o, FaultyIn& i) { return Compile(wrongType, &o, &i, hAcMod); }, VX_ERRKIND_DATA,
       "Context is not in icf format"},
      {"model handle of another kind",
       [&](CountedOut& o, FaultyIn& i) { return Compile(icf, &o, &i, hAsr); }, VX_ERRKIND_ARG, nullptr},
      {"a BNF+ section given to the tree builder",
       [&](CountedOut& o, FaultyIn& i) {
         i = FaultyIn{&icf, icf.size()};
         return vx_CreateTreeCtxFromIcf(hAsr, &FaultyIn::Funcs(), &i, nullptr, 0, 0, 4, hAcMod, CountedOut::Funcs(),
                                        &o, nullptr, 0);
       },
       VX_ERRKIND_DATA, "TreeContextBuilder excepts section BINBLOCKCTXICF_SECTIONID_BNFINFO to be absent!"},
      {"tree mode 3",
       [&](CountedOut& o, FaultyIn& i) {
         i = FaultyIn{&treeIcf, treeIcf.size()};
         return vx_CreateTreeCtxFromIcf(hAsr, &FaultyIn::Funcs(), &i, nullptr, 0, 3, 4, hAcMod, CountedOut::Funcs(),
                                        &o, nullptr, 0);
       },
       VX_ERRKIND_INTERNAL, nullptr},
      {"lexical-tree kind 5",
       [&](CountedOut& o, FaultyIn& i) {
         i = FaultyIn{&icf, icf.size()};
         return vx_CreateLexTreeCtxFromIcf(hAsr, &FaultyIn::Funcs(), &i, nullptr, 0, 5, hAcMod, CountedOut::Funcs(),
                                           &o, nullptr, 0);
       },
       VX_ERRKIND_INTERNAL, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountedOut out;
    FaultyIn in{};
    const VX_ERROR e = c.call(out, in);
    EXPECT_EQ(vx_ErrorGetKind(e), c.kind) << Text();
    if (c.text != nullptr) {
      EXPECT_STREQ(Text().c_str(), c.text);
    }
    EXPECT_TRUE(vx_ComponentIsInErrorState(hAsr));
    EXPECT_EQ(out.finished, 1);
    EXPECT_TRUE(out.bytes.empty());
  }
}

}  // namespace
}  // namespace orvex
