/*
 * Keeps the pronunciations of words in one block: a header, the lex with the units, a table of
 * each word's first pronunciation and a table of each pronunciation's start in the lex. The lex
 * holds either bytes behind a marker or 16-bit entries with a type entry before each
 * pronunciation. Growing, widening and merging share one path: NewLayout allocates, CopyInto
 * transfers, Adopt swaps the block in, and the caller then writes the end entry of both tables.
 * Those end entries matter because lengths are found as differences between neighbours. Write
 * packs the tables without spare room, and Read checks such a buffer before it replaces anything.
 */
#include "context/tree/tree_lexicon.h"

#include <cstring>

#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

const char kCorruptProns[] = "Corrupted BINBLOCKTREECONTEXT_SECTIONID_PRONS section!";
// Counts above this are a limit error: every area's byte size stays in 32 bits.
constexpr uint64_t kMaxElements = 0x3FFFFFFFu;

uint32_t Round4(uint32_t v) { return (v + 3) & ~3u; }

}  // namespace

// Rounded up to 4 bytes because the 32-bit tables start right behind the lex: 5 byte units take 8
// bytes, three 16-bit entries also 8.
uint32_t TreeLexicon::LexAreaBytes(bool byteUnits, uint32_t lexCap) { return Round4(byteUnits ? lexCap : 2 * lexCap); }

// Changes no member, so a failure here leaves the current block in use. Capacities count elements;
// the sum is formed in 64 bits so that an excess is detected and does not wrap.
Error TreeLexicon::NewLayout(bool byteUnits, uint32_t lexCap, uint32_t bowCap, uint32_t offCap, Layout* out) const {
  const uint64_t bytes =
      uint64_t(kTreeLexHeaderBytes) + LexAreaBytes(byteUnits, lexCap) + 4 * (uint64_t(bowCap) + offCap);
  if (bytes > UINT32_MAX) return err_GenerateErrorLimit("Tree context lexicon too large");
  void* p = nullptr;
  VX_TRY(m_alloc->Calloc(1, static_cast<size_t>(bytes), &p));
  out->block = static_cast<uint8_t*>(p);
  out->byteUnits = byteUnits;
  out->lexCap = lexCap;
  out->bowCap = bowCap;
  out->offCap = offCap;
  // The marker occupies element 0, which is why offsets in the byte form start at 1.
  if (byteUnits) out->block[kTreeLexHeaderBytes] = kTreeLexByteMarker;
  return kOk;
}

// Takes ownership of the layout's block and frees the old one, so CopyInto must have read the old
// data before. Of m_info only byteUnits is set; counts and end entries stay the caller's job.
void TreeLexicon::Adopt(const Layout& l, uint32_t lexEnd) {
  m_alloc->Free(m_block);
  m_block = l.block;
  m_lex = l.block + kTreeLexHeaderBytes;
  m_bow = reinterpret_cast<uint32_t*>(l.block + kTreeLexHeaderBytes + LexAreaBytes(l.byteUnits, l.lexCap));
  m_lexCap = l.lexCap;
  m_bowCap = l.bowCap;
  m_offCap = l.offCap;
  m_info.byteUnits = l.byteUnits ? 1 : 0;
  m_lexEnd = lexEnd;
}

Error TreeLexicon::InitEmpty(uint32_t startWord, uint32_t stopWord) {
  Layout l;
  VX_TRY(NewLayout(true, 1, 1, 1, &l));
  m_info = TreeCtxInfo{0, 0, 0, startWord, stopWord, 1};
  Adopt(l, 1);
  // Word entries are indices counted from m_bow itself, so the capacity is added to a
  // pronunciation's number. With no words, entry 0 is already the end entry and points at the
  // single offset, 1, just past the marker.
  m_bow[0] = m_bowCap;
  m_bow[m_bowCap] = 1;
  return kOk;
}

// Reads offset p + 1 as well, so the end offset must be in place for the last pronunciation. The
// byte form has no room for a type and therefore reports plain units; the 16-bit form takes the
// type from the first entry and leaves it out of the count.
void TreeLexicon::Pron(uint32_t p, uint16_t* type, const void** units, uint32_t* count, bool* bytes) const {
  const uint32_t* off = Offsets();
  if (m_info.byteUnits) {
    *type = kTreeLexTypeUnits;
    *units = static_cast<const uint8_t*>(m_lex) + off[p];
    *count = off[p + 1] - off[p];
    *bytes = true;
    return;
  }
  const uint16_t* lex = static_cast<const uint16_t*>(m_lex);
  *type = lex[off[p]];
  *units = lex + off[p] + 1;
  *count = off[p + 1] - off[p] - 1;
  *bytes = false;
}

// Appends src behind what dst already holds, starting at the given word and pronunciation numbers.
// A byte dst requires that every unit of src fits in a byte; callers ensure this by choosing bytes
// only when the sources are bytes. End entries are not written.
void TreeLexicon::CopyInto(const TreeLexicon& src, Layout& dst, uint32_t word, uint32_t pron, uint32_t* lexEnd) {
  uint32_t* bow =
      reinterpret_cast<uint32_t*>(dst.block + kTreeLexHeaderBytes + LexAreaBytes(dst.byteUnits, dst.lexCap));
  uint32_t* off = bow + dst.bowCap;
  uint8_t* lex8 = dst.block + kTreeLexHeaderBytes;
  uint16_t* lex16 = reinterpret_cast<uint16_t*>(lex8);
  // Rebases from one capacity to the other: with dst.bowCap 4 and 3 pronunciations already there,
  // the first word of src gets 4 + 3 + 0 = 7.
  for (uint32_t w = 0; w < src.m_info.wordCount; ++w) bow[word + w] = dst.bowCap + pron + (src.m_bow[w] - src.m_bowCap);
  for (uint32_t p = 0; p < src.m_info.pronCount; ++p) {
    uint16_t type = 0;
    const void* units = nullptr;
    uint32_t n = 0;
    bool bytes = false;
    src.Pron(p, &type, &units, &n, &bytes);
    off[pron + p] = *lexEnd;
    if (!dst.byteUnits) lex16[(*lexEnd)++] = type;
    for (uint32_t i = 0; i < n; ++i) {
      const uint16_t u = bytes ? static_cast<const uint8_t*>(units)[i] : static_cast<const uint16_t*>(units)[i];
      if (dst.byteUnits)
        lex8[(*lexEnd)++] = static_cast<uint8_t>(u);
      else
        lex16[(*lexEnd)++] = u;
    }
  }
}

// Needs room reserved beforehand, as no capacity is checked. The first call overwrites the old end
// offset with the same value, since that was m_lexEnd.
void TreeLexicon::PutPron(uint16_t type, const uint16_t* units, uint32_t count) {
  uint32_t* off = m_bow + m_bowCap;
  off[m_info.pronCount++] = m_lexEnd;
  if (m_info.byteUnits) {
    uint8_t* lex = static_cast<uint8_t*>(m_lex);
    for (uint32_t i = 0; i < count; ++i) lex[m_lexEnd++] = static_cast<uint8_t>(units[i]);
  } else {
    uint16_t* lex = static_cast<uint16_t*>(m_lex);
    lex[m_lexEnd++] = type;
    for (uint32_t i = 0; i < count; ++i) lex[m_lexEnd++] = units[i];
  }
  // Counts units only, neither type entries nor the marker; the size formulas add those
  // separately.
  m_info.lexUnitCount += count;
}

// The counts must add up to pronCount, as prons is consumed in sequence. The units must not point
// into this lexicon's own block, which may be freed before they are read. Errors return before any
// member changes.
Error TreeLexicon::AppendWords(uint32_t words, const uint32_t* counts, const TreePron* prons, uint32_t pronCount) {
  const uint64_t L = m_info.lexUnitCount, W = m_info.wordCount, P = m_info.pronCount;
  uint64_t U = 0;
  bool needWide = false;
  for (uint32_t i = 0; i < pronCount; ++i) {
    U += prons[i].count;
    // States need a type entry, which only the 16-bit form has.
    if (prons[i].type == kTreeTransTypeStates) needWide = true;
    // A byte keeps only units below 256: wider ones need the 16-bit form.
    for (uint32_t k = 0; k < prons[i].count && !needWide; ++k) needWide = prons[i].units[k] > 0xFF;
  }
  const uint64_t T = pronCount;
  // Widening is one way: a 16-bit lexicon stays so even if all new units fit in bytes.
  const bool toWide = m_info.byteUnits != 0 && needWide;
  const bool wide = m_info.byteUnits == 0 || toWide;
  const uint64_t needLex = wide ? P + L + T + U : U + L + 1;
  const uint64_t needBow = W + words + 1, needOff = P + T + 1;
  // Tested on the doubled needs because the new capacities are about twice the need and are cast
  // to 32 bits below.
  if (2 * needLex > kMaxElements || 2 * needBow > kMaxElements || 2 * needOff > kMaxElements)
    return err_GenerateErrorLimit("Tree context lexicon too large");
  if (toWide || needLex > m_lexCap || needBow > m_bowCap || needOff > m_offCap) {
    const bool lexGrows = toWide || needLex > m_lexCap;
    // Example from an empty byte lexicon, adding one word with one pronunciation of 3 units:
    // needLex is 4, lexCap (6 + 4) & ~3 = 8, and both tables get 3 entries.
    uint64_t lexCap = wide ? (lexGrows ? 2 * (P + L + T + U) : 2 * (P + L))
                           : (lexGrows ? (2 * (U + L) + 4) & ~3ull : (2 * L + 4) & ~3ull);
    // If only a table was full, the capacity above ignores the new units: L = 1 and U = 6 give 4,
    // yet 7 units and the marker need 8.
    if (lexCap < needLex) lexCap = needLex;
    Layout l;
    VX_TRY(NewLayout(!wide, static_cast<uint32_t>(lexCap), static_cast<uint32_t>(2 * (W + words) + 1),
                     static_cast<uint32_t>(2 * (P + T) + 1), &l));
    uint32_t lexEnd = wide ? 0 : 1;
    CopyInto(*this, l, 0, 0, &lexEnd);
    Adopt(l, lexEnd);
  }
  uint32_t next = 0;
  for (uint32_t w = 0; w < words; ++w) {
    m_bow[m_info.wordCount + w] = m_bowCap + m_info.pronCount;
    for (uint32_t k = 0; k < counts[w]; ++k, ++next) {
      const TreePron& p = prons[next];
      PutPron(p.type == kTreeTransTypeStates ? kTreeLexTypeStates : kTreeLexTypeUnits, p.units, p.count);
    }
  }
  m_info.wordCount += words;
  // In the example above, offset 1 becomes 4 and word entry 1 becomes 3 + 1 = 4.
  m_bow[m_bowCap + m_info.pronCount] = m_lexEnd;
  m_bow[m_info.wordCount] = m_bowCap + m_info.pronCount;
  return kOk;
}

// The other lexicon's words follow this one's, so its word w becomes wordCount + w. The result
// stays in bytes only if both are; otherwise CopyInto widens the byte side. The new block has no
// spare room.
Error TreeLexicon::Merge(const TreeLexicon& other) {
  if (other.m_info.startWordId != m_info.startWordId || other.m_info.stopWordId != m_info.stopWordId)
    return err_GenerateErrorData(kCorruptProns);
  const bool byteUnits = m_info.byteUnits != 0 && other.m_info.byteUnits != 0;
  const uint64_t L = uint64_t(m_info.lexUnitCount) + other.m_info.lexUnitCount;
  const uint64_t W = uint64_t(m_info.wordCount) + other.m_info.wordCount;
  const uint64_t P = uint64_t(m_info.pronCount) + other.m_info.pronCount;
  const uint64_t lex = byteUnits ? L + 1 : L + P;
  if (lex > kMaxElements || W + 1 > kMaxElements || P + 1 > kMaxElements)
    return err_GenerateErrorLimit("Tree context lexicon too large");
  Layout l;
  VX_TRY(
      NewLayout(byteUnits, static_cast<uint32_t>(lex), static_cast<uint32_t>(W + 1), static_cast<uint32_t>(P + 1), &l));
  uint32_t lexEnd = byteUnits ? 1 : 0;
  CopyInto(*this, l, 0, 0, &lexEnd);
  CopyInto(other, l, m_info.wordCount, m_info.pronCount, &lexEnd);
  TreeCtxInfo info = m_info;
  info.lexUnitCount = static_cast<uint32_t>(L);
  info.wordCount = static_cast<uint32_t>(W);
  info.pronCount = static_cast<uint32_t>(P);
  Adopt(l, lexEnd);
  // Adopt has just set the new form in m_info; it must be carried over before info, which still
  // has the old one, replaces m_info.
  info.byteUnits = m_info.byteUnits;
  m_info = info;
  m_bow[m_bowCap + m_info.pronCount] = m_lexEnd;
  m_bow[m_info.wordCount] = m_bowCap + m_info.pronCount;
  return kOk;
}

// Called first with a null buffer to get the size, then with exactly that size.
Error TreeLexicon::Write(uint8_t* buffer, uint32_t* size) const {
  const bool byteUnits = m_info.byteUnits != 0;
  const uint32_t lexElems = byteUnits ? m_info.lexUnitCount + 1 : m_info.lexUnitCount + m_info.pronCount;
  const uint32_t lexBytes = Round4(byteUnits ? lexElems : 2 * lexElems);
  const uint32_t W = m_info.wordCount, P = m_info.pronCount;
  const uint32_t need = kTreeLexHeaderBytes + lexBytes + 4 * (W + 1) + 4 * (P + 1);
  if (buffer == nullptr) {
    *size = need;
    return kOk;
  }
  if (*size != need) return err_GenerateErrorArg("size");
  memset(buffer, 0, need);
  vx_PutU32LE(buffer + kTreeLexUnitCountAt, m_info.lexUnitCount);
  vx_PutU32LE(buffer + kTreeLexWordCountAt, W);
  vx_PutU32LE(buffer + kTreeLexPronCountAt, P);
  vx_PutU32LE(buffer + kTreeLexStartWordAt, m_info.startWordId);
  vx_PutU32LE(buffer + kTreeLexStopWordAt, m_info.stopWordId);
  uint8_t* q = buffer + kTreeLexHeaderBytes;
  if (byteUnits) {
    memcpy(q, m_lex, lexElems);
  } else {
    const uint16_t* lex = static_cast<const uint16_t*>(m_lex);
    for (uint32_t i = 0; i < lexElems; ++i) vx_PutU16LE(q + 2 * i, lex[i]);
  }
  q += lexBytes;
  // Rebased to a table of exactly W + 1 entries: with capacity 3 and one word, the entries 3 and 4
  // are stored as 2 and 3. Offsets count from the lex start and need no change.
  for (uint32_t w = 0; w <= W; ++w, q += 4) vx_PutU32LE(q, W + 1 + (m_bow[w] - m_bowCap));
  const uint32_t* off = Offsets();
  for (uint32_t p = 0; p <= P; ++p, q += 4) vx_PutU32LE(q, off[p]);
  return kOk;
}

// All checks and the allocation come before the first member changes, so a rejected buffer leaves
// the lexicon as it was.
Error TreeLexicon::Read(const uint8_t* s, uint32_t size) {
  if (s == nullptr || size <= kTreeLexHeaderBytes) return err_GenerateErrorData(kCorruptProns);
  const uint32_t L = vx_GetU32LE(s + kTreeLexUnitCountAt);
  const uint32_t W = vx_GetU32LE(s + kTreeLexWordCountAt);
  const uint32_t P = vx_GetU32LE(s + kTreeLexPronCountAt);
  const bool byteUnits = static_cast<int8_t>(s[kTreeLexHeaderBytes]) == kTreeLexByteMarker;
  const uint64_t lexElems = byteUnits ? uint64_t(L) + 1 : uint64_t(L) + P;
  if (lexElems > kMaxElements || W >= kMaxElements || P >= kMaxElements) return err_GenerateErrorData(kCorruptProns);
  const uint64_t lexBytes = byteUnits ? (lexElems + 3) & ~3ull : 2 * ((lexElems + 1) & ~1ull);
  const uint64_t need = kTreeLexHeaderBytes + lexBytes + 4 * (uint64_t(W) + 1) + 4 * (uint64_t(P) + 1);
  if (need > size) return err_GenerateErrorData(kCorruptProns);
  const uint8_t* bow = s + kTreeLexHeaderBytes + lexBytes;
  const uint8_t* off = bow + 4 * (uint64_t(W) + 1);
  // Words own consecutive runs of pronunciations that cover them all;
  // pronunciations consecutive runs of the lex (a 16-bit one at least its
  // type entry) from its start to its end.
  uint32_t prev = W + 1;
  // Equal neighbours pass, so a word may have no pronunciations.
  for (uint32_t w = 0; w <= W; ++w) {
    const uint32_t e = vx_GetU32LE(bow + 4 * w);
    if (e < prev || e > W + 1 + P || (w == 0 && e != W + 1) || (w == W && e != W + 1 + P))
      return err_GenerateErrorData(kCorruptProns);
    prev = e;
  }
  uint32_t at = byteUnits ? 1 : 0;
  for (uint32_t p = 0; p <= P; ++p) {
    const uint32_t o = vx_GetU32LE(off + 4 * p);
    const bool first = p == 0;
    if ((first && o != at) || (!first && (byteUnits ? o < at : o <= at)) || (p == P && o != lexElems))
      return err_GenerateErrorData(kCorruptProns);
    at = o;
  }
  Layout l;
  VX_TRY(NewLayout(byteUnits, static_cast<uint32_t>(lexElems), W + 1, P + 1, &l));
  uint8_t* lex = l.block + kTreeLexHeaderBytes;
  if (byteUnits) {
    memcpy(lex, s + kTreeLexHeaderBytes, static_cast<size_t>(lexElems));
  } else {
    uint16_t* lex16 = reinterpret_cast<uint16_t*>(lex);
    for (uint32_t i = 0; i < lexElems; ++i) lex16[i] = vx_GetU16LE(s + kTreeLexHeaderBytes + 2 * i);
  }
  m_info = TreeCtxInfo{
      L, W, P, vx_GetU32LE(s + kTreeLexStartWordAt), vx_GetU32LE(s + kTreeLexStopWordAt), byteUnits ? 1u : 0u};
  Adopt(l, static_cast<uint32_t>(lexElems));
  // Copied unchanged: the new capacity is W + 1, the same base the stored entries use.
  for (uint32_t w = 0; w <= W; ++w) m_bow[w] = vx_GetU32LE(bow + 4 * w);
  uint32_t* offsets = m_bow + m_bowCap;
  for (uint32_t p = 0; p <= P; ++p) offsets[p] = vx_GetU32LE(off + 4 * p);
  return kOk;
}

}  // namespace orvex
