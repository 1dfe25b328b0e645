/*
 * Builds 40-byte Pelar audio-type blocks in memory and feeds them to AudioType::SetTypeFromPelar,
 * directly or through the public creator. PelarBlock lays out a header and up to four entries in a
 * chosen byte order, and can be told to state a wrong version or entry count. The accepted blocks
 * are checked through the resulting state, frame shift and frame size, the refused ones through
 * error kind, error text and a type that stays unset. The last two tests follow an accepted type
 * further, into swapping a frame and into the component's log and error state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "component/audio_type.h"
#include "orvex/vx_audio.h"
#include "support/fuzz_seed.h"
#include "support/test_component.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// One 6-byte entry of a block. Size times count is what the entry adds to a frame in bytes, so {1,
// 2, 192} adds 384.
struct Entry {
  uint16_t kind, size, count;
};

const uint32_t kOrders[] = {kSigNative, kSigReversed, kSigHalvesSwapped, kSigBytesInHalvesSwapped};

// Names a byte order for the fuzz seed files, so that the four orders write separate files.
std::string OrderName(uint32_t sig) {
  switch (sig) {
    case kSigNative: return "native";
    case kSigReversed: return "reversed";
    case kSigHalvesSwapped: return "halves_swapped";
    default: return "bytes_in_halves_swapped";
  }
}

// A Pelar audio-type block as a module of the given byte order writes it.
std::vector<uint8_t> PelarBlock(uint32_t sig, const std::vector<Entry>& entries, uint32_t freq = 16000,
                                uint32_t version = 1, uint32_t nEntries = 0xFFFFFFFFu) {
  // A 16-byte header of four words and four slots of 6 bytes make 40. Slots without an entry stay
  // zero, which the reader expects of slots past the stated count.
  std::vector<uint8_t> b(40, 0);
  auto word = [&](size_t off, uint32_t v) {
    SwapU32n(&v, 1, sig);
    std::memcpy(&b[off], &v, 4);
  };
  auto half = [&](size_t off, uint16_t v) {
    // Exchanging the two halves of a word does not touch the bytes inside a half, so a 16-bit
    // value changes in two of the four orders. 192 is 0x00C0 and becomes 0xC000 there.
    if (sig == kSigReversed || sig == kSigBytesInHalvesSwapped) v = static_cast<uint16_t>(v << 8 | v >> 8);
    std::memcpy(&b[off], &v, 2);
  };
  word(0, 0x46BCA6E2u);
  word(4, version);
  word(8, freq);
  // The default 0xFFFFFFFF means the true number of entries. Another value is written as given, so
  // a block can claim more or fewer entries than it holds.
  word(12, nEntries == 0xFFFFFFFFu ? static_cast<uint32_t>(entries.size()) : nEntries);
  // The last slot starts at 16 + 6 * 3 = 34 and ends at byte 40. The limit of four keeps the
  // writes inside the buffer.
  for (size_t i = 0; i < entries.size() && i < 4; ++i) {
    half(16 + 6 * i, entries[i].kind);
    half(18 + 6 * i, entries[i].size);
    half(20 + 6 * i, entries[i].count);
  }
  return b;
}

// Each row gives the entries, the components they must become, the shift in samples and the frame
// size in bytes. Components keep the block's order while their kinds are renumbered, for example 2
// to 16 and 4 to 19. The shift is the count of the sample entry, wherever it stands, and the frame
// size is the sum over all entries: 1 + 2 * 192 + 1 + 1 = 387 in the last row.
TEST(PelarTest, AcceptedBlocksInEveryByteOrder) {
  struct Case {
    std::vector<Entry> entries;
    std::vector<AudioFrameComponent> want;
    uint16_t shift, frameSize;
  } cases[] = {
      {{{1, 2, 192}, {2, 2, 1}}, {{1, 2, 192, 0}, {16, 2, 1, 0}}, 192, 386},
      {{{1, 2, 160}}, {{1, 2, 160, 0}}, 160, 320},
      {{{3, 2, 192}}, {{17, 2, 192, 0}}, 192, 384},
      {{{5, 2, 192}}, {{20, 2, 192, 0}}, 192, 384},
      {{{7, 2, 192}}, {{22, 2, 192, 0}}, 192, 384},
      {{{8, 2, 192}}, {{23, 2, 192, 0}}, 192, 384},
      {{{4, 1, 1}, {1, 2, 192}, {6, 1, 1}, {9, 1, 1}},
       {{19, 1, 1, 0}, {1, 2, 192, 0}, {21, 1, 1, 0}, {24, 1, 1, 0}},
       192,
       387},
  };
  for (uint32_t sig : kOrders) {
    for (const Case& c : cases) {
      TestHeap heap;
      AudioType at{&heap.Allocator()};
      std::vector<uint8_t> block = PelarBlock(sig, c.entries);
      ASSERT_FALSE(at.SetTypeFromPelar(block.data(), static_cast<uint32_t>(block.size())))
          << std::hex << sig << " " << err_LastInfo().text;
      AudioTypeState s;
      at.GetState(&s);
      EXPECT_EQ(s.sampleFreq, 16000u);
      EXPECT_EQ(s.signature, sig);
      EXPECT_EQ(s.fromPelar, 1u);
      EXPECT_TRUE(at.IsAudioFromPelar());
      EXPECT_EQ(s.nbrChannels, 1u);
      EXPECT_EQ(at.GetFrameShiftSamples(), c.shift);
      EXPECT_EQ(at.GetFrameSizeBytes(), c.frameSize);
      for (size_t i = 0; i < kAudioTypeMaxComponents; ++i) {
        // Slots beyond the expected components must read as zero, not as leftovers.
        AudioFrameComponent w = i < c.want.size() ? c.want[i] : AudioFrameComponent{0, 0, 0, 0};
        EXPECT_EQ(s.components[i].kind, w.kind);
        EXPECT_EQ(s.components[i].elemSize, w.elemSize);
        EXPECT_EQ(s.components[i].count, w.count);
      }
      // A type can be set once; a second block, even the same one, is an internal error. The
      // refusal keeps the state already set, which SaveState below still writes out.
      EXPECT_EQ(at.SetTypeFromPelar(block.data(), 40).Kind(), uint32_t{VX_ERRKIND_INTERNAL});
      // Seeds for the reader's fuzz target: the fullest block in every byte
      // order, and the state it gives as a raw state record.
      if (c.want.size() == 4) {
        WriteFuzzSeed("audio_type_archive", "pelar_" + OrderName(sig) + ".bin", block);
        std::vector<uint8_t> raw(kAudioTypeStateSize);
        ASSERT_FALSE(at.SaveState(raw.data(), kAudioTypeStateSize));
        WriteFuzzSeed("audio_type_archive", "state_pelar_" + OrderName(sig) + ".bin", raw);
      }
    }
  }
}

TEST(PelarTest, RefusedBlocks) {
  const char* kBad = "Data in input argument pPelarAudioTypeData is not as expected.";
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    uint32_t size;  // 0: the block's size
    uint32_t kind;
    const char* text;
  };
  // Size and magic faults are argument errors, while a wrong version or bad entries are data
  // errors. A block with kind 2 alone has no samples, and the row with kinds 2 and 4 shows that
  // these two exclude each other. Five entries exceed the four slots. In the wrapping row 2 *
  // 65535 = 131070, which 16 bits would cut to 65534.
  std::vector<Case> cases = {
      {"7 bytes", PelarBlock(kSigNative, {{1, 2, 192}}), 7, VX_ERRKIND_ARG, "pPelarAudioTypeData"},
      {"39 bytes", PelarBlock(kSigNative, {{1, 2, 192}}), 39, VX_ERRKIND_ARG, "dataSize"},
      {"version 2", PelarBlock(kSigReversed, {{1, 2, 192}}, 16000, 2), 0, VX_ERRKIND_DATA,
       "Data in input argument pPelarAudioTypeData has non-supported version."},
      {"no entries", PelarBlock(kSigNative, {}), 0, VX_ERRKIND_DATA, kBad},
      {"only SpeechProb", PelarBlock(kSigNative, {{2, 2, 1}}), 0, VX_ERRKIND_DATA, kBad},
      {"two SpeechProb", PelarBlock(kSigNative, {{1, 2, 192}, {2, 2, 1}, {4, 1, 1}}), 0, VX_ERRKIND_DATA, kBad},
      {"5 entries", PelarBlock(kSigNative, {{1, 2, 192}}, 16000, 1, 5), 0, VX_ERRKIND_DATA, kBad},
      {"kind 10", PelarBlock(kSigNative, {{1, 2, 192}, {10, 1, 1}}), 0, VX_ERRKIND_DATA, kBad},
      {"kind 0", PelarBlock(kSigNative, {{1, 2, 192}, {0, 1, 1}}), 0, VX_ERRKIND_DATA, kBad},
      {"sample size 1", PelarBlock(kSigNative, {{1, 1, 192}}), 0, VX_ERRKIND_DATA, kBad},
      {"FrameInfo count 2", PelarBlock(kSigNative, {{1, 2, 192}, {6, 1, 2}}), 0, VX_ERRKIND_DATA, kBad},
      {"kind 3 not alone", PelarBlock(kSigNative, {{3, 2, 192}, {6, 1, 1}}), 0, VX_ERRKIND_DATA, kBad},
      {"entry past count", PelarBlock(kSigNative, {{1, 2, 192}, {6, 1, 1}}, 16000, 1, 1), 0, VX_ERRKIND_DATA,
       kBad},
      // Frames whose size would wrap 16 bits, or two sample entries of other lengths.
      {"frame wraps", PelarBlock(kSigNative, {{1, 2, 65535}}), 0, VX_ERRKIND_DATA, kBad},
      {"samples differ", PelarBlock(kSigNative, {{1, 2, 192}, {1, 2, 96}}), 0, VX_ERRKIND_DATA, kBad},
  };
  std::vector<uint8_t> badMagic = PelarBlock(kSigNative, {{1, 2, 192}});
  // One flipped bit is enough to make the magic unknown. The error is the one for a block of 7
  // bytes: it names the data argument, not its size.
  badMagic[0] ^= 1;
  cases.push_back({"bad magic", badMagic, 0, VX_ERRKIND_ARG, "pPelarAudioTypeData"});
  for (const Case& c : cases) {
    // Each case needs a fresh type, since one that is already set would refuse any block with an
    // internal error.
    TestHeap heap;
    AudioType at{&heap.Allocator()};
    uint32_t size = c.size != 0 ? c.size : static_cast<uint32_t>(c.block.size());
    Error e = at.SetTypeFromPelar(c.block.data(), size);
    EXPECT_EQ(e.Kind(), c.kind) << c.name;
    EXPECT_STREQ(err_LastInfo().text, c.text) << c.name;
    EXPECT_FALSE(at.IsSet()) << c.name;
  }
}

// Two samples and one further 2-byte element make a frame of 2 * 2 + 2 = 6 bytes. The swap works
// in place and exchanges the bytes within each element; the elements keep their places.
TEST(PelarTest, ReversedBlockFramesSwapToNative) {
  TestHeap heap;
  AudioType at{&heap.Allocator()};
  std::vector<uint8_t> block = PelarBlock(kSigReversed, {{1, 2, 2}, {2, 2, 1}});
  ASSERT_FALSE(at.SetTypeFromPelar(block.data(), 40));
  uint8_t frame[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  ASSERT_FALSE(at.SwapAudioFeaturesFrame(frame));
  const uint8_t want[6] = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};
  EXPECT_EQ(0, std::memcmp(frame, want, 6));
}

TEST(PelarTest, PublicCreatorLogsTheFlagsInUse) {
  BaseComponentFixture fx;
  ASSERT_EQ(vx_ComponentEnableLogging(fx.hBase, 1), VX_OK);
  VX_HCOMPONENT hCAsr = fx.StartComponent(0x10410F68u);
  std::vector<uint8_t> block = PelarBlock(kSigReversed, {{1, 2, 192}, {2, 2, 1}, {6, 1, 1}});
  VX_HOBJ h{};
  ASSERT_EQ(vx_CreateAudioTypeFromPelar(hCAsr, block.data(), 40, &h), VX_OK) << err_LastInfo().text;
  EXPECT_TRUE(fx.log.Contains("AudioType: Using Pelar flag SpeechProb\n"));
  EXPECT_TRUE(fx.log.Contains("AudioType: Using Pelar flag FrameInfo\n"));
  uint16_t size = 0;
  ASSERT_EQ(vx_AudioTypeGetFrameSize(h, &size), VX_OK);
  // 2 * 192 + 2 + 1 = 387, so both flag entries count towards the frame.
  EXPECT_EQ(size, 387);
  EXPECT_FALSE(vx_ComponentIsInErrorState(hCAsr));
  ASSERT_EQ(vx_ObjClose(&h), VX_OK);
  // A refused block leaves the handle given out and the component in error.
  block = PelarBlock(kSigNative, {{2, 2, 1}});
  // The handle was closed just before, so a handle that is not null afterwards comes from this
  // failing call.
  EXPECT_EQ(vx_ErrorGetKind(vx_CreateAudioTypeFromPelar(hCAsr, block.data(), 40, &h)), uint32_t{VX_ERRKIND_DATA});
  EXPECT_FALSE(vx_ObjIsNull(h));
  EXPECT_TRUE(vx_ComponentIsInErrorState(hCAsr));
  // The caller owns the handle even though the creation failed, and closes it like any other.
  ASSERT_EQ(vx_ObjClose(&h), VX_OK);
}

}  // namespace

}  // namespace orvex
