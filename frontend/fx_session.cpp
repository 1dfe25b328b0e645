/*
 * Stores and restores block state as records behind a shared cursor, and wraps the finished buffer
 * in a two-section block stream. Collecting runs the same calls twice, first with a null buffer to
 * count and then with one of that size, so both passes must advance the cursor alike. Restoring
 * has to walk the records in the order they were written, since a record is found only by the
 * running size.
 */
#include "frontend/fx_session.h"

#include <cstring>

#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

// Record bytes from `start`, or false when they do not fit the buffer.
bool Fits(const FxSessionCursor* c, uint32_t start, uint32_t contentBytes) {
  // The 64-bit sum cannot wrap: with length 40 and start 16, contents of 12 bytes end at 40 and
  // fit, 13 do not.
  uint64_t end = uint64_t{start} + kFxSessionHeaderBytes + contentBytes;
  return end <= c->length;
}

// Keeps the running size from wrapping on absurd record sizes.
uint32_t Advance(uint32_t size, uint32_t contentBytes) {
  // A size stuck at UINT32_MAX fails Fits whatever the buffer length, so an overflow ends in a
  // refusal and not in a wrapped offset.
  uint64_t next = uint64_t{size} + kFxSessionHeaderBytes + contentBytes;
  return next > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(next);
}

void LogRecordError(const TosBlock* block) {
  Error data = err_GenerateErrorData("");
  _tosErrorLog(&block->sender, data.code & 0xFFFFu);
}

}  // namespace

void FxSessionAlignToDWord(FxSessionCursor* c) {
  uint32_t aligned = c->size > UINT32_MAX - 3 ? UINT32_MAX : (c->size + 3u) & ~3u;
  // The padding is zeroed when restoring too, so the buffer must be writable there. Example: size
  // 13 becomes 16 and clears bytes 13 to 15.
  if (c->buffer != nullptr)
    for (uint32_t i = c->size; i < aligned && i < c->length; ++i) c->buffer[i] = 0;
  c->size = aligned;
}

bool WriteFxSessionBlockHeader(const TosBlock* block, uint32_t tag, uint32_t version, uint32_t contentBytes,
                               FxSessionCursor* c, uint8_t** contents) {
  *contents = nullptr;
  FxSessionAlignToDWord(c);
  // While counting, *contents stays null although the result is true; blocks must test it before
  // writing.
  if (c->buffer != nullptr) {
    if (!Fits(c, c->size, contentBytes)) return false;
    uint8_t* p = c->buffer + c->size;
    vx_PutU32LE(p, tag);
    vx_PutU32LE(p + 4, block->sender.number);
    vx_PutU32LE(p + 8, version);
    *contents = p + kFxSessionHeaderBytes;
  }
  c->size = Advance(c->size, contentBytes);
  return true;
}

bool CheckFxSessionBlockHeader(const TosBlock* block, uint32_t tag, uint32_t version, uint32_t contentBytes,
                               FxSessionCursor* c, const uint8_t** contents) {
  *contents = nullptr;
  FxSessionAlignToDWord(c);
  if (c->buffer == nullptr || !Fits(c, c->size, contentBytes)) {
    LogRecordError(block);
    // From the end no further header fits, so later records fail as well instead of being read
    // from a wrong place.
    if (c->size < c->length) c->size = c->length;
    return false;
  }
  const uint8_t* p = c->buffer + c->size;
  // Moved on before the header is compared. A record holds no length, so a mismatch is skipped by
  // the size this block expects.
  c->size = Advance(c->size, contentBytes);
  if (vx_GetU32LE(p) != tag || vx_GetU32LE(p + 4) != block->sender.number || vx_GetU32LE(p + 8) != version) {
    LogRecordError(block);
    return false;
  }
  *contents = p + kFxSessionHeaderBytes;
  return true;
}

Error FxSessionWriteStream(OOCAllocator& alloc, const StreamOut& stream, uint32_t sampleRate,
                           const uint8_t* buffer, uint32_t size) {
  BinBlockStreamWriter* w = nullptr;
  VX_TRY(BinBlockStreamWriter::Create(alloc, alloc, stream, kFxSessionBlockType, kFxSessionVersion,
                                      kFxSessionSections, 0, &w));
  uint8_t rate[4];
  vx_PutU32LE(rate, sampleRate);
  Error err = w->WriteWholeSection(kFxSessionRateSection, kFxSessionRateVersion, rate, sizeof rate);
  if (!err) err = w->WriteWholeSection(kFxSessionBufferSection, kFxSessionBufferVersion, buffer, size);
  if (!err) err = w->Finish();
  w->DecRefCount();
  return err;
}

Error FxSessionReadStream(OOCAllocator& alloc, const BinBlockStreamReader& reader, FxSessionData* out) {
  *out = FxSessionData{};
  if (!reader.HasBlockType() || reader.GetBlockType() != kFxSessionBlockType)
    return err_GenerateErrorData("invalid type of session data");
  if (!BinBlockStreamReader_IsVersionAccepted(reader.GetVersion(), kFxSessionVersion))
    return err_GenerateErrorVersion(kFxSessionVersion, reader.GetVersion());

  uint8_t* rate = nullptr;
  uint32_t rateSize = 0;
  VX_TRY(reader.FetchSection(alloc, kFxSessionRateSection, 0, kFxSessionRateVersion, &rate, &rateSize));
  uint32_t sampleRate = rateSize == 4 ? vx_GetU32LE(rate) : 0;
  alloc.Free(rate);
  // Tested after the free so that the error path leaks nothing.
  if (rateSize != 4) return err_GenerateErrorInternal();

  // The buffer section: version 0x60000, or 0x50000 with its trigger record.
  uint32_t id = 0, version = 0, size = 0;
  bool found = false;
  // Stopping at the match keeps its version in the variable for the checks below.
  for (uint32_t i = 0; i < reader.GetNbrSections() && !found; ++i) {
    VX_TRY(reader.GetSectionAt(i, &id, &version, &size));
    found = id == kFxSessionBufferSection;
  }
  if (found && !BinBlockStreamReader_IsVersionAccepted(version, kFxSessionBufferVersion) &&
      !BinBlockStreamReader_IsVersionAccepted(version, kFxSessionBufferVersionV5))
    return err_GenerateErrorVersion(kFxSessionBufferVersion, version);
  uint8_t* buffer = nullptr;
  uint32_t bufferSize = 0;
  if (found)
    VX_TRY(reader.FetchSection(alloc, kFxSessionBufferSection, 0, kBinBlockAnyVersion, &buffer, &bufferSize));
  if (buffer == nullptr || bufferSize == 0) {
    alloc.Free(buffer);
    return err_GenerateErrorData("invalid session data!");
  }
  out->sampleRate = sampleRate;
  // Reduced to one of two constants, because FeatureExtractorCore::Reset compares for equality.
  out->bufferVersion = BinBlockStreamReader_IsVersionAccepted(version, kFxSessionBufferVersion)
                           ? kFxSessionBufferVersion
                           : kFxSessionBufferVersionV5;
  out->buffer = buffer;
  out->size = bufferSize;
  return kOk;
}

void FxSessionFreeData(OOCAllocator& alloc, FxSessionData* data) {
  // Also called with no data read, when buffer is null; clearing the struct keeps a second call
  // from freeing the buffer again.
  alloc.Free(data->buffer);
  *data = FxSessionData{};
}

}  // namespace orvex
