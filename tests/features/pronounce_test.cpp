// Plain words through the model's unit table: the table's lines, espeak-ng's
// phonemes mapped to units (marks dropped, a missing phoneme refused with
// its name), the word list rewritten line for line, and espeak-ng run with
// the word on its standard input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "modelkit/pronounce.h"

namespace orvex {

namespace {

UnitTable Table(const std::string& text) {
  UnitTable t;
  std::string what;
  EXPECT_TRUE(ParseUnitTable(text, &t, &what)) << what;
  return t;
}

TEST(Pronounce, UnitTableLines) {
  const UnitTable t = Table("# comment\ne\ts\r\nn\tI\n\nA\ttS\ndL\toU\n!~\tA:\nk\tt");
  ASSERT_EQ(t.symbolOf.size(), 6u);
  EXPECT_EQ(t.symbolOf.at("s"), "e");
  EXPECT_EQ(t.symbolOf.at("I"), "n");  // CRLF's '\r' is not part of the phoneme
  EXPECT_EQ(t.symbolOf.at("tS"), "A");
  EXPECT_EQ(t.symbolOf.at("oU"), "dL");  // a diphthong of two units
  EXPECT_EQ(t.symbolOf.at("A:"), "!~");  // the first and the last printable symbol
  EXPECT_EQ(t.symbolOf.at("t"), "k");    // a last line without '\n'
  const struct {
    const char* text;
    const char* says;
  } refused[] = {
      {"", "no unit"},
      {"# only a comment\n", "no unit"},
      {"e s\n", "line 1: expected 'SYMBOLS TAB PHONEME'"},
      {"e\ts\tx\n", "line 1: expected"},
      {"e\ts\ne f\tI\n", "line 2: a phoneme's units are printable symbols"},
      {"e\ts\ne\x7f\tI\n", "line 2: a phoneme's units are printable symbols"},
      {"e\t\n", "line 1: a phoneme's units are printable symbols"},
      {"\ts\n", "line 1: a phoneme's units are printable symbols"},
      {" \ts\n", "line 1: a phoneme's units are printable symbols"},
      {"e\ta b\n", "line 1: a phoneme's units"},
      {"e\ts\nf\ts\n", "line 2: phoneme 's' twice"},
  };
  for (const auto& c : refused) {
    UnitTable u;
    std::string what;
    EXPECT_FALSE(ParseUnitTable(c.text, &u, &what)) << c.text;
    EXPECT_NE(what.find(c.says), std::string::npos) << c.text << ": " << what;
  }
}

// A table file of 1 MiB is read, one byte more refused.
TEST(Pronounce, UnitTableFileSize) {
  const std::string path = std::string(VX_TEST_BINARY_DIR) + "/pronounce_units.tsv";
  for (size_t size : {size_t{1} << 20, (size_t{1} << 20) + 1}) {
    std::string text = "e\ts\n#";
    text += std::string(size - text.size() - 1, 'x') + "\n";
    ASSERT_EQ(text.size(), size);
    {
      std::ofstream f(path, std::ios::binary);
      f << text;
    }
    UnitTable t;
    std::string what;
    const bool read = ReadUnitTable(path, &t, &what);
    EXPECT_EQ(read, size == (size_t{1} << 20)) << size << ": " << what;
    if (!read) {
      EXPECT_NE(what.find("at most 1 MiB"), std::string::npos) << what;
    }
  }
  UnitTable t;
  std::string what;
  EXPECT_FALSE(ReadUnitTable(path + ".missing", &t, &what));
  EXPECT_NE(what.find("cannot be read"), std::string::npos) << what;
}

TEST(Pronounce, PhonemesToUnits) {
  const UnitTable t = Table("e\ts\nn\tI\no\tk\nA\ttS\nu\t@\ni\tn\ndL\toU\n");
  const struct {
    const char* phonemes;
    const char* units;  // nullptr: refused
    const char* says;
  } cases[] = {
      {"s 'I k s\n", "enoe", ""},
      {"k ,I tS @ n", "onAui", ""},        // secondary stress dropped too
      {"'oU  'oU\n", "dLdL", ""},         // two words of one line, joined; two units each
      {"%s =I!", "en", ""},                // marks on both sides
      {"k 'I tS @ n  l 'aI t s", nullptr, "phoneme 'l' is not among the model's units"},
      {"s 'I:", nullptr, "phoneme 'I:'"},  // a longer phoneme is another phoneme
      {" ' \n", nullptr, "no phoneme"},
      {"", nullptr, "no phoneme"},
  };
  for (const auto& c : cases) {
    std::string units, what;
    const bool ok = UnitsOfPhonemes(t, c.phonemes, &units, &what);
    ASSERT_EQ(ok, c.units != nullptr) << c.phonemes << ": " << what;
    if (ok) EXPECT_EQ(units, c.units) << c.phonemes;
    else EXPECT_NE(what.find(c.says), std::string::npos) << c.phonemes << ": " << what;
  }
}

TEST(Pronounce, PlainLinesOfAWordList) {
  const UnitTable t = Table("e\ts\nn\tI\no\tk\nq\tw\nr\tV\ni\tn\n");
  std::string asked;
  const PhonemeSource fake = [&](const std::string& text, std::string* phonemes, std::string*) {
    asked += "[" + text + "]";
    *phonemes = text == "six" ? "s 'I k s" : text == "one six" ? "w 'V n  s 'I k s" : "w 'V n";
    return true;
  };
  std::string out, what;
  ASSERT_TRUE(PronouncePlainLines("# digits\n  six \r\nzero\tabcd\n\n#\t#\none six\none", t, fake, "w.txt", &out,
                                  &what))
      << what;
  EXPECT_EQ(out, "# digits\nsix\tenoe\nzero\tabcd\n\n#\t#\none six\tqrienoe\none\tqri\n");
  EXPECT_EQ(asked, "[six][one six][one]");  // comments, TAB lines and blanks are not pronounced
  EXPECT_TRUE(HasPlainLine("# x\n one\n"));
  EXPECT_FALSE(HasPlainLine("# x\nzero\tabcd\n  \n#\t#\n"));

  // The refusal names the list, the line and the word.
  const PhonemeSource lacking = [](const std::string&, std::string* phonemes, std::string*) {
    *phonemes = "k 'I tS @ n";
    return true;
  };
  EXPECT_FALSE(PronouncePlainLines("zero\tabcd\nkitchen\n", t, lacking, "w.txt", &out, &what));
  EXPECT_EQ(what, "w.txt:2: 'kitchen': espeak-ng phoneme 'tS' is not among the model's units");
  const PhonemeSource failing = [](const std::string&, std::string*, std::string* why) {
    *why = "espeak-ng cannot be run";
    return false;
  };
  EXPECT_FALSE(PronouncePlainLines("six\n", t, failing, "w.txt", &out, &what));
  EXPECT_EQ(what, "w.txt:1: 'six': espeak-ng cannot be run");
}

// The word goes to espeak-ng as text: one that looks like an option or a
// shell command is pronounced, not obeyed.
TEST(Pronounce, EspeakNgTakesTheWordAsText) {
  if (std::system("espeak-ng --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "espeak-ng is not installed";
  std::string phonemes, what;
  ASSERT_TRUE(EspeakPhonemes("six", &phonemes, &what)) << what;
  EXPECT_NE(phonemes.find("s 'I k s"), std::string::npos) << phonemes;
  ASSERT_TRUE(EspeakPhonemes("--version", &phonemes, &what)) << what;
  EXPECT_EQ(phonemes.find("eSpeak"), std::string::npos) << phonemes;
  EXPECT_FALSE(phonemes.empty());
  ASSERT_TRUE(EspeakPhonemes("six; touch /tmp/pronounce-test-ran", &phonemes, &what)) << what;
  EXPECT_NE(std::system("test -e /tmp/pronounce-test-ran"), 0);
}

}  // namespace

}  // namespace orvex
