// A state error's details name the operation and the state that refused it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "orvex/vx_asr.h"
#include "orvex/vx_audio_chain.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_fx.h"
#include "orvex/vx_stream.h"
#include "platform/handle.h"
#include "api_lowmem/lowmem_fixtures.h"

namespace orvex {
namespace {

// Provokes failures through the public calls and checks that the returned error's kind and the
// last-error record describe the same failure. The cases cover state, argument, resource and
// callback errors. Each test builds its component on the heap of a base fixture, which checks at
// its end that no block is left, so handles are closed and the component terminated before the
// fixture goes out of scope.
TEST(StateErrorDetails, NameTheOperationAndTheState) {
  BaseComponentFixture base;
  VX_HCOMPONENT hAsr{};
  ASSERT_EQ(vx_InitAsr(base.hBase, TestHeap::Interface(), base.heap.Instance(), &hAsr), VX_OK);
  VX_HOBJ hFx{}, hRec{}, hSource{};
  ASSERT_EQ(vx_CreateFx(hAsr, &hFx), VX_OK);
  ASSERT_EQ(vx_CreateRec(hAsr, &hRec), VX_OK) << err_LastInfo().text;
  ASSERT_EQ(vx_CreateAudioSource(hAsr, &hSource), VX_OK);
  const int16_t* pcm = nullptr;
  uint32_t n = 0, t = 0, f = 0;
  VX_HOBJ hResult{};
  // The lambdas capture the handles by reference and run only in the loop below, so the three
  // objects must stay open until it ends.
  struct Case {
    const char* operation;
    std::function<VX_ERROR()> call;
  } cases[] = {
      {"vx_FxSetGain", [&] { return vx_FxSetGain(hFx, 32768); }},
      {"vx_FxBorrowBufferedPCM", [&] { return vx_FxBorrowBufferedPCM(hFx, &pcm, &n, &t, &f); }},
      {"vx_RecCreateResult", [&] { return vx_RecCreateResult(hRec, &hResult); }},
      {"vx_AudioSourceBreak", [&] { return vx_AudioSourceBreak(hSource); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    const VX_ERROR e = c.call();
    ASSERT_EQ(vx_ErrorGetKind(e), uint32_t{VX_ERRKIND_STATE});
    VX_ERROR_INFO info{};
    ASSERT_EQ(vx_ErrorGetLastInfo(&info), VX_OK);
    EXPECT_EQ(info.code, e);
    // "0x", eight digits and the terminator take 11 of the 16 bytes. A stateId of 26 becomes
    // "0x0000001A", and the error text must hold that same zero-padded, upper-case form.
    char state[16];
    std::snprintf(state, sizeof state, "0x%08X", static_cast<unsigned>(info.stateId));
    const std::string text = info.text;
    EXPECT_NE(text.find(c.operation), std::string::npos) << text;
    EXPECT_NE(text.find(state), std::string::npos) << text;
  }
  for (VX_OBJ* h : {&hFx, &hRec, &hSource}) EXPECT_EQ(vx_ObjClose(h), VX_OK);
  EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
}

// The splitter takes the three modes the header lists and refuses others.
TEST(ArgumentDetails, SplitterModesBeyondTheListedOnesAreRefused) {
  BaseComponentFixture base;
  VX_HCOMPONENT hAsr{};
  ASSERT_EQ(vx_InitAsr(base.hBase, TestHeap::Interface(), base.heap.Instance(), &hAsr), VX_OK);
  for (uint32_t mode : {0u, 1u, 2u}) {
    VX_HOBJ h{};
    EXPECT_EQ(vx_CreateSplitter(hAsr, 2, mode, &h), VX_OK) << mode;
    EXPECT_EQ(vx_ObjClose(&h), VX_OK);
  }
  // Starts out null, so the check on pObj shows that the refused call left no object behind; there
  // is nothing to close.
  VX_HOBJ h{};
  EXPECT_EQ(vx_ErrorGetKind(vx_CreateSplitter(hAsr, 2, 3, &h)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "mode");
  EXPECT_EQ(h.pObj, nullptr);
  EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
}

// The library's own memory stream that cannot grow is short of memory, not
// a failing callback of the application.
TEST(StreamErrorDetails, OwnMemoryStreamThatCannotGrowIsAResourceError) {
  ConfiguredFx f;
  TestHeap& heap = f.base.heap;
  uint64_t refusals = 0;
  // Refuses a later allocation each round until the call finishes without meeting the refusal:
  // with five allocations, k = 6 injects nothing, the call must succeed and the loop ends.
  for (uint64_t k = 1;; ++k) {
    SCOPED_TRACE(::testing::Message() << "allocation " << k << " refused");
    VX_STREAM_OUT out{};
    ASSERT_EQ(vx_StreamOutOpenMemory(TestHeap::Interface(), heap.Instance(), &out), VX_OK);
    // One heap serves all rounds, so only a change in this count tells whether this round's
    // refusal happened.
    const uint64_t before = heap.FailuresInjected();
    heap.FailAt(k);
    const VX_ERROR e = vx_EnvAdaptArchive(f.hFx, out.pFuncs, out.pInst, nullptr, 0);
    const bool injected = heap.FailuresInjected() != before;
    heap.FailAt(0);
    ASSERT_EQ(vx_StreamOutClose(&out), VX_OK);
    if (!injected) {
      EXPECT_EQ(e, VX_OK) << err_LastInfo().text;
      break;
    }
    if (e == VX_OK) continue;  // a refusal the call absorbs (a log entry dropped)
    ++refusals;
    EXPECT_EQ(vx_ErrorGetKind(e), uint32_t{VX_ERRKIND_RESOURCE}) << err_LastInfo().text;
    // The stream has been closed since the failure, so this also requires that a successful close
    // leaves the last-error record alone.
    EXPECT_EQ(err_LastInfo().code, e);
  }
  // Without this, the test would pass even if no refusal ever surfaced as an error.
  EXPECT_GE(refusals, 1u);
  f.End();
}

// An application's stream whose write fails stays a callback error.
TEST(StreamErrorDetails, FailingApplicationStreamStaysACallbackError) {
  ConfiguredFx f;
  // The write callback reports zero items written, which is a short write by the fwrite
  // convention. The callbacks ignore their arguments, so a null instance will do.
  static const VX_STREAM_OUT_FUNCS kRefusing = {
      [](const void*, size_t, size_t, void*) -> size_t { return 0; }, [](void*, long, int) { return 0; },
      [](void*) { return 1; }, [](void*, uint32_t) { return 0; }};
  const VX_ERROR e = vx_EnvAdaptArchive(f.hFx, &kRefusing, nullptr, nullptr, 0);
  EXPECT_EQ(vx_ErrorGetKind(e), uint32_t{VX_ERRKIND_CALLBACK});
  EXPECT_STREQ(err_LastInfo().text, "pfwrite");
  f.End();
}

}  // namespace
}  // namespace orvex
