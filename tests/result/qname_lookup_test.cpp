// Qualified names of terminals back to hypothesis and word indexes.
#include <random>
#include <string>
#include <vector>

#include "json_walk.h"
#include "result/json/nbest_cursor.h"
#include "result/json/qname_lookup.h"
#include "result_fixture.h"

namespace orvex {
namespace {

// Feeds qualified names to JSONQName2NBestResultIdx, either taken from a cursor walk or written
// out by hand with Name, and hands back what it reports. Each lookup gets a cursor of its own, so
// a walk in progress keeps its place.
class QNameLookupTest : public ResultFixture {
 protected:
  // Looks qname up over a fresh cursor of r.
  void Lookup(NBestResult* r, const JSONQName& qname, uint32_t* found, uint32_t* hyp, uint32_t* word) {
    BaseJSONCursor* c = nullptr;
    // A fatal assertion only leaves Lookup, not the test; the caller then compares the values it
    // had put into the outputs itself.
    ASSERT_FALSE(r->CreateCursor(&c));
    JSONQName2NBestResultIdx* l = nullptr;
    ASSERT_FALSE(JSONQName2NBestResultIdx::Create(Mem(), Mem(), c, &l));
    // From here on the cursor lives by the reference the lookup object holds.
    c->DecRefCount();
    EXPECT_FALSE(l->GetHypWordIdxByQName(qname, found, hyp, word));
    EXPECT_FALSE(OOC_PlacementDeleteObject(Mem(), l));
  }
  // A null name marks an index segment; for a named segment the index is ignored.
  static void Name(const std::vector<JSONQNameSegment>& segs, JSONQName* q) {
    for (const JSONQNameSegment& s : segs) {
      EXPECT_FALSE(s.name != nullptr ? q->AddNameSegment(s.name) : q->AddIndexSegment(s.index));
    }
  }
};

// Every terminal's orthography is its index in the word array: a walk
// finds each terminal and the lookup must give that index back.
TEST_F(QNameLookupTest, SeededRandomResults) {
  std::mt19937 rng(4711);
  static const char* const kNames[] = {"a", "b", nullptr};
  for (int round = 0; round < 40; ++round) {
    const uint32_t nbrHyps = rng() % 4;
    NBestResult* r = NewResult(nbrHyps + 1);
    for (uint32_t h = 0; h < nbrHyps; ++h) {
      std::vector<HandWord> words;
      const uint32_t n = rng() % 9;
      for (uint32_t i = 0; i < n; ++i) {
        // About a third of the words are markers, with names and ids drawn independently, so they
        // may pair, nest, cross or stay without a partner.
        if (rng() % 3 == 0) {
          HandWord m = Tag(kNames[rng() % 3]);
          if (rng() % 2 == 0) m.idHigh = 0, m.idLow = rng() % 2;
          words.push_back(m);
        } else {
          words.push_back(T(nullptr));
        }
      }
      ASSERT_FALSE(AddHandHypothesis(r, words));
      NBestHypothesis* hyp = nullptr;
      ASSERT_FALSE(r->FetchHypothesis(h, &hyp));
      for (uint32_t i = 0; i < n; ++i) {
        // Filled in here because HandWord keeps a bare pointer: the text of a temporary string
        // would be gone before AddHandHypothesis copies it.
        if (hyp->words[i].state == 0) hyp->words[i].orthography = Dup(r->Allocator(), std::to_string(i).c_str());
      }
    }
    Handle(r);
    // Odd rounds switch hidden keys on, even rounds off; the lookup must give the right indexes
    // either way.
    r->SetHiddenKeys(round % 2);
    BaseJSONCursor* c = nullptr;
    ASSERT_FALSE(r->CreateCursor(&c));
    uint32_t terminals = 0;
    while (c->HasNext()) {
      ASSERT_FALSE(c->Next());
      if (c->GetType() != kJSONCursorObjectStart) continue;
      const char* type = nullptr;
      uint32_t has = 0;
      ASSERT_FALSE(c->ObjectBorrowStringValue("_type", &type, &has));
      if (has == 0 || std::string(type) != "terminal") continue;
      const char* orth = nullptr;
      ASSERT_FALSE(c->ObjectBorrowStringValue("_orthography", &orth, &has));
      uint32_t found = 0, hyp = 0, word = 0;
      Lookup(r, c->BorrowQName(), &found, &hyp, &word);
      // Segment 0 is "_hypotheses" and segment 1 is the index in it.
      const uint32_t expectedHyp = c->BorrowQName().BorrowSegment(1).index;
      EXPECT_EQ(found, 1u) << JsonPosition(*c);
      EXPECT_EQ(hyp, expectedHyp);
      EXPECT_EQ(std::to_string(word), orth) << JsonPosition(*c);
      ++terminals;
    }
    c->DecRefCount();
    uint32_t expected = 0;
    for (uint32_t h = 0; h < nbrHyps; ++h) {
      uint32_t k = 0;
      ASSERT_FALSE(r->GetNbrTerminals(h, &k));
      expected += k;
    }
    // Without this count, a walk that met no terminal at all would pass.
    EXPECT_EQ(terminals, expected);
  }
}

TEST_F(QNameLookupTest, TagsHypothesesAndNamesPastTheEndAreNotFound) {
  NBestResult* r = NewResult(2);
  ASSERT_FALSE(AddHandHypothesis(r, {T("x"), Tag("t"), T("y"), Tag("t")}));
  ASSERT_FALSE(AddHandHypothesis(r, {T("z")}));
  Handle(r);
  struct Case {
    std::vector<JSONQNameSegment> name;
    // The words of hypothesis 0 are x, marker, y, marker. So y, item 0 inside item 1, is word 2,
    // because markers take up word indexes. Rows with found 0 expect 1 in both hyp and word,
    // whatever the name says, so these mean nothing unless found is 1.
    uint32_t found, hyp, word;
  } cases[] = {
      {{{"_hypotheses", 0}, {nullptr, 0}, {"_items", 0}, {nullptr, 1}, {"_items", 0}, {nullptr, 0}}, 1, 0, 2},
      {{{"_hypotheses", 0}, {nullptr, 0}, {"_items", 0}, {nullptr, 1}}, 0, 1, 1},  // the tag itself
      {{{"_hypotheses", 0}, {nullptr, 1}}, 0, 1, 1},                                 // a hypothesis
      {{{"_hypotheses", 0}, {nullptr, 1}, {"_items", 0}, {nullptr, 0}}, 1, 1, 0},
      {{{"_hypotheses", 0}, {nullptr, 1}, {"_items", 0}, {nullptr, 1}}, 0, 1, 1},  // past the last item
      {{{"_hypotheses", 0}, {nullptr, 2}, {"_items", 0}, {nullptr, 0}}, 0, 1, 1},  // past the last hypothesis
  };
  for (const Case& k : cases) {
    uint32_t found = 9, hyp = 9, word = 9;
    JSONQName q(&Mem());
    Name(k.name, &q);
    Lookup(r, q, &found, &hyp, &word);
    EXPECT_EQ(found, k.found);
    EXPECT_EQ(hyp, k.hyp);
    EXPECT_EQ(word, k.word);
  }
}

}  // namespace
}  // namespace orvex
