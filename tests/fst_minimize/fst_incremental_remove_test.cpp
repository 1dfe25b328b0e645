/*
 * Builds small automata from word lists, removes words by pattern and checks the return count, the
 * label list, the words left and the table invariants, before and after garbage collection. Words
 * and patterns go through the shared helpers, which call the minimizer with a counting test heap.
 * Removal unlinks arcs and may leave garbage or dead ends, and a later collection compacts the
 * tables and lists the labels of dead-end arcs. The last tests make allocations fail and look for
 * leaks and for a stored form that still loads.
 */
#include <gtest/gtest.h>

#include "im_support.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

using IM = FSTIncrementalMinimization;
constexpr int32_t a = 1, b = 2, c = 3, d = 4, e = 5, x = 6, y = 7;

Triple T(int32_t l) { return Triple{l, l, 0}; }
// Each inner list holds the alternatives of one position, so {{a}, {b, c}} matches both (a, b) and
// (a, c).
std::vector<std::vector<Triple>> Pattern(std::initializer_list<std::vector<int32_t>> positions) {
  std::vector<std::vector<Triple>> p;
  for (const auto& alts : positions) {
    p.emplace_back();
    for (int32_t l : alts) p.back().push_back(T(l));
  }
  return p;
}

// SeqSet is ordered, so words are added in ascending order of their triples and not in the order a
// test writes them: a word starting with label -1 goes in before one starting with 1.
Ref<IM> With(OOCAllocator& heap, const SeqSet& words) {
  auto im = MakeIm(heap);
  for (const Seq& w : words) Add(im.Get(), w);
  return im;
}

// With exact set a pattern has to cover a whole word; otherwise it matches as an infix. The field
// left is the accepted set afterwards, and labels is the flat list the removal reports, in order,
// such as a, b, a, c for two matched alternatives.
struct RemoveCase {
  const char* name;
  SeqSet words;
  std::vector<std::vector<Triple>> pattern;
  bool exact;
  SeqSet left;
  uint32_t count;
  std::vector<int32_t> labels;
};

TEST(IncrementalMinimizationRemove, PatternsRemoveExactlyTheirSequences) {
  const std::vector<RemoveCase> cases = {
      {"one of two branches", {Labels({a, b}), Labels({a, c})}, Pattern({{a}, {b}}), true,
       {Labels({a, c})}, 1, {a, b}},
      {"through a shared tail", {Labels({a, b}), Labels({c, b})}, Pattern({{c}, {b}}), true,
       {Labels({a, b})}, 1, {c, b}},
      {"a prefix that is a word clears finality only", {Labels({a}), Labels({a, b})},
       Pattern({{a}}), true, {Labels({a, b})}, 1, {a}},
      {"two alternatives at the last position", {Labels({a, b}), Labels({a, c}), Labels({a, d})},
       Pattern({{a}, {b, c}}), true, {Labels({a, d})}, 2, {a, b, a, c}},
      {"a pattern longer than every sequence", {Labels({a, b})}, Pattern({{a}, {b}, {c}}), true,
       {Labels({a, b})}, 0, {}},
      {"exact mode needs the end of the sequence", {Labels({a, b, c})}, Pattern({{a}, {b}}), true,
       {Labels({a, b, c})}, 0, {}},
      {"an infix and what follows it", {Labels({x, a, b, c}), Labels({x, a, d}), Labels({y, e})},
       Pattern({{a}, {b}}), false, {Labels({x, a, d}), Labels({y, e})}, 1, {a, b}},
      {"an infix whose words branch after it",
       {Labels({x, a, b, c}), Labels({x, a, b, d}), Labels({x, a, b})}, Pattern({{a}, {b}}), false,
       {}, 3, {a, b}},
      // (y, d, b, c) shares the (b, c) tail with (x, a, b, c): removing the
      // infix (a, b) must leave it whole.
      {"an infix before a shared tail", {Labels({x, a, b, c}), Labels({y, d, b, c})},
       Pattern({{a}, {b}}), false, {Labels({y, d, b, c})}, 1, {a, b}},
  };
  for (const RemoveCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    // The heap sits outside the inner block, so the automaton is released before the live blocks
    // are counted.
    TestHeap heap;
    {
      auto im = With(heap.Allocator(), rc.words);
      std::vector<int32_t> labels;
      EXPECT_EQ(Remove(im.Get(), rc.pattern, rc.exact, &labels), rc.count);
      EXPECT_EQ(labels, rc.labels);
      EXPECT_EQ(Accepted(im.Get()), rc.left);
      // Infix removal may leave in-degrees too high until a collection, so strict checking is
      // asked for exact cases alone.
      ExpectInvariants(im.Get(), rc.exact);
      uint32_t* gc = nullptr;
      ASSERT_EQ(im->GarbageCollection(&gc), kOk);
      im->Heap().Free(gc);
      // Collection may renumber states and arcs but has to keep the accepted set.
      EXPECT_EQ(Accepted(im.Get()), rc.left);
      ExpectInvariants(im.Get(), rc.exact);
      // Accepted walks the arc lists, while this goes through the automaton's own sequence lookup,
      // so both views of the tables have to agree.
      for (const Seq& w : rc.left) EXPECT_TRUE(Accepts(im.Get(), w));
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(IncrementalMinimizationRemove, SharedStateKeepsItsOtherParent) {
  TestHeap heap;
  auto im = With(heap.Allocator(), {Labels({a, b}), Labels({c, b})});
  // The state after a also ends the arc labelled c, because both words continue with b; that gives
  // it an in-degree of 2. Removing (c, b) has to drop one entering arc and keep the state for (a,
  // b).
  uint32_t s = IM::kNone;
  for (uint32_t arc = im->State(0).firstArc; arc != IM::kNone; arc = im->Arc(arc).next)
    if (im->Arc(arc).input == a) s = im->Arc(arc).target;
  ASSERT_EQ(im->State(s).flags & IM::kInDegreeMask, 2u);
  EXPECT_EQ(Remove(im.Get(), Pattern({{c}, {b}}), true), 1u);
  EXPECT_EQ(im->State(s).flags & IM::kInDegreeMask, 1u);
  EXPECT_TRUE(Accepts(im.Get(), Labels({a, b})));
}

TEST(IncrementalMinimizationRemove, GarbageCollectionCompactsAndKeepsEverythingUsable) {
  TestHeap heap;
  auto im = With(heap.Allocator(), {Labels({a, b, c}), Labels({a, b, d}), Labels({b, c, d, e}),
                                    Labels({c, a, e}), Labels({d, e})});
  // A recognisable non-null value that is compared and not dereferenced; it shows whether the call
  // wrote to the pointer.
  uint32_t* labels = reinterpret_cast<uint32_t*>(0x1);
  ASSERT_EQ(im->GarbageCollection(&labels), kOk);  // neither flag: nothing, *labels untouched
  EXPECT_EQ(labels, reinterpret_cast<uint32_t*>(0x1));
  EXPECT_EQ(Remove(im.Get(), Pattern({{b}, {c}, {d}, {e}}), true), 1u);
  EXPECT_EQ(Remove(im.Get(), Pattern({{a}, {e}}), false), 1u);  // (c, a, e)
  EXPECT_TRUE(im->GarbageFlag());
  EXPECT_TRUE(im->DeadEndsFlag());
  const uint32_t before = im->StateCount();
  // Cleared first, since the pointer is passed to Free afterwards and must not still hold the
  // marker value.
  labels = nullptr;
  ASSERT_EQ(im->GarbageCollection(&labels), kOk);
  im->Heap().Free(labels);
  EXPECT_FALSE(im->GarbageFlag());
  EXPECT_FALSE(im->DeadEndsFlag());
  EXPECT_LT(im->StateCount(), before);
  // Dense ids: every state from 2 on has arcs, every arc from 1 on is listed.
  uint32_t listed = 0;
  for (uint32_t s = 0; s < im->StateCount(); ++s) {
    if (s >= 2) {
      EXPECT_NE(im->State(s).firstArc, IM::kNone);
    }
    for (uint32_t arc = im->State(s).firstArc; arc != IM::kNone; arc = im->Arc(arc).next) ++listed;
  }
  // Arc 0 is the scratch arc and belongs to no state, hence the one extra.
  EXPECT_EQ(listed + 1, im->ArcCount());
  const SeqSet left{Labels({a, b, c}), Labels({a, b, d}), Labels({d, e})};
  EXPECT_EQ(Accepted(im.Get()), left);
  ExpectInvariants(im.Get(), false);
  // Adding and removing after compaction goes through the renumbered tables, so stale ids left in
  // them would show here.
  Add(im.Get(), Labels({c, a, e}));
  EXPECT_EQ(Remove(im.Get(), Pattern({{a}, {b}, {d}}), true), 1u);
  EXPECT_EQ(Accepted(im.Get()), (SeqSet{Labels({a, b, c}), Labels({d, e}), Labels({c, a, e})}));
  ExpectInvariants(im.Get(), false);
}

TEST(IncrementalMinimizationRemove, DeadEndArcsAreListedByGarbageCollection) {
  TestHeap heap;
  // (x, a) and (y, a) share the state after x; removing the infix starting
  // at that shared state leaves both x and y arcs leading to a dead end.
  auto im = With(heap.Allocator(), {Labels({x, a}), Labels({y, a}), Labels({e})});
  // Both words run through the one shared arc labelled a, so removing a single arc counts two
  // words.
  EXPECT_EQ(Remove(im.Get(), Pattern({{a}}), false), 2u);
  EXPECT_EQ(Accepted(im.Get()), (SeqSet{Labels({e})}));
  uint32_t* labels = nullptr;
  ASSERT_EQ(im->GarbageCollection(&labels), kOk);
  ASSERT_NE(labels, nullptr);
  // Element 0 is the number of labels and the labels follow it; the multiset makes their order
  // irrelevant.
  std::multiset<uint32_t> got(labels + 1, labels + 1 + labels[0]);
  im->Heap().Free(labels);
  EXPECT_EQ(got, (std::multiset<uint32_t>{x, y}));
  EXPECT_EQ(im->StateCount(), 2u);
  // Strict even after an infix removal, because the collection has dropped the dead ends.
  ExpectInvariants(im.Get(), true);
}

// Compaction keeps every listed arc: one added with the labels of a deleted
// arc (all -1) stays, and so do the arcs listed after it.
TEST(IncrementalMinimizationRemove, CompactionKeepsAListedArcWithDeletedLabels) {
  TestHeap heap;
  const Seq minusOnes{{-1, -1, -1}};
  auto im = With(heap.Allocator(), {Labels({a}), minusOnes, Labels({b})});
  EXPECT_EQ(Remove(im.Get(), Pattern({{b}}), true), 1u);
  uint32_t* labels = nullptr;
  ASSERT_EQ(im->GarbageCollection(&labels), kOk);
  EXPECT_EQ(Accepted(im.Get()), (SeqSet{Labels({a}), minusOnes}));
  ExpectInvariants(im.Get(), true);
  auto back = LoadIm(heap.Allocator(), Store(im.Get()));
  EXPECT_EQ(Accepted(back.Get()), (SeqSet{Labels({a}), minusOnes}));
}

// Dead-end removal takes the prefix entries of the arcs it removes, so a
// collection whose compaction fails leaves an automaton that stores and
// loads again.
TEST(IncrementalMinimizationRemove, AFailedCollectionLeavesAStoredFormThatLoads) {
  bool compacted = false;
  // Each round fails a later allocation of the collection, until one round gets through without a
  // failure; the bound of 64 stops the loop if that does not happen.
  for (uint64_t n = 1; !compacted && n < 64; ++n) {
    SCOPED_TRACE(n);
    TestHeap heap;
    auto im = With(heap.Allocator(), {Labels({x, a}), Labels({y, a}), Labels({e})});
    EXPECT_EQ(Remove(im.Get(), Pattern({{a}}), false), 2u);
    uint32_t* labels = nullptr;
    heap.FailAt(n);
    compacted = !im->GarbageCollection(&labels);
    // Failing is switched off before the checks, as loading the stored form allocates from the
    // same heap.
    heap.FailAt(0);
    im->Heap().Free(labels);
    ExpectInvariants(im.Get(), false);
    IM* back = nullptr;
    const std::vector<uint8_t> stored = Store(im.Get());
    EXPECT_EQ(IM::CreateFromBuffer(heap.Allocator(), heap.Allocator(), nullptr, stored.data(),
                                   static_cast<uint32_t>(stored.size()), &back),
              kOk);
    if (back != nullptr) back->DecRefCount();
  }
  EXPECT_TRUE(compacted);
}

TEST(IncrementalMinimizationRemove, FailedAllocationsLeakNothing) {
  AllocFailureSweepLeaksOnly([](OOCAllocator& heap) -> Error {
    IM* im = nullptr;
    VX_TRY(IM::Create(heap, heap, nullptr, &im));
    // Adopted at once, so each early return by VX_TRY below releases the automaton.
    Ref<IM> hold = Ref<IM>::Adopt(im);
    for (const Seq& s : {Labels({a, b, c}), Labels({d, b, c}), Labels({a, d})}) {
      auto el = Elements(s);
      VX_TRY(im->AddSequence(el.data(), static_cast<uint32_t>(el.size())));
    }
    const FSTSequenceElement p[] = {{b, b, 0}, {c, c, 0}};
    // Running end offsets into p: position 0 is p[0] and position 1 is p[1], which makes the infix
    // (b, c).
    const uint32_t ends[] = {1, 2};
    uint32_t count = 0, *labels = nullptr;
    // The error is held back until the list is freed; returning here directly would leak a list
    // handed out before the failure.
    Error err = im->RemoveSequences(p, ends, 2, 0, &count, &labels);
    heap.Free(labels);
    VX_TRY(err);
    labels = nullptr;
    err = im->GarbageCollection(&labels);  // the list stays the caller's even when compaction fails
    heap.Free(labels);
    return err;
  });
}

}  // namespace
}  // namespace orvex
