// The intermediate compiled format (ICF): a binary-block stream that holds
// the word network of one recognition task as a flat record (words, their
// pronunciations, the word-successor syntax), optional word ids, output-id
// mapping or strings, and optional BNF+ grammar information, but no search
// network yet. The context builders turn one into a context for one
// acoustic model.
//
// The record (version 6) opens with a 184-byte header:
//   0 version, 4 total size, 8..135 carried bytes, 136..151 carried words,
//   152 lexicon units, 156 words W, 160 pronunciations P, 164 syntax links L,
//   168 start word, 172 stop word, 176 carried word, 180 type bits;
// then the lexicon ((units + P) u16 entries padded to an even count; each
// pronunciation is a kind entry, 1 for speech units, else HMM state ids,
// followed by its units), the begin-of-words table (W + 1 word entries
// indexing the P + 1 pronunciation offsets that follow them), the word
// properties (one u16 per word, padded to an even count) and the syntax
// (W + 1 offsets, then L successor word ids). A record may end after the
// begin-of-words table; with L = 0 it has no syntax. The tree decoder's
// converted form keeps the lexicon as bytes (marker byte 3 at offset 184).
//
// Records come from outside: every count and offset is checked against the
// record's size before anything reads through it.
#ifndef ORVEX_CONTEXT_BUILDERS_ICF_FORMAT_H
#define ORVEX_CONTEXT_BUILDERS_ICF_FORMAT_H

#include <cstdint>

#include "platform/error.h"
#include "platform/stream/byte_order.h"

namespace orvex {

constexpr uint32_t kIcfBlockType = 0x155AFD70u;
constexpr uint32_t kIcfStreamVersion = 0x20000u;
constexpr uint32_t kIcfSectionVersion = 0x10000u;
constexpr uint32_t BINBLOCKCTXICF_SECTIONID_CONTEXT = 0x155B027Fu;
constexpr uint32_t BINBLOCKCTXICF_SECTIONID_WORDIDS = 0x155B0295u;
constexpr uint32_t BINBLOCKCTXICF_SECTIONID_IDMAPPING = 0x3B81068Cu;
constexpr uint32_t BINBLOCKCTXICF_SECTIONID_BNFINFO = 0x173E3D82u;

constexpr uint32_t kAsrSpiContextVersion = 6;
constexpr uint32_t kAsrSpiHeaderSize = 184;
constexpr uint32_t kAsrSpiOffVersion = 0;
constexpr uint32_t kAsrSpiOffSize = 4;
constexpr uint32_t kAsrSpiOffHeaderWords = 136;  // twelve words up to the header's end
constexpr uint32_t kAsrSpiOffUnits = 152;
constexpr uint32_t kAsrSpiOffWords = 156;
constexpr uint32_t kAsrSpiOffProns = 160;
constexpr uint32_t kAsrSpiOffLinks = 164;
constexpr uint32_t kAsrSpiOffStartWord = 168;
constexpr uint32_t kAsrSpiOffStopWord = 172;
constexpr uint32_t kAsrSpiOffTypeBits = 180;
constexpr uint8_t kAsrSpiByteLexMarker = 3;
constexpr uint16_t kAsrSpiKindSpeechUnits = 1;

// Results of Asr_SwapASRSPIContext.
constexpr uint32_t kAsrSpiSwapOk = 0;
constexpr uint32_t kAsrSpiSwapBadLayout = 1;
constexpr uint32_t kAsrSpiSwapBadVersion = 3;

// Reverses the byte order of count items of width bytes in place.
void Swap(uint8_t* memory, uint32_t count, uint32_t width);

// Turns a record of one byte order into the other in place. The counts are
// checked against the smaller of the record's size word and size (the
// bytes really there) before anything is swapped: kAsrSpiSwapBadLayout
// when they do not fit, kAsrSpiSwapBadVersion when the version is 6 in
// neither order.
uint32_t Asr_SwapASRSPIContext(uint8_t* record, uint32_t size);

// The access table of a checked record in the 16-bit form: the counts,
// and byte offsets into the record of the tables. Readers go through the
// table only, so every read stays inside what was checked.
struct ContextV2Table {
  const uint8_t* record = nullptr;
  uint32_t size = 0;  // the record's size word
  uint32_t nbrUnits = 0;
  uint32_t nbrWords = 0;
  uint32_t nbrProns = 0;
  uint32_t nbrLinks = 0;
  uint32_t startWord = 0;
  uint32_t stopWord = 0;
  uint32_t typeBits = 0;
  uint32_t lexOffset = kAsrSpiHeaderSize;
  uint32_t bowOffset = 0;
  uint32_t propOffset = 0;    // 0: no word properties
  uint32_t syntaxOffset = 0;  // 0: no syntax

  uint32_t GetNbrWord() const { return nbrWords; }
  uint32_t GetNbrPron() const { return nbrProns; }
  uint32_t GetStartWordID() const { return startWord; }
  uint32_t GetStopWordID() const { return stopWord; }
  uint32_t IsType(uint32_t mask) const { return typeBits & mask; }
  bool HasWordProp() const { return propOffset != 0; }
  bool HasSyntax() const { return syntaxOffset != 0; }

  uint32_t BeginOfWords(uint32_t i) const { return vx_GetU32LE(record + bowOffset + 4 * i); }
  // The pronunciations [*first, *end) of word w < W.
  void WordProns(uint32_t w, uint32_t* first, uint32_t* end) const {
    const uint32_t base = BeginOfWords(0);
    *first = BeginOfWords(w) - base;
    *end = BeginOfWords(w + 1) - base;
  }
  // Lexicon entry index of pronunciation k <= P.
  uint32_t PronOffset(uint32_t k) const { return BeginOfWords(nbrWords + 1 + k); }
  uint16_t LexEntry(uint32_t i) const { return vx_GetU16LE(record + lexOffset + 2 * i); }
  uint16_t PronKind(uint32_t k) const { return LexEntry(PronOffset(k)); }
  // Units of pronunciation k: entries [*first, *end) of the lexicon.
  void PronUnits(uint32_t k, uint32_t* first, uint32_t* end) const {
    *first = PronOffset(k) + 1;
    *end = PronOffset(k + 1);
  }
  uint16_t WordProp(uint32_t w) const { return propOffset != 0 ? vx_GetU16LE(record + propOffset + 2 * w) : 0; }
  uint32_t SyntaxEntry(uint32_t i) const { return vx_GetU32LE(record + syntaxOffset + 4 * i); }
  // The successors of word w < W: syntax entries [*first, *end).
  void Successors(uint32_t w, uint32_t* first, uint32_t* end) const {
    if (syntaxOffset == 0) {
      *first = *end = 0;
      return;
    }
    *first = SyntaxEntry(w);
    *end = SyntaxEntry(w + 1);
  }
};

// Checks a record (converting one of the other byte order in place first)
// and fills the access table. Every failure is a data error naming what is
// wrong, or the version error (6 expected); nothing is read past size.
Error Asr_CheckASRSPIContext(uint8_t* record, uint32_t size, ContextV2Table* table);

// Results of Asr_ConvertASRSPIContextForTreeDP.
constexpr uint32_t kAsrSpiConvertOk = 0;
constexpr uint32_t kAsrSpiConvertBadSize = 1;
constexpr uint32_t kAsrSpiConvertBadLexEnd = 2;

// The tree decoder's form of a checked record: the header, the lexicon
// (narrowed to bytes, marker 3 first, when keepWide is 0 and every
// pronunciation is of speech units below 256), the begin-of-words table
// and, withWordProps, the word properties; no syntax. With a null out,
// *size becomes the size needed; with one, *size must be that size
// (else kAsrSpiConvertBadSize).
uint32_t Asr_ConvertASRSPIContextForTreeDP(const ContextV2Table& record, uint8_t* out, uint32_t* size,
                                           bool withWordProps, bool keepWide);

}  // namespace orvex

#endif
