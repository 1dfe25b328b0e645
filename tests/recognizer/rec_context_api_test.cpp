// Contexts on recognizers through the public functions, over real pieces (a
// model made by vx_CreateAcMod, word lists, the recognizer and the
// single-thread recognizer): the test for adding agrees with the add; every
// order of the application's add, context close, recognizer close, remove
// and component termination frees all it made, and a refused close says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/fx_config.h"
#include "interfaces/icontext.h"
#include "interfaces/irecognizer.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_context.h"
#include "orvex/vx_stream.h"
#include "platform/handle.h"
#include "support/faulty_in.h"
#include "support/icf_writer.h"
#include "support/strec_fakes.h"
#include "support/test_component.h"
#include "support/tiny_acmod.h"

namespace orvex {
namespace {

std::string Text() { return err_LastInfo().text; }
uint32_t Kind(VX_ERROR e) { return vx_ErrorGetKind(e); }

const ::VX_TRANSCRIPTION kPhonB[] = {{VX_TRANSTYPE_PHONETIC, "b", 2}};
const ::VX_GRM_TERMINAL kWordB[] = {{"b", 0, 5, kPhonB, 1}};

enum class RecKind { Rec, SingleThreadRec };

// The component with its model, a recognizer of the given kind and a list
// on the model, made through the public functions.
struct Engine {
  explicit Engine(RecKind kind) {
    heapBefore = fx.heap.LiveBlocks();
    EXPECT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    model = RecognizerTinyAcMod(kFxLdaSectionId).Build();
    FaultyIn in{&model, model.size()};
    EXPECT_EQ(vx_CreateAcMod(hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, &hAcMod), VX_OK) << Text();
    if (kind == RecKind::Rec) {
      EXPECT_EQ(vx_CreateRec(hAsr, &hRec), VX_OK) << Text();
    } else {
      EXPECT_EQ(vx_CreateAudioTypeSamples(hAsr, 16000, &hType), VX_OK);
      EXPECT_EQ(vx_CreateSingleThreadRec(hAsr, &FakeApp::kEvents, &app, 1000, hType, &hRec), VX_OK) << Text();
    }
    hList = List(true);
  }
  // An empty list on the model, committed when asked, with one word.
  VX_HOBJ List(bool commit) {
    VX_HOBJ h{};
    EXPECT_EQ(vx_CreateEmptyListCtx(hAsr, hAcMod, VX_LISTCTX_STRINGS_KEEP_IDS, 32, &h), VX_OK) << Text();
    VX_GRM_ADD_STATUS st{};
    EXPECT_EQ(vx_ListCtxAddTermSeq(h, kWordB, 1, &st), VX_OK) << Text();
    if (commit) {
      EXPECT_EQ(vx_ListCtxCommit(h), VX_OK) << Text();
    }
    return h;
  }

  BaseComponentFixture fx;
  size_t heapBefore = 0;
  std::vector<uint8_t> model;
  FakeApp app;
  VX_HCOMPONENT hAsr{};
  VX_HOBJ hAcMod{}, hType{}, hRec{}, hList{};
};

enum Step { kAdd, kCloseCtx, kCloseRec, kRemove, kTerminate };
const char* const kStepNames[] = {"add", "close context", "close recognizer", "remove", "terminate"};

// Runs the steps in order; a step whose handle is gone is skipped, a step
// the engine refuses is allowed (the order may be wrong), and whatever the
// order, the component's termination at the end frees every block.
void RunOrder(RecKind kind, const std::array<Step, 5>& order) {
  Engine e(kind);
  bool terminated = false;
  for (Step s : order) {
    if (terminated) break;
    switch (s) {
      case kAdd:
        if (e.hList.pObj != nullptr && e.hRec.pObj != nullptr) {
          EXPECT_EQ(vx_RecAddCtx(e.hRec, e.hList), VX_OK) << Text();
        }
        break;
      case kCloseCtx:
        EXPECT_EQ(vx_ObjClose(&e.hList), VX_OK) << "a context on a recognizer may be closed: " << Text();
        break;
      case kCloseRec:
        (void)vx_ObjClose(&e.hRec);  // refused while a context is added
        break;
      case kRemove:
        if (e.hList.pObj != nullptr && e.hRec.pObj != nullptr) (void)vx_RecRemoveCtx(e.hRec, e.hList);
        break;
      case kTerminate:
        ASSERT_EQ(vx_ComponentTerminate(&e.hAsr), VX_OK) << Text();
        terminated = true;
        break;
    }
  }
  if (!terminated) {
    ASSERT_EQ(vx_ComponentTerminate(&e.hAsr), VX_OK) << Text();
  }
  EXPECT_EQ(e.fx.heap.LiveBlocks(), e.heapBefore);
}

class RecContextApiTest : public ::testing::TestWithParam<RecKind> {};

TEST_P(RecContextApiTest, EveryOrderOfAddCloseRemoveAndTerminateFreesEverything) {
  std::array<Step, 5> order = {kAdd, kCloseCtx, kCloseRec, kRemove, kTerminate};
  do {
    std::string names;
    for (Step s : order) names += std::string(kStepNames[s]) + ", ";
    SCOPED_TRACE(names);
    RunOrder(GetParam(), order);
    if (HasFatalFailure()) return;
  } while (std::next_permutation(order.begin(), order.end()));
}

// A close refused while a context is added names the context and the call
// that must come first; after that call the close goes through.
TEST_P(RecContextApiTest, RefusedCloseNamesTheContextAndTheCallToMakeFirst) {
  Engine e(GetParam());
  ASSERT_EQ(vx_RecAddCtx(e.hRec, e.hList), VX_OK) << Text();
  VX_HOBJ copy = e.hRec;
  const VX_ERROR refused = vx_ObjClose(&copy);
  ASSERT_EQ(Kind(refused), uint32_t{VX_ERRKIND_STATE});
  EXPECT_EQ(err_LastInfo().code, refused);
  const std::string text = Text();
  char ctx[32];
  std::snprintf(ctx, sizeof ctx, "%p", e.hList.pObj);
  EXPECT_NE(text.find(ctx), std::string::npos) << text;
  EXPECT_NE(text.find("vx_RecRemoveCtx"), std::string::npos) << text;
  EXPECT_EQ(copy.pObj, e.hRec.pObj) << "a refused close keeps the handle";
  // The recognizer lends its added contexts by index, and none past them.
  void* rec = nullptr;
  void* list = nullptr;
  ASSERT_FALSE(vxi_HandleObject(e.hRec)->QueryInterface(VX_IID_IRECOGNIZER, &rec));
  ASSERT_FALSE(vxi_HandleObject(e.hList)->QueryInterface(VX_IID_ICONTEXT, &list));
  EXPECT_EQ(static_cast<IRecognizer*>(rec)->BorrowContext(0), static_cast<IContext*>(list));
  EXPECT_EQ(static_cast<IRecognizer*>(rec)->BorrowContext(1), nullptr);
  ASSERT_EQ(vx_RecRemoveCtx(e.hRec, e.hList), VX_OK) << Text();
  EXPECT_EQ(vx_ObjClose(&e.hRec), VX_OK) << Text();
  EXPECT_EQ(vx_ComponentTerminate(&e.hAsr), VX_OK) << Text();
  EXPECT_EQ(e.fx.heap.LiveBlocks(), e.heapBefore);
}

// A list that no recognizer can take (never committed, changed since its
// commit) is refused by the test for adding and by the add alike, with the
// reason; once committed both take it.
TEST_P(RecContextApiTest, TheTestForAddingAndTheAddAgreeOnAnUncommittedList) {
  Engine e(GetParam());
  struct Case {
    const char* name;
    bool commitFirst;
    const char* reason;
  } cases[] = {
      {"never committed", false, "not committed"},
      {"changed since its commit", true, "changed since its commit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VX_HOBJ h = e.List(c.commitFirst);
    if (c.commitFirst) {
      VX_GRM_ADD_STATUS st{};
      const ::VX_GRM_TERMINAL more[] = {{"bb", 0, 6, kPhonB, 1}};
      ASSERT_EQ(vx_ListCtxAddTermSeq(h, more, 1, &st), VX_OK) << Text();
    }
    uint32_t can = 7;
    ASSERT_EQ(vx_RecCanAddCtx(e.hRec, h, &can), VX_OK) << Text();
    EXPECT_EQ(can, 0u);
    const VX_ERROR refused = vx_RecAddCtx(e.hRec, h);
    ASSERT_EQ(Kind(refused), uint32_t{VX_ERRKIND_ARG}) << Text();
    const std::string text = Text();
    EXPECT_EQ(text.rfind("hCtx", 0), 0u) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_NE(text.find("vx_ListCtxCommit"), std::string::npos) << text;

    ASSERT_EQ(vx_ListCtxCommit(h), VX_OK) << Text();
    ASSERT_EQ(vx_RecCanAddCtx(e.hRec, h, &can), VX_OK) << Text();
    EXPECT_EQ(can, 1u);
    EXPECT_EQ(vx_RecAddCtx(e.hRec, h), VX_OK) << Text();
    EXPECT_EQ(vx_RecRemoveCtx(e.hRec, h), VX_OK) << Text();
    EXPECT_EQ(vx_ObjClose(&h), VX_OK);
  }
  EXPECT_EQ(vx_ComponentTerminate(&e.hAsr), VX_OK) << Text();
  EXPECT_EQ(e.fx.heap.LiveBlocks(), e.heapBefore);
}

// A lexical-tree context whose tree has no silence branch: the single-thread
// recognizer takes it, but an utterance cannot start on it.
VX_HOBJ UnrunnableLexTree(Engine& e) {
  void* acmod = nullptr;
  EXPECT_FALSE(vxi_HandleObject(e.hAcMod)->QueryInterface(VX_IID_IACMOD, &acmod));
  const std::vector<uint8_t> icf = IcfStreamBytes(e.fx.heap.Allocator(), static_cast<IAcMod*>(acmod), R3Plan());
  FaultyIn in{&icf, icf.size()};
  VX_STREAM_OUT out{};
  EXPECT_EQ(vx_StreamOutOpenMemory(TestHeap::Interface(), e.fx.heap.Instance(), &out), VX_OK);
  EXPECT_EQ(vx_CreateLexTreeCtxFromIcf(e.hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, 0, e.hAcMod, out.pFuncs,
                                       out.pInst, nullptr, 0),
            VX_OK)
      << Text();
  const void* bytes = nullptr;
  size_t size = 0;
  EXPECT_EQ(vx_StreamOutBorrowMemory(out, &bytes, &size), VX_OK);
  const std::vector<uint8_t> stream(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
  EXPECT_EQ(vx_StreamOutClose(&out), VX_OK);
  VX_HOBJ h{};
  FaultyIn ctx{&stream, stream.size()};
  EXPECT_EQ(vx_CreateCtx(e.hAsr, &FaultyIn::Funcs(), &ctx, nullptr, 0, e.hAcMod, &h), VX_OK) << Text();
  return h;
}

enum AfterFailure { kRemoveCtx, kCloseCtxAfter, kCloseStrec, kTerminateAsr };
const char* const kAfterNames[] = {"remove", "close context", "close recognizer", "terminate"};

// A processing call that fails inside the utterance (a context that cannot
// start its utterance, the application's pfevent failing) leaves the
// single-thread recognizer able to remove the context, close and terminate,
// in any order, and nothing stays allocated.
TEST(RecFailedProcessTest, EveryOrderAfterAFailedProcessFreesEverything) {
  const std::vector<int16_t> pcm = StrecSignal(16000, 200, 300, 200);
  struct Failure {
    const char* name;
    bool lexTree;  // else the word list with a failing pfevent
    const char* text;
  } failures[] = {{"no silence branch", true, "silence branch"}, {"pfevent fails", false, "pfevent"}};
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    std::array<AfterFailure, 4> order = {kRemoveCtx, kCloseCtxAfter, kCloseStrec, kTerminateAsr};
    do {
      std::string names;
      for (AfterFailure s : order) names += std::string(kAfterNames[s]) + ", ";
      SCOPED_TRACE(names);
      Engine e(RecKind::SingleThreadRec);
      VX_HOBJ hCtx = e.hList;
      if (f.lexTree) {
        EXPECT_EQ(vx_ObjClose(&e.hList), VX_OK);
        hCtx = UnrunnableLexTree(e);
      }
      e.hList = VX_HOBJ{};
      ASSERT_EQ(vx_RecAddCtx(e.hRec, hCtx), VX_OK) << Text();
      e.app = FakeApp();
      if (!f.lexTree) e.app.eventResult = VX_ERR_BASE | VX_ERRKIND_INTERNAL;
      for (size_t at = 0; at < pcm.size(); at += 320) e.app.blocks.push_back({pcm.data() + at, 640});
      const VX_ERROR failed = vx_SingleThreadRecProcess(e.hRec, &FakeApp::kAudioIn, &e.app);
      ASSERT_NE(failed, VX_OK);
      EXPECT_NE(Text().find(f.text), std::string::npos) << Text();
      EXPECT_EQ(e.app.starts, 1u);
      EXPECT_EQ(e.app.stops, 1u);
      bool removed = false, terminated = false;
      for (AfterFailure s : order) {
        switch (s) {
          case kRemoveCtx:
            if (hCtx.pObj != nullptr && e.hRec.pObj != nullptr) {
              EXPECT_EQ(vx_RecRemoveCtx(e.hRec, hCtx), VX_OK) << Text();
              removed = true;
            }
            break;
          case kCloseCtxAfter:
            EXPECT_EQ(vx_ObjClose(&hCtx), VX_OK) << Text();
            break;
          case kCloseStrec:
            if (e.hRec.pObj == nullptr) break;
            if (removed) {
              EXPECT_EQ(vx_ObjClose(&e.hRec), VX_OK) << Text();
            } else {
              EXPECT_EQ(Kind(vx_ObjClose(&e.hRec)), uint32_t{VX_ERRKIND_STATE}) << "refused while the context is added";
            }
            break;
          case kTerminateAsr:
            ASSERT_EQ(vx_ComponentTerminate(&e.hAsr), VX_OK) << Text();
            terminated = true;
            break;
        }
        if (terminated) break;
      }
      if (!terminated) {
        ASSERT_EQ(vx_ComponentTerminate(&e.hAsr), VX_OK) << Text();
      }
      EXPECT_EQ(e.fx.heap.LiveBlocks(), e.heapBefore);
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecContextApiTest, ::testing::Values(RecKind::Rec, RecKind::SingleThreadRec),
                         [](const ::testing::TestParamInfo<RecKind>& i) {
                           return i.param == RecKind::Rec ? std::string("Rec") : std::string("SingleThreadRec");
                         });

}  // namespace
}  // namespace orvex
