/*
 * Checks the on-demand readers of the flat and compact formats against the in-memory readers and
 * against the source FST. A builder turns a random or hand-made FST into bytes, and OpenStream or
 * OpenReader opens them over an input stream or over a shared random reader. Counters in
 * ByteStream show what a fetch reads, while patched images show what is refused at opening and
 * what only at a fetch. Reference counts and the fixture's heap check that readers, listeners and
 * states are released on success and on failure.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "format_kit.h"
#include "stream_doubles.h"
#include "fst/formats/fst_compact.h"
#include "fst/formats/fst_factory.h"
#include "fst/formats/fst_flat.h"
#include "fst/formats/fst_stream_builders.h"
#include "fst/formats/fst_streamed.h"
#include "fst/fst_state.h"
#include "fuzz/fst_same_reads.h"
#include "support/fst_testkit.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {

namespace {


// The flat or compact on-demand reader over an input stream or a reader.
Error OpenStream(OOCAllocator& a, bool compact, ByteStream* stream, FST** out) {
  *out = nullptr;
  // Each branch needs a pointer of its own class, since the address of an FST pointer cannot be
  // passed where the address of a derived pointer is expected. out is set only after success and
  // is null after a failure.
  if (compact) {
    FSTStreamedCompact* s = nullptr;
    VX_TRY(FSTStreamedCompact::CreateFromIStream(a, a, nullptr, &kByteFuncs, stream, &s));
    *out = s;
  } else {
    FSTStreamedFlat* s = nullptr;
    VX_TRY(FSTStreamedFlat::CreateFromIStream(a, a, nullptr, &kByteFuncs, stream, &s));
    *out = s;
  }
  return kOk;
}

// Unlike OpenStream, this shares a reader the caller already holds. Success adds a reference, so
// the caller still has to drop its own; failure leaves the count as it was.
Error OpenReader(OOCAllocator& a, bool compact, DataSectionRandomReader* reader, FST** out) {
  *out = nullptr;
  if (compact) {
    FSTStreamedCompact* s = nullptr;
    VX_TRY(FSTStreamedCompact::Create(a, a, nullptr, reader, &s));
    *out = s;
  } else {
    FSTStreamedFlat* s = nullptr;
    VX_TRY(FSTStreamedFlat::Create(a, a, nullptr, reader, &s));
    *out = s;
  }
  return kOk;
}

// The heap has to be initialised before the allocator reference taken from it. Blocks still live
// after the test body has returned fail the test.
struct StreamedTest : ::testing::Test {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }

  template <class Builder>
  Bytes Write(FST* fst) {
    Builder* b = nullptr;
    EXPECT_FALSE(Builder::Create(a, a, &b));
    EXPECT_FALSE(b->ConvertFST(fst)) << LastErrorText();
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    EXPECT_FALSE(b->BorrowBuffer(&data, &size));
    // The buffer is only borrowed from the builder, so it is copied before the builder is
    // destroyed.
    Bytes out(data, data + size);
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, b));
    return out;
  }
};

// The options vary with the seed: 12 asks for 53 states, an alphabet of 70000, cycles, weights up
// to 0x7FFFFFFF and at most 3 arcs a state. An alphabet of 300 already exceeds one byte and 70000
// exceeds two, so labels of different widths can occur.
Ref<FSTBuild> RandomSource(OOCAllocator& a, uint32_t seed) {
  RandomFstOptions o;
  o.states = 5 + 4 * seed;
  o.alphabet = seed % 3 == 0 ? 70000 : 300;
  o.acyclic = seed % 2 == 1;
  o.selfLoops = true;
  o.epsilons = true;
  o.weights = true;
  o.maxWeight = seed % 4 == 0 ? 0x7FFFFFFF : 100;
  o.maxArcsPerState = 1 + seed % 5;
  return BuildFst(a, RandomFstDesc(seed, o));
}

TEST_F(StreamedTest, OnDemandReadsEqualInMemoryReadsOverByteAtATimeStreams) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    Ref<FSTBuild> src = RandomSource(a, seed);
    for (int compact = 0; compact < 2; ++compact) {
      ByteStream stream;
      stream.data = compact ? Write<FSTCompactBuilder>(src.Get()) : Write<FSTFlatBuilder>(src.Get());
      if (seed <= 2)
        WriteFuzzSeed("fst_formats", std::string(compact ? "ondemand-compact-" : "ondemand-flat-") + std::to_string(seed),
                      FuzzInput({4}, stream.data));
      FST* memory = nullptr;
      FST* streamed = nullptr;
      ASSERT_FALSE(FSTCreateFromBuffer(a, nullptr, static_cast<uint32_t>(stream.data.size()), stream.data.data(),
                                       nullptr, &memory));
      ASSERT_FALSE(OpenStream(a, compact, &stream, &streamed)) << LastErrorText();
      EXPECT_EQ(streamed->GetClassId(),
                static_cast<uint32_t>(compact ? FSTClassStreamedCompact : FSTClassStreamedStatic));
      EXPECT_EQ(SameReads(memory, streamed), "") << "seed " << seed << (compact ? " compact" : " flat");
      // Comparing with the source as well catches a mistake that both readers share, or one made
      // by the builder, which SameReads cannot see. Ids are expected to be unchanged by both
      // formats.
      EXPECT_EQ(CompareFst(src.Get(), streamed, SameId, {}), "");
      memory->DecRefCount();
      streamed->DecRefCount();
    }
  }
}

// Each fetch of a stored record is one read of the random reader: the
// stream sees one seek and then one call per byte; an empty record is not read.
TEST_F(StreamedTest, AFetchIsOneReadOfTheRecordAndAnEmptyRecordReadsNothing) {
  FstDesc d;
  d.initial = 0;
  d.states[0] = {};
  d.states[1] = {};  // neither final nor with arcs: an empty record
  d.states[2] = {FSTFlagStateIsFinal, 9};
  d.arcs = {{0, 1, 4, 5, 6}, {0, 2, 7, 8, 1}};
  Ref<FSTBuild> src = BuildFst(a, d);
  struct Case {
    bool compact;
    uint32_t id;
    uint32_t bytes;  // record length
  };
  // Here an arc takes 16 bytes in the flat format and 7 in the compact one, so the two arcs of
  // state 0 make 32 and 14. The final weight of state 2 takes as much room as one arc.
  for (const Case& c : {Case{false, 0, 32}, Case{false, 1, 0}, Case{false, 2, 16}, Case{true, 0, 14},
                        Case{true, 1, 0}, Case{true, 2, 7}}) {
    ByteStream stream;
    stream.data = c.compact ? Write<FSTCompactBuilder>(src.Get()) : Write<FSTFlatBuilder>(src.Get());
    FST* fst = nullptr;
    ASSERT_FALSE(OpenStream(a, c.compact, &stream, &fst));
    // Opening reads the header and the table through the same stream, so the counters are cleared
    // to leave only the fetch.
    stream.Reset();
    FSTState* st = nullptr;
    ASSERT_FALSE(fst->FetchState(c.id, FSTQueryAny, &st));
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(stream.seeks, c.bytes ? 1u : 0u) << c.compact << " " << c.id;
    EXPECT_EQ(stream.reads, c.bytes) << c.compact << " " << c.id;
    (void)FST::ReturnStateFn(st);
    // Flags come from the table in memory.
    stream.Reset();
    uint32_t flags = 0;
    ASSERT_FALSE(fst->GetStateFlags(c.id, &flags));
    EXPECT_EQ(stream.reads, 0u);
    fst->DecRefCount();
  }
}

TEST_F(StreamedTest, ReadFailuresAreReturnedAndNothingIsHandedOut) {
  Ref<FSTBuild> src = RandomSource(a, 3);
  for (int compact = 0; compact < 2; ++compact) {
    ByteStream stream;
    stream.data = compact ? Write<FSTCompactBuilder>(src.Get()) : Write<FSTFlatBuilder>(src.Get());
    FST* fst = nullptr;
    ASSERT_FALSE(OpenStream(a, compact, &stream, &fst));
    stream.Reset();
    // Read counts the call before comparing, so after the Reset the value 1 hits the first byte of
    // the fetch. Set before OpenStream, it would break the opening instead. The test needs state 0
    // to have a record, as an empty one is fetched without reading.
    stream.failRead = 1;
    FSTState* st = nullptr;
    EXPECT_TRUE(fst->FetchState(0, FSTQueryAny, &st));
    EXPECT_EQ(st, nullptr);
    stream.failRead = 0;
    // A failed fetch may not be remembered as loaded: the next one has to seek and read the record
    // again.
    ASSERT_FALSE(fst->FetchState(0, FSTQueryAny, &st)) << LastErrorText();
    (void)FST::ReturnStateFn(st);
    fst->DecRefCount();
  }
}

// Refusals of the header and of what it says, one row per check.
TEST_F(StreamedTest, MalformedStreamsAreDataErrors) {
  Ref<FSTBuild> src = RandomSource(a, 2);
  const Bytes flat = Write<FSTFlatBuilder>(src.Get());
  const Bytes compact = Write<FSTCompactBuilder>(src.Get());
  uint8_t* v2 = nullptr;
  uint32_t v2Size = 0;
  ASSERT_FALSE(FSTFlat_WriteBufferV2(a, src.Get(), &v2, &v2Size));
  const Bytes version2(v2, v2 + v2Size);
  a.Free(v2);
  auto patched = [](Bytes b, size_t at, uint32_t word) {
    vx_PutU32LE(&b[at], word);
    return b;
  };
  // The word at 32 is the state count and the one at 36 the offset of the table, which has n + 1
  // words: state i lies between words i and i + 1.
  const uint32_t n = vx_GetU32LE(&flat[32]);
  const uint32_t table = vx_GetU32LE(&flat[36]);
  struct Row {
    const char* name;
    bool compact;
    Bytes bytes;
    const char* message;  // of the construction error, or null: any data error
  };
  // The count 0xFFFFFFFF matters because n + 1 becomes 0 in 32-bit arithmetic, and a size check
  // that wraps would accept it. The 40 bytes of the last row lack the final word of the 44-byte
  // header, and there only the kind of the error is checked.
  const Row rows[] = {
      {"compact given to flat", false, compact, "Wrong FST Buffer, should be flat (version 3) format"},
      {"flat given to compact", true, flat, "Wrong FST Buffer, should be FSTCompact format"},
      {"flat version 2", false, version2, "Wrong FST Buffer"},
      {"compact version 2", true, patched(compact, 4, 2), "Wrong FST Buffer"},
      {"bad magic", false, patched(flat, 0, 0), "Wrong FST Buffer"},
      {"state count past the stream", false, patched(flat, 32, 0xFFFFFFFFu), "Wrong FST Buffer"},
      {"table past the stream", false, patched(flat, 36, static_cast<uint32_t>(flat.size())), "Wrong FST Buffer"},
      {"data offset past the stream", true, patched(compact, 40, 0x7FFFFFF0u), "Wrong FST Buffer"},
      {"unaligned compact table", true, patched(compact, 36, vx_GetU32LE(&compact[36]) - 2), "Wrong FST Buffer"},
      {"short header", false, Bytes(flat.begin(), flat.begin() + 40), nullptr},
  };
  for (const Row& r : rows) {
    DataSectionRandomReader* reader = nullptr;
    ASSERT_FALSE(DataSectionRandomReader::CreateOverMemory(a, r.bytes.data(), static_cast<uint32_t>(r.bytes.size()),
                                                           nullptr, &reader));
    Error err;
    FST* fst = nullptr;
    err = OpenReader(a, r.compact, reader, &fst);
    EXPECT_EQ(fst, nullptr);
    EXPECT_EQ(err.Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA)) << r.name;
    if (r.message != nullptr) {
      EXPECT_EQ(LastErrorText(), r.message) << r.name;
    }
    // A refused open has to give back any reference it took, so that the caller's is the only one
    // left.
    EXPECT_EQ(reader->GetRefCount(), 1u) << r.name;
    reader->DecRefCount();
  }
  // Table words that run backwards or past the data are refused at fetch.
  for (const Bytes& bad : {patched(flat, table + 4, 0x0FFFFFFFu), patched(flat, table + 4 * n, 0)}) {
    // In the first image word 1 is huge, so state 0 ends past the data and state 1 runs backwards.
    // In the second the closing word is 0, so the last state ends before it starts. The headers
    // are intact, which is why opening succeeds.
    DataSectionRandomReader* reader = nullptr;
    ASSERT_FALSE(DataSectionRandomReader::CreateOverMemory(a, bad.data(), static_cast<uint32_t>(bad.size()), nullptr,
                                                           &reader));
    FSTStreamedFlat* s = nullptr;
    ASSERT_FALSE(FSTStreamedFlat::Create(a, a, nullptr, reader, &s));
    EXPECT_EQ(reader->GetRefCount(), 2u);
    reader->DecRefCount();
    FSTFlat* memory = nullptr;
    ASSERT_FALSE(FSTFlat::Create(a, a, nullptr, static_cast<uint32_t>(bad.size()), bad.data(), nullptr, &memory));
    // The in-memory reader takes the same damaged table, and both have to answer alike.
    EXPECT_EQ(SameReads(memory, s), "");
    bool refused = false;
    for (uint32_t id = 0; id < n; ++id) {
      FSTState* st = nullptr;
      Error err = s->FetchState(id, FSTQueryAny, &st);
      // One refusal is enough, since states whose words are undamaged can still be fetched and are
      // given back below.
      refused = refused || err.Kind() == static_cast<uint32_t>(VX_ERRKIND_DATA);
      if (st != nullptr) (void)FST::ReturnStateFn(st);
    }
    EXPECT_TRUE(refused);
    memory->DecRefCount();
    s->DecRefCount();
  }
}

TEST_F(StreamedTest, FillBufferIsRefusedAndTheStreamReaderIsReleased) {
  Ref<FSTBuild> src = RandomSource(a, 1);
  for (int compact = 0; compact < 2; ++compact) {
    const Bytes bytes = compact ? Write<FSTCompactBuilder>(src.Get()) : Write<FSTFlatBuilder>(src.Get());
    DataSectionRandomReader* reader = nullptr;
    ASSERT_FALSE(DataSectionRandomReader::CreateOverMemory(a, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                                           nullptr, &reader));
    FST* fst = nullptr;
    ASSERT_FALSE(OpenReader(a, compact, reader, &fst));
    EXPECT_EQ(reader->GetRefCount(), 2u);
    uint32_t size = 0;
    Error err = fst->FillBuffer(nullptr, &size);
    EXPECT_EQ(err.Kind(), static_cast<uint32_t>(VX_ERRKIND_NOT_SUPPORTED));
    EXPECT_EQ(LastErrorText(), compact ? "FSTStreamedCompact_FillBuffer not supported"
                                       : "FSTStreamedFlat_FillBuffer not supported");
    // Memory: the object, header, table and record buffer, nothing outside.
    const FSTMemoryInfo info = fst->GetMemoryInfo();
    // The header has 44 bytes and the table 4 for each of its n + 1 words: 9 states give 44 + 40 =
    // 84. The object itself comes on top, so the total has to be greater.
    EXPECT_GT(info.memory, 44u + 4 * (vx_GetU32LE(&bytes[32]) + 1));
    EXPECT_EQ(info.external, 0u);
    fst->DecRefCount();
    EXPECT_EQ(reader->GetRefCount(), 1u);
    reader->DecRefCount();
  }
}

// A reader made over an input stream is held by the FST alone: destroying
// the FST destroys it, which tells the stream's listener.
TEST_F(StreamedTest, ListenerClosesTheStreamWhenTheReaderIsDone) {
  Ref<FSTBuild> src = RandomSource(a, 1);
  ByteStream stream;
  stream.data = Write<FSTCompactBuilder>(src.Get());
  FSTStreamListener* listener = nullptr;
  ASSERT_FALSE(FSTStreamListener::Create(a, &kByteFuncs, &stream, nullptr, &listener));
  DataSectionRandomReader* reader = nullptr;
  // The test does not release the listener itself: the reader takes it over and lets it go when it
  // is destroyed.
  ASSERT_FALSE(DataSectionRandomReader::Create(a, a, &kByteFuncs, &stream, listener, 0, kRandomReaderToEnd, 0, &reader));
  FSTStreamedCompact* s = nullptr;
  ASSERT_FALSE(FSTStreamedCompact::Create(a, a, nullptr, reader, &s));
  reader->DecRefCount();
  EXPECT_EQ(stream.finished, 0u);
  s->DecRefCount();  // the last reference on the reader: the listener is told and goes
  EXPECT_EQ(stream.finished, 1u);

  // A failing finished call is "pffinished" and keeps the listener; with a
  // context allocator the listener frees the context when it goes.
  void* context = nullptr;
  // This block is not freed by the test. The listener gets &a as the allocator of its context and
  // returns the block when it is destroyed.
  ASSERT_FALSE(a.Malloc(16, &context));
  // The context is now a plain block and not a ByteStream, so ByteStream::Finished could not be
  // used on it. A lambda that becomes a function pointer cannot capture, so it reaches the stream
  // through this static pointer.
  static ByteStream* failing;
  failing = &stream;
  static const VX_STREAM_IN_FUNCS kFailing = {ByteStream::Read, ByteStream::Seek, ByteStream::Err,
                                              [](void*, uint32_t, uint32_t) { return failing->finishResult; }};
  ASSERT_FALSE(FSTStreamListener::Create(a, &kFailing, context, &a, &listener));
  stream.finishResult = 1;
  Error err = listener->Finish(0, 0);
  EXPECT_EQ(err.Kind(), static_cast<uint32_t>(VX_ERRKIND_CALLBACK));
  EXPECT_NE(LastErrorText().find("pffinished"), std::string::npos);
  // After a failed finish the listener still has its reference, so Finish can be called again; the
  // second call succeeds and ends it.
  EXPECT_EQ(listener->GetRefCount(), 1u);
  stream.finishResult = 0;
  ASSERT_FALSE(listener->Finish(0, 0));  // destroyed, and the context freed with it
}

TEST_F(StreamedTest, AllocationFailuresLeaveNothingBehind) {
  for (int compact = 0; compact < 2; ++compact) {
    Bytes bytes;
    {
      // The source lives only in this block, so its memory is back before the sweep starts and
      // just the bytes are kept.
      Ref<FSTBuild> src = RandomSource(a, 5);
      bytes = compact ? Write<FSTCompactBuilder>(src.Get()) : Write<FSTFlatBuilder>(src.Get());
    }
    AllocFailureSweep([&](OOCAllocator& alloc) -> Error {
      // Each run needs a fresh stream, since the position and the counters would otherwise carry
      // over from the run before.
      ByteStream stream;
      stream.data = bytes;
      FST* fst = nullptr;
      VX_TRY(OpenStream(alloc, compact, &stream, &fst));
      // The helper releases fst whether or not a fetch fails, so this path needs no cleanup. Both
      // formats keep the state count at byte 32.
      return FetchEachAndRelease(fst, vx_GetU32LE(&bytes[32]));
    });
  }
}

}  // namespace

}  // namespace orvex
