/*
 * Maps the block type read from a stream to the function that builds the matching stream-info
 * object. One constant table drives both the lookup for a reader and the question whether a type
 * is known, so the two cannot disagree. Several block types may share a constructor, as the four
 * FST context types do.
 */
#include "recognizer/asr_stream_info_factory.h"

#include "acmod/acmod.h"
#include "acmod/speaker_profile.h"
#include "component/audio_type_archive.h"
#include "context/context_stream_info.h"
#include "frontend/fx_config.h"

namespace orvex {

namespace {

// One row per block type. Find returns the first match, so a second row with the same type would
// have no effect.
struct StreamTypeEntry {
  uint32_t blockType;
  AsrStreamInfoConstructor construct;  // null while that stream kind is not available
};

// The stream types of the component and the stream-info object of each.
const StreamTypeEntry kStreamTypes[] = {
    {kAsrStreamAcMod, AcmodStreamInfo::Create},
    {kAsrStreamAudioTypeArchive, AudioTypeStreamInfo::Create},
    {kAsrStreamSpeakerProfile, SpeakerProfileStreamInfo::Create},
    {kAsrStreamFxConfig, FxConfigStreamInfo::Create},
    {kAsrStreamTreeContext, TreeContextStreamInfo::Create},
    {kAsrStreamLexTreeContext, LexTreeContextStreamInfo::Create},
    {kAsrStreamPass1SpellContext, LexTreeContextStreamInfo::Create},
    {kAsrStreamSlmContext, SlmContextStreamInfo::Create},
    {kAsrStreamFstContext1, FstContextStreamInfo::Create},
    {kAsrStreamFstContext2, FstContextStreamInfo::Create},
    {kAsrStreamFstContext3, FstContextStreamInfo::Create},
    {kAsrStreamFstContext4, FstContextStreamInfo::Create},
    {kAsrStreamSpellTree, SpellTreeStreamInfo::Create},
};

const StreamTypeEntry* Find(uint32_t blockType) {
  for (const StreamTypeEntry& e : kStreamTypes)
    if (e.blockType == blockType) return &e;
  return nullptr;
}

}  // namespace

Error AsrStreamInfoFactory::Create(OOCAllocator& mem, OOCAllocator& own, AsrStreamInfoFactory** out) {
  // The address of own is stored by the factory and used for each object it makes, so that
  // allocator has to outlive the factory.
  return OOC_NewObject(mem, out, &own);
}

bool AsrStreamInfoFactory::Has(uint32_t blockType) const { return Find(blockType) != nullptr; }

Error AsrStreamInfoFactory::Create(BinBlockStreamReader* reader, StreamInfo** out) {
  *out = nullptr;
  if (reader == nullptr) return err_GenerateErrorArg("reader");
  // A stream without a block type must be handled before GetBlockType is asked for one.
  if (!reader->HasBlockType()) return StreamInfo::Create(*m_pAlloc, *m_pAlloc, reader, out);
  const StreamTypeEntry* entry = Find(reader->GetBlockType());
  if (entry == nullptr) return err_GenerateErrorArg("Unknown stream type for asr component.");
  // A row with a null constructor is known to Has but cannot be built, which is why this error
  // differs from that of an unknown type.
  if (entry->construct == nullptr) return err_GenerateErrorNotSupported("stream kind not available");
  return entry->construct(*m_pAlloc, *m_pAlloc, reader, out);
}

}  // namespace orvex
