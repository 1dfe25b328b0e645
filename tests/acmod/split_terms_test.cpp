/*
 * Runs terminals through the splitter and compares the pieces with literal tables: the orthography
 * is cut at blanks or the given characters, the transcriptions at underscores or doubled boundary
 * marks. A split result is copied into owned values and handed back before it is compared, so the
 * heap can be checked for leftovers afterwards. Further tests cover refused input, the plain deep
 * copy and failing allocations.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acmod/split_terms.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// An owned copy of one result terminal, usable after the sequence is returned. In the split cases
// further, read from the reserved field, is -1 on a piece that another follows and the input's 77
// on the last.
struct Term {
  std::string orth;
  intptr_t further;
  std::vector<std::string> trans;
  bool operator==(const Term& o) const { return orth == o.orth && further == o.further && trans == o.trans; }
};

// Used by the test library when a comparison fails; the brackets make blanks at the ends visible,
// as in [n u ].
std::ostream& operator<<(std::ostream& os, const Term& t) {
  os << "{" << t.orth << ", " << t.further << ",";
  for (const std::string& s : t.trans) os << " [" << s << "]";
  return os << "}";
}

// Builds strings straight from the result pointers, so an orthography must not be null here: a
// null one in the input has to come back as "". Sizes count the terminating zero.
std::vector<Term> Read(const VX_TERMINAL* r, uint32_t n) {
  std::vector<Term> out;
  for (uint32_t i = 0; i < n; ++i) {
    Term t{r[i].orthography, static_cast<intptr_t>(r[i].reserved), {}};
    for (uint32_t j = 0; j < r[i].nbrTranscriptions; ++j) {
      EXPECT_EQ(r[i].transcriptions[j].type, VX_TRANSTYPE_PHONETIC);
      const char* s = static_cast<const char*>(r[i].transcriptions[j].data);
      EXPECT_EQ(r[i].transcriptions[j].size, std::strlen(s) + 1);
      t.trans.push_back(s);
    }
    out.push_back(t);
  }
  return out;
}

struct Input {
  const char* orth;
  const char* text1;
  const char* text2 = nullptr;
};

// Runs a split of one terminal and reads the result.
struct Splitter {
  TestHeap heap;
  SplitTerms s{&heap.Allocator()};
  std::vector<VX_TRANSCRIPTION> trs;
  Error Split(const Input& in, const char* chars, uint32_t flags, SplitCallback cb, std::vector<Term>* out) {
    // Lets one Splitter serve several calls.
    trs.clear();
    for (const char* t : {in.text1, in.text2})
      if (t != nullptr) trs.push_back({VX_TRANSTYPE_PHONETIC, t, static_cast<uint32_t>(std::strlen(t) + 1)});
    // Takes trs.data() only after the pushes, because growth moves the elements.
    VX_TERMINAL term{in.orth, 77, trs.data(), static_cast<uint32_t>(trs.size())};
    VX_TERMINAL* r = nullptr;
    uint32_t n = 0;
    // A refused split leaves here with *out untouched and nothing to return; the destructor then
    // shows that it left no block behind.
    VX_TRY(s.FetchSplitTermSeq2(&term, 1, chars, flags, cb, nullptr, &r, &n));
    *out = Read(r, n);
    s.ReturnSplitTermSeq(r);
    return kOk;
  }
  // This body runs before the members are destroyed, so s may not hold a heap block of its own by
  // now.
  ~Splitter() { EXPECT_EQ(heap.LiveBlocks(), 0u); }
};

// Answers for a share with nothing between its boundary marks: "#x###" gives "#x#" and the unsure
// "##". 1 keeps that share, 0 drops it.
int Keep(const char*, void*) { return 1; }
int Drop(const char*, void*) { return 0; }

TEST(SplitTermsTest, SplitsAndCopies) {
  using V = std::vector<Term>;
  struct Case {
    const char* name;
    Input in;
    const char* chars;
    // 1 drops a repeated transcription within a piece: "x_y" and "x__z" both give "x" to the first
    // word, which then keeps one. 2 removes a piece left without transcriptions, so the result may
    // end with a -1 piece.
    uint32_t flags;
    SplitCallback cb;
    V want;
  } cases[] = {
      {"two words", {"new york", "n u __ j O r k"}, nullptr, 0, nullptr,
       {{"new", -1, {"n u "}}, {"york", 77, {" j O r k"}}}},
      {"no word marker", {"new york", "nujOrk"}, nullptr, 0, nullptr, {{"new york", 77, {"nujOrk"}}}},
      {"single underscores", {"a b", "x_y", "x__z"}, nullptr, 0, nullptr,
       {{"a", -1, {"x", "x"}}, {"b", 77, {"y", "z"}}}},
      {"duplicates dropped", {"a b", "x_y", "x__z"}, nullptr, 1, nullptr,
       {{"a", -1, {"x"}}, {"b", 77, {"y", "z"}}}},
      {"boundary marks wrap", {"a b", "#x##y#"}, nullptr, 0, nullptr, {{"a", -1, {"#x#"}}, {"b", 77, {"#y#"}}}},
      {"unsure share kept", {"a b", "#x###"}, nullptr, 0, Keep, {{"a", -1, {"#x#"}}, {"b", 77, {"##"}}}},
      {"unsure share dropped", {"a b", "#x###"}, nullptr, 0, Drop, {{"a", -1, {"#x#"}}, {"b", 77, {}}}},
      {"empty terminal removed", {"a b", "#x###"}, nullptr, 2, Drop, {{"a", -1, {"#x#"}}}},
      {"null orthography", {nullptr, "p_q_r"}, nullptr, 0, nullptr,
       {{"", -1, {"p"}}, {"", -1, {"q"}}, {"", 77, {"r"}}}},
      {"hyphens only", {"rock-n roll", "r O k __ n r @U l"}, "-", 0, nullptr,
       {{"rock", -1, {"r O k "}}, {"n roll", 77, {" n r @U l"}}}},
      {"a blank as none", {"new york", "n u __ j O r k"}, " ", 0, nullptr,
       {{"new", -1, {"n u "}}, {"york", 77, {" j O r k"}}}},
      {"one word", {"  york  ", "j O r k"}, nullptr, 0, nullptr, {{"  york  ", 77, {"j O r k"}}}},
      {"utf-8 splitting", {"\xC3\xA4x\xC3\xA4y", "a_b"}, "\xC3\xA4", 0, nullptr,
       {{"x", -1, {"a"}}, {"y", 77, {"b"}}}},
  };
  for (const Case& c : cases) {
    Splitter sp;
    V got;
    ASSERT_FALSE(sp.Split(c.in, c.chars, c.flags, c.cb, &got)) << c.name << " " << err_LastInfo().text;
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(SplitTermsTest, RefusedInputs) {
  Splitter sp;
  std::vector<Term> got;
  EXPECT_EQ(sp.Split({"a b", "x_y"}, nullptr, 4, nullptr, &got).Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "flags");
  // The byte 0xFF occurs nowhere in valid UTF-8.
  EXPECT_EQ(sp.Split({"a b", "x_y"}, "\xFF", 0, nullptr, &got).Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA));
  EXPECT_STREQ(err_LastInfo().text, "invalid splitting character string");
  // A malformed orthography with splitting characters.
  EXPECT_EQ(sp.Split({"a\xC3", "x_y"}, "-", 0, nullptr, &got).Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA));
  VX_TRANSCRIPTION units{VX_TRANSTYPE_SPEECH_UNITS, "ab", 2};
  VX_TERMINAL t{"a b", 0, &units, 1};
  VX_TERMINAL* r = nullptr;
  // Starts at a nonzero value so that the zero expected below shows that the failing call wrote
  // it.
  uint32_t n = 9;
  EXPECT_EQ(sp.s.FetchSplitTermSeq(&t, 1, nullptr, false, &r, &n).Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA));
  EXPECT_STREQ(err_LastInfo().text, "Supported only VX_TRANSTYPE_PHONETIC type of transcriptions");
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(sp.s.CopyTermSeq(&t, 1, &r, &n).Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA));
}

// A copy leaves "a_b" whole and keeps each reserved value, with no -1.
TEST(SplitTermsTest, CopyIsDeep) {
  Splitter sp;
  VX_TRANSCRIPTION tr[] = {{VX_TRANSTYPE_PHONETIC, "a_b", 4}};
  VX_TERMINAL t[] = {{nullptr, 5, tr, 1}, {"x", 6, nullptr, 0}};
  VX_TERMINAL* r = nullptr;
  uint32_t n = 0;
  ASSERT_FALSE(sp.s.CopyTermSeq(t, 2, &r, &n));
  EXPECT_EQ(Read(r, n), (std::vector<Term>{{"", 5, {"a_b"}}, {"x", 6, {}}}));
  EXPECT_NE(r[0].transcriptions[0].data, tr[0].data);
  sp.s.ReturnSplitTermSeq(r);
  // An empty copy succeeds too, and its result goes back the same way.
  ASSERT_FALSE(sp.s.CopyTermSeq(t, 0, &r, &n));
  EXPECT_EQ(n, 0u);
  sp.s.ReturnSplitTermSeq(r);
}

TEST(SplitTermsTest, SplitSurvivesEveryAllocationFailure) {
  VX_TRANSCRIPTION tr[] = {{VX_TRANSTYPE_PHONETIC, "n u __ j O r k", 15}, {VX_TRANSTYPE_PHONETIC, "#x###", 6}};
  // With "-" as the splitting character only "a-b" is cut. Its second share "##" is refused by
  // Drop, and flags 3 then remove the empty "b", so the sweep also passes through the removal.
  VX_TERMINAL t[] = {{"new york", 1, tr, 1}, {"a-b", 2, tr + 1, 1}, {"one", 3, tr, 1}};
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    SplitTerms s(&a);
    VX_TERMINAL* r = nullptr;
    uint32_t n = 0;
    VX_TRY(s.FetchSplitTermSeq2(t, 3, "-", 3, Drop, nullptr, &r, &n));
    s.ReturnSplitTermSeq(r);
    return kOk;
  });
}

}  // namespace

}  // namespace orvex
