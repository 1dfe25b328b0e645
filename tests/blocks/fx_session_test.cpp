// Front-end session records and the session stream: collect and restore
// passes over a buffer of records, mismatching and short records, and the
// stream's checks.
#include "frontend/fx_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/stream/byte_order.h"
#include "platform/stream/mem_stream.h"
#include "support/block_bytes.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

// A block that keeps `bytes` bytes of adaptive state.
struct Adapting {
  // The block number and the architecture pointer come from this block's sender. The header calls
  // use them for the number stored in the record and for the code they log, so the sender must be
  // set before either pass.
  TosBlock block;
  uint32_t tag, version;
  // The size of this vector is also the payload size that both directions hand to the header
  // calls, so it has to be the same at restore as it was at collect.
  std::vector<uint8_t> state;

  // One function serves both collect passes. With a cursor that has no buffer the header call
  // succeeds, leaves `p` null and just advances the cursor's size; with a buffer, `p` points at
  // the payload that follows the header.
  bool Collect(FxSessionCursor* c) {
    uint8_t* p = nullptr;
    if (!WriteFxSessionBlockHeader(&block, tag, version, static_cast<uint32_t>(state.size()), c, &p)) return false;
    if (p != nullptr) std::memcpy(p, state.data(), state.size());
    return true;
  }
  // The state is written after the header check has passed, so a refused record leaves the block
  // as it was. The cursor may still have moved, which is what lets the next block find its own
  // record.
  bool Restore(FxSessionCursor* c) {
    const uint8_t* p = nullptr;
    if (!CheckFxSessionBlockHeader(&block, tag, version, static_cast<uint32_t>(state.size()), c, &p)) return false;
    std::memcpy(state.data(), p, state.size());
    return true;
  }
};

// A global, because the ErrorLog hook is a plain function pointer. Tests that loop over cases
// clear it at the start of each case.
std::vector<uint32_t> gLogged;
void LogError(TosArchitecture*, uint32_t code) { gLogged.push_back(code); }

class FxSession : public ::testing::Test {
 protected:
  void SetUp() override {
    gLogged.clear();
    arch.host.ErrorLog = LogError;
    // Marks the stored error as read, so that the next one takes its place. An unread code would
    // stay, and the hook would be handed that older code again.
    arch.errorRead = 1;
    // The order here is the order of the records in the buffer, and collect and restore must both
    // follow it. Payloads of 6 and 9 bytes end off a 4-byte boundary, while the last one, of 4,
    // ends on it.
    blocks = {
        Make(14, kFxSessionTagVad, kFxSessionVersionVad, 6),       // 18 bytes, then 2 of padding
        Make(9, kFxSessionTagSpectralSub, kFxSessionVersionSpectralSub, 9),
        Make(24, kFxSessionTagCms, kFxSessionVersionCms, 4),
    };
  }
  Adapting Make(uint32_t number, uint32_t tag, uint32_t version, size_t bytes) {
    Adapting a{};
    a.block.sender = TosSender{&arch, number};
    a.tag = tag;
    a.version = version;
    // Gives the blocks different, nonzero bytes: block 14 starts at 224, block 9 at 144, and block
    // 24 at 384, which the cast cuts to 128. The zeros written by Scramble therefore cannot pass
    // for restored state.
    for (size_t i = 0; i < bytes; ++i) a.state.push_back(static_cast<uint8_t>(number * 16 + i));
    return a;
  }
  // Both collect passes: sizes, then the records.
  std::vector<uint8_t> Collect() {
    // A null buffer with capacity 0 makes this the counting pass; afterwards `size` holds the
    // bytes needed, padding between records included.
    FxSessionCursor count{nullptr, 0, 0};
    for (Adapting& a : blocks) EXPECT_TRUE(a.Collect(&count));
    // Filled with 0xEE so that a padding byte the second pass failed to clear would show up as
    // nonzero.
    std::vector<uint8_t> buf(count.size, 0xEE);
    FxSessionCursor fill{buf.data(), count.size, 0};
    for (Adapting& a : blocks) EXPECT_TRUE(a.Collect(&fill));
    // The two passes must agree byte for byte, or the buffer sized by the first would not fit the
    // second.
    EXPECT_EQ(fill.size, count.size);
    return buf;
  }
  void Scramble() {
    for (Adapting& a : blocks)
      for (uint8_t& b : a.state) b = 0;
  }

  TosArchitecture arch{};
  std::vector<Adapting> blocks;
};

TEST_F(FxSession, CollectedRecordsRoundTrip) {
  std::vector<uint8_t> buf = Collect();
  // 12 + 6 rounded to 20, 12 + 9 rounded to 24 (from 20), 12 + 4: 20 + 21 -> 44 + 16 = 60.
  ASSERT_EQ(buf.size(), 60u);
  // The tag's characters stand in reverse order in the buffer.
  EXPECT_EQ(std::memcmp(buf.data(), " DAV", 4), 0);
  // A header is three 32-bit fields of 12 bytes in total: the tag at 0, the block number at 4 and
  // the version at 8. The payload follows at 12.
  EXPECT_EQ(vx_GetU32LE(&buf[4]), 14u);
  EXPECT_EQ(vx_GetU32LE(&buf[8]), 1u);
  EXPECT_EQ(buf[18], 0);  // alignment gap is zero
  EXPECT_EQ(buf[19], 0);
  EXPECT_EQ(std::memcmp(&buf[20], "CEPS", 4), 0);
  EXPECT_EQ(buf[41], 0);
  EXPECT_EQ(std::memcmp(&buf[44], " SMC", 4), 0);
  std::vector<std::vector<uint8_t>> saved;
  // Copied before Scramble, which zeroes the vectors that are compared further down.
  for (Adapting& a : blocks) saved.push_back(a.state);
  Scramble();
  FxSessionCursor c{buf.data(), static_cast<uint32_t>(buf.size()), 0};
  for (Adapting& a : blocks) EXPECT_TRUE(a.Restore(&c));
  for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].state, saved[i]);
  EXPECT_TRUE(gLogged.empty());
  WriteFuzzSeed("fx_session", "records", buf);
}

TEST_F(FxSession, MismatchingHeaderLeavesThatBlockAloneAndTheOthersRestore) {
  std::vector<uint8_t> buf = Collect();
  struct Case {
    const char* what;
    size_t offset;  // of the field changed in the spectral-subtraction record
    uint32_t value;
  };
  // The second record starts at 20, so its tag is at 20, its block number at 24 and its version at
  // 28. One field is wrong per case.
  const Case cases[] = {{"version 2", 28, 2}, {"another tag", 20, kFxSessionTagWarp}, {"another block", 24, 10}};
  for (const Case& c : cases) {
    // Starts from the intact buffer, so that the change made for one case does not carry over to
    // the next.
    std::vector<uint8_t> bad = buf;
    vx_PutU32LE(&bad[c.offset], c.value);
    Scramble();
    gLogged.clear();
    arch.errorRead = 1;
    FxSessionCursor cur{bad.data(), static_cast<uint32_t>(bad.size()), 0};
    EXPECT_TRUE(blocks[0].Restore(&cur)) << c.what;
    EXPECT_FALSE(blocks[1].Restore(&cur)) << c.what;
    // 20 + 12 of header + 9 of payload = 41. The next record aligns that to 44, so block 24
    // restores although the record before it was refused.
    EXPECT_EQ(cur.size, 41u) << c.what;  // advanced over the record all the same
    EXPECT_TRUE(blocks[2].Restore(&cur)) << c.what;
    EXPECT_EQ(blocks[0].state[0], uint8_t(14 * 16)) << c.what;
    EXPECT_EQ(blocks[1].state, std::vector<uint8_t>(9, 0)) << c.what;
    // 24 * 16 + 3 is 387, which is 131 as a byte.
    EXPECT_EQ(blocks[2].state[3], uint8_t(24 * 16 + 3)) << c.what;
    // The low 16 bits of a data error, stored for block 9.
    ASSERT_EQ(gLogged.size(), 1u) << c.what;
    // The code carries the block number in its upper half: 9 << 16 is 0x90000.
    EXPECT_EQ(gLogged[0], (9u << 16) | (err_MakeCode(VX_ERRKIND_DATA).code & 0xFFFFu)) << c.what;
  }
}

TEST_F(FxSession, ShortBufferIsRefusedWithoutReadingPastIt) {
  std::vector<uint8_t> full = Collect();
  // The cuts are an empty buffer, the middle of the first header, one byte short of the first
  // record's 18, the middle of the second header (20 to 32), and one byte short of the whole.
  for (size_t cut : {size_t{0}, size_t{7}, size_t{17}, size_t{30}, size_t{59}}) {
    // A copy of exactly `cut` bytes, so that a read past it shows.
    std::vector<uint8_t> shortBuf(full.begin(), full.begin() + static_cast<long>(cut));
    Scramble();
    gLogged.clear();
    FxSessionCursor c{shortBuf.empty() ? nullptr : shortBuf.data(), static_cast<uint32_t>(cut), 0};
    size_t restored = 0;
    for (Adapting& a : blocks) restored += a.Restore(&c) ? 1 : 0;
    // The first record ends at 18 and the second at 41; the third needs all 60. So cuts 0, 7 and
    // 17 restore none, 30 restores one and 59 two.
    EXPECT_EQ(restored, cut >= 18 ? (cut >= 41 ? 2u : 1u) : 0u) << cut;
    EXPECT_LE(c.size, (cut + 3) & ~size_t{3}) << cut;  // at most an alignment past the end
    // Every refused block logs once. Only the count is compared, since errorRead is not set again
    // between cuts and an unread code may be repeated.
    EXPECT_EQ(gLogged.size(), 3 - restored) << cut;
    // Blocks after the end keep their state.
    EXPECT_EQ(blocks[2].state, std::vector<uint8_t>(4, 0)) << cut;
  }
  // A collect buffer too small for a record writes nothing.
  std::vector<uint8_t> small(10, 0xEE);
  // Ten bytes do not hold even the 12-byte header.
  FxSessionCursor c{small.data(), 10, 0};
  EXPECT_FALSE(blocks[0].Collect(&c));
  EXPECT_EQ(small, std::vector<uint8_t>(10, 0xEE));
}

// ---- The stream ----

std::vector<uint8_t> SessionStream(OOCAllocator& a, uint32_t rate, const std::vector<uint8_t>& buffer) {
  MemOutStream* out = nullptr;
  EXPECT_FALSE(MemOutStream::Create(a, a, &out));
  StreamOut so{out->Funcs(), out->StreamContext(), nullptr};
  EXPECT_FALSE(FxSessionWriteStream(a, so, rate, buffer.data(), static_cast<uint32_t>(buffer.size())));
  const uint8_t* data = nullptr;
  EXPECT_FALSE(out->BorrowBuffer(&data));
  // The buffer is borrowed from the stream, so its bytes are copied out before the stream is
  // deleted.
  std::vector<uint8_t> bytes(data, data + out->GetSize());
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, out));
  return bytes;
}

Error ReadSession(OOCAllocator& a, const std::vector<uint8_t>& bytes, FxSessionData* out) {
  BinBlockStreamReader* r = nullptr;
  VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &r));
  // The result is kept rather than returned at once, so that the reader's reference is dropped on
  // failure as well as on success.
  Error e = FxSessionReadStream(a, *r, out);
  r->DecRefCount();
  return e;
}

std::vector<uint8_t> U32Bytes(uint32_t v) {
  std::vector<uint8_t> b(4);
  vx_PutU32LE(b.data(), v);
  return b;
}

TEST(FxSessionStream, RoundTrip) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  const std::vector<uint8_t> buffer = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> bytes = SessionStream(a, 16000, buffer);
  WriteFuzzSeed("fx_session", "stream", bytes);
  FxSessionData d;
  ASSERT_FALSE(ReadSession(a, bytes, &d));
  EXPECT_EQ(d.sampleRate, 16000u);
  EXPECT_EQ(d.bufferVersion, kFxSessionBufferVersion);
  ASSERT_EQ(d.size, buffer.size());
  EXPECT_EQ(std::vector<uint8_t>(d.buffer, d.buffer + d.size), buffer);
  FxSessionFreeData(a, &d);
  // The same bytes as a stream laid out by hand.
  EXPECT_EQ(bytes, BlockBytes(a, kFxSessionBlockType, kFxSessionVersion,
                              {{kFxSessionRateSection, kFxSessionRateVersion, U32Bytes(16000)},
                               {kFxSessionBufferSection, kFxSessionBufferVersion, buffer}}));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
  // The failed read returns without a call to FxSessionFreeData, so a refused read must not leave
  // memory for the caller to free.
  AllocFailureSweep([&](OOCAllocator& alloc) -> Error {
    FxSessionData data;
    VX_TRY(ReadSession(alloc, bytes, &data));
    FxSessionFreeData(alloc, &data);
    return kOk;
  });
}

TEST(FxSessionStream, RefusedStreams) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  const std::vector<uint8_t> buf = {9, 9, 9, 9};
  const BlockSection rate{kFxSessionRateSection, kFxSessionRateVersion, U32Bytes(8000)};
  const BlockSection session{kFxSessionBufferSection, kFxSessionBufferVersion, buf};
  struct Case {
    const char* what;
    uint32_t type, version;
    std::vector<BlockSection> sections;
    uint32_t kind;
    const char* text;
  };
  // The upper 16 bits of a version hold its number: 0x20000 is version 2 and 0x40000 version 4.
  // Each row departs from a valid stream in one respect.
  const Case cases[] = {
      {"another block type", 0x12345678, kFxSessionVersion, {rate, session}, VX_ERRKIND_DATA,
       "invalid type of session data"},
      {"newer block version", kFxSessionBlockType, 0x30000, {rate, session}, VX_ERRKIND_VERSION, ""},
      {"rate of 3 bytes", kFxSessionBlockType, kFxSessionVersion,
       {{kFxSessionRateSection, kFxSessionRateVersion, {1, 2, 3}}, session}, VX_ERRKIND_INTERNAL, ""},
      {"no rate", kFxSessionBlockType, kFxSessionVersion, {session}, VX_ERRKIND_INTERNAL, ""},
      {"rate version 2", kFxSessionBlockType, kFxSessionVersion,
       {{kFxSessionRateSection, 0x20000, U32Bytes(8000)}, session}, VX_ERRKIND_VERSION, ""},
      {"buffer version 4", kFxSessionBlockType, kFxSessionVersion,
       {rate, {kFxSessionBufferSection, 0x40000, buf}}, VX_ERRKIND_VERSION, ""},
      {"empty buffer", kFxSessionBlockType, kFxSessionVersion, {rate, {kFxSessionBufferSection, 0x60000, {}}},
       VX_ERRKIND_DATA, "invalid session data!"},
      {"no buffer", kFxSessionBlockType, kFxSessionVersion, {rate}, VX_ERRKIND_DATA, "invalid session data!"},
  };
  for (const Case& c : cases) {
    FxSessionData d;
    Error e = ReadSession(a, BlockBytes(a, c.type, c.version, c.sections), &d);
    EXPECT_EQ(e.Kind(), c.kind) << c.what;
    // An empty text means that the case checks just the kind of error.
    if (*c.text != 0) {
      EXPECT_STREQ(err_LastInfo().text, c.text) << c.what;
    }
    EXPECT_EQ(d.buffer, nullptr) << c.what;
  }
  // Version 0x50000 buffers are read and reported as such.
  FxSessionData d;
  ASSERT_FALSE(ReadSession(a, BlockBytes(a, kFxSessionBlockType, kFxSessionVersion,
                                         {rate, {kFxSessionBufferSection, kFxSessionBufferVersionV5, buf}}),
                           &d));
  EXPECT_EQ(d.bufferVersion, kFxSessionBufferVersionV5);
  FxSessionFreeData(a, &d);
  // This also covers the refused cases above, for which nothing was freed.
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace
