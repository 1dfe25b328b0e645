/*
 * Converts FSTs between storage classes, in memory and through files, and checks what can be
 * observed: enumerated paths, dumps, report counts, class ids and errors. Most tests build a
 * source from a seeded random description, pass it to FSTConvert, read stored files back with
 * FSTRead under a bin:, odl: or mem: prefix, and compare with values taken from the source or from
 * a whole read. FSTs are released by hand with DecRefCount and buffers with Free, because the
 * fixture fails a test that leaves blocks on its heap. Several tests also compare the number of
 * open descriptors before and after their work.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "fst/packed3/fst_packed3.h"
#include "fst/tools/fst_convert.h"
#include "fst/tools/fst_input.h"
#include "fst/tools/fst_stdio.h"
#include "fst/tools/fst_writers.h"
#include "fst/views/fst_concat.h"
#include "support/fst_openfst.h"
#include "support/fst_testkit.h"
#include "support/test_heap.h"
#include "tools_kit.h"

namespace orvex {

namespace {

// The allocator reference is initialised from heap, so heap must stay declared before it.
struct ConvertTest : ::testing::Test {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  // Runs after the test body's locals, such as Ref objects, are destroyed, so a block still live
  // here was never released by the test or the code it called.
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }

  // An error from FSTInfo fails the test but does not stop it: the caller still gets whatever text
  // was written up to then.
  std::string Info(FST* fst) {
    return Capture([&](FILE* f) { EXPECT_FALSE(FSTInfo(a, fst, f)); });
  }
  std::string Print(FST* fst) {
    return Capture([&](FILE* f) { EXPECT_FALSE(FSTPrint(a, fst, f)); });
  }
};

// Ends every label with a comma, the input side with a colon and each pair with a semicolon, so
// different keys cannot run together. The pair ({1,2},{3}) gives "1,2,:3,;" while ({12},{3}) gives
// "12,:3,;", and a pair of empty strings gives ":;".
std::string Keys(const std::vector<std::pair<LabelString, LabelString>>& keys) {
  std::ostringstream os;
  for (const auto& [in, out] : keys) {
    for (int32_t l : in) os << l << ",";
    os << ":";
    for (int32_t l : out) os << l << ",";
    os << ";";
  }
  return os.str();
}

// Appends the weight to each key: ({1},{2}) with weight 7 gives "1,:2,;7;". Comparing two results
// as text relies on equal maps being walked in the same order.
std::string Print0(const PathMap& paths) {
  std::ostringstream os;
  for (const auto& [key, weight] : paths) os << Keys({key}) << weight << ";";
  return os.str();
}

// "name<tabs>value" lines of the report.
std::map<std::string, std::string> Report(const std::string& text) {
  // The map is ordered by name and not by position in the report, so tests that care about the
  // order of lines search the raw text instead.
  std::map<std::string, std::string> m;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Headings such as "--- memory ---" hold no tab and are skipped here.
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    // Skips the whole run of tabs that aligns the values: "type\t\t\ttransducer" gives the name
    // "type" and the value "transducer". A line that ends in tabs finds no value and is stored
    // with an empty one.
    size_t value = line.find_first_not_of('\t', tab);
    std::string name = line.substr(0, tab);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // A name that occurs twice keeps its last value.
    m[name] = value == std::string::npos ? "" : line.substr(value);
  }
  return m;
}

TEST_F(ConvertTest, EveryClassInMemoryAndThroughAFile) {
  TempDir dir;
  RandomFstOptions o;
  o.epsilons = true;
  o.weights = true;
  o.maxWeight = 50;
  FstDesc d = RandomFstDesc(11, o);
  Ref<FSTBuild> source = BuildFst(a, d);
  // Packed forms renumber states and keep no final weights: they keep the paths.
  auto paths = [](FST* fst, bool weights) {
    // Keys are collected without weights so that classes that drop final weights can still be
    // compared with the source.
    std::vector<std::pair<LabelString, LabelString>> keys;
    PathMap all = EnumeratePaths(fst);
    for (const auto& [key, weight] : all) keys.push_back(key);
    // The number of paths leads the string, so a failed comparison shows at once whether paths
    // were lost or only changed.
    return weights ? std::to_string(all.size()) + Print0(all) : std::to_string(keys.size()) + Keys(keys);
  };
  std::string wantFull = paths(source.Get(), true);
  std::string wantKeys = paths(source.Get(), false);
  const uint32_t classes[] = {FSTClassStatic, FSTClassCompact, FSTClassPacked, FSTClassPacked2};
  for (uint32_t cls : classes) {
    for (bool file : {false, true}) {
      SCOPED_TRACE(testing::Message() << FST::GetStringFromClass(cls) << (file ? " file" : " memory"));
      std::string path = dir.Path(std::string("out.") + FST::GetStringFromClass(cls));
      FST* out = nullptr;
      // The path argument picks the destination: null keeps the result in memory, a name writes a
      // file and hands out an FST for it.
      ASSERT_FALSE(FSTConvert(a, source.Get(), cls, nullptr, file ? path.c_str() : nullptr, &out))
          << err_LastInfo().text;
      // Static and compact files are read back on demand.
      uint32_t want = !file ? cls : cls == FSTClassStatic ? FSTClassStreamedStatic
                                  : cls == FSTClassCompact ? FSTClassStreamedCompact : cls;
      EXPECT_EQ(out->GetClassId(), want);
      bool renumbered = cls == FSTClassPacked || cls == FSTClassPacked2;
      EXPECT_EQ(paths(out, !renumbered), renumbered ? wantKeys : wantFull);
      // Dropped before the file is read again, so the second comparison rests on the stored bytes
      // and not on the FST handed out by the conversion.
      out->DecRefCount();
      if (file) {
        // The file holds the stored FST: it reads back through a source string.
        FST* again = nullptr;
        uint8_t* buffer = nullptr;
        // A bin: read hands out two things the caller must release, the FST and the buffer. The
        // order kept in these tests is the FST first, then the buffer.
        ASSERT_FALSE(FSTRead(a, nullptr, ("bin:" + path).c_str(), 0, &again, &buffer));
        EXPECT_EQ(paths(again, !renumbered), renumbered ? wantKeys : wantFull);
        again->DecRefCount();
        a.Free(buffer);
      }
    }
  }
  // A non-null marker that is never dereferenced: only if FSTConvert itself clears the result on
  // failure can the null check below pass.
  FST* out = reinterpret_cast<FST*>(1);
  Error err = FSTConvert(a, source.Get(), 5, nullptr, nullptr, &out);
  EXPECT_EQ(err.Kind(), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "fstClass");
  EXPECT_EQ(out, nullptr);
  // A file that cannot be written is a data error.
  err = FSTConvert(a, source.Get(), FSTClassPacked, nullptr, dir.Path("no/such/dir").c_str(), &out);
  EXPECT_EQ(err.Kind(), VX_ERRKIND_DATA);
  EXPECT_STREQ(err_LastInfo().text, "Cannot open file for writing");
  // Static output reports the same kind of error as packed output, so the failure does not depend
  // on the class being written.
  EXPECT_EQ(FSTConvert(a, source.Get(), FSTClassStatic, nullptr, dir.Path("no/such/dir").c_str(), &out).Kind(),
            VX_ERRKIND_DATA);
}

// A stored file read on demand (odl:) or from a copy in memory (mem:) gives
// the states and arcs of the same file read whole (bin:).
TEST_F(ConvertTest, OnDemandSourcesMatchWholeReads) {
  TempDir dir;
  RandomFstOptions o;
  o.epsilons = true;
  o.weights = false;
  Ref<FSTBuild> source = BuildFst(a, RandomFstDesc(5, o));
  struct Case {
    uint32_t cls;
    // Class id expected from odl: and mem: reads; 0 means the class is not checked.
    uint32_t onDemandClass;
  } cases[] = {{FSTClassStatic, FSTClassStreamedStatic},
               {FSTClassCompact, FSTClassStreamedCompact},
               {FSTClassFieldSyntax, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(FST::GetStringFromClass(c.cls));
    std::string path = dir.Path(std::string("f.") + FST::GetStringFromClass(c.cls));
    FST* written = nullptr;
    ASSERT_FALSE(FSTConvert(a, source.Get(), c.cls, nullptr, path.c_str(), &written)) << err_LastInfo().text;
    written->DecRefCount();
    FST* whole = nullptr;
    uint8_t* buffer = nullptr;
    ASSERT_FALSE(FSTRead(a, nullptr, ("bin:" + path).c_str(), 0, &whole, &buffer)) << err_LastInfo().text;
    // Copies states and arcs into a plain description, so the FST and its buffer can be released
    // before the other two reads begin.
    FstDesc want = ReadFst(whole);
    whole->DecRefCount();
    a.Free(buffer);
    for (const char* prefix : {"odl:", "mem:"}) {
      SCOPED_TRACE(prefix);
      FST* fst = nullptr;
      // Marker value: odl: and mem: reads must leave the caller's buffer pointer untouched, which
      // is checked after the read. Nothing may be freed through it.
      buffer = reinterpret_cast<uint8_t*>(1);
      testing::internal::CaptureStdout();
      Error err = FSTRead(a, nullptr, (prefix + path).c_str(), FSTTypeTransducer, &fst, &buffer);
      if (!err) {
        if (c.onDemandClass != 0) {
          EXPECT_EQ(fst->GetClassId(), c.onDemandClass);
        }
        EXPECT_EQ(fst->GetType(), FSTTypeTransducer);
        FstDesc got = ReadFst(fst);
        EXPECT_EQ(got.initial, want.initial);
        EXPECT_EQ(got.arcs, want.arcs);
        EXPECT_EQ(got.states.size(), want.states.size());
        // Released while standard output is still captured, because the statistics of a mem:
        // source are printed at that moment.
        fst->DecRefCount();
      }
      std::string stats = testing::internal::GetCapturedStdout();
      // Asserted only after the capture has ended. An ASSERT returns from the test, and returning
      // earlier would leave standard output redirected.
      ASSERT_FALSE(err) << err_LastInfo().text;
      EXPECT_EQ(buffer, reinterpret_cast<uint8_t*>(1));
      // Only the copy in memory reports its statistics, once it is released.
      EXPECT_EQ(stats.find("# reads") != std::string::npos, std::string(prefix) == "mem:") << stats;
    }
  }
  // Packed files have no on-demand reader; a text file is no stored FST.
  std::string packed = dir.Path("f.packed");
  FST* fst = nullptr;
  ASSERT_FALSE(FSTConvert(a, source.Get(), FSTClassPacked, nullptr, packed.c_str(), &fst));
  fst->DecRefCount();
  std::string text = dir.Write("t.txt", "0 1 5\n1\n");
  for (const std::string& bad : {"odl:" + packed, "mem:" + packed, "odl:" + text, "mem:" + text,
                                 "odl:" + dir.Write("short", "QFST")}) {
    SCOPED_TRACE(bad);
    testing::internal::CaptureStdout();
    EXPECT_EQ(FSTRead(a, nullptr, bad.c_str(), 0, &fst, nullptr).Kind(), VX_ERRKIND_DATA);
    testing::internal::GetCapturedStdout();
    // On the first round fst still holds the address of the packed FST released above, so this
    // shows that the failing read cleared it.
    EXPECT_EQ(fst, nullptr);
  }
  // A missing file is an argument error, unlike a file that opens but holds the wrong content,
  // which is a data error.
  EXPECT_EQ(FSTRead(a, nullptr, ("odl:" + dir.Path("missing")).c_str(), 0, &fst, nullptr).Kind(), VX_ERRKIND_ARG);
}

// Files read back without their statistics lines on standard output.
struct Loaded {
  // Has no destructor: whoever fills it must release fst and then free buffer. The buffer stays
  // null when the read hands none out, as with odl: and mem:.
  FST* fst = nullptr;
  uint8_t* buffer = nullptr;
};

// The keys of every path, without weights.
std::string PathKeys(FST* fst) {
  // Used where sources and targets may differ in how they keep weights; the order of the keys is
  // that of the enumeration.
  std::vector<std::pair<LabelString, LabelString>> keys;
  for (const auto& [key, weight] : EnumeratePaths(fst)) keys.push_back(key);
  return Keys(keys);
}

// The count includes "." and "..", and the descriptor opendir itself uses, so only the difference
// between two calls means anything. Where /proc/self/fd cannot be opened the result is 0 each
// time.
int OpenFileCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// Packed2 ids are record offsets and a concatenation's ids come from its
// components: such files read whole, on demand and from a copy in memory
// give the same dump, and convert to every class with the same paths.
TEST_F(ConvertTest, RecordOffsetSourcesReadAndConvertFromEverySource) {
  TempDir dir;
  RandomFstOptions o;
  o.epsilons = true;
  Ref<FSTBuild> part0 = BuildFst(a, RandomFstDesc(21, o));
  Ref<FSTBuild> part1 = BuildFst(a, RandomFstDesc(22, o));
  // A packed2 file, and a concatenation whose second component is packed2
  // (read on demand under odl:; the mutable first one is loaded).
  std::string packed2 = dir.Path("f.packed2");
  FST* p2 = nullptr;
  ASSERT_FALSE(FSTConvert(a, part1.Get(), FSTClassPacked2, nullptr, packed2.c_str(), &p2));
  FSTConcatDescriptor parts[] = {{part0.Get(), FSTConcatLoad, FSTEpsilonId, FSTEpsilonId, 0, 0, 0, 0, FSTNoStateId},
                                 {p2, FSTConcatFinal, 7, FSTEpsilonId, 2, 0, 0, 0, FSTNoStateId}};
  FSTConcat* concat = nullptr;
  ASSERT_FALSE(FSTConcat::Create(a, a, parts, 2, &concat));
  // The concatenation is still stored and enumerated below, so it must not depend on the reference
  // dropped here.
  p2->DecRefCount();
  uint32_t size = 0;
  // FillBuffer is called twice: with a null buffer it only reports the size needed, then it fills
  // a string of exactly that size.
  ASSERT_FALSE(concat->FillBuffer(nullptr, &size));
  std::string stored(size, '\0');
  ASSERT_FALSE(concat->FillBuffer(reinterpret_cast<uint8_t*>(&stored[0]), &size));
  const std::string concatKeys = PathKeys(concat);
  concat->DecRefCount();
  std::string concatFile = dir.Write("f.concat", stored);

  // Taken once the setup has written its files and released its FSTs, so a difference at the end
  // comes from the reads and conversions in the loop.
  const int openBefore = OpenFileCount();
  struct Case {
    std::string path;
    uint32_t onDemandClass;
  } cases[] = {{packed2, FSTClassStreamedPacked2}, {concatFile, FSTClassConcat}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Filled by the first prefix, bin:, and then used as the expected result for odl: and mem:.
    std::string wantPrint, wantKeys;
    for (const char* prefix : {"bin:", "odl:", "mem:"}) {
      SCOPED_TRACE(prefix);
      Loaded l;
      testing::internal::CaptureStdout();
      Error err = FSTRead(a, nullptr, (prefix + c.path).c_str(), 0, &l.fst, &l.buffer);
      std::string print, keys;
      std::vector<std::string> converted;
      if (!err) {
        // Only packed2 changes its class with the way it is read: bin: gives the packed2 class and
        // the other prefixes its streamed form. A concatenation keeps one class under all three.
        EXPECT_EQ(l.fst->GetClassId(), std::string(prefix) == "bin:" && c.onDemandClass != FSTClassConcat
                                           ? FSTClassPacked2 : c.onDemandClass);
        print = Print(l.fst);
        keys = PathKeys(l.fst);
        for (uint32_t cls : {FSTClassStatic, FSTClassCompact, FSTClassPacked, FSTClassPacked2, FSTClassPacked3}) {
          for (bool file : {false, true}) {
            std::string out = dir.Path("out");
            FST* fst = nullptr;
            Error e = FSTConvert(a, l.fst, cls, nullptr, file ? out.c_str() : nullptr, &fst);
            // Must not be an ASSERT: returning here would leave the capture open and the loaded
            // FST unreleased. A failed conversion is recorded as "failed" instead, which also
            // differs from the expected keys below.
            EXPECT_FALSE(e) << FST::GetStringFromClass(cls) << " " << file << ": " << err_LastInfo().text;
            converted.push_back(e ? std::string("failed") : PathKeys(fst));
            if (!e) fst->DecRefCount();
          }
        }
        l.fst->DecRefCount();
        // After odl: and mem: reads the pointer is still null, so Free is called with null here as
        // well.
        a.Free(l.buffer);
      }
      testing::internal::GetCapturedStdout();
      ASSERT_FALSE(err) << err_LastInfo().text;
      if (wantPrint.empty()) {
        wantPrint = print;
        wantKeys = keys;
      }
      EXPECT_FALSE(print.empty());
      EXPECT_EQ(print, wantPrint);
      EXPECT_EQ(keys, wantKeys);
      for (const std::string& k : converted) EXPECT_EQ(k, wantKeys);
    }
    if (c.onDemandClass == FSTClassConcat) {
      // The comparisons above only show that the three reads agree with each other. This ties them
      // to the concatenation as it was before it was stored.
      EXPECT_EQ(wantKeys, concatKeys);
    }
  }
  // Every file that was opened for reading or writing has been closed.
  EXPECT_EQ(OpenFileCount(), openBefore);
}

// The report lines that do not depend on the class or the numbering.
std::string Counts(const std::map<std::string, std::string>& r) {
  // Leaves out the class and the state ids, which a conversion may change. A line missing from the
  // report is written as "-", so it differs from a count of 0: "# states=-;" against "#
  // states=0;".
  std::string s;
  for (const char* k : {"type", "max branch factor", "initial fan-out", "# states", "# final states", "# arcs",
                        "# input epsilon arcs", "# output epsilon arcs"}) {
    auto it = r.find(k);
    s += std::string(k) + "=" + (it == r.end() ? "-" : it->second) + ";";
  }
  return s;
}

// Packed3 keeps paths, weights and counts of a weight-free and a weighted
// transducer, in memory and through a file that reads back whole, on
// demand and from a copy in memory.
TEST_F(ConvertTest, Packed3InMemoryAndThroughAFile) {
  TempDir dir;
  struct Case {
    const char* name;
    bool weights;
    const char* format;  // none: the writer chooses
    uint32_t wantFormat;
  } cases[] = {
      {"plain", false, nullptr, FSTPacked3FormatCnc},   {"plain", false, "automatic", FSTPacked3FormatCnc},
      {"plain", false, "dummy", FSTPacked3FormatDummy}, {"plain", false, "vde", FSTPacked3FormatVde},
      {"weighted", true, nullptr, FSTPacked3FormatSlm}, {"weighted", true, "generic", FSTPacked3FormatGeneric},
      {"weighted", true, "dummy", FSTPacked3FormatDummy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + (c.format != nullptr ? c.format : "(none)"));
    RandomFstOptions o;
    o.epsilons = true;
    o.weights = c.weights;
    o.maxWeight = 50;
    o.states = 12;
    Ref<FSTBuild> source = BuildFst(a, RandomFstDesc(c.weights ? 61 : 62, o));
    const PathMap wantPaths = EnumeratePaths(source.Get());
    const std::string wantCounts = Counts(Report(Info(source.Get())));
    // With no paths at all, the path comparisons below would pass without proving anything.
    ASSERT_FALSE(wantPaths.empty());

    // In memory: the state map names, for every reachable source state, a
    // packed3 state with the same finality and arcs.
    FST* out = nullptr;
    ASSERT_FALSE(FSTConvert(a, source.Get(), FSTClassPacked3, c.format, nullptr, &out)) << err_LastInfo().text;
    EXPECT_EQ(out->GetClassId(), FSTClassPacked3);
    EXPECT_EQ(static_cast<FSTPacked3*>(out)->Format(), c.wantFormat);
    EXPECT_EQ(EnumeratePaths(out), wantPaths);
    EXPECT_EQ(Counts(Report(Info(out))), wantCounts);
    FstDesc src = ReadFst(source.Get());
    uint32_t initial = FSTNoStateId;
    ASSERT_FALSE(out->GetInitialStateId(&initial));
    EXPECT_EQ(out->GetMappedStateId(src.initial), initial);
    std::set<uint32_t> reachable = {src.initial};
    // Repeats passes over the arcs until one adds no state, since arcs may come in any order. From
    // state 0 with the arcs 1->2, 0->1, the first pass adds 1, the second adds 2 and the third
    // adds nothing and ends the loop.
    for (size_t before = 0; before != reachable.size();) {
      before = reachable.size();
      for (const FstArcDesc& x : src.arcs)
        if (reachable.count(x.from)) reachable.insert(x.to);
    }
    for (const auto& [id, state] : src.states) {
      uint32_t mapped = out->GetMappedStateId(id);
      // Unreachable states are not written.
      if (!reachable.count(id)) {
        EXPECT_EQ(mapped, FSTNoStateId) << id;
        continue;
      }
      ASSERT_NE(mapped, FSTNoStateId) << id;
      FSTState* s = nullptr;
      // A fetched state must go back through ReturnStateFn before the FST is released.
      ASSERT_FALSE(out->FetchState(mapped, FSTQueryAny, &s));
      ASSERT_NE(s, nullptr);
      size_t arcs = std::count_if(src.arcs.begin(), src.arcs.end(), [&](const FstArcDesc& x) { return x.from == id; });
      // A fetched state counts its epsilon arcs apart from the others, while the description lists
      // both together, so the two counters are added.
      EXPECT_EQ(s->nbrEpsilonArcs + s->nbrArcs, arcs) << id;
      // Compares the final bit alone; other flags may differ between the two classes.
      EXPECT_EQ((s->flagsWord & FSTFlagStateIsFinal) != 0, (state.flags & FSTFlagStateIsFinal) != 0) << id;
      ASSERT_FALSE(FST::ReturnStateFn(s));
    }
    out->DecRefCount();

    // Through a file: the FST handed out reads the file back whole.
    std::string path = dir.Path(std::string("out.") + c.name + (c.format != nullptr ? c.format : ""));
    ASSERT_FALSE(FSTConvert(a, source.Get(), FSTClassPacked3, c.format, path.c_str(), &out)) << err_LastInfo().text;
    EXPECT_EQ(out->GetClassId(), FSTClassPacked3);
    EXPECT_EQ(static_cast<FSTPacked3*>(out)->Format(), c.wantFormat);
    EXPECT_EQ(EnumeratePaths(out), wantPaths);
    out->DecRefCount();
    for (const char* prefix : {"bin:", "odl:", "mem:"}) {
      SCOPED_TRACE(prefix);
      FST* fst = nullptr;
      uint8_t* buffer = nullptr;
      testing::internal::CaptureStdout();
      Error err = FSTRead(a, nullptr, (prefix + path).c_str(), 0, &fst, &buffer);
      PathMap got;
      std::string counts;
      if (!err) {
        EXPECT_EQ(fst->GetClassId(), FSTClassPacked3);  // the stored header's class, also on demand
        got = EnumeratePaths(fst);
        counts = Counts(Report(Info(fst)));
        fst->DecRefCount();
        a.Free(buffer);
      }
      testing::internal::GetCapturedStdout();
      ASSERT_FALSE(err) << err_LastInfo().text;
      EXPECT_EQ(got, wantPaths);
      EXPECT_EQ(counts, wantCounts);
    }
  }
}

// What packed3 cannot hold is a data error that hands out no FST: weights
// under a weight-free format, and an acceptor under the automatic choice.
TEST_F(ConvertTest, Packed3RefusesWhatItsFormatCannotHold) {
  TempDir dir;
  RandomFstOptions o;
  o.weights = true;
  Ref<FSTBuild> weighted = BuildFst(a, RandomFstDesc(63, o));
  FstDesc acceptorDesc = RandomFstDesc(64, RandomFstOptions{});
  acceptorDesc.type = FSTTypeAcceptor;
  // An acceptor has the same label on both sides, so the random outputs are overwritten to match
  // the type set above.
  for (auto& arc : acceptorDesc.arcs) arc.output = arc.input;
  Ref<FSTBuild> acceptor = BuildFst(a, acceptorDesc);
  struct Case {
    // Borrowed from the Ref objects above, which outlive the table; the cases release nothing.
    FST* source;
    const char* format;
    const char* message;
  } cases[] = {
      {weighted.Get(), "cnc", "Cannot encode FST in format CNC"},
      {weighted.Get(), "vde", "Cannot encode FST in format VDE"},
      {acceptor.Get(), nullptr, "Cannot encode FST - no matching format found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    for (bool file : {false, true}) {
      // Starts from a marker again, so that the null check proves a refused conversion clears the
      // result, both in memory and with a file.
      FST* out = reinterpret_cast<FST*>(1);
      std::string path = dir.Path("refused");
      Error err = FSTConvert(a, c.source, FSTClassPacked3, c.format, file ? path.c_str() : nullptr, &out);
      EXPECT_EQ(err.Kind(), VX_ERRKIND_DATA);
      EXPECT_STREQ(err_LastInfo().text, c.message);
      EXPECT_EQ(out, nullptr);
    }
  }
  // The acceptor fits the uncompressed format.
  FST* out = nullptr;
  ASSERT_FALSE(FSTConvert(a, acceptor.Get(), FSTClassPacked3, "dummy", nullptr, &out)) << err_LastInfo().text;
  EXPECT_EQ(EnumeratePaths(out), EnumeratePaths(acceptor.Get()));
  out->DecRefCount();
}

// Conversion to packed3 fails cleanly at every allocation, in memory and
// onto a file, closing the file.
TEST_F(ConvertTest, Packed3ConversionSurvivesAllocationFailures) {
  TempDir dir;
  RandomFstOptions o;
  o.epsilons = true;
  o.weights = true;
  Ref<FSTBuild> source = BuildFst(a, RandomFstDesc(65, o));
  const std::string path = dir.Path("sweep.packed3");
  const int openBefore = OpenFileCount();
  for (bool file : {false, true}) {
    SCOPED_TRACE(file);
    // A memory stream that cannot grow writes short, which the writer
    // reports as a callback error; every other failure is the allocator's.
    uint64_t points = AllocFailureSweep(
        [&](OOCAllocator& h) -> Error {
          FST* out = nullptr;
          // Only the conversion uses the sweep's allocator h. The source lives on the fixture's
          // heap, so the injected failures cannot touch it.
          Error err = FSTConvert(h, source.Get(), FSTClassPacked3, nullptr, file ? path.c_str() : nullptr, &out);
          if (err) {
            EXPECT_TRUE(err.Kind() == VX_ERRKIND_RESOURCE || err.Kind() == VX_ERRKIND_CALLBACK)
                << err.Kind() << " " << err_LastInfo().text;
            EXPECT_EQ(out, nullptr);
            return err;
          }
          // Released inside the callback, so a successful run leaves nothing behind on the sweep's
          // allocator.
          out->DecRefCount();
          return kOk;
        },
        /*allowOtherErrors=*/true);
    // Guards against a sweep that met no allocation and so tested nothing.
    EXPECT_GT(points, 0u);
  }
  EXPECT_EQ(OpenFileCount(), openBefore);
}

// Field syntax in memory: the writer's state map is not kept, the paths are.
TEST_F(ConvertTest, FieldSyntaxInMemory) {
  RandomFstOptions o;
  o.epsilons = true;
  o.weights = true;
  FstDesc d = RandomFstDesc(31, o);
  // EnumeratePaths compares weights too, so a final weight lost in the format would make the paths
  // differ.
  for (auto& [id, state] : d.states) state.finalWeight = 0;  // the format keeps no final weights
  Ref<FSTBuild> source = BuildFst(a, d);
  FST* out = nullptr;
  ASSERT_FALSE(FSTConvert(a, source.Get(), FSTClassFieldSyntax, nullptr, nullptr, &out)) << err_LastInfo().text;
  EXPECT_EQ(out->GetClassId(), FSTClassFieldSyntax);
  EXPECT_EQ(EnumeratePaths(out), EnumeratePaths(source.Get()));
  uint32_t maxId = 0;
  ASSERT_FALSE(source->GetMaxStateId(&maxId));
  // Goes one past the highest source id, so an id the source never had must also come back as
  // unmapped.
  for (uint32_t id = 0; id <= maxId + 1; ++id) EXPECT_EQ(out->GetMappedStateId(id), FSTNoStateId) << id;
  out->DecRefCount();
}

// Reading on demand fails cleanly at every allocation, closing its file.
TEST_F(ConvertTest, OnDemandSourcesSurviveAllocationFailures) {
  TempDir dir;
  RandomFstOptions o;
  o.epsilons = true;
  Ref<FSTBuild> source = BuildFst(a, RandomFstDesc(41, o));
  std::vector<std::string> files;
  for (uint32_t cls : {FSTClassStatic, FSTClassCompact, FSTClassPacked2}) {
    files.push_back(dir.Path(std::string("f.") + FST::GetStringFromClass(cls)));
    FST* fst = nullptr;
    ASSERT_FALSE(FSTConvert(a, source.Get(), cls, nullptr, files.back().c_str(), &fst));
    fst->DecRefCount();
  }
  const int openBefore = OpenFileCount();
  // One capture spans all the sweeps, because each release of a mem: source prints statistics. No
  // ASSERT may be placed inside it.
  testing::internal::CaptureStdout();
  for (const std::string& f : files) {
    for (const char* prefix : {"odl:", "mem:"}) {
      SCOPED_TRACE(prefix + f);
      AllocFailureSweep([&](OOCAllocator& h) -> Error {
        FST* fst = nullptr;
        VX_TRY(FSTRead(h, nullptr, (prefix + f).c_str(), 0, &fst, nullptr));
        FILE* sink = std::tmpfile();
        // Printing walks the FST, so allocations made while states are read on demand fail in turn
        // as well, not only those made on opening. The error is kept until the sink is closed and
        // the FST released, then returned to the sweep.
        Error err = FSTPrint(h, fst, sink);
        std::fclose(sink);
        fst->DecRefCount();
        return err;
      });
    }
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(OpenFileCount(), openBefore);
}

// A stream that cannot seek, such as a pipe, is refused with a data error
// before anything is read: by the on-demand reader (which closes the file)
// and by the whole-file reader of conversion read-backs.
TEST_F(ConvertTest, UnseekableFilesAreRefused) {
  for (int mode : {0, 1, 2}) {
    // Modes 0 and 1 call the on-demand reader with its flag off and on; mode 2 calls the
    // whole-file reader.
    SCOPED_TRACE(mode);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "QFST", 4), 4);
    // With the writing end closed, an attempt to read would meet the end of the data and not block
    // the test.
    close(fds[1]);
    FILE* file = fdopen(fds[0], "rb");
    ASSERT_NE(file, nullptr);
    Error err;
    if (mode < 2) {
      FST* fst = nullptr;
      err = FSTReadFileOnDemand(a, nullptr, file, mode == 1, &fst);
      // On failure the on-demand reader has already closed the stream it was given, so the test
      // must not close it again. The whole-file reader leaves the stream to its caller, hence the
      // fclose in the other branch.
      EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);  // closed
    } else {
      uint8_t* data = nullptr;
      uint32_t size = 0;
      err = FSTReadWholeFile(a, file, &data, &size);
      EXPECT_EQ(data, nullptr);
      std::fclose(file);
    }
    EXPECT_EQ(err.Kind(), VX_ERRKIND_DATA);
    EXPECT_STREQ(err_LastInfo().text, "Cannot seek to buffer end");
  }
}

TEST_F(ConvertTest, PrettyMemorySizes) {
  // Units are powers of 1000, and a size moves to the next unit only when it is above the limit:
  // 1000 stays "1000", and 1001 becomes "1.0KB". The pairs sit on both sides of each limit.
  struct Case {
    uint32_t n;
    const char* text;
  } cases[] = {{0, "0"},          {1000, "1000"},         {1001, "1.0KB"},          {1000000, "1000.0KB"},
               {1000001, "1.0MB"}, {1000000000, "1000.0MB"}, {1000000001, "1.0GB"}, {4000000000u, "4.0GB"}};
  for (const Case& c : cases)
    EXPECT_EQ(Capture([&](FILE* f) { prettyPrintMemorySize(c.n, f); }), c.text) << c.n;
}

TEST_F(ConvertTest, InfoReport) {
  Ref<FSTInput> fst;
  // State 0 has two arcs, which gives the branch factor and the fan-out. Arc 0->2 has an epsilon
  // input and arc 1->3 an epsilon output, one of each. State 9 only loops on itself: it raises the
  // highest id to 9 but adds nothing to the state and arc counts.
  ASSERT_FALSE(ReadText(a, "0 1 5 6\n0 2 eps 3\n1 3 7 eps\n2 3 8 9\n3\n9 9 1\n", FSTTypeTransducer, &fst));
  std::string text = Info(fst.Get());
  // rfind with position 0 can only match at the start, so this checks how the report begins.
  EXPECT_EQ(text.rfind("--- fst --------------------------------\ntype\t\t\ttransducer\nclass\t\t\tinput\n", 0), 0u);
  auto r = Report(text);
  EXPECT_EQ(r["max branch factor"], "2");
  EXPECT_EQ(r["max state id"], "9");
  EXPECT_EQ(r["initial state id"], "0");
  EXPECT_EQ(r["initial fan-out"], "2");
  EXPECT_EQ(r["# states"], "4");  // state 9 is not reachable
  EXPECT_EQ(r["# final states"], "1");
  EXPECT_EQ(r["# arcs"], "4");
  EXPECT_EQ(r["# input epsilon arcs"], "1");
  EXPECT_EQ(r["# output epsilon arcs"], "1");
  // Uses count, since r[...] would create the missing entry.
  EXPECT_EQ(r.count("# epsilon arcs"), 0u);
  EXPECT_NE(text.find("--- memory -----------------------------\nmemory\t\t\t"), std::string::npos);

  // Without an initial state: no state or arc counts.
  FSTInput* empty = nullptr;
  ASSERT_FALSE(FSTInput::Create(a, a, nullptr, &empty));
  std::string bare = Info(empty);
  empty->DecRefCount();
  EXPECT_EQ(bare.find("# states"), std::string::npos);
  EXPECT_EQ(bare.find("initial state id"), std::string::npos);
  // The memory heading directly after the states heading shows that the states section is empty.
  EXPECT_NE(bare.find("max branch factor\t0\n--- states -----------------------------\n--- memory"),
            std::string::npos)
      << bare;
}

// OpenFst's numeric text, with the kit's label mapping undone (label 0 is
// epsilon, L + 1 is our L).
std::string FromOpenFstText(const std::string& text) {
  std::istringstream in(text);
  std::ostringstream out;
  // For example "0" becomes "eps" and "6" becomes "5".
  auto label = [](const std::string& s) { return s == "0" ? std::string("eps") : std::to_string(std::stol(s) - 1); };
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::vector<std::string> items;
    for (std::string item; f >> item;) items.push_back(item);
    // Four or more fields make an arc line: source, target, input, output and perhaps a weight.
    // fstprint leaves out a weight of zero, so it is written back: "0 1 6 7" becomes "0 1 5 6 0",
    // and "0 1 0 7 2" becomes "0 1 eps 6 2".
    if (items.size() >= 4) {
      out << items[0] << " " << items[1] << " " << label(items[2]) << " " << label(items[3]);
      out << " " << (items.size() > 4 ? items[4] : "0") << "\n";
    } else if (!items.empty()) {
      // Shorter lines name a final state, with or without a weight, and hold no labels to map.
      // Blank lines are dropped.
      out << line << "\n";
    }
  }
  return out.str();
}

TEST_F(ConvertTest, OpenFstTextReadsInAndCountsAgreeWithFstinfo) {
  TempDir dir;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    RandomFstOptions o;
    o.epsilons = true;
    o.weights = true;
    // Seeds 1 and 3 are acyclic; 2 and 4 may contain cycles.
    o.acyclic = seed % 2 == 1;
    // Trimmed first because our report counts reachable states only, while fstinfo counts every
    // state in the file; unreachable states would make the totals differ.
    FstDesc d = openfst::Connect(RandomFstDesc(seed, o));
    std::string printed = openfst::Run("fstcompile $IN | fstprint", openfst::ToText(d));
    std::string ours = dir.Write("fst.txt", FromOpenFstText(printed));
    FST* fst = nullptr;
    uint8_t* buffer = nullptr;
    ASSERT_FALSE(FSTRead(a, nullptr, ("txt:" + ours).c_str(), FSTTypeTransducer, &fst, &buffer))
        << err_LastInfo().text;
    FST* flat = nullptr;
    std::string path = dir.Path("fst.static");
    ASSERT_FALSE(FSTConvert(a, fst, FSTClassStatic, nullptr, path.c_str(), &flat));
    fst->DecRefCount();
    // The counts come from the static file the conversion wrote, so they cover text reading,
    // conversion and storage together, while fstinfo is given the description itself.
    auto ourInfo = Report(Info(flat));
    flat->DecRefCount();
    auto theirs = openfst::Info(d);
    EXPECT_EQ(ourInfo["# states"], theirs["# of states"]);
    EXPECT_EQ(ourInfo["# arcs"], theirs["# of arcs"]);
    EXPECT_EQ(ourInfo["# final states"], theirs["# of final states"]);
    EXPECT_EQ(ourInfo["# input epsilon arcs"], theirs["# of input epsilons"]);
    EXPECT_EQ(ourInfo["# output epsilon arcs"], theirs["# of output epsilons"]);
  }
}

}  // namespace

}  // namespace orvex
