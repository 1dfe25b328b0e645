/*
 * Converts between UTF-8 text and one-byte letter ids over a growing table of UTF-16 units. ToIds
 * decodes the text into the work buffer, looks each letter up and puts unknown ones behind the
 * committed units as pending; CommitLetterIDs then makes them permanent, while the next ToIds or
 * AddLetters discards them. LetterID2Str goes the other way. The work buffer is shared by both
 * directions and by FetchLettersStr, so nothing in it survives from one call to the next.
 */
#include "spell/engine/letter_ids.h"

#include <cstring>

#include "platform/stream/byte_order.h"
#include "platform/text/utf.h"

namespace orvex {

namespace {

constexpr uint32_t kStartBuffer = 128;
constexpr uint32_t kTableStep = 32;
const char kTooMany[] = "Too many letters";

// Grows a buffer to at least `needed` elements (doubling), keeping its content.
template <class T>
Error Reserve(OOCAllocator& a, T** buf, uint32_t* cap, uint32_t needed) {
  if (needed <= *cap) return kOk;
  // Doubling starts at 128 even for a null buffer: a need of 300 gives 128, 256, then 512.
  uint32_t n = *cap < kStartBuffer ? kStartBuffer : *cap;
  while (n < needed) n *= 2;
  // The capacity is updated after this succeeds, so on failure the old size is still the recorded
  // one.
  VX_TRY(a.ReallocArray(buf, n));
  *cap = n;
  return kOk;
}

}  // namespace

Str2LetterID::~Str2LetterID() {
  m_own->Free(m_table);
  m_own->Free(m_ids);
  m_own->Free(m_utf8);
  m_own->Free(m_work);
}

Error Str2LetterID::Init() {
  VX_TRY(Reserve(*m_own, &m_ids, &m_idsCap, kStartBuffer));
  VX_TRY(Reserve(*m_own, &m_utf8, &m_utf8Cap, kStartBuffer));
  VX_TRY(Reserve(*m_own, &m_work, &m_workCap, kStartBuffer));
  // ReserveTable adds the terminator itself, so 127 units ask for exactly the 128 of the starting
  // size.
  VX_TRY(ReserveTable(kStartBuffer - 1));
  m_table[0] = 0;
  return kOk;
}

Error Str2LetterID::CreateEmpty(OOCAllocator& mem, OOCAllocator& own, Str2LetterID** out) {
  return OOC_CreateObject(mem, out, [](Str2LetterID* o) { return o->Init(); }, &own);
}

Error Str2LetterID::Create(OOCAllocator& mem, OOCAllocator& own, const uint8_t* data, uint32_t size,
                           Str2LetterID** out) {
  return OOC_CreateObject(
      mem, out,
      [&](Str2LetterID* o) -> Error {
        VX_TRY(o->Init());
        // The terminator must lie inside the section and within 255 units.
        uint32_t n = 0;
        // An odd last byte is ignored: 7 bytes hold 3 units, and the terminator must be among
        // them.
        const uint32_t units = size / 2;
        while (n < units && vx_GetU16LE(data + 2 * n) != 0) ++n;
        if (n == units) return err_GenerateErrorData("spelling tree letters have no terminator");
        if (n > kMaxLetterUnits) return err_GenerateErrorData("spelling tree letters exceed 255 units");
        VX_TRY(o->ReserveTable(n));
        for (uint32_t i = 0; i < n; ++i) o->m_table[i] = vx_GetU16LE(data + 2 * i);
        o->m_table[n] = 0;
        // Letters read from a stream count as committed at once; nothing is pending after
        // creation.
        o->m_committed = n;
        return kOk;
      },
      &own);
}

Error Str2LetterID::ReserveTable(uint32_t units) { return Reserve(*m_own, &m_table, &m_tableCap, units + 1); }

// Steps from letter to letter, not unit to unit, so the second unit of a pair is not taken for a
// letter. In the table A, D83D, DE00, B the letters start at 0, 1 and 3, so B has id 3.
bool Str2LetterID::FindUnits(const uint16_t* units, uint32_t n, uint32_t limit, uint32_t* at) const {
  for (uint32_t i = 0; i < limit;) {
    // A high surrogate in the last place counts as one unit, which keeps the read of i + 1 below
    // the limit.
    const uint32_t len = vx_IsHighSurrogate(m_table[i]) && i + 1 < limit ? 2 : 1;
    if (len == n && m_table[i] == units[0] && (n == 1 || m_table[i + 1] == units[1])) {
      *at = i;
      return true;
    }
    i += len;
  }
  return false;
}

bool Str2LetterID::FindLetter(const uint16_t* units, uint8_t* id) const {
  uint32_t at = 0;
  const uint32_t n = vx_IsHighSurrogate(units[0]) ? 2 : 1;
  // After a ToIds that failed with too many letters, the pending units can reach beyond 255; an
  // index there does not fit an id.
  if (!FindUnits(units, n, TableUnits(), &at) || at >= kMaxLetterUnits) return false;
  *id = static_cast<uint8_t>(at);
  return true;
}

Error Str2LetterID::ToIds(const char* text, const uint8_t** ids, bool* hasNewLetters) {
  *ids = nullptr;
  *hasNewLetters = false;
  size_t units = 0;
  VX_TRY(utf8_str_to_utf16(text, nullptr, 0, &units));
  if (units > 0xFFFFu) return err_GenerateErrorLimit(kTooMany);
  const uint32_t nUnits = static_cast<uint32_t>(units);
  VX_TRY(Reserve(*m_own, &m_work, &m_workCap, nUnits + 1));
  VX_TRY(utf8_str_to_utf16(text, m_work, m_workCap, &units));
  VX_TRY(Reserve(*m_own, &m_ids, &m_idsCap, nUnits + 1));
  // Room for the worst case, where each unit of the text is new, so the loop can append without
  // checking.
  VX_TRY(ReserveTable(m_committed + nUnits));
  // Letters left pending by an earlier call go.
  m_pending = 0;
  m_table[m_committed] = 0;
  uint32_t nIds = 0;
  for (uint32_t i = 0; i < nUnits;) {
    const uint32_t len = vx_IsHighSurrogate(m_work[i]) && i + 1 < nUnits ? 2 : 1;
    uint32_t at = 0;
    // The search covers pending letters too, so a new letter that repeats gets one id: "ABBA" on
    // an empty table gives 0, 1, 1, 0 with two units pending.
    if (!FindUnits(m_work + i, len, TableUnits(), &at)) {
      at = TableUnits();
      for (uint32_t k = 0; k < len; ++k) m_table[at + k] = m_work[i + k];
      m_pending += len;
      m_table[TableUnits()] = 0;
    }
    // The cast can wrap for an index above 255, but the limit check after the loop then fails and
    // the ids are not handed out.
    m_ids[nIds++] = static_cast<uint8_t>(at);
    i += len;
  }
  m_ids[nIds] = kLetterIdEnd;
  if (TableUnits() > kMaxLetterUnits) return err_GenerateErrorLimit(kTooMany);
  *ids = m_ids;
  *hasNewLetters = m_pending > 0;
  return kOk;
}

void Str2LetterID::CommitLetterIDs() {
  // The pending units already lie behind the committed ones with a 0 after them, so moving the
  // boundary is enough.
  m_committed += m_pending;
  m_pending = 0;
}

Error Str2LetterID::LetterID2Str(const uint8_t* ids, const char** text) {
  *text = nullptr;
  uint32_t n = 0;
  uint32_t units = 0;
  for (; ids[n] != kLetterIdEnd; ++n) {
    // Pending letters are accepted as well, so ids from ToIds can be turned back before they are
    // committed.
    if (ids[n] >= TableUnits()) return err_GenerateErrorData("letter id outside the alphabet");
    units += UnitsOf(ids[n]);
  }
  VX_TRY(Reserve(*m_own, &m_work, &m_workCap, units + 1));
  uint32_t w = 0;
  for (uint32_t i = 0; i < n; ++i) {
    m_work[w++] = m_table[ids[i]];
    if (UnitsOf(ids[i]) == 2) m_work[w++] = m_table[ids[i] + 1];
  }
  m_work[w] = 0;
  size_t bytes = 0;
  VX_TRY(utf16_str_to_utf8(m_work, nullptr, 0, &bytes));
  VX_TRY(Reserve(*m_own, &m_utf8, &m_utf8Cap, static_cast<uint32_t>(bytes) + 1));
  VX_TRY(utf16_str_to_utf8(m_work, m_utf8, m_utf8Cap, &bytes));
  *text = m_utf8;
  return kOk;
}

Error Str2LetterID::FetchLettersStr(char** text, uint32_t* size) {
  *text = nullptr;
  *size = 0;
  if (m_committed == 0) return kOk;
  // The committed units alone, terminated in the work buffer.
  VX_TRY(Reserve(*m_own, &m_work, &m_workCap, m_committed + 1));
  // Pending units may follow directly in the table, so it cannot be converted in place up to its
  // terminator.
  std::memcpy(m_work, m_table, m_committed * sizeof(uint16_t));
  m_work[m_committed] = 0;
  char* s = nullptr;
  VX_TRY(utf16_str_to_utf8_alloc(*m_own, m_work, &s));
  *text = s;
  *size = static_cast<uint32_t>(std::strlen(s));
  return kOk;
}

Error Str2LetterID::AddLetters(const uint16_t* units, uint32_t count) {
  m_pending = 0;
  m_table[m_committed] = 0;
  for (uint32_t i = 0; i < count;) {
    const uint32_t len = vx_IsHighSurrogate(units[i]) && i + 1 < count ? 2 : 1;
    uint32_t at = 0;
    // Searches the committed units alone, since the pending ones were just dropped and their
    // places are overwritten here.
    if (!FindUnits(units + i, len, m_committed, &at)) {
      if (m_committed + len > kMaxLetterUnits) return err_GenerateErrorLimit(kTooMany);
      // One step of 32 is enough, because a letter needs at most two units more and the terminator
      // already had its place.
      if (m_committed + len + 1 > m_tableCap) {
        uint32_t cap = m_tableCap + kTableStep;
        VX_TRY(m_own->ReallocArray(&m_table, cap));
        m_tableCap = cap;
      }
      for (uint32_t k = 0; k < len; ++k) m_table[m_committed + k] = units[i + k];
      m_committed += len;
      m_table[m_committed] = 0;
    }
    i += len;
  }
  return kOk;
}

Error Str2LetterID::Archive(BinBlockStreamWriter& writer) const {
  VX_TRY(writer.OpenSection(kLettersSectionId, kLettersSectionVersion));
  uint8_t unit[2];
  // Runs one past the last unit to write the terminator: 3 units make 8 bytes. Pending units are
  // not stored.
  for (uint32_t i = 0; i <= m_committed; ++i) {
    vx_PutU16LE(unit, i < m_committed ? m_table[i] : 0);
    VX_TRY(writer.WriteSection(unit, 2));
  }
  return writer.CloseSection();
}

}  // namespace orvex
