// Letter ids: the alphabet of a spell tree. The letters that occur in the
// tree's names are kept as one UTF-16 table in the order they were first
// met; a letter's id is the index of its first code unit, one byte, so the
// table holds at most 255 units (255 ends an id sequence). A letter outside
// the Basic Multilingual Plane takes two units, so ids are not consecutive.
//
// Stored form (the letters section of the spell-tree stream): the table's
// units followed by a 0 unit, 16-bit little-endian.
#ifndef ORVEX_SPELL_ENGINE_LETTER_IDS_H
#define ORVEX_SPELL_ENGINE_LETTER_IDS_H

#include <cstdint>

#include "platform/object.h"
#include "platform/stream/binblock.h"

namespace orvex {

// Ends a letter-id sequence.
constexpr uint8_t kLetterIdEnd = 255;
// Most code units an alphabet holds (ids 0..254).
constexpr uint32_t kMaxLetterUnits = 255;
constexpr uint32_t kLettersSectionId = 0x17ACD645u;
constexpr uint32_t kLettersSectionVersion = 0x10000u;

inline bool vx_IsHighSurrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

class Str2LetterID : public Object {
 public:
  explicit Str2LetterID(OOCAllocator* own) : m_own(own) {}
  ~Str2LetterID() override;

  // An empty alphabet, made on mem, buffers from own.
  static Error CreateEmpty(OOCAllocator& mem, OOCAllocator& own, Str2LetterID** out);
  // From the stored form: the units up to the terminator, which must lie
  // inside the section, with at most 255 units before it (data error).
  static Error Create(OOCAllocator& mem, OOCAllocator& own, const uint8_t* data, uint32_t size,
                      Str2LetterID** out);

  // The ids of the text, ended by 255, in the object's own buffer (valid
  // until the next call). Letters not yet in the table become pending ones
  // (has-new-letters 1) until CommitLetterIDs; a further call drops them.
  // More than 255 units in all is the limit error "Too many letters".
  Error ToIds(const char* text, const uint8_t** ids, bool* hasNewLetters);
  void CommitLetterIDs();
  // The UTF-8 text of ids ended by 255, in the object's own buffer (valid
  // until the next call). An id outside the table is a data error.
  Error LetterID2Str(const uint8_t* ids, const char** text);
  // A new UTF-8 copy of the committed table (null and 0 when empty).
  Error FetchLettersStr(char** text, uint32_t* size);
  void ReturnLettersStr(char* text) { m_own->Free(text); }
  // The committed units (the table stays 0-terminated after them).
  uint32_t BorrowAllLetters(const uint16_t** table) const {
    *table = m_table;
    return m_committed;
  }
  // Appends the letters (one unit, or a high surrogate and the unit after
  // it) not yet in the table, committed at once. A letter that does not fit
  // in 255 units is the limit error "Too many letters"; the letters before
  // it stay added.
  Error AddLetters(const uint16_t* units, uint32_t count);
  // Writes the stored form as the letters section.
  Error Archive(BinBlockStreamWriter& writer) const;

  // The id of the letter whose units are at units[0] (and units[1] for a
  // high surrogate) among committed and pending letters; false when absent.
  bool FindLetter(const uint16_t* units, uint8_t* id) const;
  // Sort key of a letter id: its first unit, then its second one.
  uint32_t Key(uint8_t id) const {
    const uint16_t u = m_table[id];
    return (static_cast<uint32_t>(u) << 16) | (vx_IsHighSurrogate(u) ? m_table[id + 1] : 0u);
  }
  // Committed plus pending units.
  uint32_t TableUnits() const { return m_committed + m_pending; }
  // The units of one id: 1, or 2 for a surrogate pair.
  uint32_t UnitsOf(uint8_t id) const { return vx_IsHighSurrogate(m_table[id]) ? 2u : 1u; }

 private:
  Error Init();
  Error ReserveTable(uint32_t units);  // room for units plus the terminator
  bool FindUnits(const uint16_t* units, uint32_t n, uint32_t limit, uint32_t* at) const;

  OOCAllocator* m_own;
  uint16_t* m_table = nullptr;
  uint32_t m_tableCap = 0;  // units, terminator included
  uint32_t m_pending = 0;
  uint32_t m_committed = 0;
  uint8_t* m_ids = nullptr;
  uint32_t m_idsCap = 0;
  char* m_utf8 = nullptr;
  uint32_t m_utf8Cap = 0;
  uint16_t* m_work = nullptr;
  uint32_t m_workCap = 0;
};

}  // namespace orvex

#endif
