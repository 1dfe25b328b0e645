/*
 * Exercises the table that gives each UTF-16 unit of a text a one-byte letter id and turns ids
 * back into UTF-8. The fixture makes an empty table on a counting heap and checks after each test
 * that no block is left. ToIds hands out ids for unknown letters at once, but they join the
 * alphabet only with CommitLetterIDs; AddLetters extends it directly from units. The last test
 * leaves the fixture's table alone and loads stored alphabets of its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "spell/engine/letter_ids.h"
#include "spell_kit.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

class LetterIdsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(Str2LetterID::CreateEmpty(A(), A(), &m_ids)); }
  void TearDown() override {
    if (m_ids) (void)OOC_PlacementDeleteObject(A(), m_ids);
    EXPECT_EQ(m_heap.LiveBlocks(), 0u);
  }
  OOCAllocator& A() { return m_heap.Allocator(); }
  // Copies the ids up to the kLetterIdEnd terminator, so a result can still be compared after
  // later calls on the table.
  std::vector<uint8_t> Ids(const char* text, bool* added = nullptr) {
    const uint8_t* ids = nullptr;
    bool a = false;
    EXPECT_FALSE(m_ids->ToIds(text, &ids, &a));
    if (added) *added = a;
    std::vector<uint8_t> v;
    for (; ids && *ids != kLetterIdEnd; ++ids) v.push_back(*ids);
    return v;
  }
  TestHeap m_heap;
  Str2LetterID* m_ids = nullptr;
};

TEST_F(LetterIdsTest, IdsFollowFirstAppearanceAndSurrogatePairsTakeTwoUnits) {
  bool added = false;
  // "A", U+1D11E (a surrogate pair), "B", "A" again.
  EXPECT_EQ(Ids("A\xF0\x9D\x84\x9E" "BA", &added), (std::vector<uint8_t>{0, 1, 3, 0}));
  EXPECT_TRUE(added);
  // Not committed: the alphabet is still empty.
  const uint16_t* table = nullptr;
  EXPECT_EQ(m_ids->BorrowAllLetters(&table), 0u);
  char* text = nullptr;
  // Starts at a value other than 0, so the check below proves that the call writes the size even
  // for an empty alphabet.
  uint32_t size = 7;
  ASSERT_FALSE(m_ids->FetchLettersStr(&text, &size));
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(size, 0u);
  (void)Ids("A\xF0\x9D\x84\x9E" "B");
  // Commits the ids of the call just before. The table then has 4 units, not 8, so the uncommitted
  // first call left nothing behind.
  m_ids->CommitLetterIDs();
  EXPECT_EQ(m_ids->BorrowAllLetters(&table), 4u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(table), 4), U16("A\xF0\x9D\x84\x9E" "B"));
  EXPECT_EQ(Ids("BA", &added), (std::vector<uint8_t>{3, 0}));
  EXPECT_FALSE(added);
  EXPECT_TRUE(Ids("").empty());
  // Back to text.
  const uint8_t seq[] = {3, 1, 0, kLetterIdEnd};
  const char* s = nullptr;
  ASSERT_FALSE(m_ids->LetterID2Str(seq, &s));
  EXPECT_STREQ(s, "B\xF0\x9D\x84\x9E" "A");
  ASSERT_FALSE(m_ids->FetchLettersStr(&text, &size));
  EXPECT_STREQ(text, "A\xF0\x9D\x84\x9E" "B");
  // Bytes of UTF-8 without a terminator: 1 for A, 4 for the pair, 1 for B.
  EXPECT_EQ(size, 6u);
  m_ids->ReturnLettersStr(text);
}

// 255 units fit (ids 0..254); one more is refused, by both ways of adding.
TEST_F(LetterIdsTest, TheAlphabetHoldsAtMost255Units) {
  std::u16string units;
  for (char16_t u = 0x100; u < 0x100 + 254; ++u) units += u;
  ASSERT_FALSE(m_ids->AddLetters(reinterpret_cast<const uint16_t*>(units.data()), 254));
  // A surrogate pair no longer fits at 254: it would need units 254 and 255.
  const uint16_t pair[] = {0xD834, 0xDD1E};
  Error e = m_ids->AddLetters(pair, 2);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_LIMIT);
  EXPECT_STREQ(err_LastInfo().text, "Too many letters");
  const uint8_t* ids = nullptr;
  bool added = false;
  EXPECT_EQ(m_ids->ToIds("\xF0\x9D\x84\x9E", &ids, &added).Kind(), VX_ERRKIND_LIMIT);
  // One unit still fits, and then every known letter keeps working.
  const uint16_t last = 0x41;
  // Gets id 254, which shows that the two refused pairs used up no id.
  ASSERT_FALSE(m_ids->AddLetters(&last, 1));
  EXPECT_EQ(Ids("A"), (std::vector<uint8_t>{254}));
  EXPECT_EQ(m_ids->ToIds("Z", &ids, &added).Kind(), VX_ERRKIND_LIMIT);
  EXPECT_EQ(Ids("A\xC4\x80"), (std::vector<uint8_t>{254, 0}));
}

TEST_F(LetterIdsTest, StoredAlphabetIsBoundedByItsSection) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
  };
  std::u16string u255(255, u'a'), u256(256, u'a');
  // At i = 255 the index wraps and u255[0] changes from 0x100 to 0x1FF, so u255 still holds 255
  // distinct units.
  for (size_t i = 0; i < u256.size(); ++i) u255[i % 255] = u256[i] = static_cast<char16_t>(0x100 + i);
  const Case cases[] = {
      {LettersSection(u"AB"), true},
      {LettersSection(u""), true},
      {LettersSection(u255), true},
      {LettersSection(u256), false},
      {LettersSection(u"AB", false), false},
      {{0x41}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    Str2LetterID* s = nullptr;
    Error e = Str2LetterID::Create(A(), A(), c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &s);
    EXPECT_EQ(!e, c.ok) << c.bytes.size();
    // Only a successful Create leaves an object to delete; the failing cases must report a data
    // error.
    if (!e) (void)OOC_PlacementDeleteObject(A(), s);
    else EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA);
  }
}

}  // namespace
