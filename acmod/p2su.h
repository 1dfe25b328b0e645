// Conversion of phonetic strings to speech-unit transcriptions (P2SU) and
// the fixed-slot hash table (P2SUCache) that serves as its word cache
// (direct-mapped) and as the symbol table of the symbol converter (open
// addressing with linear probing).
#ifndef ORVEX_ACMOD_P2SU_H
#define ORVEX_ACMOD_P2SU_H

#include <cstdint>

#include "interfaces/iacmod.h"
#include "platform/param/config_object.h"

namespace orvex {

class VXSymbol2SU;
class VXStringTokenizer;

class P2SUCache : public Object {
 public:
  // Slots of 3 x maxString bytes: the key text, then 2 x maxString bytes of
  // data. replace non-zero: direct-mapped; zero: linear probing.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, uint32_t slots, uint32_t maxString, uint32_t replace,
                      P2SUCache** out);
  explicit P2SUCache(OOCAllocator* own) : m_pAlloc(own) {}
  ~P2SUCache() override;

  // Null and 0 when the key is not stored.
  void Search(const char* key, uint32_t keyLen, const uint8_t** data, uint32_t* size) const;
  // Keys or data longer than the slot allows are not stored (success).
  Error Put(const char* key, uint32_t keyLen, const void* data, uint32_t size);

  uint32_t TableSize() const { return m_tableSize; }
  uint32_t SlotCount() const { return m_slots; }
  uint32_t MaxString() const { return m_maxString; }
  // The multiply-by-33 hash of the key's bytes up to a NUL or keyLen.
  static uint32_t Hash(const char* key, uint32_t keyLen);

 private:
  Error Init(uint32_t slots, uint32_t maxString, uint32_t replace);
  bool SlotMatches(uint32_t slot, const char* key, uint32_t keyLen) const;
  uint8_t* Slot(uint32_t i) const { return m_table + static_cast<size_t>(i) * 3 * m_maxString; }

  OOCAllocator* m_pAlloc;
  uint32_t m_tableSize = 0;
  uint32_t m_slots = 0;
  uint8_t* m_table = nullptr;
  uint32_t m_maxString = 0;
  uint32_t m_replace = 0;
  uint16_t* m_sizes = nullptr;
};

class P2SU : public ConfigOrvexObject {
 public:
  P2SU(OOCAllocator* mem, OOCAllocator* own) : ConfigOrvexObject(mem, own), m_pAlloc(own) {}
  ~P2SU() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, P2SU** out);

  Error FetchSpeechUnits(const VX_TRANSCRIPTION* phonemes, VX_TRANSCRIPTION** out, uint32_t* count);
  void ReturnSpeechUnits(VX_TRANSCRIPTION* units);

  Error SetParam(uint32_t id, uint32_t value) override;
  Error ResetParamToFactorySetting(uint32_t id) override;
  Error ResetAllParamsToFactorySetting() override;

  const P2SUCache* BorrowCache() const { return m_cache; }
  uint16_t WordBoundaryUnit() const { return m_boundary; }
  bool HasSymbolConverter() const { return m_symbols != nullptr; }

  struct Sentence {
    uint16_t* ids;
    uint32_t capacity;  // bytes
    uint32_t count;
  };
  struct Scratch;

 private:
  Error Init(IAcMod* acmod);
  Error ResetCacheSize();
  Error MakeScratch(Scratch** out);
  void FreeScratch(Scratch* s);
  Error Convert(Scratch& s, const char* text, VX_TRANSCRIPTION** out, uint32_t* count);
  Error Append(Sentence& sentence, const uint16_t* ids, uint32_t n, bool separator);

  OOCAllocator* m_pAlloc;
  P2SUCache* m_cache = nullptr;
  VXSymbol2SU* m_symbols = nullptr;
  uint16_t m_boundary = 0;
  bool m_hasBoundary = false;
  uint32_t m_cacheSize = 0;
  uint32_t m_maxString = 0;
  Scratch* m_scratch = nullptr;
  uint32_t m_unitLimit = 0;
};

}  // namespace orvex

#endif
