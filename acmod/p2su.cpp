/*
 * Turns phonetic text into arrays of 16-bit unit ids, word by word. Convert splits the text into
 * words, looks each one up in the cache and, on a miss, runs it through the tokenizer and the
 * symbol converter and stores the result. The ids collect in two sentences, one plain and one with
 * boundary ids between the words, and leave as records to be given back through ReturnSpeechUnits.
 * Unless the cache size is 0, calls share one scratch area and one cache, so two calls must not
 * overlap.
 */
#include "acmod/p2su.h"

#include <cstring>

#include "acmod/acmod_format.h"
#include "acmod/vx_symbol.h"

namespace orvex {

// ---- cache ----

namespace {
// Exclusive bound: a maxString of at most 65535 also keeps data sizes, which Put limits to
// maxString, within the 16-bit entries of m_sizes.
constexpr uint32_t kCacheMaxString = 65536u;
}

Error P2SUCache::Create(OOCAllocator& mem, OOCAllocator& own, uint32_t slots, uint32_t maxString, uint32_t replace,
                        P2SUCache** out) {
  return OOC_CreateObject(mem, out, [&](P2SUCache* c) { return c->Init(slots, maxString, replace); }, &own);
}

Error P2SUCache::Init(uint32_t slots, uint32_t maxString, uint32_t replace) {
  if (maxString >= kCacheMaxString) return err_GenerateErrorLimit("Exceeding the limit for cache maxStringSize!");
  m_slots = slots;
  m_maxString = maxString;
  m_replace = replace;
  // Taken in 64 bits so that a table too large for m_tableSize is refused rather than wrapped.
  // 1000 slots with a maxString of 100 take 300000 bytes.
  uint64_t bytes = uint64_t{slots} * 3 * maxString;
  if (bytes > UINT32_MAX) return err_GenerateErrorResource();
  m_tableSize = static_cast<uint32_t>(bytes);
  // The extra element keeps the request above zero when there are no slots. The zeroed memory
  // marks slots as free, since Put takes a first key byte of 0 as empty.
  VX_TRY(m_pAlloc->CallocArray(static_cast<size_t>(bytes) + 1, &m_table));
  return m_pAlloc->CallocArray(size_t{slots} + 1, &m_sizes);
}

P2SUCache::~P2SUCache() {
  m_pAlloc->Free(m_table);
  m_pAlloc->Free(m_sizes);
}

// Stopping at the NUL gives the same hash whether or not keyLen counts the terminator. "ab" gives
// 97 * 33 + 98 = 3299, so with 10 slots the search starts at slot 9.
uint32_t P2SUCache::Hash(const char* key, uint32_t keyLen) {
  uint32_t h = 0;
  for (uint32_t i = 0; i < keyLen && key[i] != 0; ++i) h = h * 33u + static_cast<uint8_t>(key[i]);
  return h;
}

// Convert counts the terminator in keyLen, so the NUL is compared too and "ab" does not match a
// stored "abc".
bool P2SUCache::SlotMatches(uint32_t slot, const char* key, uint32_t keyLen) const {
  const char* k = reinterpret_cast<const char*>(Slot(slot));
  for (uint32_t i = 0; i < keyLen; ++i) {
    if (k[i] != key[i]) return false;
    if (key[i] == 0) return true;
  }
  return true;
}

void P2SUCache::Search(const char* key, uint32_t keyLen, const uint8_t** data, uint32_t* size) const {
  *data = nullptr;
  *size = 0;
  if (keyLen > m_maxString || m_slots == 0) return;
  uint32_t slot = Hash(key, keyLen) % m_slots;
  for (uint32_t tried = 0; tried < m_slots; ++tried) {
    if (SlotMatches(slot, key, keyLen)) {
      *data = Slot(slot) + m_maxString;
      *size = m_sizes[slot];
      return;
    }
    // In direct-mapped mode a key can only be in its home slot, so one failed compare settles the
    // search; in probing mode the walk wraps round until each slot was tried.
    if (m_replace != 0) return;
    slot = slot + 1 == m_slots ? 0 : slot + 1;
  }
}

Error P2SUCache::Put(const char* key, uint32_t keyLen, const void* data, uint32_t size) {
  if (keyLen > m_maxString || size > m_maxString || m_slots == 0) return kOk;
  uint32_t slot = Hash(key, keyLen) % m_slots;
  if (m_replace == 0) {
    uint32_t tried = 0;
    // Probing looks for a free slot without comparing keys, so a key put twice takes two slots and
    // Search finds the earlier one. A full table is an error here, while direct-mapped mode
    // overwrites the home slot.
    while (Slot(slot)[0] != 0 && tried < m_slots) {
      slot = slot + 1 == m_slots ? 0 : slot + 1;
      ++tried;
    }
    if (tried == m_slots) return err_GenerateErrorInternal();
  }
  uint8_t* s = Slot(slot);
  m_sizes[slot] = static_cast<uint16_t>(size);
  std::memset(s, 0, m_maxString);
  std::memcpy(s, key, keyLen);
  if (keyLen < m_maxString) s[keyLen] = 0;
  std::memcpy(s + m_maxString, data, size);
  return kOk;
}

// ---- converter ----

struct P2SU::Scratch {
  TextBuffer text;
  Sentence sentences[2];
  VXStringTokenizer* tokenizer;
  TextBuffer ids;
  TextBuffer symbols;
};

P2SU::~P2SU() {
  FreeScratch(m_scratch);
  if (m_cache != nullptr) OOC_DeleteRaw(*m_pAlloc, m_cache);
  if (m_symbols != nullptr) OOC_DeleteRaw(*m_pAlloc, m_symbols);
}

Error P2SU::Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, P2SU** out) {
  return OOC_CreateObject(mem, out, [&](P2SU* p) { return p->Init(acmod); }, &mem, &own);
}

Error P2SU::Init(IAcMod* acmod) {
  ParamDB& db = BorrowParamDB();
  VX_TRY(db.AddPublicParamRef(kP2SUParamCacheSize, kP2SUDefaultCacheSize, ParameterCheck_NonNegative, &m_cacheSize));
  VX_TRY(db.AddPrivateParamRef(kP2SUParamMaxString, kP2SUDefaultMaxString, ParameterCheck_NonNegative, &m_maxString));
  VX_TRY(db.AddPrivateParamRef(kP2SUParamUnitLimit, 0, ParameterCheck_NonNegative, &m_unitLimit));
  const SusBufferInfo& sus = *acmod->BorrowSusBufferInfo();
  // Without both tables no converter is made; Init still succeeds, but FetchSpeechUnits then
  // returns an internal error.
  if (sus.rules != nullptr && sus.symbols != nullptr)
    VX_TRY(VXSymbol2SU::Create(*m_pAlloc, *m_pAlloc, acmod, &m_symbols));
  VX_TRY(MakeScratch(&m_scratch));
  if (m_symbols != nullptr) {
    const uint16_t* ids = nullptr;
    uint32_t n = 0;
    VX_TRY(m_symbols->ConvertSymbols2IDs(" # # ", &ids, &n));
    // If the text yields no id, m_hasBoundary stays false, both sentences come out alike and
    // Convert drops the second.
    if (n != 0) {
      m_boundary = ids[0];
      m_hasBoundary = true;
    }
  }
  return kOk;
}

Error P2SU::MakeScratch(Scratch** out) {
  *out = nullptr;
  Scratch* s = nullptr;
  // Zeroed memory lets FreeScratch take a half-built scratch, as the parts not yet made are still
  // null.
  VX_TRY(m_pAlloc->CallocArray(1, &s));
  Error e = s->text.Reserve(*m_pAlloc, 100);
  for (Sentence& st : s->sentences) {
    // 25 ids of 2 bytes make the 50 bytes of capacity; capacity counts bytes, while count counts
    // ids.
    if (!e) e = m_pAlloc->MallocArray(25, &st.ids);
    if (!e) st.capacity = 50;
  }
  if (!e) e = VXStringTokenizer::Create(*m_pAlloc, *m_pAlloc, &s->tokenizer);
  if (e) {
    FreeScratch(s);
    return e;
  }
  *out = s;
  return kOk;
}

void P2SU::FreeScratch(Scratch* s) {
  if (s == nullptr) return;
  s->text.Free(*m_pAlloc);
  s->ids.Free(*m_pAlloc);
  s->symbols.Free(*m_pAlloc);
  for (Sentence& st : s->sentences) m_pAlloc->Free(st.ids);
  if (s->tokenizer != nullptr) OOC_DeleteRaw(*m_pAlloc, s->tokenizer);
  m_pAlloc->Free(s);
}

// A cache of (size / 2) / maxString slots; sizes that give no slot (or a
// maximum string size of 0) keep no cache rather than divide by zero later.
Error P2SU::ResetCacheSize() {
  // A slot takes 3 * maxString bytes, so the table is larger than the cache size: 40000 with a
  // maxString of 100 gives 200 slots and 60000 bytes.
  uint32_t slots = m_maxString == 0 ? 0 : (m_cacheSize / 2) / m_maxString;
  if (m_cache != nullptr && m_cache->SlotCount() == slots && m_cache->MaxString() == m_maxString) return kOk;
  if (m_cache != nullptr) OOC_DeleteRaw(*m_pAlloc, m_cache);
  m_cache = nullptr;
  if (static_cast<int32_t>(m_cacheSize) < 1 || slots == 0) return kOk;
  return P2SUCache::Create(*m_pAlloc, *m_pAlloc, slots, m_maxString, 1, &m_cache);
}

Error P2SU::SetParam(uint32_t id, uint32_t value) {
  // The base class must store the value first, because ResetCacheSize reads m_cacheSize, the
  // member bound to this parameter in Init.
  VX_TRY(ConfigOrvexObject::SetParam(id, value));
  return id == kP2SUParamCacheSize ? ResetCacheSize() : kOk;
}

Error P2SU::ResetParamToFactorySetting(uint32_t id) {
  VX_TRY(ConfigOrvexObject::ResetParamToFactorySetting(id));
  return id == kP2SUParamCacheSize ? ResetCacheSize() : kOk;
}

Error P2SU::ResetAllParamsToFactorySetting() {
  VX_TRY(ConfigOrvexObject::ResetAllParamsToFactorySetting());
  return ResetCacheSize();
}

Error P2SU::Append(Sentence& st, const uint16_t* ids, uint32_t n, bool separator) {
  uint32_t sep = separator ? 1 : 0;
  // A limit of 0 means none. With a limit of 10, 8 ids held and a separator due, 3 new ids are cut
  // to 10 - 8 - 1 = 1; with 9 held nothing fits and the separator is left out too.
  if (m_unitLimit != 0 && uint64_t{st.count} + sep + n > m_unitLimit) {
    int64_t left = int64_t{m_unitLimit} - st.count - sep;
    n = left > 0 ? static_cast<uint32_t>(left) : 0;
    if (n == 0) return kOk;
  }
  uint64_t need = (uint64_t{st.count} + sep + n) * 2;
  if (need > st.capacity) {
    uint64_t grown = uint64_t{st.capacity} + (uint64_t{n} + sep + 1) * 2;
    if (grown < need) grown = need;
    if (grown > UINT32_MAX) return err_GenerateErrorResource();
    VX_TRY(m_pAlloc->ReallocArray(&st.ids, static_cast<size_t>(grown / 2)));
    st.capacity = static_cast<uint32_t>(grown);
  }
  if (separator) st.ids[st.count++] = m_boundary;
  std::memcpy(st.ids + st.count, ids, size_t{n} * 2);
  st.count += n;
  return kOk;
}

Error P2SU::FetchSpeechUnits(const VX_TRANSCRIPTION* phonemes, VX_TRANSCRIPTION** out, uint32_t* count) {
  *out = nullptr;
  *count = 0;
  if (m_symbols == nullptr) return err_GenerateErrorInternal();
  const char* text = static_cast<const char*>(phonemes->data);
  // The text must end inside its record.
  if (text == nullptr || phonemes->size == 0 || std::memchr(text, 0, phonemes->size) == nullptr)
    return err_GenerateErrorArg("pPhonemes");
  Scratch* s = m_scratch;
  bool priv = m_cacheSize == 0;
  if (priv) VX_TRY(MakeScratch(&s));
  Error e;
  if (!priv && m_cache == nullptr) e = ResetCacheSize();
  if (!e) e = Convert(*s, text, out, count);
  if (priv) FreeScratch(s);
  return e;
}

Error P2SU::Convert(Scratch& s, const char* text, VX_TRANSCRIPTION** out, uint32_t* count) {
  uint32_t len = static_cast<uint32_t>(std::strlen(text));
  uint32_t seps = 0;
  for (uint32_t i = 0; i < len; ++i) {
    if (text[i] != '_') continue;
    ++seps;
    if (text[i + 1] == '_') ++i;
  }
  // A '_' becomes three bytes ('#', NUL, '#'), hence two more per separator; the 3 covers the
  // opening '#', the final NUL and one spare. "ab_cd" becomes the words "#ab#" and "#cd", 9 bytes
  // in a buffer of 10.
  VX_TRY(s.text.Reserve(*m_pAlloc, len + 2 * seps + 3));
  char* b = s.text.text;
  uint32_t words = 1;
  if (seps == 0) {
    std::memcpy(b, text, len + 1);
  } else {
    uint32_t i = 0, k = 0;
    while (i < len && (text[i] == ' ' || text[i] == '#')) ++i;
    b[k++] = '#';
    while (i < len) {
      if (text[i] == '#' && text[i + 1] == '#') {
        b[k++] = '#';
        i += 2;
      } else if (text[i] == '_') {
        i += text[i + 1] == '_' ? 2 : 1;
        b[k++] = '#';
        b[k++] = 0;
        b[k++] = '#';
        ++words;
      } else {
        b[k++] = text[i++];
      }
    }
    b[k] = 0;
  }
  Sentence& A = s.sentences[0];
  Sentence& B = s.sentences[1];
  A.count = B.count = 0;
  const char* w = b;
  for (uint32_t wi = 0; wi < words; ++wi, w += std::strlen(w) + 1) {
    uint32_t keyLen = static_cast<uint32_t>(std::strlen(w)) + 1;
    const uint8_t* hit = nullptr;
    uint32_t hitSize = 0;
    if (m_cache != nullptr) m_cache->Search(w, keyLen, &hit, &hitSize);
    const uint16_t* ids = nullptr;
    uint32_t n = hitSize / 2;
    if (hit != nullptr) {
      // Slots need not be 2-byte aligned: the ids are copied out.
      VX_TRY(s.ids.Reserve(*m_pAlloc, hitSize + 2));
      std::memcpy(s.ids.text, hit, hitSize);
      ids = reinterpret_cast<const uint16_t*>(s.ids.text);
    } else {
      const char* symbols = nullptr;
      VX_TRY(s.tokenizer->TokenizeVXString(w, &symbols));
      // One word without symbols or ids ends the whole call with success and no records, so
      // callers must check the count.
      if (symbols == nullptr) return kOk;
      VX_TRY(m_symbols->ConvertSymbols2IDsExt(symbols, &s.ids, &s.symbols, &ids, &n));
      if (n == 0) return kOk;
      if (m_cache != nullptr) VX_TRY(m_cache->Put(w, keyLen, ids, n * 2));
    }
    // Append copies the ids, which has to happen before a cache hit on the next word overwrites
    // s.ids.
    VX_TRY(Append(A, ids, n, false));
    if (words >= 2) VX_TRY(Append(B, ids, n, m_hasBoundary && B.count != 0));
  }
  uint32_t nRecords = words >= 2 ? 2 : 1;
  if (nRecords == 2 && B.count == A.count && std::memcmp(A.ids, B.ids, size_t{A.count} * 2) == 0) B.count = 0;
  uint32_t k = 0;
  for (uint32_t r = 0; r < nRecords; ++r) k += s.sentences[r].count != 0;
  if (k == 0) return kOk;
  // One block: the record count, then the records; each record's ids apart.
  uint8_t* block = nullptr;
  // The first record-sized cell holds only the count, so the records behind it stay aligned and
  // ReturnSpeechUnits can step back one record to find it.
  VX_TRY(m_pAlloc->MallocArray(sizeof(VX_TRANSCRIPTION) * (k + 1), &block));
  *reinterpret_cast<uint32_t*>(block) = k;
  VX_TRANSCRIPTION* recs = reinterpret_cast<VX_TRANSCRIPTION*>(block + sizeof(VX_TRANSCRIPTION));
  uint32_t made = 0;
  for (uint32_t r = 0; r < nRecords; ++r) {
    const Sentence& st = s.sentences[r];
    if (st.count == 0) continue;
    uint16_t* copy = nullptr;
    Error e = m_pAlloc->MallocArray(st.count, &copy);
    // Lowering the stored count to the records made so far lets ReturnSpeechUnits free exactly
    // those copies.
    if (e) {
      *reinterpret_cast<uint32_t*>(block) = made;
      ReturnSpeechUnits(recs);
      return e;
    }
    std::memcpy(copy, st.ids, size_t{st.count} * 2);
    recs[made++] = VX_TRANSCRIPTION{VX_TRANSTYPE_SPEECH_UNITS, copy, st.count * 2};
  }
  *out = recs;
  *count = k;
  return kOk;
}

// Takes only a pointer given out by FetchSpeechUnits, since the count is read from the cell in
// front of it; null does nothing.
void P2SU::ReturnSpeechUnits(VX_TRANSCRIPTION* units) {
  if (units == nullptr) return;
  uint8_t* block = reinterpret_cast<uint8_t*>(units) - sizeof(VX_TRANSCRIPTION);
  uint32_t k = *reinterpret_cast<uint32_t*>(block);
  for (uint32_t i = 0; i < k; ++i) m_pAlloc->Free(const_cast<void*>(units[i].data));
  m_pAlloc->Free(block);
}

}  // namespace orvex
