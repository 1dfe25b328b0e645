/*
 * Writes an audio type as a single section of a block stream and reads it back, including sections
 * of older versions. SetFromArchive wraps a raw stream in a reader and passes it to
 * SetFromArchiveReader, which checks block type, block version, section version and size before it
 * reads the state. Older layouts are rearranged in a local buffer into the current one, so
 * LoadState sees just one format.
 */
#include "component/audio_type_archive.h"

#include <cstring>

#include "component/audio_type.h"

namespace orvex {

namespace {

// Section versions the reader accepts and the bytes each stores.
struct ArchiveVersion {
  uint32_t version;
  uint32_t size;
};
// Sizes are matched exactly, so a new section version needs its own row here as well as a step in
// SetFromArchiveReader that fills the fields older sections lack.
const ArchiveVersion kArchiveVersions[] = {
    {0x60000u, 172}, {0x50000u, 168}, {0x40000u, 100}, {0x30000u, 96}, {0x20000u, 92}};

}  // namespace

Error AudioType::Archive(BinBlockStreamWriter& writer) {
  // A caller may already have given the stream a block type of its own; it is then kept and the
  // section is simply added.
  if (!writer.HasBlockType()) {
    VX_TRY(writer.SetBlockType(kAudioTypeArchiveBlockType, kAudioTypeArchiveBlockVersion, 1));
  }
  uint8_t state[kAudioTypeStateSize];
  VX_TRY(SaveState(state, sizeof(state)));
  return writer.WriteWholeSection(kAudioTypeArchiveSectionId, kAudioTypeArchiveSectionVersion, state,
                                  sizeof(state));
}

Error AudioType::SetFromArchiveReader(const BinBlockStreamReader& reader) {
  if (IsSet()) return err_GenerateErrorInternal();
  if (!reader.HasBlockType() || reader.GetBlockType() != kAudioTypeArchiveBlockType) {
    return err_GenerateErrorData("Invalid type of AudioType archive");
  }
  if (!BinBlockStreamReader_IsVersionAccepted(reader.GetVersion(), kAudioTypeArchiveBlockVersion)) {
    return err_GenerateErrorVersion(kAudioTypeArchiveBlockVersion, reader.GetVersion());
  }
  BinBlockSection section;
  VX_TRY(reader.OpenSection(kAudioTypeArchiveSectionId, 0, kBinBlockAnyVersion, &section));
  const ArchiveVersion* v = nullptr;
  for (const ArchiveVersion& a : kArchiveVersions) {
    if (a.version == section.version) v = &a;
  }
  if (v == nullptr) return err_GenerateErrorVersion(kAudioTypeArchiveSectionVersion, section.version);
  if (section.size != v->size) return err_GenerateErrorData("Incompatible AudioType archive!");
  uint8_t buf[kAudioTypeStateSize];
  // Shorter sections fill only the front of the buffer, so the tail has to read as zero rather
  // than stack garbage.
  std::memset(buf, 0, sizeof(buf));
  VX_TRY(BinBlockStreamReader::ReadSectionExact(section, buf, v->size));
  VX_TRY(BinBlockStreamReader::CloseSection(section));
  AudioTypeState state;
  // For 0x40000, 100 bytes are read; bytes 12 to 99 move to 16 to 103. Source and destination
  // overlap, hence memmove.
  if (v->version <= 0x40000u) {
    // No FMMI check word yet: everything from offset 12 moves up one word.
    std::memmove(buf + offsetof(AudioTypeState, components), buf + offsetof(AudioTypeState, fmmiCheck),
                 kAudioTypeStateSize - offsetof(AudioTypeState, components));
  }
  std::memcpy(&state, buf, sizeof(state));
  // The move leaves the old first word of components behind in this field, so it must be cleared.
  if (v->version <= 0x40000u) state.fmmiCheck = 0;
  if (v->version <= 0x50000u) state.fromPelar = 0;
  if (v->version <= 0x40000u) {
    state.nbrChannels = 1;
    state.channelTypes[0] = 0;
  }
  if (v->version == 0x20000u) state.signature = kSigNative;
  return LoadState(&state, sizeof(state));
}

Error AudioType::SetFromArchive(const StreamIn& stream) {
  if (IsSet()) return err_GenerateErrorInternal();
  BinBlockStreamReader* reader = nullptr;
  uint32_t interrupted = 0;
  VX_TRY(BinBlockStreamReader::Create(*m_pOwn, *m_pOwn, stream, 0, &interrupted, &reader));
  // An interrupted open becomes an error, and the reader is released on this path too.
  Error e = interrupted != 0 ? stm_ErrorNotInterruptible() : SetFromArchiveReader(*reader);
  reader->DecRefCount();
  return e;
}

Error VersionedStreamInfo::GetVersion(uint32_t* version, uint32_t* incompatible) {
  uint32_t v = _BorrowBinBlockStreamReader()->GetVersion();
  *version = v;
  *incompatible = BinBlockStreamReader_IsVersionAccepted(v, m_readVersion) ? 0 : 1;
  return kOk;
}

Error AudioTypeStreamInfo::_GetNbrSections(uint16_t* count) {
  *count = 1;
  return kOk;
}

}  // namespace orvex
