// Links between the statistical-LM context's lexical tree and its word ids.
//
// transdict: for every word id the word-end nodes of the tree where its
// pronunciations end (one per transcription; words without any are the
// context's category words), and the ascending set of speech units that
// start a word. Node slots come from one small-block allocator with free
// lists per block size, so words added at run time do not fragment memory.
//
// slmtransinfo: for every word-end node (in the tree's walk order) the
// stored list of word ids whose pronunciation ends there, read in place.
//
// SlmContextAdapter: a read-only view handing out a word's pronunciations as
// sequences of HMM ids, for tools.
//
// TRANSDICT section: u16 initial capacity, u8 context flag, u8 padding, then
// u32 entries to the end. An entry with bit 30 is a word without
// transcriptions; otherwise a word's entries run up to the next entry with
// bit 31 (or bit 30), each naming in its low 28 bits a word-end node by its
// index in walk order. SLMTRANSINFO section: u32 record count R, then
// records of u16 n and n u16 word ids.
#ifndef ORVEX_SLM_TRANSDICT_H
#define ORVEX_SLM_TRANSDICT_H

#include <cstddef>
#include <cstdint>

#include "component/pools/fastallo.h"
#include "context/tree/lextree.h"
#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/object.h"

namespace orvex {

inline constexpr uint32_t kTransdictVersion = 0x10000;
inline constexpr uint32_t kSlmTransInfoVersion = 0x10000;
inline constexpr uint16_t kTransdictChunkBytes = 1024;
inline constexpr uint32_t kTransdictGrowth = 20;
inline constexpr uint32_t kTransdictMaxWords = 65535;
// A word's transcription count keeps 7 bits; the largest block of the
// small-block allocator holds 64 slots on 32-bit hosts.
inline constexpr uint32_t kTransdictMaxTranscriptions = 64;
inline constexpr uint8_t kTransdictCountMask = 0x7F;
inline constexpr uint8_t kTransdictDummyFlag = 0x80;  // the prefilter's mark
inline constexpr uint32_t kTransdictNewWord = 0x80000000u;
inline constexpr uint32_t kTransdictNoTranscription = 0x40000000u;
inline constexpr uint32_t kTransdictNodeMask = 0x0FFFFFFF;

class transdict {
 public:
  ~transdict();
  transdict(const transdict&) = delete;
  transdict& operator=(const transdict&) = delete;
  explicit transdict(OOCAllocator& alloc) : m_alloc(alloc) {}

  static uint32_t GetVersion() { return kTransdictVersion; }
  static Error Create(OOCAllocator& alloc, uint32_t capacity, uint8_t contextFlag, transdict** out);
  // nodes[i] is the i-th word-end node of the tree in walk order.
  static Error CreateFromBuffer(OOCAllocator& alloc, const uint8_t* section, size_t size, lextreenode* const* nodes,
                                uint32_t nodeCount, transdict** out);
  static void Free(transdict* dict);

  // Records word id (the next one) with count transcriptions and lends its
  // slots for the caller to fill (null for count 0).
  Error CreateNewWord(uint32_t id, uint32_t count, lextreenode*** slots);
  // Takes back the newest word and its slots (undoing a failed addition).
  void RemoveLastWord();
  Error SetStartPhonemes(const lextree* tree);

  uint32_t WordCount() const { return m_count; }
  uint32_t Capacity() const { return m_capacity; }
  uint8_t ContextFlag() const { return m_contextFlag; }
  uint32_t TranscriptionCount(uint32_t word) const {
    return word < m_count ? (m_counts[word] & kTransdictCountMask) : 0;
  }
  // The count byte with the prefilter's flag bit.
  uint8_t& CountByte(uint32_t word) { return m_counts[word]; }
  lextreenode* const* Slots(uint32_t word) const { return word < m_count ? m_slots[word] : nullptr; }
  const uint16_t* StartUnits() const { return m_startUnits; }
  uint32_t StartUnitCount() const { return m_startUnitCount; }
  const lextree* Tree() const { return m_tree; }

 private:
  Error Init(uint32_t capacity, uint8_t contextFlag);
  Error Grow();
  static uint32_t BlockWords(uint32_t count) {
    return static_cast<uint32_t>((count * sizeof(lextreenode*) + kFastAlloWordBytes - 1) / kFastAlloWordBytes);
  }

  OOCAllocator& m_alloc;
  fastallo m_pool{};
  uint32_t m_count = 0, m_capacity = 0;
  uint32_t m_wordLimit = 0;  // the capacity past which no word is added
  uint8_t m_contextFlag = 0;
  uint8_t* m_counts = nullptr;
  lextreenode*** m_slots = nullptr;
  uint16_t* m_startUnits = nullptr;
  uint32_t m_startUnitCount = 0;
  const lextree* m_tree = nullptr;
};

// The word lists of the word-end nodes, pointing into their section.
class slmtransinfo {
 public:
  explicit slmtransinfo(OOCAllocator& alloc) : m_alloc(alloc) {}
  ~slmtransinfo() { Terminate(); }
  slmtransinfo(const slmtransinfo&) = delete;
  slmtransinfo& operator=(const slmtransinfo&) = delete;

  static uint32_t GetVersion() { return kSlmTransInfoVersion; }
  Error Init(uint32_t count);
  Error InitFromBufferInPlace(const uint8_t* section, size_t size);
  void Terminate();
  uint32_t Count() const { return m_count; }
  // Record i: its word count and ids (little-endian u16); count 0 for a
  // record the section does not hold.
  uint32_t WordCount(uint32_t i) const;
  uint32_t Word(uint32_t i, uint32_t k) const;

 private:
  OOCAllocator& m_alloc;
  uint32_t m_count = 0;
  const uint8_t** m_records = nullptr;
};

// What the adapter asks of its creator: the dictionary to show.
class ISlmTransdictSource {
 public:
  virtual transdict* BorrowTransdict() = 0;

 protected:
  ~ISlmTransdictSource() = default;
};

class SlmContextAdapter : public Object {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& alloc, ISlmTransdictSource* source, SlmContextAdapter** out);
  SlmContextAdapter(OOCAllocator& alloc, ISlmTransdictSource* source) : m_alloc(alloc), m_source(source) {}

  uint32_t Transdict_GetNbrWords() const;
  uint32_t Transdict_GetNrTranscriptions(uint32_t word) const;
  // Hands out an array of count transcriptions, each a u16 array: path
  // length d, the d HMM ids from the first level down to the word end, 0.
  Error Transdict_FetchWordTranscriptions(uint32_t word, uint32_t* count, uint16_t*** transcriptions);
  void Transdict_ReturnWordTranscriptions(uint16_t** transcriptions);

 private:
  OOCAllocator& m_alloc;
  ISlmTransdictSource* m_source;
};

}  // namespace orvex

#endif
