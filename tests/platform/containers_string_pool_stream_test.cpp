/*
 * Checks string pools that are stored as a block stream nested in a section of another stream.
 * OuterStream builds such a stream from strings, LoadNested reads the pool back out of it, and
 * Strings copies the contents for comparison. Loading has three outcomes that must be told apart:
 * a pool, an error with no pool, or an interruption, which gives neither pool nor error but sets a
 * flag. The failure sweeps at the end cover both loading and archiving.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/block_bytes.h"
#include "platform/containers/string_pool.h"
#include "platform/stream/binblock.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kOuterType = 0x35D6283Cu;
// Serves as the section id in the outer stream and as the block type of the nested one.
constexpr uint32_t kPoolSection = 0x260A66BAu;

// Counts calls through the data pointer given to AddListener, which must therefore point to an
// int.
uint32_t CountNotify(void* data, const char*) {
  ++*static_cast<int*>(data);
  return 0;
}

std::vector<std::string> Strings(const StringPool& pool) {
  std::vector<std::string> out;
  for (uint32_t k = 0; k < pool.Count(); ++k) {
    const char* s = nullptr;
    EXPECT_FALSE(pool.FetchString(k, &s));
    // Copied into a std::string first, because the pointer is handed back to the pool right after.
    out.push_back(s);
    EXPECT_FALSE(pool.ReturnString(s));
  }
  return out;
}

// A stream of another kind holding a pool of `strings` nested in kPoolSection.
Bytes OuterStream(OOCAllocator& a, const std::vector<const char*>& strings, int* notified = nullptr) {
  StringPool* pool = nullptr;
  EXPECT_FALSE(StringPool::CreateFromStrings(a, a, strings.data(), static_cast<uint32_t>(strings.size()), &pool));
  const StringPoolListener listener = {CountNotify};
  if (notified != nullptr) {
    // The listener is a local, so the pool has to be deleted before this function returns, as it
    // is below.
    EXPECT_FALSE(pool->AddListener(&listener, notified));
  }
  Bytes bytes = BlockBytes(a, [&](BinBlockStreamWriter& w) {
    EXPECT_FALSE(w.SetBlockType(kOuterType, 0x10000, 2));
    // Puts a foreign section in front, so the pool must be found by its id; its index is 1, which
    // the round trip test relies on.
    EXPECT_FALSE(w.WriteWholeSection(1, 0x10000, "x", 1));
    BinBlockStreamWriter* nested = nullptr;
    // A fatal failure here leaves the lambda only, and the lines behind it still run and delete
    // the pool.
    ASSERT_FALSE(w.OpenNestedBlock(kPoolSection, 0x10000, 1, &nested));
    EXPECT_FALSE(pool->ArchiveToStream(*nested));
    // The nested block has to be closed before the outer stream is completed.
    EXPECT_FALSE(w.CloseNestedBlock(nested));
  });
  StringPool::Delete(pool);
  return bytes;
}

Error LoadNested(OOCAllocator& a, const Bytes& stream, StringPool** out, uint32_t* interrupted) {
  BinBlockStreamReader* r = nullptr;
  VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, stream.data(), static_cast<uint32_t>(stream.size()), 0, &r));
  Error e = StringPool::CreateFromStreamInterruptible(a, a, *r, kPoolSection, interrupted, out);
  // The reader is released whatever the outcome, so a loaded pool has to work without it.
  r->DecRefCount();
  return e;
}

TEST(ContainersStringPoolStream, NestedPoolRoundTrips) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  // Holds an empty string and UTF-8 text. The literal is split before the e because a hex escape
  // takes in every hex digit that follows, and e is one.
  const std::vector<const char*> strings = {"__RESERVE_SILENCE_WORD_ID__", "", "gr\xC3\xBC\xC3\x9F" "e", "zwei"};
  int notified = 0;
  Bytes stream = OuterStream(a, strings, &notified);
  EXPECT_EQ(notified, 1);
  StringPool* pool = nullptr;
  // Starts at 7, a value that neither outcome would write, to show that the flag is left alone on
  // success.
  uint32_t interrupted = 7;
  ASSERT_FALSE(LoadNested(a, stream, &pool, &interrupted)) << err_LastInfo().text;
  EXPECT_EQ(interrupted, 7u);  // untouched when not interrupted
  EXPECT_EQ(Strings(*pool), std::vector<std::string>(strings.begin(), strings.end()));
  // The nested stream read on its own gives the same pool.
  BinBlockStreamReader* r = nullptr;
  ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, stream.data(), static_cast<uint32_t>(stream.size()), 0, &r));
  BinBlockStreamReader* nested = nullptr;
  uint32_t version = 0;
  ASSERT_FALSE(r->OpenNestedReader(kPoolSection, 0, &nested, &version));
  StringPool* direct = nullptr;
  ASSERT_FALSE(StringPool::Create(a, a, *nested, &direct));
  EXPECT_EQ(Strings(*direct), Strings(*pool));
  BinBlockSection s;
  // Index 1 is the pool section, after the foreign one at 0; its bytes are a complete block
  // stream.
  ASSERT_FALSE(r->BorrowSectionAt(1, &s));
  WriteFuzzSeed("string_pool", "pool_stream", Bytes(s.data, s.data + s.size));
  // The readers go first, then the pools, which do not need them any more.
  nested->DecRefCount();
  r->DecRefCount();
  StringPool::Delete(direct);
  StringPool::Delete(pool);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// An input stream that is interrupted before its first byte.
size_t ReadNothing(void*, size_t, size_t, void*) { return 0; }
int NoSeek(void*, long, int) { return -1; }
// The error callback is what tells an interruption from an ordinary end of input, as ReadNothing
// returns 0 in both cases.
int Interrupted(void*) { return VX_STREAM_INTERRUPTED; }

TEST(ContainersStringPoolStream, InterruptedReaderGivesNoPoolAndNoError) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  const VX_STREAM_IN_FUNCS funcs = {ReadNothing, NoSeek, Interrupted, nullptr};
  int inst = 0;
  StreamIn si;
  ASSERT_FALSE(stm_StreamInRegister(&funcs, &inst, nullptr, &si));
  uint32_t interrupted = 0;
  BinBlockStreamReader* r = nullptr;
  // An interruption is no error here: the call succeeds, sets the flag and still gives a reader,
  // which must be released.
  ASSERT_FALSE(BinBlockStreamReader::Create(a, a, si, 0, &interrupted, &r));
  ASSERT_EQ(interrupted, 1u);
  // Cleared so that the check below proves the pool loader set it again from the state of the
  // reader.
  interrupted = 0;
  // Any non-null value will do; it is never used as a pool and shows that the loader overwrites it
  // with null.
  StringPool* pool = reinterpret_cast<StringPool*>(&inst);
  EXPECT_FALSE(StringPool::CreateFromStreamInterruptible(a, a, *r, kPoolSection, &interrupted, &pool));
  EXPECT_EQ(interrupted, 1u);
  EXPECT_EQ(pool, nullptr);
  r->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ContainersStringPoolStream, MalformedStreamsAreRefused) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  const Bytes archive = {1, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'};
  // Differs from the valid archive in its first byte alone.
  const Bytes badArchive = {2, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'};
  // Builds the nested stream with one section of free id, version and payload; outer then puts it
  // where LoadNested looks.
  auto poolStream = [&](uint32_t id, uint32_t version, const Bytes& payload) {
    return BlockBytes(a, kPoolSection, 0x10000, {{id, version, payload}});
  };
  auto outer = [&](const Bytes& poolSection) {
    return BlockBytes(a, kOuterType, 0x10000, {{kPoolSection, 0x10000, poolSection}});
  };
  struct Case {
    const char* what;
    Bytes stream;
    uint32_t kind;
  };
  const Case cases[] = {
      {"no pool section", BlockBytes(a, kOuterType, 0x10000, {{1, 0x10000, archive}}), VX_ERRKIND_DATA},
      {"section not a block stream", outer(archive), VX_ERRKIND_DATA},
      {"no archive section", outer(poolStream(1, kStringPoolArchiveVersion, archive)), VX_ERRKIND_DATA},
      {"newer archive version", outer(poolStream(kStringPoolArchiveSectionId, 0x20000, archive)), VX_ERRKIND_VERSION},
      {"malformed archive", outer(poolStream(kStringPoolArchiveSectionId, kStringPoolArchiveVersion, badArchive)),
       VX_ERRKIND_DATA},
  };
  // A refusal must leave the pool null and the flag at 0, so that it cannot be taken for an
  // interruption.
  for (const Case& c : cases) {
    StringPool* pool = nullptr;
    uint32_t interrupted = 0;
    Error e = LoadNested(a, c.stream, &pool, &interrupted);
    EXPECT_EQ(e.Kind(), c.kind) << c.what;
    EXPECT_EQ(pool, nullptr) << c.what;
    EXPECT_EQ(interrupted, 0u) << c.what;
  }
  // The same archive in a well-formed stream loads.
  StringPool* pool = nullptr;
  uint32_t interrupted = 0;
  // Version 0x10002 is accepted while 0x20000 was refused above: a change in the lower 16 bits is
  // still readable.
  ASSERT_FALSE(LoadNested(a, outer(poolStream(kStringPoolArchiveSectionId, 0x10002, archive)), &pool, &interrupted));
  EXPECT_EQ(Strings(*pool), std::vector<std::string>{"hi"});
  StringPool::Delete(pool);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ContainersStringPoolStream, FailedAllocationsLeakNothing) {
  TestHeap maker;
  // Built on another heap, so the first sweep covers loading alone.
  Bytes stream = OuterStream(maker.Allocator(), {"eins", "zwei", "drei"});
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    StringPool* pool = nullptr;
    uint32_t interrupted = 0;
    VX_TRY(LoadNested(a, stream, &pool, &interrupted));
    StringPool::Delete(pool);
    return kOk;
  });
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    const char* strings[] = {"a", "b"};
    StringPool* pool = nullptr;
    VX_TRY(StringPool::CreateFromStrings(a, a, strings, 2, &pool));
    MemOutStream* ms = nullptr;
    Error e = MemOutStream::Create(a, a, &ms);
    BinBlockStreamWriter* w = nullptr;
    // The writer is created on the functions of ms, so ms has to outlive it.
    if (!e) e = BinBlockStreamWriter::Create(a, a, {ms->Funcs(), ms->StreamContext(), nullptr}, kPoolSection,
                                             0x10000, 1, 0, &w);
    if (!e) e = pool->ArchiveToStream(*w);
    // Any step before may have failed, so writer and stream are cleaned up only if they exist.
    // Abandon gives up the unfinished stream before the reference is dropped.
    if (w != nullptr) {
      w->Abandon();
      w->DecRefCount();
    }
    // Deleted after the writer that uses it; an error from an earlier step is kept over one from
    // the deletion.
    if (ms != nullptr) err_KeepFirst(e, OOC_PlacementDeleteObject(a, ms));
    StringPool::Delete(pool);
    return e;
  });
}

}  // namespace

}  // namespace orvex
