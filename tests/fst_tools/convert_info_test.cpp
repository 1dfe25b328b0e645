#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "fst/tools/fst_convert.h"
#include "fst/tools/fst_input.h"
#include "fst/tools/fst_writers.h"
#include "support/fst_openfst.h"
#include "support/fst_testkit.h"
#include "support/test_heap.h"
#include "tools_kit.h"

namespace orvex {

namespace {

struct ConvertTest : ::testing::Test {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }

  std::string Info(FST* fst) {
    return Capture([&](FILE* f) { EXPECT_FALSE(FSTInfo(a, fst, f)); });
  }
  std::string Print(FST* fst) {
    return Capture([&](FILE* f) { EXPECT_FALSE(FSTPrint(a, fst, f)); });
  }
};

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

std::string Print0(const PathMap& paths) {
  std::ostringstream os;
  for (const auto& [key, weight] : paths) os << Keys({key}) << weight << ";";
  return os.str();
}

// "name<tabs>value" lines of the report.
std::map<std::string, std::string> Report(const std::string& text) {
  std::map<std::string, std::string> m;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    size_t value = line.find_first_not_of('\t', tab);
    std::string name = line.substr(0, tab);
    while (!name.empty() && name.back() == ' ') name.pop_back();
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
    std::vector<std::pair<LabelString, LabelString>> keys;
    PathMap all = EnumeratePaths(fst);
    for (const auto& [key, weight] : all) keys.push_back(key);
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
      ASSERT_FALSE(FSTConvert(a, source.Get(), cls, nullptr, file ? path.c_str() : nullptr, &out))
          << err_LastInfo().text;
      EXPECT_EQ(out->GetClassId(), cls);
      bool renumbered = cls == FSTClassPacked || cls == FSTClassPacked2;
      EXPECT_EQ(paths(out, !renumbered), renumbered ? wantKeys : wantFull);
      out->DecRefCount();
      if (file) {
        // The file holds the stored FST: it reads back through a source string.
        FST* again = nullptr;
        uint8_t* buffer = nullptr;
        ASSERT_FALSE(FSTRead(a, nullptr, ("bin:" + path).c_str(), 0, &again, &buffer));
        EXPECT_EQ(paths(again, !renumbered), renumbered ? wantKeys : wantFull);
        again->DecRefCount();
        a.Free(buffer);
      }
    }
  }
  FST* out = reinterpret_cast<FST*>(1);
  Error err = FSTConvert(a, source.Get(), 5, nullptr, nullptr, &out);
  EXPECT_EQ(err.Kind(), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "fstClass");
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(FSTConvert(a, source.Get(), FSTClassPacked3, "CNC", nullptr, &out).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_EQ(FSTConvert(a, source.Get(), FSTClassFieldSyntax, nullptr, nullptr, &out).Kind(),
            VX_ERRKIND_NOT_SUPPORTED);
  // A file that cannot be written is a data error.
  err = FSTConvert(a, source.Get(), FSTClassPacked, nullptr, dir.Path("no/such/dir").c_str(), &out);
  EXPECT_EQ(err.Kind(), VX_ERRKIND_DATA);
  EXPECT_STREQ(err_LastInfo().text, "Cannot open file for writing");
  EXPECT_EQ(FSTConvert(a, source.Get(), FSTClassStatic, nullptr, dir.Path("no/such/dir").c_str(), &out).Kind(),
            VX_ERRKIND_DATA);
}

TEST_F(ConvertTest, PrettyMemorySizes) {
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
  ASSERT_FALSE(ReadText(a, "0 1 5 6\n0 2 eps 3\n1 3 7 eps\n2 3 8 9\n3\n9 9 1\n", FSTTypeTransducer, &fst));
  std::string text = Info(fst.Get());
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
  EXPECT_EQ(r.count("# epsilon arcs"), 0u);
  EXPECT_NE(text.find("--- memory -----------------------------\nmemory\t\t\t"), std::string::npos);

  // Without an initial state: no state or arc counts.
  FSTInput* empty = nullptr;
  ASSERT_FALSE(FSTInput::Create(a, a, nullptr, &empty));
  std::string bare = Info(empty);
  empty->DecRefCount();
  EXPECT_EQ(bare.find("# states"), std::string::npos);
  EXPECT_EQ(bare.find("initial state id"), std::string::npos);
  EXPECT_NE(bare.find("max branch factor\t0\n--- states -----------------------------\n--- memory"),
            std::string::npos)
      << bare;
}

// OpenFst's numeric text, with the kit's label mapping undone (label 0 is
// epsilon, L + 1 is our L).
std::string FromOpenFstText(const std::string& text) {
  std::istringstream in(text);
  std::ostringstream out;
  auto label = [](const std::string& s) { return s == "0" ? std::string("eps") : std::to_string(std::stol(s) - 1); };
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::vector<std::string> items;
    for (std::string item; f >> item;) items.push_back(item);
    if (items.size() >= 4) {
      out << items[0] << " " << items[1] << " " << label(items[2]) << " " << label(items[3]);
      out << " " << (items.size() > 4 ? items[4] : "0") << "\n";
    } else if (!items.empty()) {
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
    o.acyclic = seed % 2 == 1;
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
