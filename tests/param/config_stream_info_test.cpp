#include "platform/param/config_stream_info.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/stream/mem_stream.h"
#include "platform/stream/stream_reg.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kType = 0x35D6283Cu;
constexpr uint32_t kParamSection = 0x196C1739u;
constexpr uint32_t kOnDemand = 0x2A455FDAu;  // changeable
constexpr uint32_t kNBest = 0x154D53EEu;     // read-only, stored
constexpr uint32_t kBeam = 0x17DF0963u;      // read-only, not stored
constexpr uint32_t kPenalty = 0x17DFE9B0u;   // stored, not declared

// A stream info of the kind that declares its parameters and then loads the
// stream's parameter section over them.
class ContextLikeInfo : public ConfigStreamInfo {
 public:
  using ConfigStreamInfo::ConfigStreamInfo;

 protected:
  Error InitParams() override {
    ParamDB* db = BorrowUserParamDB();
    VX_TRY(db->AddPublicParam(kOnDemand, 0, ParameterCheck_Boolean));
    VX_TRY(db->AddPublicReadOnlyParam(kNBest, 3, nullptr));
    VX_TRY(db->AddPublicReadOnlyParam(kBeam, 2500, nullptr));
    return FindAndLoadParamDBSection();
  }
  Error FindAndLoadParamDBSection() override {
    return _LoadParams(*_BorrowBinBlockStreamReader(), kParamSection, 0, 0x10000);
  }
};

// The parameter section a stored context would carry.
Bytes StoredParams(OOCAllocator& a) {
  ParamDB db(&a);
  EXPECT_EQ(db.AddPublicParam(kNBest, 3, nullptr), kOk);
  EXPECT_EQ(db.SetParam(kNBest, 7), kOk);
  EXPECT_EQ(db.AddComputedParam(kPenalty, 0, nullptr, nullptr), kOk);
  EXPECT_EQ(db.SetParam(kPenalty, 250), kOk);
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(db.FetchBinaryBuffer(&buf, &size), kOk);
  Bytes out(buf, buf + size);
  db.ReturnBinaryBuffer(buf);
  return out;
}

// A block stream with one other section and, when given, a parameter section.
Bytes WriteStream(OOCAllocator& a, const Bytes* params, uint32_t paramVersion = 0x10000) {
  MemOutStream* ms = nullptr;
  EXPECT_EQ(MemOutStream::Create(a, a, &ms), kOk);
  StreamOut so;
  EXPECT_EQ(stm_StreamOutRegister(ms->Funcs(), ms->StreamContext(), nullptr, &so), kOk);
  BinBlockStreamWriter* w = nullptr;
  EXPECT_EQ(BinBlockStreamWriter::Create(a, a, so, kType, 0x20100, 2, 0, &w), kOk);
  EXPECT_EQ(w->WriteWholeSection(0x1234, 0x10000, "fst", 3), kOk);
  if (params != nullptr) {
    EXPECT_EQ(w->WriteWholeSection(kParamSection, paramVersion, params->data(),
                                   static_cast<uint32_t>(params->size())),
              kOk);
  }
  EXPECT_EQ(w->Finish(), kOk);
  w->DecRefCount();
  const uint8_t* b = nullptr;
  EXPECT_EQ(ms->BorrowBuffer(&b), kOk);
  Bytes out(b, b + ms->GetSize());
  EXPECT_EQ(OOC_PlacementDeleteObject(a, ms), kOk);
  return out;
}

template <class T>
Error MakeInfo(OOCAllocator& a, const Bytes& stream, T** out) {
  BinBlockStreamReader* r = nullptr;
  VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, stream.data(), static_cast<uint32_t>(stream.size()), 0, &r));
  Error e = ConfigStreamInfo::CreateAs(a, a, r, out);
  r->DecRefCount();  // the stream info keeps its own reference
  return e;
}

uint32_t Get(IConfig* c, uint32_t id) {
  uint32_t v = 0xDEAD;
  EXPECT_EQ(c->GetParam(id, &v), kOk) << std::hex << id;
  return v;
}

TEST(ConfigStreamInfoTest, StoredValuesOverDeclaredParameters) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  Bytes params = StoredParams(a);
  Bytes stream = WriteStream(a, &params);
  ContextLikeInfo* info = nullptr;
  ASSERT_EQ(MakeInfo(a, stream, &info), kOk);

  void* p = nullptr;
  ASSERT_EQ(info->QueryInterface(VX_IID_ICONFIG, &p), kOk);
  IConfig* config = static_cast<IConfig*>(p);
  ASSERT_EQ(info->QueryInterface(VX_IID_IORVEXOBJECT, &p), kOk);
  uint32_t type = 0;
  ASSERT_EQ(info->GetType(&type), kOk);
  EXPECT_EQ(type, kType);

  EXPECT_EQ(Get(config, kNBest), 7u);    // stored value
  EXPECT_EQ(Get(config, kBeam), 2500u);  // declared default, not stored
  EXPECT_EQ(Get(config, kPenalty), 250u);  // stored only: added
  EXPECT_EQ(config->SetParam(kNBest, 4).Kind(), VX_ERRKIND_NOT_SUPPORTED);  // stays read-only
  // The stored-only parameter keeps its stored kind, without a computer.
  EXPECT_TRUE(config->IsComputedParam(kPenalty));
  EXPECT_EQ(config->UpdateComputedParam(kPenalty).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_EQ(Get(config, kPenalty), 250u);
  EXPECT_EQ(config->SetParam(kOnDemand, 2).Kind(), VX_ERRKIND_ARG);
  EXPECT_EQ(config->SetParam(kOnDemand, 1), kOk);
  EXPECT_EQ(Get(config, kOnDemand), 1u);
  EXPECT_EQ(info->BorrowUserParamDB()->GetNbrParams(), 4u);

  info->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ConfigStreamInfoTest, StreamWithoutParameterSectionKeepsDefaults) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  Bytes stream = WriteStream(a, nullptr);
  ContextLikeInfo* info = nullptr;
  ASSERT_EQ(MakeInfo(a, stream, &info), kOk);
  EXPECT_EQ(Get(info, kNBest), 3u);
  EXPECT_FALSE(info->HasParam(kPenalty));
  info->DecRefCount();

  // The base class declares nothing and loads nothing.
  ConfigStreamInfo* plain = nullptr;
  Bytes params = StoredParams(a);
  Bytes withParams = WriteStream(a, &params);
  ASSERT_EQ(MakeInfo(a, withParams, &plain), kOk);
  EXPECT_EQ(plain->BorrowUserParamDB()->GetNbrParams(), 0u);
  uint32_t* ids = nullptr;
  uint32_t n = 1;
  ASSERT_EQ(plain->FetchSupportedParams(&ids, &n), kOk);
  EXPECT_EQ(n, 0u);
  plain->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ConfigStreamInfoTest, BadParameterSectionFailsCreation) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  Bytes params = StoredParams(a);
  Bytes truncated(params.begin(), params.end() - 4);
  const struct {
    const char* name;
    Bytes stream;
    uint32_t kind;
  } cases[] = {
      {"malformed section", WriteStream(a, &truncated), VX_ERRKIND_DATA},
      {"newer section version", WriteStream(a, &params, 0x20000), VX_ERRKIND_VERSION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContextLikeInfo* info = reinterpret_cast<ContextLikeInfo*>(1);
    EXPECT_EQ(MakeInfo(a, c.stream, &info).Kind(), c.kind);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  BinBlockStreamReader* none = nullptr;
  ContextLikeInfo* info = nullptr;
  EXPECT_EQ(ConfigStreamInfo::CreateAs(a, a, none, &info).Kind(), VX_ERRKIND_ARG);
}

TEST(ConfigStreamInfoTest, CreationSurvivesAllocationFailure) {
  TestHeap setup;
  Bytes params = StoredParams(setup.Allocator());
  Bytes stream = WriteStream(setup.Allocator(), &params);
  uint64_t points = AllocFailureSweep([&](OOCAllocator& a) -> Error {
    ContextLikeInfo* info = nullptr;
    VX_TRY(MakeInfo(a, stream, &info));
    info->DecRefCount();
    return kOk;
  });
  EXPECT_GE(points, 4u);
}

}  // namespace

}  // namespace orvex
