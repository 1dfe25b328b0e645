/*
 * Backs the input and output function tables of the FST tools with stdio files and with a memory
 * copy that keeps statistics. The file functions pass through to the FILE behind the stream
 * pointer. A memory stream starts in FSTMemStreamCreate and its caller fills in the bytes; reads
 * and seeks then move one shared position and count themselves, and after the first failed seek
 * both are refused. Two further helpers write text through a table and read a file whole.
 */
#include "fst/tools/fst_stdio.h"

#include <algorithm>
#include <cstring>

namespace orvex {

namespace {

size_t st_fwrite(const void* p, size_t size, size_t count, void* stream) {
  return std::fwrite(p, size, count, static_cast<FILE*>(stream));
}
size_t st_fread(void* p, size_t size, size_t count, void* stream) {
  return std::fread(p, size, count, static_cast<FILE*>(stream));
}
int st_fseek(void* stream, long offset, int origin) {
  if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) return -1;
  return std::fseek(static_cast<FILE*>(stream), offset, origin);
}
int st_ferror(void* stream) { return std::ferror(static_cast<FILE*>(stream)); }
int st_foutfinished(void* stream, uint32_t) { return std::fclose(static_cast<FILE*>(stream)); }
int st_finfinished(void* stream, uint32_t, uint32_t) { return std::fclose(static_cast<FILE*>(stream)); }

size_t st_memread(void* p, size_t size, size_t count, void* stream) {
  FSTMemStream* s = static_cast<FSTMemStream*>(stream);
  if (s->error != 0 || size == 0) return 0;
  // Only whole items are read, and pos never passes size, so the subtraction cannot wrap. With 10
  // bytes of data and pos at 4, a request for 3 items of 4 bytes gives 6 / 4 = 1 item and leaves
  // pos at 8.
  size_t items = std::min<size_t>(count, (s->size - s->pos) / size);
  std::memcpy(p, s->data + s->pos, items * size);
  s->pos += static_cast<uint32_t>(items * size);
  s->reads++;
  s->bytesRead += static_cast<uint32_t>(items * size);
  return items;
}
int st_memseek(void* stream, long offset, int origin) {
  FSTMemStream* s = static_cast<FSTMemStream*>(stream);
  if (s->error != 0) return static_cast<int>(s->error);
  s->seeks++;
  int64_t target = 0;
  switch (origin) {
    case 0: target = offset; break;
    case 1: target = static_cast<int64_t>(s->pos) + offset; break;
    case 2: target = static_cast<int64_t>(s->end) + offset; break;
    default: s->error = 3; return 3;
  }
  if (target < 0) {
    s->error = 4;
    return 4;
  }
  // Seeking exactly to the end is allowed; the next read then gets no items.
  if (target > s->size) {
    s->error = 1;
    s->pos = 0;
    return 1;
  }
  uint32_t to = static_cast<uint32_t>(target);
  // Distance counts in both directions: going from 100 back to 40 adds 60.
  s->bytesSeeked += to > s->pos ? to - s->pos : s->pos - to;
  s->pos = to;
  return 0;
}
int st_memerror(void* stream) { return static_cast<int>(static_cast<FSTMemStream*>(stream)->error); }
// Only prints; the record is not freed here. An empty stream divides by 1 instead of 0. Reading
// 250 bytes in all from 100 bytes of data gives a read factor of 250%, so repeated reads show as
// more than 100%.
int st_meminfinished(void* stream, uint32_t, uint32_t) {
  const FSTMemStream* s = static_cast<FSTMemStream*>(stream);
  const unsigned long long size = s->size == 0 ? 1 : s->size;
  std::puts("--- stream statistics ------------------");
  std::printf("data size   \t\t%lu\n", static_cast<unsigned long>(s->size));
  std::printf("# reads     \t\t%lu\n", static_cast<unsigned long>(s->reads));
  std::printf("# seeks     \t\t%lu\n", static_cast<unsigned long>(s->seeks));
  std::printf("bytes read  \t\t%lu\n", static_cast<unsigned long>(s->bytesRead));
  std::printf("bytes seeked\t\t%llu\n", static_cast<unsigned long long>(s->bytesSeeked));
  std::printf("read factor  \t\t%llu%%\n", s->bytesRead * 100ull / size);
  std::printf("seek factor  \t\t%llu%%\n", s->bytesSeeked * 100ull / size);
  return 0;
}

const VX_STREAM_IN_FUNCS kMemInput = {st_memread, st_memseek, st_memerror, st_meminfinished};
const FSTOutputFunctions kOutput = {st_fwrite, st_fseek, st_ferror, st_foutfinished};
const VX_STREAM_IN_FUNCS kInput = {st_fread, st_fseek, st_ferror, st_finfinished};

}  // namespace

const FSTOutputFunctions& FSTStdioOutput() { return kOutput; }
const VX_STREAM_IN_FUNCS& FSTStdioInput() { return kInput; }
const VX_STREAM_IN_FUNCS& FSTMemInput() { return kMemInput; }

Error FSTMemStreamCreate(OOCAllocator& alloc, uint32_t size, FSTMemStream** out) {
  *out = nullptr;
  uint8_t* block = nullptr;
  // One block holds record and data, so a single Free releases both. Zeroing starts pos, error and
  // the counters at 0, and the table is copied into the record below, so a pointer to it is valid
  // as long as the stream is.
  VX_TRY(alloc.MallocArray(sizeof(FSTMemStream) + static_cast<size_t>(size), &block));
  std::memset(block, 0, sizeof(FSTMemStream) + static_cast<size_t>(size));
  FSTMemStream* s = reinterpret_cast<FSTMemStream*>(block);
  s->data = FSTMemStreamData(s);
  s->size = size;
  s->end = size;
  s->funcs = kMemInput;
  *out = s;
  return kOk;
}

Error FSTWriteText(const FSTOutputFunctions& out, void* stream, const char* text, size_t length) {
  return out.pfwrite(text, 1, length, stream) == length ? kOk : err_GenerateErrorCallback("pfwrite");
}

Error FSTReadWholeFile(OOCAllocator& alloc, FILE* file, uint8_t** out, uint32_t* size) {
  *out = nullptr;
  // The seeks make the result independent of where the file stood before. The file stays open.
  if (std::fseek(file, 0, SEEK_END) != 0) return err_GenerateErrorData("Cannot seek to buffer end");
  long end = std::ftell(file);
  if (end < 0 || static_cast<unsigned long>(end) > FSTBufferBuilderMaxSize)
    return err_GenerateErrorData("Cannot seek to buffer end");
  if (std::fseek(file, 0, SEEK_SET) != 0) return err_GenerateErrorData("Cannot seek to buffer start");
  uint8_t* data = nullptr;
  VX_TRY(alloc.MallocArray(end == 0 ? 1 : static_cast<size_t>(end), &data));
  if (std::fread(data, 1, static_cast<size_t>(end), file) != static_cast<size_t>(end)) {
    alloc.Free(data);
    return err_GenerateErrorData("Cannot read buffer");
  }
  *out = data;
  *size = static_cast<uint32_t>(end);
  return kOk;
}

}  // namespace orvex
