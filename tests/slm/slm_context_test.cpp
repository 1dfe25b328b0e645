// The statistical-LM context: a toy stream loads into its four structures
// and parameters; one table of stream faults and their messages; adding
// terminals to categories on all four structures, a shared word end, the
// category checks, and the rollback of a failed addition; the public
// functions through handles, refused while a recognizer holds the context.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "frontend/fx_config.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "platform/handle.h"
#include "platform/stream/byte_order.h"
#include "slm/slm_context.h"
#include "recognizer/dynprog_factory.h"
#include "support/fake_string_pool.h"
#include "support/faulty_in.h"
#include "support/fuzz_seed.h"
#include "support/recognizer_doubles.h"
#include "support/slm_context_stream.h"
#include "support/slm_sections.h"
#include "support/test_component.h"

namespace orvex {
namespace {

// Loads a context from bytes held in memory. `*out` is cleared first, so a reader that cannot be
// made also leaves the caller with null. On success the caller holds one reference and gives it
// back with DecRefCount.
Error LoadSlmContext(OOCAllocator& a, IAcMod* acmod, const std::vector<uint8_t>& bytes, SlmContext** out) {
  *out = nullptr;
  BinBlockStreamReader* r = nullptr;
  VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
  // The result is kept in `e` rather than passed through VX_TRY: an early return here would leave
  // the reader's reference unreleased when Create fails.
  Error e = SlmContext::Create(a, a, acmod, *r, nullptr, nullptr, out);
  r->DecRefCount();
  return e;
}

// Returns a copy of the words at a word-end node, so a list taken before an addition can still be
// compared after the context's arrays have moved.
std::vector<uint16_t> ListOf(SlmContext& c, const lextreenode* node) {
  const SlmWordList l = c.WordsAt(node);
  return std::vector<uint16_t>(l.words, l.words + l.count);
}

// A terminal of speech-unit transcriptions.
struct UnitTerminal {
  // Builds the pointers from the inside out: each transcription points into a vector of `prons`,
  // and the terminal points at `trans`. Lengths are in bytes, two per unit, so {3, 1, 2} gives 6.
  // `prons` must therefore stay unchanged while `term` is in use, and a copy of the object would
  // still point into the original. The text is held by pointer as well.
  explicit UnitTerminal(std::vector<std::vector<uint16_t>> p, const char* text = "Anna") : prons(std::move(p)) {
    for (auto& u : prons) trans.push_back({8, u.data(), uint32_t(u.size() * 2)});
    term.orthography = text;
    term.transcriptions = trans.data();
    term.nbrTranscriptions = uint32_t(trans.size());
  }
  std::vector<std::vector<uint16_t>> prons;
  std::vector<VX_TRANSCRIPTION> trans;
  VX_TERMINAL term{};
};

// What an addition changes, to compare before and after a failed one.
struct Shape {
  // Sizes of the dictionary, tree, prefilter, model and string table. A rollback that forgets one
  // of these structures shows up as a single count that differs.
  uint32_t words, wordEnds, nodes, added, clones, users, strings, rootChildren;
  // One list per pronunciation, ordered by word and then by pronunciation. A word end shared by
  // two words therefore appears twice, once for each.
  std::vector<std::vector<uint16_t>> lists;
  bool operator==(const Shape& o) const {
    return words == o.words && wordEnds == o.wordEnds && nodes == o.nodes && added == o.added &&
           clones == o.clones && users == o.users && strings == o.strings && rootChildren == o.rootChildren &&
           lists == o.lists;
  }
};
// Takes the snapshot through the context's own structures. The lists are reached through the
// dictionary's slots, so a slot left pointing at the wrong node shows up even when the counts
// agree.
Shape ShapeOf(SlmContext& c) {
  // The values fill the fields by position, so their order must follow the declaration in Shape.
  Shape s{c.BorrowTransDict()->WordCount(), c.BorrowLexTree()->WordEndCount(), c.BorrowLexTree()->NodeCount(),
          c.BorrowPrefilterLM()->AddedWords(), c.BorrowSlm()->Static().CloneCount(),
          c.BorrowSlm()->User().UserWordCount(), c.GetNbrStrings(), c.BorrowLexTree()->Root()->ChildCount(), {}};
  for (uint32_t w = 0; w < c.BorrowTransDict()->WordCount(); ++w)
    for (uint32_t k = 0; k < c.BorrowTransDict()->TranscriptionCount(w); ++k)
      s.lists.push_back(ListOf(c, c.BorrowTransDict()->Slots(w)[k]));
  return s;
}

TEST(SlmContext, LoadsTheToyStream) {
  LoadedAcMod m;
  const SlmCtxPlan plan = SmallSlmPlan();
  const std::vector<uint8_t> bytes = SlmContextStreamBytes(m.model, plan);
  SlmContext* c = nullptr;
  ASSERT_FALSE(LoadSlmContext(m.heap.Allocator(), m.model, bytes, &c)) << LastText();
  EXPECT_EQ(c->GetDpId(), VX_DPID_SLM);
  void* itf = nullptr;
  // The interface comes back as a void pointer that the caller casts straight to the interface
  // type. It must therefore equal the address of that base within the object, which need not be
  // the address of the object itself.
  ASSERT_FALSE(c->QueryInterface(VX_IID_ISLMCONTEXT, &itf));
  EXPECT_EQ(itf, static_cast<ISlmContext*>(c));
  ASSERT_FALSE(c->QueryInterface(VX_IID_ICTXSLM, &itf));
  EXPECT_EQ(itf, static_cast<ICtxSlm*>(c));
  EXPECT_EQ(c->GetDpInterface(), static_cast<ICtxSlm*>(c));
  // Word ids run from 0 to 6: five ordinary words, then the two categories as words 5 and 6.
  EXPECT_EQ(c->StreamWordCount(), 7u);
  // Category words at the tail; their ids carry the index in the top byte.
  const SlmCategory* table = nullptr;
  uint32_t n = 0;
  c->BorrowCategories(&table, &n);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(table[0].id, 5u);
  // Index 1 in the top byte and word 6 below it give 0x01000006. The first category has index 0,
  // so its id is plainly its word id, 5.
  EXPECT_EQ(table[1].id, (1u << 24) | 6u);
  EXPECT_STREQ(table[0].name, "$NAME");
  EXPECT_STREQ(table[1].name, "$CITY");
  // Word ends: "bb"'s second pronunciation shares the node of "ab".
  transdict& d = *c->BorrowTransDict();
  EXPECT_EQ(d.TranscriptionCount(4), 2u);
  EXPECT_EQ(d.Slots(4)[1], d.Slots(2)[0]);
  // Both words are listed at the one shared node, so reaching that node stands for either of them.
  EXPECT_EQ(ListOf(*c, d.Slots(2)[0]), (std::vector<uint16_t>{2, 4}));
  EXPECT_EQ(ListOf(*c, d.Slots(3)[0]), (std::vector<uint16_t>{3}));
  EXPECT_EQ(c->BorrowPrefilterLM()->CategoryCount(), 2u);
  EXPECT_EQ(c->BorrowPrefilterLM()->K(), 2u);
  // Word 5 is itself a category, not a word added to one, so the lookup has nothing to return.
  // Word 7 in the addition test below is the opposite case.
  EXPECT_EQ(c->BorrowWordCategory(5), nullptr);
  // Parameters: the stream's values, defaults for what it lacks, and the
  // prefilter's accuracy and beam as the public parameters' factory values.
  ParamDB& p = *c->BorrowParamDB();
  const struct {
    uint32_t id, value;
  } params[] = {{0x1000201, 180}, {0x1000231, 20000}, {0x1000247, 10}, {0x1000251, 4},
                {0x154D5340, 1200}, {0x17DF0963, 250}, {0x24221021, 0x13D9D4AE}};
  for (const auto& q : params) {
    uint32_t v = 0;
    ASSERT_FALSE(p.GetParam(q.id, &v)) << std::hex << q.id;
    EXPECT_EQ(v, q.value) << std::hex << q.id;
  }
  uint32_t v = 0;
  // The stream's value must also become the factory value, not just the current one, so it is read
  // a second time through the factory lookup.
  ASSERT_FALSE(p.GetFactoryParam(0x17DF0963, &v));
  EXPECT_EQ(v, 250u);
  EXPECT_TRUE(p.IsComputedParam(0x154D5340));
  EXPECT_FALSE(p.HasParam(0x154D5443));  // no second pass
  c->DecRefCount();
}

TEST(SlmContext, StreamFaultsAndTheirMessages) {
  LoadedAcMod m;
  // Applies one change to a fresh copy of the good plan, so no case inherits the fault of another.
  auto with = [](std::function<void(SlmCtxPlan&)> f) {
    SlmCtxPlan p = SmallSlmPlan();
    f(p);
    return p;
  };
  // The section name goes between this text and `tail`. An absent section and a doubled one give
  // the same message, which is why "model twice" expects the text of "no model".
  const std::string missing = "Buffer is missing section BINBLOCKSLMCONTEXT_SECTIONID_";
  const std::string tail = " or section occurs more than once";
  struct Case {
    const char* name;
    SlmCtxPlan plan;
    uint32_t kind;
    // An empty text means that only the error kind is compared, as for "newer version".
    std::string text;
  } cases[] = {
      {"wrong type", with([](SlmCtxPlan& p) { p.blockType = 0x196C1731; }), VX_ERRKIND_DATA, "Wrong Buffer Type"},
      {"newer version", with([](SlmCtxPlan& p) { p.version = 0x30000; }), VX_ERRKIND_VERSION, ""},
      {"no dictionary", with([](SlmCtxPlan& p) { p.omit = {0x196C1731}; }), VX_ERRKIND_DATA,
       missing + "HMMDICT" + tail},
      {"no tree", with([](SlmCtxPlan& p) { p.omit = {0x196C1734}; }), VX_ERRKIND_DATA, missing + "LEXTREE" + tail},
      {"no word lists", with([](SlmCtxPlan& p) { p.omit = {0x196C1738}; }), VX_ERRKIND_DATA,
       missing + "SLMTRANSINFO" + tail},
      {"no transcriptions", with([](SlmCtxPlan& p) { p.omit = {0x196C1735}; }), VX_ERRKIND_DATA,
       missing + "TRANSDICT" + tail},
      {"no model", with([](SlmCtxPlan& p) { p.omit = {0x196C1732}; }), VX_ERRKIND_DATA, missing + "SLM" + tail},
      {"model twice", with([](SlmCtxPlan& p) { p.twice = {0x196C1732}; }), VX_ERRKIND_DATA, missing + "SLM" + tail},
      {"no prefilter", with([](SlmCtxPlan& p) { p.omit = {0x196C1736}; }), VX_ERRKIND_DATA,
       missing + "PREFILTERLM" + tail},
      {"no category rows", with([](SlmCtxPlan& p) { p.omit = {0x196C1737}; }), VX_ERRKIND_DATA,
       missing + "PREFILTERLMWORDCLASS" + tail},
      {"ordinary word after a category", with([](SlmCtxPlan& p) { std::swap(p.words[4], p.words[5]); }),
       VX_ERRKIND_DATA, "Buffer corrupted: There are non-category words without transcription"},
      // Word-end lists that disagree with the tree, or name unknown words.
      {"a list too many",
       with([](SlmCtxPlan& p) {
         // Six lists for five word ends. The extra one names word 4, which exists, so the count is
         // the only thing wrong.
         p.replace[0x196C1738] = SlmTransInfoSection({{0}, {1}, {2, 4}, {3}, {4}, {4}});
       }),
       VX_ERRKIND_DATA, "Buffer corrupted: more word lists than word-end nodes"},
      {"a list too few",
       with([](SlmCtxPlan& p) { p.replace[0x196C1738] = SlmTransInfoSection({{0}, {1}, {2, 4}, {3}}); }),
       VX_ERRKIND_DATA, "Buffer corrupted: more word-end nodes than word lists"},
      {"an unknown word",
       with([](SlmCtxPlan& p) { p.replace[0x196C1738] = SlmTransInfoSection({{0}, {1}, {2, 7}, {3}, {4}}); }),
       VX_ERRKIND_DATA, "Buffer corrupted: word id of a word end out of range"},
  };
  for (const Case& c : cases) {
    SlmContext* ctx = nullptr;
    // The cases share one acoustic model, and each stream is written for it, so a refusal comes
    // from the changed plan.
    Error e = LoadSlmContext(m.heap.Allocator(), m.model, SlmContextStreamBytes(m.model, c.plan), &ctx);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(e.Kind(), c.kind) << c.name << ": " << LastText();
    if (!c.text.empty()) {
      EXPECT_EQ(LastText(), c.text) << c.name;
    }
  }
  // The plan's five word ends in walk order are those of "<sil>", "a", "ab"/"bb", "ba" and "bb";
  // the good stream loads (the cases above differ in one thing each).
  SlmContext* ctx = nullptr;
  // Without this control, a toy stream that had stopped loading for some other reason could make
  // the cases above fail to load for the wrong cause.
  ASSERT_FALSE(LoadSlmContext(m.heap.Allocator(), m.model, SlmContextStreamBytes(m.model, SmallSlmPlan()), &ctx))
      << LastText();
  ctx->DecRefCount();
}

// Every word of every word-end list is checked against the dictionary, the
// first list's first word too: the last word id loads, the next is refused.
TEST(SlmContext, WordEndListsNameOnlyDictionaryWords) {
  LoadedAcMod m;
  // Seven words, so 6 is the last valid id and 7 the first refused. Taking the number from the
  // plan keeps the limit right when the toy dictionary grows.
  const uint16_t words = static_cast<uint16_t>(SmallSlmPlan().words.size());
  const struct {
    const char* name;
    std::vector<std::vector<uint16_t>> lists;
    // The loading case puts word 6, a category without pronunciations, in the first list. The
    // loader accepts it, so the check covers the range of the id and not whether the word has a
    // pronunciation ending at that node.
    bool loads;
  } cases[] = {
      {"last word id first", {{uint16_t(words - 1)}, {1}, {2, 4}, {3}, {4}}, true},
      {"one past it first", {{words}, {1}, {2, 4}, {3}, {4}}, false},
      {"one past it first in a later list", {{0}, {1}, {words, 4}, {3}, {4}}, false},
  };
  for (const auto& c : cases) {
    SlmCtxPlan p = SmallSlmPlan();
    p.replace[0x196C1738] = SlmTransInfoSection(c.lists);
    SlmContext* ctx = nullptr;
    Error e = LoadSlmContext(m.heap.Allocator(), m.model, SlmContextStreamBytes(m.model, p), &ctx);
    if (c.loads) {
      EXPECT_FALSE(e) << c.name << ": " << LastText();
      // The check above does not end the test, so the pointer can be null here when a load fails
      // unexpectedly. The remaining cases still run.
      if (ctx != nullptr) ctx->DecRefCount();
      continue;
    }
    EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_DATA)) << c.name;
    EXPECT_EQ(LastText(), "Buffer corrupted: word id of a word end out of range") << c.name;
    EXPECT_EQ(ctx, nullptr);
  }
}

TEST(SlmContext, WordIdsZeroAndOneAreNeverCategoriesAndTooManyCategoriesAreRefused) {
  LoadedAcMod m;
  SlmCtxPlan p = SmallSlmPlan();
  // A missing transcription is what marks a category at the tail. Here it is missing at word 1,
  // with ordinary words after it, and the stream must still load with a count of two.
  p.words[1].prons.clear();  // "a" without transcriptions: still an ordinary word
  SlmContext* c = nullptr;
  ASSERT_FALSE(LoadSlmContext(m.heap.Allocator(), m.model, SlmContextStreamBytes(m.model, p), &c)) << LastText();
  uint32_t n = 0;
  const SlmCategory* t = nullptr;
  c->BorrowCategories(&t, &n);
  EXPECT_EQ(n, 2u);
  c->DecRefCount();
  // Without category words: a null table.
  SlmCtxPlan none = SmallSlmPlan();
  // Keeps words 0 to 4 and drops both categories.
  none.words.resize(5);
  ASSERT_FALSE(LoadSlmContext(m.heap.Allocator(), m.model, SlmContextStreamBytes(m.model, none), &c)) << LastText();
  // `t` and `n` still hold the answers of the context released above, a non-null table and 2, so
  // the checks that follow prove that the call overwrites both.
  c->BorrowCategories(&t, &n);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(n, 0u);
  c->DecRefCount();
  // 256 categories fit the id's index byte, 257 do not.
  for (uint32_t count : {256u, 257u}) {
    // With 256 categories the last index is 255, and its word id is 5 + 255 = 260, giving
    // 0xFF000104. One more category would need index 256, which shifted by 24 bits no longer fits
    // in 32.
    SlmCtxPlan big = SmallSlmPlan();
    big.words.resize(5);
    for (uint32_t i = 0; i < count; ++i) big.words.push_back({"$C" + std::to_string(i), {}});
    big.categories = 1;
    Error e = LoadSlmContext(m.heap.Allocator(), m.model, SlmContextStreamBytes(m.model, big), &c);
    if (count == 256) {
      ASSERT_FALSE(e) << LastText();
      c->BorrowCategories(&t, &n);
      EXPECT_EQ(t[255].id, (255u << 24) | (5 + 255));
      c->DecRefCount();
    } else {
      ASSERT_TRUE(e);
      // Too many categories is reported as a limit, unlike the corrupted streams above, which are
      // data errors.
      EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_LIMIT));
    }
  }
}

TEST(SlmContext, AddTerminalReachesAllFourStructures) {
  LoadedAcMod m;
  SlmContext* c = nullptr;
  ASSERT_FALSE(LoadSlmContext(m.heap.Allocator(), m.model, SlmContextStreamBytes(m.model, SmallSlmPlan()), &c));
  const uint32_t city = (1u << 24) | 6u;
  // Three transcriptions: one shared with "ab" and "bb", a new one, and the
  // new one again (the same word end, naming the word twice).
  UnitTerminal t({{1, 2}, {3, 1, 2}, {3, 1, 2}}, "Rome");
  // Starts with values the call does not return, so the 1 checked below must have been written by
  // it.
  uint32_t status[3] = {9, 9, 9};
  ASSERT_FALSE(c->AddTerminal(&t.term, city, status)) << LastText();
  EXPECT_EQ(status[0], 1u);
  transdict& d = *c->BorrowTransDict();
  // The stream's words keep ids 0 to 6 and the new word takes the next one, 7.
  ASSERT_EQ(d.WordCount(), 8u);
  ASSERT_EQ(d.TranscriptionCount(7), 3u);
  EXPECT_EQ(d.Slots(7)[0], d.Slots(2)[0]);
  // The shared word end keeps its earlier words in order and gains the new one at the end.
  EXPECT_EQ(ListOf(*c, d.Slots(7)[0]), (std::vector<uint16_t>{2, 4, 7}));
  EXPECT_EQ(d.Slots(7)[1], d.Slots(7)[2]);
  // The repeated transcription makes no second node, but the word is listed once per
  // transcription, so the list matches the three slots counted above.
  EXPECT_EQ(ListOf(*c, d.Slots(7)[1]), (std::vector<uint16_t>{7, 7}));
  // Every slot still names a word end that lists its word (arrays moved).
  for (uint32_t w = 0; w < d.WordCount(); ++w)
    for (uint32_t k = 0; k < d.TranscriptionCount(w); ++k) {
      const auto l = ListOf(*c, d.Slots(w)[k]);
      EXPECT_NE(std::find(l.begin(), l.end(), w), l.end()) << w << " " << k;
    }
  // Unit 3 starts a word now.
  EXPECT_EQ(std::vector<uint16_t>(d.StartUnits(), d.StartUnits() + d.StartUnitCount()),
            (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(c->BorrowPrefilterLM()->AddedWords(), 1u);
  // The prefilter numbers added words from 0, so word 7 is its entry 0. The value 1 is the index
  // of "$CITY", not its word id.
  EXPECT_EQ(c->BorrowPrefilterLM()->AddedCategory(0), 1u);
  ASSERT_NE(c->BorrowWordCategory(7), nullptr);
  EXPECT_EQ(c->BorrowWordCategory(7)->id, city);
  EXPECT_EQ(c->AddedTerminalCount(), 1u);
  // The model scores the new word like its category word.
  LmScore s7 = 0, s6 = 0;
  // No history is set between the two lookups, so both words are scored in the same context and
  // the results can be compared directly.
  ASSERT_FALSE(c->BorrowSlm()->GetProb(7, &s7)) << LastText();
  ASSERT_FALSE(c->BorrowSlm()->GetProb(6, &s6));
  EXPECT_EQ(s7, s6);
  const char* text = nullptr;
  ASSERT_FALSE(c->FetchString(7, &text));
  EXPECT_STREQ(text, "Rome");
  // A fetched string is on loan and goes back through ReturnString before the context is released.
  ASSERT_FALSE(c->ReturnString(text));
  c->DecRefCount();
}

TEST(SlmContext, AddTerminalRefusals) {
  LoadedAcMod m;
  SlmContext* c = nullptr;
  ASSERT_FALSE(LoadSlmContext(m.heap.Allocator(), m.model, SlmContextStreamBytes(m.model, SmallSlmPlan()), &c));
  const Shape before = ShapeOf(*c);
  UnitTerminal t({{1, 1}});
  uint32_t status[3];
  // Index equal to the count; a matching index with another word.
  for (uint32_t id : {(2u << 24) | 6u, (1u << 24) | 5u, 6u}) {
    // In the third id, plain 6, the top byte selects index 0. That category is word 5, so the id
    // is refused although word 6 is a category too.
    Error e = c->AddTerminal(&t.term, id, status);
    ASSERT_TRUE(e) << std::hex << id;
    EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_ARG));
    EXPECT_EQ(LastText(), "categoryID");
  }
  // A state-sequence transcription is not added, without an error.
  std::vector<uint16_t> states{1, 2};
  // Two 16-bit states make the length of 4 bytes.
  VX_TRANSCRIPTION tr{2, states.data(), 4};
  VX_TERMINAL st{};
  st.orthography = "x";
  st.transcriptions = &tr;
  st.nbrTranscriptions = 1;
  // Id 5 is valid, being index 0 and word 5, so the kind of transcription alone decides. The call
  // succeeds and reports the refusal through `status`, which callers must therefore read.
  ASSERT_FALSE(c->AddTerminal(&st, 5, status));
  EXPECT_EQ(status[0], 0u);
  // Compares with the snapshot taken before the first refusal, so it covers the three bad ids as
  // well as this one.
  EXPECT_TRUE(ShapeOf(*c) == before);
  c->DecRefCount();
}

// A failed addition takes back what it made: the context is as before and
// the same addition then succeeds.
TEST(SlmContext, AFailedAdditionIsTakenBack) {
  LoadedAcMod m;
  const std::vector<uint8_t> bytes = SlmContextStreamBytes(m.model, SmallSlmPlan());
  // The context gets a heap of its own, apart from the model's. The failures then hit the
  // context's allocations, and the block count at the end speaks for the context alone.
  TestHeap heap;
  SlmContext* c = nullptr;
  ASSERT_FALSE(LoadSlmContext(heap.Allocator(), m.model, bytes, &c));
  // A few words first, so that arrays and lists move on later additions.
  for (uint16_t u : {1, 2}) {
    // These become words 7 and 8, so the word under test will be 9. Each has one path of its own
    // and one shared with "ab".
    UnitTerminal w({{u, 3}, {1, 2}});
    uint32_t status[3];
    ASSERT_FALSE(c->AddTerminal(&w.term, 5, status));
  }
  // Mixes an existing word end, a longer path given twice, and a one-unit path, so the rollback
  // has to undo new nodes, lengthened lists and repeated entries together.
  UnitTerminal t({{1, 2}, {3, 3, 1}, {2}, {3, 3, 1}}, "Lisbon");
  uint32_t failures = 0;
  // Round k makes the k-th allocation of the addition fail. The loop ends when an addition needs
  // fewer than k allocations and so succeeds.
  for (uint64_t k = 1;; ++k) {
    // Taken anew in each round, so one faulty rollback is reported against its own starting point
    // and does not spoil the later rounds.
    const Shape before = ShapeOf(*c);
    uint32_t status[3];
    heap.FailAt(k);
    Error e = c->AddTerminal(&t.term, (1u << 24) | 6u, status);
    // Disarms the failure before the checks, since a count not yet reached would otherwise strike
    // a later allocation.
    heap.FailAt(0);
    if (!e) break;
    ++failures;
    EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_RESOURCE)) << k;
    const Shape after = ShapeOf(*c);
    EXPECT_TRUE(after == before) << "failure at allocation " << k << ": nodes " << after.nodes << " vs "
                                 << before.nodes << ", words " << after.words << ", ends " << after.wordEnds;
  }
  // Guards against a sweep that proves nothing: if the failures were never triggered, the first
  // addition would succeed and no rollback would have run.
  EXPECT_GT(failures, 5u);
  // All four transcriptions count, the repeated one included, after the many rolled-back attempts
  // at the same word.
  EXPECT_EQ(c->BorrowTransDict()->TranscriptionCount(9), 4u);
  EXPECT_EQ(c->BorrowWordCategory(9)->id, (1u << 24) | 6u);
  c->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(SlmContext, LoadingReleasesEveryPartOnFailure) {
  LoadedAcMod m;
  const std::vector<uint8_t> bytes = SlmContextStreamBytes(m.model, SmallSlmPlan());
  // The model is built on its own heap beforehand, so the sweep's allocator serves the load alone.
  // The body releases what it made and can be run again from the start.
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    SlmContext* c = nullptr;
    VX_TRY(LoadSlmContext(a, m.model, bytes, &c));
    c->DecRefCount();
    return kOk;
  });
}

// The decoder factory makes the context from its stream, in both forms.
TEST(SlmContext, TheFactoryMakesItWithAndWithoutAStringPool) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  DynProgFactory* f = nullptr;
  ASSERT_FALSE(DynProgFactory::Create(a, a, &f));
  FakeStringPool pool;
  // Pushed in word order, so a string's place in the pool is the id of its word.
  for (const SlmCtxWord& w : SmallSlmPlan().words) pool.strings.push_back(w.text);
  for (bool withPool : {false, true}) {
    SlmCtxPlan plan = SmallSlmPlan();
    if (withPool) {
      // The stream carries no strings of its own in this form, just the signature of the pool they
      // come from.
      plan.strings = false;
      plan.poolSignature = "pool-A";
    }
    const std::vector<uint8_t> bytes = SlmContextStreamBytes(m.model, plan);
    BinBlockStreamReader* r = nullptr;
    ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
    IContext* ctx = nullptr;
    bool cut = true;
    Error e = withPool ? f->CreateFirstPassContextWithStringPool(m.model, r, &FakeStringPool::Interface(),
                                                                 pool.Instance(), &ctx, &cut)
                       : f->CreateFirstPassContext(m.model, r, &ctx, &cut);
    // The reader is released before the assertions, which leave the test at once when they fail.
    r->DecRefCount();
    ASSERT_FALSE(e) << withPool << " " << LastText();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->GetDpId(), VX_DPID_SLM);
    // The category names come from the strings either way.
    const SlmCategory* table = nullptr;
    uint32_t n = 0;
    static_cast<SlmContext*>(ctx)->BorrowCategories(&table, &n);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(table[1].name, "$CITY");
    // Checked while the context is still alive: whatever it borrowed from the pool has already
    // been returned, and its category names do not depend on an open loan.
    EXPECT_EQ(pool.loans, 0);
    ctx->DecRef();
  }
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, f));
}

// ---------------------------------------------------------------- public functions

TinyAcModBuilder ModelBuilder() {
  TinyAcModBuilder b;
  b.frameShift = 192;
  b.replace[kFxLdaSectionId] = TinyLdaSection();
  return b;
}

// Builds the component and the acoustic model through the public functions for each test, and
// writes a context stream to load with them. Tests close their own context handles before
// TearDown, which closes the model first and then the component it was made from.
class SlmContextApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    model = ModelBuilder().Build();
    FaultyIn in{&model, model.size()};
    ASSERT_EQ(vx_CreateAcMod(hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, &hAcMod), VX_OK) << LastText();
    // The stream writer needs a model object and not a handle, so a second model is made. Both
    // come from ModelBuilder, so a stream written for one can be loaded with the other.
    LoadedAcMod writer(ModelBuilder());
    stream = SlmContextStreamBytes(writer.model, SmallSlmPlan());
    // The fuzz target's input: model size, model, context stream.
    std::vector<uint8_t> seed(4 + model.size() + stream.size());
    // The length in front tells where the model ends and the context stream begins.
    vx_PutU32LE(seed.data(), uint32_t(model.size()));
    std::memcpy(seed.data() + 4, model.data(), model.size());
    std::memcpy(seed.data() + 4 + model.size(), stream.data(), stream.size());
    WriteFuzzSeed("slm_context_stream", "toy.bin", seed);
  }
  void TearDown() override {
    EXPECT_EQ(vx_ObjClose(&hAcMod), VX_OK);
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  }
  // Each call reads the stream from its start through a new input, so contexts can be loaded
  // repeatedly. The caller closes the handle.
  VX_ERROR Load(VX_HOBJ* h) {
    FaultyIn in{&stream, stream.size()};
    return vx_CreateCtx(hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, hAcMod, h);
  }
  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hAcMod{};
  std::vector<uint8_t> model, stream;
};

TEST_F(SlmContextApiTest, BorrowAndAddThroughHandlesRefusedWhileHeld) {
  VX_HOBJ h{};
  ASSERT_EQ(Load(&h), VX_OK) << LastText();
  // The test looks inside the context through the handle's object and does not release it
  // separately, so `h` has to stay open as long as `ctx` is used.
  SlmContext* ctx = static_cast<SlmContext*>(vxi_HandleObject(h));
  const VX_SLMCATEGORY* cats = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(vx_SlmCtxBorrowCategories(h, &cats, &n), VX_OK) << LastText();
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(cats[1].name, "$CITY");
  EXPECT_EQ(cats[1].categoryId, (1u << 24) | 6u);
  EXPECT_EQ(vx_ErrorGetKind(vx_SlmCtxBorrowCategories(h, nullptr, &n)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(LastText(), "ppCategories");
  EXPECT_EQ(vx_ErrorGetKind(vx_SlmCtxBorrowCategories(h, &cats, nullptr)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(LastText(), "pNbrCategories");
  UnitTerminal t({{2, 3}}, "Oslo");
  uint32_t status[3] = {7, 7, 7};
  // Id 6 would itself be refused, since index 0 belongs to word 5. The error names the null
  // pointer instead, so pointers are checked before the category. `status` is cleared even on this
  // early refusal.
  EXPECT_EQ(vx_ErrorGetKind(vx_SlmCtxAddTerminal(h, 6, nullptr, status)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(LastText(), "pTerminal");
  EXPECT_EQ(status[0], 0u);
  // The public terminal type is distinct from the one in this namespace, and the cast relies on
  // both having the same layout. A field changed in one must be changed in the other.
  EXPECT_EQ(vx_ErrorGetKind(vx_SlmCtxAddTerminal(h, 6, reinterpret_cast<const ::VX_TERMINAL*>(&t.term), nullptr)),
            uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(LastText(), "pStatus");
  // A terminal without transcriptions is rejected by the check: nothing added.
  VX_TERMINAL bare{};
  bare.orthography = "none";
  // VX_OK means that the call was carried out, not that a word was added; a status of 0 tells the
  // difference.
  ASSERT_EQ(vx_SlmCtxAddTerminal(h, (1u << 24) | 6u, reinterpret_cast<const ::VX_TERMINAL*>(&bare), status), VX_OK);
  EXPECT_EQ(status[0], 0u);
  EXPECT_EQ(ctx->AddedTerminalCount(), 0u);

  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  CallTrace trace;
  FakeDynProgFactory factory(&a, &trace);
  FakeDistCalc dist(&trace);
  TestRecognizer* rec = nullptr;
  ASSERT_FALSE(TestRecognizer::Create(a, &factory, &dist, &trace, &rec));
  // From here until RemoveContext the recognizer holds the context, and both public functions have
  // to refuse.
  ASSERT_FALSE(rec->AddContext(ctx)) << LastText();
  // A pointer that is not null and a count of 9 show that the refused call clears both outputs,
  // leaving no stale table for the caller to follow.
  cats = reinterpret_cast<const VX_SLMCATEGORY*>(1);
  n = 9;
  EXPECT_EQ(vx_ErrorGetKind(vx_SlmCtxBorrowCategories(h, &cats, &n)), uint32_t(VX_ERRKIND_STATE_IN_USE));
  EXPECT_EQ(cats, nullptr);
  EXPECT_EQ(n, 0u);
  status[0] = status[1] = status[2] = 7;
  EXPECT_EQ(vx_ErrorGetKind(vx_SlmCtxAddTerminal(h, (1u << 24) | 6u, reinterpret_cast<const ::VX_TERMINAL*>(&t.term),
                                                 status)),
            uint32_t(VX_ERRKIND_STATE_IN_USE));
  EXPECT_EQ(status[0], 0u);
  EXPECT_EQ(status[2], 0u);
  ASSERT_FALSE(rec->RemoveContext(ctx));
  // The same arguments that were refused above now succeed, so holding the context was the sole
  // reason for the refusal.
  ASSERT_EQ(vx_SlmCtxAddTerminal(h, (1u << 24) | 6u, reinterpret_cast<const ::VX_TERMINAL*>(&t.term), status), VX_OK)
      << LastText();
  EXPECT_EQ(status[0], 1u);
  EXPECT_EQ(ctx->AddedTerminalCount(), 1u);
  // The recognizer goes before the context handle is closed and before its heap and the doubles it
  // uses leave scope.
  rec->DecRefCount();
  EXPECT_EQ(vx_ObjClose(&h), VX_OK);
}

}  // namespace
}  // namespace orvex
