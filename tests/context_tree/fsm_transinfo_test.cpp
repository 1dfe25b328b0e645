// Transcription-info records: appending ids, growing, the id limit and the
// stored table.
#include <gtest/gtest.h>

#include <vector>

#include "context/tree/fsm_transinfo.h"
#include "platform/stream/byte_order.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

// Each test works on records held through one Pool, a test heap with a small-block pool set up
// over it. A record starts as a null pointer, and the append and extend calls create it or move it
// to a larger block, so they take the address of the caller's pointer. The pool is terminated
// before the live-block check, so a record still held from the heap makes the test fail.
struct Pool {
  Pool() { fastallo_Init(&pool, &heap.Allocator(), 1024); }
  ~Pool() {
    fastallo_Terminate(&pool);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  TestHeap heap;
  fastallo pool{};
};

TEST(FsmTransInfo, AppendSkipsRepeatsAndGrows) {
  Pool p;
  fsmtransinfo* r = nullptr;
  uint32_t appended = 0;
  ASSERT_FALSE(fsmtransinfo_AppendNodeIDToFsmNodeList(p.heap.Allocator(), p.pool, &r, 7, &appended));
  EXPECT_EQ(appended, 1u);
  EXPECT_EQ(r->count, 1u);
  EXPECT_EQ(r->depth, 0u);
  ASSERT_FALSE(fsmtransinfo_AppendNodeIDToFsmNodeList(p.heap.Allocator(), p.pool, &r, 7, &appended));
  EXPECT_EQ(appended, 0u);
  r->rootBranch = 3;
  // Past the small-block size the record comes from the allocator.
  for (uint32_t id = 8; id < 208; ++id)
    ASSERT_FALSE(fsmtransinfo_AppendNodeIDToFsmNodeList(p.heap.Allocator(), p.pool, &r, id, &appended));
  EXPECT_EQ(r->count, 201u);
  EXPECT_EQ(r->rootBranch, 3u);
  EXPECT_EQ(r->ids[0], 7u);
  EXPECT_EQ(r->ids[200], 207u);
  fsmtransinfo_Free(p.heap.Allocator(), &p.pool, r);
}

TEST(FsmTransInfo, IdLimit) {
  Pool p;
  fsmtransinfo* r = nullptr;
  ASSERT_FALSE(fsmtransinfo_Extend(p.heap.Allocator(), p.pool, &r, kFsmTransInfoMaxIds - 1));
  for (uint32_t i = 0; i < r->count; ++i) r->ids[i] = i;
  uint32_t appended = 0;
  ASSERT_FALSE(fsmtransinfo_AppendNodeIDToFsmNodeList(p.heap.Allocator(), p.pool, &r, 1u << 20, &appended));
  EXPECT_EQ(r->count, kFsmTransInfoMaxIds);
  // Id 5 is already in the record, at ids[5], and is still refused: a full record gives the limit
  // error even for a repeat.
  EXPECT_TRUE(fsmtransinfo_AppendNodeIDToFsmNodeList(p.heap.Allocator(), p.pool, &r, 5, &appended));
  EXPECT_EQ(std::string(err_LastInfo().text), "LexTreeContext internal limit is exceeded!");
  EXPECT_TRUE(fsmtransinfo_Extend(p.heap.Allocator(), p.pool, &r, 1));
  fsmtransinfo_Free(p.heap.Allocator(), &p.pool, r);
}

TEST(FsmTransInfo, TableSection) {
  Pool p;
  fsmtransinfotable t{};
  ASSERT_FALSE(fsmtransinfotable_Init(p.heap.Allocator(), 3, &t));
  uint32_t size = 1;
  fsmtransinfotable empty{};
  ASSERT_FALSE(fsmtransinfotable_SaveBinaryBuffer(empty, nullptr, &size));
  EXPECT_EQ(size, 0u);
  ASSERT_FALSE(fsmtransinfo_Extend(p.heap.Allocator(), p.pool, &t.entries[0], 2));
  t.entries[0]->ids[0] = 0x01020304;
  t.entries[0]->ids[1] = 9;
  t.entries[0]->rootBranch = 4;
  t.entries[0]->depth = 5;
  ASSERT_FALSE(fsmtransinfo_Extend(p.heap.Allocator(), p.pool, &t.entries[2], 0));
  ASSERT_FALSE(fsmtransinfotable_SaveBinaryBuffer(t, nullptr, &size));
  // Entry 0 takes a 4-byte header and two 4-byte ids, 12 in all. The null entry 1 and the empty
  // entry 2 take a bare header each.
  EXPECT_EQ(size, 12u + 4 + 4);
  std::vector<uint8_t> b(size);
  ASSERT_FALSE(fsmtransinfotable_SaveBinaryBuffer(t, b.data(), &size));
  // Numbers are little-endian: count 2 in two bytes, rootBranch 4, depth 5, then the ids. A null
  // entry gives the same four zeros as an empty record.
  EXPECT_EQ(b, (std::vector<uint8_t>{2, 0, 4, 5, 4, 3, 2, 1, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  for (uint32_t i = 0; i < t.count; ++i) fsmtransinfo_Free(p.heap.Allocator(), &p.pool, t.entries[i]);
  fsmtransinfotable_Terminate(&t);
}

}  // namespace
