/*
 * Pins the compact FST format down from both sides: fixed byte strings for single arcs and for one
 * whole buffer, then random FSTs that are written, read back and compared with their source. Data
 * goes from an FstDesc through BuildFst to an FSTBuild, through the writer to Bytes, and back
 * through FSTCompact as one buffer or as a table of blocks. Damaged buffers show which errors
 * appear at construction and which wait for FetchState. The fixture's heap must be empty at
 * teardown, so its tests release their FSTs, states and buffers first.
 */
#include <gtest/gtest.h>

#include "format_kit.h"
#include "fst/formats/fst_bytes.h"
#include "fst/formats/fst_compact.h"
#include "fst/fst_state.h"
#include "support/fst_testkit.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// TearDown runs after the test body's locals are destroyed, so a Ref held there is already
// released when live blocks are counted. heap stands before a because members are initialised in
// declaration order and a refers into it.
struct CompactTest : ::testing::Test {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }

  // Copies the written buffer and frees it at once, so callers have nothing to release. A failed
  // write is reported with EXPECT, since ASSERT needs a function that returns void.
  Bytes Encode(FST* fst) {
    uint8_t* buf = nullptr;
    uint32_t size = 0;
    EXPECT_FALSE(FSTCompact_WriteBuffer(a, fst, &buf, &size)) << LastErrorText();
    Bytes out(buf, buf + size);
    a.Free(buf);
    return out;
  }
  // The null cleanup allocator leaves the bytes with the caller, who keeps b alive for as long as
  // the returned Ref.
  Ref<FSTCompact> Read(const Bytes& b) {
    FSTCompact* f = nullptr;
    EXPECT_FALSE(FSTCompact::Create(a, a, nullptr, static_cast<uint32_t>(b.size()), b.data(), nullptr, &f))
        << LastErrorText();
    return Ref<FSTCompact>::Adopt(f);
  }
};

// The first byte holds four 2-bit size codes, from the low end target, input, output and weight.
// Target codes 0 to 3 mean 1 to 4 bytes; for the other fields they mean 0, 1, 2 and 4, where no
// bytes stand for epsilon or weight 0. So F5, binary 11 11 01 01, announces 2 + 1 + 4 + 4 bytes:
// 300, 7, 70000 and -1, high byte first.
TEST(CompactCodec, ArcsEncodeToTheirShortestFields) {
  struct Case {
    FSTArc arc;
    const char* bytes;
  } cases[] = {
      {{5, FSTEpsilonId, FSTEpsilonId, 0}, "00 05"},
      {{300, 7, 70000, -1}, "F5 01 2C 07 00 01 11 70 FF FF FF FF"},
      {{0x10000, 255, 256, 255}, "66 01 00 00 FF 01 00 FF"},
      {{0x1000000, -1, 65535, 65536}, "EF 01 00 00 00 FF FF FF FF FF FF 00 01 00 00"},
      {{0xFFFFFFFFu, 0x7FFFFFFF, FSTInvalidLabelId, 0x7FFFFFFF}, "FF FF FF FF FF 7F FF FF FF FF FF FF FF 7F FF FF FF"},
  };
  for (const Case& c : cases) {
    // EncodeArc is told no buffer size, so the buffer must hold the longest arc. The last case
    // takes 17 bytes: the size byte and four 4-byte fields.
    uint8_t buf[FSTCompactMaxArcSize];
    uint32_t length = 0;
    ASSERT_FALSE(FSTCompact_EncodeArc(&c.arc, buf, &length));
    EXPECT_EQ(Bytes(buf, buf + length), Hex(c.bytes)) << c.bytes;
    FSTArc back{};
    uint32_t read = 0;
    ASSERT_FALSE(FSTCompact_DecodeArc(buf, &back, &read));
    EXPECT_EQ(read, length);
    EXPECT_EQ(back.target, c.arc.target);
    EXPECT_EQ(back.input, c.arc.input);
    EXPECT_EQ(back.output, c.arc.output);
    EXPECT_EQ(back.weight, c.arc.weight);
  }
}

TEST_F(CompactTest, RecordsArePaddedToSevenAndTheTableToFour) {
  // State 0: final (4 bytes) + one 2-byte arc = 6 -> 1 filler byte; state 1
  // has one 4-byte arc -> 3 filler bytes; state 2 is empty. Data 14 bytes,
  // 44 + 14 = 58 -> 2 bytes of filler before the table at 60.
  FstDesc d;
  d.initial = 0;
  d.states[0] = {FSTFlagStateIsFinal, 0x7FFFFFFF};
  d.states[1] = {};
  d.states[2] = {};
  d.arcs = {{0, 1, FSTEpsilonId, FSTEpsilonId, 0}, {1, 2, 3, 4, 0}};
  Ref<FSTBuild> src = BuildFst(a, d);
  Bytes b = Encode(src.Get());
  // The three words are the state count, the table offset and the data offset, stored at bytes 32,
  // 36 and 40.
  Bytes expected = StoredHeader(3, 21, 0, {3, 60, 44});
  expected[16] = 1;
  Bytes data = Hex("7F FF FF FF 00 01 FF  14 02 03 04 FF FF FF  FF FF");
  expected.insert(expected.end(), data.begin(), data.end());
  // Table entries count in units of seven bytes: the records begin at 0, 7 and 14, hence 0, 1 and
  // 2, and one extra entry closes the last record. State 2 is empty because its begin and end are
  // both 2. The top bit of the first word marks a final state, whose record opens with the weight.
  PutWords(&expected, {0xA0000000u, 1, 2, 2});
  EXPECT_EQ(b, expected);
  Ref<FSTCompact> f = Read(b);
  EXPECT_EQ(CompareFst(src.Get(), f.Get(), SameId, {}), "");  // weight 0x7FFFFFFF kept
}

TEST_F(CompactTest, RandomFstsRoundTripInOneBufferAndInBlocks) {
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    RandomFstOptions o;
    o.states = 10 + 4 * seed;
    o.alphabet = seed % 2 == 0 ? 70000 : 300;
    o.acyclic = seed % 3 != 0;
    o.selfLoops = true;
    o.epsilons = true;
    o.weights = true;
    o.maxWeight = seed % 2 == 0 ? 100000 : 200;
    Ref<FSTBuild> src = BuildFst(a, RandomFstDesc(seed, o));
    FSTCompact* made = nullptr;
    ASSERT_FALSE(FSTCompact::CreateFromFST(a, a, src.Get(), &made));
    Ref<FSTCompact> hold = Ref<FSTCompact>::Adopt(made);
    EXPECT_EQ(CompareFst(src.Get(), made, SameId, {}), "") << "seed " << seed;
    Bytes b = FillBytes(made);
    EXPECT_EQ(b, Encode(src.Get()));
    // These sizes are multiples of four, as the table words need, but not of seven, so a record
    // can run across a block edge.
    for (uint32_t blockSize : {100u, 64u, 48u}) {
      std::vector<Bytes> blocks;
      for (size_t at = 0; at < b.size(); at += blockSize)
        blocks.emplace_back(b.begin() + at, b.begin() + std::min(b.size(), at + blockSize));
      std::vector<uint8_t*> table;
      for (Bytes& block : blocks) table.push_back(block.data());
      FSTCompact* f = nullptr;
      ASSERT_FALSE(FSTCompact::CreateFromBuffers(a, a, nullptr, static_cast<uint32_t>(b.size()), blockSize,
                                                 table.data(), nullptr, &f))
          << LastErrorText();
      // r is declared after blocks and table and so is released before the memory it was built
      // over.
      Ref<FSTCompact> r = Ref<FSTCompact>::Adopt(f);
      EXPECT_EQ(CompareFst(src.Get(), f, SameId, {}), "") << "seed " << seed << " blocks of " << blockSize;
      EXPECT_EQ(FillBytes(f), b);
    }
    WriteFuzzSeed("fst_formats", "compact-" + std::to_string(seed), FuzzInput({1, 100}, b));
  }
}

TEST_F(CompactTest, BlocksOwnedByTheReaderAreFreedWithIt) {
  RandomFstOptions o;
  o.states = 30;
  Ref<FSTBuild> src = BuildFst(a, RandomFstDesc(5, o));
  Bytes b = Encode(src.Get());
  ASSERT_GT(b.size(), 100u);
  // Rounds up, so 250 bytes would take three blocks, the last one holding 50.
  const size_t blocks = (b.size() + 99) / 100;
  uint8_t** table = nullptr;
  ASSERT_FALSE(a.MallocArray(blocks, &table));
  for (size_t i = 0; i < blocks; ++i) {
    size_t n = std::min<size_t>(100, b.size() - 100 * i);
    ASSERT_FALSE(a.MallocArray(n, &table[i]));
    std::copy(b.begin() + 100 * i, b.begin() + 100 * i + n, table[i]);
  }
  FSTCompact* f = nullptr;
  // Passing &a as the cleanup allocator hands over the blocks and the table, so the test must not
  // free them itself.
  ASSERT_FALSE(FSTCompact::CreateFromBuffers(a, a, nullptr, static_cast<uint32_t>(b.size()), 100, table, &a, &f));
  EXPECT_EQ(CompareFst(src.Get(), f, SameId, {}), "");
  f->DecRefCount();  // the fixture checks the blocks, the table and the scratch are gone
}

// The good buffer has 72 bytes: 44 of header, 14 of data, 2 of filler and a 12-byte table. A table
// at 64 would thus end at 76, and 0x40000000 states times 4 wraps to 0 in 32 bits. Begin 3 lies
// past end 2, and a record ending at 0 has no room for its 4-byte weight. FE at byte 48 announces
// 15 more bytes where the record has 9.
TEST_F(CompactTest, MalformedBuffersAreRefused) {
  FstDesc d;
  d.initial = 0;
  d.states[0] = {FSTFlagStateIsFinal, 9};
  d.states[1] = {};
  d.arcs = {{0, 1, 3, 4, 5}};
  Ref<FSTBuild> src = BuildFst(a, d);
  const Bytes good = Encode(src.Get());  // table at 60: words 0x80000000 | 0, 2, 2
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    uint32_t fetchId;  // FSTNoStateId: construction fails
    uint32_t kind;
  } cases[] = {
      {"shorter than the header", [](Bytes& b) { b.resize(43); }, FSTNoStateId, VX_ERRKIND_DATA},
      {"version 2", [](Bytes& b) { vx_PutU32LE(&b[4], 2); }, FSTNoStateId, VX_ERRKIND_DATA},
      {"a flat buffer", [](Bytes& b) { vx_PutU32LE(&b[8], 2); }, FSTNoStateId, VX_ERRKIND_DATA},
      {"table beyond the end", [](Bytes& b) { vx_PutU32LE(&b[36], 64); }, FSTNoStateId, VX_ERRKIND_DATA},
      {"table not word aligned", [](Bytes& b) { vx_PutU32LE(&b[36], 57); }, FSTNoStateId, VX_ERRKIND_DATA},
      {"state count beyond the table", [](Bytes& b) { vx_PutU32LE(&b[32], 0x40000000u); }, FSTNoStateId, VX_ERRKIND_DATA},
      {"data offset beyond the end", [](Bytes& b) { vx_PutU32LE(&b[40], 0xFFFFFFF0u); }, FSTNoStateId, VX_ERRKIND_DATA},
      {"record end beyond the buffer", [](Bytes& b) { vx_PutU32LE(&b[64], 0x0FFFFFFFu); }, 0, VX_ERRKIND_DATA},
      {"record begin past its end", [](Bytes& b) { vx_PutU32LE(&b[60], 0x80000003u); }, 0, VX_ERRKIND_DATA},
      {"final state without its weight", [](Bytes& b) { vx_PutU32LE(&b[64], 0); }, 0, VX_ERRKIND_DATA},
      {"arc cut by the record end", [](Bytes& b) { b[48] = 0xFE; }, 0, VX_ERRKIND_DATA},
      {"id not below the state count", [](Bytes&) {}, 2, VX_ERRKIND_DATA},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    c.edit(b);
    FSTCompact* f = nullptr;
    Error err = FSTCompact::Create(a, a, nullptr, static_cast<uint32_t>(b.size()), b.data(), nullptr, &f);
    // Header and table placement are checked at construction, while a bad record shows up when its
    // state is fetched. The later cases therefore need a successful Create first.
    if (c.fetchId == FSTNoStateId) {
      EXPECT_EQ(err.Kind(), c.kind) << c.name;
      EXPECT_EQ(f, nullptr) << c.name;
      continue;
    }
    ASSERT_FALSE(err) << c.name;
    Ref<FSTCompact> hold = Ref<FSTCompact>::Adopt(f);
    FSTState* s = nullptr;
    EXPECT_EQ(f->FetchState(c.fetchId, FSTQueryAny, &s).Kind(), c.kind) << c.name;
    EXPECT_EQ(s, nullptr);
  }
  // An epsilon input stored in 4 bytes counts and stays with the other arcs.
  {
    Bytes b = good;
    // 0C gives the input a 4-byte field and the output and weight none, so the arc ends after FF
    // FF FF FE, which is FSTEpsilonId. The last four bytes are filler up to the record end at 58.
    const Bytes arc = Hex("0C 01 FF FF FF FE FF FF FF FF");
    std::copy(arc.begin(), arc.end(), b.begin() + 48);
    Ref<FSTCompact> f = Read(b);
    FSTState* s = nullptr;
    ASSERT_FALSE(f->FetchState(0, FSTQueryAny, &s));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->nbrEpsilonArcs, 0u);
    ASSERT_EQ(s->nbrArcs, 1u);
    EXPECT_EQ(s->arcs[0].input, FSTEpsilonId);
    // The fetched state goes back before the Ref to its FST is dropped.
    ASSERT_FALSE(FST::ReturnStateFn(s));
  }
  // Several blocks need a block size that keeps table words whole.
  Bytes b = good;
  // With 51 bytes in the first block, the three table words at 60 to 71 all lie inside the second.
  // The refusal therefore rests on the block size itself, not on a word that is really split.
  Bytes first(b.begin(), b.begin() + 51), second(b.begin() + 51, b.end());
  uint8_t* table[2] = {first.data(), second.data()};
  FSTCompact* f = nullptr;
  EXPECT_EQ(FSTCompact::CreateFromBuffers(a, a, nullptr, static_cast<uint32_t>(b.size()), 51, table, nullptr, &f)
                .Kind(),
            VX_ERRKIND_INTERNAL);
  // Zero is reported as bad data, unlike the misaligned size above, so the two kinds must stay
  // distinct.
  EXPECT_EQ(FSTCompact::CreateFromBuffers(a, a, nullptr, static_cast<uint32_t>(b.size()), 0, table, nullptr, &f)
                .Kind(),
            VX_ERRKIND_DATA);
}

TEST_F(CompactTest, EncodingSurvivesEveryFailedAllocation) {
  RandomFstOptions o;
  o.states = 6;
  // The fixed seed gives the same FST on each run, so a failing allocation can be reproduced.
  FstDesc d = RandomFstDesc(4, o);
  SweepCreateFromFST<FSTCompact>(d);
}

}  // namespace

}  // namespace orvex
