#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "format_kit.h"
#include "stream_doubles.h"
#include "fst/formats/fst_factory.h"
#include "fst/formats/fst_field_syntax.h"
#include "fst/fst_state.h"
#include "fuzz/fst_same_reads.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// A field-syntax buffer laid out as the writer does: header, records from
// 44, filler 0xAB to a multiple of 4, the state-offset table, parameters.
struct FieldSyntaxBuffer {
  std::vector<std::pair<uint32_t, uint32_t>> parameters;
  std::vector<uint32_t> entries;
  Bytes data;

  Bytes Make() const {
    Bytes b = StoredHeader(1, FSTClassFieldSyntax, 0, {});
    b.resize(44);
    b.insert(b.end(), data.begin(), data.end());
    while (b.size() % 4 != 0) b.push_back(0xAB);
    const uint32_t table = static_cast<uint32_t>(b.size());
    for (uint32_t e : entries) PutWords(&b, {e});
    const uint32_t params = static_cast<uint32_t>(b.size());
    for (const auto& p : parameters) PutWords(&b, {p.first, p.second});
    vx_PutU32LE(&b[16], 1);
    const uint32_t words[6] = {params, 8 * static_cast<uint32_t>(parameters.size()), table,
                               4 * static_cast<uint32_t>(entries.size()), 44, static_cast<uint32_t>(data.size())};
    for (uint32_t i = 0; i < 6; ++i) vx_PutU32LE(&b[20 + 4 * i], words[i]);
    return b;
  }
};

// Six states: 0 a run of ten labels and two absolute ones (twelve arcs to
// state 1, the default weight 7); 1 final without arcs; 2 and 3 share a
// record with labels 0 and 5; 4 starts a null word and has output and
// weight columns and an epsilon tail; 5 takes its target from state 4.
FieldSyntaxBuffer Sample() {
  FieldSyntaxBuffer f;
  f.parameters = {{1, 0}, {2, 6}, {3, 7}, {4, 0}, {5, 12}};
  const Bytes r0 = Hex("03 80 0A 01 20 02 30 03 C0 0C 00 01");
  const Bytes r1 = Hex("00");
  const Bytes r2 = Hex("02 00 00 28 00 10 00 40");
  const Bytes r4 = Hex("32 38 00 14 00 00 00 20 00 08 01 14 00 2C 00 58");
  const Bytes r5 = Hex("01 08 01");
  std::vector<uint32_t> at;
  for (const Bytes* r : {&r0, &r1, &r2, &r4, &r5}) {
    at.push_back(static_cast<uint32_t>(f.data.size()));
    f.data.insert(f.data.end(), r->begin(), r->end());
  }
  f.entries = {at[0], at[1] | FSTFieldSyntaxEntryFinal, at[2], at[2], at[3] | FSTFieldSyntaxEntryStartNullWord,
               at[4] | FSTFieldSyntaxEntrySameTarget};
  return f;
}

using ArcT = std::tuple<uint32_t, int32_t, int32_t, FSTWeight>;
std::vector<ArcT> Arcs(const FSTArc* a, uint32_t n) {
  std::vector<ArcT> v;
  for (uint32_t i = 0; i < n; ++i) v.emplace_back(a[i].target, a[i].input, a[i].output, a[i].weight);
  return v;
}

struct FieldSyntaxTest : ::testing::Test {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }
};

TEST_F(FieldSyntaxTest, RecordsDecodeAsLaidOutInMemoryAndOnDemand) {
  const Bytes bytes = Sample().Make();
  WriteFuzzSeed("fst_formats", "fieldsyntax-sample", FuzzInput({0}, bytes));
  WriteFuzzSeed("fst_formats", "ondemand-fieldsyntax-sample", FuzzInput({4}, bytes));
  CountingReader reader(bytes);
  FST* memory = nullptr;
  FST* streamed = nullptr;
  ASSERT_FALSE(FSTCreateFromBuffer(a, nullptr, static_cast<uint32_t>(bytes.size()), bytes.data(), nullptr, &memory))
      << LastErrorText();
  ASSERT_FALSE(FSTCreateFromRandomReader(a, nullptr, &reader, &streamed)) << LastErrorText();
  EXPECT_EQ(memory->GetClassId(), static_cast<uint32_t>(FSTClassFieldSyntax));
  EXPECT_EQ(reader.holds, 2);
  for (FST* fst : {memory, streamed}) {
    std::vector<ArcT> run;
    for (int32_t l : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30}) run.emplace_back(1, l, l, 7);
    struct Want {
      uint32_t flags;
      std::vector<ArcT> arcs, epsilons;
    };
    const Want want[6] = {
        {0, run, {}},
        {FSTFlagStateIsFinal, {}, {}},
        {0, {{2, 0, 0, 7}, {2, 5, 5, 7}}, {}},
        {0, {{2, 0, 0, 7}, {2, 6, 6, 7}}, {}},  // the shared record, labels above 0 shifted by one
        {FSTFlagStateIsStartNullWord | FSTFlagStateHasEpsilon, {{0, 7, 9, -5}}, {{4, -2, -2, -2}}},
        {0, {{0, 9, 9, 7}}, {}},  // the target of state 4's first arc
    };
    for (uint32_t id = 0; id < 6; ++id) {
      FSTState* s = nullptr;
      ASSERT_FALSE(fst->FetchState(id, FSTQueryAny, &s)) << id << ": " << LastErrorText();
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->Flags(), want[id].flags) << id;
      EXPECT_EQ(s->finalWeight, 0) << id;
      EXPECT_EQ(Arcs(s->arcs, s->nbrArcs), want[id].arcs) << id;
      EXPECT_EQ(Arcs(s->epsilonArcs, s->nbrEpsilonArcs), want[id].epsilons) << id;
      (void)FST::ReturnStateFn(s);
      uint32_t flags = 0;
      ASSERT_FALSE(fst->GetStateFlags(id, &flags));
      EXPECT_EQ(flags, want[id].flags) << id;
    }
    uint32_t value = 0;
    ASSERT_FALSE(fst->GetMaxBranchFactor(&value));
    EXPECT_EQ(value, 12u);
    ASSERT_FALSE(fst->GetMaxStateId(&value));
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(fst->GetMappedStateId(0), FSTNoStateId);
    FSTWeight w = 1;
    ASSERT_FALSE(fst->GetFinalStateWeight(0, &w));
    EXPECT_EQ(w, 0);
    // Queries that the state does not meet hand out nothing.
    for (auto q : {std::make_pair(0u, FSTQueryFinal), std::make_pair(0u, FSTQueryEpsilon),
                   std::make_pair(4u, FSTQueryNoEpsilon), std::make_pair(1u, FSTQueryNoEpsilon)}) {
      FSTState* s = nullptr;
      ASSERT_FALSE(fst->FetchState(q.first, q.second, &s));
      if (q.first == 1) {
        EXPECT_NE(s, nullptr);  // a final state without arcs has none
        if (s != nullptr) (void)FST::ReturnStateFn(s);
      } else {
        EXPECT_EQ(s, nullptr) << q.first << " " << q.second;
      }
    }
  }
  EXPECT_EQ(SameReads(memory, streamed), "");
  // A buffer one byte too small is left untouched.
  uint32_t size = static_cast<uint32_t>(bytes.size()) - 1;
  Bytes copy(size, 0x11);
  ASSERT_FALSE(memory->FillBuffer(copy.data(), &size));
  EXPECT_EQ(size, bytes.size());
  EXPECT_EQ(copy, Bytes(bytes.size() - 1, 0x11));
  memory->DecRefCount();
  streamed->DecRefCount();
  EXPECT_EQ(reader.holds, 1);
}

TEST_F(FieldSyntaxTest, DefaultsOfAbsentParameters) {
  FieldSyntaxBuffer f = Sample();
  f.parameters = {{2, 6}, {1, 0}};  // any order; no weight, flags or branch factor
  const Bytes bytes = f.Make();
  FSTFieldSyntax* fs = nullptr;
  ASSERT_FALSE(FSTFieldSyntax::Create(a, a, nullptr, static_cast<uint32_t>(bytes.size()), bytes.data(), nullptr, &fs));
  FSTState* s = nullptr;
  ASSERT_FALSE(fs->FetchState(0, FSTQueryAny, &s));
  EXPECT_EQ(s->Flags(), FSTFlagStateIsTagged);
  EXPECT_EQ(s->arcs[0].weight, 0);
  (void)FST::ReturnStateFn(s);
  uint32_t branch = 0;
  ASSERT_FALSE(fs->GetMaxBranchFactor(&branch));  // walked: state 0 has the most arcs
  EXPECT_EQ(branch, 12u);
  fs->DecRefCount();
}

// One row per refusal: "Wrong FST Buffer" in memory and on demand alike.
TEST_F(FieldSyntaxTest, MalformedBuffersAreRefused) {
  const FieldSyntaxBuffer good = Sample();
  const Bytes bytes = good.Make();
  auto patched = [&](size_t at, uint32_t word) {
    Bytes b = bytes;
    vx_PutU32LE(&b[at], word);
    return b;
  };
  FieldSyntaxBuffer noInitial = good, noStates = good, noState = good, badTarget = good, longRun = good;
  noInitial.parameters = {{2, 6}};
  noStates.parameters = {{1, 0}};
  noState.parameters = {{1, 0}, {2, 0}};
  noState.entries.clear();
  // State 5's reference (state 4) starting its target column with a difference code.
  badTarget.data[(good.entries[4] & FSTFieldSyntaxOffsetMask) + 5] = 0x40;
  // A target run longer than the record's arcs.
  longRun.data[good.entries[0] + 9] = 0x0D;
  FieldSyntaxBuffer pastData = good;
  pastData.entries[1] = 0x1000 | FSTFieldSyntaxEntryFinal;
  struct Row {
    const char* name;
    Bytes bytes;
    bool atFetch;  // refused when states are read, not at construction
  };
  const Row rows[] = {
      {"short", Bytes(bytes.begin(), bytes.begin() + 43), false},
      {"magic", patched(0, 0x54534652u), false},
      {"version", patched(4, 2), false},
      {"parameter offset under 44", patched(20, 40), false},
      {"parameter size 0", patched(24, 0), false},
      {"table size 0", patched(32, 0), false},
      {"data size 0", patched(40, 0), false},
      {"section past the end", patched(28, 0x7FFFFFF0u), false},
      {"no initial state", noInitial.Make(), false},
      {"no state count", noStates.Make(), false},
      {"table not four bytes a state", patched(32, 20), false},
      {"no state", noState.Make(), false},
      {"difference code as the shared target", badTarget.Make(), true},
      {"run past the arcs", longRun.Make(), true},
      {"record past the data", pastData.Make(), true},
      // The last record cut short by the data size: the bytes after the
      // data section must not complete it.
      {"record cut by the data size", patched(40, static_cast<uint32_t>(good.data.size()) - 1), true},
  };
  for (const Row& r : rows) {
    FSTFieldSyntax* memory = nullptr;
    Error err = FSTFieldSyntax::Create(a, a, nullptr, static_cast<uint32_t>(r.bytes.size()), r.bytes.data(), nullptr,
                                       &memory);
    // A reader that hands out whole chunks, so a window could read past
    // the data section if it asked for too much.
    DataSectionRandomReader* reader = nullptr;
    ASSERT_FALSE(DataSectionRandomReader::CreateOverMemory(a, r.bytes.data(), static_cast<uint32_t>(r.bytes.size()),
                                                           nullptr, &reader));
    FSTStreamedFieldSyntax* streamed = nullptr;
    Error streamedErr = FSTStreamedFieldSyntax::Create(a, a, nullptr, reader, &streamed);
    const uint32_t holds = reader->GetRefCount();
    reader->DecRefCount();
    if (!r.atFetch) {
      EXPECT_EQ(err.Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA)) << r.name;
      EXPECT_EQ(streamedErr.Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA)) << r.name;
      EXPECT_EQ(memory, nullptr);
      EXPECT_EQ(streamed, nullptr);
      EXPECT_EQ(holds, 1u) << r.name;
      continue;
    }
    ASSERT_FALSE(err) << r.name;
    ASSERT_FALSE(streamedErr) << r.name;
    bool refused = false;
    for (uint32_t id = 0; id < 6; ++id) {
      FSTState* s = nullptr;
      Error e = memory->FetchState(id, FSTQueryAny, &s);
      if (e) {
        refused = true;
        EXPECT_EQ(LastErrorText(), "Wrong FST Buffer") << r.name;
      }
      if (s != nullptr) (void)FST::ReturnStateFn(s);
    }
    EXPECT_TRUE(refused) << r.name;
    EXPECT_EQ(SameReads(memory, streamed), "") << r.name;
    memory->DecRefCount();
    streamed->DecRefCount();
  }
}

TEST_F(FieldSyntaxTest, ReadFailuresAndAllocationFailures) {
  const Bytes bytes = Sample().Make();
  CountingReader reader(bytes);
  FSTStreamedFieldSyntax* f = nullptr;
  ASSERT_FALSE(FSTStreamedFieldSyntax::Create(a, a, nullptr, &reader, &f));
  reader.failReadSome = reader.readSomes + 3;
  FSTState* s = nullptr;
  EXPECT_TRUE(f->FetchState(0, FSTQueryAny, &s));
  EXPECT_EQ(LastErrorText(), "broken stream");
  EXPECT_EQ(s, nullptr);
  f->DecRefCount();
  AllocFailureSweep([&](OOCAllocator& alloc) -> Error {
    CountingReader r(bytes);
    FST* fst = nullptr;
    VX_TRY(FSTCreateFromRandomReader(alloc, nullptr, &r, &fst));
    return FetchEachAndRelease(fst, 6);
  });
}

}  // namespace

}  // namespace orvex
