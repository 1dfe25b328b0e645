/*
 * Turns context content into stream bytes and loads such bytes back, so tests can compare both
 * directions. The bytes come from a live context through Archive or from hand-made sections
 * through StreamBytes. ReaderOver puts a reader on them, and Load runs a new TestContext over that
 * reader with one of four init calls followed by the same three steps. Helpers that return bytes
 * or a reader report failures as test expectations, while Load and Archive hand an Error to the
 * caller.
 */
#include "context_test_util.h"

#include "platform/stream/byte_order.h"

namespace orvex {

Error TestContext::Load(OOCAllocator& a, IAcMod* acmod, const BinBlockStreamReader& reader, LoadMode mode,
                        FakeStringPool* pool, TestContext** out, uint32_t chunk) {
  *out = nullptr;
  TestContext* ctx = nullptr;
  VX_TRY(OOC_NewObject(a, &ctx, &a, &a, acmod));
  ctx->SetSectionChunkSize(chunk);
  uint32_t cut = 0;
  const VX_STRINGPOOL_INTERFACE* itf = pool != nullptr ? &FakeStringPool::Interface() : nullptr;
  void* inst = pool != nullptr ? pool->Instance() : nullptr;
  Error e;
  switch (mode) {
    case LoadMode::kPlain: e = ctx->InitFromStream(reader, &cut); break;
    case LoadMode::kInterruptible: e = ctx->InitFromStreamInterruptible(reader, &cut); break;
    case LoadMode::kPool: e = ctx->InitFromStreamWithStringPool(reader, itf, inst, &cut); break;
    case LoadMode::kInterruptiblePool:
      e = ctx->InitFromStreamInterruptibleWithStringPool(reader, itf, inst, &cut);
      break;
  }
  // Each step runs only if the earlier ones neither failed nor were cut short, so a later step
  // never works on a half-loaded context.
  if (!e && !cut) e = ctx->InitCommonParams();
  if (!e && !cut) e = ctx->CheckDependenciesInterruptible(reader, 0, &cut);
  if (!e && !cut) e = ctx->LoadParamDBInterruptible(reader, BINBLOCKCONTEXT_SECTIONID_PARAMS, 0x10000, &cut);
  // An interruption without an error also drops the context and returns kOk, so a caller must test
  // *out as well as the error.
  if (e || cut) {
    ctx->DecRefCount();
    return e;
  }
  *out = ctx;
  return kOk;
}

Error TestContext::Archive(BinBlockStreamWriter& w) {
  VX_TRY(w.SetBlockType(kTestCtxType, kTestCtxVersion, 4));
  VX_TRY(ArchiveDependencies(w));
  VX_TRY(ArchiveStrings(w));
  VX_TRY(ArchiveParamDB(w, BINBLOCKCONTEXT_SECTIONID_PARAMS, 0x10000));
  return w.Sync();
}

std::vector<uint8_t> ArchiveBytes(OOCAllocator& a, TestContext& ctx) {
  return BlockBytes(a, [&](BinBlockStreamWriter& w) { EXPECT_FALSE(ctx.Archive(w)) << LastText(); });
}

std::vector<uint8_t> StreamBytes(OOCAllocator& a, const std::vector<BlockSection>& sections,
                                 const std::vector<std::pair<uint32_t, std::string>>& deps) {
  return BlockBytes(a, [&](BinBlockStreamWriter& w) {
    EXPECT_FALSE(w.SetBlockType(kTestCtxType, kTestCtxVersion, static_cast<uint32_t>(sections.size())));
    std::vector<uint32_t> types;
    std::vector<const char*> texts;
    for (const auto& d : deps) {
      types.push_back(d.first);
      // The pointer stays valid because d is a reference into deps; a copy of the pair would leave
      // it dangling after the iteration.
      texts.push_back(d.second.c_str());
    }
    if (!deps.empty()) { EXPECT_FALSE(w.AddDependencies(types.data(), texts.data(), static_cast<uint32_t>(deps.size()))); }
    for (const BlockSection& s : sections)
      EXPECT_FALSE(w.WriteWholeSection(s.id, s.version, s.bytes.data(), static_cast<uint32_t>(s.bytes.size())));
  });
}

// Writes a little-endian word count, then the words, each ended by a zero byte: {"a", "bc"} gives
// 2 0 0 0 'a' 0 'b' 'c' 0, nine bytes.
std::vector<uint8_t> StringsSection(const std::vector<std::string>& words) {
  std::vector<uint8_t> b(4);
  vx_PutU32LE(b.data(), static_cast<uint32_t>(words.size()));
  for (const std::string& w : words) {
    b.insert(b.end(), w.begin(), w.end());
    b.push_back(0);
  }
  return b;
}

// No count goes before the keys: two keys give exactly 8 bytes.
std::vector<uint8_t> KeysSection(const std::vector<uint32_t>& keys) {
  std::vector<uint8_t> b(4 * keys.size());
  for (size_t i = 0; i < keys.size(); ++i) vx_PutU32LE(b.data() + 4 * i, keys[i]);
  return b;
}

BinBlockStreamReader* ReaderOver(OOCAllocator& a, const std::vector<uint8_t>& bytes) {
  BinBlockStreamReader* r = nullptr;
  EXPECT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &r))
      << LastText();
  return r;
}

std::vector<uint8_t> PoolStreamSection(OOCAllocator& a, const std::vector<std::string>& words) {
  std::vector<const char*> texts;
  for (const auto& w : words) texts.push_back(w.c_str());
  StringPool* pool = nullptr;
  EXPECT_FALSE(StringPool::CreateFromStrings(a, a, texts.data(), static_cast<uint32_t>(texts.size()), &pool));
  std::vector<uint8_t> whole = BlockBytes(a, [&](BinBlockStreamWriter& w) {
    BinBlockStreamWriter* nested = nullptr;
    EXPECT_FALSE(w.OpenSection(BINBLOCKCONTEXT_SECTIONID_STRINGPOOL, 0x10000, kBinBlockSectionNestedStream, &nested));
    EXPECT_FALSE(pool->ArchiveToStream(*nested));
    EXPECT_FALSE(w.CloseNestedBlock(nested));
  });
  StringPool::Delete(pool);
  // Take the section's payload back out of the wrapper stream.
  BinBlockStreamReader* r = ReaderOver(a, whole);
  BinBlockSection s;
  EXPECT_FALSE(r->OpenSection(BINBLOCKCONTEXT_SECTIONID_STRINGPOOL, 0, 0x10000, &s));
  // The payload is copied out before the reader is released, so the result does not depend on the
  // reader or on whole.
  std::vector<uint8_t> payload(s.data, s.data + s.size);
  r->DecRefCount();
  return payload;
}

}  // namespace orvex
