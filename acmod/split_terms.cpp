/*
 * Turns each input terminal into one or more output terminals, collected in a growing Output
 * block. SplitOne first gets the word count from OrthographicWords, then lets Cut divide each
 * transcription, trying the double markers before the single one. The resulting fragments carry
 * their word index and are regrouped by word at the end; a count that does not match makes CopyOne
 * take the terminal over unsplit. CopyTermSeq fills the same kind of block through CopyOne alone.
 * Results go back through ReturnSplitTermSeq of an object with the same allocator, which finds the
 * count in the record before the first terminal.
 */
#include "acmod/split_terms.h"

#include <cstring>

#include "platform/text/utf.h"

namespace orvex {

namespace {

constexpr char kOnlyPhonetic[] = "Supported only VX_TRANSTYPE_PHONETIC type of transcriptions";

int TrueSplit(const char*, void*) { return 1; }
int FalseSplit(const char*, void*) { return 0; }

// Adds the NUL itself, so n excludes it and s may be null when n is 0; the result is then a
// one-byte empty text. *out is set on success only.
Error CopyText(OOCAllocator& a, const char* s, size_t n, char** out) {
  char* t = nullptr;
  VX_TRY(a.MallocArray(n + 1, &t));
  if (n != 0) std::memcpy(t, s, n);
  t[n] = 0;
  *out = t;
  return kOk;
}

// Length of a transcription's text: up to its NUL, within its size.
uint32_t TextLength(const VX_TRANSCRIPTION& t) {
  if (t.data == nullptr) return 0;
  // The search is bounded by size because the text may lack a NUL: "ab", NUL, "cd" with size 5
  // gives 2, while "abc" with size 3 gives 3.
  const void* nul = std::memchr(t.data, 0, t.size);
  return nul != nullptr ? static_cast<uint32_t>(static_cast<const char*>(nul) - static_cast<const char*>(t.data))
                        : t.size;
}

}  // namespace

// The orthographic words of one terminal, each a separate text.
struct SplitTerms::Words {
  OOCAllocator* a = nullptr;
  char** w = nullptr;
  // Counts the texts stored so far, so the destructor also cleans up after a split that failed
  // halfway.
  uint32_t n = 0;
  ~Words() {
    for (uint32_t i = 0; i < n; ++i) a->Free(w[i]);
    a->Free(w);
  }
};

// The output block under construction.
struct SplitTerms::Output {
  // There is no destructor here: on failure the user of Output must pass the block to
  // ReturnSplitTermSeq.
  OOCAllocator* a = nullptr;
  VX_TERMINAL* block = nullptr;  // block[0] holds the count in its first word
  uint32_t n = 0;
  uint32_t capacity = 0;
  Error Add(VX_TERMINAL** t) {
    // Slot 0 is the count record, so the new terminal goes to slot n + 1. With capacity 4, three
    // terminals fit and the fourth grows the block to 8. Growing may move the block, which
    // invalidates pointers from earlier Add calls.
    if (n + 1 >= capacity) {
      uint32_t grown = capacity == 0 ? 4 : capacity * 2;
      VX_TRY(a->ReallocArray(&block, grown));
      capacity = grown;
    }
    *t = &block[1 + n++];
    **t = VX_TERMINAL{nullptr, 0, nullptr, 0};
    return kOk;
  }
};

void SplitTerms::ReturnSplitTermSeq(VX_TERMINAL* records) {
  if (records == nullptr) return;
  // The caller holds the address of the second record, so step back to the start of the
  // allocation, where the count is.
  VX_TERMINAL* block = records - 1;
  uint32_t n = static_cast<uint32_t>(block->reserved);
  for (uint32_t i = 0; i < n; ++i) {
    m_pAlloc->Free(const_cast<char*>(records[i].orthography));
    for (uint32_t j = 0; j < records[i].nbrTranscriptions; ++j)
      m_pAlloc->Free(const_cast<void*>(records[i].transcriptions[j].data));
    m_pAlloc->Free(const_cast<VX_TRANSCRIPTION*>(records[i].transcriptions));
  }
  m_pAlloc->Free(block);
}

Error SplitTerms::CopyOne(const VX_TERMINAL& t, Output& out) {
  // Checked before Add, so a refused terminal leaves no record behind.
  for (uint32_t j = 0; j < t.nbrTranscriptions; ++j)
    if (t.transcriptions[j].type != VX_TRANSTYPE_PHONETIC) return err_GenerateErrorData(kOnlyPhonetic);
  VX_TERMINAL* o = nullptr;
  VX_TRY(out.Add(&o));
  const char* orth = t.orthography != nullptr ? t.orthography : "";
  char* text = nullptr;
  VX_TRY(CopyText(*m_pAlloc, orth, std::strlen(orth), &text));
  // Each allocation is hooked into the record as soon as it succeeds, so ReturnSplitTermSeq can
  // release a partly copied terminal.
  o->orthography = text;
  o->reserved = t.reserved;
  if (t.nbrTranscriptions == 0) return kOk;
  VX_TRANSCRIPTION* trs = nullptr;
  VX_TRY(m_pAlloc->CallocArray(t.nbrTranscriptions, &trs));
  o->transcriptions = trs;
  for (uint32_t j = 0; j < t.nbrTranscriptions; ++j) {
    uint32_t len = TextLength(t.transcriptions[j]);
    char* copy = nullptr;
    VX_TRY(CopyText(*m_pAlloc, static_cast<const char*>(t.transcriptions[j].data), len, &copy));
    // The stored size includes the NUL: "ab" gets size 3, whatever size the input declared.
    trs[j] = VX_TRANSCRIPTION{VX_TRANSTYPE_PHONETIC, copy, len + 1};
    o->nbrTranscriptions = j + 1;
  }
  return kOk;
}

Error SplitTerms::OrthographicWords(const char* orth, const char* splitChars, Words* w) {
  // Set before any return, because the destructor of Words calls Free through it even when no word
  // was stored.
  w->a = m_pAlloc;
  // A null orthography gives zero words, unlike an empty one, which gives one empty word; SplitOne
  // then takes the count from the first transcription.
  if (orth == nullptr) return kOk;
  // Bytes suffice for the blank, since no byte of a multi-byte UTF-8 sequence equals it. Other
  // splitting characters may be multi-byte themselves, hence the UCS-2 path.
  const bool blanks = splitChars == nullptr || std::strcmp(splitChars, " ") == 0;
  // Both paths work on units: bytes with the blank, or UCS-2 letters.
  uint16_t* chars = nullptr;
  uint16_t* text = nullptr;
  size_t nChars = 1, nText = std::strlen(orth);
  Error e;
  if (!blanks) {
    if (utf8_to_ucs2(splitChars, nullptr, 0, &nChars)) return err_GenerateErrorData("invalid splitting character string");
    e = m_pAlloc->MallocArray(nChars + 1, &chars);
    if (!e) e = utf8_to_ucs2(splitChars, chars, nChars + 1, &nChars);
    if (!e) e = utf8_to_ucs2(orth, nullptr, 0, &nText);
    if (!e) e = m_pAlloc->MallocArray(nText + 1, &text);
    if (!e) e = utf8_to_ucs2(orth, text, nText + 1, &nText);
  }
  auto unit = [&](size_t i) -> uint32_t { return blanks ? static_cast<uint8_t>(orth[i]) : text[i]; };
  auto isSplit = [&](uint32_t c) {
    if (blanks) return c == ' ';
    for (size_t k = 0; k < nChars; ++k)
      if (chars[k] == c) return true;
    return false;
  };
  // Words are separated by at least one unit, so this is enough: "a b c" has 5 units and 3 words,
  // and 5 / 2 + 2 gives 4 slots.
  if (!e) e = m_pAlloc->CallocArray(nText / 2 + 2, &w->w);
  size_t i = 0;
  while (!e && i < nText && isSplit(unit(i))) ++i;
  bool any = false;
  // The test of any forces one pass for an empty or all-blank text, which yields a single empty
  // word. Runs of splitting characters count as one, so "a  b " gives two words.
  while (!e && (i < nText || !any)) {
    size_t b = i;
    while (i < nText && !isSplit(unit(i))) ++i;
    char* word = nullptr;
    if (blanks) {
      e = CopyText(*m_pAlloc, orth + b, i - b, &word);
    } else {
      // Ends the word in place for the conversion. At the end of the text this is the extra unit
      // allocated above. The unit is put back because the skipping loop below still has to see it.
      uint16_t saved = text[i];
      text[i] = 0;
      e = ucs2_str_to_utf8(*m_pAlloc, text + b, &word);
      text[i] = saved;
    }
    if (!e) w->w[w->n++] = word;
    any = true;
    while (i < nText && isSplit(unit(i))) ++i;
  }
  m_pAlloc->Free(chars);
  m_pAlloc->Free(text);
  return e;
}

// Cuts a phonetic text into its word parts (see the top of the header);
// *parts is an array of new texts, freed by the caller.
Error SplitTerms::Cut(const char* text, uint32_t len, bool secondCut, Fragment** parts, uint32_t* n) {
  *parts = nullptr;
  *n = 0;
  Fragment* p = nullptr;
  // Every marker but a final one takes up at least two characters with what follows it, which
  // bounds the parts: "_a_" gives 3 parts in the second cut, and 3 / 2 + 2 is 3.
  VX_TRY(m_pAlloc->CallocArray(len / 2 + 2, &p));
  char* cur = nullptr;
  Error e = m_pAlloc->MallocArray(size_t{len} + 3, &cur);
  const bool marked = std::strstr(text, "__") != nullptr || std::strstr(text, "##") != nullptr;
  // A text enclosed in '#' passes the enclosure on to each part: "#ab__cd#" becomes "#ab#" and
  // "#cd#".
  const bool wrap = len != 0 && text[0] == '#' && text[len - 1] == '#';
  uint32_t k = 0, count = 0;
  auto flush = [&](bool cutAfter) -> Error {
    if (cutAfter && wrap) cur[k++] = '#';
    char* t = nullptr;
    VX_TRY(CopyText(*m_pAlloc, cur, k, &t));
    p[count++] = Fragment{t, k + 1, 0};
    k = 0;
    if (cutAfter && wrap) cur[k++] = '#';
    return kOk;
  };
  // Without a double marker the first cut returns the text unchanged as its single part, leading
  // '#' and blanks included.
  if (!e && !secondCut && !marked) {
    std::memcpy(cur, text, len);
    k = len;
    e = flush(false);
  } else if (!e) {
    // Leading marks and blanks are dropped here; for an enclosed text one '#' is put back below.
    uint32_t i = 0;
    while (i < len && (text[i] == '#' || text[i] == ' ')) ++i;
    if (wrap) cur[k++] = '#';
    while (!e && i < len) {
      bool dd = text[i] == '#' && i + 1 < len && text[i + 1] == '#';
      bool uu = text[i] == '_' && i + 1 < len && text[i + 1] == '_';
      if (!secondCut && (dd || uu)) {
        e = flush(true);
        i += 2;
      } else if (secondCut && text[i] == '_') {
        // In the second cut "_" and "__" both separate words, while "##" shrinks to a plain '#':
        // "a_b##c" gives "a" and "b#c", where the first cut gave "a_b" and "c".
        e = flush(true);
        i += uu ? 2 : 1;
      } else if (secondCut && dd) {
        cur[k++] = '#';
        i += 2;
      } else {
        cur[k++] = text[i++];
      }
    }
    // No closing '#' is added, as an enclosed text has already supplied its own. A marker at the
    // very end leaves an empty last part: "a__" gives "a" and "".
    if (!e) e = flush(false);
  }
  m_pAlloc->Free(cur);
  if (e) {
    for (uint32_t j = 0; j < count; ++j) m_pAlloc->Free(p[j].text);
    m_pAlloc->Free(p);
    return e;
  }
  *parts = p;
  *n = count;
  return kOk;
}

Error SplitTerms::SplitOne(const VX_TERMINAL& t, const char* splitChars, uint32_t flags, SplitCallback callback,
                           void* data, Output& out) {
  Words words;
  VX_TRY(OrthographicWords(t.orthography, splitChars, &words));
  uint32_t wordCount = words.n;
  // The collected shares: at most one per part of every transcription.
  uint64_t capacity = 0;
  // Uses the same bound as Cut, summed in 64 bits so that many long transcriptions cannot wrap it
  // before the limit check.
  for (uint32_t j = 0; j < t.nbrTranscriptions; ++j) capacity += TextLength(t.transcriptions[j]) / 2 + 2;
  Fragment* fragments = nullptr;
  uint32_t nFragments = 0;
  if (capacity > 0xFFFFFFFu) return err_GenerateErrorResource();
  VX_TRY(m_pAlloc->CallocArray(static_cast<size_t>(capacity) + 1, &fragments));
  Error e;
  bool whole = t.nbrTranscriptions == 0;
  for (uint32_t j = 0; !e && !whole && j < t.nbrTranscriptions; ++j) {
    const VX_TRANSCRIPTION& tr = t.transcriptions[j];
    if (tr.type != VX_TRANSTYPE_PHONETIC) {
      e = err_GenerateErrorData(kOnlyPhonetic);
      break;
    }
    const char* text = tr.data != nullptr ? static_cast<const char*>(tr.data) : "";
    uint32_t len = TextLength(tr);
    Fragment* parts = nullptr;
    uint32_t n = 0;
    e = Cut(text, len, false, &parts, &n);
    // The finer cut is tried only when the first one misses the word count. The first parts are
    // released before, as Cut overwrites both outputs.
    if (!e && n != wordCount) {
      for (uint32_t k = 0; k < n; ++k) m_pAlloc->Free(parts[k].text);
      m_pAlloc->Free(parts);
      e = Cut(text, len, true, &parts, &n);
    }
    if (e) break;
    if (wordCount == 0 && j == 0) wordCount = n;
    // A single word needs no split, and a mismatch in one transcription spoils the whole terminal.
    // Either ends the loop, and the fragments gathered so far are released at the end.
    if (n != wordCount || wordCount == 1) whole = true;
    for (uint32_t w = 0; w < n; ++w) {
      bool take = !whole;
      // Size 1 is an empty text. "##" is an empty share of an enclosed text: "#a____b#" gives
      // "#a#", "##" and "#b#". Without a callback such shares are kept.
      if (take && callback != nullptr && (parts[w].size == 1 || std::strcmp(parts[w].text, "##") == 0))
        take = callback(w < words.n ? words.w[w] : "", data) != 0;
      // Duplicates are looked for within the same word only, so two words may share one
      // pronunciation.
      for (uint32_t q = 0; take && (flags & kSplitDropDuplicates) && q < nFragments; ++q)
        if (fragments[q].word == w && std::strcmp(fragments[q].text, parts[w].text) == 0) take = false;
      if (take) {
        fragments[nFragments++] = Fragment{parts[w].text, parts[w].size, w};
      } else {
        m_pAlloc->Free(parts[w].text);
      }
    }
    m_pAlloc->Free(parts);
  }
  if (!e && whole) {
    e = CopyOne(t, out);
  } else if (!e) {
    for (uint32_t w = 0; !e && w < wordCount; ++w) {
      VX_TERMINAL* o = nullptr;
      e = out.Add(&o);
      if (e) break;
      char* orth = nullptr;
      const char* src = w < words.n ? words.w[w] : "";
      e = CopyText(*m_pAlloc, src, std::strlen(src), &orth);
      if (e) break;
      o->orthography = orth;
      // The last word inherits the terminal's value and the earlier ones get all bits set: three
      // words get -1, -1 and t.reserved.
      o->reserved = w + 1 == wordCount ? t.reserved : static_cast<uintptr_t>(-1);
      uint32_t mine = 0;
      for (uint32_t q = 0; q < nFragments; ++q) mine += fragments[q].word == w;
      // A word whose shares were all dropped stays as a terminal without transcriptions, which
      // kSplitDropEmptyTerminals removes later.
      if (mine == 0) continue;
      VX_TRANSCRIPTION* trs = nullptr;
      e = m_pAlloc->CallocArray(mine, &trs);
      if (e) break;
      o->transcriptions = trs;
      for (uint32_t q = 0; q < nFragments; ++q) {
        if (fragments[q].word != w) continue;
        trs[o->nbrTranscriptions++] = VX_TRANSCRIPTION{VX_TRANSTYPE_PHONETIC, fragments[q].text, fragments[q].size};
        fragments[q].text = nullptr;  // owned by the output now
      }
    }
  }
  // Texts handed to the output were set to null above; what is left comes from a failure or from
  // falling back to the whole terminal.
  for (uint32_t q = 0; q < nFragments; ++q) m_pAlloc->Free(fragments[q].text);
  m_pAlloc->Free(fragments);
  return e;
}

Error SplitTerms::FetchSplitTermSeq2(const VX_TERMINAL* terminals, uint32_t count, const char* splitChars,
                                     uint32_t flags, SplitCallback callback, void* data, VX_TERMINAL** out,
                                     uint32_t* outCount) {
  *out = nullptr;
  *outCount = 0;
  if ((flags & ~(kSplitDropDuplicates | kSplitDropEmptyTerminals)) != 0) return err_GenerateErrorArg("flags");
  if (splitChars != nullptr && !utf8_check(splitChars))
    return err_GenerateErrorData("invalid splitting character string");
  Output o;
  o.a = m_pAlloc;
  Error e;
  VX_TERMINAL* dummy = nullptr;
  e = o.Add(&dummy);  // the count record
  // The Add call serves to allocate the block; resetting n lets the first real terminal use slot
  // 1. Even an empty input thus returns a non-null sequence.
  if (!e) o.n = 0;
  for (uint32_t i = 0; !e && i < count; ++i) e = SplitOne(terminals[i], splitChars, flags, callback, data, o);
  if (!e && (flags & kSplitDropEmptyTerminals)) {
    uint32_t k = 0;
    for (uint32_t i = 0; i < o.n; ++i) {
      VX_TERMINAL& t = o.block[1 + i];
      if (t.nbrTranscriptions == 0) {
        m_pAlloc->Free(const_cast<char*>(t.orthography));
        m_pAlloc->Free(const_cast<VX_TRANSCRIPTION*>(t.transcriptions));
        continue;
      }
      // Closes the gaps in place; k never passes i, so no unread terminal is overwritten.
      o.block[1 + k++] = t;
    }
    o.n = k;
  }
  // Written before the error check, because ReturnSplitTermSeq reads the number of terminals to
  // free from this record.
  if (o.block != nullptr) o.block[0] = VX_TERMINAL{nullptr, o.n, nullptr, 0};
  if (e) {
    if (o.block != nullptr) ReturnSplitTermSeq(o.block + 1);
    return e;
  }
  *out = o.block + 1;
  *outCount = o.n;
  return kOk;
}

Error SplitTerms::FetchSplitTermSeq(const VX_TERMINAL* terminals, uint32_t count, const char* splitChars,
                                    bool dropUnsure, VX_TERMINAL** out, uint32_t* outCount) {
  return FetchSplitTermSeq2(terminals, count, splitChars, dropUnsure ? kSplitDropDuplicates : 0,
                            dropUnsure ? FalseSplit : TrueSplit, nullptr, out, outCount);
}

Error SplitTerms::CopyTermSeq(const VX_TERMINAL* terminals, uint32_t count, VX_TERMINAL** out, uint32_t* outCount) {
  *out = nullptr;
  *outCount = 0;
  Output o;
  o.a = m_pAlloc;
  VX_TERMINAL* dummy = nullptr;
  Error e = o.Add(&dummy);
  if (!e) o.n = 0;
  for (uint32_t i = 0; !e && i < count; ++i) e = CopyOne(terminals[i], o);
  if (o.block != nullptr) o.block[0] = VX_TERMINAL{nullptr, o.n, nullptr, 0};
  if (e) {
    if (o.block != nullptr) ReturnSplitTermSeq(o.block + 1);
    return e;
  }
  *out = o.block + 1;
  *outCount = o.n;
  return kOk;
}

}  // namespace orvex
