// The callback-matcher context: loading from its stream (phone-loop
// section, grammar information without slots), the phone loop taken from
// the model, states, and the archive.
#include <gtest/gtest.h>

#include <cstring>

#include "acmod/acmod_test_util.h"
#include "platform/stream/binblock.h"
#include "platform/stream/byte_order.h"
#include "recognizer/dynprog_factory.h"
#include "secondpass/matcher/cb_matcher_context.h"
#include "support/fst_grammar_stream.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

std::string Text() { return err_LastInfo().text; }

std::vector<uint8_t> U16s(const std::vector<uint16_t>& v) {
  std::vector<uint8_t> b(2 * v.size());
  for (size_t i = 0; i < v.size(); ++i) vx_PutU16LE(b.data() + 2 * i, v[i]);
  return b;
}

class CbMatcherTest : public ::testing::Test {
 protected:
  LoadedAcMod model;
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  // The small grammar as a matcher stream without a phone-loop section,
  // loaded on another model.
  CbMatcherContext* LoadOn(LoadedAcMod& other) {
    std::vector<BlockSection> sections = StreamSections(a, GrammarStreamBytes(a, other.model, SmallGrammar()));
    const std::vector<uint8_t> bytes = AssembleStream(a, other.model, sections, kCbMatcherContextStream, 0x20000);
    BinBlockStreamReader* r = nullptr;
    EXPECT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
    CbMatcherContext* ctx = nullptr;
    EXPECT_FALSE(CbMatcherContext::Create(a, a, other.model, *r, &ctx)) << Text();
    r->DecRefCount();
    return ctx;
  }
  // The small grammar's sections under the matcher's block type, with
  // extra sections appended.
  std::vector<uint8_t> Stream(const std::vector<BlockSection>& extra, uint32_t type = kCbMatcherContextStream,
                              const GrammarPlan& plan = SmallGrammar()) {
    std::vector<BlockSection> sections = StreamSections(a, GrammarStreamBytes(a, model.model, plan));
    sections.insert(sections.end(), extra.begin(), extra.end());
    return AssembleStream(a, model.model, sections, type, kCbMatcherContextVersion);
  }
  Error Load(const std::vector<uint8_t>& bytes, CbMatcherContext** out) {
    BinBlockStreamReader* r = nullptr;
    VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
    Error e = CbMatcherContext::Create(a, a, model.model, *r, out);
    r->DecRefCount();
    return e;
  }
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }
};

TEST_F(CbMatcherTest, PhoneLoopSectionSizes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> section;
    bool loads;
    std::vector<uint16_t> units;
  };
  const std::vector<Case> cases = {
      {"count 3 with three units", U16s({3, 7, 8, 9}), true, {7, 8, 9}},
      {"count 3 with two units", U16s({3, 7, 8}), false, {}},
      {"count 0", U16s({0}), true, {}},
      {"a single byte", {3}, false, {}},
      {"empty", {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CbMatcherContext* ctx = nullptr;
    Error e = Load(Stream({{BINBLOCKCBMATCHERCONTEXT_SECTIONID_PHONELOOP, 0x10000, c.section}}), &ctx);
    if (!c.loads) {
      EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_DATA));
      EXPECT_EQ(Text(), "Invalid context file");
      EXPECT_EQ(ctx, nullptr);
      continue;
    }
    ASSERT_FALSE(e) << Text();
    EXPECT_EQ(ctx->GetDpId(), VX_DPID_CBMATCHER);
    // The decoder-side interface is the FST context's; the matcher's is
    // answered by QueryInterface.
    EXPECT_EQ(ctx->GetDpInterface(), static_cast<void*>(static_cast<ICtxFst*>(ctx)));
    void* itf = nullptr;
    ASSERT_FALSE(ctx->QueryInterface(VX_IID_ICTXCBMATCHER, &itf));
    auto* m = static_cast<ICtxCbMatcher*>(itf);
    ASSERT_EQ(m->GetNbrPhenPhoLoop(), c.units.size());
    EXPECT_EQ(std::vector<uint16_t>(m->BorrowpPhenPhoLoop(), m->BorrowpPhenPhoLoop() + c.units.size()), c.units);
    ctx->DecRefCount();
  }
}

// The phone-loop section is exactly 2(n+1) bytes: one byte or one unit
// beyond its count is refused like one too few, and so is a count alone.
TEST_F(CbMatcherTest, PhoneLoopSectionLongerThanItsCount) {
  std::vector<uint8_t> oddByte = U16s({3, 7, 8, 9});
  oddByte.push_back(0);
  const struct {
    const char* name;
    std::vector<uint8_t> section;
  } cases[] = {
      {"count 2 with three units", U16s({2, 7, 8, 9})},
      {"count 3 with three units and a byte", oddByte},
      {"count 0 with a unit", U16s({0, 7})},
      {"count 3 alone", U16s({3})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CbMatcherContext* ctx = nullptr;
    Error e = Load(Stream({{BINBLOCKCBMATCHERCONTEXT_SECTIONID_PHONELOOP, 0x10000, c.section}}), &ctx);
    EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_DATA));
    EXPECT_EQ(Text(), "Invalid context file");
    EXPECT_EQ(ctx, nullptr);
  }
}

TEST_F(CbMatcherTest, RefusesOtherStreamTypesAndSlots) {
  CbMatcherContext* ctx = nullptr;
  EXPECT_EQ(Load(Stream({}, kFstContextStream20), &ctx).Kind(), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(Text(), "Wrong Buffer Type");
  GrammarPlan withSlot = SmallGrammar();
  withSlot.slots = {{"g#slot", {1, 3, 0}}};
  EXPECT_EQ(Load(Stream({}, kCbMatcherContextStream, withSlot), &ctx).Kind(), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(Text(), "Context should not contain slots");
}

TEST_F(CbMatcherTest, WithoutSectionThePhoneLoopComesFromTheModel) {
  TinyAcModBuilder b;
  b.phoneLoopUnits = {2, 3};
  b.writePhoneLoop = true;
  LoadedAcMod withLoop(b);
  CbMatcherContext* ctx = LoadOn(withLoop);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(ctx->GetNbrPhenPhoLoop(), 2u);
  EXPECT_EQ(ctx->BorrowpPhenPhoLoop()[0], 2u);
  EXPECT_EQ(ctx->BorrowpPhenPhoLoop()[1], 3u);
  ctx->DecRefCount();
}

// Without a section and without the model's phone loop, the loop is the
// model's user-word units (the low byte of each), first one included, less
// those whose symbol begins with a quote; a unit past the symbol table
// counts as unquoted.
TEST_F(CbMatcherTest, WithoutAPhoneLoopTheUserWordUnitsLessQuotedOnes) {
  TinyAcModBuilder b;
  b.symbols = {"#", "a", "b", "'q", "c"};
  b.uswUnits = {0x0301, 2, 3, 4, 7};
  LoadedAcMod quoted(b);
  CbMatcherContext* ctx = LoadOn(quoted);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(ctx->BorrowpPhenPhoLoop(), ctx->BorrowpPhenPhoLoop() + ctx->GetNbrPhenPhoLoop()),
            (std::vector<uint16_t>{1, 2, 4, 7}));
  ctx->DecRefCount();
}

TEST_F(CbMatcherTest, StatesIdsAndArchive) {
  CbMatcherContext* ctx = nullptr;
  ASSERT_FALSE(Load(Stream({{BINBLOCKCBMATCHERCONTEXT_SECTIONID_PHONELOOP, 0x10000, U16s({2, 5, 6})}}), &ctx))
      << Text();
  EXPECT_EQ(ctx->GetState(), kCbMatcherStateIdle);
  EXPECT_EQ(ctx->GetNbrIDs(), kCbMatcherIdCount);
  EXPECT_EQ(ctx->GetFirstMatcherId(), 3u);  // the three strings of the small grammar
  uint32_t high = 0, low = 0;
  EXPECT_FALSE(ctx->GetUserID(1, &high, &low));
  EXPECT_EQ(high, 0xFFFFFFFFu);
  EXPECT_EQ(low, 0xFFFFFFFFu);
  EXPECT_EQ(ctx->NotifyDisconnected().Kind(), uint32_t(VX_ERRKIND_STATE));
  EXPECT_FALSE(ctx->NotifyLoaded(nullptr));
  EXPECT_TRUE(ctx->IsLoaded());
  EXPECT_EQ(ctx->NotifyLoaded(nullptr).Kind(), uint32_t(VX_ERRKIND_STATE));
  EXPECT_EQ(ctx->NotifyConnected().Kind(), uint32_t(VX_ERRKIND_STATE));
  EXPECT_FALSE(ctx->NotifyUnloaded(nullptr));
  EXPECT_EQ(ctx->GetState(), kCbMatcherStateIdle);
  EXPECT_FALSE(ctx->NotifyConnected());
  EXPECT_EQ(ctx->GetState(), kCbMatcherStateConnected);
  EXPECT_FALSE(ctx->NotifyDisconnected());

  const std::vector<uint8_t> archived = ArchiveToBytes(*ctx);
  ctx->DecRefCount();
  ASSERT_FALSE(archived.empty());
  CbMatcherContext* again = nullptr;
  ASSERT_FALSE(Load(archived, &again)) << Text();
  ASSERT_EQ(again->GetNbrPhenPhoLoop(), 2u);
  EXPECT_EQ(again->BorrowpPhenPhoLoop()[1], 6u);
  again->DecRefCount();
}

TEST_F(CbMatcherTest, TerminalIdsAreStableWithinAnUtterance) {
  // The small grammar with user ids, so that terminals keep theirs.
  GrammarPlan plan = SmallGrammar();
  plan.userIds = {0, 11, 12};
  CbMatcherContext* ctx = nullptr;
  ASSERT_FALSE(Load(Stream({}, kCbMatcherContextStream, plan), &ctx)) << Text();
  const uint32_t first = ctx->GetFirstMatcherId();
  EXPECT_EQ(first, 3u);
  uint32_t a1 = 0, b = 0, a2 = 0, tagged = 0;
  ASSERT_FALSE(ctx->GetTerminalId("alpha", 7, 0, &a1));
  ASSERT_FALSE(ctx->GetTerminalId("beta", 0xFFFFFFFFu, 0, &b));
  ASSERT_FALSE(ctx->GetTerminalId("alpha", 7, 0, &a2));
  ASSERT_FALSE(ctx->GetTerminalId("alpha", 7, 99, &tagged));  // another content hash
  EXPECT_EQ(a1, first);
  EXPECT_EQ(b, first + 1);
  EXPECT_EQ(a2, a1);
  EXPECT_EQ(tagged, first + 2);
  uint32_t high = 0, low = 0;
  EXPECT_FALSE(ctx->GetUserID(a1, &high, &low));
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(low, 7u);
  // Below the first matcher id, without a user id, and past the table: none.
  for (uint32_t id : {first - 1, b, first + 3, 0xFFFFFFFFu}) {
    EXPECT_FALSE(ctx->GetUserID(id, &high, &low));
    EXPECT_EQ(high, 0xFFFFFFFFu) << id;
    EXPECT_EQ(low, 0xFFFFFFFFu) << id;
  }
  // A new utterance numbers from the first matcher id again.
  ASSERT_EQ(ctx->InitBuildMatcherFst(), kOk);
  uint32_t again = 0;
  ASSERT_FALSE(ctx->GetTerminalId("beta", 0xFFFFFFFFu, 0, &again));
  EXPECT_EQ(again, first);
  // Ids stay below the advertised count: many terminals rehash and grow
  // the table, and the one that would reach the count is refused.
  ASSERT_EQ(ctx->InitBuildMatcherFst(), kOk);
  Error e;
  uint32_t id = 0, made = 0;
  for (uint32_t k = 0; k < kCbMatcherIdCount && !e; ++k) {
    e = ctx->GetTerminalId(("w" + std::to_string(k)).c_str(), k, 0, &id);
    if (!e) ++made;
  }
  EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_LIMIT));
  EXPECT_EQ(made, kCbMatcherIdCount - first);
  EXPECT_EQ(id, kCbMatcherIdCount - 1);
  // Every one of them still finds its id.
  ASSERT_FALSE(ctx->GetTerminalId("w17", 17, 0, &id));
  EXPECT_EQ(id, first + 17);
  ctx->DecRefCount();
}

TEST_F(CbMatcherTest, TheDecoderFactoryLoadsMatcherStreams) {
  const std::vector<uint8_t> bytes = Stream({{BINBLOCKCBMATCHERCONTEXT_SECTIONID_PHONELOOP, 0x10000, U16s({2, 5, 6})}});
  // The fuzz target's input: model size, model, matcher stream.
  std::vector<uint8_t> seed(4 + model.bytes.size() + bytes.size());
  vx_PutU32LE(seed.data(), uint32_t(model.bytes.size()));
  std::memcpy(seed.data() + 4, model.bytes.data(), model.bytes.size());
  std::memcpy(seed.data() + 4 + model.bytes.size(), bytes.data(), bytes.size());
  WriteFuzzSeed("context_matcher_stream", "small_matcher.bin", seed);
  DynProgFactory* factory = nullptr;
  ASSERT_FALSE(DynProgFactory::Create(a, a, &factory));
  BinBlockStreamReader* r = nullptr;
  ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
  IContext* ctx = nullptr;
  bool interrupted = false;
  ASSERT_FALSE(factory->CreateFirstPassContext(model.model, r, &ctx, &interrupted)) << Text();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->GetDpId(), VX_DPID_CBMATCHER);
  ctx->DecRef();
  r->DecRefCount();
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, factory));
}

TEST_F(CbMatcherTest, AllocationFailuresLeaveNothingBehind) {
  const std::vector<uint8_t> bytes = Stream({{BINBLOCKCBMATCHERCONTEXT_SECTIONID_PHONELOOP, 0x10000, U16s({1, 4})}});
  AllocFailureSweep([&](OOCAllocator& al) -> Error {
    BinBlockStreamReader* r = nullptr;
    VX_TRY(BinBlockStreamReader::CreateFromBuffer(al, al, bytes.data(), uint32_t(bytes.size()), 0, &r));
    CbMatcherContext* ctx = nullptr;
    Error e = CbMatcherContext::Create(al, al, model.model, *r, &ctx);
    r->DecRefCount();
    // Enough terminals to grow and rehash the table.
    uint32_t id = 0;
    for (uint32_t k = 0; k < 40 && !e; ++k) e = ctx->GetTerminalId(("t" + std::to_string(k)).c_str(), k, 0, &id);
    if (ctx != nullptr) ctx->DecRefCount();
    return e;
  });
}

}  // namespace
}  // namespace orvex
