// Fixtures of the context tests: a reference-counting model double, a
// concrete Context that loads and archives the common sections, and stream
// helpers.
#ifndef ORVEX_TESTS_CONTEXT_CONTEXT_TEST_UTIL_H
#define ORVEX_TESTS_CONTEXT_CONTEXT_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "context/context.h"
#include "support/block_bytes.h"
#include "support/fake_string_pool.h"
#include "support/stub_acmod.h"
#include "support/test_heap.h"

namespace orvex {

inline std::string LastText() { return err_LastInfo().text; }

// A model told apart by its dependency text; counts its references.
class RefAcMod : public StubAcMod {
 public:
  explicit RefAcMod(std::string dep = "MODEL-A") : dep(std::move(dep)) {}
  uint32_t BorrowDependencyInfo(uint32_t* type, const char** version) override {
    *type = 0x10180010u;
    *version = dep.c_str();
    return *type;
  }
  uint32_t DecRefCount() override { return static_cast<uint32_t>(--refs); }
  uint32_t IncRefCount() override { return static_cast<uint32_t>(++refs); }
  std::string dep;
  int refs = 0;
};

constexpr uint32_t kTestCtxType = 0x13497D2Eu;
constexpr uint32_t kTestCtxVersion = 0x20000u;
constexpr uint32_t kTestComputedAccuracy = 777;

// How a test context reads its stream.
enum class LoadMode { kPlain, kInterruptible, kPool, kInterruptiblePool };

// The smallest concrete context: a tree-kind context whose stream holds
// only the common sections.
class TestContext : public Context {
 public:
  using Context::Context;
  uint32_t GetDpId() override { return VX_DPID_TREE; }
  void* GetDpInterface() override { return nullptr; }
  Error Compute(uint32_t id, uint32_t* value) override {
    if (id == 0x154D5340u) *value = kTestComputedAccuracy;
    return kOk;
  }
  using Context::InternalCleanup;

  // Loads the common sections as a derived context does: strings, then
  // parameters, dependencies and the parameter section. *out is null after
  // an interruption.
  static Error Load(OOCAllocator& a, IAcMod* acmod, const BinBlockStreamReader& reader, LoadMode mode,
                    FakeStringPool* pool, TestContext** out, uint32_t chunk = SectionData::kDefaultChunkSize);
  // The common sections: dependencies, strings, parameters.
  Error Archive(BinBlockStreamWriter& w);
};

// Bytes of a test context's archive.
std::vector<uint8_t> ArchiveBytes(OOCAllocator& a, TestContext& ctx);
// Bytes of a test-context stream with the given sections and dependencies.
std::vector<uint8_t> StreamBytes(OOCAllocator& a, const std::vector<BlockSection>& sections,
                                 const std::vector<std::pair<uint32_t, std::string>>& deps = {{0x10180010u, "MODEL-A"}});
// The stored form of a flat string list.
std::vector<uint8_t> StringsSection(const std::vector<std::string>& words);
std::vector<uint8_t> KeysSection(const std::vector<uint32_t>& keys);
// The string-pool section of an owned pool holding the words.
std::vector<uint8_t> PoolStreamSection(OOCAllocator& a, const std::vector<std::string>& words);
// A reader over bytes (the bytes must outlive it).
BinBlockStreamReader* ReaderOver(OOCAllocator& a, const std::vector<uint8_t>& bytes);

}  // namespace orvex

#endif
