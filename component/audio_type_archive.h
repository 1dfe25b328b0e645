// Stored form of audio types (a block stream with one section holding the
// 172-byte state), the interface of objects that write themselves to a
// block stream, and the stream info of audio-type archives.
#ifndef ORVEX_COMPONENT_AUDIO_TYPE_ARCHIVE_H
#define ORVEX_COMPONENT_AUDIO_TYPE_ARCHIVE_H

#include <cstdint>

#include "platform/stream/binblock.h"
#include "platform/stream/stream_info.h"

constexpr uint32_t VX_IID_IARCHIVABLE = 0x26F785CCu;

constexpr uint32_t kAudioTypeArchiveBlockType = 0xACBF9FA7u;
constexpr uint32_t kAudioTypeArchiveBlockVersion = 0x10000u;
constexpr uint32_t kAudioTypeArchiveSectionId = 0xACBF9FA8u;
constexpr uint32_t kAudioTypeArchiveSectionVersion = 0x60000u;

// An object that writes itself into a block stream writer.
class IArchivable {
 public:
  virtual Error Archive(BinBlockStreamWriter& writer) = 0;
  virtual bool IsReadyToArchive() = 0;

 protected:
  ~IArchivable() = default;
};

class AudioTypeStreamInfo : public StreamInfo {
 public:
  AudioTypeStreamInfo(OOCAllocator* mem, OOCAllocator* own, BinBlockStreamReader* reader)
      : StreamInfo(mem, own, reader) {}
  // Allocates on mem, keeps own; the constructor of the stream-info factory.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader, StreamInfo** out);

  Error GetVersion(uint32_t* version, uint32_t* incompatible) override;
  Error _GetNbrSections(uint16_t* count) override;
};

#endif
