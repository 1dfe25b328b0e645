/*
 * Checks the compilers that expand a whole grammar in one go, into a compact FST in memory or onto
 * an output stream. FSTCompile replaces the words of a grammar by their label strings;
 * FSTSyntaxCompile replaces string ids by ranges of transcription ids. Results are read back as
 * plain descriptions or path maps, and compared with fixed values, with the on-demand compiler, or
 * between memory and stream. The fixture keeps the grammar last compiled, so a test can compile it
 * again another way.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "compiler_support.h"
#include "fst/fst_build.h"
#include "grammar/compiler/fst_compile.h"
#include "grammar/compiler/fst_compiler.h"

namespace orvex {

namespace {

// Penalty per word; it is nonzero so that a missing or doubled one shifts a path weight by 100.
constexpr FSTWeight kWtp = 100;
constexpr uint32_t kF = FSTFlagStateIsFinal;

// A seekable memory stream behind an output function table.
struct MemOut {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  // Works like fwrite and returns the item count, not the bytes. The vector grows just for the
  // part past its end, so a write after seeking back overwrites: with 10 bytes and pos 4, writing
  // 4 bytes replaces bytes 4 to 7 and the size stays 10.
  static size_t Write(const void* p, size_t size, size_t count, void* s) {
    auto* m = static_cast<MemOut*>(s);
    const size_t n = size * count;
    if (m->pos + n > m->bytes.size()) m->bytes.resize(m->pos + n);
    std::memcpy(m->bytes.data() + m->pos, p, n);
    m->pos += n;
    return count;
  }
  // Moves the position without growing the vector; a later write past the end fills the gap with
  // zeros.
  static int Seek(void* s, long offset, int origin) {
    auto* m = static_cast<MemOut*>(s);
    m->pos = origin == SEEK_SET ? size_t(offset) : (origin == SEEK_END ? m->bytes.size() + offset : m->pos + offset);
    return 0;
  }
  static int Err(void*) { return 0; }
  static int Finished(void*, uint32_t) { return 0; }
  // One table serves all streams, since the stream object is passed separately to each function.
  static const FSTOutputFunctions& Funcs() {
    static const FSTOutputFunctions f = {Write, Seek, Err, Finished};
    return f;
  }
};

struct CompileTest : CompilerTest {
  Ref<FSTBuild> grammar;
  void TearDown() override {
    grammar = Ref<FSTBuild>();
    CompilerTest::TearDown();
  }
  // Hands the caller the one reference to the result; if compiling fails, the expectation reports
  // the error text.
  Ref<FST> Compile(const FstDesc& g, FSTTranscriptions* table, uint8_t tagLoop = 0) {
    grammar = BuildFst(A(), g);
    FST* out = nullptr;
    EXPECT_EQ(FSTCompile(A(), grammar.Get(), table, kWtp, tagLoop, &out).code, 0u) << err_LastInfo().text;
    return Ref<FST>::Adopt(out);
  }
};

}  // namespace

TEST_F(CompileTest, OneLabelWordsGiveOneStatePerGrammarState) {
  auto table = MakeTable(A(), {{3}, {4}});
  // Arc fields are source, target, word, output and weight. Word 0 spells [3] and word 1 spells
  // [4], so there is one path through the three states.
  auto out = Compile(Desc({{0, {}}, {1, {}}, {2, {kF, 7}}}, {{0, 1, 0, 10, 500}, {1, 2, 1, 11, 0}}), table.Get());
  ASSERT_NE(out.Get(), nullptr);
  EXPECT_EQ(out->GetClassId(), uint32_t(FSTClassCompact));
  FstDesc d = ReadAll(out.Get());
  EXPECT_EQ(d.states.size(), 3u);
  // Finish order: state 2 first, so the initial state is the last made.
  EXPECT_EQ(d.initial, 2u);
  // The grammar weight 500 is dropped; only the penalty stays.
  PathMap expected{{{{3, 4}, {10, 11}}, 2 * kWtp + 7}};
  // Two words at 100 each and the final weight 7 make 207; with the grammar weight kept it would
  // be 707.
  EXPECT_EQ(EnumeratePaths(out.Get()), expected);
}

TEST_F(CompileTest, IdenticalWordEndArcsAreMerged) {
  auto table = MakeTable(A(), {{3}, {3}});
  // Words 0 and 1 spell the same and carry the same output to the same target.
  auto out = Compile(Desc({{0, {}}, {1, {kF, 0}}}, {{0, 1, 0, 10, 0}, {0, 1, 1, 10, 0}, {0, 1, 1, 12, 0}}),
                     table.Get());
  FstDesc d = ReadAll(out.Get());
  uint32_t fromInitial = 0;
  // The first two arcs both become 3:10 to the same target and collapse into one. The third has
  // output 12 and stays, which leaves two.
  for (const FstArcDesc& a : d.arcs) fromInitial += a.from == d.initial;
  EXPECT_EQ(fromInitial, 2u);
}

TEST_F(CompileTest, TaggedStatesGetTheirLoopFirst) {
  auto table = MakeTable(A(), {{3}});
  for (uint8_t sw : {0, 1}) {
    auto out = Compile(Desc({{0, {FSTFlagStateIsTagged, 0}}, {1, {kF, 0}}}, {{0, 1, 0, 10, 0}}), table.Get(), sw);
    FstDesc d = ReadAll(out.Get());
    std::vector<FstArcDesc> fromInitial;
    for (const FstArcDesc& a : d.arcs)
      if (a.from == d.initial) fromInitial.push_back(a);
    ASSERT_EQ(fromInitial.size(), sw == 0 ? 2u : 1u);
    if (sw == 0) {
      // The loop stands ahead of the word arc here, while the on-demand compiler puts it after the
      // word arcs.
      EXPECT_EQ(fromInitial[0], (FstArcDesc{d.initial, d.initial, 0, 0, 0}));
    }
  }
}

TEST_F(CompileTest, CyclicGrammarsAndUnknownSizesAreRefused) {
  auto table = MakeTable(A(), {{3}});
  // State 0 leads to 1 and 1 back to 0, so neither could be finished before the other.
  grammar = BuildFst(A(), Desc({{0, {}}, {1, {kF, 0}}}, {{0, 1, 0, 10, 0}, {1, 0, 0, 10, 0}}));
  FST* out = nullptr;
  EXPECT_EQ(FSTCompile(A(), grammar.Get(), table.Get(), kWtp, 0, &out).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_EQ(out, nullptr);
  // A self-loop is no cycle here: its target is the state being compiled.
  auto looped = Compile(Desc({{0, {kF, 0}}}, {{0, 0, 0, 10, 0}}), table.Get());
  ASSERT_NE(looped.Get(), nullptr);
  PathMap paths;
  FstDesc d = ReadAll(looped.Get());
  ASSERT_EQ(d.arcs.size(), 1u);
  // The loop has to come back to its own state. Its paths are endless, so they cannot be listed
  // and the arc is checked directly.
  EXPECT_EQ(d.arcs[0].to, d.arcs[0].from);
  // A grammar without a max state id.
  struct NoSize : FSTBuild {
    using FSTBuild::FSTBuild;
    // Returns success, so the refusal has to come from the value and not from an error passed on.
    Error GetMaxStateId(uint32_t* id) override {
      *id = FSTNoStateId;
      return kOk;
    }
  };
  NoSize* g = nullptr;
  ASSERT_EQ(OOC_NewObject(A(), &g, &A(), &A()).code, 0u);
  ASSERT_EQ(g->Init(nullptr).code, 0u);
  EXPECT_EQ(FSTCompile(A(), g, table.Get(), kWtp, 0, &out).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  // No Ref holds this object, so its reference is dropped by hand; otherwise TearDown would find
  // live blocks.
  g->DecRefCount();
}

// FSTCompile spells out every grammar path like the on-demand compiler,
// with grammar weights dropped and one penalty per word with labels.
TEST_F(CompileTest, BatchOutputEqualsTheExpansionWithoutGrammarWeights) {
  // The generator runs on from one seed to the next, so the words of a failing seed depend on all
  // seeds before it. Starting the loop at that seed gives other words.
  std::mt19937 rng(3);
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    RandomFstOptions o;
    o.states = 7;
    o.alphabet = 6;
    o.weights = true;
    FstDesc g = RandomFstDesc(seed, o);
    // Moves output 0 to 1, because a word with output 0 takes no penalty in the on-demand
    // compiler.
    for (FstArcDesc& a : g.arcs) a.output += 1;
    std::vector<Labels> words(5);
    for (auto& w : words) {
      w.resize(1 + rng() % 4);
      // With three labels to choose from, shared prefixes and equal words are frequent.
      for (auto& l : w) l = uint16_t(rng() % 3);
    }
    auto table = MakeTable(A(), words);
    auto batch = Compile(g, table.Get());
    ASSERT_NE(batch.Get(), nullptr) << "seed " << seed;
    // The same grammar with the batch compiler's weights, through the on-demand compiler.
    FstDesc light = g;
    // The batch compiler drops grammar weights and the on-demand one keeps them, so they are
    // cleared before the two are compared.
    for (FstArcDesc& a : light.arcs) a.weight = 0;
    Ref<FSTBuild> lightFst = BuildFst(A(), light);
    FSTCompiler* c = nullptr;
    ASSERT_EQ(FSTCompiler::Create(A(), A(), lightFst.Get(), table.Get(), kWtp, &c).code, 0u);
    EXPECT_EQ(EnumeratePaths(batch.Get()), EnumeratePaths(c)) << "seed " << seed;
    c->DecRefCount();
    // Onto a stream, the same bytes as in memory.
    MemOut m;
    uint32_t size = 0;
    ASSERT_EQ(FSTCompileToOStream(A(), grammar.Get(), table.Get(), kWtp, 0, MemOut::Funcs(), &m, 0, &size).code, 0u);
    EXPECT_EQ(size, m.bytes.size());
    uint32_t memSize = 0;
    ASSERT_EQ(batch->FillBuffer(nullptr, &memSize).code, 0u);
    std::vector<uint8_t> mem(memSize);
    ASSERT_EQ(batch->FillBuffer(mem.data(), &memSize).code, 0u);
    EXPECT_EQ(mem, m.bytes) << "seed " << seed;
  }
}

TEST_F(CompileTest, CompilingSurvivesAllocationFailures) {
  auto table = MakeTable(A(), {{1, 2, 3}, {1, 2, 4}, {5}, {1, 2, 3}});
  grammar = BuildFst(A(), Desc({{0, {}}, {1, {}}, {2, {kF, 0}}},
                               {{0, 1, 0, 10, 0}, {0, 1, 1, 11, 0}, {1, 2, 2, 12, 0}, {0, 2, 3, 3, 0}, {1, 2, 0, 9, 0}}));
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    FST* out = nullptr;
    VX_TRY(FSTCompile(a, grammar.Get(), table.Get(), kWtp, 0, &out));
    // The result belongs to the caller and is released inside the sweep, so a successful run
    // leaves no blocks behind.
    out->DecRefCount();
    return kOk;
  },
                    /*allowOtherErrors=*/true);  // the writer's own stream reports a failed allocation as "pfwrite"
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    MemOut m;
    return FSTCompileToOStream(a, grammar.Get(), table.Get(), kWtp, 0, MemOut::Funcs(), &m, 0, nullptr);
  });
}

TEST_F(CompileTest, SyntaxCompileFansStringsOutIntoTranscriptions) {
  // Each entry is a first id and a count, indexed by string id: string 0 gives 7 and 8, string 1
  // gives nothing, so its arc disappears, and string 2 gives 10.
  const FSTTranscriptionIdRange map[] = {{7, 2}, {9, 0}, {10, 1}};
  const int32_t nullWord = 0x40000005;
  grammar = BuildFst(A(), Desc({{0, {}}, {1, {}}, {2, {kF, 3}}},
                               {{0, 1, 0, 20, 1}, {0, 1, 1, 21, 0}, {1, 2, nullWord, nullWord, 0}, {1, 2, 2, 22, 0}}));
  FST* out = nullptr;
  ASSERT_EQ(FSTSyntaxCompile(A(), grammar.Get(), map, 3, 0, &out).code, 0u);
  Ref<FST> compiled = Ref<FST>::Adopt(out);
  FstDesc d = ReadAll(compiled.Get());
  // Both arcs made from string 0 keep output 20 and weight 1. The null word becomes the invalid
  // label, keeps its output and marks its source state with the start flag.
  std::vector<FstArcDesc> expectedArcs = {
      {0, 1, 7, 20, 1}, {0, 1, 8, 20, 1}, {1, 2, FSTInvalidLabelId, nullWord, 0}, {1, 2, 10, 22, 0}};
  EXPECT_EQ(d.arcs, expectedArcs);
  EXPECT_EQ(d.states[0].flags, FSTFlagStateIsTagged);
  EXPECT_EQ(d.states[1].flags, FSTFlagStateIsTagged | FSTFlagStateIsStartNullWord);
  EXPECT_EQ(d.states[2].flags, FSTFlagStateIsTagged | kF);
  EXPECT_EQ(d.states[2].finalWeight, 3);
  // Without tags, and onto a stream.
  MemOut m;
  uint32_t size = 0;
  ASSERT_EQ(FSTSyntaxCompileToOStream(A(), grammar.Get(), map, 3, FSTSyntaxCompileNoTagFlag, MemOut::Funcs(), &m,
                                      0, &size)
                .code,
            0u);
  EXPECT_EQ(size, m.bytes.size());
  FSTCompact* back = nullptr;
  ASSERT_EQ(FSTCompact::Create(A(), A(), nullptr, size, m.bytes.data(), nullptr, &back).code, 0u);
  FstDesc untagged = ReadAll(back);
  EXPECT_EQ(untagged.states[0].flags, 0u);
  EXPECT_EQ(untagged.arcs, expectedArcs);
  back->DecRefCount();
  // A string id equal to the number of entries.
  EXPECT_EQ(FSTSyntaxCompile(A(), grammar.Get(), map, 2, 0, &out).Kind(), VX_ERRKIND_DATA);
  // With two entries the valid ids are 0 and 1, so string 2 lies just past the end.
  EXPECT_STREQ(err_LastInfo().text, "Data mismatch: String ID 2 not found in transcription infos");
  // The variable still held the address of the first result, so null shows that the failing call
  // cleared it.
  EXPECT_EQ(out, nullptr);
}

}  // namespace orvex
