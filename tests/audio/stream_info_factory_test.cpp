/*
 * Writes audio-type archives and front-end configurations to byte buffers, opens a block reader on
 * each and has one factory make the matching stream info. Each info must report the block's
 * version, whether that version is too new, and a section count. The section count is not the
 * number of sections written: the configuration with three reports 2, and the newer blocks written
 * with none report 1.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/block_bytes.h"
#include "audio/fx_sections.h"
#include "recognizer/asr_stream_info_factory.h"
#include "component/audio_type.h"
#include "frontend/fx_config.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// The component's factory makes the stream infos of archives and configurations.
TEST(AudioStreamInfoFactoryTest, MakesTheStreamKindsOwnInfos) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  AudioType at{&a};
  ASSERT_FALSE(at.SetTypeSamples(16000, 12));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t version, incompatible;
    uint16_t sections;
  } cases[] = {
      {"archive", BlockBytes(a, [&](BinBlockStreamWriter& w) { EXPECT_FALSE(at.Archive(w)); }), 0x10000, 0, 1},
      {"newer archive", BlockBytes(a, kAudioTypeArchiveBlockType, 0x20000, {}), 0x20000, 1, 1},
      {"configuration",
       BlockBytes(a, kFxConfigBlockType, 0x10000,
                  {{kFxHeaderSectionId, kFxHeaderVersion, FxHeader(16000, 160, 27, 5, 0, 0, 2)},
                   {kFxLdaSectionId, kFxPartSectionVersion, FxLda(2, 2)},
                   {kFxFmmiSectionId, kFxPartSectionVersion, FxFmmi(2, 2, 1, 1, 2, 2, 3)}}),
       0x10000, 0, 2},
      {"newer configuration", BlockBytes(a, kFxConfigBlockType, 0x10200, {}), 0x10200, 1, 1},
  };
  AsrStreamInfoFactory* factory = nullptr;
  ASSERT_FALSE(AsrStreamInfoFactory::Create(a, a, &factory));
  for (const Case& c : cases) {
    BinBlockStreamReader* r = nullptr;
    ASSERT_FALSE(
        BinBlockStreamReader::CreateFromBuffer(a, a, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), 0, &r));
    StreamInfo* info = nullptr;
    ASSERT_FALSE(factory->Create(r, &info)) << c.name << " " << err_LastInfo().text;
    // No case expects these starting values, so a getter that succeeds without writing its result
    // fails the checks below.
    uint32_t version = 0, incompatible = 9;
    uint16_t sections = 0;
    ASSERT_FALSE(info->GetVersion(&version, &incompatible));
    ASSERT_FALSE(info->_GetNbrSections(&sections));
    EXPECT_EQ(version, c.version) << c.name;
    EXPECT_EQ(incompatible, c.incompatible) << c.name;
    EXPECT_EQ(sections, c.sections) << c.name;
    // The info and the reader are reference counted and released for every case; the factory is
    // deleted once, after the last.
    info->DecRefCount();
    r->DecRefCount();
  }
  ASSERT_FALSE(OOC_PlacementDeleteObject(a, factory));
  // The audio type is still alive here, so the zero also means that it holds no block of this
  // heap.
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace

}  // namespace orvex
