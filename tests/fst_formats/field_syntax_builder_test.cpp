/*
 * Checks the writer of the field syntax format from single columns up to whole FSTs. Column tests
 * fix the exact codes; random FSTs are converted, compared through the state map and read again on
 * demand from the same bytes. Hand-built FSTs show when states share a record, when targets are
 * left out and what the format refuses. The last test drives the builder directly into a stream,
 * where it must give the same bytes as in memory, and then lets writes and allocations fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_kit.h"
#include "stream_doubles.h"
#include "fst/formats/fst_factory.h"
#include "fst/formats/fst_field_syntax.h"
#include "fst/formats/fst_field_syntax_builder.h"
#include "fst/fst_state.h"
#include "fuzz/fst_same_reads.h"
#include "support/fst_testkit.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

struct FieldSyntaxBuilderTest : ::testing::Test {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }

  // On failure the error is reported and the Ref is expected to be empty, so callers check Get()
  // before they use it.
  Ref<FSTFieldSyntax> FromFst(FST* src) {
    FSTFieldSyntax* f = nullptr;
    EXPECT_FALSE(FSTFieldSyntax::CreateFromFST(a, a, src, &f)) << LastErrorText();
    return Ref<FSTFieldSyntax>::Adopt(f);
  }
};

const FormatTraits kFieldSyntax{false, true, {}};

// The format renumbers states, so a source id has to go through GetMappedStateId before the two
// FSTs can be compared.
std::string Compare(FST* src, FSTFieldSyntax* f) {
  return CompareFst(src, f, [&](uint32_t id) { return f->GetMappedStateId(id); }, kFieldSyntax);
}

// One row per code kind and width: the input column of arcs with these labels.
TEST_F(FieldSyntaxBuilderTest, ColumnsTakeTheCheapestCodes) {
  struct Row {
    std::vector<int32_t> values;
    const char* codes;
    uint32_t count;
  };
  // A run is stored as kind, count, step if needed, and start: C0 03 00 05 is three values from 5
  // with step 0, and 80 04 07 counts up from 7 by 1. A single value keeps its low three bits in
  // the first byte, with 4 added for a negative one: -5 gives 28 + 4 = 2C, then 5 >> 3 = 0. A
  // small difference takes one byte, so 9 after 3 is 40 + (6 << 3) = 70, in hex.
  const Row rows[] = {
      {{7, 8, 9, 10}, "80 04 07", 1},
      {{5, 5, 5}, "C0 03 00 05", 1},
      {{3, 9}, "18 00 70", 2},
      {{-5}, "2C 00", 1},
      {{1000, 1001}, "00 7D 48", 2},  // 1000 >> 3 fits one byte; then a difference of 1
      {{INT32_MIN}, "07 10 00 00 00", 1},
      {{0, 40000, 80000, 120000}, "C4 04 9C 40 00", 1},  // a two-byte step
  };
  for (const Row& r : rows) {
    std::vector<FSTArc> arcs;
    for (int32_t v : r.values) arcs.push_back(FSTArc{0, v, v, 0});
    // The encoder gets no buffer size and relies on the caller for enough room. The vector is cut
    // to the returned length before it is compared.
    std::vector<uint8_t> out(13 * arcs.size());
    uint32_t codes = 0;
    const uint32_t n = FSTFieldSyntax_EncodeColumn(out.data(), arcs.data(), arcs.data() + arcs.size(), 1, &codes);
    out.resize(n);
    EXPECT_EQ(out, Hex(r.codes)) << r.codes;
    EXPECT_EQ(codes, r.count) << r.codes;
  }
}

// Written and read back: the same FST under the state map, in memory and on
// demand, over seeded random FSTs (final weights 0, which the format keeps).
TEST_F(FieldSyntaxBuilderTest, RandomFstsRoundTripInMemoryAndOnDemand) {
  for (uint32_t seed = 1; seed <= 14; ++seed) {
    RandomFstOptions o;
    o.states = 4 + 5 * seed;
    // Labels from the larger alphabet can exceed 65535 and so need more than two bytes.
    o.alphabet = seed % 3 == 0 ? 70000 : 12;
    o.acyclic = seed % 2 == 1;
    o.selfLoops = true;
    o.epsilons = true;
    o.weights = seed % 4 != 0;
    o.maxArcsPerState = 1 + seed % 6;
    FstDesc d = RandomFstDesc(seed, o);
    // The random FSTs may have other final weights, which the builder would refuse.
    for (auto& s : d.states) s.second.finalWeight = 0;
    Ref<FSTBuild> src = BuildFst(a, d);
    Ref<FSTFieldSyntax> f = FromFst(src.Get());
    ASSERT_NE(f.Get(), nullptr);
    EXPECT_EQ(Compare(src.Get(), f.Get()), "") << "seed " << seed;
    const Bytes bytes = FillBytes(f.Get());
    if (seed <= 3) {
      WriteFuzzSeed("fst_formats", "fieldsyntax-" + std::to_string(seed), FuzzInput({0}, bytes));
      WriteFuzzSeed("fst_formats", "ondemand-fieldsyntax-" + std::to_string(seed), FuzzInput({4}, bytes));
    }
    CountingReader reader(bytes);
    FST* streamed = nullptr;
    ASSERT_FALSE(FSTCreateFromRandomReader(a, nullptr, &reader, &streamed));
    // Both FSTs read the same bytes and number their states alike, so no state map is needed here.
    EXPECT_EQ(SameReads(f.Get(), streamed), "") << "seed " << seed;
    // Released inside the loop body while the reader on the stack still exists.
    streamed->DecRefCount();
    // The stored branch factor must agree with the one the source FST reports.
    uint32_t branch = 0;
    ASSERT_FALSE(f->GetMaxBranchFactor(&branch));
    uint32_t walked = 0;
    ASSERT_FALSE(src->GetMaxBranchFactor(&walked));
    EXPECT_EQ(branch, walked);
  }
}

// Neighbouring states whose labels are one higher share a record; a label
// 0 followed by 1 does not; a state whose arcs all go where the previous
// record's first arc goes leaves its targets out.
TEST_F(FieldSyntaxBuilderTest, SharedRecordsAndSameTargets) {
  // 0 -> 1, 2, 3 (so 1..3 have one incoming arc each, ordered by first label);
  // 1: labels 4, 5 to 4; 2: labels 5, 6 to 4 (shares); 3: labels 0 and 1 to 4.
  FstDesc d;
  d.initial = 0;
  for (uint32_t s = 0; s < 5; ++s) d.states[s] = {};
  d.states[4] = {FSTFlagStateIsFinal, 0};
  // State 2's labels 5 and 6 are state 1's 4 and 5 plus one, so one record serves both. State 3's
  // labels 7 and 9 are two apart, which no shift of that record gives. Its arcs still go to state
  // 4, so its targets can be left out.
  d.arcs = {{0, 1, 10, 10, 0}, {0, 2, 11, 11, 0}, {0, 3, 12, 12, 0}, {1, 4, 4, 4, 0}, {1, 4, 5, 5, 0},
            {2, 4, 5, 5, 0},   {2, 4, 6, 6, 0},   {3, 4, 7, 7, 0},   {3, 4, 9, 9, 0}};
  Ref<FSTBuild> src = BuildFst(a, d);
  Ref<FSTFieldSyntax> f = FromFst(src.Get());
  ASSERT_NE(f.Get(), nullptr);
  EXPECT_EQ(Compare(src.Get(), f.Get()), "");
  const Bytes bytes = FillBytes(f.Get());
  const uint32_t table = vx_GetU32LE(&bytes[28]);
  // A table word combines a record offset with flags, hence the masks below. The table is ordered
  // by the new ids, so the source id is mapped first.
  auto entry = [&](uint32_t source) { return vx_GetU32LE(&bytes[table + 4 * f->GetMappedStateId(source)]); };
  EXPECT_EQ(entry(1) & FSTFieldSyntaxOffsetMask, entry(2) & FSTFieldSyntaxOffsetMask);
  EXPECT_NE(entry(3) & FSTFieldSyntaxOffsetMask, entry(2) & FSTFieldSyntaxOffsetMask);
  EXPECT_NE(entry(3) & FSTFieldSyntaxEntrySameTarget, 0u);
  // Parameters: initial, states, weight, common flags, branch factor.
  const uint32_t params = vx_GetU32LE(&bytes[20]);
  EXPECT_EQ(vx_GetU32LE(&bytes[24]), 40u);
  // Five pairs of key and value, 8 bytes each, which gives the size of 40. The branch factor is 3
  // because state 0 has three arcs and no other state has more than two.
  const uint32_t want[10] = {1, f->GetMappedStateId(0), 2, 5, 3, 0, 4, 0, 5, 3};
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(vx_GetU32LE(&bytes[params + 4 * i]), want[i]) << i;

  FstDesc z = d;  // a previous label of 0 does not allow sharing
  z.arcs = {{0, 1, 10, 10, 0}, {0, 2, 11, 11, 0}, {1, 3, 0, 0, 0}, {2, 3, 1, 1, 0}};
  // State 4 goes because the arcs now end in state 3, which becomes the final state and keeps the
  // ids without a gap.
  z.states.erase(4);
  z.states[3] = {FSTFlagStateIsFinal, 0};
  Ref<FSTBuild> zs = BuildFst(a, z);
  Ref<FSTFieldSyntax> zf = FromFst(zs.Get());
  ASSERT_NE(zf.Get(), nullptr);
  EXPECT_EQ(Compare(zs.Get(), zf.Get()), "");
  const Bytes zb = FillBytes(zf.Get());
  const uint32_t zt = vx_GetU32LE(&zb[28]);
  // Labels 0 and 1 differ by one just like 4 and 5 above, so equal offsets here would mean that
  // the exception for 0 is lost.
  EXPECT_NE(vx_GetU32LE(&zb[zt + 4 * zf->GetMappedStateId(1)]) & FSTFieldSyntaxOffsetMask,
            vx_GetU32LE(&zb[zt + 4 * zf->GetMappedStateId(2)]) & FSTFieldSyntaxOffsetMask);
}

TEST_F(FieldSyntaxBuilderTest, WhatTheFormatCannotHoldIsRefused) {
  struct Row {
    const char* name;
    FstDesc desc;
    const char* message;
  };
  // Each description breaks one rule: a final weight other than 0, a tagged flag on one state of
  // two, and no states at all.
  FstDesc weighted;
  weighted.initial = 0;
  weighted.states[0] = {FSTFlagStateIsFinal, 3};
  FstDesc partlyTagged;
  partlyTagged.initial = 0;
  partlyTagged.states[0] = {FSTFlagStateIsTagged, 0};
  partlyTagged.states[1] = {FSTFlagStateIsFinal, 0};
  partlyTagged.arcs = {{0, 1, 1, 1, 0}};
  FstDesc empty;
  const Row rows[] = {
      {"final weight", weighted, "Cannot encode FST as FSTFieldSyntax - format does not support final state weights"},
      {"partly tagged", partlyTagged, "Cannot encode FST as FSTFieldSyntax - flag FSTFlagStateIsTagged not stored per-state"},
      {"no state", empty, "Cannot encode FST as FSTFieldSyntax - FST has no states"},
  };
  for (const Row& r : rows) {
    Ref<FSTBuild> src = BuildFst(a, r.desc);
    FSTFieldSyntax* f = nullptr;
    Error err = FSTFieldSyntax::CreateFromFST(a, a, src.Get(), &f);
    EXPECT_EQ(err.Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA)) << r.name;
    EXPECT_EQ(LastErrorText(), r.message) << r.name;
    EXPECT_EQ(f, nullptr);
  }
  // All states tagged: stored once, as a common flag.
  FstDesc tagged = partlyTagged;
  // With state 1 tagged as well, the flag holds for the whole FST and fits the common flags, so
  // the same arcs are now accepted.
  tagged.states[1].flags |= FSTFlagStateIsTagged;
  Ref<FSTBuild> src = BuildFst(a, tagged);
  Ref<FSTFieldSyntax> f = FromFst(src.Get());
  ASSERT_NE(f.Get(), nullptr);
  uint32_t common = 0;
  ASSERT_TRUE(f->GetParameter(FSTFieldSyntaxKeyFlags, &common));
  EXPECT_EQ(common & FSTFlagStateIsTagged, FSTFlagStateIsTagged);
  EXPECT_EQ(Compare(src.Get(), f.Get()), "");
}

TEST_F(FieldSyntaxBuilderTest, StreamModeAndFailures) {
  RandomFstOptions o;
  o.states = 12;
  FstDesc d = RandomFstDesc(5, o);
  for (auto& s : d.states) s.second.finalWeight = 0;
  Ref<FSTBuild> src = BuildFst(a, d);
  // The temporary Ref lives until the end of this statement, long enough for FillBytes to copy the
  // bytes.
  const Bytes inMemory = FillBytes(FromFst(src.Get()).Get());
  TestStream stream;
  FSTFieldSyntaxBuilder* b = nullptr;
  ASSERT_FALSE(FSTFieldSyntaxBuilder::CreateToStream(a, a, stream.Funcs(), &stream, 0, &b));
  ASSERT_FALSE(b->ConvertFST(src.Get()));
  EXPECT_EQ(stream.bytes, inMemory);
  EXPECT_EQ(b->GetSize(), inMemory.size());
  // The builder is not reference counted here; it is deleted through the allocator that made it.
  ASSERT_FALSE(OOC_PlacementDeleteObject(a, b));
  // The three points lie near the start, further in and two bytes before the end. The last one
  // catches a writer that ignores a short final write.
  for (const size_t shortAt : {size_t{20}, size_t{60}, inMemory.size() - 2}) {
    TestStream failing;
    failing.shortAt = shortAt;
    FSTFieldSyntaxBuilder* fb = nullptr;
    Error err = FSTFieldSyntaxBuilder::CreateToStream(a, a, failing.Funcs(), &failing, 0, &fb);
    // The short write may surface while the builder is created or only during conversion, so the
    // first error is kept and fb may still be null.
    if (!err) err = fb->ConvertFST(src.Get());
    EXPECT_EQ(err.Kind(), static_cast<uint32_t>(VX_ERRKIND_CALLBACK)) << shortAt;
    // A builder whose conversion failed still holds memory. The result of the delete is dropped
    // because the error under test has already been checked.
    if (fb != nullptr) (void)OOC_PlacementDeleteObject(a, fb);
  }
  AllocFailureSweep(
      [&](OOCAllocator& alloc) -> Error {
        // The source is built from the sweep's allocator too, so its allocations also fail in
        // turn. The Ref releases it when VX_TRY returns early.
        Ref<FSTBuild> s;
        VX_TRY(BuildForSweep(alloc, d, &s));
        FSTFieldSyntax* f = nullptr;
        VX_TRY(FSTFieldSyntax::CreateFromFST(alloc, alloc, s.Get(), &f));
        f->DecRefCount();
        return kOk;
      },
      /*allowOtherErrors=*/true);  // a memory stream that cannot grow writes short: "pfwrite"
}

}  // namespace

}  // namespace orvex
