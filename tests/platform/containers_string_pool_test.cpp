/*
 * Drives a string pool through building, adding, looking up, archiving and rebuilding. Keys are
 * handed out from 0 in order of first appearance and repeats share a key, so the tests can work
 * out the key they expect. Archive bytes and signature link two pools: one pool's archive builds
 * the copy, and the signature its listener received is checked against the copy. Pools and buffers
 * come from a test heap whose live block count must be back at zero once they are deleted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/containers/string_pool.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// What one listener saw, plus the code it is to answer with. A nonzero result makes Notify fail
// the operation that called it.
struct Seen {
  int calls = 0;
  std::string signature;
  uint32_t result = 0;
};
uint32_t Notify(void* data, const char* signature) {
  Seen* s = static_cast<Seen*>(data);
  ++s->calls;
  // Copied into a std::string, so later checks do not depend on how long the caller's text lives.
  s->signature = signature;
  return s->result;
}

TEST(ContainersStringPool, InternsStringsWithStableKeys) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  // The second "hello" shares key 1, so four inputs give three entries, and the empty string is an
  // ordinary entry with key 2.
  const char* init[] = {"__RESERVE_SILENCE_WORD_ID__", "hello", "hello", ""};
  StringPool* pool = nullptr;
  ASSERT_FALSE(StringPool::CreateFromStrings(a, a, init, 4, &pool));
  EXPECT_EQ(pool->Count(), 3u);
  std::vector<std::string> words;
  for (int i = 0; i < 500; ++i) words.push_back("w" + std::to_string(i * 7919));
  for (size_t i = 0; i < words.size(); ++i) {
    uint32_t key = 0;
    ASSERT_FALSE(pool->AddString(words[i].c_str(), &key));
    // Keys 0 to 2 are taken by the initial strings, so words[0] gets 3 and words[499] gets 502.
    ASSERT_EQ(key, 3 + i);
  }
  uint32_t key = 0, found = 9;
  ASSERT_FALSE(pool->AddString("hello", &key));
  EXPECT_EQ(key, 1u);
  ASSERT_FALSE(pool->GetKey("", &key, &found));
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(key, 2u);
  key = 77;
  // A missing string is a successful call with found 0. The key output stays as it was, hence the
  // 77.
  ASSERT_FALSE(pool->GetKey("absent", &key, &found));
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(key, 77u);
  for (size_t i = 0; i < words.size(); ++i) {
    const char* s = nullptr;
    ASSERT_FALSE(pool->FetchString(static_cast<uint32_t>(3 + i), &s));
    ASSERT_EQ(std::string(s), words[i]);
    ASSERT_FALSE(pool->ReturnString(s));
  }
  const char* s = nullptr;
  // The pool holds 3 + 500 strings, so key 503 is the first one past the end.
  EXPECT_EQ(pool->FetchString(pool->Count(), &s).Kind(), VX_ERRKIND_ARG);
  StringPool::Delete(pool);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ContainersStringPool, ArchiveRoundTripAndSignatures) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  // The last string is three characters but five UTF-8 bytes. Archive lengths count bytes, which
  // is where the second 5 in the size sum comes from.
  const char* init[] = {"alpha", "", "\xC3\xA9t\xC3\xA9"};
  StringPool* pool = nullptr;
  ASSERT_FALSE(StringPool::CreateFromStrings(a, a, init, 3, &pool));
  Seen seen, other;
  StringPoolListener rec{Notify};
  ASSERT_FALSE(pool->AddListener(&rec, &seen));
  // Both registrations share one listener record and differ in their data pointer, which is also
  // what RemoveListener looks for.
  ASSERT_FALSE(pool->AddListener(&rec, &other));
  ASSERT_FALSE(pool->RemoveListener(&other));
  EXPECT_EQ(pool->RemoveListener(&other).Kind(), VX_ERRKIND_ARG);
  uint8_t* bytes = nullptr;
  size_t size = 0;
  ASSERT_FALSE(pool->Archive(a, &bytes, &size));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(other.calls, 0);
  std::vector<uint8_t> archive(bytes, bytes + size);
  // The archive buffer belongs to the caller and goes back to the allocator passed to Archive,
  // after its bytes are copied.
  a.Free(bytes);
  WriteFuzzSeed("string_pool", "three_strings", archive);
  // 4 + (4+5) + (4+0) + (4+5), little-endian count first.
  ASSERT_EQ(archive.size(), 26u);
  EXPECT_EQ(archive[0], 3);
  EXPECT_EQ(archive[4], 5);

  StringPool* copy = nullptr;
  ASSERT_FALSE(StringPool::CreateFromBuffer(a, a, archive.data(), archive.size(), &copy));
  ASSERT_EQ(copy->Count(), 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    const char* s = nullptr;
    ASSERT_FALSE(copy->FetchString(k, &s));
    EXPECT_STREQ(s, init[k]);
  }
  uint32_t valid = 9;
  ASSERT_FALSE(copy->VerifySignature(seen.signature.c_str(), &valid));
  EXPECT_EQ(valid, 1u);
  // A pool that only grew still answers the old signature; one that differs does not.
  uint32_t key = 0;
  ASSERT_FALSE(copy->AddString("more", &key));
  ASSERT_FALSE(copy->VerifySignature(seen.signature.c_str(), &valid));
  EXPECT_EQ(valid, 1u);
  // Same count and same first two strings, so the signature check has to notice the third.
  const char* diff[] = {"alpha", "", "ete"};
  StringPool* different = nullptr;
  ASSERT_FALSE(StringPool::CreateFromStrings(a, a, diff, 3, &different));
  ASSERT_FALSE(different->VerifySignature(seen.signature.c_str(), &valid));
  EXPECT_EQ(valid, 0u);
  // Badly formed signature text is answered with valid 0 and is not an error.
  for (const char* bad : {"", "SP1-", "SP1-0000000Z-0000000000000000", "garbage"}) {
    ASSERT_FALSE(different->VerifySignature(bad, &valid));
    EXPECT_EQ(valid, 0u) << bad;
  }
  char* sig = nullptr;
  ASSERT_FALSE(pool->FetchSignature(a, &sig));
  EXPECT_EQ(std::string(sig), seen.signature);
  a.Free(sig);
  // A listener's failure fails the archive and leaks nothing.
  seen.result = 0x8A5E0009u;
  EXPECT_EQ(pool->Archive(a, &bytes, &size).code, 0x8A5E0009u);
  // A failed archive hands out no buffer, so the caller has nothing to free.
  EXPECT_EQ(bytes, nullptr);
  StringPool::Delete(pool);
  StringPool::Delete(copy);
  StringPool::Delete(different);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ContainersStringPool, MalformedArchivesAreDataErrors) {
  using B = std::vector<uint8_t>;
  // The layout is a four-byte count, then a four-byte length and the bytes of each string. "length
  // beyond size", for example, announces 9 bytes where one is left.
  struct Case {
    const char* label;
    B bytes;
  } cases[] = {
      {"empty", {}},
      {"short count", {1, 0}},
      {"count beyond size", {2, 0, 0, 0, 0, 0, 0, 0}},
      {"huge count", {0xFF, 0xFF, 0xFF, 0xFF}},
      {"length beyond size", {1, 0, 0, 0, 9, 0, 0, 0, 'a'}},
      {"huge length", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
      {"zero byte inside", {1, 0, 0, 0, 2, 0, 0, 0, 'a', 0}},
      {"repeated string", {2, 0, 0, 0, 1, 0, 0, 0, 'a', 1, 0, 0, 0, 'a'}},
      {"trailing bytes", {1, 0, 0, 0, 1, 0, 0, 0, 'a', 'x'}},
      {"truncated second length", {2, 0, 0, 0, 1, 0, 0, 0, 'a', 1, 0, 0}},
  };
  TestHeap heap;
  for (const auto& c : cases) {
    // Starts as a non-null dummy, so a null afterwards shows that the failing call cleared it.
    StringPool* pool = reinterpret_cast<StringPool*>(1);
    Error e = StringPool::CreateFromBuffer(heap.Allocator(), heap.Allocator(), c.bytes.data(), c.bytes.size(),
                                           &pool);
    EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA) << c.label;
    EXPECT_EQ(pool, nullptr) << c.label;
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ContainersStringPool, FailedAddKeepsPoolAndLeaksNothing) {
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    StringPool* pool = nullptr;
    VX_TRY(StringPool::CreateFromStrings(a, a, nullptr, 0, &pool));
    Error e;
    uint32_t i = 0;
    for (; i < 40 && !e; ++i) {
      uint32_t key = 0;
      e = pool->AddString(("s" + std::to_string(i)).c_str(), &key);
    }
    // The loop increments i before it tests e, so a failed add leaves i one too high: if "s5"
    // fails, i is 6 and five strings were kept.
    uint32_t kept = e ? i - 1 : i;
    EXPECT_EQ(pool->Count(), kept);
    for (uint32_t k = 0; k < kept; ++k) {
      uint32_t key = 0, found = 0;
      EXPECT_FALSE(pool->GetKey(("s" + std::to_string(k)).c_str(), &key, &found));
      EXPECT_EQ(found, 1u);
      EXPECT_EQ(key, k);
    }
    StringPool::Delete(pool);
    return e;
  });
}

}  // namespace

}  // namespace orvex
