// Spell tree: a list of names (each with zero or more user ids) against
// which the spell engine matches spelled letters. The names are one byte
// buffer of prefix-compressed records in sorted order; each record's jump
// skips the names that share a longer prefix, so the list is walked as a
// letter tree without nodes.
//
// Name record (the same bytes in memory and in the stream, little-endian):
//   u8 prefix length: letters shared with the previous record's name (0..254;
//      255 marks the end record)
//   u8 suffix length: letter ids after the header (0..254)
//   u24 jump: bytes from this record to the first later record whose prefix
//      length is not greater than this one's, or to the end record
//   u32 user id low word (9- and 13-byte headers), u32 high word (13-byte)
//   the suffix's letter ids
// Names ascend by the letters' UTF-16 code units, a prefix before the longer
// name; a name's further ids follow as records with suffix 0 and prefix equal
// to the name's length, ids ascending (high, then low word, unsigned). The
// end record (255, 255, jump 0, id bytes 0) closes every buffer.
//
// Stream: block 0x17AC8D77 version 0x20000 with the parameter section
// 0x470D95C1 (the id width, parameter 0x46BB7AD1), the name data 0x17ACD46D
// and the letters 0x17ACD645, in this order.
#ifndef ORVEX_SPELL_ENGINE_SPELL_TREE_H
#define ORVEX_SPELL_ENGINE_SPELL_TREE_H

#include <cstdint>

#include "audio/chain.h"
#include "component/audio_type_archive.h"
#include "platform/param/config_object.h"
#include "platform/stream/binblock.h"
#include "spell/engine/letter_ids.h"

namespace orvex {

constexpr uint32_t VX_IID_ISPELLTREE = 0x17921E86u;
constexpr uint32_t VX_IID_ISPELLTREEMERGE = 0x1F267872u;

constexpr uint32_t kSpellTreeBlockType = 0x17AC8D77u;
constexpr uint32_t kSpellTreeBlockVersion = 0x20000u;
constexpr uint32_t kSpellTreeParamSection = 0x470D95C1u;
constexpr uint32_t kSpellTreeNameSection = 0x17ACD46Du;
constexpr uint32_t kSpellTreeSectionVersion = 0x10000u;
constexpr uint32_t VX_SPELLTREE_PARAM_ID_WIDTH = 0x46BB7AD1u;

constexpr uint32_t kSpellTreeStateFree = 0x3394C0C2u;
constexpr uint32_t kSpellTreeStateConnected = 0x3394C0E3u;

// Record fields.
constexpr uint8_t kSpellEndMark = 255;
constexpr uint32_t kSpellMaxNameLetters = 254;
// Jumps are 24 bits: the name data stays below 16 MiB.
constexpr uint32_t kSpellMaxDataSize = 1u << 24;
constexpr uint32_t kSpellNoId = 0xFFFFFFFFu;

// IsValidName answers.
constexpr uint32_t kSpellNameNone = 0;
constexpr uint32_t kSpellNameBeginning = 1;
constexpr uint32_t kSpellNameWhole = 2;

// A completion handed to the caller (public as VX_SPELLTREE_COMPLETION).
struct SpellCompletion {
  char* text;        // owned by the array; null when texts were not asked for
  uint32_t idHigh;
  uint32_t idLow;
  uint32_t partial;  // 1: the text is the common prefix of a group of names
  uint32_t count;    // names the record stands for
};

class SpellTree;

class ISpellTree {
 public:
  // user ids: (high, low) per name, or null for no ids; names: UTF-8.
  virtual Error AddNames(const uint32_t* userIds, const char* const* names, uint32_t count) = 0;
  virtual Error Merge(BinBlockStreamReader& reader) = 0;
  virtual Error FetchLetters(char** text, uint32_t* size) = 0;
  virtual Error ReturnLetters(char* text) = 0;
  virtual Error FetchStringCompletions(const char* prefix, bool partial, bool texts, SpellCompletion** out,
                                       uint32_t* count) = 0;
  virtual Error ReturnStringCompletions(SpellCompletion* completions) = 0;
  virtual Error IsValidName(const char* text, uint32_t* result) = 0;
  virtual Error NotifyConnected() = 0;
  virtual Error NotifyDisconnected() = 0;
  virtual SpellTree* BorrowSpellTree() = 0;

 protected:
  ~ISpellTree() = default;
};

class ISpellTreeMerge {
 public:
  virtual Error Merge(BinBlockStreamReader& reader) = 0;
  virtual bool IsReadyForMerge() = 0;

 protected:
  ~ISpellTreeMerge() = default;
};

// The count word in front of an array of records handed to the caller.
uint32_t vx_SpellArrayCount(const void* records);

class SpellTree : public ConfigOrvexObject,
                  public ISpellTree,
                  public IArchivable,
                  public ISpellTreeMerge,
                  public IState {
 public:
  SpellTree(OOCAllocator* mem, OOCAllocator* own) : ConfigOrvexObject(mem, own), m_own(own) {}
  ~SpellTree() override;

  static Error CreateEmpty(OOCAllocator& mem, OOCAllocator& own, uint32_t estimatedNames, uint32_t idBits,
                           SpellTree** out);
  // From a stored tree; estimatedNames > 0 leaves room for that many more.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, uint32_t estimatedNames, BinBlockStreamReader& reader,
                      SpellTree** out);

  Error QueryInterface(uint32_t iid, void** out) override;
  Error CanDestroy() override;

  // ---- ISpellTree ----
  Error AddNames(const uint32_t* userIds, const char* const* names, uint32_t count) override;
  Error Merge(BinBlockStreamReader& reader) override;
  Error FetchLetters(char** text, uint32_t* size) override { return m_letters->FetchLettersStr(text, size); }
  Error ReturnLetters(char* text) override {
    m_letters->ReturnLettersStr(text);
    return kOk;
  }
  Error FetchStringCompletions(const char* prefix, bool partial, bool texts, SpellCompletion** out,
                               uint32_t* count) override;
  Error ReturnStringCompletions(SpellCompletion* completions) override;
  Error IsValidName(const char* text, uint32_t* result) override;
  Error NotifyConnected() override;
  Error NotifyDisconnected() override;
  SpellTree* BorrowSpellTree() override { return this; }

  // ---- IArchivable, IState ----
  Error Archive(BinBlockStreamWriter& writer) override;
  bool IsReadyToArchive() override { return true; }
  bool IsReadyForMerge() override { return true; }
  uint32_t GetState() override { return m_state; }
  uint32_t IncRefCount() { return RefCounted::IncRefCount(); }

  // ---- for the spell engine ----
  // The ids of a UTF-8 text (ended by 255, valid until the next call); a
  // letter outside the alphabet is the data error "Name contains unknown
  // symbols".
  Error Str2LetterID(const char* text, const uint8_t** ids);
  Error LetterID2Str(const uint8_t* ids, const char** text) { return m_letters->LetterID2Str(ids, text); }
  uint32_t BorrowAllLetters(const uint16_t** table) const { return m_letters->BorrowAllLetters(table); }
  const orvex::Str2LetterID& Letters() const { return *m_letters; }
  // Finds the first record whose name starts with ids[0..n): the answer
  // (kSpellName*) and that record's offset.
  uint32_t FindName(const uint8_t* ids, uint32_t n, uint32_t* record) const;

  // Record access (offsets into the name data).
  const uint8_t* Data() const { return m_data; }
  uint32_t UsedSize() const { return m_used; }
  uint32_t HeaderSize() const { return m_hdr; }
  uint32_t NbrNames() const { return m_nNames; }
  uint32_t MaxNameLength() const { return m_maxLen; }
  uint32_t Capacity() const { return m_cap; }
  uint8_t Prefix(uint32_t r) const { return m_data[r]; }
  uint8_t Suffix(uint32_t r) const { return m_data[r + 1]; }
  bool IsEnd(uint32_t r) const { return m_data[r] == kSpellEndMark; }
  uint32_t Jump(uint32_t r) const {
    return m_data[r + 2] | (static_cast<uint32_t>(m_data[r + 3]) << 8) | (static_cast<uint32_t>(m_data[r + 4]) << 16);
  }
  uint32_t Next(uint32_t r) const { return r + m_hdr + Suffix(r); }
  const uint8_t* SuffixLetters(uint32_t r) const { return m_data + r + m_hdr; }
  void GetId(uint32_t r, uint32_t* high, uint32_t* low) const;

 private:
  struct NameId;  // a name in letter ids and its id
  Error InitEmpty(uint32_t estimatedNames, uint32_t idBits);
  Error InitFromReader(uint32_t estimatedNames, BinBlockStreamReader& reader, bool spare);
  Error SetIdWidth(uint32_t idBits);
  Error LoadNames(const uint8_t* names, uint32_t size, uint32_t estimatedNames, bool spare,
                  BinBlockStreamReader& reader);
  Error Validate();
  Error AddName(const uint32_t* id, const char* name);
  Error Insert(const uint8_t* ids, uint32_t n, uint32_t high, uint32_t low);
  Error ReserveData(uint32_t needed);
  Error ReservePath(uint32_t depth);
  void PutId(uint8_t* rec, uint32_t high, uint32_t low) const;
  void SetJump(uint32_t r, uint32_t jump) {
    m_data[r + 2] = static_cast<uint8_t>(jump);
    m_data[r + 3] = static_cast<uint8_t>(jump >> 8);
    m_data[r + 4] = static_cast<uint8_t>(jump >> 16);
  }
  // The first record from r on with a prefix length of at most p (or the end).
  uint32_t ScanTarget(uint32_t r, uint32_t p) const;
  int CompareLetter(uint8_t a, uint8_t b) const;

  OOCAllocator* m_own;
  uint32_t m_state = kSpellTreeStateFree;
  orvex::Str2LetterID* m_letters = nullptr;
  uint8_t* m_data = nullptr;
  uint32_t m_used = 0;
  uint32_t m_cap = 0;
  uint32_t m_nNames = 0;
  uint32_t m_maxLen = 0;
  // Records on the search path of an insertion (offsets, -1 none).
  int32_t* m_path = nullptr;
  uint32_t m_nPath = 0;
  uint32_t m_hdr = 5;
  uint32_t m_idBits = 0;
};

}  // namespace orvex

#endif
