/*
 * Feeds small block streams to the ASR component's stream-info factory and checks which block
 * types it accepts. MakeStream builds the bytes, and the fixture's Create opens a reader on them,
 * calls the factory and compares the type reported by the result. The tests cover a stream without
 * a type, an unknown type and a list of context types.
 */
#include <gtest/gtest.h>

#include <vector>

#include "component/asr_component.h"
#include "recognizer/asr_stream_info_factory.h"
#include "orvex/vx_asr.h"
#include "platform/stream/binblock.h"
#include "platform/stream/mem_stream.h"
#include "support/block_bytes.h"
#include "support/test_component.h"

namespace orvex {

namespace {

// A one-section block stream, typed or not.
std::vector<uint8_t> MakeStream(OOCAllocator& mem, bool typed, uint32_t blockType) {
  // The assertions sit in a lambda returning void because gtest's ASSERT macros can't be used in a
  // function that returns a value. A failure leaves only the lambda.
  return BlockBytes(mem, [&](BinBlockStreamWriter& w) {
    if (typed) {
      ASSERT_FALSE(w.SetBlockType(blockType, 0x10000, 1));
    }
    const uint8_t payload[4] = {1, 2, 3, 4};
    ASSERT_FALSE(w.WriteWholeSection(7, 0x10000, payload, sizeof payload));
  });
}

class AsrStreamInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    asr = vxi_HandleComponent(hAsr);
  }
  void TearDown() override { EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK); }
  // Runs the component's stream-info factory on a stream.
  Error Create(bool typed, uint32_t type, StreamInfo** info) {
    OOCAllocator& mem = asr->BorrowAllocator();
    std::vector<uint8_t> bytes = MakeStream(mem, typed, type);
    BinBlockStreamReader* reader = nullptr;
    Error e = BinBlockStreamReader::CreateFromBuffer(mem, mem, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                                     0, &reader);
    // Records the failure and then returns, since ASSERT isn't possible here and the reader must
    // not be used after an error.
    EXPECT_FALSE(e);
    if (e) return e;
    e = asr->CreateStreamInfo(reader, info);
    // On success the info is checked, released and nulled here, so callers own nothing. On failure
    // it stays as the factory left it, for the caller to inspect.
    if (!e) {
      // Starts at 1 so that the 0 expected for an untyped stream must really have been written by
      // GetType.
      uint32_t t = 1;
      EXPECT_FALSE((*info)->GetType(&t));
      EXPECT_EQ(t, typed ? type : 0u);
      (*info)->DecRefCount();
      *info = nullptr;
    }
    reader->DecRefCount();
    return e;
  }
  BaseComponentFixture fx;
  VX_OBJ hAsr{};
  Component* asr = nullptr;
};

TEST_F(AsrStreamInfoTest, StreamWithoutBlockTypeGetsAPlainStreamInfo) {
  StreamInfo* info = nullptr;
  EXPECT_FALSE(Create(false, 0, &info));
}

TEST_F(AsrStreamInfoTest, UnknownBlockTypeIsAnArgumentError) {
  // A non-null dummy, so the final check shows that the factory nulls the pointer when it refuses
  // a type.
  StreamInfo* info = reinterpret_cast<StreamInfo*>(1);
  Error e = Create(true, 0x10180011u, &info);
  EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "Unknown stream type for asr component.");
  EXPECT_EQ(info, nullptr);
}

TEST_F(AsrStreamInfoTest, EveryContextStreamTypeHasItsStreamInfo) {
  // The context streams have theirs (tests/context, tests/slm).
  const uint32_t contexts[] = {0x13497D2Eu, 0x15A9A6EFu, 0x18B34CF6u, 0x35D6283Cu, 0x3506F4C8u,
                               0x35CC4CDCu, 0x3B9E822Au, 0x17AC8D77u, 0x196C1730u};
  // These nine types also appear in the known list of the InitAsrTest table test. The lists are
  // separate, so a new context type has to be added to both.
  for (uint32_t t : contexts) {
    StreamInfo* info = nullptr;
    EXPECT_FALSE(Create(true, t, &info)) << std::hex << t;
  }
}

}  // namespace

}  // namespace orvex
