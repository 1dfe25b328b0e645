/*
 * Checks that a table of 16-bit keys survives being archived to a block stream and loaded again,
 * and that damaged input is refused. TableStream writes keys into a stream, Load turns a stream
 * into a table, and Read fetches one key back, so the round trip is the three in that order. The
 * malformed cases go round the writer and build their sections byte by byte with U32s. An Error
 * tests true when it holds a failure, which is why success is written as EXPECT_FALSE. Tables and
 * readers are reference counted and must be released before the heap is checked for live blocks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/block_bytes.h"
#include "platform/containers/cds_hash.h"
#include "platform/stream/binblock.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

using Key = std::vector<uint16_t>;
using Bytes = std::vector<uint8_t>;

// With typed false the block type is never set, which gives the type-less stream that the loader
// must also accept.
Bytes TableStream(OOCAllocator& a, const std::vector<Key>& keys, bool typed = true) {
  // These point into the vectors of keys, so keys must stay unchanged until Archive has run.
  std::vector<const uint16_t*> ptrs;
  std::vector<uint32_t> lengths;
  for (const Key& k : keys) {
    ptrs.push_back(k.data());
    lengths.push_back(static_cast<uint32_t>(k.size()));
  }
  return BlockBytes(a, [&](BinBlockStreamWriter& w) {
    if (typed) {
      EXPECT_FALSE(w.SetBlockType(kCDSHashBlockType, kCDSHashVersion, 1));
    }
    EXPECT_FALSE(CDSHash::Archive(w, ptrs.data(), lengths.data(), static_cast<uint32_t>(keys.size())));
  });
}

// On failure the error of Create is returned after the reader has been released, so callers have a
// table to release only on success.
Error Load(OOCAllocator& a, const Bytes& stream, CDSHash** out) {
  BinBlockStreamReader* r = nullptr;
  VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, stream.data(), static_cast<uint32_t>(stream.size()), 0, &r));
  Error e = CDSHash::Create(a, a, r, out);
  r->DecRefCount();  // the table keeps its own copy
  return e;
}

// Reads key `pos` the way a caller does: length, fill, decode.
Key Read(const CDSHash& h, uint32_t pos) {
  // The first call passes no buffer and asks for the length alone; 99 shows up if the length is
  // not written.
  uint32_t n = 99;
  EXPECT_FALSE(h.UnhashKey(pos, nullptr, 0, &n));
  // One unit more than the key, for the terminator DecodeKey adds. The 0xAAAA filler makes a
  // missing terminator visible.
  Key buf(n + 1, 0xAAAA);
  uint32_t again = 0;
  EXPECT_FALSE(h.UnhashKey(pos, buf.data(), n + 1, &again));
  EXPECT_EQ(again, n);
  // UnhashKey hands out the stored form; DecodeKey turns it into the key in place and needs the
  // full buffer size, n + 1, to end it with 0.
  EXPECT_FALSE(h.DecodeKey(buf.data(), n, n + 1));
  EXPECT_EQ(buf[n], 0);
  // Drops the terminator so that the result compares equal to the key that was archived.
  buf.pop_back();
  return buf;
}

// The keys include an empty one, the largest unit 0xFFFF and one of 300 units, and positions must
// follow the order of archiving.
TEST(ContainersCDSHash, KeysRoundTripInTypedAndTypeLessStreams) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  Key longKey(300);
  // The units run from 0x100 to 0x22B, so none is 0, which Archive would refuse.
  for (size_t i = 0; i < longKey.size(); ++i) longKey[i] = static_cast<uint16_t>(0x100 + i);
  const std::vector<Key> keys = {{'a', 'b'}, {}, {0x00E9, 0x4E2D, 0xFFFF}, longKey, {'z'}};
  for (bool typed : {true, false}) {
    Bytes stream = TableStream(a, keys, typed);
    CDSHash* h = nullptr;
    ASSERT_FALSE(Load(a, stream, &h)) << err_LastInfo().text;
    ASSERT_EQ(h->GetNbrKeys(), keys.size());
    for (uint32_t i = 0; i < keys.size(); ++i) EXPECT_EQ(Read(*h, i), keys[i]) << "key " << i;
    h->DecRefCount();
    if (typed) WriteFuzzSeed("cds_hash", "five_keys", stream);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ContainersCDSHash, StoredFormIsLittleEndian) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  Bytes stream = TableStream(a, {{0x0102}, {0x0A0B, 0x0C0D}});
  BinBlockStreamReader* r = nullptr;
  ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, stream.data(), static_cast<uint32_t>(stream.size()), 0, &r));
  BinBlockSection s;
  ASSERT_FALSE(r->OpenSection(kCDSHashSectionId, 0, kCDSHashVersion, &s));
  // Four 32-bit words, then the units. The count is 2 and the offsets are 0, 1 and 3, counted in
  // units: key 0 is unit 0, key 1 is units 1 and 2, and the last offset is the total. That makes
  // 16 + 6 = 22 bytes.
  const Bytes expected = {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0x02, 0x01, 0x0B, 0x0A, 0x0D, 0x0C};
  EXPECT_EQ(Bytes(s.data, s.data + s.size), expected);
  WriteFuzzSeed("cds_hash", "bare_section", expected);
  r->DecRefCount();
}

TEST(ContainersCDSHash, PositionsAndBuffersOutOfRangeAreLimitErrors) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  CDSHash* h = nullptr;
  ASSERT_FALSE(Load(a, TableStream(a, {{'x', 'y', 'z'}}), &h));
  uint16_t buf[4] = {};
  uint32_t n = 0;
  // The table holds one key, so position 0 is the last valid one.
  Error e = h->UnhashKey(1, nullptr, 0, &n);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_LIMIT);
  e = h->UnhashKey(0, buf, 2, &n);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_LIMIT);
  EXPECT_EQ(n, 3u);  // the length is still told
  ASSERT_FALSE(h->UnhashKey(0, buf, 3, &n));
  // Three units are in the buffer and its stated size is 3, though buf itself has room for a
  // fourth.
  e = h->DecodeKey(buf, 3, 3);  // no room for the terminator
  EXPECT_EQ(e.Kind(), VX_ERRKIND_LIMIT);
  h->DecRefCount();
}

TEST(ContainersCDSHash, ArchiveRefusesKeysHoldingZero) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  const uint16_t bad[] = {'a', 0, 'b'};
  const uint16_t* keys[] = {bad};
  const uint32_t lengths[] = {3};
  Bytes stream = BlockBytes(a, [&](BinBlockStreamWriter& w) {
    // The refusal comes before any section is opened, so the stream around it still closes as a
    // valid one and can be read below.
    Error e = CDSHash::Archive(w, keys, lengths, 1);
    EXPECT_EQ(e.Kind(), VX_ERRKIND_ARG);
  });
  BinBlockStreamReader* r = nullptr;
  ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, stream.data(), static_cast<uint32_t>(stream.size()), 0, &r));
  EXPECT_FALSE(r->HasSection(kCDSHashSectionId));  // nothing was written
  r->DecRefCount();
}

// Lays out words least significant byte first, whatever the byte order of the host, and puts the
// raw tail bytes behind them.
Bytes U32s(std::initializer_list<uint32_t> words, std::initializer_list<uint8_t> tail = {}) {
  Bytes b;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
  b.insert(b.end(), tail);
  return b;
}

TEST(ContainersCDSHash, MalformedStreamsAreRefused) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  struct Case {
    const char* what;
    Bytes stream;
    uint32_t kind;
  };
  // Wraps a payload as the single key section; version and type default to accepted values, so a
  // case changes just what it is about.
  auto section = [&](const Bytes& payload, uint32_t version = kCDSHashVersion, uint32_t type = kCDSHashBlockType) {
    return BlockBytes(a, type, 0x10000, {{kCDSHashSectionId, version, payload}});
  };
  // The words are the count, then count + 1 offsets. In the decreasing case {2, 0, 2, 1} means two
  // keys with offsets 0, 2, 1, which step back at the end. In the cut short case the last offset,
  // 2, promises two units while the tail holds one.
  const Case cases[] = {
      {"shorter than count and one offset", section(U32s({0})), VX_ERRKIND_DATA},
      {"count beyond the section", section(U32s({0x40000000u, 0, 0})), VX_ERRKIND_DATA},
      {"first offset not 0", section(U32s({1, 1, 2}, {'a', 0})), VX_ERRKIND_DATA},
      {"decreasing offsets", section(U32s({2, 0, 2, 1}, {'a', 0, 'b', 0})), VX_ERRKIND_DATA},
      {"key data cut short", section(U32s({1, 0, 2}, {'a', 0})), VX_ERRKIND_DATA},
      {"bytes after the key data", section(U32s({1, 0, 1}, {'a', 0, 0, 0})), VX_ERRKIND_DATA},
      {"key holding a 0 unit", section(U32s({1, 0, 2}, {'a', 0, 0, 0})), VX_ERRKIND_DATA},
      {"other block type", section(U32s({0, 0}), kCDSHashVersion, 0x12345678u), VX_ERRKIND_DATA},
      {"newer major version", section(U32s({0, 0}), 0x20000), VX_ERRKIND_VERSION},
      {"no key section", BlockBytes(a, kCDSHashBlockType, 0x10000, {{1, 0x10000, U32s({0, 0})}}), VX_ERRKIND_DATA},
  };
  for (const Case& c : cases) {
    CDSHash* h = nullptr;
    Error e = Load(a, c.stream, &h);
    EXPECT_EQ(e.Kind(), c.kind) << c.what;
    EXPECT_EQ(h, nullptr) << c.what;
  }
  // The smallest valid table: no keys.
  CDSHash* h = nullptr;
  // A count of 0 still needs its one offset, which is 0.
  ASSERT_FALSE(Load(a, section(U32s({0, 0})), &h));
  EXPECT_EQ(h->GetNbrKeys(), 0u);
  h->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ContainersCDSHash, FailedAllocationsLeakNothing) {
  // The stream comes from a heap of its own, so the sweep fails allocations of loading and not of
  // writing.
  TestHeap maker;
  Bytes stream = TableStream(maker.Allocator(), {{'a'}, {'b', 'c'}});
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    CDSHash* h = nullptr;
    // Returns at once on failure, so anything Load had allocated by then must already be freed.
    VX_TRY(Load(a, stream, &h));
    h->DecRefCount();
    return kOk;
  });
}

}  // namespace

}  // namespace orvex
