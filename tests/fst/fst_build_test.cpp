/*
 * Tests the mutable FST that keeps its states in a table indexed by id: building it, writing it to
 * a buffer, reading it back, sharing arc prefixes, iterating arcs, and its pool and memory
 * figures. Golden byte strings pin the buffer layout, and round trips check that reader and writer
 * agree on it. Most tests share a fixture whose teardown drops the FST and expects an empty heap,
 * so a state fetched by a test has to be returned before the test ends. Damaged buffers and
 * failing allocations must end in an error, with the FST empty or released.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fst/fst_build.h"
#include "platform/stream/byte_order.h"
#include "support/fst_testkit.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// Turns pairs of hex digits into bytes, skipping spaces between pairs: "1e00 ff" gives 30, 0, 255.
// A pair must not be split by a space, and a single digit left at the end is dropped by the loop
// condition.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Uses the two-call protocol of FillBuffer: a null buffer asks for the size, then the second call
// gets the capacity in `written` and leaves there the number of bytes stored. Both numbers must
// agree, so the size query is checked on every use.
std::vector<uint8_t> Fill(FST* fst) {
  uint32_t size = 0;
  EXPECT_EQ(fst->FillBuffer(nullptr, &size).code, 0u);
  std::vector<uint8_t> buf(size);
  uint32_t written = size;
  EXPECT_EQ(fst->FillBuffer(buf.data(), &written).code, 0u);
  EXPECT_EQ(written, size);
  return buf;
}

// Gives each test a fresh FST with a state pool of its own (null pool argument). Teardown drops
// the test's reference first and counts live blocks afterwards, so a reference left on the FST or
// on one of its states shows up as a leak.
struct BuildFixture : ::testing::Test {
  TestHeap heap;
  FSTBuild* fst = nullptr;
  void SetUp() override {
    ASSERT_EQ(FSTBuild::Create(heap.Allocator(), heap.Allocator(), nullptr, &fst).code, 0u);
  }
  void TearDown() override {
    if (fst != nullptr) fst->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  // The marker value 1 proves that FetchState writes the result even for a missing state, which is
  // success with a null pointer and not an error. A non-null result carries a reference that the
  // caller must give back with ReturnStateFn.
  FSTState* Fetch(uint32_t id, uint32_t query = FSTQueryAny) {
    FSTState* s = reinterpret_cast<FSTState*>(1);
    EXPECT_EQ(fst->FetchState(id, query, &s).code, 0u);
    return s;
  }
};

TEST_F(BuildFixture, FreshFstIsEmpty) {
  uint32_t id = 0;
  EXPECT_EQ(fst->GetClassId(), 30u);
  EXPECT_EQ(fst->GetType(), 2u);
  ASSERT_EQ(fst->GetInitialStateId(&id).code, 0u);
  EXPECT_EQ(id, FSTNoStateId);
  ASSERT_EQ(fst->GetMaxStateId(&id).code, 0u);
  EXPECT_EQ(id, FSTNoStateId);
  EXPECT_EQ(Fetch(0), nullptr);
  EXPECT_EQ(fst->LastArcState(), FSTNoStateId);
  // An empty FST is the 20-byte header and the initial state id, here -1 for none: 24 bytes and no
  // state records.
  EXPECT_EQ(Fill(fst), Hex("51465354 01000000 1e000000 02000000 00000000 ffffffff"));
}

TEST_F(BuildFixture, SparseIdsAndGoldenBuffer) {
  // Creating id 5 in an empty table makes six entries; 0 to 4 stay empty and read as missing
  // states.
  ASSERT_EQ(fst->InitializeState(5, FSTFlagStateIsFinal, 3, 1).code, 0u);
  EXPECT_EQ(fst->TableSize(), 6u);
  EXPECT_EQ(Fetch(3), nullptr);
  EXPECT_EQ(fst->BorrowStateFn(3), nullptr);
  ASSERT_EQ(fst->AddArc(5, 1, 2, 7, 5).code, 0u);
  ASSERT_EQ(fst->AddArc(5, FSTEpsilonId, 4, -1, 9).code, 0u);  // target need not exist
  EXPECT_EQ(fst->LastArcState(), 5u);
  // The epsilon arc comes first in the buffer, whatever the order of adding.
  std::vector<uint8_t> golden = Hex(
      "51465354 01000000 1e000000 02000000 00000000 05000000"
      "050000a0 03000000 02000000"  // flags: final and has-epsilon
      "09000000 feffffff 04000000 ffffffff"
      "05000000 01000000 02000000 07000000");
  // A state record starts with three words: id and flags together, final weight, arc count. Here
  // 0xA0000005 is id 5 with the final bit (0x80000000) and the epsilon bit (0x20000000), followed
  // by weight 3 and 2 arcs. A transducer arc takes four words: target, input, output, weight; the
  // epsilon input is stored as -2.
  EXPECT_EQ(Fill(fst), golden);
  EXPECT_EQ(golden.size(), 24u + 12u + 32u);

  FSTState* s = Fetch(5, FSTQueryEpsilon);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s, fst->BorrowStateFn(5));  // the table's own state
  // One reference belongs to the table, the other to this fetch; returning the state takes the
  // count back to 1.
  EXPECT_EQ(s->RefCount(), 2u);
  EXPECT_EQ(s->Flags(), FSTFlagStateIsFinal | FSTFlagStateHasEpsilon);
  EXPECT_EQ(FST::ReturnStateFn(s).code, 0u);
  EXPECT_EQ(s->RefCount(), 1u);
}

TEST_F(BuildFixture, AcceptorBufferAndRoundTrip) {
  // The type decides the arc layout in the buffer, so it is set before filling.
  fst->SetType(FSTTypeAcceptor);
  ASSERT_EQ(fst->InitializeState(0, 0, 0, 1).code, 0u);
  ASSERT_EQ(fst->InitializeState(1, FSTFlagStateIsFinal | FSTFlagStateIsTagged, -2, 0).code, 0u);
  ASSERT_EQ(fst->AddArc(0, 3, 3, 1, 1).code, 0u);
  ASSERT_EQ(fst->AddArc(0, 4, 4, 2, 1).code, 0u);
  std::vector<uint8_t> buf = Fill(fst);
  // Acceptor arcs take three words, target, label and weight, because the output always equals the
  // input. The last record begins with 0xC0000001: id 1 with the final bit and the tagged bit
  // (0x40000000).
  EXPECT_EQ(buf, Hex("51465354 01000000 1e000000 01000000 00000000 00000000"
                     "00000000 00000000 02000000"
                     "01000000 03000000 01000000"
                     "01000000 04000000 02000000"
                     "010000c0 feffffff 00000000"));
  EXPECT_EQ(buf.size(), 24u + (12u + 24u) + 12u);

  FSTBuild* back = nullptr;
  ASSERT_EQ(FSTBuild::Create(heap.Allocator(), heap.Allocator(), nullptr, &back).code, 0u);
  ASSERT_EQ(back->InitFromBuffer(buf.data(), static_cast<uint32_t>(buf.size())).code, 0u);
  EXPECT_EQ(back->GetType(), FSTTypeAcceptor);
  FstDesc desc = ReadFst(back);
  ASSERT_EQ(desc.arcs.size(), 2u);
  EXPECT_EQ(desc.arcs[1].output, 4);  // output = input for an acceptor
  EXPECT_EQ(desc.states[1].flags, FSTFlagStateIsFinal | FSTFlagStateIsTagged);
  EXPECT_EQ(desc.states[1].finalWeight, -2);
  // Writing the FST that was read must give the same bytes again, so nothing is lost or reordered
  // on the way.
  EXPECT_EQ(Fill(back), buf);
  back->DecRefCount();
}

TEST_F(BuildFixture, RandomRoundTripThroughBuffer) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    RandomFstOptions o;
    // Even seeds ask for acyclic FSTs, odd seeds do not, so both kinds pass through the buffer,
    // with the states option running from 6 to 25.
    o.acyclic = seed % 2 == 0;
    o.epsilons = true;
    o.weights = true;
    o.states = 5 + seed;
    FstDesc desc = RandomFstDesc(seed, o);
    Ref<FSTBuild> a = BuildFst(heap.Allocator(), desc);
    std::vector<uint8_t> buf = Fill(a.Get());
    FSTBuild* b = nullptr;
    ASSERT_EQ(FSTBuild::Create(heap.Allocator(), heap.Allocator(), nullptr, &b).code, 0u);
    ASSERT_EQ(b->InitFromBuffer(buf.data(), static_cast<uint32_t>(buf.size())).code, 0u);
    FstDesc x = ReadFst(a.Get()), y = ReadFst(b);
    EXPECT_EQ(DescribeFst(x), DescribeFst(y)) << seed;
    b->DecRefCount();
  }
}

TEST_F(BuildFixture, CorruptBuffersAreRefusedAndLeaveTheFstEmpty) {
  ASSERT_EQ(fst->InitializeState(0, 0, 0, 1).code, 0u);
  ASSERT_EQ(fst->AddArc(0, 1, 1, 0, 0).code, 0u);
  ASSERT_EQ(fst->AddArc(0, 2, 2, 0, 0).code, 0u);
  ASSERT_EQ(fst->InitializeState(1, FSTFlagStateIsFinal, 0, 0).code, 0u);
  // The damaged copies below rely on this layout of 80 bytes: header at 0, initial id at 20, state
  // 0 at 24 with its arc count at 32 and arcs from 36 to 67, state 1 from 68 to 79 with its arc
  // count at 76.
  std::vector<uint8_t> good = Fill(fst);
  ASSERT_EQ(good.size(), 24u + (12u + 32u) + 12u);
  std::vector<uint8_t> truncated(good.begin(), good.begin() + 24 + 44 - 4);  // in state 0's arcs
  std::vector<uint8_t> hugeCount = good;
  // The count goes from 2 to 255, which would need 4080 bytes of arcs where 44 bytes are left.
  hugeCount[32] = 0xFF;  // arc count of state 0
  std::vector<uint8_t> laterBad = good;
  // State 0 is read correctly before this error appears, so the reader has to undo a state it
  // already made.
  laterBad[good.size() - 4] = 1;  // state 1 announces an arc that is not there
  std::vector<uint8_t> twice = good;
  twice.insert(twice.end(), good.begin() + 24, good.begin() + 24 + 44);  // state 0 again
  // One byte less than the 20-byte header; the next copy has the full header but ends inside the
  // initial state id.
  std::vector<uint8_t> shortHeader(good.begin(), good.begin() + 19);
  std::vector<uint8_t> noInitial(good.begin(), good.begin() + 22);
  std::vector<uint8_t> magic = good;
  magic[0] = 'X';
  std::vector<uint8_t> foreignClass = good;
  vx_PutU32LE(foreignClass.data() + 8, 0xDEADBEEFu);
  std::vector<uint8_t> incrementalClass = good;
  // Changes the class id word; this reader accepts its own class, 30, and refuses another small id
  // just like an arbitrary value.
  vx_PutU32LE(incrementalClass.data() + 8, 33);
  std::vector<uint8_t> unknownType = good;
  vx_PutU32LE(unknownType.data() + 12, FSTTypeUnknown);
  std::vector<uint8_t> typeThree = good;
  vx_PutU32LE(typeThree.data() + 12, 3);
  std::vector<uint8_t> missingInitial = good;
  // No record has id 7, so the initial id points beyond the table; the next case points it at an
  // empty entry inside the table.
  vx_PutU32LE(missingInitial.data() + 20, 7);
  std::vector<uint8_t> initialInGap = good;
  initialInGap[24] = 2;  // state 0 is stored as state 2, the initial id stays 0
  // The buffer ends with its last record: bytes after it, too few for one
  // more record, are not the writer's.
  std::vector<uint8_t> trailingByte = good, trailingWords = good;
  trailingByte.push_back(0);
  trailingWords.resize(good.size() + 11, 0);
  const struct {
    const char* name;
    std::vector<uint8_t> buf;
  } cases[] = {
      {"truncated arcs", truncated},       {"arc count", hugeCount},
      {"later record bad", laterBad},      {"repeated state", twice},
      {"short header", shortHeader},       {"no initial id", noInitial},
      {"magic", magic},                    {"foreign class", foreignClass},
      {"another class", incrementalClass}, {"unknown type", unknownType},
      {"type 3", typeThree},               {"initial state missing", missingInitial},
      {"initial id in a gap", initialInGap}, {"a byte after the last record", trailingByte},
      {"11 bytes after the last record", trailingWords},
  };
  // A refused buffer must leave no trace: table, initial id, class, type and the written image all
  // have to equal those of a new FST, even where the bad buffer carried another class or type in
  // its header.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FSTBuild* b = nullptr;
    ASSERT_EQ(FSTBuild::Create(heap.Allocator(), heap.Allocator(), nullptr, &b).code, 0u);
    Error e = b->InitFromBuffer(c.buf.data(), static_cast<uint32_t>(c.buf.size()));
    EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA));
    EXPECT_EQ(b->TableSize(), 0u);
    uint32_t id = 0;
    ASSERT_EQ(b->GetInitialStateId(&id).code, 0u);
    EXPECT_EQ(id, FSTNoStateId);
    EXPECT_EQ(b->GetClassId(), static_cast<uint32_t>(FSTClassBuild));
    EXPECT_EQ(b->GetType(), FSTTypeTransducer);
    EXPECT_EQ(Fill(b), Hex("51465354 01000000 1e000000 02000000 00000000 ffffffff"));
    b->DecRefCount();
  }
  // Without an initial state the writer stores none (-1), which reads back.
  FSTBuild* b = nullptr;
  ASSERT_EQ(FSTBuild::Create(heap.Allocator(), heap.Allocator(), nullptr, &b).code, 0u);
  // The last argument 0 makes the state non-initial, so this FST has a state but no initial id.
  ASSERT_EQ(b->InitializeState(3, 0, 0, 0).code, 0u);
  std::vector<uint8_t> none = Fill(b);
  b->DecRefCount();
  ASSERT_EQ(FSTBuild::Create(heap.Allocator(), heap.Allocator(), nullptr, &b).code, 0u);
  ASSERT_EQ(b->InitFromBuffer(none.data(), static_cast<uint32_t>(none.size())).code, 0u);
  EXPECT_EQ(Fill(b), none);
  b->DecRefCount();
}

TEST_F(BuildFixture, SparseTopIdInBufferIsAResourceMatter) {
  // Ids need not be dense, so a lone state 0x0FFFFFFF is a valid buffer; its
  // table of 2^28 entries is an allocation like any other. When it fails, the
  // FST stays empty.
  std::vector<uint8_t> buf = Hex(
      "51465354 01000000 1e000000 02000000 00000000 ffffff0f"
      "ffffff8f 00000000 00000000");
  // Makes the next allocation fail, so the huge table is never really requested; FailAt(0)
  // switches failing off again. The error must be a resource error, as opposed to the data error
  // of a damaged buffer.
  heap.FailAt(1);
  Error e = fst->InitFromBuffer(buf.data(), static_cast<uint32_t>(buf.size()));
  heap.FailAt(0);
  EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_RESOURCE));
  EXPECT_EQ(fst->TableSize(), 0u);
  uint32_t id = 0;
  ASSERT_EQ(fst->GetMaxStateId(&id).code, 0u);
  EXPECT_EQ(id, FSTNoStateId);
}

TEST_F(BuildFixture, FillBufferRefusals) {
  // A table reaching id 2^28 would take gigabytes; the writer reads the id
  // from the state, so one state is given that id instead.
  ASSERT_EQ(fst->InitializeState(0, 0, 0, 1).code, 0u);
  // The id shares its word with the flags in the top bits, which leaves 28 bits for it: 0x0FFFFFFF
  // is the largest id that can be stored and this one is one too large. The table entry itself
  // stays at 0.
  fst->BorrowStateFn(0)->stateId = 0x10000000u;
  uint32_t size = 0;
  ASSERT_EQ(fst->FillBuffer(nullptr, &size).code, 0u);  // the size query does not check ids
  // 24 bytes of header and initial id, and 12 for a state without arcs.
  EXPECT_EQ(size, 36u);
  std::vector<uint8_t> buf(size);
  Error e = fst->FillBuffer(buf.data(), &size);
  EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_LIMIT));
  EXPECT_STREQ(err_LastInfo().text, "Cannot create FSTBuild buffer: state ID too large");
  // Drops the state with the altered id, so the second half starts from an empty FST.
  ASSERT_EQ(fst->Clear().code, 0u);

  // A buffer shorter than the image is refused instead of overrun.
  ASSERT_EQ(fst->InitializeState(0, 0, 0, 1).code, 0u);
  ASSERT_EQ(fst->AddArc(0, 1, 1, 0, 0).code, 0u);
  // The image needs 24 + 12 + 16 = 52 bytes. A capacity of 30 ends inside the state record, and 19
  // below does not even hold the header.
  std::vector<uint8_t> small(30);
  size = 30;
  e = fst->FillBuffer(small.data(), &size);
  EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA));
  EXPECT_STREQ(err_LastInfo().text, "Wrong Buffer Type");
  size = 19;
  EXPECT_EQ(fst->FillBuffer(small.data(), &size).Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA));
}

TEST_F(BuildFixture, StatePreconditionsAreArgumentErrors) {
  // Creates the table entries 0 to 2 with 0 and 1 empty. The calls below then cover an id already
  // in use, empty entries (1 and 0) and an id beyond the table (7).
  ASSERT_EQ(fst->InitializeState(2, 0, 0, 0).code, 0u);
  EXPECT_EQ(fst->InitializeState(2, 0, 0, 0).Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_EQ(fst->AddArc(1, 1, 1, 0, 2).Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_EQ(fst->SetStateFlags(7, FSTFlagStateIsFinal).Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
  uint32_t flags = 0;
  EXPECT_EQ(fst->GetStateFlags(0, &flags).Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
}

TEST_F(BuildFixture, FlagsAndWeights) {
  ASSERT_EQ(fst->InitializeState(0, 0, 0, 1).code, 0u);
  // The extra low 16 bits are no flags: they must be dropped, since the state keeps its reference
  // count in the same word. Clearing the tagged flag afterwards must leave the final flag alone.
  ASSERT_EQ(fst->SetStateFlags(0, FSTFlagStateIsFinal | FSTFlagStateIsTagged | 0x0000FFFFu).code, 0u);
  ASSERT_EQ(fst->UnsetStateFlags(0, FSTFlagStateIsTagged).code, 0u);
  ASSERT_EQ(fst->SetFinalStateWeight(0, 12).code, 0u);
  uint32_t flags = 0;
  FSTWeight w = 0;
  ASSERT_EQ(fst->GetStateFlags(0, &flags).code, 0u);
  ASSERT_EQ(fst->GetFinalStateWeight(0, &w).code, 0u);
  EXPECT_EQ(flags, FSTFlagStateIsFinal);
  EXPECT_EQ(w, 12);
  EXPECT_EQ(fst->BorrowStateFn(0)->RefCount(), 1u);  // the low bits never reach the count

  FSTState* s = nullptr;
  // Creates the state and fetches it in one call, so the count is 2: the table's reference and the
  // caller's.
  ASSERT_EQ(fst->FetchNewState(1, 0, 0, 0, &s).code, 0u);
  EXPECT_EQ(s->RefCount(), 2u);
  EXPECT_EQ(s->stateId, 1u);
  EXPECT_EQ(FST::ReturnStateFn(s).code, 0u);
}

TEST_F(BuildFixture, AddArcSequenceSharesPrefixes) {
  ASSERT_EQ(fst->InitializeState(0, 0, 0, 1).code, 0u);
  ASSERT_EQ(fst->InitializeState(1, FSTFlagStateIsFinal, 0, 0).code, 0u);
  ASSERT_EQ(fst->InitializeState(2, FSTFlagStateIsFinal, 0, 0).code, 0u);
  // The fields are target, input, output and weight. The targets of 0 are placeholders: the call
  // picks the states in between itself and ends at its `to` argument.
  const FSTArc path[3] = {{0, 5, 6, 1}, {0, FSTEpsilonId, 7, 0}, {0, 8, 8, 2}};
  ASSERT_EQ(fst->AddArcSequence(0, 1, 3, path).code, 0u);
  // Finds 0 -> 3 and 3 -> 4 with equal labels and weights and walks along them, so a single arc
  // from 4 to state 2 is added and no state.
  ASSERT_EQ(fst->AddArcSequence(0, 2, 3, path).code, 0u);
  FstDesc desc = ReadFst(fst);
  // The two paths carry the same label strings and so share one map entry. Its weight is 1 + 0 + 2
  // = 3, and the epsilon input is missing from the input string {5, 8}.
  EXPECT_EQ(EnumeratePaths(fst), (PathMap{{{{5, 8}, {6, 7, 8}}, 3}}));
  // Two shared arcs through new states 3 and 4, then one final arc per call.
  EXPECT_EQ(DescribeFst(desc).substr(DescribeFst(desc).find("0 ->")),
            "0 -> 3 5:6/1\n3 -> 4 -2:7/0\n4 -> 1 8:8/2\n4 -> 2 8:8/2\n");
  EXPECT_EQ(fst->BorrowStateFn(3)->Flags(), FSTFlagStateHasEpsilon);
  // A sequence of length 0 succeeds and adds neither arcs nor states.
  ASSERT_EQ(fst->AddArcSequence(0, 1, 0, path).code, 0u);
  EXPECT_EQ(fst->TableSize(), 5u);
  // An arc that already leads to `to` is not followed: a new branch starts.
  ASSERT_EQ(fst->AddArcSequence(0, 3, 2, path).code, 0u);
  // Following the existing arc 0 -> 3 would have turned the last arc into a loop from 3 to itself.
  // Instead the path runs 0 -> 5 -> 3.
  EXPECT_EQ(fst->BorrowStateFn(0)->nbrArcs, 2u);
  ASSERT_EQ(fst->TableSize(), 6u);
  EXPECT_EQ(fst->BorrowStateFn(5)->epsilonArcs[0].target, 3u);
}

// A matching arc whose target state does not exist (beyond the table or an
// empty entry) is passed over: the path goes on along the next matching arc
// to a real state, or through a new state when there is none.
TEST_F(BuildFixture, AddArcSequencePassesOverArcsToMissingStates) {
  ASSERT_EQ(fst->InitializeState(0, 0, 0, 1).code, 0u);
  ASSERT_EQ(fst->InitializeState(1, FSTFlagStateIsFinal, 0, 0).code, 0u);
  ASSERT_EQ(fst->InitializeState(3, 0, 0, 0).code, 0u);
  ASSERT_EQ(fst->TableSize(), 4u);
  ASSERT_EQ(fst->BorrowStateFn(2), nullptr);
  ASSERT_EQ(fst->AddArc(0, 5, 6, 1, 9).code, 0u);  // beyond the table
  ASSERT_EQ(fst->AddArc(0, 5, 6, 1, 2).code, 0u);  // empty entry
  const FSTArc path[2] = {{0, 5, 6, 1}, {0, 8, 8, 2}};
  ASSERT_EQ(fst->AddArcSequence(0, 1, 2, path).code, 0u);
  ASSERT_EQ(fst->TableSize(), 5u);
  const FSTState* s0 = fst->BorrowStateFn(0);
  ASSERT_EQ(s0->nbrArcs, 3u);
  // The two arcs to the missing states 9 and 2 stay in place at index 0 and 1; the path continues
  // through the new state 4, appended behind them.
  EXPECT_EQ(s0->arcs[2].target, 4u);
  const FSTState* s4 = fst->BorrowStateFn(4);
  ASSERT_EQ(s4->nbrArcs, 1u);
  EXPECT_EQ(s4->arcs[0].target, 1u);
  EXPECT_EQ(s4->arcs[0].input, 8);

  // With a real state behind a later matching arc, that arc is followed.
  ASSERT_EQ(fst->AddArcSequence(0, 3, 2, path).code, 0u);
  // The matching arc to state 4 comes third, after two that lead nowhere, so the search must not
  // stop at the first match. One arc, 4 -> 3, is all that is added.
  EXPECT_EQ(fst->TableSize(), 5u);
  EXPECT_EQ(s0->nbrArcs, 3u);
  ASSERT_EQ(fst->BorrowStateFn(4)->nbrArcs, 2u);
  EXPECT_EQ(fst->BorrowStateFn(4)->arcs[1].target, 3u);
}

TEST_F(BuildFixture, ArcIteratorOrders) {
  ASSERT_EQ(fst->InitializeState(0, 0, 0, 1).code, 0u);
  ASSERT_EQ(fst->InitializeState(1, 0, 0, 0).code, 0u);
  ASSERT_EQ(fst->AddArc(0, 1, 1, 0, 10).code, 0u);
  ASSERT_EQ(fst->AddArc(0, FSTEpsilonId, 1, 0, 11).code, 0u);
  ASSERT_EQ(fst->AddArc(0, 2, 1, 0, 12).code, 0u);
  ASSERT_EQ(fst->AddArc(0, FSTEpsilonId, 1, 0, 13).code, 0u);
  ASSERT_EQ(fst->AddArc(1, FSTEpsilonId, 1, 0, 14).code, 0u);
  struct Case {
    uint32_t state;
    std::vector<uint32_t> targets;
  } cases[] = {{0, {11, 13, 10, 12}}, {1, {14}}};
  for (const Case& c : cases) {
    FSTArcIterator* it = nullptr;
    ASSERT_EQ(fst->OpenArcs(c.state, &it).code, 0u);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(fst->BorrowStateFn(c.state)->RefCount(), 2u);  // the iterator holds the state
    std::vector<uint32_t> seen;
    Error e;
    for (FSTArc* a = it->Current(); a != nullptr; a = it->Next(&e)) seen.push_back(a->target);
    // Calling Next past the end is allowed and keeps giving null.
    EXPECT_EQ(it->Next(&e), nullptr);
    EXPECT_EQ(seen, c.targets);
    ASSERT_EQ(fst->CloseArcs(it).code, 0u);
    EXPECT_EQ(fst->BorrowStateFn(c.state)->RefCount(), 1u);
  }
  ASSERT_EQ(fst->InitializeState(2, 0, 0, 0).code, 0u);
  // The marker shows that the iterator is set to null on success; there is then nothing to pass to
  // CloseArcs.
  FSTArcIterator* it = reinterpret_cast<FSTArcIterator*>(1);
  ASSERT_EQ(fst->OpenArcs(2, &it).code, 0u);
  EXPECT_EQ(it, nullptr);  // no arcs, no iterator
}

TEST_F(BuildFixture, ClearGivesStatesBackAndAllowsRefill) {
  ASSERT_EQ(fst->InitializeState(0, 0, 0, 1).code, 0u);
  ASSERT_EQ(fst->AddArc(0, 1, 1, 0, 0).code, 0u);
  FSTState* held = nullptr;
  ASSERT_EQ(fst->FetchState(0, FSTQueryAny, &held).code, 0u);
  // Clear gives up the table's reference alone, so the state held here outlives it with a count of
  // 1. Returning it brings the count to 0 and moves the state to the pool's free list.
  ASSERT_EQ(fst->Clear().code, 0u);
  uint32_t id = 0;
  ASSERT_EQ(fst->GetInitialStateId(&id).code, 0u);
  EXPECT_EQ(id, FSTNoStateId);
  EXPECT_EQ(fst->LastArcState(), FSTNoStateId);
  EXPECT_EQ(held->RefCount(), 1u);  // still the consumer's
  EXPECT_EQ(FST::ReturnStateFn(held).code, 0u);
  EXPECT_EQ(fst->StatePool()->FreeCount(), 1u);
  ASSERT_EQ(fst->InitializeState(0, 0, 0, 1).code, 0u);
  EXPECT_EQ(fst->StatePool()->FreeCount(), 1u);  // the table makes its own states
}

TEST(FstBuildPool, SharedPoolAccounting) {
  TestHeap heap;
  FSTStatePool* pool = nullptr;
  ASSERT_EQ(FSTStatePool::Create(heap.Allocator(), heap.Allocator(), 4, &pool).code, 0u);
  FSTBuild* fst = nullptr;
  ASSERT_EQ(FSTBuild::Create(heap.Allocator(), heap.Allocator(), pool, &fst).code, 0u);
  EXPECT_EQ(fst->StatePool(), pool);
  EXPECT_EQ(pool->GetRefCount(), 2u);  // creator and FST
  for (uint32_t id = 0; id < 3; ++id) ASSERT_EQ(fst->InitializeState(id, 0, 0, 0).code, 0u);
  // Two references from creator and FST plus one for each of the three states in use. Clear puts
  // the states on the free list and each gives its pool reference back, so the count returns to 2.
  EXPECT_EQ(pool->GetRefCount(), 5u);  // and one per state out of the free list
  ASSERT_EQ(fst->Clear().code, 0u);
  EXPECT_EQ(pool->FreeCount(), 3u);
  EXPECT_EQ(pool->GetRefCount(), 2u);
  // The creator's reference keeps the shared pool alive after the FST is gone; dropping it last
  // frees the pool and the states on its free list.
  fst->DecRefCount();
  EXPECT_EQ(pool->GetRefCount(), 1u);
  pool->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(BuildFixture, MemoryInfo) {
  ASSERT_EQ(fst->InitializeState(1, 0, 0, 1).code, 0u);
  ASSERT_EQ(fst->AddArc(1, 1, 1, 0, 0).code, 0u);
  ASSERT_EQ(fst->InitializeState(0, 0, 0, 0).code, 0u);
  ASSERT_EQ(fst->AddArc(0, FSTEpsilonId, 1, 0, 0).code, 0u);
  FSTMemoryInfo info = fst->GetMemoryInfo();
  // Counts capacity, not use: the table has room for 8 pointers though 2 are taken, and each state
  // has a single array with room for 6 arcs of 16 bytes, state 1 for label arcs and state 0 for
  // epsilon arcs.
  EXPECT_EQ(info.memory, sizeof(FSTBuild) + 8 * sizeof(FSTState*) + 2 * (sizeof(FSTState) + 6 * 16));
  EXPECT_EQ(info.external, 0u);
}

// A state read back holds arrays of the capacity that adding its arcs one by
// one gives, so the FST read reports the memory of the FST written: around
// each step of the growth (6, 12, ...) and for epsilon-only states too.
TEST_F(BuildFixture, ReadBackReportsTheMemoryOfTheWrittenFst) {
  for (uint32_t k : {1u, 2u, 5u, 6u, 7u, 12u, 13u}) {
    FSTBuild* written = nullptr;
    ASSERT_EQ(FSTBuild::Create(heap.Allocator(), heap.Allocator(), nullptr, &written).code, 0u);
    ASSERT_EQ(written->InitializeState(0, 0, 0, 1).code, 0u);
    ASSERT_EQ(written->InitializeState(1, FSTFlagStateIsFinal, 0, 0).code, 0u);
    for (uint32_t i = 0; i < k; ++i) {
      ASSERT_EQ(written->AddArc(0, static_cast<int32_t>(i + 1), 1, 0, 1).code, 0u);
      ASSERT_EQ(written->AddArc(1, FSTEpsilonId, 1, 0, 0).code, 0u);
    }
    std::vector<uint8_t> buf = Fill(written);
    FSTBuild* back = nullptr;
    ASSERT_EQ(FSTBuild::Create(heap.Allocator(), heap.Allocator(), nullptr, &back).code, 0u);
    ASSERT_EQ(back->InitFromBuffer(buf.data(), static_cast<uint32_t>(buf.size())).code, 0u);
    // The buffer stores arc counts but no capacities, so the reader has to round up as adding
    // does: 7 arcs need an array for 12 on both sides, while 6 still fit the first one.
    EXPECT_EQ(back->GetMemoryInfo().memory, written->GetMemoryInfo().memory) << k;
    back->DecRefCount();
    written->DecRefCount();
  }
}

TEST(FstBuildAlloc, BuildingAndReadingSurviveAllocationFailure) {
  RandomFstOptions o;
  o.states = 12;
  o.epsilons = true;
  FstDesc desc = RandomFstDesc(7, o);
  // The buffer is made on a separate heap that is gone before the sweep, so the failure points all
  // lie in creating, reading and extending the FST.
  std::vector<uint8_t> buf;
  {
    TestHeap heap;
    Ref<FSTBuild> f = BuildFst(heap.Allocator(), desc);
    buf = Fill(f.Get());
  }
  AllocFailureSweep([&](OOCAllocator& mem) -> Error {
    FSTBuild* f = nullptr;
    VX_TRY(FSTBuild::Create(mem, mem, nullptr, &f));
    Error e = f->InitFromBuffer(buf.data(), static_cast<uint32_t>(buf.size()));
    // The path is added only to an FST that was read completely. The FST is released below on
    // success and on failure alike, so a leaked block would come from the calls under test.
    if (!e) {
      const FSTArc path[2] = {{0, 1, 1, 0}, {0, 2, 2, 0}};
      e = f->AddArcSequence(0, 3, 2, path);
    }
    f->DecRefCount();
    return e;
  });
}

}  // namespace

}  // namespace orvex
