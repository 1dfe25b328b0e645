/*
 * Checks the flat and compact builders, which write an FST piece by piece as states and arcs are
 * added. Calls run in a fixed order: InitializeState, AddArc for that state's arcs, then Finalize,
 * which adds the state table and completes the header. Destroying the builder makes the stream's
 * finished call and can therefore fail. Results are compared with hand-laid bytes, with the source
 * FST and with the batch compact encoder, and further tests cover stream errors, the size limit
 * and failed allocations.
 */
#include <gtest/gtest.h>

#include "format_kit.h"
#include "stream_doubles.h"
#include "fst/formats/fst_compact.h"
#include "fst/formats/fst_flat.h"
#include "fst/formats/fst_stream_builders.h"
#include "support/fst_testkit.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

struct BuilderTest : ::testing::Test {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }

  template <class B>
  Bytes Released(B* b) {
    uint8_t* buf = nullptr;
    uint32_t size = 0;
    OOCAllocator* owner = nullptr;
    EXPECT_FALSE(b->ReleaseBuffer(&buf, &size, &owner));
    Bytes out(buf, buf + size);
    if (owner != nullptr) owner->Free(buf);
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, b));
    return out;
  }
};

TEST_F(BuilderTest, FlatWriterLaysOutRecordsThenTableAndPatchesTheHeader) {
  TestStream out;
  FSTFlatBuilder* b = nullptr;
  ASSERT_FALSE(FSTFlatBuilder::CreateToStream(a, a, out.Funcs(), &out, 77, &b));
  ASSERT_FALSE(b->InitializeState(0, FSTFlagStateIsFinal, 5, true));
  ASSERT_FALSE(b->AddArc(0, 3, 4, 6, 1));
  ASSERT_FALSE(b->InitializeState(1, 0, 0, false));
  EXPECT_EQ(b->GetSize(), 0u);
  ASSERT_FALSE(b->Finalize());
  // The state count 2 and table offset 76 are known only once the last record is written: two
  // 16-byte records follow the 44-byte header, and 44 + 32 = 76.
  Bytes expected = StoredHeader(3, 2, 0, {2, 76, 44});
  expected[16] = 1;
  // The first four words are state 0's final weight record and the next four its arc, with weight
  // 1 ahead of 3, 4 and 6. The table counts in records: state 0 starts at 0 with the top bit
  // marking it final, state 1 at 2, and the closing 2 ends state 1, which is therefore empty.
  PutWords(&expected, {5, 0, 0, 0, 1, 3, 4, 6, 0x80000000u, 2, 2});
  EXPECT_EQ(out.bytes, expected);
  EXPECT_EQ(b->GetSize(), expected.size());
  const size_t writes = out.elementSizes.size();
  ASSERT_FALSE(b->Finalize());
  EXPECT_EQ(out.elementSizes.size(), writes);  // a second call writes nothing
  EXPECT_EQ(out.elementSizes[0], 44u);         // the header as one element
  EXPECT_EQ(out.elementSizes[1], 4u);          // then words
  ASSERT_FALSE(OOC_PlacementDeleteObject(a, b));
  // The finished call comes with the destruction and is made once, although Finalize ran twice.
  EXPECT_EQ(out.finished, 1);
  FSTFlat* f = nullptr;
  ASSERT_FALSE(FSTFlat::Create(a, a, nullptr, static_cast<uint32_t>(out.bytes.size()), out.bytes.data(), nullptr, &f));
  uint32_t initial = 9;
  ASSERT_FALSE(f->GetInitialStateId(&initial));
  EXPECT_EQ(initial, 0u);
  f->DecRefCount();
}

TEST_F(BuilderTest, WritersRoundTripAndCompactMatchesTheEncoder) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    RandomFstOptions o;
    o.states = 8 + 3 * seed;
    o.alphabet = 1000;
    o.acyclic = seed % 2 == 1;
    o.epsilons = true;
    o.weights = true;
    Ref<FSTBuild> src = BuildFst(a, RandomFstDesc(seed, o));
    FSTFlatBuilder* flat = nullptr;
    ASSERT_FALSE(FSTFlatBuilder::Create(a, a, &flat));
    ASSERT_FALSE(flat->ConvertFST(src.Get()));
    Bytes flatBytes = Released(flat);
    FSTFlat* f = nullptr;
    ASSERT_FALSE(FSTFlat::Create(a, a, nullptr, static_cast<uint32_t>(flatBytes.size()), flatBytes.data(), nullptr, &f));
    // The flat writer keeps the source's state ids, so no id map is needed here.
    EXPECT_EQ(CompareFst(src.Get(), f, SameId, {}), "") << "flat, seed " << seed;
    f->DecRefCount();

    FSTCompactBuilder* compact = nullptr;
    ASSERT_FALSE(FSTCompactBuilder::Create(a, a, &compact));
    ASSERT_FALSE(compact->ConvertFST(src.Get()));
    Bytes compactBytes = Released(compact);
    uint8_t* enc = nullptr;
    uint32_t encSize = 0;
    ASSERT_FALSE(FSTCompact_WriteBuffer(a, src.Get(), &enc, &encSize));
    Bytes encoded(enc, enc + encSize);
    a.Free(enc);
    // The streaming writer always stores type 2; the encoder copies the source's.
    encoded[12] = FSTTypeTransducer;
    // Comparing bytes is stricter than comparing graphs: the piecewise writer has to choose the
    // same encoding for each record as the batch encoder.
    EXPECT_EQ(compactBytes, encoded) << "seed " << seed;
  }
}

TEST_F(BuilderTest, CompactWriterFillsRecordsAndTheGapBeforeTheTable) {
  FSTCompactBuilder* b = nullptr;
  ASSERT_FALSE(FSTCompactBuilder::Create(a, a, &b));
  ASSERT_FALSE(b->InitializeState(0, 0, 0, true));
  ASSERT_FALSE(b->AddArc(0, 3, FSTEpsilonId, 0, 1));  // 3 bytes: 4 of filler
  ASSERT_FALSE(b->InitializeState(1, FSTFlagStateIsFinal, -2, false));
  ASSERT_FALSE(b->Finalize());
  Bytes bytes = Released(b);
  Bytes expected = StoredHeader(3, 21, 0, {2, 60, 44});
  expected[16] = 1;
  // Each record takes 7 bytes. State 1's holds its final weight -2 as FF FF FF FE plus three bytes
  // of filler. Two records end at 44 + 14 = 58, so two more FF bytes bring the table to the word
  // boundary at 60.
  Bytes data = Hex("04 01 03 FF FF FF FF  FF FF FF FE FF FF FF  FF FF");
  expected.insert(expected.end(), data.begin(), data.end());
  PutWords(&expected, {0, 0x80000001u, 2});
  EXPECT_EQ(bytes, expected);
}

// Moves the write position without writing, to reach the size limit.
struct FarFlatBuilder : FSTFlatBuilder {
  using FSTFlatBuilder::FSTFlatBuilder;
  // Bytes are not produced for the skipped range, so the limit can be reached without writing 2
  // GB.
  void JumpTo(uint32_t position) { m_position = position; }
};

TEST_F(BuilderTest, StreamFailuresAreCallbackErrorsNamedByRole) {
  struct Case {
    const char* name;
    std::function<void(TestStream&)> arrange;
    const char* message;
  } cases[] = {
      {"short write", [](TestStream& s) { s.shortAt = 50; }, "pfwrite"},
      {"failing seek", [](TestStream& s) { s.failSeek = 3; }, "pfseek"},
  };
  for (const Case& c : cases) {
    TestStream out;
    c.arrange(out);
    FSTFlatBuilder* b = nullptr;
    ASSERT_FALSE(FSTFlatBuilder::CreateToStream(a, a, out.Funcs(), &out, 0, &b));
    Error err = b->InitializeState(0, FSTFlagStateIsFinal, 1, true);
    // Later calls run only while there is no error, so the one checked below is the first,
    // whichever of the three calls met it. Byte 50, for the short write, lies just behind the
    // 44-byte header.
    if (!err) err = b->AddArc(0, 1, 1, 1, 0);
    if (!err) err = b->Finalize();
    EXPECT_EQ(err.Kind(), VX_ERRKIND_CALLBACK) << c.name;
    EXPECT_EQ(LastErrorText(), c.message) << c.name;
    ASSERT_FALSE(OOC_PlacementDeleteObject(a, b));
  }
  TestStream out;
  out.failFinished = true;
  FSTCompactBuilder* b = nullptr;
  ASSERT_FALSE(FSTCompactBuilder::CreateToStream(a, a, out.Funcs(), &out, 0, &b));
  ASSERT_FALSE(b->Finalize());
  // A failed finished call refuses the destruction and leaves the builder alive, still holding its
  // memory. The caller has to destroy it again, which succeeds once the stream does.
  Error err = OOC_PlacementDeleteObject(a, b);
  EXPECT_EQ(err.Kind(), VX_ERRKIND_CALLBACK);
  EXPECT_EQ(LastErrorText(), "pffinished");
  EXPECT_EQ(b->StatesInitialized(), 0u);  // still there
  out.failFinished = false;
  ASSERT_FALSE(OOC_PlacementDeleteObject(a, b));
}

TEST_F(BuilderTest, AWriteBeyondTheSizeLimitWritesNothing) {
  TestStream out;
  FarFlatBuilder* b = nullptr;
  // Built directly because CreateToStream hands out the base type, so Start has to be called by
  // hand before anything is added.
  ASSERT_FALSE(OOC_NewObject(a, &b, a, out.Funcs(), &out, 0u));
  ASSERT_FALSE(b->Start());
  // 0x7FFFFFEF + 16 = 0x7FFFFFFF, so the first arc just fits. The second is refused before any
  // byte goes out, and the position stays where it was.
  b->JumpTo(0x7FFFFFEFu);
  ASSERT_FALSE(b->AddArc(0, 1, 1, 1, 0));  // 16 bytes end exactly at the limit
  const size_t written = out.bytes.size();
  Error err = b->AddArc(0, 1, 1, 1, 0);
  EXPECT_EQ(err.Kind(), VX_ERRKIND_CALLBACK);
  EXPECT_EQ(LastErrorText(), "pfwrite: file too big");
  EXPECT_EQ(b->Position(), 0x7FFFFFFFu);
  EXPECT_EQ(out.bytes.size(), written);
  ASSERT_FALSE(OOC_PlacementDeleteObject(a, b));
}

TEST_F(BuilderTest, ConversionSurvivesEveryFailedAllocation) {
  RandomFstOptions o;
  o.states = 5;
  FstDesc d = RandomFstDesc(2, o);
  AllocFailureSweep([&](OOCAllocator& alloc) -> Error {
    Ref<FSTBuild> src;
    VX_TRY(BuildForSweep(alloc, d, &src));
    for (int kind = 0; kind < 2; ++kind) {
      FSTFlatBuilder* b = nullptr;
      if (kind == 0) {
        VX_TRY(FSTFlatBuilder::Create(alloc, alloc, &b));
      } else {
        FSTCompactBuilder* c = nullptr;
        VX_TRY(FSTCompactBuilder::Create(alloc, alloc, &c));
        // The compact builder converts to a flat builder pointer, so both kinds share the
        // conversion and clean-up below.
        b = c;
      }
      Error err = b->ConvertFST(src.Get());
      // After a failed write the memory stream fails its finished call, which
      // refuses the first destruction; the finished call is made only once.
      if (OOC_PlacementDeleteObject(alloc, b)) err_KeepFirst(err, OOC_PlacementDeleteObject(alloc, b));
      VX_TRY(err);
    }
    return kOk;
  }, true);
}

}  // namespace

}  // namespace orvex
