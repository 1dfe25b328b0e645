// The map, FST and lexical-tree transforms over fake name information and
// a fake grammar graph.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "result/nbest_transforms.h"
#include "result_fixture.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

// Strings and user ids by id; every string handed out is counted back.
class NamedContext : public SourceContext {
 public:
  // An unknown id gives null with success. Null is not counted as handed out, so a transform must
  // not return it.
  Error FetchString(uint32_t id, const char** text) override {
    auto it = strings.find(id);
    *text = it != strings.end() ? it->second.c_str() : nullptr;
    if (*text != nullptr) ++out;
    return kOk;
  }
  // Counts any return, so the counter is 0 at the end only if each non-null string came back
  // exactly once.
  Error ReturnString(const char*) override {
    --out;
    return kOk;
  }
  // An id without an entry becomes id + 1000, which makes mapped ids easy to spot in the expected
  // strings: word 3 prints as #1003.
  Error GetUserID(uint32_t id, uint32_t* high, uint32_t* low) override {
    auto it = ids.find(id);
    *high = it != ids.end() ? it->second.high : 0;
    *low = it != ids.end() ? it->second.low : id + 1000;
    return kOk;
  }
  std::map<uint32_t, std::string> strings;
  std::map<uint32_t, IdPair> ids;
  int out = 0;
};

// An empty name stands for a slot that exists but has no name.
struct Slot {
  std::string name;
  IdPair id;
};

// Plays both roles the FST transform needs: the source it asks, and the name information that
// source lends.
class FakeNames : public ITransformNameInfo, public IFstTransformSource {
 public:
  // The pointers lead into the map's own strings, so the entry must stay in place for as long as
  // they are used.
  Error FindActivatableRule(uint32_t id, const char** grammar, const char** rule) override {
    auto it = rules.find(id);
    *grammar = it != rules.end() ? it->second.first.c_str() : nullptr;
    *rule = it != rules.end() ? it->second.second.c_str() : nullptr;
    return kOk;
  }
  // Being found and having a name are separate answers. Slot 201 in the reference test is found
  // with a null name, while an unknown id is not found and gets the id that means none.
  Error FindSlotName(const char*, uint32_t id, const char** name, IdPair* userId, uint32_t* found) override {
    auto it = slots.find(id);
    *found = it != slots.end() ? 1 : 0;
    *name = it != slots.end() && !it->second.name.empty() ? it->second.name.c_str() : nullptr;
    *userId = it != slots.end() ? it->second.id : IdPair{kNoIdWord, kNoIdWord};
    return kOk;
  }
  Error FindStartRuleName(uint32_t, const char** name) override {
    *name = startRule.empty() ? nullptr : startRule.c_str();
    return kOk;
  }
  ITransformNameInfo* BorrowEINameInfo() override { return withInfo ? this : nullptr; }
  INBestResult* BorrowNBestResult() override {
    // Hands out a counted reference, which the transform has to drop again; the reference test
    // checks that the count is back at 1.
    if (reference != nullptr) reference->IncRefCount();
    return reference;
  }
  std::map<uint32_t, std::pair<std::string, std::string>> rules;
  std::map<uint32_t, Slot> slots;
  std::string startRule;
  bool withInfo = true;
  NBestResult* reference = nullptr;
};

// A grammar graph: the null nodes between two nodes, innermost first.
class FakeGraph : public ILexTreeTransformSource {
 public:
  uint32_t StartNode() override { return 0; }
  // The count is that of the whole path, even past the capacity, but only as many nodes as fit are
  // written. For twelve nodes and room for ten the count is 12, so a caller must not read path up
  // to the count without comparing it with the capacity.
  Error NodeHasFollower(uint32_t node, uint32_t follower, uint32_t* path, uint32_t capacity, uint32_t* count,
                        uint32_t* found) override {
    ++searches;
    auto it = paths.find({node, follower});
    *found = 1;
    *count = 0;
    // A pair that is not listed is still connected, just with no null node in between.
    if (it == paths.end()) return kOk;
    for (uint32_t n : it->second) {
      if (*count < capacity) path[*count] = n;
      ++*count;
    }
    return kOk;
  }
  uint32_t NodeWord(uint32_t node) override { return words.count(node) ? words[node] : 0; }
  bool HasUserIds() override { return userIds; }
  bool HasStringIds() override { return stringIds; }
  // The user id is the node's own number unless set otherwise, which is why a word prints with its
  // node number.
  uint32_t NodeUserId(uint32_t node) override { return user.count(node) ? user[node] : node; }
  uint32_t NodeStringId(uint32_t node) override { return node; }
  Error FindActivatableRule(uint32_t node, const char** grammar, const char** rule) override {
    const bool entry = node == ruleEntry;
    *grammar = entry ? "g" : nullptr;
    *rule = entry ? "main" : nullptr;
    return kOk;
  }
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> paths;
  std::map<uint32_t, uint32_t> words;
  std::map<uint32_t, uint32_t> user;
  bool userIds = true;
  bool stringIds = true;
  uint32_t ruleEntry = 5;
  int searches = 0;
};

struct W {
  uint32_t id;
  uint32_t kind;
  uint32_t beginMs, endMs;
};

class TransformTest : public ResultFixture {
 protected:
  // A hypothesis of these words (no orthographies, frames = ms / 10).
  NBestResult* Make(const std::vector<std::vector<W>>& hyps, OOCAllocator* a = nullptr) {
    // Results take their memory from the fixture unless a test passes an allocator of its own.
    OOCAllocator& mem = a != nullptr ? *a : Mem();
    NBestResult* r = nullptr;
    // EXPECT is used in place of ASSERT because gtest's fatal checks return without a value and
    // can't stand in a function that returns one. The capacity is the number of hypotheses, so
    // none of the adds below is refused.
    EXPECT_FALSE(NBestResult::Create(mem, mem, static_cast<uint32_t>(hyps.size()), &ctx, &r));
    for (const auto& words : hyps) {
      NBestHypothesis* h = nullptr;
      EXPECT_FALSE(r->AddHypothesis(static_cast<uint32_t>(words.size()), &h));
      for (size_t i = 0; i < words.size(); ++i) {
        NBestWord& w = h->words[i];
        w.id = words[i].id;
        w.state = words[i].kind;
        w.beginMs = words[i].beginMs;
        w.endMs = words[i].endMs;
        w.beginFrame = w.beginMs / 10;
        w.endFrame = w.endMs / 10;
        // Words come zeroed, and a zero would read as user id 0, so the mark for no id is written
        // into both halves.
        w.userIdHigh = w.userIdLow = kNoIdWord;
      }
    }
    return r;
  }
  // Writes a hypothesis as one string, so that order, markers, ids and times are compared
  // together. Markers stand in angle brackets, a null orthography is ~ and an empty one is
  // nothing. As an example, <city>#7@50-50 is a marker with id 7 and both times at 50 ms.
  static std::string Words(NBestResult* r, uint32_t index = 0) {
    NBestHypothesis* h = nullptr;
    EXPECT_FALSE(r->FetchHypothesis(index, &h));
    std::string s;
    for (uint32_t i = 0; i < h->nbrWords; ++i) {
      const NBestWord& w = h->words[i];
      s += (i ? " " : "") + std::string(w.state ? "<" : "") + (w.orthography ? w.orthography : "~") +
           (w.state ? ">" : "") + "#" + std::to_string(static_cast<int32_t>(w.id)) + "@" + std::to_string(w.beginMs) +
           "-" + std::to_string(w.endMs);
    }
    return s;
  }
  NamedContext ctx;
  FakeNames names;
  FakeGraph graph;
};

// Word 1 has both a string and an id. Word 2 has no string and an id that means none, which prints
// as -1. Word 3 has a string and the default id. The word's own id is replaced by the low half of
// the user id.
TEST_F(TransformTest, MapGivesOrthographiesAndUserIds) {
  ctx.strings = {{1, "one"}, {3, "three"}};
  ctx.ids = {{1, {0, 10}}, {2, {kNoIdWord, kNoIdWord}}};
  NBestResult* r = Make({{{1, 0, 0, 5}, {2, 0, 5, 9}, {3, 0, 9, 12}}});
  NBestResultMapTransform* t = nullptr;
  ASSERT_FALSE(NBestResultMapTransform::Create(Mem(), &ctx, &t));
  ASSERT_FALSE(r->ApplyTransform(t));
  EXPECT_EQ(Words(r), "one#10@0-5 ~#-1@5-9 three#1003@9-12");
  EXPECT_EQ(ctx.out, 0);
  // The transform is needed only while it is applied, so it can go before the result it worked on.
  EXPECT_FALSE(OOC_PlacementDeleteObject(Mem(), t));
  r->DecRefCount();
}

TEST_F(TransformTest, FstRuleAndSlotMarkersOfTheHypothesisItself) {
  ctx.strings = {{1, "to"}, {2, "paris"}};
  names.rules = {{100, {"travel", "main"}}};
  // Id 100 is listed as a rule and as a slot. Its marker must be taken as the rule, so the name
  // never must not turn up.
  names.slots = {{200, {"city", {0, 7}}}, {201, {"end", {0, 8}}}, {100, {"never", {0, 9}}}};
  // The slot's id 7 is looked up in the context once more. Without this entry the marker would
  // print as #1007, as it does in the next test.
  ctx.ids = {{7, {0, 7}}};
  // The rule marker goes, the slot marker stays at the end of the word before
  // it, an unknown marker and the last word's marker go.
  NBestResult* r = Make({{{100, 1, 0, 0}, {1, 0, 0, 50}, {300, 1, 55, 60}, {200, 1, 60, 70}, {2, 0, 70, 90},
                          {201, 1, 90, 90}}});
  NBestResultFstTransform* t = nullptr;
  ASSERT_FALSE(NBestResultFstTransform::Create(Mem(), &ctx, &names, &t));
  ASSERT_FALSE(r->ApplyTransform(t));
  // The slot marker came in at 60-70 and is moved to 50, where the word before it ends.
  EXPECT_EQ(Words(r), "to#1001@0-50 <city>#7@50-50 paris#1002@70-90");
  NBestHypothesis* h = nullptr;
  ASSERT_FALSE(r->FetchHypothesis(0, &h));
  EXPECT_STREQ(h->grammarName, "travel");
  EXPECT_STREQ(h->startRule, "main");
  // Frames move along with the milliseconds: 50 ms is frame 5.
  EXPECT_EQ(h->words[1].endFrame, 5u);
  EXPECT_EQ(ctx.out, 0);
  EXPECT_FALSE(OOC_PlacementDeleteObject(Mem(), t));
  r->DecRefCount();
}

// With a reference result, the markers come from its hypothesis with the same words. Reference
// hypothesis 0 has one word against two and is passed over, while hypothesis 1 without its markers
// reads 1, 2 and matches.
TEST_F(TransformTest, FstSlotsFromTheMatchingReferenceHypothesis) {
  names.slots = {{200, {"city", {0, 7}}}, {201, {"", {0, 8}}}};
  // No rule marker occurs in this test, so the start rule has to come from here and no grammar
  // name is set.
  names.startRule = "top";
  // The reference: a hypothesis that does not match, then one that does.
  NBestResult* ref = Make({{{1, 0, 0, 1}}, {{200, 1, 0, 0}, {1, 0, 0, 40}, {201, 1, 40, 40}, {2, 0, 40, 80}, {200, 1, 80, 80}}});
  NBestHypothesis* rh = nullptr;
  ASSERT_FALSE(ref->FetchHypothesis(1, &rh));
  uint16_t* units = nullptr;
  // Comes from the allocator that both results use, because the array changes owner and is later
  // freed by the other result.
  ASSERT_FALSE(Mem().MallocArray(2, &units));
  units[0] = 4;
  units[1] = 5;
  rh->words[1].speechUnitIds = units;
  rh->words[1].nbrUnits = 2;
  names.reference = ref;
  ctx.strings = {{1, "a"}, {2, "b"}};
  NBestResult* r = Make({{{1, 0, 0, 40}, {2, 0, 40, 80}}});
  NBestResultFstTransform* t = nullptr;
  ASSERT_FALSE(NBestResultFstTransform::Create(Mem(), &ctx, &names, &t));
  ASSERT_FALSE(r->ApplyTransform(t));
  // The first marker opens the source, the nameless one is an empty word,
  // the last word's marker goes; every id is then mapped by the context.
  EXPECT_EQ(Words(r), "<city>#1007@0-0 a#1001@0-40 ~#1008@40-40 b#1002@40-80");
  NBestHypothesis* h = nullptr;
  ASSERT_FALSE(r->FetchHypothesis(0, &h));
  EXPECT_EQ(h->words[1].speechUnitIds, units);  // taken over from the reference
  // Nulled in the reference so that the array has one owner; otherwise both results would free it.
  EXPECT_EQ(rh->words[1].speechUnitIds, nullptr);
  EXPECT_STREQ(h->startRule, "top");
  EXPECT_EQ(h->grammarName, nullptr);
  EXPECT_EQ(ref->GetRefCount(), 1u);  // the transform's reference was dropped
  EXPECT_FALSE(OOC_PlacementDeleteObject(Mem(), t));
  r->DecRefCount();
  ref->DecRefCount();
}

// Without name information no marker can be told to be a rule or a slot, so it is kept where it
// is, even between other words.
TEST_F(TransformTest, FstWithoutNameInformation) {
  names.withInfo = false;
  ctx.strings = {{1, "x"}};
  NBestResult* r = Make({{{1, 0, 0, 5}, {9, 1, 5, 5}, {kNoIdWord, 0, 5, 6}}});
  NBestResultFstTransform* t = nullptr;
  ASSERT_FALSE(NBestResultFstTransform::Create(Mem(), &ctx, &names, &t));
  ASSERT_FALSE(r->ApplyTransform(t));
  // The marker has an empty orthography instead of a null one, hence <> and not <~>. The last
  // word's id means none and is passed through, not mapped to another id.
  EXPECT_EQ(Words(r), "x#1001@0-5 <>#1009@5-5 ~#-1@5-6");
  NBestHypothesis* h = nullptr;
  ASSERT_FALSE(r->FetchHypothesis(0, &h));
  EXPECT_EQ(h->words[2].userIdHigh, kNoIdWord);
  EXPECT_FALSE(OOC_PlacementDeleteObject(Mem(), t));
  r->DecRefCount();
}

// The null nodes on the path to a word may be tags, and each tag becomes a marker at the end of
// the word before it. Paths list the innermost node first, so they are turned round: path 31, 30
// gives outer and then inner.
TEST_F(TransformTest, LexTreeTagNodesBecomeMarkersBetweenTheWords) {
  graph.paths[{0, 10}] = {3, 5};    // 5 is the start rule's entry, 3 a plain null node
  graph.paths[{10, 20}] = {31, 30};  // two tag nodes, innermost first
  // Node 5 is also of the tag kind, but as the start rule's entry it only sets startRule and gives
  // no marker. Node 20 is of a kind that has no user id and prints as -1.
  graph.words = {{30, kGraphNodeTag}, {31, kGraphNodeTag}, {5, kGraphNodeTag}, {20, kGraphNodeNoUserId}};
  ctx.strings = {{10, "hello"}, {20, "world"}, {30, "outer"}, {31, "inner"}};
  NBestResult* r = Make({{{10, 0, 0, 40}, {20, 0, 40, 90}}});
  NBestResultLexTreeTransform* t = nullptr;
  ASSERT_FALSE(NBestResultLexTreeTransform::Create(Mem(), &ctx, &graph, &t));
  ASSERT_FALSE(r->ApplyTransform(t));
  EXPECT_EQ(Words(r), "hello#10@0-40 <outer>#-1@40-40 <inner>#-1@40-40 world#-1@40-90");
  NBestHypothesis* h = nullptr;
  ASSERT_FALSE(r->FetchHypothesis(0, &h));
  EXPECT_STREQ(h->startRule, "main");
  EXPECT_EQ(h->words[0].userIdHigh, 0u);
  EXPECT_EQ(h->words[1].endFrame, 4u);
  EXPECT_EQ(ctx.out, 0);
  EXPECT_FALSE(OOC_PlacementDeleteObject(Mem(), t));
  r->DecRefCount();
}

// With no tags on the path the words are only updated: the orthography is cleared because the
// graph has no string ids, and the user id is set from the node.
TEST_F(TransformTest, LexTreeWithoutTagsKeepsItsLengthAndUserIdRules) {
  graph.stringIds = false;
  graph.user = {{10, kNoIdWord}};
  NBestResult* r = Make({{{10, 0, 0, 4}, {11, 0, 4, 8}}});
  NBestHypothesis* h = nullptr;
  ASSERT_FALSE(r->FetchHypothesis(0, &h));
  // Allocated by the result's own allocator, since the transform has to free this string when it
  // clears the field.
  h->words[0].orthography = Dup(r->Allocator(), "old");
  NBestResultLexTreeTransform* t = nullptr;
  ASSERT_FALSE(NBestResultLexTreeTransform::Create(Mem(), &ctx, &graph, &t));
  ASSERT_FALSE(r->ApplyTransform(t));
  ASSERT_FALSE(r->FetchHypothesis(0, &h));
  ASSERT_EQ(h->nbrWords, 2u);
  EXPECT_EQ(h->words[0].orthography, nullptr);
  EXPECT_EQ(h->words[0].userIdHigh, kNoIdWord);  // user id all ones
  EXPECT_EQ(h->words[1].userIdHigh, 0u);
  EXPECT_EQ(h->words[1].id, 11u);
  EXPECT_EQ(h->startRule, nullptr);  // no null node before the first word
  // Without user ids in the graph every id is all ones.
  graph.userIds = false;
  ASSERT_FALSE(r->ApplyTransform(t));
  // Read through the pointer fetched before this run, which relies on the transform keeping the
  // record and its word count.
  EXPECT_EQ(h->words[1].id, kNoIdWord);
  EXPECT_FALSE(OOC_PlacementDeleteObject(Mem(), t));
  r->DecRefCount();
}

// The first word's path passes twelve null nodes: only ten fit, and the
// start rule's entry is the outermost of them.
TEST_F(TransformTest, LexTreePathOverMoreNullNodesThanFit) {
  std::vector<uint32_t> nulls;
  for (uint32_t n = 40; n < 51; ++n) nulls.push_back(n);  // innermost first
  nulls.push_back(5);                                    // the rule's entry, outermost
  graph.paths[{0, 10}] = nulls;
  // Nodes 44 and 48 are fifth and ninth in the path, so both lie within the ten that fit. Node 48
  // is further out and its marker comes first.
  graph.words = {{44, kGraphNodeTag}, {48, kGraphNodeTag}};
  ctx.strings = {{44, "t44"}, {48, "t48"}};
  NBestResult* r = Make({{{10, 0, 0, 4}}});
  NBestResultLexTreeTransform* t = nullptr;
  ASSERT_FALSE(NBestResultLexTreeTransform::Create(Mem(), &ctx, &graph, &t));
  ASSERT_FALSE(r->ApplyTransform(t));
  // There is no earlier word, so the markers take the time at which the first word begins.
  EXPECT_EQ(Words(r), "<t48>#-1@0-0 <t44>#-1@0-0 ~#10@0-4");
  NBestHypothesis* h = nullptr;
  ASSERT_FALSE(r->FetchHypothesis(0, &h));
  // The rule's entry is twelfth in the path, past the room for ten, and the start rule must still
  // be found.
  EXPECT_STREQ(h->startRule, "main");
  EXPECT_FALSE(OOC_PlacementDeleteObject(Mem(), t));
  r->DecRefCount();
}

// Runs the sweep for one transform at a time: 0 is the FST, 1 the lexical tree and 2 the map
// transform. No reference result is set, so the FST transform works on the markers of the
// hypothesis itself.
TEST_F(TransformTest, AllocationFailuresLeakNothing) {
  names.rules = {{100, {"travel", "main"}}};
  names.slots = {{200, {"city", {0, 7}}}};
  ctx.strings = {{1, "to"}, {2, "paris"}, {30, "tag"}};
  graph.paths[{0, 1}] = {5};
  graph.paths[{1, 2}] = {30};
  graph.words = {{30, kGraphNodeTag}};
  for (int kind = 0; kind < 3; ++kind) {
    AllocFailureSweep([&](OOCAllocator& a) -> Error {
      NBestResult* r = nullptr;
      VX_TRY(NBestResult::Create(a, a, 1, &ctx, &r));
      NBestHypothesis* h = nullptr;
      // The FST input already contains its three markers, so it needs five words. The others start
      // from two plain words.
      Error e = r->AddHypothesis(kind == 0 ? 5 : 2, &h);
      if (!e && kind == 0) {
        const uint32_t ids[] = {100, 1, 200, 2, 200};
        // Even positions are markers: rule 100, then slot 200 twice, around the words 1 and 2.
        for (uint32_t i = 0; i < 5; ++i) h->words[i].id = ids[i], h->words[i].state = i % 2 == 0 ? 1 : 0;
        // Gives the transform an old string that it has to free when it replaces or drops it.
        e = DupText(a, "m", &h->words[2].orthography);
      } else if (!e) {
        h->words[0].id = 1;
        h->words[1].id = 2;
        e = DupText(a, "w", &h->words[1].orthography);
      }
      INBestTransform* t = nullptr;
      if (!e && kind == 0) {
        NBestResultFstTransform* f = nullptr;
        e = NBestResultFstTransform::Create(a, &ctx, &names, &f);
        // A failed Create leaves a null pointer, and the conversion to the interface keeps it
        // null, so the check before the delete holds.
        t = f;
      } else if (!e && kind == 1) {
        NBestResultLexTreeTransform* l = nullptr;
        e = NBestResultLexTreeTransform::Create(a, &ctx, &graph, &l);
        t = l;
      } else if (!e) {
        NBestResultMapTransform* m = nullptr;
        e = NBestResultMapTransform::Create(a, &ctx, &m);
        t = m;
      }
      // Skipped after an earlier error, when there may be no transform to apply.
      if (!e) e = r->ApplyTransform(t);
      // Deletion needs the object behind the interface pointer, hence the cast. It runs after a
      // failed transform as well, since the transform's own memory counts as a leak too.
      if (t != nullptr) err_KeepFirst(e, OOC_PlacementDeleteObject(a, t->CastToObject()));
      r->DecRefCount();
      return e;
    });
  }
}

}  // namespace
}  // namespace orvex
