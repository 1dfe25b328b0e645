/*
 * Checks the block stream writer, its reader, the stream info and the random readers, by round
 * trip and by provoked failure. Many cases take bytes from WriteSample or BlockBytes, open them
 * with a reader and compare what comes back with what was put in; a rewrite through StreamInfo has
 * to give the same bytes again. Damaged, interrupted and failing streams then show which error
 * kind comes out and that no half-made object is handed over. The fixtures carry their own test
 * heap, and their destructors expect no live block on it, so a test has to return the buffers and
 * references it gets before its fixture goes away. The samples and their damaged forms are also
 * written out as fuzz seeds.
 */
#include "platform/stream/binblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/containers/cds_hash.h"
#include "platform/stream/byte_order.h"
#include "platform/stream/random_reader.h"
#include "platform/stream/stream_info.h"
#include "support/block_bytes.h"
#include "support/faulty_in.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kType = 0x10180010u;

// Writes a stream with every feature: dependencies, user data, a repeated
// section, an empty section, a chunked section and a nested block.
Error WriteSample(OOCAllocator& a, Bytes* out) {
  // Until the memory stream exists nothing is owned, so VX_TRY may return at once. From there on
  // errors are carried in e instead, because the writer and the memory stream have to be released
  // on each path, including those where an allocation fails.
  MemOutStream* ms = nullptr;
  VX_TRY(MemOutStream::Create(a, a, &ms));
  StreamOut so;
  Error e = stm_StreamOutRegister(ms->Funcs(), ms->StreamContext(), nullptr, &so);
  BinBlockStreamWriter* w = nullptr;
  // The declared count of 5 matches what follows: section 1 twice, then sections 2, 3 and 4. The
  // damage table and the rewrite test depend on these exact contents, so a change here moves the
  // offsets used further down.
  if (!e) e = BinBlockStreamWriter::Create(a, a, so, kType, 0x10300, 5, 0, &w);
  if (!e) {
    const uint32_t types[] = {0x17AC3470u, 0x3B344DFDu};
    const char* texts[] = {"model-sig", "fx"};
    e = w->AddDependencies(types, texts, 2);
    // The size of 5 takes in the terminating NUL of "user", which later comparisons must include
    // too.
    if (!e) e = w->SetUserData("user", 5);
    if (!e) e = w->WriteWholeSection(1, 0x10000, "abc", 3);
    if (!e) e = w->WriteWholeSection(1, 0x10100, "defgh", 5);
    if (!e) e = w->WriteWholeSection(2, 0x10000, nullptr, 0);
    if (!e) e = w->OpenSection(3, 0x20000);
    // A hundred chunks of ten bytes make 1000 bytes in which the byte at offset i is the digit i %
    // 10. The random reader test relies on that to predict what it reads at any offset.
    for (int i = 0; i < 100 && !e; ++i) e = w->WriteSection("0123456789", 10);
    if (!e) e = w->CloseSection();
    BinBlockStreamWriter* n = nullptr;
    if (!e) e = w->OpenNestedBlock(4, 0x10000, 1, &n);
    // The nested writer exists only if OpenNestedBlock succeeded. Its one reference ends in
    // exactly one of two ways: released here if its own write failed, or handed to
    // CloseNestedBlock.
    if (n != nullptr) {
      e = n->WriteWholeSection(7, 0x10000, "in", 2);
      if (e) {
        n->DecRefCount();
      } else {
        e = w->CloseNestedBlock(n);  // takes over our reference
      }
    }
    if (!e) e = w->Finish();
    // Releasing a writer that was not finished completes its stream, so a failed one is abandoned
    // before its reference is dropped.
    if (e) w->Abandon();
    w->DecRefCount();
  }
  if (!e) {
    const uint8_t* b = nullptr;
    e = ms->BorrowBuffer(&b);
    // The borrowed bytes belong to the memory stream, so they are copied out before that stream is
    // deleted below.
    if (!e) out->assign(b, b + ms->GetSize());
  }
  // Deleting the stream can fail as well; that result is folded into e without hiding an earlier
  // failure.
  err_KeepFirst(e, OOC_PlacementDeleteObject(a, ms));
  return e;
}

// The stream of a reader as its stream info writes it anew.
Bytes Rewritten(OOCAllocator& a, BinBlockStreamReader* r) {
  StreamInfo* info = nullptr;
  EXPECT_FALSE(StreamInfo::Create(a, a, r, &info));
  MemOutStream* ms = nullptr;
  EXPECT_FALSE(MemOutStream::Create(a, a, &ms));
  EXPECT_FALSE(info->Write(StreamOut{ms->Funcs(), ms->StreamContext(), nullptr}));
  const uint8_t* again = nullptr;
  EXPECT_FALSE(ms->BorrowBuffer(&again));
  // Copies the result while the memory stream still owns it. The stream info is released before
  // returning, so a caller that counts live blocks sees none from here.
  Bytes out(again, again + ms->GetSize());
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, ms));
  info->DecRefCount();
  return out;
}

// Owns a heap, the stream bytes and at most one reader over them. Without bytes it writes the full
// sample on its own heap, which means an empty stream can't be passed to the constructor. Open is
// a separate step so that a test can check its error or change the bytes first.
struct ReaderFixture {
  TestHeap heap;
  Bytes bytes;
  BinBlockStreamReader* r = nullptr;
  explicit ReaderFixture(Bytes b = {}) : bytes(std::move(b)) {
    if (bytes.empty()) {
      EXPECT_FALSE(WriteSample(heap.Allocator(), &bytes));
    }
  }
  Error Open() {
    return BinBlockStreamReader::CreateFromBuffer(heap.Allocator(), heap.Allocator(), bytes.data(),
                                                  static_cast<uint32_t>(bytes.size()), 0, &r);
  }
  // The reader goes before the count is taken, since its own blocks live on this heap. A test that
  // releases the reader itself has to set r to null, or it would be released twice.
  ~ReaderFixture() {
    if (r != nullptr) r->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
};

// The fuzz target reads a leading mode byte: 0 reads the stream as it is,
// 1 recomputes its size word and CRC first. Each seed goes in both ways.
void WriteSeed(const std::string& name, const Bytes& b) {
  for (uint8_t mode : {0, 1}) {
    // Fills the whole seed with the mode value and then overwrites everything after the first
    // byte, so only the leading byte keeps it. An empty stream gives a seed of one byte.
    Bytes seed(b.size() + 1, mode);
    std::copy(b.begin(), b.end(), seed.begin() + 1);
    WriteFuzzSeed("binblock_reader", name + (mode != 0 ? "_repaired" : ""), seed);
  }
}

TEST(BinBlockStream, EveryFeatureRoundTrips) {
  ReaderFixture f;
  WriteSeed("sample", f.bytes);
  ASSERT_FALSE(f.Open());
  BinBlockStreamReader& r = *f.r;
  EXPECT_TRUE(r.HasBlockType());
  EXPECT_EQ(r.GetBlockType(), kType);
  EXPECT_EQ(r.GetVersion(), 0x10300u);
  EXPECT_EQ(r.GetDeclaredSectionCount(), 5u);
  EXPECT_EQ(r.GetNbrSections(), 5u);
  EXPECT_EQ(r.CountSection(1), 2u);
  EXPECT_TRUE(r.HasSection(1, 1));
  EXPECT_FALSE(r.HasSection(1, 2));
  EXPECT_FALSE(r.HasSection(9));

  OOCAllocator& a = f.heap.Allocator();
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  ASSERT_FALSE(r.FetchSection(a, 3, 0, 0x20000, &buf, &size));
  EXPECT_EQ(size, 1000u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 10), "0123456789");
  a.Free(buf);
  // Section 3 was written with version 0x20000, so asking for 0x10000 is a version error carrying
  // both numbers. At this point buf still holds the pointer just freed, so the null check below
  // shows that a failing fetch clears it.
  EXPECT_EQ(r.FetchSection(a, 3, 0, 0x10000, &buf, &size).Kind(), VX_ERRKIND_VERSION);
  EXPECT_EQ(err_LastInfo().expected, 0x10000u);
  EXPECT_EQ(err_LastInfo().found, 0x20000u);
  EXPECT_EQ(buf, nullptr);

  BinBlockSection s;
  // Both occurrences of id 1 have their own version: index 0 is "abc" with 0x10000, index 1 is
  // "defgh" with 0x10100. The next open therefore fails on index 1 with the version that would
  // suit index 0.
  ASSERT_FALSE(r.OpenSection(1, 1, 0x10100, &s));  // a repeated section by its index
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data), s.size), "defgh");
  EXPECT_EQ(r.OpenSection(1, 1, 0x10000, &s).Kind(), VX_ERRKIND_VERSION);
  ASSERT_FALSE(r.OpenSection(3, 0, 0x20000, &s));
  EXPECT_EQ(s.size, 1000u);
  char chunk[7];
  uint32_t got = 0;
  // ReadSection takes 7 of 1000 bytes, which leaves 993. A close reports so large a rest as a data
  // error, yet the section can still be read from afterwards.
  BinBlockStreamReader::ReadSection(s, chunk, 7, &got);
  EXPECT_EQ(std::string(chunk, 7), "0123456");
  EXPECT_EQ(BinBlockStreamReader::CloseSection(s).Kind(), VX_ERRKIND_DATA);  // 993 bytes unread
  EXPECT_EQ(BinBlockStreamReader::ReadSectionExact(s, chunk, 7), kOk);
  ASSERT_FALSE(r.OpenSection(1, 0, kBinBlockAnyVersion, &s));
  // Four bytes are asked of a three-byte section. An exact read has no partial success, unlike
  // ReadSection, which reports its count.
  EXPECT_EQ(BinBlockStreamReader::ReadSectionExact(s, chunk, 4).Kind(), VX_ERRKIND_DATA);
  EXPECT_EQ(BinBlockStreamReader::CloseSection(s), kOk);  // 3 unread bytes stay below the padding unit
  EXPECT_EQ(r.OpenSection(9, 0, 0x10000, &s).Kind(), VX_ERRKIND_DATA);

  BinBlockStreamReader* nested = nullptr;
  uint32_t version = 0;
  // The version given back is that of the section holding the nested block, while the nested
  // block's type equals the section id, 4.
  ASSERT_FALSE(r.OpenNestedReader(4, 0, &nested, &version));
  EXPECT_EQ(version, 0x10000u);
  EXPECT_EQ(nested->GetBlockType(), 4u);
  ASSERT_FALSE(nested->FetchSection(a, 7, 0, 0x10000, &buf, &size));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), "in");
  a.Free(buf);
  nested->DecRefCount();

  EXPECT_FALSE(r.CheckDependency(0x17AC3470u, "model-sig"));
  // A text that is only a prefix of the stored one must not match. The following check pairs a
  // stored text with a type that no record has, so type and text have to agree in the same record.
  EXPECT_EQ(r.CheckDependency(0x17AC3470u, "model-si").Kind(), VX_ERRKIND_DATA);
  EXPECT_EQ(r.CheckDependency(0x1u, "fx").Kind(), VX_ERRKIND_DATA);
  char* text = nullptr;
  ASSERT_FALSE(r.FetchDependency(a, 0x3B344DFDu, &text));
  EXPECT_STREQ(text, "fx");
  BinBlockStreamReader::ReturnDependency(a, text);

  StreamInfo* info = nullptr;
  ASSERT_FALSE(StreamInfo::Create(a, a, &r, &info));
  EXPECT_FALSE(info->CheckCRC());
  EXPECT_FALSE(info->CheckUserData("user", 5));
  // Same length as the stored data but one differing byte, so the contents are compared and not
  // just the size.
  EXPECT_EQ(info->CheckUserData("usex", 5).Kind(), VX_ERRKIND_DATA);
  uint16_t n = 0;
  ASSERT_FALSE(info->_GetNbrSections(&n));
  EXPECT_EQ(n, 5u);
  // Writing the stream anew through its stream info gives the same bytes.
  MemOutStream* ms = nullptr;
  ASSERT_FALSE(MemOutStream::Create(a, a, &ms));
  StreamOut so;
  ASSERT_FALSE(stm_StreamOutRegister(ms->Funcs(), ms->StreamContext(), nullptr, &so));
  ASSERT_FALSE(info->Write(so));
  const uint8_t* again = nullptr;
  ASSERT_FALSE(ms->BorrowBuffer(&again));
  EXPECT_EQ(Bytes(again, again + ms->GetSize()), f.bytes);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, ms));
  info->DecRefCount();
}

// A whole-section fetch hands out only a section whose id occurs once; an
// absent or repeated id gives no buffer and no error, so that a loader
// reports either as its missing section.
TEST(BinBlockStream, FetchSectionHandsOutOnlyUniqueSections) {
  ReaderFixture f;
  ASSERT_FALSE(f.Open());
  OOCAllocator& a = f.heap.Allocator();
  struct Case {
    uint32_t id, index, version;
    const char* content;  // null: no buffer
  } cases[] = {
      {2, 0, 0x10000, ""},           // present and empty
      {3, 0, kBinBlockAnyVersion, "0123456789"},
      {3, 1, 0x20000, nullptr},      // no second occurrence
      {9, 0, 0x10000, nullptr},      // absent
      {1, 0, 0x10000, nullptr},      // occurs twice
      {1, 1, 0x10100, nullptr},      // occurs twice, whatever the index
      {1, 0, 0x20000, nullptr},      // refused before any version check
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << "/" << c.index);
    // Starts from a non-null pointer and a non-zero size, so that the checks for null and 0 prove
    // the call sets both when it hands out nothing.
    uint8_t* buf = reinterpret_cast<uint8_t*>(&f);
    uint32_t size = 77;
    ASSERT_FALSE(f.r->FetchSection(a, c.id, c.index, c.version, &buf, &size));
    if (c.content == nullptr) {
      EXPECT_EQ(buf, nullptr);
      EXPECT_EQ(size, 0u);
    } else {
      ASSERT_NE(buf, nullptr);  // an empty section too: present is not absent
      size_t n = std::strlen(c.content);
      // Only the leading bytes are compared: for section 3 the expected text has 10 characters
      // while the section has 1000 bytes, hence "at least".
      ASSERT_GE(size, n);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), c.content);
      a.Free(buf);
    }
  }
  EXPECT_EQ(f.r->CountSection(1), 2u);  // the occurrences stay reachable by index
  EXPECT_TRUE(f.r->HasSection(1, 1));
}

// The declared section count is a header word of the writer's caller: kept
// as declared, whatever number of sections follows, and written again so by
// a rewrite through the stream info.
TEST(BinBlockStream, DeclaredSectionCountIsKeptAsDeclared) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  Bytes b = BlockBytes(a, [](BinBlockStreamWriter& w) {
    // The writer given by BlockBytes has no block type yet; setting one is what makes the stream
    // typed. Nine sections are declared and two are written, so the declared and the counted
    // number can be told apart.
    EXPECT_FALSE(w.SetBlockType(kType, 0x10000, 9));
    EXPECT_FALSE(w.WriteWholeSection(1, 0x10000, "a", 1));
    EXPECT_FALSE(w.WriteWholeSection(2, 0x10000, "b", 1));
  });
  ReaderFixture f(b);
  ASSERT_FALSE(f.Open());
  EXPECT_EQ(f.r->GetDeclaredSectionCount(), 9u);
  EXPECT_EQ(f.r->GetNbrSections(), 2u);
  EXPECT_EQ(Rewritten(a, f.r), b);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(BinBlockStream, TypeLessStreamAndRegisteredInputStream) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  MemOutStream* ms = nullptr;
  ASSERT_FALSE(MemOutStream::Create(a, a, &ms));
  StreamOut so;
  ASSERT_FALSE(stm_StreamOutRegister(ms->Funcs(), ms->StreamContext(), nullptr, &so));
  BinBlockStreamWriter* w = nullptr;
  ASSERT_FALSE(BinBlockStreamWriter::CreateTypeLess(a, a, so, 0, &w));
  EXPECT_FALSE(w->HasBlockType());
  ASSERT_FALSE(w->WriteWholeSection(0x490D5A6Bu, 0xFFFFFFFFu, "x", 1));
  // Nothing may be borrowed from the memory stream before this release, since no explicit Finish
  // was called and the stream is completed only here.
  w->DecRefCount();  // releasing completes the stream
  const uint8_t* b = nullptr;
  ASSERT_FALSE(ms->BorrowBuffer(&b));
  MemInStream* in = nullptr;
  ASSERT_FALSE(MemInStream::Create(a, b, ms->GetSize(), &in));
  StreamIn si;
  ASSERT_FALSE(stm_StreamInRegister(in->Funcs(), in->StreamContext(), nullptr, &si));
  BinBlockStreamReader* r = nullptr;
  uint32_t interrupted = 0;
  // A null error does not yet mean a complete stream: an interruption also returns without error
  // and shows only in the flag, which is therefore checked next.
  ASSERT_FALSE(stm_CreateBinBlockStreamReader(a, si, 0, &interrupted, &r));
  EXPECT_EQ(interrupted, 0u);
  EXPECT_FALSE(r->HasBlockType());
  EXPECT_TRUE(r->HasSection(0x490D5A6Bu));
  EXPECT_FALSE(stm_StreamInFinished(si, 0, 0));
  r->DecRefCount();
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, in));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, ms));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(BinBlockStream, VersionAcceptance) {
  // With 0x10300 expected, the low byte does not count (0x10305 passes), the next byte may be
  // lower but not higher (0x10200 passes, 0x10400 fails), and everything from bit 16 up must be
  // equal. That is why 0x1010300 fails although its low 24 bits match.
  struct Case { uint32_t found, expected; bool ok; } cases[] = {
      {0x10300, 0x10300, true},  {0x10200, 0x10300, true},  {0x10305, 0x10300, true},
      {0x10400, 0x10300, false}, {0x20000, 0x10300, false}, {0x00300, 0x10300, false},
      {0x1010300, 0x10300, false}};
  for (auto c : cases)
    EXPECT_EQ(BinBlockStreamReader_IsVersionAccepted(c.found, c.expected), c.ok) << std::hex << c.found;
}

// Rewrites the CRC after a header or content field was changed by hand.
void FixCrc(Bytes& b) {
  // The checksum is the last four bytes, little-endian, and covers all bytes before it, header
  // included. The stream must hold at least four bytes, otherwise the subtraction wraps.
  uint32_t n = static_cast<uint32_t>(b.size()) - 4;
  vx_PutU32LE(&b[n], vx_Crc32(0, b.data(), n));
}

// Each entry breaks one thing in a valid stream and, where the target is a field check, repairs
// the CRC, because otherwise the checksum alone would cause the refusal and the field check would
// go untested. The bad_crc entry leaves the checksum stale on purpose. Each damaged stream is
// opened from a buffer and through an input stream, and both must give a data error.
TEST(BinBlockStream, DamagedStreamsAreDataErrors) {
  Bytes good;
  {
    TestHeap h;
    ASSERT_FALSE(WriteSample(h.Allocator(), &good));
  }
  // Offsets: header 36; first dependency record at 36 (type, length 9, text).
  const uint32_t firstDepLen = 40;
  // Texts and user data are padded to multiples of 4. The first record takes 8 bytes plus 9 padded
  // to 12, the second 8 plus 2 padded to 4, and the user data 5 padded to 8, so the first section
  // starts at 36 + 40 = 76. Its length word is at 84, after id and version.
  const uint32_t firstSection = 36 + 8 + 12 + 8 + 4 + 8;  // after both deps and the user data
  // The header words the entries touch are the magic at 0, flags at 4, type at 8, version at 12,
  // declared count at 16, dependency count at 20, user data size at 24, section count at 28 and
  // content length at 32. Some values are picked to wrap in 32 bits: a section length of
  // 0xFFFFFFFD rounds up to 0 when padded to 4, and a dependency length of 0xFFFFFFF0 added to the
  // text offset 44 gives 28.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }},
      {"truncated_header", [](Bytes& b) { b.resize(20); }},
      {"truncated_content", [](Bytes& b) { b.resize(b.size() - 9); }},
      {"bad_magic", [](Bytes& b) { b[0] ^= 1; FixCrc(b); }},
      {"bad_crc", [](Bytes& b) { b[b.size() - 10] ^= 0x40; }},
      {"content_too_long", [](Bytes& b) { vx_PutU32LE(&b[32], vx_GetU32LE(&b[32]) + 4); FixCrc(b); }},
      {"unknown_flags", [](Bytes& b) { b[4] |= 2; FixCrc(b); }},
      {"dependency_count_too_big", [](Bytes& b) { vx_PutU32LE(&b[20], 0xFFFFFFFFu); FixCrc(b); }},
      {"dependency_longer_than_stream", [](Bytes& b) { vx_PutU32LE(&b[firstDepLen], 0xFFFFFFF0u); FixCrc(b); }},
      {"user_data_too_long", [](Bytes& b) { vx_PutU32LE(&b[24], 0x7FFFFFFFu); FixCrc(b); }},
      {"section_count_too_big", [](Bytes& b) { vx_PutU32LE(&b[28], 0x40000000u); FixCrc(b); }},
      {"section_count_one_more", [](Bytes& b) { vx_PutU32LE(&b[28], 6); FixCrc(b); }},
      {"section_count_one_less", [](Bytes& b) { vx_PutU32LE(&b[28], 4); FixCrc(b); }},
      {"section_longer_than_stream",
       [](Bytes& b) { vx_PutU32LE(&b[firstSection + 8], 0xFFFFFFFDu); FixCrc(b); }},
      // A rewrite would change these: the text is cut at the NUL, and a
      // type-less stream is written with type, version and count 0.
      {"dependency_text_with_nul", [](Bytes& b) { b[firstDepLen + 4 + 5] = 0; FixCrc(b); }},
      {"typeless_with_type_version_count", [](Bytes& b) { b[4] = 0; FixCrc(b); }},
      {"typeless_with_type",
       [](Bytes& b) { b[4] = 0; vx_PutU32LE(&b[12], 0); vx_PutU32LE(&b[16], 0); FixCrc(b); }},
      {"typeless_with_version",
       [](Bytes& b) { b[4] = 0; vx_PutU32LE(&b[8], 0); vx_PutU32LE(&b[16], 0); FixCrc(b); }},
      {"typeless_with_declared_count",
       [](Bytes& b) { b[4] = 0; vx_PutU32LE(&b[8], 0); vx_PutU32LE(&b[12], 0); FixCrc(b); }},
  };
  for (auto& c : cases) {
    // Damages a fresh copy, so the entries don't build on each other.
    Bytes b = good;
    c.damage(b);
    WriteSeed(c.name, b);
    // The fixture replaces empty bytes by the full sample. For the empty case it gets one dummy
    // byte, which is cleared right after construction.
    ReaderFixture f(b.empty() ? Bytes{0} : b);
    if (b.empty()) f.bytes.clear();
    // A copy on the heap of exactly the stream's size lets the sanitizer
    // catch any read past it.
    EXPECT_EQ(f.Open().Kind(), VX_ERRKIND_DATA) << c.name;
    // A failed open leaves the pointer null, so the fixture's destructor has nothing to release
    // and its heap check shows that the attempt left no block behind.
    EXPECT_EQ(f.r, nullptr);
    // The same through an input stream.
    MemInStream* in = nullptr;
    ASSERT_FALSE(MemInStream::Create(f.heap.Allocator(), b.data(), static_cast<uint32_t>(b.size()), &in));
    StreamIn si;
    ASSERT_FALSE(stm_StreamInRegister(in->Funcs(), in->StreamContext(), nullptr, &si));
    BinBlockStreamReader* r = nullptr;
    EXPECT_EQ(stm_CreateBinBlockStreamReader(f.heap.Allocator(), si, 0, nullptr, &r).Kind(), VX_ERRKIND_DATA)
        << c.name;
    // The input stream lives on the fixture's heap and must be deleted before the fixture ends at
    // the close of this iteration.
    EXPECT_FALSE(OOC_PlacementDeleteObject(f.heap.Allocator(), in));
  }
}

TEST(BinBlockStream, AcceptedStreamsRewriteToTheSameBytes) {
  // The damaged forms above are refused; what is left of the same kinds is
  // accepted and written back unchanged: a type-less stream with zero words
  // and dependencies whose texts hold any byte but NUL.
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  // The first stream never sets a block type and so is type-less. The second is typed and carries
  // a dependency text with the bytes 0x01 and 0xFF, which must pass unchanged and not be taken for
  // invalid text.
  const Bytes streams[] = {
      BlockBytes(a, [](BinBlockStreamWriter& w) { EXPECT_FALSE(w.WriteWholeSection(9, 0x10000, "x", 1)); }),
      BlockBytes(a,
                 [](BinBlockStreamWriter& w) {
                   EXPECT_FALSE(w.SetBlockType(kType, 0x10300, 0));
                   const uint32_t types[] = {1, 2};
                   const char* texts[] = {"\x01\xff text", ""};
                   EXPECT_FALSE(w.AddDependencies(types, texts, 2));
                 }),
  };
  for (const Bytes& b : streams) {
    BinBlockStreamReader* r = nullptr;
    ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, b.data(), static_cast<uint32_t>(b.size()), 0, &r));
    EXPECT_EQ(Rewritten(a, r), b);
    r->DecRefCount();
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(BinBlockStream, NestingDepthIsBounded) {
  // Each level is a section whose payload is the stream of the level below.
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  Bytes b = BlockBytes(a, kType, 0x10000, {{1, 0x10000, {'i', 'n'}}});
  // The loop runs kBinBlockMaxNestingDepth + 1 times around the innermost stream. This leaves
  // exactly one more level than may be opened: after the permitted opens the current reader still
  // has a section 4 inside it.
  for (uint32_t level = 0; level <= kBinBlockMaxNestingDepth; ++level) b = BlockBytes(a, kType, 0x10000, {{4, 0x10000, b}});
  BinBlockStreamReader* r = nullptr;
  ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, b.data(), static_cast<uint32_t>(b.size()), 0, &r));
  for (uint32_t depth = 1; depth <= kBinBlockMaxNestingDepth; ++depth) {
    BinBlockStreamReader* nested = nullptr;
    ASSERT_FALSE(r->OpenNestedReader(4, 0, &nested, nullptr)) << depth;
    // Dropping the parent at each step leaves r as the only reference held here, so the single
    // release at the end has to free the whole chain of readers.
    r->DecRefCount();  // the nested reader keeps its parent
    r = nested;
  }
  // A non-null start value shows that the refused open sets the pointer to null.
  BinBlockStreamReader* tooDeep = reinterpret_cast<BinBlockStreamReader*>(1);
  Error e = r->OpenNestedReader(4, 0, &tooDeep, nullptr);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA);
  EXPECT_STREQ(err_LastInfo().text, "Block streams nested too deeply");
  EXPECT_EQ(tooDeep, nullptr);
  // The section is there, so the refusal above comes from the depth and not from a missing
  // section.
  EXPECT_TRUE(r->HasSection(4));
  r->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(BinBlockStream, InterruptionIsReportedNotAnError) {
  ReaderFixture f;
  const VX_STREAM_IN_FUNCS funcs = {FaultyIn::Read, FaultyIn::Seek, FaultyIn::Error, nullptr};
  // Ten bytes stop inside the 36-byte header; the other limit stops half way through the stream.
  // Both still have to yield a reader.
  for (size_t limit : {size_t{10}, f.bytes.size() / 2}) {
    FaultyIn s{&f.bytes, limit, false, VX_STREAM_INTERRUPTED};
    StreamIn si;
    ASSERT_FALSE(stm_StreamInRegister(&funcs, &s, nullptr, &si));
    uint32_t interrupted = 0;
    BinBlockStreamReader* r = nullptr;
    ASSERT_FALSE(stm_CreateBinBlockStreamReader(f.heap.Allocator(), si, 0, &interrupted, &r));
    EXPECT_EQ(interrupted, 1u);
    EXPECT_TRUE(r->WasInterrupted());
    uint8_t* buf = nullptr;
    uint32_t size = 0, again = 0;
    // On an interrupted reader a fetch returns no error and no buffer. The last argument is what
    // tells "try again" from "not present", so a caller that leaves it out can't separate the two.
    EXPECT_FALSE(r->FetchSection(f.heap.Allocator(), 1, 0, 0x10000, &buf, &size, &again));
    EXPECT_EQ(again, 1u);
    EXPECT_EQ(buf, nullptr);
    r->DecRefCount();
  }
}

// Walks the writer through its states: typed at creation, section open, section closed, finished.
// Each refused call leaves the state as it was, which is why the legal call after it still
// succeeds.
TEST(BinBlockStream, WriterRefusesOutOfOrderCalls) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  MemOutStream* ms = nullptr;
  ASSERT_FALSE(MemOutStream::Create(a, a, &ms));
  StreamOut so;
  ASSERT_FALSE(stm_StreamOutRegister(ms->Funcs(), ms->StreamContext(), nullptr, &so));
  BinBlockStreamWriter* w = nullptr;
  ASSERT_FALSE(BinBlockStreamWriter::Create(a, a, so, 1, 0x10000, 1, 0, &w));
  EXPECT_EQ(w->SetBlockType(2, 0x10000, 1).Kind(), VX_ERRKIND_STATE);
  EXPECT_EQ(w->WriteSection("a", 1).Kind(), VX_ERRKIND_STATE);
  EXPECT_EQ(w->CloseSection().Kind(), VX_ERRKIND_STATE);
  ASSERT_FALSE(w->OpenSection(1, 0x10000));
  EXPECT_EQ(w->OpenSection(2, 0x10000).Kind(), VX_ERRKIND_STATE);
  // Finish is refused while a section is open, but the refusal is not final: after CloseSection
  // the same call succeeds.
  EXPECT_EQ(w->Finish().Kind(), VX_ERRKIND_STATE);
  ASSERT_FALSE(w->CloseSection());
  ASSERT_FALSE(w->Finish());
  EXPECT_EQ(w->OpenSection(2, 0x10000).Kind(), VX_ERRKIND_STATE);
  w->DecRefCount();
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, ms));
}

// An output stream whose writes fail.
size_t FailWrite(const void*, size_t, size_t, void*) { return 0; }
// Reports success, so that a failure in these tests can be put down to the write callback alone.
int NoSeek(void*, long, int) { return 0; }
// A non-zero result counts as failure; stm_StreamOutFinished turns it into a callback error named
// "pffinished".
int Finished(void*, uint32_t) { return 1; }

TEST(BinBlockStream, FailingOutputCallbacksAreNamed) {
  TestHeap heap;
  const VX_STREAM_OUT_FUNCS funcs = {FailWrite, NoSeek, nullptr, Finished};
  StreamOut so;
  ASSERT_FALSE(stm_StreamOutRegister(&funcs, nullptr, nullptr, &so));
  BinBlockStreamWriter* w = nullptr;
  // Creation succeeds although each write would fail. The error first shows in Finish, where the
  // stream is written out.
  ASSERT_FALSE(BinBlockStreamWriter::Create(heap.Allocator(), heap.Allocator(), so, 1, 0x10000, 0, 0, &w));
  EXPECT_EQ(w->Finish().Kind(), VX_ERRKIND_CALLBACK);
  EXPECT_STREQ(err_LastInfo().text, "pfwrite");
  w->DecRefCount();
  EXPECT_EQ(stm_StreamOutFinished(so, 0).Kind(), VX_ERRKIND_CALLBACK);
  EXPECT_STREQ(err_LastInfo().text, "pffinished");
  EXPECT_EQ(stm_StreamOutRegister(nullptr, nullptr, nullptr, &so).Kind(), VX_ERRKIND_ARG);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(BinBlockStream, WritingAndReadingSurviveAllocationFailures) {
  // Other errors are allowed here because the memory stream allocates too: if it can't grow, the
  // writer sees a failing write callback and returns a callback error instead of a resource error.
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    Bytes b;
    VX_TRY(WriteSample(a, &b));
    BinBlockStreamReader* r = nullptr;
    VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, b.data(), static_cast<uint32_t>(b.size()), 0, &r));
    StreamInfo* info = nullptr;
    Error e = StreamInfo::Create(a, a, r, &info);
    MemOutStream* ms = nullptr;
    if (!e) e = MemOutStream::Create(a, a, &ms);
    StreamOut so;
    if (!e) e = stm_StreamOutRegister(ms->Funcs(), ms->StreamContext(), nullptr, &so);
    if (!e) e = info->Write(so);
    // Each object is released only if it was made, since the sweep can stop the chain at any step.
    // The error details read below must outlast these releases.
    if (ms != nullptr) err_KeepFirst(e, OOC_PlacementDeleteObject(a, ms));
    if (info != nullptr) info->DecRefCount();
    r->DecRefCount();
    // Where the application's (memory) output stream runs out of memory,
    // the writer reports its failing pfwrite.
    if (e.Kind() == VX_ERRKIND_CALLBACK) {
      EXPECT_STREQ(err_LastInfo().text, "pfwrite");
    }
    return e;
  }, /*allowOtherErrors=*/true);
}

// Runs op on a reader made over the stream's bytes from the same allocator,
// so that the sweep also fails the reader's own allocations.
Error WithReader(OOCAllocator& a, const Bytes& b, const std::function<Error(BinBlockStreamReader&)>& op) {
  BinBlockStreamReader* r = nullptr;
  VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, b.data(), static_cast<uint32_t>(b.size()), 0, &r));
  // The reader is lent to op for the length of the call; op must return what it opens from it but
  // not the reader itself.
  Error e = op(*r);
  r->DecRefCount();
  return e;
}

// Reads a block stream through a memory input stream.
Error ReadThroughStream(OOCAllocator& a, const Bytes& b) {
  MemInStream* in = nullptr;
  VX_TRY(MemInStream::Create(a, b.data(), static_cast<uint32_t>(b.size()), &in));
  StreamIn si;
  Error e = stm_StreamInRegister(in->Funcs(), in->StreamContext(), nullptr, &si);
  BinBlockStreamReader* r = nullptr;
  uint32_t interrupted = 0;
  if (!e) e = stm_CreateBinBlockStreamReader(a, si, 0, &interrupted, &r);
  // An interrupted or empty reader comes without an error, so it is turned into one here.
  // Otherwise the sweep would take an incomplete read for a success.
  if (!e && (interrupted != 0 || r->GetNbrSections() == 0)) e = err_GenerateErrorInternal();
  if (r != nullptr) r->DecRefCount();
  err_KeepFirst(e, OOC_PlacementDeleteObject(a, in));
  return e;
}

TEST(BinBlockStream, ReaderOperationsSurviveAllocationFailures) {
  Bytes sample, big;
  {
    TestHeap h;
    ASSERT_FALSE(WriteSample(h.Allocator(), &sample));
    // More than one read chunk, so reading through a stream grows its buffer.
    big = BlockBytes(h.Allocator(), kType, 0x10000, {{1, 0x10000, Bytes(200000, 0x3C)}});
  }
  struct Case {
    const char* name;
    std::function<Error(OOCAllocator&)> op;
  } cases[] = {
      {"create_over_stream", [&](OOCAllocator& a) { return ReadThroughStream(a, sample); }},
      {"create_over_stream_growing", [&](OOCAllocator& a) { return ReadThroughStream(a, big); }},
      {"open_nested_reader", [&](OOCAllocator& a) {
         return WithReader(a, sample, [&](BinBlockStreamReader& r) -> Error {
           BinBlockStreamReader* n = nullptr;
           uint32_t version = 0;
           // Returning early is fine at this point: a failed open gives no nested reader, and
           // WithReader still releases the outer one.
           VX_TRY(r.OpenNestedReader(4, 0, &n, &version));
           Error e = n->HasSection(7) ? kOk : err_GenerateErrorInternal();
           n->DecRefCount();
           return e;
         });
       }},
      {"open_random_reader_and_sub_reader", [&](OOCAllocator& a) {
         return WithReader(a, sample, [&](BinBlockStreamReader& r) -> Error {
           RandomReader* rr = nullptr;
           uint32_t version = 0;
           VX_TRY(r.OpenRandomReader(3, 0, &rr, &version));
           RandomReader* sub = nullptr;
           Error e = rr->CreateSubReader(10, 20, &sub);
           char c[2];
           if (!e) e = sub->Read(c, 2);
           if (sub != nullptr) sub->Release();
           rr->Release();
           return e;
         });
       }},
      {"stream_random_reader_and_sub_reader", [&](OOCAllocator& a) -> Error {
         MemInStream* in = nullptr;
         VX_TRY(MemInStream::Create(a, sample.data(), static_cast<uint32_t>(sample.size()), &in));
         DataSectionRandomReader* d = nullptr;
         Error e = DataSectionRandomReader::Create(a, a, in->Funcs(), in->StreamContext(), nullptr, 4,
                                                   kRandomReaderToEnd, 0, &d);
         RandomReader* sub = nullptr;
         // The outer window starts at stream offset 4 and the sub-reader 8 bytes into it, so its
         // first byte is stream offset 12. That is the version word, which is compared with the
         // same four bytes of the sample.
         if (!e) e = d->CreateSubReader(8, kRandomReaderToEnd, &sub);
         uint8_t b4[4];
         if (!e) e = sub->Read(b4, 4);
         if (!e && vx_GetU32LE(b4) != vx_GetU32LE(&sample[12])) e = err_GenerateErrorInternal();
         if (sub != nullptr) sub->Release();
         if (d != nullptr) d->Release();
         err_KeepFirst(e, OOC_PlacementDeleteObject(a, in));
         return e;
       }},
      {"fetch_section_and_dependency", [&](OOCAllocator& a) {
         return WithReader(a, sample, [&](BinBlockStreamReader& r) -> Error {
           uint8_t* buf = nullptr;
           uint32_t size = 0;
           VX_TRY(r.FetchSection(a, 3, 0, 0x20000, &buf, &size));
           a.Free(buf);
           char* text = nullptr;
           VX_TRY(r.FetchDependency(a, 0x3B344DFDu, &text));
           // Tests the pointer before comparing, because a fetch without error is not taken as
           // proof that a text was found.
           Error e = text != nullptr && std::strcmp(text, "fx") == 0 ? kOk : err_GenerateErrorInternal();
           BinBlockStreamReader::ReturnDependency(a, text);
           return e;
         });
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(AllocFailureSweep(c.op), 2u);
  }
}

TEST(DataSectionRandomReader, SeeksReadsAndSubReaders) {
  ReaderFixture f;
  ASSERT_FALSE(f.Open());
  RandomReader* rr = nullptr;
  uint32_t version = 0;
  ASSERT_FALSE(f.r->OpenRandomReader(3, 0, &rr, &version));
  EXPECT_EQ(rr->GetSize(), 1000u);
  char b[16];
  // Offset 995 holds the digit 5, and five bytes reach exactly the end at 1000. The following
  // one-byte read is therefore a data error, as is a seek to 1001.
  ASSERT_FALSE(rr->Seek(995));
  ASSERT_FALSE(rr->Read(b, 5));
  EXPECT_EQ(std::string(b, 5), "56789");
  EXPECT_EQ(rr->Read(b, 1).Kind(), VX_ERRKIND_DATA);
  EXPECT_EQ(rr->Seek(1001).Kind(), VX_ERRKIND_DATA);
  uint32_t count = 0;
  ASSERT_FALSE(rr->Seek(996));
  // From 996 only 4 of the 16 bytes remain. ReadSome reports that as a count, where Read would
  // fail.
  ASSERT_FALSE(rr->ReadSome(b, 16, &count));
  EXPECT_EQ(count, 4u);
  RandomReader* sub = nullptr;
  // Bytes 12 to 16 of the section are "23456". The two refused windows after it end at 1003 or
  // begin at 1001, both past the 1000 bytes, and asking for "to the end" does not excuse a start
  // beyond it.
  ASSERT_FALSE(rr->CreateSubReader(12, 5, &sub));
  RandomReader* none = nullptr;
  EXPECT_EQ(rr->CreateSubReader(998, 5, &none).Kind(), VX_ERRKIND_DATA);
  EXPECT_EQ(rr->CreateSubReader(1001, kRandomReaderToEnd, &none).Kind(), VX_ERRKIND_DATA);
  rr->Release();  // the sub-reader keeps the data alive
  // Both the parent random reader and the block reader are gone before the sub-reader reads. The
  // pointer is cleared next so that the fixture doesn't release the reader again.
  f.r->DecRefCount();
  f.r = nullptr;
  ASSERT_FALSE(sub->Read(b, 5));
  EXPECT_EQ(std::string(b, 5), "23456");
  sub->Release();

  // Over an input stream, with the length found by probing.
  MemInStream* in = nullptr;
  const uint8_t data[] = "0123456789abcdefghij";
  // The length of 20 leaves out the terminating NUL of the array.
  ASSERT_FALSE(MemInStream::Create(f.heap.Allocator(), data, 20, &in));
  struct Listener : IStreamFinishedListener {
    int calls = 0;
    void NotifyFinished() override { ++calls; }
  } listener;
  // The probed sizes are 20, 13, 1 and 0: a window starting exactly at the end is empty, not an
  // error. For start 7, seeking to 3 means stream offset 10, where the letters begin, hence "ab".
  for (uint32_t start : {0u, 7u, 19u, 20u}) {
    DataSectionRandomReader* d = nullptr;
    ASSERT_FALSE(DataSectionRandomReader::Create(f.heap.Allocator(), f.heap.Allocator(), in->Funcs(),
                                                 in->StreamContext(), &listener, start, kRandomReaderToEnd, 0, &d));
    EXPECT_EQ(d->GetSize(), 20u - start);
    if (start == 7) {
      ASSERT_FALSE(d->Seek(3));
      ASSERT_FALSE(d->Read(b, 2));
      EXPECT_EQ(std::string(b, 2), "ab");
    }
    d->Release();
  }
  // Four readers were made and released over the same stream, giving one notification each.
  EXPECT_EQ(listener.calls, 4);
  EXPECT_FALSE(OOC_PlacementDeleteObject(f.heap.Allocator(), in));
}

// A writer over a memory stream on its own heap, so that failing the
// writer's allocations leaves the output alone.
struct WriterFixture {
  TestHeap heap, outHeap;
  MemOutStream* ms = nullptr;
  BinBlockStreamWriter* w = nullptr;
  WriterFixture() {
    EXPECT_FALSE(MemOutStream::Create(outHeap.Allocator(), outHeap.Allocator(), &ms));
    StreamOut so{ms->Funcs(), ms->StreamContext(), nullptr};
    EXPECT_FALSE(BinBlockStreamWriter::Create(heap.Allocator(), heap.Allocator(), so, 1, 0x10000, 3, 0, &w));
  }
  // Lets a test drop the writer early and look at what the release wrote while the memory stream
  // is still there. Clearing the pointer makes the destructor's second call do nothing.
  void Release() {
    if (w != nullptr) w->DecRefCount();
    w = nullptr;
  }
  ~WriterFixture() {
    // The writer must go first, since releasing it can still write to the memory stream deleted on
    // the next line.
    Release();
    EXPECT_FALSE(OOC_PlacementDeleteObject(outHeap.Allocator(), ms));
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
};

const Bytes kBig(100000, 0x5A);  // more than the writer's buffers hold yet

TEST(BinBlockStreamWriter, AFailedOperationIsKeptAndTheStreamNeverWritten) {
  struct Case {
    const char* name;
    std::function<Error(WriterFixture&)> fail;
    uint32_t kind;
  } cases[] = {
      {"whole_section", [](WriterFixture& f) {
         f.heap.FailAt(1, true);
         return f.w->WriteWholeSection(2, 0x10000, kBig.data(), static_cast<uint32_t>(kBig.size()));
       }, VX_ERRKIND_RESOURCE},
      {"chunk", [](WriterFixture& f) {
         EXPECT_FALSE(f.w->OpenSection(2, 0x10000));
         f.heap.FailAt(1, true);
         Error e = f.w->WriteSection(kBig.data(), static_cast<uint32_t>(kBig.size()));
         // Switches the failure off again, so that closing the section is judged on its own and
         // not by a second failed allocation.
         f.heap.FailAt(0);
         EXPECT_FALSE(f.w->CloseSection());  // the section goes on without the lost chunk
         return e;
       }, VX_ERRKIND_RESOURCE},
      {"user_data", [](WriterFixture& f) {
         f.heap.FailAt(1, true);
         return f.w->SetUserData(kBig.data(), static_cast<uint32_t>(kBig.size()));
       }, VX_ERRKIND_RESOURCE},
      {"null_data", [](WriterFixture& f) { return f.w->WriteWholeSection(2, 0x10000, nullptr, 4); },
       VX_ERRKIND_ARG},
  };
  for (auto& c : cases) {
    // Covers both ways a stream can be completed, by an explicit Finish and by release alone. Each
    // needs a new fixture because a failure stays with its writer.
    for (bool finishFirst : {true, false}) {
      WriterFixture f;
      // Puts good content in front of the failure. An output size of 0 at the end then means that
      // accepted sections were held back, not that there was nothing to write.
      ASSERT_FALSE(f.w->WriteWholeSection(1, 0x10000, "abc", 3));
      EXPECT_EQ(c.fail(f).Kind(), c.kind) << c.name;
      f.heap.FailAt(0);
      // The writer stays usable, but the stream is known to be incomplete.
      EXPECT_FALSE(f.w->WriteWholeSection(3, 0x10000, "x", 1)) << c.name;
      if (finishFirst) {
        EXPECT_EQ(f.w->Finish().Kind(), c.kind) << c.name;
        EXPECT_EQ(f.w->Finish().Kind(), c.kind) << c.name << ": a later Finish gives the failure again";
      }
      f.Release();
      EXPECT_EQ(f.ms->GetSize(), 0u) << c.name << (finishFirst ? " finished" : " released");
    }
  }
}

TEST(BinBlockStreamWriter, AFailedFinishStaysFailed) {
  TestHeap heap;
  const VX_STREAM_OUT_FUNCS funcs = {FailWrite, NoSeek, nullptr, Finished};
  StreamOut so{&funcs, nullptr, nullptr};
  BinBlockStreamWriter* w = nullptr;
  ASSERT_FALSE(BinBlockStreamWriter::Create(heap.Allocator(), heap.Allocator(), so, 1, 0x10000, 0, 0, &w));
  EXPECT_EQ(w->Finish().Kind(), VX_ERRKIND_CALLBACK);
  (void)err_GenerateErrorArg("other");
  // The unrelated error raised just before has replaced the last error's details. This Finish must
  // restore its own kind and text from what the writer kept.
  EXPECT_EQ(w->Finish().Kind(), VX_ERRKIND_CALLBACK);
  EXPECT_STREQ(err_LastInfo().text, "pfwrite");  // the details come back too
  w->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// CloseNestedBlock uses up the caller's reference even when it fails: neither entry releases n,
// yet the fixture expects an empty heap. The parent's section is closed as well, so the parent can
// go on, but its Finish returns the kept failure and no byte reaches the output.
TEST(BinBlockStreamWriter, AFailedNestedBlockIsDroppedWithItsSection) {
  struct Case {
    const char* name;
    std::function<Error(WriterFixture&, BinBlockStreamWriter*)> close;
    uint32_t kind;
  } cases[] = {
      // The parent runs out of memory taking the nested bytes.
      {"assemble", [](WriterFixture& f, BinBlockStreamWriter* n) {
         // The nested writer takes its large content while allocations still work. Failing starts
         // only afterwards, so it hits the parent when it takes the nested bytes over.
         EXPECT_FALSE(n->WriteWholeSection(7, 0x10000, kBig.data(), static_cast<uint32_t>(kBig.size())));
         f.heap.FailAt(1, true);
         Error e = f.w->CloseNestedBlock(n);
         f.heap.FailAt(0);
         return e;
       }, VX_ERRKIND_RESOURCE},
      // The nested block lost part of its own content.
      {"nested_failed", [](WriterFixture& f, BinBlockStreamWriter* n) {
         // The argument error stays with the nested writer and comes back from CloseNestedBlock,
         // which is how the parent learns that the block is incomplete.
         EXPECT_EQ(n->SetUserData(nullptr, 3).Kind(), VX_ERRKIND_ARG);
         return f.w->CloseNestedBlock(n);
       }, VX_ERRKIND_ARG},
  };
  for (auto& c : cases) {
    WriterFixture f;
    BinBlockStreamWriter* n = nullptr;
    ASSERT_FALSE(f.w->OpenNestedBlock(4, 0x10000, 1, &n));
    EXPECT_EQ(c.close(f, n).Kind(), c.kind) << c.name;
    // Not stuck: the parent takes new sections, and the failure is kept.
    EXPECT_FALSE(f.w->WriteWholeSection(5, 0x10000, "y", 1)) << c.name;
    EXPECT_EQ(f.w->Finish().Kind(), c.kind) << c.name;
    f.Release();
    EXPECT_EQ(f.ms->GetSize(), 0u) << c.name;
  }
}

// Separates two kinds of error. A call refused for its order loses no content, so Finish still
// succeeds; a failed write, even one with a null data argument, means content is missing and is
// kept.
TEST(BinBlockStreamWriter, RefusedCallsAreNotKept) {
  WriterFixture f;
  EXPECT_EQ(f.w->CloseSection().Kind(), VX_ERRKIND_STATE);
  ASSERT_FALSE(f.w->WriteWholeSection(1, 0x10000, "abc", 3));
  ASSERT_FALSE(f.w->Finish());
  EXPECT_GT(f.ms->GetSize(), 0u);
}

TEST(BinBlockStreamWriter, FailedKeyTableIsTakenBackOut) {
  WriterFixture f;
  std::vector<uint16_t> key(30000, 'k');
  const uint16_t* keys[] = {key.data()};
  // Lengths count 16-bit units, not bytes: 30000 units take 60000 bytes.
  const uint32_t lengths[] = {static_cast<uint32_t>(key.size())};
  // The first allocation goes through and the second fails, so the archive breaks off after its
  // work has begun and not at the very start.
  f.heap.FailAt(2, true);
  EXPECT_EQ(CDSHash::Archive(*f.w, keys, lengths, 1).Kind(), VX_ERRKIND_RESOURCE);
  f.heap.FailAt(0);
  EXPECT_FALSE(f.w->WriteWholeSection(5, 0x10000, "y", 1));  // no section was left open
  EXPECT_EQ(f.w->Finish().Kind(), VX_ERRKIND_RESOURCE);
}

TEST(StreamCallbacks, FailuresAreNamedByRole) {
  Bytes sample;
  {
    TestHeap h;
    ASSERT_FALSE(WriteSample(h.Allocator(), &sample));
  }
  // The first entry stops at half the stream with error code 5. Unlike VX_STREAM_INTERRUPTED in
  // the interruption test, that code is a real read failure.
  const size_t half = sample.size() / 2;
  enum Via { kBlockReader, kRandomReader };
  struct Case {
    const char* name;
    Via via;
    FaultyIn in;
    uint32_t kind;
    const char* text;
  } cases[] = {
      {"read_error", kBlockReader, {&sample, half, false, 5}, VX_ERRKIND_CALLBACK, "pfread"},
      {"block_read_too_many", kBlockReader, {&sample, sample.size(), false, 0, 1}, VX_ERRKIND_CALLBACK, "pfread"},
      {"random_read_too_many", kRandomReader, {&sample, sample.size(), false, 0, 1}, VX_ERRKIND_CALLBACK, "pfread"},
      {"random_seek", kRandomReader, {&sample, sample.size(), true}, VX_ERRKIND_CALLBACK, "pfseek"},
      {"random_short", kRandomReader, {&sample, 40}, VX_ERRKIND_DATA, "Stream ended early"},
  };
  const VX_STREAM_IN_FUNCS funcs = {FaultyIn::Read, FaultyIn::Seek, FaultyIn::Error, nullptr};
  for (auto& c : cases) {
    TestHeap heap;
    OOCAllocator& a = heap.Allocator();
    // Each run works on its own copy, because the callbacks get it as a mutable context.
    FaultyIn in = c.in;
    if (c.via == kBlockReader) {
      StreamIn si;
      ASSERT_FALSE(stm_StreamInRegister(&funcs, &in, nullptr, &si));
      BinBlockStreamReader* r = nullptr;
      EXPECT_EQ(stm_CreateBinBlockStreamReader(a, si, 0, nullptr, &r).Kind(), c.kind) << c.name;
      EXPECT_EQ(r, nullptr);
    } else {
      DataSectionRandomReader* d = nullptr;
      // The window covers stream offsets 8 to 71. With position 4 the read begins at offset 12 and
      // wants 48 bytes; in the "random_short" entry the stream ends at 40, so only 28 are there.
      ASSERT_FALSE(DataSectionRandomReader::Create(a, a, &funcs, &in, nullptr, 8, 64, 0, &d));
      // Moving the position succeeds even in the entry whose seek callback fails, so the stream
      // itself is positioned only when Read runs.
      ASSERT_FALSE(d->Seek(4));
      uint8_t buf[48];
      EXPECT_EQ(d->Read(buf, sizeof buf).Kind(), c.kind) << c.name;
      // A failed read leaves the position where it was, so a caller may repeat it without seeking
      // first.
      EXPECT_EQ(d->GetPosition(), 4u) << c.name;
      d->Release();
    }
    EXPECT_STREQ(err_LastInfo().text, c.text) << c.name;
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(DataSectionRandomReader, WindowsBeyondTheLongRangeAreRefused) {
  TestHeap heap;
  Bytes data(16, 1);
  FaultyIn in{&data, data.size()};
  const VX_STREAM_IN_FUNCS funcs = {FaultyIn::Read, FaultyIn::Seek, FaultyIn::Error, nullptr};
  // A window may not reach past 0x7FFFFFFF, the largest 32-bit long, as the seek callback takes a
  // long. 0x7FFFFFFF + 1 and 1 + 0x7FFFFFFF both give 0x80000000 and blame the length. A start
  // that is too large by itself is named first, even where the sum would wrap, as 0xFFFFFFFF + 1
  // does to 0.
  struct Case { uint32_t start, length; const char* arg; } cases[] = {
      {0x80000000u, 16, "start"}, {0xFFFFFFFFu, 1, "start"}, {0x80000000u, kRandomReaderToEnd, "start"},
      {0x7FFFFFFFu, 1, "length"}, {1, 0x7FFFFFFFu, "length"}};
  for (auto c : cases) {
    DataSectionRandomReader* d = nullptr;
    EXPECT_EQ(DataSectionRandomReader::Create(heap.Allocator(), heap.Allocator(), &funcs, &in, nullptr, c.start,
                                              c.length, 0, &d).Kind(), VX_ERRKIND_ARG) << std::hex << c.start;
    EXPECT_STREQ(err_LastInfo().text, c.arg);
    EXPECT_EQ(d, nullptr);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace

}  // namespace orvex
