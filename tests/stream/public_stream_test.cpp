/*
 * Drives the public stream functions over files and memory, from opening through use to closing.
 * The round trips send one section through a pair of helpers: each registers the public function
 * table and instance as an internal stream, then runs the block stream writer or reader on it. The
 * other tests cover refused arguments, copies of a stream that outlive its closing, and opening
 * while allocations fail. Leaks show up as live blocks left on the test heap once the streams are
 * closed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "orvex/vx_stream.h"
#include "platform/stream/binblock.h"
#include "platform/stream/stream_reg.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// Writes a block stream with one section through a public output stream.
void WriteBlock(OOCAllocator& mem, const VX_STREAM_OUT& out, const char* payload) {
  StreamOut so;
  ASSERT_FALSE(stm_StreamOutRegister(out.pFuncs, out.pInst, nullptr, &so));
  BinBlockStreamWriter* w = nullptr;
  ASSERT_FALSE(BinBlockStreamWriter::Create(mem, mem, so, 0x3B344DFDu, 0x10100, 1, 0, &w));
  // The length includes the terminating zero, because ReadBlock builds its string from the raw
  // section bytes and stops at that zero.
  ASSERT_FALSE(w->WriteWholeSection(5, 0x10000, payload, static_cast<uint32_t>(std::strlen(payload) + 1)));
  // The writer has to finish before its reference is dropped, and the caller closes the public
  // stream only after this function returns.
  ASSERT_FALSE(w->Finish());
  w->DecRefCount();
}

// Reads it back through a public input stream and returns the section text.
std::string ReadBlock(OOCAllocator& mem, const VX_STREAM_IN& in) {
  StreamIn si;
  EXPECT_FALSE(stm_StreamInRegister(in.pFuncs, in.pInst, nullptr, &si));
  BinBlockStreamReader* r = nullptr;
  uint32_t interrupted = 0;
  // EXPECT is used here because gtest's ASSERT macros return without a value and do not compile in
  // a function that returns a string. The null check below therefore has to stop the function by
  // hand.
  EXPECT_FALSE(BinBlockStreamReader::Create(mem, mem, si, 0, &interrupted, &r));
  if (r == nullptr) return "";
  EXPECT_EQ(r->GetBlockType(), 0x3B344DFDu);
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  // 5 and 0x10000 repeat what WriteBlock passed for the section. The buffer comes from mem, so the
  // text is copied out before mem frees it.
  EXPECT_FALSE(r->FetchSection(mem, 5, 0, 0x10000, &buf, &size, nullptr));
  std::string text = buf != nullptr ? std::string(reinterpret_cast<const char*>(buf)) : "";
  mem.Free(buf);
  r->DecRefCount();
  return text;
}

TEST(PublicStream, FileRoundTrip) {
  TestHeap heap;
  // mkstemp replaces the X characters in place, so this has to be a writable array. It also
  // creates the file; only the name is needed, so the descriptor is closed at once.
  char path[] = "/tmp/vx_public_stream_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  VX_STREAM_OUT out{};
  ASSERT_EQ(vx_StreamOutOpenFile(path, TestHeap::Interface(), heap.Instance(), &out), VX_OK);
  WriteBlock(heap.Allocator(), out, "front end");
  EXPECT_EQ(vx_StreamOutClose(&out), VX_OK);
  // Closing clears the instance pointer in the caller's structure. The input stream below shows
  // the use of this: a second close on the same structure succeeds and does nothing.
  EXPECT_EQ(out.pInst, nullptr);
  VX_STREAM_IN in{};
  ASSERT_EQ(vx_StreamInOpenFile(path, TestHeap::Interface(), heap.Instance(), &in), VX_OK);
  EXPECT_EQ(ReadBlock(heap.Allocator(), in), "front end");
  EXPECT_EQ(vx_StreamInClose(&in), VX_OK);
  EXPECT_EQ(vx_StreamInClose(&in), VX_OK) << "closing a closed stream does nothing";
  std::remove(path);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(PublicStream, MemoryRoundTrip) {
  TestHeap heap;
  VX_STREAM_OUT out{};
  ASSERT_EQ(vx_StreamOutOpenMemory(TestHeap::Interface(), heap.Instance(), &out), VX_OK);
  WriteBlock(heap.Allocator(), out, "in memory");
  const void* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(vx_StreamOutBorrowMemory(out, &data, &size), VX_OK);
  // The borrowed bytes belong to the output stream, so they are copied while it is still open. The
  // input stream then reads from this copy, which lives to the end of the test.
  std::string copy(static_cast<const char*>(data), size);
  EXPECT_EQ(vx_StreamOutClose(&out), VX_OK);
  VX_STREAM_IN in{};
  ASSERT_EQ(vx_StreamInOpenMemory(copy.data(), copy.size(), TestHeap::Interface(), heap.Instance(), &in), VX_OK);
  EXPECT_EQ(ReadBlock(heap.Allocator(), in), "in memory");
  EXPECT_EQ(vx_StreamInClose(&in), VX_OK);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(PublicStream, BadArgumentsNameThemselves) {
  TestHeap heap;
  VX_STREAM_IN in{};
  VX_STREAM_OUT out{};
  // A copy of the complete table with one function taken out, so the missing pffree is the only
  // reason for a refusal.
  VX_HEAP_INTERFACE partial = *TestHeap::Interface();
  partial.pffree = nullptr;
  struct Case {
    const char* what;
    VX_ERROR e;
    const char* name;
  };
  // The calls run in order while this array is initialised, before the loop starts. The loop
  // therefore looks at the returned codes; the last error information would only describe the
  // final call.
  const Case cases[] = {
      {"missing file", vx_StreamInOpenFile("/nonexistent/dir/x", TestHeap::Interface(), heap.Instance(), &in),
       "pszPath"},
      {"unwritable file", vx_StreamOutOpenFile("/nonexistent/dir/x", TestHeap::Interface(), heap.Instance(), &out),
       "pszPath"},
      {"null path", vx_StreamInOpenFile(nullptr, TestHeap::Interface(), heap.Instance(), &in), "pszPath"},
      {"incomplete heap", vx_StreamOutOpenMemory(&partial, heap.Instance(), &out), "pHeapInterface"},
      {"null data", vx_StreamInOpenMemory(nullptr, 4, TestHeap::Interface(), heap.Instance(), &in), "pData"},
      {"null out", vx_StreamOutOpenMemory(TestHeap::Interface(), heap.Instance(), nullptr), "pStream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vx_ErrorGetKind(c.e), static_cast<uint32_t>(VX_ERRKIND_ARG)) << c.what;
  }
  // Failed opens leave the output structures without an instance, so there is nothing to close.
  EXPECT_EQ(in.pInst, nullptr);
  EXPECT_EQ(out.pInst, nullptr);
  // An instance without a function table did not come from one of the open functions. Unlike an
  // empty structure, which closes with VX_OK, it is refused.
  VX_STREAM_IN foreign{nullptr, &heap};
  EXPECT_EQ(vx_ErrorGetKind(vx_StreamInClose(&foreign)), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// A copy of a closed stream is refused everywhere without reading the freed
// state: closing it again is an argument error naming it, and its table
// reads, writes and finishes nothing and reports an error.
TEST(PublicStream, CopiesOfClosedStreamsAreRefused) {
  TestHeap heap;
  // An empty file is enough here, as the streams are closed before anything is read or written
  // through them.
  char path[] = "/tmp/vx_public_stream_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // Static, so the lambdas below can use it without a capture. A lambda with a capture would not
  // convert to the plain function pointer type of the array.
  static const char data[] = "abc";
  using OpenIn = VX_ERROR (*)(TestHeap&, const char*, VX_STREAM_IN*);
  const OpenIn ins[] = {
      [](TestHeap& h, const char* p, VX_STREAM_IN* s) {
        return vx_StreamInOpenFile(p, TestHeap::Interface(), h.Instance(), s);
      },
      [](TestHeap& h, const char*, VX_STREAM_IN* s) {
        return vx_StreamInOpenMemory(data, 3, TestHeap::Interface(), h.Instance(), s);
      },
  };
  for (OpenIn open : ins) {
    VX_STREAM_IN in{};
    ASSERT_EQ(open(heap, path, &in), VX_OK);
    // Closing clears only the structure it is given. The copy keeps the old table and instance
    // pointer, which is the state the checks below need.
    VX_STREAM_IN copy = in;
    ASSERT_EQ(vx_StreamInClose(&in), VX_OK);
    EXPECT_EQ(vx_ErrorGetKind(vx_StreamInClose(&copy)), static_cast<uint32_t>(VX_ERRKIND_ARG));
    EXPECT_STREQ(err_LastInfo().text, "pStream");
    char buf[4];
    EXPECT_EQ(copy.pFuncs->pfread(buf, 1, sizeof buf, copy.pInst), 0u);
    EXPECT_NE(copy.pFuncs->pferror(copy.pInst), 0);
    EXPECT_NE(copy.pFuncs->pfseek(copy.pInst, 0, 0), 0);
    EXPECT_NE(copy.pFuncs->pffinished(copy.pInst, 0, 0), 0);
  }
  using OpenOut = VX_ERROR (*)(TestHeap&, const char*, VX_STREAM_OUT*);
  const OpenOut outs[] = {
      [](TestHeap& h, const char* p, VX_STREAM_OUT* s) {
        return vx_StreamOutOpenFile(p, TestHeap::Interface(), h.Instance(), s);
      },
      [](TestHeap& h, const char*, VX_STREAM_OUT* s) {
        return vx_StreamOutOpenMemory(TestHeap::Interface(), h.Instance(), s);
      },
  };
  for (OpenOut open : outs) {
    VX_STREAM_OUT out{};
    ASSERT_EQ(open(heap, path, &out), VX_OK);
    VX_STREAM_OUT copy = out;
    ASSERT_EQ(vx_StreamOutClose(&out), VX_OK);
    EXPECT_EQ(vx_ErrorGetKind(vx_StreamOutClose(&copy)), static_cast<uint32_t>(VX_ERRKIND_ARG));
    EXPECT_STREQ(err_LastInfo().text, "pStream");
    const void* bytes = nullptr;
    size_t size = 0;
    // Borrowing is refused as an argument error for both kinds of output stream, the file stream
    // included.
    EXPECT_EQ(vx_ErrorGetKind(vx_StreamOutBorrowMemory(copy, &bytes, &size)), static_cast<uint32_t>(VX_ERRKIND_ARG));
    EXPECT_EQ(copy.pFuncs->pfwrite("x", 1, 1, copy.pInst), 0u);
    EXPECT_NE(copy.pFuncs->pferror(copy.pInst), 0);
    EXPECT_NE(copy.pFuncs->pfseek(copy.pInst, 0, 0), 0);
    EXPECT_NE(copy.pFuncs->pffinished(copy.pInst, 0), 0);
  }
  std::remove(path);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(PublicStream, OpeningPassesTheFailureSweep) {
  // The public functions take the heap as an interface and an instance, so the swept allocator is
  // passed as that pair. A failed open returns at once without a close, so the open itself has to
  // give back what it had already allocated.
  AllocFailureSweep([](OOCAllocator& mem) -> Error {
    VX_STREAM_OUT out{};
    VX_TRY(Error(vx_StreamOutOpenMemory(mem.Heap(), mem.HeapInstance(), &out)));
    return Error(vx_StreamOutClose(&out));
  });
  static const char data[] = "abc";
  // The input side is swept separately; the data is static and needs no allocation of its own, so
  // the allocations come from opening the stream.
  AllocFailureSweep([](OOCAllocator& mem) -> Error {
    VX_STREAM_IN in{};
    VX_TRY(Error(vx_StreamInOpenMemory(data, 3, mem.Heap(), mem.HeapInstance(), &in)));
    return Error(vx_StreamInClose(&in));
  });
}

}  // namespace

}  // namespace orvex
