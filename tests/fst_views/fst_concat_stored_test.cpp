// A concatenation read back from its stored buffer, in memory and through a
// random reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fst/formats/fst_bytes.h"
#include "fst/formats/fst_packed2.h"
#include "fst/views/fst_concat.h"
#include "platform/stream/random_reader.h"
#include "support/fuzz_seed.h"
#include "views_support.h"

namespace orvex {

namespace {

constexpr int32_t Eps = FSTEpsilonId;
const char* const kWrong = "Wrong FST Buffer";
const char* const kWrongType = "Wrong Buffer Type";

FSTConcatDescriptor Desc(FST* fst, uint32_t flags, int32_t in = Eps, int32_t out = Eps, FSTWeight w = 0,
                         uint32_t successor = FSTNoStateId) {
  return FSTConcatDescriptor{fst, flags, in, out, w, 5, 6, 7, successor};
}

std::vector<uint8_t> Stored(FST* fst) {
  uint32_t size = 0;
  EXPECT_EQ(fst->FillBuffer(nullptr, &size).code, 0u);
  std::vector<uint8_t> buf(size);
  EXPECT_EQ(fst->FillBuffer(buf.data(), &size).code, 0u);
  return buf;
}

struct ConcatStoredTest : ViewsTest {
  // Three random components joined in the layout of `flags`, one word per
  // component (the successor of component k is k + 1 unless flag 32 names one).
  struct Fixture {
    std::vector<Ref<FSTBuild>> parts;
    Ref<FSTConcat> concat;
  };
  Fixture Make(OOCAllocator& heap, uint32_t seed, const std::vector<uint32_t>& flags, uint32_t loadFlag) {
    RandomFstOptions o;
    o.states = 4;
    o.weights = true;
    o.epsilons = true;
    Fixture f;
    std::vector<FSTConcatDescriptor> d;
    for (uint32_t k = 0; k < flags.size(); ++k) {
      f.parts.push_back(BuildFst(heap, RandomFstDesc(seed * 10 + k, o)));
      d.push_back(Desc(f.parts.back().Get(), flags[k] | loadFlag, k == 1 ? 3 : Eps, 4, 2,
                       (flags[k] & FSTConcatSuccessor) != 0 ? k + 2 : FSTNoStateId));
    }
    FSTConcat* c = nullptr;
    f.concat = Adopt(FSTConcat::Create(heap, heap, d.data(), static_cast<uint32_t>(d.size()), &c), &c);
    return f;
  }
  Ref<DataSectionRandomReader> Reader(const std::vector<uint8_t>& buf) {
    DataSectionRandomReader* r = nullptr;
    EXPECT_EQ(DataSectionRandomReader::CreateOverMemory(A(), buf.data(), static_cast<uint32_t>(buf.size()), nullptr,
                                                        &r).code,
              0u);
    return Ref<DataSectionRandomReader>::Adopt(r);
  }
};

const std::vector<std::vector<uint32_t>> kLayouts = {
    {0, 0, 0},
    {FSTConcatStart, FSTConcatMerge | FSTConcatFinal, 0},
    {0, FSTConcatBypass, FSTConcatStart},
    {FSTConcatSuccessor, 0, 0},  // 0 -> 2, component 1 alone
};

// Written, read back and compared state by state with the concatenation it
// was written from; the read-back one writes the same bytes again.
TEST_F(ConcatStoredTest, RoundTrip) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    for (size_t l = 0; l < kLayouts.size(); ++l) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " layout " << l);
      Fixture f = Make(A(), seed, kLayouts[l], FSTConcatLoad);
      const std::vector<uint8_t> buf = Stored(f.concat.Get());
      if (seed == 1 && l == 1) WriteFuzzSeed("fst_concat_buffer", "three_components", buf);
      const std::string want = DescribeFst(ReadFst(f.concat.Get()));
      // In memory, the buffer handed over to the concatenation.
      uint8_t* owned = nullptr;
      ASSERT_EQ(A().MallocArray(buf.size(), &owned).code, 0u);
      std::memcpy(owned, buf.data(), buf.size());
      FSTConcat* v = nullptr;
      Ref<FSTConcat> fromBuffer = Adopt(
          FSTConcat::CreateFromBuffer(A(), A(), nullptr, owned, static_cast<uint32_t>(buf.size()), &A(), &v), &v);
      EXPECT_EQ(DescribeFst(ReadFst(fromBuffer.Get())), want);
      EXPECT_EQ(Stored(fromBuffer.Get()), buf);
      EXPECT_EQ(fromBuffer->GetType(), f.concat->GetType());
      // Through a random reader: every component flagged to be loaded.
      Ref<DataSectionRandomReader> r = Reader(buf);
      Ref<FSTConcat> fromReader = Adopt(FSTConcat::CreateFromRandomReader(A(), A(), nullptr, r.Get(), &v), &v);
      EXPECT_EQ(r->GetRefCount(), 2u);  // the concatenation's hold
      EXPECT_EQ(DescribeFst(ReadFst(fromReader.Get())), want);
      EXPECT_EQ(Stored(fromReader.Get()), buf);
      fromReader = Ref<FSTConcat>();
      EXPECT_EQ(r->GetRefCount(), 1u);
    }
  }
}

// A buffer the caller keeps stays the caller's.
TEST_F(ConcatStoredTest, BufferWithoutOwner) {
  Fixture f = Make(A(), 3, kLayouts[0], 0);
  const std::vector<uint8_t> buf = Stored(f.concat.Get());
  FSTConcat* v = nullptr;
  Ref<FSTConcat> c =
      Adopt(FSTConcat::CreateFromBuffer(A(), A(), nullptr, buf.data(), static_cast<uint32_t>(buf.size()), nullptr, &v),
            &v);
  EXPECT_EQ(EnumeratePaths(c.Get()), EnumeratePaths(f.concat.Get()));
}

// Components read on demand whose class has no on-demand reader (the build
// buffer): the first such component refuses, and everything made before it
// (a loaded component, the table, the section reader) is given back.
TEST_F(ConcatStoredTest, OnDemandComponentRefused) {
  Fixture f = Make(A(), 4, kLayouts[0], 0);
  std::vector<uint8_t> buf = Stored(f.concat.Get());
  vx_PutU32LE(&buf[28 + 8], FSTConcatLoad);  // component 0 loaded, 1 and 2 on demand
  Ref<DataSectionRandomReader> r = Reader(buf);
  FSTConcat* v = nullptr;
  EXPECT_EQ(FSTConcat::CreateFromRandomReader(A(), A(), nullptr, r.Get(), &v).code,
            err_GenerateErrorData(kFSTClassNotSupportedOnDemand).code);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(r->GetRefCount(), 1u);
}

// Components of a class that has an on-demand reader are read through
// section readers of the concatenation's reader and answer as the same
// components read in memory.
TEST_F(ConcatStoredTest, OnDemandComponentsReadLikeLoadedOnes) {
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Fixture f = Make(A(), seed, kLayouts[1], 0);
    std::vector<Ref<FSTPacked2>> packed;
    std::vector<FSTConcatDescriptor> d;
    for (uint32_t k = 0; k < f.parts.size(); ++k) {
      FSTPacked2* p = nullptr;
      ASSERT_EQ(FSTPacked2::CreateFromFST(A(), A(), f.parts[k].Get(), &p).code, 0u);
      packed.push_back(Ref<FSTPacked2>::Adopt(p));
      d.push_back(Desc(p, kLayouts[1][k], k == 1 ? 3 : Eps, 4, 2));
    }
    FSTConcat* v = nullptr;
    Ref<FSTConcat> source = Adopt(FSTConcat::Create(A(), A(), d.data(), static_cast<uint32_t>(d.size()), &v), &v);
    const std::vector<uint8_t> buf = Stored(source.Get());
    Ref<FSTConcat> inMemory = Adopt(
        FSTConcat::CreateFromBuffer(A(), A(), nullptr, buf.data(), static_cast<uint32_t>(buf.size()), nullptr, &v),
        &v);
    Ref<DataSectionRandomReader> r = Reader(buf);
    Ref<FSTConcat> onDemand = Adopt(FSTConcat::CreateFromRandomReader(A(), A(), nullptr, r.Get(), &v), &v);
    ASSERT_NE(onDemand.Get(), nullptr) << err_LastInfo().text;
    // Walked from the initial state: a packed2 reader refuses ids below its
    // largest one that name no stored state, so an id-by-id read fails.
    const auto paths = EnumeratePaths(source.Get());
    EXPECT_FALSE(paths.empty());
    EXPECT_EQ(EnumeratePaths(inMemory.Get()), paths);
    EXPECT_EQ(EnumeratePaths(onDemand.Get()), paths);
    onDemand = Ref<FSTConcat>();
    EXPECT_EQ(r->GetRefCount(), 1u) << "the concatenation and its components give their holds back";
  }
}

// Damaged buffers are data errors from both readers, with nothing left
// allocated and no hold kept on the reader.
TEST_F(ConcatStoredTest, MalformedBuffers) {
  Fixture f = Make(A(), 5, {FSTConcatLoad, FSTConcatLoad}, 0);
  const std::vector<uint8_t> buf = Stored(f.concat.Get());
  const uint32_t total = static_cast<uint32_t>(buf.size());
  const uint32_t first = vx_GetU32LE(&buf[28]);
  using Words = std::vector<std::pair<uint32_t, uint32_t>>;  // (byte offset, new value)
  auto edit = [&](Words words) {
    std::vector<uint8_t> d = buf;
    for (auto [at, value] : words) vx_PutU32LE(&d[at], value);
    return d;
  };
  const uint32_t second = vx_GetU32LE(&buf[68]), secondSize = vx_GetU32LE(&buf[72]);
  // Many entries that all name the first component's bytes.
  auto amplifying = [&](uint32_t n) {
    std::vector<uint8_t> d(28 + 40 * n);
    std::memcpy(d.data(), buf.data(), 28);
    vx_PutU32LE(&d[20], n);
    for (uint32_t k = 0; k < n; ++k) std::memcpy(&d[28 + 40 * k], &buf[28], 40);
    const uint32_t at = static_cast<uint32_t>(d.size());
    for (uint32_t k = 0; k < n; ++k) vx_PutU32LE(&d[28 + 40 * k], at);
    d.insert(d.end(), buf.begin() + first, buf.begin() + second);
    return d;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* text;  // the data error's text; null: the component's own data error
  };
  const Case cases[] = {
      {"fixed part cut", std::vector<uint8_t>(buf.begin(), buf.begin() + 27), kWrong},
      {"table cut", std::vector<uint8_t>(buf.begin(), buf.begin() + 28 + 40), kWrong},
      {"other magic", edit({{0, 0x54534652}}), kWrong},
      {"class of the build buffer", edit({{8, FSTClassBuild}}), kWrongType},
      {"type 0", edit({{12, 0}}), kWrongType},
      {"type 3", edit({{12, 3}}), kWrongType},
      {"no component", edit({{20, 0}}), kWrong},
      {"count beyond the buffer", edit({{20, 0x7FFFFFFF}}), kWrong},
      {"count wrapping 32 bits", edit({{20, 0x06666667}}), kWrong},
      {"table offset beyond", edit({{24, total - 8}}), kWrong},
      {"component past the end", edit({{32, total - first + 4}}), kWrong},
      {"component offset wrapping", edit({{28, 0xFFFFFFF0}}), kWrong},
      {"successor outside", edit({{28 + 8, FSTConcatSuccessor | FSTConcatLoad}, {28 + 36, 2}}), kWrong},
      // The layout: the components follow the table in order, without gaps.
      {"first component inside the table", edit({{28, first - 40}, {32, second - first + 40}}), kWrong},
      {"gap before the first component", edit({{28, first + 4}, {32, second - first - 4}}), kWrong},
      {"second entry on the first component", edit({{68, first}, {72, second - first}}), kWrong},
      {"second entry running backwards", edit({{68, first + 4}, {72, total - first - 4}}), kWrong},
      {"gap between the components", edit({{68, second + 4}, {72, secondSize - 4}}), kWrong},
      {"first component longer, overlapping the second", edit({{32, second - first + 4}}), kWrong},
      {"400 entries on one component", amplifying(400), kWrong},
      {"component not an FST", edit({{first, 0x12345678}}), nullptr},
      {"last component cut short", edit({{72, 8}}), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FSTConcat* v = nullptr;
    Error fromBuffer = FSTConcat::CreateFromBuffer(A(), A(), nullptr, c.bytes.data(),
                                                   static_cast<uint32_t>(c.bytes.size()), &A(), &v);
    const std::string bufferText = err_LastInfo().text;
    EXPECT_EQ(v, nullptr);
    Ref<DataSectionRandomReader> r = Reader(c.bytes);
    Error fromReader = FSTConcat::CreateFromRandomReader(A(), A(), nullptr, r.Get(), &v);
    const std::string readerText = err_LastInfo().text;
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(r->GetRefCount(), 1u);
    for (const Error& e : {fromBuffer, fromReader}) EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA)) << e.code;
    if (c.text != nullptr) {
      EXPECT_EQ(bufferText, c.text);
      EXPECT_EQ(readerText, c.text);
    }
    WriteFuzzSeed("fst_concat_buffer", std::string("bad_") + std::to_string(&c - cases) + ".bin", c.bytes);
  }
}

TEST_F(ConcatStoredTest, AllocationFailures) {
  Fixture f = Make(A(), 6, kLayouts[1], FSTConcatLoad);
  const std::vector<uint8_t> buf = Stored(f.concat.Get());
  const uint32_t size = static_cast<uint32_t>(buf.size());
  AllocFailureSweep([&](OOCAllocator& heap) -> Error {
    FSTConcat* v = nullptr;
    Error err = FSTConcat::CreateFromBuffer(heap, heap, nullptr, buf.data(), size, nullptr, &v);
    if (v != nullptr) v->DecRefCount();
    return err;
  });
  AllocFailureSweep([&](OOCAllocator& heap) -> Error {
    DataSectionRandomReader* r = nullptr;
    VX_TRY(DataSectionRandomReader::CreateOverMemory(heap, buf.data(), size, nullptr, &r));
    FSTConcat* v = nullptr;
    Error err = FSTConcat::CreateFromRandomReader(heap, heap, nullptr, r, &v);
    if (v != nullptr) {
      FSTState* s = nullptr;
      err = FSTFetchOrNone(v, 0, FSTQueryAny, &s);
      if (s != nullptr) err_KeepFirst(err, FST::ReturnStateFn(s));
      v->DecRefCount();
    }
    r->Release();
    return err;
  });
  // The refused on-demand component, after a loaded one: nothing is left
  // behind whichever allocation fails first. The refusal itself counts as
  // the operation's success here.
  std::vector<uint8_t> mixed = buf;
  vx_PutU32LE(&mixed[28 + 40 + 8], vx_GetU32LE(&mixed[28 + 40 + 8]) & ~FSTConcatLoad);
  AllocFailureSweep([&](OOCAllocator& heap) -> Error {
    DataSectionRandomReader* r = nullptr;
    VX_TRY(DataSectionRandomReader::CreateOverMemory(heap, mixed.data(), size, nullptr, &r));
    FSTConcat* v = nullptr;
    Error err = FSTConcat::CreateFromRandomReader(heap, heap, nullptr, r, &v);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(r->GetRefCount(), 1u);
    r->Release();
    return err == err_GenerateErrorData(kFSTClassNotSupportedOnDemand) ? kOk : err;
  });
}

}  // namespace

}  // namespace orvex
