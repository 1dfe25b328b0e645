/*
 * Checks that packed and packed2 FSTs read on demand from a byte source answer like the same bytes
 * held in memory. Random sources built from a seed go through the format's writer, the image is
 * opened both ways, and SameReads compares the two. Readers that deliver one byte a call pin how
 * much a fetch may read, and damaged images pin the error of a refused open. The tests allocate
 * from the fixture's heap, so references and fetched states have to be given back before a test
 * ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "format_kit.h"
#include "stream_doubles.h"
#include "fst/formats/fst_factory.h"
#include "fst/formats/fst_packed.h"
#include "fst/formats/fst_packed2.h"
#include "fst/formats/fst_streamed.h"
#include "fst/fst_state.h"
#include "fuzz/fst_same_reads.h"
#include "support/fst_testkit.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// heap is declared before a because members are initialised in declaration order. TearDown runs
// after the test body has returned and its local Refs are gone, so a block still live there is a
// leak.
struct StreamedPackedTest : ::testing::Test {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }

  // Returns a copy of the image so that the writer's buffers can be freed here. With map the
  // caller also gets the stored id of each source state, indexed by its old id; without it the
  // writer is passed null and m stays null.
  Bytes Packed2(FST* src, std::vector<uint32_t>* map = nullptr) {
    uint8_t* buf = nullptr;
    uint32_t size = 0, *m = nullptr, mapSize = 0;
    EXPECT_FALSE(FSTPacked2_WriteBuffer(a, src, &buf, &size, map ? &m : nullptr, &mapSize)) << LastErrorText();
    Bytes out(buf, buf + size);
    if (map != nullptr) map->assign(m, m + mapSize);
    a.Free(buf);
    a.Free(m);
    return out;
  }
};

// The options follow from the seed alone. Seed 15, for example, asks for 80 states, an alphabet of
// 40000, no cycles, weights up to 30000 and at most 4 arcs a state. Self-loops need a multiple of
// 4, which is even, so they are not combined with the acyclic odd seeds.
Ref<FSTBuild> RandomSource(OOCAllocator& a, uint32_t seed) {
  RandomFstOptions o;
  o.states = 5 + 5 * seed;
  o.alphabet = seed % 3 == 0 ? 40000 : 200;
  o.acyclic = seed % 2 == 1;
  o.selfLoops = seed % 4 == 0;
  o.epsilons = true;
  o.weights = true;
  o.maxWeight = seed % 5 == 0 ? 30000 : 100;
  o.maxArcsPerState = 1 + seed % 6;
  return BuildFst(a, RandomFstDesc(seed, o));
}

TEST_F(StreamedPackedTest, Packed2OnDemandReadsEqualInMemoryReads) {
  for (uint32_t seed = 1; seed <= 14; ++seed) {
    Ref<FSTBuild> src = RandomSource(a, seed);
    const Bytes bytes = Packed2(src.Get());
    if (seed <= 2) WriteFuzzSeed("fst_formats", "ondemand-packed2-" + std::to_string(seed), FuzzInput({4}, bytes));
    CountingReader reader(bytes);
    FST* memory = nullptr;
    FST* streamed = nullptr;
    ASSERT_FALSE(FSTCreateFromBuffer(a, nullptr, static_cast<uint32_t>(bytes.size()), bytes.data(), nullptr, &memory));
    ASSERT_FALSE(FSTCreateFromRandomReader(a, nullptr, &reader, &streamed)) << LastErrorText();
    EXPECT_EQ(streamed->GetClassId(), static_cast<uint32_t>(FSTClassStreamedPacked2));
    // One hold belongs to the test and one to the FST. CountingReader only lowers its count on
    // release, so the count can still be read after the FST is gone.
    EXPECT_EQ(reader.holds, 2);
    EXPECT_EQ(SameReads(memory, streamed), "") << "seed " << seed;
    uint32_t ba = 0, bb = 0;
    ASSERT_FALSE(memory->GetMaxBranchFactor(&ba));
    ASSERT_FALSE(streamed->GetMaxBranchFactor(&bb));
    EXPECT_EQ(ba, bb);
    memory->DecRefCount();
    streamed->DecRefCount();
    EXPECT_EQ(reader.holds, 1);
  }
}

// A fetch reads the record through the window and at most the next code
// byte after it: nothing of the records beyond.
TEST_F(StreamedPackedTest, Packed2FetchReadsNoMoreThanTheRecordAndOneByte) {
  // State 0 gets all the arcs so that its record is long, and no two arcs are alike: k = 3 gives
  // {0, 2, 10, 503, 3}.
  FstDesc d;
  d.initial = 0;
  d.states[0] = {};
  d.states[1] = {FSTFlagStateIsFinal, 0};
  d.states[2] = {FSTFlagStateIsFinal, 0};
  for (int32_t k = 0; k < 20; ++k) d.arcs.push_back({0, 1 + static_cast<uint32_t>(k % 2), 3 * k + 1, 500 + k, k});
  Ref<FSTBuild> src = BuildFst(a, d);
  std::vector<uint32_t> map;
  const Bytes bytes = Packed2(src.Get(), &map);
  CountingReader reader(bytes);
  FSTStreamedPacked2* f = nullptr;
  ASSERT_FALSE(FSTStreamedPacked2::Create(a, a, nullptr, &reader, &f));
  uint32_t maxId = 0;
  ASSERT_FALSE(f->GetMaxStateId(&maxId));
  // Ids in this format are byte offsets, so the largest comes from the buffer's length and not
  // from the count of three states.
  EXPECT_EQ(maxId, bytes.size() - 36);
  // The record of state 0 ends where the next record starts, or at the end.
  uint32_t recordEnd = FSTNoStateId;
  uint32_t dataEnd = 0;
  {
    FST* memory = nullptr;
    ASSERT_FALSE(FSTCreateFromBuffer(a, nullptr, static_cast<uint32_t>(bytes.size()), bytes.data(), nullptr, &memory));
    dataEnd = static_cast<FSTFlat*>(memory)->StoredSize();
    memory->DecRefCount();
  }
  // Finds the smallest id above map[0], with FSTNoStateId standing for none found. A map of 10, 95
  // and 70 would give 70: the record is then 60 bytes long and the fetch may read 60 or 61.
  for (uint32_t id : map)
    if (id != FSTNoStateId && id > map[0] && id < recordEnd) recordEnd = id;
  reader.Reset();
  FSTState* s = nullptr;
  ASSERT_FALSE(f->FetchState(map[0], FSTQueryAny, &s));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->nbrArcs, 20u);
  (void)FST::ReturnStateFn(s);
  EXPECT_EQ(reader.seeks, 1u);
  EXPECT_EQ(reader.reads, 0u);
  if (recordEnd != FSTNoStateId) {
    EXPECT_GE(reader.bytes, recordEnd - map[0]);
    EXPECT_LE(reader.bytes, recordEnd - map[0] + 1);
  } else {
    EXPECT_LE(reader.bytes, dataEnd);
  }
  // A non-final packed2 state answers an infinite final weight.
  FSTWeight w = 0;
  ASSERT_FALSE(f->GetFinalStateWeight(map[0], &w));
  EXPECT_EQ(w, FSTWeightInfinite);
  f->DecRefCount();
  EXPECT_EQ(reader.holds, 1);
}

TEST_F(StreamedPackedTest, Packed2RefusalsAndReadFailures) {
  Ref<FSTBuild> src = RandomSource(a, 4);
  const Bytes bytes = Packed2(src.Get());
  auto patched = [](Bytes b, size_t at, uint32_t word) {
    vx_PutU32LE(&b[at], word);
    return b;
  };
  struct Row {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  // The word that counts the triples sits four bytes later when the version word carries the
  // branch factor flag.
  const size_t triples = (vx_GetU32LE(&bytes[4]) & FSTPacked2VersionBranchFactor) != 0 ? 40 : 36;
  // The 38 bytes of the last row end before the triple count is complete, whether that word starts
  // at 36 or at 40.
  const Row rows[] = {
      {"other class", patched(bytes, 8, FSTClassCompact), "Wrong FST Buffer, should be packed2 format"},
      {"too many triples", patched(bytes, triples, 4097), "Wrong FST Buffer"},
      {"triples past the end", patched(bytes, triples, 4000), "Wrong FST Buffer"},
      {"version too new", patched(bytes, 4, 7), "Wrong FST Buffer"},
      {"short", Bytes(bytes.begin(), bytes.begin() + 38), nullptr},
  };
  for (const Row& r : rows) {
    CountingReader reader(r.bytes);
    FSTStreamedPacked2* f = nullptr;
    Error err = FSTStreamedPacked2::Create(a, a, nullptr, &reader, &f);
    EXPECT_EQ(err.Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA)) << r.name;
    if (r.message != nullptr) {
      EXPECT_EQ(LastErrorText(), r.message) << r.name;
    }
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(reader.holds, 1) << r.name;
  }
  // A failing read-some is the reader's error; FillBuffer is refused with code 8.
  CountingReader reader(bytes);
  FSTStreamedPacked2* f = nullptr;
  ASSERT_FALSE(FSTStreamedPacked2::Create(a, a, nullptr, &reader, &f));
  uint32_t initial = 0;
  ASSERT_FALSE(f->GetInitialStateId(&initial));
  // failReadSome is compared with the calls since the last Reset. Without this line the calls made
  // while opening could already have passed 1, and the fault would not strike.
  reader.Reset();
  reader.failReadSome = 1;
  FSTState* s = nullptr;
  EXPECT_TRUE(f->FetchState(initial, FSTQueryAny, &s));
  EXPECT_EQ(LastErrorText(), "broken stream");
  EXPECT_EQ(s, nullptr);
  reader.failReadSome = 0;
  // The same state has to load once the fault is lifted, so a failed fetch may not leave a
  // half-filled window behind.
  ASSERT_FALSE(f->FetchState(initial, FSTQueryAny, &s));
  (void)FST::ReturnStateFn(s);
  uint32_t size = 0;
  EXPECT_EQ(f->FillBuffer(nullptr, &size), FSTErrorFillBufferRefused);
  f->DecRefCount();
}

TEST_F(StreamedPackedTest, Packed2AllocationFailuresLeaveNothingBehind) {
  Bytes bytes;
  {
    Ref<FSTBuild> src = RandomSource(a, 3);
    bytes = Packed2(src.Get());
  }
  AllocFailureSweep([&](OOCAllocator& alloc) -> Error {
    CountingReader reader(bytes);
    FST* f = nullptr;
    // Returning at once is right only while nothing is held. After this the error is kept in err,
    // so that the state and f are still given back.
    VX_TRY(FSTCreateFromRandomReader(alloc, nullptr, &reader, &f));
    uint32_t initial = 0;
    Error err = f->GetInitialStateId(&initial);
    FSTState* s = nullptr;
    if (!err) err = f->FetchState(initial, FSTQueryAny, &s);
    if (s != nullptr) err_KeepFirst(err, FST::ReturnStateFn(s));
    f->DecRefCount();
    return err;
  });
}


// Packed buffers of random FSTs the packed writer takes (chain labels and
// run lengths limit it).
std::vector<Bytes> PackedBuffers(OOCAllocator& a) {
  std::vector<Bytes> out;
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    Ref<FSTBuild> src = RandomSource(a, seed);
    FSTPacked* p = nullptr;
    // A source the writer refuses is skipped, so positions in the result are not seeds: if seed 1
    // is refused, out[0] comes from seed 2.
    if (FSTPacked::CreateFromFST(a, a, src.Get(), &p)) continue;
    out.push_back(FillBytes(p));
    p->DecRefCount();
  }
  return out;
}

TEST_F(StreamedPackedTest, PackedOnDemandReadsEqualInMemoryReadsOverAByteAtATimeStream) {
  const std::vector<Bytes> buffers = PackedBuffers(a);
  // Half of the 16 seeds have to survive the writer, or the loop below would compare too little.
  ASSERT_GE(buffers.size(), 8u);
  for (size_t i = 0; i < buffers.size(); ++i) {
    ByteStream stream;
    stream.data = buffers[i];
    if (i < 2) WriteFuzzSeed("fst_formats", "ondemand-packed-" + std::to_string(i), FuzzInput({4}, stream.data));
    DataSectionRandomReader* reader = nullptr;
    ASSERT_FALSE(DataSectionRandomReader::Create(a, a, &kByteFuncs, &stream, nullptr, 0, kRandomReaderToEnd, 0, &reader));
    FSTStreamedPacked* streamed = nullptr;
    ASSERT_FALSE(FSTStreamedPacked::Create(a, a, nullptr, reader, &streamed)) << LastErrorText();
    EXPECT_EQ(reader->GetRefCount(), 2u);
    // From here the FST holds the only reference, so releasing it also ends the reader. stream
    // lives to the end of the round, past that release.
    reader->DecRefCount();
    FST* memory = nullptr;
    ASSERT_FALSE(FSTCreateFromBuffer(a, nullptr, static_cast<uint32_t>(stream.data.size()), stream.data.data(),
                                     nullptr, &memory));
    EXPECT_EQ(streamed->GetClassId(), static_cast<uint32_t>(FSTClassStreamedPacked));
    EXPECT_EQ(SameReads(memory, streamed, static_cast<uint32_t>(stream.data.size()) - 39), "") << "buffer " << i;
    memory->DecRefCount();
    streamed->DecRefCount();
  }
}

// A full record is read with one seek and one read-some per byte, up to
// its closing zero and no further.
TEST_F(StreamedPackedTest, PackedFetchReadsTheRecordAndNothingBeyond) {
  // A final state with three arcs, then a non-final one: 40-byte header, no chains.
  Bytes bytes = StoredHeader(1, FSTClassPacked, 0, {0, 0});
  // The length of the chain area is big-endian, unlike the class word. With zero here the records
  // start at byte 40, and id 0 is the first of them.
  vx_PutUBE(&bytes[36], 0, 4);
  // The first record takes 1 + 4 + 3 + 3 + 4 + 1 = 16 bytes; the third arc is longer because it
  // stores its output 9 as well. The second record follows directly, so reading too far shows as a
  // 17th read.
  const Bytes records = Hex("80 00000007  04 10 03  04 11 04  14 12 05 09  00  00 04 01 02 00");
  bytes.insert(bytes.end(), records.begin(), records.end());
  ByteStream stream;
  stream.data = bytes;
  DataSectionRandomReader* reader = nullptr;
  ASSERT_FALSE(DataSectionRandomReader::Create(a, a, &kByteFuncs, &stream, nullptr, 0, kRandomReaderToEnd, 0, &reader));
  FSTStreamedPacked* f = nullptr;
  ASSERT_FALSE(FSTStreamedPacked::Create(a, a, nullptr, reader, &f));
  reader->DecRefCount();
  stream.Reset();
  FSTState* s = nullptr;
  ASSERT_FALSE(f->FetchState(0, FSTQueryAny, &s));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Flags(), static_cast<uint32_t>(FSTFlagStateIsFinal));
  // The weight bytes of the record hold 7, but the test expects 0 both here and from
  // GetFinalStateWeight.
  EXPECT_EQ(s->finalWeight, 0);
  ASSERT_EQ(s->nbrArcs, 3u);
  EXPECT_EQ(s->arcs[2].target, 0x12u);
  EXPECT_EQ(s->arcs[2].input, 5);
  EXPECT_EQ(s->arcs[2].output, 9);
  (void)FST::ReturnStateFn(s);
  EXPECT_EQ(stream.reads, 16u);  // the record: lead, weight, three arcs, the zero
  uint32_t size = 0;
  EXPECT_EQ(f->FillBuffer(nullptr, &size), FSTErrorFillBufferRefused);
  FSTWeight w = 1;
  ASSERT_FALSE(f->GetFinalStateWeight(0, &w));
  EXPECT_EQ(w, 0);
  f->DecRefCount();
}

TEST_F(StreamedPackedTest, PackedRefusalsAndAllocationFailures) {
  const Bytes good = PackedBuffers(a).front();
  Bytes otherClass = good;
  vx_PutU32LE(&otherClass[8], FSTClassPacked2);
  Bytes bigChains = good;
  // A chain area as long as the whole buffer cannot fit behind the 40-byte header.
  vx_PutUBE(&bigChains[36], static_cast<uint32_t>(good.size()), 4);
  struct Row {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  const Row rows[] = {{"other class", otherClass, "Wrong FST Buffer, should be packed format"},
                      {"chain area past the end", bigChains, "Wrong FST Buffer"},
                      {"short header", Bytes(good.begin(), good.begin() + 39), nullptr}};
  for (const Row& r : rows) {
    DataSectionRandomReader* reader = nullptr;
    ASSERT_FALSE(DataSectionRandomReader::CreateOverMemory(a, r.bytes.data(), static_cast<uint32_t>(r.bytes.size()),
                                                           nullptr, &reader));
    FSTStreamedPacked* f = nullptr;
    Error err = FSTStreamedPacked::Create(a, a, nullptr, reader, &f);
    EXPECT_EQ(err.Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA)) << r.name;
    if (r.message != nullptr) {
      EXPECT_EQ(LastErrorText(), r.message) << r.name;
    }
    EXPECT_EQ(reader->GetRefCount(), 1u) << r.name;
    reader->DecRefCount();
  }
  AllocFailureSweep([&](OOCAllocator& alloc) -> Error {
    DataSectionRandomReader* reader = nullptr;
    VX_TRY(DataSectionRandomReader::CreateOverMemory(alloc, good.data(), static_cast<uint32_t>(good.size()), nullptr,
                                                     &reader));
    FSTStreamedPacked* f = nullptr;
    Error err = FSTStreamedPacked::Create(alloc, alloc, nullptr, reader, &f);
    // The local reference is dropped before err is looked at. On success the FST keeps the reader
    // alive; on failure this destroys it, and an earlier return would leak it.
    reader->DecRefCount();
    VX_TRY(err);
    uint32_t initial = 0;
    err = f->GetInitialStateId(&initial);
    FSTState* s = nullptr;
    if (!err) err = f->FetchState(initial, FSTQueryAny, &s);
    if (s != nullptr) err_KeepFirst(err, FST::ReturnStateFn(s));
    f->DecRefCount();
    return err;
  });
}

}  // namespace

}  // namespace orvex
