// Pronunciations of plain words for a model's word lists: espeak-ng's
// phonemes of a word (`espeak-ng -q -x`) mapped to the model's units through
// the unit table that ships with the model (lines "SYMBOLS TAB PHONEME": the
// symbols of the units, in the model's alphabet, that the espeak-ng phoneme
// was trained as, one unit or two for a diphthong split in halves). A word whose phonemes include one the table lacks is refused
// with that phoneme. Only the standard library and POSIX: the tools that
// use it may be built against the installed public API alone.
#ifndef ORVEX_TOOLS_MODELKIT_PRONOUNCE_H
#define ORVEX_TOOLS_MODELKIT_PRONOUNCE_H

#include <functional>
#include <map>
#include <string>

namespace orvex {

struct UnitTable {
  std::map<std::string, std::string> symbolOf;  // espeak-ng phoneme -> its unit symbols
};

// The table's text; false with the line at fault in *what.
bool ParseUnitTable(const std::string& text, UnitTable* table, std::string* what);
// The table file at path (at most 1 MiB); false with the reason, the path first.
bool ReadUnitTable(const std::string& path, UnitTable* table, std::string* what);

// espeak-ng's phoneme text of one word or phrase (phonemes separated by a
// space, words by two): false with the reason in *what.
using PhonemeSource = std::function<bool(const std::string& text, std::string* phonemes, std::string* what)>;

// Runs espeak-ng (US English) with the text on its standard input, never on
// its command line or through a shell, so that no word can become an option
// or a command.
bool EspeakPhonemes(const std::string& text, std::string* phonemes, std::string* what);

// The units of espeak-ng's phoneme text, stress and syllable marks dropped:
// false with the first phoneme the table lacks.
bool UnitsOfPhonemes(const UnitTable& table, const std::string& phonemes, std::string* units, std::string* what);

// The word list's text with every plain line (a word or phrase alone: no TAB,
// not blank, not a '#' comment) turned into "orthography TAB units"; other
// lines stay as they are, so that line numbers stay too. label names the
// list in messages ("LABEL:LINE: ...").
bool PronouncePlainLines(const std::string& list, const UnitTable& table, const PhonemeSource& source,
                         const std::string& label, std::string* out, std::string* what);

// A list that holds a plain line: the tools then need the unit table.
bool HasPlainLine(const std::string& list);

}  // namespace orvex

#endif
