// The lexical-tree context over a loaded tiny model: the empty grammar with
// one slot, alternatives added to the slot, rules, archive and reload, the
// stream's checks, the factory's transform over it and the allocation-
// failure sweep.
#include "context/tree/lextree_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "context/context_params.h"
#include "platform/stream/byte_order.h"
#include "recognizer/dynprog_factory.h"
#include "result/nbest_result.h"
#include "support/fake_string_pool.h"
#include "support/fst_grammar_stream.h"
#include "support/fuzz_seed.h"
#include "tree_context_util.h"

namespace orvex {
namespace {

// One line per graph node: id, flags (N null, A active, F final, B slot
// boundary), text, user id, followers, and the pronunciations of its
// transition list, each checked to list the node back. A null node without
// followers shows no A: the stored graph leaves such nodes inactive.
std::vector<std::string> Describe(LexTreeContext& c) {
  std::vector<std::string> r;
  fsm& g = *c.BorrowFsm();
  uint32_t ends = 0;
  const LexTreeWordEnd* table = c.BorrowWordEnds(&ends);
  for (uint32_t id = 0; id < g.GetNbrNodeIDs(); ++id) {
    const fsmnode* n = g.GetNode(id);
    // A removed node leaves a hole in the ids. Holes are skipped, so a line's place in the result
    // equals its node id only while no lower id is missing.
    if (n == nullptr) continue;
    std::string s = std::to_string(id) + " ";
    s += n->IsNull() ? "N" : "";
    s += n->IsActive() && !(n->IsNull() && n->followers == nullptr) ? "A" : "";
    s += (n->word & kFsmFinal) ? "F" : "";
    s += (n->word & kFsmSlotBoundary) ? "B" : "";
    if (g.HasStringIds()) {
      const char* text = nullptr;
      EXPECT_FALSE(c.FetchString(g.StringId(*n), &text));
      s += std::string(" '") + (text != nullptr ? text : "?") + "'";
      // The text is borrowed from the context's strings and must go back through ReturnString once
      // it has been copied into the line.
      if (text != nullptr) {
        EXPECT_FALSE(c.ReturnString(text));
      }
    }
    if (g.HasUserWord(*n)) s += " u" + std::to_string(g.UserId(*n));
    s += " ->";
    // Element 0 holds the follower count in its low bits, so it has to be masked before use; the
    // ids begin at element 1. The transcription list below has the same layout with its own mask.
    if (n->followers != nullptr)
      for (uint32_t k = 0; k < (n->followers[0] & kFslCountMask); ++k) s += " " + std::to_string(n->followers[1 + k]);
    // The stop node also has a transcription list, but its line ends after the arrow.
    // EmptyGrammarWithOneSlot compares that list with the start node's directly.
    if (n->trans != nullptr && n != g.StopNode()) {
      s += " :";
      for (uint32_t k = 0; k < (n->trans[0] & kFstlCountMask); ++k) {
        const uint32_t idx = n->trans[1 + k];
        EXPECT_LT(idx, ends);
        const uint16_t* units = nullptr;
        uint16_t count = 0, kind = 0;
        EXPECT_FALSE(c.BorrowLexTree()->GetTranscription(table[idx].node, &units, &count, &kind));
        s += " [";
        for (uint16_t i = 0; i < count; ++i) s += (i ? "," : "") + std::to_string(units[i]);
        s += "]";
        const fsmtransinfo* info = table[idx].info;
        // The links run both ways: a node's list names word ends, and the info of a word end names
        // the nodes that use it. A word end with a null info fails here too, since listed then
        // stays false.
        bool listed = false;
        for (uint32_t i = 0; info != nullptr && i < info->count; ++i) listed = listed || info->ids[i] == id;
        EXPECT_TRUE(listed) << s;
      }
    }
    r.push_back(s);
  }
  return r;
}

std::vector<std::string> Rules(LexTreeContext& c, uint32_t type) {
  RuleNamePair* list = nullptr;
  uint32_t n = 0;
  EXPECT_FALSE(c.FetchRules(type, &list, &n));
  std::vector<std::string> r;
  // Both names are copied into a string of our own before the list is handed back, so the result
  // does not depend on the context's memory.
  for (uint32_t i = 0; i < n; ++i) r.push_back(std::string(list[i].grammarName) + "/" + list[i].ruleName);
  EXPECT_FALSE(c.ReturnRules(list));
  return r;
}

// Builds grammar "g" with the one slot "<names>" and a tree of type 0. Its fixed nodes take ids 0
// to 4, so the first word added to the slot becomes node 5, which many expectations below count
// on. The caller holds one reference and drops it with DecRefCount.
LexTreeContext* Empty(LoadedAcMod& m, bool repeat, bool strings = true, bool ids = true) {
  LexTreeContext* c = nullptr;
  OOCAllocator& a = m.heap.Allocator();
  EXPECT_FALSE(LexTreeContext::CreateEmptyContextWithSlot(a, a, m.model, "g", "<names>", 0, repeat, strings, ids, &c))
      << LastText();
  return c;
}

// Reads a context back from archived bytes. Without an error argument a failed load fails the
// test; with one, the error is handed to the caller to judge. The returned pointer stays null if
// Create sets nothing, so callers that expect refusals must test it before releasing it.
LexTreeContext* Load(OOCAllocator& a, IAcMod* model, const std::vector<uint8_t>& bytes, Error* error = nullptr) {
  BinBlockStreamReader* r = nullptr;
  EXPECT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
  LexTreeContext* c = nullptr;
  Error e = LexTreeContext::Create(a, a, model, *r, nullptr, nullptr, nullptr, &c);
  r->DecRefCount();
  if (error != nullptr)
    *error = e;
  else
    EXPECT_FALSE(e) << LastText();
  return c;
}

TEST(LexTreeContextTest, EmptyGrammarWithOneSlot) {
  LoadedAcMod m;
  for (bool repeat : {false, true}) {
    LexTreeContext* c = Empty(m, repeat);
    ASSERT_NE(c, nullptr);
    // .START says silence; <start> follows it; the slot's end follows its
    // start only with repeat; .STOP shares the start's pronunciation.
    std::vector<std::string> want = {"0 A '.START' -> 1 : [0]", "1 NA '<start>' -> 2", "2 NB '<names>' ->",
                                     repeat ? "3 NAFB '<names>' -> 2" : "3 NFB '<names>' ->", "4 N '.STOP' ->"};
    EXPECT_EQ(Describe(*c), want) << repeat;
    EXPECT_EQ(Rules(*c, 6), (std::vector<std::string>{"g/<names>", "g/<start>"}));
    EXPECT_EQ(Rules(*c, 1), (std::vector<std::string>{"g/<start>"}));
    EXPECT_EQ(c->BorrowFsm()->StopNode()->trans[1], c->BorrowFsm()->StartNode()->trans[1]);
    uint32_t v = 7;
    ASSERT_FALSE(c->Compute(VX_CTXPARAM_WORD_PENALTY, &v));
    // Going through int32_t keeps the sign of a negative penalty in the unsigned result: -5 would
    // come back as 0xFFFFFFFB.
    EXPECT_EQ(v, uint32_t(int32_t(TinyAcModBuilder().wordTransitionPenalty)));
    ASSERT_FALSE(c->Compute(VX_CTXPARAM_ACCURACY, &v));
    EXPECT_EQ(v, c->CalcAccuracy());
    v = 7;
    // An unknown parameter is no error and leaves the output alone, which is why v is set to 7
    // first.
    ASSERT_FALSE(c->Compute(0x1234, &v));
    EXPECT_EQ(v, 7u);
    c->DecRefCount();
  }
}

TEST(LexTreeContextTest, SlotAlternativesShareTheirPronunciations) {
  LoadedAcMod m;
  LexTreeContext* c = Empty(m, true);
  Terms twice({{{8, {1, 2}}, {8, {1, 2}}}}, {"ab"}, {40});
  // These two terminals form one alternative, "b" followed by "ab", not two. The user id
  // 0xFFFFFFFF leaves the word without one, so node 8 below shows no "u" part, while an id of 0
  // would show as "u0".
  Terms pair({{{8, {2}}}, {{8, {1, 2}}, {8, {3}}}}, {"b", "ab"}, {41, 0xFFFFFFFFu});
  uint32_t status[3];
  for (Terms* t : {&twice, &twice, &pair}) {
    ASSERT_FALSE(c->SlotAddTermSeq("g", "<names>", t->terms.data(), t->Count(), status)) << LastText();
    EXPECT_EQ(status[0], 1u);
  }
  // Two transcriptions of one path give one entry; the same sequence twice
  // gives two nodes on one pronunciation; each chain ends at the slot's end.
  const std::vector<std::string> want = {
      "0 A '.START' -> 1 : [0]",    "1 NA '<start>' -> 2",    "2 NAB '<names>' -> 5 6 7",
      "3 NAFB '<names>' -> 2",      "4 N '.STOP' ->",         "5 AF 'ab' u40 -> 3 : [1,2]",
      "6 AF 'ab' u40 -> 3 : [1,2]", "7 A 'b' u41 -> 8 : [2]", "8 AF 'ab' -> 3 : [1,2] [3]"};
  EXPECT_EQ(Describe(*c), want);
  uint32_t ends = 0;
  const LexTreeWordEnd* table = c->BorrowWordEnds(&ends);
  // The three nodes share the entry although 5 and 6 carry user id 40 and node 8 carries none:
  // sharing goes by the units of the pronunciation, not by the word.
  EXPECT_EQ(table[c->BorrowFsm()->GetNode(5)->trans[1]].info->count, 3u);  // nodes 5, 6 and 8

  // A terminal without usable transcriptions changes nothing; an unknown
  // slot is "ruleDef".
  Terms bad({{{8, {1}}}, {{4, "x"}}}, {"a", "x"});
  ASSERT_FALSE(c->SlotAddTermSeq("g", "<names>", bad.terms.data(), 2, status));
  // The call succeeds, and the refusal shows in the status values: 0 for the sequence as a whole,
  // 1 for the usable "a", 0 for "x". One unusable terminal is enough to keep the whole alternative
  // out of the slot.
  EXPECT_EQ(std::vector<uint32_t>(status, status + 3), (std::vector<uint32_t>{0, 1, 0}));
  EXPECT_EQ(Describe(*c), want);
  Error e = c->SlotAddTermSeq("g", "<other>", twice.terms.data(), 1, status);
  EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(LastText(), "ruleDef");
  c->DecRefCount();
}

TEST(LexTreeContextTest, ClearingASlotRemovesItsAlternativesAndPronunciations) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  LexTreeContext* c = Empty(m, true);
  // Taken before anything is added, so that the comparison after SlotClear covers the whole graph,
  // including the slot's flags and followers.
  const std::vector<std::string> empty = Describe(*c);
  Terms pair({{{8, {2}}}, {{8, {1, 2}}, {8, {3}}}}, {"b", "ab"}, {41, 42});
  Terms other({{{8, {1, 2}}}}, {"ab"}, {43});
  uint32_t status[3];
  ASSERT_FALSE(c->SlotAddTermSeq("g", "<names>", pair.terms.data(), 2, status));
  ASSERT_FALSE(c->SlotAddTermSeq("g", "<names>", other.terms.data(), 1, status));
  // The start's silence, [2], [1,2] and [3] make four. The second call brings [1,2] again and adds
  // no word end.
  EXPECT_EQ(c->BorrowLexTree()->WordEndCount(), 4u);
  ASSERT_FALSE(c->SlotClear("g", "<names>")) << LastText();
  // Only the start's silence is left in the tree; the slot is inactive
  // without followers.
  EXPECT_EQ(c->BorrowLexTree()->WordEndCount(), 1u);
  EXPECT_EQ(Describe(*c), empty);
  EXPECT_EQ(c->SlotClear("g", "<nope>").Kind(), uint32_t(VX_ERRKIND_ARG));
  // An alternative added again activates the slot, and the context still
  // archives and reloads.
  ASSERT_FALSE(c->SlotAddTermSeq("g", "<names>", other.terms.data(), 1, status));
  EXPECT_TRUE(c->BorrowFsm()->GetNode(2)->IsActive());
  const std::vector<uint8_t> bytes = ArchiveToBytes(*c);
  LexTreeContext* back = Load(a, m.model, bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Describe(*back), Describe(*c));
  back->DecRefCount();
  c->DecRefCount();
}

TEST(LexTreeContextTest, RemovingAlternativesByTheirTerminals) {
  LoadedAcMod m;
  LexTreeContext* c = Empty(m, true);
  Terms one({{{8, {1}}}}, {"a"}, {7});
  Terms three({{{8, {1}}}, {{8, {2}}}, {{8, {3}}}}, {"a", "b", "c"}, {1, 2, 3});
  uint32_t status[3];
  for (Terms* t : {&one, &one, &three})
    ASSERT_FALSE(c->SlotAddTermSeq("g", "<names>", t->terms.data(), t->Count(), status));
  // A key carries an orthography and a user id but no transcriptions, so alternatives are found by
  // those two values alone.
  auto key = [](const char* o, uint32_t u) { return VX_TERMINAL{o, u, nullptr, 0}; };
  // One removal call and the number of alternatives it should take out. The cases run on the same
  // slot in the order given, and each one sees what the earlier ones left, so they cannot be
  // reordered freely.
  struct Case {
    const char* name;
    std::vector<VX_TERMINAL> terms;
    uint32_t mode;
    uint32_t want;
  } cases[] = {
      {"unknown orthography", {key("zz", 7)}, 0, 0},           {"wrong user id", {key("a", 8)}, 0, 0},
      {"middle word, whole alternative", {key("b", 2)}, 0, 0}, {"middle word, inside", {key("b", 2)}, 1, 1},
      {"the same sequence twice", {key("a", 7)}, 0, 2},        {"nothing left", {key("a", 7)}, 0, 0},
  };
  for (const Case& k : cases) {
    // The start value 9 is no expected result, so a call that finds nothing must still write its
    // 0. With mode 0 the key "b" would have to be the whole alternative and misses "a b c"; with
    // mode 1 it may match inside and removes it. The key "a" with id 7 then takes out both
    // single-word alternatives at once, and the same key finds nothing afterwards.
    uint32_t removed = 9;
    ASSERT_FALSE(c->SlotRemoveAlternative("g", "<names>", k.terms.data(), uint32_t(k.terms.size()), k.mode, &removed))
        << k.name;
    EXPECT_EQ(removed, k.want) << k.name;
  }
  // Every alternative gone: the slot is inactive, the tree holds only the
  // start's silence.
  EXPECT_FALSE(c->BorrowFsm()->GetNode(2)->IsActive());
  EXPECT_EQ(c->BorrowFsm()->GetNode(2)->followers, nullptr);
  EXPECT_EQ(c->BorrowLexTree()->WordEndCount(), 1u);
  uint32_t removed = 0;
  EXPECT_EQ(c->SlotRemoveAlternative("g", "<x>", one.terms.data(), 1, 0, &removed).Kind(), uint32_t(VX_ERRKIND_ARG));
  c->DecRefCount();
}

TEST(LexTreeContextTest, RulesSwitchTheirNodes) {
  LoadedAcMod m;
  LexTreeContext* c = Empty(m, false);
  // The pointer is kept across the calls below, which switch the node in place. Node 1 is the
  // "<start>" rule's null node.
  const fsmnode* start = c->BorrowFsm()->GetNode(1);
  ASSERT_FALSE(c->RuleDeactivate("g", "<start>"));
  EXPECT_FALSE(start->IsActive());
  ASSERT_FALSE(c->RuleActivateAll());
  EXPECT_TRUE(start->IsActive());
  ASSERT_FALSE(c->RuleDeactivateAll());
  EXPECT_FALSE(start->IsActive());
  ASSERT_FALSE(c->RuleActivate("g", "<start>"));
  EXPECT_TRUE(start->IsActive());
  // The slot "<names>" is listed as a rule of type 6 but not of type 1, and it cannot be activated
  // as a rule. "start" fails because the name has to match with its angle brackets. Both give the
  // same error.
  for (const char* bad : {"<names>", "start"}) {
    Error e = c->RuleActivate("g", bad);
    EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_ARG)) << bad;
    EXPECT_EQ(LastText(), "ruleDef") << bad;
  }
  c->DecRefCount();
}

TEST(LexTreeContextStream, ArchiveReloadsTheSameGraphTreeAndRules) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  for (bool strings : {true, false}) {
    // The flag drives both strings and ids. In the round without them the slot is still found by
    // its name, and Describe leaves out the texts, so the comparison then rests on flags,
    // followers and pronunciations.
    LexTreeContext* c = Empty(m, true, strings, strings);
    Terms one({{{8, {1, 2}}}, {{8, {3}}, {8, {2, 2}}}}, {"ab", "c"}, {5, 6});
    uint32_t status[3];
    ASSERT_FALSE(c->SlotAddTermSeq("g", "<names>", one.terms.data(), 2, status)) << LastText();
    const std::vector<uint8_t> bytes = ArchiveToBytes(*c);
    // The fuzz target's input: model size, model, context stream.
    std::vector<uint8_t> seed(4 + m.bytes.size() + bytes.size());
    vx_PutU32LE(seed.data(), uint32_t(m.bytes.size()));
    std::memcpy(seed.data() + 4, m.bytes.data(), m.bytes.size());
    std::memcpy(seed.data() + 4 + m.bytes.size(), bytes.data(), bytes.size());
    WriteFuzzSeed("context_lextree_stream", strings ? "slot_with_strings.bin" : "slot_without_ids.bin", seed);
    LexTreeContext* back = Load(a, m.model, bytes);
    ASSERT_NE(back, nullptr) << strings;
    EXPECT_EQ(Describe(*back), Describe(*c)) << strings;
    EXPECT_EQ(Rules(*back, 6), Rules(*c, 6));
    EXPECT_EQ(back->CalcAccuracy(), c->CalcAccuracy());
    // Archived again, it reloads the same once more.
    LexTreeContext* again = Load(a, m.model, ArchiveToBytes(*back));
    ASSERT_NE(again, nullptr);
    // The bytes for this load were a temporary that is already gone, so reading the context here
    // also shows that it does not point into its input.
    EXPECT_EQ(Describe(*again), Describe(*c));
    again->DecRefCount();
    // The reloaded context takes alternatives like the original.
    ASSERT_FALSE(back->SlotAddTermSeq("g", "<names>", one.terms.data(), 1, status));
    ASSERT_FALSE(c->SlotAddTermSeq("g", "<names>", one.terms.data(), 1, status));
    // Describe prints node ids, so this also requires that the reloaded graph gives the new word
    // the same id as the original does.
    EXPECT_EQ(Describe(*back), Describe(*c));
    back->DecRefCount();
    c->DecRefCount();
  }
}

TEST(LexTreeContextStream, ArchiveMakesNodeIdsDense) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  LexTreeContext* c = Empty(m, false);
  Terms one({{{8, {1}}}, {{8, {2}}}}, {"a", "b"});
  uint32_t status[3];
  ASSERT_FALSE(c->SlotAddTermSeq("g", "<names>", one.terms.data(), 2, status));
  // Node 5 ("a") leaves a hole that the archive closes: "b" becomes node 5
  // and the transcription infos follow it.
  fsmnode* open = c->BorrowFsm()->GetNode(2);
  // The two terminals form the chain "a" (5) to "b" (6). The slot's start is pointed straight at
  // "b" before node 5 goes, since its follower list would otherwise name a node that no longer
  // exists.
  open->followers[1] = 6;
  ASSERT_FALSE(c->BorrowFsm()->RemoveNode(5));
  uint32_t ends = 0;
  const LexTreeWordEnd* table = c->BorrowWordEnds(&ends);
  // The entry after the start's silence belongs to [1], the first pronunciation added. It still
  // lists node 5, an id that "b" takes over when the archive renumbers the graph, so its list is
  // emptied by hand.
  fsmtransinfo* infoA = table[c->BorrowFsm()->GetNode(0)->trans[1] + 1].info;
  infoA->count = 0;  // the removed node's pronunciation lists no node now
  const std::vector<uint8_t> bytes = ArchiveToBytes(*c);
  // Archiving renumbers the live graph as well as the stored one: the seven ids 0 to 6 with a hole
  // at 5 become six. Node pointers and ids noted before an archive must therefore be looked up
  // again, and the reloaded context is compared with the graph as it stands after the archive.
  EXPECT_EQ(c->BorrowFsm()->GetNbrNodeIDs(), 6u);
  EXPECT_EQ(c->BorrowFsm()->GetNode(5)->trans != nullptr, true);
  LexTreeContext* back = Load(a, m.model, bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Describe(*back), Describe(*c));
  // "b" has moved from id 6 to 5 and kept its pronunciation [2]. In this grammar without repeat
  // its line shows no follower, whereas the last word of an alternative leads to node 3 in the
  // tests that use repeat.
  EXPECT_EQ(Describe(*back).back(), "5 AF 'b' u0 -> : [2]");
  back->DecRefCount();
  c->DecRefCount();
}

TEST(LexTreeContextStream, LoaderRefusesBrokenStreams) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  LexTreeContext* c = Empty(m, false, false, false);
  // Most cases start from a stream without strings or ids, so that a damaged graph, tree or info
  // section is what the loader meets. The stream with strings serves the case that takes its
  // string sections away.
  const std::vector<uint8_t> good = ArchiveToBytes(*c);
  c->DecRefCount();
  LexTreeContext* s = Empty(m, false);
  const std::vector<uint8_t> withStrings = ArchiveToBytes(*s);
  s->DecRefCount();
  // Makes an editor that overwrites the four bytes at an offset of a section. A section too short
  // for them is left as it is, and the case would then fail because the load succeeds.
  auto setWord = [](uint32_t at, uint32_t v) {
    return [at, v](std::vector<uint8_t>& p) {
      if (p.size() >= at + 4) vx_PutU32LE(p.data() + at, v);
    };
  };
  // A damaged stream and the exact error text it must give. In the Rewrite calls the third
  // argument names a section to leave out, or is 0; where an editor is given, the last argument
  // names the section it works on. The stored numbers are small: the tree's one word end is the
  // silence, so a list naming word end 1 is already past it, and a list count of 9 would need 4 +
  // 9 * 4 = 40 bytes where the section holds one record of 8.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string text;
  } cases[] = {
      {"dictionary missing", Rewrite(a, good, BINBLOCKLEXTREECONTEXT_SECTIONID_HMMDICT),
       "Buffer is missing section BINBLOCKLEXTREECONTEXT_SECTIONID_HMMDICT or section occurs more than once"},
      {"tree missing", Rewrite(a, good, BINBLOCKTREECONTEXT_SECTIONID_LEXTREE),
       "Buffer is missing section BINBLOCKTREECONTEXT_SECTIONID_LEXTREE or section occurs more than once"},
      {"graph missing", Rewrite(a, good, BINBLOCKTREECONTEXT_SECTIONID_FSM),
       "Buffer is missing section BINBLOCKTREECONTEXT_SECTIONID_FSM or section occurs more than once"},
      {"infos missing", Rewrite(a, good, BINBLOCKTREECONTEXT_SECTIONID_FSMTRANSINFO),
       "Buffer is missing section BINBLOCKTREECONTEXT_SECTIONID_FSMTRANSINFO or section occurs more than once"},
      {"lists missing", Rewrite(a, good, BINBLOCKTREECONTEXT_SECTIONID_FSMTRANS),
       "Buffer is missing section BINBLOCKTREECONTEXT_SECTIONID_FSMTRANS or section occurs more than once"},
      {"rules missing", Rewrite(a, good, BINBLOCKLEXTREECONTEXT_SECTIONID_FSMBNFINFO),
       "Buffer is missing section BINBLOCKLEXTREECONTEXT_SECTIONID_FSMBNFINFO or section occurs more than once"},
      {"info naming a node past the graph",
       Rewrite(a, good, 0, setWord(4, 99), 0, 0, BINBLOCKTREECONTEXT_SECTIONID_FSMTRANSINFO),
       "Corrupted BINBLOCKTREECONTEXT_SECTIONID_FSMTRANSINFO section!"},
      {"info count past the section",
       Rewrite(a, good, 0, setWord(0, 0x00FF), 0, 0, BINBLOCKTREECONTEXT_SECTIONID_FSMTRANSINFO),
       "Corrupted BINBLOCKTREECONTEXT_SECTIONID_FSMTRANSINFO section!"},
      {"list naming a word end past the tree",
       Rewrite(a, good, 0, setWord(4, 1), 0, 0, BINBLOCKTREECONTEXT_SECTIONID_FSMTRANS),
       "Corrupted BINBLOCKTREECONTEXT_SECTIONID_FSMTRANS section!"},
      {"list count past the section", Rewrite(a, good, 0, setWord(0, 9), 0, 0, BINBLOCKTREECONTEXT_SECTIONID_FSMTRANS),
       "Corrupted BINBLOCKTREECONTEXT_SECTIONID_FSMTRANS section!"},
      {"graph with string ids but no strings",
       Rewrite(a, Rewrite(a, withStrings, BINBLOCKCONTEXT_SECTIONID_STRINGPOOL), BINBLOCKCONTEXT_SECTIONID_STRINGKEYS),
       "Corrupted buffer, internal string pool section is missing!"},
      {"other block type", Rewrite(a, good, 0, nullptr, 0x1234u), "Wrong Buffer Type"},
  };
  for (const Case& k : cases) {
    // Declared inside the loop, so an error from one case cannot pass for the result of the next.
    // A refused load must also leave the context pointer null, which is why nothing is released
    // here.
    Error e;
    LexTreeContext* back = Load(a, m.model, k.bytes, &e);
    ASSERT_TRUE(e) << k.name;
    EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_DATA)) << k.name;
    EXPECT_EQ(LastText(), k.text) << k.name;
    EXPECT_EQ(back, nullptr);
  }
}

// Loaded over the application's string pool, the graph must carry string
// ids: a graph stored without them is refused.
TEST(LexTreeContextStream, APoolLoadNeedsStringIdsInTheGraph) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  LexTreeContext* c = Empty(m, false, false, false);
  const std::vector<uint8_t> bytes = ArchiveToBytes(*c);
  c->DecRefCount();
  BinBlockStreamReader* r = nullptr;
  ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
  // The pool takes the stream's signature as its own.
  char* signature = nullptr;
  // The signature is allocated from the allocator passed in and has to be returned to the same
  // one, after the pool has been given its value.
  ASSERT_FALSE(r->FetchDependency(a, kContextStringPoolDependency, &signature));
  ASSERT_NE(signature, nullptr);
  FakeStringPool pool;
  pool.valid = {signature};
  BinBlockStreamReader::ReturnDependency(a, signature);
  LexTreeContext* back = nullptr;
  // The pool's interface and its object fill two of the places where Load passes null. The
  // signature matches, so the refusal comes from the graph's missing string ids.
  const Error e = LexTreeContext::Create(a, a, m.model, *r, &FakeStringPool::Interface(), &pool, nullptr, &back);
  r->DecRefCount();
  EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(LastText(), "Missing string hashes in FSM");
  EXPECT_EQ(back, nullptr);
}

// The two transcription sections are read record by record: a last record
// that ends the section exactly (its header with no ids) loads, one whose
// header is cut short is corrupt.
TEST(LexTreeContextStream, TranscriptionRecordsUpToTheSectionEnd) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  LexTreeContext* c = Empty(m, true);
  Terms pair({{{8, {2}}}, {{8, {1, 2}}, {8, {3}}}}, {"b", "ab"}, {41, 42});
  uint32_t status[3];
  ASSERT_FALSE(c->SlotAddTermSeq("g", "<names>", pair.terms.data(), pair.Count(), status));
  const std::vector<uint8_t> good = ArchiveToBytes(*c);
  c->DecRefCount();
  // The intact stream is loaded first to read the record sizes from it. They are taken from the
  // reloaded graph because its ids are the dense ones the stream was written with.
  LexTreeContext* back = Load(a, m.model, good);
  ASSERT_NE(back, nullptr);
  // The offset of the last record of each section: lists go by non-null
  // graph node (u32 header, count in its low bits, then the numbers), infos
  // by word end after the first (u16 count, two bytes, then the ids).
  std::vector<uint32_t> counts;
  for (uint32_t id = 0; id < back->BorrowFsm()->GetNbrNodeIDs(); ++id) {
    const fsmnode* n = back->BorrowFsm()->GetNode(id);
    // A node without a list still counts, with 0 entries, because its record keeps a 4-byte
    // header. Leaving it out would shift the offsets of all later records.
    if (n != nullptr && !n->IsNull()) counts.push_back(n->trans != nullptr ? (n->trans[0] & kFstlCountMask) : 0);
  }
  uint32_t ends = 0;
  const LexTreeWordEnd* table = back->BorrowWordEnds(&ends);
  std::vector<uint32_t> infos;
  for (uint32_t i = 1; i < ends; ++i) infos.push_back(table[i].info != nullptr ? table[i].info->count : 0);
  back->DecRefCount();
  ASSERT_FALSE(counts.empty());
  ASSERT_FALSE(infos.empty());
  // Adds up the sizes of all records but the last, 4 bytes of header and 4 per number. Here the
  // lists belong to .START, "b" and "ab" with 1, 1 and 2 pronunciations, so the last one starts at
  // 8 + 8 = 16.
  auto lastAt = [](const std::vector<uint32_t>& n) {
    uint32_t at = 0;
    for (size_t k = 0; k + 1 < n.size(); ++k) at += 4 + 4 * n[k];
    return at;
  };
  const uint32_t listAt = lastAt(counts), infoAt = lastAt(infos);
  // The last record made empty (its header kept, its ids dropped), or its
  // header cut to three bytes.
  auto emptied = [](uint32_t at, bool u16) {
    return [at, u16](std::vector<uint8_t>& p) {
      p.resize(at + 4);
      if (u16) {
        p[at] = p[at + 1] = 0;
      } else {
        // The count takes just part of this header, so the bits above it are kept. In an info
        // record the count has two bytes of its own, and clearing those leaves the other two
        // untouched.
        vx_PutU32LE(p.data() + at, vx_GetU32LE(p.data() + at) & ~kFstlCountMask);
      }
    };
  };
  auto cut = [](uint32_t at) { return [at](std::vector<uint8_t>& p) { p.resize(at + 3); }; };
  const uint32_t kLists = BINBLOCKTREECONTEXT_SECTIONID_FSMTRANS, kInfos = BINBLOCKTREECONTEXT_SECTIONID_FSMTRANSINFO;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* text;  // null: loads
  } cases[] = {
      {"last list empty", Rewrite(a, good, 0, emptied(listAt, false), 0, 0, kLists), nullptr},
      {"last list header cut", Rewrite(a, good, 0, cut(listAt), 0, 0, kLists),
       "Corrupted BINBLOCKTREECONTEXT_SECTIONID_FSMTRANS section!"},
      {"last info empty", Rewrite(a, good, 0, emptied(infoAt, true), 0, 0, kInfos), nullptr},
      {"last info header cut", Rewrite(a, good, 0, cut(infoAt), 0, 0, kInfos),
       "Corrupted BINBLOCKTREECONTEXT_SECTIONID_FSMTRANSINFO section!"},
  };
  for (const auto& k : cases) {
    // The error is passed to Load so that a refusal does not fail the test there. The two
    // empty-record cases must load, although the dropped ids leave the lists and the infos naming
    // each other on one side only.
    Error e;
    LexTreeContext* got = Load(a, m.model, k.bytes, &e);
    if (k.text == nullptr) {
      EXPECT_FALSE(e) << k.name << ": " << LastText();
    } else {
      EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_DATA)) << k.name;
      EXPECT_EQ(LastText(), k.text) << k.name;
    }
    if (got != nullptr) got->DecRefCount();
  }
}

// Merging a second grammar's stream: its nodes follow this graph's, its
// grammar joins these, its alternatives keep their pronunciations (shared
// with ours where they are the same), and the result archives and grows.
TEST(LexTreeContextMerge, JoinsTheOtherGrammar) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  LexTreeContext* g = nullptr;
  LexTreeContext* h = nullptr;
  ASSERT_FALSE(LexTreeContext::CreateEmptyContextWithSlot(a, a, m.model, "g", "<gs>", 0, true, true, true, &g));
  ASSERT_FALSE(LexTreeContext::CreateEmptyContextWithSlot(a, a, m.model, "h", "<hs>", 0, false, true, true, &h));
  Terms ab({{{8, {1, 2}}}}, {"ab"}, {1});
  Terms abc({{{8, {1, 2}}}, {{8, {3}}}}, {"ab", "c"}, {2, 3});
  uint32_t status[3];
  ASSERT_FALSE(g->SlotAddTermSeq("g", "<gs>", ab.terms.data(), 1, status));
  ASSERT_FALSE(h->SlotAddTermSeq("h", "<hs>", abc.terms.data(), 2, status));
  const std::vector<uint8_t> other = ArchiveToBytes(*h);
  // The graph has five fixed nodes and one word, so base is 6. Node n of the other grammar becomes
  // node base + n, and its follower ids move by the same amount.
  const uint32_t base = g->BorrowFsm()->GetNbrNodeIDs();
  ASSERT_FALSE(g->Merge(other.data(), uint32_t(other.size()), 0)) << LastText();
  EXPECT_EQ(Rules(*g, 6), (std::vector<std::string>{"g/<gs>", "g/<start>", "h/<hs>", "h/<start>"}));
  // One pronunciation [1,2] serves both grammars' "ab"; [3] came along.
  EXPECT_EQ(g->BorrowLexTree()->WordEndCount(), 3u);
  const std::vector<std::string> d = Describe(*g);
  // The other grammar's "ab" was node 5 and becomes 11, followed by "c" at 12. Indexing the lines
  // by id works because the merge leaves no holes below them.
  EXPECT_EQ(d[base + 5 - 0], std::to_string(base + 5) + " A 'ab' u2 -> " + std::to_string(base + 6) + " : [1,2]");
  EXPECT_EQ(d[base + 6], std::to_string(base + 6) + " AF 'c' u3 -> : [3]");
  // The merged start node stands in ours: .START's followers lead into both.
  EXPECT_TRUE(g->BorrowFsm()->NodeHasFollowerNoClosure(0, 0, base + 1, nullptr));
  const std::vector<uint8_t> merged = ArchiveToBytes(*g);
  LexTreeContext* back = Load(a, m.model, merged);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Rules(*back, 6), Rules(*g, 6));
  ASSERT_FALSE(back->SlotAddTermSeq("h", "<hs>", ab.terms.data(), 1, status)) << LastText();
  // The added "ab" finds [1,2] in the reloaded tree, so sharing still works across an archive and
  // between the two grammars' slots.
  EXPECT_EQ(back->BorrowLexTree()->WordEndCount(), 3u);
  back->DecRefCount();
  // Refusals: the same grammar again; a tree of another type.
  Error e = g->Merge(other.data(), uint32_t(other.size()), 0);
  ASSERT_TRUE(e);
  EXPECT_EQ(LastText(), "Merge failed because merged contexts each contain a grammar with the same name");
  LexTreeContext* t1 = nullptr;
  ASSERT_FALSE(LexTreeContext::CreateEmptyContextWithSlot(a, a, m.model, "k", "<ks>", 1, false, true, true, &t1));
  const std::vector<uint8_t> typed = ArchiveToBytes(*t1);
  t1->DecRefCount();
  // The grammar is named "k", so the name check has nothing to object to and the tree type, 1
  // against 0, is what stops the merge.
  e = h->Merge(typed.data(), uint32_t(typed.size()), 0);
  ASSERT_TRUE(e);
  EXPECT_EQ(LastText(), "Error in lextree section: trying to merge a context with a different type");
  g->DecRefCount();
  h->DecRefCount();
}

// The factory's transform over a real lexical-tree context names the words
// of a hypothesis through their graph nodes and marks the slot it passed.
TEST(LexTreeContextStream, FactoryTransformNamesTheSlotsWords) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  LexTreeContext* c = Empty(m, true);
  Terms two({{{8, {1}}}, {{8, {2}}}}, {"a", "b"}, {70, 71});
  uint32_t status[3];
  ASSERT_FALSE(c->SlotAddTermSeq("g", "<names>", two.terms.data(), 2, status));
  DynProgFactory* factory = nullptr;
  ASSERT_FALSE(DynProgFactory::Create(a, a, &factory));
  INBestTransform* t = nullptr;
  ASSERT_FALSE(factory->CreateNBestResultExtraTransform(c, &t)) << LastText();
  NBestResult* r = nullptr;
  ASSERT_FALSE(NBestResult::Create(a, a, 1, c, &r));
  NBestHypothesis* h = nullptr;
  ASSERT_FALSE(r->AddHypothesis(2, &h));
  // The hypothesis holds graph node ids, not words: 5 and 6 are "a" and "b", the two words of one
  // alternative. The transform looks up the texts and user ids through them.
  h->words[0].id = 5;
  h->words[1].id = 6;
  ASSERT_FALSE(r->ApplyTransform(t)) << LastText();
  // Fetched again after the transform, which has put a marker in front and so turned two words
  // into three; the pointer from AddHypothesis is not relied on.
  ASSERT_FALSE(r->FetchHypothesis(0, &h));
  // The slot's start node (a boundary) becomes a marker before the words.
  ASSERT_EQ(h->nbrWords, 3u);
  EXPECT_NE(h->words[0].state, 0u);
  EXPECT_STREQ(h->words[0].orthography, "<names>");
  EXPECT_STREQ(h->words[1].orthography, "a");
  EXPECT_EQ(h->words[1].userIdLow, 70u);
  EXPECT_STREQ(h->words[2].orthography, "b");
  EXPECT_STREQ(h->grammarName, "g");
  EXPECT_STREQ(h->startRule, "<start>");
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, t->CastToObject()));
  r->DecRefCount();
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, factory));
  // The context goes last, after the transform and the result that were made over it.
  c->DecRefCount();
}

TEST(LexTreeContextSweep, BuildAddArchiveAndReloadSurviveEveryAllocationFailure) {
  const std::vector<uint8_t> model = TinyAcModBuilder().Build();
  // The sweep runs this body with allocations made to fail, so it must cope with an error at any
  // step. Each step runs only while e is clear, the pointers start as null, and the releases at
  // the end cover whatever was built. The early return for the model is possible because nothing
  // else exists yet. The model's bytes are built outside, so they do not take part.
  const uint64_t points = AllocFailureSweep([&](OOCAllocator& a) -> Error {
    AcMod* am = nullptr;
    VX_TRY(LoadAcMod(a, model, &am));
    LexTreeContext* c = nullptr;
    Error e = LexTreeContext::CreateEmptyContextWithSlot(a, a, am, "g", "<s>", 0, true, true, true, &c);
    Terms t({{{8, {1, 2}}, {8, {3}}}, {{8, {2}}}}, {"ab", "b"}, {1, 2});
    uint32_t status[3];
    if (!e) e = c->SlotAddTermSeq("g", "<s>", t.terms.data(), t.Count(), status);
    std::vector<uint8_t> bytes;
    // The error goes into e instead of failing the test, because a failed allocation during
    // archiving is an expected outcome here.
    if (!e) bytes = ArchiveToBytes(*c, &e);
    BinBlockStreamReader* r = nullptr;
    if (!e) e = BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r);
    LexTreeContext* back = nullptr;
    if (!e) e = LexTreeContext::Create(a, a, am, *r, nullptr, nullptr, nullptr, &back);
    if (!e) e = back->SlotClear("g", "<s>");
    if (!e) e = back->SlotAddTermSeq("g", "<s>", t.terms.data(), 1, status);
    if (back != nullptr) back->DecRefCount();
    if (r != nullptr) r->DecRefCount();
    if (c != nullptr) c->DecRefCount();
    am->DecRefCount();
    return e;
  });
  // Guards against a sweep that stops early and so passes without reaching the later steps.
  EXPECT_GT(points, 100u);
}

// One terminal takes up to 255 engine transcriptions; the 256th is a limit
// error and the slot keeps no alternative of that call.
TEST(LexTreeContextTest, TranscriptionsPerTerminalStopAt255) {
  for (const uint32_t n : {255u, 256u}) {
    LoadedAcMod m;
    LexTreeContext* c = Empty(m, false);
    ASSERT_NE(c, nullptr);
    // Distinct pronunciations: n in base 3 over units 1 to 3, six digits.
    Term many;
    // Six base-3 digits give 729 different sequences, enough for 256. The lowest digit comes
    // first: k = 5 has the digits 2, 1, 0, 0, 0, 0 and gives units 3, 2, 1, 1, 1, 1. They must
    // differ, since equal transcriptions of a terminal are merged into one entry and the limit
    // might not be reached.
    for (uint32_t k = 0; k < n; ++k) {
      std::vector<uint16_t> units;
      for (uint32_t v = k, d = 0; d < 6; ++d, v /= 3) units.push_back(uint16_t(1 + v % 3));
      many.push_back(Tr(8, units));
    }
    Terms t({many}, {"w"}, {5});
    uint32_t status[3];
    const Error e = c->SlotAddTermSeq("g", "<names>", t.terms.data(), 1, status);
    if (n == 255) {
      EXPECT_FALSE(e) << LastText();
      // All 255 pronunciations hang on a single word node, so the slot's start gains one follower,
      // not 255.
      EXPECT_EQ(c->BorrowFsm()->GetNode(2)->followers[0] & kFslCountMask, 1u);
    } else {
      EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_LIMIT));
      EXPECT_EQ(LastText(), "Maximum number of transcriptions allowed for one terminal is exceeded!");
      // The start of the slot still has no follower list at all, so the failed call has left no
      // part of the alternative reachable.
      EXPECT_EQ(c->BorrowFsm()->GetNode(2)->followers, nullptr);
    }
    c->DecRefCount();
  }
}

}  // namespace
}  // namespace orvex
