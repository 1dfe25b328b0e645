// The context id mappers: CTXIDMAP in both layouts with 32- and 64-bit user
// ids and CTXSTRINGMAP, each read in memory and on demand, which must
// answer alike; corrupted sections are data errors.
#include <gtest/gtest.h>

#include "context/id_mapper.h"
#include "context_test_util.h"
#include "platform/stream/byte_order.h"
#include "support/ctx_string_map_writer.h"
#include "support/fuzz_seed.h"

namespace orvex {
namespace {

constexpr uint32_t V = 0x10000;

// What a mapper says about one id. hasString keeps a null string apart from an empty one, which
// text alone could not show; the equality lets whole vectors of answers be compared.
struct Answer {
  uint32_t high, low;
  bool hasString;
  std::string text;
  bool operator==(const Answer& o) const {
    return high == o.high && low == o.low && hasString == o.hasString && text == o.text;
  }
};

// Every id's answers, and those of the id just past the count.
std::vector<Answer> Answers(ContextIdMapper& m, bool userIds = true) {
  std::vector<Answer> out;
  // The bound is inclusive on purpose: a mapper with 3 ids gives 4 answers, the last for the first
  // id that does not exist.
  for (uint32_t i = 0; i <= m.GetNbrIds(); ++i) {
    // Without userIds the two words stay 0 in each answer, so string-only maps can still be
    // compared between the two ways of loading.
    Answer a{0, 0, false, ""};
    if (userIds) {
      EXPECT_FALSE(m.GetUserID(i, &a.high, &a.low));
    }
    char* s = nullptr;
    Error e = m.FetchString(i, &s);
    // Past the last id the two kinds of mapper differ: with a string map the fetch is a limit
    // error, without one it succeeds and leaves the string null.
    if (i == m.GetNbrIds() && m.BorrowStringMap() != nullptr) {
      EXPECT_EQ(e.Kind(), VX_ERRKIND_LIMIT);
      EXPECT_STREQ(LastText().c_str(), "Key value does not exist.");
    } else {
      EXPECT_FALSE(e) << LastText();
    }
    a.hasString = s != nullptr;
    if (s != nullptr) a.text = s;
    // Called for a null string too, after the text has been copied into the answer.
    m.ReturnString(s);
    out.push_back(a);
  }
  return out;
}

// Gives the bare payload of an id map section. The callback writes only the section's content;
// this helper opens and closes the section around it, then reads the payload back out of the
// temporary stream.
std::vector<uint8_t> IdMapSection(OOCAllocator& a, const std::function<Error(BinBlockStreamWriter&)>& write) {
  auto bytes = BlockBytes(a, [&](BinBlockStreamWriter& w) {
    ASSERT_FALSE(w.OpenSection(kCtxIdMapSection, V));
    ASSERT_FALSE(write(w)) << LastText();
    ASSERT_FALSE(w.CloseSection());
  });
  BinBlockStreamReader* r = ReaderOver(a, bytes);
  BinBlockSection s;
  EXPECT_FALSE(r->OpenSection(kCtxIdMapSection, 0, V, &s));
  // Copied while the reader is still held, since the section only lends a pointer to its data.
  std::vector<uint8_t> out(s.data, s.data + s.size);
  r->DecRefCount();
  return out;
}

// Loads a mapper in both ways from a stream with the given sections and
// checks that both answer alike; returns the answers.
std::vector<Answer> LoadBoth(OOCAllocator& a, const std::vector<BlockSection>& sections, bool userIds = true) {
  auto bytes = StreamBytes(a, sections);
  // Static, so the number runs on over all calls in the process and a later test does not
  // overwrite the seed file of an earlier one.
  static int seeds = 0;
  WriteFuzzSeed("context_id_mapper", "stream" + std::to_string(seeds++) + ".bin", bytes);
  std::vector<Answer> first;
  // In-memory loading must come first: its answers are the reference that the on-demand pass is
  // compared with. The bytes stay alive over both passes, as the on-demand mapper still reads from
  // them.
  for (uint32_t onDemand : {0u, 1u}) {
    SCOPED_TRACE(onDemand);
    BinBlockStreamReader* r = ReaderOver(a, bytes);
    ContextIdMapper* m = nullptr;
    uint32_t cut = 0;
    EXPECT_FALSE(ContextIdMapper::CreateFromStreamInterruptible(a, onDemand, *r, &cut, &m)) << LastText();
    r->DecRefCount();  // the mapper keeps what it reads on demand alive
    // The failed load is already reported above; returning early avoids a null mapper, and the
    // empty result also fails the caller's comparison.
    if (m == nullptr) return {};
    auto answers = Answers(*m, userIds);
    if (onDemand == 0) first = answers;
    else EXPECT_EQ(answers, first);
    ContextIdMapper::Delete(a, m);
  }
  return first;
}

// User ids and words are added separately and meet by position: the first id belongs to the first
// word. The lists have different lengths, 3 and 4, to show what a record without a user id
// answers.
TEST(CtxIdMap, BothLayoutsAnd32BitUserIds) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  ModifiableID2IDMap* ids = nullptr;
  ModifiableID2StringMap* words = nullptr;
  ASSERT_FALSE(ModifiableID2IDMap::Create(a, a, &ids));
  ASSERT_FALSE(ModifiableID2StringMap::Create(a, a, &words));
  for (uint32_t v : {5u, 0xFFFFFFFFu, 0u}) ASSERT_FALSE(ids->AddID(v));
  for (const char* w : {"one", "", "three", "four"}) ASSERT_FALSE(words->AddWord(w));
  ModifiableID2StringMap* none = nullptr;
  ASSERT_FALSE(ModifiableID2StringMap::Create(a, a, &none));
  // The answer for the id past the count: both words all ones and a null string.
  const Answer no{0xFFFFFFFFu, 0xFFFFFFFFu, false, ""};
  {
    SCOPED_TRACE("variable, ids and strings");
    auto sec = IdMapSection(a, [&](BinBlockStreamWriter& w) {
      return ContextId2StringAndUserId::CreateAndArchive(a, ids, words, w);
    });
    auto got = LoadBoth(a, {{kCtxIdMapSection, V, sec}});
    // Id 0 has user id 5, so high is 0 and low is 5. The stored 0xFFFFFFFF of id 1 reads back as
    // all ones in both words, the same answer as id 3, which has a word but no user id. User id 0
    // is an ordinary value.
    std::vector<Answer> want = {{0, 5, true, "one"}, {0xFFFFFFFFu, 0xFFFFFFFFu, true, ""},
                                {0, 0, true, "three"}, {0xFFFFFFFFu, 0xFFFFFFFFu, true, "four"}, no};
    EXPECT_EQ(got, want);
  }
  {
    SCOPED_TRACE("fixed, ids only");
    auto sec = IdMapSection(a, [&](BinBlockStreamWriter& w) {
      return ContextId2StringAndUserId::CreateAndArchive(a, ids, none, w);
    });
    // The word at offset 4 is m, the number of offset words; 0 means that there is no offset
    // table.
    EXPECT_EQ(vx_GetU32LE(sec.data() + 4), 0u);  // fixed layout
    // The 12-byte header and three user ids of 4 bytes each.
    EXPECT_EQ(sec.size(), 12u + 12u);
    auto got = LoadBoth(a, {{kCtxIdMapSection, V, sec}});
    // Existing ids without a stored string answer with an empty string, not a null one; only the
    // id past the count gives null.
    std::vector<Answer> want = {{0, 5, true, ""}, {0xFFFFFFFFu, 0xFFFFFFFFu, true, ""}, {0, 0, true, ""}, no};
    EXPECT_EQ(got, want);
  }
  ModifiableID2IDMap::Delete(a, ids);
  ModifiableID2StringMap::Delete(a, words);
  ModifiableID2StringMap::Delete(a, none);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// As above with user ids of two words. Here there are more user ids than words, 3 against 2, so
// the record without a partner is one that lacks its string.
TEST(CtxIdMap, BothLayoutsAnd64BitUserIds) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  const uint32_t uids[] = {0x1, 0x2, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xABCDEF01u, 0x7};  // (high, low) pairs
  ModifiableID2StringMap* words = nullptr;
  ModifiableID2StringMap* none = nullptr;
  ASSERT_FALSE(ModifiableID2StringMap::Create(a, a, &words));
  ASSERT_FALSE(ModifiableID2StringMap::Create(a, a, &none));
  for (const char* w : {"a", "b"}) ASSERT_FALSE(words->AddWord(w));
  const Answer no{0xFFFFFFFFu, 0xFFFFFFFFu, false, ""};
  {
    auto sec = IdMapSection(a, [&](BinBlockStreamWriter& w) {
      // The 3 counts (high, low) pairs, not the six words of the array.
      return ContextId2StringAndUserId::CreateAndArchive64BitUserIds(a, uids, 3, words, w);
    });
    auto got = LoadBoth(a, {{kCtxIdMapSection, V, sec}});
    // The third id has no word and reads as an empty string. The pair of all ones comes back
    // unchanged.
    std::vector<Answer> want = {{1, 2, true, "a"}, {0xFFFFFFFFu, 0xFFFFFFFFu, true, "b"},
                                {0xABCDEF01u, 7, true, ""}, no};
    EXPECT_EQ(got, want);
  }
  {
    auto sec = IdMapSection(a, [&](BinBlockStreamWriter& w) {
      return ContextId2StringAndUserId::CreateAndArchive64BitUserIds(a, uids, 3, none, w);
    });
    // The header and three pairs of 8 bytes each, 36 bytes in all.
    EXPECT_EQ(sec.size(), 12u + 24u);
    auto got = LoadBoth(a, {{kCtxIdMapSection, V, sec}});
    std::vector<Answer> want = {{1, 2, true, ""}, {0xFFFFFFFFu, 0xFFFFFFFFu, true, ""}, {0xABCDEF01u, 7, true, ""},
                                no};
    EXPECT_EQ(got, want);
  }
  ModifiableID2StringMap::Delete(a, words);
  ModifiableID2StringMap::Delete(a, none);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The mapper of a stream holding one section, in memory or on demand; the
// stream's bytes go to the caller, who keeps them while the mapper lives (on
// demand it reads them).
Error LoadOneSection(OOCAllocator& a, uint32_t section, const std::vector<uint8_t>& bytes, uint32_t onDemand,
                     std::vector<uint8_t>* stream, ContextIdMapper** m) {
  *stream = StreamBytes(a, {{section, V, bytes}});
  BinBlockStreamReader* r = ReaderOver(a, *stream);
  uint32_t cut = 0;
  Error e = ContextIdMapper::CreateFromStreamInterruptible(a, onDemand, *r, &cut, m);
  r->DecRefCount();
  return e;
}

// The id map's 12-byte header on both sides, and its offset table, which
// must fit the bytes after the header: both in memory and on demand.
TEST(CtxIdMap, HeaderAndOffsetTableOnBothSides) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  const char* const kShort = "size of initial buffer too small";
  const char* const kTable = "Corrupted CTXIDMAP (offset table does not fit)";
  // n, m, flags (user ids of 32 bits), three bytes of padding.
  const std::vector<uint8_t> header = {0, 0, 0, 0, 0, 0, 0, 0, kCtxIdMapFlag32, 0, 0, 0};
  std::vector<uint8_t> table = header;  // m = 1 with its one offset word
  table[4] = 1;
  table.insert(table.end(), {0, 0, 0, 0});
  // Sizes around the two limits: 12 bytes are a whole header and 11 are not; with m = 1 the table
  // needs 4 more bytes, so 16 load and 15 leave only 3 for the offset word.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* text;  // null: loads
  } cases[] = {
      {"header alone", header, nullptr},
      {"header less a byte", std::vector<uint8_t>(header.begin(), header.end() - 1), kShort},
      {"offset table that fits", table, nullptr},
      {"offset table a byte short", std::vector<uint8_t>(table.begin(), table.end() - 1), kTable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t onDemand : {0u, 1u}) {
      ContextIdMapper* m = nullptr;
      // Declared inside the loop next to the mapper, so the stream's bytes live until the mapper
      // of this pass has been deleted.
      std::vector<uint8_t> stream;
      Error e = LoadOneSection(a, kCtxIdMapSection, c.bytes, onDemand, &stream, &m);
      if (c.text == nullptr) {
        EXPECT_FALSE(e) << LastText();
        if (m != nullptr) ContextIdMapper::Delete(a, m);
      } else {
        EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA) << onDemand;
        EXPECT_EQ(LastText(), c.text) << onDemand;
      }
    }
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Watches the read counter of an on-demand map: the first fetch of an id must raise it, and a
// second fetch of the same id must not. The same mapper then archives itself, which must reproduce
// the stored section.
TEST(CtxIdMap, OnDemandReadsARecordOnceForRepeatedIds) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  ModifiableID2StringMap* words = nullptr;
  ASSERT_FALSE(ModifiableID2StringMap::Create(a, a, &words));
  for (const char* w : {"x", "y"}) ASSERT_FALSE(words->AddWord(w));
  auto sec = IdMapSection(a, [&](BinBlockStreamWriter& w) {
    // Null user ids are accepted here: the section then holds strings only.
    return ContextId2StringAndUserId::CreateAndArchive(a, nullptr, words, w);
  });
  auto bytes = StreamBytes(a, {{kCtxIdMapSection, V, sec}});
  BinBlockStreamReader* r = ReaderOver(a, bytes);
  ContextIdMapper* m = nullptr;
  uint32_t cut = 0;
  ASSERT_FALSE(ContextIdMapper::CreateFromStreamInterruptible(a, 1, *r, &cut, &m));
  const uint32_t before = m->BorrowIdMap()->ReadsMade();
  char* s = nullptr;
  ASSERT_FALSE(m->FetchString(1, &s));
  m->ReturnString(s);
  const uint32_t once = m->BorrowIdMap()->ReadsMade();
  ASSERT_FALSE(m->FetchString(1, &s));
  // The repeated fetch must still give the right text, not merely save a read.
  EXPECT_STREQ(s, "y");
  m->ReturnString(s);
  EXPECT_EQ(m->BorrowIdMap()->ReadsMade(), once);
  // Shows that the counter moves at all; without this the equality above would also hold for a
  // counter stuck at its first value.
  EXPECT_GT(once, before);
  // The archive gives back the section as stored.
  auto again = BlockBytes(a, [&](BinBlockStreamWriter& w) {
    ASSERT_FALSE(w.OpenSection(kCtxIdMapSection, V));
    ASSERT_FALSE(m->Archive(w));
    ASSERT_FALSE(w.CloseSection());
  });
  BinBlockStreamReader* r2 = ReaderOver(a, again);
  BinBlockSection back;
  ASSERT_FALSE(r2->OpenSection(kCtxIdMapSection, 0, V, &back));
  // Compared byte for byte with the section the mapper was loaded from.
  EXPECT_EQ(std::vector<uint8_t>(back.data, back.data + back.size), sec);
  r2->DecRefCount();
  ContextIdMapper::Delete(a, m);
  r->DecRefCount();
  ModifiableID2StringMap::Delete(a, words);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(CtxStringMap, InMemoryAndOnDemandAnswerAlike) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  // Strings per block: the five strings fill 5, 3, 2 and 1 blocks in turn, so full blocks, partly
  // filled last blocks and a block larger than the whole list are covered.
  for (uint32_t p : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(p);
    CtxStringMapSpec plan;
    plan.strings = {"alpha", "", "gamma", "d\xC3\xA9lta", "eps"};
    plan.perBlock = p;
    auto sec = CtxStringMapSection(a, plan);
    // Passes false because a string map has no user ids, and asking for them would be an error.
    auto got = LoadBoth(a, {{kCtxStringMapSection, V, sec}}, false);
    // Five ids and the one past the count.
    ASSERT_EQ(got.size(), 6u);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(got[i].text, plan.strings[i]);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Counts decoded blocks to check how many the string map keeps. The strings are laid out so that
// the block of each id is known in advance.
TEST(CtxStringMap, KeepsQBlocksFirstInFirstOut) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  CtxStringMapSpec plan;
  plan.strings = {"a", "b", "c", "d"};
  plan.perBlock = 2;
  // Id i sits at position i, and a block holds two positions, so ids 0 and 1 are in block 0 and
  // ids 2 and 3 in block 1.
  plan.positions = {0, 1, 2, 3};
  plan.keep = 1;
  auto sec = CtxStringMapSection(a, plan);
  auto bytes = StreamBytes(a, {{kCtxStringMapSection, V, sec}});
  BinBlockStreamReader* r = ReaderOver(a, bytes);
  ContextIdMapper* m = nullptr;
  uint32_t cut = 0;
  ASSERT_FALSE(ContextIdMapper::CreateFromStreamInterruptible(a, 0, *r, &cut, &m));
  // The ids ask for blocks 0, 1, 0, 1, 1. With one block kept, each change of block decodes again,
  // which makes four; only the last request finds its block. Keeping two blocks would give a count
  // of 2.
  for (uint32_t id : {0u, 2u, 0u, 2u, 3u}) {
    char* s = nullptr;
    ASSERT_FALSE(m->FetchString(id, &s));
    m->ReturnString(s);
  }
  EXPECT_EQ(m->BorrowStringMap()->BlocksDecoded(), 4u);  // 3 reuses block 1
  uint32_t hi = 0, lo = 0;
  // The string map refuses the question with an error of its own kind, and HasUserIDs lets a
  // caller find out beforehand.
  EXPECT_EQ(m->BorrowStringMap()->GetUserID(0, &hi, &lo).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_STREQ(LastText().c_str(), "ContextID2String does not support user IDs.");
  EXPECT_FALSE(m->HasUserIDs());
  ContextIdMapper::Delete(a, m);
  r->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The strings of a mapper may come from one section only. An id map with strings next to a string
// map is refused in both modes; an id map without strings is combined with the string map.
TEST(CtxMaps, BothSectionsOnlyWhenTheIdMapHasNoStrings) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  ModifiableID2IDMap* ids = nullptr;
  ModifiableID2StringMap* words = nullptr;
  ModifiableID2StringMap* none = nullptr;
  ASSERT_FALSE(ModifiableID2IDMap::Create(a, a, &ids));
  ASSERT_FALSE(ModifiableID2StringMap::Create(a, a, &words));
  ASSERT_FALSE(ModifiableID2StringMap::Create(a, a, &none));
  ASSERT_FALSE(ids->AddID(42));
  ASSERT_FALSE(words->AddWord("w"));
  CtxStringMapSpec plan;
  plan.strings = {"from the string map"};
  auto sm = CtxStringMapSection(a, plan);
  auto withStrings = IdMapSection(a, [&](BinBlockStreamWriter& w) {
    return ContextId2StringAndUserId::CreateAndArchive(a, ids, words, w);
  });
  auto idsOnly = IdMapSection(a, [&](BinBlockStreamWriter& w) {
    return ContextId2StringAndUserId::CreateAndArchive(a, ids, none, w);
  });
  for (uint32_t onDemand : {0u, 1u}) {
    auto bad = StreamBytes(a, {{kCtxIdMapSection, V, withStrings}, {kCtxStringMapSection, V, sm}});
    BinBlockStreamReader* r = ReaderOver(a, bad);
    ContextIdMapper* m = nullptr;
    uint32_t cut = 0;
    EXPECT_EQ(ContextIdMapper::CreateFromStreamInterruptible(a, onDemand, *r, &cut, &m).Kind(), VX_ERRKIND_DATA);
    EXPECT_STREQ(LastText().c_str(), "When section CTXIDMAP has strings, section CTXSTRINGMAP must not exist.");
    // A refused load leaves the output null, so there is nothing to delete.
    EXPECT_EQ(m, nullptr);
    r->DecRefCount();
  }
  auto got = LoadBoth(a, {{kCtxIdMapSection, V, idsOnly}, {kCtxStringMapSection, V, sm}});
  // One id and the one past the count.
  ASSERT_EQ(got.size(), 2u);
  // The user id comes from CTXIDMAP and the text of the same id from CTXSTRINGMAP.
  EXPECT_EQ(got[0].low, 42u);
  EXPECT_EQ(got[0].text, "from the string map");
  ModifiableID2IDMap::Delete(a, ids);
  ModifiableID2StringMap::Delete(a, words);
  ModifiableID2StringMap::Delete(a, none);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(CtxMaps, CorruptedSectionsAreDataErrors) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  CtxStringMapSpec plan;
  plan.strings = {"a", "b", "c"};
  plan.perBlock = 2;
  const std::vector<uint8_t> good = CtxStringMapSection(a, plan);
  // Takes the bytes by value, so each case damages its own copy and good stays intact for the next
  // one.
  auto word = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    vx_PutU32LE(b.data() + at, v);
    return b;
  };
  // Header words: S 0, P 4, Q 8, K 12, W 16; then the packed entries (1 byte
  // for 3 ids of 2 bits), then the table at 21.
  struct Case {
    const char* name;
    uint32_t section;
    std::vector<uint8_t> bytes;
    bool loads;  // the damage shows only when an id is read
  } cases[] = {
      {"P = 0", kCtxStringMapSection, word(good, 4, 0), false},
      {"K = 0", kCtxStringMapSection, word(good, 12, 0), false},
      {"K above 2^24", kCtxStringMapSection, word(good, 12, (1u << 24) + 1), false},
      {"W above 24", kCtxStringMapSection, word(good, 16, 25), false},
      {"table beyond the section", kCtxStringMapSection, word(good, 0, 0x40000000u), false},
      {"decreasing block offsets", kCtxStringMapSection, word(good, 21, 0xFFFF), false},
      {"entry beyond the blocks", kCtxStringMapSection, [&] {
         auto b = good;
         b[20] = 0xFF;  // every id at position 3: block 1, which has one key... and id 0 at block 1
         // P has to change as well: with P = 2 position 3 would fall in block 3 / 2 = 1, which
         // exists. With P = 1 it falls in block 3, and the fault is noticed only when that block
         // is looked up.
         return word(b, 4, 1);  // P = 1: positions 3 name block 3 of 2
       }(), true},
      {"short header", kCtxStringMapSection, std::vector<uint8_t>(good.begin(), good.begin() + 19), false},
      {"CTXIDMAP shorter than its header", kCtxIdMapSection, {1, 0, 0, 0, 0, 0, 0, 0}, false},
      {"CTXIDMAP fixed records beyond the section",
       kCtxIdMapSection, {9, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, false},
      {"CTXIDMAP offset table too small for n",
       kCtxIdMapSection, {2, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, false},
      {"CTXIDMAP decreasing pair",
       kCtxIdMapSection, {1, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 4, 'a', 'b', 'c', 'd'}, false},
      {"CTXIDMAP record shorter than its user id",
       kCtxIdMapSection, {1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 9}, false},
  };
  // The hand-written id maps fail by small numbers. Nine fixed records cannot fit 4 bytes; two
  // records need three offsets but m is 2; the offsets 5 and 1 run backwards; and a 2-byte record
  // has one byte left after its first where a user id needs 4.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t onDemand : {0u, 1u}) {
      auto bytes = StreamBytes(a, {{c.section, V, c.bytes}});
      BinBlockStreamReader* r = ReaderOver(a, bytes);
      ContextIdMapper* m = nullptr;
      uint32_t cut = 0;
      Error e = ContextIdMapper::CreateFromStreamInterruptible(a, onDemand, *r, &cut, &m);
      r->DecRefCount();
      // Damage may come to light in two places. A load that succeeds is followed by reading id 0,
      // which must then fail; a load that fails must itself give the data error.
      if (!e && m != nullptr) {
        // Damage of a record shows when it is read (on demand), or at load.
        char* s = nullptr;
        uint32_t hi = 0, lo = 0;
        Error f = m->FetchString(0, &s);
        // The user id is asked for only if the string came back, so f holds the first error of the
        // two reads.
        if (!f) f = m->GetUserID(0, &hi, &lo);
        m->ReturnString(s);
        // In memory, only the case marked loads may get this far; on demand, any case may, since
        // records are looked at later.
        EXPECT_TRUE(c.loads || onDemand == 1) << "loaded in memory";
        EXPECT_EQ(f.Kind(), VX_ERRKIND_DATA) << LastText();
        ContextIdMapper::Delete(a, m);
      } else {
        EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA) << LastText();
      }
    }
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The string map's header limits, each on both sides: K from 1 (0 has no
// string) to 2^24, W up to 24. A header within the limits but whose tables
// do not fit the section fails later, with another message.
TEST(CtxStringMap, HeaderLimitsOnBothSides) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  CtxStringMapSpec plan;
  plan.strings = {"a"};
  plan.perBlock = 2;
  const std::vector<uint8_t> good = CtxStringMapSection(a, plan);
  // Serves as a marker that is compared by address below; its text is never matched against a
  // message.
  const char* const kLater = "";  // a data error of the tables, not of the header
  const char* const kTooMany = "Number of indices must not exceed 2^24.";
  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
    const char* text;  // null: loads
  } cases[] = {
      {"K = 0", 12, 0, "Data section must at least contain one string."},
      {"K = 1", 12, 1, nullptr},
      {"K = 2^24", 12, 1u << 24, kLater},
      {"K = 2^24 + 1", 12, (1u << 24) + 1, kTooMany},
      {"W = 24", 16, 24, kLater},
      {"W = 25", 16, 25, kTooMany},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    // Overwrites one header word, K at byte 12 or W at byte 16, and leaves the rest as stored for
    // one string. K = 1 therefore changes nothing and loads.
    vx_PutU32LE(bytes.data() + c.at, c.value);
    for (uint32_t onDemand : {0u, 1u}) {
      ContextIdMapper* m = nullptr;
      std::vector<uint8_t> stream;
      Error e = LoadOneSection(a, kCtxStringMapSection, bytes, onDemand, &stream, &m);
      if (c.text == nullptr) {
        ASSERT_FALSE(e) << LastText();
        char* str = nullptr;
        ASSERT_FALSE(m->FetchString(0, &str)) << LastText();
        EXPECT_STREQ(str, "a");
        m->ReturnString(str);
        ContextIdMapper::Delete(a, m);
      } else {
        EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA);
        if (c.text == kLater) {
          // At the limit itself the header check must let the value through, so the error has to
          // be one about the tables. The rfind from position 0 tests that the message starts with
          // the given prefix.
          EXPECT_NE(LastText(), kTooMany);
          EXPECT_EQ(LastText().rfind("Corrupted CTXSTRINGMAP", 0), 0u) << LastText();
        } else {
          EXPECT_EQ(LastText(), c.text);
        }
      }
    }
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Runs loading and two reads under failing allocations, with both sections present so that both
// maps are built.
TEST(CtxMaps, LoadingSurvivesEveryFailedAllocation) {
  // The stream is made on a heap of its own, outside the sweep, so only the reader's and the
  // mapper's allocations are made to fail.
  TestHeap setup;
  CtxStringMapSpec plan;
  plan.strings = {"a", "bb", "ccc"};
  auto sm = CtxStringMapSection(setup.Allocator(), plan);
  // n = 2 and m = 3, then the offsets 0, 5 and 6. Record 0 is the five bytes 1 7 0 0 0 and gives
  // user id 7; record 1 is the single byte 0. Neither has a string, which allows the string map
  // beside it.
  std::vector<uint8_t> idm = {2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0,
                              1, 7, 0, 0, 0, 0};
  auto bytes = StreamBytes(setup.Allocator(), {{kCtxIdMapSection, V, idm}, {kCtxStringMapSection, V, sm}});
  for (uint32_t onDemand : {0u, 1u}) {
    AllocFailureSweep([&](OOCAllocator& a) -> Error {
      BinBlockStreamReader* r = nullptr;
      VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &r));
      ContextIdMapper* m = nullptr;
      uint32_t cut = 0;
      Error e = ContextIdMapper::CreateFromStreamInterruptible(a, onDemand, *r, &cut, &m);
      // Released before the result is looked at, so a failed load does not leak the reader.
      r->DecRefCount();
      if (!e) {
        char* s = nullptr;
        // Id 2 lies beyond the two records of the id map, so its text can only come from the
        // string map.
        e = m->FetchString(2, &s);
        // A wrong answer is turned into an error, because the lambda reports its outcome to the
        // sweep through the returned Error alone.
        if (!e && std::string(s) != "ccc") e = err_GenerateErrorInternal();
        m->ReturnString(s);
        uint32_t hi = 0, lo = 0;
        if (!e) e = m->GetUserID(0, &hi, &lo);
        if (!e && lo != 7) e = err_GenerateErrorInternal();
        ContextIdMapper::Delete(a, m);
      }
      return e;
    });
  }
}

}  // namespace
}  // namespace orvex
