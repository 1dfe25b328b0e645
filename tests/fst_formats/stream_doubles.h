// Stream doubles of the stored-format tests: an input stream and a random
// reader that deliver one byte per read call and count their calls, and a
// caller's output stream for the writers.
#ifndef ORVEX_TESTS_FST_FORMATS_STREAM_DOUBLES_H
#define ORVEX_TESTS_FST_FORMATS_STREAM_DOUBLES_H

#include <algorithm>
#include <cstring>
#include <vector>

#include "format_kit.h"
#include "fst/fst_buffer_builder.h"
#include "fst/fst_state.h"
#include "platform/stream/random_reader.h"

namespace orvex {

// An input stream over bytes that hands out one byte per read call and
// counts its calls; the n-th read call (1-based) can be made to fail.
struct ByteStream {
  Bytes data;
  long pos = 0;
  uint32_t seeks = 0;
  uint32_t reads = 0;
  uint32_t failRead = 0;
  uint32_t finished = 0;
  int finishResult = 0;

  static size_t Read(void* p, size_t size, size_t count, void* ctx) {
    auto* s = static_cast<ByteStream*>(ctx);
    ++s->reads;
    if (s->failRead != 0 && s->reads == s->failRead) return 0;
    if (size * count == 0 || s->pos < 0 || static_cast<size_t>(s->pos) >= s->data.size()) return 0;
    std::memcpy(p, &s->data[static_cast<size_t>(s->pos)], 1);
    ++s->pos;
    return size == 1 ? 1 : 0;
  }
  static int Seek(void* ctx, long offset, int origin) {
    auto* s = static_cast<ByteStream*>(ctx);
    ++s->seeks;
    if (origin != 0 || offset < 0) return -1;
    s->pos = offset;
    return 0;
  }
  static int Err(void*) { return 0; }
  static int Finished(void* ctx, uint32_t, uint32_t) {
    auto* s = static_cast<ByteStream*>(ctx);
    ++s->finished;
    return s->finishResult;
  }
  void Reset() { seeks = reads = 0; }
};

inline const VX_STREAM_IN_FUNCS kByteFuncs = {ByteStream::Read, ByteStream::Seek, ByteStream::Err, ByteStream::Finished};

// A random reader over bytes whose read-some hands out one byte a call; it
// counts calls, bytes and holds, and can fail its n-th read-some.
class CountingReader : public RandomReader {
 public:
  explicit CountingReader(Bytes bytes) : m_bytes(std::move(bytes)) {}
  Error Seek(uint32_t offset) override {
    ++seeks;
    if (offset > m_bytes.size()) return err_GenerateErrorData("seek past the end");
    m_pos = offset;
    return kOk;
  }
  Error Read(void* buffer, uint32_t n) override {
    ++reads;
    if (n > m_bytes.size() - m_pos) return err_GenerateErrorData("read past the end");
    std::memcpy(buffer, m_bytes.data() + m_pos, n);
    m_pos += n;
    bytes += n;
    return kOk;
  }
  uint32_t GetSize() const override { return static_cast<uint32_t>(m_bytes.size()); }
  Error ReadSome(void* buffer, uint32_t n, uint32_t* count) override {
    ++readSomes;
    *count = 0;
    if (failReadSome != 0 && readSomes == failReadSome) return err_GenerateErrorData("broken stream");
    if (n == 0 || m_pos == m_bytes.size()) return kOk;
    static_cast<uint8_t*>(buffer)[0] = m_bytes[m_pos++];
    *count = 1;
    ++bytes;
    return kOk;
  }
  Error CreateSubReader(uint32_t, uint32_t, RandomReader**) override { return err_GenerateErrorInternal(); }
  void Release() override { --holds; }
  void AddHold() override { ++holds; }
  uint32_t GetPosition() const override { return m_pos; }

  void Reset() { seeks = reads = readSomes = bytes = 0; }

  int holds = 1;
  uint32_t seeks = 0, reads = 0, readSomes = 0, bytes = 0, failReadSome = 0;

 private:
  Bytes m_bytes;
  uint32_t m_pos = 0;
};

// A caller's stream: collects bytes; can write short at a byte, fail the
// n-th seek or fail finished; records the element size of every write.
struct TestStream {
  Bytes bytes;
  size_t pos = 0;
  size_t shortAt = SIZE_MAX;
  int failSeek = 0, seeks = 0;
  bool failFinished = false;
  int finished = 0;
  std::vector<size_t> elementSizes;
  static size_t Write(const void* p, size_t size, size_t count, void* s) {
    auto* t = static_cast<TestStream*>(s);
    t->elementSizes.push_back(size);
    if (t->pos + size * count > t->shortAt) return count - 1;
    const uint8_t* b = static_cast<const uint8_t*>(p);
    if (t->bytes.size() < t->pos + size * count) t->bytes.resize(t->pos + size * count);
    std::copy(b, b + size * count, t->bytes.begin() + static_cast<long>(t->pos));
    t->pos += size * count;
    return count;
  }
  static int Seek(void* s, long offset, int origin) {
    auto* t = static_cast<TestStream*>(s);
    if (++t->seeks == t->failSeek || origin != 0) return -1;
    t->pos = static_cast<size_t>(offset);
    return 0;
  }
  static int Error(void*) { return 0; }
  static int Finished(void* s, uint32_t) {
    auto* t = static_cast<TestStream*>(s);
    ++t->finished;
    return t->failFinished ? 1 : 0;
  }
  FSTOutputFunctions Funcs() { return {Write, Seek, TestStream::Error, Finished}; }
};

// Fetches states 0 to n - 1 of fst and gives each back, then releases
// fst: the first error, for allocation-failure sweeps.
inline Error FetchEachAndRelease(FST* fst, uint32_t n) {
  Error err;
  for (uint32_t id = 0; !err && id < n; ++id) {
    FSTState* st = nullptr;
    err = fst->FetchState(id, FSTQueryAny, &st);
    if (st != nullptr) err_KeepFirst(err, FST::ReturnStateFn(st));
  }
  fst->DecRefCount();
  return err;
}

}  // namespace orvex

#endif
