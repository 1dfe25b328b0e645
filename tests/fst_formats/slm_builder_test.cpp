/*
 * Checks the builder that joins an FST and a block of data into one buffer: a 64-byte header, the
 * FST, filler up to a multiple of 4, then the data. Expected assembles the same layout
 * independently, and the tests compare it with what the builder leaves in memory or sends to a
 * stream. Failure cases cover short writes, failed seeks, a failed finished call, an FST that
 * cannot be copied and failed allocations. The header stores the FST's unpadded size as well as
 * the padded offset where the data starts.
 */
#include <gtest/gtest.h>

#include "format_kit.h"
#include "stream_doubles.h"
#include "fst/formats/fst_flat.h"
#include "fst/formats/fst_slm_builder.h"
#include "fst/formats/fst_streamed.h"
#include "support/fst_testkit.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

struct SLMBuilderTest : ::testing::Test {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }
};

// A flat version-2 buffer of one final state, padded to `size` bytes: the
// flat reader keeps the whole buffer, so its stored form is `size` bytes.
Bytes FlatOfSize(uint32_t size) {
  Bytes b = StoredHeader(2, FSTClassStatic, 0, {1});
  PutWords(&b, {0x80000000u, 1, 7, 0, 0, 0});
  b.resize(size, 0x5A);
  return b;
}

const Bytes kData = Hex("00 01 02 03 04 05 06 07 08 09");

Bytes Expected(const Bytes& fst, const Bytes& data) {
  // Rounds the FST up to whole words behind the 64-byte header: 103 bytes become 104 and the data
  // starts at 168, while 104 stays 104 and gets no filler.
  const uint32_t aligned = static_cast<uint32_t>(64 + (fst.size() + 3) / 4 * 4);
  Bytes e = StoredHeader(1, FSTClassSlm, 64, {static_cast<uint32_t>(data.size())});
  e[12] = 2;   // type
  e[16] = 16;  // properties
  // The word at 24 keeps the true length, 103, and the one at 28 the aligned offset, 168, so a
  // reader can tell the FST from its filler.
  vx_PutU32LE(&e[24], static_cast<uint32_t>(fst.size()));
  vx_PutU32LE(&e[28], aligned);
  PutWords(&e, {100, 0, 0xFFFFFFFFu, 0, 100, 0, 0});
  e.insert(e.end(), fst.begin(), fst.end());
  e.resize(aligned, 0xAB);
  e.insert(e.end(), data.begin(), data.end());
  return e;
}

TEST_F(SLMBuilderTest, AFstOf103BytesAndTenBytesOfDataMake178Bytes) {
  const Bytes fstBytes = FlatOfSize(103);
  FSTSLMBuilder* b = nullptr;
  ASSERT_FALSE(FSTSLMBuilder::Create(a, a, &b));
  ASSERT_FALSE(b->ConvertFromBuffer(fstBytes.data(), 103, kData.data(), 10)) << LastErrorText();
  const uint8_t* out = nullptr;
  uint32_t size = 0;
  ASSERT_FALSE(b->BorrowBuffer(&out, &size));
  // BorrowBuffer leaves the memory with the builder, so the bytes are copied and the builder is
  // still destroyed by the test.
  const Bytes got(out, out + size);
  ASSERT_EQ(got.size(), 178u);
  EXPECT_EQ(vx_GetU32LE(&got[24]), 103u);
  EXPECT_EQ(vx_GetU32LE(&got[28]), 168u);
  EXPECT_EQ(got[167], 0xAB);
  EXPECT_EQ(Bytes(got.begin() + 168, got.end()), kData);
  EXPECT_EQ(got, Expected(fstBytes, kData));
  EXPECT_EQ(b->GetSize(), 178u);
  ASSERT_FALSE(OOC_PlacementDeleteObject(a, b));
}

// In stream mode: one element per write (header, FST, data), filler byte
// by byte, the size known only after the conversion; no filler for an FST
// whose size is a multiple of 4.
TEST_F(SLMBuilderTest, StreamModeWritesElementsAndKnowsItsSizeAfterwards) {
  const Bytes fstBytes = FlatOfSize(104);
  FSTFlat* fst = nullptr;
  ASSERT_FALSE(FSTFlat::Create(a, a, nullptr, 104, fstBytes.data(), nullptr, &fst));
  TestStream stream;
  FSTSLMBuilder* b = nullptr;
  ASSERT_FALSE(FSTSLMBuilder::CreateToStream(a, a, stream.Funcs(), &stream, 7, &b));
  EXPECT_TRUE(stream.bytes.empty());
  EXPECT_EQ(b->GetSize(), 0u);
  ASSERT_FALSE(b->Convert(fst, kData.data(), 10));
  EXPECT_EQ(stream.bytes, Expected(fstBytes, kData));
  EXPECT_EQ(b->GetSize(), 64u + 104 + 10);
  // These writes add up to 186 bytes but the result is 178 long: the two 4-byte writes land on
  // bytes already written, after the FST and before the data.
  EXPECT_EQ(stream.elementSizes, (std::vector<size_t>{64, 104, 4, 4, 10}));
  // The finished call has been made by the end of Convert, before the builder is destroyed.
  EXPECT_EQ(stream.finished, 1);
  // The outputs start out nonnull so that the checks below prove ReleaseBuffer cleared them; in
  // stream mode there is no buffer to hand over.
  uint8_t* buf = reinterpret_cast<uint8_t*>(1);
  uint32_t size = 1;
  OOCAllocator* owner = &a;
  ASSERT_FALSE(b->ReleaseBuffer(&buf, &size, &owner));
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(owner, nullptr);
  ASSERT_FALSE(OOC_PlacementDeleteObject(a, b));
  fst->DecRefCount();
}

TEST_F(SLMBuilderTest, StreamFailuresAndRefusedFillBufferEndTheConversion) {
  const Bytes fstBytes = FlatOfSize(103);
  FSTFlat* fst = nullptr;
  ASSERT_FALSE(FSTFlat::Create(a, a, nullptr, 103, fstBytes.data(), nullptr, &fst));
  struct Case {
    const char* name;
    size_t shortAt;
    int failSeek;
    bool failFinished;
    const char* callback;
  };
  // The limits fall in different parts of the output: byte 10 in the header, 100 in the FST (64 to
  // 166) and 170 in the data (from 168). SIZE_MAX and 0 switch the short write and the failing
  // seek off.
  for (const Case& c : {Case{"short header", 10, 0, false, "pfwrite"}, Case{"short fst", 100, 0, false, "pfwrite"},
                        Case{"short data", 170, 0, false, "pfwrite"}, Case{"seek", SIZE_MAX, 2, false, "pfseek"},
                        Case{"finished", SIZE_MAX, 0, true, "pffinished"}}) {
    TestStream stream;
    stream.shortAt = c.shortAt;
    stream.failSeek = c.failSeek;
    stream.failFinished = c.failFinished;
    FSTSLMBuilder* b = nullptr;
    ASSERT_FALSE(FSTSLMBuilder::CreateToStream(a, a, stream.Funcs(), &stream, 0, &b));
    Error err = b->Convert(fst, kData.data(), 10);
    EXPECT_EQ(err.Kind(), static_cast<uint32_t>(VX_ERRKIND_CALLBACK)) << c.name;
    // The error text is the name of the callback that failed, which is how a caller tells a write
    // from a seek.
    EXPECT_EQ(LastErrorText(), c.callback) << c.name;
    (void)OOC_PlacementDeleteObject(a, b);
  }
  fst->DecRefCount();
  // An on-demand FST cannot copy itself: its refusal is returned as it is.
  const Bytes v3 = StoredHeader(3, FSTClassStatic, 0, {0, 44, 52});
  Bytes padded = v3;
  // Two zero words bring the 44-byte header to the 52 bytes given in its last word.
  PutWords(&padded, {0, 0});
  DataSectionRandomReader* reader = nullptr;
  ASSERT_FALSE(DataSectionRandomReader::CreateOverMemory(a, padded.data(), static_cast<uint32_t>(padded.size()), nullptr,
                                                         &reader));
  FSTStreamedFlat* streamed = nullptr;
  ASSERT_FALSE(FSTStreamedFlat::Create(a, a, nullptr, reader, &streamed)) << LastErrorText();
  reader->DecRefCount();
  FSTSLMBuilder* b = nullptr;
  ASSERT_FALSE(FSTSLMBuilder::Create(a, a, &b));
  EXPECT_EQ(b->Convert(streamed, nullptr, 0).Kind(), static_cast<uint32_t>(VX_ERRKIND_NOT_SUPPORTED));
  EXPECT_EQ(LastErrorText(), "FSTStreamedFlat_FillBuffer not supported");
  (void)OOC_PlacementDeleteObject(a, b);
  streamed->DecRefCount();
}

TEST_F(SLMBuilderTest, AllocationFailuresLeaveNothingBehind) {
  const Bytes fstBytes = FlatOfSize(103);
  AllocFailureSweep([&](OOCAllocator& alloc) -> Error {
    FSTSLMBuilder* b = nullptr;
    VX_TRY(FSTSLMBuilder::Create(alloc, alloc, &b));
    // The error is held rather than returned through VX_TRY, because the builder has to be
    // destroyed first; an early return here would leave its blocks live. Create can use VX_TRY
    // since it fails before there is a builder to destroy.
    Error err = b->ConvertFromBuffer(fstBytes.data(), 103, kData.data(), 10);
    (void)OOC_PlacementDeleteObject(alloc, b);
    return err;
  }, /*allowOtherErrors=*/true);  // a memory stream that cannot grow writes short: "pfwrite"
}

}  // namespace

}  // namespace orvex
