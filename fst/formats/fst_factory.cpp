/*
 * Picks the reader for a stored FST from the class id in its common header. Both entry points
 * decode that header into a temporary FSTFlat and switch on the id to a Make helper, which creates
 * the concrete reader and hands it out as a plain FST. The in-memory path either passes the buffer
 * on to the reader or frees it once its content is decoded. The on-demand path rewinds the random
 * reader first and accepts only three classes. The string hash at the end shares nothing with the
 * factory.
 */
#include "fst/formats/fst_factory.h"

#include "fst/formats/fst_bytes.h"
#include "fst/formats/fst_compact.h"
#include "fst/formats/fst_field_syntax.h"
#include "fst/formats/fst_flat.h"
#include "fst/formats/fst_packed.h"
#include "fst/formats/fst_packed2.h"
#include "fst/formats/fst_streamed.h"
#include "fst/fst_build.h"
#include "fst/packed3/fst_packed3.h"
#include "fst/minimize/fst_incremental_minimization.h"

namespace orvex {

namespace {

// Readers that take the buffer in place.
template <class Reader>
Error MakeInPlace(OOCAllocator& alloc, FSTStatePool* pool, uint32_t size, const uint8_t* buffer,
                  OOCAllocator* bufferAlloc, FST** out) {
  // Create fills a pointer of the concrete class, so the result passes through a local. On failure
  // out keeps the null that the entry point stored.
  Reader* r = nullptr;
  VX_TRY(Reader::Create(alloc, alloc, pool, size, buffer, bufferAlloc, &r));
  *out = r;
  return kOk;
}

// Readers that read record by record through the random reader.
template <class Reader>
Error MakeOnDemand(OOCAllocator& alloc, FSTStatePool* pool, RandomReader* reader, FST** out) {
  Reader* r = nullptr;
  VX_TRY(Reader::Create(alloc, alloc, pool, reader, &r));
  *out = r;
  return kOk;
}

// The mutable FST copies the buffer; the buffer is no longer needed.
Error MakeBuild(OOCAllocator& alloc, uint32_t size, const uint8_t* buffer, OOCAllocator* bufferAlloc, FST** out) {
  FSTBuild* fst = nullptr;
  VX_TRY(FSTBuild::Create(alloc, alloc, nullptr, &fst));
  // The object already exists when loading fails, so its reference has to be dropped here. The
  // buffer then stays with the caller, because the Free below is reached on success only.
  Error err = fst->InitFromBuffer(buffer, size);
  if (err) {
    fst->DecRefCount();
    return err;
  }
  if (bufferAlloc != nullptr) bufferAlloc->Free(const_cast<uint8_t*>(buffer));
  *out = fst;
  return kOk;
}

// The incremental minimisation decodes the buffer into its own tables; the
// buffer is no longer needed either.
Error MakeIncremental(OOCAllocator& alloc, FSTStatePool* pool, uint32_t size, const uint8_t* buffer,
                      OOCAllocator* bufferAlloc, FST** out) {
  FSTIncrementalMinimization* fst = nullptr;
  VX_TRY(FSTIncrementalMinimization::CreateFromBuffer(alloc, alloc, pool, buffer, size, &fst));
  if (bufferAlloc != nullptr) bufferAlloc->Free(const_cast<uint8_t*>(buffer));
  *out = fst;
  return kOk;
}

}  // namespace

Error FSTCreateFromBuffer(OOCAllocator& alloc, FSTStatePool* pool, uint32_t size, const uint8_t* buffer,
                          OOCAllocator* bufferAlloc, FST** out) {
  *out = nullptr;
  if (buffer == nullptr) return err_GenerateErrorArg("buffer");
  // The header record: a reader that is never initialised holds nothing.
  FSTFlat header(&alloc, &alloc);
  uint32_t consumed = 0;
  // The header parser takes a signed size. A size above 0x7FFFFFFF would not fit, so it is passed
  // as -1: 44 goes in as 44, 0x80000010 as -1.
  VX_TRY(FSTReadHeaderFromBuffer(&header, size > 0x7FFFFFFFu ? -1 : static_cast<int32_t>(size), buffer, &consumed));
  switch (header.GetClassId()) {
    case FSTClassStatic:
      return MakeInPlace<FSTFlat>(alloc, pool, size, buffer, bufferAlloc, out);
    case FSTClassPacked:
      return MakeInPlace<FSTPacked>(alloc, pool, size, buffer, bufferAlloc, out);
    case FSTClassPacked2:
      return MakeInPlace<FSTPacked2>(alloc, pool, size, buffer, bufferAlloc, out);
    case FSTClassCompact:
      return MakeInPlace<FSTCompact>(alloc, pool, size, buffer, bufferAlloc, out);
    case FSTClassFieldSyntax:
      return MakeInPlace<FSTFieldSyntax>(alloc, pool, size, buffer, bufferAlloc, out);
    case FSTClassPacked3:
      return MakeInPlace<FSTPacked3>(alloc, pool, size, buffer, bufferAlloc, out);
    case FSTClassBuild:
      return MakeBuild(alloc, size, buffer, bufferAlloc, out);
    case FSTClassIncrementalMinimization:
      return MakeIncremental(alloc, pool, size, buffer, bufferAlloc, out);
    default:
      return err_GenerateErrorData(kFSTClassNotSupported);
  }
}

Error FSTCreateFromRandomReader(OOCAllocator& alloc, FSTStatePool* pool, RandomReader* reader, FST** out) {
  *out = nullptr;
  if (reader == nullptr) return err_GenerateErrorArg("reader");
  uint8_t* scratch = nullptr;
  VX_TRY(alloc.MallocArray(FSTHeaderSize, &scratch));
  FSTFlat header(&alloc, &alloc);
  uint32_t consumed = 0;
  // Errors collect in err up to the Free below, so that scratch is released on each path.
  Error err = reader->Read(scratch, FSTHeaderSize);
  if (!err) err = FSTReadHeaderFromBuffer(&header, FSTHeaderSize, scratch, &consumed);
  // Undoes the header read, so the reader made below starts at offset 0 and not at FSTHeaderSize.
  if (!err) err = reader->Seek(0);
  alloc.Free(scratch);
  if (err) return err;
  switch (header.GetClassId()) {
    case FSTClassPacked2:
      return MakeOnDemand<FSTStreamedPacked2>(alloc, pool, reader, out);
    case FSTClassPacked3:
      return MakeOnDemand<FSTStreamedPacked3>(alloc, pool, reader, out);
    case FSTClassFieldSyntax:
      return MakeOnDemand<FSTStreamedFieldSyntax>(alloc, pool, reader, out);
    default:
      return err_GenerateErrorData(kFSTClassNotSupportedOnDemand);
  }
}

uint32_t strnhash(const char* text, size_t n) {
  if (text == nullptr) return 0;
  uint32_t h = 0;
  for (size_t i = 0; i < n && text[i] != '\0'; ++i) {
    // The cast makes bytes from 0x80 up hash the same whether char is signed or not. "ab" gives
    // 0x61, then 0x610 + 0x62 = 0x672.
    h = (h << 4) + static_cast<unsigned char>(text[i]);
    const uint32_t g = h & 0xF0000000u;
    // Folds the top four bits into bits 4-7 and clears them, so the next shift loses nothing:
    // 0xA0000012 becomes 0x12 ^ 0xA0 = 0xB2.
    if (g != 0) h = (h & 0x0FFFFFFFu) ^ (g >> 24);
  }
  return h;
}

uint32_t strhash(const char* text) { return strnhash(text, SIZE_MAX); }

}  // namespace orvex
