// Front-end session data: the adaptive state of the front end's blocks
// (filter states, noise and spectrum estimates, VAD levels, warp-class
// statistics, cepstral means) as one buffer of per-block records, and the
// block stream that stores it with the architecture's sample rate.
//
// Every record starts at a multiple of 4 bytes from the buffer start (gaps
// are 0) with a 12-byte header of little-endian u32: tag (four characters
// from the most significant byte down), the writer's block number and the
// record version; the block's contents follow.
//
// The session messages pass an FxSessionCursor as argument 1: the buffer (or
// null), its length and the running size. Restoring reads a record only
// when the whole record lies within the buffer, so a short session section
// is a data error, never a read past its end.
#ifndef ORVEX_FRONTEND_FX_SESSION_H
#define ORVEX_FRONTEND_FX_SESSION_H

#include <cstdint>

#include "frontend/blocks/tinyos.h"
#include "platform/error.h"
#include "platform/stream/binblock.h"
#include "platform/stream/stream_reg.h"

namespace orvex {

constexpr uint32_t kFxSessionBlockType = 0x1566E93Bu;
constexpr uint32_t kFxSessionVersion = 0x20000u;
constexpr uint32_t kFxSessionSections = 2;
constexpr uint32_t kFxSessionRateSection = 0x3AD718E1u;
constexpr uint32_t kFxSessionRateVersion = 0x10000u;
constexpr uint32_t kFxSessionBufferSection = 0x1566E9BDu;
constexpr uint32_t kFxSessionBufferVersion = 0x60000u;
// Older buffers, which carry a further trigger record after the CMS record.
constexpr uint32_t kFxSessionBufferVersionV5 = 0x50000u;
constexpr uint32_t kFxSessionHeaderBytes = 12;

// Record tags and versions of the adapting blocks.
constexpr uint32_t kFxSessionTagFilter = 0x46494C54u;           // "FILT"
constexpr uint32_t kFxSessionTagFFT = 0x4646544Du;              // "FFTM"
constexpr uint32_t kFxSessionTagSpectralSub = 0x53504543u;      // letters S, P, E, C
constexpr uint32_t kFxSessionTagVad = 0x56414420u;              // "VAD "
constexpr uint32_t kFxSessionTagTrigger = 0x54524947u;          // "TRIG", read only
constexpr uint32_t kFxSessionTagWarp = 0x57415250u;             // "WARP"
constexpr uint32_t kFxSessionTagCms = 0x434D5320u;              // "CMS "
constexpr uint32_t kFxSessionVersionFilter = 1;
constexpr uint32_t kFxSessionVersionFFT = 1;
constexpr uint32_t kFxSessionVersionSpectralSub = 3;
constexpr uint32_t kFxSessionVersionVad = 1;
constexpr uint32_t kFxSessionVersionTrigger = 1;
constexpr uint32_t kFxSessionVersionWarp = 2;
constexpr uint32_t kFxSessionVersionCms = 4;

struct FxSessionCursor {
  uint8_t* buffer;  // null: collect only counts, restore resets
  uint32_t length;  // bytes in buffer
  uint32_t size;    // running size: where the next record starts
};

// Rounds the running size up to a multiple of 4; with a buffer the skipped
// bytes (those within it) are set to 0.
void FxSessionAlignToDWord(FxSessionCursor* cursor);

// Collect: aligns and reserves a record of 12 + contentBytes bytes, adding
// that to the running size. With a buffer the header (tag, the block's own
// number, version) is written and *contents points at the record's contents;
// false, with nothing written, when the buffer has no room for the record.
bool WriteFxSessionBlockHeader(const TosBlock* block, uint32_t tag, uint32_t version, uint32_t contentBytes,
                               FxSessionCursor* cursor, uint8_t** contents);

// Restore: aligns and takes the record of 12 + contentBytes bytes at the
// running size. True, with *contents at its contents, when the record lies
// within the buffer and its header has this tag, the block's own number and
// this version. Otherwise false, after logging for the block the low 16 bits
// of a data error: a mismatching header still advances the running size by
// the record's size (the block's state stays as it was), and a record that
// would reach past the end of the buffer moves the running size to the end.
bool CheckFxSessionBlockHeader(const TosBlock* block, uint32_t tag, uint32_t version, uint32_t contentBytes,
                               FxSessionCursor* cursor, const uint8_t** contents);

// ---- The session stream ----

// Writes the session stream: the sample rate, then the buffer (version
// 0x60000).
Error FxSessionWriteStream(OOCAllocator& alloc, const StreamOut& stream, uint32_t sampleRate,
                           const uint8_t* buffer, uint32_t size);

struct FxSessionData {
  uint32_t sampleRate = 0;
  uint32_t bufferVersion = 0;  // 0x50000 or 0x60000
  uint8_t* buffer = nullptr;   // from the allocator given to FxSessionReadStream
  uint32_t size = 0;
};

// Checks a session stream and copies out its rate and buffer: another block
// type is the data error "invalid type of session data"; a version not
// accepted is a version error; a rate section that is not 4 bytes an
// internal error; an absent or empty buffer section the data error "invalid
// session data!".
Error FxSessionReadStream(OOCAllocator& alloc, const BinBlockStreamReader& reader, FxSessionData* out);
void FxSessionFreeData(OOCAllocator& alloc, FxSessionData* data);

}  // namespace orvex

#endif
