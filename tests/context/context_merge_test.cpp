// Merging the strings of a second context stream into a loaded context, and
// the two maps' growth, compaction and stored forms.
#include <gtest/gtest.h>

#include "context_test_util.h"

namespace orvex {
namespace {

constexpr uint32_t V = 0x10000;
using Deps = std::vector<std::pair<uint32_t, std::string>>;

// A context over the fake pool with words {w0, w1} (keys 0 and 1).
TestContext* PoolContext(OOCAllocator& a, RefAcMod& model, FakeStringPool& pool) {
  // The pool holds three words but the context takes keys 0 and 1 alone, so w2 is in the pool
  // without being a string of the context until a merge brings key 2.
  pool.strings = {"w0", "w1", "w2"};
  auto bytes = StreamBytes(a, {{BINBLOCKCONTEXT_SECTIONID_STRINGKEYS, V, KeysSection({0, 1})}},
                           {{0x10180010u, "MODEL-A"}, {kContextStringPoolDependency, "pool-A"}});
  BinBlockStreamReader* r = ReaderOver(a, bytes);
  TestContext* ctx = nullptr;
  EXPECT_FALSE(TestContext::Load(a, &model, *r, LoadMode::kPool, &pool, &ctx)) << LastText();
  // The reader is released as soon as the load returns; the tests go on using the context without
  // it.
  r->DecRefCount();
  return ctx;
}

// Reads the strings back in id order. Each one is copied into the result before ReturnString, so
// the list stays valid after further merges and after the context is gone.
std::vector<std::string> Words(TestContext& ctx) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < ctx.GetNbrStrings(); ++i) {
    const char* s = nullptr;
    EXPECT_FALSE(ctx.FetchString(i, &s));
    out.push_back(s != nullptr ? s : "<null>");
    EXPECT_FALSE(ctx.ReturnString(s));
  }
  return out;
}

// One merge into the context {w0, w1}. The sections and deps make up the second stream. Kind 0
// stands for success, and a null text means that the error text is not compared.
struct MergeCase {
  const char* name;
  std::vector<BlockSection> sections;
  Deps deps;
  uint32_t kind;
  const char* text;
  std::vector<std::string> words;  // after the merge
  uint32_t adds;                   // pfAddString calls
};

TEST(ContextMerge, PoolContextMergesKeysWithAndWithoutRekeying) {
  TestHeap setup;
  // Built on a heap of its own, so that it cannot disturb the live block count taken on the heap
  // of each case. In this pool the keys 0, 1 and 2 are p0, p1 and w1.
  std::vector<uint8_t> ownPool = PoolStreamSection(setup.Allocator(), {"p0", "p1", "w1"});
  // With the same pool signature the keys {2, 0} are appended as they are, giving w2 and a second
  // w0, since duplicates are kept. With a pool of its own, the stream's keys {1, 2, 0} mean p1, w1
  // and p0; all three go through pfAddString, even w1, which the context's pool already has. The
  // refused cases keep the two words they began with.
  const MergeCase cases[] = {
      {"same pool", {{BINBLOCKCONTEXT_SECTIONID_STRINGKEYS, V, KeysSection({2, 0})}},
       {{0x10180010u, "MODEL-A"}, {kContextStringPoolDependency, "pool-A"}}, 0, nullptr,
       {"w0", "w1", "w2", "w0"}, 0},
      {"own pool, unknown signature",
       {{BINBLOCKCONTEXT_SECTIONID_STRINGPOOL, V, ownPool},
        {BINBLOCKCONTEXT_SECTIONID_STRINGKEYS, V, KeysSection({1, 2, 0})}},
       {{0x10180010u, "MODEL-A"}, {kContextStringPoolDependency, "pool-Q"}}, 0, nullptr,
       {"w0", "w1", "p1", "w1", "p0"}, 3},
      {"no pool dependency", {{BINBLOCKCONTEXT_SECTIONID_STRINGKEYS, V, KeysSection({1})}},
       {{0x10180010u, "MODEL-A"}}, VX_ERRKIND_DATA, "Stringpool dependency not found", {"w0", "w1"}, 0},
      {"other pool", {{BINBLOCKCONTEXT_SECTIONID_STRINGKEYS, V, KeysSection({1})}},
       {{0x10180010u, "MODEL-A"}, {kContextStringPoolDependency, "pool-Q"}}, VX_ERRKIND_DATA,
       "Stringpool signature not valid", {"w0", "w1"}, 0},
      {"flat list", {{BINBLOCKCONTEXT_SECTIONID_STRINGS, V, StringsSection({"f"})}},
       {{0x10180010u, "MODEL-A"}, {kContextStringPoolDependency, "pool-A"}}, VX_ERRKIND_DATA,
       "Cannot merge flatlist into stringpool", {"w0", "w1"}, 0},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    OOCAllocator& a = heap.Allocator();
    RefAcMod model;
    FakeStringPool pool;
    TestContext* ctx = PoolContext(a, model, pool);
    ASSERT_NE(ctx, nullptr);
    auto bytes = StreamBytes(a, c.sections, c.deps);
    BinBlockStreamReader* r = ReaderOver(a, bytes);
    // No key slots are passed here, so the effect of the merge shows in the context's own strings.
    Error e = ctx->MergeStrings2In1(*r, nullptr, 0);
    EXPECT_EQ(e.Kind(), c.kind);
    if (c.text != nullptr) {
      EXPECT_STREQ(LastText().c_str(), c.text);
    }
    // Also checked after a refused merge: an error must leave the context readable and its strings
    // unchanged.
    EXPECT_EQ(Words(*ctx), c.words);
    // The count covers the load as well as the merge, so a 0 also shows that loading adds nothing
    // to the pool.
    EXPECT_EQ(pool.Count("pfAddString"), c.adds);
    r->DecRefCount();
    ctx->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(ContextMerge, CallersKeySlotsAreRekeyedWithoutKeyMap) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  RefAcMod model;
  FakeStringPool pool;
  // One word is already there, so a key means different things on the two sides: 0 is "a" in the
  // second stream's pool but "w0" in this one.
  pool.strings = {"w0"};
  // The stream has no sections at all, only its dependencies; a pool context loads from that with
  // no strings of its own.
  auto own = StreamBytes(a, {}, {{0x10180010u, "MODEL-A"}, {kContextStringPoolDependency, "pool-A"}});
  BinBlockStreamReader* r0 = ReaderOver(a, own);
  TestContext* ctx = nullptr;
  ASSERT_FALSE(TestContext::Load(a, &model, *r0, LoadMode::kPool, &pool, &ctx)) << LastText();
  r0->DecRefCount();
  auto second = StreamBytes(a, {{BINBLOCKCONTEXT_SECTIONID_STRINGPOOL, V, PoolStreamSection(a, {"a", "b"})}},
                            {{0x10180010u, "MODEL-A"}, {kContextStringPoolDependency, "pool-Q"}});
  BinBlockStreamReader* r = ReaderOver(a, second);
  // On entry the slots hold keys of the stream's pool {"a", "b"}, so slot 0 names "b" and slot 1
  // names "a". The merge overwrites them in place with keys of the context's pool.
  uint32_t keys[2] = {1, 0};
  uint32_t* slots[2] = {&keys[0], &keys[1]};
  ASSERT_FALSE(ctx->MergeStrings2In1(*r, slots, 2)) << LastText();
  // Compared through the pool and not as numbers, so the test does not depend on which keys the
  // pool hands out.
  EXPECT_EQ(pool.strings[keys[0]], "b");
  EXPECT_EQ(pool.strings[keys[1]], "a");
  // A failing add leaves the keys rewritten before it.
  keys[0] = 0;
  keys[1] = 1;
  pool.failAt = pool.calls.size() + 3;  // verify, add, then the second add fails
  EXPECT_EQ(ctx->MergeStrings2In1(*r, slots, 2).Kind(), VX_ERRKIND_CALLBACK);
  EXPECT_STREQ(LastText().c_str(), "pfAddString");
  EXPECT_EQ(pool.strings[keys[0]], "a");
  // Slot 0 has been rewritten and slot 1 still holds the stream's key 1. After a failure the slots
  // are therefore a mix of both pools' keys, and the caller cannot simply pass them in again.
  EXPECT_EQ(keys[1], 1u);
  pool.failAt = 0;
  r->DecRefCount();
  ctx->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ContextMerge, FlatListAppendsAndRefusesAPool) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  RefAcMod model;
  auto own = StreamBytes(a, {{BINBLOCKCONTEXT_SECTIONID_STRINGS, V, StringsSection({"x"})}});
  BinBlockStreamReader* r0 = ReaderOver(a, own);
  TestContext* ctx = nullptr;
  ASSERT_FALSE(TestContext::Load(a, &model, *r0, LoadMode::kPlain, nullptr, &ctx));
  r0->DecRefCount();
  auto flat = StreamBytes(a, {{BINBLOCKCONTEXT_SECTIONID_STRINGS, V, StringsSection({"y", "z"})}});
  BinBlockStreamReader* r = ReaderOver(a, flat);
  ASSERT_FALSE(ctx->MergeStrings2In1(*r, nullptr, 0));
  // Appended strings come after the existing ones in stream order, so "x" keeps id 0 while "y" and
  // "z" become 1 and 2.
  EXPECT_EQ(Words(*ctx), (std::vector<std::string>{"x", "y", "z"}));
  r->DecRefCount();
  // A count beyond the section is refused, not read past its end.
  std::vector<uint8_t> over = StringsSection({"q"});
  // The section starts with its count of strings, which now claims more strings than the single
  // "q" that follows.
  over[0] = 9;
  auto bad = StreamBytes(a, {{BINBLOCKCONTEXT_SECTIONID_STRINGS, V, over}});
  r = ReaderOver(a, bad);
  EXPECT_EQ(ctx->MergeStrings2In1(*r, nullptr, 0).Kind(), VX_ERRKIND_DATA);
  EXPECT_STREQ(LastText().c_str(), "String section ends before its count of strings");
  r->DecRefCount();
  // The mirror image of the "flat list" case above: a context keeps the string storage it was
  // loaded with, and a merge does not convert one kind into the other.
  auto pool = StreamBytes(a, {{BINBLOCKCONTEXT_SECTIONID_STRINGPOOL, V, PoolStreamSection(a, {"p"})}});
  r = ReaderOver(a, pool);
  EXPECT_EQ(ctx->MergeStrings2In1(*r, nullptr, 0).Kind(), VX_ERRKIND_DATA);
  EXPECT_STREQ(LastText().c_str(), "Cannot merge stringpool into flatlist");
  r->DecRefCount();
  ctx->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// ---------------------------------------------------------------- maps

TEST(IdToIdMap, CompactionKeepsOrderAndShrinks) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  ModifiableID2IDMap* m = nullptr;
  ASSERT_FALSE(ModifiableID2IDMap::Create(a, a, &m));
  for (uint32_t v : {10u, 11u, 12u, 13u, 14u}) ASSERT_FALSE(m->AddID(v));
  // Five ids would fit in far less; the first add grows the map by a whole growth step of 128.
  EXPECT_EQ(m->Capacity(), 128u);
  // Invalidating leaves the slots where they are, so 1 and 3 are both indexes into the original
  // five. The ids move only in Compact, where 12 goes from index 2 to 1 and 14 from 4 to 2.
  m->InvalidateID(1);
  m->InvalidateID(3);
  ASSERT_FALSE(m->Compact());
  ASSERT_EQ(m->GetNbrIDs(), 3u);
  EXPECT_EQ(m->MapID(0), 10u);
  EXPECT_EQ(m->MapID(1), 12u);
  EXPECT_EQ(m->MapID(2), 14u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_FALSE(m->IsInvalid(i));
  // Shrinks only when more than 256 slots would be free.
  for (uint32_t i = 0; i < 400; ++i) ASSERT_FALSE(m->AddID(i));
  // 3 + 400 = 403 ids, reached in steps of 128: 128, 256, 384, 512.
  EXPECT_EQ(m->Capacity(), 512u);
  for (uint32_t i = 3; i < 403; ++i) m->InvalidateID(i);
  ASSERT_FALSE(m->Compact());
  // 3 ids remain in 512 slots, so 509 are free and the map shrinks.
  EXPECT_EQ(m->Capacity(), 136u);  // 8 rounded + 128
  for (uint32_t i = 0; i < 3; ++i) m->InvalidateID(i);
  ASSERT_FALSE(m->Compact());
  EXPECT_EQ(m->GetNbrIDs(), 0u);
  // Only 136 slots were free, fewer than the limit for shrinking, yet the capacity drops to 0: a
  // map left empty by Compact is a case of its own.
  EXPECT_EQ(m->Capacity(), 0u);
  ASSERT_FALSE(m->AddID(7));
  EXPECT_EQ(m->Capacity(), 128u);
  uint32_t v = 0;
  EXPECT_FALSE(m->Lookup(1, &v));
  m->SetIndexGrowthDelta(130);
  // The delta is rounded up to a multiple of 8 and is never below 128, so 130 gives 136 and 5
  // gives 128.
  EXPECT_EQ(m->GrowthDelta(), 136u);
  m->SetIndexGrowthDelta(5);
  EXPECT_EQ(m->GrowthDelta(), 128u);
  ModifiableID2IDMap::Delete(a, m);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(IdToIdMap, ReadRefusesShortSectionsAndRoundTrips) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  // These sizes are all too short for one 4-byte id. The interruptible reader reports that as a
  // data error, while CreateFromStream accepts it and gives an empty map.
  for (uint32_t size = 0; size < 4; ++size) {
    std::vector<uint8_t> b(size, 1);
    SectionData d(b.data(), size);
    ModifiableID2IDMap* m = nullptr;
    uint32_t cut = 0;
    EXPECT_EQ(ModifiableID2IDMap::CreateFromStreamInterruptible(a, d, &m, &cut).Kind(), VX_ERRKIND_DATA);
    EXPECT_STREQ(LastText().c_str(), "size of initial buffer too small");
    SectionData d2(b.data(), size);
    ASSERT_FALSE(ModifiableID2IDMap::CreateFromStream(a, a, d2, &m));
    EXPECT_EQ(m->GetNbrIDs(), 0u);
    ModifiableID2IDMap::Delete(a, m);
  }
  std::vector<uint8_t> keys = KeysSection({5, 0xFFFFFFFFu, 9});
  keys.push_back(0xAA);  // a trailing part word is not an id
  SectionData d(keys.data(), static_cast<uint32_t>(keys.size()));
  ModifiableID2IDMap* m = nullptr;
  uint32_t cut = 0;
  ASSERT_FALSE(ModifiableID2IDMap::CreateFromStreamInterruptible(a, d, &m, &cut));
  ASSERT_EQ(m->GetNbrIDs(), 3u);
  // Reading rounds 3 ids up to 8 slots and adds no growth step, unlike AddID.
  EXPECT_EQ(m->Capacity(), 8u);
  // 8 bytes are two ids, so 5 and 0xFFFFFFFF are appended a second time.
  ASSERT_FALSE(m->MergeFromBuffer(keys.data(), 8));
  EXPECT_EQ(m->GetNbrIDs(), 5u);
  EXPECT_EQ(m->Capacity(), 16u);
  auto bytes = BlockBytes(a, [&](BinBlockStreamWriter& w) {
    ASSERT_FALSE(w.OpenSection(1, V));
    ASSERT_FALSE(m->Archive(w));
    ASSERT_FALSE(w.CloseSection());
  });
  BinBlockStreamReader* r = ReaderOver(a, bytes);
  BinBlockSection s;
  ASSERT_FALSE(r->OpenSection(1, 0, V, &s));
  // The stored form is the bare ids with no count in front. 0xFFFFFFFF is written like the others,
  // and the odd byte 0xAA is gone.
  EXPECT_EQ(std::vector<uint8_t>(s.data, s.data + s.size), KeysSection({5, 0xFFFFFFFFu, 9, 5, 0xFFFFFFFFu}));
  r->DecRefCount();
  ModifiableID2IDMap::Delete(a, m);
  SectionData dc(keys.data(), 8);
  dc.interrupted = 1;
  // An interrupted read is not an error: the call succeeds with a null map, so a caller has to
  // look at the cut flag before using the map.
  ASSERT_FALSE(ModifiableID2IDMap::CreateFromStreamInterruptible(a, dc, &m, &cut));
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(cut, 1u);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(IdToStringMap, PoolBoundaryCompactionAndGrowth) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  ModifiableID2StringMap* m = nullptr;
  ASSERT_FALSE(ModifiableID2StringMap::Create(a, a, &m));
  // The zero counts towards the size: 255 characters take 256 bytes and are pooled, 256 characters
  // take 257 and are not.
  const std::string s255(255, 'x'), s256(256, 'y');
  ASSERT_FALSE(m->AddWord(s255.c_str()));
  ASSERT_FALSE(m->AddWord(s256.c_str()));
  ASSERT_FALSE(m->AddWord("ab"));
  EXPECT_TRUE(m->IsPooled(0));
  EXPECT_FALSE(m->IsPooled(1));
  EXPECT_EQ(m->GetByteTotal(), 256u + 257u + 3u);
  // A released pool block is reused by the next string of its size.
  const char* ab = m->MapID(2);
  m->InvalidateID(2);
  EXPECT_EQ(m->MapID(2), nullptr);
  ASSERT_FALSE(m->AddWord("cd"));
  // The block is reused but the id is not: "cd" gets id 3, and id 2 stays invalid until Compact.
  EXPECT_EQ(m->MapID(3), ab);
  m->InvalidateID(1);
  ASSERT_FALSE(m->Compact());
  // Ids 1 and 2 are dropped, so "cd" moves from id 3 to id 1 and the total loses 257 + 3 bytes.
  ASSERT_EQ(m->GetNbrIDs(), 2u);
  EXPECT_EQ(m->MapID(0), s255);
  EXPECT_STREQ(m->MapID(1), "cd");
  EXPECT_EQ(m->GetByteTotal(), 256u + 3u);
  const char five[] = "a\0b\0c\0d\0e";
  // sizeof is 10 here: five letters, four written zeros and the literal's own final zero, which
  // ends "e".
  ASSERT_FALSE(m->MergeFromBuffer(reinterpret_cast<const uint8_t*>(five), sizeof five, 5));
  EXPECT_EQ(m->GrowthDelta(), 100u);
  std::vector<uint8_t> many(500, 0);
  ASSERT_FALSE(m->MergeFromBuffer(many.data(), 500, 500));  // 500 empty strings
  // Merging 5 strings left the delta at 100; merging more than that raises it to the number
  // merged. The ids add up to 2 + 5 + 500 = 507.
  EXPECT_EQ(m->GrowthDelta(), 500u);
  EXPECT_EQ(m->GetNbrIDs(), 507u);
  ModifiableID2StringMap::Delete(a, m);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(IdToStringMap, ReadsEveryChunkSizeAlike) {
  // Each string with its zero fits in 6 bytes, so it crosses at most one
  // boundary of chunks of 6 bytes or more; with 2-byte chunks "hello" crosses two.
  const std::vector<std::string> words = {"", "a", "hello", "end", "x"};
  const std::vector<uint8_t> section = StringsSection(words);
  // With their zeros the strings take 1 + 2 + 6 + 4 + 2 = 15 bytes, so the small chunks cut at
  // different places and the two largest deliver the section whole.
  for (uint32_t chunk : {2u, 6u, 7u, 8u, 64u, 4096u}) {
    SCOPED_TRACE(chunk);
    TestHeap heap;
    OOCAllocator& a = heap.Allocator();
    SectionData d(section.data(), static_cast<uint32_t>(section.size()), chunk);
    ModifiableID2StringMap* m = nullptr;
    uint32_t cut = 0;
    Error e = ModifiableID2StringMap::CreateFromStreamInterruptible(a, d, &m, &cut);
    if (chunk == 2) {
      EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA);
      // A failed read hands out no partly filled map, and the block count below shows that it
      // frees what it had built.
      EXPECT_EQ(m, nullptr);
    } else {
      ASSERT_FALSE(e) << LastText();
      ASSERT_EQ(m->GetNbrIDs(), words.size());
      for (uint32_t i = 0; i < words.size(); ++i) EXPECT_EQ(m->MapID(i), words[i]);
      ModifiableID2StringMap::Delete(a, m);
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

}  // namespace
}  // namespace orvex
