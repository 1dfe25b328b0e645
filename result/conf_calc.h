// Phonetic confusability: how easily two words could be confused, from
// their phonetic transcriptions alone. Every transcription becomes one
// sequence of symbol values per alternative pronunciation; every sequence
// of one side is compared with every sequence of the other by a weighted
// edit distance over the symbol distance table, normalised by the lengths;
// the highest similarity (0 none .. 100 identical) is the answer.
//
// A symbol value is the symbol's index in the alphabet (0..254), or an
// index from 255 on for a symbol outside it (numbered per call), plus
// kStressed when a stress mark precedes it.
#ifndef ORVEX_RESULT_CONF_CALC_H
#define ORVEX_RESULT_CONF_CALC_H

#include <cstdint>

#include "platform/object.h"

namespace orvex {

class P2SUCache;
class VXStringTokenizer;

constexpr uint32_t kConfSymbols = 255;       // the alphabet's size
constexpr uint32_t kConfStressed = 65535;    // added to a stressed symbol's index
constexpr uint32_t kConfLastUnknown = 65534;  // the last index an unknown symbol may take

// The alphabet: a symbol's index is its position.
extern const char* const gaszVXPlusSymbols[kConfSymbols];
// The symbol distances: row i, column j the substitution cost of symbols
// i and j, column 255 the cost of inserting or deleting symbol i.
const uint8_t* ConfCalc_SymbolDistances();

class ConfCalc : public Object {
 public:
  explicit ConfCalc(OOCAllocator* own) : m_pAlloc(own) {}
  ~ConfCalc() override;

  // The symbol table and the tokenizer; the distances of the built-in table.
  Error Init();

  // The confusability (0..100) of two lists of phonetic texts. A list that
  // yields no sequence at all is an internal error.
  Error CalcPhoneticConfusability(const char* const* a, uint32_t nbrA, const char* const* b, uint32_t nbrB,
                                  uint32_t* confusion);
  // The same for two texts already made of symbols separated by blanks
  // (the tokenizer's form), one pronunciation each.
  Error CompareSymbolStrings(const char* a, const char* b, uint32_t* confusion);
  // Rows of 256 bytes for the 255 symbols (the caller keeps them alive).
  void SetDistMatrix(const uint8_t* table) { m_dist = table; }

  // The similarity of two sequences of symbol values (none: 0 with *has 0).
  uint32_t Similarity(const uint32_t* a, uint32_t n, const uint32_t* b, uint32_t m, uint32_t* row, bool* has) const;

 private:
  struct Seq {
    uint32_t* values;
    uint32_t count;
  };
  struct SeqList {
    Seq* items = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
  };
  // The unknown symbols of one call, by text.
  struct Unknowns {
    struct Entry {
      char* text;
      uint32_t hash;
      uint32_t value;
    };
    Entry* slots = nullptr;
    uint32_t capacity = 0;
    uint32_t count = 0;
  };

  Error Compare(SeqList& a, SeqList& b, uint32_t* confusion);
  Error FetchSeqs(const char* const* texts, uint32_t n, Unknowns& unknown, SeqList* out);
  Error AddSeq(const char* symbols, uint32_t length, Unknowns& unknown, SeqList* out);
  Error SymbolValue(const char* token, uint32_t length, Unknowns& unknown, uint32_t* value);
  void FreeSeqs(SeqList& list);
  // Frees what one call made; unknown symbols count from 255 again.
  void EndCall(Unknowns& unknown, SeqList& a, SeqList& b);
  void FreeUnknowns(Unknowns& u);

  OOCAllocator* m_pAlloc;
  P2SUCache* m_symbols = nullptr;
  VXStringTokenizer* m_tokenizer = nullptr;
  const uint8_t* m_dist = nullptr;
  uint32_t m_nextUnknown = kConfSymbols;
};

}  // namespace orvex

#endif
