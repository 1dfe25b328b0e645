/*
 * Exercises FstBnfInfo through its stored bytes: grammars are written by hand or by a writer,
 * loaded, mapped, queried, merged and saved, and the answers compared with small tables. The short
 * form holds word ids alone; SetMapInfo then gives those words their states and start flags, and
 * saving yields the full form that Load and MergeFromBuffer read back. GetRules supplies the names
 * that FillExtInfo turns into labelled entries of an ExtInfo. Loaded objects belong to the test
 * and go back to the allocator before it checks that its TestHeap has no live block, so a leak
 * shows up there.
 */
#include "grammar/info/fst_bnf_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "grammar/info/grammar_info_ids.h"
#include "grammar_bytes.h"
#include "support/bnf_plus_writer.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

using U = std::vector<uint32_t>;
using Names = std::vector<std::string>;

// main: <city> (7, 8), (17, 18); <street> (27, 28); <top> {9, 19}; <cmd> {29}
// empty: nothing
// other: <x> (37, 38); <r> {39}
std::vector<BnfPlusGrammarSpec> SampleGrammars() {
  // Openers end in 7, closers in 8 and activation words in 9, and no word occurs twice, so a
  // lookup by word has exactly one right answer. The grammar without slots and rules sits in the
  // middle, where loops over grammars have to step across it.
  return {
      {"main", {{"<city>", {{7, 8}, {17, 18}}}, {"<street>", {{27, 28}}}}, {{"<top>", {9, 19}}, {"<cmd>", {29}}}},
      {"empty", {}, {}},
      {"other", {{"<x>", {{37, 38}}}}, {{"<r>", {39}}}},
  };
}

// A failed load is recorded but does not stop the test, because a fatal assertion is not possible
// in a function that returns a value; info is returned either way. The caller owns the object and
// releases it through the same allocator.
FstBnfInfo* Load(OOCAllocator& a, const Bytes& b, bool full) {
  FstBnfInfo* info = nullptr;
  EXPECT_FALSE(FstBnfInfo::CreateFromBuffer(a, a, b.data(), static_cast<uint32_t>(b.size()), full, &info))
      << err_LastInfo().text;
  return info;
}

// Saving takes two calls: without a buffer it only reports the size needed, and with one it takes
// that size as the room available. The result is the full form, whichever form the object was
// loaded from.
Bytes Save(const FstBnfInfo& info) {
  uint32_t size = 0;
  EXPECT_FALSE(info.SaveBinaryBuffer(nullptr, &size));
  Bytes b(size);
  EXPECT_FALSE(info.SaveBinaryBuffer(b.data(), &size));
  return b;
}

// A fuzz input: the form flag, then the stored bytes.
void Seed(const char* name, bool full, const Bytes& b) {
  // The extra byte in front carries the form flag, so the stored bytes start at index 1.
  Bytes in(b.size() + 1);
  in[0] = full ? 1 : 0;
  std::copy(b.begin(), b.end(), in.begin() + 1);
  WriteFuzzSeed("grammar_bnfplus", name, in);
}

// The short form has nothing but word ids, so the loader must set the states, merge indexes and
// start flags itself; the test expects zeros there, not leftovers of the allocation.
TEST(FstBnfInfo, ShortFormLoads) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  const Bytes b = WriteBnfPlusShort({{"main", {{"<s>", {{7, 8}}}}, {{"<r>", {9}}}}});
  Seed("short-one.bin", false, b);
  FstBnfInfo* info = Load(a, b, false);
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->GetNbrGrammars(), 1u);
  const BnfGrammar& g = info->GrammarAt(0);
  EXPECT_STREQ(g.name, "main");
  ASSERT_EQ(g.nbrSlots, 1u);
  ASSERT_EQ(g.slots[0].pairs.count, 1u);
  const SlotWordPair& p = g.slots[0].pairs.pairs[0];
  // Comparing the fields as one vector makes a failure print all eight values at once.
  EXPECT_EQ((U{p.openWordId, p.openState, p.openMergeIndex, p.openStartFlag, p.closeWordId, p.closeState,
               p.closeMergeIndex, p.closeStartFlag}),
            (U{7, 0, 0, 0, 8, 0, 0, 0}));
  ASSERT_EQ(g.nbrRules, 1u);
  const BnfActivationEntry& e = g.rules[0].activations.entries[0];
  EXPECT_EQ((U{e.wordId, e.state, e.mergeIndex, e.startFlag}), (U{9, 0, 0, 0}));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, info));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Checks that damaged input gives the right message, no object and no leaked block, first with
// chosen cases and then with a cut at each length.
TEST(FstBnfInfo, LoaderCorruptionTable) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  const Bytes valid = WriteBnfPlusShort(SampleGrammars());
  struct Case {
    const char* what;
    Bytes bytes;
    bool full;
    // Empty for a case that must load, since MessageOf gives an empty text for success.
    std::string message;
  };
  // The huge counts stand before only a few bytes of data. With 0x40000000 entries of 4 bytes the
  // product is 2^32, which is 0 in 32 bits, so a size check in that width would let the count
  // through. The count must therefore be held against the bytes that are left. The missing start
  // rule is judged over the whole buffer: the sample has a grammar without rules and still loads.
  const Case cases[] = {
      {"valid short form", valid, false, ""},
      {"any version word", WriteBnfPlusShort(SampleGrammars(), 7), false, ""},
      {"no grammars", WriteBnfPlusShort({}), false, kMsgBnfNoGrammars},
      {"a slot without pairs", WriteBnfPlusShort({{"g", {{"<s>", {}}}, {{"<r>", {1}}}}}), false,
       kMsgBnfSlotWithoutPairs},
      {"slots but no rule", WriteBnfPlusShort({{"g", {{"<s>", {{1, 2}}}}, {}}}), false, kMsgBnfNoStartRule},
      {"a rule without words is a rule", WriteBnfPlusShort({{"g", {}, {{"<r>", {}}}}}), false, ""},
      {"short form read as full", valid, true, kMsgBnfTruncated},
      {"huge grammar count", SectionBytes().W(0x20000).W(0x10000000).T("g").W(0).W(0), false, kMsgBnfTruncated},
      {"huge slot count", SectionBytes().W(0x20000).W(1).T("g").W(0x10000000).W(0), false, kMsgBnfTruncated},
      {"huge pair count", SectionBytes().W(0x20000).W(1).T("g").W(1).T("<s>").W(0x10000000).W(1).W(2), false,
       kMsgBnfTruncated},
      {"huge entry count", SectionBytes().W(0x20000).W(1).T("g").W(0).W(1).T("<r>").W(0x40000000).W(1), false,
       kMsgBnfTruncated},
      {"name without terminator", SectionBytes().W(0x20000).W(1).R("gram"), false, kMsgBnfTruncated},
      {"name padding past the end", SectionBytes().W(0x20000).W(1).R("gra").R(std::string(1, '\0')), false,
       kMsgBnfTruncated},
      {"only the version", SectionBytes().W(0x20000), false, kMsgBnfTruncated},
  };
  for (const Case& c : cases) {
    FstBnfInfo* info = nullptr;
    Error e = FstBnfInfo::CreateFromBuffer(a, a, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.full, &info);
    EXPECT_EQ(MessageOf(e), c.message) << c.what;
    // Object and error exclude each other: a refused buffer leaves null and an accepted one gives
    // an object.
    EXPECT_EQ(info == nullptr, static_cast<bool>(e)) << c.what;
    // Runs for refused cases too, where info is null and the delete has to report success.
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, info));
  }
  // Every cut of a valid buffer, in both forms, is refused; only a cut
  // after the last rule (nothing lost) would load.
  FstBnfInfo* info = Load(a, valid, false);
  // The full form is taken from a loaded object, so the second round of cuts works on bytes that
  // the class wrote itself.
  const Bytes full = Save(*info);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, info));
  for (bool isFull : {false, true}) {
    const Bytes& whole = isFull ? full : valid;
    // Starts at 0, the empty buffer, and stops one short of the whole size, so at least one byte
    // is missing each time.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      const Bytes part(whole.begin(), whole.begin() + cut);
      Error e = FstBnfInfo::CreateFromBuffer(a, a, part.data(), static_cast<uint32_t>(cut), isFull, &info);
      EXPECT_EQ(MessageOf(e), kMsgBnfTruncated) << "cut at " << cut;
      // On the first pass info still holds the address of the object deleted above, so this also
      // shows that a failing loader resets the pointer.
      EXPECT_EQ(info, nullptr);
    }
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The grammars of an information, as the short-form writer takes them.
std::vector<BnfPlusGrammarSpec> SpecsOf(const FstBnfInfo& info) {
  // Carries over names and word ids only. States, merge indexes and start flags are dropped, so
  // writing the result reproduces the source bytes only for an object loaded from the short form
  // and not mapped since.
  std::vector<BnfPlusGrammarSpec> specs;
  for (uint32_t g = 0; g < info.GetNbrGrammars(); ++g) {
    const BnfGrammar& gr = info.GrammarAt(g);
    BnfPlusGrammarSpec plan{gr.name, {}, {}};
    for (uint32_t s = 0; s < gr.nbrSlots; ++s) {
      BnfPlusSlotSpec slot{gr.slots[s].name, {}};
      for (uint32_t p = 0; p < gr.slots[s].pairs.count; ++p)
        slot.pairs.push_back({gr.slots[s].pairs.pairs[p].openWordId, gr.slots[s].pairs.pairs[p].closeWordId});
      plan.slots.push_back(slot);
    }
    for (uint32_t r = 0; r < gr.nbrRules; ++r) {
      BnfPlusRuleSpec rule{gr.rules[r].name, {}};
      for (uint32_t e = 0; e < gr.rules[r].activations.count; ++e)
        rule.activationWords.push_back(gr.rules[r].activations.entries[e].wordId);
      plan.rules.push_back(rule);
    }
    specs.push_back(plan);
  }
  return specs;
}

// The full form must survive load and save byte for byte, including states and flags; the short
// form is compared by rebuilding its specs, as saving never produces it.
TEST(FstBnfInfo, BothFormsRoundTrip) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  const Bytes shortForm = WriteBnfPlusShort(SampleGrammars());
  Seed("short.bin", false, shortForm);
  FstBnfInfo* info = Load(a, shortForm, false);
  ASSERT_NE(info, nullptr);
  // The records are not in word order, and 17, 18, 19 and 28 have none. The saved full form
  // therefore covers a dropped pair, a pair without a mapped closer and an activation word left as
  // loaded.
  BnfNullWordRecord records[] = {{29, 1, 2, 0, 0}, {9, 0, 4, 0, 1}, {7, 5, 6, 0, 0}, {8, 10, 11, 0, 0},
                                 {27, 12, 13, 0, 0}, {39, 14, 15, 0, 0}, {37, 16, 17, 0, 0}, {38, 18, 19, 0, 0}};
  ASSERT_FALSE(info->SetMapInfo(records, 8));
  const Bytes full = Save(*info);
  Seed("full.bin", true, full);
  FstBnfInfo* again = Load(a, full, true);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Save(*again), full);
  // The short form: what was read, written again, gives the same bytes.
  FstBnfInfo* reread = Load(a, shortForm, false);
  // A fresh object is needed here: info has been through SetMapInfo, which removed the pair 17,
  // 18, so its specs would no longer match the short form.
  ASSERT_NE(reread, nullptr);
  EXPECT_EQ(WriteBnfPlusShort(SpecsOf(*reread)), shortForm);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, reread));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, info));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, again));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(FstBnfInfo, SavedSizeAndPadding) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  // A grammar of a 5-character name, one slot of a 3-character name with
  // one pair, no rule: 8 + 8 + 4 + 4 + 4 + 24 + 4 = 56 bytes. Such a
  // grammar loads only beside one with a rule, so it is merged in.
  FstBnfInfo* info = nullptr;
  // Starts from an object without grammars, so the merged grammar is all that gets saved.
  ASSERT_FALSE(FstBnfInfo::Create(a, a, &info));
  // Written by hand in the full form: a pair takes six words, 24 bytes, against the two words of
  // the short form. The last word is the rule count of 0.
  const Bytes one = SectionBytes().W(0x20000).W(1).T("gramm").W(1).T("<s>").W(1).W(7).W(0).W(0).W(8).W(0).W(0).W(0);
  ASSERT_FALSE(info->MergeFromBuffer(one.data(), static_cast<uint32_t>(one.size()), 0, 0));
  uint32_t size = 0;
  ASSERT_FALSE(info->SaveBinaryBuffer(nullptr, &size));
  EXPECT_EQ(size, 56u);
  // Four bytes longer than needed and filled with zeros, so that the 0xAA found later must have
  // been written by the save.
  Bytes b(60, 0);
  uint32_t given = 60;
  ASSERT_FALSE(info->SaveBinaryBuffer(b.data(), &given));
  // The name starts at byte 8, after the version and the grammar count. Its five characters fill
  // bytes 8 to 12, the NUL is byte 13, and bytes 14 and 15 pad it to a multiple of 4.
  EXPECT_EQ(b[13], 0) << "the name's NUL";
  EXPECT_EQ(b[14], 0xAA);
  EXPECT_EQ(b[15], 0xAA);
  EXPECT_EQ((Bytes(b.begin() + 56, b.end())), Bytes(4, 0xAA)) << "bytes past the end stay 0xAA";
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 56), Bytes(SectionBytes().W(0x20000).W(1).T("gramm").W(1).T("<s>").W(1)
                                                        .W(7).W(0).W(0).W(8).W(0).W(0).W(0)));
  // One byte less than the 56 needed must be refused.
  uint32_t small = 55;
  EXPECT_EQ(MessageOf(info->SaveBinaryBuffer(b.data(), &small)), "size");
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, info));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Mapping removes pairs while it walks the list, so the ones behind a removed pair must move up
// without being lost or reordered.
TEST(FstBnfInfo, MapInfoKeepsEveryMappedPair) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  FstBnfInfo* info = Load(a, WriteBnfPlusShort({{"g", {{"<s>", {{1, 2}, {3, 4}, {5, 6}, {7, 8}}}}, {{"<r>", {9, 10}}}}}),
                          false);
  ASSERT_NE(info, nullptr);
  // Words 1 and 7 open mapped pairs after the unmapped one of 3 and before
  // that of 5; 8 closes nothing mapped; word 10 has no record.
  BnfNullWordRecord records[] = {{7, 70, 71, 0, 0}, {2, 20, 21, 0, 0}, {1, 10, 11, 0, 1},
                                 {5, 50, 51, 0, 0}, {6, 60, 61, 0, 0}, {9, 0, 4, 0, 1}};
  ASSERT_FALSE(info->SetMapInfo(records, 6));
  const SlotWordPairList& l = info->GrammarAt(0).slots[0].pairs;
  // Of four pairs only {3, 4} goes, having no record for either word. {7, 8} stays although 8 has
  // none.
  ASSERT_EQ(l.count, 3u);
  // An opener takes the third number of its record and a closer the second: {1, 10, 11, 0, 1}
  // gives open state 11 with start flag 1, and {2, 20, 21, 0, 0} gives close state 20. For 8,
  // without a record, the close word becomes 0 and its state kGrammarInfoNone.
  struct Want {
    uint32_t open, openState, openStart, close, closeState;
  } want[] = {{1, 11, 1, 2, 20}, {5, 51, 0, 6, 60}, {7, 71, 0, 0, kGrammarInfoNone}};
  for (uint32_t i = 0; i < 3; ++i) {
    const SlotWordPair& p = l.pairs[i];
    EXPECT_EQ((U{p.openWordId, p.openState, p.openStartFlag, p.closeWordId, p.closeState}),
              (U{want[i].open, want[i].openState, want[i].openStart, want[i].close, want[i].closeState}))
        << "pair " << i;
  }
  const ActivationWordList& act = info->GrammarAt(0).rules[0].activations;
  // Word 9 has the record {9, 0, 4, 0, 1}: an activation entry takes the third number as its
  // state, like an opener, and the start flag from the last.
  EXPECT_EQ((U{act.entries[0].state, act.entries[0].startFlag}), (U{4, 1}));
  EXPECT_EQ((U{act.entries[1].state, act.entries[1].startFlag}), (U{0, 0})) << "no record: unchanged";
  RuleNamePair* rules = nullptr;
  uint32_t n = 0;
  // The rule counts as a start rule because the record of word 9 set a start flag. Straight after
  // a short-form load the same call finds none.
  ASSERT_FALSE(info->GetRules(kBnfRulesStart, &rules, &n));
  ASSERT_EQ(n, 1u);
  EXPECT_STREQ(rules[0].ruleName, "<r>");
  // The array goes back through the object that made it, with its count, so this has to come
  // before the object is deleted.
  info->FreeRules(rules, n);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, info));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(FstBnfInfo, Lookups) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  FstBnfInfo* info = Load(a, WriteBnfPlusShort(SampleGrammars()), false);
  ASSERT_NE(info, nullptr);
  // A null grammar searches all of them, and opener and closer find the slot alike. Word 37 exists
  // but not in main, word 99 nowhere, and no grammar is called none; these three are misses, not
  // errors.
  struct Slot {
    const char* grammar;
    uint32_t word;
    const char* slot;
  } slots[] = {{nullptr, 17, "<city>"}, {nullptr, 28, "<street>"}, {"other", 37, "<x>"},
               {"main", 37, nullptr},   {nullptr, 99, nullptr},      {"none", 7, nullptr}};
  for (const Slot& c : slots) {
    // The outputs start with values that are no valid answer, so one that the lookup leaves
    // unwritten is noticed.
    const char* name = "x";
    uint32_t uid[2] = {5, 6};
    uint32_t found = 9;
    ASSERT_FALSE(info->FindSlotName(c.grammar, c.word, &name, uid, &found));
    EXPECT_STREQ(name, c.slot) << c.word;
    EXPECT_EQ(found, c.slot != nullptr ? 1u : 0u);
    if (c.slot != nullptr) {
      EXPECT_EQ((U{uid[0], uid[1]}), (U{5, 6})) << "left as it was";
    } else {
      // On a miss both halves are overwritten, while a hit does not touch them; a caller cannot
      // read a user id out of a hit.
      EXPECT_EQ((U{uid[0], uid[1]}), (U{kGrammarInfoNone, kGrammarInfoNone}));
    }
  }
  const char* g = nullptr;
  const char* r = nullptr;
  ASSERT_FALSE(info->FindActivatableRule(19, &g, &r));
  EXPECT_STREQ(g, "main");
  EXPECT_STREQ(r, "<top>");
  // Word 8 closes a slot but activates no rule, so both outputs, still set from the call before,
  // must be reset to null.
  ASSERT_FALSE(info->FindActivatableRule(8, &g, &r));
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(r, nullptr);
  // Without SetMapInfo no entry has its start flag set, so there is no start rule to find, even at
  // state 0.
  ASSERT_FALSE(info->FindStartRuleName(0, &r));
  EXPECT_EQ(r, nullptr);
  info->FindSlotNameFromWordID(38, &g, &r);
  EXPECT_STREQ(g, "other");
  EXPECT_STREQ(r, "<x>");
  // Searching by the closer 18 gives the whole pair, hence the opener 17.
  SlotWordPair* pair = info->FindSlotWordPair(18);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->openWordId, 17u);
  EXPECT_EQ(info->FindSlotWordPair(9), nullptr);
  ActivationWordList* list = nullptr;
  EXPECT_TRUE(info->FindActivationWordList("main", "<cmd>", &list));
  EXPECT_EQ(list->entries[0].wordId, 29u);
  // The rule exists, but under main: the grammar name restricts the search.
  EXPECT_FALSE(info->FindActivationWordList("other", "<cmd>", &list));
  // The iterator visits every rule once, skipping the grammar without rules.
  uint32_t gi = 0, ri = 0;
  U firstWords;
  while (info->FindNextActivationWordList(&gi, &ri, &list)) firstWords.push_back(list->entries[0].wordId);
  EXPECT_EQ(firstWords, (U{9, 29, 39}));
  // At the end the cursor rests on grammar 3, the number of grammars, and rule 0. Calling again
  // from there must fail again and clear the list pointer.
  EXPECT_EQ((U{gi, ri}), (U{3, 0}));
  EXPECT_FALSE(info->FindNextActivationWordList(&gi, &ri, &list));
  EXPECT_EQ(list, nullptr);

  // With several flags the names come grammar by grammar, slots before rules within each, not all
  // slots first. FillExtInfo numbers its labels by position in this list, so the order matters.
  struct Rules {
    uint32_t flags;
    Names names;
  } rules[] = {
      {kBnfRulesSlots, {"main/<city>", "main/<street>", "other/<x>"}},
      {kBnfRulesActivatable, {"main/<top>", "main/<cmd>", "other/<r>"}},
      {kBnfRulesStart, {}},
      {kBnfRulesSlots | kBnfRulesActivatable | kBnfRulesStart,
       {"main/<city>", "main/<street>", "main/<top>", "main/<cmd>", "other/<x>", "other/<r>"}},
  };
  for (const Rules& c : rules) {
    RuleNamePair* pairs = nullptr;
    // Starts at 7 so that an empty result has to set the count to 0 itself.
    uint32_t n = 7;
    ASSERT_FALSE(info->GetRules(c.flags, &pairs, &n));
    Names got;
    for (uint32_t i = 0; i < n; ++i) got.push_back(std::string(pairs[i].grammarName) + "/" + pairs[i].ruleName);
    EXPECT_EQ(got, c.names) << c.flags;
    EXPECT_EQ(pairs == nullptr, c.names.empty());
    info->FreeRules(pairs, n);
  }
  // The pair of null and 0, which an empty result gives, can be freed like any other.
  info->FreeRules(nullptr, 0);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, info));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Follows the names from GetRules into an ExtInfo and checks labels, merged states and start
// rules, then the refusal of a bad name and the fill without names.
TEST(FstBnfInfo, FillExtInfo) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  FstBnfInfo* info = Load(
      a, WriteBnfPlusShort({{"main", {{"<city>", {{7, 8}, {17, 18}, {27, 28}}}}, {{"<top>", {9, 19, 29}}}}}), false);
  ASSERT_NE(info, nullptr);
  // 7 and 17 open at state 3, 27 at 4; 8, 18 and 28 close at 5. 9 and 19
  // lead to state 6 from the initial state, 29 to state 7.
  BnfNullWordRecord records[] = {{7, 0, 3, 0, 0},  {17, 1, 3, 0, 0}, {27, 2, 4, 0, 0}, {8, 5, 9, 0, 0},
                                 {18, 5, 9, 0, 0}, {28, 5, 9, 0, 0}, {9, 0, 6, 0, 1},  {19, 0, 6, 0, 1},
                                 {29, 2, 7, 0, 0}};
  ASSERT_FALSE(info->SetMapInfo(records, 9));
  RuleNamePair* names = nullptr;
  uint32_t n = 0;
  ASSERT_FALSE(info->GetRules(kBnfRulesSlots | kBnfRulesActivatable, &names, &n));
  ASSERT_EQ(n, 2u);  // main/<city>, main/<top>
  ExtInfo* x = nullptr;
  ASSERT_FALSE(ExtInfo::Create(a, a, &x));
  // The position of a name in the list becomes its label: main/<city> at 0 gets the label bit with
  // 0, main/<top> the bit with 1. The stored text joins grammar and rule with # and drops the
  // angle brackets.
  ASSERT_FALSE(info->FillExtInfo(*x, names, n));
  const char* text = nullptr;
  ASSERT_FALSE(x->BorrowName(kGrammarRuleLabelBit | 0, &text));
  EXPECT_STREQ(text, "main#city");
  ASSERT_FALSE(x->BorrowName(kGrammarRuleLabelBit | 1, &text));
  EXPECT_STREQ(text, "main#top");
  const EISlotRecord* slot = nullptr;
  ASSERT_FALSE(x->BorrowSlot("main#city", &slot));
  ASSERT_NE(slot, nullptr);
  // The pairs 7, 8 and 17, 18 both run from state 3 to 5 and collapse into {3, 5, 0}; 27, 28 adds
  // {4, 5, 0}. Three pairs thus leave two occurrences.
  EXPECT_EQ(U(slot->occurrences, slot->occurrences + 3 * slot->nbrOccurrences), (U{3, 5, 0, 4, 5, 0}))
      << "one occurrence per distinct pair of states";
  const EIActivatableRecord* act = nullptr;
  ASSERT_FALSE(x->BorrowActivatable("main#top", &act));
  ASSERT_NE(act, nullptr);
  // Words 9 and 19 both lead to 6, which is kept once, and 29 adds 7.
  EXPECT_EQ(U(act->states, act->states + act->nbrStates), (U{6, 7}));
  ASSERT_EQ(x->GetNbrStartRules(), 1u);
  const EIRuleRecord* start = nullptr;
  ASSERT_FALSE(x->BorrowStartRule("main#top", &start));
  // Of the rule's entries only 9 and 19 have the start flag, both with state 6, so the rule starts
  // there and not at 7.
  EXPECT_EQ(start->state, 6u);
  EXPECT_EQ(x->GetMaxID(), kGrammarRuleLabelBit | 1);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, x));

  // A name of fewer than two characters is refused before anything is added.
  char g[] = "main";
  char shortName[] = "x";
  char fine[] = "<top>";
  // The good name comes first: had names been added while they were checked, it would already be
  // in the ExtInfo when the second one fails.
  RuleNamePair bad[] = {{g, fine}, {g, shortName}};
  ASSERT_FALSE(ExtInfo::Create(a, a, &x));
  EXPECT_EQ(MessageOf(info->FillExtInfo(*x, bad, 2)), kMsgBnfShortName);
  EXPECT_EQ(x->GetNbrStrings(), 0u);
  // Without names every label is the bit alone.
  ASSERT_FALSE(info->FillExtInfo(*x, nullptr, 0));
  EXPECT_EQ(x->GetNbrStrings(), 0u);
  ASSERT_FALSE(x->BorrowSlotByID(kGrammarRuleLabelBit, &slot));
  EXPECT_NE(slot, nullptr);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, x));
  info->FreeRules(names, n);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, info));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Word ids of the guest are shifted past those of the host, and its slots are counted under their
// own merge index.
TEST(FstBnfInfo, MergeShiftsWordsAndNumbersSlotsPerMergeIndex) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  FstBnfInfo* host = Load(a, WriteBnfPlusShort(SampleGrammars()), false);
  FstBnfInfo* guest = Load(a, WriteBnfPlusShort({{"guest", {{"<a>", {{1, 2}}}, {"<b>", {{3, 4}}}}, {{"<g>", {5}}}}}),
                           false);
  ASSERT_NE(host, nullptr);
  ASSERT_NE(guest, nullptr);
  const Bytes guestFull = Save(*guest);
  // Adds 1000 to the guest's words, so 1 to 5 become 1001 to 1005, and marks its entries with
  // merge index 2.
  ASSERT_FALSE(host->MergeFromBuffer(guestFull.data(), static_cast<uint32_t>(guestFull.size()), 1000, 2));
  EXPECT_EQ(host->GetNbrGrammars(), 4u);
  const char* name = nullptr;
  const char* grammar = nullptr;
  host->FindSlotNameFromWordID(1003, &grammar, &name);
  EXPECT_STREQ(grammar, "guest");
  EXPECT_STREQ(name, "<b>");
  // Slots are counted per merge index, across grammars: main has two and other has one under 0,
  // the guest two under 2, and nothing was merged as 1.
  EXPECT_EQ(host->GetNbrSlots(0), 3u);
  EXPECT_EQ(host->GetNbrSlots(2), 2u);
  EXPECT_EQ(host->GetNbrSlots(1), 0u);
  struct Slot {
    const char* grammar;
    const char* slot;
    uint16_t merge;
    // Counts on over the grammars of one merge index: <x> is the first slot of other but has
    // position 2, after the two of main, while the guest begins at 0 again.
    uint32_t position;
  } slots[] = {{"main", "<city>", 0, 0}, {"main", "<street>", 0, 1}, {"other", "<x>", 0, 2},
               {"guest", "<a>", 2, 0},   {"guest", "<b>", 2, 1}};
  for (const Slot& c : slots) {
    uint16_t m = 9;
    uint32_t p = 9;
    ASSERT_TRUE(host->FindSlot(c.grammar, c.slot, &m, &p)) << c.slot;
    EXPECT_EQ(m, c.merge) << c.slot;
    EXPECT_EQ(p, c.position) << c.slot;
    SlotWordPairList* list = nullptr;
    ASSERT_TRUE(host->GetSlot(m, p, &list)) << c.slot;
    const char* found = nullptr;
    host->FindSlotNameFromWordID(list->pairs[0].openWordId, &grammar, &found);
    EXPECT_STREQ(found, c.slot) << "GetSlot finds the slot again";
  }
  uint16_t m = 0;
  uint32_t p = 0;
  EXPECT_FALSE(host->FindSlot("main", "<x>", &m, &p));
  SlotWordPairList* list = nullptr;
  // Positions 0 and 1 are in use under merge index 2, so 2 is the first one past the end.
  EXPECT_FALSE(host->GetSlot(2, 2, &list));
  const char* r = nullptr;
  ASSERT_FALSE(host->FindActivatableRule(1005, &grammar, &r));
  EXPECT_STREQ(r, "<g>");
  EXPECT_EQ(host->GrammarAt(3).rules[0].activations.entries[0].mergeIndex, 2u);
  // The same grammar name again is refused; the host keeps its grammars.
  const Bytes before = Save(*host);
  EXPECT_EQ(MessageOf(host->MergeFromBuffer(guestFull.data(), static_cast<uint32_t>(guestFull.size()), 0, 3)),
            kMsgBnfMergeSameName);
  EXPECT_EQ(Save(*host), before);
  // This buffer also repeats the name guest, yet the message is about the cut, so the bytes are
  // read before names are compared. The host must stay as it was in both failures.
  const Bytes cut(guestFull.begin(), guestFull.end() - 1);
  EXPECT_EQ(MessageOf(host->MergeFromBuffer(cut.data(), static_cast<uint32_t>(cut.size()), 0, 3)), kMsgBnfTruncated);
  EXPECT_EQ(Save(*host), before);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, host));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, guest));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Runs load, name listing, fill and merge as one sequence under AllocFailureSweep, so the cleanup
// has to work from whatever point the sequence breaks off.
TEST(FstBnfInfo, OperationsPassTheAllocationSweep) {
  const Bytes shortForm = WriteBnfPlusShort(SampleGrammars());
  Bytes guestFull;
  {
    // The guest bytes are prepared on a heap of their own, outside the sweep, so that only the
    // operations under test meet its allocator.
    TestHeap heap;
    FstBnfInfo* guest =
        Load(heap.Allocator(), WriteBnfPlusShort({{"guest", {{"<a>", {{1, 2}}}}, {{"<g>", {5}}}}}), false);
    guestFull = Save(*guest);
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), guest));
  }
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    FstBnfInfo* info = nullptr;
    // Can return at once, because a failed load leaves no object and nothing else exists yet.
    VX_TRY(FstBnfInfo::CreateFromBuffer(a, a, shortForm.data(), static_cast<uint32_t>(shortForm.size()), false, &info));
    RuleNamePair* names = nullptr;
    uint32_t n = 0;
    Error e = info->GetRules(7, &names, &n);
    // Set to null before the steps that may be skipped, so the delete below is valid even if
    // Create is never reached.
    ExtInfo* x = nullptr;
    // From here an error skips the remaining steps instead of returning, since names and info must
    // still be released before it is passed on.
    if (!e) e = ExtInfo::Create(a, a, &x);
    if (!e) e = info->FillExtInfo(*x, names, n);
    if (!e) e = info->MergeFromBuffer(guestFull.data(), static_cast<uint32_t>(guestFull.size()), 100, 1);
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, x));
    info->FreeRules(names, n);
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, info));
    return e;
  });
}

}  // namespace
}  // namespace orvex
