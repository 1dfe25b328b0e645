// The common parameters' checks and the stream infos of context streams,
// made by the component's stream-info factory.
#include <gtest/gtest.h>

#include "context/context.h"
#include "context/context_params.h"
#include "context/context_stream_info.h"
#include "context_test_util.h"
#include "recognizer/asr_stream_info_factory.h"

namespace orvex {
namespace {

TEST(ContextParams, ChecksAcceptTheirRangesOnBothSides) {
  // The values sit at the ends of each range and just outside them. For both TS checks 0 is
  // accepted although 99 is not, so 0 is a special value apart from the range that starts at 100.
  // Among the word penalties 0xFFFFFFD8 is -40, and 0xFFFF7FFF is -32769, one below the lowest
  // allowed.
  struct Case {
    bool (*check)(uint32_t);
    std::vector<uint32_t> good, bad;
  } cases[] = {
      {ParameterCheck_TS, {0, 100, 10000}, {1, 99, 10001}},
      {ParameterCheck_TS_FX, {0, 100, 5000}, {99, 5001}},
      {ParameterCheck_Accuracy, {100, 50000}, {99, 50001}},
      {ParameterCheck_MaxNBest, {1, 1000}, {0, 1001}},
      {ParameterCheck_MaxNBest_SecondPass, {1, 1000}, {0, 1001}},
      {ParameterCheck_InitBeamWidth, {0, 10000}, {10001}},
      {ParameterCheck_IG_Conf, {0, 10000}, {10001}},
      // Signed: the 16-bit values up to 3000 (-1, -40 and -32768 included).
      {ParameterCheck_WordPenalty, {0, 3000, 0xFFFFFFFFu, 0xFFFFFFD8u, 0xFFFF8000u},
       {3001, 0xFFFF7FFFu, 0x7FFFFFFFu, 0x80000000u}},
      {ParameterCheck_Bool, {0, 1}, {2}},
      {ParameterCheck_ResultType, {0x150AE3F9u, 0x13D9D4AEu, 0x195E7BA7u}, {0x29A4B9B9u, 0}},
  };
  for (const Case& c : cases) {
    for (uint32_t v : c.good) EXPECT_TRUE(c.check(v)) << v;
    for (uint32_t v : c.bad) EXPECT_FALSE(c.check(v)) << v;
  }
}

// Lets ParamDB produce the bytes of a parameter section. The buffer goes back to the database
// before it is destroyed, so the section is returned as a copy.
std::vector<uint8_t> ParamsSection(OOCAllocator& a, const std::vector<std::pair<uint32_t, uint32_t>>& values) {
  ParamDB db(&a);
  for (const auto& p : values) EXPECT_FALSE(db.AddPublicParam(p.first, p.second, nullptr));
  uint8_t* b = nullptr;
  uint32_t n = 0;
  EXPECT_FALSE(db.FetchBinaryBuffer(&b, &n));
  std::vector<uint8_t> out(b, b + n);
  db.ReturnBinaryBuffer(b);
  return out;
}

// Keeps a stream info together with the reader and factory it was made from. Creation errors stay
// in e for the test to check, because ASSERT macros cannot be used in a constructor. Tests put it
// in an inner scope so that everything is released before they count live blocks.
struct Info {
  Info(OOCAllocator& a, const std::vector<uint8_t>& bytes) : alloc(a) {
    reader = ReaderOver(a, bytes);
    EXPECT_FALSE(AsrStreamInfoFactory::Create(a, a, &factory));
    e = factory->Create(reader, &info);
  }
  ~Info() {
    // The info is null when Create failed. Otherwise it is released first, ahead of the reader and
    // the factory that made it.
    if (info != nullptr) info->DecRefCount();
    reader->DecRefCount();
    OOC_DeleteRaw(alloc, factory);
  }
  // The caller does not release the result: the tests that use it end with no live blocks after
  // the single DecRefCount on the info.
  IConfig* Config() {
    void* c = nullptr;
    EXPECT_FALSE(info->QueryInterface(VX_IID_ICONFIG, &c));
    return static_cast<IConfig*>(c);
  }
  OOCAllocator& alloc;
  BinBlockStreamReader* reader = nullptr;
  AsrStreamInfoFactory* factory = nullptr;
  StreamInfo* info = nullptr;
  Error e;
};

TEST(ContextStreamInfo, EachTypeAgainstTheVersionItsLoaderAccepts) {
  struct Case {
    uint32_t type, version;
    uint32_t incompatible;
    // Belongs to the type and not to the stream: each stream below stores a single section, yet
    // the expected counts run from 1 to 12, and the same type has the same count at both of its
    // versions.
    uint16_t sections;
  } cases[] = {
      {kCtxStreamFst20, 0x20000, 0, 9},     {kCtxStreamFst21, 0x20100, 0, 1},
      {kCtxStreamList, 0x10000, 0, 10},     {kCtxStreamCbMatcher, 0x20000, 0, 9},
      {kCtxStreamFst21, 0x20200, 1, 1},     {kCtxStreamList, 0x20000, 1, 10},
      {kCtxStreamLexTree, 0x20000, 0, 12},  {kCtxStreamPass1Spell, 0x20000, 0, 2},
      {kCtxStreamLexTree, 0x30000, 1, 12},  {kCtxStreamTree, 0x20000, 0, 9},
      {kCtxStreamSpellTree, 0x20000, 0, 3}, {kCtxStreamSpellTree, 0x10000, 1, 3},
      {kCtxStreamSlm, 0x20000, 0, 11},      {kCtxStreamSlm, 0x30000, 1, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TestHeap heap;
    OOCAllocator& a = heap.Allocator();
    {
      auto bytes = BlockBytes(a, c.type, c.version, {{0x1, 0x10000, {1, 2, 3, 4}}});
      Info i(a, bytes);
      ASSERT_FALSE(i.e) << LastText();
      // Starts at 9, a value no case expects, so a GetVersion that left it unset would be noticed.
      // An unaccepted version is still reported, with the flag set to 1 and no error.
      uint32_t version = 0, incompatible = 9;
      ASSERT_FALSE(i.info->GetVersion(&version, &incompatible));
      EXPECT_EQ(version, c.version);
      EXPECT_EQ(incompatible, c.incompatible);
      uint16_t n = 0;
      ASSERT_FALSE(i.info->_GetNbrSections(&n));
      EXPECT_EQ(n, c.sections);
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(ContextStreamInfo, StoredParametersAreReadOnlyExceptTheLoadSettings) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  // Three parameters are stored and NBEST is left out, so its value 3 below is the default and not
  // something read from the stream.
  auto params = ParamsSection(a, {{VX_CTXPARAM_TS, 800}, {VX_CTXPARAM_WORD_PENALTY, 120},
                                  {VX_CTXPARAM_FST_ON_DEMAND, 0}});
  auto bytes = BlockBytes(a, kCtxStreamFst20, 0x20000, {{BINBLOCKCONTEXT_SECTIONID_PARAMS, 0x10000, params}});
  std::vector<uint8_t> rewritten;
  {
    Info i(a, bytes);
    ASSERT_FALSE(i.e) << LastText();
    IConfig* c = i.Config();
    uint32_t v = 0;
    ASSERT_FALSE(c->GetParam(VX_CTXPARAM_TS, &v));
    EXPECT_EQ(v, 800u);
    ASSERT_FALSE(c->GetParam(VX_CTXPARAM_NBEST, &v));
    EXPECT_EQ(v, 3u);
    ASSERT_FALSE(c->GetParam(VX_CTXPARAM_WORD_PENALTY, &v));
    EXPECT_EQ(v, 120u);
    // A read-only parameter is refused as unsupported even for a value inside its range. The load
    // setting is checked by value instead: 2 is a bad argument and 1 is taken.
    EXPECT_EQ(c->SetParam(VX_CTXPARAM_TS, 900).Kind(), VX_ERRKIND_NOT_SUPPORTED);
    EXPECT_EQ(c->SetParam(VX_CTXPARAM_WORD_PENALTY, 100).Kind(), VX_ERRKIND_NOT_SUPPORTED);
    EXPECT_EQ(c->SetParam(VX_CTXPARAM_FST_ON_DEMAND, 2).Kind(), VX_ERRKIND_ARG);
    ASSERT_FALSE(c->SetParam(VX_CTXPARAM_FST_ON_DEMAND, 1));
    MemOutStream* out = nullptr;
    ASSERT_FALSE(MemOutStream::Create(a, a, &out));
    ASSERT_FALSE(i.info->Write(StreamOut{out->Funcs(), out->StreamContext(), nullptr})) << LastText();
    const uint8_t* data = nullptr;
    ASSERT_FALSE(out->BorrowBuffer(&data));
    // The buffer is only borrowed from the output stream, so the bytes are copied out before the
    // stream is deleted.
    rewritten.assign(data, data + out->GetSize());
    ASSERT_FALSE(OOC_PlacementDeleteObject(a, out));
  }
  {
    // Opened after the first info is gone, so the changed setting can have come only from the
    // written bytes.
    Info again(a, rewritten);
    ASSERT_FALSE(again.e) << LastText();
    uint32_t v = 0;
    ASSERT_FALSE(again.Config()->GetParam(VX_CTXPARAM_FST_ON_DEMAND, &v));
    EXPECT_EQ(v, 1u);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ContextStreamInfo, SpellingStreamReportsTheParametersOfItsNestedLexicalTree) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  auto params = ParamsSection(a, {{VX_CTXPARAM_NBEST, 7}});
  auto bytes = BlockBytes(a, [&](BinBlockStreamWriter& w) {
    // The outer spelling block gets no parameter section of its own. 7 differs from the default 3,
    // so reading it back shows that the value came from the nested block.
    ASSERT_FALSE(w.SetBlockType(kCtxStreamPass1Spell, 0x20000, 1));
    BinBlockStreamWriter* nested = nullptr;
    ASSERT_FALSE(w.OpenNestedBlock(kCtxStreamLexTree, 0x20000, 1, &nested));
    ASSERT_FALSE(nested->WriteWholeSection(BINBLOCKCONTEXT_SECTIONID_PARAMS, 0x10000, params.data(),
                                           static_cast<uint32_t>(params.size())));
    // The nested writer has to be closed before the outer block is finished.
    ASSERT_FALSE(w.CloseNestedBlock(nested));
  });
  {
    Info i(a, bytes);
    ASSERT_FALSE(i.e) << LastText();
    uint32_t v = 0;
    ASSERT_FALSE(i.Config()->GetParam(VX_CTXPARAM_NBEST, &v));
    EXPECT_EQ(v, 7u);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace
}  // namespace orvex
