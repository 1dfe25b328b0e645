#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fst/formats/fst_compact.h"
#include "fst/formats/fst_factory.h"
#include "fst/fst_state.h"
#include "grammar/tools/fst_context_cpl.h"
#include "support/fst_openfst.h"
#include "support/fst_testkit.h"
#include "support/memory_temp_files.h"
#include "support/test_heap.h"

#ifndef VX_TOOL_EMULATOR
#define VX_TOOL_EMULATOR ""
#endif

namespace orvex {

namespace {

constexpr FSTWeight kPenalty = 100;

// The compiled network loops on its word-boundary states; the relation is
// compared over the paths that take no self-loop (labels -2 skipped), with
// their cheapest weight.
void Walk(FST* f, uint32_t id, LabelString& in, LabelString& out, int64_t w, int depth, PathMap& paths) {
  if (depth > 32) throw std::runtime_error("too deep");
  FSTState* s = nullptr;
  if (f->FetchState(id, FSTQueryAny, &s) || s == nullptr) throw std::runtime_error("fetch");
  std::vector<FSTArc> arcs(s->epsilonArcs, s->epsilonArcs + s->nbrEpsilonArcs);
  arcs.insert(arcs.end(), s->arcs, s->arcs + s->nbrArcs);
  const bool final = (s->flagsWord & FSTFlagStateIsFinal) != 0;
  const int64_t total = w + s->finalWeight;
  if (FST::ReturnStateFn(s)) throw std::runtime_error("return");
  if (final) {
    const auto key = std::make_pair(in, out);
    auto it = paths.find(key);
    if (it == paths.end() || it->second > total) paths[key] = total;
  }
  for (const FSTArc& a : arcs) {
    if (a.target == id) continue;
    if (a.input != FSTEpsilonId) in.push_back(a.input);
    if (a.output != FSTEpsilonId) out.push_back(a.output);
    Walk(f, a.target, in, out, w + a.weight, depth + 1, paths);
    if (a.input != FSTEpsilonId) in.pop_back();
    if (a.output != FSTEpsilonId) out.pop_back();
  }
}

PathMap LoopFreePaths(FST* f) {
  uint32_t initial = 0;
  if (f->GetInitialStateId(&initial)) throw std::runtime_error("initial");
  PathMap paths;
  LabelString in, out;
  Walk(f, initial, in, out, 0, 0, paths);
  return paths;
}

struct LogRecorder {
  std::vector<std::string> texts;
  size_t failAt = 0;
  static int Fn(void* user, const char* text) {
    auto* self = static_cast<LogRecorder*>(user);
    self->texts.push_back(text);
    return self->failAt != 0 && self->texts.size() == self->failAt ? 1 : 0;
  }
};

using TempFiles = MemoryTempFiles;

struct SpillSetup {
  uint32_t options = 0;
  TempFiles* files = nullptr;
  uint32_t blockSize = 0;
  // When set, takes the place of FetchBuffer at the end of the run.
  std::function<Error(FSTContextCpl*)> output;
  // When set, the grammar (word sequences) and the lexicon (by word id)
  // in place of the small one.
  std::vector<std::vector<int32_t>> sequences;
  std::vector<std::vector<uint16_t>> words;
  FSTWeight penalty = kPenalty;
};

// The R4 pipeline on a small word grammar: words 1 and 2, sequences
// (1), (2) and (1, 2); word 1 is HMM labels 10 11, word 2 is 12.
Error RunPipeline(OOCAllocator& a, uint32_t format, LogRecorder* log, std::vector<uint8_t>* fst,
                  std::vector<uint8_t>* trns, PathMap* searchPaths = nullptr, bool compile = true,
                  bool optimize = false, const SpillSetup& setup = SpillSetup()) {
  FSTContextCpl* c = nullptr;
  VX_TRY(FSTContextCpl::Create(a, a, setup.options, 4, setup.files == nullptr ? nullptr : &TempFiles::kItf,
                               setup.files, &c));
  if (setup.blockSize != 0) c->SetReadBlockSize(setup.blockSize);
  struct Hold {
    FSTContextCpl* c;
    ~Hold() { FSTContextCpl::Destroy(c); }
  } hold{c};
  if (log != nullptr) c->SetLogCallback(&LogRecorder::Fn, log);
  VX_TRY(c->InitSyntax(2, 0, 0));
  const std::vector<std::vector<int32_t>> sequences =
      setup.sequences.empty() ? std::vector<std::vector<int32_t>>{{1}, {2}, {1, 2}} : setup.sequences;
  for (const auto& s : sequences) {
    std::vector<FSTSequenceElement> e;
    for (int32_t w : s) e.push_back(FSTSequenceElement{w, w, 0});
    VX_TRY(c->SyntaxAddSequence(0, 0, e.data(), static_cast<uint32_t>(e.size())));
  }
  VX_TRY(c->SyntaxSetBaseStateFlags(1, FSTFlagStateIsFinal));
  const std::vector<std::vector<uint16_t>> words =
      setup.words.empty() ? std::vector<std::vector<uint16_t>>{{}, {10, 11}, {12}} : setup.words;
  for (uint32_t w = 0; w < words.size(); ++w)
    if (!words[w].empty()) VX_TRY(c->SetTranscription(w, static_cast<uint16_t>(words[w].size()), words[w].data()));
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  VX_TRY(c->FetchTranscriptionsBuffer(0, &buf, &size));
  if (trns != nullptr) trns->assign(buf, buf + size);
  c->ReturnTranscriptionsBuffer(buf);
  if (optimize) VX_TRY(c->MinimizeSyntax());
  if (compile) {
    VX_TRY(c->CompileFst(setup.penalty, 0));
    if (optimize) VX_TRY(c->OptimizeFst());
    if (searchPaths != nullptr) *searchPaths = LoopFreePaths(c->Search());
    // Every stage leaves a stored compact FST (or its cache when read on demand).
    if (optimize && c->Search()->GetClassId() != FSTClassCompact && c->Search()->GetClassId() != FSTClassCache)
      return err_GenerateErrorInternal();
  } else if (searchPaths != nullptr) {
    *searchPaths = LoopFreePaths(c->Concatenation());
  }
  if (setup.output) return setup.output(c);
  VX_TRY(c->FetchBuffer(format, &buf, &size));
  if (fst != nullptr) fst->assign(buf, buf + size);
  c->ReturnBuffer(buf);
  return kOk;
}

struct ContextCplTest : ::testing::Test {
  TestHeap heap;
  OOCAllocator& A() { return heap.Allocator(); }
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }
  // The pipeline's output when it spills, and the size of its first spilled
  // file (0: none spilled).
  size_t FirstSpillSize(std::vector<uint8_t>* output) {
    TempFiles probe;
    SpillSetup spill{1, &probe};
    EXPECT_EQ(RunPipeline(A(), 0, nullptr, output, nullptr, nullptr, true, false, spill).code, 0u);
    return probe.files.empty() ? 0 : probe.files[0]->bytes.size();
  }
  PathMap PathsOf(std::vector<uint8_t>& bytes, uint32_t* classId) {
    FST* f = nullptr;
    EXPECT_EQ(FSTCreateFromBuffer(A(), nullptr, static_cast<uint32_t>(bytes.size()), bytes.data(), nullptr, &f).code, 0u);
    if (f == nullptr) return {};
    *classId = f->GetClassId();
    PathMap paths;
    try {
      paths = LoopFreePaths(f);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << " reading class " << f->GetClassId();
    }
    f->DecRefCount();
    return paths;
  }
};

TEST_F(ContextCplTest, TheOutputFormatsHoldTheSameRelation) {
  struct Case {
    uint32_t flags;
    uint32_t classId;
    bool compile;
  };
  // The field-syntax writer keeps the tagged flag per file, not per state,
  // so it takes the word syntax (tagged throughout), not the compiled network.
  const Case cases[] = {{0, FSTClassStatic, true},        {1, FSTClassPacked2, true},
                        {2, FSTClassPacked3, true},       {3, FSTClassPacked3, true},
                        {0, FSTClassStatic, false},       {1, FSTClassPacked2, false},
                        {2, FSTClassPacked3, false},      {4, FSTClassFieldSyntax, false},
                        {7, FSTClassFieldSyntax, false}};
  for (const bool compile : {true, false}) {
    PathMap expected;
    std::vector<uint8_t> trns;
    {
      std::vector<uint8_t> bytes;
      ASSERT_EQ(RunPipeline(A(), 0, nullptr, &bytes, &trns, &expected, compile).code, 0u);
    }
    ASSERT_EQ(std::string(trns.begin(), trns.begin() + 4), "TRNS");
    // Three paths: word 1 (HMM 10 11), word 2 (12), and both in a row.
    EXPECT_EQ(expected.size(), 3u) << compile;
    for (const Case& c : cases) {
      if (c.compile != compile) continue;
      std::vector<uint8_t> bytes;
      ASSERT_EQ(RunPipeline(A(), c.flags, nullptr, &bytes, nullptr, nullptr, compile).code, 0u)
          << c.flags << " " << err_LastInfo().text;
      uint32_t classId = 0;
      EXPECT_EQ(PathsOf(bytes, &classId), expected) << "flags " << c.flags;
      EXPECT_EQ(classId, c.classId) << "flags " << c.flags;
    }
  }
}

// Each word on a path costs the word transition penalty once, whatever its
// sign: a negative one is a bonus per word, in the search FST and in the
// flat and packed3 buffers.
TEST_F(ContextCplTest, TheWordPenaltyCostsItsSignedValuePerWord) {
  for (const uint32_t format : {0u, 2u}) {
    std::map<FSTWeight, PathMap> byPenalty;
    for (const FSTWeight penalty : {-200, 0, 200}) {
      SpillSetup setup;
      setup.penalty = penalty;
      PathMap search;
      std::vector<uint8_t> bytes;
      ASSERT_EQ(RunPipeline(A(), format, nullptr, &bytes, nullptr, &search, true, false, setup).code, 0u)
          << err_LastInfo().text;
      uint32_t classId = 0;
      EXPECT_EQ(PathsOf(bytes, &classId), search) << "format " << format << " penalty " << penalty;
      byPenalty[penalty] = search;
    }
    ASSERT_EQ(byPenalty[0].size(), 3u);
    for (const auto& [penalty, paths] : byPenalty) {
      for (const auto& [key, weight] : byPenalty[0]) {
        const auto it = paths.find(key);
        ASSERT_NE(it, paths.end());
        const int64_t words = static_cast<int64_t>(key.second.size());
        EXPECT_EQ(it->second, weight + penalty * words) << "format " << format << " penalty " << penalty;
      }
    }
  }
}

TEST_F(ContextCplTest, TheLogSeesTheStagesInOrderAndAFailingCallbackStopsThem) {
  LogRecorder full;
  ASSERT_EQ(RunPipeline(A(), 0, &full, nullptr, nullptr).code, 0u);
  const std::vector<std::string> expected = {
      "Start fetch transcriptions buffer", "Fetch transcriptions buffer", "Start commit syntax FST",
      "Commit syntax FST", "Start compress FST", "Start compress FST (flat)", "Compress FST (flat)",
      "Compress FST", "Start fill buffer", "Fill buffer"};
  EXPECT_EQ(full.texts, expected);
  for (size_t k = 1; k <= expected.size(); ++k) {
    LogRecorder failing;
    failing.failAt = k;
    Error e = RunPipeline(A(), 0, &failing, nullptr, nullptr);
    EXPECT_NE(e.code, 0u) << k;
    EXPECT_EQ(failing.texts.size(), k);
    EXPECT_STREQ(err_LastInfo().text, "pfLogItf") << k;
    EXPECT_EQ(heap.LiveBlocks(), 0u) << k;
  }
}

TEST_F(ContextCplTest, MinimisingAndOptimisingKeepTheRelation) {
  PathMap plain, optimized;
  ASSERT_EQ(RunPipeline(A(), 0, nullptr, nullptr, nullptr, &plain).code, 0u);
  LogRecorder log;
  ASSERT_EQ(RunPipeline(A(), 0, &log, nullptr, nullptr, &optimized, true, true).code, 0u);
  EXPECT_EQ(optimized, plain);
  const std::vector<std::string> stages = {"Start minimize syntax FST", "Flatten syntax FST",
                                           "Start minimize sorted search FST", "Normalize search FST"};
  size_t at = 0;
  for (const std::string& t : log.texts)
    if (at < stages.size() && t == stages[at]) ++at;
  EXPECT_EQ(at, stages.size());
}

TEST_F(ContextCplTest, SlotsArgumentsAndMappedBaseStates) {
  FSTContextCpl* c = nullptr;
  ASSERT_EQ(FSTContextCpl::Create(A(), A(), 0, 0, nullptr, nullptr, &c).code, 0u);
  ASSERT_EQ(c->InitSyntax(3, 0, 0).code, 0u);
  EXPECT_EQ(c->SlotCount(), 2u);
  const FSTSequenceElement e[3] = {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}};
  EXPECT_EQ(c->SyntaxAddSequence(0, 0, e, 2).code, 0u);
  EXPECT_EQ(c->SyntaxAddSequence(0, 0, e, 3).code, 0u);
  EXPECT_EQ(c->SyntaxAddSequence(1, 0, e, 1).code, 0u);
  EXPECT_NE(c->SyntaxAddSequence(2, 0, e, 1).code, 0u);  // no slot 2
  EXPECT_NE(c->SyntaxSetBaseStateFlags(3, FSTFlagStateIsFinal).code, 0u);
  EXPECT_EQ(c->SyntaxSetBaseStateFlags(2, FSTFlagStateIsFinal).code, 0u);
  uint32_t mapped[3] = {0, 0, 0};
  for (uint32_t b = 0; b < 3; ++b) EXPECT_EQ(c->SyntaxGetMappedBaseStateId(b, &mapped[b]).code, 0u) << b;
  uint32_t id = 0;
  EXPECT_NE(c->SyntaxGetMappedBaseStateId(3, &id).code, 0u);
  EXPECT_NE(mapped[2], mapped[0]);
  // Slot 0 got sequences of two lengths: committing stops slot 1 merging,
  // so the concatenation reaches it through a connecting arc.
  ASSERT_EQ(c->SyntaxCommit().code, 0u);
  ASSERT_NE(c->Concatenation(), nullptr);
  EXPECT_EQ(c->Concatenation()->ComponentRecord(1).d.flags & FSTConcatMerge, 0u);
  // A multi-syntax of no group is refused.
  uint32_t groups[3] = {0, 0, 0};
  EXPECT_NE(c->InitMultiSyntax(0, groups, 0).code, 0u);
  EXPECT_NE(c->Concatenation(), nullptr);
  FSTContextCpl::Destroy(c);
}

// A multi-syntax lays its groups' slots out one after the other: each
// group's first slot starts it and holds the group id, the others merge,
// the last one ends the group without a successor; the call writes each
// group's first base state. A group without slots is refused.
TEST_F(ContextCplTest, MultiSyntaxLaysOutItsGroups) {
  FSTContextCpl* c = nullptr;
  ASSERT_EQ(FSTContextCpl::Create(A(), A(), 0, 0, nullptr, nullptr, &c).code, 0u);
  uint32_t groups[9] = {7, 2, 0, 9, 1, 0, 11, 3, 0};
  ASSERT_EQ(c->InitMultiSyntax(3, groups, 0).code, 0u) << err_LastInfo().text;
  EXPECT_EQ(std::vector<uint32_t>({groups[2], groups[5], groups[8]}), std::vector<uint32_t>({1, 3, 4}));
  ASSERT_EQ(c->SlotCount(), 6u);
  ASSERT_NE(c->Concatenation(), nullptr);
  const uint32_t none = 0xFFFFFFFFu;
  const struct {
    uint32_t flags, successor;
  } want[6] = {{FSTConcatStart, 0},
               {FSTConcatMerge | FSTConcatSuccessor, none},
               {FSTConcatStart | FSTConcatSuccessor, none},
               {FSTConcatStart, 0},
               {FSTConcatMerge, 0},
               {FSTConcatMerge | FSTConcatSuccessor, none}};
  for (uint32_t k = 0; k < 6; ++k) {
    const FSTConcatDescriptor& d = c->Concatenation()->ComponentRecord(k).d;
    // (The concatenation itself keeps the finals of a slot without a
    // successor final.)
    EXPECT_EQ(d.flags & ~FSTConcatFinal, want[k].flags) << k;
    EXPECT_EQ(d.successor, want[k].successor) << k;
    EXPECT_EQ(std::vector<int32_t>({d.bypassInput, d.bypassOutput, int32_t(d.bypassWeight)}),
              std::vector<int32_t>({-1, 0, -1}))
        << k;
    // A group's first slot holds the one sequence (epsilon : group id).
    const PathMap paths = LoopFreePaths(d.fst);
    const bool first = (want[k].flags & FSTConcatStart) != 0;
    ASSERT_EQ(paths.size(), first ? 1u : 0u) << k;
    if (first) {
      const uint32_t id = k == 0 ? 7 : k == 2 ? 9 : 11;
      EXPECT_EQ(paths.begin()->first.second, (LabelString{int32_t(id)})) << k;
    }
  }
  uint32_t empty[6] = {7, 2, 0, 9, 0, 0};
  EXPECT_EQ(c->InitMultiSyntax(2, empty, 0).Kind(), uint32_t(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "groups");
  FSTContextCpl::Destroy(c);
}

TEST_F(ContextCplTest, FetchRightAfterTheSlotsCompressesTheConcatenation) {
  FSTContextCpl* c = nullptr;
  ASSERT_EQ(FSTContextCpl::Create(A(), A(), 0, 0, nullptr, nullptr, &c).code, 0u);
  ASSERT_EQ(c->InitSyntax(2, 0, 0).code, 0u);
  const FSTSequenceElement e[2] = {{5, 5, 0}, {6, 6, 0}};
  ASSERT_EQ(c->SyntaxAddSequence(0, 0, e, 2).code, 0u);
  ASSERT_EQ(c->SyntaxSetBaseStateFlags(1, FSTFlagStateIsFinal).code, 0u);
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(c->FetchBuffer(0, &buf, &size).code, 0u);
  std::vector<uint8_t> bytes(buf, buf + size);
  c->ReturnBuffer(buf);
  FSTContextCpl::Destroy(c);
  uint32_t classId = 0;
  PathMap paths = PathsOf(bytes, &classId);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths.begin()->first.first, (LabelString{5, 6}));
}

// Maps every state id s to s + 10.
class ShiftMap : public FSTIncrementalMinimization {
 public:
  using FSTIncrementalMinimization::FSTIncrementalMinimization;
  uint32_t GetMappedStateId(uint32_t id) override { return id == 3 ? FSTNoStateId : id + 10; }
};

TEST_F(ContextCplTest, NullWordMapFollowsRenumberingAndKeepsUnmappedValues) {
  FSTNullWordMap map(&A());
  ASSERT_EQ(map.Reset().code, 0u);
  for (uint32_t k = 1; k < 40; ++k) ASSERT_EQ(map.Insert(k).code, 0u);
  ASSERT_EQ(map.Insert(5).code, 0u);  // already there
  EXPECT_EQ(map.Count(), 40u);
  ShiftMap* f = nullptr;
  ASSERT_EQ(OOC_CreateObject(A(), &f, [](ShiftMap*) { return kOk; }, &A(), &A()).code, 0u);
  map.Remap(f);
  f->DecRefCount();
  uint32_t v = 0;
  ASSERT_TRUE(map.Lookup(7, &v));
  EXPECT_EQ(v, 17u);
  ASSERT_TRUE(map.Lookup(3, &v));  // no mapped id: the value stays
  EXPECT_EQ(v, 3u);
  EXPECT_FALSE(map.Lookup(40, &v));
}

TEST_F(ContextCplTest, FailedAllocationsLeakNothing) {
  AllocFailureSweep([](OOCAllocator& a) { return RunPipeline(a, 2, nullptr, nullptr, nullptr); }, true);
}

TEST_F(ContextCplTest, SpilledAndUnspilledRunsGiveTheSameBuffers) {
  for (const uint32_t format : {0u, 2u}) {
    std::vector<uint8_t> plain;
    TempFiles unused;
    SpillSetup none{0, &unused};
    ASSERT_EQ(RunPipeline(A(), format, nullptr, &plain, nullptr, nullptr, true, true, none).code, 0u);
    EXPECT_EQ(unused.calls, 0u);  // options 0: no stage touches the files
    for (const uint32_t options : {1u, 2u, 3u}) {
      TempFiles files;
      SpillSetup spill{options, &files};
      std::vector<uint8_t> spilled;
      ASSERT_EQ(RunPipeline(A(), format, nullptr, &spilled, nullptr, nullptr, true, true, spill).code, 0u)
          << options << " " << err_LastInfo().text;
      EXPECT_EQ(spilled, plain) << "options " << options;
      EXPECT_GT(files.files.size(), 0u) << options;
      // Option 2 alone spills only the minimising and optimising flattenings.
      if (options == 2) {
        EXPECT_EQ(files.files.size(), 4u);
      }
    }
  }
}

TEST_F(ContextCplTest, ASpilledFileReadsBackInBlocks) {
  std::vector<uint8_t> expected;
  const size_t size = FirstSpillSize(&expected);
  ASSERT_NE(size, 0u);
  // The first spilled file (the closed syntax) in blocks of the smallest
  // size the compact reader takes (its header, a multiple of 4): three
  // reads, the last one shorter.
  const size_t block = FSTCompactHeaderSize;
  ASSERT_GT(size, 2 * block);
  ASSERT_LE(size, 3 * block);
  TempFiles files;
  SpillSetup blocks{1, &files, static_cast<uint32_t>(block)};
  std::vector<uint8_t> got;
  ASSERT_EQ(RunPipeline(A(), 0, nullptr, &got, nullptr, nullptr, true, false, blocks).code, 0u);
  EXPECT_EQ(got, expected);
  ASSERT_GE(files.reads.size(), 3u);
  EXPECT_EQ(files.reads[0], block);
  EXPECT_EQ(files.reads[1], block);
  EXPECT_EQ(files.reads[2], size - 2 * block);
  EXPECT_LT(files.reads[2], block);
  // A short read is a data error.
  TempFiles cut;
  cut.shortRead = true;
  SpillSetup shortSetup{1, &cut};
  EXPECT_NE(RunPipeline(A(), 0, nullptr, nullptr, nullptr, nullptr, true, false, shortSetup).code, 0u);
  EXPECT_STREQ(err_LastInfo().text, "Buffer could not fully be loaded");
}

// Block sizes around the size S of the first spilled file: a block of S or
// more reads it in one piece; one word less needs a second block of that
// word; half of S fills two blocks exactly, with no empty third one.
TEST_F(ContextCplTest, BlockSizesAroundTheSpilledFileSize) {
  std::vector<uint8_t> expected;
  const size_t size = FirstSpillSize(&expected);
  ASSERT_NE(size, 0u);
  ASSERT_EQ(size % 8, 0u);
  ASSERT_GE(size / 2, FSTCompactHeaderSize);
  const struct {
    size_t block;
    std::vector<size_t> reads;
  } cases[] = {
      {size + 4, {size}},
      {size, {size}},
      {size - 4, {size - 4, 4}},
      {size / 2, {size / 2, size / 2}},
  };
  for (const auto& c : cases) {
    TempFiles files;
    SpillSetup blocks{1, &files, static_cast<uint32_t>(c.block)};
    std::vector<uint8_t> got;
    ASSERT_EQ(RunPipeline(A(), 0, nullptr, &got, nullptr, nullptr, true, false, blocks).code, 0u) << c.block;
    EXPECT_EQ(got, expected) << c.block;
    ASSERT_GE(files.reads.size(), c.reads.size()) << c.block;
    EXPECT_EQ(std::vector<size_t>(files.reads.begin(), files.reads.begin() + long(c.reads.size())), c.reads)
        << c.block;
    // No block is left empty.
    EXPECT_EQ(std::count(files.reads.begin(), files.reads.end(), size_t{0}), 0) << c.block;
  }
}

TEST_F(ContextCplTest, FailingTemporaryFileCallbacksStopTheRunAndLeakNothing) {
  TempFiles probe;
  SpillSetup all{3, &probe};
  ASSERT_EQ(RunPipeline(A(), 0, nullptr, nullptr, nullptr, nullptr, true, true, all).code, 0u);
  const size_t calls = probe.calls;
  ASSERT_GT(calls, 3u);
  const std::set<std::string> names = {"pfCreate", "pfGetReadItf", "pfGetWriteItf"};
  for (size_t k = 1; k <= calls; ++k) {
    TempFiles files;
    files.failAt = k;
    SpillSetup failing{3, &files};
    EXPECT_NE(RunPipeline(A(), 0, nullptr, nullptr, nullptr, nullptr, true, true, failing).code, 0u) << k;
    EXPECT_EQ(names.count(err_LastInfo().text), 1u) << k << " " << err_LastInfo().text;
    EXPECT_EQ(heap.LiveBlocks(), 0u) << k;
  }
}

std::string RunVxfst(const std::string& args) {
  char out[] = "/tmp/vx_grammar_tools_XXXXXX";
  const int fd = mkstemp(out);
  EXPECT_GE(fd, 0);
  close(fd);
  const std::string cmd =
      std::string(VX_TOOL_EMULATOR) + " " VX_TEST_BINARY_DIR "/tools/fst/vxfst " + args + " >'" + out + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  std::ifstream f(out);
  std::stringstream ss;
  ss << f.rdbuf();
  std::remove(out);
  EXPECT_TRUE(rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd << "\n" << ss.str();
  return ss.str();
}

// The lines of a paths listing as a set: formats order arcs differently.
std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// The pipeline's outputs written to files and read by the vxfst tool: the
// class each flag asks for, and the same paths from every file, loaded
// whole or (packed2, packed3) on demand.
TEST_F(ContextCplTest, VxfstReadsEveryOutputAlike) {
  struct Case {
    uint32_t flags;
    const char* className;
  };
  const Case compiled[] = {{0, "static"}, {1, "packed2"}, {2, "packed3"}};
  const Case syntax[] = {{0, "static"}, {1, "packed2"}, {2, "packed3"}, {4, "fieldsyntax"}};
  for (const bool compile : {true, false}) {
    std::set<std::string> first;
    for (const Case& c : compile ? std::vector<Case>(compiled, compiled + 3) : std::vector<Case>(syntax, syntax + 4)) {
      std::vector<uint8_t> bytes;
      ASSERT_EQ(RunPipeline(A(), c.flags, nullptr, &bytes, nullptr, nullptr, compile).code, 0u);
      char path[] = "/tmp/vx_grammar_tools_fst_XXXXXX";
      const int fd = mkstemp(path);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
      close(fd);
      const std::string info = RunVxfst(std::string("info 'bin:") + path + "'");
      EXPECT_NE(info.find(c.className), std::string::npos) << c.flags << "\n" << info;
      const std::set<std::string> paths = Lines(RunVxfst(std::string("paths --depth=4 'bin:") + path + "'"));
      if (first.empty()) first = paths;
      EXPECT_EQ(paths, first) << "flags " << c.flags;
      if (c.flags == 1 || c.flags == 2) {
        EXPECT_EQ(Lines(RunVxfst(std::string("paths --depth=4 'odl:") + path + "'")), first)
            << "on demand, flags " << c.flags;
      }
      std::remove(path);
    }
    EXPECT_FALSE(first.empty());
  }
}


// A file of a TempFiles set, made outside the pipeline, for the calls that
// write onto a caller's stream.
TempFiles::File* NewFile(TempFiles& files) {
  uint32_t id = 0;
  if (TempFiles::Create(&files, &id) != 0) throw std::runtime_error("create");
  return files.files[id].get();
}

TEST_F(ContextCplTest, SaveBufferWritesTheFetchedBytesInOneFile) {
  for (const uint32_t format : {0u, 1u, 2u}) {
    std::vector<uint8_t> fetched;
    ASSERT_EQ(RunPipeline(A(), format, nullptr, &fetched, nullptr).code, 0u);
    TempFiles files;
    LogRecorder log;
    uint32_t id = 99, size = 0;
    SpillSetup save{0, &files};
    save.output = [&](FSTContextCpl* c) { return c->SaveBuffer(format, &id, &size); };
    ASSERT_EQ(RunPipeline(A(), format, &log, nullptr, nullptr, nullptr, true, false, save).code, 0u);
    ASSERT_EQ(files.files.size(), 1u);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(size, fetched.size());
    EXPECT_EQ(files.files[0]->bytes, fetched) << format;
    EXPECT_EQ(std::count(log.texts.begin(), log.texts.end(), "TempFile 0: SaveBuffer"), 1);
  }
  struct Case {
    const char* what;
    std::function<void(TempFiles&)> set;
    uint32_t kind;
    const char* text;  // callback name, or null
  };
  const Case cases[] = {
      {"create fails", [](TempFiles& f) { f.failAt = 1; }, VX_ERRKIND_CALLBACK, "pfCreate"},
      {"write interface fails", [](TempFiles& f) { f.failAt = 2; }, VX_ERRKIND_CALLBACK, "pfGetWriteItf"},
      {"short write", [](TempFiles& f) { f.shortWrite = true; }, VX_ERRKIND_RESOURCE, nullptr},
      {"finish fails", [](TempFiles& f) { f.failFinish = true; }, VX_ERRKIND_CALLBACK, "pffinished"},
  };
  for (const Case& c : cases) {
    TempFiles files;
    c.set(files);
    uint32_t id = 0, size = 7;
    SpillSetup save{0, &files};
    save.output = [&](FSTContextCpl* cpl) { return cpl->SaveBuffer(0, &id, &size); };
    const Error e = RunPipeline(A(), 0, nullptr, nullptr, nullptr, nullptr, true, false, save);
    EXPECT_EQ(e.Kind(), c.kind) << c.what;
    if (c.text != nullptr) {
      EXPECT_STREQ(err_LastInfo().text, c.text) << c.what;
    }
    EXPECT_EQ(size, 0u) << c.what;
    EXPECT_EQ(heap.LiveBlocks(), 0u) << c.what;
  }
  // Without temporary files there is nowhere to save.
  uint32_t id = 0, size = 0;
  SpillSetup none;
  none.output = [&](FSTContextCpl* cpl) { return cpl->SaveBuffer(0, &id, &size); };
  EXPECT_EQ(RunPipeline(A(), 0, nullptr, nullptr, nullptr, nullptr, true, false, none).Kind(), VX_ERRKIND_ARG);
}

TEST_F(ContextCplTest, ASavedSearchFstLoadsBackWholeOrOnDemand) {
  PathMap expected;
  ASSERT_EQ(RunPipeline(A(), 0, nullptr, nullptr, nullptr, &expected).code, 0u);
  for (const uint32_t options : {0u, 2u}) {
    TempFiles files;
    LogRecorder log;
    SpillSetup s{options, &files};
    s.output = [&](FSTContextCpl* c) {
      uint32_t id = 0, size = 0;
      VX_TRY(c->SaveSearchFst(&id, &size));
      EXPECT_EQ(size, files.files[id]->bytes.size());
      EXPECT_EQ(c->Search()->GetClassId(), FSTClassCompact);  // the search FST stays
      FST* before = c->Search();
      // A file that does not load leaves the search FST as it was: the
      // read interface failing, and (read whole) a cut file.
      files.failAt = files.calls + 1;
      EXPECT_EQ(c->LoadSearchFst(id, size, 0).Kind(), VX_ERRKIND_CALLBACK);
      EXPECT_STREQ(err_LastInfo().text, "pfGetReadItf");
      EXPECT_EQ(c->Search(), before);
      if (options == 0) {
        EXPECT_NE(c->LoadSearchFst(id, size + 1, 0).code, 0u);
        EXPECT_EQ(c->Search(), before);
      }
      VX_TRY(c->LoadSearchFst(id, size, FSTContextCplCompileLookAhead));
      EXPECT_NE(c->Search(), before);
      EXPECT_EQ(c->Search()->GetClassId(), options == 0 ? FSTClassCompact : FSTClassCache);
      EXPECT_EQ(LoopFreePaths(c->Search()), expected) << "options " << options;
      return kOk;
    };
    ASSERT_EQ(RunPipeline(A(), 0, &log, nullptr, nullptr, nullptr, true, false, s).code, 0u)
        << err_LastInfo().text;
    EXPECT_EQ(files.files.size(), 1u);
    EXPECT_EQ(std::count(log.texts.begin(), log.texts.end(), "TempFile 0: SaveSearchFst"), 1);
  }
  // Before compiling there is no search FST to save.
  TempFiles files;
  SpillSetup s{0, &files};
  s.output = [](FSTContextCpl* c) {
    uint32_t id = 0, size = 0;
    return c->SaveSearchFst(&id, &size);
  };
  EXPECT_EQ(RunPipeline(A(), 0, nullptr, nullptr, nullptr, nullptr, false, false, s).Kind(), VX_ERRKIND_STATE);
  EXPECT_EQ(files.calls, 0u);
}

TEST_F(ContextCplTest, DumpFstWritesTheChosenFstInTheCompactFormat) {
  for (const bool compile : {false, true}) {
    PathMap expected;
    TempFiles files;
    // which: 1 the slots (or syntax), 2 the search FST, others nothing.
    std::map<uint32_t, std::vector<uint8_t>> dumps;
    SpillSetup s;
    s.output = [&](FSTContextCpl* c) {
      for (const uint32_t which : {0u, 1u, 2u, 3u}) {
        TempFiles::File* f = NewFile(files);
        VX_TRY(c->DumpFst(which, TempFiles::kOut, f, 0));
        dumps[which] = f->bytes;
      }
      return kOk;
    };
    ASSERT_EQ(RunPipeline(A(), 0, nullptr, nullptr, nullptr, &expected, compile, false, s).code, 0u);
    EXPECT_TRUE(dumps[0].empty());
    EXPECT_TRUE(dumps[3].empty());
    // Compiling consumes the syntax; before it there is no search FST.
    std::vector<uint8_t>& dumped = compile ? dumps[2] : dumps[1];
    EXPECT_TRUE((compile ? dumps[1] : dumps[2]).empty()) << compile;
    uint32_t classId = 0;
    EXPECT_EQ(PathsOf(dumped, &classId), expected) << compile;
    EXPECT_EQ(classId, FSTClassCompact);
  }
}

TEST_F(ContextCplTest, DumpLexWritesOneLinePerTranscription) {
  for (const bool compile : {false, true}) {
    TempFiles files;
    TempFiles::File* f = NewFile(files);
    SpillSetup s;
    s.words = {{}, {10, 11}, {}, {7}, {}};
    s.sequences = {{1}, {3}};
    s.output = [&](FSTContextCpl* c) { return c->DumpLex(TempFiles::kOut, f, 0); };
    ASSERT_EQ(RunPipeline(A(), 0, nullptr, nullptr, nullptr, nullptr, compile, false, s).code, 0u);
    // Compiling consumes the lexicon: nothing is left to write.
    EXPECT_EQ(std::string(f->bytes.begin(), f->bytes.end()), compile ? "" : "1 10 11\n3 7\n");
  }
}

TEST_F(ContextCplTest, StateSequencesOverTheSlotsAndOverAClosedSyntax) {
  FSTContextCpl* c = nullptr;
  ASSERT_EQ(FSTContextCpl::Create(A(), A(), 0, 0, nullptr, nullptr, &c).code, 0u);
  ASSERT_EQ(c->InitSyntax(3, 0, 0).code, 0u);
  const FSTSequenceElement e[3] = {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}};
  ASSERT_EQ(c->SyntaxAddSequence(0, 0, e, 2).code, 0u);
  ASSERT_EQ(c->SyntaxAddSequence(1, 0, e + 2, 1).code, 0u);
  ASSERT_EQ(c->SyntaxSetBaseStateFlags(2, FSTFlagStateIsFinal).code, 0u);
  uint32_t mapped[3];
  for (uint32_t b = 0; b < 3; ++b) ASSERT_EQ(c->SyntaxGetMappedBaseStateId(b, &mapped[b]).code, 0u);
  struct Case {
    uint32_t base;
    std::vector<FSTSequenceElement> path;
    uint32_t kind;  // 0: found
  };
  const FSTSequenceElement other{9, 9, 0};
  const Case cases[] = {
      {0, {e[0], e[1]}, 0},                           // the whole of slot 0
      {1, {e[2]}, 0},                                 // slot 1
      {0, {e[0]}, VX_ERRKIND_INTERNAL},               // stops inside the slot
      {0, {e[0], other}, VX_ERRKIND_INTERNAL},        // no such arc
      {1, {e[0], e[1]}, VX_ERRKIND_INTERNAL},         // another slot's path
      {0, {}, VX_ERRKIND_INTERNAL},                   // an empty pattern finds nothing
      {2, {e[2]}, VX_ERRKIND_ARG},                    // the last base state starts no slot
  };
  for (const Case& k : cases) {
    std::vector<uint32_t> states(k.path.size() + 1, 0xABCDu);
    const Error err = c->SyntaxGetStateSequence(k.base, 0, k.path.data(), static_cast<uint32_t>(k.path.size()),
                                                states.data());
    EXPECT_EQ(err.Kind(), k.kind) << k.base << " " << k.path.size();
    if (k.kind != 0) continue;
    // The path ends where the next base state starts.
    EXPECT_EQ(states[k.path.size() - 1], mapped[k.base + 1]);
    if (k.path.size() == 2) {
      EXPECT_NE(states[0], mapped[0]);
      EXPECT_NE(states[0], mapped[1]);
    }
  }
  // A ready syntax: the path runs between the given states.
  FstDesc d;
  d.initial = 0;
  d.states = {{0, {}}, {1, {}}, {2, {FSTFlagStateIsFinal, 0}}};
  d.arcs = {{0, 1, 1, 1, 0}, {1, 2, 2, 2, 0}};
  Ref<FSTBuild> ready = BuildFst(A(), d);
  ASSERT_EQ(c->SetSyntax(ready.Get()).code, 0u);
  EXPECT_EQ(c->Concatenation(), nullptr);
  uint32_t initial = 0;
  ASSERT_EQ(c->Syntax()->GetInitialStateId(&initial).code, 0u);
  uint32_t states[2] = {0, 0};
  FSTState* s = nullptr;
  ASSERT_EQ(c->Syntax()->FetchState(initial, FSTQueryAny, &s).code, 0u);
  const uint32_t middle = s->arcs[0].target;
  ASSERT_EQ(FST::ReturnStateFn(s).code, 0u);
  uint32_t last = 0;
  ASSERT_EQ(c->Syntax()->FetchState(middle, FSTQueryAny, &s).code, 0u);
  last = s->arcs[0].target;
  ASSERT_EQ(FST::ReturnStateFn(s).code, 0u);
  EXPECT_EQ(c->SyntaxGetStateSequence(initial, last, e, 2, states).code, 0u);
  EXPECT_EQ(states[0], middle);
  EXPECT_EQ(states[1], last);
  EXPECT_EQ(c->SyntaxGetStateSequence(initial, middle, e, 2, states).Kind(), VX_ERRKIND_INTERNAL);
  FSTContextCpl::Destroy(c);
}

TEST_F(ContextCplTest, TaggedNodesOfTheClosedSyntax) {
  FSTContextCpl* c = nullptr;
  ASSERT_EQ(FSTContextCpl::Create(A(), A(), 0, 0, nullptr, nullptr, &c).code, 0u);
  uint32_t* out = reinterpret_cast<uint32_t*>(&c);
  uint32_t words = 5;
  // Nothing to list yet.
  ASSERT_EQ(c->FetchTaggedNodesFromLevel(1, 1, false, true, false, &out, &words).code, 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(words, 0u);
  // Slots 1 then 2 (tagged by their outputs) lead into one state, then 3.
  ASSERT_EQ(c->InitSyntax(2, 0, 0).code, 0u);
  const FSTSequenceElement a[2] = {{1, 1, 0}, {3, 3, 0}}, b[2] = {{2, 2, 0}, {3, 3, 0}};
  ASSERT_EQ(c->SyntaxAddSequence(0, 0, a, 2).code, 0u);
  ASSERT_EQ(c->SyntaxAddSequence(0, 0, b, 2).code, 0u);
  ASSERT_EQ(c->SyntaxSetBaseStateFlags(1, FSTFlagStateIsFinal).code, 0u);
  struct Case {
    uint32_t level, tagLevel;
    bool statesOnly, withLevelState;
    std::vector<int32_t> tags;  // the tags listed, one element each
  };
  const Case cases[] = {
      {0, 0, false, false, {-1}},     // the initial state alone
      {1, 1, false, false, {1, 2}},   // one state under two tags
      {1, 1, true, false, {-1}},      // states only: listed once
      {1, 1, false, true, {1, 2}},    // with the level state
  };
  for (const Case& k : cases) {
    ASSERT_EQ(c->FetchTaggedNodesFromLevel(k.level, k.tagLevel, k.statesOnly, true, k.withLevelState, &out, &words).code, 0u);
    EXPECT_EQ(c->Concatenation(), nullptr);  // the syntax was closed
    const uint32_t w = k.withLevelState ? 3 : 2;
    ASSERT_EQ(words, w * k.tags.size()) << k.level << k.statesOnly << k.withLevelState;
    uint32_t initial = 0;
    ASSERT_EQ(c->Syntax()->GetInitialStateId(&initial).code, 0u);
    for (uint32_t e = 0; e < k.tags.size(); ++e) {
      EXPECT_EQ(static_cast<int32_t>(out[w * e + 1]), k.tags[e]);
      EXPECT_EQ(out[w * e], out[0]);
      EXPECT_EQ(out[w * e] == initial, k.level == 0);
      if (k.withLevelState) {
        EXPECT_EQ(out[w * e + 2], initial);  // level 1: the initial state
      }
    }
    c->ReturnTaggedNodesFromLevel(out);
  }
  FSTContextCpl::Destroy(c);
}

// OpenFst as an independent oracle: over seeded word grammars the search
// FST holds the relation of OpenFst's composition of the lexicon (HMM
// labels to words) with the syntax, path by path with their weights, also
// after optimising.
TEST_F(ContextCplTest, TheSearchFstEqualsOpenFstsCompositionOfLexiconAndSyntax) {
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    std::mt19937 rng(seed);
    SpillSetup s;
    s.words.resize(5);
    for (auto& w : s.words) {
      w.resize(1 + rng() % 3);
      for (auto& l : w) l = static_cast<uint16_t>(rng() % 4);
    }
    std::set<std::vector<int32_t>> model;
    FstDesc syntax;
    syntax.initial = 0;
    syntax.states[0] = {};
    for (int k = 0; k < 6; ++k) {
      std::vector<int32_t> seq(1 + rng() % 3);
      // Words from 1: the batch compiler charges no penalty for word 0,
      // and where word 0 shares a prefix with another word the penalty
      // lands on whichever word leaves the shared arcs first.
      for (auto& w : seq) w = static_cast<int32_t>(1 + rng() % 4);
      if (!model.insert(seq).second) continue;
      s.sequences.push_back(seq);
      // One chain per sequence into one final state (1).
      uint32_t at = 0;
      for (size_t j = 0; j < seq.size(); ++j) {
        const uint32_t to = j + 1 == seq.size() ? 1 : static_cast<uint32_t>(syntax.states.size() + 1);
        syntax.states[to] = to == 1 ? FstStateDesc{FSTFlagStateIsFinal, 0} : FstStateDesc{};
        syntax.arcs.push_back({at, to, seq[j], seq[j], 0});
        at = to;
      }
    }
    const FstDesc composed = openfst::Compose(openfst::LexiconTransducer(s.words, kPenalty), syntax);
    Ref<FSTBuild> composedFst = BuildFst(A(), composed);
    const PathMap expected = LoopFreePaths(composedFst.Get());
    for (const bool optimize : {false, true}) {
      PathMap got;
      ASSERT_EQ(RunPipeline(A(), 0, nullptr, nullptr, nullptr, &got, true, optimize, s).code, 0u)
          << err_LastInfo().text;
      EXPECT_EQ(got, expected) << "seed " << seed << " optimize " << optimize;
    }
  }
}


TEST_F(ContextCplTest, OutputCallsLeakNothingWhenAllocationsFail) {
  for (const bool compile : {false, true}) {
    AllocFailureSweep(
        [compile](OOCAllocator& a) {
          TempFiles files;
          SpillSetup s{2, &files};
          s.output = [&](FSTContextCpl* c) {
            TempFiles::File* f = NewFile(files);
            VX_TRY(c->DumpLex(TempFiles::kOut, f, 0));
            VX_TRY(c->DumpFst(compile ? 2 : 1, TempFiles::kOut, f, 0));
            uint32_t* out = nullptr;
            uint32_t words = 0;
            VX_TRY(c->FetchTaggedNodesFromLevel(1, 1, false, true, true, &out, &words));
            c->ReturnTaggedNodesFromLevel(out);
            uint32_t id = 0, size = 0;
            if (compile) {
              VX_TRY(c->SaveSearchFst(&id, &size));
              VX_TRY(c->LoadSearchFst(id, size, 0));
            }
            return c->SaveBuffer(2, &id, &size);
          };
          return RunPipeline(a, 0, nullptr, nullptr, nullptr, nullptr, compile, false, s);
        },
        true);
  }
}

}  // namespace

}  // namespace orvex
