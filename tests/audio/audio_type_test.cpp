/*
 * Checks the arithmetic and the rules of AudioType in memory: rounding, setting a type once, the
 * 16-bit limits of a frame, byte swapping, saved states and the match with a model. Tests set a
 * type from a rate and channels, or fill an AudioTypeState by hand and pass it to
 * SetTypeFromState, then read sizes and conversions back. A type starts unset, and a refused
 * setter leaves it as it was, so one object can take several bad inputs in a row. err_LastInfo()
 * describes the latest failure and is therefore read straight after the call under test.
 */
#include <gtest/gtest.h>

#include <byteswap.h>

#include <cstring>
#include <string>
#include <vector>

#include "interfaces/fx_info.h"
#include "interfaces/iacmod.h"
#include "support/stub_acmod.h"
#include "component/audio_type.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

struct AudioTypeTest : ::testing::Test {
  // Declared before at, which takes its allocator, so it is built first and destroyed last.
  TestHeap heap;
  AudioType at{&heap.Allocator()};
};

// AxBdivC gives a x b / c with halves rounded up: 3 x 1 / 2 is 2, while 5 x 1 / 4 is 1. A zero in
// any place, the divisor included, gives 0. Beyond 32-bit products the result may be slightly off:
// 4000000000 x 70000 / 90001 is about 3111076543.59, yet 3111076543 is expected.
TEST(AxBdivCTest, MatchesExactRoundingWhereProductsFit) {
  struct Case {
    uint32_t a, b, c, want;
  } cases[] = {
      {0, 5, 7, 0},       {5, 0, 7, 0},         {5, 7, 0, 0},        {12, 16000, 1000, 192},
      {12, 11025, 1000, 132}, {12, 8000, 1000, 96}, {12, 22050, 1000, 265}, {12, 44100, 1000, 529},
      {12, 48000, 1000, 576}, {1000, 16000, 192000, 83}, {83, 192000, 16000, 996}, {1, 1, 2, 1},
      {3, 1, 2, 2},       {5, 1, 4, 1}, {3000000000u, 100000, 200000, 1500000000u},
      {4000000000u, 70000, 90001, 3111076543u}, {1000000, 1000000, 999999, 1000001},         {0xFFFFFFFFu, 1, 1, 0xFFFFFFFFu}, {100000, 100000, 1000000, 10000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AxBdivC(c.a, c.b, c.c), c.want) << c.a << "*" << c.b << "/" << c.c;
  }
  // The largest divisor is halved without wrapping to 0 (which would divide
  // by zero), as when a stored state carries a rate of 0xFFFFFFFF Hz.
  EXPECT_EQ(AxBdivC(0xFFFFFFFEu, 1000, 0xFFFFFFFFu), 1000u);
  // An approximate result is pinned here: the exact quotient is about 3725290299. The point is
  // that the extreme operands give a stable value and no division by zero.
  EXPECT_EQ(AxBdivC(4000000000u, 4000000000u, 0xFFFFFFFFu), 3725393296u);
  // Against the exact value with halves up, where a x b itself fits 32 bits.
  uint32_t seed = 12345;
  // A fixed seed makes the 2000 triples the same in each run, so a failure can be repeated. The
  // unsigned products wrap by definition.
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 1103515245u + 12345u;
    uint32_t a = seed % 100000 + 1;
    seed = seed * 1103515245u + 12345u;
    uint32_t b = seed % 50000 + 1;
    seed = seed * 1103515245u + 12345u;
    uint32_t c = seed % 200000 + 1;
    // Adding half the divisor before dividing rounds halves up: for 3 x 1 / 2 this is (3 + 1) / 2
    // = 2.
    uint64_t exact = (static_cast<uint64_t>(a) * b + (c >> 1)) / c;
    // Tested in 64 bits, or the sum itself could wrap. With a up to 100000 and b up to 50000 the
    // product can reach 5000000000, so some triples are skipped.
    if (static_cast<uint64_t>(a) * b + c > 0xFFFFFFFFu) continue;
    EXPECT_EQ(AxBdivC(a, b, c), exact) << a << "*" << b << "/" << c;
  }
}

// With no rate and no frame shift the conversions must answer 0 and not divide by zero. The state
// is not all zeros, though: the signature is native and the channel count is 1.
TEST_F(AudioTypeTest, UnsetTypeConvertsEverythingToZero) {
  EXPECT_FALSE(at.IsSet());
  EXPECT_EQ(at.GetFrameShiftMs(), 0);
  EXPECT_EQ(at.GetFrameSizeBytes(), 0);
  for (uint32_t v : {1u, 1000u, 123456u}) {
    EXPECT_EQ(at.FromMsToSamples(v), 0u);
    EXPECT_EQ(at.FromSamplesToMs(v), 0u);
    EXPECT_EQ(at.FromMsToFrameIndx(v), 0u);
    EXPECT_EQ(at.FromFrameIndxToMs(v), 0u);
    EXPECT_EQ(at.FromSamplesToFrameIndx(v), 0u);
  }
  AudioTypeState s;
  at.GetState(&s);
  EXPECT_EQ(s.signature, kSigNative);
  EXPECT_EQ(s.nbrChannels, 1u);
}

// 12 ms at 16000 Hz are 192 samples, the unit behind the frame figures below.
TEST_F(AudioTypeTest, SamplesTypeAndConversions) {
  ASSERT_FALSE(at.SetTypeSamples(16000, 12));
  EXPECT_EQ(at.GetFrameShiftSamples(), 192);
  EXPECT_EQ(at.GetFrameSizeBytes(), 384);
  EXPECT_EQ(at.GetFrameShiftMs(), 12);
  AudioTypeState s;
  at.GetState(&s);
  EXPECT_EQ(s.components[0].kind, kKindSamples);
  EXPECT_EQ(s.components[0].elemSize, 2);
  EXPECT_EQ(s.components[0].count, 192);
  EXPECT_EQ(s.components[1].kind, 0);
  // 1000 ms are 16000 samples, or 83.3 frames. Going back gives 83 x 192 / 16 = 996 ms, so the
  // trip through a frame index loses the part of a frame.
  EXPECT_EQ(at.FromMsToFrameIndx(1000), 83u);
  EXPECT_EQ(at.FromFrameIndxToMs(83), 996u);
  EXPECT_EQ(at.FromMsToSamples(1000), 16000u);
  EXPECT_EQ(at.FromSamplesToMs(8), 1u);  // 0.5 ms rounds up
  // Sample positions are cut down and not rounded: 383 is the last sample of frame 1, as 383 / 192
  // is 1.99.
  EXPECT_EQ(at.FromSamplesToFrameIndx(383), 1u);
  EXPECT_EQ(at.FromFrameIndxToSamples(3), 576u);
  EXPECT_TRUE(at.IsTypeSamples());
  EXPECT_TRUE(at.IsTypeSamplesOnly());
  EXPECT_TRUE(at.IsValidFXInput());

  // Setting the same again is fine; anything else on a set type is refused.
  EXPECT_FALSE(at.SetTypeSamples(16000, 12));
  EXPECT_EQ(at.SetTypeSamples(16001, 12).Kind(), VX_ERRKIND_INTERNAL);
  EXPECT_EQ(at.SetTypeSamples(16000, 10).Kind(), VX_ERRKIND_INTERNAL);
  AudioType other{&heap.Allocator()};
  // A set type refuses even a copy of an unset one.
  EXPECT_EQ(at.Copy(other).Kind(), VX_ERRKIND_INTERNAL);
  // s is this type's own state, taken above, and is still refused. The leave to set equal values
  // again does not extend to SetTypeFromState.
  EXPECT_EQ(at.SetTypeFromState(&s).Kind(), VX_ERRKIND_INTERNAL);
}

// Changing the shift is allowed on a type that is already set, and the frame size follows: 10 ms
// are 160 samples, times 2 channels and 2 bytes gives 640.
TEST_F(AudioTypeTest, FrameShiftChanges) {
  ASSERT_FALSE(at.SetTypeMultiChannel(16000, 12, 2, std::vector<uint32_t>{1, 0}.data()));
  ASSERT_FALSE(at.SetFrameShiftMs(10));
  EXPECT_EQ(at.GetFrameShiftSamples(), 160);
  EXPECT_EQ(at.GetFrameSizeBytes(), 640);
  // Zero is refused with the internal kind, whereas the oversized shifts in the next test give an
  // argument error.
  EXPECT_EQ(at.SetFrameShiftMs(0).Kind(), VX_ERRKIND_INTERNAL);
  EXPECT_FALSE(at.CheckFrameShiftSamples(160));
  // 192 was the shift before the change; the check goes by the current one.
  Error e = at.CheckFrameShiftSamples(192);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_INCONSISTENT);
  EXPECT_STREQ(err_LastInfo().text, "Incompatible frame shifts.");
}

// A frame shift whose sample count or frame size in bytes leaves 16 bits is
// refused and the type keeps its state, so the frame size always matches the
// components; shifts right at the limit are taken.
TEST(AudioTypeFrameShiftLimit, OversizedShiftsAreRefused) {
  // The limit is 65535 for the sample count and for the frame bytes. One channel of 32767 samples
  // takes 65534 bytes, so one byte of side information still fits and two do not. In milliseconds,
  // 2047 gives 32752 samples and 65504 bytes, 2048 already needs 65536 bytes, and 4096 gives 65536
  // samples, which would wrap to 0 in 16 bits.
  struct Case {
    const char* name;
    uint32_t channels;
    uint16_t sideBytes;  // one side-information component of this many bytes, or none
    bool inMs;           // SetFrameShiftMs at 16 kHz (16 samples per ms) instead of samples
    uint32_t shift;
    uint32_t wantFrameBytes;  // 0: refused
  } cases[] = {
      {"count fits, bytes do not", 1, 0, false, 40000, 0},
      {"count above 16 bits", 2, 0, false, 40000, 0},
      {"largest one-channel shift", 1, 0, false, 32767, 65534},
      {"one sample more", 1, 0, false, 32768, 0},
      {"four channels at the limit", 4, 0, false, 8191, 65528},
      {"side information fills the frame", 1, 1, false, 32767, 65535},
      {"side information overflows it", 1, 2, false, 32767, 0},
      {"milliseconds beyond 16-bit samples", 1, 0, true, 5000, 0},
      {"milliseconds to 65536 samples", 1, 0, true, 4096, 0},
      {"milliseconds beyond the frame size", 1, 0, true, 2048, 0},
      {"milliseconds within it", 1, 0, true, 2047, 65504},
  };
  for (const Case& c : cases) {
    TestHeap heap;
    AudioType t{&heap.Allocator()};
    AudioTypeState s{};
    s.sampleFreq = 16000;
    s.frameShift = 192;
    s.signature = kSigNative;
    s.nbrChannels = c.channels;
    // The sample count has to match shift times channels, or the starting state could be refused
    // before the shift is tried.
    s.components[0] = AudioFrameComponent{kKindSamples, 2, static_cast<uint16_t>(192 * c.channels), 0};
    if (c.sideBytes != 0) s.components[1] = AudioFrameComponent{kKindSpeechProb, 1, c.sideBytes, 0};
    ASSERT_FALSE(t.SetTypeFromState(&s)) << c.name;
    AudioTypeState before;
    t.GetState(&before);
    uint16_t beforeBytes = t.GetFrameSizeBytes();

    // The cast loses nothing, as the sample shifts in the table end at 40000. Milliseconds are
    // passed at full width.
    Error e = c.inMs ? t.SetFrameShiftMs(c.shift) : t.SetFrameShiftSamples(static_cast<uint16_t>(c.shift));
    AudioTypeState after;
    t.GetState(&after);
    if (c.wantFrameBytes == 0) {
      EXPECT_EQ(e.Kind(), uint32_t{VX_ERRKIND_ARG}) << c.name;
      // The error text is the name of the refused parameter, which differs between the two
      // setters.
      EXPECT_STREQ(err_LastInfo().text, c.inMs ? "ms" : "n") << c.name;
      // Comparing the whole record shows that a refusal leaves no field changed, neither the shift
      // nor the component count.
      EXPECT_EQ(std::memcmp(&before, &after, sizeof(after)), 0) << c.name;
      EXPECT_EQ(t.GetFrameSizeBytes(), beforeBytes) << c.name;
    } else {
      ASSERT_FALSE(e) << c.name;
      EXPECT_EQ(t.GetFrameSizeBytes(), c.wantFrameBytes) << c.name;
      // The sample component must grow with the shift; updating frameShift alone would leave a
      // state that contradicts itself.
      EXPECT_EQ(after.components[0].count, after.frameShift * c.channels) << c.name;
      uint16_t checked = 0;
      // Derives the frame size afresh from the state, so the size kept by the type is compared
      // with an independent result.
      EXPECT_FALSE(AudioTypeState_Check(after, &checked)) << c.name;
      EXPECT_EQ(checked, c.wantFrameBytes) << c.name;
    }
  }
}

// Two channels of 192 samples at 2 bytes make 768 bytes. The type still counts as samples but is
// no valid front-end input, unlike the one-channel type above.
TEST_F(AudioTypeTest, MultiChannel) {
  const uint32_t types10[] = {1, 0};
  ASSERT_FALSE(at.SetTypeMultiChannel(16000, 12, 2, types10));
  EXPECT_EQ(at.GetFrameSizeBytes(), 768);
  uint32_t n = 0;
  const uint32_t* types = nullptr;
  at.GetChannels(&n, &types);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(types[0], 1u);
  EXPECT_EQ(types[1], 0u);
  EXPECT_FALSE(at.IsValidFXInput());
  EXPECT_TRUE(at.IsTypeSamples());
  // Equal again (channel types are not compared), unequal refused.
  const uint32_t types01[] = {0, 1};
  EXPECT_FALSE(at.SetTypeMultiChannel(16000, 12, 2, types01));
  EXPECT_EQ(at.SetTypeMultiChannel(16000, 12, 3, types01).Kind(), VX_ERRKIND_INTERNAL);

  // One channel of type 1 is accepted above, two are not, and type 2 is unknown. The channel count
  // must lie between 1 and 16, so 0 and 17 are the nearest bad values. The error text names the
  // argument at fault.
  struct Bad {
    uint32_t channels;
    std::vector<uint32_t> types;
    const char* arg;
  } bad[] = {{2, {1, 1}, "pChannelType"}, {2, {0, 2}, "pChannelType"}, {0, {0}, "nbrChannels"},
             {17, std::vector<uint32_t>(17, 0), "nbrChannels"}};
  for (const Bad& b : bad) {
    AudioType t{&heap.Allocator()};
    Error err = t.SetTypeMultiChannel(16000, 12, b.channels, b.types.data());
    EXPECT_EQ(err.Kind(), VX_ERRKIND_ARG) << b.arg;
    EXPECT_STREQ(err_LastInfo().text, b.arg);
  }
}

// A sample type whose 12 ms frame would not fit the 16-bit frame size is
// refused and the type stays unset; frames just inside the limit are taken.
TEST(AudioTypeSampleFrameLimit, FramesAbove65535BytesAreRefused) {
  struct Case {
    uint32_t freq, channels;
    uint32_t wantFrameBytes;  // 0: refused
  } cases[] = {
      {2730000, 1, 65520},  // 32760 samples
      {2731000, 1, 0},      // 32772 samples: 65544 bytes
      {6000000, 1, 0},      // 72000 samples: more than 16 bits of samples
      {170000, 16, 65280},  // 2040 samples on each of 16 channels
      {176000, 16, 0},      // 2112 samples on each: 67584 bytes
      {1400000, 2, 0},      // 16800 x 2 samples: 67200 bytes
  };
  for (const Case& c : cases) {
    TestHeap heap;
    AudioType t{&heap.Allocator()};
    std::vector<uint32_t> types(c.channels, 0);
    // One channel goes through SetTypeSamples and more through SetTypeMultiChannel, so both
    // setters are held to the same limit. In both cases the argument blamed is the rate, even when
    // it is the channel count that makes the frame too large.
    Error e = c.channels == 1 ? t.SetTypeSamples(c.freq, 12)
                              : t.SetTypeMultiChannel(c.freq, 12, c.channels, types.data());
    if (c.wantFrameBytes == 0) {
      EXPECT_EQ(e.Kind(), uint32_t{VX_ERRKIND_ARG}) << c.freq << " x" << c.channels;
      EXPECT_STREQ(err_LastInfo().text, "sampleFreq") << c.freq << " x" << c.channels;
      EXPECT_FALSE(t.IsSet()) << c.freq << " x" << c.channels;
      EXPECT_EQ(t.GetFrameSizeBytes(), 0) << c.freq << " x" << c.channels;
    } else {
      ASSERT_FALSE(e) << c.freq << " x" << c.channels;
      EXPECT_EQ(t.GetFrameSizeBytes(), c.wantFrameBytes) << c.freq << " x" << c.channels;
      AudioTypeState s;
      t.GetState(&s);
      EXPECT_EQ(uint32_t{s.components[0].count} * 2, c.wantFrameBytes) << c.freq << " x" << c.channels;
    }
  }
}

// The accepted deviation is half a percent of the type's own rate, bounds included. For 16000 Hz
// that is 80 Hz, so 15920 and 16080 pass and 15919 fails; for 11025 Hz it is 55.125 Hz, so 11080
// passes and 11081 fails.
TEST_F(AudioTypeTest, SampleRateTolerance) {
  struct Case {
    uint32_t own, other;
    bool match;
  } cases[] = {{11025, 11000, true}, {11025, 11080, true}, {11025, 11081, false}, {16000, 16100, false},
               {16000, 16080, true}, {16000, 15920, true},  {16000, 15919, false}};
  for (const Case& c : cases) {
    AudioType t{&heap.Allocator()};
    ASSERT_FALSE(t.SetTypeSamples(c.own, 12));
    EXPECT_EQ(t.CheckSampleFreqNoError(c.other), c.match) << c.own << " vs " << c.other;
    Error e = t.CheckSampleFreq(c.other);
    // Kind 0 stands for no error; the check must agree with the variant that just returns a bool.
    EXPECT_EQ(e.Kind(), c.match ? 0u : uint32_t{VX_ERRKIND_INCONSISTENT});
    if (!c.match) {
      EXPECT_STREQ(err_LastInfo().text, "Incompatible sampling frequencies.");
    }
  }
}

TEST_F(AudioTypeTest, SamplesCompatibleMessages) {
  ASSERT_FALSE(at.SetTypeSamples(16000, 12));
  char msg[512] = "junk";
  // 50 Hz apart lies within the tolerance of 80 Hz.
  EXPECT_TRUE(at.CheckSamplesCompatibleSampleFreq(16050, msg, sizeof(msg)));
  EXPECT_FALSE(at.CheckSamplesCompatibleSampleFreq(8000, msg, sizeof(msg)));
  EXPECT_STREQ(msg,
               "Inconsistency in an audiochain object. The sampling frequency of its input audio does not match "
               "the sampling frequency of the loaded acoustic model. Input sampling frequency: 16000Hz, acoustic "
               "model sampling frequency: 8000Hz.");
  // A short buffer is filled to its end and stays terminated.
  char small[20];
  // Filled with x so that the terminator can only come from the call. Of the 20 bytes, 19 hold
  // text and the last one holds the zero.
  std::memset(small, 'x', sizeof(small));
  EXPECT_FALSE(at.CheckSamplesCompatibleSampleFreq(8000, small, sizeof(small)));
  EXPECT_EQ(std::string(small), std::string("Inconsistency in an"));

  AudioType two{&heap.Allocator()};
  const uint32_t types[] = {0, 0};
  // The rate matches here, so the refusal is due to the two channels, and the message speaks of
  // the format and not of the frequency.
  ASSERT_FALSE(two.SetTypeMultiChannel(16000, 12, 2, types));
  EXPECT_FALSE(two.CheckSamplesCompatibleSampleFreq(16000, msg, sizeof(msg)));
  EXPECT_STREQ(msg,
               "Inconsistency in an audiochain object. It expected samples as input audio format, but something "
               "else was given as input.");
}

// Builds a one-channel state at 16000 Hz with a default shift of 160 samples, or 10 ms. Components
// beyond the given ones stay at kind 0. comps must not be longer than the components array, as the
// length is not checked. Signature and channel count are filled in because a state with 0 channels
// or an unknown signature is refused.
AudioTypeState StateWith(std::vector<AudioFrameComponent> comps, uint32_t shift = 160) {
  AudioTypeState s;
  std::memset(&s, 0, sizeof(s));
  s.sampleFreq = 16000;
  s.frameShift = shift;
  s.signature = kSigNative;
  s.nbrChannels = 1;
  for (size_t i = 0; i < comps.size(); ++i) s.components[i] = comps[i];
  return s;
}

// What follows the samples decides the outcome: kind 1 with a kind 16 component is still samples
// and valid front-end input, but no longer samples only. With kind 25 behind it, it is not samples
// at all. Kind 17 alone counts as samples only and yet is no front-end input.
TEST_F(AudioTypeTest, KindPredicatesAndFeatureOffsets) {
  struct Case {
    std::vector<AudioFrameComponent> comps;
    bool samples, samplesOnly, fxInput;
  } cases[] = {
      {{{1, 2, 160, 0}, {16, 2, 1, 0}}, true, false, true},
      {{{17, 2, 160, 0}}, true, true, false},
      {{{25, 2, 13, 0}, {13, 1, 1, 0}}, false, false, false},
      {{{1, 2, 160, 0}, {25, 2, 13, 0}}, false, false, false},
  };
  for (const Case& c : cases) {
    AudioType t{&heap.Allocator()};
    AudioTypeState s = StateWith(c.comps);
    ASSERT_FALSE(t.SetTypeFromState(&s));
    EXPECT_EQ(t.IsTypeSamples(), c.samples);
    EXPECT_EQ(t.IsTypeSamplesOnly(), c.samplesOnly);
    EXPECT_EQ(t.IsValidFXInput(), c.fxInput);
  }
  AudioTypeState s = StateWith({{11, 2, 1, 0}, {25, 2, 13, 0}, {13, 1, 1, 0}});
  ASSERT_FALSE(at.SetTypeFromState(&s));
  EXPECT_EQ(at.GetFrameSizeBytes(), 2 + 26 + 1);
  // Starting at 9 shows that the call writes its outputs, also when the kind is absent.
  uint32_t found = 9, size = 9, offset = 9;
  ASSERT_FALSE(at.GetFeatureSizeOffset(13, &found, &size, &offset));
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(size, 1u);
  // The kind 13 component follows one element of 2 bytes and 13 of 2 bytes: 2 + 26 = 28.
  EXPECT_EQ(offset, 28u);
  // Asking for a kind the frame does not contain is no error; found, size and offset are all set
  // to 0.
  ASSERT_FALSE(at.GetFeatureSizeOffset(18, &found, &size, &offset));
  EXPECT_EQ(found + size + offset, 0u);
}

TEST(SwapTest, WordsFollowExplicitBytePermutations) {
  const uint8_t in[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  // For example, kSigHalvesSwapped turns 11 22 33 44 into 33 44 11 22, and
  // kSigBytesInHalvesSwapped turns it into 22 11 44 33. The last case shows that an unknown
  // signature leaves the words alone.
  struct Case {
    uint32_t sig;
    uint8_t perm[4];  // output byte i comes from input byte perm[i]
  } cases[] = {{kSigNative, {0, 1, 2, 3}},
               {kSigReversed, {3, 2, 1, 0}},
               {kSigHalvesSwapped, {2, 3, 0, 1}},
               {kSigBytesInHalvesSwapped, {1, 0, 3, 2}},
               {0x12345678u, {0, 1, 2, 3}}};
  for (const Case& c : cases) {
    uint8_t buf[8];
    std::memcpy(buf, in, 8);
    // The count is in words and not bytes: two words fill the buffer, and each is permuted on its
    // own.
    SwapU32n(buf, 2, c.sig);
    for (int w = 0; w < 2; ++w)
      for (int i = 0; i < 4; ++i) EXPECT_EQ(buf[w * 4 + i], in[w * 4 + c.perm[i]]) << std::hex << c.sig;
  }
  // The reversed order is the ordinary byte swap.
  uint32_t w = 0xA1B2C3D4u;
  SwapU32n(&w, 1, kSigReversed);
  EXPECT_EQ(w, bswap_32(0xA1B2C3D4u));
  // Applied to the native word, each signature gives itself.
  for (uint32_t sig : {kSigReversed, kSigHalvesSwapped, kSigBytesInHalvesSwapped}) {
    // This is what makes a signature usable: the native word, seen in another byte order, is
    // itself the name of that order.
    uint32_t v = kSigNative;
    SwapU32n(&v, 1, sig);
    EXPECT_EQ(v, sig);
  }
}

TEST_F(AudioTypeTest, SwapFrameBySignature) {
  // Components: 2 x u16, 1 x u8, 1 x u32.
  const uint8_t frame[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // How a signature acts depends on the element size. 16-bit elements swap their bytes for
  // kSigReversed and kSigBytesInHalvesSwapped but stay put for kSigHalvesSwapped; single bytes do
  // not move; the 32-bit element follows the whole permutation, so 6 7 8 9 becomes 9 8 7 6, 8 9 6
  // 7 or 7 6 9 8. It starts at offset 5, so it is not aligned.
  struct Case {
    uint32_t sig;
    uint8_t want[9];
  } cases[] = {{kSigNative, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
               {kSigReversed, {2, 1, 4, 3, 5, 9, 8, 7, 6}},
               {kSigHalvesSwapped, {1, 2, 3, 4, 5, 8, 9, 6, 7}},
               {kSigBytesInHalvesSwapped, {2, 1, 4, 3, 5, 7, 6, 9, 8}}};
  for (const Case& c : cases) {
    AudioType t{&heap.Allocator()};
    AudioTypeState s = StateWith({{25, 2, 2, 0}, {13, 1, 1, 0}, {26, 4, 1, 0}});
    s.signature = c.sig;
    ASSERT_FALSE(t.SetTypeFromState(&s));
    uint8_t buf[9];
    std::memcpy(buf, frame, 9);
    ASSERT_FALSE(t.SwapAudioFeaturesFrame(buf));
    EXPECT_EQ(0, std::memcmp(buf, c.want, 9)) << std::hex << c.sig;
    // A type with a foreign signature is reported until the signature is reset. Resetting takes no
    // frame, so the frames themselves have to be swapped separately, before the signature is lost.
    EXPECT_EQ(t.CheckNoSwapping().Kind(), c.sig == kSigNative ? 0u : uint32_t{VX_ERRKIND_INTERNAL});
    ASSERT_FALSE(t.ResetSwappingSignature());
    EXPECT_FALSE(t.CheckNoSwapping());
  }
}

TEST_F(AudioTypeTest, SaveLoadStateRoundTripAndSizes) {
  ASSERT_FALSE(at.SetTypeSamples(22050, 12));
  uint8_t buf[kAudioTypeStateSize];
  // 171 bytes are too few for a state; a full-size buffer is accepted next.
  EXPECT_EQ(at.SaveState(buf, 171).Kind(), VX_ERRKIND_INTERNAL);
  ASSERT_FALSE(at.SaveState(buf, sizeof(buf)));
  WriteFuzzSeed("audio_type_archive", "state_samples.bin", std::vector<uint8_t>(buf, buf + sizeof(buf)));
  // Stored order: the frequency is the first word.
  EXPECT_EQ(buf[0] | buf[1] << 8 | buf[2] << 16 | buf[3] << 24, 22050);
  AudioType t{&heap.Allocator()};
  // The refused load leaves t unset, which is why the same object can be loaded on the following
  // line.
  EXPECT_EQ(t.LoadState(buf, 171).Kind(), VX_ERRKIND_INTERNAL);
  ASSERT_FALSE(t.LoadState(buf, sizeof(buf)));
  // 22050 x 12 / 1000 = 264.6, rounded to 265 samples of 2 bytes.
  EXPECT_EQ(t.GetFrameSizeBytes(), 530);
  AudioTypeState a, b;
  at.GetState(&a);
  t.GetState(&b);
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)));
  AudioType c{&heap.Allocator()};
  ASSERT_FALSE(c.Copy(at));
  EXPECT_EQ(c.GetFrameSizeBytes(), 530);
  // Replaces the rate alone. The shift stays at 265 samples, although 12 ms at 22000 Hz would be
  // 264.
  ASSERT_FALSE(c.OverruleExactSampleFreq(22000));
  EXPECT_EQ(c.GetExactSampleFreq(), 22000u);
  EXPECT_EQ(c.GetFrameShiftSamples(), 265);
}

// States from outside are checked as a whole before they are taken, by SetTypeFromState and
// LoadState alike.
TEST_F(AudioTypeTest, OutsideStatesThatBreakFramesAreRefused) {
  struct Case {
    const char* what;
    // Each edit spoils one aspect of a state that is otherwise valid, so the refusal can be traced
    // to it. In the wrapping case the second component has 4 x 0x4000 = 65536 bytes, which added
    // to the 320 bytes of samples would look like 320 again in 16 bits.
    void (*edit)(AudioTypeState&);
  } cases[] = {
      {"17 channels", [](AudioTypeState& s) { s.nbrChannels = 17; }},
      {"0 channels", [](AudioTypeState& s) { s.nbrChannels = 0; }},
      {"unknown signature", [](AudioTypeState& s) { s.signature = 0x01020403u; }},
      {"unknown kind", [](AudioTypeState& s) { s.components[1].kind = 27; }},
      {"element size 3", [](AudioTypeState& s) { s.components[1].elemSize = 3; }},
      {"frame size wraps", [](AudioTypeState& s) { s.components[1] = {25, 4, 0x4000, 0}; }},
      {"samples shorter than the shift", [](AudioTypeState& s) { s.components[0].count = 100; }},
      {"frame shift above 16 bits", [](AudioTypeState& s) { s.frameShift = 0x10000; }},
  };
  for (const Case& c : cases) {
    AudioTypeState s = StateWith({{1, 2, 160, 0}, {16, 2, 1, 0}});
    c.edit(s);
    AudioType t{&heap.Allocator()};
    EXPECT_EQ(t.SetTypeFromState(&s).Kind(), VX_ERRKIND_DATA) << c.what;
    EXPECT_FALSE(t.IsSet()) << c.what;
    // The same object is used for the second attempt, which works because the first refusal left
    // it unset.
    EXPECT_EQ(t.LoadState(&s, sizeof(s)).Kind(), VX_ERRKIND_DATA) << c.what;
    EXPECT_FALSE(t.IsSet()) << c.what;
  }
  // The limits themselves pass: 16 channels, a 65535-byte frame.
  AudioTypeState s = StateWith({{1, 2, 16 * 160, 0}, {25, 1, 65535 - 2 * 16 * 160, 0}});
  // StateWith sets one channel; 16 are needed to match the 16 x 160 samples. These take 5120
  // bytes, and 60415 single bytes fill the frame up to 65535.
  s.nbrChannels = 16;
  AudioType t{&heap.Allocator()};
  ASSERT_FALSE(t.SetTypeFromState(&s));
  EXPECT_EQ(t.GetFrameSizeBytes(), 65535);
}

// A model that lends a hand-made front-end record.
class FakeFxConfig : public IFxConfig {
 public:
  FxInfo info;
  // Borrowing and getting both hand out the address of the member, so ReturnFxInfo has nothing to
  // release and the pointer is good for as long as the model lives.
  FxInfo* BorrowFxInfo() override { return &info; }
  FxInfo* GetFxInfo() override { return &info; }
  Error ReturnFxInfo(FxInfo*) override { return kOk; }
  uint32_t GetSampleFreq() override { return info.sampleFreq; }
  uint32_t GetFrameShiftMs() override { return 0; }
  Error SetSampleFreq(uint32_t f) override {
    info.sampleFreq = f;
    return kOk;
  }
};

class FakeAcMod : public StubAcMod {
 public:
  // Held by value and public, so a test edits the very record that the check later reaches through
  // BorrowIFxConfig.
  FakeFxConfig config;
  IFxConfig* BorrowIFxConfig() override { return &config; }
};

TEST_F(AudioTypeTest, FeaturesCompatibleWithModel) {
  const char* kFeat =
      "Inconsistency in an audiochain object. It expected features as input audio format, but something else "
      "was given as input.";
  const char* kLda =
      "Inconsistency in an audiochain object. Its input audio features are not compatible with the loaded "
      "acoustic model. Check LDA matrix.";
  const char* kFmmi =
      "Inconsistency in an audiochain object. Its input audio features are not compatible with the loaded "
      "acoustic model. Check FMMI data.";
  const char* kShift =
      "Inconsistency in an audiochain object. Its input audio features are not compatible with the loaded "
      "acoustic model. Check frame-shift.";
  const char* kRate =
      "Inconsistency in an audiochain object. The sampling frequency of its input audio does not match the "
      "sampling frequency of the loaded acoustic model. Input sampling frequency: 16000Hz, acoustic model "
      "sampling frequency: 8000Hz.";
  // Lives outside the loop, because the models' records point to it.
  FmmiInfo fmmi;
  fmmi.fmmiId = 77;
  // The model's record decides which components are expected. In these cases variant 2 wants kind
  // 25 closed by kind 13, variant 1 wants kind 2 closed by kind 14, an FMMI record turns the 25
  // into 18, and extra = 1 asks for a leading kind 11. Then ldaCheck is held against ldaId and
  // fmmiCheck against fmmiId. A frame of 13 x 2 + 1 bytes is 27, or 29 with the leading element.
  struct Case {
    const char* name;
    std::vector<AudioFrameComponent> comps;
    uint32_t ldaCheck, fmmiCheck;
    uint32_t rate, shift, frameSize, extra, variant, ldaId;
    bool withFmmi;
    uint32_t wantKind;
    const char* wantMsg;
  } cases[] = {
      {"variant 2 plain", {{25, 2, 13, 0}, {13, 1, 1, 0}}, 5, 0, 16000, 160, 27, 0, 2, 5, false, 0, nullptr},
      {"variant 1", {{2, 2, 13, 0}, {14, 1, 1, 0}}, 5, 0, 16000, 160, 27, 0, 1, 5, false, 0, nullptr},
      {"leading stream", {{11, 2, 1, 0}, {25, 2, 13, 0}, {13, 1, 1, 0}}, 5, 0, 16000, 160, 29, 1, 2, 5, false, 0,
       nullptr},
      {"fmmi", {{18, 2, 13, 0}, {13, 1, 1, 0}}, 5, 77, 16000, 160, 27, 0, 2, 5, true, 0, nullptr},
      {"rate", {{25, 2, 13, 0}, {13, 1, 1, 0}}, 5, 0, 8000, 160, 27, 0, 2, 5, false, VX_ERRKIND_INCONSISTENT, kRate},
      {"missing leading", {{25, 2, 13, 0}, {13, 1, 1, 0}}, 5, 0, 16000, 160, 27, 1, 2, 5, false,
       VX_ERRKIND_INCONSISTENT, kFeat},
      {"wrong main", {{2, 2, 13, 0}, {13, 1, 1, 0}}, 5, 0, 16000, 160, 27, 0, 2, 5, false, VX_ERRKIND_INCONSISTENT,
       kFeat},
      {"fmmi wants 18", {{25, 2, 13, 0}, {13, 1, 1, 0}}, 5, 77, 16000, 160, 27, 0, 2, 5, true, VX_ERRKIND_INCONSISTENT,
       kFeat},
      {"samples", {{1, 2, 160, 0}}, 0, 0, 16000, 160, 320, 0, 2, 0, false, VX_ERRKIND_INCONSISTENT, kFeat},
      {"closing", {{25, 2, 13, 0}, {21, 1, 1, 0}}, 5, 0, 16000, 160, 27, 0, 2, 5, false, VX_ERRKIND_INCONSISTENT, kFeat},
      {"lda", {{25, 2, 13, 0}, {13, 1, 1, 0}}, 6, 0, 16000, 160, 27, 0, 2, 5, false, VX_ERRKIND_INCONSISTENT, kLda},
      {"fmmi id", {{18, 2, 13, 0}, {13, 1, 1, 0}}, 5, 78, 16000, 160, 27, 0, 2, 5, true, VX_ERRKIND_INCONSISTENT, kFmmi},
      {"shift", {{25, 2, 13, 0}, {13, 1, 1, 0}}, 5, 0, 16000, 192, 27, 0, 2, 5, false, VX_ERRKIND_INCONSISTENT, kShift},
      {"frame size", {{25, 2, 13, 0}, {13, 1, 1, 0}}, 5, 0, 16000, 160, 28, 0, 2, 5, false, VX_ERRKIND_INTERNAL,
       nullptr},
  };
  for (const Case& c : cases) {
    AudioTypeState s = StateWith(c.comps);
    s.ldaCheck = c.ldaCheck;
    s.fmmiCheck = c.fmmiCheck;
    AudioType t{&heap.Allocator()};
    ASSERT_FALSE(t.SetTypeFromState(&s)) << c.name;
    FakeAcMod model;
    FxInfo& info = model.config.info;
    info.sampleFreq = c.rate;
    info.frameShift = c.shift;
    info.frameSizeBytes = c.frameSize;
    info.extraStreamFlags = c.extra;
    info.featureVariant = c.variant;
    info.ldaId = c.ldaId;
    // A null pointer stands for a model without FMMI data.
    info.fmmi = c.withFmmi ? &fmmi : nullptr;
    Error e = t.CheckFeaturesCompatibleAcMod(&model);
    EXPECT_EQ(e.Kind(), c.wantKind) << c.name;
    if (c.wantMsg != nullptr) {
      EXPECT_STREQ(err_LastInfo().text, c.wantMsg) << c.name;
    }
    // The bool variant accepts the frame size case as well: 27 bytes against the model's 28 is an
    // internal error in the full check, but it does not count as an incompatibility here.
    EXPECT_EQ(t.CheckFeaturesCompatibleAcModNoError(&model), c.wantKind == 0 || c.wantKind == VX_ERRKIND_INTERNAL)
        << c.name;
  }
}

}  // namespace

}  // namespace orvex
