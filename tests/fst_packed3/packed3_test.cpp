/*
 * Checks the in-memory and the on-demand packed3 reader against hand-built buffers. The usual path
 * is to describe a layout, build it, open it with both readers and compare their walks with each
 * other or with a fixed text. Other tests spoil one thing at a time and expect a data error: at
 * opening for headers and directories, at the query for records. Further tests cover the factory,
 * allocation counts, and failures while a reader is being made. The fixture counts live heap
 * blocks when a test ends, so its tests must close their readers and release whatever they made
 * through its allocator.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fst/formats/fst_factory.h"
#include "fst/fst_state.h"
#include "fst/packed3/fst_packed3.h"
#include "packed3_kit.h"
#include "platform/error.h"
#include "platform/stream/random_reader.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

constexpr uint32_t kFinal = FSTFlagStateIsFinal;
// Marks an arc target as relative to the first managed id: in the lexicon below, where that id is
// 24, kManaged | 40 names state 64.
constexpr uint32_t kManaged = FSTPacked3DummyManagedTarget;

// A lexicon-like DUMMY buffer. Direct states: 0 (an epsilon arc to 20, an
// arc into the chain 9 -> 12 -> 15 -> 18, and arcs to the managed chains
// 24 and 64); 18 final; 20 final with an epsilon arc only. Managed chains
// repeat the chain 9..15 with other ids and exits: block one (first id 24,
// one slot per 32 ids) holds 24..30, leaving to the managed 56, and 56..62,
// leaving to 20; block two (first id 64, one slot per 2 ids, 2-byte index)
// holds 64..70 leaving to 18, reached through back references.
P3Layout Lexicon() {
  P3Layout l;
  // Arcs name these rows by position, counted from 0. Row 5, with -2 for both labels, is the
  // epsilon row; rows 3, 4 and 6 have -2 for the output alone and count as ordinary arcs.
  l.tables = {{FSTPacked3TableWideArcLabel,
               WideArcRows({{1, 10, 0}, {2, 20, 5}, {3, 30, 0}, {5, -2, 0}, {6, -2, 0}, {-2, -2, 0}, {7, -2, 0}})}};
  // A state's id is the index of its first record word, so the order and length of the records fix
  // the ids. State 0 takes 1 + 4 * 2 = 9 words, which puts the next state at 9. The records end at
  // word 24, which becomes the first managed id; adding an arc would shift the ids behind it.
  auto add = [&](const std::vector<uint32_t>& w) { l.records.insert(l.records.end(), w.begin(), w.end()); };
  add(DummyRecord(FSTFlagStateHasEpsilon, 0, {{5, 20}, {0, 9}, {1, kManaged | 0}, {2, kManaged | 40}}));
  add(DummyRecord(0, 0, {{3, 12}}));
  add(DummyRecord(0, 0, {{4, 15}}));
  add(DummyRecord(0, 0, {{6, 18}}));
  add(DummyRecord(kFinal, 7, {}));
  add(DummyRecord(kFinal | FSTFlagStateHasEpsilon, 3, {{5, 18}}));
  // Each chain spans 6 ids and copies the direct states from base 9, so 27 = 24 + 3 answers like
  // 12. The last state, 30 = 24 + 6, takes the chain's exit in place of the target of 15. The
  // managed exit 32 means 24 + 32 = 56, while the direct exit 20 is an id as it stands. State 56
  // falls in slot (56 - 24) >> 5 = 1.
  l.blocks = {ChainBlock(24, 5, 1, {{0, 6, 9, 32, true}, {1, 6, 9, 20, false}}),
              ChainBlock(64, 1, 2, {{0, 6, 9, 18, false}})};
  // Pair 1 gives the initial state, pair 3 the largest id (64 + 6 = 70) and pair 7 the largest
  // branch factor, that of state 0 with its epsilon arc counted.
  l.params = {{1, 0}, {2, 14}, {3, 70}, {7, 4}};
  return l;
}

// The lines for 24, 27 and 30 repeat those for 9, 12 and 15 apart from the ids and targets. Flags
// a0000000 are final (80000000) plus epsilon (20000000).
const char* const kLexiconWalk =
    "0 flags 20000000/20000000 w 0/0: e(-2,-2,0)->20 (1,10,0)->9 (2,20,5)->24 (3,30,0)->64\n"
    "9 flags 0/0 w 0/0: (5,-2,0)->12\n"
    "12 flags 0/0 w 0/0: (6,-2,0)->15\n"
    "15 flags 0/0 w 0/0: (7,-2,0)->18\n"
    "18 flags 80000000/80000000 w 7/7:\n"
    "20 flags a0000000/a0000000 w 3/3: e(-2,-2,0)->18\n"
    "24 flags 0/0 w 0/0: (5,-2,0)->27\n"
    "27 flags 0/0 w 0/0: (6,-2,0)->30\n"
    "30 flags 0/0 w 0/0: (7,-2,0)->56\n"
    "56 flags 0/0 w 0/0: (5,-2,0)->59\n"
    "59 flags 0/0 w 0/0: (6,-2,0)->62\n"
    "62 flags 0/0 w 0/0: (7,-2,0)->20\n"
    "64 flags 0/0 w 0/0: (5,-2,0)->67\n"
    "67 flags 0/0 w 0/0: (6,-2,0)->70\n"
    "70 flags 0/0 w 0/0: (7,-2,0)->18\n";

// The allocator reference is taken from heap, so heap has to be declared first. TearDown fails a
// test that leaves a block allocated, which also catches a reader that refuses a buffer without
// freeing what it had built.
class Packed3Test : public ::testing::Test {
 protected:
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }
};

// The smallest buffer a writer makes: one final state without arcs. Its bytes
// follow the layout word by word: header, DSTA (one index entry, two record
// words), MSTA with no block, TBLS with one empty type-1 table, PARM.
TEST_F(Packed3Test, GoldenSingleFinalState) {
  P3Layout l;
  l.records = DummyRecord(kFinal, 42, {});
  l.tables = {{FSTPacked3TableWideArcLabel, {}}};
  l.params = {{1, 0}, {2, 1}, {3, 0}, {7, 0}};
  const Bytes built = BuildPacked3(l);
  // Offsets skip the tag of their section: DSTA is at 76 with 20 bytes, MSTA at 100 with 4, TBLS
  // at 108 with 16 and PARM at 128 with 36.
  const std::vector<uint32_t> golden = {
      0x54534651, 1, 25, 2, 0, 1, 1, 128, 36, 108, 16, 16, 76, 20, 12, 100, 4, 4,  // header
      0x41545344, 1, 12, 0, 0x80000000, 42,                                        // DSTA
      0x4154534D, 0,                                                               // MSTA
      0x534C4254, 1, 16, 1, 0,                                                     // TBLS
      0x4D524150, 4, 1, 0, 2, 1, 3, 0, 7, 0};                                      // PARM
  Bytes expected;
  for (uint32_t w : golden)
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(w >> (8 * i)));
  ASSERT_EQ(built, expected);
  WriteFuzzSeed("fst_packed3", "single_final", built);

  P3Readers r = OpenBoth(a, built);
  ASSERT_FALSE(r.memoryError);
  ASSERT_FALSE(r.streamedError);
  for (FST* f : {r.memory, r.streamed}) {
    EXPECT_EQ(f->GetClassId(), FSTClassPacked3);
    EXPECT_EQ(f->GetType(), FSTTypeTransducer);
    EXPECT_EQ(WalkDump(f), "0 flags 80000000/80000000 w 42/42:\n");
    // With no managed block the first managed id is one past the largest id, here 0 + 1.
    EXPECT_EQ(static_cast<FSTBasePacked3*>(f)->FirstManagedStateId(), 1u);
  }
  CloseBoth(&r);
}

// Distances 32 and 8192 are the first to need two and three bytes. In the chain record the base
// 300 is 0x012C and takes two bytes, low byte first.
TEST(Packed3Kit, BackReferenceGoldenBytes) {
  EXPECT_EQ(BackReference(1), Bytes({0x81}));
  EXPECT_EQ(BackReference(32), Bytes({0xA0, 0x20}));
  EXPECT_EQ(BackReference(8192), Bytes({0xC0, 0x20, 0x00}));
  EXPECT_EQ(ChainRecord(6, 300, 56, true), Bytes({0x44, 6, 0x2C, 0x01, 56}));
}

TEST_F(Packed3Test, LexiconReadsIdenticallyInMemoryAndOnDemand) {
  const Bytes b = BuildPacked3(Lexicon());
  WriteFuzzSeed("fst_packed3", "lexicon", b);
  P3Readers r = OpenBoth(a, b);
  ASSERT_FALSE(r.memoryError);
  ASSERT_FALSE(r.streamedError);
  for (FST* f : {r.memory, r.streamed}) {
    EXPECT_EQ(WalkDump(f), kLexiconWalk);
    auto* p = static_cast<FSTBasePacked3*>(f);
    EXPECT_EQ(p->FirstManagedStateId(), 24u);
    EXPECT_EQ(p->NbrManagedBlocks(), 2u);
    uint32_t v = 0;
    EXPECT_FALSE(f->GetMaxStateId(&v));
    EXPECT_EQ(v, 70u);
    EXPECT_FALSE(f->GetMaxBranchFactor(&v));
    EXPECT_EQ(v, 4u);
    EXPECT_EQ(f->GetMappedStateId(0), FSTNoStateId);
    // Queries that the state does not satisfy hand out nothing.
    FSTState* s = nullptr;
    // State 9 is neither final nor has an epsilon arc. Not meeting the query is no error: the call
    // succeeds with a null state.
    EXPECT_FALSE(f->FetchState(9, FSTQueryEpsilon | FSTQueryFinal, &s));
    EXPECT_EQ(s, nullptr);
    EXPECT_FALSE(f->FetchState(20, FSTQueryEpsilon, &s));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->nbrArcs, 0u);
    EXPECT_EQ(s->nbrEpsilonArcs, 1u);
    EXPECT_FALSE(FST::ReturnStateFn(s));
    // Ids past the largest, and ids between managed chains, name no state.
    for (uint32_t id : {71u, 33u, 0xFFFFFFFFu}) {
      EXPECT_EQ(f->FetchState(id, FSTQueryAny, &s).Kind(), VX_ERRKIND_DATA) << id;
      // On the first round s still held the state given back above, so null shows that the failed
      // call cleared it.
      EXPECT_EQ(s, nullptr);
    }
    // Jumping between chains and blocks in any order answers the same.
    for (uint32_t id : {70u, 24u, 62u, 67u, 30u}) {
      // 67 and 70 go through back references to the chain record in slot 0 of block two; 24, 30
      // and 62 find their chain records directly.
      EXPECT_FALSE(f->FetchState(id, FSTQueryAny, &s));
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->stateId, id);
      EXPECT_FALSE(FST::ReturnStateFn(s));
    }
  }
  CloseBoth(&r);
}

// A managed chain of span 33 in a block of one slot per id: slots 1 to 31
// answer with one-byte back references, 32 and 33 with two-byte ones. The
// direct chain 3, 6, ..., 36 leads to the final state 39; its managed copy
// 41, 44, ..., 74 leaves to state 0 instead.
TEST_F(Packed3Test, LongChainThroughWideBackReferences) {
  P3Layout l;
  l.tables = {{FSTPacked3TableWideArcLabel, WideArcRows({{1, 2, 3}})}};
  auto add = [&](const std::vector<uint32_t>& w) { l.records.insert(l.records.end(), w.begin(), w.end()); };
  add(DummyRecord(0, 0, {{0, kManaged | 0}}));
  // These records take three words, which keeps the ids 3 apart. The final state then starts at
  // word 39, and its two words make 41 the first managed id.
  for (uint32_t id = 3; id <= 36; id += 3) add(DummyRecord(0, 0, {{0, id + 3}}));
  add(DummyRecord(kFinal, 5, {}));
  const uint32_t firstManaged = static_cast<uint32_t>(l.records.size());
  ASSERT_EQ(firstManaged, 41u);
  l.blocks = {ChainBlock(firstManaged, 0, 1, {{0, 33, 3, 0, false}})};
  // The chain record takes 4 bytes, so a one-byte reference of distance d sits at 3 + d: distance
  // 31 is at 34, and the two bytes of distance 32 follow at 35 and 36.
  ASSERT_EQ(l.blocks[0].records[4 + 30], 0x9F);
  ASSERT_EQ(l.blocks[0].records[35], 0xA0);
  ASSERT_EQ(l.blocks[0].records[36], 0x20);
  // The largest id is the last state of the managed chain, 41 + 33 = 74.
  l.params = {{1, 0}, {3, firstManaged + 33}};
  const Bytes built = BuildPacked3(l);
    P3Readers r = OpenBoth(a, built);
  ASSERT_FALSE(r.memoryError);
  ASSERT_FALSE(r.streamedError);
  const std::string walk = WalkDump(r.memory);
  EXPECT_EQ(walk, WalkDump(r.streamed));
  for (uint32_t id = 41; id <= 74; id += 3) {
    const std::string line =
        std::to_string(id) + " flags 0/0 w 0/0: (1,2,3)->" + std::to_string(id == 74 ? 0 : id + 3) + "\n";
    EXPECT_NE(walk.find(line), std::string::npos) << line << walk;
  }
  CloseBoth(&r);
}

// Each case spoils the lexicon buffer in one way; both readers must refuse
// it with "Wrong FST Buffer" (or accept it, for the cases marked so).
TEST_F(Packed3Test, HeaderAndSectionChecks) {
  using Edit = std::function<void(Bytes*)>;
  // Built once and copied for each case; the section offsets read from its header let the edits
  // reach into the sections.
  const Bytes good = BuildPacked3(Lexicon());
  const uint32_t tbls = HeaderWord(good, FSTPacked3HdrTblsOffset);
  const uint32_t msta = HeaderWord(good, FSTPacked3HdrMstaOffset);
  const uint32_t dsta = HeaderWord(good, FSTPacked3HdrDstaOffset);
  const uint32_t parm = HeaderWord(good, FSTPacked3HdrParmOffset);
  // The edit runs after this call has returned, so it must capture offset and value by copy.
  auto word = [](uint32_t offset, uint32_t value) -> Edit {
    return [=](Bytes* b) { SetHeaderWord(b, offset, value); };
  };
  // Rebuilds the buffer from a changed layout, so offsets and sizes follow the change and are not
  // themselves the reason for a refusal.
  auto layout = [](const std::function<void(P3Layout*)>& change) -> Edit {
    return [=](Bytes* b) {
      P3Layout l = Lexicon();
      change(&l);
      *b = BuildPacked3(l);
    };
  };
  struct Case {
    const char* name;
    Edit edit;
    bool accepted;
  };
  // A block entry holds its body offset at byte 0, the first id at 4, the type at 12, the type
  // data size at 14, the index size at 16 and the width at 21; the second entry starts 24 bytes
  // on. Offset 71 still lies inside the 72-byte header. A DSTA index size of 20 stands for two
  // entries where the stored count says one.
  const Case cases[] = {
      {"71 bytes", [](Bytes* b) { b->resize(71); }, false},
      {"magic", [](Bytes* b) { (*b)[3] = 'X'; }, false},
      {"version 3", word(4, 3), false},
      {"version 2", word(4, 2), true},
      {"format 0", word(FSTPacked3HdrFormat, 0), false},
      {"format 6", word(FSTPacked3HdrFormat, 6), false},
      {"encoding 0", word(FSTPacked3HdrEncoding, 0), false},
      {"encoding 2", word(FSTPacked3HdrEncoding, 2), false},
      {"parm offset 71", word(FSTPacked3HdrParmOffset, 71), false},
      {"parm size 0", word(FSTPacked3HdrParmSize, 0), false},
      {"tbls offset 0, size kept", word(FSTPacked3HdrTblsOffset, 0), false},
      {"tbls offset 1", word(FSTPacked3HdrTblsOffset, 1), false},
      {"tbls offset 71", word(FSTPacked3HdrTblsOffset, 71), false},
      {"dsta offset 0", word(FSTPacked3HdrDstaOffset, 0), false},
      {"dsta size 0", word(FSTPacked3HdrDstaSize, 0), false},
      {"msta offset 0", word(FSTPacked3HdrMstaOffset, 0), false},
      {"msta size 0", word(FSTPacked3HdrMstaSize, 0), false},
      {"no largest state id", layout([](P3Layout* l) { l->params = {{1, 0}, {2, 14}}; }), false},
      {"largest state id past the id space", layout([](P3Layout* l) { l->params = {{3, 0x3FFFFFFF}}; }), false},
      {"dsta index entry past the largest id", layout([](P3Layout* l) { l->dstaIndex = {{20, 0}, {20, 71}}; }),
       false},
      {"dsta index count 0", [=](Bytes* b) { SetHeaderWord(b, dsta, 0); }, false},
      {"dsta index size disagrees", word(FSTPacked3HdrDstaIndexSize, 20), false},
      {"block type 3", [=](Bytes* b) { (*b)[msta + 4 + 12] = 3; }, false},
      {"block type data 4 bytes", [=](Bytes* b) { (*b)[msta + 4 + 14] = 4; }, false},
      {"block type data past the directory", [=](Bytes* b) { (*b)[msta + 4 + 24 + 14] = 40; }, false},
      {"block first id past the largest", [=](Bytes* b) { SetHeaderWord(b, msta + 4 + 4, 71); }, false},
      {"block bodies out of order", [=](Bytes* b) { SetHeaderWord(b, msta + 4 + 24, 0); }, false},
      {"block index past its body", [=](Bytes* b) { SetHeaderWord(b, msta + 4 + 16, 1000); }, false},
      {"block index width 5", [=](Bytes* b) { (*b)[msta + 4 + 21] = 5; }, false},
      {"no managed block (directory size 0)", word(FSTPacked3HdrMstaDirSize, 0), true},
      {"block directory past the section", word(FSTPacked3HdrMstaDirSize, 10000), false},
      {"two tables", layout([](P3Layout* l) { l->tables.push_back(l->tables[0]); }), false},
      {"table of type 3", layout([](P3Layout* l) { l->tables[0].type = 3; }), false},
      {"no table section", layout([](P3Layout* l) { l->tables.clear(); }), false},
      {"table directory size 0", word(FSTPacked3HdrTblsDirSize, 0), false},
      {"table count past the directory", [=](Bytes* b) { SetHeaderWord(b, tbls, 7); }, false},
      {"table past the section", [=](Bytes* b) { SetHeaderWord(b, tbls + 4 + 8, 1000); }, false},
      {"parm count past the section", [=](Bytes* b) { SetHeaderWord(b, parm, 1000); }, false},
      {"section past the buffer", word(FSTPacked3HdrParmSize, 1000), false},
      {"truncated buffer", [](Bytes* b) { b->resize(b->size() - 4); }, false},
      {"cnc without output label base", word(FSTPacked3HdrFormat, FSTPacked3FormatCnc), false},
  };
  for (const Case& c : cases) {
    // The readers use b in place, so it has to stay alive and unchanged until CloseBoth.
    Bytes b = good;
    c.edit(&b);
    P3Readers r = OpenBoth(a, b);
    if (c.accepted) {
      EXPECT_FALSE(r.memoryError) << c.name;
      EXPECT_FALSE(r.streamedError) << c.name;
      // The expectations above do not stop the test, so a reader that wrongly refused the buffer
      // is still null here.
      if (r.memory != nullptr && r.streamed != nullptr) {
        const std::string walk = WalkDump(r.memory);
        EXPECT_EQ(walk, WalkDump(r.streamed)) << c.name;
        // Without the managed blocks the arc into them names no state.
        EXPECT_EQ(walk == kLexiconWalk, b[FSTPacked3HdrMstaDirSize] != 0) << c.name << walk;
      }
    } else {
      EXPECT_EQ(r.memoryError.Kind(), VX_ERRKIND_DATA) << c.name;
      EXPECT_EQ(r.streamedError.Kind(), VX_ERRKIND_DATA) << c.name;
      EXPECT_EQ(r.memory, nullptr) << c.name;
      EXPECT_EQ(r.streamed, nullptr) << c.name;
    }
    CloseBoth(&r);
  }
}

// Records that do not fit their area or name rows the table lacks are data
// errors at the query, answered alike by both readers.
TEST_F(Packed3Test, BadRecordsAreDataErrors) {
  struct Case {
    const char* name;
    std::vector<uint32_t> records;
    uint32_t id;
  };
  // Row 7 is one past the seven rows of the table. Five arcs need ten words where two follow. In
  // the last case the record of state 0 is a single word, so id 1 starts exactly where the area
  // ends.
  const Case cases[] = {
      {"row past the table", DummyRecord(0, 0, {{7, 0}}), 0},
      {"arc count past the area", {5, 0, 0}, 0},
      {"largest arc count", {0x0FFFFFFF}, 0},
      {"final weight missing", {kFinal}, 0},
      {"record start past the area", DummyRecord(0, 0, {}), 1},
  };
  for (const Case& c : cases) {
    P3Layout l = Lexicon();
    l.blocks.clear();
    l.records = c.records;
    // The bad state is made the initial one so that WalkDump meets it as well. A largest id of 5
    // keeps id 1 in range, which leaves the refusal to the record check.
    l.params = {{1, c.id}, {3, 5}};
    const Bytes built = BuildPacked3(l);
    P3Readers r = OpenBoth(a, built);
    ASSERT_FALSE(r.memoryError) << c.name;
    ASSERT_FALSE(r.streamedError) << c.name;
    for (FST* f : {r.memory, r.streamed}) {
      FSTState* s = nullptr;
      EXPECT_EQ(f->FetchState(c.id, FSTQueryAny, &s).Kind(), VX_ERRKIND_DATA) << c.name;
      EXPECT_EQ(s, nullptr) << c.name;
    }
    // The walk stops at the bad state, so this compares the error texts of the two readers.
    EXPECT_EQ(WalkDump(r.memory), WalkDump(r.streamed)) << c.name;
    CloseBoth(&r);
  }
}

// A managed index slot or back reference that points outside the block is a
// data error at the query.
TEST_F(Packed3Test, BadManagedRecordsAreDataErrors) {
  struct Case {
    const char* name;
    std::function<void(P3Block*)> edit;
    uint32_t id;
  };
  // The edits hit block two, whose index is 0, 4, 5, 6 over seven record bytes; id 67 uses slot 1
  // and id 70 slot 3. Distance 5 from slot 1 leads before slot 0. Offset 4 in slot 3 finds
  // distance 1, which leads to slot 2, itself a reference, and a reference must lead straight to a
  // chain record. Two bytes are too few for the 4-byte chain record.
  const Case cases[] = {
      {"index entry past the records", [](P3Block* k) { k->index[0] = 200; }, 67},
      {"back reference past slot 0", [](P3Block* k) { k->records[4] = 0x85; }, 67},
      {"back reference to a back reference", [](P3Block* k) { k->index[3] = 4; }, 70},
      {"chain record cut short", [](P3Block* k) { k->records.resize(2); }, 64},
      {"slot past the index", [](P3Block* k) { k->index.resize(1); }, 67},
  };
  for (const Case& c : cases) {
    P3Layout l = Lexicon();
    c.edit(&l.blocks[1]);
    const Bytes built = BuildPacked3(l);
    P3Readers r = OpenBoth(a, built);
    // Opening succeeds because the directory is built from the edited block and agrees with it;
    // the damage shows once an id needs the spoiled entry.
    ASSERT_FALSE(r.memoryError) << c.name;
    ASSERT_FALSE(r.streamedError) << c.name;
    for (FST* f : {r.memory, r.streamed}) {
      uint32_t flags = 0;
      EXPECT_EQ(f->GetStateFlags(c.id, &flags).Kind(), VX_ERRKIND_DATA) << c.name;
    }
    CloseBoth(&r);
  }
}

TEST_F(Packed3Test, WarmFetchesAllocateNothing) {
  const Bytes b = BuildPacked3(Lexicon());
  P3Readers r = OpenBoth(a, b);
  ASSERT_FALSE(r.memoryError);
  ASSERT_FALSE(r.streamedError);
  // These are all the states of the lexicon, direct and managed, so both ways of decoding a state
  // are measured.
  const uint32_t ids[] = {0, 9, 12, 15, 18, 20, 24, 27, 30, 56, 59, 62, 64, 67, 70};
  for (FST* f : {r.memory, r.streamed}) {
    // The first pass may allocate while the reader warms up; the second, over the same ids, may
    // not.
    for (int pass = 0; pass < 2; ++pass) {
      const uint64_t before = heap.TotalAllocations();
      for (uint32_t id : ids) {
        FSTState* s = nullptr;
        ASSERT_FALSE(f->FetchState(id, FSTQueryAny, &s));
        ASSERT_NE(s, nullptr);
        ASSERT_FALSE(FST::ReturnStateFn(s));
      }
      if (pass == 1) {
        EXPECT_EQ(heap.TotalAllocations(), before);
      }
    }
  }
  CloseBoth(&r);
}

TEST_F(Packed3Test, FactoryReadsClass25InMemoryAndOnDemand) {
  Bytes b = BuildPacked3(Lexicon());
  FST* memory = nullptr;
  // The call names no reader class, so the factory has to find it from the buffer.
  ASSERT_FALSE(FSTCreateFromBuffer(a, nullptr, static_cast<uint32_t>(b.size()), b.data(), nullptr, &memory));
  DataSectionRandomReader* reader = nullptr;
  ASSERT_FALSE(DataSectionRandomReader::CreateOverMemory(a, b.data(), static_cast<uint32_t>(b.size()), nullptr,
                                                         &reader));
  FST* streamed = nullptr;
  ASSERT_FALSE(FSTCreateFromRandomReader(a, nullptr, reader, &streamed));
  // Dropped before the first walk, so the streamed FST has to keep the reader alive itself.
  reader->Release();
  EXPECT_EQ(WalkDump(memory), kLexiconWalk);
  EXPECT_EQ(WalkDump(streamed), kLexiconWalk);
  memory->DecRefCount();
  streamed->DecRefCount();

  // With an allocator the in-memory reader owns the buffer.
  uint8_t* owned = nullptr;
  ASSERT_FALSE(a.MallocArray(b.size(), &owned));
  std::copy(b.begin(), b.end(), owned);
  // The pointer still names the FST released above and is overwritten. Dropping the new FST's
  // reference has to free the copied buffer too, which TearDown checks; freeing it here as well
  // would be a double free.
  ASSERT_FALSE(FSTCreateFromBuffer(a, nullptr, static_cast<uint32_t>(b.size()), owned, &a, &memory));
  memory->DecRefCount();
}

TEST(Packed3Sweep, ConstructionFailsCleanlyAtEveryAllocation) {
  const Bytes b = BuildPacked3(Lexicon());
  EXPECT_GT(AllocFailureSweep([&](OOCAllocator& al) {
              // Making the reader from al puts its allocations under the sweep together with those
              // of the FST.
              DataSectionRandomReader* reader = nullptr;
              VX_TRY(DataSectionRandomReader::CreateOverMemory(al, b.data(), static_cast<uint32_t>(b.size()),
                                                               nullptr, &reader));
              FSTStreamedPacked3* s = nullptr;
              Error err = FSTStreamedPacked3::Create(al, al, nullptr, reader, &s);
              // Released before err is looked at, because a failed Create would otherwise leave
              // the reader allocated.
              reader->Release();
              if (!err) s->DecRefCount();
              return err;
            }),
            5u);
  EXPECT_GT(AllocFailureSweep([&](OOCAllocator& al) {
              FSTPacked3* m = nullptr;
              VX_TRY(FSTPacked3::Create(al, al, nullptr, static_cast<uint32_t>(b.size()), b.data(), nullptr, &m));
              m->DecRefCount();
              return kOk;
            }),
            2u);
}

// A reader that fails its n-th seek.
class FailingSeekReader : public RandomReader {
 public:
  // failAt counts from 1. The inner reader is borrowed and has to outlive this object.
  FailingSeekReader(RandomReader* inner, int failAt) : m_inner(inner), m_failAt(failAt) {}
  Error Seek(uint32_t offset) override {
    // The call that brings the counter to 0 fails; later ones take it below 0 and go through to
    // the inner reader.
    return --m_failAt == 0 ? err_GenerateErrorData("seek failed") : m_inner->Seek(offset);
  }
  Error Read(void* buffer, uint32_t n) override { return m_inner->Read(buffer, n); }
  uint32_t GetSize() const override { return m_inner->GetSize(); }
  Error ReadSome(void* buffer, uint32_t n, uint32_t* count) override { return m_inner->ReadSome(buffer, n, count); }
  Error CreateSubReader(uint32_t, uint32_t, RandomReader**) override { return err_GenerateErrorData("none"); }
  // Counts instead of destroying, so the object can live on the stack and a test can compare holds
  // with releases.
  void Release() override { ++m_released; }
  void AddHold() override { ++m_holds; }
  uint32_t GetPosition() const override { return m_inner->GetPosition(); }
  int m_holds = 0;
  int m_released = 0;

 private:
  RandomReader* m_inner;
  int m_failAt;
};

TEST_F(Packed3Test, ReaderErrorsDuringConstructionAreReturned) {
  const Bytes b = BuildPacked3(Lexicon());
  DataSectionRandomReader* inner = nullptr;
  ASSERT_FALSE(DataSectionRandomReader::CreateOverMemory(a, b.data(), static_cast<uint32_t>(b.size()), nullptr,
                                                         &inner));
  // Each n has to produce an error, so construction must seek at least three times for this loop
  // to hold.
  for (int n = 1; n <= 3; ++n) {
    FailingSeekReader reader(inner, n);
    FSTStreamedPacked3* s = nullptr;
    EXPECT_TRUE(FSTStreamedPacked3::Create(a, a, nullptr, &reader, &s)) << n;
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(std::string(err_LastInfo().text), "seek failed");
    // The test itself never releases this reader, so the counts cover just the holds taken during
    // construction, and a failed one has to give them all back.
    EXPECT_EQ(reader.m_holds, reader.m_released);
  }
  inner->Release();
}

TEST_F(Packed3Test, ParametersFormatNamesAndBuffer) {
  P3Layout l = Lexicon();
  l.params = {{3, 70}, {1, 9}, {1, 0}};  // the first pair of an id answers; no branch factor stored
  const Bytes b = BuildPacked3(l);
  P3Readers r = OpenBoth(a, b);
  ASSERT_FALSE(r.memoryError);
  for (FST* f : {r.memory, r.streamed}) {
    uint32_t v = 0;
    EXPECT_FALSE(f->GetInitialStateId(&v));
    EXPECT_EQ(v, 9u);
    EXPECT_FALSE(f->GetMaxBranchFactor(&v));
    EXPECT_EQ(v, 1u);  // counted over the states reachable from 9
  }
  // The size goes in as the room available and comes back as the size needed. Three bytes are too
  // few, so the call succeeds without copying, and the second call passes the size just returned.
  uint32_t size = 3;
  uint8_t small[3] = {1, 2, 3};
  EXPECT_FALSE(r.memory->FillBuffer(small, &size));
  EXPECT_EQ(size, b.size());
  // The stored buffer begins with byte 0x51, so the unchanged 1 shows that no copy was made.
  EXPECT_EQ(small[0], 1);
  Bytes copy(b.size());
  EXPECT_FALSE(r.memory->FillBuffer(copy.data(), &size));
  EXPECT_EQ(copy, b);
  CloseBoth(&r);

  // A buffer without pair 1 still opens; the missing initial state is reported when it is asked
  // for.
  l.params = {{3, 70}};
  const Bytes second = BuildPacked3(l);
  r = OpenBoth(a, second);
  ASSERT_FALSE(r.memoryError);
  uint32_t v = 0;
  EXPECT_EQ(r.memory->GetInitialStateId(&v).Kind(), VX_ERRKIND_DATA);
  EXPECT_EQ(std::string(err_LastInfo().text), "Wrong FST Buffer");
  CloseBoth(&r);

  // A name that finds no match, here one in capitals, gives 0, the number that reads back as
  // automatic. Format 6, which the readers refuse in a header, reads back as unknown.
  EXPECT_EQ(FSTBasePacked3_GetFormatFromString("dummy"), 1u);
  EXPECT_EQ(FSTBasePacked3_GetFormatFromString("vde"), 5u);
  EXPECT_EQ(FSTBasePacked3_GetFormatFromString("CNC"), 0u);
  EXPECT_STREQ(FSTBasePacked3_BorrowStringFromFormat(0), "automatic");
  EXPECT_STREQ(FSTBasePacked3_BorrowStringFromFormat(4), "generic");
  EXPECT_STREQ(FSTBasePacked3_BorrowStringFromFormat(6), "unknown");
}

}  // namespace
}  // namespace orvex
