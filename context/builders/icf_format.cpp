/*
 * Measures, validates, byte-swaps and repacks flat context records. Extents turns a record's
 * counts into 64-bit end offsets, and the swapper and the checker compare these with the available
 * size before they touch a table. The checker comes first: it swaps a record of the other byte
 * order in place, then fills an access table whose offsets and indexes it has verified. The
 * converter relies on those checks, so it must be given a table that the checker filled.
 */
#include "context/builders/icf_format.h"

#include <cstring>

namespace orvex {

namespace {

// With swapped set, bytes 00 00 00 06 read as 6; the little-endian read gives 0x06000000.
uint32_t GetU32(const uint8_t* p, bool swapped) {
  return swapped ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]) : vx_GetU32LE(p);
}

// Rounds 5 up to 6 and leaves 6 alone. An even number of u16 entries keeps the u32 table behind
// them on a 4-byte boundary.
uint64_t Even(uint64_t n) { return (n + 1) & ~uint64_t(1); }

// Byte extents of a record's parts, computed in 64 bits from its counts.
struct Layout {
  uint64_t lexEnd;
  uint64_t bowEnd;
  uint64_t propEnd;
  uint64_t syntaxEnd;
};

// With 5 units, 2 words, 2 pronunciations and 1 link in the 16-bit form, the lexicon ends at 184 +
// 2 * 8 = 200, the begin-of-words table at 200 + 4 * 6 = 224, the properties at 228 and the syntax
// at 228 + 4 * 4 = 244.
Layout Extents(uint64_t units, uint64_t words, uint64_t prons, uint64_t links, bool byteUnits) {
  Layout l{};
  // The byte form adds one for its marker and leaves out prons, because it stores no kind entries.
  l.lexEnd = byteUnits ? kAsrSpiHeaderSize + ((units + 1 + 3) & ~uint64_t(3)) : kAsrSpiHeaderSize + 2 * Even(units + prons);
  l.bowEnd = l.lexEnd + 4 * (words + prons + 2);
  l.propEnd = l.bowEnd + (byteUnits ? ((words + 3) & ~uint64_t(3)) : 2 * Even(words));
  l.syntaxEnd = l.propEnd + (links != 0 ? 4 * (words + 1 + links) : 0);
  return l;
}

}  // namespace

void Swap(uint8_t* memory, uint32_t count, uint32_t width) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* item = memory + uint64_t(i) * width;
    for (uint32_t a = 0, b = width - 1; a < b; ++a, --b) {
      const uint8_t t = item[a];
      item[a] = item[b];
      item[b] = t;
    }
  }
}

// Works in both directions: the order in which the version reads as 6 is taken as the record's
// current one.
uint32_t Asr_SwapASRSPIContext(uint8_t* record, uint32_t size) {
  if (size < kAsrSpiHeaderSize) return kAsrSpiSwapBadLayout;
  bool swapped = false;
  if (GetU32(record, false) != kAsrSpiContextVersion) {
    if (GetU32(record, true) != kAsrSpiContextVersion) return kAsrSpiSwapBadVersion;
    swapped = true;
  }
  const uint32_t total = GetU32(record + kAsrSpiOffSize, swapped);
  const uint32_t units = GetU32(record + kAsrSpiOffUnits, swapped);
  const uint32_t words = GetU32(record + kAsrSpiOffWords, swapped);
  const uint32_t prons = GetU32(record + kAsrSpiOffProns, swapped);
  const uint32_t links = GetU32(record + kAsrSpiOffLinks, swapped);
  const uint64_t end = total < size ? total : size;
  const bool byteUnits = record[kAsrSpiHeaderSize] == kAsrSpiByteLexMarker && end > kAsrSpiHeaderSize;
  const Layout l = Extents(units, words, prons, links, byteUnits);
  // Everything that will be swapped must be there.
  if (total < kAsrSpiHeaderSize || l.bowEnd > end) return kAsrSpiSwapBadLayout;
  // A total other than bowEnd means that more tables follow, so the properties, and the syntax if
  // there are links, must fit as well.
  const bool tail = l.bowEnd != total;
  if (tail && l.syntaxEnd > end) return kAsrSpiSwapBadLayout;

  // Bytes 8 to 135 keep their order. The counts are reversed along with the header, so the steps
  // below use the values read earlier.
  Swap(record, 2, 4);
  Swap(record + kAsrSpiOffHeaderWords, (kAsrSpiHeaderSize - kAsrSpiOffHeaderWords) / 4, 4);
  if (!byteUnits) Swap(record + kAsrSpiHeaderSize, uint32_t(Even(uint64_t(units) + prons)), 2);
  Swap(record + l.lexEnd, words + prons + 2, 4);
  if (!tail) return kAsrSpiSwapOk;
  if (!byteUnits) Swap(record + l.bowEnd, uint32_t(Even(words)), 2);
  if (links != 0) Swap(record + l.propEnd, words + links + 1, 4);
  return kAsrSpiSwapOk;
}

Error Asr_CheckASRSPIContext(uint8_t* record, uint32_t size, ContextV2Table* table) {
  if (record == nullptr || size < kAsrSpiHeaderSize) return err_GenerateErrorData("the icf context record is truncated");
  const uint32_t version = vx_GetU32LE(record + kAsrSpiOffVersion);
  if (version != kAsrSpiContextVersion) {
    const uint32_t r = Asr_SwapASRSPIContext(record, size);
    if (r == kAsrSpiSwapBadVersion) return err_GenerateErrorVersion(kAsrSpiContextVersion, version);
    if (r != kAsrSpiSwapOk) return err_GenerateErrorData("the icf context record does not fit its size");
  }
  // Filled locally and copied out at the end, so a failed check leaves the caller's table
  // untouched.
  ContextV2Table t;
  t.record = record;
  t.size = vx_GetU32LE(record + kAsrSpiOffSize);
  t.nbrUnits = vx_GetU32LE(record + kAsrSpiOffUnits);
  t.nbrWords = vx_GetU32LE(record + kAsrSpiOffWords);
  t.nbrProns = vx_GetU32LE(record + kAsrSpiOffProns);
  t.nbrLinks = vx_GetU32LE(record + kAsrSpiOffLinks);
  t.startWord = vx_GetU32LE(record + kAsrSpiOffStartWord);
  t.stopWord = vx_GetU32LE(record + kAsrSpiOffStopWord);
  t.typeBits = vx_GetU32LE(record + kAsrSpiOffTypeBits);
  if (t.size < kAsrSpiHeaderSize || t.size > size)
    return err_GenerateErrorData("the icf context record does not fit its size");
  const Layout l = Extents(t.nbrUnits, t.nbrWords, t.nbrProns, t.nbrLinks, false);
  if (l.bowEnd > t.size) return err_GenerateErrorData("the icf context record does not fit its size");
  t.bowOffset = uint32_t(l.lexEnd);
  if (l.bowEnd != t.size) {
    if (l.propEnd > t.size) return err_GenerateErrorData("the icf context record does not fit its size");
    t.propOffset = uint32_t(l.bowEnd);
    if (t.nbrLinks != 0) {
      if (l.syntaxEnd > t.size) return err_GenerateErrorData("the icf context record does not fit its size");
      t.syntaxOffset = uint32_t(l.propEnd);
    }
  }

  // Word entries: a rising run from W + 1 within the pronunciation offsets.
  const uint64_t firstPron = uint64_t(t.nbrWords) + 1;
  // With 2 words and 3 pronunciations the first entry must be 3 and none may exceed 6. Equal
  // neighbours are accepted and give a word without pronunciations.
  if (t.BeginOfWords(0) != firstPron) return err_GenerateErrorData("the icf begin-of-words table is invalid");
  for (uint32_t w = 0; w < t.nbrWords; ++w) {
    const uint32_t next = t.BeginOfWords(w + 1);
    if (next < t.BeginOfWords(w) || next > firstPron + t.nbrProns)
      return err_GenerateErrorData("the icf begin-of-words table is invalid");
  }
  // Pronunciations: each at least its kind entry, all inside the lexicon.
  const uint64_t lexEntries = uint64_t(t.nbrUnits) + t.nbrProns;
  for (uint32_t k = 0; k < t.nbrProns; ++k) {
    // Added in 64 bits so that an offset of 0xFFFFFFFF cannot wrap to 0 and pass. As the offsets
    // rise, the one bound on the last of them covers the rest.
    if (uint64_t(t.PronOffset(k)) + 1 > t.PronOffset(k + 1))
      return err_GenerateErrorData("the icf pronunciation offsets are invalid");
  }
  if (t.PronOffset(t.nbrProns) > lexEntries) return err_GenerateErrorData("the icf pronunciation offsets are invalid");
  // Syntax: rising offsets into the successor entries, successors below W.
  if (t.syntaxOffset != 0) {
    const uint64_t firstLink = uint64_t(t.nbrWords) + 1;
    if (t.SyntaxEntry(0) < firstLink) return err_GenerateErrorData("the icf syntax is invalid");
    for (uint32_t w = 0; w < t.nbrWords; ++w) {
      const uint32_t next = t.SyntaxEntry(w + 1);
      if (next < t.SyntaxEntry(w) || next > firstLink + t.nbrLinks) return err_GenerateErrorData("the icf syntax is invalid");
    }
    for (uint32_t i = 0; i < t.nbrLinks; ++i) {
      if (t.SyntaxEntry(uint32_t(firstLink) + i) >= t.nbrWords)
        return err_GenerateErrorData("the icf syntax names a word that does not exist");
    }
  }
  *table = t;
  return kOk;
}

namespace {

// The byte form has no place for a kind or for a value above 255, so a single pronunciation that
// needs either keeps the whole record wide.
bool CanNarrow(const ContextV2Table& t) {
  for (uint32_t k = 0; k < t.nbrProns; ++k) {
    if (t.PronKind(k) != kAsrSpiKindSpeechUnits) return false;
    uint32_t first = 0, end = 0;
    t.PronUnits(k, &first, &end);
    for (uint32_t i = first; i < end; ++i)
      if (t.LexEntry(i) > 0xFFu) return false;
  }
  return true;
}

}  // namespace

uint32_t Asr_ConvertASRSPIContextForTreeDP(const ContextV2Table& t, uint8_t* out, uint32_t* size, bool withWordProps,
                                           bool keepWide) {
  const bool narrow = !keepWide && CanNarrow(t);
  const uint64_t W = t.nbrWords, P = t.nbrProns, units = t.nbrUnits;
  uint64_t need = 0;
  if (narrow) {
    // Marker and units together are rounded up to four bytes: 6 units take 8 bytes, 8 units take
    // 12.
    need = kAsrSpiHeaderSize + ((units + 4) & ~uint64_t(3)) + 4 * (W + P + 2) + (withWordProps ? W : 0);
  } else {
    need = t.bowOffset + 4 * (W + P + 2);
    if (withWordProps) need = (need + 2 * W + 3) & ~uint64_t(3);
  }
  if (need > 0xFFFFFFFFu) return kAsrSpiConvertBadSize;
  if (narrow) {
    // The units of the pronunciations must be those the header counts.
    uint64_t sum = 0;
    // The 1 is the kind entry. The output is sized from the header's count but filled by
    // pronunciation length, so the two must agree before anything is written.
    for (uint32_t k = 0; k < P; ++k) sum += t.PronOffset(k + 1) - t.PronOffset(k) - 1;
    if (sum != units) return kAsrSpiConvertBadSize;
  }
  if (out == nullptr) {
    *size = uint32_t(need);
    return kAsrSpiConvertOk;
  }
  if (*size != need) return kAsrSpiConvertBadSize;
  std::memset(out, 0, size_t(need));
  std::memcpy(out, t.record, kAsrSpiHeaderSize);
  uint32_t at = kAsrSpiHeaderSize;
  if (!narrow) {
    // Header, lexicon and begin-of-words table as they are.
    const uint32_t copy = t.bowOffset + 4 * uint32_t(W + P + 2);
    std::memcpy(out, t.record, copy);
    at = copy;
    if (withWordProps) {
      for (uint32_t w = 0; w < W; ++w) vx_PutU16LE(out + at + 2 * w, t.WordProp(w));
    }
  } else {
    out[at++] = kAsrSpiByteLexMarker;
    for (uint32_t k = 0; k < P; ++k) {
      uint32_t first = 0, end = 0;
      t.PronUnits(k, &first, &end);
      for (uint32_t i = first; i < end; ++i) out[at++] = uint8_t(t.LexEntry(i));
    }
    at = kAsrSpiHeaderSize + uint32_t((units + 4) & ~uint64_t(3));
    for (uint32_t w = 0; w <= W; ++w) vx_PutU32LE(out + at + 4 * w, t.BeginOfWords(w));
    at += 4 * uint32_t(W + 1);
    // Offsets are rebuilt because the kind entries are gone and the marker takes position 0:
    // pronunciations of 3 and 2 units give 1, 4 and 6, and the last must equal units + 1.
    uint32_t offset = 1;
    for (uint32_t k = 0; k <= P; ++k) {
      vx_PutU32LE(out + at + 4 * k, offset);
      if (k < P) {
        uint32_t first = 0, end = 0;
        t.PronUnits(k, &first, &end);
        offset += end - first;
      }
    }
    if (offset != units + 1) return kAsrSpiConvertBadLexEnd;
    at += 4 * uint32_t(P + 1);
    if (withWordProps) {
      for (uint32_t w = 0; w < W; ++w) out[at + w] = uint8_t(t.WordProp(w));
    }
  }
  // The copied header still describes the source record, whose size differs and whose syntax was
  // not carried over.
  vx_PutU32LE(out + kAsrSpiOffSize, uint32_t(need));
  vx_PutU32LE(out + kAsrSpiOffLinks, 0);
  return kAsrSpiConvertOk;
}

}  // namespace orvex
