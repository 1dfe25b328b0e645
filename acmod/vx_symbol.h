// Parts of the phonetic-string converter: the tokenizer that splits a word
// of the phonetic alphabet into symbols and normalises its stress marks,
// the context-independent speech-unit rules that rewrite symbol strings,
// and the symbol converter that maps symbols to speech-unit ids.
//
// A symbol string is symbols separated by single blanks with a blank after
// the last one ("a b '2 c ").
#ifndef ORVEX_ACMOD_VX_SYMBOL_H
#define ORVEX_ACMOD_VX_SYMBOL_H

#include <cstdint>

#include "interfaces/iacmod.h"
#include "platform/object.h"

namespace orvex {

class P2SUCache;

// A growable byte buffer from an allocator (the converters' scratch space).
struct TextBuffer {
  char* text = nullptr;
  uint32_t capacity = 0;
  // Grows to at least n bytes, keeping the contents.
  Error Reserve(OOCAllocator& alloc, uint32_t n);
  void Free(OOCAllocator& alloc) {
    alloc.Free(text);
    text = nullptr;
    capacity = 0;
  }
};

class VXStringTokenizer : public Object {
 public:
  explicit VXStringTokenizer(OOCAllocator* own) : m_pAlloc(own) {}
  ~VXStringTokenizer() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& own, VXStringTokenizer** out);

  // The word's symbol string (in the tokenizer's buffer, valid until the
  // next call), or null when the word is not made of the alphabet's symbols.
  Error TokenizeVXString(const char* word, const char** out);
  uint32_t LastLength() const { return m_length; }

  // The alternatives of a text with groups "(a|b)": at most 16 texts, each
  // ended by two NULs; the caller frees each and the array on alloc.
  Error ExpandPhoneticMultiples(OOCAllocator& alloc, const char* text, bool underscore, uint32_t* count,
                                char*** out);

 private:
  Error MoveStressMarks();

  OOCAllocator* m_pAlloc;
  TextBuffer m_work;
  TextBuffer m_second;
  uint32_t m_length = 0;
};

class SUSRules : public Object {
 public:
  struct Record {
    const char* pattern;   // the rule's pattern, or a group's key
    uint32_t runCount;     // rules of the same group that follow in a run
    uint8_t isGroup;
    uint16_t index;
    int32_t group;         // index of the group record, -1 for none
  };

  explicit SUSRules(OOCAllocator* own) : m_pAlloc(own) {}
  ~SUSRules() override;
  // A rule whose replacement holds its own pattern (or an empty pattern)
  // would be applied without end: such a table is a data error.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, const char* table, uint16_t count, uint16_t width,
                      SUSRules** out);

  // Rewrites the symbol string in *buf (length *len, capacity *cap).
  Error ApplyCISURules(OOCAllocator& alloc, TextBuffer* buf, uint32_t* len);

  uint32_t RecordCount() const { return m_nRecords; }
  const Record* Records() const { return m_records; }

 private:
  Error Init(const char* table, uint16_t count, uint16_t width);
  const char* Replacement(const Record& r) const { return r.pattern + m_width; }

  OOCAllocator* m_pAlloc;
  const char* m_table = nullptr;
  uint16_t m_width = 0;
  uint32_t m_nRecords = 0;
  Record* m_records = nullptr;
  char* m_keys = nullptr;  // 4 bytes per group record
  uint8_t* m_found = nullptr;
};

class VXSymbol2SU : public Object {
 public:
  VXSymbol2SU(OOCAllocator* own, IAcMod* acmod) : m_pAlloc(own), m_acmod(acmod) {}
  ~VXSymbol2SU() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, VXSymbol2SU** out);

  // Ids of the symbols of a symbol string after the rules, in the caller's
  // buffers; null and 0 when a symbol is unknown.
  Error ConvertSymbols2IDsExt(const char* symbols, TextBuffer* ids, TextBuffer* text, const uint16_t** outIds,
                              uint32_t* count);
  // The same with the converter's own buffers.
  Error ConvertSymbols2IDs(const char* symbols, const uint16_t** outIds, uint32_t* count);

 private:
  Error Init();
  bool Lookup(const char* sym, uint32_t len, uint16_t* id) const;

  OOCAllocator* m_pAlloc;
  IAcMod* m_acmod;
  P2SUCache* m_table = nullptr;
  SUSRules* m_rules = nullptr;
  uint16_t m_width = 0;
  bool m_wideIds = false;
  TextBuffer m_ids;
  TextBuffer m_text;
  mutable TextBuffer m_key;  // a symbol NUL-terminated for the table
};

}  // namespace orvex

#endif
