/*
 * Takes an AudioType through its stored form and through the public creators. The first tests
 * archive a type into block bytes, read them back into an unset type, upgrade hand-cut older
 * sections and refuse damaged ones. AudioTypeApiTest then starts a component and drives the vx_
 * functions, checking handles, frame sizes, the argument named in the error text and the log
 * lines. Two rules run through both halves: an archive is read into a type that is still unset,
 * and an output handle must be empty before a creator fills it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/block_bytes.h"
#include "component/audio_type.h"
#include "component/audio_type_archive.h"
#include "orvex/vx_audio.h"
#include "platform/stream/byte_order.h"
#include "platform/stream/mem_stream.h"
#include "support/fuzz_seed.h"
#include "support/test_component.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

constexpr uint32_t kAsrType = 0x10410F68u;

// The result is held in e so that the reader's reference is dropped on failure as well as on
// success. Otherwise the LiveBlocks checks below would still find the reader on the heap after a
// refused archive.
Error ReadArchive(OOCAllocator& a, const std::vector<uint8_t>& bytes, AudioType& at) {
  BinBlockStreamReader* r = nullptr;
  VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &r));
  Error e = at.SetFromArchiveReader(*r);
  r->DecRefCount();
  return e;
}

// An Error tests true when it carries a failure, hence EXPECT_FALSE. A failed write is reported
// but does not stop the test here, so the caller still gets whatever bytes were produced.
std::vector<uint8_t> Archive(OOCAllocator& a, AudioType& at) {
  return BlockBytes(a, [&](BinBlockStreamWriter& w) { EXPECT_FALSE(at.Archive(w)); });
}

// Three channels at 22050 Hz give a shift of 265 samples (264.6 rounded) and a frame of 265 x 3 x
// 2 = 1590 bytes. The states are compared byte for byte, so the channel types have to come back
// too.
TEST(AudioTypeArchiveTest, RoundTrip) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  AudioType at{&a};
  const uint32_t types[] = {1, 0, 0};
  ASSERT_FALSE(at.SetTypeMultiChannel(22050, 12, 3, types));
  std::vector<uint8_t> bytes = Archive(a, at);
  WriteFuzzSeed("audio_type_archive", "multichannel.bin", bytes);
  AudioType back{&a};
  ASSERT_FALSE(ReadArchive(a, bytes, back)) << err_LastInfo().text;
  AudioTypeState s1, s2;
  at.GetState(&s1);
  back.GetState(&s2);
  EXPECT_EQ(0, std::memcmp(&s1, &s2, sizeof(s1)));
  EXPECT_EQ(back.GetFrameSizeBytes(), at.GetFrameSizeBytes());
  // Only an unset type reads an archive.
  EXPECT_EQ(ReadArchive(a, bytes, back).Kind(), uint32_t{VX_ERRKIND_INTERNAL});
  // Both types are still alive at this point, so the zero also shows that a set type holds no heap
  // block of its own.
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The current record with recognisable fields, cut to an older section's layout.
std::vector<uint8_t> OlderSection(uint32_t version) {
  AudioTypeState s;
  // memset rather than field assignments, because the raw bytes of the whole record are copied out
  // below and must not contain leftovers from the stack.
  std::memset(&s, 0, sizeof(s));
  s.sampleFreq = 16000;
  s.frameShift = 160;
  s.ldaCheck = 0x1DA;
  s.fmmiCheck = 0xF3;
  s.components[0] = {25, 2, 13, 0};
  s.components[1] = {13, 1, 1, 0};
  s.signature = kSigReversed;
  s.nbrChannels = 0x77;  // a stored word older readers drop
  s.fromPelar = 1;
  std::vector<uint8_t> all(reinterpret_cast<uint8_t*>(&s), reinterpret_cast<uint8_t*>(&s) + sizeof(s));
  // From 0x50000 on the section has the FMMI word. 0x50000 stops at 168 bytes, just before
  // fromPelar, which is why that case expects 0 although 1 was set above.
  if (version >= 0x50000) {
    if (version == 0x50000) all.resize(168);
    return all;
  }
  // No FMMI word: offsets 16.. move down to 12.
  std::vector<uint8_t> old(all.begin(), all.begin() + 12);
  old.insert(old.end(), all.begin() + 16, all.end());
  // With the FMMI word gone, the signature sits at offset 92 and the channel word at 96. So 100
  // bytes keep both, 96 bytes end after the signature, and 92 bytes end before it, which makes
  // 0x20000 read as kSigNative.
  old.resize(version == 0x40000 ? 100 : version == 0x30000 ? 96 : 92);
  return old;
}

// Words that a version does not store get defaults: fmmiCheck 0, native signature, one channel,
// fromPelar 0. The reversed signature describes the audio frames and not the record: it comes back
// unchanged while the numbers next to it are read normally.
TEST(AudioTypeArchiveTest, OlderSectionVersions) {
  struct Case {
    uint32_t version;
    uint32_t fmmi, signature, fromPelar;
  } cases[] = {{0x60000, 0xF3, kSigReversed, 1},
               {0x50000, 0xF3, kSigReversed, 0},
               {0x40000, 0, kSigReversed, 0},
               {0x30000, 0, kSigReversed, 0},
               {0x20000, 0, kSigNative, 0}};
  for (const Case& c : cases) {
    TestHeap heap;
    OOCAllocator& a = heap.Allocator();
    std::vector<uint8_t> sec = OlderSection(c.version);
    if (c.version == 0x60000 || c.version == 0x50000) {
      // These store the channel count: make it sound.
      sec[100] = 1;
    }
    std::vector<uint8_t> bytes = BlockBytes(a, kAudioTypeArchiveBlockType, 0x10000,
                                             {{kAudioTypeArchiveSectionId, c.version, sec}});
    AudioType at{&a};
    ASSERT_FALSE(ReadArchive(a, bytes, at)) << std::hex << c.version << " " << err_LastInfo().text;
    AudioTypeState s;
    at.GetState(&s);
    EXPECT_EQ(s.sampleFreq, 16000u);
    EXPECT_EQ(s.frameShift, 160u);
    EXPECT_EQ(s.ldaCheck, 0x1DAu);
    EXPECT_EQ(s.fmmiCheck, c.fmmi);
    EXPECT_EQ(s.components[0].kind, 25);
    EXPECT_EQ(s.components[1].kind, 13);
    EXPECT_EQ(s.signature, c.signature);
    EXPECT_EQ(s.nbrChannels, 1u);
    EXPECT_EQ(s.channelTypes[0], 0u);
    EXPECT_EQ(s.fromPelar, c.fromPelar);
    // 13 elements of 2 bytes plus 1 element of 1 byte.
    EXPECT_EQ(at.GetFrameSizeBytes(), 27);
  }
}

TEST(AudioTypeArchiveTest, RefusedArchives) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  AudioType good{&a};
  ASSERT_FALSE(good.SetTypeSamples(16000, 12));
  uint8_t state[kAudioTypeStateSize];
  ASSERT_FALSE(good.SaveState(state, sizeof(state)));
  // The good section content; each case below spoils one property of the archive around it or of a
  // copy of it.
  std::vector<uint8_t> st(state, state + sizeof(state));
  std::vector<uint8_t> manyChannels = st;
  // The low byte of the channel count, set one above the limit of 16.
  manyChannels[100] = 17;
  struct Case {
    const char* name;
    uint32_t blockType, blockVersion, sectionVersion;
    std::vector<uint8_t> section;
    uint32_t kind;
    const char* text;
  } cases[] = {
      {"block type", 0x12345678u, 0x10000, 0x60000, st, VX_ERRKIND_DATA, "Invalid type of AudioType archive"},
      {"block version", kAudioTypeArchiveBlockType, 0x20000, 0x60000, st, VX_ERRKIND_VERSION, nullptr},
      {"section version", kAudioTypeArchiveBlockType, 0x10000, 0x70000, st, VX_ERRKIND_VERSION, nullptr},
      {"168 bytes at 0x60000", kAudioTypeArchiveBlockType, 0x10000, 0x60000,
       std::vector<uint8_t>(st.begin(), st.begin() + 168), VX_ERRKIND_DATA, "Incompatible AudioType archive!"},
      {"17 channels", kAudioTypeArchiveBlockType, 0x10000, 0x60000, manyChannels, VX_ERRKIND_DATA, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes =
        BlockBytes(a, c.blockType, c.blockVersion, {{kAudioTypeArchiveSectionId, c.sectionVersion, c.section}});
    AudioType at{&a};
    Error e = ReadArchive(a, bytes, at);
    EXPECT_EQ(e.Kind(), c.kind) << c.name;
    // A null text means that only the kind of the error is checked.
    if (c.text != nullptr) {
      EXPECT_STREQ(err_LastInfo().text, c.text) << c.name;
    }
    // A refused section must not leave a half-filled type behind.
    EXPECT_FALSE(at.IsSet()) << c.name;
  }
  // A type-less stream whose type word holds the archive type is no archive.
  std::vector<uint8_t> typeLess =
      BlockBytes(a, kAudioTypeArchiveBlockType, 0x10000, {{kAudioTypeArchiveSectionId, 0x60000, st}});
  // Clearing the header word invalidates the checksum in the last four bytes, so it is recomputed
  // over everything before it. With a stale checksum the data error expected below could come from
  // there and prove nothing about the type word.
  vx_PutU32LE(typeLess.data() + 4, 0);
  uint32_t crcAt = static_cast<uint32_t>(typeLess.size()) - 4;
  vx_PutU32LE(typeLess.data() + crcAt, vx_Crc32(0, typeLess.data(), crcAt));
  AudioType at{&a};
  EXPECT_EQ(ReadArchive(a, typeLess, at).Kind(), VX_ERRKIND_DATA);
  EXPECT_FALSE(at.IsSet());
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Public functions.
struct AudioTypeApiTest : ::testing::Test {
  // Must stay ahead of hCAsr, whose initialiser calls into it: members are built in the order of
  // their declaration.
  BaseComponentFixture fx;
  VX_HCOMPONENT hCAsr = fx.StartComponent(kAsrType);
};

TEST_F(AudioTypeApiTest, CreatorsAndFrameSize) {
  VX_HOBJ h{};
  ASSERT_EQ(vx_CreateAudioTypeSamples(hCAsr, 16000, &h), VX_OK);
  uint16_t size = 0;
  ASSERT_EQ(vx_AudioTypeGetFrameSize(h, &size), VX_OK);
  // The creator takes no frame shift; the result is that of 12 ms: 16000 x 12 / 1000 = 192 samples
  // of 2 bytes.
  EXPECT_EQ(size, 384);
  EXPECT_EQ(vx_ErrorGetKind(vx_AudioTypeGetFrameSize(h, nullptr)), uint32_t{VX_ERRKIND_ARG});
  // The output handle must be empty.
  EXPECT_EQ(vx_ErrorGetKind(vx_CreateAudioTypeSamples(hCAsr, 16000, &h)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "phAudioType");
  // Closing also has to empty h, since the next creator refuses an occupied output handle.
  ASSERT_EQ(vx_ObjClose(&h), VX_OK);

  const uint32_t types[] = {0, 1};
  ASSERT_EQ(vx_CreateAudioTypeMultiChannel(hCAsr, 16000, 2, types, &h), VX_OK);
  ASSERT_EQ(vx_AudioTypeGetFrameSize(h, &size), VX_OK);
  // 192 samples x 2 channels x 2 bytes.
  EXPECT_EQ(size, 768);
  ASSERT_EQ(vx_ObjClose(&h), VX_OK);
  EXPECT_EQ(vx_ErrorGetKind(vx_CreateAudioTypeMultiChannel(hCAsr, 16000, 2, nullptr, &h)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "pChannelType");
  // The missing channel types are noticed before a handle is given out, so there is nothing to
  // close here, unlike with the refused rates below.
  EXPECT_TRUE(vx_ObjIsNull(h));
}

// A rate too low for one sample per frame (0 above all) would give 0-byte
// frames: refused, and the handle given out before must still be closed.
TEST_F(AudioTypeApiTest, RatesWithoutSamplesPerFrameAreRefused) {
  const uint32_t types[] = {0};
  // 12 ms at 41 Hz are 0.492 samples and round to 0; at 42 Hz they are 0.504 and round to 1, which
  // is why 42 is accepted below.
  for (uint32_t rate : {0u, 41u}) {
    VX_HOBJ h{};
    EXPECT_EQ(vx_ErrorGetKind(vx_CreateAudioTypeSamples(hCAsr, rate, &h)), uint32_t{VX_ERRKIND_ARG}) << rate;
    EXPECT_STREQ(err_LastInfo().text, "sampleFreq");
    // Needed even though the creation failed: it releases the object and empties h for the next
    // creator.
    EXPECT_EQ(vx_ObjClose(&h), VX_OK);
    EXPECT_EQ(vx_ErrorGetKind(vx_CreateAudioTypeMultiChannel(hCAsr, rate, 1, types, &h)), uint32_t{VX_ERRKIND_ARG})
        << rate;
    EXPECT_STREQ(err_LastInfo().text, "sampleFreq");
    EXPECT_EQ(vx_ObjClose(&h), VX_OK);
  }
  VX_HOBJ h{};
  ASSERT_EQ(vx_CreateAudioTypeSamples(hCAsr, 42, &h), VX_OK) << "one sample per frame is enough";
  uint16_t size = 0;
  ASSERT_EQ(vx_AudioTypeGetFrameSize(h, &size), VX_OK);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(vx_ObjClose(&h), VX_OK);
}

// Both refusals come before a handle is given out, so h stays null. A block that passes these
// checks but has unusable content fails later, with the handle already filled, as
// CreatorsLogUnderTheirOwnNames shows.
TEST_F(AudioTypeApiTest, PelarCreatorChecksItsArguments) {
  VX_HOBJ h{};
  uint8_t block[40] = {};
  EXPECT_EQ(vx_ErrorGetKind(vx_CreateAudioTypeFromPelar(hCAsr, nullptr, 40, &h)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "pPelarAudioTypeData");
  EXPECT_EQ(vx_ErrorGetKind(vx_CreateAudioTypeFromPelar(hCAsr, block, 0, &h)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "dataSize");
  EXPECT_TRUE(vx_ObjIsNull(h));
}

// Serves as the context of a stub stream; calls counts how often the stream's last function was
// run.
struct FinishCounter {
  int calls = 0;
};

TEST_F(AudioTypeApiTest, ArchiveCreator) {
  TestHeap heap;
  AudioType at{&heap.Allocator()};
  ASSERT_FALSE(at.SetTypeSamples(8000, 12));
  std::vector<uint8_t> bytes = Archive(heap.Allocator(), at);
  MemInStream* in = nullptr;
  ASSERT_FALSE(MemInStream::Create(heap.Allocator(), bytes.data(), static_cast<uint32_t>(bytes.size()), &in));
  VX_HOBJ h{};
  ASSERT_EQ(vx_CreateAudioTypeFromArchive(hCAsr, in->Funcs(), in->StreamContext(), nullptr, &h), VX_OK)
      << err_LastInfo().text;
  uint16_t size = 0;
  ASSERT_EQ(vx_AudioTypeGetFrameSize(h, &size), VX_OK);
  // 8000 x 12 / 1000 = 96 samples of 2 bytes.
  EXPECT_EQ(size, 192);
  ASSERT_EQ(vx_ObjClose(&h), VX_OK);
  // The stream object remains the test's to delete after a successful creation; closing the handle
  // did not do it.
  ASSERT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), in));

  // A creation that fails before reading gives the stream back.
  static FinishCounter counter;
  // The counter is static and would keep its value if the test ran again in the same process.
  counter.calls = 0;
  VX_STREAM_IN_FUNCS funcs = {[](void*, size_t, size_t, void*) -> size_t { return 0; },
                              [](void*, long, int) { return 0; }, [](void*) { return 0; },
                              [](void* s, uint32_t, uint32_t) {
                                // Lambdas without captures are needed to convert to plain function
                                // pointers, so the counter is reached through the context
                                // argument.
                                ++static_cast<FinishCounter*>(s)->calls;
                                return 0;
                              }};
  // A copy of a live handle makes the output non-empty, which fails the creation before it reads
  // from the stream. The last function must still run, exactly once.
  VX_HOBJ notEmpty = fx.hBase;
  EXPECT_NE(vx_CreateAudioTypeFromArchive(hCAsr, &funcs, &counter, nullptr, &notEmpty), VX_OK);
  EXPECT_EQ(counter.calls, 1);
}

}  // namespace

namespace {

// Each creator logs its entry and exit under its own name, around the shared
// creation step that logs under "CreateAudioType". A refusal within that step
// shows in both exits, one of the setter only in the creator's.
TEST_F(AudioTypeApiTest, CreatorsLogUnderTheirOwnNames) {
  ASSERT_EQ(vx_ComponentEnableLogging(fx.hBase, 1), VX_OK);
  const uint32_t types[] = {0};
  const uint8_t block[40] = {};
  TestHeap heap;
  AudioType src{&heap.Allocator()};
  ASSERT_FALSE(src.SetTypeSamples(8000, 12));
  std::vector<uint8_t> bytes = Archive(heap.Allocator(), src);
  MemInStream* in = nullptr;
  ASSERT_FALSE(MemInStream::Create(heap.Allocator(), bytes.data(), static_cast<uint32_t>(bytes.size()), &in));
  struct Case {
    const char* name;
    std::function<VX_ERROR(VX_HOBJ*)> call;
  } cases[] = {
      {"vx_CreateAudioTypeSamples", [&](VX_HOBJ* h) { return vx_CreateAudioTypeSamples(hCAsr, 16000, h); }},
      {"vx_CreateAudioTypeMultiChannel",
       [&](VX_HOBJ* h) { return vx_CreateAudioTypeMultiChannel(hCAsr, 16000, 1, types, h); }},
      {"vx_CreateAudioTypeFromPelar", [&](VX_HOBJ* h) { return vx_CreateAudioTypeFromPelar(hCAsr, block, 40, h); }},
      {"vx_CreateAudioTypeFromArchive",
       [&](VX_HOBJ* h) { return vx_CreateAudioTypeFromArchive(hCAsr, in->Funcs(), in->StreamContext(), nullptr, h); }},
  };
  for (const Case& c : cases) {
    // Cleared for each creator so that the first and last lines belong to this call alone.
    fx.log.Clear();
    VX_HOBJ h{};
    VX_ERROR e = c.call(&h);
    const std::string name = c.name;
    std::vector<std::string> lines = fx.log.Lines();
    // Two nested enter and exit pairs make four lines; the assertion also guards the indexing of
    // lines[1] and lines[2] below.
    ASSERT_GE(lines.size(), 4u) << name << "\n" << fx.log.Text();
    EXPECT_NE(lines.front().find("enter " + name), std::string::npos) << name << "\n" << fx.log.Text();
    EXPECT_NE(lines[1].find("enter CreateAudioType"), std::string::npos) << name << "\n" << fx.log.Text();
    EXPECT_TRUE(fx.log.Contains("exit CreateAudioType")) << name << "\n" << fx.log.Text();
    EXPECT_NE(lines.back().find("exit " + name), std::string::npos) << name << "\n" << fx.log.Text();
    // Only the Pelar block of zeros is refused: after the handle was given out.
    const bool refused = name == "vx_CreateAudioTypeFromPelar";
    EXPECT_EQ(e != VX_OK, refused) << name << ": " << err_LastInfo().text;
    EXPECT_EQ(lines.back().find("error") != std::string::npos, refused) << name << "\n" << fx.log.Text();
    // The third line, normally the inner exit, carries no error even for the Pelar block, because
    // that refusal comes from the setter after the shared step has succeeded.
    EXPECT_FALSE(lines[2].find("error") != std::string::npos) << name << "\n" << fx.log.Text();
    // Covers the refused Pelar creation too, whose handle was filled and has to be closed.
    if (!vx_ObjIsNull(h)) {
      EXPECT_EQ(vx_ObjClose(&h), VX_OK);
    }
  }
  // Deleted only after the loop, as the archive case reads from it.
  ASSERT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), in));

  fx.log.Clear();
  // An occupied output is refused inside the shared step, so here both exit lines must show the
  // error and the argument name. The copy is not closed, since the handle belongs to the fixture.
  VX_HOBJ occupied = fx.hBase;
  EXPECT_EQ(vx_ErrorGetKind(vx_CreateAudioTypeSamples(hCAsr, 16000, &occupied)), uint32_t{VX_ERRKIND_ARG});
  const std::vector<std::string> lines = fx.log.Lines();
  ASSERT_EQ(lines.size(), 4u) << fx.log.Text();
  EXPECT_NE(lines[2].find("exit CreateAudioType error"), std::string::npos) << fx.log.Text();
  EXPECT_NE(lines[2].find("phAudioType"), std::string::npos) << fx.log.Text();
  EXPECT_NE(lines[3].find("exit vx_CreateAudioTypeSamples error"), std::string::npos) << fx.log.Text();
  EXPECT_NE(lines[3].find("phAudioType"), std::string::npos) << fx.log.Text();
  EXPECT_STREQ(err_LastInfo().text, "phAudioType");
}

}  // namespace

}  // namespace orvex
