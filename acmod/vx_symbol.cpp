/*
 * Splits phonetic words into symbols, expands bracketed alternatives and turns symbol strings into
 * speech-unit ids. The tokenizer and the converter share no state and meet in the symbol-string
 * format, where the closing blank matters because the converter drops a last symbol without one.
 * The converter runs its rule set over a copy of the string, then looks up the resulting symbols
 * in a table filled at creation. Input that cannot be converted gives kOk with a null result, so
 * callers must check the pointer as well as the error. Strings and ids may live in reused scratch
 * buffers, while expanded texts belong to the caller.
 */
#include "acmod/vx_symbol.h"

#include <cstring>

#include "acmod/p2su.h"
#include "platform/text/vxps.h"

namespace orvex {

namespace {

constexpr char kVowels[] = "iyuIYUeo$EO^@aA";
constexpr uint32_t kMaxAlternatives = 16;

// strchr also matches the terminating NUL of kVowels, so without the first test a zero byte would
// count as a vowel.
bool IsVowel(char c) { return c != 0 && std::strchr(kVowels, c) != nullptr; }

// First occurrence of pat (length n) in text[from, len), or -1.
int64_t Find(const char* text, uint32_t len, uint32_t from, const char* pat, uint32_t n) {
  // An empty pattern counts as not found, and n > len is ruled out before the loop adds to from.
  if (n == 0 || n > len) return -1;
  for (uint32_t i = from; i + n <= len; ++i)
    if (std::memcmp(text + i, pat, n) == 0) return i;
  return -1;
}

// Length of a NUL-terminated field of at most width bytes.
uint32_t FieldLength(const char* p, uint32_t width) {
  // A field that fills its whole width has no NUL, so strlen could run on into the next field.
  const void* nul = std::memchr(p, 0, width);
  return nul == nullptr ? width : static_cast<uint32_t>(static_cast<const char*>(nul) - p);
}

}  // namespace

// Grows to exactly n and never shrinks. The text may move, so pointers into the buffer must be
// taken again after a call.
Error TextBuffer::Reserve(OOCAllocator& alloc, uint32_t n) {
  if (n <= capacity) return kOk;
  VX_TRY(alloc.ReallocArray(&text, n));
  capacity = n;
  return kOk;
}

// ---- tokenizer ----

VXStringTokenizer::~VXStringTokenizer() {
  m_work.Free(*m_pAlloc);
  m_second.Free(*m_pAlloc);
}

Error VXStringTokenizer::Create(OOCAllocator& mem, OOCAllocator& own, VXStringTokenizer** out) {
  return OOC_CreateObject(
      mem, out,
      [&](VXStringTokenizer* t) {
        VX_TRY(t->m_work.Reserve(own, 50));
        return t->m_second.Reserve(own, 50);
      },
      &own);
}

// Works in two passes over the blank-free copy in m_second: the first call of str2vxps has no
// output buffer and measures, the second writes into m_work. A byte outside 32 to 126, or a copy
// not consumed to its end, leaves *out null and the length 0 with kOk.
Error VXStringTokenizer::TokenizeVXString(const char* word, const char** out) {
  *out = nullptr;
  m_length = 0;
  uint32_t n = 0;
  for (const char* p = word; *p != 0; ++p, ++n)
    if (static_cast<unsigned char>(*p) < 32 || static_cast<unsigned char>(*p) > 126) return kOk;
  // The count n still includes blanks, so it is an upper bound for the copy; the extra byte is for
  // the NUL.
  VX_TRY(m_second.Reserve(*m_pAlloc, n + 1));
  uint32_t k = 0;
  for (const char* p = word; *p != 0; ++p)
    if (*p != ' ') m_second.text[k++] = *p;
  m_second.text[k] = 0;
  size_t written = 0, consumed = 0;
  uint32_t symbols = 0;
  VX_TRY(str2vxps(m_second.text, nullptr, 0, &written, &consumed, &symbols));
  if (consumed != k) return kOk;
  VX_TRY(m_work.Reserve(*m_pAlloc, static_cast<uint32_t>(written) + 1));
  VX_TRY(str2vxps(m_second.text, m_work.text, m_work.capacity, &written, &consumed, &symbols));
  m_length = static_cast<uint32_t>(written);
  // Reordering needs a source apart from its target, so the symbol string is copied back to
  // m_second, whose blank-free word is no longer needed. Strings without a mark skip this.
  if (std::strchr(m_work.text, '\'') != nullptr) {
    VX_TRY(m_second.Reserve(*m_pAlloc, m_length + 1));
    std::memcpy(m_second.text, m_work.text, m_length + 1);
    VX_TRY(MoveStressMarks());
  }
  *out = m_work.text;
  return kOk;
}

// Stress marks stand directly before the vowel they stress: a primary mark
// followed by another mark is dropped; then each mark in turn, from left to
// right, moves right to the symbol holding the first vowel after it, a
// second primary mark on one vowel is removed, and a mark with no vowel
// after it goes. The symbols are handled as a token list so that every mark
// is treated exactly once.
Error VXStringTokenizer::MoveStressMarks() {
  // Tokens are offsets into this copy, so m_work can be rewritten from the start while they are
  // still read.
  const char* s = m_second.text;  // the symbol string, copied
  struct Token {
    uint32_t start, len;
    bool done;
  };
  // Each token ends at a blank, so the number of blanks bounds the number of tokens.
  uint32_t n = 0;
  for (uint32_t i = 0; i < m_length; ++i) n += s[i] == ' ';
  Token* tok = nullptr;
  VX_TRY(m_pAlloc->MallocArray(size_t{n} + 1, &tok));
  uint32_t count = 0;
  for (uint32_t i = 0, b = 0; i < m_length; ++i) {
    if (s[i] != ' ') continue;
    if (i > b) tok[count++] = Token{b, i - b, false};
    b = i + 1;
  }
  // A token starting with the quote is a mark; the primary mark is the quote alone, so "'2" is a
  // mark but not a primary one.
  auto isMark = [&](uint32_t t) { return s[tok[t].start] == '\''; };
  auto isPrimary = [&](uint32_t t) { return isMark(t) && tok[t].len == 1; };
  auto erase = [&](uint32_t t) {
    std::memmove(tok + t, tok + t + 1, (count - t - 1) * sizeof(Token));
    --count;
  };
  // After an erase t stays put, because the mark that moved up may be followed by yet another: "'
  // ' '2 a" loses both primaries and becomes "'2 a".
  for (uint32_t t = 0; t + 1 < count;) {
    if (isPrimary(t) && isMark(t + 1)) erase(t);
    else ++t;
  }
  for (uint32_t t = 0; t < count;) {
    if (!isMark(t) || tok[t].done) {
      ++t;
      continue;
    }
    // Set before any move, so that a mark met again further right is stepped over and not moved
    // twice.
    tok[t].done = true;
    uint32_t v = t + 1;
    while (v < count) {
      bool vowel = false;
      for (uint32_t k = 0; k < tok[v].len && !vowel; ++k) vowel = IsVowel(s[tok[v].start + k]);
      if (vowel) break;
      ++v;
    }
    if (v == count) {
      erase(t);
    } else if (v == t + 1) {
      // No symbol lies between mark and vowel, so the mark already stands where it belongs.
      ++t;
    } else if (isPrimary(t) && isPrimary(v - 1)) {
      // Another primary already stands directly before the vowel, so this one would be a
      // duplicate.
      erase(t);
    } else {
      // Tokens t + 1 to v - 1 slide left by one and the mark takes slot v - 1. For "' s t a" t is
      // 0 and v is 3: two tokens move, giving "s t ' a". t is not advanced, since a new token now
      // stands there.
      Token mark = tok[t];
      std::memmove(tok + t, tok + t + 1, (v - 1 - t) * sizeof(Token));
      tok[v - 1] = mark;
    }
  }
  uint32_t k = 0;
  for (uint32_t t = 0; t < count; ++t) {
    // Tokens were only reordered or removed, so the result never exceeds the old length and m_work
    // needs no growth.
    std::memcpy(m_work.text + k, s + tok[t].start, tok[t].len);
    k += tok[t].len;
    m_work.text[k++] = ' ';
  }
  m_work.text[k] = 0;
  m_length = k;
  m_pAlloc->Free(tok);
  return kOk;
}

namespace {

// Position of the ")" that closes the group opened at open, or -1. A ")"
// after "%" does not close, and %"..." spans are skipped.
int64_t CloseOf(const char* t, uint32_t len, uint32_t open) {
  int depth = 0;
  for (uint32_t i = open; i < len; ++i) {
    if (t[i] == '%' && i + 1 < len && t[i + 1] == '"') {
      // An unclosed span makes the whole group count as unclosed. Otherwise i jumps to the closing
      // quote and the loop steps past it.
      const void* q = std::memchr(t + i + 2, '"', len - i - 2);
      if (q == nullptr) return -1;
      i = static_cast<uint32_t>(static_cast<const char*>(q) - t);
      continue;
    }
    if (t[i] == '(') ++depth;
    if (t[i] == ')' && !(i > 0 && t[i - 1] == '%')) {
      if (--depth == 0) return i;
    }
  }
  return -1;
}

// Owns its texts only by convention: there is no destructor, so ExpandPhoneticMultiples must free
// the items or hand them on.
struct AltList {
  char* items[kMaxAlternatives];
  uint32_t count = 0;
};

// Joins three pieces that need not be NUL-terminated and ends the result with two NULs, hence the
// 2 in the size.
Error NewText(OOCAllocator& a, const char* p1, uint32_t n1, const char* p2, uint32_t n2, const char* p3, uint32_t n3,
              char** out) {
  char* t = nullptr;
  VX_TRY(a.MallocArray(size_t{n1} + n2 + n3 + 2, &t));
  std::memcpy(t, p1, n1);
  std::memcpy(t + n1, p2, n2);
  std::memcpy(t + n1 + n2, p3, n3);
  t[n1 + n2 + n3] = 0;
  t[n1 + n2 + n3 + 1] = 0;
  *out = t;
  return kOk;
}

// Expands text into list (keeping the first kMaxAlternatives); the depth of
// the recursion is bounded by the number of groups in the text.
Error Expand(OOCAllocator& a, const char* t, uint32_t len, AltList* list, bool* none) {
  const void* open = std::memchr(t, '(', len);
  if (open == nullptr) {
    // A bar outside any group is no alternative: such a text adds nothing to the list, yet is not
    // an error.
    if (std::memchr(t, '|', len) != nullptr) return kOk;
    if (list->count == kMaxAlternatives) return kOk;
    // Counted only once made: a failed copy leaves no entry to free.
    char* text = nullptr;
    VX_TRY(NewText(a, t, len, "", 0, "", 0, &text));
    list->items[list->count++] = text;
    return kOk;
  }
  uint32_t o = static_cast<uint32_t>(static_cast<const char*>(open) - t);
  int64_t c = CloseOf(t, len, o);
  if (c < 0) {
    *none = true;
    return kOk;
  }
  uint32_t close = static_cast<uint32_t>(c);
  uint32_t start = o + 1;
  int depth = 0;
  // Running up to and including close lets the last alternative end like the others. Bars inside a
  // nested group have depth above 0 and stay in the text: "(a(b|c)|d)" splits into "a(b|c)" and
  // "d".
  for (uint32_t i = o + 1; i <= close && list->count < kMaxAlternatives; ++i) {
    if (i < close && t[i] == '(') ++depth;
    if (i < close && t[i] == ')' && !(t[i - 1] == '%')) --depth;
    if (i == close || (t[i] == '|' && depth == 0)) {
      char* alt = nullptr;
      VX_TRY(NewText(a, t, o, t + start, i - start, t + close + 1, len - close - 1, &alt));
      Error e = Expand(a, alt, static_cast<uint32_t>(std::strlen(alt)), list, none);
      // Freed before the error is passed on, so a failed recursion does not leak the intermediate
      // text.
      a.Free(alt);
      VX_TRY(e);
      start = i + 1;
    }
  }
  return kOk;
}

}  // namespace

// With underscore set, each alternative holding "_" also gets a rewritten variant, placed after
// all the plain texts. These come on top of the kMaxAlternatives limit, so the array can hold
// twice that many.
Error VXStringTokenizer::ExpandPhoneticMultiples(OOCAllocator& alloc, const char* text, bool underscore,
                                                 uint32_t* count, char*** out) {
  *count = 0;
  *out = nullptr;
  AltList list;
  bool none = false;
  Error e = Expand(alloc, text, static_cast<uint32_t>(std::strlen(text)), &list, &none);
  uint32_t extra = 0;
  if (!e && !none && underscore)
    for (uint32_t i = 0; i < list.count; ++i) extra += std::strchr(list.items[i], '_') != nullptr;
  char** arr = nullptr;
  if (!e && !none && list.count != 0) e = alloc.MallocArray(list.count + extra, &arr);
  uint32_t n = list.count;
  for (uint32_t i = 0; !e && !none && i < list.count && underscore; ++i) {
    const char* s = list.items[i];
    if (std::strchr(s, '_') == nullptr) continue;
    // Blanks removed, every inner "_" becomes "##".
    uint32_t len = static_cast<uint32_t>(std::strlen(s));
    char* t = nullptr;
    // Each character becomes at most two, and two NULs follow.
    e = alloc.MallocArray(size_t{len} * 2 + 2, &t);
    if (e) break;
    uint32_t k = 0;
    for (uint32_t j = 0; j < len; ++j) {
      if (s[j] == ' ') continue;
      // An underscore at either end of the text is kept as it is: "_a_b" becomes "_a##b".
      if (s[j] == '_' && j != 0 && j + 1 != len) {
        t[k++] = '#';
        t[k++] = '#';
      } else {
        t[k++] = s[j];
      }
    }
    t[k] = 0;
    t[k + 1] = 0;
    arr[n++] = t;
  }
  // The first list.count slots of arr are not filled yet, so plain texts are freed through list
  // and only the variants through arr. An empty list also ends here, with kOk and a null array.
  if (e || none || list.count == 0) {
    for (uint32_t i = list.count; arr != nullptr && i < n; ++i) alloc.Free(arr[i]);
    for (uint32_t i = 0; i < list.count; ++i) alloc.Free(list.items[i]);
    alloc.Free(arr);
    return e;
  }
  for (uint32_t i = 0; i < list.count; ++i) arr[i] = list.items[i];
  *count = n;
  *out = arr;
  return kOk;
}

// ---- speech-unit rules ----

SUSRules::~SUSRules() {
  m_pAlloc->Free(m_records);
  m_pAlloc->Free(m_keys);
  m_pAlloc->Free(m_found);
}

Error SUSRules::Create(OOCAllocator& mem, OOCAllocator& own, const char* table, uint16_t count, uint16_t width,
                       SUSRules** out) {
  return OOC_CreateObject(mem, out, [&](SUSRules* r) { return r->Init(table, count, width); }, &own);
}

// Builds the records in table order, with a group record ahead of the first rule of each group.
// The table is not copied: records point into it, and a replacement is found m_width bytes after
// its pattern, so the table must outlive this object.
Error SUSRules::Init(const char* table, uint16_t count, uint16_t width) {
  m_table = table;
  m_width = width;
  const uint32_t keyLen = width < 3 ? width : 3;
  for (uint32_t i = 0; i < count; ++i) {
    // A rule takes 2 * width bytes, the pattern field followed by the replacement field.
    const char* pat = table + size_t{i} * 2 * width;
    uint32_t pn = FieldLength(pat, width);
    uint32_t rn = FieldLength(pat + width, width);
    if (pn == 0 || Find(pat + width, rn, 0, pat, pn) >= 0)
      return err_GenerateErrorData("Invalid language file (speech-unit rule repeats itself)");
  }
  // Groups: rules sharing their first three bytes, the group record placed
  // right before its first member.
  int32_t* group = nullptr;
  VX_TRY(m_pAlloc->CallocArray(count + 1u, &group));
  uint32_t groups = 0;
  for (uint32_t i = 0; i < count; ++i) group[i] = -1;
  for (uint32_t i = 0; i < count; ++i) {
    if (group[i] >= 0) continue;
    const char* pi = table + size_t{i} * 2 * width;
    // A group number is given only when a second rule with the same key turns up, so a rule whose
    // key is unique keeps -1 and is always searched for directly.
    for (uint32_t j = i + 1; j < count; ++j) {
      if (group[j] >= 0 || std::memcmp(pi, table + size_t{j} * 2 * width, keyLen) != 0) continue;
      if (group[i] < 0) group[i] = static_cast<int32_t>(groups++);
      group[j] = group[i];
    }
  }
  // One extra record per group; the + 1 in the allocations keeps their counts above zero for an
  // empty table.
  m_nRecords = count + groups;
  Error e = m_pAlloc->CallocArray(m_nRecords + 1u, &m_records);
  if (!e) e = m_pAlloc->CallocArray(size_t{groups} * 4 + 1, &m_keys);
  if (!e) e = m_pAlloc->CallocArray(m_nRecords + 1u, &m_found);
  if (e) {
    m_pAlloc->Free(group);
    return e;
  }
  uint32_t k = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const char* pi = table + size_t{i} * 2 * width;
    int32_t g = group[i];
    int32_t gRec = -1;
    if (g >= 0) {
      // The group's record already placed, or placed now before its first member.
      for (uint32_t r = 0; r < k; ++r)
        if (m_records[r].isGroup && std::memcmp(m_records[r].pattern, pi, keyLen) == 0) gRec = static_cast<int32_t>(r);
      if (gRec < 0) {
        // The key holds up to three bytes and its NUL, which is why groups are 4 bytes apart.
        char* key = m_keys + 4 * static_cast<uint32_t>(g);
        std::memcpy(key, pi, keyLen);
        key[keyLen] = 0;
        m_records[k] = Record{key, 0, 1, static_cast<uint16_t>(k), -1};
        gRec = static_cast<int32_t>(k++);
      }
    }
    m_records[k] = Record{pi, 0, 0, static_cast<uint16_t>(k), gRec};
    ++k;
  }
  m_pAlloc->Free(group);
  // Runs of consecutive members of one group: the first records how many
  // follow; the table's last run keeps 0.
  for (uint32_t r = 0; r < m_nRecords;) {
    if (m_records[r].isGroup || m_records[r].group < 0) {
      ++r;
      continue;
    }
    // Rules of keys A, A, B, B give the records A-group, A1, A2, B-group, B1, B2. A1 gets 1, so
    // one test can skip both A rules; B1 keeps 0 as the last run, and B2 is then skipped by its
    // own test.
    uint32_t end = r + 1;
    while (end < m_nRecords && !m_records[end].isGroup && m_records[end].group == m_records[r].group) ++end;
    bool last = true;
    for (uint32_t x = end; x < m_nRecords; ++x)
      if (!m_records[x].isGroup && m_records[x].group >= 0) last = false;
    m_records[r].runCount = last ? 0 : end - r - 1;
    r = end;
  }
  return kOk;
}

// Applies the records in order, each rule to the text left by those before it. A group record
// searches for the shared key once, which lets its members be passed over when the key is absent.
// The text must be NUL-terminated at *len, because the moves carry the NUL along.
Error SUSRules::ApplyCISURules(OOCAllocator& alloc, TextBuffer* buf, uint32_t* len) {
  uint32_t n = *len;
  // A leading blank gives the first symbol a blank on both sides like the others, so patterns
  // starting with a blank can match there. The reserve covers that blank and the NUL.
  if (n == 0 || buf->text[0] != ' ') {
    VX_TRY(buf->Reserve(alloc, n + 2));
    std::memmove(buf->text + 1, buf->text, n + 1);
    buf->text[0] = ' ';
    ++n;
  }
  std::memset(m_found, 0, m_nRecords);
  uint32_t searchStart = 0;
  int32_t lastGroup = -1;
  for (uint32_t r = 0; r < m_nRecords; ++r) {
    const Record& rec = m_records[r];
    if (!rec.isGroup && rec.group >= 0 && !m_found[rec.group]) {
      // runCount covers the members after this one, and the loop's own increment steps past this
      // one.
      r += rec.runCount;
      continue;
    }
    // A member begins with its group's key, so if that group was the last one found, the search
    // starts at the key's position instead of 0.
    uint32_t from = rec.group >= 0 && rec.group == lastGroup ? searchStart : 0;
    if (rec.isGroup) {
      int64_t at = Find(buf->text, n, 0, rec.pattern, static_cast<uint32_t>(std::strlen(rec.pattern)));
      m_found[r] = at >= 0;
      if (at >= 0) {
        lastGroup = static_cast<int32_t>(r);
        searchStart = static_cast<uint32_t>(at);
      } else {
        searchStart = 0;
      }
      continue;
    }
    uint32_t pn = FieldLength(rec.pattern, m_width);
    const char* rep = Replacement(rec);
    uint32_t rn = FieldLength(rep, m_width);
    int64_t at = Find(buf->text, n, from, rec.pattern, pn);
    while (at >= 0) {
      uint32_t p = static_cast<uint32_t>(at);
      if (rn > pn) VX_TRY(buf->Reserve(alloc, n + rn - pn + 1));
      // The tail moves before the replacement is written, or a longer replacement would overwrite
      // it. With n = 10, p = 3, pn = 4 and rn = 6, four bytes including the NUL move from 7 to 9,
      // and n becomes 12.
      std::memmove(buf->text + p + rn, buf->text + p + pn, n - p - pn + 1);
      std::memcpy(buf->text + p, rep, rn);
      n = n + rn - pn;
      // The search resumes at the replacement itself, so a match formed with the text after it is
      // rewritten too. A replacement holding its own pattern would match here again and again,
      // which is why Init rejects it.
      at = Find(buf->text, n, p, rec.pattern, pn);
    }
  }
  // A string left with no symbol becomes the single symbol "," with its blank.
  if (n == 0 || (n == 1 && buf->text[0] == ' ')) {
    VX_TRY(buf->Reserve(alloc, 3));
    std::memcpy(buf->text, ", ", 3);
    n = 2;
  }
  *len = n;
  return kOk;
}

// ---- symbol converter ----

VXSymbol2SU::~VXSymbol2SU() {
  if (m_rules != nullptr) OOC_DeleteRaw(*m_pAlloc, m_rules);
  if (m_table != nullptr) OOC_DeleteRaw(*m_pAlloc, m_table);
  m_ids.Free(*m_pAlloc);
  m_text.Free(*m_pAlloc);
  m_key.Free(*m_pAlloc);
}

Error VXSymbol2SU::Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, VXSymbol2SU** out) {
  return OOC_CreateObject(mem, out, [](VXSymbol2SU* c) { return c->Init(); }, &own, acmod);
}

// A unit's id is its position in the symbol array, whose entries are m_width bytes each.
Error VXSymbol2SU::Init() {
  const SusBufferInfo& sus = *m_acmod->BorrowSusBufferInfo();
  VX_TRY(SUSRules::Create(*m_pAlloc, *m_pAlloc, sus.rules, sus.ruleCount, sus.ruleWidth, &m_rules));
  m_width = sus.symbolWidth;
  m_wideIds = sus.unitCount >= 255;
  VX_TRY(P2SUCache::Create(*m_pAlloc, *m_pAlloc, sus.unitCount, sus.symbolWidth, 0, &m_table));
  for (uint32_t i = 0; i < sus.unitCount; ++i) {
    // Low byte first, as Lookup reads it back: id 300 is stored as 44 and 1, and 44 | 1 << 8 is
    // 300.
    uint8_t v[2] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
    VX_TRY(m_table->Put(sus.symbols + size_t{i} * m_width, m_width, v, m_wideIds ? 2 : 1));
  }
  // Sized once for the longest symbol, so Lookup can write its key without allocating.
  VX_TRY(m_key.Reserve(*m_pAlloc, m_width + 1u));
  VX_TRY(m_ids.Reserve(*m_pAlloc, 50));
  return m_text.Reserve(*m_pAlloc, 100);
}

bool VXSymbol2SU::Lookup(const char* sym, uint32_t len, uint16_t* id) const {
  // Besides rejecting a symbol that cannot be in the table, this keeps the copy and its NUL inside
  // m_key.
  if (len > m_width) return false;
  std::memcpy(m_key.text, sym, len);
  m_key.text[len] = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  m_table->Search(m_key.text, m_width, &data, &size);
  if (data == nullptr || size == 0) return false;
  *id = m_wideIds && size >= 2 ? static_cast<uint16_t>(data[0] | data[1] << 8) : data[0];
  return true;
}

Error VXSymbol2SU::ConvertSymbols2IDsExt(const char* symbols, TextBuffer* ids, TextBuffer* text,
                                         const uint16_t** outIds, uint32_t* count) {
  *outIds = nullptr;
  *count = 0;
  uint32_t len = static_cast<uint32_t>(std::strlen(symbols));
  // The rules rewrite in place, so they work on a copy. The room beyond len + 1 spares a
  // reallocation for the leading blank and modest growth.
  VX_TRY(text->Reserve(*m_pAlloc, 2 * len + 2));
  std::memcpy(text->text, symbols, len + 1);
  VX_TRY(m_rules->ApplyCISURules(*m_pAlloc, text, &len));
  const char* s = text->text;
  uint32_t n = 0;
  uint32_t i = 0;
  while (i < len && s[i] == ' ') ++i;
  while (i < len) {
    uint32_t b = i;
    while (i < len && s[i] != ' ') ++i;
    if (i >= len) break;  // a last symbol without its blank is not taken
    uint32_t sl = i - b;
    const char* sym = s + b;
    uint16_t id = 0;
    bool found = Lookup(sym, sl, &id);
    // A stressed symbol without an entry of its own takes the id of the unstressed one: "'a" falls
    // back to "a".
    if (!found && sl > 1 && sym[0] == '\'') found = Lookup(sym + 1, sl - 1, &id);
    if (!found) {
      const char* q = sym[0] == '\'' && sl > 1 ? sym + 1 : sym;
      // A symbol starting with a double quote, with or without a stress mark before it, is passed
      // over without an id. Any other unknown symbol ends the conversion, and ids gathered so far
      // are not reported.
      if (*q != '"') return kOk;  // unknown symbol: no ids
    } else {
      // The capacity is in bytes, two per id. Growth may move the buffer, so its address is read
      // afresh for each store and given out only after the loop.
      VX_TRY(ids->Reserve(*m_pAlloc, (n + 1) * 2));
      reinterpret_cast<uint16_t*>(ids->text)[n++] = id;
    }
    while (i < len && s[i] == ' ') ++i;
  }
  *outIds = reinterpret_cast<const uint16_t*>(ids->text);
  *count = n;
  return kOk;
}

// The ids stay in m_ids, so they hold only until the next call on this converter.
Error VXSymbol2SU::ConvertSymbols2IDs(const char* symbols, const uint16_t** outIds, uint32_t* count) {
  return ConvertSymbols2IDsExt(symbols, &m_ids, &m_text, outIds, count);
}

}  // namespace orvex
