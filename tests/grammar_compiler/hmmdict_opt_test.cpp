/*
 * Checks the optimiser of HMM sequences: sequences are added, Optimize joins them into one shared
 * network, and MapSequence then rewrites a sequence's word boundaries in place to suit that
 * network. Adding, optimising and mapping must come in this order, and the mode decides whether
 * outputs and boundaries keep equal labels apart. A sequence owns its arrays and hands out a
 * record pointing into them, so changed flags can be read back after mapping. Further cases cover
 * refusals, the stored form, failing allocations and a comparison with OpenFst.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "compiler_support.h"
#include "fst/fst_traverse.h"
#include "grammar/compiler/hmmdict_opt.h"
#include "support/fst_openfst.h"
#include "support/fuzz_seed.h"

namespace orvex {

namespace {

// A sequence with its own storage; ends lists the positions after which a word ends.
struct Seq {
  // Must stay declared before flags: members are initialised in declaration order, and flags takes
  // its size from labels after the parameter has been moved in.
  std::vector<uint16_t> labels;
  std::vector<uint8_t> flags;
  std::vector<uint32_t> outputs;
  HMMSequence rec{};
  Seq(std::vector<uint16_t> l, std::vector<uint32_t> ends, std::vector<uint32_t> outs = {})
      : labels(std::move(l)), flags(labels.size(), 0), outputs(std::move(outs)) {
    // Each end is an index into labels and must be below their number. Ends {1, 3} over four
    // labels give flags 0, 1, 0, 1.
    for (uint32_t e : ends) flags[e] |= 1;
    // Without explicit outputs each word gets 7, so such sequences differ in labels and boundaries
    // but not in output values.
    if (outputs.empty()) outputs.assign(ends.size(), 7);
  }
  HMMSequence& R() {
    // Built anew at each call because the pointers must name this object's vectors: after a Seq is
    // copied, the copied record still points into the source. It also restores the word count,
    // which MapSequence can change.
    rec = HMMSequence{uint32_t(outputs.size()), uint32_t(labels.size()), outputs.data(), labels.data(), flags.data()};
    return rec;
  }
  std::vector<uint8_t> Bits() const {
    std::vector<uint8_t> b;
    for (uint8_t f : flags) b.push_back(f & 1);
    return b;
  }
};

struct OptTest : CompilerTest {
  HMMDictOpt* opt = nullptr;
  void SetUp() override { ASSERT_EQ(HMMDictOpt::Create(A(), A(), &opt).code, 0u); }
  void TearDown() override {
    // Goes before the base fixture's teardown, since opt was created with the allocator A() that
    // the fixture provides.
    OOC_DeleteRaw(A(), opt);
    CompilerTest::TearDown();
  }
  void Add(Seq& s) { ASSERT_EQ(opt->AddSequence(s.R()).code, 0u); }
  uint32_t States() {
    uint32_t c[FSTCounterCount];
    EXPECT_EQ(FSTCount(A(), opt->Optimized(), c).code, 0u);
    return c[FSTCountStates];
  }
};

}  // namespace

TEST_F(OptTest, EqualLabelsWithOtherOutputsStayApartOnlyInModeOne) {
  for (int32_t mode : {1, 2, 3}) {
    // A fresh optimiser per mode, so sequences of the previous round don't add to the state count.
    OOC_DeleteRaw(A(), opt);
    ASSERT_EQ(HMMDictOpt::Create(A(), A(), &opt).code, 0u);
    ASSERT_EQ(opt->SetParameter(HMMDictOptMode, mode).code, 0u);
    Seq a({1, 2, 3}, {2}, {10}), b({1, 2, 3}, {2}, {11});
    Add(a);
    Add(b);
    ASSERT_EQ(opt->Optimize().code, 0u);
    // In mode 1 the outputs 10 and 11 separate the paths from the first arc on: a start, two inner
    // states for each path and a shared final state make 6. Otherwise the labels alone count, and
    // one chain of three arcs has 4 states.
    EXPECT_EQ(States(), mode == 1 ? 6u : 4u) << "mode " << mode;
    ASSERT_EQ(opt->MapSequence(a.R()).code, 0u);
    ASSERT_EQ(opt->MapSequence(b.R()).code, 0u);
  }
}

TEST_F(OptTest, ModeTwoPutsBoundariesAtNodes) {
  ASSERT_EQ(opt->SetParameter(HMMDictOptMode, 2).code, 0u);
  Seq a({1, 2, 3}, {0}), b({1, 2, 4}, {2});
  Add(a);
  Add(b);
  ASSERT_EQ(opt->Optimize().code, 0u);
  // The given boundary after label 1 disappears, as no node lies there. New ones appear at index
  // 1, where 3 and 4 part, and at index 2, the end.
  ASSERT_EQ(opt->MapSequence(a.R()).code, 0u);
  // After label 2 the network branches; the end is the joining final state.
  EXPECT_EQ(a.Bits(), (std::vector<uint8_t>{0, 1, 1}));
  EXPECT_EQ(a.rec.nbrWords, 0u);
}

TEST_F(OptTest, ModeThreeMovesEachBoundaryToTheNextNode) {
  ASSERT_EQ(opt->SetParameter(HMMDictOptMode, 3).code, 0u);
  // Both share the labels 1 to 4 and part at 5 against 9, which makes index 3 a node. The boundary
  // of main at index 1 therefore moves to 3, while the one at 5 stays.
  Seq main({1, 2, 3, 4, 5, 6}, {1, 5}), branch({1, 2, 3, 4, 9}, {4});
  Add(main);
  Add(branch);
  ASSERT_EQ(opt->Optimize().code, 0u);
  // Positions 1 and 2 are no nodes, 3 (a branch) and 5 (the end) are.
  ASSERT_EQ(opt->MapSequence(main.R()).code, 0u);
  EXPECT_EQ(main.Bits(), (std::vector<uint8_t>{0, 0, 0, 1, 0, 1}));
  // Never added itself, but found by its labels, which equal those of main. Its last label ends no
  // word, and here the boundary at index 1 is dropped instead of moving to 3.
  Seq open({1, 2, 3, 4, 5, 6}, {1});
  ASSERT_EQ(opt->MapSequence(open.R()).code, 0u);
  EXPECT_EQ(open.Bits(), (std::vector<uint8_t>(6, 0)));
}

TEST_F(OptTest, ModeOneWithoutSearchKeepsTheGivenBoundaries) {
  // With both search depths 0 the boundaries of a come back unchanged, even though b also starts
  // with label 1.
  ASSERT_EQ(opt->SetParameter(HMMDictOptForwardDepth, 0).code, 0u);
  ASSERT_EQ(opt->SetParameter(HMMDictOptBackwardDepth, 0).code, 0u);
  Seq a({1, 2, 3, 4}, {1, 3}, {10, 11}), b({1, 5}, {1}, {12});
  Add(a);
  Add(b);
  ASSERT_EQ(opt->Optimize().code, 0u);
  ASSERT_EQ(opt->MapSequence(a.R()).code, 0u);
  EXPECT_EQ(a.Bits(), (std::vector<uint8_t>{0, 1, 0, 1}));
}

TEST_F(OptTest, UnknownSequencesAndParametersAreRefused) {
  Seq a({1, 2}, {1});
  Add(a);
  ASSERT_EQ(opt->Optimize().code, 0u);
  Seq other({1, 3}, {1});
  EXPECT_EQ(opt->MapSequence(other.R()).Kind(), VX_ERRKIND_DATA);
  EXPECT_STREQ(err_LastInfo().text, "HMM sequence not found. Did you add it?");
  EXPECT_EQ(opt->SetParameter(9, 1).Kind(), VX_ERRKIND_INTERNAL);
  EXPECT_EQ(opt->SetParameter(0, 1).Kind(), VX_ERRKIND_INTERNAL);
  // An unknown mode is accepted when set and refused when used, so the error appears at
  // MapSequence. An unknown parameter number is refused at once.
  ASSERT_EQ(opt->SetParameter(HMMDictOptMode, 4).code, 0u);
  EXPECT_EQ(opt->MapSequence(a.R()).Kind(), VX_ERRKIND_INTERNAL);
}

// Distances of the search have five bits: without a depth limit they stop
// at 31 instead of running into the mark's flag bits.
TEST_F(OptTest, UnlimitedSearchDistancesSaturate) {
  std::vector<Seq> seqs;
  // A chain of 140 equal labels. The loop adds a branch with label 2 after each of its first 139
  // labels, so the chain's inner states can't be merged with one another.
  seqs.push_back(Seq(std::vector<uint16_t>(140, 1), {139}));
  for (uint32_t i = 1; i < 140; ++i) {
    std::vector<uint16_t> l(i, 1);
    l.push_back(2);
    seqs.push_back(Seq(l, {i}));
  }
  for (Seq& s : seqs) Add(s);
  // The limit of 40 lies above 31, the largest distance five bits can hold, so a saturated
  // distance never exceeds it and the search covers the whole network.
  ASSERT_EQ(opt->SetParameter(HMMDictOptForwardDepth, 40).code, 0u);
  ASSERT_EQ(opt->SetParameter(HMMDictOptBackwardDepth, 0).code, 0u);
  ASSERT_EQ(opt->Optimize().code, 0u);
  FSTHMMDictOpt* net = opt->Network();
  ASSERT_NE(net, nullptr);
  uint32_t reached = 0, saturated = 0;
  for (uint32_t s = 0; s < net->StateCount(); ++s) {
    // Bit 0x40 marks a state reached forwards, 0x80 one reached backwards, and the low five bits
    // hold the distance. With a backward depth of 0, bit 0x80 must stay clear, also where the
    // distance has saturated.
    const uint8_t m = net->Mark(s);
    if ((m & 0x40) == 0) continue;
    ++reached;
    EXPECT_EQ(m & 0x80, 0) << "state " << s << " reached forwards only";
    saturated += (m & 0x1F) == 31;
  }
  EXPECT_EQ(reached, net->StateCount());
  // The chain states 31 to 139 arcs from the start number 109, hence a bound of 100.
  EXPECT_GT(saturated, 100u);
}

TEST_F(OptTest, StoredNetworkRoundTripsAndItsLengthIsBounded) {
  ASSERT_EQ(opt->SetParameter(HMMDictOptMode, 2).code, 0u);
  Seq a({1, 2, 3}, {0}), b({1, 2, 4}, {2});
  Add(a);
  Add(b);
  uint32_t size = 0;
  // A null buffer asks for the size alone; the second call fills a buffer of that size.
  ASSERT_EQ(opt->FillBuffer(nullptr, &size).code, 0u);
  std::vector<uint8_t> buffer(size);
  ASSERT_EQ(opt->FillBuffer(buffer.data(), &size).code, 0u);
  WriteFuzzSeed("grammar_hmmdictopt", "sequences", buffer);
  HMMDictOpt* back = nullptr;
  ASSERT_EQ(HMMDictOpt::Create(A(), A(), &back).code, 0u);
  ASSERT_EQ(back->SetParameter(HMMDictOptMode, 2).code, 0u);
  ASSERT_EQ(back->LoadBuffer(buffer.data(), uint32_t(buffer.size())).code, 0u);
  EXPECT_EQ(back->LongestSequence(), 3u);
  ASSERT_EQ(back->Optimize().code, 0u);
  ASSERT_EQ(opt->Optimize().code, 0u);
  // Copied before a is mapped, because MapSequence overwrites the flags. Both optimisers thus
  // start from the same boundaries, and R() points the copy's record at its own arrays.
  Seq a2 = a;
  ASSERT_EQ(back->MapSequence(a2.R()).code, 0u);
  ASSERT_EQ(opt->MapSequence(a.R()).code, 0u);
  EXPECT_EQ(a2.Bits(), a.Bits());
  // Optimising and mapping leave the stored form unchanged: these bytes equal those taken from opt
  // before its Optimize.
  uint32_t size2 = 0;
  ASSERT_EQ(back->FillBuffer(nullptr, &size2).code, 0u);
  std::vector<uint8_t> again(size2);
  ASSERT_EQ(back->FillBuffer(again.data(), &size2).code, 0u);
  EXPECT_EQ(again, buffer);
  // A stored length the FST cannot hold, and a buffer without one.
  std::vector<uint8_t> bad = buffer;
  // The length comes first, in little-endian order, and becomes 0x7FFFFFFF here. The refused load
  // must leave the longest sequence at 3.
  bad[0] = 0xFF, bad[1] = 0xFF, bad[2] = 0xFF, bad[3] = 0x7F;
  EXPECT_EQ(back->LoadBuffer(bad.data(), uint32_t(bad.size())).Kind(), VX_ERRKIND_DATA);
  EXPECT_EQ(back->LongestSequence(), 3u);
  // Three bytes can't hold the four-byte length.
  EXPECT_EQ(back->LoadBuffer(bad.data(), 3).Kind(), VX_ERRKIND_DATA);
  EXPECT_STREQ(err_LastInfo().text, "Wrong Buffer Type");
  OOC_DeleteRaw(A(), back);
}

TEST_F(OptTest, OptimisingSurvivesAllocationFailures) {
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    HMMDictOpt* o = nullptr;
    VX_TRY(HMMDictOpt::Create(a, a, &o));
    // Built inside the lambda so that each run starts with the given flags, which MapSequence
    // rewrites in x.
    Seq x({1, 2, 3}, {0, 2}, {5, 6}), y({1, 2, 4}, {2}), z({3, 2, 4}, {1, 2}, {1, 2});
    // From here on errors are collected, not returned at once, so that o is deleted on each path.
    Error err = o->AddSequence(x.R());
    if (!err) err = o->AddSequence(y.R());
    if (!err) err = o->AddSequence(z.R());
    if (!err) err = o->Optimize();
    if (!err) err = o->MapSequence(x.R());
    OOC_DeleteRaw(a, o);
    return err;
  });
}

// The optimised network accepts exactly the encoded sequences, with no more
// states than OpenFst's minimal automaton of them.
TEST_F(OptTest, NetworkIsTheMinimalAutomatonOfTheSequences) {
  // The fixed seed makes each run draw the same sequences.
  std::mt19937 rng(17);
  for (int32_t mode : {1, 2}) {
    for (uint32_t round = 0; round < 6; ++round) {
      OOC_DeleteRaw(A(), opt);
      ASSERT_EQ(HMMDictOpt::Create(A(), A(), &opt).code, 0u);
      ASSERT_EQ(opt->SetParameter(HMMDictOptMode, mode).code, 0u);
      std::vector<Seq> seqs;
      for (uint32_t k = 0; k < 12; ++k) {
        std::vector<uint16_t> l(1 + rng() % 5);
        for (auto& x : l) x = uint16_t(rng() % 3);
        std::vector<uint32_t> ends{uint32_t(l.size() - 1)};
        // The last label always ends a word. A second end is drawn below it and put in front,
        // keeping the ends distinct and ascending: with four labels it is 0, 1 or 2, never 3.
        if (l.size() > 2) ends.insert(ends.begin(), uint32_t(rng() % (l.size() - 1)));
        std::vector<uint32_t> outs(ends.size());
        for (auto& o : outs) o = rng() % 2;
        seqs.emplace_back(l, ends, outs);
      }
      for (Seq& s : seqs) Add(s);
      ASSERT_EQ(opt->Optimize().code, 0u);
      // The same sequences, one path each, as OpenFst sees them.
      FstDesc paths;
      paths.initial = 0;
      paths.states[0] = {};
      uint32_t next = 1;
      for (Seq& s : seqs) {
        uint32_t from = 0, word = 0;
        for (uint32_t i = 0; i < s.labels.size(); ++i) {
          // Each label gets a new state, so no prefix is shared and all joining is left to
          // OpenFst.
          const uint32_t to = next++;
          paths.states[to] = {i + 1 == s.labels.size() ? FSTFlagStateIsFinal : 0u, 0};
          const bool boundary = (s.flags[i] & 1) != 0;
          // In mode 1 each arc carries the output of its word, and weight 1 marks a boundary. Ends
          // {1, 3} with outputs {1, 0} give outputs 1, 1, 0, 0 and weights 0, 1, 0, 1. In mode 2
          // both are 0 and labels alone decide.
          const int32_t out = mode == 1 ? (word < s.outputs.size() ? int32_t(s.outputs[word]) : -1) : 0;
          paths.arcs.push_back({from, to, s.labels[i], out, mode == 1 && boundary ? 1 : 0});
          word += boundary;
          from = to;
        }
      }
      // mkdtemp writes the name into this array, so it must be writable and start from the
      // template again in each round.
      char dir[] = "/tmp/vx_hmmdictopt_XXXXXX";
      ASSERT_NE(mkdtemp(dir), nullptr);
      const std::string d = dir;
      std::ofstream(d + "/p.txt") << openfst::ToText(paths);
      std::ofstream(d + "/o.txt") << openfst::ToText(ReadAll(opt->Optimized()));
      // Encoding folds label, output and weight into one symbol, so that determinising and
      // minimising treat the networks as plain acceptors. The second encoding reuses the codex of
      // the first; with separate numbering, equal arcs could get different symbols and the
      // equivalence check would mean nothing.
      const std::string out = openfst::Run(
          "cd " + d + " && fstcompile p.txt | fstencode --encode_labels --encode_weights - codex | "
          "fstdeterminize | fstminimize > p.fst && "
          "fstcompile o.txt | fstencode --encode_labels --encode_weights --encode_reuse - codex | "
          "fstdeterminize > o.fst && "
          "if fstequivalent p.fst o.fst; then echo same; else echo differ; fi && "
          "fstinfo p.fst | grep \"^# of states\" | tr -s \" \" | cut -d\" \" -f4",
          "");
      std::system(("rm -rf " + d).c_str());
      std::istringstream is(out);
      // Stays empty if the commands print nothing, which then fails the comparison with "same".
      std::string verdict;
      uint32_t minimal = 0;
      is >> verdict >> minimal;
      EXPECT_EQ(verdict, "same") << "mode " << mode << " round " << round;
      EXPECT_LE(States(), minimal) << "mode " << mode << " round " << round;
    }
  }
}

}  // namespace orvex
