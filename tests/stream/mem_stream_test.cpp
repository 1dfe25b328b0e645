/*
 * Checks the in-memory output and input streams through the function tables and context pointers
 * that their users call, on a heap that can be told to fail. The output tests share a fixture that
 * creates the stream, wraps writing and seeking, and deletes the stream at the end. They follow
 * one buffer through overwriting, growth, release to the caller and a failed allocation, where an
 * error once set has to stay visible. The input tests read a small constant array and look at
 * partial elements, the end of the data and the creation arguments.
 */
#include "platform/stream/mem_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/test_heap.h"

namespace orvex {

namespace {

struct OutFixture {
  // Serves both allocator arguments of Create. The fixture's destructor body deletes the stream
  // before this member is destroyed, so the heap outlives what was allocated from it.
  TestHeap heap;
  MemOutStream* s = nullptr;
  OutFixture() { EXPECT_FALSE(MemOutStream::Create(heap.Allocator(), heap.Allocator(), &s)); }
  ~OutFixture() { EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), s)); }
  // Uses an element size of 1, so the returned element count is also the number of bytes accepted.
  size_t Put(const char* text) {
    return s->Funcs()->pfwrite(text, 1, std::strlen(text), s->StreamContext());
  }
  int Seek(long off, int origin) { return s->Funcs()->pfseek(s->StreamContext(), off, origin); }
  // Writes "keep", then a write that fails for want of memory.
  void KeepThenFailAGrowth() {
    Put("keep");
    // Armed only after "keep" is stored, so the large write is the one that meets the failure.
    // 4096 bytes are more than the stream has room for at that point, which forces an allocation.
    heap.FailAt(1, true);
    std::vector<char> big(4096, 'z');
    EXPECT_EQ(s->Funcs()->pfwrite(big.data(), 1, big.size(), s->StreamContext()), 0u);
    heap.FailAt(0);
  }
  // Copies the bytes with the length from GetSize, not up to the current position or a terminator.
  // The copy stays usable when a later write moves the stream's buffer.
  std::string Bytes() {
    const uint8_t* b = nullptr;
    EXPECT_FALSE(s->BorrowBuffer(&b));
    return std::string(reinterpret_cast<const char*>(b), s->GetSize());
  }
};

TEST(MemOutStream, AppendsOverwritesAfterSeekAndGrows) {
  OutFixture f;
  EXPECT_EQ(f.Put("hello world"), 11u);
  ASSERT_EQ(f.Seek(6, 0), 0);
  EXPECT_EQ(f.Put("WORLD!!"), 7u);  // overwrites 5 bytes and appends 2
  EXPECT_EQ(f.Bytes(), "hello WORLD!!");
  // The position is 13 after the last write, so -2 from the current position gives 11 and the "?"
  // replaces the first "!". Then -13 from the end gives 0, where "J" replaces "h".
  ASSERT_EQ(f.Seek(-2, 1), 0);
  EXPECT_EQ(f.Put("?"), 1u);
  ASSERT_EQ(f.Seek(-13, 2), 0);
  EXPECT_EQ(f.Put("J"), 1u);
  EXPECT_EQ(f.Bytes(), "Jello WORLD?!");
  // Many small writes go through several reallocations.
  ASSERT_EQ(f.Seek(0, 2), 0);
  // The seek to the end is needed first: after the "J" the position is 1, and the loop would
  // otherwise overwrite bytes instead of appending them.
  std::string expect = f.Bytes();
  for (int i = 0; i < 5000; ++i) {
    char c = static_cast<char>('a' + i % 26);
    ASSERT_EQ(f.s->Funcs()->pfwrite(&c, 1, 1, f.s->StreamContext()), 1u);
    expect += c;
  }
  EXPECT_EQ(f.Bytes(), expect);
  EXPECT_EQ(f.s->Funcs()->pferror(f.s->StreamContext()), 0);
  EXPECT_EQ(f.s->Funcs()->pffinished(f.s->StreamContext(), 0), 0);
}

TEST(MemOutStream, SeeksOutsideTheWrittenBytesAreRefused) {
  OutFixture f;
  f.Put("abcd");
  // Size and position are both 4, so each seek lands outside 0 to 4, except {0, 3}, whose origin
  // is unknown. The last two use offsets at the edge of the 32-bit range: 4 + 0x7FFFFFFF no longer
  // fits a signed 32-bit value.
  struct Case { long off; int origin; } bad[] = {{5, 0}, {-1, 0}, {1, 2}, {-5, 2}, {1, 1}, {0, 3},
                                                 {0x7FFFFFFFL, 1}, {-0x7FFFFFFFL, 1}};
  for (auto c : bad) {
    EXPECT_NE(f.Seek(c.off, c.origin), 0) << c.off << " from " << c.origin;
    EXPECT_EQ(f.s->GetPosition(), 4u);
  }
  // The end itself is a valid position, as the next write appends there.
  EXPECT_EQ(f.Seek(4, 0), 0);
  EXPECT_EQ(f.Seek(-4, 2), 0);
  EXPECT_EQ(f.s->GetPosition(), 0u);
}

TEST(MemOutStream, ReleaseHandsTheBufferOverAndEmptiesTheStream) {
  OutFixture f;
  f.Put("data");
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  OOCAllocator* alloc = nullptr;
  ASSERT_FALSE(f.s->ReleaseBuffer(&buf, &size, &alloc));
  ASSERT_EQ(size, 4u);
  EXPECT_EQ(std::memcmp(buf, "data", 4), 0);
  EXPECT_EQ(alloc, &f.heap.Allocator());
  EXPECT_EQ(f.s->GetSize(), 0u);
  // Starts as a non-null pointer, so the null check proves that BorrowBuffer wrote its output.
  const uint8_t* borrowed = buf;
  EXPECT_FALSE(f.s->BorrowBuffer(&borrowed));
  EXPECT_EQ(borrowed, nullptr);
  // The stream is usable again and the handed-out buffer is the caller's.
  EXPECT_EQ(f.Put("xy"), 2u);
  EXPECT_EQ(f.Bytes(), "xy");
  alloc->Free(buf);
  // Releasing an empty stream gives a null buffer and size 0.
  ASSERT_FALSE(f.s->ReleaseBuffer(&buf, &size, &alloc));
  alloc->Free(buf);
  // The release above took "xy" out, so this is the call that meets an empty stream. It also shows
  // that the allocator output may be null.
  ASSERT_FALSE(f.s->ReleaseBuffer(&buf, &size, nullptr));
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST(MemOutStream, FailedGrowthKeepsTheBytesAndSetsTheError) {
  OutFixture f;
  f.KeepThenFailAGrowth();
  EXPECT_NE(f.s->Funcs()->pferror(f.s->StreamContext()), 0);
  EXPECT_NE(f.s->Funcs()->pffinished(f.s->StreamContext(), 0), 0);
  EXPECT_EQ(f.Bytes(), "keep");
  // Element counts that overflow the size limit write nothing.
  char c = 'z';
  // The product is 2^32, which wraps to 0 in 32 bits. Only one byte stands behind the pointer, so
  // the call has to stop before it reads the source.
  EXPECT_EQ(f.s->Funcs()->pfwrite(&c, 0x10000, 0x10000, f.s->StreamContext()), 0u);
}

TEST(MemOutStream, ReleaseAfterAFailedWriteIsRefused) {
  OutFixture f;
  f.KeepThenFailAGrowth();
  EXPECT_EQ(f.Put("more"), 4u);  // later bytes arrive, yet one write was lost
  // Neither null nor zero, so the checks below show that a refused release still clears its
  // outputs.
  uint8_t* buf = reinterpret_cast<uint8_t*>(1);
  uint32_t size = 7;
  EXPECT_EQ(f.s->ReleaseBuffer(&buf, &size, nullptr).Kind(), VX_ERRKIND_RESOURCE);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(size, 0u);
  // The stream keeps its bytes and its error.
  EXPECT_EQ(f.Bytes(), "keepmore");
  EXPECT_TRUE(f.s->InError());
  // Reporting the error does not use it up: a second release is refused in the same way.
  EXPECT_EQ(f.s->ReleaseBuffer(&buf, &size, nullptr).Kind(), VX_ERRKIND_RESOURCE);
}

TEST(MemOutStream, CreateSurvivesAllocationFailures) {
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    MemOutStream* s = nullptr;
    VX_TRY(MemOutStream::Create(a, a, &s));
    Error e;
    // pfwrite reports a failure only through its count, so a short write is turned into an Error
    // here. The stream is deleted on this path too, so a failed write leaks nothing.
    if (s->Funcs()->pfwrite("abc", 1, 3, s->StreamContext()) != 3) e = err_GenerateErrorResource();
    err_KeepFirst(e, OOC_PlacementDeleteObject(a, s));
    return e;
  });
}

TEST(MemInStream, ReadsWholeElementsAndSeeks) {
  TestHeap heap;
  const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7};
  MemInStream* s = nullptr;
  ASSERT_FALSE(MemInStream::Create(heap.Allocator(), data, sizeof data, &s));
  const VX_STREAM_IN_FUNCS* f = s->Funcs();
  void* ctx = s->StreamContext();
  uint8_t out[8] = {};
  EXPECT_EQ(f->pfread(out, 2, 2, ctx), 2u);
  EXPECT_EQ(out[3], 4);
  EXPECT_EQ(f->pfread(out, 2, 5, ctx), 1u);  // 3 bytes left: one element of 2
  EXPECT_EQ(out[0], 5);
  // The position is 6 and not 7: the odd last byte is no whole element of 2 and stays unread until
  // it is asked for with element size 1.
  EXPECT_EQ(s->GetPosition(), 6u);
  EXPECT_EQ(f->pfread(out, 2, 1, ctx), 0u);
  EXPECT_EQ(f->pfread(out, 1, 4, ctx), 1u);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(f->pfread(out, 1, 1, ctx), 0u);
  EXPECT_NE(f->pfseek(ctx, 1, 2), 0);
  EXPECT_NE(f->pfseek(ctx, -8, 2), 0);
  EXPECT_EQ(f->pfseek(ctx, -7, 2), 0);
  EXPECT_EQ(f->pfread(out, 1, 1, ctx), 1u);
  EXPECT_EQ(out[0], 1);
  // Short reads at the end and refused seeks do not count as stream errors.
  EXPECT_EQ(f->pferror(ctx), 0);
  EXPECT_EQ(f->pffinished(ctx, 0, 0), 0);
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), s));
}

TEST(MemInStream, CreateChecksItsArguments) {
  TestHeap heap;
  MemInStream* s = nullptr;
  // Null data is refused only together with a size above 0; the empty stream below is valid and
  // reads nothing.
  EXPECT_EQ(MemInStream::Create(heap.Allocator(), nullptr, 3, &s).Kind(), VX_ERRKIND_ARG);
  ASSERT_FALSE(MemInStream::Create(heap.Allocator(), nullptr, 0, &s));
  uint8_t b;
  EXPECT_EQ(s->Funcs()->pfread(&b, 1, 1, s->StreamContext()), 0u);
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), s));
}

}  // namespace

}  // namespace orvex
