/*
 * Serialises an IcfPlan into the bytes of a context block for tests. IcfRecordBytes lays out the
 * context record through Emitter in the plan's byte order, and IcfStreamBytes wraps that record in
 * a block together with the sections the plan and the caller ask for. Failures of the stream and
 * pool calls are recorded by gtest without stopping the writer.
 */
#include "support/icf_writer.h"

#include <gtest/gtest.h>

#include "context/builders/icf_format.h"
#include "context/context.h"
#include "platform/containers/string_pool.h"
#include "platform/stream/binblock.h"
#include "platform/stream/byte_order.h"

namespace orvex {

// The links run from word 0 to 2, then to 3 or 4, and from both to 1. Only words 3 and 4 have
// pronunciations, one each.
IcfPlan R3Plan() {
  IcfPlan s;
  s.words.resize(5);
  s.words[0].next = {2};
  s.words[2].next = {3, 4};
  s.words[3].prons = {{2, {10, 11}}};
  s.words[3].next = {1};
  s.words[4].prons = {{2, {12, 13, 14}}};
  s.words[4].next = {1};
  s.wordIds = {100, 101, 102, 103, 104};
  s.bnf = {{"g", {}, {{"<main>", {2}}}}};
  return s;
}

namespace {

// U32 is built from two U16 halves, so both follow the same order: 0x01020304 becomes 01 02 03 04
// when big is set, else 04 03 02 01.
struct Emitter {
  bool big;
  std::vector<uint8_t> bytes;
  void U16(uint16_t v) {
    if (big) {
      bytes.push_back(uint8_t(v >> 8));
      bytes.push_back(uint8_t(v));
    } else {
      bytes.push_back(uint8_t(v));
      bytes.push_back(uint8_t(v >> 8));
    }
  }
  void U32(uint32_t v) {
    if (big) {
      U16(uint16_t(v >> 16));
      U16(uint16_t(v));
    } else {
      U16(uint16_t(v));
      U16(uint16_t(v >> 16));
    }
  }
};

// Little-endian whatever the plan's bigEndian says; that flag affects only the context record.
std::vector<uint8_t> U32Bytes(const std::vector<uint32_t>& values) {
  std::vector<uint8_t> b(4 * values.size());
  for (size_t i = 0; i < values.size(); ++i) vx_PutU32LE(b.data() + 4 * i, values[i]);
  return b;
}

}  // namespace

std::vector<uint8_t> IcfRecordBytes(const IcfPlan& plan) {
  const uint32_t W = uint32_t(plan.words.size());
  uint32_t P = 0, units = 0, L = 0;
  for (const IcfWord& w : plan.words) {
    P += uint32_t(w.prons.size());
    for (const IcfPron& p : w.prons) units += uint32_t(p.units.size());
    L += uint32_t(w.next.size());
  }
  // Without word properties no links are written either, so the count in the header must be zero.
  if (!plan.wordProps) L = 0;
  Emitter e{plan.bigEndian, {}};
  e.U32(kAsrSpiContextVersion);
  e.U32(0);  // size, patched below
  // Zero-fills the header up to the place where the eight counts start.
  e.bytes.resize(kAsrSpiOffUnits, 0);
  for (uint32_t v : {units, W, P, L, plan.start, plan.stop, 0u, plan.typeBits}) e.U32(v);
  // Offsets count 16-bit entries, and the kind takes one entry in front of the units. R3Plan gives
  // 0, 3 and the closing 7; the odd total then gets one padding entry, so that the tables after it
  // start on a whole 32-bit word.
  std::vector<uint32_t> offsets;
  uint32_t entries = 0;
  for (const IcfWord& w : plan.words) {
    for (const IcfPron& p : w.prons) {
      offsets.push_back(entries);
      e.U16(p.kind);
      for (uint16_t u : p.units) e.U16(u);
      entries += 1 + uint32_t(p.units.size());
    }
  }
  offsets.push_back(entries);
  if (entries % 2) e.U16(0);
  // Each value is an index from the start of this table, whose own W + 1 entries come first, into
  // the offsets written right after it. R3Plan gives 6 6 6 6 7 8; a word's pronunciations run from
  // its value up to the next, so equal neighbours mean none.
  uint32_t pron = 0;
  for (uint32_t w = 0; w <= W; ++w) {
    e.U32(W + 1 + pron);
    if (w < W) pron += uint32_t(plan.words[w].prons.size());
  }
  for (uint32_t o : offsets) e.U32(o);
  if (plan.wordProps) {
    for (const IcfWord& w : plan.words) e.U16(w.prop);
    if (W % 2) e.U16(0);
    if (L != 0) {
      // Same scheme for the links: with word properties on, R3Plan gives 6 7 7 9 10 11.
      uint32_t link = 0;
      for (uint32_t w = 0; w <= W; ++w) {
        e.U32(W + 1 + link);
        if (w < W) link += uint32_t(plan.words[w].next.size());
      }
      for (const IcfWord& w : plan.words)
        for (uint32_t s : w.next) e.U32(s);
    }
  }
  // The size covers the whole record, header included, and is known only now, so it replaces the
  // placeholder in the same byte order.
  const uint32_t size = uint32_t(e.bytes.size());
  Emitter sz{plan.bigEndian, {}};
  sz.U32(size);
  std::copy(sz.bytes.begin(), sz.bytes.end(), e.bytes.begin() + kAsrSpiOffSize);
  return e.bytes;
}

std::vector<uint8_t> IcfStreamBytes(OOCAllocator& a, IAcMod* acmod, const IcfPlan& plan, uint32_t blockType,
                                    uint32_t version, const std::vector<IcfExtraSection>& extra) {
  std::vector<IcfExtraSection> sections;
  sections.push_back({BINBLOCKCTXICF_SECTIONID_CONTEXT, IcfRecordBytes(plan)});
  if (!plan.wordIds.empty()) {
    // A zero goes in front, so the entry for index i of the plan is stored at i + 1; the id
    // mapping below does the same.
    std::vector<uint32_t> v{0};
    v.insert(v.end(), plan.wordIds.begin(), plan.wordIds.end());
    sections.push_back({BINBLOCKCTXICF_SECTIONID_WORDIDS, U32Bytes(v)});
  }
  if (!plan.idMapping.empty()) {
    std::vector<uint32_t> v{0};
    v.insert(v.end(), plan.idMapping.begin(), plan.idMapping.end());
    sections.push_back({BINBLOCKCTXICF_SECTIONID_IDMAPPING, U32Bytes(v)});
  }
  if (plan.withBnf) sections.push_back({BINBLOCKCTXICF_SECTIONID_BNFINFO, WriteBnfPlusShort(plan.bnf)});
  for (const IcfExtraSection& s : extra) sections.push_back(s);

  StringPool* pool = nullptr;
  std::vector<uint32_t> keys;
  if (!plan.strings.empty()) {
    std::vector<const char*> texts;
    for (const std::string& s : plan.strings) texts.push_back(s.c_str());
    EXPECT_FALSE(StringPool::CreateFromStrings(a, a, texts.data(), uint32_t(texts.size()), &pool));
    for (const char* t : texts) {
      uint32_t key = 0, found = 0;
      EXPECT_FALSE(pool->GetKey(t, &key, &found));
      keys.push_back(key);
    }
  }
  std::vector<uint8_t> bytes = BlockBytes(a, [&](BinBlockStreamWriter& w) {
    // The count is declared before any section is written, so it must match what follows; strings
    // add two, the pool and its keys.
    const uint32_t n = uint32_t(sections.size()) + (pool != nullptr ? 2 : 0);
    EXPECT_FALSE(w.SetBlockType(blockType, version, n));
    if (acmod != nullptr) {
      uint32_t depType = 0;
      const char* dep = nullptr;
      acmod->BorrowDependencyInfo(&depType, &dep);
      EXPECT_FALSE(w.AddDependencies(&depType, &dep, 1));
    }
    for (const IcfExtraSection& s : sections)
      EXPECT_FALSE(w.WriteWholeSection(s.id, kIcfSectionVersion, s.bytes.data(), uint32_t(s.bytes.size())));
    if (pool != nullptr) {
      BinBlockStreamWriter* nested = nullptr;
      EXPECT_FALSE(w.OpenSection(BINBLOCKCONTEXT_SECTIONID_STRINGPOOL, kIcfSectionVersion,
                                 kBinBlockSectionNestedStream, &nested));
      EXPECT_FALSE(pool->ArchiveToStream(*nested));
      EXPECT_FALSE(w.CloseNestedBlock(nested));
      // Keys keep the order of plan.strings, not that of the pool.
      const std::vector<uint8_t> k = U32Bytes(keys);
      EXPECT_FALSE(w.WriteWholeSection(BINBLOCKCONTEXT_SECTIONID_STRINGKEYS, kIcfSectionVersion, k.data(),
                                       uint32_t(k.size())));
    }
  });
  // The callback above uses the pool, so it is deleted only after BlockBytes has returned.
  StringPool::Delete(pool);
  return bytes;
}

}  // namespace orvex
