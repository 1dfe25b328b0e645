#include "result/conf_calc.h"

#include <cstring>

#include "acmod/p2su.h"
#include "acmod/vx_symbol.h"

namespace orvex {

const char* const gaszVXPlusSymbols[kConfSymbols] = {
    "$",     "$%\"~r\"", "$%r",   "@",     "@%~",   "@:",      "A",     "A%\"~r\"", "A%r",   "A%~",
    "A&u",   "A+",       "A:",    "E",     "E%r",   "E%~",     "E&$",   "E&I",      "E&U0",  "E&i",
    "E&u",   "E+",       "E+%~",  "E+&Y",  "E+&y",  "E+:",     "E0",    "E0%r",     "E:",    "I",
    "I%0",   "I%\\",     "I%r",   "I&$",   "I&u",   "O",       "O%r",   "O%~",      "O&I",   "O&Y",
    "O&i",   "O&y",      "O:",    "U",     "U&$",   "U0",      "Y",     "^",        "^&y",   "^:",
    "a",     "a%r",      "a%~",   "a&I",   "a&I%r", "a&U",     "a&U%r", "a&i",      "a&u",   "a0",
    "a0%~",  "a0&i",     "a0&u",  "a:",    "e",     "e%~",     "e&I",   "e&I%r",    "e&U",   "e&i",
    "e&u",   "e+",       "e+%~",  "e+:",   "e:",    "i",       "i%\"~r\"", "i%>",   "i%r",   "i%~",
    "i&u",   "i0",       "i:",    "i:~",   "o",     "o%\"~r\"", "o%~",  "o&U",      "o&U%r", "o&u",
    "o-",    "o-%r",     "o0",    "o:",    "u",     "u%r",     "u%~",   "u&i",      "u-",    "u-%>",
    "u-%~",  "u-&i",     "u-:",   "u0",    "u0:",   "u:",      "y",     "y%r",      "y:",    "?",
    "?%7",   "B",        "C",     "C:",    "D",     "G",       "J",     "N",        "P",     "P:",
    "R",     "R+",       "R\\",   "S",     "S%j",   "S:",      "T",     "V",        "X",     "Z",
    "Z%j",   "Z:",       "b",     "b%j",   "b:",    "c",       "c`",    "c{",       "c~",    "c~:",
    "d",     "d%j",      "d&Z",   "d&Z%j", "d&Z:",  "d&z",     "d&z:",  "d&z~",     "d&z~:", "d+",
    "d:",    "f",        "f%j",   "f:",    "g",     "g%j",     "g:",    "h",        "h6",    "h6~",
    "h:",    "h\\",      "j",     "j%~",   "j-",    "k",       "k%\"w{\"", "k%j",   "k%w",   "k%{",
    "k&s",   "k:",       "k`",    "k{",    "k}",    "l",       "l%)",   "l%j",      "l+",    "l:",
    "l~",    "l~:",      "m",     "m%j",   "m:",    "n",       "n%)",   "n%j",      "n+",    "n:",
    "nK",    "n~",       "n~:",   "p",     "p%j",   "p%{",     "p&f",   "p:",       "p`",    "p{",
    "p}",    "r",        "r%j",   "r+%>",  "r6",    "r6:",     "r:",    "s",        "s%j",   "s+",
    "s:",    "s`",       "t",     "t%j",   "t%{",   "t&S",     "t&S%j", "t&S:",     "t&c~",  "t&c~:",
    "t&c~{", "t&s",      "t&s+",  "t&s+{", "t&s:",  "t&s{",    "t+",    "t:",       "t`",    "t{",
    "t}",    "v",        "v%j",   "v:",    "w",     "w%~",     "x",     "x%j",      "z",     "z%j",
    "z+",    "z:",       "z~",    "'",     "'2",    "11",      "13",    "21",       "214",   "22",
    "33",    "35",       "51",    "55",    ",",
};

namespace {

constexpr uint32_t kRow = 256;                // bytes per row of the distance table
constexpr uint32_t kIndelColumn = 255;
constexpr uint32_t kMaxCost = 100;
constexpr uint32_t kStressOnlyCost = 2;       // a stressed against an unstressed form of one symbol
constexpr uint32_t kSymbolSlots = 1023;
constexpr uint32_t kSymbolText = 10;

// ---- The symbol distances, derived from the symbols' spelling ----
//
// A symbol is a base sound with suffixes. Length (":"), nasalisation
// ("%~", ":~") and r-colouring ("%r", "%\"~r\"") do not change the sound's
// identity: such variants cost 0 against each other. A secondary
// articulation (palatalised "%j", labialised "%w", "%\"w{\"", and the marks
// "%{", "%)", "%>", "%0", "%\\", "%7", "{", "}", "`") costs 25 against the
// plain sound. Between different base sounds: 50 for the voicing pairs
// p/b, t/d, k/g, s/z, f/v and for m/n, s/S, o/O, u/U; 67 for the
// neighbouring vowel qualities a/A, i/I, e/E, @/a; 75 for n/N, l/r and
// t/t&S; otherwise 80 between two vowels, 90 between two consonants and 100
// between a vowel and a consonant. Tones (symbols of digits) and the marks
// "'", "'2" and "," cost 100 against any other symbol. The diagonal is 0;
// inserting or deleting any symbol costs 100.

const char* const kVariantSuffixes[] = {":~", ":", "%~", "%r", "%\"~r\""};
const char* const kSecondarySuffixes[] = {"%j", "%w", "%\"w{\"", "%{", "%)", "%>", "%0", "%\\", "%7", "{", "}", "`"};

struct Pair {
  const char* a;
  const char* b;
  uint8_t cost;
};
const Pair kPairs[] = {
    {"p", "b", 50}, {"t", "d", 50},  {"k", "g", 50}, {"s", "z", 50}, {"f", "v", 50},    {"m", "n", 50},
    {"s", "S", 50}, {"o", "O", 50},  {"u", "U", 50}, {"a", "A", 67}, {"i", "I", 67},    {"e", "E", 67},
    {"@", "a", 67}, {"n", "N", 75},  {"l", "r", 75}, {"t", "t&S", 75},
};

struct Sym {
  char text[12];
  uint32_t len;
};

bool EndsWith(const Sym& s, const char* suffix) {
  const uint32_t n = static_cast<uint32_t>(std::strlen(suffix));
  return s.len > n && std::memcmp(s.text + s.len - n, suffix, n) == 0;
}

// Removes every trailing suffix of the list.
template <size_t N>
void Strip(Sym& s, const char* const (&suffixes)[N]) {
  for (bool again = true; again;) {
    again = false;
    for (const char* suffix : suffixes) {
      if (EndsWith(s, suffix)) {
        s.len -= static_cast<uint32_t>(std::strlen(suffix));
        s.text[s.len] = 0;
        again = true;
      }
    }
  }
}

Sym Make(const char* text) {
  Sym s{};
  s.len = static_cast<uint32_t>(std::strlen(text));
  std::memcpy(s.text, text, s.len + 1);
  return s;
}

bool Same(const Sym& a, const Sym& b) { return a.len == b.len && std::memcmp(a.text, b.text, a.len) == 0; }
bool IsVowel(const Sym& s) { return s.len != 0 && std::strchr("$@AEIOUY^aeiouy", s.text[0]) != nullptr; }
bool IsTone(const char* s) { return s[0] >= '0' && s[0] <= '9'; }
bool IsMark(const char* s) { return s[0] == '\'' || s[0] == ','; }

uint8_t Cost(uint32_t i, uint32_t j) {
  if (i == j) return 0;
  const char* x = gaszVXPlusSymbols[i];
  const char* y = gaszVXPlusSymbols[j];
  if (IsTone(x) || IsTone(y) || IsMark(x) || IsMark(y)) return kMaxCost;
  Sym a = Make(x);
  Sym b = Make(y);
  Strip(a, kVariantSuffixes);
  Strip(b, kVariantSuffixes);
  if (Same(a, b)) return 0;
  Strip(a, kSecondarySuffixes);
  Strip(b, kSecondarySuffixes);
  Strip(a, kVariantSuffixes);
  Strip(b, kVariantSuffixes);
  if (Same(a, b)) return 25;
  for (const Pair& p : kPairs) {
    const Sym pa = Make(p.a);
    const Sym pb = Make(p.b);
    if ((Same(a, pa) && Same(b, pb)) || (Same(a, pb) && Same(b, pa))) return p.cost;
  }
  if (IsVowel(a) && IsVowel(b)) return 80;
  if (!IsVowel(a) && !IsVowel(b)) return 90;
  return kMaxCost;
}

struct DistanceTable {
  uint8_t cells[kConfSymbols * kRow];
  DistanceTable() {
    for (uint32_t i = 0; i < kConfSymbols; ++i) {
      for (uint32_t j = 0; j < kConfSymbols; ++j) cells[i * kRow + j] = Cost(i, j);
      cells[i * kRow + kIndelColumn] = kMaxCost;
    }
  }
};

uint32_t HashText(const char* text, uint32_t length) {
  uint32_t h = 5381;
  for (uint32_t i = 0; i < length; ++i) h = h * 33 + static_cast<unsigned char>(text[i]);
  return h;
}

}  // namespace

const uint8_t* ConfCalc_SymbolDistances() {
  static const DistanceTable table;
  return table.cells;
}

// ---------------------------------------------------------------- ConfCalc

ConfCalc::~ConfCalc() {
  if (m_symbols != nullptr) (void)OOC_PlacementDeleteObject(*m_pAlloc, m_symbols);
  if (m_tokenizer != nullptr) (void)OOC_PlacementDeleteObject(*m_pAlloc, m_tokenizer);
}

Error ConfCalc::Init() {
  m_dist = ConfCalc_SymbolDistances();
  VX_TRY(P2SUCache::Create(*m_pAlloc, *m_pAlloc, kSymbolSlots, kSymbolText, 0, &m_symbols));
  for (uint32_t i = 0; i < kConfSymbols; ++i) {
    const char* s = gaszVXPlusSymbols[i];
    VX_TRY(m_symbols->Put(s, static_cast<uint32_t>(std::strlen(s)), &i, sizeof i));
  }
  return VXStringTokenizer::Create(*m_pAlloc, *m_pAlloc, &m_tokenizer);
}

namespace {

// Kept out of the class so that they inline into the distance loop.
inline uint32_t Indel(const uint8_t* dist, uint32_t v) {
  const uint32_t i = v % kConfStressed;
  return i < kConfSymbols ? dist[i * kRow + kIndelColumn] : kMaxCost;
}

inline uint32_t Subst(const uint8_t* dist, uint32_t a, uint32_t b) {
  const uint32_t i = a % kConfStressed;
  const uint32_t j = b % kConfStressed;
  if (i >= kConfSymbols || j >= kConfSymbols) return a == b ? 0 : kMaxCost;
  const uint32_t c = dist[i * kRow + j];
  if (c == 0 && (a >= kConfStressed) != (b >= kConfStressed)) return kStressOnlyCost;
  return c;
}

}  // namespace

uint32_t ConfCalc::Similarity(const uint32_t* a, uint32_t n, const uint32_t* b, uint32_t m, uint32_t* row,
                              bool* has) const {
  *has = false;
  if (n == 0 || m == 0) return 0;
  const uint8_t* dist = m_dist;
  // One row of the distance matrix over the two chains of symbols.
  row[0] = 0;
  for (uint32_t v = 1; v <= m; ++v) row[v] = row[v - 1] + Indel(dist, b[v - 1]);
  for (uint32_t u = 1; u <= n; ++u) {
    const uint32_t x = a[u - 1];
    const uint32_t del = Indel(dist, x);
    uint32_t diag = row[0];
    row[0] += del;
    for (uint32_t v = 1; v <= m; ++v) {
      uint32_t best = diag + Subst(dist, x, b[v - 1]);
      const uint32_t up = row[v] + del;
      const uint32_t left = row[v - 1] + Indel(dist, b[v - 1]);
      if (up < best) best = up;
      if (left < best) best = left;
      diag = row[v];
      row[v] = best;
    }
  }
  // Normalised by the lengths; 64 bits, so long texts cannot overflow.
  const uint64_t q = (static_cast<uint64_t>(n + m) * row[m]) / (2ull * n * m);
  if (q >= kMaxCost) return 0;
  *has = true;
  return kMaxCost - static_cast<uint32_t>(q);
}

Error ConfCalc::SymbolValue(const char* token, uint32_t length, Unknowns& u, uint32_t* value) {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  if (length <= kSymbolText) m_symbols->Search(token, length, &data, &size);
  if (data != nullptr && size == sizeof(uint32_t)) {
    std::memcpy(value, data, sizeof *value);
    return kOk;
  }
  // Unknown symbols are matched by their whole text, whatever its length.
  const uint32_t h = HashText(token, length);
  if (u.capacity != 0) {
    for (uint32_t k = h & (u.capacity - 1);; k = (k + 1) & (u.capacity - 1)) {
      const Unknowns::Entry& e = u.slots[k];
      if (e.text == nullptr) break;
      if (e.hash == h && std::strlen(e.text) == length && std::memcmp(e.text, token, length) == 0) {
        *value = e.value;
        return kOk;
      }
    }
  }
  if (m_nextUnknown > kConfLastUnknown) return err_GenerateErrorLimit("too many unknown symbols");
  if (2 * (u.count + 1) > u.capacity) {
    // Grow to keep the table at most half full.
    const uint32_t capacity = u.capacity == 0 ? 64 : 2 * u.capacity;
    Unknowns::Entry* slots = nullptr;
    VX_TRY(m_pAlloc->CallocArray(capacity, &slots));
    for (uint32_t i = 0; i < u.capacity; ++i) {
      if (u.slots[i].text == nullptr) continue;
      uint32_t k = u.slots[i].hash & (capacity - 1);
      while (slots[k].text != nullptr) k = (k + 1) & (capacity - 1);
      slots[k] = u.slots[i];
    }
    m_pAlloc->Free(u.slots);
    u.slots = slots;
    u.capacity = capacity;
  }
  char* text = nullptr;
  VX_TRY(m_pAlloc->MallocArray(length + 1, &text));
  std::memcpy(text, token, length);
  text[length] = 0;
  uint32_t k = h & (u.capacity - 1);
  while (u.slots[k].text != nullptr) k = (k + 1) & (u.capacity - 1);
  u.slots[k] = Unknowns::Entry{text, h, m_nextUnknown};
  ++u.count;
  *value = m_nextUnknown++;
  return kOk;
}

Error ConfCalc::AddSeq(const char* symbols, uint32_t length, Unknowns& unknown, SeqList* out) {
  if (out->count == out->capacity) {
    const uint32_t capacity = out->capacity == 0 ? 8 : 2 * out->capacity;
    VX_TRY(m_pAlloc->ReallocArray(&out->items, capacity));
    out->capacity = capacity;
  }
  uint32_t tokens = 1;
  for (uint32_t i = 0; i < length; ++i) tokens += symbols[i] == ' ';
  Seq seq{nullptr, 0};
  VX_TRY(m_pAlloc->MallocArray(tokens, &seq.values));
  uint32_t stress = 0;
  Error e = kOk;
  for (uint32_t i = 0; i < length && !e;) {
    uint32_t j = i;
    while (j < length && symbols[j] != ' ') ++j;
    const char* t = symbols + i;
    const uint32_t n = j - i;
    i = j + 1;
    if (n == 0) continue;
    if (t[0] == '\'') {
      stress = kConfStressed;  // the next symbol is stressed
    } else if (t[0] == '.' || t[0] == '#') {
      stress = 0;
    } else {
      uint32_t v = 0;
      e = SymbolValue(t, n, unknown, &v);
      if (!e) seq.values[seq.count++] = v + stress;
      stress = 0;
    }
  }
  if (e) {
    m_pAlloc->Free(seq.values);
    return e;
  }
  out->items[out->count++] = seq;
  return kOk;
}

Error ConfCalc::FetchSeqs(const char* const* texts, uint32_t n, Unknowns& unknown, SeqList* out) {
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t count = 0;
    char** alts = nullptr;
    VX_TRY(m_tokenizer->ExpandPhoneticMultiples(*m_pAlloc, texts[i], false, &count, &alts));
    Error e = kOk;
    for (uint32_t k = 0; k < count && !e; ++k) {
      const char* symbols = nullptr;
      e = m_tokenizer->TokenizeVXString(alts[k], &symbols);
      if (!e) e = AddSeq(symbols != nullptr ? symbols : "", symbols != nullptr ? m_tokenizer->LastLength() : 0,
                         unknown, out);
    }
    for (uint32_t k = 0; k < count; ++k) m_pAlloc->Free(alts[k]);
    if (alts != nullptr) m_pAlloc->Free(alts);
    VX_TRY(e);
  }
  return kOk;
}

void ConfCalc::FreeSeqs(SeqList& list) {
  for (uint32_t i = 0; i < list.count; ++i) m_pAlloc->Free(list.items[i].values);
  if (list.items != nullptr) m_pAlloc->Free(list.items);
  list = SeqList{};
}

void ConfCalc::EndCall(Unknowns& unknown, SeqList& a, SeqList& b) {
  FreeUnknowns(unknown);
  FreeSeqs(a);
  FreeSeqs(b);
  m_nextUnknown = kConfSymbols;
}

void ConfCalc::FreeUnknowns(Unknowns& u) {
  for (uint32_t i = 0; i < u.capacity; ++i) {
    if (u.slots[i].text != nullptr) m_pAlloc->Free(u.slots[i].text);
  }
  if (u.slots != nullptr) m_pAlloc->Free(u.slots);
  u = Unknowns{};
}

Error ConfCalc::Compare(SeqList& seqA, SeqList& seqB, uint32_t* confusion) {
  if (seqA.count == 0 || seqB.count == 0) return err_GenerateErrorInternal();
  // One row of the distance matrix serves every pair: as long as B's
  // longest sequence.
  uint32_t longest = 0;
  for (uint32_t k = 0; k < seqB.count; ++k) longest = seqB.items[k].count > longest ? seqB.items[k].count : longest;
  uint32_t* row = nullptr;
  VX_TRY(m_pAlloc->MallocArray(longest + 1, &row));
  uint32_t best = 0;
  for (uint32_t i = 0; i < seqA.count && best < kMaxCost; ++i) {
    for (uint32_t k = 0; k < seqB.count && best < kMaxCost; ++k) {
      const Seq& x = seqA.items[i];
      const Seq& y = seqB.items[k];
      bool has = false;
      const uint32_t s = Similarity(x.values, x.count, y.values, y.count, row, &has);
      if (has && s > best) best = s;
    }
  }
  m_pAlloc->Free(row);
  *confusion = best;
  return kOk;
}

Error ConfCalc::CalcPhoneticConfusability(const char* const* a, uint32_t nbrA, const char* const* b, uint32_t nbrB,
                                          uint32_t* confusion) {
  *confusion = 0;
  Unknowns unknown;
  SeqList seqA;
  SeqList seqB;
  Error e = FetchSeqs(a, nbrA, unknown, &seqA);
  if (!e) e = FetchSeqs(b, nbrB, unknown, &seqB);
  if (!e) e = Compare(seqA, seqB, confusion);
  EndCall(unknown, seqA, seqB);
  return e;
}

Error ConfCalc::CompareSymbolStrings(const char* a, const char* b, uint32_t* confusion) {
  *confusion = 0;
  Unknowns unknown;
  SeqList seqA;
  SeqList seqB;
  Error e = AddSeq(a, static_cast<uint32_t>(std::strlen(a)), unknown, &seqA);
  if (!e) e = AddSeq(b, static_cast<uint32_t>(std::strlen(b)), unknown, &seqB);
  if (!e) e = Compare(seqA, seqB, confusion);
  EndCall(unknown, seqA, seqB);
  return e;
}

}  // namespace orvex
