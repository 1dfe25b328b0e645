/*
 * Builds test data for the spelling tree and checks its stored form without using the tree's own
 * walking code. Names are compared as UTF-16 code units, which gives both the expected order and
 * the expected list without duplicates. ReadRecords walks the raw record bytes, rebuilds the names
 * and recomputes prefixes and jumps. The remaining functions turn trees or hand-made sections into
 * stream bytes and open readers on them.
 */
#include "spell_kit.h"

#include <algorithm>

#include "platform/stream/byte_order.h"

namespace orvex {

std::u16string U16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    // The lead byte alone decides how many bytes are read, so the text must be well-formed UTF-8.
    // C3 84 gives 3 * 64 + 4 = 0xC4.
    uint32_t cp = 0, n = 0;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; n = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; n = 3; }
    else { cp = c & 0x07; n = 4; }
    for (uint32_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      // Code points from 0x10000 up become a surrogate pair. 0x1D11E leaves 0xD11E, whose upper
      // bits 0x34 give D834 and lower ten bits 0x11E give DD1E.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

bool OracleLess(const NameId& a, const NameId& b) {
  const std::u16string x = U16(a.name), y = U16(b.name);
  // This differs from UTF-8 byte order: a surrogate pair starts at D800 and so sorts before the
  // units E000 to FFFF.
  if (x != y) return x < y;  // code-unit order, a prefix first
  return std::make_pair(a.high, a.low) < std::make_pair(b.high, b.low);
}

std::vector<NameId> OracleSorted(std::vector<NameId> v) {
  std::stable_sort(v.begin(), v.end(), OracleLess);
  std::vector<NameId> out;
  for (const NameId& n : v)
    if (out.empty() || OracleLess(out.back(), n)) out.push_back(n);
  return out;
}

Error AddAll(SpellTree& t, const std::vector<NameId>& v, bool withIds) {
  for (const NameId& n : v) {
    const char* name = n.name.c_str();
    // The id is passed high half first. Without withIds the ids in v are ignored.
    const uint32_t id[2] = {n.high, n.low};
    VX_TRY(t.AddNames(withIds ? id : nullptr, &name, 1));
  }
  return kOk;
}

std::vector<NameId> ReadRecords(const SpellTree& t) {
  std::vector<NameId> out;
  const uint8_t* d = t.Data();
  const uint32_t hdr = t.HeaderSize();
  std::vector<uint32_t> offs;
  std::vector<uint8_t> prefixes;
  std::vector<uint8_t> name;
  uint32_t r = 0;
  while (d[r] != 255) {
    // A record holds the number of letters kept from the name before, the number of its own
    // letters and, after the header, those letters' ids. ANNE after ANNA is stored as 3 and 1.
    const uint32_t p = d[r], s = d[r + 1];
    EXPECT_LE(p, name.size()) << "record at " << r;
    name.resize(p);
    for (uint32_t i = 0; i < s; ++i) name.push_back(d[r + hdr + i]);
    const char* text = nullptr;
    // LetterID2Str gets a list ended by 255. The end mark goes on a copy, because name is still
    // needed as the base of the next record.
    std::vector<uint8_t> ids(name);
    ids.push_back(255);
    NameId n;
    EXPECT_FALSE(const_cast<SpellTree&>(t).LetterID2Str(ids.data(), &text));
    n.name = text != nullptr ? text : "";
    t.GetId(r, &n.high, &n.low);
    if (!out.empty()) {
      // The prefix length is exactly the letters shared with the name before.
      const std::u16string a = U16(out.back().name), b = U16(n.name);
      EXPECT_TRUE(OracleLess(out.back(), n)) << out.back().name << " / " << n.name;
      (void)a;
      (void)b;
    } else {
      EXPECT_EQ(p, 0u);
    }
    offs.push_back(r);
    prefixes.push_back(static_cast<uint8_t>(p));
    out.push_back(n);
    r += hdr + s;
  }
  // The end record is a header without letters, and it counts as used space.
  EXPECT_EQ(r + hdr, t.UsedSize());
  EXPECT_EQ(d[r + 1], 255);
  // Jumps recomputed from scratch.
  for (size_t i = 0; i < offs.size(); ++i) {
    // A jump leads past the records that share more letters than this one's prefix. With ANNA 0,
    // ANNE 3, ANTON 2 and BERT 0, ANNA jumps to BERT and ANNE to ANTON; with no such record left,
    // the jump lands on the end record.
    size_t j = i + 1;
    while (j < offs.size() && prefixes[j] > prefixes[i]) ++j;
    const uint32_t target = j < offs.size() ? offs[j] : r;
    EXPECT_EQ(t.Jump(offs[i]), target - offs[i]) << "jump of record " << i;
  }
  // Prefix lengths are the letters shared with the previous record's name.
  std::vector<uint8_t> prev;
  for (size_t i = 0; i < offs.size(); ++i) {
    std::vector<uint8_t> cur(prev.begin(), prev.begin() + std::min<size_t>(prefixes[i], prev.size()));
    const uint32_t s = d[offs[i] + 1];
    for (uint32_t k = 0; k < s; ++k) cur.push_back(d[offs[i] + hdr + k]);
    size_t lcp = 0;
    while (i > 0 && lcp < prev.size() && lcp < cur.size() && prev[lcp] == cur[lcp]) ++lcp;
    if (i > 0) {
      // A prefix stored too short would still rebuild the right name, so comparing names alone
      // would not notice it.
      EXPECT_EQ(prefixes[i], lcp) << "prefix of record " << i;
    }
    prev = cur;
  }
  EXPECT_EQ(out.size(), t.NbrNames());
  return out;
}

std::vector<uint8_t> Archive(OOCAllocator& a, SpellTree& t) {
  MemOutStream* out = nullptr;
  EXPECT_FALSE(MemOutStream::Create(a, a, &out));
  StreamOut so{out->Funcs(), out->StreamContext(), nullptr};
  BinBlockStreamWriter* w = nullptr;
  EXPECT_FALSE(BinBlockStreamWriter::CreateTypeLess(a, a, so, 0, &w));
  EXPECT_FALSE(t.Archive(*w));
  EXPECT_FALSE(w->Finish());
  w->DecRefCount();
  const uint8_t* bytes = nullptr;
  EXPECT_FALSE(out->BorrowBuffer(&bytes));
  // The bytes are copied out before the stream that owns the buffer is deleted.
  std::vector<uint8_t> v(bytes, bytes + out->GetSize());
  (void)OOC_PlacementDeleteObject(a, out);
  return v;
}

BinBlockStreamReader* Reader(OOCAllocator& a, const std::vector<uint8_t>& bytes) {
  BinBlockStreamReader* r = nullptr;
  EXPECT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &r));
  return r;
}

std::vector<uint8_t> TreeStream(OOCAllocator& a, uint32_t blockType, const std::vector<uint8_t>* params,
                                const std::vector<uint8_t>* names, const std::vector<uint8_t>* letters) {
  MemOutStream* out = nullptr;
  EXPECT_FALSE(MemOutStream::Create(a, a, &out));
  StreamOut so{out->Funcs(), out->StreamContext(), nullptr};
  BinBlockStreamWriter* w = nullptr;
  EXPECT_FALSE(BinBlockStreamWriter::Create(a, a, so, blockType, kSpellTreeBlockVersion, 3, 0, &w));
  // A null part leaves its section out, while an empty vector still writes a section without
  // content.
  if (params) {
    EXPECT_FALSE(w->WriteWholeSection(kSpellTreeParamSection, 0x10000, params->data(), params->size()));
  }
  if (names) {
    EXPECT_FALSE(w->WriteWholeSection(kSpellTreeNameSection, 0x10000, names->data(), names->size()));
  }
  if (letters) {
    EXPECT_FALSE(w->WriteWholeSection(kLettersSectionId, 0x10000, letters->data(), letters->size()));
  }
  EXPECT_FALSE(w->Finish());
  w->DecRefCount();
  const uint8_t* bytes = nullptr;
  EXPECT_FALSE(out->BorrowBuffer(&bytes));
  std::vector<uint8_t> v(bytes, bytes + out->GetSize());
  (void)OOC_PlacementDeleteObject(a, out);
  return v;
}

std::vector<uint8_t> ParamSection(uint32_t idBits) {
  // Five little-endian 32-bit words; the id width stands in the last two, so 32 is written twice
  // as 20 00 00 00.
  std::vector<uint8_t> v(20);
  vx_PutU32LE(&v[0], 1);
  vx_PutU32LE(&v[4], VX_SPELLTREE_PARAM_ID_WIDTH);
  vx_PutU32LE(&v[8], 2);
  vx_PutU32LE(&v[12], idBits);
  vx_PutU32LE(&v[16], idBits);
  return v;
}

std::vector<uint8_t> LettersSection(const std::u16string& units, bool terminate) {
  std::vector<uint8_t> v;
  for (char16_t u : units) {
    // The low byte goes first: unit 0x00C4 becomes C4 00. Without terminate, the closing zero unit
    // is left off.
    v.push_back(static_cast<uint8_t>(u));
    v.push_back(static_cast<uint8_t>(u >> 8));
  }
  if (terminate) {
    v.push_back(0);
    v.push_back(0);
  }
  return v;
}

}  // namespace orvex
