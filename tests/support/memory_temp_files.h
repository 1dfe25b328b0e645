// Temporary files of the context compiler kept in memory, for tests and
// benchmarks: the three callbacks of FSTContextCplTempFiles over vectors.
#ifndef ORVEX_TESTS_SUPPORT_MEMORY_TEMP_FILES_H
#define ORVEX_TESTS_SUPPORT_MEMORY_TEMP_FILES_H

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "grammar/tools/fst_context_cpl.h"

namespace orvex {

// Temporary files in vectors. Calls of the three interface callbacks are
// counted; failAt (1-based) makes that call fail; shortRead cuts every
// read by a byte, shortWrite refuses writes of more than a byte, failFinish
// makes the finished call of a write stream fail.
struct MemoryTempFiles {
  struct File {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    MemoryTempFiles* owner = nullptr;
  };
  std::vector<std::unique_ptr<File>> files;
  size_t calls = 0;
  size_t failAt = 0;
  bool shortRead = false;
  bool shortWrite = false;
  bool failFinish = false;
  std::vector<size_t> reads;  // lengths asked by read calls
  bool Fail() { return ++calls == failAt; }

  static size_t Write(const void* p, size_t size, size_t count, void* stream) {
    auto* f = static_cast<File*>(stream);
    const size_t n = size * count;
    if (f->owner->shortWrite && n > 1) return 0;
    if (f->bytes.size() < f->pos + n) f->bytes.resize(f->pos + n);
    std::memcpy(f->bytes.data() + f->pos, p, n);
    f->pos += n;
    return count;
  }
  static size_t Read(void* p, size_t size, size_t count, void* stream) {
    auto* f = static_cast<File*>(stream);
    f->owner->reads.push_back(size * count);
    size_t n = f->pos >= f->bytes.size() ? 0 : std::min(size * count, f->bytes.size() - f->pos);
    if (f->owner->shortRead && n > 0) --n;
    std::memcpy(p, f->bytes.data() + f->pos, n);
    f->pos += n;
    return size == 0 ? 0 : n / size;
  }
  static int Seek(void* stream, long offset, int origin) {
    auto* f = static_cast<File*>(stream);
    const long base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? static_cast<long>(f->pos) : static_cast<long>(f->bytes.size());
    if (base + offset < 0 || static_cast<size_t>(base + offset) > f->bytes.size()) return -1;
    f->pos = static_cast<size_t>(base + offset);
    return 0;
  }
  static int Error(void*) { return 0; }
  static int OutFinished(void* stream, uint32_t) { return static_cast<File*>(stream)->owner->failFinish ? 1 : 0; }
  static int InFinished(void*, uint32_t, uint32_t) { return 0; }
  static constexpr FSTOutputFunctions kOut = {Write, Seek, Error, OutFinished};
  static constexpr VX_STREAM_IN_FUNCS kIn = {Read, Seek, Error, InFinished};

  static int Create(void* user, uint32_t* id) {
    auto* self = static_cast<MemoryTempFiles*>(user);
    if (self->Fail()) return 1;
    self->files.push_back(std::make_unique<File>());
    self->files.back()->owner = self;
    *id = static_cast<uint32_t>(self->files.size() - 1);
    return 0;
  }
  static int GetRead(void* user, uint32_t id, const VX_STREAM_IN_FUNCS** funcs, void** stream, uint32_t* word) {
    auto* self = static_cast<MemoryTempFiles*>(user);
    if (self->Fail() || id >= self->files.size()) return 1;
    self->files[id]->pos = 0;
    *funcs = &kIn;
    *stream = self->files[id].get();
    *word = 0;
    return 0;
  }
  static int GetWrite(void* user, uint32_t id, const FSTOutputFunctions** funcs, void** stream, uint32_t* word) {
    auto* self = static_cast<MemoryTempFiles*>(user);
    if (self->Fail() || id >= self->files.size()) return 1;
    self->files[id]->pos = 0;
    *funcs = &kOut;
    *stream = self->files[id].get();
    *word = 0;
    return 0;
  }
  static constexpr FSTContextCplTempFiles kItf = {Create, GetRead, GetWrite};
};

}  // namespace orvex

#endif
