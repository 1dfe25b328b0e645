// An application input stream over bytes that fails in the ways
// applications' streams do: it delivers only the first `limit` bytes, then
// reports `error` (VX_STREAM_INTERRUPTED for an interrupted stream), can
// refuse to seek and can over-report what it read. Readers are tested by
// cutting a stream at every byte through it.
#ifndef ORVEX_TESTS_SUPPORT_FAULTY_IN_H
#define ORVEX_TESTS_SUPPORT_FAULTY_IN_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "orvex/vx_stream.h"

namespace orvex {

struct FaultyIn {
  const std::vector<uint8_t>* data;
  size_t limit;         // bytes it delivers
  bool failSeek = false;
  int error = 0;        // pferror once the bytes ran out
  size_t extra = 0;     // added to what pfread reports
  size_t pos = 0;
  static size_t Read(void* p, size_t size, size_t count, void* s) {
    auto* t = static_cast<FaultyIn*>(s);
    size_t n = size * count;
    if (n > t->limit - t->pos) n = t->limit - t->pos;
    std::memcpy(p, t->data->data() + t->pos, n);
    t->pos += n;
    return n / size + t->extra;
  }
  static int Seek(void* s, long off, int origin) {
    auto* t = static_cast<FaultyIn*>(s);
    if (t->failSeek || origin != 0 || off < 0 || static_cast<size_t>(off) > t->limit) return -1;
    t->pos = static_cast<size_t>(off);
    return 0;
  }
  static int Error(void* s) {
    auto* t = static_cast<FaultyIn*>(s);
    return t->pos >= t->limit ? t->error : 0;
  }
  // The callbacks of this stream, for stm_StreamInRegister and the like.
  static const VX_STREAM_IN_FUNCS& Funcs() {
    static const VX_STREAM_IN_FUNCS funcs = {Read, Seek, Error, nullptr};
    return funcs;
  }
};

// A FaultyIn whose pffinished counts its calls: public functions that take
// an input stream must finish it exactly once.
struct CountedIn {
  FaultyIn in;
  int finished = 0;
  static int Finished(void* s, uint32_t, uint32_t) {
    ++static_cast<CountedIn*>(s)->finished;
    return 0;
  }
  static const VX_STREAM_IN_FUNCS* Funcs() {
    static const VX_STREAM_IN_FUNCS f = {FaultyIn::Read, FaultyIn::Seek, FaultyIn::Error, Finished};
    return &f;
  }
};

}  // namespace orvex

#endif
