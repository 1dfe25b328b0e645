/*
 * Checks the flat stored format from both ends, comparing encoder output with known bytes or
 * decoding it again, and feeding hand-made buffers to the reader to see what it accepts and
 * refuses. Round trips build a source FST, encode it as version 1 or 2, read the bytes back and
 * let CompareFst walk the two side by side. Buffers of the versions above 2 come from
 * VersionThree, which the malformed cases then damage in one place each. The fixture heap ties the
 * tests together: a reader, state or buffer that is not given back fails the test at teardown.
 */
#include <gtest/gtest.h>

#include "format_kit.h"
#include "fst/formats/fst_flat.h"
#include "fst/fst_state.h"
#include "support/fst_testkit.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// The allocator reference is taken from heap, so heap has to be declared first. Locals of a test
// body are destroyed before TearDown runs, so Ref holders need no explicit release, while raw
// readers and fetched states must be given back by hand before the blocks are counted.
struct FlatTest : ::testing::Test {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }

  // The null after the data pointer leaves the buffer with the caller, so tests keep bytes in a
  // variable declared before the reader. A failed Create is recorded without stopping the test and
  // the Ref is then null, which is why some callers assert on it first.
  Ref<FSTFlat> Read(const Bytes& bytes) {
    FSTFlat* f = nullptr;
    Error err = FSTFlat::Create(a, a, nullptr, static_cast<uint32_t>(bytes.size()), bytes.data(), nullptr, &f);
    EXPECT_FALSE(err) << LastErrorText();
    return Ref<FSTFlat>::Adopt(f);
  }
  // The writer allocates its result from a, so the bytes are copied out and the block is freed
  // here; without the Free the teardown check would count it as live. A version other than 1
  // selects the version 2 writer.
  Bytes Encode(FST* fst, int version) {
    uint8_t* buf = nullptr;
    uint32_t size = 0;
    Error err = version == 1 ? FSTFlat_WriteBufferV1(a, fst, &buf, &size) : FSTFlat_WriteBufferV2(a, fst, &buf, &size);
    EXPECT_FALSE(err) << LastErrorText();
    Bytes out(buf, buf + size);
    a.Free(buf);
    return out;
  }
};

FstDesc OneFinalState(FSTWeight w) {
  FstDesc d;
  d.initial = 0;
  d.states[0] = {FSTFlagStateIsFinal, w};
  return d;
}

TEST_F(FlatTest, VersionTwoOfASingleFinalStateIsLaidOutAsGiven) {
  Ref<FSTBuild> src = BuildFst(a, OneFinalState(7));
  FSTFlat* flat = nullptr;
  ASSERT_FALSE(FSTFlat::CreateFromFST(a, a, src.Get(), &flat));
  Ref<FSTFlat> hold = Ref<FSTFlat>::Adopt(flat);
  // The fixed header takes 32 bytes, so the state count 1 lands at 32 and the table starts at 36.
  Bytes expected = StoredHeader(2, 2, 0, {1});
  expected[16] = 0;  // the build FST's properties
  // State 0's table word is the final bit plus position 0, and the end word 1 closes a record of
  // one 16-byte slot. That slot holds the weight 7 followed by three zero words.
  PutWords(&expected, {0x80000000u, 1, 7, 0, 0, 0});
  EXPECT_EQ(FillBytes(flat), expected);
  uint32_t maxId = 0;
  ASSERT_FALSE(flat->GetMaxStateId(&maxId));
  EXPECT_EQ(maxId, 0u);
  EXPECT_EQ(CompareFst(src.Get(), flat, SameId, {}), "");
}

TEST_F(FlatTest, VersionOneStoresByteOffsetsAndFourByteWeights) {
  FstDesc d = OneFinalState(-3);
  // State 1 is neither final nor has arcs, so its record takes no bytes.
  d.states[1] = {};
  d.arcs = {{0, 1, 4, 5, 6}};
  Ref<FSTBuild> src = BuildFst(a, d);
  Bytes bytes = Encode(src.Get(), 1);
  // Table at 36 (three words), record of state 0 at 48: weight, then the arc at 52.
  ASSERT_EQ(bytes.size(), 36u + 12 + 4 + 16);
  // The top bit marks state 0 as final and the rest is the byte offset 48. Its record ends at 48 +
  // 4 + 16 = 68, where the empty record of state 1 both begins and ends, hence 68 twice.
  EXPECT_EQ(vx_GetU32LE(&bytes[36]), 0x80000000u | 48);
  EXPECT_EQ(vx_GetU32LE(&bytes[40]), 68u);
  EXPECT_EQ(vx_GetU32LE(&bytes[44]), 68u);
  EXPECT_EQ(static_cast<int32_t>(vx_GetU32LE(&bytes[48])), -3);
  EXPECT_EQ(vx_GetU32LE(&bytes[52]), 1u);
  Ref<FSTFlat> flat = Read(bytes);
  EXPECT_EQ(flat->Version(), 1u);
  EXPECT_EQ(CompareFst(src.Get(), flat.Get(), SameId, {}), "");
}

TEST_F(FlatTest, UnreachedIdsBelowTheLargestAreEmptyRecords) {
  FstDesc d;
  d.initial = 0;
  for (uint32_t s : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) d.states[s] = {};
  d.states[6] = {FSTFlagStateIsFinal, 0};
  // States 3 and 5 have outgoing arcs but no path from state 0 leads to them, so the encoder drops
  // their arcs while their ids stay in the table.
  d.arcs = {{0, 1, 1, 1, 0}, {1, 2, 2, 2, 0}, {2, 4, 3, 3, 0}, {4, 6, 4, 4, 0}, {3, 4, 9, 9, 0}, {5, 6, 9, 9, 0}};
  Ref<FSTBuild> src = BuildFst(a, d);
  Bytes bytes = Encode(src.Get(), 2);
  Ref<FSTFlat> flat = Read(bytes);
  for (uint32_t id : {3u, 5u}) {
    const uint32_t word = vx_GetU32LE(&bytes[36 + 4 * id]);
    // A begin equal to the next state's begin means a record of length zero. The neighbour is
    // masked because state 6, behind state 5, is final and carries the flag in its word; the word
    // itself is left unmasked, so a flag on 3 or 5 would fail too.
    EXPECT_EQ(word, vx_GetU32LE(&bytes[36 + 4 * (id + 1)]) & FSTFlatPositionMask) << id;
    FSTState* s = nullptr;
    ASSERT_FALSE(flat->FetchState(id, FSTQueryAny, &s));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Flags() | s->nbrArcs | s->nbrEpsilonArcs, 0u);
    ASSERT_FALSE(FST::ReturnStateFn(s));
  }
  EXPECT_EQ(CompareFst(src.Get(), flat.Get(), SameId, {}), "");
}

TEST_F(FlatTest, RandomFstsRoundTripThroughBothEncoders) {
  // The seeds give 5 to 27 states; even seeds are acyclic and multiples of three add self-loops,
  // so the two properties occur together and apart.
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    RandomFstOptions o;
    o.states = 3 + seed * 2;
    o.acyclic = seed % 2 == 0;
    o.selfLoops = seed % 3 == 0;
    o.epsilons = true;
    o.weights = true;
    o.maxWeight = 1 << 20;
    Ref<FSTBuild> src = BuildFst(a, RandomFstDesc(seed, o));
    for (int version : {1, 2}) {
      Bytes bytes = Encode(src.Get(), version);
      Ref<FSTFlat> flat = Read(bytes);
      EXPECT_EQ(CompareFst(src.Get(), flat.Get(), SameId, {}), "") << "seed " << seed << " v" << version;
      // The reader must hand back the stored bytes unchanged, whichever version it was given.
      EXPECT_EQ(FillBytes(flat.Get()), bytes);
      WriteFuzzSeed("fst_formats", "flat-v" + std::to_string(version) + "-" + std::to_string(seed),
                    FuzzInput({0}, bytes));
    }
  }
}

TEST_F(FlatTest, QueriesFilterStatesWithoutError) {
  // State 0 is final with one epsilon and one ordinary arc, state 1 is neither final nor has arcs.
  // State 1 therefore meets the no-epsilon query and fails the other two.
  FstDesc d = OneFinalState(0);
  d.states[1] = {};
  d.arcs = {{0, 1, FSTEpsilonId, 3, 0}, {0, 1, 2, 3, 0}};
  Ref<FSTBuild> src = BuildFst(a, d);
  const Bytes bytes = Encode(src.Get(), 2);
  Ref<FSTFlat> flat = Read(bytes);
  struct Case {
    uint32_t id, query;
    bool handedOut;
  } cases[] = {{1, FSTQueryFinal, false}, {0, FSTQueryFinal, true}, {0, FSTQueryNoEpsilon, false},
               {0, FSTQueryEpsilon, true}, {1, FSTQueryNoEpsilon, true}, {1, FSTQueryEpsilon, false}};
  for (const Case& c : cases) {
    // Starting from a non-null value shows that a state which does not match is reported by
    // writing null, not by leaving the pointer alone.
    FSTState* s = reinterpret_cast<FSTState*>(1);
    ASSERT_FALSE(flat->FetchState(c.id, c.query, &s));
    EXPECT_EQ(s != nullptr, c.handedOut) << c.id << " query " << c.query;
    if (s != nullptr) {
      if (c.id == 0) {
        EXPECT_EQ(s->nbrEpsilonArcs, 1u);
        EXPECT_EQ(s->nbrArcs, 1u);
      }
      ASSERT_FALSE(FST::ReturnStateFn(s));
    }
  }
  FSTWeight w = 0;
  // Asking a state that is not final for its weight is no error; it reads as infinite.
  ASSERT_FALSE(flat->GetFinalStateWeight(1, &w));
  EXPECT_EQ(w, FSTWeightInfinite);
}

// A version-3 buffer: header, data area, then the table.
Bytes VersionThree(uint32_t version) {
  // The three extra words are the state count 2 at 32, the table offset 76 at 36 and the data
  // offset 44 at 40. Two 16-byte slots fill 44 to 76 and the table runs to 88; the malformed cases
  // patch words by these offsets.
  Bytes b = StoredHeader(version, 2, 0, {2, 44 + 32, 44});
  PutWords(&b, {5, 0, 0, 0});         // final weight slot of state 0
  PutWords(&b, {1, 7, 8, 9});         // its arc
  PutWords(&b, {0x80000000u, 2, 2});  // table and end word
  return b;
}

TEST_F(FlatTest, VersionsAboveTwoReadTheirOffsetsAndSevenIsRefused) {
  for (uint32_t version : {3u, 4u, 6u, 0xFFFFFFFFu}) {
    Bytes b = VersionThree(version);
    Ref<FSTFlat> flat = Read(b);
    ASSERT_TRUE(flat);
    FSTState* s = nullptr;
    ASSERT_FALSE(flat->FetchState(0, FSTQueryAny, &s));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->finalWeight, 5);
    ASSERT_EQ(s->nbrArcs, 1u);
    EXPECT_EQ(s->arcs[0].target, 1u);
    EXPECT_EQ(s->arcs[0].weight, 9);
    ASSERT_FALSE(FST::ReturnStateFn(s));
  }
  // Only the version word differs from the buffers accepted above, so the refusal is due to the
  // number 7 itself.
  Bytes b = VersionThree(7);
  FSTFlat* f = nullptr;
  EXPECT_EQ(FSTFlat::Create(a, a, nullptr, static_cast<uint32_t>(b.size()), b.data(), nullptr, &f).Kind(),
            VX_ERRKIND_DATA);
  EXPECT_EQ(f, nullptr);
}

TEST_F(FlatTest, OtherStoredClassesGetNoTableFromTheBase) {
  // Construction accepts these classes, but even state 0, which the bytes do describe, is then out
  // of range.
  for (uint32_t classId : {3u, 16u, 21u}) {
    Bytes b = VersionThree(3);
    vx_PutU32LE(&b[8], classId);
    Ref<FSTFlat> flat = Read(b);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->GetClassId(), classId);
    FSTState* s = nullptr;
    EXPECT_EQ(flat->FetchState(0, FSTQueryAny, &s).Kind(), VX_ERRKIND_DATA);
    EXPECT_EQ(LastErrorText(), "stateId out of range");
  }
}

TEST_F(FlatTest, MalformedBuffersAreDataErrors) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    uint32_t fetchId;  // FSTNoStateId: construction must fail
  } cases[] = {
      {"shorter than the header", [](Bytes& b) { b.resize(35); }, FSTNoStateId},
      {"wrong magic", [](Bytes& b) { b[0] = 'X'; }, FSTNoStateId},
      {"class of no stored reader", [](Bytes& b) { vx_PutU32LE(&b[8], 30); }, FSTNoStateId},
      {"version 3 without offsets", [](Bytes& b) { b.resize(40); }, FSTNoStateId},
      {"table beyond the buffer", [](Bytes& b) { vx_PutU32LE(&b[36], 0x7FFFFFF0u); }, FSTNoStateId},
      {"state count beyond the buffer", [](Bytes& b) { vx_PutU32LE(&b[32], 0xFFFFFFFFu); }, FSTNoStateId},
      {"data offset beyond the buffer", [](Bytes& b) { vx_PutU32LE(&b[40], 0x10000u); }, FSTNoStateId},
      {"record end beyond the data", [](Bytes& b) { vx_PutU32LE(&b[80], 0x0FFFFFFFu); }, 0},
      {"record begin past its end", [](Bytes& b) { vx_PutU32LE(&b[76], 0x80000003u); }, 0},
      {"final state without room for its weight", [](Bytes& b) { vx_PutU32LE(&b[80], 0); }, 0},
      {"id not below the state count", [](Bytes&) {}, 2},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh valid buffer. Words 76 and 80 are the begin and end of state 0: an
    // end of 0 leaves a final state no slot for its weight, and a begin of 3 lies behind the end
    // 2. Id 2 has a table word, but that is the end word and not a state.
    Bytes b = VersionThree(3);
    c.edit(b);
    FSTFlat* f = nullptr;
    Error err = FSTFlat::Create(a, a, nullptr, static_cast<uint32_t>(b.size()), b.data(), nullptr, &f);
    if (c.fetchId == FSTNoStateId) {
      EXPECT_EQ(err.Kind(), VX_ERRKIND_DATA) << c.name;
      EXPECT_EQ(LastErrorText(), "Wrong FST Buffer") << c.name;
      EXPECT_EQ(f, nullptr);
      continue;
    }
    ASSERT_FALSE(err) << c.name;
    Ref<FSTFlat> hold = Ref<FSTFlat>::Adopt(f);
    FSTState* s = nullptr;
    EXPECT_EQ(f->FetchState(c.fetchId, FSTQueryAny, &s).Kind(), VX_ERRKIND_DATA) << c.name;
    EXPECT_EQ(s, nullptr);
    uint32_t flags = 0;
    FSTWeight w = 0;
    // One refusal of the two is enough; the weight is asked for only when reading the flags
    // succeeded.
    EXPECT_TRUE(f->GetStateFlags(c.fetchId, &flags) || f->GetFinalStateWeight(c.fetchId, &w)) << c.name;
  }
}

TEST_F(FlatTest, ReaderFreesItsBufferOnlyWhenGivenItsAllocator) {
  Ref<FSTBuild> src = BuildFst(a, OneFinalState(1));
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  ASSERT_FALSE(FSTFlat_WriteBufferV2(a, src.Get(), &buf, &size));
  FSTFlat* f = nullptr;
  ASSERT_FALSE(FSTFlat::Create(a, a, nullptr, size, buf, nullptr, &f));
  f->DecRefCount();
  // The first magic byte can still be read because the reader got no allocator to free the buffer
  // with.
  EXPECT_EQ(buf[0], 'Q');  // still the caller's
  // Passing the allocator hands the buffer over, so from here on the test must not free it.
  ASSERT_FALSE(FSTFlat::Create(a, a, nullptr, size, buf, &a, &f));
  FSTMemoryInfo info = f->GetMemoryInfo();
  // An owned buffer counts towards the reader's own memory, which therefore exceeds the buffer
  // size, and nothing is left to report as external.
  EXPECT_GT(info.memory, size);
  EXPECT_EQ(info.external, 0u);
  f->DecRefCount();  // frees the buffer; the fixture checks nothing is left
}

TEST_F(FlatTest, EncodingSurvivesEveryFailedAllocation) {
  RandomFstOptions o;
  o.states = 6;
  FstDesc d = RandomFstDesc(3, o);
  SweepCreateFromFST<FSTFlat>(d);
}

TEST(FlatArcIterator, WalksTheArrayOnceAndStaysAtTheEnd) {
  TestHeap heap;
  FSTArc arcs[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  FSTFlatArcIterator* it = nullptr;
  ASSERT_FALSE(FSTFlatArcIterator::Create(heap.Allocator(), arcs, arcs + 2, &it));
  Error err;
  EXPECT_EQ(it->Current(), &arcs[0]);
  // Next moves first and then returns the new current arc, so the first arc is seen only through
  // Current.
  EXPECT_EQ(it->Next(&err), &arcs[1]);
  EXPECT_EQ(it->Next(&err), nullptr);
  EXPECT_EQ(it->Next(&err), nullptr);
  EXPECT_FALSE(err);
  ASSERT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), it));
  // With begin equal to end there is no arc to start on, so Current is null before any call to
  // Next.
  FSTFlatArcIterator empty(arcs, arcs);
  EXPECT_EQ(empty.Current(), nullptr);
}

}  // namespace

}  // namespace orvex
