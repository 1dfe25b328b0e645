#include "fst/tools/fst_stdio.h"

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

const FSTOutputFunctions kOutput = {st_fwrite, st_fseek, st_ferror, st_foutfinished};
const VX_STREAM_IN_FUNCS kInput = {st_fread, st_fseek, st_ferror, st_finfinished};

}  // namespace

const FSTOutputFunctions& FSTStdioOutput() { return kOutput; }
const VX_STREAM_IN_FUNCS& FSTStdioInput() { return kInput; }

Error FSTWriteText(const FSTOutputFunctions& out, void* stream, const char* text, size_t length) {
  return out.pfwrite(text, 1, length, stream) == length ? kOk : err_GenerateErrorCallback("pfwrite");
}

Error FSTReadWholeFile(OOCAllocator& alloc, FILE* file, uint8_t** out, uint32_t* size) {
  *out = nullptr;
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
