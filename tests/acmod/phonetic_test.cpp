/*
 * Follows phonetic text on its way to speech unit ids, first stage by stage and then as a whole.
 * The tokenizer splits a word into symbols that each end in a blank, alternatives in parentheses
 * are expanded, rules rewrite the symbol string, and the converter looks up the ids. The later
 * tests run the full path through FetchSpeechUnits, including its unit limit, its cache and
 * failing allocations.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acmod/p2su.h"
#include "acmod/vx_symbol.h"
#include "acmod_test_util.h"

namespace orvex {

namespace {

using U16 = std::vector<uint16_t>;

// Covers the splitting of a word into symbols and the placing of stress marks before vowels.
TEST(PhoneticTokenizerTest, SymbolsAndStressMarks) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  VXStringTokenizer* t = nullptr;
  ASSERT_FALSE(VXStringTokenizer::Create(a, a, &t));
  struct Case {
    const char* word;
    const char* want;  // null: no symbol string
  } cases[] = {
      {"a b", "a b "},
      {"a\tb", nullptr},
      {"a\x80", nullptr},
      {"'2bba", "b b '2 a "},  // a mark moves to stand before its vowel
      {"''a", "' a "},         // of two primary marks one stays
      {"b'", "b "},            // a mark with no vowel after it goes
      {"'b'a", "b ' a "},      // a second primary mark on one vowel is removed
      {"'Kab", "'K a b "},     // already before its vowel
      {"a:e~", "a: e~ "},
  };
  for (const Case& c : cases) {
    const char* out = nullptr;
    ASSERT_FALSE(t->TokenizeVXString(c.word, &out)) << c.word;
    // A word that cannot be split is no error: the call succeeds and hands back null, so callers
    // must test the pointer as well.
    if (c.want == nullptr) {
      EXPECT_EQ(out, nullptr) << c.word;
    } else {
      ASSERT_NE(out, nullptr) << c.word;
      EXPECT_STREQ(out, c.want) << c.word;
      // The length counts the closing blank but not the NUL, so "a b " gives 4.
      EXPECT_EQ(t->LastLength(), std::strlen(c.want));
    }
  }
  OOC_DeleteRaw(a, t);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(PhoneticTokenizerTest, AlternativesExpand) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  VXStringTokenizer* t = nullptr;
  ASSERT_FALSE(VXStringTokenizer::Create(a, a, &t));
  // Each string and the array that holds them are separate blocks from the passed allocator, and
  // the caller frees them one by one.
  auto expand = [&](const char* text, bool underscore) {
    uint32_t n = 0;
    char** out = nullptr;
    EXPECT_FALSE(t->ExpandPhoneticMultiples(a, text, underscore, &n, &out));
    std::vector<std::string> r;
    for (uint32_t i = 0; i < n; ++i) {
      r.push_back(out[i]);
      EXPECT_EQ(out[i][std::strlen(out[i]) + 1], 0);  // two closing NULs
      a.Free(out[i]);
    }
    a.Free(out);
    return r;
  };
  using S = std::vector<std::string>;
  // The last group varies fastest, which fixes the order of the results.
  EXPECT_EQ(expand("x(a|b)y(c|d)", false), (S{"xayc", "xayd", "xbyc", "xbyd"}));
  // A bar outside parentheses, like an unclosed parenthesis, gives zero strings without an error.
  EXPECT_EQ(expand("a|b", false), S{});
  EXPECT_EQ(expand("(a|b", false), S{});
  EXPECT_EQ(expand("abc", false), S{"abc"});
  EXPECT_EQ(expand("((a|b)|c)d", false), (S{"ad", "bd", "cd"}));
  // The percent sign makes the next parenthesis plain text and stays in the output itself.
  EXPECT_EQ(expand("(a%)|b)", false), (S{"a%)", "b"}));
  // With the flag set, an alternative holding an underscore gets a second form after all plain
  // ones: its blank is dropped and the underscore becomes "##". The "d" has none and is not
  // repeated.
  EXPECT_EQ(expand("(a b_c|d)", true), (S{"a b_c", "d", "ab##c"}));
  // Five two-way groups would make 32 strings, but expansion stops at 16.
  EXPECT_EQ(expand("(a|b)(a|b)(a|b)(a|b)(a|b)", false).size(), 16u);
  OOC_DeleteRaw(a, t);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(SpeechUnitRulesTest, GroupsRunsAndRewriting) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  // Lays rules out as fixed-width fields, 8 bytes of pattern and then 8 of replacement, both
  // padded with NULs.
  auto table = [](const std::vector<std::pair<std::string, std::string>>& rules) {
    std::string t;
    for (const auto& r : rules) {
      std::string p = r.first, q = r.second;
      p.resize(8, '\0');
      q.resize(8, '\0');
      t += p + q;
    }
    return t;
  };
  std::string grouped = table({{" a b ", " x "}, {" a c ", " y "}, {" b ", " z "}, {" a d ", " w "}});
  SUSRules* r = nullptr;
  ASSERT_FALSE(SUSRules::Create(a, a, grouped.data(), 4, 8, &r));
  // Four rules make five records, because the neighbours " a b " and " a c " share the prefix " a
  // " and get a group record in front. " a d " has the same prefix but stands after " b ", so it
  // stays outside the group.
  ASSERT_EQ(r->RecordCount(), 5u);
  EXPECT_TRUE(r->Records()[0].isGroup);
  EXPECT_STREQ(r->Records()[0].pattern, " a ");
  EXPECT_EQ(r->Records()[1].runCount, 1u);  // " a c " follows in the run
  EXPECT_EQ(r->Records()[1].group, 0);
  EXPECT_EQ(r->Records()[3].group, -1);
  EXPECT_EQ(r->Records()[4].runCount, 0u);  // the table's last run
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {" b a c ", " z y "},
      {" b b ", " z z "},  // group absent: its rules are skipped
      {"a d ", " w "},     // a leading blank is inserted
  };
  // The lambda holds r by reference, so the same check later runs against the second rule table.
  auto check = [&](const Case& c) {
    TextBuffer buf;
    uint32_t len = static_cast<uint32_t>(std::strlen(c.in));
    // Room is asked for the text and its NUL only. "a d " asks for 5 bytes but needs 6 once the
    // leading blank is inserted, so the rules must be able to grow the buffer.
    ASSERT_FALSE(buf.Reserve(a, len + 1));
    std::memcpy(buf.text, c.in, len + 1);
    ASSERT_FALSE(r->ApplyCISURules(a, &buf, &len));
    EXPECT_STREQ(buf.text, c.want) << c.in;
    EXPECT_EQ(len, std::strlen(c.want));
    buf.Free(a);
  };
  for (const Case& c : cases) check(c);
  OOC_DeleteRaw(a, r);
  std::string collapse = table({{" a a ", " a "}, {" b ", " "}});
  ASSERT_FALSE(SUSRules::Create(a, a, collapse.data(), 2, 8, &r));
  // A rule is applied again to its own output: " a a a b " becomes " a a b ", then " a b ", and
  // the second rule leaves " a ". When nothing but blanks would remain, the result is ", ".
  for (const Case& c : {Case{" a a a b ", " a "}, Case{" b b ", ", "}}) check(c);
  OOC_DeleteRaw(a, r);
  // This replacement contains its own pattern, so rewriting would never end. The table is refused
  // when it is created, not when it is used.
  std::string loops = table({{" a ", " a a "}});
  EXPECT_EQ(SUSRules::Create(a, a, loops.data(), 1, 8, &r).Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(SymbolConverterTest, SymbolsToIds) {
  TinyAcModBuilder b;
  // An id is the symbol's position in this list, so "#" is 0 and "'x" is 5.
  b.symbols = {"#", "a", "b", ",", "?", "'x"};
  b.rules = {{" a a ", " a "}, {" ? ", " "}};
  LoadedAcMod m(b);
  OOCAllocator& a = m.heap.Allocator();
  VXSymbol2SU* c = nullptr;
  ASSERT_FALSE(VXSymbol2SU::Create(a, a, m.model, &c));
  struct Case {
    const char* symbols;
    U16 want;
  } cases[] = {
      {"a b ", {1, 2}},
      {"a a b ", {1, 2}},    // rule
      {"'a b ", {1, 2}},     // known without its quote
      {"'x a ", {5, 1}},     // known with it
      {"a \"q\" b ", {1, 2}},  // an unknown quoted marker is skipped
      {"a z ", {}},          // an unknown symbol: no ids
      {"a b", {1}},          // a last symbol without its blank is not taken
      {"? ", {3}},           // everything removed: ", "
  };
  for (const Case& k : cases) {
    const uint16_t* ids = nullptr;
    uint32_t n = 0;
    // Unknown symbols are not errors either: the call succeeds with a count of 0.
    ASSERT_FALSE(c->ConvertSymbols2IDs(k.symbols, &ids, &n)) << k.symbols;
    EXPECT_EQ(U16(ids, ids + n), k.want) << k.symbols;
  }
  OOC_DeleteRaw(a, c);
}

// Converts one text and copies the ids out before the records go back to the model that made them.
// The size passed in includes the NUL. An empty result means the text was rejected without an
// error.
std::vector<U16> Fetch(AcMod* m, const char* text) {
  VX_TRANSCRIPTION t{VX_TRANSTYPE_PHONETIC, text, static_cast<uint32_t>(std::strlen(text) + 1)};
  VX_TRANSCRIPTION* out = nullptr;
  uint32_t n = 0;
  EXPECT_FALSE(m->FetchSpeechUnits(&t, &out, &n)) << LastText();
  std::vector<U16> r;
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_EQ(out[i].type, VX_TRANSTYPE_SPEECH_UNITS);
    const uint16_t* ids = static_cast<const uint16_t*>(out[i].data);
    r.emplace_back(ids, ids + out[i].size / 2);
  }
  if (out != nullptr) {
    EXPECT_FALSE(m->ReturnSpeechUnits(out));
  }
  return r;
}

TEST(PhoneticConversionTest, WordsLimitsAndBoundaries) {
  LoadedAcMod m;
  using R = std::vector<U16>;
  EXPECT_EQ(Fetch(m.model, "ab"), (R{{1, 2}}));
  EXPECT_EQ(Fetch(m.model, "a a b"), (R{{1, 2}}));
  // Two words: the plain concatenation and one with the boundary unit.
  EXPECT_EQ(Fetch(m.model, "a_b"), (R{{0, 1, 0, 0, 2}, {0, 1, 0, 0, 0, 2}}));
  // The leading "#" and the doubled underscore add no units, so the result equals that of "a_b".
  EXPECT_EQ(Fetch(m.model, "# a__b"), (R{{0, 1, 0, 0, 2}, {0, 1, 0, 0, 0, 2}}));
  EXPECT_EQ(Fetch(m.model, "axb"), R{});
  // One unknown symbol rejects the whole text, and the good first word yields nothing on its own.
  EXPECT_EQ(Fetch(m.model, "a_x"), R{});
  ASSERT_FALSE(m->SetParam(kP2SUParamUnitLimit, 3));
  // The five units 2 1 2 1 2 are cut after the third instead of being refused.
  EXPECT_EQ(Fetch(m.model, "babab"), (R{{2, 1, 2}}));
  EXPECT_EQ(Fetch(m.model, "a_b"), (R{{0, 1, 0}}));  // both stop at the limit and are equal
  ASSERT_FALSE(m->SetParam(kP2SUParamUnitLimit, 0));
  // A text whose NUL lies outside its record is refused.
  const char text[2] = {'a', 'b'};
  VX_TRANSCRIPTION t{VX_TRANSTYPE_PHONETIC, text, 2};
  VX_TRANSCRIPTION* out = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(m->FetchSpeechUnits(&t, &out, &n).Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
}

// The model still loads without its symbol table, and the error appears at the first conversion.
// It is a real error, unlike the empty result for an unknown symbol.
TEST(PhoneticConversionTest, WithoutSymbolsConversionIsAnInternalError) {
  TinyAcModBuilder b;
  b.writeSymbols = false;
  LoadedAcMod m(b);
  VX_TRANSCRIPTION t{VX_TRANSTYPE_PHONETIC, "ab", 3};
  VX_TRANSCRIPTION* out = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(m->FetchSpeechUnits(&t, &out, &n).Kind(), static_cast<uint32_t>(VX_ERRKIND_INTERNAL));
}

TEST(PhoneticConversionTest, CacheFollowsItsParameters) {
  LoadedAcMod m;
  // The converter pointer is kept for the whole test, but the cache is borrowed anew after each
  // parameter change, since a change can drop or create it.
  const P2SU* p = m->BorrowConverter();
  EXPECT_EQ(p->BorrowCache(), nullptr);  // made at the first conversion
  EXPECT_EQ(Fetch(m.model, "ab").size(), 1u);
  ASSERT_NE(p->BorrowCache(), nullptr);
  EXPECT_EQ(p->BorrowCache()->SlotCount(), 1600u);
  const uint8_t* hit = nullptr;
  uint32_t size = 0;
  // The key length includes the NUL, and the stored value is raw id data: two ids of two bytes
  // give 4.
  p->BorrowCache()->Search("ab", 3, &hit, &size);
  EXPECT_EQ(size, 4u);
  // A 20-character word converts but is never cached; 19 characters are
  // (these collapse to one unit, so their data fits a slot).
  const char* w20 = "aaaaaaaaaaaaaaaaaaaa";
  const char* w19 = "aaaaaaaaaaaaaaaaaaa";
  EXPECT_EQ(Fetch(m.model, w20).size(), 1u);
  EXPECT_EQ(Fetch(m.model, w19).size(), 1u);
  p->BorrowCache()->Search(w20, 21, &hit, &size);
  EXPECT_EQ(hit, nullptr);
  p->BorrowCache()->Search(w19, 20, &hit, &size);
  EXPECT_NE(hit, nullptr);
  // Size 0 drops the cache at once, and a later conversion does not bring it back. A usable size
  // creates it immediately, without waiting for a conversion.
  ASSERT_FALSE(m->SetParam(kP2SUParamCacheSize, 0));
  EXPECT_EQ(p->BorrowCache(), nullptr);
  EXPECT_EQ(Fetch(m.model, "ab").size(), 1u);
  EXPECT_EQ(p->BorrowCache(), nullptr);
  ASSERT_FALSE(m->SetParam(kP2SUParamCacheSize, 64000));
  EXPECT_NE(p->BorrowCache(), nullptr);
  // Sizes too small for one slot, and a maximum string size of 0, keep no
  // cache instead of dividing by zero.
  ASSERT_FALSE(m->SetParam(kP2SUParamCacheSize, 10));
  EXPECT_EQ(p->BorrowCache(), nullptr);
  EXPECT_EQ(Fetch(m.model, "ab").size(), 1u);
  ASSERT_FALSE(m->SetParam(kP2SUParamMaxString, 0));
  ASSERT_FALSE(m->SetParam(kP2SUParamCacheSize, 64000));
  EXPECT_EQ(p->BorrowCache(), nullptr);
  EXPECT_EQ(Fetch(m.model, "ab").size(), 1u);
  // The reset restores both the string size and the cache size, so the cache is back before any
  // conversion.
  ASSERT_FALSE(m->ResetAllParamsToFactorySetting());
  EXPECT_EQ(p->BorrowCache()->SlotCount(), 1600u);
  EXPECT_EQ(m->SetParam(kP2SUParamCacheSize, 0x80000000u).Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
}

TEST(P2SUCacheTest, DirectMappedAndOpenTables) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  // Hashing ends at the NUL or at the given length, whichever comes first: 97 * 33 + 98 = 3299 for
  // "ab", and 97 when one byte is allowed.
  EXPECT_EQ(P2SUCache::Hash("ab", 3), 97u * 33 + 98);
  EXPECT_EQ(P2SUCache::Hash("ab", 1), 97u);
  P2SUCache* c = nullptr;
  EXPECT_EQ(P2SUCache::Create(a, a, 4, 65536, 1, &c).Kind(), static_cast<uint32_t>(VX_ERRKIND_LIMIT));
  // With a single slot all keys collide, and the last argument of 1 selects the table in which a
  // newcomer overwrites.
  ASSERT_FALSE(P2SUCache::Create(a, a, 1, 4, 1, &c));
  const uint8_t d1[2] = {1, 2}, d2[2] = {3, 4};
  ASSERT_FALSE(c->Put("ab", 3, d1, 2));
  ASSERT_FALSE(c->Put("cd", 3, d2, 2));  // same slot: overwrites
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  c->Search("ab", 3, &data, &size);
  EXPECT_EQ(data, nullptr);
  c->Search("cd", 3, &data, &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], 3u);
  EXPECT_EQ(size, 2u);
  // Put reports success although nothing is stored, so only a search tells whether a key was kept.
  ASSERT_FALSE(c->Put("abcde", 6, d1, 2));  // longer than a slot's key: not stored
  c->Search("abcde", 6, &data, &size);
  EXPECT_EQ(data, nullptr);
  OOC_DeleteRaw(a, c);
  // The last argument of 0 selects the open table, which never overwrites another key. Two slots
  // take "x" and "y", the third key is an error, and both earlier entries stay readable.
  ASSERT_FALSE(P2SUCache::Create(a, a, 2, 4, 0, &c));
  ASSERT_FALSE(c->Put("x", 2, d1, 1));
  ASSERT_FALSE(c->Put("y", 2, d2, 1));
  EXPECT_EQ(c->Put("z", 2, d1, 1).Kind(), static_cast<uint32_t>(VX_ERRKIND_INTERNAL));
  c->Search("x", 2, &data, &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], 1u);
  c->Search("y", 2, &data, &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], 3u);
  OOC_DeleteRaw(a, c);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(PhoneticConversionTest, ConversionSurvivesEveryAllocationFailure) {
  std::vector<uint8_t> stream = TinyAcModBuilder().Build();
  // Both settings are swept, so the allocations of the cache and the path without it are each
  // covered.
  for (uint32_t cache : {64000u, 0u}) {
    AllocFailureSweep([&](OOCAllocator& a) -> Error {
      AcMod* m = nullptr;
      VX_TRY(LoadAcMod(a, stream, &m));
      Error e = m->SetParam(kP2SUParamCacheSize, cache);
      VX_TRANSCRIPTION t{VX_TRANSTYPE_PHONETIC, "ba_bab", 7};
      VX_TRANSCRIPTION* out = nullptr;
      uint32_t n = 0;
      if (!e) e = m->FetchSpeechUnits(&t, &out, &n);
      // The two words must give two variants. Any other count becomes an error, so a lost variant
      // cannot pass as success.
      if (!e && n != 2) e = err_GenerateErrorInternal();
      // The records go back while the model is still held, because the model is what takes them
      // back.
      if (out != nullptr) (void)m->ReturnSpeechUnits(out);
      m->DecRefCount();
      return e;
    });
  }
}

}  // namespace

}  // namespace orvex
