// The Context base: string modes and their refusals, string reads across
// chunk boundaries, dependencies, merges, interruptions and archives.
#include <gtest/gtest.h>

#include <cstring>

#include "context/context_params.h"
#include "context_test_util.h"
#include "platform/stream/stream_reg.h"
#include "support/faulty_in.h"
#include "support/fuzz_seed.h"

namespace orvex {
namespace {

// The section version these tests write. RefusedSectionVersion shows that a strings section with
// 0x20000 is refused and that 0x10000 is the version expected.
constexpr uint32_t V = 0x10000;

// One combination of load mode and string sections. When refusal is set, the load must fail with
// exactly that text and hasStrings is not looked at.
struct ModeCase {
  const char* name;
  LoadMode mode;
  bool strings, pool, keys;  // sections present
  const char* refusal;       // null: loads
  bool hasStrings;
};

// The interruptible and plain modes refuse the same combinations but with different texts, so both
// forms are listed. Each case has its own heap, model and pool, which lets the closing checks
// demand zero.
TEST(ContextStringModes, SectionsAndRefusals) {
  const ModeCase cases[] = {
      {"none", LoadMode::kPlain, false, false, false, nullptr, false},
      {"flat", LoadMode::kPlain, true, false, false, nullptr, true},
      {"own pool", LoadMode::kPlain, false, true, false, nullptr, true},
      {"own pool and keys", LoadMode::kPlain, false, true, true, nullptr, true},
      {"keys without pool", LoadMode::kPlain, false, false, true,
       "Corrupted buffer, internal string pool section is missing!", false},
      {"both", LoadMode::kPlain, true, true, false, "Cannot have both flatlist and stringpool sections", false},
      {"both, interruptible", LoadMode::kInterruptible, true, true, false,
       "Cannot have both: flat list and string pool section.", false},
      {"app pool and keys", LoadMode::kPool, false, false, true, nullptr, true},
      {"app pool over own pool", LoadMode::kPool, false, true, false, "Internal stringpool buffer exist in the buffer!",
       false},
      {"app pool over flat", LoadMode::kPool, true, false, false, "Internal flatlist stringmap exists in the buffer!",
       false},
      {"app pool over own pool, interruptible", LoadMode::kInterruptiblePool, false, true, false,
       "Unexpected internal string pool section exists in the buffer!", false},
      {"app pool over flat, interruptible", LoadMode::kInterruptiblePool, true, false, false,
       "Unexpected internal flat list string map exists in the buffer!", false},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    OOCAllocator& a = heap.Allocator();
    // Counts the references taken on it: 1 while a loaded context lives, and 0 after a refused
    // load or a released context.
    RefAcMod model;
    FakeStringPool pool;
    pool.strings = {"zero", "one", "two"};
    std::vector<BlockSection> sections;
    if (c.strings) sections.push_back({BINBLOCKCONTEXT_SECTIONID_STRINGS, V, StringsSection({"alpha", "beta"})});
    if (c.pool) sections.push_back({BINBLOCKCONTEXT_SECTIONID_STRINGPOOL, V, PoolStreamSection(a, {"x", "y", "z"})});
    if (c.keys) sections.push_back({BINBLOCKCONTEXT_SECTIONID_STRINGKEYS, V, KeysSection({2, 0})});
    std::vector<std::pair<uint32_t, std::string>> deps = {{0x10180010u, "MODEL-A"}};
    if (c.mode == LoadMode::kPool || c.mode == LoadMode::kInterruptiblePool)
      deps.push_back({kContextStringPoolDependency, "pool-A"});
    if (c.pool) {
      // An owned pool's stream names the pool's own signature.
      StringPool* p = nullptr;
      // The same three strings as in the section above, so that the signature computed here equals
      // that of the pool in the stream. The two lists have to be changed together.
      const char* xyz[] = {"x", "y", "z"};
      ASSERT_FALSE(StringPool::CreateFromStrings(a, a, xyz, 3, &p));
      char* sig = nullptr;
      ASSERT_FALSE(p->FetchSignature(a, &sig));
      deps.push_back({kContextStringPoolDependency, sig});
      // FetchSignature hands over a string that the caller frees with the allocator it passed in.
      // deps has already copied it into a std::string.
      a.Free(sig);
      StringPool::Delete(p);
    }
    std::vector<uint8_t> bytes = StreamBytes(a, sections, deps);
    std::vector<uint8_t> seed(bytes.size() + 1, 7);  // chunk-size byte, then the stream
    std::memcpy(seed.data() + 1, bytes.data(), bytes.size());
    // c is a reference into the array, so the pointer difference is the row index and the files
    // are named mode0.bin, mode1.bin and so on. Reordering the rows renames the seeds.
    WriteFuzzSeed("context_id_maps", std::string("mode") + std::to_string(&c - cases) + ".bin", seed);
    BinBlockStreamReader* r = ReaderOver(a, bytes);
    TestContext* ctx = nullptr;
    const bool usesPool = c.mode == LoadMode::kPool || c.mode == LoadMode::kInterruptiblePool;
    Error e = TestContext::Load(a, &model, *r, c.mode, usesPool ? &pool : nullptr, &ctx);
    if (c.refusal != nullptr) {
      EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA);
      EXPECT_STREQ(LastText().c_str(), c.refusal);
      EXPECT_EQ(ctx, nullptr);
    } else {
      ASSERT_FALSE(e) << LastText();
      EXPECT_EQ(ctx->HasStrings(), c.hasStrings);
      const char* s = nullptr;
      // Word 1 shows which mapping is in use. With keys {2, 0} it leads to key 0, so "x" or
      // "zero"; without keys the word id is the key, so "y"; a flat list is indexed directly, so
      // "beta".
      ASSERT_FALSE(ctx->FetchString(1, &s));
      if (c.strings) { EXPECT_STREQ(s, "beta"); }
      if (c.pool) { EXPECT_STREQ(s, c.keys ? "x" : "y"); }   // key 0 of "x y z", or word id 1 itself
      if (usesPool) { EXPECT_STREQ(s, "zero"); }              // keys {2, 0}: word 1 is key 0
      if (!c.hasStrings) { EXPECT_EQ(s, nullptr); }
      // Returning is allowed even when the fetch gave null, as it does in the case without
      // sections.
      EXPECT_FALSE(ctx->ReturnString(s));
      // The count comes from the keys or the flat list, not from the pool: an owned pool of three
      // strings without a keys section reports 0, and with keys {2, 0} it reports 2.
      EXPECT_EQ(ctx->GetNbrStrings(), c.keys ? 2u : c.strings ? 2u : 0u);
      EXPECT_EQ(model.refs, 1);
      ctx->DecRefCount();
    }
    r->DecRefCount();
    // Holds for both branches: a refused load must drop the model, the pool listener and any
    // borrowed string by itself, since the caller receives no context to release.
    EXPECT_EQ(model.refs, 0);
    EXPECT_EQ(pool.listeners.size(), 0u);
    EXPECT_EQ(pool.loans, 0);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(ContextStringModes, AppPoolWithoutKeysUsesWordIdsAsKeys) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  RefAcMod model;
  FakeStringPool pool;
  pool.strings = {"zero", "one", "two"};
  auto bytes = StreamBytes(a, {}, {{0x10180010u, "MODEL-A"}, {kContextStringPoolDependency, "pool-A"}});
  BinBlockStreamReader* r = ReaderOver(a, bytes);
  TestContext* ctx = nullptr;
  ASSERT_FALSE(TestContext::Load(a, &model, *r, LoadMode::kPool, &pool, &ctx)) << LastText();
  const char* s = nullptr;
  ASSERT_FALSE(ctx->FetchString(2, &s));
  EXPECT_STREQ(s, "two");
  ASSERT_FALSE(ctx->ReturnString(s));
  // A failing application callback surfaces as a callback error that names the callback without
  // its "pf" prefix.
  pool.failOn = "pfFetchString";
  EXPECT_EQ(ctx->FetchString(0, &s).Kind(), VX_ERRKIND_CALLBACK);
  EXPECT_STREQ(LastText().c_str(), "FetchString");
  pool.failOn = "pfReturnString";
  EXPECT_EQ(ctx->ReturnString("x").Kind(), VX_ERRKIND_CALLBACK);
  EXPECT_STREQ(LastText().c_str(), "ReturnString");
  // Cleared before the release, so that no callback made while the context goes away is told to
  // fail.
  pool.failOn.clear();
  ctx->DecRefCount();
  r->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ContextStringModes, NoStringsFetchesNothingAndCallsNoCallback) {
  TestHeap heap;
  RefAcMod model;
  TestContext* ctx = nullptr;
  ASSERT_FALSE(OOC_CreateObject(heap.Allocator(), &ctx, [](TestContext* c) { return c->InitForBuilder(); },
                                &heap.Allocator(), &heap.Allocator(), &model));
  // Preset to a real string so that the null below proves the fetch wrote its output although
  // there was nothing to fetch.
  const char* s = "x";
  EXPECT_FALSE(ctx->FetchString(0, &s));
  EXPECT_EQ(s, nullptr);
  uint32_t hi = 0, lo = 0;
  EXPECT_FALSE(ctx->GetUserID(7, &hi, &lo));
  // Without user IDs the base answers all ones in both halves, unlike UswContext, which answers
  // zeros.
  EXPECT_EQ(hi, 0xFFFFFFFFu);
  EXPECT_EQ(lo, 0xFFFFFFFFu);
  EXPECT_FALSE(ctx->NotifyLoaded(nullptr));
  EXPECT_TRUE(ctx->IsLoaded());
  Error e = ctx->NotifyLoaded(nullptr);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_ARG);
  EXPECT_STREQ(LastText().c_str(), "hCtx : Cannot load context on 2 recognizers");
  // A refused second load must not disturb the first. The context stays loaded, and after one
  // unload it can be loaded again.
  EXPECT_TRUE(ctx->IsLoaded());
  EXPECT_FALSE(ctx->NotifyUnloaded(nullptr));
  EXPECT_FALSE(ctx->NotifyLoaded(nullptr));
  ctx->DecRefCount();
  EXPECT_EQ(model.refs, 0);
}

struct ReservedCase {
  const char* name;
  bool heldBefore;
  const char* failOn;
  // The text is not uniform: GetKey and AddString are reported without the "pf" prefix,
  // pfAddListener with it.
  const char* error;  // callback name, or null
};

TEST(ContextBuilderPool, ReservesTheSilenceWordAsWordZero) {
  const ReservedCase cases[] = {
      {"new pool", false, "", nullptr},
      {"pool that holds it", true, "", nullptr},
      {"get key fails", false, "pfGetKey", "GetKey"},
      {"add fails", false, "pfAddString", "AddString"},
      {"listener refused", false, "pfAddListener", "pfAddListener"},
  };
  for (const ReservedCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    OOCAllocator& a = heap.Allocator();
    FakeStringPool pool;
    // Two strings take keys 0 and 1, so the silence word is at key 2 whether the context adds it
    // or finds it there. That makes word id and pool key differ, which a mix-up of the two would
    // reveal.
    pool.strings = {"w0", "w1"};
    if (c.heldBefore) pool.strings.push_back(kReservedSilenceWord);
    pool.failOn = c.failOn;
    TestContext* ctx = nullptr;
    Error e = OOC_CreateObject(
        a, &ctx,
        [&](TestContext* t) { return t->InitForBuilderWithStringPool(&FakeStringPool::Interface(), &pool); }, &a, &a,
        nullptr);
    if (c.error != nullptr) {
      EXPECT_EQ(e.Kind(), VX_ERRKIND_CALLBACK);
      EXPECT_STREQ(LastText().c_str(), c.error);
    } else {
      ASSERT_FALSE(e) << LastText();
      // A word the pool already holds is looked up and not added a second time.
      EXPECT_EQ(pool.Count("pfAddString"), c.heldBefore ? 0u : 1u);
      ASSERT_EQ(ctx->GetNrKeys(), 1u);
      // Word 0 maps to pool key 2. Words added later follow it, so "hello" becomes word 1.
      EXPECT_EQ(ctx->BorrowStringKeys()->MapID(0), 2u);
      uint32_t key = 0;
      ASSERT_FALSE(ctx->AddString("hello", &key));
      EXPECT_EQ(ctx->GetNrKeys(), 2u);
      const char* s = nullptr;
      ASSERT_FALSE(ctx->FetchString(1, &s));
      EXPECT_STREQ(s, "hello");
      ASSERT_FALSE(ctx->ReturnString(s));
      ctx->DecRefCount();
    }
    // Also covers the failed cases, where no context is left to release: the failed init must have
    // removed its listener and freed its blocks.
    EXPECT_EQ(pool.listeners.size(), 0u);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

struct ChunkCase {
  uint32_t chunk;
  const char* error;  // null: read whole
};

// The four-byte count fills bytes 0 to 3, the first string with its zero bytes 4 to 14, and "k"
// with its zero bytes 15 and 16. Chunk size 8 splits each string over two chunks, which is
// accepted. Sizes 5 and 4 spread the first over three, such as 4, 5 to 9 and 10 to 14, which is
// refused.
TEST(ContextStrings, StringsCrossingChunkBoundaries) {
  // "abcdefghij" starts at byte 4 and ends (with its zero) at byte 14.
  const ChunkCase cases[] = {
      {64, nullptr},  // within one chunk
      {8, nullptr},   // crosses the boundary at 8
      {5, "String section contains too long word"},  // crosses 5 and 10
      {4, "String section contains too long word"},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.chunk);
    TestHeap heap;
    OOCAllocator& a = heap.Allocator();
    RefAcMod model;
    auto bytes = StreamBytes(a, {{BINBLOCKCONTEXT_SECTIONID_STRINGS, V, StringsSection({"abcdefghij", "k"})}});
    BinBlockStreamReader* r = ReaderOver(a, bytes);
    TestContext* ctx = nullptr;
    Error e = TestContext::Load(a, &model, *r, LoadMode::kPlain, nullptr, &ctx, c.chunk);
    if (c.error == nullptr) {
      ASSERT_FALSE(e) << LastText();
      EXPECT_STREQ(ctx->BorrowFlatStrings()->MapID(0), "abcdefghij");
      EXPECT_STREQ(ctx->BorrowFlatStrings()->MapID(1), "k");
      ctx->DecRefCount();
    } else {
      EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA);
      EXPECT_STREQ(LastText().c_str(), c.error);
    }
    r->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(ContextStrings, TruncatedOrOvercountedSectionIsRefused) {
  struct Case {
    std::vector<uint8_t> section;
    const char* error;
  };
  std::vector<uint8_t> truncated = StringsSection({"one", "two"});
  truncated[0] = 3;  // says three strings, holds two
  std::vector<uint8_t> noZero = StringsSection({"one"});
  // Drops the last string's closing zero. The count is right, but the section ends inside the
  // string.
  noZero.pop_back();
  std::vector<uint8_t> huge = StringsSection({"a"});
  // The count is stored low byte first, so 1 becomes 0x7F000001. A count from the stream can't be
  // taken at its word; reading must stop where the section's bytes end.
  huge[3] = 0x7F;
  const Case cases[] = {
      {truncated, "String section ends before its count of strings"},
      {noZero, "String section ends before its count of strings"},
      {huge, "String section ends before its count of strings"},
      {{1, 0, 0}, "String data cannot be smaller than 4 bytes."},
  };
  for (const Case& c : cases) {
    TestHeap heap;
    OOCAllocator& a = heap.Allocator();
    RefAcMod model;
    auto bytes = StreamBytes(a, {{BINBLOCKCONTEXT_SECTIONID_STRINGS, V, c.section}});
    BinBlockStreamReader* r = ReaderOver(a, bytes);
    TestContext* ctx = nullptr;
    EXPECT_EQ(TestContext::Load(a, &model, *r, LoadMode::kPlain, nullptr, &ctx).Kind(), VX_ERRKIND_DATA);
    EXPECT_STREQ(LastText().c_str(), c.error);
    r->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(ContextStrings, RefusedSectionVersion) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  RefAcMod model;
  auto bytes = StreamBytes(a, {{BINBLOCKCONTEXT_SECTIONID_STRINGS, 0x20000, StringsSection({"a"})}});
  BinBlockStreamReader* r = ReaderOver(a, bytes);
  TestContext* ctx = nullptr;
  EXPECT_EQ(TestContext::Load(a, &model, *r, LoadMode::kPlain, nullptr, &ctx).Kind(), VX_ERRKIND_VERSION);
  // A version error carries both numbers, the one the reader accepts and the one found in the
  // stream.
  EXPECT_EQ(err_LastInfo().expected, 0x10000u);
  EXPECT_EQ(err_LastInfo().found, 0x20000u);
  r->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// kind 0 means the check passes. A null text on a failing row marks a model mismatch, whose
// message is not compared; the loop relies on this below.
struct DepCase {
  const char* name;
  std::vector<std::pair<uint32_t, std::string>> deps;
  std::string poolSignature;
  uint32_t kind;
  const char* text;
  // 0 proves the pool was not asked, either because the model check failed first or because there
  // was no signature to compare.
  uint32_t poolCalls;  // callbacks after the listener was added
};

TEST(ContextDependencies, ModelFirstThenPool) {
  const DepCase cases[] = {
      {"matches", {{0x10180010u, "MODEL-A"}, {kContextStringPoolDependency, "pool-A"}}, "", 0, nullptr, 1},
      {"other model", {{0x10180010u, "MODEL-B"}, {kContextStringPoolDependency, "pool-A"}}, "", VX_ERRKIND_DATA,
       nullptr, 0},
      {"no model", {{kContextStringPoolDependency, "pool-A"}}, "", VX_ERRKIND_DATA, nullptr, 0},
      {"no pool dependency", {{0x10180010u, "MODEL-A"}}, "", VX_ERRKIND_DATA,
       "Buffer not compatible (stringpool dependency not found)", 0},
      {"pool refuses", {{0x10180010u, "MODEL-A"}, {kContextStringPoolDependency, "pool-Z"}}, "", VX_ERRKIND_DATA,
       "Buffer not compatible (invalid internal strigpool signature)", 1},
      {"signature from the pool", {{0x10180010u, "MODEL-A"}}, "pool-A", 0, nullptr, 1},
  };
  for (const DepCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    OOCAllocator& a = heap.Allocator();
    RefAcMod model;
    FakeStringPool pool;
    auto bytes = StreamBytes(a, {}, c.deps);
    BinBlockStreamReader* r = ReaderOver(a, bytes);
    TestContext* ctx = nullptr;
    uint32_t cut = 0;
    // Created and initialised by hand, not through Load, so that CheckDependencies can be run
    // alone and more than once on the same reader.
    ASSERT_FALSE(OOC_NewObject(a, &ctx, &a, &a, &model));
    ASSERT_FALSE(ctx->InitFromStreamWithStringPool(*r, &FakeStringPool::Interface(), &pool, &cut));
    // A signature the pool has published stands in for a dependency missing from the stream. The
    // row without one fails, and the row with "pool-A" passes after one callback.
    if (!c.poolSignature.empty()) {
      pool.signature = c.poolSignature;
      ASSERT_EQ(pool.Publish(), 0u);
      EXPECT_STREQ(ctx->BorrowPoolSignature(), "pool-A");
    }
    // Counted from here so that the calls made while attaching to the pool and publishing are left
    // out.
    const size_t before = pool.calls.size();
    Error e = ctx->CheckDependencies(*r, 0);
    EXPECT_EQ(e.Kind(), c.kind);
    if (c.text != nullptr) { EXPECT_STREQ(LastText().c_str(), c.text); }
    EXPECT_EQ(pool.calls.size() - before, c.poolCalls);
    // A skipped pool check asks only for the model.
    if (c.kind == 0 || c.text != nullptr) { EXPECT_FALSE(ctx->CheckDependencies(*r, 1)); }
    ctx->DecRefCount();
    r->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(ContextArchive, RecordsModelAndKnownPoolSignature) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  RefAcMod model;
  FakeStringPool pool;
  TestContext* ctx = nullptr;
  ASSERT_FALSE(OOC_CreateObject(
      a, &ctx, [&](TestContext* t) { return t->InitForBuilderWithStringPool(&FakeStringPool::Interface(), &pool); },
      &a, &a, &model));
  ASSERT_FALSE(ctx->InitCommonParams());
  // Archives the context and reads it back. deps is 1 for the model alone and 2 once a pool
  // signature is known.
  auto check = [&](uint32_t deps, const char* sig) {
    auto bytes = ArchiveBytes(a, *ctx);
    BinBlockStreamReader* r = ReaderOver(a, bytes);
    EXPECT_EQ(r->GetNbrDependencies(), deps);
    EXPECT_FALSE(r->CheckDependency(0x10180010u, "MODEL-A"));
    if (sig != nullptr) { EXPECT_FALSE(r->CheckDependency(kContextStringPoolDependency, sig)); }
    // An application's pool is not archived; its keys are.
    EXPECT_FALSE(r->HasSection(BINBLOCKCONTEXT_SECTIONID_STRINGPOOL));
    // Present although no word was added by the test, because attaching to the application's pool
    // already reserved the silence word as word 0.
    EXPECT_TRUE(r->HasSection(BINBLOCKCONTEXT_SECTIONID_STRINGKEYS));
    EXPECT_TRUE(r->HasSection(BINBLOCKCONTEXT_SECTIONID_PARAMS));
    r->DecRefCount();
  };
  check(1, nullptr);  // the pool never archived itself
  pool.signature = "pool-long-signature";
  // Publishing is what tells the context the signature. Setting pool.signature alone changes
  // nothing in the archive until then.
  ASSERT_EQ(pool.Publish(), 0u);
  check(2, "pool-long-signature");
  pool.signature = "pool-LONG-signature";  // same length: overwritten in place
  ASSERT_EQ(pool.Publish(), 0u);
  check(2, "pool-LONG-signature");
  ctx->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ContextArchive, RoundTripOfFlatListAndOwnedPool) {
  for (uint32_t flags : {kContextFlatStrings, 0u}) {
    SCOPED_TRACE(flags);
    TestHeap heap;
    OOCAllocator& a = heap.Allocator();
    RefAcMod model;
    TestContext* ctx = nullptr;
    ASSERT_FALSE(OOC_CreateObject(a, &ctx, [](TestContext* t) { return t->InitForBuilder(); }, &a, &a, &model));
    ASSERT_FALSE(ctx->InitCommonParams());
    // kContextFlatStrings makes a flat list and 0 an owned pool. The two are filled by different
    // calls but must read back the same way.
    ASSERT_FALSE(ctx->CreateStringPool(flags));
    const char* words[] = {"red", "green", "", "blue"};
    for (const char* w : words) {
      uint32_t key = 0;
      if (flags) ASSERT_FALSE(ctx->BorrowFlatStrings()->AddWord(w));
      else ASSERT_FALSE(ctx->AddString(w, &key));
    }
    ASSERT_FALSE(ctx->SetParam(VX_CTXPARAM_TS, 700));
    auto bytes = ArchiveBytes(a, *ctx);
    // The archive bytes stand on their own, so the context that wrote them can go before they are
    // read.
    ctx->DecRefCount();
    BinBlockStreamReader* r = ReaderOver(a, bytes);
    TestContext* back = nullptr;
    ASSERT_FALSE(TestContext::Load(a, &model, *r, LoadMode::kPlain, nullptr, &back)) << LastText();
    // No silence word is reserved on this path: the four words get ids 0 to 3 and "red" is word 0.
    // The owned pool also reports 4, since AddString recorded a key for each word.
    EXPECT_EQ(back->GetNbrStrings(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
      const char* s = nullptr;
      ASSERT_FALSE(back->FetchString(i, &s));
      EXPECT_STREQ(s, words[i]);
      ASSERT_FALSE(back->ReturnString(s));
    }
    uint32_t ts = 0;
    ASSERT_FALSE(back->GetParam(VX_CTXPARAM_TS, &ts));
    EXPECT_EQ(ts, 700u);
    // A computed parameter is refreshed first and then read through the ordinary GetParam.
    ASSERT_FALSE(back->UpdateComputedParam(VX_CTXPARAM_ACCURACY));
    uint32_t acc = 0;
    ASSERT_FALSE(back->GetParam(VX_CTXPARAM_ACCURACY, &acc));
    EXPECT_EQ(acc, kTestComputedAccuracy);
    back->DecRefCount();
    r->DecRefCount();
    EXPECT_EQ(model.refs, 0);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(ContextArchive, LoadingSurvivesEveryFailedAllocation) {
  TestHeap setup;
  RefAcMod model;
  std::vector<uint8_t> bytes;
  {
    // The archive is built on a separate heap, so that the sweep fails only allocations made while
    // reading and loading.
    OOCAllocator& a = setup.Allocator();
    TestContext* ctx = nullptr;
    ASSERT_FALSE(OOC_CreateObject(a, &ctx, [](TestContext* t) { return t->InitForBuilder(); }, &a, &a, &model));
    ASSERT_FALSE(ctx->InitCommonParams());
    ASSERT_FALSE(ctx->CreateStringPool(0));
    uint32_t key = 0;
    ASSERT_FALSE(ctx->AddString("one", &key));
    ASSERT_FALSE(ctx->AddString("two", &key));
    bytes = ArchiveBytes(a, *ctx);
    ctx->DecRefCount();
  }
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    BinBlockStreamReader* r = nullptr;
    VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &r));
    TestContext* ctx = nullptr;
    Error e = TestContext::Load(a, &model, *r, LoadMode::kPlain, nullptr, &ctx);
    if (!e) {
      const char* s = nullptr;
      e = ctx->FetchString(1, &s);
      // A wrong string is turned into an error, so that a run which loads but reads back bad data
      // does not pass for a success.
      if (!e && std::strcmp(s, "two") != 0) e = err_GenerateErrorInternal();
      // s is still null when the fetch failed. When it was filled, it goes back before the context
      // is released, whatever the comparison said.
      if (s != nullptr) (void)ctx->ReturnString(s);
      ctx->DecRefCount();
    }
    r->DecRefCount();
    return e;
  });
  // The model is shared by all runs of the sweep, so a reference leaked by any one of them leaves
  // this above 0.
  EXPECT_EQ(model.refs, 0);
}

TEST(ContextArchive, StreamsCutAtEveryByte) {
  TestHeap setup;
  RefAcMod model;
  OOCAllocator& sa = setup.Allocator();
  TestContext* ctx = nullptr;
  ASSERT_FALSE(OOC_CreateObject(sa, &ctx, [](TestContext* t) { return t->InitForBuilder(); }, &sa, &sa, &model));
  ASSERT_FALSE(ctx->InitCommonParams());
  ASSERT_FALSE(ctx->CreateStringPool(kContextFlatStrings));
  ASSERT_FALSE(ctx->BorrowFlatStrings()->AddWord("word"));
  std::vector<uint8_t> bytes = ArchiveBytes(sa, *ctx);
  ctx->DecRefCount();
  for (LoadMode mode : {LoadMode::kInterruptible, LoadMode::kPlain, LoadMode::kInterruptiblePool, LoadMode::kPool}) {
    // Stops one short of the full size, so each stream lacks at least its last byte and counts as
    // interrupted.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      SCOPED_TRACE(cut);
      TestHeap heap;
      OOCAllocator& a = heap.Allocator();
      FakeStringPool pool;
      const bool withPool = mode == LoadMode::kPool || mode == LoadMode::kInterruptiblePool;
      FaultyIn in{&bytes, cut};
      in.error = VX_STREAM_INTERRUPTED;
      StreamIn stream;
      ASSERT_FALSE(stm_StreamInRegister(&FaultyIn::Funcs(), &in, nullptr, &stream));
      uint32_t interrupted = 0;
      BinBlockStreamReader* r = nullptr;
      // Making the reader succeeds on a cut stream and only sets the flag. Whether that is an
      // error is left to the load mode.
      ASSERT_FALSE(stm_CreateBinBlockStreamReader(a, stream, 0, &interrupted, &r)) << LastText();
      ASSERT_EQ(interrupted, 1u);
      TestContext* loaded = nullptr;
      Error e = TestContext::Load(a, &model, *r, mode, withPool ? &pool : nullptr, &loaded);
      EXPECT_TRUE(pool.listeners.empty());
      if (mode == LoadMode::kInterruptible || mode == LoadMode::kInterruptiblePool) {
        // Interruptible modes return success with a null context, so callers must check the
        // pointer. The archive holds a flat list, which the pool modes refuse in a whole stream;
        // here the interruption is reported instead, at every cut.
        EXPECT_FALSE(e);
      } else {
        EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA);
        EXPECT_STREQ(LastText().c_str(), "Stream can not be interrupted");
      }
      EXPECT_EQ(loaded, nullptr);
      r->DecRefCount();
      EXPECT_EQ(model.refs, 0);
      EXPECT_EQ(heap.LiveBlocks(), 0u);
    }
  }
}

TEST(BlockWriter, SecondOpenAndSync) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  auto bytes = BlockBytes(a, [&](BinBlockStreamWriter& w) {
    // A bogus non-null value, so that the null checks prove OpenSection clears its output, both
    // when it refuses and when it opens a data section.
    BinBlockStreamWriter* nested = reinterpret_cast<BinBlockStreamWriter*>(1);
    EXPECT_EQ(w.OpenSection(1, V, 3, &nested).Kind(), VX_ERRKIND_ARG);
    EXPECT_STREQ(LastText().c_str(), "kind");
    EXPECT_EQ(nested, nullptr);
    // Succeeds because the refused open left no section behind.
    EXPECT_FALSE(w.Sync());
    EXPECT_FALSE(w.OpenSection(1, V, kBinBlockSectionData, &nested));
    EXPECT_EQ(nested, nullptr);
    // Sync is refused while a section or nested block is open, but the refusal does no harm: the
    // write and the close that follow still work.
    EXPECT_EQ(w.Sync().Kind(), VX_ERRKIND_STATE);
    EXPECT_FALSE(w.WriteSection("ab", 2));
    EXPECT_FALSE(w.CloseSection());
    EXPECT_FALSE(w.OpenSection(2, V, kBinBlockSectionNestedStream, &nested));
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(w.Sync().Kind(), VX_ERRKIND_STATE);
    EXPECT_FALSE(nested->WriteWholeSection(3, V, "xyz", 3));
    // The parent closes the nested block and the test does not release the nested writer. Only
    // after this may the parent sync again.
    EXPECT_FALSE(w.CloseNestedBlock(nested));
    EXPECT_FALSE(w.Sync());
  });
  BinBlockStreamReader* r = ReaderOver(a, bytes);
  BinBlockStreamReader* nested = nullptr;
  uint32_t version = 0;
  ASSERT_FALSE(r->OpenNestedReader(2, 0, &nested, &version));
  EXPECT_TRUE(nested->HasSection(3));
  EXPECT_TRUE(r->HasSection(1));
  nested->DecRefCount();
  r->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ContextSource, HoldsOneReferenceOnItsSource) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  RefAcMod model;
  TestContext* source = nullptr;
  TestContext* derived = nullptr;
  ASSERT_FALSE(OOC_CreateObject(a, &source, [](TestContext* t) { return t->InitForBuilder(); }, &a, &a, &model));
  ASSERT_FALSE(OOC_CreateObject(a, &derived, [](TestContext* t) { return t->InitForBuilder(); }, &a, &a, nullptr));
  // The returned 2 is the source's new reference count: the creator's reference and the one the
  // derived context now holds.
  EXPECT_EQ(derived->SetSourceIContext(source), 2u);
  EXPECT_EQ(derived->BorrowSourceIContext(), source);
  source->DecRefCount();
  // The derived context was made without a model, so this one reference belongs to the source.
  // Releasing the derived context drops the source, which in turn drops the model.
  EXPECT_EQ(model.refs, 1);  // alive through the derived context
  derived->DecRefCount();
  EXPECT_EQ(model.refs, 0);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace
}  // namespace orvex
