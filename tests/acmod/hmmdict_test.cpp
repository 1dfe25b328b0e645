// The HMM dictionary: ids of state sequences and triphones, the three
// triphone index modes, the cache, limits, copy, merge and the stored form.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "acmod/hmmdict.h"
#include "support/fuzz_seed.h"

using namespace orvex;

namespace {

struct Dict {
  explicit Dict(OOCAllocator& a, IAcMod* acmod = nullptr, uint32_t flags = 0, uint32_t growth = 4) {
    EXPECT_FALSE(hmmdict::Create(a, acmod, flags, 4, growth, &d));
  }
  ~Dict() { hmmdict::Free(d); }
  hmmdict* operator->() const { return d; }
  hmmdict* d = nullptr;
};

std::vector<uint16_t> States(const hmmdict& d, uint16_t id) {
  const HmmEntry* e = d.Entry(id);
  return std::vector<uint16_t>(e->states, e->states + e->stateCount);
}

std::vector<uint8_t> Save(const hmmdict& d) {
  uint32_t n = 0;
  EXPECT_FALSE(d.SaveBinaryBuffer(nullptr, &n));
  std::vector<uint8_t> b(n);
  EXPECT_FALSE(d.SaveBinaryBuffer(b.data(), &n));
  return b;
}

}  // namespace

TEST(HmmDict, StateSequenceIdsMatchAMapReference) {
  TestHeap heap;
  {
    Dict d(heap.Allocator());
    std::map<std::vector<uint16_t>, uint16_t> ref;
    std::mt19937 g(3);
    for (uint32_t i = 0; i < 3000; ++i) {
      std::vector<uint16_t> s(1 + g() % 4);
      for (uint16_t& x : s) x = static_cast<uint16_t>(g() % 6);
      uint16_t id = 0;
      ASSERT_FALSE(d->InsertStateSequence(s.data(), static_cast<uint32_t>(s.size()), &id));
      auto it = ref.emplace(s, static_cast<uint16_t>(ref.size())).first;
      EXPECT_EQ(id, it->second);
    }
    EXPECT_EQ(d->Count(), ref.size());
    for (const auto& r : ref) {
      EXPECT_EQ(States(*d.d, r.second), r.first);
      EXPECT_EQ(d->Entry(r.second)->unit, kHmmDictPlainUnit);
    }
    uint16_t ids[2] = {0, 1};
    uint16_t* units = nullptr;
    uint32_t count = 0;
    ASSERT_FALSE(d->GetSpeechUnitsFromHmmIds(heap.Allocator(), ids, 2, &units, &count));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(units[1], kHmmDictPlainUnit);
    heap.Allocator().Free(units);
    EXPECT_TRUE(d->GetSpeechUnitsFromHmmIds(heap.Allocator(), ids, 0, &units, &count) == kOk && units == nullptr);
    d->Clear();
    EXPECT_EQ(d->Count(), 0u);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Entries of more than 125 states fit neither the small-block allocator nor
// the stored form: they are refused with an error before anything is
// written, whatever the length (the scratch entry holds 248).
TEST(HmmDict, EntryAndDictionaryLimits) {
  TestHeap heap;
  Dict d(heap.Allocator());
  std::vector<uint16_t> s(1000, 7);
  struct Case {
    uint32_t count;
    bool ok;
  } cases[] = {{0, true}, {125, true}, {126, false}, {248, false}, {249, false}, {1000, false}};
  for (const Case& c : cases) {
    uint32_t before = d->Count();
    uint16_t id = 0;
    Error e = d->InsertStateSequence(s.data(), c.count, &id);
    EXPECT_EQ(!e, c.ok) << c.count;
    if (c.ok) {
      EXPECT_EQ(States(*d.d, id).size(), c.count);
    } else {
      EXPECT_EQ(LastText(), "HMMDICT entry too large");
      EXPECT_EQ(e.Kind(), err_GenerateErrorLimit("x").Kind());
      EXPECT_EQ(d->Count(), before);
    }
  }
  Dict full(heap.Allocator(), nullptr, 0, 4096);
  // Ids whose bytes in memory rise with i, so that each goes to the end of
  // the sorted index.
  for (uint32_t i = 0; i < kHmmDictMaxEntries; ++i) {
    uint16_t st[1] = {static_cast<uint16_t>((i >> 8) | ((i & 0xFF) << 8))};
    uint16_t id = 0;
    ASSERT_FALSE(full->InsertStateSequence(st, 1, &id));
  }
  uint16_t st[2] = {1, 1}, id = 0;
  EXPECT_TRUE(full->InsertStateSequence(st, 2, &id));
  EXPECT_EQ(LastText(), "Maximum number of HMM dict entries reached.");
}

TEST(HmmDict, BinaryRoundTripAndRefusals) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  {
    for (uint32_t flags : {0u, kHmmDictFlagWideUnits}) {
      Dict d(a, nullptr, flags);
      uint16_t s1[3] = {5, 6, 7}, s2[1] = {9}, id = 0;
      ASSERT_FALSE(d->InsertStateSequence(s1, 3, &id));
      ASSERT_FALSE(d->InsertStateSequence(s2, 1, &id));
      std::vector<uint8_t> b = Save(*d.d);
      EXPECT_EQ(b.size(), flags ? 6u + 2 * 5 + 2 * 3 : 6u + 2 * 4 + 2 * 2);
      if (!flags) {
        EXPECT_EQ(b[7], 0xFF);  // the plain unit in one byte
      }
      WriteFuzzSeed("hmmdict_buffer", flags ? "wide.bin" : "narrow.bin", b);
      hmmdict* r = nullptr;
      ASSERT_FALSE(hmmdict::CreateFromBuffer(a, b.data(), static_cast<uint32_t>(b.size()), nullptr, 8, &r));
      EXPECT_EQ(r->Count(), 2u);
      EXPECT_EQ(r->Entry(0)->unit, kHmmDictPlainUnit);
      EXPECT_EQ(States(*r, 0), std::vector<uint16_t>(s1, s1 + 3));
      EXPECT_EQ(Save(*r), b);
      // Every shorter buffer is a data error.
      for (size_t n = 0; n < b.size(); ++n) {
        hmmdict* t = nullptr;
        EXPECT_TRUE(hmmdict::CreateFromBuffer(a, b.data(), static_cast<uint32_t>(n), nullptr, 8, &t)) << n;
      }
      // The sorted index is rebuilt: inserting a stored sequence finds it.
      ASSERT_FALSE(r->InsertStateSequence(s2, 1, &id));
      EXPECT_EQ(id, 1u);
      hmmdict::Free(r);
    }
    // 125 states load, 126 do not; unknown flags are refused.
    for (uint32_t n : {125u, 126u}) {
      std::vector<uint8_t> b = {0, 0, 0, 0, 1, 0, static_cast<uint8_t>(n), 0xFF};
      b.resize(b.size() + 2 * n, 1);
      hmmdict* r = nullptr;
      Error e = hmmdict::CreateFromBuffer(a, b.data(), static_cast<uint32_t>(b.size()), nullptr, 8, &r);
      EXPECT_EQ(!e, n == 125);
      if (e) {
        EXPECT_EQ(LastText(), "HMMDICT entry too large");
      }
      hmmdict::Free(r);
    }
    std::vector<uint8_t> bad = {0x80, 0, 0, 0, 0, 0};
    hmmdict* r = nullptr;
    EXPECT_TRUE(hmmdict::CreateFromBuffer(a, bad.data(), 6, nullptr, 8, &r));
    EXPECT_EQ(LastText(), "Unknown type flag in HMM Dictionary header");
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The default tiny tree: unit 1 "a" gives 3 5 after an "a", 4 5 otherwise;
// unit 2 "b" gives 6 7 7 at a word end (flag 2), 6 8 otherwise.
// Units from 0x8000 on order after the smaller ones. The stored dictionary
// here (found by fuzzing) mixes them so that a comparison by the sign of the
// 32-bit difference is no order, and sorting the index ran past its array.
TEST(HmmDict, StoredUnitsAcrossTheSignBitSortSafely) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  {
    std::ifstream in(std::string(VX_TEST_SOURCE_DIR) + "/tests/acmod/data/hmmdict_units_across_sign_bit.bin",
                     std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(b.empty());
    hmmdict* r = nullptr;
    ASSERT_FALSE(hmmdict::CreateFromBuffer(a, b.data(), static_cast<uint32_t>(b.size()), nullptr, 64, &r)) << LastText();
    ASSERT_GT(r->Count(), 16u);
    std::vector<uint8_t> stored = Save(*r);
    hmmdict* again = nullptr;
    ASSERT_FALSE(hmmdict::CreateFromBuffer(a, stored.data(), static_cast<uint32_t>(stored.size()), nullptr, 64, &again));
    EXPECT_EQ(Save(*again), stored);
    hmmdict::Free(again);
    hmmdict::Free(r);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(HmmDict, TriphoneIndexModes) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  const Triphone afterA{1, 1, 0, 0}, afterHash{0, 1, 0, 0}, bEnd{0, 2, 0, 2};
  for (uint32_t flags : {0u, kHmmDictFlagTriphoneIndex}) {
    Dict d(a, m.model, flags);
    uint16_t i1 = 0, i2 = 0, i3 = 0, again = 0;
    ASSERT_FALSE(d->InsertTriphone(afterA, &i1)) << LastText();
    ASSERT_FALSE(d->InsertTriphone(afterHash, &i2));
    ASSERT_FALSE(d->InsertTriphone(bEnd, &i3));
    ASSERT_FALSE(d->InsertTriphone(afterA, &again));
    EXPECT_EQ(again, i1);
    EXPECT_EQ(States(*d.d, i1), (std::vector<uint16_t>{3, 5}));
    EXPECT_EQ(States(*d.d, i2), (std::vector<uint16_t>{4, 5}));
    EXPECT_EQ(States(*d.d, i3), (std::vector<uint16_t>{6, 7, 7}));
    EXPECT_EQ(d->Entry(i3)->unit, 2u);
    uint32_t found = 9;
    ASSERT_FALSE(d->GetExistingTriphone(Triphone{0, 2, 0, 0}, &again, &found));
    EXPECT_EQ(found, 0u);
    Error e;
    EXPECT_TRUE(d->hasTriphone(afterHash, &e));
    EXPECT_EQ(d->Count(), 3u);
  }
  // The context-independent index answers by centre unit and flags: the
  // slot is filled by the first lookup that finds the entry.
  Dict ci(a, m.model, kHmmDictFlagTriphoneIndex | kHmmDictFlagCIIndex);
  uint16_t i1 = 0, i2 = 0, i3 = 0;
  ASSERT_FALSE(ci->InsertTriphone(afterA, &i1));
  ASSERT_FALSE(ci->InsertTriphone(afterHash, &i2));
  EXPECT_NE(i1, i2);
  ASSERT_FALSE(ci->InsertTriphone(afterHash, &i2));  // found: fills the slot
  ASSERT_FALSE(ci->InsertTriphone(afterA, &i3));
  EXPECT_EQ(i3, i2);
  // Flags of 4 or more fall outside the 1024 slots and are looked up.
  for (uint16_t f : {4, 1000}) {
    uint16_t id = 0;
    ASSERT_FALSE(ci->InsertTriphone(Triphone{0, 2, 0, f}, &id)) << f;
    EXPECT_EQ(States(*ci.d, id), (std::vector<uint16_t>{6, 8}));
  }
  // Unit 0 with flag 0x08, reversed with 0x10; a copy without 0x10 restores.
  Dict rev(a, m.model, kHmmDictFlagReversed | kHmmDictFlagUnitZero);
  ASSERT_FALSE(rev->InsertTriphone(bEnd, &i1));
  EXPECT_EQ(States(*rev.d, i1), (std::vector<uint16_t>{7, 7, 6}));
  EXPECT_EQ(rev->Entry(i1)->unit, 0u);
  hmmdict* copy = nullptr;
  ASSERT_FALSE(hmmdict::CreateCopy(a, *rev.d, 0, &copy));
  EXPECT_EQ(States(*copy, i1), (std::vector<uint16_t>{6, 7, 7}));
  EXPECT_EQ(copy->Flags() & kHmmDictFlagReversed, 0u);
  hmmdict::Free(copy);
  EXPECT_TRUE(hmmdict::CreateCopy(a, *rev.d, 0x100, &copy));
  Dict none(a);
  EXPECT_EQ(none->InsertTriphone(afterA, &i1).Kind(), err_GenerateErrorInternal().Kind());
}

TEST(HmmDict, InsertTriphoneInSet) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  Dict d(a, m.model);
  const Triphone t{1, 1, 0, 0};
  uint16_t id = 0, index = 0;
  const uint16_t list[3] = {7, 0x8000, 0};
  ASSERT_FALSE(d->InsertTriphoneInSet(t, &id, list, 3, &index));
  EXPECT_EQ(index, 0xFFFF);  // new
  ASSERT_FALSE(d->InsertTriphoneInSet(t, &id, list, 3, &index));
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(index, 1u);  // bit 15 ignored, first match
  ASSERT_FALSE(d->InsertTriphoneInSet(t, &id, list, 1, &index));
  EXPECT_EQ(index, 0xFFFF);  // not listed
  Dict indexed(a, m.model, kHmmDictFlagTriphoneIndex);
  EXPECT_EQ(indexed->InsertTriphoneInSet(t, &id, list, 3, &index).code, kHmmDictStatusIndexed);
}

// Unit "a" asks about its right neighbour here, the multi-context position.
TEST(HmmDict, MultiTriphones) {
  for (bool sameLeaves : {false, true}) {
    TinyAcModBuilder b;
    b.nodes[1] = TinyTreeNode::Ask(1, 0, 2, 1);
    if (sameLeaves) b.nodes[2] = TinyTreeNode::Leaf(4);
    LoadedAcMod m(b);
    Dict d(m.heap.Allocator(), m.model);
    MultiContextWork* w = nullptr;
    std::vector<uint16_t> cands = {0, 1, 2, 1};
    EXPECT_TRUE(d->InsertMultiTriphone(Triphone{0, 1, 0, 3}, cands.data(), 4, &w));  // not initialised
    ASSERT_FALSE(d->InitMultiStateTrans(4));
    ASSERT_FALSE(d->InsertMultiTriphone(Triphone{0, 1, 0, 3}, cands.data(), 4, &w)) << LastText();
    if (sameLeaves) {
      // Both variants give 4 5: one sequence takes every candidate.
      ASSERT_EQ(w->sequenceCount, 1u);
      EXPECT_EQ(w->sequences[0].candidateCount, 4u);
      EXPECT_EQ(States(*d.d, d->MultiResults()[0].id), (std::vector<uint16_t>{4, 5}));
      continue;
    }
    ASSERT_EQ(w->sequenceCount, 2u);
    // 3 5 is the smaller and is entered first.
    EXPECT_EQ(d->MultiResults()[1].id, 0u);
    EXPECT_EQ(d->MultiResults()[0].id, 1u);
    EXPECT_EQ(States(*d.d, 0), (std::vector<uint16_t>{3, 5}));
    EXPECT_EQ(d->Entry(0)->unit, 0u);
    EXPECT_EQ(d->MultiResults()[0].isNew, 1u);
    ASSERT_FALSE(d->InsertMultiTriphone(Triphone{0, 1, 0, 3}, cands.data(), 4, &w));
    EXPECT_EQ(d->MultiResults()[0].isNew, 0u);
    EXPECT_EQ(w->sequences[0].splitState, 0u);
    EXPECT_EQ(d->Count(), 2u);
  }
}

// The cache holds 1999 triphones; the least recently used one makes room and
// is found again (same id) when asked for after that.
TEST(HmmDict, TriphoneCacheIsBounded) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  Dict d(a, m.model);
  uint16_t first = 0, id = 0;
  // Unit 0 asks no question: any context gives state 2.
  for (uint16_t i = 0; i < 2000; ++i) {
    ASSERT_FALSE(d->InsertTriphone(Triphone{static_cast<uint16_t>(i % 1000), 0, static_cast<uint16_t>(i / 1000), 0},
                                   &id));
    if (i == 0) first = id;
    EXPECT_EQ(id, first);
  }
  EXPECT_EQ(d->CachedTriphones(), kHmmDictCacheMax);
  ASSERT_FALSE(d->InsertTriphone(Triphone{0, 0, 0, 0}, &id));
  EXPECT_EQ(id, first);
  EXPECT_EQ(d->Count(), 1u);
  EXPECT_EQ(d->CachedTriphones(), kHmmDictCacheMax);
}

TEST(HmmDict, MergeGivesTheIdMap) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  {
    Dict first(a), second(a), empty(a);
    uint16_t s[3][2] = {{1, 2}, {3, 4}, {5, 6}}, id = 0;
    ASSERT_FALSE(first->InsertStateSequence(s[1], 2, &id));
    for (auto& x : s) ASSERT_FALSE(second->InsertStateSequence(x, 2, &id));
    uint16_t* map = nullptr;
    ASSERT_FALSE(first->Merge2In1(*second.d, &map));
    EXPECT_EQ(std::vector<uint16_t>(map, map + 3), (std::vector<uint16_t>{1, 0, 2}));
    a.Free(map);
    ASSERT_FALSE(empty->Merge2In1(*second.d, &map));
    EXPECT_EQ(std::vector<uint16_t>(map, map + 3), (std::vector<uint16_t>{0, 1, 2}));
    a.Free(map);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(HmmDict, AllocationFailuresLeaveNothing) {
  LoadedAcMod m;
  AllocFailureSweep(
      [&](OOCAllocator& a) {
        hmmdict* d = nullptr;
        VX_TRY(hmmdict::Create(a, m.model, kHmmDictFlagTriphoneIndex, 1, 1, &d));
        Error e;
        for (uint16_t i = 0; i < 300 && !e; ++i) {
          uint16_t s[3] = {i, static_cast<uint16_t>(i + 1), 3}, id = 0;
          e = d->InsertStateSequence(s, 3, &id);
          if (!e) e = d->InsertTriphone(Triphone{0, static_cast<uint16_t>(1 + i % 2), 0, 0}, &id);
        }
        hmmdict::Free(d);
        return e;
      },
      true);
}
