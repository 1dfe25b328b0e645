/*
 * Tests the sort, search and tokenizing routines against the standard library or fixed results.
 * The three array sorts run on copies of the same records, and each result is compared with
 * std::sort and checked to be a permutation of the input. The indirect sort sees its elements
 * through address and swap callbacks, with border values around the sorted range to reveal any
 * stray access. Comparison callbacks that count their calls keep an eye on the cost.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/text/vxstdlib.h"

namespace orvex {

namespace {

// A record wider than the swap buffer's chunk, with a key and a payload that
// must travel with it.
struct Rec {
  // Only key takes part in comparisons. The tag and the text in pad are derived from the input
  // position, so a record whose bytes were swapped incompletely shows up as a mismatch between the
  // three.
  int32_t key;
  uint32_t tag;
  char pad[70];
};

int CmpRec(const void* a, const void* b) {
  int32_t x = static_cast<const Rec*>(a)->key, y = static_cast<const Rec*>(b)->key;
  return x < y ? -1 : x > y ? 1 : 0;
}

int CmpRecUser(const void* a, const void* b, void* user) {
  // The user pointer leads to the caller's int, which thus ends up holding the number of
  // comparisons made.
  ++*static_cast<int*>(user);
  return CmpRec(a, b);
}

// Inputs: sizes around the insertion-sort threshold and larger, with few
// distinct keys (many ties), all equal, sorted, reversed and random keys.
std::vector<std::vector<int32_t>> KeySets() {
  // The fixed seed gives the same keys on every run, so a failure can be reproduced.
  std::mt19937 rng(12345);
  std::vector<std::vector<int32_t>> sets;
  for (size_t n : {0u, 1u, 2u, 3u, 15u, 16u, 17u, 33u, 100u, 1000u, 5000u}) {
    std::vector<int32_t> random(n), ties(n), equal(n, 7), sorted(n), reversed(n), organ(n);
    for (size_t i = 0; i < n; ++i) {
      random[i] = static_cast<int32_t>(rng());
      ties[i] = static_cast<int32_t>(rng() % 4);
      sorted[i] = static_cast<int32_t>(i);
      reversed[i] = static_cast<int32_t>(n - i);
      // Rises and then falls: for n = 5 the keys are 0, 1, 3, 2, 1.
      organ[i] = static_cast<int32_t>(i < n / 2 ? i : n - i);
    }
    for (auto* v : {&random, &ties, &equal, &sorted, &reversed, &organ}) sets.push_back(*v);
  }
  return sets;
}

std::vector<Rec> MakeRecs(const std::vector<int32_t>& keys) {
  std::vector<Rec> recs(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    std::memset(&recs[i], 0, sizeof(Rec));
    recs[i].key = keys[i];
    // The tag is the record's index in the input, which lets the check below look up the original
    // key and detect lost or doubled records.
    recs[i].tag = static_cast<uint32_t>(i);
    std::snprintf(recs[i].pad, sizeof(recs[i].pad), "payload-%u", recs[i].tag);
  }
  return recs;
}

// Sorted by key, and a permutation of the input with every record intact.
void ExpectSortedPermutation(const std::vector<int32_t>& keys, const std::vector<Rec>& out) {
  std::vector<int32_t> want = keys;
  std::sort(want.begin(), want.end());
  ASSERT_EQ(out.size(), want.size());
  // Each tag must be in range and new. With equal sizes on both sides this proves that every input
  // record occurs exactly once.
  std::vector<bool> seen(out.size(), false);
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i].key, want[i]) << "at " << i;
    ASSERT_LT(out[i].tag, out.size());
    ASSERT_FALSE(seen[out[i].tag]);
    seen[out[i].tag] = true;
    ASSERT_EQ(out[i].key, keys[out[i].tag]);
    ASSERT_EQ(std::string(out[i].pad), "payload-" + std::to_string(out[i].tag));
  }
}

TEST(TextSort, ArraySortsMatchStdSort) {
  for (const auto& keys : KeySets()) {
    SCOPED_TRACE("n=" + std::to_string(keys.size()));
    // The copies are made before any sorting, so all three routines start from the same order; the
    // comparison of call counts and tie order below depends on that.
    std::vector<Rec> a = MakeRecs(keys), b = a, c = a;
    vxstdlib_qsort(a.data(), a.size(), sizeof(Rec), CmpRec);
    ExpectSortedPermutation(keys, a);
    int calls = 0;
    vxstdlib_pqsort(b.data(), b.size(), sizeof(Rec), CmpRecUser, &calls);
    ExpectSortedPermutation(keys, b);
    if (keys.size() > 1) {
      EXPECT_GT(calls, 0);
    }
    int calls2 = 0;
    // Takes the user pointer before the comparison function, the other way round from
    // vxstdlib_pqsort, but must make exactly as many comparisons.
    vxstdlib_udqsort(c.data(), c.size(), sizeof(Rec), &calls2, CmpRecUser);
    ExpectSortedPermutation(keys, c);
    EXPECT_EQ(calls, calls2);
    // The order of ties is the same on every run of the same input.
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].tag, b[i].tag);
  }
}

TEST(TextSort, ComparisonCountStaysNLogNOnAdversarialInputs) {
  // All-equal and organ-pipe inputs degrade a naive quicksort to n^2.
  const size_t n = 20000;
  // Kind 0 makes all keys equal, kind 1 rises and then falls, kind 2 runs from 20000 down to 1.
  // The limit below works out at 1200000 calls.
  for (int kind = 0; kind < 3; ++kind) {
    std::vector<Rec> recs(n);
    for (size_t i = 0; i < n; ++i)
      recs[i].key = kind == 0 ? 1 : kind == 1 ? static_cast<int32_t>(i < n / 2 ? i : n - i)
                                              : static_cast<int32_t>(n - i);
    int calls = 0;
    vxstdlib_pqsort(recs.data(), n, sizeof(Rec), CmpRecUser, &calls);
    // 4 n log2 n; a quadratic sort needs about 5000 times more.
    EXPECT_LT(calls, 4 * 20000 * 15) << "kind " << kind;
    for (size_t i = 1; i < n; ++i) ASSERT_LE(recs[i - 1].key, recs[i].key);
  }
}

// A pool the sort reaches only through callbacks: elements are in blocks of
// four, so addresses are not contiguous.
struct Pool {
  std::vector<std::vector<int32_t>> blocks;
  // Index 6 is slot 2 of block 1. The blocks are separate allocations, so stepping from one
  // element to the next by pointer arithmetic would fail at every fourth element.
  int32_t* At(uint32_t i) { return &blocks[i / 4][i % 4]; }
};
int CmpInt(const void* a, const void* b) {
  int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}
void SwapInt(void* a, void* b) { std::swap(*static_cast<int32_t*>(a), *static_cast<int32_t*>(b)); }
void* AddrInt(uint32_t index, void* container) { return static_cast<Pool*>(container)->At(index); }

TEST(TextSort, IndirectSortHonoursFirstIndexAndCount) {
  for (const auto& keys : KeySets()) {
    // Three elements before the range and two after it must stay as they are. They hold 1000, 999,
    // 998 and -5, -6, descending values that a sort reaching past its range would be likely to
    // move.
    const uint32_t lead = 3, tail = 2;
    const uint32_t total = static_cast<uint32_t>(keys.size()) + lead + tail;
    Pool pool;
    // Rounds up to enough blocks: with no keys the total is 5, which gives 2 blocks or 8 slots.
    pool.blocks.resize(total / 4 + 1, std::vector<int32_t>(4, 0));
    for (uint32_t i = 0; i < lead; ++i) *pool.At(i) = 1000 - static_cast<int32_t>(i);
    for (uint32_t i = 0; i < keys.size(); ++i) *pool.At(lead + i) = keys[i];
    for (uint32_t i = 0; i < tail; ++i) *pool.At(lead + keys.size() + i) = -5 - static_cast<int32_t>(i);
    vxstdlib_iqsort(lead, static_cast<uint32_t>(keys.size()), &pool, CmpInt, SwapInt, AddrInt);
    std::vector<int32_t> want = keys;
    std::sort(want.begin(), want.end());
    for (uint32_t i = 0; i < lead; ++i) EXPECT_EQ(*pool.At(i), 1000 - static_cast<int32_t>(i));
    for (uint32_t i = 0; i < keys.size(); ++i) ASSERT_EQ(*pool.At(lead + i), want[i]);
    for (uint32_t i = 0; i < tail; ++i)
      EXPECT_EQ(*pool.At(lead + keys.size() + i), -5 - static_cast<int32_t>(i));
  }
}

TEST(TextSort, BsearchFindsPresentKeysOnly) {
  // The value 3 occurs twice, and the test compares the value found, not its position, so either
  // one is an acceptable hit.
  std::vector<int32_t> v = {-9, -2, 0, 3, 3, 8, 100};
  for (int32_t k : v) {
    auto* hit = static_cast<int32_t*>(vxstdlib_bsearch(&k, v.data(), v.size(), sizeof(int32_t), CmpInt));
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(*hit, k);
  }
  // Covers a key below the first element, two that fall into gaps and one above the last.
  for (int32_t k : {-10, -1, 4, 101}) EXPECT_EQ(vxstdlib_bsearch(&k, v.data(), v.size(), 4, CmpInt), nullptr);
  int32_t k = 1;
  // With a count of zero the search must report no match although the array pointer is valid.
  EXPECT_EQ(vxstdlib_bsearch(&k, v.data(), 0, 4, CmpInt), nullptr);
}

TEST(TextSort, Strtok2SplitsAndSkipsEmptyTokens) {
  struct Case {
    const char* text;
    const char* delims;
    std::vector<std::string> want;
  } cases[] = {
      {"a b  c", " ", {"a", "b", "c"}},
      {"  lead,trail, ", " ,", {"lead", "trail"}},
      {"", " ", {}},
      {",,,", ",", {}},
      {"one", ",", {"one"}},
  };
  for (const auto& c : cases) {
    // The tokenizer takes a mutable char pointer, so it works on a copy and not on the literal.
    std::string buf = c.text;
    char* save = nullptr;
    std::vector<std::string> got;
    // The first call passes the text; later calls pass null and continue from the position kept in
    // save.
    for (char* t = vxstdlib_strtok2(&buf[0], c.delims, &save); t != nullptr;
         t = vxstdlib_strtok2(nullptr, c.delims, &save))
      got.push_back(t);
    EXPECT_EQ(got, c.want) << c.text;
    // Asking again after the end must keep returning null.
    EXPECT_EQ(vxstdlib_strtok2(nullptr, c.delims, &save), nullptr);
  }
}

}  // namespace

}  // namespace orvex
