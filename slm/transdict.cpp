/*
 * Keeps, for each word id, a block of word-end node pointers and a count byte in two parallel
 * arrays. Words are appended and removed at the end, so ids stay dense from 0. CreateFromBuffer
 * decodes a section through Create and CreateNewWord, while slmtransinfo only indexes its section,
 * which must therefore outlive it. SlmContextAdapter borrows the dictionary anew on each call and
 * climbs from the stored nodes towards the root to build copies, which the caller must give back
 * to the same adapter.
 */
#include "slm/transdict.h"

#include <cstring>

#include "platform/stream/byte_order.h"

namespace orvex {

namespace {
constexpr const char* kWordLimit = "SlmContext word limit is exceeded!";
constexpr const char* kTooManyTranscriptions = "Too many transcriptions of one word";
}  // namespace

Error transdict::Create(OOCAllocator& alloc, uint32_t capacity, uint8_t contextFlag, transdict** out) {
  *out = nullptr;
  transdict* d = nullptr;
  VX_TRY(OOC_NewObject(alloc, &d, alloc));
  const Error e = d->Init(capacity, contextFlag);
  // Init can fail with one array allocated and the other not. Free runs the destructor, which
  // releases whatever was reached, and *out stays null.
  if (e) {
    Free(d);
    return e;
  }
  *out = d;
  return kOk;
}

Error transdict::Init(uint32_t capacity, uint8_t contextFlag) {
  if (capacity > kTransdictMaxWords) return err_GenerateErrorLimit(kWordLimit);
  fastallo_Init(&m_pool, &m_alloc, kTransdictChunkBytes);
  m_contextFlag = contextFlag;
  if (capacity != 0) {
    VX_TRY(m_alloc.CallocArray(capacity, &m_counts));
    VX_TRY(m_alloc.CallocArray(capacity, &m_slots));
  }
  m_capacity = capacity;
  // Rounds the room left above the first capacity down to whole growth steps. Capacity 100 gives
  // 100 + 65435 / 20 * 20 = 65520, since one more step would pass 65535.
  m_wordLimit = capacity + (kTransdictMaxWords - capacity) / kTransdictGrowth * kTransdictGrowth;
  return kOk;
}

// The heap blocks can be found only through m_counts and m_slots, so they are released before
// those arrays. The count is masked because the byte may also carry the prefilter's flag.
transdict::~transdict() {
  // Slot blocks too large for the small-block allocator came from the heap.
  for (uint32_t w = 0; w < m_count; ++w)
    if (BlockWords(m_counts[w] & kTransdictCountMask) > kFastAlloMaxWords) m_alloc.Free(m_slots[w]);
  fastallo_Terminate(&m_pool);
  m_alloc.Free(m_counts);
  m_alloc.Free(m_slots);
  m_alloc.Free(m_startUnits);
}

void transdict::Free(transdict* dict) {
  if (dict == nullptr) return;
  // The allocator reference is taken out first, because dict->m_alloc may not be read once the
  // destructor has run.
  OOCAllocator& a = dict->m_alloc;
  dict->~transdict();
  a.Free(dict);
}

// The word limit is where steps of kTransdictGrowth from the first
// capacity stop fitting below kTransdictMaxWords; the arrays themselves grow
// by the common rule up to it, so that adding words copies them a few times
// rather than once per step.
Error transdict::Grow() {
  if (m_capacity >= m_wordLimit) return err_GenerateErrorLimit(kWordLimit);
  uint32_t cap = vx_GrowCapacity(m_capacity, m_capacity + kTransdictGrowth);
  if (cap > m_wordLimit) cap = m_wordLimit;
  // Each array is reallocated through a local and its new tail zeroed. m_capacity rises only after
  // both succeed, so if the second fails, m_counts is merely longer than m_capacity says.
  uint8_t* counts = m_counts;
  VX_TRY(m_alloc.ReallocArray(&counts, cap));
  m_counts = counts;
  std::memset(m_counts + m_capacity, 0, cap - m_capacity);
  lextreenode*** slots = m_slots;
  VX_TRY(m_alloc.ReallocArray(&slots, cap));
  m_slots = slots;
  std::memset(m_slots + m_capacity, 0, (cap - m_capacity) * sizeof(lextreenode**));
  m_capacity = cap;
  return kOk;
}

Error transdict::CreateNewWord(uint32_t id, uint32_t count, lextreenode*** slots) {
  *slots = nullptr;
  // Refused before anything is written: no block serves more slots.
  if (count > kTransdictMaxTranscriptions) return err_GenerateErrorLimit(kTooManyTranscriptions);
  // The id must equal the current word count, so no gap or overwrite can arise.
  if (id != m_count) return err_GenerateErrorArg("id");
  if (id >= m_capacity) VX_TRY(Grow());
  lextreenode** block = nullptr;
  if (count != 0) {
    // Block sizes are rounded up to allocator words: with 8-byte pointers and 4-byte words, 3
    // slots need (24 + 3) / 4 = 6 words. RemoveLastWord repeats this sum to find the same list.
    const uint32_t words = BlockWords(count);
    if (words > kFastAlloMaxWords) {
      // Pointers wider than 4 bytes: the largest word lists take a heap block.
      VX_TRY(m_alloc.MallocArray(count, &block));
    } else if (m_pool.freeLists[words] != nullptr) {
      // Pops a recycled block: the first bytes of a free block hold the pointer to the next one.
      void* head = m_pool.freeLists[words];
      std::memcpy(&m_pool.freeLists[words], head, sizeof(void*));
      block = static_cast<lextreenode**>(head);
    } else {
      Error e;
      block = static_cast<lextreenode**>(fastallo_AllocateMemoryFromChunk(&m_pool, words, &e));
      if (block == nullptr) return e ? e : err_GenerateErrorResource();
    }
    // A recycled block still carries its old free-list link, so the slots are cleared before they
    // are lent.
    std::memset(block, 0, count * sizeof(lextreenode*));
  }
  // The word is recorded only after every step that can fail, so an error leaves the word count
  // unchanged.
  m_slots[id] = block;
  m_counts[id] = static_cast<uint8_t>(count);
  ++m_count;
  *slots = block;
  return kOk;
}

// Works strictly from the end. Slots lent for this word must not be used afterwards, since the
// block is freed or its first bytes become a free-list link. Does nothing when there are no words.
void transdict::RemoveLastWord() {
  if (m_count == 0) return;
  const uint32_t w = --m_count;
  const uint32_t count = m_counts[w] & kTransdictCountMask;
  lextreenode** block = m_slots[w];
  if (block != nullptr) {
    const uint32_t words = BlockWords(count);
    if (words > kFastAlloMaxWords) {
      m_alloc.Free(block);
    } else {
      // Back on the free list of its size.
      std::memcpy(block, &m_pool.freeLists[words], sizeof(void*));
      m_pool.freeLists[words] = block;
    }
  }
  m_slots[w] = nullptr;
  m_counts[w] = 0;
}

Error transdict::CreateFromBuffer(OOCAllocator& alloc, const uint8_t* section, size_t size,
                                  lextreenode* const* nodes, uint32_t nodeCount, transdict** out) {
  *out = nullptr;
  if (section == nullptr || size < 4 || (size - 4) % 4 != 0)
    return err_GenerateErrorData("Buffer corrupted: wrong transcription dictionary size");
  transdict* d = nullptr;
  VX_TRY(Create(alloc, vx_GetU16LE(section), section[2], &d));
  const uint32_t entries = static_cast<uint32_t>((size - 4) / 4);
  auto entry = [&](uint32_t i) { return vx_GetU32LE(section + 4 + 4 * static_cast<size_t>(i)); };
  Error e;
  for (uint32_t i = 0; i < entries && !e;) {
    lextreenode** slots = nullptr;
    if ((entry(i) & kTransdictNoTranscription) != 0) {
      e = d->CreateNewWord(d->m_count, 0, &slots);
      ++i;
      continue;
    }
    // Finds where the word's run ends. Entries 0x80000005, 0x00000007, 0x40000000 give word 0 with
    // nodes[5] and nodes[7], then word 1 without transcriptions.
    uint32_t end = i + 1;
    while (end < entries && (entry(end) & (kTransdictNewWord | kTransdictNoTranscription)) == 0) ++end;
    // The whole run is checked before the word is created, so nodes is never indexed at or past
    // nodeCount.
    for (uint32_t k = i; k < end && !e; ++k)
      if ((entry(k) & kTransdictNodeMask) >= nodeCount)
        e = err_GenerateErrorData("Buffer corrupted: transcription node index out of range");
    if (!e) e = d->CreateNewWord(d->m_count, end - i, &slots);
    for (uint32_t k = i; k < end && !e; ++k) slots[k - i] = nodes[entry(k) & kTransdictNodeMask];
    i = end;
  }
  if (e) {
    Free(d);
    return e;
  }
  *out = d;
  return kOk;
}

// Collects the units of the root's children in a bitmap, which removes duplicates, then reads it
// from bit 0 upwards to get them in ascending order. The tree is kept by pointer, not copied.
Error transdict::SetStartPhonemes(const lextree* tree) {
  if (tree == nullptr) return err_GenerateErrorArg("tree");
  const lextreenode* root = tree->Root();
  const uint32_t children = root->ChildCount();
  auto unitOf = [&](uint32_t i) -> uint32_t {
    const HmmEntry* h = tree->Dict() != nullptr ? tree->Dict()->Entry(root->children[i].hmmId) : nullptr;
    // State sequences name no unit: they count as the boundary unit.
    return h == nullptr || h->unit == kHmmDictPlainUnit ? tree->BoundaryUnit() : h->unit;
  };
  uint32_t largest = 0;
  for (uint32_t i = 0; i < children; ++i)
    if (unitOf(i) > largest) largest = unitOf(i);
  uint8_t* marks = nullptr;
  // Rounds up with room to spare: a largest unit of 40 gives 72 / 8 = 9 bytes, and its bit lies in
  // byte 5. A root without children still gets 4 bytes.
  VX_TRY(m_alloc.CallocArray((largest + 32) / 8, &marks));
  uint32_t distinct = 0;
  for (uint32_t i = 0; i < children; ++i) {
    const uint32_t u = unitOf(i);
    if ((marks[u / 8] & (1u << (u % 8))) == 0) ++distinct;
    marks[u / 8] |= static_cast<uint8_t>(1u << (u % 8));
  }
  uint16_t* units = nullptr;
  if (distinct != 0) {
    const Error e = m_alloc.MallocArray(distinct, &units);
    if (e) {
      m_alloc.Free(marks);
      return e;
    }
  }
  uint32_t n = 0;
  for (uint32_t u = 0; u <= largest; ++u)
    if ((marks[u / 8] & (1u << (u % 8))) != 0) units[n++] = static_cast<uint16_t>(u);
  // The old set is replaced only once the new one is complete, so a failed call leaves the earlier
  // units and tree in place.
  m_alloc.Free(marks);
  m_alloc.Free(m_startUnits);
  m_startUnits = units;
  m_startUnitCount = n;
  m_tree = tree;
  return kOk;
}

// Records start as null, which WordCount reads as an empty list.
Error slmtransinfo::Init(uint32_t count) {
  Terminate();
  if (count != 0) VX_TRY(m_alloc.CallocArray(count, &m_records));
  m_count = count;
  return kOk;
}

Error slmtransinfo::InitFromBufferInPlace(const uint8_t* section, size_t size) {
  Terminate();
  if (section == nullptr || size < 4) return err_GenerateErrorData("Buffer corrupted: wrong transcription info size");
  const uint32_t r = vx_GetU32LE(section);
  // Every record takes at least 2 bytes: a count beyond that is damage.
  if (r > (size - 4) / 2) return err_GenerateErrorData("Buffer corrupted: wrong transcription info size");
  VX_TRY(Init(r));
  size_t pos = 4;
  // A section that ends early is accepted: the records not reached stay null and count as empty.
  // Only a record that starts inside the section and runs past its end is an error.
  for (uint32_t i = 0; i < r && pos < size; ++i) {
    if (size - pos < 2) break;
    const size_t n = vx_GetU16LE(section + pos);
    // A record takes its count plus n ids of 2 bytes each, so n = 3 needs 8 bytes.
    if (2 * (n + 1) > size - pos) {
      Terminate();
      return err_GenerateErrorData("Buffer corrupted: transcription info record runs past the section");
    }
    m_records[i] = section + pos;
    pos += 2 * (n + 1);
  }
  return kOk;
}

void slmtransinfo::Terminate() {
  m_alloc.Free(m_records);
  m_records = nullptr;
  m_count = 0;
}

uint32_t slmtransinfo::WordCount(uint32_t i) const {
  return i < m_count && m_records[i] != nullptr ? vx_GetU16LE(m_records[i]) : 0;
}

uint32_t slmtransinfo::Word(uint32_t i, uint32_t k) const {
  // The value for a bad index cannot be confused with a word id, as ids are 16 bits wide.
  // WordCount also covers an i out of range.
  return k < WordCount(i) ? vx_GetU16LE(m_records[i] + 2 + 2 * static_cast<size_t>(k)) : 0xFFFFFFFFu;
}

Error SlmContextAdapter::Create(OOCAllocator& mem, OOCAllocator& alloc, ISlmTransdictSource* source,
                                SlmContextAdapter** out) {
  *out = nullptr;
  if (source == nullptr) return err_GenerateErrorArg("source");
  return OOC_NewObject(mem, out, alloc, source);
}

uint32_t SlmContextAdapter::Transdict_GetNbrWords() const {
  const transdict* d = m_source->BorrowTransdict();
  return d != nullptr ? d->WordCount() : 0;
}

uint32_t SlmContextAdapter::Transdict_GetNrTranscriptions(uint32_t word) const {
  const transdict* d = m_source->BorrowTransdict();
  return d != nullptr ? d->TranscriptionCount(word) : 0;
}

Error SlmContextAdapter::Transdict_FetchWordTranscriptions(uint32_t word, uint32_t* count,
                                                           uint16_t*** transcriptions) {
  *count = 0;
  *transcriptions = nullptr;
  const transdict* d = m_source->BorrowTransdict();
  if (d == nullptr) return err_GenerateErrorArg("transdict");
  const uint32_t n = d->TranscriptionCount(word);
  if (n == 0) return kOk;
  // Element 0 keeps the count for the return; the caller sees the rest.
  uint16_t** array = nullptr;
  VX_TRY(m_alloc.CallocArray(n + 1, &array));
  // The count travels as an integer in a pointer slot, so the return call needs nothing but the
  // array.
  array[0] = reinterpret_cast<uint16_t*>(static_cast<uintptr_t>(n));
  for (uint32_t t = 0; t < n; ++t) {
    const lextreenode* end = d->Slots(word)[t];
    uint32_t depth = 0;
    // Counts the levels from the word end up to the root's child; the root itself is left out.
    for (const lextreenode* p = end; p != nullptr; p = p->parent) {
      ++depth;
      if (p->IsRootChild()) break;
    }
    uint16_t* tr = nullptr;
    const Error e = m_alloc.MallocArray(depth + 2, &tr);
    if (e) {
      // Slots not yet filled are still null from CallocArray, so the return call can walk all n of
      // them.
      Transdict_ReturnWordTranscriptions(array + 1);
      return e;
    }
    tr[0] = static_cast<uint16_t>(depth);
    tr[depth + 1] = 0;
    uint32_t k = depth;
    // Climbing yields the ids last to first, so they are written backwards: depth 3 fills tr[3],
    // tr[2], tr[1], between the length in tr[0] and the 0 in tr[4]. The top bit of hmmId is
    // dropped.
    for (const lextreenode* p = end; k > 0; p = p->parent) tr[k--] = p->hmmId & 0x7FFF;
    array[1 + t] = tr;
  }
  *count = n;
  *transcriptions = array + 1;
  return kOk;
}

// Accepts only a pointer from Transdict_FetchWordTranscriptions or null, because it steps back one
// element to read the hidden count.
void SlmContextAdapter::Transdict_ReturnWordTranscriptions(uint16_t** transcriptions) {
  if (transcriptions == nullptr) return;
  uint16_t** array = transcriptions - 1;
  const uint32_t n = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(array[0]));
  for (uint32_t t = 0; t < n; ++t) m_alloc.Free(transcriptions[t]);
  m_alloc.Free(array);
}

}  // namespace orvex
