// Components on several threads at once: each thread with its own heap,
// base component and objects, starting and terminating speech-recognition
// components in a loop while the others do the same. The registry they all
// share must keep every handle naming its own thread's component.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// One thread's work; returns a description of the first failure, or "".
std::string CreateAndTerminateLoop(int rounds) {
  TestHeap heap;
  VX_HCOMPONENT hBase{};
  if (vx_CreateBaseComponent(TestHeap::Interface(), heap.Instance(), nullptr, &hBase) != VX_OK) return "base";
  std::string failure;
  for (int i = 0; i < rounds && failure.empty(); ++i) {
    VX_HCOMPONENT hAsr{};
    if (vx_InitAsr(hBase, TestHeap::Interface(), heap.Instance(), &hAsr) != VX_OK) {
      failure = std::string("vx_InitAsr: ") + err_LastInfo().text;
      break;
    }
    VX_HOBJ hType{};
    uint16_t size = 0;
    if (vx_CreateAudioTypeSamples(hAsr, 16000, &hType) != VX_OK) {
      failure = std::string("vx_CreateAudioTypeSamples: ") + err_LastInfo().text;
    } else if (vx_AudioTypeGetFrameSize(hType, &size) != VX_OK || size != 384) {
      failure = "vx_AudioTypeGetFrameSize";
    } else if (i % 2 == 0 && vx_ObjClose(&hType) != VX_OK) {
      failure = "vx_ObjClose";
    }
    // Every other round leaves the audio type open for the termination.
    if (vx_ComponentTerminate(&hAsr) != VX_OK && failure.empty()) failure = "vx_ComponentTerminate";
  }
  if (vx_ComponentTerminate(&hBase) != VX_OK && failure.empty()) failure = "base terminate";
  if (heap.LiveBlocks() != 0 && failure.empty()) failure = "leaked blocks";
  return failure;
}

TEST(ComponentThreads, ConcurrentCreateAndTerminateKeepHandlesApart) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 1000;
  std::vector<std::string> failures(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      failures[t] = CreateAndTerminateLoop(kRounds);
    });
  }
  go = true;
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

}  // namespace

}  // namespace orvex
