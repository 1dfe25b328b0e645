/*
 * Checks two builders that obtain a result from a second-pass decoder, with one fake decoder
 * answering both decoder interfaces. Switches on the fake decide which interface query succeeds
 * and whether its N-best creation fails. The spelling builder shares a result the decoder already
 * has, while the SLM builder has the decoder create one and takes over its reference. Each test
 * deletes its builder inside an inner scope and then checks that the heap holds no blocks.
 */
#include <gtest/gtest.h>

#include "decoder/pass_result_builders.h"
#include "result/nbest_result.h"
#include "result/spelled_letters_result.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

// Stand-ins for the second-pass spelling decoder and the statistical-LM
// decoder: each answers its interface with results of the test heap.
class FakePassDp : public Object, public IDynProg, public ISpellDpResult, public ISlmDpResult {
 public:
  explicit FakePassDp(OOCAllocator& a) : alloc(a) {}
  OOCAllocator& alloc;
  IResult* letters = nullptr;
  uint32_t askedCount = 0;
  Error failure = kOk;
  bool spell = true, slm = true;

  Error QueryInterface(uint32_t iid, void** out) override {
    // With the switch off, the query falls through to the base class, which gives a test a decoder
    // of the wrong kind.
    if (iid == VX_IID_ISPELLDPRESULT && spell) {
      *out = static_cast<ISpellDpResult*>(this);
      return kOk;
    }
    if (iid == VX_IID_ISLMDPRESULT && slm) {
      *out = static_cast<ISlmDpResult*>(this);
      return kOk;
    }
    return Object::QueryInterface(iid, out);
  }
  IResult* BorrowSpelledLettersResult() override { return letters; }
  Error CreateNBestResult(uint32_t count, IResult** out) override {
    askedCount = count;
    *out = nullptr;
    // The out pointer is already null here, so a refused call leaves no stale result behind.
    if (failure) return failure;
    NBestResult* r = nullptr;
    VX_TRY(NBestResult::Create(alloc, alloc, count, nullptr, &r));
    *out = r;
    return kOk;
  }
  Error Process() override { return kOk; }
  Error InitNewUtterance(uint32_t) override { return kOk; }
  IContext* BorrowContext() override { return nullptr; }
  bool IsInTrailingSilence() override { return false; }
  Error EndUtterance() override { return kOk; }
  Error CleanUp() override { return kOk; }
  Object* CastToObject() override { return this; }
};

TEST(PassResultBuilders, SpellingBuilderHandsOnTheDecodersResult) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  {
    FakePassDp dp(a);
    SpelledLettersResult* letters = nullptr;
    ASSERT_FALSE(SpelledLettersResult::Create(a, a, 0, 0, 0, nullptr, &letters));
    dp.letters = letters;
    SpellDpResultBuilder* b = nullptr;
    ASSERT_FALSE(SpellDpResultBuilder::Create(a, &b));
    EXPECT_EQ(b->BorrowResult(), nullptr);
    EXPECT_EQ(b->BorrowContext(), nullptr);
    ASSERT_FALSE(b->Build(&dp, 3));
    EXPECT_EQ(b->BorrowResult(), static_cast<IResult*>(letters));
    EXPECT_EQ(letters->GetRefCount(), 2u) << "one reference of the builder's own";
    // Two references again, not three: the builder drops the one from the first build before or
    // after taking the new one.
    ASSERT_FALSE(b->Build(&dp, 3));
    EXPECT_EQ(letters->GetRefCount(), 2u) << "a second build replaces the first";
    dp.spell = false;
    EXPECT_EQ(b->Build(&dp, 3).Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG)) << "not a spelling decoder";
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, b));
    EXPECT_EQ(letters->GetRefCount(), 1u);
    // This is the reference from Create, the last one left, so the block goes before the heap
    // check.
    letters->DecRefCount();
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(PassResultBuilders, SlmBuilderAsksTheDecoderForItsNBest) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  {
    FakePassDp dp(a);
    SlmDpResultBuilder* b = nullptr;
    ASSERT_FALSE(SlmDpResultBuilder::Create(a, a, &b));
    ASSERT_FALSE(b->Build(&dp, 7));
    EXPECT_EQ(dp.askedCount, 7u);
    ASSERT_NE(b->BorrowResult(), nullptr);
    void* nb = nullptr;
    ASSERT_FALSE(b->BorrowResult()->CastToIOrvexObject()->QueryInterface(VX_IID_INBESTRESULT, &nb));
    // The void pointer holds an INBestResult address, so it must be cast to that interface before
    // the downcast; a direct cast to NBestResult could miss the base offset.
    EXPECT_EQ(static_cast<NBestResult*>(static_cast<INBestResult*>(nb))->GetRefCount(), 1u)
        << "the builder holds the one reference";
    // The builder still holds the result of the first build here, and a failed build has to drop
    // it too.
    dp.failure = err_GenerateErrorLimit("extraction");
    EXPECT_EQ(b->Build(&dp, 2).Kind(), static_cast<uint32_t>(VX_ERRKIND_LIMIT)) << "the decoder's error";
    EXPECT_EQ(b->BorrowResult(), nullptr);
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, b));
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace
}  // namespace orvex
