/*
 * Checks the two entry points that turn stored bytes into an FST by the class id in their header,
 * one for a buffer in memory and one for a random reader, together with the string hash. One small
 * FST is written in several formats, reopened through the factory and compared with its source,
 * once with the buffer given away and once with it kept. Refusals are checked by error kind,
 * message and a null result. The hash is compared with fixed values and, where the platform
 * allows, with libelf itself.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "format_kit.h"
#include "fst/formats/fst_compact.h"
#include "fst/formats/fst_factory.h"
#include "fst/formats/fst_flat.h"
#include "fst/formats/fst_packed.h"
#include "fst/formats/fst_packed2.h"
#include "platform/stream/random_reader.h"
#include "support/fst_testkit.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

struct FactoryTest : ::testing::Test {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }

  // State 0 has a plain arc to state 1 and an epsilon-input loop on itself, and state 1 is final
  // with weight 4. Even this small FST thus has labels, epsilon, arc weights and a final weight to
  // carry through a format.
  FstDesc Small() {
    FstDesc d;
    d.initial = 0;
    d.states[0] = {};
    d.states[1] = {FSTFlagStateIsFinal, 4};
    d.arcs = {{0, 1, 2, 3, 1}, {0, 0, FSTEpsilonId, 5, 2}};
    return d;
  }
  // A heap copy of the stored bytes, for the FST to own.
  uint8_t* Copy(const Bytes& b) {
    // The block comes from the fixture's allocator, so a reader given &a as owner can free it. If
    // no reader takes it over, the teardown count reports it.
    uint8_t* p = nullptr;
    EXPECT_FALSE(a.MallocArray(b.size(), &p));
    std::copy(b.begin(), b.end(), p);
    return p;
  }
};

TEST_F(FactoryTest, DispatchesByClassAndTakesOverTheBuffer) {
  Ref<FSTBuild> src = BuildFst(a, Small());
  FSTFlat* flat = nullptr;
  FSTCompact* compact = nullptr;
  FSTPacked* packed = nullptr;
  FSTPacked2* packed2 = nullptr;
  ASSERT_FALSE(FSTFlat::CreateFromFST(a, a, src.Get(), &flat));
  ASSERT_FALSE(FSTCompact::CreateFromFST(a, a, src.Get(), &compact));
  ASSERT_FALSE(FSTPacked::CreateFromFST(a, a, src.Get(), &packed));
  ASSERT_FALSE(FSTPacked2::CreateFromFST(a, a, src.Get(), &packed2));
  struct Case {
    uint32_t classId;
    Bytes stored;
    // The packed formats renumber states. The FST that wrote the bytes knows the new ids, so it
    // has to stay alive while its stored copy is compared.
    FST* mapper;  // whose state map the stored ids follow; none: the same ids
    FormatTraits traits;
  } cases[] = {
      {FSTClassStatic, FillBytes(flat), nullptr, {}},
      {FSTClassCompact, FillBytes(compact), nullptr, {}},
      {FSTClassBuild, FillBytes(src.Get()), nullptr, {}},
      {FSTClassPacked, FillBytes(packed), packed, {false, false, {}}},
      {FSTClassPacked2, FillBytes(packed2), packed2, {true, true, {}}},
  };
  for (const Case& c : cases) {
    // c is captured by reference, which holds because the map is used within this one pass of the
    // loop.
    StateMap map = c.mapper == nullptr ? StateMap(SameId) : [&c](uint32_t id) { return c.mapper->GetMappedStateId(id); };
    // Owned: the FST frees the buffer (at once for the build FST, which copies it).
    FST* fst = nullptr;
    // With &a as owner the copy is never freed here; a reader that failed to free it would show up
    // as a live block at teardown.
    ASSERT_FALSE(FSTCreateFromBuffer(a, nullptr, static_cast<uint32_t>(c.stored.size()), Copy(c.stored), &a, &fst))
        << LastErrorText();
    EXPECT_EQ(fst->GetClassId(), c.classId);
    EXPECT_EQ(CompareFst(src.Get(), fst, map, c.traits), "") << c.classId;
    fst->DecRefCount();
    // Kept by the caller: untouched after the FST is gone.
    Bytes kept = c.stored;
    // The null owner leaves kept with the test. Comparing it with c.stored afterwards shows that
    // neither reading nor releasing the FST wrote to it.
    ASSERT_FALSE(FSTCreateFromBuffer(a, nullptr, static_cast<uint32_t>(kept.size()), kept.data(), nullptr, &fst));
    fst->DecRefCount();
    EXPECT_EQ(kept, c.stored);
    WriteFuzzSeed("fst_formats", "rewrite-" + std::to_string(c.classId), FuzzInput({3}, c.stored));
  }
  // Released only after the loop, because two of them serve as mappers in it.
  for (FST* f : std::initializer_list<FST*>{flat, compact, packed, packed2}) f->DecRefCount();
}

TEST_F(FactoryTest, FlatStateCountComesFromTheHeader) {
  Ref<FSTBuild> src = BuildFst(a, Small());
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  ASSERT_FALSE(FSTFlat_WriteBufferV2(a, src.Get(), &buf, &size));
  FST* fst = nullptr;
  ASSERT_FALSE(FSTCreateFromBuffer(a, nullptr, size, buf, &a, &fst));
  uint32_t maxId = 0;
  ASSERT_FALSE(fst->GetMaxStateId(&maxId));
  // The word at byte 32 is the state count, so a count of 2 means a highest id of 1. The FST owns
  // buf by now, so this read has to come before DecRefCount.
  EXPECT_EQ(maxId, vx_GetU32LE(buf + 32) - 1);
  fst->DecRefCount();
}

// The first row has 19 bytes, one short of the 20 the factory needs. The second is long enough but
// carries version 7. The others have an acceptable version and reach the class check, which has
// its own message.
TEST_F(FactoryTest, RefusesShortBuffersAndClassesWithoutAReader) {
  struct Case {
    Bytes bytes;
    const char* message;
  } cases[] = {
      {Hex("51 46 53 54 01 00 00 00 02 00 00 00 02 00 00 00 00 00 00"), "Wrong FST Buffer"},
      {StoredHeader(7, 2, 0, {0}), "Wrong FST Buffer"},
      {StoredHeader(1, FSTClassSlm, 0, {0, 0, 0}), "Wrong FST buffer - FST class not supported"},
      {StoredHeader(1, FSTClassInput, 0, {0}), "Wrong FST buffer - FST class not supported"},
      {StoredHeader(1, 99, 0, {0}), "Wrong FST buffer - FST class not supported"},
  };
  for (const Case& c : cases) {
    // Starts as a non-null value that is never dereferenced, so the null check below proves that
    // the factory clears the result on failure.
    FST* fst = reinterpret_cast<FST*>(1);
    Error err = FSTCreateFromBuffer(a, nullptr, static_cast<uint32_t>(c.bytes.size()), c.bytes.data(), nullptr, &fst);
    EXPECT_EQ(err.Kind(), VX_ERRKIND_DATA);
    EXPECT_EQ(LastErrorText(), c.message);
    EXPECT_EQ(fst, nullptr);
  }
}

TEST_F(FactoryTest, OnDemandRefusesClassesWithoutAStreamingReader) {
  Ref<FSTBuild> src = BuildFst(a, Small());
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  ASSERT_FALSE(FSTFlat_WriteBufferV2(a, src.Get(), &buf, &size));
  DataSectionRandomReader* reader = nullptr;
  // The null argument leaves buf with the test, which frees it after both readers are released.
  // The same kind of buffer opens through FSTCreateFromBuffer, so the refusal belongs to the
  // on-demand path.
  ASSERT_FALSE(DataSectionRandomReader::CreateOverMemory(a, buf, size, nullptr, &reader));
  FST* fst = nullptr;
  EXPECT_EQ(FSTCreateFromRandomReader(a, nullptr, reader, &fst).Kind(), VX_ERRKIND_DATA);
  EXPECT_EQ(LastErrorText(), "Wrong FST buffer - FST class not supported for on-demand loading");
  EXPECT_EQ(fst, nullptr);
  // A reader with fewer than 20 bytes fails in its read, before any class is looked at.
  DataSectionRandomReader* shortReader = nullptr;
  ASSERT_FALSE(DataSectionRandomReader::CreateOverMemory(a, buf, 19, nullptr, &shortReader));
  // Any error is accepted here, since it comes from the reader and not from the factory's own
  // checks.
  EXPECT_TRUE(FSTCreateFromRandomReader(a, nullptr, shortReader, &fst));
  reader->Release();
  shortReader->Release();
  a.Free(buf);
}

// Values of the ELF hash taken from libelf's elf_hash for these strings.
struct HashCase {
  const char* text;
  uint32_t hash;
};
// The hash shifts left by four bits and adds the next byte: "abc" gives 0x61, then 0x672, then
// 0x6783. Longer strings reach the top four bits, which are folded back in and cleared, so results
// stay below 0x10000000. The row with high bytes fails if char is sign-extended.
const HashCase kHashes[] = {
    {"", 0},
    {"abc", 0x6783},
    {"printf", 0x077905a6},
    {"exit", 0x0006cf04},
    {"syscall", 0x0b09985c},
    {"orvex_tools_asr", 0x0af74572},
    {"\xff\xfe\x80 high bytes", 0x0c50f5e3},
    {"abcdefghijklmnopqrstuvwxyz0123456789", 0x067d7f09},
};

TEST(StringHash, MatchesTheElfHash) {
  for (const HashCase& c : kHashes) {
    EXPECT_EQ(strhash(c.text), c.hash) << c.text;
  }
  // Null hashes like the empty string. The length is an upper limit: 99 for "abc" still stops at
  // the terminator.
  EXPECT_EQ(strhash(nullptr), 0u);
  EXPECT_EQ(strnhash("abc", 2), strhash("ab"));
  EXPECT_EQ(strnhash("abc", 0), 0u);
  EXPECT_EQ(strnhash("abc", 99), strhash("abc"));
}

#if !defined(__arm__)
TEST(StringHash, AgreesWithLibelfOnEveryByte) {
  void* lib = dlopen("libelf.so.1", RTLD_NOW);
  ASSERT_NE(lib, nullptr) << "libelf1 must be installed: " << dlerror();
  using ElfHash = unsigned long (*)(const char*);
  auto elfHash = reinterpret_cast<ElfHash>(dlsym(lib, "elf_hash"));
  ASSERT_NE(elfHash, nullptr);
  for (const HashCase& c : kHashes) EXPECT_EQ(strhash(c.text), elfHash(c.text)) << c.text;
  std::string text;
  // Starts at 1 because a zero byte would end the C string. The text grows by one byte a pass, so
  // the limit of 7 is first longer than the text and later cuts it.
  for (int i = 1; i < 256; ++i) {
    text.push_back(static_cast<char>(i));
    EXPECT_EQ(strhash(text.c_str()), elfHash(text.c_str())) << i;
    EXPECT_EQ(strnhash(text.c_str(), 7), elfHash(text.substr(0, 7).c_str())) << i;
  }
  // elfHash points into the library, so it is closed after the last call.
  dlclose(lib);
}
#endif

}  // namespace

}  // namespace orvex
