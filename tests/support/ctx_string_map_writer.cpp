/*
 * Lays out a string map section in memory: five header words, the bit-packed hash position of each
 * id, a table of block offsets, then the blocks. Each block is a stream that HashBlock builds from
 * the strings whose positions fall in it. The streams are built before the table, because the
 * offsets are sums of their sizes.
 */
#include "support/ctx_string_map_writer.h"

#include <algorithm>

#include "context/id_mapper.h"
#include "platform/containers/cds_hash.h"
#include "platform/stream/byte_order.h"
#include "platform/text/utf.h"
#include "platform/stream/mem_stream.h"

namespace orvex {

namespace {

void Put(std::vector<uint8_t>& b, uint32_t v) {
  uint8_t w[4];
  vx_PutU32LE(w, v);
  b.insert(b.end(), w, w + 4);
}

// A UTF-8 byte yields at most one UCS-2 unit, so the byte count plus one is room enough. A failed
// conversion gives an empty key.
std::vector<uint16_t> Ucs2(const std::string& s) {
  std::vector<uint16_t> out(s.size() + 1);
  size_t units = 0;
  if (utf8_to_ucs2(s.c_str(), out.data(), out.size(), &units)) return {};
  out.resize(units);
  return out;
}

// A type-less block stream holding one CDSHash of the keys; empty on failure.
std::vector<uint8_t> HashBlock(OOCAllocator& a, const std::vector<std::vector<uint16_t>>& keys) {
  std::vector<const uint16_t*> ptrs;
  std::vector<uint32_t> lens;
  for (const auto& key : keys) {
    ptrs.push_back(key.data());
    lens.push_back(static_cast<uint32_t>(key.size()));
  }
  MemOutStream* out = nullptr;
  if (MemOutStream::Create(a, a, &out)) return {};
  StreamOut so{out->Funcs(), out->StreamContext(), nullptr};
  BinBlockStreamWriter* w = nullptr;
  std::vector<uint8_t> bytes;
  Error e = BinBlockStreamWriter::CreateTypeLess(a, a, so, 0, &w);
  if (!e) e = CDSHash::Archive(*w, ptrs.data(), lens.data(), static_cast<uint32_t>(keys.size()));
  if (!e) e = w->Finish();
  if (w != nullptr) w->DecRefCount();
  const uint8_t* data = nullptr;
  if (!e && !out->BorrowBuffer(&data)) bytes.assign(data, data + out->GetSize());
  (void)OOC_PlacementDeleteObject(a, out);
  return bytes;
}

}  // namespace

std::vector<uint8_t> CtxStringMapSection(OOCAllocator& a, const CtxStringMapSpec& plan) {
  const uint32_t k = static_cast<uint32_t>(plan.strings.size());
  std::vector<uint32_t> pos = plan.positions;
  if (pos.empty())
    for (uint32_t i = 0; i < k; ++i) pos.push_back(k - 1 - i);
  const uint32_t top = k == 0 ? 0 : *std::max_element(pos.begin(), pos.end());
  // Bits per position, from 1 to 24: a top of 5 gives 3, a top of 0 still gives 1.
  uint32_t w = 1;
  while (w < 24 && (top >> w) != 0) ++w;
  const uint32_t p = plan.perBlock;
  const uint32_t blocks = top / p + 1;
  // T block offsets: S + 2 (P >= 2) or S + 1 (P = 1) entries, or a single
  // entry (S = 0) whose block runs to the end.
  uint32_t s = 0;
  if (p == 1) s = blocks;
  else if (blocks > 1) s = blocks - 1;
  const uint32_t t = s == 0 ? 1 : (p >= 2 ? s + 2 : s + 1);
  std::vector<uint8_t> out;
  for (uint32_t v : {s, p, plan.keep, k, w}) Put(out, v);
  std::vector<uint8_t> packed((static_cast<uint64_t>(k) * w + 7) / 8, 0);
  for (uint32_t i = 0; i < k; ++i)
    for (uint32_t b = 0; b < w; ++b)
      if ((pos[i] >> b) & 1) {
        // Positions are packed lowest bit first without gaps: at width 3, id 1 occupies bits 3 to
        // 5.
        const uint64_t bit = static_cast<uint64_t>(w) * i + b;
        packed[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
      }
  out.insert(out.end(), packed.begin(), packed.end());
  std::vector<std::vector<uint8_t>> streams;
  for (uint32_t b = 0; b < blocks; ++b) {
    // Slots that no id claims keep "?", so each block hands p keys to HashBlock. If two ids share
    // a position, the later one stays.
    std::vector<std::vector<uint16_t>> keys(p, Ucs2("?"));
    for (uint32_t i = 0; i < k; ++i)
      if (pos[i] / p == b) keys[pos[i] % p] = Ucs2(plan.strings[i].empty() ? kReservedEmptyString : plan.strings[i]);
    streams.push_back(HashBlock(a, keys));
  }
  uint32_t at = static_cast<uint32_t>(out.size() + 4 * t);
  std::vector<uint32_t> table;
  // Offsets count from the section's start. Two blocks with P = 4 give three entries, the last
  // being the end of the data.
  for (uint32_t b = 0; b < t; ++b) {
    table.push_back(at);
    if (b < blocks) at += static_cast<uint32_t>(streams[b].size());
  }
  for (uint32_t v : table) Put(out, v);
  for (auto& st : streams) out.insert(out.end(), st.begin(), st.end());
  return out;
}

}  // namespace orvex
