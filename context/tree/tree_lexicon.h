// The lexicon of a tree context: every word's pronunciations, in one block
// that holds a 184-byte header area, the lex (the pronunciations' units),
// the begin-of-words array and the pronunciation-offset array.
//
// Two forms of the lex:
//   byte form: a marker byte 3, then each pronunciation's units as bytes
//     (speech-unit pronunciations only; L + 1 bytes);
//   16-bit form: per pronunciation a u16 type entry (2 for HMM-state
//     pronunciations, 1 for the others) and its u16 units (L + P entries).
// Offset entry p is the lex position of pronunciation p (byte form: its
// first unit; 16-bit form: its type entry), entry P the lex end. Begin-of-
// words entry w indexes, from the begin-of-words array's start, the offset
// entry of word w's first pronunciation (the array's capacity plus the
// pronunciation's index); entry W indexes offset entry P.
//
// Stored form (the PRONS section, little-endian): bytes 0-151 zero; u32 L
// at 152, W at 156, P at 160; zero at 164; start word id at 168, stop word
// id at 172; zero to 183; the lex from 184, padded with zero bytes to a
// multiple of 4; W + 1 begin-of-words entries (capacity W + 1); P + 1
// offsets. The form is taken from the byte at 184 (3: byte form).
#ifndef ORVEX_CONTEXT_TREE_TREE_LEXICON_H
#define ORVEX_CONTEXT_TREE_TREE_LEXICON_H

#include <cstdint>

#include "context/tree/ictx_tree.h"
#include "platform/allocator.h"

namespace orvex {

constexpr uint32_t kTreeLexHeaderBytes = 184;
constexpr uint32_t kTreeLexUnitCountAt = 152;
constexpr uint32_t kTreeLexWordCountAt = 156;
constexpr uint32_t kTreeLexPronCountAt = 160;
constexpr uint32_t kTreeLexStartWordAt = 168;
constexpr uint32_t kTreeLexStopWordAt = 172;
constexpr uint8_t kTreeLexByteMarker = 3;
constexpr uint16_t kTreeLexTypeUnits = 1;
constexpr uint16_t kTreeLexTypeStates = 2;
// The engine-transcription type of HMM-state pronunciations.
constexpr uint32_t kTreeTransTypeStates = 2;

// One pronunciation to append: its type (kTreeTransTypeStates or another)
// and its units.
struct TreePron {
  uint32_t type;
  const uint16_t* units;
  uint32_t count;
};

class TreeLexicon {
 public:
  explicit TreeLexicon(OOCAllocator* alloc) : m_alloc(alloc) {}
  ~TreeLexicon() { m_alloc->Free(m_block); }
  TreeLexicon(const TreeLexicon&) = delete;
  TreeLexicon& operator=(const TreeLexicon&) = delete;

  // An empty byte-form lexicon.
  Error InitEmpty(uint32_t startWord, uint32_t stopWord);
  // Takes the stored form (the buffer stays the caller's). Every count and
  // offset is checked against the section: a bad one is a data error
  // naming the PRONS section.
  Error Read(const uint8_t* section, uint32_t size);
  // Size query (null buffer) or write of the stored form.
  Error Write(uint8_t* buffer, uint32_t* size) const;

  // Appends words with their pronunciations: word i has counts[i]
  // pronunciations, taken in order from prons. The lexicon grows
  // geometrically; a byte-form lexicon turns 16-bit for an HMM-state
  // pronunciation or a unit above 255.
  Error AppendWords(uint32_t words, const uint32_t* counts, const TreePron* prons, uint32_t pronCount);
  // Appends every word of other (with equal start and stop word ids, else
  // the data error "Corrupted BINBLOCKTREECONTEXT_SECTIONID_PRONS
  // section!"); the result is exactly sized, in byte form only when both are.
  Error Merge(const TreeLexicon& other);

  const TreeCtxInfo& Info() const { return m_info; }
  const uint32_t* BeginOfWords() const { return m_bow; }
  const void* Lex() const { return m_lex; }
  uint32_t BeginOfWordsCapacity() const { return m_bowCap; }
  uint32_t LexCapacity() const { return m_lexCap; }
  uint32_t OffsetCapacity() const { return m_offCap; }
  const uint32_t* Offsets() const { return m_bow + m_bowCap; }
  // Pronunciations [first, end) of word w.
  void WordProns(uint32_t w, uint32_t* first, uint32_t* end) const {
    *first = m_bow[w] - m_bowCap;
    *end = m_bow[w + 1] - m_bowCap;
  }
  // Pronunciation p: its type entry (1 in byte form) and units; byte-form
  // units are given as bytes (*bytes set), else as u16.
  void Pron(uint32_t p, uint16_t* type, const void** units, uint32_t* count, bool* bytes) const;

 private:
  struct Layout {
    uint8_t* block = nullptr;
    bool byteUnits = true;
    uint32_t lexCap = 0, bowCap = 0, offCap = 0;
  };
  static uint32_t LexAreaBytes(bool byteUnits, uint32_t lexCap);
  Error NewLayout(bool byteUnits, uint32_t lexCap, uint32_t bowCap, uint32_t offCap, Layout* out) const;
  // Copies every word and pronunciation of src into the empty layout at
  // its (word, pronunciation, lex) position.
  static void CopyInto(const TreeLexicon& src, Layout& dst, uint32_t word, uint32_t pron, uint32_t* lexEnd);
  void Adopt(const Layout& l, uint32_t lexEnd);
  void PutPron(uint16_t type, const uint16_t* units, uint32_t count);

  OOCAllocator* m_alloc;
  uint8_t* m_block = nullptr;
  void* m_lex = nullptr;
  uint32_t* m_bow = nullptr;
  uint32_t m_lexCap = 0, m_bowCap = 0, m_offCap = 0;
  uint32_t m_lexEnd = 0;  // lex elements in use
  TreeCtxInfo m_info{};
};

}  // namespace orvex

#endif
