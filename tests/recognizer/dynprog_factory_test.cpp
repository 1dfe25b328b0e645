/*
 * Checks what DynProgFactory answers for each context kind, stream type and result type. Most
 * tests walk a table whose rows name the expected outcome; each call gets a non-null stale out
 * pointer, and Expect then judges the returned error and the pointer together. The fixture builds
 * the factory on a test heap and counts live blocks at teardown, so a test must delete whatever it
 * was handed before it ends. Most calls get null or fake collaborators, which makes the kind of
 * refusal the thing under test; the FST test assembles enough real parts to obtain a working
 * decoder.
 */
#include <gtest/gtest.h>

#include <functional>

#include "recognizer/asr_stream_info_factory.h"
#include "recognizer/dynprog_factory.h"
#include "acmod/hmmdict.h"
#include "support/block_bytes.h"
#include "support/fst_grammar_context.h"
#include "support/fst_testkit.h"
#include "support/recognizer_doubles.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// kNull and kMade both mean success and differ only in the out pointer: null for a kind that has
// nothing to offer, non-null for an object the caller now owns. The other three are errors of the
// named kind, and they too require a null pointer.
enum Outcome { kNull, kInternal, kData, kArg, kMade };

// The out pointer is taken by reference: it is read after the call.
template <class T>
void Expect(Error e, T* const& out, Outcome want, const std::string& what) {
  SCOPED_TRACE(what);
  switch (want) {
    case kNull:
      EXPECT_FALSE(e);
      break;
    case kInternal:
      EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_INTERNAL));
      break;
    case kData:
      EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA));
      break;
    case kArg:
      EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
      break;
    case kMade:
      EXPECT_FALSE(e);
      EXPECT_NE(out, nullptr);
      // Returns rather than breaks, because the null check after the switch applies to every other
      // outcome.
      return;
  }
  EXPECT_EQ(out, nullptr) << "nothing is handed out";
}

class DynProgFactoryTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use factory
  // without checking it.
  void SetUp() override { ASSERT_FALSE(DynProgFactory::Create(heap.Allocator(), heap.Allocator(), &factory)); }
  void TearDown() override {
    // The factory goes first because its own blocks live on the same heap; after that, a non-zero
    // count means a test kept something it was handed.
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), factory));
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  // An out pointer that holds a stale value, which every call must clear.
  template <class T>
  static T* Stale() {
    // The address is never null, so a refusing call that leaves its out pointer untouched fails
    // the null check in Expect. Outside that comparison the value has no meaning and must not be
    // dereferenced.
    static int stale;
    return reinterpret_cast<T*>(&stale);
  }
  TestHeap heap;
  DynProgFactory* factory = nullptr;
};

const uint32_t kUnknownKind = 0x12345678u;

TEST_F(DynProgFactoryTest, DecodersAndTransformsByKind) {
  // The two columns are independent: VX_DPID_WORDPAIR, for example, expects an ARG error for the
  // decoder but success with a null pointer for the transform. VX_DPID_FST has no row because the
  // next test covers it.
  struct Case {
    uint32_t dpId;
    Outcome decoder;
    Outcome transform;
  } cases[] = {
      {VX_DPID_TREE, kInternal, kMade},           {VX_DPID_CBMATCHER, kArg, kInternal},
      {VX_DPID_WORDPAIR, kArg, kNull},            {VX_DPID_USERWORD, kArg, kNull},
      {VX_DPID_LEXTREE, kInternal, kInternal},    {VX_DPID_PASS1SPELL, kArg, kNull},
      {VX_DPID_PASS2SPELL, kArg, kNull},
      {VX_DPID_SLM, kInternal, kMade},            {kUnknownKind, kInternal, kNull},
  };
  for (const Case& c : cases) {
    FakeContext ctx(c.dpId);
    IDynProg* dp = Stale<IDynProg>();
    // Everything except the context and the out pointer is null, so no row expects kMade here and
    // dp never needs deleting.
    Expect(factory->CreateDynProg(nullptr, &ctx, nullptr, nullptr, nullptr, &dp), dp, c.decoder,
           "decoder " + std::to_string(c.dpId));
    INBestTransform* t = Stale<INBestTransform>();
    Expect(factory->CreateNBestResultExtraTransform(&ctx, &t), t, c.transform, "transform " + std::to_string(c.dpId));
    // The map transform of tree and statistical-LM contexts.
    if (c.transform == kMade && t != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), t->CastToObject()));
    }
  }
}

// FST contexts get the FST decoder over their search transducer and the FST
// transform; a context that lends no FST-context interface is refused.
TEST_F(DynProgFactoryTest, FstContextsGetTheFstDecoder) {
  INBestTransform* t = Stale<INBestTransform>();
  FakeContext plain(VX_DPID_FST);
  Expect(factory->CreateNBestResultExtraTransform(&plain, &t), t, kInternal, "transform, no interface");
  StubAcMod model;
  // With a model in place, the refusal below is about the interface the context does not lend.
  plain.acmod = &model;
  IDynProg* dp = Stale<IDynProg>();
  Expect(factory->CreateDynProg(nullptr, &plain, nullptr, nullptr, nullptr, &dp), dp, kInternal, "no interface");
  // A refused creation must not leave a reference on the context.
  EXPECT_EQ(plain.refs, 0);

  GrammarContext ctx;
  const uint16_t silence[] = {1, 2};
  uint16_t id = 0;
  ASSERT_FALSE(hmmdict::Create(heap.Allocator(), &ctx.model, 0, 4, 16, &ctx.dict));
  ASSERT_FALSE(ctx.dict->InsertStateSequence(silence, 2, &id));
  FstDesc desc;
  // The smallest search graph that serves here: state 0 is initial, state 1 is final, and there is
  // a single arc.
  desc.initial = 0;
  desc.states[0].flags = FSTFlagStateIsTagged;
  desc.states[1].flags = FSTFlagStateIsTagged | FSTFlagStateIsFinal;
  desc.arcs.push_back({0, 1, 0, 5, 0});
  Ref<FSTBuild> fst = BuildFst(heap.Allocator(), desc);
  // The context receives a plain pointer while fst keeps its reference, so fst is reset only after
  // the decoder and the transform are gone.
  ctx.fst = fst.Get();
  ElementArray* frames = nullptr;
  ASSERT_FALSE(ElementArray::Create(heap.Allocator(), heap.Allocator(), 2, 1, &frames));
  DistCalcFunc dcf{};
  // Starting from null means the ASSERT_NE below passes only if the call wrote the pointer.
  dp = nullptr;
  ASSERT_FALSE(factory->CreateDynProg(nullptr, &ctx, nullptr, &dcf, frames, &dp)) << err_LastInfo().text;
  ASSERT_NE(dp, nullptr);
  EXPECT_EQ(dp->BorrowContext(), &ctx);
  EXPECT_EQ(ctx.refs, 2) << "the decoder and its search hold one each";
  EXPECT_FALSE(dp->InitNewUtterance(0));
  EXPECT_FALSE(dp->Process()) << "no frame: nothing to do";
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), dp->CastToObject()));
  // Deleting the decoder must give back both references, its own and that of its search, taking
  // the count from 2 to 0.
  EXPECT_EQ(ctx.refs, 0);
  t = Stale<INBestTransform>();
  Expect(factory->CreateNBestResultExtraTransform(&ctx, &t), t, kMade, "transform");
  if (t != nullptr) {
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), t->CastToObject()));
  }
  // These are released in the body, after the decoder that was created over them, because TearDown
  // counts blocks once the body has returned.
  ElementArray::Delete(frames);
  fst.Reset();
  hmmdict::Free(ctx.dict);
}

TEST_F(DynProgFactoryTest, BuildersByKindAndResultType) {
  // The result builder depends on kind and result type together: VX_DPID_TREE makes one for
  // VX_IID_INBESTRESULT but gives null without an error for VX_IID_ITAGRESULT. The second-pass
  // call takes no result type, so rows sharing a kind expect the same there. No row expects an
  // error; an unsupported pair is a null success.
  struct Case {
    uint32_t dpId;
    uint32_t resultType;
    Outcome resultBuilder;
    Outcome secondPass;
  } cases[] = {
      {VX_DPID_TREE, VX_IID_INBESTRESULT, kMade, kMade},
      {VX_DPID_TREE, VX_IID_ITAGRESULT, kNull, kMade},
      {VX_DPID_CBMATCHER, VX_IID_ITAGRESULT, kMade, kMade},
      {VX_DPID_FST, VX_IID_INBESTRESULT, kMade, kMade},
      {VX_DPID_FST, VX_IID_IUSWRESULT, kMade, kMade},
      {VX_DPID_WORDPAIR, VX_IID_INBESTRESULT, kMade, kNull},
      {VX_DPID_USERWORD, VX_IID_IUSWRESULT, kMade, kNull},
      {VX_DPID_PASS2SPELL, VX_IID_ISPELLEDLETTERSRESULT, kMade, kNull},
      {VX_DPID_PASS2SPELL, VX_IID_INBESTRESULT, kNull, kNull},
      {VX_DPID_SLM, VX_IID_INBESTRESULT, kMade, kNull},
      {VX_DPID_SLM, VX_IID_ITAGRESULT, kNull, kNull},
      {VX_DPID_LEXTREE, VX_IID_INBESTRESULT, kNull, kMade},
      {VX_DPID_PASS1SPELL, VX_IID_ISPELLEDLETTERSRESULT, kNull, kMade},
      {kUnknownKind, VX_IID_INBESTRESULT, kNull, kNull},
  };
  FakeConfig config;  // no FST second-pass parameter: the word-pair builder
  for (const Case& c : cases) {
    std::string what = std::to_string(c.dpId) + "/" + std::to_string(c.resultType);
    IDynProgBuilder* b = Stale<IDynProgBuilder>();
    Expect(factory->CreateResultBuilder(c.dpId, c.resultType, &b), b, c.resultBuilder, "result builder " + what);
    if (c.resultBuilder == kMade && b != nullptr) {
      EXPECT_EQ(b->BorrowResult(), nullptr) << "nothing built yet";
      EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), b->CastToObject()));
    }
    // Made stale again, since the first call left either null or a builder that has just been
    // deleted.
    b = Stale<IDynProgBuilder>();
    Expect(factory->CreateSecondPassContextBuilder(c.dpId, &config, &b), b, c.secondPass, "second pass " + what);
    if (c.secondPass == kMade && b != nullptr) {
      EXPECT_EQ(b->BorrowContext(), nullptr) << "nothing built yet";
      EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), b->CastToObject()));
    }
  }
}

// The FST kind's choice of second-pass builder reads one context parameter,
// whose read error is returned.
TEST_F(DynProgFactoryTest, FstSecondPassBuilderReadsItsParameter) {
  class FailingConfig : public FakeConfig {
   public:
    // Fails whatever parameter is asked for, and with a kind that none of the table outcomes use,
    // so a LIMIT error from the factory can be recognised as this one passed through.
    Error GetParam(uint32_t, uint32_t*) override { return err_GenerateErrorLimit("read"); }
  } failing;
  failing.params[VX_CTXPARAM_SECOND_PASS_FST] = 1;
  IDynProgBuilder* b = Stale<IDynProgBuilder>();
  // Compared directly because Outcome has no value for the LIMIT kind.
  EXPECT_EQ(factory->CreateSecondPassContextBuilder(VX_DPID_FST, &failing, &b).Kind(),
            static_cast<uint32_t>(VX_ERRKIND_LIMIT));
  EXPECT_EQ(b, nullptr);
}

TEST_F(DynProgFactoryTest, FirstPassContextsByStreamType) {
  // The two makers differ in one row only: kAsrStreamPass1SpellContext is an ARG error for the
  // plain call and a DATA error for the string-pool call. kAsrStreamAcMod is a DATA error for
  // both.
  struct Case {
    uint32_t blockType;
    Outcome plain;
    Outcome withStringPool;
  } cases[] = {
      {kAsrStreamTreeContext, kArg, kArg},     {kAsrStreamLexTreeContext, kArg, kArg},
      {kAsrStreamPass1SpellContext, kArg, kData},        {kAsrStreamFstContext1, kArg, kArg},
      {kAsrStreamFstContext2, kArg, kArg},     {kAsrStreamFstContext3, kArg, kArg},
      {kAsrStreamFstContext4, kArg, kArg},     {kAsrStreamSlmContext, kArg, kArg},
      {kAsrStreamAcMod, kData, kData},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = BlockBytes(heap.Allocator(), c.blockType, 0x10000, {});
    BinBlockStreamReader* reader = nullptr;
    ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(heap.Allocator(), heap.Allocator(), bytes.data(),
                                                        static_cast<uint32_t>(bytes.size()), 0, &reader));
    bool interrupted = false;
    IContext* ctx = Stale<IContext>();
    Expect(factory->CreateFirstPassContext(nullptr, reader, &ctx, &interrupted), ctx, c.plain,
           "stream " + std::to_string(c.blockType));
    ctx = Stale<IContext>();
    Expect(factory->CreateFirstPassContextWithStringPool(nullptr, reader, nullptr, nullptr, &ctx, &interrupted), ctx,
           c.withStringPool, "string-pool stream " + std::to_string(c.blockType));
    // The reader is reference counted, so it is dropped here instead of through
    // OOC_PlacementDeleteObject, once per row.
    reader->DecRefCount();
  }
}

TEST_F(DynProgFactoryTest, ContextAndBuilderMakersWithoutKind) {
  const uint32_t range[2] = {1, 100};
  IContext* ctx = Stale<IContext>();
  // The user-word context is built (tests/context); it needs a model.
  EXPECT_EQ(factory->CreateUswContext(nullptr, &ctx).Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_EQ(ctx, nullptr);
  ctx = Stale<IContext>();
  // The word-list context is built (tests/context_lists); it needs a model.
  Expect(factory->CreateEmptyListContext(nullptr, 0, range, &ctx), ctx, kArg, "word-list context");
  IAdaptationContextBuilder* ab = Stale<IAdaptationContextBuilder>();
  // The adaptation builder is built (tests/context_icf).
  Expect(factory->CreateAdaptationContextBuilder(&ab), ab, kMade, "adaptation builder");
  // Fatal, because the next line dereferences ab.
  ASSERT_NE(ab, nullptr);
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), ab->CastToObject()));
  // The empty-result builder exists for every kind.
  for (uint32_t dpId : {VX_DPID_PASS1SPELL, VX_DPID_FST, kUnknownKind}) {
    IDynProgBuilder* b = Stale<IDynProgBuilder>();
    Expect(factory->CreateEmptyResultBuilder(dpId, &b), b, kMade, "empty result");
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->Build(nullptr, 0));
    // The result is only borrowed: nothing releases it here, so deleting the builder has to free
    // it for the teardown count to reach zero.
    EXPECT_NE(b->BorrowResult(), nullptr);
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), b->CastToObject()));
  }
  // Create was given the same allocator twice, so this does not tell which of its two arguments is
  // returned.
  EXPECT_EQ(factory->BorrowAllocator(), &heap.Allocator());
  // The lambda takes every block from the allocator it is passed, not from the fixture's heap.
  // VX_TRY returns a failed Create at once, so the delete runs only for a finished factory and
  // Create has to free its own partial work.
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    DynProgFactory* f = nullptr;
    VX_TRY(DynProgFactory::Create(a, a, &f));
    return OOC_PlacementDeleteObject(a, f);
  });
}

}  // namespace

}  // namespace orvex
