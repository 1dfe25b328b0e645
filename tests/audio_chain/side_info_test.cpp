/*
 * Tests the extractor that takes values hidden in the lowest bit of 16-bit samples and puts them
 * as bytes behind the samples. SetKind prepares it for a frame type, and Feed hands it one chunk
 * in a buffer that it works on in place. The hidden bits begin with a 40-bit header that marks the
 * frame start, followed by the values, lowest bit first, with a zero stuffed in after five ones in
 * a row. The tests cover finding the header in chunks of any size, the resulting types and bytes,
 * and the errors for malformed or badly sized frames.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/extract_lsb_info.h"
#include "audio_chain/chain_fixtures.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

std::string LastMessage() {
  const VX_ERROR_INFO& info = err_LastInfo();
  return info.text;
}

// One extractor serves a whole test. SetKind can be called again on it, so each entry of a case
// table begins with a fresh type and a fresh start.
struct SideInfoTest : ::testing::Test {
  TestHeap heap;
  ExtractLSbInfo x{&heap.Allocator()};
  AudioType in{&heap.Allocator()};

  void SetKind(uint16_t kind, uint16_t n = 192) {
    AudioTypeState s = SampleState(16000, n, kind);
    ASSERT_FALSE(in.Reset());
    ASSERT_FALSE(in.SetTypeFromState(&s));
    ASSERT_FALSE(x.SetInputAudioType(&in));
    x.Start();
  }
  // Feeds one chunk of samples; gives the output frame when one is valid.
  bool Feed(const int16_t* samples, uint32_t n, std::vector<uint8_t>* out, Error* err = nullptr) {
    // The output replaces the input in the same buffer and can be larger than the chunk: 13
    // samples are 26 bytes, while a finished frame of 64 samples and one value needs 129.
    std::vector<uint8_t> buf(n * 2 + 400);
    std::memcpy(buf.data(), samples, n * 2);
    uint32_t valid = 0;
    Error e = x.Extract(buf.data(), n * 2, static_cast<uint32_t>(buf.size()), &valid);
    if (err != nullptr) *err = e;
    if (e) return false;
    if (valid) out->assign(buf.begin(), buf.begin() + x.GetOutputAudioType()->GetFrameSizeBytes());
    return valid != 0;
  }
};

TEST_F(SideInfoTest, PlainSamplesPassUntouched) {
  SetKind(kKindSamples);
  EXPECT_EQ(x.NumValues(), 0u);
  EXPECT_EQ(x.GetOutputAudioType()->GetFrameSizeBytes(), 384);
  // Each low bit is 1 and there is no header to find. A plain type must deliver its first chunk
  // all the same.
  std::vector<int16_t> fr(192, 0x7FFF);
  std::vector<uint8_t> out;
  ASSERT_TRUE(Feed(fr.data(), 192, &out));
}

TEST_F(SideInfoTest, OutputTypesPerKind) {
  struct Case {
    uint16_t kind;
    uint16_t outSize;
    // The kinds expected in the output, in component order. A 16-bit value adds 2 bytes to the 384
    // and an 8-bit value adds 1, so two 8-bit values also make 386.
    std::vector<uint16_t> kinds;
  } cases[] = {
      {kKindSamplesSpeechProb, 386, {kKindSamples, kKindSpeechProb}},
      {kKindSamplesSpeechProbV2, 385, {kKindSamples, kKindSpeechProbV2}},
      {kKindSamplesFrameInfo, 385, {kKindSamples, kKindFrameInfo}},
      {kKindSamplesSpeechProbV2FrameInfo, 386, {kKindSamples, kKindSpeechProbV2, kKindFrameInfo}},
  };
  for (const Case& c : cases) {
    SetKind(c.kind);
    AudioTypeState s;
    x.GetOutputAudioType()->GetState(&s);
    EXPECT_EQ(x.GetOutputAudioType()->GetFrameSizeBytes(), c.outSize) << c.kind;
    for (size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(s.components[i].kind, c.kinds[i]) << c.kind;
    EXPECT_EQ(s.components[c.kinds.size()].kind, kKindNone);
  }
}

TEST_F(SideInfoTest, HiddenKindOnlyAsTheSingleComponent) {
  AudioTypeState s = SampleState(16000, 192);
  // A kind with hidden values stands here next to another component, which the extractor must
  // refuse.
  s.components[1] = AudioFrameComponent{kKindSamplesSpeechProbV2, 2, 4, 0};
  ASSERT_FALSE(in.SetTypeFromState(&s));
  EXPECT_EQ(Error(x.SetInputAudioType(&in)).Kind(), VX_ERRKIND_INTERNAL);
}

TEST_F(SideInfoTest, BitPatternsOfTheValues) {
  // FrameInfo 0xFF: five ones, a stuffed zero, three ones, in samples 40 to 48.
  std::vector<uint8_t> bits = LsbBits({{8, 0xFF}});
  ASSERT_EQ(bits.size(), 49u);
  EXPECT_EQ(std::vector<uint8_t>(bits.begin() + 40, bits.end()), (std::vector<uint8_t>{1, 1, 1, 1, 1, 0, 1, 1, 1}));
  // SpeechProbV2 0xE0, FrameInfo 0x03: 40..44 zero, 45..49 one, 50 stuffed, 51..56 zero.
  bits = LsbBits({{8, 0xE0}, {8, 0x03}});
  // The run of ones crosses from one value into the next: three from 0xE0 and two from 0x03. The
  // stuffing counts across that border, giving 40 + 16 + 1 = 57 bits.
  ASSERT_EQ(bits.size(), 57u);
  EXPECT_EQ(std::vector<uint8_t>(bits.begin() + 40, bits.end()),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));

  struct Case {
    uint16_t kind;
    std::vector<HiddenValue> values;
    std::vector<uint8_t> want;  // bytes behind the samples
  } cases[] = {
      {kKindSamplesFrameInfo, {{8, 0xFF}}, {0xFF}},
      {kKindSamplesSpeechProbV2FrameInfo, {{8, 0xE0}, {8, 0x03}}, {0xE0, 0x03}},
      {kKindSamplesSpeechProb, {{16, 0xFFFE}}, {0xFE, 0xFF}},
      {kKindSamplesSpeechProbV2, {{8, 0x00}}, {0x00}},
  };
  for (const Case& c : cases) {
    SetKind(c.kind);
    std::vector<int16_t> s = LsbStream(192, 1, 0, [&](uint32_t) { return c.values; });
    std::vector<uint8_t> out;
    ASSERT_TRUE(Feed(s.data(), 192, &out)) << c.kind;
    uint16_t want16 = 0;
    if (c.want.size() == 2 && c.kind == kKindSamplesSpeechProb) {
      // The 16-bit value is compared as a number, put together from its low and high byte: 0xFE |
      // 0xFF << 8 = 0xFFFE.
      want16 = static_cast<uint16_t>(c.want[0] | (c.want[1] << 8));
      uint16_t got;
      std::memcpy(&got, &out[384], 2);
      EXPECT_EQ(got, want16);
    } else {
      EXPECT_EQ(std::vector<uint8_t>(out.begin() + 384, out.end()), c.want) << c.kind;
    }
    // Every low bit is cleared; the rest of each sample is kept.
    for (uint32_t k = 0; k < 192; ++k) {
      int16_t v;
      std::memcpy(&v, &out[k * 2], 2);
      // The stream's sample k is 2k plus its hidden bit, so 2k must remain.
      ASSERT_EQ(v, static_cast<int16_t>(k * 2)) << c.kind << " sample " << k;
    }
  }
}

TEST_F(SideInfoTest, SyncInsideTheFirstChunkRealignsFrames) {
  SetKind(kKindSamplesFrameInfo);
  // The sync starts 30 samples into the first chunk.
  std::vector<int16_t> s = LsbStream(192, 5, 30, [](uint32_t f) { return std::vector<HiddenValue>{{8, f + 1}}; });
  std::vector<uint8_t> out;
  // Frame 0 covers the samples 30 to 221 and is complete only with the second chunk. The output
  // therefore runs one chunk behind the input from here on.
  ASSERT_FALSE(Feed(s.data(), 192, &out)) << "the first chunk is withheld";
  for (uint32_t c = 1; c < 5; ++c) {
    ASSERT_TRUE(Feed(s.data() + c * 192, 192, &out)) << c;
    // Frame c-1 of the stream: the last 162 samples of chunk c-1 and the first 30 of chunk c.
    int16_t first;
    std::memcpy(&first, out.data(), 2);
    EXPECT_EQ(first, static_cast<int16_t>((c - 1) * 1000 * 2));
    EXPECT_EQ(out[384], c) << "FrameInfo of frame " << c - 1;
  }
}

TEST_F(SideInfoTest, ChunksOfAnySizeFindTheSync) {
  SetKind(kKindSamplesFrameInfo, 64);
  std::vector<int16_t> s = LsbStream(64, 4, 77, [](uint32_t f) { return std::vector<HiddenValue>{{8, 0x80u | f}}; });
  // The stream is 77 + 4 x 64 = 333 samples long, and 25 chunks of 13 cover only 325. The padding
  // allows a 26th chunk, which completes the last frame.
  s.resize(s.size() + 13, 0);
  std::vector<uint8_t> out;
  uint32_t got = 0;
  for (size_t pos = 0; pos + 13 <= s.size(); pos += 13) {
    if (Feed(s.data() + pos, 13, &out)) {
      // Byte 128 follows the 64 samples. The frame number in the value shows that no frame is
      // lost, repeated or out of order.
      EXPECT_EQ(out[128], 0x80u | got);
      ++got;
    }
  }
  EXPECT_EQ(got, 4u);
}

TEST_F(SideInfoTest, MalformedFramesAreDataErrors) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bits;
    std::string message;
  };
  // 0x1F gives ones in bits 40 to 44, so bit 45 is the stuffed zero that the next line spoils.
  std::vector<uint8_t> stuffedOne = LsbBits({{8, 0x1F}});
  stuffedOne[45] = 1;  // the stuffed bit after five ones
  std::vector<uint8_t> trailing = LsbBits({{8, 0x01}});
  trailing.push_back(0);
  trailing.push_back(1);
  std::vector<uint8_t> badSync = LsbBits({{8, 0}});
  // Bits 3 and 20 both lie in the 40-bit header, one in the sync byte and one in the magic number,
  // and each has an error text of its own.
  badSync[3] ^= 1;
  std::vector<uint8_t> badMagic = LsbBits({{8, 0}});
  badMagic[20] ^= 1;
  const Case cases[] = {
      {"stuffed one", stuffedOne, "The input audio data is not as expected."},
      {"one after the last value", trailing, "The input audio data is not as expected."},
      {"sync byte", badSync, "The input audio data is not as expected. The frame synchronization byte is missing."},
      {"magic", badMagic,
       "The input audio data is not as expected. The frame synchronization magic number is missing."},
  };
  for (const Case& c : cases) {
    SetKind(kKindSamplesFrameInfo, 64);
    // A good frame synchronizes; the malformed one follows it.
    std::vector<int16_t> good = LsbStream(64, 1, 0, [](uint32_t) { return std::vector<HiddenValue>{{8, 0}}; });
    std::vector<uint8_t> out;
    // The good frame has to come first. Before the extractor is synchronized, a damaged header
    // would only mean that no frame start is found yet, which is not an error.
    ASSERT_TRUE(Feed(good.data(), 64, &out)) << c.what;
    std::vector<int16_t> bad(64, 0);
    HideBits(bad.data(), 64, c.bits);
    Error e;
    EXPECT_FALSE(Feed(bad.data(), 64, &out, &e));
    EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA) << c.what;
    EXPECT_EQ(LastMessage(), c.message) << c.what;
  }
}

TEST_F(SideInfoTest, FramesTooShortOrBuffersTooSmallAreInternalErrors) {
  // A frame of 39 samples cannot hold the header: once the pattern is seen
  // across two chunks, the extraction refuses the frame.
  SetKind(kKindSamplesFrameInfo, 39);
  std::vector<int16_t> s(78, 0);
  // No values, only the 40 header bits, which reach one sample into the second chunk.
  HideBits(s.data(), 78, LsbBits({}));
  std::vector<uint8_t> out;
  EXPECT_FALSE(Feed(s.data(), 39, &out));
  Error shortErr;
  EXPECT_FALSE(Feed(s.data() + 39, 39, &out, &shortErr));
  EXPECT_EQ(shortErr.Kind(), VX_ERRKIND_INTERNAL);
  SetKind(kKindSamplesFrameInfo, 64);
  std::vector<uint8_t> buf(128);
  uint32_t valid = 0;
  // The capacity equals the 128 bytes of input, but the output frame needs 129.
  EXPECT_EQ(Error(x.Extract(buf.data(), 128, 128, &valid)).Kind(), VX_ERRKIND_INTERNAL);
  // A value that runs past the end of the frame.
  SetKind(kKindSamplesSpeechProb, 50);
  // 0xFFFF takes 16 bits and 3 stuffed zeros, so 40 + 19 = 59 low bits would be needed and the
  // frame has 50.
  std::vector<int16_t> g = LsbStream(50, 2, 0, [](uint32_t) { return std::vector<HiddenValue>{{16, 0xFFFF}}; });
  Error e;
  EXPECT_FALSE(Feed(g.data(), 50, &out, &e));
  EXPECT_EQ(e.Kind(), VX_ERRKIND_INTERNAL);
}

TEST_F(SideInfoTest, TypeSettingPassesTheAllocationSweep) {
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    // The extractor and the type both use the sweep's allocator, so a failure can strike either of
    // them. The error of the setting is returned for the sweep to judge.
    ExtractLSbInfo ex(&a);
    AudioType t(&a);
    AudioTypeState s = SampleState(16000, 192, kKindSamplesSpeechProbV2FrameInfo);
    VX_TRY(t.SetTypeFromState(&s));
    return ex.SetInputAudioType(&t);
  });
}

}  // namespace

}  // namespace orvex
