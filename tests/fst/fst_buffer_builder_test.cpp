/*
 * Runs the buffer builder in its two output modes: one keeps the bytes in memory, the other passes
 * them to callbacks of the caller. A small subclass writes nothing but an FST header and patches
 * one word in it, so both modes can be compared with the same 20 bytes. The fake stream records
 * bytes, position, seeks and finish calls, and its switches make a chosen callback fail; the tests
 * then check the error kind and the callback named in err_LastInfo. Live-block counts of the test
 * heap show whether buffers and FSTs were given back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fst/fst_buffer_builder.h"
#include "fst/fst_build.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// Writes the FST's header, then patches its version word.
class HeaderWriter : public FSTBufferBuilder {
 public:
  using FSTBufferBuilder::FSTBufferBuilder;
  // The order matters: the word at offset 4 can be patched once the header is written, and the
  // size is taken last from the position, which the patch leaves at the end of the header (20).
  Error ConvertFST(FST* fst) override {
    uint8_t header[FSTHeaderSize];
    uint32_t size = sizeof header;
    VX_TRY(fst->FillHeader(header, &size));
    VX_TRY(Write(header, size));
    VX_TRY(PatchU32(4, 7));
    SetBufferSize(Position());
    return kOk;
  }
  // Moves the builder's own counter without producing bytes or seeking in the stream, so a test
  // can stand just below the size limit at no cost.
  void JumpTo(uint32_t position) { m_position = position; }
  Error WriteBytes(uint32_t n) {
    std::vector<uint8_t> bytes(n, 0x11);
    return Write(bytes.data(), n);
  }
  Error Patch(uint32_t offset, uint32_t value) { return PatchU32(offset, value); }
};

// A caller's stream: collects bytes, can fail writes, counts finished calls.
struct FakeStream {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  int finished = 0;
  bool failWrite = false;
  bool failFinished = false;
  // Running total since construction, failed seeks included; failSeek is compared with it.
  int seeks = 0;
  int failSeek = 0;  // fails the n-th seek from now (1-based); 0 never
  std::vector<long> seekOffsets;
  // Follows the fwrite convention: the result is the number of elements taken, so count - 1 is a
  // short write, and nothing is stored in that case. Below the current end bytes are overwritten,
  // at the end they are appended. With 12 bytes stored and pos at 4, a four-byte write replaces
  // bytes 4 to 7 and the length stays 12.
  static size_t Write(const void* p, size_t size, size_t count, void* s) {
    auto* f = static_cast<FakeStream*>(s);
    if (f->failWrite) return count - 1;
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < size * count; ++i, ++f->pos) {
      if (f->pos < f->bytes.size())
        f->bytes[f->pos] = b[i];
      else
        f->bytes.push_back(b[i]);
    }
    return count;
  }
  // Takes the offset as absolute and ignores the origin argument. A failing seek returns before
  // anything is recorded, so seekOffsets lists successful seeks and pos stays where it was.
  static int Seek(void* s, long offset, int) {
    auto* f = static_cast<FakeStream*>(s);
    if (++f->seeks == f->failSeek) return -1;
    f->seekOffsets.push_back(offset);
    f->pos = static_cast<size_t>(offset);
    return 0;
  }
  static int Error(void*) { return 0; }
  // Counts the call before deciding its result, so a failing finish is counted too.
  static int Finished(void* s, uint32_t) {
    auto* f = static_cast<FakeStream*>(s);
    ++f->finished;
    return f->failFinished ? 1 : 0;
  }
  FSTOutputFunctions Funcs() { return {Write, Seek, FakeStream::Error, Finished}; }
};

// The magic, then little-endian words: the patched version 7, class id 30, type 2 and a zero word.
const uint8_t kExpected[20] = {'Q', 'F', 'S', 'T', 7, 0, 0, 0, 30, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};

TEST(FstBufferBuilder, MemoryWriterHandsOverItsBuffer) {
  TestHeap heap;
  FSTBuild* fst = nullptr;
  ASSERT_EQ(FSTBuild::Create(heap.Allocator(), heap.Allocator(), nullptr, &fst).code, 0u);
  uint8_t* taken = nullptr;
  {
    HeaderWriter w(heap.Allocator());
    ASSERT_EQ(w.Init().code, 0u);
    ASSERT_EQ(w.ConvertFST(fst).code, 0u);
    EXPECT_EQ(w.GetSize(), 20u);
    const uint8_t* lent = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(w.BorrowBuffer(&lent, &size).code, 0u);
    ASSERT_EQ(size, 20u);
    EXPECT_EQ(std::memcmp(lent, kExpected, 20), 0);
    // Releasing also names the allocator the buffer came from, because the new owner has to free
    // it there.
    OOCAllocator* owner = nullptr;
    ASSERT_EQ(w.ReleaseBuffer(&taken, &size, &owner).code, 0u);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(owner, &heap.Allocator());
  }
  // Destroying the writer did not free the buffer handed over.
  EXPECT_EQ(std::memcmp(taken, kExpected, 20), 0);
  heap.Allocator().Free(taken);
  fst->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(FstBufferBuilder, StreamWriter) {
  TestHeap heap;
  FakeStream stream;
  {
    HeaderWriter w(heap.Allocator(), stream.Funcs(), &stream, 0);
    // Never converted: no buffer, size 0.
    EXPECT_EQ(w.GetSize(), 0u);
    // The non-null marker shows that borrowing succeeds without touching the pointer when there is
    // no buffer. Releasing below behaves differently: it sets pointer, size and owner to null or
    // zero.
    const uint8_t* lent = reinterpret_cast<const uint8_t*>(1);
    uint32_t size = 5;
    ASSERT_EQ(w.BorrowBuffer(&lent, &size).code, 0u);
    EXPECT_EQ(lent, reinterpret_cast<const uint8_t*>(1));
    uint8_t* taken = reinterpret_cast<uint8_t*>(1);
    OOCAllocator* owner = &heap.Allocator();
    ASSERT_EQ(w.ReleaseBuffer(&taken, &size, &owner).code, 0u);
    EXPECT_EQ(taken, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(owner, nullptr);
  }
  // The destructor finishes the stream even though nothing was ever converted.
  EXPECT_EQ(stream.finished, 1);

  FSTBuild* fst = nullptr;
  ASSERT_EQ(FSTBuild::Create(heap.Allocator(), heap.Allocator(), nullptr, &fst).code, 0u);
  FakeStream out;
  {
    HeaderWriter w(heap.Allocator(), out.Funcs(), &out, 0);
    ASSERT_EQ(w.ConvertFST(fst).code, 0u);
    EXPECT_EQ(w.GetSize(), 20u);
    EXPECT_EQ(w.Finish().code, 0u);
  }
  EXPECT_EQ(out.finished, 1);  // once, although Finish was called before destruction
  ASSERT_EQ(out.bytes.size(), 20u);
  EXPECT_EQ(std::memcmp(out.bytes.data(), kExpected, 20), 0);
  fst->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(FstBufferBuilder, CallbackFailuresAreNamed) {
  TestHeap heap;
  // Declared before the writer and so destroyed after it: the writer's destructor may still call
  // back into the stream.
  FakeStream stream;
  HeaderWriter w(heap.Allocator(), stream.Funcs(), &stream, 0);
  stream.failWrite = true;
  EXPECT_EQ(w.WriteBytes(4).Kind(), static_cast<uint32_t>(VX_ERRKIND_CALLBACK));
  EXPECT_STREQ(err_LastInfo().text, "pfwrite");
  stream.failWrite = false;
  // Three bytes from here end exactly at the maximum and are accepted; the next single byte is
  // refused with its own text although the stream itself would take it.
  w.JumpTo(FSTBufferBuilderMaxSize - 3);
  EXPECT_EQ(w.WriteBytes(3).code, 0u);
  EXPECT_EQ(w.WriteBytes(1).Kind(), static_cast<uint32_t>(VX_ERRKIND_CALLBACK));
  EXPECT_STREQ(err_LastInfo().text, "pfwrite: buffer too big");
  stream.failFinished = true;
  EXPECT_EQ(w.Finish().Kind(), static_cast<uint32_t>(VX_ERRKIND_CALLBACK));
  EXPECT_STREQ(err_LastInfo().text, "pffinished");
}

TEST(FstBufferBuilder, PatchSeeksThereAndBackAndNamesFailures) {
  struct Case {
    const char* name;
    int failSeek;
    bool failWrite;
    const char* text;  // none: success
  } cases[] = {
      {"patched", 0, false, nullptr},
      {"seek to the word fails", 1, false, "pfseek"},
      {"write of the word fails", 0, true, "pfwrite"},
      {"seek back fails", 2, false, "pfseek"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    FakeStream stream;
    HeaderWriter w(heap.Allocator(), stream.Funcs(), &stream, 0);
    // Twelve bytes put the write position behind the word at 4 to 7, so the seek there and the
    // seek back have different targets. The failure switches are set afterwards, or this write
    // would fail as well.
    ASSERT_EQ(w.WriteBytes(12).code, 0u);
    stream.failSeek = c.failSeek;
    stream.failWrite = c.failWrite;
    Error e = w.Patch(4, 0xA1B2C3D4u);
    if (c.text == nullptr) {
      ASSERT_EQ(e.code, 0u);
      EXPECT_EQ(stream.seekOffsets, (std::vector<long>{4, 12}));
      EXPECT_EQ(stream.pos, 12u);
      // The value is stored low byte first.
      EXPECT_EQ(std::vector<uint8_t>(stream.bytes.begin() + 4, stream.bytes.begin() + 8),
                (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1}));
    } else {
      EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_CALLBACK));
      EXPECT_STREQ(err_LastInfo().text, c.text);
    }
    EXPECT_EQ(w.Position(), 12u);  // a patch never moves the write position
  }
}

TEST(FstBufferBuilderAlloc, MemoryWriterSurvivesAllocationFailure) {
  AllocFailureSweep([](OOCAllocator& mem) -> Error {
    FSTBuild* fst = nullptr;
    VX_TRY(FSTBuild::Create(mem, mem, nullptr, &fst));
    // The error is kept in a variable instead of returned at once, so the writer is destroyed and
    // the FST released whichever step fails.
    Error e;
    {
      HeaderWriter w(mem);
      e = w.Init();
      if (!e) e = w.ConvertFST(fst);
    }
    fst->DecRefCount();
    return e;
  }, true);
}

}  // namespace

}  // namespace orvex
