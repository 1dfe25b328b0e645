/*
 * Runs the text, DOT, C source and path-listing writers over small hand-made and seeded random
 * FSTs and compares the captured output with expected text or with a second computation of the
 * same result. The fixture's helpers route a writer's FILE output into a string and fail the test
 * if the writer reports an error, so tests that expect errors call the writers directly. Path
 * listings are checked against a recursive walk over the description the FST was built from. Each
 * test builds from a description, and the handles it holds must be gone by the time the fixture's
 * teardown counts live heap blocks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "fst/tools/fst_expand.h"
#include "fst/tools/fst_input.h"
#include "fst/tools/fst_writers.h"
#include "support/fst_testkit.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"
#include "tools_kit.h"

namespace orvex {

namespace {

struct WritersTest : ::testing::Test {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  // GoogleTest calls TearDown after the test body has returned, so the Refs declared in the body
  // have already let go. A block still live here was leaked by a writer or by the code under test.
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }

  std::string Print(FST* fst) {
    return Capture([&](FILE* f) { EXPECT_FALSE(FSTPrint(a, fst, f)); });
  }
  std::string Draw(FST* fst) {
    return Capture([&](FILE* f) { EXPECT_FALSE(FSTDraw(a, fst, f)); });
  }
  std::string Source(FST* fst) {
    return Capture([&](FILE* f) { EXPECT_FALSE(FSTSource(a, fst, f)); });
  }
  // The path limit is fixed at the default here; tests of that limit call FSTExpand themselves
  // because they need the error this helper treats as a failure.
  std::string Expand(FST* fst, uint32_t depth) {
    return Capture([&](FILE* f) { EXPECT_FALSE(FSTExpand(a, fst, depth, FSTExpandDefaultPathLimit, f)); });
  }
};

// Builds 0 -> 1 with input label 5, state 1 being final. For an acceptor, callers pass 5 as the
// output too, so both labels agree.
FstDesc OneArc(uint32_t type, int32_t output, FSTWeight weight, FSTWeight finalWeight) {
  FstDesc d;
  d.initial = 0;
  d.type = type;
  d.states[0] = {};
  d.states[1] = {FSTFlagStateIsFinal, finalWeight};
  d.arcs = {{0, 1, 5, output, weight}};
  return d;
}

TEST_F(WritersTest, DumpLines) {
  // Weights of 0 and of FSTWeightInfinite both leave their column out: the last case has an
  // infinite arc weight and prints "0 1 5 -2", with -2 being the epsilon output. Acceptor lines
  // carry one label, transducer lines two.
  struct Case {
    FstDesc desc;
    const char* text;
  } cases[] = {
      {OneArc(FSTTypeAcceptor, 5, 0, 0), "0 1 5\n1\n"},
      {OneArc(FSTTypeAcceptor, 5, 0, FSTWeightInfinite), "0 1 5\n1\n"},
      {OneArc(FSTTypeTransducer, 6, 3, -4), "0 1 5 6 3\n1 -4\n"},
      {OneArc(FSTTypeTransducer, FSTEpsilonId, FSTWeightInfinite, 2), "0 1 5 -2\n1 2\n"},
  };
  for (const Case& c : cases) {
    Ref<FSTBuild> fst = BuildFst(a, c.desc);
    EXPECT_EQ(Print(fst.Get()), c.text);
  }
  FstDesc flags = OneArc(FSTTypeAcceptor, 5, 0, 0);
  // Or-ed in so that the state stays final. The plain "1" line therefore remains, and each extra
  // flag adds its own prefixed line after it.
  flags.states[1].flags |= FSTFlagStateIsTagged | FSTFlagStateIsStartNullWord;
  Ref<FSTBuild> fst = BuildFst(a, flags);
  EXPECT_EQ(Print(fst.Get()), "0 1 5\n1\n+1\n*1\n");
}

// Print, read back, print again: the same FST and the same text.
TEST_F(WritersTest, TextRoundTrips) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    RandomFstOptions o;
    // The moduli mix the options across the twelve seeds: epsilons on even seeds, no weights on
    // multiples of 3, cycles and self loops on 4, 8 and 12, acceptors on 5 and 10.
    o.epsilons = seed % 2 == 0;
    o.weights = seed % 3 != 0;
    o.acyclic = seed % 4 != 0;
    o.selfLoops = !o.acyclic;
    o.acceptor = seed % 5 == 0;
    FstDesc d = RandomFstDesc(seed, o);
    d.type = o.acceptor ? FSTTypeAcceptor : FSTTypeTransducer;
    if (seed == 7) d.states[3].flags |= FSTFlagStateIsTagged | FSTFlagStateIsStartNullWord;
    Ref<FSTBuild> fst = BuildFst(a, d);
    std::string text = Print(fst.Get());
    WriteFuzzSeed("fst_text_reader", "dump-" + std::to_string(seed), std::vector<uint8_t>(text.begin(), text.end()));
    Ref<FSTInput> back;
    // The type has to be supplied because the dump has no line that states it. ASSERT stops here
    // on failure, since the code below uses the FST that was read back.
    ASSERT_FALSE(ReadText(a, text, d.type, &back)) << err_LastInfo().text;
    EXPECT_EQ(Print(back.Get()), text);
    // Everything reachable comes back unchanged.
    std::set<uint32_t> reach{d.initial};
    // Repeats until a full pass adds no state, because arcs may be listed in any order. With 1 ->
    // 2 stored before 0 -> 1, the first pass adds only 1 and the second adds 2.
    for (bool grown = true; grown;) {
      grown = false;
      for (const FstArcDesc& arc : d.arcs)
        if (reach.count(arc.from) && reach.insert(arc.to).second) grown = true;
    }
    FstDesc got = ReadFst(back.Get());
    EXPECT_EQ(got.initial, d.initial);
    std::vector<FstArcDesc> want;
    for (const FstArcDesc& arc : d.arcs)
      if (reach.count(arc.from)) want.push_back(arc);
    // std::tie holds references into the arcs, which is enough for the length of one comparison.
    // Both lists are sorted by all five fields, so the order in which arcs come back does not
    // matter.
    auto key = [](const FstArcDesc& x) { return std::tie(x.from, x.to, x.input, x.output, x.weight); };
    auto less = [&](const FstArcDesc& x, const FstArcDesc& y) { return key(x) < key(y); };
    std::sort(want.begin(), want.end(), less);
    std::sort(got.arcs.begin(), got.arcs.end(), less);
    EXPECT_EQ(got.arcs, want);
    for (uint32_t id : reach) {
      EXPECT_EQ(got.states.at(id).flags, d.states.at(id).flags) << id;
      // The final weight is compared only for final states; the text has no final line to carry it
      // for the others.
      if (d.states.at(id).flags & FSTFlagStateIsFinal) {
        EXPECT_EQ(got.states.at(id).finalWeight, d.states.at(id).finalWeight);
      }
    }
  }
}

TEST_F(WritersTest, DrawStyles) {
  FstDesc d;
  d.initial = 0;
  d.type = FSTTypeTransducer;
  d.states[0] = {};
  // State 3 combines two styles: final gives the double circle, tagged the red outline and grey
  // fill. Its final weight of 0 leaves the label as "3", while the 9 on state 4 turns that label
  // into "4/9".
  d.states[3] = {FSTFlagStateIsFinal | FSTFlagStateIsTagged, 0};
  d.states[4] = {FSTFlagStateIsFinal | FSTFlagStateIsStartNullWord, 9};
  d.arcs = {{0, 3, 1, 2, 0}, {3, 4, FSTEpsilonId, 7, 5}};
  Ref<FSTBuild> fst = BuildFst(a, d);
  std::string dot = Draw(fst.Get());
  const std::string header =
      "digraph \"fsa\" {\nranksep = 1.0;\nrankdir = LR;\ncenter = 1;\norientation = Landscape\n"
      "node [fontname=\"Helvetica\"]\nedge [fontname=\"Helvetica\"]\n";
  EXPECT_EQ(header.size(), 137u);
  EXPECT_EQ(dot.substr(0, header.size()), header);
  for (const char* line : {
           "n0 [label=\"0\",shape=circle,style=\"bold,\"]\n",
           "n3 [label=\"3\",color=red,shape=doublecircle,style=\"filled,\",fillcolor=gray80]\n",
           "n4 [label=\"4/9\",shape=doublecircle,style=\"dashed,\"]\n",
           "n0 -> n3 [label=\"1:2\"]\n",
           "n3 -> n4 [label=\"-2:7/5\"]\n",
       })
    EXPECT_NE(dot.find(line), std::string::npos) << line;
  EXPECT_EQ(dot.substr(dot.size() - 2), "}\n");
}

// Starts the real dot and g++ programs through the shell, so both must be on the search path. An
// exit status of 0 means the tool accepted the file.
TEST_F(WritersTest, DotAndCOutputAreAcceptedByTheirTools) {
  TempDir dir;
  FstDesc d = RandomFstDesc(3, RandomFstOptions{});
  d.states[1].flags |= FSTFlagStateIsTagged;
  d.arcs.push_back({0, 1, FSTEpsilonId, FSTInvalidLabelId, 4});
  Ref<FSTBuild> fst = BuildFst(a, d);
  std::string dot = dir.Write("g.dot", Draw(fst.Get()));
  EXPECT_EQ(std::system(("dot -Tsvg '" + dot + "' -o '" + dir.Path("g.svg") + "'").c_str()), 0);

  std::string c = Source(fst.Get());
  // rfind with position 0 can match only at the start, so this is a prefix test: nothing may
  // precede the state table, and its first row must be the initial state 0.
  EXPECT_EQ(c.rfind("static const FSTStateDesc aStateDesc[] = {\n    {0, FSTFlagStateIsFinal|FSTFlagStateHasEpsilon, 0, VX_TRUE},", 0), 0u) << c;
  EXPECT_NE(c.find("    {1, FSTFlagStateIsTagged, 0, VX_FALSE}"), std::string::npos);
  EXPECT_NE(c.find("FSTEpsilonId, FSTInvalidLabelId, 4}"), std::string::npos);
  // Supplies just the declarations the generated source uses, so it compiles without the library's
  // headers. The struct fields must stay in the order of the generated initializers, for example
  // id, flags, finalWeight, initial.
  const std::string prelude =
      "#include <stdint.h>\n"
      "enum { VX_FALSE, VX_TRUE };\n"
      "#define FSTEpsilonId (-2)\n#define FSTInvalidLabelId (-1)\n"
      "#define FSTFlagStateIsFinal 0x80000000u\n#define FSTFlagStateIsTagged 0x40000000u\n"
      "#define FSTFlagStateHasEpsilon 0x20000000u\n#define FSTFlagStateIsStartNullWord 0x10000000u\n"
      "typedef struct { uint32_t id; uint32_t flags; int32_t finalWeight; int initial; } FSTStateDesc;\n"
      "typedef struct { uint32_t from, to; int32_t input, output, weight; } FSTArcDesc;\n"
      "typedef struct { const FSTStateDesc* s; unsigned long ns; const FSTArcDesc* a; unsigned long na; } FSTDesc;\n";
  std::string src = dir.Write("fst.cpp", prelude + c + "int main() { return fstDesc.ns == 0; }\n");
  // Warnings fail the compile, apart from unused variables. With -c the result is neither linked
  // nor run; main refers to fstDesc so that a change of that name is noticed.
  EXPECT_EQ(std::system(("g++ -Wall -Werror -Wno-unused-variable -c '" + src + "' -o '" + dir.Path("fst.o") + "'").c_str()), 0);

  // Without arcs the arc part is only the closing of the table.
  FstDesc lone;
  lone.initial = 0;
  lone.states[0] = {FSTFlagStateIsFinal, 0};
  Ref<FSTBuild> single = BuildFst(a, lone);
  std::string s = Source(single.Get());
  EXPECT_NE(s.find("FSTFlagStateIsFinal, 0, VX_TRUE}\n};\n\n\n};\n\nstatic const FSTDesc"), std::string::npos) << s;
}

TEST_F(WritersTest, ShortWritesAreCallbackErrors) {
  // Accepts no items whatever the count, which a writer sees as a short write. The user pointer is
  // ignored, so the nullptr passed along with it is fine.
  static const FSTOutputFunctions kRefuse = {
      [](const void*, size_t, size_t, void*) -> size_t { return 0; }, nullptr, nullptr, nullptr};
  Ref<FSTBuild> fst = BuildFst(a, OneArc(FSTTypeAcceptor, 5, 0, 0));
  FSTDumpDfsContext dump(a, fst.Get(), kRefuse, nullptr);
  EXPECT_EQ(dump.Dfs().Kind(), VX_ERRKIND_CALLBACK);
  // err_LastInfo describes the latest error, so its text has to be checked before the next failing
  // call replaces it.
  EXPECT_STREQ(err_LastInfo().text, "pfwrite");
  FSTSourceDfsContext source(a, fst.Get(), kRefuse, nullptr);
  // This error is about the argument, not the output: 2 is refused as an output type, and the kind
  // differs from the callback errors around it.
  EXPECT_EQ(source.SetOutput(2).Kind(), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "outputType");
  FSTOStream os(a, kRefuse, nullptr, 0);
  EXPECT_EQ(os.cat("").Kind(), VX_ERRKIND_CALLBACK);
  EXPECT_EQ(os.lcat(-12).Kind(), VX_ERRKIND_CALLBACK);
  FSTExpander expander(a, kRefuse, nullptr);
  EXPECT_EQ(expander.Expand(fst.Get(), 5).Kind(), VX_ERRKIND_CALLBACK);
}

TEST_F(WritersTest, OStreamWritesNumbersAndStrings) {
  std::string text = Capture([&](FILE* f) {
    // The function table takes plain function pointers, so the lambda cannot capture the file and
    // receives it through the user pointer instead.
    static const FSTOutputFunctions kFile = {
        [](const void* p, size_t s, size_t n, void* f) { return std::fwrite(p, s, n, static_cast<FILE*>(f)); },
        nullptr, nullptr, nullptr};
    FSTOStream os(a, kFile, f, 0);
    // 4000000000 is above the signed 32-bit maximum of 2147483647; going through a signed
    // conversion would print a negative number.
    EXPECT_FALSE(os.ulcat(4000000000u));
    EXPECT_FALSE(os.cat(" "));
    EXPECT_FALSE(os.lcat(-7));
    EXPECT_FALSE(os.pcat(" word"));
    EXPECT_FALSE(os.ulcat(1));
  });
  EXPECT_EQ(text, "4000000000 -7 word1");
}

// Brute force: every loop-free path from the initial state, cut at the
// depth limit, written as the listing writes it.
std::multiset<std::string> AllPaths(const FstDesc& d, uint32_t limit) {
  // A multiset, because different paths can produce the same text, for instance two arcs with
  // equal labels and weights leading to different final states. Each must be listed once per path.
  std::multiset<std::string> out;
  if (d.initial == FSTNoStateId) return out;
  std::vector<uint32_t> path{d.initial};
  std::function<void(const std::string&)> walk = [&](const std::string& text) {
    // Copied by value: the push_back below may reallocate path and would leave a reference
    // dangling.
    uint32_t at = path.back();
    bool final = d.states.count(at) && (d.states.at(at).flags & FSTFlagStateIsFinal);
    bool hasArcs = false;
    // Counts arcs that lead back onto the path as well. A non-final state with only such arcs is
    // no dead end and gives no line unless the depth limit cuts there.
    for (const FstArcDesc& arc : d.arcs) hasArcs |= arc.from == at;
    if (!text.empty() && (path.size() >= limit || final || !hasArcs)) out.insert(text + (final ? "." : ""));
    // The limit counts states, not arcs: with 2, one arc is followed. With 0 or 1 the walk ends at
    // the initial state, whose text is still empty, so nothing is listed.
    if (path.size() >= limit) return;
    for (const FstArcDesc& arc : d.arcs) {
      if (arc.from != at || std::count(path.begin(), path.end(), arc.to)) continue;
      path.push_back(arc.to);
      walk(text + (text.empty() ? "" : " ") + std::to_string(arc.input) + ":" + std::to_string(arc.output) + ":" +
           std::to_string(arc.weight));
      path.pop_back();
    }
  };
  walk("");
  return out;
}

std::multiset<std::string> Lines(const std::string& text) {
  std::multiset<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.insert(text.substr(start, nl - start));
  // Holds only if the text is empty or ends in a newline, so a truncated last line is caught
  // rather than dropped.
  EXPECT_EQ(start, text.size());
  return out;
}

// A ladder of k two-arc steps has 2^k paths: a limit of exactly 2^k lists
// them all, one fewer stops with the limit error after that many lines.
// Paths that end in a state whose arcs all lead back count as well.
TEST_F(WritersTest, PathListingStopsAtItsLimit) {
  FstDesc ladder;
  ladder.initial = 0;
  const uint32_t steps = 6;
  for (uint32_t s = 0; s <= steps; ++s) ladder.states[s] = {};
  ladder.states[steps] = {FSTFlagStateIsFinal, 0};
  for (uint32_t s = 0; s < steps; ++s)
    for (int32_t label : {1, 2}) ladder.arcs.push_back({s, s + 1, label, label, 0});
  Ref<FSTBuild> fst = BuildFst(a, ladder);
  // Returns the text and hands the error out separately, since a listing that hits the limit still
  // leaves the lines written before it. The depth of 100 exceeds the longest path of 7 states and
  // never cuts.
  auto list = [&](uint32_t limit, Error* err) {
    return Capture([&](FILE* f) { *err = FSTExpand(a, fst.Get(), 100, limit, f); });
  };
  Error err;
  EXPECT_EQ(Lines(list(64, &err)).size(), 64u);
  EXPECT_FALSE(err);
  EXPECT_EQ(Lines(list(63, &err)).size(), 63u);
  EXPECT_EQ(err.Kind(), static_cast<uint32_t>(VX_ERRKIND_LIMIT));
  EXPECT_STREQ(err_LastInfo().text, "Too many paths to list");
  EXPECT_EQ(list(0, &err), "");
  EXPECT_EQ(err.Kind(), static_cast<uint32_t>(VX_ERRKIND_LIMIT));
  // Every step's arcs lead back to the start: no line, but each path counts.
  for (uint32_t s = 1; s <= steps; ++s) ladder.arcs.push_back({s, 0, 9, 9, 0});
  ladder.states[steps] = {};
  // Removes both arcs into the last state, leaving five two-way steps. The 2^5 = 32 paths now end
  // in state 5, whose arcs all go to state 0, so 31 is one too few and 32 is just enough.
  ladder.arcs.erase(std::remove_if(ladder.arcs.begin(), ladder.arcs.end(),
                                   [&](const FstArcDesc& x) { return x.from == steps - 1 && x.to == steps; }),
                    ladder.arcs.end());
  ladder.arcs.push_back({steps - 1, 0, 3, 3, 0});
  Ref<FSTBuild> loops = BuildFst(a, ladder);
  Error quiet;
  std::string text = Capture([&](FILE* f) { quiet = FSTExpand(a, loops.Get(), 100, 31, f); });
  EXPECT_EQ(text, "");
  EXPECT_EQ(quiet.Kind(), static_cast<uint32_t>(VX_ERRKIND_LIMIT));
  text = Capture([&](FILE* f) { quiet = FSTExpand(a, loops.Get(), 100, 32, f); });
  EXPECT_FALSE(quiet);
}

TEST_F(WritersTest, PathsEqualBruteForce) {
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    RandomFstOptions o;
    o.epsilons = seed % 2 == 0;
    o.weights = true;
    // Seeds 1 to 6 are acyclic; 7 to 10 may have cycles and self loops, which exercise the rule
    // that a path never revisits a state.
    o.acyclic = seed <= 6;
    o.selfLoops = !o.acyclic;
    FstDesc d = RandomFstDesc(seed, o);
    Ref<FSTBuild> fst = BuildFst(a, d);
    for (uint32_t limit : {0u, 1u, 2u, 4u, 100u}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " limit " << limit);
      EXPECT_EQ(Lines(Expand(fst.Get(), limit)), AllPaths(d, limit));
    }
  }
  // One arc to a final state; a final state with arcs prints before its continuations.
  FstDesc chain = OneArc(FSTTypeAcceptor, 5, 0, 0);
  // The temporary Ref lives until the end of the full expression, so the FST stays valid
  // throughout Expand.
  EXPECT_EQ(Expand(BuildFst(a, chain).Get(), 5), "5:5:0.\n");
  chain.states[2] = {FSTFlagStateIsFinal, 0};
  chain.arcs.push_back({1, 2, 6, 6, 1});
  chain.arcs.push_back({1, 1, 7, 7, 0});  // a self loop is never followed
  // State 1 is final and has a continuation, so it ends one line and is also passed through by
  // another. The dot marks only the end of a line, hence none after the first arc of the second
  // one.
  EXPECT_EQ(Expand(BuildFst(a, chain).Get(), 5), "5:5:0.\n5:5:0 6:6:1.\n");
  // No initial state: no paths.
  FstDesc none;
  none.states[0] = {};
  EXPECT_EQ(Expand(BuildFst(a, none).Get(), 5), "");
}

}  // namespace

}  // namespace orvex
