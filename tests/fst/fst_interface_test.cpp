/*
 * Exercises the FST base class through small subclasses that override only some calls, so that the
 * base versions of the others run. The base FetchState builds a state from flags, weight and arcs,
 * while the base GetStateFlags, GetFinalStateWeight and OpenArcs work from a fetched state, so a
 * subclass has to supply one side or the other. Fetched states come from the FST's pool and go
 * back through ReturnStateFn before the FST is released. FSTBuild objects serve the header tests
 * and the case of an FST without an initial state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fst/fst.h"
#include "fst/fst_build.h"
#include "fst/fst_state.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// In these rows query 8 accepts whatever the flags are and query 0 accepts nothing. Query 4 needs
// the final flag, and query 2 needs it without the epsilon flag, so F | E passes 4 but fails 2.
TEST(FstInterface, CheckQueryTruthTable) {
  const uint32_t F = FSTFlagStateIsFinal, E = FSTFlagStateHasEpsilon;
  struct Case {
    uint32_t flags, query;
    bool expected;
  } cases[] = {
      {0, 8, true},  {F | E, 8, true}, {0x0FFFFFFF, 8, true}, {F | E, 0, false}, {0, 0, false},
      {F, 1, false}, {F, 2, true},     {F, 4, true},          {F, 6, true},      {E, 1, true},
      {E, 2, false}, {E, 4, false},    {0, 4, false},         {F | E, 2, false}, {F | E, 4, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FST_CheckQuery(c.flags, c.query), c.expected) << std::hex << c.flags << " q" << c.query;
}

// Failed lookups raise no error: a number without a name, such as 29 between the known 7 and 30,
// gives "unknown", and an unknown or null name gives 0. Since 0 itself reads back as "unknown", it
// can serve as the not-found value.
TEST(FstInterface, NameTables) {
  EXPECT_STREQ(FST::GetStringFromClass(30), "build");
  EXPECT_STREQ(FST::GetStringFromClass(7), "map-states");
  EXPECT_STREQ(FST::GetStringFromClass(33), "incrementalminimization");
  EXPECT_STREQ(FST::GetStringFromClass(29), "unknown");
  EXPECT_STREQ(FST::GetStringFromClass(34), "unknown");
  EXPECT_STREQ(FST::GetStringFromClass(0), "unknown");
  EXPECT_EQ(FST::GetClassFromString("build"), 30u);
  EXPECT_EQ(FST::GetClassFromString("x-word"), 24u);
  EXPECT_EQ(FST::GetClassFromString("nosuch"), 0u);
  EXPECT_EQ(FST::GetClassFromString(nullptr), 0u);
  EXPECT_EQ(FST::GetTypeFromString("transducer"), 2u);
  EXPECT_EQ(FST::GetTypeFromString("acceptor"), 1u);
  EXPECT_EQ(FST::GetTypeFromString(nullptr), 0u);
  EXPECT_STREQ(FST::GetStringFromType(1), "acceptor");
  EXPECT_STREQ(FST::GetStringFromType(9), "unknown");
  EXPECT_STREQ(FST::GetStringFromProperty(1), "flat");
}

// An FST that answers through GetStateFlags, GetFinalStateWeight and
// OpenArcs only, so the base FetchState builds its states.
class StubFst : public FST {
 public:
  StubFst(OOCAllocator* mem, OOCAllocator* heap) : FST(mem, heap) {}
  uint32_t flags = 0;
  FSTWeight weight = 7;
  // An open iterator points straight into this vector, so the vector must not change until the
  // iterator is closed.
  std::vector<FSTArc> arcs;
  Error GetInitialStateId(uint32_t* id) override {
    *id = 0;
    return kOk;
  }
  Error GetMaxStateId(uint32_t* id) override {
    *id = 0;
    return kOk;
  }
  FSTMemoryInfo GetMemoryInfo() override { return {0, 0}; }
  // The stub has the single state 0; any other id is an argument error.
  Error GetStateFlags(uint32_t id, uint32_t* f) override {
    if (id != 0) return err_GenerateErrorArg("id");
    *f = flags;
    return kOk;
  }
  Error GetFinalStateWeight(uint32_t, FSTWeight* w) override {
    *w = weight;
    return kOk;
  }
  Error OpenArcs(uint32_t, FSTArcIterator** it) override {
    *it = nullptr;
    // A state without arcs is reported as a null iterator with kOk, which the caller has to
    // accept.
    if (arcs.empty()) return kOk;
    // Create wants a pointer to the concrete iterator type, so the result goes through a local
    // before it is handed out as the base type.
    FSTBuildArcIterator* b = nullptr;
    VX_TRY(FSTBuildArcIterator::Create(Heap(), arcs.data(), arcs.data() + arcs.size(), nullptr,
                                       nullptr, &b));
    *it = b;
    return kOk;
  }
};

// Makes a stub FST on the test heap, both allocators being the heap.
template <class T>
void NewStub(TestHeap& heap, T** fst) {
  // A failed assertion here leaves only this helper, not the test that called it.
  ASSERT_EQ(OOC_NewObject(heap.Allocator(), fst, &heap.Allocator(), &heap.Allocator()).code, 0u);
  // With a null argument the FST ends up with a private pool of its own, which the pool tests
  // below rely on.
  ASSERT_EQ((*fst)->Init(nullptr).code, 0u);
}

// Gives each test a stub holding one reference. TearDown drops that reference before it counts
// blocks, so a test that forgets to return a state or close an iterator fails there.
struct StubFixture : ::testing::Test {
  TestHeap heap;
  StubFst* fst = nullptr;
  void SetUp() override {
    NewStub(heap, &fst);
  }
  void TearDown() override {
    fst->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
};

TEST_F(StubFixture, BaseFetchStateSplitsArcsAndSetsEpsilonFlag) {
  // The input alone decides the split: the arc to 3 has epsilon only as its output and stays with
  // the regular arcs, while those to 2 and 4 become epsilon arcs. Within each group the original
  // order is kept.
  fst->arcs = {{1, 3, 3, 0}, {2, FSTEpsilonId, 4, 1}, {3, 5, FSTEpsilonId, 2}, {4, FSTEpsilonId, 1, 3}};
  FSTState* s = nullptr;
  ASSERT_EQ(fst->FetchState(0, FSTQueryAny, &s).code, 0u);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Flags(), FSTFlagStateHasEpsilon);  // GetStateFlags lacked it
  EXPECT_EQ(s->finalWeight, 7);
  ASSERT_EQ(s->nbrEpsilonArcs, 2u);
  ASSERT_EQ(s->nbrArcs, 2u);
  EXPECT_EQ(s->epsilonArcs[0].target, 2u);
  EXPECT_EQ(s->epsilonArcs[1].target, 4u);
  EXPECT_EQ(s->arcs[0].target, 1u);
  EXPECT_EQ(s->arcs[1].target, 3u);
  EXPECT_EQ(s->RefCount(), 1u);
  EXPECT_EQ(FST::ReturnStateFn(s).code, 0u);

  // The base OpenArcs walks epsilon arcs first.
  FSTArcIterator* it = nullptr;
  // The qualified call bypasses the stub's override, so the arcs come from a fetched state and not
  // directly from the vector. That is why the order is 2, 4, 1, 3 and not 1, 2, 3, 4.
  ASSERT_EQ(fst->FST::OpenArcs(0, &it).code, 0u);
  std::vector<uint32_t> targets;
  Error e;
  for (FSTArc* a = it->Current(); a != nullptr; a = it->Next(&e)) targets.push_back(a->target);
  EXPECT_EQ(targets, (std::vector<uint32_t>{2, 4, 1, 3}));
  EXPECT_EQ(fst->CloseArcs(it).code, 0u);
}

// A warm pooled state takes the arcs of an array iterator in one copy; the
// split, the order and the capacities must be those of the arc-by-arc
// appends, also when the state must grow.
TEST_F(StubFixture, WarmBaseFetchMatchesArcByArcAppends) {
  // Expected outcome of one fetch: the targets in each group, in order, and the capacities of the
  // state's two arrays afterwards.
  struct Case {
    std::vector<FSTArc> arcs;
    std::vector<uint32_t> epsTargets, targets;
    uint32_t epsCapacity, capacity;
  };
  const FSTArc e{0, FSTEpsilonId, 1, 0}, r{0, 4, 4, 0};
  // Takes the arc by value, so the patterns e and r stay unchanged.
  auto at = [](FSTArc a, uint32_t t) { a.target = t; return a; };
  // The rows depend on their order, because one pooled state passes through all of them and keeps
  // its capacities. The third row raises the regular array to 12, which is why the last row
  // expects 12 for only two regular arcs; its seven epsilon arcs outgrow 6 and double that array
  // too.
  const Case cases[] = {
      // cold: both arrays grow from none to 6
      {{at(r, 1), at(e, 2), at(r, 3), at(e, 4)}, {2, 4}, {1, 3}, 6, 6},
      // warm, room enough: one copy, capacities kept
      {{at(e, 5), at(r, 6), at(e, 7), at(r, 8), at(r, 9)}, {5, 7}, {6, 8, 9}, 6, 6},
      // warm, seven regular arcs: the arc array grows 6 -> 12 as by appends
      {{at(r, 1), at(r, 2), at(r, 3), at(r, 4), at(r, 5), at(r, 6), at(r, 7)},
       {},
       {1, 2, 3, 4, 5, 6, 7},
       6,
       12},
      // warm, the epsilon array fills only at the last arc, after other arcs
      // were already taken: the appends start again from the first arc
      {{at(r, 1), at(e, 10), at(e, 11), at(e, 12), at(e, 13), at(e, 14), at(e, 15), at(r, 2), at(e, 16)},
       {10, 11, 12, 13, 14, 15, 16},
       {1, 2},
       12,
       12},
  };
  for (const Case& c : cases) {
    fst->arcs = c.arcs;
    FSTState* s = nullptr;
    ASSERT_EQ(fst->FetchState(0, FSTQueryAny, &s).code, 0u);
    ASSERT_NE(s, nullptr);
    std::vector<uint32_t> eps, regular;
    for (uint32_t k = 0; k < s->nbrEpsilonArcs; ++k) eps.push_back(s->epsilonArcs[k].target);
    for (uint32_t k = 0; k < s->nbrArcs; ++k) regular.push_back(s->arcs[k].target);
    EXPECT_EQ(eps, c.epsTargets);
    EXPECT_EQ(regular, c.targets);
    EXPECT_EQ(s->EpsilonArcCapacity(), c.epsCapacity);
    EXPECT_EQ(s->ArcCapacity(), c.capacity);
    EXPECT_EQ((s->Flags() & FSTFlagStateHasEpsilon) != 0, !c.epsTargets.empty());
    ASSERT_EQ(FST::ReturnStateFn(s).code, 0u);
    // One free state means that the next row gets this same state back, warm.
    EXPECT_EQ(fst->StatePool()->FreeCount(), 1u);
  }
}

// The runs an array iterator tells start at its current arc.
TEST(FstInterface, ArrayIteratorRunsStartAtTheCurrentArc) {
  TestHeap heap;
  FSTArc a[3] = {{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0}};
  FSTBuildArcIterator* it = nullptr;
  // Two adjoining ranges of one array: the first holds two arcs, the second one.
  ASSERT_EQ(FSTBuildArcIterator::Create(heap.Allocator(), a, a + 2, a + 2, a + 3, &it).code, 0u);
  const FSTArc *f, *fe, *s, *se;
  Error err;
  ASSERT_TRUE(it->RemainingRuns(&f, &fe, &s, &se));
  EXPECT_EQ(f, a);
  EXPECT_EQ(fe, a + 2);
  EXPECT_EQ(s, a + 2);
  EXPECT_EQ(se, a + 3);
  // Two steps leave a[0] and a[1] behind and cross into the second range.
  it->Next(&err);
  it->Next(&err);  // now on the second range
  ASSERT_TRUE(it->RemainingRuns(&f, &fe, &s, &se));
  EXPECT_EQ(f, a + 2);
  EXPECT_EQ(fe, a + 3);
  // Once the first range is used up, the rest of the second is told as the first run and the
  // second run is empty.
  EXPECT_EQ(s, se);
  it->Next(&err);  // exhausted
  // An exhausted iterator still answers true, with two empty runs.
  ASSERT_TRUE(it->RemainingRuns(&f, &fe, &s, &se));
  EXPECT_EQ(f, fe);
  EXPECT_EQ(s, se);
  EXPECT_EQ(OOC_PlacementDeleteObject(heap.Allocator(), it).code, 0u);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(StubFixture, BaseFetchStateHonoursQuery) {
  fst->flags = FSTFlagStateIsFinal;
  // Starts as a junk pointer, so the null seen after the fetch must have been written by it. A
  // state that does not match the query is no error: the result is kOk with a null state.
  FSTState* s = reinterpret_cast<FSTState*>(1);
  ASSERT_EQ(fst->FetchState(0, FSTQueryEpsilon, &s).code, 0u);
  EXPECT_EQ(s, nullptr);
  ASSERT_EQ(fst->FetchState(0, FSTQueryFinal, &s).code, 0u);
  ASSERT_NE(s, nullptr);
  // The stub's null iterator turns into a state with no arcs.
  EXPECT_EQ(s->nbrArcs + s->nbrEpsilonArcs, 0u);
  EXPECT_EQ(FST::ReturnStateFn(s).code, 0u);
}

// Hands out one iterator kept inside the object, so that what a fetch
// allocates is the pool's business alone.
class ReusingIteratorFst : public StubFst {
 public:
  using StubFst::StubFst;
  // Raw storage for one iterator, so only one may be open at a time; a second OpenArcs would build
  // over the first.
  alignas(FSTBuildArcIterator) unsigned char slot[sizeof(FSTBuildArcIterator)];
  Error OpenArcs(uint32_t, FSTArcIterator** it) override {
    *it = new (slot) FSTBuildArcIterator(arcs.data(), arcs.data() + arcs.size(), nullptr, nullptr);
    return kOk;
  }
  // The iterator's memory belongs to this object, so closing runs the destructor but frees
  // nothing. The result of Close is saved first because the iterator is gone afterwards.
  Error CloseArcs(FSTArcIterator* it) override {
    Error e = it->Close();
    it->~FSTArcIterator();
    return e;
  }
};

TEST(FstInterface, WarmPoolFetchesAllocateNothing) {
  TestHeap heap;
  ReusingIteratorFst* fst = nullptr;
  NewStub(heap, &fst);
  // The cast makes the remainder signed before 2 is taken off, so the inputs cycle through -2, -1
  // and 0. Only the total of 12 arcs is checked later, not how they split.
  for (uint32_t i = 0; i < 12; ++i) fst->arcs.push_back({i, static_cast<int32_t>(i % 3) - 2, 0, 0});
  FSTState* s = nullptr;
  ASSERT_EQ(fst->FetchState(0, FSTQueryAny, &s).code, 0u);  // warms the pool
  ASSERT_EQ(FST::ReturnStateFn(s).code, 0u);
  // Counted only after the first fetch, which has to allocate the state and grow its arrays.
  uint64_t before = heap.TotalAllocations();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(fst->FetchState(0, FSTQueryAny, &s).code, 0u);
    ASSERT_EQ(s->nbrEpsilonArcs + s->nbrArcs, 12u);
    ASSERT_EQ(FST::ReturnStateFn(s).code, 0u);
  }
  EXPECT_EQ(heap.TotalAllocations(), before);
  EXPECT_EQ(fst->StatePool()->FreeCount(), 1u);
  fst->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(StubFixture, SetStatePoolNoneTwiceReplacesPrivatePool) {
  FSTStatePool* first = fst->StatePool();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetRefCount(), 1u);
  // An equal block count after the swap shows that the old pool's blocks were released when the
  // new pool was made.
  size_t blocks = heap.LiveBlocks();
  ASSERT_EQ(fst->SetStatePool(nullptr).code, 0u);
  EXPECT_NE(fst->StatePool(), nullptr);
  EXPECT_EQ(fst->StatePool()->GetRefCount(), 1u);
  EXPECT_EQ(fst->StatePool()->Maximum(), 10u);
  EXPECT_EQ(heap.LiveBlocks(), blocks);  // the first pool was freed
}

// The FST holds the only reference here, so dropping the old one before taking the new one would
// free the pool while it is being set. The fetch at the end shows that the pool still works.
TEST_F(StubFixture, SettingTheSamePoolAgainKeepsIt) {
  FSTStatePool* pool = fst->StatePool();
  ASSERT_EQ(pool->GetRefCount(), 1u);
  ASSERT_EQ(fst->SetStatePool(pool).code, 0u);
  EXPECT_EQ(fst->StatePool(), pool);
  EXPECT_EQ(pool->GetRefCount(), 1u);
  FSTState* s = nullptr;
  ASSERT_EQ(fst->FetchState(0, FSTQueryAny, &s).code, 0u);
  EXPECT_EQ(FST::ReturnStateFn(s).code, 0u);
}

TEST_F(StubFixture, BaseOperations) {
  uint8_t buf[32];
  uint32_t size = sizeof buf;
  Error e = fst->FillBuffer(buf, &size);
  EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_NOT_SUPPORTED));
  EXPECT_STREQ(err_LastInfo().text, "FST_FillBuffer not supported");
  EXPECT_EQ(fst->GetMappedStateId(0), FSTNoStateId);
  EXPECT_EQ(fst->Reset().code, 0u);
  fst->arcs = {{0, 3, 3, 0}, {0, FSTEpsilonId, 4, 1}};  // self-loops: the stub has one state
  // Regular and epsilon arcs both count towards the branch factor, hence 2.
  uint32_t branch = 0;
  EXPECT_EQ(fst->GetMaxBranchFactor(&branch).code, 0u);
  EXPECT_EQ(branch, 2u);
}

// An FST that answers only through FetchState: state 0 is final with weight
// 4, no other state exists.
class FetchOnlyFst : public FST {
 public:
  FetchOnlyFst(OOCAllocator* mem, OOCAllocator* heap) : FST(mem, heap) {}
  Error GetInitialStateId(uint32_t* id) override {
    *id = 0;
    return kOk;
  }
  Error GetMaxStateId(uint32_t* id) override {
    *id = 0;
    return kOk;
  }
  FSTMemoryInfo GetMemoryInfo() override { return {0, 0}; }
  // Ignores the query and reports a missing state as null with kOk. Turning that into an error is
  // left to the base methods that call it.
  Error FetchState(uint32_t id, uint32_t, FSTState** state) override {
    *state = nullptr;
    if (id != 0) return kOk;
    VX_TRY(StatePool()->PopFSTState(state));
    (*state)->flagsWord |= FSTFlagStateIsFinal;
    (*state)->finalWeight = 4;
    return kOk;
  }
};

TEST(FstInterface, BaseStateQueriesNameTheIdOfAMissingState) {
  TestHeap heap;
  FetchOnlyFst* fst = nullptr;
  NewStub(heap, &fst);
  uint32_t flags = 0;
  FSTWeight weight = 0;
  ASSERT_EQ(fst->FST::GetStateFlags(0, &flags).code, 0u);
  EXPECT_EQ(flags, FSTFlagStateIsFinal);
  ASSERT_EQ(fst->FST::GetFinalStateWeight(0, &weight).code, 0u);
  EXPECT_EQ(weight, 4);
  EXPECT_EQ(fst->StatePool()->FreeCount(), 1u);  // each fetched state went back

  // Marker values: if a call fails, its output must still hold them.
  flags = 0x55;
  weight = 0x55;
  EXPECT_EQ(fst->FST::GetStateFlags(3, &flags).Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "id");
  EXPECT_EQ(fst->FST::GetFinalStateWeight(3, &weight).Kind(),
            static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "id");
  EXPECT_EQ(flags, 0x55u);
  EXPECT_EQ(weight, 0x55);
  // Opening the arcs of a missing state hands out no iterator and no error.
  FSTArcIterator* it = reinterpret_cast<FSTArcIterator*>(1);
  EXPECT_EQ(fst->FST::OpenArcs(3, &it).code, 0u);
  EXPECT_EQ(it, nullptr);
  fst->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(FstInterface, MaxBranchFactorWithoutInitialStateIsZero) {
  TestHeap heap;
  FSTBuild* fst = nullptr;
  ASSERT_EQ(FSTBuild::Create(heap.Allocator(), heap.Allocator(), nullptr, &fst).code, 0u);
  // Starts nonzero to show that the call stores 0 itself.
  uint32_t branch = 99;
  EXPECT_EQ(fst->GetMaxBranchFactor(&branch).code, 0u);
  EXPECT_EQ(branch, 0u);
  fst->DecRefCount();
}

TEST(FstHeader, FillAndRead) {
  TestHeap heap;
  FSTBuild* fst = nullptr;
  ASSERT_EQ(FSTBuild::Create(heap.Allocator(), heap.Allocator(), nullptr, &fst).code, 0u);
  fst->SetProperties(1);
  // A null buffer asks for the size needed, which is returned in size.
  uint32_t size = 0;
  ASSERT_EQ(fst->FillHeader(nullptr, &size).code, 0u);
  EXPECT_EQ(size, 20u);

  uint8_t buf[20];
  std::memset(buf, 0xEE, sizeof buf);
  // One byte too few: the call must fail and leave both the size and the buffer as they were.
  size = 19;
  Error e = fst->FillHeader(buf, &size);
  EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA));
  EXPECT_STREQ(err_LastInfo().text, "Wrong Buffer Type");
  EXPECT_EQ(size, 19u);
  EXPECT_EQ(buf[0], 0xEE);

  size = 20;
  ASSERT_EQ(fst->FillHeader(buf, &size).code, 0u);
  // After the four letters come 32-bit words, low byte first: the version 1, the class id 30, the
  // type 2 and the properties 1 set above. The patches below at offsets 8, 12 and 16 change the
  // last three.
  const uint8_t golden[20] = {'Q', 'F', 'S', 'T', 1, 0, 0, 0, 30, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(std::memcmp(buf, golden, 20), 0);

  // Reading copies class id, type and properties.
  uint8_t other[20];
  std::memcpy(other, golden, 20);
  other[8] = 21;
  other[12] = 1;
  other[16] = 0;
  ASSERT_EQ(fst->ReadHeader(other, 20).code, 0u);
  EXPECT_EQ(fst->GetClassId(), 21u);
  EXPECT_EQ(fst->GetType(), 1u);
  EXPECT_EQ(fst->GetProperties(), 0u);

  struct Bad {
    uint32_t size;
    // Offset of the byte to overwrite; -1 leaves the header intact, so that only the size is
    // wrong.
    int patchAt;
    uint8_t value;
    uint32_t kind;
    const char* text;
  } bad[] = {
      {19, -1, 0, VX_ERRKIND_DATA, "Wrong Buffer Type"},
      {20, 0, 'X', VX_ERRKIND_DATA, "Wrong Buffer Type"},
      {20, 4, 2, VX_ERRKIND_DATA, "Wrong Buffer Type"},
  };
  for (const Bad& b : bad) {
    // Starts from a good header each time, so that a patch from an earlier row does not carry
    // over.
    std::memcpy(other, golden, 20);
    if (b.patchAt >= 0) other[b.patchAt] = b.value;
    e = fst->ReadHeader(other, b.size);
    EXPECT_EQ(e.Kind(), b.kind);
    EXPECT_STREQ(err_LastInfo().text, b.text);
  }
  fst->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(FstHeader, LenientCheckAcceptsVersionsUpToSix) {
  TestHeap heap;
  FSTBuild* fst = nullptr;
  ASSERT_EQ(FSTBuild::Create(heap.Allocator(), heap.Allocator(), nullptr, &fst).code, 0u);
  // Longer than the 20-byte header, so that consumed can be told apart from the buffer size.
  uint8_t buf[24] = {'Q', 'F', 'S', 'T', 0, 0, 0, 0, 25, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  // Versions 0 to 6 pass and 7 is refused, whereas ReadHeader in the test above already refuses
  // version 2.
  for (uint8_t v = 0; v <= 7; ++v) {
    buf[4] = v;
    // Reset each round, so that a value left from the round before cannot pass the check.
    uint32_t consumed = 99;
    Error e = FSTReadHeaderFromBuffer(fst, 24, buf, &consumed);
    if (v <= 6) {
      // The cast prints the version as a number; a uint8_t would be printed as a character.
      EXPECT_EQ(e.code, 0u) << int(v);
      EXPECT_EQ(consumed, 20u);
      EXPECT_EQ(fst->GetClassId(), 25u);
    } else {
      EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA));
      EXPECT_STREQ(err_LastInfo().text, "Wrong FST Buffer");
      // A refused version still reports 8 bytes consumed, unlike a short buffer or wrong leading
      // letters, which report 0.
      EXPECT_EQ(consumed, 8u);
    }
  }
  uint32_t consumed = 99;
  buf[4] = 1;
  EXPECT_NE(FSTReadHeaderFromBuffer(fst, 19, buf, &consumed).code, 0u);
  EXPECT_EQ(consumed, 0u);
  // The size is signed, so a negative one must be refused and not read as a huge length.
  EXPECT_NE(FSTReadHeaderFromBuffer(fst, -5, buf, &consumed).code, 0u);
  buf[1] = 'X';
  consumed = 99;
  EXPECT_NE(FSTReadHeaderFromBuffer(fst, 24, buf, &consumed).code, 0u);
  EXPECT_EQ(consumed, 0u);
  fst->DecRefCount();
}

TEST(FstArc, ConstructAndFree) {
  TestHeap heap;
  FSTArc* arc = nullptr;
  // The arguments follow the allocator in the order target, input, output, weight. The arc has to
  // be freed through the same allocator.
  ASSERT_EQ(PNEW_FSTArc_Con(heap.Allocator(), 4, 1, FSTEpsilonId, -3, &arc).code, 0u);
  EXPECT_EQ(arc->target, 4u);
  EXPECT_EQ(arc->input, 1);
  EXPECT_EQ(arc->output, FSTEpsilonId);
  EXPECT_EQ(arc->weight, -3);
  EXPECT_EQ(PDELETE_FSTArc(heap.Allocator(), arc).code, 0u);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace

}  // namespace orvex
