// Stored form of audio types (a block stream with one section holding the
// 172-byte state), the interface of objects that write themselves to a
// block stream, and the stream info of audio-type archives.
#ifndef ORVEX_COMPONENT_AUDIO_TYPE_ARCHIVE_H
#define ORVEX_COMPONENT_AUDIO_TYPE_ARCHIVE_H

#include <cstdint>

#include "platform/stream/binblock.h"
#include "platform/stream/stream_info.h"

namespace orvex {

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

// Stream info of a stream kind that this engine reads at the block versions
// accepted for `readVersion`.
class VersionedStreamInfo : public StreamInfo {
 public:
  VersionedStreamInfo(OOCAllocator* mem, OOCAllocator* own, BinBlockStreamReader* reader, uint32_t readVersion)
      : StreamInfo(mem, own, reader), m_readVersion(readVersion) {}
  Error GetVersion(uint32_t* version, uint32_t* incompatible) override;

  // Allocates a T on mem that keeps own.
  template <class T>
  static Error CreateAs(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader, StreamInfo** out) {
    *out = nullptr;
    if (reader == nullptr) return err_GenerateErrorArg("reader");
    T* info = nullptr;
    VX_TRY(OOC_NewObject(mem, &info, &mem, &own, reader));
    *out = info;
    return kOk;
  }

 private:
  uint32_t m_readVersion;
};

class AudioTypeStreamInfo : public VersionedStreamInfo {
 public:
  AudioTypeStreamInfo(OOCAllocator* mem, OOCAllocator* own, BinBlockStreamReader* reader)
      : VersionedStreamInfo(mem, own, reader, kAudioTypeArchiveBlockVersion) {}
  // Allocates on mem, keeps own; the constructor of the stream-info factory.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader, StreamInfo** out) {
    return CreateAs<AudioTypeStreamInfo>(mem, own, reader, out);
  }
  Error _GetNbrSections(uint16_t* count) override;
};

}  // namespace orvex

#endif
