// The tree context over a loaded tiny model: term sequences added against a
// brute-force unrolling of their transcriptions, the lexicon's two forms,
// archive and reload, merges against building from both inputs, the
// stream's checks and the allocation-failure sweeps.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "context/tree/tree_context.h"
#include "platform/stream/byte_order.h"
#include "support/fst_grammar_stream.h"
#include "tree_context_util.h"

namespace orvex {
namespace {

// Each sequence is a list of terminals, each with its own list of pronunciations, and each choice
// of one pronunciation per terminal becomes a path. The third sequence offers 2 and then 3
// pronunciations, so it yields 2 x 3 = 6 paths. TreePaths reads the tree that was built, Unrolled
// expands the same input separately, and the two must agree.
TEST(TreeContextAdd, PathsEqualTheUnrolledTranscriptions) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  TreeContext* ctx = nullptr;
  ASSERT_FALSE(TreeContext::CreateForBuilder(a, a, m.model, 0, true, &ctx)) << LastText();
  Seqs all;
  const std::vector<Seq> adds = {
      {{{8, {1, 2}}}},                                  // one word, one pronunciation
      {{{8, {1, 2}}}},                                  // the same again: a second word end
      {{{8, {2}}, {8, {1, 1}}}, {{8, {2, 1}}, {8, {3}}, {8, {1}}}},  // 2 x 3 paths
      {{{1, "ab"}}},                                    // phonetic, through the model
  };
  for (const Seq& s : adds) {
    // Filled with 7 beforehand so that an entry AddTermSeq leaves untouched shows up in the checks
    // below.
    uint32_t status[3] = {7, 7, 7};
    Terms t(s);
    ASSERT_FALSE(ctx->AddTermSeq(t.terms.data(), t.Count(), status)) << LastText();
    EXPECT_EQ(status[0], 1u);
    EXPECT_EQ(status[1], kTermNone);
    EXPECT_EQ(status[2], kTermNone);
    all.push_back(s);
  }
  EXPECT_EQ(TreePaths(*ctx), Unrolled(*ctx, all));
  const TreeCtxInfo& info = *ctx->BorrowInfo();
  // Totals count what was added, not what is distinct: the repeated word counts again, and each
  // terminal is one word. That gives 5 words, 8 pronunciations and 13 units, the last 2 units
  // coming from the phonetic "ab".
  EXPECT_EQ(info.wordCount, 1u + 1 + 2 + 1);
  EXPECT_EQ(info.pronCount, 1u + 1 + 2 + 3 + 1);
  EXPECT_EQ(info.lexUnitCount, 2u + 2 + 1 + 2 + 2 + 1 + 1 + 2);
  EXPECT_EQ(info.byteUnits, 1u);
  // The two equal words share their path; its last node has both word ends.
  std::map<int32_t, std::vector<uint16_t>> byWord;
  for (const auto& p : TreePaths(*ctx)) byWord[p.second] = p.first;
  // Five words but four keys: paths end in one word id per sequence, so the two-terminal sequence
  // adds a single key. The size has to be checked before the lookups below, because operator[]
  // inserts an empty path for a missing word and two empty paths would compare equal.
  EXPECT_EQ(byWord.size(), 4u);
  EXPECT_EQ(byWord[0], byWord[1]);
  // The equal words count as two paths here, since a path is told apart by its word end as well as
  // by its nodes: 1 + 1 + 6 + 1 = 9.
  EXPECT_EQ(TreePaths(*ctx).size(), 1u + 1 + 6 + 1);
  EXPECT_EQ(LexWords(*ctx)[0], LexWords(*ctx)[1]);
  EXPECT_EQ(ctx->BorrowIdMap()->GetNbrIDs(), info.wordCount);
  ctx->DecRefCount();
}

// A terminal that cannot be used is reported through the status array while the call itself
// returns no error, so callers have to look at both. The sequence is refused as a whole: its
// usable terminals must not leave words, strings or ids behind either.
TEST(TreeContextAdd, AnUnusableTerminalChangesNothing) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  TreeContext* ctx = nullptr;
  ASSERT_FALSE(TreeContext::CreateForBuilder(a, a, m.model, 0, true, &ctx));
  ASSERT_FALSE(ctx->CreateStringPool(kContextFlatStrings));
  Terms first({{{8, {1}}}}, {"a"});
  uint32_t status[3];
  ASSERT_FALSE(ctx->AddTermSeq(first.terms.data(), 1, status));
  // Taken after one good addition, so the comparison covers a lexicon that already has content;
  // the string and id counts of 1 below come from that same addition.
  const std::vector<uint8_t> before = LexBytes(*ctx);
  struct Case {
    const char* name;
    Seq seq;
    // Expected status: 0 for refused, then the index of the offending terminal, then the index of
    // its pronunciation. The second case gives {0, 1, kTermNone} because terminal 1 has no
    // pronunciation to point at.
    uint32_t want[3];
  } cases[] = {
      {"unsupported type", {{{4, "x"}}}, {0, 0, 0}},
      {"second terminal without transcriptions", {{{8, {1}}}, {}}, {0, 1, kTermNone}},
  };
  for (const Case& c : cases) {
    Terms t(c.seq, std::vector<const char*>(c.seq.size(), "w"));
    ASSERT_FALSE(ctx->AddTermSeq(t.terms.data(), t.Count(), status)) << c.name;
    EXPECT_EQ(std::vector<uint32_t>(status, status + 3), std::vector<uint32_t>(c.want, c.want + 3)) << c.name;
    EXPECT_EQ(LexBytes(*ctx), before) << c.name;
    EXPECT_EQ(ctx->GetNbrStrings(), 1u) << c.name;
    EXPECT_EQ(ctx->BorrowIdMap()->GetNbrIDs(), 1u) << c.name;
  }
  ctx->DecRefCount();
}

// A type 2 pronunciation ends the byte form even when its units are as small as 5, 6 and 7. The
// first sequence is added while the lexicon still holds bytes, so its units have to survive the
// change of form.
TEST(TreeContextAdd, StatePronunciationTurnsTheLexiconWide) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  TreeContext* ctx = nullptr;
  ASSERT_FALSE(TreeContext::CreateForBuilder(a, a, m.model, 0, true, &ctx));
  Seqs all = {{{{8, {1, 2}}}}, {{{8, {3}}, {2, {5, 6, 7}}}}};
  for (const Seq& s : all) {
    Terms t(s);
    uint32_t status[3];
    ASSERT_FALSE(ctx->AddTermSeq(t.terms.data(), t.Count(), status)) << LastText();
    ASSERT_EQ(status[0], 1u);
  }
  EXPECT_EQ(ctx->BorrowInfo()->byteUnits, 0u);
  // The type 8 pronunciations read back as type 1, including the one added together with the type
  // 2 one, which keeps its type.
  EXPECT_EQ(LexWords(*ctx), (std::vector<std::vector<Pron>>{{{1, {1, 2}}}, {{1, {3}}, {2, {5, 6, 7}}}}));
  EXPECT_EQ(TreePaths(*ctx), Unrolled(*ctx, all));
  ctx->DecRefCount();
}

TEST(TreeLexiconTest, ByteFormKeepsOnlyByteUnits) {
  // A unit above 255 cannot be stored as a byte: the lexicon turns wide
  // instead of keeping its low byte.
  TestHeap heap;
  TreeLexicon lex(&heap.Allocator());
  ASSERT_FALSE(lex.InitEmpty(0, 0));
  // 255 is the largest unit a byte can hold. Cut down to its low byte, 300 (0x12C) would read back
  // as 44 (0x2C).
  const uint16_t small[] = {7, 255}, wide[] = {300};
  const uint32_t one = 1;
  TreePron p{8, small, 2};
  ASSERT_FALSE(lex.AppendWords(1, &one, &p, 1));
  EXPECT_EQ(lex.Info().byteUnits, 1u);
  p = TreePron{8, wide, 1};
  ASSERT_FALSE(lex.AppendWords(1, &one, &p, 1));
  EXPECT_EQ(lex.Info().byteUnits, 0u);
  // The first word is read again after the change, so units stored as bytes must come back with
  // the same values from the wide form.
  EXPECT_EQ(Words(lex), (std::vector<std::vector<Pron>>{{{1, {7, 255}}}, {{1, {300}}}}));
}

TEST(TreeLexiconTest, GrowsAcrossManyAddsAndRoundTrips) {
  TestHeap heap;
  TreeLexicon lex(&heap.Allocator());
  // 5 and 6 are the start and stop word ids; they differ from each other so that a reload that
  // swapped them would be noticed below.
  ASSERT_FALSE(lex.InitEmpty(5, 6));
  std::vector<std::vector<Pron>> want;
  for (uint16_t w = 0; w < 200; ++w) {
    // The first pronunciation has w % 5 units, so every fifth word starts with an empty one. All
    // units stay at or below 127, which means that no unit value can turn this lexicon wide.
    std::vector<uint16_t> u0(w % 5, uint16_t(w & 0x7F)), u1 = {uint16_t(w % 7), 9};
    const uint32_t counts[] = {w % 3 == 0 ? 2u : 1u};
    // Only words divisible by 3 use the second entry. 150 is one of them, so its type 2
    // pronunciation {3, 9} really is added, after 150 words were stored in byte form.
    TreePron prons[] = {{8, u0.data(), uint32_t(u0.size())}, {w == 150 ? 2u : 8u, u1.data(), 2}};
    ASSERT_FALSE(lex.AppendWords(1, counts, prons, counts[0]));
    want.push_back({{1, u0}});
    if (counts[0] == 2) want.back().push_back({uint16_t(w == 150 ? 2 : 1), u1});
  }
  // Word 150 turned the lexicon wide; its earlier words read as type 1.
  EXPECT_EQ(Words(lex), want);
  std::vector<uint8_t> bytes = Stored(lex);
  TreeLexicon back(&heap.Allocator());
  ASSERT_FALSE(back.Read(bytes.data(), uint32_t(bytes.size()))) << LastText();
  EXPECT_EQ(Words(back), want);
  // Storing the reloaded lexicon must reproduce the bytes exactly, which also covers header fields
  // that Words does not show.
  EXPECT_EQ(Stored(back), bytes);
  EXPECT_EQ(back.Info().startWordId, 5u);
  EXPECT_EQ(back.Info().stopWordId, 6u);
}

// Stored lexicons whose counts or offsets do not fit the section.
TEST(TreeLexiconTest, ReaderRefusesCountsAndOffsetsOutsideTheSection) {
  TestHeap heap;
  TreeLexicon lex(&heap.Allocator());
  ASSERT_FALSE(lex.InitEmpty(0, 0));
  const uint16_t u[] = {1, 2, 3};
  const uint32_t counts[] = {2, 1};
  const TreePron prons[] = {{8, u, 3}, {8, u, 1}, {8, u + 1, 2}};
  // The first word takes pronunciations {1, 2, 3} and {1}, the second takes {2, 3}: 3 + 1 + 2 = 6
  // units in all.
  ASSERT_FALSE(lex.AppendWords(2, counts, prons, 3));
  const std::vector<uint8_t> good = Stored(lex);
  // Lex 1 + 6 bytes -> 8; begin-of-words at 192 (3 entries), offsets at 204.
  struct Case {
    const char* name;
    // Byte position of the 32-bit value to overwrite; 0 means that nothing is overwritten. The
    // offsets start at 204 and there is one more of them than pronunciations, so the last of the
    // four sits at 204 + 3 * 4 = 216.
    uint32_t at;
    // The huge counts test the size arithmetic: the table of words has one entry more than there
    // are words, and 0xFFFFFFFF + 1 is 0 in 32 bits, so a wrapped sum would seem to fit the
    // section.
    uint32_t value;
    // Number of bytes dropped from the end of the section.
    size_t cut;
  } cases[] = {
      {"fits", 0, 0, 0},
      {"truncated", 0, 0, 1},
      {"word count past the section", kTreeLexWordCountAt, 4, 0},
      {"word count huge", kTreeLexWordCountAt, 0xFFFFFFFFu, 0},
      {"pronunciation count past the section", kTreeLexPronCountAt, 9, 0},
      {"unit count huge", kTreeLexUnitCountAt, 0xFFFFFFF0u, 0},
      {"first word not at the first pronunciation", 192, 4, 0},
      {"word entry past the end", 196, 9, 0},
      {"offsets going back", 208, 0, 0},
      {"end offset not the lex end", 216, 6, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    if (c.at != 0) vx_PutU32LE(b.data() + c.at, c.value);
    b.resize(b.size() - c.cut);
    TreeLexicon r(&heap.Allocator());
    Error e = r.Read(b.data(), uint32_t(b.size()));
    // The unchanged bytes must load. Without this control, each refusal below could come from a
    // bad base instead of the one change its case makes.
    if (std::string(c.name) == "fits") {
      EXPECT_FALSE(e) << LastText();
      continue;
    }
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA) << c.name;
    EXPECT_EQ(LastText(), "Corrupted BINBLOCKTREECONTEXT_SECTIONID_PRONS section!") << c.name;
  }
}

// The tree type is 1 here so that a reload falling back to type 0 would be caught. Both kinds of
// string pool go through the same round trip.
TEST(TreeContextStream, ArchiveReloadsWithTheSamePathsStringsAndIds) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  // A flat list of strings is archived too (it used to be left out, and
  // the words lost their strings on reload).
  for (uint32_t strings : {kContextFlatStrings, 0u}) {
    TreeContext* ctx = nullptr;
    ASSERT_FALSE(TreeContext::CreateForBuilder(a, a, m.model, 1, true, &ctx));
    ASSERT_FALSE(ctx->CreateStringPool(strings));
    Seqs all = {{{{8, {1, 2}}}}, {{{8, {2}}, {8, {1, 1}}}, {{8, {3}}}}};
    AddAll(*ctx, all, {{"one"}, {"two", "three"}}, {{41}, {42, 43}});
    std::vector<uint8_t> bytes = ArchiveToBytes(*ctx);
    ASSERT_FALSE(bytes.empty());
    TreeContext* back = LoadTree(a, m.model, bytes);
    ASSERT_NE(back, nullptr) << strings;
    EXPECT_EQ(TreePaths(*back), TreePaths(*ctx));
    EXPECT_EQ(TreePaths(*back), Unrolled(*back, all));
    EXPECT_EQ(LexBytes(*back), LexBytes(*ctx));
    EXPECT_EQ(back->BorrowTdTree()->type, 1u);
    EXPECT_EQ(Strings(*back), (std::vector<std::string>{"one", "two", "three"})) << strings;
    EXPECT_EQ(UserIds(*back), (std::vector<uint32_t>{41, 42, 43}));
    EXPECT_EQ(back->CalcAccuracy(), ctx->CalcAccuracy());
    // The reloaded context grows on like the original.
    AddAll(*back, {{{{8, {3, 3}}}}}, {{"four"}}, {{44}});
    // The same sequence goes into the original and the reloaded context. Equal results show that
    // the loaded dictionary, tree, lexicon and maps can still be extended, not just read.
    AddAll(*ctx, {{{{8, {3, 3}}}}}, {{"four"}}, {{44}});
    EXPECT_EQ(TreePaths(*back), TreePaths(*ctx));
    EXPECT_EQ(Strings(*back), Strings(*ctx));
    back->DecRefCount();
    ctx->DecRefCount();
  }
}

TEST(TreeContextStream, UserIdsAndComputedAccuracy) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  TreeContext* ctx = nullptr;
  ASSERT_FALSE(TreeContext::CreateForBuilder(a, a, m.model, 0, true, &ctx));
  AddAll(*ctx, {{{{8, {1}}}}, {{{8, {2}}}}}, {{nullptr}, {nullptr}}, {{7}, {0xFFFFFFFFu}});
  uint32_t hi = 0, lo = 0;
  // The id 0xFFFFFFFF reads back as kNoUserId in both halves, just like word 2, which was never
  // added. Neither lookup is an error, so callers must compare the values to learn that a word has
  // no id.
  const struct {
    uint32_t word, hi, lo;
  } cases[] = {{0, 0, 7}, {1, kNoUserId, kNoUserId}, {2, kNoUserId, kNoUserId}};
  for (const auto& c : cases) {
    ASSERT_FALSE(ctx->GetUserID(c.word, &hi, &lo));
    EXPECT_EQ(hi, c.hi) << c.word;
    EXPECT_EQ(lo, c.lo) << c.word;
  }
  EXPECT_TRUE(ctx->HasUserIDs());
  uint32_t v = 0;
  ASSERT_FALSE(ctx->Compute(VX_CTXPARAM_SECOND_PASS_COMPUTED, &v));
  EXPECT_EQ(v, ctx->CalcAccuracy());
  EXPECT_LE(v, kTreeContextMaxAccuracy);
  void* itf = nullptr;
  for (uint32_t iid : {VX_IID_ITREECONTEXT, VX_IID_ICTXTREE, VX_IID_IARCHIVABLE, VX_IID_IMERGEABLECTX,
                       VX_IID_ICONTEXT}) {
    // Cleared each round so that the pointer from the previous interface cannot satisfy the null
    // check.
    itf = nullptr;
    EXPECT_FALSE(ctx->QueryInterface(iid, &itf)) << std::hex << iid;
    EXPECT_NE(itf, nullptr);
  }
  // The cast picks the ICtxTree part of the object, whose address can differ from that of the
  // object itself.
  EXPECT_EQ(ctx->GetDpInterface(), static_cast<ICtxTree*>(ctx));
  ctx->DecRefCount();
}

TEST(TreeContextStream, LoaderRefusesBrokenStreams) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  TreeContext* ctx = nullptr;
  ASSERT_FALSE(TreeContext::CreateForBuilder(a, a, m.model, 0, true, &ctx));
  // No string pool is created, so the id map alone ties words to something outside the context.
  // Dropping that section leaves neither ids nor strings, which the loader refuses.
  AddAll(*ctx, {{{{8, {1, 2}}}}}, {{nullptr}}, {{1}});
  const std::vector<uint8_t> good = ArchiveToBytes(*ctx);
  ctx->DecRefCount();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t kind;
    std::string text;
  } cases[] = {
      {"dictionary missing", Rewrite(a, good, BINBLOCKTREECONTEXT_SECTIONID_HMMDICT), VX_ERRKIND_DATA,
       "Buffer is missing section BINBLOCKTREECONTEXT_SECTIONID_HMMDICT or section occurs more than once"},
      {"tree missing", Rewrite(a, good, BINBLOCKTREECONTEXT_SECTIONID_TDTREE), VX_ERRKIND_DATA,
       "Buffer is missing section BINBLOCKTREECONTEXT_SECTIONID_TDTREE or section occurs more than once"},
      {"lexicon missing", Rewrite(a, good, BINBLOCKTREECONTEXT_SECTIONID_PRONS), VX_ERRKIND_DATA,
       "Buffer is missing section BINBLOCKTREECONTEXT_SECTIONID_PRONS or section occurs more than once"},
      {"no ids and no strings", Rewrite(a, good, BINBLOCKTREECONTEXT_SECTIONID_IDMAP), VX_ERRKIND_DATA,
       "Buffer is missing section BINBLOCKTREECONTEXT_SECTIONID_IDMAP or BINBLOCKTREECONTEXT_VERSION_STRINGMAP"},
      {"lexicon cut short", Rewrite(a, good, 0, [](std::vector<uint8_t>& p) { p.resize(p.size() - 4); }),
       VX_ERRKIND_DATA, "Corrupted BINBLOCKTREECONTEXT_SECTIONID_PRONS section!"},
      {"other block type", Rewrite(a, good, 0, nullptr, 0x1234u), VX_ERRKIND_DATA, "Wrong Buffer Type"},
      {"newer major version", Rewrite(a, good, 0, nullptr, 0, 0x30000u), VX_ERRKIND_VERSION, ""},
  };
  for (const Case& c : cases) {
    BinBlockStreamReader* r = nullptr;
    // Opening the container must succeed in every case, also with a changed type or version, so
    // that the refusal comes from TreeContext::Create.
    ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, c.bytes.data(), uint32_t(c.bytes.size()), 0, &r))
        << c.name;
    TreeContext* t = nullptr;
    Error e = TreeContext::Create(a, a, m.model, *r, nullptr, nullptr, nullptr, &t);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e.Kind(), c.kind) << c.name << ": " << LastText();
    // An empty text means that only the kind of error is compared.
    if (!c.text.empty()) {
      EXPECT_EQ(LastText(), c.text) << c.name;
    }
    EXPECT_EQ(t, nullptr);
    r->DecRefCount();
  }
}

// Merging B into A gives what adding A's and then B's sequences gives.
TEST(TreeContextMerge, EqualsBuildingFromBothInputs) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  struct Case {
    const char* name;
    Seqs first, second;
    // Byte form survives only if both inputs have it; a type 2 pronunciation on either side makes
    // the merged lexicon wide.
    uint32_t wantByteUnits;
  } cases[] = {
      {"byte and byte", {{{{8, {1, 2}}}}, {{{8, {2}}}, {{8, {1}}}}}, {{{{8, {1, 2}}}}, {{{8, {3, 1}}}}}, 1},
      {"byte and wide", {{{{8, {1, 2}}}}}, {{{{2, {5, 6}}}}, {{{8, {2, 1}}, {8, {4}}}}}, 0},
      {"wide and byte", {{{{2, {5, 6}}, {8, {1}}}}}, {{{{8, {1, 2}}}}}, 0},
      {"into an empty one", {}, {{{{8, {1, 2}}}}}, 1},
  };
  for (uint32_t strings : {kContextFlatStrings, 0u})
  for (const Case& c : cases) {
    SCOPED_TRACE(strings);
    auto names = [](const Seqs& s, const char* p) {
      std::vector<std::vector<const char*>> n;
      for (const Seq& q : s) n.push_back(std::vector<const char*>(q.size(), p));
      return n;
    };
    // One id per sequence, repeated for each of its words: with base 10, sequences of one and two
    // terminals get {10} and {11, 11}. The second input counts from 20, so the merged list shows
    // which input each word came from.
    auto ids = [](const Seqs& s, uint32_t base) {
      std::vector<std::vector<uint32_t>> n;
      for (const Seq& q : s) n.push_back(std::vector<uint32_t>(q.size(), base++));
      return n;
    };
    TreeContext *x = nullptr, *y = nullptr, *both = nullptr;
    ASSERT_FALSE(TreeContext::CreateForBuilder(a, a, m.model, 0, true, &x));
    ASSERT_FALSE(TreeContext::CreateForBuilder(a, a, m.model, 0, true, &y));
    ASSERT_FALSE(TreeContext::CreateForBuilder(a, a, m.model, 0, true, &both));
    // All three get the same kind of pool, also the context that stays empty until the merge.
    for (TreeContext* t : {x, y, both}) ASSERT_FALSE(t->CreateStringPool(strings));
    AddAll(*x, c.first, names(c.first, "x"), ids(c.first, 10));
    AddAll(*y, c.second, names(c.second, "y"), ids(c.second, 20));
    AddAll(*both, c.first, names(c.first, "x"), ids(c.first, 10));
    AddAll(*both, c.second, names(c.second, "y"), ids(c.second, 20));
    // Merge reads an archived stream, not a live context, so y is stored first.
    const std::vector<uint8_t> other = ArchiveToBytes(*y);
    ASSERT_FALSE(x->Merge(other.data(), uint32_t(other.size()), 0)) << c.name << ": " << LastText();
    EXPECT_EQ(x->BorrowInfo()->byteUnits, c.wantByteUnits) << c.name;
    EXPECT_EQ(LexBytes(*x), LexBytes(*both)) << c.name;
    EXPECT_EQ(StatePaths(*x), StatePaths(*both)) << c.name;
    EXPECT_EQ(Strings(*x), Strings(*both)) << c.name;
    EXPECT_EQ(UserIds(*x), UserIds(*both)) << c.name;
    for (TreeContext* t : {x, y, both}) t->DecRefCount();
  }
}

// The two contexts lack opposite things: x has ids but no strings, y has strings but no ids.
// Merging either into the other must therefore fail, each time over a different section.
TEST(TreeContextMerge, RefusesStreamsThatDoNotFit) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  TreeContext *x = nullptr, *y = nullptr;
  ASSERT_FALSE(TreeContext::CreateForBuilder(a, a, m.model, 0, true, &x));
  ASSERT_FALSE(TreeContext::CreateForBuilder(a, a, m.model, 0, false, &y));
  ASSERT_FALSE(y->CreateStringPool(kContextFlatStrings));
  AddAll(*x, {{{{8, {1}}}}}, {{nullptr}}, {{1}});
  AddAll(*y, {{{{8, {2}}}}}, {{"b"}}, {{2}});
  const std::vector<uint8_t> noIds = ArchiveToBytes(*y);
  // A valid archive of x itself, so that each case built from it differs from a mergeable stream
  // in one point only.
  const std::vector<uint8_t> self = ArchiveToBytes(*x);
  const std::vector<uint8_t> lexBefore = LexBytes(*x);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string text;
  } cases[] = {
      {"other without ids", noIds, "IDMap section is missing!s"},
      {"other start word",
       Rewrite(a, self, 0, [](std::vector<uint8_t>& p) { vx_PutU32LE(p.data() + kTreeLexStartWordAt, 9); }),
       "Corrupted BINBLOCKTREECONTEXT_SECTIONID_PRONS section!"},
      {"other stop word",
       Rewrite(a, self, 0, [](std::vector<uint8_t>& p) { vx_PutU32LE(p.data() + kTreeLexStopWordAt, 9); }),
       "Corrupted BINBLOCKTREECONTEXT_SECTIONID_PRONS section!"},
      {"other block type", Rewrite(a, self, 0, nullptr, 0x1234u), "Wrong Buffer Type"},
  };
  for (const Case& c : cases) {
    Error e = x->Merge(c.bytes.data(), uint32_t(c.bytes.size()), 0);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA) << c.name;
    EXPECT_EQ(LastText(), c.text) << c.name;
    // x is used again by the next case and archived after the loop, so a refused merge must leave
    // its lexicon as it was.
    EXPECT_EQ(LexBytes(*x), lexBefore) << c.name;
  }
  // With strings the other must bring strings.
  const std::vector<uint8_t> noStrings = ArchiveToBytes(*x);
  Error e = y->Merge(noStrings.data(), uint32_t(noStrings.size()), 0);
  ASSERT_TRUE(e);
  EXPECT_EQ(LastText(), "StringMap section is missing!");
  x->DecRefCount();
  y->DecRefCount();
}

// The body runs against an allocator that fails at one point after another. Each step is skipped
// once an error is set, but the releases at the end always run, so whatever was built before the
// failure is given back.
TEST(TreeContextSweep, AddArchiveReloadAndMergeSurviveEveryAllocationFailure) {
  const std::vector<uint8_t> model = TinyAcModBuilder().Build();
  const uint64_t points = AllocFailureSweep([&](OOCAllocator& a) -> Error {
    AcMod* am = nullptr;
    // Returning at once is fine only here, while there is nothing else to release; the later steps
    // keep their error in e instead.
    VX_TRY(LoadAcMod(a, model, &am));
    TreeContext* ctx = nullptr;
    Error e = TreeContext::CreateForBuilder(a, a, am, 0, true, &ctx);
    if (!e) e = ctx->CreateStringPool(kContextFlatStrings);
    // The type 2 pronunciation makes the lexicon wide, which brings the allocations of that change
    // into the sweep.
    Terms t1({{{8, {1, 2}}, {2, {5, 6}}}, {{8, {2}}}}, {"a", "b"});
    Terms t2({{{8, {3}}}}, {"c"});
    uint32_t status[3];
    if (!e) e = ctx->AddTermSeq(t1.terms.data(), t1.Count(), status);
    std::vector<uint8_t> bytes;
    if (!e) bytes = ArchiveToBytes(*ctx, &e);
    if (!e) e = ctx->AddTermSeq(t2.terms.data(), t2.Count(), status);
    // The archive holds only the words of t1, so they are merged into a context that already
    // contains them along with t2.
    if (!e) e = ctx->Merge(bytes.data(), uint32_t(bytes.size()), 0);
    BinBlockStreamReader* r = nullptr;
    if (!e) e = BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r);
    TreeContext* back = nullptr;
    if (!e) e = TreeContext::Create(a, a, am, *r, nullptr, nullptr, nullptr, &back);
    // Any of these can still be null, depending on where the failure struck. The model goes last
    // because both contexts were created on it.
    if (back != nullptr) back->DecRefCount();
    if (r != nullptr) r->DecRefCount();
    if (ctx != nullptr) ctx->DecRefCount();
    am->DecRefCount();
    return e;
  });
  // Guards against a sweep that stops early and passes without having reached most of the steps.
  EXPECT_GT(points, 100u);
}

}  // namespace
}  // namespace orvex
