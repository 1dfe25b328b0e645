/*
 * Compresses a sorted n-gram map into the numbered blocks of a bigram or trigram index. The
 * entries are cut greedily into blocks: the first key and code of each are stored in full, and the
 * entries after it are coded relative to it by the kind that covers the most of them. Coded bytes
 * go to pools shared by the blocks, and a 32-bit descriptor per block holds the position, count
 * and encoding needed to find them again. Both public writers instantiate one template, so a
 * format change reaches bigrams and trigrams together.
 */
#include "slm_index_writer.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <stdexcept>

#include "platform/stream/byte_order.h"

namespace orvex {

void SlmPutBlock(std::vector<uint8_t>& out, uint32_t id, const std::vector<uint8_t>& data) {
  uint8_t head[8];
  vx_PutU32LE(head, id);
  // The stored size leaves out the padding, so a reader has to round it up to find the next block:
  // 5 data bytes in an aligned buffer occupy 8 + 5 + 3 = 16 bytes, yet the size says 5.
  vx_PutU32LE(head + 4, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), head, head + 8);
  out.insert(out.end(), data.begin(), data.end());
  while (out.size() % 4 != 0) out.push_back(0);
}

void SlmPutU32Block(std::vector<uint8_t>& out, uint32_t id, uint32_t value) {
  std::vector<uint8_t> d(4);
  vx_PutU32LE(d.data(), value);
  SlmPutBlock(out, id, d);
}

namespace {

enum class Op { Dense8, Dense16, Delta, Packed, Plain };
struct Kind {
  Op op;
  int entrySub, codeSub, entryBytes;
};
// The position in this table is the kind number written to the encoding record, so the order is
// part of the format. Delta and the one-byte Packed kind share pools 2 and 3, which works because
// both use one byte per entry.
const Kind kBi[] = {{Op::Dense8, 0, 0, 0}, {Op::Dense16, 1, 1, 0}, {Op::Delta, 2, 3, 1},
                    {Op::Packed, 2, 3, 1}, {Op::Packed, 4, 5, 2},  {Op::Plain, 6, 7, 4}};
const Kind kTri[] = {{Op::Dense8, 0, 0, 0}, {Op::Dense16, 1, 1, 0}, {Op::Delta, 2, 3, 1}, {Op::Packed, 2, 3, 1},
                     {Op::Packed, 4, 5, 2}, {Op::Packed, 6, 7, 4},  {Op::Plain, 8, 9, 6}};

void PutLE(std::vector<uint8_t>& v, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// A shift by 32 would be undefined, hence the separate test; width 0 admits only the value 0.
bool Fits(uint32_t v, uint32_t bits) { return bits >= 32 || v < (1u << bits); }

template <unsigned K>
bool SamePrefix(const SlmKey<K>& a, const SlmKey<K>& b) {
  for (unsigned i = 0; i + 1 < K; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Packed fields of entry e after p with the given widths; false when it does
// not fit.
template <unsigned K>
bool PackEntry(const SlmKey<K>& p, const SlmKey<K>& e, const uint32_t (&width)[K], uint32_t* out) {
  // Keys are sorted and distinct, so at the first differing field e is larger and the difference
  // is at least 1. Earlier fields stay 0, which marks where the change lies, and later ones are
  // kept whole. With widths 1, 3 and 4, (5,8,2) after (5,7,9) gives fields 0, 1, 2 and the value 1
  // << 1 | 2 << 4 = 34.
  unsigned j = 0;
  while (j + 1 < K && e[j] == p[j]) ++j;
  uint32_t field[K] = {};
  field[j] = static_cast<uint32_t>(e[j] - p[j]);
  for (unsigned k = j + 1; k < K; ++k) field[k] = e[k];
  uint32_t v = 0, shift = 0;
  for (unsigned k = 0; k < K; ++k) {
    if (!Fits(field[k], width[k])) return false;
    v |= shift >= 32 ? 0 : field[k] << shift;
    shift += width[k];
  }
  *out = v;
  return true;
}

// Result of trying one kind at a block start. take counts the entries after the start entry, so 0
// is a valid block of one entry; kind -1 means nothing has been tried.
template <unsigned K>
struct Choice {
  int kind = -1;
  size_t take = 0;
  size_t bytes = 0;
  uint32_t shift[2] = {0, 0};
};

template <unsigned K>
void WriteIndex(std::vector<uint8_t>& out, uint32_t baseId, const std::map<SlmKey<K>, uint8_t>& entries,
                const SlmIndexOptions& opt) {
  const Kind* kinds = K == 2 ? kBi : kTri;
  const int nKinds = K == 2 ? 6 : 7;
  constexpr unsigned kData = K == 2 ? 8 : 10;
  // Map order is key order, which the differences below rely on to be positive.
  const std::vector<std::pair<SlmKey<K>, uint8_t>> e(entries.begin(), entries.end());
  std::vector<uint8_t> sub[kData];
  std::vector<uint8_t> startKeys, startCodes, desc;
  std::map<std::array<uint32_t, 4>, uint32_t> encIndex;
  std::vector<uint8_t> enc;
  // The count must also fit its descriptor field: 8 count bits allow at most 255 entries after the
  // start.
  const uint32_t maxN = std::min<uint32_t>(opt.maxPerBlock, opt.countBits >= 32 ? ~0u : (1u << opt.countBits) - 1);
  std::vector<size_t> blockOfEntry(e.size());

  // Finds how many entries after s the kind can code without a gap, and at what size; it writes
  // nothing, so kinds can be compared freely.
  auto evaluate = [&](size_t s, int kind) {
    Choice<K> c;
    c.kind = kind;
    const Kind& k = kinds[kind];
    const size_t limit = std::min<size_t>(maxN, e.size() - s - 1);
    if (k.op == Op::Plain) {
      c.take = limit;
      c.bytes = 2 * K * c.take;
      return c;
    }
    if (k.op != Op::Packed) {
      const uint32_t maxC = k.op == Op::Dense8 ? 255 : k.op == Op::Dense16 ? 65535 : 0;
      size_t t = 0;
      uint32_t span = 0;
      for (; t < limit; ++t) {
        const SlmKey<K>& x = e[s + 1 + t].first;
        const SlmKey<K>& prev = e[s + t].first;
        // Dense and Delta kinds store only the last field, so a block of theirs ends where the
        // history changes.
        if (!SamePrefix<K>(x, e[s].first)) break;
        if (k.op == Op::Delta) {
          if (x[K - 1] - prev[K - 1] > 255) break;
        } else {
          const uint32_t d = x[K - 1] - e[s].first[K - 1];
          if (d > maxC) break;
          span = d;
        }
      }
      c.take = t;
      c.bytes = k.op == Op::Delta ? 2 * t : (k.op == Op::Dense8 ? 1 : 2) + span;
      return c;
    }
    const uint32_t bits = 8 * k.entryBytes;
    // Tries each split of the entry's bits among the fields and keeps the one that reaches
    // furthest; on a tie the earlier split stays.
    for (uint32_t s1 = 0; s1 < bits; ++s1) {
      for (uint32_t s2 = 0; s2 < (K == 3 ? bits - s1 : 1); ++s2) {
        uint32_t width[K];
        width[0] = s1;
        if (K == 3) width[1] = s2;
        width[K - 1] = bits - s1 - (K == 3 ? s2 : 0);
        if (width[K - 1] == 0) continue;
        size_t t = 0;
        uint32_t v;
        while (t < limit && PackEntry<K>(e[s + t].first, e[s + 1 + t].first, width, &v)) ++t;
        if (t > c.take || c.take == 0) {
          c.take = t;
          c.shift[0] = s1;
          c.shift[1] = s2;
        }
      }
    }
    c.bytes = (1 + k.entryBytes) * c.take;
    return c;
  };

  size_t s = 0;
  uint32_t blocks = 0;
  while (s < e.size()) {
    Choice<K> best;
    for (int kind = 0; kind < nKinds; ++kind) {
      if (opt.forceKind >= 0 && kind != opt.forceKind) continue;
      Choice<K> c = evaluate(s, kind);
      // Coverage decides first and size only breaks ties; if both are equal, the lower kind number
      // wins.
      if (best.kind < 0 || c.take > best.take || (c.take == best.take && c.bytes < best.bytes)) best = c;
    }
    const Kind& k = kinds[best.kind];
    for (unsigned i = 0; i < K; ++i) PutLE(startKeys, e[s].first[i], 2);
    startCodes.push_back(e[s].second);
    uint32_t offset = 0;
    if (best.take > 0) {
      if (k.op == Op::Dense8 || k.op == Op::Dense16) {
        std::vector<uint8_t>& t = sub[k.entrySub];
        offset = static_cast<uint32_t>(t.size());
        const uint32_t span = e[s + best.take].first[K - 1] - e[s].first[K - 1];
        if (k.op == Op::Dense8) {
          t.push_back(static_cast<uint8_t>(span));
        } else {
          t.push_back(static_cast<uint8_t>(span >> 8));
          t.push_back(static_cast<uint8_t>(span));
        }
        // One code per last-field value after the start, with 0 for absent keys, which is why
        // codes begin at 1. A start at 10 followed by 12 and 15 gives span 5, with codes at
        // positions 1 and 4.
        std::vector<uint8_t> table(span, 0);
        for (size_t j = 1; j <= best.take; ++j) table[e[s + j].first[K - 1] - e[s].first[K - 1] - 1] = e[s + j].second;
        t.insert(t.end(), table.begin(), table.end());
      } else {
        // Counted in entries, not bytes: the code pool grows by one byte per entry, so the same
        // offset times the entry size locates the key data.
        offset = static_cast<uint32_t>(sub[k.codeSub].size());
        uint32_t width[K];
        width[0] = best.shift[0];
        if (K == 3) width[1] = best.shift[1];
        width[K - 1] = 8 * k.entryBytes - best.shift[0] - (K == 3 ? best.shift[1] : 0);
        for (size_t j = 1; j <= best.take; ++j) {
          const SlmKey<K>& x = e[s + j].first;
          if (k.op == Op::Delta) {
            sub[k.entrySub].push_back(static_cast<uint8_t>(x[K - 1] - e[s + j - 1].first[K - 1]));
          } else if (k.op == Op::Plain) {
            for (unsigned i = 0; i < K; ++i) PutLE(sub[k.entrySub], x[i], 2);
          } else {
            uint32_t v = 0;
            PackEntry<K>(e[s + j - 1].first, x, width, &v);
            PutLE(sub[k.entrySub], v, k.entryBytes);
          }
          sub[k.codeSub].push_back(e[s + j].second);
        }
      }
    }
    const uint32_t flags = opt.expandable && k.op == Op::Packed ? 2u : 0u;
    const std::array<uint32_t, 4> rec{static_cast<uint32_t>(best.kind), best.shift[0], best.shift[1], flags};
    // Blocks with equal kind, shifts and flags share one encoding record, which keeps the index
    // small enough for the descriptor's few remaining bits.
    auto it = encIndex.find(rec);
    if (it == encIndex.end()) {
      it = encIndex.emplace(rec, static_cast<uint32_t>(encIndex.size())).first;
      PutLE(enc, rec[0], 4);
      PutLE(enc, rec[1], 4);
      if (K == 3) PutLE(enc, rec[2], 4);
      PutLE(enc, rec[3], 4);
    }
    const uint32_t n = static_cast<uint32_t>(best.take);
    // With the default 20 and 8 bits, 4 bits remain, so at most 16 different encodings fit. The
    // count needs no test because maxN already bounds it.
    if (!Fits(offset, opt.offsetBits) || !Fits(it->second, 32 - opt.offsetBits - opt.countBits))
      throw std::runtime_error("index writer: offset or encoding index does not fit its field");
    const uint32_t ab = opt.offsetBits + opt.countBits;
    // With the default widths, offset 5, count 3 and encoding 1 give 0x10300005.
    PutLE(desc, offset | (n << opt.offsetBits) | (ab >= 32 ? 0 : it->second << ab), 4);
    for (size_t j = 0; j <= best.take; ++j) blockOfEntry[s + j] = blocks;
    // The extra 1 is the start entry, so the loop advances even when no further entry could be
    // coded.
    s += best.take + 1;
    ++blocks;
  }

  // History statistics: blocks and entries of each history.
  std::map<std::vector<uint16_t>, std::set<size_t>> histBlocks;
  std::map<std::vector<uint16_t>, uint32_t> histEntries;
  std::map<uint16_t, size_t> firstBlock;
  for (size_t i = 0; i < e.size(); ++i) {
    std::vector<uint16_t> h(e[i].first.begin(), e[i].first.end() - 1);
    histBlocks[h].insert(blockOfEntry[i]);
    ++histEntries[h];
    // emplace keeps the existing value, so the first, and thus lowest, block of each leading word
    // survives.
    firstBlock.emplace(e[i].first[0], blockOfEntry[i]);
  }
  uint32_t maxBlocks = 0, maxEntries = 0;
  for (auto& h : histBlocks) maxBlocks = std::max<uint32_t>(maxBlocks, static_cast<uint32_t>(h.second.size()));
  for (auto& h : histEntries) maxEntries = std::max(maxEntries, h.second);

  // Ids follow from the write order, so empty pools are written too. Skipping or moving one would
  // shift every later id; the history table lands at baseId + 17 for bigrams and baseId + 19 for
  // trigrams.
  uint32_t id = baseId;
  for (unsigned i = 0; i < kData; ++i) SlmPutBlock(out, id++, sub[i]);
  SlmPutBlock(out, id++, startKeys);
  SlmPutBlock(out, id++, startCodes);
  SlmPutBlock(out, id++, desc);
  SlmPutU32Block(out, id++, opt.offsetBits);
  SlmPutU32Block(out, id++, opt.countBits);
  SlmPutU32Block(out, id++, maxBlocks);
  SlmPutU32Block(out, id++, 0);
  SlmPutU32Block(out, id++, maxEntries);
  SlmPutBlock(out, id++, enc);
  if (opt.historyTable) {
    std::vector<uint8_t> t;
    for (uint32_t h = 0; h < opt.historyCount; ++h) {
      auto it = firstBlock.find(static_cast<uint16_t>(h));
      // 0xFFFF marks an id that begins no entry.
      PutLE(t, it == firstBlock.end() ? 0xFFFFu : static_cast<uint32_t>(it->second), 2);
    }
    SlmPutBlock(out, id++, t);
  }
}

}  // namespace

void SlmWriteBigramIndex(std::vector<uint8_t>& out, uint32_t baseId, const std::map<SlmKey<2>, uint8_t>& entries,
                         const SlmIndexOptions& opt) {
  WriteIndex<2>(out, baseId, entries, opt);
}

void SlmWriteTrigramIndex(std::vector<uint8_t>& out, uint32_t baseId, const std::map<SlmKey<3>, uint8_t>& entries,
                          const SlmIndexOptions& opt) {
  WriteIndex<3>(out, baseId, entries, opt);
}

}  // namespace orvex
