/*
 * Keeps names as sorted records in one byte buffer, each record holding only the letters that
 * differ from the name before it. A record starts with prefix length, suffix length and a
 * three-byte jump to the next record whose prefix is no longer than its own; id bytes and suffix
 * letters follow, and an end record closes the data. Searches rebuild the current name from these
 * suffixes and use the jumps to pass whole branches. Loaded data goes through Validate before use,
 * and Insert and Merge must keep the same order and jumps. Connecting a tree blocks changes until
 * it is disconnected.
 */
#include "spell/engine/spell_tree.h"

#include <cstring>

#include "platform/text/utf.h"

namespace orvex {

namespace {

constexpr uint32_t kMinBuffer = 4096;
constexpr uint32_t kMinPathEntries = 65;
// Room for one name: the longest letters plus one.
constexpr uint32_t kNameRoom = 256;

// Five bytes hold the two lengths and the jump; an id adds four bytes for widths 1 to 32 and eight
// above that.
uint32_t HeaderFor(uint32_t idBits) { return idBits == 0 ? 5 : (idBits <= 32 ? 9 : 13); }

// Bytes a tree reserves for an estimated number of names.
uint32_t SpareFor(uint32_t estimatedNames, uint32_t hdr) {
  // Each estimate is the header plus seven bytes for suffix letters. With 9-byte headers, 100
  // names ask for 1600 bytes and are raised to 4096, while 1000 names get 16000.
  const uint32_t perName = hdr == 5 ? 12 : (hdr == 9 ? 16 : 20);
  const uint64_t want = static_cast<uint64_t>(estimatedNames) * perName;
  const uint64_t capped = want > kSpellMaxDataSize ? kSpellMaxDataSize : want;
  return capped < kMinBuffer ? kMinBuffer : static_cast<uint32_t>(capped);
}

// The buffer's growth: needed plus a step that shrinks as the buffer grows.
uint32_t GrownCapacity(uint32_t needed) {
  // The steps meet at their borders, so capacity never falls as the need rises: 16384 gives 8192
  // extra by either formula, and 57344 gives 16384. For large buffers the extra tends towards 5
  // percent.
  uint64_t extra;
  if (needed <= 8192) extra = 4096;
  else if (needed <= 16384) extra = needed / 2;
  else if (needed <= 57344) extra = (needed + 24576u) / 5;
  else if (needed <= 548864) extra = (needed + 106496u) / 10;
  else extra = (static_cast<uint64_t>(needed) + 761856u) / 20;
  return static_cast<uint32_t>(needed + extra);
}

// High words decide first and low words only break ties. Records of the same name are sorted by
// this order.
int CompareIds(uint32_t h1, uint32_t l1, uint32_t h2, uint32_t l2) {
  if (h1 != h2) return h1 < h2 ? -1 : 1;
  if (l1 != l2) return l1 < l2 ? -1 : 1;
  return 0;
}

// Appends records in tree order into a growing buffer and fills each jump
// once the record that ends it arrives.
class RecordWriter {
 public:
  RecordWriter(OOCAllocator& a, uint32_t hdr) : m_a(a), m_hdr(hdr) {}
  ~RecordWriter() { m_a.Free(m_buf); }
  // A failed reallocation leaves m_cap as it was. The buffer may move, so open records are
  // remembered as offsets and not as pointers.
  Error Reserve(uint32_t n) {
    if (n <= m_cap) return kOk;
    uint32_t cap = GrownCapacity(n);
    VX_TRY(m_a.ReallocArray(&m_buf, cap));
    m_cap = cap;
    return kOk;
  }
  // key(a, b): the letters' order (negative, 0, positive).
  Error Append(const uint8_t* ids, uint32_t n, const uint8_t* idBytes) {
    uint32_t p = 0;
    while (p < n && p < m_prevLen && m_prev[p] == ids[p]) ++p;
    // A further id of the same name gives p == n and so an empty suffix.
    const uint32_t s = n - p;
    // The second header counted here is the room Finish needs for the end record. Staying below
    // the limit also keeps every jump within its three bytes.
    if (static_cast<uint64_t>(m_used) + m_hdr + s + m_hdr >= kSpellMaxDataSize)
      return err_GenerateErrorLimit("spelling tree data reaches 16 MiB");
    VX_TRY(Reserve(m_used + m_hdr + s));
    // Runs before the new record is written, because m_used is still the offset where the closed
    // records' jumps must land.
    Close(p);
    uint8_t* rec = m_buf + m_used;
    rec[0] = static_cast<uint8_t>(p);
    rec[1] = static_cast<uint8_t>(s);
    std::memcpy(rec + 5, idBytes, m_hdr - 5);
    std::memcpy(rec + m_hdr, ids + p, s);
    m_open[m_nOpen++] = m_used;
    std::memcpy(m_prev + p, ids + p, s);
    m_prevLen = n;
    m_used += m_hdr + s;
    ++m_records;
    if (n > m_maxLen) m_maxLen = n;
    return kOk;
  }
  // The end record acts as prefix 0, so it ends every jump still open. Its jump and id bytes stay
  // zero, which Validate insists on when the data is loaded again.
  Error Finish() {
    VX_TRY(Reserve(m_used + m_hdr));
    Close(0);
    m_nOpen = 0;
    uint8_t* rec = m_buf + m_used;
    std::memset(rec, 0, m_hdr);
    rec[0] = rec[1] = kSpellEndMark;
    m_used += m_hdr;
    return kOk;
  }
  // Passes ownership to the caller; the destructor then has only a null pointer to free. Without
  // this call the destructor discards the buffer, which is how a failed merge is dropped.
  uint8_t* Release() {
    uint8_t* b = m_buf;
    m_buf = nullptr;
    return b;
  }
  uint32_t used() const { return m_used; }
  uint32_t capacity() const { return m_cap; }
  uint32_t records() const { return m_records; }
  uint32_t maxLen() const { return m_maxLen; }

 private:
  // Ends the jumps of the open records with a prefix of at least p (all for 0).
  void Close(uint32_t p) {
    while (m_nOpen > 0) {
      const uint32_t r = m_open[m_nOpen - 1];
      // The top of the stack has the longest prefix, so the first one below p ends the loop. With
      // prefixes 0, 1, 3 open and p = 1, the records with 3 and 1 are closed and the one with 0
      // stays open.
      if (m_buf[r] < p) break;
      const uint32_t jump = m_used - r;
      m_buf[r + 2] = static_cast<uint8_t>(jump);
      m_buf[r + 3] = static_cast<uint8_t>(jump >> 8);
      m_buf[r + 4] = static_cast<uint8_t>(jump >> 16);
      --m_nOpen;
    }
  }

  OOCAllocator& m_a;
  uint32_t m_hdr;
  uint8_t* m_buf = nullptr;
  uint32_t m_cap = 0;
  uint32_t m_used = 0;
  uint32_t m_records = 0;
  uint32_t m_maxLen = 0;
  uint8_t m_prev[kNameRoom];
  uint32_t m_prevLen = 0;
  // Open records have strictly rising prefixes: one per depth at most.
  uint32_t m_open[kNameRoom + 1];
  uint32_t m_nOpen = 0;
};

// Walks a tree's records in order, keeping the current name.
struct RecordCursor {
  const SpellTree* tree;
  const uint8_t* map;  // letter-id translation, or null
  uint32_t r = 0;
  uint8_t name[kNameRoom];
  uint32_t len = 0;
  // Only the suffix is written, so the prefix letters must still be there from the record before.
  // Records therefore have to be visited one by one, with Load called once before the first
  // Advance. At the end record the last name is left unchanged.
  void Load() {
    if (tree->IsEnd(r)) return;
    const uint32_t p = tree->Prefix(r), s = tree->Suffix(r);
    const uint8_t* l = tree->SuffixLetters(r);
    for (uint32_t i = 0; i < s; ++i) name[p + i] = map != nullptr ? map[l[i]] : l[i];
    len = p + s;
  }
  bool AtEnd() const { return tree->IsEnd(r); }
  void Advance() {
    r = tree->Next(r);
    Load();
  }
  const uint8_t* IdBytes() const { return tree->Data() + r + 5; }
};

}  // namespace

// Reads the count that FetchStringCompletions stores in the four bytes just before the array, so
// the pointer must be the one that call returned and must not be null.
uint32_t vx_SpellArrayCount(const void* records) {
  uint32_t n = 0;
  std::memcpy(&n, static_cast<const uint8_t*>(records) - sizeof(uint32_t), sizeof(n));
  return n;
}

SpellTree::~SpellTree() {
  m_own->Free(m_data);
  m_own->Free(m_path);
  if (m_letters != nullptr) (void)OOC_PlacementDeleteObject(*m_own, m_letters);
}

// A connected tree refuses destruction, since the engine still reads its data; NotifyDisconnected
// has to come first.
Error SpellTree::CanDestroy() {
  return m_state == kSpellTreeStateConnected ? err_GenerateErrorState(m_state) : kOk;
}

// Each cast picks the base part that matches the requested interface. The result leaves as void*,
// so without the cast the caller would get the wrong address.
Error SpellTree::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_IID_ISPELLTREE: *out = static_cast<ISpellTree*>(this); return kOk;
    case VX_IID_IARCHIVABLE: *out = static_cast<IArchivable*>(this); return kOk;
    case VX_IID_ISPELLTREEMERGE: *out = static_cast<ISpellTreeMerge*>(this); return kOk;
    case VX_IID_ISTATE: *out = static_cast<IState*>(this); return kOk;
    default: return ConfigOrvexObject::QueryInterface(iid, out);
  }
}

// The header size fixes where each record's letters and successor lie, so this must run before any
// record is read or written.
Error SpellTree::SetIdWidth(uint32_t idBits) {
  m_idBits = idBits;
  m_hdr = HeaderFor(idBits);
  return kOk;
}

Error SpellTree::ReservePath(uint32_t depth) {
  uint32_t n = depth + 1 < kMinPathEntries ? kMinPathEntries : depth + 1;
  if (n <= m_nPath) return kOk;
  VX_TRY(m_own->ReallocArray(&m_path, n));
  m_nPath = n;
  return kOk;
}

Error SpellTree::InitEmpty(uint32_t estimatedNames, uint32_t idBits) {
  VX_TRY(BorrowParamDB().AddPublicReadOnlyParam(VX_SPELLTREE_PARAM_ID_WIDTH, idBits, nullptr));
  VX_TRY(SetIdWidth(idBits));
  VX_TRY(orvex::Str2LetterID::CreateEmpty(*m_own, *m_own, &m_letters));
  const uint32_t cap = SpareFor(estimatedNames, m_hdr);
  VX_TRY(m_own->MallocArray(cap, &m_data));
  m_cap = cap;
  // A lone end record is the empty tree: searches starting at offset 0 stop there at once, and the
  // first Insert pushes it back.
  std::memset(m_data, 0, m_hdr);
  m_data[0] = m_data[1] = kSpellEndMark;
  m_used = m_hdr;
  return ReservePath(0);
}

Error SpellTree::CreateEmpty(OOCAllocator& mem, OOCAllocator& own, uint32_t estimatedNames, uint32_t idBits,
                             SpellTree** out) {
  return OOC_CreateObject(mem, out, [&](SpellTree* t) { return t->InitEmpty(estimatedNames, idBits); }, &mem,
                          &own);
}

Error SpellTree::Create(OOCAllocator& mem, OOCAllocator& own, uint32_t estimatedNames, BinBlockStreamReader& reader,
                        SpellTree** out) {
  // An estimate of 0 means no spare room: the buffer is exactly as large as the data, and the
  // first insertion has to grow it.
  return OOC_CreateObject(
      mem, out, [&](SpellTree* t) { return t->InitFromReader(estimatedNames, reader, estimatedNames != 0); }, &mem,
      &own);
}

Error SpellTree::InitFromReader(uint32_t estimatedNames, BinBlockStreamReader& reader, bool spare) {
  if (!reader.HasBlockType() || reader.GetBlockType() != kSpellTreeBlockType)
    return err_GenerateErrorData("Invalid type of spelltree buffer.");
  if (!BinBlockStreamReader_IsVersionAccepted(reader.GetVersion(), kSpellTreeBlockVersion))
    return err_GenerateErrorVersion(kSpellTreeBlockVersion, reader.GetVersion());
  // The 32 only registers the parameter. LoadNames overwrites it from the parameter section and
  // reads it back to choose the header size.
  VX_TRY(BorrowParamDB().AddPublicReadOnlyParam(VX_SPELLTREE_PARAM_ID_WIDTH, 32, nullptr));
  // The name data's version is checked before the parameters are read.
  uint8_t* names = nullptr;
  uint32_t size = 0;
  VX_TRY(reader.FetchSection(*m_own, kSpellTreeNameSection, 0, kSpellTreeSectionVersion, &names, &size));
  Error e = LoadNames(names, size, estimatedNames, spare, reader);
  // LoadNames has made its own copy, so the section is freed before the error is looked at; this
  // way no exit leaks it. The letters and parameter sections are handled likewise.
  m_own->Free(names);
  VX_TRY(e);

  uint8_t* letters = nullptr;
  uint32_t lettersSize = 0;
  VX_TRY(reader.FetchSection(*m_own, kLettersSectionId, 0, kLettersSectionVersion, &letters, &lettersSize));
  if (letters == nullptr) return err_GenerateErrorData("invalid spelling tree data, the letters section is missing");
  e = orvex::Str2LetterID::Create(*m_own, *m_own, letters, lettersSize, &m_letters);
  m_own->Free(letters);
  VX_TRY(e);
  // Needs both the names and the alphabet, because it checks letter ids and their order. The other
  // methods walk the records without bounds checks and depend on this having passed.
  VX_TRY(Validate());
  return ReservePath(m_maxLen);
}

Error SpellTree::LoadNames(const uint8_t* names, uint32_t size, uint32_t estimatedNames, bool spare,
                           BinBlockStreamReader& reader) {
  if (names == nullptr) return err_GenerateErrorData("invalid spelling tree data, the name section is missing");
  uint8_t* params = nullptr;
  uint32_t paramSize = 0;
  VX_TRY(reader.FetchSection(*m_own, kSpellTreeParamSection, 0, kSpellTreeSectionVersion, &params, &paramSize));
  if (params == nullptr) return err_GenerateErrorData("invalid spelling tree data, the parameter section is missing");
  Error e = BorrowParamDB().LoadBinaryBuffer(params, paramSize);
  m_own->Free(params);
  VX_TRY(e);
  uint32_t bits = 0;
  VX_TRY(BorrowParamDB().GetParam(VX_SPELLTREE_PARAM_ID_WIDTH, &bits));
  VX_TRY(SetIdWidth(bits));
  if (size >= kSpellMaxDataSize) return err_GenerateErrorData("spelling tree data of 16 MiB or more");
  const uint32_t extra = spare ? SpareFor(estimatedNames, m_hdr) : 0;
  VX_TRY(m_own->MallocArray(size + extra, &m_data));
  if (size != 0) std::memcpy(m_data, names, size);
  m_used = size;
  m_cap = size + extra;
  return kOk;
}

// Names sort by the letters' keys, not by their ids. An id is just a position in the alphabet
// table, so a letter added late can still sort early.
int SpellTree::CompareLetter(uint8_t a, uint8_t b) const {
  const uint32_t ka = m_letters->Key(a), kb = m_letters->Key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// Without id bytes both words read as "no id". A 32-bit id has a high word of 0, except that a
// stored 0xFFFFFFFF gives "no id" in both words, matching the pair AddName uses for ordering.
void SpellTree::GetId(uint32_t r, uint32_t* high, uint32_t* low) const {
  *high = *low = kSpellNoId;
  if (m_hdr == 5) return;
  *low = m_data[r + 5] | (static_cast<uint32_t>(m_data[r + 6]) << 8) | (static_cast<uint32_t>(m_data[r + 7]) << 16) |
         (static_cast<uint32_t>(m_data[r + 8]) << 24);
  if (m_hdr == 9) {
    *high = *low == kSpellNoId ? kSpellNoId : 0;
    return;
  }
  *high = m_data[r + 9] | (static_cast<uint32_t>(m_data[r + 10]) << 8) |
          (static_cast<uint32_t>(m_data[r + 11]) << 16) | (static_cast<uint32_t>(m_data[r + 12]) << 24);
}

// With 9-byte headers the high word is dropped; AddName has already refused ids that need it.
void SpellTree::PutId(uint8_t* rec, uint32_t high, uint32_t low) const {
  if (m_hdr == 5) return;
  for (int i = 0; i < 4; ++i) rec[5 + i] = static_cast<uint8_t>(low >> (8 * i));
  if (m_hdr == 13)
    for (int i = 0; i < 4; ++i) rec[9 + i] = static_cast<uint8_t>(high >> (8 * i));
}

// Every count, length, letter, order and jump of the loaded name data.
Error SpellTree::Validate() {
  const uint32_t units = m_letters->TableUnits();
  const uint16_t* table = nullptr;
  (void)m_letters->BorrowAllLetters(&table);
  bool isLetter[256] = {};
  // Steps by whole letters, so the second unit of a two-unit letter is not marked and is refused
  // as a letter id.
  for (uint32_t i = 0; i < units; i += m_letters->UnitsOf(static_cast<uint8_t>(i))) isLetter[i] = true;
  uint8_t name[kNameRoom];
  uint32_t prevLen = 0, prevHigh = 0, prevLow = 0;
  uint32_t open[kNameRoom + 1];
  uint32_t nOpen = 0, count = 0, maxLen = 0;
  uint32_t r = 0;
  for (;;) {
    // The first test keeps the unsigned subtraction from wrapping when the data is shorter than
    // one header.
    if (m_used < m_hdr || r > m_used - m_hdr) return err_GenerateErrorData("spelling tree record beyond its data");
    const uint32_t p = m_data[r], s = m_data[r + 1];
    if (p == kSpellEndMark) {
      // The end record must be the very last thing in the data, so trailing bytes are an error
      // too.
      bool clean = s == kSpellEndMark && r + m_hdr == m_used;
      for (uint32_t i = 2; i < m_hdr; ++i) clean = clean && m_data[r + i] == 0;
      if (!clean) return err_GenerateErrorData("spelling tree end record is malformed");
      while (nOpen > 0) {
        --nOpen;
        if (Jump(open[nOpen]) != r - open[nOpen]) return err_GenerateErrorData("spelling tree jump is wrong");
      }
      break;
    }
    // A prefix longer than the name before would refer to letters that do not exist. As prevLen
    // starts at 0, the first record must have prefix 0.
    if (p > prevLen || s > kSpellMaxNameLetters || p + s > kSpellMaxNameLetters)
      return err_GenerateErrorData("spelling tree name length is wrong");
    if (s > m_used - m_hdr - r) return err_GenerateErrorData("spelling tree record beyond its data");
    const uint8_t* l = m_data + r + m_hdr;
    for (uint32_t i = 0; i < s; ++i)
      if (!isLetter[l[i]]) return err_GenerateErrorData("spelling tree letter outside the alphabet");
    uint32_t high = 0, low = 0;
    GetId(r, &high, &low);
    // An empty suffix with a shorter prefix would be a beginning of the previous name, which
    // belongs before it, and so is refused here as well.
    if (s == 0) {
      // A further id of the name before: ids rise.
      if (count == 0 || p != prevLen || CompareIds(high, low, prevHigh, prevLow) <= 0)
        return err_GenerateErrorData("spelling tree ids are not ascending");
    } else if (p < prevLen && CompareLetter(l[0], name[p]) <= 0) {
      return err_GenerateErrorData("spelling tree names are not ascending");
    }
    // This record ends the jump of each open record whose prefix is not shorter, the same rule
    // RecordWriter uses. Prefixes on the stack thus rise strictly, which bounds its depth.
    while (nOpen > 0 && m_data[open[nOpen - 1]] >= p) {
      --nOpen;
      if (Jump(open[nOpen]) != r - open[nOpen]) return err_GenerateErrorData("spelling tree jump is wrong");
    }
    open[nOpen++] = r;
    std::memcpy(name + p, l, s);
    prevLen = p + s;
    prevHigh = high;
    prevLow = low;
    ++count;
    if (prevLen > maxLen) maxLen = prevLen;
    r += m_hdr + s;
  }
  m_nNames = count;
  m_maxLen = maxLen;
  return kOk;
}

// Growing may move m_data, so pointers into it are stale afterwards while record offsets stay
// good.
Error SpellTree::ReserveData(uint32_t needed) {
  if (needed <= m_cap) return kOk;
  const uint32_t cap = GrownCapacity(needed);
  VX_TRY(m_own->ReallocArray(&m_data, cap));
  m_cap = cap;
  return kOk;
}

// Finds the first record from r on whose prefix is at most p, or the end record. It hops by jumps,
// so the jumps of the records it passes must already be right.
uint32_t SpellTree::ScanTarget(uint32_t r, uint32_t p) const {
  while (!IsEnd(r) && Prefix(r) > p) r += Jump(r);
  return r;
}

// Finds the first record that does not sort before the given letters and tells whether they are a
// whole name, a beginning of one, or neither. With n of 0 the first record counts as a beginning;
// an empty tree gives kSpellNameNone.
uint32_t SpellTree::FindName(const uint8_t* ids, uint32_t n, uint32_t* record) const {
  uint8_t name[kNameRoom];
  uint32_t r = 0;
  *record = 0;
  while (!IsEnd(r)) {
    const uint32_t p = Prefix(r), s = Suffix(r), len = p + s;
    std::memcpy(name + p, SuffixLetters(r), s);
    const uint32_t lim = len < n ? len : n;
    uint32_t c = 0;
    while (c < lim && name[c] == ids[c]) ++c;
    const int cmp = c < lim ? CompareLetter(name[c], ids[c]) : (len < n ? -1 : (len > n ? 1 : 0));
    if (cmp >= 0) {
      *record = r;
      if (c < n) return kSpellNameNone;
      return len == n ? kSpellNameWhole : kSpellNameBeginning;
    }
    // With c <= p the difference lies within the first p + 1 letters. Records with a longer prefix
    // share those letters and sort before the wanted name too, so the jump may pass them all. With
    // c > p the match may go on in the next record.
    r = c > p ? Next(r) : r + Jump(r);
  }
  *record = r;
  return kSpellNameNone;
}

// Inserts (name, id) at its place: the record X that sorts after it is
// replaced by the new name's record N and X' (X against the new name).
Error SpellTree::Insert(const uint8_t* ids, uint32_t n, uint32_t high, uint32_t low) {
  VX_TRY(ReservePath(n + 1));
  uint8_t name[kNameRoom];
  uint32_t r = 0, a = 0, c = 0, len = 0, nAnc = 0;
  while (!IsEnd(r)) {
    const uint32_t p = Prefix(r), s = Suffix(r);
    len = p + s;
    std::memcpy(name + p, SuffixLetters(r), s);
    const uint32_t lim = len < n ? len : n;
    c = 0;
    while (c < lim && name[c] == ids[c]) ++c;
    int cmp = c < lim ? CompareLetter(name[c], ids[c]) : (len < n ? -1 : (len > n ? 1 : 0));
    if (cmp == 0) {
      uint32_t h = 0, l = 0;
      GetId(r, &h, &l);
      // Equal names are ordered by id, so one name can carry several ids, each in its own record.
      cmp = CompareIds(h, l, high, low);
      if (cmp == 0) return kOk;  // stored already
    }
    if (cmp > 0) break;
    // Remembers how many letters the new name shares with its predecessor. It also holds after a
    // jump, because the passed records differ from the new name at the same letter.
    a = c;
    if (c > p || (c == len && len == n)) {
      m_path[nAnc++] = static_cast<int32_t>(r);
      r = Next(r);
    } else {
      r = r + Jump(r);
    }
  }
  const uint32_t x = r;
  const bool hasX = !IsEnd(x);
  const uint32_t b = hasX ? c : 0;
  // The replacement is built outside m_data because ReserveData may move the buffer and the
  // memmove overwrites the old record. It has room for two records with the largest header.
  uint8_t region[2 * (13 + kNameRoom)];
  // N: the new name against the name before it.
  uint32_t w = 0;
  region[0] = static_cast<uint8_t>(a);
  region[1] = static_cast<uint8_t>(n - a);
  std::memset(region + 2, 0, m_hdr - 2);
  PutId(region, high, low);
  std::memcpy(region + m_hdr, ids + a, n - a);
  w = m_hdr + n - a;
  const uint32_t oldSize = hasX ? m_hdr + Suffix(x) : 0;
  if (hasX) {
    uint8_t* xr = region + w;
    std::memcpy(xr, m_data + x, m_hdr);
    xr[0] = static_cast<uint8_t>(b);
    xr[1] = static_cast<uint8_t>(len - b);
    std::memcpy(xr + m_hdr, name + b, len - b);
    w += m_hdr + len - b;
  }
  // Never negative, since the letters X' loses are ones N now stores. Inserting "acd" between "ab"
  // and "acdx" with 9-byte headers gives a = 1 and b = 3: N takes 11 bytes, X' shrinks from 12 to
  // 10, and the data grows by 9.
  const uint32_t delta = w - oldSize;
  if (static_cast<uint64_t>(m_used) + delta >= kSpellMaxDataSize)
    return err_GenerateErrorLimit("spelling tree data reaches 16 MiB");
  VX_TRY(ReserveData(m_used + delta));
  // The tail starts after X, or at the end record when nothing sorts after the new name; the end
  // record then moves along.
  std::memmove(m_data + x + w, m_data + x + oldSize, m_used - x - oldSize);
  std::memcpy(m_data + x, region, w);
  m_used += delta;
  // Jumps: X' and N from the records after them, then the records on the
  // search path, whose spans reach X.
  const uint32_t nEnd = x + m_hdr + n - a;
  // X' comes first because the scan for N may hop over it. Its old jump cannot be kept: with a
  // longer prefix, a nearer record may now end it.
  if (hasX) SetJump(nEnd, ScanTarget(Next(nEnd), b) - nEnd);
  SetJump(x, ScanTarget(nEnd, a) - x);
  for (uint32_t i = 0; i < nAnc; ++i) {
    const uint32_t anc = static_cast<uint32_t>(m_path[i]);
    const uint32_t old = Jump(anc);
    // Further ids on the path end before X; the others reach it or beyond.
    if (anc + old > x) SetJump(anc, old + delta);
    else if (anc + old == x) SetJump(anc, ScanTarget(x, Prefix(anc)) - anc);
  }
  ++m_nNames;
  if (n > m_maxLen) m_maxLen = n;
  return kOk;
}

Error SpellTree::AddName(const uint32_t* id, const char* name) {
  uint32_t high = kSpellNoId, low = kSpellNoId;
  if (id != nullptr) {
    high = id[0];
    low = id[1];
  }
  const bool none = high == kSpellNoId && low == kSpellNoId;
  // A tree without id bytes takes only "no id", and a 32-bit tree needs a high word of 0 unless
  // the id is "no id".
  if ((m_hdr == 5 && !none) || (m_hdr == 9 && !none && high != 0))
    return err_GenerateErrorLimit("Some ID exceeds the set ID range.");
  // A 32-bit id stores 0xFFFFFFFF as "no id": (0, 0xFFFFFFFF) is kept and
  // ordered as that, so that insertions agree with what is read back.
  if (m_hdr == 9 && low == kSpellNoId) high = kSpellNoId;
  const uint8_t* ids = nullptr;
  bool added = false;
  VX_TRY(m_letters->ToIds(name, &ids, &added));
  uint32_t n = 0;
  while (ids[n] != kLetterIdEnd) ++n;
  if (n == 0) return err_GenerateErrorData("Input strings array contains empty string");
  if (n > kSpellMaxNameLetters) return err_GenerateErrorLimit("name longer than 254 letters");
  VX_TRY(Insert(ids, n, high, low));
  // Reached only when Insert has succeeded, so letters new to the alphabet are not committed for a
  // name that was refused.
  m_letters->CommitLetterIDs();
  return kOk;
}

// Ids come as pairs, high word first; a null array stores all names without ids. The first failure
// stops the loop, and names added before it stay in the tree.
Error SpellTree::AddNames(const uint32_t* userIds, const char* const* names, uint32_t count) {
  if (m_state == kSpellTreeStateConnected) return err_GenerateErrorState(m_state);
  for (uint32_t i = 0; i < count; ++i) VX_TRY(AddName(userIds != nullptr ? userIds + 2 * i : nullptr, names[i]));
  return kOk;
}

Error SpellTree::Merge(BinBlockStreamReader& reader) {
  if (m_state == kSpellTreeStateConnected) return err_GenerateErrorState(m_state);
  SpellTree* other = nullptr;
  VX_TRY(Create(*m_own, *m_own, 0, reader, &other));
  Error e;
  // Tested before the header sizes, so merging an empty tree succeeds whatever its id width.
  if (other->m_nNames == 0) {
  } else if (other->m_hdr != m_hdr) {
    e = err_GenerateErrorNotSupported("merging trees with different id sizes currently not supported");
  } else {
    const uint16_t* otherTable = nullptr;
    const uint32_t otherUnits = other->BorrowAllLetters(&otherTable);
    e = m_letters->AddLetters(otherTable, otherUnits);
    // The same letter can have different ids in the two alphabets. The map takes the other tree's
    // ids to this tree's, and it must be filled after AddLetters so that each letter is found.
    uint8_t map[256] = {};
    for (uint32_t i = 0; !e && i < otherUnits; i += other->m_letters->UnitsOf(static_cast<uint8_t>(i)))
      if (!m_letters->FindLetter(otherTable + i, &map[i])) e = err_GenerateErrorInternal();
    if (!e) {
      RecordWriter out(*m_own, m_hdr);
      e = out.Reserve(other->m_used + m_cap);
      RecordCursor mine{this, nullptr};
      RecordCursor theirs{other, map};
      mine.Load();
      theirs.Load();
      while (!e && (!mine.AtEnd() || !theirs.AtEnd())) {
        int cmp = 0;
        if (mine.AtEnd()) cmp = 1;
        else if (theirs.AtEnd()) cmp = -1;
        else {
          const uint32_t lim = mine.len < theirs.len ? mine.len : theirs.len;
          uint32_t k = 0;
          while (k < lim && mine.name[k] == theirs.name[k]) ++k;
          cmp = k < lim ? CompareLetter(mine.name[k], theirs.name[k])
                        : (mine.len < theirs.len ? -1 : (mine.len > theirs.len ? 1 : 0));
          if (cmp == 0) {
            uint32_t h1, l1, h2, l2;
            GetId(mine.r, &h1, &l1);
            other->GetId(theirs.r, &h2, &l2);
            cmp = CompareIds(h1, l1, h2, l2);
          }
        }
        // A record with the same name and id in both trees is written once: this tree's copy is
        // taken and both cursors advance.
        RecordCursor& take = cmp <= 0 ? mine : theirs;
        e = out.Append(take.name, take.len, take.IdBytes());
        if (cmp == 0) theirs.Advance();
        take.Advance();
      }
      if (!e) e = out.Finish();
      if (!e) e = ReservePath(out.maxLen());
      // The old data is replaced only after everything that can fail has succeeded. Until then the
      // cursors still read from it, and an error leaves the stored names as they were.
      if (!e) {
        m_own->Free(m_data);
        m_used = out.used();
        m_cap = out.capacity();
        m_nNames = out.records();
        m_maxLen = out.maxLen();
        m_data = out.Release();
      }
    }
  }
  err_KeepFirst(e, OOC_PlacementDeleteObject(*m_own, other));
  return e;
}

Error SpellTree::Str2LetterID(const char* text, const uint8_t** ids) {
  bool added = false;
  VX_TRY(m_letters->ToIds(text, ids, &added));
  // A letter missing from the alphabet cannot occur in any stored name, so such text is an error
  // here, whereas IsValidName merely answers kSpellNameNone.
  if (added) return err_GenerateErrorData("Name contains unknown symbols");
  return kOk;
}

Error SpellTree::IsValidName(const char* text, uint32_t* result) {
  *result = kSpellNameNone;
  const uint8_t* ids = nullptr;
  bool added = false;
  VX_TRY(m_letters->ToIds(text, &ids, &added));
  if (added) return kOk;
  uint32_t n = 0;
  while (ids[n] != kLetterIdEnd) ++n;
  uint32_t record = 0;
  *result = FindName(ids, n, &record);
  return kOk;
}

Error SpellTree::FetchStringCompletions(const char* prefix, bool partial, bool texts, SpellCompletion** out,
                                        uint32_t* count) {
  *out = nullptr;
  *count = 0;
  // A group is identified only by its shared letters, so asking for groups without texts is
  // refused.
  if (partial && !texts) return err_GenerateErrorArg("partialName");
  const uint8_t* ids = nullptr;
  bool added = false;
  VX_TRY(m_letters->ToIds(prefix, &ids, &added));
  if (added) return kOk;
  uint32_t L = 0;
  while (ids[L] != kLetterIdEnd) ++L;
  uint32_t x = 0;
  if (FindName(ids, L, &x) == kSpellNameNone) return kOk;
  // The records that start with the prefix: x and those after it while the
  // prefix length stays at or above L; with partial, one group per record
  // at exactly L (and x).
  uint32_t n = 1;
  uint32_t r = Next(x);
  // For "ba", "bac", "bad", "be" and prefix "b", L is 1 and the records after "ba" have prefixes
  // 2, 2 and 1. This gives four completions, or two groups with partial: one from "ba" and one
  // from "be".
  for (; !IsEnd(r) && Prefix(r) >= L; r = Next(r))
    if (!partial || Prefix(r) == L) ++n;
  const uint32_t stop = r;
  // The gap before the array holds the count in its last four bytes and is wide enough to keep the
  // array aligned. ReturnStringCompletions must compute the same gap to find the start of the
  // block.
  const size_t head = alignof(SpellCompletion) < sizeof(uint32_t) ? sizeof(uint32_t) : alignof(SpellCompletion);
  uint8_t* block = nullptr;
  VX_TRY(m_own->MallocArray(head + static_cast<size_t>(n) * sizeof(SpellCompletion), &block));
  SpellCompletion* recs = reinterpret_cast<SpellCompletion*>(block + head);
  std::memcpy(block + head - sizeof(uint32_t), &n, sizeof(uint32_t));
  // Null texts let the cleanup after a failure halfway go over all n entries.
  std::memset(recs, 0, n * sizeof(SpellCompletion));
  uint8_t name[kNameRoom + 1];
  // x is the first name with the prefix, so the letters it shares with the
  // name before it are the prefix's own.
  std::memcpy(name, ids, Prefix(x));
  Error e;
  uint32_t k = 0;
  r = x;
  while (!e && r != stop) {
    SpellCompletion& c = recs[k++];
    uint32_t cut = Prefix(r) + Suffix(r);
    std::memcpy(name + Prefix(r), SuffixLetters(r), Suffix(r));
    GetId(r, &c.idHigh, &c.idLow);
    c.count = 1;
    uint8_t group[kNameRoom + 1];
    std::memcpy(group, name, cut);
    uint32_t q = Next(r);
    if (partial) {
      for (; q != stop && Prefix(q) > L; q = Next(q)) {
        std::memcpy(name + Prefix(q), SuffixLetters(q), Suffix(q));
        // The group's text shrinks to what all its names share, and then no single id fits. "bac"
        // and "bad" give "ba" with partial set and a count of 2. For "ba", "bac", "bad" the text
        // stays "ba", so the first name's id is kept and the count is 3.
        if (Prefix(q) < cut) {
          cut = Prefix(q);
          c.idHigh = c.idLow = kSpellNoId;
          c.partial = 1;
        }
        ++c.count;
      }
    }
    if (texts) {
      group[cut] = kLetterIdEnd;
      const char* s = nullptr;
      e = m_letters->LetterID2Str(group, &s);
      const size_t bytes = e ? 0 : std::strlen(s) + 1;
      if (!e) e = m_own->MallocArray(bytes, &c.text);
      if (!e) std::memcpy(c.text, s, bytes);
    }
    r = q;
  }
  if (e) {
    (void)ReturnStringCompletions(recs);
    return e;
  }
  *out = recs;
  *count = n;
  return kOk;
}

Error SpellTree::ReturnStringCompletions(SpellCompletion* completions) {
  if (completions == nullptr) return kOk;
  // The count lies inside the block, so it must be read before the block is freed.
  const uint32_t n = vx_SpellArrayCount(completions);
  for (uint32_t i = 0; i < n; ++i) m_own->Free(completions[i].text);
  const size_t head = alignof(SpellCompletion) < sizeof(uint32_t) ? sizeof(uint32_t) : alignof(SpellCompletion);
  m_own->Free(reinterpret_cast<uint8_t*>(completions) - head);
  return kOk;
}

Error SpellTree::NotifyConnected() {
  if (m_state != kSpellTreeStateFree) return err_GenerateErrorState(m_state);
  // Spare room is given back only if it exceeds both 1024 bytes and 1 percent of the data. With
  // 200000 bytes used, 1500 spare bytes stay because the second limit is 2000.
  if (m_cap - m_used > 1024 && m_cap - m_used > m_used / 100) {
    uint8_t* data = m_data;
    // Shrinking is optional: on failure m_data and m_cap keep their old values and the tree is
    // connected all the same.
    if (!m_own->ReallocArray(&data, m_used)) {
      m_data = data;
      m_cap = m_used;
    }
  }
  m_state = kSpellTreeStateConnected;
  return kOk;
}

// Makes AddNames, Merge and destruction possible again. A buffer that was trimmed on connecting
// has to grow at the next insertion.
Error SpellTree::NotifyDisconnected() {
  if (m_state != kSpellTreeStateConnected) return err_GenerateErrorState(m_state);
  m_state = kSpellTreeStateFree;
  return kOk;
}

Error SpellTree::Archive(BinBlockStreamWriter& writer) {
  // A block type the caller has already set is kept. Otherwise the block is announced with three
  // sections: parameters, names and letters.
  if (!writer.HasBlockType()) VX_TRY(writer.SetBlockType(kSpellTreeBlockType, kSpellTreeBlockVersion, 3));
  uint8_t* params = nullptr;
  uint32_t size = 0;
  VX_TRY(BorrowParamDB().FetchBinaryBuffer(&params, &size));
  Error e = writer.WriteWholeSection(kSpellTreeParamSection, kSpellTreeSectionVersion, params, size);
  BorrowParamDB().ReturnBinaryBuffer(params);
  VX_TRY(e);
  // Writes the used bytes without the spare room. They include the end record, without which
  // Validate would refuse the data on loading.
  VX_TRY(writer.WriteWholeSection(kSpellTreeNameSection, kSpellTreeSectionVersion, m_data, m_used));
  return m_letters->Archive(writer);
}

}  // namespace orvex
