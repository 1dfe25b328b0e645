// The JSON view of spelled-letters results: texts and cursor walks.
#include <string>
#include <vector>

#include "result/json/spelled_letters_json.h"
#include "result/spelled_letters_result.h"
#include "result_fixture.h"
#include "json_walk.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

class SpelledLettersJsonTest : public ResultFixture {
 protected:
  SpelledLettersResult* Make(uint32_t segments) {
    SpelledLettersResult* r = nullptr;
    EXPECT_FALSE(SpelledLettersResult::Create(Mem(), Mem(), segments, 0, 0, &source, &r));
    Handle(r, "SpelledLettersResult");
    return r;
  }
  static Error Add(SpelledLettersResult* r, uint32_t seg, std::vector<SpelledLettersLetter> letters, uint32_t b,
                   uint32_t e) {
    return r->AddLettersToSegment(seg, letters.data(), static_cast<uint32_t>(letters.size()), b, e);
  }
};

TEST_F(SpelledLettersJsonTest, NoSegments) {
  SpelledLettersResult* r = Make(0);
  EXPECT_EQ(JsonTextOf(r), R"({"_resultType":"SpelledLetters","_segments":[]})");
}

TEST_F(SpelledLettersJsonTest, DocumentAndWalk) {
  SpelledLettersResult* r = Make(2);
  ASSERT_FALSE(Add(r, 0, {{-1, "b", 20, 200}, {5, "", 10, 100}}, 100, 200));
  // Segment 1 keeps no letters; the letters are in letter order (not yet completed).
  EXPECT_EQ(JsonTextOf(r), R"({"_resultType":"SpelledLetters","_segments":[{"_beginTimeMs":100,"_endTimeMs":200,)"
                       R"("_letters":[{"_letter":"b","_normalizedScore":20,"_score":200},)"
                       R"({"_normalizedScore":10,"_score":100,"_userID.hi32":0,"_userID.lo32":5}]},)"
                       R"({"_beginTimeMs":4294967295,"_endTimeMs":0,"_letters":[]}]})");
  BaseJSONCursor* c = nullptr;
  ASSERT_FALSE(r->CreateCursor(&c));
  const std::vector<std::string> walk = JsonWalk(c);
  EXPECT_EQ(walk, (std::vector<std::string>{
                      "1", "3 _segments", "1 _segments [0]", "3 _segments [0] _letters",
                      "1 _segments [0] _letters [0]", "2 _segments [0] _letters [0]", "1 _segments [0] _letters [1]",
                      "2 _segments [0] _letters [1]", "4 _segments [0] _letters", "2 _segments [0]",
                      "1 _segments [1]", "3 _segments [1] _letters", "4 _segments [1] _letters", "2 _segments [1]",
                      "4 _segments", "2"}));
  EXPECT_TRUE(c->Next());
  // Accessors at the arrays; ResetTo walks again from the first segment.
  JSONQName target(&Mem());
  ASSERT_FALSE(target.AddNameSegment("_segments"));
  ASSERT_FALSE(c->ResetTo(&target));
  uint32_t n = 0;
  ASSERT_FALSE(c->ArrayGetSize(&n));
  EXPECT_EQ(n, 2u);
  ASSERT_FALSE(c->ArrayGetItemsType(&n));
  EXPECT_EQ(n, 0x5295B29Au);
  const uint16_t* values = nullptr;
  EXPECT_TRUE(c->ArrayBorrowNumberValues(&values, &n));
  const char* const* strings = nullptr;
  EXPECT_TRUE(c->ArrayBorrowStringValues(&strings, &n));
  uint32_t v = 0;
  EXPECT_TRUE(c->ObjectGetNumberValue("_score", &v));
  ASSERT_FALSE(target.AddIndexSegment(0));
  ASSERT_FALSE(target.AddNameSegment("_letters"));
  ASSERT_FALSE(c->AdvanceTo(target));
  ASSERT_FALSE(c->ArrayGetSize(&n));
  EXPECT_EQ(n, 2u);
  ASSERT_FALSE(c->ResetTo(nullptr));
  EXPECT_EQ(JsonWalk(c), walk);
  c->DecRefCount();
}

TEST_F(SpelledLettersJsonTest, LetterWithoutCurrentItem) {
  MemSpelledLettersJSONBuilder* b = nullptr;
  ASSERT_FALSE(MemSpelledLettersJSONBuilder::Create(Mem(), Mem(), &b));
  SpelledLettersLetter l{-1, "a", 0, 0};
  EXPECT_TRUE(b->AddLetter(l));
  EXPECT_EQ(LastText(), "There is no a JSON item to add element!");
  b->DecRefCount();
}

TEST_F(SpelledLettersJsonTest, TextLendingAndSweep) {
  SpelledLettersResult* r = Make(1);
  const char* t = nullptr;
  ASSERT_FALSE(r->FetchString(&t));
  EXPECT_TRUE(r->FetchString(&t));
  EXPECT_EQ(err_LastInfo().stateId, 1u);
  ASSERT_FALSE(r->ReturnString(t));
  EXPECT_TRUE(r->ReturnString(t));
  EXPECT_EQ(err_LastInfo().stateId, 0u);
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    SpelledLettersResult* s = nullptr;
    VX_TRY(SpelledLettersResult::Create(a, a, 2, 0, 0, &source, &s));
    std::vector<SpelledLettersLetter> letters = {{-1, "x", 1, 1}, {3, "y", 2, 2}};
    Error e = s->AddLettersToSegment(0, letters.data(), 2, 0, 5);
    const char* text = nullptr;
    if (!e) e = s->FetchString(&text);
    if (!e) e = s->ReturnString(text);
    s->DecRefCount();
    return e;
  });
}

}  // namespace
}  // namespace orvex
