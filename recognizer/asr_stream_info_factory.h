// Stream-info factory of the speech-recognition component: knows the block
// types of the streams the component reads and makes the matching
// stream-info object for each.
#ifndef ORVEX_RECOGNIZER_ASR_STREAM_INFO_FACTORY_H
#define ORVEX_RECOGNIZER_ASR_STREAM_INFO_FACTORY_H

#include <cstdint>

#include "platform/object.h"
#include "platform/stream/stream_info.h"

namespace orvex {

// Block types of the streams the component knows.
enum AsrStreamType : uint32_t {
  kAsrStreamAcMod = 0x10180010u,
  kAsrStreamAudioTypeArchive = 0xACBF9FA7u,
  kAsrStreamSpeakerProfile = 0x17AC3470u,
  kAsrStreamFxConfig = 0x3B344DFDu,
  kAsrStreamTreeContext = 0x13497D2Eu,
  kAsrStreamLexTreeContext = 0x15A9A6EFu,
  kAsrStreamPass1SpellContext = 0x18B34CF6u,
  kAsrStreamSlmContext = 0x196C1730u,
  kAsrStreamFstContext1 = 0x35D6283Cu,
  kAsrStreamFstContext2 = 0x3506F4C8u,
  kAsrStreamFstContext3 = 0x35CC4CDCu,
  kAsrStreamFstContext4 = 0x3B9E822Au,
  kAsrStreamSpellTree = 0x17AC8D77u,
};

// Makes the stream-info object of one stream type: (allocator for the
// object, allocator it keeps, reader, out).
typedef Error (*AsrStreamInfoConstructor)(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader,
                                          StreamInfo** out);

class AsrStreamInfoFactory : public StreamInfoFactory {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, AsrStreamInfoFactory** out);
  explicit AsrStreamInfoFactory(OOCAllocator* own) : m_pAlloc(own) {}

  // A plain stream info for a stream without a block type, the stream type's
  // own object for a known type, an argument error for any other type. A
  // known type whose stream kind is not available yet is not supported.
  Error Create(BinBlockStreamReader* reader, StreamInfo** out) override;
  // True for exactly the known block types.
  bool Has(uint32_t blockType) const override;

 private:
  OOCAllocator* m_pAlloc;
};

}  // namespace orvex

#endif
