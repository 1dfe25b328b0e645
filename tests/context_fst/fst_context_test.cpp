// The FST grammar context loaded from streams that a BuilderContext wrote:
// in memory and on demand, its ids, strings, states, parameters, accuracy
// and the refusals of bad streams.
#include <gtest/gtest.h>

#include "platform/stream/byte_order.h"

#include "acmod/acmod_test_util.h"
#include "acmod/hmmdict.h"
#include "context/context_params.h"
#include "context/fst/fst_context.h"
#include "fst/views/fst_cache.h"
#include "support/block_bytes.h"
#include "support/fst_grammar_stream.h"

namespace orvex {
namespace {

// Outcome of one load attempt. A non-null ctx carries one reference that the test drops with
// DecRefCount; on a refused stream it stays null and error says why.
struct Loaded {
  Error error;
  uint32_t interrupted = 0;
  FstContext* ctx = nullptr;
};

// Wraps the bytes in a block stream reader and lets FstContext::Create read from it, all on the
// allocator given, so that leaks show in that heap's count. Many tests pass a temporary vector
// that dies at the end of the call, so a context must go on working once the bytes are gone.
Loaded Load(OOCAllocator& a, IAcMod* acmod, const std::vector<uint8_t>& bytes) {
  Loaded r;
  BinBlockStreamReader* reader = nullptr;
  r.error = BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), static_cast<uint32_t>(bytes.size()), 0,
                                                   &reader);
  if (r.error) return r;
  r.error = FstContext::Create(a, a, acmod, *reader, nullptr, nullptr, &r.interrupted, &r.ctx);
  // Dropped whether Create succeeded or not; otherwise each refused stream would leave the
  // reader's blocks behind and the leak checks below would fail. Whatever a context still needs
  // from the reader it has to hold for itself.
  reader->DecRefCount();
  return r;
}

class FstContextTest : public ::testing::Test {
 protected:
  // The onDemand argument overwrites the flag in the plan, so a plan that asks for on demand still
  // gives an in-memory stream unless true is passed here too. The plan is taken by value and the
  // caller's copy keeps its flag.
  std::vector<uint8_t> Bytes(GrammarPlan plan, bool onDemand = false) {
    plan.onDemand = onDemand;
    return GrammarStreamBytes(a, model.model, plan);
  }
  // The stream's sections, so that a test can drop or repeat some.
  std::vector<BlockSection> Sections(const std::vector<uint8_t>& bytes) { return StreamSections(a, bytes); }
  // Puts sections back into a stream whose type and version are chosen freely, which lets a test
  // pair good sections with a header that does not fit them. The defaults give a 2.0 stream.
  std::vector<uint8_t> Assemble(const std::vector<BlockSection>& sections, uint32_t type = kFstContextStream20,
                                uint32_t version = kFstContextVersion20) {
    return AssembleStream(a, model.model, sections, type, version);
  }

  // The model allocates from a heap of its own, so heap.LiveBlocks() counts just what a test makes
  // through a. The reference a is bound to heap and has to stay declared after it.
  LoadedAcMod model;
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
};

TEST_F(FstContextTest, LoadsInMemoryAndOnDemandToTheSameNetworkIdsAndStrings) {
  const GrammarPlan plan = SmallGrammar();
  // The network to compare with is built straight from the plan, without a stream in between. The
  // lambda ends the life of the Ref before any context is loaded, so the build does not show up in
  // the final block count.
  const PathMap want = [&] {
    Ref<FSTBuild> b = BuildFst(a, plan.fst);
    return EnumeratePaths(b.Get());
  }();
  for (bool onDemand : {false, true}) {
    SCOPED_TRACE(onDemand ? "on demand" : "in memory");
    const std::vector<uint8_t> bytes = Bytes(plan, onDemand);
    Loaded l = Load(a, model.model, bytes);
    ASSERT_FALSE(l.error) << LastText();
    ASSERT_NE(l.ctx, nullptr);
    FstContext& c = *l.ctx;
    EXPECT_EQ(c.GetState(), kFstCtxStateIdle);
    EXPECT_EQ(c.GetDpId(), VX_DPID_FST);
    EXPECT_EQ(c.GetDpInterface(), static_cast<ICtxFst*>(&c));
    uint32_t v = 0;
    ASSERT_FALSE(c.GetParam(VX_FSTCTXPARAM_ON_DEMAND, &v));
    EXPECT_EQ(v, onDemand ? 1u : 0u);
    Error e;
    // The FST is only borrowed: the context keeps it, and the test neither releases it nor uses it
    // after DecRefCount.
    FST* fst = c.BorrowAndResetFst(&e);
    ASSERT_FALSE(e) << LastText();
    ASSERT_NE(fst, nullptr);
    // On demand the decoder searches the cache of 2000 states.
    EXPECT_EQ(c.BorrowCache() != nullptr, onDemand);
    // Comparing the paths rather than the objects lets one expected map serve both the FST held in
    // memory and the cache that expands states on demand.
    EXPECT_EQ(EnumeratePaths(fst), want);
    ASSERT_NE(c.BorrowHmmDict(), nullptr);
    EXPECT_EQ(c.BorrowHmmDict()->Count(), 3u);
    ASSERT_TRUE(c.HasStrings());
    EXPECT_EQ(c.GetNbrStrings(), 3u);
    const char* text = nullptr;
    // A fetched string has to be handed back with ReturnString before the context is released. Id
    // 2 is the last of the three strings, as ids start at 0.
    ASSERT_FALSE(c.FetchString(2, &text));
    EXPECT_STREQ(text, "two");
    EXPECT_FALSE(c.ReturnString(text));
    c.DecRefCount();
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Loads the sections as a 2.1 stream, archives the context and loads the result. The archive must
// come out as 2.0 whatever type was read, with network and user ids unchanged.
TEST_F(FstContextTest, ArchivesAgainAsTwoPointZeroAndReloadsEqual) {
  GrammarPlan plan = SmallGrammar();
  // One user id for each word id; the last entry is the value that stands for a word without one.
  plan.userIds = {7, 8, 0xFFFFFFFFu};
  const std::vector<uint8_t> first = Bytes(plan);
  // The same sections under the 2.1 type.
  const std::vector<uint8_t> v21 = Assemble(Sections(first), kFstContextStream21, kFstContextVersion21);
  Loaded l = Load(a, model.model, v21);
  ASSERT_FALSE(l.error) << LastText();
  EXPECT_EQ(l.ctx->GetBlockType(), kFstContextStream21);
  // Archivable only while the private flag is set.
  void* itf = nullptr;
  // An Error is true when it holds a failure. This query must therefore fail, and the same query
  // after SetParam must succeed.
  EXPECT_TRUE(l.ctx->QueryInterface(VX_IID_IARCHIVABLE, &itf));
  ASSERT_FALSE(l.ctx->SetParam(VX_FSTCTXPARAM_ARCHIVABLE, 1));
  ASSERT_FALSE(l.ctx->QueryInterface(VX_IID_IARCHIVABLE, &itf));
  EXPECT_EQ(itf, static_cast<IArchivable*>(l.ctx));
  const std::vector<uint8_t> again = ArchiveToBytes(*l.ctx);
  // The first context is gone before its archive is read, so what follows rests on the archived
  // bytes alone.
  l.ctx->DecRefCount();
  BinBlockStreamReader* r = nullptr;
  ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, again.data(), uint32_t(again.size()), 0, &r));
  EXPECT_EQ(r->GetBlockType(), kFstContextStream20);
  EXPECT_EQ(r->GetVersion(), kFstContextVersion20);
  r->DecRefCount();
  Loaded back = Load(a, model.model, again);
  ASSERT_FALSE(back.error) << LastText();
  Error e;
  Ref<FSTBuild> b = BuildFst(a, plan.fst);
  EXPECT_EQ(EnumeratePaths(back.ctx->BorrowAndResetFst(&e)), EnumeratePaths(b.Get()));
  uint32_t high = 0, low = 0;
  // Word id 1 selects the second table entry, 8. The table holds 32-bit values, so the high half
  // comes back as 0.
  ASSERT_FALSE(back.ctx->GetUserID(1, &high, &low));
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(low, 8u);
  back.ctx->DecRefCount();
}

// A user id is handed out as two 32-bit halves. With a table the word id indexes it: id 2 in {5,
// 6, 7} gives high 0 and low 7. An entry of all ones, an id past the end of the table, or strings
// without a table give all ones in both halves. Without strings the word id itself becomes the low
// half, except for the id of all ones, which stays "none".
TEST_F(FstContextTest, GetUserIdByTableOrWordId) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::vector<uint32_t> userIds;
    uint32_t id, high, low;
  } cases[] = {
      {"table", {"", "one", "two"}, {5, 6, 7}, 2, 0, 7},
      {"table, no user id", {"", "one", "two"}, {5, 0xFFFFFFFFu, 7}, 1, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"table, beyond it", {"", "one", "two"}, {5}, 2, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"strings, no table", {"", "one", "two"}, {}, 1, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"no strings: the word id", {}, {}, 2, 0, 2},
      {"no strings: the none id", {}, {}, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrammarPlan plan = SmallGrammar();
    plan.words = c.words;
    plan.userIds = c.userIds;
    Loaded l = Load(a, model.model, Bytes(plan));
    ASSERT_FALSE(l.error) << LastText();
    // Both outputs start at 1, a value no case expects, so a call that succeeds without writing
    // them is noticed.
    uint32_t high = 1, low = 1;
    ASSERT_FALSE(l.ctx->GetUserID(c.id, &high, &low));
    EXPECT_EQ(high, c.high);
    EXPECT_EQ(low, c.low);
    // The context claims user ids when it has a table or when it has no strings and the word ids
    // stand in for them. Of the cases above only "strings, no table" must answer false.
    EXPECT_EQ(l.ctx->HasUserIDs(), c.words.empty() || !c.userIds.empty());
    l.ctx->DecRefCount();
  }
}

// Walks the context through idle, loaded and connected. Loads are counted, a loaded context cannot
// become a guest as well, and the cache sizes can be changed only while it is idle.
TEST_F(FstContextTest, StatesCountLoadsAndGuestsAndGuardTheCacheSizes) {
  Loaded l = Load(a, model.model, Bytes(SmallGrammar()));
  ASSERT_FALSE(l.error) << LastText();
  FstContext& c = *l.ctx;
  // Two recognizers: still loaded after the first leaves.
  ASSERT_FALSE(c.NotifyLoaded(nullptr));
  // The second load must succeed and raise the count; a mere flag would send the context back to
  // idle at the first NotifyUnloaded.
  ASSERT_FALSE(c.NotifyLoaded(nullptr));
  EXPECT_TRUE(c.IsLoaded());
  // SetParam refuses with a state error, and IsParamValueValid must agree with it, so a caller who
  // asks first gets the same answer for the same state.
  EXPECT_EQ(c.SetParam(VX_FSTCTXPARAM_CACHE_ON_DEMAND, 10).Kind(), uint32_t(VX_ERRKIND_STATE));
  EXPECT_FALSE(c.IsParamValueValid(VX_FSTCTXPARAM_OWN_CACHE, 10));
  EXPECT_EQ(c.NotifyConnected().Kind(), uint32_t(VX_ERRKIND_STATE));
  ASSERT_FALSE(c.NotifyUnloaded(nullptr));
  EXPECT_EQ(c.GetState(), kFstCtxStateLoaded);
  ASSERT_FALSE(c.NotifyUnloaded(nullptr));
  EXPECT_EQ(c.GetState(), kFstCtxStateIdle);
  EXPECT_FALSE(c.IsLoaded());
  // With nothing loaded or connected a leaving call is an error, so neither count can drop below
  // zero and make a later load look like none.
  EXPECT_EQ(c.NotifyUnloaded(nullptr).Kind(), uint32_t(VX_ERRKIND_STATE));
  EXPECT_EQ(c.NotifyDisconnected().Kind(), uint32_t(VX_ERRKIND_STATE));
  // As a guest.
  ASSERT_FALSE(c.NotifyConnected());
  EXPECT_EQ(c.GetState(), kFstCtxStateConnected);
  EXPECT_EQ(c.SetParam(VX_FSTCTXPARAM_OWN_CACHE, 10).Kind(), uint32_t(VX_ERRKIND_STATE));
  ASSERT_FALSE(c.NotifyDisconnected());
  EXPECT_EQ(c.GetState(), kFstCtxStateIdle);
  // Idle again: the own cache can be given a size, and the decoder then
  // searches a cache of it.
  EXPECT_TRUE(c.IsParamValueValid(VX_FSTCTXPARAM_OWN_CACHE, 10));
  ASSERT_FALSE(c.SetParam(VX_FSTCTXPARAM_OWN_CACHE, 10));
  Error e;
  // Borrowing the FST is the step after which the new size shows: this in-memory context now lends
  // a cache of 10 states in place of the plain FST.
  FST* fst = c.BorrowAndResetFst(&e);
  ASSERT_NE(c.BorrowCache(), nullptr);
  EXPECT_EQ(fst, static_cast<FST*>(c.BorrowCache()));
  EXPECT_EQ(c.BorrowCache()->Capacity(), 10u);
  c.DecRefCount();
}

// The cache's prefetch-and-keep switch follows the prefetch parameter at
// every cache update of an on-demand context; a stream that sets it gets a
// cache made at load with the first states kept.
TEST_F(FstContextTest, OnDemandCacheFollowsThePrefetchSwitch) {
  GrammarPlan plan = SmallGrammar();
  plan.onDemand = true;
  BuilderContext* b = nullptr;
  ASSERT_FALSE(BuildGrammarContext(a, model.model, plan, &b)) << LastText();
  // Bytes offers no way to set a parameter, so this stream is built by hand. The switch has to be
  // set before Archive, which writes it into the stream's parameters.
  ASSERT_FALSE(b->SetParam(VX_FSTCTXPARAM_PREFETCH, 1)) << LastText();
  const std::vector<uint8_t> prefetching = BlockBytes(a, [&](BinBlockStreamWriter& w) {
    EXPECT_FALSE(b->Archive(w)) << LastText();
  });
  b->DecRefCount();
  // keptAtLoad stands for two things: a cache exists straight after the load, and that cache holds
  // kept states. It is true just for the stream that stores the prefetch switch.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool onDemand, keptAtLoad;
  } cases[] = {
      {"on demand", Bytes(plan, true), true, false},
      {"on demand, prefetch stored", prefetching, true, true},
      {"in memory with an own cache", Bytes(plan, false), false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Loaded l = Load(a, model.model, k.bytes);
    ASSERT_FALSE(l.error) << LastText();
    FstContext& c = *l.ctx;
    // Made at load only when the stream asks for prefetching.
    EXPECT_EQ(c.BorrowCache() != nullptr, k.keptAtLoad);
    // An in-memory context has no cache until it is given a size for its own one, so without this
    // BorrowCache would stay null in the loop below.
    if (!k.onDemand) {
      ASSERT_FALSE(c.SetParam(VX_FSTCTXPARAM_OWN_CACHE, 10));
    }
    // The first round sets the value the stream already had, then the switch goes on and off: 1,
    // 1, 0 for the prefetching stream and 0, 1, 0 for the others.
    for (uint32_t prefetch : {k.keptAtLoad ? 1u : 0u, 1u, 0u}) {
      ASSERT_FALSE(c.SetParam(VX_FSTCTXPARAM_PREFETCH, prefetch)) << LastText();
      Error e;
      // The parameter reaches the cache only through this call, so it must stand between SetParam
      // and the checks.
      ASSERT_NE(c.BorrowAndResetFst(&e), nullptr) << LastText();
      ASSERT_NE(c.BorrowCache(), nullptr);
      // Off demand the cache keeps the switch it was made with.
      EXPECT_EQ(c.BorrowCache()->PrefetchAndKeep(), k.onDemand ? prefetch : 0u) << prefetch;
      // Setting the switch keeps what the cache holds: states are kept
      // only by a cache made with prefetching.
      EXPECT_EQ(c.BorrowCache()->KeptCount() != 0, k.keptAtLoad) << prefetch;
    }
    c.DecRefCount();
  }
}

TEST_F(FstContextTest, AccuracyIsComputed) {
  // Branch factor 2, three dictionary entries: 20 - 50 + 0, raised to 100.
  Loaded l = Load(a, model.model, Bytes(SmallGrammar()));
  ASSERT_FALSE(l.error) << LastText();
  uint32_t v = 0;
  // The sum here is negative, 20 - 50 = -30, and 3 entries / 5 add 0 in whole numbers. It has to
  // be raised to 100 as a signed value, since an unsigned one would wrap to a huge number.
  ASSERT_FALSE(l.ctx->Compute(VX_CTXPARAM_ACCURACY, &v));
  EXPECT_EQ(v, 100u);
  // A wide start state: 12 arcs give 120 - 50 = 70 + 500 entries / 5 = 170.
  GrammarPlan wide = SmallGrammar();
  // The small grammar's own entries go first, so that the dictionary holds exactly the 500 counted
  // below.
  wide.hmms.clear();
  // Each i gives a different pair, i = 123 for example {5, 14}, so the 500 entries are all
  // distinct.
  for (uint16_t i = 0; i < 500; ++i) wide.hmms.push_back({uint16_t(2 + i % 10), uint16_t(2 + i / 10)});
  // Ten arcs on top of the two the start state already has make 12. Their third value runs from 3
  // to 12, which keeps them apart from each other.
  for (int i = 0; i < 10; ++i) wide.fst.arcs.push_back({0, 3, 3 + i, 1, 0});
  Loaded w = Load(a, model.model, Bytes(wide));
  ASSERT_FALSE(w.error) << LastText();
  ASSERT_FALSE(w.ctx->Compute(VX_CTXPARAM_ACCURACY, &v));
  EXPECT_EQ(v, 170u);
  // A value set by a builder wins; unknown ids leave the value alone.
  w.ctx->SetComputedAccuracy(4321);
  ASSERT_FALSE(w.ctx->Compute(VX_CTXPARAM_ACCURACY, &v));
  EXPECT_EQ(v, 4321u);
  // The 9 marks an output that was not written: an unknown id is no error, yet it must leave v as
  // it was.
  v = 9;
  ASSERT_FALSE(w.ctx->Compute(0x12345678u, &v));
  EXPECT_EQ(v, 9u);
  // The word penalty is taken from the model's language information. It is compared as signed,
  // because v carries it in an unsigned variable.
  ASSERT_FALSE(w.ctx->Compute(VX_CTXPARAM_WORD_PENALTY, &v));
  EXPECT_EQ(int32_t(v), int32_t(model.model->BorrowLangInfo()->wordTransitionPenalty));
  w.ctx->DecRefCount();
  l.ctx->DecRefCount();
  // Without a search FST: 5000.
  BuilderContext* b = nullptr;
  // A builder just created has no search FST. Accuracy falls back to a fixed 5000 instead of
  // failing, and the builder does not yet report itself ready to archive.
  ASSERT_FALSE(BuilderContext::Create(a, a, model.model, &b));
  ASSERT_FALSE(b->Compute(VX_CTXPARAM_ACCURACY, &v));
  EXPECT_EQ(v, 5000u);
  EXPECT_FALSE(b->IsReadyToArchive());
  EXPECT_EQ(b->GetState(), 0u);
  b->DecRefCount();
}

// A builder's key map says which pool string each word id has; a map set
// later replaces the one the pool's additions made, and the archive
// carries it.
TEST_F(FstContextTest, BuilderStringKeysNameEachWordsString) {
  GrammarPlan plan = SmallGrammar();
  // Without words in the plan the test can make the string pool itself and choose the order in
  // which strings enter it.
  plan.words.clear();
  BuilderContext* b = nullptr;
  ASSERT_FALSE(BuildGrammarContext(a, model.model, plan, &b)) << LastText();
  ASSERT_FALSE(b->CreateStringPool(0));
  uint32_t keys[3];
  const char* added[3] = {"two", "", "one"};
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(b->AddString(added[i], &keys[i])) << LastText();
  // Copies the text into a std::string before ReturnString, because the pointer belongs to the
  // context and should not be used once it has been returned. It takes a Context, so the builder
  // and the loaded context are asked the same way.
  auto text = [](Context& c, uint32_t id) {
    const char* t = nullptr;
    EXPECT_FALSE(c.FetchString(id, &t));
    std::string r = t != nullptr ? t : "(none)";
    EXPECT_FALSE(c.ReturnString(t));
    return r;
  };
  EXPECT_EQ(text(*b, 0), "two");  // in the order added
  ModifiableID2IDMap* map = nullptr;
  ASSERT_FALSE(ModifiableID2IDMap::Create(a, a, &map));
  // The position in the map is the word id, the value is the pool key. Adding keys 1, 2, 0 gives
  // word 0 "", word 1 "one" and word 2 "two", although "two" entered the pool first.
  for (int i : {1, 2, 0}) ASSERT_FALSE(map->AddID(keys[i]));
  // The builder takes over the test's reference: the map is not released here, and the heap must
  // still be empty at the end.
  b->SetStringKeys(map);
  // Setting the map it already holds must not release it; an unconditional release of the old map
  // would free the one about to be used.
  b->SetStringKeys(map);  // the same map again stays
  const std::vector<std::string> want = {"", "one", "two"};
  for (uint32_t w = 0; w < 3; ++w) EXPECT_EQ(text(*b, w), want[w]) << w;
  EXPECT_EQ(b->GetNbrStrings(), 3u);
  const std::vector<uint8_t> bytes = BlockBytes(a, [&](BinBlockStreamWriter& w) {
    EXPECT_FALSE(b->Archive(w)) << LastText();
  });
  b->DecRefCount();
  Loaded l = Load(a, model.model, bytes);
  ASSERT_FALSE(l.error) << LastText();
  for (uint32_t w = 0; w < 3; ++w) EXPECT_EQ(text(*l.ctx, w), want[w]) << w;
  l.ctx->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Each case changes one thing in a good stream and expects a certain error kind, mostly with its
// text. A refusal must also give no context and leave no block on the heap.
TEST_F(FstContextTest, BadStreamsAreRefusedWithTheirMessage) {
  const std::vector<BlockSection> good = Sections(Bytes(SmallGrammar()));
  auto without = [&](uint32_t id) {
    std::vector<BlockSection> s;
    for (const BlockSection& b : good)
      if (b.id != id) s.push_back(b);
    return s;
  };
  // Gives the first section with the id, or an empty one when there is none.
  auto section = [&](uint32_t id) {
    for (const BlockSection& b : good)
      if (b.id == id) return b;
    return BlockSection{};
  };
  // The search FST's bytes are reused under the syntax FST's id. The FST section itself is taken
  // out, so these streams also show which complaint comes first.
  std::vector<BlockSection> twoSyntax = without(BINBLOCKFSTCONTEXT_SECTIONID_FST);
  BlockSection syntax = section(BINBLOCKFSTCONTEXT_SECTIONID_FST);
  syntax.id = BINBLOCKFSTCONTEXT_SECTIONID_FSTSYNTAX;
  twoSyntax.push_back(syntax);
  // Copied between the two push_back calls, so oneSyntax holds a single syntax section and
  // twoSyntax ends up with two. Moving this line changes what both cases test.
  std::vector<BlockSection> oneSyntax = twoSyntax;
  twoSyntax.push_back(syntax);
  std::vector<BlockSection> slots = good;
  // The small grammar has no slots, so the refusal is for the section being there at all, whatever
  // its four bytes hold.
  slots.push_back({BINBLOCKFSTCONTEXT_SECTIONID_SLOTARCHIVE, 0x10000, {0, 0, 0, 0}});
  std::vector<BlockSection> merges = good;
  merges.push_back({BINBLOCKFSTCONTEXT_SECTIONID_MERGEARCHIVE, 0x10000, {0, 0, 0, 0}});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t kind;
    const char* text;
  } cases[] = {
      {"no HMM dictionary", Assemble(without(BINBLOCKFSTCONTEXT_SECTIONID_HMMDICT)), VX_ERRKIND_DATA,
       "Buffer is missing section BINBLOCKFSTCONTEXT_SECTIONID_HMMDICT or section occurs more than once"},
      {"no FST", Assemble(without(BINBLOCKFSTCONTEXT_SECTIONID_FST)), VX_ERRKIND_DATA,
       "Buffer is missing section BINBLOCKFSTCONTEXT_SECTIONID_FST or section occurs more than once"},
      {"two syntax FSTs", Assemble(twoSyntax), VX_ERRKIND_DATA,
       "More than one section BINBLOCKFSTCONTEXT_SECTIONID_FSTSYNTAX found in buffer"},
      {"syntax without transcriptions", Assemble(oneSyntax), VX_ERRKIND_DATA,
       "Buffer is missing section BINBLOCKFSTCONTEXT_SECTIONID_TRANSCRIPTIONS or section occurs more than once"},
      {"2.0 type, 2.1 version", Assemble(good, kFstContextStream20, kFstContextVersion21), VX_ERRKIND_VERSION,
       nullptr},
      {"another type", Assemble(good, kListContextStream, kFstContextVersion20), VX_ERRKIND_DATA,
       "Wrong Buffer Type"},
      {"slot contents without slots", Assemble(slots), VX_ERRKIND_DATA,
       "Slot contents stored for a grammar without slots"},
      {"merge contents that are no stream", Assemble(merges), VX_ERRKIND_DATA, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l = Load(a, model.model, c.bytes);
    EXPECT_EQ(l.error.Kind(), c.kind) << LastText();
    // A null text means that only the error kind is checked for that case.
    if (c.text != nullptr) {
      EXPECT_EQ(LastText(), c.text);
    }
    EXPECT_EQ(l.ctx, nullptr);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  // A stream for another model is refused by its dependency.
  TinyAcModBuilder other;
  // Only the version string differs from the default model, and the stream is the good one, so the
  // refusal can come only from the model the stream names.
  other.version = "another-model";
  LoadedAcMod second(other);
  Loaded l = Load(a, second.model, Assemble(good));
  EXPECT_EQ(l.error.Kind(), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(l.ctx, nullptr);
}

// The two on-demand switches are read-only Booleans: a stored stream that
// holds another value for one of them is damaged and refused, one that holds
// 0 or 1 loads.
TEST_F(FstContextTest, OnDemandSwitchesAreStoredAsBooleans) {
  const std::vector<BlockSection> good = Sections(Bytes(SmallGrammar(), true));
  struct Case {
    uint32_t id;
    uint32_t value;
    bool loads;
  } cases[] = {
      {VX_FSTCTXPARAM_ON_DEMAND, 1, true},        {VX_FSTCTXPARAM_ON_DEMAND, 2, false},
      {VX_FSTCTXPARAM_IDMAP_ON_DEMAND, 1, true},  {VX_FSTCTXPARAM_IDMAP_ON_DEMAND, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id << " = " << c.value);
    // A fresh copy for each case, so that a value patched in for one does not carry over to the
    // next.
    std::vector<BlockSection> s = good;
    bool found = false;
    for (BlockSection& b : s) {
      if (b.id != BINBLOCKCONTEXT_SECTIONID_PARAMS) continue;
      // The section starts with a 32-bit count, followed by records of 16 bytes with the id at
      // offset 0 and the value at offset 12. Record 2 thus starts at byte 4 + 32 = 36 and its
      // value at byte 48.
      const uint32_t n = vx_GetU32LE(b.bytes.data());
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t* r = b.bytes.data() + 4 + 16 * i;
        if (vx_GetU32LE(r) != c.id) continue;
        vx_PutU32LE(r + 12, c.value);
        found = true;
      }
    }
    // Without this check a parameter missing from the section would leave the stream unpatched,
    // and the cases that expect a load would pass for nothing.
    ASSERT_TRUE(found);
    Loaded l = Load(a, model.model, Assemble(s));
    if (c.loads) {
      EXPECT_FALSE(l.error) << LastText();
      ASSERT_NE(l.ctx, nullptr);
      uint32_t v = 0;
      ASSERT_FALSE(l.ctx->GetParam(c.id, &v));
      EXPECT_EQ(v, c.value);
      l.ctx->DecRefCount();
    } else {
      EXPECT_EQ(l.error.Kind(), uint32_t(VX_ERRKIND_DATA));
      EXPECT_EQ(l.ctx, nullptr);
    }
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(FstContextTest, FailedAllocationsLeaveNothingBehind) {
  // Both streams are made ahead on the fixture's heap, so the sweep's allocator x sees only the
  // allocations of loading and borrowing.
  const std::vector<uint8_t> bytes = Bytes(SmallGrammar());
  const std::vector<uint8_t> onDemand = Bytes(SmallGrammar(), true);
  AllocFailureSweep([&](OOCAllocator& x) -> Error {
    for (const std::vector<uint8_t>* b : {&bytes, &onDemand}) {
      Loaded l = Load(x, model.model, *b);
      VX_TRY(l.error);
      Error e;
      l.ctx->BorrowAndResetFst(&e);
      // The context is released before the error is passed on, since VX_TRY returns from the
      // lambda on a failure and would leave the context behind if it came first.
      l.ctx->DecRefCount();
      VX_TRY(e);
    }
    return kOk;
  });
  // The same for the writing side: building the context and archiving it. The error is kept in e
  // until b has been released.
  AllocFailureSweep([&](OOCAllocator& x) -> Error {
    BuilderContext* b = nullptr;
    VX_TRY(BuildGrammarContext(x, model.model, SmallGrammar(), &b));
    Error e;
    std::vector<uint8_t> out = ArchiveToBytes(*b, &e);
    b->DecRefCount();
    return e;
  });
}

}  // namespace
}  // namespace orvex
