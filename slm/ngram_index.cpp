/*
 * Looks up and walks a sorted list of n-gram keys, two or three words each, kept compressed in a
 * read-only buffer. Every block stores its first key in full and the rest in one of several
 * encodings. Init splits the buffer into sub-blocks and has to succeed before any lookup;
 * FindBlock then picks a block by its start key and GetIndexFromBlock searches inside it. The
 * iterator walks the same blocks through BlockFirst and BlockNext. Both routes rely on Describe to
 * check a block's bounds before DecodeEntry reads it, and both take code 0 as no entry.
 */
#include "slm/ngram_index.h"

#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

// Dense kinds store one code for each successive last word, after a count of one or two codes.
// Delta adds a byte to the last word, Packed splits an entry into bit fields, and Plain stores
// whole keys.
enum class Op : uint8_t { Dense8, Dense16, Delta, Packed, Plain, None };

// The sub-block numbers index m_sub; dense kinds have no separate entries, so both numbers name
// the same table.
struct KindInfo {
  Op op;
  uint8_t entrySub;    // sub-block of the entries (the table for dense kinds)
  uint8_t codeSub;     // sub-block of the codes
  uint8_t entryBytes;  // bytes of one entry (0 for dense kinds)
};

// Encoding kinds of the two arities.
constexpr KindInfo kBigramKinds[] = {{Op::Dense8, 0, 0, 0}, {Op::Dense16, 1, 1, 0}, {Op::Delta, 2, 3, 1},
                                     {Op::Packed, 2, 3, 1}, {Op::Packed, 4, 5, 2},  {Op::Plain, 6, 7, 4}};
constexpr KindInfo kTrigramKinds[] = {{Op::Dense8, 0, 0, 0}, {Op::Dense16, 1, 1, 0}, {Op::Delta, 2, 3, 1},
                                      {Op::Packed, 2, 3, 1}, {Op::Packed, 4, 5, 2},  {Op::Packed, 6, 7, 4},
                                      {Op::Plain, 8, 9, 6}};

template <unsigned K>
KindInfo Kind(uint32_t kind) {
  // An unknown kind maps to None, which Describe refuses, so a stray number cannot index past the
  // table.
  if (K == 2) return kind < 6 ? kBigramKinds[kind] : KindInfo{Op::None, 0, 0, 0};
  return kind < 7 ? kTrigramKinds[kind] : KindInfo{Op::None, 0, 0, 0};
}

template <unsigned K>
int Compare(const NGramKey<K>& a, const NGramKey<K>& b) {
  // The first word weighs most, so all keys that share a history lie next to each other.
  for (unsigned i = 0; i < K; ++i)
    if (a.f[i] != b.f[i]) return a.f[i] < b.f[i] ? -1 : 1;
  return 0;
}

template <unsigned K>
NGramKey<K> ReadKey(const uint8_t* p) {
  NGramKey<K> k;
  for (unsigned i = 0; i < K; ++i) k.f[i] = vx_GetU16LE(p + 2 * i);
  return k;
}

uint32_t ReadEntry(const uint8_t* p, uint32_t bytes) {
  return bytes == 1 ? p[0] : bytes == 2 ? vx_GetU16LE(p) : vx_GetU32LE(p);
}

// Shifting a 32-bit value by 32 is undefined in C++, so full width is handled apart in both
// helpers.
uint32_t LowBits(uint32_t v, uint32_t bits) { return bits >= 32 ? v : v & ((1u << bits) - 1); }
uint32_t ShiftDown(uint32_t v, uint32_t bits) { return bits >= 32 ? 0 : v >> bits; }

}  // namespace

template <unsigned K>
CompressedNGramIndex<K>::~CompressedNGramIndex() {
  // Without an owner the buffer is only borrowed and stays untouched.
  if (m_owner != nullptr && m_buffer != nullptr) m_owner->Free(const_cast<uint8_t*>(m_buffer));
}

template <unsigned K>
Error CompressedNGramIndex<K>::Init(const uint8_t* buf, size_t len, size_t pos, uint32_t baseId,
                                    uint32_t codeWidth, bool withHistoryTable, OOCAllocator* owner,
                                    size_t* next) {
  if (codeWidth != 1 && codeWidth != 2) return err_GenerateErrorArg("codeWidth");
  const unsigned count = kBlocks + (withHistoryTable ? 1 : 0);
  for (unsigned i = 0; i < count; ++i) {
    NGramBlock b;
    // The sub-blocks carry consecutive ids from baseId; pos goes in by value, so the same variable
    // can take the next offset.
    VX_TRY(NGram_ReadBlock(buf, len, pos, baseId + i, &b, &pos));
    m_sub[i] = {b.data, b.size};
  }
  m_codeWidth = codeWidth;
  constexpr unsigned S = kDataBlocks;
  auto word = [&](unsigned sub, uint32_t* out) -> Error {
    if (m_sub[sub].size < 4) return err_GenerateErrorData("Compressed index corrupted: missing parameter");
    *out = vx_GetU32LE(m_sub[sub].p);
    return kOk;
  };
  VX_TRY(word(S + 3, &m_offsetBits));
  VX_TRY(word(S + 4, &m_countBits));
  VX_TRY(word(S + 5, &m_maxBlocks));
  VX_TRY(word(S + 6, &m_stored));
  VX_TRY(word(S + 7, &m_maxEntries));
  // Testing m_offsetBits first keeps 32 - m_offsetBits from wrapping. What the two fields leave of
  // the 32 bits is the encoding number.
  if (m_offsetBits > 32 || m_countBits > 32 - m_offsetBits)
    return err_GenerateErrorData("Compressed index corrupted: offset and count fields exceed 32 bits");
  m_blockCount = m_sub[S + 2].size / 4;
  // This is what lets StartKey and the start-code reads go unchecked for every block below
  // m_blockCount.
  if (m_sub[S].size / (2 * K) < m_blockCount || Codes(S + 1) < m_blockCount)
    return err_GenerateErrorData("Compressed index corrupted: fewer start keys than blocks");
  m_encodings = m_sub[S + 8].size / kEncodingBytes;
  m_histCount = withHistoryTable ? m_sub[S + 9].size / 2 : 0;
  // Ownership is taken only here, at the end, so an Init that fails on a new object leaves the
  // buffer with the caller.
  m_buffer = buf;
  m_owner = owner;
  *next = pos;
  return kOk;
}

template <unsigned K>
uint32_t CompressedNGramIndex<K>::Code(unsigned sub, uint32_t i) const {
  // Does no range check; callers pass indexes already covered by Init or Describe.
  return m_codeWidth == 1 ? m_sub[sub].p[i] : vx_GetU16LE(m_sub[sub].p + 2 * static_cast<size_t>(i));
}

template <unsigned K>
NGramKey<K> CompressedNGramIndex<K>::StartKey(uint32_t block) const {
  return ReadKey<K>(m_sub[kDataBlocks].p + 2 * K * static_cast<size_t>(block));
}

template <unsigned K>
int32_t CompressedNGramIndex<K>::HistoryFirstBlock(uint32_t h) const {
  // Without a history table m_histCount is 0, so every history gives -1.
  if (h >= m_histCount) return -1;
  const uint32_t b = vx_GetU16LE(m_sub[kDataBlocks + 9].p + 2 * static_cast<size_t>(h));
  return b < m_blockCount ? static_cast<int32_t>(b) : -1;
}

template <unsigned K>
int32_t CompressedNGramIndex<K>::FindBlock(uint32_t first, uint32_t last, const NGramKey<K>& key) const {
  if (last > m_blockCount) last = m_blockCount;
  // A key before the first start key lies in no block of the range.
  if (first >= last || Compare(StartKey(first), key) > 0) return -1;
  uint32_t lo = first, hi = last;  // start key of lo <= key; answer in [lo, hi)
  // With start keys (1,0), (3,5), (7,2) and key (4,9), the range narrows from [0,3) to [1,3) to
  // [1,2), giving block 1.
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (Compare(StartKey(mid), key) <= 0)
      lo = mid;
    else
      hi = mid;
  }
  return static_cast<int32_t>(lo);
}

// Decodes a block's descriptor and encoding record; false when any of it
// points outside what is stored (the block then has only its start entry).
template <unsigned K>
bool CompressedNGramIndex<K>::Describe(uint32_t block, Desc* d) const {
  // With 20 offset bits and 8 count bits, 0x20300010 splits into offset 16, count 3 and encoding
  // 2.
  const uint32_t v = vx_GetU32LE(m_sub[kDataBlocks + 2].p + 4 * static_cast<size_t>(block));
  d->offset = LowBits(v, m_offsetBits);
  d->n = LowBits(ShiftDown(v, m_offsetBits), m_countBits);
  const uint32_t enc = ShiftDown(v, m_offsetBits + m_countBits);
  if (d->n == 0 || enc >= m_encodings) return false;
  const uint8_t* r = m_sub[kDataBlocks + 8].p + kEncodingBytes * static_cast<size_t>(enc);
  d->kind = vx_GetU32LE(r);
  d->shift[0] = vx_GetU32LE(r + 4);
  d->shift[1] = K == 3 ? vx_GetU32LE(r + 8) : 0;
  d->flags = vx_GetU32LE(r + kEncodingBytes - 4);
  const KindInfo ki = Kind<K>(d->kind);
  // Widened to 64 bits so the sums below cannot wrap past the size checks.
  const uint64_t off = d->offset;
  switch (ki.op) {
    case Op::Dense8:
    case Op::Dense16: {
      const uint32_t head = ki.op == Op::Dense8 ? 1 : 2;
      const uint32_t codes = Codes(ki.entrySub);
      if (off + head > codes) return false;
      // The 16-bit count is spread over the low bytes of two codes, high byte first: 0x01 and 0x2C
      // give 300.
      const uint32_t c = head == 1 ? Code(ki.entrySub, d->offset)
                                   : ((Code(ki.entrySub, d->offset) & 0xFF) << 8) |
                                         (Code(ki.entrySub, d->offset + 1) & 0xFF);
      if (off + head + c > codes) return false;
      d->n = c;  // dense blocks walk their table
      return true;
    }
    case Op::Packed: {
      // The shifts have to leave at least one bit for the last word: a one-byte pair entry may use
      // up to 7 bits for the first.
      uint64_t bits = static_cast<uint64_t>(d->shift[0]) + (K == 3 ? d->shift[1] : 0);
      if (bits >= 8u * ki.entryBytes) return false;
    }
      [[fallthrough]];
    case Op::Delta:
    case Op::Plain:
      // Entries and codes are parallel lists, so the same range has to fit in both.
      return off + d->n <= m_sub[ki.entrySub].size / ki.entryBytes && off + d->n <= Codes(ki.codeSub);
    case Op::None:
      break;
  }
  return false;
}

// Key and code of encoded entry i of a block, given in *key the key of the
// entry before it (the start key for i = 0).
template <unsigned K>
bool CompressedNGramIndex<K>::DecodeEntry(uint32_t block, const Desc& d, uint32_t i, NGramKey<K>* key,
                                          uint32_t* code) const {
  (void)block;
  // Except for Plain, each key builds on the one before it, so entries have to be decoded in order
  // from 0.
  const KindInfo ki = Kind<K>(d.kind);
  const size_t at = static_cast<size_t>(d.offset) + i;
  switch (ki.op) {
    case Op::Dense8:
    case Op::Dense16:
      // Each step is the next word number; words that do not occur hold code 0, which the iterator
      // skips.
      key->f[K - 1] += 1;
      *code = Code(ki.entrySub, static_cast<uint32_t>(at + (ki.op == Op::Dense8 ? 1 : 2)));
      return true;
    case Op::Delta:
      key->f[K - 1] += m_sub[ki.entrySub].p[at];
      *code = Code(ki.codeSub, static_cast<uint32_t>(at));
      return true;
    case Op::Packed: {
      uint32_t e = ReadEntry(m_sub[ki.entrySub].p + at * ki.entryBytes, ki.entryBytes);
      uint32_t field[K];
      for (unsigned j = 0; j + 1 < K; ++j) {
        field[j] = LowBits(e, d.shift[j]);
        e = ShiftDown(e, d.shift[j]);
      }
      field[K - 1] = e;
      // Finds the first word that changes; if all earlier fields are 0, it is the last word. With
      // shifts 2 and 3, byte 0xA8 splits into 0, 2, 5 and turns (4,7,9) into (4,9,5).
      unsigned j = 0;
      while (j + 1 < K && field[j] == 0) ++j;
      key->f[j] += field[j];  // the first changed field rises, later ones are absolute
      for (unsigned k = j + 1; k < K; ++k) key->f[k] = field[k];
      *code = Code(ki.codeSub, static_cast<uint32_t>(at));
      return true;
    }
    case Op::Plain:
      *key = ReadKey<K>(m_sub[ki.entrySub].p + at * ki.entryBytes);
      *code = Code(ki.codeSub, static_cast<uint32_t>(at));
      return true;
    case Op::None:
      break;
  }
  return false;
}

template <unsigned K>
uint32_t CompressedNGramIndex<K>::GetIndexFromBlock(const NGramKey<K>& key, int32_t block) const {
  if (block < 0 || static_cast<uint32_t>(block) >= m_blockCount) return 0;
  const uint32_t b = static_cast<uint32_t>(block);
  const NGramKey<K> start = StartKey(b);
  const int cmp = Compare(key, start);
  // The start entry's code lies in its own sub-block, so it is found even when the descriptor is
  // unusable.
  if (cmp == 0) return Code(kDataBlocks + 1, b);
  Desc d;
  if (cmp < 0 || !Describe(b, &d)) return 0;
  const KindInfo ki = Kind<K>(d.kind);
  if (ki.op == Op::Dense8 || ki.op == Op::Dense16 || ki.op == Op::Delta) {
    // These encodings change only the last word, so a key with another history cannot be in the
    // block.
    if (!NGramSameHistory(key, start)) return 0;
    if (ki.op != Op::Delta) {
      const uint32_t dd = key.f[K - 1] - start.f[K - 1];
      // dd is at least 1 here. With offset 10 and dd 3, Dense8 has its count at 10 and codes from
      // 11, so the third is at 13; Dense16 has one more count code and reads 14.
      return dd <= d.n ? Code(ki.entrySub, d.offset + dd + (ki.op == Op::Dense8 ? 0 : 1)) : 0;
    }
  }
  if (ki.op == Op::Plain) {
    // Plain keys do not depend on each other, which allows a binary search.
    uint32_t lo = 0, hi = d.n;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      const size_t at = static_cast<size_t>(d.offset) + mid;
      const int c = Compare(ReadKey<K>(m_sub[ki.entrySub].p + at * ki.entryBytes), key);
      if (c == 0) return Code(ki.codeSub, static_cast<uint32_t>(at));
      if (c < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return 0;
  }
  // Delta and packed entries: walk until the key is reached or passed.
  NGramKey<K> cur = start;
  for (uint32_t i = 0; i < d.n; ++i) {
    uint32_t code = 0;
    DecodeEntry(b, d, i, &cur, &code);
    const int c = Compare(cur, key);
    if (c == 0) return code;
    // Keys rise within a block, so passing the key means it is absent.
    if (c > 0) return 0;
  }
  return 0;
}

template <unsigned K>
bool CompressedNGramIndex<K>::BlockFirst(uint32_t block, Cursor* c) const {
  if (block >= m_blockCount) return false;
  c->block = static_cast<int32_t>(block);
  // Position -1 stands for the start entry; encoded entry i has position i.
  c->pos = -1;
  c->key = StartKey(block);
  c->code = Code(kDataBlocks + 1, block);
  return true;
}

template <unsigned K>
bool CompressedNGramIndex<K>::BlockExpandable(uint32_t block) const {
  Desc d;
  // A block whose descriptor fails the checks counts as not expandable.
  return block < m_blockCount && Describe(block, &d) && (d.flags & kNGramEncodingExpandable) != 0;
}

template <unsigned K>
bool CompressedNGramIndex<K>::BlockNext(Cursor* c) const {
  if (c->block < 0) return false;
  const uint32_t b = static_cast<uint32_t>(c->block);
  Desc d;
  if (!Describe(b, &d) || static_cast<uint32_t>(c->pos + 1) >= d.n) return false;
  // Decodes into copies, so the cursor keeps its last good entry whenever this returns false.
  NGramKey<K> key = c->key;
  uint32_t code = 0;
  if (!DecodeEntry(b, d, static_cast<uint32_t>(c->pos + 1), &key, &code)) return false;
  // Entries rise strictly and end before the next block's start key; a
  // block that breaks this (only a damaged one can) ends here.
  if (Compare(key, c->key) <= 0) return false;
  if (b + 1 < m_blockCount && Compare(key, StartKey(b + 1)) >= 0) return false;
  c->pos += 1;
  c->key = key;
  c->code = code;
  return true;
}

template <unsigned K>
void CompressedNGramIterator<K>::Seek(const NGramKey<K>& key) {
  // A last field of 0xFFFFFFFF asks for the first entry of the history.
  NGramKey<K> k = key;
  if (k.f[K - 1] == 0xFFFFFFFFu) k.f[K - 1] = 0;
  // Picks the last block starting at or before the key; Next then skips the entries still below
  // it.
  const int32_t b = m_index.FindBlock(0, m_index.BlockCount(), k);
  m_cur = {};
  m_started = false;
  m_seeking = true;
  m_seek = k;
  // Block 0, or no block at all, needs no positioning: Step begins at block 0 when m_started is
  // false.
  if (b > 0) {
    m_index.BlockFirst(static_cast<uint32_t>(b), &m_cur);
    m_started = true;
    m_cur.pos = -2;  // the start entry is still to be yielded
  }
}

template <unsigned K>
bool CompressedNGramIterator<K>::Step() {
  if (!m_started) {
    m_started = true;
    return m_index.BlockFirst(0, &m_cur);
  }
  if (m_cur.block < 0) return false;
  // Yields the start entry that Seek loaded, without moving on.
  if (m_cur.pos == -2) {
    m_cur.pos = -1;
    return true;
  }
  if (m_index.BlockNext(&m_cur)) return true;
  // The current block is used up, so the walk goes on with the next one's start entry.
  const uint32_t nextBlock = static_cast<uint32_t>(m_cur.block) + 1;
  if (m_index.BlockFirst(nextBlock, &m_cur)) return true;
  // Marks the end, so further calls keep returning false until a new Seek.
  m_cur.block = -1;
  return false;
}

template <unsigned K>
bool CompressedNGramIterator<K>::Next() {
  while (Step()) {
    if (m_cur.code == 0) continue;
    if (m_seeking && Compare(m_cur.key, m_seek) < 0) continue;
    // Keys rise from here on, so the comparison is no longer needed.
    m_seeking = false;
    return true;
  }
  return false;
}

// The member bodies are visible only in this source, so these instantiations provide the code
// other sources link to; a further arity needs its own lines.
template class CompressedNGramIndex<2>;
template class CompressedNGramIndex<3>;
template class CompressedNGramIterator<2>;
template class CompressedNGramIterator<3>;

}  // namespace orvex
