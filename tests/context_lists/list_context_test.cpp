// The word list: its id map, additions, removals and commits at every
// level (the same relation of HMM strings to word strings at each), its
// states, its stream and the refusals of bad streams.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "context/context.h"
#include "context/fst/fst_context.h"
#include "context/fst/list_context.h"
#include "fst/formats/fst_compact.h"
#include "fst/fst_state.h"
#include "fst/minimize/fst_incremental_minimization.h"
#include "grammar/compiler/fst_transcriptions.h"
#include "platform/param/param_db.h"
#include "platform/stream/byte_order.h"
#include "support/block_bytes.h"
#include "support/fst_grammar_stream.h"
#include "support/fst_openfst.h"
#include "support/fst_testkit.h"
#include "support/hmm_codes.h"

namespace orvex {
namespace {

// A word of a test: orthography, user id and its speech units.
struct Word {
  // Only the pointer is held, so the text must outlive the Word. Null stands for a word known by
  // its user id alone.
  const char* orth;
  uint32_t high, low;
  std::vector<uint16_t> units;
};

// Terminals over words; the transcription records live in the holder.
struct Terms {
  // Copies the words first and sizes tr once before the loop: t keeps pointers into tr, and tr
  // keeps pointers into the unit vectors of w. Growing tr inside the loop would move the records
  // and leave those pointers dangling.
  explicit Terms(const std::vector<Word>& words) : w(words) {
    tr.resize(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
      // The length is in bytes and a unit takes two, so the units {1, 2} give 4.
      tr[i] = VX_TRANSCRIPTION{VX_TRANSTYPE_SPEECH_UNITS, w[i].units.data(), uint32_t(2 * w[i].units.size())};
      t.push_back(VX_GRM_TERMINAL{w[i].orth, w[i].high, w[i].low, &tr[i], 1});
    }
  }
  std::vector<Word> w;
  std::vector<VX_TRANSCRIPTION> tr;
  std::vector<VX_GRM_TERMINAL> t;
  uint32_t n() const { return uint32_t(t.size()); }
};

// These four words serve most tests. Fill adds them so that their entry numbers become ab 1, ba 2,
// a 3 and b 4, while their user ids are 11 to 14; the two numberings differ so that a mix-up
// shows.
const Word kAb{"ab", 0, 11, {1, 2}};
const Word kBa{"ba", 0, 12, {2, 1}};
const Word kA{"a", 0, 13, {1}};
const Word kB{"b", 0, 14, {2}};

// Carries the outcome of one load. On success the caller owns ctx and must release it with
// DecRefCount; after a refusal ctx is expected to be null.
struct Loaded {
  Error error;
  uint32_t interrupted = 0;
  ListContext* ctx = nullptr;
};

// Lists are made on the fixture's heap and the model on another one, so a test can require zero
// live blocks on this heap while the model is still loaded. That only holds if the test releases
// each context it makes.
class ListContextTest : public ::testing::Test {
 protected:
  // Returns a list that the caller must release. Kind 3 keeps both strings and a user-id table,
  // and range 32 gives user ids of one word.
  ListContext* Empty(uint32_t kind = 3, uint32_t range = 32) {
    ListContext* c = nullptr;
    EXPECT_FALSE(ListContext::CreateEmpty(a, a, model.model, kind, range, &c)) << LastText();
    return c;
  }
  // The terminals and their units die when this returns, so the list must have taken its own copy.
  // An unusable word gives no Error but only a status; a caller that passes no st will not notice
  // that nothing was added.
  static Error Add(ListContext* c, const std::vector<Word>& words, EngineTransStatus* st = nullptr) {
    Terms t(words);
    EngineTransStatus local;
    return c->AddTermSeq(t.t.data(), t.n(), st != nullptr ? st : &local);
  }
  // Adds the alternatives "ab", "ba a", "a b" and "b". With the reserved word this makes five
  // entries, and the words a and b occur both in longer alternatives and in first or last place.
  static void Fill(ListContext* c) {
    for (const auto& alt : {std::vector<Word>{kAb}, std::vector<Word>{kBa, kA}, std::vector<Word>{kA, kB},
                            std::vector<Word>{kB}})
      ASSERT_FALSE(Add(c, alt)) << LastText();
  }
  static Error CommitAt(ListContext* c, uint32_t level) {
    // VX_TRY returns at once when the level is refused, so a failed SetParam never leads to a
    // commit at the old level.
    VX_TRY(c->SetParam(kListParamOptimize, level));
    return c->Commit();
  }
  // The relation the list's search network gives, read as the decoder
  // walks it (from the initial state on) without the silence self-loops of
  // its word boundaries.
  PathMap Paths(ListContext* c) {
    Error e;
    FST* fst = c->BorrowAndResetFst(&e);
    // A failed EXPECT does not leave the function, which is why the null pointer needs its own
    // check below.
    EXPECT_FALSE(e) << LastText();
    if (fst == nullptr) return PathMap();
    // Works on a temporary copy built from the reachable part of the network; the copy is released
    // at the end of the statement, and the borrowed FST stays with the list.
    return EnumeratePaths(BuildFst(a, ReachableFst(fst, true)).Get());
  }
  // The relation without its weights: the packed2 form (level 2) loses
  // negative arc weights such as the word penalty, a fault of that format.
  static std::set<std::pair<LabelString, LabelString>> Unweighted(const PathMap& m) {
    std::set<std::pair<LabelString, LabelString>> out;
    for (const auto& p : m) out.insert(p.first);
    return out;
  }
  // Word-id strings of a path map.
  static std::set<LabelString> Outputs(const PathMap& m) {
    std::set<LabelString> out;
    // Different HMM strings with the same words fall together here, so the size of the result
    // counts word strings and not paths.
    for (const auto& p : m) out.insert(p.first.second);
    return out;
  }
  Loaded Load(const std::vector<uint8_t>& bytes) {
    Loaded r;
    BinBlockStreamReader* reader = nullptr;
    r.error = BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &reader);
    if (r.error) return r;
    // The reader is released right after the attempt, whether it worked or not. The context may
    // not count on this reference, and an early return between the two lines would leak the
    // reader.
    r.error = ListContext::Create(a, a, model.model, *reader, &r.interrupted, &r.ctx);
    reader->DecRefCount();
    return r;
  }
  // Loads the sections: without a text the stream must load and the
  // context goes to check; with one it must be refused with that data error.
  void ExpectLoad(const std::vector<BlockSection>& sections, const char* text,
                  const std::function<void(ListContext*)>& check = nullptr) {
    // Hands the context to check while it is still alive and releases it afterwards. A refused
    // stream must give the data error kind, the exact text and no context.
    Loaded r = Load(Assemble(sections));
    if (text == nullptr) {
      ASSERT_FALSE(r.error) << LastText();
      if (check) check(r.ctx);
      r.ctx->DecRefCount();
      return;
    }
    EXPECT_EQ(r.error.Kind(), uint32_t(VX_ERRKIND_DATA));
    EXPECT_STREQ(err_LastInfo().text, text);
    EXPECT_EQ(r.ctx, nullptr);
  }
  std::vector<BlockSection> Sections(const std::vector<uint8_t>& bytes) { return StreamSections(a, bytes); }
  // The counterpart of Sections: a test takes a stream apart, changes one section and has the
  // whole put together again, so that the refusal comes from the list's own checks.
  std::vector<uint8_t> Assemble(const std::vector<BlockSection>& sections) {
    return AssembleStream(a, model.model, sections, kListContextStream, kListContextVersion);
  }
  // Gives the first section with that id, or null. The pointer goes into the vector and is no
  // longer valid once a section is added or erased.
  static BlockSection* Find(std::vector<BlockSection>& s, uint32_t id) {
    for (BlockSection& b : s)
      if (b.id == id) return &b;
    return nullptr;
  }

  LoadedAcMod model;
  TestHeap heap;
  // Refers to heap and must therefore be declared after it.
  OOCAllocator& a = heap.Allocator();
};

// Word 0 is taken from the start, so the first word added gets index 1. The reserved word answers
// HasUserID with both halves 0xFFFFFFFF, yet it is left out of the fetched ids.
TEST_F(ListContextTest, EmptyListHoldsTheReservedWordOnly) {
  ListContext* c = Empty();
  EXPECT_EQ(c->GetState(), kListCtxStateUncommitted);
  EXPECT_EQ(c->EntryCount(), 1u);
  EXPECT_EQ(c->BucketCount(), 13u);
  EXPECT_TRUE(c->HasStrings() && c->HasUserIDTable() && c->HasUserIDs());
  const char* text = nullptr;
  ASSERT_FALSE(c->FetchString(0, &text));
  EXPECT_STREQ(text, kListReservedWord);
  uint32_t high = 0, low = 0;
  ASSERT_FALSE(c->GetUserID(0, &high, &low));
  EXPECT_EQ(high, 0xFFFFFFFFu);
  EXPECT_EQ(low, 0xFFFFFFFFu);
  // Index 1 does not exist yet, and asking for it is an internal error rather than an argument
  // error.
  EXPECT_EQ(c->GetUserID(1, &high, &low).Kind(), uint32_t(VX_ERRKIND_INTERNAL));
  EXPECT_EQ(c->HasUserID(0xFFFFFFFFu, 0xFFFFFFFFu), 1u);
  // Starts with a pointer that is not null, and n with 7, so that the null and the 0 checked below
  // must come from the call. The pointer is never followed.
  ListUserId* ids = reinterpret_cast<ListUserId*>(&high);
  uint32_t n = 7;
  ASSERT_FALSE(c->FetchUserIDs(&ids, &n));
  EXPECT_EQ(ids, nullptr);
  EXPECT_EQ(n, 0u);
  uint32_t range = 0;
  ASSERT_FALSE(c->GetParam(kListParamUserIdRange, &range));
  EXPECT_EQ(range, 32u);
  EXPECT_TRUE(c->SetParam(kListParamUserIdRange, 64)) << "read-only";
  c->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(ListContextTest, KindsAnswerStringsAndUserIds) {
  // The kind works as two bits: 1 keeps strings, 2 keeps a user-id table. User ids are lost in
  // kind 1 only, because kind 0 uses the id itself as the output label: word "ab" comes out as 11
  // there and as 1 in the other kinds.
  struct Case {
    uint32_t kind;
    bool strings, table, ids;
    uint32_t high, low;  // user id of word 1 (ab, 0:11)
    const char* text;    // string of word 1
  } cases[] = {
      {0, false, false, true, 0, 11, nullptr},
      {1, true, false, false, 0xFFFFFFFFu, 0xFFFFFFFFu, "ab"},
      {2, false, true, true, 0, 11, nullptr},
      {3, true, true, true, 0, 11, "ab"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.kind);
    ListContext* c = Empty(k.kind);
    ASSERT_FALSE(Add(c, {kAb}));
    EXPECT_EQ(c->HasStrings(), k.strings);
    EXPECT_EQ(c->HasUserIDTable(), k.table);
    EXPECT_EQ(c->HasUserIDs(), k.ids);
    // A count of 2 is the reserved word and "ab". A list without strings or without a table
    // answers 0, not the number of its entries.
    EXPECT_EQ(c->GetNbrStrings(), k.strings ? 2u : 0u);
    EXPECT_EQ(c->GetNbrIDs(), k.table ? 2u : 0u);
    // The word's output label: its user id in kind 0, else its index.
    const uint32_t word = k.kind == 0 ? 11 : 1;
    uint32_t high = 0, low = 0;
    ASSERT_FALSE(c->GetUserID(word, &high, &low));
    EXPECT_EQ(high, k.high);
    EXPECT_EQ(low, k.low);
    // Set to "x" to show that a list without strings succeeds and writes null, instead of failing
    // or leaving the pointer alone.
    const char* text = "x";
    ASSERT_FALSE(c->FetchString(1, &text));
    if (k.text == nullptr) {
      EXPECT_EQ(text, nullptr);
    } else {
      EXPECT_STREQ(text, k.text);
    }
    ASSERT_FALSE(CommitAt(c, 0));
    const std::set<LabelString> outs = Outputs(Paths(c));
    EXPECT_EQ(outs, (std::set<LabelString>{{int32_t(word)}}));
    c->DecRefCount();
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Takes the paths of a level 0 list as the reference, then commits the same words at each level,
// compares, archives, loads and compares again. The reference paths are copied out before that
// list is released.
TEST_F(ListContextTest, EveryLevelGivesTheSameRelationAndSurvivesArchive) {
  ListContext* ref = Empty();
  Fill(ref);
  ASSERT_FALSE(CommitAt(ref, 0));
  const PathMap expected = Paths(ref);
  // Words: ab 1, ba 2, a 3, b 4.
  EXPECT_EQ(Outputs(expected), (std::set<LabelString>{{1}, {2, 3}, {3, 4}, {4}}));
  ref->DecRefCount();
  for (uint32_t level = 0; level <= 3; ++level) {
    SCOPED_TRACE(level);
    ListContext* c = Empty();
    Fill(c);
    ASSERT_FALSE(CommitAt(c, level)) << LastText();
    // Only level 0 keeps the word FST and the state that allows further edits; levels 1 to 3 end
    // as compiled. The loaded list has to come back in the same state and at the same level.
    EXPECT_EQ(c->GetState(), level == 0 ? kListCtxStateCommitted0 : kListCtxStateCompiled);
    EXPECT_EQ(c->CommittedLevel(), level);
    if (level == 2) {
      EXPECT_EQ(Unweighted(Paths(c)), Unweighted(expected));
    } else {
      EXPECT_EQ(Paths(c), expected);
    }
    EXPECT_EQ(c->BorrowWordFst() != nullptr, level == 0);
    Error e;
    const std::vector<uint8_t> bytes = ArchiveToBytes(*c, &e);
    ASSERT_FALSE(e) << LastText();
    // The original is released before its stream is loaded, so the loaded list cannot share
    // anything with it.
    c->DecRefCount();
    Loaded back = Load(bytes);
    ASSERT_FALSE(back.error) << LastText();
    EXPECT_EQ(back.ctx->GetState(), level == 0 ? kListCtxStateCommitted0 : kListCtxStateCompiled);
    EXPECT_EQ(back.ctx->CommittedLevel(), level);
    // Five entries are the reserved word and the four words of Fill; their order is kept too, as
    // index 2 is still "ba".
    EXPECT_EQ(back.ctx->EntryCount(), 5u);
    if (level == 2) {
      EXPECT_EQ(Unweighted(Paths(back.ctx)), Unweighted(expected));
    } else {
      EXPECT_EQ(Paths(back.ctx), expected);
    }
    const char* text = nullptr;
    ASSERT_FALSE(back.ctx->FetchString(2, &text));
    EXPECT_STREQ(text, "ba");
    if (level == 0) {
      // A reloaded level-0 list is still editable.
      ASSERT_FALSE(Add(back.ctx, {kB, kB})) << LastText();
      ASSERT_FALSE(back.ctx->Commit());
      EXPECT_EQ(Outputs(Paths(back.ctx)).count(LabelString{4, 4}), 1u);
    }
    back.ctx->DecRefCount();
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Every commit level against OpenFst: the list's network (without the
// silence self-loops of its word boundaries) is fstcompose of the lexicon
// of its words (each word's triphones between silences, the word penalty
// on each word) with the word list, as weighted relations.
TEST_F(ListContextTest, EveryLevelEqualsTheCompositionOfLexiconAndWordList) {
  const std::vector<std::vector<Word>> alternatives = {{kAb}, {kBa, kA}, {kA, kB}, {kB}};
  const std::vector<Word> words = {kAb, kBa, kA, kB};  // ids 1 to 4
  const int32_t penalty = int32_t(model.model->BorrowLangInfo()->wordTransitionPenalty);
  for (uint32_t level = 0; level <= 3; ++level) {
    SCOPED_TRACE(level);
    ListContext* c = Empty();
    for (const auto& alt : alternatives) ASSERT_FALSE(Add(c, alt)) << LastText();
    ASSERT_FALSE(CommitAt(c, level)) << LastText();
    // Must follow the commit, since the lookup below finds only triphones already in the
    // dictionary.
    hmmdict& dict = *c->BorrowHmmDict();
    HmmCodes codes;
    // The lexicon: word 0 (silence) without a path, then each word's HMMs.
    std::vector<std::vector<uint16_t>> lexicon(1);
    for (const Word& w : words) {
      lexicon.emplace_back();
      const size_t n = w.units.size();
      for (size_t i = 0; i < n; ++i) {
        // Builds left context, unit, right context and position. 0 stands for the silence at a
        // word's edge; the position is 1 for the first unit, 2 for the last, 3 for a lone one and
        // 0 inside. "ab" gives (0, 1, 2, 1) and (1, 2, 0, 2); "a" gives (0, 1, 0, 3).
        const Triphone tp{i == 0 ? uint16_t(0) : w.units[i - 1], w.units[i], i + 1 == n ? uint16_t(0) : w.units[i + 1],
                          uint16_t(n == 1 ? 3 : i == 0 ? 1 : i + 1 == n ? 2 : 0)};
        uint16_t id = 0;
        uint32_t found = 0;
        ASSERT_FALSE(dict.GetExistingTriphone(tp, &id, &found));
        ASSERT_EQ(found, 1u) << w.orth << " " << i;
        lexicon.back().push_back(id);
      }
    }
    // Level 2 (packed2) loses negative arc weights such as the penalty.
    const FstDesc lex = openfst::LexiconTransducer(lexicon, level == 2 ? 0 : penalty);
    // The word list: one path per alternative.
    FstDesc list;
    list.type = FSTTypeAcceptor;
    list.initial = 0;
    list.states[0] = {};
    // State 1 is the one final state, shared by all alternatives, so the states in between are
    // numbered from 2.
    list.states[1] = {FSTFlagStateIsFinal, 0};
    uint32_t next = 2;
    for (const auto& alt : alternatives) {
      uint32_t from = 0;
      for (size_t k = 0; k < alt.size(); ++k) {
        int32_t id = 0;
        // Compares pointers, not text. This works because both sides are copies of the same
        // constants and so hold the same pointer.
        for (size_t w = 0; w < words.size(); ++w)
          if (words[w].orth == alt[k].orth) id = int32_t(w + 1);
        // The last word of an alternative leads to the final state and any other to a new one.
        // "ab" runs 0 to 1, and "ba a" runs 0 to 2 to 1.
        const uint32_t to = k + 1 == alt.size() ? 1 : next++;
        // Merely naming the element creates a missing state with default values. For state 1 it
        // changes nothing, so the final flag set above stays.
        list.states[to];
        list.arcs.push_back({from, to, id, id, 0});
        from = to;
      }
    }
    // Both sides are recoded through the same codes object; with separate ones the input labels
    // could not be compared.
    const FstDesc expected = codes.Recode(openfst::Compose(lex, list), dict, 0);
    Error e;
    FST* fst = c->BorrowAndResetFst(&e);
    ASSERT_FALSE(e) << LastText();
    const FstDesc got = codes.Recode(ReachableFst(fst, true), dict, 0);
    EXPECT_TRUE(openfst::SameRelation(got, expected)) << DescribeFst(got) << DescribeFst(expected);
    // Word 4 in place of 3 is told apart.
    FstDesc wrong = expected;
    // Turns the word string 2 3 into 2 4, for example. Were this still called the same relation,
    // the comparison above would prove nothing.
    for (FstArcDesc& a : wrong.arcs)
      if (a.output == 3) a.output = 4;
    EXPECT_FALSE(openfst::SameRelation(got, wrong));
    c->DecRefCount();
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Commits one list at 0, 1, 2 and 3 in turn. Repeating a level is allowed, while going back is
// refused as early as SetParam, so no commit is ever tried at the lower level.
TEST_F(ListContextTest, RecommitsOnlyUpward) {
  ListContext* c = Empty();
  Fill(c);
  ASSERT_FALSE(CommitAt(c, 0));
  const PathMap expected = Paths(c);
  ASSERT_FALSE(CommitAt(c, 1));
  EXPECT_EQ(Paths(c), expected);
  ASSERT_FALSE(c->Commit()) << "same level again";
  Error e = c->SetParam(kListParamOptimize, 0);
  EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_NOT_SUPPORTED));
  EXPECT_STREQ(err_LastInfo().text, "Multiple commit calls with lower optimization levels are not supported!");
  // The validity check depends on the level reached: after level 1, 0 is no longer valid and 2 is,
  // while 4 lies outside the range at any time.
  EXPECT_FALSE(c->IsParamValueValid(kListParamOptimize, 0));
  EXPECT_TRUE(c->IsParamValueValid(kListParamOptimize, 2));
  EXPECT_FALSE(c->IsParamValueValid(kListParamOptimize, 4));
  ASSERT_FALSE(CommitAt(c, 2));
  EXPECT_EQ(Unweighted(Paths(c)), Unweighted(expected));
  // This commit starts from the level 2 form, which may already have lost weights, so only the
  // label strings are compared again.
  ASSERT_FALSE(CommitAt(c, 3));
  EXPECT_EQ(Unweighted(Paths(c)), Unweighted(expected));
  // Editing has ended.
  EXPECT_EQ(Add(c, {kA}).Kind(), uint32_t(VX_ERRKIND_STATE));
  EXPECT_EQ(err_LastInfo().stateId, kListCtxStateCompiled);
  c->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// A list whose network is still expanded on demand asks guests' hosts for a
// cache of 3000 states, uncommitted as much as committed at level 0; a
// fully expanded one (level 3) takes only the base answer.
TEST_F(ListContextTest, CacheSizeOfAListExpandedOnDemand) {
  ListContext* c = Empty();
  EXPECT_EQ(c->GetCacheSize(), 3000u) << "empty, uncommitted";
  Fill(c);
  EXPECT_EQ(c->GetCacheSize(), 3000u) << "filled, uncommitted";
  ASSERT_FALSE(CommitAt(c, 0));
  EXPECT_EQ(c->GetCacheSize(), 3000u) << "level 0";
  ASSERT_FALSE(CommitAt(c, 3));
  // The qualified name calls the base version directly, past the list's own override, to get the
  // plain answer to compare with.
  EXPECT_EQ(c->GetCacheSize(), c->BaseFstContext::GetCacheSize()) << "level 3";
  // Guards the checks above: if the base answer were 3000 as well, they could not tell the two
  // cases apart.
  EXPECT_NE(c->GetCacheSize(), 3000u);
  c->DecRefCount();
}

// Walks the list through its states of use. Changes, commits and destruction are refused while it
// is loaded, and archiving needs a committed list that is not connected.
TEST_F(ListContextTest, StatesOfUseAndTheirRefusals) {
  ListContext* c = Empty();
  Fill(c);
  // Uncommitted: not loadable, not archivable.
  EXPECT_EQ(c->NotifyLoaded(nullptr).Kind(), uint32_t(VX_ERRKIND_STATE));
  EXPECT_EQ(c->NotifyConnected().Kind(), uint32_t(VX_ERRKIND_STATE));
  Error e;
  // Accepts an empty result or an error; the check that counts is the next one, which demands the
  // state error.
  EXPECT_TRUE(ArchiveToBytes(*c, &e).empty() || e);
  EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_STATE));
  EXPECT_EQ(err_LastInfo().stateId, kListCtxStateUncommitted);
  ASSERT_FALSE(c->Commit());
  // Loaded twice: refuses change, commit and destruction.
  ASSERT_FALSE(c->NotifyLoaded(nullptr));
  ASSERT_FALSE(c->NotifyLoaded(nullptr));
  EXPECT_TRUE(c->IsLoaded());
  EXPECT_EQ(Add(c, {kA}).Kind(), uint32_t(VX_ERRKIND_STATE));
  EXPECT_EQ(c->Commit().Kind(), uint32_t(VX_ERRKIND_STATE));
  EXPECT_EQ(c->CanDestroy().Kind(), uint32_t(VX_ERRKIND_STATE));
  EXPECT_EQ(c->NotifyDisconnected().Kind(), uint32_t(VX_ERRKIND_STATE));
  ASSERT_FALSE(c->NotifyUnloaded(nullptr));
  EXPECT_EQ(c->GetState(), kListCtxStateLoaded);
  ASSERT_FALSE(c->NotifyUnloaded(nullptr));
  EXPECT_EQ(c->GetState(), kListCtxStateCommitted0);
  EXPECT_EQ(c->NotifyUnloaded(nullptr).Kind(), uint32_t(VX_ERRKIND_STATE));
  // Connected, then loaded too: unloading returns to connected.
  ASSERT_FALSE(c->NotifyConnected());
  EXPECT_EQ(c->GetState(), kListCtxStateConnected);
  EXPECT_FALSE(c->IsReadyToArchive());
  // The state to return to is remembered: a list connected before it was loaded goes back to
  // connected and not to committed, and it still refuses destruction until it is disconnected.
  ASSERT_FALSE(c->NotifyLoaded(nullptr));
  ASSERT_FALSE(c->NotifyUnloaded(nullptr));
  EXPECT_EQ(c->GetState(), kListCtxStateConnected);
  EXPECT_EQ(c->CanDestroy().Kind(), uint32_t(VX_ERRKIND_STATE));
  ASSERT_FALSE(c->NotifyDisconnected());
  EXPECT_EQ(c->GetState(), kListCtxStateCommitted0);
  EXPECT_TRUE(c->IsReadyToArchive());
  EXPECT_FALSE(c->CanDestroy());
  c->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(ListContextTest, UnusableTerminalsComeBackInTheStatus) {
  // The status holds ok, the index of the bad terminal and the index of the bad transcription,
  // with -1 for none. In kind 0 the user id becomes the output label, which rules out 0 and
  // 0xFFFFFFFE, while 0xFFFFFFFF is taken. Kind 3 stores strings and needs an orthography; kind 2
  // does without.
  struct Case {
    uint32_t kind;
    std::vector<Word> words;
    EngineTransStatus status;
  } cases[] = {
      {0, {kA, Word{"z", 0, 0, {1}}}, {0, 1, -1}},
      {0, {Word{"z", 0, 0xFFFFFFFEu, {1}}}, {0, 0, -1}},
      {0, {Word{"z", 0, 0xFFFFFFFFu, {1}}}, {1, -1, -1}},
      {3, {kA, Word{nullptr, 0, 5, {1}}}, {0, 1, -1}},
      {2, {Word{nullptr, 0, 5, {1}}}, {1, -1, -1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.kind);
    ListContext* c = Empty(k.kind);
    EngineTransStatus st;
    ASSERT_FALSE(Add(c, k.words, &st));
    EXPECT_EQ(st.ok, k.status.ok);
    EXPECT_EQ(st.terminal, k.status.terminal);
    EXPECT_EQ(st.transcription, k.status.transcription);
    // An addition takes all its words or none: in the first case kA is good, but the count stays 1
    // because the second word is not.
    EXPECT_EQ(c->EntryCount(), k.status.ok ? 1u + uint32_t(k.words.size()) : 1u);
    c->DecRefCount();
  }
}

TEST_F(ListContextTest, SameWordTwiceIsOneEntryWithTheFirstTranscriptions) {
  ListContext* c = Empty();
  ASSERT_FALSE(Add(c, {kAb}));
  // Same orthography and id, other units: ignored.
  ASSERT_FALSE(Add(c, {kA, Word{"ab", 0, 11, {2, 2, 2}}}));
  EXPECT_EQ(c->EntryCount(), 3u);
  const int32_t set = c->BorrowStore()->GetWordTranscriptionsId(1);
  // One transcription in the set shows the units {2, 2, 2} were not added; a reference count of 2
  // stands for the two alternatives that use the word.
  ASSERT_GE(set, 0);
  EXPECT_EQ(c->BorrowStore()->Entry(uint32_t(set)).count, 1u);
  EXPECT_EQ(c->BorrowStore()->Entry(uint32_t(set)).refCount, 2u);
  // Another user id makes another word.
  ASSERT_FALSE(Add(c, {Word{"ab", 0, 99, {1, 2}}}));
  EXPECT_EQ(c->EntryCount(), 4u);
  c->DecRefCount();
}

TEST_F(ListContextTest, HashTableGrowsPastTwiceItsBuckets) {
  ListContext* c = Empty();
  std::vector<std::string> names;
  // All names are made before any c_str() is taken, because growing the vector can move the
  // strings and with them their text.
  for (uint32_t i = 0; i < 27; ++i) names.push_back("w" + std::to_string(i));
  // 26 words and the reserved one make 27 entries, still in 13 buckets. The next word is the 28th
  // entry and takes the table to 2 * 13 + 1 = 27 buckets.
  for (uint32_t i = 0; i < 26; ++i) ASSERT_FALSE(Add(c, {Word{names[i].c_str(), 0, 100 + i, {1}}}));
  EXPECT_EQ(c->EntryCount(), 27u);
  EXPECT_EQ(c->BucketCount(), 13u);
  ASSERT_FALSE(Add(c, {Word{names[26].c_str(), 0, 126, {2}}}));
  EXPECT_EQ(c->EntryCount(), 28u);
  EXPECT_EQ(c->BucketCount(), 27u);
  // Every word is found again after the re-chaining.
  for (uint32_t i = 0; i < 27; ++i) EXPECT_EQ(c->HasUserID(0, 100 + i), 1u);
  EXPECT_EQ(c->HasUserID(0, 99), 0u);
  // Adding an old word again must find its entry in the new chains; if it were missed, the count
  // would rise to 29.
  ASSERT_FALSE(Add(c, {Word{names[3].c_str(), 0, 103, {1}}}));
  EXPECT_EQ(c->EntryCount(), 28u);
  c->DecRefCount();
}

// Runs for kind 0, where the output label is the user id, and for kind 3, where it is the entry
// index. Removal takes away alternatives, but entries keep their numbers, so the labels of the
// remaining words do not shift.
TEST_F(ListContextTest, RemovalKeepsEntriesAndListsOnlyWordsInUse) {
  for (uint32_t kind : {0u, 3u}) {
    SCOPED_TRACE(kind);
    ListContext* c = Empty(kind);
    Fill(c);
    ASSERT_FALSE(c->Commit());
    const uint32_t ab = kind == 0 ? 11 : 1, b = kind == 0 ? 14 : 4;
    Terms none({Word{"zz", 0, 77, {}}});
    // For a removal both the transcription pointer and the count are cleared, as the terminal only
    // names the word.
    none.t[0].transcriptions = nullptr;
    none.t[0].nbrTranscriptions = 0;
    uint32_t matched = 9;
    // With 0 as third argument a terminal sequence must match a whole alternative. No match is a
    // success with count 0, and the list stays committed.
    ASSERT_FALSE(c->RemoveAlternative(none.t.data(), 1, 0, &matched));
    EXPECT_EQ(matched, 0u);
    EXPECT_EQ(c->GetState(), kListCtxStateCommitted0) << "nothing removed, nothing changed";
    // Remove "ab" by its user id (no orthography) and "b" by both.
    Terms byId({Word{nullptr, 0, 11, {}}});
    byId.t[0].transcriptions = nullptr;
    byId.t[0].nbrTranscriptions = 0;
    ASSERT_FALSE(c->RemoveAlternative(byId.t.data(), 1, 0, &matched));
    EXPECT_EQ(matched, 1u);
    EXPECT_EQ(c->GetState(), kListCtxStateUncommitted);
    // Matches the alternative "b" only. "a b" holds the same word but is not equal to it, so it
    // stays, and the two word strings left are "ba a" and "a b".
    Terms both({kB});
    both.t[0].transcriptions = nullptr;
    both.t[0].nbrTranscriptions = 0;
    ASSERT_FALSE(c->RemoveAlternative(both.t.data(), 1, 0, &matched));
    EXPECT_EQ(matched, 1u);
    EXPECT_TRUE(c->HasDeletedIDs());
    ASSERT_FALSE(c->Commit());
    const std::set<LabelString> outs = Outputs(Paths(c));
    EXPECT_EQ(outs.count(LabelString{int32_t(ab)}), 0u);
    EXPECT_EQ(outs.count(LabelString{int32_t(b)}), 0u);
    EXPECT_EQ(outs.size(), 2u);
    // "b" is still in "a b"; "ab" is on no path any more.
    ListUserId* ids = nullptr;
    uint32_t n = 0;
    ASSERT_FALSE(c->FetchUserIDs(&ids, &n));
    // Gives 12, 13 and 14: 11 is gone because no path uses "ab", while 14 lives on in "a b". The
    // id table still counts all five entries in kind 3, and kind 0 has no table.
    std::vector<uint32_t> lows;
    for (uint32_t i = 0; i < n; ++i) lows.push_back(ids[i].low);
    EXPECT_EQ(lows, (std::vector<uint32_t>{12, 13, 14}));
    ASSERT_FALSE(c->ReturnUserIDs(ids));
    EXPECT_EQ(c->GetNbrIDs(), kind == 0 ? 0u : 5u);
    // The state and the flag survive the stream.
    Error e;
    const std::vector<uint8_t> bytes = ArchiveToBytes(*c, &e);
    ASSERT_FALSE(e) << LastText();
    Loaded back = Load(bytes);
    ASSERT_FALSE(back.error) << LastText();
    EXPECT_TRUE(back.ctx->HasDeletedIDs());
    // Compares weights as well, which works because this list was committed at level 0.
    EXPECT_EQ(Paths(back.ctx), Paths(c));
    back.ctx->DecRefCount();
    c->DecRefCount();
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(ListContextTest, InfixRemovalTakesEveryAlternativeHoldingIt) {
  ListContext* c = Empty();
  Fill(c);
  Terms a({kA});
  a.t[0].transcriptions = nullptr;
  a.t[0].nbrTranscriptions = 0;
  uint32_t matched = 0;
  // With 1 as third argument the sequence may stand anywhere in an alternative. The word a is in
  // "ba a" and "a b", giving 2 matches. "ab" stays, since whole words are compared and not
  // letters.
  ASSERT_FALSE(c->RemoveAlternative(a.t.data(), 1, 1, &matched));
  EXPECT_EQ(matched, 2u);
  ASSERT_FALSE(c->Commit());
  EXPECT_EQ(Outputs(Paths(c)), (std::set<LabelString>{{1}, {4}}));
  c->DecRefCount();
}

// The ids 5:6 and 4:6 share their low word, so only a list that keeps and compares the high word
// tells them apart. Such a list writes the 64-bit id map in place of the 32-bit one, not both.
TEST_F(ListContextTest, SixtyFourBitUserIdsKeepTheirHighWord) {
  ListContext* c = Empty(3, 64);
  ASSERT_FALSE(Add(c, {Word{"x", 5, 6, {1}}}));
  ASSERT_FALSE(c->Commit());
  uint32_t high = 0, low = 0;
  ASSERT_FALSE(c->GetUserID(1, &high, &low));
  EXPECT_EQ(high, 5u);
  EXPECT_EQ(c->HasUserID(5, 6), 1u);
  EXPECT_EQ(c->HasUserID(4, 6), 0u);
  Error e;
  const std::vector<uint8_t> bytes = ArchiveToBytes(*c, &e);
  ASSERT_FALSE(e);
  std::vector<BlockSection> s = Sections(bytes);
  EXPECT_NE(Find(s, BINBLOCKLISTCONTEXT_SECTIONID_IDMAP64), nullptr);
  EXPECT_EQ(Find(s, BINBLOCKLISTCONTEXT_SECTIONID_IDMAP), nullptr);
  Loaded back = Load(bytes);
  ASSERT_FALSE(back.error) << LastText();
  EXPECT_EQ(back.ctx->UserIdRange(), 64u);
  ASSERT_FALSE(back.ctx->GetUserID(1, &high, &low));
  EXPECT_EQ(high, 5u);
  back.ctx->DecRefCount();
  c->DecRefCount();
}

// Builds the expected section byte by byte. The header is three 32-bit words, the first two being
// the entry count 3 and the bucket count 13; each entry is its user id and its orthography with a
// terminating null, filled up to four bytes.
TEST_F(ListContextTest, IdMapSectionLayout) {
  ListContext* c = Empty(3);
  ASSERT_FALSE(Add(c, {Word{"abcd", 0, 7, {1}}, Word{"", 0, 8, {2}}}));
  ASSERT_FALSE(c->Commit());
  Error e;
  std::vector<BlockSection> s = Sections(ArchiveToBytes(*c, &e));
  c->DecRefCount();
  const BlockSection* map = Find(s, BINBLOCKLISTCONTEXT_SECTIONID_IDMAP);
  ASSERT_NE(map, nullptr);
  std::vector<uint8_t> expected;
  // Writes the lowest byte first by shifting, so the expected bytes do not depend on the byte
  // order of the machine.
  auto u32 = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) expected.push_back(uint8_t(v >> (8 * k)));
  };
  u32(3);
  u32(13);
  u32(3);
  u32(0xFFFFFFFFu);
  for (const char* p = kListReservedWord; *p; ++p) expected.push_back(uint8_t(*p));
  expected.push_back(0);
  while (expected.size() % 4) expected.push_back(0xAA);
  u32(7);
  for (char ch : std::string("abcd")) expected.push_back(uint8_t(ch));
  // "abcd" fills four bytes, so its null starts a new group and needs three fill bytes. The empty
  // orthography below is just such a group.
  for (uint8_t b : {0x00, 0xAA, 0xAA, 0xAA}) expected.push_back(b);
  u32(8);
  for (uint8_t b : {0x00, 0xAA, 0xAA, 0xAA}) expected.push_back(b);
  EXPECT_EQ(map->bytes, expected);
}

// Each case changes one thing in a fresh copy of good sections and must be refused with a data
// error and no context. The unchanged sections are loaded at the end, so the refusals cannot come
// from taking the stream apart and putting it together.
TEST_F(ListContextTest, BadStreamsAreRefused) {
  ListContext* c = Empty();
  Fill(c);
  ASSERT_FALSE(c->Commit());
  Error e;
  const std::vector<uint8_t> good = ArchiveToBytes(*c, &e);
  ASSERT_FALSE(e);
  c->DecRefCount();
  const std::vector<BlockSection> sections = Sections(good);
  struct Case {
    const char* what;
    std::function<void(std::vector<BlockSection>&)> change;
    const char* text;  // null: any data error
  } cases[] = {
      {"both id maps",
       [&](std::vector<BlockSection>& s) {
         // Copied by value before push_back, because the pointer from Find would not survive the
         // vector's growth.
         BlockSection m = *Find(s, BINBLOCKLISTCONTEXT_SECTIONID_IDMAP);
         m.id = BINBLOCKLISTCONTEXT_SECTIONID_IDMAP64;
         s.push_back(m);
       },
       "Buffer cannot contain both sections BINBLOCKLISTCONTEXT_SECTIONID_IDMAP and "
       "BINBLOCKLISTCONTEXT_SECTIONID_IDMAP64"},
      {"no id map",
       [&](std::vector<BlockSection>& s) { Find(s, BINBLOCKLISTCONTEXT_SECTIONID_IDMAP)->id = 0x1234; },
       "Buffer contains no section BINBLOCKLISTCONTEXT_SECTIONID_IDMAP or BINBLOCKLISTCONTEXT_SECTIONID_IDMAP64"},
      {"short syntax header",
       [&](std::vector<BlockSection>& s) { Find(s, BINBLOCKLISTCONTEXT_SECTIONID_SYNTAX)->bytes.resize(19); },
       "Wrong FST buffer"},
      {"no network",
       [&](std::vector<BlockSection>& s) { Find(s, BINBLOCKLISTCONTEXT_SECTIONID_SYNTAX)->id = 0x1234; },
       "Buffer contains neither section BINBLOCKLISTCONTEXT_SECTIONID_FST nor BINBLOCKLISTCONTEXT_SECTIONID_SYNTAX"},
      {"id-map entries beyond the section",
       [&](std::vector<BlockSection>& s) { vx_PutU32LE(Find(s, BINBLOCKLISTCONTEXT_SECTIONID_IDMAP)->bytes.data(), 50); },
       nullptr},
      {"one entry more than written",
       [&](std::vector<BlockSection>& s) { vx_PutU32LE(Find(s, BINBLOCKLISTCONTEXT_SECTIONID_IDMAP)->bytes.data(), 6); },
       nullptr},
      {"entries without buckets",
       [&](std::vector<BlockSection>& s) {
         // The bucket count is the second word of the header, at offset 4, behind the entry count
         // at offset 0.
         vx_PutU32LE(Find(s, BINBLOCKLISTCONTEXT_SECTIONID_IDMAP)->bytes.data() + 4, 0);
       },
       "Id map has entries but no buckets"},
      {"bucket count one past 2n + 13",
       [&](std::vector<BlockSection>& s) {
         uint8_t* b = Find(s, BINBLOCKLISTCONTEXT_SECTIONID_IDMAP)->bytes.data();
         // Fill leaves 5 entries, so the limit is 2 * 5 + 13 = 23 buckets, and 24 is written here.
         vx_PutU32LE(b + 4, 2 * vx_GetU32LE(b) + 14);
       },
       "Id map bucket count out of range"},
      {"orthography without its end",
       [&](std::vector<BlockSection>& s) {
         std::vector<uint8_t>& b = Find(s, BINBLOCKLISTCONTEXT_SECTIONID_IDMAP)->bytes;
         // The last entry is the word "b", whose letter, null and two fill bytes take up the last
         // four bytes. Overwriting them all leaves the text without an end inside the section.
         for (size_t k = b.size() - 4; k < b.size(); ++k) b[k] = 'x';
       },
       nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<BlockSection> s = sections;
    k.change(s);
    Loaded r = Load(Assemble(s));
    EXPECT_EQ(r.error.Kind(), uint32_t(VX_ERRKIND_DATA));
    if (k.text != nullptr) { EXPECT_STREQ(err_LastInfo().text, k.text); }
    EXPECT_EQ(r.ctx, nullptr);
  }
  // The unchanged sections load.
  Loaded ok = Load(Assemble(sections));
  ASSERT_FALSE(ok.error) << LastText();
  ok.ctx->DecRefCount();
  // The largest bucket count a map of n entries can have, 2n + 13, loads.
  std::vector<BlockSection> widest = sections;
  uint8_t* map = Find(widest, BINBLOCKLISTCONTEXT_SECTIONID_IDMAP)->bytes.data();
  // Writes 23 for the 5 entries, the other side of the limit tested above. The count is taken over
  // as stored, not computed anew.
  vx_PutU32LE(map + 4, 2 * vx_GetU32LE(map) + 13);
  Loaded wide = Load(Assemble(widest));
  ASSERT_FALSE(wide.error) << LastText();
  EXPECT_EQ(wide.ctx->BucketCount(), 2 * vx_GetU32LE(map) + 13);
  wide.ctx->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The network is the syntax section or the FST section, exactly one of
// them; every section the load needs must hold data.
TEST_F(ListContextTest, SectionsMustBePresentOnceAndHoldData) {
  ListContext* c = Empty();
  Fill(c);
  ASSERT_FALSE(c->Commit());
  Error e;
  const std::vector<BlockSection> sections = Sections(ArchiveToBytes(*c, &e));
  ASSERT_FALSE(e);
  // The committed search FST, stored compact, as an FST section.
  FSTCompact* compact = nullptr;
  // Reads the search FST borrowed from the list, so it must run before the list is released.
  ASSERT_FALSE(FSTCompact::CreateFromFST(a, a, c->BorrowSearchFst(), &compact)) << LastText();
  c->DecRefCount();
  uint32_t size = 0;
  // The first call passes no buffer and only asks for the size; the second fills a section of
  // exactly that size.
  ASSERT_FALSE(compact->FillBuffer(nullptr, &size));
  BlockSection fst{BINBLOCKLISTCONTEXT_SECTIONID_FST, kListContextVersion, std::vector<uint8_t>(size)};
  ASSERT_FALSE(compact->FillBuffer(fst.bytes.data(), &size));
  compact->DecRefCount();
  auto without = [](std::vector<BlockSection>& s, uint32_t id) {
    for (size_t k = 0; k < s.size(); ++k)
      if (s[k].id == id) s.erase(s.begin() + long(k));
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<BlockSection>&)> change;
    const char* text;  // null: the stream loads
  } cases[] = {
      {"syntax and FST", [&](std::vector<BlockSection>& s) { s.push_back(fst); },
       "Buffer contains both sections BINBLOCKFSTCONTEXT_SECTIONID_FST and BINBLOCKLISTCONTEXT_SECTIONID_SYNTAX"},
      {"FST alone",
       [&](std::vector<BlockSection>& s) {
         // Syntax and compiler sections both go, so the FST is the only network left. This is the
         // one case that loads, and the list comes back compiled, as it does after a commit above
         // level 0.
         without(s, BINBLOCKLISTCONTEXT_SECTIONID_SYNTAX);
         without(s, BINBLOCKLISTCONTEXT_SECTIONID_COMPILER);
         s.push_back(fst);
       },
       nullptr},
      {"empty FST alone",
       [&](std::vector<BlockSection>& s) {
         without(s, BINBLOCKLISTCONTEXT_SECTIONID_SYNTAX);
         s.push_back(fst);
         s.back().bytes.clear();
       },
       "Buffer is missing section BINBLOCKFSTCONTEXT_SECTIONID_FST or section occurs more than once"},
      {"empty syntax", [&](std::vector<BlockSection>& s) { Find(s, BINBLOCKLISTCONTEXT_SECTIONID_SYNTAX)->bytes.clear(); },
       "Buffer is missing section BINBLOCKLISTCONTEXT_SECTIONID_SYNTAX or section occurs more than once"},
      {"empty id map", [&](std::vector<BlockSection>& s) { Find(s, BINBLOCKLISTCONTEXT_SECTIONID_IDMAP)->bytes.clear(); },
       "Buffer is missing section BINBLOCKLISTCONTEXT_SECTIONID_IDMAP or section occurs more than once"},
      {"empty 64-bit id map",
       [&](std::vector<BlockSection>& s) {
         BlockSection* m = Find(s, BINBLOCKLISTCONTEXT_SECTIONID_IDMAP);
         // Only the id and the contents change, not the vector, so m stays valid. The refusal has
         // to name the 64-bit section.
         m->id = BINBLOCKLISTCONTEXT_SECTIONID_IDMAP64;
         m->bytes.clear();
       },
       "Buffer is missing section BINBLOCKLISTCONTEXT_SECTIONID_IDMAP64 or section occurs more than once"},
      {"empty transcriptions",
       [&](std::vector<BlockSection>& s) { Find(s, BINBLOCKLISTCONTEXT_SECTIONID_TRANSCRIPTIONS)->bytes.clear(); },
       "Buffer is missing section BINBLOCKLISTCONTEXT_SECTIONID_TRANSCRIPTIONS or section occurs more than once"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<BlockSection> s = sections;
    k.change(s);
    ExpectLoad(s, k.text, [](ListContext* c) { EXPECT_EQ(c->GetState(), kListCtxStateCompiled); });
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The id-map section decides the user-id width, and the stored range must
// agree: a 32-bit map takes a range up to 32, a 64-bit one needs more than
// 32. Streams of ranges 32 and 33 are loaded as written and with the other
// one's parameters.
TEST_F(ListContextTest, StoredRangeMustFitTheIdMapWidth) {
  // Makes a one-word list with the given range and returns its sections. It uses EXPECT because it
  // returns a value.
  auto archived = [&](uint32_t range) {
    ListContext* c = Empty(3, range);
    EXPECT_FALSE(Add(c, {Word{"x", 0, 6, {1}}}));
    EXPECT_FALSE(c->Commit());
    Error e;
    std::vector<BlockSection> s = Sections(ArchiveToBytes(*c, &e));
    EXPECT_FALSE(e);
    c->DecRefCount();
    return s;
  };
  const std::vector<BlockSection> narrow = archived(32), wide = archived(33);
  // Find takes a vector that is not const but changes nothing in it, so the cast leaves the
  // sections as they are.
  ASSERT_NE(Find(const_cast<std::vector<BlockSection>&>(narrow), BINBLOCKLISTCONTEXT_SECTIONID_IDMAP), nullptr);
  ASSERT_NE(Find(const_cast<std::vector<BlockSection>&>(wide), BINBLOCKLISTCONTEXT_SECTIONID_IDMAP64), nullptr);
  // Takes both vectors by value, so narrow and wide stay as archived. Swapping the parameter
  // section alone gives a stream whose range and id map disagree.
  auto paramsOf = [&](std::vector<BlockSection> into, std::vector<BlockSection> from) {
    *Find(into, BINBLOCKCONTEXT_SECTIONID_PARAMS) = *Find(from, BINBLOCKCONTEXT_SECTIONID_PARAMS);
    return into;
  };
  const struct {
    const char* what;
    std::vector<BlockSection> sections;
    uint32_t range;  // when it loads
    const char* text;  // null: loads
  } cases[] = {
      {"32-bit map, range 32", narrow, 32, nullptr},
      {"32-bit map, range 33", paramsOf(narrow, wide), 0, "A list with 32-bit user ids has a user-id range above 32"},
      {"64-bit map, range 33", wide, 33, nullptr},
      {"64-bit map, range 32", paramsOf(wide, narrow), 0, "A list with 64-bit user ids needs a user-id range above 32"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ExpectLoad(k.sections, k.text, [&](ListContext* c) { EXPECT_EQ(c->UserIdRange(), k.range); });
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The id map's header is 12 bytes, and an entry takes at least 8 (its user
// id and a 4-byte orthography field): a count up to (size - 12) / 8 passes
// the count check (and fails, if at all, on the entries themselves), one
// more is refused by it.
TEST_F(ListContextTest, IdMapHeaderAndEntryCountLimits) {
  ListContext* c = Empty();
  ASSERT_FALSE(Add(c, {Word{"x", 0, 6, {1}}, Word{"y", 0, 7, {2}}}));
  ASSERT_FALSE(c->Commit());
  Error e;
  const std::vector<BlockSection> sections = Sections(ArchiveToBytes(*c, &e));
  ASSERT_FALSE(e);
  c->DecRefCount();
  std::vector<BlockSection> probe = sections;
  const std::vector<uint8_t> map = Find(probe, BINBLOCKLISTCONTEXT_SECTIONID_IDMAP)->bytes;
  // The largest count the size check lets through. A section of 44 bytes would allow (44 - 12) / 8
  // = 4 entries, and 5 would be refused.
  const uint32_t most = uint32_t(map.size() - 12) / 8;
  // Makes sure the probe really lies above the count as written; otherwise the second case would
  // be a good stream.
  ASSERT_GT(most, vx_GetU32LE(map.data()));
  auto withCount = [&](uint32_t n) {
    std::vector<uint8_t> b = map;
    vx_PutU32LE(b.data(), n);
    return b;
  };
  std::vector<uint8_t> header(map.begin(), map.begin() + 12);
  // With the count at 0 the 12 header bytes are a complete map, so this section must load, and one
  // byte less must not.
  vx_PutU32LE(header.data(), 0);
  const char* const kExceeds = "Id map entry count exceeds the section";
  const char* const kShort = "Id map section too short";
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool loads;
    const char* text;  // refused with this text; with loads false and null: not with kExceeds or kShort
  } cases[] = {
      {"as written", map, true, nullptr},
      {"the largest count the size allows", withCount(most), false, nullptr},
      {"one more", withCount(most + 1), false, kExceeds},
      {"header alone", header, true, nullptr},
      {"header less a byte", std::vector<uint8_t>(map.begin(), map.begin() + 11), false, kShort},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<BlockSection> s = sections;
    Find(s, BINBLOCKLISTCONTEXT_SECTIONID_IDMAP)->bytes = k.bytes;
    if (k.loads || k.text != nullptr) {
      ExpectLoad(s, k.text);
      continue;
    }
    Loaded r = Load(Assemble(s));
    EXPECT_EQ(r.error.Kind(), uint32_t(VX_ERRKIND_DATA));
    // Here the entries run out before the count is reached. Which text that gives is left open,
    // but it must be neither of the two header checks, or the limit would be off by one.
    EXPECT_STRNE(err_LastInfo().text, kExceeds);
    EXPECT_STRNE(err_LastInfo().text, kShort);
    if (r.ctx != nullptr) r.ctx->DecRefCount();
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(ListContextTest, AllocationFailuresLeakNothing) {
  IAcMod* acmod = model.model;
  AllocFailureSweep([&](OOCAllocator& f) -> Error {
    ListContext* c = nullptr;
    // If creation fails there is nothing to release, so returning at once is right. After that the
    // errors are carried along in e, so that each path reaches DecRefCount.
    VX_TRY(ListContext::CreateEmpty(f, f, acmod, 3, 32, &c));
    Error e = Add(c, {kAb});
    if (!e) e = Add(c, {kBa, kA});
    if (!e) e = c->Commit();
    if (!e) e = CommitAt(c, 2);
    c->DecRefCount();
    return e;
  });
  // A failing addition leaves the list as it was: the same relation, the
  // same entries, and the list still takes the word afterwards.
  for (uint64_t k = 1;; ++k) {
    ListContext* c = Empty();
    ASSERT_FALSE(Add(c, {kAb}));
    ASSERT_FALSE(c->Commit());
    const PathMap before = Paths(c);
    // Set only now, so that the setup and the reference paths above are not hit, and switched off
    // again with 0 before the list is examined.
    heap.FailAt(k);
    Error e = Add(c, {kBa, Word{"new", 0, 50, {2, 2}}});
    const bool failed = heap.FailuresInjected() != 0 && e;
    heap.FailAt(0);
    if (!e) {
      c->DecRefCount();
      break;
    }
    // An error must come from an injected failure; an addition that failed for another reason
    // would otherwise keep the loop going.
    ASSERT_TRUE(failed);
    EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_RESOURCE));
    // Only the reserved word and "ab" are left: neither of the two new words stays behind, and the
    // list is still committed.
    EXPECT_EQ(c->EntryCount(), 2u) << k;
    EXPECT_EQ(c->GetState(), kListCtxStateCommitted0);
    ASSERT_FALSE(c->Commit());
    EXPECT_EQ(Paths(c), before) << k;
    ASSERT_FALSE(Add(c, {kBa, Word{"new", 0, 50, {2, 2}}})) << k;
    ASSERT_FALSE(c->Commit());
    // "ba" gets index 2 and "new" gets 3, so the failed attempt used up no entry numbers.
    EXPECT_EQ(Outputs(Paths(c)).count(LabelString{2, 3}), 1u);
    c->DecRefCount();
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace
}  // namespace orvex
